#!/usr/bin/env bash
# The wine layer: the Windows executables of build-windows/ run for real under Wine.
#
#   tests/wine/run.sh [WINDOWS_BUILD_DIR LINUX_BUILD_DIR]
#
# Without arguments (as a layer of scripts/test.sh) it first runs scripts/build-windows.sh and uses
# build-windows/ and the Linux build's quorvel-test-https-server.
#
# 1. A fresh Wine prefix under WINDOWS_BUILD_DIR/wine-run; the loopback HTTPS server's test CA is
#    added to the prefix's current-user root store by add-test-ca.exe (the host is not changed).
# 2. The native unit tests and the win32 backend's tests, under Wine.
#    Then the program itself (tests/wine/program.sh): the real quorvel.exe on the stand-in web
#    engine, its placement cases, owned windows, geometry file, page protocol, page calls and
#    containment, and the missing-runtime message with Microsoft's loader; screenshots go to
#    WINDOWS_BUILD_DIR/test-artifacts/.
# 3. The update loop with quorvel-update-tool.exe against the loopback HTTPS server (addressed as
#    localhost: Wine's WinHTTP checks DNS names of the certificate, not addresses), with packages
#    signed by the minisign tool (the server's keys are RSA: Wine's certificate chain check
#    verifies no ECDSA signatures): Windows Installer packages made by wixl and installed by Wine's
#    msiexec, setup programs made by makensis, the in-place replacement of the program file, zips
#    holding an installer, and zips whose entries climb out of their folder.
#
# Needs a display for the installers' progress windows: DISPLAY, or Xvfb (started here).
set -euo pipefail

here="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")" >/dev/null && pwd)"
# shellcheck source=scripts/lib/common.sh
source "$here/../../scripts/lib/common.sh"
if (($# == 0)); then
  build_started=$SECONDS
  "$QUORVEL_ROOT/scripts/build-windows.sh"
  echo "wine: Windows build ready after $((SECONDS - build_started)) s"
  set -- "$QUORVEL_ROOT/build-windows" "$QUORVEL_BUILD_DIR"
fi
windows_build="$(CDPATH='' cd -- "$1" >/dev/null && pwd)"
linux_build="$(CDPATH='' cd -- "$2" >/dev/null && pwd)"

work="$windows_build/wine-run"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko download prompts: nothing here needs them. No menu entries on the host for
# the shortcuts installers make.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
tool="$windows_build/quorvel-update-tool.exe"
helpers="$windows_build/tests-wine"

started=$SECONDS
server_pid=""
failures=0
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  quorvel_stop_virtual_display
}
trap cleanup EXIT
# A command that fails outside a check ends the layer (set -e); say which one, or the log just
# stops after the last section it showed.
trap 'echo "wine: FAILED: line $LINENO: \"$BASH_COMMAND\" ended with status $? after $((SECONDS - started)) s" >&2' ERR
if [[ -z "${DISPLAY:-}" ]]; then
  quorvel_start_virtual_display
fi

say() { echo "wine: $*"; }
fail() {
  echo "wine: FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_eq() { # what, expected, actual
  if [[ "$2" != "$3" ]]; then
    fail "$1"$'\n  expected: '"$2"$'\n  actual:   '"$3"
  fi
}
expect_file() {
  [[ -f "$1" ]] || fail "$2: no file $1"
}
expect_no_file() {
  [[ ! -e "$1" ]] || fail "$2: $1 should not exist"
}
windows_path() { winepath -w "$1" 2>/dev/null; }
# Runs a Windows program; its output without carriage returns.
run_windows() { timeout 300 wine "$@" 2>&1 | tr -d '\r'; }

# --- 1. The prefix and the server -------------------------------------------------------------
say "creating the prefix"
timeout 300 wine wineboot --init >/dev/null 2>&1
user_dir="$WINEPREFIX/drive_c/users/$(whoami)"
roaming="$user_dir/AppData/Roaming"
local_data="$user_dir/AppData/Local"
temp="$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")"
data="$roaming/app.quorvel"
mkdir -p "$data" "$temp"
say "prefix ready after $((SECONDS - started)) s"

