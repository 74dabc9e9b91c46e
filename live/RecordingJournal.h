#pragma once
// The list of WAV recordings in progress, kept in a small text file (one
// temporary file's path per line), so that the next start finds the
// recordings a crash or a kill left unfinished and can offer them back.
//
// A recording is added when it starts and removed when it is finished. The
// file is rewritten whole (through a temporary file renamed over it) at every
// change; a journal that cannot be written only means that a crash's
// recording is not offered back, so failures are not raised but returned.
//
// Threads: one thread at a time (the UI thread in the program).

#include <string>
#include <vector>

namespace quellmarin {

class TRecordingJournal {
public:
  // File: the journal's path; its folder is created when missing. An empty
  // name keeps no journal.
  explicit TRecordingJournal(std::string File) : FFile(std::move(File)) {}

  const std::string& File() const { return FFile; }

  // Adds or removes a recording's temporary file. False when the journal
  // could not be written.
  bool Add(const std::string& Temporary);
  bool Remove(const std::string& Temporary);
  // The temporary files listed, in the order they were added.
  std::vector<std::string> Entries() const;

private:
  bool Save(const std::vector<std::string>& Entries) const;

  std::string FFile;
};

}  // namespace quellmarin
