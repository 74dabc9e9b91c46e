// One 2000-sample block as the program runs it: the engine's block pipeline
// (TProcessingEngine::ProcessBlock: samples to float, the filter step, the
// spectrum, back to 16 bits, the block's analysis) with the live filter stage
// as its filter step, filter on, holding a published copy of the design, at
// the filter lengths the program designs: 146 taps (the first design), about
// 600, and 5000 (the longest). The reference is the same pipeline, on the same
// engine, whose filter step is liquid-dsp's firfilt_rrrf one sample at a time
// (push + execute) with the same taps and the same offset share. Both run in
// the same iterations, timed as this thread's CPU time.
//
// Counters: taps (the design's actual length); ours_us and liquid_us per block;
// ours_fraction and liquid_fraction of the 100 ms block period; ratio =
// ours / liquid (below 1: ours is faster).

#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <liquid/liquid.h>

#include "engine/Engine.h"
#include "live/LiveFilter.h"

namespace {

using namespace quellmarin;

constexpr int32_t kBlock = 2000;
constexpr int32_t kRate = 20000;
constexpr double kBlockPeriodUs = 1e6 * kBlock / kRate;

double ThreadNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

std::vector<int16_t> Input() {
  std::vector<int16_t> x(kBlock);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> noise(-2000, 2000);
  for (int i = 0; i < kBlock; ++i)
    x[static_cast<size_t>(i)] =
        static_cast<int16_t>(170 + std::lround(8000 * std::sin(2 * M_PI * 440.0 * i / kRate)) + noise(gen));
  return x;
}

// A low pass at 1000 Hz whose transition width gives the tap count nearest to
// Taps: the design's length falls as the width grows, so search the width.
void DesignNear(TProcessingEngine& engine, int32_t Taps) {
  int32_t bestWidth = 1, bestErr = 1 << 30;
  int32_t lo = 1, hi = 4000;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    engine.SetFilter(ftLowPass, mid, 1000);
    const int32_t len = engine.Design().FilterLength();
    if (std::abs(len - Taps) < bestErr) {
      bestErr = std::abs(len - Taps);
      bestWidth = mid;
    }
    if (len > Taps)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  engine.SetFilter(ftLowPass, bestWidth, 1000);
  engine.UpdateFilterResponse();
}

// The pipeline's filter step done by liquid-dsp, with the offset share the
// live filter adds (see TProcessingEngine::TBlockFilter).
class TLiquidFilter final : public TProcessingEngine::TBlockFilter {
public:
  explicit TLiquidFilter(std::vector<float> Taps)
      : FFilter(firfilt_rrrf_create(Taps.data(), static_cast<unsigned>(Taps.size()))) {
    double gain = 0.0;
    for (float t : Taps) gain += t;
    FOffsetShare = static_cast<float>((gain - 1.0) * TProcessingEngine::SampleOffset);
  }
  ~TLiquidFilter() override { firfilt_rrrf_destroy(FFilter); }
  TLiquidFilter(const TLiquidFilter&) = delete;
  TLiquidFilter& operator=(const TLiquidFilter&) = delete;

  void FilterBlock(float* Data, int32_t Count) override {
    for (int32_t i = 0; i < Count; ++i) {
      firfilt_rrrf_push(FFilter, Data[i]);
      firfilt_rrrf_execute(FFilter, &Data[i]);
      Data[i] += FOffsetShare;
    }
  }

private:
  firfilt_rrrf FFilter;
  float FOffsetShare = 0.0f;
};

void BM_EngineBlock(benchmark::State& state) {
  TProcessingEngine engine(kBlock, kRate, ftLowPass, 0);
  DesignNear(engine, static_cast<int32_t>(state.range(0)));
  const TTImeSignal& taps = engine.Design().Taps();
  const std::vector<float> h(taps.Data, taps.Data + taps.Length);
  TLiveFilterStage stage;
  stage.SetEnabled(true);
  stage.Publish(std::make_unique<TLiveFilter>(h.data(), static_cast<int32_t>(h.size())));
  TLiquidFilter liquid(h);
  auto analysis = std::make_unique<TBlockAnalysis>();

  const std::vector<int16_t> input = Input();
  std::vector<int16_t> block(kBlock);
  // The stage takes the design and fades over to it with its first block:
  // measured from then on, as it runs while nobody touches the controls.
  for (int i = 0; i < 3; ++i) {
    std::memcpy(block.data(), input.data(), sizeof(int16_t) * kBlock);
    engine.ProcessBlock(block.data(), kBlock, &stage, *analysis);
  }
  stage.CollectRetired();
  double oursNs = 0, liquidNs = 0;
  for (auto _ : state) {
    std::memcpy(block.data(), input.data(), sizeof(int16_t) * kBlock);
    const double t0 = ThreadNs();
    engine.ProcessBlock(block.data(), kBlock, &stage, *analysis);
    const double t1 = ThreadNs();
    benchmark::DoNotOptimize(block.data());

    std::memcpy(block.data(), input.data(), sizeof(int16_t) * kBlock);
    const double t2 = ThreadNs();
    engine.ProcessBlock(block.data(), kBlock, &liquid, *analysis);
    const double t3 = ThreadNs();
    benchmark::DoNotOptimize(block.data());
    oursNs += t1 - t0;
    liquidNs += t3 - t2;
    state.SetIterationTime((t1 - t0 + t3 - t2) * 1e-9);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["taps"] = static_cast<double>(h.size());
  state.counters["ours_us"] = oursNs / n / 1e3;
  state.counters["liquid_us"] = liquidNs / n / 1e3;
  state.counters["ours_fraction"] = oursNs / n / 1e3 / kBlockPeriodUs;
  state.counters["liquid_fraction"] = liquidNs / n / 1e3 / kBlockPeriodUs;
  state.counters["ratio"] = oursNs / liquidNs;
}

// The pipeline with the filter off (conversion, the stage passing the block
// through, spectrum and analysis), for the share of the block that is not
// filtering.
void BM_EngineBlockUnfiltered(benchmark::State& state) {
  TProcessingEngine engine(kBlock, kRate, ftLowPass, 0);
  TLiveFilterStage stage;
  auto analysis = std::make_unique<TBlockAnalysis>();
  const std::vector<int16_t> input = Input();
  std::vector<int16_t> block(kBlock);
  for (auto _ : state) {
    std::memcpy(block.data(), input.data(), sizeof(int16_t) * kBlock);
    engine.ProcessBlock(block.data(), kBlock, &stage, *analysis);
    benchmark::DoNotOptimize(block.data());
  }
}

BENCHMARK(BM_EngineBlock)
    ->Name("EngineBlock")
    ->Arg(146)
    ->Arg(600)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineBlockUnfiltered)->Name("EngineBlock/unfiltered")->Unit(benchmark::kMicrosecond);

}  // namespace
