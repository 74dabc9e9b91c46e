#pragma once
// The Audio page's mixer rows: Master, Wave, Mic and Line out, Mic and Line
// in, each a switch and a volume slider on its mixer line, and "Auto set
// audio". Each row finds its line by a destination and a source name
// fragment. A line the mixer does not have is named once in the status bar
// and its row disabled; on a sound server, whose recording destination has
// only its capture level, both input rows drive that level. A mixer that
// stops answering (its sound server ended and came back, its device changed)
// is opened again and the rows loaded anew, without a restart: at once when a
// row's write fails (the write is then tried again), otherwise at the next
// check.
//
// Threads: UI thread only (the mixer's change notices arrive through the
// window's message queue).

#include <QWidget>
#include <cstdint>
#include <string>

#include "app/widgets/ErrorBox.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QSlider;

namespace quellmarin {

class TAudio;
class TMixerSettings;

class TMixerPanel : public QWidget {
  Q_OBJECT

public:
  // The rows, in the order of their table.
  enum TMixerRow { rowMaster = 0, rowWave, rowOutMic, rowOutLine, rowInMic, rowInLine, MixerRows };

  // Audio must outlive the panel. Note shows a line in the status bar.
  TMixerPanel(TAudio& Audio, TStatusNote Note, QWidget* Parent = nullptr);

  // Finds a mixer line by name fragments: Dest := the last destination whose
  // name contains DestName (case-sensitive), Source := the last of its lines
  // whose name contains SourceName, each -1 when nothing matches. True when
  // both were found.
  bool FindLine(const std::string& DestName, const std::string& SourceName, int32_t& Dest, int32_t& Source);
  // Writes a line: both channels at round(Position x 655.35), and the mute.
  // A failed write shows the mixer's error in the status bar.
  void WriteLine(uint16_t Dest, uint16_t Source, bool Mute, int32_t Position);
  // A switch or slider of a row changed: writes the row to its line.
  void RowChanged(TMixerRow Row);
  // A line of the mixer changed (here or in another program): the rows on
  // that line show its volume and mute, without writing them back.
  void LineChanged(uint16_t Destination, uint16_t Source);
  // "Auto set audio": inputs, master and wave on at 70, output microphone
  // and line muted at 40.
  void AutoSet();
  // Start-up: the hidden destination and source lists, then every row from
  // its line (rows without a line disabled, said once).
  void LoadLists();
  void LoadLines();
  void DestinationChosen();
  // The input level on the recording line, when the mixer can read it.
  bool ReadInputLevel(int32_t& Level);
  // Opens the mixer again and loads the lists and rows from it (the sound
  // server came back, the mixer device changed). True when it is open.
  bool Reconnect();
  // Reconnects when the mixer is not open, no longer answers, or is not the
  // device the rows were loaded from (called once a second, and when a run
  // ended by itself). True when it reconnected.
  bool KeepConnected();

  QCheckBox* Box(TMixerRow Row) const { return FBoxes[Row]; }
  QSlider* Slider(TMixerRow Row) const { return FSliders[Row]; }
  // The row's line was not found at start-up: the row is disabled.
  bool RowMissing(TMixerRow Row) const { return FRowMissing[Row]; }
  // An input row whose own line is missing drives the recording
  // destination's own line (a sound server's "Capture") instead.
  bool RowOnCapture(TMixerRow Row) const { return FRowOnCapture[Row]; }

  QGroupBox* OutputGroup = nullptr;      // " Audio out "
  QGroupBox* InputGroup = nullptr;       // " Audio in "
  QPushButton* AutoSetButton = nullptr;  // "Auto set audio"
  // "Volume settings": the mixer's destinations and their lines; never shown.
  QGroupBox* VolumeGroup = nullptr;
  QComboBox* DestinationList = nullptr;
  QComboBox* SourceList = nullptr;

private:
  TMixerSettings* Mixer() const;
  // The line a row drives (its own, or the capture line it falls back to).
  bool RowLine(TMixerRow Row, int32_t& Dest, int32_t& Source);
  void ShowMixerError();
  // Writes the row to its line; false when the mixer refused it.
  bool WriteRow(TMixerRow Row);

  TAudio& FAudio;
  TStatusNote FNote;
  QCheckBox* FBoxes[MixerRows] = {};
  QSlider* FSliders[MixerRows] = {};
  bool FRowMissing[MixerRows] = {};
  bool FRowOnCapture[MixerRows] = {};
  // The mixer device the rows were loaded from; whether a mixer was ever
  // open; what loading the rows said last.
  int32_t FLoadedDevice = -1;
  bool FHadMixer = false;
  QString FLastNotes;
};

}  // namespace quellmarin
