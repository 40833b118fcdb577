/*
 * Turns a run's settings into a processor ready to render, and reports the processor's controls
 * and programs as text. A processor from createProcessor() goes through prepareAsHost(),
 * applySettings() and startPlayback() in that order, because each step relies on what the one
 * before left in the processor. Names, program numbers and state files are checked on the way, and
 * a problem the user can fix leaves as a Failure with a message saying what to give instead.
 * Controls travel as the text the plug-in shows, in both directions.
 */
#include "Settings.h"

#include "Failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace QLM::Render
{
namespace
{
juce::RangedAudioParameter& control (BaseProcessor& processor, int index)
{
    auto* parameter = processor.parameters.getParameter (processor.parameterIds[index]);
    jassert (parameter != nullptr);
    return *parameter;
}

void setControl (BaseProcessor& processor, int index, const juce::String& shownText)
{
    // The parameter's own text parsing, so the value lands exactly where typing the same
    // text into a host's parameter field would put it.
    processor.setParameterValue (index, control (processor, index).getValueForText (shownText));
}

// Shared by readStateChunk(), for an empty file, and applySettings(), for a chunk the processor
// turns down, so both cases read the same to the user.
juce::String refusedStateText (const juce::String& stateName)
{
    return stateName + " is not an OPX-7 state chunk the plug-in accepts (not saved by it, or damaged or edited since); save the state again from the plug-in's host";
}

// Runs the processor's block callback with zero samples, so no audio time passes. Sample must
// match the precision set in prepareAsHost().
template <typename Sample>
void processEmptyBlock (BaseProcessor& processor, int numChannels)
{
    juce::AudioBuffer<Sample> empty (numChannels, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
}
} // namespace

std::unique_ptr<BaseProcessor> createProcessor()
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* processor = dynamic_cast<BaseProcessor*> (created.get());

    if (processor == nullptr)
        throw Failure (ExitCode::failed, "the plug-in entry point did not create an OPX-7 processor; rebuild opx7-render");

    // Ownership moves only after the cast has succeeded; on the throw above, `created` still owns
    // the object and deletes it.
    created.release();
    return std::unique_ptr<BaseProcessor> (processor);
}

int findProgram (BaseProcessor& processor, const juce::String& name)
{
    // Collected for the message only: the loop returns at the first match, so the list is complete
    // whenever the throw is reached.
    juce::StringArray names;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        if (processor.getProgramName (i).equalsIgnoreCase (name.trim()))
            return i;

        names.add (processor.getProgramName (i));
    }

    throw Failure (ExitCode::usage, "unknown preset \"" + name + "\"; choose one of " + names.joinIntoString (", ") + " (see --list-presets)");
}

void checkProgramNumber (BaseProcessor& processor, int number)
{
    if (number < 0 || number >= processor.getNumPrograms())
        throw Failure (ExitCode::usage, "--program " + juce::String (number) + " does not exist; give 0 to " + juce::String (processor.getNumPrograms() - 1) + " (see --list-presets)");
}

juce::MemoryBlock readStateChunk (const Path& file)
{
    const auto shown = displayPath (file);
    std::error_code error;

    // Asked first because some platforms let fopen() open a folder and fail only on reading. The
    // error_code overload does not throw, so a missing path gives false here and is reported by
    // the fopen() check with its errno.
    if (std::filesystem::is_directory (file, error))
        throw Failure (ExitCode::badInput, "the state file " + shown + " is a folder; give the file the plug-in's host saved");

    std::unique_ptr<FILE, int (*) (FILE*)> stream (std::fopen (file.c_str(), "rb"), std::fclose);

    if (stream == nullptr)
        throw Failure (ExitCode::badInput, "cannot read the state file " + shown + " (" + systemErrorText (errno) + "); check the path");

    // Read up to one byte past the limit, so a larger file (or an endless device) is told
    // apart without reading it all.
    juce::MemoryBlock chunk (kMaximumStateBytes + 1);
    const auto got = std::fread (chunk.getData(), 1, chunk.getSize(), stream.get());

    // Must come before the size checks: a read error also gives a short count, and one that
    // delivered nothing would otherwise be reported as an empty state.
    if (std::ferror (stream.get()))
        throw Failure (ExitCode::badInput, "cannot read the state file " + shown + "; check the path");

    // The limit is 1048576 bytes and the buffer holds 1048577, so a file of exactly 1 MiB passes
    // and one byte more is refused.
    if (got > kMaximumStateBytes)
        throw Failure (ExitCode::badInput, "the state file " + shown + " holds more than " + juce::String ((int) (kMaximumStateBytes >> 20)) + " MiB, far more than a saved OPX-7 state; give the file the plug-in's host saved");

    // An empty chunk is one the processor refuses; taking it as "no state" would render
    // with other settings than the file was given for.
    if (got == 0)
        throw Failure (ExitCode::badInput, refusedStateText (shown));

    chunk.setSize (got);
    return chunk;
}

