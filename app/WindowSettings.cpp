#include "app/WindowSettings.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractSlider>
#include <QComboBox>
#include <QSignalBlocker>

#include "app/widgets/Controls.h"
#include "platform/IniFile.h"

namespace quellmarin {

namespace {

const char* const Section = "SETTINGS";

int32_t ValueOf(const QObject* Control) {
  if (auto* Action = qobject_cast<const QAction*>(Control)) return Action->isChecked() ? 1 : 0;
  if (auto* List = qobject_cast<const QComboBox*>(Control)) return List->currentIndex();
  if (auto* Button = qobject_cast<const QAbstractButton*>(Control)) return Button->isChecked() ? 1 : 0;
  if (auto* Slider = qobject_cast<const QAbstractSlider*>(Control)) return Slider->value();
  return 0;
}

void SetValue(QObject* Control, int32_t Value, int32_t Default) {
  const QSignalBlocker Block(Control);
  if (auto* Action = qobject_cast<QAction*>(Control)) {
    Action->setChecked(Value != 0);
  } else if (auto* List = qobject_cast<QComboBox*>(Control)) {
    // An index the list does not have gets the key's default (its first
    // entry when even that is not in the list), so the list never starts
    // empty and the next save mends the file.
    const auto InList = [List](int32_t I) { return I >= 0 && I < List->count(); };
    if (!InList(Value)) Value = InList(Default) ? Default : 0;
    SetItemIndex(List, Value);
  } else if (auto* Button = qobject_cast<QAbstractButton*>(Control))
    Button->setChecked(Value != 0);
  else if (auto* Slider = qobject_cast<QAbstractSlider*>(Control))
    Slider->setValue(Value);
}

}  // namespace

void TWindowSettings::Read(const TIniText& Settings) const {
  for (const TEntry& E : FEntries) SetValue(E.Control, Settings.ReadInteger(Section, E.Key, E.Default), E.Default);
}

void TWindowSettings::Write(TIniText& Settings) const {
  for (const TEntry& E : FEntries) {
    const int32_t Value = ValueOf(E.Control);
    // A value no key reads as: whether the file has the key at all.
    const std::string Absent = "\n";
    if (E.Added && Value == E.Default && Settings.ReadString(Section, E.Key, Absent) == Absent) continue;
    Settings.WriteInteger(Section, E.Key, Value);
  }
}

}  // namespace quellmarin
