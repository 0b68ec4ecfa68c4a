// The test helpers on POSIX: fork and exec, descriptor-relative removal,
// credentials and limits for a child, mmap for guarded memory.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/posix/posix_file_system.h"
#include "test_support.h"

namespace dirtally::testing {

// /dev/shm wins over TMPDIR when memory is asked for and the directory can be written and
// searched. An unset or empty TMPDIR falls back to /tmp.
TempDir::TempDir(TempPlace place) {
  const char* base = std::getenv("TMPDIR");
  if (place == TempPlace::kMemory && ::access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dirtally-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `pattern` is the real path only after
  // it succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// Removes everything below the directory `fd`, relative to it all the way, so
// trees deeper than PATH_MAX go too; links are removed, never followed.
void removeContents(int fd) {
  // fdopendir takes `fd` over and closedir closes it. Only when it fails is the descriptor still
  // ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  // The names are gathered first, so that nothing is removed while readdir is still walking the
  // directory.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A directory is made accessible before it is opened, since a test may have taken its
    // permissions away. Each level keeps its descriptor open during the recursion, so the depth is
    // bounded by the descriptor limit, not by path length.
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

// A file that cannot be opened reads as "", just like an empty one. runDirtally relies on this
// when standard output went elsewhere and no capture file was made.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) {
  std::error_code ignored;
  // The link itself is looked at, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Runs `body` in a forked copy and brings its text back through a pipe. What `body` changes in
// memory or in process state stays in the child, which leaves by _exit and so skips exit handlers
// and the flushing of inherited stdio buffers.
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
  // The pipe is drained before the wait: a child with more text than the pipe holds would
  // otherwise block in write while the parent waited for it. The loop ends because the parent has
  // closed its own writing end.
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  // After a failed fork `pid` is -1, which waitpid would take as any child, so it is tested first.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "<child failed>";
  }
  return text;
}

std::string dirtallyBinary() { return DIRTALLY_BINARY; }

// Defined by a sanitizer's runtime only.
extern "C" void __asan_init() __attribute__((weak));
extern "C" void __tsan_init() __attribute__((weak));

// A weak symbol that nothing defines has a null address. Only the addresses are compared; the
// functions are not called.
bool sanitizerBuild() { return &__asan_init != nullptr || &__tsan_init != nullptr; }

void endWithTheTest() {
  // A session leader (forkpty's child) leads its group already.
  ::setpgid(0, 0);
  // The parent is read before the death signal is requested and again after it. If it ended in
  // between, the request came too late to fire, but getppid has changed and the child leaves by
  // itself.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the test ended before it could be told
}

// Returns true if the child ended in time, with its status stored. False means that waitpid failed
// or that time ran out, in which case the child has been killed and reaped. The pause doubles from
// 100 microseconds up to 12,800 and then stays at 20,000, so short runs are noticed quickly.
bool waitWithin(int pid, unsigned seconds, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    const pid_t got = ::waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return false;
    // Past the deadline the whole group is killed, which takes the child's own children along if
    // it called endWithTheTest. The second kill reaches a child that has not made its group yet.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

void setOwner(const std::string& path, Credentials owner) {
  // lchown changes a link itself, so setTreeOwner does not touch what a link in the tree points
  // to.
  if (::lchown(path.c_str(), owner.uid, owner.gid) != 0) {
    throw std::runtime_error("cannot change the owner of " + path);
  }
}

void setMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("cannot change the mode of " + path);
}

void setTreeOwner(const std::string& path, Credentials owner) {
  // The iterator does not yield the starting directory, so it is changed separately.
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

// Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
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

namespace {

// Copies the program and the libraries it loads into `root`/.run and
// returns the path of the dynamic loader, which runs the copy there.
std::string copyProgramBelow(const std::string& root) {
  const std::string run = root + "/.run";
  std::filesystem::create_directories(run);
  // copy_file without options fails if the target exists, so each run needs a fresh root.
  std::filesystem::copy_file(dirtallyBinary(), run + "/dirtally");
  const std::string command = "ldd '" + dirtallyBinary() + "'";
  FILE* ldd = ::popen(command.c_str(), "r");
  if (ldd == nullptr) throw std::runtime_error("ldd failed");
  std::string loader;
  char line[4096];
  while (std::fgets(line, sizeof line, ldd) != nullptr) {
    // "name => /path (address)", or "/path (address)" for the loader.
    std::istringstream words(line);
    std::string word, path;
    // In "libc.so.6 => /lib/libc.so.6 (0x7f00)" the third word is taken. A line without a path,
    // such as the vdso's, leaves `path` empty and is skipped.
    while (words >> word) {
      if (word.starts_with('/')) {
        path = word;
        break;
      }
    }
    if (path.empty()) continue;
    const std::string name = std::filesystem::path(path).filename();
    std::filesystem::copy_file(path, run + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
    // This path lies outside the new root, so the caller must open it before chroot.
    if (name.starts_with("ld-")) loader = path;
  }
  ::pclose(ldd);
  if (loader.empty()) throw std::runtime_error("no dynamic loader");
  return loader;
}

}  // namespace

// The child redirects its streams, enters the root, drops privileges, sets limits and then
// executes; the parent waits and reads the capture files. In the child, status 126 means that
// privileges or a limit could not be set, and 127 that other preparation or the exec failed.
ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          const ChildSetup& setup) {
  const Stdout stdoutTo = setup.stdoutTo;
  // Done before the fork, so that an exception reaches the test and not a copy of it.
  const std::string loader = setup.root ? copyProgramBelow(*setup.root) : std::string();
  TempDir capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  int pipeFds[2] = {-1, -1};
  if (stdoutTo == Stdout::kClosedPipe) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(pipeFds[0]);  // nobody will ever read
    pipeFds[0] = -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    int neverRead[2] = {-1, -1};  // the reading end stays open, in the program
    if (stdoutTo == Stdout::kPipeNeverRead && ::pipe(neverRead) != 0) ::_exit(127);
    const int out = stdoutTo == Stdout::kPipeNeverRead ? neverRead[1]
                    : pipeFds[1] >= 0                  ? ::dup(pipeFds[1])
                    : stdoutTo == Stdout::kDevFull
                        ? ::open("/dev/full", O_WRONLY)
                    : stdoutTo == Stdout::kDiscarded ? ::open("/dev/null", O_WRONLY)
                        : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = dirtallyBinary();
    // Opened before privileges go, so the build tree need not be open to the user.
    const int binary =
        ::open(setup.root ? loader.c_str() : program.c_str(), O_RDONLY | O_CLOEXEC);
    // The streams and the binary are already open, as their paths lie outside the new root. `cwd`
    // is resolved after chroot, so it is a path inside that root.
    if (setup.root && ::chroot(setup.root->c_str()) != 0) ::_exit(127);
    if (in < 0 || out < 0 || err < 0 || binary < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The program gets the three standard streams and no other descriptor
    // (but the reading end of a pipe never read), none of this process's or
    // of whatever started the tests: a limit on descriptors is the
    // program's own to share out.
    for (const int fd : {in, out, err}) {
      // A number up to 2 is itself a standard stream and must stay open.
      if (fd > 2) ::close(fd);
    }
    // Marked rather than closed, because `binary` is still needed for the exec. The pipe's reading
    // end is unmarked next: with a reader left, a full pipe blocks the program instead of
    // breaking.
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) ::_exit(127);
    if (neverRead[0] >= 0) ::fcntl(neverRead[0], F_SETFD, 0);
    // Groups go first and the user last, since after setuid the process may no longer change its
    // groups.
    if (setup.runAs && (::setgroups(0, nullptr) != 0 || ::setgid(setup.runAs->gid) != 0 ||
                        ::setuid(setup.runAs->uid) != 0)) {
      ::_exit(126);
    }
    // Here and below the soft and hard limits are equal, so an unprivileged program cannot raise
    // them again.
    if (setup.openFileLimit) {
      const rlim_t n = static_cast<rlim_t>(*setup.openFileLimit);
      const struct rlimit limit = {n, n};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    // This limit counts all processes and threads of the real user, not just this program's, and
    // does not bind root.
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
    // An ignored signal stays ignored across exec, so SIGXFSZ is reset first. The limit also
    // covers the capture files, so it must leave room for the console text.
    if (setup.fileSizeLimit) {
      const rlim_t n = static_cast<rlim_t>(*setup.fileSizeLimit);
      const struct rlimit limit = {n, n};
      if (::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(126);
      }
    }
    if (setup.stackLimit) {
      const rlim_t n = static_cast<rlim_t>(*setup.stackLimit);
      const struct rlimit limit = {n, n};
      if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(126);
    }
    if (setup.fileModeMask) ::umask(static_cast<mode_t>(*setup.fileModeMask));
    for (const std::string& variable : setup.environment) {
      // Split at the first '=', so "A=b=c" sets A to "b=c". Each entry needs an '='.
      const std::size_t equals = variable.find('=');
      ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    // Must follow the change of user, because Linux clears the parent-death signal when the
    // effective ids change.
    endWithTheTest();
    std::vector<char*> argv;
    std::string libraries = "--library-path", below = "/.run", copied = "/.run/dirtally";
    if (setup.root) {
      // The loader, told where the libraries are, runs the program's copy.
      argv.push_back(program.data());
      argv.push_back(libraries.data());
      argv.push_back(below.data());
      argv.push_back(copied.data());
    } else {
      argv.push_back(program.data());
    }
    // `argv` points into these strings, so they must stay unchanged until the exec.
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::fexecve(binary, argv.data(), environ);
    ::_exit(127);
  }
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  ProcessResult result;
  int status = 0;
  // A failed fork, a timeout or death by a signal leaves exitStatus at its initial value; output
  // written until then is still returned.
  if (pid > 0 && waitWithin(pid, setup.timeoutSeconds.value_or(kProgramTimeoutSeconds), &status) &&
      WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  }
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

std::string consoleText(std::string_view text) { return std::string(text); }

std::string systemErrorText(SystemError error) {
  // POSIX reports a missing file and a missing directory on the way to it with the same error,
  // ENOENT.
  switch (error) {
    case SystemError::kNoSuchFile:
    case SystemError::kNoSuchPath:
      return "No such file or directory";
    case SystemError::kTargetDirectory:
      return "Is a directory";
    case SystemError::kPipeClosed:
      return "Broken pipe";
    case SystemError::kNameTooLong:
      return "File name too long";
  }
  return "";
}

const char kSystemFileSystemName[] = "Posix";

// A colon is a character of a name like any other.
std::vector<std::pair<std::string, std::string>> platformBaseNameCases() {
  return {{"D:", "D:"}, {"c:users", "c:users"}, {"a:b/c:d", "c:d"}};
}

// All of these name the root on Linux, where the parent of the root is the root itself.
std::vector<std::string> platformRoots() { return {"/", "//", "/.", "/..", "/../.."}; }

std::unique_ptr<FileSystem> makeSystemFileSystemIn(const std::string& directory) {
  return std::make_unique<PosixFileSystem>(directory);
}

GuardedMemory::GuardedMemory(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages and adds one as the guard: with 4,096-byte pages, 5,000 bytes give a
  // span of 8,192 and a mapping of 12,288. `end_` is where the guard starts, so touching the byte
  // at `end_` faults at once.
  const std::size_t span = (size + page - 1) / page * page;
  void* map =
      ::mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  // Recorded before mprotect, so the destructor unmaps the memory even if the guard cannot be set
  // and `end_` stays unset.
  map_ = map;
  mapped_ = span + page;
  auto* base = static_cast<unsigned char*>(map);
  if (::mprotect(base + span, page, PROT_NONE) == 0) end_ = base + span;
}

GuardedMemory::~GuardedMemory() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
}

}  // namespace dirtally::testing
