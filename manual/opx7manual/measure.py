"""The test signals, their renders through opx7-render and what is measured in the results."""

import concurrent.futures
import math
import os
from dataclasses import dataclass

from . import BuildError
from .plan import (
    BURST_AFTER_S, BURST_BEFORE_S, BURST_BLOCK, BURST_LENGTH_S, BURST_LOUD_DBFS,
    BURST_PEAK_REDUCTION, BURST_QUIET_DBFS, CURVE_MODES, CURVE_SETTINGS, GAIN_SETTINGS,
    GAIN_TEST_DBFS, MEMORY_BURSTS_S, MEMORY_READINGS_S, PROGRAM_LEVELS_DBFS,
    PROGRAM_SEGMENT_S, RATE, RESPONSE_DBFS, RESPONSE_GAP_S, RESPONSE_HIGH_HZ,
    RESPONSE_LOW_HZ, RESPONSE_RATES, RESPONSE_TONES, RESPONSE_TONE_S, STEREO_DBFS,
    STEREO_PEAK_REDUCTION, STEREO_S, TONE_HZ)
from .run import measure_curve, read_gain_reduction, read_wav, render, write_wav


def rms_amplitude(dbfs_rms):
    """Peak amplitude of a sine whose RMS level is dbfs_rms (full scale = 1.0)."""
    return math.sqrt(2.0) * 10.0 ** (dbfs_rms / 20.0)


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


@dataclass
class Measurements:
    curves: dict  # (mode, Peak Reduction) -> [(input, output, reduction)]
    burst: dict
    responses: dict  # rate -> [(frequency, gain)]
    response_reductions: dict  # rate -> deepest reduction while the response was measured
    gains: list  # [(Gain setting, gain)]
    leveling: dict  # Gain setting -> deepest reduction
    programs: list  # per program, per level in PROGRAM_LEVELS_DBFS: its readings
    memory: dict  # burst length -> reductions left MEMORY_READINGS_S after it
    stereo: dict  # "in phase" / "opposite phase" -> deepest reduction


def measure_everything(renderer, presets, work, alongside):
    """Every measurement the manual makes, into the folder `work`, side by side with
    `alongside` (a function of no arguments: the panel's drawing)."""
    program_sources = [work / f"programs-at{l:g}-in.wav" for l in PROGRAM_LEVELS_DBFS]
    for level, source in zip(PROGRAM_LEVELS_DBFS, program_sources):
        write_wav(source, sine_segments([(PROGRAM_SEGMENT_S, level, TONE_HZ)], RATE), RATE)

    # The tools run as separate processes, so threads here are enough to keep both cores busy.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        alongside_job = pool.submit(alongside)
        curve_jobs = {(m, s): pool.submit(measure_curve, renderer, work / f"curve-{m}-{s}.csv", m, s)
                      for m in CURVE_MODES for s in CURVE_SETTINGS}
        burst_job = pool.submit(measure_burst, renderer, work)
        response_jobs = {r: pool.submit(measure_response, renderer, work, r) for r in RESPONSE_RATES}
        gain_job = pool.submit(measure_gain_knob, renderer, work)
        leveling_job = pool.submit(measure_leveling_against_gain, renderer, work)
        program_jobs = [pool.submit(measure_program, renderer, program_sources, work, p) for p in presets]
        memory_jobs = {l: pool.submit(measure_release, renderer, work, l) for l in MEMORY_BURSTS_S}
        stereo_job = pool.submit(measure_stereo_sidechain, renderer, work)

        try:
            # The curves first: a renderer without the measurement stops the build at once.
            curves = {k: j.result() for k, j in curve_jobs.items()}
        except BuildError:
            pool.shutdown(cancel_futures=True)
            raise
        alongside_job.result()
        burst = burst_job.result()
        responses, response_reductions = {}, {}
        for r, j in response_jobs.items():
            responses[r], response_reductions[r] = j.result()
        return Measurements(curves=curves, burst=burst, responses=responses,
                            response_reductions=response_reductions, gains=gain_job.result(),
                            leveling=leveling_job.result(), programs=[j.result() for j in program_jobs],
                            memory={l: j.result() for l, j in memory_jobs.items()}, stereo=stereo_job.result())
