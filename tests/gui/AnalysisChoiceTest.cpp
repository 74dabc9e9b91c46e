// The Spectrum page's analysis choices: they reach the live spectrum, the
// frequency axis follows the range, and each is kept under a key of its own,
// written once used.

#include <QComboBox>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "GuiFixture.h"

namespace quellmarin::testing {
namespace {

// Chooses entry Index of List as a user would (its handler runs).
void Choose(QComboBox* List, int Index) {
  List->setCurrentIndex(Index);
  emit List->activated(Index);
}

TEST_F(GuiTest, AnalysisChoicesReachTheSpectrumAndAreKeptUnderTheirOwnKeys) {
  {
    TMainWindow& F = Open();
    // The defaults: the block's own spectrum, to 5 kHz.
    EXPECT_EQ(F.Engine()->SpectrumChoice(), TSpectrumChoice());
    EXPECT_EQ(F.Spectrum->FrequencyAxis->max(), 5000);
    F.close();
    Form.reset();
  }
  const std::string Untouched = GetSettings();
  for (const char* Key :
       {"SpectrumFftLength", "SpectrumWindow", "SpectrumAveraging", "SpectrumTimeConstant", "SpectrumRange"})
    EXPECT_EQ(Untouched.find(Key), std::string::npos) << Key;

  {
    TMainWindow& F = Open();
    Choose(F.Spectrum->LengthList, 4);        // 8192
    Choose(F.Spectrum->WindowList, 1);        // Hanning
    Choose(F.Spectrum->AveragingList, 1);     // exponential
    Choose(F.Spectrum->TimeConstantList, 1);  // 0.2 s
    Choose(F.Spectrum->RangeList, 1);         // to 10 kHz
    TSpectrumChoice Want;
    Want.Length = 8192;
    Want.Window = wtHanning;
    Want.Average = TSpectrumChoice::caExponential;
    Want.TimeConstant = 0.2f;
    EXPECT_EQ(F.Engine()->SpectrumChoice(), Want);
    EXPECT_TRUE(F.Spectrum->TimeConstantList->isEnabled());
    EXPECT_EQ(F.Spectrum->FrequencyAxis->max(), 10000);
    // The bands of the 8192-point spectrum, to 10 kHz, and the tone at 7 kHz
    // among them; the design drawn to 10 kHz too.
    for (int b = 0; b < 5; ++b) Record(Block({{7000, 3000}}));
    F.Refresh();
    const QList<QPointF> Bars = F.Spectrum->BarPoints();
    ASSERT_EQ(Bars.size(), 408);
    const auto Peak = std::max_element(Bars.begin(), Bars.end(), [](QPointF a, QPointF b) { return a.y() < b.y(); });
    EXPECT_NEAR(Peak->x(), 7000, 2 * 10 * 20000.0 / 8192);
    EXPECT_GT(F.Spectrum->DesignedResponse->points().back().x(), 9900);
    F.close();
    Form.reset();
  }
  EXPECT_NE(GetSettings().find("SpectrumFftLength=4\nSpectrumWindow=1\nSpectrumAveraging=1\n"
                               "SpectrumTimeConstant=1\nSpectrumRange=1\n"),
            std::string::npos)
      << GetSettings();
  // Read back at the next start, and in force before the first block.
  TMainWindow& F = Open();
  EXPECT_EQ(F.Spectrum->LengthList->currentText(), "8192");
  EXPECT_EQ(F.Engine()->SpectrumChoice().Length, 8192);
  EXPECT_EQ(F.Engine()->SpectrumChoice().TimeConstant, 0.2f);
  EXPECT_EQ(F.Spectrum->FrequencyAxis->max(), 10000);
}

}  // namespace
}  // namespace quellmarin::testing
