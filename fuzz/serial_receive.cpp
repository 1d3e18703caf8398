// fuzz/serial_receive.cpp: a caller's bytes through a serial port to the door: a UART model
// (any of the four chips) with the UART driver's interrupt service and rings, or the resident
// FOSSIL driver with the FOSSIL driver's calls, on a scripted line. The input is a script of
// what the caller and the door do: bytes arriving (some with line errors), pumps, reads and
// peeks, flushes, flow control set and changed, modem lines moving, a caller who stops
// reading, output. Whatever happens, the door reads only bytes the caller sent, in the order
// sent (some may be lost to overruns, flushes or flow characters, none made up), and the
// buffer figures stay within the rings.
//
// A caller who stops reading holds up a byte in the chip, and the driver waits for it to go as
// it waits on a real line; such a caller reads again once the door has waited a minute of the
// machine's time (a wait that nothing ends still ends the run as a finding).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>

#include "comm/port_driver.h"
#include "console/ansi_emulator.h"
#include "console/tick_timer.h"
#include "dos/program.h"
#include "fuzz_rig.h"
#include "pc/fossil.h"
#include "pc/scripted_line.h"
#include "pc/uart.h"
#include "test_machine.h"

using namespace korva;

namespace {

// Whether `got` is `sent` with some bytes left out.
bool IsSubsequence(const std::string& got, const std::string& sent) {
  size_t at = 0;
  for (char c : got) {
    at = sent.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  pc::ScriptedLine line;  // first: the chips and the resident driver sit on it until the end
  test::TestMachine rig;
  pc::Machine& machine = rig.machine;
  dos::Program program{rig.clock, machine.crt};
  console::AnsiEmulator emulator{machine.crt};
  console::TickTimers timers;
  comm::Serial serial{machine, program, emulator, timers};
  std::unique_ptr<pc::Fossil> resident;
  serial.CommStartup();
  uint64_t idleMark = 0;  // the machine's idle steps when the script last went on
  machine.AddPump([&] {
    constexpr uint64_t kMinuteOfIdleSteps = 60 * 18;
    if (!line.accepting && machine.idleSteps - idleMark > kMinuteOfIdleSteps) line.accepting = true;
  });

  const uint8_t driver = in.ConsumeIntegralInRange<uint8_t>(0, 4);
  if (driver < 4) {
    static constexpr pc::UartModel kModels[] = {pc::UartModel::k8250B, pc::UartModel::k16450,
                                                pc::UartModel::k16550, pc::UartModel::k16550A};
    machine.AddUart(0x3F8, 4, kModels[driver], line).Preset(38400);
    serial.UseUartDriver();
  } else {
    resident = std::make_unique<pc::Fossil>(machine);
    resident->ServePort(0, line, 38400);
    resident->Install();
    serial.UseFossilDriver();
  }
  comm::PortDriver& d = serial.driver;
  const uint16_t inSize = in.ConsumeIntegralInRange<uint16_t>(2, 2048);
  const uint16_t outSize = in.ConsumeIntegralInRange<uint16_t>(2, 2078);
  comm::PortRef port = nullptr;
  d.OpenPort(port, 0, inSize, outSize);
  if (port == nullptr || serial.asyncStatus != comm::status::kOk) return 0;

  std::string sent, got;
  while (in.remaining_bytes() > 0) {
    idleMark = machine.idleSteps;
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 11)) {
      case 0: {
        const std::string bytes = in.ConsumeRandomLengthString(64);
        line.Type(bytes);
        sent += bytes;
        break;
      }
      case 1: {
        const uint8_t c = in.ConsumeIntegral<uint8_t>();
        line.TypeWithErrors(c, in.ConsumeIntegral<uint8_t>() & 0x1E);
        sent += static_cast<char>(c);
        break;
      }
      case 2:
        machine.Pump();
        break;
      case 3: {
        int count = in.ConsumeIntegralInRange<int>(1, 300);
        while (count-- > 0 && d.CharReady(port)) {
          uint8_t c = 0;
          d.ReadChar(port, c);
          got += static_cast<char>(c);
        }
        break;
      }
      case 4: {
        uint8_t c = 0;
        d.PeekChar(port, c, in.ConsumeIntegral<uint16_t>());
        break;
      }
      case 5: {
        const bool input = in.ConsumeBool();
        d.FlushBuffers(port, input, in.ConsumeBool());
        break;
      }
      case 6: {
        const bool enable = in.ConsumeBool();
        const auto stopAt = in.ConsumeIntegral<uint16_t>();
        const auto resumeAt = in.ConsumeIntegral<uint16_t>();
        d.SetSoftwareFlow(port, enable, stopAt, resumeAt, in.ConsumeIntegral<uint8_t>() & 0x03);
        break;
      }
      case 7: {
        const bool enable = in.ConsumeBool();
        const auto stopAt = in.ConsumeIntegral<uint16_t>();
        const auto resumeAt = in.ConsumeIntegral<uint16_t>();
        d.SetHardwareFlow(port, enable, stopAt, resumeAt, in.ConsumeIntegral<uint8_t>());
        break;
      }
      case 8: {
        const uint8_t lines = in.ConsumeIntegral<uint8_t>();
        line.modem.dcd = lines & 1;
        line.modem.cts = lines & 2;
        line.modem.dsr = lines & 4;
        line.accepting = lines & 8;
        machine.Pump();
        break;
      }
      case 9: {
        // As the door's output does: a character goes only when there is room for it.
        const std::string bytes = in.ConsumeRandomLengthString(32);
        for (char c : bytes) {
          if (!d.TransmitReady(port)) break;
          d.WriteChar(port, static_cast<uint8_t>(c));
        }
        break;
      }
      case 10:
        rig.clock.Advance(in.ConsumeIntegralInRange<int64_t>(0, 200'000));
        machine.Pump();
        break;
      case 11: {
        uint8_t xon = in.ConsumeIntegral<uint8_t>(), xoff = in.ConsumeIntegral<uint8_t>();
        d.SetFlowChars(port, xon, xoff, in.ConsumeBool());
        break;
      }
    }
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    d.BufferStatus(port, inFree, outFree, inUsed, outUsed);
    // The FOSSIL driver shows the resident driver's buffers, its free output coarsely.
    const uint16_t inRing = resident ? pc::fossil::kReceiveBufferSize : inSize;
    const uint16_t outRing = resident ? pc::fossil::kTransmitBufferSize : outSize;
    fuzz::Require(inUsed <= inRing && inFree <= inRing, "input figures within the ring");
    fuzz::Require(outUsed <= outRing && (resident || outFree <= outRing),
                  "output figures within the ring");
  }
  fuzz::Require(IsSubsequence(got, sent), "the door reads only what the caller sent, in order");
  d.ClosePort(port);
  return 0;
}
