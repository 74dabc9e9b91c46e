// The main window on PipeWire, against the test's own headless server: the
// device lists follow the graph, a saved device that comes back is used, a
// run whose sink leaves ends with its reason, and what another program plays
// into a sink comes out of the program filtered when that sink's monitor is
// the input.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/MainWindow.h"
#include "app/panels/DevicePanel.h"
#include "app/panels/FilterPanel.h"
#include "app/widgets/ErrorBox.h"
#include "live/LiveLoop.h"
#include "pipewire/PipeWireTestServer.h"
#include "soundsystem/pipewire/PipeWireSoundSystem.h"
#include "tests/soundsystem/ContractTarget.h"

namespace quellmarin::testing {
namespace {

namespace fs = std::filesystem;

// Runs the window's events until Done holds; false after Seconds.
bool WaitUntil(const std::function<bool()>& Done, double Seconds = 10) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

QStringList Names(const QComboBox* Combo) {
  QStringList List;
  for (int i = 0; i < Combo->count(); ++i) List << Combo->itemData(i).toString();
  return List;
}

class PipeWireWindow : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    ASSERT_NE(SharedPipeWireServer(&why), nullptr) << why;
    Ini = fs::temp_directory_path() / ("qm_pipewire_" + std::to_string(::getpid()) + ".INI");
    fs::remove(Ini);
    ErrorBoxHook = [](const QString& Text) { ADD_FAILURE() << Text.toStdString(); };
  }
  void TearDown() override {
    ErrorBoxHook = nullptr;
    for (const std::string& m : Modules) RunCommand("pactl unload-module " + m);
    std::error_code Ec;
    fs::remove(Ini, Ec);
  }
  std::string AddSink(const std::string& Name) {
    std::string module = RunCommand("pactl load-module module-null-sink sink_name=" + Name +
                                    " rate=20000 channels=1 format=s16le sink_properties=device.description=" + Name);
    module.erase(module.find_last_not_of(" \n") + 1);
    Modules.push_back(module);
    return module;
  }
  void RemoveSink(const std::string& Module) {
    RunCommand("pactl unload-module " + Module);
    std::erase(Modules, Module);
  }

  fs::path Ini;
  std::vector<std::string> Modules;
};

// A saved sink that is not there at start-up: "default" is used; the sink
// appears and is listed within a second and used for the next run; it leaves
// during the run, which ends with the reason in the status bar.
TEST_F(PipeWireWindow, SavedSinkComesBackAndItsLeavingEndsTheRun) {
  std::ofstream(Ini, std::ios::binary) << "[SETTINGS]\nInputDevice=qmsink.monitor\nOutputDevice=qmback\n";
  TPipeWireSoundSystem Sys;
  TMainWindow F(Sys, Ini.string());
  EXPECT_TRUE(F.StatusPanels[2]->text().endsWith("Saved device not found, using \"default\": output \"qmback\""))
      << F.StatusPanels[2]->text().toStdString();
  EXPECT_EQ(Names(F.Devices->OutputList), (QStringList{"default", "qmsink"}));
  EXPECT_EQ(F.Audio->OutputDeviceID(), WAVE_MAPPER);

  std::string Module = AddSink("qmback");
  ASSERT_TRUE(WaitUntil([&] { return Names(F.Devices->OutputList).contains("qmback"); }, 5));
  EXPECT_TRUE(Names(F.Devices->InputList).contains("qmback.monitor"));
  uint32_t Back = 0;
  ASSERT_TRUE(Sys.FindNode("qmback", Back));
  EXPECT_TRUE(WaitUntil([&] { return F.Audio->OutputDeviceID() == Back; }, 2)) << "the saved sink is used again";
  EXPECT_EQ(F.Devices->OutputList->currentData().toString(), "qmback");

  F.SampleButton->click();
  ASSERT_TRUE(F.Recording()) << F.StatusPanels[2]->text().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return F.Loop()->Blocks() >= 3; }));
  RemoveSink(Module);
  ASSERT_TRUE(WaitUntil([&] { return !F.Recording(); })) << "the run ends when its sink leaves";
  EXPECT_FALSE(F.StatusPanels[2]->text().isEmpty());
  std::printf("run ended: %s\n", F.StatusPanels[2]->text().toStdString().c_str());
  EXPECT_FALSE(F.SampleButton->isChecked());
  // Stopped, the program falls back to "default" (the choice is kept).
  EXPECT_TRUE(WaitUntil([&] { return !Names(F.Devices->OutputList).contains("qmback"); }, 2));
  EXPECT_EQ(F.Audio->OutputDeviceID(), WAVE_MAPPER);
  F.close();
  std::ifstream In(Ini);
  const std::string Saved((std::istreambuf_iterator<char>(In)), {});
  EXPECT_NE(Saved.find("OutputDevice=qmback\n"), std::string::npos) << Saved;
}

