// fuzz/drop_file.cpp: any INFO.<node> file read as the drop file: the fields stay within their
// sizes, and what the door writes back reads back as the same fields and the same lines.
#include "door/drop_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_rig.h"

using namespace korva;

namespace {

bool SameFields(const door::DropFile& a, const door::DropFile& b) {
  return door::DropFileLines(a) == door::DropFileLines(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  fuzz::Door door;
  door.MakeDirectories();
  fuzz::WriteHostFile(door.root / "LORD" / "INFO.1", fuzz::AsText(data, size));
  const int code = door.Run([&] { door.kit.dropFiles.ReadDropFile(); });
  fuzz::Require(code == 0, "reading a drop file ends with 0 or not at all");
  if (!door.state.dropFileRead) return 0;

  const door::DropFile first = door.state.dropFile;
  for (const std::string* text : {&first.playerName, &first.statusText1, &first.statusText2}) {
    fuzz::Require(text->size() <= 255, "texts within 255 characters");
  }
  const std::vector<std::string> lines = door::DropFileLines(first);
  fuzz::Require(lines.size() == door::kDropFileLines, "fourteen lines written");

  door.state.dropFileRead = false;
  door.Run([&] { door.kit.dropFiles.WriteDropFile(); });
  door.state.dropFile = {};
  door.Run([&] { door.kit.dropFiles.ReadDropFile(); });
  fuzz::Require(door.state.dropFileRead, "the written drop file reads back");
  fuzz::Require(SameFields(first, door.state.dropFile),
                "the written drop file reads back the same");
  return 0;
}
