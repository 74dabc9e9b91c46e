#pragma once
// The codes a sound system invents for its own failures (a device's or a
// server's reason, put into words), and the texts behind them. The same text
// gives the same code; once MaxTexts codes are given out, the last code takes
// each newer text.
//
// Threads: any (a short lock of its own; never used on a device's data path).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "soundsystem/SoundSystem.h"

namespace quellmarin {

class TErrorTexts {
public:
  // Invented codes start here, above every standard code.
  static constexpr MMRESULT FirstCode = 0x4000;
  static constexpr size_t MaxTexts = 4096;

  // The code whose text is Text.
  MMRESULT Code(const std::string& Text);
  // The text of Code (a standard code's or an invented one's), copied as the
  // error-text calls do; MMSYSERR_BADERRNUM (Text then empty) for a code
  // that has none.
  MMRESULT Copy(MMRESULT Code, char* Text, uint32_t TextSize) const;

private:
  mutable std::mutex FLock;
  std::vector<std::string> FTexts;  // FirstCode + index
};

}  // namespace quellmarin