// The "Threads:" and "VmRSS:" figures of this process.
long Status(const char* Key) {
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind(Key, 0) == 0) return std::atol(Line.c_str() + std::strlen(Key));
  return -1;
}

// A chosen sink taken away during a run and brought back, twenty times: each
// time the run ends, the sink is listed again and the next "Sample" plays
// into it; the program's threads do not pile up.
TEST_F(PipeWireWindow, TwentyTimesASinkLeavesDuringARunAndComesBack) {
  std::string Module = AddSink("qmcycle");
  std::ofstream(Ini, std::ios::binary) << "[SETTINGS]\nOutputDevice=qmcycle\n";
  TPipeWireSoundSystem Sys;
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t ID;
    return Sys.FindNode("qmcycle", ID);
  }));
  TMainWindow F(Sys, Ini.string());
  uint32_t Cycle = 0;
  ASSERT_TRUE(Sys.FindNode("qmcycle", Cycle));
  long Threads = 0, Rss = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(WaitUntil([&] { return F.Audio->OutputDeviceID() == Cycle; }, 2)) << "the sink is used again";
    F.SampleButton->click();
    ASSERT_TRUE(F.Recording()) << F.StatusPanels[2]->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return F.Loop()->Blocks() >= 2; }));
    if (i == 1) {
      Threads = Status("Threads:");
      Rss = Status("VmRSS:");
    }
    RemoveSink(Module);
    ASSERT_TRUE(WaitUntil([&] { return !F.Recording(); }));
    ASSERT_TRUE(WaitUntil([&] { return !Names(F.Devices->OutputList).contains("qmcycle"); }, 2));
    Module = AddSink("qmcycle");
    ASSERT_TRUE(WaitUntil([&] { return Names(F.Devices->OutputList).contains("qmcycle"); }, 2));
  }
  std::printf("20 cycles: threads %ld -> %ld, RSS %ld kB -> %ld kB\n", Threads, Status("Threads:"), Rss,
              Status("VmRSS:"));
  EXPECT_LE(Status("Threads:"), Threads);
  F.close();
}

