// Recording the live output (and the input) to a WAV file: what the file
// holds after a run of the loop, blocks of any length in both channel
// layouts, failures that must leave no temporary file and the old file
// untouched, blocks lost to a disk that does not keep up, and recordings
// started, stopped and detached while blocks come from another thread.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoopRig.h"
#include "live/WavRecorder.h"

namespace quellmarin {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kBlock = 2000;

// A folder of its own for each test, removed with everything in it.
class TFolder {
public:
  TFolder() {
    std::string name = (fs::temp_directory_path() / "quellmarin-wav-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = name;
  }
  ~TFolder() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  fs::path operator/(const std::string& Name) const { return FPath / Name; }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(FPath)) names.insert(e.path().filename().string());
    return names;
  }

private:
  fs::path FPath;
};

struct TWav {
  int Format = 0;
  int Rate = 0;
  int Channels = 0;
  std::vector<int16_t> Samples;  // interleaved
  std::vector<int16_t> Channel(int C) const {
    std::vector<int16_t> v;
    for (size_t i = static_cast<size_t>(C); i < Samples.size(); i += static_cast<size_t>(Channels))
      v.push_back(Samples[i]);
    return v;
  }
};

TWav ReadWav(const fs::path& Path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(Path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << Path << ": " << sf_strerror(nullptr);
  TWav w;
  if (f == nullptr) return w;
  w.Format = info.format;
  w.Rate = info.samplerate;
  w.Channels = info.channels;
  w.Samples.resize(static_cast<size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(f, w.Samples.data(), info.frames), info.frames);
  sf_close(f);
  return w;
}

void WriteText(const fs::path& Path, const std::string& Text) { std::ofstream(Path) << Text; }
std::string ReadText(const fs::path& Path) {
  std::ifstream in(Path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The loop records the card's input from a sound file of known samples, so
// that the input as recorded is known exactly.
class WavRecorderLoop : public TLoopRig {};

// The file holds the blocks as the loop sent them to the output (and, with
// the input, the blocks as recorded beside them), as a plain 20 kHz 16-bit
// WAV file. What the card played is the same stream after the reserve of
// silence the output is primed with, since on a steady clock nothing is
// spliced. A block the trigger holds back is recorded as the silence played
// for it.
TEST_F(WavRecorderLoop, FileHoldsTheBlocksAsPlayed) {
  constexpr int32_t kBlocks = 12;
  TFolder folder;
  const std::vector<int16_t> source = Noise(kBlocks * kBlock, 3);
  {
    SF_INFO info{};
    info.samplerate = TWavRecorder::SampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open((folder / "source.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_short(f, source.data(), kBlocks * kBlock);
    sf_close(f);
  }
  // A low pass on the live path, so that output and input differ.
  engine->SetFilter(ftLowPass, 300, 1000);
  engine->UpdateFilterResponse();
  const TTImeSignal& taps = engine->Design().Taps();
  loop->PublishFilter(std::make_unique<TLiveFilter>(taps.Data, taps.Length));
  loop->SetFilterEnabled(true);
  struct Case {
    bool WithInput;
    bool HeldBack;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "input " << c.WithInput << ", held back " << c.HeldBack);
    ASSERT_TRUE(card->LoadSoundFile((folder / "source.wav").string()));
    card->SetKeepPlayed(true);
    card->ClearPlayed();
    TRecorder& input = *audio->Recorder();
    input.SetTrigLevel(32767);  // above every sample of the source
    input.SetTriggered(!c.HeldBack);
    loop->SetTriggerOn(c.HeldBack);
    std::vector<int16_t> sent;
    sent.reserve(kBlocks * kBlock);
    loop->OnBlock = [&](const int16_t*, const int16_t* Out, int32_t Frames) {
      sent.insert(sent.end(), Out, Out + Frames);
    };

    TWavRecorder recorder;
    const fs::path path = folder / "take.wav";
    ASSERT_TRUE(loop->Start());
    ASSERT_TRUE(recorder.Start(path.string(), c.WithInput)) << recorder.ErrorText();
    loop->SetRecorder(&recorder);
    for (int k = 0; k < kBlocks; ++k) {
      Block();
      card->FinishOutput(10);
    }
    card->FinishOutput(1000);  // the rest, with the reserve it lags behind by
    loop->SetRecorder(nullptr);
    ASSERT_TRUE(recorder.Stop()) << recorder.ErrorText();
    loop->Stop();
    loop->OnBlock = nullptr;
    EXPECT_DOUBLE_EQ(recorder.ElapsedSeconds(), kBlocks * 0.1);

    const TWav wav = ReadWav(path);
    EXPECT_EQ(wav.Format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.Rate, 20000);
    ASSERT_EQ(wav.Channels, c.WithInput ? 2 : 1);
    const std::vector<int16_t> out = wav.Channel(0);
    if (c.HeldBack) {
      EXPECT_EQ(loop->HeldBack(), uint64_t(kBlocks));
      EXPECT_EQ(out, std::vector<int16_t>(kBlocks * kBlock, 0));
    } else {
      ASSERT_EQ(sent.size(), size_t(kBlocks * kBlock));
      EXPECT_EQ(out, sent);
      EXPECT_NE(out, source);  // filtered: the channels are told apart
    }
    if (c.WithInput) {
      EXPECT_EQ(wav.Channel(1), source);
    }

    ASSERT_EQ(loop->DroppedFrames() + loop->PaddedFrames(), 0);
    const std::vector<uint8_t> bytes = card->Played();
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    ASSERT_EQ(played.size(), size_t(TLiveLoop::DefaultReserve + kBlocks * kBlock));
    EXPECT_EQ(std::vector<int16_t>(played.begin() + TLiveLoop::DefaultReserve, played.end()), out);
  }
}

// Blocks of any length, shorter or longer than a slot of the queue: the left
// channel is the output, the right one the input, frame by frame; one
// channel holds the output alone.
TEST(WavRecorder, BlocksOfAnyLengthKeepTheirOrderAndChannels) {
  TFolder folder;
  const std::vector<int32_t> lengths = {1, kBlock, TWavRecorder::SlotFrames, TWavRecorder::SlotFrames + 1, 5000, 7};
  for (bool withInput : {false, true}) {
    SCOPED_TRACE(withInput);
    TWavRecorder recorder;
    const fs::path path = folder / "blocks.wav";
    ASSERT_TRUE(recorder.Start(path.string(), withInput)) << recorder.ErrorText();
    std::vector<int16_t> ins, outs;
    unsigned seed = 1;
    for (int32_t n : lengths) {
      // A second start in the middle is refused and leaves the recording going.
      if (n == 5000) {
        EXPECT_FALSE(recorder.Start((folder / "other.wav").string(), !withInput));
      }
      const std::vector<int16_t> in = Noise(n, seed++), out = Noise(n, seed++);
      ASSERT_TRUE(recorder.Push(in.data(), out.data(), n));
      ins.insert(ins.end(), in.begin(), in.end());
      outs.insert(outs.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(recorder.Stop()) << recorder.ErrorText();
    EXPECT_FALSE(recorder.Recording());
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"blocks.wav"});
    EXPECT_FALSE(recorder.Push(ins.data(), outs.data(), 1));
    const TWav wav = ReadWav(path);
    ASSERT_EQ(wav.Channels, withInput ? 2 : 1);
    EXPECT_EQ(wav.Channel(0), outs);
    if (withInput) {
      EXPECT_EQ(wav.Channel(1), ins);
    }
    // A new file is readable by others as the umask allows, not private.
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_read, fs::perms::none);
  }
}

// A recording that cannot begin says which file and why, leaves no temporary
// file, and leaves what is at the path as it was.
TEST(WavRecorder, StartFailuresLeaveNothingBehind) {
  TFolder folder;
  WriteText(folder / "plain", "not a folder");
  fs::create_directory(folder / "sub");
  WriteText(folder / "sub" / "keep", "x");
  struct Case {
    const char* What;
    std::string Path;
    const char* Reason;
  };
  const Case cases[] = {
      {"missing folder", (folder / "missing" / "r.wav").string(), "No such file or directory"},
      {"folder under a regular file", (folder / "plain" / "r.wav").string(), "Not a directory"},
      {"proc file system", "/proc/quellmarin-recording.wav", ""},
      {"a folder at the path", (folder / "sub").string(), "Is a directory"},
      {"no name", "", "no file name"},
  };
  const std::set<std::string> before = folder.Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TWavRecorder recorder;
    EXPECT_FALSE(recorder.Start(c.Path, true));
    EXPECT_FALSE(recorder.Recording());
    const std::string prefix = "Unable to write to " + c.Path + ": ";
    EXPECT_EQ(recorder.ErrorText().substr(0, prefix.size()), prefix) << recorder.ErrorText();
    EXPECT_GT(recorder.ErrorText().size(), prefix.size());
    EXPECT_NE(recorder.ErrorText().find(c.Reason), std::string::npos) << recorder.ErrorText();
    EXPECT_FALSE(recorder.Push(nullptr, std::vector<int16_t>(10).data(), 10));
    EXPECT_TRUE(recorder.Stop());
  }
  EXPECT_EQ(folder.Entries(), before);
  EXPECT_EQ(fs::directory_iterator(folder / "sub")->path().filename(), "keep");
  EXPECT_FALSE(fs::exists("/proc/quellmarin-recording.wav"));
}

// The file size limit makes writes fail as a full disk does (EFBIG rather than
// ENOSPC); it is put back when the test ends.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FOld;
    limit.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

// The file's samples are the first ones of Pushed (interleaved), at least
// Blocks blocks of them: a valid WAV file with every block written before the
// failure.
void ExpectPrefix(const fs::path& Path, int Channels, const std::vector<int16_t>& Pushed, int Blocks) {
  const TWav wav = ReadWav(Path);
  ASSERT_EQ(wav.Channels, Channels);
  EXPECT_EQ(wav.Rate, TWavRecorder::SampleRate);
  EXPECT_GE(wav.Samples.size(), static_cast<size_t>(Blocks) * kBlock * static_cast<size_t>(Channels));
  ASSERT_LE(wav.Samples.size(), Pushed.size());
  EXPECT_TRUE(std::equal(wav.Samples.begin(), wav.Samples.end(), Pushed.begin()));
}

// Block k of a recording: distinct noise per block, so that a block out of
// place or repeated shows.
std::vector<int16_t> BlockOf(int K) { return Noise(kBlock, static_cast<unsigned>(100 + K)); }

// A recording that fails on the way keeps what it got. The disk fills (a file
// size limit makes writes fail as a full disk does): the recording ends, the
// file at the path holds every block written before, with a valid header, and
// the message names the file and says so. The process is killed at a random
// point (no Stop): the hidden file is a valid WAV file of what its header
// last covered, and Recover puts the whole of it beside the path.
TEST(WavRecorder, FailuresKeepEveryBlockWrittenBefore) {
  struct Case {
    const char* What;
    bool WithInput;
    int KillAfter;  // blocks written before the kill; 0: the disk fills
  };
  std::mt19937 random(27);
  std::vector<Case> cases = {{"disk full, mono", false, 0}, {"disk full, with the input", true, 0}};
  for (int k = 0; k < 6; ++k)
    cases.push_back({"killed", k % 2 == 1, std::uniform_int_distribution<int>(1, 35)(random)});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.What) + " after " + std::to_string(c.KillAfter));
    TFolder folder;
    const fs::path path = folder / "take.wav";
    WriteText(path, "the previous take");
    const int channels = c.WithInput ? 2 : 1;
    // What the file is to hold: the output, and the input beside it.
    std::vector<int16_t> pushed;
    auto expect = [&](int K) {
      const std::vector<int16_t> out = BlockOf(K), in = BlockOf(1000 + K);
      for (size_t i = 0; i < out.size(); ++i) {
        pushed.push_back(out[i]);
        if (c.WithInput) pushed.push_back(in[i]);
      }
    };
    // Pushes block K and waits until it is in the file; false once writing failed.
    auto push = [&](TWavRecorder& R, int K) {
      const std::vector<int16_t> out = BlockOf(K), in = BlockOf(1000 + K);
      if (!R.Push(in.data(), out.data(), kBlock)) return false;
      while (R.QueuedBlocks() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      return !R.Failed();
    };
    for (int k = 0; k < 100; ++k) expect(k);
    if (c.KillAfter == 0) {
      TWavRecorder recorder;
      ASSERT_TRUE(recorder.Start(path.string(), c.WithInput)) << recorder.ErrorText();
      int written = 0;
      {
        TFileSizeLimit limit(64 * 1024 + 1000);
        while (written < 100 && push(recorder, written)) ++written;
      }
      ASSERT_TRUE(recorder.Failed());
      ASSERT_GT(written, 0);
      EXPECT_FALSE(recorder.Push(pushed.data(), pushed.data(), kBlock));
      EXPECT_FALSE(recorder.Stop());
      const std::string text = recorder.ErrorText();
      EXPECT_EQ(text.rfind("Unable to write to " + path.string() + ": ", 0), 0u) << text;
      EXPECT_NE(text.find("File too large. The recording ends there: "), std::string::npos) << text;
      EXPECT_NE(text.find("The recording ends there: " + path.string() + " keeps the"), std::string::npos) << text;
      EXPECT_EQ(text.find(".."), std::string::npos) << text;
      EXPECT_EQ(folder.Entries(), std::set<std::string>{"take.wav"});
      ExpectPrefix(path, channels, pushed, written);
      continue;
    }
    // The child records the same blocks and says after each one that it is
    // in the file; it is killed after KillAfter of them.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      TWavRecorder recorder;
      if (!recorder.Start(path.string(), c.WithInput)) ::_exit(2);
      for (int k = 0;; ++k) {
        if (!push(recorder, k)) ::_exit(3);
        if (::write(report[1], &k, sizeof k) != sizeof k) ::_exit(4);
      }
    }
    ::close(report[1]);
    int k = -1;
    while (k + 1 < c.KillAfter && ::read(report[0], &k, sizeof k) == sizeof k) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    ASSERT_EQ(k + 1, c.KillAfter) << "the child stopped early: " << status;
    ASSERT_TRUE(WIFSIGNALED(status));
    // The path is untouched; beside it the hidden file, valid as it is up to
    // its last header (brought up to date once per second of sound).
    EXPECT_EQ(ReadText(path), "the previous take");
    std::string hidden;
    for (const std::string& e : folder.Entries())
      if (e != "take.wav") hidden = (folder / e).string();
    ASSERT_EQ(TWavRecorder::TargetOf(hidden), path.string());
    {
      SF_INFO info{};
      SNDFILE* f = sf_open(hidden.c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      EXPECT_GE(info.frames, (c.KillAfter / 10) * 10 * kBlock);
      sf_close(f);
    }
    // Recovered beside the file that took its name meanwhile.
    std::string recovered, error;
    double seconds = 0;
    ASSERT_TRUE(TWavRecorder::Recover(hidden, recovered, seconds, error)) << error;
    EXPECT_EQ(recovered, (folder / "take (recovered).wav").string());
    EXPECT_GE(std::lround(seconds * 10), c.KillAfter);
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{"take.wav", "take (recovered).wav"}));
    ExpectPrefix(recovered, channels, pushed, c.KillAfter);
  }
}

