#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build from Debian's source packages:
# libsodium, Brotli, zlib + libarchive (zip and tar.gz reading), zstd (delta updates), nlohmann-json (headers) and
# GoogleTest (the unit tests), and the WebView2 SDK (its header and the x64 loader DLL, restored from
# NuGet by the machine's .NET client at a pinned version, into $prefix/webview2). Static libraries are installed into one prefix in a cache folder
# outside the checkout, which is reused as long as the recipe and the source versions are the same.
#
#   scripts/build-windows-deps.sh            prints the prefix on its last line
#
# The sources come through `apt-get source` with a private apt configuration whose source entries
# are the machine's own apt entries with their type changed to deb-src, so the repository names no
# archive of its own. Nothing prebuilt is downloaded.
#
# QUORVEL_WINDOWS_CACHE overrides the cache folder (default: ~/.cache/quorvel/windows-deps).
set -euo pipefail

root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." >/dev/null && pwd)"
cache="${QUORVEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/windows-deps}"
triplet=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="${QUORVEL_JOBS:-2}"
# Background priority: the machine builds other things at the same time.
nice_cmd=(nice -n 10)

source_packages=(libsodium brotli zlib libarchive libzstd nlohmann-json3 googletest)

log() { echo "windows-deps: $*" >&2; }

