/*
 * Turns characters into key words and queues them in a ring that lies wholly in the machine's
 * memory, head and tail included. Push stores at the tail, Peek reads at the head and Pop moves
 * the head on; equal offsets mean an empty ring.
 */
#include "pc/keyboard.h"

namespace korva::pc {

namespace {

// Head and tail are offsets in segment 0040h; the ring runs from 001Eh to 003Dh.
constexpr uint32_t kHeadAddr = Linear(0x0040, 0x001A);
constexpr uint32_t kTailAddr = Linear(0x0040, 0x001C);
constexpr uint32_t kBufferStartAddr = Linear(0x0040, 0x0080);
constexpr uint32_t kBufferEndAddr = Linear(0x0040, 0x0082);
constexpr uint16_t kRingStart = 0x001E;
constexpr uint16_t kRingEnd = 0x003E;

// Steps one word on and wraps at the end: 003Ch + 2 gives 003Eh, which becomes 001Eh.
uint16_t Next(uint16_t offset) {
  offset += 2;
  return offset >= kRingEnd ? kRingStart : offset;
}

// Scan codes of the keys that type the printable characters, by row of the keyboard.
uint8_t ScanOf(uint8_t c) {
  // Both cases of a letter share a key: 'E' becomes 'e', index 2 in the top row, so 10h + 2 = 12h.
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
  static constexpr char kTopRow[] = "qwertyuiop";
  static constexpr char kHomeRow[] = "asdfghjkl";
  static constexpr char kBottomRow[] = "zxcvbnm";
  const struct {
    const char* keys;
    uint8_t firstScan;
  } rows[] = {{kTopRow, 0x10}, {kHomeRow, 0x1E}, {kBottomRow, 0x2C}};
  for (const auto& row : rows) {
    for (int i = 0; row.keys[i] != 0; ++i) {
      if (c == row.keys[i]) return static_cast<uint8_t>(row.firstScan + i);
    }
  }
  // '5' gives 02h + 4 = 06h; '0' comes before '1' in ASCII but after '9' on the keyboard, hence
  // its own case.
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x02 + c - '1');
  switch (c) {
    case '0': return 0x0B;
    case 13: case 10: return 0x1C;
    case 27: return 0x01;
    case 8: return 0x0E;
    case 9: return 0x0F;
    case ' ': return 0x39;
    case '-': case '_': return 0x0C;
    case '=': case '+': return 0x0D;
    case '[': case '{': return 0x1A;
    case ']': case '}': return 0x1B;
    case ';': case ':': return 0x27;
    case '\'': case '"': return 0x28;
    case '`': case '~': return 0x29;
    case '\\': case '|': return 0x2B;
    case ',': case '<': return 0x33;
    case '.': case '>': return 0x34;
    case '/': case '?': return 0x35;
    default: return 0;
  }
}

}  // namespace

Keyboard::Keyboard(Memory& memory) : memory(memory) {
  memory.Write16(kBufferStartAddr, kRingStart);
  memory.Write16(kBufferEndAddr, kRingEnd);
  memory.Write16(kHeadAddr, kRingStart);
  memory.Write16(kTailAddr, kRingStart);
}

bool Keyboard::Push(uint16_t keyWord) {
  const uint16_t tail = memory.Read16(kTailAddr);
  const uint16_t next = Next(tail);
  // A tail that caught up with the head would read as empty, so the key is refused and nothing
  // changes.
  if (next == memory.Read16(kHeadAddr)) return false;
  memory.Write16(Linear(0x0040, tail), keyWord);
  memory.Write16(kTailAddr, next);
  return true;
}

uint16_t KeyWithScanCode(uint8_t character) { return KeyWord(character, ScanOf(character)); }

// The text ends at its first zero byte, so character 0 cannot be typed this way.
void Keyboard::PushText(const char* text) {
  for (; *text != 0; ++text) Push(KeyWithScanCode(static_cast<uint8_t>(*text)));
}

bool Keyboard::HasKey() const { return memory.Read16(kHeadAddr) != memory.Read16(kTailAddr); }

std::optional<uint16_t> Keyboard::Peek() const {
  if (!HasKey()) return std::nullopt;
  return memory.Read16(Linear(0x0040, memory.Read16(kHeadAddr)));
}

std::optional<uint16_t> Keyboard::Pop() {
  const std::optional<uint16_t> key = Peek();
  // An empty ring leaves the head where it is; a word taken is not erased, only passed over.
  if (key) memory.Write16(kHeadAddr, Next(memory.Read16(kHeadAddr)));
  return key;
}

}  // namespace korva::pc
