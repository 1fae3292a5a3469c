/*
 * Tests the OSC outbound packet writer, which builds into a buffer the caller supplies. The
 * packets it writes are compared as hex text with fixture files, and its sizes, 4-byte padding and
 * exceptions are checked. The writer functions listed in kWrittenFixtures are shared by the
 * byte-for-byte test and the exact-capacity test. A fixture and its writer must therefore change
 * together.
 */
#include "core/OpenSoundControlOutboundPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string ReadFixture(const std::string& name)
{
  // Binary mode keeps every byte as stored. If the file cannot be opened, the expectation records
  // a failure naming the fixture, and the empty result then makes the comparison fail as well.
  std::ifstream file(std::string(SANDHAVEN_FIXTURES_DIR) + "/osc/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string PacketBytes(const TOpenSoundControl::TOutboundPacket& packet)
{
  return std::string(packet.Data(), packet.Size());
}

std::string Hex(const std::string& bytes)
{
  // Each byte becomes two lowercase digits and a space, so 0x2f gives "2f ". A mismatch then shows
  // in readable bytes rather than raw characters.
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Iterating as unsigned char keeps byte >> 4 within 0..15 for bytes of 0x80 and above.
  for (unsigned char byte : bytes)
  {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
    text += ' ';
  }
  return text;
}

// The packet writers of the fixtures, shared by the fixture test and the
// exact-capacity test.
void WriteQuit(TOpenSoundControl::TOutboundPacket& packet)
{
  packet.BeginMessage("/quit");
  packet.EndMessage();
}

void WriteQuitInt(TOpenSoundControl::TOutboundPacket& packet)
{
  packet.BeginMessage("/quit");
  packet.AddInt32(1);
  packet.EndMessage();
}

void WriteAllTypes(TOpenSoundControl::TOutboundPacket& packet)
{
  const char blob[] = {1, 2, 3, 4, 5};
  packet.BeginMessage("/all/types");
  packet.AddInt32(-2)
    .AddFloat(1.5f)
    .AddChar(char(0xFF))
    .AddRgbaColor(0x11223344u)
    .AddMidiMessage(0x90407F00u)
    .AddInt64(-5000000000LL)
    .AddTimeTag(0x0102030405060708ull)
    .AddDouble(-0.25)
    .AddString("hello")
    .AddBlob(blob, sizeof(blob))
    .AddBool(true)
    .AddBool(false)
    .AddNil()
    .AddInfinitum();
  packet.EndMessage();
}

void WriteBundleOneMessage(TOpenSoundControl::TOutboundPacket& packet)
{
  packet.BeginBundle(1);
  WriteQuit(packet);
  packet.EndBundle();
}

void WriteNestedBundles(TOpenSoundControl::TOutboundPacket& packet)
{
  packet.BeginBundle(0x1122334455667788ull);
  packet.BeginMessage("/a");
  packet.AddInt32(7);
  packet.EndMessage();
  packet.BeginBundle(2);
  packet.BeginMessage("/b");
  packet.AddString("x");
  packet.EndMessage();
  packet.BeginMessage("/c");
  packet.EndMessage();
  packet.EndBundle();
  packet.EndBundle();
}

// Pairs a fixture file name with the function that must reproduce its bytes exactly.
struct TWrittenFixture
{
  const char* mpName;
  void (*mpWrite)(TOpenSoundControl::TOutboundPacket&);
};

const TWrittenFixture kWrittenFixtures[] = {
  {"quit.osc", &WriteQuit},
  {"quit-int.osc", &WriteQuitInt},
  {"all-types.osc", &WriteAllTypes},
  {"bundle-one-message.osc", &WriteBundleOneMessage},
  {"nested-bundles.osc", &WriteNestedBundles},
};

}

TEST(OpenSoundControlWriter, WritesTheFixturePacketsByteForByte)
{
  for (const TWrittenFixture& fixture : kWrittenFixtures)
  {
    // 1536 bytes leaves room for every fixture; the exact fit is checked by
    // FitsABufferOfExactlyThePacketSize.
    char buffer[1536];
    TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
    fixture.mpWrite(packet);
    EXPECT_EQ(Hex(ReadFixture(fixture.mpName)), Hex(PacketBytes(packet))) << fixture.mpName;
  }
}

TEST(OpenSoundControlWriter, QuitMessageSizes)
{
  char buffer[64];
  TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
  // "/quit" and its NUL take 6 bytes, padded to 8, and "," with its NUL pads to 4, giving 12.
  packet.BeginMessage("/quit");
  // The open message already counts its type tag string.
  EXPECT_EQ(12u, packet.Size());
  packet.EndMessage();
  // EndMessage adds no bytes, because the type tag string was reserved as each tag was added.
  EXPECT_EQ(12u, packet.Size());

  // Clear resets the size to 0 so the same buffer can hold a new packet.
  packet.Clear();
  EXPECT_EQ(0u, packet.Size());
  packet.BeginMessage("/quit");
  packet.AddInt32(1).AddInt32(2);
  // 8 for the address, 4 for ",ii" and its NUL, and 4 for each of the two int32 arguments.
  EXPECT_EQ(8u + 4u + 8u, packet.Size());
  packet.EndMessage();
  EXPECT_EQ(20u, packet.Size());
}

TEST(OpenSoundControlWriter, FitsABufferOfExactlyThePacketSize)
{
  for (const TWrittenFixture& fixture : kWrittenFixtures)
  {
    const std::string expected = ReadFixture(fixture.mpName);

    std::vector<char> exact(expected.size());
    TOpenSoundControl::TOutboundPacket packet(exact.data(), exact.size());
    fixture.mpWrite(packet);
    EXPECT_EQ(Hex(expected), Hex(PacketBytes(packet))) << fixture.mpName;

    // With the exact-fit check above, a buffer one byte short must throw. This pins the capacity
    // check to exactly the packet size.
    std::vector<char> tooSmall(expected.size() - 1);
    TOpenSoundControl::TOutboundPacket shortPacket(tooSmall.data(), tooSmall.size());
    EXPECT_THROW(fixture.mpWrite(shortPacket), TOpenSoundControl::TOutOfBufferMemoryException)
      << fixture.mpName;
  }
}

TEST(OpenSoundControlWriter, FailedOperationLeavesThePacketAsItWas)
{
  char buffer[24];
  TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
  packet.BeginMessage("/quit");
  packet.AddInt32(5);
  const unsigned long sizeBefore = packet.Size();
  // 8 (address) + 4 (",ih" and a NUL) + 4 + 8 = 24 fits; a string more does not.
  packet.AddInt64(9);
  EXPECT_EQ(24u, packet.Size());
  // Either call would add a tag, growing ",ih" plus NUL from 4 to 8 bytes, and would also add an
  // argument, so neither fits in 24.
  EXPECT_THROW(packet.AddString("x"), TOpenSoundControl::TOutOfBufferMemoryException);
  EXPECT_THROW(packet.AddInt32(1), TOpenSoundControl::TOutOfBufferMemoryException);
  EXPECT_EQ(24u, packet.Size());
  packet.EndMessage();

  char expectedBuffer[64];
  TOpenSoundControl::TOutboundPacket expected(expectedBuffer, sizeof(expectedBuffer));
  expected.BeginMessage("/quit");
  expected.AddInt32(5).AddInt64(9);
  expected.EndMessage();
  // The rejected calls left no stray tag or bytes behind: the packet matches one built in a roomy
  // buffer.
  EXPECT_EQ(Hex(PacketBytes(expected)), Hex(PacketBytes(packet)));
  // sizeBefore was 16 (8 + 4 + 4), so this confirms AddInt64 grew the packet.
  EXPECT_LT(sizeBefore, packet.Size());
}

TEST(OpenSoundControlWriter, AddressAndBlobPadding)
{
  struct TCase
  {
    const char* mpAddress;
    unsigned long mExpectedSize;
  };
  // Address lengths 1..4 need 4 or 8 bytes with their NUL.
  const TCase cases[] = {{"/", 8}, {"/a", 8}, {"/ab", 8}, {"/abc", 12}, {"", 8}};
  // The empty address still needs 4 bytes for its NUL, so it gives 8 like "/".
  for (const TCase& test : cases)
  {
    char buffer[64];
    TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
    packet.BeginMessage(test.mpAddress);
    packet.EndMessage();
    EXPECT_EQ(test.mExpectedSize, packet.Size()) << test.mpAddress;
  }

  for (unsigned long blobSize = 0; blobSize <= 5; ++blobSize)
  {
    char buffer[64];
    const char blob[5] = {9, 9, 9, 9, 9};
    TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
    packet.BeginMessage("/b");
    packet.AddBlob(blob, blobSize);
    packet.EndMessage();
    // Rounds up to a multiple of 4; for example, 5 gives 8 and 0 stays 0.
    const unsigned long padded = (blobSize + 3) / 4 * 4;
    // 4 for "/b", 4 for ",b", 4 for the blob's size field, then the padded data.
    ASSERT_EQ(4u + 4u + 4u + padded, packet.Size()) << blobSize;
    for (unsigned long i = blobSize; i < padded; ++i)
    {
      // The data starts at offset 12, and every pad byte after it up to the boundary must be zero.
      EXPECT_EQ(0, buffer[12 + i]) << blobSize;
    }
  }
}

TEST(OpenSoundControlWriter, ManyTagsGrowTheTypeTagString)
{
  // 1 to 9 tags: the type tag string grows by 4 bytes at 3, 7 ... tags.
  for (unsigned long tags = 1; tags <= 9; ++tags)
  {
    char buffer[128];
    TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
    packet.BeginMessage("/n");
    for (unsigned long i = 0; i < tags; ++i)
    {
      packet.AddInt32(int(i));
    }
    packet.EndMessage();
    // ',' plus the tags plus the NUL is tags + 2 bytes, rounded up to 4. Two tags fit in 4 bytes,
    // and three need 8.
    const unsigned long tagString = (tags + 2 + 3) / 4 * 4;
    ASSERT_EQ(4u + tagString + 4u * tags, packet.Size());
    EXPECT_EQ(',', buffer[4]);
    for (unsigned long i = 0; i < tags; ++i)
    {
      EXPECT_EQ('i', buffer[5 + i]);
      // Each int32 is stored most significant byte first, so a value below 9 sits in the last byte
      // of its 4-byte slot.
      EXPECT_EQ(char(i), buffer[4 + tagString + 4 * i + 3]);
    }
  }
}

TEST(OpenSoundControlWriter, StateErrors)
{
  char buffer[256];
  TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));

  try
  {
    packet.EndBundle();
    FAIL() << "EndBundle with nothing open";
  }
  catch (const TOpenSoundControl::TBundleNotInProgressException& exception)
  {
    EXPECT_STREQ("call to EndBundle when bundle is not in progress", exception.what());
  }

  try
  {
    packet.EndMessage();
    FAIL() << "EndMessage with nothing open";
  }
  catch (const TOpenSoundControl::TMessageNotInProgressException& exception)
  {
    EXPECT_STREQ("call to EndMessage when message is not in progress", exception.what());
  }

  packet.BeginMessage("/m");
  try
  {
    packet.EndBundle();
    FAIL() << "EndBundle with a message open";
  }
  catch (const TOpenSoundControl::TMessageInProgressException& exception)
  {
    EXPECT_STREQ("opening or closing bundle or message while message is in progress",
      exception.what());
  }
  // While a message is open, neither another message nor a bundle may begin.
  EXPECT_THROW(packet.BeginMessage("/n"), TOpenSoundControl::TMessageInProgressException);
  EXPECT_THROW(packet.BeginBundle(0), TOpenSoundControl::TMessageInProgressException);
  packet.EndMessage();

  // Arguments outside a message would corrupt the packet.
  EXPECT_THROW(packet.AddInt32(1), TOpenSoundControl::TMessageNotInProgressException);
  // The 8 bytes are only "/m" and ","; the rejected AddInt32 wrote nothing.
  EXPECT_EQ(8u, packet.Size());

  // All of them are codec exceptions, which are readable exceptions.
  EXPECT_THROW(packet.EndMessage(), TOpenSoundControl::TException);
  EXPECT_THROW(packet.EndMessage(), TReadableException);
}

