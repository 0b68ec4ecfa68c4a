// Reading on many threads must give exactly what one thread gives: the same
// console text in the same order, the same warnings, the same catalogue.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "checksum/crc32.h"
#include "platform/memory/memory_file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/process.h"
#include "scan/paired_reader.h"
#include "scan/file_crc32.h"
#include "scan/reader_pool.h"
#include "scan/scan_directory.h"
#include "memory_calls.h"
#include "test_support.h"

namespace dirtally {
namespace {

using Scan = testing::ScanOutput;

Scan scanWith(FileSystem& fs, unsigned readers, const Options& options = {}) {
  return testing::scanOf(fs, {readers}, options);
}

void expectSame(const Scan& one, const Scan& many) { testing::expectSameScan(one, many); }

using testing::patterned;

// Many small files over many directories with every kind of trouble: empty
// files, files that cannot be opened, reads that fail part-way (in a piece of
// a large file too), large files read in pieces, directories that cannot be
// listed or entered, text between the files, and more files than the window.
void buildStressTree(MemoryFileSystem& fs) {
  for (unsigned d = 0; d < 40; ++d) {
    const std::string dir = "t/d" + std::to_string(d) + (d % 7 == 0 ? "/x  y" : "");
    for (unsigned f = 0; f < 150; ++f) {
      const std::string path = dir + "/f" + std::to_string(f) + (f % 5 == 0 ? ".5f" : ".txt");
      fs.addFile(path, f % 13 == 0 ? "" : patterned(f * 37 % 3000, d * 1000 + f % 50));
      if (f % 31 == 0) fs.failOpen(path, EACCES);
      if (f % 47 == 0) fs.failReadAfter(path, 100, EIO);
    }
    if (d % 9 == 0) fs.failListing(dir, EACCES);
    if (d % 11 == 5) fs.failEnter("t/d" + std::to_string(d) + "/locked", EACCES);
  }
  const std::size_t piece = ReaderPool::kPieceSize;
  fs.addFile("t/big/a.bin", patterned(3 * piece + 12345, 7));
  fs.addFile("t/big/b.bin", patterned(3 * piece + 12345, 7));  // a duplicate of a.bin
  fs.addFile("t/big/c.bin", patterned(2 * piece, 8));          // ends on a piece boundary
  fs.addFile("t/big/d.bin", patterned(piece + 1, 9));
  fs.addFile("t/big/torn.bin", patterned(2 * piece + 5, 10));
  fs.failReadAfter("t/big/torn.bin", piece + 100, EIO);  // in the second piece
  // Longer and shorter than listed, read whole and in pieces: the checksum is
  // of the listed size, or 0 when fewer bytes came, and each is told.
  fs.addFile("t/big/grown.bin", patterned(2 * piece + 5, 11));
  fs.setListedSize("t/big/grown.bin", piece + 3);
  fs.addFile("t/big/shrunk.bin", patterned(piece + 7, 12));
  fs.setListedSize("t/big/shrunk.bin", 3 * piece);
  fs.addFile("t/d1/grew.txt", patterned(100, 13));
  fs.setListedSize("t/d1/grew.txt", 10);
  // Files of a chunk and more, not split: the rest of a reader's batch goes
  // back to the queue before each is read.
  for (unsigned f = 0; f < 6; ++f) {
    fs.addFile("t/mid/m" + std::to_string(f) + ".bin", patterned((3 << 19) + f, 30 + f));
    fs.addFile("t/mid/s" + std::to_string(f) + ".txt", patterned(10 + f, 40 + f));
  }
  fs.addFile("t/thumbs.db", "z");
}

TEST(ReaderPool, ManyReadersGiveExactlyWhatOneGivesUnderStress) {
  MemoryFileSystem fs;
  buildStressTree(fs);
  const Scan one = scanWith(fs, 1);
  ASSERT_GT(one.catalogue.fileCount, static_cast<std::int64_t>(ReaderPool::kWindow));
  ASSERT_NE(one.err.find("cannot read 't/big/torn.bin': Input/output error"), std::string::npos);
  ASSERT_NE(one.err.find("cannot list directory"), std::string::npos);
  ASSERT_NE(one.out.find("DOUBLE-SPACE ALERT"), std::string::npos);
  ASSERT_NE(one.err.find("'t/big/grown.bin' changed while it was read"), std::string::npos);
  ASSERT_NE(one.err.find("'t/big/shrunk.bin' changed while it was read"), std::string::npos);
  ASSERT_NE(one.err.find("'t/d1/grew.txt' changed while it was read"), std::string::npos);
  const std::string grown = patterned(2 * ReaderPool::kPieceSize + 5, 11);
  char grownLine[64];
  std::snprintf(grownLine, sizeof grownLine, "grown.bin,%llu,%08X,\\big\\,\n",
                static_cast<unsigned long long>(ReaderPool::kPieceSize + 3),
                crc32Extend(0, grown.data(), ReaderPool::kPieceSize + 3));
  ASSERT_NE(("\n" + one.catalogue.csvLines.joined()).find("\n" + std::string(grownLine)),
            std::string::npos);
  for (int round = 0; round < 5; ++round) {
    for (unsigned readers : {2u, 16u}) {
      SCOPED_TRACE(std::to_string(readers) + " readers, round " + std::to_string(round));
      expectSame(one, scanWith(fs, readers));
    }
  }
  // One reader again, the walker now opening the files ahead of it.
  fs.setOpensAhead(true);
  expectSame(one, scanWith(fs, 1));
}

// The files opened since call number `from` of the file system's log, sorted:
// the same multiset for two scans when each read every file once.
std::vector<std::string> opensSince(const MemoryFileSystem& fs, std::size_t from) {
  return testing::callsSince(fs, from, "open ");
}

class ReaderPoolStall : public ::testing::TestWithParam<PoolStallPoint> {
 protected:
  void TearDown() override { setPoolStallHook(nullptr); }
};

// Whichever thread is held up at a hand-over (a reader that has taken files
// or a piece but not read them, one that has read them but not said so, the
// committer between taking done slots and recording them), every file is
// read exactly once and the output is one thread's.
TEST_P(ReaderPoolStall, AThreadHeldUpAtAHandOverChangesNothing) {
  MemoryFileSystem fs;
  buildStressTree(fs);
  std::size_t mark = fs.calls().size();
  const Scan one = scanWith(fs, 1);
  const std::vector<std::string> opensOne = opensSince(fs, mark);
  testing::StallSometimes<PoolStallPoint>::point = GetParam();
  setPoolStallHook(testing::StallSometimes<PoolStallPoint>::hook);
  for (unsigned readers : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    mark = fs.calls().size();
    expectSame(one, scanWith(fs, readers));
    EXPECT_EQ(opensSince(fs, mark), opensOne);
  }
}

INSTANTIATE_TEST_SUITE_P(Points, ReaderPoolStall,
                         ::testing::Values(PoolStallPoint::kFilesTaken,
                                           PoolStallPoint::kPieceTaken,
                                           PoolStallPoint::kBeforeDone,
                                           PoolStallPoint::kCommitting));

// The walker's window edge, with a reader held at the point where it takes
// files while the head moves on and the walker refills the slots behind it:
// a file larger than the readers' pieces keeps every reader on pieces, a
// directory that cannot be listed puts text (its Processing line and its
// warning) right behind it, and the files of the next directory fill the
// window. A reader that has finished its piece and finds none left takes
// files (and is held); the reader of the last piece then hands the large
// file on; the head passes it and the text behind it; only then does the
// walker, held at the edge of the window until now, look for room and take
// two slots more, those of the large file and of the text after it; then the
// held reader goes on. A reader that picked the files of its batch out of
// the window by number would pick the walker's new files there, under the
// text's old numbers, and read them a second time. Each wait gives up after
// a while: where the pool keeps the order from happening, the step waited
// for never comes.
struct WindowEdgeRace {
  std::atomic<std::uint64_t> walkerSlots{0};
  std::atomic<bool> piecesOut{false};
  std::atomic<bool> walkerAtEdge{false};
  std::atomic<bool> readerHeld{false};
  std::atomic<bool> headMoved{false};
  std::atomic<bool> walkerPast{false};
};
WindowEdgeRace* edgeRace = nullptr;

bool waitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 3000 && !flag.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag.load();
}

void orchestrateWindowEdge(PoolStallPoint point) {
  WindowEdgeRace& race = *edgeRace;
  switch (point) {
    case PoolStallPoint::kWalkerSlot: {
      const std::uint64_t seq = race.walkerSlots.fetch_add(1);  // the slot about to be taken
      // The large file's pieces are out before the text behind it comes.
      if (seq == 1) waitUntil(race.piecesOut);
      if (seq == ReaderPool::kWindow) {
        race.walkerAtEdge = true;
        waitUntil(race.headMoved);
      }
      if (seq == ReaderPool::kWindow + 2) race.walkerPast = true;
      break;
    }
    case PoolStallPoint::kPieceTaken:
      // No reader runs out of pieces before the walker has filled the window.
      race.piecesOut = true;
      waitUntil(race.walkerAtEdge);
      break;
    case PoolStallPoint::kFilesTaken:
      if (race.walkerAtEdge && !race.readerHeld.exchange(true)) waitUntil(race.walkerPast);
      break;
    case PoolStallPoint::kLastPieceRead:
      waitUntil(race.readerHeld);
      break;
    case PoolStallPoint::kCommitted:
      race.headMoved = true;  // under the pool's lock: no waiting here
      break;
    default:
      break;
  }
}

class ReaderPoolWindowEdge : public ::testing::Test {
 protected:
  void TearDown() override {
    setPoolStallHook(nullptr);
    edgeRace = nullptr;
  }
};

TEST_F(ReaderPoolWindowEdge, AReaderHeldThereReadsEachFileOnce) {
  MemoryFileSystem fs;
  fs.addFile("t/a.bin", patterned(3 * ReaderPool::kPieceSize + 5, 1));
  fs.addFile("t/b/x.txt", "x");
  fs.failListing("t/b", EACCES);
  for (unsigned f = 0; f < ReaderPool::kWindow + 100; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "t/c/f%04u.txt", f);
    fs.addFile(name, std::to_string(f));
  }
  std::size_t mark = fs.calls().size();
  const Scan one = scanWith(fs, 1);
  const std::vector<std::string> opensOne = opensSince(fs, mark);
  ASSERT_NE(one.err.find("cannot list directory"), std::string::npos);
  WindowEdgeRace race;
  edgeRace = &race;
  setPoolStallHook(orchestrateWindowEdge);
  mark = fs.calls().size();
  const Scan two = scanWith(fs, 2);
  setPoolStallHook(nullptr);
  EXPECT_TRUE(race.walkerAtEdge);
  EXPECT_TRUE(race.readerHeld);
  EXPECT_EQ(opensSince(fs, mark), opensOne);
  expectSame(one, two);
}

