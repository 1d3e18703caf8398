// src/dos/command_interpreter.cpp: command lines, batch files and the built-in commands.
#include "dos/command_interpreter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dos/errors.h"
#include "dos/text_file.h"

namespace korva::dos {

namespace {

constexpr size_t kLabelLength = 8;  // only the first eight characters of a label count

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// What ends a word of a command line: DOS separates parameters at these too.
bool IsDelimiter(char c) { return IsBlank(c) || c == ',' || c == ';' || c == '='; }

// Only ASCII letters change, whatever the locale; bytes above 127 in names and messages pass
// through as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

// The result is a view into the caller's text, as with the other trimming helpers here, so it is
// valid only as long as that text lives.
std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view SkipDelimiters(std::string_view text) {
  while (!text.empty() && IsDelimiter(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  text = SkipBlanks(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Length of the first word: 0 when the text is empty or starts with a delimiter, the whole size
// when no delimiter follows. Callers skip leading delimiters first.
size_t WordEnd(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && !IsDelimiter(text[end])) ++end;
  return end;
}

// The text starts with the keyword (in any case), followed by a delimiter.
bool StartsWithWord(std::string_view text, std::string_view keyword) {
  // The keyword must be given in capitals. The size test keeps keyword.size() a valid index, so a
  // keyword with nothing after it does not count; NOTE does not pass for NOT, because E is no
  // delimiter.
  return text.size() > keyword.size() && UpperText(text.substr(0, keyword.size())) == keyword &&
         IsDelimiter(text[keyword.size()]);
}

// Runs of separators count as one, so no word is ever empty. The caller picks what separates: with
// IsBlank "/P=1,2" stays one word, with IsDelimiter it becomes "/P", "1" and "2".
std::vector<std::string> SplitWords(std::string_view text, bool (*separates)(char)) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separates(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !separates(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// One part of a DOS name (before or after its dot) against the same part of a pattern: ? takes
// any one character or none at the end, * takes the rest; letters in any case.
bool PartMatches(std::string_view pattern, std::string_view part) {
  size_t i = 0;
  for (char p : pattern) {
    // Whatever the pattern has after the star is not looked at: A*B matches AXC.
    if (p == '*') return true;
    if (p == '?') {
      // At the end of the part a ? uses up nothing, so DA? matches DA as well as DAT.
      if (i < part.size()) ++i;
      continue;
    }
    if (i >= part.size() || Upper(part[i]) != Upper(p)) return false;
    ++i;
  }
  // Characters left over mean no match: DAT does not match DATA.
  return i == part.size();
}

// A file name against a pattern such as *.TXT or DA?A.TXT, name and extension each on its own
// as DOS takes them: a pattern without a dot matches only names without one.
bool WildcardMatches(std::string_view pattern, std::string_view name) {
  auto split = [](std::string_view text) {
    // The last dot divides, so A.B.TXT has the base A.B and the extension TXT.
    const size_t dot = text.rfind('.');
    return dot == std::string_view::npos
               ? std::pair{text, std::string_view()}
               : std::pair{text.substr(0, dot), text.substr(dot + 1)};
  };
  const auto [patternBase, patternExtension] = split(pattern);
  const auto [base, extension] = split(name);
  // A name whose only dot comes first, such as .PROFILE, has an empty base and matches no pattern,
  // not even *.*, while README does match *.* because the star also takes an empty extension.
  return !base.empty() && PartMatches(patternBase, base) &&
         PartMatches(patternExtension, extension);
}

// Both the GOTO target and the label lines go through this, so they compare in capitals and cut
// alike: LongLabel1 and LONGLABEL2 both give LONGLABE.
std::string LabelKey(std::string_view name) {
  return UpperText(name.substr(0, std::min(WordEnd(name), kLabelLength)));
}

}  // namespace

// The four objects are held by reference and must outlive the interpreter.
CommandInterpreter::CommandInterpreter(Drives& drives, FileSystem& fs, ProgramRunner& runner,
                                       std::ostream& out)
    : drives(drives), fs(fs), runner(runner), out(out) {}

int CommandInterpreter::Run(std::string_view commandLine) {
  // Cleared first, so that the answer afterwards is about this command line and not an earlier
  // one.
  nothingRan.reset();
  std::string_view text = SkipBlanks(commandLine);
  while (!text.empty() && text.front() == '@') text = SkipBlanks(text.substr(1));
  // A batch file is only put on the list here; its lines run in RunBatches.
  Execute(text, false);
  RunBatches();
  out.flush();
  // Only a host program that started sets this. Built-in commands and failed lookups leave the
  // value of the last program, even one from an earlier Run.
  return errorLevel;
}

// One flat loop serves all nesting: a CALL adds an entry to the list, and the loop goes on with
// whichever batch is last. When that one ends, its caller resumes at its own next line.
void CommandInterpreter::RunBatches() {
  while (!batches.empty()) {
    if (stopRequested && stopRequested()) return;
    Batch& batch = batches.back();
    if (batch.next >= batch.lines.size()) {
      EndBatch();
      continue;
    }
    // A copy: the line may start another batch, which changes the list.
    const std::string line = batch.lines[batch.next++];
    BatchLine(line);
  }
}

void CommandInterpreter::BatchLine(const std::string& raw) {
  // Parameters go in before anything is examined, so a parameter can supply the command itself,
  // and a line that becomes empty is skipped.
  const std::string line = Substitute(raw);
  std::string_view text = SkipBlanks(line);
  if (text.empty() || text.front() == ':') return;  // labels are never run nor shown
  bool quiet = false;
  while (!text.empty() && text.front() == '@') {
    quiet = true;
    text = SkipBlanks(text.substr(1));
  }
  if (echo && !quiet) {
    // Shown before the command runs, so the prompt still has the drive and directory from before a
    // CD on this line.
    out << "\n" << Prompt() << text << "\n";
  }
  Execute(text, false);
}

std::string CommandInterpreter::Substitute(const std::string& raw) const {
  const Batch& batch = batches.back();
  std::string line;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%' || i + 1 >= raw.size()) {
      line += raw[i];
      continue;
    }
    const char next = raw[i + 1];
    if (next == '%') {
      line += '%';
      ++i;
    } else if (next >= '0' && next <= '9') {
      // SHIFT moves the window, %0 included: with the parameters GO, A, B and a shift of 1, %0
      // gives A, %1 gives B and %2 gives nothing.
      const size_t index = batch.shift + static_cast<size_t>(next - '0');
      if (index < batch.params.size()) line += batch.params[index];
      ++i;
    } else {
      // Any other percent sign stays, and the character after it is handled in the next round.
      line += raw[i];
    }
    if (line.size() >= kMaxLineLength) break;
  }
  // The last parameter put in may overshoot the limit, hence the cut. The min matters for short
  // lines, which resize would otherwise pad with null characters.
  line.resize(std::min(line.size(), kMaxLineLength));
  return line;
}

// Tries a drive change, then the built-in commands, then a program or batch file. IF and CALL come
// back here with the rest of their line; called is true only below a CALL and decides in
// StartBatch whether the running batch is kept.
void CommandInterpreter::Execute(std::string_view command, bool called) {
  std::string_view text = SkipDelimiters(command);
  if (text.empty() || text.front() == ':') return;
  const size_t end = WordEnd(text);
  // Capitals serve for comparing only; the handlers and the program lookup get the text as typed.
  // Both have the same length, so positions in one hold in the other.
  const std::string word = UpperText(text.substr(0, end));

  if (word.size() == 2 && word[1] == ':' && TrimBlanks(text.substr(2)).empty()) {
    ChangeDrive(word[0]);
    return;
  }

  // A built-in name may run straight into its parameter: CD\LORD, CD.., ECHO.
  using Handler = void (CommandInterpreter::*)(std::string_view);
  struct BuiltIn {
    const char* name;
    Handler handler;
  };
  static const BuiltIn kBuiltIns[] = {
      {"ECHO", &CommandInterpreter::Echo},
      {"CD", &CommandInterpreter::ChangeDirectory},
      {"CHDIR", &CommandInterpreter::ChangeDirectory},
      {"GOTO", &CommandInterpreter::Goto},
      {"IF", &CommandInterpreter::If},
  };
  for (const BuiltIn& builtIn : kBuiltIns) {
    const size_t length = std::strlen(builtIn.name);
    if (word.compare(0, length, builtIn.name) != 0) continue;
    // A longer word counts as the built-in only if a dot or slash follows the name: CD\LORD calls
    // CD with "\LORD", but CDPLAY is looked up as a program.
    if (word.size() > length && std::strchr(".\\/", word[length]) == nullptr) continue;
    (this->*builtIn.handler)(text.substr(length));
    return;
  }
  if (word == "REM") return;
  if (word == "SHIFT") {
    Shift();
    return;
  }
  if (word == "CALL") {
    Execute(text.substr(end), true);
    return;
  }
  RunExternal(text.substr(0, end), text.substr(end), called);
}

void CommandInterpreter::Echo(std::string_view rest) {
  // Everything after the dot is printed untouched: "ECHO." gives an empty line, and "ECHO.ON"
  // prints ON instead of switching the echo.
  if (!rest.empty() && rest.front() == '.') {
    out << rest.substr(1) << "\n";
    return;
  }
  std::string_view text = SkipDelimiters(rest);
  const std::string word = UpperText(TrimBlanks(text));
  if (word.empty()) {
    out << (echo ? "ECHO is on" : "ECHO is off") << "\n";
  } else if (word == "ON") {
    echo = true;
  } else if (word == "OFF") {
    echo = false;
  } else {
    // The text keeps its trailing blanks and its case; only the comparison with ON and OFF uses
    // the trimmed copy.
    out << text << "\n";
  }
}

void CommandInterpreter::ChangeDirectory(std::string_view rest) {
  std::string_view text = SkipDelimiters(rest);
  std::string_view path = text.substr(0, WordEnd(text));
  // No path, or just a drive such as D:, asks for a directory instead of changing one. The current
  // drive stays as it is.
  if (path.empty() || (path.size() == 2 && path[1] == ':')) {
    const char letter = path.empty() ? drives.CurrentDrive() : Upper(path[0]);
    if (!drives.IsMapped(letter)) {
      Say("Invalid drive");
      return;
    }
    Say(std::string(1, letter) + ":" + drives.CurrentDirectory(letter));
    return;
  }
  const uint16_t code = drives.ChangeDirectory(path);
  if (code == error::kInvalidDrive) {
    Say("Invalid drive");
  } else if (code != 0) {
    Say("Invalid directory");
  }
}

void CommandInterpreter::Goto(std::string_view rest) {
  if (batches.empty()) return;  // only a batch has labels
  std::string_view text = SkipDelimiters(rest);
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  const std::string key = LabelKey(text);
  Batch& batch = batches.back();
  // The search starts at the top, so jumps go backwards as well as forwards, and the first of two
  // equal labels wins. The lines are the raw ones: a %1 in a label line is not replaced, though
  // one in the GOTO line already has been.
  for (size_t i = 0; i < batch.lines.size(); ++i) {
    std::string_view line = SkipBlanks(batch.lines[i]);
    // Without the test for an empty key, a GOTO with no name would match a line holding only a
    // colon.
    if (!line.empty() && line.front() == ':' && !key.empty() && LabelKey(line.substr(1)) == key) {
      // Overwrites the position RunBatches had already advanced. A label on the last line leaves
      // nothing to run, and the batch ends normally.
      batch.next = i + 1;
      return;
    }
  }
  Say("Label not found");
  // Only this batch ends; a batch that called it goes on. The reference taken above is invalid
  // from here.
  EndBatch();
}

void CommandInterpreter::If(std::string_view rest) {
  std::string_view text = SkipDelimiters(rest);
  bool negate = false;
  if (StartsWithWord(text, "NOT")) {
    negate = true;
    text = SkipDelimiters(text.substr(3));
  }

  bool condition = false;
  if (StartsWithWord(text, "ERRORLEVEL")) {
    text = SkipDelimiters(text.substr(10));
    const std::string_view number = text.substr(0, WordEnd(text));
    text = text.substr(number.size());
    // Five digits at most keep the number at 99999 or below, so the sum in the loop cannot
    // overflow.
    if (number.empty() || number.size() > 5) return Say("Syntax error");
    int level = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return Say("Syntax error");
      level = level * 10 + (c - '0');
    }
    // True for the given level and everything above: after exit code 3, IF ERRORLEVEL 2 holds, so
    // a batch has to test the highest level first.
    condition = errorLevel >= level;
  } else if (StartsWithWord(text, "EXIST")) {
    text = SkipDelimiters(text.substr(5));
    const std::string_view path = text.substr(0, WordEnd(text));
    text = text.substr(path.size());
    if (path.empty()) return Say("Syntax error");
    condition = AnyFileMatches(path);
  } else {
    // a==b, compared as written
    const std::string_view left = text.substr(0, WordEnd(text));
    // Only blanks may be skipped here: the equals sign is itself a delimiter, and SkipDelimiters
    // would swallow the "==" tested next.
    text = SkipBlanks(text.substr(left.size()));
    // Quotes are ordinary characters, which is why a batch writes "%1"=="": with an empty %1 the
    // left side is still two quotes, whereas a bare %1 would leave nothing and end here.
    if (left.empty() || text.substr(0, 2) != "==") return Say("Syntax error");
    text = SkipBlanks(text.substr(2));
    const std::string_view right = text.substr(0, WordEnd(text));
    if (right.empty()) return Say("Syntax error");
    text = text.substr(right.size());
    condition = left == right;
  }

  // Checked before the condition is used, so a missing command is reported even when it would not
  // have run.
  if (SkipDelimiters(text).empty()) return Say("Syntax error");
  if (condition != negate) Execute(text, false);
}

void CommandInterpreter::Shift() {
  // The parameters stay in place; Substitute adds this offset to the digit. Outside a batch
  // nothing happens.
  if (!batches.empty()) ++batches.back().shift;
}

void CommandInterpreter::ChangeDrive(char letter) {
  if (drives.ChangeDrive(letter) != 0) Say("Invalid drive");
}

bool CommandInterpreter::IsFile(std::string_view path) const {
  const ResolvedPath resolved = drives.Resolve(path);
  bool isDirectory = false;
  return resolved.error == 0 && resolved.exists &&
         fs.host.Stat(resolved.hostPath, isDirectory) == 0 && !isDirectory;
}

bool CommandInterpreter::AnyFileMatches(std::string_view path) const {
  const size_t cut = path.find_last_of("\\/:");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.find_first_of("*?") == std::string_view::npos) return IsFile(path);
  // The directory part as typed: "" is the current directory, "C:" that drive's.
  std::string dir(cut == std::string_view::npos ? "" : path.substr(0, cut + 1));
  // The dot makes the path name a directory: "" becomes "." and "C:" becomes "C:.". A part that
  // ends in a slash is left alone.
  if (dir.empty() || dir.back() == ':') dir += ".";
  const ResolvedPath resolved = drives.Resolve(dir);
  if (resolved.error != 0 || !resolved.exists) return false;
  std::vector<HostEntry> entries;
  if (fs.host.List(resolved.hostPath, entries) != 0) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const HostEntry& entry) {
    return !entry.isDirectory && WildcardMatches(name, entry.name);
  });
}

