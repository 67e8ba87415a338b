#!/usr/bin/python3
"""Pictures for vxhost: waveforms, spectrograms and magnitude responses.

vxhost runs this script with the system's python3 (it needs matplotlib and numpy):

  vxplot.py overview OUT.png TITLE DATA.json
  vxplot.py waves    OUT.png TITLE START END LABEL=FILE.wav [+LABEL=FILE.wav ...]
  vxplot.py sweep    OUT.png TITLE INPUT.wav OUTPUT.wav
  vxplot.py response OUT.png TITLE DATA.csv

"overview" draws a render reduced by vxhost to the lowest and highest value of each column
(vxhost/WaveOverview.h): a panel for every channel of every input and output, so it takes the
same time and memory for an hour as for a second. In "waves" each LABEL=FILE (the first
channel of a WAV file, read whole: for short files) gets a panel of its own; +LABEL=FILE draws
into the panel above. START and END are seconds (END 0: to the end). The picture is always
written as PNG, whatever OUT is called, so vxhost can write it under a temporary name first.
"""

import json
import struct
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
except ImportError as error:
    sys.stderr.write(
        "matplotlib/numpy are not available to %s (%s); install python3-matplotlib\n"
        % (sys.executable, error)
    )
    sys.exit(3)


def read_wav(path):
    """The first channel of a PCM or float WAV file, as float64, and its sample rate."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    pos = 12
    fmt = None
    samples = None
    while pos + 8 <= len(data):
        chunk, size = struct.unpack("<4sI", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE and len(body) >= 26:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("%s has no audio data" % path)
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        values = np.frombuffer(samples[: len(samples) // 4 * 4], dtype="<f4").astype(np.float64)
    elif tag == 1 and bits == 16:
        values = np.frombuffer(samples[: len(samples) // 2 * 2], dtype="<i2") / 32768.0
    elif tag == 1 and bits == 24:
        raw = np.frombuffer(samples[: len(samples) // 3 * 3], dtype=np.uint8).reshape(-1, 3)
        ints = raw[:, 0].astype(np.int32) | (raw[:, 1].astype(np.int32) << 8) | (
            raw[:, 2].astype(np.int32) << 16
        )
        ints = np.where(ints >= 1 << 23, ints - (1 << 24), ints)
        values = ints / float(1 << 23)
    elif tag == 1 and bits == 32:
        values = np.frombuffer(samples[: len(samples) // 4 * 4], dtype="<i4") / 2147483648.0
    else:
        raise ValueError("%s: unsupported WAV format %d/%d bits" % (path, tag, bits))
    return values[::channels], rate


def waves(out, title, start, end, panels_text):
    panels = []
    for text in panels_text:
        overlay = text.startswith("+")
        label, path = text.lstrip("+").split("=", 1)
        if overlay and panels:
            panels[-1].append((label, path))
        else:
            panels.append([(label, path)])
    fig, axes = plt.subplots(len(panels), 1, figsize=(10, 2.2 * len(panels) + 0.8), sharex=True,
                             squeeze=False)
    for ax, panel in zip(axes[:, 0], panels):
        for label, path in panel:
            values, rate = read_wav(path)
            first = int(start * rate)
            last = len(values) if end <= 0 else min(len(values), int(end * rate))
            t = np.arange(first, last) / rate
            ax.plot(t, values[first:last] * 10.0, linewidth=0.8, label=label)
        ax.set_ylabel("volts")
        ax.grid(True, alpha=0.3)
        ax.legend(loc="upper right", fontsize="small")
    axes[-1, 0].set_xlabel("seconds")
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(out, format="png", dpi=100)


def overview(out, title, data_path):
    with open(data_path) as f:
        data = json.load(f)
    rate = float(data["sample_rate"])
    frames = int(data["frames"])
    columns = int(data["columns"])
    traces = data["traces"]
    if columns < 1 or not traces:
        raise ValueError("%s: nothing to draw" % data_path)
    # Each column is drawn at the middle of its samples (ceil(c * frames / columns) onwards),
    # so a column of one sample sits at that sample's time.
    edges = (np.arange(columns + 1, dtype=np.int64) * frames + columns - 1) // columns
    t = (edges[:-1] + edges[1:] - 1) / 2.0 / rate
    # Inputs fed the same (several modules listening to one output) share a panel.
    merged = []
    for trace in traces:
        same = [m for m in merged if m["kind"] == "input" == trace["kind"]
                and m["source"] == trace["source"] and m["minimum"] == trace["minimum"]
                and m["maximum"] == trace["maximum"]]
        if same:
            same[0]["name"] += ", " + trace["name"]
        else:
            merged.append(dict(trace))
    panels = []
    for trace in merged:
        arrow = " \u2190 " if trace["kind"] == "input" else " \u2192 "
        label = trace["name"] + (arrow + trace["source"] if trace["source"] else "")
        channels = len(trace["minimum"])
        for c in range(channels):
            panels.append((label + ("  (channel %d of %d)" % (c + 1, channels)
                                    if channels > 1 else ""),
                           trace, c))
    fig, axes = plt.subplots(len(panels), 1, figsize=(10, 1.5 * len(panels) + 0.9),
                             sharex=True, squeeze=False)
    for ax, (label, trace, c) in zip(axes[:, 0], panels):
        # null (a column without a finite value) becomes NaN, a gap in the drawing.
        low = np.array(trace["minimum"][c], dtype=np.float64)
        high = np.array(trace["maximum"][c], dtype=np.float64)
        colour = "C0" if trace["kind"] == "input" else "C3"
        # Samples are drawn in volts (1.0 is 10 V); the items of a list pin as they are.
        scale = 1.0 if trace["items"] else 10.0
        # Where a column spans many samples the band between its lowest and highest value
        # shows; where it holds one, the two lines meet into the waveform itself.
        ax.fill_between(t, low * scale, high * scale, color=colour, linewidth=0.0, alpha=0.6)
        ax.plot(t, low * scale, color=colour, linewidth=0.6)
        ax.plot(t, high * scale, color=colour, linewidth=0.6)
        ax.set_ylabel("item" if trace["items"] else "volts")
        ax.set_title(label, loc="left", fontsize="small")
        ax.grid(True, alpha=0.3)
    axes[-1, 0].set_xlim(0.0, frames / rate)
    axes[-1, 0].set_xlabel("seconds")
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(out, format="png", dpi=100)


def sweep(out, title, input_path, output_path):
    fig, axes = plt.subplots(3, 1, figsize=(10, 8), sharex=True)
    for ax, (label, path) in zip(axes[:2], (("input", input_path), ("output", output_path))):
        values, rate = read_wav(path)
        ax.plot(np.arange(len(values)) / rate, values * 10.0, linewidth=0.3)
        ax.set_ylabel(label + " (V)")
        ax.grid(True, alpha=0.3)
    values, rate = read_wav(output_path)
    axes[2].specgram(values + 1e-12, NFFT=2048, Fs=rate, noverlap=1536, cmap="magma",
                     vmin=-140)
    axes[2].set_yscale("symlog", linthresh=200)
    axes[2].set_ylim(20, rate / 2)
    axes[2].set_ylabel("output Hz")
    axes[2].set_xlabel("seconds")
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(out, format="png", dpi=100)


def response(out, title, csv_path):
    with open(csv_path) as f:
        header = f.readline().strip().split(",")
        rows = [list(map(float, line.split(","))) for line in f if line.strip()]
    data = np.array(rows)
    fig, ax = plt.subplots(figsize=(10, 5.5))
    for column in range(1, data.shape[1]):
        label = header[column]
        ax.semilogx(data[:, 0], data[:, column], label=label)
    ax.set_xlabel("Hz")
    ax.set_ylabel("dB")
    top = np.nanmax(data[:, 1:])
    ax.set_ylim(max(np.nanmin(data[:, 1:]), top - 100), top + 6)
    ax.grid(True, which="both", alpha=0.3)
    if data.shape[1] > 2:
        ax.legend()
    ax.set_title(title)
    fig.tight_layout()
    fig.savefig(out, format="png", dpi=100)


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    mode, out, title = argv[1], argv[2], argv[3]
    if mode == "overview" and len(argv) == 5:
        overview(out, title, argv[4])
    elif mode == "waves" and len(argv) >= 7:
        waves(out, title, float(argv[4]), float(argv[5]), argv[6:])
    elif mode == "sweep" and len(argv) == 6:
        sweep(out, title, argv[4], argv[5])
    elif mode == "response" and len(argv) == 5:
        response(out, title, argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError) as error:
        sys.stderr.write("%s\n" % error)
        sys.exit(1)
