#include "live/LiveLoop.h"

#include "live/WavRecorder.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace quellmarin {

namespace {

// What the output plays for a block the trigger holds back.
constexpr int16_t Silence[TProcessingEngine::MaxBlockSamples] = {};

// Frames recorded between attempts to reopen an output that could not be
// opened: a second.
constexpr int32_t ReopenFrames = 20000;

uint64_t ThreadNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void CopyText(char* Target, size_t Size, const char* A, const char* B = "") {
  std::snprintf(Target, Size, "%s%s", A, B);
}

}  // namespace

// The recorder's hand-back sink: callback thread, puts the buffer on the ring.
class TLiveLoop::TSink final : public TRecordSink {
public:
  explicit TSink(TLiveLoop& Loop) : FLoop(Loop) {}
  void BufferReturned(char* LP, char* RP, uint32_t Bytes) override {
    FLoop.Push(TItem{LP, RP, Bytes, std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)});
  }

private:
  TLiveLoop& FLoop;
};

TLiveLoop::TLiveLoop(TAudio& Audio, TProcessingEngine& Engine)
    : FAudio(Audio),
      FEngine(Engine),
      FSink(std::make_unique<TSink>(*this)),
      FSnapshots(std::make_unique<TLiveSnapshot[]>(3)) {}

TLiveLoop::~TLiveLoop() { Stop(); }

void TLiveLoop::Push(const TItem& Item) {
  if (FOnDeviceThread && Item.Bytes != 0) {
    HandleOnDeviceThread(Item);
    return;
  }
  PushToLoop(Item);
}

void TLiveLoop::PushToLoop(const TItem& Item) {
  // The recorder holds 20 buffers and the ring has room for 32: it never
  // overflows, since a buffer comes back only after it was handed back.
  const uint64_t n = FPushed.load(std::memory_order_relaxed);
  FRing[n % RingSize] = Item;
  FPushed.store(n + 1, std::memory_order_release);
  Wake();
}

void TLiveLoop::Wake() {
  FSignal.fetch_add(1, std::memory_order_release);
  FSignal.notify_one();
}

bool TLiveLoop::Pop(TItem& Item) {
  const uint64_t n = FPopped.load(std::memory_order_relaxed);
  if (n == FPushed.load(std::memory_order_acquire)) return false;
  Item = FRing[n % RingSize];
  FPopped.store(n + 1, std::memory_order_release);
  return true;
}

void TLiveLoop::SetSpectrumAveraging(TAveraging Averaging, int32_t Decay) {
  const uint32_t value = (1u << 31) | (static_cast<uint32_t>(Averaging) & 0xFF) << 16 |
                         (static_cast<uint32_t>(std::clamp(Decay, 0, 0xFFFF)));
  if (!FThread.joinable()) {
    // No run: the live side is the caller's (the UI thread's) now.
    FEngine.SetSpectrumAveraging(Averaging, Decay);
    return;
  }
  FSpectrumSettings.store(value, std::memory_order_release);
}

void TLiveLoop::SetLatency(TLatency Latency) {
  if (FThread.joinable()) return;
  FLatency = Latency;
  FReserve = Latency == laLow ? LowReserve : DefaultReserve;
}

int32_t TLiveLoop::InputPieceFrames() const {
  return FLatency == laLow ? std::min(PeriodFrames, FEngine.BlockLength()) : FEngine.BlockLength();
}

void TLiveLoop::SetSpectrumChoice(const TSpectrumChoice& Choice) {
  if (!FThread.joinable()) {
    FEngine.SetSpectrumChoice(Choice);
    return;
  }
  const uint64_t value = static_cast<uint64_t>(std::bit_cast<uint32_t>(Choice.TimeConstant)) << 32 |
                         static_cast<uint64_t>(std::clamp(Choice.Length, 0, 0xFFFF)) << 16 |
                         static_cast<uint64_t>(Choice.Window & 0xFF) << 8 |
                         static_cast<uint64_t>(Choice.Average & 0x7F) << 1 | 1u;
  FSpectrumChoice.store(value, std::memory_order_release);
}

