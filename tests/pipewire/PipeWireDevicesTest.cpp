// The PipeWire sound system against the test's own server: device lists that
// follow the graph, a sink's monitor as input, streams whose device leaves,
// the mixer against what another client sets, and a steady stream that makes
// no heap call on PipeWire's data thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "pipewire/PipeWireTestServer.h"
#include "soundsystem/pipewire/PipeWireSoundSystem.h"
#include "tests/HeapCounter.h"
#include "tests/soundsystem/ContractTarget.h"
#include "tests/soundsystem/SteadyStream.h"

namespace quellmarin::testing {
namespace {

class PipeWire : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    ASSERT_NE(SharedPipeWireServer(&why), nullptr) << why;
  }
  void TearDown() override {
    for (const std::string& m : FModules) RunCommand("pactl unload-module " + m);
  }

  // A null sink of the test's own (20 kHz mono); its module number.
  std::string AddSink(const std::string& Name, const std::string& Description) {
    std::string module =
        RunCommand("pactl load-module module-null-sink sink_name=" + Name +
                   " rate=20000 channels=1 format=s16le sink_properties=device.description=" + Description);
    module.erase(module.find_last_not_of(" \n") + 1);
    EXPECT_FALSE(module.empty() || !std::isdigit(static_cast<unsigned char>(module[0]))) << module;
    FModules.push_back(module);
    return module;
  }
  void RemoveSink(const std::string& Module) {
    RunCommand("pactl unload-module " + Module);
    FModules.erase(std::remove(FModules.begin(), FModules.end(), Module), FModules.end());
  }

  // Waits up to ten seconds for Done.
  template <class F>
  static bool WaitFor(F Done) {
    for (int i = 0; i < 2000; ++i) {
      if (Done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Done();
  }

  static bool Listed(TPipeWireSoundSystem& Sys, const std::string& Name, uint32_t* ID = nullptr) {
    for (const auto& d : Sys.NodeDevices())
      if (d.Name == Name && d.Listed) {
        if (ID) *ID = d.ID;
        return true;
      }
    return false;
  }

  std::vector<std::string> FModules;
};

// A sink that appears is listed (input: its monitor), keeps its number when
// it leaves, and has it again when it comes back; the generation counts every
// change.
TEST_F(PipeWire, DeviceListFollowsTheGraph) {
  TPipeWireSoundSystem Sys;
  ASSERT_TRUE(Sys.Connected());
  uint32_t Sink = 0;
  ASSERT_TRUE(Listed(Sys, "qmsink", &Sink));
  TPipeWireSoundSystem::TNodeDevice Default;
  ASSERT_TRUE(Sys.DescribeNode(WAVE_MAPPER, false, Default));
  EXPECT_EQ(Default.Name, "qmsink");
  EXPECT_NE(Sys.ServerDescription().find("PipeWire 0.3"), std::string::npos) << Sys.ServerDescription();

  uint64_t Generation = Sys.DevicesGeneration();
  const std::string Module = AddSink("qmplugged", "Plugged");
  uint32_t ID = 0;
  ASSERT_TRUE(WaitFor([&] { return Listed(Sys, "qmplugged", &ID); }));
  EXPECT_GT(Sys.DevicesGeneration(), Generation);
  TPipeWireSoundSystem::TNodeDevice Device;
  ASSERT_TRUE(Sys.DescribeNode(ID, true, Device));
  EXPECT_EQ(Device.Description, "Plugged");
  EXPECT_TRUE(Device.Sink);
  WAVEINCAPSA InCaps;
  ASSERT_EQ(Sys.waveInGetDevCapsA(ID, &InCaps, sizeof InCaps), MMSYSERR_NOERROR);
  EXPECT_STREQ(InCaps.szPname, "PipeWire Monitor of Plugged");

  Generation = Sys.DevicesGeneration();
  RemoveSink(Module);
  ASSERT_TRUE(WaitFor([&] { return !Listed(Sys, "qmplugged"); }));
  EXPECT_GT(Sys.DevicesGeneration(), Generation);
  // Its number still names it, and an open says it is gone.
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  HWAVEOUT Out = 0;
  const MMRESULT r = Sys.waveOutOpen(&Out, ID, &Format, nullptr, 0, CALLBACK_NULL);
  ASSERT_NE(r, MMSYSERR_NOERROR);
  char Text[MAXERRORLENGTH];
  ASSERT_EQ(Sys.waveOutGetErrorTextA(r, Text, sizeof Text), MMSYSERR_NOERROR);
  EXPECT_NE(std::string(Text).find("gone"), std::string::npos) << Text;

  AddSink("qmplugged", "Plugged");
  uint32_t Again = 0;
  ASSERT_TRUE(WaitFor([&] { return Listed(Sys, "qmplugged", &Again); }));
  EXPECT_EQ(Again, ID) << "a node that comes back has its number again";
  ASSERT_EQ(Sys.waveOutOpen(&Out, ID, &Format, nullptr, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveOutClose(Out), MMSYSERR_NOERROR);
}

// A 16-bit tone written to Buffer, Frames frames from sample Start on.
void Tone(std::vector<char>& Buffer, uint32_t Frames, uint64_t Start) {
  Buffer.resize(Frames * 2);
  for (uint32_t i = 0; i < Frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * (Start + i) / 20000.0)));
    std::memcpy(&Buffer[2 * i], &v, 2);
  }
}

