#!/usr/bin/env bash
# Power loss at every step: builds what the crash-state run needs and runs it.
#   scripts/crash-states.sh                 the systematic run CI makes (bounded, see below)
#   scripts/crash-states.sh --exhaustive    the release-time run: every combination of lost and
#                                           partly kept operations at every crash point, no time bound
# Other options go to tests/crash/crash_states.py (--scenario TEXT, --keep DIR, --budget SECONDS).
# QUORVEL_CRASH_SECONDS bounds the systematic run (default in crash_states.py).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
cd "$QUORVEL_ROOT"

targets=(quorvel-update-tool quorvel-test-https-server)
if grep -q '^QUORVEL_BUILD_GTK:BOOL=ON' "$QUORVEL_BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  targets+=(quorvel)
fi
cmake --build "$QUORVEL_BUILD_DIR" -j2 --target "${targets[@]}"

# The geometry scenario starts a display of its own (Xvfb + openbox).
exec python3 tests/crash/crash_states.py --build-dir "$QUORVEL_BUILD_DIR" "$@"
