// tests/unit/door/caller_keys.h: the caller's keys on the door rig's scripted port, each typed
// at its moment: while the door is sending (its check for a waiting key sees it) or while it
// waits for a key, and only once the caller has been sent a given text since the key before.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "door/door_fixture.h"

namespace korva::test {

class CallerKeys {
 public:
  enum When { kWhileSending, kWhileWaiting };

  // Puts the caller on the rig's port.
  explicit CallerKeys(DoorRig& door) : door(door) {
    door.UseCaller();
    comm::PortDriver& d = door.serial.driver;
    auto lineStatus = d.ReadLineStatus;
    d.ReadLineStatus = [this, lineStatus](comm::PortRef port) {
      Offer(kWhileSending);
      askedLineStatus = true;
      return lineStatus(port);
    };
    // The check for a waiting key may ask both; a key wait asks only whether a character is
    // ready.
    auto charReady = d.CharReady;
    d.CharReady = [this, charReady](comm::PortRef port) {
      if (!askedLineStatus) Offer(kWhileWaiting);
      askedLineStatus = false;
      return charReady(port);
    };
  }
  CallerKeys(const CallerKeys&) = delete;
  CallerKeys& operator=(const CallerKeys&) = delete;

  void Add(When when, uint8_t key, std::string after = {}) {
    script.push_back(Key{when, key, std::move(after)});
  }
  // Keys typed while the door waits, one a wait, the first once the caller has seen `after`.
  void Answer(std::string_view keys, std::string after = {}) {
    for (char c : keys) {
      Add(kWhileWaiting, static_cast<uint8_t>(c), after);
      after.clear();
    }
  }
  bool AllTyped() const { return script.empty(); }

 private:
  struct Key {
    When when;
    uint8_t key;
    std::string after;
  };

  void Offer(When when) {
    if (script.empty() || script.front().when != when) return;
    const std::string& sent = door.port.sent;
    if (sent.size() < from) from = 0;  // the test took what was sent
    if (sent.find(script.front().after, from) == std::string::npos) return;
    door.port.incoming.push_back(script.front().key);
    from = sent.size();
    script.pop_front();
  }

  DoorRig& door;
  std::deque<Key> script;
  size_t from = 0;
  bool askedLineStatus = false;
};

}  // namespace korva::test
