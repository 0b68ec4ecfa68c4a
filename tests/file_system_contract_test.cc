// The same expectations run against the in-memory fake and the platform's own
// backend (POSIX or Win32), so that the fake the walker's tests rely on
// behaves like the real thing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "platform/memory/memory_file_system.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "test_support.h"

namespace dirtally {
namespace {

// Sets up and alters a tree from beside the FileSystem under test, so a test can prepare or change
// files without using the interface it checks. Paths are relative to the starting directory and
// use "/". addFile has to make missing parent directories itself: the fixture adds
// "Alpha/Deep/leaf.txt" before anything else.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void addDirectory(const std::string& path) = 0;
  virtual void addFile(const std::string& path, const std::string& content) = 0;
  // Stays owned by the backend, so whatever is opened through it has to be released before the
  // backend is.
  virtual FileSystem& fs() = 0;
  // Writes `content` over the file `path`, as a program writes it.
  virtual void rewrite(const std::string& path, const std::string& content) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  // `path` below the starting directory as an absolute path.
  virtual std::string absolute(const std::string& path) = 0;
};

class MemoryBackend final : public Backend {
 public:
  void addDirectory(const std::string& path) override { fs_.addDirectory(path); }
  void addFile(const std::string& path, const std::string& content) override {
    fs_.addFile(path, content);
  }
  FileSystem& fs() override { return fs_; }
  void rewrite(const std::string& path, const std::string& content) override {
    // Time in the fake is stepped by hand. The step comes before the write, so that the new
    // content is stamped later than the old.
    fs_.advanceClock(1);
    fs_.addFile(path, content);
  }
  void rename(const std::string& from, const std::string& to) override {
    // The step makes a rename that wrongly touched the modification time show up: the stamp test
    // expects that time to be the same afterwards.
    fs_.advanceClock(1);
    fs_.rename(from, to);
  }
  // The starting directory of the fake is its root, so "Alpha/Deep" becomes "/Alpha/Deep".
  std::string absolute(const std::string& path) override { return "/" + path; }

 private:
  MemoryFileSystem fs_;
};

class SystemBackend final : public Backend {
 public:
  // Members are initialised in the order of their declaration, so dir_ exists by the time its path
  // is used here. Declaring fs_ first would break this as well as the destruction order.
  SystemBackend() : fs_(testing::makeSystemFileSystemIn(dir_.path())) {}
  void addDirectory(const std::string& path) override { testing::makeDirectories(dir_ / path); }
  void addFile(const std::string& path, const std::string& content) override {
    testing::writeFile(dir_ / path, content);
  }
  FileSystem& fs() override { return *fs_; }
  void rewrite(const std::string& path, const std::string& content) override {
    testing::writeFile(dir_ / path, content);
  }
  void rename(const std::string& from, const std::string& to) override {
    // This overload throws on failure, so a rename that did not happen ends the test instead of
    // leaving later expectations to puzzle over.
    std::filesystem::rename(dir_ / from, dir_ / to);
  }
  std::string absolute(const std::string& path) override { return dir_ / path; }

 private:
  testing::TempDir dir_;
  std::unique_ptr<FileSystem> fs_;  // goes before dir_
};

// The test parameter holds a way to make a backend, not a backend: parameters are copied and
// shared between tests, while each test needs a fresh tree that it may alter.
struct BackendFactory {
  const char* name;
  std::function<std::unique_ptr<Backend>()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BackendFactory. Without it, messages would show the parameter as raw bytes.
void PrintTo(const BackendFactory& factory, std::ostream* os) { *os << factory.name; }

class FileSystemContract : public ::testing::TestWithParam<BackendFactory> {
 protected:
  void SetUp() override {
    backend_ = GetParam().make();
    // Added in the order both backends list them.
    backend_->addFile("Alpha/Deep/leaf.txt", "leaf");
    backend_->addFile("Alpha/inner.txt", "in");
    backend_->addFile("beta.txt", "hello");
    backend_->addFile("Gamma", "");
  }
  FileSystem& fs() { return backend_->fs(); }
  // Opened at the first call and kept, so all uses within a test share one handle. A test that
  // lists the start twice therefore also checks that a handle can be listed again.
  const DirectoryHandle& start() {
    if (!start_) start_ = testing::openPath(fs());
    return *start_;
  }
  std::shared_ptr<const DirectoryHandle> below(const DirectoryHandle& parent,
                                               const std::string& name) {
    return testing::openBelow(fs(), parent, name);
  }

