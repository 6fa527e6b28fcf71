#!/usr/bin/env bash
# Renders the product icon from quorvel.svg into the bitmap sizes the program and its desktop
# entry use. Run after changing the drawing and commit the outputs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
render() { convert -background none -density 384 quorvel.svg -resize "$1x$1" -depth 8 "PNG32:$2"; }
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
render 256 256x256.png
convert 256x256.png 128x128.png 32x32.png icon.ico
