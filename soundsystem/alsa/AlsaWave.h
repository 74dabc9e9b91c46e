#pragma once
// One open ALSA wave device (input or output) with its own thread. Internal to
// the ALSA sound system.
//
// The thread owns the PCM and the list of held buffers while the device is
// open: it fills (input) or plays (output) them in order, returns them and
// raises every notification. It holds no lock while it does so, and it never
// allocates once running (texts are built only when a device fails).
//
// Add (waveInAddBuffer, waveOutWrite) neither locks nor allocates: it pushes
// the header onto the lock-free stack of the device's header queue
// (soundsystem/QueuedWave.h) and wakes the thread through an eventfd; the
// thread takes the whole stack at once onto its held list. An output
// header's `reserved` field holds the frame count at its end once it has been
// written to ALSA.
//
// FLock only serves the open, reset and close handshakes: reset and close
// post a request and wait for the thread to carry it out.

#include <alsa/asoundlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "soundsystem/SoundSystem.h"
#include "soundsystem/QueuedWave.h"

namespace quellmarin {

class TAlsaSoundSystem;

class TAlsaWave : public TQueuedWave {
public:
  TAlsaWave(TAlsaSoundSystem& Owner, bool Capture, uintptr_t Handle, std::string Device, TWaveInProc Callback,
            uintptr_t Instance);
  ~TAlsaWave() override;
  TAlsaWave(const TAlsaWave&) = delete;
  TAlsaWave& operator=(const TAlsaWave&) = delete;

  // Opens and sets up the PCM for Format, starts the thread and waits for the
  // open notification. Returns MMSYSERR_NOERROR or a code.
  MMRESULT Open(const WAVEFORMATEX& Format);
  // Checks whether the device takes Format, opening nothing that stays open.
  static MMRESULT Query(TAlsaSoundSystem& Owner, bool Capture, const std::string& Device, const WAVEFORMATEX& Format);

  // Prepare, Unprepare, Add, Start: TQueuedWave's (Add wakes the thread by
  // one eventfd write). CaptureDelay(): the PCM's delay when the latest
  // buffer filled.
  MMRESULT Reset() override;
  // WAVERR_STILLPLAYING while buffers are held; otherwise stops the thread
  // (which raises the close notification) and closes the PCM.
  MMRESULT Close() override;

private:
  // Sets hardware and software parameters; a code on failure.
  static MMRESULT Setup(TAlsaSoundSystem& Owner, snd_pcm_t* Pcm, bool Capture, const std::string& Device,
                        const WAVEFORMATEX& Format, snd_pcm_uframes_t* PeriodFrames);
  void Run();
  void Notify(uint32_t Msg, uintptr_t Param1);
  // Moves the buffers added since the last look onto the end of the held list,
  // in the order they were added (output: the first is next to be written
  // when nothing else waits).
  void TakeIncoming();
  // Unlinks the oldest held buffer and returns it to the caller.
  void ReturnHead();
  void ReturnAll();
  // One step of the transfer. Returns 1 when something moved, 0 when the
  // thread has to wait (WaitMs: how long at most, -1 for the PCM's poll), or
  // a negative ALSA error.
  int PumpOutput(int& WaitMs);
  int PumpInput(int& WaitMs);
  // Deals with an ALSA error of the transfer: recovers an xrun or a suspend,
  // or ends the device. Returns true when the device goes on.
  bool Recover(int Err);
  void Vanish(const char* Step, int Err);
  void Wake() override;
  void WaitEvents(int WaitMs, bool PollPcm);

  TAlsaSoundSystem& FOwner;
  const std::string FDevice;
  const TWaveInProc FCallback;
  const uintptr_t FInstance;

  snd_pcm_t* FPcm = nullptr;
  int FWakeFd = -1;
  uint32_t FBytesPerFrame = 1;
  uint32_t FChannels = 1;
  bool FEightBit = false;
  uint32_t FRate = 0;

  // ---- shared between the callers and the thread (besides TQueuedWave's) ----
  std::atomic<uint64_t> FResetRequests{0};  // resets asked for

  // ---- handshakes ----
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpened = false;      // the thread has raised the open notification
  uint64_t FResetsDone = 0;  // resets carried out
  std::thread FThread;

  // ---- the thread's own ----
  WAVEHDR* FWriting = nullptr;  // output: the first held buffer not yet fully written
  uint32_t FWriteOffset = 0;    // output: bytes of it already written
  uint64_t FWritten = 0;        // output: frames written since the PCM was last prepared
  int64_t FStartedNs = 0;       // output: steady clock when the PCM started playing; 0: not yet
  int FFruitless = 0;           // recoveries in a row without a transferred frame
  int32_t FPeak[2] = {0, 0};    // input: peak of the buffer being filled
};

}  // namespace quellmarin
