// The response meter on its own: blocks made by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/ResponseMeter.h"

namespace quellmarin {
namespace {

constexpr int32_t kBlock = 2000;

// A tone has energy only around its own bin: the meter measures there and
// leaves the rest out; silence and a reset leave nothing to show.
TEST(ResponseMeter, BinsWithoutInputEnergyAreLeftOut) {
  TResponseMeter meter;
  std::vector<int16_t> in(kBlock), half(kBlock), silence(kBlock, 170);
  for (int i = 0; i < kBlock; ++i) {
    const double v = 8000 * std::sin(2 * M_PI * 1000.0 * i / 20000.0);
    in[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v));
    half[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v / 2));
  }
  double db = 0;
  EXPECT_FALSE(meter.GainDb(102, db));  // no block yet
  meter.Add(silence.data(), silence.data(), kBlock);
  for (int32_t k = 1; k < TResponseMeter::Bins; ++k) ASSERT_FALSE(meter.GainDb(k, db)) << k;
  for (int b = 0; b < 4; ++b) meter.Add(in.data(), half.data(), kBlock);
  const int32_t tone = static_cast<int32_t>(std::lround(1000.0 / meter.BinHz()));
  ASSERT_TRUE(meter.GainDb(tone, db));
  EXPECT_NEAR(db, -6.02, 0.05);
  int measured = 0;
  for (int32_t k = 1; k < TResponseMeter::Bins; ++k) measured += meter.GainDb(k, db);
  EXPECT_LT(measured, 100);  // the tone's window lobe, not the whole spectrum
  EXPECT_FALSE(meter.GainDb(tone + 300, db));
  EXPECT_EQ(meter.Blocks(), 5);
  meter.Reset();
  EXPECT_EQ(meter.Blocks(), 0);
  EXPECT_FALSE(meter.GainDb(tone, db));
}

}  // namespace
}  // namespace quellmarin
