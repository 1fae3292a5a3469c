/*
 * Keeps the two process-wide hook lists and the installed bridge functions. Modules append hooks
 * at start-up, and whatever makes or closes an engine runs a list in order. The bridge's one-time
 * set-up runs only once InitScriptingEngine has been called and a non-null init function is
 * installed, whichever of the two comes second. It then never runs again. The three seams read the
 * bridge at call time, so a later installation reaches the engines made afterwards.
 */
#include "core/ScriptingEngineHooks.h"

#include "core/List.h"

#include <cstring>

namespace
{
  // Function-local statics: hooks may be added from other start-up code
  // whatever the order of static construction, and the lists live until the
  // process ends (their blocks are left to the system then).
  TList<TScriptingEngineHook>& Initializers()
  {
    static TList<TScriptingEngineHook> sList;
    return sList;
  }

  TList<TScriptingEngineHook>& Finalizers()
  {
    static TList<TScriptingEngineHook> sList;
    return sList;
  }

  TScriptingBridgeFunctions sBridge = {nullptr, nullptr, nullptr, nullptr};
  bool sScriptingEngineInitialized = false;
  bool sBridgeInitRan = false;

  void RunBridgeInitOnce()
  {
    // All three conditions must hold. The flag is set before the call, so a set-up that installs
    // bridge functions again does not run itself a second time.
    if (sScriptingEngineInitialized && !sBridgeInitRan && sBridge.mInitScriptingEngine)
    {
      sBridgeInitRan = true;
      sBridge.mInitScriptingEngine();
    }
  }

  void RunAll(const TList<TScriptingEngineHook>& hooks, TScriptingEngine& engine)
  {
    for (int index = 0; index < hooks.Size(); ++index)
    {
      hooks[index](engine);
    }
  }
}

void AddScriptingEngineInitializer(const TScriptingEngineHook& hook)
{
  Initializers().Append(hook);
}

void AddScriptingEngineFinalizer(const TScriptingEngineHook& hook)
{
  Finalizers().Append(hook);
}

int ScriptingEngineInitializerCount()
{
  return Initializers().Size();
}

int ScriptingEngineFinalizerCount()
{
  return Finalizers().Size();
}

const TScriptingEngineHook& ScriptingEngineInitializer(int index)
{
  return Initializers()[index];
}

const TScriptingEngineHook& ScriptingEngineFinalizer(int index)
{
  return Finalizers()[index];
}

void RunScriptingEngineInitializers(TScriptingEngine& engine)
{
  RunAll(Initializers(), engine);
}

void RunScriptingEngineFinalizers(TScriptingEngine& engine)
{
  RunAll(Finalizers(), engine);
}

void InitScriptingEngine()
{
  sScriptingEngineInitialized = true;
  RunBridgeInitOnce();
}

void ExitScriptingEngine()
{
}

void RegisterLuaLibraryExtensions(TScriptingEngine& engine)
{
  if (sBridge.mRegisterLuaLibraryExtensions)
  {
    sBridge.mRegisterLuaLibraryExtensions(engine);
  }
}

void RegisterDocumentScriptingApi(TScriptingEngine& engine)
{
  if (sBridge.mRegisterDocumentScriptingApi)
  {
    sBridge.mRegisterDocumentScriptingApi(engine);
  }
}

void ReleaseDocumentScriptingNotifiers(TScriptingEngine& engine)
{
  if (sBridge.mReleaseDocumentScriptingNotifiers)
  {
    sBridge.mReleaseDocumentScriptingNotifiers(engine);
  }
}

void InvokeScriptingEngineHook(const TScriptingEngineHook& hook,
  TScriptingEngine& engine)
{
  void (*function)(TScriptingEngine&) = nullptr;
  // The holder's pointer bytes are copied into a function pointer rather than cast, which assumes
  // nothing about their alignment or aliasing.
  std::memcpy(&function, hook.PointerBytes(), sizeof(function));
  if (function)
  {
    function(engine);
  }
}

void InstallScriptingBridgeFunctions(const TScriptingBridgeFunctions& functions)
{
  sBridge = functions;
  RunBridgeInitOnce();
}