// Files that are no recording of ours are not recovered, and stay as they are.
TEST(WavRecorder, RecoverRefusesWhatIsNoRecording) {
  TFolder folder;
  const fs::path text = folder / ".take.wav.AbC123";
  WriteText(text, "no sound here");
  std::string recovered, error;
  double seconds = 0;
  EXPECT_FALSE(TWavRecorder::Recover(text.string(), recovered, seconds, error));
  EXPECT_EQ(error, "it has no WAV header");
  EXPECT_EQ(ReadText(text), "no sound here");
  EXPECT_EQ(TWavRecorder::TargetOf((folder / "take.wav").string()), "");
  EXPECT_FALSE(TWavRecorder::Recover((folder / "take.wav").string(), recovered, seconds, error));
}

// A recording whose file cannot be put at its path (the path turned into a
// folder meanwhile) removes its temporary file, leaves what is at the path as
// it was, refuses further blocks and says which file and why.
TEST(WavRecorder, FailedRecordingLeavesTheOldFile) {
  const std::vector<int16_t> block = Noise(kBlock, 5);
  TFolder folder;
  const fs::path path = folder / "take.wav";
  WriteText(path, "the previous take");
  TWavRecorder recorder;
  ASSERT_TRUE(recorder.Start(path.string(), true)) << recorder.ErrorText();
  ASSERT_TRUE(recorder.Push(block.data(), block.data(), kBlock));
  fs::remove(path);
  fs::create_directory(path);
  WriteText(path / "inside", "kept");
  EXPECT_FALSE(recorder.Stop());
  EXPECT_FALSE(recorder.Recording());
  EXPECT_FALSE(recorder.Push(block.data(), block.data(), kBlock));
  const std::string text = recorder.ErrorText();
  EXPECT_EQ(text.rfind("Unable to write to " + path.string() + ": ", 0), 0u) << text;
  EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
  EXPECT_EQ(ReadText(path / "inside"), "kept");
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"take.wav"});
}

