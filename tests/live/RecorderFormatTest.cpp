/*
 * Checks that SetupRecorder gives the recorder and the player of a TAudio the same format of 20000
 * Hz, 2000-sample mono 16-bit blocks. It then builds a processing engine from the recorder's
 * settings and checks that it follows them through one processed block.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "live/RecorderFormat.h"
#include "platform/MessageQueue.h"
#include "soundsystem/virtual/VirtualSoundCard.h"

namespace quellmarin {
namespace {

TEST(SetupRecorder, SetsTheSharedFormatAndTheEngineFollowsIt) {
  TVirtualSoundCard card(TVirtualSoundCard::ckManual);
  TMessageQueue queue;
  TComponent owner(nullptr);
  auto* audio = new TAudio(&owner, card, queue);
  SetupRecorder(audio);
  // Both objects are read through TAudioSettings, so one loop body checks the recorder and the
  // player alike.
  for (const TAudioSettings* s :
       {static_cast<const TAudioSettings*>(audio->Recorder()), static_cast<const TAudioSettings*>(audio->Player())}) {
    EXPECT_EQ(s->SampleRate(), 20000);
    EXPECT_EQ(s->NoSamples(), 2000);
    EXPECT_EQ(s->Channels(), Mono);
    EXPECT_EQ(s->BitsPerSample(), _16);
  }
  // The engine built for the recorder's blocks, as the window builds it.
  TProcessingEngine engine(audio->Recorder()->NoSamples(), audio->Recorder()->SampleRate(), ftLowPass, 0);
  EXPECT_EQ(engine.BlockLength(), 2000);
  // Sampled at 20 kHz: the spectrum reaches 10 kHz.
  std::vector<int16_t> block(2000, 170);
  auto analysis = std::make_unique<TBlockAnalysis>();
  engine.ProcessBlock(block.data(), 2000, nullptr, *analysis);
  // Half of the 20000 Hz sample rate gives 10000 Hz.
  EXPECT_FLOAT_EQ(analysis->HighFrequency, 10000.0f);
}

}  // namespace
}  // namespace quellmarin
