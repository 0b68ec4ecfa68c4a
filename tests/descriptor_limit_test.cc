// Trees deeper than the open-file limit. The POSIX backend holds a descriptor
// per directory level; when descriptors run out it lets the farthest levels go
// and finds them again on the way back, by device and inode. The backend runs
// in a child process under a low limit; whole runs of the built program under
// a hard limit far below the depth.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/descriptor_budget.h"
#include "platform/posix/posix_file_system.h"
#include "platform/process.h"
#include "scan/reader_pool.h"
#include "scan/scan_directory.h"
#include "test_support.h"

namespace dirtally {
namespace {

using testing::kBanner;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Descriptors open in this process now.
int openDescriptors() {
  int count = -1;  // the listing's own
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// Runs `body` on the backend started in `root`, in a child process allowed
// `spare` descriptors beyond those it holds, and returns what it returned.
std::string inLimitedChild(int spare, const std::string& root,
                           const std::function<std::string(PosixFileSystem&)>& body) {
  return testing::runInChild([&] {
    const rlim_t n = static_cast<rlim_t>(openDescriptors() + spare);
    const struct rlimit limit = {n, n};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("cannot lower the limit");
    PosixFileSystem fs(root);
    return body(fs);
  });
}

// root/a/a/... `depth` levels deep; level i holds f.txt with the text of i.
void makeChain(const std::string& root, int depth) {
  std::string path = root;
  for (int level = 0; level <= depth; ++level) {
    writeFile(path + "/f.txt", std::to_string(level));
    path += "/a";
  }
}

// Walks a chain made by makeChain from `root`, holding the handle of every
// level down to the current one as the walker does, checking the listing and
// the file of every level it comes to, and keeps the first thing that went
// wrong; nothing when nothing did. What follows a failure would only repeat it.
class ChainWalk {
 public:
  // `root` is level `first` of the chain.
  ChainWalk(FileSystem& fs, std::shared_ptr<const DirectoryHandle> root, int depth, int first = 0)
      : fs_(fs), depth_(depth), first_(first) {
    check(root != nullptr, "open level 0");
    if (root) levels_.push_back(std::move(root));
  }

  void check(bool ok, const std::string& what) {
    if (!ok && problem_.empty()) problem_ = what;
  }
  const std::string& problem() const { return problem_; }
  int level() const { return first_ + static_cast<int>(levels_.size()) - 1; }
  void leave() { levels_.clear(); }
  const DirectoryHandle& current() const { return *levels_.back(); }

  void descendTo(int to) {
    while (problem_.empty() && level() < to) {
      const std::string at = "level " + std::to_string(level() + 1);
      auto next = testing::openBelow(fs_, current(), "a");
      check(next != nullptr, "enter " + at);
      if (!next) return;
      levels_.push_back(std::move(next));
      checkListing();
    }
  }

  void ascendTo(int to) {
    while (problem_.empty() && level() > to) {
      levels_.pop_back();
      checkListing();
    }
  }

  // The directory the walk is in, by what it holds: its listing, and the
  // file that tells the levels apart.
  void checkListing() {
    std::vector<std::string> expected{"./", "../"};
    if (level() < depth_) expected.push_back("a/");
    const std::string text = std::to_string(level());
    expected.push_back("f.txt:" + std::to_string(text.size()));
    check(testing::describeListing(fs_, current()) == expected,
          "listing of level " + std::to_string(level()));
    const Result<OpenFile> file = testing::openByName(fs_, current(), "f.txt");
    char read[8] = "";
    std::size_t count = 0;
    check(file.ok() && file->readChunk(read, sizeof read, &count).ok() &&
              std::string(read, count) == text,
          "f.txt of level " + std::to_string(level()));
  }

 private:
  FileSystem& fs_;
  int depth_;
  int first_;
  std::vector<std::shared_ptr<const DirectoryHandle>> levels_;  // down to the current one
  std::string problem_;
};

TEST(DescriptorLimit, LevelsLetGoAreFoundAgainOnTheWayBack) {
  TempDir dir;
  makeChain(dir.path(), 40);
  const std::string problem = inLimitedChild(12, dir.path(), [&](PosixFileSystem& fs) {
    ChainWalk walk(fs, testing::openPath(fs), 40);
    walk.descendTo(40);
    walk.ascendTo(0);
    return walk.problem();
  });
  EXPECT_EQ(problem, "");
}

TEST(DescriptorLimit, EveryLevelHeldHoldsAShareOfTheOneBudget) {
  // Down and back up a chain deeper than the levels may hold: levels let go
  // give their shares back, levels found again take them, and what is
  // counted is what is open.
  TempDir dir;
  makeChain(dir.path(), 40);
  const std::string problem = inLimitedChild(12, dir.path(), [&](PosixFileSystem& fs) {
    DescriptorBudget* budget = fs.descriptorBudget();
    if (budget == nullptr) return std::string("no budget");
    const int besideLevels = openDescriptors() - 1;  // all but the starting directory's
    std::shared_ptr<const DirectoryHandle> root = testing::openPath(fs);
    std::shared_ptr<const DirectoryHandle> second;  // level 2, by a way of its own
    if (root) {
      if (const auto first = testing::openBelow(fs, *root, "a")) {
        second = testing::openBelow(fs, *first, "a");
      }
    }
    if (second == nullptr) return std::string("open level 2");
    ChainWalk walk(fs, root, 40);
    const auto checkCount = [&](const std::string& where) {
      const std::size_t held = budget->held(DescriptorBudget::Holder::kLevel);
      walk.check(held >= 1 && held <= budget->limit(DescriptorBudget::Holder::kLevel),
                 "levels held at " + where + ": " + std::to_string(held));
      walk.check(openDescriptors() == besideLevels + static_cast<int>(held),
                 "descriptors open at " + where);
    };
    for (int level = 1; level <= 40; ++level) {
      walk.descendTo(level);
      checkCount("level " + std::to_string(level) + " going down");
    }
    // Level 2, let go long since, found again by name from the start.
    walk.check(testing::describeListing(fs, *second).size() == 4, "listing of level 2");
    checkCount("level 2 found again");
    for (int level = 39; level >= 0; --level) {
      walk.ascendTo(level);
      checkCount("level " + std::to_string(level) + " going up");
    }
    walk.leave();
    root.reset();
    second.reset();
    walk.check(budget->held(DescriptorBudget::Holder::kLevel) == 0, "levels held at the end");
    return walk.problem();
  });
  EXPECT_EQ(problem, "");
}

TEST(DescriptorLimit, AHandleKeepsItsDirectoryAfterTheLevelIsLetGo) {
  TempDir dir;
  makeChain(dir.path(), 40);
  const std::string problem = inLimitedChild(12, dir.path(), [&](PosixFileSystem& fs) {
    ChainWalk walk(fs, testing::openPath(fs), 40);
    walk.descendTo(2);
    const std::shared_ptr<const DirectoryHandle> handle =
        testing::openPath(fs, "a/a");  // a handle of its own
    walk.descendTo(40);
    const Result<OpenFile> file = testing::openByName(fs, *handle, "f.txt");
    char text[4] = "";
    std::size_t count = 0;
    walk.check(file.ok() && file->readChunk(text, sizeof text, &count).ok() &&
                   std::string(text, count) == "2",
               "read f.txt of level 2");
    return walk.problem();
  });
  EXPECT_EQ(problem, "");
}

TEST(DescriptorLimit, RunningOutOfDescriptorsLetsFarLevelsGo) {
  TempDir dir;
  makeChain(dir.path(), 40);
  const std::string problem = inLimitedChild(25, dir.path(), [&](PosixFileSystem& fs) {
    ChainWalk walk(fs, testing::openPath(fs), 40);
    walk.descendTo(20);
    // Files held open take every descriptor left, first when
    // opened, then when the walk enters and lists further down.
    std::vector<std::unique_ptr<OpenFile>> files;
    for (int i = 0; i < 15; ++i) {
      Result<OpenFile> file = testing::openByName(fs, walk.current(), "f.txt");
      walk.check(file.ok(), "open f.txt, time " + std::to_string(i + 1));
      files.push_back(std::move(file.value));
    }
    walk.descendTo(40);
    files.clear();
    walk.ascendTo(0);
    return walk.problem();
  });
  EXPECT_EQ(problem, "");
}

TEST(DescriptorLimit, WithEveryDescriptorTakenTheCurrentLevelIsNeverLetGo) {
  TempDir dir;
  makeChain(dir.path(), 40);
  const std::string problem = inLimitedChild(12, dir.path(), [&](PosixFileSystem& fs) {
    ChainWalk walk(fs, testing::openPath(fs), 40);
    walk.descendTo(30);  // far levels were let go on the way
    std::vector<int> taken;
    const auto takeEvery = [&] {
      for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    };
    // Every listing needs a descriptor of its own: the levels still held
    // between the start and here give theirs, one lot each time, until only
    // the start's and the current one's are left.
    Listing listing;
    Status listed;
    int rounds = 0;
    for (takeEvery(); rounds < 64 && (listed = fs.list(walk.current(), &listing)).ok();
         takeEvery()) {
      walk.check(listing.entries.size() == 4, "listing of level 30");
      ++rounds;
    }
    walk.check(rounds > 0, "listed while levels could go");
    walk.check(listed.code() == EMFILE, "out of descriptors once none can go");
    for (const int fd : taken) ::close(fd);
    // Level 1 moves away: no level let go could be found again by name now,
    // but the current one was never let go.
    walk.check(std::rename((dir / "a").c_str(), (dir / "moved").c_str()) == 0, "move level 1");
    walk.checkListing();
    return walk.problem();
  });
  EXPECT_EQ(problem, "");
}

TEST(DescriptorLimit, ALevelEnteredThroughALinkIsFoundAgainByName) {
  TempDir dir;
  makeChain(dir / "real", 30);
  testing::makeDirectories(dir / "c");
  ASSERT_EQ(::symlink("../real", (dir / "c/l").c_str()), 0);
  const std::string problem = inLimitedChild(10, dir.path(), [&](PosixFileSystem& fs) {
    const auto root = testing::openPath(fs);
    auto c = testing::openPath(fs, "c");
    auto link = c ? testing::openBelow(fs, *c, "l") : nullptr;
    ChainWalk walk(fs, link, 30);
    walk.check(root && c && link, "enter the link");
    if (!walk.problem().empty()) return walk.problem();
    const DirectoryId cId = c->id();
    walk.descendTo(30);
    walk.ascendTo(0);
    link.reset();
    walk.leave();  // lets go of the link's level
    // The link's own parent is the start; the walk came from c, and is in c.
    walk.check(c->id() == cId, "the id of c");
    walk.check(testing::describeListing(fs, *c) == std::vector<std::string>{"./", "../", "l/"},
               "listing of c");
    walk.check(testing::describeListing(fs, *root) ==
                   std::vector<std::string>{"./", "../", "c/", "real/"},
               "listing of the start");
    return walk.problem();
  });
  EXPECT_EQ(problem, "");
}

TEST(DescriptorLimit, ATreeChangedMeanwhileIsNoticedAndNotReadFrom) {
  TempDir dir;
  makeChain(dir.path(), 40);
  const std::string problem = inLimitedChild(10, dir.path(), [&](PosixFileSystem& fs) {
    const auto root = testing::openPath(fs);
    const auto first = root ? testing::openBelow(fs, *root, "a") : nullptr;
    ChainWalk walk(fs, first, 40, 1);
    walk.descendTo(40);
    walk.ascendTo(2);
    // Level 2 moves away; a new directory takes the place of level 1,
    // which was let go long ago.
    walk.check(std::rename((dir / "a/a").c_str(), (dir / "moved").c_str()) == 0 &&
                   std::rename((dir / "a").c_str(), (dir / "gone").c_str()) == 0 &&
                   ::mkdir((dir / "a").c_str(), 0755) == 0,
               "change the tree");
    Listing listing;
    const Status back = fs.list(*first, &listing);
    walk.check(back.code() == kErrorTreeChanged, "listing level 1 fails");
    walk.check(fs.describe(back) == "a directory above it was moved or replaced during the scan",
               "the reason");
    walk.check(listing.entries.empty(), "nothing listed");
    walk.check(!testing::openByName(fs, *first, "f.txt").ok(), "nothing opened");
    walk.checkListing();  // level 2, where the walk is, still is what it was
    return walk.problem();
  });
  EXPECT_EQ(problem, "");
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOneAtStart) {
  EXPECT_EQ(testing::runInChild([] {
              const struct rlimit low = {64, 256};
              if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("cannot lower");
              prepareProcess();
              struct rlimit now;
              ::getrlimit(RLIMIT_NOFILE, &now);
              return std::to_string(now.rlim_cur) + " of " + std::to_string(now.rlim_max);
            }),
            "256 of 256");
}

TEST(DescriptorLimit, ATreeFarDeeperThanTheLimitIsCataloguedWhole) {
  TempDir dir;
  const int depth = 600;
  std::string path = dir / "t";
  std::string relPath = "\\";
  std::string processing;
  std::string middle;  // relPath of level 300
  writeFile(path + "/top.txt", "x");
  for (int level = 1; level <= depth; ++level) {
    path += "/d";
    relPath += "d\\";
    processing += "  Processing: " + relPath + "\n";
    if (level == 300) {
      middle = relPath;
      writeFile(path + "/z.txt", "y");  // listed after d: read once the walk is back
    }
  }
  writeFile(path + "/leaf.txt", "abc");
  testing::ChildSetup setup;
  setup.openFileLimit = 256;
  const auto r = testing::runDirtally({"t"}, dir.path(), setup);
  const std::string csv = "leaf.txt,3,352441C2," + relPath + ",\r\nz.txt,1,FBDB2615," + middle +
                          ",\r\ntop.txt,1,8CDC1683,\\,\r\n";
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kBanner) + "  Handling: t\n" + processing +
                       "Scanning for dupes and errors....\n"
                       "  File count:\n    .txt: 3\n\n  " +
                       std::to_string(csv.size()) + " bytes used\n  Written: t_3.csv\n");
  EXPECT_EQ(readFile(dir / "t_3.csv"), csv);
}

// Many short runs of files, two levels deep: t/d0 to t/d99, each with
// `files` files and as many in its subfolder s.
void writeShortRuns(const TempDir& dir, int files) {
  for (int d = 0; d < 100; ++d) {
    const std::string top = dir / ("t/d" + std::to_string(d));
    for (int f = 0; f < files; ++f) {
      writeFile(top + "/f" + std::to_string(f) + ".txt", std::to_string(d * 10 + f));
      writeFile(top + "/s/g" + std::to_string(f) + ".txt", std::to_string(d * 100 + f));
    }
  }
}

TEST(DescriptorLimit, ReaderThreadsKeepWithinALowLimit) {
  // Many short runs of files, two levels deep, and files large enough to be
  // read in pieces: under these limits eight readers with their runs and
  // pieces would want more descriptors than there are. However many threads
  // the limit leaves, the run reads every file, as one thread does.
  TempDir dir;
  writeShortRuns(dir, 4);
  for (int d = 3; d < 100; d += 23) {
    writeFile(dir / ("t/d" + std::to_string(d) + "/big.bin"),
              std::string((9 << 20) + d, static_cast<char>(d)));
  }
  testing::ChildSetup one;
  one.environment = {"DIRTALLY_THREADS=1"};
  const auto reference = testing::runDirtally({"t"}, dir.path(), one);
  ASSERT_EQ(reference.exitStatus, 0);
  ASSERT_EQ(reference.err, "");
  const std::string csv = readFile(dir / "t_805.csv");
  ASSERT_NE(reference.out.find("  Written: t_805.csv\n"), std::string::npos) << reference.out;
  // Twice each: too many descriptors wanted shows only now and then.
  for (const std::uint64_t limit : {20, 20, 32, 32, 48, 48}) {
    testing::ChildSetup setup;
    setup.environment = {"DIRTALLY_THREADS=8"};
    setup.openFileLimit = limit;
    ASSERT_EQ(::unlink((dir / "t_805.csv").c_str()), 0);
    const auto r = testing::runDirtally({"t"}, dir.path(), setup);
    EXPECT_EQ(r.exitStatus, 0) << limit;
    EXPECT_EQ(r.err, "") << limit;
    EXPECT_EQ(r.out, reference.out) << limit;
    EXPECT_TRUE(readFile(dir / "t_805.csv") == csv) << limit;
  }
}

// The fewest descriptors a walk can do with: the three standard streams,
// the starting directory and the level being listed, and one more. Every
// time a level must be let go there is a single one that may go, and it goes:
// the tree is catalogued whole, with one reader and with four.
TEST(DescriptorLimit, WithTheFewestDescriptorsEveryDirectoryIsWalked) {
  if (testing::sanitizerBuild()) {
    GTEST_SKIP() << "a sanitizer's runtime takes descriptors of its own (a pipe to look at memory)";
  }
  TempDir dir;
  writeFile(dir / "t/a/b/c/d/x.txt", "1");
  writeFile(dir / "t/a/b/z.txt", "3");
  writeFile(dir / "t/e/f/g/y.txt", "2");
  const std::string csv =
      "x.txt,1,83DCEFB7,\\a\\b\\c\\d\\,\r\nz.txt,1,6DD28E9B,\\a\\b\\,\r\n"
      "y.txt,1,1AD5BE0D,\\e\\f\\g\\,\r\n";
  for (const char* threads : {"DIRTALLY_THREADS=1", "DIRTALLY_THREADS=4"}) {
    SCOPED_TRACE(threads);
    testing::ChildSetup setup;
    setup.environment = {threads};
    setup.openFileLimit = 6;
    const auto r = testing::runDirtally({"t"}, dir.path(), setup);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(kBanner) +
                         "  Handling: t\n"
                         "  Processing: \\a\\\n  Processing: \\a\\b\\\n"
                         "  Processing: \\a\\b\\c\\\n  Processing: \\a\\b\\c\\d\\\n"
                         "  Processing: \\e\\\n  Processing: \\e\\f\\\n"
                         "  Processing: \\e\\f\\g\\\n"
                         "Scanning for dupes and errors....\n"
                         "  File count:\n    .txt: 3\n\n  " +
                         std::to_string(csv.size()) + " bytes used\n  Written: t_3.csv\n");
    EXPECT_EQ(readFile(dir / "t_3.csv"), csv);
  }
}

