/*
 * Tests TFile against a scratch folder. It covers binary integers and length-prefixed strings in a
 * chosen byte order, and the checks made when opening (empty names, missing files, folders, named
 * pipes, exclusive creation that also refuses links). It also covers size, seek, deletion, a
 * position marker, and reading and writing text lines through a named character encoding. Errors
 * arrive as TReadableException, and ExceptionMessage turns them into exact text to compare. Each
 * test writes or reads through TFile, then checks the raw bytes with ReadWholeFile or the decoded
 * values.
 */
#include "core/File.h"
#include "core/ReadableException.h"
#include "core/System.h"

#include "tests/core/SystemTestSupport.h"

#include <clocale>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
  // Lines become UTF-8 strings so they can be compared with literal vectors.
  std::vector<std::string> Utf8Lines(const TList<TString>& lines)
  {
    std::vector<std::string> result;
    for (int i = 0; i < lines.Size(); ++i)
    {
      result.push_back(Utf8Of(lines[i]));
    }
    return result;
  }

  // Returns the TReadableException message, or "(no exception)" when the action finishes normally;
  // exceptions of other types propagate to the test.
  std::string ExceptionMessage(const std::function<void()>& action)
  {
    try
    {
      action();
    }
    catch (const TReadableException& exception)
    {
      return Utf8Of(exception.Message());
    }
    return "(no exception)";
  }

  // The message every read past the end is expected to give.
  const char* const kUnexpectedEnd = "Unexpected end of file!";
}

class FileTest : public TScratchFolderTest
{
protected:
  // Path of a name inside the scratch folder, as a TString for TFile.
  TString FilePath(const std::string& name) const
  {
    return FromUtf8Text(Path(name));
  }
};

TEST_F(FileTest, ByteOrderDecidesHowIntegersLieInTheFile)
{
  // As the expected first four bytes show, byte order 0 writes the most significant byte first and
  // 1 writes the least significant first.
  for (const int byteOrder : {0, 1})
  {
    TFile file(FilePath("ints"), byteOrder);
    ASSERT_TRUE(file.Open(TFile::kWrite));
    file.WriteInt(0x01020304);
    const uint32_t values[2] = {0xA0B0C0D0u, 5u};
    file.WriteUnsignedInts(values, 2);
    file.Close();

    const std::string bytes = ReadWholeFile(Path("ints"));
    // One int and two unsigned ints at 4 bytes each make 12 bytes.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), byteOrder == 0 ? std::string("\x01\x02\x03\x04", 4) :
      std::string("\x04\x03\x02\x01", 4));

    // Reading restarts at offset 0 after reopening; a fourth read after the 12 bytes must throw.
    ASSERT_TRUE(file.Open(TFile::kRead));
    int32_t first = 0;
    uint32_t rest[2] = {0, 0};
    file.ReadInt(first);
    file.ReadUnsignedInts(rest, 2);
    EXPECT_EQ(first, 0x01020304);
    EXPECT_EQ(rest[0], 0xA0B0C0D0u);
    EXPECT_EQ(rest[1], 5u);
    EXPECT_EQ(ExceptionMessage([&] { uint32_t more; file.ReadUnsignedInt(more); }),
      kUnexpectedEnd);
  }
}

TEST_F(FileTest, StringsAreLengthPrefixed)
{
  TFile file(FilePath("strings"), 1);
  ASSERT_TRUE(file.Open(TFile::kWrite));
  // Each string is a 4-byte count in byte order 1 followed by its UTF-8 bytes with no terminator.
  // The empty string gives four zero bytes and the 6-byte name gives 06 00 00 00 then its bytes,
  // 14 bytes in all.
  file.WriteString(TString(), 3);
  file.WriteString(FromUtf8Text("gr\xC3\xBC\xC3\x9F"), 3);
  file.Close();
  EXPECT_EQ(ReadWholeFile(Path("strings")),
    std::string("\0\0\0\0\x06\0\0\0gr\xC3\xBC\xC3\x9F", 14));

  ASSERT_TRUE(file.Open(TFile::kRead));
  // first starts as "x", so the test shows that reading an empty string clears the target.
  TString first(TString("x")), second;
  file.ReadString(first, 3);
  file.ReadString(second, 3);
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_EQ(Utf8Of(second), "gr\xC3\xBC\xC3\x9F");
}

TEST_F(FileTest, ReadStringRejectsBadCountsBeforeAllocating)
{
  struct TCase
  {
    std::string bytes;
    const char* pMessage;
  };
  // In byte order 1, FFFFFFFF is -1 as a signed 32-bit count and is rejected outright. 0x7FFFFFFF
  // and 4 both exceed the 3 bytes that follow. A 2-byte file cannot even hold the count.
  const TCase cases[] = {
    {std::string("\xFF\xFF\xFF\xFF" "abc", 7), "Error while loading a string."},
    // A count far beyond the file's end must not be allocated.
    {std::string("\xFF\xFF\xFF\x7F" "abc", 7), kUnexpectedEnd},
    {std::string("\x04\0\0\0" "abc", 7), kUnexpectedEnd},
    {std::string("\x03\0", 2), kUnexpectedEnd},
  };
  for (const TCase& c : cases)
  {
    WriteWholeFile(Path("bad"), c.bytes);
    TFile file(FilePath("bad"), 1);
    ASSERT_TRUE(file.Open(TFile::kRead));
    TString text;
    EXPECT_EQ(ExceptionMessage([&] { file.ReadString(text, 1); }), c.pMessage);
  }
}

