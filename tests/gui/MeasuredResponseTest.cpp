// The measured response in the window: white noise through the live path,
// drawn over the design with the achieved figures beside the designed ones,
// started afresh for every new design.
//
// QM_SCREENSHOT_DIR=<folder> also writes the spectrum chart of each filter
// type as response-<type>.png there, and in dB as response-<type>-db.png.

#include <QGroupBox>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <cstdlib>
#include <random>

#include "GuiFixture.h"

namespace quellmarin::testing {
namespace {

std::vector<int16_t> Noise(std::mt19937& Gen) {
  std::uniform_int_distribution<int> d(-6000, 6000);
  std::vector<int16_t> v(2000);
  for (auto& s : v) s = static_cast<int16_t>(170 + d(Gen));
  return v;
}

TEST_F(GuiTest, MeasuredResponseOnNoiseMatchesTheDesign) {
  const struct {
    const char* Name;
    int Type, Centre;
  } Cases[] = {{"lowpass", 0, 1500}, {"bandpass", 1, 2500}, {"highpass", 2, 3000}};
  const char* Shots = std::getenv("QM_SCREENSHOT_DIR");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    PutSettings("[SETTINGS]\nFilterOn=1\nFilterType=" + std::to_string(C.Type) +
                "\nFilterCenterFreq=" + std::to_string(C.Centre) + "\nFilterBandwidth=300\n");
    TMainWindow& F = Open();
    EXPECT_EQ(F.Spectrum->MeasuredAxis->titleText(), "Measured response [dB]");
    EXPECT_EQ(F.Spectrum->DesignAxis->titleText(), "Designed response [%]");
    EXPECT_EQ(F.Spectrum->DesignAxis->tickInterval(), 20);    // round ticks: 0 to 101 %
    EXPECT_EQ(F.Spectrum->MeasuredAxis->tickInterval(), 20);  // -120 to 10 dB
    std::mt19937 Gen(11);
    for (int b = 0; b < 40; ++b) {
      Record(Noise(Gen));
      F.Refresh();
    }
    // The first refresh designs the filter; the two blocks after it may fade.
    EXPECT_EQ(F.Spectrum->Meter().Blocks(), 37);
    // The measured response is drawn once a second as it settles: drawn now.
    F.Redraw();
    const TFIRAnalysis& Design = F.Engine()->Design();
    const float* Designed = F.Engine()->DesignedResponse().Amplitude;
    const QList<QPointF> Measured = F.Spectrum->MeasuredResponse->points();
    // Measured, the design reads on the measured response's axis in dB, even
    // on the linear amplitude scale: one unit, one axis.
    EXPECT_FALSE(F.Spectrum->InDb());
    EXPECT_TRUE(F.Spectrum->DesignedResponse->attachedAxes().contains(F.Spectrum->MeasuredAxis));
    EXPECT_FALSE(F.Spectrum->DesignAxis->isVisible());
    EXPECT_EQ(F.Spectrum->MeasuredAxis->titleText(), "Response [dB]");
    for (const QPointF& P : F.Spectrum->DesignedResponse->points()) {
      const int k = static_cast<int>(std::lround(P.x() / (20000.0 / 2048)));
      ASSERT_NEAR(P.y(), std::max(20 * std::log10(Designed[k] / 100.0), F.Spectrum->MeasuredAxis->min()), 1e-3)
          << P.x();
    }
    // Every bin up to 5 kHz has energy; the two lowest sit in the window's
    // main lobe around 0 Hz.
    ASSERT_EQ(Measured.size(), TResponseMeter::Bins / 2 - 3);
    const double StopPercent = 100.0 * std::pow(10.0, -Design.StopBandAtt() / 20.0);
    for (int k = 3; k < TResponseMeter::Bins / 2; ++k) {
      const QPointF& P = Measured[k - 3];
      ASSERT_DOUBLE_EQ(P.x(), k * 20000.0 / 2048);
      // Within 1 dB where the design passes (down to -20 dB, for the band
      // pass's peak), the design's attenuation reached in its stop band.
      const double Want = 20 * std::log10(Designed[k] / 100.0);
      if (Want >= -20.0) {
        EXPECT_NEAR(P.y(), Want, 1.0) << P.x();
      } else if (Designed[k] < StopPercent) {
        EXPECT_LT(P.y(), -Design.StopBandAtt() + 1.0) << P.x();
      }
    }
    // Measured against the choice, 60 dB and its ripple (the design itself
    // may be made for a little more).
    const double Chosen = F.Engine()->Figures().ChosenAttDb;
    ASSERT_EQ(Chosen, 60.0);
    const TResponseMeter::TFigures Fig =
        F.Spectrum->Meter().Figures(Designed, TResponseMeter::Bins, std::pow(10.0, -Chosen / 20), Chosen);
    const QString Text = F.Spectrum->ResponseLabel->text();
    EXPECT_TRUE(
        Text.contains(QString("Stop-band attenuation: %1 dB (design 60.0 dB)").arg(Fig.StopBandAttDb, 0, 'f', 1)))
        << Text.toStdString();
    // Every type has a pass band within the ripple, the band pass its 500 Hz.
    const QString Ripple = Fig.PassBins > 0 ? QString("\u00b1%1 dB").arg(Fig.RippleDb, 0, 'f', 3) : QString("-");
    EXPECT_TRUE(Text.contains("Pass-band ripple: " + Ripple + " (design \u00b10.009 dB)")) << Text.toStdString();
    EXPECT_GT(Fig.StopBandAttDb, 59.0);
    EXPECT_LT(Fig.RippleDb, 0.1);
    EXPECT_GT(Fig.PassBins, 0);
    // The filter page shows the same figures once it is chosen (it follows
    // the measurement only while it is shown).
    F.Pages->setCurrentIndex(1);
    EXPECT_EQ(
        F.Filter->MeasuredLabel->text(),
        QString("Measured over 37 blocks (Spectrum page): %1 dB, %2").arg(Fig.StopBandAttDb, 0, 'f', 1).arg(Ripple));

    if (Shots) {
      F.resize(1000, 680);
      F.show();
      QApplication::processEvents();
      EXPECT_TRUE(F.Spectrum->View->grab().save(QString("%1/response-%2.png").arg(Shots, C.Name)));
      // In dB the design and the measurement read on one axis.
      F.Spectrum->DbBox->setChecked(true);
      QApplication::processEvents();
      EXPECT_TRUE(F.Spectrum->View->grab().save(QString("%1/response-%2-db.png").arg(Shots, C.Name)));
      F.Spectrum->DbBox->setChecked(false);
    }

    // A new design: the measurement starts afresh, leaving out the blocks
    // that fade over to it.
    F.Filter->CentreSlider->setValue(C.Centre + 500);
    Record(Noise(Gen));
    F.Refresh();
    EXPECT_EQ(F.Spectrum->Meter().Blocks(), 0);
    EXPECT_EQ(F.Spectrum->MeasuredResponse->count(), 0);
    for (int b = 0; b < 3; ++b) {
      Record(Noise(Gen));
      F.Refresh();
    }
    EXPECT_EQ(F.Spectrum->Meter().Blocks(), 1);
    // The output lags by the live path's one delay, which no design of the
    // width slider exceeds.
    EXPECT_GE(F.Loop()->Stage().CommonDelay(), F.Engine()->Design().Taps().Length / 2);
    EXPECT_EQ(F.Spectrum->Meter().Delay(), F.Loop()->Stage().CommonDelay());
    // Filter off: the output is the input, 0 dB throughout.
    F.Filter->EnabledBox->setChecked(false);
    for (int b = 0; b < 4; ++b) {
      Record(Noise(Gen));
      F.Refresh();
    }
    EXPECT_EQ(F.Spectrum->Meter().Delay(), 0);
    EXPECT_TRUE(F.Spectrum->ResponseLabel->text().contains("(filter off)"));
    for (const QPointF& P : F.Spectrum->MeasuredResponse->points()) EXPECT_NEAR(P.y(), 0.0, 0.01) << P.x();
    Form.reset();
  }
}

}  // namespace
}  // namespace quellmarin::testing
