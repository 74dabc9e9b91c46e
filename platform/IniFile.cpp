#include "platform/IniFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/FileMode.h"

namespace quellmarin {
namespace {

namespace fs = std::filesystem;

// ---- Lines of a text ---------------------------------------------------------

// One line of a text: where its characters start and end, and where the line
// break after it ends (Next == End for a last line without one).
struct TLineSpan {
  size_t Begin = 0;
  size_t End = 0;
  size_t Next = 0;
};

// The line starting at Pos (< Text.size()). LF, CR LF and a lone CR end a line.
TLineSpan LineAt(std::string_view Text, size_t Pos) {
  TLineSpan L{Pos, Pos, Pos};
  const size_t Break = Text.find_first_of("\r\n", Pos);
  if (Break == std::string_view::npos) {
    L.End = L.Next = Text.size();
    return L;
  }
  L.End = Break;
  L.Next = Break + 1;
  if (Text[Break] == '\r' && L.Next < Text.size() && Text[L.Next] == '\n') ++L.Next;
  return L;
}

enum class TLineKind { Other, Section, Key };

struct TParsedLine {
  TLineKind Kind = TLineKind::Other;
  std::string_view Name;   // section or key name, trimmed
  std::string_view Value;  // value of a key line, trimmed
};

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\f' || C == '\v'; }

std::string_view Trim(std::string_view S) {
  while (!S.empty() && IsSpace(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsSpace(S.back())) S.remove_suffix(1);
  return S;
}

char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  return true;
}

TParsedLine Parse(std::string_view S, bool FirstLine) {
  if (FirstLine && S.starts_with("\xEF\xBB\xBF")) S.remove_prefix(3);  // UTF-8 byte order mark
  S = Trim(S);
  TParsedLine Result;
  if (S.empty() || S[0] == ';' || S[0] == '#') return Result;
  if (S[0] == '[') {
    const size_t Close = S.find(']');
    if (Close != std::string_view::npos) {
      Result.Kind = TLineKind::Section;
      Result.Name = Trim(S.substr(1, Close - 1));
    }
    return Result;
  }
  const size_t Eq = S.find('=');
  if (Eq == std::string_view::npos) return Result;
  Result.Name = Trim(S.substr(0, Eq));
  if (Result.Name.empty()) return Result;
  Result.Kind = TLineKind::Key;
  Result.Value = Trim(S.substr(Eq + 1));
  return Result;
}

// The first line break of the text, "\n" when it has none: new lines get it.
std::string_view LineBreakOf(std::string_view Text) {
  const size_t Break = Text.find_first_of("\r\n");
  if (Break == std::string_view::npos) return "\n";
  if (Text[Break] == '\r') return Break + 1 < Text.size() && Text[Break + 1] == '\n' ? "\r\n" : "\r";
  return "\n";
}

// ---- Reading a file ----------------------------------------------------------

std::mutex HookLock;
TIniFile::TReadHook ReadHook;

void RunReadHook(const std::string& FileName) {
  TIniFile::TReadHook Hook;
  {
    std::lock_guard<std::mutex> Guard(HookLock);
    Hook = ReadHook;
  }
  if (Hook) Hook(FileName);
}

class TFd {
public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }

private:
  int FFd;
};

std::string ErrnoText(int Code) { return std::strerror(Code); }

const std::string SizeLimitText = "larger than 1 MB";

// A file that cannot be used: Message() "<file name> <reason>", Reason() alone.
class TReadFailure : public Exception {
public:
  TReadFailure(const std::string& FileName, std::string Reason)
      : Exception(FileName + " " + Reason), FReason(std::move(Reason)) {}
  const std::string& Reason() const noexcept { return FReason; }

private:
  std::string FReason;
};

[[noreturn]] void Refuse(const std::string& FileName, const std::string& Reason) {
  throw TReadFailure(FileName, Reason);
}

// The file's text, or nothing when it does not exist. Raises TReadFailure for
// a file that exists but is not a regular file, is too large or cannot be read.
std::optional<std::string> ReadTextFile(const std::string& FileName) {
  RunReadHook(FileName);
  // Look before opening: opening a device can have effects of its own.
  struct stat Status {};
  if (::stat(FileName.c_str(), &Status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    Refuse(FileName, "cannot be read: " + ErrnoText(errno));
  }
  if (!S_ISREG(Status.st_mode)) Refuse(FileName, "is not a regular file");
  if (Status.st_size > TIniFile::MaxFileSize) Refuse(FileName, "is " + SizeLimitText);

  // Without blocking: whatever took the file's place since the look above
  // must not hold the program up.
  TFd Fd(::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (Fd.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Refuse(FileName, "cannot be read: " + ErrnoText(errno));
  }
  if (::fstat(Fd.Get(), &Status) != 0) Refuse(FileName, "cannot be read: " + ErrnoText(errno));
  if (!S_ISREG(Status.st_mode)) Refuse(FileName, "is not a regular file");

  // One byte beyond the limit tells a file that grew since the look above.
  std::string Content;
  Content.resize(static_cast<size_t>(std::min<int64_t>(Status.st_size, TIniFile::MaxFileSize)) + 1);
  size_t Done = 0;
  for (;;) {
    if (Done == Content.size()) {
      if (Done > static_cast<size_t>(TIniFile::MaxFileSize)) Refuse(FileName, "is " + SizeLimitText);
      Content.resize(std::min<size_t>(Done * 2, static_cast<size_t>(TIniFile::MaxFileSize) + 1));
    }
    const ssize_t N = ::read(Fd.Get(), Content.data() + Done, Content.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      Refuse(FileName, "cannot be read: " + ErrnoText(errno));
    }
    if (N == 0) break;
    Done += static_cast<size_t>(N);
  }
  Content.resize(Done);
  return Content;
}

// ---- Encodings ---------------------------------------------------------------

void AppendUtf8(std::string& Out, uint32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// A file's bytes as a text: UTF-16 with a byte order mark becomes UTF-8 (the
// mark with it, so that writing it back restores it); everything else stays as
// it is. Raises TReadFailure for bytes that are no text this reader can keep.
TIniText DecodeText(const std::string& FileName, std::string Raw) {
  const auto Byte = [&Raw](size_t I) { return static_cast<uint8_t>(Raw[I]); };
  const bool Mark32 = Raw.size() >= 4 && ((Byte(0) == 0xFF && Byte(1) == 0xFE && Byte(2) == 0 && Byte(3) == 0) ||
                                          (Byte(0) == 0 && Byte(1) == 0 && Byte(2) == 0xFE && Byte(3) == 0xFF));
  if (Mark32) Refuse(FileName, "is in UTF-32, which cannot be read");
  const bool Little = Raw.size() >= 2 && Byte(0) == 0xFF && Byte(1) == 0xFE;
  const bool Big = Raw.size() >= 2 && Byte(0) == 0xFE && Byte(1) == 0xFF;
  if (!Little && !Big) {
    if (Raw.find('\0') != std::string::npos)
      Refuse(FileName, "holds NUL bytes (UTF-16 without a byte order mark?) and cannot be read as text");
    return TIniText(std::move(Raw));
  }
  const std::string Broken = "is in UTF-16 that breaks off mid-character and cannot be read";
  if (Raw.size() % 2 != 0) Refuse(FileName, Broken);
  std::string Out;
  Out.reserve(Raw.size());
  const auto Unit = [&](size_t I) {
    return Little ? static_cast<uint32_t>(Byte(I) | Byte(I + 1) << 8)
                  : static_cast<uint32_t>(Byte(I) << 8 | Byte(I + 1));
  };
  for (size_t I = 0; I < Raw.size(); I += 2) {
    uint32_t C = Unit(I);
    if (C >= 0xDC00 && C <= 0xDFFF) Refuse(FileName, Broken);
    if (C >= 0xD800 && C <= 0xDBFF) {
      if (I + 2 >= Raw.size()) Refuse(FileName, Broken);
      const uint32_t Low = Unit(I + 2);
      if (Low < 0xDC00 || Low > 0xDFFF) Refuse(FileName, Broken);
      C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
      I += 2;
    }
    if (C == 0) Refuse(FileName, "holds NUL characters and cannot be read as text");
    AppendUtf8(Out, C);
  }
  return TIniText(std::move(Out), Little ? ieUtf16LE : ieUtf16BE);
}

// The bytes a text is stored as in its encoding. The text came from
// DecodeText plus names and values the program wrote, so it is valid UTF-8;
// a stray byte is kept as the character of the same number.
std::string EncodeText(const TIniText& Text) {
  const std::string& In = Text.Content();
  if (Text.Encoding() == ieUtf8) return In;
  const bool Little = Text.Encoding() == ieUtf16LE;
  std::string Out;
  Out.reserve(In.size() * 2);
  const auto Put = [&](uint32_t U) {
    const char Hi = static_cast<char>(U >> 8), Lo = static_cast<char>(U & 0xFF);
    Out += Little ? Lo : Hi;
    Out += Little ? Hi : Lo;
  };
  for (size_t I = 0; I < In.size();) {
    const auto B = static_cast<uint8_t>(In[I]);
    const size_t Length = B < 0x80 ? 1 : (B >> 5) == 0x6 ? 2 : (B >> 4) == 0xE ? 3 : (B >> 3) == 0x1E ? 4 : 0;
    uint32_t C = B;
    if (Length > 1 && I + Length <= In.size()) {
      C = B & (0x7F >> Length);
      for (size_t K = 1; K < Length; ++K) C = C << 6 | (static_cast<uint8_t>(In[I + K]) & 0x3F);
      I += Length;
    } else {
      ++I;
    }
    if (C >= 0x10000) {
      C -= 0x10000;
      Put(0xD800 + (C >> 10));
      Put(0xDC00 + (C & 0x3FF));
    } else {
      Put(C);
    }
  }
  return Out;
}

// ---- Replacing a file --------------------------------------------------------

// The file a write of FileName goes to: FileName itself, or the file at the
// end of its chain of symbolic links, which need not exist yet.
std::optional<fs::path> WriteTarget(const std::string& FileName) {
  fs::path P = FileName;
  for (int Hop = 0; Hop < 40; ++Hop) {
    struct stat Status {};
    if (::lstat(P.c_str(), &Status) != 0 || !S_ISLNK(Status.st_mode)) return P;
    std::error_code Ec;
    const fs::path Link = fs::read_symlink(P, Ec);
    if (Ec) return std::nullopt;
    P = Link.is_absolute() ? Link : (P.parent_path() / Link).lexically_normal();
  }
  return std::nullopt;  // a loop of links
}

bool WriteAll(int Fd, const std::string& Content) {
  size_t Done = 0;
  while (Done < Content.size()) {
    const ssize_t N = ::write(Fd, Content.data() + Done, Content.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

// Temporary files are named "." + the file's name + "." + six characters.
std::string TemporaryPrefix(const fs::path& Target) { return "." + Target.filename().string() + "."; }

// Removes the temporary files of earlier replacements of Target that did not
// finish (the process was killed between creating and renaming them): our
// name pattern, a regular file of this user, last written over a minute ago.
// A replacement running at the same moment has a fresh file and is left alone.
void RemoveStaleTemporaries(const fs::path& Folder, const fs::path& Target) {
  const std::string Prefix = TemporaryPrefix(Target);
  DIR* Dir = ::opendir(Folder.c_str());
  if (Dir == nullptr) return;
  const time_t Now = ::time(nullptr);
  while (const dirent* Entry = ::readdir(Dir)) {
    const std::string_view Name = Entry->d_name;
    if (Name.size() != Prefix.size() + 6 || !Name.starts_with(Prefix)) continue;
    bool Pattern = true;
    for (char C : Name.substr(Prefix.size()))
      Pattern = Pattern && ((C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'));
    if (!Pattern) continue;
    struct stat Status {};
    if (::fstatat(::dirfd(Dir), Entry->d_name, &Status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(Status.st_mode) || Status.st_uid != ::geteuid() || Now - Status.st_mtime <= 60) continue;
    ::unlinkat(::dirfd(Dir), Entry->d_name, 0);
  }
  ::closedir(Dir);
}

// Replaces the file Target with Content through a temporary file in the same
// folder, with one flush of the file and one of the folder. Returns 0, or the
// error number of the step that failed, leaving Target as it was.
int ReplaceFile(const fs::path& Target, const std::string& Content) {
  const fs::path Folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
  RemoveStaleTemporaries(Folder, Target);
  std::string Template = (Folder / (TemporaryPrefix(Target) + "XXXXXX")).string();
  const int Fd = ::mkostemp(Template.data(), O_CLOEXEC);
  if (Fd < 0) return errno;

  // The first failing step's error number.
  int Error = 0;
  const auto Step = [&Error](bool Done) {
    if (!Done && Error == 0) Error = errno != 0 ? errno : EIO;
    return Error == 0;
  };
  struct stat Old {};
  if (::stat(Target.c_str(), &Old) == 0) {
    Step(::fchmod(Fd, Old.st_mode & 07777) == 0);
    if (Error == 0 && ::fchown(Fd, Old.st_uid, Old.st_gid) != 0) {
      // Keeping the owner needs privileges the process may lack; the file's
      // content and mode are what matter.
    }
  } else {
    Step(::fchmod(Fd, NewFileMode()) == 0);
  }
  if (Error == 0) Step(WriteAll(Fd, Content)) && Step(::fsync(Fd) == 0);
  Step(::close(Fd) == 0);
  if (Error == 0) Step(::rename(Template.c_str(), Target.c_str()) == 0);
  if (Error != 0) {
    ::unlink(Template.c_str());
    return Error;
  }
  // Make the rename itself durable; the new content is already in place.
  const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    ::fsync(Dir);
    ::close(Dir);
  }
  return 0;
}

}  // namespace

// ---- TIniText ----------------------------------------------------------------

const std::vector<TIniText::TEntry>& TIniText::Index() const {
  if (FIndexed) return FIndex;
  FIndex.clear();
  const std::string_view Text = FContent;
  for (size_t Pos = 0; Pos < Text.size();) {
    const TLineSpan L = LineAt(Text, Pos);
    const TParsedLine P = Parse(Text.substr(L.Begin, L.End - L.Begin), Pos == 0);
    if (P.Kind != TLineKind::Other) {
      const size_t NameBegin = static_cast<size_t>(P.Name.data() - Text.data());
      const size_t ValueBegin = P.Kind == TLineKind::Key ? static_cast<size_t>(P.Value.data() - Text.data()) : 0;
      FIndex.push_back(
          {L.Begin, L.End, L.Next, NameBegin, P.Name.size(), ValueBegin, P.Value.size(), P.Kind == TLineKind::Section});
    }
    Pos = L.Next;
  }
  FIndexed = true;
  return FIndex;
}

size_t TIniText::FindSection(std::string_view Section) const {
  const std::vector<TEntry>& Entries = Index();
  for (size_t I = 0; I < Entries.size(); ++I)
    if (Entries[I].Section && SameName(NameOf(Entries[I]), Section)) return I;
  return Entries.size();
}

std::string TIniText::ReadString(std::string_view Section, std::string_view Key, const std::string& Default) const {
  const std::vector<TEntry>& Entries = Index();
  Key = Trim(Key);
  for (size_t I = FindSection(Trim(Section)) + 1; I < Entries.size() && !Entries[I].Section; ++I)
    if (SameName(NameOf(Entries[I]), Key)) return FContent.substr(Entries[I].ValueBegin, Entries[I].ValueLength);
  return Default;
}

int32_t TIniText::ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const {
  return TIniFile::ParseInteger(ReadString(Section, Key, "")).value_or(Default);
}

bool TIniText::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniText::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
  Section = Trim(Section);
  Key = Trim(Key);
  // Names and values that would break the line structure cannot be stored.
  auto Breaks = [](std::string_view S) { return S.find_first_of("\r\n") != std::string_view::npos; };
  if (Breaks(Section) || Breaks(Key) || Breaks(Value) || Section.find(']') != std::string_view::npos || Key.empty() ||
      Key.find('=') != std::string_view::npos || std::string_view(";#[").find(Key[0]) != std::string_view::npos)
    throw Exception("Cannot store the key \"" + std::string(Key) + "\" in section \"" + std::string(Section) + "\"");

  const std::string Eol(LineBreakOf(FContent));
  const std::string NewLine = std::string(Key) + "=" + std::string(Value);
  const std::vector<TEntry>& Entries = Index();
  const size_t Header = FindSection(Section);
  if (Header == Entries.size()) {
    std::string Tail;
    if (!FContent.empty() && FContent.back() != '\n' && FContent.back() != '\r') Tail = Eol;
    Tail += "[" + std::string(Section) + "]" + Eol + NewLine + Eol;
    FContent += Tail;
    FIndexed = false;
    return;
  }
  // Replace the key's line in place, or insert a line after the section's last
  // key (after its header when it has none). The index moves along.
  auto ShiftFrom = [this](size_t First, ptrdiff_t Shift) {
    for (size_t J = First; J < FIndex.size(); ++J) {
      TEntry& F = FIndex[J];
      for (size_t* Offset : {&F.Begin, &F.End, &F.Next, &F.NameBegin, &F.ValueBegin})
        *Offset = static_cast<size_t>(static_cast<ptrdiff_t>(*Offset) + Shift);
    }
  };
  const std::string_view TrimmedValue = Trim(Value);
  const size_t ValueOffset = Key.size() + 1 + static_cast<size_t>(TrimmedValue.data() - Value.data());
  size_t InsertAfter = Header;
  for (size_t I = Header + 1; I < Entries.size() && !Entries[I].Section; ++I) {
    if (SameName(NameOf(Entries[I]), Key)) {
      TEntry& E = FIndex[I];
      const ptrdiff_t Shift = static_cast<ptrdiff_t>(NewLine.size()) - static_cast<ptrdiff_t>(E.End - E.Begin);
      FContent.replace(E.Begin, E.End - E.Begin, NewLine);
      E = {E.Begin,
           E.Begin + NewLine.size(),
           static_cast<size_t>(static_cast<ptrdiff_t>(E.Next) + Shift),
           E.Begin,
           Key.size(),
           E.Begin + ValueOffset,
           TrimmedValue.size(),
           false};
      ShiftFrom(I + 1, Shift);
      return;
    }
    InsertAfter = I;
  }
  TEntry& After = FIndex[InsertAfter];
  const bool HasBreak = After.Next > After.End;
  const std::string Inserted = HasBreak ? NewLine + Eol : Eol + NewLine + Eol;
  const size_t At = After.Next;
  FContent.insert(At, Inserted);
  if (!HasBreak) After.Next += Eol.size();  // the last line of the text gets a line break
  const size_t Begin = HasBreak ? At : At + Eol.size();
  const TEntry Added{Begin,
                     Begin + NewLine.size(),
                     Begin + NewLine.size() + Eol.size(),
                     Begin,
                     Key.size(),
                     Begin + ValueOffset,
                     TrimmedValue.size(),
                     false};
  FIndex.insert(FIndex.begin() + static_cast<ptrdiff_t>(InsertAfter) + 1, Added);
  ShiftFrom(InsertAfter + 2, static_cast<ptrdiff_t>(Inserted.size()));
}

void TIniText::WriteInteger(std::string_view Section, std::string_view Key, int32_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TIniText::WriteBool(std::string_view Section, std::string_view Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

// ---- TIniFile ----------------------------------------------------------------

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

TIniFile::TReadHook TIniFile::SetReadHook(TReadHook Hook) {
  std::lock_guard<std::mutex> Guard(HookLock);
  return std::exchange(ReadHook, std::move(Hook));
}

TIniText TIniFile::Load() const {
  std::optional<std::string> Raw = ReadTextFile(FFileName);
  if (!Raw) return TIniText();
  return DecodeText(FFileName, std::move(*Raw));
}

namespace {

// Whether this user may not write the existing file Target. The owner's own
// write bit decides for the owner (root, too, keeps a file its owner made
// read-only); anyone else asks the system.
bool WriteForbidden(const fs::path& Target) {
  struct stat Status {};
  if (::stat(Target.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode)) return false;
  if (Status.st_uid == ::geteuid()) return (Status.st_mode & S_IWUSR) == 0;
  return ::access(Target.c_str(), W_OK) != 0;
}

}  // namespace

bool TIniFile::ReadOnly() const {
  const std::optional<fs::path> Target = WriteTarget(FFileName);
  return Target && WriteForbidden(*Target);
}

void TIniFile::Update(const std::function<void(TIniText&)>& Change) {
  const std::string Failure = "Unable to write to " + FFileName;
  std::string Reason;
  try {
    const std::optional<fs::path> Target = WriteTarget(FFileName);
    if (!Target) throw Exception(ErrnoText(ELOOP));
    // A file its owner made read-only stays as it is.
    if (WriteForbidden(*Target)) throw Exception("the file is read-only");
    // A file that exists but cannot be read would lose its other settings.
    std::optional<std::string> Old = ReadTextFile(Target->string());
    TIniText Text = Old ? DecodeText(Target->string(), *Old) : TIniText();
    const std::string Before = Text.Content();
    Change(Text);
    if (Old && Text.Content() == Before) return;
    // Written back in the encoding it was read in.
    const std::string Bytes = EncodeText(Text);
    // A text Load would refuse would cost every setting at the next start.
    if (static_cast<int64_t>(Bytes.size()) > MaxFileSize) throw Exception("the new text would be " + SizeLimitText);
    if (const int Error = ReplaceFile(*Target, Bytes); Error != 0) throw Exception(ErrnoText(Error));
    return;
  } catch (const TReadFailure& E) {
    Reason = E.Reason().starts_with("is ") ? E.Reason().substr(3) : E.Reason();
  } catch (const std::bad_alloc&) {
    Reason = "not enough memory";
  } catch (const std::exception& E) {
    Reason = E.what();
  } catch (...) {
    Reason = "unknown error";
  }
  throw EIniWriteError(Failure, Reason);
}

std::optional<int32_t> TIniFile::ParseInteger(std::string_view Text) {
  const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  size_t Pos = Hex ? 2 : 0;
  bool Negative = false;
  if (!Hex && Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) {
    Negative = Text[Pos] == '-';
    ++Pos;
  }
  if (Pos == Text.size()) return std::nullopt;
  // Accumulate the magnitude in 64 bits; stop as soon as it leaves the 32-bit
  // range so long digit strings cannot overflow.
  const int64_t Limit = Negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t Magnitude = 0;
  for (; Pos < Text.size(); ++Pos) {
    const char C = Text[Pos];
    int Digit;
    if (C >= '0' && C <= '9')
      Digit = C - '0';
    else if (Hex && C >= 'a' && C <= 'f')
      Digit = C - 'a' + 10;
    else if (Hex && C >= 'A' && C <= 'F')
      Digit = C - 'A' + 10;
    else
      return std::nullopt;
    Magnitude = Magnitude * (Hex ? 16 : 10) + Digit;
    if (Magnitude > Limit) return std::nullopt;
  }
  return static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const {
  try {
    return Load().ReadString(Section, Key, Default);
  } catch (const std::exception&) {
    return Default;
  }
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const {
  return ParseInteger(ReadString(Section, Key, "")).value_or(Default);
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  Update([&](TIniText& Text) { Text.WriteString(Section, Key, Value); });
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

}  // namespace quellmarin
