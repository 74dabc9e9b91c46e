#include "app/charts/SpectrumView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "live/LiveLoop.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/Controls.h"
#include "app/charts/ChartStyle.h"
#include "app/charts/ChartOverlay.h"
#include "app/charts/SpectrogramView.h"
#include "measurement/MeasuringPoint.h"

namespace quellmarin {

namespace {

// The response axis ends a little above 0 dB and reaches down the dB range
// chosen (120 dB by default: the deepest stop band a design reaches on
// 16-bit sound).
constexpr double ResponseTopDb = 10.0;
constexpr int DefaultDbRange = 120;
// The frequency axis: 0 to 5000 Hz (or 10000 Hz), or from 10 Hz on a
// logarithmic scale.
constexpr double DefaultTopFrequency = 5000.0;
// The analysis choices the page offers.
constexpr int32_t Lengths[] = {512, 1024, 2048, 4096, 8192};
constexpr int DefaultLengthIndex = 2;
constexpr double TimeConstants[] = {0.1, 0.2, 0.5, 1, 2, 5, 10};
constexpr int DefaultTimeConstantIndex = 3;
constexpr int SpectrogramSeconds[] = {5, 10, 30, 60};
constexpr int DefaultSpectrogramIndex = 1;
constexpr double LowestLogFrequency = 10.0;
// The smallest amplitude in dB: below any range the axis can show.
constexpr double AmplitudeFloorDb = -400.0;

double ToDb(double Amplitude) {
  return Amplitude > 0 ? std::max(20.0 * std::log10(Amplitude), AmplitudeFloorDb) : AmplitudeFloorDb;
}

// The chart's view, with the bars painted on its background: the chart's
// own background is left out, so the grid and the curves lie over them.
//
// Everything but the bars (title, legend, axes, grid, the responses, the
// overlay's texts) changes far less often than the bars, which change with
// every block: it is kept as a picture with a clear background, drawn again
// only where the chart's scene changed. A new block paints the background,
// the bars and that picture over them, in the plot area alone.
class TSpectrumChartView : public QChartView {
public:
  TSpectrumChartView(QChart* Chart, const TSpectrumView& Owner) : QChartView(Chart), FOwner(Owner) {
    // What changed in the scene is drawn again into the picture, there alone.
    connect(scene(), &QGraphicsScene::changed, this, [this](const QList<QRectF>& Rects) {
      const QRect Whole = viewport()->rect();
      if (Rects.isEmpty()) FStale = Whole;
      for (const QRectF& R : Rects) FStale += mapFromScene(R).boundingRect().adjusted(-2, -2, 2, 2) & Whole;
    });
  }

protected:
  void drawBackground(QPainter* Painter, const QRectF& Rect) override {
    QChartView::drawBackground(Painter, Rect);
    FOwner.PaintBars(Painter);
  }
  void paintEvent(QPaintEvent* Event) override {
    // Changes to the scene not yet announced (as in a grab right after a
    // change, before the event loop ran) are announced first.
    for (int i = 0; i < 2; ++i) QCoreApplication::sendPostedEvents(scene(), QEvent::MetaCall);
    QWidget* Port = viewport();
    const qreal Ratio = Port->devicePixelRatioF();
    const QSize Size = Port->size() * Ratio;
    if (FLayer.size() != Size || FLayer.devicePixelRatio() != Ratio) {
      FLayer = QPixmap(Size);
      FLayer.setDevicePixelRatio(Ratio);
      FLayer.fill(Qt::transparent);  // a picture with an alpha channel
      FStale = Port->rect();
    }
    if (!FStale.isEmpty()) {
      QPainter Layer(&FLayer);
      Layer.setRenderHints(renderHints());
      const auto Redraw = [&](const QRect& R) {
        Layer.save();
        Layer.setClipRect(R);
        Layer.setCompositionMode(QPainter::CompositionMode_Source);
        Layer.fillRect(R, Qt::transparent);
        Layer.setCompositionMode(QPainter::CompositionMode_SourceOver);
        scene()->render(&Layer, QRectF(R), mapToScene(R).boundingRect(), Qt::IgnoreAspectRatio);
        Layer.restore();
      };
      if (FStale.rectCount() > 4) {
        Redraw(FStale.boundingRect());
      } else {
        for (const QRect& R : FStale) Redraw(R);
      }
      FStale = QRegion();
    }
    QPainter Painter(Port);
    Painter.setRenderHints(renderHints());
    // Rectangle by rectangle: each is painted through a plain rectangular
    // clip, far cheaper than a region's (a block's bars repaint a few).
    const QRegion& Region = Event->region();
    const auto PaintRect = [&](const QRect& Area) {
      Painter.setClipRect(Area);
      Painter.setWorldTransform(viewportTransform());
      drawBackground(&Painter, mapToScene(Area).boundingRect());
      Painter.resetTransform();
      Painter.drawPixmap(Area, FLayer,
                         QRectF(Area.x() * Ratio, Area.y() * Ratio, Area.width() * Ratio, Area.height() * Ratio));
    };
    if (Region.rectCount() > 16) {
      PaintRect(Region.boundingRect());
    } else {
      for (const QRect& Area : Region) PaintRect(Area);
    }
  }

private:
  const TSpectrumView& FOwner;
  QPixmap FLayer;  // everything but the background and the bars, on a clear ground
  QRegion FStale;  // where the picture no longer shows the scene (viewport coordinates)
};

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