// Every descriptor taken, one by a file being read on another thread: a file
// opened now waits until that one is given back, and is read, instead of
// being told unreadable. With no file of the walk's open, nothing will come
// back, and the open fails at once.
TEST(DescriptorLimit, AFileThatFindsNoDescriptorFreeWaitsForOneGivenBack) {
  if (testing::sanitizerBuild()) {
    GTEST_SKIP() << "a sanitizer's runtime takes descriptors of its own (a pipe to look at memory)";
  }
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  writeFile(dir / "t/b.txt", "def");
  const std::string problem = inLimitedChild(8, dir.path(), [&](PosixFileSystem& fs) {
    const auto t = testing::openPath(fs, "t");
    if (!t) return std::string("open t");
    std::vector<int> taken;
    const auto takeEvery = [&] {
      for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    };
    // The thread is started before the table is full: starting one may
    // take a descriptor (a sanitizer's runtime does).
    Result<OpenFile> held = Status::error(ENOENT);
    std::promise<void> full;
    std::thread reader([&] {
      full.get_future().wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      held.value.reset();
    });
    takeEvery();
    ::close(taken.back());
    taken.pop_back();
    held = testing::openByName(fs, *t, "a.txt");
    full.set_value();
    Result<OpenFile> waited = testing::openByName(fs, *t, "b.txt");
    reader.join();
    if (!held.status.ok()) return std::string("open a.txt");
    char text[8];
    std::size_t count = 0;
    if (!waited.ok()) return "b.txt: " + fs.describe(waited.status);
    if (!waited->readChunk(text, sizeof text, &count).ok() || std::string(text, count) != "def") {
      return std::string("read b.txt");
    }
    waited.value.reset();
    takeEvery();
    const Result<OpenFile> none = testing::openByName(fs, *t, "a.txt");
    for (const int fd : taken) ::close(fd);
    return none.status.code() == EMFILE ? std::string() : "a.txt, none open: " + fs.describe(none.status);
  });
  EXPECT_EQ(problem, "");
}

