// The record-play loop of the audio component's own interface: every recorded
// block is marked with its number on the card's thread (where a handler would
// rewrite it), copied into a stream and handed to Play on the UI thread, which
// is this test's thread pumping the message queue. It runs on the virtual
// card's manual clock, a minute of blocks with the output a block behind the
// input, as a real-time device would play them. (The program's live loop uses
// the recorder's hand-back mode and its own output stream instead.)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/Audio.h"
#include "audio/MemoryStream.h"
#include "platform/MessageQueue.h"
#include "soundsystem/virtual/VirtualSoundCard.h"

namespace quellmarin {
namespace {

constexpr int MaxBlocks = 8192;
constexpr uint16_t BlockFrames = 2000;
constexpr int Blocks = 600;  // a minute of sound

// The block numbered K: its first two samples carry K, the rest a ramp.
void Mark(int16_t* Samples, int K) {
  Samples[0] = static_cast<int16_t>(K & 0x7FFF);
  Samples[1] = static_cast<int16_t>(K >> 15);
  for (int i = 2; i < BlockFrames; ++i) Samples[i] = static_cast<int16_t>((K * 31 + i) & 0x7FFF);
}

int MarkOf(const void* Data) {
  int16_t s[2];
  std::memcpy(s, Data, sizeof s);
  return s[0] | (s[1] << 15);
}

// The card, watching its output: which blocks finished playing and how often
// the output ran dry.
class TWatchedCard : public TVirtualSoundCard {
public:
  TWatchedCard() : TVirtualSoundCard(ckManual) {
    for (auto& t : Done) t = 0;
  }

  MMRESULT waveOutOpen(HWAVEOUT* Handle, uint32_t DeviceID, const WAVEFORMATEX* Format, TWaveOutProc Callback,
                       uintptr_t Instance, uint32_t Flags) override {
    FCallback = Callback;
    FInstance = Instance;
    return TVirtualSoundCard::waveOutOpen(Handle, DeviceID, Format, &TWatchedCard::Finished,
                                          reinterpret_cast<uintptr_t>(this), Flags);
  }
  MMRESULT waveOutWrite(HWAVEOUT Handle, WAVEHDR* Header, uint32_t HeaderSize) override {
    ++FHeld;
    MMRESULT r = TVirtualSoundCard::waveOutWrite(Handle, Header, HeaderSize);
    if (r != MMSYSERR_NOERROR) --FHeld;
    return r;
  }

  std::atomic<int> Done[MaxBlocks];
  std::atomic<int> DryOuts{0};

private:
  static void Finished(HWAVEOUT Handle, uint32_t Msg, uintptr_t Instance, uintptr_t Param1, uintptr_t Param2) {
    auto* self = reinterpret_cast<TWatchedCard*>(Instance);
    if (Msg == MM_WOM_DONE) {
      const int k = MarkOf(reinterpret_cast<WAVEHDR*>(Param1)->lpData);
      if (k >= 0 && k < MaxBlocks) ++self->Done[k];
      if (--self->FHeld == 0) ++self->DryOuts;
    }
    self->FCallback(Handle, Msg, self->FInstance, Param1, Param2);
  }

  TWaveOutProc FCallback = nullptr;
  uintptr_t FInstance = 0;
  std::atomic<int> FHeld{0};
};

// Hands block WParam to the player on the UI thread.
class TPlayTarget : public TMessageTarget {
public:
  void HandleMessage(const TMessage& Message) override { Handler(static_cast<int>(Message.WParam)); }
  std::function<void(int)> Handler;
};

TEST(RecordPlayLoop, EveryBlockPlaysOnceInOrderWithBoundedQueue) {
  TWatchedCard card;
  TMessageQueue queue;
  TPlayTarget target;
  auto audio = std::make_unique<TAudio>(nullptr, card, queue);
  TRecorder& recorder = *audio->Recorder();
  TPlayer& player = *audio->Player();
  recorder.SetSampleRate(20000);
  recorder.SetNoSamples(BlockFrames);
  recorder.SetChannels(Mono);
  recorder.SetBitsPerSample(_16);
  recorder.SetTriggered(true);

  // One stream per block in flight, sized once: the callback allocates nothing.
  constexpr int Streams = 64;
  std::vector<TMemoryStream> streams(Streams);
  for (auto& s : streams) s.SetSize(2 * BlockFrames);
  std::atomic<int> recorded{0}, emptyBlocks{0};

  audio->OnRecord = [&](TPersistent*, void* LP, void*, uint16_t Size) {
    if (Size == 0) {
      ++emptyBlocks;
      return;
    }
    const int k = recorded.load();
    if (k >= MaxBlocks) return;
    Mark(static_cast<int16_t*>(LP), k);
    TMemoryStream& s = streams[k % Streams];
    s.SetPosition(0);
    s.Write(LP, Size);
    recorded = k + 1;
    queue.PostMessage(&target, 1, static_cast<uintptr_t>(k));
  };
  int handed = 0, outOfOrder = 0, playedEvents = 0;
  size_t mostQueued = 0;
  target.Handler = [&](int k) {
    outOfOrder += k != handed;
    ++handed;
    player.Play(&streams[k % Streams], nullptr, 0);
    mostQueued = std::max(mostQueued, player.QueuedBytes());
  };
  audio->OnPlayed = [&](TPersistent*) { ++playedEvents; };

  ASSERT_TRUE(recorder.Start()) << audio->ErrorMessage();
  for (int k = 0; k < Blocks; ++k) {
    card.FillInput(1);
    queue.ProcessMessages();
    // The output plays a block behind the input.
    if (k > 0) card.FinishOutput(1);
  }
  EXPECT_TRUE(recorder.Stop()) << audio->ErrorMessage();
  // Let the blocks already handed over play out; the run then ends by itself.
  const int total = recorded.load();
  for (int i = 0; i < 4 * Blocks && (handed < total || player.DeviceOpen()); ++i) {
    queue.ProcessMessages();
    card.FinishOutput(1);
  }
  queue.ProcessMessages();
  EXPECT_FALSE(player.DeviceOpen());

  ASSERT_EQ(total, Blocks);
  EXPECT_EQ(handed, total);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(emptyBlocks, 0);
  for (int k = 0; k < total; ++k) EXPECT_EQ(card.Done[k].load(), 1) << "block " << k;
  std::vector<uint8_t> expected(static_cast<size_t>(total) * 2 * BlockFrames);
  for (int k = 0; k < total; ++k) Mark(reinterpret_cast<int16_t*>(expected.data()) + k * BlockFrames, k);
  const std::vector<uint8_t> played = card.Played();
  EXPECT_EQ(played.size(), expected.size());
  EXPECT_TRUE(played == expected) << "played blocks differ from the recorded ones";
  // The queue holds only data still to play: at most the blocks waiting for a
  // free ring slot.
  EXPECT_LE(mostQueued, size_t(2) * 20 * 2 * BlockFrames + 2 * BlockFrames);
  // Played a block behind, the output never ran dry before the run's end.
  EXPECT_EQ(card.DryOuts.load(), 1);
  EXPECT_EQ(playedEvents, 1);
  audio.reset();
}

}  // namespace
}  // namespace quellmarin
