// src/comm/port_driver.h: the table of port operations (filled by exactly one driver), the
// port record, the list of open ports, the result word and the common operations on them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "comm/heap_path.h"
#include "pc/cpu.h"

namespace korva::pc {
class Machine;
}
namespace korva::dos {
class Program;
}
namespace korva::console {
class AnsiEmulator;
class TickTimers;
}  // namespace korva::console

namespace korva::comm {

namespace status {
constexpr uint16_t kOk = 0;
constexpr uint16_t kNoMemory = 8;
constexpr uint16_t kNoFreePosition = 2900;
constexpr uint16_t kNoCharWaitingUart = 2922;
constexpr uint16_t kNoFossil = 2950;
constexpr uint16_t kFossilLineRefused = 8900;
constexpr uint16_t kBadComOrBufferSize = 8901;
constexpr uint16_t kFossilBadBaud = 8903;
constexpr uint16_t kFossilFlowLines = 8904;
constexpr uint16_t kNotActivated = 8905;
constexpr uint16_t kNoUart = 8906;
constexpr uint16_t kFossilBadParity = 8907;
constexpr uint16_t kOverrun = 12901;
constexpr uint16_t kParityError = 12902;
constexpr uint16_t kFramingError = 12903;
constexpr uint16_t kBufferFull = 12921;
constexpr uint16_t kNoCharWaitingFossil = 12922;
constexpr uint16_t kFossilTimeout = 12923;
constexpr uint16_t kFlowThresholds = 18901;
constexpr uint16_t kBadBaud = 18903;
constexpr uint16_t kBadPeekOrFlow = 18904;
constexpr uint16_t kNotOffered = 18911;
}  // namespace status

namespace option {
constexpr uint16_t kRestoreWholeUart = 0x0010;
constexpr uint16_t kDropLinesOnClose = 0x0020;
constexpr uint16_t kRaiseDtrRts = 0x0040;
constexpr uint16_t kSecondController = 0x1000;
constexpr uint16_t kFossilWaitForRoom = 0x2000;
constexpr uint16_t kFossilRawFree = 0x4000;
constexpr uint16_t kFossilDiscountOne = 0x8000;
}  // namespace option

constexpr uint16_t defaultPortOptions = 0x0077;
constexpr uint16_t fossilOptions = 0xA000;
constexpr uint16_t protectedOptions = 0x1000;
constexpr uint8_t defaultXon = 0x11;
constexpr uint8_t defaultXoff = 0x13;
constexpr int kPortListSize = 36;

// A UART's registers and interrupt vector (filled by the UART driver).
struct UartSaveArea {
  uint8_t ier = 0, mcr = 0, lcr = 0, dll = 0, dlm = 0;
  uint8_t iir = 0;  // only from a 16550A: whether its FIFO was on
  pc::InterruptHandler vector;  // the COM port's vector, when its base is a known one
  bool hasVector = false;
  bool saved = false;
};

struct PortRecord;
using PortRef = PortRecord*;
class UartDriver;

struct PortRecord {
  uint16_t baseAddr = 0;
  uint16_t options = 0;
  uint16_t inSize = 0;
  uint16_t inCount = 0;
  uint16_t outSize = 0;
  uint16_t outCount = 0;
  uint16_t overflowCount = 0;
  uint16_t swStopAt = 0, swResumeAt = 0;
  uint16_t hwStopAt = 0, hwResumeAt = 0;
  int32_t baud = 0;
  uint8_t* inStart = nullptr;
  uint8_t* inHead = nullptr;
  uint8_t* inTail = nullptr;
  uint8_t* inEnd = nullptr;
  uint8_t* outStart = nullptr;
  uint8_t* outHead = nullptr;
  uint8_t* outTail = nullptr;
  uint8_t* outEnd = nullptr;
  uint8_t portNumber = 0;
  uint8_t vector = 0;
  uint8_t irq = 0;
  uint8_t ierShadow = 0;
  uint8_t listIndex = 0;
  uint8_t isrSlot = 0;
  uint8_t modemStatus = 0;
  uint8_t mcrShadow = 0;
  uint8_t lineStatus = 0;
  uint8_t lcrShadow = 0;
  uint8_t swFlowOpts = 0;
  bool txHeldByXoff = false;
  bool xoffSent = false;
  uint8_t xonChar = defaultXon, xoffChar = defaultXoff;
  bool txIdle = true;
  bool threArmed = false;
  bool is8250B = false;
  uint8_t parity = 0, dataBits = 8, stopBits = 1;
  uint8_t txFlowState = 0;
  uint8_t msrExpected = 0, msrWatched = 0;
  uint8_t mcrNormal = 0, rxFlowLines = 0;
  bool rxHeld = false;
  bool stripClass = false;
  std::function<void(PortRef&)> closeProc;
  std::function<void(void* errorData, uint16_t& code)> errorProc;
  void* errorData = nullptr;
  UartSaveArea uartSave;
};

// The 29 operations of one driver, in slot order, and the emulator's reply hook.
struct PortDriver {
  std::function<void(PortRef&, uint8_t com, int32_t baud, uint8_t parity, uint8_t dataBits,
                     uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options)>
      InitPort;
  std::function<void(PortRef&, uint8_t com, uint16_t inSize, uint16_t outSize)> OpenPort;
  std::function<void(PortRef&)> ClosePort;
  std::function<void(PortRef, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits)>
      SetLine;
  std::function<void(PortRef, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                     uint8_t& stopBits, bool fromDevice)>
      GetLine;
  std::function<void(PortRef, bool dtr, bool rts)> SetModem;
  std::function<void(PortRef, bool& dtr, bool& rts)> GetModem;
  std::function<void(PortRef, uint8_t& c)> ReadChar;
  std::function<void(PortRef, uint8_t& c, uint16_t position)> PeekChar;
  std::function<void(PortRef, uint8_t c)> WriteChar;
  std::function<void(PortRef)> StartTransmit;
  std::function<bool(PortRef)> CharReady;
  std::function<bool(PortRef)> TransmitReady;
  std::function<void(PortRef)> SendBreak;
  std::function<void(PortRef, bool hookVector)> ActivatePort;
  std::function<void(PortRef, bool restoreVector)> DeactivatePort;
  std::function<void(PortRef, UartSaveArea&)> SaveUartState;
  std::function<void(PortRef, const UartSaveArea&)> RestoreUartState;
  std::function<void(PortRef, uint16_t code)> ReportError;
  std::function<uint8_t(PortRef)> ReadLineStatus;
  std::function<uint8_t(PortRef)> ReadModemStatus;
  std::function<void(PortRef, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options)>
      SetHardwareFlow;
  std::function<uint8_t(PortRef)> HardwareFlowState;
  std::function<void(PortRef, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options)>
      SetSoftwareFlow;
  std::function<uint8_t(PortRef)> SoftwareFlowState;
  std::function<void(PortRef, uint8_t xon, uint8_t xoff, bool release)> SetFlowChars;
  std::function<void(PortRef, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                     uint16_t& outUsed)>
      BufferStatus;
  std::function<void(PortRef, bool input, bool output)> FlushBuffers;
  std::function<void(uint8_t com, uint16_t baseAddr, uint8_t irq, uint8_t vector)>
      ConfigureComPort;

