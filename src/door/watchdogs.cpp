#include "door/watchdogs.h"

#include "door/door_kit.h"
#include "dos/program.h"

namespace korva::door {

std::string ClockText(int32_t) { return "     0:00"; }

void Watchdogs::StatusCheck() {}
void Watchdogs::ClockRefresh() {}
void Watchdogs::TimeLimitExceeded() { EndRun(kTimeLimitMessage); }
void Watchdogs::CarrierDropped() { EndRun(kCarrierMessage); }
void Watchdogs::KeyboardTimeout() { EndRun(kKeyboardMessage); }
void Watchdogs::DrawStatusLine() {}
void Watchdogs::SwitchStatusLayout() {}
void Watchdogs::AddTime() {}
void Watchdogs::TakeTime() {}
void Watchdogs::KickOff() { kit.program.Halt(0); }
void Watchdogs::EndRun(std::string_view) { kit.program.Halt(0); }
void Watchdogs::DrawLayout1() {}
void Watchdogs::DrawLayout2() {}

}  // namespace korva::door
