// Hostile packages and planted files, each against the real update tool or the real installation
// code: nothing lands outside the program file and the program still starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "formats/base64.hpp"
#include "hardening/child_run.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "support/archives.hpp"
#include "support/https_server.hpp"
#include "support/recording_shell.hpp"
#include "support/signing.hpp"
#include "support/tool_output.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/fixtures.hpp"
#include "update_flow/install/on_request.hpp"

namespace quorvel::update_flow {
namespace {

using formats::decode_base64;

namespace fs = std::filesystem;
using namespace quorvel::test;

class HostilePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"minisign", "tar"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    key_ = std::make_unique<MinisignKey>(keys_.path() / "key");
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(scratch_ / "prog");
    old_program_ = read_file("/bin/true");
    new_program_ = read_file("/bin/false");
    write_file(program_, old_program_);
    fs::permissions(program_, static_cast<fs::perms>(0755));
  }

  ChildEnd tool(const std::vector<std::string>& steps) {
    auto end = run_child(tool_command(scratch_.path(), key_->public_key_text(), steps));
    end.output = without_progress_lines(end.output);
    return end;
  }
  bool program_starts_as(const std::string& bytes) {
    return read_file(program_) == bytes &&
           run_program({program_.string()}) == (bytes == old_program_ ? 0 : 1);
  }

  ScratchDir keys_;  // outside the tool's folders, so that it never counts as something written
  ScratchDir scratch_;
  std::unique_ptr<MinisignKey> key_;
  const fs::path staged_dir_ = scratch_ / "data" / "app.quorvel" / "pending-update";
  const fs::path program_ = scratch_ / "prog" / "quorvel";
  std::string old_program_, new_program_;
};

// A gzip+tar package whose AppImage entry is named by an absolute path or climbs out with "..":
// the name only picks the entry; its bytes replace the program file and nothing is written at
// the name.
TEST_F(HostilePackage, TarEntryNamesNeverBecomePaths) {
  const auto outside = scratch_ / "outside";
  const auto source = keys_.path() / "src";
  write_file(source / "evil.AppImage", new_program_);
  for (const std::string prefix : {outside.string() + "/", std::string("../../outside/")}) {
    SCOPED_TRACE(prefix);
    const auto archive = keys_.path() / "package.tar.gz";
    ASSERT_EQ(run_program({"tar", "-czf", archive.string(), "-P", "--transform", "s,^," + prefix + ",",
                           "evil.AppImage"},
                          source),
              0);
    std::string listing;
    run_program({"tar", "-tzPf", archive.string()}, {}, &listing);
    ASSERT_EQ(listing, prefix + "evil.AppImage\n");
    const auto package = read_file(archive);
    ASSERT_TRUE(stage(staged_dir_, StagedRecord{"900.0.0", "", key_->sign(package, "version:900.0.0")},
                      bytes_of(package)));

    // Run from two folders down, so that "../../outside" would name the same folder.
    fs::create_directories(scratch_ / "work" / "a");
    auto command = tool_command(scratch_.path(), key_->public_key_text(), {"startup=" + program_.string()});
    command.insert(command.begin() + 1, {"-C", (scratch_ / "work" / "a").string()});
    const auto end = run_child(command);
    EXPECT_EQ(end.output, "restart\n");
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(program_starts_as(new_program_));
    // Beside the program only the previous one, kept until the new one proves healthy.
    EXPECT_EQ(files_under(scratch_.path()),
              (std::vector<std::string>{"data", "data/app.quorvel", "data/app.quorvel/program-health.json",
                                        "data/app.quorvel/update.lock", "prog", "prog/quorvel",
                                        "prog/quorvel.previous", "tmp", "work", "work/a"}));
    write_file(program_, old_program_);
  }
}

