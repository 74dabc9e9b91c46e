/*
 * Checks the audio component's format settings through AudioFixture, which provides Audio with its
 * Recorder and Player, a simulated Card, a message Queue and the helpers LiveFormat, Pattern and
 * Pump. Recorder and Player share channels, bits and rate unless SeparateCtrls is on, and they
 * share the block length in either case. A setter that changes a value rebuilds the wave buffers.
 * A failed build leaves a partial ring that Open and Start refuse until the next rebuild.
 * Allocation faults are injected by count through TAudioSettings::InjectAllocationFault.
 */
#include <gtest/gtest.h>

#include <string>

#include "AudioFixture.h"

namespace quellmarin::testing {
namespace {

using AudioSettings = AudioFixture;

TEST_F(AudioSettings, ConstructionDefaults) {
  EXPECT_EQ(Audio->AudioDeviceID(), WAVE_MAPPER);
  EXPECT_EQ(Audio->MixerDeviceID(), 0);
  EXPECT_FALSE(Audio->SeparateCtrls());
  EXPECT_EQ(Audio->Version(), "4.1 (32bit)");
  EXPECT_EQ(Audio->ErrorMessage(), "");
  for (TAudioSettings* s :
       {static_cast<TAudioSettings*>(Audio->Recorder()), static_cast<TAudioSettings*>(Audio->Player())}) {
    // The defaults are 11025 Hz, mono, 8-bit and 8192 samples, so 8192 bytes per buffer.
    EXPECT_EQ(s->SampleRate(), 11025);
    EXPECT_EQ(s->Channels(), Mono);
    EXPECT_EQ(s->BitsPerSample(), _8);
    EXPECT_EQ(s->NoSamples(), 8192);
    EXPECT_EQ(s->BufferBytes(), 8192);
    EXPECT_TRUE(s->BuffersComplete());
    const WAVEFORMATEX& f = *s->WaveFormat();
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 11025u);
    // Block align is channels × bits / 8 = 1 byte, and bytes per second are 11025 × 1.
    EXPECT_EQ(f.nBlockAlign, 1);
    EXPECT_EQ(f.nAvgBytesPerSec, 11025u);
    EXPECT_EQ(f.wBitsPerSample, 8);
    EXPECT_EQ(f.cbSize, 0);
  }
  EXPECT_EQ(Audio->Recorder()->TrigLevel(), 0);
  EXPECT_FALSE(Audio->Recorder()->Triggered());
  EXPECT_FALSE(Audio->Recorder()->SplitChannels());
}

TEST_F(AudioSettings, DeviceIdAboveNineIsTheMapperAndVersionIsFixed) {
  Audio->SetAudioDeviceID(9);
  // IDs up to 9 are kept, while 10 and above fall back to WAVE_MAPPER. The version string ignores
  // its setter.
  EXPECT_EQ(Audio->AudioDeviceID(), 9u);
  Audio->SetAudioDeviceID(10);
  EXPECT_EQ(Audio->AudioDeviceID(), WAVE_MAPPER);
  Audio->SetAudioDeviceID(0);
  Audio->SetAudioDeviceID(123456);
  EXPECT_EQ(Audio->AudioDeviceID(), WAVE_MAPPER);
  Audio->SetVersion("anything");
  EXPECT_EQ(Audio->Version(), "4.1 (32bit)");
}

TEST_F(AudioSettings, SixteenBitStereoBlockSizes) {
  LiveFormat(Stereo, _16);
  for (TAudioSettings* s :
       {static_cast<TAudioSettings*>(Audio->Recorder()), static_cast<TAudioSettings*>(Audio->Player())}) {
    // A 16-bit stereo frame takes 4 bytes, so 8000 bytes is 2000 samples and 80000 bytes per
    // second is 20000 Hz, the format these figures take LiveFormat to set.
    EXPECT_EQ(s->BufferBytes(), 8000);
    EXPECT_EQ(s->WaveFormat()->nBlockAlign, 4);
    EXPECT_EQ(s->WaveFormat()->nAvgBytesPerSec, 80000u);
  }
}

TEST_F(AudioSettings, SettingTheCurrentValueRebuildsNothing) {
  // Any rebuild would hit the failing allocation.
  TAudioSettings::InjectAllocationFault(0);
  Audio->Recorder()->SetChannels(Mono);
  Audio->Player()->SetBitsPerSample(_8);
  Audio->Recorder()->SetSampleRate(11025);
  Audio->Recorder()->SetNoSamples(8192);
  Audio->SetAudioDeviceID(WAVE_MAPPER);
  EXPECT_EQ(Audio->ErrorMessage(), "");
  EXPECT_TRUE(Audio->Recorder()->BuffersComplete());
}

TEST_F(AudioSettings, CoupledChannelsFollowThePlayerAndClearTheSplit) {
  Audio->Player()->SetChannels(Stereo);
  EXPECT_EQ(Audio->Recorder()->Channels(), Stereo);
  // Coupled, the recorder follows the player to stereo, which doubles its buffer to 2 × 8192
  // bytes.
  EXPECT_EQ(Audio->Recorder()->BufferBytes(), 2 * 8192);
  Audio->Recorder()->SetSplitChannels(true);
  EXPECT_TRUE(Audio->Recorder()->SplitChannels());
  Audio->Player()->SetChannels(Mono);
  EXPECT_EQ(Audio->Recorder()->Channels(), Mono);
  // Going mono clears the split, and the split cannot be switched on for mono.
  EXPECT_FALSE(Audio->Recorder()->SplitChannels());
  Audio->Recorder()->SetSplitChannels(true);  // mono: stays off
  EXPECT_FALSE(Audio->Recorder()->SplitChannels());
}

TEST_F(AudioSettings, SeparateControlsKeepFormatsApartButNotTheBlockLength) {
  Audio->SetSeparateCtrls(true);
  Audio->Player()->SetChannels(Stereo);
  Audio->Recorder()->SetBitsPerSample(_16);
  Audio->Player()->SetSampleRate(22050);
  EXPECT_EQ(Audio->Recorder()->Channels(), Mono);
  EXPECT_EQ(Audio->Player()->BitsPerSample(), _8);
  EXPECT_EQ(Audio->Recorder()->SampleRate(), 11025);
  EXPECT_EQ(Audio->Player()->SampleRate(), 22050);
  Audio->Recorder()->SetNoSamples(1000);
  // 1000 samples give 2000 bytes on both sides, because 8-bit stereo and 16-bit mono each take 2
  // bytes per frame.
  EXPECT_EQ(Audio->Player()->NoSamples(), 1000);
  EXPECT_EQ(Audio->Player()->BufferBytes(), 2000);    // 8-bit stereo
  EXPECT_EQ(Audio->Recorder()->BufferBytes(), 2000);  // 16-bit mono
}

TEST_F(AudioSettings, WithoutInputDeviceBuffersComeWithTheFirstSetter) {
  Card.SetDeviceCounts(0, 1, 1);
  // A component built on this card starts with incomplete buffers on both sides; the first setter
  // builds both rings.
  TAudio audio(nullptr, Card, Queue);
  EXPECT_FALSE(audio.Recorder()->BuffersComplete());
  EXPECT_FALSE(audio.Player()->BuffersComplete());
  EXPECT_FALSE(audio.Recorder()->Start());
  EXPECT_EQ(audio.ErrorMessage(), "No wave buffers for recording");
  audio.Recorder()->SetSampleRate(20000);
  EXPECT_TRUE(audio.Recorder()->BuffersComplete());
  EXPECT_TRUE(audio.Player()->BuffersComplete());
}

// Allocation order: format, then per slot header, data, split.
struct AllocationCase {
  // Allocations that succeed before the injected failure. After the format come three per slot, so
  // 1 + 3 × 19 is the header of slot 19, and both the data and split allocations report "Wave
  // Buffer".
  int Skip;
  const char* Message;
};

class AllocationFailure : public AudioFixture, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(AllocationFailure, SetterCompletesAndOpenRefusesThePartialRing) {
  TAudioSettings::InjectAllocationFault(GetParam().Skip);
  // Separate controls are switched on so that the rate change rebuilds the player's ring.
  Audio->SetSeparateCtrls(true);
  Audio->Player()->SetSampleRate(20000);
  EXPECT_EQ(Audio->ErrorMessage(), GetParam().Message);
  EXPECT_EQ(Audio->Player()->SampleRate(), 20000);
  EXPECT_FALSE(Audio->Player()->BuffersComplete());
  // Open refuses the partial ring and opens no device.
  EXPECT_FALSE(Audio->Player()->Open());
  EXPECT_EQ(Audio->ErrorMessage(), "No wave buffers for playing");
  EXPECT_EQ(Card.OpenWaveDevices(), 0);
  // The next rebuild frees the partial ring and builds a whole one.
  Audio->Player()->SetSampleRate(11025);
  EXPECT_TRUE(Audio->Player()->BuffersComplete());
  EXPECT_TRUE(Audio->Player()->Open());
}

INSTANTIATE_TEST_SUITE_P(Rows, AllocationFailure,
                         ::testing::Values(AllocationCase{0, "Not enough memory to allocate WaveFormat"},
                                           AllocationCase{1, "Not enough memory to allocate WaveHeader"},
                                           AllocationCase{2, "Not enough memory to allocate Wave Buffer"},
                                           AllocationCase{3, "Not enough memory to allocate Wave Buffer"},
                                           AllocationCase{1 + 3 * 19, "Not enough memory to allocate WaveHeader"},
                                           AllocationCase{3 + 3 * 19, "Not enough memory to allocate Wave Buffer"}));

TEST_F(AudioSettings, BufferBeyondSixteenBitsIsNotBuilt) {
  LiveFormat(Stereo, _16);
  // 16384 × 4 bytes = 65536, one past the limit; 16383 × 4 = 65532 fits.
  Audio->Recorder()->SetNoSamples(16384);  // 65536 bytes
  EXPECT_EQ(Audio->ErrorMessage(), "Wave buffer larger than 65535 bytes");
  EXPECT_FALSE(Audio->Recorder()->Start());
  EXPECT_EQ(Audio->ErrorMessage(), "No wave buffers for recording");
  Audio->Recorder()->SetNoSamples(16383);
  EXPECT_EQ(Audio->Recorder()->BufferBytes(), 65532);
  EXPECT_TRUE(Audio->Recorder()->Start());
}

TEST_F(AudioSettings, FormatStaysWhileADeviceIsOpen) {
  ASSERT_TRUE(Audio->Recorder()->Start());
  // With the recorder open, the rate change is refused and the old rate kept.
  Audio->Recorder()->SetSampleRate(20000);
  EXPECT_EQ(Audio->Recorder()->SampleRate(), 11025);
  EXPECT_EQ(Audio->ErrorMessage(), "The wave format cannot change while the device is open");
  EXPECT_TRUE(Audio->Recorder()->Stop());
}

TEST_F(AudioSettings, EndOfSessionStopsAndDestroysTheComponent) {
  TComponent owner(nullptr);
  auto* audio = new TAudio(&owner, Card, Queue);
  ASSERT_TRUE(audio->Recorder()->Start());
  TMemoryStream s = Pattern(100);
  audio->Player()->Play(&s, nullptr, 0);
  // The recorder is recording and the player playing, so two devices are open.
  EXPECT_EQ(Card.OpenWaveDevices(), 2);
  Queue.PostMessage(audio->Window(), WM_QUERYENDSESSION);
  // Pump delivers the session-end query, and the component is expected to close both devices and
  // leave its owner with no components.
  Pump();
  EXPECT_EQ(Card.OpenWaveDevices(), 0);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

}  // namespace
}  // namespace quellmarin::testing
