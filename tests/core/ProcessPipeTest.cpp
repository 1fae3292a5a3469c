// The process pipe within one process: names and counters, the memory file,
// waits and cancels, closing and unlinking, and every failure with its log
// line. The exchange between two real processes is ProcessPipePeerTest.

#include "core/Directory.h"
#include "core/InterProcessEvent.h"
#include "core/Log.h"
#include "core/MemoryMappedFile.h"
#include "core/ProcessPipe.h"
#include "core/System.h"
#include "tests/core/ProcessPipeTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace
{
  const auto& Utf8 = PipeTestUtf8;
  const auto& FromUtf8 = PipeTestFromUtf8;
  const auto& ReadFile = PipeTestReadFile;
  const auto& PathExists = PipeTestPathExists;
  const auto& SemaphoreExists = PipeTestSemaphoreExists;
  const auto& LogHasLine = PipeLogHasLine;

  // Callers append file names straight to the returned path, with no separator of their own, both
  // when building expected pipe names and when planting files.
  std::string TempFolder()
  {
    return Utf8(TSystem::TempDirectory().Path());
  }

  // The binary stream truncates, so any earlier content is replaced by exactly size 'x' bytes
  // (size 0 leaves an empty file); tests later compare against std::string(size, 'x') to prove
  // that a file was left untouched.
  void WriteFile(const std::string& path, size_t size)
  {
    std::ofstream file(path, std::ios::binary);
    file << std::string(size, 'x');
  }


  // The numbers that end the three names of a created pipe.
  struct TPipeNumbers
  {
    // Each field stays empty when its name lacks the expected prefix, so an empty field marks a
    // name of another form.
    std::string mMemory;
    std::string mTrigger;
    std::string mWait;
  };

  // Strips the expected prefix from each of the pipe's three names: the memory file in the temp
  // folder, and the two semaphores tagged with this process id. For example, in process 4242 a
  // trigger name "TVL_PipeTrigger-4242-3" yields "3".
  TPipeNumbers NumbersOf(const TProcessPipe& pipe)
  {
    const TProcessPipe::TNames names = pipe.Names();
    const std::string memoryPrefix = TempFolder() + "PipeMemory-";
    const std::string pid = std::to_string(::getpid());
    const std::string triggerPrefix = "TVL_PipeTrigger-" + pid + "-";
    const std::string waitPrefix = "TVL_PipeWait-" + pid + "-";
    const std::string memory = Utf8(names.MemoryFilePath());
    const std::string trigger = Utf8(names.TriggerEventName());
    const std::string wait = Utf8(names.WaitEventName());
    TPipeNumbers numbers;
    // compare(0, n, prefix) == 0 is a starts-with test; because the position is 0 it cannot throw,
    // and a name shorter than the prefix simply differs.
    if (memory.compare(0, memoryPrefix.size(), memoryPrefix) == 0)
      numbers.mMemory = memory.substr(memoryPrefix.size());
    if (trigger.compare(0, triggerPrefix.size(), triggerPrefix) == 0)
      numbers.mTrigger = trigger.substr(triggerPrefix.size());
    if (wait.compare(0, waitPrefix.size(), waitPrefix) == 0)
      numbers.mWait = wait.substr(waitPrefix.size());
    return numbers;
  }

  // Registering the environment during static initialization makes gtest run its SetUp (opening
  // the log) before the first test and its TearDown after the last one; gtest owns the object, and
  // the pointer is kept only so the call happens.
  const ::testing::Environment* const sEnvironment =
    ::testing::AddGlobalTestEnvironment(new TPipeTestEnvironment);

  class ProcessPipeTest : public ::testing::Test
  {
  protected:
    // Runs even when an ASSERT ends a test early. Close and Unlink are harmless on a pipe that was
    // never created, and Unlink's result is ignored because Close may already have removed the
    // semaphore names.
    void TearDown() override
    {
      mCreator.Close();
      mCreator.Unlink();
    }

    TProcessPipe mCreator;
  };

  // Counters are process-wide, so the tests of the first numbers run in a
  // fresh process of their own.
  int ExitCodeOfFirstPipesTest()
  {
    TProcessPipe first;
    TProcessPipe second;
    const bool created = first.Create(64) && second.Create(64);
    const TPipeNumbers one = NumbersOf(first);
    const TPipeNumbers two = NumbersOf(second);
    first.Close();
    first.Unlink();
    second.Close();
    second.Unlink();
    TSystem::DeleteTempDirectory();
    // && binds tighter than ?:, so the whole chain is the condition and only a full match gives 0.
    return created && one.mMemory == "0" && one.mTrigger == "0" && one.mWait == "0" &&
      two.mMemory == "1" && two.mTrigger == "1" && two.mWait == "1" ? 0 : 1;
  }

  // The memory-file counter and the semaphore counters advance separately: the planted file pushes
  // the memory numbers to 1 and 2, while both semaphores still get 0 and 1. plantedFileKept shows
  // that Create skips an existing file rather than overwriting it.
  int ExitCodeOfTakenMemoryNameTest()
  {
    // This must happen before the first Create in this fresh process, whose memory counter would
    // otherwise start at 0.
    WriteFile(TempFolder() + "PipeMemory-0", 10);
    TProcessPipe first;
    TProcessPipe second;
    const bool created = first.Create(64) && second.Create(64);
    const TPipeNumbers one = NumbersOf(first);
    const TPipeNumbers two = NumbersOf(second);
    const bool plantedFileKept = ReadFile(TempFolder() + "PipeMemory-0") == std::string(10, 'x');
    first.Close();
    first.Unlink();
    second.Close();
    second.Unlink();
    TSystem::DeleteTempDirectory();
    return created && plantedFileKept &&
      one.mMemory == "1" && one.mTrigger == "0" && one.mWait == "0" &&
      two.mMemory == "2" && two.mTrigger == "1" && two.mWait == "1" ? 0 : 1;
  }
}