bool TLiveLoop::Start() {
  Stop();
  TRecorder& recorder = *FAudio.Recorder();
  if (recorder.BitsPerSample() != _16 || recorder.Channels() != Mono) {
    FAudio.SetErrorMessage("The live loop records 16-bit mono blocks only");
    return false;
  }
  // The recorder's buffers hold a period or a block, as the latency asks;
  // a sound server may size its cycle to them.
  const int32_t piece = InputPieceFrames();
  FAudio.SoundSystem().SetPeriodHint(piece);
  // Periods play in the input's cycle where the sound system can do that.
  FInCycle = FLatency == laLow && FAudio.SoundSystem().SetInCycleHint(true);
  if (!FInCycle) FAudio.SoundSystem().SetInCycleHint(false);
  FOnDeviceThread = FInCycle || (FLatency == laLow && FAudio.SoundSystem().NotificationsMayWrite());
  if (recorder.NoSamples() != piece) {
    recorder.SetNoSamples(static_cast<uint16_t>(piece));
    if (recorder.NoSamples() != piece || !recorder.BuffersComplete()) return false;  // ErrorMessage says why
  }
  FBlocks = 0;
  FHeldBack = 0;
  FHandled = 0;
  FDropped = 0;
  FPadded = 0;
  FResized = 0;
  FOutputDelay = 0;
  FHandOverNs = -1;
  FUnderruns = 0;
  FDeviceGapsSeen = FAudio.SoundSystem().XrunCounts().Underruns;
  FDryPendingFrames = 0;
  FBacklog = 0;
  FBusyNs = 0;
  FRecordedFrames = 0;
  FBlock.Fill = 0;
  FRecording.Fill = 0;
  FQuietFrames = 0;
  FStartedAt =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  FXrunsAtStart = FAudio.SoundSystem().XrunCounts();
  {
    std::lock_guard lock(FEndLock);
    FEndReason[0] = 0;
  }
  const int32_t reserve = FInCycle ? std::min(FReserve, InCycleReserve) : FReserve;
  FPacing.Restart(reserve);
  FReserveInUse = reserve;
  FFramesSinceOutputFailure = 0;
  FInputFailed = false;
  FQuit = false;
  FPushed = 0;
  FPopped = 0;
  FPlayedPushed = 0;
  FPlayedPopped = 0;
  FFramesSinceWake = 0;
  FStage.Restart();
  FStage.CollectRetired();

  const TPlayer& player = *FAudio.Player();
  FKeeper.reset();
  FOutput = std::make_unique<TLiveOutput>(FAudio.SoundSystem(), FAudio.OutputDeviceID(), *player.WaveFormat());
  FKeeper = std::make_unique<TOutputKeeper>(*FOutput);
  FKeeper->OnGiveUp = [this](const char* Reason) { End(Reason); };
  // An output that cannot be opened does not stop the run: the keeper tries
  // again while the loop goes on.
  FKeeper->Start();

  FState = rsRunning;
  recorder.SetSink(FSink.get());
  FThread = std::thread([this] { Run(); });
  if (!recorder.Start()) {
    FQuit = true;
    Wake();
    FThread.join();
    recorder.SetSink(nullptr);
    FKeeper->Stop();
    FState = rsIdle;
    return false;
  }
  return true;
}

bool TLiveLoop::Stop() {
  TRecorder& recorder = *FAudio.Recorder();
  bool stopped = true;
  if (FThread.joinable()) {
    FQuit.store(true, std::memory_order_release);
    Wake();
    FThread.join();
  }
  if (recorder.Sink() == FSink.get()) {
    if (recorder.DeviceOpen()) stopped = recorder.Stop();
    recorder.SetSink(nullptr);
  }
  if (FKeeper) FKeeper->Stop();
  if (FInCycle) FAudio.SoundSystem().SetInCycleHint(false);
  // Buffers the device returned after the thread ended are not used again.
  FPopped.store(FPushed.load(std::memory_order_acquire));
  FPlayedPopped.store(FPlayedPushed.load(std::memory_order_acquire));
  FStage.CollectRetired();
  FState = rsIdle;
  return stopped;
}

