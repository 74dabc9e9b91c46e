// The live loop without a window: the click-free filter stage against an
// offline reference, the splice that absorbs clock drift, the loop on the
// virtual card's manual clock with a faster and a slower output clock, and
// design changes from another thread while the loop runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <cstring>
#include <functional>
#include <tuple>
#include <thread>
#include <vector>

#include "LoopRig.h"
#include "live/LiveLoop.h"
#include "live/OutputPacing.h"
#include "engine/Engine.h"
#include "platform/MessageQueue.h"
#include "soundsystem/virtual/VirtualSoundCard.h"

namespace quellmarin {
namespace {

constexpr int32_t kBlock = 2000;
constexpr int32_t kRate = 20000;

// A design of the engine's response side, as the window makes it.
std::vector<float> Design(TProcessingEngine& Engine, TFilterType Type, int32_t Width, int32_t Centre) {
  Engine.SetFilter(Type, Width, Centre);
  Engine.UpdateFilterResponse();  // the delta runs through the response filter
  const TTImeSignal& taps = Engine.Design().Taps();
  return std::vector<float>(taps.Data, taps.Data + taps.Length);
}

// An offline filter over a whole stream, with the offset scaled by its DC
// gain, fed the stream Shift samples late (silence before it).
std::vector<double> Reference(const std::vector<float>& Taps, const std::vector<int16_t>& Stream, size_t Shift = 0) {
  double gain = 0.0;
  for (float t : Taps) gain += t;
  std::vector<double> out(Stream.size());
  for (size_t n = 0; n < Stream.size(); ++n) {
    double acc = 0.0;
    for (size_t k = 0; k < Taps.size() && k + Shift <= n; ++k)
      acc += Taps[k] * (Stream[n - Shift - k] - TProcessingEngine::SampleOffset);
    out[n] = acc + (gain - 1.0) * TProcessingEngine::SampleOffset;
  }
  return out;
}

// Across a change of design, and across switching the filter on and off, the
// live output equals the offline reference: old and new filter each run over
// the whole stream, the new one faded in over the first samples of the block
// at which it was taken. Nothing of the response measurement shows in it.
// With a common delay, each design is fed the stream as much later as it
// falls short of that delay and the dry stream comes that much later, so the
// two sides of every fade are in time with each other. The same holds when
// the stage gets the stream in 10 ms periods, as the loop gives it at low
// latency (the loop's own conversion around the stage), instead of in blocks
// through the engine.
class LiveFilterStage : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(LiveFilterStage, ChangesFadeBetweenFiltersThatKnowTheWholeHistory) {
  const auto [common, piece] = GetParam();
  TProcessingEngine engine(kBlock, kRate, ftLowPass, 0);
  const std::vector<float> a = Design(engine, ftLowPass, 300, 1000);
  const std::vector<float> b = Design(engine, ftBandPass, 700, 2500);
  ASSERT_NE(a.size(), b.size()) << "designs of different delays";
  const std::vector<int16_t> stream = Noise(6 * kBlock, 7);
  auto shift = [common](const std::vector<float>& Taps) {
    return static_cast<size_t>(std::max<int32_t>(0, common - static_cast<int32_t>(Taps.size()) / 2));
  };
  const std::vector<double> refA = Reference(a, stream, shift(a)), refB = Reference(b, stream, shift(b));
  std::vector<double> dry(stream.size());
  for (size_t n = static_cast<size_t>(common); n < stream.size(); ++n)
    dry[n] = stream[n - static_cast<size_t>(common)] - TProcessingEngine::SampleOffset;

