/*
 * Shows one usage record at a time on the local screen and carries out the sysop's single-key
 * commands on it. Each round of the loop reads the current record afresh, draws it and waits for a
 * key, so a change or a page turn appears on the next round. Edits go through ChangeUsage as a
 * function that sets one field of the record, and recordNumber carries the place in the file from
 * round to round.
 */
#include "app/counter_editor.h"

#include <optional>

#include "app/launch_log.h"
#include "door/door_kit.h"
#include "dos/number.h"
#include "dos/program.h"
#include "pc/machine.h"

namespace korva::app {

namespace {

constexpr uint8_t kRed = 4;
constexpr uint8_t kCyan = 3;
constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kYellow = 14;
constexpr uint8_t kWhite = 15;
constexpr char kRightArrow = 26;
constexpr char kLeftArrow = 27;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kRightArrowScan = 77;
constexpr uint8_t kLeftArrowScan = 75;

}  // namespace

void CounterEditor::Run() {
  pc::Crt& crt = kit.machine.crt;
  for (;;) {
    crt.ClrScr();
    counters.ReadUsage(recordNumber);
    Draw();
    uint8_t key = crt.ReadKey();
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    if (key == '1') {
      const std::string name = EnterName(counters.usage.Name());
      // Only the name is written over: a launch counted on another node meanwhile stays.
      counters.ChangeUsage(recordNumber, [&](UsageRecord& record) { record.SetName(name); });
    } else if (key == '2') {
      // The prompt opens where Draw left the cursor, below the menu. The cast loses nothing from a
      // typed value: 65000 fits in 16 bits.
      const auto uses = static_cast<uint16_t>(
          EnterNumber(counters.usage.uses, crt.WhereX(), crt.WhereY(), 0, kMaxUses, kUsesDigits));
      counters.ChangeUsage(recordNumber, [&](UsageRecord& record) { record.uses = uses; });
    } else if (key == 0) {
      // An arrow key arrives as two reads, 0 and then its scan code; left unread, the second would
      // be taken for a command.
      const uint8_t scan = crt.ReadKey();
      if (scan == kRightArrowScan) Step(1);
      if (scan == kLeftArrowScan) Step(-1);
    } else if (key == kEscape) {
      kit.program.Halt(0);
    }
  }
}

// Past the last record the first comes again, before the first the last.
void CounterEditor::Step(int direction) {
  const uint32_t last = counters.RecordCount();
  if (direction > 0) {
    recordNumber = recordNumber >= last ? 1 : recordNumber + 1;
  } else {
    recordNumber = recordNumber <= 1 ? last : recordNumber - 1;
  }
  // Records count from 1. In an empty file a step back from 1 gives last, which is 0, and is
  // lifted to 1 here.
  if (recordNumber == 0) recordNumber = 1;
}

void CounterEditor::Draw() {
  pc::Crt& crt = kit.machine.crt;
  const UsageRecord& usage = counters.usage;
  crt.TextColor(kRed);
  crt.Write("KORVA");
  crt.TextColor(kLightGrey);
  crt.WriteLine(" LOGGER.DAT Editor");
  crt.WriteLine("");
  crt.TextColor(kWhite);
  crt.WriteLine("<1> IGM Name : " + usage.Name());
  crt.WriteLine("<2> IGM Uses : " + std::to_string(usage.uses));
  crt.WriteLine(std::string("<") + kRightArrow + "> Next IGM");
  crt.WriteLine(std::string("<") + kLeftArrow + "> Previous IGM");
  crt.WriteLine("<ESC> to quit");
}

std::string CounterEditor::EnterName(const std::string& current) {
  pc::Crt& crt = kit.machine.crt;
  crt.TextColor(kRed);
  crt.Write("Enter Name ");
  crt.TextColor(kCyan);
  crt.WriteLine("<Up to 80 characters long>!");
  crt.TextColor(kYellow);
  crt.Write(">");
  std::string entry;
  kit.input.ReadLine(entry, kNameEntryLength);
  return entry.empty() ? current : entry;
}

int32_t CounterEditor::EnterNumber(int32_t current, uint8_t x, uint8_t y, int32_t lowest,
                                   int32_t highest, uint8_t maxLength) {
  pc::Crt& crt = kit.machine.crt;
  for (;;) {
    // Going back to the same spot and clearing the line wipes a refused entry before the next is
    // typed.
    crt.GotoXY(x, y);
    crt.ClrEol();
    std::string entry;
    kit.input.ReadLine(entry, maxLength);
    const std::optional<int32_t> number = dos::ParseWholeNumber(entry);
    if (entry.empty() || !number) return current;
    // Five digits allow up to 99999, so the length limit alone is not enough: 70000 is asked for
    // again, 65000 is taken.
    if (*number >= lowest && *number <= highest) return *number;
  }
}

}  // namespace korva::app
