// The program's options, run on the built program as a user runs it: --help
// and --version answer on standard output without a display and without
// writing anything, and whatever else is left once Qt has taken its own
// options ends the program with status 2 and a message instead of a window.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TRun {
  int Status = -1;  // the exit status; -1 when it ended otherwise or was killed
  std::string Out, Err;
};

class CommandLine : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "qm_cli_XXXXXX").string();
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Root = Template;
    // The program lies in a writable folder of its own, where it would put
    // its settings file, so that anything it writes shows.
    Home = Root / "home";
    fs::create_directories(Root / "bin");
    fs::create_directories(Home);
    Program = Root / "bin" / "quellmarin";
    fs::copy_file(QM_PROGRAM, Program);
    std::ofstream(Root / "asound.conf") << "";
    fs::create_directories(Root / "run");
    fs::permissions(Root / "run", fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code Ec;
    fs::remove_all(Root, Ec);
  }

  // Runs the program with Args in an environment of its own: no display
  // unless Platform names one of Qt's platforms, the virtual sound card,
  // every folder in the test's, the sanitizers' options passed on. A program still running after a minute (the
  // window opened) is killed.
  TRun Run(const std::vector<std::string>& Args, const char* Platform = nullptr) {
    std::vector<std::string> Env = {
        "HOME=" + Home.string(),
        "XDG_CONFIG_HOME=" + (Home / ".config").string(),
        "XDG_STATE_HOME=" + (Home / ".local/state").string(),
        "XDG_RUNTIME_DIR=" + (Root / "run").string(),
        "ALSA_CONFIG_PATH=" + (Root / "asound.conf").string(),
        "QM_SOUND_SYSTEM=virtual",
        "PATH=/usr/bin:/bin",
    };
    if (Platform) Env.push_back(std::string("QT_QPA_PLATFORM=") + Platform);
    // A sanitizer build reports as the test run asks.
    for (const char* Name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* Value = std::getenv(Name)) Env.push_back(std::string(Name) + "=" + Value);
    std::vector<char*> Argv = {const_cast<char*>(Program.c_str())}, Envp;
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    for (std::string& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);

    TRun Result;
    int Out[2], Err[2];
    if (::pipe2(Out, O_CLOEXEC) != 0 || ::pipe2(Err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return Result;
    }
    const pid_t Child = ::fork();
    if (Child == 0) {
      ::dup2(Out[1], 1);
      ::dup2(Err[1], 2);
      ::execve(Program.c_str(), Argv.data(), Envp.data());
      ::_exit(127);
    }
    ::close(Out[1]);
    ::close(Err[1]);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd Fds[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
    std::string* Into[2] = {&Result.Out, &Result.Err};
    for (int Open = 2; Open > 0;) {
      if (std::chrono::steady_clock::now() > Deadline) {
        ADD_FAILURE() << "still running after a minute: the window opened";
        ::kill(Child, SIGKILL);
        break;
      }
      if (::poll(Fds, 2, 1000) <= 0) continue;
      for (int I = 0; I < 2; ++I) {
        if (Fds[I].fd < 0 || Fds[I].revents == 0) continue;
        char Buffer[4096];
        const ssize_t N = ::read(Fds[I].fd, Buffer, sizeof Buffer);
        if (N > 0) {
          Into[I]->append(Buffer, static_cast<size_t>(N));
        } else {
          Fds[I].fd = -1;
          --Open;
        }
      }
    }
    ::close(Out[0]);
    ::close(Err[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    if (WIFEXITED(Status)) Result.Status = WEXITSTATUS(Status);
    return Result;
  }

  // Every file below the program's folder and the home folder.
  std::vector<std::string> Written() const {
    std::vector<std::string> Files;
    for (const fs::path& Folder : {Root / "bin", Home})
      for (const auto& Entry : fs::recursive_directory_iterator(Folder))
        if (Entry.path() != Program) Files.push_back(Entry.path().string());
    return Files;
  }

  fs::path Root, Home, Program;
};

// --help and --version need no display (none is given) and write nothing;
// the first of them answers.
TEST_F(CommandLine, HelpAndVersionAnswerWithoutADisplayAndWriteNothing) {
  const std::string Version = "quellmarin " QM_VERSION "\n";
  struct Case {
    std::vector<std::string> Args;
    bool Help;  // else the version
  } Cases[] = {
      {{"--version"}, false},
      {{"--help"}, true},
      {{"--version", "--help"}, false},
      {{"--help", "--version", "--frobnicate"}, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args.front() + " of " + std::to_string(C.Args.size()));
    const TRun R = Run(C.Args);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    if (C.Help) {
      EXPECT_EQ(R.Out.rfind("Usage: quellmarin [OPTION]\n", 0), 0u) << R.Out;
      for (const char* Word : {"  --help ", "  --version ", "QM_SOUND_SYSTEM", "quellmarin.INI", "quellmarin(1)"})
        EXPECT_NE(R.Out.find(Word), std::string::npos) << Word << " missing from\n" << R.Out;
    } else {
      EXPECT_EQ(R.Out, Version);
    }
    EXPECT_EQ(Written(), std::vector<std::string>{});
  }
}

// Anything else left once Qt has taken its own options (here -platform and
// its value) is named on standard error, with status 2 and no window.
TEST_F(CommandLine, WhatIsLeftAfterQtsOptionsIsRefusedWithStatusTwo) {
  struct Case {
    std::vector<std::string> Args;
    const char* Said;
  } Cases[] = {
      {{"-platform", "offscreen", "--frobnicate"}, "quellmarin: unknown option '--frobnicate'\n"},
      {{"-platform", "offscreen", "-v"}, "quellmarin: unknown option '-v'\n"},
      {{"-platform", "offscreen", "notes.wav"}, "quellmarin: unexpected argument 'notes.wav'\n"},
      {{"--version=2"}, "quellmarin: unknown option '--version=2'\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args.back());
    // Qt needs a platform for its own options to be read: the last case
    // gives it by the environment.
    const TRun R = Run(C.Args, C.Args.size() == 1 ? "offscreen" : nullptr);
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_NE(R.Err.find(C.Said), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("Try 'quellmarin --help'"), std::string::npos) << R.Err;
    EXPECT_EQ(Written(), std::vector<std::string>{});
  }
}

}  // namespace
