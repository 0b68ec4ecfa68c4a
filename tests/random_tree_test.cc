// Seeded random trees, catalogued by the built program and checked against
// the test's own reading of the same tree: zlib's crc32 of every file, the
// duplicate groups, the extension counts and the CSV's byte layout; then the
// same output to the byte with any number of readers and any CRC-32 kernel.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "checksum/crc32.h"
#include "test_support.h"

namespace dirtally {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

std::string randomName(std::mt19937& rng) {
  static const std::vector<std::string> kTokens = {
      "5f", "thumbs.db", "Thumbs.DB", "descript.ion", "descr.wd3", ",",
      " ",  "  ",        ".",         "\xE9",         "\xFF",      "."};
  static const std::string kLetters = "aAbBzZ019_-+()!~";
  std::string name;
  const int tokens = 1 + static_cast<int>(rng() % 3);
  for (int t = 0; t < tokens; ++t) {
    if (rng() % 3 == 0) {
      name += kTokens[rng() % kTokens.size()];
    } else {
      for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n)
        name += kLetters[rng() % kLetters.size()];
    }
  }
  return name == "." || name == ".." ? "dots" : name;
}

// Now and then a file of several chunks and pieces, one of a few, so that
// large files are read whole, in pieces and beside the reader, and some are
// duplicates of others.
const std::string& largeContent(std::mt19937& rng) {
  static const std::vector<std::string> kLarge = [] {
    std::vector<std::string> large;
    for (std::size_t size : {(1u << 20) + 1, (3u << 20) + 5, (9u << 20) + 77}) {
      std::string content(size, '\0');
      std::mt19937 bytes(static_cast<unsigned>(size));
      for (char& c : content) c = static_cast<char>(bytes());
      large.push_back(std::move(content));
    }
    return large;
  }();
  return kLarge[rng() % kLarge.size()];
}

std::string randomContent(std::mt19937& rng) {
  static const std::vector<std::string> kShared = {"", "abc", "same content",
                                                   std::string(5000, 'z')};
  if (rng() % 30 == 0) return largeContent(rng);
  if (rng() % 2 == 0) return kShared[rng() % kShared.size()];
  std::string content(rng() % 3000, '\0');
  for (char& c : content) c = static_cast<char>(rng());
  return content;
}

void buildTree(std::mt19937& rng, const fs::path& dir, int depth) {
  fs::create_directories(dir);
  std::set<std::string> used;
  for (int n = static_cast<int>(depth == 0 ? 8 + rng() % 8 : rng() % 9); n > 0; --n) {
    const std::string name = randomName(rng);
    if (!used.insert(name).second) continue;
    if (depth < 4 && rng() % 3 == 0) {
      buildTree(rng, dir / name, depth + 1);
    } else {
      testing::writeFile((dir / name).string(), randomContent(rng));
    }
  }
}

struct Expected {
  std::multiset<std::string> prefixes;  // "name,size,CRC,path" of every file
  std::map<std::string, std::uint32_t> crcOf;
  std::map<std::string, std::size_t> extensions;  // the report's keys, " " shown as ""
  std::size_t files = 0;
  // Left out for a name that begins with a dot, not below one (without --all).
  std::size_t dotFiles = 0;
  std::size_t dotFolders = 0;
};

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// How many times a record gets bad\: once for an unwanted name (the name
// field, before the line's first comma, in any case), once for a checksum
// field of 0 (or any ",00000000," in the line as first built).
int expectedBad(const std::string& record) {
  const std::string field = lowered(record.substr(0, record.find(',')));
  const bool unwanted = field == "thumbs.db" || field == "descript.ion" || field == "descr.wd3";
  const bool zero = (record + ",").find(",00000000,") != std::string::npos;
  return (unwanted ? 1 : 0) + (zero ? 1 : 0);
}

// The test's own reading: every file not below a dot name (with `all`,
// every file), its CRC by zlib.
void readTree(const fs::path& dir, const std::string& relPath, bool all, Expected* expected) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && !all) {
      ++(entry.is_directory() ? expected->dotFolders : expected->dotFiles);
      continue;
    }
    if (entry.is_directory()) {
      readTree(entry.path(), relPath + name + "\\", all, expected);
      continue;
    }
    const std::string content = readFile(entry.path().string());
    const auto crc = static_cast<std::uint32_t>(::crc32(
        0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", crc);
    const std::string prefix =
        name + "," + std::to_string(content.size()) + "," + hex + "," + relPath;
    expected->prefixes.insert(prefix);
    expected->crcOf[prefix] = crc;
    const std::string lower = lowered(name);
    const std::size_t dot = lower.rfind('.');
    ++expected->extensions[dot == std::string::npos ? "" : lower.substr(dot)];
    ++expected->files;
  }
}

