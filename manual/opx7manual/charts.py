"""The figures: SVG charts in the manual's style, and the panel with its call-outs."""

import html
import math

from .plan import (
    BURST_AFTER_S, BURST_BEFORE_S, BURST_LENGTH_S, CURVE_MODES, CURVE_SETTINGS,
    RESPONSE_HIGH_HZ, RESPONSE_LOW_HZ)

# Colours of the charts, in the manual's palette (see manual.css).
INK = "#1d1b19"
GRID = "#dedad2"
AXIS = "#8a857c"
SERIES = ["#1d1b19", "#b3261e", "#c98a1a", "#3f6e8c", "#6b8f4e"]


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
