// src/host/port_line.cpp: who owns a port's line, decided once per run.
#include "host/port_line.h"

namespace korva::host {

PortLine::PortLine(pc::SerialLine& line) : line(line) {}

void PortLine::WatchRegisters(pc::IoBus& bus, pc::Uart& uart) {
  watch.emplace(*this, uart);
  bus.Attach(uart.Base(), pc::uart::kRegisterCount, *watch);
}

void PortLine::UartTouched() {
  if (owner == Owner::kNone) owner = Owner::kUart;
}

uint8_t PortLine::RegisterWatch::In(uint16_t address) {
  port.UartTouched();
  return uart.In(address);
}

void PortLine::RegisterWatch::Out(uint16_t address, uint8_t value) {
  port.UartTouched();
  uart.Out(address, value);
}

bool PortLine::Side::Active(bool claims) {
  if (claims && me == Owner::kFossil && port.owner == Owner::kNone) port.owner = Owner::kFossil;
  return port.owner == me;
}

std::optional<pc::LineByte> PortLine::Side::Receive() {
  if (!Active(true)) return std::nullopt;  // the caller's bytes wait for the side that reads them
  return port.line.Receive();
}

bool PortLine::Side::CanSend() {
  // The side that does not own the line sends into nothing, as a UART whose lines are
  // connected elsewhere; the UART's side before it is touched has nothing to send.
  if (!Active(true) && port.owner != Owner::kNone) return true;
  return port.line.CanSend();
}

bool PortLine::Side::Send(uint8_t c) {
  if (!Active(true) && port.owner != Owner::kNone) return true;
  return port.line.Send(c);
}

void PortLine::Side::SendBreak() {
  if (Active(true) || port.owner == Owner::kNone) port.line.SendBreak();
}

// The port as the BBS left it (DTR up, its speed) is set through the UART's side before any
// program runs; the side that lost the line sets nothing on it any more.
void PortLine::Side::SetControl(bool dtr, bool rts) {
  if (Active(true) || port.owner == Owner::kNone) port.line.SetControl(dtr, rts);
}

void PortLine::Side::SetSettings(const pc::LineSettings& settings) {
  if (Active(true) || port.owner == Owner::kNone) port.line.SetSettings(settings);
}

}  // namespace korva::host
