/*
 * Exercises the file helpers of TSystem against real files: shell quoting, byte-for-byte copying,
 * copying and moving files and folders, date and time text, and reading an executable's header for
 * its architecture. Fixture tests work inside the scratch folder mFolder. Path names entries there
 * as byte paths, and FilePath turns them into TString paths for the calls that need one.
 */
#include "core/Directory.h"
#include "core/System.h"

#include "tests/core/SystemTestSupport.h"

#include <sys/stat.h>

class SystemFilesTest : public TScratchFolderTest
{
protected:
  // Converts the scratch path from UTF-8, for the calls that take a TString path.
  TString FilePath(const std::string& name) const
  {
    return FromUtf8Text(Path(name));
  }
};

TEST_F(SystemFilesTest, ShellQuoteMakesOneWord)
{
  // A quote ends the quoted span, is escaped, and a new span opens, so "it's" stays one shell
  // word. An empty text still becomes a word: two quotes.
  EXPECT_EQ(Utf8Of(TSystem::ShellQuote(TString("it's"))), "'it'\\''s'");
  EXPECT_EQ(Utf8Of(TSystem::ShellQuote(TString())), "''");
}

TEST_F(SystemFilesTest, CopyFileCopiesAndReportsFailures)
{
  const std::string contents(200000, 'z');
  WriteWholeFile(Path("source"), contents);
  // CopyFile returns 0 on success and -1 on each failure below, such as a missing source or a
  // destination inside a missing folder.
  EXPECT_EQ(TSystem::CopyFile(Path("source").c_str(), Path("copy").c_str()), 0);
  EXPECT_EQ(ReadWholeFile(Path("copy")), contents);

  EXPECT_EQ(TSystem::CopyFile(Path("missing").c_str(), Path("copy2").c_str()), -1);
  EXPECT_EQ(TSystem::CopyFile(Path("source").c_str(), Path("no/such/dir").c_str()), -1);
  // A source that cannot be read to its end is no successful copy.
  EXPECT_EQ(TSystem::CopyFile(mFolder.c_str(), Path("copy3").c_str()), -1);
  // Neither is a destination that cannot take the bytes.
  EXPECT_EQ(TSystem::CopyFile(Path("source").c_str(), "/dev/full"), -1);
}

TEST_F(SystemFilesTest, MovesAndCopiesKeepOddNamesIntact)
{
  // Names with a quote, a blank and a leading dash reach mv and cp intact
  // and are never read as options.
  const std::string odd = "-it's a file";
  WriteWholeFile(Path(odd), "payload");
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  WriteWholeFile(Path("folder/inner"), "inner");

  // The destination is new here, and the copied bytes must match.
  EXPECT_TRUE(TSystem::CopyFileOrDirectory(FilePath(odd), FilePath("copied"), false));
  EXPECT_EQ(ReadWholeFile(Path("copied")), "payload");
  // An existing destination goes through cp and is replaced.
  WriteWholeFile(Path("existing"), "old");
  EXPECT_TRUE(TSystem::CopyFileOrDirectory(FilePath(odd), FilePath("existing"), false));
  EXPECT_EQ(ReadWholeFile(Path("existing")), "payload");
  // Folders always go through cp.
  EXPECT_TRUE(TSystem::CopyFileOrDirectory(FilePath("folder"), FilePath(odd + " dir"), true));
  EXPECT_EQ(ReadWholeFile(Path(odd + " dir/inner")), "inner");
  EXPECT_FALSE(TSystem::CopyFileOrDirectory(FilePath("missing"), FilePath("x"), false));

  EXPECT_TRUE(TSystem::MoveFileOrDirectory(FilePath(odd), FilePath("moved")));
  EXPECT_EQ(ReadWholeFile(Path("moved")), "payload");
  EXPECT_FALSE(PathExists(Path(odd)));
  EXPECT_FALSE(TSystem::MoveFileOrDirectory(FilePath("missing"), FilePath("x")));

  // Relative names beginning with "-" are where "--" matters.
  const TDirectory previous = TSystem::CurrentDirectory();
  // Entering the scratch folder makes "-rf" a relative name. The previous directory comes back
  // straight after the call, before any check, so the rest of the program runs where it began.
  TSystem::SetCurrentDirectory(TDirectory(FromUtf8Text(mFolder)));
  WriteWholeFile(Path("-rf"), "dash");
  const bool copied = TSystem::CopyFileOrDirectory(TString("-rf"), TString("existing"), false);
  TSystem::SetCurrentDirectory(previous);
  EXPECT_TRUE(copied);
  EXPECT_EQ(ReadWholeFile(Path("existing")), "dash");
}