// The committer, held where it has taken the first done slots but not yet
// recorded them, while the walker comes to the edge of a full window: the
// head has not moved, so the walker waits for room and takes no slot that is
// still to be recorded. A committer that moved the head before recording
// would let the walker fill those slots anew under it: it would record the
// files of the next round in their place. The hold gives up after a while,
// since the walker, waiting, never comes past the edge.
struct HeldCommit {
  std::atomic<std::uint64_t> walkerSlots{0};
  std::atomic<bool> committerHeld{false};
  std::atomic<bool> walkerAtEdge{false};
  std::atomic<bool> walkerPast{false};
  std::atomic<bool> walkerPastWhileHeld{false};
  std::atomic<bool> held{false};
};
HeldCommit* heldCommit = nullptr;

void holdFirstCommit(PoolStallPoint point) {
  HeldCommit& race = *heldCommit;
  if (point == PoolStallPoint::kWalkerSlot) {
    const std::uint64_t seq = race.walkerSlots.fetch_add(1);  // the slot about to be taken
    if (seq == ReaderPool::kWindow) {
      race.walkerAtEdge = true;
      waitUntil(race.committerHeld);
    }
    if (seq == ReaderPool::kWindow + 1) race.walkerPast = true;
  } else if (point == PoolStallPoint::kCommitting && !race.held.exchange(true)) {
    race.committerHeld = true;
    waitUntil(race.walkerAtEdge);
    for (int i = 0; i < 300 && !race.walkerPast.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    race.walkerPastWhileHeld = race.walkerPast.load();
  }
}

class ReaderPoolHeldCommit : public ::testing::Test {
 protected:
  void TearDown() override {
    setPoolStallHook(nullptr);
    heldCommit = nullptr;
  }
};

TEST_F(ReaderPoolHeldCommit, TheWalkerTakesNoSlotStillToBeRecorded) {
  MemoryFileSystem fs;
  for (unsigned f = 0; f < ReaderPool::kWindow + 300; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "t/c/f%04u.txt", f);
    fs.addFile(name, std::to_string(f));
  }
  const Scan one = scanWith(fs, 1);
  HeldCommit race;
  heldCommit = &race;
  setPoolStallHook(holdFirstCommit);
  const Scan two = scanWith(fs, 2);
  setPoolStallHook(nullptr);
  EXPECT_TRUE(race.walkerAtEdge);
  EXPECT_FALSE(race.walkerPastWhileHeld);
  expectSame(one, two);
}

