/*
 * Checks the FFT analysis that turns a spectrum point's time record into its spectrum. Each test
 * fills the record with whole-cycle sines through Fill, runs Execute and reads the point's
 * amplitude array, so a tone of k cycles lands exactly in bin k. A plain successful run clears
 * Dirty and any setter sets it again. A running average under Logarithmic keeps it set, and so
 * does unusable input, which also leaves buffers, extremes and the average count as they were.
 * AverageCount carries across Execute calls until a run without averaging resets it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "analysis/SignalAnalysis.h"

namespace quellmarin {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A 2048-sample point at 20,000 samples per second (bin k at k * 9.765625 Hz)
// with an analysis on it.
class SpectrumAnalysisTest : public testing::Test {
protected:
  // The tests rely on the record holding 2048 samples: they scan 1024 bins and copy 1025 spectrum
  // entries. So the length 2000 given here ends up as 2048, and 0.1024 s over 2048 samples is
  // 20,000 samples per second.
  SpectrumAnalysisTest() {
    // Both objects are created with Owner as their owner; the fixture never deletes them itself.
    Point = new TSpectrumPoint(&Owner);
    Point->SetLength(2000);
    Point->SetSampleTime(0.1024f);
    Analysis = new TFFTAnalysis(&Owner);
    Analysis->SetMPoint(Point);
  }

  // These return the point's current buffers, so call them again after the point is resized rather
  // than keeping the pointer.
  float* Samples() { return Point->TimeSignal->Data; }
  float* Amplitude() { return Point->Spectrum->Amplitude; }

  // Sum of sines: (amplitude, bin) pairs, plus a constant level.
  void Fill(std::initializer_list<std::pair<double, int>> tones, double level = 0.0) {
    // Using the record's current length keeps a tone of k cycles in bin k at any point size. With
    // 2048 samples, bin 100 is 100 × 9.765625 = 976.5625 Hz.
    const int n = Point->TimeSignal->Length;
    for (int j = 0; j < n; ++j) {
      double v = level;
      // Whole cycles make the sine periodic in the record, which is why the rectangular window
      // shows no leakage.
      for (const auto& [a, k] : tones) v += a * std::sin(2.0 * kPi * k * j / n);
      Samples()[j] = static_cast<float>(v);
    }
  }

  // Declared before Point and Analysis so it is constructed before the constructor body takes its
  // address.
  TComponent Owner{nullptr};
  TSpectrumPoint* Point;
  TFFTAnalysis* Analysis;
};

TEST_F(SpectrumAnalysisTest, NewAnalysisDefaultsAndSetters) {
  TFFTAnalysis a(nullptr);
  EXPECT_TRUE(a.Dirty());
  EXPECT_TRUE(a.Active());
  EXPECT_EQ(a.MPoint(), nullptr);
  EXPECT_EQ(a.Spectrum, nullptr);
  EXPECT_EQ(a.Window(), wtRectangular);
  EXPECT_EQ(a.SpectrumType(), atNormal);
  EXPECT_EQ(a.LogType(), ltAbsolute);
  EXPECT_FALSE(a.Logarithmic());
  EXPECT_EQ(a.LogDBSpan(), ls120);
  EXPECT_EQ(a.DBSpan, 120);
  EXPECT_FALSE(a.DCDump());
  EXPECT_EQ(a.ScaleFactor(), 1.0f);
  EXPECT_EQ(a.Averaging(), avNone);
  EXPECT_EQ(a.ExponentialDecay(), 5);
  EXPECT_EQ(a.AverageCount, 0u);

  // Decays below 1 are raised to 1; larger values are kept as given.
  const std::pair<int, int> decays[] = {{0, 1}, {-3, 1}, {1, 1}, {70, 70}};
  for (auto [in, out] : decays) {
    a.SetExponentialDecay(in);
    EXPECT_EQ(a.ExponentialDecay(), out) << in;
  }
  const std::pair<TLogDBSpan, int> spans[] = {{ls60, 60}, {ls90, 90}, {ls120, 120}, {ls150, 150}};
  for (auto [span, db] : spans) {
    a.SetLogDBSpan(span);
    EXPECT_EQ(a.DBSpan, db) << span;
  }

  // Every setter marks the settings changed.
  const std::function<void()> setters[] = {
      [&] { a.SetMPoint(Point); },        [&] { a.SetWindow(wtHanning); }, [&] { a.SetSpectrumType(atRMS); },
      [&] { a.SetLogType(ltRelative); },  [&] { a.SetLogarithmic(true); }, [&] { a.SetLogDBSpan(ls60); },
      [&] { a.SetDCDump(true); },         [&] { a.SetScaleFactor(2.0f); }, [&] { a.SetAveraging(avInfiniteLinear); },
      [&] { a.SetExponentialDecay(10); },
  };
  Fill({{1.0, 100}});
  // Each round first restores the point, linear output and no averaging, and runs Execute so that
  // Dirty is known to be clear. Without this reset, earlier setters would leave Logarithmic and
  // averaging both on, and under that pair Execute keeps Dirty set. Setter 0 assigns the same
  // point again and must still mark the settings changed.
  for (size_t i = 0; i < std::size(setters); ++i) {
    a.SetMPoint(Point);
    a.SetLogarithmic(false);
    a.SetAveraging(avNone);
    a.Execute();
    ASSERT_FALSE(a.Dirty());
    setters[i]();
    EXPECT_TRUE(a.Dirty()) << "setter " << i;
  }
  // Removing the point also drops the analysis's spectrum pointer.
  a.SetMPoint(nullptr);
  EXPECT_EQ(a.Spectrum, nullptr);
}

TEST_F(SpectrumAnalysisTest, SineReadsItsPeakAmplitudeInItsBinWithEveryWindow) {
  Fill({{1.0, 100}});
  // Copies one float past the 2048 samples; the comparison at the end shows that windowing leaves
  // the stored record untouched.
  const std::vector<float> before(Samples(), Samples() + 2049);
  // The cosine windows leak only into the two bins on either side; the
  // triangle and the exponential spread over the spectrum.
  struct Case {
    TTimeWindow window;
    float peak;
    bool compact;
  };
  const Case cases[] = {
      {wtRectangular, 1.0f, true}, {wtHanning, 1.0f, true},  {wtHamming, 1.0f, true},    {wtFlatTop, 1.0f, true},
      {wtBartlet, 1.0f, false},    {wtBlackman, 1.0f, true}, {wtExponent, 0.55f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window);
    Analysis->SetWindow(c.window);
    Analysis->Execute();
    EXPECT_FALSE(Analysis->Dirty());
    // The exponential window lowers the peak to about 0.55, which is read with a looser tolerance.
    const double tolerance = c.window == wtExponent ? 0.01 : 1e-5;
    EXPECT_NEAR(Amplitude()[100], c.peak, tolerance);
    EXPECT_NEAR(Point->Spectrum->MaxValue, c.peak, tolerance);
    // Only the cosine-type windows are checked for leakage outside bins 98 to 102.
    if (!c.compact) continue;
    for (int k = 0; k < 1024; ++k) {
      if (std::abs(k - 100) > 2) {
        ASSERT_NEAR(Amplitude()[k], 0.0f, 1e-5) << k;
      }
    }
  }
  EXPECT_EQ(std::vector<float>(Samples(), Samples() + 2049), before) << "samples unchanged";
  // The record's extremes are those of the unwindowed unit sine.
  EXPECT_FLOAT_EQ(Point->TimeSignal->MaxValue, 1.0f);
  EXPECT_FLOAT_EQ(Point->TimeSignal->MinValue, -1.0f);
}

TEST_F(SpectrumAnalysisTest, DCDumpRemovesTheMeanWhichOtherwiseReadsTwiceInBinZero) {
  // A level of 0.5 reads 1.0 in bin 0, twice the mean, while the unit sine reads its own amplitude
  // of 1.0 in bin 100.
  Fill({{1.0, 100}}, 0.5);
  Analysis->Execute();
  EXPECT_NEAR(Amplitude()[0], 1.0f, 1e-5);
  EXPECT_NEAR(Amplitude()[100], 1.0f, 1e-5);

  // With DCDump the mean no longer reaches bin 0, while the tone stays at 1. The stored samples
  // keep their level: sample 0 is sin 0 + 0.5 = 0.5.
  Analysis->SetDCDump(true);
  Analysis->Execute();
  EXPECT_NEAR(Amplitude()[0], 0.0f, 1e-5);
  EXPECT_NEAR(Amplitude()[100], 1.0f, 1e-5);
  // The signal's extremes are those of the stored samples, level included.
  EXPECT_FLOAT_EQ(Point->TimeSignal->MaxValue, 1.5f);
  EXPECT_FLOAT_EQ(Point->TimeSignal->MinValue, -0.5f);
  EXPECT_FLOAT_EQ(Samples()[0], 0.5f);
}

TEST_F(SpectrumAnalysisTest, SpectrumTypesAndScaleFactor) {
  Fill({{1.0, 100}});
  struct Case {
    TSpectrumType type;
    float scale, expected;
  };
  // RMS divides the peak by √2, giving 0.7071. The scale factor applies before squaring, so Power
  // with scale 2 gives (2 × 1)² = 4. Phase still leaves amplitude 1 in the bin.
  const Case cases[] = {{atNormal, 1, 1}, {atRMS, 1, 0.70710677f}, {atPower, 1, 1},
                        {atPower, 2, 4},  {atNormal, 3, 3},        {atPhase, 1, 1}};
  for (const Case& c : cases) {
    Analysis->SetSpectrumType(c.type);
    Analysis->SetScaleFactor(c.scale);
    Analysis->Execute();
    EXPECT_NEAR(Amplitude()[100], c.expected, 1e-5) << "type " << c.type << " scale " << c.scale;
    // MaxValue must be exactly the largest bin, here the tone's bin.
    EXPECT_EQ(Point->Spectrum->MaxValue, Amplitude()[100]);
  }
}

TEST_F(SpectrumAnalysisTest, DecibelsWithTheSpanAsFloor) {
  Fill({{1.0, 100}, {0.1, 300}});
  Analysis->SetLogarithmic(true);
  // Absolute dB is 20·log10 of the amplitude, so 1 reads 0 dB and 0.1 reads −20 dB. Bins holding
  // only rounding noise are clamped to −DBSpan, here −120.
  Analysis->Execute();
  EXPECT_FALSE(Analysis->Dirty());
  EXPECT_NEAR(Amplitude()[100], 0.0f, 1e-4);
  EXPECT_NEAR(Amplitude()[300], -20.0f, 1e-3);
  EXPECT_FLOAT_EQ(Amplitude()[700], -120.0f);  // empty bin (rounding noise only)
  EXPECT_NEAR(Point->Spectrum->MaxValue, 0.0f, 1e-4);
  EXPECT_FLOAT_EQ(Point->Spectrum->MinValue, -120.0f);

  // Relative to 1 and 60 dB below the largest bin: a peak of 10 reads 20,
  // the floor is -40.
  Fill({{10.0, 100}, {0.1, 300}});
  // Relative mode floors at DBSpan below the largest bin: 20·log10 10 = 20 dB, so the floor is 20
  // − 60 = −40.
  Analysis->SetLogType(ltRelative);
  Analysis->SetLogDBSpan(ls60);
  Analysis->Execute();
  EXPECT_NEAR(Amplitude()[100], 20.0f, 1e-4);
  EXPECT_FLOAT_EQ(Amplitude()[300], -20.0f);
  EXPECT_FLOAT_EQ(Amplitude()[700], -40.0f);
  EXPECT_FLOAT_EQ(Point->Spectrum->MinValue, -40.0f);

  // A silent record has no level: every bin reads the floor, no NaN.
  Fill({});
  // With no largest bin the floor falls back to −DBSpan, here −60.
  Analysis->Execute();
  for (int k = 0; k < 1024; ++k) ASSERT_FLOAT_EQ(Amplitude()[k], -60.0f) << k;
}

TEST_F(SpectrumAnalysisTest, LinearAveragingKeepsThePlainMean) {
  // Linear averaging keeps the plain mean: (3 + 6 + 9) / 3 = 6.
  Analysis->SetAveraging(avInfiniteLinear);
  for (double a : {3.0, 6.0, 9.0}) {
    Fill({{a, 100}});
    Analysis->Execute();
  }
  EXPECT_NEAR(Amplitude()[100], 6.0f, 1e-4);
  EXPECT_EQ(Analysis->AverageCount, 3u);

  // Switching mode continues the count: weight 1/ExponentialDecay from here.
  Analysis->SetAveraging(avInfiniteExponential);
  Analysis->SetExponentialDecay(2);
  Fill({{2.0, 100}});
  // The new record is weighted 1/ExponentialDecay against the running mean: 6 + (2 − 6) / 2 = 4,
  // and the count goes on to 4.
  Analysis->Execute();
  EXPECT_NEAR(Amplitude()[100], 4.0f, 1e-4);
  EXPECT_EQ(Analysis->AverageCount, 4u);
}

TEST_F(SpectrumAnalysisTest, ExponentialAveragingAndRestartAfterARunWithoutAveraging) {
  Analysis->SetAveraging(avInfiniteExponential);  // decay 5: 80 % old, 20 % new
  Fill({{10.0, 100}});
  // The first averaged record is taken as it is.
  Analysis->Execute();
  EXPECT_NEAR(Amplitude()[100], 10.0f, 1e-4);
  Fill({});
  // Decay 5 weights old and new as 0.8 and 0.2: 0.8 × 10 + 0.2 × 0 = 8.
  Analysis->Execute();
  EXPECT_NEAR(Amplitude()[100], 8.0f, 1e-4);
  EXPECT_EQ(Analysis->AverageCount, 2u);

  Analysis->SetAveraging(avNone);
  // A run without averaging resets AverageCount and shows the current, silent record.
  Analysis->Execute();
  EXPECT_EQ(Analysis->AverageCount, 0u);
  EXPECT_NEAR(Amplitude()[100], 0.0f, 1e-5);

  // The next averaging run starts afresh: it copies the record unchanged.
  Analysis->SetAveraging(avInfiniteExponential);
  Fill({{4.0, 100}});
  Analysis->Execute();
  EXPECT_NEAR(Amplitude()[100], 4.0f, 1e-4);
  EXPECT_EQ(Analysis->AverageCount, 1u);

  // A running average stays linear under Logarithmic, and Dirty stays set.
  Analysis->SetLogarithmic(true);
  Fill({{9.0, 100}});
  // 0.8 × 4 + 0.2 × 9 = 5: the average stays in linear units even with Logarithmic on.
  Analysis->Execute();
  EXPECT_NEAR(Amplitude()[100], 5.0f, 1e-4);
  EXPECT_TRUE(Analysis->Dirty());
  EXPECT_NEAR(Point->Spectrum->MaxValue, 5.0f, 1e-4);
}

TEST_F(SpectrumAnalysisTest, BadInputChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(TSpectrumPoint&, TFFTAnalysis&)> setup;
  };
  const Case cases[] = {
      {"no point", [](TSpectrumPoint&, TFFTAnalysis& a) { a.SetMPoint(nullptr); }},
      {"inactive analysis", [](TSpectrumPoint&, TFFTAnalysis& a) { a.SetActive(false); }},
      {"inactive point", [](TSpectrumPoint& p, TFFTAnalysis&) { p.SetActive(false); }},
      // Records that do not fit the spectrum would make the transform run
      // past the record's buffer.
      {"record resized by hand", [](TSpectrumPoint& p, TFFTAnalysis&) { p.TimeSignal->SetLength(2000); }},
      {"record larger than the spectrum", [](TSpectrumPoint& p, TFFTAnalysis&) { p.TimeSignal->SetLength(8192); }},
  };
  TSpectrum* spectrum = Point->Spectrum;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a good state: a 2048-sample record, one record averaged (count 1),
    // then Dirty set again through SetWindow.
    Point->SetActive(true);
    Analysis->SetActive(true);
    Analysis->SetMPoint(Point);
    Point->TimeSignal->SetLength(2048);
    Fill({{1.0, 100}});
    Analysis->SetAveraging(avNone);
    Analysis->Execute();
    Analysis->SetAveraging(avInfiniteLinear);
    Analysis->Execute();  // one record averaged, spectrum filled
    ASSERT_EQ(Analysis->AverageCount, 1u);
    Analysis->SetWindow(wtHanning);  // Dirty again
    // Sentinels of −5 show whether a rejected Execute recomputed any extreme.
    spectrum->MaxValue = spectrum->MinValue = -5.0f;
    Point->TimeSignal->MaxValue = Point->TimeSignal->MinValue = -5.0f;
    const std::vector<float> amplitude(spectrum->Amplitude, spectrum->Amplitude + 1025);
    const std::vector<float> phase(spectrum->Phase, spectrum->Phase + 1025);

    c.setup(*Point, *Analysis);
    // Length is read after setup because two cases change it; the copy takes one float past it.
    const int n = Point->TimeSignal->Length;
    const std::vector<float> samples(Samples(), Samples() + n + 1);
    Analysis->Execute();

    // A rejected run keeps Dirty set and leaves the average count, spectrum, extremes and samples
    // as they were.
    EXPECT_TRUE(Analysis->Dirty());
    EXPECT_EQ(Analysis->AverageCount, 1u);
    EXPECT_EQ(std::vector<float>(spectrum->Amplitude, spectrum->Amplitude + 1025), amplitude);
    EXPECT_EQ(std::vector<float>(spectrum->Phase, spectrum->Phase + 1025), phase);
    EXPECT_EQ(spectrum->MaxValue, -5.0f);
    EXPECT_EQ(Point->TimeSignal->MaxValue, -5.0f);
    EXPECT_EQ(Point->TimeSignal->MinValue, -5.0f);
    EXPECT_EQ(std::vector<float>(Samples(), Samples() + n + 1), samples);
  }
}

TEST(SpectrumAnalysisEmpty, EmptyOrUnsizedPointIsLeftAlone) {
  TComponent owner(nullptr);
  auto* point = new TSpectrumPoint(&owner);
  auto* analysis = new TFFTAnalysis(&owner);
  analysis->SetMPoint(point);
  // The point has neither a length nor buffers yet, so the analysis must stay dirty.
  analysis->Execute();  // no buffers at all
  EXPECT_TRUE(analysis->Dirty());
  // Without a sample time the point stays empty and its record length stays 0.
  point->SetLength(256);  // no SampleTime yet: still empty
  analysis->Execute();
  EXPECT_TRUE(analysis->Dirty());
  EXPECT_EQ(point->TimeSignal->Length, 0);
}

TEST_F(SpectrumAnalysisTest, FollowsThePointWhenItGrowsAndShrinks) {
  // Growing to 8192 and shrinking back must move the analysis onto the point's current spectrum.
  // Bin 10 reads 2.0 at every size because Fill uses whole cycles of the current length.
  for (int length : {256, 8192, 2048}) {
    SCOPED_TRACE(length);
    Point->SetLength(length);
    Fill({{2.0, 10}});
    Analysis->Execute();
    EXPECT_FALSE(Analysis->Dirty());
    EXPECT_EQ(Analysis->Spectrum, Point->Spectrum);
    EXPECT_NEAR(Amplitude()[10], 2.0f, 1e-5);
    EXPECT_NEAR(Point->Spectrum->MaxValue, 2.0f, 1e-5);
  }
}

}  // namespace
}  // namespace quellmarin