// A thread joined when the test leaves its scope, also through a failed
// assertion; Finish (when given) tells it to end first.
struct TJoined {
  std::thread Thread;
  std::function<void()> Finish;
  ~TJoined() {
    if (Finish) Finish();
    if (Thread.joinable()) Thread.join();
  }
};

// A block filled with one value, so that a block in the file shows which one
// it was.
std::vector<int16_t> Numbered(int32_t Value) { return std::vector<int16_t>(kBlock, static_cast<int16_t>(Value)); }

// Chunks of a block's length in a mono file, each read as its value (-1: not
// one value throughout: a torn block).
std::vector<int32_t> BlockValues(const TWav& Wav) {
  std::vector<int32_t> values;
  for (size_t i = 0; i + kBlock <= Wav.Samples.size(); i += kBlock) {
    bool same = true;
    for (size_t j = i; j < i + kBlock; ++j) same = same && Wav.Samples[j] == Wav.Samples[i];
    values.push_back(same ? Wav.Samples[i] : -1);
  }
  return values;
}

// When the disk falls behind by more than the queue holds, the blocks that
// find it full are lost: the file keeps silence of their length in their
// place (in the middle and at the end), so what follows stays in time, and
// Stop reports the loss with the file's name.
TEST(WavRecorder, LostBlocksBecomeSilenceAndAreReported) {
  TFolder folder;
  const fs::path path = folder / "gaps.wav";
  TWavRecorder recorder;
  ASSERT_TRUE(recorder.Start(path.string(), false));
  std::vector<int32_t> expected;
  int32_t next = 1;
  auto push = [&](int Count, bool Taken) {
    for (int k = 0; k < Count; ++k, ++next) {
      const std::vector<int16_t> b = Numbered(next);
      EXPECT_EQ(recorder.Push(nullptr, b.data(), kBlock), Taken) << next;
      expected.push_back(Taken ? next : 0);
    }
  };
  recorder.HoldWriter(true);
  push(TWavRecorder::QueueBlocks, true);
  push(2, false);
  auto drained = [&] {
    for (int i = 0; i < 5000 && recorder.QueuedBlocks() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(recorder.QueuedBlocks(), 0u);
  };
  recorder.HoldWriter(false);
  drained();
  push(1, true);
  drained();
  recorder.HoldWriter(true);
  push(TWavRecorder::QueueBlocks, true);
  push(1, false);
  EXPECT_EQ(recorder.LostBlocks(), 3u);
  EXPECT_DOUBLE_EQ(recorder.ElapsedSeconds(), static_cast<double>(expected.size()) * kBlock / 20000);

  EXPECT_FALSE(recorder.Stop());
  EXPECT_EQ(recorder.ErrorText(),
            "The disk did not keep up: 3 blocks were lost and recorded as silence in " + path.string());
  EXPECT_EQ(BlockValues(ReadWav(path)), expected);
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"gaps.wav"});
}

