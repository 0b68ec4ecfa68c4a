#include "scan/scan_directory.h"

#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/memory/memory_file_system.h"
#include "test_support.h"

namespace dirtally {
namespace {

class ScanDirectoryTest : public ::testing::Test {
 protected:
  // Scans the fake's directory `root` as the run would, and leaves the
  // output in out_ and err_.
  void scan(const std::string& root = "t") {
    const auto scanned = testing::openPath(fs_, root);
    ASSERT_TRUE(scanned);
    scanDirectory(options_, catalogue_, fs_, scanned, root, out_, err_);
  }
  std::string lines() const {
    std::string all;
    all += catalogue_.csvLines.joined();
    return all;
  }

  MemoryFileSystem fs_;
  Options options_;
  Catalogue catalogue_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ScanDirectoryTest, WalksDepthFirstInListingOrderAndComesBack) {
  fs_.addFile("t/e.txt", "abc");
  fs_.addFile("t/d1/d2/y.txt", "y");
  fs_.addFile("t/d1/c.txt", "x");
  fs_.addFile("t/b.txt", "z");
  scan();
  // Listing order: b.txt, then d1 with all below it, then e.txt.
  EXPECT_EQ(lines(),
            "b.txt,1,62D277AF,\\,\nc.txt,1,8CDC1683,\\d1\\,\ny.txt,1,FBDB2615,\\d1\\d2\\,\n"
            "e.txt,3,352441C2,\\,\n");
  EXPECT_EQ(out_.str(), "  Processing: \\d1\\\n  Processing: \\d1\\d2\\\n");
  // One reader reads beside the walker, so the files come in listing order
  // but no longer between the listings.
  std::vector<std::string> walk;
  std::vector<std::string> reads;
  for (const std::string& call : fs_.calls()) {
    (call.starts_with("open ") || call.starts_with("read ") ? reads : walk).push_back(call);
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"start", "enter t", "list /t", "enter d1", "list /t/d1",
                                            "enter d2", "list /t/d1/d2"}));
  EXPECT_EQ(reads, (std::vector<std::string>{"open b.txt", "read b.txt 1", "open c.txt",
                                             "read c.txt 1", "open y.txt", "read y.txt 1",
                                             "open e.txt", "read e.txt 3"}));
  EXPECT_EQ(catalogue_.fileCount, 4);
  std::vector<std::uint32_t> crcs;
  for (std::size_t k = 0; k < catalogue_.csvLines.size(); ++k) {
    crcs.push_back(catalogue_.csvLines.crc(k));
  }
  EXPECT_EQ(crcs, (std::vector<std::uint32_t>{0x62D277AF, 0x8CDC1683, 0xFBDB2615, 0x352441C2}));
  EXPECT_EQ(catalogue_.bytesUsed, 21 + 24 + 27 + 21);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ScanDirectoryTest, ADirectoryThatCannotBeListedContributesNothing) {
  fs_.addFile("t/locked/x.txt", "x");
  fs_.addFile("t/after.txt", "abc");
  fs_.failListing("t/locked", EACCES);
  scan();
  EXPECT_EQ(lines(), "after.txt,3,352441C2,\\,\n");
  EXPECT_EQ(out_.str(), "  Processing: \\locked\\\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: cannot list directory '" +
                            testing::nativePath("t/locked") + "': Permission denied\n");
  EXPECT_EQ(catalogue_.directoriesMissed, 1);
}

TEST_F(ScanDirectoryTest, ADirectoryThatCannotBeEnteredIsAnnouncedAndTheWalkGoesOnInPlace) {
  fs_.addFile("t/d/locked/x.txt", "x");
  fs_.addFile("t/d/after.txt", "abc");
  fs_.failEnter("t/d/locked", EACCES);
  scan();
  EXPECT_EQ(lines(), "after.txt,3,352441C2,\\d\\,\n");
  EXPECT_EQ(out_.str(), "  Processing: \\d\\\n  Processing: \\d\\locked\\\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: cannot enter directory '" +
                            testing::nativePath("t/d/locked") + "': Permission denied\n");
  EXPECT_EQ(catalogue_.directoriesMissed, 1);
  // Nothing of the directory that was never entered is listed.
  EXPECT_NE(std::count(fs_.calls().begin(), fs_.calls().end(), "enter locked"), 0);
  EXPECT_EQ(std::count(fs_.calls().begin(), fs_.calls().end(), "list /t/d/locked"), 0);
}

