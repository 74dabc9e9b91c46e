// QM_SCREENSHOT_DIR=<folder> also writes the window with a spectrogram of a
// rising tone there, as window-spectrogram.png.
//
// The spectrogram: one line per block, equal to the analysis's spectrum in
// dBFS, on the spectrum chart's frequency axis, paused by "Freeze" and while
// nobody sees the window, exported as PNG, its choices kept.

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "GuiFixture.h"
#include "analysis/SignalAnalysis.h"
#include "measurement/MeasuringPoint.h"

namespace quellmarin::testing {
namespace {

void Choose(QComboBox* List, int Index) {
  List->setCurrentIndex(Index);
  emit List->activated(Index);
}

// The analysis's spectrum of a block as the spectrogram takes it: 2048
// points holding the 2000 samples less the offset, Hanning window.
std::vector<float> SpectrumOf(const std::vector<int16_t>& Block) {
  TSpectrumPoint Point(nullptr);
  Point.TimeSignal->SetLength(2048);
  Point.SetLength(2048);
  Point.SetSampleTime(2048 / 20000.0f);
  std::fill(Point.TimeSignal->Data, Point.TimeSignal->Data + 2048, 0.0f);
  for (size_t i = 0; i < Block.size(); ++i) Point.TimeSignal->Data[i] = static_cast<float>(Block[i] - 170);
  TFFTAnalysis Fft(nullptr);
  Fft.SetDCDump(true);
  Fft.SetWindow(wtHanning);
  Fft.SetMPoint(&Point);
  Fft.Execute();
  return std::vector<float>(Point.Spectrum->Amplitude, Point.Spectrum->Amplitude + Point.Spectrum->Length);
}

TEST_F(GuiTest, SpectrogramLinesAreTheAnalysisSpectraInDbfs) {
  PutSettings("[SETTINGS]\nFilterOn=1\nFilterType=0\nFilterCenterFreq=1500\n");
  TMainWindow& F = Open();
  TSpectrogramView* S = F.Spectrum->Spectrogram;
  constexpr double BinHz = 20000.0 / 2048;
  for (const bool Output : {false, true}) {
    // A change of signal starts the image afresh.
    Choose(F.Spectrum->SpectrogramSourceList, Output ? 1 : 0);
    EXPECT_EQ(S->Output(), Output);
    int64_t Lines = 0;
    for (const double Hz : {300.0, 1000.0, 2500.0, 4000.0}) {
      SCOPED_TRACE(::testing::Message() << (Output ? "output " : "input ") << Hz);
      const std::vector<int16_t> In = Block({{Hz, 3000}});
      const std::vector<int16_t> Out = Record(In);
      F.Refresh();
      EXPECT_EQ(S->Lines(), ++Lines);
      const std::vector<float> A = SpectrumOf(Output ? Out : In);
      const double FullScale = 32768.0 * 2000 / 2048;
      int Brightest = 0;
      for (int c = 0; c < TSpectrogramView::Columns; ++c) {
        const int k = static_cast<int>(std::lround(S->ColumnHz(c) / BinHz));
        const double Want = A[k] > 0 ? 20 * std::log10(A[k] / FullScale) : -400;
        ASSERT_NEAR(S->LastLine()[c], std::max(Want, -400.0), 1e-3) << c;
        ASSERT_EQ(S->PixelOfLastLine(c), S->ColourOf(S->LastLine()[c])) << c;
        if (S->LastLine()[c] > S->LastLine()[Brightest]) Brightest = c;
      }
      // The brightest column holds the tone; the low pass (to 1500 Hz) leaves
      // little of the upper tones in the output.
      if (Output && Hz > 2000) {
        EXPECT_LT(S->LastLine()[Brightest], -40);
      } else {
        EXPECT_NEAR(S->ColumnHz(Brightest), Hz, 5000.0 / TSpectrogramView::Columns + BinHz);
        EXPECT_NEAR(S->LastLine()[Brightest], 20 * std::log10(3000 / 32768.0), 1.5);
      }
    }
  }
  // The filter's band edge is marked near its cut-off.
  ASSERT_FALSE(S->BandEdges().isEmpty());
  EXPECT_GT(S->BandEdges().front(), 1400);
  EXPECT_LT(S->BandEdges().front(), 2100);
}

TEST_F(GuiTest, SpectrogramFollowsTheFrequencyAxisPausesAndExports) {
  TMainWindow& F = Open();
  F.resize(1000, 700);
  F.show();
  TSpectrogramView* S = F.Spectrum->Spectrogram;
  EXPECT_NEAR(S->ColumnHz(TSpectrogramView::Columns - 1), 5000, 5000.0 / TSpectrogramView::Columns);
  Choose(F.Spectrum->RangeList, 1);
  EXPECT_NEAR(S->ColumnHz(TSpectrogramView::Columns - 1), 10000, 10000.0 / TSpectrogramView::Columns);
  F.Spectrum->LogFrequencyBox->setChecked(true);
  EXPECT_NEAR(S->ColumnHz(0), 10, 0.2);
  EXPECT_NEAR(S->ColumnHz(TSpectrogramView::Columns / 2), std::sqrt(10.0 * 10000), 20);
  // The colours span the dB range: its bottom is black, 0 dBFS white.
  F.Spectrum->DbBox->setChecked(true);
  F.Spectrum->DbRangeSlider->setValue(60);
  EXPECT_EQ(S->ColourOf(-60), qRgb(0, 0, 0));
  EXPECT_EQ(S->ColourOf(-200), qRgb(0, 0, 0));
  EXPECT_EQ(S->ColourOf(0), qRgb(255, 255, 255));

  Record(Block({{1000, 3000}}));
  F.Refresh();
  const int64_t Lines = S->Lines();
  ASSERT_GT(Lines, 0);
  // Frozen: no line is added while the sound goes on.
  F.FreezeButton->click();
  for (int b = 0; b < 3; ++b) {
    Record(Block({{2000, 3000}}));
    F.Refresh();
  }
  EXPECT_EQ(S->Lines(), Lines);
  F.FreezeButton->click();
  Record(Block({{2000, 3000}}));
  F.Refresh();
  EXPECT_EQ(S->Lines(), Lines + 1);
  // Minimised: none either.
  F.showMinimized();
  Record(Block({{2000, 3000}}));
  F.Refresh();
  EXPECT_EQ(S->Lines(), Lines + 1);
  F.showNormal();

  if (const char* Shots = std::getenv("QM_SCREENSHOT_DIR")) {
    for (int b = 0; b < 60; ++b) {
      Record(Block({{200.0 + 60 * b, 3000}, {3000, 300}}));
      F.Refresh();
    }
    F.grab().save(QString(Shots) + "/window-spectrogram.png");
  }
  const QString Name = QString::fromStdString((Folder / "spectrogram.png").string());
  QString Error;
  ASSERT_TRUE(F.SaveSpectrogramPng(Name, Error)) << Error.toStdString();
  const QImage Png(Name);
  EXPECT_EQ(Png.size(), S->size() * S->devicePixelRatio());
}

TEST_F(GuiTest, SpectrogramChoicesAreKeptUnderTheirOwnKeys) {
  {
    TMainWindow& F = Open();
    F.close();
    Form.reset();
  }
  EXPECT_EQ(GetSettings().find("Spectrogram"), std::string::npos);
  {
    TMainWindow& F = Open();
    Choose(F.Spectrum->SpectrogramSourceList, 1);
    Choose(F.Spectrum->SpectrogramLengthList, 2);
    F.close();
    Form.reset();
  }
  EXPECT_NE(GetSettings().find("SpectrogramSignal=1\nSpectrogramLength=2\n"), std::string::npos) << GetSettings();
  TMainWindow& F = Open();
  EXPECT_TRUE(F.Spectrum->Spectrogram->Output());
  EXPECT_EQ(F.Spectrum->SpectrogramLengthList->currentText(), "30 s");
}

}  // namespace
}  // namespace quellmarin::testing
