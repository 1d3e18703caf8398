// src/comm/fossil_driver.cpp
#include "comm/fossil_driver.h"

#include "pc/machine.h"

namespace korva::comm {

namespace {

// Indexed by the top three bits of the information area's baud byte, the reverse of
// FossilBaudCode. Codes 0 and 1 carry the two highest speeds, so the table does not rise in order:
// byte 0xE3 gives index 7, which is 9600.
constexpr int32_t kBaudOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The information area lies in the program's own data segment, where the driver writes it.
constexpr uint16_t kInfoSegment = 0x1000;
constexpr uint16_t kInfoOffset = 0x0000;

// Byte offsets into the information area. The sizes and free counts are 16-bit words and the baud
// field is one byte; the last offset, 18, lies inside the 21 bytes that FossilInfo asks for.
constexpr uint8_t kInfoInputSize = 8;
constexpr uint8_t kInfoInputFree = 10;
constexpr uint8_t kInfoOutputSize = 12;
constexpr uint8_t kInfoOutputFree = 14;
constexpr uint8_t kInfoBaud = 18;

// OpenPort starts its search here, so ports opened through this driver never take a lower position
// of the port list.
constexpr int kFirstFossilPosition = 9;

// Parity codes of the line parameter byte; Mark and Space have none.
std::optional<uint8_t> ParityCode(uint8_t parity) {
  // The codes fill a two-bit field and are not consecutive: parity 2 is sent as binary 11. A value
  // without a code makes SetLine refuse before it calls the driver.
  switch (parity) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3;
    default: return std::nullopt;
  }
}

}  // namespace

FossilDriver::FossilDriver(Serial& serial) : serial(serial) {}

std::optional<uint8_t> FossilDriver::FossilBaudCode(int32_t baud) {
  // The division drops the last digit, so 38400 is matched as 3840. A speed such as 115200 becomes
  // 11520, matches no case and gives none.
  switch (baud / 10) {
    case 30: return 2;
    case 60: return 3;
    case 120: return 4;
    case 240: return 5;
    case 480: return 6;
    case 960: return 7;
    case 1920: return 0;
    case 3840: return 1;
    default: return std::nullopt;
  }
}

void FossilDriver::FossilCall() { serial.machine.cpu.Interrupt(0x14, regs); }

// Sets only AH and DX. AL, CX, ES and DI keep what the caller put there, which the overload with
// AL and FossilInfo depend on. The results must be taken from regs before the next call overwrites
// them.
void FossilDriver::Call(PortRef port, uint8_t function) {
  regs.SetAh(function);
  regs.dx = port->portNumber;
  FossilCall();
}

void FossilDriver::Call(PortRef port, uint8_t function, uint8_t al) {
  regs.SetAl(al);
  Call(port, function);
}

bool FossilDriver::FossilStatus(PortRef port) {
  Call(port, fossil_call::kStatus);
  // Both images are stored on each status call, so TransmitReady and the two status readers can
  // take their answer from the record straight afterwards.
  port->modemStatus = regs.al();
  port->lineStatus = regs.ah();
  return (regs.ah() & fossil_call::kDataWaiting) != 0;
}

// A status call sent with AL 0: a driver that answers it sets the modem status bit that is
// always set, which a call handed back untouched cannot show.
bool FossilDriver::DriverAnswers(PortRef port) {
  regs.SetAh(fossil_call::kStatus);
  regs.SetAl(0);
  regs.dx = port->portNumber & 7;  // the port that 00h was sent for
  FossilCall();
  return (regs.al() & fossil_call::kModemAlwaysSet) != 0;
}

