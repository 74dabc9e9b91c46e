#include "live/WavRecorder.h"

#include <pthread.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileMode.h"

namespace quellmarin {

namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int Code) { return std::error_code(Code, std::generic_category()).message(); }

fs::path FolderOf(const fs::path& Path) { return Path.has_parent_path() ? Path.parent_path() : fs::path("."); }

}  // namespace

TWavRecorder::TWavRecorder(int64_t MaxBytes)
    : FSlots(std::make_unique<TSlot[]>(QueueBlocks)),
      FSamples(std::make_unique<int16_t[]>(static_cast<size_t>(QueueBlocks) * SlotFrames * 2)),
      FSilence(std::make_unique<int16_t[]>(static_cast<size_t>(SlotFrames) * 2)),
      FMaxBytes(MaxBytes) {}

TWavRecorder::~TWavRecorder() { Stop(); }

uint32_t TWavRecorder::QueuedBlocks() const {
  // The writer's count first: read the other way round, a block written in
  // between would make it pass the producer's.
  const uint64_t popped = FPopped.load(std::memory_order_acquire);
  return static_cast<uint32_t>(FPushed.load(std::memory_order_acquire) - popped);
}

void TWavRecorder::Wake() {
  FSignal.fetch_add(1, std::memory_order_release);
  FSignal.notify_one();
}

void TWavRecorder::HoldWriter(bool Held) {
  FHeld.store(Held, std::memory_order_release);
  Wake();
}

bool TWavRecorder::Start(const std::string& Path, bool WithInput) {
  if (Recording()) {
    FError = "Already recording to " + FPath;
    return false;
  }
  FError.clear();
  FPath = Path;
  FChannels = WithInput ? 2 : 1;
  auto fail = [&](const std::string& Reason) {
    FError = "Unable to write to " + Path + ": " + Reason;
    return false;
  };
  if (Path.empty()) return fail("no file name given");

  // A folder (or a device, a pipe) at Path would only be found out when the
  // rename fails at the end, after the whole recording.
  struct stat target {};
  const bool exists = ::stat(Path.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) return fail(ErrnoText(EISDIR));
  if (exists && !S_ISREG(target.st_mode)) return fail("not a regular file");

  const fs::path path(Path);
  std::string name = (FolderOf(path) / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(ErrnoText(errno));
  // The file gets the mode of the one it replaces, or a new file's.
  if (::fchmod(fd, exists ? (target.st_mode & 07777) : NewFileMode()) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return fail(ErrnoText(code));
  }

  SF_INFO info{};
  info.samplerate = SampleRate;
  info.channels = FChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    ::close(fd);
    ::unlink(name.c_str());
    return fail(reason);
  }

  FFd = fd;
  FFile = file;
  FTemporary = name;
  FPushed.store(0, std::memory_order_relaxed);
  FPopped.store(0, std::memory_order_relaxed);
  FPendingSilence = 0;
  FFrames.store(0, std::memory_order_relaxed);
  FMaxFrames = FMaxBytes / (2 * FChannels);
  FFull.store(false, std::memory_order_relaxed);
  FLost.store(0, std::memory_order_relaxed);
  FWritten = 0;
  FWrittenAtHeader = 0;
  FFailed.store(false, std::memory_order_relaxed);
  FQuit.store(false, std::memory_order_relaxed);
  FWriteError[0] = 0;
  try {
    FWriter = std::thread([this] { Write(); });
  } catch (const std::system_error& e) {
    Discard();
    return fail(e.what());
  }
  FRecording.store(true, std::memory_order_release);
  FAccepting.store(true, std::memory_order_seq_cst);
  return true;
}

