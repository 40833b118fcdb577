#pragma once

#include "OPX7Parameters.h"

namespace QLM::OPX7Programs
{

struct Program
{
    const char* name;
    /** Normalised values in processor index order (OPX7Parameters): Power, Gain, PeakRedc,
        Mode, VULevel. */
    float values[OPX7Parameters::count];
};

/** The factory programs, in the order hosts list them; program 0 equals the parameter
    defaults. */
inline constexpr Program factory[] = {
    { "Default", { 1.0f, 0.25f, 0.0f, 0.0f, 0.5f } },
    { "BassDrum", { 1.0f, 0.45f, 0.557f, 0.0f, 0.5f } },
    { "SnareDrum", { 1.0f, 0.506f, 0.516f, 0.0f, 0.5f } },
    { "Toms", { 1.0f, 0.6f, 0.6f, 0.0f, 0.5f } },
    { "Voice", { 1.0f, 0.507f, 0.602f, 0.0f, 0.5f } },
    { "VoiceBackings", { 1.0f, 0.605f, 0.808f, 1.0f, 0.5f } },
    { "BassShaper", { 1.0f, 0.404f, 0.516f, 1.0f, 0.5f } },
    { "NoisySnare", { 1.0f, 0.659f, 0.757f, 0.0f, 0.5f } },
    { "SlightCompression", { 1.0f, 0.412f, 0.297f, 0.0f, 0.5f } },
    { "ToneStabilizer", { 1.0f, 0.452f, 0.506f, 1.0f, 0.5f } },
};

inline constexpr int count = (int) (sizeof (factory) / sizeof (factory[0]));

} // namespace QLM::OPX7Programs
