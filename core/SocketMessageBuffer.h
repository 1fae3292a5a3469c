#pragma once

#include "core/Array.h"
#include "core/List.h"
#include "core/ReferenceCountable.h"
#include "core/String.h"

// TSocketMessageBuffer: one run of received bytes (a chunk, a datagram, a
// line or a counted run), shared by counted pointer between the socket layer
// and its users. Nothing is framed: the bytes are exactly what came in.
//
// Threads: one thread at a time; the socket server hands a buffer over to
// the notification thread and does not touch it afterwards.
class TSocketMessageBuffer : public TReferenceCountable
{
public:
  // Copies length bytes.
  TSocketMessageBuffer(const char* pBytes, int length);

  TArray<char>& Data() { return mData; }
  const TArray<char>& Data() const { return mData; }
  int Size() const { return mData.Size(); }

  // Appends bytes; the buffer grows to exactly the new length.
  void Append(const char* pBytes, int length);

  // Cuts the bytes at every NUL and decodes each piece with the encoding
  // (0 locale, 1 and 3 UTF-8, 2 ASCII). Empty pieces between NULs are kept;
  // a trailing NUL adds no empty string at the end.
  TList<TString> SplitIntoStrings(int encoding) const;

private:
  TArray<char> mData;
};
