/*
 * Keeps the journal as one path per line. Each change reads the list through Entries, edits it and
 * passes it to Save, which writes a temporary file beside the journal, syncs it and renames it
 * over the journal. An empty list deletes the file instead.
 */
#include "live/RecordingJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quellmarin {

namespace fs = std::filesystem;

std::vector<std::string> TRecordingJournal::Entries() const {
  std::vector<std::string> entries;
  if (FFile.empty()) return entries;
  std::ifstream in(FFile);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && std::find(entries.begin(), entries.end(), line) == entries.end()) entries.push_back(line);
  return entries;
}

bool TRecordingJournal::Save(const std::vector<std::string>& Entries) const {
  if (FFile.empty()) return false;
  const fs::path path(FFile);
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (Entries.empty()) {
    fs::remove(path, ec);
    return !ec;
  }
  std::string text;
  for (const std::string& e : Entries) text += e + "\n";
  // The temporary file sits in the journal's own folder, so the rename replaces the journal in one
  // step.
  std::string temporary = FFile + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // The file is closed even after a failed write, and a failed close also fails the save.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), FFile.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

bool TRecordingJournal::Add(const std::string& Temporary) {
  std::vector<std::string> entries = Entries();
  // Found again from any working folder.
  std::error_code ec;
  const std::string absolute = fs::absolute(Temporary, ec).string();
  const std::string& entry = ec ? Temporary : absolute;
  if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  return Save(entries);
}

bool TRecordingJournal::Remove(const std::string& Temporary) {
  std::vector<std::string> entries = Entries();
  std::error_code ec;
  const std::string absolute = fs::absolute(Temporary, ec).string();
  const auto end = std::remove_if(entries.begin(), entries.end(),
                                  [&](const std::string& e) { return e == Temporary || (!ec && e == absolute); });
  if (end == entries.end()) return true;
  entries.erase(end, entries.end());
  return Save(entries);
}

}  // namespace quellmarin
