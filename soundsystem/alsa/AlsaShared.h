#pragma once
// What the ALSA sound system's source files share: its handle layout, its
// limits and two small helpers. Internal to the ALSA sound system.

#include <cstddef>
#include <cstring>
#include <string>

#include "soundsystem/SoundSystem.h"

namespace quellmarin::alsa_detail {

// Codes this sound system invents for ALSA's failures start here.
constexpr MMRESULT FirstCode = 0x4000;
constexpr size_t MaxTexts = 4096;
// Device numbers given out at most (the list only grows while the program runs).
constexpr size_t MaxDevices = 256;
// A handle is a serial number shifted left by HandleShift. A wave handle has
// WaveHandleBit set and its slot's index below it; a mixer handle neither.
constexpr unsigned HandleShift = 7;
constexpr uintptr_t WaveHandleBit = 0x40;
constexpr uintptr_t SlotMask = 0x3F;

inline void CopyName(char* Target, size_t Size, const std::string& Text) {
  std::memset(Target, 0, Size);
  std::strncpy(Target, Text.c_str(), Size - 1);
}

inline bool ValidFormat(const WAVEFORMATEX* F) {
  return F->wFormatTag == WAVE_FORMAT_PCM && (F->nChannels == 1 || F->nChannels == 2) &&
         (F->wBitsPerSample == 8 || F->wBitsPerSample == 16) && F->nSamplesPerSec > 0 &&
         F->nBlockAlign == F->nChannels * F->wBitsPerSample / 8;
}

}  // namespace quellmarin::alsa_detail
