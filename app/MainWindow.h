#pragma once
// The main window. It records the sound card's input in blocks, runs each
// block through the processing engine (filtering it when "Filter enabled" is
// checked), plays the processed block straight back, and shows the band
// spectrum with the filter's response, a function plot of the dominant
// amplitude or frequency, and the dominant frequency in hertz.
//
// The window holds the layout, the menus, the status bar, the "Sample" button
// and the run, the display refresh, the settings file and the sound-system
// report. Its pages are parts of their own: the filter panel, the mixer
// panel and the device lists (Audio page), the spectrum view and the plot
// view.
//
// Threads
//   * Every handler runs on the UI thread. The blocks never pass through it:
//     the live loop (app/LiveLoop.h) records, processes and plays them on its
//     own thread. The window starts and stops the loop, hands it its
//     parameters and new filter designs, and reads the snapshot the loop
//     publishes once per block.
//   * The refresh (every 100 ms) also notices a run that ended by itself and
//     shows why.
//   * An exception that escapes a handler ends that handler and is shown in an
//     error box; it never ends the program.

#include <QColor>
#include <QKeySequence>
#include <QMainWindow>
#include <QMap>
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/StateBadge.h"
#include "app/StatusPanel.h"
#include "app/widgets/LevelGauge.h"
#include "engine/Engine.h"
#include "platform/IniFile.h"
#include "live/LiveLoop.h"
#include "live/RecordingJournal.h"
#include "live/WavRecorder.h"
#include "platform/Component.h"
#include "soundsystem/SoundSystem.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QToolBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;

namespace quellmarin {

class TAudio;
class TDevicePanel;
class TFilterPanel;
class THealthPanel;
class TMixerPanel;
class TPlotView;
class TQtMessageQueue;
class TSpectrumView;
class TWindowSettings;

class TMainWindow : public QMainWindow, public TComponent {
  Q_OBJECT
public:
  // Starts up: reads the settings file (SettingsFile) and restores the
  // window. SoundSystem must outlive the window.
  TMainWindow(TSoundSystem& SoundSystem, std::string SettingsFile, QWidget* Parent = nullptr);
  // Stops the devices and frees the engine.
  ~TMainWindow() override;

  // ---- Start-up and shutdown ----
  void Startup();
  // Before the window closes: the run ends.
  void StopForClose();
  // Writes the window's keys to the settings file in one replacement.
  void SaveSettings();
  // Closes for a quit that asks nobody (SIGTERM, SIGINT, SIGHUP, the desktop
  // session's end): what fails (the settings, a recording) is written to
  // standard error and kept for the next start, which shows it; no box. An
  // interactive close shows a failure in an error box.
  void CloseForQuit();
  bool SettingsReadOnly() const { return FSettingsReadOnly; }
  // Makes the live loop at start-up (tests make it fail, as a failing
  // allocation would, to see the window work without one).
  static std::function<std::unique_ptr<TLiveLoop>(TAudio&, TProcessingEngine&)> MakeLoopHook;

  // ---- The run ----
  // "Sample" was pressed or released (by mouse, keyboard or an assistive tool).
  void SampleToggled();
  // Ends a run that cannot go on: recording off, button up, output stopped.
  void EndRun();
  void ShowRunCaption(const QString& Text);
  // The caption in its steady colour or its blink colour.
  void ColourRunCaption(bool Blink);
  void TriggerToggled();
  void TriggerLevelMoved();

  // ---- Display ----
  // The 100 ms refresh: takes the latest block (the measured response and
  // the plot's value), designs a pending filter, and draws while the window
  // can be seen; a window seen again is drawn at the next refresh.
  void Refresh();
  // Draws everything the window shows, as when it is seen again.
  void Redraw();
  // Whether anyone can see the window (shown, not minimised, exposed).
  bool DisplayVisible() const;
  // Refreshes that drew (for tests: nothing is drawn while unseen).
  uint64_t Draws() const { return FDraws; }
  // The pipeline health box's refresh (its own 1 s timer).
  void RefreshHealth();
  // "Query Sound System": the report of the devices in use, in the memo.
  void QuerySoundSystem();
  // "Test": the dominant frequency and amplitude in the memo.
  void WriteTestLine();

  // ---- Export (File menu and toolbar) ----
  // Adds an export to the File menu (before "Record to WAV..."): Text is the
  // menu entry, Subject names the file ("spectrum" gives
  // quellmarin-spectrum-<date>_<time>.png), Extension its kind ("png", "csv"),
  // Key its shortcut. It asks for the name (starting in the folder last used
  // for that kind), adds the extension when missing, saves through Save and
  // says in the status bar where the file went, or why it did not. Every
  // export in the File menu also shows on the toolbar, also those added later.
  QAction* AddExport(const QString& Text, const QString& Subject, const QString& Extension, const QString& FileFilter,
                     const QKeySequence& Key, std::function<bool(const QString& Name, QString& Error)> Save);
  // Runs an export as its menu entry does.
  void Export(const QString& Caption, const QString& Subject, const QString& Extension, const QString& FileFilter,
              const std::function<bool(const QString&, QString&)>& Save);
  // The folder a kind of file ("png", "csv", "wav") is saved to next.
  QString FolderFor(const QString& Extension) const;
  // The chart as shown, as a picture or as CSV (the spectrum's bars: band
  // and height in the amplitude axis's unit; the plot's points: time and
  // value). False with Error naming the file and the reason.
  bool SaveSpectrumPng(const QString& Name, QString& Error);
  bool SaveSpectrogramPng(const QString& Name, QString& Error);
  bool SaveSpectrumCsv(const QString& Name, QString& Error);
  bool SavePlotPng(const QString& Name, QString& Error);
  bool SavePlotCsv(const QString& Name, QString& Error);

