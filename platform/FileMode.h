#pragma once
// The mode bits a new file gets: what the process's umask leaves of 0666.
// For files made with mkstemp (always 0600) that replace or become a user's
// file: the settings file, a recording.
//
// Threads: any. The umask is read from /proc/self/status rather than with
// umask(), which would change it for every thread for a moment.

#include <sys/types.h>

namespace quellmarin {

mode_t NewFileMode();

}  // namespace quellmarin
