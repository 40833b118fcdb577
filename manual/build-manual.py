#!/usr/bin/python3
"""Builds the OPX-7 user manual: manual/OPX-7.md -> HTML -> PDF (python3-markdown, WeasyPrint).

    /usr/bin/python3 manual/build-manual.py --build-dir BUILD --out BUILD/manual/OPX-7.pdf

Every figure and every number in the manual that describes the sound is measured here, at
build time, with the product's own tools from BUILD: the panel picture by the artwork tool,
the factory programs by `opx7-render --list-presets`, the static curves by
`opx7-render --curve-csv`, the rest by rendering test signals written below through
`opx7-render` and measuring what comes out. Everything generated goes under BUILD/manual/.

The text refers to generated material with {{name}} markers; a marker nobody filled stops
the build, so the text can never show a stale or missing figure.
"""

import argparse
import array
import concurrent.futures
import csv
import html
import importlib.util
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent
REPOSITORY = SOURCE_DIR.parent
RESOURCES = REPOSITORY / "resources"

RENDERER = Path("tools/render/opx7-render")
ARTWORK = Path("tools/artwork/opx7_artwork_artefacts/Release/opx7_artwork")

RATE = 48000
TONE_HZ = 1000.0

# Settings of the static-curve figures: enough Peak Reduction settings to show how the
# knob moves the curve, in both modes.
CURVE_SETTINGS = [40, 60, 80, 100]
CURVE_MODES = ["compress", "limit"]

# The tone burst: long enough at the quiet level before the burst for the cell to settle,
# and after it for the slow end of the release to show.
BURST_PEAK_REDUCTION = 70
BURST_QUIET_DBFS = -30.0
BURST_LOUD_DBFS = -6.0
BURST_BEFORE_S, BURST_LENGTH_S, BURST_AFTER_S = 2.0, 1.0, 4.0
BURST_BLOCK = 64  # samples per block: the gain-reduction trace's time resolution

# Whether the cell remembers how long the level was high: bursts of these lengths, the same
# levels and setting as the tone burst, and the reduction left above rest this long after
# each. The text says the release does not depend on the length; a model that grew such a
# memory would move the readings apart by more than the tolerance and stop the build.
MEMORY_BURSTS_S = [0.05, 1.0, 5.0]
MEMORY_READINGS_S = [0.1, 0.3, 1.0]
MEMORY_TOLERANCE_DB = 0.05

# The linked stereo sidechain: one tone in both channels, in phase and in opposite phase.
STEREO_PEAK_REDUCTION = 100
STEREO_DBFS = -18.0
STEREO_S = 1.0

# The frequency response: stepped tones at a level the cell ignores at Peak Reduction 0.
RESPONSE_TONES = 30
RESPONSE_LOW_HZ, RESPONSE_HIGH_HZ = 20.0, 20000.0
RESPONSE_DBFS = -30.0
RESPONSE_TONE_S, RESPONSE_GAP_S = 0.5, 0.1
RESPONSE_RATES = [48000, 44100, 96000]

# The Gain knob's calibration: a tone quiet enough that Gain 100 stays under full scale.
GAIN_SETTINGS = [0, 25, 50, 75, 100]
GAIN_TEST_DBFS = -50.0

# The factory programs are voiced for quiet material; they are measured there and 6 dB hotter.
PROGRAM_LEVELS_DBFS = [-24.0, -18.0]
PROGRAM_SEGMENT_S = 4.0

# Colours of the charts, in the manual's palette (see manual.css).
INK = "#1d1b19"
GRID = "#dedad2"
AXIS = "#8a857c"
SERIES = ["#1d1b19", "#b3261e", "#c98a1a", "#3f6e8c", "#6b8f4e"]


class BuildError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Running the product's tools


def run(command, what):
    """Runs a tool; a failure stops the build with the tool's own words."""
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True)
    if result.returncode != 0:
        message = (result.stderr.strip() or result.stdout.strip() or "no message").splitlines()
        raise BuildError(f"{what} failed (exit status {result.returncode}): {message[-1]}\n  command: "
                         + " ".join(str(c) for c in command))
    return result.stdout


def render(renderer, source, target, *options):
    return run([renderer, source, target, "--quiet", *options], f"rendering {Path(source).name}")


def measure_curve(renderer, csv_path, mode, peak_reduction):
    command = [renderer, "--curve-csv", csv_path, "--mode", mode, "--peak-reduction", peak_reduction, "--quiet"]
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True)
    if result.returncode != 0:
        if "unknown option" in result.stderr:
            raise BuildError(f"{renderer} has no static-curve measurement (--curve-csv): the manual's "
                             "curve figures need an opx7-render built with it")
        raise BuildError(f"measuring the static curve failed: {result.stderr.strip()}")
    return read_curve(csv_path)