  // ---- Recording to a WAV file (File menu) ----
  // Records what the live loop plays (and, with "Record the input too", what
  // it records, as the right channel) to Name until StopRecording. False
  // with the reason in the status bar when the file cannot be made.
  bool StartRecording(const QString& Name);
  // Finishes the file; false with the reason (status bar and error box).
  bool StopRecording();
  bool RecordingToFile() const { return FWavRecorder != nullptr; }
  // "Record to WAV...": asks for the file and records; a run starts with the
  // recording when none is under way. Again: the recording stops (the run
  // goes on).
  void RecordTriggered();

  // ---- State at a glance ----
  enum TRunState { rnIdle, rnRunning, rnWaiting, rnFrozen };
  // What the state badge says: idle, running, waiting for the trigger (a
  // run whose blocks the trigger holds back), or frozen (a run whose charts
  // are held).
  TRunState RunState() const { return FRunState; }

  // ---- HiDPI ----
  // The charts' one-pixel (cosmetic) lines drawn Ratio device pixels wide,
  // so that they keep their weight on a screen of that pixel ratio. Done
  // when the window is shown and when it moves to another screen.
  void ScaleLineWidths(qreal Ratio);

  // ---- Keyboard ----
  // The shortcuts, one "key: what it does" line each (Help menu).
  QString ShortcutList() const;

  // ---- For tests and the program ----
  TAudio* Audio = nullptr;
  TMessageQueue& Queue();
  TProcessingEngine* Engine() const { return FEngine.get(); }
  TLiveLoop* Loop() const { return FLoop.get(); }
  bool Recording() const { return FRecording; }
  // The snapshot the last refresh showed (nullptr before the first block).
  const TLiveSnapshot* Shown() const { return FShown; }
  // A block has been processed since the last refresh: set by the live loop,
  // cleared by the refresh.
  bool NewBlock() const { return FNewBlock.load(); }
  // Marks a new block as the live loop does after each one (tests refresh
  // with the block shown last).
  void MarkNewBlock() { FNewBlock = true; }

  // ---- Parts ----
  TFilterPanel* Filter = nullptr;
  TMixerPanel* Mixer = nullptr;
  TDevicePanel* Devices = nullptr;
  TSpectrumView* Spectrum = nullptr;
  TPlotView* Plot = nullptr;
  THealthPanel* Health = nullptr;  // "Pipeline health", refreshed once a second

