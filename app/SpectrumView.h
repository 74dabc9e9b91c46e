#pragma once
// The spectrum chart and its "Spectrum" page: the live band spectrum as bars,
// the filter's designed response over it, and the response measured from the
// input and output of the same blocks, with the figures it achieves beside
// the design's. The page chooses whether the spectrum is shown, its
// exponential decay, and how its amplitude axis is scaled.
//
// Threads: UI thread only. The view draws what the window hands it: the
// live loop's snapshots and the response side's design.

#include <QList>
#include <QPointF>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "analysis/SignalAnalysis.h"
#include "app/ResponseMeter.h"

class QAreaSeries;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QSlider;
class QValueAxis;

namespace quellmarin {

struct TLiveSnapshot;
class TSpectrum;

class TSpectrumView : public QWidget {
  Q_OBJECT

public:
  // The view is the "Spectrum" page; Chart's view goes where the window puts it.
  explicit TSpectrumView(QWidget* Parent = nullptr);

  // The live path's spectrum averaging changed ("Exponencial decay").
  std::function<void(TAveraging Averaging, int32_t Factor)> OnAveragingChanged;
  // "Equalize" and "Reset" were pressed.
  std::function<void()> OnEqualize;
  std::function<void()> OnReset;

  // The bars of a block, when the spectrum is enabled.
  void ShowBlock(const TLiveSnapshot& Snapshot);
  // The designed response, in percent, from the response side's spectrum.
  void ShowDesign(const TSpectrum& Response);
  // A run starts: the peak-hold scale starts afresh; the meter takes blocks
  // numbered above 1 (a run's first block starts the filter with no history).
  void RunStarted();
  // Peak hold: the amplitude axis grows to the block's largest band.
  void HoldPeak(float MaxAmplitude);
  // Automatic scale: the amplitude axis follows the bars.
  void FollowBars();

  // The measured response: each block pair once, from the block FromBlock on.
  void Measure(const TLiveSnapshot& Snapshot);
  // Starts the measurement afresh for a new design whose output lags its
  // input by Delay samples; blocks up to FromBlock may still fade.
  void ResetMeasurement(int32_t Delay, uint64_t FromBlock);
  // Draws the measured response and its figures beside the design's.
  void ShowMeasured(const TFIRAnalysis& Design, const TSpectrum& Response, bool FilterOn);
  const TResponseMeter& Meter() const { return FMeter; }

  // The band bars as drawn: (left end of the bar's band in Hz, peak).
  QList<QPointF> BarPoints() const;
  bool AxisAutomatic() const { return FAutomatic; }

  // Handlers.
  void EnabledToggled();
  void DecayToggled();
  void DecayFactorChosen();
  void ScaleChosen();
  void ManualMaxMoved();
  void RefreshScale();

  // The chart.
  QChart* Chart = nullptr;  // "Frequency spectrum"
  QChartView* View = nullptr;
  QAreaSeries* Bars = nullptr;  // drawn from BarOutline
  QLineSeries* BarOutline = nullptr;
  QLineSeries* DesignedResponse = nullptr;
  QLineSeries* MeasuredResponse = nullptr;  // dB, on MeasuredAxis
  QValueAxis* FrequencyAxis = nullptr;
  QValueAxis* AmplitudeAxis = nullptr;
  QValueAxis* DesignAxis = nullptr;
  QValueAxis* MeasuredAxis = nullptr;

  // The page.
  QCheckBox* EnabledBox = nullptr;          // "Spectrum enabled"
  QCheckBox* DecayBox = nullptr;            // "Exponencial decay" / "Enabled"
  QComboBox* DecayFactorList = nullptr;     // "Factor"
  QComboBox* ScaleList = nullptr;           // peak hold, auto, manual
  QPushButton* ScaleRefreshButton = nullptr;
  QSlider* ManualMaxSlider = nullptr;
  QLabel* ManualMaxLabel = nullptr;
  QPushButton* EqualizeButton = nullptr;
  QPushButton* ResetButton = nullptr;
  QLabel* ResponseLabel = nullptr;  // the measured figures beside the design's

private:
  void BuildChart();
  void AveragingChanged();

  bool FAutomatic = false;
  TResponseMeter FMeter;
  uint64_t FMeterFrom = 0;
};

}  // namespace quellmarin
