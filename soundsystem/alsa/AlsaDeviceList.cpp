// The ALSA sound system's devices: the PCMs a user can choose, their names,
// capabilities and output volumes.

#include "soundsystem/alsa/AlsaSoundSystem.h"
#include "soundsystem/alsa/AlsaShared.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "soundsystem/alsa/AlsaMixer.h"
#include "soundsystem/alsa/AlsaWave.h"

namespace quellmarin {

using namespace alsa_detail;

// ---- devices ------------------------------------------------------------------

uint32_t TAlsaSoundSystem::Devices() {
  // Hints are read into listed without the lock; FLock is held only while they are merged into
  // FKnown.
  std::vector<TDevice> listed;
  std::string defaultDescription;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) >= 0) {
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      if (name) {
        const std::string d = desc ? desc : name;
        std::string joined;
        // Joins the description's non-empty lines with ", ": "Card X\nFront speakers" gives "Card
        // X, Front speakers", while Desc keeps "Card X". An empty description adds nothing and
        // leaves the loop after one pass.
        for (size_t from = 0; from <= d.size();) {
          size_t to = d.find('\n', from);
          if (to == std::string::npos) to = d.size();
          if (to > from) joined += (joined.empty() ? "" : ", ") + d.substr(from, to - from);
          from = to + 1;
        }
        // "default" is not listed; only its description is kept. "null" is dropped.
        if (std::strcmp(name, "default") == 0) {
          defaultDescription = joined;
        } else if (std::strcmp(name, "null") != 0) {
          TDevice device;
          device.Name = name;
          device.Desc = d.substr(0, d.find('\n'));
          device.Description = joined;
          // A hint without IOID serves both directions.
          device.Input = ioid == nullptr || std::strcmp(ioid, "Input") == 0;
          device.Output = ioid == nullptr || std::strcmp(ioid, "Output") == 0;
          device.Listed = true;
          listed.push_back(std::move(device));
        }
      }
      // Each hint string is freed whether or not a name was found; free of a null pointer does
      // nothing.
      std::free(name);
      std::free(desc);
      std::free(ioid);
    }
    snd_device_name_free_hint(hints);
  }
  std::lock_guard lock(FLock);
  FDefaultDescription = defaultDescription;
  // Entries keep their index for good. A PCM listed again overwrites its own entry by name, and a
  // new one is appended while fewer than MaxDevices are known. One no longer listed stays with
  // Listed false, so its number never moves to another PCM.
  for (TDevice& known : FKnown) known.Listed = false;
  for (TDevice& device : listed) {
    auto it = std::find_if(FKnown.begin(), FKnown.end(), [&](const TDevice& k) { return k.Name == device.Name; });
    if (it != FKnown.end())
      *it = std::move(device);
    else if (FKnown.size() < MaxDevices)
      FKnown.push_back(std::move(device));
  }
  // The count includes entries that are no longer listed, so every number below it resolves in
  // PcmName.
  return static_cast<uint32_t>(FKnown.size());
}

bool TAlsaSoundSystem::PcmName(uint32_t DeviceID, std::string& Name, std::string& Desc) {
  if (DeviceID == WAVE_MAPPER) {
    Name = FDefaultPcm;
    Desc = "default device";
    return true;
  }
  // A number given out earlier keeps its PCM; a new one may need the list read.
  {
    std::lock_guard lock(FLock);
    // Known numbers are answered without reading the hints again.
    if (DeviceID < FKnown.size()) {
      Name = FKnown[DeviceID].Name;
      Desc = FKnown[DeviceID].Desc;
      return true;
    }
  }
  // A number beyond the known entries reads the hints again, which may append it.
  if (DeviceID >= Devices()) return false;
  std::lock_guard lock(FLock);
  Name = FKnown[DeviceID].Name;
  Desc = FKnown[DeviceID].Desc;
  return true;
}