site="$work/site"
mkdir -p "$site"
echo '{"routes":{}}' >"$site/script.json"
"$linux_build/quorvel-test-https-server" "$site/script.json" --log "$work/requests.jsonl" \
  --cert-dir "$work/certs" --keys rsa >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/server.out" ]] && break
  sleep 0.1
done
port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/server.out" | head -1)"
ca="$(sed -n 's/.*"ca":"\([^"]*\)".*/\1/p' "$work/server.out" | head -1)"
[[ -n "$port" && -f "$ca" ]] || {
  echo "wine: the HTTPS server did not start: $(cat "$work/server.err")" >&2
  exit 1
}
base="https://localhost:$port"
expect_eq "test CA added to the prefix" "added" "$(run_windows "$helpers/add-test-ca.exe" "$(windows_path "$ca")")"

# --- 2. Unit tests under Wine -----------------------------------------------------------------
for test_program in "$windows_build"/native_*.exe "$helpers"/native_win32*.exe; do
  name="$(basename "$test_program" .exe)"
  if timeout 600 wine "$test_program" --gtest_brief=1 >"$work/$name.log" 2>&1; then
    say "$name: $(grep -a 'PASSED' "$work/$name.log" | tr -d '\r' | tail -1)"
  else
    tr -d '\r' <"$work/$name.log" | grep -a -v '^\[       OK' | tail -40 >&2
    fail "unit tests $name"
  fi
done
say "unit tests done after $((SECONDS - started)) s"

# --- 2b. The program on the stand-in engine -----------------------------------------------------
if [[ -f "$windows_build/quorvel.exe" ]]; then
  if ! "$here/program.sh" "$windows_build" "$work" "$site/script.json" "$base" | sed 's/^program:/wine: [program]/'; then
    fail "the program under Wine"
  fi
  say "the program done after $((SECONDS - started)) s"
else
  fail "no quorvel.exe in $windows_build"
fi

# --- 3. The update loop -----------------------------------------------------------------------
packages="$work/packages"
mkdir -p "$packages"
minisign -G -W -f -p "$packages/key.pub" -s "$packages/key.sec" >/dev/null
pubkey="$(base64 -w0 <"$packages/key.pub")"

# Programs: sample-old stands for the installed program, sample-new for what packages install.
cp "$helpers/sample-new.exe" "$packages/new.exe"
make_msi() { # name, output; the GUIDs are derived from the name
  local name="$1" digest
  digest="$(echo -n "$name" | sha256sum)"
  local guid="${digest:0:8}-${digest:8:4}-${digest:12:4}-${digest:16:4}-${digest:20:12}"
  # wixl finds the program relative to the current folder only.
  (cd "$packages" && wixl -D ProductCode="$guid" -D UpgradeCode="${guid:0:35}1" -D ComponentGuid="${guid:0:35}2" \
    -D Name="$name" -D Program=new.exe -o "$2" "$here/packages/sample.wxs")
}
make_setup() { makensis -V1 -DOUTFILE="$1" "$here/packages/setup.nsi" >/dev/null; }

# Publishes one package as the answer of the manifest for TARGET-ARCH-BUNDLE; the package's
# route answers as scripted by the third argument when given (one answer or a list).
publish() { # package file, platform key[, answers of /package]
  local file="$1" key="$2" signature answers="${3:-}"
  [[ -n "$answers" ]] ||
    answers="{\"status\":200,\"headers\":{\"Content-Type\":\"application/octet-stream\"},\"body_file\":\"$file\"}"
  minisign -S -s "$packages/key.sec" -m "$file" -x "$file.minisig" \
    -t "timestamp:$(date +%s)	file:$(basename "$file")	version:0.3.0" >/dev/null
  signature="$(base64 -w0 <"$file.minisig")"
  cat >"$site/script.json" <<EOF
{"routes":{
  "/windows/x86_64/msi/latest.json":{"status":200,"headers":{"Content-Type":"application/json"},
    "body":"{\"version\":\"0.3.0\",\"notes\":\"\",\"platforms\":{\"$key\":{\"url\":\"$base/package\",\"signature\":\"$signature\"}}}"},
  "/windows/x86_64/nsis/latest.json":{"status":200,"headers":{"Content-Type":"application/json"},
    "body":"{\"version\":\"0.3.0\",\"notes\":\"\",\"platforms\":{\"$key\":{\"url\":\"$base/package\",\"signature\":\"$signature\"}}}"},
  "/package":$answers
}}
EOF
  # The server reads its script again when the file changes.
  sleep 1.1
}
echo "{\"endpoints\":[\"$base/{{target}}/{{arch}}/{{bundle_type}}/latest.json\"]}" >"$data/update-settings.json"

# The tool marked as shipped in a setup program, as the NSIS packaging leaves it.
tool_nsis="$work/quorvel-update-tool-nsis.exe"
perl -pe 's/__QUORVEL_BUNDLE_TYPE__msi/__QUORVEL_BUNDLE_TYPE__nsi/' "$tool" >"$tool_nsis"

# Progress lines depend on timing; the results and phase notices are compared line for line.
tool() { run_windows "$tool" "pubkey=$pubkey" "$@" | { grep -v '^update-progress ' || true; }; }
tool_nsis() { run_windows "$tool_nsis" "pubkey=$pubkey" "$@" | { grep -v '^update-progress ' || true; }; }
wait_for_installers() { timeout 300 wineserver -w || fail "installers did not finish"; }
downloaded_lines=$'{"status":"available","version":"0.3.0","notes":""}\nupdate-phase {"phase":"ready","version":"0.3.0","notes":""}\n{"status":"ready","version":"0.3.0","notes":""}'
program="$work/program/quorvel.exe"
mkdir -p "$(dirname "$program")"
win_program="$(windows_path "$program")"
win_temp="$(windows_path "$temp")"
[[ "$win_temp" == *'\' ]] || win_temp+='\'
system32='C:\windows\System32'
last_request() { tail -n 2 "$work/requests.jsonl" | head -1 | sed -n 's/.*"target":"\([^"]*\)".*/\1/p'; }
show() { # label, output
  local line
  while IFS= read -r line; do echo "wine: [$1] $line"; done <<<"$2"
}

# 3.1 MSI on request: check, download, install; Wine's msiexec installs it.
make_msi QuorvelMsiOnRequest "$packages/on-request.msi"
publish "$packages/on-request.msi" windows-x86_64-msi
out="$(tool check download install)"
show msi-on-request "$out"
expect_eq "descriptor of a Windows build" "/windows/x86_64/msi/latest.json" \
  "$(grep -a -o '"target":"[^"]*latest.json"' "$work/requests.jsonl" | tail -1 | cut -d'"' -f4)"
handed="$(echo "$out" | tail -1)"
installer="$(echo "$handed" | sed -n 's/.* \/i "\([^"]*\)".*/\1/p')"
expect_eq "msi on request: downloaded" "$downloaded_lines" "$(echo "$out" | head -3)"
expect_eq "msi on request: hand-over" \
  "handed-over $system32\\msiexec.exe /i \"$installer\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"" \
  "$handed"
case "$installer" in
  "$win_temp"Quorvel-0.3.0-installer*.msi) ;;
  *) fail "msi on request: installer file $installer is not Quorvel-0.3.0-installer*.msi in the temporary folder" ;;
esac
wait_for_installers
expect_file "$local_data/QuorvelMsiOnRequest/quorvel.exe" "msi on request: installed program"
expect_eq "msi on request: installed program runs" "sample build 2" \
  "$(run_windows "$local_data/QuorvelMsiOnRequest/quorvel.exe")"
expect_no_file "$data/pending-update" "msi on request: staged store"

# 3.2 The same kind staged by a download and found at start-up.
make_msi QuorvelMsiAtStartup "$packages/at-startup.msi"
publish "$packages/at-startup.msi" windows-x86_64
cp "$helpers/sample-old.exe" "$program"
out="$(tool check download)"
expect_eq "msi at start-up: staged" "$downloaded_lines" "$out"
expect_file "$data/pending-update/package.bin" "msi at start-up: staged package"
out="$(tool "startup=$win_program" check)"
show msi-at-startup "$out"
expect_eq "msi at start-up: hand-over" \
  "handed-over msiexec /i ${win_temp}quorvel-update.msi /passive /promptrestart AUTOLAUNCHAPP=True" "$out"
wait_for_installers
expect_file "$local_data/QuorvelMsiAtStartup/quorvel.exe" "msi at start-up: installed program"
expect_no_file "$data/pending-update" "msi at start-up: staged store"

# 3.3 A setup program made by makensis, on request (the nsis build asks for its own entry) and at
#     start-up; each run leaves a marker with its command line.
make_setup "$packages/setup.exe"
publish "$packages/setup.exe" windows-x86_64-nsis
out="$(tool_nsis check download install)"
show setup-on-request "$out"
expect_eq "descriptor of an nsis build" "/windows/x86_64/nsis/latest.json" \
  "$(grep -a -o '"target":"[^"]*latest.json"' "$work/requests.jsonl" | tail -1 | cut -d'"' -f4)"
handed="$(echo "$out" | tail -1)"
setup_file="$(echo "$handed" | sed -n 's/^handed-over \(.*\.exe\) \/P \/UPDATE$/\1/p')"
[[ -n "$setup_file" ]] || fail "setup on request: hand-over line '$handed'"
wait_for_installers
marker="$local_data/quorvel-setup-${setup_file##*\\}.txt"
expect_file "$marker" "setup on request: the setup program ran"
[[ -f "$marker" ]] && show setup-on-request "marker: $(tr -d '\r' <"$marker")"
[[ -f "$marker" ]] && [[ "$(cat "$marker")" == *" /P /UPDATE" ]] || fail "setup on request: arguments $(cat "$marker" 2>/dev/null)"

out="$(tool_nsis check download)"
out="$(tool_nsis "startup=$win_program")"
show setup-at-startup "$out"
expect_eq "setup at start-up: hand-over" "handed-over ${win_temp}quorvel-update.exe /P /R /UPDATE" "$out"
wait_for_installers
marker="$local_data/quorvel-setup-quorvel-update.exe.txt"
expect_file "$marker" "setup at start-up: the setup program ran"
[[ -f "$marker" ]] && show setup-at-startup "marker: $(tr -d '\r' <"$marker")"
[[ -f "$marker" ]] && [[ "$(cat "$marker")" == *" /P /R /UPDATE" ]] || fail "setup at start-up: arguments $(cat "$marker" 2>/dev/null)"

# 3.4 In-place replacement of the program file at start-up (ReplaceFileW): the payload kind is
#     recognised by its first bytes; the program file then holds the payload and no backup or
#     replacement file is left. A program held open without sharing is not replaced and still runs.
printf '\x7fELF replacement payload' >"$packages/replacement.bin"
publish "$packages/replacement.bin" windows-x86_64
cp "$helpers/sample-old.exe" "$program"
out="$(tool check download)"
timeout 120 wine "$helpers/hold-file.exe" "$win_program" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 300); do
  [[ -f "$program.held" ]] && break
  sleep 0.1
done
expect_file "$program.held" "replacement: the program is held"
out="$(tool "startup=$win_program")"
show replacement-held "$out"
expect_eq "replacement while held: report" "startup: failed" "$out"
touch "$program.release"
wait "$holder" || true
rm -f "$program.release"
expect_eq "replacement while held: old program still runs" "sample build 1" "$(run_windows "$win_program")"
expect_eq "replacement while held: nothing left beside it" "quorvel.exe" "$(ls "$(dirname "$program")")"

out="$(tool check download)"
out="$(tool "startup=$win_program")"
show replacement "$out"
expect_eq "replacement: report" "restart" "$out"
expect_eq "replacement: program file" "$(cat "$packages/replacement.bin")" "$(cat "$program")"
expect_eq "replacement: the previous program kept beside it" $'quorvel.exe\nquorvel.exe.previous' \
  "$(ls "$(dirname "$program")")"

# 3.4b The replaced program cannot start (an ELF payload is no Windows program): the restart waits
#      for it, moves the previous program back and starts it; the version is then not offered again.
cp "$helpers/sample-old.exe" "$program"
rm -f "$program.previous" "$data/program-health.json"
out="$(tool check download)"
out="$(tool restart-wait=60000 "startup=$win_program")"
show rollback "$out"
# The previous program, started again by the rollback, prints its line into the same output.
expect_eq "rollback: report" $'restart\nrestart-watch: rolled-back' "$(echo "$out" | grep -v '^sample build')"
expect_eq "rollback: the previous program was started" "sample build 1" "$(echo "$out" | grep '^sample build')"
expect_eq "rollback: the previous program is back" "sample build 1" "$(run_windows "$win_program")"
expect_eq "rollback: nothing left beside it" "quorvel.exe" "$(ls "$(dirname "$program")")"
expect_eq "rollback: not offered again" '{"status":"upToDate"}' "$(tool check)"
# The later cases publish other 0.3.0 packages.
rm -f "$data/program-health.json"

# 3.4c A delta for the in-place replacement of 3.4: made by quorvel-release with the installed
#      quorvel.exe as its base (its code filtered, named in the header before the zstd frame),
#      signed over the program file it rebuilds. The copy hashes its
#      program file, fetches only the delta, rebuilds and verifies the payload, and replaces the
#      program with it at start-up; the whole package is never asked for.
cp "$helpers/sample-old.exe" "$program"
rm -f "$program.previous" "$data/program-health.json"
# Made by the publisher's tool: the installed program is an x86-64 PE file, so the delta carries
# the filter's header and the copy filters its program file before decoding.
rm -rf "$work/delta-release"
"$linux_build/quorvel-release" --version 0.3.0 --secret-key "$packages/key.sec" --base-url "$base" \
  --out "$work/delta-release" --platform "windows-x86_64=$packages/replacement.bin" \
  --delta-from "$helpers/sample-old.exe" >/dev/null
cp "$work/delta-release"/quorvel-0.3.0-windows-x86_64-from-*.zst "$packages/replacement.bin.zst"
[[ "$(head -c 4 "$packages/replacement.bin.zst" | od -An -tx1 | tr -d ' ')" == 5e2a4d18 ]] ||
  fail "delta: the release tool wrote no filter header for a PE program"
minisign -S -s "$packages/key.sec" -m "$packages/replacement.bin" -x "$packages/replacement.bin.zst.sig" \
  -t "timestamp:$(date +%s)	file:replacement.bin.zst	version:0.3.0" >/dev/null
minisign -S -s "$packages/key.sec" -m "$packages/replacement.bin" -x "$packages/replacement.bin.minisig" \
  -t "timestamp:$(date +%s)	file:replacement.bin	version:0.3.0" >/dev/null
delta_manifest="$(jq -c -n --arg base "$base" \
  --arg signature "$(base64 -w0 <"$packages/replacement.bin.minisig")" \
  --arg from "$(b2sum -l 256 "$helpers/sample-old.exe" | cut -d' ' -f1)" \
  --argjson size "$(stat -c %s "$packages/replacement.bin.zst")" \
  --arg delta_signature "$(base64 -w0 <"$packages/replacement.bin.zst.sig")" \
  '{version: "0.3.0", notes: "", platforms: {"windows-x86_64": {url: ($base + "/package"),
    signature: $signature, deltas: [{from: $from, url: ($base + "/delta"), size: $size,
    signature: $delta_signature}]}}}')"
jq -n --arg manifest "$delta_manifest" --arg package "$packages/replacement.bin" --arg delta "$packages/replacement.bin.zst" \
  '{routes: {"/windows/x86_64/msi/latest.json": {status: 200, headers: {"Content-Type": "application/json"},
    body: $manifest},
    "/package": {status: 200, headers: {"Content-Type": "application/octet-stream"}, body_file: $package},
    "/delta": {status: 200, headers: {"Content-Type": "application/octet-stream"}, body_file: $delta}}}' \
  >"$site/script.json"
