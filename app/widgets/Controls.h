#pragma once
// Small builders for the window's sliders and lists, and the rounding the
// controls' captions use.
//
// Threads: UI thread only.

#include <QStringList>
#include <cmath>
#include <cstdint>

class QComboBox;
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

}  // namespace quellmarin
