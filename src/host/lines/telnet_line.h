// src/host/lines/telnet_line.h: a caller over telnet: a TCP connection that this process accepted
// or made, or a socket handed over by the software that answered the call.
#pragma once

#include <cstdint>
#include <string>

#include "host/lines/host_line.h"

struct telnet_t;
union telnet_event_t;

namespace korva::host {

// Cuts each subnegotiation from the caller to what libtelnet's buffer holds: past that,
// libtelnet gives up on one and hands the rest of it on as data, keys the caller never typed.
// Follows only where commands and subnegotiations begin and end; the bytes it passes on are
// the caller's, less the content of a subnegotiation beyond kKept bytes.
class SubnegotiationCut {
 public:
  static constexpr size_t kKept = 4096;  // well within libtelnet's largest buffer
  std::string Pass(const uint8_t* data, size_t size);

 private:
  enum class State { kData, kIac, kOption, kSubOption, kSub, kSubIac };
  void Command(uint8_t c, std::string& out);
  State state = State::kData;
  size_t kept = 0;  // content bytes of the open subnegotiation passed on so far
};

class TelnetLine : public HostLine {
 public:
  // socket: a connected stream socket, closed by the line at its end. offer: binary mode,
  // echo and suppress-go-ahead are offered now; without it they count as negotiated already
  // (by whoever had the connection before) and are only answered when the caller asks again.
  TelnetLine(int socket, bool offer);
  ~TelnetLine() override;

  void SendBreak() override;

  // Takes the caller's answers to the offers (and any other option commands that come first)
  // until every offer is answered, the caller sends anything else, or maxMillis have passed;
  // answers whether all were answered. Nothing else is read: what the caller typed stays in
  // the socket.
  bool AwaitAnswers(int maxMillis);
  int Socket() const { return readFd; }

 protected:
  void Decode(const uint8_t* data, size_t size) override;
  void Encode(std::string_view bytes) override;

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Received(const char* data, size_t size);

  telnet_t* telnet = nullptr;
  SubnegotiationCut cut;
  int answersAwaited = 0;
  bool afterCr = false;  // the last byte from the caller was a CR: a NUL or LF after it goes
};

// Waits on host:port for one caller, accepts it and closes the listener. Announces the wait on
// stderr as "NAME: COMn: waiting for a caller on HOST:PORT". Throws std::runtime_error when
// the address cannot be had; a TERM or HUP while waiting ends the process.
int AcceptOneCaller(const std::string& host, uint16_t port, const std::string& announce);
// A connection to host:port. Throws std::runtime_error when it cannot be made.
int ConnectTo(const std::string& host, uint16_t port);

}  // namespace korva::host
