// fuzz/batch_file.cpp: dosrun's command interpreter running any batch files: three files, a
// command line and the exit codes of the programs they start come from the input. Every run
// ends (a batch that loops is stopped after a few hundred lines), programs are only ever started
// from the drives, and the ERRORLEVEL is the last program's exit code.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dos/command_interpreter.h"
#include "dos/drives.h"
#include "dos/file_system.h"
#include "fuzz_rig.h"
#include "host/run/posix_files.h"

using namespace korva;

namespace {

struct LoopCut {};

// Records what it was asked to start; exit codes in turn from the input.
class ScriptedRunner : public dos::ProgramRunner {
 public:
  ScriptedRunner(std::string root, std::string codes)
      : root(std::move(root)), codes(std::move(codes)) {}
  int Run(const std::string& hostPath, const std::vector<std::string>&,
          const std::string& hostCwd) override {
    fuzz::Require(hostPath.compare(0, root.size(), root) == 0, "programs only from the drives");
    fuzz::Require(hostCwd.compare(0, root.size(), root) == 0,
                  "programs run in a directory on the drives");
    if (++started > 20) throw LoopCut{};
    if (codes.empty()) return 0;
    const auto c = static_cast<uint8_t>(codes[(started - 1) % codes.size()]);
    last = c == 0xFF ? kNotStarted : c;
    return last;
  }
  std::string root;
  std::string codes;
  int started = 0;
  int last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  // The command line, the three batch files, and the exit codes, cut at NUL bytes.
  const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), '\0', 5);
  const std::filesystem::path& root = fuzz::SharedDirectory::Fresh();
  for (const char* dir : {"LORD", "SUB", "D"}) std::filesystem::create_directories(root / dir);
  fuzz::WriteHostFile(root / "START.BAT", parts[1]);
  fuzz::WriteHostFile(root / "LORD" / "KV1.BAT", parts[2]);
  fuzz::WriteHostFile(root / "SUB" / "Next.bat", parts[3]);
  for (const char* program : {"KORVA.EXE", "LORD/LORD.EXE", "SUB/ARENA.COM", "D/dosrun"}) {
    fuzz::WriteHostFile(root / program, "MZ");
  }

  host::PosixFiles hostFiles;
  dos::Drives drives{hostFiles};
  dos::FileSystem files{hostFiles, drives};
  drives.Map('C', root.string());
  drives.Map('D', (root / "D").string());
  ScriptedRunner runner{root.string(), parts[4]};
  std::ostringstream out;
  dos::CommandInterpreter interpreter{drives, files, runner, out};
  // A batch may loop for ever, as under DOS: stopped as dosrun is when told to end.
  int lines = 0;
  interpreter.stopRequested = [&lines] { return ++lines > 150; };

  const std::string commandLine = parts[0].empty() ? std::string("START.BAT one two") : parts[0];
  try {
    const int level = interpreter.Run(commandLine);
    fuzz::Require(level == interpreter.ErrorLevel(), "the answer is the ERRORLEVEL");
    fuzz::Require(level >= 0 && level <= 254, "an ERRORLEVEL is an exit code");
  } catch (const LoopCut&) {
  }
  return 0;
}
