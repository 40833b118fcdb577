// One stereo engine over the benchmark program, for counting instructions with callgrind:
//   opx7_instructions SECONDS [RATE] [baseline]
// float, 512-sample blocks, denormals flushed as in a host. Two runs of different lengths
// differ only by the samples between them, so their difference is the per-sample cost.

#include <OPX7Dsp.h>

#include "Program.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 1.0;
    const double rate = argc > 2 ? std::atof (argv[2]) : 44100.0;

    if (! (seconds > 0.0 && rate > 0.0))
    {
        std::fprintf (stderr, "usage: opx7_instructions SECONDS [RATE] [baseline]\n");
        return 2;
    }

    const auto program = QLM::Bench::program (rate, seconds);
    std::vector<std::vector<float>> audio (2);
    for (size_t c = 0; c < 2; ++c)
        audio[c].assign (program[c].begin(), program[c].end());

    QLM::OPX7Dsp engine (nullptr);

    if (argc > 3 && std::string (argv[3]) == "baseline")
        engine.kernel = QLM::OPX7Dsp::Kernel::baseline;

    engine.prepareToPlay (rate, 512, 2, 2);
    engine.parameterChanged (QLM::OPX7Parameters::gain, 0.5f);
    engine.parameterChanged (QLM::OPX7Parameters::peakReduction, 0.7f);

    _mm_setcsr (_mm_getcsr() | 0x8040); // flush-to-zero, denormals-are-zero

    for (size_t offset = 0; offset < audio[0].size(); offset += 512)
    {
        const int n = (int) std::min ((size_t) 512, audio[0].size() - offset);
        float* channels[] = { audio[0].data() + offset, audio[1].data() + offset };
        engine.processFloat (n, channels, channels);
    }

    std::printf ("%zu samples, last %g\n", audio[0].size(), (double) audio[0].back());
    return 0;
}
