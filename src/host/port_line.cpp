// src/host/port_line.cpp: the UART's view of its line, and the watch on its registers.
#include "host/port_line.h"

namespace korva::host {

void UartLine::WatchRegisters(pc::IoBus& bus, pc::Uart& uart) {
  watch.emplace(*this, uart);
  bus.Attach(uart.Base(), pc::uart::kRegisterCount, *watch);
}

std::optional<pc::LineByte> UartLine::Receive() {
  if (!touched) return std::nullopt;
  return line.Receive();
}

uint8_t UartLine::RegisterWatch::In(uint16_t address) {
  port.touched = true;
  return uart.In(address);
}

void UartLine::RegisterWatch::Out(uint16_t address, uint8_t value) {
  port.touched = true;
  uart.Out(address, value);
}

}  // namespace korva::host
