#include "update_flow/commands.hpp"
#include "update_flow/verified_steps.hpp"

#include <exception>
#include <system_error>

namespace quorvel::update_flow {
namespace {

std::string notes_or_empty(const UpdateDescriptor& descriptor) {
  return descriptor.notes.value_or("");
}

void send_phase(const UpdateServices& services, const std::string& phase, const std::string& version,
                const std::string& notes) {
  if (!services.events) return;
  // A notice that cannot be sent changes nothing about the command's answer.
  try {
    services.events(kPhaseEvent, phase_notice_json(phase, version, notes));
  } catch (...) {
  }
}

void send_progress(const UpdateServices& services, const DownloadProgress& progress) {
  if (!services.events) return;
  try {
    services.events(kProgressEvent, progress_notice_json(progress));
  } catch (...) {
  }
}

CheckResult check_result_from(const CheckOutcome& outcome, PendingUpdate& pending) {
  if (const auto* descriptor = std::get_if<UpdateDescriptor>(&outcome)) {
    auto version = descriptor->version;
    auto notes = notes_or_empty(*descriptor);
    pending.record_offer(version, notes, *descriptor);
    return CheckResult::available(std::move(version), std::move(notes));
  }
  if (std::holds_alternative<NoNewerRelease>(outcome)) {
    pending.clear();
    return CheckResult::up_to_date();
  }
  const auto& failure = std::get<Failure>(outcome);
  return failure.kind == FailureClass::Network ? CheckResult::offline() : CheckResult::unavailable();
}

}  // namespace

UpdateServices make_update_services(UpdaterConfig config, std::string running_version) {
  UpdateServices services;
  services.config = std::move(config);
  services.target = this_build_target();
  services.running_version = std::move(running_version);
  services.http = platform::make_system_http_client();
  services.executor = std::make_shared<WorkerPool>(2);
  services.steps =
      verified_update_steps(services.http, InstallRequestSettings{services.config.pubkey, nullptr, {}});
  return services;
}

namespace {

// The check itself; check_for_update_locked adds who updates this copy.
CheckAnswer check_answer(platform::Application& app, PendingUpdate& pending, const UpdateServices& services) {
  const auto state = pending.snapshot();
  if (state.has_package) return CheckResult::ready(state.version, state.notes);
  if (state.descriptor) return CheckResult::available(state.version, state.notes);

  // The trust record is read and written, and other downloads forgotten, under the lock only.
  const auto lock = lock_data_folder(app, services.stop.get());
  if (std::holds_alternative<Failure>(lock)) return CheckResult::unavailable();

  CheckInputs inputs{services.config, services.target, services.running_version, std::nullopt};
  if (auto dir = app.app_data_dir()) inputs.app_data_dir = dir.value();
  const auto outcome = check_for_release(inputs, *services.http);
  if (std::holds_alternative<NotPrepared>(outcome)) return Rejection{kCouldNotCheck};
  if (services.steps.forget_other_downloads && !std::holds_alternative<Failure>(outcome)) {
    services.steps.forget_other_downloads(app, std::get_if<UpdateDescriptor>(&outcome));
  }
  return check_result_from(outcome, pending);
}

}  // namespace

CheckAnswer check_for_update_locked(platform::Application& app, PendingUpdate& pending,
                                    const UpdateServices& services) {
  auto answer = check_answer(app, pending, services);
  if (auto* result = std::get_if<CheckResult>(&answer)) {
    result->updated_by_package_manager = running_updated_by(services.steps, app) == UpdatedBy::PackageManager;
  }
  return answer;
}

DownloadResult download_update_locked(platform::Application& app, PendingUpdate& pending,
                                      const UpdateServices& services) {
  const auto state = pending.snapshot();
  if (state.has_package) return DownloadResult::ready(state.version, state.notes);
  if (!state.descriptor) return DownloadResult::failed();
  const auto& descriptor = *state.descriptor;
  const auto version = descriptor.version;
  const auto notes = notes_or_empty(descriptor);

  // A package that could never be installed is not fetched: it would be staged, fail at every
  // start, be removed and be fetched again.
  if (services.steps.installation_blocked && services.steps.installation_blocked(app)) {
    pending.clear();
    return DownloadResult::failed();
  }

  const auto lock = lock_data_folder(app, services.stop.get());
  if (std::holds_alternative<Failure>(lock)) return DownloadResult::failed();

  // Another copy may have staged this very offer while this one waited for the lock.
  if (services.steps.staged_for_offer) {
    if (auto staged = services.steps.staged_for_offer(app, descriptor)) {
      pending.record_package(std::move(*staged), version, notes);
      send_phase(services, "ready", version, notes);
      return DownloadResult::ready(version, notes);
    }
  }

  auto downloaded = services.steps.download_and_verify(
      app, descriptor, [&services](const DownloadProgress& progress) { send_progress(services, progress); });
  if (auto* failure = std::get_if<Failure>(&downloaded)) {
    pending.clear();
    switch (failure->kind) {
      case FailureClass::Signature:
        send_phase(services, "rejected", "", "");
        return DownloadResult::rejected();
      case FailureClass::Network:
        return DownloadResult::offline();
      case FailureClass::Other:
        break;
    }
    return DownloadResult::failed();
  }
  auto& package = std::get<Package>(downloaded);

  const auto dir = services.steps.staged_dir(app);
  if (!dir) {
    pending.clear();
    return DownloadResult::failed();
  }
  if (services.steps.stage(*dir, StagedRecord{version, notes, descriptor.signature}, package)) {
    services.steps.remove_staged_dir(*dir);
    pending.clear();
    return DownloadResult::failed();
  }
  pending.record_package(std::move(package), version, notes);
  send_phase(services, "ready", version, notes);
  return DownloadResult::ready(version, notes);
}

std::optional<InstallResult> install_update_locked(platform::Application& app, PendingUpdate& pending,
                                                   const UpdateServices& services) {
  const auto lock = lock_data_folder(app, services.stop.get());
  if (std::holds_alternative<Failure>(lock)) return InstallResult{InstallResult::Status::Failed};
  const auto outcome = services.steps.install_on_request(pending, app);
  using K = InstallOutcome::Kind;
  using S = InstallResult::Status;
  switch (outcome.kind) {
    case K::HandedOver:
      return std::nullopt;
    case K::Installed:
      return InstallResult{S::Installed};
    case K::NothingToInstall:
      return InstallResult{S::Failed};
    case K::Failed:
      break;
  }
  switch (outcome.failure.kind) {
    case FailureClass::Signature:
      return InstallResult{S::Rejected};
    case FailureClass::Network:
      return InstallResult{S::Offline};
    case FailureClass::Other:
      break;
  }
  return InstallResult{S::Failed};
}

CheckAnswer check_for_update(platform::Application& app, PendingUpdate& pending,
                             const UpdateServices& services) {
  const auto permit = pending.gate().acquire_blocking();
  return check_for_update_locked(app, pending, services);
}

DownloadResult download_update(platform::Application& app, PendingUpdate& pending,
                               const UpdateServices& services) {
  const auto permit = pending.gate().acquire_blocking();
  return download_update_locked(app, pending, services);
}

std::optional<InstallResult> install_update(platform::Application& app, PendingUpdate& pending,
                                            const UpdateServices& services) {
  const auto permit = pending.gate().acquire_blocking();
  return install_update_locked(app, pending, services);
}

void handle_command(UpdateCommand command, platform::Application& app, PendingUpdate& pending,
                    const UpdateServices& services, platform::CallReply reply) {
  auto& executor = *services.executor;
  executor.post([command, &app, &pending, &services, &executor, reply = std::move(reply)]() mutable {
    pending.gate().acquire(executor, [command, &app, &pending, &services,
                                      reply = std::move(reply)](OperationGate::Permit permit) mutable {
      std::optional<platform::CallOutcome> outcome;
      try {
        if (command == UpdateCommand::Check) {
          const auto answer = check_for_update_locked(app, pending, services);
          if (const auto* result = std::get_if<CheckResult>(&answer)) {
            outcome = platform::CallOutcome::resolved(to_json(*result));
          } else {
            outcome = platform::CallOutcome::rejected(std::get<Rejection>(answer).text);
          }
        } else if (command == UpdateCommand::Download) {
          outcome = platform::CallOutcome::resolved(to_json(download_update_locked(app, pending, services)));
        } else if (auto installed = install_update_locked(app, pending, services)) {
          outcome = platform::CallOutcome::resolved(to_json(*installed));
        }
      } catch (...) {
        // A fault inside a step must not take the gate or the worker down with it.
        outcome = platform::CallOutcome::resolved(
            command == UpdateCommand::Check      ? to_json(CheckResult::unavailable())
            : command == UpdateCommand::Download ? to_json(DownloadResult::failed())
                                                 : to_json(InstallResult{}));
      }
      permit.release();
      if (outcome) reply(std::move(*outcome));
    });
  });
}

}  // namespace quorvel::update_flow
