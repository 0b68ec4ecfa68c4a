/*
 * Runs the whole program in process and compares what it returns, prints and writes with exact
 * expected text. A test fills a fake file system held in memory, sets the failures it wants before
 * the run, calls runWith, and then looks at the result, the two streams, the files left behind and
 * the log of calls the fake received. That log is what proves how early a failing run stopped. The
 * base name and reader count helpers are called directly, and the test of names ending in dots
 * works on real directories, as those names come from the platform's file system.
 */
#include "app/run.h"

#include <cerrno>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#include "catalog/message_text.h"
#include "platform/memory/memory_file_system.h"
#include "platform/native_paths.h"
#include "test_support.h"

namespace dirtally {
namespace {

using testing::kBanner;

struct Outcome {
  RunResult result;
  std::string out;
  std::string err;
};

// Passes no settings, so the run uses its defaults. The streams are read only after run has
// returned, and the file system stays with the caller, who can still ask it for files and calls
// afterwards.
Outcome runWith(MemoryFileSystem& fs, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const RunResult result = run(args, fs, out, err);
  return {result, out.str(), err.str()};
}


// The usage has to come without touching the file system at all: the call log stays empty, without
// even the trial file that a scan begins with.
TEST(Run, WithoutArgumentsPrintsTheUsage) {
  MemoryFileSystem fs;
  const Outcome o = runWith(fs, {"dirtally"});
  EXPECT_EQ(o.result, RunResult::kOk);
  EXPECT_EQ(o.out, testing::fullUsage());
  EXPECT_TRUE(o.err.empty());
  EXPECT_EQ(fs.calls(), std::vector<std::string>{});
}

// Memory that runs out during the scan ends the run, and the progress
// display has left the terminal before the message is told: the message
// stands on a line of its own, and no clock draws beside it.
TEST(Run, MemoryRunningOutDuringTheScanTakesTheProgressDisplayOffFirst) {
  // Throws where the scan announces a directory, and notes in scanEnded what the error stream
  // holds at that moment. An empty note there, together with the message found after the run,
  // proves that the display ended before the message was written. It keeps a reference to the
  // stream, so the stream must be declared first and outlive it.
  struct FailingDisplay final : ScanProgress {
    explicit FailingDisplay(const std::ostringstream& err) : err(err) {}
    void scanStarted() override { events.push_back("started"); }
    void scanEnded() override { events.push_back("ended, err \"" + err.str() + "\""); }
    void enterDirectory(std::string_view) override { throw std::bad_alloc(); }
    void beginOutput(Stream) override {}
    void endOutput(Stream) override {}
    const std::ostringstream& err;
    std::vector<std::string> events;
  };
  // Running out of memory must end the run in the same way with a single reader and with several.
  for (const unsigned readers : {1u, 4u}) {
    SCOPED_TRACE(readers);
    MemoryFileSystem fs;
    fs.addFile("data/a/f.txt", "x");
    std::ostringstream out, err;
    FailingDisplay display(err);
    ScanSettings settings;
    settings.readers = readers;
    settings.progress = &display;
    EXPECT_EQ(run({"dirtally", "data"}, fs, out, err, settings), RunResult::kOutOfMemory);
    EXPECT_EQ(display.events, (std::vector<std::string>{"started", "ended, err \"\""}));
    EXPECT_EQ(err.str(), "dirtally: out of memory\n");
  }
}

TEST(Run, AnEmptyDirectoryGivesTheEmptyReportAndAnEmptyCsv) {
  MemoryFileSystem fs;
  fs.addDirectory("data/empty");
  const Outcome o = runWith(fs, {"dirtally", "data/empty"});
  EXPECT_EQ(o.result, RunResult::kOk);
  EXPECT_EQ(o.out, testing::emptyRunText("empty"));
  EXPECT_EQ(o.err, "");
  // A file that was never written has no content to compare, so equality with "" also proves that
  // the CSV exists.
  EXPECT_EQ(fs.fileContent("empty_0.csv"), "");
  // A new file tried in the starting directory before anything else; then
  // the starting directory held, the scanned one opened from it and listed,
  // and the CSV written into the starting directory.
  EXPECT_EQ(fs.calls(), (std::vector<std::string>{"start", "replace .dirtally-probe", "start",
                                                  "enter data/empty", "list /data/empty",
                                                  "replace empty_0.csv", "commit empty_0.csv"}));
}

// Separators at the end are dropped before the last one is looked for, and both kinds count,
// however mixed. "a/photos/\/" loses its last three characters and gives "photos", while "//" has
// nothing left and gives an empty name.
TEST(Run, DirectoryBaseNameIsTheTextAfterTheLastSeparator) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"D:\\photos\\holiday", "holiday"},
      {"D:/photos/holiday", "holiday"},
      {"photos", "photos"},
      {"D:\\photos\\", "photos"},
      {"a/b\\c", "c"},
      {"a\\b/c", "c"},
      {"/", ""},
      {"", ""},
      {"/0ok", "0ok"},
      {"photos/", "photos"},
      {"photos//", "photos"},
      {"photos\\", "photos"},
      {"a/photos/\\/", "photos"},
      {"//", ""},
      {"a/..", ".."},  // told by the file system: see catalogueBaseName
  };
  for (auto& c : testing::platformBaseNameCases()) cases.push_back(std::move(c));
  for (const auto& [text, base] : cases) EXPECT_EQ(directoryBaseName(text), base) << text;
}

