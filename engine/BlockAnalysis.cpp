/*
 * Scans the spectrum one band at a time, each band a run of BinsPerBand adjacent bins. It keeps
 * each band's largest positive rise above the reference. A running maximum across bands then
 * tracks the overall peak with its band and bin, and the band count follows from the bins actually
 * read.
 */
#include "engine/BlockAnalysis.h"

#include <algorithm>

namespace quellmarin {

void FindBandPeaks(const TSpectrum& Spectrum, const float* Reference, TBandAnalysis& Bands) {
  const int32_t n = std::min(Spectrum.Length, MaxSpectrumBins);
  const float* v = Spectrum.Amplitude;
  const double low = Spectrum.LowFrequency;
  const double high = Spectrum.HighFrequency;

  Bands.MaxAmplitude = 0.0f;
  Bands.MaxBand = 0;
  const int32_t bands = std::min(n / BinsPerBand, MaxBands);
  for (int32_t i = 0; i < bands; ++i) {
    const int32_t start = i * BinsPerBand;
    float peak = 0.0f;
    int32_t peakBin = start;
    for (int32_t j = start; j < start + BinsPerBand; ++j) {
      const float rise = v[j] - Reference[j];
      if (rise > peak) {  // false for NaN: it counts as 0
        peak = rise;
        peakBin = j;
      }
    }
    Bands.BandPeak[i] = peak;
    if (peak > Bands.MaxAmplitude) {
      Bands.MaxAmplitude = peak;
      Bands.MaxBand = i;
      Bands.DominantBin = peakBin;
    }
    // The frequency divides by the full Spectrum.Length even when the bins read are capped.
    // Example: bin 30 of 1024 bins over 22050 Hz gives about 646 Hz, plus LowFrequency.
    Bands.BandFreq[i] = static_cast<float>(start / static_cast<double>(Spectrum.Length) * high + low);
  }
  Bands.BandCount = bands;
}

}  // namespace quellmarin
