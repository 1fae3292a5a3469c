/*
 * Tests TArray: a resize keeps contents only when the size stays, Reserve grows but never shrinks
 * and keeps contents, assignment and copying make separate buffers, aligned buffers stay aligned
 * when they come from the emergency heap, and counts whose byte size would wrap throw.
 */
#include "core/AlignedAllocator.h"
#include "core/Array.h"
#include "core/Memory.h"
#include "core/OutOfMemoryException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
  class TArrayTest : public testing::Test
  {
  protected:
    TMemory::TAssumeMainRunningScope mMainRunning;
  };
}

TEST_F(TArrayTest, SetSizeKeepsContentsOnlyWhenTheSizeStays)
{
  TArray<std::string> Array(3);
  EXPECT_EQ(3, Array.Size());
  Array[0] = "kept";
  Array.SetSize(3);
  EXPECT_EQ("kept", Array[0]);
  // A new size gives fresh elements, so the "kept" text is gone.
  Array.SetSize(4);
  EXPECT_EQ(4, Array.Size());
  EXPECT_TRUE(Array[0].empty());
  // Size 0 releases the buffer entirely.
  Array.SetSize(0);
  EXPECT_EQ(0, Array.Size());
  EXPECT_EQ(nullptr, Array.Buffer());
}

TEST_F(TArrayTest, ReserveKeepsContents)
{
  TArray<char> Bytes(3);
  Bytes[0] = 'a';
  Bytes[1] = 'b';
  Bytes[2] = 'c';
  // Reserve below the size leaves the size at 3; Reserve(10) makes it 10 and keeps the first three
  // bytes.
  Bytes.Reserve(2);
  EXPECT_EQ(3, Bytes.Size());
  Bytes.Reserve(10);
  EXPECT_EQ(10, Bytes.Size());
  EXPECT_EQ('a', Bytes[0]);
  EXPECT_EQ('c', Bytes[2]);

  TArray<std::string> Texts(1);
  // Too long for a string's inline buffer, so growth has to carry the heap storage across.
  Texts[0] = "kept across growth of a text array, long enough for the heap";
  Texts.Reserve(5);
  EXPECT_EQ("kept across growth of a text array, long enough for the heap", Texts[0]);
}

TEST_F(TArrayTest, AssignmentCopies)
{
  TArray<float> Source(4);
  for (int i = 0; i < 4; ++i)
  {
    Source[i] = float(i) * 0.5f;
  }
  TArray<float> Copy;
  Copy = Source;
  ASSERT_EQ(4, Copy.Size());
  EXPECT_NE(Source.Buffer(), Copy.Buffer());
  EXPECT_EQ(1.5f, Copy[3]);
  TArray<float>& rSelf = Copy;
  // Self-assignment through a reference must keep the data.
  Copy = rSelf;
  EXPECT_EQ(1.5f, Copy[3]);
  TArray<float> Constructed(Copy);
  EXPECT_EQ(1.0f, Constructed[2]);
}

TEST_F(TArrayTest, AlignedBuffersAreAlignedAlsoFromTheEmergencyHeap)
{
  // Reset before and after, so each run starts with the whole emergency heap.
  TMemory::ResetEmergencyHeapForTesting();
  typedef TArray<float, TAlignedAllocator<float, 16>> TAlignedBuffer;
  TAlignedBuffer Normal(256);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(Normal.Buffer()) % 16);
  {
    // While this scope is open the C allocator fails, so the 257 floats come from the emergency
    // heap.
    TMemory::TCAllocatorFailureScope Failing;
    TAlignedBuffer Emergency(257);
    EXPECT_TRUE(TMemory::IsEmergencyBlock(Emergency.Buffer()));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(Emergency.Buffer()) % 16);
    for (int i = 0; i < Emergency.Size(); ++i)
    {
      Emergency[i] = 1.0f;
    }
  }
  TMemory::ResetEmergencyHeapForTesting();
}

TEST_F(TArrayTest, ByteSizeBeyondTheAddressSpaceIsRefused)
{
  // Count x element size must not wrap around: on a 32-bit process a count
  // of 2^30 four-byte samples does. A 2^34-byte element shows the same on
  // 64 bits, where 2^30 of them wrap to exactly 0 bytes.
  struct THuge
  {
    char mBytes[size_t(1) << 34];
  };
  const int kCount = 1 << 30;
  EXPECT_THROW(TArray<THuge>{kCount}, TOutOfMemoryException);
  EXPECT_THROW((TArray<THuge, TAlignedAllocator<THuge, 16>>{kCount}), TOutOfMemoryException);
}
