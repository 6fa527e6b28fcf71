// Whose a data folder is when the process runs as root, and handing root's entries back. Runs only
// as root (as in CI); elsewhere there is nothing a process could hand over.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/data_owner.hpp"
#include "support/signing.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
// Both ids differ from 0 and from each other, so a check can tell root, the user of the home and a
// third party apart. They are plain numbers, and chown does not need an account to exist for them.
constexpr std::int64_t kUser = 65534;
constexpr std::int64_t kOther = 4321;

// Reads with lstat, so a symbolic link reports its own owner and not that of its target; the link
// check in the give-back test depends on this. A path that cannot be read gives -1, which equals
// none of the ids compared here, so a missing entry fails its expectation.
std::int64_t owner_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return info.st_uid;
}

// Sets user and group to the same number, and on a link changes the link itself. The fatal
// assertion only returns from this helper, so a calling test records the failure but carries on.
void own(const fs::path& path, std::int64_t user) {
  ASSERT_EQ(::lchown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(user)), 0) << path;
}

class RootRun : public ::testing::Test {
 protected:
  // Both early exits come before HOME is touched. GoogleTest then skips the test body but still
  // calls TearDown, which finds saved_home_ empty and leaves the environment as it was.
  void SetUp() override {
    if (::geteuid() != 0) {
      if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
        FAIL() << "CI runs these as root";
      }
      GTEST_SKIP() << "needs root";
    }
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  // Declared before home_, because members are initialised in declaration order and home_ is built
  // from this folder's path.
  test::ScratchDir scratch_;
  const fs::path home_ = scratch_ / "home";
  std::optional<std::string> saved_home_;
};

TEST_F(RootRun, DataFolderOwnerIsTheNearestEntryRootDoesNotOwn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> make;
    std::string folder;  // under home
    std::optional<std::int64_t> owner;
  };
  // Folders created by root belong to root, so each level has to be handed to the user separately.
  const auto user_home = [](const fs::path& home) {
    fs::create_directories(home / ".local" / "share");
    for (const auto& path : {home, home / ".local", home / ".local" / "share"}) own(path, kUser);
  };
  const std::vector<Case> cases = {
      {"the user's own data folder",
       [&](const fs::path& home) {
         user_home(home);
         fs::create_directories(home / ".local/share/app.quorvel");
         own(home / ".local/share/app.quorvel", kUser);
       },
       ".local/share/app.quorvel", kUser},
      {"a data folder root just created in the user's home",
       [&](const fs::path& home) {
         user_home(home);
         // The new folder stays root's, so the answer has to come from its parent .local/share,
         // which user_home gave to kUser.
         fs::create_directories(home / ".local/share/app.quorvel");
       },
       ".local/share/app.quorvel", kUser},
      {"a data folder that does not exist yet", user_home, ".local/share/app.quorvel", kUser},
      {"root's own home", [](const fs::path& home) { fs::create_directories(home / ".local/share"); },
       ".local/share/app.quorvel", std::nullopt},
      {"nothing above the home is asked",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         // The parent of the home is the scratch folder. With everything from the home down owned
         // by root, a search that climbed one level too far would answer 4321 instead of nothing.
         own(home.parent_path(), kOther);
       },
       ".local/share/app.quorvel", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    // remove_all clears the home but not the owner of the folder above it, which a case may have
    // changed, so it is set back to root before each case.
    own(scratch_.path(), 0);
    c.make(home_);
    const auto owner = other_owner_for_root(home_ / c.folder);
    // Fatal on a mismatch, so that *c.owner below is read only when the case has an owner.
    ASSERT_EQ(owner.has_value(), c.owner.has_value());
    if (owner) {
      EXPECT_EQ(owner->user, *c.owner);
    }
  }
}

TEST_F(RootRun, GiveBackTakesOnlyRootsEntriesAndNeverFollowsALink) {
  const auto tree = home_ / "pending-update.download";
  fs::create_directories(tree / "inner");
  test::write_file(tree / "package.part", "bytes");
  test::write_file(tree / "inner" / "deep", "bytes");
  test::write_file(tree / "someone-elses", "bytes");
  own(tree / "someone-elses", kOther);
  // Lies outside the tree and is reachable from it only through the link, so a change of its owner
  // can come only from following that link.
  const auto outside = scratch_ / "outside";
  test::write_file(outside, "root's own file");
  fs::create_symlink(outside, tree / "link");

  ASSERT_TRUE(give_back(tree, FolderOwner{kUser, kUser}));
  for (const auto& path :
       {tree, tree / "inner", tree / "inner" / "deep", tree / "package.part", tree / "link"}) {
    EXPECT_EQ(owner_of(path), kUser) << path;
  }
  EXPECT_EQ(owner_of(tree / "someone-elses"), kOther);
  EXPECT_EQ(owner_of(outside), 0) << "the link was followed";

  // Without its contents only the folder itself changes hands.
  const auto folder = home_ / "data";
  test::write_file(folder / "file", "bytes");
  ASSERT_TRUE(give_back(folder, FolderOwner{kUser, kUser}, /*with_contents=*/false));
  EXPECT_EQ(owner_of(folder), kUser);
  EXPECT_EQ(owner_of(folder / "file"), 0);
  // A path that does not exist counts as success: there is nothing to hand back.
  EXPECT_TRUE(give_back(home_ / "absent", FolderOwner{kUser, kUser}));
}

}  // namespace
}  // namespace quorvel::platform
