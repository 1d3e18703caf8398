// src/host/console/key_decoder.cpp: escape sequences, Enter and Backspace forms, and UTF-8 input.
#include "host/console/key_decoder.h"

#include "host/console/cp437.h"
#include "pc/keyboard.h"

namespace korva::host {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr size_t kLongestSequence = 32;  // anything longer is noise, not a key
constexpr uint8_t kShiftTabScan = 0x0F;
constexpr uint8_t kNulScan = 0x03;  // Ctrl-@ on the PC keyboard

constexpr uint16_t Extended(uint8_t scan) { return pc::KeyWord(0, scan); }

// The number keys of the VT220 and xterm forms: ESC [ n ~.
uint16_t NumberedKey(int n) {
  switch (n) {
    case 1: case 7: return Extended(pc::scan::Home);
    case 2: return Extended(pc::scan::Ins);
    case 3: return Extended(pc::scan::Del);
    case 4: case 8: return Extended(pc::scan::End);
    case 5: return Extended(pc::scan::PgUp);
    case 6: return Extended(pc::scan::PgDn);
    case 11: return Extended(pc::scan::F1);
    case 12: return Extended(pc::scan::F2);
    case 13: return Extended(pc::scan::F3);
    case 14: return Extended(pc::scan::F4);
    case 15: return Extended(pc::scan::F5);
    case 17: return Extended(pc::scan::F6);
    case 18: return Extended(pc::scan::F7);
    case 19: return Extended(pc::scan::F8);
    case 20: return Extended(pc::scan::F9);
    case 21: return Extended(pc::scan::F10);
    default: return 0;
  }
}

// The letter-final keys, the same after CSI and SS3.
uint16_t LetterKey(uint8_t final) {
  switch (final) {
    case 'A': return Extended(pc::scan::Up);
    case 'B': return Extended(pc::scan::Down);
    case 'C': return Extended(pc::scan::Right);
    case 'D': return Extended(pc::scan::Left);
    case 'H': return Extended(pc::scan::Home);
    case 'F': return Extended(pc::scan::End);
    case 'P': return Extended(pc::scan::F1);
    case 'Q': return Extended(pc::scan::F2);
    case 'R': return Extended(pc::scan::F3);
    case 'S': return Extended(pc::scan::F4);
    default: return 0;
  }
}

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) Byte(bytes[i]);
}

std::vector<uint16_t> KeyDecoder::TakeKeys() {
  std::vector<uint16_t> out;
  out.swap(keys);
  return out;
}

void KeyDecoder::Emit(uint16_t key) {
  keys.push_back(key);
  lastWasCr = false;
}

void KeyDecoder::Byte(uint8_t b) {
  if (!pending.empty()) {
    pending += static_cast<char>(b);
    if (pending.size() == 2 && b != '[' && b != 'O') {
      // ESC and a plain key: the Escape key, then that key on its own.
      pending.clear();
      Emit(27);
      Byte(b);
      return;
    }
    if (pending.size() > 2 && b < 0x20) {
      // A control byte breaks off a sequence: drop what was collected, keep the byte.
      pending.clear();
      Byte(b);
      return;
    }
    if (SequenceComplete()) {
      FinishSequence();
    } else if (pending.size() >= kLongestSequence) {
      pending.clear();
    }
    return;
  }
  if (utf8Needed > 0) {
    if ((b & 0xC0) == 0x80) {
      utf8 += static_cast<char>(b);
      if (--utf8Needed == 0) Utf8Done();
      return;
    }
    // Not UTF-8 after all: the bytes stand for themselves.
    std::string held;
    held.swap(utf8);
    utf8Needed = 0;
    for (char c : held) Plain(static_cast<uint8_t>(c));
  }
  if (b == kEsc) {
    pending = static_cast<char>(b);
  } else if (b >= 0xC2 && b <= 0xF4) {
    utf8 = static_cast<char>(b);
    utf8Needed = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  } else {
    Plain(b);
  }
}

void KeyDecoder::Plain(uint8_t b) {
  switch (b) {
    case '\r':
      Emit(13);
      lastWasCr = true;
      return;
    case '\n':
      if (lastWasCr) {
        lastWasCr = false;
        return;
      }
      Emit(13);
      return;
    case 127:
    case 8:
      Emit(8);
      return;
    case 0:
      Emit(Extended(kNulScan));
      return;
    default:
      Emit(pc::KeyWord(b, 0));
  }
}

bool KeyDecoder::SequenceComplete() const {
  const uint8_t last = static_cast<uint8_t>(pending.back());
  if (pending.size() <= 2) return false;
  if (pending[1] == 'O') {
    // SS3, with the modifier digits some terminals put before the letter.
    return !(IsDigit(last) || last == ';');
  }
  // CSI. The Linux console's F1-F5 are ESC [ [ A..E; rxvt ends modified keys in $.
  if (pending.size() == 3 && last == '[') return false;
  if (pending.size() == 4 && pending[2] == '[') return true;
  return (last >= 0x40 && last <= 0x7E) || last == '$';
}

void KeyDecoder::FinishSequence() {
  std::string seq;
  seq.swap(pending);
  const uint8_t final = static_cast<uint8_t>(seq.back());
  uint16_t key = 0;
  if (seq[1] == 'O') {
    key = final == 'M' ? 13 : LetterKey(final);
  } else if (seq.size() == 4 && seq[2] == '[') {
    if (final >= 'A' && final <= 'E') {
      key = Extended(static_cast<uint8_t>(pc::scan::F1 + final - 'A'));
    }
  } else {
    // Only the first parameter names the key; a modifier after ';' is ignored.
    int first = 0;
    bool hasNumber = false;
    for (size_t i = 2; i + 1 < seq.size() && IsDigit(static_cast<uint8_t>(seq[i])); ++i) {
      first = first * 10 + (seq[i] - '0');
      hasNumber = true;
    }
    const bool privateForm = seq.size() > 3 && seq[2] >= '<' && seq[2] <= '?';
    if (privateForm) {
      // replies to queries and private forms are no keys
    } else if (final == '~' || final == '^' || final == '@' || final == '$') {
      key = hasNumber ? NumberedKey(first) : 0;
    } else if (final == 'Z') {
      key = Extended(kShiftTabScan);
    } else {
      key = LetterKey(final);
    }
  }
  if (key != 0) Emit(key);
}

void KeyDecoder::Utf8Done() {
  std::string bytes;
  bytes.swap(utf8);
  const auto* u = reinterpret_cast<const uint8_t*>(bytes.data());
  char32_t cp = 0;
  if (bytes.size() == 2) cp = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
  if (bytes.size() == 3) cp = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
  if (bytes.size() == 4) {
    cp = ((u[0] & 0x07) << 18) | ((u[1] & 0x3F) << 12) | ((u[2] & 0x3F) << 6) | (u[3] & 0x3F);
  }
  // A character the PC cannot show is not typed at all.
  if (auto c = UnicodeToCp437(cp)) Emit(pc::KeyWord(*c, 0));
}

void KeyDecoder::Flush() {
  if (utf8Needed > 0) {
    std::string held;
    held.swap(utf8);
    utf8Needed = 0;
    for (char c : held) Plain(static_cast<uint8_t>(c));
  }
  if (pending.empty()) return;
  std::string seq;
  seq.swap(pending);
  if (seq.size() <= 2) {
    // ESC alone is the Escape key; ESC [ or ESC O alone were Escape and then a key.
    Emit(27);
    if (seq.size() == 2) Plain(static_cast<uint8_t>(seq[1]));
  }
  // A longer unfinished sequence is dropped: it was a key, but not one we can name.
}

}  // namespace korva::host