// A trusted comment of 100 KB (the publisher's tool refuses to sign one, so it is grafted onto a
// genuine signature): refused at the download and at the start, nothing staged or installed.
TEST_F(HostilePackage, HugeTrustedCommentIsRefused) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();

  const auto decoded = decode_base64(key_->sign(new_program_, "version:900.0.0"));
  ASSERT_TRUE(decoded);
  std::string signature_file(decoded->begin(), decoded->end());
  const auto start = signature_file.find("\ntrusted comment: ") + 1;
  const auto end = signature_file.find('\n', start);
  ASSERT_NE(end, std::string::npos);
  for (const std::string comment : {"version:900.0.0 " + std::string(100 * 1024, 'a'),
                                    "version:" + std::string(100 * 1024, '9') + ".0.0"}) {
    auto forged = signature_file;
    forged.replace(start, end - start, "trusted comment: " + comment);
    const auto signature = base64(forged);

    const nlohmann::json manifest = {
        {"version", "900.0.0"},
        {"platforms", {{"linux-x86_64", {{"url", server.url("/p.bin")}, {"signature", signature}}}}}};
    server.script("/latest.json", ScriptedResponse::ok(manifest.dump()));
    server.script("/p.bin", ScriptedResponse::ok(new_program_, "application/octet-stream"));
    write_file(scratch_ / "data" / "app.quorvel" / "update-settings.json",
               R"({"endpoints":[")" + server.url("/latest.json") + R"("]})");
    auto run = tool({"check", "download"});
    EXPECT_EQ(run.output,
              "{\"status\":\"available\",\"version\":\"900.0.0\",\"notes\":\"\"}\n"
              "update-phase {\"phase\":\"rejected\",\"version\":\"\",\"notes\":\"\"}\n"
              "{\"status\":\"rejected\"}\n");
    EXPECT_FALSE(fs::exists(staged_dir_));

    ASSERT_TRUE(stage(staged_dir_, StagedRecord{"900.0.0", "", signature}, bytes_of(new_program_)));
    run = tool({"startup=" + program_.string()});
    EXPECT_EQ(run.output, "startup: refused\n");
    EXPECT_FALSE(fs::exists(staged_dir_));
    EXPECT_TRUE(program_starts_as(old_program_));
  }
}

// Links and files planted in the shared temporary folder under the names the unpacking uses (its
// prefix, a guess at the unique part): the unpack folder is always a new private folder, and
// nothing is written through what was planted.
TEST(UnpackFolder, IsAlwaysANewPrivateFolder) {
  if (!have_program("minisign") || !have_program("zip")) GTEST_SKIP() << "minisign and zip are needed";
  ScratchDir keys;
  MinisignKey key(keys.path() / "key");
  platform::FakeApplication app;
  const auto temp = app.root() / "tmp";
  fs::create_directories(temp);
  fs::create_directories(app.root() / "bin");
  write_file(app.root() / "bin" / "quorvel", "old program");
  const auto victim = keys.path() / "victim";
  fs::create_directories(victim);
  const std::vector<std::string> planted_links = {"Quorvel-0.3.0-updater-", "Quorvel-0.3.0-updater-XXXXXX",
                                                  "Quorvel-0.3.0-updater-aaaaaa"};
  for (const auto& name : planted_links) fs::create_directory_symlink(victim, temp / name);
  write_file(temp / "Quorvel-0.3.0-updater-bbbbbb", "foreign");

  RecordingShell shell;
  InstallRequestSettings settings{key.public_key_text(), &shell, [](const std::string&, const auto&) {}};
  PendingUpdate pending;
  const auto package = make_zip(keys.path(), {{"setup.exe", kExeStart + "setup"}});
  UpdateDescriptor descriptor;
  descriptor.version = "0.3.0";
  descriptor.signature = key.sign(package, "version:0.3.0");
  pending.record_offer("0.3.0", "", descriptor);
  const auto package_file = keys.path() / "package.bin";
  write_file(package_file, package);
  pending.record_package(Package{package_file, package.size()}, "0.3.0", "");
  ASSERT_EQ(install_on_request(pending, host_of(app), settings).kind, InstallOutcome::Kind::HandedOver);

  ASSERT_EQ(shell.opened.size(), 1u);
  const fs::path installer = shell.opened[0].substr(0, shell.opened[0].find(" | "));
  const auto folder = installer.parent_path();
  EXPECT_EQ(folder.parent_path(), temp);
  EXPECT_EQ(std::count(planted_links.begin(), planted_links.end(), folder.filename().string()), 0);
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(installer), kExeStart + "setup");
  EXPECT_TRUE(fs::is_empty(victim));
  for (const auto& name : planted_links) EXPECT_TRUE(fs::is_symlink(temp / name)) << name;
  EXPECT_EQ(read_file(temp / "Quorvel-0.3.0-updater-bbbbbb"), "foreign");
}

