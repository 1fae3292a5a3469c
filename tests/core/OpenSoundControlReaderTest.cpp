/*
 * Checks the Open Sound Control reader against binary fixture files and against packets built by
 * the outbound writer. A recording listener turns each message it is handed into "address tags"
 * text, and ListenerError runs a whole packet through it, reporting a malformed message or bundle
 * as its error text prefixed with the exception kind. Other tests open packets, bundles, elements
 * and messages as views over the same bytes and walk their arguments or elements by iterator.
 */
#include "core/OpenSoundControlOutboundPacket.h"
#include "core/OpenSoundControlPacketListener.h"
#include "core/OpenSoundControlReceived.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string ReadFixture(const std::string& name)
{
  // A missing file fails the expectation, and the test then goes on with an empty packet.
  std::ifstream file(std::string(SANDHAVEN_FIXTURES_DIR) + "/osc/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Records every message it is handed, as address and tags.
class TRecordingListener : public TOpenSoundControl::TPacketListener
{
public:
  void ProcessMessage(const TOpenSoundControl::TReceivedMessage& message) override
  {
    std::string entry = message.AddressPattern();
    // Messages without arguments report no tags at all, so only the address is recorded.
    if (message.TypeTags())
    {
      entry += std::string(" ") + message.TypeTags();
    }
    mMessages.push_back(entry);
  }

  std::vector<std::string> mMessages;
};

// The error text the listener raises for a packet, or "" when it is fine.
std::string ListenerError(const std::string& bytes)
{
  TRecordingListener listener;
  try
  {
    // Exceptions of any other type are not caught here and fail the calling test.
    listener.ProcessPacket(bytes.data(), int(bytes.size()));
  }
  catch (const TOpenSoundControl::TMalformedMessageException& exception)
  {
    return std::string("message: ") + exception.what();
  }
  catch (const TOpenSoundControl::TMalformedBundleException& exception)
  {
    return std::string("bundle: ") + exception.what();
  }
  return "";
}

}

TEST(OpenSoundControlReader, MalformedFixturesRaiseTheirTexts)
{
  struct TCase
  {
    const char* mpFixture;
    const char* mpError;
  };
  // Each fixture trips one check. Several faults share "arguments exceed message size", and a bad
  // message inside a bundle raises a message error, not a bundle error.
  const TCase cases[] = {
    {"malformed-empty.osc", "message: zero length messages not permitted"},
    {"malformed-size-not-multiple-of-four.osc", "message: message size must be multiple of four"},
    {"malformed-unterminated-address.osc", "message: unterminated address pattern"},
    {"malformed-no-type-tags.osc", "message: type tags not present"},
    {"malformed-unterminated-type-tags.osc",
      "message: type tags were not terminated before end of message"},
    {"malformed-int-past-end.osc", "message: arguments exceed message size"},
    {"malformed-int64-past-end.osc", "message: arguments exceed message size"},
    {"malformed-string-at-end.osc", "message: arguments exceed message size"},
    {"malformed-unterminated-string.osc", "message: unterminated string argument"},
    {"malformed-blob-without-size.osc", "message: arguments exceed message size"},
    {"malformed-blob-past-end.osc", "message: arguments exceed message size"},
    {"malformed-blob-huge-size.osc", "message: arguments exceed message size"},
    {"malformed-unknown-tag.osc", "message: unknown type tag"},
    {"malformed-bundle-too-short.osc", "bundle: packet too short for bundle"},
    {"malformed-bundle-size-not-multiple-of-four.osc",
      "bundle: bundle size must be multiple of four"},
    {"malformed-bad-bundle-address.osc", "bundle: bad bundle address pattern"},
    {"malformed-element-size-not-multiple-of-four.osc",
      "bundle: bundle element size must be multiple of four"},
    {"malformed-element-size-huge.osc", "bundle: packet too short for bundle element"},
    {"malformed-element-past-end.osc", "bundle: packet too short for bundle element"},
    {"malformed-element-message.osc", "message: type tags not present"},
    {"malformed-nested-too-deep.osc", "bundle: bundles nested too deeply"},
  };
  for (const TCase& test : cases)
  {
    EXPECT_EQ(test.mpError, ListenerError(ReadFixture(test.mpFixture))) << test.mpFixture;
  }
}

TEST(OpenSoundControlReader, ValidFixturesParse)
{
  // Includes a packet with bytes after its last argument, which the reader accepts.
  const char* const fixtures[] = {
    "quit.osc", "quit-int.osc", "all-types.osc", "bundle-one-message.osc",
    "nested-bundles.osc", "address-only.osc", "comma-only.osc", "symbol.osc",
    "bytes-after-arguments.osc"};
  for (const char* pFixture : fixtures)
  {
    EXPECT_EQ("", ListenerError(ReadFixture(pFixture))) << pFixture;
  }
}

TEST(OpenSoundControlReader, MessagesWithoutArguments)
{
  for (const char* pFixture : {"address-only.osc", "comma-only.osc", "quit.osc"})
  {
    const std::string bytes = ReadFixture(pFixture);
    const TOpenSoundControl::TReceivedMessage message(
      TOpenSoundControl::TReceivedPacket(bytes.data(), int(bytes.size())));
    EXPECT_EQ(0u, message.ArgumentCount()) << pFixture;
    // "comma-only" shows that a tag string holding just the comma also reports null tags.
    EXPECT_EQ(nullptr, message.TypeTags()) << pFixture;
    EXPECT_TRUE(message.ArgumentsBegin() == message.ArgumentsEnd()) << pFixture;
  }
}

TEST(OpenSoundControlReader, ReadsEveryArgumentType)
{
  const std::string bytes = ReadFixture("all-types.osc");
  const TOpenSoundControl::TReceivedPacket packet(bytes.data(), int(bytes.size()));
  ASSERT_FALSE(packet.IsBundle());
  const TOpenSoundControl::TReceivedMessage message(packet);
  EXPECT_STREQ("/all/types", message.AddressPattern());
  EXPECT_STREQ("ifcrmhtdsbTFNI", message.TypeTags());
  ASSERT_EQ(14u, message.ArgumentCount());

  TOpenSoundControl::TArgumentIterator it = message.ArgumentsBegin();
  EXPECT_EQ('i', it->TypeTag());
  EXPECT_EQ(-2, it->AsInt32());
  ++it;
  EXPECT_EQ(1.5f, it->AsFloat());
  ++it;
  // A char argument reads back as the single byte stored.
  EXPECT_EQ(char(0xFF), it->AsChar());
  ++it;
  EXPECT_EQ(0x11223344u, it->AsRgbaColor());
  ++it;
  EXPECT_EQ(0x90407F00u, it->AsMidiMessage());
  ++it;
  EXPECT_EQ(-5000000000LL, it->AsInt64());
  ++it;
  EXPECT_EQ(0x0102030405060708ull, it->AsTimeTag());
  ++it;
  EXPECT_EQ(-0.25, it->AsDouble());
  ++it;
  EXPECT_STREQ("hello", it->AsString());
  ++it;
  const void* pBlob = nullptr;
  unsigned long blobSize = 0;
  it->AsBlob(pBlob, blobSize);
  // The blob reports its own length, 5, not its padded length.
  ASSERT_EQ(5u, blobSize);
  EXPECT_EQ(0, std::memcmp("\x01\x02\x03\x04\x05", pBlob, 5));
  ++it;
  EXPECT_EQ('T', it->TypeTag());
  EXPECT_TRUE(it->AsBool());
  ++it;
  EXPECT_FALSE(it->AsBool());
  ++it;
  EXPECT_EQ('N', it->TypeTag());
  ++it;
  EXPECT_EQ('I', it->TypeTag());
  ++it;
  EXPECT_TRUE(it == message.ArgumentsEnd());
  // At the end nothing moves any more.
  ++it;
  EXPECT_TRUE(it == message.ArgumentsEnd());
}

TEST(OpenSoundControlReader, SymbolsReadLikeStrings)
{
  const std::string bytes = ReadFixture("symbol.osc");
  const TOpenSoundControl::TReceivedMessage message(
    TOpenSoundControl::TReceivedPacket(bytes.data(), int(bytes.size())));
  TOpenSoundControl::TArgumentIterator it = message.ArgumentsBegin();
  EXPECT_EQ('S', it->TypeTag());
  EXPECT_STREQ("name", it->AsSymbol());
  ++it;
  // An empty string argument reads back as "".
  EXPECT_STREQ("", it->AsString());
  ++it;
  EXPECT_TRUE(it == message.ArgumentsEnd());
}

TEST(OpenSoundControlReader, StringsEndAtTheFirstGroupEndingInNul)
{
  // "abc" and its NUL fill one group; "abcd" needs a second; padding bytes
  // are not looked at, only the last byte of each group.
  std::string bytes("/s\0\0,ss\0abc\0abcd\0\0\0\0", 20);
  // Messages can also be built straight from raw bytes and their length.
  const TOpenSoundControl::TReceivedMessage message(bytes.data(), int(bytes.size()));
  TOpenSoundControl::TArgumentIterator it = message.ArgumentsBegin();
  EXPECT_STREQ("abc", it->AsString());
  ++it;
  EXPECT_STREQ("abcd", it->AsString());
  ++it;
  EXPECT_TRUE(it == message.ArgumentsEnd());
}

TEST(OpenSoundControlReader, WalksNestedBundlesInPacketOrder)
{
  const std::string bytes = ReadFixture("nested-bundles.osc");
  TRecordingListener listener;
  listener.ProcessPacket(bytes.data(), int(bytes.size()));
  // Messages arrive in byte order, with the inner bundle's messages following the outer message.
  EXPECT_EQ((std::vector<std::string>{"/a i", "/b s", "/c"}), listener.mMessages);

  const TOpenSoundControl::TReceivedBundle bundle(
    TOpenSoundControl::TReceivedPacket(bytes.data(), int(bytes.size())));
  EXPECT_EQ(0x1122334455667788ull, bundle.TimeTag());
  EXPECT_EQ(2u, bundle.ElementCount());
  TOpenSoundControl::TReceivedBundleElementIterator it = bundle.ElementsBegin();
  EXPECT_TRUE((*it).IsMessage());
  // 12 bytes: "/a" padded to 4, ",i" padded to 4 and one 4-byte int.
  EXPECT_EQ(12u, (*it).Size());
  ++it;
  ASSERT_TRUE((*it).IsBundle());
  const TOpenSoundControl::TReceivedBundle inner(*it);
  EXPECT_EQ(2u, inner.TimeTag());
  // The inner bundle reports its own time tag and element count, not the outer ones.
  EXPECT_EQ(2u, inner.ElementCount());
  ++it;
  EXPECT_TRUE(it == bundle.ElementsEnd());
}

TEST(OpenSoundControlReader, MessagesBeforeAFailingElementAreHandled)
{
  const std::string bytes = ReadFixture("malformed-element-message.osc");
  TRecordingListener listener;
  EXPECT_THROW(listener.ProcessPacket(bytes.data(), int(bytes.size())),
    TOpenSoundControl::TMalformedMessageException);
  // Messages before the bad element reach the listener; the exception ends the walk but does not
  // undo them.
  EXPECT_EQ((std::vector<std::string>{"/ok"}), listener.mMessages);
}

TEST(OpenSoundControlReader, NestingUpToTheLimitIsAccepted)
{
  // Built with the writer: the deepest allowed nesting, then one level more.
  for (int depth : {TOpenSoundControl::kMaxBundleNestingDepth,
                    TOpenSoundControl::kMaxBundleNestingDepth + 1})
  {
    std::vector<char> buffer(64 * 1024);
    TOpenSoundControl::TOutboundPacket packet(buffer.data(), buffer.size());
    for (int level = 0; level < depth; ++level)
    {
      // The time tag is just the nesting level.
      packet.BeginBundle(uint64_t(level));
    }
    packet.BeginMessage("/deep");
    packet.EndMessage();
    for (int level = 0; level < depth; ++level)
    {
      packet.EndBundle();
    }
    const std::string bytes(packet.Data(), packet.Size());
    // At the limit the single message is delivered; one level deeper the whole packet is refused.
    if (depth == TOpenSoundControl::kMaxBundleNestingDepth)
    {
      TRecordingListener listener;
      listener.ProcessPacket(bytes.data(), int(bytes.size()));
      EXPECT_EQ(std::vector<std::string>{"/deep"}, listener.mMessages);
    }
    else
    {
      EXPECT_EQ("bundle: bundles nested too deeply", ListenerError(bytes));
    }
  }
}

TEST(OpenSoundControlReader, RoundTripThroughTheWriter)
{
  char buffer[512];
  TOpenSoundControl::TOutboundPacket packet(buffer, sizeof(buffer));
  packet.BeginBundle(42);
  packet.BeginMessage("/one");
  // The tags become s, s, i: the empty string still counts as an argument.
  packet.AddString("").AddString("four").AddInt32(-1);
  packet.EndMessage();
  // An empty nested bundle adds no message to the listener.
  packet.BeginBundle(43);
  packet.EndBundle();
  packet.BeginMessage("/two");
  // AddBool(true) is written as the tag T with no data bytes.
  packet.AddDouble(2.5).AddBool(true);
  packet.EndMessage();
  packet.EndBundle();

  TRecordingListener listener;
  listener.ProcessPacket(packet.Data(), int(packet.Size()));
  EXPECT_EQ((std::vector<std::string>{"/one ssi", "/two dT"}), listener.mMessages);

  // The same bytes as a byte array, as a socket hands them over.
  TArray<char> bytes(int(packet.Size()));
  std::memcpy(bytes.Buffer(), packet.Data(), packet.Size());
  TRecordingListener fromArray;
  // The TArray overload must deliver the same messages as the pointer-and-length form.
  fromArray.ProcessPacket(bytes);
  EXPECT_EQ(listener.mMessages, fromArray.mMessages);
}

TEST(OpenSoundControlReader, ViewsOfElementsAndPackets)
{
  const char message[] = "/x\0\0,\0\0\0";
  // A zero-length packet is not a bundle.
  const TOpenSoundControl::TReceivedPacket empty(message, 0);
  EXPECT_FALSE(empty.IsBundle());
  const TOpenSoundControl::TReceivedPacket packet(message, 8);
  EXPECT_TRUE(packet.IsMessage());

  const std::string bytes = ReadFixture("bundle-one-message.osc");
  EXPECT_TRUE(TOpenSoundControl::TReceivedPacket(bytes.data(), int(bytes.size())).IsBundle());
  // Offset 16 skips the 8-byte bundle marker and the 8-byte time tag; the element starts with its
  // 4-byte size.
  const TOpenSoundControl::TReceivedBundleElement element(bytes.data() + 16);
  EXPECT_EQ(12u, element.Size());
  // The contents start right after the 4-byte size field.
  EXPECT_EQ(bytes.data() + 20, element.Contents());
  const TOpenSoundControl::TReceivedMessage quit(element);
  EXPECT_STREQ("/quit", quit.AddressPattern());

  // An element of size 0 holds no bundle, and no message either.
  const char zero[4] = {0, 0, 0, 0};
  const TOpenSoundControl::TReceivedBundleElement nothing(zero);
  EXPECT_FALSE(nothing.IsBundle());
  // The message constructor throws on the empty element instead of producing an empty message.
  EXPECT_THROW(TOpenSoundControl::TReceivedMessage{nothing},
    TOpenSoundControl::TMalformedMessageException);
}
