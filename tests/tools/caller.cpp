// tests/tools/caller.cpp: a caller for the end-to-end tests. It reaches the board over TCP
// (connecting, or listening for a board that connects out) or sits on the master side of a
// pseudo-terminal, speaks telnet as a client does, and feeds everything it receives into a real
// terminal emulator (libvterm, 80 x 25, the PC character set) whose screen the script asserts.
//
//   caller connect HOST PORT [--raw]     caller listen PORTFILE [--raw]     caller pty PATHFILE
//
// --bbs: a form feed clears the screen and homes the cursor, as the ANSI terminals of BBS
// callers do (the emulator by itself takes it as a line feed).
//
// The script comes on standard input, one command a line:
//   expect TEXT            the screen shows TEXT (UTF-8) within the time-out
//   expect-not TEXT        the screen does not show TEXT now
//   colour TEXT FG BG      TEXT is on the screen, its first cell in these colours (0-15, 0-7)
//   send TEXT              types TEXT; \r \n \0 \e \t \\ and \xHH are escapes
//   send-raw TEXT          the bytes of TEXT (escapes as for send) as they are, past telnet:
//                          the caller's own protocol, however odd
//   stop-reading           reads nothing more from the board (a caller who stops reading)
//   start-reading          reads again
//   sleep MS               waits, reading (unless stopped)
//   offers N               the board has offered exactly N telnet options so far (waits for
//                          N to come)
//   expect-hangup          the board ends the connection within the time-out
//   hangup                 ends the connection (the caller's carrier is gone)
//   save FILE              writes every byte received so far (after telnet) to FILE
//   mark                   remembers how many bytes have been received so far
//   expect-bytes N         N bytes arrive after the mark within the time-out
//   at-most N              no more than N bytes have arrived after the mark
//   screen                 prints the screen on standard output
//   picture FONT FILE      writes the screen as a PNG in that console font (the PC's glyphs
//                          and colours), cursor included
// A failed command prints the script line, the reason and the screen, and the exit code is 1.
// The end of the script hangs up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "host/console/cp437.h"
#include "lib/screen_picture.h"

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;

int TimeoutMillis() {
  const char* value = std::getenv("CALLER_TIMEOUT_MS");
  return value != nullptr ? std::atoi(value) : 15000;
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "caller: %s\n", why.c_str());
  std::exit(2);
}

// Writes a file whole or not at all: the test reads it as soon as it is there.
void Announce(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::ofstream(temporary) << text << "\n";
  if (std::rename(temporary.c_str(), path.c_str()) != 0) Die("cannot write " + path);
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      case 'e': out += '\x1B'; break;
      case 't': out += '\t'; break;
      case 'x':
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: out += e; break;
    }
  }
  return out;
}

class Caller {
 public:
  Caller(int fd, bool telnet) : fd(fd) {
    vt = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt, 1);
    VTermState* state = vterm_obtain_state(vt);
    vterm_state_set_bold_highbright(state, 1);  // bold colours are the bright eight, as on a PC
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    if (telnet) {
      static const telnet_telopt_t kOptions[] = {
          {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
          {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
          {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
          {-1, 0, 0},
      };
      protocol = telnet_init(kOptions, &Caller::OnEvent, 0, this);
    }
  }

  ~Caller() {
    if (protocol != nullptr) telnet_free(protocol);
    vterm_free(vt);
  }

  // Reads what the board sent for at most millis (none: what is there now).
  void Pump(int millis) {
    const int64_t until = NowMillis() + millis;
    for (;;) {
      if (closed || !reading) {
        if (millis > 0) poll(nullptr, 0, static_cast<int>(std::max<int64_t>(until - NowMillis(), 0)));
        return;
      }
      pollfd p{fd, POLLIN, 0};
      const int left = static_cast<int>(std::max<int64_t>(until - NowMillis(), 0));
      if (poll(&p, 1, left) <= 0) return;
      char buffer[16384];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        return;
      }
      if (protocol != nullptr) {
        telnet_recv(protocol, buffer, static_cast<size_t>(n));
      } else {
        Data(buffer, static_cast<size_t>(n));
      }
      if (NowMillis() >= until && left == 0) return;
    }
  }

  void Send(const std::string& bytes) {
    if (protocol != nullptr) {
      telnet_send(protocol, bytes.data(), bytes.size());
    } else {
      Write(bytes.data(), bytes.size());
    }
  }

  // Past telnet: the bytes as they are.
  void SendRaw(const std::string& bytes) { Write(bytes.data(), bytes.size()); }

  void HangUp() {
    if (fd >= 0) close(fd);
    fd = -1;
    closed = true;
  }

  std::string Row(int row) const {
    std::string text;
    for (int column = 0; column < kColumns; ++column) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      const char32_t c = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
      korva::host::AppendUtf8(text, c);
    }
    return text;
  }

