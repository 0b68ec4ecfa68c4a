#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_interrupt.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "platform/win32/win32_text.h"

namespace dirtally {

namespace {

// The most one ReadFile or WriteFile call is asked for.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

Status lastErrorStatus() { return Status::error(static_cast<int>(::GetLastError())); }

// A kernel handle, closed when the object goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (valid()) ::CloseHandle(handle_);
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now, for the caller to learn whether closing failed.
  bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

// A directory by its full path, kept open for as long as the handle lives.
class Win32Directory final : public DirectoryHandle {
 public:
  Win32Directory(DirectoryId id, std::wstring path, Handle open)
      : DirectoryHandle(id), path_(std::move(path)), open_(std::move(open)) {}
  const std::wstring& path() const { return path_; }
  HANDLE handle() const { return open_.get(); }

 private:
  std::wstring path_;  // prefixed full path
  Handle open_;
};

const std::wstring& pathOf(const DirectoryHandle& directory) {
  return static_cast<const Win32Directory&>(directory).path();
}

// The UTF-16 name of an entry as the listing gave it.
std::wstring wideName(const DirEntry& entry) {
  return entry.nativeName.empty() ? wideFromAnsi(entry.name) : wideFromNative(entry.nativeName);
}

std::wstring entryPath(const DirectoryHandle& directory, const DirEntry& entry) {
  return joinWidePath(pathOf(directory), wideName(entry));
}

// Opens the directory at the full path `path` and learns its identity.
Result<DirectoryHandle> openDirectoryAt(std::wstring path) {
  if (path.empty()) return Status::error(ERROR_INVALID_NAME);
  // Opening a directory needs the backup-semantics flag. Others may read and
  // write in it, but not delete, rename or move it while it is open.
  Handle open(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!open.valid()) return lastErrorStatus();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(open.get(), &info)) return lastErrorStatus();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Status::error(ERROR_DIRECTORY);
  }
  // A junction or a directory link opens as its target: the same volume and
  // file index as the directory itself.
  const DirectoryId id{info.dwVolumeSerialNumber,
                       (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return std::make_unique<Win32Directory>(id, std::move(path), std::move(open));
}

void fillEntry(const WIN32_FIND_DATAW& found, DirEntry* entry) {
  bool exact = true;
  entry->name = ansiFromWide(found.cFileName, &exact);
  entry->nativeName.clear();
  if (!exact) entry->nativeName = nativeFromWide(found.cFileName);
  entry->attributes = found.dwFileAttributes;
  entry->sizeHigh = found.nFileSizeHigh;
  entry->sizeLow = found.nFileSizeLow;
  entry->sizeListed = true;
  // A device the listing shows as one is never opened: opening it can act
  // on it.
  entry->unopenable = (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 &&
                              (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                          ? Status::error(kWin32NotRegularFile)
                          : Status();
}

// Why the file `entry` could not be opened for reading, the last error being
// the open's: told by what the listing says the name is where the system's
// reason would mislead. A link to nothing is no missing file (dir lists it),
// and a reparse point the system cannot open as a file (a socket) is not a
// regular file.
Status whyNotOpened(const DirEntry& entry) {
  const DWORD error = ::GetLastError();
  if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Status::error(kWin32DanglingLink);
    }
    if (error == ERROR_CANT_ACCESS_FILE) return Status::error(kWin32NotRegularFile);
  }
  return Status::error(static_cast<int>(error));
}

// A Windows time (100 ns since 1601) as seconds and nanoseconds since 1970.
FileTime fromWindowsTime(std::int64_t ticks) {
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  const std::int64_t since = ticks - kTicksTo1970;
  std::int64_t seconds = since / kTicksPerSecond;
  std::int64_t rest = since % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return {seconds, static_cast<std::uint32_t>(rest * 100)};
}

std::int64_t ticksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) |
                                   time.dwLowDateTime);
}

// The stamp of the open file `file`.
Status stampOfHandle(HANDLE file, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return lastErrorStatus();
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return lastErrorStatus();
  }
  stamp->modified = fromWindowsTime(basic.LastWriteTime.QuadPart);
  stamp->changed = fromWindowsTime(basic.ChangeTime.QuadPart);
  stamp->fileId = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return {};
}

class Win32OpenFile final : public OpenFile {
 public:
  Win32OpenFile(Handle file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }
  Status stamp(FileStamp* stamp) const override { return stampOfHandle(file_.get(), stamp); }