  Scale = MakeScaleBox(this, "Spectrum", "spectrum", 1000);
  QGroupBox* ScaleGroup = Scale.Group;
  QVBoxLayout* ScaleLayout = Scale.Layout;
  DbBox = new QCheckBox("Amplitude in dB", ScaleGroup);
  DbBox->setObjectName("spectrumDbBox");
  ScaleLayout->addWidget(DbBox);
  auto* RangeRow = new QHBoxLayout;
  auto* RangeCaption = new QLabel("dB range", ScaleGroup);
  DbRangeLabel = new QLabel(ScaleGroup);
  ShowsValue(DbRangeLabel, "dB range");
  RangeRow->addWidget(RangeCaption);
  RangeRow->addWidget(DbRangeLabel);
  RangeRow->addStretch(1);
  ScaleLayout->addLayout(RangeRow);
  DbRangeSlider = MakeSlider(40, 140, DefaultDbRange, ScaleGroup);
  DbRangeSlider->setObjectName("dbRangeSlider");
  DbRangeSlider->setAccessibleName("dB range");
  DbRangeSlider->setSingleStep(10);
  DbRangeSlider->setPageStep(20);
  DbRangeSlider->setTickInterval(20);
  DbRangeSlider->setTickPosition(QSlider::TicksBelow);
  RangeCaption->setBuddy(DbRangeSlider);
  ScaleLayout->addWidget(DbRangeSlider);
  LogFrequencyBox = new QCheckBox("Logarithmic frequency axis", ScaleGroup);
  LogFrequencyBox->setObjectName("logFrequencyBox");
  ScaleLayout->addWidget(LogFrequencyBox);
  Layout->addWidget(ScaleGroup);

  // How the spectrum is taken; the defaults are the block's own spectrum.
  auto* Analysis = new QGroupBox("Analysis", this);
  auto* AnalysisLayout = new QGridLayout(Analysis);
  int Row = 0;
  const auto AddRow = [&](const QString& Caption, QComboBox* List, const char* Name) {
    List->setObjectName(Name);
    List->setAccessibleName(Caption);
    auto* Label = new QLabel(Caption, Analysis);
    Label->setBuddy(List);
    AnalysisLayout->addWidget(Label, Row, 0);
    AnalysisLayout->addWidget(List, Row, 1);
    ++Row;
  };
  QStringList LengthNames;
  for (int32_t L : Lengths) LengthNames << QString::number(L);
  LengthList = MakeList(LengthNames, Analysis);
  LengthList->setCurrentIndex(DefaultLengthIndex);
  LengthList->setToolTip(
      "Points of the transform, from the latest samples: more points, finer frequencies, "
      "slower to follow");
  AddRow("FFT length", LengthList, "fftLengthList");
  // In the order of the analysis's windows (the list's index is the window).
  WindowList =
      MakeList({"Rectangular", "Hanning", "Hamming", "Flat top", "Bartlett", "Blackman", "Exponential"}, Analysis);
  AddRow("Window", WindowList, "windowList");
  AveragingList = MakeList({"None", "Exponential", "Peak hold"}, Analysis);
  AddRow("Averaging", AveragingList, "averagingList");
  QStringList TimeNames;
  for (double T : TimeConstants) TimeNames << QString("%1 s").arg(T);
  TimeConstantList = MakeList(TimeNames, Analysis);
  TimeConstantList->setCurrentIndex(DefaultTimeConstantIndex);
  TimeConstantList->setEnabled(false);
  AddRow("Time constant", TimeConstantList, "timeConstantList");
  RangeList = MakeList({"0 to 5 kHz", "0 to 10 kHz"}, Analysis);
  AddRow("Frequency range", RangeList, "frequencyRangeList");
  Layout->addWidget(Analysis);

  Spectrogram = new TSpectrogramView;
  auto* SpectrogramGroup = new QGroupBox("Spectrogram", this);
  auto* SpectrogramLayout = new QGridLayout(SpectrogramGroup);
  SpectrogramSourceList = MakeList({"Input", "Output"}, SpectrogramGroup);
  SpectrogramSourceList->setObjectName("spectrogramSourceList");
  SpectrogramSourceList->setAccessibleName("Spectrogram of");
  auto* SourceCaption = new QLabel("Signal", SpectrogramGroup);
  SourceCaption->setBuddy(SpectrogramSourceList);
  QStringList SecondNames;
  for (int S : SpectrogramSeconds) SecondNames << QString("%1 s").arg(S);
  SpectrogramLengthList = MakeList(SecondNames, SpectrogramGroup);
  SpectrogramLengthList->setObjectName("spectrogramLengthList");
  SpectrogramLengthList->setAccessibleName("Spectrogram length");
  SpectrogramLengthList->setCurrentIndex(DefaultSpectrogramIndex);
  auto* LengthCaption = new QLabel("Length", SpectrogramGroup);
  LengthCaption->setBuddy(SpectrogramLengthList);
  SpectrogramLayout->addWidget(SourceCaption, 0, 0);
  SpectrogramLayout->addWidget(SpectrogramSourceList, 0, 1);
  SpectrogramLayout->addWidget(LengthCaption, 1, 0);
  SpectrogramLayout->addWidget(SpectrogramLengthList, 1, 1);
  Layout->addWidget(SpectrogramGroup);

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
  ShowsValue(ResponseLabel, "Measured response");
  MeasuredLayout->addWidget(ResponseLabel);
  Layout->addWidget(Measured);
  Layout->addStretch(1);

