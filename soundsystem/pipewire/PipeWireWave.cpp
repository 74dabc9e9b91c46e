#include "soundsystem/pipewire/PipeWireWave.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unistd.h>

#include "soundsystem/pipewire/PipeWireSoundSystem.h"

namespace quellmarin {

namespace {

// The graph's cycle asked for a stream whose program hands over Seconds at a
// time. PipeWire rounds a quantum down to a power of two (256 frames, 5.3 ms,
// for 10 ms at 48 kHz), which doubles the cycles; it is asked for the power
// of two nearest the period at the graph's rate instead (512 frames for the
// live path's 10 ms at 44.1 and 48 kHz).
std::string Latency(uint32_t GraphRate, double Seconds) {
  const double target = GraphRate * Seconds;
  uint32_t quantum = 1;
  while (quantum * 2 <= target) quantum *= 2;
  if (target - quantum > quantum * 2 - target) quantum *= 2;
  return std::to_string(quantum) + "/" + std::to_string(GraphRate);
}
// How long an open waits for the session manager to link the stream.
constexpr int LinkWaitSeconds = 3;

const char* Direction(bool Capture) { return Capture ? "input" : "output"; }

}  // namespace

struct TPipeWireWave::TListener {
  spa_hook Hook{};
  pw_stream_events Events{};
};

TPipeWireWave::TPipeWireWave(TPipeWireSoundSystem& Owner, bool IsCapture, uintptr_t WaveHandle, std::string Target,
                             bool Monitor, std::string DeviceText, TWaveInProc Callback, uintptr_t Instance)
    : TQueuedWave(IsCapture, WaveHandle),
      FOwner(Owner),
      FTarget(std::move(Target)),
      FMonitor(Monitor),
      FDeviceText(std::move(DeviceText)),
      FCallback(Callback),
      FInstance(Instance) {}

TPipeWireWave::~TPipeWireWave() {
  if (FStream && !FClosed.load()) {
    Reset();
    Close();
  }
  delete FListener;
}

MMRESULT TPipeWireWave::Open(const WAVEFORMATEX& Format) {
  FEightBit = Format.wBitsPerSample == 8;
  FBytesPerFrame = Format.nBlockAlign;
  FRate = Format.nSamplesPerSec;

  // The program's period (10 ms when it says none). The graph's cycle is
  // asked for no longer than 10 ms: a block's longer cycle would take more at
  // a time than the output's reserve holds, and play a gap at every cycle
  // that finds the next block not yet there.
  const int32_t hint = FOwner.PeriodHint();
  const double period = hint > 0 && FRate > 0 ? static_cast<double>(hint) / FRate : 0.01;
  const double cycle = std::min(period, 0.01);
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, Capture ? "Capture" : "Playback", PW_KEY_MEDIA_ROLE,
      "Production", PW_KEY_APP_NAME, "Quellmarin", PW_KEY_APP_ICON_NAME, "quellmarin", PW_KEY_NODE_NAME,
      Capture ? "quellmarin.input" : "quellmarin.output", PW_KEY_NODE_DESCRIPTION, "Quellmarin", PW_KEY_NODE_LATENCY,
      Latency(FOwner.GraphRate(), cycle).c_str(), nullptr);
  if (props == nullptr) return MMSYSERR_NOMEM;
  pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%u", FRate);
  // In one cycle with the input: both streams in one node group, so that one
  // driver runs them; the output waits for the input's trigger.
  FInCycle = FOwner.InCycleHint();
  if (FInCycle) pw_properties_setf(props, PW_KEY_NODE_GROUP, "quellmarin-%d", static_cast<int>(getpid()));
  // A short period on its own clock holds the graph's cycle while the stream
  // runs: another client forcing a longer one would otherwise make the first
  // longer cycle find less than it asks for (a gap). In one cycle any cycle
  // finds its frames, and the graph goes back to the program's cycle once
  // the other client lets go. A block leaves the graph to others.
  if (period <= 0.0125 && !FInCycle) pw_properties_set(props, PW_KEY_NODE_LOCK_QUANTUM, "true");
  if (!FTarget.empty()) {
    pw_properties_set(props, PW_KEY_TARGET_OBJECT, FTarget.c_str());
    pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
  }
  if (FMonitor) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");

