// fuzz/output.cpp: texts with backquote codes through the door's output to a caller, and
// through the strip-code path: what the caller gets, ANSI sequences of the colour and column
// codes taken out, is exactly the stripped text; the local cursor stays inside the window.
#include "door/output.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_rig.h"

using namespace korva;

namespace {

// The caller's bytes without the colour and cursor sequences that the output itself sends.
std::string WithoutSequences(const std::string& sent) {
  std::string text;
  size_t i = 0;
  while (i < sent.size()) {
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      size_t end = sent.find_first_of("mfK", i + 2);
      fuzz::Require(end != std::string::npos, "a sequence the output sends is complete");
      i = end + 1;
      continue;
    }
    text += sent[i++];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // The first byte: colour on or off and the local display mode.
  const uint8_t flags = data[0];
  std::string text(fuzz::AsText(data + 1, size - 1));

  const std::string stripped = door::StripCodes(text);
  fuzz::Require(stripped.size() <= text.size(), "stripping never adds");
  fuzz::Require(door::StripCodes(stripped).size() <= stripped.size(),
                "stripping twice adds nothing");

  // The sequence check needs a text of its own without ESC bytes.
  const bool plain = text.find('\x1b') == std::string::npos;
  fuzz::Door door;
  door.UseCaller();
  door.state.colourEnabled = (flags & 1) != 0;
  door.state.graphicsMode = (flags & 2) ? 3 : 1;
  door.state.moreEnabled = false;
  const int width = door.crt.WindowRight() - door.crt.WindowLeft() + 1;
  const int height = door.crt.WindowBottom() - door.crt.WindowTop() + 1;
  door.Run([&] {
    if (flags & 4) {
      door.kit.output.PutLine(text);
    } else {
      door.kit.output.PutString(text);
    }
  });
  fuzz::Require(door.crt.WhereX() >= 1 && door.crt.WhereX() <= width,
                "cursor column in the window");
  fuzz::Require(door.crt.WhereY() >= 1 && door.crt.WhereY() <= height, "cursor row in the window");
  if (plain) {
    // A line's end goes through the codes with it, as a code at the very end sees it.
    const std::string expected = (flags & 4) ? door::StripCodes(text + "\r\n") : stripped;
    fuzz::Require(WithoutSequences(door.port.sent) == expected,
                  "the caller gets the stripped text and only the codes' sequences");
  }
  return 0;
}
