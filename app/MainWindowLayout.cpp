// The main window's widgets: the charts over each other, the side panel with
// its pages, the menus and the status bar.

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

namespace {
const char* const Caption = "Quellmarin Beta version  (March 2000)";
}  // namespace

void TMainWindow::BuildWindow() {
  setWindowTitle(Caption);
  setWindowIcon(ProgramIcon());
  resize(1000, 680);

  QMenu* FileMenu = menuBar()->addMenu("File");
  ExportSpectrumPngAction = FileMenu->addAction("Export spectrum as PNG...");
  ExportSpectrumCsvAction = FileMenu->addAction("Export spectrum as CSV...");
  ExportPlotPngAction = FileMenu->addAction("Export plot as PNG...");
  ExportPlotCsvAction = FileMenu->addAction("Export plot as CSV...");
  ExportSpectrogramPngAction = FileMenu->addAction("Export spectrogram as PNG...");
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
      {ExportSpectrogramPngAction, "Export spectrogram as PNG", "PNG pictures (*.png)",
       &TMainWindow::SaveSpectrogramPng},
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
  Charts->addWidget(Spectrum->Spectrogram);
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
  ShowsValue(DominantFrequencyLabel, "Dominant frequency");
  Bottom->addWidget(SampleButton);
  Bottom->addWidget(RunCaption);
  FreezeButton = new QPushButton("Freeze", Central);
  FreezeButton->setObjectName("freezeButton");
  FreezeButton->setCheckable(true);
  FreezeButton->setToolTip("Hold the spectrum and the plot as they are while the sound goes on");
  Bottom->addWidget(FreezeButton);
  RecordingLabel = new QLabel(Central);
  RecordingLabel->setObjectName("recordingLabel");
  ShowsValue(RecordingLabel, "Recording to file");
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
  Spectrum->OnChoiceChanged = [this](const TSpectrumChoice& Choice) {
    if (FLoop) FLoop->SetSpectrumChoice(Choice);
  };
  Spectrum->OnEqualize = [this] {
    if (FLoop) FLoop->RequestEqualize();
  };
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
  Mixer = new TMixerPanel(
      *Audio, [this](const QString& Text) { Note(Text); }, Page);
  Layout->addWidget(Mixer);

  auto* LevelCaption = new QLabel("Input level", Page);
  Layout->addWidget(LevelCaption);
  InputLevelGauge = new QProgressBar(Page);
  InputLevelGauge->setObjectName("inputLevelGauge");
  InputLevelGauge->setAccessibleName("Input level");
  InputLevelGauge->setRange(0, 32768);
  InputLevelGauge->setValue(0);
  InputLevelGauge->setTextVisible(false);
  InputLevelGauge->setStyleSheet(
      "QProgressBar { background: green; border: 1px solid gray; }"
      "QProgressBar::chunk { background: yellow; }");
  Layout->addWidget(InputLevelGauge);

  TriggerBox = new QCheckBox("Trigger on", Page);
  TriggerBox->setObjectName("triggerBox");
  TriggerLevelSlider = MakeSlider(0, 100, 90, Page);
  TriggerLevelSlider->setObjectName("triggerLevelSlider");
  TriggerLevelSlider->setAccessibleName("Trigger level");
  TriggerLevelLabel = new QLabel("90", Page);
  ShowsValue(TriggerLevelLabel, "Trigger level");
  auto* TriggerRow = new QHBoxLayout;
  TriggerRow->addWidget(TriggerLevelSlider, 1);
  TriggerRow->addWidget(TriggerLevelLabel);
  Layout->addWidget(TriggerBox);
  Layout->addLayout(TriggerRow);
  Health = new THealthPanel(Page);
  Layout->addWidget(Health);
  Layout->addStretch(1);

  connect(TriggerBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { TriggerToggled(); }); });
  connect(TriggerLevelSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { TriggerLevelMoved(); }); });
  return Page;
}

}  // namespace quellmarin