TEST(ProcessPipeNamesTest, FirstPipeOfAProcessUsesZeroAndTheNextOne)
{
  // The "threadsafe" style re-executes the test binary for the child instead of forking, so the
  // child starts with fresh process-wide counters that no earlier test has advanced.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty regex accepts any stderr output, so only exit code 0 counts.
  EXPECT_EXIT(std::exit(ExitCodeOfFirstPipesTest()), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessPipeNamesTest, TakenMemoryFileNameIsSkippedWhileSemaphoresKeepTheirCounters)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ExitCodeOfTakenMemoryNameTest()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessPipeTest, CreatedPipeHasZeroFilledPrivateFileAndSemaphoresOfThisProcess)
{
  // The mask is fixed so the modes checked below do not depend on the runner's umask. Under 022 a
  // file requested as 0666 would show 0644, so seeing 0600 means Create itself asked for
  // owner-only access.
  const mode_t oldMask = ::umask(022);
  ASSERT_TRUE(mCreator.Create(5000));
  ::umask(oldMask);

  EXPECT_TRUE(mCreator.IsOpen());
  ASSERT_NE(mCreator.Memory(), nullptr);
  EXPECT_EQ(mCreator.Size(), 5000);

  const TPipeNumbers numbers = NumbersOf(mCreator);
  EXPECT_FALSE(numbers.mMemory.empty());
  EXPECT_FALSE(numbers.mTrigger.empty());
  EXPECT_FALSE(numbers.mWait.empty());

  const TProcessPipe::TNames names = mCreator.Names();
  const std::string path = Utf8(names.MemoryFilePath());
  struct stat info;
  // lstat, not stat, so a symlink at the path shows up as a link and fails S_ISREG.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 5000);
  // std::string(5000, '\0') holds 5000 real NUL bytes, so this checks both the size and that every
  // byte is zero.
  EXPECT_EQ(ReadFile(path), std::string(5000, '\0'));

  for (const TString& name : {names.TriggerEventName(), names.WaitEventName()})
  {
    struct stat semaphoreInfo;
    // With glibc, a named semaphore appears as /dev/shm/sem.<name>, which lets the test check that
    // it exists and check its mode from outside the class.
    ASSERT_EQ(::stat(("/dev/shm/sem." + Utf8(name)).c_str(), &semaphoreInfo), 0) << Utf8(name);
    EXPECT_EQ(semaphoreInfo.st_mode & 0777, 0644u) << Utf8(name);
  }

  // What one side writes, the file (and so every other mapping) holds.
  static_cast<char*>(mCreator.Memory())[4999] = 'z';
  // Index 4999 is the last of the 5000 bytes, so this also shows that the mapping covers the whole
  // file.
  EXPECT_EQ(ReadFile(path)[4999], 'z');
}

