#pragma once
// The processing engine: takes one recorded block at a time through the live
// filter stage the caller gives it, takes the block's spectrum and analyses
// it (bands above the equalize reference, dominant figures, tone frequency);
// and, apart from that, designs the filter and measures the design's
// frequency response for the window.
//
// The engine owns every part it works with: the live point and its spectrum
// analysis, the response point with its analysis, the response filter and the
// delta generator, and its buffers (the block's samples, the equalize
// reference).
//
// Threads: the engine has two sides that share nothing.
//   * The live side (ProcessBlock, RequestEqualize, SetSpectrumAveraging and
//     what it reads back, PrepareTransforms) belongs to the live loop's
//     thread while a run lasts, to the UI thread while none does. The window
//     reads what the loop publishes of each block, never the engine's
//     buffers.
//   * The response side (SetFilter, UpdateFilterResponse, Design,
//     DesignedResponse) belongs to the UI thread. The response filter is only
//     ever measured; the live path filters with a copy of its taps (see
//     live/LiveFilter.h).

#include <cstdint>

#include "analysis/SignalAnalysis.h"
#include "engine/BlockAnalysis.h"
#include "engine/FilterChoice.h"
#include "measurement/MeasuringPoint.h"
#include "platform/Component.h"

namespace quellmarin {

// How the live spectrum is taken: the transform's length (a power of two from
// 512 to 8192) over the latest samples, its time window, and its averaging
// over blocks. The default is the block's own spectrum: 2048 points holding
// the block of 2000 samples, rectangular window, no averaging.
struct TSpectrumChoice {
  enum TAverage { caNone = 0, caExponential = 1, caPeakHold = 2 };
  static constexpr int32_t MinLength = 512;
  static constexpr int32_t MaxLength = 8192;
  int32_t Length = 2048;
  TTimeWindow Window = wtRectangular;
  TAverage Average = caNone;
  // Exponential averaging's time constant in seconds: a step reaches 63 % of
  // its height after this long.
  float TimeConstant = 1.0f;
  bool operator==(const TSpectrumChoice&) const = default;
};

class TProcessingEngine {
public:
  // Offset removed from every input sample before processing and added back after.
  static constexpr int32_t SampleOffset = 170;
  // Longest block the engine takes.
  static constexpr int32_t MaxBlockSamples = 2001;
  static constexpr int32_t MaxSpectrumBins = quellmarin::MaxSpectrumBins;
  static constexpr int32_t MaxBands = quellmarin::MaxBands;

  // The filter step of the block pipeline: filters Count samples of the
  // offset-free time signal in place. What it returns is still offset-free:
  // a filter whose gain at 0 Hz is G adds (G - 1) x SampleOffset, so that the
  // offset that is added back comes out scaled by the filter's DC gain, as a
  // linear filter of the recorded samples would give it.
  class TBlockFilter {
  public:
    virtual ~TBlockFilter() = default;
    virtual void FilterBlock(float* Data, int32_t Count) = 0;
  };

  // Builds every part for blocks of BlockLength samples (at most
  // MaxBlockSamples) recorded at SampleRate samples per second. The response
  // filter starts designed as FilterType around CenterFrequency. UI thread.
  TProcessingEngine(int32_t BlockLength, int32_t SampleRate, TFilterType FilterType, int32_t CenterFrequency);
  ~TProcessingEngine();
  TProcessingEngine(const TProcessingEngine&) = delete;
  TProcessingEngine& operator=(const TProcessingEngine&) = delete;

  // Samples per block, as built.
  int32_t BlockLength() const { return FBlockLength; }
  // Samples per second, as built.
  int32_t SampleRate() const { return static_cast<int32_t>(FSampleRate); }

  // ---- Live side ----

  // The block pipeline. Samples holds Count 16-bit samples (at most
  // BlockLength() are used); they are replaced in place by the processed
  // block: offset removed, filtered by Filter (nullptr: not filtered),
  // offset added back, rounded and saturated to 16 bits. A short block is
  // padded with zeros for the spectrum, never with samples of an earlier
  // block. Analysis receives the block's analysis. Allocates nothing.
  void ProcessBlock(int16_t* Samples, int32_t Count, TBlockFilter* Filter, TBlockAnalysis& Analysis);
  // The next processed block's spectrum becomes the equalize reference, from
  // which on the bands show only what rises above it. Until the first
  // request the reference is zero.
  void RequestEqualize() { FEqualizeRequest = true; }
  // The live spectrum's averaging over blocks and its exponential decay
  // factor (values below 1 count as 1).
  void SetSpectrumAveraging(TAveraging Averaging, int32_t Decay);
  TAveraging SpectrumAveraging() const;
  int32_t SpectrumDecay() const;
  // How the live spectrum is taken from the next block on. A length outside
  // 512 .. 8192 or not a power of two counts as 2048. A change of length
  // clears the equalize reference (its bins no longer match); any change
  // starts the averaging afresh. Allocates nothing.
  void SetSpectrumChoice(const TSpectrumChoice& Choice);
  const TSpectrumChoice& SpectrumChoice() const { return FChoice; }
  // Builds the live spectrum's transform plans (every length offered) on the
  // calling thread, so that no block there allocates (the live loop's thread
  // calls it before its first block).
  void PrepareTransforms();

