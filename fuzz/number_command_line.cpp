// fuzz/number_command_line.cpp: the whole-number reader against a plain reading of its
// grammar, and the program's command line: split into parameters, then read by the program's
// own parser, whose every path ends in a setting or a reported invalid parameter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/main_flow.h"
#include "app/settings.h"
#include "app/targets.h"
#include "dos/number.h"
#include "fuzz_rig.h"

#include <filesystem>
#include <fstream>

using namespace korva;

namespace {

// Blanks, a sign, decimal digits or "$" and up to eight hexadecimal digits taken as a 32-bit
// pattern, nothing else, the result within signed 32 bits.
std::optional<int32_t> Reference(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  std::string_view digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string_view::npos) return std::nullopt;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  __int128 value = 0;
  if (hex) {
    if (digits.size() > 8) return std::nullopt;
    const uint32_t pattern = digits.empty() ? 0 : static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    value = static_cast<int32_t>(pattern);
  } else {
    if (digits.size() > 10) return std::nullopt;
    value = digits.empty() ? 0 : std::stoll(std::string(digits));
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  fuzz::Require(dos::ParseWholeNumber(text) == Reference(text), "number reader agrees");

  if (size > 512) return 0;
  fuzz::Door door;
  door.MakeDirectories();
  door.program.SetCommandLine("C:\\KORVA\\KORVA.EXE", text);
  for (int i = 1; i <= door.program.ParamCount(); ++i) {
    const std::string parameter = door.program.ParamStr(i);
    fuzz::Require(!parameter.empty() && parameter.find_first_of(" \t") == std::string::npos,
                  "parameters are split at blanks and tabs");
  }
  app::Settings settings;
  app::Targets targets;
  app::MainFlow flow{door.kit, settings, targets};
  const int code = door.Run([&] { flow.ParseCommandLine(); });
  fuzz::Require(code == app::kExitBackToLord, "the parser ends with the exit code back to LORD");
  fuzz::Require(settings.ownEntryCount >= 1 && settings.ownEntryCount <= 9, "own entries 1..9");
  for (const std::string* name : {&settings.topTenAscName, &settings.topTenAnsName,
                                  &settings.usageAscName, &settings.usageAnsName}) {
    fuzz::Require(name->size() <= 80, "report names within 80 characters");
  }

  // The door's own reading of the node and LORD's directory, with a local drop file where a
  // plain command line points.
  const std::string dropFile = 
      "1\r\n3\r\nRIP NO\r\nFAIRY NO\r\n30\r\nBarak\r\n\r\n\r\n0\r\n0\r\n0\r\nINTERNAL\r\n"
      "HOST STATUS OFF\r\nCLEAN MODE OFF\r\n";
  fuzz::WriteHostFile(door.root / "INFO.1", dropFile);
  fuzz::WriteHostFile(door.root / "LORD" / "INFO.1", dropFile);
  door.program.SetCommandLine("C:\\KORVA\\KORVA.EXE", text);
  door.Run([&] { door.kit.startup.OpenDoor(); });
  return 0;
}
