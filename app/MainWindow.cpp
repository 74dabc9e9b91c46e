#include "app/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QComboBox>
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

namespace {

const char* const Caption = "Quellmarin Beta version  (March 2000)";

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
      {"RecordInput", 0, RecordInputAction, true},
  });
  Safely(this, [this] { Startup(); });
  if (FSoundSystem.Name() == "Virtual sound card")
    StatusPanels[0]->setText("No sound card: virtual sound card, test signal");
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
    FLoop->SetRecorder(nullptr);
    FWavRecorder->Stop();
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

void TMainWindow::Note(const QString& Text) { StatusPanels[2]->setText(Text); }

void TMainWindow::AddNote(const QString& Text) {
  const QString Old = StatusPanels[2]->text();
  StatusPanels[2]->setText(Old.isEmpty() ? Text : Old + "; " + Text);
}

void TMainWindow::ShowAudioError() { Note(QString::fromStdString(Audio->ErrorMessage())); }

void TMainWindow::BuildWindow() {
  setWindowTitle(Caption);
  setWindowIcon(ProgramIcon());
  resize(1000, 680);

  QMenu* FileMenu = menuBar()->addMenu("File");
  ExportSpectrumPngAction = FileMenu->addAction("Export spectrum as PNG...");
  ExportSpectrumCsvAction = FileMenu->addAction("Export spectrum as CSV...");
  ExportPlotPngAction = FileMenu->addAction("Export plot as PNG...");
  ExportPlotCsvAction = FileMenu->addAction("Export plot as CSV...");
  FileMenu->addSeparator();
  RecordAction = FileMenu->addAction("Record to WAV...");
  RecordAction->setCheckable(true);
  RecordInputAction = FileMenu->addAction("Record the input too");
  RecordInputAction->setCheckable(true);
  RecordInputAction->setToolTip("The recorded input as the right channel, beside the output");
  FileMenu->addSeparator();
  ExitAction = FileMenu->addAction("Exit");
  connect(RecordAction, &QAction::triggered, this, [this] {
    Safely(this, [this] {
      if (RecordingToFile()) {
        StopRecording();
        return;
      }
      const QString Name = AskSaveName(this, "Record to WAV", "WAV files (*.wav)");
      if (Name.isEmpty() || !StartRecording(Name)) {
        const QSignalBlocker Block(RecordAction);
        RecordAction->setChecked(false);
      }
    });
  });
  const struct {
    QAction* Action;
    const char* Caption;
    const char* Filter;
    bool (TMainWindow::*Save)(const QString&, QString&);
  } Exports[] = {
      {ExportSpectrumPngAction, "Export spectrum as PNG", "PNG pictures (*.png)", &TMainWindow::SaveSpectrumPng},
      {ExportSpectrumCsvAction, "Export spectrum as CSV", "CSV files (*.csv)", &TMainWindow::SaveSpectrumCsv},
      {ExportPlotPngAction, "Export plot as PNG", "PNG pictures (*.png)", &TMainWindow::SavePlotPng},
      {ExportPlotCsvAction, "Export plot as CSV", "CSV files (*.csv)", &TMainWindow::SavePlotCsv},
  };
  for (const auto& E : Exports)
    connect(E.Action, &QAction::triggered, this, [this, E] {
      Safely(this, [this, &E] {
        const QString Name = AskSaveName(this, E.Caption, E.Filter);
        if (Name.isEmpty()) return;
        QString Error;
        if (!(this->*E.Save)(Name, Error)) {
          Note(Error);
          ShowErrorBox(this, Error);
        }
      });
    });
  QMenu* HelpMenu = menuBar()->addMenu("Help");
  AboutAction = HelpMenu->addAction("About");
  connect(ExitAction, &QAction::triggered, this, [this] { close(); });
  connect(AboutAction, &QAction::triggered, this, [this] { Safely(this, [this] { ShowAboutBox(this); }); });

  auto* Central = new QWidget(this);
  Filter = new TFilterPanel;
  Spectrum = new TSpectrumView;
  Plot = new TPlotView;
  auto* Outer = new QVBoxLayout(Central);
  Outer->setContentsMargins(2, 2, 2, 2);
  auto* Top = new QHBoxLayout;
  auto* Charts = new QSplitter(Qt::Vertical, Central);
  Charts->addWidget(Plot->View);
  Charts->addWidget(Spectrum->View);
  Top->addWidget(Charts, 1);

  Pages = new QTabWidget(Central);
  Pages->addTab(BuildAudioPage(), "Audio");
  Pages->addTab(Filter, "Filter");
  Pages->addTab(Spectrum, "Spectrum");
  Pages->addTab(Plot, "Plot");
  Pages->setFixedWidth(280);
  Top->addWidget(Pages);
  Outer->addLayout(Top, 1);

  // The sound-system report on the Plot page.
  QueryButton = new QPushButton("Query Sound System", Plot);
  QueryButton->setObjectName("queryButton");
  ReportMemo = new QPlainTextEdit(Plot);
  ReportMemo->setObjectName("reportMemo");
  ReportMemo->setAccessibleName("Sound system report");
  ReportMemo->setReadOnly(true);
  Plot->PageLayout()->addWidget(QueryButton);
  Plot->PageLayout()->addWidget(ReportMemo, 1);

  // Bottom panel.
  auto* Bottom = new QHBoxLayout;
  SampleButton = new QPushButton("Sample", Central);
  SampleButton->setObjectName("sampleButton");
  SampleButton->setCheckable(true);
  SampleButton->setMinimumWidth(90);
  RunCaption = new QLabel("Idle", Central);
  RunCaption->setObjectName("runCaption");
  RunCaption->setMinimumWidth(90);
  QPalette CaptionPalette = RunCaption->palette();
  CaptionPalette.setColor(QPalette::WindowText, Qt::black);
  RunCaption->setPalette(CaptionPalette);
  DominantFrequencyLabel = new QLabel("0", Central);
  DominantFrequencyLabel->setObjectName("dominantFrequencyLabel");
  // A fixed width: a new read-out does not lay out the bottom panel again.
  DominantFrequencyLabel->setFixedWidth(DominantFrequencyLabel->fontMetrics().horizontalAdvance("00000") + 8);
  auto* DominantCaption = new QLabel("Dominant frequency :", Central);
  DominantCaption->setBuddy(DominantFrequencyLabel);
  DominantFrequencyLabel->setAccessibleName("Dominant frequency");
  Bottom->addWidget(SampleButton);
  Bottom->addWidget(RunCaption);
  FreezeButton = new QPushButton("Freeze", Central);
  FreezeButton->setObjectName("freezeButton");
  FreezeButton->setCheckable(true);
  FreezeButton->setToolTip("Hold the spectrum and the plot as they are while the sound goes on");
  Bottom->addWidget(FreezeButton);
  RecordingLabel = new QLabel(Central);
  RecordingLabel->setObjectName("recordingLabel");
  RecordingLabel->setAccessibleName("Recording to file");
  Bottom->addWidget(RecordingLabel);
  Bottom->addStretch(1);
  Bottom->addWidget(DominantCaption);
  Bottom->addWidget(DominantFrequencyLabel);
  Outer->addLayout(Bottom);
  setCentralWidget(Central);

  const int Widths[3] = {100, 100, 50};
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(statusBar());
    StatusPanels[i]->setMinimumWidth(Widths[i]);
    statusBar()->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
  }

  RefreshTimer = new QTimer(this);
  RefreshTimer->setInterval(100);

  // "Sample" acts on every change of its state, whether it was clicked,
  // pressed from the keyboard or toggled by an assistive tool.
  connect(SampleButton, &QPushButton::toggled, this, [this] { Safely(this, [this] { SampleToggled(); }); });
  connect(RefreshTimer, &QTimer::timeout, this, [this] { Safely(this, [this] { Refresh(); }); });
  connect(Health->Timer, &QTimer::timeout, this, [this] { Safely(this, [this] { RefreshHealth(); }); });
  connect(QueryButton, &QPushButton::clicked, this, [this] { Safely(this, [this] { QuerySoundSystem(); }); });

  Filter->OnEnabledChanged = [this](bool Enabled) {
    if (FLoop) FLoop->SetFilterEnabled(Enabled);
  };
  Spectrum->OnAveragingChanged = [this](TAveraging Averaging, int32_t Factor) {
    if (FLoop) FLoop->SetSpectrumAveraging(Averaging, Factor);
  };
  Spectrum->OnEqualize = [this] { FLoop->RequestEqualize(); };
  Spectrum->OnReset = [this] { Plot->Clear(); };
  Plot->OnTest = [this] { WriteTestLine(); };
}

