#!/usr/bin/env bash
# Browser tests of the built pages in Chromium, served by quorvel-page-server from the build tree
# (the server embeds the pages that the build produced). Called by scripts/test.sh as a hook with
# QUORVEL_ROOT and QUORVEL_BUILD_DIR set; QUORVEL_PAGE_SERVER overrides the server's path.
set -euo pipefail
root="${QUORVEL_ROOT:-$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." >/dev/null && pwd)}"
build="${QUORVEL_BUILD_DIR:-$root/build}"
server="${QUORVEL_PAGE_SERVER:-}"
if [[ -z "$server" ]]; then
  server="$(find "$build" -name quorvel-page-server -type f -perm -u+x -print -quit 2>/dev/null || true)"
fi
if [[ -z "$server" || ! -x "$server" ]]; then
  echo "browser: quorvel-page-server not found under $build (build it, or set QUORVEL_PAGE_SERVER)" >&2
  exit 1
fi
export QUORVEL_PAGE_SERVER="$server"
export QUORVEL_ARTIFACTS_DIR="${QUORVEL_ARTIFACTS_DIR:-$root/build/test-artifacts}"
cd "$root/pages"
npm run --silent test:browser
