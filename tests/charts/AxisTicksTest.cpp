// Round tick steps for the charts' axes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/charts/AxisTicks.h"

namespace quellmarin {
namespace {

// Each case expects the smallest 1, 2 or 5 times a power of ten that splits Span into at most
// MaxTicks steps: 1001 over 5 needs 500, since 200 gives 5.005.
TEST(RoundTickStep, OneTwoOrFiveTimesAPowerOfTen) {
  const struct {
    double Span;
    int MaxTicks;
    double Step;
  } Cases[] = {
      {5000, 5, 1000},                                              // the spectrum's frequency axis
      {5000, 6, 1000}, {10000, 5, 2000},       {12298.7, 5, 5000},  // the 12298.7 peak
      {1, 5, 0.2},     {0.00315228, 5, 0.001},                      // and its 0.00315228
      {130, 6, 50},    {130, 7, 20},           {200, 4, 50},       {201, 4, 100},
      {1000, 5, 200},  {999, 5, 200},          {1001, 5, 500},  // exact multiples stay
      {3, 3, 1},       {7e-9, 7, 1e-9},        {4.2e12, 6, 1e12},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Span << " / " << C.MaxTicks);
    const double Step = RoundTickStep(C.Span, C.MaxTicks);
    EXPECT_NEAR(Step, C.Step, C.Step * 1e-9);
    // The small relative slack keeps exact multiples, such as 1000 in steps of 200, at five ticks.
    EXPECT_LE(C.Span / Step, C.MaxTicks * (1 + 1e-9));
  }
}

// Zero, negative, infinite and NaN spans, and a MaxTicks of zero, give a step of 0.
TEST(RoundTickStep, NoSpanNoStep) {
  for (double Span : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(RoundTickStep(Span, 5), 0) << Span;
  EXPECT_EQ(RoundTickStep(100, 0), 0);
}

}  // namespace
}  // namespace quellmarin
