// The record-filter-play cycle on the virtual sound card's manual clock: the
// test says when an input buffer fills and when an output buffer has played.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtCharts/QValueAxis>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <sndfile.h>
#include <thread>

#include "GuiFixture.h"
#include "LoopDriver.h"

namespace quellmarin::testing {
namespace {

class CycleTest : public GuiTest {
protected:
  static constexpr size_t ReserveBytes = 2 * TLiveLoop::DefaultReserve;
  static constexpr int ChunksPerBlock = 10;  // the output's 10 ms chunks

  // These follow the cycle block by block: the latency of one block, where
  // every recorded buffer is a whole block.
  TMainWindow& OpenRecording() {
    TMainWindow& F = Open(TVirtualSoundCard::ckManual);
    F.LatencyList->setCurrentIndex(1);
    return F;
  }
  // Blocks fill on the card's thread; the loop's thread takes them from there.
  // Returns when the loop has finished with them.
  void Fill(int Count = 1) { ASSERT_TRUE(test::FeedBlocks(*Card, *Form->Loop(), Count)); }
  void WaitHandled(uint64_t Count) { ASSERT_TRUE(test::WaitHandled(*Form->Loop(), Count)); }
  void Finish(int Chunks = ChunksPerBlock) { Card->FinishOutput(Chunks); }
  static std::vector<uint8_t> Silence(size_t Bytes) { return std::vector<uint8_t>(Bytes, 0); }
  // The recorded samples of the block the last refresh showed.
  static void Keep(const TMainWindow& F, std::vector<uint8_t>& In) {
    ASSERT_NE(F.Shown(), nullptr);
    const auto* p = reinterpret_cast<const uint8_t*>(F.Shown()->Input);
    In.insert(In.end(), p, p + 2 * F.Shown()->Samples);
  }
};

TEST_F(CycleTest, SampleRecordsFiltersAndPlaysEveryBlockOnceInOrder) {
  TMainWindow& F = OpenRecording();
  F.SampleButton->click();
  EXPECT_TRUE(F.Recording());
  EXPECT_EQ(F.RunCaption->text(), "Recording");
  EXPECT_FALSE(F.QueryButton->isEnabled());

  // Steady state: one block in, one block out. The output keeps a short
  // reserve, so it never runs dry and the caption stays "Recording".
  std::vector<uint8_t> In;
  for (int k = 1; k <= 10; ++k) {
    Fill();
    EXPECT_TRUE(F.NewBlock());
    F.Refresh();
    EXPECT_FALSE(F.NewBlock());
    Keep(F, In);
    EXPECT_EQ(F.Loop()->Backlog(), k == 1 ? 0 : TLiveLoop::DefaultReserve) << k;
    Finish();
    EXPECT_EQ(F.RunCaption->text(), "Recording") << k;
  }
  EXPECT_FALSE(F.QueryButton->isEnabled());
  EXPECT_EQ(F.Loop()->Underruns(), 0u);
  EXPECT_EQ(F.Loop()->DroppedFrames() + F.Loop()->PaddedFrames(), 0);

  // The test signal's sweep starts at 100 Hz and rises slowly; its 1000 Hz
  // companion is half as strong.
  EXPECT_NEAR(F.DominantFrequencyLabel->text().toInt(), 110, 15);
  EXPECT_EQ(F.Spectrum->BarPoints().size(), 50);

  F.SampleButton->click();
  EXPECT_EQ(F.RunCaption->text(), "Idle");
  EXPECT_TRUE(F.QueryButton->isEnabled());
  EXPECT_EQ(Card->OpenWaveDevices(), 0);
  // Filter off: what was played is the reserve of silence, then every
  // recorded block unchanged and in order, as far as the output got.
  std::vector<uint8_t> Expected = Silence(ReserveBytes);
  Expected.insert(Expected.end(), In.begin(), In.end());
  const std::vector<uint8_t> Played = Card->Played();
  ASSERT_EQ(Played.size(), 10u * ChunksPerBlock * 400);
  EXPECT_TRUE(std::equal(Played.begin(), Played.end(), Expected.begin()));
}

// The loop never waits on the window: while the window's thread is busy for
// a second (a modal box, a slow redraw), blocks keep coming and going on the
// card's clock, none is lost and the output never runs dry.
TEST_F(CycleTest, BlocksFlowWhileTheWindowIsBusy) {
  TMainWindow& F = OpenRecording();
  std::vector<uint8_t> In(40 * 4000);
  std::atomic<int> Seen{0};
  F.Loop()->OnBlock = [&](const int16_t* Input, const int16_t*, int32_t Frames) {
    const int k = Seen.load();
    if (k < 40 && Frames == 2000) std::memcpy(&In[static_cast<size_t>(k) * 4000], Input, 4000);
    Seen.store(k + 1);
  };
  F.SampleButton->click();
  std::thread Clock([&] {
    for (int k = 0; k < 40; ++k) {
      EXPECT_TRUE(test::FeedBlocks(*Card, *F.Loop()));
      Card->FinishOutput(ChunksPerBlock);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the window's thread is busy
  Clock.join();
  EXPECT_EQ(Seen.load(), 40);
  EXPECT_EQ(F.Loop()->Underruns(), 0u);
  F.Refresh();
  EXPECT_EQ(F.RunCaption->text(), "Recording");
  F.SampleButton->click();
  F.Loop()->OnBlock = nullptr;
  std::vector<uint8_t> Expected = Silence(ReserveBytes);
  Expected.insert(Expected.end(), In.begin(), In.end());
  const std::vector<uint8_t> Played = Card->Played();
  ASSERT_EQ(Played.size(), 40u * ChunksPerBlock * 400);
  EXPECT_TRUE(std::equal(Played.begin(), Played.end(), Expected.begin()));
}

TEST_F(CycleTest, StatusBlinksOncePerBlock) {
  TMainWindow& F = OpenRecording();
  // The colour the caption is drawn in.
  auto Colour = [&] { return F.RunCaption->palette().color(F.RunCaption->foregroundRole()); };
  F.SampleButton->click();
  // The window's text colour, and its highlight made readable on the window.
  const QPalette Palette = F.palette();
  const QColor Steady = Palette.color(QPalette::WindowText);
  const QColor Blink = ReadableShade(Palette.color(QPalette::Window), Palette.color(QPalette::Highlight));
  ASSERT_NE(Steady, Blink);
  EXPECT_GE(ContrastRatio(Blink, Palette.color(QPalette::Window)), 4.5);
  EXPECT_EQ(Colour(), Steady);
  const QColor Expected[] = {Blink, Steady, Blink};
  for (const QColor& C : Expected) {
    Fill();
    F.Refresh();
    EXPECT_EQ(Colour(), C);
    Finish();
  }
  Fill(2);  // two blocks between refreshes: two blinks
  F.Refresh();
  EXPECT_EQ(Colour(), Blink);
  EXPECT_EQ(F.RunCaption->text(), "Recording");
  F.SampleButton->click();
  EXPECT_EQ(Colour(), Steady);  // a run ends in the steady colour
}

TEST_F(CycleTest, OutputThatRanDryStartsAgainWithItsReserveAndStaysRecording) {
  TMainWindow& F = OpenRecording();
  F.SampleButton->click();
  std::vector<uint8_t> In;
  Fill();
  F.Refresh();
  Keep(F, In);
  Finish(ChunksPerBlock + 3);  // the reserve and the block: the output runs dry
  Fill();
  F.Refresh();
  Keep(F, In);
  Finish(ChunksPerBlock + 4);
  EXPECT_EQ(F.RunCaption->text(), "Recording");
  EXPECT_FALSE(F.QueryButton->isEnabled());
  EXPECT_EQ(F.Loop()->Underruns(), 1u);
  EXPECT_EQ(F.Loop()->ReserveInUse(), TLiveLoop::DefaultReserve + TLiveLoop::ReserveStep);
  F.RefreshHealth();
  EXPECT_TRUE(F.StatusPanels[1]->text().startsWith("Overruns/underruns: 1")) << F.StatusPanels[1]->text().toStdString();
  std::vector<uint8_t> Expected = Silence(ReserveBytes);
  Expected.insert(Expected.end(), In.begin(), In.begin() + 4000);
  // After running dry the output keeps 10 ms more in reserve.
  const std::vector<uint8_t> Reserve = Silence(ReserveBytes + 2 * TLiveLoop::ReserveStep);
  Expected.insert(Expected.end(), Reserve.begin(), Reserve.end());
  Expected.insert(Expected.end(), In.begin() + 4000, In.end());
  EXPECT_TRUE(Card->Played() == Expected);
  F.SampleButton->click();
}

TEST_F(CycleTest, Trigger) {
  struct Case {
    bool TriggerOn;
    int Position;
    bool Delivered;
  };
  // The test signal peaks near 0.6 of full scale (about 19 700).
  const Case Cases[] = {{false, 0, true}, {true, 0, false}, {true, 90, true}, {true, 100, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.TriggerOn << " " << C.Position);
    TMainWindow& F = OpenRecording();
    F.TriggerLevelSlider->setValue(C.Position);
    F.TriggerBox->setChecked(C.TriggerOn);
    EXPECT_EQ(F.Audio->Recorder()->Triggered(), !C.TriggerOn);
    F.SampleButton->click();
    Fill(2);
    EXPECT_EQ(F.NewBlock(), C.Delivered);
    EXPECT_EQ(F.Loop()->Blocks(), C.Delivered ? 2u : 0u);
    EXPECT_EQ(F.Loop()->HeldBack(), C.Delivered ? 0u : 2u);
    EXPECT_EQ(F.RunCaption->text(), "Recording");
    // The badge says why the display stands still.
    F.Refresh();
    EXPECT_EQ(F.StateBadge->text(), C.Delivered ? "Running" : "Waiting for trigger");
    // In trigger mode every block must itself reach the level.
    if (C.TriggerOn) {
      EXPECT_FALSE(F.Audio->Recorder()->Triggered());
    }
    F.SampleButton->click();
    Form.reset();
  }
}

TEST_F(CycleTest, TriggerLevelFollowsTheSlider) {
  TMainWindow& F = Open();
  const std::pair<int, int> Cases[] = {{0, 32767}, {90, 3277}, {50, 16384}, {100, 0}};
  for (auto [Position, Level] : Cases) {
    F.TriggerLevelSlider->setValue(Position);
    EXPECT_EQ(F.Audio->Recorder()->TrigLevel(), Level) << Position;
    EXPECT_EQ(F.TriggerLevelLabel->text(), QString::number(Position));
  }
}

// Every way a run ends by itself reaches the window: the button comes up,
// the caption reads "Idle" and the status bar says why; the next press
// starts a new run.
TEST_F(CycleTest, RunsThatEndByThemselvesBringTheButtonUpWithTheReason) {
  struct Case {
    const char* Name;
    bool Trigger;
    std::function<void(TVirtualSoundCard&)> Fault;
    const char* Reason;
  };
  const Case Cases[] = {
      {"empty buffer", false, [](TVirtualSoundCard& C) { C.ReturnInput(0); },
       "Recording ended: the input device delivered no more sound"},
      // The trigger holds back quiet blocks, never the end of the input.
      {"input vanishes in trigger mode", true, [](TVirtualSoundCard& C) { C.VanishInput(); },
       "Recording ended: the input device delivered no more sound (the virtual input device was taken away)"},
      {"hand-back fails", false,
       [](TVirtualSoundCard& C) {
         C.InjectFault("waveInAddBuffer", MMSYSERR_NOMEM, "no room for the buffer");
         C.FillInput(1);
       },
       "Error adding input buffer: no room for the buffer"},
      {"output fails for good", false,
       [](TVirtualSoundCard& C) {
         C.InjectFault("waveOutWrite", MMSYSERR_NODRIVER, "the output is gone");
         C.InjectFault("waveOutOpen", MMSYSERR_NODRIVER, "the output is gone");
         C.FillInput(1);
       },
       "Error writing to the output device: the output is gone"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMainWindow& F = OpenRecording();
    F.TriggerLevelSlider->setValue(100);
    F.TriggerBox->setChecked(C.Trigger);
    F.SampleButton->click();
    Fill();
    const uint64_t Before = F.Loop()->Handled();
    C.Fault(*Card);
    WaitHandled(Before + 1);
    // A failed output is given up on the output keeper's thread.
    EXPECT_TRUE(test::WaitUntil([&] { return F.Loop()->State() == TLiveLoop::rsEnded; }, "the run ending"));
    F.Refresh();
    EXPECT_EQ(F.RunCaption->text(), "Idle");
    EXPECT_FALSE(F.SampleButton->isChecked());
    EXPECT_FALSE(F.Recording());
    EXPECT_FALSE(F.Audio->Recorder()->DeviceOpen());
    EXPECT_EQ(F.StatusPanels[2]->text().toStdString(), C.Reason);
    Card->ClearFaults();
    if (std::string(C.Name) != "input vanishes in trigger mode") {
      F.SampleButton->click();
      EXPECT_TRUE(F.Recording());
      F.SampleButton->click();
    }
    Form.reset();
  }
}

// An output write that fails once is recovered: the output is reopened, the
// restart counted and shown, and recording goes on.
TEST_F(CycleTest, OutputThatFailsOnceIsReopened) {
  TMainWindow& F = OpenRecording();
  F.SampleButton->click();
  Fill();
  Card->InjectFault("waveOutWrite", MMSYSERR_NOMEM, "a hiccup", 0, 1);
  Fill();
  // The output keeper reopens the output on its own thread.
  EXPECT_TRUE(test::WaitUntil([&] { return F.Loop()->OutputRestarts() == 1; }, "the output reopened"));
  F.Refresh();
  EXPECT_EQ(F.Loop()->State(), TLiveLoop::rsRunning);
  EXPECT_EQ(F.Loop()->OutputRestarts(), 1u);
  EXPECT_EQ(F.RunCaption->text(), "Recording");
  F.RefreshHealth();
  EXPECT_TRUE(F.StatusPanels[1]->text().startsWith("Overruns/underruns: 1"));
  F.SampleButton->click();
}

// The state badge follows the run, Space starts and stops it where no control
// uses the key, F freezes; the dropouts in the status bar are the health box's
// figures for the run under way (a new run starts from none).
TEST_F(CycleTest, BadgeKeysAndDropoutsFollowTheRun) {
  TMainWindow& F = OpenRecording();
  EXPECT_EQ(F.StateBadge->text(), "Idle");
  const auto Press = [&](Qt::Key Key) {
    // To a control that does not use the key: it reaches the window.
    QKeyEvent Down(QEvent::KeyPress, Key, Qt::NoModifier, Key == Qt::Key_Space ? " " : "f");
    QApplication::sendEvent(F.DominantFrequencyLabel, &Down);
  };
  Press(Qt::Key_Space);
  ASSERT_TRUE(F.Recording());
  EXPECT_EQ(F.StateBadge->text(), "Running");
  Press(Qt::Key_F);
  EXPECT_TRUE(F.FreezeButton->isChecked());
  EXPECT_EQ(F.StateBadge->text(), "Frozen");
  Press(Qt::Key_F);
  EXPECT_EQ(F.StateBadge->text(), "Running");

  // A dropout in this run: shown as the health box counts it.
  Fill();
  Card->InjectFault("waveOutWrite", MMSYSERR_NOMEM, "a hiccup", 0, 1);
  Fill();
  EXPECT_TRUE(test::WaitUntil([&] { return F.Loop()->OutputRestarts() == 1; }, "the output reopened"));
  F.Refresh();
  F.RefreshHealth();
  const THealthFigures& Health = F.Health->Figures();
  EXPECT_EQ(F.StatusPanels[1]->text().section(',', 0, 0),
            QString("Overruns/underruns: %1").arg(Health.Overruns + Health.Underruns));
  EXPECT_EQ(Health.Overruns + Health.Underruns, 1u);
  Press(Qt::Key_Space);
  EXPECT_FALSE(F.Recording());
  EXPECT_EQ(F.StateBadge->text(), "Idle");
  Card->ClearFaults();
  // The next run has had none.
  Press(Qt::Key_Space);
  ASSERT_TRUE(F.Recording());
  Fill();
  F.Refresh();
  F.RefreshHealth();
  EXPECT_EQ(F.Health->Figures().Overruns + F.Health->Figures().Underruns, 0u);
  EXPECT_EQ(F.StatusPanels[1]->text(), "");
  F.SampleButton->click();
}

TEST_F(CycleTest, FailedStartIsShownAndTheButtonComesUp) {
  TMainWindow& F = OpenRecording();
  Card->InjectFault("waveInOpen", MMSYSERR_ALLOCATED, "the input is busy", 0, 1);
  F.SampleButton->click();
  EXPECT_TRUE(F.StatusPanels[2]->text().startsWith("Could not open the input device for recording:"))
      << F.StatusPanels[2]->text().toStdString();
  EXPECT_TRUE(F.StatusPanels[2]->text().contains("the input is busy"));
  EXPECT_EQ(F.RunCaption->text(), "Idle");
  EXPECT_FALSE(F.SampleButton->isChecked());
  EXPECT_FALSE(F.Recording());
  F.SampleButton->click();  // the next press records
  EXPECT_EQ(F.RunCaption->text(), "Recording");
  F.SampleButton->click();
}

TEST_F(CycleTest, OutputThatCannotOpenIsShown) {
  TMainWindow& F = OpenRecording();
  Card->InjectFault("waveOutOpen", MMSYSERR_ALLOCATED, "the output is busy");
  F.SampleButton->click();
  Fill();
  EXPECT_EQ(F.RunCaption->text(), "Recording");  // recording and the display go on
  EXPECT_TRUE(F.StatusPanels[2]->text().contains("the output is busy")) << F.StatusPanels[2]->text().toStdString();
  F.SampleButton->click();
  EXPECT_TRUE(F.QueryButton->isEnabled());
}

TEST_F(CycleTest, PressingSampleRestartsSpectrumPeakHold) {
  TMainWindow& F = OpenRecording();
  F.SampleButton->click();
  for (int i = 0; i < 2; ++i) {
    Fill();
    F.Refresh();
    Finish();
  }
  EXPECT_GT(F.Spectrum->AmplitudeAxis->max(), 1000);
  F.SampleButton->click();
  F.SampleButton->click();
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->max(), 1);
  F.SampleButton->click();
}

TEST_F(CycleTest, ClosingWhileRecordingStopsBothDevicesFirst) {
  TMainWindow& F = OpenRecording();
  F.SampleButton->click();
  Fill();
  EXPECT_EQ(Card->OpenWaveDevices(), 2);
  F.close();
  EXPECT_EQ(Card->OpenWaveDevices(), 0);
  EXPECT_NE(GetSettings().find("ExpDecayOn=0"), std::string::npos);
}

// Recording to a WAV file from the File menu: the file holds every block as
// played (and, with the input chosen, as recorded on the right channel), the
// length shows while it records, the file is finished when recording stops
// or the window closes (while the run goes on), and a file that cannot be
// made is named with why.
TEST_F(CycleTest, RecordingToWavKeepsThePlayedBlocks) {
  for (bool WithInput : {false, true}) {
    SCOPED_TRACE(WithInput);
    const std::string Wav = (Folder / "take.wav").string();
    TMainWindow& F = OpenRecording();
    F.RecordInputAction->setChecked(WithInput);
    SaveNameHook = [&](const QString&, const QString& Filter) {
      EXPECT_TRUE(Filter.contains("*.wav"));
      return QString::fromStdString(Wav);
    };
    F.RecordAction->trigger();
    SaveNameHook = nullptr;
    ASSERT_TRUE(F.RecordingToFile());
    EXPECT_TRUE(F.RecordAction->isChecked());
    // The recording started a run.
    EXPECT_TRUE(F.SampleButton->isChecked());
    EXPECT_TRUE(F.Recording());
    std::vector<uint8_t> In, Out;
    for (int k = 0; k < 25; ++k) {
      Fill();
      F.Refresh();
      Keep(F, In);
      const auto* p = reinterpret_cast<const uint8_t*>(F.Shown()->Output);
      Out.insert(Out.end(), p, p + 2 * F.Shown()->Samples);
      Finish();
    }
    EXPECT_EQ(F.RecordingLabel->text(), QString("\u25CF REC 0:02"));
    EXPECT_TRUE(F.RecordingLabel->toolTip().endsWith("take.wav"));
    EXPECT_EQ(F.StateBadge->text(), "Running");
    if (WithInput) {
      // Closing the window finishes the file.
      F.close();
    } else {
      F.RecordAction->trigger();
      F.SampleButton->click();
    }
    EXPECT_FALSE(F.RecordingToFile());
    EXPECT_FALSE(F.RecordAction->isChecked());
    EXPECT_TRUE(Errors.empty());

    SF_INFO Info{};
    SNDFILE* File = sf_open(Wav.c_str(), SFM_READ, &Info);
    ASSERT_NE(File, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(Info.samplerate, 20000);
    ASSERT_EQ(Info.channels, WithInput ? 2 : 1);
    ASSERT_EQ(Info.frames, 25 * 2000);
    std::vector<int16_t> Samples(static_cast<size_t>(Info.frames * Info.channels));
    EXPECT_EQ(sf_readf_short(File, Samples.data(), Info.frames), Info.frames);
    sf_close(File);
    const auto* Played = reinterpret_cast<const int16_t*>(Out.data());
    const auto* Recorded = reinterpret_cast<const int16_t*>(In.data());
    for (sf_count_t i = 0; i < Info.frames; ++i) {
      ASSERT_EQ(Samples[static_cast<size_t>(i * Info.channels)], Played[i]) << i;
      if (WithInput) {
        ASSERT_EQ(Samples[static_cast<size_t>(i * 2 + 1)], Recorded[i]) << i;
      }
    }
    Form.reset();
    // The choice of the input channel is kept.
    EXPECT_EQ(GetSettings().find("RecordInput=1") != std::string::npos, WithInput);
  }
  // A folder that does not exist: nothing records, the menu entry stays
  // unchecked, and the message names the file.
  const std::string Bad = (Folder / "missing" / "take.wav").string();
  TMainWindow& F = OpenRecording();
  SaveNameHook = [&](const QString&, const QString&) { return QString::fromStdString(Bad); };
  F.RecordAction->trigger();
  SaveNameHook = nullptr;
  EXPECT_FALSE(F.RecordingToFile());
  EXPECT_FALSE(F.RecordAction->isChecked());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("Unable to write to " + Bad + ": ", 0), 0u) << Errors[0];
  EXPECT_EQ(F.StatusPanels[2]->text().toStdString(), Errors[0]);
}

// A recording ends with the run that feeds it, whether the run was stopped or
// ended by itself: the file holds the run's blocks and is finished, the
// status bar says so (after the run's end), and a later run is not joined
// to it without a mark.
// "Latency": "Low" by default, the recorder then delivering 10 ms periods
// that the window still sees gathered into whole blocks; "One block" is kept
// under its own key, which a file gets only once the choice was changed.
TEST_F(CycleTest, LowLatencyIsTheDefaultAndOneBlockIsKeptUnderItsOwnKey) {
  {
    TMainWindow& F = Open();
    EXPECT_EQ(F.LatencyList->currentText(), "Low");
    F.SampleButton->click();
    ASSERT_TRUE(F.Recording());
    EXPECT_EQ(F.Audio->Recorder()->NoSamples(), TLiveLoop::PeriodFrames);
    ASSERT_TRUE(test::FeedWholeBlock(*Card, *F.Loop()));
    F.Refresh();
    ASSERT_NE(F.Shown(), nullptr);
    EXPECT_EQ(F.Shown()->Samples, 2000);
    EXPECT_EQ(F.Loop()->Blocks(), 1u);
    F.SampleButton->click();
    F.close();
    Form.reset();
    EXPECT_EQ(GetSettings().find("Latency"), std::string::npos) << GetSettings();
  }
  {
    TMainWindow& F = Open();
    F.LatencyList->setCurrentIndex(1);
    F.SampleButton->click();
    EXPECT_EQ(F.Audio->Recorder()->NoSamples(), 2000);
    Fill();
    EXPECT_EQ(F.Loop()->Blocks(), 1u);
    F.SampleButton->click();
    F.close();
    Form.reset();
    EXPECT_NE(GetSettings().find("Latency=1"), std::string::npos) << GetSettings();
  }
  EXPECT_EQ(Open().LatencyList->currentText(), "One block");
}

TEST_F(CycleTest, ARecordingEndsWithTheRunThatFedIt) {
  struct Case {
    const char* Name;
    std::function<void(TMainWindow&, TVirtualSoundCard&)> End;
    const char* Reason;  // what the status bar says first
  };
  const Case Cases[] = {
      {"Sample released", [](TMainWindow& F, TVirtualSoundCard&) { F.SampleButton->click(); }, ""},
      {"the input vanished",
       [](TMainWindow& F, TVirtualSoundCard& C) {
         C.VanishInput();
         EXPECT_TRUE(test::WaitUntil([&] { return F.Loop()->State() == TLiveLoop::rsEnded; }, "the run ending"));
         F.Refresh();
       },
       "Recording ended: the input device delivered no more sound (the virtual input device was taken away); "},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Wav = (Folder / "take.wav").string();
    TMainWindow& F = OpenRecording();
    SaveNameHook = [&](const QString&, const QString&) { return QString::fromStdString(Wav); };
    F.RecordAction->trigger();  // a run starts with the recording
    SaveNameHook = nullptr;
    ASSERT_TRUE(F.RecordingToFile());
    std::vector<int16_t> Out;
    for (int k = 0; k < 5; ++k) {
      Fill();
      F.Refresh();
      Out.insert(Out.end(), F.Shown()->Output, F.Shown()->Output + F.Shown()->Samples);
      Finish();
    }
    C.End(F, *Card);
    EXPECT_FALSE(F.RecordingToFile());
    EXPECT_FALSE(F.RecordAction->isChecked());
    EXPECT_EQ(F.StatusPanels[2]->text().toStdString(), std::string(C.Reason) + "Recorded 0.5 s to " + Wav);
    EXPECT_TRUE(Errors.empty());
    Card->ClearFaults();
    if (std::string(C.Name) == "Sample released") {
      // The next run records nothing into the finished file.
      F.SampleButton->click();
      Fill(3);
      F.Refresh();
      F.SampleButton->click();
    }
    SF_INFO Info{};
    SNDFILE* File = sf_open(Wav.c_str(), SFM_READ, &Info);
    ASSERT_NE(File, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(Info.frames, 5 * 2000);
    std::vector<int16_t> Samples(static_cast<size_t>(Info.frames));
    EXPECT_EQ(sf_readf_short(File, Samples.data(), Info.frames), Info.frames);
    sf_close(File);
    EXPECT_EQ(Samples, Out);
    Form.reset();
  }
}

// The recorder's release failing at "Sample"'s release is said in the status
// bar; the run ends all the same.
TEST_F(CycleTest, AFailedRecorderStopIsShown) {
  TMainWindow& F = OpenRecording();
  F.SampleButton->click();
  Fill();
  Card->InjectFault("waveInClose", MMSYSERR_ERROR, "busy", 0, 1);
  F.SampleButton->click();
  EXPECT_EQ(F.StatusPanels[2]->text(), "Error closing input device");
  EXPECT_EQ(F.RunCaption->text(), "Idle");
  EXPECT_FALSE(F.Recording());
}

// Start-up that cannot make the live loop leaves a window that works: idle,
// saying why, its handlers and refresh running without a loop, and closing
// saves the settings.
TEST_F(CycleTest, TheWindowWorksWithoutALiveLoop) {
  TMainWindow::MakeLoopHook = [](TAudio&, TProcessingEngine&) -> std::unique_ptr<TLiveLoop> { throw std::bad_alloc(); };
  TMainWindow& F = OpenRecording();
  TMainWindow::MakeLoopHook = nullptr;
  ASSERT_EQ(F.Loop(), nullptr);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(F.StatusPanels[2]->text().toStdString(), "Nothing can be recorded: start-up failed (" + Errors[0] + ")");
  F.Refresh();
  F.RefreshHealth();
  F.SampleButton->click();
  EXPECT_FALSE(F.SampleButton->isChecked());
  EXPECT_EQ(F.RunCaption->text(), "Idle");
  EXPECT_EQ(F.StatusPanels[2]->text(), "Nothing can be recorded: start-up failed");
  F.TriggerBox->click();
  SaveNameHook = [&](const QString&, const QString&) { return QString::fromStdString((Folder / "x.wav").string()); };
  F.RecordAction->trigger();
  SaveNameHook = nullptr;
  EXPECT_FALSE(F.RecordingToFile());
  EXPECT_FALSE(F.RecordAction->isChecked());
  F.Spectrum->OnEqualize();
  F.Refresh();
  F.close();
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_NE(GetSettings().find("[SETTINGS]"), std::string::npos);
}

}  // namespace
}  // namespace quellmarin::testing
