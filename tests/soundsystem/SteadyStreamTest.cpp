// The virtual card on its real-time clock in steady state: neither its device
// threads nor the thread that keeps them fed touch the heap. And the counter
// that shows it counts what it should.

#include <gtest/gtest.h>

#include <pthread.h>

#include <new>

#include "soundsystem/virtual/VirtualSoundCard.h"
#include "tests/HeapCounter.h"
#include "tests/soundsystem/SteadyStream.h"

namespace quellmarin::testing {
namespace {

using test::HeapCallsOnThreadsNamed;
using test::StartCountingHeapCalls;
using test::StopCountingHeapCalls;

int* volatile Sink = nullptr;

// Four heap calls (plain and aligned new and delete) under the name Name,
// given to the calling thread for the while.
void AllocateAs(const char* Name) {
  char Own[16] = {};
  pthread_getname_np(pthread_self(), Own, sizeof Own);
  pthread_setname_np(pthread_self(), Name);
  Sink = new int(1);
  delete Sink;
  Sink = static_cast<int*>(::operator new(sizeof(int), std::align_val_t(64)));
  ::operator delete(Sink, std::align_val_t(64));
  pthread_setname_np(pthread_self(), Own);
}

// A call is charged to the name the calling thread has at the time; nothing
// counts outside start and stop.
TEST(HeapCounter, CountsCallsByTheCallingThreadsName) {
  AllocateAs("qm-count-b4");
  StartCountingHeapCalls();
  AllocateAs("qm-count-a");
  AllocateAs("qm-count-ab");
  StopCountingHeapCalls();
  AllocateAs("qm-count-af");
  EXPECT_EQ(HeapCallsOnThreadsNamed("qm-count-a"), 8u) << "both names that begin so";
  EXPECT_EQ(HeapCallsOnThreadsNamed("qm-count-ab"), 4u);
  EXPECT_EQ(HeapCallsOnThreadsNamed("qm-count-b4"), 0u) << "counted before counting began";
  EXPECT_EQ(HeapCallsOnThreadsNamed("qm-count-af"), 0u) << "counted after counting stopped";
}

TEST(VirtualSoundCardLive, SteadyStreamAllocatesNothing) {
  TVirtualSoundCard Card(TVirtualSoundCard::ckRealTime);
  Card.SetKeepPlayed(false);                                    // the running program keeps nothing of what it played
  TSteadyStream Stream(Card, PcmFormat(1, 16, 20000), 4, 200);  // 10 ms buffers
  Stream.Start();
  ASSERT_TRUE(Stream.WaitForReturned(20)) << "warm-up";
  StartCountingHeapCalls();
  ASSERT_TRUE(Stream.WaitForReturned(70));
  StopCountingHeapCalls();
  const uint64_t Device = HeapCallsOnThreadsNamed("qm-vcard");
  const uint64_t Pump = HeapCallsOnThreadsNamed("qm-test-pump");
  Stream.Stop();
  EXPECT_EQ(Device, 0u) << "heap calls on the card's device threads";
  EXPECT_EQ(Pump, 0u) << "heap calls in waveInAddBuffer / waveOutWrite";
  EXPECT_EQ(Stream.BadFlags, 0);
  EXPECT_EQ(Stream.ShortInput, 0);
  EXPECT_EQ(Stream.Refused, 0);
}

}  // namespace
}  // namespace quellmarin::testing
