// Runs of the built program as an ordinary user (uid and gid 65534), where
// permissions decide as they do for `cd`, `ls` and `>`: a starting directory
// that can be searched but not read, directories that can be entered but not
// listed and the other way round, and an existing catalogue the user may or
// may not write.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "test_support.h"

namespace dirtally {
namespace {

using testing::ChildSetup;
using testing::fileMode;
using testing::kBanner;
using testing::kNobody;
using testing::readFile;
using testing::runDirtally;
using testing::setMode;
using testing::setOwner;
using testing::TempDir;
using testing::writeFile;

// A temporary directory the unprivileged user can reach, with a starting
// directory `start` in it and the tree `start/t` holding a.txt.
class AsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    setMode(dir_.path(), 0755);
    const std::string path = dir_.path();
    const std::string reachable = testing::runInChild([&] {
      return ::setgid(kNobody.gid) == 0 && ::setuid(kNobody.uid) == 0 &&
                     ::access(path.c_str(), X_OK) == 0
                 ? "yes"
                 : "no";
    });
    ASSERT_EQ(reachable, "yes") << path << " must be searchable by uid 65534 (see TMPDIR)";
    writeFile(start() + "/t/a.txt", "abc");
  }

  std::string start() const { return dir_ / "start"; }
  std::string at(const std::string& relative) const { return start() + "/" + relative; }
  testing::ProcessResult runAsUser(const std::vector<std::string>& args) {
    ChildSetup setup;
    setup.runAs = kNobody;
    return runDirtally(args, start(), setup);
  }

  TempDir dir_;
};

const char kOneFile[] =
    "  Handling: t\n"
    "Scanning for dupes and errors....\n"
    "  File count:\n    .txt: 1\n\n"
    "  21 bytes used\n";
const char kNoFile[] =
    "  Handling: t\n"
    "Scanning for dupes and errors....\n"
    "  File count:\n\n"
    "  0 bytes used\n"
    "  Written: t_0.csv\n";
const char kOneLine[] = "a.txt,3,352441C2,\\,\r\n";

// A drop folder: the user may search and write it, but not read it.

struct StartCase {
  const char* name;
  unsigned mode;
  std::vector<std::string> args;
  int exitStatus;
  std::string out;  // after the banner
  std::string err;  // "START" stands for the starting directory's path
  std::vector<std::string> left;  // what the starting directory holds afterwards
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartingDirectory : public AsUser, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartingDirectory, NeedsOnlyWhatAShellNeeds) {
  const StartCase& c = GetParam();
  setMode(start(), c.mode);  // owned by root, so these bits are the user's
  const auto r = runAsUser(c.args);
  EXPECT_EQ(r.exitStatus, c.exitStatus);
  EXPECT_EQ(r.out, std::string(kBanner) + c.out);
  std::string err = c.err;
  if (const std::size_t at = err.find("START"); at != std::string::npos) {
    err.replace(at, 5, std::filesystem::canonical(start()).string());
  }
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(testing::directoryNames(start()), c.left);
  if (testing::fileExists(at("t_1.csv"))) {
    EXPECT_EQ(readFile(at("t_1.csv")), kOneLine);
  }
}

const StartCase kStartCases[] = {
    {"SearchAndWrite",
     0733,
     {"t"},
     0,
     std::string(kOneFile) + "  Written: t_1.csv\n",
     "",
     {"t", "t_1.csv"}},
    // Like `>`, the program cannot create a file where it may not write, and
    // it finds out before it scans anything.
    {"SearchOnly",
     0711,
     {"t"},
     1,
     "",
     "dirtally: cannot write the catalogue into 'START': Permission denied\n",
     {"t"}},
    {"NotEvenSearch",
     0,
     {"t"},
     1,
     "",
     "dirtally: cannot write the catalogue into 'START': Permission denied\n",
     {"t"}},
    // The usage text needs no file system at all.
    {"NotEvenSearchWithoutArguments", 0, {}, 0, std::string(testing::kUsage) + testing::kCheckUsage,
     "", {"t"}},
};

