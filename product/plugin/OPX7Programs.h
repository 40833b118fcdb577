#pragma once

#include "OPX7ParameterTable.h"

#include <initializer_list>

namespace QLM::OPX7Programs
{

/** A value a program gives one control, normalised. */
struct Setting
{
    OPX7Parameters::Index index;
    float normalised;
};

struct Program
{
    const char* name;
    /** Normalised values in processor index order (OPX7Parameters): each control's default
        unless the program names it, so a control added later keeps its default in every
        program until one names it. */
    float values[OPX7Parameters::count];
};

/** The program `name`, from the settings it names. Evaluated at compile time, where a setting
    of no control, a control named twice, a value outside 0..1 or between a choice's
    positions stops the build. */
constexpr Program program (const char* name, std::initializer_list<Setting> settings)
{
    Program result{ name, {} };
    bool named[OPX7Parameters::count] = {};

    for (const auto& control : OPX7Parameters::table)
        result.values[control.index] = control.normalisedDefault();

    for (const auto& setting : settings)
    {
        if (setting.index < 0 || setting.index >= OPX7Parameters::count || named[setting.index])
            throw "a setting names no control, or one named before";

        const auto& control = OPX7Parameters::table[setting.index];
        const auto position = setting.normalised * (float) (control.numChoices - 1);

        if (! (setting.normalised >= 0.0f && setting.normalised <= 1.0f)
            || (control.isChoice() && position != (float) (int) position))
            throw "a setting's value is outside 0..1 or between a choice's positions";

        named[setting.index] = true;
        result.values[setting.index] = setting.normalised;
    }

    return result;
}

using OPX7Parameters::gain;
using OPX7Parameters::mode;
using OPX7Parameters::peakReduction;

/** The factory programs, in the order hosts list them; program 0 equals the parameter
    defaults. Power On, Compress and the meter on gain reduction are the defaults. */
inline constexpr Program factory[] = {
    program ("Default", {}),
    program ("BassDrum", { { gain, 0.45f }, { peakReduction, 0.557f } }),
    program ("SnareDrum", { { gain, 0.506f }, { peakReduction, 0.516f } }),
    program ("Toms", { { gain, 0.6f }, { peakReduction, 0.6f } }),
    program ("Voice", { { gain, 0.507f }, { peakReduction, 0.602f } }),
    program ("VoiceBackings", { { gain, 0.605f }, { peakReduction, 0.808f }, { mode, 1.0f } }),
    program ("BassShaper", { { gain, 0.404f }, { peakReduction, 0.516f }, { mode, 1.0f } }),
    program ("NoisySnare", { { gain, 0.659f }, { peakReduction, 0.757f } }),
    program ("SlightCompression", { { gain, 0.412f }, { peakReduction, 0.297f } }),
    program ("ToneStabilizer", { { gain, 0.452f }, { peakReduction, 0.506f }, { mode, 1.0f } }),
};

inline constexpr int count = (int) (sizeof (factory) / sizeof (factory[0]));

} // namespace QLM::OPX7Programs
