#include "app/widgets/TextLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>

namespace quellmarin {

void TTextLabel::paintEvent(QPaintEvent* Event) {
  const QString& Text = text();
  const Qt::Alignment Align = QStyle::visualAlignment(layoutDirection(), alignment());
  const bool IsPlain = textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(Text));
  if (Text.isEmpty() || !IsPlain || wordWrap() || Text.contains(QLatin1Char('\n')) ||
      (buddy() != nullptr && Text.contains(QLatin1Char('&'))) || frameShape() != QFrame::NoFrame || margin() != 0 ||
      indent() > 0 || !isEnabled() || layoutDirection() != Qt::LeftToRight ||
      (Align & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)) != Qt::AlignLeft ||
      (Align & Qt::AlignVertical_Mask) != Qt::AlignVCenter) {
    QLabel::paintEvent(Event);
    return;
  }
  if (font() != FFont) {
    for (QString& T : FLaidOut) T.clear();
    FFont = font();
  }
  int k = 0;
  while (k < Kept && FLaidOut[k] != Text) ++k;
  if (k == Kept) {
    k = FNext;
    FNext = (FNext + 1) % Kept;
    FLayouts[k] = QStaticText(Text);
    FLayouts[k].setTextFormat(Qt::PlainText);
    FLayouts[k].prepare(QTransform(), FFont);
    FLaidOut[k] = Text;
  }
  // Where a label puts a line of text: at the left of its contents, centred
  // on the line's height (ascent and descent), in its text colour. The kept
  // layout counts the font's leading above its line: taken off again.
  QPainter Painter(this);
  Painter.setFont(FFont);
  const QRect Area = contentsRect();
  const QFontMetricsF Metrics(FFont);
  const double Top =
      Area.y() + (Area.height() - (Metrics.ascent() + Metrics.descent())) / 2 - std::max(0.0, Metrics.leading());
  Painter.setPen(palette().color(isActiveWindow() ? QPalette::Active : QPalette::Inactive, foregroundRole()));
  Painter.drawStaticText(QPointF(Area.x(), Top), FLayouts[k]);
}

}  // namespace quellmarin
