#pragma once
// The buffers a wave device holds, for sound systems whose device runs on a
// thread of its own (ALSA's pump thread, PipeWire's data thread).
//
// Two sides share it:
//   * the callers (any thread, the live loop's included) prepare, unprepare
//     and add headers. Add takes no lock and allocates nothing: it pushes the
//     header onto a lock-free stack threaded through the header's lpNext;
//   * the device's thread (one at a time) takes the whole stack at once and
//     appends it, oldest first, to its held list (also threaded through
//     lpNext), and pops the oldest held header when it returns it.
// The header flags, which both sides touch, are read and written atomically.
// An added header stays WHDR_INQUEUE until the device pops it; HeldCount()
// counts the headers added and not yet popped (on the stack or held).

#include <atomic>
#include <cstdint>

#include "soundsystem/SoundSystem.h"

namespace quellmarin {

class TWaveHeaderQueue {
public:
  explicit TWaveHeaderQueue(bool Capture) : FCapture(Capture) {}
  TWaveHeaderQueue(const TWaveHeaderQueue&) = delete;
  TWaveHeaderQueue& operator=(const TWaveHeaderQueue&) = delete;

  // ---- the callers ----
  // Sets WHDR_PREPARED; WAVERR_STILLPLAYING while the header is held.
  static MMRESULT Prepare(WAVEHDR* Header);
  // Clears WHDR_PREPARED; WAVERR_STILLPLAYING while the header is held.
  static MMRESULT Unprepare(WAVEHDR* Header);
  // Checks the header, marks it held (WHDR_INQUEUE, WHDR_DONE cleared; input:
  // no bytes recorded) and pushes it. WasEmpty tells whether the stack was
  // empty before: whoever made it non-empty wakes the device's thread.
  // Lock-free, allocation-free.
  MMRESULT Add(WAVEHDR* Header, bool& WasEmpty);
  // Headers added and not yet returned.
  uint32_t HeldCount() const { return FHeldCount.load(std::memory_order_acquire); }

  // ---- the device's thread ----
  // Moves the headers added since the last look onto the end of the held
  // list, in the order they were added. Returns the first of them (the
  // oldest), nullptr when none came.
  WAVEHDR* TakeIncoming();
  // The oldest held header, nullptr when none is held.
  WAVEHDR* Head() const { return FHead; }
  // Unlinks the oldest held header (there must be one) and marks it returned
  // (WHDR_DONE set, WHDR_INQUEUE cleared). The caller then raises its
  // notification.
  WAVEHDR* PopHead();

private:
  const bool FCapture;
  std::atomic<WAVEHDR*> FIncoming{nullptr};  // added, not yet taken; newest first
  std::atomic<uint32_t> FHeldCount{0};       // added and not yet returned
  // The device thread's own: held headers, oldest first (lpNext).
  WAVEHDR* FHead = nullptr;
  WAVEHDR* FTail = nullptr;
};

}  // namespace quellmarin
