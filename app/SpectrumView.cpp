/*
 * Builds the spectrum page's controls and a chart whose three series (band bars as an area under
 * an outline, the designed response in percent, the measured response in dB) share one frequency
 * axis, each on its own vertical axis. The window feeds it: ShowBlock and Measure per live
 * snapshot, ShowDesign and ShowMeasured for the response, HoldPeak or FollowBars after the bars
 * change, RunStarted and ResetMeasurement to start over. ScaleList's choice decides whether
 * HoldPeak, FollowBars or the slider sets the amplitude axis, and FAutomatic mirrors the automatic
 * choice.
 */
#include "app/SpectrumView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "app/LiveLoop.h"
#include "app/WindowKit.h"
#include "measurement/MeasuringPoint.h"

namespace quellmarin {

namespace {

// The measured response's axis: from the deepest stop band a design reaches
// on 16-bit sound to a little above 0 dB.
constexpr double ResponseFloorDb = -120.0;
constexpr double ResponseTopDb = 10.0;

}  // namespace

TSpectrumView::TSpectrumView(QWidget* Parent) : QWidget(Parent) {
  BuildChart();

  auto* Layout = new QVBoxLayout(this);
  EnabledBox = new QCheckBox("Spectrum enabled", this);
  EnabledBox->setObjectName("spectrumEnabledBox");
  EnabledBox->setChecked(true);
  Layout->addWidget(EnabledBox);

  auto* Decay = new QGroupBox("Exponencial decay", this);
  auto* DecayLayout = new QHBoxLayout(Decay);
  DecayBox = new QCheckBox("Enabled", Decay);
  DecayBox->setObjectName("decayBox");
  DecayBox->setAccessibleName("Exponencial decay");
  // The factors are the list's texts, turned into numbers by toInt in AveragingChanged; the list
  // stays disabled until DecayBox is checked.
  DecayFactorList = MakeList({"5", "10", "30", "70"}, Decay);
  DecayFactorList->setObjectName("decayFactorList");
  DecayFactorList->setEnabled(false);
  auto* FactorCaption = new QLabel("Factor", Decay);
  FactorCaption->setBuddy(DecayFactorList);
  DecayFactorList->setAccessibleName("Decay factor");
  DecayLayout->addWidget(DecayBox);
  DecayLayout->addWidget(FactorCaption);
  DecayLayout->addWidget(DecayFactorList);
  Layout->addWidget(Decay);

  auto* Scale = new QGroupBox("Scale", this);
  auto* ScaleLayout = new QVBoxLayout(Scale);
  ScaleList = MakeList({"Peak hold scale", "Auto scale", "Manual scale"}, Scale);
  ScaleList->setObjectName("spectrumScaleList");
  ScaleList->setAccessibleName("Spectrum scale");
  ScaleRefreshButton = new QPushButton("Refresh", Scale);
  ScaleRefreshButton->setObjectName("spectrumScaleRefreshButton");
  ScaleRefreshButton->setAccessibleName("Refresh spectrum scale");
  // ScaleChosen enables this button for peak hold only, and the slider below for manual scale
  // only.
  ScaleRefreshButton->setEnabled(false);
  auto* ScaleRow = new QHBoxLayout;
  ScaleRow->addWidget(ScaleList, 1);
  ScaleRow->addWidget(ScaleRefreshButton);
  ScaleLayout->addLayout(ScaleRow);
  auto* ManualRow = new QHBoxLayout;
  auto* ManualCaption = new QLabel("Manual scale :", Scale);
  ManualRow->addWidget(ManualCaption);
  ManualMaxLabel = new QLabel(Scale);
  ManualRow->addWidget(ManualMaxLabel);
  ManualRow->addStretch(1);
  ScaleLayout->addLayout(ManualRow);
  ManualMaxSlider = MakeSlider(2, 1000, 2, Scale);
  ManualMaxSlider->setObjectName("spectrumManualMaxSlider");
  ManualMaxSlider->setAccessibleName("Spectrum manual scale");
  ManualCaption->setBuddy(ManualMaxSlider);
  ManualMaxSlider->setEnabled(false);
  ScaleLayout->addWidget(ManualMaxSlider);
  Layout->addWidget(Scale);

  auto* Buttons = new QHBoxLayout;
  EqualizeButton = new QPushButton("Equalize", this);
  EqualizeButton->setObjectName("equalizeButton");
  ResetButton = new QPushButton("Reset", this);
  ResetButton->setObjectName("spectrumResetButton");
  Buttons->addWidget(EqualizeButton);
  Buttons->addWidget(ResetButton);
  Layout->addLayout(Buttons);

  auto* Measured = new QGroupBox("Measured response", this);
  auto* MeasuredLayout = new QVBoxLayout(Measured);
  ResponseLabel = new QLabel(Measured);
  ResponseLabel->setObjectName("measuredResponseLabel");
  ResponseLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  MeasuredLayout->addWidget(ResponseLabel);
  Layout->addWidget(Measured);
  Layout->addStretch(1);

  // QComboBox::activated fires only on a user's choice, so setting a list's index from code does
  // not run ScaleChosen or DecayFactorChosen; the slider's valueChanged fires either way.
  connect(EnabledBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { EnabledToggled(); }); });
  connect(DecayBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { DecayToggled(); }); });
  connect(DecayFactorList, &QComboBox::activated, this, [this] { Safely(this, [this] { DecayFactorChosen(); }); });
  connect(ScaleList, &QComboBox::activated, this, [this] { Safely(this, [this] { ScaleChosen(); }); });
  connect(ScaleRefreshButton, &QPushButton::clicked, this, [this] { Safely(this, [this] { RefreshScale(); }); });
  connect(ManualMaxSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { ManualMaxMoved(); }); });
  // OnEqualize and OnReset may be left unset; a press then does nothing.
  connect(EqualizeButton, &QPushButton::clicked, this, [this] {
    Safely(this, [this] {
      if (OnEqualize) OnEqualize();
    });
  });
  connect(ResetButton, &QPushButton::clicked, this, [this] {
    Safely(this, [this] {
      if (OnReset) OnReset();
    });
  });
}

