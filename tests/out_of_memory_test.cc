// Memory that runs out is an error, wherever it runs out: the run stops with
// one message and exit status 1, the old catalogue stays as it was and no
// temporary file is left. The built program runs under an address-space
// limit, at sizes from far too small to enough, with one reader and four.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checksum/crc32.h"
#include "platform/process.h"
#include "scan/reader_pool.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DIRTALLY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DIRTALLY_SANITIZED 1
#endif
#endif

namespace dirtally {
namespace {

using testing::TempDir;

// The one line that tells of fewer readers than asked for.
bool toldFewerReaders(const std::string& err) {
  return err.starts_with("dirtally: warning: reading files with ") &&
         err.ends_with(": the system gives no more threads or memory for them\n") &&
         err.find('\n') == err.size() - 1;
}

// `directories` directories of 1,000 small files each below dir/t: d<d>/f<f>.txt
// holding the number d * 1000 + f. Made by the plain calls, in memory where
// it can be, since the tests make hundreds of thousands.
void makeSmallFiles(const TempDir& dir, int directories) {
  testing::makeDirectories(dir / "t");
  const int top = ::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  for (int d = 0; d < directories; ++d) {
    const std::string sub = "d" + std::to_string(d);
    ASSERT_EQ(::mkdirat(top, sub.c_str(), 0700), 0);
    const int at = ::openat(top, sub.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    for (int f = 0; f < 1000; ++f) {
      const std::string name = "f" + std::to_string(f) + ".txt";
      const std::string content = std::to_string(d * 1000 + f);
      const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_EQ(::write(fd, content.data(), content.size()),
                static_cast<ssize_t>(content.size()));
      ::close(fd);
    }
    ::close(at);
  }
  ::close(top);
}

// Runs of the built program on 100,000 small files in 100 directories
// below t, whose catalogue is t_100000.csv.
class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef DIRTALLY_SANITIZED
    GTEST_SKIP() << "a sanitizer reserves terabytes of address space: no address-space limit "
                    "can be set under it";
#endif
    makeSmallFiles(dir, 100);
  }
  TempDir dir{testing::TempPlace::kMemory};
  const std::string catalogue = dir / "t_100000.csv";
};

TEST_F(OutOfMemory, EveryRunEitherSucceedsOrStopsWithTheMessageAndKeepsTheOldCatalogue) {
  int succeeded = 0;
  int failed = 0;
  for (const unsigned readers : {1u, 4u}) {
    for (const std::uint64_t mebibytes : {8, 16, 24, 32, 48, 64, 96, 128, 256, 512}) {
      SCOPED_TRACE(std::to_string(mebibytes) + " MiB, " + std::to_string(readers) + " readers");
      testing::writeFile(catalogue, "old\r\n");
      testing::ChildSetup setup;
      setup.addressSpaceLimit = mebibytes << 20;
      setup.environment = {"DIRTALLY_THREADS=" + std::to_string(readers), "DIRTALLY_PROGRESS=0"};
      const testing::ProcessResult run = testing::runDirtally({"t"}, dir.path(), setup);
      if (run.exitStatus == 0) {
        ++succeeded;
        // Where a reader's thread or buffer could not be had, the file is
        // read by the walking thread instead, as said.
        EXPECT_TRUE(run.err.empty() || toldFewerReaders(run.err)) << run.err;
        EXPECT_TRUE(testing::readFile(catalogue).starts_with("f0.txt,1,"));
      } else {
        ++failed;
        EXPECT_EQ(run.exitStatus, 1);  // not a signal, not a crash
        // Fewer readers than asked for, where only so many fit, are told
        // before the run starts and runs out.
        const std::string_view oom = "dirtally: out of memory\n";
        EXPECT_TRUE(run.err == oom ||
                    (run.err.ends_with(oom) &&
                     toldFewerReaders(run.err.substr(0, run.err.size() - oom.size()))))
            << run.err;
        EXPECT_EQ(testing::readFile(catalogue), "old\r\n");
      }
      EXPECT_EQ(testing::directoryNames(dir.path()),
                (std::vector<std::string>{"t", "t_100000.csv"}));
    }
  }
  // Both ways were taken: the limits are neither all too small nor all enough.
  EXPECT_GT(succeeded, 0);
  EXPECT_GT(failed, 0);
}

// A check that runs out of memory, be it on the thread that reads the
// catalogue, a reader's, or the main one while it matches, could not be made:
// status 2 and the one message, never an abort.
TEST(OutOfMemoryOfACheck, EitherEndsOrCouldNotBeMadeWithTheMessage) {
#ifdef DIRTALLY_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space: no address-space limit "
                  "can be set under it";
#endif
  TempDir dir;
  testing::writeFile(dir / "t/a.txt", "abc");
  constexpr int kLines = 2000000;
  std::string csv = "a.txt,3,352441C2,\\,\r\n";
  csv.reserve(34u * kLines);
  char line[64];
  for (int i = 1; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "f%07d.txt,1,8CDC1683,\\d%04d\\,\r\n", i, i / 1000);
    csv += line;
  }
  testing::writeFile(dir / "big.csv", csv);
  csv = std::string();
  int succeeded = 0;
  int failed = 0;
  for (const std::uint64_t mebibytes : {48, 96, 128, 160, 192, 256, 320, 1024}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
    testing::ChildSetup setup;
    setup.addressSpaceLimit = mebibytes << 20;
    setup.environment = {"DIRTALLY_THREADS=4", "DIRTALLY_PROGRESS=0"};
    const testing::ProcessResult run =
        testing::runDirtally({"--check", "big.csv", "t"}, dir.path(), setup);
    if (run.exitStatus == 1) {
      ++succeeded;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(
          run.out.ends_with("\nchecked 2000000 files: 1 unchanged, 0 changed, 0 moved, "
                            "1999999 missing, 0 unreadable, 0 new\n"));
    } else {
      ++failed;
      EXPECT_EQ(run.exitStatus, 2);  // not a signal, not a crash
      EXPECT_EQ(run.err, "dirtally: out of memory\n");
    }
  }
  EXPECT_GT(succeeded, 0);
  EXPECT_GT(failed, 0);
}