bool CommandInterpreter::FindProgram(std::string_view word, Found& found) const {
  const size_t cut = word.find_last_of("\\/:");
  const std::string prefix(cut == std::string_view::npos ? "" : word.substr(0, cut + 1));
  const std::string name(cut == std::string_view::npos ? word : word.substr(cut + 1));
  // A word such as "C:" or "TOOLS\" has no name after its last separator and so stands for no
  // program.
  if (name.empty() || name == "." || name == "..") return false;

  // A host program needs no extension: "korva" stands for KORVA.EXE. The DOS order of
  // .COM, .EXE and .BAT is kept for a name typed without one.
  struct Candidate {
    std::string name;
    bool batch;
  };
  std::vector<Candidate> candidates;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    candidates = {
        {name + ".COM", false}, {name + ".EXE", false}, {name, false}, {name + ".BAT", true}};
  } else {
    const std::string extension = UpperText(name.substr(dot + 1));
    // Any other extension is turned down without looking at the drive.
    if (extension != "COM" && extension != "EXE" && extension != "BAT") return false;
    const bool batch = extension == "BAT";
    // The name as typed comes first, then the one without its extension, so KORVA.EXE also finds a
    // host file called KORVA.
    candidates = {{name, batch}, {name.substr(0, dot), batch}};
  }

  for (const Candidate& candidate : candidates) {
    // A word like ".EXE" leaves an empty second candidate.
    if (candidate.name.empty()) continue;
    const std::string dosPath = prefix + candidate.name;
    if (!IsFile(dosPath)) continue;
    found.dosPath = dosPath;
    found.hostPath = drives.Resolve(dosPath).hostPath;
    found.batch = candidate.batch;
    return true;
  }
  return false;
}