  // Block: 0 fade dry -> a (the first design), 1 filter a, 2 fade a -> b, 3 fade b -> dry (off), 4 dry, 5 fade dry -> b
  // (on).
  struct Step {
    const std::vector<double>* From;
    const std::vector<double>* To;
  };
  const Step steps[] = {{&dry, &refA}, {&refA, &refA}, {&refA, &refB}, {&refB, &dry}, {&dry, &dry}, {&dry, &refB}};
  TLiveFilterStage stage;
  stage.SetEnabled(true);
  stage.SetCommonDelay(common);
  stage.Restart();  // as a run starts: at the common delay from the first sample
  stage.Publish(std::make_unique<TLiveFilter>(a.data(), static_cast<int32_t>(a.size())));
  auto analysis = std::make_unique<TBlockAnalysis>();
  int worst = 0;
  for (int blk = 0; blk < 6; ++blk) {
    if (blk == 2) {
      // Measuring the new design runs the delta through the response filter.
      Design(engine, ftBandPass, 700, 2500);
      stage.Publish(std::make_unique<TLiveFilter>(b.data(), static_cast<int32_t>(b.size())));
    }
    if (blk == 3) stage.SetEnabled(false);
    if (blk == 5) stage.SetEnabled(true);
    std::vector<int16_t> block(stream.begin() + blk * kBlock, stream.begin() + (blk + 1) * kBlock);
    if (piece == kBlock) {
      engine.ProcessBlock(block.data(), kBlock, &stage, *analysis);
    } else {
      for (int p = 0; p < kBlock; p += piece) {
        std::vector<float> period(static_cast<size_t>(piece));
        for (int i = 0; i < piece; ++i)
          period[static_cast<size_t>(i)] =
              static_cast<float>(block[static_cast<size_t>(p + i)] - TProcessingEngine::SampleOffset);
        stage.FilterBlock(period.data(), piece);
        for (int i = 0; i < piece; ++i) block[static_cast<size_t>(p + i)] = ToSample(period[static_cast<size_t>(i)]);
      }
    }
    for (int i = 0; i < kBlock; ++i) {
      const size_t n = static_cast<size_t>(blk * kBlock + i);
      const double w = i < TLiveFilterStage::CrossfadeSamples ? TLiveFilterStage::FadeWeight(i) : 1.0;
      const double expected =
          (*steps[blk].From)[n] * (1.0 - w) + (*steps[blk].To)[n] * w + TProcessingEngine::SampleOffset;
      const int err = std::abs(block[i] - static_cast<int>(std::lround(std::clamp(expected, -32768.0, 32767.0))));
      worst = std::max(worst, err);
      ASSERT_LE(err, 1) << "block " << blk << ", sample " << i;
    }
  }
  EXPECT_EQ(stage.Crossfades(), 4u);
  stage.CollectRetired();
}

// What a listener hears of a change with a tone in the pass band before and
// after it: at the common delay, neither a change of design (of another
// length) nor switching the filter off or on makes the tone dip or jump. Per
// case: the deepest 1 ms level dip against the clean tone, and the largest
// step between samples against the clean tone's. The tone, near 1 kHz, is
// the one the two sides' own delays would put in antiphase: the change that
// would cancel worst without the common delay.
TEST(LiveFilterStageTone, ChangesAtTheCommonDelayNeitherDipNorJump) {
  TProcessingEngine engine(kBlock, kRate, ftLowPass, 0);
  const std::vector<float> narrow = Design(engine, ftLowPass, 200, 3000);
  const std::vector<float> wide = Design(engine, ftLowPass, 2000, 3000);
  const int32_t common = static_cast<int32_t>(std::max(narrow.size(), wide.size()) / 2);
  struct Case {
    const char* Name;
    const std::vector<float>* Before;  // nullptr: the filter off
    const std::vector<float>* After;
  };
  const Case cases[] = {{"narrow to wide", &narrow, &wide},
                        {"wide to narrow", &wide, &narrow},
                        {"off", &narrow, nullptr},
                        {"on", nullptr, &wide}};
  constexpr double Amplitude = 8000;
  auto delay = [](const std::vector<float>* Taps) { return Taps ? static_cast<int32_t>(Taps->size() / 2) : 0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const double apart = std::abs(delay(c.Before) - delay(c.After));
    ASSERT_GT(apart, 0);
    const double Frequency = kRate * (std::round(1000.0 * apart / kRate) + 0.5) / apart;
    const double cleanStep = 2 * std::sin(M_PI * Frequency / kRate) * Amplitude;
    TLiveFilterStage stage;
    stage.SetCommonDelay(common);
    const std::vector<float>& first = c.Before ? *c.Before : *c.After;
    stage.Publish(std::make_unique<TLiveFilter>(first.data(), static_cast<int32_t>(first.size())));
    stage.SetEnabled(c.Before != nullptr);
    stage.Restart();
    std::vector<float> out;
    for (int blk = 0; blk < 4; ++blk) {
      if (blk == 2) {
        if (c.Before && c.After && c.After != c.Before)
          stage.Publish(std::make_unique<TLiveFilter>(c.After->data(), static_cast<int32_t>(c.After->size())));
        stage.SetEnabled(c.After != nullptr);
      }
      std::vector<float> block(kBlock);
      for (int i = 0; i < kBlock; ++i)
        block[static_cast<size_t>(i)] =
            static_cast<float>(Amplitude * std::sin(2 * M_PI * Frequency * (blk * kBlock + i) / kRate));
      stage.FilterBlock(block.data(), kBlock);
      out.insert(out.end(), block.begin(), block.end());
    }
    // From the second block on (the filters have settled) to the end; each
    // 1 ms window's mean (the designs' DC share) left out.
    double deepest = 0, largestStep = 0;
    for (size_t i = kBlock; i + 20 <= out.size(); i += 20) {
      double mean = 0, sum = 0;
      for (size_t k = i; k < i + 20; ++k) mean += out[k];
      mean /= 20;
      for (size_t k = i; k < i + 20; ++k) sum += (out[k] - mean) * (out[k] - mean);
      deepest = std::min(deepest, 20 * std::log10(std::sqrt(sum / 20) / (Amplitude / std::sqrt(2.0))));
    }
    for (size_t i = kBlock + 1; i < out.size(); ++i)
      largestStep = std::max(largestStep, static_cast<double>(std::fabs(out[i] - out[i - 1])));
    EXPECT_GE(deepest, -1.0) << "dB";
    EXPECT_LE(largestStep, 1.2 * cleanStep);
  }
}

// 0: each design at its own delay, the dry input at once; 400: every design
// and the dry input at one delay, longer than either design's own. In blocks
// and in periods.
INSTANTIATE_TEST_SUITE_P(CommonDelay, LiveFilterStage,
                         ::testing::Combine(::testing::Values(0, 400),
                                            ::testing::Values(kBlock, TLiveLoop::PeriodFrames)));

// The splice removes or repeats a stretch with a short fade at the join and
// leaves both ends of the piece as they were; it cuts a tone by whole cycles
// where it can, so the fade neither dips nor jumps. Blocks and periods.
TEST(LiveLoopSplice, DropsAndPadsKeepTheEndsAndTheToneWhole) {
  for (int32_t count : {kBlock, TLiveLoop::PeriodFrames}) {
    const int32_t room = TOutputPacing::SpliceRoom(count), join = count / 4;
    const int32_t fade = TOutputPacing::SpliceFadeFor(count);
    std::vector<int16_t> tone(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      tone[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * i / kRate)));
    std::vector<int16_t> out(2 * static_cast<size_t>(count));
    for (int32_t delta : {-room, -room / 2, room / 2, room}) {
      SCOPED_TRACE(testing::Message() << count << " frames, delta " << delta);
      const int32_t n = TOutputPacing::Splice(tone.data(), count, delta, out.data());
      const int32_t made = n - count;
      ASSERT_TRUE(delta < 0 ? made <= delta / 2 && made >= delta : made >= delta / 2 && made <= delta) << made;
      for (int i = 0; i < join; ++i) ASSERT_EQ(out[i], tone[i]);
      for (int i = 1; i <= count - join - std::abs(made) - fade; ++i) ASSERT_EQ(out[n - i], tone[count - i]);
      // A whole number of the tone's 20-sample cycles: no step beyond a
      // clean tone's.
      EXPECT_EQ(std::abs(made) % 20, 0);
      const double clean = 2 * std::sin(M_PI * 1000 / kRate) * 8000 + 2;
      for (int i = 1; i < n; ++i) ASSERT_LE(std::abs(out[i] - out[i - 1]), clean) << i;
    }
  }
}

// The loop on the manual clock, with the window's part played by the test.
class LiveLoopCard : public TLoopRig {};

// Ten minutes of audio with an output clock 2 % slower and 2 % faster than
// the input's: the backlog and with it the delay stay bounded, the output
// never runs dry, and what it costs is counted.
TEST_F(LiveLoopCard, ClockDriftKeepsTheBacklogBounded) {
  for (double ratio : {0.98, 1.02}) {
    SCOPED_TRACE(ratio);
    ASSERT_TRUE(loop->Start());
    const int chunk = 200;
    double owed = 0.0;
    int64_t largest = 0;
    for (int k = 0; k < 6000; ++k) {
      Block();
      largest = std::max(largest, loop->Backlog());
      owed += ratio * kBlock / chunk;
      const int finish = static_cast<int>(owed);
      owed -= finish;
      card->FinishOutput(finish);
    }
    EXPECT_EQ(loop->Blocks(), 6000u);
    EXPECT_EQ(loop->Underruns(), 0u);
    // Bounded: the reserve, one block and what a second of drift adds.
    EXPECT_LE(largest, TLiveLoop::DefaultReserve + kBlock + 1000);
    // 2 % of ten minutes is 240 000 samples. The card plays whole output
    // buffers, some of them short (the ends of spliced blocks), so its clock
    // is only near the ratio: the figures are printed.
    if (ratio < 1) {
      EXPECT_GT(loop->DroppedFrames(), 100000);
      EXPECT_EQ(loop->PaddedFrames(), 0);
    } else {
      EXPECT_GT(loop->PaddedFrames(), 100000);
      EXPECT_EQ(loop->DroppedFrames(), 0);
    }
    std::printf(
        "output clock x%.2f: largest backlog %lld samples, dropped %lld, padded %lld, dry %llu, "
        "held %lld\n",
        ratio, static_cast<long long>(largest), static_cast<long long>(loop->DroppedFrames()),
        static_cast<long long>(loop->PaddedFrames()), static_cast<unsigned long long>(loop->Underruns()),
        static_cast<long long>(card->HeldOutputBuffers()));
    loop->Stop();
  }
}

// The pacing at low latency, against an output that plays frames on a clock
// 2 % slower or faster than the input's for ten minutes of 10 ms periods
// (the virtual card counts whole buffers, which spliced periods make
// uneven): the backlog stays within 30 ms above the reserve, the output
// never runs dry, and the splices make up the drift.
TEST(LiveLoopPacing, PeriodsFollowADriftingOutputClock) {
  constexpr int32_t period = TLiveLoop::PeriodFrames;
  for (double ratio : {0.98, 1.02}) {
    SCOPED_TRACE(ratio);
    TOutputPacing pacing;
    pacing.Restart(TLiveLoop::LowReserve);
    double backlog = 0;
    int64_t spliced = 0, largest = 0, smallest = INT64_MAX;
    int dry = 0;
    const int periods = 600 * kRate / period;
    for (int k = 0; k < periods; ++k) {
      // What the output played while the period was recorded.
      if (k > 0) backlog = std::max(0.0, backlog - ratio * period);
      const int64_t seen = static_cast<int64_t>(std::ceil(backlog));
      const TOutputPacing::TStep step = pacing.Next(seen, period, 200);
      dry += step.Underrun;
      if (k > kRate / period) {
        largest = std::max(largest, seen);
        smallest = std::min(smallest, seen);
      }
      backlog += step.Prime + period + step.Delta;
      spliced += step.Delta;
    }
    EXPECT_EQ(dry, 0);
    EXPECT_GT(smallest, 0);
    EXPECT_LE(largest, TLiveLoop::LowReserve + 600) << "within 30 ms above the reserve";
    // 2 % of ten minutes: 240 000 samples, within a second's worth.
    EXPECT_NEAR(static_cast<double>(spliced), (ratio - 1.0) * 600 * kRate, 400);
    std::printf("periods, output clock x%.2f: backlog %lld to %lld samples, spliced %lld\n", ratio,
                static_cast<long long>(smallest), static_cast<long long>(largest), static_cast<long long>(spliced));
  }
}

// An output that reports its timing, as a sound server's stream does, on the
// input's clock: the server's cycle (quantum) grows from 10.7 ms to 42.7 and
// 170.7 ms, shrinks to 5.3 ms and returns, 5 s each. The server takes its
// cycle from the backlog, then the input delivers the same cycle's frames in
// 10 ms periods (a partial period waits for the next cycle). Only the first
// larger cycle of a growth finds too little (a gap the server plays, which
// no reserve short of the largest cycle prevents); nothing is primed with
// silence after the start; a backlog of nothing is no gap yet; shrinking
// gives up what the server held back; and since there is one clock, no
// correction counts as drift. Two seconds after the last change the backlog
// is within 5 ms of where it was before the first.
TEST(LiveLoopPacing, AServerCycleThatChangesCostsAGapPerGrowthAndNoDrift) {
  constexpr int32_t period = TLiveLoop::PeriodFrames;
  const std::vector<int32_t> cycles = {213, 853, 3413, 107, 213};
  TOutputPacing pacing;
  pacing.Restart(TLiveLoop::LowReserve);
  TOutputTiming timing;
  int64_t backlog = 0, drift = 0, primed = 0, largest = 0;
  int32_t waiting = 0, primes = 0, underruns = 0, growths = 0;
  bool dry = false, played = false;
  std::vector<int64_t> settledBacklog;
  for (size_t stage = 0; stage < cycles.size(); ++stage) {
    const int32_t cycle = cycles[stage];
    growths += stage > 0 && cycle > cycles[stage - 1];
    int64_t frames = 0;
    for (int64_t t = 0; t < 5 * kRate; t += cycle, frames += cycle) {
      // The server's cycle: it takes what it asks for, or plays a gap.
      timing.CycleFrames = cycle;
      const int64_t taken = std::min<int64_t>(backlog, cycle);
      backlog -= taken;
      if (taken > 0 && dry) {
        ++timing.Gaps;
        dry = false;
      }
      if (taken < cycle && played) dry = true;
      played = played || taken > 0;
      // The input's frames of the same cycle, in whole periods.
      waiting += cycle;
      while (waiting >= period) {
        waiting -= period;
        const TOutputPacing::TStep step = pacing.Next(backlog, period, period, &timing);
        primes += step.Prime > 0;
        primed += step.Prime;
        underruns += step.Underrun;
        if (!step.Resized) drift += step.Delta;
        backlog += step.Prime + period + step.Delta;
        largest = std::max(largest, backlog);
        // Two seconds into the first and the last stage: the backlog's
        // level after a take.
        if ((stage == 0 || stage + 1 == cycles.size()) && frames >= 2 * kRate && frames < 2 * kRate + cycle)
          settledBacklog.push_back(backlog);
      }
    }
  }
  EXPECT_EQ(primes, 1) << "silence only at the start";
  EXPECT_EQ(primed, TLiveLoop::LowReserve);
  EXPECT_EQ(underruns, 0) << "the output counts its own gaps";
  EXPECT_LE(timing.Gaps, static_cast<uint32_t>(growths)) << "at most a gap where the cycle grew";
  EXPECT_EQ(drift, 0) << "one clock: nothing is drift";
  EXPECT_LE(largest, 3413 + TLiveLoop::LowReserve + 2 * period);
  ASSERT_GE(settledBacklog.size(), 2u);
  EXPECT_NEAR(static_cast<double>(settledBacklog.back()), static_cast<double>(settledBacklog.front()), 100)
      << "within 5 ms of the delay before";
  std::printf(
      "server cycles 213/853/3413/107/213 frames: gaps %u, largest backlog %lld, backlog %lld before, %lld after\n",
      timing.Gaps, static_cast<long long>(largest), static_cast<long long>(settledBacklog.front()),
      static_cast<long long>(settledBacklog.back()));
}

// At low latency: every period is played as it comes, once and in order
// after the reserve; the engine, the snapshot, OnBlock and the WAV recorder
// get whole blocks of the periods as recorded and as played.
TEST_F(LiveLoopCard, PeriodsPlayAtOnceAndGatherIntoWholeBlocks) {
  card->SetKeepPlayed(true);
  loop->SetLatency(TLiveLoop::laLow);
  std::vector<int16_t> in, out;
  in.reserve(20 * kBlock);
  out.reserve(20 * kBlock);
  loop->OnBlock = [&](const int16_t* In, const int16_t* Out, int32_t Frames) {
    ASSERT_EQ(Frames, kBlock);
    in.insert(in.end(), In, In + Frames);
    out.insert(out.end(), Out, Out + Frames);
  };
  ASSERT_TRUE(loop->Start());
  EXPECT_EQ(audio->Recorder()->NoSamples(), TLiveLoop::PeriodFrames);
  const int periods = 10 * kBlock / TLiveLoop::PeriodFrames + 5;  // ten blocks and half of one
  for (int k = 0; k < periods; ++k) {
    Block();
    // Written at once: the reserve and every period so far, less what played.
    EXPECT_EQ(loop->Backlog(), k == 0 ? 0 : TLiveLoop::LowReserve) << k;
    card->FinishOutput(1);
  }
  loop->Stop();
  EXPECT_EQ(loop->Blocks(), 10u);
  EXPECT_EQ(loop->RecordedFrames(), periods * TLiveLoop::PeriodFrames);
  EXPECT_EQ(loop->Underruns(), 0u);
  EXPECT_EQ(in, out) << "the filter is off";
  const TLiveSnapshot* s = loop->TakeSnapshot();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Block, 10u);
  EXPECT_TRUE(std::equal(s->Input, s->Input + kBlock, in.end() - kBlock));

