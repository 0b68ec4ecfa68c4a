// The progress line on a terminal: drawn while the scan runs, and gone from
// the screen afterwards, which reads exactly as after a run without it.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "app/progress_display.h"
#include "test_support.h"

namespace dirtally {
namespace {

TEST(ProgressLine, ShowsFilesBytesRateAndTheEndOfTheDirectoryWithinTheWidth) {
  struct Case {
    std::uint64_t files, bytes;
    double seconds;
    std::string directory;
    unsigned columns;
    std::string line;
  };
  const Case cases[] = {
      {0, 0, 0, "\\", 80, "  0 files, 0 B  \\"},
      {1, 1023, 2, "\\a\\", 80, "  1 file, 1023 B, 512 B/s  \\a\\"},
      {12345, 3u << 30, 1.5, "\\photos\\2024\\", 80,
       "  12345 files, 3.0 GiB, 2.0 GiB/s  \\photos\\2024\\"},
      {7, 5 << 20, 1, "\\a\\very\\long\\path\\name\\", 40,
       "  7 files, 5.0 MiB, 5.0 MiB/s  ...name\\"},
      {7, 5 << 20, 1, "\\abc\\", 20, "  7 files, 5.0 MiB,"},
  };
  for (const Case& c : cases) {
    const std::string line =
        ProgressDisplay::composeLine(c.files, c.bytes, c.seconds, c.directory, c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_LT(line.size(), c.columns);
  }
}

// What a terminal shows after `bytes`: carriage return to the line's start,
// line feed to the next line, every other byte written over what was there.
// Trailing blanks are invisible and dropped.
std::string screenOf(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string screen;
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line + "\n";
  }
  return screen;
}

// Runs the built program with standard output and standard error on one
// pseudo-terminal and returns every byte the terminal received.
std::string runOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                          const char* progress) {
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 40;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    ::setenv("DIRTALLY_PROGRESS", progress, 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<std::string> copies(args);
    std::string program = testing::dirtallyBinary();
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << bytes;
  return bytes;
}

TEST(ProgressOnATerminal, LeavesTheScreenAsARunWithoutIt) {
  testing::TempDir dir;
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 40; ++f) {
      testing::writeFile(dir / ("t/dir" + std::to_string(d) + "/f" + std::to_string(f) +
                                (f % 10 == 0 ? "_5f.txt" : ".dat")),
                         f % 7 == 0 ? "" : std::string(f * 50, static_cast<char>('a' + d % 26)));
    }
  }
  ASSERT_EQ(::mkfifo((dir / "t/dir3/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "t/dir7/dangling").c_str()), 0);

  const std::string plain = runOnTerminal({"t"}, dir.path(), "0");
  const std::string withProgress = runOnTerminal({"t"}, dir.path(), "1");
  // The line was drawn, and more than the plain text went to the terminal.
  EXPECT_EQ(plain.find(" files, "), std::string::npos);
  EXPECT_NE(withProgress.find(" files, "), std::string::npos);
  EXPECT_EQ(screenOf(withProgress), screenOf(plain));
  // The plain run on the terminal is the program's usual text, warnings in place.
  EXPECT_NE(plain.find("  Processing: \\dir3\\\r\n"), std::string::npos);
  EXPECT_NE(plain.find("dirtally: warning: cannot read 't/dir3/fifo': not a regular file"),
            std::string::npos);
}

TEST(ProgressOnATerminal, LeavesACheckWithItsReportAlone) {
  testing::TempDir dir;
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 40; ++f) {
      testing::writeFile(dir / ("t/dir" + std::to_string(d) + "/f" + std::to_string(f) + ".dat"),
                         f % 7 == 0 ? "" : std::string(f * 50, static_cast<char>('a' + d % 26)));
    }
  }
  ASSERT_EQ(testing::runDirtally({"t"}, dir.path()).exitStatus, 0);
  const std::string plain = runOnTerminal({"--check", "t_1200.csv", "t"}, dir.path(), "0");
  const std::string withProgress = runOnTerminal({"--check", "t_1200.csv", "t"}, dir.path(), "1");
  EXPECT_NE(withProgress.find(" files, "), std::string::npos);
  EXPECT_EQ(screenOf(plain), "checked 1200 files: 1200 unchanged, 0 changed, 0 missing, 0 new\n\n");
  EXPECT_EQ(screenOf(withProgress), screenOf(plain));
}

TEST(ProgressOnATerminal, IsNotDrawnWhenStandardErrorIsNoTerminal) {
  testing::TempDir dir;
  testing::writeFile(dir / "t/a.txt", "abc");
  ::unsetenv("DIRTALLY_PROGRESS");
  const auto result = testing::runDirtally({"t"}, dir.path());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find(" files, "), std::string::npos);
}

}  // namespace
}  // namespace dirtally