QWidget* TMainWindow::BuildAudioPage() {
  auto* Page = new QWidget;
  auto* Layout = new QVBoxLayout(Page);
  Devices = new TDevicePanel(
      FSoundSystem, *Audio,
      [this] { return FRecording || Audio->Recorder()->DeviceOpen() || Audio->Player()->DeviceOpen(); },
      [this](const QString& Text) { Note(Text); }, Page);
  Layout->addWidget(Devices);
  Mixer = new TMixerPanel(*Audio, [this](const QString& Text) { Note(Text); }, Page);
  Layout->addWidget(Mixer);

  auto* LevelCaption = new QLabel("Input level", Page);
  Layout->addWidget(LevelCaption);
  InputLevelGauge = new QProgressBar(Page);
  InputLevelGauge->setObjectName("inputLevelGauge");
  InputLevelGauge->setAccessibleName("Input level");
  InputLevelGauge->setRange(0, 32768);
  InputLevelGauge->setValue(0);
  InputLevelGauge->setTextVisible(false);
  InputLevelGauge->setStyleSheet("QProgressBar { background: green; border: 1px solid gray; }"
                                 "QProgressBar::chunk { background: yellow; }");
  Layout->addWidget(InputLevelGauge);

  TriggerBox = new QCheckBox("Trigger on", Page);
  TriggerBox->setObjectName("triggerBox");
  TriggerLevelSlider = MakeSlider(0, 100, 90, Page);
  TriggerLevelSlider->setObjectName("triggerLevelSlider");
  TriggerLevelSlider->setAccessibleName("Trigger level");
  TriggerLevelLabel = new QLabel("90", Page);
  auto* TriggerRow = new QHBoxLayout;
  TriggerRow->addWidget(TriggerLevelSlider, 1);
  TriggerRow->addWidget(TriggerLevelLabel);
  Layout->addWidget(TriggerBox);
  Layout->addLayout(TriggerRow);
  Health = new THealthPanel(Page);
  Layout->addWidget(Health);
  Layout->addStretch(1);

  connect(TriggerBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { TriggerToggled(); }); });
  connect(TriggerLevelSlider, &QSlider::valueChanged, this,
          [this] { Safely(this, [this] { TriggerLevelMoved(); }); });
  return Page;
}