// Strips virtual folders off the path column until the line is one of the
// expected records; returns that record and how many dupes\ and bad\ it had.
bool matchLine(std::string line, Expected* expected, std::string* record, int* dupes, int* bad) {
  *dupes = 0;
  *bad = 0;
  for (;;) {
    if (auto it = expected->prefixes.find(line); it != expected->prefixes.end()) {
      *record = line;
      expected->prefixes.erase(it);
      return true;
    }
    if (line.ends_with("\\bad\\")) {
      line.resize(line.size() - 4);
      ++*bad;
    } else if (line.ends_with("\\dupes\\")) {
      line.resize(line.size() - 6);
      ++*dupes;
    } else {
      return false;
    }
  }
}

// The closing line of a run that left names beginning with a dot out.
std::string dotSummary(const Expected& expected) {
  const std::size_t files = expected.dotFiles;
  const std::size_t folders = expected.dotFolders;
  if (files + folders == 0) return "";
  std::string text = "dirtally: ";
  if (files > 0) text += std::to_string(files) + (files == 1 ? " file" : " files");
  if (files > 0 && folders > 0) text += " and ";
  if (folders > 0) text += std::to_string(folders) + (folders == 1 ? " folder" : " folders");
  return text + (files + folders == 1
                     ? " whose name begins with a dot was left out; --all includes it\n"
                     : " whose names begin with a dot were left out; --all includes them\n");
}

TEST(RandomTree, CatalogueAgreesWithAnIndependentReading) {
  for (unsigned round = 0; round < 24; ++round) {
    const unsigned seed = 1 + round / 2;
    const bool all = round % 2 == 1;
    SCOPED_TRACE("seed " + std::to_string(seed) + (all ? " --all" : ""));
    testing::TempDir dir;
    std::mt19937 rng(seed);
    buildTree(rng, dir / "t", 0);
    Expected expected;
    readTree(dir / "t", "\\", all, &expected);

    const auto run = testing::runDirtally(
        all ? std::vector<std::string>{"--all", "t"} : std::vector<std::string>{"t"}, dir.path());
    ASSERT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.err, dotSummary(expected));
    const std::string csv = readFile(dir / ("t_" + std::to_string(expected.files) + ".csv"));

    // One line per file, each ending in ",\r\n", no other line break.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < csv.size();) {
      const std::size_t end = csv.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      const std::string line = csv.substr(at, end - at);
      ASSERT_TRUE(line.ends_with(",")) << line;
      ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
      lines.push_back(line.substr(0, line.size() - 1));
      at = end + 2;
    }
    ASSERT_EQ(lines.size(), expected.files);

    // Every line is a file of the tree with its zlib checksum; group by it.
    std::map<std::uint32_t, std::vector<std::size_t>> groups;
    std::vector<int> dupesOf(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
      std::string record;
      int bad = 0;
      ASSERT_TRUE(matchLine(lines[k], &expected, &record, &dupesOf[k], &bad)) << lines[k];
      EXPECT_EQ(bad, expectedBad(record)) << lines[k];
      groups[expected.crcOf[record]].push_back(k + 1);
    }

    // Each group of two or more is reported once, in one block, in list order;
    // only its later members are moved into dupes\.
    std::set<std::vector<std::size_t>> reported;
    std::istringstream out(run.out);
    std::string text;
    std::vector<std::size_t> block;
    bool inBlock = false;
    while (std::getline(out, text)) {
      if (text == "  DUPE ALERT:") {
        inBlock = true;
        block.clear();
      } else if (inBlock && text.starts_with("    ")) {
        block.push_back(std::stoul(text.substr(4, text.find(':') - 4)));
      } else if (inBlock) {
        EXPECT_TRUE(reported.insert(block).second) << "a group reported twice";
        inBlock = false;
      }
    }
    std::set<std::vector<std::size_t>> groupsOfTwoOrMore;
    for (const auto& [crc, positions] : groups) {
      if (positions.size() < 2) continue;
      groupsOfTwoOrMore.insert(positions);
      for (std::size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(dupesOf[positions[i] - 1], i == 0 ? 0 : 1) << lines[positions[i] - 1];
      }
    }
    EXPECT_EQ(reported, groupsOfTwoOrMore);

    // The extension report lists exactly the test's own counts, in byte order.
    const std::size_t report = run.out.find("  File count:\n");
    ASSERT_NE(report, std::string::npos);
    std::istringstream counts(run.out.substr(report + 14));
    std::vector<std::pair<std::string, std::size_t>> reportedCounts;
    while (std::getline(counts, text) && !text.empty()) {
      ASSERT_TRUE(text.starts_with("    ")) << text;
      const std::size_t colon = text.rfind(": ");
      reportedCounts.emplace_back(text.substr(4, colon - 4), std::stoul(text.substr(colon + 2)));
    }
    EXPECT_EQ(reportedCounts, (std::vector<std::pair<std::string, std::size_t>>(
                                  expected.extensions.begin(), expected.extensions.end())));
  }
}