void prepareAsHost (BaseProcessor& processor, int numChannels, double sampleRate, int blockSize, bool doublePrecision)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        throw Failure (ExitCode::badInput, "the plug-in refused " + juce::String (numChannels) + " channels; give a mono or stereo file");

    processor.setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                      : juce::AudioProcessor::singlePrecision);
    // Stores the rate and block size that startPlayback() later reads back for its second
    // preparation.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    if (doublePrecision)
        processEmptyBlock<double> (processor, numChannels);
    else
        processEmptyBlock<float> (processor, numChannels);
}

void applySettings (BaseProcessor& processor, const ProcessorSettings& settings)
{
    if (settings.program >= 0)
    {
        checkProgramNumber (processor, settings.program);
        processor.setCurrentProgram (settings.program);

        // Reads the program back, so a change that did not take effect stops the run instead of
        // rendering with other settings.
        if (processor.getCurrentProgram() != settings.program)
            throw Failure (ExitCode::failed, "the processor did not take program " + juce::String (settings.program) + "; this is a bug in opx7-render");
    }

    // A host's restore ignores a chunk the processor refuses without a word; here that would
    // render with other settings than asked for, so the processor's own verdict stops the run.
    if (settings.state.getSize() > 0 && ! processor.restoreState (settings.state.getData(), (int) settings.state.getSize()))
        throw Failure (ExitCode::badInput, refusedStateText (settings.stateName));

    for (const auto& description : OPX7Parameters::table)
    {
        // Tests whether a value was given, not whether it is nonzero, so an explicit 0 is still
        // applied. A choice at position 1 is sent as the text choices[1], and a knob at 50.7 as
        // "50.700000". The position indexes choices directly, so it must already be in range.
        if (const auto& shown = settings.controls.shown[description.index])
            setControl (processor, description.index, description.isChoice() ? juce::String (description.choices[(int) *shown]) : juce::String (*shown, 6));
    }
}

void startPlayback (BaseProcessor& processor, bool doublePrecision)
{
    // The channel count comes from the layout prepareAsHost() set.
    const auto channels = processor.getTotalNumInputChannels();

    if (doublePrecision)
        processEmptyBlock<double> (processor, channels);
    else
        processEmptyBlock<float> (processor, channels);

    processor.prepareToPlay (processor.getSampleRate(), processor.getBlockSize());
}

juce::String describeControls (BaseProcessor& processor)
{
    juce::StringArray parts;

    for (const auto& description : OPX7Parameters::table)
    {
        if (description.affectsAudio)
            parts.add (processor.parameterIds[description.index] + " " + control (processor, description.index).getCurrentValueAsText());
    }

    return parts.joinIntoString (", ");
}

juce::String listPrograms (BaseProcessor& processor)
{
    juce::String text;

    for (int p = 0; p < processor.numPresets; ++p)
    {
        const auto& preset = processor.presets[p];
        text << juce::String (p).paddedLeft (' ', 2) << "  " << preset.name.paddedRight (' ', 18);

        for (const auto& description : OPX7Parameters::table)
        {
            const auto index = description.index;

            // A preset may hold fewer values than the table has controls; those beyond its end are
            // left out of the line.
            if (! description.affectsAudio || index >= preset.numValues)
                continue;

            auto& parameter = control (processor, index);
            // Formats the preset's stored value through the parameter without setting it, so
            // listing leaves the processor's current settings alone.
            text << "  " << processor.parameterIds[index] << " " << parameter.getText (preset.values[index], 16).paddedRight (' ', 8);
        }

        // Drops the padding after the last column. Earlier lines keep their line breaks, since the
        // current row's text already follows them.
        text = text.trimEnd() + "\n";
    }

    return text;
}

} // namespace QLM::Render