  std::function<void(PortRef, uint8_t c)> replyCharHook;
};

// The serial unit: the table, the list of open ports, the result word and the common
// operations. One per run.
class Serial {
 public:
  Serial(pc::Machine& machine, dos::Program& program, console::AnsiEmulator& emulator,
         console::TickTimers& timers);

  // Unit start-up: emulator reset with its hooks, interrupt entries free, table not
  // activated, list empty, CloseAllPorts chained into the end of the program, tick source.
  void CommStartup();
  void ResetPortDriver();  // the not-activated operations
  void CloseAllPorts();

  // Driver selection, once per run before the port is opened.
  void UseUartDriver();  // all 29 slots; the driver and its COM table are kept for the run
  // The FOSSIL driver's operations (fossil_driver.cpp); PeekChar and StartTransmit stay.
  void UseFossilDriver();
  // Puts one driver's 29 operations into the table as a whole; replyCharHook is not a
  // driver's and stays as it is.
  void InstallDriver(const PortDriver& operations);

  // Slot 18 of both drivers: the one way an operation on an open port reports an error.
  void ReportError(PortRef port, uint16_t code);

  // A port record on the program's heap, as a driver's open allocates it; none when the heap
  // has no room. FreePortRecord releases it and sets the reference to none.
  PortRef NewPortRecord();
  void FreePortRecord(PortRef& port);

  void SetReplyPort(PortRef port);
  void ClearPortOption(PortRef port, uint16_t mask);
  bool PortOptionsOn(PortRef port, uint16_t mask);
  bool DataWaiting(PortRef port);
  void FlushInput(PortRef port);
  void FlushOutput(PortRef port);
  uint8_t ModemStatus(PortRef port, uint8_t keepMask);
  bool CarrierPresent(PortRef port);

  PortDriver driver;
  uint16_t asyncStatus = 0;
  std::array<PortRef, kPortListSize + 1> portList{};  // positions 1..36; 0 unused
  std::array<bool, 9> isrSlotFree{};                 // interrupt entries 1..8
  uint32_t closeAllToken = 0;                        // CloseAllPorts in the exit chain
  Heap heap;                                         // the program's heap
  std::shared_ptr<UartDriver> uart;                  // made when first chosen; keeps its tables

  pc::Machine& machine;
  dos::Program& program;
  console::AnsiEmulator& emulator;
  console::TickTimers& timers;

 private:
  PortDriver NotActivatedOperations();
};

}  // namespace korva::comm
