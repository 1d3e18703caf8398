// fuzz/command_line.cpp: the program's command line: split into parameters, read by the
// program's own parser, whose every path ends in a setting, a reported invalid parameter or a
// refused directory, then by the door's start-up, which takes the node and LORD's directory
// from it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/main_flow.h"
#include "app/settings.h"
#include "dos/errors.h"
#include "fuzz_rig.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  const std::string_view text = fuzz::AsText(data, size);
  fuzz::Door door;
  door.MakeDirectories();
  door.program.SetCommandLine("C:\\KORVA\\KORVA.EXE", text);
  for (int i = 1; i <= door.program.ParamCount(); ++i) {
    const std::string parameter = door.program.ParamStr(i);
    fuzz::Require(!parameter.empty() && parameter.find_first_of(" \t") == std::string::npos,
                  "parameters are split at blanks and tabs");
  }
  app::Settings settings;
  app::CommandLine commandLine{door.kit, settings};
  const int code = door.Run([&] { commandLine.ParseCommandLine(); });
  // A /P directory too long for the report names is refused with path not found.
  fuzz::Require(code == app::kExitBackToLord || code == dos::error::kPathNotFound,
                "the parser ends with the exit code back to LORD or a refusal");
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
