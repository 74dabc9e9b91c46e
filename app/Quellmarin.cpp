// Program entry: answers --help and --version, or creates the main window on
// the sound system and runs the message loop until the window closes.

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <sys/eventfd.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "app/SettingsPath.h"
#include "app/Version.h"
#include "soundsystem/factory/SoundSystemFactory.h"
#include "platform/MessageBox.h"

using namespace quellmarin;

namespace {

// SIGTERM, SIGINT and SIGHUP (a logout, a kill, Ctrl+C in a terminal) close the
// window the ordinary way, so the devices stop and the settings are written,
// but ask nobody: a failure goes to standard error and to the next start, and
// a box that happens to be open is closed with the event loops. The handler
// writes to an event the UI thread watches; -1 while there is none.
std::atomic<int> QuitEvent{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads QuitEvent");

const int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnQuitSignal(int) {
  const int Event = QuitEvent.load();
  if (Event < 0) return;
  const uint64_t One = 1;
  [[maybe_unused]] const ssize_t Written = ::write(Event, &One, sizeof One);
}

// The quit signals' handlers and their event, for one scope. Leaving the scope,
// also when an exception passes through, first puts the previous handlers
// back and only then closes the event, so a late signal never writes to a
// closed (or meanwhile reused) descriptor.
class TQuitSignals {
public:
  TQuitSignals() {
    FEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FEvent < 0) return;
    QuitEvent = FEvent;
    struct sigaction Action {};
    Action.sa_handler = OnQuitSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (size_t I = 0; I < std::size(QuitSignals); ++I) ::sigaction(QuitSignals[I], &Action, &FPrevious[I]);
  }
  ~TQuitSignals() {
    if (FEvent < 0) return;
    for (size_t I = 0; I < std::size(QuitSignals); ++I) ::sigaction(QuitSignals[I], &FPrevious[I], nullptr);
    QuitEvent = -1;
    ::close(FEvent);
  }
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

  // The event's descriptor, or -1 when none could be made (no handlers then).
  int Event() const { return FEvent; }

private:
  int FEvent = -1;
  struct sigaction FPrevious[std::size(QuitSignals)]{};
};

const char* const Usage =
    "Usage: quellmarin [OPTION]\n"
    "Filter the sound card's input live and watch its spectrum.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Without an option the window opens. Qt's own options (-platform, -style,\n"
    "-reverse, ...) are taken as by every Qt program.\n"
    "\n"
    "Environment:\n"
    "  QM_SOUND_SYSTEM  pipewire, alsa or virtual: the sound system to use (by\n"
    "                   default PipeWire when a server answers, else ALSA's\n"
    "                   default device, else the built-in virtual sound card)\n"
    "\n"
    "Settings: quellmarin.INI beside the program where its folder is writable,\n"
    "otherwise $XDG_CONFIG_HOME/quellmarin/quellmarin.INI\n"
    "(~/.config/quellmarin/quellmarin.INI).\n"
    "More in the manual page quellmarin(1).\n";

// --help or --version, whichever comes first, is answered on standard output
// before anything else starts (no display, no sound system, no settings file
// needed or touched): the exit status, or -1 when the window is to open.
int AnswerInformationOption(int argc, char** argv) {
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--help") == 0) {
      std::fputs(Usage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[I], "--version") == 0) {
      std::fputs("quellmarin " QM_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return -1;
}

// What is left once Qt has taken its own options: the program takes no other
// option and no operand, so the first one left is named on standard error and
// the program ends with status 2 instead of opening the window.
bool RejectUnknownArguments(int argc, char** argv) {
  if (argc <= 1) return false;
  const char* Argument = argv[1];
  if (Argument[0] == '-')
    std::fprintf(stderr, "quellmarin: unknown option '%s'\n", Argument);
  else
    std::fprintf(stderr, "quellmarin: unexpected argument '%s'\n", Argument);
  std::fputs("Try 'quellmarin --help' for the options.\n", stderr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int Answered = AnswerInformationOption(argc, argv); Answered >= 0) return Answered;
  // PipeWire when it answers, else ALSA, otherwise the virtual card's test
  // signal in real time (QM_SOUND_SYSTEM forces one). Created before the application object: the sound system names its
  // streams through environment variables, and setting them is safe only
  // while no other thread runs (the application object starts threads).
  auto SoundSystem = CreateSoundSystem();
  QApplication Application(argc, argv);
  // QApplication has removed the options it took from argc and argv.
  if (RejectUnknownArguments(argc, argv)) return 2;
  SetInformationBoxHook([](const std::string& Text) {
    QMessageBox::information(QApplication::activeWindow(), "Quellmarin", QString::fromStdString(Text));
  });
  int Result = 1;
  try {
    TMainWindow MainForm(*SoundSystem, SettingsFileName());

    const TQuitSignals Signals;
    std::unique_ptr<QSocketNotifier> QuitNotifier;
    if (Signals.Event() >= 0) {
      QuitNotifier = std::make_unique<QSocketNotifier>(Signals.Event(), QSocketNotifier::Read);
      QObject::connect(QuitNotifier.get(), &QSocketNotifier::activated, [&MainForm, &Signals] {
        uint64_t Count = 0;
        [[maybe_unused]] const ssize_t Read = ::read(Signals.Event(), &Count, sizeof Count);
        MainForm.CloseForQuit();
        QCoreApplication::exit(0);
      });
    }
    // The desktop session ending saves too, asking nobody either; closing
    // twice writes once.
    QObject::connect(&Application, &QGuiApplication::commitDataRequest, &MainForm,
                     [&MainForm](QSessionManager&) { MainForm.CloseForQuit(); });
    QObject::connect(&Application, &QCoreApplication::aboutToQuit, &MainForm, [&MainForm] { MainForm.CloseForQuit(); });

    MainForm.show();
    Result = Application.exec();
  } catch (const std::exception& E) {
    QMessageBox::critical(nullptr, "Quellmarin", QString::fromStdString(E.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, "Quellmarin", "Unknown error");
  }
  SetInformationBoxHook({});
  return Result;
}
