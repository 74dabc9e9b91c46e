#pragma once
// The open wave devices of a sound system, one per slot, and the handles that
// lead to them. A wave handle carries its slot's index in its low bits and a
// serial number above them, so that a call on a handle reaches its device
// without a lock (waveInAddBuffer and waveOutWrite may come from a real-time
// thread), and a handle that was closed (whose slot is empty or holds another
// device by now) is refused. Mixer handles take their serial numbers from the
// same count, without the wave bit.
//
// TWave is the sound system's device class: it has `const uintptr_t Handle`,
// `const bool Capture`, and Reset() and Close() returning MMRESULT.
//
// Threads: any. Use() and ForEach() take no lock and allocate nothing; Add()
// and Retire() take a short lock of the table's own, and Retire() waits for
// the calls that still use the device.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "soundsystem/SoundSystem.h"

namespace quellmarin {

template <class TWave>
class TWaveHandleTable {
  struct TSlot {
    std::atomic<TWave*> Wave{nullptr};
    std::atomic<uint32_t> Users{0};  // calls using Wave right now
    bool Taken = false;              // FLock: given to a device (from Add until Retire)
  };

public:
  static constexpr size_t MaxWaves = 64;

  TWaveHandleTable() = default;
  TWaveHandleTable(const TWaveHandleTable&) = delete;
  TWaveHandleTable& operator=(const TWaveHandleTable&) = delete;

  // A counted use of a slot's device: the device is not freed while held.
  class TUse {
  public:
    TUse(TWaveHandleTable& Table, uintptr_t Handle, bool Capture) {
      if ((Handle & WaveHandleBit) == 0) return;
      TSlot& slot = Table.FSlots[Handle & SlotMask];
      // Counted before the device is read: Retire empties the slot first and
      // then waits for the count to drop, so a device read here stays alive.
      slot.Users.fetch_add(1, std::memory_order_seq_cst);
      TWave* wave = slot.Wave.load(std::memory_order_seq_cst);
      if (wave && wave->Handle == Handle && wave->Capture == Capture) {
        FSlot = &slot;
        FWave = wave;
      } else {
        slot.Users.fetch_sub(1, std::memory_order_release);
      }
    }
    ~TUse() {
      if (FSlot) FSlot->Users.fetch_sub(1, std::memory_order_release);
    }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    TWave* operator->() const { return FWave; }
    TWave& operator*() const { return *FWave; }
    explicit operator bool() const { return FWave != nullptr; }

  private:
    TSlot* FSlot = nullptr;
    TWave* FWave = nullptr;
  };

  // A new mixer handle (a serial number without the wave bit).
  uintptr_t NewMixerHandle() {
    std::lock_guard lock(FLock);
    return ++FNextSerial << HandleShift;
  }

  // Takes a free slot, makes and opens its device through
  // Make(handle, std::unique_ptr<TWave>&) (which returns a code), and puts
  // the device in the slot once it is open. MMSYSERR_ALLOCATED when every
  // slot is taken; Make's code when it fails (the slot is free again).
  template <class TMake>
  MMRESULT Add(uintptr_t& Handle, TMake&& Make) {
    uintptr_t handle = 0;
    size_t index = 0;
    {
      std::lock_guard lock(FLock);
      while (index < MaxWaves && FSlots[index].Taken) ++index;
      if (index == MaxWaves) return MMSYSERR_ALLOCATED;
      FSlots[index].Taken = true;
      handle = (++FNextSerial << HandleShift) | WaveHandleBit | index;
    }
    std::unique_ptr<TWave> wave;
    MMRESULT r = Make(handle, wave);
    if (r != MMSYSERR_NOERROR) {
      std::lock_guard lock(FLock);
      FSlots[index].Taken = false;
      return r;
    }
    FSlots[index].Wave.store(wave.release(), std::memory_order_release);
    Handle = handle;
    return MMSYSERR_NOERROR;
  }

  // Empties the slot of a device whose close succeeded and frees the device
  // once no call uses it any more.
  void Retire(uintptr_t Handle) {
    TSlot& slot = FSlots[Handle & SlotMask];
    TWave* wave = slot.Wave.load(std::memory_order_acquire);
    if (wave == nullptr || wave->Handle != Handle) return;
    slot.Wave.store(nullptr, std::memory_order_seq_cst);
    // Calls that found the device before it left the slot finish first.
    while (slot.Users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    delete wave;
    std::lock_guard lock(FLock);
    slot.Taken = false;
  }

  // Calls Visit(TWave&) for every open device, each held by a counted use.
  template <class TVisit>
  void ForEach(TVisit&& Visit) {
    for (TSlot& slot : FSlots) {
      slot.Users.fetch_add(1, std::memory_order_seq_cst);
      if (TWave* wave = slot.Wave.load(std::memory_order_seq_cst)) Visit(*wave);
      slot.Users.fetch_sub(1, std::memory_order_release);
    }
  }

  // Resets, closes and frees every device still open (the sound system's
  // destructor, before what the devices use goes away).
  void CloseAll() {
    for (TSlot& slot : FSlots)
      if (TWave* wave = slot.Wave.load(std::memory_order_acquire)) {
        wave->Reset();
        wave->Close();
        Retire(wave->Handle);
      }
  }

private:
  // A handle is a serial number shifted left by HandleShift. A wave handle
  // has WaveHandleBit set and its slot's index below it.
  static constexpr unsigned HandleShift = 7;
  static constexpr uintptr_t WaveHandleBit = 0x40;
  static constexpr uintptr_t SlotMask = 0x3F;
  static_assert(MaxWaves == SlotMask + 1 && (SlotMask & WaveHandleBit) == 0 &&
                WaveHandleBit < (uintptr_t(1) << HandleShift));

  std::mutex FLock;              // Taken and the serial number
  uintptr_t FNextSerial = 0x51;  // serial numbers of wave and mixer handles
  std::array<TSlot, MaxWaves> FSlots;
};

}  // namespace quellmarin
