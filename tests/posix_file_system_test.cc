// The POSIX backend beyond the contract every backend keeps: which file
// systems are shares, what a file's first read tells, and the readers'
// descriptor tables of their own.
#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/posix/posix_descriptor_tables.h"

#include "checksum/crc32.h"
#include "checksum/read_buffer.h"
#include "scan/file_crc32.h"
#include "scan/scan_directory.h"
#include "test_support.h"

namespace dirtally {
namespace {

TEST(PosixStorageKind, NetworkAndFuseFileSystemsAreShares) {
  struct Case {
    const char* name;
    std::uint64_t type;  // statfs's f_type
    StorageKind kind;
  };
  const Case cases[] = {
      {"NFS", 0x6969, StorageKind::kShare},
      {"SMB", 0x517B, StorageKind::kShare},
      {"CIFS", 0xFF534D42, StorageKind::kShare},
      {"SMB2", 0xFE534D42, StorageKind::kShare},
      {"FUSE", 0x65735546, StorageKind::kShare},
      {"9P", 0x01021997, StorageKind::kShare},
      {"Ceph", 0x00C36400, StorageKind::kShare},
      {"AFS", 0x5346414F, StorageKind::kShare},
      {"ext4", 0xEF53, StorageKind::kLocal},
      {"XFS", 0x58465342, StorageKind::kLocal},
      {"Btrfs", 0x9123683E, StorageKind::kLocal},
      {"tmpfs", 0x01021994, StorageKind::kLocal},
      {"overlay", 0x794C7630, StorageKind::kLocal},
      {"proc", 0x9FA0, StorageKind::kLocal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storageKindOfFileSystemType(c.type), c.kind) << c.name;
  }
}

// A file whose size the system gives as 0 but whose read delivers bytes, as
// /proc's do: the first read, short of its buffer, is the whole file, and its
// bytes are both the size and the checksum.
TEST(PosixFirstRead, AFileShortOfTheBufferIsAsLongAsItsFirstRead) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(content.empty());
  PosixFileSystem fs("/proc/self");
  const auto start = testing::openPath(fs);
  ASSERT_TRUE(start);
  Listing listing;
  ASSERT_TRUE(fs.list(*start, &listing).ok());
  const DirEntry* cmdline = nullptr;
  for (const DirEntry& entry : listing.entries) {
    if (entry.name == "cmdline") cmdline = &entry;
  }
  ASSERT_NE(cmdline, nullptr);
  ReadBuffer buffer;
  const FileChecksum sum = fileCrc32(fs, *start, *cmdline, buffer);
  EXPECT_TRUE(sum.status.ok());
  EXPECT_FALSE(sum.changed);
  EXPECT_EQ(sum.size, content.size());
  EXPECT_EQ(sum.crc, crc32Extend(0, content.data(), content.size()));
}

// Files about the buffer's size and a piece's: those that fill the first read
// go on from it, whole or in pieces, with one reader or several.
TEST(PosixFirstRead, FilesThatFillItAreReadOnFromIt) {
  const std::size_t chunk = ReadBuffer::size();
  const std::size_t sizes[] = {0,         1,         4095,      chunk - 1,     chunk,
                               chunk + 1, 2 * chunk, 8 * chunk, 8 * chunk + 1, 17 * chunk + 3};
  testing::TempDir dir;
  std::string expected;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string content(sizes[i], '\0');
    for (std::size_t at = 0; at < content.size(); ++at) {
      content[at] = static_cast<char>((at * 131 + i * 7) >> 3);
    }
    char name[16];
    std::snprintf(name, sizeof name, "f%02zu.bin", i);
    testing::writeFile(dir / (std::string("t/") + name), content);
    char line[64];
    std::snprintf(line, sizeof line, "%s,%zu,%08X,\\,\n", name, content.size(),
                  crc32Extend(0, content.data(), content.size()));
    expected += line;
  }
  PosixFileSystem fs(dir.path());
  for (const unsigned readers : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    Catalogue catalogue;
    std::ostringstream out, err;
    const auto scanned = testing::openPath(fs, "t");
    ASSERT_TRUE(scanned);
    ScanSettings settings;
    settings.readers = readers;
    scanDirectory(Options{}, catalogue, fs, scanned, "t", out, err, settings);
    std::string lines;
    lines += catalogue.csvLines.joined();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(err.str(), "");
  }
}

