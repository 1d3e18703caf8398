// src/programs/korva.cpp: the door program: the machine from the configuration, the units of
// the program on it, and the program's start inside the run.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/command_line.h"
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
    machineHost.watched->server.describe = [&kit, &machineHost, pid] {
      host::watch::NodeInfo info{kit.state.nodeNumber, pid, kit.state.dropFile.playerName, "", ""};
      // The board it serves, as the host names it: boards that share a run directory differ.
      if (!kit.state.lordDir.empty()) {
        const dos::ResolvedPath lord = machineHost.drives.Resolve(kit.state.lordDir);
        if (lord.error == 0) info.lordDir = lord.hostPath;
      }
      constexpr std::string_view kLaunched = "launched ";
      if (kit.state.endReason.starts_with(kLaunched)) {
        info.igm = kit.state.endReason.substr(kLaunched.size());
      }
      return info;
    };
  }

  // A TERM or HUP ends the run as the sysop's F10 does: through the end-of-program chain, with
  // exit code 0. The pump that notices it runs inside the program, so the end unwinds to the
  // runner. Once the program is ending, the chain is left to finish.
  bool ending = false;
  machineHost.onTerminate = [&](int) {
    if (ending) return;
    ending = true;
    kit.state.endReason = "signal";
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

int main(int argc, char** argv) {
  // A door run whose machine cannot start ends as the door's own failures do, with 0 after its
  // line: KORVA.BAT takes any other code for a launch and would run the last one again, for
  // ever. The sysop modes keep theirs.
  const bool doorRun =
      app::IsDoorRun(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  return host::RunMachineMain("korva", argc, argv, RunKorva,
                              doorRun ? 0 : host::kConfigErrorExit);
}
