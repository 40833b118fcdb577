"""The manual's HTML: the values its text asks for by {{name}}, the tables and figures among
them, and the document they are filled into."""

import html
import math
import re

from . import RESOURCES, SOURCE_DIR, BuildError
from .measure import level_at, onset, slope
from .plan import (
    BURST_AFTER_S, BURST_BEFORE_S, BURST_BLOCK, BURST_LENGTH_S, BURST_LOUD_DBFS,
    BURST_PEAK_REDUCTION, BURST_QUIET_DBFS, CURVE_MODES, CURVE_SETTINGS, GAIN_TEST_DBFS,
    MEMORY_BURSTS_S, MEMORY_READINGS_S, PROGRAM_LEVELS_DBFS, PROGRAM_SEGMENT_S, RATE,
    RESPONSE_DBFS, RESPONSE_GAP_S, RESPONSE_HIGH_HZ, RESPONSE_LOW_HZ, RESPONSE_RATES,
    RESPONSE_TONES, RESPONSE_TONE_S, STEREO_DBFS, STEREO_PEAK_REDUCTION)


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


def shown_setting(text):
    """A program's control as its table shows it: a knob's number to a tenth, a switch's word as
    listed."""
    return f"{float(text):.1f}" if re.fullmatch(r"[-+]?\d+(\.\d+)?", text) else html.escape(text)


def figure(name, src, caption):
    return (f'<figure id="fig-{name}"><img src="figures/{src}" alt="">'
            f"<figcaption>{caption}</figcaption></figure>")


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


def build_values(version, presets, curves, burst, responses, gains, programs, help_text, memory, stereo):
    v = {}
    v["version"] = html.escape(version)
    v["renderer_help"] = "<pre class=\"help\">" + html.escape(help_text.rstrip()) + "</pre>"
    v["curve_settings"] = ", ".join(str(s) for s in CURVE_SETTINGS)

    v["table_presets"] = table(
        ["No.", "Program", *(html.escape(c) for c in presets[0]["controls"]),
         f"Out at {fmt_db(PROGRAM_LEVELS_DBFS[0], 0)}", f"GR at {fmt_db(PROGRAM_LEVELS_DBFS[0], 0)}",
         f"Out at {fmt_db(PROGRAM_LEVELS_DBFS[1], 0)}", f"GR at {fmt_db(PROGRAM_LEVELS_DBFS[1], 0)}"],
        [[p["number"], p["name"], *(shown_setting(s) for s in p["controls"].values()),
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
