#include "shell/run.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/install/health.hpp"

namespace quorvel::shell {
namespace {

bool version_on_trial_went_back(const config::Record& record, const std::vector<std::string>& arguments) {
  const auto program = platform::program_file();
  const auto data_dir = platform::app_data_dir_of(record.identity.identifier);
  if (!program || !data_dir) return false;
  if (update_flow::check_start(program.value(), data_dir.value(), record.identity.version) !=
      update_flow::StartVerdict::RolledBack) {
    return false;
  }
  (void)platform::system_process_launcher().start_again(program.value(), arguments);
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  // The arguments as given, before the toolkit takes its own options out of argv (leaving null
  // pointers behind): a restart passes them all on unchanged.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");

  // The configuration record comes first: everything below reads it.
  platform::Result<config::Record> built = config::build_record();
  if (!built) {
    std::fprintf(stderr, "%s\n", run_failure_message(built.error().message).c_str());
    return 1;
  }
  const config::Record& record = built.value();

  // A version on trial that has used up its starts goes back to the previous program before any
  // window exists: the previous program is started in its place and this process ends.
  if (version_on_trial_went_back(record, arguments)) return 0;

  // 2. The updater facility, with the configuration's endpoint, key and install mode.
  update_flow::UpdateServices services = update_flow::make_update_services(
      {record.updater.endpoints, record.updater.pubkey, record.updater.windows_install_mode},
      record.identity.version);
  // The shell outlives everything that may still hold the application handle.
  auto shell = platform::make_desktop_shell(argc, argv);
  // A staged update goes in before any window or web view exists, so a restart into the new
  // version costs little more than starting it directly; but only once the web engine is known to
  // start: without it nothing is installed (the new version could not start either, and would be
  // taken for a broken build).
  services.host = update_flow::host_from_paths(record.identity.identifier, arguments);
  if (shell->prepare().ok() &&
      installed_before_start(record, services, arguments, platform::system_process_launcher())) {
    return 0;
  }
  return run_shell(*shell, record, services, arguments, platform::system_process_launcher());
}

}  // namespace quorvel::shell
