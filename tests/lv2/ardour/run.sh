#!/usr/bin/env bash
# Ardour 7 headless: for each module, a session with a track of VX Test Signal through the
# module's DAW form with one setting changed (and a track through contour's gate form set as the
# demo's denoiser, and one through the ladder with a factory preset loaded), exported as float
# WAV at one buffer size, saved, reloaded and exported again at another. Ardour resets every
# plug-in before an export, so both exports of a module must equal each other, bit for bit: the
# settings and the random source's seed came back from the session, and the host's buffer size
# changed nothing. They must also equal `vxhost render -b 64` (or `vxhost run` of the denoiser
# patch) of the same signal and settings one grid cell later. Not the smoother's: Ardour runs
# the plug-ins for a varying number of samples before an export's first one (silence, the
# transport not rolling yet), and the smoother's segments count from activation; its exports
# must be finite and not silent.
# usage: run.sh WORK_DIR VXHOST
set -euo pipefail
work=$1/ardour; vxhost=$2
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
mkdir -p "$work"
# Ardour writes into its configuration folder: give it a copy of ours.
cp -r "$here/config" "$work/config"
export XDG_CONFIG_HOME=$work/config LV2_PATH=$LV2_PATH:/usr/lib/lv2
length=24000
"$py" - "$work/signal.wav" $length <<'PY'
import sys, numpy as np, soundfile as sf
k = np.arange(int(sys.argv[2]))
x = np.where(k >= 4096, ((k * 37) % 1024 - 512) / 2048, 0.0).astype(np.float32)
sf.write(sys.argv[1], x, 48000, subtype="FLOAT")
PY
# name, URI, parameters (index among control inputs = value), and the same for vxhost render.
plugins="ladder urn:voxhall:module:ladder 0=1760;vx_smooth urn:voxhall:module:vx_smooth 0=2"
plugins+=";B-Aleator urn:voxhall:module:B-Aleator 0=2;contour urn:voxhall:module:contour 4=2"
# The gate form as the demo's denoiser: Denoise 0.1 V, Width 5 ms, Nopump 5 ms, RMS, trapezoid.
plugins+=";gate urn:voxhall:module:contour#gate 0=0.1,1=5,2=5,3=2,4=2"
# A factory preset, found by its label and loaded: its pitch is 220 Hz, 4 V.
plugins+=";preset urn:voxhall:module:ladder"
presets="preset Warm analog bass"
# No automation: Ardour 7 applies a point at the start of a cycle, without cutting the cycle
# there, and after a reload not at the same sample at every buffer size.
automate=""
# The two passes run at buffer sizes whose cycles the old bridge turned into different module
# runs: the exports must not differ.
buffers=(64 96)
# Ardour 7.3's headless session corrupts its own heap at random (SIGSEGV/SIGABRT from glibc's
# malloc checks, in about half the runs of both passes) with no plug-in at all, without the test
# signal script too. A pass that Ardour kills with a signal is run again; pass 1 from a new
# session, since it may have died after saving some of it. Any other failure counts at once.
attempts=6
run_pass() {  # run_pass PASS: ardour7-lua on the script; 0 done, 2 killed by a signal, 1 failed
    local pass=$1 rc=0
    if [ "$pass" = 1 ]; then
        rm -rf "$work/session"
        ardour7-new_session -m 1 "$work/session" session >"$work/new.log" 2>&1 || { cat "$work/new.log"; return 1; }
    fi
    SESSION_DIR=$work/session SESSION_NAME=session PLUGINS=$plugins AUTOMATE=$automate PRESETS=$presets \
        LENGTH=$length OUT_DIR=$work PASS=$pass BUFFER=${buffers[$((pass - 1))]} \
        REEXPORT=$([ "$pass" = 2 ] && echo 1 || echo 0) \
        ardour7-lua "$here/render.lua" >"$work/pass$pass.log" 2>&1 || rc=$?
    grep -q '^done' "$work/pass$pass.log" && return 0
    [ $rc -gt 128 ] && return 2
    return 1
}
for pass in 1 2; do
    for attempt in $(seq $attempts); do
        rc=0; run_pass $pass || rc=$?
        [ $rc = 2 ] || break
        echo "pass $pass: Ardour died of signal (attempt $attempt of $attempts): $(grep -m1 -E 'corrupt|free\(\)|invalid pointer' "$work/pass$pass.log" || echo SIGSEGV)" >&2
    done
    [ $rc = 0 ] || { echo "pass $pass: ardour7-lua failed"; tail -5 "$work/pass$pass.log"; exit 1; }
done
failed=0
# Ardour sees the latency each plug-in reports (the grid cell, and the gate form's 5 ms
# window: 239 samples more), and does not shift a track's export by it.
declare -A latency=([ladder]=64 [vx_smooth]=64 [B-Aleator]=64 [contour]=64 [gate]=303 [preset]=64)
for name in "${!latency[@]}"; do
    grep -q "^latency $name ${latency[$name]}$" "$work/pass2.log" || { echo "Ardour reports $(grep "^latency $name " "$work/pass2.log" || echo "no latency for $name")"; failed=1; }
done
# The random source's seed, as the session keeps it in the plug-in's state.
seed=$(grep -rhoE 'urn:voxhall:lv2:seed>? +"?-?[0-9]+' "$work/session" | grep -oE -- '-?[0-9]+$' | head -1 || true)
[ -n "$seed" ] || { echo "no random source seed in the saved session"; failed=1; seed=0; }
render() {  # render NAME OUTPUT ARGS...: the reference, as the plug-in runs it (64-sample blocks)
    local name=$1 output=$2; shift 2
    "$vxhost" render -b 64 -l ${length}smp "$name" "$@" -o "$output=$work/$name.ref.wav" >/dev/null
}
render ladder Output "Signal=$work/signal.wav" Pitch=7V
render B-Aleator Out "Gate=$work/signal.wav" Mode=Mixed --seed $((seed & 0xFFFFFFFF))
render contour Output "In=$work/signal.wav" Mode=trapezoid
"$vxhost" render -b 64 -l ${length}smp ladder "Signal=$work/signal.wav" Pitch=4V Resonance=4V \
    Emulate=Analog "Bass Boost=Extra" -o "$work/preset.ref.wav" >/dev/null
# The gate form against the denoiser patch: the trapezoid times the preroll.
cp "$here/../denoiser.json" "$work/" && ln -sf signal.wav "$work/input.wav"
"$vxhost" run "$work/denoiser.json" >/dev/null
for name in ladder B-Aleator contour gate preset; do
    "$py" "$here/../same_audio.py" "$work/$name.2.wav" "$work/$name.1.wav" || failed=1
    # The references hold the window's delay already (the patch's preroll): the grid cell is
    # what the plug-ins add.
    "$py" "$here/../same_audio.py" "$work/$name.1.wav" "$work/$name.ref.wav" --skip 64 || failed=1
done
for pass in 1 2; do
    "$py" -c "import sys, numpy as np, soundfile as sf; y = sf.read(sys.argv[1], dtype='float32')[0]
sys.exit(0 if np.isfinite(y).all() and np.abs(y).max() > 0 else sys.argv[1] + ': silent or not finite')" \
        "$work/vx_smooth.$pass.wav" || failed=1
done
exit $failed
