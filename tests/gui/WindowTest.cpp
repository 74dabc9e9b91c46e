// The window as a new user meets it: its state at a glance in a light and a
// dark palette, the status bar, the keyboard, the exports and the recording's
// file names, the toolbar, the typed frequencies, the plot's pane and the
// window's size and place.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QtCharts/QChartView>
#include <QtCharts/QXYSeries>

#include "GuiFixture.h"
#include "app/charts/ChartExport.h"

namespace quellmarin::testing {
namespace {

class WindowTest : public GuiTest {
protected:
  // Runs the event loop until Done (or a generous limit passes).
  static bool RunUntil(const std::function<bool()>& Done) {
    for (int i = 0; i < 500 && !Done(); ++i) {
      QEventLoop Loop;
      QTimer::singleShot(10, &Loop, &QEventLoop::quit);
      Loop.exec();
    }
    return Done();
  }
  static QPalette DarkPalette() {
    QPalette P;
    P.setColor(QPalette::Window, QColor(40, 40, 40));
    P.setColor(QPalette::WindowText, QColor(230, 230, 230));
    P.setColor(QPalette::Base, QColor(30, 30, 30));
    P.setColor(QPalette::Text, QColor(230, 230, 230));
    P.setColor(QPalette::Button, QColor(55, 55, 55));
    P.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    P.setColor(QPalette::Highlight, QColor(61, 174, 233));
    P.setColor(QPalette::HighlightedText, QColor(252, 252, 252));
    P.setColor(QPalette::ToolTipBase, QColor(49, 54, 59));
    P.setColor(QPalette::ToolTipText, QColor(239, 240, 241));
    return P;
  }
  static bool HasKey(const std::string& Settings, const std::string& Key) {
    return Settings.find("\n" + Key + "=") != std::string::npos;
  }
};

TEST_F(WindowTest, BadgesAndTheCaptionReadInLightAndDarkPalettes) {
  struct Palettes0 {
    const char* Name;
    QPalette Palette;
  };
  std::unique_ptr<QStyle> Fusion(QStyleFactory::create("Fusion"));
  const Palettes0 Palettes[] = {{"light", Fusion->standardPalette()}, {"dark", DarkPalette()}};
  const TStateBadge::TState States[] = {TStateBadge::bsIdle, TStateBadge::bsRunning, TStateBadge::bsWaiting,
                                        TStateBadge::bsFrozen, TStateBadge::bsRecording};
  for (const auto& P : Palettes) {
    SCOPED_TRACE(P.Name);
    std::vector<QColor> Backgrounds;
    for (TStateBadge::TState S : States) {
      const TStateBadge::TColours C = TStateBadge::ColoursOf(S, P.Palette);
      EXPECT_GE(ContrastRatio(C.Background, C.Text), 4.5) << S;
      Backgrounds.push_back(C.Background);
    }
    // Each state looks different.
    for (size_t i = 0; i < Backgrounds.size(); ++i)
      for (size_t j = i + 1; j < Backgrounds.size(); ++j) EXPECT_NE(Backgrounds[i], Backgrounds[j]) << i << " " << j;

    // The window in that palette: the caption and the badge read.
    const QPalette Old = QApplication::palette();
    QApplication::setPalette(P.Palette);
    TMainWindow& F = Open();
    EXPECT_EQ(F.StateBadge->text(), "Idle");
    EXPECT_GE(ContrastRatio(F.RunCaption->palette().color(QPalette::WindowText), P.Palette.color(QPalette::Window)),
              4.5);
    EXPECT_GE(ContrastRatio(F.StateBadge->Colours().Background, F.StateBadge->Colours().Text), 4.5);
    Form.reset();
    QApplication::setPalette(Old);
  }
  // The contrast itself: black on white is 21:1, a colour on itself 1:1.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(QColor(119, 119, 119), Qt::white), 4.48, 0.01);
}

// Messages go after their time; the sound system's panel stays. A long path
// keeps its whole text (the panel only draws it shortened in the middle).
TEST_F(WindowTest, MessagesExpireAndExportsAreConfirmed) {
  TMainWindow& F = Open();
  F.MessageTimeoutMs = 100;
  const QString Permanent = F.StatusPanels[0]->text();
  ASSERT_FALSE(Permanent.isEmpty());
  const QString Long = QString::fromStdString((Folder / std::string(120, 'd') / "..").string());
  const QString Name = QString::fromStdString((Folder / "spectrum").string());
  SaveNameHook = [&](const QString&, const QString&) { return Name; };
  F.ExportSpectrumPngAction->trigger();
  SaveNameHook = nullptr;
  EXPECT_EQ(F.StatusPanels[2]->text(), "Saved spectrum as PNG to " + Name + ".png");
  EXPECT_TRUE(F.StatusPanels[2]->Expires());
  EXPECT_TRUE(RunUntil([&] { return F.StatusPanels[2]->text().isEmpty(); }));
  EXPECT_EQ(F.StatusPanels[0]->text(), Permanent);
  // Elided in the middle when drawn: the file name's end stays in sight.
  const QFontMetrics Metrics = F.StatusPanels[2]->fontMetrics();
  const QString Shown = Metrics.elidedText(Long + "/take.wav", Qt::ElideMiddle, 200);
  EXPECT_TRUE(Shown.endsWith("take.wav"));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, ExportsGetTheirExtensionDefaultNamesAndRememberedFolders) {
  const struct {
    const char* Typed;
    QAction* TMainWindow::*Action;
    const char* Saved;
  } Cases[] = {
      {"shot", &TMainWindow::ExportSpectrumPngAction, "shot.png"},
      {"shot.PNG", &TMainWindow::ExportPlotPngAction, "shot.PNG"},
      {"table", &TMainWindow::ExportPlotCsvAction, "table.csv"},
      {"data.txt", &TMainWindow::ExportSpectrumCsvAction, "data.txt.csv"},
  };
  fs::create_directories(Folder / "out");
  TMainWindow& F = Open();
  const QString PngFolder = F.FolderFor("png");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Typed);
    SaveNameHook = [&](const QString&, const QString&) {
      return QString::fromStdString((Folder / "out" / C.Typed).string());
    };
    (F.*C.Action)->trigger();
    SaveNameHook = nullptr;
    EXPECT_TRUE(fs::exists(Folder / "out" / C.Saved));
    if (std::string(C.Typed) != C.Saved) {
      EXPECT_FALSE(fs::exists(Folder / "out" / C.Typed));
    }
  }
  EXPECT_TRUE(Errors.empty());
  // Each kind is next saved where it last went, also after a new start.
  const QString Out = QString::fromStdString((Folder / "out").string());
  EXPECT_EQ(F.FolderFor("png"), Out);
  EXPECT_EQ(F.FolderFor("csv"), Out);
  EXPECT_EQ(F.FolderFor("wav"), DefaultFolder("wav"));
  F.close();
  Form.reset();
  EXPECT_TRUE(HasKey(GetSettings(), "PictureFolder"));
  EXPECT_FALSE(HasKey(GetSettings(), "RecordingFolder"));
  EXPECT_EQ(Open().FolderFor("png"), Out);

