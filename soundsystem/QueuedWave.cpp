/*
 * Checks each call against the device's state before the header queue sees it. A closed handle is
 * refused first, then a vanished device (except by Unprepare), and only then does the queue act.
 * Add wakes the thread only on the empty-to-non-empty step; Start sets the flag the device's
 * thread reads and always wakes it.
 */
#include "soundsystem/QueuedWave.h"

namespace quellmarin {

MMRESULT TQueuedWave::Prepare(WAVEHDR* Header) {
  // Closed is tested before gone, so a closed handle answers MMSYSERR_INVALHANDLE even after its
  // device vanished.
  if (FClosed.load(std::memory_order_acquire)) return MMSYSERR_INVALHANDLE;
  if (FGone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
  return TWaveHeaderQueue::Prepare(Header);
}

MMRESULT TQueuedWave::Unprepare(WAVEHDR* Header) {
  if (FClosed.load(std::memory_order_acquire)) return MMSYSERR_INVALHANDLE;
  // FGone is not tested, so headers can still be unprepared and released after the device has
  // gone.
  return TWaveHeaderQueue::Unprepare(Header);
}

MMRESULT TQueuedWave::Add(WAVEHDR* Header) {
  if (FClosed.load(std::memory_order_acquire)) return MMSYSERR_INVALHANDLE;
  if (FGone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
  bool wasEmpty = false;
  const MMRESULT r = FQueue.Add(Header, wasEmpty);
  // Whoever made the stack non-empty wakes the thread; it then takes all.
  if (wasEmpty) Wake();
  return r;
}

MMRESULT TQueuedWave::Start() {
  if (FClosed.load(std::memory_order_acquire)) return MMSYSERR_INVALHANDLE;
  if (FGone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
  FStarted.store(true, std::memory_order_release);
  Wake();
  return MMSYSERR_NOERROR;
}

}  // namespace quellmarin
