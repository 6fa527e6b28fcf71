// quorvel-update-tool running the real start-up step and installation on request in its own
// process: "restart" where the program would restart, "handed-over …" where an installer takes
// over, exit code 0 either way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <tuple>

#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/https_server.hpp"
#include "support/signing.hpp"
#include "support/tool_output.hpp"
#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

const std::string kTool = std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool";

class UpdateToolInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    ASSERT_TRUE(fs::exists(kTool)) << kTool;
    key_ = std::make_unique<MinisignKey>(scratch_ / "key");
    fs::create_directories(scratch_ / "bin");
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(program_.parent_path());
    write_file(program_, "old program");
  }

  void stage_package(const std::string& package) {
    ASSERT_TRUE(stage(staged_dir_, StagedRecord{"0.3.0", "", key_->sign(package, "version:0.3.0")},
                      bytes_of(package)));
  }

  // Runs the tool with the scratch data folder, temporary folder and PATH first entry; `before`
  // comes first on the command line (more variables, a change of user).
  // `program` is the tool's file to run (a copy of it, say).
  int tool(std::vector<std::string> steps, std::string& out, std::vector<std::string> before = {},
           const std::string& program = kTool) {
    std::vector<std::string> command = before;
    const std::vector<std::string> rest = {"env",
                                           "XDG_DATA_HOME=" + (scratch_ / "data").string(),
                                           "TMPDIR=" + (scratch_ / "tmp").string(),
                                           "PATH=" + (scratch_ / "bin").string() + ":" + std::getenv("PATH"),
                                           program,
                                           "pubkey=" + key_->public_key_text()};
    command.insert(command.end(), rest.begin(), rest.end());
    command.insert(command.end(), steps.begin(), steps.end());
    const int code = run_program(command, {}, &out);
    out = test::without_progress_lines(out);
    return code;
  }

  // A loopback server offering 0.3.0 with the given platform entries (key -> path, package).
  void publish(HttpsServer& server,
               const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
    nlohmann::json platforms = nlohmann::json::object();
    for (const auto& [key, path, package] : entries) {
      platforms[key] = {{"url", server.url(path)}, {"signature", key_->sign(package, "version:0.3.0")}};
      server.script(path, ScriptedResponse::ok(package, "application/octet-stream"));
    }
    server.script("/latest.json", ScriptedResponse::ok(
                                      nlohmann::json{{"version", "0.3.0"}, {"platforms", platforms}}.dump()));
    write_file(scratch_ / "data" / "app.quorvel" / "update-settings.json",
               R"({"endpoints":[")" + server.url("/latest.json") + R"("]})");
  }

  std::vector<std::string> unpack_folders() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch_ / "tmp")) {
      if (entry.path().filename().string().find("-updater-") != std::string::npos)
        found.push_back(entry.path());
    }
    return found;
  }

  ScratchDir scratch_;
  std::unique_ptr<MinisignKey> key_;
  const fs::path staged_dir_ = scratch_ / "data" / "app.quorvel" / "pending-update";
  const fs::path program_ = scratch_ / "prog" / "quorvel";
};

TEST_F(UpdateToolInstall, StartupReplacementPrintsRestart) {
  const std::string elf = kElfStart + "new";
  stage_package(elf);
  std::string out;
  EXPECT_EQ(tool({"startup=" + program_.string(), "check"}, out), 0);
  EXPECT_EQ(out, "restart\n");
  EXPECT_EQ(read_file(program_), elf);
  EXPECT_FALSE(fs::exists(staged_dir_));

  // Nothing staged any more: the step reports and the following steps run.
  EXPECT_EQ(tool({"startup=" + program_.string()}, out), 0);
  EXPECT_EQ(out, "startup: nothing-staged\n");
}

