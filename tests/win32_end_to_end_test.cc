// Runs of the Windows program that only Windows has: names the ANSI code page
// cannot hold and names Windows paths would change, paths beyond MAX_PATH,
// drive arguments, a file another process is writing, a read-only catalogue,
// a standard output nobody reads; and the tree cases of Windows only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>

#include "end_to_end_cases.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_text.h"
#include "test_support.h"
#include "win32_test_support.h"

namespace dirtally {

std::vector<TreeCase> platformTreeCases() {
  return {
      // As on POSIX, less the name ending in a dot, which Windows cannot hold.
      {"ExtensionKeysNestedPathsCommasAndHighBytes",
       {{"archive.tar.gz", "one"},
        {"photo.JPG", "photo"},
        {"README", "three"},
        {"Sub/Deeper/a,b.txt", "four"},
        {"Sub/\xC4pfel.TXT", "doc"},
        {"Sub/Empty Dir/", ""}},
       {},
       "  Processing: \\Sub\\\n"
       "  Processing: \\Sub\\Deeper\\\n"
       "  Processing: \\Sub\\Empty Dir\\\n"
       "Scanning for dupes and errors....\n"
       "  File count:\n    : 1\n    .gz: 1\n    .jpg: 1\n    .txt: 2\n\n"
       "  140 bytes used\n  Written: t_5.csv\n",
       "t_5.csv",
       "archive.tar.gz,3,7A6C86F1,\\,\r\nphoto.JPG,5,14B78418,\\,\r\n"
       "README,5,46C5D8F5,\\,\r\na,b.txt,4,90C1667D,\\Sub\\Deeper\\,\r\n"
       "\xC4pfel.TXT,3,8641FD64,\\Sub\\,\r\n"},
  };
}

namespace {

using testing::consoleText;
using testing::kBanner;
using testing::readFile;
using testing::runDirtally;
using testing::TempDir;
using testing::widen;
using testing::writeFile;

TEST(Win32EndToEnd, AFileAnotherProcessIsWritingGetsChecksumZeroAndAWarning) {
  TempDir dir;
  writeFile(dir / "t/busy.txt", "abc");
  writeFile(dir / "t/free.txt", "abc");
  // The test is the other process: the program runs as its child.
  const HANDLE writer =
      ::CreateFileA((dir / "t/busy.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const auto r = runDirtally({"t", "/0ok"}, dir.path());
  ::CloseHandle(writer);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, consoleText("dirtally: warning: cannot read 't\\busy.txt': " +
                               win32ErrorText(ERROR_SHARING_VIOLATION) +
                               "\ndirtally: 1 file could not be read\n"));
  EXPECT_EQ(readFile(dir / "t_2.csv"), "busy.txt,3,00000000,\\,\r\nfree.txt,3,352441C2,\\,\r\n");
}

// A sparse file of 5,242,880,000 bytes: its whole size in the catalogue, and
// the checksum of all of it.
TEST(Win32EndToEnd, AFileOfMoreThanFourGibibytesShowsItsWholeSize) {
  TempDir dir;
  writeFile(dir / "t/video.mkv", "head");
  {
    const HANDLE writer =
        ::CreateFileA((dir / "t/video.mkv").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // Sparse, so that the test takes no 5 GB of disk.
    ::DeviceIoControl(writer, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = 5242880000ll - 4;
    ASSERT_TRUE(::SetFilePointerEx(writer, at, nullptr, FILE_BEGIN));
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(writer, "tail", 4, &put, nullptr));
    ::CloseHandle(writer);
  }
  const auto r = runDirtally({"t"}, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) +
                               "  Handling: t\n"
                               "Scanning for dupes and errors....\n"
                               "  File count:\n    .mkv: 1\n\n"
                               "  34 bytes used\n"
                               "  Written: t_1.csv\n"));
  EXPECT_EQ(readFile(dir / "t_1.csv"), "video.mkv,5242880000,81AF0D5C,\\,\r\n");
}

testing::ChildSetup withThreads(int threads) {
  testing::ChildSetup setup;
  setup.environment = {"DIRTALLY_THREADS=" + std::to_string(threads)};
  return setup;
}

// A tree of names the ANSI code page cannot hold, each beside the name the
// ANSI functions would have taken it for, and a file 600 characters down:
// every file is read by its own name, so every line has its own file's size
// and checksum (each file holds its own name), at one thread and at four.
TEST(Win32EndToEnd, EveryFileIsReadByItsOwnName) {
  TempDir dir;
  const std::wstring t = widen(dir / "t") + L"\\";
  const std::wstring deep = std::wstring(L"deep\\") + std::wstring(99, L'p') + L"\\" +
                            std::wstring(99, L'q') + L"\\" + std::wstring(99, L'r') + L"\\" +
                            std::wstring(99, L's') + L"\\" + std::wstring(99, L't') + L"\\" +
                            std::wstring(99, L'u') + L"\\bottom.txt";
  ASSERT_GE(deep.size(), 600u);
  const std::wstring names[] = {
      L"\u041f\u0440\u0438\u0432\u0435\u0442.txt",  // Privet, in Cyrillic
      L"\u6587\u4ef6.doc",                           // a CJK name
      L"smile\U0001F600.jpg",                         // an emoji beyond the 16-bit plane
      L"copy.jpg",                                     // the same bytes as the emoji's file
      L"M\u0101ori.txt",                              // a macron, shown as its look-alike
      L"Maori.txt",
      L"a\uFF0Fb",                                    // a fullwidth solidus
      L"a\\b",
      L"\uFF0Eprofile",                               // a fullwidth dot is no dot name
      L"\uFF0E\uFF0E\\in.txt",
      L"e.",                                          // a trailing dot and a trailing blank
      L"e",
      L"x ",
      L"x",
      L"d.\\f.txt",
      L"d\\f.txt",
      L"\u041f\u0430\u043f\u043a\u0430\\one.txt",  // a folder outside the code page
      L"\u041f\u0430\u043f\u043a\u0430\\two.txt",
      deep,
  };
  for (const std::wstring& name : names) {
    testing::writeFileW(t + name, name == L"copy.jpg" ? nativeFromWide(L"smile\U0001F600.jpg")
                                                      : nativeFromWide(name));
  }
  std::string at = "\\deep\\";
  std::string processing = "  Processing: " + at + "\n";
  for (const char c : std::string("pqrstu")) {
    at += std::string(99, c) + "\\";
    processing += "  Processing: " + at + "\n";
  }
  // Listed as the system lists: Wine in the order of the names, case aside.
  const std::string out = std::string(kBanner) +
                          "  Handling: t\n"
                          "  Processing: \\a\\\n"
                          "  Processing: \\d\\\n"
                          "  Processing: \\d.\\\n" +
                          processing +
                          "  Processing: \\?????\\\n"
                          "  Processing: \\..\\\n"
                          "Scanning for dupes and errors....\n"
                          "\n"
                          "  DUPE ALERT:\n"
                          "    3: copy.jpg,13,177D9E53,\\,\n"
                          "    11: smile??.jpg,13,177D9E53,\\,\n"
                          "\n"
                          "  File count:\n    : 5\n    .: 1\n    .doc: 1\n    .jpg: 2\n"
                          "    .profile: 1\n    .txt: 9\n\n"
                          "  1053 bytes used\n"
                          "  Written: t_19.csv\n";
  const std::string csv = "b,3,03E66A29,\\a\\,\r\n"
                          "a/b,5,3F8F7B0A,\\,\r\n"
                          "copy.jpg,13,177D9E53,\\,\r\n"
                          "f.txt,7,2C30A3B3,\\d\\,\r\n"
                          "f.txt,8,60A427D2,\\d.\\,\r\n"
                          "bottom.txt,615,53173554," + at + ",\r\n"
                          "e,1,EFDA7A5A,\\,\r\n"
                          "e.,2,858580D2,\\,\r\n"
                          "Maori.txt,9,D9388B7B,\\,\r\n"
                          "Maori.txt,10,FED9E8C6,\\,\r\n"
                          "smile??.jpg,13,177D9E53,\\dupes\\,\r\n"
                          "x,1,8CDC1683,\\,\r\n"
                          "x ,2,9D51C1C9,\\,\r\n"
                          "one.txt,18,4DB3678B,\\?????\\,\r\n"
                          "two.txt,18,4603E44D,\\?????\\,\r\n"
                          "??????.txt,16,FA978BF3,\\,\r\n"
                          "??.doc,10,188FC24A,\\,\r\n"
                          ".profile,10,D1B9EF9A,\\,\r\n"
                          "in.txt,13,B2F1DEB8,\\..\\,\r\n";
  std::string outputs[2];
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const auto r = runDirtally({"t"}, dir.path(), withThreads(threads));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, consoleText("dirtally: 8 names are shown only approximately: the ANSI code "
                                 "page cannot hold them\n"));
    EXPECT_EQ(r.out, consoleText(out));
    EXPECT_EQ(readFile(dir / "t_19.csv"), csv);
    outputs[threads == 1 ? 0 : 1] = r.out + readFile(dir / "t_19.csv");
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// Started in a folder named outside the code page, on a folder so named:
// the catalogue lands in the starting folder, by the scanned folder's own
// name, while the console shows the ANSI forms.
TEST(Win32EndToEnd, FoldersNamedOutsideTheCodePage) {
  TempDir dir;
  const std::wstring start = widen(dir.path()) + L"\\\u0421\u0442\u0430\u0440\u0442";  // Start
  const std::wstring scanned = L"\u041f\u0440\u0438\u0432\u0435\u0442";                // Privet
  testing::writeFileW(start + L"\\" + scanned + L"\\a.txt", "abc");
  const auto r = testing::runDirtallyW({scanned}, start);
  EXPECT_EQ(r.exitStatus, 0);
  // The file's name is the only one shown approximately, and that only on
  // the console: no line of the catalogue holds it.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) + "  Handling: ??????\n"
                                                      "Scanning for dupes and errors....\n"
                                                      "  File count:\n    .txt: 1\n\n"
                                                      "  21 bytes used\n"
                                                      "  Written: ??????_1.csv\n"));
  EXPECT_EQ(testing::directoryNamesW(start), (std::vector<std::wstring>{scanned, scanned + L"_1.csv"}));
  EXPECT_EQ(testing::readFileW(start + L"\\" + scanned + L"_1.csv"), "a.txt,3,352441C2,\\,\r\n");
}

