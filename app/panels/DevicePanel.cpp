/*
 * Keeps two names per direction: the device the user chose, which the settings file holds, and the
 * device in use, which the audio side was last set to. A half-second timer compares the sound
 * system's change count for its device lists. A change marks the choices to be resolved again, and
 * that waits until no run holds the devices. Lists are rebuilt on a change, before each popup
 * opens, and by Restore. A pick goes through Choose, then ShowChoice selects the device in use, so
 * a refused pick shows the previous device again.
 */
#include "app/panels/DevicePanel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>

#include "app/widgets/Controls.h"
#include "soundsystem/factory/SoundSystemFactory.h"
#include "audio/Audio.h"
#include "platform/IniFile.h"

namespace quellmarin {

namespace {

// The settings file's section and keys for the device names, read by Restore and written by Save.
const char* const Section = "SETTINGS";
const char* const InputDeviceKey = "InputDevice";
const char* const OutputDeviceKey = "OutputDevice";

// A device list that is filled afresh each time it is about to open.
class TDeviceList final : public QComboBox {
public:
  using QComboBox::QComboBox;
  std::function<void()> OnPopup;
  // OnPopup runs before the popup is shown, so the list opens with the entries just read from the
  // sound system.
  void showPopup() override {
    if (OnPopup) OnPopup();
    QComboBox::showPopup();
  }
};

}  // namespace

TDevicePanel::TDevicePanel(TSoundSystem& SoundSystem, TAudio& Audio, std::function<bool()> Running, TStatusNote Note,
                           QWidget* Parent)
    : QGroupBox(" Devices ", Parent),
      FSoundSystem(SoundSystem),
      FAudio(Audio),
      FRunning(std::move(Running)),
      FNote(std::move(Note)),
      FInputChoice(DefaultDeviceName),
      FOutputChoice(DefaultDeviceName),
      FInputInUse(DefaultDeviceName),
      FOutputInUse(DefaultDeviceName) {
  auto* Grid = new QGridLayout(this);
  auto MakeList = [&](int Row, const QString& Caption, bool Input) {
    auto* List = new TDeviceList(this);
    // The box is sized to 12 characters rather than to its longest entry, so a long device name
    // does not widen the panel.
    List->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    List->setMinimumContentsLength(12);
    List->setAccessibleName(Caption);
    List->OnPopup = [this, Input] { Safely(this, [this, Input] { RefreshList(Input); }); };
    auto* Label = new QLabel(Caption, this);
    Label->setBuddy(List);
    Grid->addWidget(Label, Row, 0);
    Grid->addWidget(List, Row, 1);
    Grid->setColumnStretch(1, 1);
    return List;
  };
  InputList = MakeList(0, "Input device", true);
  OutputList = MakeList(1, "Output device", false);
  InputList->setObjectName("inputDeviceList");
  OutputList->setObjectName("outputDeviceList");
  // activated fires only for a user's pick, not for setCurrentIndex, so RefreshList and ShowChoice
  // selecting an entry never reach Choose.
  connect(InputList, &QComboBox::activated, this, [this] { Safely(this, [this] { InputChosen(); }); });
  connect(OutputList, &QComboBox::activated, this, [this] { Safely(this, [this] { OutputChosen(); }); });
  // The count is taken now so that the timer's first tick does not treat the lists as changed.
  FGeneration = WaveDevicesGeneration(FSoundSystem);
  auto* Follow = new QTimer(this);
  Follow->setInterval(500);
  connect(Follow, &QTimer::timeout, this, [this] { Safely(this, [this] { FollowDevices(); }); });
  Follow->start();
}

void TDevicePanel::FollowDevices() {
  const uint64_t Generation = WaveDevicesGeneration(FSoundSystem);
  bool Refresh = false;
  if (Generation != FGeneration) {
    FGeneration = Generation;
    // FResolve stays set across ticks while a run is going, so a change seen during a run is
    // resolved on the first tick after it ends.
    FResolve = true;
    Refresh = true;
  }
  if (FResolve && !FRunning()) {
    // The chosen devices where they are listed now, "default" for the others.
    FResolve = false;
    TWaveDevice In, Out;
    // A chosen device that is not listed falls back to the default entry, while FInputChoice and
    // FOutputChoice keep the name so it is used again once listed.
    if (!FindWaveDevice(FSoundSystem, true, FInputChoice, In)) In = TWaveDevice{WAVE_MAPPER, DefaultDeviceName, ""};
    if (!FindWaveDevice(FSoundSystem, false, FOutputChoice, Out)) Out = TWaveDevice{WAVE_MAPPER, DefaultDeviceName, ""};
    // The audio side is set only when a name differs. On failure the names in use stay as they
    // were, and with FResolve already cleared nothing is retried until the count changes again.
    if ((In.Name != FInputInUse || Out.Name != FOutputInUse) && FAudio.SetWaveDevices(In.ID, Out.ID)) {
      FInputInUse = In.Name;
      FOutputInUse = Out.Name;
      Refresh = true;
    }
  }
  if (!Refresh) return;
  // A list the user has open stays as it is until it closes.
  if (!InputList->view()->isVisible()) RefreshList(true);
  if (!OutputList->view()->isVisible()) RefreshList(false);
}

void TDevicePanel::RefreshList(bool Input) {
  QComboBox* List = Input ? InputList : OutputList;
  const QString InUse = QString::fromStdString(Input ? FInputInUse : FOutputInUse);
  // No signal of the list fires while it is emptied and refilled.
  const QSignalBlocker Block(List);
  List->clear();
  int Selected = -1;
  for (const TWaveDevice& D : WaveDevices(FSoundSystem, Input)) {
    const QString Name = QString::fromStdString(D.Name);
    QString Text = Name;
    if (!D.Description.empty()) Text += " - " + QString::fromStdString(D.Description);
    // The item data is the bare name, which Choose and ShowChoice match. The text adds the
    // description, as in "name - description".
    List->addItem(Text, Name);
    List->setItemData(List->count() - 1, Text, Qt::ToolTipRole);
    // If two entries share a name, the last one is selected.
    if (Name == InUse) Selected = List->count() - 1;
  }
  if (Selected < 0) {
    // The device in use is no longer listed (unplugged during a run).
    List->addItem(InUse + " (not available)", InUse);
    Selected = List->count() - 1;
  }
  List->setCurrentIndex(Selected);
}

void TDevicePanel::ShowChoice(bool Input) {
  QComboBox* List = Input ? InputList : OutputList;
  const int Index = List->findData(QString::fromStdString(Input ? FInputInUse : FOutputInUse));
  // Not listed: a rebuild selects it, adding a "(not available)" entry if needed.
  if (Index < 0) {
    RefreshList(Input);
    return;
  }
  const QSignalBlocker Block(List);
  List->setCurrentIndex(Index);
}

bool TDevicePanel::Choose(bool Input, const std::string& Name) {
  // Picking the device in use again succeeds without touching the audio side, even during a run.
  if (Name == (Input ? FInputInUse : FOutputInUse)) return true;  // the device in use again
  if (FRunning()) {
    FNote("The devices cannot change during a run: release \"Sample\" first");
    return false;
  }
  TWaveDevice Device;
  if (!FindWaveDevice(FSoundSystem, Input, Name, Device)) {
    FNote(QString("The %1 device \"%2\" is not available any more")
              .arg(Input ? "input" : "output", QString::fromStdString(Name)));
    return false;
  }
  // Only the chosen direction changes. The other direction keeps the ID the audio side has now.
  const uint32_t In = Input ? Device.ID : FAudio.InputDeviceID();
  const uint32_t Out = Input ? FAudio.OutputDeviceID() : Device.ID;
  if (!FAudio.SetWaveDevices(In, Out)) {
    FNote(QString::fromStdString(FAudio.ErrorMessage()));
    return false;
  }
  (Input ? FInputChoice : FOutputChoice) = Name;
  (Input ? FInputInUse : FOutputInUse) = Name;
  return true;
}

void TDevicePanel::InputChosen() {
  // The result is not needed: ShowChoice shows the device in use either way, the new one after
  // success, the old one after a refusal.
  Choose(true, InputList->currentData().toString().toStdString());
  ShowChoice(true);
}

void TDevicePanel::OutputChosen() {
  Choose(false, OutputList->currentData().toString().toStdString());
  ShowChoice(false);
}

std::string TDevicePanel::Restore(const TIniText& Settings) {
  const std::string In = Settings.ReadString(Section, InputDeviceKey, "");
  const std::string Out = Settings.ReadString(Section, OutputDeviceKey, "");
  // True if either key held a non-empty name.
  FKeysSaved = !In.empty() || !Out.empty();
  FInputChoice = In.empty() ? DefaultDeviceName : In;
  FOutputChoice = Out.empty() ? DefaultDeviceName : Out;
  std::string Gone;
  TWaveDevice InDevice, OutDevice;
  if (!FindWaveDevice(FSoundSystem, true, FInputChoice, InDevice)) {
    InDevice = TWaveDevice{WAVE_MAPPER, DefaultDeviceName, ""};
    Gone = "input \"" + FInputChoice + "\"";
  }
  if (!FindWaveDevice(FSoundSystem, false, FOutputChoice, OutDevice)) {
    OutDevice = TWaveDevice{WAVE_MAPPER, DefaultDeviceName, ""};
    // Both gone gives: input "A", output "B".
    Gone += (Gone.empty() ? "" : ", ") + std::string("output \"") + FOutputChoice + "\"";
  }
  FInputInUse = InDevice.Name;
  FOutputInUse = OutDevice.Name;
  FAudio.SetWaveDevices(InDevice.ID, OutDevice.ID);
  RefreshList(true);
  RefreshList(false);
  if (Gone.empty()) return "";
  return "Saved device not found, using \"default\": " + Gone;
}

void TDevicePanel::Save(TIniText& Settings) const {
  // While neither key was in the file and both choices are "default", nothing is written.
  if (!FKeysSaved && FInputChoice == DefaultDeviceName && FOutputChoice == DefaultDeviceName) return;
  Settings.WriteString(Section, InputDeviceKey, FInputChoice);
  Settings.WriteString(Section, OutputDeviceKey, FOutputChoice);
}

}  // namespace quellmarin
