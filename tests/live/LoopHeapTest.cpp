// The live loop's thread in steady state makes no heap call, whatever the
// window does meanwhile: designs published and retired, the filter switched
// on and off, the trigger, equalize, the spectrum's averaging, a WAV
// recording. Once on the virtual card; tests/alsa runs the same through ALSA.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "LoopRig.h"
#include "live/WavRecorder.h"
#include "tests/HeapCounter.h"

namespace quellmarin {
namespace {

// Windowed-sinc low-pass taps, Count of them, cut-off Cut (fraction of the
// sample rate).
std::vector<float> LowPass(int Count, double Cut) {
  std::vector<float> taps(static_cast<size_t>(Count));
  const double mid = (Count - 1) / 2.0;
  for (int i = 0; i < Count; ++i) {
    const double x = i - mid;
    const double sinc = x == 0 ? 2 * Cut : std::sin(2 * M_PI * Cut * x) / (M_PI * x);
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (Count - 1));
    taps[static_cast<size_t>(i)] = static_cast<float>(sinc * hann);
  }
  return taps;
}

class LiveLoopHeap : public TLoopRig {};

TEST_F(LiveLoopHeap, SteadyStateMakesNoHeapCallOnTheLoopsThread) {
  const std::vector<float> designs[] = {LowPass(146, 0.05), LowPass(601, 0.1), LowPass(2001, 0.02)};
  const std::string wav =
      (std::filesystem::temp_directory_path() / ("qm-heap-" + std::to_string(::getpid()) + ".wav")).string();
  TWavRecorder recorder;
  ASSERT_TRUE(recorder.Start(wav, true)) << recorder.ErrorText();
  loop->SetRecorder(&recorder);
  loop->PublishFilter(std::make_unique<TLiveFilter>(designs[0].data(), static_cast<int32_t>(designs[0].size())));
  loop->SetFilterEnabled(true);
  ASSERT_TRUE(loop->Start());
  // Warm-up: the first blocks prime the output and size what is sized once.
  for (int k = 0; k < 5; ++k) {
    Block();
    card->FinishOutput(10);
  }
  test::StartCountingHeapCalls();
  for (int k = 0; k < 60; ++k) {
    if (k % 3 == 0) {
      const std::vector<float>& d = designs[(k / 3) % 3];
      loop->PublishFilter(std::make_unique<TLiveFilter>(d.data(), static_cast<int32_t>(d.size())));
    }
    loop->SetFilterEnabled(k % 5 != 4);
    loop->SetTriggerOn(k % 13 == 12);
    if (k % 7 == 0) loop->RequestEqualize();
    if (k % 11 == 0) loop->SetSpectrumAveraging(k % 2 ? avInfiniteExponential : avInfiniteLinear, 5 + k % 20);
    Block();
    card->FinishOutput(10);
    loop->CollectRetired();
    loop->TakeSnapshot();
  }
  test::StopCountingHeapCalls();
  const uint64_t calls = test::HeapCallsOnThreadsNamed("qm-live-loop");
  loop->SetRecorder(nullptr);
  loop->Stop();
  recorder.Stop();
  std::filesystem::remove(wav);
  EXPECT_EQ(calls, 0u);
  EXPECT_GE(loop->Blocks(), 60u);
}

}  // namespace
}  // namespace quellmarin