  uint8_t podBuffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  spa_audio_info_raw info{};
  info.format = FEightBit ? SPA_AUDIO_FORMAT_U8 : SPA_AUDIO_FORMAT_S16_LE;
  info.rate = FRate;
  info.channels = Format.nChannels;
  if (info.channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  }
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};

  FListener = new TListener;
  FListener->Events.version = PW_VERSION_STREAM_EVENTS;
  FListener->Events.state_changed = [](void* Data, pw_stream_state Old, pw_stream_state State, const char* Error) {
    static_cast<TPipeWireWave*>(Data)->StateChanged(Old, State, Error);
  };
  FListener->Events.process = [](void* Data) { static_cast<TPipeWireWave*>(Data)->Process(); };

  pw_thread_loop* loop = FOwner.ThreadLoop();
  pw_thread_loop_lock(loop);
  FStream = pw_stream_new(FOwner.Core(), "Quellmarin", props);
  if (FStream == nullptr) {
    pw_thread_loop_unlock(loop);
    return FOwner.ErrorCode(std::string("Could not create a PipeWire ") + Direction(Capture) + " stream for " +
                            FDeviceText + ": " + std::strerror(errno));
  }
  pw_stream_add_listener(FStream, &FListener->Hook, &FListener->Events, this);
  auto flags = static_cast<pw_stream_flags>(
      PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
      (FTarget.empty() ? 0 : PW_STREAM_FLAG_DONT_RECONNECT) | (FInCycle && !Capture ? PW_STREAM_FLAG_TRIGGER : 0));
  int err = pw_stream_connect(FStream, Capture ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
  // The session manager links the stream to its device; an open waits for
  // that (or for a failure) a little while. A stream it has not linked by
  // then stays open and starts once it is.
  int waited = 0;
  while (err >= 0 && waited < LinkWaitSeconds) {
    const int state = FState.load();
    if (state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_ERROR ||
        (state == PW_STREAM_STATE_UNCONNECTED && waited > 0))
      break;
    if (pw_thread_loop_timed_wait(loop, 1) != 0) ++waited;
  }
  std::string failure;
  if (err < 0)
    failure = std::strerror(-err);
  else if (FState.load() == PW_STREAM_STATE_ERROR || FGone.load())
    failure = FOwner.LastDeviceError();
  if (!failure.empty()) {
    FClosed.store(true);  // what the stream reports as it goes is no news
    pw_stream_destroy(FStream);
    FStream = nullptr;
    pw_thread_loop_unlock(loop);
    return FOwner.ErrorCode(std::string("Could not connect PipeWire ") + Direction(Capture) + " to " + FDeviceText +
                            ": " + failure);
  }
  OnDataThread([](TPipeWireWave& W) {
    if (W.FInCycle && !W.Capture) W.FOwner.SetInCycleOutput(&W);
    W.Notify(W.Capture ? MM_WIM_OPEN : MM_WOM_OPEN, 0);
  });
  pw_thread_loop_unlock(loop);
  return MMSYSERR_NOERROR;
}

void TPipeWireWave::StateChanged(int Old, int State, const char* Error) {
  (void)Old;
  FState.store(State);
  if (State == PW_STREAM_STATE_PAUSED || State == PW_STREAM_STATE_STREAMING)
    FNodeId.store(pw_stream_get_node_id(FStream), std::memory_order_relaxed);
  if (State == PW_STREAM_STATE_ERROR)
    Vanish(std::string("PipeWire ended the ") + Direction(Capture) + " on " + FDeviceText + ": " +
           (Error ? Error : "unknown error"));
  else if (State == PW_STREAM_STATE_UNCONNECTED && !FTarget.empty() && !FClosed.load())
    Vanish(std::string("PipeWire disconnected the ") + Direction(Capture) + " from " + FDeviceText);
  pw_thread_loop_signal(FOwner.ThreadLoop(), false);
}