// A reader held on the first file keeps the head where it is, while the
// walker goes on to empty folders of long names, each of whose Processing
// lines holds 100 KB: the walker waits once the text in flight has passed its
// bound, instead of filling the window with 20 MB of it. The hold gives up
// after a while, since the walker, waiting, never comes to the end.
struct HeldFirstFile {
  std::atomic<std::uint64_t> walkerSlots{0};
  std::atomic<std::uint64_t> slotsWhileHeld{0};
  std::atomic<bool> held{false};
};
HeldFirstFile* heldFirstFile = nullptr;

void holdFirstFile(PoolStallPoint point) {
  HeldFirstFile& race = *heldFirstFile;
  if (point == PoolStallPoint::kWalkerSlot) {
    race.walkerSlots.fetch_add(1);
  } else if (point == PoolStallPoint::kFilesTaken && !race.held.exchange(true)) {
    for (int i = 0; i < 300 && race.walkerSlots.load() < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    race.slotsWhileHeld = race.walkerSlots.load();
  }
}

class ReaderPoolHeldFirstFile : public ::testing::Test {
 protected:
  void TearDown() override {
    setPoolStallHook(nullptr);
    heldFirstFile = nullptr;
  }
};

TEST_F(ReaderPoolHeldFirstFile, TheWalkerKeepsTheTextInFlightWithinItsBound) {
  MemoryFileSystem fs;
  fs.addFile("t/a.txt", "a");
  constexpr std::size_t kName = 100000;
  for (unsigned d = 0; d < 200; ++d) {
    std::string name = "b" + std::to_string(1000 + d);
    name.resize(kName, 'x');
    fs.addDirectory("t/" + name);
  }
  const Scan one = scanWith(fs, 1);
  ASSERT_GT(one.out.size(), 200 * kName);
  HeldFirstFile race;
  heldFirstFile = &race;
  setPoolStallHook(holdFirstFile);
  const Scan two = scanWith(fs, 2);
  setPoolStallHook(nullptr);
  EXPECT_TRUE(race.held);
  // The first file's slot, the text within the bound and the one past it.
  EXPECT_LE(race.slotsWhileHeld, ReaderPool::kTextInFlight / kName + 3);
  expectSame(one, two);
}

// Memory that runs out on any of the pool's threads (a reader taking files
// or a piece, the committer recording) does not end the process: the scan
// stops, and the failure is thrown where the scan was called from.
std::atomic<PoolStallPoint> failingPoint{PoolStallPoint::kFilesTaken};
void runOutOfMemoryThere(PoolStallPoint point) {
  if (point == failingPoint.load()) throw std::bad_alloc();
}

class ReaderPoolOutOfMemory : public ::testing::TestWithParam<PoolStallPoint> {
 protected:
  void TearDown() override { setPoolStallHook(nullptr); }
};

TEST_P(ReaderPoolOutOfMemory, OnAnyThreadReachesTheScansCaller) {
  MemoryFileSystem fs;
  buildStressTree(fs);
  failingPoint = GetParam();
  setPoolStallHook(runOutOfMemoryThere);
  for (unsigned readers : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    Scan scan;
    std::ostringstream out, err;
    const auto scanned = testing::openPath(fs, "t");
    ASSERT_TRUE(scanned);
    EXPECT_THROW(
        scanDirectory({}, scan.catalogue, fs, scanned, "t", out, err, {readers}), std::bad_alloc);
  }
}

INSTANTIATE_TEST_SUITE_P(Points, ReaderPoolOutOfMemory,
                         ::testing::Values(PoolStallPoint::kFilesTaken,
                                           PoolStallPoint::kPieceTaken,
                                           PoolStallPoint::kCommitting));

// Each level's files form a run of their own, with a directory handle: far
// more runs than may be in flight at once, from the very first files on.
TEST(ReaderPool, ManyShortRunsOfFilesGoThroughTheWindow) {
  MemoryFileSystem fs;
  std::string path = "t";
  for (int level = 0; level < 300; ++level) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      fs.addFile(path + "/" + name, std::to_string(level) + name);
    }
    path += "/d";
  }
  const Scan one = scanWith(fs, 1);
  ASSERT_EQ(one.catalogue.fileCount, 900);
  for (unsigned readers : {2u, 4u, 16u}) expectSame(one, scanWith(fs, readers));
}

