// src/comm/fossil_driver.h: the port operations run through a resident FOSSIL driver, reached
// with software interrupt 14h (function in AH, port in DX). The resident driver owns the UART,
// its buffers and its interrupt; this side only translates the table's operations into calls
// and keeps the port record's images up to date.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "comm/port_driver.h"
#include "pc/cpu.h"

namespace korva::comm {

namespace fossil_call {
constexpr uint8_t kSetLine = 0x00;
constexpr uint8_t kSendWaiting = 0x01;
constexpr uint8_t kReceiveWaiting = 0x02;
constexpr uint8_t kStatus = 0x03;
constexpr uint8_t kInitialise = 0x04;
constexpr uint8_t kDeinitialise = 0x05;
constexpr uint8_t kDtr = 0x06;
constexpr uint8_t kPurgeOutput = 0x09;
constexpr uint8_t kPurgeInput = 0x0A;
constexpr uint8_t kSendIfRoom = 0x0B;
constexpr uint8_t kFlowControl = 0x0F;
constexpr uint8_t kDriverInfo = 0x1B;

constexpr uint16_t kSignature = 0x1954;  // AX after 04h when a driver serves the port

// Line status (AH of 03h).
constexpr uint8_t kDataWaiting = 0x01;
constexpr uint8_t kRoomToSend = 0x20;
// Modem status (AL of 03h): a bit every driver sets.
constexpr uint8_t kModemAlwaysSet = 0x08;
// A receive whose status has these three bits set timed out.
constexpr uint8_t kReceiveTimeout = 0x07;

// Function 0Fh.
constexpr uint8_t kObeyXoff = 0x01;
constexpr uint8_t kCtsRts = 0x02;
constexpr uint8_t kSendXoff = 0x08;

// The part of the driver information structure asked for.
constexpr uint16_t kInfoRequest = 21;
}  // namespace fossil_call

// The fields of the driver information structure that the driver uses.
struct FossilInfoArea {
  uint16_t inputSize = 0;
  uint16_t inputFree = 0;
  uint16_t outputSize = 0;
  uint16_t outputFree = 0;
  uint8_t baudByte = 0;  // bits 7..5: the baud code
};

// Made with std::make_shared only: a port's own close holds the driver, so the port can be
// closed at the end of the program whatever the table holds by then.
class FossilDriver : public std::enable_shared_from_this<FossilDriver> {
 public:
  explicit FossilDriver(Serial& serial);
  FossilDriver(const FossilDriver&) = delete;
  FossilDriver& operator=(const FossilDriver&) = delete;

  void InitPort(PortRef& ref, uint8_t portNumber, int32_t baud, uint8_t parity,
                uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                uint16_t options);
  void OpenPort(PortRef& ref, uint8_t portNumber, uint16_t inSize, uint16_t outSize);
  void ClosePort(PortRef& ref);
  void SetLine(PortRef port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
  void GetLine(PortRef port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
               uint8_t& stopBits, bool fromDevice);
  void SetModem(PortRef port, bool dtr, bool rts);
  void GetModem(PortRef port, bool& dtr, bool& rts);
  void ReadChar(PortRef port, uint8_t& c);
  void WriteChar(PortRef port, uint8_t c);
  bool CharReady(PortRef port);
  bool TransmitReady(PortRef port);
  uint8_t ReadLineStatus(PortRef port);
  uint8_t ReadModemStatus(PortRef port);
  void SetHardwareFlow(PortRef port, bool enable, uint16_t stopAt, uint16_t resumeAt,
                       uint16_t options);
  uint8_t HardwareFlowState(PortRef port);
  void SetSoftwareFlow(PortRef port, bool enable, uint16_t stopAt, uint16_t resumeAt,
                       uint16_t options);
  uint8_t SoftwareFlowState(PortRef port);
  void BufferStatus(PortRef port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                    uint16_t& outUsed);
  void FlushBuffers(PortRef port, bool input, bool output);
  void SendBreak(PortRef port);
  void SetFlowChars(PortRef port, uint8_t xon, uint8_t xoff, bool release);
  void ConfigureComPort(uint8_t com, uint16_t baseAddr, uint8_t irq, uint8_t vector);
  void ReportError(PortRef port, uint16_t code);

  // Software interrupt 14h with the register block; the results are left in it.
  void FossilCall();
  // Function 03h: both status images refreshed; true when a character is waiting.
  bool FossilStatus(PortRef port);
  bool DriverAnswers(PortRef port);  // a driver takes calls for the port
  void FossilInfo(PortRef port, FossilInfoArea& area);
  // The driver's code for a speed; none for a speed it does not offer.
  static std::optional<uint8_t> FossilBaudCode(int32_t baud);

  // The one register block that every call shares.
  pc::Registers regs;

 private:
  void Call(PortRef port, uint8_t function);
  void Call(PortRef port, uint8_t function, uint8_t al);

  Serial& serial;
};

// The table with the driver's 27 operations in place of those of base; PeekChar and
// StartTransmit are not offered and stay as base has them. Each operation holds the driver.
PortDriver FossilOperations(const std::shared_ptr<FossilDriver>& fossil, const PortDriver& base);

}  // namespace korva::comm
