// src/host/run/run_main.cpp: the one try and catch of every program.
#include "host/run/run_main.h"

#include <cstdio>
#include <exception>

#include "host/config/config.h"

namespace korva::host {

// Runs body inside one try and turns what it throws into a line on standard error and an exit code
// taken from ends.
int RunMain(MainEnds& ends, const std::function<int()>& body) {
  try {
    return body();
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "%s: %s\n", ends.name, e.what());
    return ends.configErrorExit;
  } catch (const std::exception& e) {
    // Read only after the throw, so it holds whatever body had set by then.
    const std::string context = ends.context.empty() ? "" : ends.context + ": ";
    std::fprintf(stderr, "%s: %s%s\n", ends.name, context.c_str(), e.what());
    return ends.errorExit;
  }
}

}  // namespace korva::host
