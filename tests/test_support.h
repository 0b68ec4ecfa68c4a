// Helpers shared by the tests: scoped temporary directories, small file
// writers, the platform's own file system in a directory, guarded memory, and
// running the built program as a child process. Each platform has its own
// implementation of the parts that touch the system; paths may be written
// with '/' on every platform.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dirtally::testing {

// A fresh directory below the system's place for temporary files ($TMPDIR or
// /tmp; %TEMP% on Windows), removed with everything in it, links not
// followed, when the object goes.
class TempDir {
 public:
  TempDir();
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

struct ProcessResult {
  int exitStatus = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Where the child's standard output goes. kDevFull exists on POSIX only.
enum class Stdout { kCaptured, kDevFull, kClosedPipe };

// The path of the built program.
std::string dirtallyBinary();

// Runs the built dirtally with `args` (argv[1...]) in directory `cwd`, stdin
// from the null device, capturing stdout (unless told otherwise) and stderr.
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

// Opens the file `name` of the current directory of `fs`.
Result<OpenFile> openByName(FileSystem& fs, const std::string& name);

// The current directory of `fs` as "name/" for directories and "name:size"
// for files, with the size of the listing where it gives one, else the
// opened file's; {"<failed>"} when it cannot be listed.
std::vector<std::string> describeListing(FileSystem& fs);

// The banner that opens every run.
inline const char kBanner[] = "dirTally 0.09b\nCommandline tools for everybody for every need.\n\n";

}  // namespace dirtally::testing
