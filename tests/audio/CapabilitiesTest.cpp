// The capability report on the virtual sound card: the wave device's text with
// chosen capabilities, its volume and duplex tests and what they leave behind,
// its failures, and the mixer's listing.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/Audio.h"
#include "audio/MixerCard.h"

namespace quellmarin::testing {
namespace {

// Tests shape the card through Card and then call Make; Played and Recorded count how often the
// component's playback and record callbacks fire.
struct TReportRig {
  TMixerCard Card;
  TMessageQueue Queue;
  std::unique_ptr<TAudio> Audio;
  int Played = 0;
  int Recorded = 0;

  // Builds a fresh component on this card and queue with no owner, wires both callbacks to the
  // counters and selects the wave device, which is 0 unless a test picks another; it returns the
  // rig so calls can be chained.
  TReportRig& Make(uint32_t DeviceID = 0) {
    Audio = std::make_unique<TAudio>(nullptr, Card, Queue);
    Audio->OnPlayed = [this](TPersistent*) { ++Played; };
    Audio->OnRecord = [this](TPersistent*, void*, void*, uint16_t) { ++Recorded; };
    Audio->SetAudioDeviceID(DeviceID);
    return *this;
  }
  // Faults are cleared first, so whatever the component does while it is destroyed meets a card
  // without the failures the test injected.
  ~TReportRig() {
    Card.ClearFaults();
    Audio.reset();
  }
  // Sets the output capabilities the card reports. The name is copied with truncation to the
  // field's size, the channel count is fixed at 2, and Formats and Support pass through unchanged.
  void Caps(uint32_t Formats, uint32_t Support, const char* Name = "Card Under Test") {
    WAVEOUTCAPSA c;
    std::snprintf(c.szPname, sizeof(c.szPname), "%s", Name);
    c.dwFormats = Formats;
    c.wChannels = 2;
    c.dwSupport = Support;
    Card.SetOutputCaps(c);
  }
};

// Format mask used for the case that offers every format.
constexpr uint32_t AllFormats = 0x0FFF;

TEST(CapabilityReport, TextForChosenCapabilities) {
  struct TCase {
    const char* Name;
    uint32_t Formats, Support;
    bool VolumeSettable, HalfDuplex;
    const char* Caps;
  };
  // The expected texts show how the report is built. The rates, channel words and bit depths of
  // the offered formats are joined with '/'. A list keeps its leading '/' when its first entry is
  // missing, as in "/22.05 kHz", and an empty list leaves just the unit. The driver note follows
  // Volume, or the empty control list, where the volume does not follow a set.
  // WAVECAPS_SAMPLEACCURATE adds no text.
  const TCase Cases[] = {
      {"every format, L/R volume, synchronous, full duplex", AllFormats,
       WAVECAPS_LRVOLUME | WAVECAPS_VOLUME | WAVECAPS_SYNC, true, false,
       "Full-duplex support, 11.025/22.05/44.1 kHz, Mono/Stereo, 8/16-bit, Playback Controls: "
       "Separate L/R Volume, Synchronous Device"},
      {"two rates, no volume support, volume does not follow, half duplex", WAVE_FORMAT_1M08 | WAVE_FORMAT_2M08, 0,
       false, true,
       "Half-duplex support, 11.025/22.05 kHz, Mono, 8-bit, Playback Controls:  (not controllable with this "
       "DeviceID driver)"},
      {"without 1M08", WAVE_FORMAT_2M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_1M16,
       WAVECAPS_VOLUME | WAVECAPS_PITCH | WAVECAPS_PLAYBACKRATE, true, false,
       "Full-duplex support, /22.05 kHz, /Stereo/16-bit, Playback Controls: Volume, Pitch, Rate"},
      {"volume claimed but not following", WAVE_FORMAT_1M08 | WAVE_FORMAT_4M08 | WAVE_FORMAT_1M16,
       WAVECAPS_VOLUME | WAVECAPS_SYNC | WAVECAPS_SAMPLEACCURATE, false, false,
       "Full-duplex support, 11.025/44.1 kHz, Mono, 8/16-bit, Playback Controls: Volume (not controllable with "
       "this DeviceID driver), Synchronous Device"},
      {"no formats, no support", 0, 0, true, true, "Half-duplex support,  kHz, -bit, Playback Controls: "},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TReportRig r;
    r.Caps(c.Formats, c.Support);
    r.Card.SetVolumeSettable(c.VolumeSettable);
    r.Card.SetHalfDuplex(c.HalfDuplex);
    r.Make();
    // Both outputs start as "x", so the checks show they are replaced rather than appended to.
    std::string Name = "x", Caps = "x";
    ASSERT_TRUE(r.Audio->QueryCapabilities(Name, Caps));
    EXPECT_EQ(Name, "Card Under Test");
    EXPECT_EQ(Caps, c.Caps);

    // Afterwards: the recorder is closed and delivers again, the output
    // device closes from the queue with one OnPlayed.
    EXPECT_FALSE(r.Audio->Recorder()->DeviceOpen());
    EXPECT_EQ(r.Played, 0);
    r.Queue.ProcessMessages();
    EXPECT_EQ(r.Played, 1);
    // After that one pump, no wave device of the card is left open.
    EXPECT_EQ(r.Card.OpenWaveDevices(), 0);
    // A second pump raises nothing more, so the close was queued once.
    r.Queue.ProcessMessages();
    EXPECT_EQ(r.Played, 1);
    // Starting the recorder again and filling one input buffer must reach OnRecord exactly once.
    ASSERT_TRUE(r.Audio->Recorder()->Start());
    EXPECT_EQ(r.Card.FillInput(1), 1);
    EXPECT_EQ(r.Recorded, 1) << "the recorder still discards";
    r.Audio->Recorder()->Stop();
  }
}

// Both channels go up by 10 modulo 65535 for the test and come back after.
TEST(CapabilityReport, VolumeTestWrapsAt65535AndRestores) {
  struct TCase {
    uint16_t Left, Right, TestLeft, TestRight;
  };
  // Worked wraps: 65525 + 10 = 65535, which is 0 modulo 65535. 65530 + 10 = 65540 gives 5, 65535 +
  // 10 gives 10, and 65524 + 10 gives 65534.
  const TCase Cases[] = {{100, 200, 110, 210}, {65525, 65530, 0, 5}, {65535, 65535, 10, 10}, {65524, 0, 65534, 10}};
  for (const TCase& c : Cases) {
    SCOPED_TRACE(::testing::Message() << c.Left << "/" << c.Right);
    TReportRig r;
    r.Make();
    // The packed volume holds the right channel in the high 16 bits and the left in the low 16;
    // for example, 100/200 packs to 0x00C80064.
    const uint32_t Start = (uint32_t{c.Right} << 16) | c.Left;
    ASSERT_EQ(r.Card.waveOutSetVolume(0, Start), MMSYSERR_NOERROR);
    // Only the sets made by QueryCapabilities are compared, so the set made here is dropped.
    r.Card.VolumesSet.clear();
    std::string Name, Caps;
    ASSERT_TRUE(r.Audio->QueryCapabilities(Name, Caps));
    // There are exactly two sets: the raised test value first, then the starting value to restore
    // it.
    EXPECT_EQ(r.Card.VolumesSet, (std::vector<uint32_t>{(uint32_t{c.TestRight} << 16) | c.TestLeft, Start}));
    // The volume followed the set, so no driver note appears.
    EXPECT_EQ(Caps.find("not controllable"), std::string::npos) << Caps;
    uint32_t Now = 0;
    r.Card.waveOutGetVolume(0, &Now);
    // The card ends on the starting value.
    EXPECT_EQ(Now, Start);
  }
}

// The default device is reported like any other (it is the device in use);
// these have nothing to report.
TEST(CapabilityReport, NoUsableDeviceGivesNoReport) {
  struct TCase {
    const char* Name;
    std::function<void(TReportRig&)> Setup;
    const char* Error;
  };
  // Each case leaves the component with no device it can test. The cases are a device number
  // beyond the card's devices, no input device, no output device, or capabilities the card refuses
  // to give.
  const TCase Cases[] = {
      {"device number beyond the devices", [](TReportRig& r) { r.Make(1); }, "No waveform device available"},
      {"no input device",
       [](TReportRig& r) {
         r.Make();
         // The counts given are input, output and mixer devices, as the case names show.
         r.Card.SetDeviceCounts(0, 1, 1);
       },
       "No waveform device available"},
      {"no output device",
       [](TReportRig& r) {
         r.Make();
         r.Card.SetDeviceCounts(1, 0, 1);
       },
       "No waveform device available"},
      {"capabilities cannot be read",
       [](TReportRig& r) {
         r.Make();
         // The reported message is the injected text after a leading space, with no other prefix.
         r.Card.InjectFault("waveOutGetDevCapsA", MMSYSERR_NODRIVER, "caps unreadable");
       },
       " caps unreadable"},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TReportRig r;
    c.Setup(r);
    // The outputs start as "x" to show the failure empties them.
    std::string Name = "x", Caps = "x";
    EXPECT_FALSE(r.Audio->QueryCapabilities(Name, Caps));
    EXPECT_EQ(Name, "");
    EXPECT_EQ(Caps, "");
    EXPECT_EQ(r.Audio->ErrorMessage(), c.Error);
    // Nothing was opened and no volume was set, so no close is queued and pumping raises no
    // OnPlayed.
    EXPECT_EQ(r.Card.OpenWaveDevices(), 0);
    EXPECT_TRUE(r.Card.VolumesSet.empty());
    r.Queue.ProcessMessages();
    EXPECT_EQ(r.Played, 0);
  }
}

// Failures on the way: the report is still made, and ErrorMessage keeps the
// reason, also after the queued close has run.
TEST(CapabilityReport, FailuresDuringTheTestsLeaveTheirReason) {
  struct TCase {
    const char* Name;
    const char* Call;
    const char* Prefix;   // of Caps
    bool Uncontrollable;  // step k appended
    const char* Error;
    int Played;
  };
  // A failed volume read or set still reports full duplex and adds the driver note. Failing to
  // open either device gives half duplex without the note. OnPlayed fires only when the output
  // device had been opened, which is why the output failure expects 0.
  const TCase Cases[] = {
      {"volume cannot be read", "waveOutGetVolume", "Full-duplex support, ", true, " device broke", 1},
      {"volume cannot be set", "waveOutSetVolume", "Full-duplex support, ", true, " device broke", 1},
      {"output cannot be opened", "waveOutOpen", "Half-duplex support, ", false,
       "Could not open the output device for playing:  device broke", 0},
      {"input cannot be opened", "waveInOpen", "Half-duplex support, ", false,
       "Could not open the input device for recording:  device broke", 1},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TReportRig r;
    r.Make();
    // The named card call returns MMSYSERR_ERROR, with "device broke" as its text.
    r.Card.InjectFault(c.Call, MMSYSERR_ERROR, "device broke");
    std::string Name, Caps;
    ASSERT_TRUE(r.Audio->QueryCapabilities(Name, Caps));
    // rfind with position 0 matches only at the start, so this checks that Caps begins with the
    // prefix.
    EXPECT_EQ(Caps.rfind(c.Prefix, 0), 0u) << Caps;
    EXPECT_EQ(Caps.find(" (not controllable with this DeviceID driver)") != std::string::npos, c.Uncontrollable);
    EXPECT_EQ(r.Audio->ErrorMessage(), c.Error);
    // The queued close runs here and must not replace the kept reason.
    r.Queue.ProcessMessages();
    EXPECT_EQ(r.Played, c.Played);
    EXPECT_EQ(r.Audio->ErrorMessage(), c.Error);
    EXPECT_EQ(r.Card.OpenWaveDevices(), 0);
  }
}

// A recording running when the report starts is ended by it. The recorder's device is closed, no
// buffer reached OnRecord, and after the queued close nothing on the card stays open.
TEST(CapabilityReport, EndsARunningRecording) {
  TReportRig r;
  r.Make();
  ASSERT_TRUE(r.Audio->Recorder()->Start());
  std::string Name, Caps;
  ASSERT_TRUE(r.Audio->QueryCapabilities(Name, Caps));
  EXPECT_EQ(Caps.rfind("Full-duplex support, ", 0), 0u);
  EXPECT_FALSE(r.Audio->Recorder()->DeviceOpen());
  EXPECT_EQ(r.Recorded, 0);
  r.Queue.ProcessMessages();
  EXPECT_EQ(r.Card.OpenWaveDevices(), 0);
}

// ---------------------------------------------------------------------------
// The mixer's listing

TEST(MixerListing, DestinationsStartTextLinesAndSourcesFollow) {
  struct TCase {
    const char* Name;
    std::function<void(TMixerCard&)> Shape;
    int32_t MixerID;
    const char* Listing;
  };
  // The listing gives the mixer count and device number. Each destination's name then follows a
  // CRLF and is followed by ": ", and each of its source lines is followed by ", ".
  const TCase Cases[] = {
      {"the virtual card", nullptr, 0,
       "Mixer devices present: 1. DeviceID 0 has:\r\nVolume Control: Wave, Microphone, Line In, CD Audio, "
       "\r\nRecording Control: Microphone, Line In, "},
      // A line without controls is listed too.
      {"two and one source lines",
       [](TMixerCard& c) {
         // The first destination keeps two source lines and the second keeps one.
         c.Sources = {{0, 2}, {1, 1}};
         // Line (0, 2) is source 1 of the first destination, its Microphone, which then has no
         // controls at all.
         c.Hidden = {{0, 2, MIXERCONTROL_CONTROLTYPE_VOLUME}, {0, 2, MIXERCONTROL_CONTROLTYPE_MUTE}};
       },
       0,
       "Mixer devices present: 1. DeviceID 0 has:\r\nVolume Control: Wave, Microphone, \r\nRecording Control: "
       "Microphone, "},
      {"destinations without sources",
       [](TMixerCard& c) {
         // Both destinations show no source lines, so only their names remain.
         c.Sources = {{0, 0}, {1, 0}};
       },
       0, "Mixer devices present: 1. DeviceID 0 has:\r\nVolume Control: \r\nRecording Control: "},
      {"the second of two mixers", [](TMixerCard& c) { c.SetDeviceCounts(1, 1, 2); }, 1,
       "Mixer devices present: 2. DeviceID 1 has:\r\nVolume Control: Wave, Microphone, Line In, CD Audio, "
       "\r\nRecording Control: Microphone, Line In, "},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TReportRig r;
    // The mixer reads the card's lines when it opens, so shaping comes before Make.
    if (c.Shape) c.Shape(r.Card);
    r.Make();
    r.Audio->SetMixerDeviceID(c.MixerID);
    std::string Name = "x", Listing = "x";
    EXPECT_TRUE(r.Audio->Mixer()->Describe(Name, Listing));
    EXPECT_EQ(Name, "Virtual Mixer");
    EXPECT_EQ(Listing, c.Listing);
  }
}

TEST(MixerListing, NotOpenOrNoMixer) {
  {
    SCOPED_TRACE("not open");
    TReportRig r;
    // A failing open before Make leaves the mixer unopened; Describe then fails and empties both
    // outputs.
    r.Card.InjectFault("mixerOpen", MMSYSERR_ERROR);
    r.Make();
    std::string Name = "x", Listing = "x";
    EXPECT_FALSE(r.Audio->Mixer()->Describe(Name, Listing));
    EXPECT_EQ(Name + Listing, "");
  }
  {
    SCOPED_TRACE("the mixer device went away after opening");
    TReportRig r;
    r.Make();
    // The mixer count drops to zero after the mixer has opened. Describe then fails, empties Name
    // and still fills Listing with "Mixer not present".
    r.Card.SetDeviceCounts(1, 1, 0);
    std::string Name = "x", Listing = "x";
    EXPECT_FALSE(r.Audio->Mixer()->Describe(Name, Listing));
    EXPECT_EQ(Name, "");
    EXPECT_EQ(Listing, "Mixer not present");
  }
}

}  // namespace
}  // namespace quellmarin::testing
