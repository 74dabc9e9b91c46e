/*
 * Keeps, per settings file, a small text note of messages across program starts: KeepQuitNote
 * rereads the note and rewrites it with one more line, and TakeQuitNote hands back the lines and
 * deletes the file. Both read through ReadNote, whose first line is the owning settings file's
 * name; a note owned by another settings file is dropped on keep and ignored on take.
 */
#include "app/QuitNote.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quellmarin {

namespace fs = std::filesystem;

std::string QuitNoteFile(const std::string& Folder) {
  return Folder.empty() ? std::string() : (fs::path(Folder) / "unsaved-settings").string();
}

namespace {

// The note's settings file and messages; false when there is no note.
bool ReadNote(const std::string& NoteFile, std::string& SettingsFile, std::string& Messages) {
  std::ifstream In(NoteFile, std::ios::binary);
  if (!In || !std::getline(In, SettingsFile)) return false;
  std::stringstream Rest;
  Rest << In.rdbuf();
  Messages = Rest.str();
  while (!Messages.empty() && Messages.back() == '\n') Messages.pop_back();
  return true;
}

}  // namespace

bool KeepQuitNote(const std::string& NoteFile, const std::string& SettingsFile, const std::string& Text) {
  if (NoteFile.empty()) return false;
  std::string Owner, Messages;
  // An unreadable note, or one for another settings file, contributes no messages, so the
  // rewritten file holds only Text.
  if (!ReadNote(NoteFile, Owner, Messages) || Owner != SettingsFile) Messages.clear();
  std::error_code Ec;
  fs::create_directories(fs::path(NoteFile).parent_path(), Ec);
  std::ofstream Out(NoteFile, std::ios::binary | std::ios::trunc);
  Out << SettingsFile << '\n';
  if (!Messages.empty()) Out << Messages << '\n';
  Out << Text << '\n';
  Out.flush();
  return static_cast<bool>(Out);
}

std::string TakeQuitNote(const std::string& NoteFile, const std::string& SettingsFile) {
  std::string Owner, Messages;
  if (NoteFile.empty() || !ReadNote(NoteFile, Owner, Messages) || Owner != SettingsFile) return {};
  std::error_code Ec;
  fs::remove(NoteFile, Ec);
  return Messages;
}

}  // namespace quellmarin