// A file opened ahead holds no writer off (no lease yet) and is checked for
// writers when claimed: one that came meanwhile is seen then; without one it
// is claimed and read.
TEST(PosixOpenAhead, AWriterThatCameMeanwhileIsSeenAtTheClaim) {
  testing::TempDir dir;
  testing::writeFile(dir / "t/log.txt", "abc");
  PosixFileSystem fs(dir.path());
  const auto t = testing::openPath(fs, "t");
  ASSERT_TRUE(t);
  for (const bool writerComes : {false, true}) {
    SCOPED_TRACE(writerComes ? "a writer comes" : "no writer");
    Result<OpenFile> file = fs.openAhead(*t, testing::entryNamed("log.txt"));
    ASSERT_TRUE(file.ok());
    // Non-blocking: were a lease held, the open would fail at once (and the
    // lease's break signal this process).
    const int writer =
        writerComes ? ::open((dir / "t/log.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (writerComes) {
      ASSERT_GE(writer, 0) << "held off by the open ahead";
    }
    const Status claimed = file->claim();
    if (writer >= 0) ::close(writer);
    if (writerComes) {
      EXPECT_EQ(claimed.code(), kErrorOpenForWriting);
      continue;
    }
    EXPECT_TRUE(claimed.ok());
    char text[8];
    std::size_t count = 0;
    EXPECT_TRUE(file->readChunk(text, sizeof text, &count).ok());
    EXPECT_EQ(std::string(text, count), "abc");
  }
}

// What `fd`, a descriptor the calling thread may use, reads from its start.
std::string readAll(int fd) {
  char text[64];
  const ssize_t got = ::pread(fd, text, sizeof text, 0);
  return got < 0 ? "error " + std::to_string(errno) : std::string(text, static_cast<std::size_t>(got));
}

// Two reader threads with tables of their own, whose files get the same
// number: each number means its own table's file, a file of one is read
// from the other (and from the process's table) through its opener's
// table, closing it from elsewhere leaves it to its opener, and once the
// opener has gone nothing is reached through its table any more.
TEST(OwnDescriptorTables, AFileIsReachedAndClosedThroughTheTableItWasOpenedIn) {
  testing::TempDir dir;
  testing::writeFile(dir / "a.txt", "opened by a");
  testing::writeFile(dir / "b.txt", "opened by b");
  struct Opened {
    std::shared_ptr<posix::OwnTable> home;
    int fd = -1;
    bool own = false;
  };
  std::promise<Opened> aOpened;
  std::promise<void> bDone, aClosedLeft;
  std::promise<std::pair<bool, bool>> aOpenBeforeAndAfter;
  std::thread a([&] {
    Opened opened;
    opened.own = posix::takeOwnTable();
    opened.home = posix::currentTable();
    opened.fd = ::open((dir / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
    aOpened.set_value(opened);
    bDone.get_future().wait();
    const bool before = ::fcntl(opened.fd, F_GETFD) != -1;
    posix::closeLeftHere();
    const bool after = ::fcntl(opened.fd, F_GETFD) != -1;
    aOpenBeforeAndAfter.set_value({before, after});
    aClosedLeft.get_future().wait();
  });
  const Opened inA = aOpened.get_future().get();
  if (!inA.own) {
    bDone.set_value();
    aClosedLeft.set_value();
    a.join();
    GTEST_SKIP() << "this system gives threads no tables of their own";
  }
  EXPECT_EQ(readAll(posix::Borrowed(inA.home, inA.fd, 1).fd()), "opened by a");  // from the process's
  std::thread b([&] {
    ASSERT_TRUE(posix::takeOwnTable());
    const int fd = ::open((dir / "b.txt").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(fd, inA.fd) << "the test wants one number in both tables";
    EXPECT_EQ(readAll(fd), "opened by b");
    EXPECT_EQ(readAll(posix::Borrowed(inA.home, inA.fd, 1).fd()), "opened by a");
    posix::closeIn(inA.home, inA.fd);
    EXPECT_EQ(readAll(fd), "opened by b");  // its own file of that number stays
    bDone.set_value();
    const auto [before, after] = aOpenBeforeAndAfter.get_future().get();
    EXPECT_TRUE(before);
    EXPECT_FALSE(after);
    aClosedLeft.set_value();
    a.join();
    const posix::Borrowed gone(inA.home, fd, 2);  // a file it kept no copy of
    EXPECT_EQ(gone.fd(), -1);
  });
  b.join();
}

// Descriptors open in the calling thread's table now.
int descriptorsHere() {
  int count = -1;  // the listing's own
  if (DIR* dir = ::opendir("/proc/thread-self/fd")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// A thread that could not take a table of its own reads pieces of a file
// opened in another reader's own table: each piece through a copy of its
// own, which it keeps nothing of; the copies are closed as each piece is
// read, and the process's table holds no more than before, however many
// pieces.
TEST(OwnDescriptorTables, AThreadOfTheProcesssTableClosesWhatItBorrowed) {
  testing::TempDir dir;
  testing::writeFile(dir / "big.bin", "pieces of a file");
  std::promise<std::pair<std::shared_ptr<posix::OwnTable>, int>> opened;
  std::promise<void> read;
  std::thread opener([&] {
    if (!posix::takeOwnTable()) {
      opened.set_value({nullptr, -1});
      return;
    }
    opened.set_value({posix::currentTable(), ::open((dir / "big.bin").c_str(), O_RDONLY | O_CLOEXEC)});
    read.get_future().wait();
  });
  const auto [home, fd] = opened.get_future().get();
  if (home == nullptr) {
    opener.join();
    GTEST_SKIP() << "this system gives threads no tables of their own";
  }
  ASSERT_GE(fd, 0);
  const int before = descriptorsHere();
  for (int piece = 0; piece < 100; ++piece) {
    const posix::Borrowed borrowed(home, fd, 7);
    char text[8];
    ASSERT_EQ(::pread(borrowed.fd(), text, 6, piece % 10), 6) << "piece " << piece;
  }
  EXPECT_EQ(descriptorsHere(), before);
  read.set_value();
  opener.join();
}

}  // namespace
}  // namespace dirtally
