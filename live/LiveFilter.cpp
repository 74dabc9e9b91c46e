#include "live/LiveFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace quellmarin {

TLiveFilter::TLiveFilter(const float* Taps, int32_t Count) {
  if (Taps == nullptr || Count < 1) throw std::invalid_argument("The filter has no taps");
  nspsFirInit(Taps, Count, nullptr, &FState);
  double gain = 0.0;
  for (int32_t i = 0; i < Count; ++i) gain += Taps[i];
  FOffsetShare = static_cast<float>((gain - 1.0) * TProcessingEngine::SampleOffset);
}

void TLiveFilter::Filter(const float* In, float* Out, int32_t Count) {
  if (Count <= 0) return;
  nspsbFir(&FState, In, Out, Count);
  for (int32_t i = 0; i < Count; ++i) Out[i] += FOffsetShare;
}

void TLiveFilter::Prime(const float* History, int32_t Count, float* Scratch) {
  // Running the taps' length of input through the filter leaves exactly that
  // input in its delay line, whatever it held before; zeros stand in for
  // input older than the history.
  const int32_t taps = FState.TapsLen();
  const int32_t take = std::min(Count, taps);
  const int32_t zeros = taps - take;
  if (zeros > 0) {
    std::fill(Scratch, Scratch + zeros, 0.0f);
    nspsbFir(&FState, Scratch, Scratch, zeros);
  }
  if (take > 0) nspsbFir(&FState, History + (Count - take), Scratch, take);
}

TLiveFilterStage::TLiveFilterStage()
    : FHistory(new float[HistoryLen]()),
      FIn(new float[MaxBlock]()),
      FOld(new float[MaxBlock]()),
      FFeedOld(new float[MaxBlock]()),
      FFeedNew(new float[MaxBlock]()),
      FScratch(new float[HistoryLen]()) {}

TLiveFilterStage::~TLiveFilterStage() {
  delete FPending.exchange(nullptr);
  CollectRetired();
  delete FCurrent;
}

void TLiveFilterStage::Publish(std::unique_ptr<TLiveFilter> Filter) {
  CollectRetired();
  delete FPending.exchange(Filter.release(), std::memory_order_acq_rel);
}

void TLiveFilterStage::CollectRetired() {
  uint32_t tail = FRetireTail.load(std::memory_order_relaxed);
  const uint32_t head = FRetireHead.load(std::memory_order_acquire);
  while (tail != head) {
    delete FRetired[tail % RetireSlots];
    FRetired[tail % RetireSlots] = nullptr;
    ++tail;
  }
  FRetireTail.store(tail, std::memory_order_release);
}

void TLiveFilterStage::Retire(TLiveFilter* Filter) {
  if (Filter == nullptr) return;
  const uint32_t head = FRetireHead.load(std::memory_order_relaxed);
  FRetired[head % RetireSlots] = Filter;
  FRetireHead.store(head + 1, std::memory_order_release);
}

void TLiveFilterStage::Restart() {
  std::fill(FHistory.get(), FHistory.get() + HistoryLen, 0.0f);
  FEnabled = FWantEnabled.load(std::memory_order_relaxed);
  FDelay = FWantDelay.load(std::memory_order_relaxed);
  FDelayBypass = FWantDelayBypass.load(std::memory_order_relaxed);
  if (FEnabled && FCurrent)
    FCurrent->Prime(FHistory.get(), HistoryLen - FeedDelay(FCurrent, FDelay, FDelayBypass), FScratch.get());
}

float TLiveFilterStage::FadeWeight(int32_t i) {
  // Raised cosine: equal-gain for the correlated signals of a filter change.
  const double t = (i + 0.5) / CrossfadeSamples;
  return static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * t));
}

void TLiveFilterStage::PushHistory(const float* In, int32_t Count) {
  if (Count >= HistoryLen) {
    std::memcpy(FHistory.get(), In + (Count - HistoryLen), sizeof(float) * HistoryLen);
    return;
  }
  std::memmove(FHistory.get(), FHistory.get() + Count, sizeof(float) * static_cast<size_t>(HistoryLen - Count));
  std::memcpy(FHistory.get() + (HistoryLen - Count), In, sizeof(float) * static_cast<size_t>(Count));
}

