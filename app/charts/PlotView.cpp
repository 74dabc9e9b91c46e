/*
 * Turns one value per refresh into a point of a scrolling line chart. AddValue smooths the value,
 * appends it to FPoints, tracks the extremes of the points kept, and counts how far the time axis
 * must move; it draws nothing. Draw, called after it, applies that move, hands the chart only the
 * visible slice through FillSeries, and lets the value axis follow the chosen scale mode. FDrawing
 * marks the time-axis moves Draw makes itself, so the rangeChanged handler, which serves zooms and
 * pans, does not fill the series a second time.
 */
#include "app/charts/PlotView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/BlockAnalysis.h"
#include "live/LiveLoop.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/Controls.h"
#include "app/charts/ChartStyle.h"
#include "app/charts/ChartOverlay.h"
#include "app/charts/ScaleBox.h"

namespace quellmarin {

namespace {

// The value axis title for each plot function.
const char* const ValueTitles[] = {"Amplitude", "Frequency [Hz]", "Amplitude"};

// The plot's chart view: horizontal zoom with the mouse (left button drag),
// horizontal panning with the right button.
class TZoomingChartView : public QChartView {
public:
  using QChartView::QChartView;

protected:
  // A right press starts a pan and is accepted here, so QChartView never sees it; other buttons
  // keep the base class's rubber-band zoom.
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::RightButton) {
      FPanning = true;
      FLastX = Event->position().x();
      Event->accept();
      return;
    }
    QChartView::mousePressEvent(Event);
  }
  void mouseMoveEvent(QMouseEvent* Event) override {
    if (FPanning) {
      const qreal x = Event->position().x();
      // Moving the mouse 10 pixels left gives a dx of +10, so later times come into view and the
      // curve follows the mouse; the new range reaches FillSeries through rangeChanged.
      chart()->scroll(FLastX - x, 0);
      FLastX = x;
      Event->accept();
      return;
    }
    QChartView::mouseMoveEvent(Event);
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    // Only the right button's release ends a pan; any other release goes to the base class.
    if (FPanning && Event->button() == Qt::RightButton) {
      FPanning = false;
      Event->accept();
      return;
    }
    QChartView::mouseReleaseEvent(Event);
  }

private:
  bool FPanning = false;
  qreal FLastX = 0;
};

}  // namespace

// BuildChart runs first because the hint and the rangeChanged connection below use Overlay and
// TimeAxis.
TPlotView::TPlotView(QWidget* Parent) : QWidget(Parent) {
  BuildChart();

  FLayout = new QVBoxLayout(this);
  EnabledBox = new QCheckBox("Plot enabled", this);
  EnabledBox->setObjectName("plotEnabledBox");
  FLayout->addWidget(EnabledBox);
  auto* FunctionCaption = new QLabel("Plot function", this);
  FLayout->addWidget(FunctionCaption);
  FunctionList = MakeList({"Dominant amplitude", "Dominant frequency", "Realtime amplitude"}, this);
  FunctionList->setObjectName("plotFunctionList");
  FunctionList->setAccessibleName("Plot function");
  FunctionCaption->setBuddy(FunctionList);
  FLayout->addWidget(FunctionList);
  auto* SmoothingCaption = new QLabel("Smoothing", this);
  FLayout->addWidget(SmoothingCaption);
  SmoothingList = MakeList({"(None)", "Moving average small", "Moving average medium", "Moving average large"}, this);
  SmoothingList->setObjectName("plotSmoothingList");
  SmoothingList->setAccessibleName("Smoothing");
  SmoothingCaption->setBuddy(SmoothingList);
  FLayout->addWidget(SmoothingList);

  Scale = MakeScaleBox(this, "Plot", "plot", 2000);
  FLayout->addWidget(Scale.Group);

  auto* Buttons = new QHBoxLayout;
  ResetButton = new QPushButton("Reset plot", this);
  ResetButton->setObjectName("plotResetButton");
  TestButton = new QPushButton("Test", this);
  TestButton->setObjectName("plotTestButton");
  TestButton->setToolTip("Write the current dominant frequency and amplitude to the memo");
  Buttons->addWidget(ResetButton);
  Buttons->addWidget(TestButton);
  FLayout->addLayout(Buttons);

  connect(EnabledBox, &QCheckBox::toggled, this, [this] { ShowHint(); });
  ShowHint();
  connect(FunctionList, &QComboBox::currentIndexChanged, this, [this] { Safely(this, [this] { FunctionChosen(); }); });
  connect(Scale.List, &QComboBox::activated, this, [this] { Safely(this, [this] { ScaleChosen(); }); });
  connect(Scale.Refresh, &QPushButton::clicked, this, [this] { Safely(this, [this] { RefreshScale(); }); });
  connect(Scale.ManualMax, &QSlider::valueChanged, this, [this] { Safely(this, [this] { ManualMaxMoved(); }); });
  connect(ResetButton, &QPushButton::clicked, this, [this] { Safely(this, [this] { Clear(); }); });
  connect(TestButton, &QPushButton::clicked, this, [this] { Safely(this, [this] { TestPressed(); }); });
  // Zoomed or panned: the series takes the points of the new time range.
  connect(TimeAxis, &QValueAxis::rangeChanged, this, [this] {
    // While FDrawing is set, Draw fills the series itself after it moves the axis.
    if (!FDrawing) Safely(this, [this] { FillSeries(); });
  });
}

