// src/host/run/run_main.h: the one way out of every program's main(): the body's own exit code,
// or one line on standard error for what it throws.
#pragma once

#include <functional>
#include <string>

#include "host/config/config.h"

namespace korva::host {

struct MainEnds {
  const char* name;     // the program's name, the first word of each of its messages
  int errorExit;        // the exit code of an error other than a bad configuration
  std::string context;  // what the line says before the error's own words; empty: nothing
  int configErrorExit = kConfigErrorExit;  // the exit code of a bad configuration
};

// Runs body and answers its exit code. A bad configuration (ConfigError) ends as one line
// "NAME: what" with configErrorExit; anything else thrown as "NAME: CONTEXT: what" with
// errorExit. The body may set the context once it knows it.
int RunMain(MainEnds& ends, const std::function<int()>& body);

}  // namespace korva::host