bool TWavRecorder::Push(const int16_t* In, const int16_t* Out, int32_t Frames) {
  // Raised before FAccepting is read and lowered after the last touch of the
  // queue: Stop, which lowers FAccepting first, waits for this to fall.
  FInPush.store(true, std::memory_order_seq_cst);
  if (!FAccepting.load(std::memory_order_seq_cst) || Out == nullptr) {
    FInPush.store(false, std::memory_order_release);
    return false;
  }
  bool queued = true;
  if (Frames > 0 && FFrames.load(std::memory_order_relaxed) + Frames > FMaxFrames) {
    // The file would outgrow what a WAV file can hold: it ends here.
    FFull.store(true, std::memory_order_relaxed);
    queued = false;
  } else if (Frames > 0) {
    const uint64_t need = (static_cast<uint64_t>(Frames) + SlotFrames - 1) / SlotFrames;
    const uint64_t pushed = FPushed.load(std::memory_order_relaxed);
    const uint64_t popped = FPopped.load(std::memory_order_acquire);
    if (pushed - popped + need > QueueBlocks) {
      // The writer is too far behind: this block is lost, and the file gets
      // silence in its place.
      FPendingSilence += Frames;
      FLost.fetch_add(1, std::memory_order_relaxed);
      queued = false;
    } else {
      for (uint64_t k = 0; k < need; ++k) {
        const size_t index = static_cast<size_t>((pushed + k) % QueueBlocks);
        const int32_t first = static_cast<int32_t>(k) * SlotFrames;
        const int32_t count = std::min(SlotFrames, Frames - first);
        FSlots[index].Frames = count;
        FSlots[index].SilenceBefore = k == 0 ? FPendingSilence : 0;
        int16_t* data = FSamples.get() + index * SlotFrames * 2;
        if (FChannels == 1) {
          std::memcpy(data, Out + first, sizeof(int16_t) * static_cast<size_t>(count));
        } else {
          for (int32_t i = 0; i < count; ++i) {
            data[2 * i] = Out[first + i];
            data[2 * i + 1] = In != nullptr ? In[first + i] : 0;
          }
        }
      }
      FPendingSilence = 0;
      FPushed.store(pushed + need, std::memory_order_release);
    }
    FFrames.fetch_add(Frames, std::memory_order_relaxed);
    Wake();
  }
  FInPush.store(false, std::memory_order_release);
  return queued;
}

void TWavRecorder::Fail(const char* Reason) {
  std::snprintf(FWriteError, sizeof(FWriteError), "%s", Reason);
  FAccepting.store(false, std::memory_order_seq_cst);
  FFailed.store(true, std::memory_order_release);
}

bool TWavRecorder::WriteFrames(const int16_t* Data, int64_t Frames) {
  if (Frames <= 0) return true;
  if (sf_writef_short(FFile, Data, Frames) == Frames) {
    FWritten += Frames;
    // Once per second of sound the header catches up, so that the file is
    // valid whatever happens to the program.
    if (FWritten - FWrittenAtHeader >= SampleRate) {
      sf_command(FFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
      FWrittenAtHeader = FWritten;
    }
    return true;
  }
  const char* reason = sf_strerror(FFile);
  Fail(reason != nullptr && reason[0] != 0 ? reason : "the file took fewer samples than given");
  return false;
}

bool TWavRecorder::WriteSilence(int64_t Frames) {
  while (Frames > 0) {
    const int64_t n = std::min<int64_t>(Frames, SlotFrames);
    if (!WriteFrames(FSilence.get(), n)) return false;
    Frames -= n;
  }
  return true;
}

// The writer thread: drains the queue into the file until Stop; after a
// failure it only empties the queue (nothing more is taken).
void TWavRecorder::Write() {
  pthread_setname_np(pthread_self(), "qm-wav-writer");
  for (;;) {
    const uint32_t seen = FSignal.load(std::memory_order_acquire);
    const bool quit = FQuit.load(std::memory_order_acquire);
    if (quit || !FHeld.load(std::memory_order_acquire)) {
      uint64_t popped = FPopped.load(std::memory_order_relaxed);
      while (popped != FPushed.load(std::memory_order_acquire)) {
        const size_t index = static_cast<size_t>(popped % QueueBlocks);
        const TSlot& slot = FSlots[index];
        if (!FFailed.load(std::memory_order_relaxed) && WriteSilence(slot.SilenceBefore))
          WriteFrames(FSamples.get() + index * SlotFrames * 2, slot.Frames);
        FPopped.store(++popped, std::memory_order_release);
      }
    }
    if (quit) return;
    FSignal.wait(seen, std::memory_order_acquire);
  }
}

bool TWavRecorder::Stop() {
  if (!Recording()) return true;
  FError.clear();
  FAccepting.store(false, std::memory_order_seq_cst);
  // A Push that saw FAccepting raised is finishing its copy: a few
  // microseconds.
  while (FInPush.load(std::memory_order_seq_cst)) std::this_thread::yield();
  FQuit.store(true, std::memory_order_release);
  Wake();
  FWriter.join();
  // Blocks lost after the last one queued still take their time in the file.
  if (!Failed()) WriteSilence(FPendingSilence);
  FPendingSilence = 0;
  FHeld.store(false, std::memory_order_relaxed);

  std::string reason;
  if (Failed()) {
    // The file keeps what was written before the failure.
    const bool kept = KeepFailed(reason);
    FRecording.store(false, std::memory_order_release);
    std::string cause = FWriteError;
    // libsndfile's texts end in a full stop; the message goes on.
    while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.pop_back();
    FError = "Unable to write to " + FPath + ": " + cause;
    if (kept) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(FWritten) / SampleRate);
      FError += ". The recording ends there: " + FPath + " keeps the " + seconds + " s before it";
    } else if (!reason.empty() && reason != cause) {
      FError += " (" + reason + ")";
    }
    return false;
  }
  const bool finished = Finish(reason);
  FRecording.store(false, std::memory_order_release);
  if (!finished) {
    FError = "Unable to write to " + FPath + ": " + reason;
    return false;
  }
  // The file is kept in these cases: it is whole as far as it goes, and
  // what is missing is said.
  std::string notes;
  if (const uint64_t lost = LostBlocks(); lost > 0)
    notes = "The disk did not keep up: " + std::to_string(lost) + (lost == 1 ? " block was" : " blocks were") +
            " lost and recorded as silence in " + FPath;
  if (Full())
    notes += (notes.empty() ? "" : ". ") +
             std::string(
                 "The recording reached the largest size of a WAV file and "
                 "ends there: ") +
             FPath;
  if (!notes.empty()) {
    FError = notes;
    return false;
  }
  return true;
}