void TSpectrumView::BuildChart() {
  Chart = MakeChart("Frequency spectrum");
  BarOutline = new QLineSeries(Chart);  // the area series does not own its outline
  // The area series has no lower series; since ShowBlock returns the outline to zero height
  // between bars, the fill forms separate bars.
  Bars = new QAreaSeries(BarOutline);
  Bars->setBrush(Green);
  Bars->setPen(QPen(Lime, 1));
  // These series have no parent until addSeries hands them to the chart.
  DesignedResponse = new QLineSeries;
  DesignedResponse->setPen(QPen(Yellow, 1));
  MeasuredResponse = new QLineSeries;
  MeasuredResponse->setPen(QPen(Cyan, 1));
  Chart->addSeries(Bars);
  Chart->addSeries(DesignedResponse);
  Chart->addSeries(MeasuredResponse);
  FrequencyAxis = new QValueAxis;
  StyleAxis(FrequencyAxis, "Frequency [Hz]");
  FrequencyAxis->setRange(0, 5000);
  AmplitudeAxis = new QValueAxis;
  StyleAxis(AmplitudeAxis, "Amplitude");
  AmplitudeAxis->setRange(0, 1);
  DesignAxis = new QValueAxis;
  StyleAxis(DesignAxis, "Designed response [%]");
  DesignAxis->setTitleBrush(Yellow);
  DesignAxis->setLabelsColor(Yellow);
  DesignAxis->setGridLineVisible(false);
  DesignAxis->setRange(0, 101);
  Chart->addAxis(FrequencyAxis, Qt::AlignBottom);
  Chart->addAxis(AmplitudeAxis, Qt::AlignLeft);
  Chart->addAxis(DesignAxis, Qt::AlignRight);
  UseRoundTicks(DesignAxis, 6);
  MeasuredAxis = new QValueAxis;
  StyleAxis(MeasuredAxis, "Measured response [dB]");
  MeasuredAxis->setTitleBrush(Cyan);
  MeasuredAxis->setLabelsColor(Cyan);
  MeasuredAxis->setGridLineVisible(false);
  MeasuredAxis->setRange(ResponseFloorDb, ResponseTopDb);
  UseRoundTicks(MeasuredAxis, 7);  // every 20 dB from 0 dB
  Chart->addAxis(MeasuredAxis, Qt::AlignRight);
  Bars->attachAxis(FrequencyAxis);
  Bars->attachAxis(AmplitudeAxis);
  DesignedResponse->attachAxis(FrequencyAxis);
  DesignedResponse->attachAxis(DesignAxis);
  MeasuredResponse->attachAxis(FrequencyAxis);
  MeasuredResponse->attachAxis(MeasuredAxis);
  View = new QChartView(Chart);
  View->setObjectName("spectrumChart");
  View->setAccessibleName("Frequency spectrum");
  View->setRenderHint(QPainter::Antialiasing, false);
  View->setRubberBand(QChartView::NoRubberBand);
  View->setBackgroundBrush(Qt::black);
}

