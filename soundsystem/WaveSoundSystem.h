#pragma once
// What the sound systems whose wave devices are objects of their own (ALSA,
// PipeWire) share: the wave calls, each passed on to its device through the
// handle table; the checks every open makes; the codes and texts invented
// for failures; the device error last met; the overrun and underrun counts;
// and the recording peak the mixer's meter reads.
//
// TWave is the sound system's device class. Besides what the handle table
// needs (WaveHandleTable.h) it has Prepare(WAVEHDR*), Unprepare(WAVEHDR*),
// Add(WAVEHDR*), Start(), Reset(), Close() returning MMRESULT and
// `int64_t CaptureDelay() const` (-1 before it has measured one), and may
// have `TOutputTiming Timing() const` (OutputTiming answers false without).
//
// Threads: every call may come from any thread (except from a callback).
// waveInAddBuffer, waveOutWrite, CaptureDelay and OutputTiming take no lock
// and allocate nothing (as far as the device's own call does neither); so
// do CountOverrun, CountUnderrun, PublishPeak and ReadPeak.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "soundsystem/ErrorTexts.h"
#include "soundsystem/SoundSystem.h"
#include "soundsystem/WaveHandleTable.h"

namespace quellmarin {

template <class TWave>
class TWaveSoundSystem : public TSoundSystem {
public:
  TXrunCounts XrunCounts() const override;
  std::string LastDeviceError() const override;
  bool CaptureDelay(HWAVEIN Handle, int64_t& Frames) override;
  bool OutputTiming(HWAVEOUT Handle, TOutputTiming& Timing) override;

  MMRESULT waveInOpen(HWAVEIN* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format, TWaveInProc Callback,
                      uintptr_t Instance, uint32_t Flags) override;
  MMRESULT waveInPrepareHeader(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) override;
  MMRESULT waveInAddBuffer(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) override;
  MMRESULT waveInStart(HWAVEIN Handle) override;
  MMRESULT waveInReset(HWAVEIN Handle) override;
  MMRESULT waveInUnprepareHeader(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) override;
  MMRESULT waveInClose(HWAVEIN Handle) override;
  MMRESULT waveInGetErrorTextA(MMRESULT Code, char* Text, uint32_t TextSize) override;

  MMRESULT waveOutOpen(HWAVEOUT* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format, TWaveOutProc Callback,
                       uintptr_t Instance, uint32_t Flags) override;
  MMRESULT waveOutPrepareHeader(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) override;
  MMRESULT waveOutWrite(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) override;
  MMRESULT waveOutReset(HWAVEOUT Handle) override;
  MMRESULT waveOutUnprepareHeader(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) override;
  MMRESULT waveOutClose(HWAVEOUT Handle) override;
  MMRESULT waveOutGetErrorTextA(MMRESULT Code, char* Text, uint32_t TextSize) override;

  // ---- internal, for the devices and the mixer ----
  // A code of this sound system whose text is Text (the same text gives the
  // same code).
  MMRESULT ErrorCode(const std::string& Text) { return FErrors.Code(Text); }
  // Why a device was lost, for LastDeviceError().
  void SetLastDeviceError(const std::string& Text) {
    std::lock_guard lock(FLastErrorLock);
    FLastDeviceError = Text;
  }
  void CountOverrun() { FOverruns.fetch_add(1, std::memory_order_relaxed); }
  void CountUnderrun() { FUnderruns.fetch_add(1, std::memory_order_relaxed); }
  // Peak of the latest captured samples, per channel, 0 .. 32767.
  void PublishPeak(int32_t Left, int32_t Right) {
    FPeakLeft.store(Left, std::memory_order_relaxed);
    FPeakRight.store(Right, std::memory_order_relaxed);
  }
  void ReadPeak(int32_t& Left, int32_t& Right) const {
    Left = FPeakLeft.load(std::memory_order_relaxed);
    Right = FPeakRight.load(std::memory_order_relaxed);
  }

protected:
  // The rest of an open, once the flags, the format pointer and the handle
  // pointer have passed: checks the device and the format, answers a query
  // (Query: nothing stays open), or opens a device through FWaves.Add.
  // Callback is nullptr when the caller asked for none.
  virtual MMRESULT OpenWave(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX& Format, bool Query,
                            TWaveInProc Callback, uintptr_t Instance) = 0;

  TWaveHandleTable<TWave> FWaves;

private:
  using TUse = typename TWaveHandleTable<TWave>::TUse;
  MMRESULT Open(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format, TWaveInProc Callback,
                uintptr_t Instance, uint32_t Flags);
  MMRESULT HeaderCall(uintptr_t Handle, bool Capture, WAVEHDR* Header, uint32_t HeaderSize,
                      MMRESULT (TWave::*Call)(WAVEHDR*));
  MMRESULT DeviceCall(uintptr_t Handle, bool Capture, MMRESULT (TWave::*Call)());