TEST_F(ProcessPipeTest, CreateRefusesSizesUpToZeroWithoutLeavingAFile)
{
  // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit an int, so
  // -2147483648 would be a negated long.
  for (int size : {0, -1, -5, -2147483647 - 1})
  {
    TProcessPipe pipe;
    EXPECT_FALSE(pipe.Create(size)) << size;
    EXPECT_FALSE(pipe.IsOpen());
    // Names() is read after the failed Create: the path was already chosen and appears in the log
    // line, even though no file was made.
    const std::string path = Utf8(pipe.Names().MemoryFilePath());
    EXPECT_TRUE(LogHasLine("Failed to create mem mapped file: '" + path + "'")) << size;
    EXPECT_FALSE(PathExists(path)) << size;
  }
}

// Crosswise: the creator's Trigger posts what the opener's Wait takes, and the other way round, so
// no side's own trigger ever ends its own wait.
TEST_F(ProcessPipeTest, CreatorAndOpenerWakeEachOtherCrosswise)
{
  ASSERT_TRUE(mCreator.Create(128));
  TProcessPipe opener;
  ASSERT_TRUE(opener.Open(mCreator.Names(), 128));

  // Both map the same bytes.
  static_cast<char*>(mCreator.Memory())[7] = 'q';
  EXPECT_EQ(static_cast<char*>(opener.Memory())[7], 'q');

  // Wait(0) only polls; nothing has been posted yet, so it returns false.
  EXPECT_FALSE(opener.Wait(0));
  mCreator.Trigger();
  EXPECT_FALSE(mCreator.Wait(0)) << "the creator's trigger must not end its own wait";
  EXPECT_TRUE(opener.Wait(0));

  opener.Trigger();
  EXPECT_FALSE(opener.Wait(0));
  // -1 waits without limit; it returns at once here only because the opener's post is pending, so
  // broken wiring would hang the test instead of failing it.
  EXPECT_TRUE(mCreator.Wait(-1));
}

TEST_F(ProcessPipeTest, WaitTakesOnlyWhatWasPostedAndKeepsItsLimits)
{
  ASSERT_TRUE(mCreator.Create(16));

  EXPECT_FALSE(mCreator.Wait(0));
  EXPECT_FALSE(mCreator.Wait(20)) << "a finite wait without a post times out";
  EXPECT_FALSE(mCreator.Wait(-2)) << "negative limits other than -1 are refused";

  mCreator.CancelWait();
  // CancelWait leaves a post that the pipe's own next Wait takes, so a cancel issued before anyone
  // waits is not lost.
  EXPECT_TRUE(mCreator.Wait(0)) << "a cancel without a waiter ends the next wait";
  EXPECT_FALSE(mCreator.Wait(0)) << "one post ends one wait";

  mCreator.CancelWait();
  // The pending cancel ends the wait at once, long before the limit.
  EXPECT_TRUE(mCreator.Wait(1000));
}

TEST_F(ProcessPipeTest, CancelWaitReleasesAThreadBlockedWithoutLimit)
{
  ASSERT_TRUE(mCreator.Create(16));
  bool result = false;
  // The thread writes result and the test reads it only after join, which orders the two. The
  // cancel may land before or after the thread blocks; either way the kept post ends the wait.
  std::thread waiter([&] { result = mCreator.Wait(-1); });
  mCreator.CancelWait();
  waiter.join();
  EXPECT_TRUE(result);
}

TEST_F(ProcessPipeTest, ClosedPipeIgnoresTriggersAndRefusesWaits)
{
  // On a default-constructed pipe every call must be harmless: Size is 0, and even Wait(-1), which
  // would otherwise block for ever, returns false.
  TProcessPipe pipe;
  EXPECT_FALSE(pipe.IsOpen());
  EXPECT_EQ(pipe.Memory(), nullptr);
  EXPECT_EQ(pipe.Size(), 0);
  pipe.Trigger();
  pipe.CancelWait();
  EXPECT_FALSE(pipe.Wait(0));
  EXPECT_FALSE(pipe.Wait(-1));
  pipe.Close();
}