sleep 1.1
requests_before="$(wc -l <"$work/requests.jsonl")"
out="$(tool "program=$win_program" check download "startup=$win_program")"
show delta "$out"
expect_eq "delta: report" "$downloaded_lines"$'\nrestart' "$out"
expect_eq "delta: program file" "$(cat "$packages/replacement.bin")" "$(cat "$program")"
expect_eq "delta: the previous program kept beside it" $'quorvel.exe\nquorvel.exe.previous' \
  "$(ls "$(dirname "$program")")"
delta_targets="$(tail -n +"$((requests_before + 1))" "$work/requests.jsonl" | grep -a -o '"target":"[^"]*"' | cut -d'"' -f4)"
echo "$delta_targets" | grep -qx '/delta' || fail "delta: the delta was not fetched ($delta_targets)"
! echo "$delta_targets" | grep -qx '/package' || fail "delta: the whole package was fetched"
rm -f "$program.previous" "$data/program-health.json"

# 3.5 Zips: an MSI on request, a setup program at start-up.
make_msi QuorvelMsiInZip "$packages/QuorvelSample.msi"
(cd "$packages" && rm -f msi.zip && zip -q msi.zip QuorvelSample.msi)
publish "$packages/msi.zip" windows-x86_64
out="$(tool check download install)"
show zip-msi "$out"
handed="$(echo "$out" | tail -1)"
case "$handed" in
  "handed-over $system32\\msiexec.exe /i \"${win_temp}Quorvel-0.3.0-updater-"*"\\QuorvelSample.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"") ;;
  *) fail "zip with an msi: hand-over '$handed'" ;;
