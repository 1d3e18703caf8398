// src/host/console/key_decoder.h: the bytes a terminal sends for the keys, turned into BIOS key
// words. The forms of the common terminals are all understood at once (xterm, VT220 and rxvt, the
// Linux console, and tmux and screen, which send the xterm or VT220 forms), so no terminal type
// needs to be configured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva::host {

class KeyDecoder {
 public:
  // Takes the bytes of one read. Extended keys become KeyWord(0, scan); Enter 13, Backspace 8,
  // every other byte itself with scan 0 (the keyboard supplies the usual scan code).
  void Feed(const uint8_t* bytes, size_t count);
  void Feed(const std::string& bytes) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // Nothing more came: a lone ESC is the Escape key; an unfinished sequence ends here.
  void Flush();
  // Bytes are held back waiting for the rest of a sequence; the backend calls Flush when no
  // more arrive in a short while.
  bool Pending() const { return !pending.empty(); }

  // The keys decoded so far, oldest first; clears them.
  std::vector<uint16_t> TakeKeys();

 private:
  void Byte(uint8_t b);
  void Emit(uint16_t key);
  void Plain(uint8_t b);
  bool SequenceComplete() const;
  void FinishSequence();
  void Utf8Done();

  std::vector<uint16_t> keys;
  std::string pending;      // an escape sequence in progress, from its ESC
  std::string utf8;         // a UTF-8 character in progress
  size_t utf8Needed = 0;
  bool lastWasCr = false;   // CR LF is one Enter
};

}  // namespace korva::host