// An update stamps and takes a file named outside the code page by its own
// name, and a check with the times finds the tree as it is.
TEST(Win32EndToEnd, AnUpdateAndACheckWithTimesOnNamesOutsideTheCodePage) {
  TempDir dir;
  const std::wstring t = widen(dir / "t") + L"\\";
  testing::writeFileW(t + L"\u041f\u0440\u0438\u0432\u0435\u0442.txt", "abc");  // Privet
  testing::writeFileW(t + L"\u041f\u0430\u043f\u043a\u0430\\one.txt", "x");
  writeFile(dir / "t/plain.txt", "plain");
  // Recorded times count only 2 seconds before their scan.
  ::Sleep(2200);
  const auto first = runDirtally({"--update", "t"}, dir.path());
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  const auto plain = runDirtally({"t"}, dir.path());
  EXPECT_EQ(first.out, plain.out);
  ASSERT_TRUE(testing::fileExists(dir / "t_3.times"));
  const auto again = runDirtally({"--update", "t_3.csv", "t"}, dir.path());
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.out, plain.out);
  // The console's summary of names shown approximately comes first.
  EXPECT_NE(again.err.find(
                consoleText("dirtally: 3 files unchanged since 't_3.csv' were not read; 0 were\n")),
            std::string::npos)
      << again.err;
  testing::writeFileW(t + L"\u041f\u0440\u0438\u0432\u0435\u0442.txt", "abcd");
  const auto edited = runDirtally({"--update", "t_3.csv", "t"}, dir.path());
  EXPECT_NE(edited.err.find(
                consoleText("dirtally: 2 files unchanged since 't_3.csv' were not read; 1 was\n")),
            std::string::npos)
      << edited.err;
  const auto checked = runDirtally({"--check", "t_3.csv", "t"}, dir.path());
  EXPECT_EQ(checked.out, consoleText("checked 3 files: 3 unchanged, 0 changed, 0 moved, 0 missing, "
                                     "0 unreadable, 0 new, 0 damaged\n"));
  EXPECT_EQ(checked.exitStatus, 0);
}

