#pragma once
// How far the live output runs ahead of the input, and how that is held.
//
// The output is kept a little ahead of the input: before the first block it
// is primed with a reserve of silence (not a whole block), so that a block
// arriving a little late still finds sound to play. Capture and playback run
// on different clocks, so the reserve is watched: when the output is about to
// run dry, a short stretch is spliced into the next block (pads); when over a
// second the backlog never fell to the reserve plus a margin, the output's
// clock is the slower one and the excess is spliced out (drops). An output
// that ran dry all the same is primed again, with a larger reserve for the
// rest of the run.
//
// An output that hears its own gaps and says what it takes at a time (a
// sound server's stream: OutputTiming) is paced by what it reports instead:
// only the start of a run is primed with silence, a backlog of nothing is
// no gap yet (the server still holds a cycle) and is met by stretching, a
// gap it played grows the reserve unless the server's cycle had just grown
// (the first larger cycle finds less than it asks for, whatever the
// reserve), and when its cycle shrinks the frames it no longer holds back
// are given up at once. Corrections that follow a gap or a change of cycle
// are marked Resized: they change the reserve, they make up no drift. So are
// those that follow a prime, while the output fills its own buffers.
//
// An output played in the input's cycle (OutputTiming's InCycle) runs on the
// input's clock and takes, each cycle, what the cycle brought: a change of
// cycle needs nothing, a small backlog is no sign of running dry (it is seen
// before the cycle's output took its share), and only a gap it played grows
// the reserve. A backlog that stays above the reserve is still given up.
//
// Threads: the live loop's thread alone (Restart also while no run goes on).
// It allocates nothing.

#include <cstdint>

#include "soundsystem/SoundSystem.h"

namespace quellmarin {

class TOutputPacing {
public:
  // Output reserve in frames ahead of the input: 30 ms at 20 kHz to begin
  // with; every time the output runs dry it grows by ReserveStep (10 ms), up
  // to MaxReserve (50 ms), for the rest of the run.
  static constexpr int32_t DefaultReserve = 600;
  static constexpr int32_t ReserveStep = 200;
  static constexpr int32_t MaxReserve = 1000;
  // Frames over which the smallest backlog is watched before the reserve is
  // corrected: one second at 20 kHz, or 50 pieces where they are shorter
  // (half a second of 10 ms periods).
  static constexpr int32_t WatchFrames = 20000;
  // A backlog this much above the reserve is too much delay: the excess is
  // dropped (at most half the reserve above it, for a small reserve).
  static constexpr int32_t ExcessFrames = 400;  // 20 ms
  // Most frames one correction gives up or gains. A piece too short to take
  // it whole takes it over the next pieces, as much as each has room for.
  static constexpr int32_t MaxCorrection = 800;
  // Frames over which a splice fades from one stretch to the other: 5 ms,
  // shorter in a short piece (an eighth of it), so that a 10 ms period still
  // has room for a splice between its two fades.
  static constexpr int32_t SpliceFade = 100;
  static int32_t SpliceFadeFor(int32_t Frames) { return Frames / 8 < SpliceFade ? Frames / 8 : SpliceFade; }
  // The most a piece of Frames frames can give up or gain in one splice.
  static int32_t SpliceRoom(int32_t Frames) {
    const int32_t room = Frames / 2 - 2 * SpliceFadeFor(Frames);
    return room < 0 ? 0 : (room < MaxCorrection ? room : MaxCorrection);
  }

  // What to do with the next block.
  struct TStep {
    int32_t Prime = 0;      // frames of silence to write before the block
    int32_t Delta = 0;      // frames to splice into (> 0) or out of (< 0) it
    bool Underrun = false;  // the output ran dry before this block came (the loop counts it)
    bool Resized = false;   // Delta changes the reserve after a gap or a change of cycle, not drift
  };

  // A new run, or an output opened afresh: the next block primes the output
  // with Reserve frames (a run starts from the reserve it was given).
  void Restart(int32_t Reserve);
  // The output was opened again within the run: prime it with the reserve in
  // use, which is kept.
  void Reprime() { FPrimed = false; }

  // The step for a block of Frames frames when Backlog frames are still to be
  // played; ChunkFrames is the output's granularity (a backlog of one chunk
  // or less is about to run dry). Timing: what the output reports of
  // itself, nullptr when it cannot tell.
  TStep Next(int64_t Backlog, int32_t Frames, int32_t ChunkFrames, const TOutputTiming* Timing = nullptr);
  // The priming silence could not be written: prime again next time.
  void PrimeFailed() { FPrimed = false; }

  // The reserve in use now.
  int32_t Reserve() const { return FReserveNow; }

  // Splices up to |Delta| frames into (Delta > 0) or out of (Delta < 0)
  // In[0 .. Count) with short crossfades (SpliceFadeFor(Count)) at the joins;
  // writes the result to Out and returns its length. Of the lengths from half
  // |Delta| to |Delta| it takes the one at which the signal after the join
  // best matches the signal before it, so that a tone is cut or repeated by
  // about whole cycles and the fade mixes two stretches in phase instead of
  // cancelling. |Delta| must leave room: |Delta| <= SpliceRoom(Count). What
  // a splice leaves of an excess is seen and given up at the next watch.
  static int32_t Splice(const int16_t* In, int32_t Count, int32_t Delta, int16_t* Out);

private:
  int32_t FReserveStart = DefaultReserve;
  int32_t FReserveNow = DefaultReserve;
  bool FPrimed = false;
  int64_t FWindowMin = 0;
  int32_t FWindowFrames = 0;  // frames written since the watch began; 0: none yet
  int32_t FOwedDrop = 0;      // frames still to give up, a piece at a time
  int32_t FOwedPad = 0;       // frames still to gain, a piece at a time
  // An output that reports its timing: its cycle and gaps as last seen, and
  // the frames still to go before what is corrected counts as drift again.
  int32_t FCycle = 0;
  uint32_t FGaps = 0;
  int32_t FSettling = 0;
};

}  // namespace quellmarin