void TPipeWireWave::OnDataThread(void (*Call)(TPipeWireWave&)) {
  // The call is handed over through an atomic, not through the copy
  // PipeWire's invoke queue makes: the data thread may run the queued call
  // from inside a process callback (an input's trigger of its output runs
  // what is queued first), and the queue's own ordering is invisible to the
  // thread sanitizer. Callers hold the thread loop's lock: one call at a time.
  FDataCall.store(Call, std::memory_order_release);
  pw_data_loop_invoke(
      FOwner.DataLoop(),
      [](spa_loop*, bool, uint32_t, const void*, size_t, void* User) -> int {
        auto* wave = static_cast<TPipeWireWave*>(User);
        wave->FDataCall.load(std::memory_order_acquire)(*wave);
        return 0;
      },
      SPA_ID_INVALID, nullptr, 0, true, this);
}

void TPipeWireWave::Vanish(const std::string& Why) {
  if (FClosed.load() || FGone.exchange(true)) return;
  FOwner.SetLastDeviceError(Why);
  FStarted.store(false);
  OnDataThread([](TPipeWireWave& W) {
    W.TakeIncoming();
    W.ReturnAll();
  });
}

void TPipeWireWave::DeviceLeft() {
  Vanish(std::string("The PipeWire ") + (Capture ? "device" : "sink") + " " + FDeviceText + " has gone");
}

MMRESULT TPipeWireWave::Reset() {
  pw_thread_loop* loop = FOwner.ThreadLoop();
  pw_thread_loop_lock(loop);
  if (FClosed.load()) {
    pw_thread_loop_unlock(loop);
    return MMSYSERR_INVALHANDLE;
  }
  FStarted.store(false, std::memory_order_release);
  OnDataThread([](TPipeWireWave& W) {
    W.TakeIncoming();
    W.ReturnAll();
    W.FDry = false;
    W.FDropping = false;
  });
  pw_thread_loop_unlock(loop);
  return MMSYSERR_NOERROR;
}

MMRESULT TPipeWireWave::Close() {
  pw_thread_loop* loop = FOwner.ThreadLoop();
  pw_thread_loop_lock(loop);
  if (FClosed.load()) {
    pw_thread_loop_unlock(loop);
    return MMSYSERR_INVALHANDLE;
  }
  if (FQueue.HeldCount() != 0) {
    pw_thread_loop_unlock(loop);
    return WAVERR_STILLPLAYING;
  }
  FClosed.store(true, std::memory_order_release);
  // No input's cycle triggers this stream once it is gone.
  OnDataThread([](TPipeWireWave& W) {
    if (W.FOwner.InCycleOutput() == &W) W.FOwner.SetInCycleOutput(nullptr);
  });
  if (FStream) {
    pw_stream_disconnect(FStream);
    pw_stream_destroy(FStream);
    FStream = nullptr;
  }
  // No process callback runs any more: the close notification comes last.
  OnDataThread([](TPipeWireWave& W) {
    if (W.Capture) W.FOwner.PublishPeak(0, 0);
    W.Notify(W.Capture ? MM_WIM_CLOSE : MM_WOM_CLOSE, 0);
  });
  pw_thread_loop_unlock(loop);
  return MMSYSERR_NOERROR;
}

// ---- data thread ---------------------------------------------------------

void TPipeWireWave::Notify(uint32_t Msg, uintptr_t Param1) {
  if (FCallback) FCallback(Handle, Msg, FInstance, Param1, 0);
}

void TPipeWireWave::TakeIncoming() { FQueue.TakeIncoming(); }

void TPipeWireWave::ReturnHead() {
  WAVEHDR* h = FQueue.PopHead();
  FOffset = 0;
  Notify(Capture ? MM_WIM_DATA : MM_WOM_DONE, reinterpret_cast<uintptr_t>(h));
}

