#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace QLM::Render
{

/** The demo's factory program: a vocal setting, so the leveler is heard working on the
    tone's loud passage and on the drum hits. */
constexpr const char* kDemoProgram = "Voice";

/** Length of the demo program in seconds. */
constexpr double kDemoSeconds = 8.0;

/** A reproducible stereo program at the given rate: a drum-like pattern (kick, snare, hats)
    under a sung-vowel-like tone with vibrato that swells into a loud passage from 3 s to
    5.5 s. The same rate always gives the same samples. */
juce::AudioBuffer<float> synthesiseDemo (double sampleRate);

} // namespace QLM::Render