TEST_F(UpdateToolInstall, StartupHandsTheWindowsInstallerToMsiexec) {
  const auto record = scratch_ / "msiexec-arguments";
  write_file(scratch_ / "bin" / "msiexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                               ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" +
                                               record.string() + "\"\n");
  fs::permissions(scratch_ / "bin" / "msiexec", static_cast<fs::perms>(0755));
  stage_package(kMsiStart + "installer");
  std::string out;
  EXPECT_EQ(tool({"startup=" + program_.string(), "check"}, out), 0);
  const auto installer = scratch_ / "tmp" / "quorvel-update.msi";
  EXPECT_EQ(out,
            "handed-over msiexec /i " + installer.string() + " /passive /promptrestart AUTOLAUNCHAPP=True\n");
  for (int i = 0; i < 500 && !fs::exists(record); ++i) ::usleep(10000);
  EXPECT_EQ(read_file(record),
            "/i\n" + installer.string() + "\n/passive\n/promptrestart\nAUTOLAUNCHAPP=True\n");
  EXPECT_FALSE(fs::exists(staged_dir_));
  EXPECT_EQ(read_file(installer), kMsiStart + "installer");
}

TEST_F(UpdateToolInstall, CheckDownloadInstallReplacesTheProgram) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string elf = kElfStart + "downloaded";
  const nlohmann::json manifest = {
      {"version", "0.3.0"},
      {"platforms",
       {{"linux-x86_64", {{"url", server.url("/p.bin")}, {"signature", key_->sign(elf, "version:0.3.0")}}}}}};
  server.script("/latest.json", ScriptedResponse::ok(manifest.dump()));
  server.script("/p.bin", ScriptedResponse::ok(elf, "application/octet-stream"));
  write_file(scratch_ / "data" / "app.quorvel" / "update-settings.json",
             R"({"endpoints":[")" + server.url("/latest.json") + R"("]})");
  std::string out;
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  EXPECT_EQ(tool({"program=" + program_.string(), "check", "download", "install", "check"}, out), 0);
  EXPECT_EQ(out,
            "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"\"}\n"
            "update-phase {\"phase\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"\"}\n"
            "{\"status\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"\"}\n"
            "{\"status\":\"installed\"}\n"
            "restart\n");
  EXPECT_EQ(read_file(program_), elf);
  EXPECT_FALSE(fs::exists(staged_dir_));
}

constexpr const char* kAvailable = "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"\"}\n";
constexpr const char* kReady =
    "update-phase {\"phase\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"\"}\n"
    "{\"status\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"\"}\n";

// The publishing recipe's manifest offers a plain program and an AppImage. A plain program takes
// the plain entry, also when it inherited APPIMAGE and APPDIR from some other AppImage that
// started it: the file APPIMAGE names stays exactly as it was, on request and at start-up alike.
TEST_F(UpdateToolInstall, PlainProgramTakesThePlainEntryWhateverAppImageNames) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr || !have_program("tar")) GTEST_SKIP() << "openssl and tar are needed";
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string plain = kElfStart + "plain 0.3.0";
  const std::string image = kElfStart + "appimage 0.3.0";
  publish(server, {{"linux-x86_64", "/plain.bin", plain},
                   {"linux-x86_64-appimage", "/image.tar.gz",
                    make_tar_gz(scratch_.path(), {{"Quorvel.AppImage", image}})}});
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  std::string out;

  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  EXPECT_EQ(tool({"program=" + program_.string(), "check", "download", "install"}, out), 0);
  EXPECT_EQ(out, std::string(kAvailable) + kReady + "{\"status\":\"installed\"}\nrestart\n");
  EXPECT_EQ(read_file(program_), plain);
  EXPECT_EQ(server.requests_for("/plain.bin").size(), 1u);

  // Started from another AppImage: its variables are inherited, its mount is nowhere near.
  const auto editor = scratch_ / "apps" / "Editor.AppImage";
  const std::string editor_bytes = kElfStart + "someone else's AppImage";
  write_file(editor, editor_bytes);
  fs::create_directories(scratch_ / "editor-mount");
  const std::vector<std::string> inherited = {"env", "APPIMAGE=" + editor.string(),
                                              "APPDIR=" + (scratch_ / "editor-mount").string()};
  write_file(program_, "old program");
  EXPECT_EQ(tool({"program=" + program_.string(), "check", "download", "install"}, out, inherited), 0);
  EXPECT_EQ(out, std::string(kAvailable) + kReady + "{\"status\":\"installed\"}\nrestart\n");
  EXPECT_EQ(read_file(program_), plain);
  EXPECT_EQ(read_file(editor), editor_bytes);

  write_file(program_, "old program");
  EXPECT_EQ(tool({"check", "download"}, out, inherited), 0);
  EXPECT_EQ(out, std::string(kAvailable) + kReady);
  EXPECT_EQ(tool({"startup=" + program_.string()}, out, inherited), 0);
  EXPECT_EQ(out, "restart\n");
  EXPECT_EQ(read_file(program_), plain);
  EXPECT_EQ(read_file(editor), editor_bytes);

  EXPECT_EQ(server.requests_for("/plain.bin").size(), 3u);
  EXPECT_TRUE(server.requests_for("/image.tar.gz").empty());
}

