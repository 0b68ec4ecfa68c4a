// The test helpers on POSIX: fork and exec, descriptor-relative removal,
// credentials and limits for a child, mmap for guarded memory.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/posix_file_system.h"
#include "test_support.h"

namespace dirtally::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dirtally-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// Removes everything below the directory `fd`, relative to it all the way, so
// trees deeper than PATH_MAX go too; links are removed, never followed.
void removeContents(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ::fchmodat(::dirfd(dir), name.c_str(), 0700, 0);
      const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child >= 0) removeContents(child);
      ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

TempDir::~TempDir() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) removeContents(fd);
  ::rmdir(path_.c_str());
}

void makeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

void writeFile(const std::string& path, const std::string& content) {
  const std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string runInChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string text = body();
    const bool sent =
        ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "<child failed>";
  }
  return text;
}

std::string dirtallyBinary() { return DIRTALLY_BINARY; }

void setOwner(const std::string& path, Credentials owner) {
  if (::lchown(path.c_str(), owner.uid, owner.gid) != 0) {
    throw std::runtime_error("cannot change the owner of " + path);
  }
}

void setMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("cannot change the mode of " + path);
}

void setTreeOwner(const std::string& path, Credentials owner) {
  setOwner(path, owner);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    setOwner(entry.path().string(), owner);
  }
}

namespace {

struct stat statOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

}  // namespace

unsigned fileMode(const std::string& path) { return statOf(path).st_mode & 07777; }

Credentials fileOwner(const std::string& path) {
  const struct stat st = statOf(path);
  return {st.st_uid, st.st_gid};
}

ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          Stdout stdoutTo) {
  ChildSetup setup;
  setup.stdoutTo = stdoutTo;
  return runDirtally(args, cwd, setup);
}

ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          const ChildSetup& setup) {
  const Stdout stdoutTo = setup.stdoutTo;
  TempDir capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  int pipeFds[2] = {-1, -1};
  if (stdoutTo == Stdout::kClosedPipe) {
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    ::close(pipeFds[0]);  // nobody will ever read
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = stdoutTo == Stdout::kClosedPipe ? pipeFds[1]
                    : stdoutTo == Stdout::kDevFull   ? ::open("/dev/full", O_WRONLY)
                    : stdoutTo == Stdout::kDiscarded ? ::open("/dev/null", O_WRONLY)
                        : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = dirtallyBinary();
    // Opened before privileges go, so the build tree need not be open to the user.
    const int binary = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || out < 0 || err < 0 || binary < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (setup.runAs && (::setgroups(0, nullptr) != 0 || ::setgid(setup.runAs->gid) != 0 ||
                        ::setuid(setup.runAs->uid) != 0)) {
      ::_exit(126);
    }
    if (setup.openFileLimit) {
      const rlim_t n = static_cast<rlim_t>(*setup.openFileLimit);
      const struct rlimit limit = {n, n};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    if (setup.processLimit) {
      const rlim_t n = static_cast<rlim_t>(*setup.processLimit);
      const struct rlimit limit = {n, n};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(126);
    }
    if (setup.addressSpaceLimit) {
      const rlim_t n = static_cast<rlim_t>(*setup.addressSpaceLimit);
      const struct rlimit limit = {n, n};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (setup.stackLimit) {
      const rlim_t n = static_cast<rlim_t>(*setup.stackLimit);
      const struct rlimit limit = {n, n};
      if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(126);
    }
    if (setup.fileModeMask) ::umask(static_cast<mode_t>(*setup.fileModeMask));
    if (setup.timeoutSeconds) ::alarm(*setup.timeoutSeconds);  // outlives the exec
    for (const std::string& variable : setup.environment) {
      const std::size_t equals = variable.find('=');
      ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::fexecve(binary, argv.data(), environ);
    ::_exit(127);
  }
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  ProcessResult result;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  }
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

std::string consoleText(std::string_view text) { return std::string(text); }

std::string systemErrorText(SystemError error) {
  switch (error) {
    case SystemError::kNoSuchFile:
    case SystemError::kNoSuchPath:
      return "No such file or directory";
    case SystemError::kTargetDirectory:
      return "Is a directory";
    case SystemError::kPipeClosed:
      return "Broken pipe";
  }
  return "";
}

const char kSystemFileSystemName[] = "Posix";

// A colon is a character of a name like any other.
std::vector<std::pair<std::string, std::string>> platformBaseNameCases() {
  return {{"D:", "D:"}, {"c:users", "c:users"}, {"a:b/c:d", "c:d"}};
}

std::unique_ptr<FileSystem> makeSystemFileSystemIn(const std::string& directory) {
  return std::make_unique<PosixFileSystem>(directory);
}

GuardedMemory::GuardedMemory(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t span = (size + page - 1) / page * page;
  void* map =
      ::mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  map_ = map;
  mapped_ = span + page;
  auto* base = static_cast<unsigned char*>(map);
  if (::mprotect(base + span, page, PROT_NONE) == 0) end_ = base + span;
}

GuardedMemory::~GuardedMemory() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
}

}  // namespace dirtally::testing
