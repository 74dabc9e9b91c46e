#pragma once
// A filter as a listener chooses it, and the figures of the design made from
// it.
//
// The choice:
//   * Frequency: the cut-off of a low or high pass, where its pass band ends
//     (low pass) or starts (high pass); the centre of a band pass or band
//     stop.
//   * Band: the pass bandwidth of a band pass, the stop bandwidth of a band
//     stop, centred on Frequency. A low or high pass has none.
//   * Width: the transition width, from the edge of a pass band to the edge
//     of the stop band next to it.
//   * Attenuation: the stop-band attenuation in dB. The pass band keeps within
//     the ripple that goes with it, 10^(-Attenuation / 20).
//
// So a low pass at 1000 Hz with a width of 300 Hz passes up to 1000 Hz and
// stops from 1300 Hz; a band stop at 1000 Hz with a band of 100 Hz and a width
// of 200 Hz stops 950 to 1050 Hz and passes below 750 Hz and above 1250 Hz.
// A band or width that does not fit between 0 Hz and the Nyquist frequency is
// narrowed by the design (see analysis/FirAnalysis.h); the figures give the
// bands as designed.
//
// Threads: pure values and functions; the UI thread designs.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/DspFir.h"

namespace quellmarin {

struct TFilterChoice {
  TFilterType Type = ftLowPass;
  int32_t Frequency = 2000;  // Hz
  int32_t Band = 500;        // Hz
  int32_t Width = 500;       // Hz
  int32_t Attenuation = 60;  // dB

  bool operator==(const TFilterChoice&) const = default;
};

// The range of each value of a choice, and its substitute when a stored value
// lies outside it.
struct TChoiceRange {
  const char* Name;  // as the filter page captions it
  const char* Unit;
  int32_t Min, Max, Default;
};
inline constexpr TChoiceRange FrequencyRange{"Center frequency", "Hz", 20, 5000, 2000};
inline constexpr TChoiceRange BandRange{"Bandwidth", "Hz", 2, 3000, 500};
inline constexpr TChoiceRange WidthRange{"Frequency width", "Hz", 100, 3000, 500};
inline constexpr TChoiceRange AttenuationRange{"Stop-band attenuation", "dB", 40, 100, 60};

// The filter page's list, in its order: "Low pass", "Band pass", "High pass",
// "Band stop". Settings files and presets keep the list's index.
inline constexpr int32_t FilterListEntries = 4;
TFilterType TypeOfListIndex(int32_t Index);  // an index outside the list: low pass
int32_t ListIndexOfType(TFilterType Type);

// A choice from stored values (the type as a list index). A value outside its
// range (a type outside the list) gets its substitute, the range's default
// (low pass), and adds one line to Replaced, such as "stop-band attenuation
// 300 dB is out of range (40 to 100 dB): 60 dB is used". INT32_MIN stands
// for a value that is missing or not a number.
TFilterChoice ChoiceFromStored(int32_t ListIndex, int32_t Frequency, int32_t Band, int32_t Width, int32_t Attenuation,
                               std::vector<std::string>& Replaced);

// The figures of a design.
struct TDesignFigures {
  bool Valid = false;  // a design was made
  TFilterType Type = ftLowPass;
  int32_t Taps = 0;
  double Beta = 0;           // the Kaiser window's shape
  int32_t DelaySamples = 0;  // the centre tap's index: what the filter delays
  double DelayMs = 0;
  // The band edges as designed (Hz): the first transition band E1..E2, the
  // second E3..E4 (band pass and band stop only).
  double E1 = 0, E2 = 0, E3 = 0, E4 = 0;
  double NyquistHz = 0;
  // The attenuation chosen and the ripple that goes with it (dB).
  double ChosenAttDb = 0;
  double ChosenRippleDb = 0;
  // What the window was designed for: at least the chosen attenuation, more
  // where Kaiser's estimates fell short of it.
  double DesignAttDb = 0;
  // What the taps achieve, from their frequency response: the least
  // attenuation over the stop band and the largest deviation from 0 dB over
  // the pass band.
  double StopBandAttDb = 0;
  double RippleDb = 0;
  // Largest deviation of the pass-band gain from 1 (linear).
  double PassDeviation = 0;
  // The taps achieve the choice (false only when the longest filter cannot).
  bool MeetsChoice = false;
};

// The response of Count taps (at SampleRate) against the bands of Type with
// edges E1..E4 (as in TDesignFigures): the least stop-band attenuation (dB)
// and the largest pass-band deviation from 1. A band whose transition has no
// width is not a band of the design (a band pass reaching down to 0 Hz has
// no lower stop band) and is left out.
struct TResponseCheck {
  double StopBandAttDb = 0;
  double PassDeviation = 0;
};
TResponseCheck CheckResponse(const float* Taps, int32_t Count, double SampleRate, TFilterType Type, double E1,
                             double E2, double E3, double E4);

}  // namespace quellmarin