  // ---- Controls ----
  QTabWidget* Pages = nullptr;  // Audio, Filter, Spectrum, Plot
  QAction* ExportSpectrumPngAction = nullptr;
  QAction* ExportSpectrogramPngAction = nullptr;
  QAction* ExportSpectrumCsvAction = nullptr;
  QAction* ExportPlotPngAction = nullptr;
  QAction* ExportPlotCsvAction = nullptr;
  QAction* RecordAction = nullptr;       // "Record to WAV...", checked while recording
  QAction* RecordInputAction = nullptr;  // "Record the input too"
  QAction* ExitAction = nullptr;
  QAction* AboutAction = nullptr;
  QAction* ShortcutsAction = nullptr;  // Help: "Keyboard shortcuts"
  QMenu* FileMenu = nullptr;
  QMenu* HelpMenu = nullptr;
  // The exports and the recording as buttons; follows the File menu.
  QToolBar* ToolBar = nullptr;
  // The status bar's three panels: the sound system, dropouts (both kept at
  // its right end, separated), and messages, which go after MessageTimeoutMs.
  TStatusPanel* StatusPanels[3] = {};
  int MessageTimeoutMs = 10000;
  // The charts over each other, and the charts beside the side panel.
  QSplitter* ChartSplitter = nullptr;
  QSplitter* SideSplitter = nullptr;
  QScrollArea* PageScrolls[4] = {};  // each page scrolls when the window is short
  QTimer* RefreshTimer = nullptr;
  QPushButton* SampleButton = nullptr;    // "Sample"
  QLabel* RunCaption = nullptr;           // "Idle" / "Recording", blinks per block
  QPushButton* FreezeButton = nullptr;    // holds the charts while the sound goes on
  TStateBadge* StateBadge = nullptr;      // idle, running, waiting for the trigger, frozen
  TStateBadge* RecordingLabel = nullptr;  // "● REC 0:04" while a WAV file records (its name in the tooltip)
  QLabel* DominantFrequencyLabel = nullptr;
  TLevelGauge* InputLevelGauge = nullptr;
  QCheckBox* TriggerBox = nullptr;   // "Trigger on"
  QComboBox* LatencyList = nullptr;  // "Latency": "Low" or "One block"
  QSlider* TriggerLevelSlider = nullptr;
  QLabel* TriggerLevelLabel = nullptr;
  QPushButton* QueryButton = nullptr;  // "Query Sound System"
  QPlainTextEdit* ReportMemo = nullptr;

protected:
  void closeEvent(QCloseEvent* Event) override;
  // Space (start or stop) and F (freeze) where the control with the focus
  // does not use the key itself.
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

private:
  void BuildWindow();
  void BuildMenus();
  // The toolbar shows the File menu's exports and the recording.
  void FollowFileMenu();
  // Size, position and splitters: restored from their keys (or fitted to the
  // screen), and written once the user changed them.
  void RestoreGeometry(const TIniText& Text);
  void SaveGeometry(TIniText& Text) const;
  // The run's state in the badge.
  void ShowRunState();
  // The run's dropouts in the status bar, from the health box's figures.
  void ShowDropouts();
  QWidget* BuildAudioPage();
  void ShowAudioError();
  // Shows Text in the status bar's message panel for MessageTimeoutMs.
  void Note(const QString& Text);
  // Adds Text to what the message panel says already.
  void AddNote(const QString& Text);
  // A run that ended by itself (the loop says why): the button comes up.
  void CheckRunEnded();
  // The caption's blink and the status bar's counters of the running loop.
  void ShowLoopState();
  // Draws the gauge, the charts and the read-out (CatchUp: all of them).
  void Draw(bool CatchUp);
  // The filter page's figures of the measured response.
  void ShowFilterMeasured();
  // Designs the pending filter on the response side, draws its response and
  // hands a copy to the live path.
  void DesignFilter();
  void PublishDesign();
  // The measurement starts afresh for the design just published.
  void ResetMeasurement();
  // Sets the live path's one delay for the present choice and shows it.
  void SetOutputDelay();
  // The recording's length, or its end when writing failed.
  void ShowRecording();
  // Finishes the file; Append adds its note to what the status bar says.
  bool FinishRecording(bool Append);
  // A failure to tell: an error box, or at a quit that asks nobody standard
  // error and the next start.
  void ReportFailure(const QString& Text);
  // Start-up: what the last quit could not do, and the recordings a crash
  // left unfinished (offered back, or removed).
  void ShowQuitNote();
  void RecoverRecordings();

  TSoundSystem& FSoundSystem;
  std::string FSettingsFile;
  std::unique_ptr<TIniFile> FIniFile;
  // Whether start-up could read the settings file. A file it could not read
  // (too large, not a regular file, a failing read) is left as it is at close,
  // so nothing the user keeps in it is lost.
  bool FSettingsReadable = false;
  // A settings file its owner made read-only is read and never replaced.
  bool FSettingsReadOnly = false;
  bool FQuitting = false;  // a quit that asks nobody is under way
  // The program's state folder: the recordings in progress, a quit's notes.
  std::string FStateFolder;
  std::unique_ptr<TRecordingJournal> FJournal;
  std::unique_ptr<TWindowSettings> FSettings;
  std::unique_ptr<TQtMessageQueue> FQueue;
  std::unique_ptr<TProcessingEngine> FEngine;
  std::unique_ptr<TLiveLoop> FLoop;
  std::unique_ptr<TWavRecorder> FWavRecorder;  // while recording to a file
  std::atomic<bool> FNewBlock{false};
  // The snapshot the window shows (owned by the loop, valid until the next
  // TakeSnapshot).
  const TLiveSnapshot* FShown = nullptr;
  uint64_t FBlinkedBlocks = 0;
  // The window's colours the caption's two colours were made from (window,
  // text, highlight).
  QColor FCaptionMadeFrom[3];
  bool FRecording = false;
  bool FClosed = false;
  bool FDisplayStale = false;  // blocks came while nobody saw the window
  bool FHealthStale = false;   // the health box's figures were taken unseen
  uint64_t FDraws = 0;
  // The run's state: blocks and held-back blocks at the last look.
  TRunState FRunState = rnIdle;
  uint64_t FStateBlocks = 0;
  uint64_t FStateHeldBack = 0;
  // The folder last used per kind of file ("png", "csv", "wav").
  QMap<QString, QString> FFolders;
  QMap<QString, QString> FFoldersRead;  // as the settings file had them
  // The geometry as restored or fitted at start-up, and whether the file had
  // the keys: written only when changed or already there.
  QRect FStartGeometry;
  bool FStartMaximized = false;
  QList<int> FStartSides, FStartCharts;
  bool FGeometryKept = false;
  // The separator before the dropouts' panel: shown with the panel's text.
  QWidget* FDropoutSeparator = nullptr;
};

}  // namespace quellmarin
