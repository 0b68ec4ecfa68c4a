// The same expectations run against the in-memory fake and the platform's own
// backend (POSIX or Win32), so that the fake the walker's tests rely on
// behaves like the real thing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/memory_file_system.h"
#include "test_support.h"

namespace dirtally {
namespace {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void addDirectory(const std::string& path) = 0;
  virtual void addFile(const std::string& path, const std::string& content) = 0;
  virtual FileSystem& fs() = 0;
};

class MemoryBackend final : public Backend {
 public:
  void addDirectory(const std::string& path) override { fs_.addDirectory(path); }
  void addFile(const std::string& path, const std::string& content) override {
    fs_.addFile(path, content);
  }
  FileSystem& fs() override { return fs_; }

 private:
  MemoryFileSystem fs_;
};

class SystemBackend final : public Backend {
 public:
  SystemBackend() : fs_(testing::makeSystemFileSystemIn(dir_.path())) {}
  void addDirectory(const std::string& path) override { testing::makeDirectories(dir_ / path); }
  void addFile(const std::string& path, const std::string& content) override {
    testing::writeFile(dir_ / path, content);
  }
  FileSystem& fs() override { return *fs_; }

 private:
  testing::TempDir dir_;
  std::unique_ptr<FileSystem> fs_;  // goes before dir_: it may be the current directory
};

struct BackendFactory {
  const char* name;
  std::function<std::unique_ptr<Backend>()> make;
};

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

  std::vector<std::string> list() { return testing::describeListing(fs()); }
  std::string readAll(const std::string& name, std::size_t chunk) {
    const Result<OpenFile> file = testing::openByName(fs(), name);
    if (!file.ok()) return "<failed>";
    std::string content;
    std::vector<char> buffer(chunk);
    std::size_t count = 0;
    while (file->readChunk(buffer.data(), chunk, &count).ok() && count > 0)
      content.append(buffer.data(), count);
    return content;
  }

  const std::vector<std::string> kRoot = {"./", "../", "Alpha/", "beta.txt:5", "Gamma:0"};
  std::unique_ptr<Backend> backend_;
};

TEST_P(FileSystemContract, ListsEveryEntryWithDotsTypesAndSizes) { EXPECT_EQ(list(), kRoot); }

TEST_P(FileSystemContract, EntersByNameOrPathAndReturnsWithDotDot) {
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha").ok());
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Deep/", "inner.txt:2"}));
  ASSERT_TRUE(fs().setCurrentDirectory("Deep").ok());
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "leaf.txt:4"}));
  ASSERT_TRUE(fs().setCurrentDirectory("..").ok());
  ASSERT_TRUE(fs().setCurrentDirectory("..").ok());
  EXPECT_EQ(list(), kRoot);
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha/Deep").ok());
  EXPECT_EQ(readAll("leaf.txt", 100), "leaf");
}

TEST_P(FileSystemContract, AFailedEnterLeavesTheCurrentDirectory) {
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha").ok());
  EXPECT_NE(fs().setCurrentDirectory("missing").code(), 0);
  EXPECT_NE(fs().setCurrentDirectory("inner.txt").code(), 0);
  EXPECT_NE(fs().setCurrentDirectory("").code(), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Deep/", "inner.txt:2"}));
}

TEST_P(FileSystemContract, RestoresARememberedDirectory) {
  const Result<SavedDirectory> start = fs().getCurrentDirectory();
  ASSERT_TRUE(start.ok());
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha").ok());
  ASSERT_TRUE(fs().setCurrentDirectory("Deep").ok());
  ASSERT_TRUE(fs().setCurrentDirectory(*start).ok());
  EXPECT_EQ(list(), kRoot);
}

TEST_P(FileSystemContract, ReadsFilesInChunksAndRefusesWhatIsNoFile) {
  EXPECT_EQ(readAll("beta.txt", 2), "hello");
  EXPECT_EQ(readAll("Gamma", 2), "");
  const Result<OpenFile> missing = testing::openByName(fs(), "missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.status.code(), 0);
  const Result<OpenFile> directory = testing::openByName(fs(), "Alpha");
  EXPECT_FALSE(directory.ok());
  EXPECT_FALSE(fs().describe(directory.status).empty());
}

TEST_P(FileSystemContract, ReplacesAFileCompletelyAndLeavesNothingElse) {
  ASSERT_TRUE(fs().replaceFile("out.csv", "first, and longer").ok());
  // The content comes in pieces, written in order; an empty piece ends it.
  const std::vector<std::string_view> pieces{"sec", "o", "nd"};
  std::size_t next = 0;
  ASSERT_TRUE(fs().replaceFile("out.csv", [&]() -> std::string_view {
                    return next < pieces.size() ? pieces[next++] : std::string_view();
                  }).ok());
  EXPECT_EQ(next, pieces.size());
  EXPECT_EQ(readAll("out.csv", 4), "second");
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Alpha/", "beta.txt:5", "Gamma:0",
                                              "out.csv:6"}));
  EXPECT_FALSE(fs().replaceFile("Alpha", "x").ok());
}

TEST_P(FileSystemContract, DirectoryIdsTellDirectoriesApart) {
  DirectoryId root, alpha, again;
  ASSERT_TRUE(fs().currentDirectoryId(&root).ok());
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha").ok());
  ASSERT_TRUE(fs().currentDirectoryId(&alpha).ok());
  ASSERT_TRUE(fs().setCurrentDirectory("..").ok());
  ASSERT_TRUE(fs().currentDirectoryId(&again).ok());
  EXPECT_NE(root, alpha);
  EXPECT_EQ(root, again);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, FileSystemContract,
    ::testing::Values(BackendFactory{"Memory", [] { return std::make_unique<MemoryBackend>(); }},
                      BackendFactory{testing::kSystemFileSystemName,
                                     [] { return std::make_unique<SystemBackend>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dirtally
