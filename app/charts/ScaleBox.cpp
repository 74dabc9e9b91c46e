/*
 * Builds a chart page's "Scale" group: the mode list with "Refresh" beside it, a caption and value
 * label, then the manual slider. It returns their pointers in a TScaleBox for the page to connect;
 * the group owns them all. Chosen reads the mode and enables only the control that mode uses.
 */
#include "app/charts/ScaleBox.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/widgets/Controls.h"

namespace quellmarin {

TScaleBox MakeScaleBox(QWidget* Parent, const QString& Name, const QString& Prefix, int ManualTop) {
  TScaleBox Box;
  Box.Group = new QGroupBox("Scale", Parent);
  Box.Layout = new QVBoxLayout(Box.Group);
  Box.List = MakeList({"Peak hold scale", "Auto scale", "Manual scale"}, Box.Group);
  Box.List->setObjectName(Prefix + "ScaleList");
  Box.List->setAccessibleName(Name + " scale");
  Box.Refresh = new QPushButton("Refresh", Box.Group);
  Box.Refresh->setObjectName(Prefix + "ScaleRefreshButton");
  Box.Refresh->setAccessibleName("Refresh " + Name.toLower() + " scale");
  // "Refresh" and the slider start disabled; the first call to Chosen enables whichever one the
  // mode uses.
  Box.Refresh->setEnabled(false);
  auto* ListRow = new QHBoxLayout;
  ListRow->addWidget(Box.List, 1);
  ListRow->addWidget(Box.Refresh);
  Box.Layout->addLayout(ListRow);
  auto* ManualRow = new QHBoxLayout;
  auto* ManualCaption = new QLabel("Manual scale :", Box.Group);
  Box.ManualLabel = new QLabel(Box.Group);
  ShowsValue(Box.ManualLabel, Name + " manual scale");
  ManualRow->addWidget(ManualCaption);
  ManualRow->addWidget(Box.ManualLabel);
  ManualRow->addStretch(1);
  Box.Layout->addLayout(ManualRow);
  Box.ManualMax = MakeSlider(2, ManualTop, 2, Box.Group);
  Box.ManualMax->setObjectName(Prefix + "ManualMaxSlider");
  Box.ManualMax->setAccessibleName(Name + " manual scale");
  // The caption's buddy is the slider, so the caption's label names the slider.
  ManualCaption->setBuddy(Box.ManualMax);
  Box.ManualMax->setEnabled(false);
  Box.Layout->addWidget(Box.ManualMax);
  return Box;
}

int TScaleBox::Chosen() const {
  const int Mode = List->currentIndex();
  // A mode of -1, with no item chosen, disables both the slider and "Refresh".
  ManualMax->setEnabled(Mode == smManual);
  Refresh->setEnabled(Mode == smPeakHold);
  return Mode;
}

}  // namespace quellmarin
