// The POSIX backend beyond the contract every backend keeps: which file
// systems are shares.
#include "platform/posix_file_system.h"

#include <gtest/gtest.h>

namespace dirtally {
namespace {

TEST(PosixStorageKind, NetworkAndFuseFileSystemsAreShares) {
  struct Case {
    const char* name;
    std::uint64_t type;  // statfs's f_type
    StorageKind kind;
  };
  const Case cases[] = {
      {"NFS", 0x6969, StorageKind::kShare},
      {"SMB", 0x517B, StorageKind::kShare},
      {"CIFS", 0xFF534D42, StorageKind::kShare},
      {"SMB2", 0xFE534D42, StorageKind::kShare},
      {"FUSE", 0x65735546, StorageKind::kShare},
      {"9P", 0x01021997, StorageKind::kShare},
      {"Ceph", 0x00C36400, StorageKind::kShare},
      {"AFS", 0x5346414F, StorageKind::kShare},
      {"ext4", 0xEF53, StorageKind::kLocal},
      {"XFS", 0x58465342, StorageKind::kLocal},
      {"Btrfs", 0x9123683E, StorageKind::kLocal},
      {"tmpfs", 0x01021994, StorageKind::kLocal},
      {"overlay", 0x794C7630, StorageKind::kLocal},
      {"proc", 0x9FA0, StorageKind::kLocal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storageKindOfFileSystemType(c.type), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace dirtally
