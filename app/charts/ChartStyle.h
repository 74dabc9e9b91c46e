#pragma once
// How the charts look: their colours, the series' pens, the chart and axis
// styles, and value axes kept on round ticks.
//
// Threads: UI thread only.

#include <QColor>
#include <QPen>
#include <QString>

class QChart;
class QValueAxis;

namespace quellmarin {

inline const QColor Lime(0, 255, 0);
inline const QColor Green(0, 128, 0);
inline const QColor Yellow(255, 255, 0);
inline const QColor Cyan(0, 255, 255);

// A one-pixel line of a chart's series. Cosmetic: drawn one pixel wide
// whatever the scale, by the painter's plain line drawing instead of being
// stroked as a shape at every repaint.
QPen SeriesPen(const QColor& Colour);

// A black chart with a lime title, no legend and no animation.
QChart* MakeChart(const QString& Title);
// A lime axis with its title; labels in the shortest form ("%g").
void StyleAxis(QValueAxis* Axis, const QString& Title);
// Ticks on round values (1, 2 or 5 x 10^n, from 0), at most MaxTicks
// intervals, for the axis's present range.
void UseRoundTicks(QValueAxis* Axis, int MaxTicks);
// Sets an axis's range with round ticks for it. The chart lays out each range
// with the tick interval it has at that moment, so the larger of the old and
// new interval goes first: a range grown from 1 to 12000 never meets the
// interval of 0.2 (tens of thousands of labels), nor a shrunk one the other way.
void SetRoundRange(QValueAxis* Axis, double Min, double Max, int MaxTicks);
// Keeps an axis on round ticks whatever changes its range (a zoom, a scroll):
// the interval follows each new range.
void KeepRoundTicks(QValueAxis* Axis, int MaxTicks);

}  // namespace quellmarin
