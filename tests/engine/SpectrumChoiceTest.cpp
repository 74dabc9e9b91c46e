// How the live spectrum is taken: the transform's length over the latest
// samples, its window, its averaging over blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "analysis/SignalAnalysis.h"
#include "engine/Engine.h"
#include "measurement/MeasuringPoint.h"

namespace quellmarin {
namespace {

constexpr int32_t kBlock = 2000;
constexpr int32_t kRate = 20000;

// A continuous signal cut into blocks: sample n of the run is
// 170 + Amplitude(n) x sin(2 pi Hz n / rate) plus a little second tone.
class SpectrumChoiceTest : public ::testing::Test {
protected:
  double Sample(int64_t n, double Amplitude) const {
    return Amplitude * std::sin(2 * M_PI * 1234.5 * double(n) / kRate) +
           0.01 * Amplitude * std::sin(2 * M_PI * 3210.0 * double(n) / kRate);
  }
  // The next block; its offset-free samples are appended to Signal.
  void Next(double Amplitude = 3000) {
    std::vector<int16_t> block(kBlock);
    for (int i = 0; i < kBlock; ++i) {
      block[i] = static_cast<int16_t>(std::lround(170 + Sample(Done + i, Amplitude)));
      Signal.push_back(static_cast<float>(block[i] - 170));
    }
    Done += kBlock;
    engine.ProcessBlock(block.data(), kBlock, nullptr, *analysis);
  }

  TProcessingEngine engine{kBlock, kRate, ftLowPass, 0};
  std::unique_ptr<TBlockAnalysis> analysis = std::make_unique<TBlockAnalysis>();
  std::vector<float> Signal;
  int64_t Done = 0;
};

// Every length and window gives what the analysis itself gives for the
// latest samples (the default length: the block, padded with zeros).
TEST_F(SpectrumChoiceTest, LengthAndWindowGiveTheAnalysisOfTheLatestSamples) {
  for (const int32_t Length : {512, 1024, 2048, 4096, 8192}) {
    for (const TTimeWindow Window : {wtRectangular, wtHanning, wtBlackman, wtFlatTop}) {
      SCOPED_TRACE(testing::Message() << Length << " points, window " << Window);
      TSpectrumChoice Choice;
      Choice.Length = Length;
      Choice.Window = Window;
      engine.SetSpectrumChoice(Choice);
      for (int b = 0; b < 5; ++b) Next();

      TSpectrumPoint Point(nullptr);
      Point.TimeSignal->SetLength(Length);
      Point.SetLength(Length);
      Point.SetSampleTime(static_cast<float>(Length / double(kRate)));
      const int32_t Filled = std::min(Length, kBlock);
      std::fill(Point.TimeSignal->Data, Point.TimeSignal->Data + Length, 0.0f);
      if (Length == 2048)
        std::copy(Signal.end() - kBlock, Signal.end(), Point.TimeSignal->Data);
      else
        std::copy(Signal.end() - Length, Signal.end(), Point.TimeSignal->Data);
      TFFTAnalysis Fft(nullptr);
      Fft.SetDCDump(true);
      Fft.SetWindow(Window);
      Fft.SetMPoint(&Point);
      Fft.Execute();

      ASSERT_EQ(analysis->SpectrumLength, Length / 2);
      EXPECT_FLOAT_EQ(analysis->HighFrequency, Point.Spectrum->HighFrequency);
      for (int32_t k = 0; k < Length / 2; ++k)
        ASSERT_NEAR(analysis->Spectrum[k], Point.Spectrum->Amplitude[k], 1e-3) << k;
      // The tone's bin and the band analysis on the chosen spectrum.
      const double BinHz = double(kRate) / Length;
      EXPECT_NEAR(analysis->DominantBin * BinHz, 1234.5, Window == wtFlatTop ? 2 * BinHz : BinHz);
      EXPECT_NEAR(analysis->DominantHz, 1234.5, 1.0);
      EXPECT_FLOAT_EQ(analysis->FullScale, static_cast<float>(32768.0 * (Length == 2048 ? Filled : Length) / Length));
    }
  }
}

// Averaging on a step from silence to a tone: exponential with time constant
// tau reads 1 - e^(-t / tau) of the step after t seconds; peak hold keeps
// the loudest block after the tone falls back.
TEST_F(SpectrumChoiceTest, AveragingFollowsAStepWithItsTimeConstantOrHoldsThePeak) {
  TSpectrumChoice Choice;
  Choice.Length = 4096;
  Choice.Window = wtHanning;
  const int32_t Bin = static_cast<int32_t>(std::lround(1234.5 / (double(kRate) / Choice.Length)));
  // The step's height: the bin without averaging once the tone fills the record.
  engine.SetSpectrumChoice(Choice);
  for (int b = 0; b < 4; ++b) Next();
  const float Height = analysis->Spectrum[Bin];
  ASSERT_GT(Height, 1000.0f);

  for (const float Tau : {0.3f, 1.0f, 2.5f}) {
    SCOPED_TRACE(Tau);
    for (int b = 0; b < 3; ++b) Next(0);  // silence fills the record
    Choice.Average = TSpectrumChoice::caExponential;
    Choice.TimeConstant = Tau;
    engine.SetSpectrumChoice(Choice);
    Next(0);  // the average starts on silence
    ASSERT_LT(analysis->Spectrum[Bin], 1e-3f);
    // The record holds 4096 samples: the step is whole in it from the third
    // block of tone on; from there it is a step of the average.
    Next();
    Next();
    Next();
    const float Start = analysis->Spectrum[Bin];
    for (int b = 1; b <= 10; ++b) {
      Next();
      const double Want = Height - (Height - Start) * std::exp(-b * 0.1 / Tau);
      EXPECT_NEAR(analysis->Spectrum[Bin], Want, 1e-3 * Height) << b;
    }
  }

  Choice.Average = TSpectrumChoice::caNone;
  engine.SetSpectrumChoice(Choice);
  Choice.Average = TSpectrumChoice::caPeakHold;
  engine.SetSpectrumChoice(Choice);
  for (int b = 0; b < 3; ++b) Next();
  EXPECT_NEAR(analysis->Spectrum[Bin], Height, 1e-3 * Height);
  for (int b = 0; b < 5; ++b) Next(300);
  EXPECT_NEAR(analysis->Spectrum[Bin], Height, 1e-3 * Height);
  EXPECT_NEAR(analysis->MaxAmplitude, Height, 1e-3 * Height);
  // Back to none: the block's own again.
  Choice.Average = TSpectrumChoice::caNone;
  engine.SetSpectrumChoice(Choice);
  Next(300);
  EXPECT_NEAR(analysis->Spectrum[Bin], Height / 10, 1e-2 * Height);
}

// Values the window never offers fall back to the default.
TEST_F(SpectrumChoiceTest, OutOfRangeChoicesFallBackToTheDefault) {
  for (const int32_t Length : {0, 256, 3000, 16384}) {
    TSpectrumChoice Choice;
    Choice.Length = Length;
    Choice.Window = static_cast<TTimeWindow>(7);  // in the type's range, past its last window
    Choice.TimeConstant = -1;
    engine.SetSpectrumChoice(Choice);
    EXPECT_EQ(engine.SpectrumChoice(), TSpectrumChoice()) << Length;
  }
}

}  // namespace
}  // namespace quellmarin
