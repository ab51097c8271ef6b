/*
 * Checks the network names in two ways: from mount entries made up in memory, which need no real
 * mount, and through a drive table set for one test. In the second, a share and a drive on the
 * same temporary folder stand in for a network connection.
 */
#include "platform/win/NetworkConnections.h"

#include <gtest/gtest.h>

#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

// Fills only the three fields that RemoteNameOfMount reads.
MountEntry Mount(std::string type, std::string source, std::string point) {
  MountEntry mount;
  mount.fileSystem = std::move(type);
  mount.source = std::move(source);
  mount.mountPoint = std::move(point);
  return mount;
}

TEST(NetworkConnections, RemoteNamesOfMounts) {
  EXPECT_EQ(RemoteNameOfMount(Mount("cifs", "//server/share", "/mnt/s"), "/mnt/s/sub/x"),
            WideString(uR"(\\server\share\sub\x)"));
  // The slash at the end of the source must not survive, nor may anything follow it, as the folder
  // is the mount point itself.
  EXPECT_EQ(RemoteNameOfMount(Mount("smb3", "//server/share/deep/", "/mnt/s"), "/mnt/s"),
            WideString(uR"(\\server\share\deep)"));
  EXPECT_EQ(RemoteNameOfMount(Mount("nfs4", "host:/export/a", "/mnt/n"), "/mnt/n/b"),
            WideString(uR"(\\host\export\a\b)"));
  EXPECT_FALSE(RemoteNameOfMount(Mount("ext4", "/dev/sda1", "/"), "/home"));
  // The source has the "host:/path" form of NFS, but the file system type decides.
  EXPECT_FALSE(RemoteNameOfMount(Mount("fuse.sshfs", "ann@host:/x", "/mnt/h"), "/mnt/h"));
}

TEST(NetworkConnections, DrivesOfTheTable) {
  test_support::TempTree tree;
  // D: and the share have the same root, which is what connects them.
  SetDriveTable(
      {{u"D:", tree.Root()}, {uR"(\\nas\data)", tree.Root()}, {u"E:", tree.Root() + "/e"}});
  WideString remote;
  EXPECT_TRUE(WNetGetConnectionW(u"d:", remote));
  EXPECT_EQ(remote, uR"(\\nas\data)");
  EXPECT_FALSE(WNetGetConnectionW(u"C:", remote));  // the local root
  EXPECT_EQ(GetLastError(), ERROR_NOT_CONNECTED);
  // Not in the table, no colon, a share instead of a drive, and no letter.
  for (const std::u16string_view notADrive : {u"Q:", u"D", uR"(\\nas\data)", u"1:"}) {
    EXPECT_FALSE(WNetGetConnectionW(notADrive, remote));
    EXPECT_EQ(GetLastError(), ERROR_BAD_DEVICE);
  }
  WideString user;
  // D: has a network name from the table, but no SMB mount that could name a user.
  EXPECT_FALSE(WNetGetUserW(u"D:", user));
  EXPECT_EQ(GetLastError(), ERROR_NOT_CONNECTED);

  // Releasing a connection unmounts nothing; it tells whether the name was one.
  EXPECT_TRUE(WNetCancelConnection2W(u"D:", 0, false));
  EXPECT_TRUE(WNetCancelConnection2W(uR"(\\NAS\data)", 0, false));
  EXPECT_FALSE(WNetCancelConnection2W(uR"(\\nas\other)", 0, false));
  EXPECT_EQ(GetLastError(), ERROR_NOT_CONNECTED);
  EXPECT_FALSE(WNetCancelConnection2W(u"E:", 0, false));  // a local drive
  EXPECT_EQ(GetLastError(), ERROR_NOT_CONNECTED);
  EXPECT_FALSE(WNetCancelConnection2W(u"Q:", 0, false));
  EXPECT_EQ(GetLastError(), ERROR_BAD_DEVICE);
  // Empties the table again so that later tests do not see these drives.
  SetDriveTable({});
}

}  // namespace
}  // namespace platform::win
