// src/pc/speaker.h: the PC speaker, driven by the timer's channel 2.
#pragma once

#include <cstdint>

namespace korva::pc {

class Speaker {
 public:
  void Sound(uint16_t hertz) {
    if (frequency == 0 && hertz != 0) ++soundsStarted;
    frequency = hertz;
  }
  void NoSound() { frequency = 0; }

  uint16_t frequency = 0;   // 0: silent
  uint32_t soundsStarted = 0;  // the sysop terminal rings its bell when this grows
};

}  // namespace korva::pc