TEST_F(ScanDirectoryTest, UnreadableFilesGetChecksumZeroNeverAPartialOne) {
  fs_.addFile("t/gone.txt", "abc");
  fs_.failOpen("t/gone.txt", EACCES);
  fs_.addFile("t/torn.bin", std::string(3000, 'q'));
  fs_.failReadAfter("t/torn.bin", 1000, EIO);
  fs_.addFile("t/whole.txt", "abc");
  scan();
  EXPECT_EQ(lines(),
            "gone.txt,3,00000000,\\,\ntorn.bin,3000,00000000,\\,\nwhole.txt,3,352441C2,\\,\n");
  EXPECT_EQ(out_.str(),
            "\n  EMPTY-ALERT:\n    1: gone.txt,3,00000000,\\,\n\n"
            "\n  EMPTY-ALERT:\n    2: torn.bin,3000,00000000,\\,\n\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: cannot read '" + testing::nativePath("t/gone.txt") +
                            "': Permission denied\n"
                            "dirtally: warning: cannot read '" +
                            testing::nativePath("t/torn.bin") + "': Input/output error\n");
  EXPECT_EQ(catalogue_.filesUnread, 2);
  EXPECT_EQ(catalogue_.directoriesMissed, 0);
}

TEST_F(ScanDirectoryTest, AfterASubdirectoryTheWalkGoesOnInItsParent) {
  // The parent's files are opened through the parent's own handle, whatever
  // happened below: here a subdirectory that could not be listed.
  fs_.addFile("t/d/e/x.txt", "x");
  fs_.addFile("t/d/y.txt", "y");
  fs_.addFile("t/later.txt", "abc");
  fs_.failListing("t/d/e", EIO);
  scan();
  EXPECT_EQ(lines(), "y.txt,1,FBDB2615,\\d\\,\nlater.txt,3,352441C2,\\,\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: cannot list directory '" +
                            testing::nativePath("t/d/e") + "': Input/output error\n");
}

TEST_F(ScanDirectoryTest, ALinkBackIntoTheTreeIsAnnouncedButNotEntered) {
  fs_.addFile("t/a/x.txt", "x");
  fs_.addLink("t/a/parent", "t");
  fs_.addLink("t/a/self", "t/a");
  fs_.addFile("t/b/y.txt", "y");
  fs_.addLink("t/c", "t/b");  // a second way to b, not a cycle: told, not walked again
  scan();
  EXPECT_EQ(lines(), "x.txt,1,8CDC1683,\\a\\,\ny.txt,1,FBDB2615,\\b\\,\n");
  EXPECT_EQ(out_.str(),
            "  Processing: \\a\\\n  Processing: \\a\\parent\\\n  Processing: \\a\\self\\\n"
            "  Processing: \\b\\\n  Processing: \\c\\\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: not entering directory '" +
                            testing::nativePath("t/a/parent") +
                            "': it leads back into the tree\n"
                            "dirtally: warning: not entering directory '" +
                            testing::nativePath("t/a/self") +
                            "': it leads back into the tree\n"
                            "dirtally: warning: not entering directory '" +
                            testing::nativePath("t/c") + "': already catalogued as '" +
                            testing::nativePath("t/b") + "'\n");
  // Neither is left out: each is in the catalogue by its first way.
  EXPECT_EQ(catalogue_.directoriesMissed, 0);
}

// Paths in messages are whole and quoted as a shell takes them back: a
// directory reached again names the way it was first entered by, from the
// scanned directory down, and a quote in a file's name is written '\''.
TEST_F(ScanDirectoryTest, MessagesNameWholePathsQuotedAsAShellTakesThemBack) {
  fs_.addFile("t/a/b/c/it's.log", "abcdef");
  fs_.setListedSize("t/a/b/c/it's.log", 3);  // grew since the listing
  fs_.addLink("t/z", "t/a/b/c");
  scan();
  EXPECT_EQ(lines(), "it's.log,3,352441C2,\\a\\b\\c\\,\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: '" + testing::nativePath("t/a/b/c/it") +
                            "'\\''s.log' changed while it was read\n"
                            "dirtally: warning: not entering directory '" +
                            testing::nativePath("t/z") + "': already catalogued as '" +
                            testing::nativePath("t/a/b/c") + "'\n");
}

