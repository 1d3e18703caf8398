// src/door/door_units.cpp
#include "door/door_units.h"

#include "pc/machine.h"

namespace korva::door {

// Members are built in the order the header declares them, so the serial unit and the kit come
// after the units handed to them.
DoorUnits::DoorUnits(pc::Machine& machine, dos::Program& program, dos::FileSystem& files,
                     dos::DosKind dosKind)
    : dosServices(machine, dosKind),
      emulator(machine.crt),
      serial(machine, program, emulator, timers),
      kit(machine, program, files, timers, emulator, serial) {
  dosServices.Install();
}

void DoorUnits::StartUnits() { serial.CommStartup(); }

}  // namespace korva::door
