#pragma once
// Keeps the live output open off the live loop's thread.
//
// Opening an output device (and closing a failed one) opens a PCM, starts a
// device thread and builds texts: nothing the live loop's thread may do. The
// keeper owns the output whenever it is not open and usable, and does that
// work on a thread of its own ("qm-live-output"):
//   * an output that could not be opened when the run started is tried again
//     each time the loop asks (once a second, counted in blocks), while the
//     run goes on without sound;
//   * an output whose write failed is handed over by the loop, reopened at
//     once and handed back; when it cannot be reopened, the run ends with the
//     write's error (OnGiveUp).
// Ownership passes through one atomic state, so that the loop's thread and
// the keeper never use the output at the same time, and the loop never waits:
// it only reads the state and pokes the keeper.
//
// Threads
//   * Start, Stop, Error: UI thread (Error: any thread).
//   * Usable, Failed, Poke: the live loop's thread.
//   * OnGiveUp: called on the keeper's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "live/LiveOutput.h"

namespace quellmarin {

class TOutputKeeper {
public:
  explicit TOutputKeeper(TLiveOutput& Output) : FOutput(Output) {}
  ~TOutputKeeper() { Stop(); }
  TOutputKeeper(const TOutputKeeper&) = delete;
  TOutputKeeper& operator=(const TOutputKeeper&) = delete;

  // Called on the keeper's thread with the reason when a failed output
  // cannot be reopened. Set while stopped.
  std::function<void(const char* Reason)> OnGiveUp;

  // Opens the output and starts the keeper's thread. False (and Error() says
  // why) when the output could not be opened: the keeper then owns it and
  // tries again at every Poke.
  bool Start();
  // Stops the keeper's thread (waiting for an open it is in) and closes the
  // output. Safe when not started.
  void Stop();

  // Loop thread: whether the loop owns an open output now. Reopened is set
  // true when the keeper has just handed back an output it opened again (the
  // loop primes it afresh).
  bool Usable(bool& Reopened);
  // Loop thread: a write failed; the output goes to the keeper, which reopens
  // it. The loop must not touch the output until Usable says so again.
  void Failed();
  // Loop thread: asks the keeper to try again to open an output that could
  // not be opened. Does nothing while the loop owns the output.
  void Poke();
  // Whether the keeper owns an output that could not be opened (any thread).
  bool Waiting() const { return FState.load(std::memory_order_acquire) == ksRetry; }

  // The last failure of the output ("" when none), any thread.
  std::string Error() const;
  // Outputs opened again after a failure, in this run (any thread).
  uint64_t Restarts() const { return FRestarts.load(std::memory_order_relaxed); }

private:
  enum TState { ksIdle, ksLoop, ksReady, ksRepair, ksRetry, ksGaveUp };
  void Run(uint32_t Seen);
  void SetError(const std::string& Text);
  void Wake();

  TLiveOutput& FOutput;
  std::atomic<int> FState{ksIdle};
  std::atomic<uint32_t> FSignal{0};
  std::atomic<bool> FQuit{false};
  std::atomic<uint64_t> FRestarts{0};
  std::thread FThread;
  mutable std::mutex FErrorLock;  // the keeper and readers only; never the loop
  std::string FError;
};

}  // namespace quellmarin
