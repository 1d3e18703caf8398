// src/door/drop_file.h: the caller's drop file INFO.<node> and the caller's record in LORD's
// PLAYER.DAT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/door_state.h"

namespace korva::door {

struct DoorKit;

constexpr uint16_t kPlayerRecordSize = 236;
constexpr int kDropFileLines = 14;

// The host's two fixed texts of line 13; the first reads as true.
constexpr const char* kHostStatusOn = "HOST STATUS ON";
constexpr const char* kHostStatusOff = "HOST STATUS OFF";

// The record's lines as fields and back; the file operations below use these.
DropFile DropFileFromLines(const std::vector<std::string>& lines);
std::vector<std::string> DropFileLines(const DropFile& dropFile);

class DropFiles {
 public:
  explicit DropFiles(DoorKit& kit) : kit(kit) {}

  // A drop file that cannot be read or written ends the program with its message and exit
  // code 0; PLAYER.DAT failures take the fatal file-error path.
  void ReadDropFile();
  void WriteDropFile();
  void ReadPlayer();
  void WritePlayer();
  bool IsPlayerDead() const;
  void ReleasePlayerRecord();

 private:
  [[noreturn]] void DropFileMissing();
  void Check(uint16_t code);

  DoorKit& kit;
};

}  // namespace korva::door
