// The live loop through ALSA's file-backed devices, which run as fast as they
// are fed: in steady state, while the test changes the filter design and
// switches the filter on and off, neither the loop's thread nor ALSA's device
// threads make a heap call, in blocks and at low latency (where the periods
// are filtered and played from ALSA's input thread).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LoopDriver.h"
#include "alsa/AlsaTestConfig.h"
#include "audio/Audio.h"
#include "engine/Engine.h"
#include "live/LiveLoop.h"
#include "live/RecorderFormat.h"
#include "platform/MessageQueue.h"
#include "soundsystem/alsa/AlsaSoundSystem.h"
#include "tests/HeapCounter.h"

namespace quellmarin::testing {
namespace {

class AlsaLoopLive : public ::testing::TestWithParam<TLiveLoop::TLatency> {};

TEST_P(AlsaLoopLive, SteadyStateMakesNoHeapCallOnTheLoopsOrTheDeviceThreads) {
  // 400 blocks of input: more than the run takes.
  TAlsaTestConfig Config(TAlsaTestConfig::Tone(1000.0, 8000, 20000, 800000));
  TAlsaSoundSystem Sys;
  TMessageQueue Queue;
  TComponent Owner(nullptr);
  auto* Audio = new TAudio(&Owner, Sys, Queue);
  SetupRecorder(Audio);
  Audio->Recorder()->SetTriggered(true);
  TProcessingEngine Engine(Audio->Recorder()->NoSamples(), Audio->Recorder()->SampleRate(), ftBandPass, 1000);
  std::vector<float> Taps[2];
  for (int i = 0; i < 2; ++i) {
    Engine.SetFilter(i ? ftHighPass : ftBandPass, 300 + 400 * i, 1000);
    Engine.UpdateFilterResponse();
    const TTImeSignal& T = Engine.Design().Taps();
    Taps[i].assign(T.Data, T.Data + T.Length);
  }
  TLiveLoop Loop(*Audio, Engine);
  Loop.PublishFilter(std::make_unique<TLiveFilter>(Taps[0].data(), static_cast<int32_t>(Taps[0].size())));
  Loop.SetFilterEnabled(true);
  Loop.SetLatency(GetParam());
  ASSERT_TRUE(Loop.Start()) << Audio->ErrorMessage();
  EXPECT_EQ(Loop.OnDeviceThread(), GetParam() == TLiveLoop::laLow);
  ASSERT_TRUE(test::WaitUntil([&] { return Loop.Blocks() >= 20; }, "20 blocks"));
  test::StartCountingHeapCalls();
  for (int k = 0; Loop.Blocks() < 220 && Loop.State() == TLiveLoop::rsRunning; ++k) {
    const uint64_t Seen = Loop.Blocks();
    const std::vector<float>& D = Taps[k % 2];
    Loop.PublishFilter(std::make_unique<TLiveFilter>(D.data(), static_cast<int32_t>(D.size())));
    Loop.SetFilterEnabled(k % 4 != 3);
    ASSERT_TRUE(test::WaitUntil([&] { return Loop.Blocks() > Seen || Loop.State() != TLiveLoop::rsRunning; },
                                "the next block"));
    Loop.CollectRetired();
    Loop.TakeSnapshot();
  }
  test::StopCountingHeapCalls();
  const uint64_t LoopCalls = test::HeapCallsOnThreadsNamed("qm-live-loop");
  const uint64_t DeviceCalls = test::HeapCallsOnThreadsNamed("qm-alsa");
  const auto State = Loop.State();
  Loop.Stop();
  EXPECT_EQ(State, TLiveLoop::rsRunning) << Loop.EndReason();
  EXPECT_GE(Loop.Blocks(), 220u);
  EXPECT_EQ(LoopCalls, 0u) << "heap calls on the loop's thread";
  EXPECT_EQ(DeviceCalls, 0u) << "heap calls on ALSA's device threads";
}

INSTANTIATE_TEST_SUITE_P(Latencies, AlsaLoopLive, ::testing::Values(TLiveLoop::laOneBlock, TLiveLoop::laLow),
                         [](const auto& Info) { return Info.param == TLiveLoop::laLow ? "Low" : "OneBlock"; });

}  // namespace
}  // namespace quellmarin::testing
