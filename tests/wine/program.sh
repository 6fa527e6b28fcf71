#!/usr/bin/env bash
# The program under Wine: the real quorvel.exe (Win32 windows, menus and messages) on the stand-in
# web engine (standin/standin.cpp), in the prefix of tests/wine/run.sh, which calls it:
#
#   tests/wine/program.sh WINDOWS_BUILD_DIR WORK_DIR [SITE_SCRIPT BASE_URL]
#
# With the loopback HTTPS server's script file and address, also the update loop: the 0.2.0 MSI
# installed by msiexec, its program updating itself to the 0.3.0 MSI of a signed release.
#
# WINEPREFIX, DISPLAY (a 1920x1080 screen) are set by the caller. Screenshots and the geometry file
# go to WINDOWS_BUILD_DIR/test-artifacts/. Prints "program: ..." lines and ends non-zero on failure.
set -euo pipefail

windows_build="$1"
work="$2"
site_script="${3:-}"
base="${4:-}"
artifacts="$windows_build/test-artifacts"
standin="$windows_build/tests-wine/standin"
mkdir -p "$artifacts"
cp "$windows_build/quorvel.exe" "$standin/quorvel.exe"
channel="$work/standin"
export QUORVEL_STANDIN_DIR
QUORVEL_STANDIN_DIR="$(winepath -w "$channel" 2>/dev/null)"
user_dir="$WINEPREFIX/drive_c/users/$(whoami)"
data="$user_dir/AppData/Roaming/app.quorvel"
geometry="$data/.window-state.json"
failures=0
program_pid=""
small_display_pid=""

say() { echo "program: $*"; }
fail() {
  echo "program: FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {
  if [[ "$2" != "$3" ]]; then
    fail "$1"$'\n  expected: '"$2"$'\n  actual:   '"$3"
  fi
}
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  [[ -n "$small_display_pid" ]] && kill "$small_display_pid" 2>/dev/null || true
  return 0
}
trap cleanup EXIT

# Waits until the event log has a line matching the pattern (grep -E); false after the time-out.
wait_for() { # pattern[, seconds]
  local tries=$((${2:-30} * 10))
  while ((tries-- > 0)); do
    grep -qaE "$1" "$channel/events.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
send() { echo "$*" >>"$channel/commands.txt"; }
# The window lines of a fresh report.
report() {
  local before
  before="$(grep -ac '^report-end' "$channel/events.log" 2>/dev/null || true)"
  send report
  local tries=300
  while ((tries-- > 0)); do
    (($(grep -ac '^report-end' "$channel/events.log") > before)) && break
    sleep 0.1
  done
  # The last report's window lines.
  awk '/^report-end/ {last = block; block = ""; next} /^window / {block = block $0 "\n"} END {printf "%s", last}' \
    "$channel/events.log"
}
field() { # report line, name
  sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"
}
main_line() { report | { grep -a '^window title=Quorvel ' || true; } | head -1; }

start_program() { # label[, program]
  rm -rf "$channel"
  mkdir -p "$channel"
  : >"$channel/commands.txt"
  wine "${2:-$standin/quorvel.exe}" >"$work/program-$1.out" 2>&1 &
  program_pid=$!
  wait_for '^response view=0 uri=quorvel://localhost/index.html' 60 || fail "$1: the main page was not loaded"
  # Shown once the setup step has placed it.
  local tries=100
  while ((tries-- > 0)); do
    [[ "$(field "$(main_line)" visible)" == 1 ]] && return 0
    sleep 0.2
  done
  fail "$1: the main window was not shown"
}
# Closes the main window as its title-bar button does; the program's exit code in exit_code.
exit_code=""
close_program() {
  send close Quorvel
  exit_code=0
  timeout 60 tail --pid="$program_pid" -f /dev/null || fail "the program did not end"
  wait "$program_pid" || exit_code=$?
  program_pid=""
}
screenshot() { import -window root "$artifacts/$1.png" 2>/dev/null || fail "screenshot $1"; }
# Outer position of a centred outer size on a screen.
centred() { # screen w, screen h, outer w, outer h
  echo "$((($1 - $3) / 2)),$((($2 - $4) / 2))"
}

# --- First start: the page area, centred; the page origin, page calls, containment, menus ----------
rm -f "$geometry"
start_program first-start
line="$(main_line)"
say "first start: $line"
expect_eq "first start: page area" "1280x800" "$(field "$line" client)"
outer="$(field "$line" outer)"
size="${outer##*,}"
expect_eq "first start: centred on 1920x1080" "$(centred 1920 1080 "${size%x*}" "${size#*x}")" "${outer%,*}"
expect_eq "first start: not maximised" "0" "$(field "$line" maximized)"
case "$line" in
  *" menu=File("*"|Help("*) ;;
  *) fail "first start: no menu bar with File and Help" ;;
