#pragma once
// Driving the live loop from a test on the virtual card's manual clock: the
// test fills an input buffer, the card's thread returns it to the recorder,
// and the loop's thread takes it from there. These wait for what another
// thread of the live path does, never for a time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "live/LiveLoop.h"
#include "soundsystem/virtual/VirtualSoundCard.h"

namespace quellmarin::test {

// Waits (up to ten seconds, in steps of 100 µs) until Done() holds.
template <class F>
::testing::AssertionResult WaitUntil(F Done, const char* What) {
  for (int i = 0; i < 100000; ++i) {
    if (Done()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return Done() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << What << " never happened";
}

// Waits until the loop's thread has finished with Count buffers of this run.
inline ::testing::AssertionResult WaitHandled(const TLiveLoop& Loop, uint64_t Count) {
  return WaitUntil([&] { return Loop.Handled() >= Count; }, "the loop taking the buffer");
}

// Fills Count input buffers one at a time; after each, waits until the
// loop's thread has finished with it.
inline ::testing::AssertionResult FeedBlocks(TVirtualSoundCard& Card, const TLiveLoop& Loop, int Count = 1) {
  for (int i = 0; i < Count; ++i) {
    const uint64_t before = Loop.Handled();
    Card.FillInput(1);
    if (auto r = WaitHandled(Loop, before + 1); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

// Fills the input buffers of one whole block (one buffer, or at low latency
// the block's periods).
inline ::testing::AssertionResult FeedWholeBlock(TVirtualSoundCard& Card, const TLiveLoop& Loop, int32_t Block = 2000) {
  return FeedBlocks(Card, Loop, Block / Loop.InputPieceFrames());
}

}  // namespace quellmarin::test