// A directory argument that ends in "." or ".." gives the name of the
// directory it stands for, as the platform's own file system finds it; a
// root gives nothing.
TEST(Run, ACatalogueBaseNameEndingInDotsIsTheDirectorysRealName) {
  testing::TempDir dir;
  testing::makeDirectories(dir / "photos/sub");
  // The file system starts inside photos, so "." has no name in its text and has to be looked up
  // to give "photos".
  const std::unique_ptr<FileSystem> fs = testing::makeSystemFileSystemIn(dir / "photos");
  const std::shared_ptr<const DirectoryHandle> start = testing::openPath(*fs);
  ASSERT_NE(start, nullptr);
  std::vector<std::pair<std::string, std::string>> cases = {
      {".", "photos"},        {"./", "photos"},     {"sub/..", "photos"}, {"sub/../.", "photos"},
      {"sub/.", "sub"},       {"sub", "sub"},       {"sub/", "sub"},
      // Not there to be entered, read part by part.
      {"none/..", "photos"},  {"none/../sub/.", "sub"},
  };
  for (const std::string& root : testing::platformRoots()) cases.push_back({root, ""});
  for (const auto& [text, base] : cases) {
    EXPECT_EQ(catalogueBaseName(*fs, start.get(), text).shown, base) << text;
  }
  // Two levels up, the temporary directory's own name.
  const std::string temporary = dir.path().substr(dir.path().find_last_of("/\\") + 1);
  EXPECT_EQ(catalogueBaseName(*fs, start.get(), "..").shown, temporary);
}

TEST(Run, BaseNameIsTheTextAfterTheLastSeparator) {
  struct Case {
    std::string directory;
    std::string base;
  };
  std::vector<Case> cases = {
      {"D:\\photos\\holiday", "holiday"},
      {"D:/photos/holiday", "holiday"},
      {"photos", "photos"},
      {"D:\\photos\\", "photos"},
      {"a/b\\c", "c"},
  };
  for (const auto& [text, base] : testing::platformBaseNameCases()) cases.push_back({text, base});
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.addDirectory(c.directory);  // the fake takes only '/' as a separator
    // Only the first directory names the catalogue: the second one must change neither the text
    // printed nor the name of the CSV.
    const Outcome o = runWith(fs, {"dirtally", c.directory, "D:\\second"});
    EXPECT_EQ(o.out, testing::emptyRunText(c.base)) << c.directory;
    EXPECT_TRUE(fs.fileContent(c.base + "_0.csv").has_value()) << c.directory;
  }
}

// Standard output and the CSV are the same as for an empty directory, so only the result and the
// error stream tell the two apart.
TEST(Run, AMissingDirectoryStillWritesTheEmptyCatalogueButFails) {
  MemoryFileSystem fs;
  const Outcome o = runWith(fs, {"dirtally", "/nowhere/holiday"});
  EXPECT_EQ(o.result, RunResult::kScanDirectoryUnusable);
  EXPECT_EQ(o.out, testing::emptyRunText("holiday"));
  EXPECT_EQ(o.err,
            "dirtally: cannot enter directory '/nowhere/holiday': No such file or directory\n");
  EXPECT_EQ(fs.fileContent("holiday_0.csv"), "");
}

TEST(Run, ADirectoryThatCannotBeEnteredIsReportedWithItsReason) {
  MemoryFileSystem fs;
  fs.failEnter("locked", EACCES);
  const Outcome o = runWith(fs, {"dirtally", "locked"});
  EXPECT_EQ(o.result, RunResult::kScanDirectoryUnusable);
  EXPECT_EQ(o.err, "dirtally: cannot enter directory 'locked': Permission denied\n");
}

TEST(Run, ACsvThatCannotBeWrittenFailsWithoutTheWrittenLine) {
  MemoryFileSystem fs;
  fs.addFile("t/a.txt", "abc");
  // The failure comes after the scan, so the report is already printed up to the byte count. Those
  // 21 bytes are the 19 characters of a.txt's line plus CR and LF.
  fs.failFinish(ENOSPC);  // the disk fills while the catalogue is written
  const Outcome o = runWith(fs, {"dirtally", "t", "/0ok"});
  EXPECT_EQ(o.result, RunResult::kCsvNotWritten);
  EXPECT_TRUE(o.out.ends_with("  21 bytes used\n")) << o.out;
  EXPECT_EQ(o.err, "dirtally: cannot write 't_1.csv': No space left on device\n");
}

