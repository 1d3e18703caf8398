// src/door/door_kit.h: the door services of one run, owned by the composition root. Each module
// reaches the others and the machine through this one object.
#pragma once

#include "door/chat.h"
#include "door/door_state.h"
#include "door/drop_file.h"
#include "door/input.h"
#include "door/multitasker.h"
#include "door/output.h"
#include "door/startup.h"
#include "door/text_file.h"
#include "door/watchdogs.h"

namespace korva::pc {
class Machine;
}
namespace korva::dos {
class Program;
class FileSystem;
}  // namespace korva::dos
namespace korva::console {
class TickTimers;
class AnsiEmulator;
}  // namespace korva::console
namespace korva::comm {
class Serial;
}

namespace korva::door {

struct DoorKit {
  DoorKit(pc::Machine& machine, dos::Program& program, dos::FileSystem& files,
          console::TickTimers& timers, console::AnsiEmulator& emulator, comm::Serial& serial);
  DoorKit(const DoorKit&) = delete;
  DoorKit& operator=(const DoorKit&) = delete;

  pc::Machine& machine;
  dos::Program& program;
  dos::FileSystem& files;
  console::TickTimers& timers;
  console::AnsiEmulator& emulator;
  comm::Serial& serial;

  DoorState state;

  // Each module keeps a reference to this kit; they are built after the state.
  Output output{*this};
  Input input{*this};
  Watchdogs watchdogs{*this};
  DropFiles dropFiles{*this};
  Multitasker multitasker{*this};
  Startup startup{*this};
  Chat chat{*this};
  TextFileDisplay textFiles{*this};
};

}  // namespace korva::door