// One signed zip holding an AppImage: installed in place on request and at start-up alike, and
// no unpacked folder stays behind.
TEST_F(UpdateToolInstall, ZipWithAnAppImageInstallsTheSameOnBothPaths) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr || !have_program("zip")) GTEST_SKIP() << "openssl and zip are needed";
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string image = kElfStart + "appimage in a zip";
  const auto zip = make_zip(scratch_.path(), {{"readme.txt", "x"}, {"Quorvel.AppImage", image}});
  publish(server, {{"linux-x86_64", "/p.zip", zip}});
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  std::string out;

  EXPECT_EQ(tool({"program=" + program_.string(), "check", "download", "install"}, out), 0);
  EXPECT_EQ(out, std::string(kAvailable) + kReady + "{\"status\":\"installed\"}\nrestart\n");
  EXPECT_EQ(read_file(program_), image);
  EXPECT_TRUE(unpack_folders().empty());

  write_file(program_, "old program");
  stage_package(zip);
  EXPECT_EQ(tool({"startup=" + program_.string()}, out), 0);
  EXPECT_EQ(out, "restart\n");
  EXPECT_EQ(read_file(program_), image);
  EXPECT_TRUE(unpack_folders().empty());
  EXPECT_FALSE(fs::exists(staged_dir_));
}