// "c:" is the drive's current folder, the starting one here, and "c:sub" a
// folder in it: the base name ends at the drive's colon, and the catalogue
// goes to the starting folder as always.
TEST(Win32EndToEnd, DriveArgumentsNameTheDrivesCurrentFolder) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  writeFile(dir / "t/sub/b.txt", "abcd");
  const std::string drive = std::string(1, static_cast<char>(std::tolower(dir.path()[0]))) + ":";
  struct Case {
    std::string argument;
    std::string out;
    std::string csvName;
    std::string csv;
  };
  const Case cases[] = {
      {drive, "  Handling: \n  Processing: \\sub\\\nScanning for dupes and errors....\n"
              "  File count:\n    .txt: 2\n\n  46 bytes used\n  Written: _2.csv\n",
       "_2.csv", "a.txt,3,352441C2,\\,\r\nb.txt,4,ED82CD11,\\sub\\,\r\n"},
      {drive + "sub", "  Handling: sub\nScanning for dupes and errors....\n"
                      "  File count:\n    .txt: 1\n\n  21 bytes used\n  Written: sub_1.csv\n",
       "sub_1.csv", "b.txt,4,ED82CD11,\\,\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto r = runDirtally({c.argument}, dir / "t");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, consoleText(std::string(kBanner) + c.out));
    EXPECT_EQ(readFile(dir / ("t/" + c.csvName)), c.csv);
  }
  EXPECT_EQ(testing::directoryNames(dir / "t"),
            (std::vector<std::string>{"_2.csv", "a.txt", "sub", "sub_1.csv"}));
}

