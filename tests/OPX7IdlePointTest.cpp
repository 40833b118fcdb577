#include "fixtures/IdlePoint.h"
#include "fixtures/Kernels.h"
#include "reference/ReferenceOPX7Dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace QLM::Test;

// product/engine/OPX7Idle.h is written by this test when run with OPX7_REGENERATE_IDLE=1,
// from the point the literal model settles at (fixtures/IdlePoint.h); run without it, the
// test holds the committed file to that point.

namespace
{
std::string fileText (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::int64_t ulpsBetween (double a, double b)
{
    std::int64_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x - y;
}
} // namespace

TEST (OPX7IdlePoint, TheCommittedFileIsTheDerivedPoint)
{
    const std::string path = OPX7_IDLE_HEADER_PATH;
    const char* regenerate = std::getenv ("OPX7_REGENERATE_IDLE");

    int samples = 0;
    const auto derived = deriveIdlePoint (samples);
    ASSERT_LT (samples, 60 * 44100) << "the literal model never stopped moving on silence";
    EXPECT_EQ (derived.internalRate, 176400.0);

    if (regenerate != nullptr && std::string (regenerate) == "1")
    {
        {
            std::ofstream file (path, std::ios::binary);
            file << idleHeaderText (derived);
            ASSERT_TRUE (file.good()) << "could not write " << path;
        }
        EXPECT_EQ (fileText (path), idleHeaderText (derived));
        std::cout << "      wrote " << path << " (settled after " << samples << " host samples)" << std::endl;
        return;
    }

    // The engine's own rest is already the model's: settling it took the one sample that
    // showed nothing moves. The file holds it byte for byte, so a change to the model that
    // moves the rest fails here until the file is written again.
    EXPECT_EQ (samples, 1) << "the literal model moved away from the engine's rest";
    EXPECT_EQ (fileText (path), idleHeaderText (derived));
}

TEST (OPX7IdlePoint, TheLiteralModelHoldsTheDerivedPointStill)
{
    // Derived with the stage tables, which are built to hold an idle point: one second of
    // silence from it must leave every state exactly where it was.
    int samples = 0;
    const auto derived = deriveIdlePoint (samples);
    EXPECT_EQ (samples, 1) << "the closed forms are not the model's rest; it settled elsewhere";

    ReferenceOPX7Dsp engine (nullptr);
    engine.prepareToPlay (44100.0, 1, 1, 1);
    const auto slots = stateSlots (engine.state, 1);
    for (size_t i = 0; i < slots.size(); ++i)
        *slots[i].value = derived.states[i];

    std::vector<double> silence (44100, 0.0);
    double* channel[1] = { silence.data() };
    engine.processDouble ((int) silence.size(), channel, channel);

    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ (ulpsBetween (*slots[i].value, derived.states[i]), 0) << slots[i].stage << "." << slots[i].field;

    for (double y : silence)
        ASSERT_LT (std::abs (y), 1e-9);

    EXPECT_EQ (derived.at ("sidechain", "cellConductance"), 0.0) << "the panel lights the cell at rest";
}

TEST (OPX7IdlePoint, EveryRateAndKernelStartsAtRest)
{
    // The plug-in as a host leaves it: prepared at a common rate, mono or stereo, then fed
    // silence for a second. The literal model must not move at all: a creeping sidechain is
    // a sound that depends on how long the host idled. The kernels fold constants that round
    // differently from its literal arithmetic, so their states may only wander in their last
    // bits, with the cell dark and the attenuator exactly at rest throughout.
    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (const int channels : { 1, 2 })
            for (int k = -1; k < (int) runnableKernels (false).size(); ++k)
            {
                std::unique_ptr<QLM::OPX7Dsp> engine;
                if (k < 0)
                    engine = std::make_unique<ReferenceOPX7Dsp> (nullptr);
                else
                {
                    engine = std::make_unique<QLM::OPX7Dsp> (nullptr);
                    engine->kernel = runnableKernels (false)[(size_t) k];
                }
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, " + std::to_string (channels) + " channel(s), " + (k < 0 ? "literal model" : QLM::OPX7Dsp::nameOf (engine->kernel)));
                engine->prepareToPlay (rate, 256, channels, channels);

                const auto states = [&]
                { return stateValues (*engine, channels); };
                const auto rest = states();
                const double restGain = engine->state.attenuatorGain;

                std::vector<double> left (256, 0.0), right (256, 0.0);
                double* io[2] = { left.data(), right.data() };
                double wandered = 0.0;
                for (int block = 0; block < (int) rate / 256; ++block)
                {
                    engine->processDouble (256, io, io);
                    const auto now = states();
                    for (size_t i = 0; i < now.size(); ++i)
                        wandered = std::max (wandered, std::abs (now[i] - rest[i]));
                    ASSERT_EQ (engine->state.sidechain.cellConductance, 0.0);
                    ASSERT_EQ (engine->state.attenuatorGain, restGain);
                }

                EXPECT_LE (wandered, k < 0 ? 0.0 : 1.0e-10) << "V";
            }
}
