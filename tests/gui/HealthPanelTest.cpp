// The Audio page's pipeline health panel on the virtual card's manual clock:
// the test fills the input blocks and plays the output chunks, lets the
// output run dry once and plays it a little slower than the input, and reads
// the figures the panel shows.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

#include "GuiFixture.h"
#include "LoopDriver.h"
#include "app/panels/HealthPanel.h"

namespace quellmarin::testing {
namespace {

class HealthPanelTest : public GuiTest {
protected:
  static constexpr int ChunksPerBlock = 10;  // the output's 10 ms chunks

  // One block in, handled by the loop's thread; then Chunks output chunks
  // played.
  void Cycle(int Chunks) {
    ASSERT_TRUE(test::FeedBlocks(*Card, *Form->Loop()));
    Card->FinishOutput(Chunks);
  }
  static std::string Text(const QLabel* Label) { return Label->text().toStdString(); }
};

TEST_F(HealthPanelTest, ShowsTheFiguresOfTheRunOnTheAudioPage) {
  TMainWindow& F = Open(TVirtualSoundCard::ckManual);
  F.LatencyList->setCurrentIndex(1);  // block by block
  THealthPanel& P = *F.Health;
  EXPECT_TRUE(F.Pages->widget(0)->isAncestorOf(&P));
  EXPECT_EQ(P.Timer->interval(), 1000);
  EXPECT_TRUE(P.Timer->isActive());
  P.Timer->stop();  // the test refreshes itself
  F.RefreshHealth();
  EXPECT_EQ(Text(P.LabelDelay), "Input\u2192output delay: no run yet");

  F.SampleButton->click();
  ASSERT_TRUE(F.Recording());
  Cycle(ChunksPerBlock + 3);  // the reserve and the block played: the output runs dry
  // 400 blocks, forty seconds of sound, refreshed every second of it; every
  // fifth block the output plays one chunk less: its clock is 2 % slower
  // (24 000 samples a minute at 20 kHz), and the loop drops samples.
  for (int k = 0; k < 400; ++k) {
    Cycle(k % 5 == 4 ? ChunksPerBlock - 1 : ChunksPerBlock);
    if (k % 10 == 9) F.RefreshHealth();
  }

  const TLiveLoop& L = *F.Loop();
  ASSERT_GT(L.DroppedFrames(), 0);
  EXPECT_EQ(L.PaddedFrames(), 0);
  // The virtual card cannot tell its capture delay: the block and the time
  // measured from a block's arrival to the output's taking it (on the manual
  // clock, the moment the test plays it) are a lower bound.
  ASSERT_GE(L.HandOverNs(), 0);
  const long Loop = std::lround(static_cast<double>(L.HandOverNs()) / 1e6);
  EXPECT_EQ(Text(P.LabelDelay), "Input\u2192output delay: \u2265 " + std::to_string(100 + Loop) + " ms");
  EXPECT_EQ(Text(P.LabelDelayParts), "in unknown + block 100 + loop " + std::to_string(Loop) + " + out 0 ms");
  EXPECT_EQ(Text(P.LabelXruns), "Overruns: 0, underruns: 1");
  EXPECT_TRUE(QRegularExpression("^Audio path CPU: \\d+\\.\\d %$").match(P.LabelCpu->text()).hasMatch())
      << Text(P.LabelCpu);
  // Measured from ten seconds after the underrun; the output's backlog
  // moves by up to a block around its reserve meanwhile. The card's clock
  // counts buffers, and a spliced block ends in a short one, so the clock
  // loses more than 2 % of the frames: the drift reads larger.
  const double Drift = P.Figures().DriftPerMinute;
  EXPECT_GE(P.Figures().DriftSeconds, 20.0);
  EXPECT_LT(Drift, -20000);
  EXPECT_GT(Drift, -40000);
  char Expected[96];
  std::snprintf(Expected, sizeof(Expected), "Clock drift: %+.1f samples/min", Drift);
  EXPECT_EQ(Text(P.LabelDrift), Expected);

  // A stopped run keeps its figures; only the CPU share is gone.
  F.SampleButton->click();
  F.RefreshHealth();
  EXPECT_EQ(Text(P.LabelXruns), "Overruns: 0, underruns: 1");
  EXPECT_EQ(Text(P.LabelCpu), "Audio path CPU: \u2013");
  EXPECT_EQ(Text(P.LabelDrift), Expected);
}

}  // namespace
}  // namespace quellmarin::testing