// One descriptor fewer than that (with a check, which holds its catalogue
// open, one more than that): not one file could be read. The run says so
// before it scans, with the limit and the fewest it needs, and ends with
// exit status 1 (2 for a check, which cannot be made), writing nothing.
TEST(DescriptorLimit, ALimitThatLeavesNoneForReadingEndsTheRunBeforeTheScan) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  writeFile(dir / "t.csv", "a.txt,3,352441C2,\\,\r\n");
  struct Case {
    std::vector<std::string> args;
    std::uint64_t limit;
    int exitStatus;
    std::string out;
    std::string fewest;  // as the standard streams alone are held
  };
  const Case cases[] = {
      {{"t"}, 5, 1, std::string(kBanner), "6"},
      {{"--check", "t.csv", "t"}, 6, 2, "", "7"},
  };
  if (testing::sanitizerBuild()) {
    GTEST_SKIP() << "a sanitizer's runtime takes descriptors of its own (a pipe to look at memory)";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " under a limit of " + std::to_string(c.limit));
    testing::ChildSetup setup;
    setup.openFileLimit = c.limit;
    const auto r = testing::runDirtally(c.args, dir.path(), setup);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "dirtally: the limit on open files (" + std::to_string(c.limit) +
                         ") leaves none for reading; " + c.fewest + " at least are needed\n");
    EXPECT_EQ(testing::directoryNames(dir.path()), (std::vector<std::string>{"t", "t.csv"}));
  }
}