  ShowHint();
  connect(EnabledBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { EnabledToggled(); }); });
  connect(DecayBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { DecayToggled(); }); });
  connect(DecayFactorList, &QComboBox::activated, this, [this] { Safely(this, [this] { DecayFactorChosen(); }); });
  connect(Scale.List, &QComboBox::activated, this, [this] { Safely(this, [this] { ScaleChosen(); }); });
  connect(Scale.Refresh, &QPushButton::clicked, this, [this] { Safely(this, [this] { RefreshScale(); }); });
  connect(Scale.ManualMax, &QSlider::valueChanged, this, [this] { Safely(this, [this] { ManualMaxMoved(); }); });
  connect(DbBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { DbToggled(); }); });
  connect(DbRangeSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { DbRangeMoved(); }); });
  connect(LogFrequencyBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { LogFrequencyToggled(); }); });
  for (QComboBox* List : {LengthList, WindowList, AveragingList, TimeConstantList})
    connect(List, &QComboBox::activated, this, [this] { Safely(this, [this] { ChoiceChosen(); }); });
  for (QComboBox* List : {SpectrogramSourceList, SpectrogramLengthList})
    connect(List, &QComboBox::activated, this, [this] { Safely(this, [this] { SpectrogramChosen(); }); });
  connect(RangeList, &QComboBox::activated, this, [this] { Safely(this, [this] { RangeChosen(); }); });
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
  Chart->setBackgroundVisible(false);  // the view's black, with the bars on it
  Bars = new QAreaSeries(new QLineSeries(Chart));
  Bars->setName("Spectrum");
  Bars->setBrush(Green);
  Bars->setPen(SeriesPen(Lime));
  DesignedResponse = new QLineSeries;
  DesignedResponse->setName("Designed response");
  DesignedResponse->setPen(SeriesPen(Yellow));
  MeasuredResponse = new QLineSeries;
  MeasuredResponse->setName("Measured response");
  MeasuredResponse->setPen(SeriesPen(Cyan));
  Chart->addSeries(Bars);
  Chart->addSeries(DesignedResponse);
  Chart->addSeries(MeasuredResponse);
  FrequencyAxis = new QValueAxis;
  StyleAxis(FrequencyAxis, "Frequency [Hz]");
  FrequencyAxis->setRange(0, DefaultTopFrequency);
  LogFrequencyAxis = new QLogValueAxis;
  LogFrequencyAxis->setTitleText("Frequency [Hz]");
  LogFrequencyAxis->setTitleBrush(Lime);
  LogFrequencyAxis->setLabelsColor(Lime);
  LogFrequencyAxis->setLinePenColor(Green);
  LogFrequencyAxis->setGridLineColor(QColor(0, 64, 0));
  LogFrequencyAxis->setMinorGridLineColor(QColor(0, 40, 0));
  LogFrequencyAxis->setLabelFormat("%g");
  LogFrequencyAxis->setBase(10);
  LogFrequencyAxis->setMinorTickCount(8);  // 2 to 9 between the decades
  LogFrequencyAxis->setRange(LowestLogFrequency, DefaultTopFrequency);
  LogFrequencyAxis->setVisible(false);
  AmplitudeAxis = new QValueAxis;
  StyleAxis(AmplitudeAxis, "Amplitude");
  SetRoundRange(AmplitudeAxis, 0, 1, 6);
  DesignAxis = new QValueAxis;
  StyleAxis(DesignAxis, "Designed response [%]");
  DesignAxis->setTitleBrush(Yellow);
  DesignAxis->setLabelsColor(Yellow);
  DesignAxis->setGridLineVisible(false);
  DesignAxis->setRange(0, 101);
  Chart->addAxis(FrequencyAxis, Qt::AlignBottom);
  Chart->addAxis(LogFrequencyAxis, Qt::AlignBottom);
  UseRoundTicks(FrequencyAxis, 6);  // labels of four digits side by side in a narrow chart
  Chart->addAxis(AmplitudeAxis, Qt::AlignLeft);
  Chart->addAxis(DesignAxis, Qt::AlignRight);
  UseRoundTicks(DesignAxis, 6);
  MeasuredAxis = new QValueAxis;
  StyleAxis(MeasuredAxis, "Measured response [dB]");
  MeasuredAxis->setTitleBrush(Cyan);
  MeasuredAxis->setLabelsColor(Cyan);
  MeasuredAxis->setGridLineVisible(false);
  SetRoundRange(MeasuredAxis, -DefaultDbRange, ResponseTopDb, 7);  // every 20 dB from 0 dB
  Chart->addAxis(MeasuredAxis, Qt::AlignRight);
  Bars->attachAxis(FrequencyAxis);
  Bars->attachAxis(AmplitudeAxis);
  DesignedResponse->attachAxis(FrequencyAxis);
  DesignedResponse->attachAxis(DesignAxis);
  MeasuredResponse->attachAxis(FrequencyAxis);
  MeasuredResponse->attachAxis(MeasuredAxis);
  QLegend* Legend = Chart->legend();
  Legend->setAlignment(Qt::AlignTop);
  Legend->setLabelColor(Lime);
  Legend->show();
  View = new TSpectrumChartView(Chart, *this);
  View->setObjectName("spectrumChart");
  View->setAccessibleName("Frequency spectrum");
  View->setRenderHint(QPainter::Antialiasing, false);
  View->setRubberBand(QChartView::NoRubberBand);
  View->setBackgroundBrush(Qt::black);
  // The view paints every pixel it is asked for (the black ground first): the
  // viewport's own fill under it would be painted over at once.
  View->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Beside the spectrogram the chart takes two thirds of the height.
  QSizePolicy Policy = View->sizePolicy();
  Policy.setVerticalStretch(2);
  View->setSizePolicy(Policy);
  Overlay = new TChartOverlay(View, Chart, [this](QPointF P) { return ReadOutAt(P); });
}

