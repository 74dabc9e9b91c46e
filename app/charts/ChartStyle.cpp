/*
 * Gives every chart the same black-and-lime look and keeps value axes on round tick intervals.
 * UseRoundTicks, SetRoundRange and the handler KeepRoundTicks connects each take their interval
 * from RoundTickStep, and the first two anchor ticks at 0. SetRoundRange changes the interval and
 * the range in an order chosen so that no layout pairs a wide range with a tiny interval.
 */
#include "app/charts/ChartStyle.h"

#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>

#include "app/charts/AxisTicks.h"

namespace quellmarin {

QPen SeriesPen(const QColor& Colour) {
  QPen Pen(Colour, 1);
  Pen.setCosmetic(true);
  return Pen;
}

QChart* MakeChart(const QString& Title) {
  auto* Chart = new QChart;
  Chart->setTitle(Title);
  Chart->setTitleBrush(Lime);
  Chart->setBackgroundBrush(Qt::black);
  Chart->setPlotAreaBackgroundVisible(false);
  Chart->legend()->hide();
  Chart->setAnimationOptions(QChart::NoAnimation);
  Chart->setMargins(QMargins(4, 4, 4, 4));
  return Chart;
}

void StyleAxis(QValueAxis* Axis, const QString& Title) {
  Axis->setTitleText(Title);
  Axis->setTitleBrush(Lime);
  Axis->setLabelsColor(Lime);
  Axis->setLinePenColor(Green);
  Axis->setGridLineColor(QColor(0, 64, 0));
  Axis->setLabelFormat("%g");
}

void UseRoundTicks(QValueAxis* Axis, int MaxTicks) {
  const double Step = RoundTickStep(Axis->max() - Axis->min(), MaxTicks);
  // A step of zero or less leaves the axis's tick type and interval as they were.
  if (Step <= 0) return;
  Axis->setTickType(QValueAxis::TicksDynamic);
  Axis->setTickAnchor(0);
  Axis->setTickInterval(Step);
}

void SetRoundRange(QValueAxis* Axis, double Min, double Max, int MaxTicks) {
  // An unchanged range returns at once, so repeated calls with the same bounds do no layout work.
  if (Axis->min() == Min && Axis->max() == Max) return;
  const double Step = RoundTickStep(Max - Min, MaxTicks);
  if (Step <= 0) {
    Axis->setRange(Min, Max);
    return;
  }
  Axis->setTickType(QValueAxis::TicksDynamic);
  Axis->setTickAnchor(0);
  if (Step >= Axis->tickInterval()) {
    Axis->setTickInterval(Step);
    Axis->setRange(Min, Max);
  } else {
    Axis->setRange(Min, Max);
    Axis->setTickInterval(Step);
  }
}

void KeepRoundTicks(QValueAxis* Axis, int MaxTicks) {
  UseRoundTicks(Axis, MaxTicks);
  // The axis is the connection's context, so the handler goes away with the axis; comparing with
  // the present interval skips a set that would change nothing.
  QObject::connect(Axis, &QValueAxis::rangeChanged, Axis, [Axis, MaxTicks](qreal Min, qreal Max) {
    const double Step = RoundTickStep(Max - Min, MaxTicks);
    if (Step > 0 && Step != Axis->tickInterval()) Axis->setTickInterval(Step);
  });
}

}  // namespace quellmarin