TEST_F(ScanDirectoryTest, ADirectoryReachedByManyWaysIsWalkedOnce) {
  // Two ways down at every level, the directory "a" and the link "b" to it:
  // walked once per way, these 23 directories would be walked 2^23 times.
  const int depth = 22;
  std::string path = "t";
  for (int level = 0; level < depth; ++level) {
    fs_.addDirectory(path + "/a");
    fs_.addLink(path + "/b", path + "/a");
    fs_.addFile(path + "/f.txt", "x");
    path += "/a";
  }
  fs_.addFile(path + "/f.txt", "x");
  scan();
  std::vector<std::string> rel{"\\"};  // of each level
  std::vector<std::string> user{"t"};  // the same, as messages show it
  for (int level = 1; level <= depth; ++level) {
    rel.push_back(rel.back() + "a\\");
    user.push_back(user.back() + "/a");
  }
  std::string out, err, lines;
  for (int level = 1; level <= depth; ++level) out += "  Processing: " + rel[level] + "\n";
  for (int level = depth; level >= 0; --level) {
    lines += "f.txt,1,8CDC1683," + rel[level] + ",\n";
    if (level == depth) continue;
    out += "  Processing: " + rel[level] + "b\\\n";
    err += "dirtally: warning: not entering directory '" + testing::nativePath(user[level] + "/b") +
           "': already catalogued as '" + testing::nativePath(user[level + 1]) + "'\n";
  }
  EXPECT_EQ(out_.str(), out);
  EXPECT_EQ(err_.str(), err);
  EXPECT_EQ(this->lines(), lines);
  EXPECT_EQ(std::count_if(fs_.calls().begin(), fs_.calls().end(),
                          [](const std::string& call) { return call.starts_with("list "); }),
            depth + 1);
}

TEST_F(ScanDirectoryTest, ADirectoryMetAgainIsNamedByTheWholePathItWasFirstEnteredBy) {
  fs_.addFile("t/a/b/c/x.txt", "x");
  fs_.addLink("t/l", "t/a/b/c");
  scan();
  EXPECT_EQ(lines(), "x.txt,1,8CDC1683,\\a\\b\\c\\,\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: not entering directory '" +
                            testing::nativePath("t/l") + "': already catalogued as '" +
                            testing::nativePath("t/a/b/c") + "'\n");
}

TEST_F(ScanDirectoryTest, ADirectoryGivenTheIdentityOfOneRemovedMeanwhileIsWalkedAsNew) {
  // While the walk is between them, t/a/old goes and t/z/new comes with the
  // identity it had: t/z/new is no way back to a directory catalogued.
  // Whereas t/m/link, a way to t/a/kept, which is still there, is.
  fs_.addFile("t/a/old/f.txt", "x");
  fs_.addFile("t/a/kept/k.txt", "abc");
  fs_.addLink("t/m/link", "t/a/kept");
  fs_.addDirectory("t/z");
  const DirectoryId oldId = testing::openPath(fs_, "t/a/old")->id();
  fs_.onCall([&](const std::string& call) {
    if (call != "enter z") return;
    fs_.remove("t/a/old");
    fs_.addFile("t/z/new/y.txt", "y");
  });
  scan();
  ASSERT_EQ(testing::openPath(fs_, "t/z/new")->id(), oldId);
  EXPECT_EQ(lines(),
            "k.txt,3,352441C2,\\a\\kept\\,\nf.txt,1,8CDC1683,\\a\\old\\,\n"
            "y.txt,1,FBDB2615,\\z\\new\\,\n");
  EXPECT_EQ(out_.str(),
            "  Processing: \\a\\\n  Processing: \\a\\kept\\\n  Processing: \\a\\old\\\n"
            "  Processing: \\m\\\n  Processing: \\m\\link\\\n  Processing: \\z\\\n"
            "  Processing: \\z\\new\\\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: not entering directory '" +
                            testing::nativePath("t/m/link") + "': already catalogued as '" +
                            testing::nativePath("t/a/kept") + "'\n");
  EXPECT_EQ(catalogue_.fileCount, 3);
}

