// What standard error tells a user, from runs of the built program: paths a
// shell takes back, values of the environment that are not understood, and
// the line that closes a run that left something out.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "checksum/crc32.h"
#include "platform/process.h"
#include "test_support.h"

namespace dirtally {
namespace {

using testing::ChildSetup;
using testing::kBanner;
using testing::readFile;
using testing::runDirtally;
using testing::TempDir;
using testing::writeFile;

const char kOneFileRun[] =
    "  Handling: t\n"
    "Scanning for dupes and errors....\n"
    "  File count:\n    .txt: 1\n\n"
    "  21 bytes used\n"
    "  Written: t_1.csv\n";

TEST(Messages, EnvironmentValuesNotUnderstoodAreNamedOnce) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  ChildSetup setup;
  setup.environment = {"DIRTALLY_THREADS=abc", "DIRTALLY_CRC32=foo", "DIRTALLY_PROGRESS=yes"};
  const auto r = runDirtally({"t"}, dir.path(), setup);
  // What is used instead: the processors the run may use, at most 16.
  const unsigned threads = std::clamp(processorsAvailable(), 1u, 16u);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string(kBanner) + kOneFileRun);
  EXPECT_EQ(r.err,
            "dirtally: warning: ignoring DIRTALLY_THREADS 'abc': not a whole number from 1 "
            "to 256; using " +
                std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
                "\n"
                "dirtally: warning: ignoring DIRTALLY_CRC32 'foo': not a kernel name "
                "(portable" +
                (crc32Kernels().size() > 1 ? ", pclmul, vpclmul, avx512" : "") + "); using " +
                crc32KernelName(crc32ActiveKernel()) +
                "\n"
                "dirtally: warning: ignoring DIRTALLY_PROGRESS 'yes': not 0 or 1; no "
                "progress line, standard error being no terminal\n");
  EXPECT_EQ(readFile(dir / "t_1.csv"), "a.txt,3,352441C2,\\,\r\n");
}

// The default follows the processors the run may use, as taskset narrows
// them, not those the machine has: told here by the value put in place of
// one not understood. The child inherits the affinity of the thread that
// starts it.
TEST(Messages, TheDefaultThreadsAreTheProcessorsTheRunMayUse) {
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  if (CPU_COUNT(&own) < 3) GTEST_SKIP() << "needs 3 processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (CPU_ISSET(cpu, &own)) {
      CPU_SET(cpu, &two);
      ++found;
    }
  }
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  ChildSetup setup;
  setup.environment = {"DIRTALLY_THREADS=abc"};
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  const auto r = runDirtally({"t"}, dir.path(), setup);
  ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string(kBanner) + kOneFileRun);
  EXPECT_EQ(r.err,
            "dirtally: warning: ignoring DIRTALLY_THREADS 'abc': not a whole number from 1 "
            "to 256; using 2 threads\n");
}

TEST(Messages, UnderstoodValuesAreQuiet) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  ChildSetup setup;
  setup.environment = {"DIRTALLY_THREADS=3", "DIRTALLY_CRC32=portable", "DIRTALLY_PROGRESS=0"};
  const auto r = runDirtally({"t"}, dir.path(), setup);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string(kBanner) + kOneFileRun);
  EXPECT_EQ(r.err, "");
}

TEST(Messages, TheEnvironmentIsNotJudgedWithoutAScan) {
  TempDir dir;
  ChildSetup setup;
  setup.environment = {"DIRTALLY_THREADS=abc"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help"}, {"--version"}}) {
    const auto r = runDirtally(args, dir.path(), setup);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
  }
}

// FIFOs are listed but never read, whoever runs the program: each one is a
// file that could not be read, named by a path the user can paste.
TEST(Messages, NamePathsAsTheShellTakesThemBack) {
  TempDir dir;
  testing::makeDirectories(dir / "my photos/sub");
  for (const char* name : {"my photos/a b", "my photos/it's", "my photos/sub/new\nline"}) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
  }
  const std::string out = std::string(kBanner) +
                          "  Handling: my photos\n"
                          "  Processing: \\sub\\\n"
                          "Scanning for dupes and errors....\n"
                          "\n  DUPE ALERT:\n    1: a b,0,00000000,\\,\n    2: it's,0,00000000,\\,\n"
                          "    3: new?line,0,00000000,\\sub\\,\n\n"
                          "  File count:\n    : 3\n\n"
                          "  67 bytes used\n"
                          "  Written: my photos_3.csv\n";
  // The directory argument as typed, whatever its form, then the path below it.
  for (const std::string& typed :
       {std::string("my photos"), std::string("./my photos"), dir / "my photos"}) {
    const auto r = runDirtally({typed, "/0ok"}, dir.path());
    const std::string shown = typed + "/";
    EXPECT_EQ(r.exitStatus, 0) << typed;
    EXPECT_EQ(r.out, out) << typed;
    EXPECT_EQ(r.err, "dirtally: warning: cannot read '" + shown +
                         "a b': not a regular file\n"
                         "dirtally: warning: cannot read '" +
                         shown +
                         "it'\\''s': not a regular file\n"
                         "dirtally: warning: cannot read '" +
                         shown +
                         "sub/new'$'\\n''line': not a regular file\n"
                         "dirtally: 3 files could not be read\n")
        << typed;
  }
}

TEST(Messages, AnEmptyDirectoryArgumentIsNamedAsEmpty) {
  TempDir dir;
  const auto r = runDirtally({""}, dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, testing::emptyRunText(""));
  EXPECT_EQ(r.err, "dirtally: cannot enter directory '': an empty name names no directory\n");
}

}  // namespace
}  // namespace dirtally