int Peak(const WAVEHDR& Header) {
  int peak = 0;
  for (uint32_t i = 0; i + 1 < Header.dwBytesRecorded; i += 2) {
    int16_t v;
    std::memcpy(&v, Header.lpData + i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

// Recording a sink's monitor gives what another program plays into that sink.
TEST_F(PipeWire, MonitorRecordsWhatAnotherProgramPlays) {
  AddSink("qmfeed", "Feed");
  TPipeWireSoundSystem Sys;
  uint32_t Feed = 0;
  ASSERT_TRUE(WaitFor([&] { return Listed(Sys, "qmfeed", &Feed); }));

  // Two seconds of a 1 kHz tone, played by pw-play into the sink.
  char Dir[] = "/tmp/qm-pw-play-XXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  const std::string Wav = std::string(Dir) + "/tone.wav";
  {
    std::vector<char> Samples;
    Tone(Samples, 40000, 0);
    std::ofstream f(Wav, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + static_cast<uint32_t>(Samples.size()));
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(20000);
    u32(40000);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(static_cast<uint32_t>(Samples.size()));
    f.write(Samples.data(), static_cast<std::streamsize>(Samples.size()));
  }

  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TCallbackLog Log;
  HWAVEIN In = 0;
  ASSERT_EQ(
      Sys.waveInOpen(&In, Feed, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&Log), CALLBACK_FUNCTION),
      MMSYSERR_NOERROR);
  TBuffers B(40, 4000);  // 100 ms each
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(Sys.waveInPrepareHeader(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(Sys.waveInAddBuffer(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(Sys.waveInStart(In), MMSYSERR_NOERROR);
  std::thread Player([&] { RunCommand("pw-play --target qmfeed " + Wav); });
  int Loud = 0;
  const bool Heard = WaitFor([&] {
    Loud = 0;
    for (int i = 0; i < Log.Count(MM_WIM_DATA); ++i) Loud += Peak(*B[i]) > 6000;
    return Loud >= 5;
  });
  Player.join();
  // The delay of what was recorded is known, and less than a buffer.
  int64_t Delay = -1;
  EXPECT_TRUE(Sys.CaptureDelay(In, Delay));
  EXPECT_GE(Delay, 0);
  EXPECT_LT(Delay, 4000);
  EXPECT_EQ(Sys.waveInReset(In), MMSYSERR_NOERROR);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Sys.waveInUnprepareHeader(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveInClose(In), MMSYSERR_NOERROR);
  std::filesystem::remove_all(Dir);
  EXPECT_TRUE(Heard) << Loud << " loud buffers of " << Log.Count(MM_WIM_DATA);
}

// The sink of a running output and input leaves: both return every buffer
// they hold, refuse further buffers with MMSYSERR_NODRIVER and say why; reset
// and close still work.
TEST_F(PipeWire, StreamsWhoseSinkLeavesReturnTheirBuffersAndRest) {
  const std::string Module = AddSink("qmleaving", "Leaving");
  TPipeWireSoundSystem Sys;
  uint32_t ID = 0;
  ASSERT_TRUE(WaitFor([&] { return Listed(Sys, "qmleaving", &ID); }));
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TCallbackLog OutLog, InLog;
  HWAVEOUT Out = 0;
  HWAVEIN In = 0;
  ASSERT_EQ(Sys.waveOutOpen(&Out, ID, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&OutLog),
                            CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(
      Sys.waveInOpen(&In, ID, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&InLog), CALLBACK_FUNCTION),
      MMSYSERR_NOERROR);
  // More than plays in the test's time: the output holds buffers when the
  // sink goes.
  TBuffers O(4, 400000), I(4, 400000);
  I[0]->dwBufferLength = 800;  // the first comes back soon: the input records
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Sys.waveOutPrepareHeader(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(Sys.waveOutWrite(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(Sys.waveInPrepareHeader(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(Sys.waveInAddBuffer(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(Sys.waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return InLog.Count(MM_WIM_DATA) == 1; })) << "recording";
  RemoveSink(Module);
  ASSERT_TRUE(WaitFor([&] { return OutLog.Count(MM_WOM_DONE) == 4 && InLog.Count(MM_WIM_DATA) == 4; }));
  EXPECT_EQ(Sys.waveOutWrite(Out, O[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(Sys.waveInAddBuffer(In, I[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(I[3]->dwBytesRecorded, 0u) << "an input that ends delivers empty buffers";
  EXPECT_NE(Sys.LastDeviceError().find("Leaving"), std::string::npos) << Sys.LastDeviceError();
  EXPECT_EQ(Sys.waveOutReset(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveInReset(In), MMSYSERR_NOERROR);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Sys.waveOutUnprepareHeader(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(Sys.waveInUnprepareHeader(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(Sys.waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveInClose(In), MMSYSERR_NOERROR);
  EXPECT_EQ(OutLog.Snapshot().back().Msg, MM_WOM_CLOSE);
  EXPECT_EQ(InLog.Snapshot().back().Msg, MM_WIM_CLOSE);
}

// An output that runs dry and then gets sound again played a gap: one
// underrun, and one gap in the output's timing. Recording with no buffer waiting loses frames: one overrun, however
// long it lasts. The input's own buffers pace the test.
TEST_F(PipeWire, CountsAGapAndALossOnceEach) {
  TPipeWireSoundSystem Sys;
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TCallbackLog OutLog, InLog;
  HWAVEOUT Out = 0;
  HWAVEIN In = 0;
  ASSERT_EQ(Sys.waveOutOpen(&Out, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&OutLog),
                            CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(
      Sys.waveInOpen(&In, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&InLog), CALLBACK_FUNCTION),
      MMSYSERR_NOERROR);
  TBuffers O(2, 800), I(3, 800);  // 20 ms each
  I.Data[2].assign(80000, 0);
  I[2]->lpData = I.Data[2].data();
  I[2]->dwBufferLength = 80000;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Sys.waveOutPrepareHeader(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Sys.waveInPrepareHeader(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(Sys.waveOutWrite(Out, O[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return OutLog.Count(MM_WOM_DONE) == 1; }));
  // While the input fills a buffer, the output plays nothing.
  ASSERT_EQ(Sys.waveInAddBuffer(In, I[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(Sys.waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return InLog.Count(MM_WIM_DATA) == 1; }));
  EXPECT_EQ(Sys.XrunCounts().Underruns, 0u) << "an output that played to its end has no gap yet";
  ASSERT_EQ(Sys.waveOutWrite(Out, O[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return OutLog.Count(MM_WOM_DONE) == 2; }));
  EXPECT_EQ(Sys.XrunCounts().Underruns, 1u);
  TOutputTiming Timing;
  ASSERT_TRUE(Sys.OutputTiming(Out, Timing));
  EXPECT_EQ(Timing.Gaps, 1u);
  EXPECT_GT(Timing.CycleFrames, 0);
  EXPECT_FALSE(Sys.OutputTiming(In, Timing)) << "an input handle has no output timing";
  // The input went on with no buffer: frames lost. Buffers end the loss (the
  // last one, 2 s long, is still filling when the counts are read); it
  // counts once.
  EXPECT_TRUE(WaitFor([&] { return Sys.XrunCounts().Overruns == 1; }));
  ASSERT_EQ(Sys.waveInAddBuffer(In, I[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(Sys.waveInAddBuffer(In, I[2], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return InLog.Count(MM_WIM_DATA) == 2; }));
  EXPECT_EQ(Sys.XrunCounts().Overruns, 1u);
  EXPECT_EQ(Sys.waveInReset(In), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveOutReset(Out), MMSYSERR_NOERROR);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sys.waveInUnprepareHeader(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Sys.waveOutUnprepareHeader(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveInClose(In), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_FALSE(Sys.OutputTiming(Out, Timing));
}

// The program's period sizes the graph's cycle: by default the live path's
// 10 ms (512 frames at 48 kHz, 213 at the program's 20 kHz), a shorter period
// a shorter cycle, and a block of 100 ms no longer one than 10 ms (the
// output's reserve would not cover it). Alone on the test server, the
// output's cycle is what it asked for.
TEST_F(PipeWire, TheProgramsPeriodSizesTheGraphsCycle) {
  struct TCase {
    int32_t Hint;
    int32_t Least, Most;  // the output's cycle at 20 kHz
  };
  for (const TCase& C : {TCase{0, 200, 230}, TCase{100, 100, 115}, TCase{200, 200, 230}, TCase{2000, 200, 230}}) {
    SCOPED_TRACE(C.Hint);
    TPipeWireSoundSystem Sys;
    Sys.SetPeriodHint(C.Hint);
    const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
    TCallbackLog Log;
    HWAVEOUT Out = 0;
    ASSERT_EQ(Sys.waveOutOpen(&Out, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&Log),
                              CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    TBuffers O(1, 20000);  // a second
    ASSERT_EQ(Sys.waveOutPrepareHeader(Out, O[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(Sys.waveOutWrite(Out, O[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    TOutputTiming Timing;
    EXPECT_TRUE(WaitFor([&] { return Sys.OutputTiming(Out, Timing) && Timing.CycleFrames > 0; }));
    // Past the first cycle, which also fills the resampler.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(Sys.OutputTiming(Out, Timing));
    EXPECT_GE(Timing.CycleFrames, C.Least);
    EXPECT_LE(Timing.CycleFrames, C.Most);
    EXPECT_EQ(Sys.waveOutReset(Out), MMSYSERR_NOERROR);
    EXPECT_EQ(Sys.waveOutUnprepareHeader(Out, O[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(Sys.waveOutClose(Out), MMSYSERR_NOERROR);
  }
}

// In one cycle (SetInCycleHint) the output plays, in the input's cycle, what
// the input's notification wrote, as the live path writes its periods: while
// another client forces the graph's cycle to 2048, 8192 and 256 frames and
// back, a larger cycle finds its frames already there and a smaller one takes
// only what came, so the output plays no gap (two periods in reserve). The
// input records another sink, whose monitor brings a larger cycle's frames
// in that cycle. (The monitor of the output's own sink brings the frames the
// sink played in the cycle before: a larger cycle then finds less than it
// needs, one gap, counted once.)
TEST_F(PipeWire, InOneCycleTheOutputPlaysNoGapWhateverTheGraphsCycle) {
  struct TLoop {
    TSoundSystem* S = nullptr;
    HWAVEIN In = 0;
    HWAVEOUT Out = 0;
    TBuffers* OutB = nullptr;
    int Next = 0;
    std::atomic<uint64_t> Periods{0};
    std::atomic<int> Refused{0};
    std::atomic<bool> Stopping{false};
    static void Input(uintptr_t, uint32_t Msg, uintptr_t Instance, uintptr_t Param1, uintptr_t) {
      auto* L = reinterpret_cast<TLoop*>(Instance);
      auto* h = reinterpret_cast<WAVEHDR*>(Param1);
      if (Msg != MM_WIM_DATA || L->Stopping.load()) return;
      WAVEHDR* o = (*L->OutB)[L->Next];
      L->Next = (L->Next + 1) % static_cast<int>(L->OutB->Headers.size());
      std::memcpy(o->lpData, h->lpData, std::min(h->dwBytesRecorded, o->dwBufferLength));
      if (L->S->waveOutWrite(L->Out, o, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) ++L->Refused;
      if (L->S->waveInAddBuffer(L->In, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) ++L->Refused;
      ++L->Periods;
    }
    static void Output(uintptr_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}
  };
  struct TForce {
    ~TForce() { RunCommand("pw-metadata -n settings 0 clock.force-quantum 0"); }
  } Lift;
  AddSink("qmfeed", "Feed");
  TPipeWireSoundSystem Sys;
  uint32_t Feed = 0;
  ASSERT_TRUE(WaitFor([&] { return Listed(Sys, "qmfeed", &Feed); }));
  Sys.SetPeriodHint(200);
  ASSERT_TRUE(Sys.SetInCycleHint(true));
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TLoop L;
  L.S = &Sys;
  TBuffers I(20, 400), O(64, 400);  // 10 ms periods
  L.OutB = &O;
  ASSERT_EQ(Sys.waveOutOpen(&L.Out, 0, &Format, &TLoop::Output, 0, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  ASSERT_EQ(Sys.waveInOpen(&L.In, Feed, &Format, &TLoop::Input, reinterpret_cast<uintptr_t>(&L), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Sys.SetInCycleHint(false);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Sys.waveOutPrepareHeader(L.Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Sys.waveInPrepareHeader(L.In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(Sys.waveInAddBuffer(L.In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // The reserve: two periods of silence.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Sys.waveOutWrite(L.Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  L.Next = 2;
  ASSERT_EQ(Sys.waveInStart(L.In), MMSYSERR_NOERROR);
  TOutputTiming Timing;
  ASSERT_TRUE(WaitFor([&] { return L.Periods.load() >= 50; }));
  ASSERT_TRUE(Sys.OutputTiming(L.Out, Timing));
  EXPECT_TRUE(Timing.InCycle);
  EXPECT_EQ(Timing.Gaps, 0u) << "at the start";
  for (int Quantum : {2048, 8192, 256, 0}) {
    SCOPED_TRACE(Quantum);
    RunCommand("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(Quantum));
    // The output's cycle at the program's 20 kHz once the graph's has changed;
    // back at the program's own (512 frames at 48 kHz) once the force is lifted.
    const int Expected = (Quantum == 0 ? 512 : Quantum) * 20000 / 48000;
    EXPECT_TRUE(WaitFor([&] {
      return Sys.OutputTiming(L.Out, Timing) && std::abs(Timing.CycleFrames - Expected) <= Expected / 10 + 2;
    })) << Timing.CycleFrames;
    const uint64_t Then = L.Periods.load();
    EXPECT_TRUE(WaitFor([&] { return L.Periods.load() >= Then + 100; }));
    ASSERT_TRUE(Sys.OutputTiming(L.Out, Timing));
    EXPECT_EQ(Timing.Gaps, 0u);
  }
  ASSERT_TRUE(Sys.OutputTiming(L.Out, Timing));
  EXPECT_EQ(Timing.Gaps, 0u);
  EXPECT_EQ(Sys.XrunCounts().Underruns, 0u);
  EXPECT_EQ(L.Refused.load(), 0);
  L.Stopping = true;
  EXPECT_EQ(Sys.waveInReset(L.In), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveOutReset(L.Out), MMSYSERR_NOERROR);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Sys.waveInUnprepareHeader(L.In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(Sys.waveOutUnprepareHeader(L.Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveInClose(L.In), MMSYSERR_NOERROR);
  EXPECT_EQ(Sys.waveOutClose(L.Out), MMSYSERR_NOERROR);
}

// The mixer's master line is the sink the output plays into: a volume and a
// mute another client sets come back as change notifications, on the scale
// desktop volume controls show.
TEST_F(PipeWire, MixerFollowsWhatAnotherClientSets) {
  TPipeWireSoundSystem Sys;
  TCallbackLog Log;
  HMIXER Mixer = 0;
  ASSERT_EQ(Sys.mixerOpen(&Mixer, 0, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&Log), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  MIXERLINEA Line;
  Line.dwDestination = 0;
  ASSERT_EQ(Sys.mixerGetLineInfoA(Mixer, &Line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
  EXPECT_STREQ(Line.szName, "Master Volume");
  ASSERT_EQ(Line.cControls, 2u) << "volume and mute";
  const uint32_t VolumeID = Line.dwLineID * 4, MuteID = Line.dwLineID * 4 + 1;
  RunCommand("pactl set-sink-volume qmsink 50%");
  RunCommand("pactl set-sink-mute qmsink 1");
  uint32_t Value = 0, Mute = 0;
  MIXERCONTROLDETAILS d;
  d.cChannels = 1;
  auto Read = [&](uint32_t ID, uint32_t& Into) {
    d.dwControlID = ID;
    d.paDetails = &Into;
    return Sys.mixerGetControlDetailsA(Mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE);
  };
  ASSERT_TRUE(WaitFor([&] {
    return Read(VolumeID, Value) == MMSYSERR_NOERROR && Read(MuteID, Mute) == MMSYSERR_NOERROR && Value > 32000 &&
           Value < 33500 && Mute == 1;
  })) << Value
      << " " << Mute;
  bool VolumeSeen = false, MuteSeen = false;
  for (const auto& e : Log.Snapshot()) {
    VolumeSeen = VolumeSeen || e.Param2 == VolumeID;
    MuteSeen = MuteSeen || e.Param2 == MuteID;
  }
  EXPECT_TRUE(VolumeSeen && MuteSeen);
  // And what the mixer sets, another client reads.
  uint32_t Full = 65535, Off = 0;
  d.dwControlID = VolumeID;
  d.paDetails = &Full;
  ASSERT_EQ(Sys.mixerSetControlDetails(Mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
  d.dwControlID = MuteID;
  d.paDetails = &Off;
  ASSERT_EQ(Sys.mixerSetControlDetails(Mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
  EXPECT_TRUE(WaitFor([&] {
    const std::string Info = RunCommand("pactl get-sink-volume qmsink") + RunCommand("pactl get-sink-mute qmsink");
    return Info.find("100%") != std::string::npos && Info.find("Mute: no") != std::string::npos;
  }));
  EXPECT_EQ(Sys.mixerClose(Mixer), MMSYSERR_NOERROR);
}

// In steady state neither PipeWire's data thread (which runs the process
// callbacks) nor the thread that adds and writes the buffers touches the
// heap.
TEST_F(PipeWire, LiveSteadyStreamAllocatesNothing) {
  TPipeWireSoundSystem Sys;
  TSteadyStream Stream(Sys, PcmFormat(1, 16, 20000), 4, 200);  // 10 ms buffers
  Stream.Start();
  ASSERT_TRUE(Stream.WaitForReturned(20)) << "warm-up";
  test::StartCountingHeapCalls();
  ASSERT_TRUE(Stream.WaitForReturned(120));
  test::StopCountingHeapCalls();
  const uint64_t Data = test::HeapCallsOnThreadsNamed("qm-pw-data");
  // The count means something only if the data thread bears that name.
  bool Named = false;
  for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string Comm;
    std::getline(std::ifstream(Task.path() / "comm"), Comm);
    Named = Named || Comm == "qm-pw-data";
  }
  EXPECT_TRUE(Named) << "PipeWire's data thread is named qm-pw-data";
  const uint64_t Pump = test::HeapCallsOnThreadsNamed("qm-test-pump");
  Stream.Stop();
  EXPECT_EQ(Data, 0u) << "heap calls on PipeWire's data thread";
  EXPECT_EQ(Pump, 0u) << "heap calls in waveInAddBuffer / waveOutWrite";
  EXPECT_EQ(Stream.BadFlags, 0);
  EXPECT_EQ(Stream.ShortInput, 0);
  EXPECT_EQ(Stream.Refused, 0);
}

}  // namespace
}  // namespace quellmarin::testing
