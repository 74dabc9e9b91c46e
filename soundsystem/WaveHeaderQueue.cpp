/*
 * Keeps the buffers a wave device holds. Callers mark headers prepared and push them onto a
 * lock-free stack in FIncoming. The device's thread later drains that stack into its own
 * oldest-first list and pops from its head. The header flags are the only state both sides write,
 * so every change to them goes through std::atomic_ref.
 */
#include "soundsystem/WaveHeaderQueue.h"

namespace quellmarin {

MMRESULT TWaveHeaderQueue::Prepare(WAVEHDR* Header) {
  std::atomic_ref<uint32_t> flags(Header->dwFlags);
  uint32_t f = flags.load(std::memory_order_acquire);
  // compare_exchange_weak reloads f when it fails, so the WHDR_INQUEUE test runs again on the
  // latest flags before each retry.
  do {
    if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  } while (!flags.compare_exchange_weak(f, f | WHDR_PREPARED, std::memory_order_acq_rel));
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveHeaderQueue::Unprepare(WAVEHDR* Header) {
  std::atomic_ref<uint32_t> flags(Header->dwFlags);
  uint32_t f = flags.load(std::memory_order_acquire);
  do {
    if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  } while (!flags.compare_exchange_weak(f, f & ~WHDR_PREPARED, std::memory_order_acq_rel));
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveHeaderQueue::Add(WAVEHDR* Header, bool& WasEmpty) {
  WasEmpty = false;
  // A zero-length buffer may have no data pointer; only a length above zero needs one.
  if (Header->lpData == nullptr && Header->dwBufferLength > 0) return MMSYSERR_INVALPARAM;
  std::atomic_ref<uint32_t> flags(Header->dwFlags);
  uint32_t f = flags.load(std::memory_order_acquire);
  if (!(f & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // The header is the caller's until it is on the stack.
  if (FCapture) Header->dwBytesRecorded = 0;
  Header->reserved = 0;
  flags.store((f & ~WHDR_DONE) | WHDR_INQUEUE, std::memory_order_relaxed);
  FHeldCount.fetch_add(1, std::memory_order_relaxed);
  WAVEHDR* top = FIncoming.load(std::memory_order_relaxed);
  do {
    // Set again on each retry, because a failed exchange has loaded the new top into top.
    Header->lpNext = top;
  } while (!FIncoming.compare_exchange_weak(top, Header, std::memory_order_release, std::memory_order_relaxed));
  WasEmpty = top == nullptr;
  return MMSYSERR_NOERROR;
}

WAVEHDR* TWaveHeaderQueue::TakeIncoming() {
  WAVEHDR* stack = FIncoming.exchange(nullptr, std::memory_order_acquire);
  if (stack == nullptr) return nullptr;
  // The stack holds the newest first: turn it round.
  WAVEHDR* oldest = nullptr;
  while (stack) {
    WAVEHDR* next = stack->lpNext;
    stack->lpNext = oldest;
    oldest = stack;
    stack = next;
  }
  if (FTail)
    FTail->lpNext = oldest;
  else
    FHead = oldest;
  WAVEHDR* last = oldest;
  while (last->lpNext) last = last->lpNext;
  FTail = last;
  return oldest;
}

WAVEHDR* TWaveHeaderQueue::PopHead() {
  WAVEHDR* h = FHead;
  FHead = h->lpNext;
  if (FHead == nullptr) FTail = nullptr;
  h->lpNext = nullptr;
  std::atomic_ref<uint32_t> flags(h->dwFlags);
  uint32_t f = flags.load(std::memory_order_relaxed);
  // A read-modify-write keeps every other flag bit as it was found and changes only WHDR_INQUEUE
  // and WHDR_DONE.
  while (!flags.compare_exchange_weak(f, (f & ~WHDR_INQUEUE) | WHDR_DONE, std::memory_order_release,
                                      std::memory_order_relaxed)) {
  }
  FHeldCount.fetch_sub(1, std::memory_order_release);
  return h;
}

}  // namespace quellmarin
