/*
 * Turns the command line's byte strings into a checked Options value, and writes the help and
 * version texts. parseOptions walks the arguments once, passing values through small converters
 * that return the result or throw a usage Failure, then checks that the options given fit together
 * and assigns the positional file names. The options that set controls are not listed by hand:
 * their names, ranges and choices come from OPX7Parameters::table, which the parser, its messages
 * and the help share. main calls parseOptions before it creates a processor or starts a render, so
 * a mistake caught here ends the run before any output is begun.
 */
#include "Options.h"

#include "AudioFiles.h"
#include "Curve.h"
#include "Failure.h"
#include "Paths.h"

#include <OPX7Programs.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <utility>

namespace QLM::Render
{
namespace
{
// Largest value --block takes, itself included.
constexpr int kMaximumBlockSize = 65536;
/** The rates the engine is tested at. */
constexpr int kMinimumCurveRate = 22050;
constexpr int kMaximumCurveRate = 384000;

// Builds the exception but leaves the throw to the caller, so the compiler sees that control ends
// there and the converters need no dummy return value. main returns the code carried here as the
// process's exit status.
Failure usageError (const juce::String& message)
{
    return Failure (ExitCode::usage, message);
}

/** The whole text must be a finite decimal number: "50x", "nan" and "" are refused. */
bool parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();

