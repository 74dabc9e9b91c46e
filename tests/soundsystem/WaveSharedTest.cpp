// The layer ALSA and PipeWire share below their wave calls, where a fault
// would hide from the contract suites: several threads writing to one device
// at once, a handle whose slot a later device took, and a close that must not
// free a device another call still uses. Test names with "Live" run threads
// against each other (label "live", so ThreadSanitizer runs them too).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "soundsystem/WaveHandleTable.h"
#include "soundsystem/WaveHeaderQueue.h"

namespace quellmarin::testing {
namespace {

// Several writers add headers while one device thread takes and returns them:
// nothing is lost or returned twice, each writer's headers come back in the
// order it added them, and every returned header is marked done and no longer
// held.
TEST(WaveHeaderQueueLive, ManyWritersOneDeviceThreadLoseNothingAndKeepEachWritersOrder) {
  constexpr int Writers = 4, PerWriter = 2000;
  TWaveHeaderQueue queue(false);
  std::vector<WAVEHDR> headers(Writers * PerWriter);
  char data[4] = {};
  for (size_t i = 0; i < headers.size(); ++i) {
    headers[i].lpData = data;
    headers[i].dwBufferLength = sizeof data;
    headers[i].dwUser = i;
    ASSERT_EQ(TWaveHeaderQueue::Prepare(&headers[i]), MMSYSERR_NOERROR);
  }
  std::atomic<int> writing{Writers};
  std::vector<std::thread> writers;
  for (int w = 0; w < Writers; ++w)
    writers.emplace_back([&, w] {
      for (int k = 0; k < PerWriter; ++k) {
        bool wasEmpty = false;
        EXPECT_EQ(queue.Add(&headers[w * PerWriter + k], wasEmpty), MMSYSERR_NOERROR);
      }
      writing.fetch_sub(1);
    });
  std::vector<int> next(Writers, 0);
  int returned = 0;
  for (;;) {
    // Read before taking: once every writer is through, one take gets the rest.
    const bool through = writing.load() == 0;
    queue.TakeIncoming();
    while (WAVEHDR* h = queue.Head()) {
      ASSERT_EQ(queue.PopHead(), h);
      ASSERT_EQ(h->dwFlags & (WHDR_DONE | WHDR_INQUEUE), uint32_t(WHDR_DONE));
      const int w = static_cast<int>(h->dwUser / PerWriter);
      ASSERT_EQ(static_cast<int>(h->dwUser % PerWriter), next[w]) << "writer " << w;
      ++next[w];
      ++returned;
    }
    if (through) break;
    std::this_thread::yield();
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(returned, Writers * PerWriter);
  EXPECT_EQ(queue.HeldCount(), 0u);
}

// Whoever makes the stack non-empty is told to wake the device; a header that
// is held, or not prepared, is refused and leaves the queue as it was.
TEST(WaveHeaderQueue, TellsTheFirstWriterToWakeAndRefusesHeldOrUnpreparedHeaders) {
  TWaveHeaderQueue queue(true);
  char data[8] = {};
  WAVEHDR a, b;
  a.lpData = b.lpData = data;
  a.dwBufferLength = b.dwBufferLength = sizeof data;
  a.dwBytesRecorded = 5;
  bool wasEmpty = false;
  EXPECT_EQ(queue.Add(&a, wasEmpty), WAVERR_UNPREPARED);
  ASSERT_EQ(TWaveHeaderQueue::Prepare(&a), MMSYSERR_NOERROR);
  ASSERT_EQ(TWaveHeaderQueue::Prepare(&b), MMSYSERR_NOERROR);
  EXPECT_EQ(queue.Add(&a, wasEmpty), MMSYSERR_NOERROR);
  EXPECT_TRUE(wasEmpty);
  EXPECT_EQ(a.dwBytesRecorded, 0u);
  EXPECT_EQ(queue.Add(&b, wasEmpty), MMSYSERR_NOERROR);
  EXPECT_FALSE(wasEmpty);
  EXPECT_EQ(queue.Add(&a, wasEmpty), WAVERR_STILLPLAYING);
  EXPECT_EQ(TWaveHeaderQueue::Unprepare(&a), WAVERR_STILLPLAYING);
  EXPECT_EQ(queue.HeldCount(), 2u);
  EXPECT_EQ(queue.TakeIncoming(), &a);
  EXPECT_EQ(queue.PopHead(), &a);
  EXPECT_EQ(queue.PopHead(), &b);
  EXPECT_EQ(queue.Head(), nullptr);
  EXPECT_EQ(queue.Add(&a, wasEmpty), MMSYSERR_NOERROR);
  EXPECT_TRUE(wasEmpty);
}

struct TFakeWave {
  TFakeWave(uintptr_t H, bool C, std::atomic<int>* Freed) : Handle(H), Capture(C), FFreed(Freed) {}
  ~TFakeWave() { FFreed->fetch_add(1); }
  MMRESULT Reset() { return MMSYSERR_NOERROR; }
  MMRESULT Close() { return MMSYSERR_NOERROR; }
  const uintptr_t Handle;
  const bool Capture;
  std::atomic<int>* FFreed;
};
using TTable = TWaveHandleTable<TFakeWave>;

MMRESULT AddFake(TTable& Table, uintptr_t& Handle, bool Capture, std::atomic<int>& Freed) {
  return Table.Add(Handle, [&](uintptr_t H, std::unique_ptr<TFakeWave>& Wave) {
    Wave = std::make_unique<TFakeWave>(H, Capture, &Freed);
    return MMSYSERR_NOERROR;
  });
}

// A handle reaches its own device only: not once the device is closed, not
// when a later device took its slot, not for the other direction, and a mixer
// handle never. A full table refuses an open; an open that fails frees its
// slot.
TEST(WaveHandleTable, AHandleReachesOnlyItsOwnDeviceAndAFailedOpenFreesItsSlot) {
  std::atomic<int> freed{0};
  TTable table;
  uintptr_t first = 0;
  ASSERT_EQ(AddFake(table, first, true, freed), MMSYSERR_NOERROR);
  EXPECT_TRUE(TTable::TUse(table, first, true));
  EXPECT_FALSE(TTable::TUse(table, first, false));
  table.Retire(first);
  EXPECT_EQ(freed.load(), 1);
  uintptr_t second = 0;
  ASSERT_EQ(AddFake(table, second, true, freed), MMSYSERR_NOERROR);
  EXPECT_NE(second, first);
  EXPECT_FALSE(TTable::TUse(table, first, true)) << "a closed handle reached the device that took its slot";
  EXPECT_TRUE(TTable::TUse(table, second, true));
  EXPECT_FALSE(TTable::TUse(table, table.NewMixerHandle(), true));

  std::vector<uintptr_t> handles(TTable::MaxWaves - 1);
  for (uintptr_t& h : handles) ASSERT_EQ(AddFake(table, h, false, freed), MMSYSERR_NOERROR);
  uintptr_t none = 0;
  EXPECT_EQ(AddFake(table, none, false, freed), MMSYSERR_ALLOCATED);
  table.Retire(handles.back());
  EXPECT_EQ(table.Add(none, [](uintptr_t, std::unique_ptr<TFakeWave>&) { return MMSYSERR_NOMEM; }), MMSYSERR_NOMEM);
  EXPECT_EQ(AddFake(table, none, false, freed), MMSYSERR_NOERROR) << "a failed open kept its slot";
  table.CloseAll();
  EXPECT_EQ(freed.load(), 1 + static_cast<int>(TTable::MaxWaves) + 1);
}

// A close frees the device only after the calls that reached it before have
// finished: while one still holds it, the handle is refused already but the
// device lives on.
TEST(WaveHandleTableLive, RetireWaitsForACallStillUsingTheDevice) {
  std::atomic<int> freed{0};
  TTable table;
  uintptr_t handle = 0;
  ASSERT_EQ(AddFake(table, handle, false, freed), MMSYSERR_NOERROR);
  auto use = std::make_unique<TTable::TUse>(table, handle, false);
  ASSERT_TRUE(*use);
  std::thread closer([&] { table.Retire(handle); });
  // Once the handle is refused, the closer has emptied the slot and waits.
  while (TTable::TUse(table, handle, false)) std::this_thread::yield();
  EXPECT_EQ(freed.load(), 0) << "the device was freed while a call still used it";
  EXPECT_EQ((*use)->Handle, handle);
  use.reset();
  closer.join();
  EXPECT_EQ(freed.load(), 1);
}

}  // namespace
}  // namespace quellmarin::testing
