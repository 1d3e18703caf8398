#include "door/output.h"

#include "door/door_kit.h"

namespace korva::door {

void Output::PutChar(uint8_t) {}
void Output::PutString(std::string_view) {}
void Output::PutLine(std::string_view) {}
void Output::ClearScreen() {}
void Output::ClearToEol() {}
void Output::GotoXy(uint8_t, uint8_t) {}
void Output::SetFore(uint8_t) {}
void Output::SetBack(uint8_t) {}
void Output::SetColours(uint8_t, uint8_t) {}
void Output::SetLocalFore(uint8_t) {}
void Output::SetLocalBack(uint8_t) {}
void Output::MorePrompt() {}
void Output::WatchdogPass() {}
void Output::SendToCaller(uint8_t) {}
void Output::ShowLocally(uint8_t) {}
void Output::SendForeSequence(uint8_t, const std::string&) {}

std::string StripCodes(std::string_view text) { return std::string(text); }
std::string IntToText(int16_t value) { return std::to_string(value); }
std::string LongToText(int32_t value) { return std::to_string(value); }

}  // namespace korva::door