esac
screenshot main-window

# Locked down and contained.
for setting in dev-tools context-menus host-objects browser-accelerator-keys status-bar zoom-control; do
  grep -qax "setting view=0 $setting=0" "$channel/events.log" || fail "setting $setting is not switched off"
done
grep -qax "external-drop view=0 allowed=0" "$channel/events.log" || fail "external drops are not refused"
grep -qax "scheme name=quorvel secure=1 authority=1 origins=quorvel://localhost" "$channel/events.log" ||
  fail "the page scheme is not registered"
grep -qa '^environment user-data=C:\\users\\[^\\]*\\AppData\\Local\\app.quorvel\\EBWebView$' "$channel/events.log" ||
  fail "user data folder: $(grep -a '^environment' "$channel/events.log")"
grep -qa '^document-script view=0 .* starts=if (window.top === window && location.origin === "quorvel://localhost") {$' \
  "$channel/events.log" || fail "the bootstrap script is not limited to the top frame of the page origin"

# The page protocol's answer carries the content-security policy.
csp="$(sed -n '/^response view=0 uri=quorvel:\/\/localhost\/index.html status=200/,/^[^ ]/p' "$channel/events.log" |
  grep -a '^  header Content-Security-Policy: ' | head -1)"
say "page protocol: ${csp:0:120}..."
case "$csp" in
  *"default-src 'self'"*"connect-src ipc:"*) ;;
  *) fail "page protocol: no content-security policy on the page document" ;;
esac

# A page call reaches the bridge and its answer comes back; an event it emits comes back to the
# page as a script.
send call 0 quorvel://localhost listen '{"event":"wine-probe"}'
wait_for '^response view=0 uri=ipc://localhost/listen status=' || fail "page call: no answer"
answer="$(grep -a -A3 '^response view=0 uri=ipc://localhost/listen ' "$channel/events.log" | head -4)"
say "page call listen: $(echo "$answer" | tr '\n' ' ')"
grep -qa '^response view=0 uri=ipc://localhost/listen status=200' "$channel/events.log" || fail "page call: not resolved"
send call 0 quorvel://localhost emit '{"event":"wine-probe","payload":{"n":7}}'
wait_for '^execute-script view=0 .*wine-probe' || fail "event: not delivered to the page"
say "event to the page: $(grep -a '^execute-script view=0 .*wine-probe' "$channel/events.log" | head -1 | cut -c1-160)"
# A call whose engine-set origin is not the page origin is refused.
send call 0 https://elsewhere.example listen '{"event":"x"}'
wait_for '^response view=0 uri=ipc://localhost/listen status=400' || fail "foreign call: not refused"

# Navigations off the page origin are cancelled; new windows and downloads refused.
send navigate 0 https://elsewhere.example/
wait_for '^navigation view=0 uri=https://elsewhere.example/ cancelled=1' || fail "off-origin navigation not cancelled"
send new-window 0 https://elsewhere.example/
wait_for '^new-window view=0 handled=1' || fail "new window not refused"
send download 0
wait_for '^download view=0 handled=1 cancelled=1' || fail "download not cancelled"

# About and Updates from the menu, as windows owned by the main window.
send menu "About"
wait_for '^controller view=1 ' || fail "About: no window"
send menu "Check for Updates…"
wait_for '^controller view=2 ' || fail "Updates: no window"
wait_for '^response view=2 uri=quorvel://localhost/' || fail "Updates: no page"
sleep 1
owned="$(report | grep -a ' owner=Quorvel ' || true)"
say "owned windows:"$'\n'"$(sed 's/^/program:   /' <<<"$owned")"
expect_eq "About and Updates: owned by the main window, shown" "2" "$(grep -ac ' visible=1 ' <<<"$owned")"
screenshot about-and-updates

close_program
expect_eq "closing the main window: exit code" "0" "$exit_code"
if [[ -f "$geometry" ]]; then
  cp "$geometry" "$artifacts/window-state.json"
  say "geometry file: $(tr -d ' \n\r' <"$geometry" | cut -c1-200)"
  grep -q '"width": 1280' "$geometry" || fail "geometry file: main width"
