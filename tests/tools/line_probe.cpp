// tests/tools/line_probe.cpp: a program on the line of KORVA_COM1 and nothing else, for the
// end-to-end tests of the host lines: it idles as the machine does, answers each line the
// caller types (ended by CR) and ends when told or when the carrier is gone (exit code 3).
//
//   line_probe TAG              greets the caller with "probe TAG ready"
//   line_probe --print-big N    prints what "big N" sends, for the test to compare
//
// Lines typed: "quit" (says "bye", ends with 0), "hangup" (drops DTR, ends with 0), "big N"
// (N bytes in lines of 78, then "end of big"), "baud N" (the UART's speed to the line), "modem"
// (the modem lines), anything else is answered "got" and its bytes in hex.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/config/config.h"
#include "host/lines/lines.h"
#include "host/run/idle_loop.h"
#include "pc/machine.h"

namespace {

using korva::host::HostLine;

void Say(korva::host::IdleLoop& idle, HostLine& line, const std::string& text) {
  for (char c : text + "\r\n") {
    // The transmitter waits while the caller takes nothing; nothing is dropped.
    while (!line.Send(static_cast<uint8_t>(c))) {
      idle.WaitForInput(korva::pc::kMicrosPerTick);
      line.Pump();
    }
  }
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char piece[4];
  for (char c : bytes) {
    std::snprintf(piece, sizeof piece, " %02X", static_cast<uint8_t>(c));
    out += piece;
  }
  return out;
}

std::string Big(size_t size) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) {
    out += static_cast<char>('a' + i % 26);
    if (out.size() % 80 == 78) out += "\r\n";
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korva::host;
  const std::string tag = argc > 1 ? argv[1] : "";
  if (tag == "--print-big" && argc > 2) {
    const std::string big = Big(std::stoul(argv[2]));
    std::fwrite(big.data(), 1, big.size(), stdout);
    return 0;
  }
  try {
    const MachineConfig config = MachineConfigFromEnvironment();
    std::unique_ptr<HostLine> line = OpenLine("line_probe", 0, config.lines[0]);
    if (!line) {
      std::fprintf(stderr, "line_probe: KORVA_COM1 names no line\n");
      return 2;
    }
    IdleLoop idle;
    idle.AddLine(*line);
    line->SetControl(true, true);
    Say(idle, *line, "probe " + tag + " ready");
    std::string typed;
    for (;;) {
      idle.WaitForInput(korva::pc::kMicrosPerTick);
      line->Pump();
      if (!line->Modem().dcd) {
        std::fprintf(stderr, "line_probe: carrier lost\n");
        return 3;
      }
      while (auto b = line->Receive()) {
        if (b->value != '\r') {
          typed.push_back(static_cast<char>(b->value));
          continue;
        }
        const std::string command = typed;
        typed.clear();
        if (command == "quit") {
          Say(idle, *line, "bye");
          return 0;
        } else if (command == "hangup") {
          line->SetControl(false, true);
          return line->Modem().dcd ? 1 : 0;
        } else if (command.rfind("big ", 0) == 0) {
          const std::string big = Big(std::stoul(command.substr(4)));
          for (char c : big) {
            while (!line->Send(static_cast<uint8_t>(c))) {
              idle.WaitForInput(korva::pc::kMicrosPerTick);
              line->Pump();
              if (!line->Modem().dcd) {
                std::fprintf(stderr, "line_probe: carrier lost while sending\n");
                return 3;
              }
            }
          }
          Say(idle, *line, "end of big");
        } else if (command.rfind("baud ", 0) == 0) {
          korva::pc::LineSettings settings;
          settings.baud = static_cast<uint32_t>(std::stoul(command.substr(5)));
          line->SetSettings(settings);
          Say(idle, *line, "baud set");
        } else if (command == "modem") {
          const korva::pc::ModemLines m = line->Modem();
          Say(idle, *line,
              "dcd=" + std::to_string(m.dcd) + " cts=" + std::to_string(m.cts) +
                  " dsr=" + std::to_string(m.dsr));
        } else {
          Say(idle, *line, "got" + Hex(command));
        }
      }
    }
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "line_probe: %s\n", e.what());
    return kConfigErrorExit;
  }
}
