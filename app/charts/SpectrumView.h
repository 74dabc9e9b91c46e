#pragma once
// The spectrum chart and its "Spectrum" page: the live band spectrum as bars,
// the filter's designed response over it, and the response measured from the
// input and output of the same blocks, with the figures it achieves beside
// the design's. The page chooses whether the spectrum is shown, its
// exponential decay, and how its amplitude axis is scaled: linear or in dB
// over an adjustable range, with a linear or logarithmic frequency axis.
// The amplitude in dB is in dBFS: 0 dB is what a full-scale sine reads.
// In dB, and whenever the measured response is shown, the designed response
// is drawn in dB too, on the measured response's axis, so that both read on
// one scale; a legend names the three, and a read-out gives the frequency
// and value under the mouse.
//
// The bars change with every block: the view paints them itself, under the
// chart's grid and curves, so that a new block repaints within the plot area
// alone (where its bars differ from those drawn before, while the axes stay
// as they were) and the chart lays out nothing. The rest of the chart is kept
// as a picture that is drawn again only where the chart changed, so a new
// block draws the bars and lays that picture over them.
//
// Threads: UI thread only. The view draws what the window hands it: the
// live loop's snapshots and the response side's design.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "analysis/SignalAnalysis.h"
#include "engine/Engine.h"
#include "engine/ResponseMeter.h"
#include "app/charts/ScaleBox.h"
#include "app/charts/SpectrogramView.h"

class QAreaSeries;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineSeries;
class QLogValueAxis;
class QPainter;
class QPushButton;
class QSlider;
class QValueAxis;

namespace quellmarin {

struct TLiveSnapshot;
class TSpectrum;
class TChartOverlay;

class TSpectrumView : public QWidget {
  Q_OBJECT

public:
  // The view is the "Spectrum" page; Chart's view goes where the window puts it.
  explicit TSpectrumView(QWidget* Parent = nullptr);

  // The live path's spectrum averaging changed ("Exponencial decay").
  std::function<void(TAveraging Averaging, int32_t Factor)> OnAveragingChanged;
  // How the live spectrum is taken changed (the "Analysis" group).
  std::function<void(const TSpectrumChoice& Choice)> OnChoiceChanged;
  // "Equalize" and "Reset" were pressed.
  std::function<void()> OnEqualize;
  std::function<void()> OnReset;

  // The bars of a block, when the spectrum is enabled.
  void ShowBlock(const TLiveSnapshot& Snapshot);
  // What a refresh draws: the bars of a block not drawn yet, the amplitude
  // axis as its scale says, and the measured response as it settles (with
  // each of a measurement's first ten blocks, then with every tenth: once a
  // second). CatchUp: the window is seen again, everything is drawn.
  void Draw(const TLiveSnapshot* Snapshot, const TFIRAnalysis& Design, const TSpectrum& Response, bool FilterOn,
            bool CatchUp);
  // The designed response, in percent, from the response side's spectrum.
  void ShowDesign(const TSpectrum& Response);
  // A run starts: the peak-hold scale starts afresh; the meter takes blocks
  // numbered above 1 (a run's first block starts the filter with no history).
  void RunStarted();
  // Peak hold: the amplitude axis grows to the block's largest band.
  void HoldPeak(float MaxAmplitude);
  // The top of the amplitude axis in linear units (in dB the axis ends at the
  // next 10 dB step above it and spans the chosen range below).
  double AmplitudeTop() const { return FTop; }
  bool InDb() const;
  bool LogFrequency() const;
  // The chosen dB range, 40 to 140 dB.
  int32_t DbRange() const;
  // The bars as the chart shows them: (band centre in Hz, height in the
  // amplitude axis's unit), and that unit's title.
  QList<QPointF> ShownBars() const;
  QString AmplitudeTitle() const;
  // What a full-scale sine reads in the bands' unit (0 dBFS), from the latest
  // block shown.
  double FullScale() const { return FFullScale; }
  // Whether the responses read in dB on one axis: in dB, or once the
  // measured response is shown.
  bool ResponsesInDb() const;
  // The read-out for a point of the plot area in the chart's coordinates:
  // its frequency and the amplitude there ("" off the plot area).
  QString ReadOutAt(QPointF ChartPos) const;
  // Paints the bars onto the chart's background (the view calls it).
  void PaintBars(QPainter* Painter) const;
  // Automatic scale: the amplitude axis follows the bars.
  void FollowBars();

  // The measured response: each block pair once, from the block FromBlock on.
  void Measure(const TLiveSnapshot& Snapshot);
  // Starts the measurement afresh for a new design whose output lags its
  // input by Delay samples; blocks up to FromBlock may still fade.
  void ResetMeasurement(int32_t Delay, uint64_t FromBlock);
  // The stop-band attenuation (dB) and ripple (a fraction of 1) the design
  // was chosen for: the figures it is measured against and shown beside.
  // Until set (0), those the design itself holds.
  void SetDesignGoal(double StopBandAttDb, double Ripple) {
    FGoalAttDb = StopBandAttDb;
    FGoalRipple = Ripple;
  }
  // Draws the measured response and its figures beside the design's.
  void ShowMeasured(const TFIRAnalysis& Design, const TSpectrum& Response, bool FilterOn);
  const TResponseMeter& Meter() const { return FMeter; }

  // The band bars as drawn: (left end of the bar's band in Hz, peak).
  QList<QPointF> BarPoints() const;
  // The bars' corners as painted, four per bar (bottom left, top left, top
  // right, bottom right), in the axes' units.
  const QList<QPointF>& BarOutline() const { return FBarCorners; }
  bool AxisAutomatic() const { return FAutomatic; }