void TPlotView::BuildChart() {
  Chart = MakeChart("Function Plot");
  Curve = new QLineSeries;
  Curve->setPen(SeriesPen(Yellow));
  Chart->addSeries(Curve);
  TimeAxis = new QValueAxis;
  StyleAxis(TimeAxis, "Time");
  TimeAxis->setRange(0, 200);
  ValueAxis = new QValueAxis;
  StyleAxis(ValueAxis, "Amplitude");
  SetRoundRange(ValueAxis, 0, 1, 6);
  Chart->addAxis(TimeAxis, Qt::AlignBottom);
  Chart->addAxis(ValueAxis, Qt::AlignLeft);
  Curve->attachAxis(TimeAxis);
  Curve->attachAxis(ValueAxis);
  // Only the time axis needs this handler: every change to the value axis's range goes through
  // SetRoundRange.
  KeepRoundTicks(TimeAxis, 10);
  View = new TZoomingChartView(Chart);
  View->setObjectName("plotChart");
  View->setAccessibleName("Function Plot");
  View->setRubberBand(QChartView::HorizontalRubberBand);
  View->setBackgroundBrush(Qt::black);
  // As tall as the spectrum chart, beside the smaller spectrogram.
  QSizePolicy Policy = View->sizePolicy();
  Policy.setVerticalStretch(2);
  View->setSizePolicy(Policy);
  Overlay = new TChartOverlay(View, Chart, [this](QPointF P) {
    const QPointF V = Chart->mapToValue(P, Curve);
    // The time is a point number, shown without decimals; the value is shown to 4 significant
    // digits under the value axis's current title.
    return QString("time %1   %2 %3").arg(V.x(), 0, 'f', 0).arg(ValueAxis->titleText()).arg(V.y(), 0, 'g', 4);
  });
}

void TPlotView::ShowHint() {
  // There is no hint once points exist; otherwise an unchecked "Plot enabled" takes priority over
  // the Sample prompt.
  Overlay->SetHint(!FPoints.isEmpty()         ? QString()
                   : !EnabledBox->isChecked() ? QString("Check \"Plot enabled\" on the Plot page to plot")
                                              : QString("Press Sample to start"));
}

bool TPlotView::Enabled() const { return EnabledBox->isChecked(); }

float TPlotView::ValueOf(const TLiveSnapshot& L) const {
  switch (FunctionList->currentIndex()) {
    case 0:
      // MaxBand is clamped into 0..MaxBands-1, so an out-of-range band still reads inside
      // BandPeak.
      return L.BandPeak[std::clamp<int32_t>(L.MaxBand, 0, MaxBands - 1)];
    case 1:
      return L.DominantHz;
    case 2:
      return L.BlockPeak;  // the largest absolute sample of the block
    default:
      return 0.0f;
  }
}

void TPlotView::ClearSmoothing() {
  // Zeros count in the average: after a clear, with window 20, a first value of 1.0 is plotted as
  // 0.05.
  std::fill(std::begin(FSmoothing), std::end(FSmoothing), 0.0f);
  FSmoothingIndex = 0;
}

void TPlotView::AddValue(float Y) {
  int32_t Window = 0;
  switch (SmoothingList->currentIndex()) {
    case 1:
      Window = 20;
      break;
    case 2:
      Window = 35;
      break;
    case 3:
      Window = 51;
      break;
    default:
      break;
  }
  if (Window > 0) {
    // Switching to a smaller window can leave the index past the window's end, so it restarts at
    // 0. Older values left in slots 0..Window-1 still count towards the sum.
    if (FSmoothingIndex < 0 || FSmoothingIndex >= Window) FSmoothingIndex = 0;
    FSmoothing[FSmoothingIndex] = Y;
    FSmoothingIndex = (FSmoothingIndex + 1) % Window;
    double Sum = 0;
    for (int32_t i = 0; i < Window; ++i) Sum += FSmoothing[i];
    Y = static_cast<float>(Sum / Window);
  }
  const int32_t Count = FPlotCount++;
  FPoints.append(QPointF(Count, Y));
  // The first point sets both extremes; after that each point can only widen them.
  FMaxY = FHasPoints ? std::max(FMaxY, Y) : Y;
  FMinY = FHasPoints ? std::min(FMinY, Y) : Y;
  FHasPoints = true;
  // The extremes the axes follow are those of the points kept.
  if (FPoints.size() > KeptPoints) {
    const double Gone = FPoints.front().y();
    FPoints.removeFirst();
    // Dropping a point that was not an extreme leaves both extremes correct. Only the loss of an
    // extreme forces a rescan of the up to 5000 points.
    if (Gone >= FMaxY || Gone <= FMinY) {
      FMaxY = FMinY = static_cast<float>(FPoints.front().y());
      for (const QPointF& P : FPoints) {
        FMaxY = std::max(FMaxY, static_cast<float>(P.y()));
        FMinY = std::min(FMinY, static_cast<float>(P.y()));
      }
    }
  }
  // Once the first 200 points fill the time axis it moves on by one per point.
  if (Count > 200) ++FScroll;
  ++FUndrawn;
}

