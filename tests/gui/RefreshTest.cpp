// The display refresh and the filter panel, driven by blocks handed straight
// to the record handler.

#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <mutex>

#include "GuiFixture.h"

namespace quellmarin::testing {
namespace {

// Index of the highest bar.
int PeakBar(const QList<QPointF>& Bars) {
  int Best = 0;
  for (int i = 1; i < Bars.size(); ++i)
    if (Bars[i].y() > Bars[Best].y()) Best = i;
  return Best;
}

// The band of a frequency: 10 bins of 20000 / 2048 Hz.
int BandOf(double Hz) { return static_cast<int>(Hz / (10 * 20000.0 / 2048)); }

TEST_F(GuiTest, EachRefreshDrawsTheLatestBlock) {
  TMainWindow& F = Open();
  Record(Block({{1000, 3000}}));
  F.Refresh();
  QList<QPointF> Bars = F.Spectrum->BarPoints();
  ASSERT_EQ(Bars.size(), 50);
  EXPECT_DOUBLE_EQ(Bars[0].x(), 0.0);
  EXPECT_NEAR(Bars[49].x(), 49 * 97.65625, 1e-3);
  EXPECT_EQ(PeakBar(Bars), BandOf(1000));
  EXPECT_EQ(F.DominantFrequencyLabel->text(), "1000");  // whole hertz, not the 996 of its bin
  EXPECT_EQ(F.Spectrum->BarOutline().size(), 200);      // four corners per bar
  EXPECT_FALSE(F.NewBlock());

  Record(Block({{3000, 3000}}));
  F.Refresh();
  Bars = F.Spectrum->BarPoints();
  EXPECT_EQ(PeakBar(Bars), BandOf(3000));
  EXPECT_EQ(F.DominantFrequencyLabel->text(), "3000");

  // Without a new block nothing changes, however many ticks pass.
  for (int i = 0; i < 10; ++i) F.Refresh();
  EXPECT_EQ(F.Spectrum->BarPoints(), Bars);
  EXPECT_EQ(F.InputLevelGauge->value(), 0);  // no mixer meter to read
}

TEST_F(GuiTest, FirstRefreshDesignsTheRestoredFilter) {
  PutSettings("[SETTINGS]\nFilterType=2\nFilterCenterFreq=2500\nFilterBandwidth=300\n");
  TMainWindow& F = Open();
  Record(Block({{1000, 3000}}));
  F.Refresh();
  EXPECT_FALSE(F.Filter->DesignPending());
  const TFIRAnalysis* Filter = &F.Engine()->Design();
  EXPECT_EQ(Filter->FilterType(), ftHighPass);
  EXPECT_EQ(Filter->CenterFrequency(), 2500.0f);
  EXPECT_EQ(Filter->TransitionBW1(), 0.0f);
  EXPECT_EQ(Filter->TransitionBW2(), 300.0f);

  // The response in percent over bins 1 to 511, positive values only.
  const QList<QPointF> R = F.Spectrum->DesignedResponse->points();
  ASSERT_GT(R.size(), 400);
  ASSERT_LE(R.size(), 511);
  EXPECT_NEAR(R.front().x(), 9.765625, 1e-3);
  EXPECT_LE(R.back().x(), 511 * 9.765625 + 1e-3);
  for (const QPointF& P : R) {
    EXPECT_GT(P.y(), 0);
    if (P.x() < 1500) {
      EXPECT_LT(P.y(), 5) << P.x();
    } else if (P.x() > 3500) {
      EXPECT_NEAR(P.y(), 100, 5) << P.x();
    }
  }
  // The next block takes a copy of the design into the live path; the next
  // refresh without a change leaves the response alone. The measured filter
  // never runs live: with the filter off the block is played as recorded.
  Record(Block({{1000, 3000}}));
  ASSERT_NE(F.Loop()->Stage().Current(), nullptr);
  EXPECT_EQ(F.Loop()->Stage().Current()->TapsLen(), Filter->Taps().Length);
  F.Refresh();
  ASSERT_NE(F.Shown(), nullptr);
  EXPECT_TRUE(std::equal(F.Shown()->Input, F.Shown()->Input + F.Shown()->Samples, F.Shown()->Output));
  EXPECT_EQ(F.Spectrum->DesignedResponse->points(), R);
}

TEST_F(GuiTest, FilterPanelLatchesTheCentreFrequency) {
  TMainWindow& F = Open();
  auto Apply = [&] {
    Record(Block({}));
    F.Refresh();
  };
  Apply();
  // Two moves of the centre before the next refresh: the label follows, the
  // first move is applied.
  F.Filter->CentreSlider->setValue(2500);
  F.Filter->CentreSlider->setValue(3000);
  EXPECT_EQ(F.Filter->CentreLabel->text(), "3000 Hz");
  EXPECT_EQ(F.Filter->DesignCentre(), 2500);
  Apply();
  EXPECT_EQ(F.Engine()->Design().CenterFrequency(), 2500.0f);
  // The later position is latched by that refresh and applied by the next one,
  // so the filter ends where the label says.
  EXPECT_TRUE(F.Filter->DesignPending());
  EXPECT_EQ(F.Filter->DesignCentre(), 3000);
  Apply();
  EXPECT_EQ(F.Engine()->Design().CenterFrequency(), 3000.0f);

  // High pass, width 300.
  F.Filter->TypeList->setCurrentIndex(2);
  F.Filter->TypeChosen();
  F.Filter->WidthSlider->setValue(300);
  EXPECT_EQ(F.Filter->WidthLabel->text(), "300 Hz");
  Apply();
  const TFIRAnalysis* Filter = &F.Engine()->Design();
  EXPECT_EQ(Filter->FilterType(), ftHighPass);
  EXPECT_EQ(Filter->CenterFrequency(), 3000.0f);  // the centre copied earlier
  EXPECT_EQ(Filter->TransitionBW1(), 0.0f);
  EXPECT_EQ(Filter->TransitionBW2(), 300.0f);

  // "Filter enabled" marks a redesign but never copies the centre.
  F.Filter->CentreSlider->setValue(4000);  // copies 4000
  Apply();
  F.Filter->EnabledBox->setChecked(true);
  F.Filter->CentreSlider->setValue(4500);  // a change is pending: not copied
  EXPECT_TRUE(F.Filter->DesignPending());
  EXPECT_EQ(F.Filter->DesignCentre(), 4000);

  // Band pass: the width on both sides.
  F.Filter->TypeList->setCurrentIndex(1);
  F.Filter->TypeChosen();
  Apply();
  EXPECT_EQ(Filter->FilterType(), ftBandPass);
  EXPECT_EQ(Filter->TransitionBW1(), 300.0f);
  EXPECT_EQ(Filter->TransitionBW2(), 300.0f);
}

TEST_F(GuiTest, FilterEnabledActsOnTheNextBlock) {
  PutSettings("[SETTINGS]\nFilterType=0\nFilterCenterFreq=1000\nFilterBandwidth=300\n");
  TMainWindow& F = Open();
  Record(Block({{3000, 3000}}));
  F.Refresh();  // designs the low pass
  F.Filter->EnabledBox->setChecked(true);
  std::vector<int16_t> Out;
  for (int i = 0; i < 3; ++i) Out = Record(Block({{3000, 3000}}));  // the filter settles within a block
  int Peak = 0;
  for (int16_t s : Out) Peak = std::max(Peak, std::abs(s - 170));
  EXPECT_LT(Peak, 100);  // 3000 Hz is in the low pass's stop band
  F.Filter->EnabledBox->setChecked(false);
  const std::vector<int16_t> In = Block({{3000, 3000}});
  // The next block fades from the filtered to the dry signal over its first
  // 10 ms; from then on the offset is removed and restored exactly.
  const std::vector<int16_t> Faded = Record(In);
  EXPECT_TRUE(std::equal(Faded.begin() + TLiveFilterStage::CrossfadeSamples, Faded.end(),
                         In.begin() + TLiveFilterStage::CrossfadeSamples));
  EXPECT_EQ(Record(In), In);
}

TEST_F(GuiTest, EqualizeShowsOnlyWhatRisesAboveTheReference) {
  TMainWindow& F = Open();
  const auto A = Block({{1000, 3000}});
  Record(A);
  F.Refresh();
  F.Spectrum->EqualizeButton->click();
  Record(A);  // captured as the reference
  F.Refresh();
  Record(A);
  F.Refresh();  // nothing above the reference
  for (const QPointF& Bar : F.Spectrum->BarPoints()) EXPECT_EQ(Bar.y(), 0.0) << Bar.x();
  EXPECT_NEAR(F.DominantFrequencyLabel->text().toInt(), 1000, 10);  // keeps the last dominant frequency
  Record(Block({{1000, 3000}, {3000, 2000}}));
  F.Refresh();
  const QList<QPointF> Bars = F.Spectrum->BarPoints();
  EXPECT_EQ(PeakBar(Bars), BandOf(3000));
  EXPECT_LT(Bars[BandOf(1000)].y(), 0.01 * Bars[BandOf(3000)].y());  // only the new tone's leakage
}

TEST_F(GuiTest, SpectrumPeakHoldRisesAndRefreshResetsIt) {
  TMainWindow& F = Open();
  Record(Block({{1000, 3000}}));
  F.Refresh();
  const double Top = F.Spectrum->AmplitudeAxis->max();
  EXPECT_NEAR(Top, F.Shown()->MaxAmplitude, 1e-3);
  EXPECT_GT(Top, 1000);
  Record(Block({{1000, 300}}));
  F.Refresh();
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->max(), Top);  // never falls
  F.Spectrum->Scale.Refresh->click();
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->max(), 1);
  Record(Block({{1000, 300}}));
  F.Refresh();
  EXPECT_NEAR(F.Spectrum->AmplitudeAxis->max(), F.Shown()->MaxAmplitude, 1e-3);
  EXPECT_LT(F.Spectrum->AmplitudeAxis->max(), Top);
}

