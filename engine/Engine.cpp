#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ToneFrequency.h"

namespace quellmarin {

int16_t ToSample(float Value) {
  const double v = std::nearbyint(static_cast<double>(Value)) + TProcessingEngine::SampleOffset;
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

TProcessingEngine::TProcessingEngine(int32_t BlockLength, int32_t SampleRate, TFilterType FilterType,
                                     int32_t CenterFrequency)
    : FBlockLength(std::clamp<int32_t>(BlockLength, 0, MaxBlockSamples)) {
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
}

TProcessingEngine::~TProcessingEngine() = default;

void TProcessingEngine::ProcessBlock(int16_t* Samples, int32_t Count, TBlockFilter* Filter, TBlockAnalysis& Analysis) {
  const int32_t n = std::clamp(Count, 0, FBlockLength);
  float* signal = FLivePoint->TimeSignal->Data;
  std::memcpy(FSamples, Samples, sizeof(int16_t) * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) signal[i] = static_cast<float>(FSamples[i] - SampleOffset);
  std::fill(signal + n, signal + FBlockLength, 0.0f);
  if (Filter) Filter->FilterBlock(signal, n);
  FLiveFFT->Execute();
  if (FEqualizeRequest) {
    const TSpectrum* spectrum = FLivePoint->Spectrum;
    std::copy_n(spectrum->Amplitude, std::min(spectrum->Length, MaxSpectrumBins), FEqualizeRef);
    FEqualizeRequest = false;
  }
  for (int32_t i = 0; i < n; ++i) FSamples[i] = ToSample(signal[i]);
  std::memcpy(Samples, FSamples, sizeof(int16_t) * static_cast<size_t>(n));
  Analyse(signal, n, Analysis);
}

void TProcessingEngine::Analyse(const float* Signal, int32_t Count, TBlockAnalysis& Analysis) {
  const TSpectrum& spectrum = *FLivePoint->Spectrum;
  Analysis.DominantBin = FDominantBin;
  FindBandPeaks(spectrum, FEqualizeRef, Analysis);
  FDominantBin = Analysis.DominantBin;

  float peak = 0.0f;
  for (int32_t i = 0; i < Count; ++i) peak = std::max(peak, std::fabs(Signal[i]));
  Analysis.BlockPeak = peak;

  if (Analysis.MaxAmplitude > 0 && spectrum.Length > 0) {
    // The peak bin's frequency, refined on the block itself within one bin.
    const double binHz = static_cast<double>(spectrum.HighFrequency) / spectrum.Length;
    const double coarse = FDominantBin * binHz + spectrum.LowFrequency;
    FDominantHz = static_cast<float>(ToneFrequency(Signal, Count, FLivePoint->TimeSignal->SamplingRate, coarse, binHz));
  }
  Analysis.DominantHz = FDominantHz;

  Analysis.SpectrumLength = std::min(spectrum.Length, MaxSpectrumBins);
  Analysis.LowFrequency = spectrum.LowFrequency;
  Analysis.HighFrequency = spectrum.HighFrequency;
  std::copy_n(spectrum.Amplitude, Analysis.SpectrumLength, Analysis.Spectrum);
}

void TProcessingEngine::SetSpectrumAveraging(TAveraging Averaging, int32_t Decay) {
  FLiveFFT->SetExponentialDecay(Decay);
  FLiveFFT->SetAveraging(Averaging);
}

TAveraging TProcessingEngine::SpectrumAveraging() const { return FLiveFFT->Averaging(); }
int32_t TProcessingEngine::SpectrumDecay() const { return FLiveFFT->ExponentialDecay(); }

void TProcessingEngine::PrepareTransforms() { quellmarin::PrepareTransforms(std::max(1, FLivePoint->Length() / 2)); }

void TProcessingEngine::SetFilter(TFilterType FilterType, int32_t Width, int32_t CenterFrequency) {
  FResponseFilter->SetAutoDesign(false);
  FResponseFilter->SetFilterType(FilterType);
  FResponseFilter->SetCenterFrequency(static_cast<float>(CenterFrequency));
  const float width = static_cast<float>(Width);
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

void TProcessingEngine::UpdateFilterResponse() {
  FGenerator->Execute();
  FResponseFilter->Execute();
  FResponseFFT->Execute();
}

}  // namespace quellmarin
