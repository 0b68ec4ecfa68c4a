// The test helpers on Windows. Files and directories are made and removed
// with the wide-character calls on "\\?\" paths, so that the tests can build
// trees deeper than MAX_PATH, with names in the ANSI code page as the program
// shows them or, through win32_test_support.h, any names at all. The program
// runs as a child made by CreateProcessW.
#include "win32_test_support.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <stdexcept>

#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_text.h"
#include "test_support.h"

namespace dirtally::testing {
namespace {

// `path` made full, with the prefix that lifts the MAX_PATH limit.
std::wstring longPath(const std::wstring& path) {
  std::wstring wide = path;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  // A full path keeps every name as it is, also one that ends in a dot or a
  // blank or is that of a device; the tests' paths have no "." or "..".
  if (wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  // Relative paths and paths that already have the prefix come here, the latter because their
  // second character is a backslash and not a colon. An empty result means that no full path could
  // be made.
  const std::wstring full = fullWidePath(wide);
  if (full.empty()) throw std::runtime_error("cannot make a full path");
  return full;
}

std::wstring longPath(const std::string& path) { return longPath(widen(path)); }

// Removes everything below `path`; a directory link is removed, never followed.
void removeContents(const std::wstring& path) {
  // The entries are collected first and the search is closed before anything is deleted, so the
  // listing does not change underneath and no open search handle keeps the directory from being
  // removed.
  std::vector<WIN32_FIND_DATAW> entries;
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  // A directory that is missing or cannot be listed is passed over quietly, as are failed
  // deletions below.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back(found);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  for (const WIN32_FIND_DATAW& entry : entries) {
    const std::wstring child = path + L"\\" + entry.cFileName;
    ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The kind is taken from the attributes the listing gave. Those on disk have just been reset,
    // because Windows refuses to delete a read-only file.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) removeContents(child);
      ::RemoveDirectoryW(child.c_str());
    } else {
      ::DeleteFileW(child.c_str());
    }
  }
}

// An argument as the C runtime's command-line parser, and
// CommandLineToArgvW, give it back.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument needs quotes too, or it would vanish between the blanks of the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring text = L"\"";
  // Backslashes are counted and held back until the next character shows what they mean. For a\"b
  // one is pending when the quote comes, so 2 * 1 + 1 = 3 are written before it. At the end they
  // are doubled: "my dir\" is written with two, so the closing quote still closes.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    text.push_back(c);
    backslashes = 0;
  }
  text.append(2 * backslashes, L'\\');  // before the closing quote
  text.push_back(L'"');
  return text;
}

// Opens a file whose handle a child process can inherit. The caller owns the handle and closes its
// own copy once the child has been started.
HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a file for the child");
  return handle;
}

}  // namespace

std::wstring widen(const std::string& ansi) { return wideFromAnsi(ansi); }

// The program sits beside the test program.
std::string dirtallyBinary() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw std::runtime_error("cannot find the test program");
    // A buffer that is too small makes the call return the full buffer size with a shortened path,
    // so a result below the size is what proves it complete. The buffer goes from 260 to 520 and
    // on.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(2 * path.size());
  }
  // Keeps the last backslash, so the program's file name can be appended directly.
  path.resize(path.find_last_of('\\') + 1);
  return path + DIRTALLY_BINARY_NAME;
}

// Windows has no file system in memory to offer: every place is the default.
TempDir::TempDir(TempPlace) {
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
  // The directory was made through the narrow call, but it is removed through the prefixed path,
  // because the tests put trees below it that exceed MAX_PATH and names that end in a dot.
  const std::wstring path = longPath(path_);
  removeContents(path);
  ::RemoveDirectoryW(path.c_str());
}

void makeDirectoriesW(const std::wstring& path) {
  const std::wstring full = longPath(path);
  // Each directory on the way, from the one below the drive's root; those
  // that exist already refuse quietly.
  for (std::size_t at = full.find(L'\\', 4); at != std::wstring::npos;
       at = full.find(L'\\', at + 1)) {
    ::CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
  }
  ::CreateDirectoryW(full.c_str(), nullptr);
  // The calls above ignore their results, since a directory that exists already also makes them
  // fail. This check at the end finds real failures, such as a file standing where the directory
  // should be.
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw std::runtime_error("cannot make a directory");
  }
}

void makeDirectories(const std::string& path) { makeDirectoriesW(widen(path)); }

void writeFileW(const std::wstring& path, const std::string& content) {
  const std::wstring full = longPath(path);
  // The parent already has the prefix when it gets there, and longPath keeps it as it is.
  makeDirectoriesW(full.substr(0, full.find_last_of(L'\\')));
  // CREATE_ALWAYS empties a file that exists, so the new content does not keep an old tail.
  const HANDLE file = ::CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write a file");
  DWORD put = 0;
  const bool written =
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
      put == content.size();
  // CloseHandle comes first in the condition, so the handle is closed whether or not the write
  // succeeded. A partial write counts as a failure.
  if (!::CloseHandle(file) || !written) throw std::runtime_error("cannot write a file");
}

