// src/host/run/program_info.cpp
#include "host/run/program_info.h"

#include <cstdio>
#include <string_view>

#include "app/main_flow.h"

namespace korva::host {

// Compares the sole argument with two exact words; any other word or number of arguments prints
// nothing and answers false, so argv is left for the caller.
bool AnswersHelpOrVersion(const char* name, const char* usage, int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view word = argv[1];
  if (word == "--help") {
    std::fputs(usage, stdout);
  } else if (word == "--version") {
    std::printf("%s (KORVA) %s\n", name, app::kProgramVersion);
  } else {
    return false;
  }
  return true;
}

}  // namespace korva::host