  std::vector<std::string> list(const DirectoryHandle& directory) {
    return testing::describeListing(fs(), directory);
  }
  std::vector<std::string> list() { return list(start()); }
  // Reads until a read brings nothing or fails, and returns what came before that. With a chunk of
  // 2, "hello" needs at least three reads that bring bytes and one that brings none. A file that
  // cannot be opened gives "<failed>", which differs from the "" of an empty file.
  std::string readAll(const DirectoryHandle& directory, const std::string& name,
                      std::size_t chunk) {
    const Result<OpenFile> file = testing::openByName(fs(), directory, name);
    if (!file.ok()) return "<failed>";
    std::string content;
    std::vector<char> buffer(chunk);
    std::size_t count = 0;
    while (file->readChunk(buffer.data(), chunk, &count).ok() && count > 0)
      content.append(buffer.data(), count);
    return content;
  }
  std::string readAll(const std::string& name, std::size_t chunk) {
    return readAll(start(), name, chunk);
  }

  // A directory is written with a trailing slash, a file with its size after a colon. The order
  // ignores case: by byte value "Gamma" would come before "beta.txt".
  const std::vector<std::string> kRoot = {"./", "../", "Alpha/", "beta.txt:5", "Gamma:0"};
  std::unique_ptr<Backend> backend_;
  std::shared_ptr<const DirectoryHandle> start_;  // goes before backend_
};

TEST_P(FileSystemContract, ListsEveryEntryWithDotsTypesAndSizes) { EXPECT_EQ(list(), kRoot); }

TEST_P(FileSystemContract, OpensSubdirectoriesAndPathsRelativeOrAbsolute) {
  const auto alpha = below(start(), "Alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(list(*alpha), (std::vector<std::string>{"./", "../", "Deep/", "inner.txt:2"}));
  const auto deep = below(*alpha, "Deep");
  ASSERT_TRUE(deep);
  EXPECT_EQ(list(*deep), (std::vector<std::string>{"./", "../", "leaf.txt:4"}));
  EXPECT_EQ(readAll(*deep, "leaf.txt", 100), "leaf");
  // The same directory is reached by a plain relative path, by one that goes up through ".." and
  // by an absolute one. All three must give the id of the handle opened step by step.
  for (const std::string& path :
       {std::string("Alpha/Deep"), std::string("Alpha/../Alpha/Deep"), backend_->absolute("Alpha/Deep")}) {
    const Result<DirectoryHandle> byPath = fs().openDirectory(start(), path);
    ASSERT_TRUE(byPath.ok()) << path;
    EXPECT_EQ(byPath->id(), deep->id()) << path;
    EXPECT_EQ(readAll(*byPath, "leaf.txt", 3), "leaf") << path;
  }
}

// A system's directory handle can keep a position in its listing, so a second listing that does
// not start over would come out empty or cut short. The open file in between must not disturb it
// either.
TEST_P(FileSystemContract, ListsAHandleWholeEveryTimeAndWhileItsFilesAreOpen) {
  const auto alpha = below(start(), "Alpha");
  ASSERT_TRUE(alpha);
  const std::vector<std::string> whole = {"./", "../", "Deep/", "inner.txt:2"};
  EXPECT_EQ(list(*alpha), whole);
  const Result<OpenFile> open = testing::openByName(fs(), *alpha, "inner.txt");
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(list(*alpha), whole);
  EXPECT_EQ(list(*alpha), whole);
  EXPECT_EQ(readAll(*alpha, "inner.txt", 1), "in");
}

TEST_P(FileSystemContract, OpensNothingButDirectories) {
  const auto alpha = below(start(), "Alpha");
  ASSERT_TRUE(alpha);
  for (const std::string name : {"missing", "inner.txt", ""}) {
    // Three kinds of failure go through the same checks: a name that does not exist, one that is a
    // file, and an empty one. Each has to give a nonzero code.
    const Result<DirectoryHandle> opened = fs().openSubdirectory(*alpha, testing::entryNamed(name));
    EXPECT_FALSE(opened.ok()) << name;
    EXPECT_NE(opened.status.code(), 0) << name;
    // The empty name is passed as it is, because "Alpha/" with nothing after it names a directory
    // and would open.
    EXPECT_FALSE(fs().openDirectory(start(), name.empty() ? name : "Alpha/" + name).ok()) << name;
  }
  EXPECT_EQ(list(*alpha), (std::vector<std::string>{"./", "../", "Deep/", "inner.txt:2"}));
}

TEST_P(FileSystemContract, AHandleStaysItsDirectoryWhateverIsOpenedAfterIt) {
  const auto alpha = below(start(), "Alpha");
  ASSERT_TRUE(alpha);
  const auto deep = below(*alpha, "Deep");
  // A second handle on a directory that is already open must leave the first one usable, as the
  // listing and the read below check.
  const auto again = below(start(), "Alpha");
  ASSERT_TRUE(deep && again);
  EXPECT_EQ(list(), kRoot);
  EXPECT_EQ(list(*alpha), (std::vector<std::string>{"./", "../", "Deep/", "inner.txt:2"}));
  EXPECT_EQ(readAll(*alpha, "inner.txt", 1), "in");
}

TEST_P(FileSystemContract, ReadsFilesInChunksAndRefusesWhatIsNoFile) {
  EXPECT_EQ(readAll("beta.txt", 2), "hello");
  EXPECT_EQ(readAll("Gamma", 2), "");
  const Result<OpenFile> missing = testing::openByName(fs(), start(), "missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.status.code(), 0);
  // On POSIX, open() for reading succeeds on a directory, so refusing one takes a check of its
  // own.
  const Result<OpenFile> directory = testing::openByName(fs(), start(), "Alpha");
  EXPECT_FALSE(directory.ok());
  EXPECT_FALSE(fs().describe(directory.status).empty());
}

TEST_P(FileSystemContract, ReplacesAFileCompletelyAndLeavesNothingElse) {
  // The first content has 17 bytes and the next only 6, so a replacement that wrote over the old
  // file without cutting it off would leave a tail and not list as "out.csv:6".
  ASSERT_TRUE(replaceFile(fs(), start(), "out.csv", "first, and longer").ok());
  // The content comes in pieces, written in order; an empty piece ends it.
  const std::vector<std::string_view> pieces{"sec", "o", "nd"};
  // Counts the pieces handed out. It stops at 3, since further calls return an empty view without
  // moving it, so the check below shows that every piece was asked for.
  std::size_t next = 0;
  ASSERT_TRUE(replaceFile(fs(), start(), "out.csv", [&]() -> std::string_view {
                return next < pieces.size() ? pieces[next++] : std::string_view();
              }).ok());
  EXPECT_EQ(next, pieces.size());
  EXPECT_EQ(readAll("out.csv", 4), "second");
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Alpha/", "beta.txt:5", "Gamma:0",
                                              "out.csv:6"}));
  // A directory cannot be replaced by a file. The listing after it shows that the failed attempt
  // leaves both the directory and its surroundings as they were, with no temporary behind.
  EXPECT_FALSE(replaceFile(fs(), start(), "Alpha", "x").ok());
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Alpha/", "beta.txt:5", "Gamma:0",
                                              "out.csv:6"}));
}