TEST_F(OutOfMemory, TheDefaultReadersFitInHalfAGigabyteAndMoreAreFewer) {
  // Half a gigabyte is enough for the readers a run starts by default: at
  // most 16 on local storage, 64 on a share; for more than fit (256 readers
  // in 300 MB), fewer read, as said once.
  for (const unsigned readers : {16u, 64u, 256u}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    testing::ChildSetup setup;
    setup.addressSpaceLimit = readers == 256 ? 300000000 : 512000000;
    setup.environment = {"DIRTALLY_THREADS=" + std::to_string(readers), "DIRTALLY_PROGRESS=0"};
    const testing::ProcessResult run = testing::runDirtally({"t"}, dir.path(), setup);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(testing::readFile(catalogue).starts_with("f0.txt,1,"));
    if (readers < 256) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    // One thread fewer than asked makes way for the committer.
    ASSERT_TRUE(toldFewerReaders(run.err) && run.err.find(" threads, not 255: ") != std::string::npos)
        << run.err;
    const int got = std::stoi(run.err.substr(std::string("dirtally: warning: reading files with ").size()));
    EXPECT_GT(got, 1);
    EXPECT_LT(got, 255);
  }
}

// Under a limit on the address space the readers' buffers and stacks, with
// the allocator's arenas for their threads, take a quarter of it at most:
// 200,000 files, whose catalogue needs some 30 MB, are catalogued by 64
// readers (fewer, as said, since only so many fit in the quarter) wherever
// one reader catalogues them, and the same. One reader needs less than
// 40 MiB.
TEST(ReadersUnderALimit, SixtyFourPassWhereOnePasses) {
#ifdef DIRTALLY_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space: no address-space limit "
                  "can be set under it";
#endif
  TempDir dir{testing::TempPlace::kMemory};
  makeSmallFiles(dir, 200);
  const std::string catalogue = dir / "t_200000.csv";
  for (const std::uint64_t mebibytes : {64, 80, 96, 112, 128}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
    testing::ChildSetup setup;
    setup.addressSpaceLimit = mebibytes << 20;
    setup.environment = {"DIRTALLY_THREADS=1", "DIRTALLY_PROGRESS=0"};
    const testing::ProcessResult one = testing::runDirtally({"t"}, dir.path(), setup);
    EXPECT_EQ(one.exitStatus, 0);
    EXPECT_EQ(one.err, "");
    const std::string csv = testing::readFile(catalogue);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 200000);
    std::remove(catalogue.c_str());
    setup.environment = {"DIRTALLY_THREADS=64", "DIRTALLY_PROGRESS=0"};
    const testing::ProcessResult many = testing::runDirtally({"t"}, dir.path(), setup);
    EXPECT_EQ(many.exitStatus, one.exitStatus);
    EXPECT_TRUE(toldFewerReaders(many.err)) << many.err;
    EXPECT_EQ(many.out, one.out);
    EXPECT_TRUE(testing::readFile(catalogue) == csv) << "the catalogues differ";
    std::remove(catalogue.c_str());
  }
}