esac
wait_for_installers
expect_file "$local_data/QuorvelMsiInZip/quorvel.exe" "zip with an msi: installed program"

make_setup "$packages/zipped-setup.exe"
(cd "$packages" && rm -f exe.zip && mkdir -p docs && echo notes >docs/readme.txt &&
  zip -q exe.zip docs/readme.txt zipped-setup.exe)
publish "$packages/exe.zip" windows-x86_64
out="$(tool check download)"
rm -f "$local_data/quorvel-setup-quorvel-update.exe.txt"
out="$(tool "startup=$win_program")"
show zip-exe "$out"
expect_eq "zip with a setup program at start-up" "handed-over ${win_temp}quorvel-update.exe /P /R /UPDATE" "$out"
wait_for_installers
expect_file "$local_data/quorvel-setup-quorvel-update.exe.txt" "zip with a setup program: it ran"

# 3.6 Zips whose entry climbs out of the unpack folder, with either separator: refused on request
#     with nothing written; at start-up the name only selects the entry, which is written to the
#     fixed installer name.
for separator in / '\'; do
  make_setup "$packages/evil.exe"
  (cd "$packages" && rm -rf climb.zip aa && mkdir -p aa/aa/aa && cp evil.exe aa/aa/aa/evil.exe &&
    zip -q climb.zip aa/aa/aa/evil.exe)
  climb="..${separator}..${separator}..${separator}"
  # The name appears in the local header and the central directory; both change, same length.
  CLIMB="$climb" perl -pi -e 's{aa/aa/aa/}{$ENV{CLIMB}}g' "$packages/climb.zip"
  publish "$packages/climb.zip" windows-x86_64
  find "$WINEPREFIX/drive_c" -name 'evil.exe' -delete
  out="$(tool check download install)"
  show "climbing zip $separator" "$out"
  expect_eq "climbing zip ($separator) on request" '{"status":"failed"}' "$(echo "$out" | tail -1)"
  expect_eq "climbing zip ($separator): nothing written" "" "$(find "$WINEPREFIX/drive_c" -name 'evil.exe')"
  out="$(tool check download)"
  out="$(tool "startup=$win_program")"
  expect_eq "climbing zip ($separator) at start-up" "handed-over ${win_temp}quorvel-update.exe /P /R /UPDATE" "$out"
  wait_for_installers
  expect_eq "climbing zip ($separator) at start-up: nothing written under its name" "" \
    "$(find "$WINEPREFIX/drive_c" -name 'evil.exe')"
