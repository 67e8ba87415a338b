#!/usr/bin/python3
"""Plays a WAV file into one JACK port and records other ports in the same process callback,
so that what comes back is aligned to the sample: a plug-in client fed by us is heard one
period later. Run JACK in freewheel mode so that no xrun can drop or repeat a period.

usage: jack_roundtrip.py OUT.wav --play IN.wav=CLIENT:PORT --rec CLIENT:PORT [--rec ...]
OUT.wav gets one channel per --rec: the frames from the callback where playback starts on,
input length plus --tail.
"""
import argparse
import threading

import jack
import numpy as np
import soundfile as sf

parser = argparse.ArgumentParser()
parser.add_argument("out")
parser.add_argument("--play", required=True)
parser.add_argument("--rec", action="append", required=True)
parser.add_argument("--tail", type=int, default=2048)
args = parser.parse_args()

client = jack.Client("roundtrip", no_start_server=True)
source, destination = args.play.split("=", 1)
signal, rate = sf.read(source, dtype="float32")
if rate != client.samplerate:
    raise SystemExit(f"{source}: {rate} Hz, JACK runs at {client.samplerate} Hz")
player = client.outports.register("play")
recorders = [client.inports.register(f"rec{i}") for i in range(len(args.rec))]
frames = len(signal) + args.tail
recorded = np.zeros((frames, len(recorders)), np.float32)
position = 0
go = threading.Event()
finished = threading.Event()


@client.set_process_callback
def process(n):
    global position
    out = player.get_array()
    if not go.is_set() or finished.is_set():
        out[:] = 0
        return
    piece = signal[position:position + n]
    out[:len(piece)] = piece
    out[len(piece):] = 0
    m = min(n, frames - position)
    for k, port in enumerate(recorders):
        recorded[position:position + m, k] = port.get_array()[:m]
    position += n
    if position >= frames:
        finished.set()


with client:
    client.connect(player, destination)
    for port, name in zip(recorders, args.rec):
        client.connect(name, port)
    client.set_freewheel(True)
    go.set()
    if not finished.wait(60):
        raise SystemExit("timeout")
    client.set_freewheel(False)
    period = client.blocksize
sf.write(args.out, recorded, int(rate), subtype="FLOAT")
print(period)
