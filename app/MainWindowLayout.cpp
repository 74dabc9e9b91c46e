// The main window's widgets: the charts over each other, the side panel with
// its pages, the menus and the status bar.

#include "app/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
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
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QAbstractBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QLineSeries>
#include <QtCharts/QXYSeries>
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
#include "app/widgets/LevelGauge.h"
#include "app/widgets/TextLabel.h"
#include "app/charts/ChartStyle.h"
#include "audio/SoundSystemReport.h"
#include "live/RecorderFormat.h"
#include "app/WindowSettings.h"
#include "app/StateBadge.h"
#include "app/StatusPanel.h"
#include "audio/Audio.h"

namespace quellmarin {

namespace {
const char* const Caption = "Quellmarin Beta version  (March 2000)";

// A page of the side panel in a scroll area: a short window scrolls the page
// instead of growing to its height.
QScrollArea* Scrolling(QWidget* Page) {
  auto* Area = new QScrollArea;
  Area->setWidget(Page);
  Area->setWidgetResizable(true);
  Area->setFrameShape(QFrame::NoFrame);
  Area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return Area;
}

QFrame* Separator(QWidget* Parent) {
  auto* Line = new QFrame(Parent);
  Line->setFrameShape(QFrame::VLine);
  Line->setFrameShadow(QFrame::Sunken);
  return Line;
}

// The recording's icon: a red dot.
QIcon RecordIcon() {
  QPixmap Dot(32, 32);
  Dot.fill(Qt::transparent);
  QPainter Painter(&Dot);
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(Qt::NoPen);
  Painter.setBrush(QColor(200, 0, 0));
  Painter.drawEllipse(QRectF(5, 5, 22, 22));
  return QIcon(Dot);
}

void ShowInformation(QWidget* Parent, const QString& Title, const QString& Text) {
  QMessageBox::information(Parent, Title, Text);
}

}  // namespace

void TMainWindow::BuildMenus() {
  // The menus' captions with their access keys (Alt+F, Alt+H; the letters
  // underlined).
  FileMenu = menuBar()->addMenu("&File");
  FileMenu->installEventFilter(this);
  ToolBar = addToolBar("Toolbar");
  ToolBar->setObjectName("toolBar");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolBar->setMovable(false);

  RecordAction = FileMenu->addAction("&Record to WAV...");
  RecordAction->setCheckable(true);
  RecordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  RecordAction->setIcon(RecordIcon());
  RecordAction->setIconText("Record");
  RecordAction->setToolTip("Record what is played to a WAV file (starts a run when none is under way)");
  RecordInputAction = FileMenu->addAction("Record the &input too");
  RecordInputAction->setCheckable(true);
  RecordInputAction->setToolTip("The recorded input as the right channel, beside the output");
  FileMenu->addSeparator();
  ExitAction = FileMenu->addAction("E&xit");
  // Ctrl+Q as on every desktop (the platform's own binding can be empty).
  ExitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(RecordAction, &QAction::triggered, this, [this] { Safely(this, [this] { RecordTriggered(); }); });

  const QIcon SaveIcon = style()->standardIcon(QStyle::SP_DialogSaveButton);
  ExportSpectrumPngAction = AddExport(
      "Export &spectrum as PNG...", "spectrum", "png", "PNG pictures (*.png)", QKeySequence(Qt::CTRL | Qt::Key_E),
      [this](const QString& Name, QString& Error) { return SaveSpectrumPng(Name, Error); });
  ExportSpectrumCsvAction =
      AddExport("Export s&pectrum as CSV...", "spectrum", "csv", "CSV files (*.csv)",
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
                [this](const QString& Name, QString& Error) { return SaveSpectrumCsv(Name, Error); });
  ExportPlotPngAction =
      AddExport("Export p&lot as PNG...", "plot", "png", "PNG pictures (*.png)", QKeySequence(Qt::CTRL | Qt::Key_G),
                [this](const QString& Name, QString& Error) { return SavePlotPng(Name, Error); });
  ExportPlotCsvAction = AddExport("Export plo&t as CSV...", "plot", "csv", "CSV files (*.csv)",
                                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G),
                                  [this](const QString& Name, QString& Error) { return SavePlotCsv(Name, Error); });
  ExportSpectrogramPngAction =
      AddExport("Export spectrogram as PN&G...", "spectrogram", "png", "PNG pictures (*.png)",
                QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E),
                [this](const QString& Name, QString& Error) { return SaveSpectrogramPng(Name, Error); });
  ExportSpectrumPngAction->setIconText("Spectrum PNG");
  ExportSpectrumCsvAction->setIconText("Spectrum CSV");
  ExportPlotPngAction->setIconText("Plot PNG");
  ExportPlotCsvAction->setIconText("Plot CSV");
  ExportSpectrogramPngAction->setIconText("Spectrogram PNG");
  for (QAction* A : {ExportSpectrumPngAction, ExportSpectrumCsvAction, ExportPlotPngAction, ExportPlotCsvAction})
    A->setIcon(SaveIcon);

  HelpMenu = menuBar()->addMenu("&Help");
  ShortcutsAction = HelpMenu->addAction("&Keyboard shortcuts");
  AboutAction = HelpMenu->addAction("&About");
  connect(ExitAction, &QAction::triggered, this, [this] { close(); });
  connect(AboutAction, &QAction::triggered, this, [this] { Safely(this, [this] { ShowAboutBox(this); }); });
  connect(ShortcutsAction, &QAction::triggered, this,
          [this] { Safely(this, [this] { ShowInformation(this, "Keyboard shortcuts", ShortcutList()); }); });
  FollowFileMenu();
}

