// The designs a listener's choice gives: checked against scipy's freqz over the
// extremes of every control of the filter page, and the stored-value rules.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "engine/Engine.h"

namespace quellmarin {
namespace {}  // namespace

// gtest finds this printer by argument-dependent lookup in the choice's namespace and uses it to
// show a TFilterChoice in failure messages, such as the EXPECT_EQ on Got below.
void PrintTo(const TFilterChoice& C, std::ostream* Out) {
  *Out << "{type " << C.Type << ", " << C.Frequency << " Hz, band " << C.Band << ", width " << C.Width << ", "
       << C.Attenuation << " dB}";
}

namespace {

// These names label each case in the trace and fill the "type" field that the checking script
// reads. Any value outside the four types gives "?".
const char* TypeName(TFilterType Type) {
  switch (Type) {
    case ftLowPass:
      return "lowpass";
    case ftHighPass:
      return "highpass";
    case ftBandPass:
      return "bandpass";
    case ftBandStop:
      return "bandstop";
  }
  return "?";
}

struct DesignCase {
  TFilterChoice Choice;
  bool Meets;  // false: the longest filter cannot reach the choice
};

// Every control at its ends (frequency 20 and 5000 Hz, band 2 and 3000 Hz,
// width 100 and 3000 Hz, attenuation 40 and 100 dB) for each type, and the
// everyday designs between.
const DesignCase Cases[] = {
    {{ftLowPass, 20, 500, 100, 40}, true},
    {{ftLowPass, 20, 500, 3000, 100}, true},
    {{ftLowPass, 1000, 500, 300, 60}, true},
    {{ftLowPass, 5000, 500, 100, 100}, true},
    {{ftLowPass, 5000, 500, 3000, 40}, true},
    {{ftHighPass, 20, 500, 100, 40}, true},    // the width narrows to 20 Hz: 0 Hz stops
    {{ftHighPass, 20, 500, 100, 100}, false},  // 20 Hz wide at 100 dB needs more than 5000 taps
    {{ftHighPass, 300, 500, 200, 60}, true},
    {{ftHighPass, 5000, 500, 100, 100}, true},
    {{ftHighPass, 5000, 500, 3000, 40}, true},
    {{ftBandPass, 1000, 500, 300, 60}, true},
    {{ftBandPass, 700, 300, 150, 60}, true},
    {{ftBandPass, 20, 10, 100, 40}, true},     // the lower width narrows to 15 Hz
    {{ftBandPass, 100, 3000, 100, 60}, true},  // the band narrows to 0 .. 200 Hz: no lower stop band
    {{ftBandPass, 5000, 2, 100, 100}, true},
    {{ftBandPass, 5000, 3000, 3000, 100}, true},
    {{ftBandPass, 2500, 2, 3000, 40}, true},
    {{ftBandStop, 1000, 500, 300, 60}, true},
    {{ftBandStop, 50, 10, 100, 60}, true},  // hum: the lower width narrows to 45 Hz
    {{ftBandStop, 20, 2, 100, 40}, true},
    {{ftBandStop, 5000, 2, 100, 100}, true},
    {{ftBandStop, 5000, 3000, 3000, 100}, true},
    {{ftBandStop, 4000, 3000, 100, 40}, true},
    {{ftBandStop, 100, 3000, 100, 60}, true},  // the band narrows to 0 .. 200 Hz: no lower pass band
};

// Every case's figures and taps are gathered into one JSON array. The array is written to a
// temporary file and passed to tests/data/freqz_check.py through the interpreter named by
// QM_PYTHON3. The test passes only if the script exits with status 0.
TEST(FilterDesign, DesignsMeetTheChoiceAsScipyReadsThem) {
  TProcessingEngine Engine(2000, 20000, ftLowPass, 0);
  std::ostringstream Json;
  Json.precision(10);
  Json << "[\n";
  bool First = true;
  for (const DesignCase& C : Cases) {
    const TFilterChoice& Ch = C.Choice;
    std::ostringstream Name;
    Name << TypeName(Ch.Type) << " " << Ch.Frequency << " Hz, band " << Ch.Band << ", width " << Ch.Width << ", "
         << Ch.Attenuation << " dB";
    SCOPED_TRACE(Name.str());
    Engine.SetFilter(Ch);
    const TDesignFigures& F = Engine.Figures();
    // An ASSERT here ends the whole test, so the cases after an invalid design are not checked.
    ASSERT_TRUE(F.Valid);
    EXPECT_EQ(F.Type, Ch.Type);
    EXPECT_EQ(F.MeetsChoice, C.Meets);
    EXPECT_EQ(F.Taps, Engine.Design().FilterLength());
    // The design may fall short of the chosen attenuation only by 1e-3 dB of rounding.
    EXPECT_GE(F.DesignAttDb, Ch.Attenuation - 1e-3);
    // At 20 kHz a millisecond is 20 samples: a delay of 72.5 samples is 3.625 ms.
    EXPECT_DOUBLE_EQ(F.DelayMs, F.DelaySamples / 20.0);
    if (!C.Meets) {
      // A choice that cannot be met is expected to use the longest filter allowed.
      EXPECT_EQ(F.Taps, TFIRAnalysis::MaxFilterLength);
    }
    const TTImeSignal& Taps = Engine.Design().Taps();
    Json << (First ? "" : ",\n") << "{\"name\": \"" << Name.str() << "\", \"type\": \"" << TypeName(F.Type)
         << "\", \"e1\": " << F.E1 << ", \"e2\": " << F.E2 << ", \"e3\": " << F.E3 << ", \"e4\": " << F.E4
         << ", \"chosen_att\": " << Ch.Attenuation << ", \"design_att\": " << F.DesignAttDb << ", \"beta\": " << F.Beta
         << ", \"taps_shown\": " << F.Taps << ", \"delay\": " << F.DelaySamples << ", \"stop_att\": " << F.StopBandAttDb
         << ", \"pass_dev\": " << F.PassDeviation << ", \"meets\": " << (C.Meets ? "true" : "false") << ", \"taps\": [";
    for (int32_t i = 0; i < Taps.Length; ++i) Json << (i ? "," : "") << static_cast<double>(Taps.Data[i]);
    Json << "]}";
    First = false;
  }
  Json << "\n]\n";

  // The process id in the file name keeps test runs from colliding on the same file.
  const std::filesystem::path File =
      std::filesystem::temp_directory_path() / ("qm_designs_" + std::to_string(::getpid()) + ".json");
  // The temporary stream is flushed and closed at the end of this statement, before the script
  // reads the file.
  std::ofstream(File) << Json.str();
  // The "2>&1" sends the script's error output through the pipe as well, so its messages appear in
  // the failure text.
  const std::string Command =
      std::string(QM_PYTHON3) + " " + QM_SOURCE_DIR + "/tests/data/freqz_check.py " + File.string() + " 2>&1";
  std::string Output;
  FILE* Pipe = ::popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  char Line[512];
  while (std::fgets(Line, sizeof Line, Pipe)) Output += Line;
  // pclose returns the shell's wait status, which is 0 only when the script exits normally with
  // code 0.
  const int Status = ::pclose(Pipe);
  std::filesystem::remove(File);
  EXPECT_EQ(Status, 0) << Output;
  std::printf("%s", Output.c_str());
}

// Each stored field outside its range is replaced by its own default. The defaults seen here are
// low-pass, 2000 Hz, band 500, width 500 and 60 dB. Each replacement adds one message to Replaced.
TEST(FilterDesign, StoredValuesOutOfRangeGetTheirSubstitute) {
  struct Case {
    int32_t Type, Frequency, Band, Width, Attenuation;
    TFilterChoice Expected;
    size_t Replaced;
  };
  // The stored type numbers are not the enum order: 1 reads as band-pass and 2 as high-pass. The
  // first three rows sit exactly on the range ends and replace nothing.
  const Case Table[] = {
      {3, 50, 10, 100, 60, {ftBandStop, 50, 10, 100, 60}, 0},
      {0, 20, 3000, 3000, 100, {ftLowPass, 20, 3000, 3000, 100}, 0},
      {1, 5000, 2, 100, 40, {ftBandPass, 5000, 2, 100, 40}, 0},
      {4, 19, 1, 99, 39, {ftLowPass, 2000, 500, 500, 60}, 5},
      {-1, 5001, 3001, 3001, 101, {ftLowPass, 2000, 500, 500, 60}, 5},
      {2, 700, 500, 300, 300, {ftHighPass, 700, 500, 300, 60}, 1},
  };
  for (const Case& C : Table) {
    std::vector<std::string> Replaced;
    const TFilterChoice Got = ChoiceFromStored(C.Type, C.Frequency, C.Band, C.Width, C.Attenuation, Replaced);
    EXPECT_EQ(Got, C.Expected) << C.Type << " " << C.Frequency << " " << C.Attenuation;
    EXPECT_EQ(Replaced.size(), C.Replaced);
  }
  std::vector<std::string> Replaced;
  // Only the 300 dB attenuation is out of range, so exactly one message is expected, and its full
  // wording is checked.
  ChoiceFromStored(2, 700, 500, 300, 300, Replaced);
  ASSERT_EQ(Replaced.size(), 1u);
  EXPECT_EQ(Replaced[0], "stop-band attenuation 300 dB is out of range (40 to 100 dB): 60 dB is used");
}

}  // namespace
}  // namespace quellmarin
