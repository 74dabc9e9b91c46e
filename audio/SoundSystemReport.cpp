#include "audio/SoundSystemReport.h"

#include "soundsystem/factory/SoundSystemFactory.h"

namespace quellmarin {

bool ReportSoundSystem(TAudio* Audio, const TLineSink& Memo) {
  std::string DeviceName, Text;
  const bool Described = Audio->QueryCapabilities(DeviceName, Text);
  if (Described) {
    // The product name is short and says little on ALSA ("ALSA default
    // device") or PipeWire: name the devices in use as the sound system
    // knows them, and the sound server with its version where it has one.
    TSoundSystem& System = Audio->SoundSystem();
    const std::string Output = WaveDeviceTitle(System, Audio->OutputDeviceID(), false);
    const std::string Input = WaveDeviceTitle(System, Audio->InputDeviceID(), true);
    if (Audio->InputDeviceID() != Audio->OutputDeviceID() || Input != Output) {
      if (!Output.empty() || !Input.empty())
        DeviceName = "Output: " + (Output.empty() ? DeviceName : Output) + "; input: " + (Input.empty() ? "?" : Input);
    } else if (!Output.empty()) {
      DeviceName = Output;
    }
    const std::string Server = SoundSystemDescription(System);
    if (!Server.empty()) DeviceName = Server + ": " + DeviceName;
  }
  Memo(DeviceName);
  Memo(Text);
  Audio->Mixer()->Describe(DeviceName, Text);
  Memo(DeviceName);
  Memo(Text);
  return Described;
}

}  // namespace quellmarin
