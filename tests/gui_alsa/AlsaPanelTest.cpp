// The mixer rows and the sound-system report on ALSA: the file-backed test
// configuration (a sound card's mixer with every line) and a PulseAudio server
// (its mixer has only "Master" and "Capture").

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alsa/AlsaTestConfig.h"
#include "alsa/PulseServer.h"
#include "app/panels/DevicePanel.h"
#include "app/panels/HealthPanel.h"
#include "app/MainWindow.h"
#include "app/panels/MixerPanel.h"
#include "app/widgets/ErrorBox.h"
#include "audio/SoundSystemReport.h"
#include "soundsystem/alsa/AlsaSoundSystem.h"

namespace quellmarin::testing {
namespace {

namespace fs = std::filesystem;

// Runs Step until Done holds or Seconds pass; whether it held.
bool WaitFor(const std::function<bool()>& Done, const std::function<void()>& Step, double Seconds = 10) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The capability report of a wave device (WAVE_MAPPER: ALSA's default) and
// mixer 0 on the ALSA sound system as configured now: its four texts, the
// first naming the device as ALSA does, with the devices it opened closed
// again and OnPlayed raised once.
void CheckReport(uint32_t DeviceID, const std::string& DeviceName, const std::string& MixerLines) {
  TAlsaSoundSystem Sys;
  TMessageQueue Queue;
  TAudio Audio(nullptr, Sys, Queue);
  int Played = 0;
  Audio.OnPlayed = [&](TPersistent*) { ++Played; };
  Audio.SetAudioDeviceID(DeviceID);
  std::vector<std::string> Lines;
  ReportSoundSystem(&Audio, [&](const std::string& Line) { Lines.push_back(Line); });
  ASSERT_EQ(Lines.size(), 4u);
  EXPECT_EQ(Lines[0], DeviceName);
  EXPECT_TRUE(Lines[1].rfind("Full-duplex support, ", 0) == 0) << Lines[1];
  EXPECT_NE(Lines[1].find(" kHz, "), std::string::npos) << Lines[1];
  EXPECT_NE(Lines[1].find("-bit, Playback Controls: "), std::string::npos) << Lines[1];
  EXPECT_FALSE(Lines[2].empty());
  EXPECT_EQ(Lines[3], "Mixer devices present: 1. DeviceID 0 has:" + MixerLines);

  EXPECT_TRUE(WaitFor([&] { return Played > 0; }, [&] { Queue.ProcessMessages(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Queue.ProcessMessages();
  EXPECT_EQ(Played, 1);
  EXPECT_FALSE(Audio.Recorder()->DeviceOpen());
  EXPECT_FALSE(Audio.Player()->DeviceOpen());
  // The devices are free again.
  EXPECT_TRUE(Audio.Recorder()->Open()) << Audio.ErrorMessage();
  Audio.Recorder()->Close();
}

TEST(AlsaReport, FileBackedSoundCard) {
  TAlsaTestConfig Config;
  const std::string Mixer =
      "\r\nMaster Volume: Wave, Microphone, Line In, \r\nRecording Control: Microphone, Line In, ";
  {
    SCOPED_TRACE("a listed device");
    CheckReport(0, "ALSA \"qmcard\" (Quellmarin test card)", Mixer);
  }
  {
    SCOPED_TRACE("the default device");
    CheckReport(WAVE_MAPPER, "ALSA \"default\"", Mixer);
  }
}

// A default device that cannot be opened: no description, and the reason.
TEST(AlsaReport, DefaultDeviceThatCannotBeOpenedGivesItsReason) {
  TAlsaTestConfig Config({}, "pcm.!default { type qmfault busy true }\n");
  TAlsaSoundSystem Sys;
  TMessageQueue Queue;
  TAudio Audio(nullptr, Sys, Queue);
  std::vector<std::string> Lines;
  EXPECT_FALSE(ReportSoundSystem(&Audio, [&](const std::string& Line) { Lines.push_back(Line); }));
  ASSERT_EQ(Lines.size(), 4u);
  EXPECT_EQ(Lines[0], "");
  EXPECT_EQ(Lines[1], "");
  EXPECT_NE(Audio.ErrorMessage().find("\"default\""), std::string::npos) << Audio.ErrorMessage();
}

class PulsePanel : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Server.Ready()) GTEST_SKIP() << "PulseAudio could not be started for the test: " << Server.Why();
    ErrorBoxHook = [this](const QString& Text) { Errors.push_back(Text.toStdString()); };
  }
  void TearDown() override { ErrorBoxHook = nullptr; }

  // A listed device on the server, so that the report has a wave device 0.
  TPulseServer Server{"pcm.qmpulse { type pulse hint { show on description \"Test sound server\" } }\n"};
  std::vector<std::string> Errors;
};

TEST_F(PulsePanel, Report) {
  {
    SCOPED_TRACE("the server's listed device");
    CheckReport(0, "ALSA \"qmpulse\" (Test sound server)", "\r\nMaster Volume: \r\nRecording Control: ");
  }
  {
    SCOPED_TRACE("the default device");
    CheckReport(WAVE_MAPPER, "ALSA \"default\"", "\r\nMaster Volume: \r\nRecording Control: ");
  }
}

TEST_F(PulsePanel, MasterAndCaptureWorkAndTheMissingLinesAreDisabledAndNamedOnce) {
  ASSERT_EQ(Shell("pactl set-sink-volume qmsink 20%"), "");
  const fs::path Ini = fs::temp_directory_path() / ("qm_pulse_panel_" + std::to_string(::getpid()) + ".INI");
  TAlsaSoundSystem Sys;
  {
    TMainWindow F(Sys, Ini.string());
    F.RefreshTimer->stop();
    auto Pump = [&] { F.Queue().ProcessMessages(); };

    // Start-up: the sink's volume on the master row, the source's on both
    // input rows (the server has no Mic or Line input, only "Capture");
    // the rows with nothing to set disabled, each saying why.
    const std::string Status =
        "Mixer lines not found: Wave, Mic out, Line out; "
        "Line in and Mic in set the capture level \"Recording Control\"";
    EXPECT_EQ(F.Mixer->Slider(TMixerPanel::rowMaster)->value(), 20);
    EXPECT_TRUE(F.Mixer->Slider(TMixerPanel::rowMaster)->isEnabled());
    EXPECT_TRUE(F.Mixer->Box(TMixerPanel::rowMaster)->isEnabled());
    EXPECT_TRUE(F.Mixer->Box(TMixerPanel::rowMaster)->isChecked());
    for (auto Row : {TMixerPanel::rowWave, TMixerPanel::rowOutMic, TMixerPanel::rowOutLine}) {
      SCOPED_TRACE(Row);
      EXPECT_TRUE(F.Mixer->RowMissing(Row));
      EXPECT_FALSE(F.Mixer->Slider(Row)->isEnabled());
      EXPECT_FALSE(F.Mixer->Box(Row)->isEnabled());
      EXPECT_TRUE(F.Mixer->Slider(Row)->toolTip().contains("nothing to set"))
          << F.Mixer->Slider(Row)->toolTip().toStdString();
    }
    for (auto Row : {TMixerPanel::rowInMic, TMixerPanel::rowInLine}) {
      SCOPED_TRACE(Row);
      EXPECT_FALSE(F.Mixer->RowMissing(Row));
      EXPECT_TRUE(F.Mixer->RowOnCapture(Row));
      EXPECT_TRUE(F.Mixer->Slider(Row)->isEnabled());
      EXPECT_TRUE(F.Mixer->Box(Row)->isEnabled());
      EXPECT_TRUE(F.Mixer->Slider(Row)->toolTip().contains("capture level"))
          << F.Mixer->Slider(Row)->toolTip().toStdString();
    }
    EXPECT_EQ(F.StatusPanels[2]->text().toStdString(), Status);
    EXPECT_TRUE(Errors.empty());

    // An input row sets the server's capture level, and both rows follow it.
    F.Mixer->Slider(TMixerPanel::rowInMic)->setValue(40);
    EXPECT_NE(Shell("pactl get-source-volume qmsink.monitor").find(" 40% "), std::string::npos)
        << Shell("pactl get-source-volume qmsink.monitor");
    EXPECT_TRUE(WaitFor([&] { return F.Mixer->Slider(TMixerPanel::rowInLine)->value() == 40; }, Pump))
        << F.Mixer->Slider(TMixerPanel::rowInLine)->value();
    ASSERT_EQ(Shell("pactl set-source-volume qmsink.monitor 60%"), "");
    EXPECT_TRUE(WaitFor(
        [&] {
          return F.Mixer->Slider(TMixerPanel::rowInMic)->value() == 60 &&
                 F.Mixer->Slider(TMixerPanel::rowInLine)->value() == 60;
        },
        Pump))
        << F.Mixer->Slider(TMixerPanel::rowInMic)->value() << " " << F.Mixer->Slider(TMixerPanel::rowInLine)->value();

    // The master row drives the sink, and follows it.
    F.Mixer->Slider(TMixerPanel::rowMaster)->setValue(30);
    EXPECT_NE(Shell("pactl get-sink-volume qmsink").find(" 30% "), std::string::npos);
    F.Mixer->Box(TMixerPanel::rowMaster)->click();
    EXPECT_NE(Shell("pactl get-sink-mute qmsink").find("Mute: yes"), std::string::npos);
    ASSERT_EQ(Shell("pactl set-sink-volume qmsink 50%"), "");
    ASSERT_EQ(Shell("pactl set-sink-mute qmsink 0"), "");
    EXPECT_TRUE(WaitFor(
        [&] {
          return F.Mixer->Slider(TMixerPanel::rowMaster)->value() == 50 &&
                 F.Mixer->Box(TMixerPanel::rowMaster)->isChecked();
        },
        Pump))
        << F.Mixer->Slider(TMixerPanel::rowMaster)->value();

    // "Auto set audio" sets the master and capture rows and passes over the others.
    F.Mixer->AutoSetButton->click();
    Pump();
    EXPECT_EQ(F.Mixer->Slider(TMixerPanel::rowMaster)->value(), 70);
    EXPECT_NE(Shell("pactl get-sink-volume qmsink").find(" 70% "), std::string::npos);
    EXPECT_NE(Shell("pactl get-source-volume qmsink.monitor").find(" 70% "), std::string::npos);
    EXPECT_EQ(F.StatusPanels[2]->text().toStdString(), Status);
    EXPECT_TRUE(Errors.empty());
  }
  std::error_code Ec;
  fs::remove(Ini, Ec);
}

// The sound server ends and comes back while the window is open: the mixer
// reconnects without a restart, at a row's next write (which then reaches
// the new server) or at the once-a-second check; afterwards the rows drive
// and follow the new server.
TEST_F(PulsePanel, TheMixerReconnectsWhenTheServerComesBack) {
  struct Case {
    const char* Name;
    std::function<void(TMainWindow&, const std::function<void()>&)> Reconnect;
  };
  const Case Cases[] = {
      {"a row's write",
       [this](TMainWindow& F, const std::function<void()>&) {
         F.Mixer->Slider(TMixerPanel::rowMaster)->setValue(30);
         EXPECT_NE(Shell("pactl get-sink-volume qmsink").find(" 30% "), std::string::npos)
             << Shell("pactl get-sink-volume qmsink");
       }},
      {"the check",
       [](TMainWindow& F, const std::function<void()>& Pump) {
         EXPECT_TRUE(WaitFor([&] { return F.Mixer->KeepConnected(); }, Pump));
       }},
  };
  const fs::path Ini = fs::temp_directory_path() / ("qm_pulse_restart_" + std::to_string(::getpid()) + ".INI");
  TAlsaSoundSystem Sys;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMainWindow F(Sys, Ini.string());
    F.RefreshTimer->stop();
    F.Health->Timer->stop();
    auto Pump = [&] { F.Queue().ProcessMessages(); };
    const QString Before = F.StatusPanels[2]->text();
    ASSERT_TRUE(Server.Restart()) << Server.Why();
    C.Reconnect(F, Pump);
    EXPECT_EQ(F.StatusPanels[2]->text(), Before);
    // Connected again: the rows follow the server and drive it.
    ASSERT_EQ(Shell("pactl set-sink-volume qmsink 45%"), "");
    EXPECT_TRUE(WaitFor([&] { return F.Mixer->Slider(TMixerPanel::rowMaster)->value() == 45; }, Pump))
        << F.Mixer->Slider(TMixerPanel::rowMaster)->value();
    F.Mixer->Slider(TMixerPanel::rowInMic)->setValue(55);
    EXPECT_NE(Shell("pactl get-source-volume qmsink.monitor").find(" 55% "), std::string::npos)
        << Shell("pactl get-source-volume qmsink.monitor");
    EXPECT_FALSE(F.Mixer->KeepConnected());
    EXPECT_TRUE(Errors.empty());
  }
  std::error_code Ec;
  fs::remove(Ini, Ec);
}

}  // namespace
}  // namespace quellmarin::testing
