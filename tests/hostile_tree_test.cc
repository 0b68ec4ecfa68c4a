// Trees that a real disk holds and a simple walker does not survive: links
// that lead back into the tree, special files, files held open for writing,
// paths beyond PATH_MAX, files of 4 GiB, names with line breaks, and a
// standard output that fails. First the POSIX backend on its own, then whole
// runs of the built program.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "checksum/crc32.h"
#include "platform/posix/posix_file_system.h"
#include "scan/scan_directory.h"
#include "test_support.h"

namespace dirtally {
namespace {

using testing::kBanner;
using testing::readFile;
using testing::runDirtally;
using testing::TempDir;
using testing::writeFile;

void symlinkOrFail(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

// A Unix-domain socket bound at `path`; the descriptor stays open until the test ends.
int bindSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  return fd;
}

TEST(PosixFileSystemTest, ListsInNameOrderWithLettersComparedWithoutCase) {
  TempDir dir;
  for (const char* name : {"b", "A", "a", "_x", "Z", "B", "\xC4", "a1"}) writeFile(dir / name, "");
  PosixFileSystem fs(dir.path());
  EXPECT_EQ(testing::describeListing(fs, *testing::openPath(fs)),
            (std::vector<std::string>{"./", "../", "A:0", "a:0", "a1:0", "B:0", "b:0", "Z:0",
                                      "_x:0", "\xC4:0"}));
}

TEST(PosixFileSystemTest, FollowsLinksForTypeAndSize) {
  TempDir dir;
  writeFile(dir / "real/file.txt", "hello");
  symlinkOrFail("real", dir / "dirlink");
  symlinkOrFail("real/file.txt", dir / "filelink");
  symlinkOrFail("nowhere", dir / "dangling");
  PosixFileSystem fs(dir.path());
  EXPECT_EQ(
      testing::describeListing(fs, *testing::openPath(fs)),
      (std::vector<std::string>{"./", "../", "dangling:0", "dirlink/", "filelink:5", "real/"}));
  // A link to nothing is told as what it is, not as a missing file.
  EXPECT_EQ(testing::openByName(fs, *testing::openPath(fs), "dangling").status.code(),
            kErrorDanglingLink);
}

TEST(PosixFileSystemTest, AfterALinkTheWalkIsStillWhereItCameFrom) {
  TempDir dir;
  writeFile(dir / "a/deep/in.txt", "x");
  writeFile(dir / "b/mark.txt", "y");
  symlinkOrFail("../a/deep", dir / "b/link");
  PosixFileSystem fs(dir.path());
  const auto b = testing::openPath(fs, "b");
  ASSERT_TRUE(b);
  const auto link = testing::openBelow(fs, *b, "link");
  ASSERT_TRUE(link);
  EXPECT_EQ(testing::describeListing(fs, *link), (std::vector<std::string>{"./", "../", "in.txt:1"}));
  // The walk's parent is still b, not a (the link target's parent).
  EXPECT_EQ(testing::describeListing(fs, *b),
            (std::vector<std::string>{"./", "../", "link/", "mark.txt:1"}));
}

TEST(PosixFileSystemTest, OpensOnlyRegularFilesAndNeverBlocks) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int socket = bindSocket(dir / "sock");
  PosixFileSystem fs(dir.path());
  // Would block without O_NONBLOCK.
  EXPECT_EQ(testing::openByName(fs, *testing::openPath(fs), "fifo").status.code(), kErrorNotRegularFile);
  EXPECT_FALSE(testing::openByName(fs, *testing::openPath(fs), "sock").ok());
  EXPECT_EQ(fs.describeError(kErrorNotRegularFile), "not a regular file");
  ::close(socket);
}

TEST(PosixFileSystemTest, RefusesAFileThatIsOpenForWriting) {
  TempDir dir;
  writeFile(dir / "busy.txt", "abc");
  PosixFileSystem fs(dir.path());
  const int writer = ::open((dir / "busy.txt").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(testing::openByName(fs, *testing::openPath(fs), "busy.txt").status.code(), kErrorOpenForWriting);
  ::close(writer);
  EXPECT_TRUE(testing::openByName(fs, *testing::openPath(fs), "busy.txt").ok());
}

TEST(PosixFileSystemTest, AWriterArrivingWhileAFileIsReadDoesNotEndTheProcess) {
  TempDir dir;
  writeFile(dir / "big.bin", std::string(3 << 20, 'b'));
  PosixFileSystem fs(dir.path());
  const Result<OpenFile> file = testing::openByName(fs, *testing::openPath(fs), "big.bin");
  ASSERT_TRUE(file.ok());
  // The writer's open breaks the read lease: the kernel signals this process.
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open((dir / "big.bin").c_str(), O_WRONLY);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  // Until the lease is given back, the writer's open waits.
  int status = 0;
  for (int poll = 0; poll < 20; ++poll) {
    ASSERT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer was not held by the lease";
    ::usleep(10 * 1000);
  }
  std::vector<char> buffer(1 << 20);
  std::size_t count = 0;
  ASSERT_TRUE(file->readChunk(buffer.data(), buffer.size(), &count).ok());  // gives the lease back
  EXPECT_EQ(count, buffer.size());
  // Then it gets through at once, long before the kernel would break the
  // lease on its own (45 s by default).
  pid_t done = 0;
  for (int poll = 0; poll < 300 && done == 0; ++poll) {
    done = ::waitpid(writer, &status, WNOHANG);
    if (done == 0) ::usleep(10 * 1000);
  }
  if (done == 0) {
    ::kill(writer, SIGKILL);
    ::waitpid(writer, &status, 0);
  }
  ASSERT_EQ(done, writer) << "the writer still waits: the lease was not given back";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The POSIX backend in `directory`, which changes the tree once, as another
// process would, just before the walk enters the first directory named `name`.
class ChangedMidWalk final : public FileSystem {
 public:
  ChangedMidWalk(const std::string& directory, std::string name, std::function<void()> change)
      : fs_(directory), name_(std::move(name)), change_(std::move(change)) {}
  Result<DirectoryHandle> openStartingDirectory() override { return fs_.openStartingDirectory(); }
  Result<DirectoryHandle> openDirectory(const DirectoryHandle& base,
                                        const std::string& path) override {
    return fs_.openDirectory(base, path);
  }
  Result<DirectoryHandle> openSubdirectory(const DirectoryHandle& parent,
                                           const DirEntry& entry) override {
    if (change_ && entry.name == name_) std::exchange(change_, nullptr)();
    return fs_.openSubdirectory(parent, entry);
  }
  Status list(const DirectoryHandle& directory, Listing* listing) override {
    return fs_.list(directory, listing);
  }
  StorageKind storageKind(const DirectoryHandle& directory) override {
    return fs_.storageKind(directory);
  }
  DescriptorBudget* descriptorBudget() override { return fs_.descriptorBudget(); }
  Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                  const DirEntry& entry) override {
    return fs_.openForReading(directory, entry);
  }
  Status fileSize(const DirectoryHandle& directory, const DirEntry& entry,
                  std::uint64_t* size) override {
    return fs_.fileSize(directory, entry, size);
  }
  Status fileStamp(const DirectoryHandle& directory, const DirEntry& entry,
                   FileStamp* stamp) override {
    return fs_.fileStamp(directory, entry, stamp);
  }
  FileTime now() const override { return fs_.now(); }
  Result<FileReplacement> startReplacing(const DirectoryHandle& directory,
                                         const std::string& name) override {
    return fs_.startReplacing(directory, name);
  }
  std::string describeError(int code) const override { return fs_.describeError(code); }

 private:
  PosixFileSystem fs_;
  const std::string name_;
  std::function<void()> change_;
};

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(PosixFileSystemTest, ADirectoryGivenTheInodeOfOneRemovedDuringTheWalkIsWalkedAsNew) {
  // Most file systems give a freed inode to the next file or directory made:
  // t/z/new, made once t/a/old is walked and removed, is then the same
  // device and inode to the walk, and yet a directory of its own. Tried a
  // few times: another process may take the freed inode first.
  for (int attempt = 0; attempt < 20; ++attempt) {
    TempDir dir;
    writeFile(dir / "t/a/old/f.txt", "x");
    testing::makeDirectories(dir / "t/z");
    const ino_t oldInode = inodeOf(dir / "t/a/old");
    ino_t newInode = 0;
    ChangedMidWalk fs(dir.path(), "z", [&] {
      ::unlink((dir / "t/a/old/f.txt").c_str());
      ::rmdir((dir / "t/a/old").c_str());
      writeFile(dir / "t/z/new/y.txt", "y");
      newInode = inodeOf(dir / "t/z/new");
    });
    Options options;
    Catalogue catalogue;
    std::ostringstream out;
    std::ostringstream err;
    scanDirectory(options, catalogue, fs, testing::openPath(fs, "t"), "t", out, err);
    if (newInode != oldInode) continue;
    std::string lines;
    lines += catalogue.csvLines.joined();
    EXPECT_EQ(lines, "f.txt,1,8CDC1683,\\a\\old\\,\ny.txt,1,FBDB2615,\\z\\new\\,\n");
    EXPECT_EQ(err.str(), "");
    return;
  }
  GTEST_SKIP() << "this file system gave t/z/new an inode of its own every time";
}

// Whole runs.

struct TreeRun {
  TempDir dir;
  testing::ProcessResult result;
  void go(const std::vector<std::string>& args = {"t"},
          const testing::ChildSetup& setup = testing::ChildSetup()) {
    result = runDirtally(args, dir.path(), setup);
  }
};

TEST(HostileTree, LinksBackIntoTheTreeAreAnnouncedButNotEntered) {
  TreeRun run;
  writeFile(run.dir / "t/a.txt", "abc");
  writeFile(run.dir / "t/sub/x.txt", "x");
  symlinkOrFail(".", run.dir / "t/self");
  symlinkOrFail("..", run.dir / "t/sub/up");
  run.go();
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.out, std::string(kBanner) +
                                "  Handling: t\n"
                                "  Processing: \\self\\\n"
                                "  Processing: \\sub\\\n"
                                "  Processing: \\sub\\up\\\n"
                                "Scanning for dupes and errors....\n"
                                "  File count:\n    .txt: 2\n\n"
                                "  46 bytes used\n"
                                "  Written: t_2.csv\n");
  EXPECT_EQ(run.result.err,
            "dirtally: warning: not entering directory 't/self': it leads back into the tree\n"
            "dirtally: warning: not entering directory 't/sub/up': it leads back into the tree\n");
  EXPECT_EQ(readFile(run.dir / "t_2.csv"), "a.txt,3,352441C2,\\,\r\nx.txt,1,8CDC1683,\\sub\\,\r\n");
}

TEST(HostileTree, ALinkToASiblingCataloguesItsFilesOnce) {
  // Catalogued twice, each copy would be the other's duplicate, and clearing
  // out dupes\ would delete the only one.
  TreeRun run;
  writeFile(run.dir / "t/a/x.txt", "x");
  symlinkOrFail("a", run.dir / "t/b");
  writeFile(run.dir / "t/c.txt", "abc");
  run.go();
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err,
            "dirtally: warning: not entering directory 't/b': already catalogued as 't/a'\n");
  EXPECT_EQ(run.result.out, std::string(kBanner) +
                                "  Handling: t\n"
                                "  Processing: \\a\\\n"
                                "  Processing: \\b\\\n"
                                "Scanning for dupes and errors....\n"
                                "  File count:\n    .txt: 2\n\n"
                                "  44 bytes used\n"
                                "  Written: t_2.csv\n");
  EXPECT_EQ(readFile(run.dir / "t_2.csv"), "x.txt,1,8CDC1683,\\a\\,\r\nc.txt,3,352441C2,\\,\r\n");
}