const float* TLiveFilterStage::Delayed(const float* In, int32_t Count, int32_t Delay, float* Out) const {
  if (Delay == 0) return In;
  const int32_t old = std::min(Delay, Count);
  std::memcpy(Out, FHistory.get() + (HistoryLen - Delay), sizeof(float) * static_cast<size_t>(old));
  if (Count > Delay) std::memcpy(Out + Delay, In, sizeof(float) * static_cast<size_t>(Count - Delay));
  return Out;
}

void TLiveFilterStage::FilterBlock(float* Data, int32_t Count) {
  Count = std::clamp(Count, 0, MaxBlock);
  // A new design is taken only while the retire ring has room for the old
  // one (the UI thread empties it every refresh).
  TLiveFilter* incoming = nullptr;
  const uint32_t used = FRetireHead.load(std::memory_order_relaxed) - FRetireTail.load(std::memory_order_acquire);
  if (used < RetireSlots) incoming = FPending.exchange(nullptr, std::memory_order_acq_rel);
  const bool wantEnabled = FWantEnabled.load(std::memory_order_relaxed);

  const int32_t wantDelay = FWantDelay.load(std::memory_order_relaxed);
  const bool wantDelayBypass = FWantDelayBypass.load(std::memory_order_relaxed);

  TLiveFilter* next = incoming ? incoming : FCurrent;
  const bool filterNow = FEnabled && FCurrent;
  const bool filterNext = wantEnabled && next;
  // What each path gives: a design fed its input as much later as it falls
  // short of the common delay, or the input itself at the common delay.
  const TLiveFilter* nowPath = filterNow ? FCurrent : nullptr;
  const TLiveFilter* nextPath = filterNext ? next : nullptr;
  const int32_t nowFeed = FeedDelay(nowPath, FDelay, FDelayBypass);
  const int32_t nextFeed = FeedDelay(nextPath, wantDelay, wantDelayBypass);
  const bool change = nowPath != nextPath || nowFeed != nextFeed;

  std::memcpy(FIn.get(), Data, sizeof(float) * static_cast<size_t>(Count));
  if (!change) {
    // Steady state, or a change that leaves the output as it was (a design
    // taken while the filter is off).
    const float* feed = Delayed(FIn.get(), Count, nowFeed, FFeedOld.get());
    if (nowPath)
      FCurrent->Filter(feed, Data, Count);
    else if (feed != FIn.get())
      std::memcpy(Data, feed, sizeof(float) * static_cast<size_t>(Count));
  } else {
    // What the old path gives for this block.
    const float* oldFeed = Delayed(FIn.get(), Count, nowFeed, FFeedOld.get());
    if (nowPath)
      FCurrent->Filter(oldFeed, FOld.get(), Count);
    else
      std::memcpy(FOld.get(), oldFeed, sizeof(float) * static_cast<size_t>(Count));
    // The new path, its filter already holding its input before this block.
    const float* newFeed = Delayed(FIn.get(), Count, nextFeed, FFeedNew.get());
    if (nextPath) {
      if (nextPath != nowPath || nextFeed != nowFeed)
        next->Prime(FHistory.get(), HistoryLen - nextFeed, FScratch.get());
      next->Filter(newFeed, Data, Count);
    } else {
      std::memcpy(Data, newFeed, sizeof(float) * static_cast<size_t>(Count));
    }
    const int32_t fade = std::min(Count, CrossfadeSamples);
    for (int32_t i = 0; i < fade; ++i) {
      const float w = FadeWeight(i);
      Data[i] = FOld[i] * (1.0f - w) + Data[i] * w;
    }
    FCrossfades.fetch_add(1, std::memory_order_relaxed);
  }
  PushHistory(FIn.get(), Count);
  if (incoming) {
    Retire(FCurrent);
    FCurrent = incoming;
  }
  FEnabled = wantEnabled;
  FDelay = wantDelay;
  FDelayBypass = wantDelayBypass;
}

}  // namespace quellmarin
