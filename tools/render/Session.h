#pragma once

#include "Options.h"
#include "Paths.h"

namespace QLM::Render
{

/** What a finished run tells the user: the summary line, and warnings about the result. */
struct Report
{
    juce::String summary;
    juce::StringArray warnings;
    /** An output went to standard output, so the summary must not mix into it. */
    bool summaryToStandardError = false;
};

/** One command-line run of opx7-render over files: checks every input and output before
    processing, renders, and writes OUT and the optional CSV and plot under temporary names,
    renaming them into place only when all of them succeeded. Returns the summary line;
    throws Failure for anything the user has to fix. `showProgress` draws the progress bar
    (when standard error is a terminal). */
Report renderFiles (const Options& options, bool showProgress);

/** --demo: synthesises the demo program, writes it beside OUT as "<OUT name>-input.wav",
    and renders it like renderFiles() with the demo's factory program (unless one is given)
    and a plot beside OUT with the extension .png (unless --plot names one). */
Report renderDemo (const Options& options, bool showProgress);

/** --curve and --curve-csv: measures the static curve (measureCurve()) at the options'
    settings and rate, and writes the plot and the CSV asked for like renderFiles() writes
    its files: every one opened before the measurement, renamed into place only when all
    of them succeeded. */
Report renderCurve (const Options& options, bool showProgress);

/** Where --demo writes the synthesised input and the default plot for a given OUT. */
Path demoInputFile (const Path& output);
Path defaultPlotFile (const Path& output);

} // namespace QLM::Render