TEST_F(GuiTest, ScaleModes) {
  TMainWindow& F = Open();
  struct Case {
    int Index;
    bool Automatic, SliderOn, RefreshOn;
    double Max;
  };
  const Case Cases[] = {{2, false, true, false, 300}, {1, true, false, false, -1}, {0, false, false, true, 1}};
  F.Spectrum->Scale.ManualMax->setValue(300);
  F.Plot->Scale.ManualMax->setValue(300);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Index);
    F.Spectrum->Scale.List->setCurrentIndex(C.Index);
    F.Spectrum->ScaleChosen();
    F.Plot->Scale.List->setCurrentIndex(C.Index);
    F.Plot->ScaleChosen();
    EXPECT_EQ(F.Spectrum->AxisAutomatic(), C.Automatic);
    EXPECT_EQ(F.Plot->AxisAutomatic(), C.Automatic);
    EXPECT_EQ(F.Spectrum->Scale.ManualMax->isEnabled(), C.SliderOn);
    EXPECT_EQ(F.Plot->Scale.ManualMax->isEnabled(), C.SliderOn);
    EXPECT_EQ(F.Spectrum->Scale.Refresh->isEnabled(), C.RefreshOn);
    EXPECT_EQ(F.Plot->Scale.Refresh->isEnabled(), C.RefreshOn);
    if (C.Max > 0) {
      EXPECT_EQ(F.Spectrum->AmplitudeAxis->max(), C.Max);
      EXPECT_EQ(F.Plot->ValueAxis->max(), C.Max);
      EXPECT_EQ(F.Plot->ValueAxis->min(), 0);
    }
  }
  EXPECT_EQ(F.Spectrum->Scale.ManualLabel->text(), "300");
  // Manual: the slider moves the axis.
  F.Plot->Scale.List->setCurrentIndex(2);
  F.Plot->ScaleChosen();
  F.Plot->Scale.ManualMax->setValue(1234);
  EXPECT_EQ(F.Plot->ValueAxis->max(), 1234);
  EXPECT_EQ(F.Plot->Scale.ManualLabel->text(), "1234");
  // Automatic: the axes follow the data.
  F.Spectrum->Scale.List->setCurrentIndex(1);
  F.Spectrum->ScaleChosen();
  F.Plot->EnabledBox->setChecked(true);
  F.Plot->FunctionList->setCurrentIndex(2);
  F.Plot->Scale.List->setCurrentIndex(1);
  F.Plot->ScaleChosen();
  for (int i = 0; i < 2; ++i) {
    Record(Block({{1000, 3000}}));
    F.Refresh();
  }
  EXPECT_GE(F.Spectrum->AmplitudeAxis->max(), F.Shown()->BandPeak[BandOf(1000)]);
  EXPECT_LT(F.Spectrum->AmplitudeAxis->max(), 1.1 * F.Shown()->BandPeak[BandOf(1000)]);
  EXPECT_GE(F.Plot->ValueAxis->max(), 3000);
  EXPECT_LT(F.Plot->ValueAxis->max(), 3300);
}