  std::string Screen() const {
    std::string text;
    for (int row = 0; row < kRows; ++row) {
      std::string line = Row(row);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n";
    }
    return text;
  }

  // Where text starts on the screen, if it is there.
  bool Find(const std::string& text, int& row, int& column) const {
    for (row = 0; row < kRows; ++row) {
      const std::string line = Row(row);
      const size_t at = line.find(text);
      if (at == std::string::npos) continue;
      column = 0;  // count the characters before it, not the bytes
      for (size_t i = 0; i < at; ++i) column += (static_cast<uint8_t>(line[i]) & 0xC0) != 0x80;
      return true;
    }
    return false;
  }

  void Colours(int row, int column, int& fg, int& bg) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
    fg = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 7
         : VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx
                                             : -1;
    bg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0
         : VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx
                                             : -1;
  }

  // The screen as the PC would hold it: glyphs back in code page 437, colours in PC order.
  korva::host::ScreenImage Image() const {
    static constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    korva::host::ScreenImage image;
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
        const char32_t c = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
        int fg = 7, bg = 0;
        Colours(row, column, fg, bg);
        fg = fg < 0 ? 7 : kPcColour[fg & 7] | (fg & 8);
        bg = bg < 0 ? 0 : kPcColour[bg & 7];
        if (cell.attrs.reverse) std::swap(fg, bg);
        image.At(column, row) = {korva::host::UnicodeToCp437(c).value_or('?'),
                                 static_cast<uint8_t>(fg | (bg & 7) << 4)};
      }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    image.cursorRow = cursor.row;
    image.cursorColumn = cursor.col;
    image.cursorVisible = cursor.row >= 0 && cursor.row < kRows && cursor.col >= 0 && cursor.col < kColumns;
    return image;
  }

  int fd;
  bool bbsFormFeed = false;
  bool reading = true;
  bool closed = false;
  int offers = 0;
  std::string received;

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* caller = static_cast<Caller*>(self);
    switch (event->type) {
      case TELNET_EV_DATA: caller->Data(event->data.buffer, event->data.size); break;
      case TELNET_EV_SEND: caller->Write(event->data.buffer, event->data.size); break;
      case TELNET_EV_WILL:
      case TELNET_EV_DO: ++caller->offers; break;
      case TELNET_EV_ERROR: Die(std::string("telnet: ") + event->error.msg);
      default: break;
    }
  }

  // What the board shows, as a PC terminal shows it: the bytes from 80h up are the PC's glyphs.
  void Data(const char* data, size_t size) {
    received.append(data, size);
    std::string utf8;
    for (size_t i = 0; i < size; ++i) {
      const auto c = static_cast<uint8_t>(data[i]);
      if (c == 0x0C && bbsFormFeed) {
        utf8 += "\x1b[2J\x1b[H";
      } else if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        korva::host::AppendUtf8(utf8, korva::host::Cp437ToUnicode(c));
      }
    }
    vterm_input_write(vt, utf8.data(), utf8.size());
  }

  void Write(const char* data, size_t size) {
    while (fd >= 0 && size > 0) {
      const ssize_t n = write(fd, data, size);
      if (n <= 0) {
        closed = true;
        return;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  VTerm* vt;
  VTermScreen* screen;
  telnet_t* protocol = nullptr;
};

int Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) Die("no address " + host);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    // A small receive window, so that a caller who stops reading holds the board up soon.
    const int window = 16384;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      freeaddrinfo(found);
      return fd;
    }
    close(fd);
  }
  Die("cannot connect to " + host + ":" + port + ": " + std::strerror(errno));
}

int Listen(const std::string& portFile) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Die(std::string("cannot listen: ") + std::strerror(errno));
  }
  Announce(portFile, std::to_string(ntohs(address.sin_port)));
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, TimeoutMillis()) <= 0) Die("nobody connected");
  const int fd = accept(listener, nullptr, nullptr);
  close(listener);
  return fd;
}

int OpenPty(const std::string& pathFile) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) Die("no pseudo-terminal");
  // The slave side is held open here too: the master reads as hung up while no one has it, and
  // the board opens and closes it from one program to the next.
  if (open(ptsname(master), O_RDWR | O_NOCTTY) < 0) Die("cannot open the pseudo-terminal");
  Announce(pathFile, ptsname(master));
  return master;
}

bool Fail(int number, const std::string& line, const std::string& why, const Caller& caller) {
  std::fprintf(stderr, "caller: script line %d \"%s\": %s\n---- the caller's screen ----\n%s", number,
               line.c_str(), why.c_str(), caller.Screen().c_str());
  return false;
}

