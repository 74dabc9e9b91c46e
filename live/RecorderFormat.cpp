/*
 * Sets the audio object's recorder to one fixed format through four setter calls, one after
 * another.
 */
#include "live/RecorderFormat.h"

namespace quellmarin {

void SetupRecorder(TAudio* Audio) {
  TRecorder* recorder = Audio->Recorder();
  recorder->SetSampleRate(20000);
  recorder->SetNoSamples(2000);
  recorder->SetChannels(Mono);
  recorder->SetBitsPerSample(_16);
}

}  // namespace quellmarin
