// The update flow's host in the program: named once from the application handle when the loop
// starts.
#pragma once

#include "platform/desktop.hpp"
#include "update_flow/host.hpp"

namespace quorvel::shell {

// The application's data folder, temporary folder, program file and arguments as they are now;
// its restart and main-thread queue; and, when an installation begins, the updates window
// closed. `app` must outlive the host.
[[nodiscard]] update_flow::UpdateHost update_host_of(platform::Application& app);

}  // namespace quorvel::shell
