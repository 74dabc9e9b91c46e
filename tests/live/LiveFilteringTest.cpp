// The engine's block pipeline filtering through the live filter stage, with
// copies of the designs the engine's response side makes, as the program
// runs it.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "live/LiveFilter.h"

namespace quellmarin {
namespace {

constexpr int32_t kBlock = 2000;
constexpr int32_t kRate = 20000;
constexpr double kBinHz = 20000.0 / 2048.0;

class LiveFiltering : public ::testing::Test {
protected:
  // A copy of the engine's current design for the stage.
  static std::unique_ptr<TLiveFilter> Copy(const TProcessingEngine& Engine) {
    const TTImeSignal& taps = Engine.Design().Taps();
    return std::make_unique<TLiveFilter>(taps.Data, taps.Length);
  }

  static std::vector<int16_t> Tones(std::initializer_list<std::pair<double, double>> tones, int offset,
                                    int64_t start = 0) {
    std::vector<int16_t> block(kBlock);
    for (int i = 0; i < kBlock; ++i) {
      double v = offset;
      for (auto [hz, amp] : tones) v += amp * std::sin(2 * M_PI * hz * double(start + i) / kRate);
      block[i] = static_cast<int16_t>(std::lround(v));
    }
    return block;
  }

  // Largest amplitude of the block's spectrum within +-2 bins of Hz.
  float SpectrumAt(double hz) const {
    const int k = static_cast<int>(std::lround(hz / kBinHz));
    float best = 0;
    for (int j = k - 2; j <= k + 2; ++j) best = std::max(best, analysis->Spectrum[j]);
    return best;
  }

  TProcessingEngine engine{kBlock, kRate, ftLowPass, 0};
  std::unique_ptr<TBlockAnalysis> analysis = std::make_unique<TBlockAnalysis>();
};

// The offset step scales the input's DC by the filter's gain at 0 Hz, as a
// linear filter of the recorded samples does: silence through a high or band
// pass stays silence, a DC input through a low pass keeps its level.
TEST_F(LiveFiltering, FilteredOutputCarriesTheInputDcTimesTheFilterGain) {
  const struct {
    TFilterType Type;
    int Dc;
    int Expected;
  } Cases[] = {{ftHighPass, 0, 0}, {ftBandPass, 0, 0}, {ftHighPass, 170, 0}, {ftLowPass, 0, 0}, {ftLowPass, 500, 500}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.Type << " DC " << C.Dc);
    engine.SetFilter(C.Type, 300, 2000);
    TLiveFilterStage stage;
    stage.SetEnabled(true);
    stage.Publish(Copy(engine));
    std::vector<int16_t> block(kBlock, static_cast<int16_t>(C.Dc));
    for (int b = 0; b < 4; ++b) {
      block.assign(kBlock, static_cast<int16_t>(C.Dc));
      engine.ProcessBlock(block.data(), kBlock, &stage, *analysis);
    }
    for (int16_t s : block) ASSERT_LE(std::abs(s - C.Expected), 1);
  }
}

TEST_F(LiveFiltering, LowPassKeepsTheLowToneAndRemovesTheHighOne) {
  auto block = [](int b) { return Tones({{500, 4000}, {4000, 4000}}, 170, int64_t(b) * kBlock); };
  std::vector<int16_t> first = block(0);
  engine.ProcessBlock(first.data(), kBlock, nullptr, *analysis);
  const float low0 = SpectrumAt(500), high0 = SpectrumAt(4000);

  engine.SetFilter(ftLowPass, 300, 1000);
  engine.UpdateFilterResponse();
  const double ripple = engine.Design().Ripple();
  const double attenuationDb = engine.Design().StopBandAtt();
  // The live path filters with a copy of the measured design.
  TLiveFilterStage stage;
  stage.SetEnabled(true);
  stage.Publish(Copy(engine));
  std::vector<int16_t> out;
  for (int b = 1; b <= 4; ++b) {
    out = block(b);
    engine.ProcessBlock(out.data(), kBlock, &stage, *analysis);
  }

  // The block's spectrum is that of the filtered block.
  EXPECT_NEAR(SpectrumAt(500) / low0, 1.0, ripple + 0.01);
  EXPECT_LT(20 * std::log10(SpectrumAt(4000) / high0), -(attenuationDb - 6.0));
  EXPECT_EQ(analysis->MaxBand, static_cast<int>(500 / (10 * kBinHz)));
  EXPECT_NEAR(analysis->DominantBin * kBinHz, 500.0, kBinHz);

  // The samples written back carry the 500 Hz tone alone, offset restored.
  double mean = 0;
  int peak = 0;
  for (int16_t s : out) {
    mean += s;
    peak = std::max(peak, std::abs(s - 170));
  }
  EXPECT_NEAR(mean / kBlock, 170.0, 10.0);
  EXPECT_NEAR(peak, 4000, 4000 * (ripple + 0.01));
}

// The engine's live side on one thread (blocks through the stage) and its
// response side on another (designs, measured, copied to the stage) share
// nothing: no lock keeps them apart. ThreadSanitizer runs this.
TEST_F(LiveFiltering, LiveSideAndResponseSideShareNothing) {
  TLiveFilterStage stage;
  stage.SetEnabled(true);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    const auto block = Tones({{700, 3000}}, 170);
    auto result = std::make_unique<TBlockAnalysis>();
    engine.PrepareTransforms();
    for (int i = 0; i < 200 && !stop; ++i) {
      auto copy = block;
      engine.ProcessBlock(copy.data(), kBlock, &stage, *result);
    }
  });
  for (int i = 0; i < 40; ++i) {
    engine.SetFilter(i % 2 ? ftHighPass : ftLowPass, 200 + 10 * i, 1500);
    engine.UpdateFilterResponse();
    stage.Publish(Copy(engine));
  }
  stop = true;
  audio.join();
  stage.CollectRetired();
  SUCCEED();
}

}  // namespace
}  // namespace quellmarin

