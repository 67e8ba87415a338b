#!/usr/bin/env bash
# Runs the README's first command, scripts/demo.sh, as a new user does: in a fresh clone of
# this repository's committed HEAD, with no out/ and no build/. Checks that it succeeds and
# that every file its table lists exists, then removes the clone. Prints how long it took.
set -euo pipefail
start=$(date +%s)
repo="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/vx-fresh-clone-XXXXXX")
trap 'rm -rf "$work"' EXIT

# HEAD itself, whatever branch (or none) it is on.
git clone -q --no-checkout "$repo" "$work/clone"
git -C "$work/clone" fetch -q "$repo" HEAD
git -C "$work/clone" checkout -q --detach FETCH_HEAD

status=0
(cd "$work/clone" && scripts/demo.sh) >"$work/demo.out" 2>"$work/demo.err" || status=$?
if [ "$status" -ne 0 ]; then
    cat "$work/demo.err" >&2
    echo "fresh clone: scripts/demo.sh failed with exit status $status" >&2
    exit 1
fi

# The table: "vxhost demo: wrote N files into DIR/", a heading, then one row per file.
summary=$(grep -m1 '^vxhost demo: wrote ' "$work/demo.out" || true)
count=$(sed -E 's/^vxhost demo: wrote ([0-9]+) files into (.*)\/$/\1/' <<<"$summary")
dir=$(sed -E 's/^vxhost demo: wrote ([0-9]+) files into (.*)\/$/\2/' <<<"$summary")
if [ -z "$summary" ] || [ -z "$count" ] || [ "$count" -lt 1 ]; then
    cat "$work/demo.out" >&2
    echo "fresh clone: scripts/demo.sh printed no table of files" >&2
    exit 1
fi
files=$(sed -n '/^vxhost demo: wrote /,$p' "$work/demo.out" | tail -n +3 | awk '{print $2}')
listed=0
for file in $files; do
    listed=$((listed + 1))
    if [ ! -s "$work/clone/$dir/$file" ]; then
        echo "fresh clone: the demo lists $dir/$file, but it is missing or empty" >&2
        exit 1
    fi
done
if [ "$listed" -ne "$count" ]; then
    echo "fresh clone: the demo says it wrote $count files but lists $listed" >&2
    exit 1
fi
echo "fresh clone: scripts/demo.sh wrote its $count files in $(($(date +%s) - start)) s" >&2
