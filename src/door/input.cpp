#include "door/input.h"

#include "door/door_kit.h"

namespace korva::door {

uint8_t Input::GetKey() { return 13; }
void Input::WaitKey(uint8_t& key) { key = GetKey(); }
void Input::KeyLoop(uint8_t& key) { key = 13; }
bool Input::PollRemoteKey(uint8_t&) { return false; }
void Input::ReadLocalKey(uint8_t& c) { c = 0; }
uint8_t Input::SysopKey(uint8_t) { return 0; }
bool Input::KeyWaiting() { return false; }
void Input::ReadLine(std::string& text, uint8_t) { text.clear(); }
void Input::PressAnyKey() {}
void Input::ShowHotKey(uint8_t, uint8_t, uint8_t) {}
bool Input::LocalKeyWaiting() { return false; }

std::string UpperCase(std::string_view text) { return std::string(text); }

}  // namespace korva::door
