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

protected:
  void paintEvent(QPaintEvent* Event) override;
};

}  // namespace quellmarin
