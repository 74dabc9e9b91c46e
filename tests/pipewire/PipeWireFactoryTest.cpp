// The program's choice of sound system with a PipeWire server running, the
// choice forced through QM_SOUND_SYSTEM, and the device lists the window
// offers on PipeWire.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "pipewire/PipeWireTestServer.h"
#include "soundsystem/factory/SoundSystemFactory.h"
#include "soundsystem/pipewire/PipeWireSoundSystem.h"

namespace quellmarin::testing {
namespace {

class PipeWireFactory : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    ASSERT_NE(SharedPipeWireServer(&why), nullptr) << why;
  }
  // Clears the variable after each test, since setenv changes the whole process's environment and
  // a choice left set would steer the factory in later tests.
  void TearDown() override { unsetenv("QM_SOUND_SYSTEM"); }
};

TEST_F(PipeWireFactory, PicksPipeWireWhenItAnswersUnlessTheEnvironmentSaysOtherwise) {
  // Cleared first, so the automatic choice is checked whatever environment the test program was
  // started with.
  unsetenv("QM_SOUND_SYSTEM");
  EXPECT_EQ(CreateSoundSystem()->Name(), "PipeWire");
  setenv("QM_SOUND_SYSTEM", "virtual", 1);
  EXPECT_EQ(CreateSoundSystem()->Name(), "Virtual sound card");
  setenv("QM_SOUND_SYSTEM", "ALSA", 1);
  EXPECT_EQ(CreateSoundSystem()->Name(), "ALSA");
  setenv("QM_SOUND_SYSTEM", "PipeWire", 1);
  EXPECT_EQ(CreateSoundSystem()->Name(), "PipeWire");
  // An unknown name is expected to fall back to automatic choice rather than fail.
  setenv("QM_SOUND_SYSTEM", "something else", 1);
  EXPECT_EQ(SoundSystemChoiceFromEnvironment(), scAutomatic);
  // The explicit argument wins even while the variable holds a value.
  EXPECT_EQ(CreateSoundSystem(scVirtual)->Name(), "Virtual sound card") << "a choice made in the call stands";
}

// Input: "default", then the sources and the sinks' monitors; output:
// "default", then the sinks; by node name, described; older numeric names
// still found.
TEST_F(PipeWireFactory, DeviceListsByNodeName) {
  TPipeWireSoundSystem Sys;
  // Keeps list order, so the comparisons below check the order of entries as well as the names.
  auto Names = [](const std::vector<TWaveDevice>& List) {
    std::vector<std::string> r;
    for (const auto& d : List) r.push_back(d.Name);
    return r;
  };
  const auto Outputs = WaveDevices(Sys, false);
  const auto Inputs = WaveDevices(Sys, true);
  EXPECT_EQ(Names(Outputs), (std::vector<std::string>{"default", "qmsink"}));
  EXPECT_EQ(Names(Inputs), (std::vector<std::string>{"default", "qmsink.monitor"}));
  ASSERT_EQ(Inputs.size(), 2u);
  // Index 1 is the first real device in each list, after "default".
  EXPECT_EQ(Inputs[1].ID, Outputs[1].ID) << "a sink and its monitor are one node";
  EXPECT_EQ(Inputs[1].Description, "Monitor of " + Outputs[1].Description);
  EXPECT_EQ(Inputs[0].Description, Inputs[1].Description) << "the default source is the sink's monitor";
  TWaveDevice Found;
  ASSERT_TRUE(FindWaveDevice(Sys, true, "qmsink.monitor", Found));
  EXPECT_EQ(Found.ID, Outputs[1].ID);
  EXPECT_FALSE(FindWaveDevice(Sys, false, "qmsink.monitor", Found)) << "a monitor does not play";
  // The node number written as text is the older numeric name, and it resolves to the same sink.
  ASSERT_TRUE(FindWaveDevice(Sys, false, std::to_string(Outputs[1].ID), Found));
  EXPECT_EQ(Found.Name, "qmsink");
  EXPECT_EQ(WaveDeviceTitle(Sys, Found.ID, true), "PipeWire \"qmsink.monitor\" (" + Inputs[1].Description + ")");
  EXPECT_EQ(WaveDeviceTitle(Sys, WAVE_MAPPER, false), "PipeWire \"qmsink\" (" + Outputs[1].Description + ")");
  // rfind at position 0 checks for a prefix, so any 0.3 release passes.
  EXPECT_EQ(SoundSystemDescription(Sys).rfind("PipeWire 0.3.", 0), 0u) << SoundSystemDescription(Sys);
}

}  // namespace
}  // namespace quellmarin::testing