void writeFile(const std::string& path, const std::string& content) {
  writeFileW(widen(path), content);
}

std::string readFileW(const std::wstring& path) {
  // Sharing writing lets a file be read that another process still has open for writing.
  const HANDLE file =
      ::CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A missing file reads like an empty one. A test that has to tell them apart asks fileExistsW.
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

std::string readFile(const std::string& path) { return readFileW(widen(path)); }

unsigned long fileAttributesW(const std::wstring& path) {
  return ::GetFileAttributesW(longPath(path).c_str());
}

void setFileAttributesW(const std::wstring& path, unsigned long attributes) {
  if (!::SetFileAttributesW(longPath(path).c_str(), attributes)) {
    throw std::runtime_error("cannot set attributes");
  }
}

bool fileExistsW(const std::wstring& path) {
  // Directories have attributes too, so they count as existing.
  return fileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool fileExists(const std::string& path) { return fileExistsW(widen(path)); }

std::vector<std::wstring> directoryNamesW(const std::wstring& path) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW((longPath(path) + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  // The order of a Windows listing depends on the file system, so the names are sorted for
  // comparison with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The environment block of this process with `overrides` ("NAME=value") set.
std::wstring environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::wstring> variables;
  if (wchar_t* const block = ::GetEnvironmentStringsW()) {
    // The block is a row of strings, each ended by a null character, and an empty string ends the
    // whole. The step is therefore the string's length plus one.
    for (const wchar_t* at = block; *at != L'\0'; at += std::wcslen(at) + 1) variables.emplace_back(at);
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::string& override : overrides) {
    const std::wstring variable = widen(override);
    // The "=" stays in the name, so an override of TEMP does not also remove TEMPDIR. Each
    // override must contain one.
    const std::wstring name = variable.substr(0, variable.find(L'=') + 1);
    // Windows ignores the case of variable names, so "Path=" has to give way to an override
    // spelled "PATH=".
    std::erase_if(variables, [&](const std::wstring& v) {
      return v.size() >= name.size() && ::_wcsnicmp(v.c_str(), name.c_str(), name.size()) == 0;
    });
    variables.push_back(variable);
  }
  std::wstring block;
  for (const std::wstring& v : variables) block += v + L'\0';
  block += L'\0';
  return block;
}

// Runs the program in a job of its own that ends with the job's handle: it
// and whatever it starts end when this process does (a test runner's
// timeout among the ways), or after `timeoutSeconds`.
ProcessResult runChild(const std::vector<std::wstring>& args, const std::wstring& cwd,
                       Stdout stdoutTo, const std::vector<std::string>& environment,
                       unsigned timeoutSeconds = kProgramTimeoutSeconds) {
  if (stdoutTo == Stdout::kDevFull || stdoutTo == Stdout::kDiscarded) {
    throw std::invalid_argument("the full and the null device are the POSIX tests' own");
  }
  // Holds the two output files. It must live until both have been read at the end, as its
  // destructor deletes them.
  TempDir capture;
  const std::wstring outPath = widen(capture / "out");
  const std::wstring errPath = widen(capture / "err");
  const HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = INVALID_HANDLE_VALUE;
  // The reading end of a pipe never read: inherited by the program, which
  // holds it open, and closed here once the program has it.
  HANDLE reader = INVALID_HANDLE_VALUE;
  if (stdoutTo == Stdout::kClosedPipe || stdoutTo == Stdout::kPipeNeverRead) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&reader, &out, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
    // For kClosedPipe the reading end is gone before the child starts, so the child's writes fail.
    // For kPipeNeverRead the child inherits that end as well, so the pipe stays open and writes
    // block once it is full.
    if (stdoutTo == Stdout::kClosedPipe) {
      ::CloseHandle(reader);  // nobody will ever read
      reader = INVALID_HANDLE_VALUE;
    }
  } else {
    // Output goes to a file and not through a pipe, so the program cannot block on a full pipe
    // while this process waits for it to end.
    out = inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  }
  const HANDLE err = inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const std::wstring program = widen(dirtallyBinary());
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::wstring& arg : args) commandLine += L" " + quoted(arg);
  PROCESS_INFORMATION child{};
  // CreateProcessW takes the command line as a buffer it may change, so both strings passed to it
  // are local and not const.
  std::wstring variables = environmentWith(environment);
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // With this limit, closing the last handle to the job ends every process in it. That also
  // happens when this process dies, because the system then closes its handles.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr || !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                                   sizeof limits)) {
    throw std::runtime_error("cannot make a job for the program");
  }
  // Started suspended, so that it runs only once it is in the job.
  const bool started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                                        variables.data(), cwd.c_str(), &startup, &child);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);

  ProcessResult result;
  if (started) {
    // A program that could not be put into the job is ended at once, as nothing would otherwise
    // bound its children. The wait below then returns straight away.
    if (!::AssignProcessToJobObject(job, child.hProcess)) ::TerminateProcess(child.hProcess, 1);
    ::ResumeThread(child.hThread);
    // After a timeout exitStatus keeps its initial value. The wait after the job has been ended
    // makes sure that the program is gone.
    if (::WaitForSingleObject(child.hProcess, timeoutSeconds * 1000) == WAIT_OBJECT_0) {
      DWORD code = 0;
      if (::GetExitCodeProcess(child.hProcess, &code)) result.exitStatus = static_cast<int>(code);
    } else {
      ::TerminateJobObject(job, 1);
      ::WaitForSingleObject(child.hProcess, INFINITE);
    }
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
  }
  ::CloseHandle(job);
  // Read after the job's handle is closed. When stdout went to a pipe no such file was made, and
  // the result is an empty text.
  result.out = readFileW(outPath);
  result.err = readFileW(errPath);
  return result;
}

}  // namespace

ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          const ChildSetup& setup) {
  // Refuses limits that this platform's helper does not apply, so a test that depends on one fails
  // instead of passing without it.
  if (setup.runAs || setup.openFileLimit || setup.processLimit || setup.fileSizeLimit ||
      setup.stackLimit) {
    throw std::invalid_argument("Windows runs the program as this user, without limits");
  }
  std::vector<std::wstring> wide;
  for (const std::string& arg : args) wide.push_back(widen(arg));
  return runChild(wide, widen(cwd), setup.stdoutTo, setup.environment,
                  setup.timeoutSeconds.value_or(kProgramTimeoutSeconds));
}

ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          Stdout stdoutTo) {
  ChildSetup setup;
  setup.stdoutTo = stdoutTo;
  return runDirtally(args, cwd, setup);
}

