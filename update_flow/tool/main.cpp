// quorvel-update-tool STEP...
//
// Runs the update flow without a display, one step per argument, in order, in one process:
//   check            check_for_update with {"manual":false}
//   check-manual     check_for_update with {"manual":true}
//   check-at-start   check_for_update with {"manual":false,"atStart":true}
//   download         download_update
//   install          install_update
//   startup=PROGRAM  the start-up installation step, with PROGRAM as the program file
//   program=PROGRAM  the program file that a later "install" replaces (default: this tool)
//   pubkey=TEXT      verify later steps with this public key text instead of the compiled-in one
//   restart-wait=MS  from then on a restart really starts the replaced program (no arguments) and
//                    waits up to MS milliseconds for it to become healthy or end, printing
//                    "restart-watch: <outcome>" after "restart" (healthy, still-starting,
//                    rolled-back, rollback-failed, not-watched)
// and prints one line per step: the command's result record as a page receives it (or
// "rejected: <text>"), "update-phase <payload>" for each phase notice and "update-progress
// <payload>" for each progress notice of a download as they are sent, and "startup: <report>". Where the
// program would restart, it prints "restart" and stops; where an installer takes over, it prints "handed-over
// <program> <arguments…>" and stops, as the program would end. Uses the program's configuration and
// application data directory. Exits with 0 whatever the results.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "config/config.hpp"
#include "formats/public_key_list.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/install/health.hpp"
#include "update_flow/verified_steps.hpp"

namespace uf = quorvel::update_flow;

namespace {

// Writes one line, whole, even when several threads print.
class Lines {
 public:
  explicit Lines(std::ostream& out) : out_(out) {}
  void print(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line << "\n" << std::flush;
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

// The tool's host: the program's own data folder and temporary folder, this executable as the
// program file unless "program=" names another, and a restart that is only noted: the tool does
// not start itself again, it prints "restart" and stops.
uf::UpdateHost tool_host(const std::string& identifier, std::atomic<bool>& restart_requested) {
  uf::UpdateHost host = uf::host_from_paths(identifier);
  host.request_restart = [&restart_requested] { restart_requested.store(true); };
  host.post = [](std::function<void()> work) { work(); };
  return host;
}

// `restart_program` is set to the program file the step replaces, for a watched restart.
void run_step(const std::string& step, Lines& out, uf::PendingUpdate& pending, uf::UpdateServices& services,
              std::atomic<bool>& restart_requested, std::filesystem::path& restart_program) {
  if (step == "check" || step == "check-manual" || step == "check-at-start") {
    const auto kind = step == "check-manual"     ? uf::CheckKind::Manual
                      : step == "check-at-start" ? uf::CheckKind::AtStart
                                                 : uf::CheckKind::Automatic;
    const auto answer = uf::check_for_update(pending, services, kind);
    if (const auto* result = std::get_if<uf::CheckResult>(&answer)) {
      out.print(uf::to_json(*result));
    } else {
      out.print("rejected: " + std::get<uf::Rejection>(answer).text);
    }
  } else if (step == "download") {
    out.print(uf::to_json(uf::download_update(pending, services)));
  } else if (step == "install") {
    if (services.host.program_file) restart_program = services.host.program_file.value();
    const auto answer = uf::install_update(pending, services);
    if (const auto* result = std::get_if<uf::InstallResult>(&answer)) out.print(uf::to_json(*result));
  } else if (step.rfind("startup=", 0) == 0) {
    const std::filesystem::path program = step.substr(std::string("startup=").size());
    restart_program = program;
    const auto answer = uf::install_staged_update(services.host, *services.steps, program,
                                                  services.config.pubkey, services.running_version);
    if (const auto* report = std::get_if<uf::StartupReport>(&answer)) {
      if (*report == uf::StartupReport::RestartNeeded) {
        restart_requested.store(true);
      } else {
        out.print(std::string("startup: ") + uf::startup_report_name(*report));
      }
    }
  } else if (step.rfind("program=", 0) == 0) {
    services.host.program_file = std::filesystem::path(step.substr(std::string("program=").size()));
  } else {
    out.print("unknown step: " + step);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto record = quorvel::config::build_record();
  if (!record) {
    std::cerr << "quorvel-update-tool: " << record.error().message << "\n";
    return 0;
  }
  Lines out(std::cout);
  std::atomic<bool> restart_requested{false};
  uf::PendingUpdate pending;
  const auto& updater = record.value().updater;
  auto services = uf::make_update_services({updater.endpoints, updater.pubkey, updater.windows_install_mode},
                                           record.value().identity.version);
  services.host = tool_host(record.value().identity.identifier, restart_requested);
  uf::InstallRequestSettings install{services.config.pubkey, nullptr, {}};
  bool handed_over = false;
  std::optional<std::chrono::milliseconds> restart_wait;
  std::filesystem::path restart_program;
  install.on_handed_over = [&](const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = "handed-over " + program;
    for (const auto& argument : arguments) line += " " + argument;
    out.print(line);
    handed_over = true;
  };
  services.steps = std::make_shared<uf::VerifiedSteps>(services.http, install);
  services.events = [&out](const std::string& event, const std::string& payload_json) {
    out.print(event + " " + payload_json);
  };
  for (int i = 1; i < argc && !handed_over; ++i) {
    const std::string step = argv[i];
    if (step.rfind("pubkey=", 0) == 0) {
      // Verify with another public key than the compiled-in one (tests sign with keys of their own),
      // read as the configured one is. A text that reading refuses is kept as given: every
      // verification with it is then refused, as with a malformed configured key.
      const std::string text = step.substr(std::string("pubkey=").size());
      const auto read = quorvel::formats::read_public_key_list(text);
      services.config.pubkey = install.public_key = read.accepted() ? read.canonical : text;
      services.steps = std::make_shared<uf::VerifiedSteps>(services.http, install);
      continue;
    }
    if (step.rfind("restart-wait=", 0) == 0) {
      restart_wait =
          std::chrono::milliseconds(std::atoll(step.c_str() + std::string("restart-wait=").size()));
      continue;
    }
    run_step(step, out, pending, services, restart_requested, restart_program);
    if (restart_requested.load()) {
      out.print("restart");
      if (restart_wait) {
        const auto& data_dir = services.host.data_folder;
        const auto watched = data_dir
                                 ? uf::restart_and_watch(restart_program, {}, data_dir.value(), *restart_wait)
                                 : uf::RestartReport{};
        out.print(std::string("restart-watch: ") + uf::restart_outcome_name(watched.outcome));
      }
      break;
    }
  }
  return 0;
}
