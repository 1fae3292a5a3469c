/*
 * Drives the log writer against a file in the scratch folder and reads the whole file back after
 * each step, so each test states the exact bytes the log produced. The fixture's MakeLog builds a
 * log whose header and console echo are off unless a test asks for them, and LogText rereads
 * Log.txt. Other tests use /dev/full, a blocked path or a changed HOME to reach the failure and
 * start-up paths. Console output is checked by capturing stdout, which is flushed before it is
 * read back.
 */
#include "core/Directory.h"
#include "core/Log.h"
#include "core/Ptr.h"
#include "core/System.h"

#include "tests/core/SystemTestSupport.h"

#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace
{
  // Product name that the console echo puts before " LOG> " and that the header's version line
  // starts with.
  const std::string kProduct = "Trelvane Plugin Server";

  // Counts non-overlapping occurrences, because each search resumes after the whole match: "aa"
  // occurs once in "aaa", not twice.
  size_t CountOf(const std::string& text, const std::string& part)
  {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos;
      at = text.find(part, at + part.size()))
    {
      ++count;
    }
    return count;
  }
}

class LogTest : public TScratchFolderTest
{
protected:
  // A log on the scratch folder, without header and console echo unless
  // asked for.
  TPtr<TLog> MakeLog(bool header = false, bool echo = false,
    const std::string& folder = "")
  {
    // An empty folder argument means the fixture's scratch folder; the third constructor argument
    // is false in every log built here.
    TPtr<TLog> log(new TLog(TDirectory(FromUtf8Text(folder.empty() ? mFolder : folder)),
      TString("Log.txt"), false, echo));
    log->SetHeaderEnabled(header);
    return log;
  }

  // Rereads the file from disk each time, so it sees only what the log has already written out.
  std::string LogText() const { return ReadWholeFile(Path("Log.txt")); }
};

TEST_F(LogTest, LinesAreGroupedByCategoryAndPause)
{
  TPtr<TLog> log = MakeLog();
  log->Write("Threads", "a");
  log->Write("Threads", "b");
  log->Write("Other", "c");
  log->Write("", "d");
  log->Write(nullptr, "e");
  // A categorized line opens a group with a blank line unless the previous line had the same
  // category; "" and nullptr both mean no category and print the text alone, so "d" and "e" share
  // one group, opened by a blank line because it follows "Other".
  EXPECT_EQ(LogText(), "\nThreads: a\nThreads: b\n\nOther: c\n\nd\ne\n");

  // A pause longer than the gap starts a new group in the same category.
  log->SetLineGroupGapMsForTests(0.0f);
  // With a gap of zero any pause counts, so "f" gets a blank line although it continues the
  // uncategorized group of "d" and "e".
  log->Write("", "f");
  EXPECT_EQ(LogText(), "\nThreads: a\nThreads: b\n\nOther: c\n\nd\ne\n\nf\n");
}

TEST_F(LogTest, FirstLineWithoutCategoryGetsNoBlankLine)
{
  TPtr<TLog> log = MakeLog();
  log->Write("", "first");
  // At the very start of the file there is no group to separate from, so no blank line comes
  // before an uncategorized first line.
  EXPECT_EQ(LogText(), "first\n");
}

TEST_F(LogTest, DestroyingTheLogWritesTheClosingLine)
{
  {
    TPtr<TLog> log = MakeLog();
    log->Write("Threads", "a");
  }
  // The closing line is written as uncategorized text when the log is destroyed, so it gets a
  // blank line only after a categorized group; after "made" further down it follows directly.
  EXPECT_EQ(LogText(), "\nThreads: a\n\nClosing log file...\n");

  // A log that never wrote never opened its file.
  WriteWholeFile(Path("Log.txt"), "");
  {
    TPtr<TLog> log = MakeLog();
  }
  // The file was emptied just before, so any byte written here, even the closing line, would show.
  EXPECT_EQ(LogText(), "");
}

TEST_F(LogTest, PrintfCutsLongTextsTo4095Bytes)
{
  TPtr<TLog> log = MakeLog();
  const std::string longText(5000, 'x');
  log->Printf("", "%s", longText.c_str());
  log->Printf("Fmt", "%d-%s", 42, "z");
  // The cut counts bytes of formatted text: 5000 'x' leave 4095, and the following categorized
  // line still opens its own group.
  EXPECT_EQ(LogText(), std::string(4095, 'x') + "\n\nFmt: 42-z\n");
}