  Status readChunk(char* buffer, std::size_t n, std::size_t* count) override {
    const Status read = readAt(position_, buffer, n, count);
    position_ += *count;
    return read;
  }

  // Every read names its offset, so the handle's own file pointer, which a
  // read with an offset moves too, is never relied on. Reads on one handle
  // from several threads are done one after the other by the system, each at
  // its own offset.
  Status readAt(std::uint64_t offset, char* buffer, std::size_t n,
                std::size_t* count) const override {
    *count = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(file_.get(), buffer, static_cast<DWORD>(std::min(n, kMaxTransfer)), &got,
                    &at)) {
      const DWORD error = ::GetLastError();
      // At or past the end a read with an offset fails with this code.
      return error == ERROR_HANDLE_EOF ? Status() : Status::error(static_cast<int>(error));
    }
    *count = got;
    return {};
  }

 private:
  Handle file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

Status writeAll(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min(content.size(), kMaxTransfer));
    if (!::WriteFile(file, content.data(), want, &put, nullptr)) return lastErrorStatus();
    if (put == 0) return Status::error(ERROR_WRITE_FAULT);
    content.remove_prefix(put);
  }
  return {};
}

class Win32Replacement final : public FileReplacement {
 public:
  Win32Replacement(std::wstring directory, std::wstring target)
      : directory_(std::move(directory)), target_(std::move(target)) {}

  Status create(const std::string& temporaryName, bool* nameTaken) override {
    *nameTaken = false;
    temporary_ = joinWidePath(directory_, wideFromAnsi(temporaryName));
    // An interrupt from its making on removes the temporary, until it is
    // renamed or removed.
    // The registry's entry is made first: once the file exists, nothing
    // that could throw may come before the entry is in place.
    InterruptedTemporary entry{true, temporary_, INVALID_HANDLE_VALUE};
    withTemporary([&](InterruptedTemporary& interrupted) {
      file_ = Handle(::CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file_.valid()) return;
      entry.file = file_.get();
      interrupted = std::move(entry);
    });
    if (file_.valid()) return {};
    const DWORD error = ::GetLastError();
    *nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    temporary_.clear();  // not ours to remove
    return Status::error(static_cast<int>(error));
  }

  Status write(std::string_view piece) override { return writeAll(file_.get(), piece); }

  Status finish() override {
    Status finished;
    if (!::FlushFileBuffers(file_.get())) finished = lastErrorStatus();
    Status closed;
    withTemporary([&](InterruptedTemporary& interrupted) {
      interrupted.file = INVALID_HANDLE_VALUE;
      if (!file_.close()) closed = lastErrorStatus();
    });
    if (finished.ok()) finished = closed;
    return finished;
  }

  Status commit() override {
    Status moved;
    withTemporary([&](InterruptedTemporary& interrupted) {
      if (::MoveFileExW(temporary_.c_str(), target_.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        interrupted = {};
      } else {
        moved = lastErrorStatus();
      }
    });
    if (!moved.ok()) return moved;
    temporary_.clear();
    return {};
  }

  void discard() override {
    withTemporary([&](InterruptedTemporary& interrupted) {
      if (file_.valid()) file_.close();
      if (!temporary_.empty()) ::DeleteFileW(temporary_.c_str());
      interrupted = {};
    });
    temporary_.clear();
  }

 private:
  std::wstring directory_;
  std::wstring target_;
  std::wstring temporary_;  // empty until created, and again once renamed or removed
  Handle file_{INVALID_HANDLE_VALUE};
};

// The arguments of the process's command line after the program's name, as
// typed: main's argv holds only their ANSI forms.
std::vector<std::wstring> commandLineArguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(words[i]);
  ::LocalFree(words);
  return arguments;
}

// `path` without its prefix, as the path functions take it: "C:\dir" or
// "\\server\share\dir".
std::wstring unprefixed(const std::wstring& path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// True for a path that names its drive or share itself or starts at a root:
// "C:...", "\..." and "\\...". The rest is relative to the base directory.
bool anchored(const std::wstring& path) {
  return (path.size() >= 2 && path[1] == L':') || (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
}

std::wstring processDirectory() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring path(needed, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(needed, path.data());
  if (n == 0 || n >= needed) return {};
  path.resize(n);
  return path;
}

}  // namespace

std::string win32ErrorText(std::uint32_t code) {
  // The system's text by its wide form, which every message has, shown in the
  // ANSI code page as everything else: the ANSI call finds no text for a
  // message it cannot convert. No inserts: a message with placeholders is
  // shown with them. The width mask joins the lines of a long message into
  // one.
  wchar_t text[512];
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, code, 0, text, sizeof text / sizeof text[0], nullptr);
  std::wstring_view wide(text, n);
  while (!wide.empty() && (wide.back() == L' ' || wide.back() == L'\r' ||
                           wide.back() == L'\n' || wide.back() == L'\t')) {
    wide.remove_suffix(1);
  }
  // Only where the system has no text: the number.
  return wide.empty() ? "error " + std::to_string(code) : ansiFromWide(wide);
}