else
  fail "no geometry file at %APPDATA%\\app.quorvel\\.window-state.json"
fi

# --- Saved geometry restored ------------------------------------------------------------------------
saved_record() { # x y width height maximized
  printf '{\n  "main": {"width": %s, "height": %s, "x": %s, "y": %s, "prev_x": %s, "prev_y": %s, "maximized": %s, "visible": true, "decorated": true, "fullscreen": false}\n}\n' \
    "$3" "$4" "$1" "$2" "$1" "$2" "$5" >"$geometry"
}
saved_record 200 150 1100 700 false
start_program saved
line="$(main_line)"
say "saved geometry: $line"
expect_eq "saved geometry: page area" "1100x700" "$(field "$line" client)"
outer="$(field "$line" outer)"
expect_eq "saved geometry: position" "200,150" "${outer%,*}"
close_program
expect_eq "saved geometry: exit code" "0" "$exit_code"

# --- Off-screen geometry: placed as on a first start --------------------------------------------------
saved_record 6000 5000 1000 640 false
start_program off-screen
line="$(main_line)"
say "off-screen geometry: $line"
expect_eq "off-screen geometry: page area" "1280x800" "$(field "$line" client)"
outer="$(field "$line" outer)"
size="${outer##*,}"
expect_eq "off-screen geometry: centred" "$(centred 1920 1080 "${size%x*}" "${size#*x}")" "${outer%,*}"
close_program
expect_eq "off-screen geometry: exit code" "0" "$exit_code"

# --- A small screen: maximised ----------------------------------------------------------------------------
wineserver -w 2>/dev/null || true
n=120
while [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
small_display_pid=$!
for _ in $(seq 100); do [[ -e "/tmp/.X11-unix/X$n" ]] && break; sleep 0.1; done
large_display="$DISPLAY"
export DISPLAY=":$n"
rm -f "$geometry"
start_program small-screen
line="$(main_line)"
say "small screen: $line"
expect_eq "small screen (1366x768): maximised" "1" "$(field "$line" maximized)"
screenshot small-screen
close_program
expect_eq "small screen: exit code" "0" "$exit_code"
wineserver -w 2>/dev/null || true
kill "$small_display_pid" 2>/dev/null || true
wait "$small_display_pid" 2>/dev/null || true
small_display_pid=""
export DISPLAY="$large_display"

# --- No runtime: Microsoft's loader, no WebView2 runtime in the prefix ---------------------------------
real="$work/real-loader"
rm -rf "$real"
mkdir -p "$real"
cp "$windows_build/quorvel.exe" "$windows_build/WebView2Loader.dll" "$real/"
rm -f "$geometry"
mkdir -p "$data/pending-update"
echo "staged package" >"$data/pending-update/package.bin"
local_before="$(find "$user_dir/AppData" -newer "$data/pending-update/package.bin" 2>/dev/null | sort)"
wine "$real/quorvel.exe" >"$work/program-no-runtime.out" 2>&1 &
program_pid=$!
box=""
for _ in $(seq 300); do
  box="$(xdotool search --name '^Quorvel$' 2>/dev/null | head -1 || true)"
  [[ -n "$box" ]] && break
  sleep 0.1
done
[[ -n "$box" ]] || fail "no runtime: no message box"
sleep 1
screenshot missing-runtime
xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return 2>/dev/null || true
code=0
timeout 60 tail --pid="$program_pid" -f /dev/null || fail "no runtime: the program did not end"
wait "$program_pid" || code=$?
program_pid=""
say "no runtime: exit code $code; $(tr -d '\r' <"$work/program-no-runtime.out" | grep -v '^$' | head -1)"
[[ "$code" != 0 ]] || fail "no runtime: exit code 0"
grep -q 'WebView2 Runtime' "$work/program-no-runtime.out" || fail "no runtime: no message naming the runtime"
expect_eq "no runtime: staged update left" "staged package" "$(cat "$data/pending-update/package.bin" 2>/dev/null)"
expect_eq "no runtime: nothing written" "$local_before" \
  "$(find "$user_dir/AppData" -newer "$data/pending-update/package.bin" 2>/dev/null | sort)"
rm -rf "$data/pending-update"

# --- The per-user installer: the program and its loader, a Start-menu shortcut, the programs list ----
msi="$(find "$windows_build" -maxdepth 1 -name 'Quorvel_*_x64.msi' | head -1)"
if [[ -z "$msi" ]]; then
  fail "no Windows Installer package in $windows_build"
else
  installed="$user_dir/AppData/Local/Programs/Quorvel"
  shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quorvel.lnk"
  timeout 300 wine msiexec /i "$(winepath -w "$msi")" /qn >"$work/msi-install.out" 2>&1 || fail "msiexec /i failed"
  wineserver -w 2>/dev/null || true
  expect_eq "installed files" $'WebView2Loader-LICENSE.txt\nWebView2Loader.dll\nquorvel.exe' \
    "$(ls "$installed" 2>/dev/null | sort)"
  [[ -f "$shortcut" ]] || fail "no Start-menu shortcut at $shortcut"
  # Wine's installer lists per-user products in the machine's uninstall key.
  arp="$(for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'; do
    wine reg query "$key" /s 2>/dev/null
  done | tr -d '\r' | grep -a -E 'DisplayName|DisplayVersion' | grep -a -A1 'Quorvel' || true)"
  say "installed: $(ls "$installed" 2>/dev/null | tr '\n' ' ')"
  say "programs list: $(echo "$arp" | tr -s ' ' | tr '\n' ';')"
  [[ "$arp" == *"DisplayName"*"Quorvel"* ]] || fail "no entry in the list of installed programs"
  cmp -s "$installed/quorvel.exe" "$windows_build/quorvel.exe" || fail "the installed program differs from the build"
  timeout 300 wine msiexec /x "$(winepath -w "$msi")" /qn >"$work/msi-remove.out" 2>&1 || fail "msiexec /x failed"
  wineserver -w 2>/dev/null || true
  [[ ! -e "$installed/quorvel.exe" ]] || fail "uninstall left the program"
  [[ ! -e "$shortcut" ]] || fail "uninstall left the shortcut"
fi

# --- The setup program: the same files, marked for its own update entry, and its uninstaller ----------
setup="$(find "$windows_build" -maxdepth 1 -name 'Quorvel_*_x64-setup.exe' | head -1)"
if [[ -z "$setup" ]]; then
  fail "no setup program in $windows_build"
else
  installed="$user_dir/AppData/Local/Programs/Quorvel"
  shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quorvel.lnk"
  timeout 300 wine "$setup" /P /UPDATE >"$work/setup-install.out" 2>&1 || fail "the setup program failed"
  wineserver -w 2>/dev/null || true
  expect_eq "setup: installed files" \
    $'WebView2Loader-LICENSE.txt\nWebView2Loader.dll\nquorvel.exe\nuninstall.exe' "$(ls "$installed" 2>/dev/null | sort)"
  [[ -f "$shortcut" ]] || fail "setup: no Start-menu shortcut"
  grep -qa '__QUORVEL_BUNDLE_TYPE__nsi' "$installed/quorvel.exe" ||
    fail "setup: the installed program is not marked as shipped in a setup program"
  arp="$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel' 2>/dev/null | tr -d '\r' |
    grep -a -E 'DisplayName|DisplayVersion' | tr -s ' ' | tr '\n' ';' || true)"
  say "setup: programs list: $arp"
  [[ "$arp" == *"DisplayName REG_SZ Quorvel"*"DisplayVersion REG_SZ"* ]] || fail "setup: no entry in the list of installed programs"
  timeout 300 wine "$installed/uninstall.exe" /S >/dev/null 2>&1 || fail "setup: the uninstaller failed"
  wineserver -w 2>/dev/null || true
  [[ ! -e "$installed/quorvel.exe" && ! -e "$shortcut" ]] || fail "setup: uninstalling left files"