void TSpectrumView::ShowBlock(const TLiveSnapshot& L) {
  if (!EnabledBox->isChecked()) return;
  // Only the lower half of the bands, less one, becomes bars: a BandCount of 512 gives 256, so 255
  // bars; a BandCount of 0 gives -1, clamped to 0.
  const int32_t BarCount = std::max(0, RoundEven(L.BandCount / 2.0) - 1);
  // The band spacing is read from the first two bands, so the bands are taken as equally spaced;
  // with fewer than two bars a width of 100 Hz is used.
  const double Step = BarCount > 1 ? L.BandFreq[1] - L.BandFreq[0] : 100.0;
  QList<QPointF> Points;
  Points.reserve(4 * BarCount);
  for (int32_t i = 0; i < BarCount; ++i) {
    // A bar covers 80 % of its band's width, centred on the band's start.
    const double x = L.BandFreq[i];
    const double h = L.BandPeak[i];
    // Four points per bar, rising from zero and back down; BarPoints reads the outline back in
    // these groups of four.
    Points.append(QPointF(x - 0.4 * Step, 0));
    Points.append(QPointF(x - 0.4 * Step, h));
    Points.append(QPointF(x + 0.4 * Step, h));
    Points.append(QPointF(x + 0.4 * Step, 0));
  }
  BarOutline->replace(Points);
}

void TSpectrumView::ShowDesign(const TSpectrum& S) {
  const int32_t N = S.Length;
  QList<QPointF> Points;
  Points.reserve(N / 2);
  // Bin i of N is placed at i/N * HighFrequency + LowFrequency Hz, and bins with no positive
  // amplitude are left out, which the line bridges. Example: N 1024, HighFrequency 8000,
  // LowFrequency 0 puts bin 256 at 2000 Hz; bins run from 1 to 511.
  for (int32_t i = 1; i <= RoundEven(N / 2.0) - 1; ++i)
    if (S.Amplitude[i] > 0)
      Points.append(QPointF(static_cast<double>(i) / N * S.HighFrequency + S.LowFrequency, S.Amplitude[i]));
  DesignedResponse->replace(Points);
}

void TSpectrumView::RunStarted() {
  // Only the peak-hold scale goes back to 1; FMeterFrom 1 makes Measure skip blocks numbered 1 and
  // lower.
  if (ScaleList->currentIndex() == 0) AmplitudeAxis->setMax(1);
  FMeterFrom = 1;
}

void TSpectrumView::HoldPeak(float MaxAmplitude) {
  // The axis only grows here; RunStarted, RefreshScale and choosing peak hold set it back to 1.
  if (ScaleList->currentIndex() == 0 && !(AmplitudeAxis->max() >= MaxAmplitude)) AmplitudeAxis->setMax(MaxAmplitude);
}

void TSpectrumView::FollowBars() {
  if (!FAutomatic) return;
  double Top = 0;
  // The axis tops the tallest outline point by 5 %: a peak of 0.8 gives an axis of 0 to 0.84; an
  // empty or all-zero outline gives 0 to 1.
  for (const QPointF& P : BarOutline->points()) Top = std::max(Top, P.y());
  AmplitudeAxis->setRange(0, Top > 0 ? Top * 1.05 : 1);
}

void TSpectrumView::Measure(const TLiveSnapshot& L) {
  // The comparison is strict: after ResetMeasurement(Delay, 7) the meter takes blocks 8 and on.
  if (L.Block > FMeterFrom) FMeter.Add(L.Input, L.Output, L.Samples);
}

void TSpectrumView::ResetMeasurement(int32_t Delay, uint64_t FromBlock) {
  FMeter.Reset(Delay);
  FMeterFrom = FromBlock;
}

