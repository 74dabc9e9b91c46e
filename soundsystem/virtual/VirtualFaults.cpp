// The virtual sound card's fault injection: the fault table every call
// consults, the error texts, and devices that vanish mid-run.

#include "soundsystem/virtual/VirtualSoundCard.h"
#include "soundsystem/virtual/VirtualCardDetail.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace quellmarin {

namespace {

// Every call of the interface, for fault injection.
const char* const CallNames[] = {
    "waveInGetDevCapsA",
    "waveInOpen",
    "waveInPrepareHeader",
    "waveInAddBuffer",
    "waveInStart",
    "waveInReset",
    "waveInUnprepareHeader",
    "waveInClose",
    "waveInGetErrorTextA",
    "waveOutGetDevCapsA",
    "waveOutOpen",
    "waveOutPrepareHeader",
    "waveOutWrite",
    "waveOutReset",
    "waveOutUnprepareHeader",
    "waveOutClose",
    "waveOutGetErrorTextA",
    "waveOutGetVolume",
    "waveOutSetVolume",
    "mixerGetDevCapsA",
    "mixerOpen",
    "mixerGetLineInfoA",
    "mixerGetLineControlsA",
    "mixerGetControlDetailsA",
    "mixerSetControlDetails",
    "mixerClose",
};

}  // namespace

// Looks up the call's fault entry; a call with no entry passes. Skip lets that many calls through
// first; after that, Times counts down to 0, and a negative Times fails every call. With Skip 2
// and Times 1, the third call returns Code and every later call passes. The callers hold FLock and
// return any nonzero result at once.
MMRESULT TVirtualSoundCard::Fault(const char* Call) {
  auto it = FFaults.find(Call);
  if (it == FFaults.end()) return MMSYSERR_NOERROR;
  TFault& f = it->second;
  if (f.Skip > 0) {
    --f.Skip;
    return MMSYSERR_NOERROR;
  }
  if (f.Times == 0) return MMSYSERR_NOERROR;
  if (f.Times > 0) --f.Times;
  return f.Code;
}

void TVirtualSoundCard::InjectFault(const std::string& Call, MMRESULT Code, const std::string& Text, int Skip,
                                    int Times) {
  // The name is checked before the lock is taken, so an unknown call throws and leaves the table
  // untouched.
  if (std::find_if(std::begin(CallNames), std::end(CallNames), [&](const char* n) { return Call == n; }) ==
      std::end(CallNames))
    throw std::invalid_argument("no such sound-system call: " + Call);
  TLock Lock(FLock);
  // A second injection on the same call replaces the first, counters included.
  FFaults[Call] = TFault{Code, Skip, Times};
  // An empty Text keeps any text already set for Code. If the code has neither a standard text nor
  // a set one, it gets a generic text, so ErrorText can still describe it.
  if (!Text.empty())
    FTexts[Code] = Text;
  else if (StandardErrorText(Code) == nullptr && FTexts.count(Code) == 0)
    FTexts[Code] = "Virtual sound card error " + std::to_string(Code);
}

void TVirtualSoundCard::ClearFault(const std::string& Call) {
  TLock Lock(FLock);
  FFaults.erase(Call);
}

void TVirtualSoundCard::ClearFaults() {
  TLock Lock(FLock);
  FFaults.clear();
}

// FTexts is searched before the standard texts, so this can also override a standard code's text.
void TVirtualSoundCard::SetErrorText(MMRESULT Code, const std::string& Text) {
  TLock Lock(FLock);
  FTexts[Code] = Text;
}

// The caller holds FLock. Order of lookup: a text that was set, then the standard one. An unknown
// code still gets an empty string written to the buffer and returns MMSYSERR_BADERRNUM.
MMRESULT TVirtualSoundCard::ErrorText(MMRESULT Code, char* Text, uint32_t TextSize) {
  if (Text == nullptr) return MMSYSERR_INVALPARAM;
  auto it = FTexts.find(Code);
  if (it != FTexts.end()) return CopyErrorText(it->second.c_str(), Text, TextSize);
  if (const char* s = StandardErrorText(Code)) return CopyErrorText(s, Text, TextSize);
  CopyErrorText("", Text, TextSize);
  return MMSYSERR_BADERRNUM;
}

MMRESULT TVirtualSoundCard::waveInGetErrorTextA(MMRESULT Code, char* Text, uint32_t TextSize) {
  TLock Lock(FLock);
  // The fault check comes before the null check in ErrorText, so an injected fault wins even when
  // Text is null.
  if (MMRESULT r = Fault("waveInGetErrorTextA")) return r;
  return ErrorText(Code, Text, TextSize);
}

MMRESULT TVirtualSoundCard::waveOutGetErrorTextA(MMRESULT Code, char* Text, uint32_t TextSize) {
  TLock Lock(FLock);
  if (MMRESULT r = Fault("waveOutGetErrorTextA")) return r;
  return ErrorText(Code, Text, TextSize);
}

// Only devices of the given direction that are not closing are affected. Each is marked Gone,
// hands back every held buffer and stops its clock. Its thread is woken to deliver those buffers.
void TVirtualSoundCard::Vanish(bool Input) {
  TLock Lock(FLock);
  // Said before the devices hand their buffers back, so that whoever sees a
  // buffer come back empty can tell why.
  FLastDeviceError = Input ? "the virtual input device was taken away" : "the virtual output device was taken away";
  for (auto& [h, d] : FWave) {
    if (d->Input != Input || d->Closing) continue;
    d->Gone = true;
    ReturnAllHeld(*d);
    d->Started = false;
    d->ClockRunning = false;
    d->Wake.notify_one();
  }
  // The device count for that direction drops to 0.
  if (Input)
    FInputs = 0;
  else
    FOutputs = 0;
  // The wait releases FLock so the device threads can notify. It returns only when every device of
  // either direction is idle, so the caller has seen all the returned buffers.
  FDelivered.wait(Lock, [this] {
    for (auto& [h, d] : FWave)
      if (!d->Idle()) return false;
    return true;
  });
}

std::string TVirtualSoundCard::LastDeviceError() const {
  TLock Lock(FLock);
  return FLastDeviceError;
}

void TVirtualSoundCard::VanishInput() { Vanish(true); }
void TVirtualSoundCard::VanishOutput() { Vanish(false); }

}  // namespace quellmarin
