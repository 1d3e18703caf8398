// src/host/port_line.h: a COM port's line as its UART sees it. The UART takes nothing from the
// caller until the program first reaches its registers: before that no program reads the
// port, and a UART left alone would overrun on every byte, so whatever the caller typed ahead
// (between two programs, say) would be gone before the program opened the port. Until then
// the bytes wait in the host, for the UART or for the resident FOSSIL driver, whichever the
// program uses.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/io_bus.h"
#include "pc/serial_line.h"
#include "pc/uart.h"

namespace korva::host {

class UartLine : public pc::SerialLine {
 public:
  explicit UartLine(pc::SerialLine& line) : line(line) {}
  UartLine(const UartLine&) = delete;
  UartLine& operator=(const UartLine&) = delete;

  // Puts a watch over the UART's registers on the bus (the same addresses, attached after it),
  // so the program's first access to them is seen.
  void WatchRegisters(pc::IoBus& bus, pc::Uart& uart);
  bool Touched() const { return touched; }

  void Pump() override { line.Pump(); }
  void Flush() override { line.Flush(); }
  std::optional<pc::LineByte> Receive() override;
  bool CanSend() override { return line.CanSend(); }
  bool Send(uint8_t c) override { return line.Send(c); }
  void SendBreak() override { line.SendBreak(); }
  pc::ModemLines Modem() override { return line.Modem(); }
  void SetControl(bool dtr, bool rts) override { line.SetControl(dtr, rts); }
  void SetSettings(const pc::LineSettings& settings) override { line.SetSettings(settings); }
  int WaitDescriptor() const override { return line.WaitDescriptor(); }
  bool OutputPending() const override { return line.OutputPending(); }

 private:
  class RegisterWatch : public pc::IoDevice {
   public:
    RegisterWatch(UartLine& port, pc::Uart& uart) : port(port), uart(uart) {}
    uint8_t In(uint16_t address) override;
    void Out(uint16_t address, uint8_t value) override;

   private:
    UartLine& port;
    pc::Uart& uart;
  };

  pc::SerialLine& line;
  bool touched = false;
  std::optional<RegisterWatch> watch;
};

}  // namespace korva::host
