// Which copy counts as started from an AppImage: the rule over the facts a process finds.
#include <gtest/gtest.h>

#include "platform/own_program.hpp"

namespace quorvel::platform {
namespace {

// The root, an AppImage's FUSE mount, one under a folder whose name has a space (written \040),
// and a bind mount whose source folder is not where it is mounted.
constexpr const char* kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "60 22 0:50 / /tmp/.mount_QuorvXY ro,nosuid,nodev,relatime shared:30 - fuse.Quorvel.AppImage "
    "Quorvel.AppImage ro,user_id=1000,group_id=1000\n"
    "61 22 0:51 / /home/ann/My\\040Apps/.mount_a ro,relatime - fuse.Quorvel.AppImage Quorvel.AppImage ro\n"
    "62 22 8:1 /tmp/.mount_Bind /mnt/bind rw,relatime - ext4 /dev/sda1 rw\n";

// The expected result is yes only when all facts agree: the program lies below APPDIR, APPDIR is a
// mount point in the table, and APPIMAGE is an absolute path. Each refused row breaks one of
// these, so a failure points at the condition that was lost.
TEST(AppImageRule, TheVariablesCountOnlyForAProgramInsideTheMountedAppDir) {
  const std::string image = "/home/ann/Apps/Quorvel.AppImage";
  struct Row {
    const char* name;
    AppImageFacts facts;
    bool counts;
  };
  // The facts are given in the order program file, APPDIR, APPIMAGE, mount table. A plain prefix
  // test would accept /tmp/.mount_QuorvXY2/usr/bin/quorvel under /tmp/.mount_QuorvXY; the
  // comparison has to end at a folder boundary. The escaped row needs \040 decoded to a space
  // before the mount point equals APPDIR, and the bind row needs the mount point field, not the
  // source folder field before it.
  const Row rows[] = {
      {"the image's own program",
       {"/tmp/.mount_QuorvXY/usr/bin/quorvel", "/tmp/.mount_QuorvXY", image, kMountinfo},
       true},
      {"its program file replaced while it runs",
       {"/tmp/.mount_QuorvXY/usr/bin/quorvel (deleted)", "/tmp/.mount_QuorvXY", image, kMountinfo},
       true},
      {"APPDIR written with a trailing slash",
       {"/tmp/.mount_QuorvXY/usr/bin/quorvel", "/tmp/.mount_QuorvXY/", image, kMountinfo},
       true},
      {"a mount point with an escaped space",
       {"/home/ann/My Apps/.mount_a/quorvel", "/home/ann/My Apps/.mount_a", image, kMountinfo},
       true},
      {"started from another AppImage's terminal",
       {"/usr/bin/quorvel", "/tmp/.mount_QuorvXY", "/home/ann/Apps/Editor.AppImage", kMountinfo},
       false},
      {"a folder whose name only begins like APPDIR",
       {"/tmp/.mount_QuorvXY2/usr/bin/quorvel", "/tmp/.mount_QuorvXY", image, kMountinfo},
       false},
      {"APPDIR not a mount point (an extracted image)",
       {"/tmp/squashfs-root/usr/bin/quorvel", "/tmp/squashfs-root", image, kMountinfo},
       false},
      {"APPDIR a mount's source folder, not its mount point",
       {"/tmp/.mount_Bind/usr/bin/quorvel", "/tmp/.mount_Bind", image, kMountinfo},
       false},
      {"APPDIR the root folder", {"/usr/bin/quorvel", "/", image, kMountinfo}, false},
      {"the program is APPDIR itself",
       {"/tmp/.mount_QuorvXY", "/tmp/.mount_QuorvXY", image, kMountinfo},
       false},
      {"no APPDIR", {"/tmp/.mount_QuorvXY/usr/bin/quorvel", "", image, kMountinfo}, false},
      {"no APPIMAGE", {"/tmp/.mount_QuorvXY/usr/bin/quorvel", "/tmp/.mount_QuorvXY", "", kMountinfo}, false},
      {"APPIMAGE a relative path",
       {"/tmp/.mount_QuorvXY/usr/bin/quorvel", "/tmp/.mount_QuorvXY", "Quorvel.AppImage", kMountinfo},
       false},
      {"no mount table", {"/tmp/.mount_QuorvXY/usr/bin/quorvel", "/tmp/.mount_QuorvXY", image, ""}, false},
  };
  for (const auto& row : rows) {
    const auto file = appimage_by_rule(row.facts);
    // Not fatal, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(file.has_value(), row.counts) << row.name;
    if (file) {
      // The answer is the image file from APPIMAGE, not the program inside the mount.
      EXPECT_EQ(*file, std::filesystem::path(row.facts.appimage)) << row.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::platform