bool TSpectrumView::InDb() const { return DbBox->isChecked(); }
bool TSpectrumView::LogFrequency() const { return LogFrequencyBox->isChecked(); }
int32_t TSpectrumView::DbRange() const { return DbRangeSlider->value(); }
double TSpectrumView::LowestFrequency() const { return LogFrequency() ? LowestLogFrequency : -1e300; }
QString TSpectrumView::AmplitudeTitle() const { return InDb() ? "Amplitude [dBFS]" : "Amplitude"; }
double TSpectrumView::Shown(double Amplitude) const { return InDb() ? ToDb(Amplitude / FFullScale) : Amplitude; }
bool TSpectrumView::ResponsesInDb() const { return InDb() || !FMeasured.isEmpty(); }

QString TSpectrumView::ReadOutAt(QPointF ChartPos) const {
  const QPointF V = Chart->mapToValue(ChartPos, Bars);
  if (!(V.x() >= 0)) return QString();
  QString Text = QString("%1 Hz   %2").arg(V.x(), 0, 'f', 0).arg(V.y(), 0, 'g', InDb() ? 3 : 4);
  if (InDb()) Text += " dBFS";
  // The responses' axis at the same height, when it is drawn.
  if (MeasuredAxis->isVisible() && ResponsesInDb()) {
    const QPointF R = Chart->mapToValue(ChartPos, MeasuredResponse);
    Text += QString("   response %1 dB").arg(R.y(), 0, 'f', 1);
  } else if (DesignAxis->isVisible()) {
    const QPointF R = Chart->mapToValue(ChartPos, DesignedResponse);
    Text += QString("   response %1 %").arg(R.y(), 0, 'f', 1);
  }
  return Text;
}

TSpectrumView::TBarPlacement TSpectrumView::PlaceBars() const {
  // The axes map values onto the chart linearly (the frequency axis in the
  // logarithm of its values when logarithmic): two points of each axis give
  // the whole mapping, so the bars need no lookup of the chart's own per corner.
  TBarPlacement P;
  P.Log = LogFrequency();
  const bool Log = P.Log;
  const auto Along = [Log](double Hz) { return Log ? std::log(std::max(Hz, LowestLogFrequency)) : Hz; };
  const double x0 = Log ? LogFrequencyAxis->min() : FrequencyAxis->min();
  const double x1 = Log ? LogFrequencyAxis->max() : FrequencyAxis->max();
  const double y0 = AmplitudeAxis->min(), y1 = AmplitudeAxis->max();
  const QPointF P0 = Chart->mapToPosition(QPointF(x0, y0), Bars);
  const QPointF P1 = Chart->mapToPosition(QPointF(x1, y1), Bars);
  P.Ends = QRectF(P0, P1);
  P.Area = Chart->plotArea();
  P.Bars = FBarsPlaced;
  const double ax = Along(x1) != Along(x0) ? (P1.x() - P0.x()) / (Along(x1) - Along(x0)) : 0.0;
  const double ay = y1 != y0 ? (P1.y() - P0.y()) / (y1 - y0) : 0.0;
  const auto X = [&](double Hz) { return P0.x() + ax * (Along(Hz) - Along(x0)); };
  const auto Y = [&](double v) { return P0.y() + ay * (v - y0); };
  P.Pixels.reserve(FBarCorners.size() / 4);
  for (qsizetype i = 0; i + 3 < FBarCorners.size(); i += 4) {
    const QPointF TopLeft(X(FBarCorners[i + 1].x()), Y(FBarCorners[i + 1].y()));
    const QPointF BottomRight(X(FBarCorners[i + 3].x()), Y(FBarCorners[i + 3].y()));
    const QRectF R = QRectF(TopLeft, BottomRight).normalized();
    // Its edges on the nearest pixels; the outline lies on them.
    const int Left = qRound(R.left()), Top = qRound(R.top());
    P.Pixels.append(QRect(Left, Top, qRound(R.right()) - Left, qRound(R.bottom()) - Top));
  }
  return P;
}

