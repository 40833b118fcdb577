"""The OPX-7 user manual's build, one module per job: running the product's tools and
reading what they write (run), measuring the sound from it (measure), drawing the charts
(charts), composing the HTML (compose) and holding the text's claims to the measurements
(claims). What is measured, and at which settings, is in plan. manual/build-manual.py is
the entry point."""

from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
REPOSITORY = SOURCE_DIR.parent
RESOURCES = REPOSITORY / "resources"


class BuildError(Exception):
    pass
