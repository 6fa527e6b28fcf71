#!/usr/bin/env bash
# Cross-builds the Windows executables into build-windows/ at the top of the checkout:
# quorvel-update-tool.exe, quorvel-release.exe, the native unit tests that need no display, and
# the Windows backend's tests with their helper programs (build-windows/tests-wine/). The
# third-party libraries are built first when the cache does not hold them yet
# (scripts/build-windows-deps.sh).
set -euo pipefail

root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." >/dev/null && pwd)"
# shellcheck source=scripts/lib/common.sh
source "$root/scripts/lib/common.sh"
build="${QUORVEL_WINDOWS_BUILD_DIR:-$root/build-windows}"

prefix="$("$root/scripts/build-windows-deps.sh" | tail -1)"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUORVEL_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
fi
cmake --build "$build" -j"${QUORVEL_JOBS:-2}"
