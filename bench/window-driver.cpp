// Loaded into the program by bench/window-cpu.sh (LD_PRELOAD): once the window
// is up, it presses "Sample" as a user would, so that the script measures the
// window while it runs. It changes nothing else, unless QM_BENCH_DRAG asks it
// to drag the centre-frequency slider (found by its accessible name, as an
// assistive tool finds it) as a user drags it.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include <QEvent>
#include <QMap>
#include <QPaintEvent>

#include <cstdio>
#include <memory>

namespace {

QPushButton* FindSampleButton() {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* b = qobject_cast<QPushButton*>(w); b != nullptr && b->text() == "Sample") return b;
  return nullptr;
}

// Tries every half second until the window shows its "Sample" button.
// The status bar's texts and the health box's delay with its parts, as the
// window shows them now.
void ReportStatus() {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* bar = qobject_cast<QStatusBar*>(w))
      for (QObject* child : bar->children())
        if (auto* label = qobject_cast<QWidget*>(child);
            label != nullptr && !label->property("text").toString().isEmpty())
          std::fprintf(stderr, "window-driver: status then: %s\n", qPrintable(label->property("text").toString()));
  for (QWidget* w : QApplication::allWidgets())
    if (auto* label = qobject_cast<QLabel*>(w);
        label != nullptr && (label->text().startsWith(QString::fromUtf8("Input\u2192output delay")) ||
                             (label->text().startsWith("in ") && label->text().endsWith(" ms"))))
      std::fprintf(stderr, "window-driver: health then: %s\n", qPrintable(label->text()));
}

void PressSampleWhenShown(int TriesLeft) {
  QTimer::singleShot(500, [TriesLeft] {
    QPushButton* b = FindSampleButton();
    if (b == nullptr || !b->isVisible()) {
      if (TriesLeft > 0)
        PressSampleWhenShown(TriesLeft - 1);
      else
        std::fprintf(stderr, "window-driver: the window shows no \"Sample\" button\n");
      return;
    }
    // QM_BENCH_FILTER=off: "Filter enabled" off before the run;
    // QM_BENCH_LATENCY=block: "Latency" "One block".
    for (QWidget* w : QApplication::allWidgets()) {
      if (auto* c = qobject_cast<QCheckBox*>(w); c != nullptr && c->objectName() == "filterEnabledBox" &&
                                                 qgetenv("QM_BENCH_FILTER") == "off" && c->isChecked())
        c->click();
      if (auto* l = qobject_cast<QComboBox*>(w); l != nullptr && l->objectName() == "latencyList") {
        if (qgetenv("QM_BENCH_LATENCY") == "block") l->setCurrentIndex(1);
        std::fprintf(stderr, "window-driver: latency %s\n", qPrintable(l->currentText()));
      }
    }
    b->click();
    std::fprintf(stderr, "window-driver: pressed Sample (%s)\n", b->isChecked() ? "down" : "up");
    // QM_BENCH_DRAG=<seconds>: from 2 s on, the centre frequency sweeps 1500 to
    // 5000 Hz and back every 4 s, a step every 50 ms, for that many seconds.
    // With QM_BENCH_SLIDER=width the "Frequency width" slider sweeps instead,
    // 100 to 3000 Hz.
    if (const int Seconds = qEnvironmentVariableIntValue("QM_BENCH_DRAG"); Seconds > 0) {
      const bool Width = qgetenv("QM_BENCH_SLIDER") == "width";
      QSlider* Centre = nullptr;
      for (QWidget* w : QApplication::allWidgets())
        if (auto* s = qobject_cast<QSlider*>(w);
            s != nullptr && s->objectName() == (Width ? "bandWidthSlider" : "centreFrequencySlider"))
          Centre = s;
      if (Centre == nullptr) {
        std::fprintf(stderr, "window-driver: no \"Center frequency\" slider\n");
      } else {
        auto* Drag = new QTimer(Centre);
        auto Step = std::make_shared<int>(0);
        const int Steps = Seconds * 20;
        QObject::connect(Drag, &QTimer::timeout, Centre, [Centre, Drag, Step, Steps, Width] {
          const int k = (*Step)++ % 80;  // 40 steps up, 40 down
          Centre->setValue(Width ? 100 + (k < 40 ? k : 80 - k) * 2900 / 40 : 1500 + (k < 40 ? k : 80 - k) * 3500 / 40);
          if (*Step >= Steps) {
            Drag->stop();
            std::fprintf(stderr, "window-driver: dragged %s %d times\n", qPrintable(Centre->objectName()), *Step);
            ReportStatus();
          }
        });
        QTimer::singleShot(2000, Drag, [Drag] { Drag->start(50); });
      }
    }
    // QM_BENCH_TOGGLE=<seconds>: from 2 s on, "Filter enabled" is switched
    // every second for that many seconds.
    if (const int Seconds = qEnvironmentVariableIntValue("QM_BENCH_TOGGLE"); Seconds > 0) {
      QCheckBox* Enabled = nullptr;
      for (QWidget* w : QApplication::allWidgets())
        if (auto* c = qobject_cast<QCheckBox*>(w); c != nullptr && c->text() == "Filter enabled") Enabled = c;
      if (Enabled != nullptr) {
        auto* Toggle = new QTimer(Enabled);
        auto Count = std::make_shared<int>(0);
        QObject::connect(Toggle, &QTimer::timeout, Enabled, [Enabled, Toggle, Count, Seconds] {
          Enabled->click();
          if (++*Count >= Seconds) {
            Toggle->stop();
            std::fprintf(stderr, "window-driver: switched \"Filter enabled\" %d times\n", *Count);
          }
        });
        QTimer::singleShot(2000, Toggle, [Toggle] { Toggle->start(1000); });
      }
    }
    // QM_BENCH_TYPE=<seconds>: from 2 s on, "Filter type" switches between
    // low pass and band stop every second (a tone below both bands passes
    // either).
    if (const int Seconds = qEnvironmentVariableIntValue("QM_BENCH_TYPE"); Seconds > 0) {
      QComboBox* Type = nullptr;
      for (QWidget* w : QApplication::allWidgets())
        if (auto* l = qobject_cast<QComboBox*>(w); l != nullptr && l->objectName() == "filterTypeList") Type = l;
      if (Type != nullptr) {
        auto* Switch = new QTimer(Type);
        auto Count = std::make_shared<int>(0);
        QObject::connect(Switch, &QTimer::timeout, Type, [Type, Switch, Count, Seconds] {
          Type->setCurrentIndex(Type->currentIndex() == 0 ? 3 : 0);
          if (++*Count >= Seconds) {
            Switch->stop();
            std::fprintf(stderr, "window-driver: switched \"Filter type\" %d times\n", *Count);
          }
        });
        QTimer::singleShot(2000, Switch, [Switch] { Switch->start(1000); });
      }
    }
    // QM_BENCH_REPORT=<seconds>: the status bar and the health box printed
    // that often.
    if (const int Every = qEnvironmentVariableIntValue("QM_BENCH_REPORT"); Every > 0) {
      auto* Report = new QTimer(b);
      QObject::connect(Report, &QTimer::timeout, b, [] { ReportStatus(); });
      Report->start(Every * 1000);
    }
    // QM_BENCH_WINDOW=minimized: the window goes out of sight once the run is
    // under way, to measure what a window nobody sees costs.
    const QByteArray Hide = qgetenv("QM_BENCH_WINDOW");
    if (!Hide.isEmpty())
      QTimer::singleShot(1000, [Hide, w = b->window()] {
        if (Hide == "minimized") w->showMinimized();
        std::fprintf(stderr, "window-driver: window %s (visible %d, minimized %d)\n", Hide.constData(), w->isVisible(),
                     w->isMinimized());
      });
    // The check boxes the measurement depends on, and what the status bar
    // says once the run is under way: which sound system runs, any failure.
    for (QWidget* w : QApplication::allWidgets())
      if (auto* c = qobject_cast<QCheckBox*>(w);
          c != nullptr && (c->text() == "Filter enabled" || c->text() == "Plot enabled"))
        std::fprintf(stderr, "window-driver: %s: %s\n", qPrintable(c->text()), c->isChecked() ? "on" : "off");
    QTimer::singleShot(1500, [] {
      for (QWidget* w : QApplication::allWidgets())
        if (auto* bar = qobject_cast<QStatusBar*>(w))
          for (QObject* child : bar->children())
            if (auto* label = qobject_cast<QWidget*>(child);
                label != nullptr && !label->property("text").toString().isEmpty())
              std::fprintf(stderr, "window-driver: status: %s\n", qPrintable(label->property("text").toString()));
    });
  });
}

