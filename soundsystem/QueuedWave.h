#pragma once
// The part of a wave device that its callers touch, for sound systems whose
// device runs on a thread of its own (ALSA's pump thread, PipeWire's data
// thread): the header queue (WaveHeaderQueue.h) and the device's state as
// the calls see it. Prepare, Unprepare, Add and Start take no lock and
// allocate nothing; Add may come from a real-time thread.
//
// The device class derives from it and does the rest: open, reset, close,
// and the transfer on its thread (which takes the queue's headers, returns
// them and raises the notifications). The sound system reaches its devices
// through this class alone (WaveSoundSystem.h).

#include <atomic>
#include <cstdint>

#include "soundsystem/SoundSystem.h"
#include "soundsystem/WaveHeaderQueue.h"

namespace quellmarin {

class TQueuedWave {
public:
  TQueuedWave(bool IsCapture, uintptr_t WaveHandle) : Capture(IsCapture), Handle(WaveHandle), FQueue(IsCapture) {}
  virtual ~TQueuedWave() = default;
  TQueuedWave(const TQueuedWave&) = delete;
  TQueuedWave& operator=(const TQueuedWave&) = delete;

  // MMSYSERR_INVALHANDLE once closed; MMSYSERR_NODRIVER (not for Unprepare)
  // once the device has gone; otherwise the header queue's answer.
  MMRESULT Prepare(WAVEHDR* Header);
  MMRESULT Unprepare(WAVEHDR* Header);
  // waveInAddBuffer and waveOutWrite: lock-free, allocation-free; wakes the
  // device's thread when the header made its queue's stack non-empty.
  MMRESULT Add(WAVEHDR* Header);
  // Input: recording asked for from now on; wakes the device's thread.
  MMRESULT Start();
  // Returns every held buffer; returns once their notifications have run.
  virtual MMRESULT Reset() = 0;
  // WAVERR_STILLPLAYING while buffers are held; otherwise ends the device
  // (its close notification comes last).
  virtual MMRESULT Close() = 0;
  // Output: the device's timing, lock-free and allocation-free; false (the
  // default) when the device cannot tell.
  virtual bool OutputTiming(TOutputTiming& Timing) const {
    Timing = {};
    return false;
  }

  const bool Capture;
  const uintptr_t Handle;
  // Input: the delay of the newest delivered sample in frames, as the device
  // measures it when a buffer fills (PipeWire: a running mean over the
  // latest buffers); -1 before the first (any thread).
  int64_t CaptureDelay() const { return FCaptureDelay.load(std::memory_order_relaxed); }

protected:
  // Tells the device's thread that work has come (any thread; must neither
  // lock nor allocate). A device whose thread looks at the queue by itself
  // (once a cycle) leaves it empty.
  virtual void Wake() {}

  TWaveHeaderQueue FQueue;
  std::atomic<bool> FStarted{false};  // input: recording asked for
  std::atomic<bool> FGone{false};     // the device has gone
  std::atomic<bool> FClosed{false};   // closed (or closing): the handle no longer answers
  std::atomic<int64_t> FCaptureDelay{-1};
};

}  // namespace quellmarin
