// The main window's run: "Sample" starting and stopping the live loop, the
// run's caption and status panels, the trigger, and the recording to a WAV file
// that goes with the run.

#include "app/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <exception>
#include <new>

#include "app/charts/ChartExport.h"
#include "app/panels/DevicePanel.h"
#include "app/panels/FilterPanel.h"
#include "app/panels/HealthPanel.h"
#include "app/panels/MixerPanel.h"
#include "app/charts/PlotView.h"
#include "app/QtMessageQueue.h"
#include "app/ProgramIcon.h"
#include "app/AboutBox.h"
#include "soundsystem/factory/SoundSystemFactory.h"
#include "app/charts/SpectrumView.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/Controls.h"
#include "app/charts/ChartStyle.h"
#include "audio/SoundSystemReport.h"
#include "live/RecorderFormat.h"
#include "app/WindowSettings.h"
#include "app/StateBadge.h"
#include "app/StatusPanel.h"
#include "audio/Audio.h"

namespace quellmarin {

// ---------------------------------------------------------------------------
// The run

namespace {

// The caption's two colours: the window's text colour, and the highlight
// colour made readable on the window (it blinks between them once per block).
// Both stay in the caption's palette, the blink colour under a role a label
// does not otherwise draw with: a blink switches the role the caption is
// drawn in and repaints it, where setting a palette at every block would
// resolve and propagate it each time.
constexpr QPalette::ColorRole BlinkRole = QPalette::BrightText;
QColor CaptionColour(const QPalette& Palette) { return Palette.color(QPalette::WindowText); }
QColor BlinkColour(const QPalette& Palette) {
  return ReadableShade(Palette.color(QPalette::Window), Palette.color(QPalette::Highlight));
}

}  // namespace

void TMainWindow::ShowRunCaption(const QString& Text) {
  RunCaption->setText(Text);
  ColourRunCaption(false);
  ShowRunState();
  // The report opens and closes the wave devices itself: only between runs
  // (the caption also reads "Idle" while a run's output waits for a block).
  QueryButton->setEnabled(Text == "Idle" && !FRecording);
}

void TMainWindow::ColourRunCaption(bool Blink) {
  // The two colours are made again only when the window's colours changed
  // (the palette's cache key is no guide: it changes without them).
  const QPalette& Window = palette();
  const QColor From[3] = {Window.color(QPalette::Window), Window.color(QPalette::WindowText),
                          Window.color(QPalette::Highlight)};
  if (!std::equal(std::begin(From), std::end(From), std::begin(FCaptionMadeFrom))) {
    QPalette Palette = RunCaption->palette();
    Palette.setColor(QPalette::WindowText, CaptionColour(Window));
    Palette.setColor(BlinkRole, BlinkColour(Window));
    RunCaption->setPalette(Palette);
    std::copy(std::begin(From), std::end(From), std::begin(FCaptionMadeFrom));
  }
  const QPalette::ColorRole Role = Blink ? BlinkRole : QPalette::WindowText;
  if (RunCaption->foregroundRole() == Role) return;
  RunCaption->setForegroundRole(Role);
  RunCaption->update();
}

void TMainWindow::SampleToggled() {
  if (!FLoop) {
    // Start-up could not make the live loop: nothing records.
    Note("Nothing can be recorded: start-up failed");
    EndRun();
    return;
  }
  TRecorder* Recorder = Audio->Recorder();
  if (TriggerBox->isChecked()) Recorder->SetTriggered(false);
  if (SampleButton->isChecked()) {
    if (FRecording) return;
    Spectrum->RunStarted();
    FRecording = true;
    FLoop->SetFilterEnabled(Filter->Enabled());
    FLoop->SetTriggerOn(TriggerBox->isChecked());
    FLoop->SetLatency(LatencyList->currentIndex() == 1 ? TLiveLoop::laOneBlock : TLiveLoop::laLow);
    FBlinkedBlocks = 0;
    if (!FLoop->Start()) {
      // Nothing records: say why and leave the button up, not "Recording".
      ShowAudioError();
      EndRun();
      return;
    }
    // A run whose output could not be opened goes on (display and recording)
    // and says why; the loop tries the output again now and then.
    if (const std::string Out = FLoop->OutputError(); !Out.empty()) Note(QString::fromStdString(Out));
    FStateBlocks = FStateHeldBack = 0;
    ShowRunCaption("Recording");
    // The dropouts shown are this run's from its start.
    RefreshHealth();
  } else {
    FRecording = false;
    // The recorder's release can fail (the device will not let go): said in
    // the status bar, the run ends all the same.
    if (!FLoop->Stop()) ShowAudioError();
    ShowRunCaption("Idle");
    // A recording covers one run: the next run starts no silent join.
    if (FWavRecorder) FinishRecording(true);
  }
}

void TMainWindow::CheckRunEnded() {
  if (!FLoop || FLoop->State() != TLiveLoop::rsEnded) return;
  FLoop->Stop();
  Note(QString::fromStdString(FLoop->EndReason()));
  EndRun();
  // The recording ends with the run that fed it, with everything it got.
  if (FWavRecorder) FinishRecording(true);
}

void TMainWindow::ShowLoopState() {
  if (!FLoop) return;
  const uint64_t Blocks = FLoop->Blocks();
  if (FRecording && Blocks != FBlinkedBlocks) {
    // The caption blinks once per block: an odd number of blocks since the
    // last refresh toggles it.
    if ((Blocks - FBlinkedBlocks) % 2 == 1) ColourRunCaption(RunCaption->foregroundRole() != BlinkRole);
    FBlinkedBlocks = Blocks;
  }
  ShowRunState();
}

void TMainWindow::ShowRunState() {
  TRunState State = rnIdle;
  if (FRecording && FLoop) {
    const uint64_t Blocks = FLoop->Blocks();
    const uint64_t HeldBack = FLoop->HeldBack();
    // Waiting: the trigger holds the blocks back and none came through since
    // the last look (or since the start).
    const bool Waiting = TriggerBox->isChecked() && Blocks == FStateBlocks &&
                         (HeldBack != FStateHeldBack || FRunState == rnWaiting || Blocks == 0);
    if (Blocks != FStateBlocks || HeldBack != FStateHeldBack || FRunState == rnIdle) {
      FStateBlocks = Blocks;
      FStateHeldBack = HeldBack;
    }
    State = FreezeButton->isChecked() ? rnFrozen : Waiting ? rnWaiting : rnRunning;
  }
  if (State == FRunState && !StateBadge->text().isEmpty()) return;
  FRunState = State;
  switch (State) {
    case rnIdle:
      StateBadge->SetState(TStateBadge::bsIdle, "Idle");
      break;
    case rnRunning:
      StateBadge->SetState(TStateBadge::bsRunning, "Running");
      break;
    case rnWaiting:
      StateBadge->SetState(TStateBadge::bsWaiting, "Waiting for trigger");
      break;
    case rnFrozen:
      StateBadge->SetState(TStateBadge::bsFrozen, "Frozen");
      break;
  }
}

void TMainWindow::ShowDropouts() {
  // The run's overruns and underruns as the health box counts them (since
  // the run started), and the samples the clock drift cost or added.
  const THealthFigures& Figures = Health->Figures();
  const uint64_t Xruns = Figures.HasRun ? Figures.Overruns + Figures.Underruns : 0;
  const int64_t Dropped = FLoop ? FLoop->DroppedFrames() : 0;
  const int64_t Padded = FLoop ? FLoop->PaddedFrames() : 0;
  const bool Any = Xruns > 0 || Dropped > 0 || Padded > 0;
  StatusPanels[1]->setVisible(Any);
  FDropoutSeparator->setVisible(Any);
  if (!Any) {
    StatusPanels[1]->Show(QString());
    return;
  }
  QString Text = QString("Overruns/underruns: %1").arg(Xruns);
  if (Dropped > 0 || Padded > 0) Text += QString(", drift -%1/+%2 ms").arg(Dropped / 20).arg(Padded / 20);
  StatusPanels[1]->Show(Text);
  StatusPanels[1]->setToolTip(QString("This run: overruns %1, underruns %2 (output restarts %3, output ran dry %4); "
                                      "dropped %5 and padded %6 samples")
                                  .arg(Figures.Overruns)
                                  .arg(Figures.Underruns)
                                  .arg(FLoop ? FLoop->OutputRestarts() : 0)
                                  .arg(FLoop ? FLoop->Underruns() : 0)
                                  .arg(Dropped)
                                  .arg(Padded));
}

void TMainWindow::EndRun() {
  FRecording = false;
  {
    // The button comes up without running its handler again.
    const QSignalBlocker Block(SampleButton);
    SampleButton->setChecked(false);
  }
  if (FLoop) FLoop->Stop();
  ShowRunCaption("Idle");
}

void TMainWindow::TriggerToggled() {
  if (FLoop) FLoop->SetTriggerOn(TriggerBox->isChecked());
  Audio->Recorder()->SetTriggered(!TriggerBox->isChecked());
}

void TMainWindow::TriggerLevelMoved() {
  const int p = TriggerLevelSlider->value();
  TRecorder* Recorder = Audio->Recorder();
  int32_t Level;
  if (Recorder->BitsPerSample() == _8)
    Level = RoundEven((100 - p) / 100.0 * 127) + 127;
  else
    Level = RoundEven((100 - p) / 100.0 * 32767);
  Recorder->SetTrigLevel(static_cast<uint16_t>(Level));
  TriggerLevelLabel->setText(QString::number(p));
}

// ---------------------------------------------------------------------------
// Recording to a WAV file

void TMainWindow::RecordTriggered() {
  if (RecordingToFile()) {
    StopRecording();
    return;
  }
  const QString Name = AskFileName(this, "Record to WAV", "WAV files (*.wav)", "wav",
                                   DefaultFileName(FolderFor("wav"), "recording", "wav", QDateTime::currentDateTime()));
  if (Name.isEmpty() || !StartRecording(Name)) {
    const QSignalBlocker Block(RecordAction);
    RecordAction->setChecked(false);
  }
}

bool TMainWindow::StartRecording(const QString& Name) {
  if (FWavRecorder) return false;
  if (!FLoop) {
    Note("Nothing can be recorded: start-up failed");
    return false;
  }
  // A recording needs a run: one starts with it (a run that cannot start
  // says why, and nothing records).
  const bool RunStarted = !FRecording;
  if (RunStarted) {
    SampleButton->setChecked(true);
    if (!FRecording) return false;
  }
  auto Recorder = std::make_unique<TWavRecorder>();
  if (!Recorder->Start(Name.toStdString(), RecordInputAction->isChecked())) {
    const QString Error = QString::fromStdString(Recorder->ErrorText());
    // The run started for the recording ends with it.
    if (RunStarted) SampleButton->setChecked(false);
    Note(Error);
    ShowErrorBox(this, Error);
    return false;
  }
  FWavRecorder = std::move(Recorder);
  // Listed until finished, so that a crash's recording is offered back at
  // the next start.
  FJournal->Add(FWavRecorder->TemporaryPath());
  FLoop->SetRecorder(FWavRecorder.get());
  {
    const QSignalBlocker Block(RecordAction);
    RecordAction->setChecked(true);
  }
  RecordAction->setText("Stop &recording");
  FFolders["wav"] = QFileInfo(Name).absolutePath();
  ShowRecording();
  return true;
}

bool TMainWindow::StopRecording() { return FinishRecording(false); }

bool TMainWindow::FinishRecording(bool Append) {
  if (!FWavRecorder) return true;
  // The loop lets go of the recorder before the file is finished.
  if (FLoop) FLoop->SetRecorder(nullptr);
  const bool Whole = FWavRecorder->Stop();
  FJournal->Remove(FWavRecorder->TemporaryPath());
  const QString Path = QString::fromStdString(FWavRecorder->Path());
  const QString Error = QString::fromStdString(FWavRecorder->ErrorText());
  const double Seconds = FWavRecorder->ElapsedSeconds();
  FWavRecorder.reset();
  {
    const QSignalBlocker Block(RecordAction);
    RecordAction->setChecked(false);
  }
  RecordAction->setText("&Record to WAV...");
  RecordingLabel->clear();
  RecordingLabel->setToolTip(QString());
  RecordingLabel->hide();
  if (!Whole) {
    Append ? AddNote(Error) : Note(Error);
    ReportFailure(Error);
    return false;
  }
  const QString Done = QString("Recorded %1 s to %2").arg(Seconds, 0, 'f', 1).arg(Path);
  Append ? AddNote(Done) : Note(Done);
  return true;
}

void TMainWindow::ShowRecording() {
  if (!FWavRecorder) return;
  // Writing failed or the file is full: the recording ends and says why.
  if (FWavRecorder->Failed() || FWavRecorder->Full()) {
    StopRecording();
    return;
  }
  const auto Seconds = static_cast<int64_t>(FWavRecorder->ElapsedSeconds());
  const QString Path = QDir::toNativeSeparators(QString::fromStdString(FWavRecorder->Path()));
  RecordingLabel->SetState(TStateBadge::bsRecording,
                           QString("\u25CF REC %1:%2").arg(Seconds / 60).arg(Seconds % 60, 2, 10, QChar('0')));
  RecordingLabel->setToolTip(QString("Recording to %1").arg(Path));
  RecordingLabel->setAccessibleDescription(Path);
  RecordingLabel->show();
}

}  // namespace quellmarin
