// The update and the check that tells damage, by the built program on real
// trees: a tree catalogued with --update, edited in every way a user edits
// one, updated again; and, where this machine can mount a loop device, a
// file whose bytes change beneath its file system while it is unmounted.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "test_support.h"

namespace dirtally {
namespace {

using testing::readFile;
using testing::runDirtally;
using testing::TempDir;
using testing::writeFile;

// Recorded times count only 2 seconds before their scan: a tree written
// just now is left that long before it is catalogued.
void letTheTimesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2200)); }

TEST(UpdateEndToEnd, ReadsOnlyWhatChangedAndWritesWhatAPlainRunWrites) {
  TempDir dir;
  for (const char* path : {"t/append.txt", "t/inplace.txt", "t/rename.txt", "t/folder/x.txt",
                           "t/folder/y.txt", "t/orig.txt", "t/gone.txt", "t/replaced.txt",
                           "t/same.txt", "t/sub/keep.txt"}) {
    writeFile(dir / path, std::string("content of ") + path);
  }
  letTheTimesSettle();
  const auto first = runDirtally({"--update", "t"}, dir.path());
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(first.err, "");
  ASSERT_TRUE(testing::fileExists(dir / "t_10.times"));

  std::FILE* appended = std::fopen((dir / "t/append.txt").c_str(), "a");
  ASSERT_NE(appended, nullptr);
  std::fputs(", and more", appended);
  std::fclose(appended);
  // Changed in place, then its modification time put back as touch -r does:
  // only the change time tells.
  struct stat was {};
  ASSERT_EQ(::stat((dir / "t/inplace.txt").c_str(), &was), 0);
  writeFile(dir / "t/inplace.txt", "CONTENT OF T/INPLACE.TXT");
  const struct timespec times[2] = {was.st_atim, was.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "t/inplace.txt").c_str(), times, 0), 0);
  std::filesystem::rename(dir / "t/rename.txt", dir / "t/renamed.txt");
  std::filesystem::rename(dir / "t/folder", dir / "t/moved");
  std::filesystem::copy_file(dir / "t/orig.txt", dir / "t/sub/copy.txt");
  std::filesystem::remove(dir / "t/gone.txt");
  std::filesystem::remove(dir / "t/replaced.txt");
  writeFile(dir / "t/replaced.txt", "CONTENT OF T/REPLACED.TXT");

  const auto updated = runDirtally({"--update", "t_10.csv", "t"}, dir.path());
  const std::string csv = readFile(dir / "t_10.csv");
  const auto plain = runDirtally({"t"}, dir.path());
  EXPECT_EQ(updated.exitStatus, 0);
  EXPECT_EQ(updated.err, "dirtally: 3 files unchanged since 't_10.csv' were not read; 7 were\n");
  EXPECT_EQ(updated.out, plain.out);
  EXPECT_EQ(csv, readFile(dir / "t_10.csv"));
  EXPECT_EQ(updated.out,
            std::string(testing::kBanner) +
                "  Handling: t\n"
                "  Processing: \\moved\\\n"
                "  Processing: \\sub\\\n"
                "Scanning for dupes and errors....\n"
                "\n"
                "  DUPE ALERT:\n"
                "    5: orig.txt,21,F7819E64,\\,\n"
                "    9: copy.txt,21,F7819E64,\\sub\\,\n"
                "\n"
                "  File count:\n"
                "    .txt: 10\n"
                "\n"
                "  276 bytes used\n"
                "  Written: t_10.csv\n");
  EXPECT_EQ(csv,
            "append.txt,33,7EE2982F,\\,\r\n"
            "inplace.txt,24,BD050865,\\,\r\n"
            "x.txt,25,2464C04E,\\moved\\,\r\n"
            "y.txt,25,1904E9FE,\\moved\\,\r\n"
            "orig.txt,21,F7819E64,\\,\r\n"
            "renamed.txt,23,AEBF3C08,\\,\r\n"
            "replaced.txt,25,AF65BD75,\\,\r\n"
            "same.txt,21,6BF22D25,\\,\r\n"
            "copy.txt,21,F7819E64,\\sub\\dupes\\,\r\n"
            "keep.txt,25,97C8B93D,\\sub\\,\r\n");
  // The check with the new times finds the tree as it is.
  const auto checked = runDirtally({"--check", "t_10.csv", "t"}, dir.path());
  EXPECT_EQ(checked.out,
            "checked 10 files: 10 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new, "
            "0 damaged\n");
  EXPECT_EQ(checked.exitStatus, 0);
}