void FossilDriver::FossilInfo(PortRef port, FossilInfoArea& area) {
  pc::Memory& memory = serial.machine.memory;
  const uint32_t at = pc::Linear(kInfoSegment, kInfoOffset);
  // Fields that the driver does not fill in read as all ones. With size and free both 0xFFFF,
  // BufferStatus works out 0 bytes used.
  for (uint16_t i = 0; i < fossil_call::kInfoRequest; ++i) memory.Write8(at + i, 0xFF);
  // CX holds the length and ES:DI the address of the area; they are set before Call, which leaves
  // them alone.
  regs.cx = fossil_call::kInfoRequest;
  regs.es = kInfoSegment;
  regs.di = kInfoOffset;
  Call(port, fossil_call::kDriverInfo);
  area.inputSize = memory.Read16(at + kInfoInputSize);
  area.inputFree = memory.Read16(at + kInfoInputFree);
  area.outputSize = memory.Read16(at + kInfoOutputSize);
  area.outputFree = memory.Read16(at + kInfoOutputFree);
  area.baudByte = memory.Read8(at + kInfoBaud);
}

// The buffer sizes are ignored because the resident driver has its own buffers. On each failure
// ref is set to none and the reason is left in asyncStatus; the port is listed and handed out only
// once its record is complete.
void FossilDriver::OpenPort(PortRef& ref, uint8_t portNumber, uint16_t, uint16_t) {
  serial.asyncStatus = status::kOk;
  regs.SetAh(fossil_call::kInitialise);
  regs.bx = 0;
  regs.dx = portNumber;
  FossilCall();
  if (regs.ax != fossil_call::kSignature) {
    serial.asyncStatus = status::kNoFossil;
    ref = nullptr;
    return;
  }
  // From here on a failure leaves the resident driver initialised for the port.
  PortRef port = serial.NewPortRecord();
  if (port == nullptr) {
    serial.asyncStatus = status::kNoMemory;
    ref = nullptr;
    return;
  }
  // The loop tests the range before it reads the list. It ends either on a free position or one
  // past the end, and in the latter case the new record has to be released again.
  int position = kFirstFossilPosition;
  while (position <= kPortListSize && serial.portList[position] != nullptr) ++position;
  if (position > kPortListSize) {
    serial.FreePortRecord(port);
    serial.asyncStatus = status::kNoFreePosition;
    ref = nullptr;
    return;
  }

  // ClosePort and a failed InitPort find the list position to empty through this index.
  port->listIndex = static_cast<uint8_t>(position);
  port->portNumber = portNumber;
  port->mcrShadow = 0;
  port->swFlowOpts = 0;
  port->txHeldByXoff = false;
  port->xoffSent = false;
  port->xonChar = defaultXon;
  port->xoffChar = defaultXoff;
  port->msrWatched = 0;
  port->rxFlowLines = 0;
  port->rxHeld = false;
  port->txFlowState = 0;
  port->options = defaultPortOptions | fossilOptions;
  port->txIdle = true;
  port->lineStatus = 0;
  // The lambda holds a share of the driver, so CloseAllPorts can still close this port after
  // another table has been installed. shared_from_this needs an object already owned by a
  // shared_ptr.
  port->closeProc = [self = shared_from_this()](PortRef& r) { self->ClosePort(r); };
  port->errorProc = nullptr;
  port->errorData = nullptr;
  port->stripClass = false;
  port->inSize = 0xFFFF;
  port->outSize = 0xFFFF;
  port->inCount = 0;
  port->outCount = 0;
  // The record's own fields are passed as the outputs, so the speed read from the driver becomes
  // the recorded one. SetLine falls back on it when it is called with speed 0.
  GetLine(port, port->baud, port->parity, port->dataBits, port->stopBits, true);

  serial.portList[position] = port;
  ref = port;
}

void FossilDriver::InitPort(PortRef& ref, uint8_t portNumber, int32_t baud, uint8_t parity,
                            uint8_t dataBits, uint8_t stopBits, uint16_t inSize,
                            uint16_t outSize, uint16_t options) {
  serial.asyncStatus = status::kOk;
  OpenPort(ref, portNumber, inSize, outSize);
  // After a failed open ref is none, so SetLine must not be reached with it.
  if (serial.asyncStatus != status::kOk) return;
  SetLine(ref, baud, parity, dataBits, stopBits);
  if (serial.asyncStatus != status::kOk) {
    // The record goes, the resident driver stays initialised.
    serial.portList[ref->listIndex] = nullptr;
    serial.FreePortRecord(ref);
    return;
  }
  // The caller's options replace the defaults set by OpenPort, except that the protected bits
  // found there stay on whatever the caller passes.
  ref->options = static_cast<uint16_t>(options | (ref->options & protectedOptions));
}

