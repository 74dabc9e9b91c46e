#pragma once
// What a quit that asked nobody (a signal, the desktop session's end) could
// not do, kept for the next start: a small text file in the state folder
// whose first line names the settings file and whose other lines are the
// messages. The next start with that settings file shows them once and
// removes the file.
//
// Threads: UI thread only.

#include <string>

namespace quellmarin {

// The note's file in Folder ("" when Folder is "").
std::string QuitNoteFile(const std::string& Folder);
// Adds Text to the note for SettingsFile (a note for another settings file is
// replaced). False when it cannot be written.
bool KeepQuitNote(const std::string& NoteFile, const std::string& SettingsFile, const std::string& Text);
// The note's messages for SettingsFile, one per line, and the note removed;
// "" when there is none.
std::string TakeQuitNote(const std::string& NoteFile, const std::string& SettingsFile);

}  // namespace quellmarin
