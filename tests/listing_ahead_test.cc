// Folders listed ahead of the walk: whatever the threads listing ahead and
// the readers do, and in whatever order the hand-over happens, the output is
// that of the walker listing every folder itself.
#include "scan/listing_ahead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/memory/memory_file_system.h"
#include "scan/scan_directory.h"
#include "test_support.h"

namespace dirtally {
namespace {

using Scan = testing::ScanOutput;

Scan scanWith(FileSystem& fs, unsigned readers, unsigned listers) {
  ScanSettings settings;
  settings.readers = readers;
  settings.listers = listers;
  return testing::scanOf(fs, settings);
}

void expectSame(const Scan& alone, const Scan& ahead) { testing::expectSameScan(alone, ahead); }

// Folders of every kind the walker treats in its own way, at three levels:
// with files and without, one that cannot be listed, one that cannot be
// entered, a link back into the tree, a second way to a folder walked
// before, and a name that raises an alert.
void buildTree(MemoryFileSystem& fs) {
  for (int d = 0; d < 12; ++d) {
    const std::string dir = "t/d" + std::to_string(d);
    for (int f = 0; f < d % 3; ++f) fs.addFile(dir + "/f" + std::to_string(f) + ".txt", dir);
    for (int e = 0; e < d % 4; ++e) {
      const std::string sub = dir + "/e" + std::to_string(e);
      fs.addFile(sub + "/g.txt", sub);
      fs.addDirectory(sub + "/h/i");
    }
  }
  fs.addFile("t/a.txt", "abc");
  fs.failListing("t/d5/e1", EACCES);
  fs.failEnter("t/d7", EACCES);
  fs.addLink("t/d9/back", "t");
  fs.addLink("t/d10/again", "t/d2/e1");
  fs.addFile("t/two  spaces/x.txt", "x");
}

TEST(ListingAhead, AnyNumberOfListersGivesWhatTheWalkerAloneGives) {
  MemoryFileSystem fs;
  buildTree(fs);
  const Scan alone = scanWith(fs, 1, 0);
  ASSERT_NE(alone.err.find("cannot list directory"), std::string::npos);
  ASSERT_NE(alone.err.find("cannot enter directory"), std::string::npos);
  ASSERT_NE(alone.err.find("it leads back into the tree"), std::string::npos);
  ASSERT_NE(alone.err.find("already catalogued as"), std::string::npos);
  ASSERT_NE(alone.out.find("DOUBLE-SPACE ALERT"), std::string::npos);
  for (int round = 0; round < 5; ++round) {
    for (unsigned readers : {1u, 3u, 16u}) {
      for (unsigned listers : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(readers) + " readers, " + std::to_string(listers) +
                     " listers, round " + std::to_string(round));
        expectSame(alone, scanWith(fs, readers, listers));
      }
    }
  }
}

// A chain of folders deeper than the window of folders listed ahead, a
// file and a way back at each level: listed ahead down the chain, never
// round a way back, the walk is the walker's own.
TEST(ListingAhead, AChainDeeperThanTheWindowGivesWhatTheWalkerAloneGives) {
  MemoryFileSystem fs;
  std::string path = "t";
  for (std::size_t depth = 0; depth < ListingAhead::kWindow + 100; ++depth) {
    path += "/d";
    fs.addFile(path + "/f.txt", std::to_string(depth));
    if (depth % 50 == 0) fs.addLink(path + "/back", "t");
  }
  const Scan alone = scanWith(fs, 1, 0);
  for (unsigned listers : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(listers) + " listers");
    expectSame(alone, scanWith(fs, 2, listers));
  }
}

// The hand-over, seen from the hooks.
std::atomic<int> listersStarted{0};
std::atomic<int> listersListed{0};
std::atomic<int> listersHandedOver{0};
std::atomic<int> walkerWaits{0};
std::atomic<bool> listerIdleAfterAHandOver{false};
std::atomic<bool> walkerHeld{false};