// A WAV file holds 4 GiB at most: a recording that reaches the size it may
// have ends there with whole blocks, keeps its file and says so.
TEST(WavRecorder, RecordingEndsAtTheLargestFile) {
  TFolder folder;
  const int64_t maxBytes = 20 * kBlock * 2;  // 20 blocks in mono, 10 in stereo
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const fs::path path = folder / "long.wav";
    TWavRecorder recorder(maxBytes);
    ASSERT_TRUE(recorder.Start(path.string(), channels == 2));
    const int32_t fit = 20 / channels;
    for (int32_t n = 1; n <= fit + 2; ++n) {
      const std::vector<int16_t> b = Numbered(n);
      EXPECT_EQ(recorder.Push(b.data(), b.data(), kBlock), n <= fit) << n;
    }
    EXPECT_TRUE(recorder.Full());
    EXPECT_FALSE(recorder.Stop());
    EXPECT_EQ(recorder.ErrorText(),
              "The recording reached the largest size of a WAV file and ends there: " + path.string());
    const TWav wav = ReadWav(path);
    std::vector<int32_t> expected(static_cast<size_t>(fit));
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(BlockValues(TWav{0, 0, 1, wav.Channel(0)}), expected);
  }
}

// Blocks come from another thread (as from the live loop's) while this one
// starts and stops recordings: every file holds whole blocks in the order
// they were pushed, each taken block where it was pushed; a Stop that
// reports success lost nothing. ThreadSanitizer runs this.
TEST(WavRecorder, BlocksFromAnotherThreadWhileRecordingsStartAndStop) {
  constexpr int32_t kNumbers = 30000;  // blocks are numbered 1 .. kNumbers, round and round
  TFolder folder;
  TWavRecorder recorder;
  std::atomic<bool> done{false};
  TJoined producer{std::thread([&] {
                     std::vector<int16_t> b(kBlock);
                     for (int32_t n = 1; !done.load(); n = n % kNumbers + 1) {
                       std::fill(b.begin(), b.end(), static_cast<int16_t>(n));
                       recorder.Push(nullptr, b.data(), kBlock);
                       std::this_thread::yield();
                     }
                   }),
                   [&] { done = true; }};
  int nonEmpty = 0;
  for (int k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const fs::path path = folder / ("take" + std::to_string(k) + ".wav");
    ASSERT_TRUE(recorder.Start(path.string(), false)) << recorder.ErrorText();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const bool ok = recorder.Stop();
    EXPECT_EQ(ok, recorder.LostBlocks() == 0) << recorder.ErrorText();
    const std::vector<int32_t> values = BlockValues(ReadWav(path));
    EXPECT_EQ(values.size(), static_cast<size_t>(recorder.ElapsedSeconds() * 20000 / kBlock + 0.5));
    uint64_t silent = 0;
    int32_t base = -1;  // the number the file's first block had or would have had, less one
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_NE(values[i], -1) << "torn block " << i;
      const int32_t at = static_cast<int32_t>(i);
      if (values[i] == 0) {
        ++silent;
      } else if (base < 0) {
        base = ((values[i] - 1 - at) % kNumbers + kNumbers) % kNumbers;
      } else {
        ASSERT_EQ(values[i], (base + at) % kNumbers + 1) << "block " << i;
      }
    }
    EXPECT_EQ(silent, recorder.LostBlocks());
    nonEmpty += values.empty() ? 0 : 1;
  }
  EXPECT_GT(nonEmpty, 0);
  EXPECT_EQ(folder.Entries().size(), 20u);  // the takes, no temporary file
}

