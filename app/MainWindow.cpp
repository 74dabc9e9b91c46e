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
#include <cstdlib>
#include <cstdio>
#include <cmath>
#include <exception>
#include <filesystem>
#include <new>

#include "analysis/DspFir.h"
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
#include "app/QuitNote.h"
#include "app/SettingsPath.h"
#include "app/WindowSettings.h"
#include "app/StateBadge.h"
#include "app/StatusPanel.h"
#include "audio/Audio.h"

namespace quellmarin {

namespace {

// The settings file's text, read once. A file that cannot be read gives an
// empty text (every key its default) and one message through Show.
TIniText ReadSettings(const TIniFile& File, bool& Readable, const std::function<void(const QString&)>& Show) {
  QString Reason;
  try {
    TIniText Text = File.Load();
    Readable = true;
    return Text;
  } catch (const std::bad_alloc&) {
    Reason = "not enough memory";
  } catch (const std::exception& E) {
    Reason = QString::fromStdString(E.what());
  } catch (...) {
    Reason = "unknown error";
  }
  Readable = false;
  Show(QString("The settings file cannot be read (%1). The default settings are used, and the file is left as it "
               "is.")
           .arg(Reason));
  return TIniText();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and layout

std::function<std::unique_ptr<TLiveLoop>(TAudio&, TProcessingEngine&)> TMainWindow::MakeLoopHook;

TMainWindow::TMainWindow(TSoundSystem& SoundSystem, std::string SettingsFile, QWidget* Parent)
    : QMainWindow(Parent), TComponent(nullptr), FSoundSystem(SoundSystem), FSettingsFile(std::move(SettingsFile)) {
  FQueue = std::make_unique<TQtMessageQueue>();
  Audio = new TAudio(this, FSoundSystem, *FQueue);
  Audio->OnPlayed = [this](TPersistent*) {
    // The live loop writes its own output stream; the player runs dry only
    // for other users (the capability report), never during a run.
    Safely(this, [this] {
      if (!FRecording) ShowRunCaption("Idle");
    });
  };
  Audio->OnMixerChange = [this](TPersistent*, uint16_t Destination, uint16_t Source) {
    Safely(this, [&] { Mixer->LineChanged(Destination, Source); });
  };
  BuildWindow();
  // The window's keys in the order they are written: the twelve it has always
  // kept, then those added since (written once used).
  FSettings = std::make_unique<TWindowSettings>(std::vector<TWindowSettings::TEntry>{
      {"PlotFunction", 0, Plot->FunctionList},
      {"PlotOn", 0, Plot->EnabledBox},
      {"FilterOn", 0, Filter->EnabledBox},
      {"FilterType", 0, Filter->TypeList},
      {"FilterCenterFreq", 2000, Filter->CentreSlider},
      {"FilterBandwidth", 500, Filter->WidthSlider},
      {"SpectumScaleType", 0, Spectrum->Scale.List},
      {"SpectumScaleMax", 0, Spectrum->Scale.ManualMax},
      {"PlotScaleType", 0, Plot->Scale.List},
      {"PlotScaleMax", 0, Plot->Scale.ManualMax},
      {"PlotSmoothingType", 0, Plot->SmoothingList},
      {"ExpDecayOn", 0, Spectrum->DecayBox},
      // The scales of the spectrum chart.
      {"SpectrumDb", 0, Spectrum->DbBox, true},
      {"SpectrumDbRange", 120, Spectrum->DbRangeSlider, true},
      {"LogFrequency", 0, Spectrum->LogFrequencyBox, true},
      // How the spectrum is taken and how far its frequency axis goes (list
      // indexes: 2048 points, rectangular, no averaging, 1 s, to 5 kHz).
      {"SpectrumFftLength", 2, Spectrum->LengthList, true},
      {"SpectrumWindow", 0, Spectrum->WindowList, true},
      {"SpectrumAveraging", 0, Spectrum->AveragingList, true},
      {"SpectrumTimeConstant", 3, Spectrum->TimeConstantList, true},
      {"SpectrumRange", 0, Spectrum->RangeList, true},
      {"SpectrogramSignal", 0, Spectrum->SpectrogramSourceList, true},
      {"SpectrogramLength", 1, Spectrum->SpectrogramLengthList, true},
      {"RecordInput", 0, RecordInputAction, true},
      // The filter's pass or stop band and its stop-band attenuation.
      {"FilterBand", BandRange.Default, Filter->BandSlider, true},
      {"FilterStopBandAtt", AttenuationRange.Default, Filter->AttenuationSlider, true},
      // The live path's latency.
      {"Latency", 0, LatencyList, true},
  });
  FStateFolder = StateFolder();
  FJournal = std::make_unique<TRecordingJournal>(
      FStateFolder.empty() ? std::string() : (std::filesystem::path(FStateFolder) / "recordings").string());
  QString StartupError;
  try {
    Startup();
  } catch (const std::exception& E) {
    StartupError = QString::fromStdString(E.what());
  } catch (...) {
    StartupError = "Unknown error";
  }
  if (!StartupError.isEmpty()) {
    ShowErrorBox(this, StartupError);
    // The window stays idle and says why "Sample" does nothing.
    if (!FLoop) {
      Note(QString("Nothing can be recorded: start-up failed (%1)").arg(StartupError));
      // It stays true as long as the window is open: the message stays too.
      StatusPanels[2]->Show(StatusPanels[2]->text());
    }
  }
  Safely(this, [this] { ShowQuitNote(); });
  Safely(this, [this] { RecoverRecordings(); });
  if (FSoundSystem.Name() == "Virtual sound card")
    StatusPanels[0]->Show("No sound card: virtual sound card, test signal");
  else
    StatusPanels[0]->Show(QString::fromStdString(FSoundSystem.Name()));
  // Once a second the mixer is checked: a sound server that ended and came
  // back, or another mixer device, gets the rows loaded anew.
  connect(Health->Timer, &QTimer::timeout, this, [this] { Safely(this, [this] { Mixer->KeepConnected(); }); });
  RefreshTimer->start();
  Health->Timer->start();
}

TMainWindow::~TMainWindow() {
  RefreshTimer->stop();
  Health->Timer->stop();
  // The live loop's thread and the devices' callbacks end before anything
  // they use goes.
  FRecording = false;
  if (FWavRecorder) {
    if (FLoop) FLoop->SetRecorder(nullptr);
    FWavRecorder->Stop();
    FJournal->Remove(FWavRecorder->TemporaryPath());
  }
  FLoop.reset();
  if (Audio->Recorder()->DeviceOpen()) Audio->Recorder()->Stop();
  Audio->OnRecord = nullptr;
  Audio->OnPlayed = nullptr;
  Audio->OnMixerChange = nullptr;
  delete Audio;
  Audio = nullptr;
  FShown = nullptr;
  FEngine.reset();
}

TMessageQueue& TMainWindow::Queue() { return *FQueue; }

void TMainWindow::Note(const QString& Text) { StatusPanels[2]->Show(Text, MessageTimeoutMs); }

void TMainWindow::AddNote(const QString& Text) {
  // Several things said at once (at start-up, or a run that ended and its
  // recording): shown together, and for longer.
  const QString Old = StatusPanels[2]->text();
  StatusPanels[2]->Show(Old.isEmpty() ? Text : Old + "; " + Text, 3 * MessageTimeoutMs);
}

void TMainWindow::ShowAudioError() { Note(QString::fromStdString(Audio->ErrorMessage())); }

// ---------------------------------------------------------------------------
// Start-up, settings file and shutdown

void TMainWindow::closeEvent(QCloseEvent* Event) {
  if (!FClosed) {
    // Like Safely, but a quit that asks nobody gets no box.
    const auto Guarded = [this](auto&& Step) {
      try {
        Step();
      } catch (const EIniWriteError& E) {
        ReportFailure(QString::fromStdString(E.Message() + ": " + E.Reason()));
      } catch (const std::exception& E) {
        ReportFailure(QString::fromStdString(E.what()));
      } catch (...) {
        ReportFailure("Unknown error");
      }
    };
    Guarded([this] { StopForClose(); });
    FClosed = true;
    Guarded([this] { SaveSettings(); });
  }
  Event->accept();
}

void TMainWindow::CloseForQuit() {
  FQuitting = true;
  close();
}

void TMainWindow::ReportFailure(const QString& Text) {
  if (!FQuitting) {
    ShowErrorBox(this, Text);
    return;
  }
  std::fprintf(stderr, "quellmarin: %s\n", Text.toLocal8Bit().constData());
  std::fflush(stderr);
  if (!KeepQuitNote(QuitNoteFile(FStateFolder), FSettingsFile, Text.toStdString()))
    std::fprintf(stderr, "quellmarin: this cannot be shown at the next start either\n");
}

void TMainWindow::ShowQuitNote() {
  const std::string Text = TakeQuitNote(QuitNoteFile(FStateFolder), FSettingsFile);
  if (Text.empty()) return;
  const QString Message = "When Quellmarin last ended, this could not be done:\n" + QString::fromStdString(Text);
  Note(QString::fromStdString(Text).replace('\n', "; "));
  ShowErrorBox(this, Message);
}

void TMainWindow::RecoverRecordings() {
  namespace fs = std::filesystem;
  for (const std::string& Temporary : FJournal->Entries()) {
    std::error_code Ec;
    if (fs::symlink_status(Temporary, Ec).type() != fs::file_type::regular) {
      FJournal->Remove(Temporary);
      continue;
    }
    const QString Target = QString::fromStdString(TWavRecorder::TargetOf(Temporary));
    const QString Hidden = QString::fromStdString(Temporary);
    if (AskQuestion(this, QString("A recording to %1 was not finished when Quellmarin last ended. Recover it? (No "
                                  "deletes it.)")
                              .arg(Target))) {
      std::string Name, Error;
      double Seconds = 0;
      if (TWavRecorder::Recover(Temporary, Name, Seconds, Error)) {
        AddNote(QString("Recovered %1 s of an unfinished recording to %2")
                    .arg(Seconds, 0, 'f', 1)
                    .arg(QString::fromStdString(Name)));
      } else if (Error == "it holds no sound") {
        fs::remove(Temporary, Ec);
        AddNote(QString("The unfinished recording to %1 held no sound and was deleted").arg(Target));
      } else {
        AddNote(QString("The unfinished recording to %1 could not be recovered (%2): it stays in %3")
                    .arg(Target, QString::fromStdString(Error), Hidden));
      }
    } else {
      fs::remove(Temporary, Ec);
      AddNote(QString("The unfinished recording to %1 was deleted").arg(Target));
    }
    FJournal->Remove(Temporary);
  }
}

void TMainWindow::Startup() {
  // The file is read once here; every key below comes from that text.
  // Nothing that follows depends on the read succeeding.
  FIniFile = std::make_unique<TIniFile>(FSettingsFile);
  const TIniText Text =
      ReadSettings(*FIniFile, FSettingsReadable, [this](const QString& Message) { ShowErrorBox(this, Message); });
  FSettingsReadOnly = FSettingsReadable && FIniFile->ReadOnly();
  FNewBlock = false;
  Filter->Clear();
  Plot->ClearSmoothing();
  FSettings->Read(Text);
  RestoreGeometry(Text);
  Filter->TypeChosen();
  std::vector<std::string> PresetMessages;
  Filter->Presets.Read(Text, PresetMessages);
  Filter->ShowPresets();
  if (!PresetMessages.empty()) {
    QString Message;
    for (const std::string& Line : PresetMessages) Message += QString::fromStdString(Line) + "\n";
    ShowErrorBox(this, Message.trimmed());
  }

  // The engine designs for the restored type; its centre comes with the
  // first refresh's design.
  SetupRecorder(Audio);
  FLoop.reset();
  FShown = nullptr;
  FEngine = std::make_unique<TProcessingEngine>(Audio->Recorder()->NoSamples(), Audio->Recorder()->SampleRate(),
                                                Filter->SelectedType(), Filter->DesignCentre());
  FLoop = MakeLoopHook ? MakeLoopHook(*Audio, *FEngine) : std::make_unique<TLiveLoop>(*Audio, *FEngine);
  FLoop->SetNewBlockFlag(&FNewBlock);

  Pages->setCurrentIndex(0);
  Mixer->LoadLists();
  Audio->Recorder()->SetTriggered(true);
  TriggerLevelMoved();
  FRecording = false;

  Spectrum->DbRangeMoved();
  if (Spectrum->InDb()) Spectrum->DbToggled();
  if (Spectrum->LogFrequency()) Spectrum->LogFrequencyToggled();
  Spectrum->ChoiceChosen();
  if (Spectrum->RangeList->currentIndex() != 0) Spectrum->RangeChosen();
  Spectrum->SpectrogramChosen();
  Spectrum->ManualMaxMoved();
  Spectrum->ScaleChosen();
  Spectrum->DecayFactorList->setCurrentIndex(0);
  Spectrum->DecayToggled();
  Plot->View->setVisible(Plot->Enabled());
  Plot->FunctionChosen();
  Plot->ManualMaxMoved();
  Plot->ScaleChosen();
  FLoop->SetFilterEnabled(Filter->Enabled());
  Filter->ShowRestored();

  Plot->RestartNumbering();
  Mixer->LoadLines();
  const std::string Gone = Devices->Restore(Text);
  if (!Gone.empty()) AddNote(QString::fromStdString(Gone));
  // Said once: the file stays as its owner made it.
  if (FSettingsReadOnly)
    AddNote(QString("The settings file %1 is read-only: changes will not be kept")
                .arg(QString::fromStdString(FSettingsFile)));
}

void TMainWindow::StopForClose() {
  // Blocks still waiting are not played any more: the player is about to stop.
  FRecording = false;
  if (FLoop) FLoop->Stop();
  // A file being recorded is finished with what was played.
  if (FWavRecorder) StopRecording();
}

void TMainWindow::SaveSettings() {
  // A file start-up could not read, or one its owner made read-only, stays as
  // it is (start-up said so).
  if (!FIniFile || !FSettingsReadable || FSettingsReadOnly) return;
  // All keys in one replacement of the file: a crash or a full disk leaves
  // either the old or the new settings, never a mix.
  FIniFile->Update([&](TIniText& Text) {
    FSettings->Write(Text);
    SaveGeometry(Text);
    Devices->Save(Text);
    Filter->Presets.Write(Text);
  });
}

// ---------------------------------------------------------------------------
// Display

void TMainWindow::RefreshHealth() {
  // The figures go on (the status bar's dropouts are counted from them); the
  // box's lines wait while nobody sees the window.
  const bool Visible = DisplayVisible();
  Health->Refresh(FLoop.get(), FSoundSystem, Audio ? Audio->Recorder() : nullptr, Visible);
  FHealthStale = !Visible;
  // The status bar's dropouts are the health box's figures.
  ShowDropouts();
}

bool TMainWindow::DisplayVisible() const {
  if (isMinimized()) return false;
  // A window kept off the screen on purpose is drawn for whoever grabs it,
  // shown or not; one the platform does not show or expose (hidden,
  // unmapped, on another desktop) is not.
  if (testAttribute(Qt::WA_DontShowOnScreen)) return true;
  if (!isVisible()) return false;
  const QWindow* Window = windowHandle();
  return Window == nullptr || Window->isExposed();
}

void TMainWindow::Refresh() {
  // Without a live loop (start-up failed) the window stays idle.
  if (!FLoop) return;
  CheckRunEnded();
  FLoop->CollectRetired();
  ShowRecording();
  // Nobody sees the window: the data goes on (the measured response, the
  // plot's values, a new design), the drawing waits until it is seen again.
  const bool Visible = DisplayVisible();
  if (Visible) ShowLoopState();
  if (Visible && FHealthStale) {
    FHealthStale = false;
    Health->Show();
  }
  if (!FNewBlock.load()) {
    // Between runs a change is designed at once, so that the filter page's
    // figures follow the controls.
    if (!FRecording && Filter->DesignPending()) DesignFilter();
    if (Visible && FDisplayStale) Redraw();
    return;
  }
  if (const TLiveSnapshot* Latest = FLoop->TakeSnapshot()) {
    FShown = Latest;
    Spectrum->Measure(*Latest);
  }
  if (Filter->DesignPending()) DesignFilter();
  FNewBlock = false;
  // Frozen, the charts and the read-out keep what they show; the sound, the
  // measurement and the filter go on.
  if (FreezeButton->isChecked()) return;
  if (FShown && Plot->Enabled()) Plot->AddValue(Plot->ValueOf(*FShown));
  if (Visible) {
    Draw(false);
  } else {
    FDisplayStale = true;
  }
}

void TMainWindow::Redraw() { Draw(true); }

void TMainWindow::Draw(bool CatchUp) {
  FDisplayStale = false;
  ++FDraws;
  int32_t Level = 0;
  if (!Mixer->ReadInputLevel(Level)) Level = 0;
  Level = std::clamp<int32_t>(Level, 0, 32768);
  // A change the bar cannot show (less than a pixel of its width) is left
  // out: taking a value costs the bar its signal and what assistive tools are
  // told even when it draws the same. Silence and full scale are always shown.
  const int64_t Step = std::abs(int64_t{Level} - InputLevelGauge->value()) * std::max(1, InputLevelGauge->width());
  if (Level == 0 || Level == 32768 || Step >= 32768) {
    // A progress bar repaints at once when its value changes; drawn with the
    // rest of the window instead, in the same pass.
    InputLevelGauge->ShowLevel(Level);
  }
  const TLiveSnapshot* L = FShown;
  Spectrum->Draw(L, FEngine->Design(), FEngine->DesignedResponse(), Filter->Enabled(), CatchUp);
  Plot->Draw(CatchUp);
  // The filter page's measured figures while that page is shown; it is
  // brought up to date when it is chosen.
  if (Pages->currentWidget() == PageScrolls[1]) ShowFilterMeasured();
  // Whole hertz: the estimate is good to a fraction of a hertz on a clean
  // tone, but tenths flicker with every block on real input.
  DominantFrequencyLabel->setText(QString::number(L ? RoundEven(L->DominantHz) : 0));
}

void TMainWindow::ShowFilterMeasured() {
  const TDesignFigures& Figures = FEngine->Figures();
  Filter->ShowMeasured(Spectrum->Meter(), FEngine->DesignedResponse(),
                       Figures.Valid ? Figures.ChosenAttDb : FEngine->Design().StopBandAtt(),
                       Figures.Valid ? std::pow(10.0, -Figures.ChosenAttDb / 20) : FEngine->Design().Ripple());
}

void TMainWindow::DesignFilter() {
  // The response side measures the new design; the live path gets a copy of
  // its taps and fades over to it at the next block.
  FEngine->SetFilter(Filter->Choice());
  FEngine->UpdateFilterResponse();
  Filter->ShowDesign(FEngine->Figures());
  SetOutputDelay();
  // The design may be a little longer than the choice asks: it is measured
  // against the choice.
  Spectrum->SetDesignGoal(FEngine->Figures().ChosenAttDb, std::pow(10.0, -FEngine->Figures().ChosenAttDb / 20));
  Spectrum->ShowDesign(FEngine->DesignedResponse());
  PublishDesign();
  ResetMeasurement();
  Filter->DesignTaken();
}

void TMainWindow::PublishDesign() {
  const TFIRAnalysis& Design = FEngine->Design();
  const TTImeSignal& Taps = Design.Taps();
  if (Design.Dirty() || Taps.Length < 1) {
    Note("The filter could not be designed: the previous filter stays in use");
    return;
  }
  try {
    FLoop->PublishFilter(std::make_unique<TLiveFilter>(Taps.Data, Taps.Length));
  } catch (const std::exception& E) {
    Note(QString("The filter could not be designed (%1): the previous filter stays in use")
             .arg(QString::fromLocal8Bit(E.what())));
  }
}

void TMainWindow::SetOutputDelay() {
  // One delay for every design the width slider reaches from here, and for
  // the filter off: the narrowest transition makes the longest design, whose
  // length Kaiser's estimate gives (a tenth more for the designs made again
  // to meet the attenuation). A design longer still, such as one near 0 Hz,
  // sets it by its own delay.
  const TFilterChoice Choice = Filter->Choice();
  const float Nyquist = FEngine->SampleRate() / 2.0f;
  int32_t Longest = 0;
  try {
    Longest = KaiserLength(0.0f, static_cast<float>(WidthRange.Min), Nyquist,
                           static_cast<float>(std::pow(10.0, -Choice.Attenuation / 20.0)));
  } catch (const std::exception&) {
  }
  const int32_t Own = FEngine->Figures().Valid ? FEngine->Figures().DelaySamples : 0;
  const int32_t Delay = std::min(TLiveFilterStage::MaxCommonDelay, std::max(Longest / 2 + Longest / 20, Own));
  // The filter off keeps giving the recorded sound at once, sample for
  // sample: only the designs share the delay.
  FLoop->SetCommonDelay(Delay, false);
  Filter->ShowOutputDelay(Delay, FEngine->SampleRate());
}

void TMainWindow::ResetMeasurement() {
  // The output lags the input by the live path's delay: the common delay, or
  // a longer design's own. The block being processed now and the next one may
  // still fade over to the new design.
  const TTImeSignal& Taps = FEngine->Design().Taps();
  const int32_t Delay =
      Filter->Enabled() && Taps.Length > 0 ? std::max(FLoop->Stage().CommonDelay(), Taps.Length / 2) : 0;
  Spectrum->ResetMeasurement(Delay, FLoop->Blocks() + 2);
}

// ---------------------------------------------------------------------------
// Export

QString TMainWindow::FolderFor(const QString& Extension) const {
  const QString Kept = FFolders.value(Extension.toLower());
  if (!Kept.isEmpty() && QFileInfo(Kept).isDir()) return Kept;
  return DefaultFolder(Extension);
}

void TMainWindow::Export(const QString& Caption, const QString& Subject, const QString& Extension,
                         const QString& FileFilter, const std::function<bool(const QString&, QString&)>& Save) {
  const QString Suggested = DefaultFileName(FolderFor(Extension), Subject, Extension, QDateTime::currentDateTime());
  const QString Name = AskFileName(this, Caption, FileFilter, Extension, Suggested);
  if (Name.isEmpty()) return;
  QString Error;
  if (!Save(Name, Error)) {
    Note(Error);
    ShowErrorBox(this, Error);
    return;
  }
  FFolders[Extension.toLower()] = QFileInfo(Name).absolutePath();
  Note(QString("Saved %1 to %2").arg(Caption.section(' ', 1), QDir::toNativeSeparators(Name)));
}

bool TMainWindow::SaveSpectrumPng(const QString& Name, QString& Error) { return SavePng(Spectrum->View, Name, Error); }
bool TMainWindow::SavePlotPng(const QString& Name, QString& Error) { return SavePng(Plot->View, Name, Error); }
bool TMainWindow::SaveSpectrogramPng(const QString& Name, QString& Error) {
  return SavePng(Spectrum->Spectrogram, Name, Error);
}

bool TMainWindow::SaveSpectrumCsv(const QString& Name, QString& Error) {
  return SaveCsv(Name, "Frequency [Hz]", Spectrum->AmplitudeTitle(), Spectrum->ShownBars(), Error);
}

bool TMainWindow::SavePlotCsv(const QString& Name, QString& Error) {
  return SaveCsv(Name, "Time", Plot->ValueAxis->titleText(), Plot->Points(), Error);
}

// ---------------------------------------------------------------------------
// Sound-system report

void TMainWindow::QuerySoundSystem() {
  if (FRecording) return;  // the button is disabled while recording
  const bool Described = ReportSoundSystem(Audio, [this](const std::string& Text) {
    // The mixer listing separates its destinations with CR LF: one memo line each.
    QString Line = QString::fromStdString(Text);
    Line.replace("\r\n", "\n");
    ReportMemo->appendPlainText(Line);
  });
  // Why the devices in use could not be described.
  if (!Described) ShowAudioError();
}

void TMainWindow::WriteTestLine() {
  const TLiveSnapshot* L = FShown;
  const double Hz = L ? L->DominantHz : 0;
  ReportMemo->appendPlainText(QString("Dominant frequency %1 Hz, amplitude %2, filter %3")
                                  .arg(RoundEven(Hz))
                                  .arg(static_cast<double>(L ? L->MaxAmplitude : 0.0f), 0, 'f', 1)
                                  .arg(Filter->Enabled() ? "on" : "off"));
}

}  // namespace quellmarin