// The opener's Close drops only its own handles. The creator's Close unlinks the semaphores but
// keeps the file; Unlink then removes the file even though it returns false for the semaphore
// names that are already gone.
TEST_F(ProcessPipeTest, CreatorCloseUnlinksItsSemaphoresAndUnlinkRemovesTheFile)
{
  ASSERT_TRUE(mCreator.Create(64));
  const TProcessPipe::TNames names = mCreator.Names();
  const std::string path = Utf8(names.MemoryFilePath());

  TProcessPipe opener;
  ASSERT_TRUE(opener.Open(names, 64));
  opener.Close();
  EXPECT_TRUE(SemaphoreExists(Utf8(names.TriggerEventName())))
    << "the opener's close must leave the creator's names";
  EXPECT_TRUE(SemaphoreExists(Utf8(names.WaitEventName())));

  mCreator.Close();
  EXPECT_FALSE(mCreator.IsOpen());
  EXPECT_EQ(mCreator.Memory(), nullptr);
  EXPECT_FALSE(SemaphoreExists(Utf8(names.TriggerEventName())));
  EXPECT_FALSE(SemaphoreExists(Utf8(names.WaitEventName())));
  EXPECT_TRUE(PathExists(path));

  EXPECT_FALSE(mCreator.Unlink()) << "the names were already gone";
  EXPECT_FALSE(PathExists(path));
}

TEST_F(ProcessPipeTest, PipeCanBeCreatedAgainAfterClose)
{
  ASSERT_TRUE(mCreator.Create(64));
  const std::string firstPath = Utf8(mCreator.Names().MemoryFilePath());
  mCreator.Close();
  mCreator.Unlink();
  ASSERT_TRUE(mCreator.Create(32));
  // The counter keeps advancing within the process, so a pipe created again never reuses the
  // earlier memory path, even after that path was unlinked.
  EXPECT_NE(Utf8(mCreator.Names().MemoryFilePath()), firstPath);
  EXPECT_EQ(mCreator.Size(), 32);
}

// ---- failures of Open ----

namespace
{
  // One case of a bad memory file: a label for failure messages and a function that plants it.
  struct TBadMemoryFile
  {
    const char* mWhat;
    // Makes the thing at path that Open must refuse; returns the file whose
    // bytes must stay untouched ("" when none).
    std::string (*mPlant)(const std::string& path);
  };

  // The sizes 100 and 200 bracket the agreed 128, and the link points at a 128-byte file, so that
  // case fails only for being a link; the target's bytes must stay as they were.
  const TBadMemoryFile kBadMemoryFiles[] = {
    {"missing file", [](const std::string&) { return std::string(); }},
    {"shorter file", [](const std::string& path) { WriteFile(path, 100); return path; }},
    {"longer file", [](const std::string& path) { WriteFile(path, 200); return path; }},
    {"link to a file of the right size", [](const std::string& path) {
       const std::string target = path + "-target";
       WriteFile(target, 128);
       EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
       return target; }},
    {"folder", [](const std::string& path) {
       EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
       return std::string(); }},
    {"fifo", [](const std::string& path) {
       EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
       return std::string(); }},
  };
}

