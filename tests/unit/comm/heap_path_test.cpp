// Heap and path utilities.
#include "comm/heap_path.h"

#include <gtest/gtest.h>

#include <string>

namespace korva::comm {
namespace {

// The result never grows past 255 characters: 254 letters gain the backslash and make 255, while
// 255 letters come back unchanged. An empty text and a bare drive such as "D:" gain nothing
// either.
TEST(AddBackslash, AddsOneWhereNeeded) {
  struct Case {
    std::string text, result;
  };
  const Case cases[] = {
      {"D:", "D:"},
      {"D:\\LORD", "D:\\LORD\\"},
      {"D:\\LORD\\", "D:\\LORD\\"},
      {"", ""},
      {"LORD", "LORD\\"},
      {std::string(254, 'a'), std::string(254, 'a') + "\\"},
      {std::string(255, 'a'), std::string(255, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(AddBackslash(c.text), c.result) << c.text;
}

// Both bounds belong to the range, so 10 and 65521 pass while 9 and 65522 fail. A range whose low
// end lies above its high end, such as 6 to 4, holds no value.
TEST(InRange, BoundsCount) {
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));
  EXPECT_TRUE(InRange(65535, 0, 65535));
  EXPECT_FALSE(InRange(5, 6, 4));
}

TEST(Heap, AFailedAllocationHandsBackNone) {
  Heap heap;
  // Of 1000 bytes the first block takes 600, which leaves 400: asking for 401 must fail and asking
  // for 400 must succeed.
  heap.limit = 1000;
  void* first = nullptr;
  void* second = reinterpret_cast<void*>(&heap);  // must become none
  ASSERT_TRUE(heap.TryGetMem(first, 600));
  EXPECT_NE(first, nullptr);
  EXPECT_FALSE(heap.TryGetMem(second, 401));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(heap.InUse(), 600u);
  ASSERT_TRUE(heap.TryGetMem(second, 400));  // exactly what is left

  heap.FreeMemAndClear(first, 600);
  EXPECT_EQ(first, nullptr);
  heap.FreeMemAndClear(first, 600);  // already none: released once only
  EXPECT_EQ(heap.InUse(), 400u);
  heap.FreeMemAndClear(second, 400);
  EXPECT_EQ(heap.InUse(), 0u);
}

TEST(Heap, WithoutALimitTheHostGivesTheMemory) {
  Heap heap;
  void* block = nullptr;
  ASSERT_TRUE(heap.TryGetMem(block, 65535));
  // Writing to the last byte, index 65534, shows that the block really has its full length.
  static_cast<uint8_t*>(block)[65534] = 1;
  heap.FreeMemAndClear(block, 65535);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace korva::comm
