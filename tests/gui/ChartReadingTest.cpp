// Reading the charts: the dBFS scale, the legend, the read-out under the
// mouse, and what an empty chart says.

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "GuiFixture.h"
#include "app/charts/ChartOverlay.h"

namespace quellmarin::testing {
namespace {

// A sine of full scale (amplitude 32767 about the card's zero) at Hz.
std::vector<int16_t> FullScaleSine(double Hz) {
  std::vector<int16_t> B(2000);
  for (size_t i = 0; i < B.size(); ++i)
    B[i] = static_cast<int16_t>(std::lround(32767 * std::sin(2 * M_PI * Hz * static_cast<double>(i) / 20000.0)));
  return B;
}

TEST_F(GuiTest, AFullScaleSineReadsZeroDbfs) {
  TMainWindow& F = Open();
  F.Spectrum->DbBox->setChecked(true);
  // On a bin (976.5625 Hz: bin 100 of 2048) and a quieter one 20 dB down.
  for (const auto& [Amplitude, Want] : {std::pair{1.0, 0.0}, std::pair{0.1, -20.0}}) {
    SCOPED_TRACE(Amplitude);
    std::vector<int16_t> B = FullScaleSine(976.5625);
    for (int16_t& s : B) s = static_cast<int16_t>(std::lround(s * Amplitude));
    Record(B);
    F.Refresh();
    const QList<QPointF> Bars = F.Spectrum->ShownBars();
    ASSERT_FALSE(Bars.isEmpty());
    double Top = -1e9;
    for (const QPointF& P : Bars) Top = std::max(Top, P.y());
    EXPECT_NEAR(Top, Want, 0.1);
  }
  // The amplitude axis ends at the next 10 dB above the peak held.
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->max(), 0.0);
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->titleText(), "Amplitude [dBFS]");
}

// The spectrum chart keeps all but its bars as a picture between changes of
// the chart: after each kind of change (new bars, the amplitude in dB, the
// logarithmic frequency axis, the measured response, a new size) it shows
// what the chart drawn afresh shows.
TEST_F(GuiTest, TheSpectrumChartShowsWhatItsChartHoldsAfterEachChange) {
  PutSettings("[SETTINGS]\nFilterOn=1\nFilterType=1\nFilterCenterFreq=2500\n");
  TMainWindow& F = Open();
  F.Spectrum->View->resize(640, 400);
  const auto ShowsItsChart = [&](const char* Change) {
    SCOPED_TRACE(Change);
    QChartView* View = F.Spectrum->View;
    QApplication::processEvents();  // the chart lays itself out, as before it is painted
    const QImage Shown = View->grab().toImage();
    // The whole chart drawn again: at another size and back.
    const QSize Size = View->size();
    View->resize(Size + QSize(1, 0));
    View->grab();
    View->resize(Size);
    EXPECT_EQ(Shown, View->grab().toImage());
  };
  Record(Block({{1000, 3000}}));
  F.Refresh();
  ShowsItsChart("first block");
  Record(Block({{3000, 9000}, {400, 200}}));
  F.Refresh();
  ShowsItsChart("new bars");
  F.Spectrum->DbBox->setChecked(true);
  ShowsItsChart("amplitude in dB");
  F.Spectrum->LogFrequencyBox->setChecked(true);
  ShowsItsChart("logarithmic frequency axis");
  for (int b = 0; b < 12; ++b) {
    Record(Block({{2500, 3000}, {700, 3000}}));
    F.Refresh();
  }
  ASSERT_GT(F.Spectrum->MeasuredResponse->count(), 0);
  ShowsItsChart("measured response");
  F.Spectrum->View->resize(700, 450);
  ShowsItsChart("new size");

  // On the screen a block repaints the bars only where they changed: what the
  // screen shows then is what a repaint of the whole chart shows, as bars
  // rise and fall and as the amplitude axis grows with the peak held.
  F.setAttribute(Qt::WA_DontShowOnScreen, false);
  F.resize(1000, 680);
  F.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
  QWidget* Port = F.Spectrum->View->viewport();
  const auto OnScreen = [&] {
    QApplication::processEvents();
    const QPoint At = Port->mapTo(&F, QPoint(0, 0));
    return F.screen()->grabWindow(F.winId(), At.x(), At.y(), Port->width(), Port->height()).toImage();
  };
  QImage Before = OnScreen();
  for (const auto& [Hz, Amplitude] : {std::pair{1500.0, 3000.0}, {3500.0, 9000.0}, {1500.0, 400.0}, {600.0, 30000.0}}) {
    SCOPED_TRACE(Hz);
    Record(Block({{Hz, Amplitude}}));
    F.Refresh();
    const QImage Shown = OnScreen();
    EXPECT_NE(Shown, Before);
    Port->update();
    EXPECT_EQ(Shown, OnScreen());
    Before = Shown;
  }
}