TEST(ReaderPool, LargeFilesReadInPiecesGetTheirWholeChecksum) {
  MemoryFileSystem fs;
  const std::string content = patterned(2 * ReaderPool::kPieceSize + 777, 3);
  fs.addFile("t/large.bin", content);
  const Scan many = scanWith(fs, 4);
  char expected[64];
  std::snprintf(expected, sizeof expected, "large.bin,%zu,%08X,\\,\n", content.size(),
                crc32Extend(0, content.data(), content.size()));
  ASSERT_EQ(many.catalogue.csvLines.size(), 1u);
  EXPECT_EQ(many.catalogue.csvLines[0], expected);
  // Read in three pieces, at their own offsets, never front to back.
  std::size_t pieceReads = 0;
  for (const std::string& call : fs.calls()) {
    if (!call.starts_with("read large.bin")) continue;
    EXPECT_NE(call.find(" at "), std::string::npos) << call;
    ++pieceReads;
  }
  EXPECT_GE(pieceReads, 3u);
}

// The real backend: FIFOs, dangling links, a file held open for writing, a
// file larger than a piece, and directories, on 16 readers against one.
TEST(ReaderPool, ManyReadersOnARealTreeGiveWhatOneGives) {
  testing::TempDir dir;
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 60; ++f) {
      testing::writeFile(dir / ("t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".dat"),
                         f % 9 == 0 ? "" : patterned(f * 101, d * 100 + f));
    }
  }
  testing::writeFile(dir / "t/large.bin", patterned(ReaderPool::kPieceSize * 2 + 3, 5));
  ASSERT_EQ(::mkfifo((dir / "t/d3/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "t/d4/dangling").c_str()), 0);
  testing::writeFile(dir / "t/d5/busy.txt", "abc");
  const int writer = ::open((dir / "t/d5/busy.txt").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  PosixFileSystem fs(dir.path());
  const Scan one = scanWith(fs, 1);
  ASSERT_NE(one.err.find("open for writing by another process"), std::string::npos);
  for (int round = 0; round < 3; ++round) expectSame(one, scanWith(fs, 16));
  ::close(writer);
}


// Appends to a file each time someone reads it, opening it anew for every
// append, as a log writer does, until destroyed.
class AppendOnRead {
 public:
  explicit AppendOnRead(const std::string& path) : path_(path) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(inotify_, 0);
    EXPECT_GE(::inotify_add_watch(inotify_, path.c_str(), IN_ACCESS), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~AppendOnRead() {
    stop();
    ::close(inotify_);
  }
  // Ends the appends; every append begun before is whole and counted.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool appended() const { return appends_ > 0; }

 private:
  void run() {
    const std::string block(256 << 10, 'z');
    while (!stop_) {
      pollfd poll{inotify_, POLLIN, 0};
      if (::poll(&poll, 1, 5) <= 0) continue;
      char events[4096];
      while (::read(inotify_, events, sizeof events) > 0) {
      }
      const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) continue;
      if (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) ++appends_;
      ::close(fd);
    }
  }

  std::string path_;
  int inotify_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> appends_{0};
  std::thread thread_;
};

// Holds up a reader that took a piece until the log has grown, so that the
// last piece, which looks past the size, sees the growth whatever the order
// in which the pieces are read.
std::atomic<const AppendOnRead*> growing{nullptr};
void waitForGrowth(PoolStallPoint point) {
  const AppendOnRead* writer = growing.load();
  if (point != PoolStallPoint::kPieceTaken || writer == nullptr) return;
  for (int i = 0; i < 5000 && !writer->appended(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A log of several pieces that grows while it is read, read whole by one reader and
// in pieces by four: the size taken when it was opened or, since a large
// file's size is taken once its first chunk is read, that size with the
// appends made meanwhile; the checksum of exactly that many bytes, and the
// warning that it changed, the same either way.
TEST(ReaderPool, AFileThatGrowsWhileItIsReadGetsTheChecksumOfItsSizeWithAnyReaders) {
  testing::TempDir dir;
  const std::size_t size = 3 * ReaderPool::kPieceSize + (7 << 20);
  const std::string content = patterned(size, 21);
  testing::writeFile(dir / "t/a.txt", "abc");
  // The line of the log's first `recorded` bytes, if the writer could have
  // made the log that long: its appends are 256 KiB of 'z' each.
  const auto lineFor = [&](std::size_t recorded) {
    if (recorded < size || (recorded - size) % (256 << 10) != 0) return std::string("<none>");
    std::string grown = content;
    grown.resize(recorded, 'z');
    char line[64];
    std::snprintf(line, sizeof line, "log.bin,%zu,%08X,\\,\n", recorded,
                  crc32Extend(0, grown.data(), recorded));
    return std::string(line);
  };
  const auto recordedSize = [](const std::string& line) {
    return static_cast<std::size_t>(std::strtoull(line.c_str() + line.find(',') + 1, nullptr, 10));
  };
  PosixFileSystem fs(dir.path());
  setPoolStallHook(waitForGrowth);
  for (unsigned readers : {1u, 4u, 1u, 4u}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    Scan scan;
    // One reader reads the log whole with no hook to hold it, and on a busy
    // machine it may reach the end before the writer's first append: that run
    // saw a file that never grew, which is what this test is not about, and
    // it is made again (into the same Scan, its catalogue moved over the last
    // one's). Any other outcome is judged, the writer's append among it: it
    // is known once the writer has been stopped and joined.
    bool appended = false;
    for (int attempt = 0; attempt < 50; ++attempt) {
      testing::writeFile(dir / "t/log.bin", content);
      {
        AppendOnRead writer(dir / "t/log.bin");
        growing = &writer;
        scan = scanWith(fs, readers);
        growing = nullptr;
        writer.stop();
        appended = writer.appended();
      }
      if (!scan.err.empty() || scan.catalogue.csvLines.size() != 2u) break;
      const std::string line(scan.catalogue.csvLines[1]);
      if (line != lineFor(recordedSize(line))) break;
    }
    EXPECT_TRUE(appended);
    ASSERT_EQ(scan.catalogue.csvLines.size(), 2u);
    const std::string line(scan.catalogue.csvLines[1]);
    EXPECT_EQ(line, lineFor(recordedSize(line)));
    EXPECT_EQ(scan.err, "dirtally: warning: 't/log.bin' changed while it was read\n");
  }
  setPoolStallHook(nullptr);
}

// A short queue is shared out among the readers: with the files of one
// folder queued at once, no reader takes more than its share of them (what is
// queued divided among the readers, rounded up) while the others wait, as
// where every file costs round trips; one reader takes them all at once. The
// files a reader opens after it took files, until it takes again, are what it
// took.

TEST(ReaderPool, AReaderTakesNoMoreThanItsShareOfTheQueue) {
  constexpr std::size_t kFiles = ReaderPool::kBatch;
  MemoryFileSystem fs;
  for (std::size_t f = 0; f < kFiles; ++f) fs.addFile("t/f" + std::to_string(f), "x");
  struct Case {
    unsigned readers;
    bool all;  // the one reader takes the whole queue at once
  };
  for (const Case c : {Case{1, true}, Case{4, false}, Case{16, false}}) {
    // The readers there are: one fewer where they would fill every processor.
    const std::size_t readers = c.readers - (c.readers > 2 && c.readers >= processorsAvailable());
    const std::size_t share = (kFiles + readers - 1) / readers;
    SCOPED_TRACE(std::to_string(readers) + " readers, a share of " + std::to_string(share));
    using Taken = testing::CallsPerBatch;
    Taken::start("open ");
    fs.onCall(Taken::call);
    setPoolStallHook(Taken::taken);
    const Scan scan = scanWith(fs, c.readers);
    setPoolStallHook(nullptr);
    fs.onCall(nullptr);
    EXPECT_EQ(scan.catalogue.fileCount, static_cast<std::int64_t>(kFiles));
    EXPECT_EQ(Taken::total, kFiles);
    if (c.all) {
      EXPECT_EQ(Taken::most, kFiles);
    } else {
      EXPECT_GE(Taken::most, 1u);
      EXPECT_LE(Taken::most, share);
    }
  }
}

// With one reader the walker and the reader are two threads: the walker goes
// on (takes the slot after the first file's) while the reader is held with
// the first file, and the reader goes on once it did.
std::atomic<bool> readerHeld{false};
std::atomic<bool> walkerWentOn{false};
std::atomic<int> walkerSlots{0};
void holdTheReaderUntilTheWalkerGoesOn(PoolStallPoint point) {
  const auto waitFor = [](const std::atomic<bool>& flag) {
    for (int i = 0; i < 5000 && !flag.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  if (point == PoolStallPoint::kWalkerSlot && ++walkerSlots == 2) {
    waitFor(readerHeld);
    walkerWentOn = readerHeld.load();
  }
  if (point == PoolStallPoint::kFilesTaken && !readerHeld.exchange(true)) waitFor(walkerWentOn);
}

// With one reader the walker opens each file as it hands it on, and the
// reader claims it (the check of writers) before it reads: a writer that
// comes between the two is seen. With more readers, each opens its own.
TEST(ReaderPool, WithOneReaderTheWalkerOpensAheadAndTheReaderClaims) {
  MemoryFileSystem fs;
  fs.setOpensAhead(true);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) fs.addFile(std::string("t/") + name, "abc");
  const std::thread::id walker = std::this_thread::get_id();
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> byWalker, byOthers;
  } seen;
  bool writerComes = false;
  fs.onCall([&](const std::string& call) {
    if (!call.starts_with("open ") && !call.starts_with("claim ")) return;
    // A writer opens b.txt once it is open ahead, before it is claimed.
    if (writerComes && call == "open c.txt") fs.failOpen("t/b.txt", ETXTBSY);
    const std::lock_guard lock(seen.mutex);
    (std::this_thread::get_id() == walker ? seen.byWalker : seen.byOthers).push_back(call);
  });
  struct Case {
    unsigned readers;
    std::vector<std::string> byWalker, byOthers;
  };
  const Case cases[] = {
      {1, {"open a.txt", "open b.txt", "open c.txt"}, {"claim a.txt", "claim b.txt", "claim c.txt"}},
      {3, {}, {"open a.txt", "open b.txt", "open c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.readers) + " readers");
    writerComes = c.readers == 1;
    fs.failOpen("t/b.txt", 0);
    seen.byWalker.clear();
    seen.byOthers.clear();
    const Scan scan = scanWith(fs, c.readers);
    std::sort(seen.byOthers.begin(), seen.byOthers.end());
    EXPECT_EQ(seen.byWalker, c.byWalker);
    EXPECT_EQ(seen.byOthers, c.byOthers);
    ASSERT_EQ(scan.catalogue.csvLines.size(), 3u);
    EXPECT_EQ(scan.catalogue.csvLines[1],
              writerComes ? "b.txt,3,00000000,\\,\n" : "b.txt,3,352441C2,\\,\n");
    EXPECT_EQ(scan.err,
              writerComes ? "dirtally: warning: cannot read 't/b.txt': Text file busy\n" : "");
  }
}

// One reader: a large file is read by it and the thread paired with it in
// turns, and each thread is held up after each chunk it reads, so that the
// other reads on and the checksums come to be joined out of the order of
// their reading. Every file, whether its size is listed or taken by its first
// read, whether it grew, shrank or failed part-way, gets what reading it
// whole on one thread gives, which the direct reading through fileCrc32 is.
std::atomic<unsigned> pairHeld{0};
void holdEachChunkRead(PairStallPoint point) {
  if (point != PairStallPoint::kChunkRead) return;
  pairHeld.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ReaderPool, OneReaderTakesTurnsWithThePairedThreadAtALargeFile) {
  const std::size_t chunk = ReadBuffer::size();
  struct Case {
    std::string name;
    std::size_t size;
    std::uint64_t listed;
    std::size_t failAfter;  // 0: none
  };
  const Case cases[] = {
      {"a.bin", 3 * chunk + 5, 3 * chunk + 5, 0},
      {"b.bin", 2 * chunk, 2 * chunk, 0},  // ends on a chunk
      {"c.bin", chunk + 1, chunk + 1, 0},
      {"grown.bin", 4 * chunk, 2 * chunk + 9, 0},
      {"shrunk.bin", 2 * chunk + 3, 3 * chunk, 0},
      {"torn.bin", 3 * chunk, 3 * chunk, 2 * chunk + 100},
      {"small.txt", 3, 3, 0},
  };
  MemoryFileSystem fs;
  std::vector<std::string> expected;
  ReadBuffer buffer;
  for (const Case& c : cases) {
    fs.addFile("t/" + c.name, patterned(c.size, static_cast<unsigned>(c.size)));
    if (c.listed != c.size) fs.setListedSize("t/" + c.name, c.listed);
    if (c.failAfter != 0) fs.failReadAfter("t/" + c.name, c.failAfter, EIO);
    DirEntry entry;
    entry.name = c.name;
    entry.setSize(c.listed);
    const FileChecksum sum = fileCrc32(fs, *testing::openPath(fs, "t"), entry, buffer);
    char line[96];
    std::snprintf(line, sizeof line, "%s,%llu,%08X,\\,\n", c.name.c_str(),
                  static_cast<unsigned long long>(sum.size), sum.crc);
    expected.emplace_back(line);
  }
  std::sort(expected.begin(), expected.end());
  pairHeld = 0;
  setPairStallHook(holdEachChunkRead);
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "opened ahead" : "opened by the reader");
    fs.setOpensAhead(ahead);
    const Scan scan = scanWith(fs, 1);
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < scan.catalogue.csvLines.size(); ++k) {
      lines.push_back(scan.catalogue.csvLines[k]);
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
  }
  setPairStallHook(nullptr);
  EXPECT_GE(pairHeld.load(), 10u);
}

TEST(ReaderPool, OneReaderReadsBesideTheWalker) {
  MemoryFileSystem fs;
  fs.addFile("t/a.txt", "abc");
  fs.addFile("t/d/b.txt", "abc");
  setPoolStallHook(holdTheReaderUntilTheWalkerGoesOn);
  const Scan scan = scanWith(fs, 1);
  setPoolStallHook(nullptr);
  EXPECT_TRUE(walkerWentOn.load());
  EXPECT_EQ(scan.out, "  Processing: \\d\\\n");
  ASSERT_EQ(scan.catalogue.csvLines.size(), 2u);
  EXPECT_EQ(scan.catalogue.csvLines[0], "a.txt,3,352441C2,\\,\n");
  EXPECT_EQ(scan.catalogue.csvLines[1], "b.txt,3,352441C2,\\d\\,\n");
}

}  // namespace
}  // namespace dirtally
