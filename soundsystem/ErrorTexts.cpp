/*
 * Gives each distinct failure text its own code, counting up from FirstCode by its place in
 * FTexts, and a repeated text gets back the code it already has. Copy turns a code back into text:
 * standard codes first, then the stored texts.
 */
#include "soundsystem/ErrorTexts.h"

namespace quellmarin {

MMRESULT TErrorTexts::Code(const std::string& Text) {
  std::lock_guard lock(FLock);
  for (size_t i = 0; i < FTexts.size(); ++i)
    if (FTexts[i] == Text) return FirstCode + static_cast<MMRESULT>(i);
  if (FTexts.size() == MaxTexts) FTexts.pop_back();  // the last code takes the newest text
  FTexts.push_back(Text);
  return FirstCode + static_cast<MMRESULT>(FTexts.size() - 1);
}

MMRESULT TErrorTexts::Copy(MMRESULT Code, char* Text, uint32_t TextSize) const {
  if (const char* standard = StandardErrorText(Code)) return CopyErrorText(standard, Text, TextSize);
  std::string text;
  {
    std::lock_guard lock(FLock);
    // Code is checked against FirstCode before the subtraction, so the unsigned difference cannot
    // wrap. For example, 0x4002 reads FTexts[2].
    if (Code >= FirstCode && Code - FirstCode < FTexts.size()) text = FTexts[Code - FirstCode];
  }
  // This covers an unknown code and also a code whose stored text is "", since Code("") hands one
  // out.
  if (text.empty()) {
    CopyErrorText("", Text, TextSize);
    return MMSYSERR_BADERRNUM;
  }
  return CopyErrorText(text.c_str(), Text, TextSize);
}

}  // namespace quellmarin
