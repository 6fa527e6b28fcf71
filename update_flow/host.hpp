// What the update flow needs of the process it runs in, and nothing more: where its files go,
// which program file it updates, how the process restarts, and a way onto the main thread. The
// composition root fills one UpdateHost before any command runs (the program from its
// application handle, the update tool from the plain paths) and never changes it afterwards, so
// workers read it without a lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace quorvel::update_flow {

struct UpdateHost {
  // The application data folder (settings, trust record, update lock, download, staged store).
  // An error when the process has none (no home folder): the update flow then works without
  // anything kept between runs.
  platform::Result<std::filesystem::path> data_folder = platform::Error{"no application data folder"};
  // Where installers and unpacked archives are written before they run.
  platform::Result<std::filesystem::path> temp_folder = platform::Error{"no temporary folder"};
  // The program file that a replacement in place overwrites.
  platform::Result<std::filesystem::path> program_file = platform::Error{"no program file"};
  // The arguments the program was started with, without its name: an installer that restarts
  // the program passes them on.
  std::vector<std::string> arguments;
  // Ends the event loop so that the program starts again from its (replaced) file. Any thread.
  std::function<void()> request_restart;
  // Runs work on the main thread, in the order posted. Any thread.
  std::function<void(std::function<void()>)> post;
  // Main-thread work done when an installation on request begins (the program closes its
  // updates window). May be empty.
  std::function<void()> installation_starting;
};

// The folders and program file of the application `identifier` as the plain paths give them,
// with `arguments`; the caller adds request_restart, post and installation_starting as it needs.
// For a process without an application handle: the update tool, and the program before its
// shell starts.
[[nodiscard]] UpdateHost host_from_paths(const std::string& identifier,
                                         std::vector<std::string> arguments = {});

}  // namespace quorvel::update_flow