    // The character check comes before strtod because strtod also reads "inf", "nan" and
    // hexadecimal such as "0x32", none of which a user should get through with.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE"))
        return false;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    value = std::strtod (utf8.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1-2" passes the character check but
    // ends after the 1 and is refused here. "1e999" is read to its end but overflows to infinity,
    // which isfinite refuses. The value may have been written even when the result is false, so
    // callers must not use it then.
    return end == utf8.c_str() + utf8.size() && std::isfinite (value);
}

/** A number as the help and the messages print it: 100, not 100.000000. */
juce::String plainNumber (float value)
{
    // A stream's default format drops trailing zeros and keeps six significant digits, so a float
    // of 0.1 prints as 0.1 and not with its binary rounding error.
    std::ostringstream text;
    text << value;
    return text.str();
}

/** The option that sets a control: its symbol, words joined by hyphens ("--peak-reduction"). */
juce::String optionFor (const OPX7Parameters::Description& control)
{
    return "--" + juce::String (control.symbol).replaceCharacter ('_', '-');
}

/** A choice's positions as an option takes them, in lower case: `separator` between them,
    `last` before the last. */
juce::String choicesOf (const OPX7Parameters::Description& control, const char* separator, const char* last)
{
    juce::String text;

    // Three positions a, b and c with ", " and " or " read "a, b or c" in a message; with "|" for
    // both they read "a|b|c" in the help. The first position is tested first, so a single choice
    // gets no separator.
    for (int k = 0; k < control.numChoices; ++k)
        text << (k == 0 ? "" : k == control.numChoices - 1 ? last
                                                           : separator)
             << juce::String (control.choices[k]).toLowerCase();

    return text;
}

/** The control an option sets, or null when it sets none. */
const OPX7Parameters::Description* controlFor (const juce::String& option)
{
    // Controls that do not affect the audio are passed over, so their names are no more known to
    // the parser than a misspelt one. controlLines skips the same controls, which keeps the help
    // and the parser in step.
    for (const auto& control : OPX7Parameters::table)
        if (control.affectsAudio && option == optionFor (control))
            return &control;

    return nullptr;
}

/** A control's value on the panel's scale: a knob's number in its range, or a choice's
    position named in any letter case. */
double shownValue (const OPX7Parameters::Description& control, const juce::String& option, const juce::String& text)
{
    if (control.isChoice())
    {
        // The result for a choice is its index in the table, returned as a double so that knobs
        // and switches share one type.
        for (int k = 0; k < control.numChoices; ++k)
            if (text.equalsIgnoreCase (control.choices[k]))
                return k;

        throw usageError (option + " expects " + choicesOf (control, ", ", " or ") + ", not \"" + text + "\"");
    }

    // Both refusals below quote this range, so it is built once from the table's own limits.
    const auto scale = "from " + plainNumber (control.minimum) + " to " + plainNumber (control.maximum) + " (the knob's scale)";
    double value = 0.0;

    if (! parseNumber (text, value))
        throw usageError (option + " expects a number " + scale + ", not \"" + text + "\"");

    // The limits themselves are allowed, and a value outside them is refused rather than clamped,
    // so a typing slip such as 500 for 50 does not quietly render at the knob's end.
    if (value < control.minimum || value > control.maximum)
        throw usageError (option + " " + text + " is out of range; give a value " + scale);

    return value;
}

// Parses a whole number within [minimum, maximum]; `meaning` completes the error message. Any
// spelling of a whole value will do: "512", "512.0" and "5.12e2" all give 512, while "512.5" fails
// the floor test.
int wholeNumber (const juce::String& option, const juce::String& text, int minimum, int maximum, const juce::String& meaning)
{
    double value = 0.0;

    if (! parseNumber (text, value) || value != std::floor (value) || value < minimum || value > maximum)
        throw usageError (option + " expects " + meaning + " from " + juce::String (minimum) + " to "
                          + juce::String (maximum) + ", not \"" + text + "\"");

    // The range test has already run, so the value fits an int and the conversion loses nothing.
    return (int) value;
}

/** Which numbers exist is the processor's to say (see checkProgramNumber); a name given
    here is pointed to --preset. */
int programNumber (const juce::String& text)
{
    double value = 0.0;

    // The text is probably a program's name, so the message repeats it after --preset; blank text
    // has no name to repeat and leaves that hint out.
    if (! parseNumber (text, value))
        throw usageError ("--program expects a program number, not \"" + text + "\"" + (text.trim().isEmpty() ? juce::String() : "; to choose a program by name give --preset " + text) + " (see --list-presets)");

    // The upper limit is only a bound that keeps the conversion to int defined; a number below it
    // may still name no program.
    if (value != std::floor (value) || value < 0.0 || value > 1.0e6)
        throw usageError ("--program " + text + " does not exist; give a whole number from --list-presets");

    return (int) value;
}

/** An empty name would choose no program at all, without a word. */
juce::String presetName (const juce::String& text)
{
    if (text.trim().isEmpty())
        throw usageError ("--preset needs a program name, e.g. --preset Voice (see --list-presets)");

    return text;
}

/** "16" and "24" are integer depths, "32f" is 32-bit float (returned as 32). */
int outputBits (const juce::String& text)
{
    // The text must match exactly, so "24.0" or " 24" is refused, unlike the options read through
    // parseNumber.
    if (text == "16" || text == "24")
        return text.getIntValue();

    if (text.equalsIgnoreCase ("32f"))
        return 32;

    throw usageError ("--bits expects 16, 24 or 32f (32-bit float), not \"" + text + "\"");
}

/** A file name; an option in its place means the name was left out, and taking the option
    as the name would write a file called "--gain". */
std::string fileName (const juce::String& option, const std::string& bytes, const char* example)
{
    // Searching backwards from position 0 can match only at the start, so this is a "begins with"
    // test. A single "-" passes, as the CSV options use it for standard output.
    if (bytes.rfind ("--", 0) == 0)
        throw usageError (option + " needs a file name before " + displayLine (bytes) + ", e.g. " + option + " " + example);

    if (bytes.empty())
        throw usageError (option + " needs a file name, e.g. " + option + " " + example);

    // C file functions take a name to end at its first zero byte, so such a name would open a
    // different, shorter one.
    if (bytes.find ('\0') != std::string::npos)
        throw usageError ("a file name contains a zero byte");

    return bytes;
}

} // namespace

// Reads the arguments, without the program's own name, into Options or throws a usage Failure at
// the first mistake. Single options are checked in the loop as they are met; rules between options
// wait until after it, so the order in which they are given does not matter. An option given twice
// keeps its last value.
Options parseOptions (const std::vector<std::string>& arguments)
{
    Options options;
    std::vector<std::string> positional;
    bool rateGiven = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        // "--gain=40" is "--gain 40": the value is what follows the first equals sign.
        auto name = arguments[i];
        // An optional and not an empty string, because "--gain=" (a value was given, and it is
        // empty) must not take the next argument as its value the way "--gain" does.
        std::optional<std::string> attached;
        const auto equals = name.find ('=');

        // Only arguments that begin with two hyphens are split, so a file called "a=b.wav" stays
        // whole.
        if (name.rfind ("--", 0) == 0 && equals != std::string::npos)
        {
            attached = name.substr (equals + 1);
            name.resize (equals);
        }

        const auto argument = displayLine (name);

        // Fetches the current option's value, attached or from the next argument. The second case
        // moves the loop's index past that argument, so a branch must call this, directly or
        // through value(), exactly once: a second call would swallow another argument. The value
        // is taken even if it begins with a hyphen, which lets "--gain -5" reach the range
        // message.
        const auto bytes = [&]() -> std::string
        {
            if (attached.has_value())
                return *attached;

            if (i + 1 >= arguments.size())
                throw usageError (argument + " needs a value; see opx7-render --help");

            return arguments[++i];
        };

        // Text for numbers, names and messages. File names go through bytes() instead, as they
        // must reach the file system unchanged.
        const auto value = [&]
        { return displayLine (bytes()); };

        // Returns true so that a branch can assign it directly; "--quiet=no" is refused rather
        // than taken as --quiet.
        const auto flag = [&]
        {
            if (attached.has_value())
                throw usageError (argument + " takes no value; give it alone");

            return true;
        };

        // Controls are looked up before the fixed names, so a table symbol that matched one of
        // those would hide it. At the chain's end, anything longer than a lone "-" that begins
        // with a hyphen is an unknown option; a file with such a name can be given as
        // "./-take.wav".
        if (const auto* control = controlFor (argument))
            options.controls.shown[control->index] = shownValue (*control, argument, value());
        else if (argument == "--help" || argument == "-h")
            options.help = flag();
        else if (argument == "--version")
            options.version = flag();
        else if (argument == "--demo")
            options.demo = flag();
        else if (argument == "--list-presets")
            options.listPresets = flag();
        else if (argument == "--preset")
            options.presetName = presetName (value());
        else if (argument == "--program")
            options.programNumber = programNumber (value());
        else if (argument == "--state")
            options.statePath = fileName (argument, bytes(), "song.opx7state");
        else if (argument == "--bits")
            options.outputBits = outputBits (value());
        else if (argument == "--block")
            options.blockSize = wholeNumber (argument, value(), 1, kMaximumBlockSize, "a block size in samples");
        else if (argument == "--double")
            options.doublePrecision = flag();
        else if (argument == "--gr-csv")
            options.gainReductionCsvPath = fileName (argument, bytes(), "gr.csv");
        else if (argument == "--plot")
            options.plotPath = fileName (argument, bytes(), "plot.png");
        else if (argument == "--quiet")
            options.quiet = flag();
        else if (argument == "--curve")
            options.curvePath = fileName (argument, bytes(), "curve.png");
        else if (argument == "--curve-csv")
            options.curveCsvPath = fileName (argument, bytes(), "curve.csv");
        else if (argument == "--rate")
        {
            options.curveSampleRate = wholeNumber (argument, value(), kMinimumCurveRate, kMaximumCurveRate, "a sample rate in Hz");
            // The rate has a default, so its value alone cannot tell whether --rate was given; the
            // check for file renders needs to know.
            rateGiven = true;
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
            throw usageError ("unknown option " + argument + "; see opx7-render --help");
        else if (arguments[i].empty())
            throw usageError ("an empty argument was given where a file name goes; see opx7-render --help");
        else
            positional.push_back (arguments[i]);
    }

    // Help and version skip the rules between options, so "--help" works without file names. An
    // unknown option or a bad value beside them has already thrown in the loop.
    if (options.help || options.version)
        return options;

    if (options.listPresets)
    {
        // Counts the raw arguments, so a second --list-presets is refused as well.
        if (arguments.size() > 1)
            throw usageError ("--list-presets takes nothing else; give it alone");

        return options;
    }

    // programNumber() lets no negative number through, so a value of 0 or more means --program was
    // given, and program 0 counts as a choice.
    if (options.presetName.isNotEmpty() && options.programNumber >= 0)
        throw usageError ("--preset and --program both choose a program; give only one");

    if (options.measuresCurve())
    {
        // The messages below name the option the user typed; when both were given they name
        // --curve.
        const auto curveOption = juce::String (! options.curvePath.empty() ? "--curve" : "--curve-csv");

        if (options.demo)
            throw usageError (curveOption + " measures with steady tones and --demo renders a file; run them one at a time");

        // Options that would have no effect on a measurement are refused instead of ignored. Zero
        // bits means --bits was not given, as outputBits() returns only 16, 24 or 32.
        for (const auto& [given, option] : { std::pair{ ! options.plotPath.empty(), "--plot" },
                                             std::pair{ ! options.gainReductionCsvPath.empty(), "--gr-csv" },
                                             std::pair{ options.outputBits != 0, "--bits" } })
            if (given)
                throw usageError (juce::String (option) + " belongs to a file render, and " + curveOption + " renders no file; run them one at a time");

        if (! positional.empty())
            throw usageError (curveOption + " measures with steady tones and takes no audio files (\"" + displayLine (positional[0]) + "\" was given); give settings only, e.g. opx7-render --curve curve.png --peak-reduction 50");
    }
    else
    {
        if (rateGiven)
            throw usageError ("--rate sets the rate of a --curve measurement; a file renders at its own rate");

        // A demo makes its own input, so its one file name is the output; a file render takes the
        // input first and then the output.
        const size_t expected = options.demo ? 1 : 2;

        if (positional.size() != expected)
            throw usageError (options.demo ? "--demo takes one file to write, e.g. opx7-render --demo demo.wav"
                                           : "give an input and an output file, e.g. opx7-render in.wav out.wav (or --help)");

        if (options.demo)
        {
            options.outputPath = positional[0];
        }
        else
        {
            options.inputPath = positional[0];
            options.outputPath = positional[1];
        }
    }

    return options;
}

juce::String versionText()
{
    return juce::String ("opx7-render, OPX-7 ") + JucePlugin_VersionString + " build " + juce::String (QLM_BUILD_NUMBER) + "\n";
}

namespace
{
/** One line of the help per control the renderer sets. */
juce::String controlLines()
{
    juce::String lines;

    for (const auto& control : OPX7Parameters::table)
    {
        // The same test as in controlFor, so a line appears only for an option the parser accepts.
        if (! control.affectsAudio)
            continue;

        const auto values = control.isChoice() ? choicesOf (control, "|", "|") : plainNumber (control.minimum) + ".." + plainNumber (control.maximum);
        // Two spaces and 25 padded characters put the label in column 28, level with the
        // descriptions typed by hand in usageText. Padding never shortens, so an option and its
        // values that filled all 25 would run into the label.
        lines << "  " << (optionFor (control) + " " + values).paddedRight (' ', 25) << control.label
              << (control.isChoice() ? " switch" : " knob") << ", after the program\n";
    }

    return lines;
}
} // namespace

// Joins fixed text with figures taken from the code: the control lines, the last program number,
// the curve's levels and times, and the rate limits. Figures typed inside the literals, such as
// the default block of 512, do not follow the code and must be changed by hand.
juce::String usageText()
{
    // A default-constructed request, used only for the numbers the help quotes, so the text
    // follows the defaults when they change.
    const CurveRequest curve;

    return "usage: opx7-render IN OUT [options]    process an audio file through OPX-7\n"
           "       opx7-render --demo OUT [options] render a synthesised demo (no input needed)\n"
           "       opx7-render --curve OUT.png [options]\n"
           "                                        measure the static curve (no audio files)\n"
           "       opx7-render --list-presets       list the factory programs\n"
           "       opx7-render --version            say which OPX-7 this is\n"
           "\n"
           "IN: WAV (PCM, float, A-law, u-law), RF64, Wave64, AIFF/AIFF-C, FLAC, CAF, Ogg Vorbis, Opus\n"
           "or MP3, mono or stereo. OUT: format from its extension\n("
           + outputExtensionsText() + "),\nat the input's sample rate and bit depth (or --bits), "
                                      "the plug-in's latency removed.\nThe summary gives peak, RMS, loudness (LUFS) and true "
                                      "peak (dBTP) of input and output.\n"
                                      "\n"
                                      "The knobs use the panel's 0-100 scale. Gain: 0 mutes, 25 is about unity gain (the\n"
                                      "default), 50 about +15 dB, 75 about +30 dB. Peak Reduction: 0 (the default) levels\n"
                                      "nothing, so a run without a program or --peak-reduction shows 0 dB of gain reduction;\n"
                                      "at -18 dBFS RMS, 50 takes about 2 dB and 80 about 12 dB. The factory programs are\n"
                                      "voiced for quiet material (about -24 dBFS RMS) and add +9 to +25 dB of make-up gain;\n"
                                      "for hotter material lower --gain to keep the output under full scale.\n"
                                      "\n"
                                      "  --preset NAME            factory program by name (see --list-presets)\n"
                                      "  --program N              factory program by number, 0 to "
           + juce::String (OPX7Programs::count - 1) + "\n" + controlLines()
           + "  --state CHUNK_FILE       load a saved plug-in state before the knob options\n"
             "  --bits 16|24|32f         sample format written (default: the input's); 32f is\n"
             "                           32-bit float (.wav, .w64, .rf64, .caf) and keeps peaks\n"
             "                           above full scale; MP3, Ogg and Opus take no --bits\n"
             "  --block N                samples per processed block (default 512)\n"
             "  --double                 process in double precision\n"
             "  --gr-csv FILE            write time (s) and gain reduction (dB) per block (FILE -:\n"
             "                           standard output, and the summary to standard error)\n"
             "  --plot FILE.png          draw input and output envelopes and gain reduction\n"
             "  --quiet                  no progress and no summary (warnings and errors still\n"
             "                           go to standard error)\n"
             "Every option's value may also follow an equals sign: --gain=40.\n"
             "\n"
             "The static curve is a measurement, not a render: it takes no audio files, only the\n"
             "settings above (--block and --double too). Each input level, a steady "
           + juce::String (kCurveToneHz / 1000.0, 0) + " kHz sine from\n"
           + juce::String (curve.lowestDb, 0) + " to +" + juce::String (curve.highestDb, 0) + " dBFS RMS in " + juce::String (curve.stepDb, 0)
           + " dB steps, plays from rest until its output and gain\n"
             "reduction stop moving (at least "
           + juce::String (curve.minimumSeconds, 0) + " s, at most " + juce::String (curve.maximumSeconds, 0)
           + " s); its last " + juce::String (curve.windowSeconds, 2) + " s give the output's RMS\n"
                                                                        "and the plug-in's gain-reduction reading. A run takes a few seconds.\n"
                                                                        "  --curve FILE.png         draw output level (with the unity line) and gain reduction\n"
                                                                        "                           against input level\n"
                                                                        "  --curve-csv FILE         write input_dbfs_rms,output_dbfs_rms,gain_reduction_db,\n"
                                                                        "                           one row per level (with or without --curve; - for\n"
                                                                        "                           standard output)\n"
                                                                        "  --rate HZ                the measurement's sample rate, "
           + juce::String (kMinimumCurveRate) + " to " + juce::String (kMaximumCurveRate) + " (default "
           + juce::String (Options().curveSampleRate, 0) + ")\n";
}

} // namespace QLM::Render
