// src/app/file_checks.h: the extender's one answer to a DOS file step that fails: the fatal
// file-error path, which shows the DOS code and ends the program with it.
#pragma once

#include <cstdint>
#include <string>

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

// Nothing when the DOS result is 0; otherwise the program ends with it.
void CheckOrEnd(door::DoorKit& kit, uint16_t code);

// Whether a file is there. One that cannot be looked at (a disk error) ends the program through
// the fatal file error path: taken for a missing file, a list would be left out or skipped
// without a word, or a stale launch file left for the batch loop to run.
bool PresentOrEnd(door::DoorKit& kit, const std::string& path);

}  // namespace korva::app
