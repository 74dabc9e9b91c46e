/*
 * Processes the live loop's blocks and keeps the filter-response view. Each block of 16-bit
 * samples is shifted by SampleOffset into floats, optionally filtered in place and appended to a
 * ring history. It is then transformed, either at its own length or at a chosen length with
 * optional averaging. The processed samples are written back and the block is analysed against the
 * equalize reference. FDominantBin and FDominantHz carry from block to block.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/DspFir.h"
#include "analysis/DspSpectrum.h"

#include "engine/ToneFrequency.h"

namespace quellmarin {

// Rounds to the nearest integer (ties to even under the default rounding mode), adds SampleOffset
// back and saturates instead of wrapping.
int16_t ToSample(float Value) {
  const double v = std::nearbyint(static_cast<double>(Value)) + TProcessingEngine::SampleOffset;
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

TProcessingEngine::TProcessingEngine(int32_t BlockLength, int32_t SampleRate, TFilterType FilterType,
                                     int32_t CenterFrequency)
    : FBlockLength(std::clamp<int32_t>(BlockLength, 0, MaxBlockSamples)), FSampleRate(SampleRate) {
  FLivePoint = new TSpectrumPoint(&FParts);
  FResponsePoint = new TSpectrumPoint(&FParts);

  FLiveFFT = new TFFTAnalysis(&FParts);
  FLiveFFT->SetMPoint(FLivePoint);
  FLiveFFT->SetDCDump(true);

  FResponseFFT = new TFFTAnalysis(&FParts);
  FResponseFFT->SetMPoint(FResponsePoint);
  FResponseFFT->SetExponentialDecay(0);

  for (TSpectrumPoint* point : {FLivePoint, FResponsePoint}) {
    point->TimeSignal->SetLength(FBlockLength);
    point->SetLength(FBlockLength);
    // Sample time is the record's duration in seconds: 2048 samples at 48000 Hz give about 0.0427
    // s.
    point->SetSampleTime(static_cast<float>(point->Length() / static_cast<double>(SampleRate)));
  }

  FGenerator = new TSignal(&FParts);
  FGenerator->SetMPoint(FResponsePoint);
  FGenerator->SetSA1(100.0f);
  FGenerator->SetSignalType(stDelta);
  FGenerator->InitRandom();

  FResponseFilter = new TFIRAnalysis(&FParts);
  FResponseFilter->SetMPoint(FResponsePoint);
  FResponseFilter->SetFilterType(FilterType);
  FResponseFilter->SetCenterFrequency(static_cast<float>(CenterFrequency));
  FResponseFilter->SetBandwidth(500.0f);
  FResponseFilter->SetTransitionBW1(static_cast<float>(CenterFrequency / 2));
  FResponseFilter->SetTransitionBW2(0.0f);

  FResponseFFT->SetDCDump(true);

  // Attaching an analysis sizes its scratch buffers for the point; do it again
  // now that the points have their length, so no block allocates.
  FLiveFFT->SetMPoint(FLivePoint);
  FResponseFFT->SetMPoint(FResponsePoint);

  // Builds one point and transform per power-of-two length, entry i holding MinLength << i
  // samples.
  for (int32_t i = 0; i < ChoiceLengths; ++i) {
    const int32_t length = TSpectrumChoice::MinLength << i;
    TSpectrumPoint* point = new TSpectrumPoint(&FParts);
    point->TimeSignal->SetLength(length);
    point->SetLength(length);
    point->SetSampleTime(static_cast<float>(length / static_cast<double>(SampleRate)));
    TFFTAnalysis* fft = new TFFTAnalysis(&FParts);
    fft->SetDCDump(true);
    fft->SetMPoint(point);
    FChoicePoints[i] = point;
    FChoiceFFT[i] = fft;
  }
  FSpectrumPoint = FLivePoint;
}

TProcessingEngine::~TProcessingEngine() = default;

void TProcessingEngine::ProcessBlock(int16_t* Samples, int32_t Count, TBlockFilter* Filter, TBlockAnalysis& Analysis) {
  // Samples past FBlockLength are neither processed nor written back. The zero fill keeps the
  // previous block's tail out of this transform.
  const int32_t n = std::clamp(Count, 0, FBlockLength);
  float* signal = FLivePoint->TimeSignal->Data;
  std::memcpy(FSamples, Samples, sizeof(int16_t) * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) signal[i] = static_cast<float>(FSamples[i] - SampleOffset);
  std::fill(signal + n, signal + FBlockLength, 0.0f);
  if (Filter) Filter->FilterBlock(signal, n);
  for (int32_t i = 0; i < n; ++i) {
    FHistory[FHistoryEnd] = signal[i];
    FHistoryEnd = (FHistoryEnd + 1) % TSpectrumChoice::MaxLength;
  }
  FHistoryFill = std::min(FHistoryFill + n, TSpectrumChoice::MaxLength);
  // A default-constructed choice means the block's own spectrum. FFilled records how many real
  // samples it holds, for FullScale.
  if (FChoice == TSpectrumChoice()) {
    FSpectrumPoint = FLivePoint;
    FFilled = n;
    FLiveFFT->Execute();
  } else {
    ChosenSpectrum(n);
  }
  // The reference is copied from the spectrum just computed (averaged, if averaging is on). In
  // this same block every rise is therefore zero, so the dominant bin and frequency stay as
  // before.
  if (FEqualizeRequest) {
    const TSpectrum* spectrum = FSpectrumPoint->Spectrum;
    std::copy_n(spectrum->Amplitude, std::min(spectrum->Length, MaxSpectrumBins), FEqualizeRef);
    FEqualizeRequest = false;
  }
  // Write-back comes after the spectrum, and Analyse below still reads the unrounded float block.
  for (int32_t i = 0; i < n; ++i) FSamples[i] = ToSample(signal[i]);
  std::memcpy(Samples, FSamples, sizeof(int16_t) * static_cast<size_t>(n));
  Analyse(signal, n, Analysis);
}

void TProcessingEngine::Analyse(const float* Signal, int32_t Count, TBlockAnalysis& Analysis) {
  const TSpectrum& spectrum = *FSpectrumPoint->Spectrum;
  // Seeded with the previous bin because FindBandPeaks writes it only for a positive peak; it is
  // then read back so it carries over.
  Analysis.DominantBin = FDominantBin;
  FindBandPeaks(spectrum, FEqualizeRef, Analysis);
  FDominantBin = Analysis.DominantBin;

  float peak = 0.0f;
  for (int32_t i = 0; i < Count; ++i) peak = std::max(peak, std::fabs(Signal[i]));
  Analysis.BlockPeak = peak;

  // With nothing above the reference, FDominantHz keeps its last value. Example: bin 100 of 1024
  // bins over 22050 Hz gives binHz about 21.53 and a coarse 2153.3 Hz.
  if (Analysis.MaxAmplitude > 0 && spectrum.Length > 0) {
    // The peak bin's frequency, refined on the block itself within one bin.
    const double binHz = static_cast<double>(spectrum.HighFrequency) / spectrum.Length;
    const double coarse = FDominantBin * binHz + spectrum.LowFrequency;
    FDominantHz = static_cast<float>(ToneFrequency(Signal, Count, FLivePoint->TimeSignal->SamplingRate, coarse, binHz));
  }
  Analysis.DominantHz = FDominantHz;

  Analysis.SpectrumLength = std::min(spectrum.Length, MaxSpectrumBins);
  // The transform is taken as twice the bin count, and FullScale shrinks by the share of it
  // holding real samples. Example: 8192 points with 4096 recorded give 16384.
  const int32_t transform = 2 * spectrum.Length;
  Analysis.FullScale =
      transform > 0 ? static_cast<float>(32768.0 * std::min(FFilled, transform) / transform) : 32768.0f;
  Analysis.LowFrequency = spectrum.LowFrequency;
  Analysis.HighFrequency = spectrum.HighFrequency;
  std::copy_n(spectrum.Amplitude, Analysis.SpectrumLength, Analysis.Spectrum);
}

void TProcessingEngine::SetSpectrumAveraging(TAveraging Averaging, int32_t Decay) {
  FLiveFFT->SetExponentialDecay(Decay);
  FLiveFFT->SetAveraging(Averaging);
}

void TProcessingEngine::SetSpectrumChoice(const TSpectrumChoice& Choice) {
  // Length must be a power of two within MinLength .. MaxLength. For 3000, 3000 & 2999 is nonzero,
  // so it falls back to the default.
  TSpectrumChoice c = Choice;
  if (c.Length < TSpectrumChoice::MinLength || c.Length > TSpectrumChoice::MaxLength || (c.Length & (c.Length - 1)))
    c.Length = TSpectrumChoice().Length;
  // Out-of-range windows fall back to rectangular, and the negated test below also sends a NaN
  // time constant to the default.
  if (c.Window < wtRectangular || c.Window > wtExponent) c.Window = wtRectangular;
  if (!(c.TimeConstant > 0)) c.TimeConstant = TSpectrumChoice().TimeConstant;
  // Bins of another length would no longer line up with the reference, so the reference is
  // cleared.
  if (c.Length != FChoice.Length) std::fill(std::begin(FEqualizeRef), std::end(FEqualizeRef), 0.0f);
  FChoice = c;
  FAverageStarted = false;
  for (TFFTAnalysis* fft : FChoiceFFT) fft->SetWindow(c.Window);
}

void TProcessingEngine::ChosenSpectrum(int32_t Count) {
  // Picks the smallest length not below the choice, capped at the last entry; a validated power of
  // two matches one exactly.
  int32_t index = 0;
  while ((TSpectrumChoice::MinLength << index) < FChoice.Length && index < ChoiceLengths - 1) ++index;
  TSpectrumPoint* point = FChoicePoints[index];
  const int32_t length = TSpectrumChoice::MinLength << index;
  float* record = point->TimeSignal->Data;
  if (length == TSpectrumChoice().Length && Count <= length) {
    // The default length holds the block itself, padded with zeros as the
    // block's own spectrum is: only the window or the averaging differ.
    std::copy_n(FLivePoint->TimeSignal->Data, length, record);
    FFilled = Count;
  } else {
    // The latest samples, the oldest first; zeros before the first recorded.
    const int32_t have = std::min(length, FHistoryFill);
    // Reads the newest have samples oldest first. With a ring of 8, end 2 and have 5, slots 5, 6,
    // 7, 0, 1 are copied.
    std::fill(record, record + (length - have), 0.0f);
    for (int32_t i = 0; i < have; ++i) {
      const int32_t at = (FHistoryEnd - have + i + TSpectrumChoice::MaxLength) % TSpectrumChoice::MaxLength;
      record[length - have + i] = FHistory[at];
    }
    FFilled = have;
  }
  FChoiceFFT[index]->Execute();
  FSpectrumPoint = point;
  if (FChoice.Average == TSpectrumChoice::caNone) return;
  TSpectrum& spectrum = *point->Spectrum;
  const int32_t bins = std::min(spectrum.Length, MaxSpectrumBins);
  // The first spectrum after a choice seeds the average; peak hold then keeps each bin's maximum.
  if (!FAverageStarted) {
    std::copy_n(spectrum.Amplitude, bins, FAverage);
    FAverageStarted = true;
  } else if (FChoice.Average == TSpectrumChoice::caPeakHold) {
    for (int32_t k = 0; k < bins; ++k) FAverage[k] = std::max(FAverage[k], spectrum.Amplitude[k]);
  } else {
    // One block of Count samples moves the average by 1 - e^(-t/tau) of the
    // way to the new spectrum.
    const double alpha = 1.0 - std::exp(-Count / (FSampleRate * FChoice.TimeConstant));
    // Example: 1024 samples at 48000 Hz with a 1 s time constant give alpha about 0.0211.
    for (int32_t k = 0; k < bins; ++k)
      FAverage[k] = static_cast<float>(FAverage[k] + alpha * (spectrum.Amplitude[k] - FAverage[k]));
  }
  // The average replaces the point's spectrum, so the equalize copy and Analyse read it. The
  // extremes are recounted over the same bins.
  std::copy_n(FAverage, bins, spectrum.Amplitude);
  spectrum.MaxValue = FindMax(bins, spectrum.Amplitude);
  spectrum.MinValue = FindMin(bins, spectrum.Amplitude);
}

TAveraging TProcessingEngine::SpectrumAveraging() const { return FLiveFFT->Averaging(); }
int32_t TProcessingEngine::SpectrumDecay() const { return FLiveFFT->ExponentialDecay(); }

void TProcessingEngine::PrepareTransforms() {
  // Prepares transforms of half each point's length; a zero-length block still asks for 1.
  quellmarin::PrepareTransforms(std::max(1, FLivePoint->Length() / 2));
  for (const TSpectrumPoint* point : FChoicePoints) quellmarin::PrepareTransforms(point->Length() / 2);
}

void TProcessingEngine::SetFilter(TFilterType FilterType, int32_t Width, int32_t CenterFrequency) {
  FFigures = TDesignFigures();
  FResponseFilter->SetAutoDesign(false);
  FResponseFilter->SetFilterType(FilterType);
  FResponseFilter->SetCenterFrequency(static_cast<float>(CenterFrequency));
  const float width = static_cast<float>(Width);
  // Width goes to the lower transition for low-pass, the upper for high-pass, and both for
  // band-pass. Other types keep their transitions, and the bandwidth is not set here.
  switch (FilterType) {
    case ftLowPass:
      FResponseFilter->SetTransitionBW1(width);
      FResponseFilter->SetTransitionBW2(0.0f);
      break;
    case ftHighPass:
      FResponseFilter->SetTransitionBW1(0.0f);
      FResponseFilter->SetTransitionBW2(width);
      break;
    case ftBandPass:
      FResponseFilter->SetTransitionBW1(width);
      FResponseFilter->SetTransitionBW2(width);
      break;
    default:
      break;
  }
  FResponseFilter->SetAutoDesign(true);
  FResponseFilter->Redesign();
}

void TProcessingEngine::SetFilter(const TFilterChoice& Choice) {
  TFIRAnalysis& F = *FResponseFilter;
  const bool Banded = Choice.Type == ftBandPass || Choice.Type == ftBandStop;
  const double Chosen = Choice.Attenuation;
  // Converts the chosen attenuation to a linear pass-band deviation: 60 dB gives 0.001.
  const double ChosenRipple = std::pow(10.0, -Chosen / 20.0);
  // Every setting is written anew for each attempt: a design narrows a band
  // or a width that does not fit and keeps what it narrowed.
  auto Design = [&](double Attenuation) {
    F.SetAutoDesign(false);
    F.SetFilterType(Choice.Type);
    F.SetCenterFrequency(static_cast<float>(Choice.Frequency));
    F.SetBandwidth(Banded ? static_cast<float>(Choice.Band) : 0.0f);
    F.SetTransitionBW1(Choice.Type == ftHighPass ? 0.0f : static_cast<float>(Choice.Width));
    F.SetTransitionBW2(Choice.Type == ftLowPass ? 0.0f : static_cast<float>(Choice.Width));
    F.SetStopBandAtt(static_cast<float>(Attenuation));
    F.SetAutoDesign(true);
    F.Redesign();
  };
  TDesignFigures R;
  double Attenuation = Chosen;
  // Redesigns with more attenuation until the measured response meets the choice, the filter
  // reaches MaxFilterLength, 13 designs are done or the design asks 150 dB.
  for (int Attempt = 0;; ++Attempt) {
    Design(Attenuation);
    const double C = F.CenterFrequency(), B2 = F.Bandwidth() / 2.0;
    const double T1 = F.TransitionBW1(), T2 = F.TransitionBW2();
    R = TDesignFigures();
    R.Type = F.FilterType();
    switch (R.Type) {
      case ftLowPass:
        R.E1 = C + B2, R.E2 = C + B2 + T1;
        break;
      case ftHighPass:
        R.E1 = C - B2 - T2, R.E2 = C - B2;
        break;
      case ftBandPass:
      case ftBandStop:
        R.E1 = C - B2 - T1, R.E2 = C - B2, R.E3 = C + B2, R.E4 = C + B2 + T2;
        break;
    }
    const TTImeSignal& Taps = F.Taps();
    const TResponseCheck Check = CheckResponse(Taps.Data, Taps.Length, FSampleRate, R.Type, R.E1, R.E2, R.E3, R.E4);
    R.StopBandAttDb = Check.StopBandAttDb;
    R.PassDeviation = Check.PassDeviation;
    // A hair of margin: what the design reads between the points checked
    // here must meet the choice too.
    R.MeetsChoice = Check.StopBandAttDb >= Chosen + 0.1 && Check.PassDeviation <= 0.98 * ChosenRipple;
    if (R.MeetsChoice || F.FilterLength() >= TFIRAnalysis::MaxFilterLength || Attempt >= 12 ||
        F.StopBandAtt() >= 150.0f)
      break;
    // Raises the attenuation by the larger shortfall plus 0.2, at least 0.5. Example: 58.7 dB
    // against 60 gives 61.5; a deviation of 0.0012 against 0.001 is 1.58 dB short.
    const double ShortBy =
        std::max(Chosen - Check.StopBandAttDb, 20.0 * std::log10(std::max(Check.PassDeviation, 1e-12) / ChosenRipple));
    Attenuation = std::min(150.0, Attenuation + std::max(0.5, ShortBy + 0.2));
  }
  R.MeetsChoice = R.StopBandAttDb >= Chosen && R.PassDeviation <= ChosenRipple;
  R.Valid = !F.Dirty() && F.Taps().Length > 0;
  R.Taps = F.Taps().Length;
  R.DesignAttDb = -20.0 * std::log10(static_cast<double>(F.Ripple()));
  R.Beta = KaiserBeta(static_cast<float>(R.DesignAttDb));
  // Delay is half the taps, rounded down: 101 taps give 50 samples, about 1.04 ms at 48000 Hz.
  R.DelaySamples = R.Taps / 2;
  R.DelayMs = 1000.0 * R.DelaySamples / FSampleRate;
  R.NyquistHz = FSampleRate / 2;
  R.ChosenAttDb = Chosen;
  // Example: 60 dB gives about 0.0087 dB of ripple. RippleDb below takes the larger of the upward
  // and downward swings.
  R.ChosenRippleDb = 20.0 * std::log10(1.0 + ChosenRipple);
  R.RippleDb =
      std::max(20.0 * std::log10(1.0 + R.PassDeviation), -20.0 * std::log10(std::max(1e-12, 1.0 - R.PassDeviation)));
  FFigures = R;
}

void TProcessingEngine::UpdateFilterResponse() {
  // Order matters: the generator fills the response point, the filter runs over it, then its
  // spectrum is taken.
  FGenerator->Execute();
  FResponseFilter->Execute();
  FResponseFFT->Execute();
}

}  // namespace quellmarin