void TPipeWireWave::ReturnAll() {
  while (FQueue.Head()) ReturnHead();
  FOffset = 0;
}

void TPipeWireWave::Process() {
  TakeIncoming();
  if (pw_buffer* b = pw_stream_dequeue_buffer(FStream)) {
    if (FGone.load(std::memory_order_relaxed)) ReturnAll();
    if (Capture)
      ProcessInput(b);
    else
      ProcessOutput(b);
    pw_stream_queue_buffer(FStream, b);
  }
  // The output in this input's cycle plays now, after the input's
  // notifications wrote what it plays (every cycle, so that the output's
  // driver never waits for it in vain while the input runs).
  if (Capture)
    if (TPipeWireWave* output = FOwner.InCycleOutput()) pw_stream_trigger_process(output->FStream);
}

void TPipeWireWave::ProcessInput(pw_buffer* Buffer) {
  spa_data& d = Buffer->buffer->datas[0];
  if (d.data == nullptr || d.chunk == nullptr || !FStarted.load(std::memory_order_acquire)) return;
  const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
  const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
  const char* src = static_cast<const char*>(d.data) + offset;
  const uint32_t bytes = size / FBytesPerFrame * FBytesPerFrame;
  uint32_t pos = 0;
  while (pos < bytes) {
    if (FQueue.Head() == nullptr) {
      // Frames with no buffer to take them are lost: an overrun.
      if (!FDropping) FOwner.CountOverrun();
      FDropping = true;
      return;
    }
    FDropping = false;
    WAVEHDR* h = FQueue.Head();
    const uint32_t capacity = h->dwBufferLength / FBytesPerFrame * FBytesPerFrame;
    const uint32_t n = std::min(capacity - h->dwBytesRecorded, bytes - pos);
    char* at = h->lpData + h->dwBytesRecorded;
    std::memcpy(at, src + pos, n);
    // The recording line's peak meter follows the captured samples.
    const bool stereo = FBytesPerFrame == (FEightBit ? 2u : 4u);
    const uint32_t samples = FEightBit ? n : n / 2;
    for (uint32_t i = 0; i < samples; ++i) {
      int32_t v;
      if (FEightBit) {
        v = (static_cast<int32_t>(static_cast<uint8_t>(at[i])) - 128) * 256;
      } else {
        int16_t s;
        std::memcpy(&s, at + 2 * i, 2);
        v = s;
      }
      v = std::min(v < 0 ? -v : v, 32767);
      int32_t& peak = FPeak[stereo ? i % 2 : 0];
      if (v > peak) peak = v;
    }
    h->dwBytesRecorded += n;
    pos += n;
    if (h->dwBytesRecorded >= capacity) {
      // How long the buffer's last frame spent in the graph before it
      // arrived, plus the newer frames of this cycle that came with it. A
      // buffer ends anywhere in its cycle: the figure kept is a running
      // mean over the latest buffers (each weighs an eighth).
      pw_time t{};
      if (pw_stream_get_time_n(FStream, &t, sizeof t) == 0 && t.rate.denom != 0) {
        const int64_t graph = t.delay * static_cast<int64_t>(FRate) * t.rate.num / t.rate.denom;
        const int64_t delay = std::max<int64_t>(
            graph + static_cast<int64_t>(t.buffered) + static_cast<int64_t>((bytes - pos) / FBytesPerFrame), 0);
        const int64_t mean = FCaptureDelay.load(std::memory_order_relaxed);
        FCaptureDelay.store(mean < 0 ? delay : mean + (delay - mean) / 8, std::memory_order_relaxed);
      }
      FOwner.PublishPeak(FPeak[0], stereo ? FPeak[1] : FPeak[0]);
      FPeak[0] = FPeak[1] = 0;
      ReturnHead();
    }
  }
}

