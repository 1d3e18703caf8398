// What the virtual DOS answers to the version and multitasker calls, kind by kind.
#include "dos/dos_services.h"

#include <gtest/gtest.h>

#include "test_machine.h"

namespace korva::dos {
namespace {

// Raises software interrupts on a test machine and checks the registers that come back, for each
// kind of DOS that can be imitated. Int fills a new register set, with zero for what the caller
// leaves out, and returns it as the handlers left it. Tests that need BIOS services install them
// before the DOS services, which then take their place in front and pass on calls that are not
// theirs.
pc::Registers Int(pc::Machine& machine, uint8_t vector, uint16_t ax, uint16_t bx = 0,
                  uint16_t cx = 0, uint16_t dx = 0) {
  pc::Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  machine.cpu.Interrupt(vector, r);
  return r;
}

struct KindCase {
  const char* name;
  uint8_t major, minor;
  bool desqview;        // 2B01h with the DESQview signature answers
  uint8_t windowsAl;    // AL after 1600h
  bool trueVersion;     // 3306h is known
  uint16_t trueBx;
};

// 3306h answers with the major version in the low byte of BX and the minor in the high byte: 1606h
// is 6.22, since 16h is 22. For nt the two calls differ: 3000h says 5.0, while 3205h is 5.50.
const KindCase kKinds[] = {
    {"dos6", 6, 22, false, 0x00, true, 0x1606},
    {"dos3", 3, 30, false, 0x00, false, 0},
    {"os2", 20, 0, false, 0x00, false, 0},
    {"desqview", 6, 22, true, 0x00, true, 0x1606},
    {"windows", 6, 22, false, 0x03, true, 0x1606},
    {"nt", 5, 0, false, 0x00, true, 0x3205},
};

TEST(DosServices, AnswersEachKindAsConfigured) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    // A new machine for each kind, so no handler installed for one kind answers for the next.
    test::TestMachine t;
    t.machine.bios.InstallServices();
    std::optional<DosKind> kind = ParseDosKind(c.name);
    ASSERT_TRUE(kind);
    DosServices dos(t.machine, *kind);
    dos.Install();

    pc::Registers version = Int(t.machine, 0x21, 0x3000);
    EXPECT_EQ(version.al(), c.major);
    EXPECT_EQ(version.ah(), c.minor);

    // CX and DX spell DESQ in ASCII. AL of FFh is the refusal of a bad date, so another value
    // means DESQview answered.
    pc::Registers dv = Int(t.machine, 0x21, 0x2B01, 0, 0x4445, 0x5351);
    EXPECT_EQ(dv.al() != 0xFF, c.desqview);

    EXPECT_EQ(Int(t.machine, 0x2F, 0x1600).al(), c.windowsAl);

    pc::Registers truth = Int(t.machine, 0x21, 0x3306);
    if (c.trueVersion) {
      EXPECT_EQ(truth.bx, c.trueBx);
    } else {
      EXPECT_EQ(truth.al(), 0xFF);
    }
  }
}

TEST(DosServices, UnknownKindIsRefused) {
  // Names are matched with their case: "dos6" is known, "DOS6" is not.
  EXPECT_FALSE(ParseDosKind("DOS6"));
  EXPECT_FALSE(ParseDosKind(""));
  EXPECT_FALSE(ParseDosKind("win95"));
}

// Without DESQview the signature is only a date DOS will not take.
TEST(DosServices, SetDateIsRefused) {
  test::TestMachine t;
  DosServices dos(t.machine, DosKind::kDos6);
  dos.Install();
  // 4 July 1996 is a valid date, so it is the setting itself that is refused.
  EXPECT_EQ(Int(t.machine, 0x21, 0x2B00, 0, 1996, 0x0704).al(), 0xFF);
  EXPECT_EQ(Int(t.machine, 0x21, 0x2B01, 0, 0x4445, 0x5351).al(), 0xFF);
}

TEST(DosServices, ReleaseCallsReachTheIdleStep) {
  struct Call {
    DosKind kind;
    uint8_t vector;
    uint16_t ax;
  };
  // Each row pairs a kind with a call by which programs give up their time slice.
  const Call calls[] = {
      {DosKind::kDos6, 0x2F, 0x1680},     {DosKind::kWindows, 0x2F, 0x1680},
      {DosKind::kDos3, 0x28, 0x0000},     {DosKind::kOs2, 0x28, 0x0000},
      {DosKind::kDesqview, 0x15, 0x1000},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    test::TestMachine t;
    t.machine.bios.InstallServices();
    DosServices dos(t.machine, c.kind);
    dos.Install();
    const int64_t before = t.clock.NowMicros();
    pc::Registers r = Int(t.machine, c.vector, c.ax);
    EXPECT_EQ(t.machine.idleSteps, 1u);
    EXPECT_GT(t.clock.NowMicros(), before);  // one tick of the manual clock
    // For INT 2Fh, AL of 0 tells the program that the call is supported.
    if (c.vector == 0x2F) {
      EXPECT_EQ(r.al(), 0x00);
    }
  }
}

// The stack switches of DESQview cost nothing; other INT 15h calls still reach the BIOS.
TEST(DesqviewServices, StackSwitchesDoNotIdleAndBiosStaysReachable) {
  test::TestMachine t;
  t.machine.bios.InstallServices();
  // Taken before the DESQview services are installed, as the answer they must leave unchanged.
  pc::Registers plain = Int(t.machine, 0x15, 0xC000);
  DosServices dos(t.machine, DosKind::kDesqview);
  dos.Install();
  Int(t.machine, 0x15, 0x101A);
  Int(t.machine, 0x15, 0x1025);
  EXPECT_EQ(t.machine.idleSteps, 0u);
  pc::Registers hooked = Int(t.machine, 0x15, 0xC000);
  EXPECT_EQ(hooked.ax, plain.ax);
  EXPECT_EQ(hooked.bx, plain.bx);
  EXPECT_EQ(hooked.es, plain.es);
  EXPECT_EQ(hooked.carry, plain.carry);
}

}  // namespace
}  // namespace korva::dos