TEST(HostileTree, TwoWaysDownAtEveryLevelWalkEachDirectoryOnce) {
  // t/a/a/... 22 levels, with a link b beside every a: walked once per way,
  // that would be four million walks of the same 23 directories.
  TreeRun run;
  const int depth = 22;
  std::string path = run.dir / "t";
  std::string user = "t";
  std::string rel = "\\";
  std::string err;
  for (int level = 0; level < depth; ++level) {
    testing::makeDirectories(path + "/a");
    symlinkOrFail("a", path + "/b");
    err = "dirtally: warning: not entering directory '" + user + "/b': already catalogued as '" +
          user + "/a'\n" + err;
    path += "/a";
    user += "/a";
    rel += "a\\";
  }
  writeFile(path + "/f.txt", "x");
  run.go();
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err, err);
  EXPECT_EQ(readFile(run.dir / "t_1.csv"), "f.txt,1,8CDC1683," + rel + ",\r\n");
}

TEST(HostileTree, ALinkOutOfTheTreeIsFollowedAndTheWalkGoesOnWhereItWas) {
  TreeRun run;
  writeFile(run.dir / "elsewhere/deep/in.txt", "x");
  writeFile(run.dir / "t/sub/z.txt", "abc");
  symlinkOrFail("../../elsewhere/deep", run.dir / "t/sub/out");
  run.go();
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.out, std::string(kBanner) +
                                "  Handling: t\n"
                                "  Processing: \\sub\\\n"
                                "  Processing: \\sub\\out\\\n"
                                "Scanning for dupes and errors....\n"
                                "  File count:\n    .txt: 2\n\n"
                                "  55 bytes used\n"
                                "  Written: t_2.csv\n");
  // z.txt, listed after the link, is read in sub, not in the link's parent.
  EXPECT_EQ(readFile(run.dir / "t_2.csv"),
            "in.txt,1,8CDC1683,\\sub\\out\\,\r\nz.txt,3,352441C2,\\sub\\,\r\n");
}

