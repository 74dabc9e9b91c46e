/*
 * Builds the filter page and tracks what the next design is to be. Moving a control only marks a
 * design pending, and DesignTaken clears that mark. The centre frequency is held apart: Choice
 * carries FDesignCentre, which is the slider value caught by the first centre move after a design
 * was taken. Further moves while a design is pending leave it alone, and DesignTaken catches the
 * slider up if it moved on. The type comes from FSelectedType, which only TypeChosen, ApplyPreset
 * and Clear set. Each read-out sets its text and a spoken name. Presets fill the slider values
 * without signals, then ShowRestored refreshes the labels.
 */
#include "app/panels/FilterPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "app/widgets/Controls.h"
#include "app/widgets/ErrorBox.h"
#include "engine/ResponseMeter.h"

namespace quellmarin {

namespace {

// A caption and its value label on one row; the caption names the slider for
// screen readers. With Box, a box beside the slider where the value can be
// typed; box and slider follow each other.
QLabel* CaptionRow(QVBoxLayout* Layout, const QString& Caption, QSlider* Slider, QWidget* Parent,
                   QLabel** CaptionLabel = nullptr, QSpinBox** Box = nullptr, const QString& Unit = QString()) {
  // Returns the value label. CaptionLabel and Box are written only when given, and the slider's
  // range, value and step must be set before the call, since the box copies them.
  auto* Row = new QHBoxLayout;
  auto* Name = new QLabel(Caption, Parent);
  Name->setBuddy(Slider);
  auto* Value = new QLabel(Parent);
  ShowsValue(Value, Caption);
  Row->addWidget(Name);
  Row->addWidget(Value);
  Row->addStretch(1);
  Layout->addLayout(Row);
  Slider->setAccessibleName(Caption);
  if (Box) {
    auto* SliderRow = new QHBoxLayout;
    auto* Typed = new QSpinBox(Parent);
    Typed->setRange(Slider->minimum(), Slider->maximum());
    Typed->setValue(Slider->value());
    Typed->setSuffix(Unit);
    Typed->setSingleStep(Slider->singleStep());
    // The slider moves once the value is typed (Enter or leaving the box), not
    // at every digit.
    Typed->setKeyboardTracking(false);
    Typed->setAccessibleName(Caption);
    Typed->setAccessibleDescription("Typed value");
    // Each side sets the other only when they differ, so a change passes across once and stops.
    QObject::connect(Slider, &QSlider::valueChanged, Typed, [Typed](int V) {
      if (Typed->value() != V) Typed->setValue(V);
    });
    QObject::connect(Typed, &QSpinBox::valueChanged, Slider, [Slider](int V) {
      if (Slider->value() != V) Slider->setValue(V);
    });
    SliderRow->addWidget(Slider, 1);
    SliderRow->addWidget(Typed);
    Layout->addLayout(SliderRow);
    *Box = Typed;
  } else {
    Layout->addWidget(Slider);
  }
  if (CaptionLabel) *CaptionLabel = Name;
  return Value;
}

// A typed-value box shows its slider's position also when the slider was set
// without its signals (restored settings, a preset).
void Follow(QSpinBox* Box, const QSlider* Slider) {
  if (Box->value() == Slider->value()) return;
  // Blocked so that the box does not push the value back into the slider.
  const QSignalBlocker Block(Box);
  Box->setValue(Slider->value());
}

// A frequency slider: 10 Hz per arrow key, 100 Hz per page key.
void FrequencySteps(QSlider* Slider) {
  Slider->setSingleStep(10);
  Slider->setPageStep(100);
}

// A frequency as the read-outs give it: whole hertz, or tenths where the
// design's edge lies between.
QString Hz(double Value) {
  // Rounded to tenths: 1234.56 gives "1234.6 Hz", and 999.96 rounds to 1000.0, which gives "1000
  // Hz".
  const double Rounded = std::round(Value * 10) / 10;
  return QString::number(Rounded, 'f', Rounded == std::round(Rounded) ? 0 : 1) + " Hz";
}

}  // namespace

TFilterPanel::TFilterPanel(QWidget* Parent) : QWidget(Parent) {
  auto* Layout = new QVBoxLayout(this);
  EnabledBox = new QCheckBox("Filter enabled", this);
  EnabledBox->setObjectName("filterEnabledBox");
  Layout->addWidget(EnabledBox);

  auto* TypeCaption = new QLabel("Filter type", this);
  Layout->addWidget(TypeCaption);
  // Settings files keep the list's index: new types go at its end.
  TypeList = MakeList({"Low pass", "Band pass", "High pass", "Band stop"}, this);
  TypeList->setObjectName("filterTypeList");
  TypeList->setAccessibleName("Filter type");
  TypeCaption->setBuddy(TypeList);
  Layout->addWidget(TypeList);

  // The range comes from FrequencyRange. CaptionRow then gives the slider its value label and a
  // typed box in Hz.
  CentreSlider = MakeSlider(FrequencyRange.Min, FrequencyRange.Max, FrequencyRange.Default, this);
  CentreSlider->setObjectName("centreFrequencySlider");
  FrequencySteps(CentreSlider);
  CentreLabel = CaptionRow(Layout, "Center frequency", CentreSlider, this, nullptr, &CentreBox, " Hz");
  CentreBox->setObjectName("centreFrequencyBox");
  BandSlider = MakeSlider(BandRange.Min, BandRange.Max, BandRange.Default, this);
  BandSlider->setObjectName("bandSlider");
  FrequencySteps(BandSlider);
  BandLabel = CaptionRow(Layout, "Pass bandwidth", BandSlider, this, &BandCaption, &BandBox, " Hz");
  BandBox->setObjectName("bandBox");
  WidthSlider = MakeSlider(WidthRange.Min, WidthRange.Max, WidthRange.Default, this);
  WidthSlider->setObjectName("bandWidthSlider");
  FrequencySteps(WidthSlider);
  // Ticks every 100 Hz, one page step apart.
  WidthSlider->setTickInterval(100);
  WidthSlider->setTickPosition(QSlider::TicksBelow);
  WidthLabel = CaptionRow(Layout, "Frequency width", WidthSlider, this, nullptr, &WidthBox, " Hz");
  WidthBox->setObjectName("bandWidthBox");
  WidthSlider->setToolTip("The transition width: from the edge of a pass band to the edge of the stop band");
  AttenuationSlider = MakeSlider(AttenuationRange.Min, AttenuationRange.Max, AttenuationRange.Default, this);
  AttenuationSlider->setObjectName("attenuationSlider");
  // No typed box here. AttenuationMoved writes the value label in dB.
  AttenuationLabel = CaptionRow(Layout, AttenuationRange.Name, AttenuationSlider, this);

  // The design in use.
  BandsLabel = new QLabel(this);
  BandsLabel->setObjectName("filterBandsLabel");
  BandsLabel->setWordWrap(true);
  BandsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Layout->addWidget(BandsLabel);
  FiguresLabel = new QLabel(this);
  FiguresLabel->setObjectName("filterFiguresLabel");
  FiguresLabel->setWordWrap(true);
  FiguresLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Layout->addWidget(FiguresLabel);
  DelayLabel = new QLabel(this);
  DelayLabel->setObjectName("filterDelayLabel");
  DelayLabel->setWordWrap(true);
  Layout->addWidget(DelayLabel);
  MeasuredLabel = new QLabel(this);
  MeasuredLabel->setObjectName("filterMeasuredLabel");
  MeasuredLabel->setWordWrap(true);
  MeasuredLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Layout->addWidget(MeasuredLabel);

  // Presets.
  auto* PresetBox = new QGroupBox("Presets", this);
  auto* PresetLayout = new QVBoxLayout(PresetBox);
  PresetList = new QComboBox(PresetBox);
  PresetList->setObjectName("presetList");
  PresetList->setAccessibleName("Presets");
  PresetLayout->addWidget(PresetList);
  auto* PresetButtons = new QHBoxLayout;
  SavePresetButton = new QPushButton("Save as...", PresetBox);
  SavePresetButton->setAccessibleName("Save preset as");
  RenamePresetButton = new QPushButton("Rename...", PresetBox);
  RenamePresetButton->setAccessibleName("Rename preset");
  DeletePresetButton = new QPushButton("Delete", PresetBox);
  DeletePresetButton->setAccessibleName("Delete preset");
  PresetButtons->addWidget(SavePresetButton);
  PresetButtons->addWidget(RenamePresetButton);
  PresetButtons->addWidget(DeletePresetButton);
  PresetLayout->addLayout(PresetButtons);
  Layout->addWidget(PresetBox);
  Layout->addStretch(1);
  // ShowPresets leaves no preset selected. ShowBandCaption enables the band controls for the type
  // held now.
  ShowPresets();
  ShowBandCaption();

  // valueChanged and toggled also fire when a value is set from code, so ApplyPreset blocks them.
  // The type list uses activated, which fires only for user picks.
  connect(EnabledBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { EnabledToggled(); }); });
  connect(TypeList, &QComboBox::activated, this, [this] { Safely(this, [this] { TypeChosen(); }); });
  connect(CentreSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { CentreMoved(); }); });
  connect(BandSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { BandMoved(); }); });
  connect(WidthSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { WidthMoved(); }); });
  connect(AttenuationSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { AttenuationMoved(); }); });
  connect(PresetList, &QComboBox::activated, this,
          [this](int Index) { Safely(this, [this, Index] { ApplyPreset(Index); }); });
  connect(SavePresetButton, &QPushButton::clicked, this, [this] { Safely(this, [this] { SavePreset(); }); });
  connect(RenamePresetButton, &QPushButton::clicked, this, [this] { Safely(this, [this] { RenamePreset(); }); });
  connect(DeletePresetButton, &QPushButton::clicked, this, [this] { Safely(this, [this] { DeletePreset(); }); });
}

