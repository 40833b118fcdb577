#include "fixtures/IdlePoint.h"
#include "reference/ReferenceOPX7Dsp.h"

#include <OPX7Idle.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace QLM::Test;
namespace OPX7Idle = QLM::OPX7Idle;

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

/** The committed constants in the fixture's order. */
IdlePoint committedPoint()
{
    IdlePoint p;
    p.internalRate = OPX7Idle::internalRate;
    p.states[IdlePoint::panel0] = OPX7Idle::panelFilterState0;
    p.states[IdlePoint::panel1] = OPX7Idle::panelFilterState1;
    p.states[IdlePoint::attenuatorGain] = OPX7Idle::attenuatorGain;
    p.states[IdlePoint::sidechainCathode] = OPX7Idle::sidechainCathodeVoltage;
    p.states[IdlePoint::couplingB0] = OPX7Idle::couplingFilterBState0;
    p.states[IdlePoint::couplingB1] = OPX7Idle::couplingFilterBState1;
    p.states[IdlePoint::pentodeCathode] = OPX7Idle::pentodeCathodeVoltage;
    p.states[IdlePoint::interstageA] = OPX7Idle::interstageHighPassAState;
    p.states[IdlePoint::interstageB] = OPX7Idle::interstageHighPassBState;
    p.states[IdlePoint::driver] = OPX7Idle::driverVoltage;
    p.states[IdlePoint::driverHighPass] = OPX7Idle::driverHighPassState;
    return p;
}

constexpr const char* kNames[] = { "panelFilterState0", "panelFilterState1", "attenuatorGain", "sidechainCathodeVoltage", "couplingFilterBState0", "couplingFilterBState1", "pentodeCathodeVoltage", "interstageHighPassAState", "interstageHighPassBState", "driverVoltage", "driverHighPassState" };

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

    // The file is the committed constants in the layout the mode writes, byte for byte, so
    // that regenerating can change nothing but values.
    const auto committed = committedPoint();
    EXPECT_EQ (fileText (path), idleHeaderText (committed));

    // The committed point was not taken from this derivation, and no derivation from the
    // model as it stands gives it bit for bit: its coupling-network, pentode-cathode and
    // panel-filter states are not a rest of the literal model (run from them on silence,
    // those states drift by up to 2e-9 V and never come to rest, cycling in their last
    // bits), the two panel states differ where a rest makes them equal, and the driver's
    // curve holds every double from 25 steps below to 3 above the committed driver voltage
    // as its own. Rewriting the file would change the state every preparation starts from,
    // and with it possibly the sound, so each value is held to 1e-10 of its size, the
    // tightest power of ten that every one meets: the panel filter's first state and the
    // pentode's cathode differ by 8.3e-11 of theirs, the coupling network's by 5.6e-12, the
    // driver's high-pass by 6.2e-13, the rest by a few steps of a double or none.
    for (int i = 0; i < IdlePoint::kNumFileSlots; ++i)
    {
        const double want = committed.states[(size_t) i], got = derived.states[(size_t) i];
        EXPECT_NEAR (got, want, 1e-10 * std::abs (want)) << kNames[i] << ": derived " << shortestRoundTrip (got) << ", " << ulpsBetween (got, want) << " steps of a double from the file";
    }

    EXPECT_EQ (derived.meterRest(), OPX7Idle::meterRestValue);
}

TEST (OPX7IdlePoint, TheLiteralModelHoldsTheDerivedPointStill)
{
    // Derived with the stage tables, which are built to hold an idle point: one second of
    // silence from it must leave every state exactly where it was.
    int samples = 0;
    const auto derived = deriveIdlePoint (samples);
    EXPECT_LE (samples, 2) << "the closed forms are not the model's rest; it settled elsewhere";

    ReferenceOPX7Dsp engine (nullptr);
    engine.prepareToPlay (44100.0, 1, 1, 1);
    const auto slots = idleStateSlots (engine);
    for (size_t i = 0; i < slots.size(); ++i)
        *slots[i] = derived.states[i];

    std::vector<double> silence (44100, 0.0);
    double* channel[1] = { silence.data() };
    engine.processDouble ((int) silence.size(), channel, channel);

    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ (ulpsBetween (*slots[i], derived.states[i]), 0) << "state " << i;

    for (double y : silence)
        ASSERT_LT (std::abs (y), 1e-9);

    EXPECT_EQ (derived.states[IdlePoint::cell], 0.0) << "the panel lights the cell at rest";
}
