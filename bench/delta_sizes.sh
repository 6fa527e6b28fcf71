#!/usr/bin/env bash
# Delta sizes, rebuild time and memory on Quorvel itself: 0.2.0 as built from this checkout, and
# two patch releases 0.2.1 made from it by changing one line each (a page text; one C++ line in
# the update flow). For each pair, in one run: the release tool's delta against the whole package
# (the stripped program file, and that file as a gzip tar), against bsdiff and xdelta3 on the
# same pair; then the update flow's rebuild (bench_delta_rebuild) against `zstd -d --patch-from`
# on the same frame, wall time (best of 5) and peak resident memory.
#
#   bench/delta_sizes.sh [BUILD_DIR]     (default build/; it needs quorvel-release and
#                                         bench_delta_rebuild built there)
#
# The three programs are built in a scratch copy of the checkout (git archive of HEAD), so the
# checkout is never edited; its build folder lies inside the copy, as build/ does in the checkout,
# so that ccache (paths relative to the base folder) finds the checkout's objects. All three carry
# the version 0.2.0: the version is a compile definition of every module above config/, so
# another one would rebuild nearly everything for what is, in a real 0.2.1, the same-length text
# in a few places.
set -euo pipefail

root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." >/dev/null && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
source "$root/scripts/lib/common.sh"
for tool in zstd bsdiff xdelta3 minisign strip tar gzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "delta_sizes: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
release_tool="$build/quorvel-release"
rebuild="$build/bench/bench_delta_rebuild"
[[ -x "$rebuild" ]] || rebuild="$build/bench_delta_rebuild"
[[ -x "$release_tool" && -x "$rebuild" ]] || {
  echo "delta_sizes: build quorvel-release and bench_delta_rebuild in $build first" >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-delta-bench.XXXXXX")"
# QUORVEL_BENCH_KEEP=1 keeps the programs, deltas and logs for a look afterwards.
[[ "${QUORVEL_BENCH_KEEP:-}" == 1 ]] && echo "keeping $work" >&2 || trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src" "$work/programs"
git -C "$root" archive HEAD | tar -x -C "$src"
# The page build's packages, as installed in the checkout.
[[ -d "$root/pages/node_modules" ]] && ln -s "$root/pages/node_modules" "$src/pages/node_modules"
export CCACHE_BASEDIR="$src"

program_build() { # NAME: builds the copy's program and keeps it stripped as NAME
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_BENCH=ON \
    -DQUORVEL_VERSION=0.2.0 >"$work/configure.log" 2>&1
  nice -n 10 cmake --build "$src/build" -j2 --target quorvel >"$work/build-$1.log" 2>&1 || {
    tail -n 30 "$work/build-$1.log" >&2
    exit 1
  }
  strip -o "$work/programs/$1" "$src/build/quorvel"
  cp "$src/build/quorvel" "$work/programs/$1.full"
}

one_line() { # FILE FROM TO: replaces one line's text in the copy, checking that it changed
  local file="$src/$1"
  grep -qF -- "$2" "$file" || { echo "delta_sizes: \"$2\" is not in $1" >&2; exit 1; }
  python3 - "$file" "$2" "$3" <<'PY'
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
open(path, "w").write(text.replace(old, new, 1))
PY
}

echo "building the base and the two one-line changes in $work (a few minutes) ..." >&2
program_build base
one_line pages/bridge/updateBridge.ts '"You are up to date."' '"You'"'"'re up to date."'
program_build page
git -C "$root" show HEAD:pages/bridge/updateBridge.ts >"$src/pages/bridge/updateBridge.ts"
# A fix as a patch release makes it: one more condition, so the code after it moves.
one_line update_flow/download/transfer.cpp 'if (range->last + 1 != *range->total)' \
  'if (range->last + 1 != *range->total || range->last < range->first)'
program_build cpp

minisign -G -W -p "$work/key.pub" -s "$work/key.key" >/dev/null
size() { stat -c %s "$1"; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f %%", 100 * a / b }'; }

best_of_5() { # COMMAND...: the best wall time of five runs and the peak memory (KiB) of the last
  local best="" seconds kib
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    read -r seconds kib <"$work/time"
    if [[ -z "$best" ]] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$seconds"; fi
  done
  echo "$best $kib"
}

# The stripped program (what a release ships) for sizes; the same with its debug information (about
# 30 times larger) for rebuild time and memory, where the small file's times are too short to read.
for change in page cpp cpp.full; do
  old="$work/programs/base"
  [[ $change == *.full ]] && old="$work/programs/base.full"
  new="$work/programs/$change"
  out="$work/release-$change"
  "$release_tool" --version 0.2.1 --secret-key "$work/key.key" --base-url https://bench.invalid --out "$out" \
    --program "$new" --delta-from "$old" >/dev/null
  delta="$(ls "$out"/*-from-*.zst)"
  tar -C "$work/programs" -czf "$work/$change.tar.gz" "$change"
  bsdiff "$old" "$new" "$work/$change.bsdiff"
  xdelta3 -e -9 -f -s "$old" "$new" "$work/$change.xdelta3"
  raw=$(size "$new") gz=$(size "$work/$change.tar.gz") d=$(size "$delta")
  bs=$(size "$work/$change.bsdiff") xd=$(size "$work/$change.xdelta3")
  read -r ours_s ours_kib < <(best_of_5 "$rebuild" "$old" "$delta" "$work/rebuilt")
  cmp -s "$work/rebuilt" "$new" || { echo "delta_sizes: the rebuild differs from the program" >&2; exit 1; }
  # zstd reads the same frame (it passes over the filter's header) with the old file as the filter
  # makes it: the comparison leaves out only the filter's own work.
  "$rebuild" --filtered-base "$old" "$delta" "$work/base-filtered"
  read -r zstd_s zstd_kib < <(best_of_5 zstd -d -f --patch-from="$work/base-filtered" "$delta" -o "$work/rebuilt-zstd")
  old_kib=$(( $(size "$old") / 1024 ))
  case $change in
    page) label="page text" ;;
    cpp) label="C++ line" ;;
    *) label="C++ line, program with debug information" ;;
  esac
  echo "== one $label changed"
  echo "program file                $raw bytes"
  echo "package as gzip tar         $gz bytes"
  echo "delta (quorvel-release)     $d bytes = $(pct "$d" "$raw") of the program, $(pct "$d" "$gz") of the gzip tar"
  echo "bsdiff                      $bs bytes (delta / bsdiff = $(awk -v a="$d" -v b="$bs" 'BEGIN { printf "%.2f", a / b }'))"
  echo "xdelta3 -9                  $xd bytes"
  echo "rebuild, update flow        ${ours_s} s, peak ${ours_kib} KiB (old file ${old_kib} KiB + $(( ours_kib - old_kib )) KiB)"
  echo "rebuild, zstd -d            ${zstd_s} s, peak ${zstd_kib} KiB (time ratio $(awk -v a="$ours_s" -v b="$zstd_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'))"
done
