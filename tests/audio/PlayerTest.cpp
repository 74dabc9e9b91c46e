/*
 * Drives the player through a virtual sound card and checks what the card played, how many buffers
 * it held, the player's queued bytes, the error text and the fixture's counts of played events.
 * Each test plays streams, finishes device buffers with FinishOutput and lets the UI thread run
 * with Pump. Finishing the last buffer only posts a close request, so the device closes and the
 * final played event counts only after a Pump. With enough data 20 buffers sit on the device and
 * the rest wait as queued bytes. Faults injected into named wave-out calls set the expected error
 * text and decide whether the device stays open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioFixture.h"

namespace quellmarin::testing {
namespace {

class Player : public AudioFixture {
protected:
  TPlayer& P() { return *Audio->Player(); }
  // Finishes the device's buffers one at a time, letting the UI thread refill
  // after each, until the device holds none; returns the played size of each.
  std::vector<size_t> PlayOut() {
    std::vector<size_t> sizes;
    // before counts the bytes already played, so each entry becomes the size of one finished
    // buffer.
    size_t before = Card.Played().size();
    // FinishOutput returns how many buffers it finished, so the loop stops at the first call that
    // finds none held; pumping after each lets the player move queued data into the freed slot.
    while (Card.FinishOutput(1) == 1) {
      const size_t now = Card.Played().size();
      sizes.push_back(now - before);
      before = now;
      Pump();
    }
    // With no buffers at all the loop never pumps, so this Pump still runs and every call ends
    // with the UI thread's messages handled.
    Pump();
    return sizes;
  }
};

// ---- Buffer counts and sizes -----------------------------------------------

struct PlayCase {
  const char* Name;
  TChannels Channels;
  size_t LeftSize, RightSize;  // RightSize 0: no right stream
  // Extra passes over the stream: 2 plays it three times.
  uint16_t Loops;
  // Expected played size of each buffer in playing order; its length is also the number of buffers
  // held right after Play.
  std::vector<size_t> Buffers;
};

class PlayCases : public Player, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayCases, PlayInBuffersAndCloseOnce) {
  const PlayCase& c = GetParam();
  LiveFormat(c.Channels, _16);  // FBufferBytes 4000 mono, 8000 stereo
  const TMemoryStream left = Pattern(c.LeftSize), right = Pattern(c.RightSize, 100);
  P().Play(&left, c.RightSize ? &right : nullptr, c.Loops);
  // Every buffer is on the device right after Play, since no case needs more than 20.
  EXPECT_EQ(Card.HeldOutputBuffers(), static_cast<int>(c.Buffers.size()));
  EXPECT_EQ(PlayOut(), c.Buffers);

  std::vector<uint8_t> expected;
  // Equal stereo sizes expect 16-bit samples interleaved left then right: 1002 bytes a side gives
  // 501 frames, the 2004 bytes of one buffer. Otherwise, as with 1000 and 500 bytes, only the left
  // stream's bytes are expected, once per pass.
  if (c.Channels == Stereo && c.RightSize == c.LeftSize) {
    // i + 1 < LeftSize stops before a trailing odd byte.
    for (size_t i = 0; i + 1 < c.LeftSize; i += 2) {
      expected.insert(expected.end(), left.Memory() + i, left.Memory() + i + 2);
      expected.insert(expected.end(), right.Memory() + i, right.Memory() + i + 2);
    }
  } else {
    // Loops + 1 passes: Loops 2 gives 12000 bytes, the three 4000-byte buffers.
    for (int k = 0; k <= c.Loops; ++k) expected.insert(expected.end(), left.Memory(), left.Memory() + left.Size());
  }
  EXPECT_EQ(Card.Played(), expected);
  const bool any = !c.Buffers.empty();
  // One played event per run and none for an empty stream; every buffer but the last adds a
  // buffer-played event, so three buffers give 2.
  EXPECT_EQ(Played, any ? 1 : 0);
  EXPECT_EQ(BufferPlayed, any ? static_cast<int>(c.Buffers.size()) - 1 : 0);
  EXPECT_EQ(P().DeviceOpen(), !any);  // an empty stream leaves the device open and idle
  EXPECT_EQ(P().QueuedBytes(), 0u);
}

// Mono buffers hold 4000 bytes, so 10000 bytes split 4000, 4000, 2000; stereo buffers hold 8000,
// so 2400 bytes a side fit one 4800-byte buffer.
INSTANTIATE_TEST_SUITE_P(Cases, PlayCases,
                         ::testing::Values(PlayCase{"OneBuffer", Mono, 4000, 0, 0, {4000}},
                                           PlayCase{"TenThousandBytes", Mono, 10000, 0, 0, {4000, 4000, 2000}},
                                           PlayCase{"LoopsTwo", Mono, 4000, 0, 2, {4000, 4000, 4000}},
                                           PlayCase{"StereoInterleaved", Stereo, 1002, 1002, 0, {2004}},
                                           PlayCase{"StereoSizesDiffer", Stereo, 1000, 500, 0, {1000}},
                                           PlayCase{"StereoStagingFlushes", Stereo, 2400, 2400, 0, {4800}},
                                           PlayCase{"EmptyStream", Mono, 0, 0, 0, {}}),
                         [](const ::testing::TestParamInfo<PlayCase>& i) { return std::string(i.param.Name); });

TEST_F(Player, SecondPlayWhileTheFirstPlays) {
  LiveFormat();
  const TMemoryStream a = Pattern(4000), b = Pattern(4000, 7);
  P().Play(&a, nullptr, 0);
  P().Play(&b, nullptr, 0);
  // The second stream goes onto the device behind the first rather than into the queue.
  EXPECT_EQ(Card.HeldOutputBuffers(), 2);
  Card.FinishOutput(1);
  // The buffer-played count rises as soon as FinishOutput runs, before any Pump.
  EXPECT_EQ(BufferPlayed, 1);
  Pump();
  EXPECT_EQ(Played, 0);
  Card.FinishOutput(1);
  // Finishing the last buffer adds no buffer-played event.
  EXPECT_EQ(BufferPlayed, 1);
  EXPECT_EQ(Played, 0);  // only on the UI thread
  Pump();
  EXPECT_EQ(Played, 1);
  // Handling the close request closed the device, and the card played a then b.
  EXPECT_FALSE(P().DeviceOpen());
  std::vector<uint8_t> both = Bytes(a);
  both.insert(both.end(), b.Memory(), b.Memory() + b.Size());
  EXPECT_EQ(Card.Played(), both);
  // The next Play opens the device again.
  P().Play(&a, nullptr, 0);
  EXPECT_TRUE(P().DeviceOpen());
  PlayOut();
  EXPECT_EQ(Played, 2);
}

// ---- Mended faults -----------------------------------------------------------

TEST_F(Player, PlayAfterTheCloseRequestStillPlays) {
  LiveFormat();
  const TMemoryStream a = Pattern(4000), b = Pattern(4000, 9);
  P().Play(&a, nullptr, 0);
  Card.FinishOutput(1);  // the close request is posted, not yet handled
  P().Play(&b, nullptr, 0);
  // b went straight into a slot of the still-open device.
  EXPECT_EQ(Card.HeldOutputBuffers(), 1);
  Pump();  // the request finds the new buffer playing and leaves the device open
  EXPECT_TRUE(P().DeviceOpen());
  EXPECT_EQ(Played, 0);
  // b plays as one 4000-byte buffer, and this time the close request closes the device; the card
  // ends with both streams, 8000 bytes.
  EXPECT_EQ(PlayOut(), std::vector<size_t>{4000});
  EXPECT_EQ(Played, 1);
  EXPECT_FALSE(P().DeviceOpen());
  EXPECT_EQ(Audio->ErrorMessage(), "");
  EXPECT_EQ(Card.Played().size(), 8000u);
}

TEST_F(Player, StopClosesAnIdleOpenDevice) {
  LiveFormat();
  const TMemoryStream empty;
  // An empty stream opens the device but writes nothing, so nothing closes it.
  P().Play(&empty, nullptr, 0);
  ASSERT_TRUE(P().DeviceOpen());
  P().Stop();
  EXPECT_FALSE(P().DeviceOpen());
  EXPECT_EQ(Card.OpenWaveDevices(), 0);
  // Closing the idle device through Stop still counts one played event.
  EXPECT_EQ(Played, 1);
}

TEST_F(Player, StopWithACloseRequestWaiting) {
  LiveFormat();
  const TMemoryStream a = Pattern(4000);
  P().Play(&a, nullptr, 0);
  Card.FinishOutput(1);
  // Stop closes the device before the posted close request is handled.
  P().Stop();
  EXPECT_FALSE(P().DeviceOpen());
  EXPECT_EQ(Played, 1);
  Pump();
  EXPECT_EQ(Audio->ErrorMessage(), "");  // the handled request left no "already closed"
}

TEST_F(Player, StopDiscardsTheQueueAndReturnsClosed) {
  LiveFormat();
  // 200000 bytes make 50 buffers of 4000: 20 go onto the device and 30 wait in the queue.
  const TMemoryStream a = Pattern(200000);
  // The earlier text shows that a successful Stop clears the message.
  Audio->SetErrorMessage("earlier");
  P().Play(&a, nullptr, 0);
  EXPECT_EQ(Card.HeldOutputBuffers(), 20);
  // Two buffers finish but no Pump runs, so no slot is refilled.
  Card.FinishOutput(2);
  P().Stop();
  EXPECT_FALSE(P().DeviceOpen());
  EXPECT_EQ(Card.OpenWaveDevices(), 0);
  EXPECT_EQ(Played, 1);
  EXPECT_EQ(Audio->ErrorMessage(), "");
  // The 30 waiting buffers' worth of bytes are dropped.
  EXPECT_EQ(P().QueuedBytes(), 0u);
}

TEST_F(Player, RingNeverHandsAHeldSlotOverAgain) {
  LiveFormat();
  std::vector<uint8_t> expected;
  // 25 Plays of 4000 bytes: the first 20 fill every slot, the last 5 wait as 20000 queued bytes.
  for (unsigned k = 0; k < 25; ++k) {
    const TMemoryStream s = Pattern(4000, k);
    P().Play(&s, nullptr, 0);
    expected.insert(expected.end(), s.Memory(), s.Memory() + s.Size());
  }
  EXPECT_EQ(Card.HeldOutputBuffers(), 20);
  EXPECT_EQ(P().QueuedBytes(), 5u * 4000);
  // Each freed slot takes the next queued block, so all 25 buffers play in the order given.
  EXPECT_EQ(PlayOut().size(), 25u);
  EXPECT_EQ(Card.Played(), expected);
  EXPECT_EQ(Played, 1);
}

TEST_F(Player, LongRunKeepsOnlyWhatIsStillToPlay) {
  LiveFormat();
  std::vector<uint8_t> expected;
  size_t most = 0;
  // A backlog of 30 blocks, then one block in and one buffer out, 500 times.
  for (unsigned k = 0; k < 530; ++k) {
    const TMemoryStream s = Pattern(4000, k);
    P().Play(&s, nullptr, 0);
    expected.insert(expected.end(), s.Memory(), s.Memory() + s.Size());
    // At k = 30 the 31st block arrives before any buffer finishes, so 20 are held and 11 wait: the
    // peak, 44000 bytes.
    most = std::max(most, P().QueuedBytes());
    // From then on each pass frees one slot and Pump refills it from the queue.
    if (k >= 30) {
      Card.FinishOutput(1);
      Pump();
    }
  }
  // 84000 bytes is twice the 10-block backlog plus one block, about double the 44000 peak.
  EXPECT_LE(most, 2u * 10 * 4000 + 4000);
  PlayOut();
  EXPECT_EQ(Card.Played(), expected);
  EXPECT_EQ(Played, 1);
}

TEST_F(Player, LoopsReplayWhatWasAppendedWhilePlaying) {
  LiveFormat();
  const TMemoryStream a = Pattern(100000), b = Pattern(4000, 3);
  // Loops 1 plays the stream twice.
  P().Play(&a, nullptr, 1);
  // Five buffers, 20000 bytes of a, finish before b is appended.
  Card.FinishOutput(5);
  Pump();
  P().Play(&b, nullptr, 0);
  PlayOut();
  std::vector<uint8_t> once = Bytes(a);
  once.insert(once.end(), b.Memory(), b.Memory() + b.Size());
  std::vector<uint8_t> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  // Both passes hold a followed by b, so data appended during the first pass is replayed in the
  // second.
  EXPECT_EQ(Card.Played(), twice);
}

// ---- Failures --------------------------------------------------------------

TEST_F(Player, OpenFailureLeavesNothingOpen) {
  LiveFormat();
  Card.InjectFault("waveOutOpen", MMSYSERR_ALLOCATED, "busy");
  const TMemoryStream a = Pattern(4000);
  EXPECT_FALSE(P().Open());
  EXPECT_EQ(Audio->ErrorMessage(), "Could not open the output device for playing:  busy");
  Audio->SetErrorMessage("");
  // Play tries the open itself and reports the same failure, queueing nothing.
  P().Play(&a, nullptr, 0);
  EXPECT_EQ(Audio->ErrorMessage(), "Could not open the output device for playing:  busy");
  EXPECT_EQ(Card.OpenWaveDevices(), 0);
  EXPECT_EQ(P().QueuedBytes(), 0u);
}

struct SkippedBuffer {
  const char* Call;
};

class SkippedBuffers : public Player, public ::testing::WithParamInterface<SkippedBuffer> {};

TEST_P(SkippedBuffers, RunGoesOnWithoutTheFailedBuffer) {
  LiveFormat();
  Card.InjectFault(GetParam().Call, MMSYSERR_ERROR, "boom", 1, 1);  // the second buffer
  const TMemoryStream a = Pattern(10000);
  P().Play(&a, nullptr, 0);
  // The failed buffer's error text is set by the time Play returns.
  EXPECT_EQ(Audio->ErrorMessage(), " boom");
  // Bytes 4000 to 8000 are never played; the run goes on with the 2000-byte remainder and still
  // ends with one played event.
  EXPECT_EQ(PlayOut(), (std::vector<size_t>{4000, 2000}));
  std::vector<uint8_t> expected(a.Memory(), a.Memory() + 4000);
  expected.insert(expected.end(), a.Memory() + 8000, a.Memory() + 10000);
  EXPECT_EQ(Card.Played(), expected);
  EXPECT_EQ(Played, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, SkippedBuffers,
                         ::testing::Values(SkippedBuffer{"waveOutPrepareHeader"}, SkippedBuffer{"waveOutWrite"}));

TEST_F(Player, FailedWriteOfTheOnlyBufferLeavesTheDeviceIdleForStop) {
  LiveFormat();
  // Only the first waveOutWrite fails.
  Card.InjectFault("waveOutWrite", MMSYSERR_ERROR, "boom", 0, 1);
  const TMemoryStream a = Pattern(4000);
  P().Play(&a, nullptr, 0);
  EXPECT_EQ(Audio->ErrorMessage(), " boom");
  Pump();
  // No buffer is held, so nothing finishes and no close request comes; the device stays open until
  // Stop.
  EXPECT_TRUE(P().DeviceOpen());
  P().Stop();
  EXPECT_FALSE(P().DeviceOpen());
  EXPECT_EQ(Played, 1);
}

TEST_F(Player, ClosedPlayerSaysSo) {
  // The player was never opened.
  P().Stop();
  EXPECT_EQ(Audio->ErrorMessage(), "Player already closed");
  Audio->SetErrorMessage("");
  P().RequestClose();  // as the capability report does after a failed open
  Pump();
  EXPECT_EQ(Audio->ErrorMessage(), "Player already closed");
  EXPECT_EQ(Played, 0);
}

struct CloseFailure {
  const char* Call;
  const char* Message;
};

class CloseFailures : public Player, public ::testing::WithParamInterface<CloseFailure> {};

TEST_P(CloseFailures, DeviceStaysOpenWithoutOnPlayed) {
  LiveFormat();
  Card.InjectFault(GetParam().Call, MMSYSERR_ERROR, "boom");
  const TMemoryStream a = Pattern(4000);
  P().Play(&a, nullptr, 0);
  // The last buffer's close request fails in the injected call, leaving the device open with no
  // played event.
  PlayOut();
  EXPECT_EQ(Audio->ErrorMessage(), GetParam().Message);
  EXPECT_TRUE(P().DeviceOpen());
  EXPECT_EQ(Played, 0);
  // Stop does not wait for ever on a device that will not close.
  Audio->SetErrorMessage("");
  // A second Stop hits the same fault and returns with the device still open.
  P().Stop();
  EXPECT_EQ(Audio->ErrorMessage(), GetParam().Message);
  EXPECT_TRUE(P().DeviceOpen());
  Card.ClearFaults();
  // With the faults cleared, Stop closes the device and sends the one played event.
  P().Stop();
  EXPECT_FALSE(P().DeviceOpen());
  EXPECT_EQ(Played, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, CloseFailures,
                         ::testing::Values(CloseFailure{"waveOutUnprepareHeader",
                                                        "Error unpreparing header for playing:  boom"},
                                           CloseFailure{"waveOutClose", "Error closing output device:  boom"}));

TEST_F(Player, ResetFailureReturnsWithoutWaiting) {
  LiveFormat();
  const TMemoryStream a = Pattern(4000);
  P().Play(&a, nullptr, 0);
  // Only this Stop's reset fails.
  Card.InjectFault("waveOutReset", MMSYSERR_ERROR, "boom", 0, 1);
  P().Stop();
  EXPECT_EQ(Audio->ErrorMessage(), "Error in waveOutReset");
  // Stop returns at once, with the buffer still held and the device open.
  EXPECT_TRUE(P().DeviceOpen());
  EXPECT_EQ(Card.HeldOutputBuffers(), 1);
}

TEST_F(Player, Volume) {
  P().SetVolume(0x1234, 0xABCD);
  uint16_t l = 0, r = 0;
  P().GetVolume(l, r);
  EXPECT_EQ(l, 0x1234);
  EXPECT_EQ(r, 0xABCD);
  // Each call in turn fails with MMSYSERR_NOTSUPPORTED, and either failure puts the card's text,
  // led by a space, into the error message.
  for (const char* call : {"waveOutGetVolume", "waveOutSetVolume"}) {
    Card.InjectFault(call, MMSYSERR_NOTSUPPORTED, "no volume");
    Audio->SetErrorMessage("");
    if (std::string(call) == "waveOutGetVolume")
      P().GetVolume(l, r);
    else
      P().SetVolume(1, 2);
    EXPECT_EQ(Audio->ErrorMessage(), " no volume") << call;
    // Cleared so the fault cannot reach the next call.
    Card.ClearFaults();
  }
}

}  // namespace
}  // namespace quellmarin::testing
