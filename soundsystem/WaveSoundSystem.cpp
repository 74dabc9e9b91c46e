/*
 * Passes each wave call to the device its handle names. A TWaves::TUse looks the handle up in
 * FWaves, refuses it when it is closed or was opened for the other direction, and keeps the device
 * alive while the call runs. Header calls also check the header and its size; device calls pass
 * straight on, and a Close that succeeds retires the handle. Opening checks only the flags, the
 * format pointer and the handle pointer here and leaves the rest to the sound system's OpenWave.
 * The error text is read under its own lock and the xrun counts through relaxed atomics.
 */
#include "soundsystem/WaveSoundSystem.h"

namespace quellmarin {

TXrunCounts TWaveSoundSystem::XrunCounts() const {
  // The two counts are loaded one after the other, so a pair read while counting goes on need not
  // come from one moment.
  return {FOverruns.load(std::memory_order_relaxed), FUnderruns.load(std::memory_order_relaxed)};
}

std::string TWaveSoundSystem::LastDeviceError() const {
  std::lock_guard lock(FLastErrorLock);
  return FLastDeviceError;
}

void TWaveSoundSystem::SetLastDeviceError(const std::string& Text) {
  std::lock_guard lock(FLastErrorLock);
  FLastDeviceError = Text;
}

bool TWaveSoundSystem::CaptureDelay(HWAVEIN Handle, int64_t& Frames) {
  // Frames stays zero on every failure; a negative delay from the device means none is known and
  // also gives false.
  Frames = 0;
  TWaves::TUse wave(FWaves, Handle, true);
  if (!wave) return false;
  const int64_t delay = wave->CaptureDelay();
  if (delay < 0) return false;
  Frames = delay;
  return true;
}

bool TWaveSoundSystem::OutputTiming(HWAVEOUT Handle, TOutputTiming& Timing) {
  // Cleared first, so a refused handle or a failed device leaves zeros behind.
  Timing = {};
  TWaves::TUse wave(FWaves, Handle, false);
  return wave && wave->OutputTiming(Timing);
}

MMRESULT TWaveSoundSystem::Open(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  // These are the bits compared with CALLBACK_FUNCTION and CALLBACK_NULL next; any flag outside
  // them, WAVE_FORMAT_QUERY and WAVE_ALLOWSYNC is refused.
  const uint32_t callbackType = Flags & 0x00070000;
  if (Flags & ~(WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | 0x00070000u)) return MMSYSERR_INVALFLAG;
  if (callbackType != CALLBACK_FUNCTION && callbackType != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (Format == nullptr) return MMSYSERR_INVALPARAM;
  const bool query = Flags & WAVE_FORMAT_QUERY;
  // A query opens nothing, so it may come without a handle pointer.
  if (!query && Handle == nullptr) return MMSYSERR_INVALPARAM;
  return OpenWave(Capture, Handle, DeviceID, *Format, query, callbackType == CALLBACK_FUNCTION ? Callback : nullptr,
                  Instance);
}

MMRESULT TWaveSoundSystem::HeaderCall(uintptr_t Handle, bool Capture, WAVEHDR* Header, uint32_t HeaderSize,
                                      MMRESULT (TQueuedWave::*Call)(WAVEHDR*)) {
  TWaves::TUse wave(FWaves, Handle, Capture);
  // The handle is checked before the header, so a bad handle with a null header gives
  // MMSYSERR_INVALHANDLE.
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (Header == nullptr || HeaderSize != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return ((*wave).*Call)(Header);
}

MMRESULT TWaveSoundSystem::DeviceCall(uintptr_t Handle, bool Capture, MMRESULT (TQueuedWave::*Call)()) {
  MMRESULT r;
  {
    TWaves::TUse wave(FWaves, Handle, Capture);
    if (!wave) return MMSYSERR_INVALHANDLE;
    r = ((*wave).*Call)();
  }
  // Only a successful close frees the handle; a failed one leaves the device in its slot, still
  // reachable by its handle.
  if (Call == &TQueuedWave::Close && r == MMSYSERR_NOERROR) FWaves.Retire(Handle);
  return r;
}

// ---- the wave calls -----------------------------------------------------------

MMRESULT TWaveSoundSystem::waveInOpen(HWAVEIN* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                      TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  return Open(true, Handle, DeviceID, Format, Callback, Instance, Flags);
}
MMRESULT TWaveSoundSystem::waveInPrepareHeader(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TQueuedWave::Prepare);
}
MMRESULT TWaveSoundSystem::waveInAddBuffer(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TQueuedWave::Add);
}
MMRESULT TWaveSoundSystem::waveInStart(HWAVEIN Handle) { return DeviceCall(Handle, true, &TQueuedWave::Start); }
MMRESULT TWaveSoundSystem::waveInReset(HWAVEIN Handle) { return DeviceCall(Handle, true, &TQueuedWave::Reset); }
MMRESULT TWaveSoundSystem::waveInUnprepareHeader(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TQueuedWave::Unprepare);
}
MMRESULT TWaveSoundSystem::waveInClose(HWAVEIN Handle) { return DeviceCall(Handle, true, &TQueuedWave::Close); }
MMRESULT TWaveSoundSystem::waveInGetErrorTextA(MMRESULT Code, char* Text, uint32_t TextSize) {
  return FErrors.Copy(Code, Text, TextSize);
}

MMRESULT TWaveSoundSystem::waveOutOpen(HWAVEOUT* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                       TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags) {
  return Open(false, Handle, DeviceID, Format, Callback, Instance, Flags);
}
MMRESULT TWaveSoundSystem::waveOutPrepareHeader(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TQueuedWave::Prepare);
}
MMRESULT TWaveSoundSystem::waveOutWrite(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TQueuedWave::Add);
}
MMRESULT TWaveSoundSystem::waveOutReset(HWAVEOUT Handle) { return DeviceCall(Handle, false, &TQueuedWave::Reset); }
MMRESULT TWaveSoundSystem::waveOutUnprepareHeader(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TQueuedWave::Unprepare);
}
MMRESULT TWaveSoundSystem::waveOutClose(HWAVEOUT Handle) { return DeviceCall(Handle, false, &TQueuedWave::Close); }
MMRESULT TWaveSoundSystem::waveOutGetErrorTextA(MMRESULT Code, char* Text, uint32_t TextSize) {
  return FErrors.Copy(Code, Text, TextSize);
}

}  // namespace quellmarin
