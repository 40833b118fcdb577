#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace QLM::Render
{

/** The demo's factory program: a vocal setting, so the leveler is heard working on the
    tone's loud passage and on the drum hits. */
constexpr const char* kDemoProgram = "Voice";

/** The Gain knob for the demo: the program's make-up gain is voiced for quieter material
    than the demo's mix, and would take its drum hits past full scale. */
constexpr double kDemoGain = 35.0;

/** The rate the demo is synthesised and rendered at: the one most sessions run at. */
constexpr double kDemoSampleRate = 48000.0;

/** Length of the demo program in seconds. */
constexpr double kDemoSeconds = 8.0;

/** A reproducible stereo program at the given rate: a drum-like pattern (kick, snare, hats)
    under a sung-vowel-like tone with vibrato that swells into a loud passage from 3 s to
    5.5 s. The same rate always gives the same samples. */
juce::AudioBuffer<float> synthesiseDemo (double sampleRate);

/** The demo's parts alone, for trying settings on one kind of material: */
enum class DemoPart
{
    drums, /**< kick, snare and hats */
    voice /**< the sung tone */
};

/** One part of the demo, as in the mix (stereo, same level and timing). */
juce::AudioBuffer<float> synthesiseDemoPart (double sampleRate, DemoPart part);

} // namespace QLM::Render