void CommandInterpreter::RunExternal(std::string_view word, std::string_view tail, bool called) {
  Found found;
  // An empty list means the command comes from the line given to Run, possibly through IF or CALL.
  // Only then is a failure kept in nothingRan; inside a batch it is just a message.
  const bool given = batches.empty();
  if (!FindProgram(word, found)) {
    if (given) {
      const bool unmapped = word.size() >= 2 && word[1] == ':' && !drives.IsMapped(Upper(word[0]));
      nothingRan = NothingRan{unmapped ? NothingRan::Why::kDriveNotMapped : NothingRan::Why::kNotFound,
                              std::string(word), unmapped ? Upper(word[0]) : '\0'};
    }
    return Say("Bad command or file name");
  }
  if (found.batch) return StartBatch(found, word, tail, called);

  const char drive = drives.CurrentDrive();
  // The program runs in the current directory of the current drive, even if it was found by a path
  // on another drive.
  const ResolvedPath cwd =
      drives.Resolve(std::string(1, drive) + ":" + drives.CurrentDirectory(drive));
  if (cwd.error != 0) return Say("Invalid directory");

  out.flush();  // what was said so far comes before the program's own output
  const int code = runner.Run(found.hostPath, SplitWords(tail, IsBlank), cwd.hostPath);
  // Tested before the ERRORLEVEL is set, so the -1 never gets there and the earlier value stays.
  if (code == ProgramRunner::kNotStarted) {
    if (given) nothingRan = NothingRan{NothingRan::Why::kNotStarted, std::string(word)};
    return Say("EXEC failure");
  }
  errorLevel = code;
}