int32_t TFilterPanel::Width() const { return WidthSlider->value(); }
int32_t TFilterPanel::Band() const { return BandSlider->value(); }
int32_t TFilterPanel::Attenuation() const { return AttenuationSlider->value(); }
bool TFilterPanel::Enabled() const { return EnabledBox->isChecked(); }

// Choice gives the centre the pending design caught. ShownChoice gives the slider's current
// centre, which is what a saved preset keeps.
TFilterChoice TFilterPanel::Choice() const { return {FSelectedType, FDesignCentre, Band(), Width(), Attenuation()}; }

TFilterChoice TFilterPanel::ShownChoice() const {
  return {FSelectedType, CentreSlider->value(), Band(), Width(), Attenuation()};
}

void TFilterPanel::Clear() {
  FDesignPending = false;
  FSelectedType = ftLowPass;
  // The centre stays 0 until the next centre move catches the slider.
  FDesignCentre = 0;
}

void TFilterPanel::TypeChosen() {
  // No selection (a stored index outside the list) keeps the type.
  if (TypeList->currentIndex() >= 0) FSelectedType = TypeOfListIndex(TypeList->currentIndex());
  ShowBandCaption();
  FDesignPending = true;
}

void TFilterPanel::ShowBandCaption() {
  // Only band pass and band stop use the band slider.
  const bool Banded = FSelectedType == ftBandPass || FSelectedType == ftBandStop;
  const QString Caption = FSelectedType == ftBandStop ? "Stop bandwidth" : "Pass bandwidth";
  BandCaption->setText(Caption);
  BandSlider->setAccessibleName(Caption);
  BandBox->setAccessibleName(Caption);
  BandBox->setEnabled(Banded);
  // A low or high pass has no band of its own: its pass band ends or starts
  // at the center frequency.
  BandSlider->setEnabled(Banded);
  BandCaption->setEnabled(Banded);
  BandLabel->setEnabled(Banded);
}

