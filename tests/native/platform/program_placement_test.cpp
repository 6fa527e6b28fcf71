// The POSIX probe of the program file: its names, whether dpkg's file lists name it, its owner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/program_placement.hpp"
#include "support/signing.hpp"
#include "update_flow/install/updated_by.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  // The old value is copied before setenv, because the pointer from getenv may no longer be valid
  // once the variable changes.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again instead of being left empty, since the two
  // can mean different things to the code that reads it.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

class ProgramPlacementProbe : public ::testing::Test {
 protected:
  // Clears both variables so that settings from the surrounding environment cannot send the probe
  // to another root or database. A test that wants one sets it itself.
  void SetUp() override {
    ::unsetenv("DPKG_ROOT");
    ::unsetenv("DPKG_ADMINDIR");
    write_file(program_, "program");
  }

  ScratchDir scratch_;
  // Made canonical because the probe answers with real names: if the temporary folder were reached
  // through a link, the expected paths would not match. It is also initialised after scratch_ and
  // before program_, which builds on it.
  const fs::path root_ = fs::canonical(scratch_.path()) / "root";
  const fs::path program_ = root_ / "usr" / "bin" / "quorvel";
};

TEST_F(ProgramPlacementProbe, AFileOutsideEveryRootHasItsRealNameOnly) {
  fs::create_symlink(program_, scratch_ / "link");
  const auto placement = platform::probe_program_placement(scratch_ / "link");
  ASSERT_TRUE(placement) << placement.error().message;
  // The link's own name is absent: the probe resolves it and reports the file it leads to.
  EXPECT_EQ(placement.value().names, std::vector<fs::path>{program_});
  EXPECT_FALSE(placement.value().listed_by_package_manager);
  // The test created the file, so it belongs to whoever runs the test. Run as root, the owner is
  // root and the expected answer is false.
  EXPECT_EQ(placement.value().owned_by_user, ::geteuid() != 0);
  EXPECT_EQ(updated_by_of(placement.value()), UpdatedBy::SelfUpdating);
}

TEST_F(ProgramPlacementProbe, InsideTheRootDpkgIsPointedAtItHasItsPackageName) {
  const ScopedVariable root("DPKG_ROOT", root_.string());
  auto placement = platform::probe_program_placement(program_);
  ASSERT_TRUE(placement) << placement.error().message;
  // The second name is the path with the root cut off, as dpkg would see it from inside:
  // <root>/usr/bin/quorvel becomes /usr/bin/quorvel.
  EXPECT_EQ(placement.value().names, (std::vector<fs::path>{program_, "/usr/bin/quorvel"}));
  EXPECT_FALSE(placement.value().listed_by_package_manager);
  // Asserted only for root, because then the file is root's: with a package name inside dpkg's
  // root, that is enough for PackageManager even though no list names it.
  if (::geteuid() == 0) {
    EXPECT_EQ(updated_by_of(placement.value()), UpdatedBy::PackageManager);
  }

  // The root's package database lists it: the package manager's, whoever owns the file.
  write_file(root_ / "var/lib/dpkg/info/other.list", "/.\n/usr/bin/other\n");
  // The list of another package does not name the program, so the match has to come from this one,
  // whose file name carries an architecture suffix.
  write_file(root_ / "var/lib/dpkg/info/quorvel:amd64.list", "/.\n/usr\n/usr/bin\n/usr/bin/quorvel\n");
  placement = platform::probe_program_placement(program_);
  ASSERT_TRUE(placement);
  EXPECT_TRUE(placement.value().listed_by_package_manager);
  EXPECT_EQ(updated_by_of(placement.value()), UpdatedBy::PackageManager);

  // A program elsewhere is not inside the root and is judged by the system's own database.
  write_file(scratch_ / "elsewhere" / "quorvel", "program");
  placement = platform::probe_program_placement(scratch_ / "elsewhere" / "quorvel");
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement.value().names.size(), 1u);
  EXPECT_FALSE(placement.value().listed_by_package_manager);
}

TEST_F(ProgramPlacementProbe, ADatabaseNamedByDpkgAdmindirIsRead) {
  const auto database = scratch_ / "admin";
  // No DPKG_ROOT is set here, so the list has to hold the full path of the program to match it.
  write_file(database / "info" / "quorvel-tools.list", "/.\n" + program_.string() + "\n");
  // Names the same path in a file of another kind. Once the list is removed this is the only
  // mention left, and it must not count.
  write_file(database / "info" / "quorvel.md5sums", program_.string() + "\n");
  const ScopedVariable admin("DPKG_ADMINDIR", database.string());
  const auto placement = platform::probe_program_placement(program_);
  ASSERT_TRUE(placement);
  EXPECT_TRUE(placement.value().listed_by_package_manager);

  // Only the ".list" files count.
  fs::remove(database / "info" / "quorvel-tools.list");
  EXPECT_FALSE(platform::probe_program_placement(program_).value().listed_by_package_manager);
}

TEST_F(ProgramPlacementProbe, AMissingFileCannotBeExamined) {
  EXPECT_FALSE(platform::probe_program_placement(scratch_ / "missing"));
}

}  // namespace
}  // namespace quorvel::update_flow
