/*
 * Runs the start-up installation from staged files on disk to a replaced program or a started
 * installer. The record is read first because it supplies the signature and version that the
 * package is then checked against; only a package that verifies and is newer than the running
 * version has its payload selected and classified. Every refusal along the way goes through one
 * helper that also deletes the store, so a later start does not meet the same package again. The
 * package bytes stay in memory throughout, which lets the store be deleted before an installer is
 * written and launched.
 */
#include "update_flow/install/startup.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "formats/version_numbers.hpp"
#include "formats/version_order.hpp"
#include "platform/files.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/install/health.hpp"
#include "update_flow/install/installer_commands.hpp"
#include "update_flow/install/payload.hpp"
#include "update_flow/install/replace.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

// The record is a few texts; anything that is not a regular file of reasonable size is an
// unreadable record.
constexpr std::uint64_t kMaxRecordBytes = 16 * 1024 * 1024;

std::optional<std::string> read_record_text(const std::filesystem::path& path) {
  auto text = platform::read_regular_file(path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return std::move(text.value());
}

// Reads the staged package whole when its size is within 1 and the limit; never reads more than
// the limit even if the file grows meanwhile.
std::optional<Bytes> read_package(const std::filesystem::path& path) {
  // Opened at the end so that the first position reported is the file's size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto end = in.tellg();
  // A failed position query answers -1, so this one test covers both failure and an empty file.
  if (end <= 0 || static_cast<std::uint64_t>(end) > kPackageSizeLimit) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(end));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after it was measured gives fewer bytes than asked for and counts as
  // unreadable.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  return bytes;
}

// Ends a run that installs nothing. The result of the removal is ignored: the report tells why the
// package was dropped, not whether the folder went away.
StartupOutcome discard(const std::filesystem::path& staged_dir, StartupReport report, std::string detail) {
  (void)remove_store(staged_dir);
  return StartupOutcome{false, report, std::move(detail), {}, {}};
}

}  // namespace

StartupOutcome run_startup_installation(const StartupInputs& input, const std::filesystem::path& temp_dir,
                                        platform::ProcessLauncher& launcher) {
  std::error_code error;
  const auto status = std::filesystem::status(input.staged_dir, error);
  if (error || !std::filesystem::is_directory(status)) {
    return {false, StartupReport::NothingStaged, "no staged-update directory", {}, {}};
  }
  const auto& dir = input.staged_dir;

  const auto meta = read_record_text(dir / kRecordFileName);
  if (!meta) return discard(dir, StartupReport::Refused, "cannot read the staged record");
  const auto record = parse_record(meta.value());
  if (!record) return discard(dir, StartupReport::Refused, "invalid staged record");

  const auto package = read_package(dir / kPackageFileName);
  if (!package) return discard(dir, StartupReport::Refused, "staged package missing, empty or too large");

  // Verification comes before the version comparison and before any payload parsing, so the
  // archive readers see only bytes whose signature was accepted.
  const auto verdict = verify_package(*package, record->signature, input.pubkey, record->version);
  if (!verdict.accepted()) return discard(dir, StartupReport::Refused, describe(*verdict.refusal));

  if (!formats::staged_version_is_newer(record->version, input.running_version)) {
    return discard(dir, StartupReport::NotNewer,
                   record->version + " is not newer than " + input.running_version);
  }

  // A payload that is the whole package is only a view into `package`, so `package` must outlive
  // every use of `payload` below.
  const Payload payload = select_payload(*package);
  const PayloadKind kind = classify_payload(payload.bytes());
  switch (kind) {
    case PayloadKind::NotInstallable:
      return discard(dir, StartupReport::Failed, "nothing installable in the package");
    case PayloadKind::ProgramReplacement: {
      // The record names the new version before it is in place, so that whatever starts next
      // knows it is on trial.
      (void)note_installing(dir.parent_path(), record->version);
      // The result is kept and looked at only after the store is removed, so a failed replacement
      // is not retried from the same package at the next start.
      const auto replaced = replace_program(input.program, payload.bytes());
      (void)remove_store(dir);
      if (!replaced) return {false, StartupReport::Failed, replaced.error().message, {}, {}};
      return {false, StartupReport::RestartNeeded, "program replaced", {}, {}};
    }
    case PayloadKind::WindowsInstaller:
    case PayloadKind::SetupProgram:
      break;
  }

  (void)remove_store(dir);
  // An MSI is not a program: msiexec is started with the installer's path among its arguments. A
  // setup program is started itself.
  const bool msi = kind == PayloadKind::WindowsInstaller;
  auto temp = temp_dir;
  if (temp.empty()) temp = std::filesystem::temp_directory_path(error);
  // `error` is still clear from the directory check above, so it can be set here only by the
  // lookup of the temporary folder.
  if (error) return {false, StartupReport::Failed, "no temporary folder", {}, {}};
  const auto installer = temp / (msi ? "quorvel-update.msi" : "quorvel-update.exe");
  if (auto written = platform::create_file_afresh(installer, payload.bytes()); !written) {
    return {false, StartupReport::Failed, written.error().message, {}, {}};
  }
  const std::filesystem::path program = msi ? std::filesystem::path(kStartupMsiexec) : installer;
  const auto arguments = msi ? startup_msiexec_arguments(installer.string()) : startup_setup_arguments();
  if (auto started = launcher.spawn_detached(program, arguments); !started) {
    return {false, StartupReport::Failed, started.error().message, {}, {}};
  }
  return {true, StartupReport::Failed, "installer started", program, arguments};
}

}  // namespace quorvel::update_flow
