// Two real processes talk through a process pipe, in both roles. The other
// side is written here with plain POSIX calls only, so that the contract the
// host and the server rely on (file path and size, the crosswise use of the
// two semaphores, their names) is checked from outside the classes.

#include "core/Directory.h"
#include "core/Log.h"
#include "core/ProcessPipe.h"
#include "core/System.h"
#include "tests/core/ProcessPipeTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
  // The layout of one request and its reply in the shared bytes: a code,
  // then a payload that the server answers with each byte incremented.
  struct TMessage
  {
    std::int32_t mCode;
    std::int32_t mLength;
    unsigned char mBytes[248];
  };
  const int kPipeSize = int(sizeof(TMessage));
  const int kRequests = 5;
  const std::int32_t kQuit = -1;

  const auto& Utf8 = PipeTestUtf8;
  const auto& FromUtf8 = PipeTestFromUtf8;

  // sem_timedwait as a peer outside the framework would use it.
  bool RawWait(sem_t* semaphore, int seconds)
  {
    timespec deadline;
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    while (::sem_timedwait(semaphore, &deadline) != 0)
    {
      if (errno != EINTR)
        return false;
    }
    return true;
  }

  void FillRequest(TMessage& message, int number)
  {
    message.mCode = number;
    message.mLength = 16 + number;
    for (int index = 0; index < message.mLength; ++index)
      message.mBytes[index] = static_cast<unsigned char>(number * 7 + index);
  }

  void AnswerRequest(TMessage& message)
  {
    message.mCode = message.mCode * 100;
    for (int index = 0; index < message.mLength; ++index)
      message.mBytes[index] = static_cast<unsigned char>(message.mBytes[index] + 1);
  }

  bool IsAnswerTo(const TMessage& message, int number)
  {
    if (message.mCode != number * 100 || message.mLength != 16 + number)
      return false;
    for (int index = 0; index < message.mLength; ++index)
    {
      if (message.mBytes[index] != static_cast<unsigned char>(number * 7 + index + 1))
        return false;
    }
    return true;
  }

  int ExitCodeOf(pid_t child)
  {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
      return -1;
    return WEXITSTATUS(status);
  }

  const ::testing::Environment* const sEnvironment =
    ::testing::AddGlobalTestEnvironment(new TPipeTestEnvironment);

  // The raw opener: maps the creator's file and opens its semaphores by the
  // names it was given, crosswise, then serves requests until told to quit.
  // Exit code 0 when every step worked, else the number of the failed step.
  int RunRawOpener(const std::string& path, const std::string& creatorTrigger,
    const std::string& creatorWait)
  {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0)
      return 10;
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size != kPipeSize || (info.st_mode & 0777) != 0600)
      return 11;
    void* memory = ::mmap(nullptr, kPipeSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED)
      return 12;
    // Our wake-up is the creator's trigger; we answer on its wait.
    sem_t* wakeUp = ::sem_open(creatorTrigger.c_str(), 0);
    sem_t* answer = ::sem_open(creatorWait.c_str(), 0);
    if (wakeUp == SEM_FAILED || answer == SEM_FAILED)
      return 13;

    TMessage& message = *static_cast<TMessage*>(memory);
    for (;;)
    {
      if (!RawWait(wakeUp, 10))
        return 14;
      if (message.mCode == kQuit)
        break;
      AnswerRequest(message);
      ::sem_post(answer);
    }
    ::sem_close(wakeUp);
    ::sem_close(answer);
    ::munmap(memory, kPipeSize);
    return 0;
  }

  // The framework's opener, serving the same requests.
  int RunPipeOpener(const TProcessPipe::TNames& names)
  {
    TProcessPipe pipe;
    if (!pipe.Open(names, kPipeSize))
      return 20;
    TMessage& message = *static_cast<TMessage*>(pipe.Memory());
    for (;;)
    {
      if (!pipe.Wait(10000))
        return 21;
      if (message.mCode == kQuit)
        break;
      AnswerRequest(message);
      pipe.Trigger();
    }
    pipe.Close();
    return 0;
  }

  // The creator's side of the exchange through a framework pipe. On a
  // missing answer it stops asking; the opener then times out and its exit
  // code tells.
  void SendRequestsThenQuit(TProcessPipe& pipe)
  {
    TMessage& message = *static_cast<TMessage*>(pipe.Memory());
    for (int number = 1; number <= kRequests; ++number)
    {
      FillRequest(message, number);
      pipe.Trigger();
      ASSERT_TRUE(pipe.Wait(10000)) << "no answer to request " << number;
      EXPECT_TRUE(IsAnswerTo(message, number)) << number;
    }
    message.mCode = kQuit;
    pipe.Trigger();
  }
}

