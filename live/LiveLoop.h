#pragma once
// The live loop: record -> process -> play, on a thread of its own.
//
// The recorder runs in hand-back mode: its callback (the sound system's
// thread) only puts each returned buffer on a fixed single-producer
// single-consumer ring and wakes the loop's thread. Nothing on the loop's
// path allocates, takes a lock the window can hold or waits on the UI thread.
//
// Two latencies:
//   * Low (the window's default): the recorder delivers periods of 10 ms
//     (PeriodFrames). Each period is tested by the trigger, filtered by the
//     click-free filter stage and written to the output as it arrives; the
//     periods are gathered into whole blocks for the engine's analysis and
//     the snapshot, so that the spectrum, the bands, the dominant figures
//     and the plot see the same 2000-sample blocks as before.
//   * One block: the recorder delivers whole blocks; each goes through the
//     engine's block pipeline (filter and analysis) and then to the output.
//   * Low, in the input's cycle: where the sound system plays the output in
//     the input's cycle (TSoundSystem::SetInCycleHint: PipeWire, the virtual
//     card as the program runs it), each period is tested, filtered and
//     written on the input's device thread, inside the buffer's
//     notification, so that it plays in the same cycle, whatever the cycle's
//     length, on one clock. Where the output keeps a clock of its own but the
//     notification may write (TSoundSystem::NotificationsMayWrite: ALSA), the
//     period is played from there all the same, paced as on the loop's
//     thread. The played periods go to the loop's thread on a second ring,
//     which wakes it once a block's worth has come: the gathering into
//     blocks, the analysis, the snapshot and the WAV recorder stay on the
//     loop's thread, and the audio never waits for it.
// Either way the loop hands every buffer back to the device, publishes a
// snapshot per block and gives the WAV recorder a block's worth at a time.
//
// The trigger: with the trigger off everything plays. With it on, nothing
// plays (the output plays silence) until a sample reaches the level; in
// blocks mode every block must then reach it again, in periods mode the
// sound plays until a whole block's time (100 ms) has passed without a
// sample at the level, and the trigger re-arms.
//
// The output is kept a little ahead of the input by the output pacing
// (live/OutputPacing.h): primed with a reserve of silence, with the drift
// between the capture and playback clocks spliced out (drops) or in (pads),
// both counted. An output that cannot be opened, or fails, is opened again
// by the output keeper (live/OutputKeeper.h) on a thread of its own.
//
// Threads
//   * Start, Stop, PublishFilter, CollectRetired, TakeSnapshot: UI thread.
//   * The setters and the counters: any thread.
//   * Every way a run ends by itself (the input delivers an empty buffer, a
//     buffer cannot be handed back, the output fails and cannot be reopened)
//     sets State() to rsEnded with EndReason(); the window then calls Stop.
//   * The loop's thread (qm-live-loop) allocates nothing in steady state and
//     takes no lock; the texts of a run that ends are written under a lock
//     that only the failure paths and the readers take.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/Engine.h"
#include "live/LiveFilter.h"
#include "audio/Audio.h"
#include "live/LiveOutput.h"
#include "live/OutputKeeper.h"
#include "live/OutputPacing.h"

namespace quellmarin {

class TWavRecorder;

// What the window shows of one block, published once per block: the
// engine's analysis of the block, and the block as recorded and as played.
struct TLiveSnapshot : TBlockAnalysis {
  uint64_t Block = 0;  // blocks processed in this run, counting from 1
  int32_t Samples = 0;
  int16_t Input[TProcessingEngine::MaxBlockSamples] = {};
  int16_t Output[TProcessingEngine::MaxBlockSamples] = {};
};

class TLiveLoop {
public:
  enum TRunState { rsIdle = 0, rsRunning = 1, rsEnded = 2 };
  enum TLatency { laLow = 0, laOneBlock = 1 };
  // Frames per period at low latency: 10 ms at 20 kHz, the crossfade's
  // length, so that a filter change fades within one period.
  static constexpr int32_t PeriodFrames = 200;
  // The output reserve at low latency: two periods.
  static constexpr int32_t LowReserve = 2 * PeriodFrames;
  // In the input's cycle the output needs no more than what a cycle may
  // leave in a period not yet full, and a little for the resamplers.
  static constexpr int32_t InCycleReserve = PeriodFrames + PeriodFrames / 10;
  // The output reserve the loop starts with, and its limits (see
  // live/OutputPacing.h).
  static constexpr int32_t DefaultReserve = TOutputPacing::DefaultReserve;
  static constexpr int32_t ReserveStep = TOutputPacing::ReserveStep;
  static constexpr int32_t MaxReserve = TOutputPacing::MaxReserve;

