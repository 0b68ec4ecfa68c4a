// An interrupted run: SIGINT, SIGTERM and SIGHUP sent to the built program at
// many moments of a run that writes a catalogue of 500,000 lines. Whenever the
// signal comes, the process ends by that signal, leaves no temporary behind,
// and the old catalogue of that name is either untouched or replaced whole.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace dirtally {
namespace {

constexpr int kDirectories = 500;
constexpr int kFilesEach = 1000;
const std::string kCatalogue = "t_500000.csv";
const std::string kOldCatalogue = "an old catalogue\r\nof the same name\r\n";

class Interrupt : public ::testing::Test {
 protected:
  // One tree for every case: empty files, the quickest to make and to read.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    for (int d = 0; d < kDirectories; ++d) {
      const std::string directory = *dir_ / ("t/d" + std::to_string(d));
      testing::makeDirectories(directory);
      for (int f = 0; f < kFilesEach; ++f) {
        const std::string file = directory + "/f" + std::to_string(f);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << file;
        ::close(fd);
      }
    }
    // The catalogue a whole run writes.
    const auto plain = testing::runDirtally({"t", "/0ok"}, dir_->path());
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    complete_ = new std::string(testing::readFile(*dir_ / kCatalogue));
    ASSERT_EQ(std::count(complete_->begin(), complete_->end(), '\n'), 500000);
  }
  static void TearDownTestSuite() {
    delete complete_;
    delete dir_;
  }

  static std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    for (const std::string& name : testing::directoryNames(dir_->path())) {
      if (name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }

  static testing::TempDir* dir_;
  static std::string* complete_;
};

testing::TempDir* Interrupt::dir_ = nullptr;
std::string* Interrupt::complete_ = nullptr;

// When, in a run, the signal is sent: after the scan has gone on for a
// while, or once the temporary catalogue has appeared and then some.
struct Moment {
  bool afterTemporary;
  int delayMicroseconds;
};

TEST_F(Interrupt, EndsByTheSignalLeavingNoTemporaryAndTheOldCatalogueWholeOrReplacedWhole) {
  const Moment moments[] = {{false, 20000}, {true, 0}, {true, 300}, {true, 3000}, {true, 30000}};
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int replaced = 0;
  int endedBySignal = 0;
  for (int signal : signals) {
    for (const Moment& moment : moments) {
      SCOPED_TRACE("signal " + std::to_string(signal) + ", " +
                   (moment.afterTemporary ? "after the temporary appeared" : "during the scan") +
                   " + " + std::to_string(moment.delayMicroseconds) + " us");
      testing::writeFile(*dir_ / kCatalogue, kOldCatalogue);
      const pid_t pid = ::fork();
      if (pid == 0) {
        // The signals at their default, whatever the test runner set.
        for (int s : signals) ::signal(s, SIG_DFL);
        testing::endWithTheTest();
        ::setenv("DIRTALLY_THREADS", "4", 1);
        ::setenv("DIRTALLY_PROGRESS", "0", 1);
        if (::chdir(dir_->path().c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        const std::string program = testing::dirtallyBinary();
        ::execl(program.c_str(), program.c_str(), "t", "/0ok", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ASSERT_GT(pid, 0);
      int status = 0;
      bool exited = false;
      if (moment.afterTemporary) {
        // Looks for the temporary as often as it can, until the run ends
        // (or would never end: then the signal comes all the same).
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(testing::kProgramTimeoutSeconds);
        while (temporaries().empty() && std::chrono::steady_clock::now() < deadline) {
          if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(moment.delayMicroseconds));
      if (!exited) {
        ::kill(pid, signal);
        ASSERT_TRUE(testing::waitWithin(pid, testing::kProgramTimeoutSeconds, &status));
      }
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal);
        ++endedBySignal;
      } else {
        // The run ended before the signal came: on a loaded machine even the
        // early moments may come after the end (the temporary may be made and
        // renamed between two looks for it). Then it ended as a run does.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      EXPECT_EQ(temporaries(), std::vector<std::string>{});
      const std::string catalogue = testing::readFile(*dir_ / kCatalogue);
      if (catalogue != kOldCatalogue) {
        EXPECT_TRUE(catalogue == *complete_) << "a catalogue of " << catalogue.size() << " bytes";
        ++replaced;
      }
      for (const std::string& name : temporaries()) ::unlink((*dir_ / name).c_str());
    }
  }
  // Most signals came while the process ran.
  EXPECT_GE(endedBySignal, 12);
  std::printf("%d of 15 runs ended by the signal, %d replaced the catalogue\n", endedBySignal,
              replaced);
}

}  // namespace
}  // namespace dirtally
