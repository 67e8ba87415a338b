#!/usr/bin/python3
"""Compares the samples of two audio files bit for bit.
usage: same_audio.py GOT.wav EXPECTED.wav [--channel N] [--skip FRAMES] [--frames N]
--skip drops that many frames from the start of GOT (a host's or plug-in's latency); the
frames GOT has left (at most as many as EXPECTED has) are compared with the start of EXPECTED.
--gate IN.wav: for the random source's gated modes, whose noise depends on its seed: GOT
(after --skip) must be 0.0 exactly where IN is not above 0.0 and nonzero elsewhere.
With --gate, EXPECTED is not read."""
import argparse
import sys

import numpy as np
import soundfile as sf

parser = argparse.ArgumentParser()
parser.add_argument("got")
parser.add_argument("expected")
parser.add_argument("--channel", type=int, default=0)
parser.add_argument("--skip", type=int, default=0)
parser.add_argument("--frames", type=int, default=0)
parser.add_argument("--gate")
args = parser.parse_args()
got = sf.read(args.got, dtype="float32", always_2d=True)[0][args.skip:, args.channel]
if args.gate:
    gate = sf.read(args.gate, dtype="float32", always_2d=True)[0][:len(got), 0]
    wrong = np.flatnonzero((got[:len(gate)] == 0) != (gate <= 0))
    if len(wrong):
        sys.exit(f"{args.got}: frame {wrong[0]} is {got[wrong[0]]!r} where the gate is "
                 f"{gate[wrong[0]]!r} ({len(wrong)} frames wrong)")
    sys.exit(0)
expected = sf.read(args.expected, dtype="float32", always_2d=True)[0][:, 0]
n = args.frames or (min(len(got), len(expected)) if args.skip else len(expected))
got, expected = got[:n], expected[:n]
if len(got) != n or len(expected) != n:
    sys.exit(f"{args.got}: {len(got)} frames, {args.expected}: {len(expected)}, wanted {n}")
differ = np.flatnonzero(got.view(np.uint32) != expected.view(np.uint32))
if len(differ):
    i = differ[0]
    sys.exit(f"{args.got} differs from {args.expected} at frame {i}: {got[i]!r} vs {expected[i]!r} "
             f"({len(differ)} frames differ)")