def read_curve(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    expected = {"input_dbfs_rms", "output_dbfs_rms", "gain_reduction_db"}
    if not rows or not expected <= set(rows[0]):
        raise BuildError(f"{path}: not the static curve's columns ({', '.join(sorted(expected))})")
    return [(float(r["input_dbfs_rms"]), float(r["output_dbfs_rms"]), float(r["gain_reduction_db"])) for r in rows]


def read_gain_reduction(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows or "time_s" not in rows[0] or "gain_reduction_db" not in rows[0]:
        raise BuildError(f"{path}: not a gain-reduction trace (time_s, gain_reduction_db)")
    return [(float(r["time_s"]), float(r["gain_reduction_db"])) for r in rows]


PRESET_LINE = re.compile(r"^\s*(\d+)\s+(\S+)\s+Power\s+(\S+)\s+Gain\s+([\d.]+)\s+PeakRedc\s+([\d.]+)\s+Mode\s+(\S+)\s*$")


def parse_presets(text):
    presets = []
    for line in text.splitlines():
        if not line.strip():
            continue
        match = PRESET_LINE.match(line)
        if match is None:
            raise BuildError(f"opx7-render --list-presets gave a line this script cannot read: {line!r}")
        number, name, power, gain, peak, mode = match.groups()
        presets.append({"number": int(number), "name": name, "power": power, "gain": float(gain),
                        "peak": float(peak), "mode": mode})
    if not presets:
        raise BuildError("opx7-render --list-presets listed no programs")
    return presets


# ---------------------------------------------------------------------------------------------
# Test signals and their measurement (the standard library only)


def rms_amplitude(dbfs_rms):
    """Peak amplitude of a sine whose RMS level is dbfs_rms (full scale = 1.0)."""
    return math.sqrt(2.0) * 10.0 ** (dbfs_rms / 20.0)


def write_wav(path, samples, rate, channels=1):
    """32-bit float WAV, so the test signals carry no quantisation of their own (the wave
    module writes integer PCM only); with channels > 1, samples are interleaved frames."""
    values = array.array("f", samples)
    if sys.byteorder != "little":
        values.byteswap()
    body = values.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    fact = struct.pack("<I", len(values) // channels)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(fact) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"fact" + struct.pack("<I", len(fact)) + fact)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """First channel of a WAV as floats: 16/24/32-bit PCM or 32-bit float (what --bits 32f
    writes; the wave module reads PCM only)."""
    data = Path(path).read_bytes()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise BuildError(f"{path}: not a WAV file")
    position, fmt, body = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        if chunk == b"fmt ":
            fmt = data[position + 8:position + 8 + size]
        elif chunk == b"data":
            body = data[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise BuildError(f"{path}: no fmt or data chunk")
    tag, channels, rate = struct.unpack_from("<HHI", fmt, 0)
    bits = struct.unpack_from("<H", fmt, 14)[0]
    if tag == 0xFFFE:
        tag = struct.unpack_from("<H", fmt, 24)[0]
    if tag == 3 and bits == 32:
        values = array.array("f")
        values.frombytes(body[:len(body) - len(body) % 4])
    elif tag == 1 and bits in (16, 24, 32):
        width = bits // 8
        if width == 3:
            widened = bytearray(len(body) // 3 * 4)
            widened[1::4], widened[2::4], widened[3::4] = body[0::3], body[1::3], body[2::3]
            body, width = bytes(widened), 4
        values = array.array("h" if width == 2 else "i")
        values.frombytes(body[:len(body) - len(body) % width])
        scale = 1.0 / (32768.0 if width == 2 else 2147483648.0)
        values = array.array("d", (v * scale for v in values))
    else:
        raise BuildError(f"{path}: sample format {tag}/{bits} bits is not read here")
    if sys.byteorder != "little":
        values.byteswap()
    return list(values[0::channels]), rate


def rms(values, start, end):
    if end <= start:
        return 0.0
    return math.sqrt(math.fsum(v * v for v in values[start:end]) / (end - start))


def db(linear):
    return 20.0 * math.log10(linear) if linear > 0.0 else float("-inf")


def sine_segments(segments, rate):
    """Concatenated 1 kHz (or given) sines, each segment (seconds, dBFS RMS or None for
    silence, frequency); the phase runs on across segments so level steps do not click."""
    out, n = [], 0
    for seconds, level, frequency in segments:
        count = int(round(seconds * rate))
        if level is None:
            out.extend([0.0] * count)
        else:
            a, w = rms_amplitude(level), 2.0 * math.pi * frequency / rate
            out.extend(a * math.sin(w * (n + k)) for k in range(count))
        n += count
    return out


# ---------------------------------------------------------------------------------------------
# The measurements


def render_burst(renderer, work, name, length, after, *options):
    """The quiet tone, a loud burst of the given length, the quiet tone again; returns the
    source, the output and the gain-reduction trace."""
    segments = [(BURST_BEFORE_S, BURST_QUIET_DBFS, TONE_HZ), (length, BURST_LOUD_DBFS, TONE_HZ),
                (after, BURST_QUIET_DBFS, TONE_HZ)]
    source, target, trace = work / f"{name}-in.wav", work / f"{name}-out.wav", work / f"{name}.csv"
    write_wav(source, sine_segments(segments, RATE), RATE)
    render(renderer, source, target, "--peak-reduction", BURST_PEAK_REDUCTION, "--block", BURST_BLOCK,
           "--bits", "32f", "--gr-csv", trace, *options)
    return source, target, read_gain_reduction(trace)


def reading_before(trace, t):
    return [g for (s, g) in trace if s <= t][-1]


def measure_burst(renderer, work):
    source, target, trace = render_burst(renderer, work, "burst", BURST_LENGTH_S, BURST_AFTER_S,
                                         "--plot", work / "burst.png")
    inp, _ = read_wav(source)
    out, _ = read_wav(target)

    window = RATE // 200  # 5 ms: five cycles of the tone
    envelope = []
    for start in range(0, min(len(inp), len(out)) - window + 1, window):
        t = (start + window / 2) / RATE
        envelope.append((t, db(rms(inp, start, start + window)), db(rms(out, start, start + window))))

    onset, end = BURST_BEFORE_S, BURST_BEFORE_S + BURST_LENGTH_S
    rest = reading_before(trace, onset)
    top = reading_before(trace, end)
    attack_to = rest + 0.9 * (top - rest)
    attack = next(s for (s, g) in trace if s > onset and g >= attack_to) - onset
    half = next(s for (s, g) in trace if s > end and g <= rest + 0.5 * (top - rest)) - end
    within = next((s for (s, g) in trace if s > end and g <= rest + 1.0), None)
    within_tenth = next((s for (s, g) in trace if s > end and g <= rest + 0.1), None)
    return {"trace": trace, "envelope": envelope, "rest": rest, "top": top, "attack": attack, "half": half,
            "within": None if within is None else within - end,
            "within_tenth": None if within_tenth is None else within_tenth - end}


def measure_release(renderer, work, length):
    """The reduction left above its level before the burst, MEMORY_READINGS_S after a burst
    of the given length."""
    _, _, trace = render_burst(renderer, work, f"memory-{length:g}s", length, max(MEMORY_READINGS_S) + 0.1)
    end, rest = BURST_BEFORE_S + length, reading_before(trace, BURST_BEFORE_S)
    return [reading_before(trace, end + d) - rest for d in MEMORY_READINGS_S]


def measure_stereo_sidechain(renderer, work):
    """The deepest reduction of one tone in both channels, in phase and with one channel
    inverted: the linked sidechain hears the channels' mean, where opposite phases cancel."""
    tone = sine_segments([(STEREO_S, STEREO_DBFS, TONE_HZ)], RATE)
    deepest = {}
    for name, sign in (("in phase", 1.0), ("opposite phase", -1.0)):
        stem = "stereo-" + name.replace(" ", "-")
        write_wav(work / f"{stem}-in.wav", [v for x in tone for v in (x, sign * x)], RATE, channels=2)
        render(renderer, work / f"{stem}-in.wav", work / f"{stem}-out.wav", "--peak-reduction",
               STEREO_PEAK_REDUCTION, "--bits", "32f", "--gr-csv", work / f"{stem}.csv")
        deepest[name] = max(g for _, g in read_gain_reduction(work / f"{stem}.csv"))
    return deepest


def measure_response(renderer, work, rate):
    ratio = (RESPONSE_HIGH_HZ / RESPONSE_LOW_HZ) ** (1.0 / (RESPONSE_TONES - 1))
    frequencies = [RESPONSE_LOW_HZ * ratio ** i for i in range(RESPONSE_TONES)]
    segments, windows, position = [], [], 0
    tone_n, gap_n = int(RESPONSE_TONE_S * rate), int(RESPONSE_GAP_S * rate)
    for f in frequencies:
        segments += [(tone_n / rate, RESPONSE_DBFS, f), (gap_n / rate, None, f)]
        # A whole number of cycles at the tone's end, where everything has settled.
        cycles = max(5, round(0.25 * f))
        length = int(round(cycles * rate / f))
        windows.append((position + tone_n - length, position + tone_n))
        position += tone_n + gap_n
    source, target = work / f"response-{rate}-in.wav", work / f"response-{rate}-out.wav"
    write_wav(source, sine_segments(segments, rate), rate)
    trace_path = work / f"response-{rate}.csv"
    render(renderer, source, target, "--peak-reduction", 0, "--bits", "32f", "--gr-csv", trace_path)
    inp, _ = read_wav(source)
    out, _ = read_wav(target)
    deepest = max(g for _, g in read_gain_reduction(trace_path))
    return [(f, db(rms(out, a, b)) - db(rms(inp, a, b))) for f, (a, b) in zip(frequencies, windows)], deepest


def measure_gain_knob(renderer, work):
    source = work / "gain-in.wav"
    seconds = 1.0
    write_wav(source, sine_segments([(seconds, GAIN_TEST_DBFS, TONE_HZ)], RATE), RATE)
    inp, _ = read_wav(source)
    a, b = len(inp) // 2, len(inp)
    results = []
    for gain in GAIN_SETTINGS:
        target = work / f"gain-{gain}-out.wav"
        render(renderer, source, target, "--gain", gain, "--peak-reduction", 0, "--bits", "32f")
        out, _ = read_wav(target)
        results.append((gain, db(rms(out, a, b)) - db(rms(inp, a, b))))
    return results


def measure_leveling_against_gain(renderer, work):
    """The deepest reduction of one loud tone at two Gain settings: the text says Gain does not
    change the amount of leveling (the sidechain listens before the Gain control)."""
    source = work / "leveling-in.wav"
    write_wav(source, sine_segments([(1.0, -18.0, TONE_HZ)], RATE), RATE)
    deepest = {}
    for gain in (GAIN_SETTINGS[1], GAIN_SETTINGS[-2]):
        trace = work / f"leveling-gain-{gain}.csv"
        render(renderer, source, work / f"leveling-gain-{gain}-out.wav", "--gain", gain, "--peak-reduction",
               BURST_PEAK_REDUCTION, "--bits", "32f", "--gr-csv", trace)
        deepest[gain] = max(g for _, g in read_gain_reduction(trace))
    return deepest


def measure_program(renderer, sources, work, preset):
    """Each level from silence, as a tone starts in a session: its peak while the cell is still
    catching it, and its level, reduction and peak once settled (the last 0.25 s)."""
    n, tail = int(PROGRAM_SEGMENT_S * RATE), RATE // 4
    readings = []
    for level, source in zip(PROGRAM_LEVELS_DBFS, sources):
        stem = f"program-{preset['number']}-at{level:g}"
        target, trace_path = work / f"{stem}-out.wav", work / f"{stem}.csv"
        render(renderer, source, target, "--program", preset["number"], "--bits", "32f", "--gr-csv", trace_path)
        out, _ = read_wav(target)
        reductions = [g for (t, g) in read_gain_reduction(trace_path)
                      if PROGRAM_SEGMENT_S - 0.25 < t <= PROGRAM_SEGMENT_S]
        readings.append({"rms": db(rms(out, n - tail, n)), "reduction": sum(reductions) / len(reductions),
                         "peak": db(max(abs(x) for x in out[:n])),
                         "settled_peak": db(max(abs(x) for x in out[n - tail:n]))})
    return readings


# ---------------------------------------------------------------------------------------------
# Charts: SVG in the manual's style


def nice_step(span, count):
    raw = span / max(1, count)
    magnitude = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if m * magnitude >= raw:
            return m * magnitude
    return 10 * magnitude


def fmt_number(v):
    if abs(v - round(v)) < 1e-9:
        return f"{int(round(v))}".replace("-", "\u2212")
    return f"{v:g}".replace("-", "\u2212")


def fmt_frequency(f):
    return f"{f / 1000:g}k" if f >= 1000 else f"{f:g}"


class Chart:
    """One plot area with its axes; several can share an SVG (side by side or stacked)."""

    def __init__(self, x, y, width, height, xrange, yrange, xticks, yticks, xlabel, ylabel,
                 xlog=False, xtick_text=fmt_number, title=None):
        self.x, self.y, self.w, self.h = x, y, width, height
        self.xrange, self.yrange, self.xlog = xrange, yrange, xlog
        self.xticks, self.yticks, self.xtick_text = xticks, yticks, xtick_text
        self.xlabel, self.ylabel, self.title = xlabel, ylabel, title
        self.parts, self.legend = [], []

    def px(self, v):
        lo, hi = self.xrange
        if self.xlog:
            v, lo, hi = math.log10(v), math.log10(lo), math.log10(hi)
        return self.x + (v - lo) / (hi - lo) * self.w

    def py(self, v):
        lo, hi = self.yrange
        v = max(lo, min(hi, v))
        return self.y + self.h - (v - lo) / (hi - lo) * self.h

    def line(self, points, colour, label=None, dash=None, width=1.8, markers=False):
        visible = [(a, b) for a, b in points if math.isfinite(b)]
        path = " ".join(f"{'M' if i == 0 else 'L'}{self.px(a):.2f},{self.py(b):.2f}" for i, (a, b) in enumerate(visible))
        dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
        self.parts.append(f'<path d="{path}" fill="none" stroke="{colour}" stroke-width="{width}" '
                          f'stroke-linejoin="round" stroke-linecap="round"{dash_attr}/>')
        if markers:
            self.parts += [f'<circle cx="{self.px(a):.2f}" cy="{self.py(b):.2f}" r="2.4" fill="{colour}"/>' for a, b in visible]
        if label:
            self.legend.append((label, colour, dash))

    def band(self, x0, x1, colour):
        self.parts.append(f'<rect x="{self.px(x0):.2f}" y="{self.y}" width="{self.px(x1) - self.px(x0):.2f}" '
                          f'height="{self.h}" fill="{colour}"/>')

    def svg(self, legend_at="top-left"):
        s = []
        if self.title:
            s.append(f'<text x="{self.x}" y="{self.y - 9}" class="title">{html.escape(self.title)}</text>')
        for t in self.xticks:
            X = self.px(t)
            s.append(f'<line x1="{X:.2f}" y1="{self.y}" x2="{X:.2f}" y2="{self.y + self.h}" stroke="{GRID}" stroke-width="0.7"/>')
            s.append(f'<text x="{X:.2f}" y="{self.y + self.h + 14}" text-anchor="middle">{self.xtick_text(t)}</text>')
        for t in self.yticks:
            Y = self.py(t)
            s.append(f'<line x1="{self.x}" y1="{Y:.2f}" x2="{self.x + self.w}" y2="{Y:.2f}" stroke="{GRID}" stroke-width="0.7"/>')
            s.append(f'<text x="{self.x - 6}" y="{Y + 3.8:.2f}" text-anchor="end">{fmt_number(t)}</text>')
        s.append(f'<clipPath id="clip{id(self)}"><rect x="{self.x}" y="{self.y}" width="{self.w}" height="{self.h}"/></clipPath>')
        s.append(f'<g clip-path="url(#clip{id(self)})">' + "".join(self.parts) + "</g>")
        s.append(f'<rect x="{self.x}" y="{self.y}" width="{self.w}" height="{self.h}" fill="none" stroke="{AXIS}" stroke-width="0.9"/>')
        s.append(f'<text x="{self.x + self.w / 2:.1f}" y="{self.y + self.h + 31}" text-anchor="middle" class="label">{html.escape(self.xlabel)}</text>')
        cy = self.y + self.h / 2
        s.append(f'<text transform="translate({self.x - 36},{cy:.1f}) rotate(-90)" text-anchor="middle" class="label">{html.escape(self.ylabel)}</text>')
        if self.legend:
            rows = len(self.legend)
            box_w = 12 + max(len(label) for label, _, _ in self.legend) * 5.6 + 30
            box_h = rows * 14 + 8
            if legend_at == "top-left":
                lx, ly = self.x + 8, self.y + 8
            elif legend_at == "bottom-right":
                lx, ly = self.x + self.w - box_w - 8, self.y + self.h - box_h - 8
            else:
                lx, ly = self.x + self.w - box_w - 8, self.y + 8
            s.append(f'<rect x="{lx:.1f}" y="{ly:.1f}" width="{box_w:.1f}" height="{box_h}" fill="white" fill-opacity="0.92" stroke="{GRID}" stroke-width="0.7"/>')
            for i, (label, colour, dash) in enumerate(self.legend):
                yy = ly + 11 + i * 14
                dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
                s.append(f'<line x1="{lx + 6:.1f}" y1="{yy - 3.5:.1f}" x2="{lx + 28:.1f}" y2="{yy - 3.5:.1f}" stroke="{colour}" stroke-width="1.8"{dash_attr}/>')
                s.append(f'<text x="{lx + 34:.1f}" y="{yy:.1f}">{html.escape(label)}</text>')
        return "".join(s)


def svg_document(width, height, charts_svg):
    style = (f"text {{ font-family: 'Source Sans Pro', sans-serif; font-size: 10.5px; fill: {INK}; }} "
             ".label { font-size: 11.5px; } .title { font-size: 12.5px; font-weight: bold; }")
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height}" width="{width}" height="{height}">'
            f"<style>{style}</style>{charts_svg}</svg>")