// What the listing shows as neither a file nor a directory is listed with
// checksum 0 and never opened; a file that something else took the place of
// once it was listed is opened, found to be no file, and not read.
TEST_F(ScanDirectoryTest, WhatIsNoRegularFileIsListedButNeverRead) {
  fs_.addFile("t/a.txt", "abc");
  fs_.addFile("t/b.txt", "abc");
  fs_.makeSpecial("t/fifo");
  fs_.onCall([&](const std::string& call) {
    if (call == "open b.txt") fs_.makeSpecial("t/b.txt");
  });
  options_.zeroOk = true;
  scan();
  EXPECT_EQ(lines(), "a.txt,3,352441C2,\\,\nb.txt,3,00000000,\\,\nfifo,0,00000000,\\,\n");
  EXPECT_EQ(err_.str(), "dirtally: warning: cannot read '" + testing::nativePath("t/b.txt") +
                            "': not a regular file\n"
                            "dirtally: warning: cannot read '" + testing::nativePath("t/fifo") +
                            "': not a regular file\n");
  EXPECT_EQ(catalogue_.filesUnread, 2);
  const std::vector<std::string>& calls = fs_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open fifo"), 0);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.starts_with("read b.txt"); }),
            0);
}

// While the walk is between them, t/a/old goes and is made again, a new
// directory of the same name, and t/z/new takes the identity the old one
// had: t/a/old is still found by its names, but with another identity, so
// t/z/new is no way back to it and is walked.
TEST_F(ScanDirectoryTest, ADirectoryMadeAgainWhileAnotherTookItsIdentityLeavesThatOneNew) {
  fs_.addFile("t/a/old/f.txt", "x");
  fs_.addDirectory("t/z");
  const DirectoryId oldId = testing::openPath(fs_, "t/a/old")->id();
  fs_.onCall([&](const std::string& call) {
    if (call != "enter z") return;
    fs_.remove("t/a/old");
    fs_.addFile("t/z/new/y.txt", "y");
    fs_.addFile("t/a/old/g.txt", "g");
  });
  scan();
  ASSERT_EQ(testing::openPath(fs_, "t/z/new")->id(), oldId);
  ASSERT_NE(testing::openPath(fs_, "t/a/old")->id(), oldId);
  EXPECT_EQ(lines(), "f.txt,1,8CDC1683,\\a\\old\\,\ny.txt,1,FBDB2615,\\z\\new\\,\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ScanDirectoryTest, LineBreaksInNamesAreShownAsQuestionMarks) {
  fs_.addFile("t/two\nlines  .txt", "abc");
  fs_.addFile("t/z\r\ndir/in.txt", "x");
  options_.zeroOk = true;
  scan();
  EXPECT_EQ(lines(), "two?lines  .txt,3,352441C2,\\,\nin.txt,1,8CDC1683,\\z??dir\\,\n");
  EXPECT_EQ(out_.str(),
            "\n  DOUBLE-SPACE ALERT:\n    1: two?lines  .txt,3,352441C2,\\,\n\n"
            "  Processing: \\z??dir\\\n");
  // Opened and entered under their real names.
  EXPECT_NE(std::find(fs_.calls().begin(), fs_.calls().end(), "open two\nlines  .txt"),
            fs_.calls().end());
  EXPECT_NE(std::find(fs_.calls().begin(), fs_.calls().end(), "enter z\r\ndir"), fs_.calls().end());
}

// The checksum covers exactly the size recorded: a file found shorter than
// that gets 0, one found longer the checksum of its first bytes, and each a
// warning.
TEST_F(ScanDirectoryTest, SizesAreTheWholeListedSizeAndOnlyAZeroSizeOrChecksumIsEmpty) {
  fs_.addFile("t/four.bin", "abc");
  fs_.setListedSize("t/four.bin", 1ull << 32);
  fs_.addFile("t/more.bin", "abc");
  fs_.setListedSize("t/more.bin", (1ull << 32) + 1);
  fs_.addFile("t/new.bin", "abc");
  fs_.setListedSize("t/new.bin", 0);  // listed empty, three bytes when read
  fs_.addFile("t/same.bin", "abc");
  fs_.addFile("t/tail.bin", "abcdef");
  fs_.setListedSize("t/tail.bin", 3);  // grew by three bytes since the listing
  scan();
  EXPECT_EQ(lines(),
            "four.bin,4294967296,00000000,\\,\nmore.bin,4294967297,00000000,\\,\n"
            "new.bin,0,00000000,\\,\nsame.bin,3,352441C2,\\,\ntail.bin,3,352441C2,\\,\n");
  EXPECT_EQ(out_.str(),
            "\n  EMPTY-ALERT:\n    1: four.bin,4294967296,00000000,\\,\n\n"
            "\n  EMPTY-ALERT:\n    2: more.bin,4294967297,00000000,\\,\n\n"
            "\n  EMPTY-ALERT:\n    3: new.bin,0,00000000,\\,\n\n");
  std::string changed;
  for (const char* name : {"four.bin", "more.bin", "new.bin", "tail.bin"}) {
    changed += "dirtally: warning: '" + testing::nativePath(std::string("t/") + name) +
               "' changed while it was read\n";
  }
  EXPECT_EQ(err_.str(), changed);
}

TEST_F(ScanDirectoryTest, CountsExtensionsFromTheLastDotOfTheLowercasedName) {
  for (const char* name :
       {"photo.JPG", "archive.tar.gz", "e.", "README", "A.TXT", "b.txt", "x.Tar2"}) {
    fs_.addFile(std::string("t/") + name, "abc");
  }
  options_.zeroOk = true;
  scan();
  const std::map<std::string, std::int64_t, std::less<>> expected = {
      {" ", 1}, {".", 1}, {".gz", 1}, {".jpg", 1}, {".tar2", 1}, {".txt", 2}};
  EXPECT_EQ(catalogue_.csvExtension, expected);
}

TEST_F(ScanDirectoryTest, RaisesNameAlertsOnTheLowercasedName) {
  for (const char* name :
       {"THUMBS.DB", "thumbs.db.bak", "thumbs", "Descr.WD3", "x5Fy", "descript.ion"}) {
    fs_.addFile(std::string("t/sub/") + name, "abc");
  }
  scan();
  EXPECT_EQ(out_.str(),
            "  Processing: \\sub\\\n"
            "\n  FILE-ALERT:\n    1: Descr.WD3,3,352441C2,\\sub\\,\n\n"
            "\n  FILE-ALERT:\n    2: descript.ion,3,352441C2,\\sub\\,\n\n"
            "\n  FILE-ALERT:\n    4: THUMBS.DB,3,352441C2,\\sub\\,\n\n"
            "\n  5F-ALERT:\n    6: x5Fy,3,352441C2,\\sub\\,\n\n");
}

}  // namespace
}  // namespace dirtally

