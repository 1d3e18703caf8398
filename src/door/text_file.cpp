#include "door/text_file.h"

#include "comm/port_driver.h"
#include "door/door_kit.h"
#include "dos/errors.h"
#include "dos/file_system.h"
#include "dos/program.h"
#include "dos/text_file.h"
#include "pc/machine.h"

namespace korva::door {

namespace {

constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCtrlK = 11;
constexpr uint8_t kCtrlS = 19;
constexpr size_t kLineMax = 255;
constexpr size_t kPromptErase = 34;

}  // namespace

bool TextFileDisplay::FileExists(std::string_view name) { return kit.files.Present(name); }

std::string TextFileDisplay::ChooseFile(std::string_view name) {
  if (name.find('.') != std::string_view::npos) return std::string(name);
  for (int mode = kit.state.graphicsMode; mode >= 1; --mode) {
    if (mode >= static_cast<int>(std::size(GraphicsExtension))) continue;
    std::string candidate = std::string(name) + GraphicsExtension[mode];
    if (FileExists(candidate)) return candidate;
  }
  return {};
}

void TextFileDisplay::ShowTextFile(std::string_view name) {
  DoorState& s = kit.state;
  Output& output = kit.output;
  Input& input = kit.input;
  // The display pages by itself.
  MorePaused more(s);

  const std::string chosen = ChooseFile(name);
  dos::TextFile file(kit.files);
  if (chosen.empty() || file.Reset(chosen) != dos::error::kNone) {
    output.PutLine("File " + std::string(name) + " missing - please inform sysop");
    return;
  }

  // A read that fails inside the file ends the run like any other failed file operation.
  auto check = [&](uint16_t code) {
    if (code != dos::error::kNone) kit.program.FatalIoError(code);
  };
  auto atEnd = [&] {
    uint16_t code = 0;
    const bool end = file.Eof(code);
    check(code);
    return end;
  };

  std::string line;
  uint8_t lastChar = ' ';
  uint8_t lastKey = ' ';
  uint8_t lineNumber = 1;
  bool stop = false;
  bool nonStop = false;
  for (;;) {
    if (stop || atEnd()) {
      file.Close();
      // Whatever colours the file left behind, the caller gets the door's own again.
      output.SetColours(static_cast<uint8_t>(s.curFore), static_cast<uint8_t>(s.curBack));
      return;
    }
    if (lastChar == kLineFeed) {
      output.PutString(line);
      line.clear();
      ++lineNumber;
    }
    if (lineNumber > kPageLines && !nonStop) {
      lineNumber = 1;
      output.PutString(kPagePrompt);
      input.WaitKey(lastChar);
      output.PutString(std::string(kPromptErase, '\b'));
      // Only the local line is cleared: on the caller's screen the prompt stays until the next
      // lines cover it.
      kit.machine.crt.ClrEol();
      if (lastChar == 'S' || lastChar == 's') stop = true;
      if (lastChar == 'N' || lastChar == 'n') nonStop = true;
    }
    check(file.ReadChar(lastChar));

    if (input.KeyWaiting()) input.WaitKey(lastKey);
    // A Ctrl-S holds the display until the next key. That key is looked at as well: a second
    // Ctrl-S holds it again after one more character, a Ctrl-C or Ctrl-K aborts.
    if (lastKey == kCtrlS) input.WaitKey(lastKey);
    if (lastKey == kCtrlK || lastKey == kCtrlC) {
      file.Close();
      // What the caller has not been sent yet is thrown away.
      if (!s.localMode) kit.serial.FlushOutput(s.port);
      output.PutLine("");
      return;
    }

    if (!stop && line.size() < kLineMax) line += static_cast<char>(lastChar);
    if (atEnd()) output.PutString(line);
  }
}

}  // namespace korva::door
