/*
 * Shows five lines of live-path health: the delay, its parts, xruns, CPU load and clock drift.
 * Refresh builds a sample from the live loop, the sound system and the recorder. It passes the
 * sample to the monitor, whose figures are kept in FFigures, and Show turns these into text
 * through HealthText. The panel creates a one-second timer, but this code neither connects nor
 * starts it.
 */
#include "app/panels/HealthPanel.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "live/LiveLoop.h"
#include "audio/Recorder.h"

namespace quellmarin {

THealthPanel::THealthPanel(QWidget* Parent) : QGroupBox(" Pipeline health ", Parent) {
  auto* Layout = new QVBoxLayout(this);
  Layout->setSpacing(2);
  // Each call appends a label, so the order of the calls below is the order of the lines from top
  // to bottom.
  auto Line = [&] {
    auto* Label = new QLabel(this);
    Layout->addWidget(Label);
    return Label;
  };
  LabelDelay = Line();
  LabelDelayParts = Line();
  LabelXruns = Line();
  LabelCpu = Line();
  LabelDrift = Line();
  const QString DelayTip =
      "From a sample recorded to its playing: the capture device's delay (in), the block of "
      "100 ms or the period of 10 ms it waits in, the time measured from its arrival to the "
      "output's taking it (loop: the reserve and the work), the filter's delay while it is on, "
      "and what the output device or sound server reports it still holds (out; before the "
      "first measurement, the output's backlog too)";
  LabelDelay->setToolTip(DelayTip);
  LabelDelayParts->setToolTip(DelayTip);
  LabelXruns->setToolTip(
      "Since the run started. Overruns: input the sound system lost. Underruns: the sound "
      "system's, the output running dry and output restarts");
  LabelCpu->setToolTip("CPU time of the audio path's thread per second, in percent of one core");
  LabelDrift->setToolTip(
      "Samples the audio path added to or cut from the output to keep the playback clock with "
      "the capture clock, per minute of recording: + the output clock is the faster one, "
      "\u2212 the slower one. After an overrun or underrun it is measured afresh once the "
      "output has settled");
  Timer = new QTimer(this);
  Timer->setInterval(1000);
  // The labels get text from the default figures before the first Refresh.
  Show();
}

void THealthPanel::Show() {
  const THealthText Text = HealthText(FFigures);
  LabelDelay->setText(QString::fromStdString(Text.Delay));
  LabelDelayParts->setText(QString::fromStdString(Text.DelayParts));
  LabelXruns->setText(QString::fromStdString(Text.Xruns));
  LabelCpu->setText(QString::fromStdString(Text.Cpu));
  LabelDrift->setText(QString::fromStdString(Text.Drift));
  // Each line keeps a fixed size that only grows: a new figure repaints its
  // line alone. (A label whose size is free asks the window's layout to run
  // at every new text; one digit less, and the page, its scroll bars and the
  // whole side panel were laid out and repainted.)
  for (QLabel* Label : {LabelDelay, LabelDelayParts, LabelXruns, LabelCpu, LabelDrift}) {
    // A label is re-fixed when its text needs more width, when the height changes, or when it is
    // not yet fixed (its minimum and maximum widths still differ). The width never shrinks: at 180
    // px, text needing 170 keeps 180, and text needing 190 gives 190.
    const QSize Need = Label->sizeHint();
    if (Need.width() > Label->maximumWidth() || Need.height() != Label->maximumHeight() ||
        Label->minimumWidth() != Label->maximumWidth())
      Label->setFixedSize(std::max(Need.width(), Label->minimumWidth()), Need.height());
  }
}

void THealthPanel::Refresh(const TLiveLoop* Loop, TSoundSystem& SoundSystem, const TRecorder* Recorder,
                           bool ShowFigures) {
  THealthSample Now;
  // A steady-clock timestamp, so that a change of wall-clock time does not disturb the monitor's
  // rates.
  Now.WallNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // Without a loop or a recorder the sample keeps its defaults, and it still goes to the monitor.
  if (Loop && Recorder) {
    Now.RunStartNs = Loop->StartedAt();
    Now.Running = Loop->State() == TLiveLoop::rsRunning;
    Now.RecordedFrames = Loop->RecordedFrames();
    Now.LoopUnderruns = Loop->Underruns();
    Now.OutputRestarts = Loop->OutputRestarts();
    Now.DroppedFrames = Loop->DroppedFrames();
    Now.PaddedFrames = Loop->PaddedFrames();
    Now.Backlog = Loop->Backlog();
    Now.OutputDelay = Loop->OutputDelay();
    Now.HandOverNs = Loop->HandOverNs();
    Now.BusyNs = Loop->BusyNanoseconds();
    Now.Xruns = SoundSystem.XrunCounts();
    Now.XrunsAtStart = Loop->XrunsAtStart();
    // The capture delay is asked only while running with an open recorder; otherwise
    // CaptureDelayKnown keeps its default.
    if (Now.Running && Recorder->Handle() != 0)
      Now.CaptureDelayKnown = SoundSystem.CaptureDelay(Recorder->Handle(), Now.CaptureDelay);
    Now.BlockFrames = Recorder->NoSamples();
    // Low latency waits in periods (10 ms in the tooltip) rather than in whole recorder blocks
    // (100 ms).
    Now.Periods = Loop->Latency() == TLiveLoop::laLow;
    // The filtered sound comes at the common delay (a design longer than it,
    // at its own, is not known here).
    Now.FilterFrames = Loop->Stage().Enabled() ? Loop->Stage().CommonDelay() : 0;
    Now.SampleRate = Recorder->SampleRate();
  }
  // The monitor is updated on every call, even when ShowFigures is false; only the repainting of
  // the text is skipped.
  FFigures = FMonitor.Update(Now);
  if (ShowFigures) Show();
}

}  // namespace quellmarin
