// The virtual sound card's mixer: its lines and controls, the gains they put
// on the signal, change notifications to every open mixer handle, and the
// mixer calls of the interface.

#include "soundsystem/virtual/VirtualSoundCard.h"
#include "soundsystem/virtual/VirtualCardDetail.h"

#include <pthread.h>
#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace quellmarin {

// Each spec becomes one line with a volume control, plus a mute and a peak meter where flagged.
// Control ids run from 1 in spec order: the first line gets 1 to 3, Wave 4 to 6, the playback
// Microphone 7 and 8, and so on up to 17. So no control has id 0.
void TVirtualSoundCard::BuildMixer() {
  struct TSpec {
    const char* Name;
    const char* Short;
    uint32_t Destination, Source, Type, Channels;
    bool Mute, Meter;
  };
  const TSpec Specs[] = {
      {"Volume Control", "Volume", DestPlayback, OwnLine, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, true, true},
      {"Wave", "Wave", DestPlayback, SrcWave, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2, true, true},
      {"Microphone", "Mic", DestPlayback, SrcPlayMicrophone, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, true, false},
      {"Line In", "Line", DestPlayback, SrcPlayLineIn, MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, true, false},
      {"CD Audio", "CD", DestPlayback, SrcCDAudio, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 2, false, false},
      {"Recording Control", "Recording", DestRecording, OwnLine, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, false, true},
      {"Microphone", "Mic", DestRecording, SrcRecMicrophone, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, true, false},
      {"Line In", "Line", DestRecording, SrcRecLineIn, MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, true, false},
  };
  uint32_t NextID = 1;
  for (const TSpec& s : Specs) {
    TLine Line;
    Line.Name = s.Name;
    Line.ShortName = s.Short;
    Line.Destination = s.Destination;
    Line.Source = s.Source;
    Line.ComponentType = s.Type;
    Line.Channels = s.Channels;
    // Destination lines get 0xFFFF in the high half. A source line gets Source+1 there, with its
    // destination in the low half; for example, Source 2 with Destination 0 gives 0x00030000.
    Line.LineID = s.Source == OwnLine ? (0xFFFF0000u | s.Destination) : (((s.Source + 1) << 16) | s.Destination);
    // Index is the position the line takes at the push_back below, so each control can point back
    // to its line.
    const size_t Index = FLines.size();
    auto Add = [&](uint32_t Type, uint32_t Channels, int32_t Value) {
      TControl c;
      c.ID = NextID++;
      c.Type = Type;
      c.Line = Index;
      c.Channels = Channels;
      c.Value[0] = c.Value[1] = Value;
      FControls.push_back(c);
      Line.Controls.push_back(c.ID);
    };
    // Volumes start at full scale and mutes start off.
    Add(MIXERCONTROL_CONTROLTYPE_VOLUME, s.Channels, 65535);
    if (s.Mute) Add(MIXERCONTROL_CONTROLTYPE_MUTE, 1, 0);
    if (s.Meter) Add(MIXERCONTROL_CONTROLTYPE_PEAKMETER, s.Channels, 0);
    FLines.push_back(std::move(Line));
  }
  // Each destination counts the source lines that share its Destination. That gives 4 for playback
  // (Wave, Microphone, Line In, CD) and 2 for recording.
  for (TLine& d : FLines)
    if (d.Source == OwnLine)
      for (const TLine& s : FLines)
        if (s.Source != OwnLine && s.Destination == d.Destination) ++d.Connections;
}

