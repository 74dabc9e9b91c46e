#pragma once
// A badge: a short text on a filled, rounded background that says a state at
// a glance and holds still (no blinking). Its colours come from the window's
// palette, the text drawn in whichever colour reads best on the background,
// so that it stays readable (a contrast of at least 4.5:1) in a light and a
// dark palette alike.
//
// The window has two: the run's state (idle, running, waiting for the
// trigger, frozen) beside "Sample", and "● REC" with its time while a WAV
// file records.
//
// Threads: UI thread only.

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace quellmarin {

// The contrast ratio of two colours (1 to 21), from their relative luminance
// as the web's accessibility guidelines define it.
double ContrastRatio(const QColor& A, const QColor& B);
// Preferred when it reads on Background with at least MinContrast, else black
// or white, whichever reads better (one of them always reaches 4.5:1).
QColor ReadableOn(const QColor& Background, const QColor& Preferred, double MinContrast = 4.5);

// Colour itself when it reads on Background with at least MinContrast, else
// Colour darkened (on a light background) or lightened (on a dark one) just
// enough: the same hue, readable.
QColor ReadableShade(const QColor& Background, const QColor& Colour, double MinContrast = 4.5);

class TStateBadge : public QLabel {
  Q_OBJECT

public:
  enum TState { bsIdle, bsRunning, bsWaiting, bsFrozen, bsRecording };

  explicit TStateBadge(QWidget* Parent = nullptr);

  // Shows State with Text (the text also names it for assistive tools).
  void SetState(TState State, const QString& Text);
  TState State() const { return FState; }

  struct TColours {
    QColor Background;
    QColor Text;
  };
  // The colours a state takes in Palette.
  static TColours ColoursOf(TState State, const QPalette& Palette);
  // The colours it has now, in the window's palette.
  TColours Colours() const { return ColoursOf(FState, palette()); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  TState FState = bsIdle;
};

}  // namespace quellmarin
