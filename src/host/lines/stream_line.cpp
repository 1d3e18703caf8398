// src/host/lines/stream_line.cpp: the stream's terminal raw while the line is open.
#include "host/lines/stream_line.h"

namespace korva::host {

StreamLine::StreamLine(int readFd, int writeFd, bool ownsFds, bool rawTerminal)
    : HostLine(readFd, writeFd, ownsFds) {
  if (rawTerminal) raw = std::make_unique<RawTerminal>(std::initializer_list<int>{readFd, writeFd},
                                         RawMode::kBytes);
}

StreamLine::~StreamLine() {
  Drain(kLineDrainMillis);  // while the terminal is still raw
}

}  // namespace korva::host