TEST_F(GuiTest, PlotScrollsKeepsTheLatestFiveThousandAndResets) {
  PutSettings("[SETTINGS]\nPlotOn=1\nPlotFunction=1\n");
  TMainWindow& F = Open();
  EXPECT_EQ(F.Plot->ValueAxis->titleText(), "Frequency [Hz]");
  Record(Block({{1000, 3000}}));
  F.Refresh();
  struct Step {
    int Refreshes, Points;
    double Min, Max;
  };
  // Past 5000 points the oldest go and the plot goes on.
  const Step Steps[] = {{201, 201, 0, 200}, {202, 202, 1, 201}, {5000, 5000, 4799, 4999}, {5003, 5000, 4802, 5002}};
  int Done = 1;
  for (const Step& S : Steps) {
    while (Done < S.Refreshes) {
      F.MarkNewBlock();
      F.Refresh();
      ++Done;
    }
    // The plot draws a few points at a time; drawn now, the time axis shows
    // the latest 200 and the chart holds only the points on it.
    F.Redraw();
    EXPECT_EQ(F.Plot->Points().size(), S.Points);
    EXPECT_EQ(F.Plot->TimeAxis->min(), S.Min);
    EXPECT_EQ(F.Plot->TimeAxis->max(), S.Max);
    EXPECT_EQ(F.Plot->Curve->at(0).x(), std::max(S.Min - 1, 0.0));
    EXPECT_EQ(F.Plot->Curve->at(F.Plot->Curve->count() - 1).x(), S.Points == 5000 ? S.Max : S.Points - 1);
  }
  EXPECT_EQ(F.Plot->PlotCount(), 5003);
  EXPECT_EQ(F.Plot->Points().front().x(), 3);
  EXPECT_EQ(F.Plot->Points().back().x(), 5002);
  // The dominant frequency in hertz; peak hold adds 1.
  const double Hz = F.Shown()->DominantHz;
  EXPECT_NEAR(Hz, 1000, 0.5);
  EXPECT_EQ(F.Plot->Points().back().y(), Hz);
  EXPECT_EQ(F.Plot->ValueAxis->max(), Hz + 1);

  // The axis is titled for the plot function.
  const char* const Titles[] = {"Amplitude", "Frequency [Hz]", "Amplitude"};
  for (int i : {0, 2, 1}) {
    F.Plot->FunctionList->setCurrentIndex(i);
    EXPECT_EQ(F.Plot->ValueAxis->titleText(), Titles[i]);
  }

  // Both reset buttons clear the plot (and only the plot).
  for (QPushButton* Reset : {F.Plot->ResetButton, F.Spectrum->ResetButton}) {
    const QList<QPointF> Bars = F.Spectrum->BarPoints();
    Reset->click();
    EXPECT_EQ(F.Plot->Curve->count(), 0);
    EXPECT_TRUE(F.Plot->Points().isEmpty());
    EXPECT_EQ(F.Plot->PlotCount(), 0);
    EXPECT_EQ(F.Plot->TimeAxis->min(), 0);
    EXPECT_EQ(F.Plot->TimeAxis->max(), 200);
    EXPECT_EQ(F.Plot->ValueAxis->max(), 1);
    EXPECT_EQ(F.Spectrum->BarPoints(), Bars);
    F.MarkNewBlock();
    F.Refresh();
    EXPECT_EQ(F.Plot->Curve->count(), 1);
  }
}

