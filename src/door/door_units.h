// src/door/door_units.h: the units a door program runs on, wired once for every program that
// hosts the door: the DOS services hooked into the machine, the tick timers, the local ANSI
// emulator, the serial unit and the door kit over them.
#pragma once

#include "comm/port_driver.h"
#include "console/ansi_emulator.h"
#include "console/tick_timer.h"
#include "door/door_kit.h"
#include "dos/dos_services.h"

namespace korva::door {

struct DoorUnits {
  // The DOS services are hooked at once: nothing of the program runs before they answer.
  DoorUnits(pc::Machine& machine, dos::Program& program, dos::FileSystem& files,
            dos::DosKind dosKind);
  DoorUnits(const DoorUnits&) = delete;
  DoorUnits& operator=(const DoorUnits&) = delete;

  // The units' own start-up, as the run time does it before the program's body: the serial
  // unit's, which resets the emulator and chains the closing of every port into the end.
  void StartUnits();

  dos::DosServices dosServices;
  console::TickTimers timers;
  console::AnsiEmulator emulator;
  comm::Serial serial;
  DoorKit kit;
};

}  // namespace korva::door
