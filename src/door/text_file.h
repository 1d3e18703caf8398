// src/door/text_file.h: prepared screens copied from a text file to both screens, the ANSI or
// the ASCII version to suit the caller, paged every 22 lines; the caller may pause or abort.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace korva::door {

struct DoorKit;

// The file extension of each graphics mode, 1 to 3.
constexpr const char* GraphicsExtension[4] = {"", ".ASC", ".ANS", ".ANS"};

constexpr uint8_t kPageLines = 22;
constexpr const char* kPagePrompt = "[C]ontinue, <S>top, <N>on-Stop ? ";

class TextFileDisplay {
 public:
  explicit TextFileDisplay(DoorKit& kit) : kit(kit) {}

  // A name with a full stop is shown as it stands; one without gets the extension of the
  // caller's graphics mode, falling back to the plainer ones.
  void ShowTextFile(std::string_view name);
  bool FileExists(std::string_view name);

 private:
  std::string ChooseFile(std::string_view name);

  DoorKit& kit;
};

}  // namespace korva::door
