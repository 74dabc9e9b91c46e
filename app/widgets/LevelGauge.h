#pragma once
// The input level gauge: a bar (yellow) over its track (green) in a grey
// frame, drawn with two fills. It is repainted at every block; a style
// sheet's drawing costs several times that. A QProgressBar all the same, so
// that its value, range and what assistive tools read stay a progress bar's.
//
// Threads: UI thread only.

#include <QProgressBar>

namespace quellmarin {

class TLevelGauge : public QProgressBar {
public:
  using QProgressBar::QProgressBar;

  // Takes a new value as setValue does (its signal, what assistive tools
  // are told), drawn at the window's next paint with the rest of it.
  void ShowLevel(int Value);

protected:
  void paintEvent(QPaintEvent* Event) override;
  // While ShowLevel sets the value, the bar asks for its style's options
  // only to decide whether to repaint at once, which it does not then: the
  // option is given its geometry alone (the full one formats the bar's
  // percentage text and copies the font and palette, at every block).
  void initStyleOption(QStyleOptionProgressBar* Option) const override;

private:
  bool FShowing = false;
};

}  // namespace quellmarin