// QM_BENCH_PAINTS=<seconds>: counts the paint events every widget gets and
// the pixels they cover, and after that many seconds prints them per widget
// (what a refresh repaints, and how much of it).
class TPaintCounter : public QObject {
public:
  using QObject::QObject;
  struct TCount {
    int64_t Events = 0;
    int64_t Pixels = 0;
  };
  QMap<QString, TCount> Counts;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && Watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(Watched);
      QString Name = QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
      if (QWidget* p = w->parentWidget()) Name += " in " + p->objectName() + "/" + p->metaObject()->className();
      TCount& C = Counts[Name];
      ++C.Events;
      for (const QRect& R : static_cast<QPaintEvent*>(Event)->region()) C.Pixels += int64_t{R.width()} * R.height();
    }
    return false;
  }
};

void CountPaints() {
  const int Seconds = qEnvironmentVariableIntValue("QM_BENCH_PAINTS");
  if (Seconds <= 0) return;
  auto* Counter = new TPaintCounter(qApp);
  QTimer::singleShot(5000, [Counter, Seconds] {
    Counter->Counts.clear();
    qApp->installEventFilter(Counter);
    QTimer::singleShot(Seconds * 1000, [Counter, Seconds] {
      qApp->removeEventFilter(Counter);
      for (auto i = Counter->Counts.cbegin(); i != Counter->Counts.cend(); ++i)
        std::fprintf(stderr, "window-driver: paints %6.1f/s %9.0f px/s  %s\n", double(i->Events) / Seconds,
                     double(i->Pixels) / Seconds, qPrintable(i.key()));
    });
  });
}

void Start() {
  PressSampleWhenShown(40);
  CountPaints();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
