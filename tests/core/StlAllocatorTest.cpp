/*
 * Checks that the tagged STL allocators work with standard containers, that they fall back to the
 * emergency heap when the C allocator fails, that their tag is named after a pointer type, and
 * that they refuse oversized counts. The fixture resets the emergency heap at both ends, so
 * EmergencyHeapWasUsed reports only the current test.
 */
#include "core/Memory.h"
#include "core/StlAllocator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
  class TStlAllocatorTest : public testing::Test
  {
  protected:
    void SetUp() override { TMemory::ResetEmergencyHeapForTesting(); }
    void TearDown() override { TMemory::ResetEmergencyHeapForTesting(); }
    TMemory::TAssumeMainRunningScope mMainRunning;
  };
}

TEST_F(TStlAllocatorTest, ContainersTakeTheirNodesThroughTaggedMemory)
{
  typedef std::map<int, std::string, std::less<int>, TStlMapAllocator<int, std::string>> TMap;
  TMap Map;
  Map[1] = "one";
  {
    TMemory::TCAllocatorFailureScope Failing;
    Map[2] = "two";
    // With the C library failing the node came from the emergency heap.
    EXPECT_TRUE(TMemory::EmergencyHeapWasUsed());
  }
  // Both nodes live in one map: freeing the ordinary node leaves the emergency node readable.
  Map.erase(1);
  EXPECT_EQ("two", Map[2]);

  std::set<int, std::less<int>, TStlAllocator<int, true>> Set = {3, 1, 2};
  EXPECT_EQ(3u, Set.size());
  EXPECT_EQ(1, *Set.begin());

  std::vector<double, TStlAllocator<double>> Vector(100, 0.5);
  Vector.push_back(1.5);
  EXPECT_EQ(1.5, Vector.back());
}

TEST_F(TStlAllocatorTest, TagIsTheTypeNameOfAPointerToTheAllocator)
{
  EXPECT_STREQ(typeid(TStlAllocator<int, false>*).name(), (TStlAllocator<int, false>::Tag()));
  EXPECT_EQ('P', (TStlAllocator<int, true>::Tag()[0]));
}

TEST_F(TStlAllocatorTest, HugeCountsAreRefused)
{
  TStlAllocator<double> Allocator;
  // size_t(-1) / 4 doubles would take about twice the range of size_t in bytes, so the request is
  // refused with the standard length error.
  EXPECT_THROW(Allocator.allocate(size_t(-1) / 4), std::bad_array_new_length);
}
