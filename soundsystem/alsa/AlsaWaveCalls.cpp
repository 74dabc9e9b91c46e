// The ALSA sound system's wave calls: the handle table and each wave call
// passed on to its device (soundsystem/alsa/AlsaWave.h).

#include "soundsystem/alsa/AlsaSoundSystem.h"
#include "soundsystem/alsa/AlsaShared.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "soundsystem/alsa/AlsaMixer.h"
#include "soundsystem/alsa/AlsaWave.h"

namespace quellmarin {

using namespace alsa_detail;

// ---- wave devices -------------------------------------------------------------

TAlsaSoundSystem::TWaveUse::TWaveUse(TAlsaSoundSystem& Owner, uintptr_t Handle, bool Capture) {
  if ((Handle & WaveHandleBit) == 0) return;
  TWaveSlot& slot = Owner.FWaveSlots[Handle & SlotMask];
  // Counted before the device is read: RetireWave empties the slot first and
  // then waits for the count to drop, so a device read here stays alive.
  slot.Users.fetch_add(1, std::memory_order_seq_cst);
  TAlsaWave* wave = slot.Wave.load(std::memory_order_seq_cst);
  if (wave && wave->Handle == Handle && wave->Capture == Capture) {
    FSlot = &slot;
    FWave = wave;
  } else {
    slot.Users.fetch_sub(1, std::memory_order_release);
  }
}

TAlsaSoundSystem::TWaveUse::~TWaveUse() {
  if (FSlot) FSlot->Users.fetch_sub(1, std::memory_order_release);
}

void TAlsaSoundSystem::RetireWave(uintptr_t Handle) {
  static_assert(MaxWaves == SlotMask + 1 && (SlotMask & WaveHandleBit) == 0 &&
                WaveHandleBit < (uintptr_t(1) << HandleShift));
  TWaveSlot& slot = FWaveSlots[Handle & SlotMask];
  TAlsaWave* wave = slot.Wave.load(std::memory_order_acquire);
  if (wave == nullptr || wave->Handle != Handle) return;
  slot.Wave.store(nullptr, std::memory_order_seq_cst);
  // Calls that found the device before it left the slot finish first.
  while (slot.Users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  delete wave;
  std::lock_guard lock(FLock);
  slot.Taken = false;
}

MMRESULT TAlsaSoundSystem::Open(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  const uint32_t callbackType = Flags & 0x00070000;
  if (Flags & ~(WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | 0x00070000u)) return MMSYSERR_INVALFLAG;
  if (callbackType != CALLBACK_FUNCTION && callbackType != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (Format == nullptr) return MMSYSERR_INVALPARAM;
  const bool query = Flags & WAVE_FORMAT_QUERY;
  if (!query && Handle == nullptr) return MMSYSERR_INVALPARAM;
  std::string pcmName, desc;
  if (!PcmName(DeviceID, pcmName, desc)) return MMSYSERR_BADDEVICEID;
  if (!ValidFormat(Format)) return WAVERR_BADFORMAT;
  if (query) return TAlsaWave::Query(*this, Capture, pcmName, *Format);
  uintptr_t handle = 0;
  size_t index = 0;
  {
    std::lock_guard lock(FLock);
    while (index < MaxWaves && FWaveSlots[index].Taken) ++index;
    if (index == MaxWaves) return MMSYSERR_ALLOCATED;
    FWaveSlots[index].Taken = true;
    handle = (++FNextHandle << HandleShift) | WaveHandleBit | index;
  }
  auto wave = std::make_unique<TAlsaWave>(*this, Capture, handle, pcmName,
                                          callbackType == CALLBACK_FUNCTION ? Callback : nullptr, Instance);
  MMRESULT r = wave->Open(*Format);
  if (r != MMSYSERR_NOERROR) {
    std::lock_guard lock(FLock);
    FWaveSlots[index].Taken = false;
    return r;
  }
  FWaveSlots[index].Wave.store(wave.release(), std::memory_order_release);
  *Handle = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT TAlsaSoundSystem::waveInOpen(HWAVEIN* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                      TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  return Open(true, Handle, DeviceID, Format, Callback, Instance, Flags);
}

MMRESULT TAlsaSoundSystem::waveOutOpen(HWAVEOUT* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format,
                                       TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags) {
  return Open(false, Handle, DeviceID, Format, Callback, Instance, Flags);
}

MMRESULT TAlsaSoundSystem::HeaderCall(uintptr_t Handle, bool Capture, WAVEHDR* Header, uint32_t HeaderSize,
                                      MMRESULT (TAlsaWave::*Call)(WAVEHDR*)) {
  TWaveUse wave(*this, Handle, Capture);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (Header == nullptr || HeaderSize != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return (wave.operator->()->*Call)(Header);
}

MMRESULT TAlsaSoundSystem::DeviceCall(uintptr_t Handle, bool Capture, MMRESULT (TAlsaWave::*Call)()) {
  MMRESULT r;
  {
    TWaveUse wave(*this, Handle, Capture);
    if (!wave) return MMSYSERR_INVALHANDLE;
    r = (wave.operator->()->*Call)();
  }
  if (Call == &TAlsaWave::Close && r == MMSYSERR_NOERROR) RetireWave(Handle);
  return r;
}

MMRESULT TAlsaSoundSystem::waveInPrepareHeader(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TAlsaWave::Prepare);
}
MMRESULT TAlsaSoundSystem::waveInAddBuffer(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TAlsaWave::Add);
}
MMRESULT TAlsaSoundSystem::waveInStart(HWAVEIN Handle) { return DeviceCall(Handle, true, &TAlsaWave::Start); }
MMRESULT TAlsaSoundSystem::waveInReset(HWAVEIN Handle) { return DeviceCall(Handle, true, &TAlsaWave::Reset); }
MMRESULT TAlsaSoundSystem::waveInUnprepareHeader(HWAVEIN Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, true, Header, HeaderSize, &TAlsaWave::Unprepare);
}
MMRESULT TAlsaSoundSystem::waveInClose(HWAVEIN Handle) { return DeviceCall(Handle, true, &TAlsaWave::Close); }

bool TAlsaSoundSystem::CaptureDelay(HWAVEIN Handle, int64_t& Frames) {
  Frames = 0;
  TWaveUse wave(*this, Handle, true);
  if (!wave) return false;
  const int64_t delay = wave->CaptureDelay();
  if (delay < 0) return false;
  Frames = delay;
  return true;
}

MMRESULT TAlsaSoundSystem::waveOutPrepareHeader(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TAlsaWave::Prepare);
}
MMRESULT TAlsaSoundSystem::waveOutWrite(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TAlsaWave::Add);
}
MMRESULT TAlsaSoundSystem::waveOutReset(HWAVEOUT Handle) { return DeviceCall(Handle, false, &TAlsaWave::Reset); }
MMRESULT TAlsaSoundSystem::waveOutUnprepareHeader(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) {
  return HeaderCall(Handle, false, Header, HeaderSize, &TAlsaWave::Unprepare);
}
MMRESULT TAlsaSoundSystem::waveOutClose(HWAVEOUT Handle) { return DeviceCall(Handle, false, &TAlsaWave::Close); }

}  // namespace quellmarin
