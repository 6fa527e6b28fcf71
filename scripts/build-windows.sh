#!/usr/bin/env bash
# Cross-builds the Windows executables into build-windows/ at the top of the checkout:
# quorvel-update-tool.exe, quorvel-release.exe, the native unit tests that need no display, and
# the Windows backend's tests with their helper programs (build-windows/tests-wine/), and the
# program quorvel.exe with WebView2Loader.dll beside it. The third-party libraries and the WebView2
# SDK are made ready first when the cache does not hold them yet (scripts/build-windows-deps.sh).
# The program's page assets are the table the Linux build generates (QUORVEL_BUILD_DIR, default
# build/; its quorvel_assets target is built here): without a configured Linux build the program
# is left out.
set -euo pipefail

root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." >/dev/null && pwd)"
# shellcheck source=scripts/lib/common.sh
source "$root/scripts/lib/common.sh"
build="${QUORVEL_WINDOWS_BUILD_DIR:-$root/build-windows}"

prefix="$("$root/scripts/build-windows-deps.sh" | tail -1)"
assets=()
if [[ -f "$QUORVEL_BUILD_DIR/CMakeCache.txt" ]]; then
  cmake --build "$QUORVEL_BUILD_DIR" -j"${QUORVEL_JOBS:-2}" --target quorvel_assets >/dev/null
  assets=(-DQUORVEL_PAGE_ASSETS="$QUORVEL_BUILD_DIR/generated/hosting/embedded_assets.cpp")
else
  echo "build-windows: no Linux build at $QUORVEL_BUILD_DIR: quorvel.exe is not built" >&2
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUORVEL_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release "${assets[@]}" "$@" >/dev/null
elif ((${#assets[@]} > 0)) && ! grep -qxF "QUORVEL_PAGE_ASSETS:UNINITIALIZED=${assets[0]#-DQUORVEL_PAGE_ASSETS=}" "$build/CMakeCache.txt"; then
  cmake "$build" "${assets[@]}" >/dev/null
fi
cmake --build "$build" -j"${QUORVEL_JOBS:-2}"
