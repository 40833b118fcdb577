"""What the text says in words, held to this build's measurements, and the checks on the
README and on the PDF's layout that stop the build when they no longer hold."""

from . import BuildError
from .compose import MUTED_DB, full_scale_sentence, unity_gain
from .measure import level_at
from .plan import (
    CURVE_MODES, CURVE_SETTINGS, MEMORY_BURSTS_S, MEMORY_READINGS_S, MEMORY_TOLERANCE_DB,
    PROGRAM_LEVELS_DBFS)
from .run import control_value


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
        if control_value(preset, "Gain") > 25.0:
            claim(readings[0]["rms"] > PROGRAM_LEVELS_DBFS[0], f"program {preset['name']} adds make-up gain for quiet material")
        if control_value(preset, "Peak Reduction") == 0.0:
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