  // Played: the reserve of silence, then the recorded periods in order, up
  // to the period the output clock has reached.
  const std::vector<uint8_t> bytes = card->Played();
  std::vector<int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  ASSERT_EQ(played.size(), static_cast<size_t>(periods * TLiveLoop::PeriodFrames));
  EXPECT_TRUE(std::all_of(played.begin(), played.begin() + TLiveLoop::LowReserve, [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(std::equal(in.begin(), in.end(), played.begin() + TLiveLoop::LowReserve));
  loop->OnBlock = nullptr;
}

// The live loop on the virtual card's real-time clock, as the window sets it
// up at low latency. A run's block callback stalls the loop's thread for
// 150 ms once, at the fifth block; the run lasts fifteen blocks.
class LiveLoopCardRealTime : public ::testing::Test {
protected:
  LiveLoopCardRealTime() { loop.SetLatency(TLiveLoop::laLow); }
  // The recorder as the window sets it up, free-running.
  static TAudio* Prepared(TAudio* Audio) {
    SetupRecorder(Audio);
    Audio->Recorder()->SetTriggered(true);
    return Audio;
  }
  // Each block's input goes to Each (on the loop's thread).
  void RunWithAStall(const std::function<void(const int16_t*, int32_t)>& Each) {
    std::atomic<int> blocks{0};
    loop.OnBlock = [&](const int16_t* In, const int16_t*, int32_t Frames) {
      if (Each) Each(In, Frames);
      if (++blocks == 5) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    ASSERT_TRUE(loop.Start());
    for (int i = 0; i < 1000 && blocks.load() < 15; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.Stop();
    loop.OnBlock = nullptr;
    ASSERT_GE(blocks.load(), 15);
  }

  TVirtualSoundCard card{TVirtualSoundCard::ckRealTime};
  TMessageQueue queue;
  TComponent owner{nullptr};
  TAudio* audio = Prepared(new TAudio(&owner, card, queue));
  TProcessingEngine engine{audio->Recorder()->NoSamples(), audio->Recorder()->SampleRate(), ftLowPass, 0};
  TLiveLoop loop{*audio, engine};
};

// A gap is one episode however many see it. The virtual card counts a dry
// output itself, once written to again; the loop finds the same output dry
// before it writes and must not count the gap again. The stall leaves the
// output dry.
TEST_F(LiveLoopCardRealTime, AGapTheDeviceCountsIsNotCountedAgain) {
  const uint32_t before = card.XrunCounts().Underruns;
  ASSERT_NO_FATAL_FAILURE(RunWithAStall(nullptr));
  EXPECT_GE(card.XrunCounts().Underruns - before, 1u) << "the stall left the output dry";
  EXPECT_EQ(loop.Underruns(), 0u) << "every gap was the card's to count";
}

// The virtual card in one cycle, as the program runs it: each period is
// filtered and written in the input's notification and played right after
// it on the input's thread. What was recorded plays in order after the
// reserve, with no gap and nothing lost beyond the pacing's counted splices
// (it gives up what the reserve holds too much), even while the loop's thread
// stalls for 150 ms: that thread only gathers the blocks, so the analysis
// waits and the sound does not.
TEST_F(LiveLoopCardRealTime, InOneCycleEveryPeriodPlaysInOrderThroughAStalledLoop) {
  card.AllowInCycle(true);
  std::vector<int16_t> in;
  in.reserve(40 * kBlock);
  ASSERT_NO_FATAL_FAILURE(
      RunWithAStall([&](const int16_t* In, int32_t Frames) { in.insert(in.end(), In, In + Frames); }));
  EXPECT_TRUE(loop.InCycle());
  EXPECT_EQ(card.XrunCounts().Underruns, 0u);
  EXPECT_EQ(loop.Underruns(), 0u);

  const std::vector<uint8_t> bytes = card.Played();
  std::vector<int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  // The reserve's silence first, then the first periods as recorded.
  const auto lead = static_cast<std::ptrdiff_t>(TLiveLoop::InCycleReserve);
  ASSERT_GE(static_cast<std::ptrdiff_t>(played.size()), lead + kBlock);
  EXPECT_TRUE(std::all_of(played.begin(), played.begin() + lead, [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + kBlock, played.begin() + lead));
  // The last block heard, shifted by exactly the splices counted: nothing
  // else was lost or played twice. (What the output still held at the stop
  // was never played.)
  const int64_t shift = loop.PaddedFrames() + loop.ResizedFrames() - loop.DroppedFrames();
  const std::ptrdiff_t offset = lead + static_cast<std::ptrdiff_t>(shift);
  const std::ptrdiff_t heard =
      std::min(static_cast<std::ptrdiff_t>(in.size()), static_cast<std::ptrdiff_t>(played.size()) - offset);
  ASSERT_GE(heard, 10 * kBlock);
  EXPECT_TRUE(std::equal(in.begin() + heard - kBlock, in.begin() + heard, played.begin() + offset + heard - kBlock))
      << "the filter is off: what played is what was recorded";
}

// The trigger at low latency, decided per period: nothing plays until a
// period reaches the level; the sound then plays on through a block's time
// of quiet periods, after which the trigger re-arms and quiet periods are
// held back (played as silence) again.
TEST_F(LiveLoopCard, TheTriggerOpensOnAPeriodAndReArmsAfterABlockOfQuiet) {
  loop->SetLatency(TLiveLoop::laLow);
  audio->Recorder()->SetTrigLevel(1000);
  audio->Recorder()->SetTriggered(false);
  loop->SetTriggerOn(true);
  ASSERT_TRUE(loop->Start());
  const int quietBlock = kBlock / TLiveLoop::PeriodFrames;
  card->SetSignalSource(TVirtualSoundCard::ssSilence);
  for (int k = 0; k < 5; ++k) Block();
  EXPECT_EQ(loop->HeldBack(), 5u);
  card->SetSignalSource(TVirtualSoundCard::ssTestSignal);
  for (int k = 0; k < 3; ++k) Block();
  EXPECT_EQ(loop->HeldBack(), 5u);
  EXPECT_TRUE(audio->Recorder()->Triggered());
  card->SetSignalSource(TVirtualSoundCard::ssSilence);
  for (int k = 0; k < quietBlock; ++k) Block();
  EXPECT_EQ(loop->HeldBack(), 5u) << "the quiet tail plays";
  EXPECT_FALSE(audio->Recorder()->Triggered()) << "re-armed after a block of quiet";
  for (int k = 0; k < 4; ++k) Block();
  EXPECT_EQ(loop->HeldBack(), 9u);
  // Played: 3 + quietBlock periods, gathered for the engine.
  EXPECT_EQ(loop->Blocks(), static_cast<uint64_t>((3 + quietBlock) * TLiveLoop::PeriodFrames / kBlock));
  loop->Stop();
}

// The window changes the design every few milliseconds while blocks flow:
// designs are built and freed on this thread, taken on the loop's thread.
// ThreadSanitizer runs this.
TEST_F(LiveLoopCard, DesignsChangeWhileBlocksFlow) {
  loop->SetFilterEnabled(true);
  ASSERT_TRUE(loop->Start());
  std::atomic<bool> done{false};
  std::thread clock([&] {
    for (int k = 0; k < 200; ++k) {
      Block();
      card->FinishOutput(10);
    }
    done = true;
  });
  int designs = 0;
  while (!done) {
    const std::vector<float> taps =
        Design(*engine, designs % 2 ? ftHighPass : ftBandPass, 200 + designs % 300, 500 + 37 * (designs % 100));
    loop->PublishFilter(std::make_unique<TLiveFilter>(taps.data(), static_cast<int32_t>(taps.size())));
    loop->CollectRetired();
    if (const TLiveSnapshot* s = loop->TakeSnapshot()) {
      EXPECT_LE(s->Block, loop->Blocks());
    }
    loop->SetTriggerOn(designs % 7 == 0);
    loop->RequestEqualize();
    ++designs;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  clock.join();
  loop->Stop();
  EXPECT_GT(loop->Stage().Crossfades(), 10u);
  EXPECT_EQ(loop->Underruns(), 0u);
}

}  // namespace
}  // namespace quellmarin