TEST_F(GuiTest, TheChartsNameTheirCurvesReadOutUnderTheMouseAndSayWhatToDoWhileEmpty) {
  TMainWindow& F = Open();
  F.resize(1000, 700);
  F.show();
  QStringList Names;
  for (QLegendMarker* M : F.Spectrum->Chart->legend()->markers()) Names << M->label();
  EXPECT_EQ(Names, QStringList({"Spectrum", "Designed response", "Measured response"}));
  EXPECT_TRUE(F.Spectrum->Chart->legend()->isVisible());

  // Empty: both charts say what to press.
  EXPECT_EQ(F.Spectrum->Overlay->Hint(), "Press Sample to start");
  EXPECT_EQ(F.Plot->Overlay->Hint(), "Check \"Plot enabled\" on the Plot page to plot");
  F.Plot->EnabledBox->setChecked(true);
  EXPECT_EQ(F.Plot->Overlay->Hint(), "Press Sample to start");
  Record(Block({{1000, 3000}}));
  F.Refresh();
  EXPECT_EQ(F.Spectrum->Overlay->Hint(), "");
  EXPECT_EQ(F.Plot->Overlay->Hint(), "");
  F.Plot->Clear();
  EXPECT_EQ(F.Plot->Overlay->Hint(), "Press Sample to start");

  // The read-out gives the axes' values at the mouse, in dBFS on the dB scale.
  struct TCase {
    QChartView* View;
    QChart* Chart;
    TChartOverlay* Overlay;
    QAbstractSeries* Series;
  };
  for (const bool Db : {false, true}) {
    F.Spectrum->DbBox->setChecked(Db);
    for (const TCase& C : {TCase{F.Spectrum->View, F.Spectrum->Chart, F.Spectrum->Overlay, F.Spectrum->Bars},
                           TCase{F.Plot->View, F.Plot->Chart, F.Plot->Overlay, F.Plot->Curve}}) {
      SCOPED_TRACE(C.View->objectName().toStdString());
      const QRectF Area = C.Chart->plotArea();
      ASSERT_FALSE(Area.isEmpty());
      const QPointF At = Area.topLeft() + QPointF(Area.width() * 0.3, Area.height() * 0.6);
      const QPoint Pos = C.View->mapFromScene(C.Chart->mapToScene(At));
      C.Overlay->PointAt(Pos);
      const QPointF V = C.Chart->mapToValue(C.Chart->mapFromScene(C.View->mapToScene(Pos)), C.Series);
      const QString Text = C.Overlay->CursorText();
      if (C.Series == F.Spectrum->Bars) {
        EXPECT_TRUE(Text.startsWith(QString("%1 Hz   %2").arg(V.x(), 0, 'f', 0).arg(V.y(), 0, 'g', Db ? 3 : 4)))
            << Text.toStdString();
        EXPECT_EQ(Text.contains("dBFS"), Db) << Text.toStdString();
      } else {
        EXPECT_TRUE(Text.startsWith(QString("time %1").arg(V.x(), 0, 'f', 0))) << Text.toStdString();
      }
      C.Overlay->PointAt(QPoint(1, 1));  // off the plot area: no read-out
      EXPECT_EQ(C.Overlay->CursorText(), "");
    }
  }
}

}  // namespace
}  // namespace quellmarin::testing
