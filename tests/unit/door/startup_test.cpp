// Opening the door for a caller and closing it again: names, node, time, driver and port,
// banner, and what the shutdown writes back.
#include "door/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "door_fixture.h"

namespace korva::door {
namespace {

// Runs the door's startup and shutdown against the rig's simulated machine. A test writes a drop
// file, sets the parameters and calls Open, which opens the door inside the rig's Run, copies the
// state and halts with 42. An exit code of 0 therefore means that the run ended before that halt.
// What is still on the screen or in the files after Open is the work of the shutdown. The banner
// tests skip this path and call the startup object directly on a plain DoorRig.
constexpr int kOpened = 42;  // the body's own code once the door is open

// The defaults describe a local run: port 0 opens in local mode. The same function builds the file
// to be read and the one expected back, so a test names just the values that the run changes.
std::vector<std::string> DropLines(const std::string& minutes = "20",
                                   const std::string& graphics = "3",
                                   const std::string& port = "0") {
  // The position is the meaning: index 1 is the graphics mode, 4 the minutes, 8 the port and 11
  // the driver. A test that replaces a line by index depends on this order.
  return {"0", graphics, "RIP NO", "FAIRY NO", minutes, "Tester", "Top Dog", "Level 12",
          port, "2400", "7", "INTERNAL", kHostStatusOff, "CLEAN MODE OFF"};
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  // The last line gets its CR LF too, because the tests compare whole files byte for byte.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Adds to the rig what a whole run needs: parameters, files, and a record of what was true while
// the door was open. Params and PutFile have to come before Open, since OpenDoor reads both.
struct StartupRig : test::DoorRig {
  StartupRig() {
    state = DoorState{};  // as the program starts, not as the rig leaves it
    // Set after the reset above, which would wipe it; the status line shows this name.
    state.programName = "KORVA";
  }
  void Params(std::vector<std::string> params) {
    // The first argument is the program's own path, from which the test below expects the program
    // directory C:\DOORS\.
    program.SetParameters("C:\\DOORS\\KORVA.EXE", std::move(params));
  }
  void PutFile(const std::string& relative, const std::string& content) {
    std::filesystem::path path = dir.path / relative;
    // Lets a test name a file in a directory that does not exist yet, such as d/LORD/INFO.1.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps CR LF as written. The temporary stream closes at the end of the statement,
    // so the content is on disk before the door looks for it.
    std::ofstream(path, std::ios::binary) << content;
  }
  // A missing file reads as an empty string; a test that must tell the two apart asks Exists.
  std::string GetFile(const std::string& relative) const {
    std::ifstream in(dir.path / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(dir.path / relative);
  }
  // Opens the door; the state is kept as the open door left it, then the program ends.
  int Open(const std::function<void()>& whileOpen = {}) {
    return Run([&] {
      kit.startup.OpenDoor();
      // Copied before whileOpen runs, so changes made by the test's own callback do not show in
      // it. If OpenDoor ends the program, this line is not reached and the copy keeps its default
      // values.
      opened = state;
      if (whileOpen) whileOpen();
      // Reached only when neither the opening nor the callback has ended the run, which is what
      // makes 42 proof of an open door.
      program.Halt(kOpened);
    });
  }
  // True once the text has been on the screen at some pump, though the shutdown clears it.
  void WatchFor(const std::string& text) {
    machine.AddPump([this, text] { seen = seen || ScreenShows(text); });
  }

  DoorState opened;
  // Only ever goes from false to true, so one sighting is enough even if later pumps find the text
  // gone.
  bool seen = false;
};

TEST(OpenDoor, NamesFromTheCommandLine) {
  StartupRig door;
  // Drive D is a subdirectory here, so the test fails if the door looks for its files on another
  // drive.
  door.drives.Map('D', (door.dir.path / "d").string());
  door.PutFile("d/LORD/INFO.1", Joined(DropLines()));
  // Given without a closing backslash; the door adds it, and the file names expected below are
  // built on the completed directory.
  door.Params({"1", "D:\\LORD"});
  EXPECT_EQ(door.Open(), kOpened);
  EXPECT_EQ(door.opened.programDir, "C:\\DOORS\\");
  EXPECT_EQ(door.opened.lordDir, "D:\\LORD\\");
  EXPECT_EQ(door.opened.dropFileName, "D:\\LORD\\INFO.1");
  EXPECT_EQ(door.opened.playerFileName, "D:\\LORD\\PLAYER.DAT");
  EXPECT_TRUE(door.opened.localMode);
  EXPECT_EQ(door.opened.commDriverName, "UART");
  EXPECT_EQ(door.opened.clockSkip, 10);
}

TEST(OpenDoor, NodeZeroReadsInfoZeroAndBecomesOne) {
  StartupRig door;
  door.PutFile("INFO.0", Joined(DropLines()));
  door.Params({"0", "C:\\"});
  // No node yet. The pump runs many times, and 99 lets it keep just the first moment at which the
  // banner is visible.
  uint8_t nodeDuringBanner = 99;
  std::string statusDuringBanner;
  door.machine.AddPump([&] {
    if (nodeDuringBanner == 99 && door.ScreenShows("Compiled using")) {
      nodeDuringBanner = door.state.nodeNumber;
      statusDuringBanner = door.ScreenRow(25);
    }
  });
  EXPECT_EQ(door.Open(), kOpened);
  // The number turns from 0 to 1 after the banner, although the status line already says Node 1 by
  // then. The text form and the drop file name keep the 0 from the command line.
  EXPECT_EQ(nodeDuringBanner, 0);
  // The status line shows the node the run will use from its first drawing on.
  EXPECT_NE(statusDuringBanner.find("Top Dog Level 12 \x10KORVA"), std::string::npos)
      << statusDuringBanner;
  EXPECT_NE(statusDuringBanner.find("\x10Node 1 Local"), std::string::npos) << statusDuringBanner;
  EXPECT_EQ(door.opened.nodeNumber, 1);
  EXPECT_EQ(door.opened.nodeText, "0");
  EXPECT_EQ(door.opened.dropFileName, "C:\\INFO.0");
}

// Ends before the door's action is installed leave no trace at all.
TEST(OpenDoor, NodeThatIsNoByteEndsSilently) {
  // 256 and -1 lie just outside a byte, X is no number, 1X has a valid start and the last is
  // empty. INFO.1 exists, so a reader that stopped at the 1 of 1X would find a file and open the
  // door.
  for (const char* node : {"256", "-1", "X", "1X", ""}) {
    SCOPED_TRACE(node);
    StartupRig door;
    door.PutFile("INFO.1", Joined(DropLines()));
    door.Params({node, "C:\\"});
    EXPECT_EQ(door.Open(), 0);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(door.RowText(row), "");
    EXPECT_EQ(door.GetFile("INFO.1"), Joined(DropLines()));
  }
}

TEST(OpenDoor, HexNodeIsANumber) {
  StartupRig door;
  // The file name carries the parameter's text as typed, while the node number is its value, 255.
  door.PutFile("INFO.$FF", Joined(DropLines()));
  door.Params({"$FF", "C:\\"});
  EXPECT_EQ(door.Open(), kOpened);
  EXPECT_EQ(door.opened.nodeNumber, 255);
}

TEST(OpenDoor, TooFewParametersShowTheUsage) {
  StartupRig door;
  door.Params({"1"});
  const int64_t start = door.clock.NowMicros();
  EXPECT_EQ(door.Open(), 0);
  // The usage stays up for at least a second and a half of simulated time, and it is still there
  // after the end, since no shutdown has cleared the screen.
  EXPECT_GE(door.clock.NowMicros() - start, 1'500'000);
  EXPECT_EQ(door.RowText(1), "**** One or more of the required param strings are missing!!!! ****");
  EXPECT_EQ(door.RowText(2), "Make sure the following lines are in your 3RDPARTY.DAT file.");
  EXPECT_EQ(door.RowText(3), "Proper usage for this file is :");
  EXPECT_EQ(door.RowText(4), "KORVA * C:\\LORDs\\Directory");
}

TEST(OpenDoor, TimeLimitFromTheDropFile) {
  struct Case {
    const char* minutes;
    int32_t secondsAtOpen;  // what the time limit holds once the door is open
    const char* writtenBack;
  };
  // 2000 minutes are cut to a day, 1440 minutes or 86400 seconds. The minutes written back are
  // whole ones rounded down: after the banner about 1199 of 1200 seconds remain, which gives 19.
  for (const Case& c : {Case{"2000", 1440 * 60, "1439"}, Case{"20", 1200, "19"}}) {
    SCOPED_TRACE(c.minutes);
    StartupRig door;
    door.PutFile("INFO.1", Joined(DropLines(c.minutes)));
    door.Params({"1", "C:\\"});
    // A value that no case expects, so a callback that did not run fails the lower bound.
    int32_t left = -1;
    EXPECT_EQ(door.Open([&] { left = door.timers.TimerSecondsLeft(door.state.timeLimitTimer); }),
              kOpened);
    // The banner's half second has gone by.
    EXPECT_LE(left, c.secondsAtOpen);
    EXPECT_GE(left, c.secondsAtOpen - 1);
    EXPECT_EQ(door.GetFile("INFO.1"), Joined(DropLines(c.writtenBack)));
  }
}

// Time already used up: the first character of the banner meets the time limit.
TEST(OpenDoor, NoTimeLeftEndsAtTheFirstCharacter) {
  // The second value is the lowest 32-bit integer; turned into seconds by a plain multiplication
  // by 60 it would overflow, yet it has to end like -5. Both are written back as 0, not as a
  // negative number.
  for (const char* minutes : {"-5", "-2147483648"}) {
    SCOPED_TRACE(minutes);
    StartupRig door;
    door.PutFile("INFO.1", Joined(DropLines(minutes)));
    door.Params({"1", "C:\\"});
    door.WatchFor("(*** Time limit exceeded ***)");
    EXPECT_EQ(door.Open(), 0);
    EXPECT_TRUE(door.seen);
    EXPECT_EQ(door.GetFile("INFO.1"), Joined(DropLines("0")));
    // The rig fills the player file with 0x11, so a zero here shows that this ending wrote to the
    // record.
    EXPECT_EQ(door.ReadPlayerFile()[155], 0);
  }
}

// The sysop's time changes stay with this run; the untouched copy decides the minutes.
TEST(CloseDoor, MinutesWrittenBackIgnoreTheSysopsChanges) {
  StartupRig door;
  door.PutFile("INFO.1", Joined(DropLines("20")));
  door.Params({"1", "C:\\"});
  // 1200 seconds less 870 leave 330, or 5 whole minutes. Had the two additions of 120 seconds
  // counted, 570 seconds would give 9.
  door.Open([&] {
    door.kit.watchdogs.AddTime();
    door.kit.watchdogs.AddTime();
    door.clock.Advance(869'500'000);  // 14:30 after the start, with the banner's half second
  });
  EXPECT_EQ(door.GetFile("INFO.1"), Joined(DropLines("5")));
}

// Every run of an open door ends with one line for the BBS's log, naming why it ended.
TEST(CloseDoor, TheLogLineNamesTheEnd) {
  const struct {
    const char* what;
    // Holds the port for the drop file's port line, not a file's content: "0" is local, "2" names
    // a port.
    const char* dropFile;  // none: no INFO.1
    std::function<void(StartupRig&)> whileOpen;
    // In the order of reporting: where an error has a line of its own, it comes before the log
    // line.
    std::vector<std::string> reported;
  } cases[] = {
      {"an end of the program's own", "0", {}, {"node 1: Tester: quit; 19 minutes left"}},
      {"no drop file", nullptr, {},
       {"The INFO.* file was ** NOT ** found!!!", "node 1: : error 2; 0 minutes left"}},
      {"no port", "2", {},
       {"Async Structure was NOT initialized properly!", "node 1: Tester: error; 19 minutes left"}},
      {"a fatal file error", "0", [](StartupRig& r) { r.program.FatalIoError(101); },
       {"I/O error 101", "node 1: Tester: error 101; 19 minutes left"}},
      // Locally no keyboard time-out runs: the caller's time runs out.
      {"the time limit", "0", [](StartupRig& r) { r.kit.input.GetKey(); },
       {"node 1: Tester: time limit; 0 minutes left"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartupRig door;
    door.program.errorsEndInOrder = true;
    std::vector<std::string> reported;
    // Set before Open, because some of these cases end while the door is still opening.
    door.program.reportError = [&](const std::string& line) { reported.push_back(line); };
    if (c.dropFile) door.PutFile("INFO.1", Joined(DropLines("20", "3", c.dropFile)));
    door.Params({"1", "C:\\"});
    door.Open([&] {
      // Cases without an action hold an empty function, and calling one would throw.
      if (c.whileOpen) c.whileOpen(door);
    });
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(OpenDoor, PortOutsideTheRangeEndsAfterTheDropFileIsRead) {
  for (const char* port : {"9", "-1"}) {
    SCOPED_TRACE(port);
    StartupRig door;
    // Graphics mode 2 goes in and 3 is expected back, so the comparison also proves that the file
    // was rewritten and not just left alone.
    door.PutFile("INFO.1", Joined(DropLines("20", "2", port)));
    door.Params({"1", "C:\\"});
    EXPECT_EQ(door.Open(), 0);
    EXPECT_TRUE(door.state.dropFileRead);
    EXPECT_EQ(door.state.port, nullptr);
    // The port is kept as a byte: -1 wraps to 255, while 9 fits and returns as it came.
    const std::string portBack = std::string(port) == "9" ? "9" : "255";
    EXPECT_EQ(door.GetFile("INFO.1"), Joined(DropLines("20", "3", portBack)));
    EXPECT_FALSE(door.ScreenShows("Compiled using"));
  }
}

// No UART answers at the port named by the drop file.
TEST(OpenDoor, PortThatCannotBeOpenedEndsWithTheAsyncMessage) {
  StartupRig door;
  door.PutFile("INFO.1", Joined(DropLines("20", "3", "2")));
  door.Params({"1", "C:\\"});
  door.WatchFor("Async Structure was NOT initialized properly!");
  EXPECT_EQ(door.Open(), 0);
  EXPECT_TRUE(door.seen);
  EXPECT_EQ(door.serial.asyncStatus, comm::status::kNoUart);
  // The index counts from zero, so port 2 is index 1; the file still gets 2 back.
  EXPECT_EQ(door.state.comIndex, 1);
  // A null port does not mean a local run: here the caller is remote and the opening failed.
  EXPECT_FALSE(door.state.localMode);
  EXPECT_EQ(door.state.port, nullptr);
  EXPECT_EQ(door.GetFile("INFO.1"), Joined(DropLines("19", "3", "2")));
}

TEST(OpenDoor, GraphicsModes) {
  struct Case {
    const char* line;
    bool colour;
    const char* writtenBack;
  };
  // Mode 1 differs from the others in the colour flag alone. The caller's own mode is not kept for
  // the write-back, so each case returns 3.
  for (const Case& c : {Case{"1", false, "3"}, Case{"2", true, "3"}, Case{"3", true, "3"}}) {
    SCOPED_TRACE(c.line);
    StartupRig door;
    door.PutFile("INFO.1", Joined(DropLines("20", c.line)));
    door.Params({"1", "C:\\"});
    EXPECT_EQ(door.Open(), kOpened);
    EXPECT_EQ(door.opened.graphicsMode, 3);  // the emulator interprets everything locally
    EXPECT_EQ(door.opened.colourEnabled, c.colour);
    EXPECT_EQ(door.GetFile("INFO.1"), Joined(DropLines("19", c.writtenBack)));
  }
}

TEST(OpenDoor, FossilDriverWhenTheDropFileAsks) {
  StartupRig door;
  std::vector<std::string> lines = DropLines();
  // Replaces INTERNAL, which selects the UART driver. Port 0 keeps the run local, so the test
  // concerns the choice recorded in the state.
  lines[11] = "FOSSIL";
  door.PutFile("INFO.1", Joined(lines));
  door.Params({"1", "C:\\"});
  EXPECT_EQ(door.Open(), kOpened);
  EXPECT_EQ(door.opened.commMode, CommMode::kFossil);
  EXPECT_EQ(door.opened.commDriverName, "Fossil");
}

// A drop file that was never read holds nothing of the caller's: LORD's file stays untouched.
TEST(OpenDoor, MissingDropFileIsNotWrittenBack) {
  StartupRig door;
  door.Params({"1", "C:\\"});
  door.WatchFor("The INFO.* file was ** NOT ** found!!!");
  EXPECT_EQ(door.Open(), 0);
  EXPECT_TRUE(door.seen);
  // The shutdown must not create the file either.
  EXPECT_FALSE(door.Exists("INFO.1"));
}

TEST(CloseDoor, CursorResetAndNoPlayerWrite) {
  StartupRig door;
  door.PutFile("INFO.1", Joined(DropLines()));
  door.Params({"1", "C:\\"});
  const std::vector<uint8_t> player = door.ReadPlayerFile();
  // The shutdown's message is on the screen when the cursor is reset, before the last clear.
  bool messageAtCursorReset = false;
  const auto watchCursorReset = [&] {
    // The old handler is copied into the new one, because this local variable is gone by the time
    // the shutdown calls the interrupt.
    pc::InterruptHandler video = door.machine.cpu.GetVector(0x10);
    door.machine.cpu.SetVector(0x10, [&, video](pc::Registers& r) {
      // Function 1 of the BIOS video interrupt sets the cursor's shape.
      if (r.ah() == 0x01) {
        messageAtCursorReset = door.ScreenShows("De-initializing Async Handler!");
      }
      // Passed on, since the cursor lines checked at the end are set by the real handler.
      video(r);
    });
  };
  EXPECT_EQ(door.Open(watchCursorReset), kOpened);
  EXPECT_TRUE(messageAtCursorReset);
  // No record was read during this run, so the shutdown has nothing to write; the next test holds
  // one.
  EXPECT_EQ(door.ReadPlayerFile(), player);
  EXPECT_EQ(door.machine.video.cursorStart, 14);
  EXPECT_EQ(door.machine.video.cursorEnd, 15);
  EXPECT_EQ(door.RowText(1), "");
}

TEST(CloseDoor, HeldRecordIsWrittenBack) {
  StartupRig door;
  door.PutFile("INFO.1", Joined(DropLines()));
  door.Params({"1", "C:\\"});
  door.Open([&] {
    door.kit.dropFiles.ReadPlayer();
    // Changed in memory only; the test makes no write of its own, so the byte can reach the file
    // just through the shutdown.
    door.state.playerRecord[3] = 0x77;
  });
  EXPECT_EQ(door.ReadPlayerFile()[3], 0x77);
}

// Closed directly, the door takes its action off the chain: the end of the program does not
// close it a second time.
TEST(CloseDoor, RunsOnceHoweverItIsReached) {
  StartupRig door;
  door.PutFile("INFO.1", Joined(DropLines()));
  door.Params({"1", "C:\\"});
  door.Open([&] {
    door.kit.startup.CloseDoor();
    // Overwrites what the first closing wrote. Open then halts the program, and a second closing
    // would replace the marker.
    door.PutFile("INFO.1", "marker");
  });
  EXPECT_EQ(door.GetFile("INFO.1"), "marker");
}

std::vector<std::string> BannerOnScreen(test::DoorRig& door, int rows) {
  std::vector<std::string> shown;
  // The box starts at column 22, index 21, and is 35 cells wide: 33 inside and a border on each
  // side.
  for (int row = 1; row <= rows; ++row) shown.push_back(door.ScreenRow(row).substr(21, 35));
  return shown;
}

TEST(Banner, RowsFollowTheMultitaskerFlags) {
  struct Case {
    bool os2, desqview, windows;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {false, false, false, {}},
      {true, false, false, {"  Running in an OS/2 Dos Window  "}},
      {false, true, false, {"   Using Time Slicing Routines   "}},
      {false, false, true, {"      Running under Windows      "}},
      {true, true, true,
       {"  Running in an OS/2 Dos Window  ", "   Using Time Slicing Routines   ",
        "      Running under Windows      "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.size());
    test::DoorRig door;
    door.state.underOs2 = c.os2;
    door.state.underDesqview = c.desqview;
    door.state.underWindows = c.windows;
    std::vector<std::string> expected = {
        "\xDA" + std::string(33, '\xC4') + "\xBF",
        "\xB3         Compiled using          \xB3",
        "\xB3       FENNOdriver IGM           \xB3",
        "\xB3" + std::string(kBannerVersionRow) + "\xB3",
        "\xB3" + std::string(kBannerMakerRow) + "\xB3",
    };
    // The extra rows stand between the maker's row and the bottom edge, in the order OS/2,
    // DESQview, Windows. The box is thus 6 rows high without flags and 9 with all three.
    for (const std::string& row : c.extra) expected.push_back("\xB3" + row + "\xB3");
    expected.push_back("\xC0" + std::string(33, '\xC4') + "\xD9");
    EXPECT_EQ(door.kit.startup.BannerRows(), expected);

    const int64_t start = door.clock.NowMicros();
    door.kit.startup.ShowBanner();
    EXPECT_GE(door.clock.NowMicros() - start, 500'000);
    EXPECT_EQ(BannerOnScreen(door, static_cast<int>(expected.size())), expected);
    EXPECT_EQ(door.AttrAt(22, 1), 0x40);  // black on red
    EXPECT_EQ(door.AttrAt(22, static_cast<int>(expected.size())), 0x40);
    EXPECT_EQ(door.RowText(static_cast<int>(expected.size()) + 1), "");
  }
}

TEST(Banner, CallerSeesTheBoxInColour) {
  test::DoorRig door;
  door.UseCaller();
  door.kit.startup.ShowBanner();
  const std::string sent = door.TakeSent();
  // Searching backwards from position 0 can match only at the start, so this fixes the first bytes
  // sent: clear, black on red, then the position of the top left corner.
  EXPECT_EQ(sent.rfind("\x0c" + test::Esc("[0;30;41m") + "\r\n" + test::Esc("[1;22f") + "\xDA", 0),
            0u);
  // Row 6 is the bottom edge of the box when no multitasker flag is set.
  EXPECT_NE(sent.find(test::Esc("[6;22f") + "\xC0"), std::string::npos);
  // Twelve characters are CR LF and the ten of the closing colour sequence.
  EXPECT_EQ(sent.substr(sent.size() - 12), "\r\n" + test::Esc("[1;37;40m"));
}

TEST(Banner, OwnRowsNameTheVersion) {
  // The row test builds its expectation from this same constant and would accept a changed text;
  // here the version itself is pinned.
  EXPECT_NE(std::string(kBannerVersionRow).find("7.00"), std::string::npos);
}

}  // namespace
}  // namespace korva::door
