// What a quit and a crash leave for the next start: the program ends at once
// on SIGTERM, SIGINT and SIGHUP even when its settings cannot be saved (the
// reason on standard error and kept for the next start), and a recording a
// crash left unfinished is offered back at the next start.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sndfile.h>
#include <set>
#include <sstream>
#include <thread>

#include "GuiFixture.h"
#include "LoopDriver.h"
#include "live/RecordingJournal.h"
#include "live/WavRecorder.h"

namespace quellmarin::testing {
namespace {

std::string ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Whether process Pid catches signal Signal (its handler is installed).
bool Catches(pid_t Pid, int Signal) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("SigCgt:", 0) == 0) return (std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1)) & 1;
  return false;
}

// The program itself, run as a desktop would run it (offscreen, the virtual
// sound card), with its settings in a folder made read-only while it runs:
// each quit signal ends it at once, without a box, with the failed save's
// reason on standard error and kept for the next start. As root the program
// runs as "nobody", for whom a read-only folder is one.
TEST(ProgramQuit, EachQuitSignalEndsItAtOnceAndReportsAFailedSave) {
  const bool Root = ::geteuid() == 0;
  const uid_t User = Root ? 65534 : ::geteuid();
  const gid_t Group = Root ? 65534 : ::getegid();
  for (int Signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(Signal));
    std::string Template = (fs::temp_directory_path() / "qm_quit_XXXXXX").string();
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    const fs::path Root_(Template);
    const fs::path Bin = Root_ / "bin", Config = Root_ / "config" / "quellmarin", State = Root_ / "state",
                   Run = Root_ / "run", Home = Root_ / "home";
    for (const fs::path& P : {Bin, Config, State, Run, Home}) fs::create_directories(P);
    const fs::path Program = Bin / "quellmarin";
    fs::copy_file(QM_PROGRAM, Program);
    const fs::path Ini = Config / "quellmarin.INI";
    const std::string Old = "[SETTINGS]\nFilterOn=1\n";
    std::ofstream(Ini) << Old;
    std::ofstream(Root_ / "asound.conf") << "";
    // The program's folder is not writable (the settings go to the
    // configuration folder); the rest belongs to the user it runs as.
    ::chmod(Root_.c_str(), 0755);
    ::chmod(Run.c_str(), 0700);
    ::chmod(Bin.c_str(), 0555);
    for (const fs::path& P : {Root_ / "config", Config, Ini, State, Run, Home})
      ASSERT_EQ(::chown(P.c_str(), User, Group), 0);

    int Err[2];
    ASSERT_EQ(::pipe2(Err, O_CLOEXEC), 0);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      ::dup2(Err[1], 2);
      const int Null = ::open("/dev/null", O_WRONLY);
      ::dup2(Null, 1);
      if (Root && (::setgid(Group) != 0 || ::setuid(User) != 0)) ::_exit(120);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("HOME", Home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (Root_ / "config").c_str(), 1);
      ::setenv("XDG_STATE_HOME", State.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", Run.c_str(), 1);
      ::setenv("ALSA_CONFIG_PATH", (Root_ / "asound.conf").c_str(), 1);
      ::execl(Program.c_str(), Program.c_str(), static_cast<char*>(nullptr));
      ::_exit(121);
    }
    ::close(Err[1]);
    int Status = 0;
    bool Exited = false;
    // Up and listening: the quit signals' handlers are in place.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          Exited = ::waitpid(Child, &Status, WNOHANG) == Child;
          return Exited || Catches(Child, Signal);
        },
        "the program listening for the signal"));
    ASSERT_FALSE(Exited) << "the program ended by itself: " << Status;
    // The folder turns read-only meanwhile.
    ASSERT_EQ(::chmod(Config.c_str(), 0555), 0);
    ASSERT_EQ(::kill(Child, Signal), 0);
    const bool Ended =
        test::WaitUntil([&] { return ::waitpid(Child, &Status, WNOHANG) == Child; }, "the program ending");
    if (!Ended) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Status, 0);
    }
    std::string Said;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Err[0], Buffer, sizeof Buffer)) > 0;) Said.append(Buffer, static_cast<size_t>(N));
    ::close(Err[0]);
    ASSERT_TRUE(Ended) << "still running (waiting on a box?)\n" << Said;
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status << "\n" << Said;
    const std::string Message = "Unable to write to " + Ini.string() + ": Permission denied";
    EXPECT_NE(Said.find(Message), std::string::npos) << Said;
    EXPECT_EQ(ReadAll(Ini), Old);
    // Kept for the next start, which shows it (see the window's own test).
    EXPECT_EQ(ReadAll(State / "quellmarin" / "unsaved-settings"), Ini.string() + "\n" + Message + "\n");
    ::chmod(Config.c_str(), 0755);
    ::chmod(Bin.c_str(), 0755);
    std::error_code Ec;
    fs::remove_all(Root_, Ec);
  }
}

