/*
 * Draws the level gauge with three plain fills. ShowLevel raises FShowing around setValue, so
 * initStyleOption fills only geometry and range while the value is taken. paintEvent draws the
 * frame, track and bar without the style.
 */
#include "app/widgets/LevelGauge.h"

#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace quellmarin {

void TLevelGauge::ShowLevel(int Value) {
  FShowing = true;
  setUpdatesEnabled(false);
  setValue(Value);
  setUpdatesEnabled(true);  // repaints the gauge with the window's next paint
  FShowing = false;
}

void TLevelGauge::initStyleOption(QStyleOptionProgressBar* Option) const {
  if (!FShowing) {
    QProgressBar::initStyleOption(Option);
    return;
  }
  Option->rect = rect();
  Option->direction = layoutDirection();
  Option->state = QStyle::State_Horizontal;
  Option->minimum = minimum();
  Option->maximum = maximum();
  Option->progress = value();
  Option->textVisible = false;
}

void TLevelGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect frame = rect();
  p.fillRect(frame, QColor("gray"));
  const QRect track = frame.adjusted(1, 1, -1, -1);
  p.fillRect(track, QColor("green"));
  const int64_t span = int64_t{maximum()} - minimum();
  // An empty or reversed range, or a frame too narrow for a track, leaves only the frame and track
  // and never divides by zero.
  if (span <= 0 || track.width() <= 0) return;
  // 64-bit so value times width cannot overflow: range 0..100, value 50, track 200 px wide gives
  // 50*200/100 = 100 px; the clamp keeps the bar inside the track.
  const int64_t filled = std::clamp<int64_t>(int64_t{value()} - minimum(), 0, span) * track.width() / span;
  if (filled > 0)
    p.fillRect(QRect(track.left(), track.top(), static_cast<int>(filled), track.height()), QColor("yellow"));
}

}  // namespace quellmarin