INSTANTIATE_TEST_SUITE_P(Modes, StartingDirectory, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Entering a directory needs search permission, listing it read permission.

struct DirectoryCase {
  const char* name;
  const char* path;  // below the starting directory
  unsigned mode;
  int exitStatus;
  std::string out;  // after the banner
  std::string err;
  const char* csvName;
  std::string csv;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class EnterAndList : public AsUser, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(EnterAndList, AreTwoPermissions) {
  const DirectoryCase& c = GetParam();
  writeFile(at("t/sub/x.txt"), "x");
  testing::setTreeOwner(start(), kNobody);
  setMode(at(c.path), c.mode);
  const auto r = runAsUser({"t"});
  EXPECT_EQ(r.exitStatus, c.exitStatus);
  EXPECT_EQ(r.out, std::string(kBanner) + c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(readFile(at(c.csvName)), c.csv);
}

const char kSubdirectory[] =
    "  Handling: t\n"
    "  Processing: \\sub\\\n"
    "Scanning for dupes and errors....\n"
    "  File count:\n    .txt: 1\n\n"
    "  21 bytes used\n"
    "  Written: t_1.csv\n";

const DirectoryCase kDirectoryCases[] = {
    {"ScannedDirectoryWithoutRead", "t", 0311, 1, kNoFile,
     "dirtally: warning: cannot list directory 't': Permission denied\n"
     "dirtally: 1 directory could not be entered or listed\n",
     "t_0.csv", ""},
    {"ScannedDirectoryWithoutSearch", "t", 0644, 1, kNoFile,
     "dirtally: cannot enter directory 't': Permission denied\n", "t_0.csv", ""},
    {"SubdirectoryWithoutRead", "t/sub", 0311, 0, kSubdirectory,
     "dirtally: warning: cannot list directory 't/sub': Permission denied\n"
     "dirtally: 1 directory could not be entered or listed\n",
     "t_1.csv", kOneLine},
    {"SubdirectoryWithoutSearch", "t/sub", 0644, 0, kSubdirectory,
     "dirtally: warning: cannot enter directory 't/sub': Permission denied\n"
     "dirtally: 1 directory could not be entered or listed\n",
     "t_1.csv", kOneLine},
    {"FileWithoutRead", "t/sub/x.txt", 0200, 0,
     "  Handling: t\n"
     "  Processing: \\sub\\\n"
     "\n  EMPTY-ALERT:\n    2: x.txt,1,00000000,\\sub\\,\n\n"
     "Scanning for dupes and errors....\n"
     "  File count:\n    .txt: 2\n\n"
     "  46 bytes used\n"
     "  Written: t_2.csv\n",
     "dirtally: warning: cannot read 't/sub/x.txt': Permission denied\n"
     "dirtally: 1 file could not be read\n",
     "t_2.csv", std::string(kOneLine) + "x.txt,1,00000000,\\sub\\bad\\,\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Modes, EnterAndList, ::testing::ValuesIn(kDirectoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An existing catalogue of the same name.

class ExistingCatalogue : public AsUser {
 protected:
  void SetUp() override {
    AsUser::SetUp();
    testing::setTreeOwner(start(), kNobody);
  }
  void expectWritten(const testing::ProcessResult& r, const std::string& err = "") {
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, std::string(kBanner) + kOneFile + "  Written: t_1.csv\n");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(readFile(at("t_1.csv")), kOneLine);
    EXPECT_EQ(testing::directoryNames(start()), (std::vector<std::string>{"t", "t_1.csv"}));
  }
};

TEST_F(ExistingCatalogue, ThatTheUserMayNotWriteIsLeftAlone) {
  writeFile(at("t_1.csv"), "old\r\n");
  setOwner(at("t_1.csv"), {0, 0});
  setMode(at("t_1.csv"), 0444);
  const auto r = runAsUser({"t"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, std::string(kBanner) + kOneFile);
  EXPECT_EQ(r.err, "dirtally: cannot write 't_1.csv': Permission denied\n");
  EXPECT_EQ(readFile(at("t_1.csv")), "old\r\n");
  EXPECT_EQ(fileMode(at("t_1.csv")), 0444u);
  EXPECT_EQ(testing::directoryNames(start()), (std::vector<std::string>{"t", "t_1.csv"}));
}

TEST_F(ExistingCatalogue, KeepsItsPermissionBits) {
  const struct {
    unsigned mode;
    unsigned mask;  // the run's umask
  } cases[] = {
      {0604, 022},  // no umask gives this
      {0666, 077},  // more than the umask lets a new file have
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    writeFile(at("t_1.csv"), "old\r\n");
    setOwner(at("t_1.csv"), kNobody);
    setMode(at("t_1.csv"), c.mode);
    ChildSetup setup;
    setup.runAs = kNobody;
    setup.fileModeMask = c.mask;
    expectWritten(runDirtally({"t"}, start(), setup));
    EXPECT_EQ(fileMode(at("t_1.csv")), c.mode);
  }
}

TEST_F(ExistingCatalogue, KeepsItsOwnerWhenRootReplacesIt) {
  writeFile(at("t_1.csv"), "old\r\n");
  setOwner(at("t_1.csv"), kNobody);
  setMode(at("t_1.csv"), 0604);
  expectWritten(runDirtally({"t"}, start()));
  EXPECT_EQ(fileMode(at("t_1.csv")), 0604u);
  EXPECT_EQ(testing::fileOwner(at("t_1.csv")).uid, kNobody.uid);
  EXPECT_EQ(testing::fileOwner(at("t_1.csv")).gid, kNobody.gid);
}

TEST_F(ExistingCatalogue, ThatIsALinkIsReplacedAndItsTargetLeftAlone) {
  const struct {
    const char* why;
    testing::Credentials owner;
    unsigned mode;
  } targets[] = {
      // The user's own and writable: following the link would overwrite it.
      {"writable", kNobody, 0644},
      // Root's and read-only: asking the target whether it may be written
      // would refuse the run's own directory entry.
      {"read-only", {0, 0}, 0444},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.why);
    const std::string path = dir_ / (std::string("elsewhere/") + target.why + ".csv");
    writeFile(path, "target\r\n");
    testing::setTreeOwner(dir_ / "elsewhere", kNobody);
    setOwner(path, target.owner);
    setMode(path, target.mode);
    ::unlink(at("t_1.csv").c_str());
    ASSERT_EQ(::symlink(path.c_str(), at("t_1.csv").c_str()), 0);
    setOwner(at("t_1.csv"), kNobody);
    expectWritten(runAsUser({"t"}));
    EXPECT_FALSE(std::filesystem::is_symlink(at("t_1.csv")));
    EXPECT_EQ(readFile(path), "target\r\n");
    EXPECT_EQ(fileMode(path), target.mode);
    EXPECT_EQ(testing::fileOwner(path).uid, target.owner.uid);
  }
}

// A limit on processes that leaves no thread to be had: the reader threads,
// the catalogue's writer and the progress line's clock all do without, and the
// run is the one-thread run.
TEST_F(ExistingCatalogue, IsWrittenWhenNoThreadCanBeStarted) {
  ChildSetup setup;
  setup.runAs = kNobody;
  setup.processLimit = 1;
  // The leak check of a sanitizer build needs a thread of its own at exit.
  setup.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "DIRTALLY_THREADS=4",
                       "DIRTALLY_PROGRESS=0"};
  // Said once, where the readers would have started: as many as were
  // wanted, one fewer where they alone would fill every processor, since the
  // committer takes that one's place.
  const unsigned wanted = processorsAvailable() <= 4 ? 3 : 4;
  const std::string fewer = "dirtally: warning: reading files with the walking thread alone, not " +
                            std::to_string(wanted) +
                            ": the system gives no more threads or memory for them\n";
  expectWritten(runDirtally({"t"}, start(), setup), fewer);
  // With the progress line, which is drawn at the start and again after the
  // warning, not on a clock.
  setup.environment.back() = "DIRTALLY_PROGRESS=1";
  const auto r = runDirtally({"t"}, start(), setup);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string(kBanner) + kOneFile + "  Written: t_1.csv\n");
  const std::string line = "\r\x1b[K  0 files, 0 files/s, 0 B, 0 B/s, 0:00\r\x1b[K";
  EXPECT_EQ(r.err, line + fewer + line);
  EXPECT_EQ(readFile(at("t_1.csv")), kOneLine);
}

}  // namespace
}  // namespace dirtally
