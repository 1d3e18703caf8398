// src/host/run/program_info.h: --help and --version, answered alike by every host program
// (korva itself keeps the DOS program's own usage screens).
#pragma once

namespace korva::host {

// With --help (the usage on standard output) or --version as the only argument: answers true
// once it has said it, and the program ends with exit code 0.
bool AnswersHelpOrVersion(const char* name, const char* usage, int argc, char** argv);

}  // namespace korva::host
