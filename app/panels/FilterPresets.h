#pragma once
// Filter presets: filter choices kept under a name, in the settings file's
// section "FilterPresets" of their own:
//
//   [FilterPresets]
//   Count=2
//   Name1=CW 700 Hz
//   Type1=1            the filter list's index, as the key "FilterType"
//   Frequency1=700     Hz
//   Band1=250          Hz
//   Width1=150         Hz
//   Attenuation1=60    dB
//   Name2=...
//
// A file without the section offers the shipped presets and gets the section
// only once the presets are changed (saved, renamed or deleted). A preset
// with a value out of range gets that value's substitute and a message; a
// preset without a name, or a section whose count cannot be read, is left out
// with a message, and nothing else of the file is lost: the other presets and
// the window's keys read as ever, and the section is left as it is unless the
// presets are changed.
//
// Threads: UI thread only.

#include <string>
#include <vector>

#include "engine/FilterChoice.h"

namespace quellmarin {

class TIniText;

struct TFilterPreset {
  std::string Name;
  TFilterChoice Choice;
  bool operator==(const TFilterPreset&) const = default;
};

class TFilterPresets {
public:
  static constexpr const char* Section = "FilterPresets";
  // More presets than this in the count make the section unreadable.
  static constexpr int32_t MaxPresets = 1000;

  // The presets shipped with the program.
  static std::vector<TFilterPreset> Shipped();

  TFilterPresets() : FList(Shipped()) {}

  // Reads the presets from Text (the shipped ones when it has no section);
  // Messages gets one line for each value replaced and each preset or
  // section left out.
  void Read(const TIniText& Text, std::vector<std::string>& Messages);
  // Writes the presets into Text once they have been changed.
  void Write(TIniText& Text) const;

  const std::vector<TFilterPreset>& List() const { return FList; }
  // The index of the preset named Name, or -1.
  int32_t Find(const std::string& Name) const;
  // Keeps Choice under Name: a preset of that name is replaced, otherwise a
  // new one is added at the end. Returns its index; -1 for an empty name.
  int32_t Save(const std::string& Name, const TFilterChoice& Choice);
  // False for an index outside the list, an empty name or one another preset
  // has.
  bool Rename(int32_t Index, const std::string& Name);
  bool Remove(int32_t Index);
  bool Changed() const { return FChanged; }

private:
  std::vector<TFilterPreset> FList;
  bool FChanged = false;
};

}  // namespace quellmarin
