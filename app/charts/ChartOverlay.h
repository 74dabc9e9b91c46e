#pragma once
// What a chart draws over its plot area besides its series: a hint while it
// is empty (what to do to fill it) and a read-out of the point under the
// mouse (frequency or time, and the value there, in the axes' units).
//
// Threads: UI thread only.

#include <QObject>
#include <QPointF>
#include <QString>
#include <functional>

class QChart;
class QChartView;
class QGraphicsSimpleTextItem;

namespace quellmarin {

class TChartOverlay : public QObject {
public:
  // ReadOut turns a point of the plot area, in the chart's own coordinates,
  // into the read-out's text ("" shows none).
  TChartOverlay(QChartView* View, QChart* Chart, std::function<QString(QPointF)> ReadOut);
  // The hint in the middle of the plot area; "" hides it.
  void SetHint(const QString& Text);
  QString Hint() const;
  // The read-out as shown ("" while the mouse is off the plot area).
  QString CursorText() const;
  // Shows the read-out for a point of the view's viewport (as a mouse move
  // over it does).
  void PointAt(QPoint ViewportPos);
  void Leave();

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void PlaceHint();
  QChartView* FView;
  QChart* FChart;
  std::function<QString(QPointF)> FReadOut;
  QGraphicsSimpleTextItem* FHint = nullptr;
  QGraphicsSimpleTextItem* FCursor = nullptr;
};

}  // namespace quellmarin
