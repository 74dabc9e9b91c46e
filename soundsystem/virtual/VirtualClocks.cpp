// The virtual sound card's two clocks: the real-time clock, which records and
// plays the frames due at the device's rate, and the manual clock, on which a
// test says when a buffer fills or finishes.

#include "soundsystem/virtual/VirtualSoundCard.h"
#include "soundsystem/virtual/VirtualCardDetail.h"

#include <algorithm>
#include <chrono>

namespace quellmarin {

// Real-time clock: records or plays the frames due since the last step.
std::chrono::steady_clock::time_point TVirtualSoundCard::ClockTime() const {
  return FStepped ? FSteppedNow : std::chrono::steady_clock::now();
}

void TVirtualSoundCard::UseSteppedTime() {
  TLock Lock(FLock);
  if (FClock != ckRealTime || FStepped) return;
  FStepped = true;
  FSteppedNow = std::chrono::steady_clock::time_point{};
}

void TVirtualSoundCard::StepTime(std::chrono::nanoseconds Step) {
  TLock Lock(FLock);
  if (!FStepped) return;
  FSteppedNow += Step;
  ++FSteps;
  for (auto& [h, d] : FWave) d->Wake.notify_one();
  FDelivered.wait(Lock, [this] {
    for (auto& [h, d] : FWave)
      if (!d->Closing && (d->StepSeen != FSteps || !d->Idle())) return false;
    return true;
  });
}

void TVirtualSoundCard::Advance(TWaveDevice& D) {
  const auto Time = ClockTime();
  if (!D.ClockRunning) {
    D.ClockRunning = true;
    D.Base = Time;
    D.Frames = 0;
  }
  // Frames due since Base, in whole numbers so that a frame is due exactly
  // when its time has come.
  const uint64_t Elapsed = static_cast<uint64_t>(
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(Time - D.Base).count()));
  const uint64_t Rate = D.Format.nSamplesPerSec;
  const uint64_t Due = Elapsed / 1000000000u * Rate + Elapsed % 1000000000u * Rate / 1000000000u;
  Transfer(D, Due > D.Frames ? Due - D.Frames : 0);
}

void TVirtualSoundCard::Transfer(TWaveDevice& D, uint64_t Pending) {
  const uint32_t Align = D.Format.nBlockAlign;
  while (Pending > 0) {
    WAVEHDR* h = D.HeldHead;
    if (h == nullptr) {
      if (D.Input) {
        // Overrun: the frames nobody holds a buffer for are lost.
        for (uint64_t i = 0; i < Pending; ++i) NextSourceSample(D.Format.nSamplesPerSec);
        D.Frames += Pending;
        if (!D.Starved) ++FOverruns;
        D.Starved = true;
      } else {
        // A gap; in the input's cycle, one for its timing too.
        if (D.InCycle && !D.RanDry) FCycleGaps.fetch_add(1, std::memory_order_relaxed);
        D.ClockRunning = false;  // output idle: the next write starts the clock afresh
        D.RanDry = true;
      }
      break;
    }
    const uint32_t Capacity = h->dwBufferLength / Align * Align;
    const uint32_t Left = (Capacity - std::min(Capacity, D.Position)) / Align;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(Left, Pending));
    if (D.Input) {
      RecordFrames(D, reinterpret_cast<uint8_t*>(h->lpData) + D.Position, n);
      if (n > 0) D.Starved = false;
    } else {
      PlayFrames(D, reinterpret_cast<const uint8_t*>(h->lpData) + D.Position, n);
    }
    D.Position += n * Align;
    D.Frames += n;
    D.CycleTaken += n;
    Pending -= n;
    if (D.Position >= Capacity) {
      if (!D.Input && D.InCycle) FCycleDoneOffset.store(static_cast<int32_t>(D.CycleTaken), std::memory_order_relaxed);
      ReturnHead(D, Capacity);
    }
  }
  // An output on its own clock that played all it held is dry from now on;
  // one in the input's cycle is dry only when a cycle found too little.
  if (!D.Input && D.HeldHead == nullptr && !D.InCycle) {
    D.ClockRunning = false;
    D.RanDry = true;
  }
}