TEST_F(FileTest, OpenExistsSizeAndDelete)
{
  // An empty name cannot be opened.
  TFile unnamed(TString(), 1);
  EXPECT_FALSE(unnamed.Open(TFile::kRead));

  TFile missing(FilePath("missing"), 1);
  EXPECT_FALSE(missing.Exists());
  // For a missing file, Size and ModificationTime report 0 and Delete returns false instead of
  // throwing.
  EXPECT_EQ(missing.Size(), 0u);
  EXPECT_FALSE(missing.Open(TFile::kRead));
  EXPECT_FALSE(missing.Delete());
  EXPECT_EQ(missing.ModificationTime(), 0u);

  // A folder is not a file: FileExists is false and Open fails.
  EXPECT_FALSE(TFile::FileExists(FromUtf8Text(mFolder)));
  TFile folder(FromUtf8Text(mFolder), 1);
  EXPECT_FALSE(folder.Open(TFile::kRead));

  WriteWholeFile(Path("five"), "12345");
  TFile file(FilePath("five"), 1);
  EXPECT_TRUE(file.Exists());
  EXPECT_EQ(file.Size(), 5u);
  ASSERT_TRUE(file.Open(TFile::kRead));
  EXPECT_FALSE(file.IsOpenForWriting());
  // After seeking to offset 2 the next byte is '3', and the position does not affect Size.
  ASSERT_TRUE(file.Seek(2));
  EXPECT_EQ(file.Size(), 5u);
  char byte = 0;
  file.ReadBytes(&byte, 1);
  EXPECT_EQ(byte, '3');
  file.Close();
  EXPECT_NE(file.ModificationTime(), 0u);
  EXPECT_TRUE(file.Delete());
  EXPECT_FALSE(PathExists(Path("five")));

  // The stored path uses forward slashes.
  TFile backslashes(TString("C:\\x\\y"), 1);
  EXPECT_EQ(Utf8Of(backslashes.Path()), "C:/x/y");
}

TEST_F(FileTest, ANamedPipeIsNoFileAndNeverBlocks)
{
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In a child with an alarm: a blocking open would hang, not fail.
  EXPECT_EQ(RunInChild([&]
  {
    ::alarm(30);
    TFile file(FromUtf8Text(fifo), 1);
    // All four checks must refuse: Exists and Size treat the pipe like a missing file, and both
    // open modes fail. Returning 0 reports success to the parent.
    const bool refused = !file.Exists() && file.Size() == 0 &&
      !file.Open(TFile::kRead) && !file.Open(TFile::kWrite);
    return refused ? 0 : 1;
  }), 0);
}

TEST_F(FileTest, ExclusiveCreationRefusesExistingNamesAndLinks)
{
  WriteWholeFile(Path("target"), "keep");
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
  // Exclusive creation fails for an existing file, a link to it and a dangling link. "target"
  // keeps its content, and "nowhere" is never created through the link.
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);

  for (const char* pName : {"target", "link", "dangling"})
  {
    TFile file(FilePath(pName), 1);
    EXPECT_FALSE(file.Open(TFile::kCreateExclusive)) << pName;
  }
  EXPECT_EQ(ReadWholeFile(Path("target")), "keep");
  EXPECT_FALSE(PathExists(Path("nowhere")));

  TFile fresh(FilePath("fresh"), 1);
  // A new name succeeds and leaves the file open for writing.
  ASSERT_TRUE(fresh.Open(TFile::kCreateExclusive));
  EXPECT_TRUE(fresh.IsOpenForWriting());
}

TEST_F(FileTest, PositionMarkerCountsWrittenBytes)
{
  TFile file(FilePath("marked"), 1);
  ASSERT_TRUE(file.Open(TFile::kWrite));
  file.WriteInt(1);
  // The marker remembers the position at construction. WriteString("abc") then adds a 4-byte count
  // plus 3 bytes, 7 in all, and Mark resets the count to 0.
  TFilePositionMarker marker(file);
  file.WriteString(TString("abc"), 1);
  EXPECT_EQ(marker.BytesSinceMark(), 7);
  marker.Mark();
  EXPECT_EQ(marker.BytesSinceMark(), 0);
}