namespace dirtally {
namespace {

// Counts what the scan tells a progress display.
class CountingProgress final : public ScanProgress {
 public:
  void scanStarted() override {}
  void scanEnded() override {}
  void enterDirectory(std::string_view) override {}
  void beginOutput(Stream stream) override {
    ++outputs;
    if (stream == Stream::kStandardError) ++toStandardError;
  }
  void endOutput(Stream) override {}
  int outputs = 0;
  int toStandardError = 0;
};

TEST(ScanDirectoryConsole, WithoutConsoleTextNothingIsWrittenButWarningsAndTheProgressLineStays) {
  for (const unsigned readers : {1u, 4u}) {
    MemoryFileSystem fs;
    fs.addFile("t/empty.txt", "");
    fs.addFile("t/Thumbs.db", "x");
    fs.addFile("t/a  b/c.txt", "c");
    fs.addFile("t/gone.txt", "g");
    fs.failOpen("t/gone.txt", EACCES);
    Options options;
    Catalogue catalogue;
    std::ostringstream out;
    std::ostringstream err;
    CountingProgress progress;
    ScanSettings settings;
    settings.readers = readers;
    settings.progress = &progress;
    settings.consoleText = false;
    const auto scanned = testing::openPath(fs, "t");
    ASSERT_TRUE(scanned);
    scanDirectory(options, catalogue, fs, scanned, "t", out, err, settings);
    EXPECT_EQ(out.str(), "") << readers;
    EXPECT_NE(err.str(), "") << readers;
    EXPECT_EQ(progress.outputs, 1) << readers;  // the one warning
    EXPECT_EQ(progress.toStandardError, 1) << readers;
    EXPECT_EQ(progress.files(), 4u) << readers;
    EXPECT_EQ(catalogue.csvLines.size(), 4u) << readers;
  }
}

// A share is read with the readers and listed ahead with the listers for
// shares, where they are set; local storage, and a share when they are not
// set, with those for local.
TEST(ScanDirectoryThreads, AreSizedToTheStorageOfTheScannedDirectory) {
  struct Case {
    StorageKind kind;
    unsigned shareReaders;
    unsigned shareListers;
    unsigned readers;
    unsigned listers;
  };
  const Case cases[] = {
      {StorageKind::kLocal, 0, 0, 3, 0},    {StorageKind::kLocal, 64, 32, 3, 0},
      {StorageKind::kShare, 0, 0, 3, 0},    {StorageKind::kShare, 64, 0, 64, 0},
      {StorageKind::kShare, 0, 32, 3, 32},  {StorageKind::kShare, 64, 32, 64, 32},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.addDirectory("t");
    fs.setStorageKind(c.kind);
    const auto scanned = testing::openPath(fs, "t");
    ASSERT_TRUE(scanned);
    ScanSettings settings;
    settings.readers = 3;
    settings.shareReaders = c.shareReaders;
    settings.shareListers = c.shareListers;
    const ScanThreads threads = threadsFor(settings, fs, *scanned);
    EXPECT_EQ(threads.readers, c.readers)
        << "share " << (c.kind == StorageKind::kShare) << ", shareReaders " << c.shareReaders;
    EXPECT_EQ(threads.listers, c.listers)
        << "share " << (c.kind == StorageKind::kShare) << ", shareListers " << c.shareListers;
  }
}

// Where an older catalogue knows the files (an update), one of six or seven
// readers lists ahead instead, and two of eight or more, unless listers are
// asked for; not in a check, which reads every file, nor without an older
// catalogue.
TEST(ScanDirectoryThreads, AnUpdateOfManyReadersListsAheadOnOneOrTwoOfThem) {
  struct NoKnownFiles final : KnownFiles {
    KnownLine lineOf(std::string_view, const DirEntry&, std::size_t, KnownCursor*) const override {
      return {};
    }
    bool unchanged(const KnownLine&, const FileStamp&) const override { return false; }
  } known;
  enum class Stamps { kNone, kUpdate, kCheck, kTimesOnly };
  constexpr std::size_t kLocal = ListingAhead::kLocalEntries;
  struct Case {
    Stamps stamps;
    unsigned readers;
    unsigned listers;
    ScanThreads expected;
  };
  const Case cases[] = {
      {Stamps::kUpdate, 6, 0, {5, 1, kLocal}},  {Stamps::kUpdate, 7, 0, {6, 1, kLocal}},
      {Stamps::kUpdate, 8, 0, {6, 2, kLocal}},  {Stamps::kUpdate, 15, 0, {13, 2, kLocal}},
      {Stamps::kUpdate, 5, 0, {5, 0}},     {Stamps::kUpdate, 1, 0, {1, 0}},
      {Stamps::kUpdate, 8, 2, {8, 2}},     {Stamps::kCheck, 8, 0, {8, 0}},
      {Stamps::kTimesOnly, 8, 0, {8, 0}},  {Stamps::kNone, 8, 0, {8, 0}},
  };
  MemoryFileSystem fs;
  fs.addDirectory("t");
  const auto scanned = testing::openPath(fs, "t");
  ASSERT_TRUE(scanned);
  for (const Case& c : cases) {
    ScanStamps stamps;
    stamps.known = c.stamps == Stamps::kTimesOnly ? nullptr : &known;
    stamps.forCheck = c.stamps == Stamps::kCheck;
    ScanSettings settings;
    settings.readers = c.readers;
    settings.listers = c.listers;
    settings.stamps = c.stamps == Stamps::kNone ? nullptr : &stamps;
    EXPECT_EQ(threadsFor(settings, fs, *scanned), c.expected)
        << "stamps " << static_cast<int>(c.stamps) << ", readers " << c.readers << ", listers "
        << c.listers;
  }
}

}  // namespace
}  // namespace dirtally