namespace {
// Puts a finished temporary file at Path and makes the rename durable; when
// Ok is false already or the rename fails, removes the temporary file
// instead. Reason says why it failed.
bool PutInPlace(const std::string& Temporary, const std::string& Path, bool Ok, std::string& Reason) {
  if (Ok && ::rename(Temporary.c_str(), Path.c_str()) != 0) {
    Ok = false;
    Reason = ErrnoText(errno);
  }
  if (!Ok) {
    ::unlink(Temporary.c_str());
    return false;
  }
  const int folder = ::open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}
}  // namespace

// Closes the file and puts it in place; on failure removes it and gives the
// reason.
bool TWavRecorder::Finish(std::string& Reason) {
  bool ok = !Failed();
  if (!ok) Reason = FWriteError;
  if (ok) {
    // The header with the final lengths, written now so that its failure is
    // seen (closing would not report it).
    sf_command(FFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (sf_error(FFile) != SF_ERR_NO_ERROR) {
      ok = false;
      Reason = sf_strerror(FFile);
    }
  }
  const int closed = sf_close(FFile);
  FFile = nullptr;
  if (ok && closed != SF_ERR_NO_ERROR) {
    ok = false;
    Reason = sf_error_number(closed);
  }
  if (ok && ::fsync(FFd) != 0) {
    ok = false;
    Reason = ErrnoText(errno);
  }
  if (::close(FFd) != 0 && ok) {
    ok = false;
    Reason = ErrnoText(errno);
  }
  FFd = -1;
  return PutInPlace(FTemporary, FPath, ok, Reason);
}

// After a failed write: mends the header to the samples in the file and puts
// it at Path. False (the temporary file removed) when nothing was written or
// the file cannot be mended or put in place; Reason then says why.
bool TWavRecorder::KeepFailed(std::string& Reason) {
  // libsndfile's own header update at closing may fail on a full disk; the
  // header is mended from the file's size below.
  sf_close(FFile);
  FFile = nullptr;
  ::close(FFd);
  FFd = -1;
  int64_t frames = 0;
  bool ok = FWritten > 0 && Repair(FTemporary, frames, Reason) && frames > 0;
  if (ok) FWritten = std::min(FWritten, frames);
  return PutInPlace(FTemporary, FPath, ok, Reason);
}

namespace {

uint32_t Le32(const unsigned char* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
         static_cast<uint32_t>(P[3]) << 24;
}

void PutLe32(unsigned char* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<unsigned char>(V >> (8 * i));
}

bool WriteAt(int Fd, const unsigned char* Data, size_t Size, off_t At) {
  return ::pwrite(Fd, Data, Size, At) == static_cast<ssize_t>(Size);
}

}  // namespace

std::string TWavRecorder::TargetOf(const std::string& Temporary) {
  const fs::path path(Temporary);
  const std::string name = path.filename().string();
  // "." + name + "." + six characters of mkostemp.
  if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') return "";
  return (FolderOf(path) / name.substr(1, name.size() - 8)).string();
}

bool TWavRecorder::Repair(const std::string& Path, int64_t& Frames, std::string& Error) {
  Frames = 0;
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    Error = ErrnoText(errno);
    return false;
  }
  struct stat status {};
  unsigned char head[4096];
  const ssize_t got = ::fstat(fd, &status) == 0 ? ::pread(fd, head, sizeof head, 0) : -1;
  auto fail = [&](const std::string& Reason) {
    Error = Reason;
    ::close(fd);
    return false;
  };
  if (got < 0) return fail(ErrnoText(errno));
  const auto size = static_cast<int64_t>(status.st_size);
  if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return fail("it has no WAV header");
  // The chunks up to "data"; "fmt " gives the size of a frame.
  int64_t blockAlign = 0, dataAt = -1;
  for (ssize_t at = 12; at + 8 <= got;) {
    const uint32_t length = Le32(head + at + 4);
    if (std::memcmp(head + at, "fmt ", 4) == 0 && at + 8 + 14 <= got) {
      blockAlign = head[at + 8 + 12] | head[at + 8 + 13] << 8;
    } else if (std::memcmp(head + at, "data", 4) == 0) {
      dataAt = at + 8;
      break;
    }
    at += 8 + static_cast<ssize_t>(length) + (length & 1);
  }
  if (blockAlign <= 0 || dataAt < 0) return fail("it has no WAV header");
  const int64_t maxData = 0xFFFFFFFFll - dataAt;
  const int64_t data = (std::min(std::max<int64_t>(size - dataAt, 0), maxData) / blockAlign) * blockAlign;
  unsigned char word[4];
  bool ok = ::ftruncate(fd, dataAt + data) == 0;
  PutLe32(word, static_cast<uint32_t>(dataAt + data - 8));
  ok = ok && WriteAt(fd, word, 4, 4);
  PutLe32(word, static_cast<uint32_t>(data));
  ok = ok && WriteAt(fd, word, 4, dataAt - 4) && ::fsync(fd) == 0;
  if (!ok) return fail(ErrnoText(errno));
  if (::close(fd) != 0) {
    Error = ErrnoText(errno);
    return false;
  }
  Frames = data / blockAlign;
  return true;
}

