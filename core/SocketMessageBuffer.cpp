/*
 * Holds a copy of received bytes, grows it by appending, and splits it at NUL bytes into decoded
 * strings.
 */
#include "core/SocketMessageBuffer.h"

#include <cstring>

TSocketMessageBuffer::TSocketMessageBuffer(const char* pBytes, int length)
{
  // A length of 0 or less leaves the buffer empty and pBytes unread.
  if (length > 0)
  {
    mData.SetSize(length);
    std::memcpy(mData.Buffer(), pBytes, size_t(length));
  }
}

void TSocketMessageBuffer::Append(const char* pBytes, int length)
{
  if (length <= 0)
  {
    return;
  }
  const int oldSize = mData.Size();
  mData.Reserve(oldSize + length);
  std::memcpy(mData.Buffer() + oldSize, pBytes, size_t(length));
}

TList<TString> TSocketMessageBuffer::SplitIntoStrings(int encoding) const
{
  TList<TString> strings;
  const char* const pBytes = mData.Buffer();
  const int size = mData.Size();

  int pieceStart = 0;
  for (int i = 0; i <= size; ++i)
  {
    const bool atEnd = (i == size);
    if (!atEnd && pBytes[i] != '\0')
    {
      continue;
    }
    // The end reached right after a NUL, or in an empty buffer, adds no piece: "a\0" gives one
    // string, "a\0\0" gives "a" and "", and no bytes give none.
    if (atEnd && pieceStart == size)
    {
      break;
    }
    // The decoders take zero-terminated text, so each piece gets its own
    // terminated copy.
    TArray<char> piece(i - pieceStart + 1);
    if (i > pieceStart)
    {
      std::memcpy(piece.Buffer(), pBytes + pieceStart, size_t(i - pieceStart));
    }
    piece[i - pieceStart] = '\0';
    strings.Append(TString(piece.Buffer(), encoding));
    pieceStart = i + 1;
  }
  return strings;
}