void TSpectrumView::ShowMeasured(const TFIRAnalysis& Design, const TSpectrum& S, bool FilterOn) {
  // Ends below half the meter's bins, as ShowDesign ends below half its length.
  const int32_t Last = TResponseMeter::Bins / 2 - 1;  // as far as the designed response is drawn
  QList<QPointF> Points;
  Points.reserve(Last);
  for (int32_t k = 1; k <= Last; ++k) {
    double Db = 0;
    // Bins for which GainDb yields no value are left out; gains below the floor are drawn at -120
    // dB so that the line stays on the axis.
    if (FMeter.GainDb(k, Db)) Points.append(QPointF(k * FMeter.BinHz(), std::max(Db, ResponseFloorDb)));
  }
  MeasuredResponse->replace(Points);

  const TResponseMeter::TFigures F = FMeter.Figures(S.Amplitude, S.Length, Design.Ripple(), Design.StopBandAtt());
  // A dash replaces a figure when the meter counted no stop-band or pass-band bins.
  const QString Stop = F.StopBins > 0 ? QString("%1 dB").arg(F.StopBandAttDb, 0, 'f', 1) : QString("-");
  const QString Pass = F.PassBins > 0 ? QString("\u00b1%1 dB").arg(F.RippleDb, 0, 'f', 3) : QString("-");
  ResponseLabel->setText(QString("Blocks measured: %1%2\nStop-band attenuation: %3 (design %4 dB)\n"
                                 "Pass-band ripple: %5 (design \u00b1%6 dB)")
                             .arg(FMeter.Blocks())
                             .arg(FilterOn ? "" : " (filter off)")
                             .arg(Stop)
                             .arg(static_cast<double>(Design.StopBandAtt()), 0, 'f', 1)
                             .arg(Pass)
                             .arg(RippleToDb(Design.Ripple()), 0, 'f', 3));
}

QList<QPointF> TSpectrumView::BarPoints() const {
  QList<QPointF> Result;
  const QList<QPointF> P = BarOutline->points();
  // Each group of four points as ShowBlock writes them gives the middle of the first and last x
  // and the second point's height: a bar at 1000 Hz with a step of 100 spans 960 to 1040 and
  // yields (1000, peak).
  for (qsizetype i = 0; i + 3 < P.size(); i += 4) {
    const double Width = P[i + 3].x() - P[i].x();
    Result.append(QPointF(P[i].x() + Width / 2, P[i + 1].y()));
  }
  return Result;
}

void TSpectrumView::EnabledToggled() {
  // The bars are only cleared; once the box is checked again, ShowBlock redraws them with the next
  // block.
  if (!EnabledBox->isChecked()) BarOutline->clear();
}

void TSpectrumView::AveragingChanged() {
  // The factor is sent even without decay, read from the list's text (5, 10, 30 or 70).
  if (OnAveragingChanged)
    OnAveragingChanged(DecayBox->isChecked() ? avInfiniteExponential : avNone,
                       DecayFactorList->currentText().toInt());
}

void TSpectrumView::DecayToggled() {
  AveragingChanged();
  DecayFactorList->setEnabled(DecayBox->isChecked());
}

void TSpectrumView::DecayFactorChosen() { AveragingChanged(); }

void TSpectrumView::ScaleChosen() {
  // Both controls are disabled first, and each case enables only its own.
  ManualMaxSlider->setEnabled(false);
  ScaleRefreshButton->setEnabled(false);
  switch (ScaleList->currentIndex()) {
    case 0:
      FAutomatic = false;
      AmplitudeAxis->setMax(1);
      ScaleRefreshButton->setEnabled(true);
      break;
    case 1:
      FAutomatic = true;
      FollowBars();
      break;
    case 2:
      FAutomatic = false;
      ManualMaxSlider->setEnabled(true);
      // Applies the slider's current value at once instead of waiting for it to move.
      ManualMaxMoved();
      break;
    default:
      break;
  }
}

void TSpectrumView::ManualMaxMoved() {
  AmplitudeAxis->setRange(0, ManualMaxSlider->value());
  ManualMaxLabel->setText(QString::number(ManualMaxSlider->value()));
}

void TSpectrumView::RefreshScale() {
  // Does nothing under the automatic or manual scale.
  if (ScaleList->currentIndex() == 0) AmplitudeAxis->setMax(1);
}

}  // namespace quellmarin