def ticks(lo, hi, step):
    first = math.ceil(lo / step - 1e-9) * step
    out, v = [], first
    while v <= hi + 1e-9:
        out.append(round(v, 9))
        v += step
    return out


def curve_figures(curves, work):
    """Output level and gain reduction against input level, Compress and Limit side by side."""
    all_in = [p[0] for c in curves.values() for p in c]
    all_out = [p[1] for c in curves.values() for p in c]
    all_gr = [p[2] for c in curves.values() for p in c]
    xlo, xhi = min(all_in), max(all_in)
    ylo = math.floor(min(min(all_out), xlo) / 10) * 10
    yhi = math.ceil(max(max(all_out), xhi) / 10) * 10
    grhi = math.ceil(max(all_gr) / 5) * 5
    xt = ticks(xlo, xhi, 10)

    transfer, reduction = [], []
    for column, mode in enumerate(CURVE_MODES):
        x = 60 + column * 330
        t = Chart(x, 26, 270, 250, (xlo, xhi), (ylo, yhi), xt, ticks(ylo, yhi, 10),
                  "Input level (dBFS RMS)", "Output level (dBFS RMS)", title=mode.capitalize())
        t.line([(xlo, xlo), (xhi, xhi)], AXIS, "unity (no change)", dash="4 3", width=1.0)
        r = Chart(x, 26, 270, 200, (xlo, xhi), (0, grhi), xt, ticks(0, grhi, 5),
                  "Input level (dBFS RMS)", "Gain reduction (dB)", title=mode.capitalize())
        for i, setting in enumerate(CURVE_SETTINGS):
            c = curves[(mode, setting)]
            label = f"Peak Reduction {setting}"
            t.line([(p[0], p[1]) for p in c], SERIES[i % len(SERIES)], label)
            r.line([(p[0], p[2]) for p in c], SERIES[i % len(SERIES)], label)
        transfer.append(t.svg("top-left"))
        reduction.append(r.svg("top-left"))
    (work / "curve-transfer.svg").write_text(svg_document(660, 320, "".join(transfer)))
    (work / "curve-reduction.svg").write_text(svg_document(660, 270, "".join(reduction)))


