// ALSA's devices in steady state, on file-backed devices that run as fast as
// they are fed: while one thread of the test keeps input and output supplied,
// neither the device threads nor that thread touch the heap, and every buffer
// comes back whole. The stream runs the device threads against the writing
// thread, which is what ThreadSanitizer looks at in the "live" run.

#include <gtest/gtest.h>

#include "alsa/AlsaTestConfig.h"
#include "soundsystem/alsa/AlsaSoundSystem.h"
#include "tests/HeapCounter.h"
#include "tests/soundsystem/SteadyStream.h"

namespace quellmarin::testing {
namespace {

TEST(AlsaStreamLive, SteadyStreamAllocatesNothing) {
  TAlsaTestConfig Config;
  TAlsaSoundSystem Sys;
  TSteadyStream Stream(Sys, PcmFormat(1, 16, 20000), 4, 500);
  Stream.Start();
  ASSERT_TRUE(Stream.WaitForReturned(50)) << "warm-up";
  test::StartCountingHeapCalls();
  ASSERT_TRUE(Stream.WaitForReturned(400));
  test::StopCountingHeapCalls();
  const uint64_t Device = test::HeapCallsOnThreadsNamed("qm-alsa");
  const uint64_t Pump = test::HeapCallsOnThreadsNamed("qm-test-pump");
  const uint64_t Written = Stream.OutReturned.load();
  Stream.Stop();
  EXPECT_EQ(Device, 0u) << "heap calls on the device threads";
  EXPECT_EQ(Pump, 0u) << "heap calls in waveInAddBuffer / waveOutWrite";
  EXPECT_EQ(Stream.BadFlags, 0);
  EXPECT_EQ(Stream.ShortInput, 0);
  EXPECT_EQ(Stream.Refused, 0);
  // Device 0 is the listed test card, which plays into card-out.raw.
  EXPECT_GE(TAlsaTestConfig::ReadFile(Config.Dir() + "/card-out.raw").size(), Written * 1000)
      << "every finished buffer played";
  EXPECT_EQ(Sys.XrunCounts().Underruns, 0u);
}

}  // namespace
}  // namespace quellmarin::testing