// A program in a folder this user cannot write: the download answers "failed" before anything
// is fetched, so nothing is staged that could only fail at every start. Run as an unprivileged
// user (root may write anywhere).
TEST_F(UpdateToolInstall, UnwritableProgramIsNotDownloadedFor) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
  std::vector<std::string> as_user;
  if (::geteuid() == 0) {
    if (!have_program("setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
    as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  publish(server, {{"linux-x86_64", "/p.bin", kElfStart + "new"}});
  // What the other user must read: the scratch folders, the CA; the program's folder stays
  // read-only for it.
  const auto ca = scratch_ / "ca.pem";
  fs::copy_file(certificates->ca_cert, ca);
  for (const auto& path :
       {scratch_.path(), scratch_ / "data", scratch_ / "data" / "app.quorvel", program_.parent_path()}) {
    fs::permissions(path, static_cast<fs::perms>(0755));
  }
  fs::permissions(ca, static_cast<fs::perms>(0644));
  fs::permissions(program_.parent_path(), static_cast<fs::perms>(0555));
  if (::geteuid() != 0) fs::permissions(program_, static_cast<fs::perms>(0555));
  as_user.insert(as_user.end(), {"env", "SSL_CERT_FILE=" + ca.string()});

  std::string out;
  EXPECT_EQ(tool({"program=" + program_.string(), "check", "download"}, out, as_user), 0);
  fs::permissions(program_.parent_path(), static_cast<fs::perms>(0755));
  EXPECT_EQ(out, std::string(kAvailable) + "{\"status\":\"failed\"}\n");
  EXPECT_TRUE(server.requests_for("/p.bin").empty());
  EXPECT_EQ(server.requests_for("/latest.json").size(), 1u);
  EXPECT_FALSE(fs::exists(staged_dir_));
  EXPECT_EQ(read_file(program_), "old program");
}

// The start-up step of the real tool (running version: this build's 0.2.0) orders a staged
// release as the check would: its own release candidate is older, a two-digit minor is newer.
TEST_F(UpdateToolInstall, StartupOrdersStagedVersionsAsTheCheckDoes) {
  for (const auto& [staged, expected] : std::vector<std::pair<std::string, std::string>>{
           {"0.2.0-rc.1", "startup: not-newer\n"},
           {"v0.2.0", "startup: not-newer\n"},
           {"0.2.1-rc.1", "restart\n"},
           {"0.10.0", "restart\n"},
       }) {
    SCOPED_TRACE(staged);
    write_file(program_, "old program");
    const std::string elf = kElfStart + staged;
    ASSERT_TRUE(
        stage(staged_dir_, StagedRecord{staged, "", key_->sign(elf, "version:" + staged)}, bytes_of(elf)));
    std::string out;
    EXPECT_EQ(tool({"startup=" + program_.string()}, out), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(read_file(program_), expected == "restart\n" ? elf : "old program");
    EXPECT_FALSE(fs::exists(staged_dir_));
  }
}

}  // namespace
}  // namespace quorvel::update_flow

namespace quorvel::update_flow {
namespace {

// A copy unpacked from the Debian package into an installation root (DPKG_ROOT names it, as for
// `dpkg --root`): the check still reports the release, marked for the package manager; nothing is
// downloaded or replaced, and a package staged by a self-updating copy stays where it is.
TEST_F(UpdateToolInstall, APackageManagersCopyReportsTheReleaseAndDownloadsNothing) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string elf = kElfStart + "0.3.0";
  publish(server, {{"linux-x86_64", "/p.bin", elf}});
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  const auto root = scratch_ / "root";
  const auto installed = root / "usr" / "bin" / "quorvel";
  write_file(installed, "packaged program");
  // What `dpkg --root` records for the package's program.
  write_file(root / "var/lib/dpkg/info/quorvel.list", "/.\n/usr\n/usr/bin\n/usr/bin/quorvel\n");
  stage_package(elf);

  std::string out;
  EXPECT_EQ(
      tool({"startup=" + installed.string(), "program=" + installed.string(), "check", "download", "install"},
           out, {"env", "DPKG_ROOT=" + root.string()}),
      0);
  EXPECT_EQ(
      out,
      "startup: left-to-package-manager\n"
      "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"\",\"updatedBy\":\"packageManager\"}\n"
      "{\"status\":\"failed\"}\n"
      "{\"status\":\"failed\"}\n");
  EXPECT_TRUE(server.requests_for("/p.bin").empty());
  EXPECT_EQ(server.requests_for("/latest.json").size(), 1u);
  EXPECT_EQ(read_file(installed), "packaged program");
  EXPECT_TRUE(fs::exists(staged_dir_ / "package.bin"));

  // The same file outside that root is a copy like any other: it takes the staged package.
  EXPECT_EQ(tool({"startup=" + installed.string()}, out), 0);
  EXPECT_EQ(out, "restart\n");
  EXPECT_EQ(read_file(installed), elf);
}

// Whether this process may make a mount namespace of its own and mount a tmpfs there, as the
// AppImage runtime mounts its image (root, or a container that allows it).
bool can_mount_privately(const fs::path& folder) {
  return have_program("unshare") && run_program({"unshare", "-m", "--propagation", "private", "mount", "-t",
                                                 "tmpfs", "tmpfs", folder}) == 0;
}

// Run from an AppImage's own mount (a tmpfs at APPDIR in a private mount namespace, the tool
// copied inside as the image's program): the AppImage entry is fetched and the file APPIMAGE names
// is replaced, on request and at start-up; the mount and the program inside it stay as they were.
TEST_F(UpdateToolInstall, AppImageMountedAtAppDirTakesTheAppImageEntry) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr || !have_program("tar")) GTEST_SKIP() << "openssl and tar are needed";
  const auto appdir = scratch_ / "mount_Quorvel";
  fs::create_directories(appdir);
  if (!can_mount_privately(appdir)) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "CI must allow unshare -m and a tmpfs mount";
    GTEST_SKIP() << "no private mount namespace here (unshare -m and mount need privileges)";
  }
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string image = kElfStart + "appimage 0.3.0";
  publish(server, {{"linux-x86_64", "/plain.bin", kElfStart + "plain 0.3.0"},
                   {"linux-x86_64-appimage", "/image.tar.gz",
                    make_tar_gz(scratch_.path(), {{"Quorvel.AppImage", image}})}});
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  const auto appimage = scratch_ / "apps" / "Quorvel.AppImage";
  const auto inside = appdir / "usr" / "bin" / "quorvel-update-tool";
  // Mounts the tmpfs, copies the tool in, and runs the rest of the command line there.
  const std::vector<std::string> from_image = {
      "unshare",
      "-m",
      "--propagation",
      "private",
      "sh",
      "-c",
      "mount -t tmpfs tmpfs \"$1\" && mkdir -p \"$1/usr/bin\" && cp \"$2\" \"$1/usr/bin/\" && shift 2 && "
      "exec \"$@\"",
      "sh",
      appdir.string(),
      kTool,
      "env",
      "APPDIR=" + appdir.string(),
      "APPIMAGE=" + appimage.string()};
  std::string out;

  write_file(appimage, "old appimage");
  fs::permissions(appimage, static_cast<fs::perms>(0755));
  EXPECT_EQ(tool({"check", "download", "install"}, out, from_image, inside.string()), 0);
  EXPECT_EQ(out, std::string(kAvailable) + kReady + "{\"status\":\"installed\"}\nrestart\n");
  EXPECT_EQ(read_file(appimage), image);
  EXPECT_EQ(static_cast<int>(fs::status(appimage).permissions()), 0755);

  write_file(appimage, "old appimage");
  EXPECT_EQ(tool({"check", "download"}, out, from_image, inside.string()), 0);
  EXPECT_EQ(out, std::string(kAvailable) + kReady);
  EXPECT_EQ(tool({"startup=" + appimage.string()}, out, from_image, inside.string()), 0);
  EXPECT_EQ(out, "restart\n");
  EXPECT_EQ(read_file(appimage), image);

  EXPECT_EQ(server.requests_for("/image.tar.gz").size(), 2u);
  EXPECT_TRUE(server.requests_for("/plain.bin").empty());
  // The mount went with its namespace; nothing was written where it stood.
  EXPECT_TRUE(fs::is_empty(appdir));
}

