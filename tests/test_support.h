// Helpers shared by the tests: scoped temporary directories, small file
// writers, and running the built program as a child process.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dirtally::testing {

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it,
// links not followed, when the object goes.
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

// Writes `content` to `path`, making missing parent directories.
void writeFile(const std::string& path, const std::string& content);
void makeDirectories(const std::string& path);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

struct ProcessResult {
  int exitStatus = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Where the child's standard output goes.
enum class Stdout { kCaptured, kDevFull, kClosedPipe };

// The path of the built program.
std::string dirtallyBinary();

// Runs the built dirtally with `args` (argv[1...]) in directory `cwd`, stdin
// from /dev/null, capturing stdout (unless told otherwise) and stderr.
ProcessResult runDirtally(const std::vector<std::string>& args, const std::string& cwd,
                          Stdout stdoutTo = Stdout::kCaptured);

// Opens the file `name` of the current directory of `fs`.
Result<OpenFile> openByName(FileSystem& fs, const std::string& name);

// The current directory of `fs` as "name/" for directories and "name:size"
// for files, with the size of the listing where it gives one, else the
// opened file's; {"<failed>"} when it cannot be listed.
std::vector<std::string> describeListing(FileSystem& fs);

// The banner that opens every run.
inline const char kBanner[] = "dirTally 0.09b\nCommandline tools for everybody for every need.\n\n";

}  // namespace dirtally::testing