// Every sysfs directory is reachable by many links ("subsystem", "device",
// each class and bus): walked once per way, the run would not end.
TEST(HostileTree, SysEnds) {
  if (!testing::fileExists("/sys/class")) GTEST_SKIP() << "no /sys here";
  TempDir dir;
  testing::ChildSetup setup;
  setup.timeoutSeconds = 100;
  const auto r = runDirtally({"/sys"}, dir.path(), setup);
  EXPECT_NE(r.exitStatus, -1) << "killed after " << *setup.timeoutSeconds << " s";
  EXPECT_NE(r.out.find("  Written: sys_"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_EQ(testing::directoryNames(dir.path()).size(), 1u);
  // Each directory is remembered once, whatever the number of ways to it:
  // the run stays small (about 10 MiB here; a walk of every way grew past
  // 2 GiB before it was killed). The bound leaves room for the sanitizers.
  struct rusage usage;
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "peak resident set in KiB";
}

TEST(HostileTree, SpecialFilesAndDanglingLinksAreListedWithChecksumZero) {
  TreeRun run;
  testing::makeDirectories(run.dir / "t");
  ASSERT_EQ(::mkfifo((run.dir / "t/fifo").c_str(), 0600), 0);
  const int socket = bindSocket(run.dir / "t/sock");
  symlinkOrFail("nowhere", run.dir / "t/dangling");
  run.go();
  ::close(socket);
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.out, std::string(kBanner) +
                                "  Handling: t\n"
                                "\n  EMPTY-ALERT:\n    1: dangling,0,00000000,\\,\n\n"
                                "\n  EMPTY-ALERT:\n    2: fifo,0,00000000,\\,\n\n"
                                "\n  EMPTY-ALERT:\n    3: sock,0,00000000,\\,\n\n"
                                "Scanning for dupes and errors....\n"
                                "\n  DUPE ALERT:\n    1: dangling,0,00000000,\\bad\\,\n"
                                "    2: fifo,0,00000000,\\,\n    3: sock,0,00000000,\\,\n\n"
                                "  File count:\n    : 3\n\n"
                                "  64 bytes used\n"
                                "  Written: t_3.csv\n");
  EXPECT_EQ(run.result.err,
            "dirtally: warning: cannot read 't/dangling': dangling symbolic link\n"
            "dirtally: warning: cannot read 't/fifo': not a regular file\n"
            "dirtally: warning: cannot read 't/sock': not a regular file\n"
            "dirtally: 3 files could not be read\n");
  EXPECT_EQ(readFile(run.dir / "t_3.csv"),
            "dangling,0,00000000,\\bad\\,\r\nfifo,0,00000000,\\dupes\\bad\\,\r\n"
            "sock,0,00000000,\\dupes\\bad\\,\r\n");
}

TEST(HostileTree, ADeviceIsListedButNeverRead) {
  TreeRun run;
  testing::makeDirectories(run.dir / "t");
  // A copy of /dev/zero: reading it would never end.
  if (::mknod((run.dir / "t/zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  run.go({"t", "/0ok"});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err,
            "dirtally: warning: cannot read 't/zero': not a regular file\n"
            "dirtally: 1 file could not be read\n");
  EXPECT_EQ(readFile(run.dir / "t_1.csv"), "zero,0,00000000,\\,\r\n");
}

// The checksum of `text` as a catalogue line shows it.
std::string crcText(const std::string& text) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", crc32Extend(0, text.data(), text.size()));
  return hex;
}

// Whether the process `pid` waits in an open(): the system call it is in.
bool waitsInOpen(pid_t pid) {
  const std::string call = readFile("/proc/" + std::to_string(pid) + "/syscall");
  return call.starts_with(std::to_string(SYS_openat) + " ") ||
         call.starts_with(std::to_string(SYS_open) + " ");
}

// A writer waits in open() for a reader of the FIFO. The run never opens it,
// so the writer still waits when the run is over, and what it writes once a
// reader comes arrives whole.
TEST(HostileTree, AFifoIsNeverOpenedAndAWriterWaitingForItWaitsOn) {
  TreeRun run;
  writeFile(run.dir / "t/a.txt", "abc");
  const std::string fifo = run.dir / "t/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ::_exit(fd >= 0 && ::write(fd, "held back\n", 10) == 10 ? 0 : 1);
  }
  ASSERT_GT(writer, 0);
  for (int poll = 0; poll < 500 && !waitsInOpen(writer); ++poll) ::usleep(10 * 1000);
  ASSERT_TRUE(waitsInOpen(writer)) << readFile("/proc/" + std::to_string(writer) + "/syscall");
  run.go({"t", "/0ok"});
  int status = 0;
  const pid_t ended = ::waitpid(writer, &status, WNOHANG);
  EXPECT_EQ(ended, 0) << "the writer was let go";
  std::string arrived;
  if (ended == 0) {
    const int reader = ::open(fifo.c_str(), O_RDONLY);  // lets the writer go
    char text[32];
    for (ssize_t got; (got = ::read(reader, text, sizeof text)) > 0;) {
      arrived.append(text, static_cast<std::size_t>(got));
    }
    ::close(reader);
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  }
  EXPECT_EQ(arrived, "held back\n");
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err,
            "dirtally: warning: cannot read 't/fifo': not a regular file\n"
            "dirtally: 1 file could not be read\n");
  EXPECT_EQ(readFile(run.dir / "t_2.csv"), "a.txt,3,352441C2,\\,\r\nfifo,0,00000000,\\,\r\n");
}

