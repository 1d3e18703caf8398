// src/host/lines/telnet_line.cpp: the telnet protocol through libtelnet, and the listener and the
// connection that bring a caller.
#include "host/lines/telnet_line.h"

#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/run/signals.h"

namespace korva::host {

namespace {

// What we offer and what we accept when the caller asks.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},  // we echo; the caller does not
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

bool Offered(unsigned char option) {
  return option == TELNET_TELOPT_BINARY || option == TELNET_TELOPT_ECHO ||
         option == TELNET_TELOPT_SGA;
}

constexpr int kOffers = 5;  // WILL BINARY, WILL ECHO, WILL SGA, DO BINARY, DO SGA

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct AddressList {
  addrinfo* first = nullptr;
  ~AddressList() {
    if (first != nullptr) freeaddrinfo(first);
  }
};

void Resolve(const std::string& host, uint16_t port, bool passive, AddressList& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  const std::string service = std::to_string(port);
  const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &list.first);
  if (error != 0) throw std::runtime_error(host + ": " + gai_strerror(error));
}

std::string Shown(const std::string& host, uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The host's buffer for a caller: a few screens. Left to grow on its own it would take
// megabytes for a caller who stopped reading before the line held the port, and the door
// would go on as if the caller had seen them.
constexpr int kSocketSendBuffer = 32 * 1024;

void LimitSendBuffer(int fd) {
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer, sizeof kSocketSendBuffer);
}

}  // namespace

TelnetLine::TelnetLine(int socket, bool offer) : HostLine(socket, socket, true) {
  telnet = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this);
  if (telnet == nullptr) throw std::runtime_error("telnet: out of memory");
  // Gathered output already makes few segments; each should leave at once.
  NoDelay(socket);
  LimitSendBuffer(socket);
  if (offer) {
    telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_SGA);
    answersAwaited = kOffers;
    WriteWire();
  }
}

TelnetLine::~TelnetLine() {
  Drain(kLineDrainMillis);  // while the encoder is still here
  telnet_free(telnet);
}

void TelnetLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* line = static_cast<TelnetLine*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      line->Received(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      line->Wire(std::string_view(event->data.buffer, event->data.size));
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      if (Offered(event->neg.telopt) && line->answersAwaited > 0) --line->answersAwaited;
      break;
    case TELNET_EV_ERROR:
      line->Lost();  // the caller's side of the protocol cannot be followed any more
      break;
    default:
      break;  // commands, subnegotiations and warnings change nothing here
  }
}

void TelnetLine::Received(const char* data, size_t size) {
  // Enter comes as CR NUL or CR LF; the port sees a CR alone, as from a modem.
  for (size_t i = 0; i < size; ++i) {
    const auto c = static_cast<uint8_t>(data[i]);
    const bool pair = afterCr && (c == 0 || c == '\n');
    afterCr = c == '\r';
    if (!pair) Deliver(c);
  }
}

void SubnegotiationCut::Command(uint8_t c, std::string& out) {
  out += static_cast<char>(TELNET_IAC);
  out += static_cast<char>(c);
  if (c == TELNET_SB) {
    state = State::kSubOption;
  } else if (c >= TELNET_WILL && c <= TELNET_DONT) {
    state = State::kOption;
  } else {
    state = State::kData;  // an escaped IAC (data) or a command of two bytes
  }
}

std::string SubnegotiationCut::Pass(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    switch (state) {
      case State::kData:
        if (c == TELNET_IAC) {
          state = State::kIac;
        } else {
          out += static_cast<char>(c);
        }
        break;
      case State::kIac:
        Command(c, out);
        break;
      case State::kOption:
        out += static_cast<char>(c);
        state = State::kData;
        break;
      case State::kSubOption:
        out += static_cast<char>(c);
        kept = 0;
        state = State::kSub;
        break;
      case State::kSub:
        if (c == TELNET_IAC) {
          state = State::kSubIac;
        } else if (kept < kKept) {
          out += static_cast<char>(c);
          ++kept;
        }
        break;
      case State::kSubIac:
        if (c == TELNET_IAC) {  // an escaped IAC inside
          if (kept < kKept) out += "\xFF\xFF";
          ++kept;
          state = State::kSub;
        } else {
          Command(c, out);  // IAC SE ends it; any other command ends it too, as for libtelnet
        }
        break;
    }
  }
  return out;
}