QAction* TMainWindow::AddExport(const QString& Text, const QString& Subject, const QString& Extension,
                                const QString& FileFilter, const QKeySequence& Key,
                                std::function<bool(const QString& Name, QString& Error)> Save) {
  auto* Action = new QAction(Text, this);
  if (!Key.isEmpty()) Action->setShortcut(Key);
  Action->setToolTip(QString(Text).remove('&').remove("..."));
  if (Action->icon().isNull()) Action->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  // The exports go before the recording's entries.
  FileMenu->insertAction(RecordAction, Action);
  const QString Caption = QString(Text).remove('&').remove("...");
  connect(Action, &QAction::triggered, this, [this, Caption, Subject, Extension, FileFilter, Save = std::move(Save)] {
    Safely(this, [&] { Export(Caption, Subject, Extension, FileFilter, Save); });
  });
  return Action;
}

bool TMainWindow::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FileMenu && (Event->type() == QEvent::ActionAdded || Event->type() == QEvent::ActionRemoved))
    // After the menu has taken the change in.
    QMetaObject::invokeMethod(
        this, [this] { FollowFileMenu(); }, Qt::QueuedConnection);
  return QMainWindow::eventFilter(Watched, Event);
}

void TMainWindow::FollowFileMenu() {
  if (!ToolBar || !FileMenu) return;
  ToolBar->clear();
  // Every export of the File menu, in its order, then the recording.
  for (QAction* A : FileMenu->actions())
    if (!A->isSeparator() && QString(A->text()).remove('&').startsWith("Export")) ToolBar->addAction(A);
  ToolBar->addSeparator();
  if (RecordAction) ToolBar->addAction(RecordAction);
}

QString TMainWindow::ShortcutList() const {
  QStringList Lines;
  Lines << "Space: start or stop (\"Sample\")"
        << "F: freeze or release the charts";
  for (const QMenu* Menu : {FileMenu, HelpMenu})
    for (const QAction* A : Menu->actions())
      if (!A->shortcut().isEmpty())
        Lines << QString("%1: %2").arg(A->shortcut().toString(QKeySequence::NativeText),
                                       QString(A->text()).remove('&').remove("..."));
  Lines << "Alt+F, Alt+H: the File and Help menus"
        << "Tab, Shift+Tab: the next or previous control; Ctrl+Tab: the next page of the side panel";
  return Lines.join('\n');
}