void TFilterPanel::CentreMoved() {
  CentreLabel->setText(QString("%1 Hz").arg(CentreSlider->value()));
  Follow(CentreBox, CentreSlider);
  // Worked case: a design is taken at 1000 Hz and the slider moves to 1010, then 1020.
  // FDesignCentre stays 1010. DesignTaken then sees 1020 and calls this again, which catches 1020
  // and marks a new design pending.
  if (!FDesignPending) {
    FDesignPending = true;
    FDesignCentre = CentreSlider->value();
  }
}

void TFilterPanel::WidthMoved() {
  WidthLabel->setText(QString("%1 Hz").arg(WidthSlider->value()));
  Follow(WidthBox, WidthSlider);
  FDesignPending = true;
}

void TFilterPanel::BandMoved() {
  BandLabel->setText(QString("%1 Hz").arg(BandSlider->value()));
  Follow(BandBox, BandSlider);
  FDesignPending = true;
}

void TFilterPanel::AttenuationMoved() {
  AttenuationLabel->setText(QString("%1 dB").arg(AttenuationSlider->value()));
  FDesignPending = true;
}

void TFilterPanel::EnabledToggled() {
  if (OnEnabledChanged) OnEnabledChanged(EnabledBox->isChecked());
  // WidthMoved marks a design pending first, so CentreMoved here only refreshes the label and box
  // and keeps FDesignCentre.
  WidthMoved();
  CentreMoved();
}

void TFilterPanel::DesignTaken() {
  FDesignPending = false;
  if (CentreSlider->value() != FDesignCentre) CentreMoved();
}

void TFilterPanel::ShowRestored() {
  FDesignPending = false;
  BandMoved();
  AttenuationMoved();
  WidthMoved();
  // Band, attenuation and width have each marked a design pending. Clearing the mark again lets
  // CentreMoved catch the slider's centre, so the result is a pending design with the shown
  // centre.
  FDesignPending = false;
  CentreMoved();
  ShowBandCaption();
}