// A backslash at the end, and "." for the folder the run starts in, still
// name the catalogue after the folder itself; a drive's root names nothing.
TEST(Win32EndToEnd, TheCatalogueIsNamedAfterTheFolderHoweverItIsTyped) {
  const struct {
    const char* cwd;
    const char* argument;
  } cases[] = {{"", "photos\\"}, {"", "photos\\\\"}, {"photos", "."}, {"photos", ".\\"},
               {"", "photos\\sub\\.."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir dir;
    writeFile(dir / "photos/a.txt", "abc");
    const std::string cwd = *c.cwd ? dir / c.cwd : dir.path();
    const auto r = runDirtally({c.argument}, cwd);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, consoleText(std::string(kBanner) +
                                 "  Handling: photos\n"
                                 "Scanning for dupes and errors....\n"
                                 "  File count:\n    .txt: 1\n\n"
                                 "  21 bytes used\n"
                                 "  Written: photos_1.csv\n"));
    EXPECT_EQ(readFile(cwd + "/photos_1.csv"), "a.txt,3,352441C2,\\,\r\n");
  }
}

// Windows refuses to write a read-only file, and so does the program, even
// where the system would let the new catalogue be renamed over it.
TEST(Win32EndToEnd, AReadOnlyCatalogueIsLeftAsItIs) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  writeFile(dir / "t_1.csv", "old\r\n");
  testing::setFileAttributesW(widen(dir / "t_1.csv"), FILE_ATTRIBUTE_READONLY);
  const auto r = runDirtally({"t"}, dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) + "  Handling: t\n"
                                                      "Scanning for dupes and errors....\n"
                                                      "  File count:\n    .txt: 1\n\n"
                                                      "  21 bytes used\n"));
  EXPECT_EQ(r.err, consoleText("dirtally: cannot write 't_1.csv': " +
                               win32ErrorText(ERROR_ACCESS_DENIED) + "\n"));
  EXPECT_EQ(readFile(dir / "t_1.csv"), "old\r\n");
  EXPECT_EQ(testing::fileAttributesW(widen(dir / "t_1.csv")) & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_EQ(testing::directoryNames(dir.path()), (std::vector<std::string>{"t", "t_1.csv"}));
}

TEST(Win32EndToEnd, AStandardOutputNobodyReadsIsAnErrorWithItsReason) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  const auto r = runDirtally({"t"}, dir.path(), testing::Stdout::kClosedPipe);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, consoleText("dirtally: cannot write to standard output: " +
                               testing::systemErrorText(testing::SystemError::kPipeClosed) + "\n"));
  // The catalogue itself is still written.
  EXPECT_EQ(readFile(dir / "t_1.csv"), "a.txt,3,352441C2,\\,\r\n");
}

}  // namespace
}  // namespace dirtally