TEST(OpenSoundControlWriter, OutOfBufferMemoryText)
{
  char buffer[8];
  TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
  try
  {
    // "/too/long" with its NUL needs 12 bytes, more than the 8-byte buffer.
    packet.BeginMessage("/too/long");
    FAIL();
  }
  catch (const TOpenSoundControl::TOutOfBufferMemoryException& exception)
  {
    EXPECT_STREQ("out of buffer memory", exception.what());
  }
  // The failed BeginMessage wrote nothing.
  EXPECT_EQ(0u, packet.Size());

  // A blob size beyond any buffer is refused before any arithmetic on it.
  char big[64];
  TOpenSoundControl::TOutboundPacket blobPacket(big, sizeof(big));
  blobPacket.BeginMessage("/b");
  EXPECT_THROW(blobPacket.AddBlob(big, ~0ul), TOpenSoundControl::TOutOfBufferMemoryException);
  // Still only "/b" and ",", so the refused blob left no tag.
  EXPECT_EQ(8u, blobPacket.Size());
}

TEST(OpenSoundControlWriter, EncodedElements)
{
  const std::string quit = ReadFixture("quit.osc");
  char buffer[128];
  TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));

  // Nothing open.
  EXPECT_THROW(packet.AddEncodedElement(quit.data(), quit.size()),
    TOpenSoundControl::TMessageNotInProgressException);

  packet.BeginBundle(1);
  try
  {
    // These 6 bytes are refused as malformed, and nothing is added to the bundle.
    packet.AddEncodedElement("abcdef", 6);
    FAIL() << "6 bytes are no element";
  }
  catch (const TOpenSoundControl::TMalformedMessageException& exception)
  {
    EXPECT_STREQ("malformed message", exception.what());
  }
  // The quit.osc message inside a bundle with time tag 1 must give the same bytes as
  // WriteBundleOneMessage.
  packet.AddEncodedElement(quit.data(), quit.size());
  packet.EndBundle();
  EXPECT_EQ(Hex(ReadFixture("bundle-one-message.osc")), Hex(PacketBytes(packet)));

  // The same from a byte array, as the scripting bridge keeps encodings.
  TArray<char> quitBytes(int(quit.size()));
  std::memcpy(quitBytes.Buffer(), quit.data(), quit.size());
  packet.Clear();
  packet.BeginBundle(1);
  // This overload takes the bytes from a TArray and must encode exactly like the pointer and
  // length form.
  packet.AddEncodedElement(quitBytes);
  packet.EndBundle();
  EXPECT_EQ(Hex(ReadFixture("bundle-one-message.osc")), Hex(PacketBytes(packet)));

  // An element of 8 bytes gets the size field 8.
  packet.Clear();
  packet.BeginBundle(0);
  packet.AddEncodedElement("/a\0\0,\0\0\0", 8);
  packet.EndBundle();
  // 16 bytes of bundle header and time tag, then a 4-byte size field, then the 8-byte element.
  ASSERT_EQ(16u + 4u + 8u, packet.Size());
  // The size field sits right after the header, most significant byte first.
  EXPECT_EQ(std::string("\0\0\0\x08", 4), std::string(buffer + 16, 4));

  // Not into an open message.
  packet.Clear();
  packet.BeginBundle(0);
  packet.BeginMessage("/m");
  // Encoded elements go only directly into a bundle; an open message refuses them.
  EXPECT_THROW(packet.AddEncodedElement(quit.data(), quit.size()),
    TOpenSoundControl::TMessageInProgressException);
}

TEST(OpenSoundControlWriter, CharIsSignExtendedAndFloatsKeepTheirBits)
{
  char buffer[64];
  TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
  packet.BeginMessage("/c");
  packet.AddChar('A').AddChar(char(-3)).AddFloat(-0.0f);
  packet.EndMessage();
  // "/c", then ",ccf" and its NUL padded to 8, then the arguments.
  ASSERT_EQ(4u + 8u + 12u, packet.Size());
  // 'A' occupies the low byte of its 4-byte slot.
  EXPECT_EQ(std::string("\0\0\0A", 4), std::string(buffer + 12, 4));
  // char(-3) is sign-extended to all four bytes.
  EXPECT_EQ(std::string("\xFF\xFF\xFF\xFD", 4), std::string(buffer + 16, 4));
  // -0.0f keeps only its sign bit, which shows the float is written by its bit pattern.
  EXPECT_EQ(std::string("\x80\0\0\0", 4), std::string(buffer + 20, 4));
}
