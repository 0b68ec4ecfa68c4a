// Helpers shared by the tests: scoped temporary directories, small file
// writers, the platform's own file system in a directory, guarded memory, and
// running the built program as a child process. Each platform has its own
// implementation of the parts that touch the system; paths may be written
// with '/' on every platform.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/options.h"
#include "platform/file_system.h"
#include "scan/scan_directory.h"

namespace dirtally::testing {

// A fresh directory below the system's place for temporary files ($TMPDIR or
// /tmp; %TEMP% on Windows), removed with everything in it, links not
// followed, when the object goes.
// Where a temporary directory is made: the system's place for temporary
// files, or a file system in memory where there is one (POSIX: /dev/shm),
// for trees of many files that a test makes and walks at once.
enum class TempPlace { kDefault, kMemory };

class TempDir {
 public:
  TempDir() : TempDir(TempPlace::kDefault) {}
  explicit TempDir(TempPlace place);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `content` to `path`, making missing parent directories. On Windows
// names are in the ANSI code page and paths may be longer than MAX_PATH.
void writeFile(const std::string& path, const std::string& content);
void makeDirectories(const std::string& path);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// The names in the directory `path`, sorted, without "." and "..".
std::vector<std::string> directoryNames(const std::string& path);

struct ProcessResult {
  int exitStatus = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Where the child's standard output goes. kDevFull and kDiscarded (the null
// device, for output too large to keep) exist on POSIX only.
// kPipeNeverRead is a pipe that nobody reads, its reading end held by the
// program itself: once it is full, the program's next write waits for ever,
// whoever else ends.
enum class Stdout { kCaptured, kDevFull, kClosedPipe, kPipeNeverRead, kDiscarded };

// The path of the built program.
std::string dirtallyBinary();

// A user and group, for files and for a child process to run as.
struct Credentials {
  unsigned uid = 0;
  unsigned gid = 0;
};
// The unprivileged user the permission tests run as: the tests themselves run
// as root, whom permissions do not stop.
inline constexpr Credentials kNobody{65534, 65534};

// How the child is set up before the program starts.
struct ChildSetup {
  Stdout stdoutTo = Stdout::kCaptured;
  // Run as this user and group, with no supplementary groups. The child
  // enters `cwd` and opens the program before it drops privileges, so only
  // what the run itself touches must be open to that user.
  std::optional<Credentials> runAs;
  // The soft and hard limit of open descriptors.
  std::optional<std::uint64_t> openFileLimit;
  // The most processes (and threads) the user may have, set after the
  // privileges are dropped.
  std::optional<std::uint64_t> processLimit;
  // The soft and hard limit of the address space, in bytes.
  std::optional<std::uint64_t> addressSpaceLimit;
  // The soft and hard limit of the main thread's stack, in bytes (POSIX only).
  std::optional<std::uint64_t> stackLimit;
  // The soft and hard limit of the size of a file written, in bytes; the
  // signal a write past it sends has its default action, ending the process.
  std::optional<std::uint64_t> fileSizeLimit;
  // Seconds after which the run is ended (exitStatus -1), if it has not
  // ended; kProgramTimeoutSeconds when not given. The program and anything
  // it started end then, and when the test's own process ends.
  std::optional<unsigned> timeoutSeconds;
  // The mask of permission bits new files are created without, if not the test's own.
  std::optional<unsigned> fileModeMask;
  // Variables set for the run, as "NAME=value", over the test's own.
  std::vector<std::string> environment;
  // POSIX only: the directory the run sees as the root of the file system
  // (chroot), `cwd` then taken inside it. The program runs there from a copy
  // of it and its libraries in the directory ".run", a dot name a scan skips.
  std::optional<std::string> root;
};

// How long a run of the program may take before the test ends it: less than
// the test runner gives a whole test, so that the test fails with the run's
// own story, not by the runner's kill.
inline constexpr unsigned kProgramTimeoutSeconds = 100;

// Runs the built dirtally with `args` (argv[1...]) in directory `cwd`, stdin
// from the null device, capturing stdout (unless told otherwise) and stderr.
ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          const ChildSetup& setup);
ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          Stdout stdoutTo = Stdout::kCaptured);

// `text` as the program's console output holds it on this platform: each
// line feed as the platform's text mode writes it (CR LF on Windows).
std::string consoleText(std::string_view text);

// Failures the end-to-end tests provoke, and the system's text for each.
enum class SystemError {
  kNoSuchFile,       // the last part of a path does not exist
  kNoSuchPath,       // a directory on the way does not exist
  kTargetDirectory,  // a file is to replace a directory
  kPipeClosed,       // a write into a pipe nobody reads
  kNameTooLong,      // a name longer than the file system holds
};
std::string systemErrorText(SystemError error);

// The platform's own FileSystem, started in `directory`, and the name of its
// backend in test names.
std::unique_ptr<FileSystem> makeSystemFileSystemIn(const std::string& directory);
extern const char kSystemFileSystemName[];

// Readable and writable memory followed by a page that faults when touched:
// a read past end() is caught.
class GuardedMemory {
 public:
  explicit GuardedMemory(std::size_t size);
  ~GuardedMemory();
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;
  bool ok() const { return end_ != nullptr; }
  unsigned char* end() const { return end_; }  // the first byte that faults

