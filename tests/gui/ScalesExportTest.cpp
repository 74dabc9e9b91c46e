// The spectrum's scales (dB over a chosen range, a logarithmic frequency
// axis, round ticks), freezing the charts, exporting them, and the settings
// keys of those choices.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>
#include <cmath>

#include "GuiFixture.h"
#include "app/charts/ChartExport.h"

namespace quellmarin::testing {
namespace {

// A step of the form 1, 2 or 5 x 10^n.
bool IsRoundStep(double Step) {
  // Rejects zero and negative steps; the negated comparison also turns NaN away, since any
  // comparison with NaN is false.
  if (!(Step > 0)) return false;
  // The mantissa divides by the power of ten below the step, e.g. 0.2 gives floor(-0.699) = -1 and
  // mantissa 2, 50 gives exponent 1 and mantissa 5; the 1e-9 nudge keeps an exact power such as
  // 1000, whose log10 can come out just under 3, from getting mantissa 10.
  const double Mantissa = Step / std::pow(10.0, std::floor(std::log10(Step) + 1e-9));
  return std::fabs(Mantissa - 1) < 1e-9 || std::fabs(Mantissa - 2) < 1e-9 || std::fabs(Mantissa - 5) < 1e-9;
}

// Adds to the GUI fixture one helper that opens a window with a filter designed and a block
// already drawn, so each scale test starts from populated charts.
class ScalesTest : public GuiTest {
protected:
  // A window with the filter on (band pass around 2 kHz) that has shown a
  // block of a 1 kHz tone.
  TMainWindow& ShowTone(const std::string& Settings = "") {
    // The caller's keys are appended inside the same section, so a test can add plot settings
    // without repeating the filter ones.
    PutSettings("[SETTINGS]\nFilterOn=1\nFilterType=1\nFilterCenterFreq=2000\n" + Settings);
    TMainWindow& F = Open();
    // The second tone at amplitude 30 is a hundred times weaker than the first, so the bars cover
    // a wide spread of levels for the dB checks.
    Record(Block({{1000, 3000}, {3000, 30}}));
    F.Refresh();
    return F;
  }
};

TEST_F(ScalesTest, DbScaleShowsTheBarsAndTheDesignInDbOverTheChosenRange) {
  TMainWindow& F = ShowTone();
  // Kept in linear units so the dB bars can be checked against these same amplitudes and the
  // switch back to linear compared exactly.
  const QList<QPointF> Linear = F.Spectrum->ShownBars();
  ASSERT_FALSE(Linear.isEmpty());
  EXPECT_EQ(F.Spectrum->AmplitudeTitle(), "Amplitude");
  // Peak hold grew the axis to the block's largest band (no round number);
  // its ticks stay on round values.
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->max(), F.Spectrum->AmplitudeTop());
  EXPECT_TRUE(IsRoundStep(F.Spectrum->AmplitudeAxis->tickInterval())) << F.Spectrum->AmplitudeAxis->tickInterval();
  // The automatic ticks leave at most six intervals below the top of the axis.
  EXPECT_LE(F.Spectrum->AmplitudeAxis->max() / F.Spectrum->AmplitudeAxis->tickInterval(), 6);