// A copy the package manager installed, started with another AppImage's variables: still the
// package manager's, so nothing is fetched and the file APPIMAGE names is not touched.
TEST_F(UpdateToolInstall, APackageManagersCopyIgnoresAnInheritedAppImage) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  publish(server, {{"linux-x86_64", "/plain.bin", kElfStart + "plain 0.3.0"},
                   {"linux-x86_64-appimage", "/image.tar.gz", kElfStart + "appimage 0.3.0"}});
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  // A package database whose quorvel package lists this tool: the tool is the packaged program.
  const auto admin = scratch_ / "dpkg";
  write_file(admin / "info" / "quorvel.list", "/.\n" + fs::canonical(kTool).string() + "\n");
  const auto editor = scratch_ / "apps" / "Editor.AppImage";
  const std::string editor_bytes = kElfStart + "someone else's AppImage";
  write_file(editor, editor_bytes);
  fs::create_directories(scratch_ / "editor-mount");

  std::string out;
  EXPECT_EQ(tool({"check", "download", "install"}, out,
                 {"env", "DPKG_ADMINDIR=" + admin.string(), "APPIMAGE=" + editor.string(),
                  "APPDIR=" + (scratch_ / "editor-mount").string()}),
            0);
  EXPECT_EQ(
      out,
      "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"\",\"updatedBy\":\"packageManager\"}\n"
      "{\"status\":\"failed\"}\n"
      "{\"status\":\"failed\"}\n");
  EXPECT_TRUE(server.requests_for("/plain.bin").empty());
  EXPECT_TRUE(server.requests_for("/image.tar.gz").empty());
  EXPECT_EQ(read_file(editor), editor_bytes);
}

}  // namespace
}  // namespace quorvel::update_flow
