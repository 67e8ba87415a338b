#!/usr/bin/env bash
# Ardour 7 headless: for each module, a session with a track of VX Test Signal through the
# module's DAW form with one setting changed, exported as float WAV, saved, reloaded and
# exported again. The ladder's exports must both equal `vxhost render` of the same signal with
# the same setting, bit for bit (the second proves the setting came back from the session).
# The others' output depends on how long they ran before the export starts (the noise
# position, the segment phase, the envelope window), which Ardour does not fix: their exports
# must be finite and not silent.
# usage: run.sh WORK_DIR VXHOST
set -euo pipefail
work=$1/ardour; vxhost=$2
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
export XDG_CONFIG_HOME=$here/config LV2_PATH=$LV2_PATH:/usr/lib/lv2
mkdir -p "$work"
length=24000
"$py" - "$work/signal.wav" $length <<'PY'
import sys, numpy as np, soundfile as sf
k = np.arange(int(sys.argv[2]))
x = np.where(k >= 4096, ((k * 37) % 1024 - 512) / 2048, 0.0).astype(np.float32)
sf.write(sys.argv[1], x, 48000, subtype="FLOAT")
PY
ardour7-new_session -m 1 "$work/template" session >"$work/new.log" 2>&1 || { cat "$work/new.log"; exit 1; }
# module, its parameter (index among control inputs = value), and the render arguments.
cases=("ladder|0=7|Pitch=7V" "vx_smooth|0=2|Smooth Rate=2V" "B-Aleator|0=1|Mode=Gated" "contour|4=2|Mode=trapezoid")
failed=0
for entry in "${cases[@]}"; do
    IFS='|' read -r module params setting <<<"$entry"
    session=$work/$module
    rm -rf "$session"; cp -r "$work/template" "$session"
    for pass in 1 2; do
        reexport=$([ $pass = 2 ] && echo 1 || echo 0)
        if ! SESSION_DIR=$session SESSION_NAME=session PLUGIN=urn:voxhall:module:$module PARAMS=$params \
             LENGTH=$length OUT_DIR=$work OUT_NAME=$module.$pass REEXPORT=$reexport \
             ardour7-lua "$here/render.lua" >"$work/$module.$pass.log" 2>&1 ||
           ! grep -q '^done' "$work/$module.$pass.log"; then
            echo "$module pass $pass: ardour7-lua failed"; tail -5 "$work/$module.$pass.log"; failed=1; continue 2
        fi
    done
    if [ "$module" = ladder ]; then
        "$vxhost" render ladder "Signal=$work/signal.wav" "$setting" -o "$work/ladder.ref.wav" >/dev/null
        for pass in 1 2; do "$py" "$here/../same_audio.py" "$work/ladder.$pass.wav" "$work/ladder.ref.wav" || failed=1; done
    else
        for pass in 1 2; do
            "$py" -c "import sys, numpy as np, soundfile as sf; y = sf.read(sys.argv[1], dtype='float32')[0]
sys.exit(0 if np.isfinite(y).all() and np.abs(y).max() > 0 else sys.argv[1] + ': silent or not finite')" \
                "$work/$module.$pass.wav" || failed=1
        done
    fi
done
exit $failed