  // 140 lies beyond the default range of 120, so the axis must widen as well as narrow.
  for (int Range : {40, 80, 140}) {
    SCOPED_TRACE(Range);
    // Only the first pass changes the box; later passes check that a range move alone re-derives
    // the axis, labels and bars.
    F.Spectrum->DbBox->setChecked(true);
    F.Spectrum->DbRangeSlider->setValue(Range);
    EXPECT_EQ(F.Spectrum->AmplitudeAxis->titleText(), "Amplitude [dBFS]");
    EXPECT_EQ(F.Spectrum->DbRangeLabel->text(), QString("%1 dB").arg(Range));
    // The bars in dBFS of the same amplitudes, drawn from the axis's bottom.
    const QList<QPointF> Db = F.Spectrum->ShownBars();
    const double FullScale = F.Spectrum->FullScale();
    EXPECT_NEAR(FullScale, 32768.0 * 2000 / 2048, 1e-2);  // 2000 samples in a transform of 2048
    ASSERT_EQ(Db.size(), Linear.size());
    for (qsizetype i = 0; i < Db.size(); ++i)
      if (Linear[i].y() > 0) {
        EXPECT_NEAR(Db[i].y(), 20 * std::log10(Linear[i].y() / FullScale), 1e-6) << i;
      }
    const QValueAxis* Axis = F.Spectrum->AmplitudeAxis;
    // The axis is exactly the chosen range wide, topped at a multiple of 10 at or above the peak:
    // a peak at -7.3 dBFS with range 40 gives 0 to -40.
    EXPECT_DOUBLE_EQ(Axis->max() - Axis->min(), Range);
    EXPECT_EQ(std::fmod(Axis->max(), 10.0), 0.0);
    EXPECT_GE(Axis->max(), 20 * std::log10(F.Spectrum->AmplitudeTop() / FullScale));
    EXPECT_TRUE(IsRoundStep(Axis->tickInterval())) << Axis->tickInterval();
    // Bars weaker than the range are drawn at the bottom of the axis, never below it.
    for (const QPointF& P : F.Spectrum->BarOutline()) EXPECT_GE(P.y(), Axis->min());
    // The design reads in dB on the response axis, which spans the range.
    EXPECT_EQ(F.Spectrum->MeasuredAxis->min(), -Range);
    EXPECT_FALSE(F.Spectrum->DesignAxis->isVisible());
    double Top = -1e9;
    for (const QPointF& P : F.Spectrum->DesignedResponse->points()) {
      EXPECT_GE(P.y(), -Range);
      Top = std::max(Top, P.y());
    }
    EXPECT_NEAR(Top, 0, 0.1);  // the pass band
    EXPECT_TRUE(IsRoundStep(F.Spectrum->MeasuredAxis->tickInterval()));
  }
  // Back to linear: the same bars and the design in percent.
  F.Spectrum->DbBox->setChecked(false);
  // Switching back must give the same points exactly, not values recomputed from dB.
  EXPECT_EQ(F.Spectrum->ShownBars(), Linear);
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->min(), 0);
  EXPECT_TRUE(F.Spectrum->DesignAxis->isVisible());
  double Top = 0;
  for (const QPointF& P : F.Spectrum->DesignedResponse->points()) Top = std::max(Top, P.y());
  EXPECT_NEAR(Top, 100, 1);
}

// Every series must move to the logarithmic axis, since a series left on the linear one would be
// drawn against the wrong scale.
TEST_F(ScalesTest, LogarithmicFrequencyAxisCarriesEverySeriesAndOnlyPositiveFrequencies) {
  TMainWindow& F = ShowTone();
  // The outline's point count is compared after the switch back to linear.
  const qsizetype Bars = F.Spectrum->BarOutline().size();
  F.Spectrum->LogFrequencyBox->setChecked(true);
  QAbstractSeries* const Series[] = {F.Spectrum->Bars, F.Spectrum->DesignedResponse, F.Spectrum->MeasuredResponse};
  for (QAbstractSeries* S : Series) {
    EXPECT_TRUE(S->attachedAxes().contains(F.Spectrum->LogFrequencyAxis));
    EXPECT_FALSE(S->attachedAxes().contains(F.Spectrum->FrequencyAxis));
  }
  EXPECT_TRUE(F.Spectrum->LogFrequencyAxis->isVisible());
  EXPECT_FALSE(F.Spectrum->FrequencyAxis->isVisible());
  // A new block after the switch makes the bars be built for the logarithmic axis.
  Record(Block({{1000, 3000}}));
  F.Refresh();
  // The lowest band starts at 0 Hz in linear, which a logarithmic axis cannot show, so its outline
  // begins at 10 Hz or above.
  for (const QPointF& P : F.Spectrum->BarOutline()) EXPECT_GE(P.x(), 10.0);
  for (const QPointF& P : F.Spectrum->DesignedResponse->points()) EXPECT_GT(P.x(), 0.0);

  F.Spectrum->LogFrequencyBox->setChecked(false);
  for (QAbstractSeries* S : Series) EXPECT_TRUE(S->attachedAxes().contains(F.Spectrum->FrequencyAxis));
  EXPECT_EQ(F.Spectrum->BarOutline().size(), Bars);
  EXPECT_TRUE(IsRoundStep(F.Spectrum->FrequencyAxis->tickInterval()));
}