void resetCounts() {
  listersStarted = 0;
  listersListed = 0;
  listersHandedOver = 0;
  walkerWaits = 0;
  walkerHeld = false;
}

// Waits until `done` says so, for two seconds at most: where the hand-over
// keeps the awaited step from happening, it never comes.
template <class Done>
void awaitFor(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

class ListingAheadHandOver : public ::testing::Test {
 protected:
  void SetUp() override { resetCounts(); }
  void TearDown() override { setListingStallHook(nullptr); }
};

// The walker comes to its first subdirectory only once a thread has started
// on it, and that thread says it has listed it only once the walker waits
// for it: the walker then waits, and gets the listing when the thread is done.
void holdListerUntilTheWalkerWaits(ListingStallPoint point) {
  switch (point) {
    case ListingStallPoint::kListerStarted:
      ++listersStarted;
      break;
    case ListingStallPoint::kWalkerTakes:
      awaitFor([] { return listersStarted > 0; });
      break;
    case ListingStallPoint::kWalkerWaits:
      ++walkerWaits;  // under the lock: no waiting here
      break;
    case ListingStallPoint::kListerListed:
      awaitFor([] { return walkerWaits > 0; });
      ++listersListed;
      break;
    case ListingStallPoint::kListerHandedOver:
    case ListingStallPoint::kListerIdle:
      break;
  }
}

TEST_F(ListingAheadHandOver, AListerHeldWhileTheWalkerWaitsForItsListing) {
  MemoryFileSystem fs;
  buildTree(fs);
  const Scan alone = scanWith(fs, 1, 0);
  resetCounts();
  setListingStallHook(holdListerUntilTheWalkerWaits);
  const Scan ahead = scanWith(fs, 1, 1);
  setListingStallHook(nullptr);
  EXPECT_GE(walkerWaits, 1);
  EXPECT_GE(listersListed, 1);
  expectSame(alone, ahead);
}

// The walker held before it takes anything until the threads have listed
// every subdirectory of the scanned folder, none of which has one of its
// own, and handed each over: it then finds each listed and waits for none of
// them.
constexpr int kFolders = 13;
std::atomic<int> listersToHandOver{kFolders};
void holdWalkerUntilAllIsListed(ListingStallPoint point) {
  switch (point) {
    case ListingStallPoint::kListerStarted:
      ++listersStarted;
      break;
    case ListingStallPoint::kListerHandedOver:
      ++listersHandedOver;
      break;
    case ListingStallPoint::kWalkerTakes:
      // The first take: by then the threads have listed every one or never will.
      if (!walkerHeld.exchange(true)) {
        awaitFor([] { return listersHandedOver >= listersToHandOver; });
      }
      break;
    case ListingStallPoint::kWalkerWaits:
      ++walkerWaits;
      break;
    case ListingStallPoint::kListerListed:
      ++listersListed;
      break;
    case ListingStallPoint::kListerIdle:
      break;
  }
}

TEST_F(ListingAheadHandOver, TheWalkerHeldWhileTheListersListAhead) {
  MemoryFileSystem fs;
  for (int f = 0; f < kFolders; ++f) {
    fs.addFile("t/f" + std::to_string(f) + "/x" + std::to_string(f) + ".txt", "x");
  }
  fs.failListing("t/f3", EIO);
  fs.failEnter("t/f5", EACCES);
  const Scan alone = scanWith(fs, 1, 0);
  resetCounts();
  setListingStallHook(holdWalkerUntilAllIsListed);
  const std::size_t before = fs.calls().size();
  const Scan ahead = scanWith(fs, 2, 3);
  setListingStallHook(nullptr);
  EXPECT_EQ(listersStarted, kFolders);
  EXPECT_EQ(listersListed, kFolders);
  EXPECT_EQ(walkerWaits, 0);
  // Every folder was listed once, and before the first file was opened.
  EXPECT_EQ(std::count_if(fs.calls().begin() + static_cast<std::ptrdiff_t>(before),
                          fs.calls().end(),
                          [](const std::string& call) { return call.starts_with("list /t/f"); }),
            kFolders - 1);
  const std::vector<std::string> calls(fs.calls().begin() + static_cast<std::ptrdiff_t>(before),
                                       fs.calls().end());
  const auto firstOpen = std::find(calls.begin(), calls.end(), "open x0.txt");
  EXPECT_EQ(std::count_if(calls.begin(), firstOpen,
                          [](const std::string& call) { return call.starts_with("list /t/f"); }),
            kFolders - 1);  // f5 cannot be entered
  expectSame(alone, ahead);
}

// The same with a level more: each subdirectory of the scanned folder has
// subdirectories of its own, which the threads list ahead too, before the
// walker has gone into the folder above them.
constexpr int kInner = 3;
TEST_F(ListingAheadHandOver, TheListersListTheLevelsBelowTheOneTheWalkerIsIn) {
  MemoryFileSystem fs;
  for (int f = 0; f < kFolders; ++f) {
    for (int g = 0; g < kInner; ++g) {
      const std::string folder = "t/f" + std::to_string(f) + "/g" + std::to_string(g);
      fs.addFile(folder + "/x" + std::to_string(f) + ".txt", "x");
    }
  }
  const Scan alone = scanWith(fs, 1, 0);
  resetCounts();
  setListingStallHook(holdWalkerUntilAllIsListed);
  const std::size_t before = fs.calls().size();
  ScanSettings settings;
  settings.readers = 2;
  settings.listers = 3;
  // Held until the threads have handed over every folder below the
  // scanned one, not only those beside the first.
  static_assert(kFolders * (1 + kInner) <= int{ListingAhead::kWindow});
  listersToHandOver = kFolders * (1 + kInner);
  const Scan ahead = testing::scanOf(fs, settings);
  listersToHandOver = kFolders;
  setListingStallHook(nullptr);
  EXPECT_EQ(listersHandedOver, kFolders * (1 + kInner));
  EXPECT_EQ(walkerWaits, 0);
  const std::vector<std::string> calls(fs.calls().begin() + static_cast<std::ptrdiff_t>(before),
                                       fs.calls().end());
  const auto firstOpen = std::find(calls.begin(), calls.end(), "open x0.txt");
  EXPECT_EQ(std::count_if(calls.begin(), firstOpen,
                          [](const std::string& call) { return call.starts_with("list /t/f"); }),
            kFolders * (1 + kInner));
  expectSame(alone, ahead);
}

// Below a way back into the tree, and below a way back into a folder itself
// listed ahead, the walker does not go, and nothing is listed ahead: held
// until the threads found no more to list, they have listed each folder
// once and the way back itself, not the tree again and again down to the
// bound of folders listed ahead.
void holdWalkerUntilTheListersAreIdle(ListingStallPoint point) {
  if (point == ListingStallPoint::kListerHandedOver) ++listersHandedOver;
  if (point == ListingStallPoint::kListerIdle && listersHandedOver > 0) {
    listerIdleAfterAHandOver = true;
  }
  if (point == ListingStallPoint::kWalkerTakes && walkerWaits == 0) {
    awaitFor([] { return listerIdleAfterAHandOver.load(); });
    walkerWaits = 1;  // only the first take waits
  }
}

TEST_F(ListingAheadHandOver, NothingIsListedAheadBelowAWayBackIntoTheTree) {
  MemoryFileSystem fs;
  fs.addLink("t/a/back", "t");
  fs.addFile("t/b/c/x.txt", "x");
  fs.addLink("t/b/c/up", "t/b");
  fs.addFile("t/d/y.txt", "y");
  const Scan alone = scanWith(fs, 1, 0);
  ASSERT_NE(alone.err.find("it leads back into the tree"), std::string::npos);
  resetCounts();
  listerIdleAfterAHandOver = false;
  setListingStallHook(holdWalkerUntilTheListersAreIdle);
  const std::size_t before = fs.calls().size();
  const Scan ahead = scanWith(fs, 2, 1);
  setListingStallHook(nullptr);
  EXPECT_TRUE(listerIdleAfterAHandOver);
  // a, a/back, b, b/c, b/c/up and d: t itself the walker lists.
  EXPECT_EQ(std::count_if(fs.calls().begin() + static_cast<std::ptrdiff_t>(before),
                          fs.calls().end(),
                          [](const std::string& call) { return call.starts_with("list "); }),
            1 + 6);
  expectSame(alone, ahead);
}

// The walker held before it takes its first subdirectory, of three that
// list 66,000 entries each (names with a dot, which the walk leaves out),
// until the one thread listing ahead has handed over all three, or has
// handed over some and then found nothing to start or no room: it lists on only
// while the listings not yet taken hold fewer than kEntries, so it stops
// after two.
constexpr int kLargeFolders = 3;
constexpr std::size_t kLargeFolderEntries = 66000;
std::atomic<int> handedOverBeforeTheWalker{-1};
void holdWalkerOverLargeFolders(ListingStallPoint point) {
  if (point == ListingStallPoint::kListerHandedOver) ++listersHandedOver;
  if (point == ListingStallPoint::kListerIdle && listersHandedOver > 0) {
    listerIdleAfterAHandOver = true;
  }
  if (point == ListingStallPoint::kWalkerTakes && handedOverBeforeTheWalker < 0) {
    // Not bounded by time as awaitFor is: one of the two comes, however
    // slowly the listings are made.
    while (listersHandedOver < kLargeFolders && !listerIdleAfterAHandOver) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    handedOverBeforeTheWalker = listersHandedOver.load();
  }
}

TEST_F(ListingAheadHandOver, ListingsAheadHoldNoMoreThanTheirBoundOfEntries) {
  static_assert(2 * (kLargeFolderEntries + 2) >= ListingAhead::kEntries &&
                kLargeFolderEntries + 2 < ListingAhead::kEntries);
  MemoryFileSystem fs;
  for (int f = 0; f < kLargeFolders; ++f) {
    fs.addEmptyFiles("t/d" + std::to_string(f), kLargeFolderEntries, ".f");
  }
  fs.addFile("t/d2/last.txt", "abc");
  handedOverBeforeTheWalker = -1;
  listerIdleAfterAHandOver = false;
  setListingStallHook(holdWalkerOverLargeFolders);
  ScanSettings settings;
  settings.readers = 2;
  settings.listers = 1;
  const Scan ahead = testing::scanOf(fs, settings);
  setListingStallHook(nullptr);
  EXPECT_EQ(handedOverBeforeTheWalker, 2);
  EXPECT_EQ(ahead.err, "");
  EXPECT_EQ(ahead.catalogue.fileCount, 1);
}

class ListingAheadStall : public ::testing::TestWithParam<ListingStallPoint> {
 protected:
  void TearDown() override { setListingStallHook(nullptr); }
};

TEST_P(ListingAheadStall, AThreadHeldUpAtAHandOverChangesNothing) {
  MemoryFileSystem fs;
  buildTree(fs);
  const Scan alone = scanWith(fs, 1, 0);
  testing::StallSometimes<ListingStallPoint>::point = GetParam();
  setListingStallHook(testing::StallSometimes<ListingStallPoint>::hook);
  for (unsigned listers : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(listers) + " listers");
    expectSame(alone, scanWith(fs, 3, listers));
  }
}

// Not kWalkerWaits or kListerHandedOver, which run under the lock and must
// not wait.
INSTANTIATE_TEST_SUITE_P(Points, ListingAheadStall,
                         ::testing::Values(ListingStallPoint::kListerStarted,
                                           ListingStallPoint::kListerListed,
                                           ListingStallPoint::kWalkerTakes));

}  // namespace
}  // namespace dirtally