// ---------------------------------------------------------------------------
// Start-up, settings file and shutdown

void TMainWindow::closeEvent(QCloseEvent* Event) {
  if (!FClosed) {
    Safely(this, [this] { StopForClose(); });
    FClosed = true;
    Safely(this, [this] { SaveSettings(); });
  }
  Event->accept();
}

void TMainWindow::Startup() {
  // The file is read once here; every key below comes from that text.
  // Nothing that follows depends on the read succeeding.
  FIniFile = std::make_unique<TIniFile>(FSettingsFile);
  const TIniText Text =
      ReadSettings(*FIniFile, FSettingsReadable, [this](const QString& Message) { ShowErrorBox(this, Message); });
  FNewBlock = false;
  Filter->Clear();
  Plot->ClearSmoothing();
  FSettings->Read(Text);
  Filter->TypeChosen();

  // The engine designs for the restored type; its centre comes with the
  // first refresh's design.
  SetupRecorder(Audio);
  FLoop.reset();
  FShown = nullptr;
  FEngine = std::make_unique<TProcessingEngine>(Audio->Recorder()->NoSamples(), Audio->Recorder()->SampleRate(),
                                                Filter->SelectedType(), Filter->DesignCentre());
  FLoop = std::make_unique<TLiveLoop>(*Audio, *FEngine);
  FLoop->SetNewBlockFlag(&FNewBlock);

  Pages->setCurrentIndex(0);
  Mixer->LoadLists();
  Audio->Recorder()->SetTriggered(true);
  TriggerLevelMoved();
  FRecording = false;

  Spectrum->DbRangeMoved();
  if (Spectrum->InDb()) Spectrum->DbToggled();
  if (Spectrum->LogFrequency()) Spectrum->LogFrequencyToggled();
  Spectrum->ManualMaxMoved();
  Spectrum->ScaleChosen();
  Spectrum->DecayFactorList->setCurrentIndex(0);
  Spectrum->DecayToggled();
  Plot->FunctionChosen();
  Plot->ManualMaxMoved();
  Plot->ScaleChosen();
  FLoop->SetFilterEnabled(Filter->Enabled());
  Filter->ShowRestored();

  Plot->RestartNumbering();
  Mixer->LoadLines();
  const std::string Gone = Devices->Restore(Text);
  if (!Gone.empty()) AddNote(QString::fromStdString(Gone));
}

void TMainWindow::StopForClose() {
  // Blocks still waiting are not played any more: the player is about to stop.
  FRecording = false;
  if (FLoop) FLoop->Stop();
  // A file being recorded is finished with what was played.
  if (FWavRecorder) StopRecording();
}

void TMainWindow::SaveSettings() {
  // A file start-up could not read stays as it is (start-up said so).
  if (!FIniFile || !FSettingsReadable) return;
  // All keys in one replacement of the file: a crash or a full disk leaves
  // either the old or the new settings, never a mix.
  FIniFile->Update([&](TIniText& Text) {
    FSettings->Write(Text);
    Devices->Save(Text);
  });
}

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
  TRecorder* Recorder = Audio->Recorder();
  if (TriggerBox->isChecked()) Recorder->SetTriggered(false);
  if (SampleButton->isChecked()) {
    if (FRecording) return;
    Spectrum->RunStarted();
    FRecording = true;
    FLoop->SetFilterEnabled(Filter->Enabled());
    FLoop->SetTriggerOn(TriggerBox->isChecked());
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
    FLoop->Stop();
    ShowRunCaption("Idle");
  }
}

