#pragma once
// What the engine finds in one block: the band peaks above the equalize
// reference and the dominant figures, the dominant tone's frequency, the
// block's peak sample and its spectrum. The live loop publishes it for the
// window as it is.
//
// Threads: plain data and a pure function; FindBandPeaks allocates nothing
// (the engine calls it once per block on the live loop's thread).

#include <cstdint>

#include "measurement/MeasuringPoint.h"

namespace quellmarin {

// Bins a spectrum may have for the band analysis (the equalize reference's
// size: the 4096 bins of the longest transform the window offers, 8192
// points) and bands it may find.
constexpr int32_t MaxSpectrumBins = 4097;
constexpr int32_t MaxBands = 410;
// A band is this many adjacent bins.
constexpr int32_t BinsPerBand = 10;

// The band analysis of one spectrum against a reference.
struct TBandAnalysis {
  // Bands found: whole bands of BinsPerBand bins from bin 0 on (bins left
  // over at the top belong to none); 0 for fewer than BinsPerBand bins.
  int32_t BandCount = 0;
  // Per band: its largest rise of the spectrum above the reference (0 where
  // the spectrum nowhere rises above it), and its lowest bin's frequency in Hz.
  float BandPeak[MaxBands] = {};
  float BandFreq[MaxBands] = {};
  // The largest band peak (0 when none is positive), its band and its bin.
  // Ties go to the lower bin within a band and to the lower band overall.
  float MaxAmplitude = 0.0f;
  int32_t MaxBand = 0;
  // Kept as it was when no band peak is positive.
  int32_t DominantBin = 0;
};

// Everything the window shows of one processed block.
struct TBlockAnalysis : TBandAnalysis {
  // The dominant tone's frequency in hertz, finer than the bins (see
  // engine/ToneFrequency.h); a block with nothing above the equalize
  // reference keeps the previous block's value.
  float DominantHz = 0.0f;
  // Largest absolute sample of the processed, offset-free block.
  float BlockPeak = 0.0f;
  // The block's amplitude spectrum: bin k at k / SpectrumLength x
  // HighFrequency + LowFrequency Hz.
  int32_t SpectrumLength = 0;
  float LowFrequency = 0.0f;
  float HighFrequency = 0.0f;
  float Spectrum[MaxSpectrumBins] = {};
  // What a full-scale sine (amplitude 32768) reads in Spectrum: the 0 dB of
  // a scale in dBFS. Below 32768 when the block fills only part of the
  // transform (2000 samples in 2048 read 2000 / 2048 of their amplitude).
  float FullScale = 32768.0f;
};

// Fills Bands from the amplitudes of Spectrum (its first MaxSpectrumBins at
// most) minus Reference, bin by bin; a difference that is not positive (or
// not a number) counts as 0. Reference holds at least as many values as are
// read. Bands.DominantBin is only written when a band peak is positive.
void FindBandPeaks(const TSpectrum& Spectrum, const float* Reference, TBandAnalysis& Bands);

}  // namespace quellmarin
