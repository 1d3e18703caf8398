// src/host/run/dosbox.h: DOS programs run in Debian's DOSBox, headless: the drives mounted at
// their letters, the current drive and directory as the interpreter has them, each configured
// COM port bridged to the line the interpreter holds, the exit code back as the ERRORLEVEL.
// Inside, KORVA's DOS stub asks for native KORVA over a private drive of dosrun's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "dos/drives.h"
#include "host/lines/lines.h"

namespace korva::host {

// What a program file is to the interpreter.
enum class ProgramKind {
  kHost,       // run as a host executable
  kDos,        // an MZ executable, or a .COM that is no host executable: DOSBox runs it
  kKorvaStub,  // KORVA's DOS stub: native KORVA runs in its place
};
ProgramKind KindOfProgram(const std::string& hostPath);

// The stub's mark, at this offset of its MZ header (bytes DOS does not read there).
constexpr size_t kStubSignatureOffset = 0x1C;
constexpr char kStubSignature[] = "KORVA DOS STUB 1";

// A DOS program as DOSBox is to run it.
struct DosProgram {
  std::string path;  // "D:\LORD\IGMS\DUNGEON.COM"
  std::string tail;  // its command line after the name
  char drive = 'C';  // current drive and directory ("\LORD") it starts in
  std::string directory;
};

// What the stub asks for: native KORVA as the stub was started.
struct StubRequest {
  std::string program;    // the stub's own DOS path: KORVA finds its directory from it
  std::string directory;  // current drive and directory, "D:\KORVA"
  std::string tail;
};

class DosBox {
 public:
  // runNative runs native KORVA for a stub and answers its exit code.
  using RunNative = std::function<int(const StubRequest&)>;
  DosBox(const dos::Drives& drives, const HeldLines& lines, RunNative runNative);

  // Runs the program to its end; answers its exit code (128 + the signal when DOSBox had to be
  // ended), or -1 when DOSBox could not run it (one line on stderr says why).
  int Run(const DosProgram& program);

  // A fixed speed, so a program that polls its port while it waits costs a bounded share of
  // one host CPU (see the README for the figure).
  static constexpr int kCycles = 3000;
  // How long a program may go on after its caller has gone or dosrun was told to end, before
  // DOSBox is ended; and then how long DOSBox has to close its files before it is killed.
  static constexpr int kGraceMillis = 3000;
  static constexpr int kKillMillis = 2000;

 private:
  const dos::Drives& drives;
  const HeldLines& lines;
  RunNative runNative;
};

// Whether the process pid holds the local end of the TCP connection whose far end is fd
// (a loopback connection accepted on fd), as found through /proc.
bool PeerIsProcess(int fd, pid_t pid);

}  // namespace korva::host
