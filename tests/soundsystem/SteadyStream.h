#pragma once
// A steady stream of buffers through an open input and output of a sound
// system, kept going from one thread of the test ("qm-test-pump") as the live
// loop keeps its devices fed: every returned input buffer is added again and
// every finished output buffer written again, at once. The callbacks hand the
// buffers to that thread through fixed lock-free rings, so neither side
// allocates or locks on the test's account.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/soundsystem/ContractTarget.h"

namespace quellmarin::testing {

// Returned headers, from the device's callback (one producer) to the pump
// (one consumer).
struct TReturnRing {
  static constexpr size_t Size = 64;  // more than the buffers of one device
  WAVEHDR* Slots[Size] = {};
  std::atomic<size_t> Head{0}, Tail{0};

  static void Callback(uintptr_t, uint32_t Msg, uintptr_t Instance, uintptr_t Param1, uintptr_t) {
    if (Msg != MM_WIM_DATA && Msg != MM_WOM_DONE) return;
    auto* Ring = reinterpret_cast<TReturnRing*>(Instance);
    const size_t t = Ring->Tail.load(std::memory_order_relaxed);
    Ring->Slots[t % Size] = reinterpret_cast<WAVEHDR*>(Param1);
    Ring->Tail.store(t + 1, std::memory_order_release);
  }
  WAVEHDR* Pop() {
    const size_t h = Head.load(std::memory_order_relaxed);
    if (h == Tail.load(std::memory_order_acquire)) return nullptr;
    WAVEHDR* Header = Slots[h % Size];
    Head.store(h + 1, std::memory_order_release);
    return Header;
  }
};

class TSteadyStream {
public:
  // Opens device 0 for input and output in Format, with Count buffers of
  // Frames frames in each direction.
  TSteadyStream(TSoundSystem& System, const WAVEFORMATEX& Format, int Count, uint32_t Frames)
      : S(System), InB(Count, Frames * Format.nBlockAlign), OutB(Count, Frames * Format.nBlockAlign), FCount(Count) {
    EXPECT_EQ(
        S.waveInOpen(&In, 0, &Format, &TReturnRing::Callback, reinterpret_cast<uintptr_t>(&InRing), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    EXPECT_EQ(S.waveOutOpen(&Out, 0, &Format, &TReturnRing::Callback, reinterpret_cast<uintptr_t>(&OutRing),
                            CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    for (int i = 0; i < Count; ++i) {
      EXPECT_EQ(S.waveInPrepareHeader(In, InB[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      EXPECT_EQ(S.waveOutPrepareHeader(Out, OutB[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }
  ~TSteadyStream() { Stop(); }

  // Hands every buffer over and starts the pump.
  void Start() {
    for (int i = 0; i < FCount; ++i) {
      EXPECT_EQ(S.waveInAddBuffer(In, InB[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      EXPECT_EQ(S.waveOutWrite(Out, OutB[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(S.waveInStart(In), MMSYSERR_NOERROR);
    FPump = std::thread([this] { Pump(); });
  }
  // Waits until both directions have returned at least Count buffers in all;
  // false after a minute.
  bool WaitForReturned(uint64_t Count) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (InReturned.load() < Count || OutReturned.load() < Count) {
      if (std::chrono::steady_clock::now() > End) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Stops the pump, resets and closes both devices.
  void Stop() {
    if (FStopped) return;
    FStopped = true;
    FQuit = true;
    if (FPump.joinable()) FPump.join();
    EXPECT_EQ(S.waveInReset(In), MMSYSERR_NOERROR);
    EXPECT_EQ(S.waveOutReset(Out), MMSYSERR_NOERROR);
    for (int i = 0; i < FCount; ++i) {
      EXPECT_EQ(S.waveInUnprepareHeader(In, InB[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      EXPECT_EQ(S.waveOutUnprepareHeader(Out, OutB[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(S.waveInClose(In), MMSYSERR_NOERROR);
    EXPECT_EQ(S.waveOutClose(Out), MMSYSERR_NOERROR);
  }

  TSoundSystem& S;
  HWAVEIN In = 0;
  HWAVEOUT Out = 0;
  TReturnRing InRing, OutRing;
  TBuffers InB, OutB;
  // Buffers returned (and handed over again), and the pump's findings: a
  // buffer back without WHDR_DONE or still WHDR_INQUEUE, a full input buffer
  // short, an add or write refused.
  std::atomic<uint64_t> InReturned{0}, OutReturned{0};
  std::atomic<int> BadFlags{0}, ShortInput{0}, Refused{0};

private:
  void Pump() {
    pthread_setname_np(pthread_self(), "qm-test-pump");
    while (!FQuit.load()) {
      bool Moved = false;
      while (WAVEHDR* h = InRing.Pop()) {
        Check(h);
        if (h->dwBytesRecorded != h->dwBufferLength) ++ShortInput;
        if (S.waveInAddBuffer(In, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) ++Refused;
        ++InReturned;
        Moved = true;
      }
      while (WAVEHDR* h = OutRing.Pop()) {
        Check(h);
        if (S.waveOutWrite(Out, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) ++Refused;
        ++OutReturned;
        Moved = true;
      }
      if (!Moved) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  void Check(const WAVEHDR* h) {
    if (!(h->dwFlags & WHDR_DONE) || (h->dwFlags & WHDR_INQUEUE)) ++BadFlags;
  }

  const int FCount;
  std::thread FPump;
  std::atomic<bool> FQuit{false};
  bool FStopped = false;
};

}  // namespace quellmarin::testing