TEST(ProcessPipePeerTest, FrameworkCreatesAndAPlainPosixPeerOpens)
{
  TProcessPipe pipe;
  ASSERT_TRUE(pipe.Create(kPipeSize));
  const TProcessPipe::TNames names = pipe.Names();
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(Utf8(names.TriggerEventName()).rfind("TVL_PipeTrigger-" + pid + "-", 0), 0u);
  EXPECT_EQ(Utf8(names.WaitEventName()).rfind("TVL_PipeWait-" + pid + "-", 0), 0u);
  EXPECT_EQ(Utf8(names.MemoryFilePath()).rfind(Utf8(TSystem::TempDirectory().Path()) + "PipeMemory-", 0), 0u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    ::_exit(RunRawOpener(Utf8(names.MemoryFilePath()), Utf8(names.TriggerEventName()),
      Utf8(names.WaitEventName())));
  }

  SendRequestsThenQuit(pipe);
  EXPECT_EQ(ExitCodeOf(child), 0);

  pipe.Close();
  pipe.Unlink();
}

TEST(ProcessPipePeerTest, PlainPosixPeerCreatesAndTheFrameworkOpens)
{
  const std::string pid = std::to_string(::getpid());
  const std::string path = Utf8(TSystem::TempDirectory().Path()) + "RawPipeMemory";
  const std::string triggerName = "TVL_PipeTrigger-" + pid + "-raw";
  const std::string waitName = "TVL_PipeWait-" + pid + "-raw";

  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kPipeSize), 0);
  void* memory = ::mmap(nullptr, kPipeSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(memory, MAP_FAILED);
  sem_t* trigger = ::sem_open(triggerName.c_str(), O_CREAT | O_EXCL, 0644, 0u);
  sem_t* wait = ::sem_open(waitName.c_str(), O_CREAT | O_EXCL, 0644, 0u);
  ASSERT_NE(trigger, SEM_FAILED);
  ASSERT_NE(wait, SEM_FAILED);

  const TProcessPipe::TNames names(FromUtf8(path), FromUtf8(triggerName), FromUtf8(waitName));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    ::_exit(RunPipeOpener(names));
  }

  TMessage& message = *static_cast<TMessage*>(memory);
  for (int number = 1; number <= kRequests; ++number)
  {
    FillRequest(message, number);
    ::sem_post(trigger);
    ASSERT_TRUE(RawWait(wait, 10)) << "no answer to request " << number;
    EXPECT_TRUE(IsAnswerTo(message, number)) << number;
  }
  message.mCode = kQuit;
  ::sem_post(trigger);
  EXPECT_EQ(ExitCodeOf(child), 0);

  // The opener's close left everything of the creator's in place.
  sem_t* probe = ::sem_open(triggerName.c_str(), 0);
  EXPECT_NE(probe, SEM_FAILED);
  if (probe != SEM_FAILED)
    ::sem_close(probe);
  probe = ::sem_open(waitName.c_str(), 0);
  EXPECT_NE(probe, SEM_FAILED);
  if (probe != SEM_FAILED)
    ::sem_close(probe);
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);

  ::sem_close(trigger);
  ::sem_close(wait);
  ::sem_unlink(triggerName.c_str());
  ::sem_unlink(waitName.c_str());
  ::munmap(memory, kPipeSize);
  ::unlink(path.c_str());
}

TEST(ProcessPipePeerTest, FrameworkPipesOnBothSidesOfAFork)
{
  TProcessPipe pipe;
  ASSERT_TRUE(pipe.Create(kPipeSize));
  const TProcessPipe::TNames names = pipe.Names();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    ::_exit(RunPipeOpener(names));
  }

  SendRequestsThenQuit(pipe);
  EXPECT_EQ(ExitCodeOf(child), 0);
  pipe.Close();
  pipe.Unlink();
}
