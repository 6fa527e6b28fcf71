// Names of the operations the bridge serves, as pages call them; the access table lists the same
// names (config/names.hpp).
#pragma once

#include "config/names.hpp"

namespace quorvel::bridge::operations {

using config::kCloseWindow;
using config::kEmit;
using config::kEmitTo;
using config::kListen;
using config::kRestart;
using config::kUnlisten;

using config::kCheckForUpdate;
using config::kDownloadUpdate;
using config::kInstallUpdate;

}  // namespace quorvel::bridge::operations
