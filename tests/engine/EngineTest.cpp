#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/Engine.h"

namespace quellmarin {
namespace {

constexpr int32_t kBlock = 2000;
constexpr int32_t kRate = 20000;
constexpr double kBinHz = 20000.0 / 2048.0;

class EngineTest : public ::testing::Test {
protected:
  // Runs one block through the pipeline, unfiltered, and returns the
  // processed samples; the block's analysis goes to `analysis`.
  std::vector<int16_t> Run(std::vector<int16_t> block) {
    engine.ProcessBlock(block.data(), kBlock, nullptr, *analysis);
    return block;
  }

  static std::vector<int16_t> Tones(std::initializer_list<std::pair<double, double>> tones, int offset) {
    std::vector<int16_t> block(kBlock);
    for (int i = 0; i < kBlock; ++i) {
      double v = offset;
      for (auto [hz, amp] : tones) v += amp * std::sin(2 * M_PI * hz * double(i) / kRate);
      block[i] = static_cast<int16_t>(std::lround(v));
    }
    return block;
  }

  TProcessingEngine engine{kBlock, kRate, ftLowPass, 0};
  std::unique_ptr<TBlockAnalysis> analysis = std::make_unique<TBlockAnalysis>();
};

// 2000 samples at 20 kHz: spectra of 1024 bins up to 10 kHz (2048 slots over
// 0.1024 s), the mean removed from the live block and from the measured
// response alike.
TEST_F(EngineTest, BuildsTheGeometry) {
  EXPECT_EQ(engine.BlockLength(), 2000);
  Run(std::vector<int16_t>(kBlock, 670));  // a DC of 500
  EXPECT_EQ(analysis->SpectrumLength, 1024);
  EXPECT_FLOAT_EQ(analysis->HighFrequency, 10000.0f);
  EXPECT_EQ(analysis->LowFrequency, 0.0f);
  EXPECT_NEAR(analysis->Spectrum[0], 0.0f, 1e-2f);  // without the mean removed: about 976

  engine.SetFilter(ftLowPass, 300, 1000);
  engine.UpdateFilterResponse();
  const TSpectrum& response = engine.DesignedResponse();
  EXPECT_EQ(response.Length, 1024);
  EXPECT_FLOAT_EQ(response.HighFrequency, 10000.0f);
  EXPECT_NEAR(response.Amplitude[1], 100.0f, 1.0f);
  EXPECT_NEAR(response.Amplitude[0], 0.0f, 1e-2f);  // the pass band's 100 % at 0 Hz, mean removed
}

// The designed response is that of the current design alone: nothing of an
// earlier design is averaged into it.
TEST_F(EngineTest, DesignedResponseIsTheCurrentDesignsAlone) {
  engine.SetFilter(ftLowPass, 300, 1000);
  engine.UpdateFilterResponse();
  engine.SetFilter(ftHighPass, 300, 3000);
  engine.UpdateFilterResponse();
  TProcessingEngine fresh(kBlock, kRate, ftLowPass, 0);
  fresh.SetFilter(ftHighPass, 300, 3000);
  fresh.UpdateFilterResponse();
  for (int k = 0; k < 1024; ++k)
    ASSERT_NEAR(engine.DesignedResponse().Amplitude[k], fresh.DesignedResponse().Amplitude[k], 1e-3f) << k;
}

// Unfiltered, a block comes back sample for sample, however the response side
// designs: the design is measured, never run on the live stream.
TEST_F(EngineTest, FilterOffReturnsEveryBlockSampleForSample) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  std::vector<int16_t> block(kBlock);
  for (auto& s : block) s = static_cast<int16_t>(dist(rng));
  block[0] = -32768;
  block[1] = 32767;
  block[2] = 170;
  for (int round = 0; round < 3; ++round) {
    engine.SetFilter(ftHighPass, 300 + 100 * round, 2000);
    engine.UpdateFilterResponse();
    EXPECT_EQ(Run(block), block);
  }
}

TEST_F(EngineTest, AllOffsetInputGivesAZeroSignal) {
  Run(std::vector<int16_t>(kBlock, 170));
  EXPECT_EQ(analysis->BlockPeak, 0.0f);
  for (int k = 0; k < analysis->SpectrumLength; ++k) ASSERT_EQ(analysis->Spectrum[k], 0.0f) << k;
  EXPECT_EQ(analysis->MaxAmplitude, 0.0f);
}

TEST(EngineOutput, RoundsHalvesToEvenAndSaturates) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {{0.5f, 170},       {1.5f, 172},   {-0.5f, 170},        {2.4f, 172},         {32597.0f, 32767},
                        {32598.0f, 32767}, {1e9f, 32767}, {-32938.0f, -32768}, {-32939.0f, -32768}, {-1e9f, -32768}};
  for (const auto& c : cases) EXPECT_EQ(ToSample(c.in), c.out) << c.in;
}

// A filter step sees the offset-free block; what it leaves is what comes out
// (offset added back) and what the spectrum and the peak are taken of.
TEST_F(EngineTest, TheFilterStepWorksOnTheOffsetFreeBlock) {
  struct THalve final : TProcessingEngine::TBlockFilter {
    void FilterBlock(float* Data, int32_t Count) override {
      for (int32_t i = 0; i < Count; ++i) Data[i] *= 0.5f;
    }
  } halve;
  const std::vector<int16_t> in = Tones({{1000, 3000}}, 170);
  Run(in);
  const float unfiltered = analysis->MaxAmplitude;
  std::vector<int16_t> block = in;
  engine.ProcessBlock(block.data(), kBlock, &halve, *analysis);
  int largest = 0;
  for (int i = 0; i < kBlock; ++i) {
    const double expected = std::nearbyint((in[i] - 170) * 0.5) + 170;
    ASSERT_EQ(block[i], expected) << i;
    largest = std::max(largest, std::abs(in[i] - 170));
  }
  EXPECT_FLOAT_EQ(analysis->BlockPeak, 0.5f * static_cast<float>(largest));
  EXPECT_NEAR(analysis->MaxAmplitude, 0.5f * unfiltered, 1e-3f * unfiltered);
}