// A recording a crash left unfinished (the process ended without finishing
// it) is offered back at the next start: recovered to its own name, or beside
// a file that took the name meanwhile, or deleted when declined. Nothing
// hidden stays behind, and the status bar says what became of it.
TEST_F(GuiTest, AnUnfinishedRecordingIsOfferedBackAtStart) {
  struct Case {
    const char* Name;
    bool Answer;
    bool NameTaken;
    const char* Kept;  // the recording's file afterwards ("" when deleted)
    const char* Said;
  };
  const Case Cases[] = {
      {"recovered", true, false, "take.wav", "Recovered 1.2 s of an unfinished recording to "},
      {"recovered beside a newer file", true, true, "take (recovered).wav",
       "Recovered 1.2 s of an unfinished recording to "},
      {"declined", false, false, "", "The unfinished recording to "},
  };
  const fs::path Wav = Folder / "rec" / "take.wav";
  const fs::path Journal = StateHome / "quellmarin" / "recordings";
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::error_code Ec;
    fs::remove_all(Wav.parent_path(), Ec);
    fs::create_directories(Wav.parent_path());
    if (C.NameTaken) std::ofstream(Wav) << "a newer file";
    // The recording of a process that ends without finishing it: 12 blocks
    // in the file, listed as in progress, as the window lists it.
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      TWavRecorder Recorder;
      if (!Recorder.Start(Wav.string(), false)) ::_exit(2);
      TRecordingJournal(Journal.string()).Add(Recorder.TemporaryPath());
      const std::vector<int16_t> Block(2000, 1000);
      for (int K = 0; K < 12; ++K) {
        Recorder.Push(nullptr, Block.data(), 2000);
        while (Recorder.QueuedBlocks() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ::_exit(Recorder.Failed() ? 3 : 0);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    ASSERT_EQ(TRecordingJournal(Journal.string()).Entries().size(), 1u);

    std::vector<std::string> Questions;
    QuestionHook = [&](const QString& Text) {
      Questions.push_back(Text.toStdString());
      return C.Answer;
    };
    TMainWindow& F = Open();
    QuestionHook = nullptr;
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_NE(Questions[0].find(Wav.string()), std::string::npos) << Questions[0];
    EXPECT_TRUE(Errors.empty());
    std::set<std::string> Left;
    for (const auto& E : fs::directory_iterator(Wav.parent_path())) Left.insert(E.path().filename().string());
    std::set<std::string> Expected;
    if (C.NameTaken) Expected.insert("take.wav");
    if (*C.Kept) Expected.insert(C.Kept);
    EXPECT_EQ(Left, Expected);
    if (*C.Kept) {
      SF_INFO Info{};
      SNDFILE* File = sf_open((Wav.parent_path() / C.Kept).c_str(), SFM_READ, &Info);
      ASSERT_NE(File, nullptr) << sf_strerror(nullptr);
      EXPECT_EQ(Info.frames, 12 * 2000);
      sf_close(File);
    }
    if (C.NameTaken) {
      EXPECT_EQ(ReadAll(Wav), "a newer file");
    }
    EXPECT_NE(F.StatusPanels[2]->text().toStdString().find(C.Said), std::string::npos)
        << F.StatusPanels[2]->text().toStdString();
    EXPECT_TRUE(TRecordingJournal(Journal.string()).Entries().empty());
    Form.reset();
    // Asked once.
    QuestionHook = [&](const QString& Text) {
      Questions.push_back(Text.toStdString());
      return true;
    };
    Open();
    QuestionHook = nullptr;
    EXPECT_EQ(Questions.size(), 1u);
    Form.reset();
  }
}

}  // namespace
}  // namespace quellmarin::testing