void TFilterPanel::SetReadOut(QLabel* Label, const QString& Caption, const QString& Text) {
  Label->setText(Text);
  // Screen readers read the value with its caption, not a fixed name.
  QString Spoken = Text;
  // A multi-line read-out is spoken as sentences.
  Spoken.replace('\n', ". ");
  Label->setAccessibleName(Caption + ": " + Spoken);
}

void TFilterPanel::ShowDesign(const TDesignFigures& F) {
  // -1 stands for no figures shown, so the next ShowMeasured writes the label for the new design's
  // measurement.
  FMeasuredShown.Blocks = -1;  // a new design is measured afresh
  if (!F.Valid) {
    SetReadOut(BandsLabel, "Filter bands", "The filter could not be designed");
    SetReadOut(FiguresLabel, "Filter design", "-");
    return;
  }
  QString Bands;
  // A lower band that is 0 Hz alone (its transition reaches down to 0 Hz)
  // is not worth naming.
  const bool Lower = F.E2 > F.E1 && F.E1 > 0, Upper = F.E4 > F.E3;
  switch (F.Type) {
    case ftLowPass:
      Bands = QString("Low pass: passes up to %1 (the center frequency is the cut-off), stops from %2")
                  .arg(Hz(F.E1), Hz(F.E2));
      break;
    case ftHighPass:
      // A high pass passes from E2 and stops below E1, so the two edges are given in reverse
      // order.
      Bands = QString("High pass: passes from %1 (the center frequency is the cut-off), stops up to %2")
                  .arg(Hz(F.E2), Hz(F.E1));
      break;
    case ftBandPass:
      Bands = QString("Band pass: passes %1 to %2").arg(Hz(F.E2), Hz(F.E3));
      if (Lower) Bands += QString(", stops up to %1").arg(Hz(F.E1));
      // "and from" joins the upper band onto a lower band already named.
      if (Upper) Bands += QString(Lower ? " and from %1" : ", stops from %1").arg(Hz(F.E4));
      break;
    case ftBandStop:
      Bands = QString("Band stop: stops %1 to %2").arg(Hz(F.E2), Hz(F.E3));
      if (Lower) Bands += QString(", passes up to %1").arg(Hz(F.E1));
      if (Upper) Bands += QString(Lower ? " and from %1" : ", passes from %1").arg(Hz(F.E4));
      break;
  }
  SetReadOut(BandsLabel, "Filter bands", Bands);
  QString Figures = QString(
                        "Taps: %1, Kaiser \u03b2: %2, delay: %3 ms (%4 samples)\n"
                        "Designed for: %5 dB stop band, \u00b1%6 dB ripple\n"
                        "The design gives: %7 dB, \u00b1%8 dB")
                        .arg(F.Taps)
                        .arg(F.Beta, 0, 'f', 3)
                        .arg(F.DelayMs, 0, 'f', 1)
                        .arg(F.DelaySamples)
                        .arg(F.ChosenAttDb, 0, 'f', 0)
                        .arg(F.ChosenRippleDb, 0, 'f', 4)
                        .arg(F.StopBandAttDb, 0, 'f', 1)
                        .arg(F.RippleDb, 0, 'f', 4);
  // The taps shown are the most the design reached.
  if (!F.MeetsChoice) Figures += QString("\nThe longest filter (%1 taps) falls short of the choice").arg(F.Taps);
  SetReadOut(FiguresLabel, "Filter design", Figures);
}

void TFilterPanel::ShowOutputDelay(int32_t Samples, int32_t SampleRate) {
  // Guarded by max(1, ...) against a sample rate of 0.
  SetReadOut(DelayLabel, "Output delay",
             QString("The filtered sound comes %1 ms (%2 samples) after its input, whatever the width")
                 .arg(1000.0 * Samples / std::max(1, SampleRate), 0, 'f', 1)
                 .arg(Samples));
}