void TPipeWireWave::ProcessOutput(pw_buffer* Buffer) {
  spa_data& d = Buffer->buffer->datas[0];
  if (d.data == nullptr || d.chunk == nullptr) return;
  const uint32_t most = d.maxsize / FBytesPerFrame;
  uint32_t frames = Buffer->requested ? static_cast<uint32_t>(std::min<uint64_t>(Buffer->requested, most))
                                      : std::min(most, FRate / 100);
  const uint32_t want = frames * FBytesPerFrame;
  char* dst = static_cast<char*>(d.data);
  uint32_t pos = 0;
  bool played = false;
  while (pos < want && FQueue.Head()) {
    WAVEHDR* h = FQueue.Head();
    const uint32_t length = h->dwBufferLength / FBytesPerFrame * FBytesPerFrame;
    const uint32_t n = std::min(length - FOffset, want - pos);
    std::memcpy(dst + pos, h->lpData + FOffset, n);
    pos += n;
    FOffset += n;
    played = played || n > 0;
    // A buffer has played once PipeWire has all of it.
    if (FOffset >= length) {
      FDoneOffset.store(static_cast<int32_t>(pos / FBytesPerFrame), std::memory_order_relaxed);
      ReturnHead();
    }
  }
  // A gap starts and ends with a short fade (2.5 ms), so that a stream that
  // ran out of sound falls silent without a click and comes back the same.
  if (!FEightBit) {
    const uint32_t fade = std::max<uint32_t>(FRate / 400, 1);
    const uint32_t channels = FBytesPerFrame / 2, have = pos / FBytesPerFrame;
    auto scale = [&](uint32_t Frame, float Gain) {
      for (uint32_t c = 0; c < channels; ++c) {
        int16_t v;
        char* at = dst + (static_cast<size_t>(Frame) * channels + c) * 2;
        std::memcpy(&v, at, 2);
        v = static_cast<int16_t>(std::lrint(v * Gain));
        std::memcpy(at, &v, 2);
      }
    };
    if (played && FDry)
      for (uint32_t i = 0; i < std::min(fade, have); ++i) scale(i, (i + 0.5f) / fade);
    if (played && pos < want && !FInCycle)
      for (uint32_t i = 0; i < std::min(fade, have); ++i) scale(have - 1 - i, (i + 0.5f) / fade);
  }
  // Sound after a gap that was not asked for is an underrun: one gap,
  // however many cycles it lasted.
  if (played && FDry) {
    FOwner.CountUnderrun();
    FGaps.fetch_add(1, std::memory_order_relaxed);
    FDry = false;
  }
  FCycleFrames.store(static_cast<int32_t>(frames), std::memory_order_relaxed);
  // What the graph holds before this cycle's first frame is heard: its delay
  // to the device and the resampler's frames.
  pw_time t{};
  if (pw_stream_get_time_n(FStream, &t, sizeof t) == 0 && t.rate.denom != 0) {
    const int64_t graph = t.delay * static_cast<int64_t>(FRate) * t.rate.num / t.rate.denom;
    FOutputDelay.store(std::max<int64_t>(graph + static_cast<int64_t>(t.buffered), 0), std::memory_order_relaxed);
  }
  if (FInCycle) {
    // In the input's cycle the output gives what the cycle brought and no
    // more: the size PipeWire asks for lags a change of the graph's cycle by
    // one cycle, and PipeWire asks again within the cycle while it needs
    // more. Only a cycle that finds nothing at all while sound played is a
    // gap (what was asked for and not given is PipeWire's silence).
    if (pos == 0 && FPlaying) FDry = true;
    FPlaying = played;
  } else {
    if (pos < want) {
      std::memset(dst + pos, FEightBit ? 0x80 : 0, want - pos);
      if (played || (pos == 0 && FPlaying)) FDry = true;
    }
    FPlaying = played && pos == want;
    pos = want;
  }
  d.chunk->offset = 0;
  d.chunk->stride = static_cast<int32_t>(FBytesPerFrame);
  d.chunk->size = pos;
  Buffer->size = pos / FBytesPerFrame;
}

}  // namespace quellmarin
