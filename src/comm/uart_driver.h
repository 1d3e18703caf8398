// src/comm/uart_driver.h: the driver that runs an 8250-family UART directly: the COM port
// resources, the chip's classification, opening and closing with the interrupt hooked, the
// saved UART state, line settings, modem lines and break. The data path is in uart_service.h.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port_driver.h"
#include "comm/uart_service.h"

namespace korva::pc {
class Machine;
}

namespace korva::comm {

// Register offsets from the base address, the bits the driver uses, and the interrupt
// controllers' ports.
namespace uart {
constexpr uint16_t kRbr = 0, kThr = 0, kDll = 0;
constexpr uint16_t kIer = 1, kDlm = 1;
constexpr uint16_t kIir = 2, kFcr = 2;
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint16_t kScr = 7;

constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;
constexpr uint8_t kIirNonePending = 0x01;
constexpr uint8_t kIirFifoBits = 0xC0;
constexpr uint8_t kIirFifoOn = 0x80;
constexpr uint8_t kIirFifoUsable = 0x40;

constexpr uint8_t kIerNoTransmit = 0x0D;  // received data, line status, modem status
constexpr uint8_t kIerAll = 0x0F;         // the same and THR empty

constexpr uint16_t kPic1Command = 0x20, kPic1Mask = 0x21;
constexpr uint16_t kPic2Command = 0xA0, kPic2Mask = 0xA1;
constexpr uint8_t kEoi = 0x20;
constexpr uint8_t kCascadeBit = 0x04;
}  // namespace uart

// DetectUart's answers.
namespace uart_type {
constexpr uint8_t kNone = 0;
constexpr uint8_t k8250B = 1;
constexpr uint8_t k16450 = 2;  // "8250A/16450"
constexpr uint8_t k16550 = 3;
constexpr uint8_t k16550A = 4;
}  // namespace uart_type

struct ComResources {
  uint16_t base = 0;
  uint8_t irq = 0;
  uint8_t vector = 0;
};

constexpr std::array<ComResources, 8> kInitialComTable = {{
    {0x3F8, 4, 0x0C}, {0x2F8, 3, 0x0B}, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
}};
// COM3 and COM4 at the PS/2's addresses, or at the usual ones.
constexpr std::array<ComResources, 2> kPs2Com34 = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
constexpr std::array<ComResources, 2> kStandardCom34 = {{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};

namespace com_select {
constexpr uint8_t kPs2 = 0;
constexpr uint8_t kStandard = 1;
constexpr uint8_t kByMachine = 2;
constexpr uint8_t kKeep = 3;
}  // namespace com_select

constexpr uint16_t kMinBuffer = 10;
constexpr uint16_t kMaxBuffer = 65521;
constexpr int kUartPositions = 8;  // positions 1..8 of the port list go with the entries

class UartDriver {
 public:
  explicit UartDriver(Serial& serial);
  UartDriver(const UartDriver&) = delete;
  UartDriver& operator=(const UartDriver&) = delete;

  // All 29 operations of this driver, for the port driver table.
  PortDriver Operations();

  void OpenPort(PortRef& ref, uint8_t com, uint16_t inSize, uint16_t outSize);
  void InitPort(PortRef& ref, uint8_t com, int32_t baud, uint8_t parity, uint8_t dataBits,
                uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options);
  void ClosePort(PortRef& ref);
  void SetLine(PortRef port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
  void GetLine(PortRef port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
               uint8_t& stopBits, bool fromDevice);
  void SetModem(PortRef port, bool dtr, bool rts);
  void GetModem(PortRef port, bool& dtr, bool& rts);
  void SendBreak(PortRef port);
  void ActivatePort(PortRef port, bool hookVector);
  void DeactivatePort(PortRef port, bool restoreVector);
  void SaveUartState(PortRef port, UartSaveArea& area);
  void RestoreUartState(PortRef port, const UartSaveArea& area);
  uint8_t ReadLineStatus(PortRef port);
  uint8_t ReadModemStatus(PortRef port);
  void ConfigureComPort(uint8_t com, uint16_t base, uint8_t irq, uint8_t vector);

  bool IsPs2Machine();
  uint8_t DetectUart(uint16_t base, bool presenceTest);
  bool UartPresent(uint16_t base);
  bool UartIerTest(uint16_t base);
  void SetUartFifo(uint16_t base, bool enable, uint8_t level);

  std::array<ComResources, 8> comTable = kInitialComTable;
  uint8_t comSelectMode = com_select::kByMachine;

  UartService service;

 private:
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  void ChooseCom34(uint8_t com);
  void SaveRegisters(PortRef port, UartSaveArea& area);
  void RestoreRegisters(PortRef port, const UartSaveArea& area);
  void ClearPending(PortRef port);
  void SetIrqMasked(uint8_t irq, bool masked);
  // Gives back what a failed open or a close took: rings, position, entry and record.
  void Release(PortRef& record);

  Serial& serial;
  pc::Machine& machine;
};

}  // namespace korva::comm
