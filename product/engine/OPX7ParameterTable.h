#pragma once

#include "OPX7Parameters.h"

namespace QLM::OPX7Parameters
{

/** How a control moves: a knob over a continuous range, or a switch or selector with named
    positions. */
enum class Kind
{
    knob,
    choice
};

/** Everything a host, the processor and a format adapter need to know of one control. The
    processor creates its parameters from this table, and each format adapter builds its
    ports or parameters from it, so a control added here reaches every format. */
struct Description
{
    Index index;
    /** The parameter's identifier and name in the parameter tree and the state chunk; fixed,
        stored projects rely on it. */
    const char* id;
    /** What the panel calls it. */
    const char* label;
    /** A C identifier for formats that address controls by symbol (LV2); fixed. */
    const char* symbol;
    Kind kind;
    /** A knob's range on the panel's scale, and the decimals of its text. */
    float minimum, maximum;
    int decimals;
    /** A choice's positions, as the parameter's text and as the panel labels them. */
    const char* choices[3];
    const char* choiceLabels[3];
    int numChoices;
    /** The default: normalised for a knob, the position for a choice. */
    float defaultValue;
    const char* comment;
    /** Whether the control changes the audio (the meter selector only changes what the panel
        shows); an offline renderer offers only those. */
    bool affectsAudio = true;

    constexpr bool isChoice() const { return kind == Kind::choice; }

    /** The normalised default, as the parameter tree holds it. */
    constexpr float normalisedDefault() const
    {
        return isChoice() ? defaultValue / (float) (numChoices - 1) : defaultValue;
    }

    /** A value on the panel's scale (the knob's units, or the position) from a normalised one. */
    constexpr float shownFromNormalised (float normalised) const
    {
        return isChoice() ? normalised * (float) (numChoices - 1) : minimum + normalised * (maximum - minimum);
    }

    constexpr float normalisedFromShown (float shown) const
    {
        return isChoice() ? shown / (float) (numChoices - 1) : (shown - minimum) / (maximum - minimum);
    }

    constexpr float shownMinimum() const { return isChoice() ? 0.0f : minimum; }
    constexpr float shownMaximum() const { return isChoice() ? (float) (numChoices - 1) : maximum; }
    constexpr float shownDefault() const { return shownFromNormalised (normalisedDefault()); }
};

inline constexpr Description table[] = {
    { power, "Power", "Power", "power", Kind::choice, 0.0f, 1.0f, 0, { "Off", "On", nullptr }, { "Off", "On", nullptr }, 2, 1.0f, "Switches the circuit on; off passes the input through, delayed" },
    { gain, "Gain", "Gain", "gain", Kind::knob, 0.0f, 100.0f, 2, {}, {}, 0, 0.25f, "Output level: the make-up gain after the leveling" },
    { peakReduction, "PeakRedc", "Peak Reduction", "peak_reduction", Kind::knob, 0.0f, 100.0f, 2, {}, {}, 0, 0.0f, "How hard the cell is driven: the depth of the leveling" },
    { mode, "Mode", "Mode", "mode", Kind::choice, 0.0f, 1.0f, 0, { "Compress", "Limit", nullptr }, { "Compress", "Limit", nullptr }, 2, 0.0f, "Compress levels gently; Limit levels deeper" },
    { meterSelector, "VULevel", "Meter", "meter", Kind::choice, 0.0f, 2.0f, 0, { "Input", "GainRed", "Output" }, { "Input", "GR", "Output" }, 3, 1.0f, "What the panel's VU meter shows", false },
};

static_assert (sizeof (table) / sizeof (table[0]) == count, "one description per control");

constexpr bool tableFollowsIndices()
{
    for (int i = 0; i < count; ++i)
        if (table[i].index != i)
            return false;

    return true;
}

static_assert (tableFollowsIndices(), "the table lists the controls in processor index order");

/** The read-only gain-reduction meter hosts show, ahead of the controls. */
inline constexpr const char* hostMeterId = "Gain Reduction";

} // namespace QLM::OPX7Parameters
