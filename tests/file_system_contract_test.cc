// The same expectations run against the in-memory fake and the POSIX backend,
// so that the fake the walker's tests rely on behaves like the real thing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/memory_file_system.h"
#include "platform/posix_file_system.h"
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

class PosixBackend final : public Backend {
 public:
  PosixBackend() : fs_(dir_.path()) {}
  void addDirectory(const std::string& path) override { testing::makeDirectories(dir_ / path); }
  void addFile(const std::string& path, const std::string& content) override {
    testing::writeFile(dir_ / path, content);
  }
  FileSystem& fs() override { return fs_; }

 private:
  testing::TempDir dir_;
  PosixFileSystem fs_;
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
    const auto file = fs().openForReading(name);
    if (!file) return "<failed>";
    std::string content;
    std::vector<char> buffer(chunk);
    std::size_t count = 0;
    while (file->readChunk(buffer.data(), chunk, &count) && count > 0)
      content.append(buffer.data(), count);
    return content;
  }

  const std::vector<std::string> kRoot = {"./", "../", "Alpha/", "beta.txt:5", "Gamma:0"};
  std::unique_ptr<Backend> backend_;
};

TEST_P(FileSystemContract, ListsEveryEntryWithDotsTypesAndSizes) { EXPECT_EQ(list(), kRoot); }

TEST_P(FileSystemContract, EntersByNameOrPathAndReturnsWithDotDot) {
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha"));
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Deep/", "inner.txt:2"}));
  ASSERT_TRUE(fs().setCurrentDirectory("Deep"));
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "leaf.txt:4"}));
  ASSERT_TRUE(fs().setCurrentDirectory(".."));
  ASSERT_TRUE(fs().setCurrentDirectory(".."));
  EXPECT_EQ(list(), kRoot);
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha/Deep"));
  EXPECT_EQ(readAll("leaf.txt", 100), "leaf");
}

TEST_P(FileSystemContract, AFailedEnterLeavesTheCurrentDirectory) {
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha"));
  EXPECT_FALSE(fs().setCurrentDirectory("missing"));
  EXPECT_NE(fs().lastError(), 0);
  EXPECT_FALSE(fs().setCurrentDirectory("inner.txt"));
  EXPECT_FALSE(fs().setCurrentDirectory(""));
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Deep/", "inner.txt:2"}));
}

TEST_P(FileSystemContract, RestoresARememberedDirectory) {
  const auto start = fs().getCurrentDirectory();
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha"));
  ASSERT_TRUE(fs().setCurrentDirectory("Deep"));
  ASSERT_TRUE(fs().setCurrentDirectory(*start));
  EXPECT_EQ(list(), kRoot);
}

TEST_P(FileSystemContract, ReadsFilesInChunksAndRefusesWhatIsNoFile) {
  EXPECT_EQ(readAll("beta.txt", 2), "hello");
  EXPECT_EQ(readAll("Gamma", 2), "");
  EXPECT_EQ(fs().openForReading("missing"), nullptr);
  EXPECT_NE(fs().lastError(), 0);
  EXPECT_EQ(fs().openForReading("Alpha"), nullptr);
  EXPECT_FALSE(fs().describeError(fs().lastError()).empty());
}

TEST_P(FileSystemContract, ReplacesAFileCompletelyAndLeavesNothingElse) {
  ASSERT_TRUE(fs().replaceFile("out.csv", "first, and longer"));
  ASSERT_TRUE(fs().replaceFile("out.csv", "second"));
  EXPECT_EQ(readAll("out.csv", 4), "second");
  EXPECT_EQ(list(), (std::vector<std::string>{"./", "../", "Alpha/", "beta.txt:5", "Gamma:0",
                                              "out.csv:6"}));
  EXPECT_FALSE(fs().replaceFile("Alpha", "x"));
}

TEST_P(FileSystemContract, DirectoryIdsTellDirectoriesApart) {
  DirectoryId root, alpha, again;
  ASSERT_TRUE(fs().currentDirectoryId(&root));
  ASSERT_TRUE(fs().setCurrentDirectory("Alpha"));
  ASSERT_TRUE(fs().currentDirectoryId(&alpha));
  ASSERT_TRUE(fs().setCurrentDirectory(".."));
  ASSERT_TRUE(fs().currentDirectoryId(&again));
  EXPECT_NE(root, alpha);
  EXPECT_EQ(root, again);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, FileSystemContract,
    ::testing::Values(BackendFactory{"Memory", [] { return std::make_unique<MemoryBackend>(); }},
                      BackendFactory{"Posix", [] { return std::make_unique<PosixBackend>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dirtally
