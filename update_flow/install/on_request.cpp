/*
 * Carries out one requested installation from start to finish. The pending update is taken, its
 * package mapped and its signature checked, and only then is the payload looked at. A program
 * payload is swapped in place and a restart requested; otherwise an installer is unpacked or
 * written to a temporary place and opened through the launcher. Failures leave early as an outcome
 * carrying a Failure, and a successful hand-over normally ends the process.
 */
#include "update_flow/install/on_request.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/install/health.hpp"
#include "update_flow/install/payload.hpp"
#include "update_flow/install/replace.hpp"
#include "update_flow/install/unpack.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

constexpr const char* kProductName = "Quorvel";

InstallOutcome failed(Failure failure) {
  return InstallOutcome{InstallOutcome::Kind::Failed, std::move(failure)};
}

// Compares all eight signature bytes, where classify_payload is content with the first four.
bool is_full_msi(ByteView b) {
  static constexpr std::uint8_t kMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return b.size() >= 8 && std::equal(std::begin(kMagic), std::end(kMagic), b.begin());
}

std::filesystem::path temporary_folder(const UpdateHost& host) {
  if (host.temp_folder) return host.temp_folder.value();
  std::error_code ignored;
  // With the error code overload a failed lookup gives an empty path instead of an exception.
  return std::filesystem::temp_directory_path(ignored);
}

// The first file directly in the folder, in the folder's own listing order, ending in .exe or .msi.
std::optional<std::filesystem::path> first_installer_in(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    // The comparison is case-sensitive, so "setup.EXE" is passed over.
    const auto extension = entry.path().extension().string();
    if (extension == ".exe" || extension == ".msi") return entry.path();
  }
  return std::nullopt;
}

ShellOpenCommand command_for(const std::filesystem::path& installer, const UpdateDescriptor& descriptor,
                             const UpdateHost& host) {
  const InstallMode mode = install_mode_from(descriptor.install_mode);
  // The extension alone selects the command. It can be relied on for a directly written package
  // too, because install_on_request picks the suffix from the package's leading bytes.
  if (installer.extension() == ".msi") {
    const char* root = std::getenv("SYSTEMROOT");
    return windows_installer_command(root ? std::optional<std::string>(root) : std::nullopt,
                                     installer.string(), mode, {}, host.arguments);
  }
  return setup_program_command(installer.string(), mode, {});
}

}  // namespace

std::string version_for_file_name(const std::string& version) {
  std::string out;
  for (const char c : version) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '+';
    // Each replaced byte becomes one underscore, so "1.2/rc 1" turns into "1.2_rc_1" and no path
    // separator reaches the file name.
    out += kept ? c : '_';
  }
  return out;
}

void end_process_after_hand_over() {
  // _Exit runs no destructors or exit handlers and need not flush C streams, so buffered output
  // has to be written out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

InstallOutcome install_on_request(PendingUpdate& pending, const UpdateHost& host,
                                  const InstallRequestSettings& settings) {
  if (host.installation_starting && host.post) host.post(host.installation_starting);

  // Nothing below puts the update back, so after a failure a further request needs a newly stored
  // one.
  auto taken = pending.take();
  if (!taken.descriptor || !taken.package) return InstallOutcome{InstallOutcome::Kind::NothingToInstall, {}};
  const UpdateDescriptor& descriptor = *taken.descriptor;
  // The package is read from its staged file, which stays readable through the mapping when the
  // store is removed below.
  const auto mapped = platform::map_file_readonly(taken.package->file);

  if (host.data_folder) (void)remove_store(staged_dir_in(host.data_folder.value()));
  if (!mapped) return failed(Failure::other(mapped.error().message));
  const ByteView package = mapped.value()->bytes();

  // The signature kept with the package takes precedence; the descriptor's is used only when that
  // one is empty.
  const auto& signature = taken.package->signature.empty() ? descriptor.signature : taken.package->signature;
  const auto verdict = verify_package(package, signature, settings.public_key, std::nullopt);
  // This check has to stay ahead of payload selection, unpacking and writing, so that a refused
  // package reaches none of them.
  if (!verdict.accepted()) return failed(Failure::signature(describe(*verdict.refusal)));

  // The payload is chosen as the start-up step chooses it, so that one signed package has one
  // outcome on both paths: an executable or AppImage (also inside a gzip tar or a zip) replaces
  // the program file in place.
  const Payload payload = select_payload(package);
  if (classify_payload(payload.bytes()) == PayloadKind::ProgramReplacement) {
    const auto& program = host.program_file;
    if (!program) return failed(Failure::other(program.error().message));
    // The record has to exist before the swap because check_start counts the new version's starts
    // by it. The result is ignored, so a record that cannot be written does not stop the
    // replacement.
    if (host.data_folder) (void)note_installing(host.data_folder.value(), descriptor.version);
    if (auto replaced = replace_program(program.value(), payload.bytes()); !replaced) {
      return failed(Failure::other(replaced.error().message));
    }
    if (host.request_restart) host.request_restart();
    return InstallOutcome{InstallOutcome::Kind::Installed, {}};
  }

  const auto temp = temporary_folder(host);
  const std::string prefix = std::string(kProductName) + "-" + version_for_file_name(descriptor.version);
  std::optional<std::filesystem::path> installer;
  // Removed on every outcome but the hand-over, where the installer runs from it.
  std::optional<std::filesystem::path> unpacked_folder;
  const auto fail_removing_folder = [&unpacked_folder](Failure failure) {
    if (unpacked_folder) (void)platform::remove_tree(*unpacked_folder);
    return failed(std::move(failure));
  };
  // Works on the package, not on the payload: select_payload may already have extracted an .exe or
  // .msi from this zip, but only its kind was needed above. Here the whole archive is unpacked, so
  // files lying beside the installer are present when it runs.
  if (looks_like_zip(package)) {
    const auto folder = platform::create_unique_directory(temp, prefix + "-updater-");
    if (!folder) return failed(Failure::network(folder.error().message));
    unpacked_folder = folder.value();
    if (auto unpacked = unpack_zip_safely(package, folder.value()); !unpacked) {
      return fail_removing_folder(Failure::other(unpacked.error().message));
    }
    installer = first_installer_in(folder.value());
    if (!installer) return fail_removing_folder(Failure::other("no installer in the archive"));
  } else if (is_full_msi(package) || (package.size() >= 2 && package[0] == 0x4D && package[1] == 0x5A)) {
    const bool msi = is_full_msi(package);
    // The suffix matters beyond the name, since command_for reads it to choose between msiexec and
    // running the file itself.
    auto written = platform::create_unique_file(temp, prefix + "-installer", msi ? ".msi" : ".exe", package);
    if (!written) return failed(Failure::network(written.error().message));
    installer = written.value();
  } else {
    return failed(Failure::other("no installable payload in the package"));
  }

  const auto command = command_for(*installer, descriptor, host);
  auto& launcher = settings.launcher != nullptr ? *settings.launcher : platform::system_process_launcher();
  // Until the launcher reports success the unpacked folder still belongs to this function, so a
  // failed start removes it. After success it must stay for the running installer.
  if (auto started = launcher.shell_open(command.file, command.parameters); !started) {
    return fail_removing_folder(Failure::network(started.error().message));
  }
  if (settings.on_handed_over) {
    settings.on_handed_over(command.file, {command.parameters});
  } else {
    end_process_after_hand_over();
  }
  // Reached only when on_handed_over is set, because the other branch does not return.
  return InstallOutcome{InstallOutcome::Kind::HandedOver, {}};
}

}  // namespace quorvel::update_flow
