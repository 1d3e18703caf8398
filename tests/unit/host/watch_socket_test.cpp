// The watch socket: its messages, the node's side serving watchers over socket pairs (a slow
// one, a vanished one, several at once), the run directory's checks, and the watcher's view.
#include "host/watch/watch_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/watch/watch_client.h"
#include "test_machine.h"

namespace korva::host {
namespace {

using test::TestMachine;

// A fresh directory of our own under the system's temporary directory.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the name it picked over the X's, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "korva-watch-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  // Removes the whole tree, with any run directory, link or socket file a test left in it.
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// A connected pair of stream sockets in place of a real connection: the server gets one end and
// the test plays the watcher on the other. It closes nothing itself, so a test can close the
// watcher's end to act out a killed watcher.
struct Pair {
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  int node() const { return fds[0]; }
  int watcher() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

// Everything the node sent so far, as messages.
std::vector<watch::Message> Received(int fd, watch::MessageReader& reader) {
  char buffer[65536];
  while (true) {
    // MSG_DONTWAIT keeps a test from hanging when the node sent nothing. An empty socket gives -1
    // and a closed one 0, and either ends the loop.
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    // A message cut off at the end of the bytes stays in the reader, so a test must pass the same
    // reader for the same socket on each call.
    reader.Feed(buffer, static_cast<size_t>(n));
  }
  std::vector<watch::Message> messages;
  while (auto message = reader.Next()) messages.push_back(*message);
  return messages;
}

std::string RowText(const ScreenImage& image, int row) {
  std::string text;
  for (int column = 0; column < pc::kScreenColumns; ++column) {
    text += static_cast<char>(image.At(column, row).character);
  }
  // Cuts the blanks after the text. On a blank row find_last_not_of gives npos, and npos + 1 wraps
  // to 0, so the result is an empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The last screen among the messages.
std::optional<ScreenImage> LastScreen(const std::vector<watch::Message>& messages) {
  std::optional<ScreenImage> last;
  for (const auto& message : messages) {
    // A screen that does not parse replaces an earlier good one with nothing, so a damaged last
    // screen shows up as no screen.
    if (message.type == watch::kScreen) last = watch::ParseScreen(message.payload);
  }
  return last;
}

// Writes straight into the video cells, without wrapping or moving the cursor. Cells past the end
// of the text keep what they had, so a shorter text over a longer one leaves its tail standing.
void Print(TestMachine& m, const char* text, int row = 0) {
  for (int column = 0; text[column] != 0; ++column) {
    m.machine.video.SetCell(column, row, {static_cast<uint8_t>(text[column]), 0x1F});
  }
}

TEST(WatchMessages, SurviveAnyCutOfTheStream) {
  ScreenImage image;
  image.At(0, 0) = {'K', 0x1E};
  image.At(79, 24) = {0xDB, 0x8C};
  image.cursorColumn = 12;
  image.cursorRow = 3;
  image.cursorVisible = false;
  // The caller's name ends in a byte above 0x7F, which has to come back unchanged.
  const watch::NodeInfo info{7, 123456789, "Gwen \x8E", "/srv/bbs/lord", "The Arena"};
  const std::string stream = watch::HelloMessage(info) + watch::ScreenMessage(image) +
                             watch::BellMessage() + watch::KeyMessage(pc::KeyWord(0, pc::scan::F7));

  // Pieces of one byte cut every message at every place, and the last size feeds the whole stream
  // at once, so that several messages wait in the reader together.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{4000}, stream.size()}) {
    watch::MessageReader reader;
    std::vector<watch::Message> messages;
    for (size_t at = 0; at < stream.size(); at += piece) {
      // The last piece may be shorter than the others. Next is called until it is empty after each
      // piece, since one piece can complete more than one message.
      reader.Feed(stream.data() + at, std::min(piece, stream.size() - at));
      while (auto message = reader.Next()) messages.push_back(*message);
    }
    ASSERT_EQ(messages.size(), 4u) << piece;
    EXPECT_EQ(watch::ParseHello(messages[0].payload), info);
    auto screen = watch::ParseScreen(messages[1].payload);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->At(0, 0).character, 'K');
    EXPECT_EQ(screen->At(79, 24).attribute, 0x8C);
    EXPECT_EQ(screen->cursorColumn, 12);
    EXPECT_EQ(screen->cursorRow, 3);
    EXPECT_FALSE(screen->cursorVisible);
    EXPECT_EQ(messages[2].type, watch::kBell);
    EXPECT_EQ(messages[3].type, watch::kKey);
    // The key word travels low byte first: character 0, then scan code 0x41 for F7. The length 2
    // is given because the text starts with a zero byte.
    EXPECT_EQ(messages[3].payload, std::string("\0\x41", 2));
  }
  EXPECT_FALSE(watch::ParseScreen("short"));
  EXPECT_FALSE(watch::ParseHello("abc"));
  // A text that runs past the end of its message, or bytes after the last one.
  EXPECT_FALSE(watch::ParseHello(std::string(6, '\0') + std::string("\x05\0ab", 4)));
  // Twelve zero bytes are a whole hello with three empty texts, so the x is one byte too many.
  EXPECT_FALSE(watch::ParseHello(std::string(12, '\0') + "x"));
}

TEST(WatchMessages, SocketNamesCarryThePid) {
  EXPECT_EQ(watch::SocketName(4242), "4242.sock");
  EXPECT_EQ(watch::PidOfSocketName("4242.sock"), 4242u);
  // No digits, process number zero, a letter before the number, a wrong ending, no ending, and a
  // number too large for 32 bits.
  for (const char* name : {".sock", "0.sock", "x1.sock", "12.socket", "12", "99999999999.sock"}) {
    EXPECT_FALSE(watch::PidOfSocketName(name)) << name;
  }
}

TEST(WatchServer, AWatcherSeesTheScreenAndWhoIsOnTheNode) {
  TestMachine m;
  WatchServer server(m.machine, 4242);
  server.describe = [] { return watch::NodeInfo{1, 4242, "Tester", "", ""}; };
  Print(m, "Many Other Places");
  Pair pair;
  server.AddWatcher(pair.node());
  watch::MessageReader reader;

  // AddWatcher itself sends the hello and the current screen, so a new watcher need not wait for a
  // pump.
  auto first = Received(pair.watcher(), reader);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(watch::ParseHello(first[0].payload), (watch::NodeInfo{1, 4242, "Tester", "", ""}));
  EXPECT_EQ(RowText(*LastScreen(first), 0), "Many Other Places");

  // Nothing changed: nothing is sent, however often the node pumps.
  server.Pump(1'000'000);
  server.Pump(2'000'000);
  EXPECT_TRUE(Received(pair.watcher(), reader).empty());

  // A change goes out at the next pump after the pace, and only the latest state of it.
  Print(m, "Where would you like to go?", 5);
  m.machine.video.cursorRow = 5;
  // Only 10'000 after the last pump, which is too soon even though that pump had nothing to send.
  server.Pump(2'010'000);
  EXPECT_TRUE(Received(pair.watcher(), reader).empty()) << "sent before the pace allows";
  server.Pump(3'000'000);
  auto next = Received(pair.watcher(), reader);
  // One message only: the description is the same as before, so no second hello goes with the
  // screen.
  ASSERT_EQ(next.size(), 1u);
  auto screen = LastScreen(next);
  EXPECT_EQ(RowText(*screen, 5), "Where would you like to go?");
  EXPECT_EQ(screen->cursorRow, 5);

  // Flush sends at once; the caller's name arriving later is told too; so is a sound.
  server.describe = [] { return watch::NodeInfo{1, 4242, "Gwen", "", ""}; };
  m.machine.speaker.Sound(220);
  Print(m, "X", 24);
  // No time is passed and the pace does not count here. The three messages come in a fixed order:
  // the hello with the new name, the bell, then the screen.
  server.Flush();
  auto flushed = Received(pair.watcher(), reader);
  ASSERT_EQ(flushed.size(), 3u);
  EXPECT_EQ(watch::ParseHello(flushed[0].payload)->caller, "Gwen");
  EXPECT_EQ(flushed[1].type, watch::kBell);
  EXPECT_EQ(RowText(*LastScreen(flushed), 24), "X");
}

// Empties the keyboard buffer, so each call shows just the keys that came since the one before. A
// key without a character has a zero low byte, as F7 does, and shows as '^'.
std::string KeysOf(pc::Keyboard& keyboard) {
  std::string typed;
  while (auto key = keyboard.Pop()) typed += (*key & 0xFF) != 0 ? static_cast<char>(*key) : '^';
  return typed;
}

std::string TypedKeys(const std::string& text) {
  std::string keys;
  for (char c : text) keys += watch::KeyMessage(pc::KeyWithScanCode(static_cast<uint8_t>(c)));
  return keys;
}

void SendAll(int fd, const std::string& bytes) {
  // ASSERT_EQ leaves only this helper when it fails; the test that called it goes on.
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

TEST(WatchServer, KeysFromWatchersReachTheKeyboardInOrderAndWhatItCannotHoldIsDropped) {
  TestMachine m;
  WatchServer server(m.machine, 1);
  Pair a, b;
  server.AddWatcher(a.node());
  server.AddWatcher(b.node());
  const std::string keys = TypedKeys("abcdefghijklmnopqrst");
  // Sent in two pieces that cut a message in half.
  SendAll(a.watcher(), keys.substr(0, 7));
  // The server has to keep the half message for this watcher until the rest comes. Nothing takes
  // keys out between the two pumps, so those of the first piece count towards the fifteen.
  server.Pump(0);
  SendAll(a.watcher(), keys.substr(7));
  server.Pump(0);
  // The buffer holds fifteen; the rest went as a keyboard's overflow goes, and waits nowhere.
  EXPECT_EQ(KeysOf(m.machine.keyboard), "abcdefghijklmno");
  // The buffer is empty now, so any of p to t that the server had kept back would turn up here.
  server.Pump(0);
  EXPECT_EQ(KeysOf(m.machine.keyboard), "");
  SendAll(b.watcher(), watch::KeyMessage(pc::KeyWord(0, pc::scan::F7)));
  server.Pump(0);
  EXPECT_EQ(KeysOf(m.machine.keyboard), "^");
  EXPECT_EQ(server.WatcherCount(), 2u);
}

TEST(WatchServer, AFloodOfKeysNeverHoldsTheNodeAndAKilledWatchersKeysGoWithIt) {
  TestMachine m;
  WatchServer server(m.machine, 1);
  Pair flood;
  int big = 1 << 20;
  // A larger send buffer lets one call hand over far more than a single pump will read; the call
  // below does not wait and takes what fits.
  setsockopt(flood.watcher(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  server.AddWatcher(flood.node());
  const std::string keys = TypedKeys(std::string(60000, 'x'));  // 180,000 bytes
  const ssize_t sent = send(flood.watcher(), keys.data(), keys.size(), MSG_DONTWAIT);
  ASSERT_GT(sent, 60000);
  server.Pump(0);  // one pump takes a bounded piece: the node goes on
  EXPECT_EQ(KeysOf(m.machine.keyboard), std::string(15, 'x'));
  int unread = 0;
  // FIONREAD gives the bytes still waiting at the node's end, which shows that the pump stopped
  // before it had read everything.
  ASSERT_EQ(ioctl(flood.node(), FIONREAD, &unread), 0);
  EXPECT_GT(unread, 0) << "all of it read in one pump";
  // Killed with most of it unread: nothing of it reaches the keyboard any more.
  close(flood.watcher());
  // The keyboard was emptied above and has room again, so the unread keys would show if the server
  // still took them from a closed watcher.
  server.Pump(0);
  EXPECT_EQ(server.WatcherCount(), 0u);
  EXPECT_EQ(KeysOf(m.machine.keyboard), "");
}

TEST(WatchServer, OnlyAFewWatchersAtOnceTheRestRefused) {
  TempDir temp;
  TestMachine m;
  WatchServer server(m.machine, 1);
  server.Listen(temp.path + "/run");
  std::vector<int> clients;
  for (int i = 0; i < 12; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server.SocketPath().c_str());
    // Connecting succeeds for refused clients too: the kernel completes it against the listening
    // socket before the server accepts. The pump below then serves the client or closes it.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
    clients.push_back(fd);
    server.Pump(0);
  }
  EXPECT_EQ(server.WatcherCount(), 8u);
  int refused = 0;
  for (int fd : clients) {
    char byte = 0;
    pollfd p{fd, POLLIN, 0};
    // A refused one finds its connection closed without a word; a served one has its screen.
    if (poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++refused;
    close(fd);
  }
  EXPECT_EQ(refused, 4);
  server.Pump(0);
  EXPECT_EQ(server.WatcherCount(), 0u);
}

TEST(WatchServer, SeveralWatchersSeeTheSameScreen) {
  TestMachine m;
  WatchServer server(m.machine, 1);
  Pair a, b, c;
  server.AddWatcher(a.node());
  Print(m, "First");
  server.Flush();
  server.AddWatcher(b.node());  // joins later
  Print(m, "Second", 1);
  server.Flush();
  // Joins after the last flush and still gets both rows, because AddWatcher sends the screen as it
  // stands.
  server.AddWatcher(c.node());
  watch::MessageReader ra, rb, rc;
  auto sa = LastScreen(Received(a.watcher(), ra));
  auto sb = LastScreen(Received(b.watcher(), rb));
  auto sc = LastScreen(Received(c.watcher(), rc));
  ASSERT_TRUE(sa && sb && sc);
  for (const auto* screen : {&*sa, &*sb, &*sc}) {
    // Each screen message holds the whole screen, so the last one has the first row as well as the
    // newer second.
    EXPECT_EQ(RowText(*screen, 0), "First");
    EXPECT_EQ(RowText(*screen, 1), "Second");
  }
}

TEST(WatchServer, ASlowWatcherNeverHoldsTheNodeAndGetsTheLatestScreenWhole) {
  TestMachine m;
  WatchServer server(m.machine, 1);
  Pair slow, quick;
  int small = 4096;
  // A small send buffer at the node's end fills after little data, so the server soon meets a
  // socket that takes no more.
  setsockopt(slow.node(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  server.AddWatcher(slow.node());
  server.AddWatcher(quick.node());
  watch::MessageReader quickReader;
  // Hundreds of screens while the slow one reads nothing: every pump returns at once.
  for (int i = 0; i < 500; ++i) {
    const std::string text = "Screen " + std::to_string(i);
    Print(m, text.c_str(), 10);
    // Time moves on by 1'000'000 a round, enough for the pace, so the quick watcher must get every
    // screen.
    server.Pump(int64_t{i + 1} * 1'000'000);
    auto got = LastScreen(Received(quick.watcher(), quickReader));
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(RowText(*got, 10), text);
  }
  // Falling behind is no reason to drop a watcher.
  EXPECT_EQ(server.WatcherCount(), 2u);

  // Now it reads: whole messages, and after a pump or two the screen as it is now.
  watch::MessageReader slowReader;
  std::optional<ScreenImage> seen;
  for (int i = 0; i < 50 && !(seen && RowText(*seen, 10) == "Screen 499"); ++i) {
    auto got = LastScreen(Received(slow.watcher(), slowReader));
    if (got) seen = got;
    // Reading first makes room in the socket, and the pump then sends what is due. The times start
    // at 1000 million, past the 500 million reached above, so the clock does not run backwards.
    server.Pump(int64_t{1000 + i} * 1'000'000);
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(RowText(*seen, 10), "Screen 499");
}

TEST(WatchServer, AWatcherThatVanishesOrTalksNonsenseIsDropped) {
  TestMachine m;
  WatchServer server(m.machine, 1);
  Pair killed, garbled, staying;
  server.AddWatcher(killed.node());
  server.AddWatcher(garbled.node());
  server.AddWatcher(staying.node());
  close(killed.watcher());  // killed mid-screen: the node's next write finds nobody
  // Sixteen bytes that form no message of the protocol; the terminating zero is not sent.
  ASSERT_EQ(send(garbled.watcher(), "GET / HTTP/1.0\r\n", 16, 0), 16);
  Print(m, "Still here");
  server.Pump(1'000'000);
  server.Flush();
  EXPECT_EQ(server.WatcherCount(), 1u);
  watch::MessageReader reader;
  EXPECT_EQ(RowText(*LastScreen(Received(staying.watcher(), reader)), 0), "Still here");
}

TEST(RunDirectory, IsMadePrivateAndRefusedWhenOthersCouldOpenIt) {
  TempDir temp;
  const std::string fresh = temp.path + "/run";
  watch::PrepareRunDirectory(fresh);
  struct stat st {};
  ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
  // The mask leaves out the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  watch::PrepareRunDirectory(fresh);  // there already: fine

  struct Refused {
    const char* name;
    // The makers call chmod after mkdir because the umask can take bits away from mkdir's mode.
    // The link points to a directory that is accepted under its own name, so the link alone is the
    // cause of the refusal.
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const Refused cases[] = {
      {"wide", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0755); },
       "open to other users"},
      {"group", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0770); },
       "open to other users"},
      {"link", [&](const std::string& p) { symlink(fresh.c_str(), p.c_str()); }, "not a directory"},
      {"file", [](const std::string& p) { close(creat(p.c_str(), 0600)); }, "not a directory"},
  };
  for (const Refused& c : cases) {
    const std::string dir = temp.path + "/" + c.name;
    c.make(dir);
    try {
      watch::PrepareRunDirectory(dir);
      ADD_FAILURE() << c.name << " was taken";
    } catch (const std::runtime_error& e) {
      // The reason is compared too, so a directory turned away for some other cause does not pass.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }

  // Another user's directory; only root can make one here.
  if (geteuid() == 0) {
    const std::string theirs = temp.path + "/theirs";
    // The mode is the accepted 0700, which leaves the owner as the only thing to object to.
    mkdir(theirs.c_str(), 0700);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    try {
      watch::PrepareRunDirectory(theirs);
      ADD_FAILURE() << "another user's directory was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("owned by another user"), std::string::npos);
    }
  }
}

TEST(RunDirectory, TheSocketIsPrivateGoesAtCloseAndStaleOnesAreSwept) {
  TempDir temp;
  const std::string dir = temp.path + "/run";
  TestMachine m;
  std::string path;
  {
    // The inner block ends the server's life before the check that its socket file is gone.
    WatchServer server(m.machine, 4242);
    server.Listen(dir);
    path = server.SocketPath();
    EXPECT_EQ(path, dir + "/4242.sock");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket outlived its node";

  // A socket left by a process that is gone (killed before it could clean up), and one of a
  // living process that does not listen (yet): the first is swept, the second left alone.
  const pid_t child = fork();
  // _exit leaves the child at once, without running the exit handlers and buffered output it
  // copied from the test program.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child still holds its process number and could pass for a
  // living process.
  waitpid(child, nullptr, 0);
  auto leave = [&](pid_t pid) {
    const std::string stale = dir + "/" + watch::SocketName(static_cast<uint32_t>(pid));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // just what a killed node would.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    chmod(stale.c_str(), 0600);
    close(fd);
    return stale;
  };
  const std::string dead = leave(child);
  const std::string living = leave(getpid());
  // Listing also does the sweeping, so this call must come before the two access checks. Neither
  // socket is listed, as nobody listens on them.
  EXPECT_TRUE(ListNodes(dir).empty());
  EXPECT_NE(access(dead.c_str(), F_OK), 0) << "a dead node's socket was kept";
  EXPECT_EQ(access(living.c_str(), F_OK), 0) << "a living process's socket was removed";

  chmod(dir.c_str(), 0755);
  // The listing checks the directory's permissions as well, and throws instead of returning an
  // empty list.
  EXPECT_THROW(ListNodes(dir), std::runtime_error);
}

TEST(WatchView, DrawsTheNodesScreenAndSendsTheSysopsKeys) {
  TestMachine m;
  WatchServer server(m.machine, 99);
  server.describe = [] { return watch::NodeInfo{3, 99, "Tester", "", ""}; };
  Print(m, "Many Other Places");
  Pair pair;
  server.AddWatcher(pair.node());

  WatchView view;
  // One row more than the node's 25, which leaves row 26 for the status line.
  view.SetTerminalSize(26, 80);
  char buffer[65536];
  const ssize_t n = recv(pair.watcher(), buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  const std::string drawn = view.FromNode(buffer, static_cast<size_t>(n));
  EXPECT_NE(drawn.find("Many Other Places"), std::string::npos);
  ASSERT_TRUE(view.Info());
  EXPECT_EQ(view.Info()->node, 3);
  const std::string status = view.StatusBytes("node 3");
  EXPECT_NE(status.find("\x1b[26;1H"), std::string::npos);
  EXPECT_EQ(view.StatusBytes("node 3"), "") << "an unchanged status line is drawn again";
  // A resize draws the last screen anew at once, the status line after it.
  view.SetTerminalSize(30, 100);
  const std::string redrawn = view.Redraw();
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redrawn.find("Many Other Places"), std::string::npos);
  EXPECT_NE(view.StatusBytes("node 3"), "");
  EXPECT_EQ(WatchView().Redraw(), "") << "nothing to draw before the first screen";

  // F1 in xterm's form, F7 in the Linux console's, q, Enter, then the detach key and what
  // came after it, which stays here.
  const std::string typed = "\x1bOP\x1b[18~q\r\x1d" "x";
  // The view returns key messages ready for the node, not the bytes typed, so they can go to the
  // socket as they are.
  std::string keys = view.FromTerminal(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
  EXPECT_TRUE(view.detached());
  ASSERT_EQ(send(pair.watcher(), keys.data(), keys.size(), 0), static_cast<ssize_t>(keys.size()));
  server.Pump(0);
  std::vector<uint16_t> got;
  while (auto key = m.machine.keyboard.Pop()) got.push_back(*key);
  // Four keys and no x: what follows the detach key is not sent.
  EXPECT_EQ(got, (std::vector<uint16_t>{pc::KeyWord(0, pc::scan::F1), pc::KeyWord(0, pc::scan::F7),
                                        pc::KeyWithScanCode('q'), pc::KeyWithScanCode('\r')}));

  WatchView lone;
  const uint8_t escape = 0x1B;
  // A single escape byte may be the start of a function key's sequence, so it is held back until
  // more comes or FlushKeys makes it the Esc key.
  EXPECT_EQ(lone.FromTerminal(&escape, 1), "");
  EXPECT_TRUE(lone.KeysPending());
  EXPECT_EQ(lone.FlushKeys(), watch::KeyMessage(pc::KeyWithScanCode(0x1B)));

  WatchView confused;
  // The length is passed because the bytes hold a zero in the middle.
  confused.FromNode("Z\x01\x00x", 4);
  EXPECT_TRUE(confused.broken());
}

}  // namespace
}  // namespace korva::host
