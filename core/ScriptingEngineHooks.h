#pragma once

#include "core/AbstractSetMemberFuncPtr.h"

class TScriptingEngine;

// The process-wide start-up hooks of scripting engines, kept in core so that
// the framework start-up and the document model can register the scripting
// API without linking the Lua bridge (which sits above them).
//
// Each module puts its registration function into the initializer list, and
// its clean-up into the finalizer list; every scripting engine runs the
// initializers when it is made and the finalizers when it is closed, in the
// order they were added. The lists are never cleared. The scripting bridge's
// TScriptingEngine::AddInitializer and TScriptingEngine::AddFinalizer
// forward here.
//
// The registration functions that the start-ups add (the Lua library
// extensions, the document scripting API and its notifier clean-up) are
// declared here as forwarding seams: each calls the function that the
// scripting bridge installs with InstallScriptingBridgeFunctions, and does
// nothing while none is installed. The bridge installs them from its
// program's own start (a static object of the server executable, or before
// the first engine is made); since the lists hold the seams, an
// installation after the framework start-up still reaches every engine.
//
// Threads: adding hooks and installing the bridge functions happen during
// start-up, on the main thread, before any engine exists. Running the lists
// happens on the thread that makes or closes an engine.

typedef TAbstractSetMemberFuncPtr<TScriptingEngine&> TScriptingEngineHook;

void AddScriptingEngineInitializer(const TScriptingEngineHook& hook);
void AddScriptingEngineFinalizer(const TScriptingEngineHook& hook);

int ScriptingEngineInitializerCount();
int ScriptingEngineFinalizerCount();
// The hook at index (0 .. count - 1), in the order added.
const TScriptingEngineHook& ScriptingEngineInitializer(int index);
const TScriptingEngineHook& ScriptingEngineFinalizer(int index);

// Called by whatever makes (closes) an engine: runs every initializer
// (finalizer) with it, in list order.
void RunScriptingEngineInitializers(TScriptingEngine& engine);
void RunScriptingEngineFinalizers(TScriptingEngine& engine);

// Framework start-up step: runs the bridge's one-time set-up (the
// translation of TReadableException into Lua errors) once per process, when
// the bridge has installed one.
void InitScriptingEngine();
// Framework shutdown step; nothing to undo.
void ExitScriptingEngine();

// The registration seams (see above).
void RegisterLuaLibraryExtensions(TScriptingEngine& engine);
void RegisterDocumentScriptingApi(TScriptingEngine& engine);
void ReleaseDocumentScriptingNotifiers(TScriptingEngine& engine);

// The invoker of a hook holder that carries a plain registration function
// in its pointer bytes (the document model builds its holders this way):
// calls that function with the engine; an empty holder calls nothing.
//   hook.SetTarget(nullptr, &function, sizeof(function));
//   hook.SetInvoker(&InvokeScriptingEngineHook);
void InvokeScriptingEngineHook(const TScriptingEngineHook& hook,
  TScriptingEngine& engine);

// What the scripting bridge plugs into the seams; a null member keeps its
// seam empty.
struct TScriptingBridgeFunctions
{
  void (*mInitScriptingEngine)();
  void (*mRegisterLuaLibraryExtensions)(TScriptingEngine& engine);
  void (*mRegisterDocumentScriptingApi)(TScriptingEngine& engine);
  void (*mReleaseDocumentScriptingNotifiers)(TScriptingEngine& engine);
};

// Replaces the installed bridge functions. When InitScriptingEngine already
// ran, the new one-time set-up runs at once.
void InstallScriptingBridgeFunctions(const TScriptingBridgeFunctions& functions);