namespace dirtally {
namespace {

// A catalogue the Windows program wrote, names in the ANSI code page
// included, checked by the Windows program against its tree.
TEST(Win32EndToEndCheck, ACatalogueOfTheWindowsProgramChecksItsTree) {
  testing::TempDir dir;
  testing::writeFile(dir / "t/\xC4pfel.TXT", "doc");
  testing::writeFile(dir / "t/a,b.txt", "abc");
  testing::writeFile(dir / "t/Sub/copy.txt", "abc");
  testing::writeFile(dir / "t/Sub/empty.dat", "");
  ASSERT_EQ(testing::runDirtally({"t"}, dir.path()).exitStatus, 0);
  ASSERT_EQ(testing::readFile(dir / "t_4.csv"),
            "a,b.txt,3,352441C2,\\,\r\ncopy.txt,3,352441C2,\\Sub\\dupes\\,\r\n"
            "empty.dat,0,00000000,\\Sub\\bad\\,\r\n\xC4pfel.TXT,3,8641FD64,\\,\r\n");
  auto r = testing::runDirtally({"--check", "t_4.csv", "t"}, dir.path());
  EXPECT_EQ(
      r.out,
      testing::consoleText(
          "checked 4 files: 4 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);
  // Found by a path with backslashes too, and by one with a drive.
  testing::makeDirectories(dir / "lists");
  ASSERT_TRUE(::CopyFileA((dir / "t_4.csv").c_str(), (dir / "lists/t_4.csv").c_str(), TRUE));
  for (const std::string& path :
       {std::string("lists\\t_4.csv"), dir.path() + "\\lists\\t_4.csv"}) {
    const auto found = testing::runDirtally({"--check", path, "t"}, dir.path());
    EXPECT_EQ(found.exitStatus, 0) << path << found.err;
  }
  testing::writeFile(dir / "t/\xC4pfel.TXT", "docs");
  ASSERT_TRUE(::DeleteFileA((dir / "t/Sub/copy.txt").c_str()));
  r = testing::runDirtally({"--check", "t_4.csv", "t"}, dir.path());
  EXPECT_EQ(
      r.out,
      testing::consoleText(
          "MISSING \\Sub\\copy.txt\n"
          "CHANGED \\\xC4pfel.TXT: size 3 -> 4, CRC 8641FD64 -> 51572BB7\n"
          "checked 4 files: 2 unchanged, 1 changed, 0 moved, 1 missing, 0 unreadable, 0 new\n"));
  EXPECT_EQ(r.exitStatus, 1);
}

// A file another process is writing cannot be read. Held when the tree is
// catalogued and still held at the check, it is as it was; read then and held
// now, it is UNREADABLE with the system's reason. A folder whose name the ANSI
// code page cannot hold, renamed, gives one MOVED line for each file; and the
// catalogue written now, compared with the old one, says the same, but that
// the reason is not known then.
TEST(Win32EndToEndCheck, HeldFilesAndAFolderRenamedByItsTrueName) {
  testing::TempDir dir;
  testing::writeFile(dir / "t/busy.txt", "abc");
  testing::writeFile(dir / "t/free.txt", "xyz");
  const std::wstring t = testing::widen(dir / "t") + L"\\";
  const std::wstring folder = L"\u041f\u0430\u043f\u043a\u0430";  // Papka, in Cyrillic
  testing::writeFileW(t + folder + L"\\one.txt", "1");
  testing::writeFileW(t + folder + L"\\two.txt", "22");
  const auto hold = [&](const char* name) {
    const HANDLE writer = ::CreateFileA((dir / ("t/" + std::string(name))).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    return writer;
  };
  const HANDLE busy = hold("busy.txt");
  ASSERT_EQ(testing::runDirtally({"t"}, dir.path()).exitStatus, 0);
  ASSERT_TRUE(::CopyFileA((dir / "t_4.csv").c_str(), (dir / "old.kept").c_str(), TRUE));
  const HANDLE free = hold("free.txt");
  ASSERT_TRUE(::MoveFileW((t + folder).c_str(), (t + folder + L"2").c_str()));
  const auto r = testing::runDirtally({"--check", "t_4.csv", "t"}, dir.path());
  const std::string held = win32ErrorText(ERROR_SHARING_VIOLATION);
  const std::string moves =
      "MOVED \\?????\\one.txt -> \\?????2\\one.txt\n"
      "MOVED \\?????\\two.txt -> \\?????2\\two.txt\n";
  EXPECT_EQ(r.out, testing::consoleText("UNREADABLE \\free.txt: " + held + "\n" + moves +
                                        "checked 4 files: 1 unchanged, 0 changed, 2 moved, 0 "
                                        "missing, 1 unreadable, 0 new\n"));
  // What the scan warns of is in the check's own lines, or as it was.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);

  ASSERT_EQ(testing::runDirtally({"t", "/0ok"}, dir.path()).exitStatus, 0);
  ::CloseHandle(busy);
  ::CloseHandle(free);
  const auto compared = testing::runDirtally({"--compare", "old.kept", "t_4.csv"}, dir.path());
  EXPECT_EQ(compared.out, testing::consoleText("UNREADABLE \\free.txt\n" + moves +
                                               "compared 4 files: 1 unchanged, 0 changed, 2 "
                                               "moved, 0 missing, 1 unreadable, 0 new\n"));
  EXPECT_EQ(compared.err, "");
  EXPECT_EQ(compared.exitStatus, 1);
}

}  // namespace
}  // namespace dirtally