  // ---- Response side ----

  // Redesigns the response filter once with the new type and centre; Width
  // is the transition width of a low pass, of a high pass, or of both edges
  // of a band pass (other types keep theirs). The pass bandwidth stays as
  // built.
  void SetFilter(TFilterType FilterType, int32_t Width, int32_t CenterFrequency);
  // Redesigns the response filter once for a listener's choice (see
  // engine/FilterChoice.h): its type, cut-off or centre, pass or stop band,
  // transition width and stop-band attenuation. Kaiser's estimates of length
  // and window are close but not exact, and a band pass or band stop adds
  // the errors of its two edges: a design whose response falls short of the
  // chosen attenuation or ripple is made again for a little more, until it
  // meets the choice or reaches the longest filter. Figures() tells what
  // came of it.
  void SetFilter(const TFilterChoice& Choice);
  // The figures of the design SetFilter(Choice) made last (not Valid before
  // the first, nor after the three-argument SetFilter).
  const TDesignFigures& Figures() const { return FFigures; }
  // Measures the design's frequency response (DesignedResponse) from its
  // response to a delta.
  void UpdateFilterResponse();
  // The current design: its taps, its settings, whether it could be made.
  const TFIRAnalysis& Design() const { return *FResponseFilter; }
  // The design's frequency response as last measured: the gain in percent
  // per bin (bin k at k / Length x HighFrequency + LowFrequency Hz).
  const TSpectrum& DesignedResponse() const { return *FResponsePoint->Spectrum; }

private:
  void Analyse(const float* Signal, int32_t Count, TBlockAnalysis& Analysis);
  // The spectrum of the latest samples as the choice says (all but the
  // default): the history into the chosen point, its analysis, the average.
  void ChosenSpectrum(int32_t Count);
  static constexpr int32_t ChoiceLengths = 5;  // 512, 1024, 2048, 4096, 8192

  // Owns every component below; they go when the engine goes.
  TComponent FParts{nullptr};
  int32_t FBlockLength = 0;
  // Live side.
  TSpectrumPoint* FLivePoint = nullptr;
  TFFTAnalysis* FLiveFFT = nullptr;
  bool FEqualizeRequest = false;
  int16_t FSamples[MaxBlockSamples] = {};
  float FEqualizeRef[MaxSpectrumBins] = {};
  // What a block with nothing above the reference keeps.
  int32_t FDominantBin = 0;
  float FDominantHz = 0.0f;
  // The chosen spectrum: a point and analysis per length, built up front;
  // the latest MaxLength filtered samples (a ring; FHistoryFill of them
  // recorded so far); the running average.
  TSpectrumChoice FChoice;
  TSpectrumPoint* FChoicePoints[ChoiceLengths] = {};
  TFFTAnalysis* FChoiceFFT[ChoiceLengths] = {};
  TSpectrumPoint* FSpectrumPoint = nullptr;  // whose spectrum the block's analysis reads
  float FHistory[TSpectrumChoice::MaxLength] = {};
  int32_t FHistoryEnd = 0;
  int32_t FHistoryFill = 0;
  int32_t FFilled = 0;  // samples of the record that hold signal
  float FAverage[MaxSpectrumBins] = {};
  bool FAverageStarted = false;
  // Response side.
  TSpectrumPoint* FResponsePoint = nullptr;
  TFFTAnalysis* FResponseFFT = nullptr;
  TFIRAnalysis* FResponseFilter = nullptr;
  TSignal* FGenerator = nullptr;
  double FSampleRate = 0;
  TDesignFigures FFigures;
};

// Converts a processed sample back to 16 bits: rounded to nearest (halves to
// even), offset added back, saturated to the 16-bit range so that a filter
// that amplifies clips instead of wrapping around into loud noise.
int16_t ToSample(float Value);

}  // namespace quellmarin
