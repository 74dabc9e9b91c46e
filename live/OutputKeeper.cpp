/*
 * Open and repair of the live output move through FState: Start opens it and hands it to the loop
 * (ksLoop) or keeps it (ksRetry); the loop calls Failed to hand over a broken output (ksRepair)
 * and Poke to ask for a retry; the keeper's thread waits on the FSignal counter, reopens, and
 * stores ksReady, which Usable turns back into ksLoop.
 */
#include "live/OutputKeeper.h"

#include <pthread.h>

namespace quellmarin {

bool TOutputKeeper::Start() {
  // Stop first, so that a second Start joins the old thread and closes the output before opening
  // it again.
  Stop();
  FQuit = false;
  FRestarts = 0;
  SetError("");
  const bool opened = FOutput.Open() == MMSYSERR_NOERROR;
  if (!opened) SetError(FOutput.ErrorText());
  FState.store(opened ? ksLoop : ksRetry, std::memory_order_release);
  // Seen is read before the thread starts, so a Wake in between changes FSignal and the first wait
  // returns at once.
  const uint32_t seen = FSignal.load(std::memory_order_acquire);
  FThread = std::thread([this, seen] { Run(seen); });
  return opened;
}

void TOutputKeeper::Stop() {
  if (FThread.joinable()) {
    FQuit.store(true, std::memory_order_release);
    Wake();
    FThread.join();
  }
  FOutput.Close();
  FState.store(ksIdle, std::memory_order_release);
}

void TOutputKeeper::Wake() {
  // A counter, not a flag: every Wake leaves FSignal unequal to what the keeper saw, so no wake is
  // lost between waits.
  FSignal.fetch_add(1, std::memory_order_release);
  FSignal.notify_one();
}

bool TOutputKeeper::Usable(bool& Reopened) {
  Reopened = false;
  int state = FState.load(std::memory_order_acquire);
  if (state == ksReady) {
    FState.store(ksLoop, std::memory_order_relaxed);
    Reopened = true;
    return true;
  }
  return state == ksLoop;
}

void TOutputKeeper::Failed() {
  FState.store(ksRepair, std::memory_order_release);
  Wake();
}

void TOutputKeeper::Poke() {
  if (FState.load(std::memory_order_relaxed) == ksRetry) Wake();
}

std::string TOutputKeeper::Error() const {
  std::lock_guard lock(FErrorLock);
  return FError;
}

void TOutputKeeper::SetError(const std::string& Text) {
  std::lock_guard lock(FErrorLock);
  FError = Text;
}

void TOutputKeeper::Run(uint32_t Seen) {
  pthread_setname_np(pthread_self(), "qm-live-output");
  for (;;) {
    // Nothing to do until the loop or Stop says so.
    FSignal.wait(Seen, std::memory_order_acquire);
    // Reloading Seen lets several wakes fold into one pass.
    Seen = FSignal.load(std::memory_order_acquire);
    if (FQuit.load(std::memory_order_acquire)) return;
    const int state = FState.load(std::memory_order_acquire);
    if (state == ksRepair) {
      // The write's reason is the run's, should the output not come back.
      const std::string first = FOutput.ErrorText();
      SetError(first);
      FOutput.Close();
      if (FOutput.Open() == MMSYSERR_NOERROR) {
        FRestarts.fetch_add(1, std::memory_order_relaxed);
        FState.store(ksReady, std::memory_order_release);
      } else {
        FState.store(ksGaveUp, std::memory_order_release);
        if (OnGiveUp) OnGiveUp(first.c_str());
      }
    } else if (state == ksRetry && FOutput.Open() == MMSYSERR_NOERROR) {
      FRestarts.fetch_add(1, std::memory_order_relaxed);
      FState.store(ksReady, std::memory_order_release);
    } else if (state == ksRetry) {
      SetError(FOutput.ErrorText());
    }
  }
}

}  // namespace quellmarin
