#!/usr/bin/env bash
# Sets up, builds and runs every test layer that exists, then the format check. Every layer runs
# even when an earlier one failed; the script fails when any layer failed.
#
# Layers:
#   ctest       everything registered with CTest in the build tree: native tests (label "native"),
#               fuzz replays over their corpora (label "fuzz"), and any layer that registers
#               itself from tests/<layer>/CMakeLists.txt (labels "app", "browser", ...)
#   pages       `npm test` in pages/ when pages/package.json has a "test" script
#   hooks       every executable-or-not tests/<layer>/run.sh, in name order, run with bash; they
#               get QUORVEL_ROOT, QUORVEL_BUILD_DIR and DISPLAY (a virtual display when there is
#               no real one); tests/browser/run.sh is the browser layer (Chromium against
#               quorvel-page-server), tests/wine/run.sh the wine layer: the Windows cross build
#               (scripts/build-windows.sh) and its executables under Wine
#   sanitizers  preset "sanitize": native tests and fuzz replays rebuilt with AddressSanitizer +
#               UBSan in build-sanitize/ (on when CI=true or QUORVEL_SANITIZE=1; off with
#               QUORVEL_SANITIZE=0)
#   threads     preset "threads": the tests labelled "threads" (operation gate, pending update,
#               commands, checks against the loopback server) rebuilt with ThreadSanitizer in
#               build-tsan/; only that one test executable is built (same switch as sanitizers)
#   fuzz        preset "libfuzzer": every fuzz target built with clang and libFuzzer in
#               build-libfuzzer/ (library instrumented too) and run for QUORVEL_FUZZ_SECONDS
#               (default 15) from its corpus;
#               new inputs go to a scratch folder, the corpus in the repository is only read
#               (same switch as sanitizers)
#   format      clang-format over every C++ file under version control
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
cd "$QUORVEL_ROOT"

bash scripts/setup.sh || exit 1

passed=()
failed=()
layer() {
  local name="$1"
  shift
  echo "==== $name"
  if "$@"; then
    passed+=("$name")
  else
    failed+=("$name")
    echo "==== $name FAILED"
  fi
}

trap quorvel_stop_virtual_display EXIT
if [[ -z "${DISPLAY:-}" ]]; then
  quorvel_start_virtual_display || exit 1
  echo "test: no display found; tests use the virtual display $DISPLAY (Xvfb + openbox)"
fi

run_build() { quorvel_build; }
run_ctest() { ctest --test-dir "$QUORVEL_BUILD_DIR" --output-on-failure --no-tests=error; }

run_pages() {
  (cd pages && npm test)
}

run_hook() { bash "$1"; }

has_page_script() {
  [[ -f pages/package.json ]] && node -e "process.exit(require('./pages/package.json').scripts?.['$1'] ? 0 : 1)"
}

# The sanitizer, thread and libFuzzer builds are the presets of CMakePresets.json: each can be
# configured, built and tested locally with `cmake --preset X && cmake --build --preset X &&
# ctest --preset X`.
preset_build() {
  local preset="$1" dir="$2"
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake --preset "$preset" >/dev/null || return 1
  fi
  cmake --build --preset "$preset" || return 1
}

run_sanitizers() {
  preset_build sanitize "$QUORVEL_ROOT/build-sanitize" || return 1
  ctest --preset sanitize
}

# The tests labelled "threads": the code that runs on more than one thread (the operation gate and
# its queue, the pending update shared between the page channel and the workers, the commands,
# and the check running on a worker against the loopback server).
run_threads() {
  preset_build threads "$QUORVEL_ROOT/build-tsan" || return 1
  ctest --preset threads
}

run_fuzz() {
  local dir="$QUORVEL_ROOT/build-libfuzzer"
  preset_build libfuzzer "$dir" || return 1
  local scratch status=0 target name
  scratch="$(mktemp -d)"
  for target in "$dir"/fuzz/fuzz_*; do
    name="${target##*/fuzz_}"
    mkdir -p "$scratch/$name"
    echo "fuzz $name for ${QUORVEL_FUZZ_SECONDS:-15} s"
    if ! (cd "$scratch" && "$target" "$scratch/$name" "$QUORVEL_ROOT/fuzz/corpus/$name" \
      -max_total_time="${QUORVEL_FUZZ_SECONDS:-15}" -max_len=65536 -rss_limit_mb=3072 \
      -print_final_stats=1 2>"$scratch/$name.log"); then
      tail -n 60 "$scratch/$name.log"
      echo "fuzz $name: finding kept in $scratch"
      status=1
    else
      grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
    fi
  done
  ((status == 0)) && rm -rf "$scratch"
  return "$status"
}

run_format() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' 2>/dev/null)
  ((${#files[@]} == 0)) && return 0
  clang-format --dry-run --Werror "${files[@]}"
}

layer build run_build
if [[ " ${passed[*]} " == *" build "* ]]; then
  layer ctest run_ctest
fi
if has_page_script test; then
  layer pages run_pages
fi
for hook in tests/*/run.sh; do
  [[ -f "$hook" ]] || continue
  layer "$(basename "$(dirname "$hook")")" run_hook "$hook"
done
if [[ "${QUORVEL_SANITIZE:-}" == 1 || ("${CI:-}" == true && "${QUORVEL_SANITIZE:-}" != 0) ]]; then
  layer sanitizers run_sanitizers
  layer threads run_threads
  layer fuzz run_fuzz
fi
layer format run_format

# A failed CTest layer's tests, with the end of each one's output, repeated at the very end of the
# run so that a log that keeps only its head and tail still says what failed and why.
ctest_digest() {
  local dir="$1" failed_list="$1/Testing/Temporary/LastTestsFailed.log" name
  [[ -f "$failed_list" ]] || return 0
  echo "---- failed in $dir:"
  cat "$failed_list"
  while IFS=: read -r _ name; do
    echo "---- the end of $name:"
    awk -v name="$name" '
      $0 ~ ("Testing: " name "$") { on = 1; n = 0; next }
      on && $0 ~ ("^\"" name "\" end time") { on = 0 }
      on { lines[n++ % 40] = $0 }
      END { for (i = (n > 40 ? n - 40 : 0); i < n; i++) print lines[i % 40] }
    ' "$dir/Testing/Temporary/LastTest.log"
  done <"$failed_list"
}

echo
for name in "${failed[@]}"; do
  case "$name" in
    ctest) ctest_digest "$QUORVEL_BUILD_DIR" ;;
    sanitizers) ctest_digest "$QUORVEL_ROOT/build-sanitize" ;;
    threads) ctest_digest "$QUORVEL_ROOT/build-tsan" ;;
  esac
done
echo "passed layers: ${passed[*]:-none}"
echo "failed layers: ${failed[*]:-none}"
echo "layers: ${#passed[@]} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