bool TSpectrumView::StillPlaced(const TBarPlacement& P) const {
  if (P.Bars != FBarsPlaced || P.Log != LogFrequency() || P.Area != Chart->plotArea()) return false;
  const double x0 = P.Log ? LogFrequencyAxis->min() : FrequencyAxis->min();
  const double x1 = P.Log ? LogFrequencyAxis->max() : FrequencyAxis->max();
  return P.Ends == QRectF(Chart->mapToPosition(QPointF(x0, AmplitudeAxis->min()), Bars),
                          Chart->mapToPosition(QPointF(x1, AmplitudeAxis->max()), Bars));
}

void TSpectrumView::PaintBars(QPainter* Painter) const {
  if (FBarCorners.isEmpty()) return;
  // The placement the last repaint asked for, unless the chart moved since.
  TBarPlacement Fresh;
  const bool Kept = StillPlaced(FPlaced);
  if (!Kept) Fresh = PlaceBars();
  const TBarPlacement& P = Kept ? FPlaced : Fresh;
  Painter->save();
  Painter->setClipRect(P.Area, Qt::IntersectClip);
  Painter->setPen(SeriesPen(Lime));
  Painter->setBrush(Green);
  // Only the bars within the clip: a block repaints a few narrow strips.
  const QRectF Clip = Painter->clipBoundingRect().adjusted(-1, -1, 1, 1);
  qsizetype First = 0, Last = P.Pixels.size();
  while (First < Last && P.Pixels[First].right() < Clip.left()) ++First;
  while (Last > First && P.Pixels[Last - 1].left() > Clip.right()) --Last;
  Painter->drawRects(P.Pixels.constData() + First, static_cast<int>(Last - First));
  Painter->restore();
}

void TSpectrumView::RepaintBars() {
  // The plot area of the view alone; the chart's scene is not touched, so the
  // view's picture of everything else stays as it is. Where the axes map the
  // bars as before, only what differs from the bars drawn last is painted: a
  // bar's change in height, or the old and the new bar where it moved.
  TBarPlacement Now = PlaceBars();
  QWidget* Port = View->viewport();
  const auto InView = [this](const QRectF& R) {
    return View->mapFromScene(Chart->mapRectToScene(R)).boundingRect().adjusted(-2, -2, 2, 2);
  };
  const TBarPlacement& Was = FPlaced;
  if (Now.Log != Was.Log || Now.Ends != Was.Ends || Now.Area != Was.Area) {
    Port->update(InView(Now.Area));
  } else {
    // The changes are gathered into a few rectangles, one per group of
    // neighbouring bars: a region of a rectangle per bar costs more to build
    // and to paint through than the few pixels it saves.
    constexpr qsizetype Groups = 8;
    // Bars are compared as painted, on whole pixels: a change within a pixel
    // repaints nothing. A painted rectangle covers one pixel more than its
    // size each way (its outline).
    const qsizetype Count = std::max(Now.Pixels.size(), Was.Pixels.size());
    const qsizetype PerGroup = std::max<qsizetype>(1, (Count + Groups - 1) / Groups);
    QRect Changed[Groups];
    const auto Add = [&](qsizetype i, const QRect& R) {
      QRect& G = Changed[std::min(Groups - 1, i / PerGroup)];
      G = G.isNull() ? R : G.united(R);
    };
    const qsizetype Both = std::min(Now.Pixels.size(), Was.Pixels.size());
    for (qsizetype i = 0; i < Both; ++i) {
      const QRect A = Was.Pixels[i].adjusted(0, 0, 1, 1);
      const QRect B = Now.Pixels[i].adjusted(0, 0, 1, 1);
      if (A == B) continue;
      if (A.left() == B.left() && A.right() == B.right() && A.bottom() == B.bottom()) {
        const int Top = std::min(A.top(), B.top()), Bottom = std::max(A.top(), B.top());
        Add(i, QRect(A.left(), Top, A.width(), Bottom - Top + 1));
      } else {
        Add(i, A);
        Add(i, B);
      }
    }
    for (qsizetype i = Both; i < Was.Pixels.size(); ++i) Add(i, Was.Pixels[i].adjusted(0, 0, 1, 1));
    for (qsizetype i = Both; i < Now.Pixels.size(); ++i) Add(i, Now.Pixels[i].adjusted(0, 0, 1, 1));
    const QRect Area = InView(Now.Area);
    for (const QRect& G : Changed)
      if (!G.isNull()) Port->update(InView(QRectF(G)) & Area);
  }
  FPlaced = std::move(Now);
}

