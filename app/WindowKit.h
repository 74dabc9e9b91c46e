#pragma once
// What the window's parts share: how a handler's error is shown, the chart
// colours and styles, and small builders for sliders and lists.
//
// Threads: UI thread only.

#include <QColor>
#include <QPen>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>

class QChart;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QSlider;
class QValueAxis;
class QWidget;

namespace quellmarin {

// Shows an error box with Text (modal) over Parent. Tests replace it to record
// the texts.
extern std::function<void(const QString& Text)> ErrorBoxHook;
void ShowErrorBox(QWidget* Parent, const QString& Text);

// Asks for the name of a file to write (a save dialog over Parent); empty
// when the user cancels. Tests replace it to answer with a name.
extern std::function<QString(const QString& Caption, const QString& Filter)> SaveNameHook;
QString AskSaveName(QWidget* Parent, const QString& Caption, const QString& Filter);

// Runs a handler; an exception it raises ends it and is shown in an error box
// over Parent. It never ends the program.
template <class F>
void Safely(QWidget* Parent, F&& Handler) {
  try {
    Handler();
  } catch (const std::exception& E) {
    ShowErrorBox(Parent, QString::fromStdString(E.what()));
  } catch (...) {
    ShowErrorBox(Parent, "Unknown error");
  }
}

// Shows a text in the status bar's message panel (its third), in place of what it said.
using TStatusNote = std::function<void(const QString& Text)>;

inline const QColor Lime(0, 255, 0);
inline const QColor Green(0, 128, 0);
inline const QColor Yellow(255, 255, 0);
inline const QColor Cyan(0, 255, 255);

// Rounds to the nearest integer, halves to even.
inline int32_t RoundEven(double Value) { return static_cast<int32_t>(std::nearbyint(Value)); }

// Sets a list's selection from a stored index; an index outside the list
// leaves no selection.
void SetItemIndex(QComboBox* Combo, int32_t Index);

QSlider* MakeSlider(int Min, int Max, int Position, QWidget* Parent);
QComboBox* MakeList(const QStringList& Items, QWidget* Parent);

// A one-pixel line of a chart's series. Cosmetic: drawn one pixel wide
// whatever the scale, by the painter's plain line drawing instead of being
// stroked as a shape at every repaint.
QPen SeriesPen(const QColor& Colour);

// The "Scale" box of a chart's page: the scale's mode (peak hold, automatic,
// manual), "Refresh" for the peak hold, and the manual maximum's slider with
// its value. Object names start with Prefix; accessible names with Name.
struct TScaleBox {
  enum TMode { smPeakHold = 0, smAutomatic = 1, smManual = 2 };
  QGroupBox* Group = nullptr;
  QVBoxLayout* Layout = nullptr;  // more rows of the box go here
  QComboBox* List = nullptr;
  QPushButton* Refresh = nullptr;
  QSlider* ManualMax = nullptr;
  QLabel* ManualLabel = nullptr;
  // The mode chosen (-1 with none), with the controls it uses enabled and
  // the others not.
  int Chosen() const;
};
TScaleBox MakeScaleBox(QWidget* Parent, const QString& Name, const QString& Prefix, int ManualTop);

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