TEST_F(FileTest, ReadLinesSplitsAtEveryKindOfLineBreak)
{
  struct TCase
  {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // "\r\n", "\n" and a lone "\r" each end a line. A final break adds no extra line, yet "\n" alone
  // is one empty line and an empty file gives none.
  const TCase cases[] = {
    {"a\r\nb\n\nc", {"a", "b", "", "c"}},
    {"a\n", {"a"}},
    {"a\rb\r", {"a", "b"}},
    {"", {}},
    {"\n", {""}},
  };
  for (const TCase& c : cases)
  {
    WriteWholeFile(Path("lines"), c.bytes);
    TFile file(FilePath("lines"), 1);
    ASSERT_TRUE(file.Open(TFile::kRead));
    TList<TString> lines;
    lines.Append(TString("stale"));
    // ReadLines replaces the list's contents, so the "stale" entry must be gone.
    file.ReadLines(lines, TString("UTF-8"));
    EXPECT_EQ(Utf8Lines(lines), c.lines);
  }
}

TEST_F(FileTest, ReadLinesDetectsEncodings)
{
  struct TCase
  {
    std::string bytes;
    const char* pEncoding;
    std::vector<std::string> lines;
  };
  const TCase cases[] = {
    // "auto": the first byte above 127 starts a UTF-8 sequence ...
    {"x\n\xC3\xA9t\xC3\xA9", "auto", {"x", "\xC3\xA9t\xC3\xA9"}},
    // ... or it does not, and the locale's character set (here the C
    // locale, which cannot read the byte) decodes the line.
    {"\xA9 2012", "auto", {"? 2012"}},
    // A UTF-8 mark overrides the given (locale) encoding.
    {"\xEF\xBB\xBFok\n", "", {"\xEF\xBB\xBFok"}},
    // UTF-16LE with its mark: converted, the mark stays as U+FEFF.
    {std::string("\xFF\xFEh\0i\0\n\0", 8), "", {"\xEF\xBB\xBFhi"}},
    {std::string("\xFE\xFF\0h\0i", 6), "UTF-8", {"\xEF\xBB\xBFhi"}},
    {"caf\xE9", "ISO-8859-1", {"caf\xC3\xA9"}},
  };
  for (const TCase& c : cases)
  {
    WriteWholeFile(Path("encoded"), c.bytes);
    TFile file(FilePath("encoded"), 1);
    ASSERT_TRUE(file.Open(TFile::kRead));
    TList<TString> lines;
    // An empty encoding means the locale's character set, though a byte-order mark overrides it.
    // ISO-8859-1 bytes come back in UTF-8 form.
    file.ReadLines(lines, TString(c.pEncoding));
    EXPECT_EQ(Utf8Lines(lines), c.lines) << c.pEncoding;
  }
}

TEST_F(FileTest, ReadLinesReportsAnUnknownEncoding)
{
  WriteWholeFile(Path("encoded"), "abc");
  TFile file(FilePath("encoded"), 1);
  ASSERT_TRUE(file.Open(TFile::kRead));
  TList<TString> lines;
  // The message names both the requested encoding and the UTF-8 target.
  EXPECT_EQ(ExceptionMessage([&] { file.ReadLines(lines, TString("NO-SUCH-SET")); }),
    "Unable to convert a string from encoding 'NO-SUCH-SET' to 'UTF-8'");
}

TEST_F(FileTest, WriteLinesEndsEveryLineWithTheSeparator)
{
  TList<TString> lines;
  lines.Append(TString("one"));
  lines.Append(FromUtf8Text("\xC3\xBC"));
  // An empty entry still gets its own separator.
  lines.Append(TString());
  {
    TFile file(FilePath("utf8"), 1);
    ASSERT_TRUE(file.Open(TFile::kWrite));
    // The inner block ends the TFile's lifetime before the bytes are read back.
    file.WriteLines(lines, TString("UTF-8"), TString("\r\n"));
  }
  EXPECT_EQ(ReadWholeFile(Path("utf8")), "one\r\n\xC3\xBC\r\n\r\n");
  {
    TFile file(FilePath("latin1"), 1);
    ASSERT_TRUE(file.Open(TFile::kWrite));
    file.WriteLines(lines, TString("ISO-8859-1"), TString("\n"));
  }
  // The same two-byte UTF-8 entry becomes one byte when written as ISO-8859-1.
  EXPECT_EQ(ReadWholeFile(Path("latin1")), "one\n\xFC\n\n");
}

TEST_F(FileTest, WritesToAFullDeviceThrow)
{
  // /dev/full opens normally, but writes to it fail for lack of space.
  TFile full(TString("/dev/full"), 1);
  ASSERT_TRUE(full.Open(TFile::kWrite));
  const std::string block(8192, 'x');
  // The large block may fail in WriteBytes or in Flush; either throw satisfies the check.
  EXPECT_NE(ExceptionMessage([&] {
    full.WriteBytes(block.data(), block.size());
    full.Flush();
  }), "(no exception)");
  full.Close();
  ASSERT_TRUE(full.Open(TFile::kWrite));
  // A 1-byte write is expected to fail only at Flush, with the disk-full message.
  full.WriteBytes("x", 1);
  EXPECT_EQ(ExceptionMessage([&] { full.Flush(); }),
    "Failed to flush the file to disk. Probably the disk is full.");
}