void TSpectrumView::ShowHint() {
  Overlay->SetHint(FBands.isEmpty() ? (EnabledBox->isChecked() ? "Press Sample to start"
                                                               : "Check \"Spectrum enabled\" to see the spectrum")
                                    : QString());
}

TSpectrumChoice TSpectrumView::Choice() const {
  TSpectrumChoice C;
  const int L = LengthList->currentIndex();
  C.Length = L >= 0 && L < static_cast<int>(std::size(Lengths)) ? Lengths[L] : Lengths[DefaultLengthIndex];
  C.Window = static_cast<TTimeWindow>(std::max(0, WindowList->currentIndex()));
  C.Average = static_cast<TSpectrumChoice::TAverage>(std::max(0, AveragingList->currentIndex()));
  const int T = TimeConstantList->currentIndex();
  C.TimeConstant = static_cast<float>(T >= 0 && T < static_cast<int>(std::size(TimeConstants))
                                          ? TimeConstants[T]
                                          : TimeConstants[DefaultTimeConstantIndex]);
  return C;
}

double TSpectrumView::TopFrequency() const { return RangeList->currentIndex() == 1 ? 10000.0 : DefaultTopFrequency; }

void TSpectrumView::ChoiceChosen() {
  TimeConstantList->setEnabled(AveragingList->currentIndex() == TSpectrumChoice::caExponential);
  if (OnChoiceChanged) OnChoiceChanged(Choice());
}

void TSpectrumView::RangeChosen() {
  FrequencyAxis->setRange(0, TopFrequency());
  UseRoundTicks(FrequencyAxis, 6);  // labels of four digits side by side in a narrow chart
  LogFrequencyAxis->setRange(LowestLogFrequency, TopFrequency());
  FBarsShown = 0;  // the next refresh draws the bands up to the new top
  DrawDesign();
  DrawMeasured();
  FollowAxes();
}

void TSpectrumView::SpectrogramChosen() {
  Spectrogram->SetOutput(SpectrogramSourceList->currentIndex() == 1);
  const int S = SpectrogramLengthList->currentIndex();
  Spectrogram->SetSeconds(
      SpectrogramSeconds[S >= 0 && S < static_cast<int>(std::size(SpectrogramSeconds)) ? S : DefaultSpectrogramIndex]);
}

void TSpectrumView::FollowAxes() {
  Spectrogram->SetAxis(LogFrequency() ? LowestLogFrequency : 0.0, TopFrequency(), LogFrequency());
  Spectrogram->SetDbRange(DbRange());
}

void TSpectrumView::ShowBlock(const TLiveSnapshot& L) {
  if (!EnabledBox->isChecked()) return;
  // The bands up to the top of the frequency axis (to 5 kHz: the lower half).
  const double Nyquist = L.HighFrequency > 0 ? L.HighFrequency : 10000.0;
  const int32_t BarCount = std::max(0, RoundEven(L.BandCount * TopFrequency() / Nyquist) - 1);
  FBandStep = BarCount > 1 ? L.BandFreq[1] - L.BandFreq[0] : 100.0;
  FBands.resize(BarCount);
  for (int32_t i = 0; i < BarCount; ++i) FBands[i] = QPointF(L.BandFreq[i], L.BandPeak[i]);
  if (L.FullScale > 0) FFullScale = L.FullScale;
  DrawBars();
}

void TSpectrumView::Draw(const TLiveSnapshot* L, const TFIRAnalysis& Design, const TSpectrum& Response, bool FilterOn,
                         bool CatchUp) {
  constexpr int64_t MeasuredEvery = 10;
  const int64_t Measured = FMeter.Blocks();
  if (Measured != FMeterShown && (CatchUp || Measured <= MeasuredEvery || Measured - FMeterShown >= MeasuredEvery))
    ShowMeasured(Design, Response, FilterOn);
  if (L && L->Block != FLineShown) {
    FLineShown = L->Block;
    Spectrogram->AddBlock(*L);
  }
  if (L && L->Block != FBarsShown) {
    FBarsShown = L->Block;
    ShowBlock(*L);
  }
  HoldPeak(L ? L->MaxAmplitude : 0.0f);
  FollowBars();
  // The amplitude axis may have moved since the bars were placed.
  if (!StillPlaced(FPlaced)) RepaintBars();
}

QList<QPointF> TSpectrumView::ShownBars() const {
  QList<QPointF> Result;
  Result.reserve(FBands.size());
  for (const QPointF& B : FBands) Result.append(QPointF(B.x(), Shown(B.y())));
  return Result;
}