Win32FileSystem::Win32FileSystem() : Win32FileSystem(std::string()) {}

Win32FileSystem::Win32FileSystem(const std::string& startDirectory)
    : arguments_(commandLineArguments()) {
  // The starting directory is taken by its full path now, once: nothing
  // later depends on what the process's current directory is then.
  const std::wstring current = processDirectory();
  if (current.empty()) {
    startError_ = static_cast<int>(::GetLastError());
    return;
  }
  std::wstring start = current;
  if (!startDirectory.empty()) {
    const std::wstring typed = wideFromAnsi(startDirectory);
    start = anchored(typed) ? typed : unprefixed(fullWidePath(current)) + L"\\" + typed;
  }
  start_ = fullWidePath(start);
  if (start_.empty()) startError_ = static_cast<int>(::GetLastError());
}

Result<DirectoryHandle> Win32FileSystem::openStartingDirectory() {
  if (start_.empty()) return Status::error(startError_ != 0 ? startError_ : ERROR_PATH_NOT_FOUND);
  return openDirectoryAt(start_);
}

std::wstring Win32FileSystem::typedPath(const std::string& path) const {
  for (const std::wstring& argument : arguments_) {
    if (ansiFromWide(argument) == path) return argument;
  }
  return wideFromAnsi(path);
}

std::string Win32FileSystem::nativePath(const std::string& path) const {
  const std::wstring typed = typedPath(path);
  bool exact = true;
  ansiFromWide(typed, &exact);
  return exact ? std::string() : nativeFromWide(typed);
}

std::wstring Win32FileSystem::fullTypedPath(const DirectoryHandle& base,
                                            const std::string& path) const {
  const std::wstring typed = typedPath(path);
  // Made full by the system's rules for typed paths: '/' is a separator, "."
  // and ".." are resolved, and "c:" is the drive's current directory.
  return fullWidePath(anchored(typed) ? typed : unprefixed(pathOf(base)) + L"\\" + typed);
}

Result<DirectoryHandle> Win32FileSystem::openDirectory(const DirectoryHandle& base,
                                                       const std::string& path) {
  // An empty path would name the base itself.
  if (path.empty()) return Status::error(ERROR_INVALID_NAME);
  const std::wstring full = fullTypedPath(base, path);
  if (full.empty()) return lastErrorStatus();
  return openDirectoryAt(full);
}

Status Win32FileSystem::nameFits(const DirectoryHandle& directory, const std::string& name,
                                 const std::string& nativeName) {
  // The limit is in UTF-16 units, as the name is kept.
  const std::wstring wide = nativeName.empty() ? wideFromAnsi(name) : wideFromNative(nativeName);
  DWORD longest = 0;
  if (::GetVolumeInformationByHandleW(static_cast<const Win32Directory&>(directory).handle(),
                                      nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) &&
      longest > 0 && wide.size() > longest) {
    return Status::error(ERROR_FILENAME_EXCED_RANGE);
  }
  return {};
}

bool Win32FileSystem::directoryName(const DirectoryHandle& base, const std::string& path,
                                    std::string* name, std::string* nativeName) {
  if (path.empty()) return false;
  const std::wstring full = fullTypedPath(base, path);
  if (full.empty()) return false;
  // A drive's root keeps its backslash: its last part is empty.
  const std::wstring last = full.substr(full.find_last_of(L'\\') + 1);
  bool exact = true;
  *name = ansiFromWide(last, &exact);
  *nativeName = exact ? std::string() : nativeFromWide(last);
  return true;
}

Result<DirectoryHandle> Win32FileSystem::openSubdirectory(const DirectoryHandle& parent,
                                                          const DirEntry& entry) {
  // An empty name would name the parent itself.
  if (entry.name.empty()) return Status::error(ERROR_INVALID_NAME);
  return openDirectoryAt(entryPath(parent, entry));
}

