"""Running the product's tools, and reading the files and listings they write."""

import array
import csv
import re
import struct
import subprocess
import sys
from pathlib import Path

from . import BuildError

RENDERER = Path("tools/render/opx7-render")
ARTWORK = Path("tools/artwork/opx7_artwork_artefacts/Release/opx7_artwork")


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


# A control's line in --help: "  --peak-reduction 0..100  Peak Reduction knob, after the program".
CONTROL_LINE = re.compile(r"^\s+--\S+ \S+\s+(.+) (?:knob|switch), after the program$")


def program_controls(help_text):
    """The controls a program sets, by the names the help gives them, in the order the help
    and --list-presets both list them."""
    labels = [m.group(1) for m in map(CONTROL_LINE.match, help_text.splitlines()) if m]
    if not labels:
        raise BuildError("opx7-render --help lists no control a program sets "
                         "(no \"--OPTION VALUES  NAME knob|switch, after the program\" line)")
    return labels


def parse_presets(text, labels):
    """--list-presets: per line a program's number, its name and one "identifier value" pair per
    control, with at least two blanks between the fields; the values are kept as listed, under
    the controls' names from program_controls()."""
    presets = []
    for line in text.splitlines():
        if not line.strip():
            continue
        fields = re.split(r"\s{2,}", line.strip())
        pairs = [f.split(" ", 1) for f in fields[2:]]
        if (len(fields) < 2 or not fields[0].isdigit() or len(pairs) != len(labels)
                or any(len(p) != 2 for p in pairs)):
            raise BuildError(f"opx7-render --list-presets gave a line this script cannot read (a number, a name "
                             f"and {len(labels)} controls, as --help lists them: {', '.join(labels)}): {line!r}")
        presets.append({"number": int(fields[0]), "name": fields[1],
                        "controls": {label: value for label, (_, value) in zip(labels, pairs)}})
    if not presets:
        raise BuildError("opx7-render --list-presets listed no programs")
    return presets


def control_value(preset, label):
    """A knob's setting in a program, as a number."""
    if label not in preset["controls"]:
        raise BuildError(f"opx7-render lists no control called {label} (it lists {', '.join(preset['controls'])})")
    return float(preset["controls"][label])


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