// Records what a sink's monitor hears, a second at a time.
class TMonitorRecording {
public:
  TMonitorRecording(TPipeWireSoundSystem& Sys, uint32_t Sink) : S(Sys), B(Count, 4000) {
    const WAVEFORMATEX Format = PcmFormat(1, 16, 20000);
    EXPECT_EQ(S.waveInOpen(&In, Sink, &Format, &Callback, reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    for (int i = 0; i < Count; ++i) EXPECT_EQ(S.waveInPrepareHeader(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ~TMonitorRecording() {
    S.waveInReset(In);
    for (int i = 0; i < Count; ++i) S.waveInUnprepareHeader(In, B[i], sizeof(WAVEHDR));
    S.waveInClose(In);
  }
  // The RMS of the next second, its mean taken off.
  double NextSecondRms() {
    S.waveInReset(In);
    Returned = 0;
    for (int i = 0; i < Count; ++i) EXPECT_EQ(S.waveInAddBuffer(In, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(S.waveInStart(In), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitUntil([&] { return Returned.load() == Count; }));
    std::vector<double> x;
    for (int i = 0; i < Count; ++i)
      for (uint32_t k = 0; k + 1 < B[i]->dwBytesRecorded; k += 2) {
        int16_t v;
        std::memcpy(&v, B[i]->lpData + k, 2);
        x.push_back(v);
      }
    double mean = 0, power = 0;
    for (double v : x) mean += v;
    mean /= x.empty() ? 1 : static_cast<double>(x.size());
    for (double v : x) power += (v - mean) * (v - mean);
    return std::sqrt(power / (x.empty() ? 1 : static_cast<double>(x.size())));
  }

private:
  static constexpr int Count = 10;  // 100 ms each
  static void Callback(uintptr_t, uint32_t Msg, uintptr_t Instance, uintptr_t, uintptr_t) {
    if (Msg == MM_WIM_DATA) ++reinterpret_cast<TMonitorRecording*>(Instance)->Returned;
  }
  TPipeWireSoundSystem& S;
  HWAVEIN In = 0;
  TBuffers B;
  std::atomic<int> Returned{0};
};

// Input: the monitor of "qmfeed", into which pw-play plays a 3 kHz tone;
// output: "qmout". With a 500 Hz low pass the tone hardly comes out; with the
// filter off it comes out whole.
TEST_F(PipeWireWindow, WhatAnotherProgramPlaysComesOutFiltered) {
  AddSink("qmfeed");
  AddSink("qmout");
  std::ofstream(Ini, std::ios::binary) << "[SETTINGS]\nFilterOn=1\nFilterType=0\nFilterCenterFreq=500\n"
                                       << "InputDevice=qmfeed.monitor\nOutputDevice=qmout\n";
  TPipeWireSoundSystem Sys;
  auto Listed = [&](const char* Name) {
    for (const auto& d : Sys.NodeDevices())
      if (d.Name == Name && d.Listed) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return Listed("qmfeed") && Listed("qmout"); }));
  uint32_t Out = 0;
  ASSERT_TRUE(Sys.FindNode("qmout", Out));
  TMainWindow F(Sys, Ini.string());
  ASSERT_FALSE(F.StatusPanels[2]->text().contains("Saved device")) << F.StatusPanels[2]->text().toStdString();
  ASSERT_TRUE(F.Filter->EnabledBox->isChecked());

  // Twenty seconds of the tone, played by another program.
  const fs::path Wav = Ini.string() + ".wav";
  {
    std::vector<int16_t> Samples(400000);
    for (size_t i = 0; i < Samples.size(); ++i)
      Samples[i] =
          static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 3000.0 * static_cast<double>(i) / 20000)));
    const uint32_t Bytes = static_cast<uint32_t>(Samples.size() * 2);
    std::ofstream f(Wav, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + Bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(20000);
    u32(40000);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(Bytes);
    f.write(reinterpret_cast<const char*>(Samples.data()), Bytes);
  }
  std::string Wavs = Wav.string();
  char Play[] = "pw-play", Target[] = "--target", Feed[] = "qmfeed";
  char* Argv[] = {Play, Target, Feed, Wavs.data(), nullptr};
  pid_t Player = 0;
  ASSERT_EQ(posix_spawnp(&Player, "pw-play", nullptr, nullptr, Argv, environ), 0);

  F.SampleButton->click();
  ASSERT_TRUE(F.Recording()) << F.StatusPanels[2]->text().toStdString();
  EXPECT_TRUE(F.Loop()->InCycle()) << "on PipeWire the periods play in the input's own cycle";
  ASSERT_TRUE(WaitUntil([&] { return F.Loop()->Blocks() >= 10; }));
  // The first design is made at a refresh after the first block (slow under
  // a sanitizer): measure once the live path has faded over to it and half a
  // second more has been played.
  ASSERT_TRUE(WaitUntil([&] { return F.Loop()->Stage().Crossfades() >= 1; }, 30));
  const uint64_t Designed = F.Loop()->Blocks();
  ASSERT_TRUE(WaitUntil([&] { return F.Loop()->Blocks() >= Designed + 5; }));
  TMonitorRecording Recording(Sys, Out);
  const double Filtered = Recording.NextSecondRms();
  F.Filter->EnabledBox->click();
  const uint64_t Switched = F.Loop()->Blocks();
  ASSERT_TRUE(WaitUntil([&] { return F.Loop()->Blocks() >= Switched + 5; }));
  const double Whole = Recording.NextSecondRms();
  EXPECT_TRUE(F.Recording()) << F.StatusPanels[2]->text().toStdString();
  F.SampleButton->click();
  kill(Player, SIGTERM);
  waitpid(Player, nullptr, 0);
  fs::remove(Wav);
  F.close();
  std::printf("3 kHz tone through a 500 Hz low pass: RMS %.1f filtered, %.1f unfiltered\n", Filtered, Whole);
  EXPECT_GT(Whole, 10000 / std::sqrt(2.0) * 0.5) << "the tone comes out with the filter off";
  EXPECT_LT(Filtered, Whole / 30) << "a 500 Hz low pass takes the 3 kHz tone out (" << Filtered << " against " << Whole
                                  << ")";
}

}  // namespace
}  // namespace quellmarin::testing
