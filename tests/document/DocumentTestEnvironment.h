#pragma once

// The part of the framework start-up that observable objects need: thread
// kinds (the test's main thread is the GUI thread), the command queues and
// pools, weak references, and the document model's own caches. The GUI
// thread's queue is run by hand with ProcessPendingCommands.

#include "core/CommandPoolAllocator.h"
#include "core/Memory.h"
#include "core/String.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"
#include "core/WeakReferenceable.h"
#include "document/ClassName.h"
#include "document/Subject.h"
#include "document/XmlNaming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

class TDocumentTestEnvironment : public ::testing::Test
{
protected:
  void SetUp() override
  {
    mpMainRunning = new TMemory::TAssumeMainRunningScope();
    TThreadManager::CreateInstance();
    TThreadCommandQueues::CreateInstance();
    TWeakReferenceable::InitRegistry();
    TString::InitConstants();
    TCommandPoolAllocator::CreatePools(2);
    InitSubjects();
    InitSerializables();
    TXmlNaming::InitXmlNameCaches();
  }

  void TearDown() override
  {
    RunGuiQueue();
    TXmlNaming::ExitXmlNameCaches();
    ExitSerializables();
    ExitSubjects();
    TCommandPoolAllocator::DestroyPools();
    TString::ExitConstants();
    TWeakReferenceable::ExitRegistry();
    TThreadCommandQueues::DestroyInstance();
    TThreadManager::DestroyInstance();
    delete mpMainRunning;
  }

  // Runs the commands queued for the GUI thread (the test's main thread).
  static void RunGuiQueue() { TThreadCommandQueues::ProcessPendingCommands(); }

  // Runs the function on a new thread acting as the kind (-1: none) and
  // waits for it to end.
  static void RunOnThreadOfKind(int kind, const std::function<void()>& function)
  {
    std::thread thread([kind, &function]() {
      TThreadManager::TThreadKindScope scope(kind);
      function();
    });
    thread.join();
  }

private:
  TMemory::TAssumeMainRunningScope* mpMainRunning = nullptr;
};
