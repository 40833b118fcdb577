#include "Demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace QLM::Render
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTempo = 2.0; // beats per second (120 BPM)

/** Reproducible noise in -1..1: a 64-bit LCG, the same on every platform. */
class Noise
{
public:
    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (double) (state >> 11) / (double) (1ull << 53) * 2.0 - 1.0;
    }

private:
    std::uint64_t state = 0x0A7F3C15D2E4B689ull;
};

/** Level of the sung tone over time: a soft verse, a swell into the loud passage, back. */
double toneLevel (double t)
{
    const auto ramp = [] (double x)
    { return x <= 0.0 ? 0.0 : (x >= 1.0 ? 1.0 : x * x * (3.0 - 2.0 * x)); };
    const double quiet = 0.12, loud = 0.55;
    return quiet + (loud - quiet) * (ramp ((t - 2.5) / 0.5) - ramp ((t - 5.5) / 0.5));
}

/** A vowel "ah": harmonics of the sung pitch weighted by formant peaks near 700, 1200 and 2600 Hz. */
double vowel (double phase, double pitch)
{
    const double formants[] = { 700.0, 1200.0, 2600.0 };
    const double bandwidths[] = { 130.0, 150.0, 200.0 };
    const double gains[] = { 1.0, 0.5, 0.25 };
    double sum = 0.0;

    for (int h = 1; h * pitch < 4000.0; ++h)
    {
        double weight = 0.0;

        for (int f = 0; f < 3; ++f)
        {
            const double d = (h * pitch - formants[f]) / bandwidths[f];
            weight += gains[f] / (1.0 + d * d);
        }

        sum += weight * std::sin (h * phase) / std::sqrt ((double) h);
    }

    return sum;
}

juce::AudioBuffer<float> synthesise (double sampleRate, bool withDrums, bool withVoice)
{
    const double drumWeight = withDrums ? 1.0 : 0.0, voiceWeight = withVoice ? 1.0 : 0.0;
    const auto length = (int) std::lround (kDemoSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    Noise noise;

    // Sung melody, one note per two beats: A3, C4, E4, D4.
    const double notes[] = { 220.0, 261.63, 329.63, 293.66 };
    double phase = 0.0, hatHigh = 0.0;

    // The vowel is normalised once, at its first pitch, so its level follows toneLevel().
    double vowelScale = 0.0;
    for (int i = 0; i < 2000; ++i)
        vowelScale = std::max (vowelScale, std::abs (vowel (kTwoPi * i / 2000.0, notes[0])));
    vowelScale = 1.0 / vowelScale;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double beat = t * kTempo;
        const int beatIndex = (int) beat;
        const double sinceBeat = (beat - beatIndex) / kTempo;
        const double sinceHalfBeat = std::fmod (beat, 0.5) / kTempo;

        // Kick on every beat: a sine falling from 120 to 50 Hz under a fast decay.
        const double kickPitch = 50.0 + 70.0 * std::exp (-sinceBeat * 30.0);
        const double kick = 0.9 * std::exp (-sinceBeat * 9.0) * std::sin (kTwoPi * kickPitch * sinceBeat);

        // Snare on beats 2 and 4: noise and a 190 Hz body.
        double snare = 0.0;
        const double n = noise.next();
        if (beatIndex % 2 == 1)
        {
            snare = std::exp (-sinceBeat * 18.0) * (0.5 * n + 0.3 * std::sin (kTwoPi * 190.0 * sinceBeat));
        }

        // Hats on every half beat: the noise's high part.
        const double high = n - hatHigh;
        hatHigh = n;
        const double hat = 0.12 * std::exp (-sinceHalfBeat * 60.0) * high;

        // The sung tone: 5.5 Hz vibrato of a third of a semitone.
        const double note = notes[(beatIndex / 2) % 4];
        const double pitch = note * std::pow (2.0, (1.0 / 36.0) * std::sin (kTwoPi * 5.5 * t));
        phase = std::fmod (phase + kTwoPi * pitch / sampleRate, kTwoPi);
        const double voice = toneLevel (t) * vowelScale * vowel (phase, pitch);

        // Mixed to peak about 6 dB below full scale; a part left out weighs nothing.
        const double drums = drumWeight * 0.55 * (kick + snare);
        const double hats = drumWeight * hat;
        const double sung = voiceWeight * voice;
        buffer.setSample (0, i, (float) (0.5 * (drums + hats + 0.9 * sung)));
        buffer.setSample (1, i, (float) (0.5 * (drums - hats + 0.8 * sung)));
    }

    // Fade in and out over 5 ms so the file starts and ends without a click.
    const int fade = std::min (length / 2, (int) (0.005 * sampleRate));
    for (int c = 0; c < 2; ++c)
    {
        buffer.applyGainRamp (c, 0, fade, 0.0f, 1.0f);
        buffer.applyGainRamp (c, length - fade, fade, 1.0f, 0.0f);
    }

    return buffer;
}
} // namespace

juce::AudioBuffer<float> synthesiseDemo (double sampleRate)
{
    return synthesise (sampleRate, true, true);
}

juce::AudioBuffer<float> synthesiseDemoPart (double sampleRate, DemoPart part)
{
    return synthesise (sampleRate, part == DemoPart::drums, part == DemoPart::voice);
}

} // namespace QLM::Render