// Flags picks the match. An unknown flag returns null at the first line checked. The LINEID case
// reads only dwLineID, so callers may leave the other fields unset.
const TVirtualSoundCard::TLine* TVirtualSoundCard::FindLine(const MIXERLINEA& Line, uint32_t Flags) const {
  for (const TLine& l : FLines) {
    switch (Flags) {
      case MIXER_GETLINEINFOF_DESTINATION:
        if (l.Source == OwnLine && l.Destination == Line.dwDestination) return &l;
        break;
      case MIXER_GETLINEINFOF_SOURCE:
        if (l.Source != OwnLine && l.Destination == Line.dwDestination && l.Source == Line.dwSource) return &l;
        break;
      case MIXER_GETLINEINFOF_LINEID:
        if (l.LineID == Line.dwLineID) return &l;
        break;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

TVirtualSoundCard::TControl* TVirtualSoundCard::FindControl(uint32_t ControlID) {
  for (TControl& c : FControls)
    if (c.ID == ControlID) return &c;
  return nullptr;
}

const TVirtualSoundCard::TControl* TVirtualSoundCard::FindControl(uint32_t ControlID) const {
  for (const TControl& c : FControls)
    if (c.ID == ControlID) return &c;
  return nullptr;
}

// Returns the first control of the type on the line at (Destination, Source); pass OwnLine as
// Source for a destination line itself.
const TVirtualSoundCard::TControl* TVirtualSoundCard::LineControl(uint32_t Destination, uint32_t Source,
                                                                  uint32_t ControlType) const {
  for (const TControl& c : FControls) {
    const TLine& l = FLines[c.Line];
    if (c.Type == ControlType && l.Destination == Destination && l.Source == Source) return &c;
  }
  return nullptr;
}

// The factor a line's volume and mute put on a channel's signal.
double TVirtualSoundCard::LineGain(uint32_t Destination, uint32_t Source, uint32_t Channel) const {
  // No volume control means gain 1.0. A volume of 32768 gives about 0.5. The channel is clamped to
  // the last value kept, so a mono line's one value serves both channels. A set mute forces 0
  // whatever the volume.
  double g = 1.0;
  if (const TControl* v = LineControl(Destination, Source, MIXERCONTROL_CONTROLTYPE_VOLUME))
    g = static_cast<uint32_t>(v->Value[std::min(Channel, v->Channels - 1)]) / 65535.0;
  if (const TControl* m = LineControl(Destination, Source, MIXERCONTROL_CONTROLTYPE_MUTE))
    if (m->Value[0] != 0) g = 0;
  return g;
}

// Returns 0 when the line has no such control, which cannot clash with a real id.
uint32_t TVirtualSoundCard::ControlID(uint32_t Destination, uint32_t Source, uint32_t ControlType) const {
  TLock Lock(FLock);
  const TControl* c = LineControl(Destination, Source, ControlType);
  return c ? c->ID : 0;
}

// An unknown id reads as 0; a channel past the control's last value reads that last value.
int32_t TVirtualSoundCard::ControlValue(uint32_t ControlID, uint32_t Channel) const {
  TLock Lock(FLock);
  const TControl* c = FindControl(ControlID);
  return c ? c->Value[std::min(Channel, c->Channels - 1)] : 0;
}

bool TVirtualSoundCard::SetControlValue(uint32_t ControlID, const std::vector<uint32_t>& Values) {
  TLock Lock(FLock);
  TControl* c = FindControl(ControlID);
  // Peak meters are read-only here. Values past the second are ignored.
  if (c == nullptr || c->Type == MIXERCONTROL_CONTROLTYPE_PEAKMETER || Values.empty()) return false;
  ChangeControl(Lock, *c, Values.data(), static_cast<uint32_t>(std::min<size_t>(Values.size(), 2)));
  return true;
}

// Stores new values; when they differ, every open mixer handle is told, and
// the call returns after those notifications have run.
void TVirtualSoundCard::ChangeControl(TLock& Lock, TControl& Control, const uint32_t* Values, uint32_t Count) {
  bool Changed = false;
  // One value is applied to every channel. With more than one, channel ch takes value ch, or the
  // last value given. A mute is stored as 0 or 1, so 5 becomes 1.
  for (uint32_t ch = 0; ch < Control.Channels; ++ch) {
    uint32_t v = Values[Count == 1 ? 0 : std::min(ch, Count - 1)];
    if (Control.Type == MIXERCONTROL_CONTROLTYPE_MUTE) v = v != 0;
    const auto nv = static_cast<int32_t>(v);
    if (Control.Value[ch] != nv) Changed = true;
    Control.Value[ch] = nv;
  }
  // Keeps both slots equal for a single-value control, as BuildMixer leaves them.
  if (Control.Channels == 1) Control.Value[1] = Control.Value[0];
  // Rewriting the same values notifies nobody.
  if (!Changed) return;
  const uint32_t ID = Control.ID;
  for (auto& [h, m] : FMixers) {
    if (m->Callback == nullptr || m->Quit) continue;
    // An id already queued is not queued again, so several changes before the thread runs give one
    // notification. An id that finds all 64 slots taken is not queued.
    if (std::find(m->Pending, m->Pending + m->PendingCount, ID) != m->Pending + m->PendingCount) continue;
    if (m->PendingCount < static_cast<int>(std::size(m->Pending))) m->Pending[m->PendingCount++] = ID;
    m->Wake.notify_one();
  }
  // Releases FLock while waiting, so that every mixer thread can drain its queue and finish its
  // callback before this returns.
  FDelivered.wait(Lock, [this] {
    for (auto& [h, m] : FMixers)
      if (m->PendingCount > 0 || m->InCallback) return false;
    return true;
  });
}

// Holds FLock except during the callback. The queue is checked before Quit, but mixerClose empties
// it first, so nothing more is delivered after a close.
void TVirtualSoundCard::MixerThread(TMixerHandle* M) {
  pthread_setname_np(pthread_self(), "qm-vcard-mixer");
  TLock Lock(FLock);
  for (;;) {
    if (M->PendingCount > 0) {
      const uint32_t ID = M->Pending[0];
      std::copy(M->Pending + 1, M->Pending + M->PendingCount, M->Pending);
      --M->PendingCount;
      M->InCallback = true;
      // Callback, handle and instance are copied while locked, because the record must not be read
      // after the unlock.
      TMixerProc Callback = M->Callback;
      const uintptr_t Handle = M->Handle, Instance = M->Instance;
      Lock.unlock();
      Callback(Handle, MM_MIXM_CONTROL_CHANGE, Instance, Handle, ID);
      Lock.lock();
      M->InCallback = false;
      // Wakes ChangeControl's and mixerClose's waits, which test InCallback and the queue.
      FDelivered.notify_all();
      continue;
    }
    if (M->Quit) break;
    M->Wake.wait(Lock);
  }
}

// A handle being closed already counts as gone.
TVirtualSoundCard::TMixerHandle* TVirtualSoundCard::FindMixer(uintptr_t Handle) {
  auto it = FMixers.find(Handle);
  return it == FMixers.end() || it->second->Quit ? nullptr : it->second.get();
}

uint32_t TVirtualSoundCard::mixerGetNumDevs() {
  TLock Lock(FLock);
  return FMixerCount;
}

MMRESULT TVirtualSoundCard::mixerGetDevCapsA(uint32_t MixerID, MIXERCAPSA* Caps, uint32_t CapsSize) {
  TLock Lock(FLock);
  if (MMRESULT r = Fault("mixerGetDevCapsA")) return r;
  if (MixerID >= FMixerCount) return MMSYSERR_BADDEVICEID;
  // The fault check comes first, then the device id, then the caller's structure and its exact
  // size.
  if (Caps == nullptr || CapsSize != sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  *Caps = FMixerCaps;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualSoundCard::mixerOpen(HMIXER* Handle, uint32_t MixerID, TMixerProc Callback, uintptr_t Instance,
                                      uint32_t Flags) {
  TLock Lock(FLock);
  if (MMRESULT r = Fault("mixerOpen")) return r;
  if (MixerID >= FMixerCount) return MMSYSERR_BADDEVICEID;
  if (Handle == nullptr) return MMSYSERR_INVALPARAM;
  // Only a function callback or no callback is accepted. A mixer thread is started only for a
  // function callback.
  const uint32_t Kind = Flags & 0x00070000u;
  if (Kind == CALLBACK_FUNCTION) {
    if (Callback == nullptr) return MMSYSERR_INVALPARAM;
  } else if (Kind != CALLBACK_NULL) {
    return MMSYSERR_INVALFLAG;
  }
  auto Mixer = std::make_unique<TMixerHandle>();
  TMixerHandle* M = Mixer.get();
  M->Handle = FNextHandle++;
  M->Callback = Kind == CALLBACK_FUNCTION ? Callback : nullptr;
  M->Instance = Instance;
  // The new thread needs FLock to start its loop, so it runs only after this call has put the
  // handle in the map and returned.
  if (M->Callback) M->Thread = std::thread(&TVirtualSoundCard::MixerThread, this, M);
  FMixers[M->Handle] = std::move(Mixer);
  *Handle = M->Handle;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualSoundCard::mixerClose(HMIXER Handle) {
  TLock Lock(FLock);
  if (MMRESULT r = Fault("mixerClose")) return r;
  TMixerHandle* M = FindMixer(Handle);
  if (M == nullptr) return MMSYSERR_INVALHANDLE;
  // Dropping the pending ids means no further callbacks. The wait covers only a callback that is
  // already running.
  M->Quit = true;
  M->PendingCount = 0;
  M->Wake.notify_one();
  FDelivered.wait(Lock, [&] { return !M->InCallback; });
  std::thread Thread = std::move(M->Thread);
  // extract keeps the record alive until this returns. The thread still reads Quit from it when it
  // wakes. FLock is released before the join, because the thread needs the lock to see Quit and
  // exit.
  auto Node = FMixers.extract(Handle);
  Lock.unlock();
  if (Thread.joinable()) Thread.join();
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualSoundCard::mixerGetLineInfoA(HMIXER Handle, MIXERLINEA* Line, uint32_t Flags) {
  TLock Lock(FLock);
  if (MMRESULT r = Fault("mixerGetLineInfoA")) return r;
  if (FindMixer(Handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (Line == nullptr || Line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  // The query kinds are small consecutive values; anything past LINEID is refused before FindLine.
  if (Flags > MIXER_GETLINEINFOF_LINEID) return MMSYSERR_INVALFLAG;
  const TLine* l = FindLine(*Line, Flags);
  if (l == nullptr) return MIXERR_INVALLINE;
  Line->dwDestination = l->Destination;
  // Destinations report source 0. Only destinations report connections and carry the source flag
  // cleared.
  Line->dwSource = l->Source == OwnLine ? 0 : l->Source;
  Line->dwLineID = l->LineID;
  Line->fdwLine = MIXERLINE_LINEF_ACTIVE | (l->Source == OwnLine ? 0u : uint32_t{MIXERLINE_LINEF_SOURCE});
  Line->dwUser = 0;
  Line->dwComponentType = l->ComponentType;
  Line->cChannels = l->Channels;
  Line->cConnections = l->Source == OwnLine ? l->Connections : 0;
  Line->cControls = static_cast<uint32_t>(l->Controls.size());
  virtual_card::CopyName(Line->szShortName, MIXER_SHORT_NAME_CHARS, l->ShortName);
  virtual_card::CopyName(Line->szName, MIXER_LONG_NAME_CHARS, l->Name);
  Line->Target = {};
  Line->Target.dwType = 0;
  // Target carries the card's name from its caps, cut to fit.
  virtual_card::CopyName(Line->Target.szPname, MAXPNAMELEN, FMixerCaps.szPname);
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualSoundCard::mixerGetLineControlsA(HMIXER Handle, MIXERLINECONTROLSA* Controls, uint32_t Flags) {
  TLock Lock(FLock);
  if (MMRESULT r = Fault("mixerGetLineControlsA")) return r;
  if (FindMixer(Handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (Controls == nullptr || Controls->cbStruct != sizeof(MIXERLINECONTROLSA) ||
      Controls->cbmxctrl != sizeof(MIXERCONTROLA) || Controls->pamxctrl == nullptr)
    return MMSYSERR_INVALPARAM;
  // Volume spans 0 to 65535 in 65536 steps, and a mute spans 0 to 1. Anything else is a peak meter
  // spanning -32768 to 32767. Names are the line's name plus the control kind, cut to the field.
  auto Fill = [&](const TControl& c, MIXERCONTROLA& Out) {
    Out = MIXERCONTROLA{};
    Out.dwControlID = c.ID;
    Out.dwControlType = c.Type;
    switch (c.Type) {
      case MIXERCONTROL_CONTROLTYPE_VOLUME:
        virtual_card::CopyName(Out.szShortName, MIXER_SHORT_NAME_CHARS, "Vol");
        virtual_card::CopyName(Out.szName, MIXER_LONG_NAME_CHARS, FLines[c.Line].Name + " Volume");
        Out.Bounds.lMaximum = 65535;
        Out.Metrics.cSteps = 65536;
        break;
      case MIXERCONTROL_CONTROLTYPE_MUTE:
        Out.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
        virtual_card::CopyName(Out.szShortName, MIXER_SHORT_NAME_CHARS, "Mute");
        virtual_card::CopyName(Out.szName, MIXER_LONG_NAME_CHARS, FLines[c.Line].Name + " Mute");
        Out.Bounds.lMaximum = 1;
        Out.Metrics.cSteps = 2;
        break;
      default:
        virtual_card::CopyName(Out.szShortName, MIXER_SHORT_NAME_CHARS, "Peak");
        virtual_card::CopyName(Out.szName, MIXER_LONG_NAME_CHARS, FLines[c.Line].Name + " Peak Meter");
        Out.Bounds.lMinimum = -32768;
        Out.Bounds.lMaximum = 32767;
        break;
    }
  };
  switch (Flags) {
    case MIXER_GETLINECONTROLSF_ALL: {
      MIXERLINEA Key;
      Key.dwLineID = Controls->dwLineID;
      const TLine* l = FindLine(Key, MIXER_GETLINEINFOF_LINEID);
      if (l == nullptr) return MIXERR_INVALLINE;
      // The caller's array must hold exactly as many controls as the line has.
      if (Controls->cControls != l->Controls.size() || l->Controls.empty()) return MMSYSERR_INVALPARAM;
      for (size_t i = 0; i < l->Controls.size(); ++i) Fill(*FindControl(l->Controls[i]), Controls->pamxctrl[i]);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      const TControl* c = FindControl(Controls->dwControlID);
      if (c == nullptr) return MIXERR_INVALCONTROL;
      // ONEBYID writes back the id of the line the control is on.
      Controls->dwLineID = FLines[c->Line].LineID;
      Fill(*c, Controls->pamxctrl[0]);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      MIXERLINEA Key;
      Key.dwLineID = Controls->dwLineID;
      const TLine* l = FindLine(Key, MIXER_GETLINEINFOF_LINEID);
      if (l == nullptr) return MIXERR_INVALLINE;
      // Takes the first control of the requested type on the line.
      for (uint32_t id : l->Controls) {
        const TControl* c = FindControl(id);
        if (c->Type == Controls->dwControlType) {
          Fill(*c, Controls->pamxctrl[0]);
          return MMSYSERR_NOERROR;
        }
      }
      return MIXERR_INVALCONTROL;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

MMRESULT TVirtualSoundCard::mixerGetControlDetailsA(HMIXER Handle, MIXERCONTROLDETAILS* Details, uint32_t Flags) {
  TLock Lock(FLock);
  if (MMRESULT r = Fault("mixerGetControlDetailsA")) return r;
  if (FindMixer(Handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (Flags != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  // cbDetails must be 4: one 32-bit value per channel, with no multiple items.
  if (Details == nullptr || Details->cbStruct != sizeof(MIXERCONTROLDETAILS) || Details->cbDetails != 4 ||
      Details->cMultipleItems != 0 || Details->paDetails == nullptr)
    return MMSYSERR_INVALPARAM;
  const TControl* c = FindControl(Details->dwControlID);
  if (c == nullptr) return MIXERR_INVALCONTROL;
  // Channels are checked against the line, not the control. A mute on a stereo line reads as two
  // equal values.
  if (Details->cChannels < 1 || Details->cChannels > FLines[c->Line].Channels) return MMSYSERR_INVALPARAM;
  auto* Out = static_cast<int32_t*>(Details->paDetails);
  for (uint32_t ch = 0; ch < Details->cChannels; ++ch) Out[ch] = c->Value[std::min(ch, c->Channels - 1)];
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualSoundCard::mixerSetControlDetails(HMIXER Handle, const MIXERCONTROLDETAILS* Details, uint32_t Flags) {
  TLock Lock(FLock);
  if (MMRESULT r = Fault("mixerSetControlDetails")) return r;
  if (FindMixer(Handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (Flags != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (Details == nullptr || Details->cbStruct != sizeof(MIXERCONTROLDETAILS) || Details->cbDetails != 4 ||
      Details->cMultipleItems != 0 || Details->paDetails == nullptr)
    return MMSYSERR_INVALPARAM;
  TControl* c = FindControl(Details->dwControlID);
  if (c == nullptr) return MIXERR_INVALCONTROL;
  // The peak meter and range checks come before ChangeControl, so a rejected call changes nothing.
  if (c->Type == MIXERCONTROL_CONTROLTYPE_PEAKMETER) return MMSYSERR_NOTSUPPORTED;
  if (Details->cChannels < 1 || Details->cChannels > FLines[c->Line].Channels) return MMSYSERR_INVALPARAM;
  uint32_t Values[2] = {0, 0};
  const auto* In = static_cast<const uint32_t*>(Details->paDetails);
  const uint32_t Count = std::min<uint32_t>(Details->cChannels, 2);
  for (uint32_t ch = 0; ch < Count; ++ch) {
    Values[ch] = In[ch];
    if (c->Type == MIXERCONTROL_CONTROLTYPE_VOLUME && Values[ch] > 65535) return MIXERR_INVALVALUE;
  }
  // One channel given sets every channel: on a stereo volume, cChannels 1 with 30000 sets both to
  // 30000.
  ChangeControl(Lock, *c, Values, Count);
  return MMSYSERR_NOERROR;
}

}  // namespace quellmarin
