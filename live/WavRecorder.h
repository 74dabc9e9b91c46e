#pragma once
// Records the live loop's blocks to a WAV file (PCM 16-bit, 20 000 Hz).
//
// Channels
//   * Without the input: 1 channel, the output as the loop hands it to the
//     output device.
//   * With the input: 2 channels, left the output as above, right the input
//     as recorded (before the offset, the filter and everything else), sample
//     for sample beside the output made of it.
//   The output is recorded as the loop produces it, before the short splices
//   that absorb the drift between the capture and the playback clocks: those
//   are a matter of the device's timing, not of the signal. A block the
//   trigger holds back is played as silence; it is recorded so too (the input
//   channel keeps what came in), so the file keeps the run's time line.
//
// The samples go to a temporary file ".<name>.XXXXXX" in the folder of Path
// (TemporaryPath()), which Stop flushes to disk and renames over Path. Until
// then a file already at Path stays as it was. A symbolic link at Path is
// replaced by the file, not written through.
//
// The recording keeps what it got:
//   * The header is brought up to date once per second of sound written, so
//     the temporary file is a valid WAV file of nearly everything written so
//     far at any moment; Recover makes a temporary file left by a crash or a
//     kill whole (the header from the file's size) and puts it in place.
//   * A write that fails (a full disk, a file size limit, an I/O error) ends
//     the recording: later blocks are refused, and Stop puts the file at Path
//     with every sample written before the failure and a valid header, and
//     returns false with ErrorText() "Unable to write to <Path>: <reason>. The
//     recording ends there: <Path> keeps the <s> s before it". When not even
//     that can be done (nothing was written, the header cannot be mended, the
//     rename fails) the temporary file is removed, Path is left as it was,
//     and ErrorText() says "Unable to write to <Path>: <reason>".
//
// A WAV file holds at most 4 GiB (its sizes are 32-bit): 14.9 hours in
// stereo, 29.8 in mono. A recording that reaches that size ends there: later
// blocks are refused, the file is kept (it is whole up to there), and Stop
// returns false with ErrorText() saying so.
//
// Blocks that find the queue full (the disk fell more than QueueBlocks blocks
// behind) are lost. The file is still kept, with silence of the same length
// in their place so that what follows stays in time, but Stop returns false
// and ErrorText() says how many blocks were lost and where the file is. A file
// with gaps is still the best record of the run there is; the caller decides
// whether to keep it.
//
// Threads
//   * Start, Stop, ErrorText, HoldWriter: the UI thread (one thread at a
//     time).
//   * Push: one producer thread at a time (the live loop's). It never blocks,
//     allocates or touches the file: it copies the block into a slot of a
//     preallocated single-producer single-consumer ring and wakes the writer.
//     A Push that runs while Stop runs either lands in the file or is refused;
//     Stop returns only when no Push is inside the recording any more. The
//     object must outlive every caller of Push; TLiveLoop::SetRecorder(nullptr)
//     returns only when its loop no longer touches the recorder.
//   * Recording, Failed, ElapsedSeconds, LostBlocks, QueuedBlocks: any thread.
//   * The writer thread, owned by the recorder from Start to Stop, is the only
//     one that writes the file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct sf_private_tag;

namespace quellmarin {

class TWavRecorder {
public:
  static constexpr int32_t SampleRate = 20000;
  // Frames one slot of the queue holds; a longer block takes several slots.
  static constexpr int32_t SlotFrames = 2048;
  // Slots in the queue: 64 blocks of 2000 frames, 6.4 s of sound.
  static constexpr uint32_t QueueBlocks = 64;

  // The most bytes of samples a WAV file holds, with room for its header.
  static constexpr int64_t MaxDataBytes = 0xFFFFFFFFll - 4096;

  // MaxBytes: the largest file to write (smaller ones for tests).
  explicit TWavRecorder(int64_t MaxBytes = MaxDataBytes);
  // Stops a recording still going on; its file is kept as Stop keeps it.
  ~TWavRecorder();
  TWavRecorder(const TWavRecorder&) = delete;
  TWavRecorder& operator=(const TWavRecorder&) = delete;

  // Begins a recording to Path: 2 channels with the input, 1 without. False
  // (with ErrorText()) when the temporary file cannot be created or opened as
  // a sound file, when Path is an existing folder or other non-regular file,
  // or when a recording is already going on (that one goes on).
  bool Start(const std::string& Path, bool WithInput);
  // Queues one block: Out as played, In as recorded (read only with the
  // input chosen; null records silence there). Frames of each. True when the
  // block was queued; false when no recording takes it (none started,
  // stopped, failed, or full) or when the queue was full (counted in
  // LostBlocks).
  bool Push(const int16_t* In, const int16_t* Out, int32_t Frames);
  // Ends the recording: writes what is queued, closes, flushes and renames
  // the file over Path. True when the whole recording is in the file at
  // Path; false with ErrorText() otherwise (see above). True when nothing was
  // being recorded.
  bool Stop();