void FossilDriver::ClosePort(PortRef& ref) {
  serial.asyncStatus = status::kOk;
  if (ref == nullptr) return;
  // The call takes the port number from the record, so it has to come before the record is
  // released.
  Call(ref, fossil_call::kDeinitialise);
  // The reference may be the list position itself: take the position before the release.
  const uint8_t position = ref->listIndex;
  PortRef port = ref;
  ref = nullptr;
  // The record's own close may hold the last reference to this driver.
  const std::shared_ptr<FossilDriver> keep = shared_from_this();
  serial.FreePortRecord(port);
  if (position <= kPortListSize) serial.portList[position] = nullptr;
}

void FossilDriver::SetLine(PortRef port, int32_t baud, uint8_t parity, uint8_t dataBits,
                           uint8_t stopBits) {
  serial.asyncStatus = status::kOk;
  uint8_t baudCode = 0;
  // Speed 0 means keep the present speed: its code is sent again, because the parameter byte
  // always carries one. A recorded speed without a code is sent as code 0.
  if (baud == 0) {
    baudCode = FossilBaudCode(port->baud).value_or(0);
  } else {
    const std::optional<uint8_t> code = FossilBaudCode(baud);
    if (!code) {
      serial.driver.ReportError(port, status::kFossilBadBaud);
      return;
    }
    baudCode = *code;
  }
  const std::optional<uint8_t> parityCode = ParityCode(parity);
  if (!parityCode) {
    serial.driver.ReportError(port, status::kFossilBadParity);
    return;
  }
  // Each field kept to its own bits, so a stray data bit or stop bit count cannot change the
  // speed or the parity.
  const uint8_t parameters =
      static_cast<uint8_t>(baudCode << 5 | *parityCode << 3 | ((stopBits - 1) & 0x01) << 2 |
                           ((dataBits - 5) & 0x03));
  // For 9600 baud, no parity, 8 data bits and 1 stop bit the byte is 7 << 5 | 0 | 0 | 3 = 0xE3.
  // For 2400 baud, parity 2, 7 data bits and 1 stop bit it is 0xA0 | 0x18 | 0 | 2 = 0xBA.
  regs.SetAh(fossil_call::kSetLine);
  regs.SetAl(parameters);
  regs.dx = port->portNumber & 7;
  // Saved because the call leaves its answer in the same register block.
  const uint16_t sent = regs.ax;
  FossilCall();
  // A driver that did not take the call hands the registers back as they were; but the status
  // that a driver answers with can equal the AX sent, so that case is asked once more.
  if (regs.ax == sent && !DriverAnswers(port)) {
    serial.driver.ReportError(port, status::kFossilLineRefused);
    return;
  }
  // The record changes only after the driver has taken the call, so a refused setting leaves the
  // old values in place. Speed 0 leaves the recorded speed as it was.
  if (baud != 0) port->baud = baud;
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
}

void FossilDriver::GetLine(PortRef port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                           uint8_t& stopBits, bool fromDevice) {
  if (!fromDevice) {
    baud = port->baud;
    parity = port->parity;
    dataBits = port->dataBits;
    stopBits = port->stopBits;
    return;
  }
  FossilInfoArea area;
  FossilInfo(port, area);
  // The shift leaves 0..7, so the index always lies inside the table.
  baud = kBaudOfCode[area.baudByte >> 5];
  // Only the speed is decoded from the byte; the other three values are fixed at no parity, 8 data
  // bits and 1 stop bit.
  parity = 0;
  dataBits = 8;
  stopBits = 1;
}