// Every open the run makes, as strace(1) sees them, opening or not: a copy of
// /dev/null among the files is listed and never opened, not even to be
// closed again unread.
TEST(HostileTree, ADeviceNodeIsNeverOpened) {
  TreeRun run;
  writeFile(run.dir / "t/a.txt", "abc");
  if (::mknod((run.dir / "t/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const std::string log = run.dir / (std::string(".opens") + threads);
    // A leak check cannot run under a tracer.
    const std::string command = "cd '" + run.dir.path() + "' && DIRTALLY_THREADS=" + threads +
                                " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + log +
                                "' -e trace=open,openat,openat2,creat '" +
                                testing::dirtallyBinary() + "' t /0ok >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const std::string opens = readFile(log);
    ASSERT_NE(opens.find("\"a.txt\""), std::string::npos) << "strace saw no open:\n" << opens;
    EXPECT_EQ(opens.find("\"null\""), std::string::npos) << opens;
    EXPECT_EQ(readFile(run.dir / "t_2.csv"), "a.txt,3,352441C2,\\,\r\nnull,0,00000000,\\,\r\n");
  }
}

// While the runs go on, one file after another of t is put aside and a FIFO
// holding data takes its name, or every other time a copy of /dev/null where
// device nodes can be made, then the file comes back. Whatever the run found
// under the name, it read nothing of a FIFO or a device: each line holds the
// file's own checksum, or 0 with a warning where the run met something else.
TEST(HostileTree, AFileSwappedForAFifoHoldingDataOrADeviceIsNeverReadAsIt) {
  TreeRun run;
  const int files = 400;
  const std::string content = "regular content\n";
  const std::string fifoData = "bytes of a fifo\n";
  for (int f = 0; f < files; ++f) writeFile(run.dir / ("t/f" + std::to_string(f)), content);
  testing::makeDirectories(run.dir / ".aside");
  const std::string fifo = run.dir / ".aside/fifo";
  const std::string device = run.dir / ".aside/null";
  const std::string aside = run.dir / ".aside/file";
  const bool devices = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  ::unlink(device.c_str());
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    for (int f = 0; !stop; f = (f + 1) % files) {
      const std::string name = run.dir / ("t/f" + std::to_string(f));
      if (::link(name.c_str(), aside.c_str()) != 0) break;
      int fd = -1;
      if (devices && swaps % 2 == 1) {
        if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 ||
            ::rename(device.c_str(), name.c_str()) != 0) {
          break;
        }
      } else if (::mkfifo(fifo.c_str(), 0600) != 0 ||
                 (fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK)) < 0 ||
                 ::write(fd, fifoData.data(), fifoData.size()) < 0 ||
                 ::rename(fifo.c_str(), name.c_str()) != 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      ::rename(aside.c_str(), name.c_str());
      if (fd >= 0) ::close(fd);
      ++swaps;
    }
  });
  const std::string regularCrc = crcText(content);
  const std::string fifoCrc = crcText(fifoData);
  // Until a few runs met a FIFO or a device: by the name, or by what it was
  // once opened.
  int othersMet = 0;
  for (int round = 0; round < 60 && (round < 4 || othersMet < 4); ++round) {
    testing::ChildSetup setup;
    setup.environment = {round % 2 == 0 ? "DIRTALLY_THREADS=1" : "DIRTALLY_THREADS=4"};
    setup.stdoutTo = testing::Stdout::kDiscarded;
    const auto r = runDirtally({"t", "/0ok", "/dupesStay"}, run.dir.path(), setup);
    EXPECT_EQ(r.exitStatus, 0);
    const int metBefore = othersMet;
    std::istringstream lines(readFile(run.dir / ("t_" + std::to_string(files) + ".csv")));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      const std::string rest = line.substr(line.find(',') + 1);
      // The size is the FIFO's or the device's, or the file's again by the
      // time it was asked.
      if (rest == "0,00000000,\\,\r" || rest == std::to_string(content.size()) + ",00000000,\\,\r") {
        ++othersMet;
      } else {
        EXPECT_EQ(rest, std::to_string(content.size()) + "," + regularCrc + ",\\,\r")
            << line << (line.find(fifoCrc) != std::string::npos ? ": the FIFO's bytes" : "");
      }
    }
    EXPECT_EQ(count, files);
    // Each one met is told as what it is.
    std::size_t told = 0;
    for (std::size_t at = 0; (at = r.err.find("': not a regular file\n", at)) != std::string::npos;
         ++at) {
      ++told;
    }
    EXPECT_EQ(told, static_cast<std::size_t>(othersMet - metBefore)) << r.err;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(othersMet, 0) << "no run met a FIFO or a device in " << swaps << " swaps";
}

