#pragma once
// The window's keys in the settings file as one table of {key, default,
// control}: the same table reads them at start-up and writes them at close,
// in its order. A list keeps its selected index (an index outside the list
// reads as the key's default, or the list's first entry), a check box or a checkable menu entry 1 or 0, a slider its
// position (clamped to the slider's range). The keys added after the first twelve are written only once they differ
// from their default or the file has them, so that the file of someone who never used those choices keeps its twelve
// keys.
//
// Threads: UI thread only.

#include <QObject>
#include <cstdint>
#include <vector>

namespace quellmarin {

class TIniText;

class TWindowSettings {
public:
  struct TEntry {
    const char* Key;
    int32_t Default;
    QObject* Control;    // a QComboBox, a QAbstractButton, a QAbstractSlider or a checkable QAction
    bool Added = false;  // written only when set (see above)
  };

  explicit TWindowSettings(std::vector<TEntry> Entries) : FEntries(std::move(Entries)) {}

  // Sets every control from Settings (its default when the key is missing or
  // not a number), without running the controls' handlers: the caller runs
  // them in the order start-up needs.
  void Read(const TIniText& Settings) const;
  // Writes every control's value.
  void Write(TIniText& Settings) const;

private:
  std::vector<TEntry> FEntries;
};

}  // namespace quellmarin