fi

# --- The update loop of the Windows program ----------------------------------------------------------
loop="$windows_build/update-loop"
if [[ -z "$base" ]]; then
  say "update loop: no HTTPS server given, left out"
elif [[ ! -f "$loop/Quorvel_0.2.0_x64.msi" || ! -f "$loop/Quorvel_0.3.0_x64.msi" ]]; then
  fail "update loop: the 0.2.0 and 0.3.0 packages are not built"
else
  installed="$user_dir/AppData/Local/Programs/Quorvel"
  timeout 300 wine msiexec /i "$(winepath -w "$loop/Quorvel_0.2.0_x64.msi")" /qn >"$work/loop-install.out" 2>&1 ||
    fail "update loop: msiexec /i 0.2.0 failed"
  wineserver -w 2>/dev/null || true
  version() { timeout 60 wine "$windows_build/tests-wine/file-version.exe" "$(winepath -w "$installed/quorvel.exe")" 2>/dev/null | tr -d '\r'; }
  expect_eq "update loop: installed version" "0.2.0 0.2.0.0" "$(version)"
  # No runtime under Wine: the installed program runs on the stand-in engine.
  cp "$standin/WebView2Loader.dll" "$installed/WebView2Loader.dll"
  release="$work/loop-release"
  rm -rf "$release"
  mkdir -p "$release"
  cp "$loop/Quorvel_0.3.0_x64.msi" "$release/"
  package="$release/Quorvel_0.3.0_x64.msi"
  minisign -S -s "$loop/key/minisign.key" -m "$package" -x "$package.minisig" \
    -t "timestamp:$(date +%s)	file:$(basename "$package")	version:0.3.0" >/dev/null
  signature="$(base64 -w0 <"$package.minisig")"
  cat >"$site_script" <<JSON
{"routes":{
  "/windows/x86_64/msi/latest.json":{"status":200,"headers":{"Content-Type":"application/json"},
    "body":"{\\"version\\":\\"0.3.0\\",\\"notes\\":\\"The loop\\",\\"platforms\\":{\\"windows-x86_64-msi\\":{\\"url\\":\\"$base/Quorvel_0.3.0_x64.msi\\",\\"signature\\":\\"$signature\\"}}}"},
  "/Quorvel_0.3.0_x64.msi":{"status":200,"headers":{"Content-Type":"application/octet-stream"},"body_file":"$package"}
}}
JSON
  sleep 1.1 # the server reads its script again when the file changes
  mkdir -p "$data"
  echo "{\"endpoints\":[\"$base/{{target}}/{{arch}}/{{bundle_type}}/latest.json\"]}" >"$data/update-settings.json"
  start_program loop "$installed/quorvel.exe"
  send menu "Check for Updates…"
  wait_for '^controller view=1 ' || fail "update loop: no Updates window"
  wait_for '^response view=1 uri=quorvel://localhost/' || fail "update loop: no Updates page"
  for step in check_for_update download_update; do
    arguments='{}'
    [[ "$step" == check_for_update ]] && arguments='{"manual":true}'
    send call 1 quorvel://localhost "$step" "$arguments"
    wait_for "^response view=1 uri=ipc://localhost/$step " 120 || fail "update loop: $step gave no answer"
    say "update loop: $step: $(grep -a -A3 "^response view=1 uri=ipc://localhost/$step " "$channel/events.log" |
      grep -a -E '^response|^  body' | tr '\n' ' ' | cut -c1-300)"
  done
  expect_eq "update loop: ready" "  body {\"status\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"The loop\"}" \
    "$(grep -a -A3 '^response view=1 uri=ipc://localhost/download_update ' "$channel/events.log" | grep -a '^  body' | head -1)"
  # On request the program hands over to Windows Installer and ends without answering. The
  # installer's arguments as the process list shows them: split, without their quotes.
  send call 1 quorvel://localhost install_update '{}'
  handed=""
  for _ in $(seq 600); do
    handed="$(ps -eo args | grep -a -i 'msiexec.exe /i' | grep -v grep | head -1 | sed 's/^[^ ]*wine[^ ]* //' || true)"
    [[ -n "$handed" ]] && break
    sleep 0.1
  done
  say "update loop: handed-over $handed"
  case "$handed" in
    'C:\windows\System32\msiexec.exe /i C:\users\'*'\Temp\Quorvel-0.3.0-installer'*'.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=') ;;
    *) fail "update loop: hand-over to msiexec: '$handed'" ;;
  esac
  # The program hands over to msiexec and ends; the installer replaces 0.2.0.
  timeout 120 tail --pid="$program_pid" -f /dev/null || fail "update loop: the program did not end"
  code=0
  wait "$program_pid" || code=$?
  program_pid=""
  expect_eq "update loop: the program's exit code after handing over" "0" "$code"
  timeout 300 wineserver -w 2>/dev/null || fail "update loop: the installer did not finish"
  say "update loop: installed version afterwards: $(version)"
  expect_eq "update loop: installed version after the update" "0.3.0 0.3.0.0" "$(version)"
  rm -f "$data/update-settings.json"
  timeout 300 wine msiexec /x "$(winepath -w "$loop/Quorvel_0.3.0_x64.msi")" /qn >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi

say "$failures failure(s)"
((failures == 0))
