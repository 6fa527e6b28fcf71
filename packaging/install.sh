#!/bin/sh
# Installs Quorvel for the user who runs this script, without root:
#   the program            ~/.local/bin/quorvel
#   the launcher           $XDG_DATA_HOME/applications/app.quorvel.desktop
#   the icons              $XDG_DATA_HOME/icons/hicolor/<size>/apps/quorvel.{png,svg}
#   the software-centre    $XDG_DATA_HOME/metainfo/app.quorvel.metainfo.xml
#   entry
# ($XDG_DATA_HOME is ~/.local/share unless it is set to an absolute folder.) Run it again to
# install another version over this one; uninstall.sh removes it all again. A copy installed
# this way updates itself.
set -eu

# CDPATH would make cd print the folder it found (and could find another one): cleared for every
# change of folder here.
here=$(CDPATH='' cd -P -- "$(dirname -- "$0")" >/dev/null && pwd -P)
: "${HOME:?HOME is not set}"

# Run as root with another user's home (sudo keeps HOME; sudo -E, su without -), every file here
# would belong to root inside that user's home: the user could neither update the program nor
# remove it. Root may install for itself only.
if [ "$(id -u)" = 0 ]; then
  root_home=$(getent passwd 0 2>/dev/null | cut -d: -f6)
  : "${root_home:=/root}"
  home_real=$(CDPATH='' cd -P -- "$HOME" 2>/dev/null >/dev/null && pwd -P) || home_real=$HOME
  root_real=$(CDPATH='' cd -P -- "$root_home" 2>/dev/null >/dev/null && pwd -P) || root_real=$root_home
  if [ "$home_real" != "$root_real" ]; then
    echo "install.sh: this is a per-user install, and it is running as root with the home folder $HOME." >&2
    echo "The files would belong to root there, and that user could neither update nor remove them." >&2
    echo "Run it as the user who owns $HOME (without sudo), or install the Debian package for everyone." >&2
    exit 1
  fi
fi
case "${XDG_DATA_HOME:-}" in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;
esac
bin=$HOME/.local/bin
program=$bin/quorvel

# Copies $1 to $2 through a new file beside it, so that $2 is always either the old or the whole new
# file (a running Quorvel keeps running from the old one).
put() {
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2.new"
  chmod "$3" "$2.new"
  mv -f "$2.new" "$2"
}

# The desktop entry's Exec value for a program path: one quoted argument by the freedesktop Exec
# rules (", `, $ and \ escaped, % doubled), then escaped again as a string value, so
# that a home folder with spaces or quotation marks still starts the program.
exec_value() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/%/%%/g' -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')"
}

case "$HOME" in
  *'
'*) echo "install.sh: a home folder whose name holds a line break is not supported" >&2; exit 1 ;;
esac

put "$here/bin/quorvel" "$program" 755

# The launcher names the program by its full path: ~/.local/bin is not on every session's PATH.
entry=$data/applications/app.quorvel.desktop
mkdir -p "$data/applications"
exec_line="Exec=$(exec_value "$program")"
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf '%s\n' "$exec_line" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$here/share/applications/app.quorvel.desktop" > "$entry.new"
chmod 644 "$entry.new"
mv -f "$entry.new" "$entry"

(CDPATH='' cd -P -- "$here/share" >/dev/null && find icons -type f) | while IFS= read -r icon; do
  put "$here/share/$icon" "$data/$icon" 644
done
put "$here/share/metainfo/app.quorvel.metainfo.xml" "$data/metainfo/app.quorvel.metainfo.xml" 644

echo "Quorvel is installed: $program"
echo "Start it from your desktop's application menu or with: $program"
case ":${PATH:-}:" in
  *":$bin:"*) ;;
  *) echo "($bin is not on your PATH; the menu entry works without it.)" ;;
esac
