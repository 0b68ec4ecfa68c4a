// The test helpers on Windows. Files and directories are made and removed
// with the wide-character calls on "\\?\" paths, so that the tests can build
// trees deeper than MAX_PATH, with names taken from the ANSI code page as the
// program sees them. The program runs as a child made by CreateProcessA.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/win32_file_system.h"
#include "test_support.h"

namespace dirtally::testing {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return wide;
}

// `path` made full, with the prefix that lifts the MAX_PATH limit.
std::wstring longPath(const std::string& path) {
  std::wstring wide = widen(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) throw std::runtime_error("cannot make a full path of " + path);
  std::wstring full(needed, L'\0');
  full.resize(::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr));
  return L"\\\\?\\" + full;
}

// Removes everything below `path`; a directory link is removed, never followed.
void removeContents(const std::wstring& path) {
  std::vector<WIN32_FIND_DATAW> entries;
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back(found);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  for (const WIN32_FIND_DATAW& entry : entries) {
    const std::wstring child = path + L"\\" + entry.cFileName;
    ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) removeContents(child);
      ::RemoveDirectoryW(child.c_str());
    } else {
      ::DeleteFileW(child.c_str());
    }
  }
}

// An argument as the C runtime's command-line parser gives it back.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    text.push_back(c);
    backslashes = 0;
  }
  text.append(2 * backslashes, '\\');  // before the closing quote
  text.push_back('"');
  return text;
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  return handle;
}

}  // namespace

// The program sits beside the test program.
std::string dirtallyBinary() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw std::runtime_error("cannot find the test program");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(2 * path.size());
  }
  path.resize(path.find_last_of('\\') + 1);
  return path + DIRTALLY_BINARY_NAME;
}

TempDir::TempDir() {
  char base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("no directory for temporary files");
  static std::atomic<unsigned> counter{0};
  for (;;) {
    const std::string path = std::string(base, n) + "dirtally-test-" +
                             std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
    if (::CreateDirectoryA(path.c_str(), nullptr)) {
      path_ = path;
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make " + path);
  }
}

TempDir::~TempDir() {
  const std::wstring path = longPath(path_);
  removeContents(path);
  ::RemoveDirectoryW(path.c_str());
}

void makeDirectories(const std::string& path) {
  const std::wstring full = longPath(path);
  // Each directory on the way, from the one below the drive's root; those
  // that exist already refuse quietly.
  for (std::size_t at = full.find(L'\\', 4); at != std::wstring::npos;
       at = full.find(L'\\', at + 1)) {
    ::CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
  }
  ::CreateDirectoryW(full.c_str(), nullptr);
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw std::runtime_error("cannot make directory " + path);
  }
}

void writeFile(const std::string& path, const std::string& content) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) makeDirectories(path.substr(0, separator));
  const HANDLE file = ::CreateFileW(longPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD put = 0;
  const bool written =
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
      put == content.size();
  if (!::CloseHandle(file) || !written) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  const HANDLE file =
      ::CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  ::CloseHandle(file);
  return content;
}

bool fileExists(const std::string& path) {
  return ::GetFileAttributesW(longPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          Stdout stdoutTo) {
  if (stdoutTo == Stdout::kDevFull) throw std::invalid_argument("Windows has no full device");
  TempDir capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  const HANDLE in = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (stdoutTo == Stdout::kClosedPipe) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE;
    if (!::CreatePipe(&reader, &out, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
    ::CloseHandle(reader);  // nobody will ever read
  } else {
    out = inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  }
  const HANDLE err = inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const std::string program = dirtallyBinary();
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& arg : args) commandLine += " " + quoted(arg);
  PROCESS_INFORMATION child{};
  const bool started = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, cwd.c_str(), &startup, &child);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);

  ProcessResult result;
  if (started) {
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(child.hProcess, &code)) result.exitStatus = static_cast<int>(code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
  }
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

std::string consoleText(std::string_view text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  return crlf;
}

std::string systemErrorText(SystemError error) {
  switch (error) {
    case SystemError::kNoSuchFile:
      return win32ErrorText(ERROR_FILE_NOT_FOUND);
    case SystemError::kNoSuchPath:
      return win32ErrorText(ERROR_PATH_NOT_FOUND);
    case SystemError::kTargetDirectory:
      return win32ErrorText(ERROR_ACCESS_DENIED);
    case SystemError::kPipeClosed:
      return win32ErrorText(ERROR_NO_DATA);
  }
  return "";
}

const char kSystemFileSystemName[] = "Win32";

std::unique_ptr<FileSystem> makeSystemFileSystemIn(const std::string& directory) {
  return std::make_unique<Win32FileSystem>(directory);
}

GuardedMemory::GuardedMemory(std::size_t size) {
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  const std::size_t span = (size + page - 1) / page * page;
  void* map = ::VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (map == nullptr) return;
  map_ = map;
  mapped_ = span + page;
  auto* base = static_cast<unsigned char*>(map);
  DWORD before = 0;
  if (::VirtualProtect(base + span, page, PAGE_NOACCESS, &before)) end_ = base + span;
}

GuardedMemory::~GuardedMemory() {
  if (map_ != nullptr) ::VirtualFree(map_, 0, MEM_RELEASE);
}

}  // namespace dirtally::testing