// The output of a run as compared between thread counts.
struct RunOutput {
  int exitStatus = 0;
  std::string out;
  std::string err;
  bool operator==(const RunOutput&) const = default;
};

RunOutput runWith(const std::string& threads, const std::vector<std::string>& args,
                  const std::string& cwd, const char* kernel = nullptr) {
  testing::ChildSetup setup;
  setup.environment = {"DIRTALLY_THREADS=" + threads, "DIRTALLY_PROGRESS=0"};
  if (kernel != nullptr) setup.environment.push_back(std::string("DIRTALLY_CRC32=") + kernel);
  const auto run = testing::runDirtally(args, cwd, setup);
  return {run.exitStatus, run.out, run.err};
}

// The catalogue file a run wrote into `dir`, taken out of it.
std::string takeCatalogue(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("t_") || !name.ends_with(".csv")) continue;
    std::string csv = readFile(entry.path().string());
    fs::remove(entry.path());
    return csv;
  }
  ADD_FAILURE() << "no catalogue written";
  return {};
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// One tree at 1, 3 and 16 threads: the same console text, warnings, exit
// status and catalogue bytes from a run; the same report from a check of the
// tree, changed since, against that catalogue, and from a comparison of the
// two catalogues.
TEST(RandomTree, EveryThreadCountGivesTheSameBytes) {
  const std::vector<std::string> threads = {"1", "3", "16"};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::TempDir dir;
    std::mt19937 rng(seed);
    buildTree(rng, dir / "t", 0);

    std::string first;
    RunOutput firstRun;
    // With every CRC-32 kernel this processor runs: one reader (its checksum
    // beside it), a few, and many.
    for (const Crc32Kernel kernel : crc32Kernels()) {
      if (!crc32KernelSupported(kernel)) continue;
      const char* name = crc32KernelName(kernel);
      for (const std::string& n : threads) {
        const RunOutput run = runWith(n, {"t"}, dir.path(), name);
        const std::string csv = takeCatalogue(dir.path());
        ASSERT_FALSE(csv.empty());
        if (first.empty()) {
          firstRun = run;
          first = csv;
        } else {
          EXPECT_EQ(run, firstRun) << n << " threads, " << name;
          EXPECT_TRUE(csv == first) << n << " threads, " << name;
        }
      }
    }
    writeFile(dir / "old.csv", first);

    // Files gone, grown, renamed and added.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "t")) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i % 7 == 0) {
        fs::remove(files[i]);
      } else if (i % 5 == 1) {
        std::ofstream(files[i], std::ios::binary | std::ios::app) << "x";
      } else if (i % 11 == 2) {
        fs::rename(files[i], files[i].string() + "_moved");
      }
    }
    if (files.size() > 1) writeFile(dir / "t/added.bin", readFile(files[1].string()));
    runWith("1", {"t"}, dir.path());
    writeFile(dir / "new.csv", takeCatalogue(dir.path()));

    RunOutput firstCheck;
    RunOutput firstCompare;
    for (const std::string& n : threads) {
      const RunOutput check = runWith(n, {"--check", "old.csv", "t"}, dir.path());
      const RunOutput compare = runWith(n, {"--compare", "old.csv", "new.csv"}, dir.path());
      if (n == threads[0]) {
        EXPECT_EQ(check.exitStatus, 1) << check.err;
        EXPECT_EQ(compare.exitStatus, 1) << compare.err;
        firstCheck = check;
        firstCompare = compare;
      } else {
        EXPECT_EQ(check, firstCheck) << n << " threads";
        EXPECT_EQ(compare, firstCompare) << n << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace dirtally