std::chrono::nanoseconds TVirtualSoundCard::UntilDue(const TWaveDevice& D) const {
  using namespace std::chrono;
  if (!D.ClockRunning || D.HeldHead == nullptr) return virtual_card::IdleTick;
  const uint32_t Align = D.Format.nBlockAlign;
  const uint32_t Capacity = D.HeldHead->dwBufferLength / Align * Align;
  const uint64_t Left = (Capacity - std::min(Capacity, D.Position)) / Align;
  const auto DueAt =
      D.Base +
      duration_cast<nanoseconds>(duration<double>(static_cast<double>(D.Frames + Left) / D.Format.nSamplesPerSec)) +
      virtual_card::DueSlack;
  const auto Wait = duration_cast<nanoseconds>(DueAt - steady_clock::now());
  return std::clamp<nanoseconds>(Wait, virtual_card::MinWait, virtual_card::IdleTick);
}

namespace {
// Bytes of whole frames the device's head buffer holds.
template <class TDevice>
uint32_t HeadCapacity(const TDevice& D) {
  const uint32_t Align = D.Format.nBlockAlign;
  return D.HeldHead->dwBufferLength / Align * Align;
}
}  // namespace

void TVirtualSoundCard::WaitAllDelivered(TLock& Lock) {
  FDelivered.wait(Lock, [this] {
    for (auto& [h, d] : FWave)
      if (!d->Idle()) return false;
    return true;
  });
}

int TVirtualSoundCard::FillInput(int Count) {
  TLock Lock(FLock);
  if (FClock != ckManual) return 0;
  int n = 0;
  for (int i = 0; i < Count; ++i)
    for (auto& [h, d] : FWave) {
      TWaveDevice& D = *d;
      if (!D.Input || !D.Started || D.Gone || D.Closing || D.HeldHead == nullptr) continue;
      const uint32_t Capacity = HeadCapacity(D);
      const uint32_t Left = (Capacity - std::min(Capacity, D.Position)) / D.Format.nBlockAlign;
      RecordFrames(D, reinterpret_cast<uint8_t*>(D.HeldHead->lpData) + D.Position, Left);
      ReturnHead(D, Capacity);
      ++n;
    }
  WaitAllDelivered(Lock);
  return n;
}

int TVirtualSoundCard::ReturnInput(uint32_t Bytes) {
  TLock Lock(FLock);
  if (FClock != ckManual) return 0;
  int n = 0;
  for (auto& [h, d] : FWave) {
    TWaveDevice& D = *d;
    if (!D.Input || !D.Started || D.Gone || D.Closing || D.HeldHead == nullptr) continue;
    const uint32_t Align = D.Format.nBlockAlign;
    const uint32_t Capacity = HeadCapacity(D);
    const uint32_t Want = std::max(D.Position, std::min(Capacity, Bytes / Align * Align));
    RecordFrames(D, reinterpret_cast<uint8_t*>(D.HeldHead->lpData) + D.Position, (Want - D.Position) / Align);
    ReturnHead(D, Want);
    ++n;
  }
  WaitAllDelivered(Lock);
  return n;
}

int TVirtualSoundCard::FinishOutput(int Count) {
  TLock Lock(FLock);
  if (FClock != ckManual) return 0;
  int n = 0;
  for (int i = 0; i < Count; ++i)
    for (auto& [h, d] : FWave) {
      TWaveDevice& D = *d;
      if (D.Input || D.Gone || D.Closing || D.HeldHead == nullptr) continue;
      const uint32_t Capacity = HeadCapacity(D);
      const uint32_t Left = (Capacity - std::min(Capacity, D.Position)) / D.Format.nBlockAlign;
      PlayFrames(D, reinterpret_cast<const uint8_t*>(D.HeldHead->lpData) + D.Position, Left);
      ReturnHead(D, 0);
      ++n;
    }
  WaitAllDelivered(Lock);
  return n;
}

}  // namespace quellmarin
