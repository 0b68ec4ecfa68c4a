// The progress line on a terminal: drawn while the scan runs, and gone from
// the screen afterwards, which reads exactly as after a run without it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#include "app/progress_display.h"
#include "test_support.h"

namespace dirtally {
namespace {

constexpr Ellipsis kEllipsis{"\xe2\x80\xa6", 1};

TEST(ProgressLine, ShowsTheFiguresThatFitAndTheEndOfTheDirectoryWithinTheWidth) {
  struct Case {
    ProgressFigures figures;
    std::string directory;
    unsigned columns;
    std::string line;
  };
  const ProgressFigures busy{52340, 1288490189, 7114.2, 176476980, 67.9};
  const ProgressFigures withTotal{52340, 1288490189, 7114.2, 176476980, 67.9, 3221225472u};
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, "\\", 80, "  0 files, 0 files/s, 0 B, 0 B/s, 0:00  \\"},
      {{1, 1023, 0.5, 511.5, 2}, "\\a\\", 80, "  1 file, 0 files/s, 1023 B, 512 B/s, 0:02  \\a\\"},
      {busy, "\\raw\\2023\\", 80,
       "  52340 files, 7114 files/s, 1.2 GiB, 168.3 MiB/s, 1:07  \\raw\\2023\\"},
      {{3, 0, 0, 0, 3725}, "\\", 80, "  3 files, 0 files/s, 0 B, 0 B/s, 1:02:05  \\"},
      // Too long a directory loses its beginning, and the line fills what
      // it may of the row.
      {busy, "\\photos\\2024\\summer\\beach\\", 82,
       "  52340 files, 7114 files/s, 1.2 GiB, 168.3 MiB/s, 1:07  \xe2\x80\xa6os\\2024\\summer\\beach\\"},
      // Narrow: the rates go first, and a directory with too little room.
      {busy, "\\raw\\2023\\", 40, "  52340 files, 1.2 GiB, 1:07"},
      {busy, "\\raw\\", 40, "  52340 files, 1.2 GiB, 1:07  \\raw\\"},
      {busy, "\\a\\b\\", 22, "  52340 files, 1:07"},
      {busy, "\\", 14, "  52340 fil"},
      {busy, "\\", 1, ""},
      // Never half of a multi-byte character.
      {busy, std::string("\\") + std::string(30, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" + "\\", 77,
       "  52340 files, 7114 files/s, 1.2 GiB, 168.3 MiB/s, 1:07  \xe2\x80\xa6\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\\"},
      // With the total known (a check's catalogue gives it): the share done
      // and the time left at the rate now, which stay when the line narrows.
      {withTotal, "\\raw\\", 122,
       "  52340 files, 7114 files/s, 1.2 GiB, 40% of 3.0 GiB, 168.3 MiB/s, 1:07, 0:10 left  "
       "\\raw\\"},
      {withTotal, "\\raw\\", 62, "  52340 files, 1.2 GiB, 40% of 3.0 GiB, 1:07, 0:10 left"},
      {withTotal, "\\raw\\", 42, "  52340 files, 40% of 3.0 GiB  \\raw\\"},
      {withTotal, "\\raw\\", 32, "  52340 files, 40% of 3.0 GiB"},
      // More read than the catalogue holds: the tree grew.
      {{9, 5000, 0, 100, 1, 4000},
       "\\",
       80,
       "  9 files, 0 files/s, 4.9 KiB, 100% of 3.9 KiB, 100 B/s, 0:01, 0:00 left  \\"},
      // No rate yet: no time left.
      {{0, 0, 0, 0, 0, 4000},
       "\\",
       80,
       "  0 files, 0 files/s, 0 B, 0% of 3.9 KiB, 0 B/s, 0:00  \\"},
  };
  for (const Case& c : cases) {
    std::size_t width = 0;
    const std::string line =
        ProgressDisplay::composeLine(c.figures, c.directory, c.columns, kEllipsis, &width);
    EXPECT_EQ(line, c.line) << c.columns;
    // The last columns stay free, for the ^C a terminal echoes.
    EXPECT_LE(width + ProgressDisplay::kColumnsKeptFree,
              std::max<std::size_t>(c.columns, ProgressDisplay::kColumnsKeptFree));
    EXPECT_LE(width, line.size());
  }
}

TEST(ProgressLine, RatesAreThoseOfTheLastSecondsNotSinceTheStart) {
  struct Step {
    double seconds;
    std::uint64_t files, bytes;
    double filesPerSecond, bytesPerSecond;
  };
  // One file a second of 100 bytes, then 1000 a second of one byte each.
  const Step steps[] = {
      {0, 0, 0, 0, 0},
      {1, 1, 100, 1, 100},
      {2, 2, 200, 1, 100},
      {3, 3, 300, 1, 100},
      // From the sample three seconds back, not from the start.
      {4, 1003, 1300, 334, 400},
      {5, 2003, 2300, 667, 700},
      {6, 3003, 3300, 1000, 1000},
      {7, 4003, 4300, 1000, 1000},
  };
  RecentRates rates(3.0);
  for (const Step& step : steps) {
    ProgressFigures figures;
    rates.add(step.seconds, step.files, step.bytes, &figures);
    EXPECT_DOUBLE_EQ(figures.filesPerSecond, step.filesPerSecond) << step.seconds;
    EXPECT_DOUBLE_EQ(figures.bytesPerSecond, step.bytesPerSecond) << step.seconds;
  }
}

// A terminal that records what the display does, one event a string.
struct RecordingTerminal {
  std::ostringstream out, err;
  std::vector<std::size_t> shown;
  ProgressTerminal terminal() {
    return {[] { return 60u; }, [](std::size_t) { return std::string("<erase>"); }, kEllipsis,
            [this](std::size_t columns) { shown.push_back(columns); }, nullptr};
  }
};

TEST(ProgressLine, GivesWayOnlyToTextThatLandsOnItsTerminalAndComesBackRightAfter) {
  struct Case {
    bool outIsSameTerminal;
    ScanProgress::Stream stream;
    bool givesWay;
  };
  const Case cases[] = {
      {false, ScanProgress::Stream::kStandardOutput, false},
      {false, ScanProgress::Stream::kStandardError, true},
      {true, ScanProgress::Stream::kStandardOutput, true},
      {true, ScanProgress::Stream::kStandardError, true},
  };
  for (const Case& c : cases) {
    RecordingTerminal terminal;
    ProgressDisplay display(terminal.out, terminal.err, c.outIsSameTerminal, terminal.terminal());
    display.enterDirectory("\\d\\");
    display.scanStarted();
    const std::string drawn = terminal.err.str();
    ASSERT_NE(drawn.find(" files, "), std::string::npos);
    {
      const ConsoleOutput console(&display, c.stream);
      (c.stream == ScanProgress::Stream::kStandardOutput ? terminal.out : terminal.err)
          << "TEXT\n";
    }
    const std::string line = drawn.substr(drawn.rfind("<erase>") + 7);
    if (c.givesWay) {
      // Off, the text, and the line again at once, with its figures unchanged
      // within the tenth of a second.
      const std::string after = terminal.err.str().substr(drawn.size());
      EXPECT_EQ(after, c.stream == ScanProgress::Stream::kStandardError
                           ? "<erase>TEXT\n<erase>" + line
                           : "<erase><erase>" + line);
    } else {
      EXPECT_EQ(terminal.err.str(), drawn);
    }
    display.scanEnded();
    EXPECT_EQ(terminal.shown.back(), 0u);
    EXPECT_TRUE(terminal.err.str().ends_with("<erase>"));
  }
}

// The directory as its terminal is to show it (terminalShown): no byte of
// it acts on the terminal. The line goes beneath the filter of standard
// error's console text where one is given, its erasure with it.
TEST(ProgressLine, ShowsTheDirectoryAsItsTerminalIsToShowItBeneathTheFilter) {
  struct Case {
    bool utf8;
    std::string shown;
  };
  const Case cases[] = {{true, "\\new?line?[2J?\\"}, {false, "\\new?line?[2J\xc2\x9b\\"}};
  for (const Case& c : cases) {
    RecordingTerminal terminal;
    std::ostringstream beneath;
    ProgressTerminal drawnBeneath = terminal.terminal();
    drawnBeneath.utf8 = c.utf8;
    drawnBeneath.line = beneath.rdbuf();
    ProgressDisplay display(terminal.out, terminal.err, false, drawnBeneath);
    display.enterDirectory("\\new\nline\x1b[2J\xc2\x9b\\");
    display.scanStarted();
    display.scanEnded();
    EXPECT_EQ(terminal.err.str(), "");
    EXPECT_TRUE(beneath.str().starts_with("<erase>  0 files, ")) << beneath.str();
    EXPECT_TRUE(beneath.str().ends_with("  " + c.shown + "<erase>")) << beneath.str();
  }
}

// Console text that comes while memory has run out: the line that cannot be
// drawn back or taken off stays as it is, and the display neither lets the
// exception out of the bracket (its end runs in a destructor) nor keeps its
// lock, so the run can still tell of the failure and end.
TEST(ProgressLine, ConsoleTextWithoutMemoryForTheLineLeavesItAndItsLockAlone) {
  std::ostringstream out, err;
  std::atomic<bool> noMemory{false};
  std::vector<std::size_t> shown;
  const auto failing = [&] {
    if (noMemory.load()) throw std::bad_alloc();
  };
  ProgressDisplay display(out, err, false,
                          {[&] {
                             failing();
                             return 60u;
                           },
                           [&](std::size_t) {
                             failing();
                             return std::string("<erase>");
                           },
                           kEllipsis, [&](std::size_t columns) { shown.push_back(columns); },
                           nullptr});
  display.scanStarted();
  const std::string drawn = err.str();
  ASSERT_NE(drawn.find(" files, "), std::string::npos);
  noMemory = true;
  EXPECT_NO_THROW({
    const ConsoleOutput console(&display, ScanProgress::Stream::kStandardError);
    err << "TEXT\n";
  });
  noMemory = false;
  display.scanEnded();
  EXPECT_EQ(err.str(), drawn + "TEXT\n<erase>");
  EXPECT_EQ(shown.back(), 0u);
}

// The line is drawn from the clock's thread too, while the scan writes
// standard output without the display's lock where it is not the line's
// terminal; std::cerr is tied to std::cout. So drawing and erasing the line
// must never flush a stream its own is tied to, or two threads write one
// buffer.
TEST(ProgressLine, NeverFlushesTheStreamItsOwnIsTiedTo) {
  struct CountingBuffer : std::stringbuf {
    int syncs = 0;
    int sync() override {
      ++syncs;
      return std::stringbuf::sync();
    }
  };
  for (const bool outIsSameTerminal : {false, true}) {
    RecordingTerminal terminal;
    CountingBuffer outBuffer;
    std::ostream out(&outBuffer);
    terminal.err.tie(&out);
    ProgressDisplay display(out, terminal.err, outIsSameTerminal, terminal.terminal());
    display.enterDirectory("\\d\\");
    display.scanStarted();
    display.scanEnded();
    EXPECT_NE(terminal.err.str().find(" files, "), std::string::npos);
    EXPECT_TRUE(terminal.err.str().ends_with("<erase>"));
    EXPECT_EQ(outBuffer.syncs, 0) << outIsSameTerminal;
  }
}

// What a terminal shows after `bytes`: carriage return to the line's start,
// line feed to the next line, ESC [ K erases to the end of the line, every
// other byte written over what was there.
// Trailing blanks are invisible and dropped.
std::string screenOf(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (bytes.compare(i, 3, "\x1b[K") == 0) {  // erase to the end of the line
      if (lines.back().size() > column) lines.back().resize(column);
      i += 2;
    } else if (c == '\r') {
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
    testing::endWithTheTest();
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
  // A run that does not end is ended, and what it wrote read to its end.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(testing::kProgramTimeoutSeconds);
  bool ended = false;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (!ended && ::poll(&ready, 1, 100) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        ended = true;
      }
      continue;
    }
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
  EXPECT_EQ(screenOf(plain),
            "checked 1200 files: 1200 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, "
            "0 new\n\n");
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
