// The update run and the check that tells damage, in-process on the
// in-memory file system, whose clock moves only when told and which logs
// every file it opens: an update gives the console text and the catalogue of
// a plain run, and reads exactly the files its older catalogue cannot prove
// unchanged.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/run.h"
#include "output/times_file.h"
#include "platform/memory/memory_file_system.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "scan/reader_pool.h"
#include "memory_calls.h"
#include "test_support.h"

namespace dirtally {
namespace {

struct Outcome {
  RunResult result;
  std::string out;
  std::string err;
  std::vector<std::string> reads;  // the files of the tree opened, sorted
};

constexpr FileTime kStart{1'700'000'000, 0};

Outcome runOf(MemoryFileSystem& fs, const std::vector<std::string>& args, unsigned readers = 1) {
  const std::size_t from = fs.calls().size();
  std::ostringstream out, err;
  ScanSettings settings;
  settings.readers = readers;
  Outcome o{run(args, fs, out, err, settings), out.str(), err.str(), {}};
  for (std::size_t k = from; k < fs.calls().size(); ++k) {
    const std::string& call = fs.calls()[k];
    if (!call.starts_with("open ") || call.ends_with(".csv") || call.ends_with(".times")) continue;
    o.reads.push_back(call.substr(5));
  }
  std::sort(o.reads.begin(), o.reads.end());
  return o;
}

std::string content(const MemoryFileSystem& fs, const std::string& path) {
  return fs.fileContent(path).value_or("<none>");
}

// Writes new bytes to `path` in the fake and puts its modification time back,
// as an edit followed by `touch -r` does: only the change time tells.
void rewriteKeepingModified(MemoryFileSystem& fs, const std::string& path, std::string bytes) {
  const std::size_t slash = path.rfind('/');
  FileStamp before;
  ASSERT_TRUE(fs.fileStamp(*testing::openPath(fs, path.substr(0, slash)),
                           testing::entryNamed(path.substr(slash + 1)), &before)
                  .ok());
  fs.addFile(path, std::move(bytes));
  fs.setModified(path, before.modified);
}

class UpdateRun : public ::testing::TestWithParam<unsigned> {
 protected:
  UpdateRun() { fs_.setClock(kStart); }
  Outcome update(const std::string& old = {}) {
    std::vector<std::string> args{"dirtally", "--update"};
    if (!old.empty()) args.push_back(old);
    args.push_back("t");
    return runOf(fs_, args, GetParam());
  }
  Outcome plain() { return runOf(fs_, {"dirtally", "t"}, GetParam()); }
  // `count` files t/f<k>.txt, k of `width` digits, catalogued with their
  // times by an update, the clock moved on far enough for them to be trusted.
  void catalogueFlatTree(int count, int width) {
    for (int k = 0; k < count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "t/f%0*d.txt", width, k);
      fs_.addFile(name, "content " + std::to_string(k));
    }
    fs_.advanceClock(10);
    ASSERT_EQ(update().result, RunResult::kOk);
    fs_.advanceClock(10);
  }
  MemoryFileSystem fs_;
};

TEST_P(UpdateRun, WritesThePlainRunsCatalogueAndTheStampOfEachLineBesideIt) {
  fs_.addFile("t/b.txt", "abc");
  fs_.addFile("t/sub/a.txt", "x");
  fs_.addFile("t/sub/a copy.txt", "x");
  fs_.advanceClock(5);
  const Outcome p = plain();
  const std::string csv = content(fs_, "t_3.csv");
  fs_.advanceClock(1);
  const Outcome u = update();
  EXPECT_EQ(u.result, RunResult::kOk);
  EXPECT_EQ(u.out, p.out);
  EXPECT_EQ(u.err, "");
  EXPECT_EQ(content(fs_, "t_3.csv"), csv);
  EXPECT_EQ(u.reads, (std::vector<std::string>{"a copy.txt", "a.txt", "b.txt"}));

  CatalogueTimes times;
  ASSERT_EQ(decodeTimes(content(fs_, "t_3.times"), csv, 3, &times), "");
  EXPECT_EQ(times.scanStart, (FileTime{kStart.seconds + 6, 0}));
  const auto t = testing::openPath(fs_, "t");
  const auto sub = testing::openPath(fs_, "t/sub");
  // In line order: b.txt, then the two in sub (the copy moved to dupes\).
  const std::vector<std::pair<const DirectoryHandle*, std::string>> files = {
      {t.get(), "b.txt"}, {sub.get(), "a copy.txt"}, {sub.get(), "a.txt"}};
  ASSERT_EQ(times.stamps.size(), files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    FileStamp now;
    ASSERT_TRUE(fs_.fileStamp(*files[k].first, testing::entryNamed(files[k].second), &now).ok());
    EXPECT_EQ(times.stamps[k], now) << files[k].second;
  }
  EXPECT_TRUE(times.trusted(0));
}

TEST_P(UpdateRun, ReadsWhatWasEditedMovedCopiedOrReplacedAndTakesTheRest) {
  for (const char* path : {"t/append.txt", "t/inplace.txt", "t/rename.txt", "t/folder/x.txt",
                           "t/folder/y.txt", "t/orig.txt", "t/gone.txt", "t/replaced.txt",
                           "t/same.txt", "t/sub/keep.txt"}) {
    fs_.addFile(path, std::string("content of ") + path);
  }
  fs_.advanceClock(10);
  ASSERT_EQ(update().result, RunResult::kOk);
  fs_.advanceClock(10);
  fs_.addFile("t/append.txt", "content of t/append.txt, and more");
  // Changed in place, its modification time put back: only the change time tells.
  rewriteKeepingModified(fs_, "t/inplace.txt", "CONTENT OF T/INPLACE.TXT");
  fs_.rename("t/rename.txt", "t/renamed.txt");
  fs_.rename("t/folder", "t/moved");
  fs_.addFile("t/sub/copy.txt", content(fs_, "t/orig.txt"));
  fs_.remove("t/gone.txt");
  // Another file of the same size in its place, which may get the identity
  // the old one gave up.
  fs_.remove("t/replaced.txt");
  fs_.addFile("t/replaced.txt", "CONTENT OF T/REPLACED.TXT");
  fs_.advanceClock(1);

  const Outcome u = update("t_10.csv");
  const std::string updated = content(fs_, "t_10.csv");
  const Outcome p = plain();
  EXPECT_EQ(u.result, RunResult::kOk);
  EXPECT_EQ(u.out, p.out);
  EXPECT_EQ(updated, content(fs_, "t_10.csv"));
  EXPECT_EQ(u.err, "dirtally: 3 files unchanged since 't_10.csv' were not read; 7 were\n");
  EXPECT_EQ(u.reads, (std::vector<std::string>{"append.txt", "copy.txt", "inplace.txt",
                                                "renamed.txt", "replaced.txt", "x.txt", "y.txt"}));
  EXPECT_EQ(updated,
            "append.txt,33,7EE2982F,\\,\r\n"
            "inplace.txt,24,BD050865,\\,\r\n"
            "x.txt,25,2464C04E,\\moved\\,\r\n"
            "y.txt,25,1904E9FE,\\moved\\,\r\n"
            "orig.txt,21,F7819E64,\\,\r\n"
            "renamed.txt,23,AEBF3C08,\\,\r\n"
            "replaced.txt,25,AF65BD75,\\,\r\n"
            "same.txt,21,6BF22D25,\\,\r\n"
            "copy.txt,21,F7819E64,\\sub\\dupes\\,\r\n"
            "keep.txt,25,97C8B93D,\\sub\\,\r\n");
}

TEST_P(UpdateRun, AFileWrittenWithinTwoSecondsOfItsScanIsReadAgain) {
  // Made 5, 2 and 1 seconds before the scan, and in its second.
  fs_.addFile("t/old.txt", "o");
  fs_.advanceClock(3);
  fs_.addFile("t/edge.txt", "e");
  fs_.advanceClock(1);
  fs_.addFile("t/recent.txt", "r");
  fs_.advanceClock(1);
  fs_.addFile("t/now.txt", "n");
  ASSERT_EQ(update().result, RunResult::kOk);
  fs_.advanceClock(60);
  const Outcome u = update("t_4.csv");
  EXPECT_EQ(u.reads, (std::vector<std::string>{"now.txt", "recent.txt"}));
  EXPECT_EQ(u.err, "dirtally: 2 files unchanged since 't_4.csv' were not read; 2 were\n");
}

TEST_P(UpdateRun, ADiskMountedUnderAnotherDeviceNumberIsReadNoMore) {
  fs_.addFile("t/a.txt", "a");
  fs_.addFile("t/sub/b.txt", "b");
  fs_.advanceClock(5);
  ASSERT_EQ(update().result, RunResult::kOk);
  fs_.setDevice(42);
  const Outcome u = update("t_2.csv");
  EXPECT_EQ(u.reads, std::vector<std::string>{});
  EXPECT_EQ(u.err, "dirtally: 2 files unchanged since 't_2.csv' were not read; 0 were\n");
}

TEST_P(UpdateRun, TimesThatCannotBeTrustedAreNotUsedAndSaySo) {
  fs_.addFile("t/a.txt", "a");
  fs_.addFile("t/b.txt", "b");
  fs_.advanceClock(5);
  ASSERT_EQ(update().result, RunResult::kOk);
  const std::string times = content(fs_, "t_2.times");
  fs_.addFile("other/c.txt", "c");
  ASSERT_EQ(runOf(fs_, {"dirtally", "--update", "other"}).result, RunResult::kOk);
  const std::string foreign = content(fs_, "other_1.times");
  std::string flipped = times;
  flipped[60] ^= 4;
  std::string later = times;
  later[8] = 7;
  struct Case {
    const char* what;
    std::string times;  // empty: none
    std::string line;
  };
  const std::string read = "; every file is read\n";
  const Case cases[] = {
      {"missing", "",
       "dirtally: warning: cannot read the times 't_2.times': No such file or directory" + read},
      {"truncated", times.substr(0, times.size() - 5),
       "dirtally: warning: not using the times 't_2.times': it is cut short" + read},
      {"corrupt", flipped,
       "dirtally: warning: not using the times 't_2.times': it is damaged: its checksum does not "
       "match" +
           read},
      {"of another version", later,
       "dirtally: warning: not using the times 't_2.times': it is of version 7, not 1" + read},
      {"foreign", foreign,
       "dirtally: warning: not using the times 't_2.times': it belongs to other catalogue bytes" +
           read},
      {"no times file", "a.txt,1,E8B7BE43,\\,\r\n",
       "dirtally: warning: not using the times 't_2.times': it is no times file" + read},
  };
  const std::string csv = content(fs_, "t_2.csv");
  for (const Case& c : cases) {
    fs_.remove("t_2.times");
    if (!c.times.empty()) fs_.addFile("t_2.times", c.times);
    fs_.addFile("t_2.csv", csv);
    const Outcome u = update("t_2.csv");
    EXPECT_EQ(u.result, RunResult::kOk) << c.what;
    EXPECT_EQ(u.reads, (std::vector<std::string>{"a.txt", "b.txt"})) << c.what;
    EXPECT_EQ(u.err, c.line + "dirtally: 0 files unchanged since 't_2.csv' were not read; 2 were\n")
        << c.what;
  }
  const Outcome missing = update("nothing.csv");
  EXPECT_EQ(missing.reads, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(missing.err,
            "dirtally: warning: cannot read catalogue 'nothing.csv': No such file or "
            "directory" +
                read + "dirtally: 0 files unchanged since 'nothing.csv' were not read; 2 were\n");
}

// The times file is read while the older catalogue is: the catalogue's
// reading, held as it opens until the times file is opened too (a while at
// most), finds it opened.
TEST_P(UpdateRun, TheTimesAreReadWhileTheOlderCatalogueIs) {
  fs_.addFile("t/a.txt", "a");
  fs_.addFile("t/b.txt", "b");
  fs_.advanceClock(5);
  ASSERT_EQ(update().result, RunResult::kOk);
  fs_.advanceClock(1);
  std::atomic<bool> timesOpened{false};
  bool timesOpenedMeanwhile = false;
  fs_.onCall([&](const std::string& call) {
    if (call == "open t_2.times") timesOpened = true;
    if (call != "open t_2.csv") return;
    for (int k = 0; k < 2000 && !timesOpened; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    timesOpenedMeanwhile = timesOpened;
  });
  const Outcome u = update("t_2.csv");
  fs_.onCall(nullptr);
  EXPECT_TRUE(timesOpenedMeanwhile);
  EXPECT_EQ(u.result, RunResult::kOk);
  EXPECT_EQ(u.reads, std::vector<std::string>{});
  EXPECT_EQ(u.err, "dirtally: 2 files unchanged since 't_2.csv' were not read; 0 were\n");
}

// With reader threads the catalogue is written on a thread of its own, and
// the times are written as soon as its bytes are known, while it is put on
// stable storage: held there until the times were begun, it is. Either
// way the times take their place only after the catalogue has taken its.
TEST_P(UpdateRun, TheTimesAreWrittenWhileTheCatalogueIsAndTakeTheirPlaceAfterIt) {
  fs_.addFile("t/a.txt", "abc");
  fs_.addFile("t/b.txt", "def");
  fs_.advanceClock(5);
  const bool inBackground = GetParam() > 1;
  static std::atomic<bool> timesBegun;
  static std::atomic<bool> timesBegunFirst;
  static std::atomic<bool> catalogueInPlace;
  static std::atomic<bool> timesInPlaceAfter;
  timesBegun = timesBegunFirst = catalogueInPlace = timesInPlaceAfter = false;
  fs_.onCall([inBackground](const std::string& call) {
    if (call == "replace t_2.times") timesBegun = true;
    if (call == "commit t_2.csv") {
      for (int k = 0; inBackground && k < 2000 && !timesBegun; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      timesBegunFirst = timesBegun.load();
      catalogueInPlace = true;
    }
    if (call == "commit t_2.times") timesInPlaceAfter = catalogueInPlace.load();
  });
  const Outcome u = update();
  fs_.onCall(nullptr);
  EXPECT_EQ(u.result, RunResult::kOk);
  EXPECT_EQ(u.err, "");
  EXPECT_EQ(timesBegunFirst, inBackground);
  EXPECT_TRUE(timesInPlaceAfter);
  CatalogueTimes times;
  EXPECT_EQ(decodeTimes(content(fs_, "t_2.times"), content(fs_, "t_2.csv"), 2, &times), "");
}

// A catalogue that cannot take its place (a folder has its name) leaves the
// times beside it alone, those written for it let go with no temporary left.
TEST_P(UpdateRun, ACatalogueNotPutInPlaceLeavesTheTimesThere) {
  fs_.addFile("t/a.txt", "a");
  fs_.addDirectory("t_1.csv");
  fs_.addFile("t_1.times", "old");
  const Outcome u = update();
  EXPECT_EQ(u.result, RunResult::kCsvNotWritten);
  EXPECT_EQ(u.err, "dirtally: cannot write 't_1.csv': Is a directory\n");
  EXPECT_EQ(content(fs_, "t_1.times"), "old");
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(content(fs_, temporaryName(processId(), attempt)), "<none>") << attempt;
  }
}

TEST_P(UpdateRun, TimesThatCannotBeWrittenAreAnErrorAndLeaveTheCatalogue) {
  fs_.addFile("t/a.txt", "a");
  fs_.onCall([&](const std::string& call) {
    if (call == "replace t_1.times") fs_.failReplace(ENOSPC);
  });
  const Outcome u = update();
  EXPECT_EQ(u.result, RunResult::kCsvNotWritten);
  EXPECT_EQ(exitStatus(u.result), 1);
  EXPECT_EQ(u.err, "dirtally: cannot write 't_1.times': No space left on device\n");
  EXPECT_EQ(content(fs_, "t_1.csv"), "a.txt,1,E8B7BE43,\\,\r\n");
  EXPECT_EQ(content(fs_, "t_1.times"), "<none>");
}

TEST_P(UpdateRun, FiftyRoundsOfRandomEditsGiveThePlainRunsTextAndCatalogue) {
  std::mt19937 random(34);
  const auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  std::vector<std::string> files;
  const auto bytes = [&](std::size_t n) {
    std::string text(n, ' ');
    for (char& c : text) c = static_cast<char>('a' + pick(4));  // copies come by chance
    return text;
  };
  for (int k = 0; k < 300; ++k) {
    files.push_back("t/d" + std::to_string(k % 17) + "/e" + std::to_string(k % 5) + "/f" +
                    std::to_string(k) + ".txt");
    fs_.addFile(files.back(), bytes(1 + pick(3)));
  }
  std::string old;
  long notRead = 0;
  std::size_t read = 0;
  for (int round = 0; round < 50; ++round) {
    fs_.advanceClock(static_cast<std::int64_t>(pick(4)));
    for (std::size_t edits = 1 + pick(12); edits > 0 && !files.empty(); --edits) {
      const std::size_t k = pick(files.size());
      const std::string& path = files[k];
      switch (pick(7)) {
        case 0:  // appended to
          fs_.addFile(path, content(fs_, path) + bytes(1));
          break;
        case 1:  // rewritten, same size, its modification time put back
          rewriteKeepingModified(fs_, path, bytes(content(fs_, path).size()));
          break;
        case 2: {  // renamed
          const std::string to = path.substr(0, path.rfind('/') + 1) + "r" +
                                 std::to_string(round) + "_" + std::to_string(k) + ".txt";
          fs_.rename(path, to);
          files[k] = to;
          break;
        }
        case 3: {  // copied
          const std::string to = "t/d" + std::to_string(pick(17)) + "/c" +
                                 std::to_string(round) + "_" + std::to_string(k) + ".txt";
          fs_.addFile(to, content(fs_, path));
          files.push_back(to);
          break;
        }
        case 4:  // deleted
          fs_.remove(path);
          files.erase(files.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        case 5: {  // replaced by another of the same size
          const std::size_t size = content(fs_, path).size();
          fs_.remove(path);
          fs_.addFile(path, bytes(size));
          break;
        }
        case 6: {  // its folder moved
          const std::string folder = path.substr(0, path.rfind('/'));
          const std::string to = "t/m" + std::to_string(round) + "_" + std::to_string(k);
          fs_.rename(folder, to);
          for (std::string& f : files) {
            if (f.starts_with(folder + "/")) f = to + f.substr(folder.size());
          }
          break;
        }
      }
    }
    const Outcome u = update(old);
    ASSERT_EQ(u.result, RunResult::kOk) << round;
    const std::string name = "t_" + std::to_string(files.size()) + ".csv";
    const std::string updated = content(fs_, name);
    const Outcome p = plain();
    ASSERT_EQ(u.out, p.out) << round;
    ASSERT_EQ(updated, content(fs_, name)) << round;
    if (!old.empty()) {
      // "dirtally: K files unchanged since '...' were not read; R were"
      const std::size_t at = u.err.find("dirtally: ");
      ASSERT_NE(at, std::string::npos) << u.err;
      notRead += std::stol(u.err.substr(at + 10));
      read += u.reads.size();
    }
    old = name;
  }
  // Most files are taken, the edited ones read.
  EXPECT_GT(notRead, 49 * 250);
  EXPECT_GT(read, 49u * 3);
}

// Eight: one of them lists ahead.
INSTANTIATE_TEST_SUITE_P(Readers, UpdateRun, ::testing::Values(1u, 3u, 8u),
                         [](const auto& info) { return "readers" + std::to_string(info.param); });

// Readers held where they have taken a batch, until the walker, finding them
// behind, has stamped files itself (a while at most: where it never does,
// the test fails on its count).
struct ReadersBehind {
  static inline std::atomic<unsigned> walkerStamps{0};
  static void hook(PoolStallPoint at) {
    if (at == PoolStallPoint::kWalkerStamps) {
      walkerStamps.fetch_add(1);
    } else if (at == PoolStallPoint::kFilesTaken) {
      for (int k = 0; k < 2000 && walkerStamps.load() < 20; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
};

class UpdateBehind : public UpdateRun {
 protected:
  void TearDown() override { setPoolStallHook(nullptr); }
};

// Where the readers fall behind, the walker stamps files itself: those it
// proves unchanged are not read, those it finds changed are, and the update
// is still the plain run.
TEST_P(UpdateBehind, TheWalkerStampsWhatTheReadersHaveNoTimeForAndChangesNothing) {
  // Enough files that the held readers, each of which takes up to
  // kPublishedKnown at once, leave more than two batches each queued.
  catalogueFlatTree(1300, 4);
  // Among the last files, which the walker comes to once the readers are
  // behind: grown, and rewritten in place with its modification time put back.
  fs_.addFile("t/f1100.txt", "content 1100, and more");
  rewriteKeepingModified(fs_, "t/f1200.txt", "CONTENT 1200");
  fs_.advanceClock(1);
  ReadersBehind::walkerStamps = 0;
  setPoolStallHook(ReadersBehind::hook);
  const Outcome u = update("t_1300.csv");
  setPoolStallHook(nullptr);
  const std::string updated = content(fs_, "t_1300.csv");
  EXPECT_GE(ReadersBehind::walkerStamps.load(), 20u);
  const Outcome p = plain();
  EXPECT_EQ(u.result, RunResult::kOk);
  EXPECT_EQ(u.out, p.out);
  EXPECT_EQ(updated, content(fs_, "t_1300.csv"));
  EXPECT_EQ(u.err, "dirtally: 1298 files unchanged since 't_1300.csv' were not read; 2 were\n");
  EXPECT_EQ(u.reads, (std::vector<std::string>{"f1100.txt", "f1200.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Readers, UpdateBehind, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "readers" + std::to_string(info.param); });

class UpdateLookingUp : public UpdateRun {
 protected:
  void TearDown() override { setPoolStallHook(nullptr); }
};

// Several readers look their files up in the older catalogue at once, one
// held now and then before it does: files new at the front of each folder
// put every later file off its place, so that the readers find the lines by
// the index, which the first of them to need it makes while the others wait
// or look on. The update is still the plain run, and reads the new and the
// edited files alone.
TEST_P(UpdateLookingUp, ReadersThatLookUpAtOnceFindEachFilesLine) {
  for (int d = 0; d < 4; ++d) {
    for (int k = 0; k < 150; ++k) {
      fs_.addFile("t/d" + std::to_string(d) + "/f" + std::to_string(1000 + k) + ".txt",
                  "content " + std::to_string(d * 1000 + k));
    }
  }
  fs_.advanceClock(10);
  ASSERT_EQ(update().result, RunResult::kOk);
  fs_.advanceClock(10);
  for (int d = 0; d < 4; ++d) fs_.addFile("t/d" + std::to_string(d) + "/a.txt", "new");
  fs_.addFile("t/d2/f1100.txt", "content 2100, edited");
  fs_.advanceClock(1);
  testing::StallSometimes<PoolStallPoint>::point = PoolStallPoint::kLookingUp;
  testing::StallSometimes<PoolStallPoint>::calls = 0;
  setPoolStallHook(testing::StallSometimes<PoolStallPoint>::hook);
  const Outcome u = update("t_600.csv");
  setPoolStallHook(nullptr);
  const std::string updated = content(fs_, "t_604.csv");
  // Readers looked up (the walker takes some itself where they fall behind).
  EXPECT_GT(testing::StallSometimes<PoolStallPoint>::calls.load(), 50u);
  const Outcome p = plain();
  EXPECT_EQ(u.result, RunResult::kOk);
  EXPECT_EQ(u.out, p.out);
  EXPECT_EQ(updated, content(fs_, "t_604.csv"));
  EXPECT_EQ(u.err, "dirtally: 599 files unchanged since 't_600.csv' were not read; 5 were\n");
  EXPECT_EQ(u.reads,
            (std::vector<std::string>{"a.txt", "a.txt", "a.txt", "a.txt", "f1100.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Readers, UpdateLookingUp, ::testing::Values(3u, 8u),
                         [](const auto& info) { return "readers" + std::to_string(info.param); });

class UpdateBatches : public UpdateRun {
 protected:
  void TearDown() override {
    setPoolStallHook(nullptr);
    fs_.onCall(nullptr);
  }
};

// Where the older catalogue knows the files, a reader takes all that the
// walker published at once, not a batch of files to read: each costs one
// question, and smaller batches had the readers wake one another for a few.
TEST_P(UpdateBatches, AReaderTakesAllTheFilesToStampThatWerePublishedAtOnce) {
  catalogueFlatTree(1200, 4);
  // The files a reader stamps by name after it took files, until it takes
  // again, are what it took (those the walker stamped itself are not
  // stamped again).
  using Stamped = testing::CallsPerBatch;
  Stamped::start("stamp f");
  setPoolStallHook(Stamped::taken);
  fs_.onCall(Stamped::call);
  const Outcome u = update("t_1200.csv");
  setPoolStallHook(nullptr);
  fs_.onCall(nullptr);
  EXPECT_EQ(u.err, "dirtally: 1200 files unchanged since 't_1200.csv' were not read; 0 were\n");
  EXPECT_GT(Stamped::most, ReaderPool::kBatch);
  EXPECT_LE(Stamped::most, ReaderPool::kPublishedKnown);
}

INSTANTIATE_TEST_SUITE_P(Readers, UpdateBatches, ::testing::Values(3u, 8u),
                         [](const auto& info) { return "readers" + std::to_string(info.param); });

// The check, and the comparison, with times.
class DamageCheck : public ::testing::Test {
 protected:
  DamageCheck() {
    fs_.setClock(kStart);
    fs_.addFile("t/a.txt", "photo one");
    fs_.addFile("t/b.txt", "photo two");
    fs_.addFile("t/sub/c.txt", "photo three");
    fs_.advanceClock(5);
  }
  // Catalogued with times, then a.txt's bytes changed beneath the file
  // system (damage) and c.txt edited: what a check then prints.
  void damageOneAndEditAnother() {
    ASSERT_EQ(runOf(fs_, {"dirtally", "--update", "t"}).result, RunResult::kOk);
    fs_.advanceClock(100);
    fs_.damage("t/a.txt", "photo 0ne");
    fs_.addFile("t/sub/c.txt", "photo THREE");
  }
  static constexpr char kDamagedAndChanged[] =
      "DAMAGED \\a.txt: the content changed, its size and times did not\n"
      "CHANGED \\sub\\c.txt: CRC 06E06056 -> F1B4A2E6\n"
      "checked 3 files: 1 unchanged, 1 changed, 0 moved, 0 missing, 0 unreadable, 0 new, "
      "1 damaged\n";
  MemoryFileSystem fs_;
};

TEST_F(DamageCheck, AChangeWithoutAWriteIsDamageAndAnEditIsAChange) {
  damageOneAndEditAnother();
  fs_.setDevice(3);  // plugged in again elsewhere
  const Outcome o = runOf(fs_, {"dirtally", "--check", "t_3.csv", "t"});
  EXPECT_EQ(o.result, RunResult::kCheckDiffers);
  EXPECT_EQ(exitStatus(o.result), 1);
  EXPECT_EQ(o.out, kDamagedAndChanged);
  EXPECT_EQ(o.err, "");

  // Alone, damage makes the exit status 1 too.
  fs_.addFile("t/sub/c.txt", "photo three");
  ASSERT_EQ(runOf(fs_, {"dirtally", "--update", "t"}).result, RunResult::kOk);
  fs_.advanceClock(100);
  fs_.damage("t/b.txt", "ph0to two");
  const Outcome alone = runOf(fs_, {"dirtally", "--check", "t_3.csv", "t"}, 3);
  EXPECT_EQ(alone.out,
            "DAMAGED \\b.txt: the content changed, its size and times did not\n"
            "checked 3 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new, "
            "1 damaged\n");
  EXPECT_EQ(exitStatus(alone.result), 1);
}

// The stamps a check takes, of open files: the calls of the file system.
std::vector<std::string> stampsSince(const MemoryFileSystem& fs, std::size_t from) {
  return testing::callsSince(fs, from, "stamp ");
}

// Where the catalogue is read before the scan (one reader, no progress line),
// its times are too, and the check asks the stamp only of a file whose
// content is not its trusted line's; where it is read beside the scan, of
// every file, once it is read.
TEST_F(DamageCheck, ACheckStampsTheFilesItMayJudgeOnceTheyAreRead) {
  damageOneAndEditAnother();
  std::size_t from = fs_.calls().size();
  const Outcome one = runOf(fs_, {"dirtally", "--check", "t_3.csv", "t"});
  EXPECT_EQ(one.out, kDamagedAndChanged);
  EXPECT_EQ(stampsSince(fs_, from),
            (std::vector<std::string>{"stamp open a.txt", "stamp open c.txt"}));
  from = fs_.calls().size();
  const Outcome three = runOf(fs_, {"dirtally", "--check", "t_3.csv", "t"}, 3);
  EXPECT_EQ(three.out, kDamagedAndChanged);
  EXPECT_EQ(stampsSince(fs_, from),
            (std::vector<std::string>{"stamp open a.txt", "stamp open b.txt", "stamp open c.txt"}));
}

// A file written while the check reads it holds other content than its line
// and, by the end of the reading, other times: a change, never damage, in
// one piece or in several read at once.
TEST_F(DamageCheck, AFileWrittenWhileItIsReadIsAChangeNotDamage) {
  std::string before(3 << 20, 'a');
  std::string after(3 << 20, 'b');
  for (const unsigned readers : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    fs_.addFile("t/b.txt", before);
    fs_.advanceClock(10);
    ASSERT_EQ(runOf(fs_, {"dirtally", "--update", "t"}).result, RunResult::kOk);
    fs_.advanceClock(100);
    // Once its first chunk is read, which whoever reads it reads from the
    // start: the rest of the file, read after it by the same thread or by
    // those given its pieces then, is written by then.
    std::atomic<bool> written{false};  // pieces are read on several threads
    fs_.onCall([&](const std::string& call) {
      const bool fromStart = call.ends_with(" at 0") || call.find(" at ") == std::string::npos;
      if (!call.starts_with("read b.txt ") || !fromStart || written.exchange(true)) return;
      fs_.addFile("t/b.txt", after);  // in place, as a write: its times move
    });
    const Outcome o = runOf(fs_, {"dirtally", "--check", "t_3.csv", "t"}, readers);
    fs_.onCall(nullptr);
    EXPECT_TRUE(written);
    EXPECT_TRUE(o.out.starts_with("CHANGED \\b.txt: CRC ")) << o.out;
    EXPECT_TRUE(o.out.ends_with("checked 3 files: 2 unchanged, 1 changed, 0 moved, 0 missing, 0 "
                                "unreadable, 0 new, 0 damaged\n"))
        << o.out;
  }
}

TEST_F(DamageCheck, DamageIsNotToldWithoutTimesToJudgeBy) {
  // Written in the second of the scan, then damaged: a write in that second
  // after the read would look the same.
  fs_.addFile("t/a.txt", "photo one");
  ASSERT_EQ(runOf(fs_, {"dirtally", "--update", "t"}).result, RunResult::kOk);
  fs_.advanceClock(100);
  fs_.damage("t/a.txt", "photo 0ne");
  const std::string changed = "CHANGED \\a.txt: CRC C6940FEF -> A1746662\n";
  const Outcome recent = runOf(fs_, {"dirtally", "--check", "t_3.csv", "t"});
  EXPECT_EQ(recent.out, changed +
                            "checked 3 files: 2 unchanged, 1 changed, 0 moved, 0 missing, 0 "
                            "unreadable, 0 new, 0 damaged\n");
  // No times beside the catalogue: the summary as ever.
  fs_.remove("t_3.times");
  const Outcome none = runOf(fs_, {"dirtally", "--check", "t_3.csv", "t"});
  EXPECT_EQ(none.out, changed +
                          "checked 3 files: 2 unchanged, 1 changed, 0 moved, 0 missing, 0 "
                          "unreadable, 0 new\n");
  EXPECT_EQ(none.err, "");
  // Times of other catalogue bytes: said, and not used.
  fs_.addFile("t_3.times", encodeTimes(CatalogueTimes{}));
  const Outcome foreign = runOf(fs_, {"dirtally", "--check", "t_3.csv", "t"});
  EXPECT_EQ(foreign.out, none.out);
  EXPECT_EQ(foreign.err,
            "dirtally: warning: not using the times 't_3.times': it belongs to other catalogue "
            "bytes; damage is not told\n");
}

TEST_F(DamageCheck, ACompareOfTwoCataloguesWithTimesTellsDamage) {
  ASSERT_EQ(runOf(fs_, {"dirtally", "--update", "t"}).result, RunResult::kOk);
  fs_.rename("t_3.csv", "old.csv");
  fs_.rename("t_3.times", "old.times");
  fs_.advanceClock(100);
  fs_.damage("t/sub/c.txt", "photo thr33");
  ASSERT_EQ(runOf(fs_, {"dirtally", "--update", "t"}).result, RunResult::kOk);
  const Outcome o = runOf(fs_, {"dirtally", "--compare", "old.csv", "t_3.csv"});
  EXPECT_EQ(o.out,
            "DAMAGED \\sub\\c.txt: the content changed, its size and times did not\n"
            "compared 3 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new, "
            "1 damaged\n");
  EXPECT_EQ(exitStatus(o.result), 1);
  // Without times for the newer one, a change.
  fs_.remove("t_3.times");
  const Outcome without = runOf(fs_, {"dirtally", "--compare", "old.csv", "t_3.csv"});
  EXPECT_EQ(without.out.substr(0, 8), "CHANGED ");
}

}  // namespace
}  // namespace dirtally