TEST_F(ScalesTest, TheScaleChoicesAreKeptUnderTheirOwnKeys) {
  {
    TMainWindow& F = Open();
    EXPECT_FALSE(F.Spectrum->InDb());
    EXPECT_EQ(F.Spectrum->DbRange(), 120);
    EXPECT_FALSE(F.Spectrum->LogFrequency());
    F.Spectrum->DbBox->setChecked(true);
    F.Spectrum->DbRangeSlider->setValue(60);
    F.Spectrum->LogFrequencyBox->setChecked(true);
    // Closing the window is what writes the settings; resetting the form destroys it so the next
    // open starts afresh.
    F.close();
    Form.reset();
  }
  const std::string Saved = GetSettings();
  // The three keys must follow ExpDecayOn, in this order, with the values chosen above.
  EXPECT_NE(Saved.find("ExpDecayOn=0\nSpectrumDb=1\nSpectrumDbRange=60\nLogFrequency=1\n"), std::string::npos) << Saved;
  TMainWindow& F = Open();
  EXPECT_TRUE(F.Spectrum->InDb());
  EXPECT_EQ(F.Spectrum->DbRange(), 60);
  EXPECT_TRUE(F.Spectrum->LogFrequency());
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->titleText(), "Amplitude [dBFS]");
  // The restored range must reach the axes at start, not only the stored value.
  EXPECT_EQ(F.Spectrum->MeasuredAxis->min(), -60);
  EXPECT_TRUE(F.Spectrum->Bars->attachedAxes().contains(F.Spectrum->LogFrequencyAxis));
  // Set back to their defaults, the keys stay in the file with those values.
  F.Spectrum->DbBox->setChecked(false);
  F.close();
  // A default value is still written rather than its key being dropped.
  EXPECT_NE(GetSettings().find("SpectrumDb=0\n"), std::string::npos);
}

TEST_F(ScalesTest, FreezeHoldsTheChartsWhileTheSoundGoesOn) {
  TMainWindow& F = ShowTone("PlotOn=1\nPlotFunction=1\n");
  const QList<QPointF> Bars = F.Spectrum->BarOutline();
  const qsizetype Points = F.Plot->Points().size();
  const QString Hz = F.DominantFrequencyLabel->text();
  F.FreezeButton->click();
  for (int b = 0; b < 3; ++b) {
    Record(Block({{2100, 8000}}));
    F.Refresh();
  }
  EXPECT_EQ(F.Spectrum->BarOutline(), Bars);
  EXPECT_EQ(F.Plot->Points().size(), Points);
  EXPECT_EQ(F.DominantFrequencyLabel->text(), Hz);
  // One block from ShowTone plus the three sent while frozen.
  EXPECT_EQ(F.Loop()->Blocks(), 4u);  // the blocks went on through the loop
  F.FreezeButton->click();
  Record(Block({{2100, 8000}}));
  F.Refresh();
  EXPECT_NE(F.Spectrum->BarOutline(), Bars);
  EXPECT_EQ(F.Plot->Points().size(), Points + 1);
  EXPECT_NEAR(F.DominantFrequencyLabel->text().toInt(), 2100, 2);
}

