/*
 * Maps the filter page's list index to a filter type and back, turns stored settings into a filter
 * choice, and checks a design's taps against its bands. ChoiceFromStored validates each stored
 * value on its own: an out-of-range value takes its range's default and adds a readable line to
 * Replaced. CheckResponse computes the taps' gain on a fine FFT grid from 0 Hz to Nyquist. It also
 * sums the gain directly at every band edge, since edges fall between grid points, and reports the
 * worst stop-band gain and pass-band deviation.
 */
#include "engine/FilterChoice.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace quellmarin {

namespace {

// Points of the transform the response is read from: 0.15 Hz apart at
// 20 kHz, a twentieth of the narrowest ripple lobe of the longest design.
constexpr int32_t ResponsePoints = 1 << 17;

// The list's order: TypeOfListIndex, ListIndexOfType and ChoiceFromStored all index this table, so
// reordering it changes what stored indices mean.
const TFilterType ListTypes[FilterListEntries] = {ftLowPass, ftBandPass, ftHighPass, ftBandStop};

int32_t Substitute(const TChoiceRange& Range, int32_t Value, std::vector<std::string>& Replaced) {
  if (Value >= Range.Min && Value <= Range.Max) return Value;
  std::string Name = Range.Name;
  // Lowercases the caption's first letter so it reads mid-sentence, e.g. "stop-band attenuation
  // 300 dB is out of range (40 to 100 dB): 60 dB is used".
  Name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Name[0])));
  // INT32_MIN is the caller's marker for a value that was missing or not a number, so it gets its
  // own message rather than the range one.
  if (Value == INT32_MIN) {
    Replaced.push_back(Name + " is missing or not a number: " + std::to_string(Range.Default) + " " + Range.Unit +
                       " is used");
    return Range.Default;
  }
  Replaced.push_back(Name + " " + std::to_string(Value) + " " + Range.Unit + " is out of range (" +
                     std::to_string(Range.Min) + " to " + std::to_string(Range.Max) + " " + Range.Unit +
                     "): " + std::to_string(Range.Default) + " " + Range.Unit + " is used");
  return Range.Default;
}

}  // namespace

TFilterType TypeOfListIndex(int32_t Index) {
  return Index >= 0 && Index < FilterListEntries ? ListTypes[Index] : ftLowPass;
}

int32_t ListIndexOfType(TFilterType Type) {
  for (int32_t i = 0; i < FilterListEntries; ++i)
    if (ListTypes[i] == Type) return i;
  // A type not in the list falls back to index 0, the low pass entry.
  return 0;
}

TFilterChoice ChoiceFromStored(int32_t ListIndex, int32_t Frequency, int32_t Band, int32_t Width, int32_t Attenuation,
                               std::vector<std::string>& Replaced) {
  TFilterChoice Choice;
  if (ListIndex >= 0 && ListIndex < FilterListEntries) {
    Choice.Type = ListTypes[ListIndex];
  } else if (ListIndex == INT32_MIN) {
    Replaced.push_back("filter type is missing or not a number: low pass is used");
    Choice.Type = ftLowPass;
  } else {
    Replaced.push_back("filter type " + std::to_string(ListIndex) + " is not one of the list (0 to " +
                       std::to_string(FilterListEntries - 1) + "): low pass is used");
    Choice.Type = ftLowPass;
  }
  // Each value is checked independently, so one call can add up to five lines to Replaced.
  Choice.Frequency = Substitute(FrequencyRange, Frequency, Replaced);
  Choice.Band = Substitute(BandRange, Band, Replaced);
  Choice.Width = Substitute(WidthRange, Width, Replaced);
  Choice.Attenuation = Substitute(AttenuationRange, Attenuation, Replaced);
  return Choice;
}

