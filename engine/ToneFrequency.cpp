#include "engine/ToneFrequency.h"

#include <algorithm>
#include <cmath>

namespace quellmarin {

namespace {

// |X(w)|^2 of the Hann-windowed block and its first two derivatives in w
// (radians per sample), from one pass over the block. The sample index is
// counted from the block's middle so that the derivatives' weights n and n^2
// stay small. Phasor recurrences in double precision: no trigonometry per
// sample, drift far below what matters over a block.
struct TPower {
  double Value = 0.0;
  double Slope = 0.0;
  double Curvature = 0.0;
};

TPower Power(const float* Signal, int32_t Count, double Mean, double Omega) {
  const double TwoPi = 2.0 * M_PI;
  const double Middle = (Count - 1) / 2.0;
  const double wc = std::cos(Omega), ws = -std::sin(Omega);                 // e^{-i Omega}
  const double hc = std::cos(TwoPi / Count), hs = std::sin(TwoPi / Count);  // window's phasor step
  double pr = std::cos(Omega * Middle), pi = std::sin(Omega * Middle);      // e^{-i Omega (n - Middle)}
  double qr = 1.0, qi = 0.0;                                                // e^{i 2 pi n / Count}
  // X = sum v p, Y = sum m v p, Z = sum m^2 v p, with m = n - Middle; then
  // X' = -i Y and X'' = -Z.
  double xr = 0.0, xi = 0.0, yr = 0.0, yi = 0.0, zr = 0.0, zi = 0.0;
  for (int32_t n = 0; n < Count; ++n) {
    const double m = n - Middle;
    const double v = (Signal[n] - Mean) * (0.5 - 0.5 * qr);
    const double vr = v * pr, vi = v * pi;
    xr += vr;
    xi += vi;
    yr += m * vr;
    yi += m * vi;
    zr += m * m * vr;
    zi += m * m * vi;
    const double npr = pr * wc - pi * ws;
    pi = pr * ws + pi * wc;
    pr = npr;
    const double nqr = qr * hc - qi * hs;
    qi = qr * hs + qi * hc;
    qr = nqr;
  }
  TPower P;
  P.Value = xr * xr + xi * xi;
  P.Slope = 2.0 * (xr * yi - xi * yr);
  P.Curvature = 2.0 * (yr * yr + yi * yi - (xr * zr + xi * zi));
  return P;
}

}  // namespace

double ToneFrequency(const float* Signal, int32_t Count, double SampleRate, double CoarseHz, double SpanHz) {
  if (Signal == nullptr || Count < 2 || !(SampleRate > 0) || !(SpanHz > 0) || !std::isfinite(CoarseHz)) return CoarseHz;
  double Mean = 0.0;
  for (int32_t n = 0; n < Count; ++n) Mean += Signal[n];
  Mean /= Count;
  const double ToOmega = 2.0 * M_PI / SampleRate;
  double lo = std::max(0.0, CoarseHz - SpanHz);
  double hi = std::min(SampleRate / 2, CoarseHz + SpanHz);
  if (!(hi > lo)) return CoarseHz;
  // The maximum is where the slope turns from rising to falling. The bracket
  // [lo, hi] keeps a rising point at lo and a falling one at hi (or an end of
  // the span, where a maximum at the end stays); Newton's step on the slope
  // finds the turn in a few passes where the curve is concave, halving the
  // bracket does elsewhere. Down to a hundredth of a hertz, as a search would.
  constexpr double Tolerance = 1e-2;
  double f = std::clamp(CoarseHz, lo, hi);
  for (int32_t pass = 0; pass < 64 && hi - lo > Tolerance; ++pass) {
    const TPower P = Power(Signal, Count, Mean, f * ToOmega);
    if (P.Slope > 0)
      lo = f;
    else
      hi = f;
    const double step = P.Curvature < 0 ? -P.Slope / P.Curvature / ToOmega : 0.0;
    const double next = f + step;
    if (P.Curvature < 0 && next > lo && next < hi) {
      f = next;
      // A Newton step this small lands well within the tolerance.
      if (std::fabs(step) < Tolerance / 4) break;
    } else {
      f = (lo + hi) / 2;
    }
  }
  return std::clamp(f, lo, hi);
}

}  // namespace quellmarin