 private:
  void* map_ = nullptr;
  std::size_t mapped_ = 0;
  unsigned char* end_ = nullptr;
};

// POSIX only.

// Runs `body` in a forked child of this process and returns the text it
// returned, or "<child failed>" when it did not end normally. For what must
// not touch this process: lowered limits, changed credentials.
std::string runInChild(const std::function<std::string()>& body);

// For a child process that runs the program, called in it before the exec:
// it leads a process group of its own, and is ended (SIGKILL) when the
// test's process ends, however that ends (a test runner's timeout among
// them). After any change of credentials, which would undo the latter.
void endWithTheTest();
// Waits for the child `pid`, at most `seconds`; past that, ends its process
// group and the child itself, and waits for it. True, with its wait status
// in *status, when it ended by itself.
bool waitWithin(int pid, unsigned seconds, int* status);

// True in a build under AddressSanitizer or ThreadSanitizer, whose runtime
// in the program needs descriptors and address space of its own.
bool sanitizerBuild();

// Owner and mode of the file or directory at `path`, links not followed.
void setOwner(const std::string& path, Credentials owner);
void setMode(const std::string& path, unsigned mode);
// Gives `path` and everything below it to `owner`, links not followed.
void setTreeOwner(const std::string& path, Credentials owner);
// The permission bits of `path`, links not followed.
unsigned fileMode(const std::string& path);
Credentials fileOwner(const std::string& path);

// An entry of the name `name`, as a listing would give it.
DirEntry entryNamed(const std::string& name);

// `size` bytes that look random, the same for the same seed.
std::string patterned(std::size_t size, unsigned seed);

// The starting directory of `fs`, or, with `path`, the directory at `path`
// relative to it; null when it cannot be opened.
std::shared_ptr<const DirectoryHandle> openPath(FileSystem& fs, const std::string& path = "");
// The subdirectory `name` of `parent`; null when it cannot be opened.
std::shared_ptr<const DirectoryHandle> openBelow(FileSystem& fs, const DirectoryHandle& parent,
                                                 const std::string& name);

// Opens the file `name` of `directory`.
Result<OpenFile> openByName(FileSystem& fs, const DirectoryHandle& directory,
                            const std::string& name);

// The directory as "name/" for directories and "name:size" for files, with
// the size of the listing where it gives one, else the opened file's;
// {"<failed>"} when it cannot be listed.
std::vector<std::string> describeListing(FileSystem& fs, const DirectoryHandle& directory);

// Directory texts whose base name this platform reads in its own way, and
// that base name: a drive's colon ends it on Windows only.
std::vector<std::pair<std::string, std::string>> platformBaseNameCases();

// Directory texts that name a root of this platform's file system, "." and
// ".." in them included: "/" and "/.." on POSIX, "c:\\" on Windows.
std::vector<std::string> platformRoots();

// `path`, written with '/', as messages show it on this platform: with the
// platform's separator.
std::string nativePath(std::string_view path);

// What a scan of the directory "t" of `fs` printed and stored.
struct ScanOutput {
  std::string out;
  std::string err;
  Catalogue catalogue;
};
ScanOutput scanOf(FileSystem& fs, const ScanSettings& settings, const Options& options = {});
// Expects `other` to have printed and stored exactly what `expected` did.
void expectSameScan(const ScanOutput& expected, const ScanOutput& other);

// A stall hook (scan/stall_hook.h) that holds up the thread at `point` now
// and then: a short sleep every few calls, a yield otherwise, so that the
// other threads run on past it. One point of each kind at a time.
template <class Point>
struct StallSometimes {
  static inline std::atomic<Point> point{};
  static inline std::atomic<unsigned> calls{0};
  static void hook(Point at) {
    if (at != point.load()) return;
    if (calls.fetch_add(1) % 3 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    } else {
      std::this_thread::yield();
    }
  }
};

// The banner that opens every run.
inline const char kBanner[] = "dirTally 0.09b\nCommandline tools for everybody for every need.\n\n";

// Standard output of a run over a directory without files whose base name
// shows as `shownBase`, with '\n' line ends.
inline std::string emptyRunText(const std::string& shownBase) {
  return std::string(kBanner) + "  Handling: " + shownBase +
         "\n"
         "Scanning for dupes and errors....\n"
         "  File count:\n"
         "\n"
         "  0 bytes used\n"
         "  Written: " +
         shownBase + "_0.csv\n";
}

// The usage text of the switches and the description.
inline const char kUsage[] =
    "Usage (example): dirtally D:\\_new\\1ZeDez-UV651(Idode)\n"
    "\n"
    "Options:\n"
    "  /nolower   = Do NOT lowercase filename.\n"
    "  /5Fok      = Do NOT warn about 5F filenames.\n"
    "  /0ok       = Do NOT warn about 0 byte files.\n"
    "  /commonsOk = Do NOT warn about unwanted files, doublespaces.\n"
    "  /dupesStay = Do NOT relocated dupe files.\n"
    "\n"
    "Description:\n"
    "  dirTally produces a csv file for all the files it finds in the\n"
    "  directory specifed. The program can check for dupes, unwanted\n"
    "  common files like thumbs.db etc. and it warns about 0 byte files.\n"
    "\n"
    "  By default the program lowercases all filenames and it places\n"
    "  dupe files in a folder named 'dupes' inside the folder where the\n"
    "  files originally are placed, only inside the csv file, no physical\n"
    "  move is performed. 0 byte files and unwanted files, like Thumbs.db\n"
    "  are, by default, placed in a folder named 'bad' by the same scheme\n"
    "  as with dupes.\n";

// What the usage text says after kUsage: the check and the comparison.
inline const char kCheckUsage[] =
    "\n"
    "Names that begin with a dot:\n"
    "  dirtally --all DIRECTORY, dirtally --all --check CATALOGUE.csv DIRECTORY\n"
    "  walk them too; without --all they are left out, and counted on\n"
    "  standard error.\n"
    "\n"
    "Updating:\n"
    "  dirtally --update [OLD.csv] DIRECTORY [switches]\n"
    "  catalogues DIRECTORY as without --update, and writes beside the\n"
    "  catalogue its .times file: each file's times, identity and size.\n"
    "  Given OLD.csv with its .times file, files whose size, times and\n"
    "  identity are those recorded keep their checksum and are not read.\n"
    "  A check finds a .times file beside its catalogue and tells a file\n"
    "  whose content changed while its size and times did not: DAMAGED.\n"
    "\n"
    "Checking:\n"
    "  dirtally --check CATALOGUE.csv DIRECTORY [/nolower]\n"
    "  scans DIRECTORY and compares it with the catalogue written of it\n"
    "  earlier: each file that is CHANGED, MOVED, MISSING, UNREADABLE or\n"
    "  NEW, then a summary. Nothing is written. Exit status 0 when nothing\n"
    "  differs, 1 when something does, 2 when the check cannot be made.\n"
    "\n"
    "Comparing:\n"
    "  dirtally --compare OLD.csv NEW.csv\n"
    "  compares two catalogues the same way, NEW.csv in the place of the\n"
    "  tree; no tree is read.\n"
    "\n"
    "  dirtally --version prints the program's name and version.\n";

// The whole usage text, printed without arguments and for --help alone.
inline std::string fullUsage() { return std::string(kBanner) + kUsage + kCheckUsage; }

}  // namespace dirtally::testing