# --- Private apt configuration: the machine's own entries as deb-src --------------------------
apt_dir="$cache/apt"
write_apt_config() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
    "$apt_dir/preferences.d"
  : >"$apt_dir/sources.list"
  rm -f "$apt_dir"/sources.list.d/*
  local found=0 file
  # One-line entries: "deb [options] uri suite components" becomes "deb-src ...".
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    if grep -E '^[[:space:]]*deb[[:space:]]' "$file" |
      sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >>"$apt_dir/sources.list"; then
      found=1
    fi
  done
  # deb822 entries: the "Types:" field says deb-src instead.
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    sed -E 's/^Types:.*$/Types: deb-src/I' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
    found=1
  done
  ((found)) || {
    log "this machine has no apt source entries to copy"
    exit 1
  }
  cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::Etc::preferencesparts "$apt_dir/preferences.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Debug::NoLocking "true";
APT::Sandbox::User "$(id -un)";
EOF
}

# Fetches the sources not yet unpacked; the stamp names the list it completed, so a package added
# to the list is fetched on the next run without fetching the others again.
fetch_sources() {
  local src="$cache/src"
  if [[ -f "$src/.fetched" && "$(cat "$src/.fetched")" == "${source_packages[*]}" ]]; then
    return
  fi
  write_apt_config
  export APT_CONFIG="$apt_dir/apt.conf"
  log "reading the source indexes"
  # An entry whose archive offers no sources (some third-party ones) must not stop the others.
  apt-get update -q >"$cache/apt-update.log" 2>&1 || log "apt-get update reported problems (see $cache/apt-update.log)"
  mkdir -p "$src"
  rm -f "$src/.fetched"
  local package version
  for package in "${source_packages[@]}"; do
    if [[ -n "$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$package-*")" ]]; then
      continue
    fi
    log "fetching $package"
    if (cd "$src" && apt-get source -q "$package" >>"$cache/apt-source.log" 2>&1); then
      continue
    fi
    # A mirror may miss the newest upload of a package; any other version it lists will do.
    local fetched=0
    for version in $(apt-cache showsrc "$package" 2>/dev/null | awk '/^Version:/ {print $2}'); do
      if (cd "$src" && apt-get source -q "$package=$version" >>"$cache/apt-source.log" 2>&1); then
        fetched=1
        break
      fi
    done
    ((fetched)) || {
      tail -20 "$cache/apt-source.log" >&2
      log "cannot fetch the source of $package"
      exit 1
    }
  done
  unset APT_CONFIG
  echo "${source_packages[*]}" >"$src/.fetched"
}

# The unpacked tree of a source package (apt-get source names it <package>-<upstream version>).
source_tree() {
  local dir
  dir="$(find "$cache/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | sort | tail -1)"
  [[ -n "$dir" ]] || {
    log "no unpacked source of $1"
    exit 1
  }
  echo "$dir"
}

cmake_configure() {
  local source="$1" build="$2"
  shift 2
  "${nice_cmd[@]}" cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQUORVEL_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1
}

cmake_cross() {
  local build="$2"
  cmake_configure "$@"
  "${nice_cmd[@]}" cmake --build "$build" -j"$jobs" >>"$build.log" 2>&1
  "${nice_cmd[@]}" cmake --install "$build" >>"$build.log" 2>&1
}

# One function per library; each installs into $prefix from a work folder of its own.
build_libsodium() {
  # Autotools builds run in a copy, so the unpacked sources stay clean for the next build.
  cp -a "$(source_tree libsodium)" "$work/src"
  # Debian's libsodium source is the upstream repository without the generated configure script.
  if [[ ! -x "$work/src/configure" ]]; then
    (cd "$work/src" && autoreconf -fi >"$work.log" 2>&1)
  fi
  (cd "$work/src" && "${nice_cmd[@]}" ./configure --host="$triplet" CC="$triplet-gcc-posix" --prefix="$prefix" \
    --disable-shared --enable-static --disable-dependency-tracking >>"$work.log" 2>&1 &&
    "${nice_cmd[@]}" make -j"$jobs" install >>"$work.log" 2>&1)
}

build_brotli() {
  cmake_cross "$(source_tree brotli)" "$work" -DBROTLI_DISABLE_TESTS=ON
}

build_zlib() {
  # Debian's zlib source has no Windows makefile; the library is its top-level C files.
  local tree file
  tree="$(source_tree zlib)"
  mkdir -p "$prefix/include" "$prefix/lib"
  for file in "$tree"/*.c; do
    "${nice_cmd[@]}" "$triplet-gcc-posix" -O2 -c "$file" -o "$work/$(basename "$file" .c).o" >>"$work.log" 2>&1
  done
  rm -f "$prefix/lib/libz.a"
  "$triplet-ar" rcs "$prefix/lib/libz.a" "$work"/*.o
  cp "$tree/zlib.h" "$tree/zconf.h" "$prefix/include/"
}

# Zip and tar.gz reading only: every other format's compression, crypto and XML are off. Its one
# run-time check (whether zlib needs ZLIB_WINAPI) cannot run while cross-compiling; an "emulator"
# that fails answers no, which is right for the zlib built above.
build_libarchive() {
  local tree
  tree="$(source_tree libarchive)"
  cmake_configure "$tree" "$work" -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DENABLE_ZLIB=ON -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF \
    -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF
  # Its build makes a DLL and a static library from the same files; only the static one is used.
  "${nice_cmd[@]}" cmake --build "$work" --target archive_static -j"$jobs" >>"$work.log" 2>&1
  cp "$work/libarchive/libarchive_static.a" "$prefix/lib/"
  cp "$tree/libarchive/archive.h" "$tree/libarchive/archive_entry.h" "$prefix/include/"
}

# The library is its C files; the x86-64 assembly of the decoder is written for ELF, so it is left
# out (the C path is the same code).
build_zstd() {
  local tree file
  tree="$(source_tree libzstd)"
  mkdir -p "$prefix/include" "$prefix/lib"
  for file in "$tree"/lib/common/*.c "$tree"/lib/compress/*.c "$tree"/lib/decompress/*.c; do
    "${nice_cmd[@]}" "$triplet-gcc-posix" -O2 -DZSTD_DISABLE_ASM -c "$file" \
      -o "$work/$(basename "$(dirname "$file")")-$(basename "$file" .c).o" >>"$work.log" 2>&1
  done
  rm -f "$prefix/lib/libzstd.a"
  "$triplet-ar" rcs "$prefix/lib/libzstd.a" "$work"/*.o
  cp "$tree/lib/zstd.h" "$tree/lib/zstd_errors.h" "$tree/lib/zdict.h" "$prefix/include/"
}

build_nlohmann_json() {
  cmake_cross "$(source_tree nlohmann-json3)" "$work" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_googletest() {
  cmake_cross "$(source_tree googletest)" "$work" -Dgtest_disable_pthreads=OFF
}

# The SDK is Microsoft's NuGet package, restored by a throw-away project through the machine's own
# NuGet configuration; only the C++ header, the x64 loader and the licence texts are kept. Its
# stamp is its own (this function and the client's version): the libraries above do not depend on it.
build_webview2() {
  local version=1.0.2903.40
  local packages="$work/packages" sdk
  printf '%s\n' '<Project Sdk="Microsoft.NET.Sdk">' \
    '  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>' \
    "  <ItemGroup><PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"$version\" /></ItemGroup>" \
    '</Project>' >"$work/restore.csproj"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$work/restore.csproj" --packages "$packages" >"$work.log" 2>&1
  sdk="$packages/microsoft.web.webview2/$version"
  rm -rf "$prefix/webview2"
  mkdir -p "$prefix/webview2/include" "$prefix/webview2/x64"
  cp "$sdk/build/native/include/WebView2.h" "$sdk/build/native/include/WebView2EnvironmentOptions.h" \
    "$prefix/webview2/include/"
  cp "$sdk/build/native/x64/WebView2Loader.dll" "$prefix/webview2/x64/"
  cp "$sdk/LICENSE.txt" "$sdk/NOTICE.txt" "$prefix/webview2/"
  echo "$version" >"$prefix/webview2/version"
}

libraries=(libsodium brotli zlib libarchive zstd nlohmann_json googletest)

mkdir -p "$cache"
# Two builds at once (two checkouts, two test runs) would share the work folders; the second waits.
exec 9>"$cache/.lock"
flock 9
prefix="$cache/prefix"
mkdir -p "$prefix"
# A library is built again when any input of its recipe changed: its own function, every shared
# step (the configure flags of cmake_configure included), the variables they read, the toolchain
# file and the cross tools; otherwise the installed one is reused. The sources are fetched once
# into the cache and kept, so the versions a prefix was built from stay those of its sources.
recipe_inputs() {
  local name
  cat "$toolchain"
  for name in $(declare -F | awk '{print $3}' | grep -v '^build_'); do
    declare -f "$name"
  done
  declare -p triplet source_packages libraries
  "$triplet-gcc-posix" -dumpfullversion
  "$triplet-g++-posix" -dumpfullversion
  "$triplet-ar" --version | head -n 1
}
common="$(recipe_inputs)"
started=$SECONDS
built=0
for library in "${libraries[@]}"; do
  stamp_file="$prefix/.built-$library"
  stamp="$( (echo "$common"; declare -f "build_$library") | sha256sum | cut -d' ' -f1)"
  if [[ -f "$stamp_file" && "$(cat "$stamp_file")" == "$stamp" ]]; then
    continue
  fi
  fetch_sources
  log "$library"
  work="$cache/work/$library"
  rm -rf "$work" "$work.log" "$stamp_file"
  mkdir -p "$work"
  if ! "build_$library"; then
    tail -n 30 "$work.log" >&2
    log "building $library failed (log: $work.log)"
    exit 1
  fi
  echo "$stamp" >"$stamp_file"
  rm -rf "$work"
  built=$((built + 1))
done
stamp_file="$prefix/.built-webview2"
stamp="$( (declare -f build_webview2; dotnet --version) | sha256sum | cut -d' ' -f1)"
if [[ ! -f "$stamp_file" || "$(cat "$stamp_file")" != "$stamp" ]]; then
  log "webview2 SDK"
  work="$cache/work/webview2"
  rm -rf "$work" "$work.log" "$stamp_file"
  mkdir -p "$work"
  if ! command -v dotnet >/dev/null; then
    log "the WebView2 SDK is restored with the .NET SDK's dotnet client, which is not on this machine"
    exit 1
  fi
  if ! build_webview2; then
    tail -n 30 "$work.log" >&2
    log "restoring the WebView2 SDK failed (log: $work.log)"
    exit 1
  fi
  echo "$stamp" >"$stamp_file"
  rm -rf "$work"
  built=$((built + 1))
fi
if ((built > 0)); then
  log "built $built libraries in $((SECONDS - started)) s"
else
  log "reusing $prefix"
fi
echo "$prefix"