void TelnetLine::Decode(const uint8_t* data, size_t size) {
  const std::string passed = cut.Pass(data, size);
  telnet_recv(telnet, passed.data(), passed.size());
}

void TelnetLine::Encode(std::string_view bytes) {
  telnet_send(telnet, bytes.data(), bytes.size());  // doubles each IAC
}

void TelnetLine::SendBreak() {
  if (!Connected()) return;
  Flush();
  telnet_iac(telnet, TELNET_BREAK);
  WriteWire();
}

namespace {

// How much at the front of what the caller sent is whole option commands (IAC WILL, WONT, DO
// or DONT and the option); answers whether a command is cut off there.
size_t OptionCommands(const uint8_t* data, size_t size, bool& cutOff) {
  size_t n = 0;
  while (n < size && data[n] == TELNET_IAC) {
    if (n + 1 < size && (data[n + 1] < TELNET_WILL || data[n + 1] > TELNET_DONT)) break;
    if (n + 3 > size) {
      cutOff = true;
      return n;
    }
    n += 3;
  }
  cutOff = false;
  return n;
}

}  // namespace

bool TelnetLine::AwaitAnswers(int maxMillis) {
  // Only whole option commands are taken from the socket: whatever the caller typed stays
  // there, unread, for the program that has the line next.
  const int64_t until = NowMillis() + maxMillis;
  WriteWire();
  while (answersAwaited > 0 && Connected()) {
    uint8_t buffer[512];
    const ssize_t n = recv(Socket(), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Lost();
      break;
    }
    bool cutOff = false;
    const size_t take = n > 0 ? OptionCommands(buffer, static_cast<size_t>(n), cutOff) : 0;
    if (take > 0) {
      const ssize_t got = recv(Socket(), buffer, take, MSG_DONTWAIT);
      if (got > 0) Decode(buffer, static_cast<size_t>(got));
      WriteWire();  // libtelnet's own answers to what the caller asked
      continue;
    }
    if (n > 0 && !cutOff) break;  // the caller is typing: the answers are not coming first
    const int64_t left = until - NowMillis();
    if (left <= 0) break;
    pollfd p{Socket(), POLLIN, 0};
    if (cutOff) {
      poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left, 10)));  // the rest is on its way
    } else {
      poll(&p, 1, static_cast<int>(left));
    }
  }
  return answersAwaited == 0;
}

int AcceptOneCaller(const std::string& host, uint16_t port, const std::string& announce) {
  AddressList addresses;
  Resolve(host, port, true, addresses);
  int listener = -1;
  std::string why = "no address";
  for (addrinfo* a = addresses.first; a != nullptr && listener < 0; a = a->ai_next) {
    listener = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (listener < 0) continue;
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener, a->ai_addr, a->ai_addrlen) != 0 || listen(listener, 1) != 0) {
      why = std::strerror(errno);
      close(listener);
      listener = -1;
    }
  }
  if (listener < 0) throw std::runtime_error(Shown(host, port) + ": " + why);

  // Port 0 asked for any free one: the caller must be told which.
  sockaddr_storage bound{};
  socklen_t boundSize = sizeof bound;
  uint16_t boundPort = port;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundSize) == 0) {
    if (bound.ss_family == AF_INET) {
      boundPort = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
      boundPort = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
  }
  std::fprintf(stderr, "%s: waiting for a caller on %s\n", announce.c_str(),
               Shown(host, boundPort).c_str());
  std::fflush(stderr);
  SignalState::Install();
  for (;;) {
    if (const int signal = SignalState::terminateRequested; signal != 0) {
      close(listener);
      std::exit(128 + signal);  // nobody called: nothing to shut down yet
    }
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;  // a signal wakes it up too
    const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller >= 0) {
      close(listener);  // the modem answered: no second caller on this line
      return caller;
    }
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
      const int error = errno;
      close(listener);
      throw std::runtime_error(Shown(host, port) + ": " + std::strerror(error));
    }
  }
}

int ConnectTo(const std::string& host, uint16_t port) {
  AddressList addresses;
  Resolve(host, port, false, addresses);
  std::string why = "no address";
  for (addrinfo* a = addresses.first; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    why = std::strerror(errno);
    close(fd);
  }
  throw std::runtime_error(Shown(host, port) + ": " + why);
}

}  // namespace korva::host
