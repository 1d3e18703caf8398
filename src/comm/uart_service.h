// src/comm/uart_service.h: the data path of a UART port: the input and output rings, the
// interrupt handler that fills one and drains the other, the start of transmission, and
// XON/XOFF and modem-line flow control.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port_driver.h"
#include "pc/cpu.h"

namespace korva::comm {

// SetHardwareFlow's option bits.
namespace hw_flow {
constexpr uint16_t kHoldWithDtr = 0x01;
constexpr uint16_t kHoldWithRts = 0x02;
constexpr uint16_t kSendOnDsr = 0x04;
constexpr uint16_t kSendOnCts = 0x08;
constexpr uint16_t kDtrReleasedLow = 0x10;
constexpr uint16_t kRtsReleasedLow = 0x20;
constexpr uint16_t kDsrLow = 0x40;
constexpr uint16_t kCtsLow = 0x80;
}  // namespace hw_flow

// SetSoftwareFlow's option bits.
namespace sw_flow {
constexpr uint8_t kHoldRemote = 0x01;
constexpr uint8_t kObeyRemote = 0x02;
}  // namespace sw_flow

class UartService {
 public:
  explicit UartService(Serial& serial);
  UartService(const UartService&) = delete;
  UartService& operator=(const UartService&) = delete;

  void ReadChar(PortRef port, uint8_t& c);
  void PeekChar(PortRef port, uint8_t& c, uint16_t n);
  void WriteChar(PortRef port, uint8_t c);
  void StartTransmit(PortRef port);
  bool CharReady(PortRef port);
  bool TransmitReady(PortRef port);
  void BufferStatus(PortRef port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                    uint16_t& outUsed);
  void FlushBuffers(PortRef port, bool input, bool output);
  void SetHardwareFlow(PortRef port, bool enable, uint16_t stopAt, uint16_t resumeAt,
                       uint16_t options);
  uint8_t HardwareFlowState(PortRef port);
  void SetSoftwareFlow(PortRef port, bool enable, uint16_t stopAt, uint16_t resumeAt,
                       uint16_t options);
  uint8_t SoftwareFlowState(PortRef port);
  void SetFlowChars(PortRef port, uint8_t xon, uint8_t xoff, bool release);

  // The handler of interrupt entry k (1..8): it serves the port at list position k.
  const pc::InterruptHandler& Entry(uint8_t k) const { return entries[k]; }

  void UartInterrupt(PortRef port);
  void TransmitNext(PortRef port);
  void SendNow(PortRef port, uint8_t c);

 private:
  uint8_t In(PortRef port, uint16_t offset);
  void Out(PortRef port, uint16_t offset, uint8_t value);
  void Receive(PortRef port, uint8_t iir);
  void TransmitterEmpty(PortRef port);
  void ModemChange(PortRef port);
  void ResumeTransmit(PortRef port);
  void HoldRemote(PortRef port);

  Serial& serial;
  std::array<pc::InterruptHandler, 9> entries;  // 1..8; 0 unused
};

}  // namespace korva::comm
