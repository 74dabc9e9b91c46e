#pragma once
// The function plot and its "Plot" page: one point per refresh of the
// dominant band's amplitude, the dominant frequency in hertz, or the block's
// largest sample, optionally smoothed by a moving average. The plot keeps its
// latest 5000 points (8 min 20 s) and scrolls on. Its chart zooms with a
// left-button drag and pans with the right button.
//
// The view keeps the points itself and draws a few at a time (every fifth
// point: twice a second), handing the chart only the points on its time
// axis: what drawing costs does not grow with the points kept.
//
// Threads: UI thread only.

#include <QList>
#include <QPointF>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/charts/ScaleBox.h"

class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QSlider;
class QValueAxis;
class QVBoxLayout;

namespace quellmarin {

class TChartOverlay;

struct TLiveSnapshot;

class TPlotView : public QWidget {
  Q_OBJECT

public:
  // Points the plot keeps: the latest 8 min 20 s at 10 refreshes a second.
  static constexpr int KeptPoints = 5000;

  // The view is the "Plot" page; Chart's view goes where the window puts it.
  explicit TPlotView(QWidget* Parent = nullptr);

  // Points added since start-up or the last reset: the next point's number.
  int32_t PlotCount() const { return FPlotCount; }
  // Start-up: the next point is numbered 0.
  void RestartNumbering() { FPlotCount = 0; }
  // "Test" was pressed.
  std::function<void()> OnTest;

  bool Enabled() const;
  // The value the chosen plot function takes from a snapshot.
  float ValueOf(const TLiveSnapshot& Snapshot) const;
  // Points drawn together: the plot moves on by this many at a time.
  static constexpr int DrawEvery = 5;

  // Adds a point: smoothed as chosen, numbered by PlotCount;
  // the oldest point goes beyond KeptPoints, and the time axis scrolls once
  // 200 points are there. Nothing is drawn yet.
  void AddValue(float Y);
  // Draws the points added since the last drawing, when DrawEvery of them
  // wait, when the chart has none yet, or at once (CatchUp: the window is
  // seen again). The value axis follows as its scale says.
  void Draw(bool CatchUp);
  // The points kept, oldest first: (point number, value).
  const QList<QPointF>& Points() const { return FPoints; }
  // Empties the plot and its axes ("Reset plot").
  void Clear();
  // Says what to do while the chart is empty.
  void ShowHint();
  // Start-up: the smoothing ring empty.
  void ClearSmoothing();
  // Peak hold: the value axis grows past the largest point kept.
  void HoldPeak();
  // Automatic scale: the value axis follows the points kept.
  void FollowPoints();
  // The chart's series takes the points on the time axis as it stands (also
  // after a zoom or a pan).
  void FillSeries();
  bool AxisAutomatic() const { return FAutomatic; }
  // The page's box to which the window adds what else the page shows.
  QVBoxLayout* PageLayout() const { return FLayout; }

  // Handlers.
  void FunctionChosen();
  void ScaleChosen();
  void ManualMaxMoved();
  void RefreshScale();
  void TestPressed();

  // The chart.
  QChart* Chart = nullptr;  // "Function Plot"
  QChartView* View = nullptr;
  // The empty chart's hint and the read-out of the point under the mouse.
  TChartOverlay* Overlay = nullptr;
  QLineSeries* Curve = nullptr;
  QValueAxis* TimeAxis = nullptr;
  QValueAxis* ValueAxis = nullptr;  // titled for the plot function chosen

  // The page.
  QCheckBox* EnabledBox = nullptr;     // "Plot enabled"
  QComboBox* FunctionList = nullptr;   // "Plot function"
  QComboBox* SmoothingList = nullptr;  // "Smoothing"
  TScaleBox Scale;                     // peak hold, automatic or manual
  QPushButton* ResetButton = nullptr;  // "Reset plot"
  QPushButton* TestButton = nullptr;   // "Test"

private:
  void BuildChart();

  int32_t FPlotCount = 0;
  QVBoxLayout* FLayout = nullptr;
  bool FAutomatic = false;
  QList<QPointF> FPoints;
  int32_t FScroll = 0;    // steps the time axis moves on at the next drawing
  int32_t FUndrawn = 0;   // points added since the last drawing
  bool FDrawing = false;  // Draw moves the time axis itself
  // The extremes of the points kept.
  float FMaxY = 0.0f;
  float FMinY = 0.0f;
  bool FHasPoints = false;
  // Ring of the moving averages: the small one uses slots 0 to 19, the
  // medium one 0 to 34, the large one all 51.
  float FSmoothing[51] = {};
  int32_t FSmoothingIndex = 0;
};

}  // namespace quellmarin
