/*
 * Shared helpers for the implementations. They give the standard text for each listed result code
 * and copy error texts and names into fixed caller buffers. ValidPcmFormat is the check that the
 * open calls apply to a requested format.
 */
#include "soundsystem/SoundSystem.h"

#include <cstring>

namespace quellmarin {

// Invented codes fall to the default and give nullptr, so a caller such as TErrorTexts::Copy goes
// on to its own texts.
const char* StandardErrorText(MMRESULT Code) {
  switch (Code) {
    case MMSYSERR_NOERROR:
      return "The command was carried out.";
    case MMSYSERR_ERROR:
      return "Undefined external error.";
    case MMSYSERR_BADDEVICEID:
      return "A device ID has been used that is out of range for your system.";
    case MMSYSERR_NOTENABLED:
      return "The driver was not enabled.";
    case MMSYSERR_ALLOCATED:
      return "The specified device is already in use. Wait until it is free, and then try again.";
    case MMSYSERR_INVALHANDLE:
      return "The specified device handle is invalid.";
    case MMSYSERR_NODRIVER:
      return "There is no driver installed on your system, or the device is gone.";
    case MMSYSERR_NOMEM:
      return "There is not enough memory available for this task.";
    case MMSYSERR_NOTSUPPORTED:
      return "This function is not supported.";
    case MMSYSERR_BADERRNUM:
      return "An error number was specified that is not defined in the system.";
    case MMSYSERR_INVALFLAG:
      return "An invalid flag was passed to a system function.";
    case MMSYSERR_INVALPARAM:
      return "An invalid parameter was passed to a system function.";
    case MMSYSERR_HANDLEBUSY:
      return "The handle is being used simultaneously on another thread.";
    case WAVERR_BADFORMAT:
      return "The specified format is not supported or cannot be translated.";
    case WAVERR_STILLPLAYING:
      return "Cannot perform this operation while media data is still playing.";
    case WAVERR_UNPREPARED:
      return "The wave header was not prepared.";
    case WAVERR_SYNC:
      return "Cannot open the device without using the WAVE_ALLOWSYNC flag.";
    case MIXERR_INVALLINE:
      return "The mixer line is not valid for this device.";
    case MIXERR_INVALCONTROL:
      return "The mixer control is not valid for this device.";
    case MIXERR_INVALVALUE:
      return "The mixer control value is not valid.";
    default:
      return nullptr;
  }
}

MMRESULT CopyErrorText(const char* Source, char* Text, uint32_t TextSize) {
  // Text is checked before TextSize, so a null Text with size 0 still gives MMSYSERR_INVALPARAM.
  if (Text == nullptr) return MMSYSERR_INVALPARAM;
  // With no room even for the terminating 0, Text is left untouched.
  if (TextSize == 0) return MMSYSERR_NOERROR;
  // A null Source is copied as an empty text.
  size_t n = Source ? std::strlen(Source) : 0;
  // TextSize is at least 1 here, so TextSize - 1 cannot wrap. A 70-character text copied into 32
  // bytes keeps 31 characters, with the 0 written at Text[31].
  if (n > TextSize - 1) n = TextSize - 1;
  if (n) std::memcpy(Text, Source, n);
  Text[n] = '\0';
  return MMSYSERR_NOERROR;
}

void CopyName(char* Target, size_t Size, const std::string& Text) {
  // The field is zeroed first and strncpy writes at most Size - 1 bytes, so the last byte stays 0
  // and the field is terminated even when Text is longer.
  std::memset(Target, 0, Size);
  std::strncpy(Target, Text.c_str(), Size - 1);
}

// The block size must match exactly: stereo 16-bit needs 2 x 16 / 8 = 4 and mono 8-bit needs 1.
// nAvgBytesPerSec and cbSize are not checked.
bool ValidPcmFormat(const WAVEFORMATEX& F) {
  return F.wFormatTag == WAVE_FORMAT_PCM && (F.nChannels == 1 || F.nChannels == 2) &&
         (F.wBitsPerSample == 8 || F.wBitsPerSample == 16) && F.nSamplesPerSec > 0 &&
         F.nBlockAlign == F.nChannels * F.wBitsPerSample / 8;
}

}  // namespace quellmarin
