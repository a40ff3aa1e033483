#!/usr/bin/env bash
# Renders every image listed in images.txt from its SVG source: the page's
# images under ui/assets and the application icons under packaging/icons.
# The PNGs are committed, so building the program never needs rsvg-convert;
# run this after changing a source and commit the PNGs with it.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

command -v rsvg-convert >/dev/null || {
  echo "make-pngs.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2
  exit 1
}

while read -r out src width height css; do
  case $out in ''|'#'*) continue ;; esac
  mkdir -p "$root/$(dirname "$out")"
  rsvg-convert ${css:+--stylesheet "$root/$css"} --width "$width" --height "$height" \
    --output "$root/$out" "$root/$src"
  echo "$out  ${width}x${height}"
done < "$here/images.txt"
