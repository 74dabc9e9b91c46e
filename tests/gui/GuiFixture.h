#pragma once
// A main window on a virtual sound card, with its settings file in a fresh
// folder and error boxes recorded instead of shown.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QString>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/panels/DevicePanel.h"
#include "app/panels/FilterPanel.h"
#include "app/panels/HealthPanel.h"
#include "app/MainWindow.h"
#include "app/StateBadge.h"
#include "app/StatusPanel.h"
#include "app/panels/MixerPanel.h"
#include "app/charts/PlotView.h"
#include "app/charts/SpectrumView.h"
#include "app/widgets/ErrorBox.h"
#include "soundsystem/virtual/VirtualSoundCard.h"

namespace quellmarin::testing {

namespace fs = std::filesystem;

class GuiTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "qm_gui_XXXXXX").string();
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Folder = Template;
    IniName = (Folder / "quellmarin.INI").string();
    // The window's state folder (recordings in progress, a quit's notes)
    // lies in the test's folder too.
    StateHome = Folder / "state";
    ::setenv("XDG_STATE_HOME", StateHome.c_str(), 1);
    ErrorBoxHook = [this](const QString& Text) { Errors.push_back(Text.toStdString()); };
  }
  void TearDown() override {
    Form.reset();
    Card.reset();
    ErrorBoxHook = nullptr;
    ::unsetenv("XDG_STATE_HOME");
    NameHook = nullptr;
    std::error_code Ec;
    fs::remove_all(Folder, Ec);
  }

  void PutSettings(const std::string& Text) { std::ofstream(IniName, std::ios::binary) << Text; }
  std::string GetSettings() const {
    std::ifstream In(IniName, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  // Creates the window; its display timer is stopped so that the test runs
  // every refresh itself. The window is kept off the screen: a refresh draws
  // as for a window someone sees, and nothing paints (Qt's painting threads
  // are not built for ThreadSanitizer).
  TMainWindow& Open(TVirtualSoundCard::TClock Clock = TVirtualSoundCard::ckManual) {
    return OpenOn(std::make_unique<TVirtualSoundCard>(Clock));
  }
  // The same on a card the test has prepared.
  TMainWindow& OpenOn(std::unique_ptr<TVirtualSoundCard> Prepared) {
    Card = std::move(Prepared);
    Form = std::make_unique<TMainWindow>(*Card, IniName);
    Form->RefreshTimer->stop();
    Form->setAttribute(Qt::WA_DontShowOnScreen);
    return *Form;
  }

  // One block of 2000 samples: offset 170 plus a sine per (frequency, amplitude).
  static std::vector<int16_t> Block(std::vector<std::pair<double, double>> Tones, double Constant = 0) {
    std::vector<int16_t> B(2000);
    for (size_t i = 0; i < B.size(); ++i) {
      double v = 170 + Constant;
      for (auto [f, a] : Tones) v += a * std::sin(2 * M_PI * f * static_cast<double>(i) / 20000.0);
      B[i] = static_cast<int16_t>(std::lround(v));
    }
    return B;
  }

  // Runs a block through the live loop's processing as a recorded block
  // would (without the devices). Returns the processed block.
  std::vector<int16_t> Record(std::vector<int16_t> B) {
    Form->Loop()->ProcessBlockNow(B.data(), static_cast<int32_t>(B.size()));
    return B;
  }

  fs::path Folder;
  fs::path StateHome;
  std::string IniName;
  std::vector<std::string> Errors;
  std::unique_ptr<TVirtualSoundCard> Card;
  std::unique_ptr<TMainWindow> Form;
};

}  // namespace quellmarin::testing
