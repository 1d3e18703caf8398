// The host lines against a far end inside the test: a socket pair for telnet, pipes for a raw
// stream. Real TCP and serial devices (pseudo-terminals) are exercised end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/lines/host_line.h"
#include "host/lines/lines.h"
#include "host/lines/stream_line.h"
#include "host/lines/telnet_line.h"
#include "host/run/idle_loop.h"
#include "host/run/signals.h"

namespace korva::host {
namespace {

using namespace std::string_literals;

// Everything the far end has been sent so far; never waits.
std::string ReadNow(int fd) {
  std::string out;
  char buffer[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return out;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string Received(pc::SerialLine& line) {
  std::string out;
  while (auto b = line.Receive()) out.push_back(static_cast<char>(b->value));
  return out;
}

void SendText(pc::SerialLine& line, const std::string& text) {
  for (char c : text) ASSERT_TRUE(line.Send(static_cast<uint8_t>(c)));
}

const std::string kIac = "\xFF";
const std::string kOffers = "\xFF\xFB\x00"s + "\xFF\xFB\x01"s + "\xFF\xFB\x03"s +
                            "\xFF\xFD\x00"s + "\xFF\xFD\x03"s;
const std::string kAnswers = "\xFF\xFD\x00"s + "\xFF\xFD\x01"s + "\xFF\xFD\x03"s +
                             "\xFF\xFB\x00"s + "\xFF\xFB\x03"s;

// A telnet line on one end of a socket pair; the test is the caller on the other.
struct TelnetPair {
  int caller = -1;
  std::unique_ptr<TelnetLine> line;
  explicit TelnetPair(bool offer = true) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller = fds[1];
    line = std::make_unique<TelnetLine>(fds[0], offer);
  }
  ~TelnetPair() {
    line.reset();
    if (caller >= 0) close(caller);
  }
};

// A port looks at a host line's modem lines again only once the line's generation has moved:
// every step that can change them moves it, the hang-up that a pump finds included.
TEST(TelnetLine, EveryStepThatCanMoveTheModemLinesSaysSo) {
  TelnetPair pair(false);
  ASSERT_TRUE(pair.line->ModemTracked());
  uint64_t seen = pair.line->ModemGeneration();
  auto moved = [&] {
    const bool changed = pair.line->ModemGeneration() != seen;
    seen = pair.line->ModemGeneration();
    return changed;
  };
  EXPECT_TRUE(pair.line->Modem().dcd);
  EXPECT_FALSE(moved()) << "looking changes nothing";
  pair.line->Send('x');
  EXPECT_TRUE(moved()) << "a send takes room, which CTS follows";
  pair.line->Flush();
  EXPECT_TRUE(moved());
  close(pair.caller);
  pair.caller = -1;
  pair.line->Pump();
  EXPECT_TRUE(moved());
  EXPECT_FALSE(pair.line->Modem().dcd);
}

TEST(TelnetLine, OffersBinaryEchoAndSuppressGoAheadUnlessNegotiatedBefore) {
  TelnetPair fresh;
  EXPECT_EQ(ReadNow(fresh.caller), kOffers);
  EXPECT_FALSE(fresh.line->AwaitAnswers(0));
  WriteAll(fresh.caller, kAnswers);
  EXPECT_TRUE(fresh.line->AwaitAnswers(0));
  EXPECT_EQ(ReadNow(fresh.caller), "");  // answers are not answered again
  EXPECT_EQ(Received(*fresh.line), "");

  TelnetPair handedOver(false);
  EXPECT_EQ(ReadNow(handedOver.caller), "");
  EXPECT_TRUE(handedOver.line->AwaitAnswers(0));
  // A caller who asks again is still answered, once.
  WriteAll(handedOver.caller, "\xFF\xFD\x01");
  handedOver.line->Pump();
  handedOver.line->Flush();
  EXPECT_EQ(ReadNow(handedOver.caller), "\xFF\xFB\x01");
}

TEST(TelnetLine, SettlingTheOffersLeavesWhatTheCallerTypedForTheNextProgram) {
  struct SettleCase {
    std::string arrived;  // before the offers are settled
    bool answered;
    std::string left;  // in the socket for the program that has the line next
  };
  const SettleCase cases[] = {
      {kAnswers + "\xFF\xFB\x1F"s + "hello", true, "hello"},  // WILL NAWS refused on the way
      {"\xFF\xFD\x00"s + "x\xFF\xFD\x01"s, false, "x\xFF\xFD\x01"s},  // typing came first
      {"typed"s, false, "typed"},                                      // no telnet client at all
      {kAnswers.substr(0, 4), false, "\xFF"s},                          // cut off, never ended
  };
  for (const SettleCase& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    {
      TelnetLine line(fds[0], true);
      EXPECT_EQ(ReadNow(fds[1]), kOffers);
      WriteAll(fds[1], c.arrived);
      EXPECT_EQ(line.AwaitAnswers(c.answered ? 5000 : 20), c.answered) << c.arrived;
      line.Release();
    }
    // Open still, and holding what was not taken.
    EXPECT_EQ(ReadNow(fds[0]), c.left) << c.arrived;
    if (c.answered) {
      EXPECT_EQ(ReadNow(fds[1]), "\xFF\xFE\x1F"s);
    }
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(TelnetLine, InputIsUnescapedAndEnterIsOneCr) {
  struct InputCase {
    std::vector<std::string> chunks;  // each arrives before one pump
    std::string port;                 // what the port receives
    std::string answer;               // what the line says back
  };
  const InputCase cases[] = {
      {{"a\r\0b"s}, "a\rb", ""},
      {{"a\r\nb"}, "a\rb", ""},
      {{"\r\r\n\n"}, "\r\r\n", ""},
      {{"x\r", "\0"s, "\r", "\ny"}, "x\r\ry", ""},  // the pair split across reads
      {{"\0\n"s}, "\0\n"s, ""},                     // only after a CR
      {{"1\xFF\xFF" "2"}, "1\xFF" "2", ""},
      {{"\xFF\xF1" "q", "\xFF", "\xFF"}, "q\xFF", ""},  // a command, an IAC split in two
      {{"m\xFF\xFB\x1Fn"}, "mn", "\xFF\xFE\x1F"},       // WILL NAWS: refused
      {{"\xFF\xFD\x18" "t"}, "t", "\xFF\xFC\x18"},      // DO TTYPE: refused
  };
  for (const InputCase& c : cases) {
    TelnetPair pair(false);
    for (const std::string& chunk : c.chunks) {
      WriteAll(pair.caller, chunk);
      pair.line->PollFound(true);  // as the idle step's poll reports it
      pair.line->Pump();
    }
    pair.line->Flush();
    EXPECT_EQ(Received(*pair.line), c.port) << testing::PrintToString(c.chunks);
    EXPECT_EQ(ReadNow(pair.caller), c.answer) << testing::PrintToString(c.chunks);
  }
}

TEST(TelnetLine, NothingInsideASubnegotiationIsKeysHoweverLong) {
  const std::string open = "\xFF\xFA\x18\x00"s;  // IAC SB TTYPE IS
  const std::string end = "\xFF\xF0"s;           // IAC SE
  const std::string overlong(17000, 'x');         // past libtelnet's buffer
  struct SubCase {
    std::string sent;
    size_t chunk;      // the caller's bytes arrive in pieces of this size
    std::string port;  // what the port receives
  };
  const SubCase cases[] = {
      {"a" + open + overlong + end + "q", 1 << 20, "aq"},
      {"a" + open + overlong + end + "q", 4096, "aq"},
      {"a" + open + overlong + end + "q", 1000, "aq"},
      {open + overlong + "\xFF\xFF" + overlong + end + "q", 4096, "q"},  // an escaped IAC inside
      {open + std::string(16000, 'y') + end + "q", 4096, "q"},          // long, but fits
      {open + overlong + end + open + overlong + end + "z", 4096, "z"},  // two in a row
      // A command inside ends it, as for one that fits: what follows is the caller's again.
      {open + overlong + "\xFF\xF1" + "k", 4096, "k"},
  };
  for (const SubCase& c : cases) {
    TelnetPair pair(false);
    for (size_t at = 0; at < c.sent.size(); at += c.chunk) {
      WriteAll(pair.caller, c.sent.substr(at, c.chunk));
      pair.line->PollFound(true);  // as the idle step's poll reports it
      pair.line->Pump();
    }
    EXPECT_EQ(Received(*pair.line), c.port) << c.sent.size() << " in pieces of " << c.chunk;
    EXPECT_TRUE(pair.line->Connected());
  }
}

TEST(TelnetLine, OutputIsGatheredAndEscaped) {
  TelnetPair pair(false);
  TelnetLine& line = *pair.line;
  const uint64_t before = line.writes;
  SendText(line, "ab\xFF" "c");
  line.Pump();
  EXPECT_EQ(ReadNow(pair.caller), "");  // gathered while the program sends
  EXPECT_TRUE(line.OutputPending());
  line.Flush();
  EXPECT_EQ(ReadNow(pair.caller), "ab\xFF\xFF" "c");
  EXPECT_EQ(line.writes, before + 1);
  EXPECT_FALSE(line.OutputPending());
  // A pump that finds no more since the one before: the program has stopped sending for now.
  SendText(line, "menu");
  line.Pump();
  SendText(line, " page");
  line.Pump();
  EXPECT_EQ(ReadNow(pair.caller), "");
  line.Pump();
  EXPECT_EQ(ReadNow(pair.caller), "menu page");
  EXPECT_EQ(line.writes, before + 2);

  // A menu page is one write; a long screen goes out in kilobyte pieces without a flush.
  const std::string page(1900, 'm');
  SendText(line, page);
  line.Flush();
  EXPECT_EQ(ReadNow(pair.caller), page);
  EXPECT_EQ(line.writes, before + 3);
  const std::string screen(3 * kLineWriteAt, 's');
  SendText(line, screen);
  EXPECT_EQ(ReadNow(pair.caller).size(), screen.size());
  EXPECT_EQ(line.writes, before + 6);
}

// A caller on a UTF-8 terminal: the PC's characters as that terminal shows them, its controls
// as they are, and a form feed that clears the screen of any ANSI terminal.
TEST(Utf8Line, Cp437GoesOutAsUtf8AndAFormFeedClears) {
  const struct {
    std::string sent;
    std::string received;
  } cases[] = {
      {"plain \x1b[1;37mtext\r\n\a\b\x01\x7f", "plain \x1b[1;37mtext\r\n\a\b\x01\x7f"},
      {"\xDA\xC4\xBF\xB3\xC0\xD9", "\u250C\u2500\u2510\u2502\u2514\u2518"},
      {"\x80\xE1\xFE\xFF", "\u00C7\u00DF\u25A0\u00A0"},
      {"\x0cMenu", "\x0c\x1b[2J\x1b[HMenu"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ForUtf8Terminal(c.sent), c.received) << c.sent;

  // On a telnet line, after the encoding: UTF-8 holds no byte that telnet escapes.
  TelnetPair pair(false);
  pair.line->utf8 = true;
  SendText(*pair.line, "\x0c\xC9\xCD\xBB");
  pair.line->Flush();
  EXPECT_EQ(ReadNow(pair.caller), "\x0c\x1b[2J\x1b[H\u2554\u2550\u2557");
}

TEST(TelnetLine, ACallerWhoStopsReadingHoldsOutputAndLosesNothing) {
  TelnetPair pair(false);
  TelnetLine& line = *pair.line;
  const int small = 4096;
  setsockopt(line.Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  std::string sent;
  while (line.CanSend()) {
    const char c = static_cast<char>('A' + sent.size() % 26);
    ASSERT_TRUE(line.Send(static_cast<uint8_t>(c)));
    sent.push_back(c);
    ASSERT_LT(sent.size(), 10 * kLineHoldLimit) << "the line never held";
  }
  line.Flush();
  EXPECT_FALSE(line.CanSend());
  EXPECT_FALSE(line.Send('!'));
  EXPECT_FALSE(line.Modem().cts);
  EXPECT_TRUE(line.Modem().dcd);
  EXPECT_TRUE(line.OutputPending());

  std::string got;
  while (got.size() < sent.size()) {
    const std::string more = ReadNow(pair.caller);
    line.Pump();
    ASSERT_TRUE(!more.empty() || line.OutputPending()) << got.size() << " of " << sent.size();
    got += more;
  }
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(line.CanSend());
  EXPECT_TRUE(line.Modem().cts);
}

TEST(TelnetLine, CarrierFollowsTheConnectionAndDtrDroppedHangsUp) {
  {
    TelnetPair pair(false);
    EXPECT_TRUE(pair.line->Modem().dcd);
    EXPECT_GE(pair.line->WaitDescriptor(), 0);
    close(pair.caller);
    pair.caller = -1;
    pair.line->Pump();
    EXPECT_FALSE(pair.line->Modem().dcd);
    EXPECT_EQ(pair.line->WaitDescriptor(), -1);  // nothing more to wait for
    EXPECT_TRUE(pair.line->Send('x'));           // into the void, as with no modem connection
  }
  {
    TelnetPair pair(false);
    pair.line->SetControl(false, false);  // DTR never up yet: nothing to hang up
    EXPECT_TRUE(pair.line->Modem().dcd);
    pair.line->SetControl(true, true);
    SendText(*pair.line, "bye");
    pair.line->SetControl(false, true);
    EXPECT_FALSE(pair.line->Modem().dcd);
    EXPECT_EQ(ReadNow(pair.caller), "bye");  // the last words first
    char c;
    EXPECT_EQ(read(pair.caller, &c, 1), 0);  // then the caller is hung up on
  }
}

TEST(IdleLoop, TheIdleWaitWritesTheLinesOutAndWakesForACaller) {
  TelnetPair pair(false);
  IdleLoop idle;
  idle.AddLine(*pair.line);
  SendText(*pair.line, "menu");
  idle.WaitForInput(0);
  EXPECT_EQ(ReadNow(pair.caller), "menu");
  // A key from the caller ends the wait at once (else it would last half a minute).
  WriteAll(pair.caller, "k");
  idle.WaitForInput(30'000'000);
  pair.line->Pump();
  EXPECT_EQ(Received(*pair.line), "k");
}

// A signal that comes after the pump has looked at the flags, just before the wait, still ends
// the wait at once: it leaves a byte in the wake pipe, which the wait polls and empties.
TEST(IdleLoop, ASignalJustBeforeTheWaitEndsIt) {
  SignalState::Install();
  ASSERT_GE(SignalState::WakeDescriptor(), 0);
  auto wakeWaiting = [] {
    pollfd p{SignalState::WakeDescriptor(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  IdleLoop idle;
  std::raise(SIGWINCH);
  EXPECT_TRUE(wakeWaiting());
  idle.WaitForInput(30'000'000);  // else half a minute, and the byte still there
  EXPECT_FALSE(wakeWaiting());
  EXPECT_EQ(SignalState::resized, 1);
  SignalState::resized = 0;
}

// A pump reads the host only when the idle step's poll saw input, or when the program has not
// idled for a while: an empty look costs a system call.
TEST(IdleLoop, AQuietLineIsReadOnlyWhenThePollSaysSoOrNowAndThen) {
  TelnetPair pair(false);
  IdleLoop idle;
  idle.AddLine(*pair.line);
  idle.WaitForInput(0);  // nothing there
  const uint64_t before = pair.line->reads;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) pair.line->Pump();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(pair.line->reads - before, 1 + static_cast<uint64_t>(micros / kLineLookMicros));

  WriteAll(pair.caller, "k");
  idle.WaitForInput(30'000'000);  // the key ends the wait, and the next pump reads it
  pair.line->Pump();
  EXPECT_EQ(Received(*pair.line), "k");
}

// A long screen sent without a pump in between still lets the caller's key in (to stop it).
TEST(TelnetLine, AKeyTypedDuringALongScreenIsReadWhileItIsWrittenOut) {
  TelnetPair pair(false);
  WriteAll(pair.caller, "s");
  SendText(*pair.line, std::string(2 * kLineWriteAt, 'x'));
  EXPECT_EQ(Received(*pair.line), "s");
}

TEST(StreamLine, RawBytesBothWaysUntilEndOfFile) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const int flagsBefore = fcntl(in[0], F_GETFL);
  {
    StreamLine line(in[0], out[1], false);
    WriteAll(in[1], "\xFF\xFD\x01\r\0x"s);
    line.Pump();
    EXPECT_EQ(Received(line), "\xFF\xFD\x01\r\0x"s);
    SendText(line, "\xFF\r\n");
    line.Flush();
    EXPECT_EQ(ReadNow(out[0]), "\xFF\r\n");
    EXPECT_TRUE(line.Modem().dcd);
    close(in[1]);
    line.PollFound(true);
    line.Pump();
    EXPECT_FALSE(line.Modem().dcd);
  }
  EXPECT_EQ(fcntl(in[0], F_GETFL), flagsBefore);  // the descriptors are left as found
  close(in[0]);

  // A reader that went away is carrier loss, not a signal that ends the process.
  {
    int back[2];
    ASSERT_EQ(pipe(back), 0);
    StreamLine line(back[0], out[1], false);
    close(out[0]);
    SendText(line, "lost");
    line.Flush();
    EXPECT_FALSE(line.Modem().dcd);
    close(back[0]);
    close(back[1]);
  }
  close(out[1]);
}

// The caller's bytes that one program left unread pass through the type-ahead file to the
// next: read first, the file emptied, and what the line holds unread at its end put there.
TEST(StreamLine, TypeAheadPassesThroughItsFile) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const int ahead = memfd_create("test-typeahead", MFD_CLOEXEC);
  ASSERT_GE(ahead, 0);
  ASSERT_EQ(pwrite(ahead, "12", 2, 0), 2);
  {
    StreamLine line(in[0], out[1], false);
    line.HandTypeAheadThrough(ahead);
    struct stat st {};
    ASSERT_EQ(fstat(ahead, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    WriteAll(in[1], "345");
    line.Pump();
    EXPECT_EQ(line.Receive()->value, '1');
    line.PutBack("ab");  // a driver's buffer at its program's end
  }
  char left[16] = {};
  EXPECT_EQ(pread(ahead, left, sizeof left, 0), 6);
  EXPECT_EQ(std::string(left), "ab2345");
  for (int fd : {in[0], in[1], out[0], out[1], ahead}) close(fd);
}

TEST(OpenLine, DescriptorsThatCannotBeTheLineAreConfigErrors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  LineConfig telnet;
  telnet.kind = LineKind::kTelnetFd;
  telnet.fd = fds[0];  // a pipe, no socket
  LineConfig closed;
  closed.kind = LineKind::kFd;
  closed.fd = 999;
  LineConfig device;
  device.kind = LineKind::kTty;
  device.device = "/dev/null";
  for (const LineConfig& config : {telnet, closed, device}) {
    try {
      OpenLine("test", 2, config);
      ADD_FAILURE() << LineSetting(config) << " opened";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.variable, "KORVA_COM3");
      EXPECT_EQ(e.value, LineSetting(config));
    }
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(HeldLines, ASocketHandedOverIsSettledOnceAndNamedForThePrograms) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  WriteAll(fds[1], kAnswers + "typed");  // the caller's client answers at once, then types
  MachineConfig config;
  config.lines[1].kind = LineKind::kTelnetFd;
  config.lines[1].fd = fds[0];
  config.lines[1].baud = 19200;
  config.lines[1].utf8 = true;  // the caller's terminal stays what it is for every program
  int stream[2];
  ASSERT_EQ(pipe(stream), 0);
  config.lines[3].kind = LineKind::kFd;
  config.lines[3].fd = stream[0];
  {
    HeldLines held("test", config);
    EXPECT_EQ(ReadNow(fds[1]), kOffers);
    // Each line with its type-ahead file, inherited too.
    const int ahead1 = held.ForPrograms(1).aheadFd, ahead3 = held.ForPrograms(3).aheadFd;
    EXPECT_EQ(LineSetting(held.ForPrograms(1)), "telnet-fd:" + std::to_string(fds[0]) +
                                                 ",baud=19200,negotiated,ahead=" +
                                                 std::to_string(ahead1) + ",utf8");
    EXPECT_EQ(LineSetting(held.ForPrograms(3)),
              "fd:" + std::to_string(stream[0]) + ",ahead=" + std::to_string(ahead3));
    EXPECT_NE(ahead1, ahead3);
    EXPECT_EQ(fcntl(ahead1, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(held.ForPrograms(0).kind, LineKind::kNone);
    EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);  // inherited by every program
  }
  // Still open after the holder is gone (it was handed to this process), the typing unread.
  EXPECT_EQ(ReadNow(fds[0]), "typed");
  for (int fd : {fds[0], fds[1], stream[0], stream[1]}) close(fd);

  MachineConfig closed;
  closed.lines[0].kind = LineKind::kFd;
  closed.lines[0].fd = 999;
  EXPECT_THROW(HeldLines("test", closed), ConfigError);
}

TEST(LineSetting, IsWhatTheParserReads) {
  LineConfig config;
  config.kind = LineKind::kTelnetFd;
  config.fd = 7;
  config.baud = 38400;
  config.negotiated = true;
  EXPECT_EQ(LineSetting(config), "telnet-fd:7,baud=38400,negotiated");
  config.utf8 = true;
  EXPECT_EQ(LineSetting(config), "telnet-fd:7,baud=38400,negotiated,utf8");
  config = LineConfig{};
  config.kind = LineKind::kTelnetListen;
  config.host = "::1";
  config.port = 23;
  EXPECT_EQ(LineSetting(config), "telnet-listen:[::1]:23");
  config = LineConfig{};
  config.kind = LineKind::kTty;
  config.device = "/dev/ttyS1";
  config.fd = 5;
  config.baud = 9600;
  EXPECT_EQ(LineSetting(config), "tty:/dev/ttyS1,fd=5,baud=9600");
}

}  // namespace
}  // namespace korva::host
