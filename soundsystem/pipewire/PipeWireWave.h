#pragma once
// One open PipeWire wave device (input or output): a pw_stream at the
// caller's format, which PipeWire converts to and from the graph's. Internal
// to the PipeWire sound system.
//
// Threads
//   * PipeWire's data thread runs the stream's process callback once per graph
//     cycle: it fills (input) or plays (output) the held buffers in order,
//     returns them and raises every notification, open and close included
//     (those reach the data thread through a blocking invoke, so they keep
//     their order with the data notifications). It takes no lock, allocates
//     nothing and waits on nothing.
//   * In one cycle (TSoundSystem::SetInCycleHint), the output's process
//     callback runs inside the input's, right after it: the input triggers
//     it once its notifications have run.
//   * The sound system's thread loop runs the stream's state changes: a stream
//     that fails or loses its device ends the device there.
//   * Add (waveInAddBuffer, waveOutWrite) neither locks nor allocates: it
//     pushes the header onto the lock-free stack of the device's header queue
//     (soundsystem/QueuedWave.h); the process callback takes the whole stack
//     at once onto its held list, once a cycle (Add wakes nothing).
//   * Reset and close run on the caller's thread under the thread loop's lock
//     and hand their work to the data thread by a blocking invoke, which runs
//     between two process callbacks; neither the data thread nor the thread
//     loop ever waits on the caller.

#include <atomic>
#include <cstdint>
#include <string>

#include "soundsystem/SoundSystem.h"
#include "soundsystem/QueuedWave.h"

struct pw_stream;
struct pw_buffer;
struct spa_hook;

namespace quellmarin {

class TPipeWireSoundSystem;

class TPipeWireWave : public TQueuedWave {
public:
  // Target: the node name to connect to ("" follows the default device);
  // Monitor: record what the sink Target plays.
  TPipeWireWave(TPipeWireSoundSystem& Owner, bool Capture, uintptr_t Handle, std::string Target, bool Monitor,
                std::string DeviceText, TWaveInProc Callback, uintptr_t Instance);
  ~TPipeWireWave() override;
  TPipeWireWave(const TPipeWireWave&) = delete;
  TPipeWireWave& operator=(const TPipeWireWave&) = delete;

  // Creates and connects the stream (the thread loop's lock must not be
  // held) and raises the open notification. MMSYSERR_NOERROR or a code.
  MMRESULT Open(const WAVEFORMATEX& Format);

  // Prepare, Unprepare, Add, Start, CaptureDelay: TQueuedWave's.
  MMRESULT Reset() override;
  // WAVERR_STILLPLAYING while buffers are held; otherwise destroys the stream
  // and raises the close notification.
  MMRESULT Close() override;

  // Output: the size the graph last asked for, the delay after a buffer is
  // returned and the gaps played since the open (any thread).
  bool OutputTiming(TOutputTiming& Timing) const override {
    Timing = {FCycleFrames.load(std::memory_order_relaxed), FOutputDelay.load(std::memory_order_relaxed),
              FGaps.load(std::memory_order_relaxed), FInCycle, FDoneOffset.load(std::memory_order_relaxed)};
    return true;
  }
  // The stream's own node id in the graph (0 before it has one), any thread.
  uint32_t NodeId() const { return FNodeId.load(std::memory_order_relaxed); }
  // The node the stream targets has left the graph (thread loop).
  void DeviceLeft();
  const std::string& Target() const { return FTarget; }
  bool Monitor() const { return FMonitor; }

private:
  struct TListener;
  friend struct TListener;
  // Stream events (thread loop).
  void StateChanged(int Old, int State, const char* Error);
  // Process callback (data thread).
  void Process();
  void ProcessInput(pw_buffer* Buffer);
  void ProcessOutput(pw_buffer* Buffer);
  // Data thread.
  void Notify(uint32_t Msg, uintptr_t Param1);
  void TakeIncoming();
  void ReturnHead();
  void ReturnAll();
  // Runs Call on the data thread and waits for it (thread loop's lock held).
  void OnDataThread(void (*Call)(TPipeWireWave&));
  // Ends the device after its stream failed or lost its device (thread loop).
  void Vanish(const std::string& Why);

  TPipeWireSoundSystem& FOwner;
  const std::string FTarget;
  const bool FMonitor;
  const std::string FDeviceText;  // names the device in texts
  const TWaveInProc FCallback;
  const uintptr_t FInstance;

  pw_stream* FStream = nullptr;
  TListener* FListener = nullptr;
  uint32_t FBytesPerFrame = 2;
  bool FEightBit = false;
  uint32_t FRate = 20000;
  bool FInCycle = false;  // opened to run in the input's cycle (set at the open)

  // ---- shared between the callers, the thread loop and the data thread (besides TQueuedWave's) ----
  std::atomic<int32_t> FCycleFrames{0};  // output: frames the latest cycle asked for
  std::atomic<int64_t> FOutputDelay{0};  // output: frames queued in the graph after a hand-over
  std::atomic<uint32_t> FGaps{0};        // output: gaps played since the open
  std::atomic<int32_t> FDoneOffset{0};   // output: where in its cycle the last returned buffer ended
  std::atomic<uint32_t> FNodeId{0};
  std::atomic<int> FState{0};                                // pw_stream_state, for the open's wait
  std::atomic<void (*)(TPipeWireWave&)> FDataCall{nullptr};  // OnDataThread's call for the data thread

  // ---- the data thread's own ----
  uint32_t FOffset = 0;       // output: bytes of the head already played
  bool FDry = false;          // output: ran out of data after playing
  bool FPlaying = false;      // output: the latest cycle was filled with sound
  int32_t FPeak[2] = {0, 0};  // input: peak of the buffer being filled
  bool FDropping = false;     // input: losing frames for want of a buffer
};

}  // namespace quellmarin
