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

# Every removal is tried, whatever an earlier one did: a file that cannot be removed (left by a
# run as root, say) is named at the end, and the rest still goes.
not_removed=""
note_left() {
  not_removed="$not_removed
  $1"
}
remove_file() {
  for file in "$@"; do
    if [ -e "$file" ] || [ -L "$file" ]; then
      rm -f -- "$file" 2>/dev/null || note_left "$file"
    fi
  done
}

sizes="32x32 128x128 128x128@2 256x256"
remove_file "$bin/quorvel" "$bin/quorvel.new" "$bin/quorvel.previous" \
  "$data/applications/app.quorvel.desktop" "$data/applications/app.quorvel.desktop.new" \
  "$data/metainfo/app.quorvel.metainfo.xml" "$data/metainfo/app.quorvel.metainfo.xml.new" \
  "$data/icons/hicolor/scalable/apps/quorvel.svg" "$data/icons/hicolor/scalable/apps/quorvel.svg.new"
for size in $sizes; do
  remove_file "$data/icons/hicolor/$size/apps/quorvel.png" "$data/icons/hicolor/$size/apps/quorvel.png.new"
done

if [ "$purge" = yes ] && [ -e "$data/app.quorvel" ]; then
  # rm -rf goes on past what it cannot remove; whatever is still there afterwards is named.
  rm -rf -- "$data/app.quorvel" 2>/dev/null || true
  if [ -e "$data/app.quorvel" ]; then
    left=$(find "$data/app.quorvel" -depth 2>/dev/null | head -n 20)
    while IFS= read -r entry; do
      [ -n "$entry" ] && note_left "$entry"
    done <<EOF_LEFT
$left
EOF_LEFT
  fi
fi

# Folders install.sh may have made, innermost first; only empty ones go.
for size in $sizes scalable; do
  rmdir "$data/icons/hicolor/$size/apps" "$data/icons/hicolor/$size" 2>/dev/null || true
done
for folder in "$data/icons/hicolor" "$data/icons" "$data/applications" "$data/metainfo" "$bin" \
  "$data" "$HOME/.local"; do
  rmdir "$folder" 2>/dev/null || true
done

if [ -n "$not_removed" ]; then
  echo "Quorvel is uninstalled, but these could not be removed (they may belong to root; remove them" >&2
  echo "with the rights of their owner):$not_removed" >&2
  exit 1
fi
echo "Quorvel is uninstalled."
if [ "$purge" = no ] && [ -d "$data/app.quorvel" ]; then
  echo "Its data folder stays: $data/app.quorvel (uninstall.sh --purge removes it too)."
fi