TEST_F(LogTest, HeaderFollowsFourLineFeedsOnAnExistingFile)
{
  WriteWholeFile(Path("Log.txt"), "old\n");
  {
    TPtr<TLog> log = MakeLog(true);
    log->Write("System", "line");
  }
  const std::string text = LogText();
  const std::string separator(60, '=');
  // The old contents are followed by four more line feeds, then the 60-character separator and the
  // version line.
  const std::string start = "old\n\n\n\n\n" + separator + "\nVersion : " + kProduct +
    " V2.8.1 (Aug 15 2012)\nDate    : ";
  ASSERT_EQ(text.substr(0, start.size()), start);
  const TSystem::TDate today = TSystem::CurrentDate();
  // The date line starts with the current four-digit year.
  EXPECT_EQ(text.substr(start.size(), 4), std::to_string(today.mYear));
  EXPECT_NE(text.find("\nTime    : "), std::string::npos);
  // The OS line repeats the text of /proc/version.
  EXPECT_NE(text.find("\nOS      : " + ReadWholeFile("/proc/version")), std::string::npos);
  // One separator opens the header and one closes it; a blank line then comes before the first log
  // line.
  EXPECT_EQ(CountOf(text, separator), 2u);
  EXPECT_NE(text.find(separator + "\n\nSystem: line\n"), std::string::npos);
}

TEST_F(LogTest, NewFileGetsTheHeaderWithoutLeadingLineFeeds)
{
  {
    TPtr<TLog> log = MakeLog(true);
    log->Write("", "x");
  }
  // A new file starts directly with the separator: the 61 bytes are the 60 '=' and one line feed.
  EXPECT_EQ(LogText().substr(0, 61), std::string(60, '=') + "\n");
}

TEST_F(LogTest, OversizedFileIsCutToItsLastMegabyteOnOpening)
{
  struct TCase
  {
    size_t size;
    size_t kept;
  };
  // 5,000,000 bytes are cut to their last 1,048,576; 4,194,304 bytes, exactly 4 MiB, are kept
  // whole; one byte more is cut again. So the cut happens only above 4 MiB.
  const TCase cases[] = {{5000000, 1048576}, {4194304, 4194304}, {4194305, 1048576}};
  for (const TCase& c : cases)
  {
    std::string contents(c.size, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
    {
      // Each letter depends on both i and i / 1000, so keeping the wrong part of the file would
      // change the bytes compared below.
      contents[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    }
    WriteWholeFile(Path("Log.txt"), contents);
    {
      TPtr<TLog> log = MakeLog();
      log->Write("", "after");
    }
    const std::string text = LogText();
    const std::string tail = "after\nClosing log file...\n";
    // The kept bytes are followed directly by the new line, with no blank line or extra line feeds
    // between them.
    ASSERT_EQ(text.size(), c.kept + tail.size()) << c.size;
    EXPECT_EQ(text.substr(0, c.kept), contents.substr(c.size - c.kept)) << c.size;
    EXPECT_EQ(text.substr(c.kept), tail);
  }
}

TEST_F(LogTest, MissingFolderIsCreatedAndAnUnopenableFileOnlyReachesTheConsole)
{
  {
    // Both missing levels of the folder path are created before the file is opened.
    TPtr<TLog> log = MakeLog(false, false, Path("deep/er/"));
    log->Write("", "made");
  }
  EXPECT_EQ(ReadWholeFile(Path("deep/er/Log.txt")), "made\nClosing log file...\n");

  ASSERT_EQ(::mkdir(Path("blocked").c_str(), 0755), 0);
  // A directory with the log file's name makes the file impossible to open.
  ASSERT_EQ(::mkdir(Path("blocked/Log.txt").c_str(), 0755), 0);
  TPtr<TLog> log = MakeLog(false, true, Path("blocked/"));
  ::testing::internal::CaptureStdout();
  log->Write("Cat", "one");
  log->Write("Cat", "two");
  std::fflush(stdout);
  // With no file the lines still reach the console, each prefixed with the product name and " LOG>
  // ".
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
    kProduct + " LOG> Cat: one\n" + kProduct + " LOG> Cat: two\n");
}

TEST_F(LogTest, ConsoleEchoNamesTheProduct)
{
  TPtr<TLog> log = MakeLog(false, true);
  ::testing::internal::CaptureStdout();
  log->Write("Threads", "a");
  log->Write("", "b");
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
    kProduct + " LOG> Threads: a\n" + kProduct + " LOG> b\n");
}

