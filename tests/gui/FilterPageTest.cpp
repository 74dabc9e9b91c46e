// The filter page: the band pass's own pass band, band stop, the stop-band
// attenuation, the design's figures as shown and as read by assistive tools,
// the new keys, and presets kept in the settings file.

#include <QAccessible>
#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <functional>

#include "GuiFixture.h"

namespace quellmarin::testing {
namespace {

QString AccessibleName(QWidget* W) {
  QAccessibleInterface* I = QAccessible::queryAccessibleInterface(W);
  return I ? I->text(QAccessible::Name) : QString();
}

// The level of a tone of Hz in a processed block (offset removed).
double Level(const std::vector<int16_t>& B, double Hz) {
  double s = 0, c = 0;
  for (size_t i = 0; i < B.size(); ++i) {
    const double Phase = 2 * M_PI * Hz * static_cast<double>(i) / 20000.0;
    s += (B[i] - 170) * std::sin(Phase);
    c += (B[i] - 170) * std::cos(Phase);
  }
  return 2 * std::hypot(s, c) / static_cast<double>(B.size());
}

// A band pass has the pass band it is set to: the engine starts with no
// centre, which once left it a peak 6 dB down 150 Hz off its centre.
TEST_F(GuiTest, BandPassPassesItsWholeBandAndTheFiguresAreTheDesigns) {
  PutSettings("[SETTINGS]\nFilterType=1\nFilterCenterFreq=1000\nFilterBandwidth=300\nFilterOn=1\n");
  TMainWindow& F = Open();
  Record(Block({}));
  F.Refresh();
  EXPECT_FALSE(F.Filter->DesignPending());
  EXPECT_EQ(F.Engine()->Design().Bandwidth(), 500.0f);
  EXPECT_EQ(F.Filter->BandsLabel->text(), "Band pass: passes 750 Hz to 1250 Hz, stops up to 450 Hz and from 1550 Hz");
  for (double Hz : {1000.0, 1150.0, 800.0}) {
    std::vector<int16_t> Out;
    for (int i = 0; i < 3; ++i) Out = Record(Block({{Hz, 8000}}));
    EXPECT_NEAR(20 * std::log10(Level(Out, Hz) / 8000), 0.0, 1.0) << Hz;
  }

  const TDesignFigures& D = F.Engine()->Figures();
  ASSERT_TRUE(D.Valid);
  const QString Figures = F.Filter->FiguresLabel->text();
  for (const QString& Part : {QString("Taps: %1").arg(D.Taps), QString("Kaiser \u03b2: %1").arg(D.Beta, 0, 'f', 3),
                              QString("delay: %1 ms (%2 samples)").arg(D.DelayMs, 0, 'f', 1).arg(D.DelaySamples),
                              QString("Designed for: 60 dB stop band, \u00b10.0087 dB ripple"),
                              QString("The design gives: %1 dB").arg(D.StopBandAttDb, 0, 'f', 1)})
    EXPECT_TRUE(Figures.contains(Part)) << Part.toStdString() << " in " << Figures.toStdString();
  EXPECT_EQ(D.Taps, F.Engine()->Design().Taps().Length);
  // Assistive tools read the values, not a fixed name.
  EXPECT_TRUE(AccessibleName(F.Filter->FiguresLabel).contains(QString("Taps: %1").arg(D.Taps)));
  EXPECT_TRUE(AccessibleName(F.Filter->BandsLabel).contains("passes 750 Hz to 1250 Hz"));
  EXPECT_EQ(AccessibleName(F.Filter->BandSlider), "Pass bandwidth");
}

TEST_F(GuiTest, NewFilterKeysAreReadAndWrittenOnlyOnceUsed) {
  struct Case {
    const char* Settings;
    std::function<void(TMainWindow&)> Check;
    const char* Written;  // nullptr: neither new key
  };
  const Case Cases[] = {
      {"", [](TMainWindow&) {}, nullptr},
      {"FilterType=3\nFilterBand=100\nFilterStopBandAtt=80\nFilterCenterFreq=50\n",
       [](TMainWindow& F) {
         EXPECT_EQ(F.Filter->SelectedType(), ftBandStop);
         EXPECT_EQ(F.Filter->TypeList->currentText(), "Band stop");
         EXPECT_EQ(F.Filter->BandCaption->text(), "Stop bandwidth");
         EXPECT_EQ(F.Filter->BandLabel->text(), "100 Hz");
         EXPECT_EQ(F.Filter->AttenuationLabel->text(), "80 dB");
         EXPECT_EQ(F.Filter->Choice(), (TFilterChoice{ftBandStop, 50, 100, 500, 80}));
       },
       "FilterBand=100\nFilterStopBandAtt=80\n"},
      // Out of the sliders' ranges: clamped, as every slider key is.
      {"FilterBand=9000\nFilterStopBandAtt=7\n",
       [](TMainWindow& F) {
         EXPECT_EQ(F.Filter->Band(), 3000);
         EXPECT_EQ(F.Filter->Attenuation(), 40);
         EXPECT_FALSE(F.Filter->BandSlider->isEnabled());  // a low pass has no band
       },
       "FilterBand=3000\nFilterStopBandAtt=40\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Settings);
    PutSettings(std::string("[SETTINGS]\n") + C.Settings);
    C.Check(Open());
    Form->close();
    const std::string S = GetSettings();
    if (C.Written) {
      EXPECT_NE(S.find(C.Written), std::string::npos) << S;
    } else {
      EXPECT_EQ(S.find("FilterBand="), std::string::npos) << S;
      EXPECT_EQ(S.find("FilterStopBandAtt"), std::string::npos) << S;
    }
    EXPECT_EQ(S.find("FilterPresets"), std::string::npos) << S;
    EXPECT_TRUE(Errors.empty());
    Form.reset();
  }
}

TEST_F(GuiTest, PresetsAreSavedPickedRenamedAndDeletedAndKeptInTheSettingsFile) {
  std::vector<QString> Answers;
  NameHook = [&](const QString&, const QString&, const QString&) {
    const QString A = Answers.front();
    Answers.erase(Answers.begin());
    return A;
  };
  TMainWindow& F = Open();
  TFilterPanel& P = *F.Filter;
  ASSERT_EQ(P.PresetList->count(), 4);
  EXPECT_EQ(P.PresetList->itemText(1), "Speech 300\u20133000 Hz");

  // Picking "Hum 50 Hz" sets every control, its centre included.
  P.ApplyPreset(2);
  EXPECT_EQ(P.TypeList->currentText(), "Band stop");
  EXPECT_EQ(P.Choice(), (TFilterChoice{ftBandStop, 50, 6, 100, 40}));
  EXPECT_EQ(P.CentreLabel->text(), "50 Hz");
  EXPECT_TRUE(P.DesignPending());
  F.Refresh();  // idle: designed at once
  EXPECT_FALSE(P.DesignPending());
  EXPECT_TRUE(F.Engine()->Figures().MeetsChoice);
  EXPECT_EQ(P.BandsLabel->text(), "Band stop: stops 47 Hz to 53 Hz, passes from 153 Hz");

  // Saved under a new name, renamed, a shipped one deleted; a cancelled
  // dialog changes nothing.
  P.AttenuationSlider->setValue(70);
  Answers = {"Hum 70 dB", "", "Mains", "Hum 50 Hz"};
  EXPECT_TRUE(P.SavePreset());
  EXPECT_EQ(P.PresetList->count(), 5);
  EXPECT_EQ(P.PresetList->currentText(), "Hum 70 dB");
  EXPECT_FALSE(P.RenamePreset());
  EXPECT_TRUE(P.RenamePreset());
  EXPECT_EQ(P.PresetList->itemText(4), "Mains");
  P.PresetList->setCurrentIndex(0);
  EXPECT_TRUE(P.DeletePreset());
  // A name another preset has is refused with a message.
  P.ApplyPreset(0);
  EXPECT_FALSE(P.RenamePreset());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "A preset named \"Hum 50 Hz\" exists already");
  Errors.clear();
  F.close();
  Form.reset();
  EXPECT_NE(GetSettings().find("[FilterPresets]\nCount=4\nName1=Speech 300\u20133000 Hz\n"), std::string::npos)
      << GetSettings();

  TMainWindow& G = Open();
  ASSERT_EQ(G.Filter->PresetList->count(), 4);
  EXPECT_EQ(G.Filter->PresetList->itemText(3), "Mains");
  EXPECT_EQ(G.Filter->Presets.List()[3].Choice, (TFilterChoice{ftBandStop, 50, 6, 100, 70}));
  EXPECT_TRUE(Errors.empty());
}

// A bad preset gets its substitute and a message; a section that cannot be
// read costs nothing else of the file.
TEST_F(GuiTest, BadPresetsAreReportedOnceAndTheRestOfTheFileReads) {
  PutSettings(
      "[SETTINGS]\nFilterOn=1\nFilterType=3\n[FilterPresets]\nCount=1\nName1=Loud\nType1=1\nFrequency1=900\n"
      "Band1=100\nWidth1=100\nAttenuation1=300\n");
  TMainWindow& F = Open();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0],
            "Filter preset \"Loud\": stop-band attenuation 300 dB is out of range (40 to 100 dB): 60 dB is used");
  EXPECT_TRUE(F.Filter->Enabled());
  EXPECT_EQ(F.Filter->SelectedType(), ftBandStop);
  ASSERT_EQ(F.Filter->PresetList->count(), 1);
  EXPECT_EQ(F.Filter->Presets.List()[0].Choice.Attenuation, 60);
  Form.reset();
  Errors.clear();

  const std::string Unreadable = "[SETTINGS]\nFilterOn=1\n[FilterPresets]\nCount=x\nName1=Mine\n";
  PutSettings(Unreadable);
  TMainWindow& G = Open();
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(G.Filter->Enabled());
  EXPECT_EQ(G.Filter->PresetList->count(), 4);  // the shipped ones
  G.close();
  EXPECT_NE(GetSettings().find("[FilterPresets]\nCount=x\nName1=Mine\n"), std::string::npos) << GetSettings();
}

}  // namespace
}  // namespace quellmarin::testing
