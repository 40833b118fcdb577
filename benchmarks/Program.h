#pragma once

// The benchmarks' program: the same samples for the speed figures and the instruction count.

#include <cmath>
#include <cstdint>
#include <vector>

namespace QLM::Bench
{

/** A drum-like pulse, a sustained tone with vibrato and noise, under an envelope that
    alternates loud and quiet passages every few seconds, so the sidechain keeps working. */
inline std::vector<std::vector<double>> program (double rate, double seconds)
{
    const auto length = (size_t) (rate * seconds);
    std::vector<std::vector<double>> channels (2, std::vector<double> (length));
    std::uint64_t state = 12345;
    const double pi = 3.141592653589793;

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = (double) (state >> 11) / (double) (1ull << 53) * 2.0 - 1.0;
        const double beat = std::fmod (t, 0.5);
        const double drum = std::exp (-beat * 30.0) * std::sin (2.0 * pi * 60.0 * beat);
        const double voice = std::sin (2.0 * pi * (220.0 * t + 0.5 * std::sin (2.0 * pi * 5.0 * t)));
        const double envelope = std::fmod (t, 6.0) < 3.0 ? 0.9 : 0.1;
        const double mix = envelope * (0.5 * drum + 0.35 * voice + 0.1 * noise);
        channels[0][i] = mix;
        channels[1][i] = 0.8 * mix + 0.05 * noise;
    }

    return channels;
}

} // namespace QLM::Bench