  // Audio and Engine must outlive the loop. While a run lasts the engine's
  // live side is the loop's thread's.
  TLiveLoop(TAudio& Audio, TProcessingEngine& Engine);
  ~TLiveLoop();
  TLiveLoop(const TLiveLoop&) = delete;
  TLiveLoop& operator=(const TLiveLoop&) = delete;

  // Opens the output, starts the loop's thread and the recorder. False when
  // recording cannot start (the audio component's ErrorMessage says why);
  // nothing runs then. An output that cannot be opened does not stop the run:
  // OutputError() says why, and the loop tries again every second.
  bool Start();
  // Stops the recorder, the loop's thread and the output; returns when no
  // callback or block of this run is still running. Safe when not running.
  // False when the recorder's stop failed (the reason in the audio
  // component's ErrorMessage); the run has ended all the same.
  bool Stop();
  TRunState State() const { return FState.load(std::memory_order_acquire); }
  // Why the run ended by itself ("" while it has not), any thread.
  std::string EndReason() const;
  // The last failure of the output ("" when none), any thread.
  std::string OutputError() const;

  // Parameters, any thread; they act from the next block.
  void SetFilterEnabled(bool Enabled) { FStage.SetEnabled(Enabled); }
  // The one delay of the filtered output, in samples, for every design, and
  // with DelayBypass for the filter off too (see
  // TLiveFilterStage::SetCommonDelay).
  void SetCommonDelay(int32_t Samples, bool DelayBypass) { FStage.SetCommonDelay(Samples, DelayBypass); }
  void SetTriggerOn(bool On) { FTriggerOn.store(On, std::memory_order_relaxed); }
  void RequestEqualize() { FEqualize.store(true, std::memory_order_relaxed); }
  // UI thread: the live spectrum's averaging (at once while no run goes on).
  void SetSpectrumAveraging(TAveraging Averaging, int32_t Decay);
  // Set while stopped; a run takes it at Start. One block (the default
  // here) or low latency, with its recorder buffer size and reserve.
  void SetLatency(TLatency Latency);
  TLatency Latency() const { return FLatency; }
  // The run plays its output in the input's cycle (see above; set by Start).
  bool InCycle() const { return FInCycle; }
  // Periods are played from the input's notifications (in one cycle, or
  // where the sound system lets its notifications write).
  bool OnDeviceThread() const { return FOnDeviceThread; }
  // Frames the recorder delivers at a time with the latency chosen.
  int32_t InputPieceFrames() const;
  // UI thread: how the live spectrum is taken (see TSpectrumChoice; at once
  // while no run goes on).
  void SetSpectrumChoice(const TSpectrumChoice& Choice);
  // Frames of silence the output is primed with (set while stopped; the
  // latency sets it too).
  void SetOutputReserve(int32_t Frames) { FReserve = Frames; }
  int32_t OutputReserve() const { return FReserve; }
  // The reserve the run uses now (any thread).
  int32_t ReserveInUse() const { return FReserveInUse.load(std::memory_order_relaxed); }
  // Set after every processed block (the window's NewBlock).
  void SetNewBlockFlag(std::atomic<bool>* Flag) { FNewBlock = Flag; }

