// Console text on Windows. The program composes its text in the ANSI code
// page, the form in which it shows names; a console reads bytes in its own
// output code page, often the OEM one, where 'é' would show as another
// letter. So when a standard stream is a console, its text is turned into
// UTF-16 and written with WriteConsoleW, which every console shows as it
// is; a stream sent to a file or a pipe keeps the ANSI bytes.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace dirtally {

// A stream buffer that turns bytes of `codePage` into UTF-16 and hands them
// to `write`, each line feed as CR LF, as the text mode of a file does, and
// each C1 control (U+0080 to U+009F) as '?'. A
// character whose bytes are split between two writes is kept back until it
// is whole. `write` returns false when the text could not be written; the
// stream then fails. One thread at a time, like any stream buffer.
class ConsoleTextBuffer final : public std::streambuf {
 public:
  using Writer = std::function<bool(std::wstring_view)>;
  ConsoleTextBuffer(unsigned codePage, Writer write);
  ~ConsoleTextBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Converts and writes what the buffer holds, but for an unfinished
  // character at its end.
  bool writeOut();

  unsigned codePage_;
  Writer write_;
  char buffer_[4096];
  std::wstring wide_;
};

// Makes std::cout and std::cerr write through ConsoleTextBuffer where they
// are a console. Called once at start, after the standard streams are set up.
void writeConsolesInUtf16();

}  // namespace dirtally