// What a scan of `fs`'s directory "t" printed and stored, as one text.
std::string scanText(FileSystem& fs, unsigned readers, unsigned listers) {
  std::ostringstream out, err;
  Catalogue catalogue;
  ScanSettings settings;
  settings.readers = readers;
  settings.listers = listers;
  scanDirectory(Options(), catalogue, fs, testing::openPath(fs, "t"), "t", out, err, settings);
  std::string text = out.str() + "--\n" + err.str() + "--\n";
  text += catalogue.csvLines.joined();
  return text;
}

// The most descriptors seen open as the walker hands files on; the limit
// itself where none was free to look.
std::atomic<int> mostOpen{0};
void countOpenAsTheWalkerHandsOn(PoolStallPoint point) {
  if (point != PoolStallPoint::kWalkerSlot) return;
  const int open = openDescriptors();
  const int seen = open < 0 ? INT_MAX : open;
  for (int most = mostOpen; seen > most && !mostOpen.compare_exchange_weak(most, seen);) {
  }
}

TEST(DescriptorLimit, OneReaderKeepsTheFilesOpenedAheadForItWithinALowLimit) {
  // With one reader the walker opens each file as it hands it on, each
  // with a share of the descriptors for files opened ahead: a folder of
  // 3,000 files under a limit of 24 never takes them all, and every file is
  // read, as when the reader opens each itself.
  TempDir dir;
  for (int f = 0; f < 3000; ++f) writeFile(dir / ("t/f" + std::to_string(f)), std::to_string(f));
  PosixFileSystem alone(dir.path());
  const std::string reference = scanText(alone, 4, 0);
  ASSERT_NE(reference.find("f2999,4,"), std::string::npos);
  const std::string problem = inLimitedChild(24 - openDescriptors(), dir.path(), [&](PosixFileSystem& fs) {
    mostOpen = 0;
    setPoolStallHook(countOpenAsTheWalkerHandsOn);
    const std::string text = scanText(fs, 1, 0);
    setPoolStallHook(nullptr);
    std::string problem;
    if (text != reference) problem += "not what one reader reads without a limit; ";
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (mostOpen >= static_cast<int>(limit.rlim_cur)) {
      problem += "every descriptor taken as the walker handed files on";
    }
    return problem;
  });
  EXPECT_EQ(problem, "");
  // And the whole run, as the user starts it.
  testing::ChildSetup one;
  one.environment = {"DIRTALLY_THREADS=1"};
  const auto unlimited = testing::runDirtally({"t"}, dir.path(), one);
  ASSERT_EQ(unlimited.exitStatus, 0);
  const std::string csv = readFile(dir / "t_3000.csv");
  ASSERT_EQ(::unlink((dir / "t_3000.csv").c_str()), 0);
  one.openFileLimit = 24;
  const auto limited = testing::runDirtally({"t"}, dir.path(), one);
  EXPECT_EQ(limited.exitStatus, 0);
  EXPECT_EQ(limited.err, "");
  EXPECT_EQ(limited.out, unlimited.out);
  EXPECT_TRUE(readFile(dir / "t_3000.csv") == csv);
}

TEST(DescriptorLimit, FoldersListedAheadKeepWithinALowLimit) {
  // A hundred folders of two levels each, listed ahead by eight threads
  // beside eight readers, under limits that leave far fewer descriptors than
  // they would all want: every folder is listed and every file read, as when
  // the walker lists each folder itself.
  TempDir dir;
  writeShortRuns(dir, 3);
  PosixFileSystem alone(dir.path());
  const std::string reference = scanText(alone, 1, 0);
  ASSERT_NE(reference.find("g2.txt,3,"), std::string::npos);
  for (const int spare : {12, 24, 40, 64, 64}) {
    EXPECT_EQ(inLimitedChild(spare, dir.path(),
                             [](PosixFileSystem& fs) { return scanText(fs, 8, 8); }),
              reference)
        << spare << " to spare";
  }
}

}  // namespace
}  // namespace dirtally