std::vector<TAlsaSoundSystem::TPcmDevice> TAlsaSoundSystem::PcmDevices() {
  Devices();
  std::vector<TPcmDevice> list;
  std::lock_guard lock(FLock);
  // Only PCMs listed on this reading are given, each under its FKnown index, so the IDs may have
  // gaps where unlisted entries sit.
  for (size_t i = 0; i < FKnown.size(); ++i)
    if (FKnown[i].Listed)
      list.push_back(
          {static_cast<uint32_t>(i), FKnown[i].Name, FKnown[i].Description, FKnown[i].Input, FKnown[i].Output});
  return list;
}

bool TAlsaSoundSystem::FindPcm(const std::string& Name, uint32_t& DeviceID) {
  // "default" maps to WAVE_MAPPER, which PcmName turns back into FDefaultPcm.
  if (Name == "default") {
    DeviceID = WAVE_MAPPER;
    return true;
  }
  for (const TPcmDevice& d : PcmDevices())
    if (d.Name == Name) {
      DeviceID = d.ID;
      return true;
    }
  return false;
}

bool TAlsaSoundSystem::DescribePcm(uint32_t DeviceID, std::string& Name, std::string& Description) {
  // Read first so that FDefaultDescription is up to date for WAVE_MAPPER.
  Devices();
  std::lock_guard lock(FLock);
  if (DeviceID == WAVE_MAPPER) {
    Name = FDefaultPcm;
    Description = FDefaultDescription;
    return true;
  }
  if (DeviceID >= FKnown.size()) return false;
  Name = FKnown[DeviceID].Name;
  Description = FKnown[DeviceID].Description;
  return true;
}

std::string TAlsaSoundSystem::CtlOfPcm(const std::string& Pcm) {
  if (Pcm == FDefaultPcm) return FDefaultCtl;
  // "front:CARD=PCH,DEV=0", "hw:1,0", "plughw:1": the card's own controls.
  auto card = Pcm.find("CARD=");
  // For "front:CARD=PCH,DEV=0", card is 6 and the name runs from 11 to the comma at 14, giving
  // "hw:PCH". Without a comma the length wraps to a large value and substr takes the rest.
  if (card != std::string::npos) return "hw:" + Pcm.substr(card + 5, Pcm.find(',', card) - card - 5);
  for (const char* prefix : {"hw:", "plughw:"}) {
    size_t n = std::strlen(prefix);
    // "hw:1,0" gives "hw:1", and "plughw:1", with no comma, also gives "hw:1".
    if (Pcm.compare(0, n, prefix) == 0) return "hw:" + Pcm.substr(n, Pcm.find(',') - n);
  }
  // A plugin with a control device of the same name ("pulse").
  std::string base = Pcm.substr(0, Pcm.find(':'));
  snd_config_t* top = nullptr;
  snd_config_t* node = nullptr;
  bool defined = false;
  // Looks up ctl.<base> in the global configuration; an empty result means no control device was
  // found.
  if (snd_config_update_ref(&top) >= 0) {
    defined = snd_config_search(top, ("ctl." + base).c_str(), &node) >= 0;
    snd_config_unref(top);
  }
  return defined ? base : "";
}

uint32_t TAlsaSoundSystem::waveInGetNumDevs() { return Devices(); }
uint32_t TAlsaSoundSystem::waveOutGetNumDevs() { return Devices(); }

