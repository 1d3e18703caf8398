// src/host/lines/stream_line.h: a raw byte stream as the far end of a COM port: stdio, or a
// descriptor handed over by the software that answered the call.
#pragma once

#include <memory>

#include "host/console/raw_terminal.h"
#include "host/lines/host_line.h"

namespace korva::host {

class StreamLine : public HostLine {
 public:
  // rawTerminal: the descriptors are made raw while the line is open, where they are terminals
  // (a pseudo-terminal handed over as standard input and output, in whatever modes it had).
  StreamLine(int readFd, int writeFd, bool ownsFds, bool rawTerminal = false);
  ~StreamLine() override;

 private:
  std::unique_ptr<RawTerminal> raw;
};

}  // namespace korva::host
