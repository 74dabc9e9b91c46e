// Loaded into the program by scripts/screenshots (LD_PRELOAD): once the window
// is up it shows the page QM_SHOT_PAGE names, sizes the window to QM_SHOT_SIZE
// (WxH in logical pixels; the program's own size unless given), presses
// "Sample" as a user would, and after QM_SHOT_SECONDS (6 unless given) saves
// the window as it is drawn to the PNG QM_SHOT_FILE and closes it the
// ordinary way. QM_SHOT_DARK=1 gives the whole program a dark palette (Qt's
// Fusion style with dark colours), as a desktop's dark theme does.

#include <QApplication>
#include <QMainWindow>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

QMainWindow* FindWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMainWindow*>(w); m != nullptr && m->isVisible()) return m;
  return nullptr;
}

QPalette DarkPalette() {
  QPalette p;
  const QColor Window(0x2b, 0x2b, 0x2b), Base(0x1e, 0x1e, 0x1e), Text(0xe6, 0xe6, 0xe6), Highlight(0x3d, 0x8e, 0xe6);
  p.setColor(QPalette::Window, Window);
  p.setColor(QPalette::WindowText, Text);
  p.setColor(QPalette::Base, Base);
  p.setColor(QPalette::AlternateBase, Window);
  p.setColor(QPalette::ToolTipBase, Base);
  p.setColor(QPalette::ToolTipText, Text);
  p.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c));
  p.setColor(QPalette::Text, Text);
  p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  p.setColor(QPalette::ButtonText, Text);
  p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
  p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
  p.setColor(QPalette::Midlight, QColor(0x3c, 0x3c, 0x3c));
  p.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x24));
  p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, Highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
  p.setColor(QPalette::LinkVisited, QColor(0xb0, 0x8c, 0xff));
  for (QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, Role, QColor(0x80, 0x80, 0x80));
  return p;
}

void Shoot(QMainWindow* Window) {
  const QByteArray File = qgetenv("QM_SHOT_FILE");
  const QPixmap Shot = Window->grab();
  const bool Saved = !File.isEmpty() && Shot.save(QString::fromLocal8Bit(File), "PNG");
  std::fprintf(stderr, "screenshot-driver: window %dx%d, picture %dx%d, %s %s\n", Window->width(), Window->height(),
               Shot.width(), Shot.height(), Saved ? "saved to" : "NOT SAVED to", File.constData());
  Window->close();
}

// Tries every half second until the window shows its "Sample" button.
void ShootWhenShown(int TriesLeft) {
  QTimer::singleShot(500, [TriesLeft] {
    QMainWindow* Window = FindWindow();
    QPushButton* Sample = nullptr;
    if (Window != nullptr)
      for (QPushButton* b : Window->findChildren<QPushButton*>())
        if (b->text() == "Sample" && b->isVisible()) Sample = b;
    if (Sample == nullptr) {
      if (TriesLeft > 0)
        ShootWhenShown(TriesLeft - 1);
      else
        std::fprintf(stderr, "screenshot-driver: the window shows no \"Sample\" button\n");
      return;
    }
    const QString Page = qEnvironmentVariable("QM_SHOT_PAGE");
    if (!Page.isEmpty())
      for (QTabWidget* Tabs : Window->findChildren<QTabWidget*>())
        for (int i = 0; i < Tabs->count(); ++i)
          if (Tabs->tabText(i).remove('&') == Page) Tabs->setCurrentIndex(i);
    const QString Size = qEnvironmentVariable("QM_SHOT_SIZE");
    if (const QStringList Wh = Size.split('x'); Wh.size() == 2) Window->resize(Wh[0].toInt(), Wh[1].toInt());
    Sample->click();
    const double Seconds = qEnvironmentVariableIsSet("QM_SHOT_SECONDS") ? qgetenv("QM_SHOT_SECONDS").toDouble() : 6.0;
    QTimer::singleShot(static_cast<int>(Seconds * 1000), Window, [Window] { Shoot(Window); });
  });
}

void Start() {
  if (qEnvironmentVariableIntValue("QM_SHOT_DARK") == 1) {
    // After QApplication has set up its style and palette.
    QTimer::singleShot(0, [] {
      QApplication::setStyle(QStyleFactory::create("Fusion"));
      QApplication::setPalette(DarkPalette());
    });
  }
  ShootWhenShown(40);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
