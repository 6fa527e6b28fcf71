#!/usr/bin/env bash
# Installs everything Quorvel needs to build, run and test on Debian 12: the Debian packages, then
# the page toolchain's npm packages. Safe to run again: when everything is present it says
# nothing and takes about a second.
set -euo pipefail

root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." >/dev/null && pwd)"

packages=(
  # compilers, build, format and lint
  build-essential cmake pkg-config clang clang-format clang-tidy libclang-rt-14-dev
  # compiler cache: the several builds of one test run (sanitizers, test programs) share objects
  ccache
  # desktop shell and web engine (+ WebDriver for real-program tests)
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  # libraries of the core
  libcurl4-openssl-dev libsodium-dev libbrotli-dev nlohmann-json3-dev libarchive-dev
  # delta updates: the decoder and encoder (libzstd-dev), and the tools the tests and the size
  # benchmark compare against
  libzstd-dev zstd bsdiff xdelta3
  # native tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
  # real peers in tests: signing, archives, TLS, virtual display, window manager, screenshots
  minisign zip unzip openssl curl xvfb openbox xdotool x11-utils wmctrl imagemagick
  # manifests written by the Wine layer's script (JSON inside JSON)
  jq
  # a static HTTPS server as publishers host releases (ETag, 304)
  nginx-light
  # headless Wayland compositor for the real program under GDK's Wayland backend
  weston
  # fault injection: kills and disk errors delivered at chosen system calls
  strace
  # reading the program's menus from outside: accessibility tree over a private session bus
  python3-gi gir1.2-atspi-2.0 at-spi2-core dbus-daemon
  # packages for first installs (dpkg-dev: dpkg-shlibdeps) and the checks of their metadata
  appstream desktop-file-utils dpkg-dev
  # page build and browser tests
  nodejs npm chromium python3
  # Windows build (cross compiler, source packages of its libraries) and its tests under Wine with
  # real installers: MSI packages by wixl, setup programs by makensis
  g++-mingw-w64-x86-64-posix dpkg-dev autoconf automake libtool wine wine64 wixl nsis
)

is_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" == "installed" ]]
}

missing=()
for package in "${packages[@]}"; do
  # A Node.js distribution that bundles npm conflicts with Debian's npm package; the command is
  # what matters.
  if [[ "$package" == npm ]] && command -v npm >/dev/null 2>&1; then
    continue
  fi
  is_installed "$package" || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [[ "$(id -u)" != 0 ]]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=900 "${missing[@]}"
fi

# Page toolchain: reinstall whenever the lock file changed since the last install.
pages="$root/pages"
if [[ -f "$pages/package-lock.json" ]]; then
  stamp="$pages/node_modules/.quorvel-lock-sha256"
  wanted="$(sha256sum "$pages/package-lock.json" | cut -d' ' -f1)"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$wanted" ]]; then
    echo "setup: installing page toolchain (npm ci in pages/)"
    (cd "$pages" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$wanted" >"$stamp"
  fi
fi