// The update server (or whoever answers for it) offers what must never be installed. The real
// tool runs a check, a download and the start-up step; nothing is staged or installed, and the
// program file is the old one and still starts.
TEST_F(HostilePackage, OffersThatAreNeverInstalled) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  const auto record = config::build_record();
  ASSERT_TRUE(record);
  const std::string running = record.value().identity.version;
  const auto older = running == "0.0.1" ? std::string("0.0.0") : std::string("0.0.1");
  MinisignKey other(keys_.path() / "other");
  const std::string plain_http = "http://127.0.0.1:" + std::to_string(server.port());

  struct Case {
    const char* name;
    std::string version;    // offered in the manifest
    std::string signature;  // of the new program
    std::string package_path = "/p.bin";
  };
  const std::vector<Case> cases = {
      {"signed by another key", "900.0.0", other.sign(new_program_, "version:900.0.0")},
      {"a genuine signature of another version", "900.0.0", key_->sign(new_program_, "version:800.0.0")},
      {"an older release offered as newer", older, key_->sign(new_program_, "version:" + older)},
      {"the running version again", running, key_->sign(new_program_, "version:" + running)},
      {"the package redirected to plain http", "900.0.0", key_->sign(new_program_, "version:900.0.0"),
       "/moved.bin"},
  };
  ScriptedResponse moved = ScriptedResponse::with_status(302);
  moved.headers = {{"Location", plain_http + "/p.bin"}};
  server.script("/moved.bin", moved);
  server.script("/p.bin", ScriptedResponse::ok(new_program_, "application/octet-stream"));
  write_file(scratch_ / "data" / "app.quorvel" / "update-settings.json",
             R"({"endpoints":[")" + server.url("/latest.json") + R"("]})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json manifest = {
        {"version", c.version},
        {"platforms", {{"linux-x86_64", {{"url", server.url(c.package_path)}, {"signature", c.signature}}}}}};
    server.script("/latest.json", ScriptedResponse::ok(manifest.dump()));
    const auto run = tool({"check", "download", "startup=" + program_.string()});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.output.find("ready"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("startup: nothing-staged"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(staged_dir_));
    EXPECT_TRUE(program_starts_as(old_program_));
  }

  // A manifest address that redirects to plain http is not followed at all.
  ScriptedResponse manifest_moved = ScriptedResponse::with_status(301);
  manifest_moved.headers = {{"Location", plain_http + "/latest.json"}};
  server.script("/latest.json", manifest_moved);
  const auto run = tool({"check", "download", "startup=" + program_.string()});
  EXPECT_EQ(run.output, "{\"status\":\"unavailable\"}\n{\"status\":\"failed\"}\nstartup: nothing-staged\n");
  EXPECT_TRUE(program_starts_as(old_program_));

  // The same server with a genuine offer: installed, so the refusals above were not the setup's.
  const nlohmann::json genuine = {
      {"version", "900.0.0"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", server.url("/p.bin")}, {"signature", key_->sign(new_program_, "version:900.0.0")}}}}}};
  server.script("/latest.json", ScriptedResponse::ok(genuine.dump()));
  const auto installed = tool({"check", "download", "startup=" + program_.string()});
  EXPECT_NE(installed.output.find("{\"status\":\"ready\",\"version\":\"900.0.0\""), std::string::npos)
      << installed.output;
  EXPECT_TRUE(installed.output.ends_with("\nrestart\n")) << installed.output;
  EXPECT_TRUE(program_starts_as(new_program_));
}

}  // namespace
}  // namespace quorvel::update_flow