TEST_F(SystemFilesTest, MoveAcrossFileSystemsGoesThroughMv)
{
  struct stat scratch, shared;
  // The st_dev values differ only when the two folders sit on different file systems. Without
  // that, the move never crosses one and the test skips.
  if (::stat(mFolder.c_str(), &scratch) != 0 || ::stat("/dev/shm", &shared) != 0 ||
    scratch.st_dev == shared.st_dev)
  {
    GTEST_SKIP() << "needs /dev/shm on another file system than /tmp";
  }
  // The process id keeps concurrent runs apart, and the quote in the name travels through mv as
  // well.
  const std::string source = "/dev/shm/sandhaven-move-test-it's-" +
    std::to_string(::getpid());
  WriteWholeFile(source, "across");
  EXPECT_TRUE(TSystem::MoveFileOrDirectory(FromUtf8Text(source), FilePath("arrived")));
  EXPECT_EQ(ReadWholeFile(Path("arrived")), "across");
  EXPECT_FALSE(PathExists(source));
}

TEST(SystemDateTest, TextForms)
{
  TSystem::TDate date;
  // An all-unset date or time prints as empty text. Once fields are set, each prints zero-padded,
  // and an unset minute shows as "00".
  EXPECT_EQ(Utf8Of(ToString(date)), "");
  date.mYear = 2012;
  date.mMonth = 8;
  date.mDay = 5;
  EXPECT_EQ(Utf8Of(ToString(date)), "2012-08-05");

  TSystem::TTime time;
  EXPECT_EQ(Utf8Of(ToString(time)), "");
  time.mHour = 7;
  time.mSecond = 9;
  EXPECT_EQ(Utf8Of(ToString(time)), "07:00:09");

  const TSystem::TDate today = TSystem::CurrentDate();
  EXPECT_GE(today.mYear, 2024);
  EXPECT_GE(today.mMonth, 1);
  EXPECT_LE(today.mMonth, 12);
  const TSystem::TTime now = TSystem::CurrentTime();
  EXPECT_LT(now.mHour, 24);
}

TEST_F(SystemFilesTest, ExecutableArchitecturesReadsTheElfHeader)
{
  struct TCase
  {
    unsigned char elfClass;
    unsigned char data;
    unsigned machineLow, machineHigh;
    int expected;
  };
  const TCase cases[] = {
    {2, 1, 62, 0, TSystem::TArchInfo::kX86_64},
    {1, 1, 3, 0, TSystem::TArchInfo::kX86},
    {1, 2, 20, 0, TSystem::TArchInfo::kPowerPc},
    {1, 2, 0, 20, TSystem::TArchInfo::kUnknown},
    {1, 1, 40, 0, TSystem::TArchInfo::kUnknown},
    {3, 1, 62, 0, TSystem::TArchInfo::kUnknown},
  };
  for (const TCase& c : cases)
  {
    // A 64-byte ELF header: byte 4 is the class, byte 5 the byte order (1 little, 2 big), bytes
    // 18–19 the machine number. The machine bytes are written in the order byte 5 names. Row four,
    // big-endian with high 20 and low 0, reads as 5120 rather than 20, so it is unknown.
    std::string header(64, '\0');
    header[0] = 0x7f;
    header[1] = 'E';
    header[2] = 'L';
    header[3] = 'F';
    header[4] = static_cast<char>(c.elfClass);
    header[5] = static_cast<char>(c.data);
    header[18] = static_cast<char>(c.data == 2 ? c.machineHigh : c.machineLow);
    header[19] = static_cast<char>(c.data == 2 ? c.machineLow : c.machineHigh);
    WriteWholeFile(Path("elf"), header);
    const TList<TSystem::TArchInfo> list =
      TSystem::ExecutableArchitectures(FilePath("elf"));
    // One entry covers the whole file, from offset 0 over its 64 bytes.
    ASSERT_EQ(list.Size(), 1);
    EXPECT_EQ(list[0].mArchitecture, c.expected);
    EXPECT_EQ(list[0].mOffset, 0);
    EXPECT_EQ(list[0].mSize, 64);
  }

  // A file that is no ELF still yields one entry, unknown, whose size is the file's 100 bytes.
  WriteWholeFile(Path("text"), std::string(100, 't'));
  const TList<TSystem::TArchInfo> text =
    TSystem::ExecutableArchitectures(FilePath("text"));
  ASSERT_EQ(text.Size(), 1);
  EXPECT_EQ(text[0].mArchitecture, TSystem::TArchInfo::kUnknown);
  EXPECT_EQ(text[0].mSize, 100);

  WriteWholeFile(Path("short"), "\x7f" "ELF");
  // A file shorter than a header and a missing file both give an empty list.
  EXPECT_EQ(TSystem::ExecutableArchitectures(FilePath("short")).Size(), 0);
  EXPECT_EQ(TSystem::ExecutableArchitectures(FilePath("missing")).Size(), 0);
  const TList<TSystem::TArchInfo> self =
    TSystem::ExecutableArchitectures(TString("/proc/self/exe"));
  ASSERT_EQ(self.Size(), 1);
  EXPECT_EQ(self[0].mArchitecture, TSystem::Is64BitBuild() ?
    TSystem::TArchInfo::kX86_64 : TSystem::TArchInfo::kX86);
}
