// src/dos/program.cpp: the running program: command line, date and time, the end-of-program
// chain and the exit code.
#include "dos/program.h"

#include <algorithm>

namespace korva::dos {

// ---- ExitChain ----

ExitChain::Token ExitChain::Install(std::function<void()> action) {
  // Numbers only count up from 1, so a token kept after its action has run or been removed does
  // not come to name a later action until the 32-bit counter wraps.
  Token token = nextToken++;
  actions.push_back(Entry{token, std::move(action)});
  return token;
}

void ExitChain::Remove(Token token) {
  auto found = std::find_if(actions.begin(), actions.end(),
                            [token](const Entry& entry) { return entry.token == token; });
  if (found != actions.end()) actions.erase(found);
}

bool ExitChain::Installed(Token token) const {
  return std::any_of(actions.begin(), actions.end(),
                     [token](const Entry& entry) { return entry.token == token; });
}

// The list is tested afresh each round, so an action installed by a running action runs next,
// before the older ones. Only ProgramEnd changes exitCode; any other exception leaves the code as
// it stood.
void ExitChain::RunAll(int& exitCode,
                       const std::function<void(const std::exception&)>& internalError) {
  while (!actions.empty()) {
    // Taken off before it runs, so an action that ends the program never runs again.
    std::function<void()> action = std::move(actions.back().action);
    actions.pop_back();
    try {
      action();
    } catch (const ProgramEnd& end) {
      exitCode = end.code;
    } catch (const std::exception& e) {
      internalError(e);
    }
  }
}

// ---- Program ----

Program::Program(pc::Clock& clock, pc::Crt& crt) : clock(clock), crt(crt) {}

void Program::SetCommandLine(std::string programDosPath, std::string_view tail) {
  std::vector<std::string> split;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    size_t start = i;
    while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
    // Blanks at the end leave start at the tail's size, and this test keeps them from adding an
    // empty parameter: " /N2  /L " gives "/N2" and "/L".
    if (i > start) split.emplace_back(tail.substr(start, i - start));
  }
  SetParameters(std::move(programDosPath), std::move(split));
}

void Program::SetParameters(std::string programDosPath, std::vector<std::string> params) {
  programPath = std::move(programDosPath);
  parameters = std::move(params);
}

std::string Program::ParamStr(int index) const {
  if (index == 0) return programPath;
  if (index < 0 || index > ParamCount()) return std::string();
  return parameters[static_cast<size_t>(index - 1)];
}

DosDate Program::GetDate() const {
  pc::LocalDateTime now = pc::BreakDown(clock.NowMicros());
  return DosDate{now.year, now.month, now.day, now.dayOfWeek};
}

DosTime Program::GetTime() const {
  pc::LocalDateTime now = pc::BreakDown(clock.NowMicros());
  return DosTime{now.hour, now.minute, now.second, now.hundredths};
}

void Program::Halt(int code) { throw ProgramEnd{code}; }

void Program::FatalIoError(uint16_t code) { Fail("I/O error " + std::to_string(code), code); }

void Program::ShowFailure(const std::string& line) {
  if (crt.WhereX() != 1) crt.Write("\r\n");
  crt.WriteLine(line);
  if (reportError) reportError(line);
}

void Program::Fail(const std::string& line, int code) {
  // Stored before the code may be changed below, and only once, so a failure in an end-of-program
  // action does not hide the one that began the end.
  if (!failureCode) failureCode = code;
  ShowFailure(line);
  // With the flag set, a failure with code 5 in the body ends with 0; in an exit action after the
  // body halted with 3, it throws 3 again.
  if (errorsEndInOrder) code = ending ? endingCode : 0;
  Halt(code);
}

int Program::Run(const std::function<void()>& body) {
  int code = 0;
  // Serves both the body and the chain. It swallows a failure of the screen or the report because
  // RunAll calls it from a catch handler, where a new exception would leave the loop and skip the
  // remaining actions.
  auto internalError = [this](const std::exception& e) {
    try {
      ShowFailure(std::string("Internal error: ") + e.what());
    } catch (const std::exception&) {
      // Nothing more can be said: the end goes on.
    }
  };
  try {
    body();
  } catch (const ProgramEnd& end) {
    // ProgramEnd does not derive from std::exception, so the handler below would not catch it.
    code = end.code;
  } catch (const std::exception& e) {
    internalError(e);
    code = 0;
  }
  // Both are set before the chain starts, since Fail reads them when an action calls it.
  ending = true;
  endingCode = code;
  exitChain.RunAll(code, internalError);
  ending = false;
  return code;
}

}  // namespace korva::dos