def burst_figure(burst, work):
    env, trace = burst["envelope"], burst["trace"]
    total = BURST_BEFORE_S + BURST_LENGTH_S + BURST_AFTER_S
    levels = [v for (_, a, b) in env for v in (a, b) if math.isfinite(v)]
    ylo, yhi = math.floor(min(levels) / 10) * 10, math.ceil(max(levels) / 10) * 10
    grhi = math.ceil(max(g for _, g in trace) / 5) * 5
    xt = ticks(0, total, 1)
    top = Chart(60, 14, 580, 170, (0, total), (ylo, yhi), xt, ticks(ylo, yhi, 10), "Time (s)", "Level (dBFS RMS)")
    top.band(BURST_BEFORE_S, BURST_BEFORE_S + BURST_LENGTH_S, "#f3ede2")
    top.line([(t, a) for (t, a, _) in env], AXIS, "input", dash="4 3", width=1.2)
    top.line([(t, b) for (t, _, b) in env], SERIES[1], "output")
    bottom = Chart(60, 240, 580, 150, (0, total), (0, grhi), xt, ticks(0, grhi, 5), "Time (s)", "Gain reduction (dB)")
    bottom.band(BURST_BEFORE_S, BURST_BEFORE_S + BURST_LENGTH_S, "#f3ede2")
    bottom.line(trace, SERIES[0], "gain reduction (host meter)")
    (work / "burst.svg").write_text(svg_document(660, 430, top.svg("top-right") + bottom.svg("top-right")))


def response_figure(responses, work):
    values = [g for r in responses.values() for _, g in r]
    lo = min(values)
    hi = max(values)
    step = nice_step(max(2.0, hi - lo), 6)
    ylo, yhi = math.floor(lo / step) * step - step, math.ceil(hi / step) * step + step
    xt = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]
    c = Chart(60, 14, 580, 240, (RESPONSE_LOW_HZ, RESPONSE_HIGH_HZ), (ylo, yhi), xt, ticks(ylo, yhi, step),
              "Frequency (Hz)", "Gain, output against input (dB)", xlog=True, xtick_text=fmt_frequency)
    # The first rate solid with its tones marked; the others dashed over it, so that where
    # they agree both stay visible.
    for i, (rate, r) in enumerate(responses.items()):
        c.line(r, SERIES[(2 * i) % len(SERIES)], f"{rate / 1000:g} kHz", dash="5 3" if i else None, markers=i == 0)
    (work / "response.svg").write_text(svg_document(660, 296, c.svg("bottom-right")))


