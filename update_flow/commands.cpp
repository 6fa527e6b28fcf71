/*
 * Carries out the check, download and install commands and turns their outcomes into answer
 * records. The commands share PendingUpdate: a check records an offer there, a download needs that
 * offer and puts a verified, staged package in its place, and an installation hands the same
 * object to the install step. The operation gate comes first, then the data folder's update lock;
 * the functions ending in _locked expect the gate to be held already and take the lock themselves.
 * The blocking wrappers and the asynchronous handle_command differ only in how they obtain the
 * gate and deliver the answer.
 */
#include "update_flow/commands.hpp"
#include "update_flow/verified_steps.hpp"

#include <exception>
#include <system_error>

namespace quorvel::update_flow {
namespace {

std::string notes_or_empty(const UpdateDescriptor& descriptor) {
  return descriptor.notes.value_or("");
}

// Calls the sink on the command's own thread while the gate is held, so a slow sink delays the
// command and those waiting behind it.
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
  // Runs inside the download step: an exception escaping from here would unwind through the
  // transfer and turn a lost notice into a failed download.
  try {
    services.events(kProgressEvent, progress_notice_json(progress));
  } catch (...) {
  }
}

// Expects any outcome but NotPrepared, for which std::get<Failure> below would throw; check_answer
// filters it out first. An offer is recorded and an up-to-date answer clears the pending state,
// while a failure leaves that state as it was.
CheckResult check_result_from(const CheckOutcome& outcome, PendingUpdate& pending) {
  if (const auto* descriptor = std::get_if<UpdateDescriptor>(&outcome)) {
    auto version = descriptor->version;
    auto notes = notes_or_empty(*descriptor);
    // Must come before the return, which moves both strings away.
    pending.record_offer(version, notes, *descriptor);
    return CheckResult::available(std::move(version), std::move(notes));
  }
  if (std::holds_alternative<NoNewerRelease>(outcome)) {
    pending.clear();
    return CheckResult::up_to_date();
  }
  const auto& failure = std::get<Failure>(outcome);
  // Only a network failure reads as offline; a Signature failure answers unavailable, just as
  // Other does.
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
  // The config and the HTTP client must be filled in by now, because the steps are built from
  // both.
  services.steps = std::make_shared<VerifiedSteps>(
      services.http, InstallRequestSettings{services.config.pubkey, nullptr, {}});
  return services;
}

namespace {

// The check itself; check_for_update_locked adds who updates this copy.
CheckAnswer check_answer(PendingUpdate& pending, const UpdateServices& services, CheckKind kind) {
  // Once an offer or a package is pending, every check, a manual one included, is answered from
  // memory with no lock and no request. The package is tested first, so that ready wins over
  // available.
  const auto state = pending.snapshot();
  if (state.has_package) return CheckResult::ready(state.version, state.notes);
  if (state.descriptor) return CheckResult::available(state.version, state.notes);

  // The trust record is read and written, and other downloads forgotten, under the lock only.
  const auto& host = services.host;
  const auto lock = lock_data_folder(host.data_folder, services.stop.get());
  if (!lock) return CheckResult::unavailable();

  CheckInputs inputs{services.config, services.target, services.running_version, std::nullopt};
  if (host.data_folder) inputs.app_data_dir = host.data_folder.value();
  inputs.manual = kind == CheckKind::Manual;
  inputs.at_start = kind == CheckKind::AtStart;
  const auto outcome = check_for_release(inputs, *services.http);
  // Answered here because check_result_from has no case for it; downloads and pending state stay
  // untouched.
  if (std::holds_alternative<NotPrepared>(outcome)) return Rejection{kCouldNotCheck};
  // An interrupted download is dropped only when the server's answer shows it is of no use: not
  // after an answer from the kept manifest, which learnt nothing new, and never for the release a
  // rollout holds back, which the user may have started to fetch after a manual check.
  if (const auto* offer = std::get_if<UpdateDescriptor>(&outcome)) {
    services.steps->forget_other_downloads(host, offer);
  } else if (const auto* none = std::get_if<NoNewerRelease>(&outcome); none && !none->from_kept) {
    // With no held-back release the step gets nullptr, meaning there is no offer to keep a
    // download for. A Failure matches neither branch, so going offline does not cost the user a
    // half-finished download.
    services.steps->forget_other_downloads(host, none->held_back ? &*none->held_back : nullptr);
  }
  return check_result_from(outcome, pending);
}

}  // namespace

CheckAnswer check_for_update_locked(PendingUpdate& pending, const UpdateServices& services, CheckKind kind) {
  auto answer = check_answer(pending, services, kind);
  if (auto* result = std::get_if<CheckResult>(&answer)) {
    // Set on every CheckResult, whether it came from memory, the server or a failure; a Rejection
    // has no such field. The update lock is already released here, since it ended with
    // check_answer.
    result->updated_by_package_manager =
        running_updated_by(*services.steps, services.host) == UpdatedBy::PackageManager;
  }
  return answer;
}

// Works from the cheapest answer to the dearest: a package already pending, one already staged on
// disk, then a real download. Without a recorded offer it fails at once, so a check has to come
// first.
DownloadResult download_update_locked(PendingUpdate& pending, const UpdateServices& services) {
  const auto state = pending.snapshot();
  if (state.has_package) return DownloadResult::ready(state.version, state.notes);
  if (!state.descriptor) return DownloadResult::failed();
  const auto& descriptor = *state.descriptor;
  const auto version = descriptor.version;
  const auto notes = notes_or_empty(descriptor);

  // A package that could never be installed is not fetched: it would be staged, fail at every
  // start, be removed and be fetched again.
  const auto& host = services.host;
  auto& steps = *services.steps;
  if (!steps.installation_possible(host).ok()) {
    // Dropping the offer makes the next check ask the server again instead of repeating this offer
    // from memory.
    pending.clear();
    return DownloadResult::failed();
  }

  const auto lock = lock_data_folder(host.data_folder, services.stop.get());
  // Giving up here keeps the recorded offer, unlike the failures below.
  if (!lock) return DownloadResult::failed();

  // Another copy may have staged this very offer while this one waited for the lock.
  if (auto staged = steps.staged_for_offer(host, descriptor)) {
    pending.record_package(std::move(*staged), version, notes);
    send_phase(services, "ready", version, notes);
    return DownloadResult::ready(version, notes);
  }

  auto downloaded = steps.download_and_verify(
      host, descriptor, [&services](const DownloadProgress& progress) { send_progress(services, progress); });
  if (!downloaded) {
    // Done for every kind of failure, even a lost connection: another download then needs a new
    // check first.
    pending.clear();
    switch (downloaded.error().kind) {
      case FailureClass::Signature:
        // The one failure that also sends a phase notice; it names no version or notes.
        send_phase(services, "rejected", "", "");
        return DownloadResult::rejected();
      case FailureClass::Network:
        return DownloadResult::offline();
      case FailureClass::Other:
        break;
    }
    return DownloadResult::failed();
  }
  auto& package = downloaded.value();
  // A package rebuilt from a delta carries the delta's own signature, because its bytes are not
  // those of the whole package. The offer's signature serves only when the package brings none.
  const auto& signature = package.signature.empty() ? descriptor.signature : package.signature;
  // Staging has to precede record_package, which moves the package away while signature may still
  // refer into it. The ready notice goes out last, once the package is both on disk and recorded.
  if (!steps.stage(host, StagedRecord{version, notes, signature}, package)) {
    pending.clear();
    return DownloadResult::failed();
  }
  pending.record_package(std::move(package), version, notes);
  send_phase(services, "ready", version, notes);
  return DownloadResult::ready(version, notes);
}

InstallAnswer install_update_locked(PendingUpdate& pending, const UpdateServices& services) {
  const auto lock = lock_data_folder(services.host.data_folder, services.stop.get());
  if (!lock) return InstallResult{InstallResult::Status::Failed};
  const auto outcome = services.steps->install_on_request(services.host, pending);
  using K = InstallOutcome::Kind;
  using S = InstallResult::Status;
  switch (outcome.kind) {
    case K::HandedOver:
      return HandedOver{};
    case K::Installed:
      return InstallResult{S::Installed};
    case K::NothingToInstall:
      return InstallResult{S::Failed};
    case K::Failed:
      break;
  }
  // Reached only for K::Failed, the one kind whose failure class is looked at; NothingToInstall
  // has already answered Failed above.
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

CheckAnswer check_for_update(PendingUpdate& pending, const UpdateServices& services, CheckKind kind) {
  // A named local, so that the gate stays held until the locked form has returned.
  const auto permit = pending.gate().acquire_blocking();
  return check_for_update_locked(pending, services, kind);
}

DownloadResult download_update(PendingUpdate& pending, const UpdateServices& services) {
  const auto permit = pending.gate().acquire_blocking();
  return download_update_locked(pending, services);
}

InstallAnswer install_update(PendingUpdate& pending, const UpdateServices& services) {
  const auto permit = pending.gate().acquire_blocking();
  return install_update_locked(pending, services);
}

void handle_command(UpdateCommand command, PendingUpdate& pending, const UpdateServices& services,
                    platform::CallReply reply, CheckKind kind) {
  auto& executor = *services.executor;
  // Both nested tasks keep pending, services and the executor by reference, so all three must
  // outlive the command. The reply is moved from task to task, which is why the lambdas are
  // mutable.
  executor.post([command, kind, &pending, &services, &executor, reply = std::move(reply)]() mutable {
    pending.gate().acquire(executor, [command, kind, &pending, &services,
                                      reply = std::move(reply)](OperationGate::Permit permit) mutable {
      std::optional<platform::CallOutcome> outcome;
      try {
        if (command == UpdateCommand::Check) {
          const auto answer = check_for_update_locked(pending, services, kind);
          if (const auto* result = std::get_if<CheckResult>(&answer)) {
            outcome = platform::CallOutcome::resolved(to_json(*result));
          } else {
            outcome = platform::CallOutcome::rejected(std::get<Rejection>(answer).text);
          }
        } else if (command == UpdateCommand::Download) {
          outcome = platform::CallOutcome::resolved(to_json(download_update_locked(pending, services)));
        } else if (const auto installed = install_update_locked(pending, services);
                   const auto* result = std::get_if<InstallResult>(&installed)) {
          outcome = platform::CallOutcome::resolved(to_json(*result));
        }
      } catch (...) {
        // A fault inside a step must not take the gate or the worker down with it.
        outcome = platform::CallOutcome::resolved(
            command == UpdateCommand::Check      ? to_json(CheckResult::unavailable())
            : command == UpdateCommand::Download ? to_json(DownloadResult::failed())
                                                 : to_json(InstallResult{}));
      }
      // Given back before the reply runs, so that a slow receiver does not hold up the next
      // command.
      permit.release();
      // Empty only when the installation answered HandedOver: the process is ending and the caller
      // gets no reply.
      if (outcome) reply(std::move(*outcome));
    });
  });
}

}  // namespace quorvel::update_flow
