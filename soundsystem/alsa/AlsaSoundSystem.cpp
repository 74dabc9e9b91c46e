/*
 * Runs the mixer side of the ALSA sound system. Control device names are listed afresh on each
 * call: first the default control if it opens, then one hw:N per card. A mixer ID is an index into
 * that list. mixerOpen makes a TAlsaMixer, opens it and files it in FMixers under its handle; the
 * other mixer calls look the handle up, check the caller's struct size and pass on. FLock guards
 * FMixers and FLevels, the raw-to-level memory that GetLevel and SetLevel share across all mixers.
 */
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

namespace {

// Names the application for the sound server's client libraries, so desktop
// volume controls show the streams as "Quellmarin". The pulse ALSA plugin
// names its client "ALSA plug-in [<program>]"; only libpulse's override
// variables replace that (PULSE_PROP merely fills in what is missing).
// PipeWire's ALSA plugin takes its stream properties from PIPEWIRE_ALSA.
// A name the environment already gives is kept.
void NameStreams() {
  const char* override = std::getenv("PULSE_PROP_OVERRIDE");
  if (std::getenv("PULSE_PROP_OVERRIDE_application.name") == nullptr &&
      (override == nullptr || std::strstr(override, "application.name") == nullptr))
    setenv("PULSE_PROP_OVERRIDE_application.name", "Quellmarin", 1);
  if (std::getenv("PIPEWIRE_ALSA") == nullptr) setenv("PIPEWIRE_ALSA", "{ application.name = \"Quellmarin\" }", 1);
}

}  // namespace

using namespace alsa_detail;

TAlsaSoundSystem::TAlsaSoundSystem(std::string DefaultPcm, std::string DefaultCtl)
    : FDefaultPcm(std::move(DefaultPcm)), FDefaultCtl(std::move(DefaultCtl)) {
  // Runs in the constructor, so the variables are set before any stream is opened.
  NameStreams();
}

TAlsaSoundSystem::~TAlsaSoundSystem() {
  FWaves.CloseAll();
  // Mixers are moved out under FLock and closed after it is released: Close joins each mixer
  // thread, which can need FLock through RecallLevel while it takes a snapshot.
  std::map<uintptr_t, std::shared_ptr<TAlsaMixer>> mixers;
  {
    std::lock_guard lock(FLock);
    mixers.swap(FMixers);
  }
  for (auto& [h, m] : mixers) m->Close();
}

namespace {
// ALSA prints its configuration errors to standard error; while probing, a
// missing card is an answer, not something to print.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

bool TAlsaSoundSystem::Available() {
  int card = -1;
  // Any card counts. Without one, opening the default PCM still finds output routed through a
  // plugin, with ALSA's error printing muted for the probe and reset to the default handler
  // afterwards.
  if (snd_card_next(&card) >= 0 && card >= 0) return true;
  snd_lib_error_set_handler(QuietAlsaErrors);
  snd_pcm_t* pcm = nullptr;
  const bool opened = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) >= 0;
  if (opened) snd_pcm_close(pcm);
  snd_lib_error_set_handler(nullptr);
  return opened;
}

std::string TAlsaSoundSystem::Name() const { return "ALSA"; }

// ---- error codes ------------------------------------------------------------

MMRESULT TAlsaSoundSystem::AlsaError(const std::string& Step, const std::string& Device, int Err) {
  return ErrorCode(Step + " \"" + Device + "\": " + snd_strerror(Err));
}

void TAlsaSoundSystem::RememberLevel(const std::string& Key, long Raw, uint32_t Level) {
  std::lock_guard lock(FLock);
  // Stores the raw value together with the level; a later write to the same key replaces both.
  FLevels[Key] = {Raw, Level};
}

bool TAlsaSoundSystem::RecallLevel(const std::string& Key, long Raw, uint32_t& Level) const {
  std::lock_guard lock(FLock);
  auto it = FLevels.find(Key);
  // Only a matching raw value yields the stored level; if the element changed from outside, the
  // caller falls back to scaling.
  if (it == FLevels.end() || it->second.first != Raw) return false;
  Level = it->second.second;
  return true;
}

// ---- mixer --------------------------------------------------------------------

std::vector<std::string> TAlsaSoundSystem::Controls() {
  std::vector<std::string> list;
  snd_ctl_t* ctl = nullptr;
  if (snd_ctl_open(&ctl, FDefaultCtl.c_str(), SND_CTL_NONBLOCK) >= 0) {
    snd_ctl_close(ctl);
    list.push_back(FDefaultCtl);
  }
  int card = -1;
  // Capped at MaxDevices. The list is rebuilt on each call, so an ID keeps its meaning only while
  // the set of cards stays the same.
  while (list.size() < MaxDevices && snd_card_next(&card) >= 0 && card >= 0)
    list.push_back("hw:" + std::to_string(card));
  return list;
}

