// The Win32 backend beyond the contract every backend keeps: share modes, the
// MAX_PATH limits, devices, sizes beyond 4 GiB, a catalogue that cannot be
// replaced, and the error texts.
#include "platform/win32_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace dirtally {
namespace {

using testing::describeListing;
using testing::openByName;
using testing::TempDir;
using testing::writeFile;

// A handle the test holds on a file while the backend works on it.
class Holder {
 public:
  Holder(const std::string& path, DWORD access, DWORD share)
      : handle_(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (ok()) ::CloseHandle(handle_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

std::string processDirectory() {
  char path[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryA(sizeof path, path);
  return std::string(path, n < sizeof path ? n : 0);
}

class Win32FileSystemTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

struct ShareCase {
  const char* name;
  DWORD access;
  DWORD share;
  int expected;  // the code openForReading fails with, 0 when it opens
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class Win32ShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(Win32ShareTest, OpensAFileUnlessSomeoneMayWriteIt) {
  const ShareCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "busy.txt", "abc");
  Win32FileSystem fs(dir.path());
  {
    const Holder holder(dir / "busy.txt", c.access, c.share);
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(openByName(fs, "busy.txt").status.code(), c.expected);
  }
  EXPECT_TRUE(openByName(fs, "busy.txt").ok());
}

const ShareCase kShareCases[] = {
    {"WriterSharingEverything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
     ERROR_SHARING_VIOLATION},
    {"ReaderSharingNothing", GENERIC_READ, 0, ERROR_SHARING_VIOLATION},
    {"ReaderSharingReading", GENERIC_READ, FILE_SHARE_READ, 0},
    {"ReaderSharingEverything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
};

INSTANTIATE_TEST_SUITE_P(Holders, Win32ShareTest, ::testing::ValuesIn(kShareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32FileSystemTest, ListsAndReadsBeyondFourGibibytes) {
  writeFile(dir_ / "big.bin", "head");
  {
    const Holder writer(dir_ / "big.bin", GENERIC_WRITE, 0);
    ASSERT_TRUE(writer.ok());
    LARGE_INTEGER at;
    at.QuadPart = (1ll << 32) + 1;
    ASSERT_TRUE(::SetFilePointerEx(writer.get(), at, nullptr, FILE_BEGIN));
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(writer.get(), "tail", 4, &put, nullptr));
  }
  Win32FileSystem fs(dir_.path());
  EXPECT_EQ(describeListing(fs), (std::vector<std::string>{"./", "../", "big.bin:4294967301"}));
  const Result<OpenFile> file = openByName(fs, "big.bin");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size(), 4294967301u);
  char buffer[8] = {};
  std::size_t count = 0;
  ASSERT_TRUE(file->readAt((1ull << 32) + 2, buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "ail");
  ASSERT_TRUE(file->readAt(1ull << 33, buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(count, 0u);
  // Reads at an offset leave the position of the chunked reads alone.
  ASSERT_TRUE(file->readChunk(buffer, 4, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "head");
}

TEST_F(Win32FileSystemTest, HoldsPathsToTheirLimitsInsteadOfCuttingThem) {
  // Below the start: a directory whose path leaves room for names of 8
  // characters, holding a file and a directory at each side of the limits.
  Win32FileSystem fs(dir_.path());
  const std::string base = processDirectory();
  ASSERT_LT(base.size(), 200u);
  const std::string deep(MAX_PATH - 10 - base.size() - 1, 'd');  // full path: MAX_PATH - 10
  writeFile(dir_ / (deep + "/1234567"), "seven");                // MAX_PATH - 2
  writeFile(dir_ / (deep + "/12345678"), "eight");               // MAX_PATH - 1
  writeFile(dir_ / (deep + "/123456789"), "nine");               // MAX_PATH
  testing::makeDirectories(dir_ / (deep + "/sub4567"));
  testing::makeDirectories(dir_ / (deep + "/sub45678"));

  ASSERT_TRUE(fs.setCurrentDirectory(deep).ok());
  EXPECT_TRUE(openByName(fs, "12345678").ok());
  EXPECT_EQ(openByName(fs, "123456789").status.code(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(fs.setCurrentDirectory("sub45678").code(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(describeListing(fs).size(), 7u);  // still in `deep`
  ASSERT_TRUE(fs.setCurrentDirectory("sub4567").ok());
  EXPECT_EQ(processDirectory().size(), std::size_t{MAX_PATH - 2});
  ASSERT_TRUE(fs.setCurrentDirectory("..").ok());
  EXPECT_TRUE(openByName(fs, "1234567").ok());
  EXPECT_EQ(fs.replaceFile("123456789", "x").code(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(testing::readFile(dir_ / (deep + "/123456789")), "nine");
}

TEST_F(Win32FileSystemTest, OpensFilesInTheCurrentDirectoryOnly) {
  writeFile(dir_ / "a/x.txt", "x");
  writeFile(dir_ / "a/b/y.txt", "y");
  Win32FileSystem fs(dir_.path());
  EXPECT_FALSE(fs.opensFilesConcurrently());
  ASSERT_TRUE(fs.setCurrentDirectory("a").ok());
  const std::shared_ptr<const DirectoryHandle> a = fs.currentDirectoryHandle();
  ASSERT_TRUE(fs.setCurrentDirectory("b").ok());
  EXPECT_EQ(fs.openForReading(*a, "x.txt").status.code(), kWin32NotCurrentDirectory);
  std::uint64_t size = 0;
  EXPECT_EQ(fs.fileSize(*a, "x.txt", &size).code(), kWin32NotCurrentDirectory);
  EXPECT_TRUE(fs.openForReading(*fs.currentDirectoryHandle(), "y.txt").ok());
  // Back in `a`, a handle taken there before serves again.
  ASSERT_TRUE(fs.setCurrentDirectory("..").ok());
  EXPECT_TRUE(fs.openForReading(*a, "x.txt").ok());
  ASSERT_TRUE(fs.fileSize(*a, "x.txt", &size).ok());
  EXPECT_EQ(size, 1u);
}

TEST_F(Win32FileSystemTest, DotDotReturnsToWhereAPathOfSeveralPartsWasEntered) {
  writeFile(dir_ / "a/b/y.txt", "y");
  writeFile(dir_ / "top.txt", "t");
  Win32FileSystem fs(dir_.path());
  DirectoryId start, byPath, byNames;
  ASSERT_TRUE(fs.currentDirectoryId(&start).ok());
  ASSERT_TRUE(fs.setCurrentDirectory("a/b").ok());
  ASSERT_TRUE(fs.currentDirectoryId(&byPath).ok());
  ASSERT_TRUE(fs.setCurrentDirectory("..").ok());
  EXPECT_EQ(describeListing(fs), (std::vector<std::string>{"./", "../", "a/", "top.txt:1"}));
  ASSERT_TRUE(fs.setCurrentDirectory("a").ok());
  ASSERT_TRUE(fs.setCurrentDirectory("b").ok());
  ASSERT_TRUE(fs.currentDirectoryId(&byNames).ok());
  EXPECT_EQ(byPath, byNames);
  EXPECT_NE(start, byNames);
}

TEST_F(Win32FileSystemTest, NeverReadsADevice) {
  Win32FileSystem fs(dir_.path());
  const Result<OpenFile> device = openByName(fs, "NUL");
  EXPECT_EQ(device.status.code(), kWin32NotRegularFile);
  EXPECT_EQ(fs.describe(device.status), "not a regular file");
}

TEST_F(Win32FileSystemTest, AFailedReplaceLeavesTheOldFileAndNothingElse) {
  writeFile(dir_ / "out.csv", "old");
  Win32FileSystem fs(dir_.path());
  {
    // As a spreadsheet holds a catalogue it shows: nobody may replace it.
    const Holder reader(dir_ / "out.csv", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.ok());
    const Status replaced = fs.replaceFile("out.csv", "new");
    EXPECT_FALSE(replaced.ok());
    EXPECT_FALSE(fs.describe(replaced).empty());
  }
  EXPECT_EQ(testing::readFile(dir_ / "out.csv"), "old");
  EXPECT_EQ(describeListing(fs), (std::vector<std::string>{"./", "../", "out.csv:3"}));
  ASSERT_TRUE(fs.replaceFile("out.csv", "new\r\n").ok());
  EXPECT_EQ(testing::readFile(dir_ / "out.csv"), "new\r\n");
}

TEST(Win32ErrorText, GivesTheSystemsTextOnOneLine) {
  std::vector<std::string> texts;
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                           ERROR_SHARING_VIOLATION, ERROR_FILENAME_EXCED_RANGE}) {
    const std::string text = win32ErrorText(code);
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end());
    texts.push_back(text);
  }
  // A code the system has no text for, as applications make them.
  EXPECT_EQ(win32ErrorText(0x20001234), "error 536875572");
  Win32FileSystem fs;
  EXPECT_EQ(fs.describeError(ERROR_SHARING_VIOLATION), win32ErrorText(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(fs.describeError(kWin32NotCurrentDirectory), "not the current directory");
}

}  // namespace
}  // namespace dirtally
