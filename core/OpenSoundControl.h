#pragma once

#include "core/ReadableException.h"

class TString;

// TOpenSoundControl: the scope of the Open Sound Control 1.0 codec (messages
// and nested bundles, big-endian, 4-byte aligned). It holds no data; its
// pieces are declared here and defined in their own headers:
// - the writer TOutboundPacket (core/OpenSoundControlOutboundPacket.h), which
//   builds one packet in a fixed buffer owned by the caller;
// - the read-only views TReceivedPacket, TReceivedBundle,
//   TReceivedBundleElement, TReceivedMessage, TReceivedArgument and
//   TArgumentIterator (core/OpenSoundControlReceived.h), which check and walk
//   received bytes in place;
// - the receiver base TPacketListener (core/OpenSoundControlPacketListener.h).
//
// Nothing here knows about sockets, and apart from the exceptions nothing
// allocates. Threads: a writer, a view or a listener is used by one thread at
// a time; the views read bytes that the caller keeps unchanged meanwhile.
class TOpenSoundControl
{
public:
  TOpenSoundControl() = delete;

  class TException;
  class TMalformedMessageException;
  class TMalformedBundleException;
  class TOutOfBufferMemoryException;
  class TMessageInProgressException;
  class TMessageNotInProgressException;
  class TBundleNotInProgressException;
  class TWrongTypeOfMessageException;
  class TUnhandledMessageException;

  class TOutboundPacket;

  class TReceivedPacket;
  class TReceivedBundleElement;
  class TReceivedBundleElementIterator;
  class TReceivedBundle;
  class TReceivedArgument;
  class TArgumentIterator;
  class TReceivedMessage;

  class TPacketListener;

  // Received bundles may nest; deeper nesting than this is refused as a
  // malformed bundle so that a peer cannot drive the listener's recursion
  // arbitrarily deep.
  static constexpr int kMaxBundleNestingDepth = 64;
};

// Every failure of the codec. Like every TReadableException it is written to
// the log when made, so a malformed packet from a peer leaves one log line.
class TOpenSoundControl::TException : public TReadableException
{
public:
  explicit TException(const TString& message);
};

// The codec's own failures, each with its fixed text (the malformed-message
// and malformed-bundle exceptions with the text of the failed check). Any
// thread.
class TOpenSoundControl::TMalformedMessageException
  : public TOpenSoundControl::TException
{
public:
  explicit TMalformedMessageException(const char* pMessage = "malformed message");
};

class TOpenSoundControl::TMalformedBundleException
  : public TOpenSoundControl::TException
{
public:
  explicit TMalformedBundleException(const char* pMessage);
};

class TOpenSoundControl::TOutOfBufferMemoryException
  : public TOpenSoundControl::TException
{
public:
  TOutOfBufferMemoryException();
};

class TOpenSoundControl::TMessageInProgressException
  : public TOpenSoundControl::TException
{
public:
  TMessageInProgressException();
};

class TOpenSoundControl::TMessageNotInProgressException
  : public TOpenSoundControl::TException
{
public:
  TMessageNotInProgressException();
};

class TOpenSoundControl::TBundleNotInProgressException
  : public TOpenSoundControl::TException
{
public:
  TBundleNotInProgressException();
};

// Raised by receivers with texts of their own (the DSSI GUI bridge).
class TOpenSoundControl::TWrongTypeOfMessageException
  : public TOpenSoundControl::TException
{
public:
  explicit TWrongTypeOfMessageException(const TString& message);
};

class TOpenSoundControl::TUnhandledMessageException
  : public TOpenSoundControl::TException
{
public:
  explicit TUnhandledMessageException(const TString& message);
};
