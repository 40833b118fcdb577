#pragma once

#include "Settings.h"

#include <juce_core/juce_core.h>

namespace QLM::Render
{

/** Everything the command line asks for. Values are checked for form and range here;
    whether files exist is checked when they are opened. */
struct Options
{
    juce::String inputPath, outputPath;

    bool demo = false;
    bool listPresets = false;
    bool help = false;
    bool version = false;

    /** Program by name (--preset) or number (--program); resolved against the processor. */
    juce::String presetName;
    int programNumber = -1;

    /** Parameter values in the units the plug-in shows, and the state chunk to load. */
    ControlValues controls;
    juce::String statePath;

    /** Depth of the written samples: 16 or 24 (integer), 32 (float); 0 keeps the input's. */
    int outputBits = 0;

    int blockSize = 512;
    bool doublePrecision = false;
    juce::String gainReductionCsvPath, plotPath;
    bool quiet = false;

    /** The static curve (--curve, --curve-csv): a measurement with steady tones instead of
        a file render, at `curveSampleRate`. */
    juce::String curvePath, curveCsvPath;
    double curveSampleRate = 48000.0;

    bool measuresCurve() const { return curvePath.isNotEmpty() || curveCsvPath.isNotEmpty(); }
};

/** Reads the arguments after the program name; throws Failure (usage) with a one-line
    message naming the bad argument and what it accepts. */
Options parseOptions (const juce::StringArray& arguments);

/** The usage text printed by --help. */
juce::String usageText();

/** The line --version prints: the program and the plug-in version it renders with. */
juce::String versionText();

} // namespace QLM::Render