void FossilDriver::SetModem(PortRef port, bool dtr, bool rts) {
  Call(port, fossil_call::kDtr, dtr ? 1 : 0);
  // RTS belongs to the resident driver: it is only recorded.
  port->mcrShadow = static_cast<uint8_t>((port->mcrShadow & ~0x03) | (dtr ? 0x01 : 0) |
                                         (rts ? 0x02 : 0));
}

void FossilDriver::GetModem(PortRef port, bool& dtr, bool& rts) {
  // Nothing is asked of the driver: the caller gets an error and both lines as on, not the values
  // that SetModem recorded.
  serial.driver.ReportError(port, status::kNotOffered);
  dtr = true;
  rts = true;
}

void FossilDriver::ReadChar(PortRef port, uint8_t& c) {
  serial.asyncStatus = status::kOk;
  // The receive call waits for a character, so it is made only when the status shows one.
  // Otherwise c is left untouched.
  if (!FossilStatus(port)) {
    serial.driver.ReportError(port, status::kNoCharWaitingFossil);
    return;
  }
  Call(port, fossil_call::kReceiveWaiting);
  // All three bits must be set together: a status with only 0x02 on is still taken as a received
  // character.
  if ((regs.ah() & fossil_call::kReceiveTimeout) == fossil_call::kReceiveTimeout) {
    c = 0xFF;
    serial.driver.ReportError(port, status::kFossilTimeout);
    return;
  }
  c = regs.al();
  port->lineStatus = regs.ah();
}

void FossilDriver::WriteChar(PortRef port, uint8_t c) {
  serial.asyncStatus = status::kOk;
  const bool wait = (port->options & option::kFossilWaitForRoom) != 0;
  Call(port, wait ? fossil_call::kSendWaiting : fossil_call::kSendIfRoom, c);
  // AX 0 from the call that does not wait means that the character was not taken. The waiting call
  // returns a status in AX, so its result is not tested this way.
  if (!wait && regs.ax == 0) {
    serial.driver.ReportError(port, status::kBufferFull);
    return;
  }
  port->modemStatus = regs.al();
  port->lineStatus = regs.ah();
}

bool FossilDriver::CharReady(PortRef port) { return FossilStatus(port); }

bool FossilDriver::TransmitReady(PortRef port) {
  // The call is made for its side effect of refreshing lineStatus; the waiting-character result is
  // dropped.
  FossilStatus(port);
  return (port->lineStatus & fossil_call::kRoomToSend) != 0;
}

uint8_t FossilDriver::ReadLineStatus(PortRef port) {
  FossilStatus(port);
  return port->lineStatus;
}

uint8_t FossilDriver::ReadModemStatus(PortRef port) {
  FossilStatus(port);
  return port->modemStatus;
}

void FossilDriver::SetHardwareFlow(PortRef port, bool enable, uint16_t, uint16_t,
                                   uint16_t options) {
  serial.asyncStatus = status::kOk;
  // The software half of function 0Fh as SetSoftwareFlow left it.
  uint8_t al = 0;
  // Function 0Fh sets all flow control at once, so the software bits must be sent again or they
  // would be switched off. The bit values differ on the two sides: swFlowOpts 0x03 becomes 0x09,
  // and 0x0B once CTS/RTS is added.
  if ((port->swFlowOpts & 0x02) != 0) al |= fossil_call::kObeyXoff;
  if ((port->swFlowOpts & 0x01) != 0) al |= fossil_call::kSendXoff;
  if (enable) {
    // The driver does both halves of CTS/RTS or neither.
    if ((options & 0x02) == 0 || (options & 0x08) == 0) {
      // Refused before any call, so the driver and the record keep their earlier flow control.
      serial.driver.ReportError(port, status::kFossilFlowLines);
      return;
    }
    Call(port, fossil_call::kFlowControl, al | fossil_call::kCtsRts);
    // This mark is what SetSoftwareFlow reads to keep CTS/RTS on in its own calls.
    port->rxFlowLines = 1;
  } else {
    Call(port, fossil_call::kFlowControl, al);
    port->rxFlowLines = 0;
  }
}