TEST_F(ProcessPipeTest, OpenRefusesAnythingButARegularFileOfTheAgreedSize)
{
  ASSERT_TRUE(mCreator.Create(128));
  const TProcessPipe::TNames creatorNames = mCreator.Names();

  int index = 0;
  for (const TBadMemoryFile& bad : kBadMemoryFiles)
  {
    // Each case gets its own path, so a folder or fifo planted earlier cannot affect a later case;
    // the environment's TearDown removes them with the temp folder.
    const std::string path = TempFolder() + "BadMemory-" + std::to_string(index++);
    const std::string untouched = bad.mPlant(path);
    // The snapshot taken before Open is compared afterwards to show that nothing was written
    // through the planted file.
    const std::string before = untouched.empty() ? std::string() : ReadFile(untouched);

    TProcessPipe opener;
    // The bad path is paired with the creator's real semaphores, so only the memory file is at
    // fault, and the checks below show that a failed Open unlinks no name it did not create.
    const TProcessPipe::TNames names(FromUtf8(path), creatorNames.TriggerEventName(),
      creatorNames.WaitEventName());
    EXPECT_FALSE(opener.Open(names, 128)) << bad.mWhat;
    EXPECT_FALSE(opener.IsOpen()) << bad.mWhat;
    EXPECT_TRUE(LogHasLine("Failed to open mem mapped file: '" + path + "'")) << bad.mWhat;
    if (!untouched.empty())
    {
      EXPECT_EQ(ReadFile(untouched), before) << bad.mWhat;
    }
    EXPECT_TRUE(SemaphoreExists(Utf8(creatorNames.TriggerEventName()))) << bad.mWhat;
    EXPECT_TRUE(SemaphoreExists(Utf8(creatorNames.WaitEventName()))) << bad.mWhat;
  }
}

TEST_F(ProcessPipeTest, OpenRefusesSizesUpToZero)
{
  ASSERT_TRUE(mCreator.Create(128));
  // Both sizes fail at the memory file and leave the same log line as a bad file.
  for (int size : {0, -1})
  {
    TProcessPipe opener;
    EXPECT_FALSE(opener.Open(mCreator.Names(), size)) << size;
    EXPECT_TRUE(LogHasLine("Failed to open mem mapped file: '" +
      Utf8(mCreator.Names().MemoryFilePath()) + "'"));
  }
}

TEST_F(ProcessPipeTest, OpenWithoutTheCreatorsSemaphoresRemovesNothing)
{
  ASSERT_TRUE(mCreator.Create(64));
  const TProcessPipe::TNames names = mCreator.Names();
  // Close unlinks both semaphores but leaves the file, so only the semaphores are missing.
  mCreator.Close();

  TProcessPipe opener;
  EXPECT_FALSE(opener.Open(names, 64));
  EXPECT_FALSE(opener.IsOpen());
  // The opener's trigger event is the creator's wait semaphore (crosswise), which is why this log
  // line names WaitEventName.
  EXPECT_TRUE(LogHasLine("Failed to open trigger event: '" + Utf8(names.WaitEventName()) + "'"));
  EXPECT_TRUE(PathExists(Utf8(names.MemoryFilePath())))
    << "the opener must not delete the creator's memory file";
}

TEST_F(ProcessPipeTest, OpenWithoutTheCreatorsTriggerLeavesItsWaitSemaphore)
{
  ASSERT_TRUE(mCreator.Create(64));
  const TProcessPipe::TNames names = mCreator.Names();
  // Only the trigger semaphore is removed, directly; the creator keeps its handle and so stays
  // open.
  ASSERT_EQ(::sem_unlink(Utf8(names.TriggerEventName()).c_str()), 0);

  TProcessPipe opener;
  EXPECT_FALSE(opener.Open(names, 64));
  // Likewise crosswise: the opener's wait event is the creator's trigger semaphore.
  EXPECT_TRUE(LogHasLine("Failed to open wait event: '" + Utf8(names.TriggerEventName()) + "'"));
  // The failed Open leaves the creator's other semaphore and its memory file in place.
  EXPECT_TRUE(SemaphoreExists(Utf8(names.WaitEventName())));
  EXPECT_TRUE(PathExists(Utf8(names.MemoryFilePath())));
  EXPECT_TRUE(mCreator.IsOpen());
}

// ---- the two smaller classes ----

TEST(InterProcessEventTest, CreateOfATakenNameFailsAndLeavesTheOtherSemaphore)
{
  // The pid in the name keeps test processes that run at the same time apart.
  const std::string name = "TVL_PipeTest-" + std::to_string(::getpid()) + "-taken";
  // O_CREAT | O_EXCL either makes a fresh semaphore or fails, so this handle is certain to own the
  // name.
  sem_t* theirs = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0644, 0u);
  ASSERT_NE(theirs, SEM_FAILED);

  {
    TInterProcessEvent event;
    // Create is exclusive, so it fails on the taken name, yet the event still records that name.
    // The block ends the event's life before the check below, which shows that destroying a
    // non-creator does not unlink the name.
    EXPECT_FALSE(event.Create(FromUtf8(name)));
    EXPECT_FALSE(event.IsOpen());
    EXPECT_FALSE(event.IsCreator());
    EXPECT_EQ(Utf8(event.Name()), name);
  }
  EXPECT_TRUE(SemaphoreExists(name));

  ::sem_close(theirs);
  ::sem_unlink(name.c_str());
}

