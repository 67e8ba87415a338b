#!/usr/bin/env bash
# Release archives of the Windows DLLs: dist/voxhall-modules-win32.zip and -win64.zip, each
# with the module DLLs (debug information stripped), README.md and SHA256SUMS. The same
# DLLs give the same archives byte for byte: entries sorted, fixed dates and permissions.
# Run after scripts/build-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

mapfile -t modules < <(registered_modules build-win64 | sort)
mkdir -p dist
for arch in i686:win32 x86_64:win64; do
    triple=${arch%%:*}-w64-mingw32
    name=${arch##*:}
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    for module in "${modules[@]}"; do
        "$triple-strip" --strip-debug -o "$stage/$module.dll" "build-$name/modules/$module.dll"
    done
    # strip stamps the DLLs with the current time: set the stamp to 0 (as the linker leaves
    # it, --no-insert-timestamp) and recompute the header checksum.
    python3 - "$stage"/*.dll <<'PY'
import struct, sys
for path in sys.argv[1:]:
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    struct.pack_into("<I", data, pe + 8, 0)  # COFF header: TimeDateStamp
    checksum_at = pe + 24 + 64                 # optional header: CheckSum
    struct.pack_into("<I", data, checksum_at, 0)
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", data, checksum_at, (total & 0xFFFF) + len(data))
    open(path, "wb").write(data)
PY
    cp README.md "$stage/README.md"
    (cd "$stage" && sha256sum "${modules[@]/%/.dll}" README.md > SHA256SUMS)
    python3 - "$stage" "dist/voxhall-modules-$name.zip" <<'PY'
import pathlib, sys, zipfile
stage, archive = pathlib.Path(sys.argv[1]), sys.argv[2]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for path in sorted(stage.iterdir()):
        info = zipfile.ZipInfo(path.name, date_time=(2020, 1, 1, 0, 0, 0))
        info.external_attr = 0o644 << 16
        info.create_system = 3
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, path.read_bytes(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
PY
    rm -rf "$stage"
    trap - EXIT
    echo "dist/voxhall-modules-$name.zip: $(sha256sum < "dist/voxhall-modules-$name.zip" | cut -c1-64)"
done
