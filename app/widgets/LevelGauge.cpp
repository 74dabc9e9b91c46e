#include "app/widgets/LevelGauge.h"

#include <QPainter>

#include <algorithm>

namespace quellmarin {

void TLevelGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect frame = rect();
  p.fillRect(frame, QColor("gray"));
  const QRect track = frame.adjusted(1, 1, -1, -1);
  p.fillRect(track, QColor("green"));
  const int64_t span = int64_t{maximum()} - minimum();
  if (span <= 0 || track.width() <= 0) return;
  const int64_t filled = std::clamp<int64_t>(int64_t{value()} - minimum(), 0, span) * track.width() / span;
  if (filled > 0)
    p.fillRect(QRect(track.left(), track.top(), static_cast<int>(filled), track.height()), QColor("yellow"));
}

}  // namespace quellmarin