void CommandInterpreter::StartBatch(const Found& found, std::string_view word,
                                    std::string_view tail, bool called) {
  // The whole file is read before the list is touched. If reading fails, the running batch is
  // still in place and goes on, and later changes to the file do not affect a batch already
  // started.
  Batch batch;
  TextFile file(fs);
  uint16_t code = file.Reset(found.dosPath);
  while (code == 0 && !file.Eof()) {
    std::string line;
    code = file.ReadLine(line);
    if (code == 0) batch.lines.push_back(line);
  }
  file.Close();
  if (code != 0) return Say("Batch file missing");

  batch.params.emplace_back(word);
  for (std::string& param : SplitWords(tail, IsDelimiter)) batch.params.push_back(param);
  batch.callerEcho = echo;
  // Without CALL the new batch takes the place of the running one, which never resumes.
  if (!called && !batches.empty()) {
    // The replaced batch's saved echo state is passed on, not the present one. If A was started
    // with echo on, turns it off and then starts B without CALL, the end of B brings echo back on.
    batch.callerEcho = batches.back().callerEcho;
    batches.pop_back();
  }
  // A batch that CALLs itself without end would take all memory: refused where COMMAND.COM
  // runs out, and the calling batch goes on with its next line.
  if (batches.size() >= kMaxBatchDepth) return Say("Insufficient memory");
  // Adding to the list can move its entries, so a reference to a Batch held from before this call
  // must not be used after it.
  batches.push_back(std::move(batch));
}

// Needs at least one batch on the list; RunBatches and Goto both make sure of that first.
void CommandInterpreter::EndBatch() {
  echo = batches.back().callerEcho;
  batches.pop_back();
}

std::string CommandInterpreter::Prompt() const {
  const char drive = drives.CurrentDrive();
  return std::string(1, drive) + ":" + drives.CurrentDirectory(drive) + ">";
}

// Returns nothing, which lets void methods report and leave in one statement with return Say(...).
void CommandInterpreter::Say(std::string_view text) { out << text << "\n"; }

}  // namespace korva::dos