TEST(HostileTree, AFileHeldOpenForWritingGetsChecksumZeroAndAWarning) {
  TreeRun run;
  writeFile(run.dir / "t/busy.txt", "abc");
  writeFile(run.dir / "t/free.txt", "abc");
  const int writer = ::open((run.dir / "t/busy.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  run.go({"t", "/0ok"});
  ::close(writer);
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err,
            "dirtally: warning: cannot read 't/busy.txt': open for writing by another process\n"
            "dirtally: 1 file could not be read\n");
  EXPECT_EQ(readFile(run.dir / "t_2.csv"),
            "busy.txt,3,00000000,\\,\r\nfree.txt,3,352441C2,\\,\r\n");
}

// Sparse files of 4 GiB and more: the catalogue records their whole sizes,
// and a check takes a catalogue of an earlier version, which recorded the
// sizes modulo 2^32, as recording the same sizes. Two runs over 13 GB, each
// with four readers, which a sanitizer's build needs to stay within its time.
TEST(HostileTree, FilesOfFourGibibytesAndMoreShowTheirWholeSizeAndTrueChecksum) {
  TreeRun run;
  for (const auto& [name, size] :
       {std::pair{"four.bin", 1ull << 32}, std::pair{"more.bin", (1ull << 32) + 1},
        std::pair{"video.mkv", 5242880000ull}}) {
    writeFile(run.dir / ("t/" + std::string(name)), "head");
    const int fd = ::open((run.dir / ("t/" + std::string(name))).c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
  }
  testing::ChildSetup fourReaders;
  fourReaders.environment = {"DIRTALLY_THREADS=4"};
  run.go({"t"}, fourReaders);
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.out, std::string(kBanner) +
                                "  Handling: t\n"
                                "Scanning for dupes and errors....\n"
                                "  File count:\n    .bin: 2\n    .mkv: 1\n\n"
                                "  100 bytes used\n"
                                "  Written: t_3.csv\n");
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(readFile(run.dir / "t_3.csv"),
            "four.bin,4294967296,CC7C0CC3,\\,\r\nmore.bin,4294967297,8C5669A7,\\,\r\n"
            "video.mkv,5242880000,81AF0D5C,\\,\r\n");

  // Checked against a catalogue of an earlier version, which holds the sizes
  // modulo 2^32, the tree is unchanged (the sizes' rule for each kind of line
  // is in the check's own tests; the tree is read once more here, whole).
  writeFile(run.dir / "old_3.csv",
            "four.bin,0,CC7C0CC3,\\,\r\nmore.bin,1,8C5669A7,\\,\r\n"
            "video.mkv,947912704,81AF0D5C,\\,\r\n");
  run.go({"--check", "old_3.csv", "t"}, fourReaders);
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.out,
            "checked 3 files: 3 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n");
  EXPECT_EQ(run.result.err, "");
}

