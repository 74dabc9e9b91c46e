/*
 * Tests the recorder against a virtual sound card: its input trigger, splitting of stereo data,
 * the ring of input slots the device fills, and the error text and device state after failing
 * wave-in calls. The fixture's OnRecord handler runs on the card's thread when FillInput or
 * ReturnInput hands a slot back, copies the block under a lock and keeps its slot pointers. Pump
 * then runs the UI-thread messages that put slots back on the device. Tests start a run, feed
 * blocks and check the blocks delivered, the slots the device holds and whether it is still open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AudioFixture.h"

namespace quellmarin::testing {
namespace {

// One delivered block: the slot pointers, kept to compare which slot was used, and copies of its
// bytes, taken before the slot goes back to the device.
struct Block {
  void* LP;
  void* RP;
  // Bytes per channel: 4000 for one split 16-bit channel, 8000 for a whole interleaved stereo
  // block.
  uint16_t Size;
  std::vector<uint8_t> Left, Right;
};

class Recorder : public AudioFixture {
protected:
  Recorder() {
    // Runs on the card's thread; LP and RP point into the recorder's slot, whose bytes the device
    // overwrites later, so they are copied at once.
    Audio->OnRecord = [this](TPersistent* Sender, void* LP, void* RP, uint16_t Size) {
      EXPECT_EQ(Sender, Audio->Recorder());
      // Count reads Blocks from the test thread while this handler appends to it.
      std::lock_guard<std::mutex> g(Lock);
      Block b{LP, RP, Size, {}, {}};
      if (LP) b.Left.assign(static_cast<uint8_t*>(LP), static_cast<uint8_t*>(LP) + Size);
      // RP stays null for mono and for interleaved stereo.
      if (RP) b.Right.assign(static_cast<uint8_t*>(RP), static_cast<uint8_t*>(RP) + Size);
      Blocks.push_back(std::move(b));
      if (OnBlock) OnBlock(LP, Size);
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(Lock);
    return Blocks.size();
  }
  TRecorder& R() { return *Audio->Recorder(); }

  std::mutex Lock;
  std::vector<Block> Blocks;
  std::function<void(void*, uint16_t)> OnBlock;  // runs on the callback thread
};

// ---- Trigger ---------------------------------------------------------------

struct TriggerCase {
  const char* Name;
  TBPS Bits;
  uint16_t Level;
  std::vector<int> Samples;  // 16-bit: signed values; 8-bit: bytes
  // Whether CheckTrigger passes the block and leaves the recorder triggered.
  bool Passes;
};

class Trigger : public Recorder, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(Trigger, ArmedTriggerPassesAtTheFirstSampleAtOrAboveTheLevel) {
  const TriggerCase& c = GetParam();
  Audio->Recorder()->SetBitsPerSample(c.Bits);
  std::vector<uint8_t> block;
  // 16-bit values are stored as two bytes each in the host's byte order, 8-bit values as single
  // bytes.
  for (int v : c.Samples) {
    if (c.Bits == _16) {
      const int16_t s = static_cast<int16_t>(v);
      uint8_t b[2];
      std::memcpy(b, &s, 2);
      block.insert(block.end(), b, b + 2);
    } else {
      block.push_back(static_cast<uint8_t>(v));
    }
  }
  R().SetTrigLevel(c.Level);
  // Armed, so the result depends on this block alone.
  R().SetTriggered(false);
  // The size is the block's byte count; an empty block never passes an armed trigger.
  EXPECT_EQ(R().CheckTrigger(block.data(), static_cast<uint32_t>(block.size())), c.Passes);
  EXPECT_EQ(R().Triggered(), c.Passes);
  // Once passing, every block passes until the owner re-arms.
  if (c.Passes) {
    // A zero-byte block still passes while triggered, so the data is not looked at.
    EXPECT_TRUE(R().CheckTrigger(block.data(), 0));
  }
}

// At 16 bits a sample passes when it is at or above the level as a signed value, so -500 and
// -32768 never pass level 200 and 0 passes level 0; 40000 as a signed 16-bit value is -25536,
// which -20000 exceeds. At 8 bits bytes count as 0 to 255: level 128 passes byte 128 but not 127
// or 1, level 300 passes none, yet level 40000 passes a 0 byte.
INSTANTIATE_TEST_SUITE_P(Cases, Trigger,
                         ::testing::Values(TriggerCase{"Max199Level200", _16, 200, {0, 199, -500, 199}, false},
                                           TriggerCase{"Reaches200", _16, 200, {0, 12, 200, -3}, true},
                                           TriggerCase{"OneSidedNegativePeak", _16, 200, {-30000, -200, -32768}, false},
                                           TriggerCase{"AllNegativeLevel0", _16, 0, {-1, -2, -32768}, false},
                                           TriggerCase{"ZeroLevel0", _16, 0, {-1, 0}, true},
                                           TriggerCase{"AllNegativeLevel32767", _16, 32767, {-1, -32768}, false},
                                           TriggerCase{"Level32767", _16, 32767, {32767}, true},
                                           TriggerCase{"Level40000IsNegative", _16, 40000, {-20000, -1000}, true},
                                           TriggerCase{"Level8BitAbove255NeverPasses", _8, 300, {255, 255, 0}, false},
                                           TriggerCase{"Level128PassesZeroLevel", _8, 128, {0, 127, 128}, true},
                                           TriggerCase{"Level128BelowZeroLevel", _8, 128, {0, 127, 1}, false},
                                           TriggerCase{"Level40000Passes8Bit", _8, 40000, {0}, true},
                                           TriggerCase{"EmptyBlock", _16, 0, {}, false}),
                         [](const ::testing::TestParamInfo<TriggerCase>& i) { return std::string(i.param.Name); });

TEST_F(Recorder, HeldBackBlocksStillReturnTheirSlots) {
  LiveFormat();
  Card.SetSignalSource(TVirtualSoundCard::ssSilence);  // every sample 0
  // Silence never reaches level 1, so every block is held back.
  R().SetTrigLevel(1);
  ASSERT_TRUE(R().Start());
  // 25 blocks, more than the 20 slots: each held-back slot still goes back to the device on Pump,
  // or the fills would stop after 20.
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(Card.FillInput(1), 1);
    Pump();
  }
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Card.HeldInputBuffers(), 20);
  // Level 0 passes silence; these three are delivered during FillInput on the card's thread, with
  // no Pump.
  R().SetTrigLevel(0);
  Card.FillInput(3);
  EXPECT_EQ(Count(), 3u);
  EXPECT_TRUE(R().Triggered());
  R().SetTrigLevel(1);  // stays passing until re-armed
  Card.FillInput(1);
  EXPECT_EQ(Count(), 4u);
  // Re-armed, the next silent block is held back again.
  R().SetTriggered(false);
  Card.FillInput(1);
  EXPECT_EQ(Count(), 4u);
}

// ---- Channel layouts -------------------------------------------------------

TEST_F(Recorder, SplitMovesLeftAndRightApartInPlace) {
  struct Case {
    TBPS Bits;
    std::vector<uint8_t> Frames, Left, Right;
  };
  // 8-bit frames split byte by byte, 16-bit frames two bytes at a time: left takes the first
  // sample of each frame, right the second.
  const Case cases[] = {
      {_8, {1, 2, 3, 4, 5, 6}, {1, 3, 5}, {2, 4, 6}},
      {_16, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 5, 6}, {3, 4, 7, 8}},
  };
  for (const Case& c : cases) {
    // rp starts as 0xEE so every byte of it must be written; lp is split in place and only its
    // first half is read back.
    std::vector<uint8_t> lp = c.Frames, rp(c.Frames.size() / 2, 0xEE);
    Audio->Recorder()->SetBitsPerSample(c.Bits);
    uint32_t size = static_cast<uint32_t>(lp.size());
    R().SplitChannelData(lp.data(), rp.data(), size);
    // size comes back halved, as the byte count per channel.
    EXPECT_EQ(size, c.Frames.size() / 2);
    EXPECT_EQ(std::vector<uint8_t>(lp.begin(), lp.begin() + size), c.Left);
    EXPECT_EQ(rp, c.Right);
    uint32_t zero = 0;
    // A zero size stays zero.
    R().SplitChannelData(lp.data(), rp.data(), zero);
    EXPECT_EQ(zero, 0u);
  }
}

TEST_F(Recorder, StereoBlocksSplitOrInterleaved) {
  // 16-bit stereo: a 2000-frame block is 8000 interleaved bytes.
  LiveFormat(Stereo, _16);
  // Silence the right channel so the two channels differ.
  const uint32_t volume =
      Card.ControlID(TVirtualSoundCard::DestRecording, TVirtualSoundCard::OwnLine, MIXERCONTROL_CONTROLTYPE_VOLUME);
  // Full volume on the left and zero on the right of the card's recording line.
  ASSERT_TRUE(Card.SetControlValue(volume, {65535, 0}));
  R().SetTriggered(true);
  ASSERT_TRUE(R().Start());
  // The first block arrives interleaved; split mode is switched on between blocks and takes effect
  // on the next one.
  Card.FillInput(1);
  R().SetSplitChannels(true);
  Card.FillInput(1);
  ASSERT_EQ(Count(), 2u);

  const Block& inter = Blocks[0];
  EXPECT_EQ(inter.Size, 8000);
  EXPECT_EQ(inter.RP, nullptr);
  bool leftSound = false;
  // Each 4-byte frame holds the left sample, then the right.
  for (size_t i = 0; i < 2000; ++i) {
    int16_t l, r;
    std::memcpy(&l, &inter.Left[4 * i], 2);
    std::memcpy(&r, &inter.Left[4 * i + 2], 2);
    leftSound |= l != 0;
    EXPECT_EQ(r, 0) << i;
  }
  EXPECT_TRUE(leftSound);

  const Block& split = Blocks[1];
  EXPECT_EQ(split.Size, 4000);
  ASSERT_NE(split.RP, nullptr);
  // Split, each channel has 4000 bytes and the right one is all zero.
  EXPECT_EQ(split.Right, std::vector<uint8_t>(4000, 0));
  int nonzero = 0;
  for (size_t i = 0; i < 2000; ++i) {
    int16_t l;
    std::memcpy(&l, &split.Left[2 * i], 2);
    nonzero += l != 0;
  }
  // Interleaved zeros would leave at most 1000 non-zero samples, so more than 1900 shows the left
  // buffer holds left samples only.
  EXPECT_GT(nonzero, 1900);
}

TEST_F(Recorder, MonoNeverSplits) {
  LiveFormat();
  R().SetSplitChannels(true);
  R().SetTriggered(true);
  ASSERT_TRUE(R().Start());
  Card.FillInput(1);
  ASSERT_EQ(Count(), 1u);
  // Split mode has no effect on mono: no right pointer and all 4000 bytes on the left.
  EXPECT_EQ(Blocks[0].RP, nullptr);
  EXPECT_EQ(Blocks[0].Size, 4000);
}

// ---- Ring ------------------------------------------------------------------

TEST_F(Recorder, SlotsCirculateInOrderAndReturnOnlyAfterTheirMessage) {
  LiveFormat();
  Card.SetSignalSource(TVirtualSoundCard::ssSilence);
  R().SetTriggered(true);
  // The handler marks its block; the device must have refilled a slot before
  // it is delivered again.
  OnBlock = [](void* LP, uint16_t Size) {
    // Silence leaves zeros, so a slot still holding 0x55 was delivered again before the device
    // refilled it.
    for (uint16_t i = 0; i < Size; ++i) EXPECT_EQ(static_cast<uint8_t*>(LP)[i], 0) << "stale slot";
    std::memset(LP, 0x55, Size);
  };
  ASSERT_TRUE(R().Start());
  // Start puts all 20 slots on the device.
  EXPECT_EQ(Card.HeldInputBuffers(), 20);

  // Without the UI thread, 20 blocks arrive and then the device runs dry.
  EXPECT_EQ(Card.FillInput(19), 19);
  EXPECT_EQ(Card.HeldInputBuffers(), 1);
  // With one slot left, only one of the five requested fills happens.
  EXPECT_EQ(Card.FillInput(5), 1);
  EXPECT_EQ(Card.HeldInputBuffers(), 0);
  // Pump handles the 20 hand-back messages and every slot is back on the device.
  EXPECT_EQ(Pump(), 20);
  EXPECT_EQ(Card.HeldInputBuffers(), 20);

  // Three rounds of 20 keep one slot out at a time; 20 + 60 makes the 80 blocks.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 20; ++i) {
      Card.FillInput(1);
      EXPECT_EQ(Card.HeldInputBuffers(), 19);
      Pump();
      EXPECT_EQ(Card.HeldInputBuffers(), 20);
    }
  ASSERT_EQ(Count(), 80u);
  // Block i used the same slot as block i mod 20, so the slots come round in a fixed order.
  for (size_t i = 0; i < Blocks.size(); ++i) EXPECT_EQ(Blocks[i].LP, Blocks[i % 20].LP) << i;
  for (size_t i = 1; i < 20; ++i) EXPECT_NE(Blocks[i].LP, Blocks[0].LP);
  EXPECT_TRUE(R().Stop());
  EXPECT_EQ(Card.OpenWaveDevices(), 0);
}

TEST_F(Recorder, EmptyBufferIsDeliveredOnlyWhenPassingAndNotHandedBack) {
  LiveFormat();
  R().SetTriggered(true);
  ASSERT_TRUE(R().Start());
  // ReturnInput(0) hands back one slot holding no bytes.
  EXPECT_EQ(Card.ReturnInput(0), 1);
  Pump();
  ASSERT_EQ(Count(), 1u);
  EXPECT_EQ(Blocks[0].Size, 0);
  // The empty block is delivered with Size 0 but its slot is not handed back, so 19 remain.
  EXPECT_EQ(Card.HeldInputBuffers(), 19);

  // Not triggered, the empty block is dropped and its slot again stays out, leaving 18.
  R().SetTriggered(false);
  Card.ReturnInput(0);
  Pump();
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(Card.HeldInputBuffers(), 18);
}

TEST_F(Recorder, OpenThenCloseDeliversNothing) {
  LiveFormat();
  R().SetTriggered(true);
  ASSERT_TRUE(R().Open());
  // Open alone puts one slot on the device.
  EXPECT_EQ(Card.HeldInputBuffers(), 1);
  EXPECT_TRUE(R().Close());
  Pump();
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Card.OpenWaveDevices(), 0);
}

TEST_F(Recorder, StopDropsWhatTheResetReturnsAndAMessageOfTheOldRunIsIgnored) {
  LiveFormat();
  R().SetTriggered(true);
  ASSERT_TRUE(R().Start());
  // Two blocks are delivered and their hand-back messages posted.
  Card.FillInput(2);
  EXPECT_EQ(Count(), 2u);
  EXPECT_TRUE(R().Stop());
  // Stop delivers none of the slots the reset returns.
  EXPECT_EQ(Count(), 2u);
  // The two hand-back messages are still waiting; a new run must not take them.
  ASSERT_TRUE(R().Start());
  Pump();
  // The old run's messages add no slots: the new run keeps its 20 and sets no error.
  EXPECT_EQ(Card.HeldInputBuffers(), 20);
  EXPECT_EQ(Audio->ErrorMessage(), "");
}

// ---- Failures --------------------------------------------------------------

enum Action { acStart, acStop, acRecordingHandBack, acStopWhileRecording };

struct RecorderFailure {
  const char* Name;
  const char* Call;  // nullptr: no fault
  // Calls let through before the fault: 7 makes the eighth prepare fail.
  int Skip;
  Action Do;
  // Expected return; acRecordingHandBack calls nothing that returns a value, so it expects the
  // starting true.
  bool Result;
  bool OpenAfter;
  std::string Message;
};

class RecorderFailures : public Recorder, public ::testing::WithParamInterface<RecorderFailure> {};

TEST_P(RecorderFailures, GiveTheirTextAndState) {
  const RecorderFailure& c = GetParam();
  LiveFormat();
  R().SetTriggered(true);
  // These rows start a run before the fault is injected, so only a later call fails.
  if (c.Do == acRecordingHandBack || c.Do == acStopWhileRecording) {
    ASSERT_TRUE(R().Start());
  }
  if (c.Call) Card.InjectFault(c.Call, MMSYSERR_ERROR, "boom", c.Skip);
  bool result = true;
  switch (c.Do) {
    case acStart:
      result = R().Start();
      break;
    case acStop:
      result = R().Stop();
      break;
    // acStop on a never-opened recorder and acStopWhileRecording after Start both just call Stop.
    case acStopWhileRecording:
      result = R().Stop();
      break;
    case acRecordingHandBack:
      // The fault hits the slot's hand-back, which happens during Pump.
      Card.FillInput(1);
      Pump();
      break;
  }
  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(Audio->ErrorMessage(), c.Message);
  EXPECT_EQ(R().DeviceOpen(), c.OpenAfter);
  // The card's count of open devices must agree with DeviceOpen.
  EXPECT_EQ(Card.OpenWaveDevices(), c.OpenAfter ? 1 : 0);
}

// A failing Start leaves the device closed whichever step fails, and a failed hand-back also ends
// with it closed; a failing reset, unprepare or close in Stop returns false and leaves it open.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecorderFailures,
    ::testing::Values(
        RecorderFailure{"StopWhileClosed", nullptr, 0, acStop, true, false, "Recorder already closed"},
        RecorderFailure{"OpenFails", "waveInOpen", 0, acStart, false, false,
                        "Could not open the input device for recording:  boom"},
        RecorderFailure{"PrepareFails", "waveInPrepareHeader", 7, acStart, false, false,
                        "Error preparing header for recording:  boom"},
        RecorderFailure{"FirstSlotNotAdded", "waveInAddBuffer", 0, acStart, false, false,
                        "Error adding next input buffer: Error adding input buffer boom"},
        RecorderFailure{"StartFails", "waveInStart", 0, acStart, false, false, "Error starting wave record:  boom"},
        RecorderFailure{"LaterSlotNotAdded", "waveInAddBuffer", 5, acStart, false, false,
                        "Error adding next input buffer: Error adding input buffer boom"},
        RecorderFailure{"HandBackFails", "waveInAddBuffer", 0, acRecordingHandBack, true, false,
                        "Error adding input buffer boom"},
        RecorderFailure{"ResetFails", "waveInReset", 0, acStopWhileRecording, false, true, "Error in waveInReset"},
        RecorderFailure{"UnprepareFails", "waveInUnprepareHeader", 3, acStopWhileRecording, false, true,
                        "Error in waveInUnprepareHeader boom"},
        RecorderFailure{"CloseFails", "waveInClose", 0, acStopWhileRecording, false, true,
                        "Error closing input device"}),
    [](const ::testing::TestParamInfo<RecorderFailure>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace quellmarin::testing
