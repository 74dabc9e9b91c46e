#pragma once
// Small builders for the window's sliders and lists, and the rounding the
// controls' captions use.
//
// Threads: UI thread only.

#include <QStringList>
#include <cmath>
#include <cstdint>

class QComboBox;
class QLabel;
class QString;
class QSlider;
class QWidget;

namespace quellmarin {

// Rounds to the nearest integer, halves to even.
inline int32_t RoundEven(double Value) { return static_cast<int32_t>(std::nearbyint(Value)); }

// Sets a list's selection from a stored index; an index outside the list
// leaves no selection.
void SetItemIndex(QComboBox* Combo, int32_t Index);

QSlider* MakeSlider(int Min, int Max, int Position, QWidget* Parent);
QComboBox* MakeList(const QStringList& Items, QWidget* Parent);

// A label that shows a value: assistive tools read the value itself (the
// label's text, so no fixed name), and the caption as its description.
void ShowsValue(QLabel* Value, const QString& Caption);

}  // namespace quellmarin
