// Start-up from the settings file and shutdown writing it back.

#include <sys/resource.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QtCharts/QValueAxis>
#include <csignal>
#include <functional>
#include <new>

#include "platform/IniFile.h"

#include "GuiFixture.h"

namespace quellmarin::testing {
namespace {

TEST_F(GuiTest, FirstStartWithoutSettingsFile) {
  TMainWindow& F = Open();
  EXPECT_EQ(F.windowTitle(), "Quellmarin Beta version  (March 2000)");
  ASSERT_EQ(F.Pages->count(), 4);
  EXPECT_EQ(F.Pages->tabText(0), "Audio");
  EXPECT_EQ(F.Pages->tabText(3), "Plot");
  EXPECT_EQ(F.Pages->currentIndex(), 0);

  EXPECT_EQ(F.Filter->TypeList->currentText(), "Low pass");
  EXPECT_FALSE(F.Filter->EnabledBox->isChecked());
  EXPECT_EQ(F.Filter->CentreSlider->value(), 2000);
  EXPECT_EQ(F.Filter->CentreSlider->minimum(), 20);  // low enough for mains hum
  EXPECT_EQ(F.Filter->CentreSlider->maximum(), 5000);
  EXPECT_EQ(F.Filter->CentreLabel->text(), "2000 Hz");
  EXPECT_EQ(F.Filter->WidthSlider->value(), 500);
  EXPECT_EQ(F.Filter->WidthLabel->text(), "500 Hz");
  EXPECT_EQ(F.Spectrum->Scale.List->currentText(), "Peak hold scale");
  EXPECT_EQ(F.Plot->Scale.List->currentText(), "Peak hold scale");
  EXPECT_EQ(F.Spectrum->Scale.ManualMax->value(), 2);
  EXPECT_EQ(F.Plot->Scale.ManualMax->value(), 2);
  EXPECT_FALSE(F.Plot->EnabledBox->isChecked());
  EXPECT_EQ(F.Plot->FunctionList->currentText(), "Dominant amplitude");
  EXPECT_EQ(F.Plot->SmoothingList->currentText(), "(None)");
  EXPECT_FALSE(F.Spectrum->DecayBox->isChecked());
  EXPECT_EQ(F.Spectrum->DecayFactorList->currentText(), "5");
  EXPECT_FALSE(F.Spectrum->DecayFactorList->isEnabled());
  EXPECT_TRUE(F.Spectrum->EnabledBox->isChecked());
  // Peak hold: the amplitude axes start at 1, "Refresh" enabled, sliders off.
  EXPECT_EQ(F.Spectrum->AmplitudeAxis->max(), 1);
  EXPECT_EQ(F.Plot->ValueAxis->max(), 1);
  EXPECT_TRUE(F.Plot->Scale.Refresh->isEnabled());
  EXPECT_FALSE(F.Plot->Scale.ManualMax->isEnabled());

  // The cycle is idle, the recorder configured, a redesign pending.
  EXPECT_EQ(F.RunCaption->text(), "Idle");
  EXPECT_TRUE(F.QueryButton->isEnabled());
  EXPECT_FALSE(F.SampleButton->isChecked());
  TRecorder* R = F.Audio->Recorder();
  EXPECT_EQ(R->SampleRate(), 20000);
  EXPECT_EQ(R->NoSamples(), 2000);
  EXPECT_EQ(R->Channels(), Mono);
  EXPECT_EQ(R->BitsPerSample(), _16);
  EXPECT_EQ(F.Audio->Player()->SampleRate(), 20000);
  EXPECT_TRUE(R->Triggered());
  EXPECT_EQ(R->TrigLevel(), 3277);
  EXPECT_EQ(F.TriggerLevelLabel->text(), "90");
  EXPECT_TRUE(F.Filter->DesignPending());
  EXPECT_EQ(F.Filter->SelectedType(), ftLowPass);
  EXPECT_EQ(F.Filter->DesignCentre(), 2000);
  EXPECT_FALSE(F.NewBlock());
  EXPECT_EQ(F.Plot->PlotCount(), 0);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(GuiTest, RestoresSettings) {
  struct Case {
    const char* Settings;
    std::function<void(TMainWindow&)> Check;
  };
  const Case Cases[] = {
      {"PlotScaleType=2\nPlotScaleMax=700\n",
       [](TMainWindow& F) {
         EXPECT_EQ(F.Plot->ValueAxis->min(), 0);
         EXPECT_EQ(F.Plot->ValueAxis->max(), 700);
         EXPECT_FALSE(F.Plot->AxisAutomatic());
         EXPECT_TRUE(F.Plot->Scale.ManualMax->isEnabled());
         EXPECT_FALSE(F.Plot->Scale.Refresh->isEnabled());
         EXPECT_EQ(F.Plot->Scale.ManualLabel->text(), "700");
       }},
      {"FilterCenterFreq=0x1F40\n",
       [](TMainWindow& F) {
         EXPECT_EQ(F.Filter->CentreSlider->value(), 5000);
         EXPECT_EQ(F.Filter->DesignCentre(), 5000);
         EXPECT_EQ(F.Filter->CentreLabel->text(), "5000 Hz");
       }},
      // A list key out of range gets the key's default.
      {"FilterType=7\n",
       [](TMainWindow& F) {
         EXPECT_EQ(F.Filter->TypeList->currentText(), "Low pass");
         EXPECT_EQ(F.Filter->SelectedType(), ftLowPass);
       }},
      {"PlotFunction=-3\nPlotSmoothingType=4\nSpectumScaleType=3\nPlotScaleType=-1\nPlotScaleMax=700\n",
       [](TMainWindow& F) {
         EXPECT_EQ(F.Plot->FunctionList->currentText(), "Dominant amplitude");
         EXPECT_EQ(F.Plot->SmoothingList->currentText(), "(None)");
         EXPECT_EQ(F.Spectrum->Scale.List->currentText(), "Peak hold scale");
         EXPECT_EQ(F.Plot->Scale.List->currentText(), "Peak hold scale");
         EXPECT_FALSE(F.Plot->Scale.ManualMax->isEnabled());
       }},
      {"FilterType=1\nFilterBandwidth=5000\nFilterOn=1\n",
       [](TMainWindow& F) {
         EXPECT_EQ(F.Filter->SelectedType(), ftBandPass);
         EXPECT_EQ(F.Filter->WidthSlider->value(), 3000);
         EXPECT_EQ(F.Filter->WidthLabel->text(), "3000 Hz");
         EXPECT_TRUE(F.Filter->EnabledBox->isChecked());
       }},
      {"PlotOn=1\n", [](TMainWindow& F) { EXPECT_TRUE(F.Plot->EnabledBox->isChecked()); }},
      {"PlotOn=yes\n", [](TMainWindow& F) { EXPECT_FALSE(F.Plot->EnabledBox->isChecked()); }},
      {"SpectumScaleType=1\nSpectumScaleMax=1500\n",
       [](TMainWindow& F) {
         EXPECT_TRUE(F.Spectrum->AxisAutomatic());
         EXPECT_EQ(F.Spectrum->Scale.ManualMax->value(), 1000);
         EXPECT_FALSE(F.Spectrum->Scale.ManualMax->isEnabled());
       }},
      {"ExpDecayOn=1\nPlotFunction=2\nPlotSmoothingType=3\n",
       [](TMainWindow& F) {
         EXPECT_TRUE(F.Spectrum->DecayFactorList->isEnabled());
         EXPECT_EQ(F.Engine()->SpectrumAveraging(), avInfiniteExponential);
         EXPECT_EQ(F.Engine()->SpectrumDecay(), 5);
         EXPECT_EQ(F.Plot->FunctionList->currentText(), "Realtime amplitude");
         EXPECT_EQ(F.Plot->SmoothingList->currentText(), "Moving average large");
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Settings);
    PutSettings(std::string("[settings]\n") + C.Settings);
    C.Check(Open());
    EXPECT_TRUE(Errors.empty());
    Form.reset();
  }
}

TEST_F(GuiTest, ClosingWritesTheTwelveKeysInOrder) {
  TMainWindow& F = Open();
  F.Plot->EnabledBox->setChecked(true);
  F.Plot->FunctionList->setCurrentIndex(1);
  F.Filter->CentreSlider->setValue(3100);
  F.Filter->TypeList->setCurrentIndex(-1);
  F.Spectrum->DecayBox->setChecked(true);
  F.close();
  EXPECT_EQ(GetSettings(),
            "[SETTINGS]\nPlotFunction=1\nPlotOn=1\nFilterOn=0\nFilterType=-1\nFilterCenterFreq=3100\n"
            "FilterBandwidth=500\nSpectumScaleType=0\nSpectumScaleMax=2\nPlotScaleType=0\nPlotScaleMax=2\n"
            "PlotSmoothingType=0\nExpDecayOn=1\n");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(GuiTest, ClosingKeepsOtherSectionsAndKeys) {
  PutSettings("; mine\n[Other]\nPlotOn=7\n[SETTINGS]\nFilterOn=1\nColour=blue\n[Last]\nx=1\n");
  TMainWindow& F = Open();
  F.Filter->EnabledBox->setChecked(false);
  F.close();
  const std::string S = GetSettings();
  EXPECT_EQ(S.rfind("; mine\n[Other]\nPlotOn=7\n[SETTINGS]\nFilterOn=0\nColour=blue\nPlotFunction=0\n", 0), 0u) << S;
  EXPECT_NE(S.find("ExpDecayOn=0\n[Last]\nx=1\n"), std::string::npos) << S;
}

TEST_F(GuiTest, FailedWriteIsReportedAndKeepsTheOldFile) {
  const std::string Old = "[SETTINGS]\nFilterOn=1\nFilterCenterFreq=3000\n";
  PutSettings(Old);
  TMainWindow& F = Open();
  F.Filter->EnabledBox->setChecked(false);
  // A file size limit below the new file's size stands in for a full disk.
  struct rlimit Saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &Saved), 0);
  auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit Small = Saved;
  Small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
  F.close();
  ::setrlimit(RLIMIT_FSIZE, &Saved);
  std::signal(SIGXFSZ, OldHandler);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Unable to write to " + IniName + ": File too large");
  EXPECT_EQ(GetSettings(), Old);
  EXPECT_FALSE(F.isVisible());
}

// A quit that asks nobody (a signal, the session's end) shows no box when the
// settings cannot be saved: the reason goes to standard error, and the next
// start shows it once.
TEST_F(GuiTest, AQuitThatAsksNobodyReportsAFailedSaveOnStandardErrorAndAtTheNextStart) {
  PutSettings("[SETTINGS]\nFilterOn=1\n");
  TMainWindow& F = Open();
  F.Filter->EnabledBox->setChecked(false);
  // The file turns into a folder meanwhile: the save cannot replace it.
  fs::remove(IniName);
  fs::create_directory(IniName);
  ::testing::internal::CaptureStderr();
  F.CloseForQuit();
  const std::string Said = ::testing::internal::GetCapturedStderr();
  const std::string Message = "Unable to write to " + IniName + ": not a regular file";
  EXPECT_TRUE(Errors.empty());
  EXPECT_NE(Said.find(Message), std::string::npos) << Said;
  Form.reset();
  fs::remove(IniName);
  PutSettings("[SETTINGS]\nFilterOn=1\n");

  Open();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find(Message), std::string::npos) << Errors[0];
  EXPECT_NE(Form->StatusPanels[2]->text().toStdString().find(Message), std::string::npos);
  Form.reset();
  Errors.clear();
  // Said once.
  Open();
  EXPECT_TRUE(Errors.empty());
}

// List keys out of range read as the key's default and are written back so
// at the next save; the other keys stay as they were.
TEST_F(GuiTest, OutOfRangeListKeysAreMendedAtTheNextSave) {
  PutSettings("[SETTINGS]\nPlotFunction=-3\nPlotOn=1\nFilterType=7\nPlotSmoothingType=99\nPlotScaleType=2\n");
  Open().close();
  const std::string S = GetSettings();
  for (const char* Line :
       {"\nPlotFunction=0\n", "\nPlotOn=1\n", "\nFilterType=0\n", "\nPlotSmoothingType=0\n", "\nPlotScaleType=2\n"})
    EXPECT_NE(S.find(Line), std::string::npos) << Line << " in " << S;
  EXPECT_TRUE(Errors.empty());
}

// A settings file its owner made read-only is read, the status bar says once
// that changes will not be kept, and closing leaves it as it was.
TEST_F(GuiTest, ReadOnlySettingsFileIsReadAndNeverReplaced) {
  const std::string Old = "[SETTINGS]\nFilterType=1\nFilterOn=1\n";
  PutSettings(Old);
  ASSERT_EQ(::chmod(IniName.c_str(), 0444), 0);
  TMainWindow& F = Open();
  EXPECT_EQ(F.Filter->TypeList->currentText(), "Band pass");
  EXPECT_TRUE(F.SettingsReadOnly());
  const QString Note = F.StatusPanels[2]->text();
  const QString Said =
      "The settings file " + QString::fromStdString(IniName) + " is read-only: changes will not be kept";
  EXPECT_EQ(Note.count(Said), 1) << Note.toStdString();
  F.Filter->EnabledBox->setChecked(false);
  F.close();
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(GetSettings(), Old);
  struct stat S {};
  ASSERT_EQ(::stat(IniName.c_str(), &S), 0);
  EXPECT_EQ(S.st_mode & 07777, 0444u);
}

TEST_F(GuiTest, ExitClosesAndSaves) {
  TMainWindow& F = Open();
  F.show();
  F.ExitAction->trigger();
  EXPECT_FALSE(F.isVisible());
  EXPECT_NE(GetSettings().find("PlotScaleMax=2"), std::string::npos);
}

// What stands at a path: a file's bytes, a link's target, or the kind of thing.
std::string Describe(const fs::path& P) {
  struct stat S {};
  if (::lstat(P.c_str(), &S) != 0) return "missing";
  if (S_ISLNK(S.st_mode)) return "link to " + fs::read_symlink(P).string();
  if (S_ISFIFO(S.st_mode)) return "fifo";
  if (!S_ISREG(S.st_mode)) return "other";
  std::ifstream In(P, std::ios::binary);
  std::stringstream T;
  T << In.rdbuf();
  return "file " + T.str();
}

// A settings file start-up cannot read: the window opens with the defaults and
// one message, the engine processes a block and the refresh shows it, and
// closing leaves the file exactly as it was.
TEST_F(GuiTest, UnreadableSettingsFileGivesDefaultsOneMessageAndStaysUntouched) {
  const std::string Saved = "[SETTINGS]\nFilterType=2\nFilterOn=1\nPlotOn=1\n";
  struct Case {
    const char* Name;
    std::function<void()> Make;
    const char* Reason;
  };
  const Case Cases[] = {
      {"10 MB", [&] { PutSettings(Saved + std::string(10 << 20, '\n')); }, "larger than 1 MB"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(IniName.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", IniName); }, "not a regular file"},
      {"a read that throws",
       [&] {
         PutSettings(Saved);
         TIniFile::SetReadHook([](const std::string&) { throw std::bad_alloc(); });
       },
       "not enough memory"},
      {"UTF-16 that breaks off", [&] { PutSettings(std::string("\xFF\xFE[\0S\0E", 7)); }, "UTF-16"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::error_code Ec;
    fs::remove(IniName, Ec);
    Errors.clear();
    C.Make();
    const std::string Before = Describe(IniName);

    TMainWindow& F = Open();
    TIniFile::SetReadHook({});
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find(C.Reason), std::string::npos) << Errors[0];
    EXPECT_NE(Errors[0].find("default settings"), std::string::npos) << Errors[0];
    EXPECT_EQ(F.Filter->TypeList->currentText(), "Low pass");
    EXPECT_FALSE(F.Filter->EnabledBox->isChecked());
    EXPECT_FALSE(F.Plot->EnabledBox->isChecked());
    EXPECT_EQ(F.Filter->CentreSlider->value(), 2000);

    ASSERT_NE(F.Engine(), nullptr);
    Record(Block({{1000, 3000}}));
    F.Refresh();
    EXPECT_NEAR(F.DominantFrequencyLabel->text().toInt(), 1000, 10);

    F.Filter->CentreSlider->setValue(3000);
    F.close();
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Describe(IniName), Before);
    Form.reset();
  }
}

// ASCII text as UTF-16 (little-endian) with its byte order mark.
std::string Utf16Le(const std::string& Text) {
  std::string Bytes = "\xFF\xFE";
  for (char C : Text) {
    Bytes += C;
    Bytes += '\0';
  }
  return Bytes;
}

// Files start-up reads although they are written in unusual ways: names with
// spaces around them, CR-only line endings, a link to a file that does not
// exist yet. The values come back, and closing writes each key once, in the
// file's own line endings, through the link.
TEST_F(GuiTest, UnusualSettingsFilesAreReadAndWrittenInPlace) {
  struct Case {
    const char* Name;
    std::function<void()> Make;
    const char* Type;  // filter type shown
    fs::path Written;  // where closing writes
    std::function<void(const std::string&)> Check;
  };
  const fs::path Real = Folder / "dotfiles" / "quellmarin.INI";
  const Case Cases[] = {
      {"spaces around names", [&] { PutSettings("[ SETTINGS ]\n  FilterType = 1 \n FilterOn =1\n"); }, "Band pass",
       IniName,
       [](const std::string& S) {
         EXPECT_EQ(S.rfind("[ SETTINGS ]\nFilterType=1\nFilterOn=1\nPlotFunction=0\n", 0), 0u) << S;
         EXPECT_EQ(S.find("FilterType", S.find("FilterType") + 1), std::string::npos) << S;
       }},
      {"CR-only line endings", [&] { PutSettings("[SETTINGS]\rFilterType=2\rFilterOn=1\r"); }, "High pass", IniName,
       [](const std::string& S) {
         EXPECT_EQ(S.rfind("[SETTINGS]\rFilterType=2\rFilterOn=1\rPlotFunction=0\r", 0), 0u) << S;
         EXPECT_EQ(S.find('\n'), std::string::npos) << S;
       }},
      {"UTF-16 with a byte order mark", [&] { PutSettings(Utf16Le("[SETTINGS]\r\nFilterType=2\r\nFilterOn=1\r\n")); },
       "High pass", IniName,
       [](const std::string& S) {
         // Written back whole in UTF-16: no second encoding appended.
         EXPECT_EQ(S.rfind(Utf16Le("[SETTINGS]\r\nFilterType=2\r\nFilterOn=1\r\nPlotFunction=0\r\n"), 0), 0u);
         EXPECT_EQ(S.size() % 2, 0u);
         EXPECT_EQ(S.find("[SETTINGS]"), std::string::npos);
       }},
      {"a dangling link",
       [&] {
         fs::create_directory(Real.parent_path());
         fs::create_symlink(Real, IniName);
       },
       "Low pass", Real, [](const std::string& S) { EXPECT_EQ(S.rfind("[SETTINGS]\nPlotFunction=0\n", 0), 0u) << S; }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::error_code Ec;
    fs::remove(IniName, Ec);
    C.Make();
    TMainWindow& F = Open();
    EXPECT_EQ(F.Filter->TypeList->currentText(), C.Type);
    F.close();
    EXPECT_TRUE(Errors.empty());
    std::ifstream In(C.Written, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    C.Check(S.str());
    Form.reset();
  }
  EXPECT_EQ(Describe(IniName), "link to " + Real.string());
}

}  // namespace
}  // namespace quellmarin::testing