done

# 3.7 Resumed downloads through WinHTTP: a transfer cut at half keeps its bytes and the next
#     download asks for the rest. A server that then answers 200 with the whole file (no ranges)
#     starts the part file over through the handle that holds it; a 206 that is not exactly the
#     rest answers "offline", never "rejected", and keeps the bytes for a later, correct rest.
resume_size=300000
resume_half=150000
head -c "$resume_size" /dev/urandom >"$packages/resumed.bin"
tail -c +$((resume_half + 1)) "$packages/resumed.bin" | head -c $((resume_size - 10 - resume_half)) \
  >"$packages/resumed-short.bin"
download_dir="$data/pending-update.download"
resumed_answer() { # status, body file, extra headers, extra members
  echo "{\"status\":$1,\"headers\":{\"Content-Type\":\"application/octet-stream\"$3},\"body_file\":\"$2\",\"etag\":\"\\\"r1\\\"\"$4}"
}
cut_answer="$(resumed_answer 200 "$packages/resumed.bin" "" ",\"ranges\":true,\"drop\":\"mid_body\",\"split_at\":$resume_half")"
short_rest="$(resumed_answer 206 "$packages/resumed-short.bin" \
  ",\"Content-Range\":\"bytes $resume_half-$((resume_size - 11))/$resume_size\"" "")"
