// A catalogue read back beside a scan gives the scan the names its lines
// hold, so that a file the catalogue records as it is now keeps its name
// only there.
#include "check/catalogue_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dirtally {
namespace {

// A file of the given bytes, read in pieces of at most `piece` bytes.
class TextFile final : public OpenFile {
 public:
  TextFile(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
  std::uint64_t size() const override { return text_.size(); }
  Status stamp(FileStamp*) const override { return {}; }
  Status readChunk(char* buffer, std::size_t n, std::size_t* count) override {
    *count = std::min({n, piece_, text_.size() - at_});
    std::memcpy(buffer, text_.data() + at_, *count);
    at_ += *count;
    return {};
  }
  Status readAt(std::uint64_t, char*, std::size_t, std::size_t* count) const override {
    *count = 0;
    return {};
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

TEST(CatalogueFile, GivesTheNameOfEachFileItsLineRecordsAsItIsNow) {
  const std::string text =
      "a,1,00000001,\\,\r\n"            // 0: as it is
      "b,2,00000002,\\,\r\n"            // 1: b changed
      "c,0,00000000,\\bad\\,\r\n"       // 2: a line with a virtual folder
      "d,4,00000004,\\sub\\,\r\n"       // 3: as it is, after two lines not
      "e,5,00000005,\\sub\\,\r\n"       // 4: e is gone
      "f,6,00000006,\\sub\\,\n"         // 5: as it is, a line ended by LF alone
      "g,7,00000007,\\sub\\,\r\n"       // 6: after a file new in the tree
      "hh,8,00000008,\\sub\\,\r\n"      // 7: a longer name than the file's
      "i,9,00000009,\\sub\\,";          // 8: the last, with no line end
  const auto at = [&](std::string_view line) { return text.find(line); };
  struct Case {
    std::string_view name;
    std::string_view relPath;
    std::uint64_t size;
    std::uint32_t crc;
    std::optional<std::uint64_t> found;
  };
  const Case cases[] = {
      {"a", "\\", 1, 1, at("a,1")},
      {"b", "\\", 2, 3, std::nullopt},
      {"c", "\\", 0, 0, std::nullopt},
      {"d", "\\sub\\", 4, 4, at("d,4")},
      {"f", "\\sub\\", 6, 6, at("f,6")},
      {"new", "\\sub\\", 1, 1, std::nullopt},
      {"g", "\\sub\\", 7, 7, at("g,7")},
      {"h", "\\sub\\", 8, 8, std::nullopt},
      {"i", "\\sub\\", 9, 9, std::nullopt},
  };
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size()}) {
    CatalogueFile file(std::make_unique<TextFile>(text, piece));
    ASSERT_TRUE(file.ok());
    for (const Case& c : cases) {
      EXPECT_EQ(file.lineOf(c.name, c.relPath, c.size, c.crc), c.found) << c.name << " " << piece;
    }
  }
}

TEST(CatalogueFile, GivesNamesWhileTheRestIsRead) {
  // More than is read at once, read on in small pieces on a thread of its
  // own while the names are asked for: each name found is where its line is.
  std::string text;
  std::vector<std::size_t> starts;
  for (int k = 0; k < 6000; ++k) {
    starts.push_back(text.size());
    text += "file_" + std::to_string(k) + ".dat," + std::to_string(k % 101) + ",0000ABCD,\\d\\,\r\n";
  }
  CatalogueFile file(std::make_unique<TextFile>(text, 512));
  ASSERT_TRUE(file.ok());
  file.readRest(true);
  std::size_t found = 0;
  for (int k = 0; k < 6000; ++k) {
    const std::string name = "file_" + std::to_string(k) + ".dat";
    const std::optional<std::uint64_t> at = file.lineOf(name, "\\d\\", k % 101, 0xABCD);
    if (at) {
      EXPECT_EQ(*at, starts[k]) << name;
      ++found;
    } else {
      EXPECT_GT(starts[k], 64u * 1024 - 100) << name;  // only what was not read yet
    }
  }
  file.finish();
  EXPECT_TRUE(file.ok());
  EXPECT_GT(found, 1000u);
}

// Names from a text, at the positions given for them.
class GivenNames final : public NameSource {
 public:
  explicit GivenNames(std::vector<std::optional<std::uint64_t>> found) : found_(std::move(found)) {}
  std::optional<std::uint64_t> lineOf(std::string_view, std::string_view, std::uint64_t,
                                      std::uint32_t) override {
    return found_[next_++];
  }

 private:
  std::vector<std::optional<std::uint64_t>> found_;
  std::size_t next_ = 0;
};

TEST(CatalogueFile, NamesTakenFromItReadAsTheOthers) {
  const std::string text = "x.txt,3,352441C2,\\,\r\nother,1,00000001,\\,\r\n";
  GivenNames source({0, std::nullopt, text.find("other")});
  RecordLines taken;
  taken.takeNamesFrom(&source);
  RecordLines copied;
  for (RecordLines* lines : {&taken, &copied}) {
    lines->add("x.txt", "\\", 3, 0x352441C2, 0, false);
    lines->add("y", "\\sub\\", 0, 0, kZeroChecksumMark, false);
    lines->add("other", "\\sub\\", 1, 1, 0, true);
  }
  taken.namesIn(text);
  taken.setFolders(0, 3);
  copied.setFolders(0, 3);
  EXPECT_TRUE(taken == copied);
  EXPECT_EQ(taken.joined(), "x.txt,3,352441C2,\\dupes\\,\ny,0,00000000,\\sub\\,\nother,1,00000001,\\sub\\,\n");
  EXPECT_TRUE(taken.unread(2));
}

}  // namespace
}  // namespace dirtally
