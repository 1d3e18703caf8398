// src/dos/program.h: the running program as DOS sees it: its own path and command line, the
// date and time, the end-of-program chain and the exit code.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "pc/crt.h"

namespace korva::dos {

// Thrown by Halt; the program's runner catches it. Nothing else should.
struct ProgramEnd {
  int code;
};

// The end-of-program chain: actions run newest first, each at most once, on every end of the
// program. An action may end the program itself: its code becomes the exit code and the chain
// goes on with the next action.
class ExitChain {
 public:
  using Token = uint32_t;
  Token Install(std::function<void()> action);
  void Remove(Token token);  // the action that was installed before it is in front again
  // An action that fails with an exception is reported through internalError and the chain
  // goes on.
  void RunAll(int& exitCode, const std::function<void(const std::exception&)>& internalError);
  bool Installed(Token token) const;

 private:
  struct Entry {
    Token token;
    std::function<void()> action;
  };
  std::vector<Entry> actions;
  Token nextToken = 1;
};

struct DosDate {
  uint16_t year, month, day, dayOfWeek;
};
struct DosTime {
  uint16_t hour, minute, second, hundredths;
};

class Program {
 public:
  Program(pc::Clock& clock, pc::Crt& crt);

  // Set by the composition root: the program's DOS path ("C:\SRV\BBS\KORVA\KORVA.EXE") and the
  // command line tail as typed, split into parameters at blanks.
  void SetCommandLine(std::string programDosPath, std::string_view tail);
  void SetParameters(std::string programDosPath, std::vector<std::string> parameters);
  int ParamCount() const { return static_cast<int>(parameters.size()); }
  std::string ParamStr(int index) const;  // 0: the program's path; past the end: empty

  DosDate GetDate() const;
  DosTime GetTime() const;

  [[noreturn]] void Halt(int code);
  // The fatal file-error path: one line with the DOS code on the local screen, then the code
  // becomes the exit code; the end-of-program chain still runs.
  [[noreturn]] void FatalIoError(uint16_t code);
  // An end for a failure: the line on the local screen and in the error report, then the code
  // as the exit code, or as errorsEndInOrder says.
  [[noreturn]] void Fail(const std::string& line, int code);
  // A message that ends the program, for the error report too: the sysop reads it there when
  // no one watched the local screen.
  void Report(const std::string& line) {
    if (reportError) reportError(line);
  }

  // Runs the program's body, then the end-of-program chain; answers the exit code. An
  // exception that escapes the body (a fault of the program, a failed allocation) is an
  // internal error: one line, the chain, and exit code 0.
  int Run(const std::function<void()>& body);

  ExitChain exitChain;
  // Set for a run whose caller takes every exit code but 0 for a request of its own (the
  // batch loop of a door run): a failure then ends with 0, and a failure while the program is
  // ending already keeps the code it was ending with.
  bool errorsEndInOrder = false;
  // The code of the first failure of this run (the DOS code of a fatal file error), before
  // errorsEndInOrder changed it; none when nothing failed.
  std::optional<int> failureCode;
  // How the run ended, told to the program that started this one (the command interpreter),
  // as DOS tells a parent the way its child ended: the exit code cannot carry it.
  std::function<void(const std::string& reason)> reportEnd;
  // Where a failure's line goes besides the local screen: the host's standard error.
  std::function<void(const std::string& line)> reportError;

 private:
  void ShowFailure(const std::string& line);

  pc::Clock& clock;
  pc::Crt& crt;
  bool ending = false;
  int endingCode = 0;
  std::string programPath;
  std::vector<std::string> parameters;
};

}  // namespace korva::dos
