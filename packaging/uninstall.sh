#!/bin/sh
# Removes what install.sh put in place for this user: the program in ~/.local/bin (with the files
# an interrupted update may have left beside it), the launcher, the icons and the software-centre
# entry, and every folder that is empty afterwards. Quorvel's own data folder
# ($XDG_DATA_HOME/app.quorvel: window sizes, update settings, a downloaded update) stays unless
# --purge is given. The script of any version removes any version.
set -eu

purge=no
for argument in "$@"; do
  case "$argument" in
    --purge) purge=yes ;;
    *) echo "usage: uninstall.sh [--purge]" >&2; exit 2 ;;
  esac
done

: "${HOME:?HOME is not set}"
case "${XDG_DATA_HOME:-}" in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;
esac
bin=$HOME/.local/bin

sizes="32x32 128x128 128x128@2 256x256"
rm -f "$bin/quorvel" "$bin/quorvel.new" "$bin/quorvel.previous" \
  "$data/applications/app.quorvel.desktop" "$data/applications/app.quorvel.desktop.new" \
  "$data/metainfo/app.quorvel.metainfo.xml" "$data/metainfo/app.quorvel.metainfo.xml.new" \
  "$data/icons/hicolor/scalable/apps/quorvel.svg" "$data/icons/hicolor/scalable/apps/quorvel.svg.new"
for size in $sizes; do
  rm -f "$data/icons/hicolor/$size/apps/quorvel.png" "$data/icons/hicolor/$size/apps/quorvel.png.new"
done

if [ "$purge" = yes ]; then
  rm -rf "$data/app.quorvel"
fi

# Folders install.sh may have made, innermost first; only empty ones go.
for size in $sizes scalable; do
  rmdir "$data/icons/hicolor/$size/apps" "$data/icons/hicolor/$size" 2>/dev/null || true
done
for folder in "$data/icons/hicolor" "$data/icons" "$data/applications" "$data/metainfo" "$bin" \
  "$data" "$HOME/.local"; do
  rmdir "$folder" 2>/dev/null || true
done

echo "Quorvel is uninstalled."
if [ "$purge" = no ] && [ -d "$data/app.quorvel" ]; then
  echo "Its data folder stays: $data/app.quorvel (uninstall.sh --purge removes it too)."
fi