void TMainWindow::ScaleLineWidths(qreal Ratio) {
  const auto Scaled = [Ratio](QObject* Owner, QPen Pen) {
    // The width the chart gave the line, kept the first time.
    QVariant Base = Owner->property("qmBaseLineWidth");
    if (!Base.isValid()) {
      Base = Pen.widthF();
      Owner->setProperty("qmBaseLineWidth", Base);
    }
    Pen.setWidthF(std::max(1.0, Base.toDouble()) * Ratio);
    return Pen;
  };
  // The axes' lines and grids: at a ratio of 1 a line one pixel wide is drawn
  // with a hairline pen (width 0), which paints the same pixels, where a
  // line item of a wider pen works its outline out by stroking it each time
  // the chart asks where the line lies (at every repaint and new range).
  const auto Hairline = [Ratio](QObject* Owner, const char* Key, QPen Pen) {
    QVariant Base = Owner->property(Key);
    if (!Base.isValid()) {
      Base = Pen.widthF();
      Owner->setProperty(Key, Base);
    }
    Pen.setWidthF(Ratio == 1.0 && !Pen.isCosmetic() && Base.toDouble() == 1.0 ? 0.0 : Base.toDouble());
    return Pen;
  };
  for (QChartView* View : {Plot->View, Spectrum->View}) {
    for (QAbstractAxis* Axis : View->chart()->axes()) {
      Axis->setLinePen(Hairline(Axis, "qmBaseAxisLineWidth", Axis->linePen()));
      Axis->setGridLinePen(Hairline(Axis, "qmBaseGridLineWidth", Axis->gridLinePen()));
      Axis->setMinorGridLinePen(Hairline(Axis, "qmBaseMinorGridLineWidth", Axis->minorGridLinePen()));
    }
    for (QAbstractSeries* Series : View->chart()->series()) {
      if (auto* Line = qobject_cast<QXYSeries*>(Series)) {
        if (Line->pen().isCosmetic()) Line->setPen(Scaled(Line, Line->pen()));
      } else if (auto* Bars = qobject_cast<QAbstractBarSeries*>(Series)) {
        for (QBarSet* Set : Bars->barSets())
          if (Set->pen().isCosmetic()) Set->setPen(Scaled(Set, Set->pen()));
      }
    }
  }
}

void TMainWindow::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  ScaleLineWidths(devicePixelRatioF());
  QWindow* Window = windowHandle();
  if (Window && !Window->property("qmFollowed").toBool()) {
    Window->setProperty("qmFollowed", true);
    connect(Window, &QWindow::screenChanged, this, [this] { ScaleLineWidths(devicePixelRatioF()); });
  }
}

void TMainWindow::keyPressEvent(QKeyEvent* Event) {
  // Only keys no control used reach the window.
  if (Event->modifiers() == Qt::NoModifier && !Event->isAutoRepeat()) {
    if (Event->key() == Qt::Key_Space) {
      SampleButton->toggle();
      Event->accept();
      return;
    }
    if (Event->key() == Qt::Key_F) {
      FreezeButton->toggle();
      Event->accept();
      return;
    }
  }
  QMainWindow::keyPressEvent(Event);
}

