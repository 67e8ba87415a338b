#!/usr/bin/python3
"""Compares the samples of two audio files bit for bit.
usage: same_audio.py GOT.wav EXPECTED.wav [--channel N] [--skip FRAMES] [--frames N]
--skip drops that many frames from the start of GOT (a host's latency)."""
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
args = parser.parse_args()
got = sf.read(args.got, dtype="float32", always_2d=True)[0][args.skip:, args.channel]
expected = sf.read(args.expected, dtype="float32", always_2d=True)[0][:, 0]
n = args.frames or len(expected)
got, expected = got[:n], expected[:n]
if len(got) != n or len(expected) != n:
    sys.exit(f"{args.got}: {len(got)} frames, {args.expected}: {len(expected)}, wanted {n}")
differ = np.flatnonzero(got.view(np.uint32) != expected.view(np.uint32))
if len(differ):
    i = differ[0]
    sys.exit(f"{args.got} differs from {args.expected} at frame {i}: {got[i]!r} vs {expected[i]!r} "
             f"({len(differ)} frames differ)")
