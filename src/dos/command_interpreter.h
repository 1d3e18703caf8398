// src/dos/command_interpreter.h: the DOS command interpreter: one command line as typed after
// the prompt, batch files with their labels, GOTO, IF and CALL, the built-in commands, and
// programs found on the drives and run through an injected runner.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drives.h"
#include "dos/file_system.h"

namespace korva::dos {

// Starts a host program and waits for it to end.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // hostPath: the executable as found (also the program's argv[0]); args: its parameters;
  // hostCwd: the directory it runs in. Answers its exit code (128 + the signal that killed
  // it), or kNotStarted when it could not be started at all.
  virtual int Run(const std::string& hostPath, const std::vector<std::string>& args,
                  const std::string& hostCwd) = 0;
  static constexpr int kNotStarted = -1;
};

class CommandInterpreter {
 public:
  // Messages and ECHO go to out, lines ended by "\n".
  CommandInterpreter(Drives& drives, FileSystem& fs, ProgramRunner& runner, std::ostream& out);

  // Runs one command line and every batch it starts, to the end; answers the ERRORLEVEL.
  int Run(std::string_view commandLine);

  int ErrorLevel() const { return errorLevel; }

  // The command line given to Run ran nothing, and why. A command inside a batch file that
  // runs nothing is no such case: the ERRORLEVEL stays as DOS leaves it, and the batch goes on.
  struct NothingRan {
    enum class Why { kNotFound, kDriveNotMapped, kNotStarted };
    Why why;
    std::string command;  // the program or batch file as typed
    char drive = 0;       // kDriveNotMapped: that drive's letter
  };
  const std::optional<NothingRan>& GivenCommandRanNothing() const { return nothingRan; }
  bool EchoOn() const { return echo; }

  // Asked before each command: when it answers true, the interpreter stops where it is, as
  // when the interpreter itself is told to end.
  std::function<bool()> stopRequested;

  // Batch files running inside one another by CALL, at most: what COMMAND.COM's memory holds
  // of their contexts. A CALL beyond it is refused and the calling batch goes on.
  static constexpr size_t kMaxBatchDepth = 100;
  // COMMAND.COM's line buffer: a batch line is cut here once its parameters are put in, so a
  // batch that starts itself with its parameters doubled cannot grow them without end.
  static constexpr size_t kMaxLineLength = 127;

 private:
  // A running batch file. Lines are read when it starts; the echo state of its caller comes
  // back when it ends.
  struct Batch {
    std::vector<std::string> lines;
    size_t next = 0;
    std::vector<std::string> params;  // %0 is the name as typed
    size_t shift = 0;
    bool callerEcho = true;
  };
  // A program found on the drives: the DOS name tried and the host file.
  struct Found {
    std::string dosPath;
    std::string hostPath;
    bool batch = false;
  };

  void RunBatches();
  void BatchLine(const std::string& raw);
  std::string Substitute(const std::string& raw) const;
  void Execute(std::string_view command, bool called);

  void Echo(std::string_view rest);
  void ChangeDirectory(std::string_view rest);
  void Goto(std::string_view rest);
  void If(std::string_view rest);
  void Shift();

  void ChangeDrive(char letter);
  void RunExternal(std::string_view word, std::string_view tail, bool called);
  bool FindProgram(std::string_view word, Found& found) const;
  bool IsFile(std::string_view path) const;
  // IF EXIST: a file of that name, or with * and ? in the name, any file that matches.
  bool AnyFileMatches(std::string_view path) const;
  void StartBatch(const Found& found, std::string_view word, std::string_view tail, bool called);
  void EndBatch();

  std::string Prompt() const;
  void Say(std::string_view text);

  Drives& drives;
  FileSystem& fs;
  ProgramRunner& runner;
  std::ostream& out;
  std::vector<Batch> batches;  // the running one last
  int errorLevel = 0;
  bool echo = true;
  std::optional<NothingRan> nothingRan;
};

}  // namespace korva::dos