last_range() { grep -a '"target":"/package"' "$work/requests.jsonl" | tail -1 | grep -a -o -i '\["Range","[^"]*"\]'; }
expect_cut_kept() { # label, output of the cut download
  case "$(echo "$2" | tail -1)" in
    '{"status":"failed"}' | '{"status":"offline"}') ;;
    *) fail "$1: the cut download answered '$(echo "$2" | tail -1)'" ;;
  esac
  expect_file "$download_dir/resume.json" "$1: resume record"
  expect_eq "$1: bytes kept" "$resume_half" "$(stat -c %s "$download_dir/package.part" 2>/dev/null)"
  cmp -s -n "$resume_half" "$download_dir/package.part" "$packages/resumed.bin" || fail "$1: kept bytes differ"
}
expect_resumed_ready() { # label, output
  expect_eq "$1: downloaded" "$downloaded_lines" "$2"
  cmp -s "$data/pending-update/package.bin" "$packages/resumed.bin" || fail "$1: staged package differs"
  expect_no_file "$download_dir" "$1: download folder"
  rm -rf "$data/pending-update"
}

rm -rf "$data/pending-update" "$download_dir"
publish "$packages/resumed.bin" windows-x86_64 "[$cut_answer,$(resumed_answer 200 "$packages/resumed.bin" "" "")]"
out="$(tool check download)"
show resume-whole "$out"
expect_cut_kept "cut, then the whole file" "$out"
out="$(tool check download)"
show resume-whole "$out"
expect_eq "cut, then the whole file: the rest asked for" "[\"Range\",\"bytes=$resume_half-\"]" "$(last_range)"
expect_resumed_ready "cut, then the whole file" "$out"