uint8_t FossilDriver::HardwareFlowState(PortRef port) { return port->rxFlowLines == 1 ? 1 : 0; }

void FossilDriver::SetSoftwareFlow(PortRef port, bool enable, uint16_t, uint16_t,
                                   uint16_t options) {
  serial.asyncStatus = status::kOk;
  // The counterpart of SetHardwareFlow: the CTS/RTS bit is carried along, also when software flow
  // is switched off.
  uint8_t al = port->rxFlowLines == 1 ? fossil_call::kCtsRts : 0;
  if (enable) {
    if ((options & 0x02) != 0) al |= fossil_call::kObeyXoff;
    if ((options & 0x01) != 0) al |= fossil_call::kSendXoff;
    Call(port, fossil_call::kFlowControl, al);
    port->swFlowOpts = static_cast<uint8_t>(options);
  } else {
    Call(port, fossil_call::kFlowControl, al);
    port->swFlowOpts = 0;
  }
}

uint8_t FossilDriver::SoftwareFlowState(PortRef port) { return port->swFlowOpts != 0 ? 1 : 0; }

void FossilDriver::BufferStatus(PortRef port, uint16_t& inFree, uint16_t& outFree,
                                uint16_t& inUsed, uint16_t& outUsed) {
  FossilInfoArea area;
  FossilInfo(port, area);
  const bool discountOne = (port->options & option::kFossilDiscountOne) != 0;

  inFree = area.inputFree;
  inUsed = static_cast<uint16_t>(area.inputSize - area.inputFree);

  if ((port->options & option::kFossilRawFree) != 0) {
    outFree = area.outputFree;
    // A single byte in use counts as an empty buffer: with size 1024 and 1023 free, 1024 is
    // reported.
    if (discountOne && area.outputFree == static_cast<uint16_t>(area.outputSize - 1)) {
      outFree = area.outputSize;
    }
  } else {
    // Coarse: all the room there is once the buffer is more than nine tenths free, else none.
    const bool mostlyFree =
        area.outputSize != 0 && uint32_t{area.outputFree} * 100 / area.outputSize > 90;
    // The division truncates, so with size 1000 a free count of 909 gives 90 and reports 0, while
    // 910 gives 91 and reports 0xFFFF. The 32-bit product cannot overflow, and the test for size 0
    // prevents a division by zero.
    outFree = mostlyFree ? 0xFFFF : 0;
  }

  // Counted from what the driver reports, not from the coarse free figure.
  outUsed = static_cast<uint16_t>(area.outputSize - area.outputFree);
  if (discountOne && outUsed == 1) outUsed = 0;
}

void FossilDriver::FlushBuffers(PortRef port, bool input, bool output) {
  // The two directions are independent; with both false no call is made.
  if (input) Call(port, fossil_call::kPurgeInput);
  if (output) Call(port, fossil_call::kPurgeOutput);
}

void FossilDriver::SendBreak(PortRef port) {
  serial.driver.ReportError(port, status::kNotOffered);
}

void FossilDriver::SetFlowChars(PortRef port, uint8_t, uint8_t, bool) {
  serial.driver.ReportError(port, status::kNotOffered);
}

void FossilDriver::ConfigureComPort(uint8_t, uint16_t, uint8_t, uint8_t) {
  serial.asyncStatus = status::kNotOffered;  // no port to hand to the error routine
}

// The methods above report through the installed table, whose entry leads here and on to Serial,
// which sets asyncStatus and runs the port's error routine.
void FossilDriver::ReportError(PortRef port, uint16_t code) { serial.ReportError(port, code); }