void TMainWindow::CheckRunEnded() {
  if (!FLoop || FLoop->State() != TLiveLoop::rsEnded) return;
  FLoop->Stop();
  Note(QString::fromStdString(FLoop->EndReason()));
  EndRun();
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
  FLoop->SetTriggerOn(TriggerBox->isChecked());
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
// Display

void TMainWindow::RefreshHealth() { Health->Refresh(FLoop.get(), FSoundSystem, Audio ? Audio->Recorder() : nullptr); }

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
  CheckRunEnded();
  FLoop->CollectRetired();
  ShowRecording();
  // Nobody sees the window: the data goes on (the measured response, the
  // plot's values, a new design), the drawing waits until it is seen again.
  const bool Visible = DisplayVisible();
  if (Visible) ShowLoopState();
  if (!FNewBlock.load()) {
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
  {
    // A progress bar repaints at once when its value changes; drawn with the
    // rest of the window instead, in the same pass.
    InputLevelGauge->setUpdatesEnabled(false);
    InputLevelGauge->setValue(std::clamp<int32_t>(Level, 0, 32768));
    InputLevelGauge->setUpdatesEnabled(true);
  }
  const TLiveSnapshot* L = FShown;
  Spectrum->Draw(L, FEngine->Design(), FEngine->DesignedResponse(), Filter->Enabled(), CatchUp);
  Plot->Draw(CatchUp);
  // Whole hertz: the estimate is good to a fraction of a hertz on a clean
  // tone, but tenths flicker with every block on real input.
  DominantFrequencyLabel->setText(QString::number(L ? RoundEven(L->DominantHz) : 0));
}

void TMainWindow::DesignFilter() {
  // The response side measures the new design; the live path gets a copy of
  // its taps and fades over to it at the next block.
  FEngine->SetFilter(Filter->SelectedType(), Filter->Width(), Filter->DesignCentre());
  FEngine->UpdateFilterResponse();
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

void TMainWindow::ResetMeasurement() {
  // The output lags the input by the linear-phase design's delay, half its
  // length; with the filter off it is the input itself. The block being
  // processed now and the next one may still fade over to the new design.
  const int32_t Taps = FEngine->Design().Taps().Length;
  Spectrum->ResetMeasurement(Filter->Enabled() ? std::max(0, (Taps - 1) / 2) : 0, FLoop->Blocks() + 2);
}

// ---------------------------------------------------------------------------
// Export

bool TMainWindow::SaveSpectrumPng(const QString& Name, QString& Error) { return SavePng(Spectrum->View, Name, Error); }
bool TMainWindow::SavePlotPng(const QString& Name, QString& Error) { return SavePng(Plot->View, Name, Error); }

bool TMainWindow::SaveSpectrumCsv(const QString& Name, QString& Error) {
  return SaveCsv(Name, "Frequency [Hz]", Spectrum->AmplitudeTitle(), Spectrum->ShownBars(), Error);
}

bool TMainWindow::SavePlotCsv(const QString& Name, QString& Error) {
  return SaveCsv(Name, "Time", Plot->ValueAxis->titleText(), Plot->Points(), Error);
}

// ---------------------------------------------------------------------------
// Recording to a WAV file

bool TMainWindow::StartRecording(const QString& Name) {
  if (FWavRecorder) return false;
  auto Recorder = std::make_unique<TWavRecorder>();
  if (!Recorder->Start(Name.toStdString(), RecordInputAction->isChecked())) {
    const QString Error = QString::fromStdString(Recorder->ErrorText());
    Note(Error);
    ShowErrorBox(this, Error);
    return false;
  }
  FWavRecorder = std::move(Recorder);
  FLoop->SetRecorder(FWavRecorder.get());
  const QSignalBlocker Block(RecordAction);
  RecordAction->setChecked(true);
  RecordAction->setText("Stop recording");
  ShowRecording();
  return true;
}

bool TMainWindow::StopRecording() {
  if (!FWavRecorder) return true;
  // The loop lets go of the recorder before the file is finished.
  FLoop->SetRecorder(nullptr);
  const bool Whole = FWavRecorder->Stop();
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
    Note(Error);
    ShowErrorBox(this, Error);
    return false;
  }
  Note(QString("Recorded %1 s to %2").arg(Seconds, 0, 'f', 1).arg(Path));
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