  // Called on the loop's thread after each delivered block is processed and
  // written, with the block as recorded and as played. It must not block or
  // allocate. Set while stopped.
  std::function<void(const int16_t* Input, const int16_t* Output, int32_t Frames)> OnBlock;

  // UI thread, at any time: the recorder that gets every block of a run from
  // the next one on (nullptr: none; ProcessBlockNow records nothing). It gets
  // each processed block as it goes to the output (before the drift splices)
  // with the input block as recorded, and a block the trigger holds back as
  // the silence that is played for it. Returns only when the loop's thread no
  // longer uses the recorder set before, so that it may be stopped and
  // destroyed then.
  void SetRecorder(TWavRecorder* Recorder);

  // UI thread: a new filter design for the live path, swapped in at the next
  // block boundary with a crossfade.
  void PublishFilter(std::unique_ptr<TLiveFilter> Filter) { FStage.Publish(std::move(Filter)); }
  void CollectRetired() { FStage.CollectRetired(); }
  const TLiveFilterStage& Stage() const { return FStage; }

  // UI thread: the latest snapshot when one was published since the last
  // call, else nullptr. The snapshot stays valid until the next call.
  const TLiveSnapshot* TakeSnapshot();

  // Counters of the run (any thread; reset by Start).
  uint64_t Blocks() const { return FBlocks.load(std::memory_order_relaxed); }
  // Pieces the trigger held back (blocks, or periods at low latency).
  uint64_t HeldBack() const { return FHeldBack.load(std::memory_order_relaxed); }
  // Frames the recorder delivered in this run (played or held back).
  int64_t RecordedFrames() const { return FRecordedFrames.load(std::memory_order_relaxed); }
  // Buffers the loop's thread has finished with (processed or held back,
  // handed back to the device, or an empty one seen).
  uint64_t Handled() const { return FHandled.load(std::memory_order_acquire); }
  int64_t DroppedFrames() const { return FDropped.load(std::memory_order_relaxed); }
  int64_t PaddedFrames() const { return FPadded.load(std::memory_order_relaxed); }
  // Frames gained (> 0) or given up (< 0) to follow the output's need after
  // a gap it played or a change of its cycle: delay, not drift.
  int64_t ResizedFrames() const { return FResized.load(std::memory_order_relaxed); }
  // What the output device or server still holds after the backlog, as it
  // last reported (frames; 0 when it cannot tell).
  int64_t OutputDelay() const { return FOutputDelay.load(std::memory_order_relaxed); }
  // Measured: the time from a period's (or block's) arrival from the input
  // to the output device's taking its first frame, nanoseconds: a running
  // mean of the latest probes (a few a second); -1 while not known.
  int64_t HandOverNs() const { return FHandOverNs.load(std::memory_order_relaxed); }
  // The output ran dry before a block came (it is primed again) and the
  // device did not count that gap itself (its own count is the sound
  // system's XrunCounts): each gap counted once between the two.
  uint64_t Underruns() const { return FUnderruns.load(std::memory_order_relaxed); }
  // The output failed (or could not be opened at the start) and was opened
  // again.
  uint64_t OutputRestarts() const { return FKeeper ? FKeeper->Restarts() : 0; }
  // Output frames not yet played, as last seen before a block was written.
  int64_t Backlog() const { return FBacklog.load(std::memory_order_relaxed); }
  // Time the loop's thread spent on blocks, in nanoseconds.
  uint64_t BusyNanoseconds() const { return FBusyNs.load(std::memory_order_relaxed); }
  // When the run started (steady clock, nanoseconds; 0 before the first run)
  // and the sound system's xrun counts then, so that the run's own can be
  // told apart. UI thread.
  int64_t StartedAt() const { return FStartedAt; }
  TXrunCounts XrunsAtStart() const { return FXrunsAtStart; }