// A window nobody sees draws nothing; the data goes on, and the window
// draws it all at the first refresh after it is seen again.
TEST_F(GuiTest, NothingIsDrawnWhileMinimisedAndTheWindowCatchesUpWhenSeenAgain) {
  PutSettings("[SETTINGS]\nPlotOn=1\nPlotFunction=1\n");
  TMainWindow& F = Open();
  Record(Block({{1000, 3000}}));
  F.Refresh();
  const uint64_t Draws = F.Draws();
  const QList<QPointF> Bars = F.Spectrum->BarOutline();
  const qsizetype Drawn = F.Plot->Curve->count();
  const QString Response = F.Spectrum->ResponseLabel->text();
  ASSERT_EQ(F.DominantFrequencyLabel->text(), "1000");

  F.showMinimized();
  EXPECT_FALSE(F.DisplayVisible());
  for (int b = 0; b < 7; ++b) {
    Record(Block({{2000, 3000}}));
    F.Refresh();
  }
  EXPECT_EQ(F.Draws(), Draws);
  EXPECT_EQ(F.Spectrum->BarOutline(), Bars);
  EXPECT_EQ(F.Plot->Curve->count(), Drawn);
  EXPECT_EQ(F.Spectrum->ResponseLabel->text(), Response);
  EXPECT_EQ(F.DominantFrequencyLabel->text(), "1000");
  EXPECT_EQ(F.Plot->Points().size(), 8);       // the plot's values go on
  EXPECT_EQ(F.Spectrum->Meter().Blocks(), 5);  // the blocks after the first design may fade

  F.showNormal();
  EXPECT_TRUE(F.DisplayVisible());
  F.Refresh();  // no new block: the window catches up
  EXPECT_EQ(F.Draws(), Draws + 1);
  EXPECT_NE(F.Spectrum->BarOutline(), Bars);
  EXPECT_EQ(F.Plot->Curve->count(), 8);
  EXPECT_TRUE(F.Spectrum->ResponseLabel->text().startsWith("Blocks measured: 5"))
      << F.Spectrum->ResponseLabel->text().toStdString();
  EXPECT_EQ(F.DominantFrequencyLabel->text(), "2000");
  F.Refresh();  // nothing new, nothing drawn
  EXPECT_EQ(F.Draws(), Draws + 1);
}