MMRESULT TAlsaSoundSystem::Caps(bool Capture, uint32_t DeviceID, char* Name, uint32_t& Formats, uint16_t& Channels,
                                uint32_t* Support) {
  std::string pcmName, desc;
  if (!PcmName(DeviceID, pcmName, desc)) return MMSYSERR_BADDEVICEID;
  CopyName(Name, MAXPNAMELEN, "ALSA " + desc);
  snd_pcm_t* pcm = nullptr;
  // SND_PCM_NONBLOCK makes the open fail at once when the device is busy, instead of waiting for
  // it.
  int err =
      snd_pcm_open(&pcm, pcmName.c_str(), Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0)
    return AlsaError(std::string("Could not open ALSA ") + (Capture ? "capture" : "playback") + " device", pcmName,
                     err);
  snd_pcm_hw_params_t* any;
  snd_pcm_hw_params_t* trial;
  snd_pcm_hw_params_alloca(&any);
  snd_pcm_hw_params_alloca(&trial);
  Formats = 0;
  Channels = 0;
  if (snd_pcm_hw_params_any(pcm, any) >= 0) {
    // Flag bit: rate index x 4 + bits index x 2 + channel index.
    const unsigned rates[3] = {11025, 22050, 44100};
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned b = 0; b < 2; ++b)
        for (unsigned c = 0; c < 2; ++c) {
          // Each combination starts from a fresh copy of the full space, so one trial's limits
          // never restrict the next.
          snd_pcm_hw_params_copy(trial, any);
          if (snd_pcm_hw_params_set_format(pcm, trial, b ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8) < 0 ||
              snd_pcm_hw_params_set_channels(pcm, trial, c + 1) < 0 ||
              snd_pcm_hw_params_set_rate(pcm, trial, rates[r], 0) < 0)
            continue;
          // For example, 44100 Hz (r 2), 16 bits (b 1) and stereo (c 1) give bit 2 x 4 + 1 x 2 + 1
          // = 11.
          Formats |= 1u << (r * 4 + b * 2 + c);
          // Channels ends as the largest count that worked for any rate and width, and stays zero
          // when none did.
          if (c + 1 > Channels) Channels = static_cast<uint16_t>(c + 1);
        }
  }
  snd_pcm_close(pcm);
  if (Support) {
    *Support = 0;
    uint32_t volume = 0;
    bool stereo = false;
    // Volume support is reported when the output volume of the PCM's control device can be read; a
    // stereo volume adds WAVECAPS_LRVOLUME.
    if (TAlsaMixer::WaveVolume(*this, CtlOfPcm(pcmName), false, volume, &stereo) == MMSYSERR_NOERROR)
      *Support = WAVECAPS_VOLUME | (stereo ? static_cast<uint32_t>(WAVECAPS_LRVOLUME) : 0u);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TAlsaSoundSystem::waveInGetDevCapsA(uint32_t DeviceID, WAVEINCAPSA* Caps_, uint32_t CapsSize) {
  if (Caps_ == nullptr || CapsSize != sizeof(WAVEINCAPSA)) return MMSYSERR_INVALPARAM;
  WAVEINCAPSA c;
  MMRESULT r = Caps(true, DeviceID, c.szPname, c.dwFormats, c.wChannels, nullptr);
  // Filled in a local copy, so the caller's structure is left untouched on failure.
  if (r == MMSYSERR_NOERROR) *Caps_ = c;
  return r;
}

MMRESULT TAlsaSoundSystem::waveOutGetDevCapsA(uint32_t DeviceID, WAVEOUTCAPSA* Caps_, uint32_t CapsSize) {
  if (Caps_ == nullptr || CapsSize != sizeof(WAVEOUTCAPSA)) return MMSYSERR_INVALPARAM;
  WAVEOUTCAPSA c;
  MMRESULT r = Caps(false, DeviceID, c.szPname, c.dwFormats, c.wChannels, &c.dwSupport);
  if (r == MMSYSERR_NOERROR) *Caps_ = c;
  return r;
}

MMRESULT TAlsaSoundSystem::waveOutGetVolume(uint32_t DeviceID, uint32_t* Volume) {
  if (Volume == nullptr) return MMSYSERR_INVALPARAM;
  std::string pcmName, desc;
  if (!PcmName(DeviceID, pcmName, desc)) return MMSYSERR_BADDEVICEID;
  return TAlsaMixer::WaveVolume(*this, CtlOfPcm(pcmName), false, *Volume);
}

MMRESULT TAlsaSoundSystem::waveOutSetVolume(uint32_t DeviceID, uint32_t Volume) {
  std::string pcmName, desc;
  if (!PcmName(DeviceID, pcmName, desc)) return MMSYSERR_BADDEVICEID;
  std::string ctl = CtlOfPcm(pcmName);
  MMRESULT r = TAlsaMixer::WaveVolume(*this, ctl, true, Volume);
  // Only a volume that was set is reported to MixerValuesChanged, together with the control device
  // it was set on.
  if (r == MMSYSERR_NOERROR) MixerValuesChanged(ctl);
  return r;
}

}  // namespace quellmarin