namespace quellmarin {
namespace {

// The level of a tone of Hz in Samples (offset removed), by correlation with
// its sine and cosine over whole samples.
double ToneLevel(const std::vector<int16_t>& Samples, double Hz, int64_t Start) {
  double s = 0, c = 0;
  for (size_t i = 0; i < Samples.size(); ++i) {
    const double Phase = 2 * M_PI * Hz * static_cast<double>(Start + static_cast<int64_t>(i)) / kRate;
    const double v = Samples[i] - TProcessingEngine::SampleOffset;
    s += v * std::sin(Phase);
    c += v * std::cos(Phase);
  }
  return 2 * std::hypot(s, c) / static_cast<double>(Samples.size());
}

// The goals of a band pass and a band stop as the program runs them: the
// engine designs the listener's choice, the live filter stage filters with a
// copy, and each tone alone goes through the pipeline until the filter has
// settled. A tone inside a pass band keeps its level within 1 dB; a tone far
// outside a band pass, or at a band stop's centre, is down by at least the
// chosen attenuation.
TEST(LiveFilterGoals, BandPassAndBandStopKeepAndStopWhatTheyShould) {
  struct Tone {
    double Hz;
    bool Passes;
  };
  struct Case {
    TFilterChoice Choice;
    std::vector<Tone> Tones;
  };
  const Case Cases[] = {
      // Passes 750 to 1250 Hz; stops up to 450 and from 1550 Hz.
      {{ftBandPass, 1000, 500, 300, 60}, {{1000, true}, {1150, true}, {760, true}, {300, false}, {3000, false}}},
      // The shipped speech band: 300 to 3000 Hz.
      {{ftBandPass, 1650, 2700, 200, 60}, {{320, true}, {2950, true}, {50, false}, {4000, false}}},
      // Stops 950 to 1050 Hz; passes up to 750 and from 1250 Hz.
      {{ftBandStop, 1000, 100, 200, 60}, {{1000, false}, {960, false}, {700, true}, {1300, true}, {4000, true}}},
      // A hum filter: 47 to 53 Hz stopped, passes from 153 Hz.
      {{ftBandStop, 50, 6, 100, 60}, {{50, false}, {200, true}, {1000, true}}},
  };
  constexpr double Amplitude = 10000;
  for (const Case& C : Cases) {
    TProcessingEngine Engine(kBlock, kRate, ftLowPass, 0);
    Engine.SetFilter(C.Choice);
    ASSERT_TRUE(Engine.Figures().MeetsChoice);
    const double Floor = Amplitude * std::pow(10.0, -C.Choice.Attenuation / 20.0);
    for (const Tone& T : C.Tones) {
      SCOPED_TRACE(::testing::Message() << C.Choice.Type << " at " << C.Choice.Frequency << " Hz, tone " << T.Hz
                                        << " Hz");
      TLiveFilterStage Stage;
      Stage.SetEnabled(true);
      const TTImeSignal& Taps = Engine.Design().Taps();
      Stage.Publish(std::make_unique<TLiveFilter>(Taps.Data, Taps.Length));
      auto Analysis = std::make_unique<TBlockAnalysis>();
      // The longest design here is about a block long: two blocks settle it.
      std::vector<int16_t> Block;
      const int Blocks = 4;
      for (int b = 0; b < Blocks; ++b) {
        Block = std::vector<int16_t>(kBlock);
        for (int i = 0; i < kBlock; ++i)
          Block[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(
              TProcessingEngine::SampleOffset + Amplitude * std::sin(2 * M_PI * T.Hz * (b * kBlock + i) / kRate)));
        Engine.ProcessBlock(Block.data(), kBlock, &Stage, *Analysis);
      }
      // The output lags by the design's delay: the tone's phase does not
      // matter to its level.
      const double Level = ToneLevel(Block, T.Hz, int64_t{Blocks - 1} * kBlock);
      if (T.Passes) {
        EXPECT_NEAR(20 * std::log10(Level / Amplitude), 0.0, 1.0);
      } else {
        EXPECT_LE(Level, Floor) << 20 * std::log10(Level / Amplitude) << " dB";
      }
    }
  }
}

}  // namespace
}  // namespace quellmarin
