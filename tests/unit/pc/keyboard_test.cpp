// The BIOS keyboard ring in the data area.
#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include "pc/memory.h"

namespace korva::pc {
namespace {

TEST(Keyboard, RingHoldsFifteenKeysInOrder) {
  Memory memory;
  Keyboard keyboard(memory);
  EXPECT_FALSE(keyboard.HasKey());
  EXPECT_FALSE(keyboard.Pop());
  for (int round = 0; round < 3; ++round) {  // goes round the end of the ring
    for (uint16_t i = 0; i < 15; ++i) EXPECT_TRUE(keyboard.Push(0x100 + i)) << i;
    EXPECT_FALSE(keyboard.Push(0xDEAD));  // full: one slot always stays free
    EXPECT_EQ(keyboard.Peek(), 0x100);
    for (uint16_t i = 0; i < 15; ++i) EXPECT_EQ(keyboard.Pop(), 0x100 + i);
    EXPECT_FALSE(keyboard.HasKey());
    EXPECT_TRUE(keyboard.Push(0x0D1C));
    EXPECT_EQ(keyboard.Pop(), 0x0D1C);
  }
}

TEST(Keyboard, KeysLiveInTheDataArea) {
  Memory memory;
  Keyboard keyboard(memory);
  EXPECT_EQ(memory.Read16(Linear(0x40, 0x1A)), 0x1E);
  keyboard.Push(KeyWord(0, scan::Up));
  EXPECT_EQ(memory.Read16(Linear(0x40, 0x1E)), 0x4800);
  EXPECT_EQ(memory.Read16(Linear(0x40, 0x1C)), 0x20);
  // A key put in by writing the ring directly is read as well.
  memory.Write16(Linear(0x40, 0x20), 0x1C0D);
  memory.Write16(Linear(0x40, 0x1C), 0x22);
  EXPECT_EQ(keyboard.Pop(), 0x4800);
  EXPECT_EQ(keyboard.Pop(), 0x1C0D);
}

TEST(Keyboard, TextGetsItsScanCodes) {
  Memory memory;
  Keyboard keyboard(memory);
  keyboard.PushText("aQ1 \r\x1b\b~");
  const uint16_t expected[] = {0x1E61, 0x1051, 0x0231, 0x3920, 0x1C0D, 0x011B, 0x0E08, 0x297E};
  for (uint16_t key : expected) EXPECT_EQ(keyboard.Pop(), key);
  keyboard.PushText("\x80");
  EXPECT_EQ(keyboard.Pop(), 0x0080);  // no key types it: scan code 0
}

}  // namespace
}  // namespace korva::pc
