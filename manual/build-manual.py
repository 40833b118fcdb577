#!/usr/bin/python3
"""Builds the OPX-7 user manual: manual/OPX-7.md -> HTML -> PDF (python3-markdown, WeasyPrint).

    /usr/bin/python3 manual/build-manual.py --build-dir BUILD --out BUILD/manual/OPX-7.pdf

Every figure and every number in the manual that describes the sound is measured here, at
build time, with the product's own tools from BUILD: the panel picture by the artwork tool,
the factory programs by `opx7-render --list-presets`, the static curves by
`opx7-render --curve-csv`, the rest by rendering test signals through `opx7-render` and
measuring what comes out (opx7manual/measure.py). Everything generated goes under BUILD/manual/.

The text refers to generated material with {{name}} markers; a marker nobody filled stops
the build, so the text can never show a stale or missing figure.
"""

import argparse
import importlib.util
import os
import re
import shutil
import sys
import time
from pathlib import Path

# The build leaves nothing in the source tree, compiled modules included.
sys.dont_write_bytecode = True

from opx7manual import REPOSITORY, RESOURCES, SOURCE_DIR, BuildError  # noqa: E402
from opx7manual.charts import burst_figure, curve_figures, panel_figure, response_figure  # noqa: E402
from opx7manual.claims import check_claims, check_code_lines, check_readme  # noqa: E402
from opx7manual.compose import build_values, compose  # noqa: E402
from opx7manual.measure import measure_everything  # noqa: E402
from opx7manual.run import ARTWORK, RENDERER, parse_presets, program_controls, run  # noqa: E402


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
    presets = parse_presets(run([renderer, "--list-presets"], "opx7-render --list-presets"), program_controls(help_text))

    panel_png = figures / "panel.png"
    m = measure_everything(renderer, presets, measurements,
                           lambda: run([artwork, RESOURCES, "--panel", panel_png], "drawing the panel"))
    measured = time.monotonic()

    panel_figure(panel_png, figures)
    curve_figures(m.curves, figures)
    burst_figure(m.burst, figures)
    response_figure(m.responses, figures)

    check_claims(presets, m.curves, m.burst, m.gains, m.programs, m.response_reductions, m.leveling, m.memory,
                 m.stereo)
    check_readme((REPOSITORY / "README.md").read_text(), presets, m.gains, m.programs)
    values = build_values(version, presets, m.curves, m.burst, m.responses, m.gains, m.programs, help_text,
                          m.memory, m.stereo)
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