PortDriver FossilOperations(const std::shared_ptr<FossilDriver>& fossil, const PortDriver& base) {
  PortDriver ops = base;
  // Although f is a reference, capturing it by value copies the shared_ptr itself, so each
  // operation owns a share and none refers to this parameter after the return.
  const std::shared_ptr<FossilDriver>& f = fossil;
  ops.InitPort = [f](PortRef& ref, uint8_t com, int32_t baud, uint8_t parity, uint8_t data,
                     uint8_t stop, uint16_t in, uint16_t out, uint16_t options) {
    f->InitPort(ref, com, baud, parity, data, stop, in, out, options);
  };
  ops.OpenPort = [f](PortRef& ref, uint8_t com, uint16_t in, uint16_t out) {
    f->OpenPort(ref, com, in, out);
  };
  ops.ClosePort = [f](PortRef& ref) { f->ClosePort(ref); };
  ops.SetLine = [f](PortRef p, int32_t baud, uint8_t parity, uint8_t data, uint8_t stop) {
    f->SetLine(p, baud, parity, data, stop);
  };
  ops.GetLine = [f](PortRef p, int32_t& baud, uint8_t& parity, uint8_t& data, uint8_t& stop,
                    bool fromDevice) { f->GetLine(p, baud, parity, data, stop, fromDevice); };
  ops.SetModem = [f](PortRef p, bool dtr, bool rts) { f->SetModem(p, dtr, rts); };
  ops.GetModem = [f](PortRef p, bool& dtr, bool& rts) { f->GetModem(p, dtr, rts); };
  ops.ReadChar = [f](PortRef p, uint8_t& c) { f->ReadChar(p, c); };
  ops.WriteChar = [f](PortRef p, uint8_t c) { f->WriteChar(p, c); };
  ops.CharReady = [f](PortRef p) { return f->CharReady(p); };
  ops.TransmitReady = [f](PortRef p) { return f->TransmitReady(p); };
  ops.SendBreak = [f](PortRef p) { f->SendBreak(p); };
  // The resident driver owns the UART and its interrupt: nothing to hook, save or put back.
  ops.ActivatePort = [](PortRef, bool) {};
  // Empty bodies rather than empty std::function objects: calling an empty one would throw. They
  // leave asyncStatus unchanged.
  ops.DeactivatePort = [](PortRef, bool) {};
  ops.SaveUartState = [](PortRef, UartSaveArea&) {};
  ops.RestoreUartState = [](PortRef, const UartSaveArea&) {};
  ops.ReportError = [f](PortRef p, uint16_t code) { f->ReportError(p, code); };
  ops.ReadLineStatus = [f](PortRef p) { return f->ReadLineStatus(p); };
  ops.ReadModemStatus = [f](PortRef p) { return f->ReadModemStatus(p); };
  ops.SetHardwareFlow = [f](PortRef p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                            uint16_t options) {
    f->SetHardwareFlow(p, enable, stopAt, resumeAt, options);
  };
  ops.HardwareFlowState = [f](PortRef p) { return f->HardwareFlowState(p); };
  ops.SetSoftwareFlow = [f](PortRef p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                            uint16_t options) {
    f->SetSoftwareFlow(p, enable, stopAt, resumeAt, options);
  };
  ops.SoftwareFlowState = [f](PortRef p) { return f->SoftwareFlowState(p); };
  ops.SetFlowChars = [f](PortRef p, uint8_t xon, uint8_t xoff, bool release) {
    f->SetFlowChars(p, xon, xoff, release);
  };
  ops.BufferStatus = [f](PortRef p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                         uint16_t& outUsed) { f->BufferStatus(p, inFree, outFree, inUsed, outUsed); };
  ops.FlushBuffers = [f](PortRef p, bool input, bool output) { f->FlushBuffers(p, input, output); };
  ops.ConfigureComPort = [f](uint8_t com, uint16_t baseAddr, uint8_t irq, uint8_t vector) {
    f->ConfigureComPort(com, baseAddr, irq, vector);
  };
  return ops;
}

// The table now installed serves as the base, so the operations that FOSSIL does not offer stay as
// they are; InstallDriver carries the reply hook over.
void Serial::UseFossilDriver() {
  InstallDriver(FossilOperations(std::make_shared<FossilDriver>(*this), driver));
}

}  // namespace korva::comm
