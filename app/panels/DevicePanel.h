#pragma once
// The Audio page's " Devices " box: the input and output device lists,
// "default" first, then every device the sound system lists for that
// direction as "name - description". A list is read afresh whenever it is
// about to open, so a device plugged in meanwhile is offered; on a sound
// system that follows its devices as they come and go (PipeWire) the lists
// are also read afresh within half a second of a change, and a chosen
// device that comes back is used again from the next "Sample". A choice acts
// from the next "Sample" and is kept in the settings file; during a run it is
// refused.
//
// Threads: UI thread only.

#include <QGroupBox>
#include <functional>
#include <string>

#include "app/widgets/ErrorBox.h"

class QComboBox;

namespace quellmarin {

class TAudio;
class TIniText;
class TSoundSystem;

class TDevicePanel : public QGroupBox {
  Q_OBJECT

public:
  // Audio and SoundSystem must outlive the panel. Running says whether a run
  // holds the devices; Note shows a line in the status bar.
  TDevicePanel(TSoundSystem& SoundSystem, TAudio& Audio, std::function<bool()> Running, TStatusNote Note,
               QWidget* Parent = nullptr);

  // Fills a device list afresh from the sound system and selects the device
  // in use.
  void RefreshList(bool Input);
  // The user picked an entry of InputList / OutputList. While stopped the
  // choice is used from the next "Sample" on; during a run it is refused and
  // the list shows the device in use again.
  void InputChosen();
  void OutputChosen();
  // The device names the settings file keeps ("default" unless chosen).
  const std::string& InputChoice() const { return FInputChoice; }
  const std::string& OutputChoice() const { return FOutputChoice; }

  // Start-up: the saved devices (keys "InputDevice" and "OutputDevice"). A
  // saved device that is gone stays the choice (it is written back as it was,
  // for when it returns) while "default" is used; the text names the ones
  // gone, or is empty.
  std::string Restore(const TIniText& Settings);
  // Writes the device keys, only once a device was chosen or the file has
  // them, so that a file of someone who never chose keeps its twelve keys.
  void Save(TIniText& Settings) const;
  // The sound system's devices changed: refreshes the lists and, once no run
  // holds the devices, uses a chosen device that is back (or "default" for
  // one that has gone). Runs twice a second on its own.
  void FollowDevices();

  QComboBox* InputList = nullptr;   // "Input device"
  QComboBox* OutputList = nullptr;  // "Output device"

private:
  // Applies a chosen name (false: refused during a run, or gone).
  bool Choose(bool Input, const std::string& Name);
  void ShowChoice(bool Input);

  TSoundSystem& FSoundSystem;
  TAudio& FAudio;
  std::function<bool()> FRunning;
  TStatusNote FNote;
  // The device names chosen, and the ones in use.
  std::string FInputChoice;
  std::string FOutputChoice;
  std::string FInputInUse;
  std::string FOutputInUse;
  bool FKeysSaved = false;   // the settings file has the device keys
  uint64_t FGeneration = 0;  // the device lists' change count last seen
  bool FResolve = false;     // the lists changed: look for the chosen devices once stopped
};

}  // namespace quellmarin
