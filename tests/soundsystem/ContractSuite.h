/*
 * Value-parameterized gtest cases that hold any TSoundSystem implementation to one contract for
 * wave input, wave output and the mixer. Each test drives S(), the fixture target's system,
 * through open, prepare, add or write, start, reset, unprepare and close. It passes a TCallbackLog
 * address as the instance value, so every notification lands in that log with its thread id. It
 * then checks the header addresses' order, the flags, the byte counts, and which thread ran each
 * callback. Progress only comes through WaitFor, which calls Target->Advance between checks, so
 * the same tests hold on a manual or a real-time clock. After each close the test sets Closed,
 * sleeps briefly, and requires AfterClose to be zero.
 */
#pragma once
// The contract every sound-system implementation keeps, as tests. Include in
// exactly one file of a test executable; instantiate as ContractTarget.h says.

#include "tests/soundsystem/ContractTarget.h"

namespace quellmarin::testing {

// Input: notifications in order (open, data per buffer, close), on a thread of
// the sound system; buffers back in the order added, filled, flags set; no
// callback after close.
TEST_P(SoundSystemContract, InputReturnsBuffersInOrderFilledThenCloses) {
  // Mono 16-bit at 20000 Hz gives nBlockAlign 2 and 40000 bytes per second, so each 4000-byte
  // buffer below holds 2000 frames, or 100 ms.
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TCallbackLog Log;
  HWAVEIN In = 0;
  // The log's address is the instance value, which lets the static TCallbackLog::Callback find the
  // log it writes to.
  ASSERT_EQ(S().waveInOpen(&In, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&Log),
                           CALLBACK_FUNCTION | WAVE_ALLOWSYNC),
            MMSYSERR_NOERROR);
  EXPECT_EQ(Log.Count(MM_WIM_OPEN), 1) << "open notification delivered before open returns";
  // These are four headers of 4000 bytes each, with lpData and dwBufferLength already set and the
  // flags zero.
  TBuffers B(4, 4000);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(S().waveInPrepareHeader(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(B[i]->dwFlags & WHDR_PREPARED);
  }
  // Each buffer is added only after the previous one came back, as a
  // recorder's ring does, except that the first two go in together.
  ASSERT_EQ(S().waveInAddBuffer(In, B[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveInAddBuffer(In, B[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveInStart(In), MMSYSERR_NOERROR);
  // WaitFor calls Advance between polls; on a manual clock each call fills only one held buffer,
  // so nothing returns unless the test asks.
  ASSERT_TRUE(WaitFor([&] { return Log.Count(MM_WIM_DATA) >= 1; }));
  ASSERT_EQ(S().waveInAddBuffer(In, B[2], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveInAddBuffer(In, B[3], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitFor([&] { return Log.Count(MM_WIM_DATA) >= 4; }));

  // Headers gives Param1 of each data notification in log order, and B.Address(i) is the header
  // pointer that was added. Matching them shows the same headers came back, in adding order.
  const std::vector<uintptr_t> Order = Log.Headers(MM_WIM_DATA);
  ASSERT_EQ(Order.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Order[static_cast<size_t>(i)], B.Address(i)) << "buffer " << i << " out of order";
    // A buffer that comes back in normal running must be completely full, 4000 of 4000 bytes,
    // unlike the partial fills allowed after a reset.
    EXPECT_EQ(B[i]->dwBytesRecorded, 4000u);
    EXPECT_TRUE(B[i]->dwFlags & WHDR_DONE);
    EXPECT_FALSE(B[i]->dwFlags & WHDR_INQUEUE);
  }
  // All four buffers have already returned, so this reset holds nothing and must still succeed
  // before the headers are unprepared.
  ASSERT_EQ(S().waveInReset(In), MMSYSERR_NOERROR);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(S().waveInUnprepareHeader(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_FALSE(B[i]->dwFlags & WHDR_PREPARED);
  }
  ASSERT_EQ(S().waveInClose(In), MMSYSERR_NOERROR);
  // Closed is set only after close has returned, so a callback from here on counts in AfterClose
  // instead of passing unnoticed.
  Log.Closed = true;
  const auto Entries = Log.Snapshot();
  // The log needs at least six entries: one open, four data and one close.
  ASSERT_GE(Entries.size(), 6u);
  EXPECT_EQ(Entries.front().Msg, MM_WIM_OPEN);
  EXPECT_EQ(Entries.back().Msg, MM_WIM_CLOSE) << "close notification delivered before close returns";
  // Open and close run before their calls return, yet they too must run on a thread other than the
  // test's own.
  for (auto& e : Entries) EXPECT_NE(e.Thread, std::this_thread::get_id()) << "notification " << e.Msg;
  // The pause gives any late callback time to arrive and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Log.AfterClose, 0);
  EXPECT_EQ(S().waveInStart(In), MMSYSERR_INVALHANDLE);
}

// A reset returns every held buffer, and its notifications have run when it
// returns; close refuses while buffers are held.
TEST_P(SoundSystemContract, InputResetReturnsEveryHeldBuffer) {
  // Stereo 16-bit makes nBlockAlign 4, so every byte count recorded must be a multiple of 4.
  const WAVEFORMATEX Format = PcmFormat(2, 16, 20000);
  TCallbackLog Log;
  HWAVEIN In = 0;
  ASSERT_EQ(
      S().waveInOpen(&In, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&Log), CALLBACK_FUNCTION),
      MMSYSERR_NOERROR);
  TBuffers B(5, 8000);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(S().waveInPrepareHeader(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(S().waveInAddBuffer(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // Both the unprepare and the close are refused because all five headers are queued. The device
  // must stay usable for the start that follows.
  EXPECT_EQ(S().waveInUnprepareHeader(In, B[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(S().waveInClose(In), WAVERR_STILLPLAYING);
  // Start and reset come back to back with no WaitFor, so on a manual clock no buffer has been
  // filled yet, and the reset alone must return all five.
  ASSERT_EQ(S().waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveInReset(In), MMSYSERR_NOERROR);
  // This read comes with no wait, so all five data notifications must already have run inside
  // waveInReset.
  const std::vector<uintptr_t> Order = Log.Headers(MM_WIM_DATA);
  ASSERT_EQ(Order.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Order[static_cast<size_t>(i)], B.Address(i));
    EXPECT_TRUE(B[i]->dwFlags & WHDR_DONE);
    // With 4-byte frames, a partial fill such as 3998 bytes would fail here, while 0 or 4000 would
    // pass.
    EXPECT_EQ(B[i]->dwBytesRecorded % 4, 0u) << "whole frames only";
    EXPECT_LE(B[i]->dwBytesRecorded, 8000u);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(S().waveInUnprepareHeader(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveInClose(In), MMSYSERR_NOERROR);
  Log.Closed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Log.AfterClose, 0);
}

// Output: buffers finish in the order written, each once; a reset finishes
// every held buffer before it returns.
TEST_P(SoundSystemContract, OutputFinishesInWritingOrderAndResetReturnsTheRest) {
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TCallbackLog Log;
  HWAVEOUT Out = 0;
  ASSERT_EQ(S().waveOutOpen(&Out, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&Log),
                            CALLBACK_FUNCTION | WAVE_ALLOWSYNC),
            MMSYSERR_NOERROR);
  EXPECT_EQ(Log.Count(MM_WOM_OPEN), 1);
  TBuffers B(6, 400);  // 10 ms each
  // The first three buffers are written and must play out completely before the next three go in.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(S().waveOutPrepareHeader(Out, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(S().waveOutWrite(Out, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_TRUE(WaitFor([&] { return Log.Count(MM_WOM_DONE) >= 3; }));
  // Three more, reset at once: every one comes back, in order, by the time the
  // reset returns.
  for (int i = 3; i < 6; ++i) {
    ASSERT_EQ(S().waveOutPrepareHeader(Out, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(S().waveOutWrite(Out, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // The last three were written just before, with no wait, so the reset itself must finish them
  // and deliver their done notifications before it returns.
  ASSERT_EQ(S().waveOutReset(Out), MMSYSERR_NOERROR);
  const std::vector<uintptr_t> Order = Log.Headers(MM_WOM_DONE);
  ASSERT_EQ(Order.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Order[static_cast<size_t>(i)], B.Address(i));
    EXPECT_TRUE(B[i]->dwFlags & WHDR_DONE);
    // Each header can be unprepared as soon as it is done, with no further wait.
    EXPECT_EQ(S().waveOutUnprepareHeader(Out, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(S().waveOutClose(Out), MMSYSERR_NOERROR);
  Log.Closed = true;
  const auto Entries = Log.Snapshot();
  EXPECT_EQ(Entries.front().Msg, MM_WOM_OPEN);
  EXPECT_EQ(Entries.back().Msg, MM_WOM_CLOSE);
  for (auto& e : Entries) EXPECT_NE(e.Thread, std::this_thread::get_id());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Log.AfterClose, 0);
}

// Input and output open together, as the duplex check and the running
// program have them.
TEST_P(SoundSystemContract, InputAndOutputRunTogether) {
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TCallbackLog InLog, OutLog;
  HWAVEIN In = 0;
  HWAVEOUT Out = 0;
  // Output opens before input, and each direction gets its own log, so the two counts never mix.
  ASSERT_EQ(S().waveOutOpen(&Out, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&OutLog),
                            CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(
      S().waveInOpen(&In, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&InLog), CALLBACK_FUNCTION),
      MMSYSERR_NOERROR);
  // Each direction gets two 800-byte buffers, which is 400 frames or 20 ms at this format.
  TBuffers I(2, 800), O(2, 800);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(S().waveInPrepareHeader(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(S().waveInAddBuffer(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(S().waveOutPrepareHeader(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(S().waveOutWrite(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // Only input is started, but the wait also needs both output buffers done, so written output
  // must play without a start.
  ASSERT_EQ(S().waveInStart(In), MMSYSERR_NOERROR);
  // The wait uses exact equality because each direction has just two buffers to return.
  ASSERT_TRUE(WaitFor([&] { return InLog.Count(MM_WIM_DATA) == 2 && OutLog.Count(MM_WOM_DONE) == 2; }));
  EXPECT_EQ(S().waveInReset(In), MMSYSERR_NOERROR);
  EXPECT_EQ(S().waveOutReset(Out), MMSYSERR_NOERROR);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(S().waveInUnprepareHeader(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(S().waveOutUnprepareHeader(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(S().waveInClose(In), MMSYSERR_NOERROR);
  EXPECT_EQ(S().waveOutClose(Out), MMSYSERR_NOERROR);
}

// Misuse is refused with the documented codes, and every code has a text.
TEST_P(SoundSystemContract, RefusesMisuseWithCodesThatHaveTexts) {
  const WAVEFORMATEX Good = PcmFormat(1, 16, 20000);
  WAVEFORMATEX Bad = Good;
  Bad.wFormatTag = 3;  // floating point
  TCallbackLog Log;
  // Every open in this test uses this one log, so any open notification from a refused or query
  // open would show up in its counts.
  const auto Inst = reinterpret_cast<uintptr_t>(&Log);
  HWAVEIN In = 0;
  HWAVEOUT Out = 0;
  std::vector<MMRESULT> Codes;
  // Expect checks each result and also keeps it, so the text checks further down cover every code
  // seen.
  auto Expect = [&](MMRESULT Got, MMRESULT Want, const char* What) {
    EXPECT_EQ(Got, Want) << What;
    Codes.push_back(Got);
  };
  Expect(S().waveInOpen(&In, 0, &Bad, &TCallbackLog::Callback, Inst, CALLBACK_FUNCTION), WAVERR_BADFORMAT,
         "float format");
  Expect(S().waveOutOpen(&Out, 1000, &Good, &TCallbackLog::Callback, Inst, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID,
         "device 1000");
  // A format query succeeds with a null callback and instance 0, and Out is not used afterwards.
  Expect(S().waveOutOpen(&Out, 0, &Good, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR, "format query");
  // 12345 was never handed out by an open. The null header must not matter, because the handle is
  // refused first.
  Expect(S().waveInAddBuffer(12345, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE, "no such handle");
  EXPECT_EQ(Log.Count(MM_WIM_OPEN) + Log.Count(MM_WOM_OPEN), 0) << "a refused or query open notifies nothing";

  // WAVE_MAPPER is accepted as a device id just as device 0 is.
  ASSERT_EQ(S().waveInOpen(&In, WAVE_MAPPER, &Good, &TCallbackLog::Callback, Inst, CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  TBuffers B(1, 4000);
  Expect(S().waveInAddBuffer(In, B[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED, "add unprepared");
  // Unpreparing a header that was never prepared still succeeds.
  Expect(S().waveInUnprepareHeader(In, B[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR, "unprepare unprepared");
  Expect(S().waveInPrepareHeader(In, B[0], sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM, "wrong header size");
  EXPECT_EQ(S().waveInClose(In), MMSYSERR_NOERROR);
  Expect(S().waveInClose(In), MMSYSERR_INVALHANDLE, "closed twice");

  // NOERROR needs no text. Every other code must have a non-empty text through both
  // waveInGetErrorTextA (via ErrorText) and waveOutGetErrorTextA.
  for (MMRESULT c : Codes) {
    if (c == MMSYSERR_NOERROR) continue;
    EXPECT_FALSE(ErrorText(c).empty()) << "code " << c;
    char Out2[MAXERRORLENGTH] = {};
    EXPECT_EQ(S().waveOutGetErrorTextA(c, Out2, sizeof Out2), MMSYSERR_NOERROR);
    EXPECT_GT(std::strlen(Out2), 0u);
  }
  // Small is filled with 'x' so that any byte the call writes stands out. With size 5 the text
  // fits in Small[0..3], Small[4] is the terminator, and Small[5] must still hold 'x'.
  char Small[8];
  std::memset(Small, 'x', sizeof Small);
  EXPECT_EQ(S().waveInGetErrorTextA(WAVERR_BADFORMAT, Small, 5), MMSYSERR_NOERROR);
  EXPECT_EQ(std::strlen(Small), 4u) << "text cut to fit, 0-terminated";
  EXPECT_EQ(Small[5], 'x') << "nothing written past the given size";
  char Text[MAXERRORLENGTH];
  // A number that is not one of the result codes must be refused with MMSYSERR_BADERRNUM.
  EXPECT_EQ(S().waveInGetErrorTextA(0xDEAD, Text, sizeof Text), MMSYSERR_BADERRNUM);
}

// A closed handle stays refused, also once other devices are open (and may
// sit where it sat); a handle of one direction is refused by the other's
// calls.
TEST_P(SoundSystemContract, ClosedHandlesStayRefusedWhileOthersAreOpen) {
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TCallbackLog Log;
  const auto Inst = reinterpret_cast<uintptr_t>(&Log);
  TBuffers B(2, 400);
  HWAVEOUT Closed = 0, Out = 0;
  HWAVEIN In = 0;
  // B[0] stays prepared when Closed is closed. That close must still succeed, and the header keeps
  // its flags for the refused write below.
  ASSERT_EQ(S().waveOutOpen(&Closed, 0, &Format, &TCallbackLog::Callback, Inst, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveOutPrepareHeader(Closed, B[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveOutClose(Closed), MMSYSERR_NOERROR);
  // New output and input opens come after the close, so the freed device may be reused. The old
  // handle value must still stay refused.
  ASSERT_EQ(S().waveOutOpen(&Out, 0, &Format, &TCallbackLog::Callback, Inst, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveInOpen(&In, 0, &Format, &TCallbackLog::Callback, Inst, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  EXPECT_NE(Out, Closed);
  EXPECT_EQ(S().waveOutWrite(Closed, B[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(S().waveOutReset(Closed), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(S().waveOutClose(Closed), MMSYSERR_INVALHANDLE);
  EXPECT_FALSE(B[0]->dwFlags & WHDR_INQUEUE) << "a refused write holds nothing";
  // Out and In are open and valid, but each is refused by the other direction's call.
  EXPECT_EQ(S().waveInAddBuffer(Out, B[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE) << "an output handle";
  EXPECT_EQ(S().waveOutWrite(In, B[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE) << "an input handle";
  // The open output still plays.
  ASSERT_EQ(S().waveOutPrepareHeader(Out, B[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(S().waveOutWrite(Out, B[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // This is EXPECT rather than ASSERT, so the devices are still reset and closed if the wait times
  // out.
  EXPECT_TRUE(WaitFor([&] { return Log.Count(MM_WOM_DONE) == 1; }));
  ASSERT_EQ(S().waveOutReset(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(S().waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(S().waveInClose(In), MMSYSERR_NOERROR);
  // This write uses the handle that was just closed, and it must be refused like Closed was.
  EXPECT_EQ(S().waveOutWrite(Out, B[1], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE) << "a write after close";
}

// Output capabilities and volume: a product name, and a volume that can be
// read as one value.
TEST_P(SoundSystemContract, ReportsOutputCapabilitiesAndVolume) {
  ASSERT_GE(S().waveInGetNumDevs(), 1u);
  ASSERT_GE(S().waveOutGetNumDevs(), 1u);
  WAVEOUTCAPSA Caps;
  ASSERT_EQ(S().waveOutGetDevCapsA(0, &Caps, sizeof Caps), MMSYSERR_NOERROR);
  EXPECT_GT(std::strlen(Caps.szPname), 0u);
  // The name must be shorter than MAXPNAMELEN, so it ends with a terminator inside szPname.
  EXPECT_LT(std::strlen(Caps.szPname), size_t{MAXPNAMELEN});
  EXPECT_NE(Caps.dwFormats, 0u);
  uint32_t Volume = 0;
  EXPECT_EQ(S().waveOutGetVolume(0, &Volume), MMSYSERR_NOERROR);
  // An index equal to the device count is one past the last device, so it must be refused as a bad
  // device id.
  EXPECT_EQ(S().waveOutGetDevCapsA(S().waveOutGetNumDevs(), &Caps, sizeof Caps), MMSYSERR_BADDEVICEID);
}

// Mixer: destinations and sources numbered, line ids unique, every control
// listed and readable; a volume change comes back as a notification with the
// control's id; nothing after close.
TEST_P(SoundSystemContract, MixerListsLinesAndReportsChanges) {
  ASSERT_GE(S().mixerGetNumDevs(), 1u);
  MIXERCAPSA Caps;
  ASSERT_EQ(S().mixerGetDevCapsA(0, &Caps, sizeof Caps), MMSYSERR_NOERROR);
  ASSERT_GE(Caps.cDestinations, 1u);
  TCallbackLog Log;
  HMIXER Mixer = 0;
  ASSERT_EQ(S().mixerOpen(&Mixer, 0, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&Log), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);

  std::vector<uint32_t> LineIDs;
  uint32_t Volume = 0, VolumeChannels = 0;
  // Visit records the line id, checks the name and channel count, and reads every volume, mute or
  // peak-meter control. The first volume control it meets is kept, with its line's channel count,
  // for the change test.
  auto Visit = [&](MIXERLINEA& Line) {
    LineIDs.push_back(Line.dwLineID);
    EXPECT_GT(std::strlen(Line.szName), 0u);
    EXPECT_GE(Line.cChannels, 1u);
    if (Line.cControls == 0) return;
    std::vector<MIXERCONTROLA> Controls(Line.cControls);
    MIXERLINECONTROLSA Query;
    Query.dwLineID = Line.dwLineID;
    Query.cControls = Line.cControls;
    Query.pamxctrl = Controls.data();
    ASSERT_EQ(S().mixerGetLineControlsA(Mixer, &Query, MIXER_GETLINECONTROLSF_ALL), MMSYSERR_NOERROR);
    for (auto& c : Controls) {
      if (c.dwControlType != MIXERCONTROL_CONTROLTYPE_VOLUME && c.dwControlType != MIXERCONTROL_CONTROLTYPE_MUTE &&
          c.dwControlType != MIXERCONTROL_CONTROLTYPE_PEAKMETER)
        continue;
      // A mute is read as one value; volume and peak meter give one value per channel of the line.
      const uint32_t Channels = c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE ? 1 : Line.cChannels;
      int32_t Values[8] = {};
      MIXERCONTROLDETAILS d;
      d.dwControlID = c.dwControlID;
      // Capping cChannels at 8 keeps the request within the eight slots of Values.
      d.cChannels = std::min<uint32_t>(Channels, 8);
      d.paDetails = Values;
      EXPECT_EQ(S().mixerGetControlDetailsA(Mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR)
          << Line.szName << " control " << c.dwControlID;
      // Volume stays 0 until the first volume control is seen; later volume controls are read but
      // not chosen.
      if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && Volume == 0) {
        Volume = c.dwControlID;
        VolumeChannels = Line.cChannels;
      }
    }
  };
  // Destinations run from 0 to cDestinations - 1, and each one is followed by its cConnections
  // sources. The numbers reported back must match the ones asked for.
  for (uint32_t d = 0; d < Caps.cDestinations; ++d) {
    MIXERLINEA Dest;
    Dest.dwDestination = d;
    ASSERT_EQ(S().mixerGetLineInfoA(Mixer, &Dest, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(Dest.dwDestination, d);
    Visit(Dest);
    for (uint32_t s = 0; s < Dest.cConnections; ++s) {
      MIXERLINEA Src;
      Src.dwDestination = d;
      Src.dwSource = s;
      ASSERT_EQ(S().mixerGetLineInfoA(Mixer, &Src, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
      EXPECT_EQ(Src.dwDestination, d);
      EXPECT_EQ(Src.dwSource, s);
      Visit(Src);
    }
  }
  std::vector<uint32_t> Sorted = LineIDs;
  // After sorting, any duplicate ids sit next to each other, so adjacent_find returning end()
  // means every id is unique.
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(std::adjacent_find(Sorted.begin(), Sorted.end()), Sorted.end()) << "line ids unique";
  MIXERLINEA Missing;
  // Asking for the destination index equal to the count must fail, with whatever error code.
  Missing.dwDestination = Caps.cDestinations;
  EXPECT_NE(S().mixerGetLineInfoA(Mixer, &Missing, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);

  if (Volume != 0 && Target->MixerVolumeSettable()) {
    uint32_t Old[8] = {}, New[8] = {};
    MIXERCONTROLDETAILS d;
    d.dwControlID = Volume;
    d.cChannels = std::min<uint32_t>(VolumeChannels, 8);
    d.paDetails = Old;
    ASSERT_EQ(S().mixerGetControlDetailsA(Mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    // Each channel gets a value that differs from the old one and stays within 0..65535. For
    // example, 40000 becomes 20000, and 10000 becomes 30000. The largest result is 32767 + 20000 =
    // 52767.
    for (uint32_t c = 0; c < d.cChannels; ++c) New[c] = Old[c] >= 32768 ? Old[c] / 2 : Old[c] + 20000;
    d.paDetails = New;
    ASSERT_EQ(S().mixerSetControlDetails(Mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return Log.Count(MM_MIXM_CONTROL_CHANGE) >= 1; }));
    bool Seen = false;
    // Only control changes may reach this log, each on a device thread, and at least one must
    // carry the volume control's id in Param2.
    for (auto& e : Log.Snapshot()) {
      EXPECT_EQ(e.Msg, uint32_t{MM_MIXM_CONTROL_CHANGE});
      EXPECT_NE(e.Thread, std::this_thread::get_id());
      Seen = Seen || e.Param2 == Volume;
    }
    EXPECT_TRUE(Seen) << "the change names the control";
    uint32_t Back[8] = {};
    d.paDetails = Back;
    ASSERT_EQ(S().mixerGetControlDetailsA(Mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    // The read-back may differ from the value set by up to 1% of the 0..65535 range, about 655.
    for (uint32_t c = 0; c < d.cChannels; ++c) EXPECT_NEAR(Back[c], New[c], 65535 / 100.0);
    d.paDetails = Old;
    // The old values are written back, leaving the mixer as the test found it.
    EXPECT_EQ(S().mixerSetControlDetails(Mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(S().mixerClose(Mixer), MMSYSERR_NOERROR);
  Log.Closed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Log.AfterClose, 0);
  MIXERLINEA Dest;
  // Dest is left unfilled, and the closed mixer handle must be refused before any field is read.
  EXPECT_EQ(S().mixerGetLineInfoA(Mixer, &Dest, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_INVALHANDLE);
}

// Destroying the sound system with devices open and running closes them:
// held buffers come back, the close notifications run, nothing runs after.
TEST_P(SoundSystemContract, DestructionClosesWhatIsOpen) {
  const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
  TCallbackLog InLog, OutLog, MixLog;
  // The buffers and logs live outside the inner scope and outlive Target.reset, so the closing
  // system can still return headers into them and log.
  TBuffers I(3, 4000), O(3, 4000);
  {
    HWAVEIN In = 0;
    HWAVEOUT Out = 0;
    HMIXER Mixer = 0;
    ASSERT_EQ(S().waveInOpen(&In, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&InLog),
                             CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(S().waveOutOpen(&Out, 0, &Format, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&OutLog),
                              CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(
        S().mixerOpen(&Mixer, 0, &TCallbackLog::Callback, reinterpret_cast<uintptr_t>(&MixLog), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(S().waveInPrepareHeader(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(S().waveInAddBuffer(In, I[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(S().waveOutPrepareHeader(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(S().waveOutWrite(Out, O[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(S().waveInStart(In), MMSYSERR_NOERROR);
  }
  // The system is destroyed with input running, output written and the mixer open. TearDown's
  // later reset then finds the pointer already empty.
  Target.reset();
  InLog.Closed = OutLog.Closed = MixLog.Closed = true;
  // There was no WaitFor, so destruction itself must return all three buffers in each direction
  // and deliver the close notifications.
  EXPECT_EQ(InLog.Count(MM_WIM_DATA), 3);
  EXPECT_EQ(OutLog.Count(MM_WOM_DONE), 3);
  EXPECT_EQ(InLog.Snapshot().back().Msg, MM_WIM_CLOSE);
  EXPECT_EQ(OutLog.Snapshot().back().Msg, MM_WOM_CLOSE);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // MixLog gets no entries in this test, but a mixer callback after destruction would still show
  // up here.
  EXPECT_EQ(InLog.AfterClose + OutLog.AfterClose + MixLog.AfterClose, 0);
}

}  // namespace quellmarin::testing