def panel_figure(panel_png, work):
    """The composed panel with numbered call-outs; positions in the editor's 100 % pixels
    (the picture is drawn at 200 %), the same rectangles OPX7Editor and BaseEditor use."""
    width, height = 933, 283
    # (number, x, y) of each call-out's centre.
    callouts = [
        (1, 24, 118), (2, 24, 190), (3, 208, 224), (4, 590, 60), (5, 525, 185), (6, 618, 224),
        (7, 862, 28), (8, 786, 224), (9, 186, 269), (10, 420, 265), (11, 872, 269),
    ]
    parts = [f'<image href="{panel_png.name}" x="0" y="0" width="{width}" height="{height}"/>']
    # The preset strip is drawn by the running panel, not by the artwork: show where it sits.
    parts.append('<rect x="433" y="255" width="120" height="20" rx="2" fill="#161514" stroke="#c8bfae" stroke-width="1"/>')
    parts.append('<text x="440" y="269" class="strip">No preset Selected</text>')
    parts.append('<path d="M541,262 l4,5 l4,-5" fill="none" stroke="#c8bfae" stroke-width="1.2"/>')
    for number, x, y in callouts:
        parts.append(f'<circle cx="{x}" cy="{y}" r="10" fill="#b3261e" stroke="white" stroke-width="1.6"/>')
        parts.append(f'<text x="{x}" y="{y + 4.2}" text-anchor="middle" class="callout">{number}</text>')
    style = ("text { font-family: 'Source Sans Pro', sans-serif; } "
             ".callout { font-size: 12.5px; font-weight: bold; fill: white; } "
             ".strip { font-size: 11px; fill: #e9e1cf; }")
    (work / "panel-callouts.svg").write_text(
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height}" width="{width}" height="{height}">'
        f"<style>{style}</style>{''.join(parts)}</svg>")


# ---------------------------------------------------------------------------------------------
# Tables and text


MUTED_DB = -120.0  # a gain or level below this reads as muted: it is far under any converter's noise


def fmt_db(v, decimals=1, sign=True):
    if not math.isfinite(v) or v < MUTED_DB:
        return "muted"
    text = f"{v:+.{decimals}f}" if sign else f"{v:.{decimals}f}"
    text = text.replace("-", "\u2212")
    return "0.0" if text in ("+0.0", "\u22120.0") and decimals == 1 else text


def table(header, rows, classes="", groups=None):
    """groups: (title, columns) pairs over the header, for a two-level heading."""
    head = "".join(f"<th>{h}</th>" for h in header)
    if groups:
        over = "".join(f'<th colspan="{n}" class="{"group" if t else "blank"}">{t}</th>' for t, n in groups)
        head = f"{over}</tr><tr>{head}"
    body = "".join("<tr>" + "".join(f"<td>{c}</td>" for c in row) + "</tr>" for row in rows)
    return f'<table class="{classes}"><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>'


def figure(name, src, caption):
    return (f'<figure id="fig-{name}"><img src="figures/{src}" alt="">'
            f"<figcaption>{caption}</figcaption></figure>")


def level_at(curve, level):
    """The curve's point at an input level it measured."""
    for p in curve:
        if abs(p[0] - level) < 1e-6:
            return p
    raise BuildError(f"the static curve has no point at {level} dBFS RMS")


def onset(curve, reduction_db):
    """Lowest input level whose reduction reaches reduction_db, or None."""
    for p in curve:
        if p[2] >= reduction_db:
            return p[0]
    return None


def slope(curve, a, b):
    pa, pb = level_at(curve, a), level_at(curve, b)
    return (pb[1] - pa[1]) / (pb[0] - pa[0])


def quoted_list(names):
    return ", ".join(f"“{n}”" for n in names[:-1]) + (" and " if len(names) > 1 else "") + f"“{names[-1]}”"


def full_scale_sentence(presets, programs):
    """Which programs take the hotter test level over full scale: the one sentence both the
    manual and the README carry."""
    level = fmt_db(PROGRAM_LEVELS_DBFS[-1], 0)
    hot = [p["name"] for p, r in zip(presets, programs) if r[-1]["peak"] > 0.0]
    settled = [p["name"] for p, r in zip(presets, programs) if r[-1]["settled_peak"] > 0.0]
    if not hot:
        return f"A steady tone at {level} dBFS RMS stays under full scale with every program."
    sentence = (f"A steady tone at {level} dBFS RMS, starting from silence, goes over full scale with "
                f"{quoted_list(hot)} before the cell has caught it")
    if not settled:
        return sentence + "; once the cell has settled, every program is under full scale."
    return sentence + f"; once the cell has settled, {quoted_list(settled)} {'stays' if len(settled) == 1 else 'stay'} over."


def unity_gain(gains):
    """The Gain setting nearest unity and its gain, as the text prints it."""
    setting, gain = min(gains, key=lambda gd: abs(gd[1]) if math.isfinite(gd[1]) else 1e9)
    return setting, fmt_db(gain, 2)


def check_readme(readme, presets, gains, programs):
    """The README cannot be generated, so the sentences it shares with the manual are looked for
    in it, as this build words them: a README left behind by a change to the sound stops the
    build with the sentence it should carry."""
    def plain(text):
        for fancy, simple in (("“", '"'), ("”", '"'), ("\u2212", "-")):
            text = text.replace(fancy, simple)
        return " ".join(text.split())

    setting, gain = unity_gain(gains)
    expected = [f"| {setting} | about unity gain ({gain} dB)", full_scale_sentence(presets, programs)]
    missing = [e for e in expected if plain(e) not in plain(readme)]
    if missing:
        raise BuildError("README.md no longer says what this build measured; it should read: "
                         + "; ".join(f"“{plain(m)}”" for m in missing))


def check_code_lines(document):
    """A code line that wraps in the PDF breaks the command it shows for whoever copies it. Each
    <pre>'s lines as laid out are compared with its lines as written."""
    from weasyprint.formatting_structure import boxes

    laid_out = {}

    def text_of(box):
        if isinstance(box, boxes.TextBox):
            return box.text
        return "".join(text_of(child) for child in getattr(box, "children", ()))

    def walk(box, pre, page):
        if isinstance(box, boxes.BlockBox) and box.element_tag == "pre":
            pre = box
        if pre is not None and isinstance(box, boxes.LineBox):
            laid_out.setdefault(pre.element, (pre.width, []))[1].append((page, text_of(box), box.width))
            return
        for child in getattr(box, "children", ()):
            walk(child, pre, page)

    # The laid-out boxes are not public in WeasyPrint; the page's root box is the way in.
    for number, page in enumerate(document.pages, start=1):
        walk(page._page_box, None, number)
    wrapped = []
    for element, (width, lines) in laid_out.items():
        written = [line.rstrip() for line in "".join(element.itertext()).split("\n") if line.strip()]
        shown = [(page, text.rstrip(), w) for page, text, w in lines if text.strip()]
        for line, (page, text, _) in zip(written, shown):
            if line != text:
                # Measured on lines without trailing blanks, whose width may or may not count.
                per_character = max((w / len(t) for _, t, w in lines if t.strip() and t == t.rstrip()), default=0.0)
                fit = f", {int(width / per_character)} fit" if per_character > 0.0 else ""
                wrapped.append(f"page {page}: “{line}” ({len(line)} characters{fit})")
                break
    if wrapped:
        raise BuildError("code lines wrap in the PDF (split them with a \\ continuation): " + "; ".join(wrapped))