TEST(Run, AStartingDirectoryThatTakesNoFileEndsTheRunBeforeTheScan) {
  MemoryFileSystem fs;
  fs.addFile("t/a.txt", "abc");
  // Makes the trial file fail, which is the first write of a run, so only the banner has been
  // printed by then.
  fs.failReplace(EROFS);
  const Outcome o = runWith(fs, {"dirtally", "t"});
  EXPECT_EQ(o.result, RunResult::kCsvNotWritten);
  EXPECT_EQ(o.out, kBanner);
  EXPECT_EQ(o.err, "dirtally: cannot write the catalogue into " +
                       shellQuoted(currentDirectoryText()) + ": Read-only file system\n");
  // Nothing listed, nothing read.
  EXPECT_EQ(fs.calls(), (std::vector<std::string>{"start", "replace .dirtally-probe"}));
}

TEST(Run, ACatalogueNameTooLongEndsTheRunBeforeTheScan) {
  MemoryFileSystem fs;
  // The folder's own name is short enough, but even "_0.csv" behind it makes 256 characters, one
  // more than the 255 that common file systems allow. The name can therefore be refused before the
  // number of files is known.
  const std::string folder(250, 'd');
  fs.addFile(folder + "/a.txt", "abc");
  const Outcome o = runWith(fs, {"dirtally", folder});
  EXPECT_EQ(o.result, RunResult::kCsvNotWritten);
  EXPECT_EQ(o.out, kBanner);
  EXPECT_EQ(o.err,
            "dirtally: cannot name the catalogue after '" + folder + "': File name too long\n");
  EXPECT_EQ(fs.calls(), (std::vector<std::string>{"start", "replace .dirtally-probe"}));
}

// The reason is given in words of its own instead of a system error text, and the empty catalogue
// is still reported, with an empty base name.
TEST(Run, AnEmptyDirectoryArgumentIsNamedAsEmpty) {
  MemoryFileSystem fs;
  const Outcome o = runWith(fs, {"dirtally", ""});
  EXPECT_EQ(o.result, RunResult::kScanDirectoryUnusable);
  EXPECT_EQ(o.out, testing::emptyRunText(""));
  EXPECT_EQ(o.err, "dirtally: cannot enter directory '': an empty name names no directory\n");
}

TEST(Run, TheWorkedExampleRunsInProcess) {
  MemoryFileSystem fs;
  fs.addFile("D/t/a.txt", "abc");
  fs.addFile("D/t/b.txt", "abc");
  fs.addFile("D/t/sub/e.dat", "");
  const Outcome o = runWith(fs, {"dirtally", "D/t"});
  EXPECT_EQ(o.result, RunResult::kOk);
  // The 67 bytes are 21 + 21 + 25, the lines as first built, with CR LF endings. The folders added
  // later are not counted: "dupes\" adds 6 bytes and "bad\" 4, so the CSV itself holds 77.
  EXPECT_EQ(o.out,
            std::string(kBanner) +
                "  Handling: t\n"
                "  Processing: \\sub\\\n"
                "\n  EMPTY-ALERT:\n    3: e.dat,0,00000000,\\sub\\,\n\n"
                "Scanning for dupes and errors....\n"
                "\n  DUPE ALERT:\n    1: a.txt,3,352441C2,\\,\n    2: b.txt,3,352441C2,\\,\n\n"
                "  File count:\n    .dat: 1\n    .txt: 2\n\n"
                "  67 bytes used\n"
                "  Written: t_3.csv\n");
  // The first of two equal files keeps its folder and only the later one moves under dupes. The 3
  // in the file name is the number of files catalogued.
  EXPECT_EQ(
      fs.fileContent("t_3.csv"),
      "a.txt,3,352441C2,\\,\r\nb.txt,3,352441C2,\\dupes\\,\r\ne.dat,0,00000000,\\sub\\bad\\,\r\n");
}

// A setting counts only if it is a plain whole number from 1 to 256, and it then wins over the
// processors: "4" gives 4 readers on 2 processors, and "256" is not cut to the default cap. With
// no setting or one that is refused, the processor count decides, raised to 1 when it is 0 and
// limited to kDefaultReadersCap.
TEST(ReaderThreads, ComeFromTheSettingOrTheProcessors) {
  struct Case {
    const char* setting;
    unsigned processors;
    unsigned readers;
  };
  const Case cases[] = {
      {nullptr, 8, 8}, {nullptr, 0, 1}, {nullptr, 64, kDefaultReadersCap},
      {"1", 8, 1},     {"4", 2, 4},     {"256", 2, 256},
      {"0", 6, 6},     {"257", 6, 6},   {"", 6, 6},
      {"3x", 6, 6},    {"-2", 6, 6},    {" 3", 6, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readerThreads(c.setting, c.processors), c.readers)
        << (c.setting ? c.setting : "unset") << " with " << c.processors << " processors";
  }
}

}  // namespace
}  // namespace dirtally