// Equalize captures the next block's spectrum; the bands then show only what
// rises above it, and the dominant bin stays where it was while nothing does.
TEST_F(EngineTest, EqualizeCapturesTheNextBlockAndBandsShowOnlyWhatRisesAboveIt) {
  Run(Tones({{3000, 3000}}, 170));
  const int32_t before = analysis->DominantBin;
  const float beforeHz = analysis->DominantHz;
  EXPECT_NEAR(before * kBinHz, 3000.0, kBinHz);

  engine.RequestEqualize();
  analysis = std::make_unique<TBlockAnalysis>();  // the engine keeps them, not the caller's result
  Run(Tones({{1000, 3000}}, 170));
  EXPECT_GT(analysis->Spectrum[102], 1000.0f);  // 1000 Hz is near bin 102 ...
  EXPECT_EQ(analysis->BandCount, 102);
  for (int i = 0; i < 102; ++i) EXPECT_EQ(analysis->BandPeak[i], 0.0f) << i;  // ... and all of it is the reference
  EXPECT_EQ(analysis->MaxAmplitude, 0.0f);
  EXPECT_EQ(analysis->DominantBin, before);  // kept when nothing is positive
  EXPECT_EQ(analysis->DominantHz, beforeHz);

  // The request was taken by one block only: the next one is measured
  // against that reference.
  Run(Tones({{1000, 3000}, {3000, 500}}, 170));
  EXPECT_EQ(analysis->DominantBin / 10, analysis->MaxBand);
  EXPECT_NEAR(analysis->DominantBin * kBinHz, 3000.0, kBinHz);
  EXPECT_NEAR(analysis->MaxAmplitude, 500.0f, 50.0f);
}

TEST_F(EngineTest, SetFilterSetsTransitionWidthsByType) {
  struct Case {
    TFilterType type;
    float bw1, bw2;
  };
  const Case cases[] = {{ftLowPass, 300, 0}, {ftHighPass, 0, 300}, {ftBandPass, 300, 300}};
  const TFIRAnalysis& design = engine.Design();
  const float bandwidth = design.Bandwidth();
  for (const auto& c : cases) {
    engine.SetFilter(c.type, 300, 2000);
    EXPECT_EQ(design.TransitionBW1(), c.bw1) << c.type;
    EXPECT_EQ(design.TransitionBW2(), c.bw2) << c.type;
    EXPECT_FLOAT_EQ(design.CenterFrequency(), 2000.0f);
    EXPECT_EQ(design.Bandwidth(), bandwidth);  // never touched
    EXPECT_TRUE(design.AutoDesign());
  }
  engine.SetFilter(ftBandStop, 800, 1000);  // other types keep the widths
  EXPECT_EQ(design.TransitionBW1(), 300.0f);
  EXPECT_EQ(design.TransitionBW2(), 300.0f);
}

TEST_F(EngineTest, ResponseOfALowPassReadsPercentGain) {
  engine.SetFilter(ftLowPass, 300, 1000);
  engine.UpdateFilterResponse();
  const float* r = engine.DesignedResponse().Amplitude;
  // Built with centre 0, which narrowed the pass bandwidth to 0: the pass
  // band ends at the centre and the stop band starts 300 Hz above it.
  ASSERT_EQ(engine.Design().Bandwidth(), 0.0f);
  for (int k = 1; k < static_cast<int>(950 / kBinHz); ++k) ASSERT_NEAR(r[k], 100.0f, 1.0f) << k;
  for (int k = static_cast<int>(1350 / kBinHz); k < 1024; ++k) ASSERT_LT(r[k], 1.0f) << k;
}

// The widths the program's designs come to: the first design's 146 taps, and
// the longest, 5000.
TEST_F(EngineTest, WidthsGiveTheIntendedLengths) {
  for (auto [width, taps] : {std::pair{500, 146}, {10, 5000}}) {
    engine.SetFilter(ftLowPass, width, 1000);
    EXPECT_EQ(engine.Design().FilterLength(), taps) << width;
  }
}

TEST_F(EngineTest, SpectrumAveragingIsSetAsAsked) {
  EXPECT_EQ(engine.SpectrumAveraging(), avNone);
  engine.SetSpectrumAveraging(avInfiniteExponential, 30);
  EXPECT_EQ(engine.SpectrumAveraging(), avInfiniteExponential);
  EXPECT_EQ(engine.SpectrumDecay(), 30);
  // Averaged, a tone that stops fades from the spectrum instead of vanishing.
  Run(Tones({{1000, 3000}}, 170));
  const float on = analysis->Spectrum[102];
  Run(std::vector<int16_t>(kBlock, 170));
  EXPECT_GT(analysis->Spectrum[102], 0.5f * on);
  engine.SetSpectrumAveraging(avNone, 30);
  Run(std::vector<int16_t>(kBlock, 170));
  EXPECT_EQ(analysis->Spectrum[102], 0.0f);
}

}  // namespace
}  // namespace quellmarin
