#pragma once
// Which sound system the program runs on.
//
// CreateSoundSystem picks PipeWire when a PipeWire server answers and offers
// a sink or a source, otherwise ALSA when ALSA has a sound card or its
// default device answers (a sound server reached through ALSA's plugins),
// and otherwise the virtual sound card on its real-time clock, recording its
// built-in test signal, so the whole loop works on any machine. The
// environment variable QM_SOUND_SYSTEM (pipewire, alsa or virtual) forces one.
// The choice is visible: Name() is "PipeWire", "ALSA" or "Virtual sound
// card", and every device and mixer name says the same.
//
// Called on the UI thread at start-up.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "soundsystem/SoundSystem.h"

namespace quellmarin {

enum TSoundSystemChoice { scAutomatic = 0, scAlsa = 1, scVirtual = 2, scPipeWire = 3 };

// The choice QM_SOUND_SYSTEM makes ("pipewire", "alsa", "virtual", in any
// case), or scAutomatic when it is unset or names none of them.
TSoundSystemChoice SoundSystemChoiceFromEnvironment();

// scAutomatic follows the environment's choice, then the order above.
std::unique_ptr<TSoundSystem> CreateSoundSystem(TSoundSystemChoice Choice = scAutomatic);

// Overruns and underruns the sound system recovered from so far, added up
// (its XrunCounts): for the status bar.
uint32_t SoundSystemXruns(const TSoundSystem& System);

// A wave device the user can choose: its number for the audio layer, the
// name the settings file keeps, and what the sound system says about it.
struct TWaveDevice {
  uint32_t ID = WAVE_MAPPER;
  std::string Name;
  std::string Description;
};

// The name of the sound system's default device (WAVE_MAPPER).
inline const char* const DefaultDeviceName = "default";

// The devices for one direction, read afresh: "default" first, then on
// PipeWire every source and every sink's monitor (input; a monitor is named
// "<sink's node name>.monitor" and described "Monitor of <sink>") or every
// sink (output), by node name and description; on ALSA every PCM its hints
// list for that direction (the sound server's own included), on another
// sound system each device by its product name.
std::vector<TWaveDevice> WaveDevices(TSoundSystem& System, bool Input);
// The device of that name in WaveDevices; false when there is none now. A
// name that is a number (what older settings files keep) names the device of
// that number.
bool FindWaveDevice(TSoundSystem& System, bool Input, const std::string& Name, TWaveDevice& Device);
// Names a device number for the sound-system report: on ALSA the PCM's name
// and ALSA's description of it ("ALSA \"pulse\" (PulseAudio Sound Server)"),
// on PipeWire the node's ("PipeWire \"qmsink\" (Null sink)"); empty when the
// sound system has no more to say than the device's product name.
std::string WaveDeviceTitle(TSoundSystem& System, uint32_t DeviceID, bool Input = false);
// A line about the sound system itself for the report ("PipeWire 0.3.65
// (library 0.3.65)"), or "" when it has none.
std::string SoundSystemDescription(TSoundSystem& System);
// Counts the changes of the device lists where the sound system follows them
// as they happen (PipeWire); 0 where the lists are only read when asked for.
uint64_t WaveDevicesGeneration(TSoundSystem& System);

}  // namespace quellmarin
