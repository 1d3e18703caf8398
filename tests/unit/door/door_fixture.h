// tests/unit/door/door_fixture.h: a whole door kit on a fresh test machine: drive C: on a
// temporary directory, the virtual DOS services, the serial unit started, and a scripted port
// whose driver operations record every byte sent to the caller.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "comm/port_driver.h"
#include "console/tick_timer.h"
#include "door/door_kit.h"
#include "door/door_units.h"
#include "door/drop_file.h"
#include "dos/drives.h"
#include "dos/file_system.h"
#include "dos/program.h"
#include "faulty_files.h"
#include "host/run/posix_files.h"
#include "test_machine.h"

namespace korva::test {

// The caller's end of a port, as the driver table sees it.
struct FakePort {
  comm::PortRecord record;
  std::string sent;            // every byte WriteChar took, in order
  std::deque<uint8_t> incoming;  // the caller's keys, taken one by one by ReadChar
  bool carrier = true;
  int notReady = 0;            // TransmitReady answers false this many more times
  uint16_t writeStatus = 0;    // asyncStatus left by the next WriteChar
  uint16_t readStatus = 0;     // asyncStatus left by the next ReadChar (a line error)
  int transmitAsks = 0;
  int charReadyAsks = 0;
  int flushes = 0;
};

// The drop file of the caller Tester with the minutes left, on a COM port ("0": local) and
// a driver named as LORD names them ("FOSSIL", "INTERNAL").
inline std::string TesterDropFile(const std::string& minutes, const std::string& com,
                                  const std::string& driver, const std::string& rip = "RIP NO") {
  const std::vector<std::string> lines = {
      "0", "3",  rip, "FAIRY NO", minutes, "Tester", "Top Dog", "Level 12",
      com, "2400", "7", driver,    door::kHostStatusOff, "CLEAN MODE OFF"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A directory of its own for each test, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korva-door-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The same in memory where the host offers it (/dev/shm), for sweeps of thousands of runs that
// create, rename and remove files.
struct MemoryDir {
  std::filesystem::path path;
  MemoryDir() {
    const bool shm = std::filesystem::is_directory("/dev/shm");
    std::string pattern =
        ((shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) /
         "korva-sweep-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~MemoryDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;
};

struct DoorRig {
  TestMachine rig;
  pc::ManualClock& clock = rig.clock;
  pc::Machine& machine = rig.machine;
  pc::Crt& crt = machine.crt;
  TempDir dir;
  host::PosixFiles hostFiles;
  FaultyFiles faulty{hostFiles};  // passes everything through until a test puts a fault in
  dos::Drives drives{faulty};
  dos::FileSystem files{faulty, drives};
  dos::Program program{clock, crt};
  door::DoorUnits units{machine, program, files, dos::DosKind::kDos6};
  console::TickTimers& timers = units.timers;
  comm::Serial& serial = units.serial;
  door::DoorKit& kit = units.kit;
  door::DoorState& state = kit.state;
  FakePort port;

  // A door as start-up leaves it, in local mode, with 60 minutes and a PLAYER.DAT of two
  // records (the caller is record 0). The clock's skip starts at 0 so that the first
  // character paints it.
  DoorRig() {
    drives.Map('C', dir.path.string());
    units.StartUnits();
    kit.multitasker.DetectMultitasker();
    crt.ClrScr();
    crt.Window(1, 1, 80, 24);
    state.lordDir = "C:\\";
    state.playerFileName = "C:\\PLAYER.DAT";
    state.dropFileName = "C:\\INFO.1";
    state.nodeText = "1";
    state.nodeNumber = 1;
    state.programName = "KORVA";
    state.programVersion = "2.02";
    state.commDriverName = "UART";
    state.localMode = true;
    state.graphicsMode = 3;
    state.colourEnabled = true;
    timers.TimerStart(state.keyboardTimer, 180);
    SetSecondsLeft(3600);
    timers.TimerStart(state.writeBackTimer, 3600);
    WritePlayerFile(std::vector<uint8_t>(2 * door::kPlayerRecordSize, 0x11));
  }
  DoorRig(const DoorRig&) = delete;
  DoorRig& operator=(const DoorRig&) = delete;

  // LORD's directory C:\LORD and the program's C:\KORVA, empty.
  void MakeLordAndProgramDirs() {
    std::filesystem::create_directories(dir.path / "LORD");
    std::filesystem::create_directories(dir.path / "KORVA");
  }

  void SetSecondsLeft(int32_t seconds) { timers.TimerStart(state.timeLimitTimer, seconds); }

  // A caller on the scripted port, the ANSI emulator showing the output locally.
  void UseCaller() {
    state.localMode = false;
    state.port = &port.record;
    comm::PortDriver& d = serial.driver;
    d.TransmitReady = [this](comm::PortRef) {
      ++port.transmitAsks;
      if (port.notReady > 0) {
        --port.notReady;
        return false;
      }
      return true;
    };
    d.WriteChar = [this](comm::PortRef, uint8_t c) {
      port.sent += static_cast<char>(c);
      serial.asyncStatus = port.writeStatus;
    };
    d.CharReady = [this](comm::PortRef) {
      ++port.charReadyAsks;
      return !port.incoming.empty();
    };
    d.ReadChar = [this](comm::PortRef, uint8_t& c) {
      c = port.incoming.front();
      port.incoming.pop_front();
      serial.asyncStatus = port.readStatus;
      port.readStatus = 0;
    };
    d.ReadModemStatus = [this](comm::PortRef) -> uint8_t { return port.carrier ? 0x88 : 0x08; };
    d.ReadLineStatus = [this](comm::PortRef) -> uint8_t {
      return port.incoming.empty() ? 0x60 : 0x61;
    };
    d.FlushBuffers = [this](comm::PortRef, bool input, bool) {
      ++port.flushes;
      if (input) port.incoming.clear();
    };
  }

  void CallerTypes(std::string_view keys) {
    for (char c : keys) port.incoming.push_back(static_cast<uint8_t>(c));
  }
  // What the caller got since the last call.
  std::string TakeSent() {
    std::string sent = port.sent;
    port.sent.clear();
    return sent;
  }

  // Runs the body as the program would and answers its exit code; the end-of-program chain
  // runs after it.
  int Run(const std::function<void()>& body) { return program.Run(body); }

  std::string ScreenRow(int row) const { return rig.ScreenRow(row); }
  uint8_t AttrAt(int column, int row) const { return rig.AttrAt(column, row); }
  uint8_t CharAt(int column, int row) const { return rig.CharAt(column, row); }
  // The screen row without its trailing blanks.
  std::string RowText(int row) const {
    std::string text = rig.ScreenRow(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  bool ScreenShows(std::string_view text) const {
    for (int row = 1; row <= pc::kScreenRows; ++row) {
      if (rig.ScreenRow(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  void WritePlayerFile(const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir.path / "PLAYER.DAT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadPlayerFile() const {
    std::ifstream in(dir.path / "PLAYER.DAT", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

// ESC and the rest of an ANSI sequence, for readable expectations.
inline std::string Esc(std::string_view body) { return "\x1b" + std::string(body); }

}  // namespace korva::test
