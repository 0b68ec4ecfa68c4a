// The end-to-end tree cases of POSIX systems only: names that Windows cannot
// hold, such as one ending in a dot.
#include "end_to_end_cases.h"

namespace dirtally {

std::vector<TreeCase> platformTreeCases() {
  return {
      {"ExtensionKeysNestedPathsCommasAndHighBytes",
       {{"archive.tar.gz", "one"},
        {"e.", "two"},
        {"photo.JPG", "photo"},
        {"README", "three"},
        {"Sub/Deeper/a,b.txt", "four"},
        {"Sub/\xC4pfel.TXT", "doc"},
        {"Sub/Empty Dir/", ""}},
       {},
       "  Processing: \\Sub\\\n"
       "  Processing: \\Sub\\Deeper\\\n"
       "  Processing: \\Sub\\Empty Dir\\\n"
       "Scanning for dupes and errors....\n"
       "  File count:\n    : 1\n    .: 1\n    .gz: 1\n    .jpg: 1\n    .txt: 2\n\n"
       "  158 bytes used\n  Written: t_6.csv\n",
       "t_6.csv",
       "archive.tar.gz,3,7A6C86F1,\\,\r\ne.,3,11CA8A66,\\,\r\nphoto.JPG,5,14B78418,\\,\r\n"
       "README,5,46C5D8F5,\\,\r\na,b.txt,4,90C1667D,\\Sub\\Deeper\\,\r\n"
       "\xC4pfel.TXT,3,8641FD64,\\Sub\\,\r\n"},
  };
}

}  // namespace dirtally