bool RunScript(Caller& caller) {
  std::string line;
  int number = 0;
  const int timeout = TimeoutMillis();
  size_t mark = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    caller.Pump(0);
    if (command == "expect") {
      const int64_t until = NowMillis() + timeout;
      while (caller.Screen().find(argument) == std::string::npos) {
        if (NowMillis() >= until || (caller.closed && caller.reading)) {
          caller.Pump(0);
          if (caller.Screen().find(argument) != std::string::npos) break;
          return Fail(number, line, caller.closed ? "the board hung up" : "not shown", caller);
        }
        caller.Pump(50);
      }
    } else if (command == "expect-not") {
      if (caller.Screen().find(argument) != std::string::npos) {
        return Fail(number, line, "shown", caller);
      }
    } else if (command == "colour") {
      std::string text;
      int wantFg = 0, wantBg = 0;
      const size_t last = argument.rfind(' '), before = argument.rfind(' ', last - 1);
      text = argument.substr(0, before);
      wantFg = std::atoi(argument.substr(before + 1, last - before - 1).c_str());
      wantBg = std::atoi(argument.substr(last + 1).c_str());
      int row = 0, column = 0, fg = 0, bg = 0;
      if (!caller.Find(text, row, column)) return Fail(number, line, "not shown", caller);
      caller.Colours(row, column, fg, bg);
      if (fg != wantFg || bg != wantBg) {
        return Fail(number, line,
                    "shown in " + std::to_string(fg) + " on " + std::to_string(bg), caller);
      }
    } else if (command == "send") {
      caller.Send(Unescape(argument));
    } else if (command == "send-raw") {
      caller.SendRaw(Unescape(argument));
    } else if (command == "stop-reading") {
      caller.reading = false;
    } else if (command == "start-reading") {
      caller.reading = true;
    } else if (command == "sleep") {
      caller.Pump(std::atoi(argument.c_str()));
    } else if (command == "offers") {
      const int want = std::atoi(argument.c_str());
      const int64_t until = NowMillis() + timeout;
      while (caller.offers < want && !caller.closed && NowMillis() < until) caller.Pump(50);
      if (caller.offers != want) {
        return Fail(number, line, std::to_string(caller.offers) + " offered", caller);
      }
    } else if (command == "expect-hangup") {
      const int64_t until = NowMillis() + timeout;
      while (!caller.closed) {
        if (NowMillis() >= until) return Fail(number, line, "still connected", caller);
        caller.Pump(50);
      }
    } else if (command == "hangup") {
      caller.HangUp();
    } else if (command == "mark") {
      mark = caller.received.size();
    } else if (command == "expect-bytes") {
      const size_t want = std::strtoul(argument.c_str(), nullptr, 10);
      const int64_t until = NowMillis() + timeout;
      while (caller.received.size() - mark < want) {
        if (NowMillis() >= until || caller.closed) {
          return Fail(number, line, std::to_string(caller.received.size() - mark) + " arrived", caller);
        }
        caller.Pump(10);
      }
    } else if (command == "at-most") {
      const size_t most = std::strtoul(argument.c_str(), nullptr, 10);
      if (caller.received.size() - mark > most) {
        return Fail(number, line, std::to_string(caller.received.size() - mark) + " arrived", caller);
      }
    } else if (command == "save") {
      std::ofstream(argument, std::ios::binary) << caller.received;
    } else if (command == "picture") {
      const size_t split = argument.find(' ');
      try {
        const auto font = korva::host::LoadConsoleFont(argument.substr(0, split));
        korva::host::WriteFileWhole(argument.substr(split + 1),
                                    korva::host::EncodePng(korva::host::DrawScreen(caller.Image(), font)));
      } catch (const std::exception& e) {
        return Fail(number, line, e.what(), caller);
      }
    } else if (command == "screen") {
      std::cout << caller.Screen() << std::flush;
    } else {
      return Fail(number, line, "unknown command", caller);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  bool raw = false, bbs = false;
  for (int i = 2; i < argc; ++i) {
    raw = raw || std::string(argv[i]) == "--raw";
    bbs = bbs || std::string(argv[i]) == "--bbs";
  }
  int fd = -1;
  if (mode == "connect" && argc >= 4) {
    fd = Connect(argv[2], argv[3]);
  } else if (mode == "listen" && argc >= 3) {
    fd = Listen(argv[2]);
  } else if (mode == "pty" && argc >= 3) {
    fd = OpenPty(argv[2]);
    raw = true;
  } else {
    std::fprintf(stderr, "usage: caller connect HOST PORT [--raw] | listen PORTFILE [--raw] | pty PATHFILE; --bbs\n");
    return 2;
  }
  Caller caller(fd, !raw);
  caller.bbsFormFeed = bbs;
  const bool ok = RunScript(caller);
  caller.HangUp();
  return ok ? 0 : 1;
}