  // Between a successful Start and Stop (also after a write failed).
  bool Recording() const { return FRecording.load(std::memory_order_acquire); }
  // Writing has failed: no more blocks are taken; Stop gives the reason.
  bool Failed() const { return FFailed.load(std::memory_order_acquire); }
  // The file has reached the largest size it may have: no more blocks are
  // taken.
  bool Full() const { return FFull.load(std::memory_order_relaxed); }
  // Length of the recording's time line so far (blocks taken and blocks
  // lost), in seconds; the last recording's length after Stop.
  double ElapsedSeconds() const { return static_cast<double>(FFrames.load(std::memory_order_relaxed)) / SampleRate; }
  // Blocks lost to a full queue in this recording.
  uint64_t LostBlocks() const { return FLost.load(std::memory_order_relaxed); }
  // Slots queued and not yet written.
  uint32_t QueuedBlocks() const;
  // Why the last Start or Stop failed ("" when it did not).
  const std::string& ErrorText() const { return FError; }
  // The file being recorded (or last recorded).
  const std::string& Path() const { return FPath; }
  // The hidden file the samples go to until Stop (of the last Start).
  const std::string& TemporaryPath() const { return FTemporary; }

  // The file a temporary file of a recording is meant for (".take.wav.AbC123"
  // -> "take.wav" in the same folder), or "" for a name that is not one.
  static std::string TargetOf(const std::string& Temporary);
  // Makes the WAV file at Path whole: its header's sizes from the samples the
  // file holds (whole frames; a broken last frame is cut off). Frames gets the
  // number of frames. False with Error when the file is no WAV file of ours
  // (its header was never written) or cannot be written.
  static bool Repair(const std::string& Path, int64_t& Frames, std::string& Error);
  // A recording a crash left behind: repairs Temporary and renames it to its
  // target, or (when a file has that name meanwhile) to "<name> (recovered
  // N).wav" beside it. Recovered gets the name, Seconds the length. False
  // with Error when it holds no sound or cannot be repaired or renamed; the
  // temporary file is then left as it is.
  static bool Recover(const std::string& Temporary, std::string& Recovered, double& Seconds, std::string& Error);

  // Stalls the writer as a disk that does not keep up would, so that the
  // queue fills (for tests of what the recorder does then).
  void HoldWriter(bool Held);

private:
  struct TSlot {
    int32_t Frames = 0;
    int64_t SilenceBefore = 0;  // frames lost just before this block
  };

  void Write();
  bool WriteFrames(const int16_t* Data, int64_t Frames);
  bool WriteSilence(int64_t Frames);
  void Fail(const char* Reason);
  void Wake();
  bool Finish(std::string& Reason);
  bool KeepFailed(std::string& Reason);
  void Discard();

  // Queue: slot headers and their samples (SlotFrames x 2 per slot).
  std::unique_ptr<TSlot[]> FSlots;
  std::unique_ptr<int16_t[]> FSamples;
  std::unique_ptr<int16_t[]> FSilence;
  std::atomic<uint64_t> FPushed{0};
  std::atomic<uint64_t> FPopped{0};
  // Raised by every push, by HoldWriter and by Stop; the writer sleeps on it.
  std::atomic<uint32_t> FSignal{0};

  // Taking blocks, and a Push inside the recording: Stop clears the first and
  // then waits for the second to fall (each one's store is seen by the other).
  std::atomic<bool> FAccepting{false};
  std::atomic<bool> FInPush{false};
  // Producer's own: frames lost since the last slot it queued.
  int64_t FPendingSilence = 0;

  std::atomic<bool> FRecording{false};
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FFull{false};
  std::atomic<bool> FQuit{false};
  std::atomic<bool> FHeld{false};
  std::atomic<int64_t> FFrames{0};
  std::atomic<uint64_t> FLost{0};
  // The writer's own: frames in the file, and at the last header update.
  int64_t FWritten = 0;
  int64_t FWrittenAtHeader = 0;

  int32_t FChannels = 1;
  const int64_t FMaxBytes;
  int64_t FMaxFrames = 0;
  std::string FPath;
  std::string FTemporary;
  std::string FError;
  int FFd = -1;
  sf_private_tag* FFile = nullptr;
  std::thread FWriter;
  // The writer's failure, written before FFailed is raised.
  char FWriteError[256] = {};
};

}  // namespace quellmarin
