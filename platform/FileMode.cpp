/*
 * Reads the process umask from /proc/self/status and returns 0666 with those bits cleared.
 */
#include "platform/FileMode.h"

#include <fstream>
#include <string>

namespace quellmarin {

mode_t NewFileMode() {
  // Kept when the status file has no Umask line or its value fails to parse.
  mode_t Mask = 022;
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    if (Line.starts_with("Umask:")) {
      try {
        Mask = static_cast<mode_t>(std::stoul(Line.substr(6), nullptr, 8));
      } catch (...) {
      }
      break;
    }
  }
  // For example, umask 0022 gives 0644.
  return 0666 & ~Mask;
}

}  // namespace quellmarin
