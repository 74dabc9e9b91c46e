// The live path's one delay as the window sets it: the same for every width
// the slider reaches at a given attenuation, at least each design's own, and
// shown on the filter page where assistive tools read it.

#include <QCheckBox>
#include <QLabel>
#include <QSlider>

#include "GuiFixture.h"

namespace quellmarin::testing {
namespace {

TEST_F(GuiTest, EveryWidthSharesOneOutputDelayShownOnTheFilterPage) {
  TMainWindow& F = Open();
  F.Filter->EnabledBox->setChecked(true);
  int32_t Delay = -1;
  for (const int Width : {3000, 500, 100}) {
    SCOPED_TRACE(Width);
    F.Filter->WidthSlider->setValue(Width);
    Record(Block({{1000, 3000}}));
    F.Refresh();
    const int32_t Common = F.Loop()->Stage().CommonDelay();
    EXPECT_GE(Common, F.Engine()->Design().Taps().Length / 2) << "no design outlasts it";
    if (Delay >= 0) {
      EXPECT_EQ(Common, Delay) << "the delay moved with the width";
    }
    Delay = Common;
    const QString Ms = QString::number(1000.0 * Common / 20000, 'f', 1);
    EXPECT_TRUE(F.Filter->DelayLabel->text().contains(Ms + " ms")) << F.Filter->DelayLabel->text().toStdString();
    EXPECT_TRUE(F.Filter->DelayLabel->accessibleName().contains(Ms)) << "the value reaches assistive tools";
  }
  // A higher attenuation makes longer designs: the delay follows it.
  F.Filter->AttenuationSlider->setValue(100);
  Record(Block({{1000, 3000}}));
  F.Refresh();
  EXPECT_GT(F.Loop()->Stage().CommonDelay(), Delay);
}

}  // namespace
}  // namespace quellmarin::testing