  TErrorTexts FErrors;
  mutable std::mutex FLastErrorLock;
  std::string FLastDeviceError;
  std::atomic<uint32_t> FOverruns{0};
  std::atomic<uint32_t> FUnderruns{0};
  std::atomic<int32_t> FPeakLeft{0};
  std::atomic<int32_t> FPeakRight{0};
};

// The members below use TWave's own calls. They are defined outside the class
// (not inline), so that a sound system instantiates them once, in the source
// file that knows its device class, and declares that instantiation extern in
// its header.

template <class TWave>
TXrunCounts TWaveSoundSystem<TWave>::XrunCounts() const {
  return {FOverruns.load(std::memory_order_relaxed), FUnderruns.load(std::memory_order_relaxed)};
}

template <class TWave>
std::string TWaveSoundSystem<TWave>::LastDeviceError() const {
  std::lock_guard lock(FLastErrorLock);
  return FLastDeviceError;
}

template <class TWave>
bool TWaveSoundSystem<TWave>::CaptureDelay(HWAVEIN Handle, int64_t& Frames) {
  Frames = 0;
  TUse wave(FWaves, Handle, true);
  if (!wave) return false;
  const int64_t delay = wave->CaptureDelay();
  if (delay < 0) return false;
  Frames = delay;
  return true;
}

template <class TWave>
bool TWaveSoundSystem<TWave>::OutputTiming(HWAVEOUT Handle, TOutputTiming& Timing) {
  Timing = {};
  if constexpr (requires(const TWave& W) { W.Timing(); }) {
    TUse wave(FWaves, Handle, false);
    if (!wave) return false;
    Timing = wave->Timing();
    return true;
  } else {
    return TSoundSystem::OutputTiming(Handle, Timing);
  }
}

template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::Open(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                       TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  const uint32_t callbackType = Flags & 0x00070000;
  if (Flags & ~(WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | 0x00070000u)) return MMSYSERR_INVALFLAG;
  if (callbackType != CALLBACK_FUNCTION && callbackType != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (Format == nullptr) return MMSYSERR_INVALPARAM;
  const bool query = Flags & WAVE_FORMAT_QUERY;
  if (!query && Handle == nullptr) return MMSYSERR_INVALPARAM;
  return OpenWave(Capture, Handle, DeviceID, *Format, query, callbackType == CALLBACK_FUNCTION ? Callback : nullptr,
                  Instance);
}

template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::HeaderCall(uintptr_t Handle, bool Capture, WAVEHDR* Header, uint32_t HeaderSize,
                                             MMRESULT (TWave::*Call)(WAVEHDR*)) {
  TUse wave(FWaves, Handle, Capture);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (Header == nullptr || HeaderSize != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return ((*wave).*Call)(Header);
}

template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::DeviceCall(uintptr_t Handle, bool Capture, MMRESULT (TWave::*Call)()) {
  MMRESULT r;
  {
    TUse wave(FWaves, Handle, Capture);
    if (!wave) return MMSYSERR_INVALHANDLE;
    r = ((*wave).*Call)();
  }
  if (Call == &TWave::Close && r == MMSYSERR_NOERROR) FWaves.Retire(Handle);
  return r;
}

template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveInOpen(HWAVEIN* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                             TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  return Open(true, Handle, DeviceID, Format, Callback, Instance, Flags);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveInPrepareHeader(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TWave::Prepare);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveInAddBuffer(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TWave::Add);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveInStart(HWAVEIN Handle) {
  return DeviceCall(Handle, true, &TWave::Start);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveInReset(HWAVEIN Handle) {
  return DeviceCall(Handle, true, &TWave::Reset);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveInUnprepareHeader(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TWave::Unprepare);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveInClose(HWAVEIN Handle) {
  return DeviceCall(Handle, true, &TWave::Close);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveInGetErrorTextA(MMRESULT Code, char* Text, uint32_t TextSize) {
  return FErrors.Copy(Code, Text, TextSize);
}

template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveOutOpen(HWAVEOUT* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                              TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags) {
  return Open(false, Handle, DeviceID, Format, Callback, Instance, Flags);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveOutPrepareHeader(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TWave::Prepare);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveOutWrite(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TWave::Add);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveOutReset(HWAVEOUT Handle) {
  return DeviceCall(Handle, false, &TWave::Reset);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveOutUnprepareHeader(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TWave::Unprepare);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveOutClose(HWAVEOUT Handle) {
  return DeviceCall(Handle, false, &TWave::Close);
}
template <class TWave>
MMRESULT TWaveSoundSystem<TWave>::waveOutGetErrorTextA(MMRESULT Code, char* Text, uint32_t TextSize) {
  return FErrors.Copy(Code, Text, TextSize);
}

}  // namespace quellmarin
