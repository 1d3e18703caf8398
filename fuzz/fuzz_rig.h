// fuzz/fuzz_rig.h: what the fuzz targets share: the input cut into parts, a check that stops
// the run with a message the fuzzer keeps beside the input, and the door on a machine that
// lives as long as the fuzzing process and is put back to its first state before every input.
//
// A fresh machine per input would spend nearly all of each run building and clearing the
// megabyte and the screen; resetting one keeps every input's run the same from the same start,
// which is what makes a finding reproduce on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "comm/port_driver.h"
#include "console/tick_timer.h"
#include "door/door_kit.h"
#include "door/door_units.h"
#include "dos/drives.h"
#include "dos/file_system.h"
#include "dos/program.h"
#include "host/run/posix_files.h"
#include "test_machine.h"

namespace korva::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A property that failed: abort, so the fuzzer saves the input as a finding.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

// The input cut at a separator byte into exactly `count` parts; the last takes the rest.
inline std::vector<std::string> SplitParts(std::string_view text, char separator, size_t count) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < count) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.emplace_back(text);
  while (parts.size() < count) parts.emplace_back();
  return parts;
}

inline void WriteHostFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process's machine; no device is ever added to it, so only what a run can change is put
// back: the clock, the idle count, the keys, the vector table, the screen and the speaker.
class SharedMachine {
 public:
  static test::TestMachine& Fresh() {
    static SharedMachine shared;
    shared.Reset();
    return shared.rig;
  }

 private:
  SharedMachine() {
    for (int n = 0; n < 256; ++n) vectors[n] = rig.machine.cpu.GetVector(static_cast<uint8_t>(n));
    start = rig.clock.NowMicros();
  }
  void Reset() {
    pc::Machine& m = rig.machine;
    rig.clock.Set(start);
    m.idleSteps = 0;
    while (m.keyboard.Pop()) {
    }
    for (int n = 0; n < 256; ++n) m.cpu.SetVector(static_cast<uint8_t>(n), vectors[n]);
    if (!m.cpu.InterruptsEnabled()) m.cpu.EnableInterrupts();
    // The screen's contents are left: nothing a run does reads them back.
    if (m.crt.LastMode() != 3) m.crt.TextMode(3);
    m.crt.Window(1, 1, 80, 25);
    m.crt.textAttr = 0x07;
    m.crt.GotoXY(1, 1);
    m.crt.NoSound();
  }

  test::TestMachine rig;
  std::array<pc::InterruptHandler, 256> vectors;
  int64_t start = 0;
};

// A directory for the process, emptied before every input.
class SharedDirectory {
 public:
  static const std::filesystem::path& Fresh() {
    static SharedDirectory shared;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(shared.path)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
    return shared.path;
  }
  ~SharedDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }

 private:
  SharedDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korva-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Require(false, "a temporary directory");
    path = pattern;
  }
  std::filesystem::path path;
};

// The caller's end of a port as the driver table sees it: every byte sent is kept, the
// caller's keys are taken one by one.
struct CallerPort {
  comm::PortRecord record;
  std::string sent;
  std::deque<uint8_t> incoming;
  bool carrier = true;
};

// A door kit as start-up leaves it, in local mode, with drive C: on the process's directory;
// LORD is in C:\LORD and the program in C:\KORVA once MakeDirectories made them.
struct Door {
  test::TestMachine& rig = SharedMachine::Fresh();
  pc::ManualClock& clock = rig.clock;
  pc::Machine& machine = rig.machine;
  pc::Crt& crt = machine.crt;
  const std::filesystem::path& root = SharedDirectory::Fresh();
  host::PosixFiles hostFiles;
  dos::Drives drives{hostFiles};
  dos::FileSystem files{hostFiles, drives};
  dos::Program program{clock, crt};
  door::DoorUnits units{machine, program, files, dos::DosKind::kDos6};
  console::TickTimers& timers = units.timers;
  comm::Serial& serial = units.serial;
  door::DoorKit& kit = units.kit;
  door::DoorState& state = kit.state;
  CallerPort port;

  Door() {
    drives.Map('C', root.string());
    units.StartUnits();
    kit.multitasker.DetectMultitasker();
    crt.Window(1, 1, 80, 24);
    state.lordDir = "C:\\LORD\\";
    state.playerFileName = "C:\\LORD\\PLAYER.DAT";
    state.dropFileName = "C:\\LORD\\INFO.1";
    state.nodeText = "1";
    state.nodeNumber = 1;
    state.programDir = "C:\\KORVA\\";
    state.programName = "KORVA";
    state.programVersion = "2.02";
    state.commDriverName = "UART";
    state.localMode = true;
    state.graphicsMode = 3;
    state.colourEnabled = true;
    state.moreEnabled = false;
    timers.TimerStart(state.keyboardTimer, 180);
    timers.TimerStart(state.timeLimitTimer, 3600);
    timers.TimerStart(state.writeBackTimer, 3600);
  }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // C:\LORD with a PLAYER.DAT of two records, and C:\KORVA, for the targets that use files.
  void MakeDirectories() {
    std::filesystem::create_directories(root / "LORD");
    std::filesystem::create_directories(root / "KORVA");
    WriteHostFile(root / "LORD" / "PLAYER.DAT", std::string(2 * door::kPlayerRecordSize, '\x11'));
  }

  // A caller on the port; the emulator shows the output locally.
  void UseCaller() {
    state.localMode = false;
    state.port = &port.record;
    comm::PortDriver& d = serial.driver;
    d.TransmitReady = [](comm::PortRef) { return true; };
    d.WriteChar = [this](comm::PortRef, uint8_t c) {
      port.sent += static_cast<char>(c);
      serial.asyncStatus = comm::status::kOk;
    };
    d.CharReady = [this](comm::PortRef) { return !port.incoming.empty(); };
    d.ReadChar = [this](comm::PortRef, uint8_t& c) {
      c = port.incoming.front();
      port.incoming.pop_front();
      serial.asyncStatus = comm::status::kOk;
    };
    d.ReadModemStatus = [this](comm::PortRef) -> uint8_t { return port.carrier ? 0x88 : 0x08; };
    d.ReadLineStatus = [this](comm::PortRef) -> uint8_t {
      return port.incoming.empty() ? 0x60 : 0x61;
    };
    d.FlushBuffers = [this](comm::PortRef, bool input, bool) {
      if (input) port.incoming.clear();
    };
  }

  int Run(const std::function<void()>& body) { return program.Run(body); }
};

}  // namespace korva::fuzz
