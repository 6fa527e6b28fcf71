// quorvel-update-tool STEP...
//
// Runs the update flow without a display, one step per argument, in order, in one process:
//   check            check_for_update with {"manual":false}
//   check-manual     check_for_update with {"manual":true}
//   download         download_update
//   install          install_update
//   startup=PROGRAM  the start-up installation step, with PROGRAM as the program file
// and prints one line per step: the command's result record as a page receives it (or
// "rejected: <text>"), "update-phase <payload>" for each phase notice as it is sent, and
// "startup: <report>". Uses the program's configuration and application data directory.
// Exits with 0 whatever the results.
#include <iostream>
#include <string>
#include <variant>

#include "config/config.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/tool/headless_application.hpp"

namespace uf = quorvel::update_flow;

namespace {

void run_step(const std::string& step, uf::tool::HeadlessApplication& app, uf::PendingUpdate& pending,
              const uf::UpdateServices& services) {
  if (step == "check" || step == "check-manual") {
    const auto answer = uf::check_for_update(app, pending, services);
    if (const auto* result = std::get_if<uf::CheckResult>(&answer)) {
      app.print(uf::to_json(*result));
    } else {
      app.print("rejected: " + std::get<uf::Rejection>(answer).text);
    }
  } else if (step == "download") {
    app.print(uf::to_json(uf::download_update(app, pending, services)));
  } else if (step == "install") {
    if (const auto result = uf::install_update(app, pending, services)) app.print(uf::to_json(*result));
  } else if (step.rfind("startup=", 0) == 0) {
    uf::StartupInputs inputs;
    inputs.program = step.substr(std::string("startup=").size());
    inputs.pubkey = services.config.pubkey;
    inputs.running_version = services.running_version;
    const auto dir = services.steps.staged_dir(app);
    if (!dir) {
      app.print("startup: nothing-staged");
      return;
    }
    inputs.staged_dir = *dir;
    if (const auto report = services.steps.startup_install(inputs, app)) {
      app.print(std::string("startup: ") + uf::startup_report_name(*report));
    }
  } else {
    app.print("unknown step: " + step);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto record = quorvel::config::build_record();
  if (!record) {
    std::cerr << "quorvel-update-tool: " << record.error().message << "\n";
    return 0;
  }
  uf::tool::HeadlessApplication app(record.value().identity.identifier, std::cout);
  uf::PendingUpdate pending;
  const auto services = uf::make_update_services(
      uf::updater_config_from_json(record.value().updater.to_json()), record.value().identity.version);
  for (int i = 1; i < argc && !app.exit_requested(); ++i) run_step(argv[i], app, pending, services);
  return 0;
}
