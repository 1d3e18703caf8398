// fuzz/telnet_line.cpp: whatever a telnet caller sends, in any cutting into segments, through
// the telnet line to the port, and the port's output back: the line never takes more than came,
// a caller who sends no command gets his bytes through exactly (Enter's CR NUL and CR LF as a
// CR alone), and the port's output reaches the caller with each IAC doubled and nothing else
// added. The caller's end is the other end of a local socket pair.
#include "host/lines/telnet_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_rig.h"

using namespace korva;

namespace {

std::string CollapseEnter(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += bytes[i];
    if (bytes[i] == '\r' && i + 1 < bytes.size() && (bytes[i + 1] == '\0' || bytes[i + 1] == '\n'))
      ++i;
  }
  return out;
}

std::string DoubleIac(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    if (static_cast<uint8_t>(c) == 0xFF) out += c;
  }
  return out;
}

std::string TakeAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  // The first byte: whether the line offers its options, and the segment size; the second
  // part, after the first NUL-NUL-NUL, is what the port sends.
  const bool offer = data[0] & 0x80;
  const size_t segment = 1 + (data[0] & 0x7F) * 4;
  const std::string rest(fuzz::AsText(data + 1, size - 1));
  const size_t cut = rest.find(std::string("\0\0\0", 3));
  const std::string fromCaller = rest.substr(0, cut);
  const std::string fromPort = cut == std::string::npos ? std::string() : rest.substr(cut + 3);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fuzz::Require(false, "a socket pair");
  const int caller = fds[1];
  std::string got, toCaller;
  {
    host::TelnetLine line(fds[0], offer);
    if (offer) toCaller = TakeAll(caller);
    for (size_t at = 0; at < fromCaller.size(); at += segment) {
      // A caller whose protocol cannot be followed is hung up on; nothing more goes through.
      if (!line.Connected()) break;
      const std::string piece = fromCaller.substr(at, segment);
      if (send(caller, piece.data(), piece.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(piece.size()))
        break;
      line.PollFound(true);  // as the idle step's poll reports the piece
      line.Pump();
      while (std::optional<pc::LineByte> b = line.Receive()) got += static_cast<char>(b->value);
    }
    fuzz::Require(got.size() <= fromCaller.size(), "the line takes no more than came");
    const bool commands = fromCaller.find('\xff') != std::string::npos;
    if (!commands) {
      fuzz::Require(got == CollapseEnter(fromCaller), "the caller's bytes come through exactly");
      fuzz::Require(line.Connected(), "plain bytes keep the connection");
    }
    const std::string answers = TakeAll(caller);
    for (char c : fromPort) {
      if (!line.Send(static_cast<uint8_t>(c))) break;
    }
    line.Flush();
    const std::string output = TakeAll(caller);
    if (!commands && line.Connected()) {
      fuzz::Require(answers.empty(), "nothing is answered to plain bytes");
      fuzz::Require(output == DoubleIac(fromPort), "the port's output goes out with IAC doubled");
    }
  }
  close(caller);
  return 0;
}
