#pragma once
// What the sound systems whose wave devices run on threads of their own
// (ALSA, PipeWire) share: the wave calls, each passed on to its device
// (QueuedWave.h) through the handle table; the checks every open makes; the
// codes and texts invented for failures; the device error last met; the
// overrun and underrun counts; and the recording peak the mixer's meter
// reads. Each sound system keeps only its own devices in the table, so it
// may treat every device there as its own device class.
//
// Threads: every call may come from any thread (except from a callback;
// an input's data notification may hand its buffer back and write to an
// output). waveInAddBuffer, waveOutWrite, CaptureDelay and OutputTiming take
// no lock and allocate nothing; nor do CountOverrun, CountUnderrun,
// PublishPeak and ReadPeak.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "soundsystem/ErrorTexts.h"
#include "soundsystem/QueuedWave.h"
#include "soundsystem/SoundSystem.h"
#include "soundsystem/WaveHandleTable.h"

namespace quellmarin {

class TWaveSoundSystem : public TSoundSystem {
public:
  TXrunCounts XrunCounts() const override;
  std::string LastDeviceError() const override;
  bool CaptureDelay(HWAVEIN Handle, int64_t& Frames) override;
  bool OutputTiming(HWAVEOUT Handle, TOutputTiming& Timing) override;
  // Adding and writing buffers neither lock nor wait.
  bool NotificationsMayWrite() const override { return true; }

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
  void SetLastDeviceError(const std::string& Text);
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
  using TWaves = TWaveHandleTable<TQueuedWave>;
  // The rest of an open, once the flags, the format pointer and the handle
  // pointer have passed: checks the device and the format, answers a query
  // (Query: nothing stays open), or opens a device through FWaves.Add.
  // Callback is nullptr when the caller asked for none.
  virtual MMRESULT OpenWave(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX& Format, bool Query,
                            TWaveInProc Callback, uintptr_t Instance) = 0;

  TWaves FWaves;

private:
  MMRESULT Open(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format, TWaveInProc Callback,
                uintptr_t Instance, uint32_t Flags);
  MMRESULT HeaderCall(uintptr_t Handle, bool Capture, WAVEHDR* Header, uint32_t HeaderSize,
                      MMRESULT (TQueuedWave::*Call)(WAVEHDR*));
  MMRESULT DeviceCall(uintptr_t Handle, bool Capture, MMRESULT (TQueuedWave::*Call)());

  TErrorTexts FErrors;
  mutable std::mutex FLastErrorLock;
  std::string FLastDeviceError;
  std::atomic<uint32_t> FOverruns{0};
  std::atomic<uint32_t> FUnderruns{0};
  std::atomic<int32_t> FPeakLeft{0};
  std::atomic<int32_t> FPeakRight{0};
};

}  // namespace quellmarin
