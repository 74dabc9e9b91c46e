#pragma once
// The function plot and its "Plot" page: one point per refresh of the
// dominant band's amplitude, the dominant frequency in hertz, or the block's
// largest sample, optionally smoothed by a moving average. The plot keeps its
// latest 5000 points (8 min 20 s) and scrolls on. Its chart zooms with a
// left-button drag and pans with the right button.
//
// Threads: UI thread only.

#include <QWidget>
#include <cstdint>
#include <functional>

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

struct TLiveSnapshot;
class TProcessingEngine;

class TPlotView : public QWidget {
  Q_OBJECT

public:
  // Points the plot keeps: the latest 8 min 20 s at 10 refreshes a second.
  static constexpr int KeptPoints = 5000;

  // The view is the "Plot" page; Chart's view goes where the window puts it.
  explicit TPlotView(QWidget* Parent = nullptr);

  // The engine counts the plot's points (its FPlotCount).
  void SetEngine(TProcessingEngine* Engine) { FEngine = Engine; }
  // "Test" was pressed.
  std::function<void()> OnTest;

  bool Enabled() const;
  // The value the chosen plot function takes from a snapshot.
  float ValueOf(const TLiveSnapshot& Snapshot) const;
  // Adds a point: smoothed as chosen, numbered by the engine's point count;
  // the oldest point goes beyond KeptPoints, and the time axis scrolls once
  // 200 points are drawn.
  void AddValue(float Y);
  // Empties the plot and its axes ("Reset plot").
  void Clear();
  // Start-up: the smoothing ring empty.
  void ClearSmoothing();
  // Peak hold: the value axis grows past the largest point kept.
  void HoldPeak();
  // Automatic scale: the value axis follows the points kept.
  void FollowPoints();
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
  QLineSeries* Curve = nullptr;
  QValueAxis* TimeAxis = nullptr;
  QValueAxis* ValueAxis = nullptr;  // titled for the plot function chosen

  // The page.
  QCheckBox* EnabledBox = nullptr;      // "Plot enabled"
  QComboBox* FunctionList = nullptr;    // "Plot function"
  QComboBox* SmoothingList = nullptr;   // "Smoothing"
  QComboBox* ScaleList = nullptr;       // peak hold, auto, manual
  QPushButton* ScaleRefreshButton = nullptr;
  QSlider* ManualMaxSlider = nullptr;
  QLabel* ManualMaxLabel = nullptr;
  QPushButton* ResetButton = nullptr;   // "Reset plot"
  QPushButton* TestButton = nullptr;    // "Test"

private:
  void BuildChart();

  TProcessingEngine* FEngine = nullptr;
  QVBoxLayout* FLayout = nullptr;
  bool FAutomatic = false;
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
