/*
 * Draws two texts on top of a chart: a hint centred over the plot area and a cursor read-out in
 * the plot area's top right corner. An event filter on the view's viewport maps each mouse
 * position into chart coordinates and asks the ReadOut callback for the text. A point outside the
 * plot area, or an empty answer, hides the read-out. The hint is recentred whenever the plot area
 * changes.
 */
#include "app/charts/ChartOverlay.h"

#include <QEvent>
#include <QFont>
#include <QGraphicsSimpleTextItem>
#include <QMouseEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include "app/charts/ChartStyle.h"

namespace quellmarin {

TChartOverlay::TChartOverlay(QChartView* View, QChart* Chart, std::function<QString(QPointF)> ReadOut)
    : QObject(View), FView(View), FChart(Chart), FReadOut(std::move(ReadOut)) {
  FHint = new QGraphicsSimpleTextItem(Chart);
  FHint->setBrush(Lime);
  QFont Font = FHint->font();
  Font.setPointSizeF(Font.pointSizeF() * 1.3);
  FHint->setFont(Font);
  // A high Z value keeps the hint above the series, and the read-out's even higher one keeps it
  // above the hint where they overlap.
  FHint->setZValue(1000);
  FHint->setVisible(false);
  FCursor = new QGraphicsSimpleTextItem(Chart);
  FCursor->setBrush(Qt::white);
  FCursor->setZValue(1001);
  FCursor->setVisible(false);
  // With tracking on, moves arrive with no button pressed, so the read-out follows the pointer.
  View->viewport()->setMouseTracking(true);
  View->viewport()->installEventFilter(this);
  connect(Chart, &QChart::plotAreaChanged, this, [this] { PlaceHint(); });
}

void TChartOverlay::SetHint(const QString& Text) {
  // The same text with the same visibility changes nothing and skips the repositioning; an empty
  // text hides the hint.
  if (FHint->text() == Text && FHint->isVisible() == !Text.isEmpty()) return;
  FHint->setText(Text);
  FHint->setVisible(!Text.isEmpty());
  PlaceHint();
}

QString TChartOverlay::Hint() const { return FHint->isVisible() ? FHint->text() : QString(); }

QString TChartOverlay::CursorText() const { return FCursor->isVisible() ? FCursor->text() : QString(); }

void TChartOverlay::PlaceHint() {
  const QRectF Area = FChart->plotArea();
  const QRectF Box = FHint->boundingRect();
  // Centred by its bounding box: a 100×20 text in a plot area centred at (300, 200) is placed at
  // (250, 190).
  FHint->setPos(Area.center() - QPointF(Box.width() / 2, Box.height() / 2));
}

void TChartOverlay::PointAt(QPoint ViewportPos) {
  const QPointF Scene = FView->mapToScene(ViewportPos);
  const QPointF InChart = FChart->mapFromScene(Scene);
  const QRectF Area = FChart->plotArea();
  // A point outside the plot area never reaches ReadOut.
  const QString Text = Area.contains(InChart) ? FReadOut(InChart) : QString();
  if (Text.isEmpty()) {
    Leave();
    return;
  }
  FCursor->setText(Text);
  // In the plot area's top right corner, clear of the curves' usual peaks.
  const QRectF Box = FCursor->boundingRect();
  // Placed by its new width, so a longer text grows leftwards, keeping 6 pixels from the right
  // edge and 4 below the top.
  FCursor->setPos(Area.right() - Box.width() - 6, Area.top() + 4);
  FCursor->setVisible(true);
}

void TChartOverlay::Leave() { FCursor->setVisible(false); }

bool TChartOverlay::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::MouseMove)
    PointAt(static_cast<QMouseEvent*>(Event)->position().toPoint());
  else if (Event->type() == QEvent::Leave)
    Leave();
  // Events are passed on unchanged, so the view still receives every mouse move and leave.
  return QObject::eventFilter(Watched, Event);
}

}  // namespace quellmarin