void TSpectrumView::DrawBars() {
  // A bar covers 80 % of its band's width, centred on the band's start, and
  // rises from the bottom of the amplitude axis.
  const double Base = AmplitudeAxis->min();
  const double Lowest = LowestFrequency();
  QList<QPointF> Points;
  Points.reserve(4 * FBands.size());
  for (const QPointF& B : FBands) {
    const double Left = std::max(B.x() - 0.4 * FBandStep, Lowest);
    const double Right = B.x() + 0.4 * FBandStep;
    if (Right <= Left) continue;
    const double h = std::max(Shown(B.y()), Base);
    Points.append(QPointF(Left, Base));
    Points.append(QPointF(Left, h));
    Points.append(QPointF(Right, h));
    Points.append(QPointF(Right, Base));
  }
  FBarCorners = std::move(Points);
  ++FBarsPlaced;
  RepaintBars();
  ShowHint();
}

void TSpectrumView::ShowDesign(const TSpectrum& S) {
  const int32_t N = S.Length;
  FDesign.clear();
  FDesign.reserve(N / 2);
  for (int32_t i = 1; i <= N - 1; ++i)
    if (S.Amplitude[i] > 0)
      FDesign.append(QPointF(static_cast<double>(i) / N * S.HighFrequency + S.LowFrequency, S.Amplitude[i]));
  DrawDesign();
  // The band edges for the spectrogram: where the design crosses half power
  // (70.7 %), between the two bins on either side.
  QList<double> Edges;
  constexpr double Half = 70.710678;
  for (int32_t i = 1; i + 1 <= N - 1; ++i) {
    const double a = S.Amplitude[i], b = S.Amplitude[i + 1];
    if ((a >= Half) != (b >= Half)) {
      const double x0 = static_cast<double>(i) / N * S.HighFrequency + S.LowFrequency;
      const double x1 = static_cast<double>(i + 1) / N * S.HighFrequency + S.LowFrequency;
      Edges.append(x0 + (Half - a) / (b - a) * (x1 - x0));
    }
  }
  Spectrogram->SetBandEdges(Edges);
}

void TSpectrumView::DrawDesign() {
  // Below the top of the frequency axis: to 5 kHz, bins 1 to N / 2 - 1 of N.
  const double Top = TopFrequency();
  const double Floor = MeasuredAxis->min();
  QList<QPointF> Points;
  Points.reserve(FDesign.size());
  for (const QPointF& P : FDesign) {
    if (P.x() >= Top) break;
    Points.append(ResponsesInDb() ? QPointF(P.x(), std::max(ToDb(P.y() / 100.0), Floor)) : P);
  }
  DesignedResponse->replace(Points);
}

void TSpectrumView::RunStarted() {
  if (Scale.List->currentIndex() == 0) SetTop(1);
  FMeterFrom = 1;
  FBarsShown = 0;
  FLineShown = 0;
}

void TSpectrumView::SetTop(double Top) {
  FTop = Top;
  if (!InDb()) {
    SetRoundRange(AmplitudeAxis, 0, Top, 6);
    return;
  }
  const double TopDb = 10.0 * std::ceil(ToDb(Top / FFullScale) / 10.0);
  SetRoundRange(AmplitudeAxis, TopDb - DbRange(), TopDb, 7);
}

void TSpectrumView::HoldPeak(float MaxAmplitude) {
  if (Scale.List->currentIndex() == 0 && !(FTop >= MaxAmplitude)) SetTop(MaxAmplitude);
}

void TSpectrumView::FollowBars() {
  if (!FAutomatic) return;
  double Top = 0;
  for (const QPointF& B : FBands) Top = std::max(Top, B.y());
  SetTop(Top > 0 ? Top * 1.05 : 1);
}

void TSpectrumView::Measure(const TLiveSnapshot& L) {
  if (L.Block > FMeterFrom) FMeter.Add(L.Input, L.Output, L.Samples);
}

void TSpectrumView::ResetMeasurement(int32_t Delay, uint64_t FromBlock) {
  FMeter.Reset(Delay);
  FMeterFrom = FromBlock;
}

void TSpectrumView::ShowMeasured(const TFIRAnalysis& Design, const TSpectrum& S, bool FilterOn) {
  FMeterShown = FMeter.Blocks();
  // Every bin; drawn below the top of the frequency axis.
  const int32_t Last = TResponseMeter::Bins - 1;
  const bool WasInDb = ResponsesInDb();
  FMeasured.clear();
  FMeasured.reserve(Last);
  for (int32_t k = 1; k <= Last; ++k) {
    double Db = 0;
    if (FMeter.GainDb(k, Db)) FMeasured.append(QPointF(k * FMeter.BinHz(), Db));
  }
  DrawMeasured();
  if (ResponsesInDb() != WasInDb) {
    AttachDesign();
    DrawDesign();
  }

  const bool Goal = FGoalAttDb > 0 && FGoalRipple > 0;
  const double GoalAtt = Goal ? FGoalAttDb : Design.StopBandAtt();
  const double GoalRipple = Goal ? FGoalRipple : Design.Ripple();
  const TResponseMeter::TFigures F = FMeter.Figures(S.Amplitude, S.Length, GoalRipple, GoalAtt);
  const QString Stop = F.StopBins > 0 ? QString("%1 dB").arg(F.StopBandAttDb, 0, 'f', 1) : QString("-");
  const QString Pass = F.PassBins > 0 ? QString("\u00b1%1 dB").arg(F.RippleDb, 0, 'f', 3) : QString("-");
  ResponseLabel->setText(QString("Blocks measured: %1%2\nStop-band attenuation: %3 (design %4 dB)\n"
                                 "Pass-band ripple: %5 (design \u00b1%6 dB)")
                             .arg(FMeter.Blocks())
                             .arg(FilterOn ? "" : " (filter off)")
                             .arg(Stop)
                             .arg(GoalAtt, 0, 'f', 1)
                             .arg(Pass)
                             .arg(RippleToDb(GoalRipple), 0, 'f', 3));
}

