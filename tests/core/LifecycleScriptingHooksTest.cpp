// The scripting-engine hook lists that the framework start-up fills, and the
// seams through which the scripting bridge plugs its functions in later.

#include "core/ScriptingEngineHooks.h"

#include <gtest/gtest.h>

#include <string>

// Only ever passed on by reference here: the bridge defines the real one.
class TScriptingEngine
{
public:
  // Each hook call appends "name;", so the tests can check order by searching for a substring.
  std::string mCalls;
};

namespace
{
  void First(TScriptingEngine& engine) { engine.mCalls += "first;"; }
  void Second(TScriptingEngine& engine) { engine.mCalls += "second;"; }
  void BridgeLibraryExtensions(TScriptingEngine& engine) { engine.mCalls += "extensions;"; }
  void BridgeDocumentApi(TScriptingEngine& engine) { engine.mCalls += "document;"; }
  void BridgeReleaseNotifiers(TScriptingEngine& engine) { engine.mCalls += "release;"; }

  // Counts calls to the installed init function, so the test can show it runs once per process.
  int sBridgeInitCount = 0;
  void BridgeInit() { ++sBridgeInitCount; }

  struct TCounter
  {
    // Lets a hook target an object plus a member function; mCount confirms exactly one call.
    void Count(TScriptingEngine& engine) { engine.mCalls += "member;"; ++mCount; }
    int mCount = 0;
  };
}

TEST(LifecycleScriptingHooksTest, HooksRunInTheOrderAddedAndStay)
{
  // The hook lists are process-wide and may already hold entries from start-up or other tests.
  // Counts are therefore taken as a baseline, and order is checked with find rather than equality.
  const int initializers = ScriptingEngineInitializerCount();
  const int finalizers = ScriptingEngineFinalizerCount();
  TCounter counter;
  AddScriptingEngineInitializer(TScriptingEngineHook(&First));
  AddScriptingEngineInitializer(TScriptingEngineHook(&counter, &TCounter::Count));
  AddScriptingEngineInitializer(TScriptingEngineHook(&Second));
  AddScriptingEngineFinalizer(TScriptingEngineHook(&Second));
  // Finalizers run in the order they were added, Second then First, not reversed.
  AddScriptingEngineFinalizer(TScriptingEngineHook(&First));

  ASSERT_EQ(ScriptingEngineInitializerCount(), initializers + 3);
  ASSERT_EQ(ScriptingEngineFinalizerCount(), finalizers + 2);
  // The baseline index is the first hook added here; IsSameTarget compares the function a hook
  // wraps.
  EXPECT_TRUE(ScriptingEngineInitializer(initializers)
    .IsSameTarget(TScriptingEngineHook(&First)));
  EXPECT_TRUE(ScriptingEngineFinalizer(finalizers)
    .IsSameTarget(TScriptingEngineHook(&Second)));

  TScriptingEngine engine;
  RunScriptingEngineInitializers(engine);
  EXPECT_NE(engine.mCalls.find("first;member;second;"), std::string::npos) << engine.mCalls;
  EXPECT_EQ(counter.mCount, 1);

  TScriptingEngine closing;
  RunScriptingEngineFinalizers(closing);
  EXPECT_NE(closing.mCalls.find("second;first;"), std::string::npos) << closing.mCalls;
}

TEST(LifecycleScriptingHooksTest, SeamsDoNothingUntilTheBridgeInstallsItsFunctions)
{
  TScriptingEngine engine;
  // Before the bridge installs its functions, the three seams call nothing.
  RegisterLuaLibraryExtensions(engine);
  RegisterDocumentScriptingApi(engine);
  ReleaseDocumentScriptingNotifiers(engine);
  EXPECT_EQ(engine.mCalls, "");

  // A hook list entry made before the bridge came still reaches it.
  const int before = ScriptingEngineInitializerCount();
  AddScriptingEngineInitializer(TScriptingEngineHook(&RegisterLuaLibraryExtensions));

  sBridgeInitCount = 0;
  // Before installation InitScriptingEngine does not reach the bridge's init.
  InitScriptingEngine();
  EXPECT_EQ(sBridgeInitCount, 0);
  InstallScriptingBridgeFunctions({&BridgeInit, &BridgeLibraryExtensions, &BridgeDocumentApi,
    &BridgeReleaseNotifiers});
  EXPECT_EQ(sBridgeInitCount, 1) << "installed after the start-up step: runs at once";
  InitScriptingEngine();
  EXPECT_EQ(sBridgeInitCount, 1) << "once per process";

  // The earlier entry wraps RegisterLuaLibraryExtensions itself, so after installation it forwards
  // to BridgeLibraryExtensions.
  ScriptingEngineInitializer(before)(engine);
  RegisterDocumentScriptingApi(engine);
  ReleaseDocumentScriptingNotifiers(engine);
  EXPECT_EQ(engine.mCalls, "extensions;document;release;");
  ExitScriptingEngine();

  // Puts null functions back into the seams after the test.
  InstallScriptingBridgeFunctions({nullptr, nullptr, nullptr, nullptr});
}

TEST(LifecycleScriptingHooksTest, HookInvokerCallsTheFunctionInTheHolder)
{
  TScriptingEngineHook hook;
  void (*function)(TScriptingEngine&) = &BridgeDocumentApi;
  // The holder gets the address and size of a function pointer; InvokeScriptingEngineHook calls
  // the function stored there.
  hook.SetTarget(nullptr, &function, sizeof(function));
  hook.SetInvoker(&InvokeScriptingEngineHook);
  EXPECT_FALSE(hook.IsEmpty());

  const int before = ScriptingEngineInitializerCount();
  AddScriptingEngineInitializer(hook);
  TScriptingEngine engine;
  ScriptingEngineInitializer(before)(engine);
  EXPECT_EQ(engine.mCalls, "document;");

  // A holder without a function calls nothing.
  TScriptingEngineHook empty;
  // Only an invoker is set and no target, so calling it leaves mCalls unchanged.
  empty.SetInvoker(&InvokeScriptingEngineHook);
  empty(engine);
  EXPECT_EQ(engine.mCalls, "document;");
}
