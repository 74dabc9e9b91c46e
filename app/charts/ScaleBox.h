#pragma once
// The "Scale" box of a chart's page.
//
// Threads: UI thread only.

#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace quellmarin {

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

}  // namespace quellmarin
