#pragma once

#include <cstdint>

// Byte-level helpers shared by the OSC writer and reader. The wire format is
// big-endian and 4-byte aligned relative to the packet start, but the bytes
// themselves may lie at any address, so every access goes byte by byte.

inline uint32_t OscReadUInt32(const char* pBytes)
{
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pBytes);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
    (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t OscReadUInt64(const char* pBytes)
{
  return (uint64_t(OscReadUInt32(pBytes)) << 32) | OscReadUInt32(pBytes + 4);
}

inline void OscWriteUInt32(char* pBytes, uint32_t value)
{
  pBytes[0] = char(value >> 24);
  pBytes[1] = char(value >> 16);
  pBytes[2] = char(value >> 8);
  pBytes[3] = char(value);
}

inline void OscWriteUInt64(char* pBytes, uint64_t value)
{
  OscWriteUInt32(pBytes, uint32_t(value >> 32));
  OscWriteUInt32(pBytes + 4, uint32_t(value));
}

// n rounded up to a multiple of 4. Callers keep n far below the type's limit.
inline uint64_t OscRoundUp4(uint64_t n)
{
  return (n + 3) & ~uint64_t(3);
}