std::string TLiveLoop::EndReason() const {
  std::lock_guard lock(FEndLock);
  return FEndReason;
}

std::string TLiveLoop::OutputError() const { return FKeeper ? FKeeper->Error() : std::string(); }

void TLiveLoop::End(const char* Reason, bool Overrides) {
  std::lock_guard lock(FEndLock);
  if (FState.load(std::memory_order_relaxed) == rsEnded && !Overrides) return;
  CopyText(FEndReason, sizeof(FEndReason), Reason);
  FState.store(rsEnded, std::memory_order_release);
}

void TLiveLoop::Run() {
  pthread_setname_np(pthread_self(), "qm-live-loop");  // as top -H and the CPU benchmark show it
  // Audio comes first: ask for a real-time slot where the system grants one
  // (root, an rtprio limit); otherwise the thread runs as any other.
  sched_param param{};
  param.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  // The spectrum's transform plan, built before the first block.
  FEngine.PrepareTransforms();
  for (;;) {
    const uint32_t seen = FSignal.load(std::memory_order_acquire);
    TItem item;
    while (!FQuit.load(std::memory_order_acquire) && Pop(item)) {
      HandleBuffer(item);
      FHandled.fetch_add(1, std::memory_order_acq_rel);
    }
    // Periods played in the input's cycle (the run's last ones too, for
    // the WAV recorder, when the loop quits).
    for (uint64_t n = FPlayedPopped.load(std::memory_order_relaxed); n != FPlayedPushed.load(std::memory_order_acquire);
         ++n) {
      GatherPlayed(FPlayed[n % PlayedSize]);
      FPlayedPopped.store(n + 1, std::memory_order_release);
      FHandled.fetch_add(1, std::memory_order_acq_rel);
    }
    if (FQuit.load(std::memory_order_acquire)) {
      // The run's last periods go to the WAV recorder before it is stopped.
      FlushRecording();
      return;
    }
    FSignal.wait(seen, std::memory_order_acquire);
  }
}