// The size of this process's address space, from the system's account of it.
std::uint64_t addressSpaceInUse() {
  std::istringstream status(testing::readFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) << 10;
  }
  return 0;
}

// At 400 MiB the readers' quarter holds 78 of them, so that a run of 64 needs
// no fewer; the allocator's arenas are fitted to the limit as well. Threads
// that allocate, all alive at once, then cost their stacks and no arena of
// 64 MiB each, which would take half of what the catalogue has left.
TEST(ReadersUnderALimit, ThreadsThatAllocateReserveNoArenaEach) {
#ifdef DIRTALLY_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space: no address-space limit "
                  "can be set under it";
#endif
  EXPECT_EQ(testing::runInChild([] {
              const struct rlimit space = {400 << 20, 400 << 20};
              if (::setrlimit(RLIMIT_AS, &space) != 0) return std::string("cannot limit");
              prepareProcess();
              if (ReaderPool::readersWithin(addressSpaceForReaders()) < 64) {
                return std::string("fewer than 64 readers fit");
              }
              const std::uint64_t before = addressSpaceInUse();
              std::latch allocated(16);
              std::latch measured(1);
              std::vector<std::thread> threads;
              for (int t = 0; t < 16; ++t) {
                threads.emplace_back([&] {
                  // Kept where the compiler cannot leave the allocation out.
                  void* volatile some = std::malloc(4000);
                  allocated.count_down();
                  measured.wait();
                  std::free(some);
                });
              }
              allocated.wait();
              const std::uint64_t grown = addressSpaceInUse() - before;
              measured.count_down();
              for (std::thread& t : threads) t.join();
              return grown < (std::uint64_t{64} << 20)
                         ? std::string()
                         : "16 threads took " + std::to_string(grown >> 20) + " MiB";
            }),
            "");
}

// A deep tree costs the memory of its catalogue and of what is in flight,
// not of every slot of the readers' window holding the longest path it ever
// held. 2,000 levels of 100-byte names, a file every 50 levels: a catalogue
// of 4 MB, and Processing lines of 200 MB that leave the program as they
// come. The run fits in three times its catalogue and 64 MiB more, with one
// reader and with sixteen.
TEST(MemoryOfADeepTree, TakesLittleMoreThanItsCatalogueWithOneReaderOrMany) {
#ifdef DIRTALLY_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space: no address-space limit "
                  "can be set under it";
#endif
  TempDir dir;
  testing::makeDirectories(dir / "t");
  int fd = ::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
  std::string relPath = "\\";
  std::vector<std::string> lines;  // deepest first: a level's folder is listed before its f.txt
  for (int level = 1; level <= 2000 && fd >= 0; ++level) {
    std::string name = "d" + std::to_string(level);
    name.resize(100, 'x');
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    relPath += name + "\\";
    if (level % 50 != 0) continue;
    const std::string content = std::to_string(level);
    const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", crc32Extend(0, content.data(), content.size()));
    lines.push_back("f.txt," + std::to_string(content.size()) + "," + crc + "," + relPath +
                    ",\r\n");
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::string csv;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) csv += *line;
  ASSERT_GT(csv.size(), 4000000u);
  testing::ChildSetup setup;
  setup.stdoutTo = testing::Stdout::kDiscarded;
  setup.addressSpaceLimit = 3 * csv.size() + (std::uint64_t{64} << 20);
  for (const char* threads : {"DIRTALLY_THREADS=1", "DIRTALLY_THREADS=16"}) {
    SCOPED_TRACE(threads);
    setup.environment = {threads, "DIRTALLY_PROGRESS=0"};
    const testing::ProcessResult run = testing::runDirtally({"t"}, dir.path(), setup);
    EXPECT_EQ(run.exitStatus, 0);
    // Sixteen may be fewer, as said, where the readers' share of the room is less.
    EXPECT_TRUE(run.err.empty() || toldFewerReaders(run.err)) << run.err;
    // Compared whole, told short: each line holds the path of thousands of levels.
    const std::string written = testing::readFile(dir / "t_40.csv");
    EXPECT_TRUE(written == csv) << "a catalogue of " << written.size() << " bytes, not "
                                << csv.size();
  }
}

}  // namespace
}  // namespace dirtally