void TFilterPanel::ShowMeasured(const TResponseMeter& Meter, const TSpectrum& Response, double StopBandAttDb,
                                double Ripple) {
  const TMeasuredShown Now{Meter.Blocks(), Enabled(), StopBandAttDb, Ripple};
  // Unchanged blocks, filter state and goals return early, so the figures are not worked out again
  // on every call.
  if (Now.Blocks == FMeasuredShown.Blocks && Now.Enabled == FMeasuredShown.Enabled &&
      Now.StopBandAttDb == FMeasuredShown.StopBandAttDb && Now.Ripple == FMeasuredShown.Ripple)
    return;
  FMeasuredShown = Now;
  QString Text;
  // No block measured yet: a hint about where the measuring happens.
  if (Meter.Blocks() == 0) {
    Text = "Measured while sampling (Spectrum page)";
  } else {
    const TResponseMeter::TFigures M = Meter.Figures(Response.Amplitude, Response.Length, Ripple, StopBandAttDb);
    // "-" where the meter counted no bins in that band.
    const QString Stop = M.StopBins > 0 ? QString("%1 dB").arg(M.StopBandAttDb, 0, 'f', 1) : QString("-");
    const QString Pass = M.PassBins > 0 ? QString("\u00b1%1 dB").arg(M.RippleDb, 0, 'f', 3) : QString("-");
    Text = QString("Measured over %1 blocks (Spectrum page): %2, %3%4")
               .arg(Meter.Blocks())
               .arg(Stop, Pass, Enabled() ? "" : " (filter off)");
  }
  // The read-out and its spoken name are set only when the text changed.
  if (MeasuredLabel->text() != Text) SetReadOut(MeasuredLabel, "Measured response", Text);
}

// ---- Presets ----

void TFilterPanel::ShowPresets() {
  const QSignalBlocker Block(PresetList);
  PresetList->clear();
  for (const TFilterPreset& P : Presets.List()) PresetList->addItem(QString::fromStdString(P.Name));
  // No preset is selected, so Rename and Delete stay disabled until one is picked.
  PresetList->setCurrentIndex(-1);
  RenamePresetButton->setEnabled(false);
  DeletePresetButton->setEnabled(false);
}

void TFilterPanel::ApplyPreset(int32_t Index) {
  // An index outside the list, -1 included, does nothing.
  if (Index < 0 || Index >= static_cast<int32_t>(Presets.List().size())) return;
  const TFilterChoice& C = Presets.List()[static_cast<size_t>(Index)].Choice;
  {
    // Without this block each setValue would run its handler one by one; ShowRestored refreshes
    // everything once instead.
    const QSignalBlocker B1(TypeList), B2(CentreSlider), B3(BandSlider), B4(WidthSlider), B5(AttenuationSlider);
    TypeList->setCurrentIndex(ListIndexOfType(C.Type));
    CentreSlider->setValue(C.Frequency);
    BandSlider->setValue(C.Band);
    WidthSlider->setValue(C.Width);
    AttenuationSlider->setValue(C.Attenuation);
  }
  {
    const QSignalBlocker Block(PresetList);
    PresetList->setCurrentIndex(Index);
  }
  RenamePresetButton->setEnabled(true);
  DeletePresetButton->setEnabled(true);
  // Setting the type list without signals skips TypeChosen, so the type is set here.
  FSelectedType = C.Type;
  // The whole preset is the next design, its centre included.
  ShowRestored();
}

bool TFilterPanel::SavePreset() {
  const QString Current = PresetList->currentIndex() >= 0 ? PresetList->currentText() : QString();
  const QString Name = AskName(this, "Save filter preset", "Name of the preset:", Current).trimmed();
  if (Name.isEmpty()) return false;
  // A negative index means the name was refused. The preset keeps the slider's centre, not the
  // centre of the pending design.
  const int32_t Index = Presets.Save(Name.toStdString(), ShownChoice());
  if (Index < 0) {
    ShowErrorBox(this, QString("\"%1\" cannot be a preset's name").arg(Name));
    return false;
  }
  ShowPresets();
  // Selects the saved preset and applies its values, which marks a new design.
  ApplyPreset(Index);
  return true;
}

bool TFilterPanel::RenamePreset() {
  const int32_t Index = PresetList->currentIndex();
  if (Index < 0) return false;
  const QString Old = PresetList->currentText();
  const QString Name = AskName(this, "Rename filter preset", "New name of the preset:", Old).trimmed();
  // An empty or unchanged name leaves the preset as it is.
  if (Name.isEmpty() || Name == Old) return false;
  if (!Presets.Rename(Index, Name.toStdString())) {
    ShowErrorBox(this, QString("A preset named \"%1\" exists already").arg(Name));
    return false;
  }
  ShowPresets();
  const QSignalBlocker Block(PresetList);
  // The rebuilt list selects the same index again, without signals.
  PresetList->setCurrentIndex(Index);
  RenamePresetButton->setEnabled(true);
  DeletePresetButton->setEnabled(true);
  return true;
}

bool TFilterPanel::DeletePreset() {
  const int32_t Index = PresetList->currentIndex();
  // A false result leaves the list as it was.
  if (!Presets.Remove(Index)) return false;
  ShowPresets();
  return true;
}

}  // namespace quellmarin