TEST(HostileTree, LineBreaksInNamesBecomeQuestionMarks) {
  TreeRun run;
  writeFile(run.dir / "t/a\nb.txt", "abc");
  writeFile(run.dir / "t/c\rd/x.txt", "x");
  run.go();
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.out, std::string(kBanner) +
                                "  Handling: t\n"
                                "  Processing: \\c?d\\\n"
                                "Scanning for dupes and errors....\n"
                                "  File count:\n    .txt: 2\n\n"
                                "  48 bytes used\n"
                                "  Written: t_2.csv\n");
  EXPECT_EQ(readFile(run.dir / "t_2.csv"),
            "a?b.txt,3,352441C2,\\,\r\nx.txt,1,8CDC1683,\\c?d\\,\r\n");
}

TEST(HostileTree, ATreeDeeperThanPathMaxIsCataloguedCompletely) {
  TreeRun run;
  testing::makeDirectories(run.dir / "t");
  const std::string name(200, 'n');
  int fd = ::open((run.dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
  std::string expectedOut = std::string(kBanner) + "  Handling: t\n";
  std::string relPath = "\\";
  for (int level = 0; level < 40; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    relPath += name + "\\";
    expectedOut += "  Processing: " + relPath + "\n";
  }
  const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::write(leaf, "abc", 3), 3);
  ::close(leaf);
  ::close(fd);
  ASSERT_GT(relPath.size(), 8000u);
  run.go();
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err, "");
  const std::string line = "leaf.txt,3,352441C2," + relPath + ",";
  EXPECT_EQ(run.result.out,
            expectedOut + "Scanning for dupes and errors....\n  File count:\n    .txt: 1\n\n  " +
                std::to_string(line.size() + 2) + " bytes used\n  Written: t_1.csv\n");
  EXPECT_EQ(readFile(run.dir / "t_1.csv"), line + "\r\n");
}

