// src/door/drop_file.cpp
#include "door/drop_file.h"

#include <span>

#include "door/door_kit.h"
#include "dos/errors.h"
#include "dos/file_system.h"
#include "dos/number.h"
#include "dos/program.h"
#include "dos/record_file.h"
#include "dos/text_file.h"
#include "pc/machine.h"

namespace korva::door {

namespace {

constexpr size_t kMaxLine = 255;
// Byte offsets in the player record: a signed 16-bit value with its low byte at 72 and its high
// byte at 73, and a single byte at 154.
constexpr size_t kDeadValueAt = 72;
constexpr size_t kDeadByteAt = 154;
constexpr uint8_t kDeadByte = 5;
constexpr size_t kReleasedAt1 = 155;
constexpr size_t kReleasedAt2 = 170;

// A line that is not a whole number counts as 0.
int32_t Number(const std::vector<std::string>& lines, size_t index) {
  // An absent line gives 0 too, so a short list needs no check in the callers.
  if (index >= lines.size()) return 0;
  return dos::ParseWholeNumber(lines[index]).value_or(0);
}

bool Is(const std::vector<std::string>& lines, size_t index, const char* text) {
  return index < lines.size() && lines[index] == text;
}

std::string Text(const std::vector<std::string>& lines, size_t index) {
  if (index >= lines.size()) return {};
  return lines[index].substr(0, kMaxLine);
}

}  // namespace

DropFile DropFileFromLines(const std::vector<std::string>& lines) {
  DropFile d;
  // The casts keep the low 16 bits: 65537 becomes 1 and -1 becomes 65535. The one-byte fields
  // below keep 8 bits the same way, so 259 becomes 3.
  d.recordNumber = static_cast<uint16_t>(static_cast<uint32_t>(Number(lines, 0)));
  d.graphicsMode = static_cast<uint8_t>(static_cast<uint32_t>(Number(lines, 1)));
  d.usesRip = Is(lines, 2, "RIP YES");
  d.fairy = Is(lines, 3, "FAIRY YES");
  d.minutesLeft = Number(lines, 4);
  d.playerName = Text(lines, 5);
  d.statusText1 = Text(lines, 6);
  d.statusText2 = Text(lines, 7);
  d.dropPort = static_cast<uint8_t>(static_cast<uint32_t>(Number(lines, 8)));
  d.statusNumber = Number(lines, 9);
  d.carriedNumber = Number(lines, 10);
  d.useFossil = Is(lines, 11, "FOSSIL");
  d.hostStatus = Is(lines, 12, kHostStatusOn);
  d.cleanMode = Is(lines, 13, "CLEAN MODE ON");
  return d;
}

// The order must mirror the indexes in DropFileFromLines. The text written for a true flag has to
// equal the one compared there, since any other text reads back as false.
std::vector<std::string> DropFileLines(const DropFile& d) {
  return {
      std::to_string(d.recordNumber),
      std::to_string(d.graphicsMode),
      d.usesRip ? "RIP YES" : "RIP NO",
      d.fairy ? "FAIRY YES" : "FAIRY NO",
      std::to_string(d.minutesLeft),
      d.playerName,
      d.statusText1,
      d.statusText2,
      std::to_string(d.dropPort),
      std::to_string(d.statusNumber),
      std::to_string(d.carriedNumber),
      d.useFossil ? "FOSSIL" : "INTERNAL",
      d.hostStatus ? kHostStatusOn : kHostStatusOff,
      d.cleanMode ? "CLEAN MODE ON" : "CLEAN MODE OFF",
  };
}

void DropFiles::DropFileMissing() {
  kit.machine.crt.WriteLine("The INFO.* file was ** NOT ** found!!!");
  kit.program.Report("The INFO.* file was ** NOT ** found!!!");
  kit.state.endReason = "error " + std::to_string(dos::error::kFileNotFound);
  kit.machine.Delay(1500);
  kit.program.Halt(0);
}

void DropFiles::ReadDropFile() {
  std::vector<std::string> lines;
  uint16_t failure = 0;
  {
    dos::TextFile file(kit.files);
    failure = file.Reset(kit.state.dropFileName);
    for (int i = 0; failure == 0 && i < kDropFileLines; ++i) {
      std::string line;
      failure = file.ReadLine(line, kMaxLine);
      lines.push_back(std::move(line));
    }
    // The first failure is the one kept: an error from closing counts only when opening and
    // reading went well.
    if (file.IsOpen()) {
      uint16_t closed = file.Close();
      if (failure == 0) failure = closed;
    }
  }
  // Does not return on a failure, so partly read lines never reach the state.
  if (failure != 0) DropFileMissing();
  kit.state.dropFile = DropFileFromLines(lines);
  kit.state.dropFileRead = true;
}

void DropFiles::WriteDropFile() {
  // Written beside the old file and renamed over it, so LORD never reads half a drop file.
  uint16_t failure =
      kit.files.ReplaceLinesAtomically(kit.state.dropFileName, DropFileLines(kit.state.dropFile));
  if (failure != 0) DropFileMissing();
}

void DropFiles::Check(uint16_t code) {
  if (code != 0) kit.program.FatalIoError(code);
}

// ReadDropFile has to run first, since the record number comes from the drop file. playerHeld is
// set last, once the whole record is in memory.
void DropFiles::ReadPlayer() {
  dos::RecordFile file(kit.files, kPlayerRecordSize);
  Check(file.Reset(kit.state.playerFileName));
  Check(file.Seek(kit.state.dropFile.recordNumber));
  Check(file.Read(std::span<uint8_t>(kit.state.playerRecord)));
  Check(file.Close());
  kit.state.playerHeld = true;
}

// Writes the buffer as it stands; it starts out as zeros, so the record must have been read into
// it before.
void DropFiles::WritePlayer() {
  dos::RecordFile file(kit.files, kPlayerRecordSize);
  Check(file.Reset(kit.state.playerFileName));
  Check(file.Seek(kit.state.dropFile.recordNumber));
  Check(file.Write(std::span<const uint8_t>(kit.state.playerRecord)));
  Check(file.Close());
}

// Judges the copy in memory, not the file; a buffer still all zeros counts as dead because its
// value is 0.
bool DropFiles::IsPlayerDead() const {
  const uint8_t* record = kit.state.playerRecord;
  // Bytes 44 and 1 make 300; FFh and FFh make 65535, which the cast turns into -1, so a negative
  // value counts as dead.
  auto value = static_cast<int16_t>(record[kDeadValueAt] | (record[kDeadValueAt + 1] << 8));
  return record[kDeadByteAt] == kDeadByte || value <= 0;
}

// Read, change and write back in one opening under the file's lock, so no other writer's
// update in between is lost.
void DropFiles::ReleasePlayerRecord() {
  DoorState& s = kit.state;
  dos::RecordFile file(kit.files, kPlayerRecordSize);
  Check(file.Reset(s.playerFileName));
  Check(file.LockExclusive());
  if (!s.playerHeld) {
    Check(file.Seek(s.dropFile.recordNumber));
    Check(file.Read(std::span<uint8_t>(s.playerRecord)));
    s.playerHeld = true;
  }
  s.playerRecord[kReleasedAt1] = 0;
  s.playerRecord[kReleasedAt2] = 0;
  // Needed on both paths: after a read the file position has moved past the record, and without
  // one it was never set.
  Check(file.Seek(s.dropFile.recordNumber));
  Check(file.Write(std::span<const uint8_t>(s.playerRecord)));
  Check(file.Close());
}

}  // namespace korva::door
