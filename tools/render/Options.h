#pragma once

#include "Settings.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace QLM::Render
{

/** Everything the command line asks for. Values are checked for form and range here;
    whether files exist is checked when they are opened. File names are kept as the bytes
    given, which need not be UTF-8. */
struct Options
{
    std::string inputPath, outputPath;

    bool demo = false;
    bool listPresets = false;
    bool help = false;
    bool version = false;

    /** Program by name (--preset) or number (--program); resolved against the processor. */
    juce::String presetName;
    int programNumber = -1;

    /** Parameter values in the units the plug-in shows, and the state chunk to load. */
    ControlValues controls;
    std::string statePath;

    /** Depth of the written samples: 16 or 24 (integer), 32 (float); 0 keeps the input's. */
    int outputBits = 0;

    int blockSize = 512;
    bool doublePrecision = false;
    std::string gainReductionCsvPath, plotPath;
    /** No progress bar and no summary; warnings and errors still go to standard error. */
    bool quiet = false;

    /** The static curve (--curve, --curve-csv): a measurement with steady tones instead of
        a file render, at `curveSampleRate`. */
    std::string curvePath, curveCsvPath;
    double curveSampleRate = 48000.0;

    bool measuresCurve() const { return ! curvePath.empty() || ! curveCsvPath.empty(); }
};

/** Reads the arguments after the program name; an option's value follows it as the next
    argument or after an equals sign (--gain 40, --gain=40). Throws Failure (usage) with a
    one-line message naming the bad argument and what it accepts. */
Options parseOptions (const std::vector<std::string>& arguments);

/** The usage text printed by --help. */
juce::String usageText();

/** The line --version prints: the program and the plug-in version it renders with. */
juce::String versionText();

} // namespace QLM::Render