// A chain of `depth` directories "d" below the directory `top`, made and
// removed relative to a descriptor all the way, so that no path grows with
// it and no descriptor is held per level. The removal climbs back by "..".
class DeepChain {
 public:
  DeepChain(const std::string& top, int depth) : top_(top), depth_(depth) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < depth && fd >= 0; ++level) {
      const int next = ::mkdirat(fd, "d", 0700) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
      ::close(fd);
      fd = next;
    }
    bottom_ = fd;
  }
  ~DeepChain() {
    if (bottom_ < 0) return;
    // Down again from the top, emptying each level's "d" on the way back up.
    int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    int level = 0;
    for (; level < depth_ && fd >= 0; ++level) {
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    for (; level > 0 && fd >= 0; --level) {
      ::unlinkat(fd, "leaf.txt", 0);
      const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = up;
      if (fd >= 0) ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0) ::close(fd);
    ::close(bottom_);
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;
  int bottom() const { return bottom_; }  // -1 when the chain could not be made

 private:
  std::string top_;
  int depth_;
  int bottom_ = -1;
};

TEST(HostileTree, FifteenThousandLevelsOnASmallStackAreCataloguedToTheBottom) {
  // Legal on Linux, and far deeper than a walk that takes a stack frame per
  // level survives on a stack of 2 MiB. The Processing lines of so deep a
  // tree come to hundreds of megabytes: only their end is kept.
  const int depth = 15000;
  TreeRun run;
  testing::makeDirectories(run.dir / "t");
  DeepChain chain(run.dir / "t", depth);
  ASSERT_GE(chain.bottom(), 0) << std::strerror(errno);
  const int leaf = ::openat(chain.bottom(), "leaf.txt", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::write(leaf, "abc", 3), 3);
  ::close(leaf);
  std::string relPath = "\\";
  for (int level = 0; level < depth; ++level) relPath += "d\\";
  testing::ChildSetup setup;
  setup.stdoutTo = testing::Stdout::kDiscarded;
  setup.stackLimit = 2 << 20;
  for (const char* threads : {"DIRTALLY_THREADS=1", "DIRTALLY_THREADS=3"}) {
    SCOPED_TRACE(threads);
    setup.environment = {threads};
    run.result = runDirtally({"t"}, run.dir.path(), setup);
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(run.result.err, "");
    // Compared whole, told short: the line holds the path of all the levels.
    const std::string csv = readFile(run.dir / "t_1.csv");
    EXPECT_TRUE(csv == "leaf.txt,3,352441C2," + relPath + ",\r\n")
        << "a catalogue of " << csv.size() << " bytes: " << csv.substr(0, 60);
  }
}

TEST(HostileTree, AFailingStandardOutputIsAnErrorWithItsReason) {
  for (auto [mode, reason] : {std::pair{testing::Stdout::kDevFull, "No space left on device"},
                              std::pair{testing::Stdout::kClosedPipe, "Broken pipe"}}) {
    TempDir dir;
    writeFile(dir / "t/a.txt", "abc");
    const auto result = runDirtally({"t"}, dir.path(), mode);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, std::string("dirtally: cannot write to standard output: ") + reason + "\n");
    // The catalogue itself is still written.
    EXPECT_EQ(readFile(dir / "t_1.csv"), "a.txt,3,352441C2,\\,\r\n");
  }
}

}  // namespace
}  // namespace dirtally
