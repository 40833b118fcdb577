// Speed of the OPX-7 engine: real-time factors (seconds of audio per second of CPU on one
// core) of one stereo instance on a 60-second music-like program, and the optimised
// engine's speed-up over the literal reference model run in the same process.

#include <OPX7Dsp.h>
#include <OPX7Fir.h>
#include <OPX7Oversampling.h>
#include <OPX7Sidechain.h>
#include <OPX7TubeStages.h>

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
#include <optional>
#include <string>
#include <vector>

namespace
{
// Program length; OPX7_BENCH_SECONDS shortens it for quick comparisons.
const double kSeconds = std::getenv ("OPX7_BENCH_SECONDS") != nullptr ? std::max (1.0, std::atof (std::getenv ("OPX7_BENCH_SECONDS"))) : 60.0;
// Block length of the benchmarks that do not choose their own; the "block size" ones pass 256 and
// 16 instead.
constexpr int kBlockSize = 512;

/** The engine's kernel: the widest this processor runs, or the one OPX7_BENCH_KERNEL names
    (baseline, wide, avx512) if it runs that, so that kernels compare within one build. */
QLM::OPX7Dsp::Kernel benchKernel()
{
    // A freshly constructed engine already carries its default kernel, so this object is built
    // just to read it.
    const QLM::OPX7Dsp::Kernel widest = QLM::OPX7Dsp (nullptr).kernel;
    const char* const named = std::getenv ("OPX7_BENCH_KERNEL");

    // A name that matches no kernel, or one this processor cannot run, falls through to the
    // default without a message; the "Kernel:" line main prints shows which one was used.
    if (named != nullptr)
        for (const auto kernel : QLM::OPX7Dsp::kernels)
            if (std::string (named) == QLM::OPX7Dsp::nameOf (kernel) && QLM::OPX7Dsp::canRun (kernel))
                return kernel;

    return widest;
}

// CPU time of the calling thread, so time spent waiting or taken by other processes is left out of
// the figures.
double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

struct Figures
{
    // Real-time factors, higher is better. Zero means "not measured", and main leaves out rows
    // where either one is still zero.
    double optimised = 0.0, reference = 0.0;
};

// Keyed by rate and sample type, such as "44100 float"; main rebuilds the same text to look
// figures up, so both sides must keep the format. The keys sort as text, so the 192000 rows print
// before the 44100 ones.
std::map<std::string, Figures> results;

/** Best real-time factor of the engine (float, 44.1 kHz) per host block size: what the
    kernel does once per block, against the samples it spreads over. */
std::map<int, double> blockFactors;

// Runs the whole program through a new engine per iteration and returns audio seconds per CPU
// second. Engine may be the optimised one or the reference model, so both have to offer the
// members used here.
template <typename Engine, typename Sample>
double render (benchmark::State& state, double rate, int blockSize = kBlockSize)
{
    const auto input = QLM::Bench::program (rate, kSeconds);
    std::vector<std::vector<Sample>> audio (2);
    double cpu = 0.0;

    for (auto _ : state)
    {
        // The engine writes its output over its input, so each iteration needs a fresh copy,
        // converted to the sample type under test. This and the engine's setup stay outside the
        // timed span.
        for (size_t c = 0; c < 2; ++c)
            audio[c].assign (input[c].begin(), input[c].end());

        Engine engine (nullptr);
        engine.kernel = benchKernel();
        engine.prepareToPlay (rate, blockSize, 2, 2);
        engine.parameterChanged (QLM::OPX7Parameters::gain, 0.5f);
        engine.parameterChanged (QLM::OPX7Parameters::peakReduction, 0.7f);

        // As inside a host: the processor's block calls run with denormals flushed.
        const auto savedControl = _mm_getcsr();
        _mm_setcsr (savedControl | 0x8040); // flush-to-zero, denormals-are-zero
        const double start = threadSeconds();

        for (size_t offset = 0; offset < audio[0].size(); offset += (size_t) blockSize)
        {
            // The last block is whatever is left over, so the program's length need not be a
            // multiple of the block size.
            const int n = (int) std::min ((size_t) blockSize, audio[0].size() - offset);
            // The same pointers go in as input and output, so the processing is in place.
            Sample* channels[] = { audio[0].data() + offset, audio[1].data() + offset };

            if constexpr (std::is_same_v<Sample, float>)
                engine.processFloat (n, channels, channels);
            else
                engine.processDouble (n, channels, channels);
        }

        cpu += threadSeconds() - start;
        _mm_setcsr (savedControl);
        // Makes the result count as used, so the compiler cannot drop the processing as dead code.
        benchmark::DoNotOptimize (audio[0].back());
    }

    // With a 60-second program, one iteration and 0.5 s of CPU, the factor is 120.
    const double factor = kSeconds * (double) state.iterations() / cpu;
    state.counters["x_realtime"] = factor;
    return factor;
}

template <typename Engine, typename Sample>
void renderProgram (benchmark::State& state, double rate, bool reference)
{
    const double factor = render<Engine, Sample> (state, rate);

    // Shared machines only ever slow a run down: keep the best of the repetitions.
    const auto key = std::to_string ((int) rate) + (std::is_same_v<Sample, float> ? " float" : " double");
    // Indexing creates the entry on first use with zeros, which any measured factor replaces. The
    // reference flag must agree with the Engine argument, since it alone decides which column is
    // filled.
    auto& best = reference ? results[key].reference : results[key].optimised;
    best = std::max (best, factor);
}

/** Best time per internal sub-sample, ns: of the whole engine (float) and of its sidechain
    recurrence alone, per rate. */
std::map<int, double> floorNs;

/** The sidechain's steps over its input, compiled for each kernel's instruction sets: the
    compiler may schedule the recurrence differently in each (mask blends for its clamps, say). */
#define OPX7_FLOOR_LOOP(name, target, fused)                                                                                             \
    target double name (QLM::OPX7Sidechain& sidechain, const std::vector<double>& input, double level, double k, double limitR) noexcept \
    {                                                                                                                                    \
        double sum = 0.0;                                                                                                                \
        for (const double e : input)                                                                                                     \
            sum += sidechain.step<fused> (e, level, k, limitR);                                                                          \
        return sum;                                                                                                                      \
    }

// The empty target leaves this version on the file's own compiler settings, with the step's
// unfused form. The two below exist only where their kernels are compiled in. Each returns its sum
// so that the loop has a result to keep.
OPX7_FLOOR_LOOP (floorLoopBaseline, , false)
#if OPX7_WIDE_KERNEL
OPX7_FLOOR_LOOP (floorLoopWide, OPX7_WIDE_TARGET, true)
#endif
#if OPX7_AVX512_KERNEL
OPX7_FLOOR_LOOP (floorLoopAvx512, OPX7_AVX512_TARGET, true)
#endif
#undef OPX7_FLOOR_LOOP

double floorLoop (QLM::OPX7Dsp::Kernel kernel, QLM::OPX7Sidechain& sidechain, const std::vector<double>& input, double level, double k, double limitR) noexcept
{
#if OPX7_AVX512_KERNEL
    // A kernel that is not compiled in has no branch here and ends up in the baseline loop.
    if (kernel == QLM::OPX7Dsp::Kernel::avx512)
        return floorLoopAvx512 (sidechain, input, level, k, limitR);
#endif
#if OPX7_WIDE_KERNEL
    if (kernel == QLM::OPX7Dsp::Kernel::wide)
        return floorLoopWide (sidechain, input, level, k, limitR);
#endif
    return floorLoopBaseline (sidechain, input, level, k, limitR);
}

/** Best floor per rate and kernel, ns per sub-sample. */
std::map<int, std::map<QLM::OPX7Dsp::Kernel, double>> floorByKernel;

/** The floor: the engine's own sidechain step over the program's sidechain input (the
    channels' mean, held over each host sample's sub-samples), with nothing else in the loop;
    compiled for the given kernel's instruction sets, or inline here for the plain figure. */
void sidechainFloor (benchmark::State& state, double rate, std::optional<QLM::OPX7Dsp::Kernel> kernel = std::nullopt)
{
    // This engine processes no audio. It is set up for its design, its idle state and its settled
    // control values, which the sidechain is then run with directly.
    QLM::OPX7Dsp engine (nullptr);
    engine.prepareToPlay (rate, kBlockSize, 2, 2);
    engine.parameterChanged (QLM::OPX7Parameters::gain, 0.5f);
    engine.parameterChanged (QLM::OPX7Parameters::peakReduction, 0.7f);
    engine.prepareToPlay (rate, kBlockSize, 2, 2); // unchanged configuration: the controls jump to their targets

    const int L = engine.design.oversampler.factor;
    const auto input = QLM::Bench::program (rate, kSeconds);
    std::vector<double> sidechainInput (input[0].size() * (size_t) L);

    // Each host sample fills L neighbouring entries: with L = 4, sample 2 fills entries 8 to 11.
    // Preparing the whole input beforehand keeps the averaging and scaling out of the timed loop.
    for (size_t i = 0; i < input[0].size(); ++i)
        for (int j = 0; j < L; ++j)
            sidechainInput[i * (size_t) L + (size_t) j] = 0.5 * (input[0][i] + input[1][i]) * QLM::OPX7Circuit::voltsPerUnit;

    // Read after the second prepareToPlay, so these are settled values, and they stay constant for
    // the whole loop.
    const double level = engine.smoothing.currentValues[QLM::OPX7Dsp::peakReductionLevel];
    const double k = engine.smoothing.currentValues[QLM::OPX7Dsp::peakReductionFilterCoefficient];
    const double limitR = engine.smoothing.currentValues[QLM::OPX7Dsp::limitResistance];
    double sink = 0.0;

    for (auto _ : state)
    {
        // Built before the clock starts, so its construction is not part of the figure.
        QLM::OPX7Sidechain sidechain (engine.state.sidechain, engine.design.sidechain, *engine.design.sidechainFold, engine.lightLaw);
        const auto savedControl = _mm_getcsr();
        _mm_setcsr (savedControl | 0x8040);
        const double start = threadSeconds();

        // Without a kernel named, the floor is that of the kernel the engine runs.
        sink += floorLoop (kernel.value_or (engine.kernel), sidechain, sidechainInput, level, k, limitR);

        // Divided by internal sub-samples, not host samples, so that rates with different
        // oversampling factors can be compared: 1 s of CPU over 10 million sub-samples is 100 ns.
        const double ns = (threadSeconds() - start) * 1.0e9 / (double) sidechainInput.size();
        _mm_setcsr (savedControl);
        auto& best = kernel.has_value() ? floorByKernel[(int) rate][*kernel] : floorNs[(int) rate];
        // A new map entry starts at 0.0, which stands for "no measurement yet"; a plain minimum
        // would keep that zero for good.
        best = best > 0.0 ? std::min (best, ns) : ns;
        state.counters["ns_per_subsample"] = ns;
    }

    benchmark::DoNotOptimize (sink);
}

/** Each of the kernel's stages alone at 44.1 kHz (L = 4), stereo, over the program, in ns
    per internal sub-sample, with the FIR form of the kernel this processor runs: what the
    engine would cost if nothing overlapped the sidechain. Best of the repetitions. */
struct StageCosts
{
    // Each figure covers both channels together. Zero means the stage was not measured, which main
    // checks through tubes.
    double interpolation = 0.0, tubes = 0.0, decimation = 0.0, transformers = 0.0;
};

StageCosts stageNs;

// Here lower is better, and a stored 0 means nothing has been measured yet, so the first value is
// taken as it is.
void keepBest (double& best, double ns)
{
    best = best > 0.0 ? std::min (best, ns) : ns;
}

// The stages alone run at 44.1 kHz, with the engine's factor and tap counts there.
constexpr double kStageRate = 44100.0;
// A compile-time constant, as the FIR templates take the factor and the tap count as template
// arguments.
constexpr int kStageL = QLM::OPX7Oversampling::factorFor (kStageRate);
constexpr int kDecimationTaps = QLM::OPX7Oversampling::decimationTaps (kStageL);
/** Host samples of history before the first one interpolated. */
constexpr size_t kInterpolationHistory = QLM::OPX7Oversampling::interpolationTaps - 1;

/** Both channels' interpolation (out: L phases per channel per host sample) and decimation
    over linear histories; the ring buffers' bookkeeping is left out. */
template <QLM::OPX7Dsp::Kernel>
struct Fir;

// The general template is declared but not defined, so asking for a kernel without a
// specialisation stops the build instead of measuring something else.
template <>
struct Fir<QLM::OPX7Dsp::Kernel::baseline>
{
    // newest points at the latest input sample, with the earlier ones in front of it in memory,
    // and phase receives kStageL results. decimate takes the opposite end: a pointer to the oldest
    // sample of its window.
    static void interpolate (const QLM::OPX7Dsp& e, const double* newest, double* phase) noexcept
    {
        QLM::OPX7Fir::baseline::interpolate<kStageL> (e.design.oversampler.interpolationByTap, newest, phase);
    }
    static double decimate (const QLM::OPX7Dsp& e, const double* oldest) noexcept
    {
        return QLM::OPX7Fir::baseline::decimate<kDecimationTaps> (e.design.oversampler.decimationReversed, oldest);
    }
};

#if OPX7_WIDE_KERNEL
// The target attribute sits on the member functions, so just these are compiled for the wider
// instruction set. The caller firStages has no such attribute, and stages() selects this kernel
// only when the engine runs it.
template <>
struct Fir<QLM::OPX7Dsp::Kernel::wide>
{
    OPX7_WIDE_TARGET static void interpolate (const QLM::OPX7Dsp& e, const double* newest, double* phase) noexcept
    {
        QLM::OPX7Fir::wide::interpolate<kStageL> (e.design.oversampler.interpolationByTap, newest, phase);
    }
    OPX7_WIDE_TARGET static double decimate (const QLM::OPX7Dsp& e, const double* oldest) noexcept
    {
        return QLM::OPX7Fir::wide::decimate<kDecimationTaps> (e.design.oversampler.decimationReversed, oldest);
    }
};
#endif

#if OPX7_AVX512_KERNEL
template <>
struct Fir<QLM::OPX7Dsp::Kernel::avx512>
{
    OPX7_AVX512_TARGET static void interpolate (const QLM::OPX7Dsp& e, const double* newest, double* phase) noexcept
    {
        QLM::OPX7Fir::avx512::interpolate<kStageL> (e.design.oversampler.interpolationByTap, newest, phase);
    }
    OPX7_AVX512_TARGET static double decimate (const QLM::OPX7Dsp& e, const double* oldest) noexcept
    {
        return QLM::OPX7Fir::avx512::decimate<kDecimationTaps> (e.design.oversampler.decimationReversed, oldest);
    }
};
#endif

// Times interpolation and then decimation. The order is fixed, because decimation reads what
// interpolation has just written to upsampled, and the tube stages in stages() read it afterwards
// too.
template <QLM::OPX7Dsp::Kernel K>
void firStages (const QLM::OPX7Dsp& e, const std::vector<double> (&stage)[2], std::vector<double> (&upsampled)[2], double& sink)
{
    // Each stage vector starts with kInterpolationHistory zeros, so the program's own length is
    // what remains.
    const size_t samples = stage[0].size() - kInterpolationHistory;
    double start = threadSeconds();

    // For t = 0 the pointer lands on the first real sample, with the zeros before it as history.
    // The results go to entries t * kStageL onwards: with a factor of 4, t = 3 fills 12 to 15.
    for (size_t t = 0; t < samples; ++t)
        for (int c = 0; c < 2; ++c)
            Fir<K>::interpolate (e, stage[c].data() + t + kInterpolationHistory, upsampled[c].data() + t * kStageL);

    // The divisor counts sub-samples once, not once per channel, so the figure is the cost of both
    // channels together.
    keepBest (stageNs.interpolation, (threadSeconds() - start) * 1.0e9 / (double) (samples * kStageL));
    // Each decimation reads kDecimationTaps values from its start. Stopping this many host samples
    // early keeps the last window inside upsampled.
    const size_t decimated = samples - kDecimationTaps / kStageL - 1;
    start = threadSeconds();

    // Adding to sink gives each result a use, and the caller hands the sum to DoNotOptimize.
    for (size_t t = 0; t < decimated; ++t)
        for (int c = 0; c < 2; ++c)
            sink += Fir<K>::decimate (e, upsampled[c].data() + t * kStageL);

    keepBest (stageNs.decimation, (threadSeconds() - start) * 1.0e9 / (double) (decimated * kStageL));
}

void stages (benchmark::State& state)
{
    QLM::OPX7Dsp engine (nullptr);
    engine.kernel = benchKernel();
    engine.prepareToPlay (kStageRate, kBlockSize, 2, 2);
    engine.parameterChanged (QLM::OPX7Parameters::gain, 0.5f);
    engine.parameterChanged (QLM::OPX7Parameters::peakReduction, 0.7f);
    // As in sidechainFloor, preparing again with an unchanged configuration makes the controls
    // jump to their targets, so the gain values read below are settled ones.
    engine.prepareToPlay (kStageRate, kBlockSize, 2, 2);

    const auto input = QLM::Bench::program (kStageRate, kSeconds);
    const size_t samples = input[0].size();
    std::vector<double> stage[2], upsampled[2];

    for (int c = 0; c < 2; ++c)
    {
        // The zeros go first, and the program follows at the level the engine's input stage would
        // give it; firStages depends on exactly this layout.
        stage[c].assign (kInterpolationHistory, 0.0);
        for (const double x : input[(size_t) c])
            stage[c].push_back (x * QLM::OPX7Circuit::inputStageGain * QLM::OPX7Circuit::voltsPerUnit);
        upsampled[c].assign (samples * kStageL, 0.0);
    }

    const double gain = engine.smoothing.currentValues[QLM::OPX7Dsp::gainLevel];
    const double gainK = engine.smoothing.currentValues[QLM::OPX7Dsp::gainFilterCoefficient];
    // Holds two values side by side, one per channel, so a single step handles left and right
    // together.
    const QLM::OPX7TubeCircuit<QLM::DoublePair> circuit (engine.tables.OPX7AUDIOTRIODE1, engine.tables.OPX7AUDIOTRIODE2, engine.tables.OPX7AUDIODRIVERWCF, engine.design.tubes.interstageHighPassA, engine.design.tubes.interstageHighPassB, engine.design.tubes.driverHighPass);
    double sink = 0.0;

    for (auto _ : state)
    {
        const auto savedControl = _mm_getcsr();
        _mm_setcsr (savedControl | 0x8040);

#if OPX7_AVX512_KERNEL
        // One of these branches runs, and it has to come before the tube stages, since it fills
        // the upsampled signal they read.
        if (engine.kernel == QLM::OPX7Dsp::Kernel::avx512)
            firStages<QLM::OPX7Dsp::Kernel::avx512> (engine, stage, upsampled, sink);
#endif
#if OPX7_WIDE_KERNEL
        if (engine.kernel == QLM::OPX7Dsp::Kernel::wide)
            firStages<QLM::OPX7Dsp::Kernel::wide> (engine, stage, upsampled, sink);
#endif
        if (engine.kernel == QLM::OPX7Dsp::Kernel::baseline)
            firStages<QLM::OPX7Dsp::Kernel::baseline> (engine, stage, upsampled, sink);

        // The tube stages of both channels side by side, on the attenuated signal at a
        // typical gain reduction.
        const auto& idle = engine.state.channels[0].tubes;
        // Both halves start from the first channel's idle state, so the two channels begin alike.
        QLM::OPX7TubeStages<QLM::DoublePair> tubes{ _mm_set1_pd (idle.gainFilterState), _mm_set1_pd (idle.interstageHighPassAState), _mm_set1_pd (idle.interstageHighPassBState), _mm_set1_pd (idle.driverVoltage), _mm_set1_pd (idle.driverHighPassState) };
        QLM::DoublePair pairSink = _mm_setzero_pd();
        double start = threadSeconds();

        // _mm_set_pd takes the high half first, so the right channel goes high and the left goes
        // low. The factor 0.3 stands for the gain reduction.
        for (size_t i = 0; i < samples * kStageL; ++i)
            pairSink += tubes.step (_mm_set_pd (upsampled[1][i], upsampled[0][i]) * (0.3 * gain), QLM::DoublePair{ gainK, gainK }, circuit);

        keepBest (stageNs.tubes, (threadSeconds() - start) * 1.0e9 / (double) (samples * kStageL));

        // The input and output transformers of both channels.
        QLM::OPX7Steps::TransformerState cores[4] = {};
        start = threadSeconds();

        for (size_t t = 0; t < samples; ++t)
            for (int c = 0; c < 2; ++c)
            {
                // Entries 0 and 1 are the two channels' input transformers, 2 and 3 their output
                // ones, each with its own state. Both are fed the plain program, as their cost is
                // wanted here and not their sound.
                const double x = input[(size_t) c][t];
                sink += QLM::OPX7Steps::transformer (x, cores[c], engine.design.transformers.input);
                sink += QLM::OPX7Steps::transformer (x, cores[c + 2], engine.design.transformers.output);
            }

        // The transformers run once per host sample, but the time is spread over the sub-samples
        // so that it adds up with the other stages: 40 ns per host sample at a factor of 4 counts
        // as 10.
        keepBest (stageNs.transformers, (threadSeconds() - start) * 1.0e9 / (double) (samples * kStageL));
        _mm_setcsr (savedControl);
        // Joins both halves of the pair to sink, so that the tube loop's work also counts as used.
        sink += pairSink[0] + pairSink[1];
    }

    benchmark::DoNotOptimize (sink);
}

// Benchmarks run in the order they are registered here. Most fix one iteration, because a single
// pass covers the whole program, and three repetitions, of which the shared tables keep the best.
void registerAll()
{
    // Registered first, so no benchmark here has built an engine before it runs. A single
    // iteration is used, since a second could not be the first build.
    benchmark::RegisterBenchmark ("stage tables/first build", [] (benchmark::State& s)
                                  {
        for (auto _ : s)
            benchmark::DoNotOptimize (QLM::OPX7StageTables::get().OPX7SCTRIODE.values[0]); })
        ->Iterations (1)
        ->Unit (benchmark::kMillisecond);
    // For each rate the optimised engine, the sidechain floor and the reference stand next to each
    // other, so the figures that main divides are taken close in time.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto name = std::to_string ((int) rate);
        // The rate is captured by value, because the lambda runs long after this loop has ended.
        benchmark::RegisterBenchmark (("optimised/" + name + "/float").c_str(), [rate] (benchmark::State& s)
                                      { renderProgram<QLM::OPX7Dsp, float> (s, rate, false); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("optimised/" + name + "/double").c_str(), [rate] (benchmark::State& s)
                                      { renderProgram<QLM::OPX7Dsp, double> (s, rate, false); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("sidechain floor/" + name).c_str(), [rate] (benchmark::State& s)
                                      { sidechainFloor (s, rate); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("reference/" + name + "/float").c_str(), [rate] (benchmark::State& s)
                                      { renderProgram<QLM::Test::ReferenceOPX7Dsp, float> (s, rate, true); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("reference/" + name + "/double").c_str(), [rate] (benchmark::State& s)
                                      { renderProgram<QLM::Test::ReferenceOPX7Dsp, double> (s, rate, true); })
            ->Iterations (1)
            ->Repetitions (3)
            ->Unit (benchmark::kMillisecond);
    }

    // Small blocks beside large ones, in turns, so that the machine's other load falls on both.
    for (int round = 0; round < 3; ++round)
        for (const int block : { 256, 16 })
            benchmark::RegisterBenchmark (("block size/44100/float/" + std::to_string (block)).c_str(), [block] (benchmark::State& s)
                                          {
                // Each of the three rounds registers its own benchmark, and they all feed this
                // entry, so the best of three is kept here and not through repetitions.
                auto& best = blockFactors[block];
                best = std::max (best, render<QLM::OPX7Dsp, float> (s, 44100.0, block)); })
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);

    // Kernels this processor cannot run are left out at registration, as running their loops would
    // stop the program on an unknown instruction.
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto kernel : QLM::OPX7Dsp::kernels)
            if (QLM::OPX7Dsp::canRun (kernel))
                benchmark::RegisterBenchmark (("sidechain floor per kernel/" + std::to_string ((int) rate) + "/" + QLM::OPX7Dsp::nameOf (kernel)).c_str(), [rate, kernel] (benchmark::State& s)
                                              { sidechainFloor (s, rate, kernel); })
                    ->Iterations (1)
                    ->Repetitions (3)
                    ->Unit (benchmark::kMillisecond);

    benchmark::RegisterBenchmark ("stages alone/44100", [] (benchmark::State& s)
                                  { stages (s); })
        ->Iterations (1)
        ->Repetitions (3)
        ->Unit (benchmark::kMillisecond);

    // A host switching between 44.1 kHz and another rate: every call designs the filters and
    // the idle operating point afresh.
    for (const double other : { 22050.0, 32000.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
        benchmark::RegisterBenchmark (("prepareToPlay/44100 <-> " + std::to_string ((int) other)).c_str(), [other] (benchmark::State& s)
                                      {
            QLM::OPX7Dsp engine (nullptr);
            double rate = 44100.0;
            for (auto _ : s)
            {
                // The rate is switched before the call, so no call repeats the previous
                // configuration. Comparing doubles exactly is fine, as rate is only ever assigned
                // one of two fixed values. No iteration count is set, so the library picks one.
                rate = rate == 44100.0 ? other : 44100.0;
                engine.prepareToPlay (rate, kBlockSize, 2, 2);
            } })
            ->Unit (benchmark::kMicrosecond);
}
} // namespace

// Registers and runs the benchmarks, then prints tables from the figures they left in the shared
// variables. A filter on the command line may leave some of those empty, so each table checks for
// missing figures.
int main (int argc, char** argv)
{
    registerAll();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\nKernel: %s\n", QLM::OPX7Dsp::nameOf (benchKernel()));
    std::printf ("\nStereo, %d-sample blocks, %.0f s program, one core, best of 3 (x real time = audio seconds per CPU second)\n", kBlockSize, kSeconds);
    std::printf ("%-14s %14s %14s %10s\n", "rate", "optimised", "reference", "speed-up");

    for (const auto& [key, figures] : results)
        if (figures.optimised > 0.0 && figures.reference > 0.0)
            std::printf ("%-14s %13.1fx %13.1fx %9.2fx\n", key.c_str(), figures.optimised, figures.reference, figures.optimised / figures.reference);

    std::printf ("\nTime per internal sub-sample (rate x oversampling), float: the engine against its sidechain recurrence alone\n");
    std::printf ("%-14s %14s %14s %10s\n", "rate", "engine ns", "floor ns", "ratio");

    for (const auto& [rate, floor] : floorNs)
    {
        // If the engine's benchmark at this rate did not run, indexing yields an entry of zeros
        // and the check below skips the row.
        const auto& figures = results[std::to_string (rate) + " float"];

        if (figures.optimised > 0.0 && floor > 0.0)
        {
            // Turns a real-time factor back into time: a factor of 100 at 44100 Hz with 4 times
            // oversampling is 17.64 million sub-samples per CPU second, or about 56.7 ns each.
            const double engineNs = 1.0e9 / (figures.optimised * rate * QLM::OPX7Oversampling::factorFor (rate));
            std::printf ("%-14d %14.1f %14.1f %10.2f\n", rate, engineNs, floor, engineNs / floor);
        }
    }

    if (! floorByKernel.empty())
    {
        std::printf ("\nThe sidechain floor compiled for each kernel's instruction sets, ns per sub-sample, best of 3\n");
        for (const auto& [rate, byKernel] : floorByKernel)
            for (const auto& [kernel, ns] : byKernel)
                std::printf ("  %-6d %-10s %8.2f\n", rate, QLM::OPX7Dsp::nameOf (kernel), ns);
    }

    // Cost is the inverse of the factor, so the 256 figure is divided by the 16 one: 100x against
    // 80x means that small blocks cost +25 %.
    if (blockFactors[16] > 0.0 && blockFactors[256] > 0.0)
        std::printf ("\nCost per sample at 44100 Hz, float, best of 3: 16-sample blocks %.1fx real time, 256-sample blocks %.1fx: 16 costs %+.1f %% of 256\n",
                     blockFactors[16],
                     blockFactors[256],
                     (blockFactors[256] / blockFactors[16] - 1.0) * 100.0);

    // The breakdown needs the stages, the floor and the engine's float figure at 44100 Hz; if one
    // is missing, nothing is printed.
    if (stageNs.tubes > 0.0 && floorNs.count (44100) > 0 && results["44100 float"].optimised > 0.0)
    {
        const double floor = floorNs[44100];
        const double engineNs = 1.0e9 / (results["44100 float"].optimised * kStageRate * kStageL);
        // What a sub-sample would take if the stages ran strictly one after another.
        const double alone = floor + stageNs.interpolation + stageNs.tubes + stageNs.decimation + stageNs.transformers;

        std::printf ("\nWhere a sub-sample's time goes at 44100 Hz, stereo, float: each stage alone, ns per sub-sample\n");
        std::printf ("  %-44s %8.1f\n", "sidechain recurrence (the floor)", floor);
        std::printf ("  %-44s %8.1f\n", "interpolation, both channels", stageNs.interpolation);
        std::printf ("  %-44s %8.1f\n", "tube stages, both channels side by side", stageNs.tubes);
        std::printf ("  %-44s %8.1f\n", "decimation, both channels", stageNs.decimation);
        std::printf ("  %-44s %8.1f\n", "input and output transformers, both channels", stageNs.transformers);
        std::printf ("  %-44s %8.1f\n", "sum of the stages alone", alone);
        std::printf ("  %-44s %8.1f\n", "the engine (all of them, plus the rest)", engineNs);
        // With a sum of 80 ns and an engine at 60 ns, 20 ns are hidden because the processor works
        // on other stages while the sidechain waits for its own results. The engine's time also
        // contains bookkeeping that the separate stages leave out, so the real overlap is somewhat
        // larger.
        std::printf ("  %-44s %8.1f\n", "hidden beside the sidechain (sum - engine)", alone - engineNs);
        std::printf ("  %-44s %8.1f\n", "engine beyond the floor", engineNs - floor);
    }

    benchmark::Shutdown();
    return 0;
}