def check_claims(presets, curves, burst, gains, programs, response_reductions, leveling, memory, stereo):
    """The text describes the sound in words as well as numbers ("0 mutes", "25 is about unity",
    "Limit holds loud material down harder", ...). Each such word is checked against this
    build's measurements, so that a change to the sound cannot leave the manual saying
    something no longer true."""
    failures = []

    def claim(holds, text):
        if not holds:
            failures.append(text)

    gain = dict(gains)
    claim(gain[0] < MUTED_DB, f"Gain 0 mutes (measured {gain[0]:.1f} dB)")
    claim(abs(gain[25]) < 0.5 and unity_gain(gains)[0] == 25, f"Gain 25 is about unity gain (measured {gain[25]:+.2f} dB)")
    claim(all(b > a for (_, a), (_, b) in zip(gains, gains[1:])), "Gain raises the level all the way up")
    mid = CURVE_SETTINGS[len(CURVE_SETTINGS) // 2 - 1]
    claim(level_at(curves[("limit", mid)], -10.0)[2] > level_at(curves[("compress", mid)], -10.0)[2],
          "Limit reduces more than Compress at the same setting")
    for mode in CURVE_MODES:
        reductions = [level_at(curves[(mode, s)], -18.0)[2] for s in CURVE_SETTINGS]
        claim(all(b > a for a, b in zip(reductions, reductions[1:])), f"more Peak Reduction levels more ({mode})")
    claim(burst["top"] > burst["rest"] + 6.0, "the burst is leveled")
    claim(burst["within"] is not None and burst["within"] > 5.0 * burst["half"],
          "the release lets go quickly, then creeps back the rest of the way")
    claim(burst["attack"] < burst["within"] if burst["within"] is not None else False,
          "the attack is quicker than the release")
    for preset, readings in zip(presets, programs):
        if preset["gain"] > 25.0:
            claim(readings[0]["rms"] > PROGRAM_LEVELS_DBFS[0], f"program {preset['name']} adds make-up gain for quiet material")
        if preset["peak"] == 0.0:
            claim(readings[1]["reduction"] < 0.05, f"program {preset['name']} levels nothing")
    for i, after in enumerate(MEMORY_READINGS_S):
        left = [memory[length][i] for length in MEMORY_BURSTS_S]
        claim(max(left) - min(left) <= MEMORY_TOLERANCE_DB,
              f"the cell does not remember how long the level was high (left {after:g} s after bursts of "
              + ", ".join(f"{length:g} s: {m:.3f} dB" for length, m in zip(MEMORY_BURSTS_S, left))
              + "; if the model now has such a memory, rewrite the text on the release)")
    claim(stereo["in phase"] > 6.0 and stereo["opposite phase"] < 0.05,
          f"the linked sidechain levels a tone in phase in both channels ({stereo['in phase']:.2f} dB) "
          f"and not one in opposite phase ({stereo['opposite phase']:.2f} dB)")
    (low, low_db), (high, high_db) = sorted(leveling.items())
    claim(low_db > 1.0 and abs(high_db - low_db) < 0.1,
          f"Gain does not change the amount of leveling ({low_db:.2f} dB at Gain {low}, {high_db:.2f} dB at {high})")
    for rate, deepest in response_reductions.items():
        claim(deepest < 0.01, f"at Peak Reduction 0 the cell stays dark ({deepest:.3f} dB at {rate} Hz)")
    if failures:
        raise BuildError("the manual's text no longer matches the measurements: " + "; ".join(failures))


def build_values(version, presets, curves, burst, responses, gains, programs, help_text, memory, stereo):
    v = {}
    v["version"] = html.escape(version)
    v["renderer_help"] = "<pre class=\"help\">" + html.escape(help_text.rstrip()) + "</pre>"
    v["curve_settings"] = ", ".join(str(s) for s in CURVE_SETTINGS)

    v["table_presets"] = table(
        ["No.", "Program", "Power", "Gain", "Peak Reduction", "Mode",
         f"Out at {fmt_db(PROGRAM_LEVELS_DBFS[0], 0)}", f"GR at {fmt_db(PROGRAM_LEVELS_DBFS[0], 0)}",
         f"Out at {fmt_db(PROGRAM_LEVELS_DBFS[1], 0)}", f"GR at {fmt_db(PROGRAM_LEVELS_DBFS[1], 0)}"],
        [[p["number"], p["name"], p["power"], f"{p['gain']:.1f}", f"{p['peak']:.1f}", p["mode"],
          fmt_db(r[0]["rms"]), fmt_db(r[0]["reduction"], sign=False), fmt_db(r[1]["rms"]),
          fmt_db(r[1]["reduction"], sign=False)]
         for p, r in zip(presets, programs)], "presets")
    v["program_count"] = str(len(presets))
    v["program_levels"] = " and ".join(f"{fmt_db(l, 0)} dBFS RMS" for l in PROGRAM_LEVELS_DBFS)
    v["program_segment_s"] = f"{PROGRAM_SEGMENT_S:g}"
    v["programs_over_full_scale"] = full_scale_sentence(presets, programs)

    v["table_gain"] = table(["Gain", "Gain, output against input"],
                            [[g, fmt_db(d, 2) + (" dB" if math.isfinite(d) and d >= MUTED_DB else f" (below {fmt_db(MUTED_DB, 0)} dB)")] for g, d in gains], "narrow")
    v["gain_test_level"] = fmt_db(GAIN_TEST_DBFS, 0)
    setting, gain = unity_gain(gains)
    v["gain_unity_setting"], v["gain_unity_db"] = str(setting), gain

    rows = []
    for setting in CURVE_SETTINGS:
        row = [setting]
        for mode in CURVE_MODES:
            c = curves[(mode, setting)]
            start = onset(c, 1.0)
            row += [fmt_db(start, 0) if start is not None else "—",
                    fmt_db(level_at(c, -18.0)[2], sign=False), fmt_db(level_at(c, -6.0)[2], sign=False)]
        rows.append(row)
    v["table_peak_reduction"] = table(
        ["Peak Reduction", "1 dB of GR from", "GR at −18", "GR at −6", "1 dB of GR from", "GR at −18", "GR at −6"],
        rows, "numbers", groups=[("", 1), ("Compress", 3), ("Limit", 3)])
    mid = CURVE_SETTINGS[len(CURVE_SETTINGS) // 2 - 1]
    v["mid_setting"] = str(mid)
    for mode in CURVE_MODES:
        c = curves[(mode, mid)]
        v[f"{mode}_gr_minus10"] = fmt_db(level_at(c, -10.0)[2], sign=False)
        v[f"{mode}_slope"] = f"{slope(c, -20.0, 0.0):.2f}"
        v[f"{mode}_ratio"] = f"{1.0 / max(1e-6, slope(c, -20.0, 0.0)):.1f}"
        v[f"{mode}_out_top"] = fmt_db(c[-1][1])
    v["curve_top_input"] = fmt_db(curves[(CURVE_MODES[0], mid)][-1][0], 0)
    v["curve_bottom"] = fmt_db(curves[(CURVE_MODES[0], mid)][0][0], 0)

    settings = ", ".join(str(s) for s in CURVE_SETTINGS)
    v["fig_panel"] = figure(
        "panel", "panel-callouts.svg",
        "The OPX-7 panel, drawn from the plug-in's own artwork when this manual was built: Power on, "
        "Compress, both knobs at 50, the meter on GR with its needle at rest. The preset strip (10) is "
        "drawn by the running panel and is shown here where it sits.")
    v["fig_transfer"] = figure(
        "transfer", "curve-transfer.svg",
        f"Static curve: output level against input level, Compress (left) and Limit (right), at Peak "
        f"Reduction {settings}; Gain 25, steady 1 kHz sine, 48 kHz, measured by <code>opx7-render --curve-csv</code>. "
        "The dashed line is unity (output = input).")
    v["fig_reduction"] = figure(
        "reduction", "curve-reduction.svg",
        f"Gain reduction against input level, from the same measurements as "
        f'<a class="figref" href="#fig-transfer">Figure</a>: Compress (left) and Limit (right), Peak Reduction {settings}.')
    v["fig_burst"] = figure(
        "burst", "burst.svg",
        f"Attack and release on a tone burst: a 1 kHz sine at {fmt_db(BURST_QUIET_DBFS, 0)} dBFS RMS with a "
        f"{BURST_LENGTH_S:g} s burst at {fmt_db(BURST_LOUD_DBFS, 0)} dBFS RMS (shaded), 48 kHz, Peak Reduction "
        f"{BURST_PEAK_REDUCTION}, Gain 25, Compress. Top: input and output level in 5 ms windows; bottom: the "
        f"gain reduction after each {BURST_BLOCK}-sample block ({BURST_BLOCK / RATE * 1000:.2f} ms), from "
        "<code>opx7-render --gr-csv</code>.")
    v["fig_response"] = figure(
        "response", "response.svg",
        f"Frequency response at rest: {RESPONSE_TONES} sine tones from {RESPONSE_LOW_HZ:g} Hz to "
        f"{RESPONSE_HIGH_HZ / 1000:g} kHz at {fmt_db(RESPONSE_DBFS, 0)} dBFS RMS, each {RESPONSE_TONE_S * 1000:.0f} ms "
        f"with {RESPONSE_GAP_S * 1000:.0f} ms of silence between them, rendered at Peak Reduction 0, Gain 25, "
        "Compress, as 32-bit float; the gain is each tone's output RMS against its input RMS over whole "
        "cycles at its end. Solid, with the tones marked: "
        f"{RESPONSE_RATES[0] / 1000:g} kHz; dashed: " + " and ".join(f"{r / 1000:g} kHz" for r in RESPONSE_RATES[1:]) + ".")

    v["burst_pr"] = str(BURST_PEAK_REDUCTION)
    v["burst_quiet"] = fmt_db(BURST_QUIET_DBFS, 0)
    v["burst_loud"] = fmt_db(BURST_LOUD_DBFS, 0)
    v["burst_length"] = f"{BURST_LENGTH_S:g}"
    v["burst_before"] = f"{BURST_BEFORE_S:g}"
    v["burst_block"] = str(BURST_BLOCK)
    v["burst_block_ms"] = f"{BURST_BLOCK / RATE * 1000:.2f}"
    v["burst_rest"] = fmt_db(burst["rest"], sign=False)
    v["burst_top"] = fmt_db(burst["top"], sign=False)
    v["burst_attack_ms"] = f"{burst['attack'] * 1000:.0f}"
    v["burst_half_ms"] = f"{burst['half'] * 1000:.0f}"
    for key in ("within", "within_tenth"):
        v[f"burst_{key}"] = (f"{burst[key]:.2f} s" if burst[key] is not None else f"more than {BURST_AFTER_S:g} s")

    v["memory_lengths"] = ", ".join(f"{l:g}" for l in MEMORY_BURSTS_S[:-1]) + f" or {MEMORY_BURSTS_S[-1]:g} s"
    v["table_memory"] = table(
        ["Burst"] + [f"{d:g} s after" for d in MEMORY_READINGS_S],
        [[f"{length:g} s"] + [f"{fmt_db(m, 2, sign=False)} dB" for m in memory[length]] for length in MEMORY_BURSTS_S],
        "narrow")
    spread = max(max(memory[l][i] for l in MEMORY_BURSTS_S) - min(memory[l][i] for l in MEMORY_BURSTS_S)
                 for i in range(len(MEMORY_READINGS_S)))
    v["memory_spread"] = f"{max(0.01, math.ceil(spread * 100) / 100):.2f}"

    v["stereo_level"] = fmt_db(STEREO_DBFS, 0)
    v["stereo_pr"] = str(STEREO_PEAK_REDUCTION)
    v["stereo_in_phase"] = fmt_db(stereo["in phase"], sign=False)
    v["stereo_opposite"] = fmt_db(stereo["opposite phase"], sign=False)

    v["response_tones"] = str(RESPONSE_TONES)
    v["response_level"] = fmt_db(RESPONSE_DBFS, 0)
    v["response_tone_ms"] = f"{RESPONSE_TONE_S * 1000:.0f}"
    v["response_gap_ms"] = f"{RESPONSE_GAP_S * 1000:.0f}"
    v["response_rates"] = " and ".join(f"{r / 1000:g} kHz" for r in responses)
    rows = []
    for rate, r in responses.items():
        gains_db = [g for _, g in r]
        ref = min(r, key=lambda fg: abs(math.log(fg[0] / 1000.0)))
        rows.append([f"{rate / 1000:g} kHz", f"{fmt_db(ref[1], 2)} dB",
                     f"{fmt_db(r[0][1] - ref[1], 2)} dB", f"{fmt_db(r[-1][1] - ref[1], 2)} dB",
                     f"{fmt_db(min(gains_db) - ref[1], 2)} to {fmt_db(max(gains_db) - ref[1], 2)} dB"])
    v["response_reference_hz"] = f"{ref[0]:.0f}"
    v["table_response"] = table(["Rate", f"Gain at {ref[0]:.0f} Hz", f"{r[0][0]:.0f} Hz", f"{r[-1][0] / 1000:.0f} kHz",
                                 "Lowest to highest"], rows, "numbers", groups=[("", 2), (f"Against {ref[0]:.0f} Hz", 3)])
    return v


# ---------------------------------------------------------------------------------------------
# Document


def headings_toc(body):
    """Contents from the h2/h3 headings markdown gave ids to."""
    items = []
    for level, ident, text in re.findall(r'<h([23])[^>]*?\bid="([^"]+)"[^>]*>(.*?)</h\1>', body):
        items.append(f'<li class="toc-{level}"><a href="#{ident}">{text}</a></li>')
    return '<nav class="toc"><h1 class="toc-title">Contents</h1><ul>' + "".join(items) + "</ul></nav>"


def compose(markdown_text, values, version, panel_png):
    import markdown

    references = []

    def reference(match):
        kind, target = match.groups()
        ident = f"fig-{target}" if kind == "fig" else target
        references.append(ident)
        word = "Figure" if kind == "fig" else "chapter"
        return f'<a class="{"figref" if kind == "fig" else "secref"}" href="#{ident}">{word}</a>'

    def fill(match):
        key = match.group(1)
        if key not in values:
            raise BuildError(f"OPX-7.md asks for {{{{{key}}}}}, which this script does not make")
        return values[key]

    text = re.sub(r"\{\{([a-z0-9_]+)\}\}", fill, markdown_text)
    text = re.sub(r"\[\[(fig|chapter):([a-z0-9-]+)\]\]", reference, text)
    converter = markdown.Markdown(extensions=["tables", "toc", "attr_list", "md_in_html", "fenced_code"],
                                  extension_configs={"toc": {"permalink": False}})
    body = converter.convert(text)
    ids = set(re.findall(r'id="([^"]+)"', body))
    broken = sorted(set(references) - ids)
    if broken:
        raise BuildError("OPX-7.md refers to what it does not contain: " + ", ".join(broken))
    title = (f'<section class="title-page"><div class="maker">Quillmoor Audio</div>'
             f'<h1 class="product">OPX-7</h1><div class="subtitle">Optical Leveling Amplifier</div>'
             f'<img class="title-panel" src="figures/{panel_png.name}" alt="">'
             f'<div class="doc">User Manual</div><div class="version">{html.escape(version)}</div>'
             f'<div class="formats">VST3 · LV2 · Standalone · opx7-render — Linux</div></section>')
    css = (SOURCE_DIR / "manual.css").read_text()
    font = (RESOURCES / "common" / "source_sans_pro.otf").as_uri()
    css = css.replace("SOURCE_SANS_PRO_URL", font).replace('url("fonts/', f'url("{(SOURCE_DIR / "fonts").as_uri()}/')
    return ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>OPX-7 User Manual</title>"
            f"<style>{css}</style></head><body>{title}{headings_toc(body)}<main>{body}</main></body></html>")


def main():
    parser = argparse.ArgumentParser(description="Build the OPX-7 user manual (PDF) from manual/OPX-7.md, "
                                                 "with figures measured by the built product's tools.")
    parser.add_argument("--build-dir", required=True, type=Path, help="the CMake build folder with the built tools")
    parser.add_argument("--out", required=True, type=Path, help="the PDF to write (e.g. BUILD/manual/OPX-7.pdf)")
    args = parser.parse_args()

    started = time.monotonic()
    build = args.build_dir.resolve()
    renderer, artwork = build / RENDERER, build / ARTWORK
    for tool in (renderer, artwork):
        if not os.access(tool, os.X_OK):
            raise BuildError(f"{tool} is missing or not executable: build the product first")
    # Asked for before the measurements, so that a missing package stops the build at once.
    for module in ("markdown", "weasyprint"):
        if importlib.util.find_spec(module) is None:
            raise BuildError(f"the Python module {module} is missing: apt-get install python3-markdown "
                             "weasyprint, and run this with /usr/bin/python3")
    help_text = run([renderer, "--help"], "opx7-render --help")
    if "--curve-csv" not in help_text:
        raise BuildError(f"{renderer} has no static-curve measurement (--curve-csv): the manual's "
                         "curve figures need an opx7-render built with it")

    work = build / "manual"
    figures = work / "figures"
    measurements = work / "measurements"
    for folder in (figures, measurements):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)

    version = run([renderer, "--version"], "opx7-render --version").strip()
    version = re.sub(r"^opx7-render,\s*", "", version)
    presets = parse_presets(run([renderer, "--list-presets"], "opx7-render --list-presets"))

    program_sources = [measurements / f"programs-at{l:g}-in.wav" for l in PROGRAM_LEVELS_DBFS]
    for level, source in zip(PROGRAM_LEVELS_DBFS, program_sources):
        write_wav(source, sine_segments([(PROGRAM_SEGMENT_S, level, TONE_HZ)], RATE), RATE)

    # The tools run as separate processes, so threads here are enough to keep both cores busy.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        panel_job = pool.submit(run, [artwork, RESOURCES, "--panel", figures / "panel.png"], "drawing the panel")
        curve_jobs = {(m, s): pool.submit(measure_curve, renderer, measurements / f"curve-{m}-{s}.csv", m, s)
                      for m in CURVE_MODES for s in CURVE_SETTINGS}
        burst_job = pool.submit(measure_burst, renderer, measurements)
        response_jobs = {r: pool.submit(measure_response, renderer, measurements, r) for r in RESPONSE_RATES}
        gain_job = pool.submit(measure_gain_knob, renderer, measurements)
        leveling_job = pool.submit(measure_leveling_against_gain, renderer, measurements)
        program_jobs = [pool.submit(measure_program, renderer, program_sources, measurements, p) for p in presets]
        memory_jobs = {l: pool.submit(measure_release, renderer, measurements, l) for l in MEMORY_BURSTS_S}
        stereo_job = pool.submit(measure_stereo_sidechain, renderer, measurements)

        try:
            # The curves first: a renderer without the measurement stops the build at once.
            curves = {k: j.result() for k, j in curve_jobs.items()}
        except BuildError:
            pool.shutdown(cancel_futures=True)
            raise
        panel_job.result()
        burst = burst_job.result()
        responses, response_reductions = {}, {}
        for r, j in response_jobs.items():
            responses[r], response_reductions[r] = j.result()
        gains = gain_job.result()
        leveling = leveling_job.result()
        programs = [j.result() for j in program_jobs]
        memory = {l: j.result() for l, j in memory_jobs.items()}
        stereo = stereo_job.result()
    measured = time.monotonic()

    panel_png = figures / "panel.png"
    panel_figure(panel_png, figures)
    curve_figures(curves, figures)
    burst_figure(burst, figures)
    response_figure(responses, figures)

    check_claims(presets, curves, burst, gains, programs, response_reductions, leveling, memory, stereo)
    check_readme((REPOSITORY / "README.md").read_text(), presets, gains, programs)
    values = build_values(version, presets, curves, burst, responses, gains, programs, help_text, memory, stereo)
    document = compose((SOURCE_DIR / "OPX-7.md").read_text(), values, version, panel_png)
    html_path = work / "OPX-7.html"
    html_path.write_text(document)

    import weasyprint

    args.out.parent.mkdir(parents=True, exist_ok=True)
    partial = args.out.with_name(args.out.name + ".part")
    laid_out = weasyprint.HTML(filename=str(html_path)).render()
    check_code_lines(laid_out)
    laid_out.write_pdf(str(partial))
    partial.replace(args.out)  # a failed build leaves no half-written manual behind
    print(f"build-manual: wrote {args.out} (measurements {measured - started:.1f} s, "
          f"total {time.monotonic() - started:.1f} s)")


if __name__ == "__main__":
    try:
        main()
    except BuildError as error:
        print(f"build-manual: {error}", file=sys.stderr)
        sys.exit(1)
