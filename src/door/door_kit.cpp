// src/door/door_kit.cpp
#include "door/door_kit.h"

#include "dos/file_system.h"
#include "pc/machine.h"

namespace korva::door {

DoorKit::DoorKit(pc::Machine& machine, dos::Program& program, dos::FileSystem& files,
                 console::TickTimers& timers, console::AnsiEmulator& emulator,
                 comm::Serial& serial)
    : machine(machine), program(program), files(files), timers(timers), emulator(emulator),
      serial(serial) {
  input.chatHandler = [this] { chat.SysopChat(); };
  // Reading or writing a file is work: a loop that checks for a key between its characters
  // does not idle.
  files.onUse = [&machine] { machine.NoteActivity(); };
}

}  // namespace korva::door