void TSpectrumView::DrawMeasured() {
  const double Floor = MeasuredAxis->min();
  QList<QPointF> Points;
  Points.reserve(FMeasured.size());
  const double Top = TopFrequency();
  for (const QPointF& P : FMeasured)
    if (P.x() < Top) Points.append(QPointF(P.x(), std::max(P.y(), Floor)));
  MeasuredResponse->replace(Points);
}

QList<QPointF> TSpectrumView::BarPoints() const {
  QList<QPointF> Result;
  const QList<QPointF>& P = FBarCorners;
  for (qsizetype i = 0; i + 3 < P.size(); i += 4) {
    const double Width = P[i + 3].x() - P[i].x();
    Result.append(QPointF(P[i].x() + Width / 2, P[i + 1].y()));
  }
  return Result;
}

void TSpectrumView::EnabledToggled() {
  FBarsShown = 0;
  if (!EnabledBox->isChecked()) {
    FBands.clear();
    FBarCorners.clear();
    ++FBarsPlaced;
    RepaintBars();
  }
  ShowHint();
}

void TSpectrumView::AveragingChanged() {
  if (OnAveragingChanged)
    OnAveragingChanged(DecayBox->isChecked() ? avInfiniteExponential : avNone, DecayFactorList->currentText().toInt());
}

void TSpectrumView::DecayToggled() {
  AveragingChanged();
  DecayFactorList->setEnabled(DecayBox->isChecked());
}

void TSpectrumView::DecayFactorChosen() { AveragingChanged(); }

void TSpectrumView::ScaleChosen() {
  const int Mode = Scale.Chosen();
  FAutomatic = Mode == TScaleBox::smAutomatic;
  if (Mode == TScaleBox::smPeakHold) SetTop(1);
  if (Mode == TScaleBox::smAutomatic) FollowBars();
  if (Mode == TScaleBox::smManual) ManualMaxMoved();
}

void TSpectrumView::ManualMaxMoved() {
  SetTop(Scale.ManualMax->value());
  Scale.ManualLabel->setText(QString::number(Scale.ManualMax->value()));
}

void TSpectrumView::RefreshScale() {
  if (Scale.List->currentIndex() == 0) SetTop(1);
}

void TSpectrumView::AttachDesign() {
  // In dB the design reads on the measured response's axis; in percent on its own.
  const bool Db = ResponsesInDb();
  QAbstractAxis* From = Db ? static_cast<QAbstractAxis*>(DesignAxis) : MeasuredAxis;
  QAbstractAxis* To = Db ? static_cast<QAbstractAxis*>(MeasuredAxis) : DesignAxis;
  if (DesignedResponse->attachedAxes().contains(From)) DesignedResponse->detachAxis(From);
  if (!DesignedResponse->attachedAxes().contains(To)) DesignedResponse->attachAxis(To);
  DesignAxis->setVisible(!Db);
  MeasuredAxis->setTitleText(Db ? "Response [dB]" : "Measured response [dB]");
}

void TSpectrumView::DbToggled() {
  AmplitudeAxis->setTitleText(AmplitudeTitle());
  AttachDesign();
  SetTop(FTop);
  DrawBars();
  DrawDesign();
}

void TSpectrumView::DbRangeMoved() {
  DbRangeLabel->setText(QString("%1 dB").arg(DbRange()));
  SetRoundRange(MeasuredAxis, -DbRange(), ResponseTopDb, 7);
  SetTop(FTop);
  DrawBars();
  DrawDesign();
  DrawMeasured();
  FollowAxes();
}

void TSpectrumView::LogFrequencyToggled() {
  QAbstractAxis* From = LogFrequency() ? static_cast<QAbstractAxis*>(FrequencyAxis) : LogFrequencyAxis;
  QAbstractAxis* To = LogFrequency() ? static_cast<QAbstractAxis*>(LogFrequencyAxis) : FrequencyAxis;
  for (QAbstractSeries* Series : {static_cast<QAbstractSeries*>(Bars), static_cast<QAbstractSeries*>(DesignedResponse),
                                  static_cast<QAbstractSeries*>(MeasuredResponse)}) {
    Series->detachAxis(From);
    Series->attachAxis(To);
  }
  From->setVisible(false);
  To->setVisible(true);
  DrawBars();
  FollowAxes();
}

}  // namespace quellmarin