TEST_P(FileSystemContract, ReplacesIntoTheDirectoryOfItsHandleOnly) {
  const auto alpha = below(start(), "Alpha");
  ASSERT_TRUE(alpha);
  ASSERT_TRUE(replaceFile(fs(), *alpha, "out.csv", "a").ok());
  EXPECT_EQ(list(*alpha),
            (std::vector<std::string>{"./", "../", "Deep/", "inner.txt:2", "out.csv:1"}));
  // The start is listed too, because a name resolved against the wrong directory would put the
  // file, or a temporary, here.
  EXPECT_EQ(list(), kRoot);
}

TEST_P(FileSystemContract, AStaleTemporaryOfThisProcessIsPassedOver) {
  // Left by an earlier run that had this process's id and was killed.
  const std::string stale = temporaryName(processId(), 0);
  // The name is taken before replaceFile runs. The replacement has to succeed under another name,
  // and the file found in the way must be neither overwritten nor used up by the final rename.
  backend_->addFile(stale, "stale");
  ASSERT_TRUE(replaceFile(fs(), start(), "out.csv", "new").ok());
  EXPECT_EQ(readAll("out.csv", 8), "new");
  EXPECT_EQ(readAll(stale, 8), "stale");
}

TEST_P(FileSystemContract, AContentSourceThatThrowsLeavesTheOldFileAndNoTemporary) {
  ASSERT_TRUE(replaceFile(fs(), start(), "out.csv", "old").ok());
  int calls = 0;
  EXPECT_THROW((void)replaceFile(fs(), start(), "out.csv",
                                 [&]() -> std::string_view {
                                   // The first call delivers a piece and the second throws, so the
                                   // replacement is broken off after it has received content.
                                   // "old" and "new" are equally long, so the listing alone could
                                   // not tell them apart; the read below does.
                                   if (++calls == 2) throw std::bad_alloc();
                                   return "new";
                                 }),
               std::bad_alloc);
  EXPECT_EQ(readAll("out.csv", 8), "old");
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Alpha/", "beta.txt:5", "Gamma:0",
                                              "out.csv:3"}));
}

