// The Win32 backend beyond the contract every backend keeps: names the ANSI
// code page cannot hold, look-alikes and names Windows paths would change,
// any depth, files opened from several threads, share modes, sizes beyond
// 4 GiB, a catalogue that cannot be replaced, the text conversions and the
// console's, and the error texts.
#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/replace_file.h"
#include "platform/win32/win32_console.h"
#include "platform/win32/win32_interrupt.h"
#include "platform/win32/win32_text.h"
#include "test_support.h"
#include "win32_test_support.h"

namespace dirtally {
namespace {

using testing::describeListing;
using testing::openByName;
using testing::openPath;
using testing::readFileW;
using testing::TempDir;
using testing::widen;
using testing::writeFile;
using testing::writeFileW;

// A handle the test holds on a file while the backend works on it.
class Holder {
 public:
  // Opens an existing file with the narrow call. A refusal leaves INVALID_HANDLE_VALUE in handle_,
  // so a test asserts ok() before it relies on the hold.
  Holder(const std::string& path, DWORD access, DWORD share)
      : handle_(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (ok()) ::CloseHandle(handle_);
  }
  // A copy would close the same handle a second time in its destructor.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The whole content of an open file, read in chunks.
std::string contentOf(OpenFile& file) {
  std::string content;
  char buffer[4096];
  std::size_t count = 0;
  // A failed read ends the loop just as the end of the file does. The caller then gets a shortened
  // text, which shows as a difference from the content the test expects.
  while (file.readChunk(buffer, sizeof buffer, &count).ok() && count > 0) {
    content.append(buffer, count);
  }
  return content;
}

class Win32FileSystemTest : public ::testing::Test {
 protected:
  // The result carries no "\\?\" prefix. The wide helpers add it themselves, which lets `relative`
  // end in a dot or lie deeper than MAX_PATH.
  std::wstring wide(const std::wstring& relative) const { return widen(dir_.path()) + L"\\" + relative; }
  TempDir dir_;
};

struct ShareCase {
  const char* name;
  DWORD access;
  DWORD share;
  int expected;  // the code openForReading fails with, 0 when it opens
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class Win32ShareTest : public ::testing::TestWithParam<ShareCase> {};

// The holder lives in the inner block alone. The open after that block must succeed, which shows
// that a refusal came from the hold and not from the file or its name.
TEST_P(Win32ShareTest, OpensAFileUnlessSomeoneMayWriteIt) {
  const ShareCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "busy.txt", "abc");
  Win32FileSystem fs(dir.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  {
    const Holder holder(dir / "busy.txt", c.access, c.share);
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(openByName(fs, *start, "busy.txt").status.code(), c.expected);
  }
  EXPECT_TRUE(openByName(fs, *start, "busy.txt").ok());
}

// Windows checks share modes both ways. The writer shares everything and is still in the way,
// because the backend's own open does not let others write. The reader that shares nothing refuses
// the backend's read. The last holder tolerates writers but has no write access itself, so the
// file opens.
const ShareCase kShareCases[] = {
    {"WriterSharingEverything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
     ERROR_SHARING_VIOLATION},
    {"ReaderSharingNothing", GENERIC_READ, 0, ERROR_SHARING_VIOLATION},
    {"ReaderSharingReading", GENERIC_READ, FILE_SHARE_READ, 0},
    {"ReaderSharingEverything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
};

// The case's name becomes part of the test's name, so it must be unique here and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Holders, Win32ShareTest, ::testing::ValuesIn(kShareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32FileSystemTest, ListsAndReadsBeyondFourGibibytes) {
  writeFile(dir_ / "big.bin", "head");
  {
    // This handle shares nothing, so the block has to close it before the backend opens the file
    // below.
    const Holder writer(dir_ / "big.bin", GENERIC_WRITE, 0);
    ASSERT_TRUE(writer.ok());
    LARGE_INTEGER at;
    // Offset 4294967297 plus the four bytes of "tail" makes a size of 4294967301. Cut to 32 bits
    // that would be 5, so a lost high half shows both in the listing and in size().
    at.QuadPart = (1ll << 32) + 1;
    ASSERT_TRUE(::SetFilePointerEx(writer.get(), at, nullptr, FILE_BEGIN));
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(writer.get(), "tail", 4, &put, nullptr));
  }
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  EXPECT_EQ(describeListing(fs, *start),
            (std::vector<std::string>{"./", "../", "big.bin:4294967301"}));
  const Result<OpenFile> file = openByName(fs, *start, "big.bin");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size(), 4294967301u);
  char buffer[8] = {};
  std::size_t count = 0;
  // The offset is the second byte of "tail", so three bytes remain for a buffer of eight. Cut to
  // 32 bits it would be 2, and the read would start with the "ad" of "head" instead.
  ASSERT_TRUE(file->readAt((1ull << 32) + 2, buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "ail");
  // A read beyond the end succeeds with no bytes. This offset cut to 32 bits would be 0 and would
  // return the start of the file.
  ASSERT_TRUE(file->readAt(1ull << 33, buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(count, 0u);
  // Reads at an offset leave the position of the chunked reads alone.
  ASSERT_TRUE(file->readChunk(buffer, 4, &count).ok());
  EXPECT_EQ(std::string(buffer, count), "head");
}

// Names that the ANSI functions would show as another name, or would open as
// another file, each beside the file it could be taken for.
struct NameCase {
  const wchar_t* name;
  const char* shown;  // the ANSI form in code page 1252
  bool exact;         // the shown form is the name itself
};

// A character outside the code page turns into "?" per UTF-16 unit, so the emoji, a surrogate
// pair, gives two. Others turn into a similar character: the a with a macron becomes a plain "a",
// which makes two files show as "Maori.txt", and the fullwidth slash becomes a real separator. The
// pairs with and without a final dot or blank are files that ordinary path handling would merge.
const NameCase kNameCases[] = {
    {L"\u041f\u0440\u0438\u0432\u0435\u0442.txt", "??????.txt", false},
    {L"\u6587\u4ef6.doc", "??.doc", false},
    {L"smile\U0001F600.jpg", "smile??.jpg", false},
    {L"M\u0101ori.txt", "Maori.txt", false},
    {L"Maori.txt", "Maori.txt", true},
    {L"a\uFF0Fb", "a/b", false},
    {L"\uFF0Eprofile", ".profile", false},
    {L"e.", "e.", true},
    {L"e", "e", true},
    {L"x ", "x ", true},
    {L"x", "x", true},
    {L"\u00c4pfel", "\xC4pfel", true},
};

TEST_F(Win32FileSystemTest, ListsAndOpensEveryNameAsItIs) {
  // Each file holds its own name, so a file opened for another shows.
  for (const NameCase& c : kNameCases) writeFileW(wide(c.name), nativeFromWide(c.name));
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  Listing listing;
  ASSERT_TRUE(fs.list(*start, &listing).ok());
  // Counts the matches, since the checks in the loop cannot notice a name that the listing left
  // out.
  std::size_t found = 0;
  for (const DirEntry& entry : listing.entries) {
    if (entry.name == "." || entry.name == "..") continue;
    // An empty nativeName means that the ANSI name is exact. Otherwise the ANSI name is for
    // showing, and the real name has to come from nativeName.
    const std::wstring own = entry.nativeName.empty() ? widen(entry.name)
                                                      : wideFromNative(entry.nativeName);
    const auto c = std::find_if(std::begin(kNameCases), std::end(kNameCases),
                                [&](const NameCase& n) { return own == n.name; });
    ASSERT_NE(c, std::end(kNameCases)) << entry.name;
    ++found;
    SCOPED_TRACE(c->shown);
    EXPECT_EQ(entry.name, c->shown);
    EXPECT_EQ(entry.nativeName.empty(), c->exact);
    // The entry is passed and not its shown name, because "Maori.txt" stands for two files here.
    // The content, which is the file's own name, tells which of them was opened.
    const Result<OpenFile> file = fs.openForReading(*start, entry);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(contentOf(*file), nativeFromWide(c->name));
    std::uint64_t size = 0;
    // Asks for the size again through the entry, which must find the same file that the listing
    // measured.
    ASSERT_TRUE(fs.fileSize(*start, entry, &size).ok());
    EXPECT_EQ(size, entry.size());
  }
  EXPECT_EQ(found, std::size(kNameCases));
}

TEST_F(Win32FileSystemTest, EntersDirectoriesByTheirOwnNamesAtAnyDepth) {
  // Folders that the ANSI functions would take for their look-alikes, and a
  // chain of folders 600 characters deep below them.
  const std::wstring papka = L"\u041f\u0430\u043f\u043a\u0430";
  writeFileW(wide(papka + L"\\in.txt"), "in");
  writeFileW(wide(L"d.\\dot.txt"), "dot");
  writeFileW(wide(L"d\\plain.txt"), "plain");
  std::wstring deep = papka;
  // Each level adds a backslash and 99 characters, so six levels add 600. The folders are named
  // with "a" to "f", which keeps every single name short enough for the file system while the
  // whole path is far beyond MAX_PATH.
  for (int level = 0; level < 6; ++level) deep += L"\\" + std::wstring(99, L'a' + level);
  writeFileW(wide(deep + L"\\bottom.txt"), "bottom");
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);

  // Follows the chain by the entries each listing gives, as the walk does.
  const auto subdirectory = [&](const DirectoryHandle& parent, const std::wstring& name) {
    Listing listing;
    EXPECT_TRUE(fs.list(parent, &listing).ok());
    for (const DirEntry& entry : listing.entries) {
      const std::wstring own =
          entry.nativeName.empty() ? widen(entry.name) : wideFromNative(entry.nativeName);
      if (own == name && entry.isDirectory()) {
        // Both returns spell out the same shared_ptr type, because the lambda's return type is
        // deduced from them. The status is dropped here, and the callers assert that the pointer
        // is set.
        return std::shared_ptr<const DirectoryHandle>(fs.openSubdirectory(parent, entry).value);
      }
    }
    return std::shared_ptr<const DirectoryHandle>();
  };
  const auto d = subdirectory(*start, L"d");
  const auto dDot = subdirectory(*start, L"d.");
  ASSERT_TRUE(d && dDot);
  // Were the final dot trimmed on the way, both handles would be the same directory and have equal
  // ids.
  EXPECT_NE(d->id(), dDot->id());
  EXPECT_EQ(describeListing(fs, *d), (std::vector<std::string>{"./", "../", "plain.txt:5"}));
  EXPECT_EQ(describeListing(fs, *dDot), (std::vector<std::string>{"./", "../", "dot.txt:3"}));

  std::shared_ptr<const DirectoryHandle> at = subdirectory(*start, papka);
  ASSERT_TRUE(at);
  EXPECT_EQ(describeListing(fs, *at), (std::vector<std::string>{"./", "../", std::string(99, 'a') + "/", "in.txt:2"}));
  for (int level = 0; level < 6; ++level) {
    at = subdirectory(*at, std::wstring(99, L'a' + level));
    ASSERT_TRUE(at) << level;
  }
  EXPECT_GT(wide(deep + L"\\bottom.txt").size(), 600u);
  const Result<OpenFile> bottom = openByName(fs, *at, "bottom.txt");
  ASSERT_TRUE(bottom.ok());
  EXPECT_EQ(contentOf(*bottom), "bottom");
  // And the catalogue could be written down there too.
  ASSERT_TRUE(replaceFile(fs, *at, "deep.csv", "x\r\n").ok());
  EXPECT_EQ(readFileW(wide(deep + L"\\deep.csv")), "x\r\n");
}

TEST_F(Win32FileSystemTest, OpensFilesOfAnyHandleFromManyThreadsAtOnce) {
  constexpr int kFiles = 64;
  for (int i = 0; i < kFiles; ++i) {
    // The letter tells the directory and the length tells the name: "5" below a holds six times
    // "a", and "5" below a/b six times "b". A file opened in the wrong directory is thus noticed.
    writeFile(dir_ / ("a/" + std::to_string(i)), std::string(i + 1, 'a'));
    writeFile(dir_ / ("a/b/" + std::to_string(i)), std::string(i + 1, 'b'));
  }
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  const auto a = testing::openBelow(fs, *start, "a");
  ASSERT_TRUE(a);
  const auto b = testing::openBelow(fs, *a, "b");
  ASSERT_TRUE(b);
  // Each thread appends to its own element, so no lock is needed. The main thread looks at them
  // after the joins.
  std::vector<std::string> failures[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < kFiles; ++i) {
          // In round 0, thread 0 takes "0" from a while thread 1 takes "0" from b, so neighbouring
          // threads ask for one name below different handles. The next round swaps the
          // directories, and over four rounds each thread opens each file twice.
          const bool inA = (i + t + round) % 2 == 0;
          const Result<OpenFile> file = openByName(fs, inA ? *a : *b, std::to_string(i));
          const std::string expected(i + 1, inA ? 'a' : 'b');
          if (!file.ok() || contentOf(*file) != expected) {
            failures[t].push_back(std::to_string(i));
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& failed : failures) EXPECT_EQ(failed, std::vector<std::string>{});
}

TEST_F(Win32FileSystemTest, ADirectoryHasOneIdentityByEveryPath) {
  writeFile(dir_ / "a/b/y.txt", "y");
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  const auto byPath = openPath(fs, "a/b");
  // Backslashes, a ".." and a trailing separator must all be resolved before the directory is
  // opened, so that the identity comes out the same as by single names.
  const auto byDots = openPath(fs, "a\\b\\..\\b\\");
  const auto byFullPath = openPath(fs, dir_ / "a/b");
  const auto a = testing::openBelow(fs, *start, "a");
  ASSERT_TRUE(byPath && byDots && byFullPath && a);
  const auto byNames = testing::openBelow(fs, *a, "b");
  ASSERT_TRUE(byNames);
  EXPECT_EQ(byPath->id(), byNames->id());
  EXPECT_EQ(byDots->id(), byNames->id());
  EXPECT_EQ(byFullPath->id(), byNames->id());
  EXPECT_NE(start->id(), byNames->id());
  EXPECT_NE(a->id(), byNames->id());
  // A path that ends at a file and an empty path fail with different codes, so a caller can tell
  // the two apart.
  EXPECT_EQ(fs.openDirectory(*start, "a/b/y.txt").status.code(), ERROR_DIRECTORY);
  EXPECT_EQ(fs.openDirectory(*start, "").status.code(), ERROR_INVALID_NAME);
}

TEST_F(Win32FileSystemTest, ANameOfADeviceIsAFileInADirectory) {
  // Below a full prefixed path a name means no device, so a file called NUL,
  // which a tree copied from elsewhere may hold, is read as the file it is.
  writeFileW(wide(L"NUL"), "not the null device");
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  const Result<OpenFile> file = openByName(fs, *start, "NUL");
  ASSERT_TRUE(file.ok()) << fs.describe(file.status);
  EXPECT_EQ(contentOf(*file), "not the null device");
  // No file of this name was made, so the backend must report it missing. Had the name reached the
  // console device, the answer would be another one.
  EXPECT_EQ(openByName(fs, *start, "CON").status.code(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fs.describeError(kWin32NotRegularFile), "not a regular file");
}

TEST_F(Win32FileSystemTest, AFailedReplaceLeavesTheOldFileAndNothingElse) {
  writeFile(dir_ / "out.csv", "old");
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  {
    // As a spreadsheet holds a catalogue it shows: nobody may replace it.
    const Holder reader(dir_ / "out.csv", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.ok());
    // The holder shares reading but not deletion, which keeps others from moving a new file over
    // this one.
    const Status replaced = replaceFile(fs, *start, "out.csv", "new");
    EXPECT_FALSE(replaced.ok());
    EXPECT_FALSE(fs.describe(replaced).empty());
  }
  EXPECT_EQ(testing::readFile(dir_ / "out.csv"), "old");
  // A temporary left behind by the failed replace would show up as a further entry.
  EXPECT_EQ(describeListing(fs, *start), (std::vector<std::string>{"./", "../", "out.csv:3"}));
  // The same call succeeds once the reader is gone, so the hold was what stopped it.
  ASSERT_TRUE(replaceFile(fs, *start, "out.csv", "new\r\n").ok());
  EXPECT_EQ(testing::readFile(dir_ / "out.csv"), "new\r\n");
}

TEST_F(Win32FileSystemTest, AReadOnlyFileIsNotReplaced) {
  writeFile(dir_ / "out.csv", "old");
  testing::setFileAttributesW(wide(L"out.csv"), FILE_ATTRIBUTE_READONLY);
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  EXPECT_EQ(replaceFile(fs, *start, "out.csv", "new").code(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(testing::readFile(dir_ / "out.csv"), "old");
  // The backend may not clear the attribute in order to get its way. TempDir resets attributes
  // before it deletes, so the read-only file does not outlive the test.
  EXPECT_EQ(testing::fileAttributesW(wide(L"out.csv")) & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_EQ(testing::directoryNamesW(widen(dir_.path())), std::vector<std::wstring>{L"out.csv"});
}

TEST_F(Win32FileSystemTest, WritesAFileByItsOwnName) {
  const std::wstring name = L"\u041f\u0440\u0438\u0432\u0435\u0442_3.csv";
  Win32FileSystem fs(dir_.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  ASSERT_TRUE(fs.startReplacingNative(*start, "??????_3.csv", nativeFromWide(name)).ok());
  // The steps go in this order: create the temporary, write to it, finish it, then commit it under
  // the real name. The directory is looked at after the commit.
  const auto replacement = fs.startReplacingNative(*start, "??????_3.csv", nativeFromWide(name));
  bool taken = false;
  ASSERT_TRUE(replacement->create(".tmp-test", &taken).ok());
  ASSERT_TRUE(replacement->write("abc").ok());
  ASSERT_TRUE(replacement->finish().ok());
  ASSERT_TRUE(replacement->commit().ok());
  // One name is left, the Cyrillic one. Neither the temporary nor the form with question marks,
  // which Windows does not allow in a file name, may remain.
  EXPECT_EQ(testing::directoryNamesW(widen(dir_.path())), std::vector<std::wstring>{name});
  EXPECT_EQ(readFileW(wide(name)), "abc");
}

// A step of the temporary's life that throws (memory running out) lets the
// interrupt registry go again: the next step, and the console's handler,
// would otherwise wait for it for ever.
TEST(Win32Interrupt, AStepThatThrowsLeavesTheRegistryFree) {
  EXPECT_THROW(withTemporary([](InterruptedTemporary&) { throw std::bad_alloc(); }),
               std::bad_alloc);
  bool ran = false;
  withTemporary([&](InterruptedTemporary& interrupted) {
    ran = true;
    // The step that threw had armed nothing, so the next step must find the registry in its
    // unarmed state.
    EXPECT_FALSE(interrupted.armed);
  });
  EXPECT_TRUE(ran);
}

TEST(Win32Text, TurnsNamesIntoTheAnsiFormAndBack) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.shown);
    // Starts as the opposite of the expected value, so a conversion that forgets to set the flag
    // fails the check.
    bool exact = !c.exact;
    EXPECT_EQ(ansiFromWide(c.name, &exact), c.shown);
    EXPECT_EQ(exact, c.exact);
    EXPECT_EQ(wideFromNative(nativeFromWide(c.name)), c.name);
  }
  // The native form is UTF-8, an unpaired surrogate in three bytes of its own.
  EXPECT_EQ(nativeFromWide(L"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // 0xD800 needs a low surrogate after it and gets "b"; 0xDC01 needs a high one before it and also
  // has "b". Both are therefore unpaired, as Windows permits in file names.
  const std::wstring lone = {L'a', wchar_t(0xD800), L'b', wchar_t(0xDC01)};
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(nativeFromWide(lone), "a\xED\xA0\x80" "b\xED\xB0\x81");
  EXPECT_EQ(wideFromNative(nativeFromWide(lone)), lone);
  EXPECT_EQ(wideFromAnsi("\xE9t\xE9"), L"\u00e9t\u00e9");
}

TEST(Win32Text, MakesFullPrefixedPaths) {
  EXPECT_EQ(fullWidePath(L"C:\\a\\b"), L"\\\\?\\C:\\a\\b");
  // Slashes become backslashes, "." goes away, "c/.." cancels out and the final separator is
  // dropped. The prefix turns off Windows' own clean-up, so all this has to happen before it is
  // added.
  EXPECT_EQ(fullWidePath(L"C:/a/./c/../b/"), L"\\\\?\\C:\\a\\b");
  // The root keeps its final backslash, since a bare "C:" does not name the root directory.
  EXPECT_EQ(fullWidePath(L"C:\\"), L"\\\\?\\C:\\");
  EXPECT_EQ(fullWidePath(L"\\\\server\\share\\x"), L"\\\\?\\UNC\\server\\share\\x");
  EXPECT_EQ(fullWidePath(L"\\\\?\\C:\\e."), L"\\\\?\\C:\\e.");
  // A root already ends in a backslash, so joining must not add a second one.
  EXPECT_EQ(joinWidePath(L"\\\\?\\C:\\", L"x"), L"\\\\?\\C:\\x");
  EXPECT_EQ(joinWidePath(L"\\\\?\\C:\\a", L"x."), L"\\\\?\\C:\\a\\x.");
}

// The console's buffer, fed as the program's streams feed it.
std::wstring throughConsole(unsigned codePage, const std::vector<std::string>& writes) {
  std::wstring shown;
  // The sink returns true to say that it took the text. It may be called several times for one
  // write, so the pieces are appended.
  ConsoleTextBuffer buffer(codePage, [&](std::wstring_view text) {
    shown.append(text);
    return true;
  });
  std::ostream stream(&buffer);
  // The flush after each text makes the buffer hand over what it has, so a character split between
  // two texts really arrives in two parts.
  for (const std::string& text : writes) stream << text << std::flush;
  return shown;
}

TEST(Win32Console, ShowsTheAnsiTextAsItsOwnCharacters) {
  EXPECT_EQ(throughConsole(1252, {"  Handling: caf\xE9\n"}), L"  Handling: caf\u00e9\r\n");
  EXPECT_EQ(throughConsole(1252, {"\x80", "\n"}), L"\u20ac\r\n");
  // No C1 control reaches the console: neither a byte the code page holds no
  // character for, nor one in UTF-8; 0x9B of 1252 is a quotation mark.
  EXPECT_EQ(throughConsole(1252, {"\x81\x8d\x8f\x90\x9d|\x9b\x92\n"}), L"?????|\u203a\u2019\r\n");
  EXPECT_EQ(throughConsole(CP_UTF8, {"evil\xc2\x9b" "2J\xc2\x9dx\n"}), L"evil?2J?x\r\n");
  // A character of two bytes split between two writes is shown whole.
  EXPECT_EQ(throughConsole(932, {"a\x82", "\xA0\n"}), L"a\u3042\r\n");
  // More than the buffer holds at once.
  const std::string long_(10000, '\xE9');
  EXPECT_EQ(throughConsole(1252, {long_}), std::wstring(10000, L'\u00e9'));
}

TEST(Win32Console, AFailedWriteFailsTheStream) {
  ConsoleTextBuffer buffer(1252, [](std::wstring_view) { return false; });
  std::ostream stream(&buffer);
  // The flush carries the sink's refusal back to the stream, whose state is what the program can
  // test after writing.
  stream << "text" << std::flush;
  EXPECT_FALSE(stream);
}

TEST(Win32ErrorText, GivesTheSystemsTextOnOneLine) {
  std::vector<std::string> texts;
  const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                         ERROR_SHARING_VIOLATION, ERROR_FILENAME_EXCED_RANGE};
  for (const DWORD code : codes) {
    const std::string text = win32ErrorText(code);
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(text.starts_with("error ")) << "the number, not the system's text";
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end());
    texts.push_back(text);
  }
  // A code the system has no text for, as applications make them.
  EXPECT_EQ(win32ErrorText(0x20001234), "error 536875572");
  Win32FileSystem fs;
  EXPECT_EQ(fs.describeError(ERROR_SHARING_VIOLATION), win32ErrorText(ERROR_SHARING_VIOLATION));
}

TEST(Win32StorageKind, AUncPathIsAShareAndALocalDriveIsNot) {
  EXPECT_EQ(win32StorageKind(L"\\\\?\\UNC\\server\\share\\photos"), StorageKind::kShare);
  TempDir dir;
  Win32FileSystem fs(dir.path());
  const auto start = openPath(fs);
  ASSERT_TRUE(start);
  // This takes the directory for temporary files to be on a local drive.
  EXPECT_EQ(fs.storageKind(*start), StorageKind::kLocal);
}

// The processors the process may run on follow its affinity mask.
TEST(Win32Processors, FollowTheAffinityMask) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
  DWORD_PTR two = 0;
  unsigned found = 0;
  // Collects the two lowest processors of the mask: 0b1110 gives 0b0110. The shift drops the top
  // bit in the end, and `bit` becoming 0 stops the loop when fewer than two are found.
  for (DWORD_PTR bit = 1; bit != 0 && found < 2; bit <<= 1) {
    if ((process & bit) != 0) {
      two |= bit;
      ++found;
    }
  }
  if (found < 2) GTEST_SKIP() << "one processor only";
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), two));
  const unsigned narrowed = processorsAvailable();
  // The mask belongs to the whole process, so it is put back before the count is checked, and the
  // tests that follow keep their processors.
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process));
  EXPECT_EQ(narrowed, 2u);
  EXPECT_GE(processorsAvailable(), 2u);
}

}  // namespace
}  // namespace dirtally
