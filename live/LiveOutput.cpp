#include "live/LiveOutput.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quellmarin {

TLiveOutput::TLiveOutput(TSoundSystem& SoundSystem, uint32_t DeviceID, const WAVEFORMATEX& Format, int32_t ChunkFrames,
                         int32_t Chunks)
    : FSoundSystem(SoundSystem),
      FDeviceID(DeviceID),
      FFormat(Format),
      FChunkFrames(std::max(1, ChunkFrames)),
      FChunks(std::max(2, Chunks)) {
  FHeaders.resize(static_cast<size_t>(FChunks));
  FData.resize(static_cast<size_t>(FChunks) * static_cast<size_t>(FChunkFrames) *
               std::max<uint16_t>(1, FFormat.nChannels));
  FErrorText.reserve(MAXERRORLENGTH + 64);
}

TLiveOutput::~TLiveOutput() { Close(); }

void TLiveOutput::SetError(const char* Step, MMRESULT Code) {
  char text[MAXERRORLENGTH] = {};
  FSoundSystem.waveOutGetErrorTextA(Code, text, sizeof(text));
  FErrorText.assign(Step);
  FErrorText.append(text);
  // A device that is gone: the sound system may know why (it left, it was
  // unplugged).
  if (Code == MMSYSERR_NODRIVER) {
    const std::string why = FSoundSystem.LastDeviceError();
    if (!why.empty()) FErrorText.append(" (").append(why).append(")");
  }
}

MMRESULT TLiveOutput::Open() {
  Close();
  FNextChunk = 0;
  FWrittenFrames = 0;
  FOverflowed = 0;
  FDoneChunks = 0;
  FDoneFrames = 0;
  FProbeFrame = 0;
  FHandOverNs = -1;
  HWAVEOUT handle = 0;
  MMRESULT r = FSoundSystem.waveOutOpen(&handle, FDeviceID, &FFormat, &TLiveOutput::Callback,
                                        reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION);
  if (r != MMSYSERR_NOERROR) {
    SetError("Could not open the output device for playing: ", r);
    return r;
  }
  FHandle = handle;
  const size_t samples = static_cast<size_t>(FChunkFrames) * std::max<uint16_t>(1, FFormat.nChannels);
  for (int32_t i = 0; i < FChunks; ++i) {
    WAVEHDR& h = FHeaders[static_cast<size_t>(i)];
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<char*>(FData.data() + samples * static_cast<size_t>(i));
    h.dwBufferLength = static_cast<uint32_t>(samples * sizeof(int16_t));
    r = FSoundSystem.waveOutPrepareHeader(FHandle, &h, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) {
      SetError("Error preparing header for playing: ", r);
      Close();
      return r;
    }
  }
  return MMSYSERR_NOERROR;
}

void TLiveOutput::Close() {
  if (FHandle == 0) return;
  FSoundSystem.waveOutReset(FHandle);
  for (WAVEHDR& h : FHeaders) FSoundSystem.waveOutUnprepareHeader(FHandle, &h, sizeof(WAVEHDR));
  FSoundSystem.waveOutClose(FHandle);
  FHandle = 0;
}

void TLiveOutput::Callback(HWAVEOUT, uint32_t Msg, uintptr_t Instance, uintptr_t Param1, uintptr_t) {
  if (Msg != MM_WOM_DONE) return;
  auto* self = reinterpret_cast<TLiveOutput*>(Instance);
  const auto* h = reinterpret_cast<const WAVEHDR*>(Param1);
  const int64_t frames = h->dwBufferLength / std::max<uint16_t>(1, self->FFormat.nBlockAlign);
  // Frames first: the producer reads the chunk count to find a free chunk,
  // and the backlog from the frames.
  const int64_t done = self->FDoneFrames.fetch_add(frames, std::memory_order_acq_rel) + frames;
  self->FDoneChunks.fetch_add(1, std::memory_order_release);
  const int64_t probe = self->FProbeFrame.load(std::memory_order_acquire);
  if (probe != 0 && done >= probe) self->Answer(probe);
}