ProcessResult runDirtallyW(const std::vector<std::wstring>& args, const std::wstring& cwd,
                           const std::vector<std::string>& environment) {
  return runChild(args, cwd, Stdout::kCaptured, environment);
}

std::string consoleText(std::string_view text) {
  std::string crlf;
  for (const char c : text) {
    // Each line feed gets a carriage return before it, also where one stands already: "a\n"
    // becomes "a\r\n".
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
      // Replacing a file by a name that belongs to a directory is reported by Windows as access
      // denied.
      return win32ErrorText(ERROR_ACCESS_DENIED);
    case SystemError::kPipeClosed:
      return win32ErrorText(ERROR_NO_DATA);
    case SystemError::kNameTooLong:
      return win32ErrorText(ERROR_FILENAME_EXCED_RANGE);
  }
  return "";
}

const char kSystemFileSystemName[] = "Win32";

// A drive's colon ends the base name as a backslash does; a colon elsewhere
// does not.
std::vector<std::pair<std::string, std::string>> platformBaseNameCases() {
  // A colon counts as a drive's if it is the second character and follows a letter. So "a:b:c"
  // loses just "a:", while "ab:c" and "1:x" stay whole.
  return {{"D:", ""}, {"c:users", "users"}, {"c:users\\x", "x"}, {"c:\\", ""}, {"a:b:c", "b:c"},
          {"ab:c", "ab:c"}, {"1:x", "1:x"}};
}

std::vector<std::string> platformRoots() { return {"c:\\", "C:/", "c:\\.", "c:\\..", "\\"}; }

std::unique_ptr<FileSystem> makeSystemFileSystemIn(const std::string& directory) {
  return std::make_unique<Win32FileSystem>(directory);
}

GuardedMemory::GuardedMemory(std::size_t size) {
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  // Rounds up to whole pages: with pages of 4096, a size of 5000 gives (5000 + 4095) / 4096 = 2
  // pages, or 8192 bytes. One further page follows as the guard.
  const std::size_t span = (size + page - 1) / page * page;
  void* map = ::VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (map == nullptr) return;
  map_ = map;
  mapped_ = span + page;
  auto* base = static_cast<unsigned char*>(map);
  DWORD before = 0;
  // end_ is set once the guard page is in force. Data placed to finish exactly there makes an
  // access one byte too far fault at once, where it would otherwise go unnoticed.
  if (::VirtualProtect(base + span, page, PAGE_NOACCESS, &before)) end_ = base + span;
}

GuardedMemory::~GuardedMemory() {
  // MEM_RELEASE requires a size of 0 and gives back the whole reservation, guard page included.
  if (map_ != nullptr) ::VirtualFree(map_, 0, MEM_RELEASE);
}

}  // namespace dirtally::testing