TEST_F(ScalesTest, ExportedCsvReadsBackAsShownAndPngAsTheChart) {
  TMainWindow& F = ShowTone("PlotOn=1\nPlotFunction=1\n");
  for (int b = 0; b < 4; ++b) {
    // Tones at 1000, 1250, 1500 and 1750 Hz, so the plot holds five distinct values with the first
    // block.
    Record(Block({{1000 + 250.0 * b, 3000}}));
    F.Refresh();
  }
  // A fixed size gives the chart view a definite grab to compare the image against.
  F.resize(1000, 680);
  for (bool Db : {false, true}) {
    SCOPED_TRACE(Db);
    F.Spectrum->DbBox->setChecked(Db);
    const QString Spectrum = QString::fromStdString((Folder / "spectrum.csv").string());
    const QString Plot = QString::fromStdString((Folder / "plot.csv").string());
    QString Error, X, Y;
    QList<QPointF> Read;
    ASSERT_TRUE(F.SaveSpectrumCsv(Spectrum, Error)) << Error.toStdString();
    ASSERT_TRUE(ReadCsv(Spectrum, X, Y, Read));
    EXPECT_EQ(X, "Frequency [Hz]");
    EXPECT_EQ(Y, Db ? "Amplitude [dBFS]" : "Amplitude");
    const QList<QPointF> Shown = F.Spectrum->ShownBars();
    ASSERT_EQ(Read.size(), Shown.size());
    for (qsizetype i = 0; i < Read.size(); ++i) {
      EXPECT_NEAR(Read[i].x(), Shown[i].x(), 1e-9 * std::fabs(Shown[i].x()));
      // The relative tolerance allows for decimal round trips; the small absolute term keeps zero
      // bars from needing exact equality.
      EXPECT_NEAR(Read[i].y(), Shown[i].y(), 1e-9 * std::fabs(Shown[i].y()) + 1e-12);
    }
    ASSERT_TRUE(F.SavePlotCsv(Plot, Error)) << Error.toStdString();
    ASSERT_TRUE(ReadCsv(Plot, X, Y, Read));
    EXPECT_EQ(X, "Time");
    EXPECT_EQ(Y, "Frequency [Hz]");
    ASSERT_EQ(Read.size(), 5);
    EXPECT_TRUE(IsRoundStep(F.Plot->ValueAxis->tickInterval())) << F.Plot->ValueAxis->tickInterval();
    EXPECT_TRUE(IsRoundStep(F.Plot->TimeAxis->tickInterval())) << F.Plot->TimeAxis->tickInterval();
    for (qsizetype i = 0; i < Read.size(); ++i) {
      // Time values are whole counts, so they must read back exactly.
      EXPECT_EQ(Read[i].x(), F.Plot->Points()[i].x());
      EXPECT_NEAR(Read[i].y(), F.Plot->Points()[i].y(), 1e-6);
    }
  }
  const QString Png = QString::fromStdString((Folder / "spectrum.png").string());
  QString Error;
  ASSERT_TRUE(F.SaveSpectrumPng(Png, Error)) << Error.toStdString();
  const QImage Picture(Png);
  // The image must match the chart view's own pixel size.
  EXPECT_EQ(Picture.size(), F.Spectrum->View->grab().size());
}

TEST_F(ScalesTest, FailedExportNamesTheFileAndLeavesNothingBehind) {
  TMainWindow& F = ShowTone();
  // A path under a regular file cannot be created, not even by root.
  PutSettings("[SETTINGS]\n");
  const QString Bad = QString::fromStdString((Folder / "quellmarin.INI" / "spectrum.csv").string());
  // Member pointers let one loop drive both save methods, which share the same signature.
  const struct {
    const char* Name;
    bool (TMainWindow::*Save)(const QString&, QString&);
  } Cases[] = {{"csv", &TMainWindow::SaveSpectrumCsv}, {"png", &TMainWindow::SavePlotPng}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    QString Error;
    EXPECT_FALSE((F.*C.Save)(Bad, Error));
    EXPECT_TRUE(Error.startsWith("Unable to write to " + Bad + ": ")) << Error.toStdString();
    // Something must follow the prefix: the reason the write failed.
    EXPECT_GT(Error.size(), ("Unable to write to " + Bad + ": ").size());
  }
  // Through the menu: the name comes from the save dialog, the failure goes
  // to the status bar and an error box.
  SaveNameHook = [&](const QString&, const QString&) { return Bad; };
  F.ExportSpectrumCsvAction->trigger();
  SaveNameHook = nullptr;
  ASSERT_EQ(Errors.size(), 1u);
  // The status bar shows the same text as the error box.
  EXPECT_EQ(F.StatusPanels[2]->text().toStdString(), Errors[0]);
  // A failed export leaves the settings file as it was.
  EXPECT_EQ(GetSettings(), "[SETTINGS]\n");
  std::vector<std::string> Left;
  for (const auto& E : fs::directory_iterator(Folder)) Left.push_back(E.path().filename().string());
  // Only the settings file remains, so no partial export is left in the folder.
  EXPECT_EQ(Left, std::vector<std::string>{"quellmarin.INI"});
}

}  // namespace
}  // namespace quellmarin::testing
