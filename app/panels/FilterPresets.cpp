/*
 * Keeps the list of named filter choices, starting from the shipped ones, and syncs it with the
 * settings section. Read always resets the list to the shipped presets and clears the changed flag
 * before looking at the section, then replaces the list only when Count is readable and in range.
 * Save, Rename and Remove set the changed flag, and Write does nothing until one of them has run,
 * so an untouched or unreadable section stays as it was. Names are trimmed of spaces and tabs,
 * matched exactly by Find, and kept unique.
 */
#include "app/panels/FilterPresets.h"

#include <algorithm>
#include <climits>

#include "platform/IniFile.h"

namespace quellmarin {

namespace {

// The value a missing or unreadable key reads as.
constexpr int32_t Unread = INT32_MIN;

// Only spaces and tabs are stripped, from both ends: "  CW 700 Hz\t" gives "CW 700 Hz", and an
// all-blank name gives the empty string that callers reject.
std::string Trimmed(const std::string& Text) {
  const auto First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) return std::string();
  return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

}  // namespace

std::vector<TFilterPreset> TFilterPresets::Shipped() {
  return {
      // A morse tone: 575 to 825 Hz pass, stopped below 425 and above 975 Hz.
      {"CW 700 Hz", {ftBandPass, 700, 250, 150, 60}},
      // Telephone speech: 300 to 3000 Hz pass, stopped below 100 and above 3200 Hz.
      {"Speech 300\u20133000 Hz", {ftBandPass, 1650, 2700, 200, 60}},
      // Mains hum: 47 to 53 Hz (57 to 63 Hz) stopped by 40 dB, passed from
      // 150 Hz (160 Hz) on.
      {"Hum 50 Hz", {ftBandStop, 50, 6, 100, 40}},
      {"Hum 60 Hz", {ftBandStop, 60, 6, 100, 40}},
  };
}

void TFilterPresets::Read(const TIniText& Text, std::vector<std::string>& Messages) {
  FList = Shipped();
  FChanged = false;
  // A missing Count key returns this default, which tells an absent section (shipped presets, no
  // message) from one whose Count is present but unreadable.
  const std::string Absent = "\n";
  const std::string CountText = Text.ReadString(Section, "Count", Absent);
  if (CountText == Absent) return;
  // An unreadable Count reads as Unread (INT32_MIN), which fails the range check below just as a
  // negative count does.
  const int32_t Count = Text.ReadInteger(Section, "Count", Unread);
  // Returning here leaves FList shipped and FChanged false, so the raw text quoted in the message
  // is also what stays in the file.
  if (Count < 0 || Count > MaxPresets) {
    Messages.push_back("The filter presets cannot be read (Count=" + CountText +
                       "): the shipped presets are offered, and the section stays as it is until the presets are "
                       "changed");
    return;
  }
  std::vector<TFilterPreset> List;
  // Keys are numbered from 1, and a skipped preset leaves a gap in the list; the next Write
  // renumbers the kept presets consecutively.
  for (int32_t i = 1; i <= Count; ++i) {
    const std::string n = std::to_string(i);
    const std::string Name = Trimmed(Text.ReadString(Section, "Name" + n, ""));
    if (Name.empty()) {
      Messages.push_back("Filter preset " + n + " has no name and is left out");
      continue;
    }
    // The trimmed name is compared only with presets already kept, so the first of two equal names
    // wins.
    if (std::any_of(List.begin(), List.end(), [&](const TFilterPreset& P) { return P.Name == Name; })) {
      Messages.push_back("Filter preset " + n + " (\"" + Name + "\") has the name of an earlier one and is left out");
      continue;
    }
    std::vector<std::string> Replaced;
    // A missing key reads as Unread, and Replaced gets one line for each value that was
    // substituted.
    const TFilterChoice Choice = ChoiceFromStored(
        Text.ReadInteger(Section, "Type" + n, Unread), Text.ReadInteger(Section, "Frequency" + n, Unread),
        Text.ReadInteger(Section, "Band" + n, Unread), Text.ReadInteger(Section, "Width" + n, Unread),
        Text.ReadInteger(Section, "Attenuation" + n, Unread), Replaced);
    for (const std::string& Line : Replaced) Messages.push_back("Filter preset \"" + Name + "\": " + Line);
    List.push_back({Name, Choice});
  }
  // A readable Count of 0 gives an empty list, not the shipped presets.
  FList = std::move(List);
}

void TFilterPresets::Write(TIniText& Text) const {
  if (!FChanged) return;
  Text.WriteInteger(Section, "Count", static_cast<int32_t>(FList.size()));
  for (size_t i = 0; i < FList.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const TFilterPreset& P = FList[i];
    Text.WriteString(Section, "Name" + n, P.Name);
    // Type is stored as the filter list's index rather than the enum, matching the key read back
    // as "Type" in Read.
    Text.WriteInteger(Section, "Type" + n, ListIndexOfType(P.Choice.Type));
    Text.WriteInteger(Section, "Frequency" + n, P.Choice.Frequency);
    Text.WriteInteger(Section, "Band" + n, P.Choice.Band);
    Text.WriteInteger(Section, "Width" + n, P.Choice.Width);
    Text.WriteInteger(Section, "Attenuation" + n, P.Choice.Attenuation);
  }
}

int32_t TFilterPresets::Find(const std::string& Name) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].Name == Name) return static_cast<int32_t>(i);
  return -1;
}

int32_t TFilterPresets::Save(const std::string& RawName, const TFilterChoice& Choice) {
  const std::string Name = Trimmed(RawName);
  // A name with a CR or LF is refused like an empty one, because each stored name is one line of
  // the section.
  if (Name.empty() || Name.find_first_of("\r\n") != std::string::npos) return -1;
  FChanged = true;
  const int32_t Index = Find(Name);
  // Saving under an existing name keeps that preset's position and replaces only its choice.
  if (Index >= 0) {
    FList[static_cast<size_t>(Index)].Choice = Choice;
    return Index;
  }
  FList.push_back({Name, Choice});
  return static_cast<int32_t>(FList.size()) - 1;
}

bool TFilterPresets::Rename(int32_t Index, const std::string& RawName) {
  const std::string Name = Trimmed(RawName);
  if (Index < 0 || Index >= static_cast<int32_t>(FList.size()) || Name.empty() ||
      Name.find_first_of("\r\n") != std::string::npos)
    return false;
  const int32_t Other = Find(Name);
  // Renaming a preset to its own name, for example to drop surrounding blanks, is allowed.
  if (Other >= 0 && Other != Index) return false;
  FList[static_cast<size_t>(Index)].Name = Name;
  FChanged = true;
  return true;
}

bool TFilterPresets::Remove(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(FList.size())) return false;
  // Later presets shift down by one, so any index a caller still holds for them is off by one.
  FList.erase(FList.begin() + Index);
  FChanged = true;
  return true;
}

}  // namespace quellmarin
