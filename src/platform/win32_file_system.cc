#include "platform/win32_file_system.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace dirtally {

// A directory by its full path, as the process's current directory had it.
class Win32Directory final : public DirectoryHandle {
 public:
  explicit Win32Directory(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

namespace {

// The longest full path the current directory may have: with the backslash
// Windows appends and the NUL it fills MAX_PATH.
constexpr std::size_t kMaxDirectoryPath = MAX_PATH - 2;
// The longest full path of a file opened by a name relative to it.
constexpr std::size_t kMaxFilePath = MAX_PATH - 1;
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

// The full path of the process's current directory, whatever its length.
Status processDirectory(std::string* path) {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return lastErrorStatus();
    if (n < buffer.size()) {
      buffer.resize(n);
      *path = std::move(buffer);
      return {};
    }
    buffer.resize(n);  // too small: n is the size it needs, the NUL included
  }
}

// The length of the full path of `name` in the directory `directory`.
std::size_t joinedLength(const std::string& directory, const std::string& name) {
  const bool separated = !directory.empty() && directory.back() == '\\';  // a root: "C:\"
  return directory.size() + (separated ? 0 : 1) + name.size();
}

void fillEntry(const WIN32_FIND_DATAA& found, DirEntry* entry) {
  entry->name = found.cFileName;
  entry->attributes = found.dwFileAttributes;
  entry->sizeHigh = found.nFileSizeHigh;
  entry->sizeLow = found.nFileSizeLow;
  entry->sizeListed = true;
}

class Win32Listing final : public Listing {
 public:
  explicit Win32Listing(HANDLE find) : find_(find) {}
  ~Win32Listing() override { ::FindClose(find_); }
  Win32Listing(const Win32Listing&) = delete;
  Win32Listing& operator=(const Win32Listing&) = delete;

  bool listNext(DirEntry* entry) override {
    WIN32_FIND_DATAA found;
    if (!::FindNextFileA(find_, &found)) return false;  // ERROR_NO_MORE_FILES at the end
    fillEntry(found, entry);
    return true;
  }

 private:
  HANDLE find_;
};

class Win32OpenFile final : public OpenFile {
 public:
  Win32OpenFile(Handle file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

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

// The current directory when it was saved, the very handle files were opened in.
class Win32SavedDirectory final : public SavedDirectory {
 public:
  explicit Win32SavedDirectory(std::shared_ptr<const Win32Directory> directory)
      : directory_(std::move(directory)) {}
  const std::shared_ptr<const Win32Directory>& directory() const { return directory_; }

 private:
  std::shared_ptr<const Win32Directory> directory_;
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

}  // namespace

std::string win32ErrorText(std::uint32_t code) {
  char text[512];
  // No inserts: a message with placeholders is shown with them. The width
  // mask joins the lines of a long message into one.
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' ||
                              message.back() == '\n' || message.back() == '\t')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

Win32FileSystem::Win32FileSystem() { start(); }

Win32FileSystem::Win32FileSystem(const std::string& startDirectory) {
  std::string before;
  if (const Status found = processDirectory(&before); !found.ok()) {
    startError_ = found.code();
    return;
  }
  if (!::SetCurrentDirectoryA(startDirectory.c_str())) {
    startError_ = static_cast<int>(::GetLastError());
    return;
  }
  restoreOnExit_ = std::move(before);
  start();
}

Win32FileSystem::~Win32FileSystem() {
  if (!restoreOnExit_.empty()) ::SetCurrentDirectoryA(restoreOnExit_.c_str());
}

void Win32FileSystem::start() {
  std::string path;
  if (const Status found = processDirectory(&path); !found.ok()) {
    startError_ = found.code();
    return;
  }
  current_ = std::make_shared<Win32Directory>(std::move(path));
}

void Win32FileSystem::moveTo(std::string path) {
  current_ = std::make_shared<Win32Directory>(std::move(path));
}

Result<Listing> Win32FileSystem::listFirst(DirEntry* first) {
  if (!current_) return Status::error(startError_);
  WIN32_FIND_DATAA found;
  const HANDLE find = ::FindFirstFileA("*.*", &found);
  if (find == INVALID_HANDLE_VALUE) return lastErrorStatus();
  fillEntry(found, first);
  return std::make_unique<Win32Listing>(find);
}

Status Win32FileSystem::setCurrentDirectory(const std::string& path) {
  if (!current_) return Status::error(startError_);
  if (path == ".." && !left_.empty()) {
    // Back by the full path, not by the parent of where the walk is: after a
    // directory entered by a path of several parts the two differ.
    if (!::SetCurrentDirectoryA(left_.back().c_str())) return lastErrorStatus();
    moveTo(std::move(left_.back()));
    left_.pop_back();
    return {};
  }
  // An empty name would leave the current directory where it is and succeed.
  if (path.empty()) return Status::error(ERROR_INVALID_NAME);
  if (!::SetCurrentDirectoryA(path.c_str())) return lastErrorStatus();
  std::string now;
  Status found = processDirectory(&now);
  // Some systems accept a longer current directory than Windows keeps, and
  // then give out its path cut short or not at all; such a directory counts
  // as too deep to enter.
  if (found.ok() && now.size() > kMaxDirectoryPath)
    found = Status::error(ERROR_FILENAME_EXCED_RANGE);
  if (!found.ok()) {
    ::SetCurrentDirectoryA(current_->path().c_str());
    return found;
  }
  left_.push_back(current_->path());
  moveTo(std::move(now));
  return {};
}

Result<SavedDirectory> Win32FileSystem::getCurrentDirectory() {
  if (!current_) return Status::error(startError_);
  return std::make_unique<Win32SavedDirectory>(current_);
}

Status Win32FileSystem::setCurrentDirectory(const SavedDirectory& saved) {
  const auto& directory = static_cast<const Win32SavedDirectory&>(saved).directory();
  if (!::SetCurrentDirectoryA(directory->path().c_str())) return lastErrorStatus();
  left_.clear();
  current_ = directory;
  return {};
}

Status Win32FileSystem::currentDirectoryId(DirectoryId* id) {
  if (!current_) return Status::error(startError_);
  // Opening a directory needs the backup-semantics flag; sharing everything
  // keeps the open from failing while others use the directory.
  const Handle directory(::CreateFileA(
      ".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.valid()) return lastErrorStatus();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(directory.get(), &info)) return lastErrorStatus();
  // A junction or a directory link opens as its target: the same volume and
  // file index as the directory itself.
  id->device = info.dwVolumeSerialNumber;
  id->inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return {};
}

std::shared_ptr<const DirectoryHandle> Win32FileSystem::currentDirectoryHandle() {
  if (!current_) return std::make_shared<Win32Directory>(std::string());
  return current_;
}

Status Win32FileSystem::checkCurrent(const DirectoryHandle& directory,
                                     const std::string& name) const {
  if (!current_) return Status::error(startError_);
  // Files are opened relative to the process's current directory, which must
  // therefore be the handle's.
  if (static_cast<const Win32Directory&>(directory).path() != current_->path()) {
    return Status::error(kWin32NotCurrentDirectory);
  }
  if (joinedLength(current_->path(), name) > kMaxFilePath) {
    return Status::error(ERROR_FILENAME_EXCED_RANGE);
  }
  return {};
}

Result<OpenFile> Win32FileSystem::openForReading(const DirectoryHandle& directory,
                                                 const std::string& name) {
  if (const Status usable = checkCurrent(directory, name); !usable.ok()) return usable;
  // Others may read the file meanwhile but not write it: while another
  // process has it open for writing this fails with a sharing violation.
  Handle file(::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return lastErrorStatus();  // a directory: access denied
  // A name can stand for a device (NUL, CON, COM1) in any directory: only a
  // file on a disk is read.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Status::error(kWin32NotRegularFile);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return lastErrorStatus();
  return std::make_unique<Win32OpenFile>(std::move(file),
                                         static_cast<std::uint64_t>(size.QuadPart));
}

Status Win32FileSystem::fileSize(const DirectoryHandle& directory, const std::string& name,
                                 std::uint64_t* size) {
  if (const Status usable = checkCurrent(directory, name); !usable.ok()) return usable;
  // Asking for attributes only is not stopped by a writer's share mode.
  const Handle file(::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastErrorStatus();
  LARGE_INTEGER found;
  if (!::GetFileSizeEx(file.get(), &found)) return lastErrorStatus();
  *size = static_cast<std::uint64_t>(found.QuadPart);
  return {};
}

Status Win32FileSystem::replaceFile(const std::string& target, const ContentSource& content) {
  if (!current_) return Status::error(startError_);
  if (joinedLength(current_->path(), target) > kMaxFilePath) {
    return Status::error(ERROR_FILENAME_EXCED_RANGE);
  }
  // The new content goes to a temporary beside the target and is moved over it
  // only once complete, so a failed or interrupted run leaves the old file as
  // it was. The temporary's name starts with a dot, as names the walk skips
  // do, and is short, so that it fits wherever the target fits.
  std::string temp;
  Handle file(INVALID_HANDLE_VALUE);
  for (int attempt = 0; !file.valid(); ++attempt) {
    temp = ".dt" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
    if (joinedLength(current_->path(), temp) > kMaxFilePath) {
      return Status::error(ERROR_FILENAME_EXCED_RANGE);
    }
    file = Handle(::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && (::GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) {
      return lastErrorStatus();
    }
  }
  Status written;
  for (std::string_view piece = content(); !piece.empty() && written.ok(); piece = content()) {
    written = writeAll(file.get(), piece);
  }
  if (written.ok() && !::FlushFileBuffers(file.get())) written = lastErrorStatus();
  if (!file.close() && written.ok()) written = lastErrorStatus();
  if (written.ok() && !::MoveFileExA(temp.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = lastErrorStatus();
  }
  if (!written.ok()) ::DeleteFileA(temp.c_str());
  return written;
}

std::string Win32FileSystem::describeError(int code) const {
  switch (code) {
    case kWin32NotRegularFile:
      return "not a regular file";
    case kWin32NotCurrentDirectory:
      return "not the current directory";
    default:
      return win32ErrorText(static_cast<std::uint32_t>(code));
  }
}

std::unique_ptr<FileSystem> makeSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace dirtally