StorageKind win32StorageKind(const std::wstring& path) {
  static const std::wstring kUnc = L"\\\\?\\UNC\\";
  static const std::wstring kPrefix = L"\\\\?\\";
  if (path.compare(0, kUnc.size(), kUnc) == 0) return StorageKind::kShare;
  // The drive's root, such as C:\ : a letter mapped to a share is remote.
  if (path.compare(0, kPrefix.size(), kPrefix) != 0 || path.size() < kPrefix.size() + 2 ||
      path[kPrefix.size() + 1] != L':') {
    return StorageKind::kLocal;
  }
  const std::wstring root = path.substr(kPrefix.size(), 2) + L"\\";
  return ::GetDriveTypeW(root.c_str()) == DRIVE_REMOTE ? StorageKind::kShare : StorageKind::kLocal;
}

StorageKind Win32FileSystem::storageKind(const DirectoryHandle& directory) {
  return win32StorageKind(pathOf(directory));
}

Status Win32FileSystem::list(const DirectoryHandle& directory, Listing* listing) {
  listing->entries.clear();
  WIN32_FIND_DATAW found;
  // Without the short names, which the program never shows, and with more
  // entries fetched per call.
  const HANDLE find =
      ::FindFirstFileExW(joinWidePath(pathOf(directory), L"*").c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root lists no "." or "..": an empty one has nothing at all.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Status() : lastErrorStatus();
  }
  do {
    listing->entries.emplace_back();
    fillEntry(found, &listing->entries.back());
  } while (::FindNextFileW(find, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return Status::error(static_cast<int>(error));
  return {};
}

Result<OpenFile> Win32FileSystem::openForReading(const DirectoryHandle& directory,
                                                 const DirEntry& entry) {
  if (!entry.unopenable.ok()) return entry.unopenable;
  // Others may read the file meanwhile but not write it: while another
  // process has it open for writing this fails with a sharing violation.
  Handle file(::CreateFileW(entryPath(directory, entry).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return whyNotOpened(entry);  // a directory: access denied
  // Below a "\\?\" path a name never stands for a device; a link may still
  // lead to one, or to a pipe: whatever is no file on a disk is closed
  // before anything of it is read.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Status::error(kWin32NotRegularFile);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return lastErrorStatus();
  return std::make_unique<Win32OpenFile>(std::move(file),
                                         static_cast<std::uint64_t>(size.QuadPart));
}

namespace {

// A handle for attributes only, which no writer's share mode stops and
// which reads nothing of the file.
Handle openForAttributes(const std::wstring& path) {
  return Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Status Win32FileSystem::fileSize(const DirectoryHandle& directory, const DirEntry& entry,
                                 std::uint64_t* size) {
  const Handle file = openForAttributes(entryPath(directory, entry));
  if (!file.valid()) return lastErrorStatus();
  LARGE_INTEGER found;
  if (!::GetFileSizeEx(file.get(), &found)) return lastErrorStatus();
  *size = static_cast<std::uint64_t>(found.QuadPart);
  return {};
}


Status Win32FileSystem::fileStamp(const DirectoryHandle& directory, const DirEntry& entry,
                                  FileStamp* stamp) {
  // Its index and size, and the change time, which no listing gives.
  const Handle file = openForAttributes(entryPath(directory, entry));
  if (!file.valid()) return lastErrorStatus();
  return stampOfHandle(file.get(), stamp);
}

FileTime Win32FileSystem::now() const {
  FILETIME time;
  ::GetSystemTimePreciseAsFileTime(&time);
  return fromWindowsTime(ticksOf(time));
}

Result<FileReplacement> Win32FileSystem::startReplacing(const DirectoryHandle& directory,
                                                        const std::string& name) {
  return startReplacingNative(directory, name, std::string());
}

Result<FileReplacement> Win32FileSystem::startReplacingNative(const DirectoryHandle& directory,
                                                              const std::string& name,
                                                              const std::string& nativeName) {
  const std::wstring target = joinWidePath(
      pathOf(directory), nativeName.empty() ? wideFromAnsi(name) : wideFromNative(nativeName));
  // A read-only file is refused as Windows itself refuses to open it for
  // writing; the rename alone would replace it on some systems.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Status::error(ERROR_ACCESS_DENIED);
  }
  return std::make_unique<Win32Replacement>(pathOf(directory), target);
}

std::string Win32FileSystem::describeError(int code) const {
  switch (code) {
    case kWin32NotRegularFile:
      return "not a regular file";
    case kWin32DanglingLink:
      return "dangling symbolic link";
    default:
      return win32ErrorText(static_cast<std::uint32_t>(code));
  }
}

std::unique_ptr<FileSystem> makeSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace dirtally
