/*
 * Decides which sound system the program runs on and describes its wave devices for the settings
 * and the report. CreateSoundSystem turns a TSoundSystemChoice into a system. The other functions
 * take a system and use dynamic_cast to reach what only PipeWire or ALSA can tell. On any other
 * system they fall back to the generic waveIn/waveOut device calls. Device names built here are
 * the ones FindWaveDevice later matches against stored settings.
 */
#include "soundsystem/factory/SoundSystemFactory.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "soundsystem/alsa/AlsaSoundSystem.h"
#include "soundsystem/pipewire/PipeWireSoundSystem.h"
#include "soundsystem/virtual/VirtualSoundCard.h"

namespace quellmarin {

namespace {

// Added to a sink's node name when that sink's monitor is offered as an input. WaveDeviceTitle
// adds it the same way, so the list and the report agree.
const char* const MonitorSuffix = ".monitor";

// The last fallback: a virtual card on its real-time clock that records its test signal and does
// not keep what it plays.
std::unique_ptr<TSoundSystem> VirtualCard() {
  auto card = std::make_unique<TVirtualSoundCard>(TVirtualSoundCard::ckRealTime);
  card->SetSignalSource(TVirtualSoundCard::ssTestSignal);
  card->SetKeepPlayed(false);
  // The live path plays its output in the input's cycle, as on a server.
  card->AllowInCycle(true);
  return card;
}

}  // namespace

// Compared after lower-casing, so "PipeWire" and "ALSA" also match. Any other value counts as
// unset.
TSoundSystemChoice SoundSystemChoiceFromEnvironment() {
  const char* value = std::getenv("QM_SOUND_SYSTEM");
  if (value == nullptr) return scAutomatic;
  std::string choice = value;
  std::transform(choice.begin(), choice.end(), choice.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (choice == "pipewire") return scPipeWire;
  if (choice == "alsa") return scAlsa;
  if (choice == "virtual") return scVirtual;
  return scAutomatic;
}

// An explicit choice is built without checking whether it works. In the automatic order, a
// PipeWire system that connected but lists no sink or source is destroyed when its block ends, and
// ALSA is probed next.
std::unique_ptr<TSoundSystem> CreateSoundSystem(TSoundSystemChoice Choice) {
  if (Choice == scAutomatic) Choice = SoundSystemChoiceFromEnvironment();
  if (Choice == scPipeWire) return std::make_unique<TPipeWireSoundSystem>();
  if (Choice == scAlsa) return std::make_unique<TAlsaSoundSystem>();
  if (Choice == scVirtual) return VirtualCard();
  if (TPipeWireSoundSystem::Available()) {
    auto pipewire = std::make_unique<TPipeWireSoundSystem>();
    if (pipewire->Connected() && !pipewire->NodeDevices().empty()) return pipewire;
  }
  if (TAlsaSoundSystem::Available()) return std::make_unique<TAlsaSoundSystem>();
  return VirtualCard();
}

// The two counts are added as uint32_t, the same type the function returns.
uint32_t SoundSystemXruns(const TSoundSystem& System) {
  const TXrunCounts Counts = System.XrunCounts();
  return Counts.Overruns + Counts.Underruns;
}

// Every list starts with "default" (WAVE_MAPPER). The branch taken depends on the system's dynamic
// type.
std::vector<TWaveDevice> WaveDevices(TSoundSystem& System, bool Input) {
  std::vector<TWaveDevice> list;
  if (auto* pipewire = dynamic_cast<TPipeWireSoundSystem*>(&System)) {
    TPipeWireSoundSystem::TNodeDevice fallback;
    // When the current default node is known, its description is shown next to "default". It gets
    // the "Monitor of " prefix when an input default resolves to a sink.
    const bool known = pipewire->DescribeNode(WAVE_MAPPER, Input, fallback);
    list.push_back({WAVE_MAPPER, DefaultDeviceName,
                    known ? (Input && fallback.Sink ? "Monitor of " : "") + fallback.Description : ""});
    const auto nodes = pipewire->NodeDevices();
    // Sources first, then the sinks' monitors.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& d : nodes) {
        // Unlisted (gone) devices are skipped. Pass 0 keeps sources and pass 1 keeps sinks. An
        // output list drops every source, so it only ever holds sinks.
        if (!d.Listed || d.Sink != (pass == 1) || (!Input && !d.Sink)) continue;
        if (Input && d.Sink)
          list.push_back({d.ID, d.Name + MonitorSuffix, "Monitor of " + d.Description});
        else
          list.push_back({d.ID, d.Name, d.Description});
      }
    return list;
  }
  if (auto* alsa = dynamic_cast<TAlsaSoundSystem*>(&System)) {
    std::string name, description;
    alsa->DescribePcm(WAVE_MAPPER, name, description);
    list.push_back({WAVE_MAPPER, DefaultDeviceName, description});
    for (const auto& d : alsa->PcmDevices())
      if (Input ? d.Input : d.Output) list.push_back({d.ID, d.Name, d.Description});
    return list;
  }
  list.push_back({WAVE_MAPPER, DefaultDeviceName, ""});
  // Generic systems: device numbers 0 .. count-1, named from their caps.
  const uint32_t count = Input ? System.waveInGetNumDevs() : System.waveOutGetNumDevs();
  for (uint32_t i = 0; i < count; ++i) {
    char product[MAXPNAMELEN] = {};
    MMRESULT r;
    if (Input) {
      WAVEINCAPSA caps;
      r = System.waveInGetDevCapsA(i, &caps, sizeof caps);
      if (r == MMSYSERR_NOERROR) std::memcpy(product, caps.szPname, sizeof product);
    } else {
      WAVEOUTCAPSA caps;
      r = System.waveOutGetDevCapsA(i, &caps, sizeof caps);
      if (r == MMSYSERR_NOERROR) std::memcpy(product, caps.szPname, sizeof product);
    }
    // Forces a terminator even if the caps name filled all MAXPNAMELEN bytes.
    product[MAXPNAMELEN - 1] = 0;
    // The product name alone may repeat: the number keeps the names apart.
    std::string name = r == MMSYSERR_NOERROR ? product : "";
    // Example: two devices whose product name is "USB Audio" become "USB Audio #0" and "USB Audio
    // #1". A device whose caps call failed becomes "Device #2".
    name = (name.empty() ? "Device" : name) + " #" + std::to_string(i);
    list.push_back({i, name, ""});
  }
  return list;
}

// The name is tried first. Only an all-digit name is read as a number, and fewer than 10 digits
// keeps the value at most 999999999, which fits in uint32_t. The number is then matched against
// each device's ID, not its place in the list.
bool FindWaveDevice(TSoundSystem& System, bool Input, const std::string& Name, TWaveDevice& Device) {
  const auto list = WaveDevices(System, Input);
  for (const TWaveDevice& d : list)
    if (d.Name == Name) {
      Device = d;
      return true;
    }
  // A device number, as older settings files keep it.
  if (!Name.empty() && Name.size() < 10 &&
      std::all_of(Name.begin(), Name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const auto id = static_cast<uint32_t>(std::stoul(Name));
    for (const TWaveDevice& d : list)
      if (d.ID == id) {
        Device = d;
        return true;
      }
  }
  return false;
}

std::string WaveDeviceTitle(TSoundSystem& System, uint32_t DeviceID, bool Input) {
  if (auto* pipewire = dynamic_cast<TPipeWireSoundSystem*>(&System)) {
    TPipeWireSoundSystem::TNodeDevice d;
    if (!pipewire->DescribeNode(DeviceID, Input, d)) return "";
    const bool monitor = Input && d.Sink;
    return "PipeWire \"" + d.Name + (monitor ? MonitorSuffix : "") + "\" (" + (monitor ? "Monitor of " : "") +
           d.Description + ")";
  }
  // Any system other than PipeWire or ALSA, or a device the system cannot describe, gives "".
  auto* alsa = dynamic_cast<TAlsaSoundSystem*>(&System);
  std::string name, description;
  if (!alsa || !alsa->DescribePcm(DeviceID, name, description)) return "";
  std::string title = "ALSA \"" + name + "\"";
  if (!description.empty()) title += " (" + description + ")";
  return title;
}

std::string SoundSystemDescription(TSoundSystem& System) {
  if (auto* pipewire = dynamic_cast<TPipeWireSoundSystem*>(&System)) return pipewire->ServerDescription();
  return "";
}

// Callers can compare two readings to notice that the PipeWire lists changed. On other systems the
// value stays 0.
uint64_t WaveDevicesGeneration(TSoundSystem& System) {
  if (auto* pipewire = dynamic_cast<TPipeWireSoundSystem*>(&System)) return pipewire->DevicesGeneration();
  return 0;
}

}  // namespace quellmarin
