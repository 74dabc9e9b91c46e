// The window's size, position and splitters, and the folders files were last
// saved to: restored at start-up from keys of their own (or fitted to the
// screen), written at close once the user changed them, so that the file of
// someone who never did keeps only the keys it had.

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QtCharts/QChartView>
#include <algorithm>

#include "app/MainWindow.h"
#include "app/charts/PlotView.h"
#include "app/charts/SpectrumView.h"
#include "platform/IniFile.h"

namespace quellmarin {

namespace {

const char* const Section = "SETTINGS";

// The keys of the window's geometry, in the order they are written.
const char* const GeometryKeys[] = {"WindowLeft",      "WindowTop",      "WindowWidth", "WindowHeight",
                                    "WindowMaximized", "SidePanelWidth", "PlotHeight",  "SpectrumHeight"};

// The folder keys per kind of file.
const struct {
  const char* Extension;
  const char* Key;
} FolderKeys[] = {{"png", "PictureFolder"}, {"csv", "TableFolder"}, {"wav", "RecordingFolder"}};

bool Has(const TIniText& Text, const char* Key) {
  const std::string Absent = "\n";
  return Text.ReadString(Section, Key, Absent) != Absent;
}

}  // namespace

void TMainWindow::RestoreGeometry(const TIniText& Text) {
  for (const auto& F : FolderKeys) {
    const QString Folder = QString::fromStdString(Text.ReadString(Section, F.Key, ""));
    if (!Folder.isEmpty()) FFolders[F.Extension] = FFoldersRead[F.Extension] = Folder;
  }

  FGeometryKept =
      std::any_of(std::begin(GeometryKeys), std::end(GeometryKeys), [&](const char* Key) { return Has(Text, Key); });
  // The screen the window was on, when it is still there; else the primary one.
  const QPoint Kept(Text.ReadInteger(Section, "WindowLeft", 0), Text.ReadInteger(Section, "WindowTop", 0));
  QScreen* Screen = Has(Text, "WindowLeft") ? QGuiApplication::screenAt(Kept) : nullptr;
  const bool OnScreen = Screen != nullptr;
  if (!Screen) Screen = QGuiApplication::primaryScreen();
  const QRect Available = Screen ? Screen->availableGeometry() : QRect(0, 0, 1366, 728);
  // The frame's allowance: the window with its title bar fits the screen.
  const QSize Frame(16, 48);
  const QSize Room = Available.size() - Frame;
  const QSize Least = minimumSizeHint().expandedTo(QSize(480, 360));
  QSize Size(Text.ReadInteger(Section, "WindowWidth", 1000), Text.ReadInteger(Section, "WindowHeight", 680));
  Size = Size.boundedTo(Room).expandedTo(Least.boundedTo(Room));
  resize(Size);
  if (OnScreen) {
    // Kept inside the screen's free area.
    const int X = std::clamp(Kept.x(), Available.left(), std::max(Available.left(), Available.right() - Size.width()));
    const int Y = std::clamp(Kept.y(), Available.top(), std::max(Available.top(), Available.bottom() - Size.height()));
    move(X, Y);
  } else if (Screen) {
    move(Available.center() - QPoint(Size.width() / 2, (Size.height() + Frame.height()) / 2));
  }
  if (Text.ReadInteger(Section, "WindowMaximized", 0) != 0) setWindowState(windowState() | Qt::WindowMaximized);

  // The side panel as wide as its widest page wants (and its four tabs),
  // unless the user made it otherwise.
  int Side = 0;
  for (QScrollArea* Area : PageScrolls)
    Side = std::max(Side, Area->widget()->sizeHint().width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
  Side = std::max(Side, Pages->tabBar()->sizeHint().width() + 8);
  Pages->setMinimumWidth(Pages->tabBar()->sizeHint().width() + 8);
  Side = Text.ReadInteger(Section, "SidePanelWidth", Side);
  Side = std::clamp(Side, Pages->minimumWidth(), std::max(Pages->minimumWidth(), Size.width() / 2));
  SideSplitter->setSizes({Size.width() - Side, Side});
  const int ChartsHeight = std::max(240, Size.height() - 150);
  const int PlotHeight = Text.ReadInteger(Section, "PlotHeight", ChartsHeight * 2 / 5);
  const int SpectrumHeight = Text.ReadInteger(Section, "SpectrumHeight", ChartsHeight - PlotHeight);
  ChartSplitter->setSizes({std::max(1, PlotHeight), std::max(1, SpectrumHeight)});

  FStartGeometry = QRect(pos(), size());
  FStartMaximized = (windowState() & Qt::WindowMaximized) != 0;
  FStartSides = SideSplitter->sizes();
  FStartCharts = ChartSplitter->sizes();
}

void TMainWindow::SaveGeometry(TIniText& Text) const {
  for (const auto& F : FolderKeys) {
    const QString Folder = FFolders.value(F.Extension);
    if (!Folder.isEmpty() && (Folder != FFoldersRead.value(F.Extension) || Has(Text, F.Key)))
      Text.WriteString(Section, F.Key, Folder.toStdString());
  }
  const bool Maximized = (windowState() & Qt::WindowMaximized) != 0;
  // A maximised window keeps the size it comes back to.
  const QRect Normal = Maximized && normalGeometry().isValid() ? normalGeometry() : QRect(pos(), size());
  // A window manager that placed the window a little off where it was put
  // (its frame, a panel) did not change anything the user chose.
  const bool Moved = (Normal.topLeft() - FStartGeometry.topLeft()).manhattanLength() > 48;
  const bool Changed = Normal.size() != FStartGeometry.size() || Moved || Maximized != FStartMaximized ||
                       FStartSides.isEmpty() || FStartCharts.isEmpty();
  if (!Changed && !FGeometryKept) return;
  const QList<int> Sides = SideSplitter->sizes();
  const QList<int> Charts = ChartSplitter->sizes();
  const int Values[] = {Normal.x(), Normal.y(), Normal.width(), Normal.height(), Maximized ? 1 : 0,
                        Sides.size() == 2 ? Sides[1] : Pages->width(),
                        // A plot switched off takes no room: it comes back at two thirds of the spectrum.
                        Charts.size() == 2 && Charts[0] > 0 ? Charts[0] : Spectrum->View->height() * 2 / 3,
                        Charts.size() == 2 ? Charts[1] : Spectrum->View->height()};
  for (size_t i = 0; i < std::size(GeometryKeys); ++i) Text.WriteInteger(Section, GeometryKeys[i], Values[i]);
}

}  // namespace quellmarin