void TMainWindow::BuildWindow() {
  setWindowTitle(Caption);
  setWindowIcon(ProgramIcon());
  BuildMenus();

  auto* Central = new QWidget(this);
  Filter = new TFilterPanel;
  Spectrum = new TSpectrumView;
  Plot = new TPlotView;
  auto* Outer = new QVBoxLayout(Central);
  Outer->setContentsMargins(2, 2, 2, 2);
  SideSplitter = new QSplitter(Qt::Horizontal, Central);
  SideSplitter->setObjectName("sideSplitter");
  SideSplitter->setChildrenCollapsible(false);
  ChartSplitter = new QSplitter(Qt::Vertical, SideSplitter);
  ChartSplitter->setObjectName("chartSplitter");
  ChartSplitter->setChildrenCollapsible(false);
  ChartSplitter->addWidget(Plot->View);
  ChartSplitter->addWidget(Spectrum->View);
  ChartSplitter->addWidget(Spectrum->Spectrogram);
  ChartSplitter->setStretchFactor(0, 2);
  ChartSplitter->setStretchFactor(1, 3);
  // The charts take no keyboard focus: Tab goes from control to control.
  Plot->View->setFocusPolicy(Qt::NoFocus);
  Spectrum->View->setFocusPolicy(Qt::NoFocus);
  for (QWidget* View : {static_cast<QWidget*>(Plot->View), static_cast<QWidget*>(Spectrum->View)})
    View->setMinimumSize(200, 120);
  SideSplitter->addWidget(ChartSplitter);

  Pages = new QTabWidget(SideSplitter);
  Pages->setObjectName("pages");
  QWidget* PageWidgets[4] = {BuildAudioPage(), Filter, Spectrum, Plot};
  const char* Names[4] = {"Audio", "Filter", "Spectrum", "Plot"};
  for (int i = 0; i < 4; ++i) {
    PageScrolls[i] = Scrolling(PageWidgets[i]);
    Pages->addTab(PageScrolls[i], Names[i]);
  }
  // The filter page's measured figures follow only while it is shown: up to
  // date as soon as it is chosen.
  connect(Pages, &QTabWidget::currentChanged, this, [this](int Index) {
    if (Index == 1 && FEngine) Safely(this, [this] { ShowFilterMeasured(); });
  });
  // All four tabs stay in sight: the side panel is never narrower than they are.
  Pages->tabBar()->setUsesScrollButtons(false);
  Pages->tabBar()->setExpanding(false);
  SideSplitter->addWidget(Pages);
  SideSplitter->setStretchFactor(0, 1);
  SideSplitter->setStretchFactor(1, 0);
  Outer->addWidget(SideSplitter, 1);
  // Only the user's drag changes the splitters from what start-up made them
  // (their keys are written from then on).
  connect(SideSplitter, &QSplitter::splitterMoved, this, [this] { FStartSides.clear(); });
  connect(ChartSplitter, &QSplitter::splitterMoved, this, [this] { FStartCharts.clear(); });

  // The sound-system report on the Plot page.
  QueryButton = new QPushButton("Query Sound System", Plot);
  QueryButton->setObjectName("queryButton");
  ReportMemo = new QPlainTextEdit(Plot);
  ReportMemo->setObjectName("reportMemo");
  ReportMemo->setAccessibleName("Sound system report");
  ReportMemo->setReadOnly(true);
  ReportMemo->setMinimumHeight(80);
  Plot->PageLayout()->addWidget(QueryButton);
  Plot->PageLayout()->addWidget(ReportMemo, 1);
  // The plot takes no room while it is off.
  connect(Plot->EnabledBox, &QCheckBox::toggled, this, [this](bool On) { Plot->View->setVisible(On); });

  // Bottom panel.
  auto* Bottom = new QHBoxLayout;
  SampleButton = new QPushButton("Sample", Central);
  SampleButton->setObjectName("sampleButton");
  SampleButton->setCheckable(true);
  SampleButton->setMinimumWidth(90);
  SampleButton->setToolTip("Start or stop recording, filtering and playing (Space)");
  RunCaption = new TTextLabel("Idle", Central);
  RunCaption->setObjectName("runCaption");
  RunCaption->setMinimumWidth(RunCaption->fontMetrics().horizontalAdvance("Recording") + 8);
  QPalette CaptionPalette = RunCaption->palette();
  CaptionPalette.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
  RunCaption->setPalette(CaptionPalette);
  // The caption blinks with every block and the read-out changes as often:
  // each fills its own ground (the window's), so that a new colour or text
  // repaints the label alone and not the window behind it.
  RunCaption->setAutoFillBackground(true);
  StateBadge = new TStateBadge(Central);
  StateBadge->setObjectName("stateBadge");
  StateBadge->SetState(TStateBadge::bsIdle, "Idle");
  DominantFrequencyLabel = new TTextLabel("0", Central);
  DominantFrequencyLabel->setObjectName("dominantFrequencyLabel");
  // A fixed size: a new read-out repaints the label alone and does not lay
  // out the bottom panel again (a label of a fixed width but a free height
  // still asks its parent's layout to run at every new text).
  DominantFrequencyLabel->setFixedSize(DominantFrequencyLabel->fontMetrics().horizontalAdvance("00000") + 8,
                                       DominantFrequencyLabel->sizeHint().height());
  auto* DominantCaption = new QLabel("Dominant frequency :", Central);
  DominantCaption->setBuddy(DominantFrequencyLabel);
  ShowsValue(DominantFrequencyLabel, "Dominant frequency");
  DominantFrequencyLabel->setAutoFillBackground(true);
  Bottom->addWidget(SampleButton);
  Bottom->addWidget(StateBadge);
  Bottom->addWidget(RunCaption);
  FreezeButton = new QPushButton("Freeze", Central);
  FreezeButton->setObjectName("freezeButton");
  FreezeButton->setCheckable(true);
  FreezeButton->setToolTip("Hold the spectrum and the plot as they are while the sound goes on (F)");
  Bottom->addWidget(FreezeButton);
  RecordingLabel = new TStateBadge(Central);
  RecordingLabel->setObjectName("recordingLabel");
  ShowsValue(RecordingLabel, "Recording to file");
  RecordingLabel->hide();
  Bottom->addWidget(RecordingLabel);
  Bottom->addStretch(1);
  Bottom->addWidget(DominantCaption);
  Bottom->addWidget(DominantFrequencyLabel);
  Outer->addLayout(Bottom);
  setCentralWidget(Central);

  // Messages on the left, for a while; the sound system and the dropouts
  // kept at the right, each behind a separator.
  for (auto*& Panel : StatusPanels) Panel = new TStatusPanel(statusBar());
  StatusPanels[2]->setObjectName("messagePanel");
  // Described, not named: a name would stand in for the text they show.
  StatusPanels[2]->setAccessibleDescription("Message");
  // The messages take what room the kept panels leave.
  StatusPanels[2]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(StatusPanels[2], 1);
  for (int i = 0; i < 2; ++i) {
    QFrame* Line = Separator(statusBar());
    statusBar()->addPermanentWidget(Line);
    statusBar()->addPermanentWidget(StatusPanels[i]);
    if (i == 1) FDropoutSeparator = Line;
  }
  // The dropouts' panel takes room only while it has something to say.
  StatusPanels[1]->hide();
  FDropoutSeparator->hide();
  StatusPanels[0]->setAccessibleDescription("Sound system");
  StatusPanels[1]->setAccessibleDescription("Dropouts");

  // Keyboard: the first focus on "Sample", the side panel next.
  SampleButton->setFocus();
  setTabOrder(SampleButton, FreezeButton);
  setTabOrder(FreezeButton, Pages);

  RefreshTimer = new QTimer(this);
  RefreshTimer->setInterval(100);

  // "Sample" acts on every change of its state, whether it was clicked,
  // pressed from the keyboard or toggled by an assistive tool.
  connect(SampleButton, &QPushButton::toggled, this, [this] { Safely(this, [this] { SampleToggled(); }); });
  connect(FreezeButton, &QPushButton::toggled, this, [this] { ShowRunState(); });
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
  InputLevelGauge = new TLevelGauge(Page);
  InputLevelGauge->setObjectName("inputLevelGauge");
  InputLevelGauge->setAccessibleName("Input level");
  InputLevelGauge->setRange(0, 32768);
  InputLevelGauge->setValue(0);
  InputLevelGauge->setTextVisible(false);
  InputLevelGauge->setAttribute(Qt::WA_OpaquePaintEvent);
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
  // How the live path works: in periods of 10 ms, or in whole blocks. A
  // change takes effect at the next "Sample".
  auto* LatencyCaption = new QLabel("Latency", Page);
  LatencyList = new QComboBox(Page);
  LatencyList->setObjectName("latencyList");
  LatencyList->addItems({"Low", "One block"});
  LatencyCaption->setBuddy(LatencyList);
  LatencyList->setToolTip(
      "Low: the sound is filtered and played back in periods of 10 ms. One block: in blocks of "
      "100 ms, as the display analyses them. A change takes effect at the next start");
  auto* LatencyRow = new QHBoxLayout;
  LatencyRow->addWidget(LatencyCaption);
  LatencyRow->addWidget(LatencyList, 1);
  Layout->addLayout(LatencyRow);
  Health = new THealthPanel(Page);
  Layout->addWidget(Health);
  Layout->addStretch(1);

  connect(TriggerBox, &QCheckBox::toggled, this, [this] { Safely(this, [this] { TriggerToggled(); }); });
  connect(TriggerLevelSlider, &QSlider::valueChanged, this, [this] { Safely(this, [this] { TriggerLevelMoved(); }); });
  return Page;
}

}  // namespace quellmarin
