// Speed of the OPX-7 engine: real-time factors (seconds of audio per second of CPU on one
// core) of one stereo instance on a 60-second music-like program, and the optimised
// engine's speed-up over the literal reference model run in the same process.

#include <OPX7Dsp.h>
#include <OPX7Sidechain.h>

#include "Program.h"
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

struct Figures
{
    double optimised = 0.0, reference = 0.0;
};

std::map<std::string, Figures> results;

template <typename Engine, typename Sample>
void render (benchmark::State& state, double rate, bool reference)
{
    const auto input = QLM::Bench::program (rate, kSeconds);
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

/** Best time per internal sub-sample, ns: of the whole engine (float) and of its sidechain
    recurrence alone, per rate. */
std::map<int, double> floorNs;

int oversamplingAt (double rate)
{
    return rate < 50000.0 ? 4 : (rate < 100000.0 ? 2 : 1);
}

/** The floor: the engine's own sidechain step over the program's sidechain input (the
    channels' mean, held over each host sample's sub-samples), with nothing else in the loop. */
void sidechainFloor (benchmark::State& state, double rate)
{
    QLM::OPX7Dsp engine (nullptr);
    engine.prepareToPlay (rate, kBlockSize, 2, 2);
    engine.parameterChanged (QLM::OPX7Dsp::gainParameter, 0.5f);
    engine.parameterChanged (QLM::OPX7Dsp::peakReductionParameter, 0.7f);
    engine.prepareToPlay (rate, kBlockSize, 2, 2); // unchanged configuration: the controls jump to their targets

    const int L = engine.oversamplingFactor;
    const auto input = QLM::Bench::program (rate, kSeconds);
    std::vector<double> sidechainInput (input[0].size() * (size_t) L);

    for (size_t i = 0; i < input[0].size(); ++i)
        for (int j = 0; j < L; ++j)
            sidechainInput[i * (size_t) L + (size_t) j] = 0.5 * (input[0][i] + input[1][i]) * QLM::OPX7Dsp::kVoltsPerUnit;

    const double level = engine.currentValues[QLM::OPX7Dsp::peakReductionLevel];
    const double k = engine.currentValues[QLM::OPX7Dsp::peakReductionFilterCoefficient];
    const double limitR = engine.currentValues[QLM::OPX7Dsp::limitResistance];
    double sink = 0.0;

    for (auto _ : state)
    {
        QLM::OPX7Sidechain sidechain (engine);
        const auto savedControl = _mm_getcsr();
        _mm_setcsr (savedControl | 0x8040);
        const double start = threadSeconds();

        for (const double e : sidechainInput)
            sink += sidechain.step (e, level, k, limitR);

        const double ns = (threadSeconds() - start) * 1.0e9 / (double) sidechainInput.size();
        _mm_setcsr (savedControl);
        auto& best = floorNs[(int) rate];
        best = best > 0.0 ? std::min (best, ns) : ns;
        state.counters["ns_per_subsample"] = ns;
    }

    benchmark::DoNotOptimize (sink);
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
        benchmark::RegisterBenchmark (("sidechain floor/" + name).c_str(), [rate] (benchmark::State& s)
                                      { sidechainFloor (s, rate); })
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

    std::printf ("\nTime per internal sub-sample (rate x oversampling), float: the engine against its sidechain recurrence alone\n");
    std::printf ("%-14s %14s %14s %10s\n", "rate", "engine ns", "floor ns", "ratio");

    for (const auto& [rate, floor] : floorNs)
    {
        const auto& figures = results[std::to_string (rate) + " float"];

        if (figures.optimised > 0.0 && floor > 0.0)
        {
            const double engineNs = 1.0e9 / (figures.optimised * rate * oversamplingAt (rate));
            std::printf ("%-14d %14.1f %14.1f %10.2f\n", rate, engineNs, floor, engineNs / floor);
        }
    }

    benchmark::Shutdown();
    return 0;
}
