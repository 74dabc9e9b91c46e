// The band analysis on its own: spectra and references made by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "engine/BlockAnalysis.h"

namespace quellmarin {
namespace {

constexpr double kBinHz = 20000.0 / 2048.0;

// A spectrum of Bins zero bins up to 10 kHz, as the engine's live point has.
std::unique_ptr<TSpectrum> Spectrum(int32_t Bins = 1024, float HighFrequency = 10000.0f) {
  auto s = std::make_unique<TSpectrum>();
  s->SetLength(Bins);
  s->HighFrequency = HighFrequency;
  std::fill_n(s->Amplitude, Bins, 0.0f);
  return s;
}

TEST(BandPeaks, TieBreaksAndBandFrequencies) {
  auto s = Spectrum();
  s->Amplitude[23] = 5.0f;  // band 2: two equal bins, the lower wins
  s->Amplitude[27] = 5.0f;
  s->Amplitude[55] = 5.0f;  // band 5 ties band 2: the lower band wins
  s->Amplitude[61] = 4.0f;
  s->Amplitude[1023] = 9.0f;  // bins 1020 .. 1023 belong to no band
  const std::vector<float> zero(MaxSpectrumBins, 0.0f);
  auto bands = std::make_unique<TBandAnalysis>();
  FindBandPeaks(*s, zero.data(), *bands);
  EXPECT_EQ(bands->BandCount, 102);
  EXPECT_EQ(bands->MaxBand, 2);
  EXPECT_EQ(bands->DominantBin, 23);
  EXPECT_EQ(bands->MaxAmplitude, 5.0f);
  EXPECT_EQ(bands->BandPeak[5], 5.0f);
  EXPECT_EQ(bands->BandPeak[6], 4.0f);
  EXPECT_EQ(bands->BandPeak[0], 0.0f);
  EXPECT_FLOAT_EQ(bands->BandFreq[1], 10 * kBinHz);
  EXPECT_FLOAT_EQ(bands->BandFreq[101], 1010 * kBinHz);
}

// Only what rises above the reference counts; below it, equal to it or not a
// number counts as 0, and then the dominant bin stays as it was.
TEST(BandPeaks, OnlyWhatRisesAboveTheReferenceCounts) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* Name;
    float Value, Reference;
    float Peak;  // band 30's peak
  } const Cases[] = {
      {"equal", 7.0f, 7.0f, 0.0f},         {"below", 3.0f, 7.0f, 0.0f}, {"NaN value", kNaN, 1.0f, 0.0f},
      {"NaN reference", 7.0f, kNaN, 0.0f}, {"above", 7.0f, 2.5f, 4.5f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto s = Spectrum();
    std::vector<float> reference(MaxSpectrumBins, 0.0f);
    s->Amplitude[304] = C.Value;
    reference[304] = C.Reference;
    auto bands = std::make_unique<TBandAnalysis>();
    bands->DominantBin = 77;
    bands->MaxAmplitude = 9.0f;
    bands->MaxBand = 3;
    FindBandPeaks(*s, reference.data(), *bands);
    EXPECT_EQ(bands->BandCount, 102);
    for (int i = 0; i < 102; ++i) ASSERT_EQ(bands->BandPeak[i], i == 30 ? C.Peak : 0.0f) << i;
    EXPECT_EQ(bands->MaxAmplitude, C.Peak);
    EXPECT_EQ(bands->MaxBand, C.Peak > 0 ? 30 : 0);
    EXPECT_EQ(bands->DominantBin, C.Peak > 0 ? 304 : 77);
  }
}

TEST(BandPeaks, FewerThanTenBinsGiveNoBands) {
  auto s = Spectrum(8, 80.0f);
  std::fill_n(s->Amplitude, 8, 3.0f);
  const std::vector<float> zero(MaxSpectrumBins, 0.0f);
  auto bands = std::make_unique<TBandAnalysis>();
  bands->DominantBin = 4;
  bands->MaxAmplitude = 9.0f;
  FindBandPeaks(*s, zero.data(), *bands);
  EXPECT_EQ(bands->BandCount, 0);
  EXPECT_EQ(bands->MaxAmplitude, 0.0f);
  EXPECT_EQ(bands->DominantBin, 4);
}

// A spectrum longer than the reference is read only as far as the reference
// goes: at most MaxSpectrumBins bins (4097), 409 bands.
TEST(BandPeaks, ReadsNoFurtherThanTheReference) {
  auto s = Spectrum(8192, 80000.0f);
  s->Amplitude[5000] = 50.0f;
  s->Amplitude[4085] = 10.0f;
  const std::vector<float> zero(MaxSpectrumBins, 0.0f);
  auto bands = std::make_unique<TBandAnalysis>();
  FindBandPeaks(*s, zero.data(), *bands);
  EXPECT_EQ(bands->BandCount, 409);
  EXPECT_EQ(bands->DominantBin, 4085);
  EXPECT_EQ(bands->MaxAmplitude, 10.0f);
}

}  // namespace
}  // namespace quellmarin
