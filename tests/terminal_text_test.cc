#include "app/terminal_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>


namespace dirtally {
namespace {

// Every control byte but the line feed shows as '?'; other bytes, those
// above 127 included, pass as they are, written at once or a byte at a time.
TEST(TerminalText, ShowsControlBytesButTheLineFeedAsQuestionMarks) {
  const std::string text =
      std::string("  Processing: \\evil\x1b[2J\x1b[H\\\n    1: bell\a.txt\t\x7f\x01\x1f \xC3\xA9\n") +
      '\0' + "end";
  const std::string shown =
      std::string("  Processing: \\evil?[2J?[H\\\n    1: bell?.txt???? \xC3\xA9\n") + '\0' + "end";
  for (const bool byByte : {false, true}) {
    std::ostringstream sink;
    {
      const TerminalText onTerminal(sink, true);
      if (byByte) {
        for (const char c : text) sink.put(c);
      } else {
        sink << text;
      }
    }
    EXPECT_EQ(sink.str(), shown) << byByte;
  }
  std::ostringstream redirected;
  {
    const TerminalText notOnTerminal(redirected, false);
    redirected << text;
  }
  EXPECT_EQ(redirected.str(), text);
}

// A buffer that takes `room` bytes and refuses the rest.
class FullAfter : public std::streambuf {
 public:
  explicit FullAfter(std::size_t room) : room_(room) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (taken.size() >= room_) return traits_type::eof();
    taken.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::size_t room_;
};

// A write the stream below refuses fails the stream, as it would without.
TEST(TerminalText, AWriteRefusedBelowFailsTheStream) {
  FullAfter full(6);
  std::ostream out(&full);
  {
    const TerminalText onTerminal(out, true);
    out << "ab\x1b" "cdefgh";
    EXPECT_FALSE(out);
  }
  EXPECT_EQ(full.taken, "ab?cde");
}

}  // namespace
}  // namespace dirtally
