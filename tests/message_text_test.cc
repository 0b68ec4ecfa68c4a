/*
 * Checks the wording a user meets in messages, without running a scan. Paths are quoted and
 * joined, texts cut short, and the results compared with literal strings, so one changed byte
 * fails here. The closing summary is built from counts set by hand in a Catalogue. The functions
 * that judge environment values return the setting to use and append any complaint to the caller's
 * string.
 */
#include "catalog/message_text.h"

#include <gtest/gtest.h>

#include "app/run.h"

namespace dirtally {
namespace {

// Plain runs go in single quotes, where the shell expands nothing, so $HOME and * stay literal. A
// single quote cannot stand inside them and is written \' between two runs; control bytes go in
// $'...', by short escape or three octal digits, as 0x1B becomes \033.
TEST(MessageText, QuotesAPathAsAShellTakesItBack) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"holiday/ok/unread", "'holiday/ok/unread'"},
      {"my photos/a b.jpg", "'my photos/a b.jpg'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"'", "\\'"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\tx\r", "$'\\t''x'$'\\r'"},
      {"esc\x1b[2J", "'esc'$'\\033''[2J'"},
      {"del\x7f", "'del'$'\\177'"},
      {"\xC4pfel \"q\" $HOME *", "'\xC4pfel \"q\" $HOME *'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuoted(c.text), c.quoted) << c.text;
}

// A text cut for a message keeps whole UTF-8 characters: "é" is two bytes.
TEST(MessageText, CutsATextShortNeverInsideACharacter) {
  EXPECT_EQ(leadingBytes("abc", 5), "abc");
  EXPECT_EQ(leadingBytes("abcdef", 3), "abc");
  // The third byte would be the first half of "é", so the cut falls back to two; a limit of four
  // takes it whole.
  EXPECT_EQ(leadingBytes("ab\xC3\xA9z", 3), "ab");
  EXPECT_EQ(leadingBytes("ab\xC3\xA9z", 4), "ab\xC3\xA9");
  EXPECT_EQ(leadingBytes("\xE2\x80\xA6\xE2\x80\xA6", 5), "\xE2\x80\xA6");
  // The literal is in two pieces because E is a hex digit and would be read as part of \x7F.
  EXPECT_EQ(leadingBytes("\x7F" "ELF\x02", 0), "");
}

TEST(MessageText, JoinsTheDirectoryAsTypedWithThePathBelow) {
  EXPECT_EQ(pathBelow("holiday", "ok/unread", '/'), "holiday/ok/unread");
  EXPECT_EQ(pathBelow("holiday/", "ok", '/'), "holiday/ok");
  EXPECT_EQ(pathBelow("/", "etc", '/'), "/etc");
  EXPECT_EQ(pathBelow("holiday", "", '/'), "holiday");
  EXPECT_EQ(pathBelow("D:\\photos", "ok\\a.jpg", '\\'), "D:\\photos\\ok\\a.jpg");
  EXPECT_EQ(pathBelow("D:\\", "a.jpg", '\\'), "D:\\a.jpg");
  // With '\\' as separator a trailing '/' ends the directory too, so nothing is added.
  EXPECT_EQ(pathBelow("D:/photos/", "a.jpg", '\\'), "D:/photos/a.jpg");
  // A drive alone is its current directory: what lies below it follows the colon.
  EXPECT_EQ(pathBelow("D:", "a.jpg", '\\'), "D:a.jpg");
  // Something follows the colon here, so the separator is needed again.
  EXPECT_EQ(pathBelow("c:users", "a.jpg", '\\'), "c:users\\a.jpg");
  // With '/' as separator a colon is an ordinary character of a name.
  EXPECT_EQ(pathBelow("a:", "b", '/'), "a:/b");
  // On POSIX a backslash is part of a name, not a separator.
  EXPECT_EQ(pathBelow("odd\\", "a", '/'), "odd\\/a");
}

TEST(MessageText, EveryMessageHasOneForm) {
  EXPECT_EQ(
      messageLine(Severity::kError, "cannot enter directory", "my photos", "Permission denied"),
      "dirtally: cannot enter directory 'my photos': Permission denied\n");
  // An empty reason drops the colon before it as well.
  EXPECT_EQ(messageLine(Severity::kWarning, "ignoring unknown switch", "/dupes-stay", ""),
            "dirtally: warning: ignoring unknown switch '/dupes-stay'\n");
}

TEST(MessageText, TheSummaryNamesOnlyWhatWasLeftOut) {
  const struct {
    std::int64_t files, directories;
    const char* summary;
  } cases[] = {
      {0, 0, ""},
      {1, 0, "dirtally: 1 file could not be read\n"},
      {3, 0, "dirtally: 3 files could not be read\n"},
      {0, 1, "dirtally: 1 directory could not be entered or listed\n"},
      {2, 5, "dirtally: 2 files could not be read, 5 directories could not be entered or listed\n"},
  };
  for (const auto& c : cases) {
    Catalogue catalogue;
    catalogue.filesUnread = c.files;
    catalogue.directoriesMissed = c.directories;
    EXPECT_EQ(leftOutSummary(catalogue), c.summary) << c.files << " " << c.directories;
  }
}

TEST(MessageText, EnvironmentValuesNotUnderstoodAreNamed) {
  std::string warnings;
  EXPECT_EQ(readerThreads("abc", 6, &warnings), 6u);
  EXPECT_EQ(readerThreads("0", 40, &warnings), kDefaultReadersCap);
  EXPECT_EQ(readerThreads("257", 1, &warnings), 1u);
  EXPECT_EQ(readerThreads("8", 1, &warnings), 8u);
  EXPECT_FALSE(showProgress("yes", false, &warnings));
  EXPECT_TRUE(showProgress("", true, &warnings));
  EXPECT_TRUE(showProgress("1", false, &warnings));
  // Comparing the whole string also proves that "8" and "1" added nothing and that the five
  // complaints stand in call order.
  EXPECT_EQ(warnings,
            "dirtally: warning: ignoring DIRTALLY_THREADS 'abc': not a whole number from 1 to "
            "256; using 6 threads\n"
            "dirtally: warning: ignoring DIRTALLY_THREADS '0': not a whole number from 1 to 256; "
            "using 16 threads\n"
            "dirtally: warning: ignoring DIRTALLY_THREADS '257': not a whole number from 1 to "
            "256; using 1 thread\n"
            "dirtally: warning: ignoring DIRTALLY_PROGRESS 'yes': not 0 or 1; no progress line, "
            "standard error being no terminal\n"
            "dirtally: warning: ignoring DIRTALLY_PROGRESS '': not 0 or 1; drawing the progress "
            "line, standard error being a terminal\n");
}

}  // namespace
}  // namespace dirtally