  // Runs one block through the loop's processing (the engine's pipeline and
  // analysis, snapshot, NewBlock) on the caller's thread, without the
  // devices: for tests of what the window shows. Only while no run is going on.
  void ProcessBlockNow(int16_t* Samples, int32_t Count);

private:
  class TSink;
  struct TItem {
    char* LP = nullptr;
    char* RP = nullptr;
    uint32_t Bytes = 0;
    int64_t ArrivedNs = 0;  // steady clock when the device handed it back
    MMRESULT Failure = 0;   // in the input's cycle: handing the buffer back failed with this
  };
  // In the input's cycle: a period as recorded and as played, for the loop's
  // thread to gather (Passed false: held back, silence played).
  struct TPlayed {
    int16_t In[PeriodFrames] = {};
    int16_t Out[PeriodFrames] = {};
    int32_t Frames = 0;
    bool Passed = false;
  };
  static constexpr uint32_t PlayedSize = 64;  // more than three blocks of periods
  static constexpr uint32_t RingSize = 32;    // more than the recorder's 20 buffers

  void Run();
  void HandleBuffer(const TItem& Item);
  // Low latency: one period through the trigger, the filter and the output.
  void HandlePeriod(int16_t* Samples, int32_t Frames);
  // On the input's device thread (in one cycle or not): one period through
  // the trigger, the filter and the output, then on to the loop's thread.
  void HandleOnDeviceThread(const TItem& Item);
  // Handing a buffer back failed: the run ends with the reason.
  void RequeueFailed(MMRESULT Result);
  void GatherPlayed(const TPlayed& Period);
  bool PeriodPasses(const int16_t* Samples, int32_t Frames);
  // A period through the trigger, the filter (in place) and the output;
  // false when the trigger held it back (silence played).
  bool PlayPeriod(int16_t* Samples, int32_t Frames);
  // A period as recorded and as played (Passed false: held back, silence
  // played) to the WAV recorder's and the analysis' blocks.
  void Gather(const int16_t* Input, const int16_t* Output, int32_t Frames, bool Passed);
  void FilterPeriod(int16_t* Samples, int32_t Frames);
  // Adds a played period to the block the engine analyses next, and a
  // period (played or held back) to what the WAV recorder gets next.
  void GatherBlock(const int16_t* Input, const int16_t* Output, int32_t Frames);
  void GatherRecording(const int16_t* Input, const int16_t* Output, int32_t Frames);
  void FlushRecording();
  void ApplyLiveSettings();
  void Process(int16_t* Samples, int32_t Frames);
  void WriteOutput(const int16_t* Block, int32_t Frames);
  // Counts the output's dry runs that the device did not count itself.
  void CountDryRun(bool RanDry, int32_t Frames);
  void Publish(const int16_t* Input, const int16_t* Output, int32_t Frames);
  void Record(const int16_t* Input, const int16_t* Output, int32_t Frames);
  void End(const char* Reason, bool Overrides = false);
  void Push(const TItem& Item);        // callback thread
  void PushToLoop(const TItem& Item);  // callback thread: onto the ring, and wake the loop
  bool Pop(TItem& Item);

  TAudio& FAudio;
  TProcessingEngine& FEngine;
  TLiveFilterStage FStage;
  std::unique_ptr<TSink> FSink;
  std::unique_ptr<TLiveOutput> FOutput;
  std::unique_ptr<TOutputKeeper> FKeeper;
  std::thread FThread;
  std::atomic<TRunState> FState{rsIdle};
  std::atomic<bool> FQuit{false};

  // Buffer ring from the callback to the loop's thread.
  TItem FRing[RingSize];
  std::atomic<uint64_t> FPushed{0};
  std::atomic<uint64_t> FPopped{0};
  // Played periods from the device's thread to the loop's (in the input's
  // cycle), and the frames since the loop's thread was last woken for them.
  std::unique_ptr<TPlayed[]> FPlayed = std::make_unique<TPlayed[]>(PlayedSize);
  std::atomic<uint64_t> FPlayedPushed{0};
  std::atomic<uint64_t> FPlayedPopped{0};
  int32_t FFramesSinceWake = 0;  // device thread
  bool FInCycle = false;         // set by Start while no thread runs
  bool FOnDeviceThread = false;  // likewise
  // Raised by every push and by Stop; the loop's thread sleeps on it.
  std::atomic<uint32_t> FSignal{0};
  void Wake();

