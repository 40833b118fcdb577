#pragma once

#include "Paths.h"

#include <OPX7ParameterTable.h>
#include <qlm_base_processor/qlm_base_processor.h>

#include <optional>

namespace QLM::Render
{

/** Controls set explicitly, by processor index, on the panel's scale: a knob's units (0 to
    100), a choice's position. */
struct ControlValues
{
    std::optional<double> shown[OPX7Parameters::count];
};

/** What the processor is set to before the first block, applied in this order:
    the factory program, the state chunk, then the explicit controls. */
struct ProcessorSettings
{
    /** Factory program index, or -1 to keep the processor's defaults. */
    int program = -1;
    /** A state chunk as a host saves it; empty for none. */
    juce::MemoryBlock state;
    /** Where the chunk came from, for messages. */
    juce::String stateName;
    ControlValues controls;
};

/** The processor the plug-in formats wrap, created through the plug-in entry point. */
std::unique_ptr<BaseProcessor> createProcessor();

/** Program index for a name (any letter case); throws Failure (usage) naming the choices. */
int findProgram (BaseProcessor& processor, const juce::String& name);

/** Throws Failure (usage) unless 0 <= number < the number of programs. */
void checkProgramNumber (BaseProcessor& processor, int number);

/** The most a state file may hold: a saved state is a few hundred bytes, and a device or
    a huge file given by mistake must not be read without end. */
constexpr size_t kMaximumStateBytes = 1 << 20;

/** Reads a state chunk file; throws Failure (badInput) when it is missing, unreadable or
    larger than kMaximumStateBytes. Whether the processor accepts the chunk is its own
    call, made by applySettings(). */
juce::MemoryBlock readStateChunk (const Path& file);

/** Sets the bus layout for numChannels (1 or 2), the precision, and prepares the processor
    the way a host starts playback, ending with an empty block so that a program change
    sent next is applied rather than dropped as a stale one from project loading. */
void prepareAsHost (BaseProcessor& processor, int numChannels, double sampleRate, int blockSize, bool doublePrecision);

/** Applies program, state and controls through the host-facing calls (program change,
    state restore, one parameter gesture per control); the engine takes them over in the
    next processed block. Call after prepareAsHost(). Throws Failure (badInput) when the
    processor refuses the state chunk. */
void applySettings (BaseProcessor& processor, const ProcessorSettings& settings);

/** Starts playback from the top as a host does after its settings were made: one empty
    block hands the new values to the engine, then a preparation with the same rate and
    block size lets the engine jump to them with its history cleared. The first sample of a
    file then meets the settings asked for instead of a 50 ms glide from the defaults. */
void startPlayback (BaseProcessor& processor, bool doublePrecision);

/** The controls' current values as the plug-in shows them, e.g.
    "Power On, Gain 50.70, PeakRedc 60.20, Mode Compress". */
juce::String describeControls (BaseProcessor& processor);

/** One line per factory program: number, name and its control values as shown. */
juce::String listPrograms (BaseProcessor& processor);

} // namespace QLM::Render