bool TWavRecorder::Recover(const std::string& Temporary, std::string& Recovered, double& Seconds, std::string& Error) {
  Recovered.clear();
  Seconds = 0;
  const std::string target = TargetOf(Temporary);
  if (target.empty()) {
    Error = "not the name of an unfinished recording";
    return false;
  }
  int64_t frames = 0;
  if (!Repair(Temporary, frames, Error)) return false;
  if (frames == 0) {
    Error = "it holds no sound";
    return false;
  }
  // A file made at the target since is not overwritten.
  std::string name = target;
  const fs::path path(target);
  for (int n = 1; fs::symlink_status(name).type() != fs::file_type::not_found; ++n) {
    if (n > 1000) {
      Error = "no free name beside " + target;
      return false;
    }
    name = (FolderOf(path) / (path.stem().string() + " (recovered" + (n > 1 ? " " + std::to_string(n) : "") + ")" +
                              path.extension().string()))
               .string();
  }
  if (::rename(Temporary.c_str(), name.c_str()) != 0) {
    Error = ErrnoText(errno);
    return false;
  }
  // The sample rate is the recorder's own; a mono file has one channel.
  SF_INFO info{};
  if (SNDFILE* file = sf_open(name.c_str(), SFM_READ, &info)) {
    Seconds = static_cast<double>(info.frames) / info.samplerate;
    sf_close(file);
  }
  Recovered = name;
  return true;
}

// Gives up a recording that never ran: closes and removes the temporary file.
void TWavRecorder::Discard() {
  if (FFile != nullptr) sf_close(FFile);
  FFile = nullptr;
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  ::unlink(FTemporary.c_str());
}

}  // namespace quellmarin