  // Parameters.
  std::atomic<bool> FTriggerOn{false};
  std::atomic<bool> FEqualize{false};
  std::atomic<uint32_t> FSpectrumSettings{0};  // averaging << 16 | decay, + 1 << 31 when changed
  // The spectrum choice packed: time constant's float bits << 32 | length
  // << 16 | window << 8 | average << 1, + 1 when changed.
  std::atomic<uint64_t> FSpectrumChoice{0};
  std::atomic<bool>* FNewBlock = nullptr;
  // The recorder, and the loop's thread using it: SetRecorder swaps the
  // first, then waits for the second to fall (each one's store is seen by
  // the other).
  std::atomic<TWavRecorder*> FRecorder{nullptr};
  std::atomic<bool> FRecorderInUse{false};
  TLatency FLatency = laOneBlock;
  int32_t FReserve = DefaultReserve;
  std::atomic<int32_t> FReserveInUse{DefaultReserve};
  int64_t FStartedAt = 0;
  TXrunCounts FXrunsAtStart;

  // The loop thread's state (in the input's cycle, the pacing, the output
  // writes, the trigger and the period buffers are the input device
  // thread's).
  TOutputPacing FPacing;
  uint32_t FDeviceGapsSeen = 0;   // the device's count of output gaps, as last seen
  int32_t FDryPendingFrames = 0;  // a dry run the device may still count: frames since (0: none)
  int32_t FFramesSinceOutputFailure = 0;
  bool FInputFailed = false;
  int16_t FInputCopy[TProcessingEngine::MaxBlockSamples] = {};
  int16_t FSpliced[2 * TProcessingEngine::MaxBlockSamples] = {};
  // Low latency: the block being gathered from played periods (as recorded
  // and as played) and the WAV recorder's next piece; the period in floats,
  // and how long the trigger has seen no sample at its level.
  struct TGathered {
    int16_t In[TProcessingEngine::MaxBlockSamples] = {};
    int16_t Out[TProcessingEngine::MaxBlockSamples] = {};
    int32_t Fill = 0;
    // Appends as much of Frames as fits below Length; returns how much.
    int32_t Add(const int16_t* Input, const int16_t* Output, int32_t Frames, int32_t Length);
  };
  TGathered FBlock;
  TGathered FRecording;
  float FPeriod[TProcessingEngine::MaxBlockSamples] = {};
  int32_t FQuietFrames = 0;
  // Why the run ended: written once per run by the thread that ends it (the
  // loop's or the output keeper's), under FEndLock, which no steady-state
  // path takes.
  mutable std::mutex FEndLock;
  char FEndReason[512] = {};

  // Snapshots: a triple buffer. The loop writes FSnapshots[FBack], then swaps
  // it with the middle one; the window swaps the middle one with its front
  // one when it is marked fresh.
  std::unique_ptr<TLiveSnapshot[]> FSnapshots;
  int FBack = 0;
  int FFront = 1;
  std::atomic<int> FMiddle{2};  // index | FreshBit
  static constexpr int FreshBit = 4;

  // Counters.
  std::atomic<uint64_t> FBlocks{0};
  std::atomic<uint64_t> FHeldBack{0};
  std::atomic<uint64_t> FHandled{0};
  std::atomic<int64_t> FRecordedFrames{0};
  std::atomic<int64_t> FDropped{0};
  std::atomic<int64_t> FPadded{0};
  std::atomic<int64_t> FResized{0};
  std::atomic<int64_t> FOutputDelay{0};
  std::atomic<int64_t> FHandOverNs{-1};
  int64_t FArrivedNs = 0;  // the piece being handled (loop thread)
  std::atomic<uint64_t> FUnderruns{0};
  std::atomic<int64_t> FBacklog{0};
  std::atomic<uint64_t> FBusyNs{0};
};

}  // namespace quellmarin
