// Who updates a copy of the program, decided from the facts about its file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_flow/install/updated_by.hpp"

namespace quorvel::update_flow {
namespace {

// One file about which the rule has to decide. `names` may hold several names of the same file: a
// program unpacked into a root has one as seen from outside and one as seen from inside.
struct Row {
  const char* what;
  std::vector<std::string> names;
  bool listed;
  bool owned_by_user;
  UpdatedBy expected;
};

constexpr auto kSelf = UpdatedBy::SelfUpdating;
constexpr auto kPackageManager = UpdatedBy::PackageManager;

TEST(UpdatedBy, FollowsThePackageDatabaseThenTheOwnerThenTheSystemTree) {
  // The facts are weighed in order. A listed file belongs to the package manager even if its user
  // owns it; otherwise the user's ownership makes it self-updating. After that, a name below /usr
  // but not below /usr/local means the package manager. So /usr/local/../bin/quorvel becomes
  // /usr/bin/quorvel first and is the package manager's, while /usrx and a relative usr/ do not
  // count as the system tree.
  const std::vector<Row> rows = {
      {"the Debian package's program", {"/usr/bin/quorvel"}, true, false, kPackageManager},
      {"a system file the database does not know", {"/usr/bin/quorvel"}, false, false, kPackageManager},
      {"a program in a package's own folder", {"/usr/lib/quorvel/quorvel"}, false, false, kPackageManager},
      {"the local administrator's tree", {"/usr/local/bin/quorvel"}, false, false, kSelf},
      {"a file under /usr that its user owns", {"/usr/bin/quorvel"}, false, true, kSelf},
      {"a listed file outside /usr", {"/opt/quorvel/quorvel"}, true, false, kPackageManager},
      {"listed wins over the owner", {"/home/ann/.local/bin/quorvel"}, true, true, kPackageManager},
      {"the per-user archive's copy", {"/home/ann/.local/bin/quorvel"}, false, true, kSelf},
      {"a copy the administrator put elsewhere", {"/srv/tools/quorvel"}, false, false, kSelf},
      {"a name that only begins like /usr", {"/usrx/bin/quorvel"}, false, false, kSelf},
      {"a usr folder inside a home", {"/home/ann/usr/bin/quorvel"}, false, false, kSelf},
      {"a relative name", {"usr/bin/quorvel"}, false, false, kSelf},
      {"/usr itself", {"/usr"}, false, false, kSelf},
      {"dots are resolved before the rule", {"/usr/local/../bin/quorvel"}, false, false, kPackageManager},
      {"dots leading out of /usr", {"/usr/../home/ann/quorvel"}, false, false, kSelf},
      {"unpacked into an installation root",
       {"/tmp/r/usr/bin/quorvel", "/usr/bin/quorvel"},
       false,
       false,
       kPackageManager},
      {"a root whose inside name is the administrator's",
       {"/tmp/r/usr/local/bin/quorvel", "/usr/local/bin/quorvel"},
       false,
       false,
       kSelf},
      {"no name at all", {}, false, false, kSelf},
  };
  for (const auto& row : rows) {
    platform::ProgramPlacement placement;
    // The row without names adds none here, so it also checks that an empty list is accepted and
    // falls to self-updating.
    for (const auto& name : row.names) placement.names.emplace_back(name);
    placement.listed_by_package_manager = row.listed;
    placement.owned_by_user = row.owned_by_user;
    EXPECT_EQ(updated_by_of(placement), row.expected) << row.what;
  }
}

TEST(UpdatedBy, FileListsNameWholeLinesOnly) {
  // The last line has no line break on purpose: a name there must be found just like one in the
  // middle.
  const std::string list =
      "/.\n/usr\n/usr/bin\n/usr/bin/quorvel\n/usr/share/applications/app.quorvel.desktop";
  EXPECT_TRUE(platform::file_list_names(list, "/usr/bin/quorvel"));
  EXPECT_TRUE(platform::file_list_names(list, "/usr/share/applications/app.quorvel.desktop"));
  // A beginning of a line, a longer name and the end of a line must all fail, otherwise
  // quorvel.previous could pass for the program.
  EXPECT_FALSE(platform::file_list_names(list, "/usr/bin/quorve"));
  EXPECT_FALSE(platform::file_list_names(list, "/usr/bin/quorvel.previous"));
  EXPECT_FALSE(platform::file_list_names(list, "bin/quorvel"));
  EXPECT_FALSE(platform::file_list_names(list, ""));
  EXPECT_FALSE(platform::file_list_names("", "/usr/bin/quorvel"));
  // The name inside longer lines before it stands on a line of its own.
  EXPECT_TRUE(platform::file_list_names("/usr/bin/quorvel.previous\n/opt/usr/bin/quorvel\n/usr/bin/quorvel",
                                        "/usr/bin/quorvel"));
  // The same list without its last line: only the two near misses are left, so the match above
  // came from the line of its own.
  EXPECT_FALSE(
      platform::file_list_names("/usr/bin/quorvel.previous\n/opt/usr/bin/quorvel\n", "/usr/bin/quorvel"));
}

}  // namespace
}  // namespace quorvel::update_flow
