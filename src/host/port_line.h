// src/host/port_line.h: one COM port's line under the two ways a program reaches it, the
// UART's registers and the resident FOSSIL driver. A program uses one of them, and whichever
// it uses owns the line for the run: the FOSSIL driver from its first call on the line (a
// program opening the port through it), the UART from the program's first access to its
// registers, and never against the FOSSIL driver once that has the line. Until then the
// caller's bytes wait in the host, so neither takes what the other's program reads.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/io_bus.h"
#include "pc/serial_line.h"
#include "pc/uart.h"

namespace korva::host {

class PortLine {
 public:
  explicit PortLine(pc::SerialLine& line);
  PortLine(const PortLine&) = delete;
  PortLine& operator=(const PortLine&) = delete;

  // The line as the UART sees it, and as the FOSSIL driver sees it.
  pc::SerialLine& ForUart() { return uartSide; }
  pc::SerialLine& ForFossil() { return fossilSide; }
  // Puts a watch over the UART's registers on the bus (the same addresses, attached after it),
  // so the program's first access to them is seen.
  void WatchRegisters(pc::IoBus& bus, pc::Uart& uart);

  enum class Owner { kNone, kUart, kFossil };
  Owner owner = Owner::kNone;

 private:
  // Everything goes through to the line, except what the owner decides.
  class Side : public pc::SerialLine {
   public:
    Side(PortLine& port, Owner me) : port(port), me(me) {}
    void Pump() override { port.line.Pump(); }
    void Flush() override { port.line.Flush(); }
    std::optional<pc::LineByte> Receive() override;
    bool CanSend() override;
    bool Send(uint8_t c) override;
    void SendBreak() override;
    pc::ModemLines Modem() override { return port.line.Modem(); }
    void SetControl(bool dtr, bool rts) override;
    void SetSettings(const pc::LineSettings& settings) override;
    int WaitDescriptor() const override { return port.line.WaitDescriptor(); }
    bool OutputPending() const override { return port.line.OutputPending(); }

   private:
    // Whether this side may move data and set the modem lines now; the FOSSIL driver's side
    // takes the line by asking.
    bool Active(bool claims);
    PortLine& port;
    Owner me;
  };

  class RegisterWatch : public pc::IoDevice {
   public:
    RegisterWatch(PortLine& port, pc::Uart& uart) : port(port), uart(uart) {}
    uint8_t In(uint16_t address) override;
    void Out(uint16_t address, uint8_t value) override;

   private:
    PortLine& port;
    pc::Uart& uart;
  };

  void UartTouched();

  pc::SerialLine& line;
  Side uartSide{*this, Owner::kUart};
  Side fossilSide{*this, Owner::kFossil};
  std::optional<RegisterWatch> watch;
};

}  // namespace korva::host
