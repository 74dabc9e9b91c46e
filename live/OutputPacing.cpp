#include "live/OutputPacing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quellmarin {

void TOutputPacing::Restart(int32_t Reserve) {
  FReserveStart = Reserve;
  FReserveNow = Reserve;
  FPrimed = false;
  FWindowMin = 0;
  FWindowFrames = 0;
  FOwedDrop = 0;
  FOwedPad = 0;
  FCycle = 0;
  FGaps = 0;
  FSettling = 0;
}

TOutputPacing::TStep TOutputPacing::Next(int64_t Backlog, int32_t Frames, int32_t ChunkFrames,
                                         const TOutputTiming* Timing) {
  TStep step;
  if (!FPrimed || (Backlog == 0 && Timing == nullptr)) {
    if (FPrimed) {
      // The output ran dry: this device (or this machine's load) needs more
      // in reserve. Each dry run adds 10 ms, up to MaxReserve.
      step.Underrun = true;
      FReserveNow = std::min(FReserveNow + ReserveStep, std::max(FReserveStart, MaxReserve));
    }
    FPrimed = true;
    FWindowFrames = 0;
    FOwedDrop = 0;
    FOwedPad = 0;
    // The output fills its own buffers after a prime: what is corrected
    // while it settles is no drift.
    FSettling = 2 * std::min(WatchFrames, 50 * Frames);
    if (Timing) {
      FCycle = Timing->CycleFrames;
      FGaps = Timing->Gaps;
    }
    step.Prime = std::max(0, FReserveNow);
    return step;
  }
  // The watch's length; settling lasts two, so that the first watch after a
  // change is still part of it.
  const int32_t watchFrames = std::min(WatchFrames, 50 * Frames);
  const int32_t settleFrames = 2 * watchFrames;
  // An output played in the input's cycle takes what the cycle brought, on
  // the input's clock: a cycle of any length finds its frames there, and
  // the backlog is seen before the cycle's output has taken its share.
  const bool inCycle = Timing && Timing->InCycle;
  if (inCycle) FCycle = Timing->CycleFrames;
  if (Timing) {
    const bool grew = Timing->CycleFrames > FCycle;
    if (Timing->Gaps != FGaps) {
      FGaps = Timing->Gaps;
      // A gap that no change of the server's cycle explains: keep 10 ms more
      // in reserve from now on, gained by stretching.
      if (!grew && FSettling == 0) {
        const int32_t more = std::min(FReserveNow + ReserveStep, std::max(FReserveStart, MaxReserve)) - FReserveNow;
        FReserveNow += more;
        FOwedPad = std::max(FOwedPad, more);
        FOwedDrop = 0;
      }
      FSettling = settleFrames;
      FWindowFrames = 0;
    }
    if (Timing->CycleFrames != FCycle) {
      // A shrinking cycle leaves what the server held back in the backlog:
      // that is delay now, given up at once.
      if (Timing->CycleFrames < FCycle && Backlog > FReserveNow) {
        FOwedDrop =
            std::max<int32_t>(FOwedDrop, static_cast<int32_t>(std::min<int64_t>(Backlog - FReserveNow, 1 << 20)));
        FOwedPad = 0;
      }
      FCycle = Timing->CycleFrames;
      FSettling = settleFrames;
      FWindowFrames = 0;
    }
  }
  FWindowMin = FWindowFrames == 0 ? Backlog : std::min(FWindowMin, Backlog);
  if (Backlog <= ChunkFrames && !inCycle) {
    // About to run dry (the output's clock is the faster one, or a piece
    // came late): stretch by half the reserve, starting with this piece.
    FOwedPad = std::max(FOwedPad, std::min(FReserveNow / 2, MaxCorrection));
    FOwedDrop = 0;
    FWindowFrames = 0;
  } else if ((FWindowFrames += Frames) >= watchFrames) {
    // Over a second (half a second in 10 ms periods) the reserve never fell
    // to its goal: the output's clock is the slower one, and the excess is
    // delay. Give it up. A small reserve tolerates less excess.
    FWindowFrames = 0;
    const int32_t excess = std::min(ExcessFrames, std::max(FReserveNow / 2, 100));
    if (FWindowMin > FReserveNow + excess)
      FOwedDrop = std::max(FOwedDrop, static_cast<int32_t>(std::min<int64_t>(FWindowMin - FReserveNow, MaxCorrection)));
  }
  // A piece takes as much of what is owed as it has room for between the
  // fades at its joins; the rest waits for the next pieces.
  const int32_t room = SpliceRoom(Frames);
  if (FOwedPad > 0) {
    step.Delta = std::min(FOwedPad, room);
    FOwedPad -= step.Delta;
  } else if (FOwedDrop > 0) {
    const int32_t drop = std::min(FOwedDrop, room);
    FOwedDrop -= drop;
    step.Delta = -drop;
  }
  step.Resized = FSettling > 0 && step.Delta != 0;
  // Settled once a watch's worth has passed with nothing owed.
  if (FSettling > 0 && FOwedPad == 0 && FOwedDrop == 0) FSettling = std::max(0, FSettling - Frames);
  return step;
}

int32_t TOutputPacing::Splice(const int16_t* In, int32_t Count, int32_t Delta, int16_t* Out) {
  const int32_t join = Count / 4;
  const int32_t SpliceFade = SpliceFadeFor(Count);
  // Both ways the fade joins In[join + j] and In[join + k + j]: the length
  // whose two stretches differ least.
  const int32_t asked = std::abs(Delta);
  int32_t k = asked;
  double best = -1.0;
  for (int32_t candidate = asked; candidate >= std::max(1, asked / 2); --candidate) {
    double difference = 0.0;
    for (int32_t j = 0; j < SpliceFade; ++j) {
      const double d = static_cast<double>(In[join + j]) - In[join + candidate + j];
      difference += d * d;
    }
    if (best < 0.0 || difference < best) {
      best = difference;
      k = candidate;
    }
  }
  auto fade = [SpliceFade](int16_t A, int16_t B, int32_t j) {
    const float w = (j + 0.5f) / SpliceFade;
    return static_cast<int16_t>(std::lrint(A * (1.0f - w) + B * w));
  };
  if (Delta < 0) {
    // Out: In[0, join), a fade from In[join ...] to In[join + k ...], then
    // In[join + k + SpliceFade, Count).
    std::memcpy(Out, In, sizeof(int16_t) * static_cast<size_t>(join));
    for (int32_t j = 0; j < SpliceFade; ++j) Out[join + j] = fade(In[join + j], In[join + k + j], j);
    std::memcpy(Out + join + SpliceFade, In + join + k + SpliceFade,
                sizeof(int16_t) * static_cast<size_t>(Count - join - k - SpliceFade));
    return Count - k;
  }
  // Out: In[0, join + k), a fade from In[join + k ...] back to In[join ...],
  // then In[join + SpliceFade, Count): the stretch In[join, join + k) plays twice.
  std::memcpy(Out, In, sizeof(int16_t) * static_cast<size_t>(join + k));
  for (int32_t j = 0; j < SpliceFade; ++j) Out[join + k + j] = fade(In[join + k + j], In[join + j], j);
  std::memcpy(Out + join + k + SpliceFade, In + join + SpliceFade,
              sizeof(int16_t) * static_cast<size_t>(Count - join - SpliceFade));
  return Count + k;
}

}  // namespace quellmarin