TEST_P(FileSystemContract, DirectoryIdsTellDirectoriesApart) {
  const auto alpha = below(start(), "Alpha");
  // Going up from Alpha reaches the start through a different handle. Equal ids here show that an
  // id belongs to the directory and not to the handle.
  const Result<DirectoryHandle> back = fs().openDirectory(*alpha, "..");
  const Result<DirectoryHandle> alphaByPath = fs().openDirectory(start(), "Alpha");
  ASSERT_TRUE(alpha && back.ok() && alphaByPath.ok());
  EXPECT_NE(start().id(), alpha->id());
  EXPECT_EQ(start().id(), back->id());
  EXPECT_EQ(alpha->id(), alphaByPath->id());
}

TEST_P(FileSystemContract, ATreeOnALocalDiskIsLocalStorage) {
  // The test's temporary directory is on a local disk, and the fake is local
  // until it is made a share.
  EXPECT_EQ(fs().storageKind(start()), StorageKind::kLocal);
  const auto alpha = below(start(), "Alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(fs().storageKind(*alpha), StorageKind::kLocal);
}

TEST_P(FileSystemContract, StampsAFileByItsTimesIdentityAndSizeWithoutOpeningIt) {
  FileStamp beta;
  ASSERT_TRUE(fs().fileStamp(start(), testing::entryNamed("beta.txt"), &beta).ok());
  EXPECT_EQ(beta.size, 5u);
  // Holds only if now() and the file times use the same scale and starting point.
  EXPECT_GE(fs().now(), beta.modified);
  EXPECT_GE(beta.changed, beta.modified);
  FileStamp again;
  ASSERT_TRUE(fs().fileStamp(start(), testing::entryNamed("beta.txt"), &again).ok());
  EXPECT_EQ(again, beta);
  {
    // The open file tells the same.
    const Result<OpenFile> open = testing::openByName(fs(), start(), "beta.txt");
    ASSERT_TRUE(open.ok());
    FileStamp opened;
    // Compared as a whole with the stamp taken by name, so both ways must fill in every compared
    // field alike.
    ASSERT_TRUE(open->stamp(&opened).ok());
    EXPECT_EQ(opened, beta);
  }
  FileStamp gamma;
  ASSERT_TRUE(fs().fileStamp(start(), testing::entryNamed("Gamma"), &gamma).ok());
  EXPECT_EQ(gamma.size, 0u);
  EXPECT_NE(gamma.fileId, beta.fileId);
  FileStamp missing;
  const Status gone = fs().fileStamp(start(), testing::entryNamed("missing"), &missing);
  EXPECT_FALSE(gone.ok());
  EXPECT_FALSE(fs().describe(gone).empty());

  // A rename keeps the file and its modification time; a write of the same
  // length moves a time.
  backend_->rename("beta.txt", "delta.txt");
  FileStamp renamed;
  ASSERT_TRUE(fs().fileStamp(start(), testing::entryNamed("delta.txt"), &renamed).ok());
  EXPECT_EQ(renamed.fileId, beta.fileId);
  EXPECT_EQ(renamed.modified, beta.modified);
  EXPECT_EQ(renamed.size, 5u);
  // The old name must be gone; otherwise a copy could pass for a rename.
  EXPECT_FALSE(fs().fileStamp(start(), testing::entryNamed("beta.txt"), &missing).ok());
  FileStamp written;
  // Both contents have 5 bytes, so only the times can show the write. The first attempt writes
  // "HELLO" over "hello", and later ones alternate. With 20 ms after each of 50 attempts, the loop
  // waits about a second before the check below fails.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // A file system's clock may tick coarsely: written again until it moves.
    backend_->rewrite("delta.txt", attempt % 2 == 0 ? "HELLO" : "hello");
    ASSERT_TRUE(fs().fileStamp(start(), testing::entryNamed("delta.txt"), &written).ok());
    if (written.modified != renamed.modified) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(written.modified, renamed.modified);
  EXPECT_GE(written.changed, renamed.changed);
  EXPECT_EQ(written.size, 5u);
}

// Runs on the fake alone, as Backend offers no way to choose a storage kind.
TEST(MemoryFileSystemStorage, IsAShareWhereItIsMadeOne) {
  MemoryFileSystem fs;
  fs.addDirectory("t");
  fs.setStorageKind(StorageKind::kShare);
  const auto scanned = testing::openPath(fs, "t");
  ASSERT_TRUE(scanned);
  EXPECT_EQ(fs.storageKind(*scanned), StorageKind::kShare);
}

// Runs each TEST_P once per backend. The last argument puts the backend's name into the test name,
// so names must be distinct and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Backends, FileSystemContract,
    ::testing::Values(BackendFactory{"Memory", [] { return std::make_unique<MemoryBackend>(); }},
                      BackendFactory{testing::kSystemFileSystemName,
                                     [] { return std::make_unique<SystemBackend>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dirtally
