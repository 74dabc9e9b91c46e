// The main window's run: "Sample" starting and stopping the live loop, the
// run's caption and status panels, the trigger, and the recording to a WAV file
// that goes with the run.

#include "app/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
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
#include "audio/Audio.h"

namespace quellmarin {

// ---------------------------------------------------------------------------
// The run

void TMainWindow::ShowRunCaption(const QString& Text) {
  RunCaption->setText(Text);
  QPalette Palette = RunCaption->palette();
  Palette.setColor(QPalette::WindowText, Qt::black);
  RunCaption->setPalette(Palette);
  // The report opens and closes the wave devices itself: only between runs
  // (the caption also reads "Idle" while a run's output waits for a block).
  QueryButton->setEnabled(Text == "Idle" && !FRecording);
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
    ShowRunCaption("Recording");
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
    if ((Blocks - FBlinkedBlocks) % 2 == 1) {
      QPalette Palette = RunCaption->palette();
      const QColor Now = Palette.color(QPalette::WindowText);
      Palette.setColor(QPalette::WindowText, Now == Yellow ? Green : Yellow);
      RunCaption->setPalette(Palette);
    }
    FBlinkedBlocks = Blocks;
  }
  // Dropouts: the sound system's own recoveries, the output running dry or
  // being reopened, and the samples the clock drift cost or added.
  const uint64_t Xruns = SoundSystemXruns(FSoundSystem) + FLoop->Underruns() + FLoop->OutputRestarts();
  const int64_t Dropped = FLoop->DroppedFrames();
  const int64_t Padded = FLoop->PaddedFrames();
  if (Xruns > 0 || Dropped > 0 || Padded > 0) {
    QString Text = QString("Overruns/underruns: %1").arg(Xruns);
    if (Dropped > 0 || Padded > 0) Text += QString(", drift -%1/+%2 ms").arg(Dropped / 20).arg(Padded / 20);
    StatusPanels[1]->setText(Text);
    StatusPanels[1]->setToolTip(QString("Output restarts: %1, output ran dry: %2, dropped %3 and padded %4 samples")
                                    .arg(FLoop->OutputRestarts())
                                    .arg(FLoop->Underruns())
                                    .arg(Dropped)
                                    .arg(Padded));
  }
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

bool TMainWindow::StartRecording(const QString& Name) {
  if (FWavRecorder) return false;
  if (!FLoop) {
    Note("Nothing can be recorded: start-up failed");
    return false;
  }
  auto Recorder = std::make_unique<TWavRecorder>();
  if (!Recorder->Start(Name.toStdString(), RecordInputAction->isChecked())) {
    const QString Error = QString::fromStdString(Recorder->ErrorText());
    Note(Error);
    ShowErrorBox(this, Error);
    return false;
  }
  FWavRecorder = std::move(Recorder);
  // Listed until finished, so that a crash's recording is offered back at
  // the next start.
  FJournal->Add(FWavRecorder->TemporaryPath());
  FLoop->SetRecorder(FWavRecorder.get());
  const QSignalBlocker Block(RecordAction);
  RecordAction->setChecked(true);
  RecordAction->setText("Stop recording");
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
  RecordAction->setText("Record to WAV...");
  RecordingLabel->clear();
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
  RecordingLabel->setText(QString("REC %1:%2 %3")
                              .arg(Seconds / 60)
                              .arg(Seconds % 60, 2, 10, QChar('0'))
                              .arg(QFileInfo(QString::fromStdString(FWavRecorder->Path())).fileName()));
}

}  // namespace quellmarin
