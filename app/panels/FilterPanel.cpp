#include "app/panels/FilterPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "app/widgets/ErrorBox.h"
#include "app/widgets/Controls.h"

namespace quellmarin {

namespace {

// A caption and its value label on one row; the caption names the slider for
// screen readers.
QLabel* CaptionRow(QVBoxLayout* Layout, const QString& Caption, QSlider* Slider, QWidget* Parent) {
  auto* Row = new QHBoxLayout;
  auto* Name = new QLabel(Caption, Parent);
  Name->setBuddy(Slider);
  auto* Value = new QLabel(Parent);
  Row->addWidget(Name);
  Row->addWidget(Value);
  Row->addStretch(1);
  Layout->addLayout(Row);
  Layout->addWidget(Slider);
  Slider->setAccessibleName(Caption);
  return Value;
}

}  // namespace

TFilterPanel::TFilterPanel(QWidget* Parent) : QWidget(Parent) {
  auto* Layout = new QVBoxLayout(this);
  EnabledBox = new QCheckBox("Filter enabled", this);
  EnabledBox->setObjectName("filterEnabledBox");
  Layout->addWidget(EnabledBox);

  auto* TypeCaption = new QLabel("Filter type", this);
  Layout->addWidget(TypeCaption);
  TypeList = MakeList({"Low pass", "Band pass", "High pass"}, this);
  TypeList->setObjectName("filterTypeList");
  TypeList->setAccessibleName("Filter type");
  TypeCaption->setBuddy(TypeList);
  Layout->addWidget(TypeList);

  CentreSlider = MakeSlider(100, 5000, 2000, this);
  CentreSlider->setObjectName("centreFrequencySlider");
  CentreLabel = CaptionRow(Layout, "Center frequency", CentreSlider, this);
  WidthSlider = MakeSlider(100, 3000, 500, this);
  WidthSlider->setObjectName("bandWidthSlider");
  WidthSlider->setTickInterval(100);
  WidthSlider->setTickPosition(QSlider::TicksBelow);
  WidthLabel = CaptionRow(Layout, "Frequency width", WidthSlider, this);
  Layout->addStretch(1);

  connect(EnabledBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { EnabledToggled(); }); });
  connect(TypeList, &QComboBox::activated, this, [this] { Safely(this, [this] { TypeChosen(); }); });
  connect(CentreSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { CentreMoved(); }); });
  connect(WidthSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { WidthMoved(); }); });
}

int32_t TFilterPanel::Width() const { return WidthSlider->value(); }
bool TFilterPanel::Enabled() const { return EnabledBox->isChecked(); }

void TFilterPanel::Clear() {
  FDesignPending = false;
  FSelectedType = ftLowPass;
  FDesignCentre = 0;
}

void TFilterPanel::TypeChosen() {
  switch (TypeList->currentIndex()) {
    case 0:
      FSelectedType = ftLowPass;
      break;
    case 1:
      FSelectedType = ftBandPass;
      break;
    case 2:
      FSelectedType = ftHighPass;
      break;
    default:
      break;
  }
  FDesignPending = true;
}

void TFilterPanel::CentreMoved() {
  CentreLabel->setText(QString("%1 Hz").arg(CentreSlider->value()));
  if (!FDesignPending) {
    FDesignPending = true;
    FDesignCentre = CentreSlider->value();
  }
}

void TFilterPanel::WidthMoved() {
  WidthLabel->setText(QString("%1 Hz").arg(WidthSlider->value()));
  FDesignPending = true;
}

void TFilterPanel::EnabledToggled() {
  if (OnEnabledChanged) OnEnabledChanged(EnabledBox->isChecked());
  WidthMoved();
  CentreMoved();
}

void TFilterPanel::DesignTaken() {
  FDesignPending = false;
  if (CentreSlider->value() != FDesignCentre) CentreMoved();
}

void TFilterPanel::ShowRestored() {
  FDesignPending = false;
  WidthMoved();
  FDesignPending = false;
  CentreMoved();
}

}  // namespace quellmarin