rm -rf "$data/pending-update" "$download_dir"
publish "$packages/resumed.bin" windows-x86_64 \
  "[$cut_answer,$short_rest,$(resumed_answer 200 "$packages/resumed.bin" "" ",\"ranges\":true")]"
out="$(tool check download)"
show resume-short "$out"
expect_cut_kept "cut, then a short rest" "$out"
out="$(tool check download)"
show resume-short "$out"
expect_eq "a short rest: offline, no notice" \
  $'{"status":"available","version":"0.3.0","notes":""}\n{"status":"offline"}' "$out"
expect_cut_kept "a short rest" "$out"
out="$(tool check download)"
show resume-short "$out"
expect_eq "after a short rest: the rest asked for again" "[\"Range\",\"bytes=$resume_half-\"]" "$(last_range)"
expect_resumed_ready "after a short rest" "$out"

# 3.8 What the installers left on disk.
say "installed under the user's local application data:"
(cd "$local_data" && find . -path ./Temp -prune -o -path './Microsoft' -prune -o -type f -print | sort | sed 's/^/wine:   /')

# The release tool runs and explains itself.
release_usage="$(run_windows "$windows_build/quorvel-release.exe" --version 0.3.0 || true)"
case "$release_usage" in
  *"usage: quorvel-release"*) ;;
  *) fail "quorvel-release.exe: $release_usage" ;;
esac

say "done after $((SECONDS - started)) s, $failures failure(s)"
((failures == 0))
