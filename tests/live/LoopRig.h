#pragma once
// The live loop on the virtual card's manual clock, with an engine and an
// audio component as the window sets them up; the test plays the window.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>
#include <thread>

#include "LoopDriver.h"
#include "live/LiveLoop.h"
#include "live/RecorderFormat.h"
#include "engine/Engine.h"
#include "platform/MessageQueue.h"
#include "soundsystem/virtual/VirtualSoundCard.h"

namespace quellmarin {

// Count samples of white noise, the same for the same seed.
inline std::vector<int16_t> Noise(int32_t Count, unsigned Seed, int Amplitude = 6000) {
  std::mt19937 gen(Seed);
  std::uniform_int_distribution<int> d(-Amplitude, Amplitude);
  std::vector<int16_t> v(static_cast<size_t>(Count));
  for (auto& s : v) s = static_cast<int16_t>(d(gen));
  return v;
}

class TLoopRig : public ::testing::Test {
protected:
  void SetUp() override {
    card = std::make_unique<TVirtualSoundCard>(TVirtualSoundCard::ckManual);
    card->SetKeepPlayed(false);
    audio = new TAudio(&owner, *card, queue);
    SetupRecorder(audio);
    engine = std::make_unique<TProcessingEngine>(audio->Recorder()->NoSamples(), audio->Recorder()->SampleRate(),
                                                 ftLowPass, 0);
    audio->Recorder()->SetTriggered(true);  // free-running, as the window starts it
    loop = std::make_unique<TLiveLoop>(*audio, *engine);
  }
  void TearDown() override { loop.reset(); }

  // One block in; the loop must have finished with it before the output's
  // clock moves on.
  void Block() { ASSERT_TRUE(test::FeedBlocks(*card, *loop)); }

  // Destroyed in reverse: the loop, then what the owner owns, then the card.
  std::unique_ptr<TVirtualSoundCard> card;
  TMessageQueue queue;
  TComponent owner{nullptr};
  TAudio* audio = nullptr;
  std::unique_ptr<TProcessingEngine> engine;
  std::unique_ptr<TLiveLoop> loop;
};

}  // namespace quellmarin
