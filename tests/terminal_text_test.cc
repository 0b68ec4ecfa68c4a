#include "app/terminal_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <sstream>
#include <string>
#include <vector>


namespace dirtally {
namespace {

struct ShownCase {
  std::string text;
  std::string shown;
};

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text.append(piece);
  return text;
}

// A terminal that reads UTF-8: every control byte but the line feed, every
// C1 control in UTF-8 and every byte 0x80 to 0x9F that is part of no
// character shows as '?'; every other byte, characters of UTF-8 and bytes of
// no character above 0x9F, passes as it is.
const ShownCase kUtf8Cases[] = {
    {std::string("  Processing: \\evil\x1b[2J\x1b[H\\\n    1: bell\a.txt\t\x7f\x01\x1f \xC3\xA9\n") +
         '\0' + "end",
     std::string("  Processing: \\evil?[2J?[H\\\n    1: bell?.txt???? \xC3\xA9\n") + '\0' + "end"},
    // CSI and OSC as one character each, the first and the last C1 control;
    // the character after them is no control.
    {"evil\xc2\x9b" "2J\xc2\x9bHx", "evil?2J?Hx"},
    {"\xc2\x9d" "0;title\a|\xc2\x80|\xc2\x9f|\xc2\xa0|", "?0;title?|?|?|\xc2\xa0|"},
    // Bytes of no character: 0x80 to 0x9F are shown as '?', others pass.
    {"\x9b" "2J\x80|\xa0|\xc0\x9b|\xff\x9f", "?2J?|\xa0|\xc0?|\xff?"},
    // A character broken off before its end: its bytes show alone.
    {"\xe2\x80x|\xe2\x9b\n|\xc2\xc2\x9b|\xe0\x9b|\xed\xa0\x80|\xf4\x90\x80\x80",
     "\xe2?x|\xe2?\n|\xc2?|\xe0?|\xed\xa0?|\xf4???"},
    // Characters of three and four bytes, 0x80 to 0x9F among their bytes.
    {"\xe2\x80\xa6 \xe2\x80\x9b \xf0\x9f\x98\x80 \xef\xbf\xbd", "\xe2\x80\xa6 \xe2\x80\x9b \xf0\x9f\x98\x80 \xef\xbf\xbd"},
    // Unfinished at the end of the text.
    {"end\xe2\x80", "end\xe2?"},
    {"end\xc2", "end\xc2"},
    // More than the filter gathers at once.
    {repeated("\xc3\xa9\xc2\x9b", 300), repeated("\xc3\xa9?", 300)},
};

// A console given text of a code page (Windows): only the bytes below 128
// are the filter's, the conversion to the console's characters keeps the
// C1 controls out.
const ShownCase kCodePageCases[] = {
    {"evil\x1b[2J\xc2\x9b" "2J\x9b\x92\x80\n", "evil?[2J\xc2\x9b" "2J\x9b\x92\x80\n"},
};

// What `text` shows as through a TerminalText on a terminal, written in the
// pieces that `cuts` (offsets, ascending) make.
std::string throughTerminal(const std::string& text, bool utf8, const std::vector<std::size_t>& cuts) {
  std::ostringstream sink;
  {
    const TerminalText onTerminal(sink, true, utf8);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      sink.write(text.data() + from, static_cast<std::streamsize>(cut - from));
      from = cut;
    }
    sink.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
  }
  return sink.str();
}

// The same written at once, a byte at a time, cut in two at every point, and
// shown on one line by terminalShown, where a line feed is '?' too.
TEST(TerminalText, ShowsControlsAsQuestionMarksWhereverTheTextIsCut) {
  for (const bool utf8 : {true, false}) {
    for (const ShownCase& c : utf8 ? std::span<const ShownCase>(kUtf8Cases)
                                   : std::span<const ShownCase>(kCodePageCases)) {
      std::string oneLine = c.shown;
      std::replace(oneLine.begin(), oneLine.end(), '\n', '?');
      EXPECT_EQ(terminalShown(c.text, utf8), oneLine) << c.text;
      EXPECT_EQ(throughTerminal(c.text, utf8, {}), c.shown) << c.text;
      std::vector<std::size_t> everyByte;
      for (std::size_t at = 1; at < c.text.size(); ++at) everyByte.push_back(at);
      EXPECT_EQ(throughTerminal(c.text, utf8, everyByte), c.shown) << c.text;
      for (std::size_t at = 1; at < c.text.size(); ++at) {
        EXPECT_EQ(throughTerminal(c.text, utf8, {at}), c.shown) << c.text << " cut at " << at;
      }
      std::ostringstream byPut;
      {
        const TerminalText onTerminal(byPut, true, utf8);
        for (const char ch : c.text) byPut.put(ch);
      }
      EXPECT_EQ(byPut.str(), c.shown) << c.text;
    }
  }
}

// Not on a terminal, and for the catalogue, every byte stays.
TEST(TerminalText, TextNotForATerminalKeepsEveryByte) {
  for (const ShownCase& c : kUtf8Cases) {
    std::ostringstream redirected;
    {
      const TerminalText notOnTerminal(redirected, false, true);
      redirected << c.text;
    }
    EXPECT_EQ(redirected.str(), c.text);
  }
}

// A flush lets a character begun go as it stands: no byte is kept from the
// terminal for longer, and none of them acts on it.
TEST(TerminalText, AFlushLetsAnUnfinishedCharacterGo) {
  std::ostringstream sink;
  const TerminalText onTerminal(sink, true, true);
  sink << "a\xc2" << std::flush;
  EXPECT_EQ(sink.str(), "a\xc2");
  sink << "\x9b" "b" << std::flush;
  EXPECT_EQ(sink.str(), "a\xc2?b");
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
    const TerminalText onTerminal(out, true, true);
    out << "ab\x1b" "cdefgh";
    EXPECT_FALSE(out);
  }
  EXPECT_EQ(full.taken, "ab?cde");
}

}  // namespace
}  // namespace dirtally
