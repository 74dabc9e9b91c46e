// Filter presets in the settings file: kept and read back, the shipped ones,
// and what a bad preset or section gives.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/panels/FilterPresets.h"
#include "engine/Engine.h"
#include "platform/IniFile.h"

namespace quellmarin {

// gtest finds these overloads through the argument's namespace, so failed comparisons of choices
// and presets print their fields; the type prints as its enum number.
void PrintTo(const TFilterChoice& C, std::ostream* Out) {
  *Out << "{type " << C.Type << ", " << C.Frequency << " Hz, band " << C.Band << ", width " << C.Width << ", "
       << C.Attenuation << " dB}";
}
void PrintTo(const TFilterPreset& P, std::ostream* Out) {
  *Out << "\"" << P.Name << "\" ";
  PrintTo(P.Choice, Out);
}

namespace {

TEST(FilterPresets, EveryShippedPresetDesignsAFilterThatMeetsIt) {
  TProcessingEngine Engine(2000, 20000, ftLowPass, 0);
  const std::vector<TFilterPreset> Shipped = TFilterPresets::Shipped();
  ASSERT_EQ(Shipped.size(), 4u);
  EXPECT_EQ(Shipped[0].Name, "CW 700 Hz");
  EXPECT_EQ(Shipped[1].Name, "Speech 300\u20133000 Hz");
  EXPECT_EQ(Shipped[2].Name, "Hum 50 Hz");
  EXPECT_EQ(Shipped[3].Name, "Hum 60 Hz");
  for (const TFilterPreset& P : Shipped) {
    SCOPED_TRACE(P.Name);
    std::vector<std::string> Replaced;
    const TFilterChoice& C = P.Choice;
    // A shipped choice, turned into its list index and read back as stored values, must come back
    // unchanged with nothing replaced.
    EXPECT_EQ(ChoiceFromStored(ListIndexOfType(C.Type), C.Frequency, C.Band, C.Width, C.Attenuation, Replaced), C);
    EXPECT_TRUE(Replaced.empty());
    // Each shipped choice must design a valid filter of the same type that meets the choice in
    // fewer taps than the analysis allows.
    Engine.SetFilter(C);
    const TDesignFigures& F = Engine.Figures();
    EXPECT_TRUE(F.Valid);
    EXPECT_TRUE(F.MeetsChoice);
    EXPECT_EQ(F.Type, C.Type);
    EXPECT_LT(F.Taps, TFIRAnalysis::MaxFilterLength);
  }
  // The bands their names promise.
  Engine.SetFilter(Shipped[1].Choice);
  // The speech preset's band edges come out exactly at 300 and 3000 Hz; the 50 Hz hum band must
  // contain 50 Hz.
  EXPECT_DOUBLE_EQ(Engine.Figures().E2, 300.0);
  EXPECT_DOUBLE_EQ(Engine.Figures().E3, 3000.0);
  Engine.SetFilter(Shipped[2].Choice);
  EXPECT_LE(Engine.Figures().E2, 50.0);
  EXPECT_GE(Engine.Figures().E3, 50.0);
}

TEST(FilterPresets, RoundTripThroughTheSettingsFileKeepingEverythingElse) {
  TIniText Text("[SETTINGS]\nFilterType=1\n[Other]\nKey=Value\n");
  TFilterPresets Presets;
  std::vector<std::string> Messages;
  // Without a FilterPresets section, Read gives the shipped list and no messages.
  Presets.Read(Text, Messages);
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(Presets.List(), TFilterPresets::Shipped());
  // Unchanged presets add nothing to the file.
  TIniText Untouched = Text;
  // Writing presets that were read and not changed leaves the text exactly as it was.
  Presets.Write(Untouched);
  EXPECT_EQ(Untouched.Content(), Text.Content());

  // Save trims the name and appends after the four shipped presets, returning index 4. Saving
  // under an existing name replaces that entry in place.
  EXPECT_EQ(Presets.Save("  Whistle 1 kHz ", {ftBandStop, 1000, 40, 150, 80}), 4);
  EXPECT_EQ(Presets.Save("CW 700 Hz", {ftBandPass, 700, 100, 100, 70}), 0);  // replaces
  EXPECT_TRUE(Presets.Rename(1, "Speech"));
  // Rename refuses a name another preset already has and an index past the list; Save refuses an
  // empty name with −1.
  EXPECT_FALSE(Presets.Rename(1, "Hum 50 Hz"));  // taken
  EXPECT_FALSE(Presets.Rename(9, "Nine"));
  EXPECT_EQ(Presets.Save("", {}), -1);
  // Removing "Hum 60 Hz" leaves four entries, so index 4 is now past the end.
  EXPECT_TRUE(Presets.Remove(3));
  EXPECT_FALSE(Presets.Remove(4));
  const std::vector<TFilterPreset> Expected = {
      {"CW 700 Hz", {ftBandPass, 700, 100, 100, 70}},
      {"Speech", TFilterPresets::Shipped()[1].Choice},
      {"Hum 50 Hz", TFilterPresets::Shipped()[2].Choice},
      {"Whistle 1 kHz", {ftBandStop, 1000, 40, 150, 80}},
  };
  EXPECT_EQ(Presets.List(), Expected);
  Presets.Write(Text);
  // Keys are numbered from 1, and the type is stored as its list index rather than the enum value.
  EXPECT_EQ(Text.ReadInteger("FilterPresets", "Type4", -1), 3);  // the list's index of "Band stop"
  // Other sections and keys survive the write.
  EXPECT_EQ(Text.ReadString("Other", "Key", ""), "Value");
  EXPECT_EQ(Text.ReadInteger("SETTINGS", "FilterType", -1), 1);

  TFilterPresets Again;
  Again.Read(Text, Messages);
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(Again.List(), Expected);

  // Fewer presets after a delete: those past the count are not read back.
  Again.Remove(0);
  Again.Write(Text);
  TFilterPresets Third;
  Third.Read(Text, Messages);
  // After the first preset is removed, Third reads back the remaining three.
  EXPECT_EQ(Third.List(), std::vector<TFilterPreset>(Expected.begin() + 1, Expected.end()));
}

TEST(FilterPresets, BadPresetsGetSubstitutesOrAreLeftOutWithAMessage) {
  struct Case {
    const char* Section;
    std::vector<TFilterPreset> Expected;
    std::vector<std::string> Messages;
  };
  // Out-of-range or unreadable values are replaced, with a message naming the preset, and a
  // nameless preset is left out. "0x10" is read as 16 Hz and then rejected by the range check. An
  // unreadable Count falls back to the shipped list, and Count=0 is a valid empty list.
  const Case Cases[] = {
      {"Count=2\nName1=Loud\nType1=3\nFrequency1=1000\nBand1=100\nWidth1=200\nAttenuation1=300\n"
       "Name2=Fine\nType2=0\nFrequency2=800\nBand2=500\nWidth2=300\nAttenuation2=50\n",
       {{"Loud", {ftBandStop, 1000, 100, 200, 60}}, {"Fine", {ftLowPass, 800, 500, 300, 50}}},
       {"Filter preset \"Loud\": stop-band attenuation 300 dB is out of range (40 to 100 dB): 60 dB is used"}},
      {"Count=2\nName1=\nType1=0\nName2=Odd\nType2=9\nFrequency2=0x10\nBand2=wide\nWidth2=200\nAttenuation2=60\n",
       {{"Odd", {ftLowPass, 2000, 500, 200, 60}}},
       {"Filter preset 1 has no name and is left out",
        "Filter preset \"Odd\": filter type 9 is not one of the list (0 to 3): low pass is used",
        "Filter preset \"Odd\": center frequency 16 Hz is out of range (20 to 5000 Hz): 2000 Hz is used",
        "Filter preset \"Odd\": bandwidth is missing or not a number: 500 Hz is used"}},
      {"Count=many\nName1=A\n",
       TFilterPresets::Shipped(),
       {"The filter presets cannot be read (Count=many): the shipped presets are offered, and the section stays as it "
        "is until the presets are changed"}},
      {"Count=0\n", {}, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Section);
    const TIniText Text(std::string("[SETTINGS]\nFilterOn=1\n[FilterPresets]\n") + C.Section);
    TFilterPresets Presets;
    std::vector<std::string> Messages;
    Presets.Read(Text, Messages);
    EXPECT_EQ(Presets.List(), C.Expected);
    EXPECT_EQ(Messages, C.Messages);
    // Read but not changed: the section stays as the file has it.
    TIniText Written = Text;
    Presets.Write(Written);
    EXPECT_EQ(Written.Content(), Text.Content());
  }
}

}  // namespace
}  // namespace quellmarin
