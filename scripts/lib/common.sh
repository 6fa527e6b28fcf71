# Shared by run.sh and test.sh: the build directory, the build, and a virtual display.
# shellcheck shell=bash

QUORVEL_ROOT="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." >/dev/null && pwd)"
QUORVEL_BUILD_DIR="${QUORVEL_BUILD_DIR:-$QUORVEL_ROOT/build}"
export QUORVEL_ROOT QUORVEL_BUILD_DIR
# An exported CDPATH makes a plain "cd dir" print the folder, or go to another one of that name.
unset CDPATH

# Every build of a run (the program, the sanitizer and thread builds, the test programs of other
# versions) goes through ccache when it is there; paths are hashed relative to the checkout so
# two checkouts of the same sources share their objects. CMake reads the launcher at configure.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$QUORVEL_ROOT}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
fi

# Configures (once) and builds the project. The machine is shared, so two jobs at most.
quorvel_build() {
  if [[ ! -f "$QUORVEL_BUILD_DIR/CMakeCache.txt" ]]; then
    cmake -S "$QUORVEL_ROOT" -B "$QUORVEL_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
  cmake --build "$QUORVEL_BUILD_DIR" -j2
}

# Starts Xvfb and openbox on a free display number and exports DISPLAY. The caller's EXIT trap
# must call quorvel_stop_virtual_display.
QUORVEL_XVFB_PID=""
QUORVEL_WM_PID=""
quorvel_start_virtual_display() {
  local n=99
  while [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]]; do
    n=$((n + 1))
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  QUORVEL_XVFB_PID=$!
  local tries=0
  while [[ ! -e "/tmp/.X11-unix/X$n" ]]; do
    tries=$((tries + 1))
    if ((tries > 100)) || ! kill -0 "$QUORVEL_XVFB_PID" 2>/dev/null; then
      echo "could not start Xvfb on :$n" >&2
      return 1
    fi
    sleep 0.1
  done
  export DISPLAY=":$n"
  openbox >/dev/null 2>&1 &
  QUORVEL_WM_PID=$!
  # Give the window manager a moment to take over the root window.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    ((tries > 50)) && break
    sleep 0.1
  done
}

quorvel_stop_virtual_display() {
  if [[ -n "$QUORVEL_WM_PID" ]]; then
    kill "$QUORVEL_WM_PID" 2>/dev/null || true
    wait "$QUORVEL_WM_PID" 2>/dev/null || true
  fi
  if [[ -n "$QUORVEL_XVFB_PID" ]]; then
    kill "$QUORVEL_XVFB_PID" 2>/dev/null || true
    wait "$QUORVEL_XVFB_PID" 2>/dev/null || true
  fi
  QUORVEL_WM_PID=""
  QUORVEL_XVFB_PID=""
}