std::shared_ptr<TAlsaMixer> TAlsaSoundSystem::FindMixer(uintptr_t Handle) {
  std::lock_guard lock(FLock);
  auto it = FMixers.find(Handle);
  return it == FMixers.end() ? nullptr : it->second;
}

// Wakes every open mixer on this control name, including the one that set the value. Rescan only
// writes to an eventfd, so holding FLock here never waits on a mixer thread.
void TAlsaSoundSystem::MixerValuesChanged(const std::string& CtlName) {
  std::lock_guard lock(FLock);
  for (auto& [h, m] : FMixers)
    if (m->Ctl == CtlName) m->Rescan();
}

uint32_t TAlsaSoundSystem::mixerGetNumDevs() { return static_cast<uint32_t>(Controls().size()); }

MMRESULT TAlsaSoundSystem::mixerGetDevCapsA(uint32_t MixerID, MIXERCAPSA* Caps_, uint32_t CapsSize) {
  if (Caps_ == nullptr || CapsSize != sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  auto list = Controls();
  if (MixerID >= list.size()) return MMSYSERR_BADDEVICEID;
  std::string name;
  MMRESULT r = TAlsaMixer::ProductName(*this, list[MixerID], name);
  if (r != MMSYSERR_NOERROR) return r;
  MIXERCAPSA c;
  CopyName(c.szPname, sizeof c.szPname, name);
  // Two destinations, matching the playback and recording lists that Map builds.
  c.cDestinations = 2;
  *Caps_ = c;
  return MMSYSERR_NOERROR;
}

MMRESULT TAlsaSoundSystem::mixerOpen(HMIXER* Handle, uint32_t MixerID, TMixerProc Callback, uintptr_t Instance,
                                     uint32_t Flags) {
  if (Flags != CALLBACK_FUNCTION && Flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (Handle == nullptr) return MMSYSERR_INVALPARAM;
  auto list = Controls();
  if (MixerID >= list.size()) return MMSYSERR_BADDEVICEID;
  const uintptr_t handle = FWaves.NewMixerHandle();
  // The callback is kept only for CALLBACK_FUNCTION; with CALLBACK_NULL the mixer has none, and
  // NotifyChanges only updates its snapshot.
  auto mixer = std::make_shared<TAlsaMixer>(*this, handle, list[MixerID],
                                            Flags == CALLBACK_FUNCTION ? Callback : nullptr, Instance);
  // Open runs before the mixer is filed, so a failed open leaves no handle behind.
  MMRESULT r = mixer->Open();
  if (r != MMSYSERR_NOERROR) return r;
  {
    std::lock_guard lock(FLock);
    FMixers[handle] = mixer;
  }
  *Handle = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT TAlsaSoundSystem::mixerGetLineInfoA(HMIXER Handle, MIXERLINEA* Line, uint32_t Flags) {
  auto mixer = FindMixer(Handle);
  if (!mixer) return MMSYSERR_INVALHANDLE;
  if (Line == nullptr || Line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  return mixer->GetLineInfo(Line, Flags);
}

MMRESULT TAlsaSoundSystem::mixerGetLineControlsA(HMIXER Handle, MIXERLINECONTROLSA* Controls_, uint32_t Flags) {
  auto mixer = FindMixer(Handle);
  if (!mixer) return MMSYSERR_INVALHANDLE;
  if (Controls_ == nullptr || Controls_->cbStruct != sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
  return mixer->GetLineControls(Controls_, Flags);
}

MMRESULT TAlsaSoundSystem::mixerGetControlDetailsA(HMIXER Handle, MIXERCONTROLDETAILS* Details, uint32_t Flags) {
  auto mixer = FindMixer(Handle);
  if (!mixer) return MMSYSERR_INVALHANDLE;
  if (Flags != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (Details == nullptr || Details->cbStruct != sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
  return mixer->GetControlDetails(Details);
}

MMRESULT TAlsaSoundSystem::mixerSetControlDetails(HMIXER Handle, const MIXERCONTROLDETAILS* Details, uint32_t Flags) {
  auto mixer = FindMixer(Handle);
  if (!mixer) return MMSYSERR_INVALHANDLE;
  if (Flags != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (Details == nullptr || Details->cbStruct != sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
  return mixer->SetControlDetails(Details);
}

MMRESULT TAlsaSoundSystem::mixerClose(HMIXER Handle) {
  std::shared_ptr<TAlsaMixer> mixer;
  {
    std::lock_guard lock(FLock);
    auto it = FMixers.find(Handle);
    if (it == FMixers.end()) return MMSYSERR_INVALHANDLE;
    mixer = it->second;
    FMixers.erase(it);
  }
  // Closed after FLock is released, for the same reason as in the destructor: the join may wait on
  // a thread that needs that lock.
  mixer->Close();
  return MMSYSERR_NOERROR;
}

}  // namespace quellmarin