  // The analysis chosen on the page, and the top of the frequency axis (5000
  // or 10000 Hz).
  TSpectrumChoice Choice() const;
  double TopFrequency() const;
  // Handlers.
  void ChoiceChosen();  // length, window, averaging or time constant
  void RangeChosen();
  void SpectrogramChosen();
  void EnabledToggled();
  void DecayToggled();
  void DecayFactorChosen();
  void ScaleChosen();
  void ManualMaxMoved();
  void RefreshScale();
  // "Amplitude in dB", the dB range and the logarithmic frequency axis.
  void DbToggled();
  void DbRangeMoved();
  void LogFrequencyToggled();

  // The chart.
  QChart* Chart = nullptr;  // "Frequency spectrum"
  QChartView* View = nullptr;
  // The bars' series: named in the legend and attached to the axes the bars
  // are painted on; its points are not used (see PaintBars).
  QAreaSeries* Bars = nullptr;
  QLineSeries* DesignedResponse = nullptr;
  QLineSeries* MeasuredResponse = nullptr;  // dB, on MeasuredAxis
  QValueAxis* FrequencyAxis = nullptr;
  QLogValueAxis* LogFrequencyAxis = nullptr;  // in its place when chosen
  QValueAxis* AmplitudeAxis = nullptr;
  QValueAxis* DesignAxis = nullptr;
  QValueAxis* MeasuredAxis = nullptr;

  // The page.
  QCheckBox* EnabledBox = nullptr;       // "Spectrum enabled"
  QCheckBox* DecayBox = nullptr;         // "Exponencial decay" / "Enabled"
  QComboBox* DecayFactorList = nullptr;  // "Factor"
  TScaleBox Scale;                       // peak hold, automatic or manual
  QCheckBox* DbBox = nullptr;            // "Amplitude in dB"
  QSlider* DbRangeSlider = nullptr;      // "dB range", 40 to 140 dB
  QLabel* DbRangeLabel = nullptr;
  QCheckBox* LogFrequencyBox = nullptr;   // "Logarithmic frequency axis"
  QComboBox* LengthList = nullptr;        // "FFT length": 512 .. 8192 points
  QComboBox* WindowList = nullptr;        // "Window": the analysis's windows, by TTimeWindow
  QComboBox* AveragingList = nullptr;     // "Averaging": none, exponential, peak hold
  QComboBox* TimeConstantList = nullptr;  // "Time constant" of the exponential averaging
  QComboBox* RangeList = nullptr;         // "Frequency range": to 5 kHz or 10 kHz
  // The spectrogram: the window places it; the page chooses its signal and
  // its length.
  TSpectrogramView* Spectrogram = nullptr;
  QComboBox* SpectrogramSourceList = nullptr;  // "Input", "Output"
  QComboBox* SpectrogramLengthList = nullptr;  // seconds shown
  QPushButton* EqualizeButton = nullptr;
  QPushButton* ResetButton = nullptr;
  QLabel* ResponseLabel = nullptr;   // the measured figures beside the design's
  TChartOverlay* Overlay = nullptr;  // the empty chart's hint, the cursor read-out

private:
  void BuildChart();
  void AveragingChanged();
  // Sets the amplitude axis for a linear top, in the unit chosen.
  void SetTop(double Top);
  // Draws the bars, the designed and the measured response from what the
  // view keeps, in the scales chosen.
  void DrawBars();
  void DrawDesign();
  void DrawMeasured();
  // The bars' and the responses' x values must be positive on a logarithmic
  // axis: the lowest frequency it shows.
  double LowestFrequency() const;
  // The amplitude in the axis's unit: linear, or dBFS.
  double Shown(double Amplitude) const;
  // Puts the designed response on the axis ResponsesInDb() says.
  void AttachDesign();
  // Repaints the plot area's background where the bars changed.
  void RepaintBars();
  void ShowHint();
  // The spectrogram's frequency axis and colours as the chart's.
  void FollowAxes();

  bool FAutomatic = false;
  double FTop = 1;
  uint64_t FBarsShown = 0;   // the block whose bars are drawn
  uint64_t FLineShown = 0;   // the block whose spectrogram line is drawn
  int64_t FMeterShown = -1;  // the measured blocks the drawn response holds
  // What the chart shows, kept in linear units so that a change of scale
  // redraws it: the bands (start in Hz, peak) and their width, the design in
  // percent, the measured response in dB.
  QList<QPointF> FBands;
  QList<QPointF> FBarCorners;
  // Where the bars go in the chart's coordinates, with the axes' ends and the
  // plot area that placed them; the placement last asked to be painted.
  struct TBarPlacement {
    // The bars on whole pixels, as they are painted: a rectangle of whole
    // pixels fills and outlines at a fraction of the cost of one in
    // fractions of a pixel.
    QList<QRect> Pixels;
    QRectF Ends;
    QRectF Area;
    bool Log = false;
    uint64_t Bars = 0;  // FBarsPlaced: the bars it places
  };
  TBarPlacement PlaceBars() const;
  // Whether P places the bars as the axes and the plot area place them now.
  bool StillPlaced(const TBarPlacement& P) const;
  TBarPlacement FPlaced;
  uint64_t FBarsPlaced = 0;  // counts the changes of FBarCorners
  double FFullScale = 32768.0 * 2000 / 2048;
  double FBandStep = 100.0;
  QList<QPointF> FDesign;  // every bin but 0, to half the sampling rate
  QList<QPointF> FMeasured;
  TResponseMeter FMeter;
  uint64_t FMeterFrom = 0;
  double FGoalAttDb = 0;
  double FGoalRipple = 0;
};

}  // namespace quellmarin
