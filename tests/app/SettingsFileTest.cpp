/*
 * Checks where the settings file is placed and how settings are written and read. SettingsFileName
 * takes the executable path, a writability test and an environment lookup through
 * TSettingsPathInputs, so each placement rule is tried without touching the real environment. When
 * the chosen name lies under the test's root, its folder exists afterwards but the file does not.
 * The TIniFile tests cover a write that fails because the folder cannot be created, and the exact
 * text the settings keys produce. Each test gets its own temporary root, created in SetUp and
 * removed in TearDown.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/IniFile.h"
#include "app/SettingsPath.h"
#include "platform/Exception.h"

namespace quellmarin {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "qm_settings_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it is given Template.data().
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Root = Template;
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing.
    std::error_code Ec;
    fs::remove_all(Root, Ec);
  }
  // Inputs with the given executable, writable folder and environment.
  static TSettingsPathInputs Inputs(std::string Exe, std::string WritableFolder,
                                    std::map<std::string, std::string> Env) {
    TSettingsPathInputs I;
    I.ExePath = std::move(Exe);
    // Only the exact folder string given counts as writable.
    I.FolderWritable = [WritableFolder](const std::string& Folder) { return Folder == WritableFolder; };
    // The map is moved into the lambda, so the returned c_str pointers stay valid as long as the
    // callback exists.
    I.GetEnv = [Env = std::move(Env)](const char* Name) -> const char* {
      auto It = Env.find(Name);
      return It == Env.end() ? nullptr : It->second.c_str();
    };
    return I;
  }

  fs::path Root;
};

TEST_F(SettingsFileTest, FileNameRules) {
  const std::string R = Root.string();
  const std::string Cfg = R + "/cfg";
  const std::string Home = R + "/home";
  struct Case {
    std::string Exe, Writable;
    std::map<std::string, std::string> Env;
    std::string Expected;
  };
  // The extension is replaced by .INI and the base name kept, and a dot in a folder name is left
  // alone. An empty or relative XDG_CONFIG_HOME or HOME is ignored.
  const Case Cases[] = {
      // Beside the executable when its folder is writable: same folder, same base name.
      {"/opt/qm/quellmarin", "/opt/qm", {{"XDG_CONFIG_HOME", Cfg}}, "/opt/qm/quellmarin.INI"},
      {"/opt/qm/quellmarin.bin", "/opt/qm", {}, "/opt/qm/quellmarin.INI"},
      {"/opt/q.m/quellmarin", "/opt/q.m", {}, "/opt/q.m/quellmarin.INI"},
      {"/opt/qm/Quellmarin.exe", "/opt/qm", {}, "/opt/qm/Quellmarin.INI"},
      // Otherwise the user's configuration folder.
      {"/usr/bin/quellmarin", "", {{"XDG_CONFIG_HOME", Cfg}, {"HOME", Home}}, Cfg + "/quellmarin/quellmarin.INI"},
      {"/usr/bin/quellmarin", "", {{"HOME", Home}}, Home + "/.config/quellmarin/quellmarin.INI"},
      {"/usr/bin/quellmarin",
       "",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", Home}},
       Home + "/.config/quellmarin/quellmarin.INI"},
      {"/usr/bin/quellmarin",
       "",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", Home}},
       Home + "/.config/quellmarin/quellmarin.INI"},
      {"", "", {{"XDG_CONFIG_HOME", Cfg}}, Cfg + "/quellmarin/quellmarin.INI"},
      // Neither: the name beside the executable all the same, or the working folder.
      {"/usr/bin/quellmarin", "", {{"HOME", "relative"}}, "/usr/bin/quellmarin.INI"},
      {"", "", {}, "quellmarin.INI"},
  };
  for (const Case& C : Cases) {
    const std::string Name = SettingsFileName(Inputs(C.Exe, C.Writable, C.Env));
    EXPECT_EQ(Name, C.Expected) << C.Exe;
    // Only names under the temporary root are checked on disk; the others name folders the test
    // does not create.
    if (Name.starts_with(R)) {
      EXPECT_TRUE(fs::is_directory(fs::path(Name).parent_path())) << Name;
      EXPECT_FALSE(fs::exists(Name)) << "only the folder is created";
    }
  }
}

TEST_F(SettingsFileTest, ThisProcessUsesItsOwnExecutable) {
  const std::string Exe = fs::read_symlink("/proc/self/exe").string();
  const std::string Name = SettingsFileName();
  // The expected name depends on whether the test binary's own folder is writable.
  if (::access(fs::path(Exe).parent_path().c_str(), W_OK) == 0)
    EXPECT_EQ(Name, fs::path(Exe).replace_extension(".INI").string());
  else
    EXPECT_TRUE(Name.ends_with("/quellmarin/quellmarin.INI")) << Name;
}

TEST_F(SettingsFileTest, UncreatableConfigFolderReportsOnWrite) {
  const fs::path Blocker = Root / "cfg";
  // A plain file where the configuration folder should go makes creating the folder fail.
  std::ofstream(Blocker) << "a file where the folder should be";
  const std::string Name = SettingsFileName(Inputs("/usr/bin/quellmarin", "", {{"XDG_CONFIG_HOME", Blocker.string()}}));
  EXPECT_EQ(Name, (Blocker / "quellmarin" / "quellmarin.INI").string());

  TIniFile Ini(Name);
  // Reading a file that cannot exist returns the default.
  EXPECT_EQ(Ini.ReadInteger("SETTINGS", "FilterCenterFreq", 2000), 2000);
  try {
    Ini.WriteInteger("SETTINGS", "PlotFunction", 1);
    ADD_FAILURE() << "write succeeded";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Unable to write to " + Name);
  }
}

TEST_F(SettingsFileTest, SettingsKeysRoundTripInFileFormat) {
  const std::string Name = (Root / "quellmarin.INI").string();
  {
    TIniFile Ini(Name);
    // The window writes its keys in this order when it closes.
    Ini.WriteInteger("SETTINGS", "PlotFunction", 1);
    Ini.WriteBool("SETTINGS", "PlotOn", true);
    Ini.WriteBool("SETTINGS", "FilterOn", false);
    Ini.WriteInteger("SETTINGS", "FilterType", -1);
    Ini.WriteInteger("SETTINGS", "FilterCenterFreq", 2000);
    Ini.WriteInteger("SETTINGS", "FilterBandwidth", 500);
  }
  std::ifstream In(Name, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  // Keys come out in write order under one section header, with booleans as 1 and 0 and each line
  // ending in a newline.
  EXPECT_EQ(Text.str(),
            "[SETTINGS]\nPlotFunction=1\nPlotOn=1\nFilterOn=0\nFilterType=-1\n"
            "FilterCenterFreq=2000\nFilterBandwidth=500\n");

  const TIniFile Again(Name);
  // Section and key lookups ignore case.
  EXPECT_EQ(Again.ReadInteger("settings", "plotfunction", 0), 1);
  EXPECT_TRUE(Again.ReadBool("SETTINGS", "PlotOn", false));
  EXPECT_FALSE(Again.ReadBool("SETTINGS", "FilterOn", true));
  EXPECT_EQ(Again.ReadInteger("SETTINGS", "FilterType", 0), -1);
  EXPECT_EQ(Again.ReadInteger("SETTINGS", "SpectumScaleMax", 0), 0);  // never written
}

}  // namespace
}  // namespace quellmarin
