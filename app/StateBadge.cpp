/*
 * Draws a label as a rounded pill whose fill depends on one of five states and the palette,
 * choosing text and border colours by the WCAG contrast ratio. ColoursOf maps a state to a
 * background taken or mixed from the palette and a preferred text colour, which ReadableOn
 * replaces with black or white when it is too faint; SetState stores the state and text and
 * requests a new layout and a repaint.
 */
#include "app/StateBadge.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace quellmarin {

namespace {

double Linear(double Channel) {
  // Undoes the sRGB transfer curve: a channel of 0.5 becomes about 0.214.
  return Channel <= 0.04045 ? Channel / 12.92 : std::pow((Channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& C) {
  return 0.2126 * Linear(C.redF()) + 0.7152 * Linear(C.greenF()) + 0.0722 * Linear(C.blueF());
}

// A mix of two colours, Share of B.
QColor Mix(const QColor& A, const QColor& B, double Share) {
  const auto Channel = [Share](double a, double b) { return a + (b - a) * Share; };
  return QColor::fromRgbF(static_cast<float>(Channel(A.redF(), B.redF())),
                          static_cast<float>(Channel(A.greenF(), B.greenF())),
                          static_cast<float>(Channel(A.blueF(), B.blueF())));
}

}  // namespace

double ContrastRatio(const QColor& A, const QColor& B) {
  const double La = Luminance(A), Lb = Luminance(B);
  // Ranges from 1 (equal luminance) to 21 (black against white), whichever order A and B come in.
  return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

QColor ReadableOn(const QColor& Background, const QColor& Preferred, double MinContrast) {
  if (ContrastRatio(Background, Preferred) >= MinContrast) return Preferred;
  const QColor Black(0, 0, 0), White(255, 255, 255);
  // Falls back to whichever of black or white stands out more; ties go to black.
  return ContrastRatio(Background, Black) >= ContrastRatio(Background, White) ? Black : White;
}

QColor ReadableShade(const QColor& Background, const QColor& Colour, double MinContrast) {
  // Shades move towards black on a background brighter than 0.18 luminance, else towards white, in
  // 21 steps of 5 %, step 0 being the colour itself; when even the pure end colour misses
  // MinContrast, ReadableOn decides between black and white.
  const QColor Towards = Luminance(Background) > 0.18 ? QColor(0, 0, 0) : QColor(255, 255, 255);
  for (int Step = 0; Step <= 20; ++Step) {
    const QColor Shade = Mix(Colour, Towards, Step / 20.0);
    if (ContrastRatio(Background, Shade) >= MinContrast) return Shade;
  }
  return ReadableOn(Background, Colour, MinContrast);
}

TStateBadge::TStateBadge(QWidget* Parent) : QLabel(Parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
}

void TStateBadge::SetState(TState State, const QString& Text) {
  FState = State;
  setText(Text);
  setAccessibleName(Text);
  // The width follows the text through sizeHint, so a new text needs a new layout as well as a
  // repaint.
  updateGeometry();
  update();
}

TStateBadge::TColours TStateBadge::ColoursOf(TState State, const QPalette& Palette) {
  QColor Background;
  switch (State) {
    case bsIdle:
      Background = Palette.color(QPalette::Button);
      break;
    case bsRunning:
      Background = Palette.color(QPalette::Highlight);
      break;
    case bsWaiting:
      // Half way between the running colour and the window: still running,
      // but nothing comes yet.
      Background = Mix(Palette.color(QPalette::Highlight), Palette.color(QPalette::Window), 0.55);
      break;
    case bsFrozen:
      Background = Palette.color(QPalette::ToolTipBase);
      break;
    case bsRecording:
      // Red says recording on every desktop; darkened on a dark palette so
      // that it does not glare.
      Background = Luminance(Palette.color(QPalette::Window)) < 0.2 ? QColor(170, 20, 20) : QColor(200, 0, 0);
      break;
  }
  // bsWaiting and bsRecording prefer the window's text colour.
  const QColor Preferred = State == bsRunning  ? Palette.color(QPalette::HighlightedText)
                           : State == bsIdle   ? Palette.color(QPalette::ButtonText)
                           : State == bsFrozen ? Palette.color(QPalette::ToolTipText)
                                               : Palette.color(QPalette::WindowText);
  return {Background, ReadableOn(Background, Preferred)};
}

QSize TStateBadge::sizeHint() const {
  const QFontMetrics Metrics = fontMetrics();
  // One line height of padding spread over both sides, and 3 px above and below.
  return {Metrics.horizontalAdvance(text()) + 2 * Metrics.height(), Metrics.height() + 6};
}

void TStateBadge::paintEvent(QPaintEvent*) {
  // An empty text draws nothing, not even the pill.
  if (text().isEmpty()) return;
  const TColours C = Colours();
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  const QRectF Area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal Radius = Area.height() / 2;
  // The border is the background itself when that stands out 1.5:1 against the window, otherwise
  // black or white, so a pale badge keeps a visible edge.
  Painter.setPen(QPen(ReadableOn(palette().color(QPalette::Window), C.Background, 1.5), 1));
  Painter.setBrush(C.Background);
  Painter.drawRoundedRect(Area, Radius, Radius);
  Painter.setPen(C.Text);
  Painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace quellmarin
