// The ALSA sound system's wave devices: an open makes a device of
// soundsystem/alsa/AlsaWave.h; the shared layer passes every further wave
// call on to it.

#include "soundsystem/alsa/AlsaSoundSystem.h"

#include "soundsystem/alsa/AlsaWave.h"

namespace quellmarin {

MMRESULT TAlsaSoundSystem::OpenWave(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX& Format,
                                    bool Query, TWaveInProc Callback, uintptr_t Instance) {
  std::string pcmName, desc;
  if (!PcmName(DeviceID, pcmName, desc)) return MMSYSERR_BADDEVICEID;
  if (!ValidPcmFormat(Format)) return WAVERR_BADFORMAT;
  if (Query) return TAlsaWave::Query(*this, Capture, pcmName, Format);
  return FWaves.Add(*Handle, [&](uintptr_t NewHandle, std::unique_ptr<TQueuedWave>& Wave) {
    auto wave = std::make_unique<TAlsaWave>(*this, Capture, NewHandle, pcmName, Callback, Instance);
    const MMRESULT r = wave->Open(Format);
    Wave = std::move(wave);
    return r;
  });
}

}  // namespace quellmarin
