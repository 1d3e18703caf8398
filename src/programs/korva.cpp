// src/programs/korva.cpp: the door program: the machine from the configuration, the units of
// the program on it, and the program's start inside the run.
#include <unistd.h>

#include "app/extender.h"
#include "door/door_units.h"
#include "host/run/machine_host.h"

namespace {

using namespace korva;

// Everything of the run outlives the program's body: the end-of-program actions still use it.
int RunKorva(host::HostMachine& machineHost) {
  pc::Machine& machine = machineHost.machine;
  dos::Program& program = machineHost.program;

  door::DoorUnits units(machine, program, machineHost.fileSystem, machineHost.config.dos);
  door::DoorKit& kit = units.kit;
  app::Extender extender(kit);

  // A watcher of a headless node is told its node and its caller once the door knows them.
  if (machineHost.watched) {
    const uint32_t pid = static_cast<uint32_t>(getpid());
    machineHost.watched->server.describe = [&kit, pid] {
      return host::watch::NodeInfo{kit.state.nodeNumber, pid, kit.state.dropFile.playerName};
    };
  }

  // A TERM or HUP ends the run as the sysop's F10 does: through the end-of-program chain, with
  // exit code 0. The pump that notices it runs inside the program, so the end unwinds to the
  // runner. Once the program is ending, the chain is left to finish.
  bool ending = false;
  machineHost.onTerminate = [&](int) {
    if (ending) return;
    ending = true;
    program.Halt(0);
  };

  return machineHost.Run([&] {
    try {
      units.StartUnits();
      extender.mainFlow.ProgramStart();
    } catch (...) {
      // Any end, an internal error's too: the chain that follows is left to finish.
      ending = true;
      throw;
    }
  });
}

}  // namespace

int main(int argc, char** argv) { return host::RunMachineMain("korva", argc, argv, RunKorva); }