// Runs a shell command; true when it succeeded.
bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A small ext4 image attached to loop devices and mounted, each step undone
// when the object goes.
class LoopImage {
 public:
  explicit LoopImage(const TempDir& dir) : image_(dir / "disk.img"), mount_(dir / "mnt") {
    testing::makeDirectories(mount_);
    made_ = shell("truncate -s 16M '" + image_ + "' && mkfs.ext4 -q -F '" + image_ + "'");
  }
  ~LoopImage() {
    unmount();
    for (const std::string& device : devices_) shell("losetup -d " + device);
  }
  // Mounts the image through a loop device of its own, the earlier ones
  // kept attached, so that the file system shows another device number.
  bool mount() {
    if (!made_) return false;
    std::FILE* pipe = ::popen(("losetup --find --show '" + image_ + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return false;
    char device[64] = {};
    const bool got = std::fgets(device, sizeof device, pipe) != nullptr;
    ::pclose(pipe);
    if (!got) return false;
    std::string name(device);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    devices_.push_back(name);
    mounted_ = shell("mount " + name + " '" + mount_ + "'");
    return mounted_;
  }
  void unmount() {
    if (mounted_) shell("umount '" + mount_ + "'");
    mounted_ = false;
  }
  const std::string& image() const { return image_; }
  const std::string& path() const { return mount_; }

 private:
  const std::string image_;
  const std::string mount_;
  bool made_ = false;
  bool mounted_ = false;
  std::vector<std::string> devices_;
};

TEST(UpdateEndToEnd, BytesChangedBeneathTheFileSystemAreDamageUnderAnotherDeviceNumber) {
  TempDir dir;
  LoopImage disk(dir);
  if (!disk.mount()) GTEST_SKIP() << "this machine mounts no loop device";
  const std::string photo = "a photo of a beach, sand and sea, kept for years";
  writeFile(disk.path() + "/t/beach.jpg", photo);
  writeFile(disk.path() + "/t/trip/dune.jpg", "a photo of a dune");
  letTheTimesSettle();
  const auto first = runDirtally({"--update", "t"}, disk.path());
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  struct stat before {};
  ASSERT_EQ(::stat((disk.path() + "/t").c_str(), &before), 0);
  std::filesystem::copy_file(disk.path() + "/t_2.csv", dir / "t_2.csv");
  std::filesystem::copy_file(disk.path() + "/t_2.times", dir / "t_2.times");
  disk.unmount();

  // One byte of the photo changed in the image itself, as a failing disk
  // changes it: no write reaches the file system.
  std::string image = readFile(disk.image());
  const std::size_t at = image.find(photo);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(image.find(photo, at + 1), std::string::npos);
  {
    std::FILE* file = std::fopen(disk.image().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(at + 2), SEEK_SET);
    std::fputc('P', file);
    std::fclose(file);
  }
  ASSERT_TRUE(disk.mount());
  struct stat after {};
  ASSERT_EQ(::stat((disk.path() + "/t").c_str(), &after), 0);
  EXPECT_NE(after.st_dev, before.st_dev);

  const auto checked = runDirtally({"--check", dir / "t_2.csv", disk.path() + "/t"}, dir.path());
  EXPECT_EQ(checked.out,
            "DAMAGED \\beach.jpg: the content changed, its size and times did not\n"
            "checked 2 files: 1 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new, "
            "1 damaged\n");
  EXPECT_EQ(checked.exitStatus, 1);
  // An update under the new device number reads nothing: the times vouch
  // for both files.
  const auto updated = runDirtally({"--update", dir / "t_2.csv", disk.path() + "/t"}, dir.path());
  EXPECT_EQ(updated.exitStatus, 0);
  EXPECT_EQ(updated.err, "dirtally: 2 files unchanged since '" + (dir / "t_2.csv") +
                             "' were not read; 0 were\n");
}

}  // namespace
}  // namespace dirtally