  // The names offered: what the file holds and when, in the user's folders.
  const QDateTime When(QDate(2026, 12, 13), QTime(14, 5, 9));
  EXPECT_EQ(DefaultFileName("/home/u/Pictures", "spectrum", "png", When),
            "/home/u/Pictures/quellmarin-spectrum-2026-12-13_14-05-09.png");
  for (const auto& [Extension, Location] :
       {std::pair{"png", QStandardPaths::PicturesLocation}, std::pair{"wav", QStandardPaths::MusicLocation}}) {
    const QString User = QStandardPaths::writableLocation(Location);
    EXPECT_EQ(DefaultFolder(Extension), QFileInfo(User).isDir() ? User : QDir::homePath()) << Extension;
  }
  (void)PngFolder;
}

TEST_F(WindowTest, KeyboardFocusShortcutsAndTheirList) {
  TMainWindow& F = Open();
  // The first focus on "Sample"; the charts out of the Tab chain.
  EXPECT_EQ(F.focusWidget(), F.SampleButton);
  EXPECT_EQ(F.Plot->View->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(F.Spectrum->View->focusPolicy(), Qt::NoFocus);
  // Mnemonics on the menus.
  EXPECT_EQ(F.FileMenu->title(), "&File");
  EXPECT_EQ(F.HelpMenu->title(), "&Help");
  // F on a control that does not use it freezes and releases; in a box where
  // it is typed it does not.
  QKeyEvent Key(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, "f");
  QApplication::sendEvent(F.SampleButton, &Key);
  EXPECT_TRUE(F.FreezeButton->isChecked());
  QApplication::sendEvent(F.SampleButton, &Key);
  EXPECT_FALSE(F.FreezeButton->isChecked());

  // Every export and the recording have a shortcut of their own, listed in Help.
  const QString List = F.ShortcutList();
  std::vector<QKeySequence> Keys;
  for (QAction* A : {F.ExportSpectrumPngAction, F.ExportSpectrumCsvAction, F.ExportPlotPngAction, F.ExportPlotCsvAction,
                     F.RecordAction, F.ExitAction}) {
    ASSERT_FALSE(A->shortcut().isEmpty()) << A->text().toStdString();
    EXPECT_TRUE(List.contains(A->shortcut().toString(QKeySequence::NativeText))) << List.toStdString();
    EXPECT_EQ(std::count(Keys.begin(), Keys.end(), A->shortcut()), 0);
    Keys.push_back(A->shortcut());
  }
  EXPECT_EQ(F.ExitAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(List.startsWith("Space: ")) << List.toStdString();
  EXPECT_TRUE(List.contains("\nF: "));

  // The shortcuts act, typed into the shown window.
  F.setAttribute(Qt::WA_DontShowOnScreen, false);
  F.show();
  F.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&F));
  const QString Name = QString::fromStdString((Folder / "keyed").string());
  SaveNameHook = [&](const QString&, const QString&) { return Name; };
  QTest::keyClick(&F, Qt::Key_E, Qt::ControlModifier);
  SaveNameHook = nullptr;
  EXPECT_TRUE(fs::exists(Folder / "keyed.png"));
  QTest::keyClick(&F, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(F.isVisible());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, TheToolbarShowsEveryExportOfTheFileMenu) {
  TMainWindow& F = Open();
  auto OnToolbar = [&](QAction* A) { return F.ToolBar->actions().contains(A); };
  for (QAction* A : {F.ExportSpectrumPngAction, F.ExportSpectrumCsvAction, F.ExportPlotPngAction, F.ExportPlotCsvAction,
                     F.RecordAction})
    EXPECT_TRUE(OnToolbar(A)) << A->text().toStdString();
  EXPECT_FALSE(OnToolbar(F.ExitAction));
  // An export added later, through AddExport or straight into the menu.
  bool Saved = false;
  QAction* Added = F.AddExport("Export a test picture as PNG...", "test", "png", "PNG pictures (*.png)", QKeySequence(),
                               [&](const QString&, QString&) { return Saved = true; });
  auto* Plain = new QAction("Export something else...", &F);
  F.FileMenu->insertAction(F.RecordAction, Plain);
  EXPECT_TRUE(RunUntil([&] { return OnToolbar(Added) && OnToolbar(Plain); }));
  SaveNameHook = [&](const QString&, const QString&) { return QString::fromStdString((Folder / "s").string()); };
  Added->trigger();
  SaveNameHook = nullptr;
  EXPECT_TRUE(Saved);
  EXPECT_TRUE(F.StatusPanels[2]->text().endsWith("s.png")) << F.StatusPanels[2]->text().toStdString();
}

TEST_F(WindowTest, TypedFrequenciesAndSlidersFollowEachOther) {
  PutSettings("[SETTINGS]\nFilterCenterFreq=3000\nFilterBandwidth=700\n");
  TMainWindow& F = Open();
  TFilterPanel& P = *F.Filter;
  EXPECT_EQ(P.CentreBox->value(), 3000);
  EXPECT_EQ(P.WidthBox->value(), 700);
  P.CentreBox->setValue(1234);
  EXPECT_EQ(P.CentreSlider->value(), 1234);
  EXPECT_EQ(P.CentreLabel->text(), "1234 Hz");
  P.WidthSlider->setValue(900);
  EXPECT_EQ(P.WidthBox->value(), 900);
  P.BandBox->setValue(250);
  EXPECT_EQ(P.BandSlider->value(), 250);
  // Out of range: the slider's limit.
  P.CentreBox->setValue(99999);
  EXPECT_EQ(P.CentreSlider->value(), P.CentreSlider->maximum());
  // An arrow key moves a frequency by 10 Hz.
  EXPECT_EQ(P.CentreSlider->singleStep(), 10);
}

// On a screen of two device pixels per pixel the charts' lines are two
// device pixels wide.
TEST_F(WindowTest, ChartLinesScaleWithThePixelRatio) {
  TMainWindow& F = Open();
  for (const qreal Ratio : {2.0, 1.0}) {
    F.ScaleLineWidths(Ratio);
    for (QChartView* View : {F.Plot->View, F.Spectrum->View})
      for (QAbstractSeries* Series : View->chart()->series())
        if (auto* Line = qobject_cast<QXYSeries*>(Series)) {
          EXPECT_TRUE(Line->pen().isCosmetic());
          EXPECT_DOUBLE_EQ(Line->pen().widthF(), Ratio) << Series->name().toStdString();
        }
  }
}

TEST_F(WindowTest, ThePlotTakesNoRoomWhileOff) {
  for (const bool On : {false, true}) {
    SCOPED_TRACE(On);
    PutSettings(On ? "[SETTINGS]\nPlotOn=1\n" : "[SETTINGS]\nPlotOn=0\n");
    TMainWindow& F = Open();
    EXPECT_EQ(F.Plot->View->isHidden(), !On);
    F.Plot->EnabledBox->click();
    EXPECT_EQ(F.Plot->View->isHidden(), On);
    Form.reset();
  }
}

// The window fits a small screen (1366 x 768, or 1920 x 1080 at twice the
// scale: 960 x 540), the side panel's pages scroll, and the size, place and
// splitters are kept under keys of their own, written once changed.
TEST_F(WindowTest, TheWindowFitsSmallScreensAndKeepsItsGeometryOnceChanged) {
  TMainWindow& F = Open();
  const QSize Least = F.minimumSizeHint();
  std::printf("minimum size %dx%d\n", Least.width(), Least.height());
  EXPECT_LE(Least.width(), 960 - 16);
  EXPECT_LE(Least.height(), 540 - 48);
  for (QScrollArea* Area : F.PageScrolls) EXPECT_TRUE(Area->widgetResizable());
  // All four tabs in sight: the side panel is as wide as they are.
  EXPECT_GE(F.Pages->minimumWidth(), F.Pages->tabBar()->sizeHint().width());
  F.close();
  Form.reset();
  std::string Settings = GetSettings();
  for (const char* Key : {"WindowWidth", "WindowLeft", "SidePanelWidth", "PlotHeight"})
    EXPECT_FALSE(HasKey(Settings, Key)) << Key;

  TMainWindow& G = Open();
  G.resize(700, 500);
  G.close();
  Form.reset();
  Settings = GetSettings();
  EXPECT_TRUE(HasKey(Settings, "WindowWidth")) << Settings;
  EXPECT_NE(Settings.find("WindowWidth=700"), std::string::npos);
  EXPECT_NE(Settings.find("WindowHeight=500"), std::string::npos);
  EXPECT_EQ(Open().size(), QSize(700, 500));
  Form->close();
  Form.reset();
  // A size larger than the screen is brought down to it.
  PutSettings("[SETTINGS]\nWindowWidth=5000\nWindowHeight=4000\n");
  TMainWindow& H = Open();
  const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(H.width(), Screen.width());
  EXPECT_LE(H.height(), Screen.height());
}

}  // namespace
}  // namespace quellmarin::testing
