#!/usr/bin/env bash
# Sets up, builds and starts Quorvel. Without a display it runs on a virtual one (Xvfb + openbox).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

bash "$QUORVEL_ROOT/scripts/setup.sh"
quorvel_build

trap quorvel_stop_virtual_display EXIT
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  quorvel_start_virtual_display
  echo "run: no display found; Quorvel runs on the virtual display $DISPLAY (Xvfb + openbox)," \
    "so its windows are not visible. Stop it with Ctrl+C."
fi
"$QUORVEL_BUILD_DIR/quorvel" "$@"
