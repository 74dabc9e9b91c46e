#pragma once
// What the ALSA sound system's source files share: its limits. Internal to
// the ALSA sound system.

#include <cstddef>

#include "soundsystem/SoundSystem.h"

namespace quellmarin::alsa_detail {

// Device numbers given out at most (the list only grows while the program runs).
constexpr size_t MaxDevices = 256;

}  // namespace quellmarin::alsa_detail