// The window attaches a recorder to the running loop, detaches it, stops and
// destroys it, again and again while blocks flow; the loop never touches a
// recorder after SetRecorder(nullptr) has returned (AddressSanitizer and
// ThreadSanitizer run this), and every file is a whole recording.
TEST_F(WavRecorderLoop, RecordersComeAndGoWhileBlocksFlow) {
  TFolder folder;
  ASSERT_TRUE(loop->Start());
  std::atomic<bool> done{false};
  TJoined clock{std::thread([&] {
                  for (int k = 0; k < 150; ++k) {
                    Block();
                    card->FinishOutput(10);
                  }
                  done = true;
                }),
                nullptr};
  int takes = 0;
  while (!done) {
    const fs::path path = folder / ("take" + std::to_string(takes) + ".wav");
    auto recorder = std::make_unique<TWavRecorder>();
    ASSERT_TRUE(recorder->Start(path.string(), takes % 2 == 0));
    loop->SetRecorder(recorder.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (takes % 3 == 0) {
      // Stopped while still attached: the loop's blocks are refused from then on.
      EXPECT_TRUE(recorder->Stop()) << recorder->ErrorText();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      loop->SetRecorder(nullptr);
    } else {
      loop->SetRecorder(nullptr);
      EXPECT_TRUE(recorder->Stop()) << recorder->ErrorText();
    }
    const double seconds = recorder->ElapsedSeconds();
    recorder.reset();
    const TWav wav = ReadWav(path);
    EXPECT_EQ(wav.Channels, takes % 2 == 0 ? 2 : 1);
    EXPECT_EQ(static_cast<double>(wav.Samples.size()) / wav.Channels / 20000, seconds);
    EXPECT_EQ(wav.Samples.size() % kBlock, 0u);
    ++takes;
  }
  clock.Thread.join();
  loop->Stop();
  EXPECT_EQ(loop->Blocks(), 150u);
}

}  // namespace
}  // namespace quellmarin
