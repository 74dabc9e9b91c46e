/*
 * Builds the window's sliders and lists, sets a list's selection from a stored index and marks a
 * label as showing a value; each new widget gets Parent as its Qt parent.
 */
#include "app/widgets/Controls.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>

namespace quellmarin {

void SetItemIndex(QComboBox* Combo, int32_t Index) {
  // An index outside 0..count-1 becomes -1, which clears the selection: index 5 in a list of 3
  // items, or any index in an empty list, shows nothing.
  Combo->setCurrentIndex(Index >= 0 && Index < Combo->count() ? Index : -1);
}

QSlider* MakeSlider(int Min, int Max, int Position, QWidget* Parent) {
  auto* Slider = new QSlider(Qt::Horizontal, Parent);
  Slider->setRange(Min, Max);
  Slider->setValue(Position);
  return Slider;
}

QComboBox* MakeList(const QStringList& Items, QWidget* Parent) {
  auto* Combo = new QComboBox(Parent);
  Combo->addItems(Items);
  return Combo;
}

void ShowsValue(QLabel* Value, const QString& Caption) {
  Value->setAccessibleName(QString());
  Value->setAccessibleDescription(Caption);
}

}  // namespace quellmarin
