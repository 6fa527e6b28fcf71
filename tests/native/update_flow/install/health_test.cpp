// The health record and the rules built on it, on real files: the start-up attempts, the rollback
// (also one a kill interrupted), the healthy record and the previous program's removal, and what
// the check is told about an undone version.
#include "update_flow/install/health.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/signing.hpp"
#include "update_flow/install/replace.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

TEST(HealthRecordText, ReadsOnlyWhatItWrites) {
  const HealthRecord record{"0.3.0", HealthState::Trying, 2, {"0.2.5", "0.2.7"}};
  EXPECT_EQ(parse_health_record(health_record_text(record)), record);
  EXPECT_EQ(health_record_text(record),
            R"({"attempts":2,"rolledBack":["0.2.5","0.2.7"],"state":"trying","version":"0.3.0"})"
            "\n");

  struct Case {
    const char* name;
    const char* text;
  };
  const std::vector<Case> refused = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"unknown state", R"({"version":"1.0.0","state":"fine","attempts":0,"rolledBack":[]})"},
      {"attempts not a whole number",
       R"({"version":"1.0.0","state":"trying","attempts":1.5,"rolledBack":[]})"},
      {"negative attempts", R"({"version":"1.0.0","state":"trying","attempts":-1,"rolledBack":[]})"},
      {"rolled back not a list",
       R"({"version":"1.0.0","state":"healthy","attempts":0,"rolledBack":"1.0.0"})"},
      {"a listed version not a text",
       R"({"version":"1.0.0","state":"healthy","attempts":0,"rolledBack":[1]})"},
      {"missing field", R"({"version":"1.0.0","state":"healthy","attempts":0})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_health_record(c.text));
  }
}

class HealthRules : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(program_, "new program");
    write_file(previous_, "old program");
  }

  HealthRecord record() const { return read_health_record(data_); }

  ScratchDir scratch_;
  const fs::path data_ = scratch_ / "data";
  const fs::path program_ = scratch_ / "prog" / "quorvel";
  const fs::path previous_ = backup_path_for(program_);
};

TEST_F(HealthRules, ThreeStartsWithoutHealthThenTheFourthGoesBack) {
  ASSERT_TRUE(note_installing(data_, "0.3.0"));
  EXPECT_EQ(record(), (HealthRecord{"0.3.0", HealthState::Installed, 0, {}}));
  for (int attempt = 1; attempt <= kStartAttemptsBeforeRollback; ++attempt) {
    EXPECT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::GoOn);
    EXPECT_EQ(record(), (HealthRecord{"0.3.0", HealthState::Trying, attempt, {}}));
    EXPECT_EQ(read_file(previous_), "old program");
  }
  EXPECT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::RolledBack);
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_FALSE(fs::exists(previous_));
  EXPECT_EQ(record(), (HealthRecord{"0.3.0", HealthState::RolledBack, 3, {"0.3.0"}}));
  EXPECT_TRUE(was_rolled_back(data_, "0.3.0"));
  EXPECT_FALSE(was_rolled_back(data_, "0.4.0"));

  // The previous program starts next: the record is not about it, and nothing changes.
  EXPECT_EQ(check_start(program_, data_, "0.2.0"), StartVerdict::GoOn);
  EXPECT_TRUE(record_healthy(program_, data_, "0.2.0"));
  EXPECT_EQ(record().state, HealthState::RolledBack);

  // A newer version installed later keeps the list of undone ones.
  write_file(previous_, "old program");
  ASSERT_TRUE(note_installing(data_, "0.4.0"));
  EXPECT_EQ(record(), (HealthRecord{"0.4.0", HealthState::Installed, 0, {"0.3.0"}}));
}

TEST_F(HealthRules, WithoutAPreviousProgramTheStartsAreOnlyCounted) {
  fs::remove(previous_);
  ASSERT_TRUE(write_health_record(data_, {"0.3.0", HealthState::Trying, 3, {}}));
  EXPECT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::GoOn);
  EXPECT_EQ(record(), (HealthRecord{"0.3.0", HealthState::Trying, 4, {}}));
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_FALSE(roll_back(program_, data_, "0.3.0"));
}

TEST_F(HealthRules, HealthyIsRecordedBeforeThePreviousProgramGoes) {
  ASSERT_TRUE(note_installing(data_, "0.3.0"));
  ASSERT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::GoOn);
  // Once undone and installed again by choice, a healthy start takes it off the list.
  auto again = record();
  again.rolled_back = {"0.3.0"};
  ASSERT_TRUE(write_health_record(data_, again));

  // The record cannot be replaced (a read-only folder): the previous program stays.
  if (::geteuid() != 0) {
    fs::permissions(data_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(record_healthy(program_, data_, "0.3.0"));
    fs::permissions(data_, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(previous_));
    EXPECT_EQ(record().state, HealthState::Trying);
  }

  EXPECT_TRUE(record_healthy(program_, data_, "0.3.0"));
  EXPECT_EQ(record(), (HealthRecord{"0.3.0", HealthState::Healthy, 0, {}}));
  EXPECT_FALSE(fs::exists(previous_));
  EXPECT_EQ(read_file(program_), "new program");

  // A kill between the record and the removal leaves the previous program: the next start
  // removes it and counts nothing.
  write_file(previous_, "old program");
  EXPECT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::GoOn);
  EXPECT_FALSE(fs::exists(previous_));
  EXPECT_EQ(record(), (HealthRecord{"0.3.0", HealthState::Healthy, 0, {}}));
}

TEST_F(HealthRules, AnInterruptedRollbackIsFinishedAtTheNextStart) {
  // A kill after the record said "rolled back" and before the previous program moved back.
  ASSERT_TRUE(write_health_record(data_, {"0.3.0", HealthState::RolledBack, 1, {"0.3.0"}}));
  EXPECT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::RolledBack);
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_FALSE(fs::exists(previous_));
  // Nothing left to go back to: the version runs.
  write_file(program_, "new program");
  EXPECT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::GoOn);
}

TEST_F(HealthRules, APlantedLinkIsNeverTakenForThePreviousProgram) {
  const auto elsewhere = scratch_ / "elsewhere";
  write_file(elsewhere, "someone else's file");
  fs::remove(previous_);
  fs::create_symlink(elsewhere, previous_);
  ASSERT_TRUE(write_health_record(data_, {"0.3.0", HealthState::Trying, 3, {}}));
  EXPECT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::GoOn);
  EXPECT_FALSE(roll_back(program_, data_, "0.3.0"));
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_TRUE(fs::is_symlink(previous_));
  EXPECT_EQ(read_file(elsewhere), "someone else's file");
}

TEST_F(HealthRules, AnUnreadableRecordIsNothingRecorded) {
  write_file(data_ / "program-health.json", "not a record");
  EXPECT_EQ(record(), HealthRecord{});
  EXPECT_EQ(check_start(program_, data_, "0.3.0"), StartVerdict::GoOn);
  EXPECT_FALSE(was_rolled_back(data_, "0.3.0"));
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_EQ(read_file(previous_), "old program");
  // Nothing on trial: a restart is not watched and starts nothing.
  EXPECT_EQ(restart_and_watch(program_, {}, data_).outcome, RestartOutcome::NotWatched);
}

}  // namespace
}  // namespace quorvel::update_flow
