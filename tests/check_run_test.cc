// The check run in-process, on the in-memory file system: what it reads and
// writes, and what a tree seen only in part does to its report.
#include "app/check_run.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/memory/memory_file_system.h"
#include "test_support.h"

namespace dirtally {
namespace {

struct Outcome {
  RunResult result;
  std::string out;
  std::string err;
};

Outcome check(MemoryFileSystem& fs, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const RunResult result = run(args, fs, out, err);
  return {result, out.str(), err.str()};
}

TEST(CheckRun, ReadsTheCatalogueAndTheTreeAndWritesNothing) {
  MemoryFileSystem fs;
  fs.addFile("t/a.txt", "abc");
  fs.addFile("t/sub/b.txt", "x");
  fs.addFile("t_2.csv", "a.txt,3,352441C2,\\,\r\nb.txt,1,8CDC1683,\\sub\\,\r\n");
  const Outcome o = check(fs, {"dirtally", "--check", "t_2.csv", "t"});
  EXPECT_EQ(o.result, RunResult::kOk);
  EXPECT_EQ(exitStatus(o.result), 0);
  EXPECT_EQ(o.out,
            "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n");
  EXPECT_EQ(o.err, "");
  for (const std::string& call : fs.calls()) EXPECT_FALSE(call.starts_with("replace")) << call;
}

TEST(CheckRun, FilesOfADirectoryThatCannotBeListedAreUnreadableForItsReason) {
  MemoryFileSystem fs;
  fs.addFile("t/a.txt", "abc");
  fs.addFile("t/sub/b.txt", "x");
  fs.failListing("t/sub", EACCES);
  fs.addFile("t_2.csv", "a.txt,3,352441C2,\\,\r\nb.txt,1,8CDC1683,\\sub\\,\r\n");
  const Outcome o = check(fs, {"dirtally", "--check", "t_2.csv", "t"});
  EXPECT_EQ(o.result, RunResult::kCheckDiffers);
  EXPECT_EQ(exitStatus(o.result), 1);
  EXPECT_EQ(o.out,
            "UNREADABLE \\sub\\b.txt: Permission denied\n"
            "checked 2 files: 1 unchanged, 0 changed, 0 moved, 0 missing, 1 unreadable, 0 new\n");
  EXPECT_EQ(o.err, "");
}

TEST(CheckRun, ACatalogueOrDirectoryThatCannotBeUsedEndsWithStatusTwo) {
  MemoryFileSystem fs;
  fs.addFile("t/a.txt", "abc");
  fs.addFile("bad.csv", "no catalogue\r\n");
  fs.addFile("t_1.csv", "a.txt,3,352441C2,\\,\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dirtally", "--check", "bad.csv", "t"},
        std::vector<std::string>{"dirtally", "--check", "none.csv", "t"},
        std::vector<std::string>{"dirtally", "--check", "t_1.csv", "none"}}) {
    const Outcome o = check(fs, args);
    EXPECT_EQ(o.result, RunResult::kCheckUnusable) << args.back();
    EXPECT_EQ(exitStatus(o.result), 2) << args.back();
    EXPECT_EQ(o.out, "") << args.back();
    EXPECT_NE(o.err, "") << args.back();
  }
  // Without its directory the command line asks for no check at all.
  MemoryFileSystem untouched;
  untouched.addFile("t_1.csv", "a.txt,3,352441C2,\\,\r\n");
  const Outcome o = check(untouched, {"dirtally", "--check", "t_1.csv"});
  EXPECT_EQ(o.result, RunResult::kUsageError);
  EXPECT_EQ(exitStatus(o.result), 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "dirtally: --check needs a catalogue and a directory: dirtally --check CATALOGUE.csv "
            "DIRECTORY\n");
  EXPECT_EQ(untouched.calls(), std::vector<std::string>{});
}

// Memory that runs out while the catalogue is read ends the check with the
// message, whichever thread reads it: beyond its first 64 KiB it is read on a
// thread of its own while the tree is scanned, with reader threads.
TEST(CheckRun, MemoryRunningOutWhileTheCatalogueIsReadEndsTheRunWithTheMessage) {
  for (const unsigned readers : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    MemoryFileSystem fs;
    fs.addFile("t/a.txt", "abc");
    std::string csv;
    for (int k = 0; k < 8000; ++k) csv += "a.txt,3,352441C2,\\,\r\n";
    fs.addFile("t_1.csv", csv);
    fs.failReadWithoutMemory("t_1.csv", 100 * 1024);
    std::ostringstream out, err;
    ScanSettings settings;
    settings.readers = readers;
    // The check could not be made.
    EXPECT_EQ(run({"dirtally", "--check", "t_1.csv", "t"}, fs, out, err, settings),
              RunResult::kCheckUnusable);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "dirtally: out of memory\n");
  }
}

// A catalogue broken near its end, checked against a tree of many files: the
// check stops with its message once the catalogue is read, and reads no more
// of the tree than what was already under way. Every open of the tree's
// files waits until the catalogue has been read to its end, and then takes a
// while, as on a slow disk; without a thread to read the catalogue beside
// the scan, it is read, and refused, before the scan.
TEST(CheckRun, ABrokenCatalogueStopsTheCheckBeforeTheTreeIsRead) {
  for (const unsigned readers : {1u, 2u}) {
    SCOPED_TRACE("readers " + std::to_string(readers));
    MemoryFileSystem fs;
    std::string catalogue;
    for (int k = 0; k < 200; ++k) {
      char name[8];
      std::snprintf(name, sizeof name, "f%03d", k);
      fs.addFile(std::string("t/") + name, std::string(64 << 10, static_cast<char>(k)));
    }
    // Beyond what is read before the scan (64 KiB), not so long that taking
    // it apart, after its last read, lets many opens through.
    for (int k = 0; k < 6000; ++k) catalogue += "line" + std::to_string(k) + ",3,352441C2,\\,\r\n";
    catalogue += "broken\r\nlast,3,352441C2,\\,\r\n";
    fs.addFile("t_200.csv", catalogue);
    std::mutex mutex;
    std::condition_variable read;
    bool catalogueRead = false;
    int opensAfter = 0;
    fs.onCall([&](const std::string& call) {
      std::unique_lock lock(mutex);
      if (call == "read t_200.csv 0") {
        catalogueRead = true;
        read.notify_all();
      } else if (call.starts_with("open f")) {
        // Waited for in vain (the catalogue read only after the scan): the
        // opens go on, so that the test fails rather than hangs.
        if (!read.wait_for(lock, std::chrono::seconds(5), [&] { return catalogueRead; })) {
          catalogueRead = true;
        }
        ++opensAfter;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::ostringstream out, err;
    ScanSettings settings;
    settings.readers = readers;
    const RunResult result =
        run({"dirtally", "--check", "t_200.csv", "t"}, fs, out, err, settings);
    EXPECT_EQ(result, RunResult::kCheckUnusable);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "dirtally: not a catalogue 't_200.csv': line 6001, the line does not end with a "
              "comma: 'broken'\n");
    // Those already waiting to open, and those that came while the catalogue
    // was taken apart (a sanitizer's build is slow at it); not the 200 files
    // of the tree.
    EXPECT_LE(opensAfter, readers == 1 ? 0 : 40);
  }
}

}  // namespace
}  // namespace dirtally
