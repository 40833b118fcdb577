// Speed of the OPX-7 engine: real-time factors (seconds of audio per second of CPU on one
// core) of one stereo instance on a 60-second music-like program, and the optimised
// engine's speed-up over the literal reference model run in the same process.

#include <OPX7Dsp.h>

#include "reference/ReferenceOPX7Dsp.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Program length; OPX7_BENCH_SECONDS shortens it for quick comparisons.
const double kSeconds = std::getenv ("OPX7_BENCH_SECONDS") != nullptr ? std::max (1.0, std::atof (std::getenv ("OPX7_BENCH_SECONDS"))) : 60.0;
constexpr int kBlockSize = 512;

double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** A drum-like pulse, a sustained tone with vibrato and noise, under an envelope that
    alternates loud and quiet passages every few seconds, so the sidechain keeps working. */
std::vector<std::vector<double>> program (double rate)
{
    const auto length = (size_t) (rate * kSeconds);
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

struct Figures
{
    double optimised = 0.0, reference = 0.0;
};

std::map<std::string, Figures> results;

template <typename Engine, typename Sample>
void render (benchmark::State& state, double rate, bool reference)
{
    const auto input = program (rate);
    std::vector<std::vector<Sample>> audio (2);
    double cpu = 0.0;

    for (auto _ : state)
    {
        for (size_t c = 0; c < 2; ++c)
            audio[c].assign (input[c].begin(), input[c].end());

        Engine engine (nullptr);
        engine.prepareToPlay (rate, kBlockSize, 2, 2);
        engine.parameterChanged (QLM::OPX7Dsp::gainParameter, 0.5f);
        engine.parameterChanged (QLM::OPX7Dsp::peakReductionParameter, 0.7f);

        // As inside a host: the processor's block calls run with denormals flushed.
        const auto savedControl = _mm_getcsr();
        _mm_setcsr (savedControl | 0x8040); // flush-to-zero, denormals-are-zero
        const double start = threadSeconds();

        for (size_t offset = 0; offset < audio[0].size(); offset += kBlockSize)
        {
            const int n = (int) std::min ((size_t) kBlockSize, audio[0].size() - offset);
            Sample* channels[] = { audio[0].data() + offset, audio[1].data() + offset };

            if constexpr (std::is_same_v<Sample, float>)
                engine.processFloat (n, channels, channels);
            else
                engine.processDouble (n, channels, channels);
        }

        cpu += threadSeconds() - start;
        _mm_setcsr (savedControl);
        benchmark::DoNotOptimize (audio[0].back());
    }

    const double factor = kSeconds * (double) state.iterations() / cpu;
    state.counters["x_realtime"] = factor;

    // Shared machines only ever slow a run down: keep the best of the repetitions.
    const auto key = std::to_string ((int) rate) + (std::is_same_v<Sample, float> ? " float" : " double");
    auto& best = reference ? results[key].reference : results[key].optimised;
    best = std::max (best, factor);
}

void registerAll()
{
    benchmark::RegisterBenchmark ("stage tables/first build", [] (benchmark::State& s)
                                  {
        for (auto _ : s)
            benchmark::DoNotOptimize (QLM::OPX7StageTables::get().OPX7SCTRIODE.values[0]); })
        ->Iterations (1)
        ->Unit (benchmark::kMillisecond);
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto name = std::to_string ((int) rate);
        benchmark::RegisterBenchmark (("optimised/" + name + "/float").c_str(), [rate] (benchmark::State& s)
                                      { render<QLM::OPX7Dsp, float> (s, rate, false); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("optimised/" + name + "/double").c_str(), [rate] (benchmark::State& s)
                                      { render<QLM::OPX7Dsp, double> (s, rate, false); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("reference/" + name + "/float").c_str(), [rate] (benchmark::State& s)
                                      { render<QLM::Test::ReferenceOPX7Dsp, float> (s, rate, true); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("reference/" + name + "/double").c_str(), [rate] (benchmark::State& s)
                                      { render<QLM::Test::ReferenceOPX7Dsp, double> (s, rate, true); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
    }

    // A host switching between 44.1 kHz and another rate: every call designs the filters and
    // the idle operating point afresh.
    for (const double other : { 22050.0, 32000.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
        benchmark::RegisterBenchmark (("prepareToPlay/44100 <-> " + std::to_string ((int) other)).c_str(), [other] (benchmark::State& s)
                                      {
            QLM::OPX7Dsp engine (nullptr);
            double rate = 44100.0;
            for (auto _ : s)
            {
                rate = rate == 44100.0 ? other : 44100.0;
                engine.prepareToPlay (rate, kBlockSize, 2, 2);
            } })
            ->Unit (benchmark::kMicrosecond);
}
} // namespace

int main (int argc, char** argv)
{
    registerAll();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\nStereo, %d-sample blocks, %.0f s program, one core, best of 3 (x real time = audio seconds per CPU second)\n", kBlockSize, kSeconds);
    std::printf ("%-14s %14s %14s %10s\n", "rate", "optimised", "reference", "speed-up");

    for (const auto& [key, figures] : results)
        if (figures.optimised > 0.0 && figures.reference > 0.0)
            std::printf ("%-14s %13.1fx %13.1fx %9.2fx\n", key.c_str(), figures.optimised, figures.reference, figures.optimised / figures.reference);

    benchmark::Shutdown();
    return 0;
}
