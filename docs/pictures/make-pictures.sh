#!/usr/bin/env bash
# Draws the pictures of docs/modules.md with vxhost into OUT (default: this folder); the
# ladder's taps picture is the demo's (docs/ladder-taps.png, `vxhost demo`).
#   docs/pictures/make-pictures.sh [VXHOST [OUT]]
# Patches render in a temporary folder, so only the PNG files land in OUT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vxhost=${1:-$here/../../build/bin/vxhost}
out=$(cd "${2:-$here}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/*.json "$work"
cd "$work"
for patch in random-modes contour-modes smoother-rates; do
    "$vxhost" run "$patch.json" --plot "$out/$patch.png" >/dev/null
done
"$vxhost" response ladder --each "Type=LP,HP" -o "$out/ladder-type.png" --csv "$work/type.csv" >/dev/null
"$vxhost" response ladder --set "Filter Tap=4" --set "Q Tap=4" --each "Resonance=0V,5V,8V,10V" \
    -o "$out/ladder-resonance.png" --csv "$work/resonance.csv" >/dev/null
"$vxhost" response ladder --each "Pitch=3V,5V,7V" -o "$out/ladder-pitch.png" --csv "$work/pitch.csv" >/dev/null