TEST(InterProcessEventTest, OpenedEventLeavesTheNameWhenClosedAndCreatedOneUnlinksIt)
{
  const TString name = FromUtf8("TVL_PipeTest-" + std::to_string(::getpid()) + "-owned");
  TInterProcessEvent creator;
  ASSERT_TRUE(creator.Create(name));
  EXPECT_TRUE(creator.IsCreator());

  TInterProcessEvent opener;
  ASSERT_TRUE(opener.Open(name));
  EXPECT_FALSE(opener.IsCreator());
  opener.Post();
  // Unlike the pipe's crosswise pair, both handles share one semaphore, so the opener's post ends
  // the creator's wait.
  EXPECT_TRUE(creator.Wait(0));
  opener.Close();
  EXPECT_TRUE(SemaphoreExists(Utf8(name)));

  creator.Close();
  EXPECT_FALSE(SemaphoreExists(Utf8(name)));
  // Once the creator has closed, the name is unlinked and can no longer be opened.
  EXPECT_FALSE(opener.Open(name));
}

TEST(MemoryMappedFileTest, ExistingFileIsMappedOnlyAtItsOwnSize)
{
  const std::string path = TempFolder() + "Mapped-existing";
  WriteFile(path, 3000);
  TMemoryMappedFile file(FromUtf8(path));

  // An existing file is refused when the asked size differs from its own, here 2999 against 3000,
  // and no mapping is left behind.
  EXPECT_FALSE(file.Map(1, 2999));
  EXPECT_FALSE(file.IsMapped());
  ASSERT_TRUE(file.Map(1, 3000));
  EXPECT_EQ(file.Size(), 3000u);
  file.Unmap();
  // kSizeOfExistingFile takes the file's own size, here 3000.
  ASSERT_TRUE(file.Map(0, TMemoryMappedFile::kSizeOfExistingFile));
  EXPECT_EQ(file.Size(), 3000u);
  EXPECT_EQ(static_cast<const char*>(file.Memory())[2999], 'x');
  file.Unmap();
  EXPECT_TRUE(file.DeleteFile());
}

TEST(MemoryMappedFileTest, MissingFileIsCreatedZeroFilledOnlyWithAKnownSize)
{
  const std::string path = TempFolder() + "Mapped-missing";
  TMemoryMappedFile file(FromUtf8(path));

  // With no size to create from, a missing file is refused and nothing is made; MapExisting never
  // creates a file.
  EXPECT_FALSE(file.Map(1, TMemoryMappedFile::kSizeOfExistingFile));
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(file.MapExisting(1, 1500));
  EXPECT_FALSE(PathExists(path));

  // A known size on a missing file creates it zero-filled at that size.
  ASSERT_TRUE(file.Map(1, 1500));
  EXPECT_EQ(ReadFile(path), std::string(1500, '\0'));
  file.Unmap();
  EXPECT_TRUE(file.FileExists());
  EXPECT_TRUE(file.DeleteFile());
}

TEST(MemoryMappedFileTest, PlantedLinkIsNeitherFollowedNorReplaced)
{
  const std::string path = TempFolder() + "Mapped-link";
  const std::string target = TempFolder() + "Mapped-link-target";
  // The link dangles: its target does not exist yet.
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

  TMemoryMappedFile file(FromUtf8(path));
  // Map must neither follow the dangling link to create the target nor replace the link.
  EXPECT_FALSE(file.Map(1, 100));
  EXPECT_FALSE(PathExists(target)) << "nothing may be created through the link";

  WriteFile(target, 100);
  // Even with a target of the right size, the link is refused and the target's bytes stay as they
  // were.
  EXPECT_FALSE(file.Map(1, 100));
  EXPECT_EQ(ReadFile(target), std::string(100, 'x'));
  ::unlink(path.c_str());
  ::unlink(target.c_str());
}
