#include "app/StatusPanel.h"

#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace quellmarin {

TStatusPanel::TStatusPanel(QWidget* Parent) : QLabel(Parent) {
  setTextFormat(Qt::PlainText);
  FExpiry = new QTimer(this);
  FExpiry->setSingleShot(true);
  connect(FExpiry, &QTimer::timeout, this, [this] {
    clear();
    setToolTip(QString());
  });
}

void TStatusPanel::Show(const QString& Text, int Milliseconds) {
  setText(Text);
  // The whole text where the panel elides it.
  setToolTip(Text);
  if (Milliseconds > 0)
    FExpiry->start(Milliseconds);
  else
    FExpiry->stop();
}

bool TStatusPanel::Expires() const { return FExpiry->isActive(); }

QSize TStatusPanel::minimumSizeHint() const {
  // Never wider than a few letters: the window's width does not follow a long message.
  const QSize Hint = QLabel::minimumSizeHint();
  return {std::min(Hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("M…M")) + 8), Hint.height()};
}

QSize TStatusPanel::sizeHint() const {
  const QSize Hint = QLabel::sizeHint();
  // Room for the whole text (and the margins the drawing keeps), up to a
  // long sentence.
  return {std::max(minimumWidth(), std::min(Hint.width() + 8, fontMetrics().averageCharWidth() * 60)), Hint.height()};
}

void TStatusPanel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  const QRect Area = contentsRect().adjusted(2, 0, -2, 0);
  const QString Shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, Area.width());
  style()->drawItemText(&Painter, Area, int(Qt::AlignLeft | Qt::AlignVCenter), palette(), isEnabled(), Shown,
                        foregroundRole());
}

}  // namespace quellmarin