TEST_F(LogTest, AFailingWriteIsReportedOnceAndNeverThrows)
{
  // /dev/full opens but fails every write, which puts the log on its error path while the console
  // echo stays on.
  TPtr<TLog> log(new TLog(TDirectory(TString("/dev/")), TString("full"), false, true));
  log->SetHeaderEnabled(false);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW({
    log->Write("Disk", "one");
    log->Write("Disk", "two");
    log->Printf("Disk", "%s", "three");
  });
  std::fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // Three failing writes, one of them through Printf, give exactly one error report on stderr.
  EXPECT_EQ(CountOf(errors, "failed to write the log file '/dev/full'"), 1u) << errors;
  // The lines still reach the console.
  EXPECT_EQ(CountOf(console, " LOG> Disk: "), 3u) << console;
}

TEST_F(LogTest, ConcurrentWritersKeepEveryLineWhole)
{
  TPtr<TLog> log = MakeLog();
  const int threads = 8;
  const int linesPerThread = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
  {
    // Each thread writes under its own category, so interleaved lines also keep switching groups
    // and adding blank lines.
    writers.emplace_back([&log, t]
    {
      const std::string category = "Writer" + std::to_string(t);
      for (int i = 0; i < linesPerThread; ++i)
      {
        log->Printf(category.c_str(), "line %d of writer %d", i, t);
      }
    });
  }
  for (std::thread& writer : writers)
  {
    writer.join();
  }

  std::map<std::string, int> seen;
  std::istringstream lines(LogText());
  for (std::string line; std::getline(lines, line);)
  {
    if (!line.empty())
    {
      ++seen[line];
    }
  }
  // 800 distinct non-empty lines mean none was lost, merged with another or split; the group blank
  // lines are skipped above.
  ASSERT_EQ(seen.size(), static_cast<size_t>(threads * linesPerThread));
  for (int t = 0; t < threads; ++t)
  {
    // Every 17th line of each writer is checked to occur exactly once.
    for (int i = 0; i < linesPerThread; i += 17)
    {
      const std::string line = "Writer" + std::to_string(t) + ": line " +
        std::to_string(i) + " of writer " + std::to_string(t);
      EXPECT_EQ(seen[line], 1) << line;
    }
  }
}

TEST(LogInstanceTest, WithoutALogCallsDoNothing)
{
  // Before InitLog no log exists, yet Instance returns an object whose calls below print nothing.
  ASSERT_FALSE(TLog::Exists());
  ASSERT_NE(TLog::Instance(), nullptr);
  ::testing::internal::CaptureStdout();
  TLog::Instance()->Printf("System", "%s", "dropped");
  TLog::Instance()->Write("System", "dropped");
  TLog::Instance()->Write("System", TString("dropped"));
  TLog::Instance()->SetHeaderEnabled(false);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // ExitLog without a log is accepted and leaves none behind.
  ExitLog();
  EXPECT_FALSE(TLog::Exists());
}

TEST_F(LogTest, InitLogWritesLogTxtInThePreferenceFolder)
{
  const char* pOldHome = std::getenv("HOME");
  const std::string oldHome = pOldHome ? pOldHome : "";
  ::setenv("HOME", mFolder.c_str(), 1);

  ::testing::internal::CaptureStdout();
  // With HOME pointed at the scratch folder, InitLog places Log.txt in a product-named folder
  // under it.
  InitLog();
  ASSERT_TRUE(TLog::Exists());
  TLog::Instance()->SetHeaderEnabled(false);
  TLog::Instance()->Write("System", "hello");
  // A second start-up replaces (and so closes) the first log.
  InitLog();
  TLog::Instance()->SetHeaderEnabled(false);
  TLog::Instance()->Write("System", "again");
  ExitLog();
  std::fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();
  ::setenv("HOME", oldHome.c_str(), 1);

  EXPECT_FALSE(TLog::Exists());
  // Both logs append to the same file, and each writes its own closing line, so the first was
  // closed before the second wrote.
  EXPECT_EQ(ReadWholeFile(mFolder + ".trelvane plugin server/V2.8.1/Log.txt"),
    "\nSystem: hello\n\nClosing log file...\n\nSystem: again\n\nClosing log file...\n");
  EXPECT_NE(console.find(kProduct + " LOG> System: hello\n"), std::string::npos);
}