TEST_F(GuiTest, MovingAveragesRampUpOverTheirWindow) {
  struct Case {
    int Smoothing, Window;
  };
  for (const Case C : {Case{0, 1}, Case{1, 20}, Case{2, 35}, Case{3, 51}}) {
    SCOPED_TRACE(C.Smoothing);
    PutSettings("[SETTINGS]\nPlotOn=1\nPlotFunction=2\nPlotSmoothingType=" + std::to_string(C.Smoothing) + "\n");
    TMainWindow& F = Open();
    // Realtime amplitude: the largest absolute sample of the processed block.
    const double c = 1200;
    for (int k = 1; k <= C.Window + 5; ++k) {
      Record(Block({}, k % 2 ? c : -c));
      F.Refresh();
      ASSERT_EQ(F.Plot->Points().size(), k);
      EXPECT_NEAR(F.Plot->Points()[k - 1].y(), c * std::min(k, C.Window) / C.Window, 1e-3) << k;
    }
    Form.reset();
  }
}

TEST_F(GuiTest, ExponentialDecayFollowsItsControls) {
  TMainWindow& F = Open();
  F.Spectrum->DecayFactorList->setCurrentIndex(2);
  F.Spectrum->DecayBox->setChecked(true);
  EXPECT_EQ(F.Engine()->SpectrumAveraging(), avInfiniteExponential);
  EXPECT_EQ(F.Engine()->SpectrumDecay(), 30);
  EXPECT_TRUE(F.Spectrum->DecayFactorList->isEnabled());
  F.Spectrum->DecayFactorList->setCurrentIndex(3);
  F.Spectrum->DecayFactorChosen();
  EXPECT_EQ(F.Engine()->SpectrumDecay(), 70);
  F.Spectrum->DecayBox->setChecked(false);
  EXPECT_EQ(F.Engine()->SpectrumAveraging(), avNone);
  EXPECT_FALSE(F.Spectrum->DecayFactorList->isEnabled());
}

TEST_F(GuiTest, SpectrumDisabledClearsTheBars) {
  TMainWindow& F = Open();
  for (int i = 0; i < 2; ++i) {
    Record(Block({{1000, 3000}}));
    F.Refresh();
  }
  ASSERT_EQ(F.Spectrum->BarPoints().size(), 50);
  F.Spectrum->EnabledBox->setChecked(false);
  EXPECT_TRUE(F.Spectrum->BarPoints().empty());
  Record(Block({{1000, 3000}}));
  F.Refresh();
  EXPECT_TRUE(F.Spectrum->BarPoints().empty());
  EXPECT_NEAR(F.DominantFrequencyLabel->text().toInt(), 1000, 10);  // the analysis goes on
  F.Spectrum->EnabledBox->setChecked(true);
  Record(Block({{1000, 3000}}));
  F.Refresh();
  EXPECT_EQ(F.Spectrum->BarPoints().size(), 50);
}

TEST_F(GuiTest, TestButtonWritesTheDominantFigures) {
  TMainWindow& F = Open();
  Record(Block({{2000, 3000}}));
  F.Refresh();
  F.Plot->TestButton->click();
  EXPECT_TRUE(F.ReportMemo->toPlainText().startsWith("Dominant frequency " + F.DominantFrequencyLabel->text() + " Hz"))
      << F.ReportMemo->toPlainText().toStdString();
}

TEST_F(GuiTest, AnExceptionInAHandlerShowsAnErrorBox) {
  TMainWindow& F = Open();
  // A settings file that cannot be written makes "Exit" fail in its handler.
  fs::create_directory(IniName);
  F.show();
  F.ExitAction->trigger();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Unable to write to " + IniName + ": not a regular file");
  // The program goes on: later handlers still run (the closed window takes
  // the block and draws nothing).
  Record(Block({{1000, 3000}}));
  F.Refresh();
  ASSERT_NE(F.Shown(), nullptr);
  EXPECT_NEAR(F.Shown()->DominantHz, 1000, 1);
}

}  // namespace
}  // namespace quellmarin::testing