void TPlotView::Draw(bool CatchUp) {
  // The first point is drawn at once because the curve is empty; after that, drawing waits for
  // DrawEvery points unless CatchUp is set.
  if (FUndrawn == 0 || !(CatchUp || FUndrawn >= DrawEvery || Curve->count() == 0)) return;
  FDrawing = true;
  if (FScroll != 0) {
    // The chart works out the curve's whole geometry again for a new range
    // and again for new points: emptied first, the curve is worked out once,
    // with the new points on the new range.
    Curve->clear();
    // Every pending step is applied at once: five points past 200 move 0..200 to 5..205.
    TimeAxis->setRange(TimeAxis->min() + FScroll, TimeAxis->max() + FScroll);
  }
  FScroll = 0;
  FUndrawn = 0;
  FillSeries();
  ShowHint();
  HoldPeak();
  FollowPoints();
  FDrawing = false;
}

void TPlotView::FillSeries() {
  // Only the points on the time axis (and one beyond each end, for the lines
  // that leave it).
  if (FPoints.isEmpty()) {
    Curve->clear();
    return;
  }
  const double First = FPoints.front().x();
  const qsizetype Size = FPoints.size();
  // Points are numbered consecutively, so X - First is a list position. Example: First 1000, axis
  // 1200..1400 gives From 199 and To 402, which is points 1199 to 1401. The clamp to 0..Size keeps
  // mid within the list.
  const auto Index = [&](double X) {
    return static_cast<qsizetype>(std::clamp(X - First, 0.0, static_cast<double>(Size)));
  };
  const qsizetype From = Index(std::floor(TimeAxis->min()) - 1);
  const qsizetype To = Index(std::ceil(TimeAxis->max()) + 2);
  Curve->replace(FPoints.mid(From, To - From));
}

void TPlotView::Clear() {
  FPoints.clear();
  FScroll = 0;
  FUndrawn = 0;
  Curve->clear();
  FHasPoints = false;
  FMaxY = FMinY = 0.0f;
  Chart->zoomReset();  // first: it restores the ranges from before any zoom
  SetRoundRange(ValueAxis, 0, 1, 6);
  TimeAxis->setRange(0, 200);
  // Numbering restarts at 0, so new points land on the 0..200 time axis set above.
  FPlotCount = 0;
  ShowHint();
}

void TPlotView::HoldPeak() {
  // Index 0 is peak hold. The range only grows, to the largest kept point plus 1: a peak of 3.2
  // against a max of 1 makes 0..4.2. It shrinks back only through Refresh, a mode change or Clear.
  if (Scale.List->currentIndex() == 0 && FHasPoints && FMaxY > ValueAxis->max())
    SetRoundRange(ValueAxis, ValueAxis->min(), FMaxY + 1, 6);
}

void TPlotView::FollowPoints() {
  if (!FAutomatic || !FHasPoints) return;
  // The 1e-3 floor keeps a flat line from getting a zero-height range. The range has a 5% margin
  // each side: points from 2 to 4 give 1.9..4.1.
  const double Span = std::max(1e-3, static_cast<double>(FMaxY - FMinY));
  SetRoundRange(ValueAxis, FMinY - 0.05 * Span, FMaxY + 0.05 * Span, 6);
}

void TPlotView::FunctionChosen() {
  const int Index = FunctionList->currentIndex();
  // An index outside the titles, such as -1 for an empty list, clears the title.
  ValueAxis->setTitleText(Index >= 0 && Index < static_cast<int>(std::size(ValueTitles)) ? ValueTitles[Index] : "");
}

void TPlotView::ScaleChosen() {
  const int Mode = Scale.Chosen();
  FAutomatic = Mode == TScaleBox::smAutomatic;
  // Peak hold restarts at 0..1 and grows again through HoldPeak at the next drawing.
  if (Mode == TScaleBox::smPeakHold) SetRoundRange(ValueAxis, 0, 1, 6);
  if (Mode == TScaleBox::smAutomatic) FollowPoints();
  if (Mode == TScaleBox::smManual) ManualMaxMoved();
}

void TPlotView::ManualMaxMoved() {
  // The slider's value becomes the axis's maximum, from 0.
  SetRoundRange(ValueAxis, 0, Scale.ManualMax->value(), 6);
  Scale.ManualLabel->setText(QString::number(Scale.ManualMax->value()));
}

void TPlotView::RefreshScale() {
  // Refresh acts only in peak hold; it drops the held peak so the range grows back from 0..1.
  if (Scale.List->currentIndex() == 0) SetRoundRange(ValueAxis, 0, 1, 6);
}

void TPlotView::TestPressed() {
  // With no handler set, pressing "Test" does nothing.
  if (OnTest) OnTest();
}

}  // namespace quellmarin