void TLiveLoop::HandleBuffer(const TItem& Item) {
  const uint64_t started = ThreadNanoseconds();
  TRecorder& recorder = *FAudio.Recorder();
  if (Item.Bytes == 0) {
    // The device has stopped delivering: this run is over. This reason wins
    // over a hand-back that failed just before (the same vanished device).
    // With the sound system's reason where it knows one (a device that left).
    const bool overrides = FInputFailed;
    const std::string why = FAudio.SoundSystem().LastDeviceError();
    char reason[512];
    std::snprintf(reason, sizeof(reason), "Recording ended: the input device delivered no more sound%s%s%s",
                  why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
    End(reason, overrides);
    return;
  }
  if (FState.load(std::memory_order_relaxed) == rsEnded) return;

  if (Item.Failure != MMSYSERR_NOERROR) {
    RequeueFailed(Item.Failure);
    return;
  }

  const int32_t frames = static_cast<int32_t>(std::min<uint32_t>(Item.Bytes / 2, TProcessingEngine::MaxBlockSamples));
  auto* samples = reinterpret_cast<int16_t*>(Item.LP);
  FArrivedNs = Item.ArrivedNs;
  FRecordedFrames.fetch_add(frames, std::memory_order_relaxed);
  if (FLatency == laLow) {
    HandlePeriod(samples, frames);
  } else if (recorder.CheckTrigger(Item.LP, Item.Bytes)) {
    // The trigger test: free-running while the trigger is off (Triggered true).
    Process(samples, frames);
    WriteOutput(samples, frames);
    Record(FInputCopy, samples, frames);
    // Counted before it is published: whoever sees block N also sees
    // Blocks() >= N.
    FBlocks.fetch_add(1, std::memory_order_relaxed);
    Publish(FInputCopy, samples, frames);
    if (OnBlock) OnBlock(FInputCopy, samples, frames);
    if (FTriggerOn.load(std::memory_order_relaxed)) {
      // Re-arm: in trigger mode every block must itself reach the level.
      // Trigger mode may have been switched off meanwhile: then the
      // recorder must be left free-running.
      recorder.SetTriggered(false);
      if (!FTriggerOn.load(std::memory_order_relaxed)) recorder.SetTriggered(true);
    }
    if (FNewBlock) FNewBlock->store(true, std::memory_order_release);
  } else {
    // Held back by the trigger: the output keeps its clock with silence.
    FHeldBack.fetch_add(1, std::memory_order_relaxed);
    WriteOutput(Silence, frames);
    Record(samples, Silence, frames);
  }

  const MMRESULT r = recorder.RequeueBuffer();
  if (r != MMSYSERR_NOERROR) RequeueFailed(r);
  FBusyNs.fetch_add(ThreadNanoseconds() - started, std::memory_order_relaxed);
}

void TLiveLoop::RequeueFailed(MMRESULT Result) {
  char text[MAXERRORLENGTH] = {};
  FAudio.SoundSystem().waveInGetErrorTextA(Result, text, sizeof(text));
  char reason[MAXERRORLENGTH + 64];
  CopyText(reason, sizeof(reason), "Error adding input buffer: ", text);
  FInputFailed = true;
  End(reason);
}

void TLiveLoop::HandleOnDeviceThread(const TItem& Item) {
  // A run that ends or has ended hands nothing on (Stop's recorder stop
  // waits for this notification to return).
  if (FQuit.load(std::memory_order_acquire) || FState.load(std::memory_order_relaxed) == rsEnded) return;
  const uint64_t started = ThreadNanoseconds();
  const int32_t frames = static_cast<int32_t>(std::min<uint32_t>(Item.Bytes / 2, PeriodFrames));
  auto* samples = reinterpret_cast<int16_t*>(Item.LP);
  FArrivedNs = Item.ArrivedNs;
  FRecordedFrames.fetch_add(frames, std::memory_order_relaxed);
  // The loop's thread gathers the period; with no room left on its ring (it
  // is far behind) the analysis and the recording lose the period, the
  // sound does not.
  const uint64_t n = FPlayedPushed.load(std::memory_order_relaxed);
  TPlayed* played = n - FPlayedPopped.load(std::memory_order_acquire) < PlayedSize ? &FPlayed[n % PlayedSize] : nullptr;
  if (played) std::memcpy(played->In, samples, sizeof(int16_t) * static_cast<size_t>(frames));
  const bool passed = PlayPeriod(samples, frames);
  if (played) {
    if (passed) std::memcpy(played->Out, samples, sizeof(int16_t) * static_cast<size_t>(frames));
    played->Frames = frames;
    played->Passed = passed;
    FPlayedPushed.store(n + 1, std::memory_order_release);
  }
  const MMRESULT r = FAudio.Recorder()->RequeueBuffer();
  FBusyNs.fetch_add(ThreadNanoseconds() - started, std::memory_order_relaxed);
  if (r != MMSYSERR_NOERROR) {
    // The run ends on the loop's thread, which writes the reason.
    TItem failed = Item;
    failed.Failure = r;
    PushToLoop(failed);
    return;
  }
  // The loop's thread wakes once a block's worth has come.
  if ((FFramesSinceWake += frames) >= FEngine.BlockLength()) {
    FFramesSinceWake = 0;
    Wake();
  }
}

void TLiveLoop::GatherPlayed(const TPlayed& Period) {
  const uint64_t started = ThreadNanoseconds();
  Gather(Period.In, Period.Out, Period.Frames, Period.Passed);
  FBusyNs.fetch_add(ThreadNanoseconds() - started, std::memory_order_relaxed);
}

bool TLiveLoop::PeriodPasses(const int16_t* Samples, int32_t Frames) {
  TRecorder& recorder = *FAudio.Recorder();
  if (!FTriggerOn.load(std::memory_order_relaxed)) return true;
  // The level is compared as a signed 16-bit number, as the recorder's own
  // trigger test does.
  const int32_t level = static_cast<int16_t>(recorder.TrigLevel());
  bool reached = false;
  for (int32_t i = 0; i < Frames && !reached; ++i) reached = Samples[i] >= level;
  if (!recorder.Triggered()) {
    if (!reached) return false;
    recorder.SetTriggered(true);
    FQuietFrames = 0;
    return true;
  }
  // Playing: a block's time without a sample at the level re-arms the
  // trigger after this period (the sound's tail plays to there).
  FQuietFrames = reached ? 0 : FQuietFrames + Frames;
  if (FQuietFrames >= FEngine.BlockLength()) {
    FQuietFrames = 0;
    recorder.SetTriggered(false);
    // Trigger mode may have been switched off meanwhile: then the recorder
    // must be left free-running.
    if (!FTriggerOn.load(std::memory_order_relaxed)) recorder.SetTriggered(true);
  }
  return true;
}

void TLiveLoop::FilterPeriod(int16_t* Samples, int32_t Frames) {
  // The block pipeline's filter step on one period: offset removed, filtered
  // by the stage, offset added back, rounded and saturated.
  for (int32_t i = 0; i < Frames; ++i) FPeriod[i] = static_cast<float>(Samples[i] - TProcessingEngine::SampleOffset);
  FStage.FilterBlock(FPeriod, Frames);
  for (int32_t i = 0; i < Frames; ++i) Samples[i] = ToSample(FPeriod[i]);
}

void TLiveLoop::HandlePeriod(int16_t* Samples, int32_t Frames) {
  std::memcpy(FInputCopy, Samples, sizeof(int16_t) * static_cast<size_t>(Frames));
  const bool passed = PlayPeriod(Samples, Frames);
  Gather(FInputCopy, Samples, Frames, passed);
}

bool TLiveLoop::PlayPeriod(int16_t* Samples, int32_t Frames) {
  if (!PeriodPasses(Samples, Frames)) {
    // Held back by the trigger: the output keeps its clock with silence.
    FHeldBack.fetch_add(1, std::memory_order_relaxed);
    WriteOutput(Silence, Frames);
    return false;
  }
  FilterPeriod(Samples, Frames);
  WriteOutput(Samples, Frames);
  return true;
}

void TLiveLoop::Gather(const int16_t* Input, const int16_t* Output, int32_t Frames, bool Passed) {
  GatherRecording(Input, Passed ? Output : Silence, Frames);
  if (Passed) GatherBlock(Input, Output, Frames);
}

int32_t TLiveLoop::TGathered::Add(const int16_t* Input, const int16_t* Output, int32_t Frames, int32_t Length) {
  const int32_t take = std::min(Frames, Length - Fill);
  std::memcpy(In + Fill, Input, sizeof(int16_t) * static_cast<size_t>(take));
  std::memcpy(Out + Fill, Output, sizeof(int16_t) * static_cast<size_t>(take));
  Fill += take;
  return take;
}

void TLiveLoop::GatherBlock(const int16_t* Input, const int16_t* Output, int32_t Frames) {
  const int32_t length = FEngine.BlockLength();
  while (Frames > 0) {
    const int32_t take = FBlock.Add(Input, Output, Frames, length);
    Input += take;
    Output += take;
    Frames -= take;
    if (FBlock.Fill < length) return;
    FBlock.Fill = 0;
    // A whole block played: the engine analyses it as played (its samples
    // come back unchanged without a filter), and the window gets it.
    ApplyLiveSettings();
    FEngine.ProcessBlock(FBlock.Out, length, nullptr, FSnapshots[static_cast<size_t>(FBack)]);
    FBlocks.fetch_add(1, std::memory_order_relaxed);
    Publish(FBlock.In, FBlock.Out, length);
    if (OnBlock) OnBlock(FBlock.In, FBlock.Out, length);
    if (FNewBlock) FNewBlock->store(true, std::memory_order_release);
  }
}

void TLiveLoop::GatherRecording(const int16_t* Input, const int16_t* Output, int32_t Frames) {
  const int32_t length = FEngine.BlockLength();
  while (Frames > 0) {
    const int32_t take = FRecording.Add(Input, Output, Frames, length);
    Input += take;
    Output += take;
    Frames -= take;
    if (FRecording.Fill == length) FlushRecording();
  }
}

void TLiveLoop::FlushRecording() {
  if (FRecording.Fill == 0) return;
  Record(FRecording.In, FRecording.Out, FRecording.Fill);
  FRecording.Fill = 0;
}

void TLiveLoop::ApplyLiveSettings() {
  const uint32_t settings = FSpectrumSettings.load(std::memory_order_acquire);
  if (settings & (1u << 31)) {
    FSpectrumSettings.fetch_and(~(1u << 31), std::memory_order_acq_rel);
    FEngine.SetSpectrumAveraging(static_cast<TAveraging>((settings >> 16) & 0xFF),
                                 static_cast<int32_t>(settings & 0xFFFF));
  }
  const uint64_t choice = FSpectrumChoice.load(std::memory_order_acquire);
  if (choice & 1u) {
    FSpectrumChoice.fetch_and(~uint64_t{1}, std::memory_order_acq_rel);
    TSpectrumChoice c;
    c.TimeConstant = std::bit_cast<float>(static_cast<uint32_t>(choice >> 32));
    c.Length = static_cast<int32_t>((choice >> 16) & 0xFFFF);
    c.Window = static_cast<TTimeWindow>((choice >> 8) & 0xFF);
    c.Average = static_cast<TSpectrumChoice::TAverage>((choice >> 1) & 0x7F);
    FEngine.SetSpectrumChoice(c);
  }
  if (FEqualize.exchange(false, std::memory_order_relaxed)) FEngine.RequestEqualize();
}

void TLiveLoop::Process(int16_t* Samples, int32_t Frames) {
  ApplyLiveSettings();
  std::memcpy(FInputCopy, Samples, sizeof(int16_t) * static_cast<size_t>(Frames));
  // The analysis goes straight into the snapshot Publish hands over next.
  FEngine.ProcessBlock(Samples, Frames, &FStage, FSnapshots[static_cast<size_t>(FBack)]);
}

void TLiveLoop::ProcessBlockNow(int16_t* Samples, int32_t Count) {
  if (FThread.joinable()) return;
  const int32_t frames = std::clamp(Count, 0, TProcessingEngine::MaxBlockSamples);
  Process(Samples, frames);
  FBlocks.fetch_add(1, std::memory_order_relaxed);
  Publish(FInputCopy, Samples, frames);
  if (FNewBlock) FNewBlock->store(true, std::memory_order_release);
}

void TLiveLoop::WriteOutput(const int16_t* Block, int32_t Frames) {
  bool reopened = false;
  if (!FKeeper->Usable(reopened)) {
    // No output now: the keeper opens it; the run goes on meanwhile (display
    // and recording). One that could not be opened is tried again now and then.
    FFramesSinceOutputFailure += Frames;
    if (FKeeper->Waiting() && FFramesSinceOutputFailure >= ReopenFrames) {
      FFramesSinceOutputFailure = 0;
      FKeeper->Poke();
    }
    return;
  }
  if (reopened) FPacing.Reprime();
  const int64_t backlog = FOutput->Backlog();
  FBacklog.store(backlog, std::memory_order_relaxed);
  TOutputTiming timing;
  const bool timed = FOutput->Timing(timing);
  FOutputDelay.store(timed ? timing.DelayFrames : 0, std::memory_order_relaxed);
  const TOutputPacing::TStep step = FPacing.Next(backlog, Frames, FOutput->ChunkFrames(), timed ? &timing : nullptr);
  if (step.Underrun) FReserveInUse.store(FPacing.Reserve(), std::memory_order_relaxed);
  MMRESULT r = MMSYSERR_NOERROR;
  if (step.Prime > 0) {
    r = FOutput->WriteSilence(step.Prime);
    if (r != MMSYSERR_NOERROR) FPacing.PrimeFailed();
  }
  const int16_t* data = Block;
  int32_t count = Frames;
  if (step.Delta != 0) {
    count = TOutputPacing::Splice(Block, Frames, step.Delta, FSpliced);
    data = FSpliced;
    const int32_t made = count - Frames;
    if (step.Resized)
      FResized.fetch_add(made, std::memory_order_relaxed);
    else if (made < 0)
      FDropped.fetch_add(-made, std::memory_order_relaxed);
    else
      FPadded.fetch_add(made, std::memory_order_relaxed);
  }
  if (r == MMSYSERR_NOERROR) r = FOutput->Write(data, count);
  CountDryRun(step.Underrun, Frames);
  if (r == MMSYSERR_NOERROR) {
    FOutput->Probe(FArrivedNs, count);
    FHandOverNs.store(FOutput->HandOverNs(), std::memory_order_relaxed);
  }
  // The output failed: the keeper reopens it off this thread (a run whose
  // output cannot be reopened ends with the reason).
  if (r != MMSYSERR_NOERROR) FKeeper->Failed();
}

void TLiveLoop::CountDryRun(bool RanDry, int32_t Frames) {
  // One gap is one episode. A device that counts its own gaps (ALSA's xrun,
  // the virtual card's dry output) counts this one too, just before the
  // loop saw it or once written to again (here, after the write). The loop
  // counts a dry run the device has not counted, and takes it back when the
  // device counts it within a block's time.
  const uint32_t device = FAudio.SoundSystem().XrunCounts().Underruns;
  const bool deviceCounted = device != FDeviceGapsSeen;
  FDeviceGapsSeen = device;
  if (RanDry) {
    if (deviceCounted) return;
    FUnderruns.fetch_add(1, std::memory_order_relaxed);
    FDryPendingFrames = 1;
    return;
  }
  if (FDryPendingFrames == 0) return;
  if (deviceCounted) {
    FDryPendingFrames = 0;
    FUnderruns.fetch_sub(1, std::memory_order_relaxed);
  } else if ((FDryPendingFrames += Frames) > FEngine.BlockLength()) {
    FDryPendingFrames = 0;
  }
}

void TLiveLoop::Publish(const int16_t* Input, const int16_t* Output, int32_t Frames) {
  // The engine's analysis of the block is there already (Process).
  TLiveSnapshot& s = FSnapshots[static_cast<size_t>(FBack)];
  s.Block = FBlocks.load(std::memory_order_relaxed);
  s.Samples = Frames;
  std::copy_n(Input, Frames, s.Input);
  std::copy_n(Output, Frames, s.Output);
  FBack = FMiddle.exchange(FBack | FreshBit, std::memory_order_acq_rel) & 3;
}

void TLiveLoop::SetRecorder(TWavRecorder* Recorder) {
  FRecorder.store(Recorder, std::memory_order_seq_cst);
  // A block that took the old recorder is being copied into its queue: a
  // few microseconds.
  while (FRecorderInUse.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

void TLiveLoop::Record(const int16_t* Input, const int16_t* Output, int32_t Frames) {
  FRecorderInUse.store(true, std::memory_order_seq_cst);
  if (TWavRecorder* recorder = FRecorder.load(std::memory_order_seq_cst)) recorder->Push(Input, Output, Frames);
  FRecorderInUse.store(false, std::memory_order_release);
}

const TLiveSnapshot* TLiveLoop::TakeSnapshot() {
  if ((FMiddle.load(std::memory_order_acquire) & FreshBit) == 0) return nullptr;
  FFront = FMiddle.exchange(FFront, std::memory_order_acq_rel) & 3;
  return &FSnapshots[static_cast<size_t>(FFront)];
}

}  // namespace quellmarin
