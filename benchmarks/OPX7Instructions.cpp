// One stereo engine over the benchmark program, for counting instructions with callgrind:
//   opx7_instructions SECONDS [RATE] [baseline|wide] [BLOCK]
// float, BLOCK-sample blocks (512 unless given), denormals flushed as in a host, the widest
// kernel this processor runs unless "baseline" or "wide" is given (callgrind runs the wide one
// anyway: it hides AVX-512; "wide" gives that kernel's output hash outside it). Two runs of different lengths
// differ only by the samples between them, so their difference is the per-sample cost; at
// two block sizes, the per-block cost shows as the difference between those.

#include <OPX7Dsp.h>

#include "Program.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 1.0;
    const double rate = argc > 2 ? std::atof (argv[2]) : 44100.0;
    bool baseline = false, wide = false;
    int block = 512;

    for (int i = 3; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (option == "baseline")
            baseline = true;
        else if (option == "wide")
            wide = true;
        else if (! option.empty() && option.find_first_not_of ("0123456789") == std::string::npos)
            block = std::atoi (option.c_str());
        else
            block = 0;
    }

    if (! (seconds > 0.0 && rate > 0.0 && block > 0))
    {
        std::fprintf (stderr, "usage: opx7_instructions SECONDS [RATE] [baseline|wide] [BLOCK]\n");
        return 2;
    }

    const auto program = QLM::Bench::program (rate, seconds);
    std::vector<std::vector<float>> audio (2);
    for (size_t c = 0; c < 2; ++c)
        audio[c].assign (program[c].begin(), program[c].end());

    QLM::OPX7Dsp engine (nullptr);

    if (baseline)
        engine.kernel = QLM::OPX7Dsp::Kernel::baseline;
    else if (wide && QLM::OPX7Dsp::canRunWideKernel())
        engine.kernel = QLM::OPX7Dsp::Kernel::wide;

    engine.prepareToPlay (rate, block, 2, 2);
    engine.parameterChanged (QLM::OPX7Parameters::gain, 0.5f);
    engine.parameterChanged (QLM::OPX7Parameters::peakReduction, 0.7f);

    _mm_setcsr (_mm_getcsr() | 0x8040); // flush-to-zero, denormals-are-zero

    const auto blockSize = (size_t) block;

    for (size_t offset = 0; offset < audio[0].size(); offset += blockSize)
    {
        const int n = (int) std::min (blockSize, audio[0].size() - offset);
        float* channels[] = { audio[0].data() + offset, audio[1].data() + offset };
        engine.processFloat (n, channels, channels);
    }

    // Every output bit hashed (FNV-1a), so that two builds of one kernel can be shown to give
    // the same bits.
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto& channel : audio)
        for (const float x : channel)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &x, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }

    std::printf ("%zu samples in %d-sample blocks, %s kernel, last %g, output hash %016llx\n", audio[0].size(), block, QLM::OPX7Dsp::nameOf (engine.kernel), (double) audio[0].back(), (unsigned long long) hash);
    return 0;
}