void TLiveOutput::Answer(int64_t Frame) {
  // Whoever clears the probe first keeps its time.
  if (FProbeFrame.compare_exchange_strong(Frame, 0, std::memory_order_acq_rel)) {
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    // A running mean over the latest probes: a device that takes whole
    // cycles hands a piece over after 0, 1 or 2 cycles, as the piece falls
    // against the cycle's edges; the mean is the steady delay.
    int64_t took = now - FProbeNs.load(std::memory_order_relaxed);
    // The piece's first frame was taken a chunk before the chunk's end: a
    // device without timing returns a buffer once its last frame has played,
    // and a server that takes a cycle's frames at once plays them one after
    // the other, the buffer's end DoneOffset into the cycle.
    TOutputTiming timing;
    const int64_t doneOffset = Timing(timing) ? timing.DoneOffset : 0;
    if (FFormat.nSamplesPerSec > 0)
      took += (doneOffset - FProbeChunk.load(std::memory_order_relaxed)) * 1000000000 /
              static_cast<int64_t>(FFormat.nSamplesPerSec);
    // Never less than nothing (a manual clock plays a chunk in no time).
    took = std::max<int64_t>(took, 0);
    const int64_t mean = FHandOverNs.load(std::memory_order_relaxed);
    FHandOverNs.store(mean < 0 ? took : mean + (took - mean) / 8, std::memory_order_relaxed);
  }
}

void TLiveOutput::Probe(int64_t ArrivedNs, int32_t PieceFrames) {
  if (FHandle == 0 || FWrittenFrames == 0 || FProbeFrame.load(std::memory_order_acquire) != 0) return;
  // The end of the piece's first chunk.
  const int64_t frame = FWrittenFrames - std::max(PieceFrames, 0) + std::clamp(PieceFrames, 1, FChunkFrames);
  FProbeNs.store(ArrivedNs, std::memory_order_relaxed);
  FProbeChunk.store(std::clamp(PieceFrames, 1, FChunkFrames), std::memory_order_relaxed);
  FProbeFrame.store(frame, std::memory_order_release);
  // Taken already (a device that plays at once): answered now.
  if (FDoneFrames.load(std::memory_order_acquire) >= frame) Answer(frame);
}

MMRESULT TLiveOutput::WriteChunk(const int16_t* Data, int32_t Frames) {
  if (FHandle == 0) return MMSYSERR_INVALHANDLE;
  if (FNextChunk - FDoneChunks.load(std::memory_order_acquire) >= FChunks) {
    FOverflowed += Frames;
    return MMSYSERR_NOERROR;
  }
  WAVEHDR& h = FHeaders[static_cast<size_t>(FNextChunk % FChunks)];
  const size_t samples = static_cast<size_t>(Frames) * std::max<uint16_t>(1, FFormat.nChannels);
  if (Data)
    std::memcpy(h.lpData, Data, samples * sizeof(int16_t));
  else
    std::memset(h.lpData, 0, samples * sizeof(int16_t));
  h.dwBufferLength = static_cast<uint32_t>(samples * sizeof(int16_t));
  FWrittenFrames += Frames;
  ++FNextChunk;
  const MMRESULT r = FSoundSystem.waveOutWrite(FHandle, &h, sizeof(WAVEHDR));
  if (r != MMSYSERR_NOERROR) {
    // Not held by the device: it will never be done.
    FWrittenFrames -= Frames;
    --FNextChunk;
    SetError("Error writing to the output device: ", r);
  }
  return r;
}

MMRESULT TLiveOutput::Write(const int16_t* Data, int32_t Frames) {
  const int32_t channels = std::max<uint16_t>(1, FFormat.nChannels);
  while (Frames > 0) {
    const int32_t n = std::min(Frames, FChunkFrames);
    const MMRESULT r = WriteChunk(Data, n);
    if (r != MMSYSERR_NOERROR) return r;
    if (Data) Data += static_cast<ptrdiff_t>(n) * channels;
    Frames -= n;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TLiveOutput::WriteSilence(int32_t Frames) { return Write(nullptr, Frames); }

}  // namespace quellmarin