namespace {

// |H| of the taps at 0, 1, .. Points / 2 times SampleRate / Points Hz, in
// double precision: one radix-2 transform of the zero-padded taps.
std::vector<double> GainGrid(const float* Taps, int32_t Count, int32_t Points) {
  std::vector<std::complex<double>> X(static_cast<size_t>(Points));
  // Taps are zero-padded to Points; taps past Points would be dropped.
  for (int32_t i = 0; i < std::min(Count, Points); ++i) X[static_cast<size_t>(i)] = Taps[i];
  // Bit-reversal permutation: j is i with its bits reversed, updated by clearing the top set bits
  // and setting the next one. For Points = 8, i = 1, 3 and 6 give j = 4, 6 and 3.
  for (int32_t i = 1, j = 0; i < Points; ++i) {
    int32_t Bit = Points >> 1;
    for (; j & Bit; Bit >>= 1) j ^= Bit;
    j ^= Bit;
    if (i < j) std::swap(X[static_cast<size_t>(i)], X[static_cast<size_t>(j)]);
  }
  // Radix-2 butterflies, each stage doubling the sub-transform length; this needs Points to be a
  // power of two, as ResponsePoints is.
  for (int32_t Len = 2; Len <= Points; Len <<= 1) {
    const double Angle = -2.0 * std::numbers::pi / Len;
    std::vector<std::complex<double>> W(static_cast<size_t>(Len / 2));
    for (int32_t k = 0; k < Len / 2; ++k) W[static_cast<size_t>(k)] = std::polar(1.0, Angle * k);
    for (int32_t i = 0; i < Points; i += Len)
      for (int32_t k = 0; k < Len / 2; ++k) {
        const auto a = static_cast<size_t>(i + k), b = a + static_cast<size_t>(Len / 2);
        const std::complex<double> t = W[static_cast<size_t>(k)] * X[b];
        X[b] = X[a] - t;
        X[a] += t;
      }
  }
  std::vector<double> Gain(static_cast<size_t>(Points / 2 + 1));
  // Real taps give a conjugate-symmetric spectrum, so bins 0 to Points / 2 hold all of it.
  for (size_t k = 0; k < Gain.size(); ++k) Gain[k] = std::abs(X[k]);
  return Gain;
}

// |H| of the taps at Hz, summed directly.
double GainAt(const float* Taps, int32_t Count, double SampleRate, double Hz) {
  std::complex<double> Sum = 0;
  const double w = -2.0 * std::numbers::pi * Hz / SampleRate;
  for (int32_t i = 0; i < Count; ++i) Sum += static_cast<double>(Taps[i]) * std::polar(1.0, w * i);
  return std::abs(Sum);
}

}  // namespace

TResponseCheck CheckResponse(const float* Taps, int32_t Count, double SampleRate, TFilterType Type, double E1,
                             double E2, double E3, double E4) {
  TResponseCheck Result;
  // Unusable input returns zero attenuation and zero deviation.
  if (Taps == nullptr || Count < 1 || !(SampleRate > 0)) return Result;
  // A grid from 0 Hz to the Nyquist frequency, and each band's edges exactly
  // (where the largest deviations lie).
  const std::vector<double> Gain = GainGrid(Taps, Count, ResponsePoints);
  const auto n = static_cast<int32_t>(Gain.size()) - 1;
  const double BinHz = SampleRate / ResponsePoints;
  const double FN = SampleRate / 2;

  double StopPeak = 0, PassDeviation = 0;
  bool AnyStop = false;
  // Stop bands keep the highest gain; pass bands keep the largest distance from unity gain.
  auto Take = [&](double g, bool Stop) {
    if (Stop)
      StopPeak = std::max(StopPeak, g);
    else
      PassDeviation = std::max(PassDeviation, std::fabs(g - 1.0));
  };
  auto Scan = [&](double Low, double High, bool Stop) {
    AnyStop = AnyStop || Stop;
    Take(GainAt(Taps, Count, SampleRate, Low), Stop);
    Take(GainAt(Taps, Count, SampleRate, High), Stop);
    // Grid bins lying inside [Low, High]: at 20000 Hz, BinHz is about 0.1526, so Low = 1000 Hz
    // starts at bin 6554.
    const auto First = static_cast<int32_t>(std::max(0.0, std::ceil(Low / BinHz)));
    const auto Last = static_cast<int32_t>(std::min<double>(n, std::floor(High / BinHz)));
    for (int32_t k = First; k <= Last; ++k) Take(Gain[static_cast<size_t>(k)], Stop);
  };
  // A transition with no width means that outer band is not part of the design, so it is skipped.
  // The middle band of a band pass or band stop is always scanned.
  const bool Lower = E2 > E1, Upper = E4 > E3;
  switch (Type) {
    case ftLowPass:
      if (Lower) Scan(0, E1, false), Scan(E2, FN, true);
      break;
    case ftHighPass:
      if (Lower) Scan(0, E1, true), Scan(E2, FN, false);
      break;
    case ftBandPass:
      if (Lower) Scan(0, E1, true);
      Scan(E2, E3, false);
      if (Upper) Scan(E4, FN, true);
      break;
    case ftBandStop:
      if (Lower) Scan(0, E1, false);
      Scan(E2, E3, true);
      if (Upper) Scan(E4, FN, false);
      break;
  }
  // A stop-band peak of 0.001 gives 60 dB. A peak of exactly zero is reported as 300 dB, and a
  // design with no stop band reports 0.
  Result.StopBandAttDb = AnyStop ? (StopPeak > 0 ? -20.0 * std::log10(StopPeak) : 300.0) : 0.0;
  Result.PassDeviation = PassDeviation;
  return Result;
}

}  // namespace quellmarin
