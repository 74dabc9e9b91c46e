#include "app/charts/SpectrogramView.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "analysis/DspSpectrum.h"
#include "app/charts/ChartStyle.h"
#include "engine/Engine.h"
#include "live/LiveLoop.h"

namespace quellmarin {

namespace {

constexpr int RingLines = TSpectrogramView::MaxSeconds * TSpectrogramView::LinesPerSecond;
constexpr int32_t Record = 2048;
constexpr int32_t Bins = Record / 2;
constexpr double SampleRate = 20000.0;
constexpr double BinHz = SampleRate / Record;
constexpr double Pi = 3.141592653589793;
// Margins of the plot: frequency labels below, time labels left, the colour
// scale right.
constexpr int LeftMargin = 44, RightMargin = 56, TopMargin = 20, BottomMargin = 22;

}  // namespace

TSpectrogramView::TSpectrogramView(QWidget* Parent)
    : QWidget(Parent),
      FWindow(Record),
      FRecord(Record + 5, 0.0f),
      FImage(Columns, RingLines, QImage::Format_RGB32),
      FLastLine(Columns, 0.0f) {
  setObjectName("spectrogramView");
  setAccessibleName("Spectrogram");
  setMinimumHeight(90);
  QSizePolicy Policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  Policy.setVerticalStretch(1);
  setSizePolicy(Policy);
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (int32_t i = 0; i < Record; ++i) FWindow[i] = 0.5 * (1.0 - std::cos(2.0 * Pi * i / Record));
  MakeColours();
  Clear();
}

TSpectrogramView::~TSpectrogramView() = default;

void TSpectrogramView::Clear() {
  FImage.fill(Qt::black);
  FNext = 0;
  FLines = 0;
  std::fill(FLastLine.begin(), FLastLine.end(), static_cast<float>(-FRange));
  update();
}

void TSpectrogramView::SetAxis(double Low, double Top, bool Logarithmic) {
  if (Low == FLow && Top == FTop && Logarithmic == FLog) return;
  FLow = Low;
  FTop = Top;
  FLog = Logarithmic;
  FColumnBins.clear();
  Clear();
}

void TSpectrogramView::SetDbRange(int32_t Range) {
  const int32_t New = std::max(1, Range);
  if (New == FRange) return;
  FRange = New;
  MakeColours();
  update();
}

void TSpectrogramView::SetSeconds(int32_t Seconds) {
  FSeconds = std::clamp(Seconds, 1, MaxSeconds);
  update();
}

void TSpectrogramView::SetOutput(bool Output) {
  if (Output == FOutput) return;
  FOutput = Output;
  Clear();
}

void TSpectrogramView::SetBandEdges(const QList<double>& Hz) {
  FEdges = Hz;
  update();
}

double TSpectrogramView::ColumnHz(int Column) const {
  const double t = (Column + 0.5) / Columns;
  return FLog ? FLow * std::pow(FTop / FLow, t) : FLow + t * (FTop - FLow);
}

QRgb TSpectrogramView::ColourOf(double Db) const {
  // The colour map's step nearest to the level.
  const double t = std::clamp(1.0 + Db / FRange, 0.0, 1.0);
  return FColours[static_cast<size_t>(std::lround(t * ColourSteps))];
}

void TSpectrogramView::MakeColours() {
  // Black through blue, magenta, orange and yellow to white, from the bottom
  // of the range to 0 dBFS.
  static const QColor Stops[] = {QColor(0, 0, 0),     QColor(0, 0, 160),   QColor(170, 0, 170),
                                 QColor(255, 110, 0), QColor(255, 230, 0), QColor(255, 255, 255)};
  constexpr int Last = static_cast<int>(std::size(Stops)) - 1;
  FColours.resize(ColourSteps + 1);
  for (int Step = 0; Step <= ColourSteps; ++Step) {
    const double t = static_cast<double>(Step) / ColourSteps * Last;
    const int i = std::min(static_cast<int>(t), Last - 1);
    const double f = t - i;
    const QColor& a = Stops[i];
    const QColor& b = Stops[i + 1];
    FColours[Step] = qRgb(static_cast<int>(a.red() + f * (b.red() - a.red())),
                          static_cast<int>(a.green() + f * (b.green() - a.green())),
                          static_cast<int>(a.blue() + f * (b.blue() - a.blue())));
  }
}

void TSpectrogramView::MapColumns() {
  FColumnBins.resize(Columns);
  for (int c = 0; c < Columns; ++c)
    FColumnBins[c] = std::clamp(static_cast<int32_t>(std::lround(ColumnHz(c) / BinHz)), 0, Bins - 1);
}

QRgb TSpectrogramView::PixelOfLastLine(int Column) const { return FImage.pixel(Column, FNext); }

void TSpectrogramView::AddBlock(const TLiveSnapshot& L) {
  const int16_t* Samples = FOutput ? L.Output : L.Input;
  const int32_t n = std::clamp(L.Samples, 0, Record);
  // The amplitude spectrum analysis's steps: the mean taken out, the
  // window, the transform, each bin's magnitude over half the transform's
  // length, times the window's correction (2 for Hanning).
  float* b = FRecord.data();
  for (int32_t i = 0; i < n; ++i) b[i] = static_cast<float>(Samples[i] - TProcessingEngine::SampleOffset);
  std::fill(b + n, b + Record, 0.0f);
  SubtractValue(Record, b, MeanValue(Record, b));
  for (int32_t i = 0; i < Record; ++i) b[i] = static_cast<float>(FWindow[i] * b[i]);
  ShiftByOne(Record, b);
  RealFFT(b, Bins, 1);
  const auto Amplitude = [b](int32_t k) {
    const double re = static_cast<float>(static_cast<double>(b[2 * k + 1]) / Bins);
    const double im = static_cast<float>(static_cast<double>(b[2 * k + 2]) / Bins);
    const float a = static_cast<float>(std::sqrt(re * re + im * im));
    return static_cast<float>(static_cast<double>(2.0f) * a);
  };
  // 0 dBFS: what a full-scale sine in the block's samples reads.
  const double FullScale = 32768.0 * std::max(n, 1) / Record;
  if (FColumnBins.empty()) MapColumns();
  // The ring runs upwards: the new line goes above the one before, so that
  // the image read downwards from it runs from now into the past.
  FNext = (FNext - 1 + RingLines) % RingLines;
  QRgb* Line = reinterpret_cast<QRgb*>(FImage.scanLine(FNext));
  // In single precision: a line's 512 logarithms are a good part of its
  // cost, and a float holds a level to far better than a colour step.
  const float PerFullScale = static_cast<float>(1.0 / FullScale);
  for (int c = 0; c < Columns; ++c) {
    const float a = Amplitude(FColumnBins[c]);
    const float Db = a > 0 ? std::max(20.0f * std::log10(a * PerFullScale), -400.0f) : -400.0f;
    FLastLine[c] = Db;
    Line[c] = ColourOf(Db);
  }
  ++FLines;
  // What is drawn moves down by a line; only the new line is painted.
  const QRect Image = ImageRect();
  if (isVisible()) scroll(0, Image.height() / (FSeconds * LinesPerSecond), Image);
}

QRect TSpectrogramView::ImageRect() const {
  // Whole pixels per line, so that a new line moves the picture by whole
  // pixels.
  const QRect Plot = PlotRect();
  const int Shown = FSeconds * LinesPerSecond;
  return QRect(Plot.left(), Plot.top(), Plot.width(), std::max(1, Plot.height() / Shown) * Shown);
}

QRect TSpectrogramView::PlotRect() const {
  return QRect(LeftMargin, TopMargin, std::max(1, width() - LeftMargin - RightMargin),
               std::max(1, height() - TopMargin - BottomMargin));
}

void TSpectrogramView::paintEvent(QPaintEvent* Event) {
  QPainter P(this);
  const QRect Plot = PlotRect();
  const QRect Image = ImageRect();
  {
    // The newest line at the top: the ring's lines from FNext downwards, as
    // many as the seconds shown hold, in one or two slices.
    const int Shown = FSeconds * LinesPerSecond;
    const int LineHeight = Image.height() / Shown;
    const int First = std::min(Shown, RingLines - FNext);
    P.drawImage(QRect(Image.left(), Image.top(), Image.width(), First * LineHeight), FImage,
                QRect(0, FNext, Columns, First));
    if (First < Shown)
      P.drawImage(QRect(Image.left(), Image.top() + First * LineHeight, Image.width(), (Shown - First) * LineHeight),
                  FImage, QRect(0, 0, Columns, Shown - First));
    P.fillRect(QRect(Plot.left(), Image.bottom() + 1, Plot.width(), Plot.bottom() - Image.bottom()), Qt::black);
  }
  // The band edges, dashed.
  P.setPen(QPen(Qt::white, 1, Qt::DashLine));
  for (double Hz : FEdges) {
    if (Hz <= FLow || Hz >= FTop) continue;
    const double t = FLog ? std::log(Hz / FLow) / std::log(FTop / FLow) : (Hz - FLow) / (FTop - FLow);
    const int x = Plot.left() + static_cast<int>(std::lround(t * Plot.width()));
    P.drawLine(x, Image.top(), x, Image.bottom());
  }
  if (Plot.contains(Event->rect())) return;
  // Everything around the image.
  const QRect Whole = rect();
  P.fillRect(QRect(0, 0, Whole.width(), TopMargin), Qt::black);
  P.fillRect(QRect(0, Plot.bottom() + 1, Whole.width(), BottomMargin), Qt::black);
  P.fillRect(QRect(0, 0, LeftMargin, Whole.height()), Qt::black);
  P.fillRect(QRect(Plot.right() + 1, 0, RightMargin, Whole.height()), Qt::black);
  P.setPen(Lime);
  P.drawText(QRect(0, 0, Whole.width(), TopMargin), Qt::AlignCenter,
             FOutput ? "Spectrogram (output)" : "Spectrogram (input)");
  // Time: now at the top, the oldest line at the bottom.
  P.drawText(QRect(0, Plot.top(), LeftMargin - 4, 16), Qt::AlignRight | Qt::AlignTop, "0 s");
  P.drawText(QRect(0, Plot.bottom() - 16, LeftMargin - 4, 16), Qt::AlignRight | Qt::AlignBottom,
             QString("-%1 s").arg(FSeconds));
  // Frequency: round values along the bottom.
  QList<double> Ticks;
  if (FLog) {
    for (double f = 10; f <= FTop; f *= 10) Ticks << f;
  } else {
    const double Step = FTop > 6000 ? 2000 : 1000;
    for (double f = 0; f <= FTop + 1e-9; f += Step) Ticks << f;
  }
  for (double f : Ticks) {
    if (f < FLow) continue;
    const double t = FLog ? std::log(f / FLow) / std::log(FTop / FLow) : (f - FLow) / (FTop - FLow);
    const int x = Plot.left() + static_cast<int>(std::lround(t * Plot.width()));
    P.drawLine(x, Plot.bottom() + 1, x, Plot.bottom() + 4);
    P.drawText(QRect(x - 30, Plot.bottom() + 4, 60, BottomMargin - 4), Qt::AlignHCenter | Qt::AlignTop,
               QString::number(f, 'g', 6));
  }
  // The colour scale: 0 dBFS at the top to the range's bottom.
  const QRect Scale(Plot.right() + 6, Plot.top(), 10, Plot.height());
  for (int y = 0; y < Scale.height(); ++y) {
    const double Db = -FRange * static_cast<double>(y) / std::max(1, Scale.height() - 1);
    P.setPen(QColor(ColourOf(Db)));
    P.drawLine(Scale.left(), Scale.top() + y, Scale.right(), Scale.top() + y);
  }
  P.setPen(Lime);
  P.drawText(QRect(Scale.right() + 2, Scale.top(), RightMargin, 14), Qt::AlignLeft | Qt::AlignTop, "0");
  P.drawText(QRect(Scale.right() + 2, Scale.bottom() - 14, RightMargin, 14), Qt::AlignLeft | Qt::AlignBottom,
             QString("-%1").arg(FRange));
  P.drawText(QRect(Scale.right() + 2, Scale.center().y() - 7, RightMargin, 14), Qt::AlignLeft | Qt::AlignVCenter,
             "dBFS");
}

}  // namespace quellmarin
