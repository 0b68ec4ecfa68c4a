// Whole runs of the built program over small trees, as a table: the tree, the
// switches, and what the run must print and write. end_to_end_test.cc holds
// the cases every platform shares and runs them together with the cases of
// the platform the tests are built for (names the other platform cannot
// hold, for one).
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace dirtally {

struct TreeCase {
  const char* name;
  // Path below t/ and content; a path ending in '/' is an empty directory.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> switches;
  std::string out;  // after the banner and the Handling line, with '\n' line ends
  std::string csvName;
  std::string csv;
  std::string err = "";  // standard error, with '\n' line ends
};

inline void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

// The cases of this platform only.
std::vector<TreeCase> platformTreeCases();

}  // namespace dirtally
