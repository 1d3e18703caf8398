// Which multitasker the door finds under each kind of DOS, how it gives up its time slice, and
// the cursor of the shutdown.
#include "door/multitasker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_fixture.h"

namespace korva::door {
namespace {

using test::DoorRig;

// Every software interrupt the door makes on the watched vectors, as "21:3000", in order.
struct CallLog {
  std::vector<std::string> calls;

  // Puts a logging handler in front of the vector's present one. AX is noted before the call is
  // passed on, since that handler may change it: vector 0x21 with AX 0x3000 gives 21:3000.
  void Watch(pc::Cpu& cpu, uint8_t vector) {
    pc::InterruptHandler previous = cpu.GetVector(vector);
    cpu.SetVector(vector, [this, vector, previous](pc::Registers& r) {
      char text[16];
      std::snprintf(text, sizeof text, "%02X:%04X", vector, r.ax);
      calls.push_back(text);
      if (previous) previous(r);
    });
  }
};

struct KindCase {
  dos::DosKind kind;
  const char* name;
  uint8_t multitaskerKind;
  bool os2, desqview, windows, nt;
  std::vector<std::string> detection;
  std::vector<std::string> release;
};

TEST(Multitasker, DetectionAndReleasePerKind) {
  // Detection stops once the kind is settled: OS/2 is known from the DOS version call alone,
  // DESQview from the second call, Windows from the third; DOS 6 and NT need a fourth, 21:3306.
  // The release differs too: 2F:1680 for DOS 6, Windows and NT, the idle interrupt 28 for DOS 3,
  // both under OS/2, and for DESQview a pause (15:1000) between two stack switches.
  const std::vector<KindCase> cases = {
      {dos::DosKind::kDos6, "dos6", multitasker::kDos5, false, false, false, false,
       {"21:3000", "21:2B01", "2F:1600", "21:3306"}, {"2F:1680"}},
      {dos::DosKind::kDos3, "dos3", multitasker::kNone, false, false, false, false,
       {"21:3000", "21:2B01", "2F:1600"}, {"28:0000"}},
      {dos::DosKind::kOs2, "os2", multitasker::kOs2, true, false, false, false,
       {"21:3000"}, {"2F:1680", "28:0000"}},
      {dos::DosKind::kDesqview, "desqview", multitasker::kDesqview, false, true, false, false,
       {"21:3000", "21:2B01"}, {"15:101A", "15:1000", "15:1025"}},
      {dos::DosKind::kWindows, "windows", multitasker::kWindows, false, false, true, false,
       {"21:3000", "21:2B01", "2F:1600"}, {"2F:1680"}},
      {dos::DosKind::kNt, "nt", multitasker::kWindowsNt, false, false, false, true,
       {"21:3000", "21:2B01", "2F:1600", "21:3306"}, {"2F:1680"}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig door;
    dos::DosServices services(door.machine, c.kind);
    services.Install();
    CallLog log;
    // Watching starts after Install, so the log sits in front of the DOS services' handlers.
    for (uint8_t vector : {0x15, 0x21, 0x28, 0x2F}) log.Watch(door.machine.cpu, vector);

    Multitasker& m = door.kit.multitasker;
    m.DetectMultitasker();
    EXPECT_EQ(log.calls, c.detection);
    const DoorState& s = door.state;
    EXPECT_EQ(s.multitaskerKind, c.multitaskerKind);
    EXPECT_EQ(s.underOs2, c.os2);
    EXPECT_EQ(s.underDesqview, c.desqview);
    EXPECT_EQ(s.underWindows, c.windows);
    EXPECT_EQ(s.underWindowsNt, c.nt);

    m.ArmDesqview();
    EXPECT_EQ(s.desqviewArmed, c.desqview);
    // Drops whatever was logged so far, so the list below holds the release alone.
    log.calls.clear();
    const uint64_t idleBefore = door.machine.idleSteps;
    m.GiveUpSlice();
    EXPECT_EQ(log.calls, c.release);
    // The machine must really have idled, not just received the call.
    EXPECT_GT(door.machine.idleSteps, idleBefore);
  }
}

TEST(Multitasker, DesqviewPauseOnlyOnceArmed) {
  DoorRig door;
  dos::DosServices services(door.machine, dos::DosKind::kDesqview);
  services.Install();
  door.kit.multitasker.DetectMultitasker();
  CallLog log;
  log.Watch(door.machine.cpu, 0x15);
  // Nothing has called ArmDesqview here: detection alone must not lead to calls on interrupt 15.
  door.kit.multitasker.GiveUpSlice();
  EXPECT_TRUE(log.calls.empty());
}

TEST(Multitasker, CursorCoversTheTwoBottomScanLinesOfTheVgaFont) {
  DoorRig door;
  EXPECT_EQ(door.kit.multitasker.AdapterType(), adapter::kColourEga);
  EXPECT_EQ(door.kit.multitasker.CharHeight(), 16);
  door.machine.video.cursorStart = 0x20;
  door.kit.multitasker.RestoreCursor();
  EXPECT_EQ(door.machine.video.cursorStart, 14);
  EXPECT_EQ(door.machine.video.cursorEnd, 15);
}

// Without an EGA the equipment list tells a monochrome adapter from a colour one.
TEST(Multitasker, AdapterWithoutEgaFromTheEquipmentList) {
  struct Case {
    uint16_t equipment;
    uint8_t type, height;
  };
  // Bits 4 and 5 of the equipment word give the initial video mode: both set means monochrome, bit
  // 5 alone 80-column colour.
  for (const Case& c : {Case{0x0030, adapter::kMda, 14}, Case{0x0020, adapter::kCga, 8}}) {
    DoorRig door;
    // An empty video handler leaves the registers as they were, so a query for an EGA gets no
    // answer.
    door.machine.cpu.SetVector(0x10, [](pc::Registers&) {});
    door.machine.cpu.SetVector(0x11, [&](pc::Registers& r) { r.ax = c.equipment; });
    EXPECT_EQ(door.kit.multitasker.AdapterType(), c.type);
    EXPECT_EQ(door.kit.multitasker.CharHeight(), c.height);
  }
}

}  // namespace
}  // namespace korva::door
