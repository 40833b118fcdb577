#include <OPX7Circuit.h>
#include <OPX7Dsp.h>
#include <OPX7Filters.h>
#include <OPX7LightLaw.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace QLM;
namespace Filters = QLM::OPX7Filters;

namespace
{
constexpr double pi = 3.141592653589793;

/** |H(e^{jω})| of a coefficient set at frequency f and rate R. */
double magnitude (const Filters::Coefficients& f, double frequency, double rate)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * frequency / rate);
    const auto z2 = z1 * z1;
    return std::abs ((f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2));
}

/** |H(s)| of an analog prototype. */
double analog (const OPX7Circuit::FirstOrderPrototype& p, std::complex<double> s)
{
    return std::abs ((p.b1 * s + p.b0) / (p.a1 * s + p.a0));
}

double analog (const OPX7Circuit::SecondOrderPrototype& p, std::complex<double> s)
{
    return std::abs ((p.b2 * s * s + p.b1 * s + p.b0) / (p.a2 * s * s + p.a1 * s + p.a0));
}
} // namespace

// s = K·(1 − z⁻¹)/(1 + z⁻¹) takes DC to DC, infinity to half the rate and the analog
// frequency K (rad/s) to a quarter of the rate, whichever way K is held.
TEST (OPX7Filters, TheBilinearTransformMapsDcInfinityAndK)
{
    const double R = 96000.0;
    const OPX7Circuit::FirstOrderPrototype first[] = { { 0.3, 2.0, 1.5, 7.0 }, { 1.0, 0.0, 1.0, 1.0 }, { 0.0, 1.0, 1.0, 1.0 } };
    const OPX7Circuit::SecondOrderPrototype second[] = { { 1.0, 3.0, 2.0, 4.0, 5.0, 6.0 }, { 0.0, 0.0, 1.0, 1.0, 1.4, 1.0 } };
    const Filters::BilinearConstant constants[] = { { 50.0, 0.0, 1.0 }, { 1.0, 0.6, 0.8 }, { 3.0, -1.0, 0.5 } };

    for (const auto& k : constants)
    {
        const double K = (k.u + k.v) / k.w;
        const std::complex<double> atK (0.0, K);

        for (const auto& p : first)
        {
            const auto f = Filters::bilinear (p, k);
            EXPECT_EQ (f.b2, 0.0);
            EXPECT_EQ (f.a2, 0.0);
            EXPECT_NEAR (magnitude (f, 0.0, R), std::abs (p.b0 / p.a0), 1e-12) << K;
            EXPECT_NEAR (magnitude (f, R / 2.0, R), std::abs (p.b1 / p.a1), 1e-12) << K;
            EXPECT_NEAR (magnitude (f, R / 4.0, R), analog (p, atK), 1e-12) << K;
        }

        for (const auto& p : second)
        {
            const auto f = Filters::bilinear (p, k);
            EXPECT_NEAR (magnitude (f, 0.0, R), std::abs (p.b0 / p.a0), 1e-12) << K;
            EXPECT_NEAR (magnitude (f, R / 2.0, R), std::abs (p.b2 / p.a2), 1e-12) << K;
            EXPECT_NEAR (magnitude (f, R / 4.0, R), analog (p, atK), 1e-12) << K;
        }
    }
}

TEST (OPX7Filters, FirstOrderSectionsHaveTheirCornerAndLimits)
{
    struct Case
    {
        double corner, rate;
    };

    const Case cases[] = { { 0.53, 176400.0 }, { 3.3862753849339433, 176400.0 }, { 16.931376924669717, 192000.0 }, { 10610.32953945969, 176400.0 } };

    for (const auto& c : cases)
    {
        const auto high = Filters::highPass (c.corner, c.rate, 0.995 * c.rate / 2.0);
        const auto low = Filters::lowPass (c.corner, c.rate, 0.995 * c.rate / 2.0);
        EXPECT_EQ (high.b1, -high.b0);
        EXPECT_NEAR (magnitude (high, 0.0, c.rate), 0.0, 1e-12);
        EXPECT_NEAR (magnitude (low, 0.0, c.rate), 1.0, 1e-10);
        EXPECT_NEAR (magnitude (high, c.corner, c.rate), std::sqrt (0.5), 1e-3) << c.corner;
        EXPECT_NEAR (magnitude (low, c.corner, c.rate), std::sqrt (0.5), 1e-3) << c.corner;
    }

    // A corner beyond the guard is pulled below the internal Nyquist frequency.
    const auto guarded = Filters::lowPass (1.0e6, 44100.0, 0.995 * 44100.0 / 2.0);
    EXPECT_TRUE (std::isfinite (guarded.b0) && std::isfinite (guarded.a1));
    EXPECT_EQ (guarded.b0, Filters::lowPass (0.995 * 44100.0 / 2.0, 44100.0, 1.0e9).b0);
}

TEST (OPX7Filters, CouplingNetworkAndPanelDrive)
{
    const double F = 176400.0;
    const double fmax = 0.995 * F / 2.0;
    const auto A = Filters::couplingA (F, fmax);
    const auto B = Filters::couplingB (F, fmax);
    const auto panel = Filters::panelDrive (F, fmax);

    // A: DC gain 1/10⁶; B: an integrator, its pole at z = 1.
    EXPECT_NEAR (magnitude (A, 0.0, F), 1.0e-6, 1e-15);
    EXPECT_NEAR (1.0 + B.a1 + B.a2, 0.0, 1e-14);
    // The prewarping puts 100 rad/s exactly where the analog network has it, in both parts.
    const double fp = OPX7Circuit::couplingMatchFrequency;
    EXPECT_NEAR (2.0 * pi * fp, 100.0, 1e-12);
    const std::complex<double> s (0.0, 2.0 * pi * fp);
    EXPECT_NEAR (magnitude (A, fp, F), analog (OPX7Circuit::couplingA, s), analog (OPX7Circuit::couplingA, s) * 1e-9);
    EXPECT_NEAR (magnitude (B, fp, F), analog (OPX7Circuit::couplingB, s), analog (OPX7Circuit::couplingB, s) * 1e-9);

    // The panel drive passes the band between its corners and nothing at DC.
    EXPECT_NEAR (magnitude (panel, 0.0, F), 0.0, 1e-12);
    EXPECT_NEAR (magnitude (panel, 250.0, F), 1.0, 2e-3);

    // Its resting state holds the pentode's idle plate voltage with no drive.
    EXPECT_NEAR (-OPX7Idle::sidechain::panelFilterState0 / panel.b0, 159.0614563306, 1e-6);
}

TEST (OPX7Filters, MeterBallisticsAtEveryRate)
{
    for (double rate : { 22050.0, 44100.0, 96000.0, 384000.0, 3.0 })
    {
        const auto f = Filters::meterLowPass (rate);
        EXPECT_NEAR (magnitude (f, 0.0, rate), 1.0, 1e-6) << rate; // evaluated at a near-cancelling pole pair
        EXPECT_EQ (f.b0, f.b2);
        EXPECT_EQ (f.b1, 2.0 * f.b0);
    }

    // Q = 0.45 at 2 Hz: well damped, −7.0 dB at the corner (|H| = Q).
    EXPECT_NEAR (magnitude (Filters::meterLowPass (44100.0), 2.0, 44100.0), 0.45, 1e-4);
}

TEST (OPX7Filters, OversamplingFiltersSumToUnityAndKeepTheirCentre)
{
    for (int L : { 1, 2, 4 })
    {
        double phases[OPX7Oversampling::maxFactor][OPX7Oversampling::interpolationTaps];
        double taps[OPX7Oversampling::maxDecimationTaps];
        Filters::designInterpolation (L, phases);
        Filters::designDecimation (L, taps);

        double decimationSum = 0.0;
        for (int k = 0; k <= OPX7Oversampling::filterOrder (L); ++k)
            decimationSum += taps[k];
        EXPECT_NEAR (decimationSum, 1.0, 2e-5) << L;

        for (int j = 0; j < L; ++j)
        {
            double phaseSum = 0.0;
            for (double tap : phases[j])
                phaseSum += tap;
            EXPECT_NEAR (phaseSum, 1.0, 2e-4) << "L " << L << " phase " << j;
        }

        for (int j = 1; j < L; ++j)
            EXPECT_EQ (phases[j][OPX7Oversampling::interpolationTaps - 1], 0.0);

        // Linear phase: symmetric about the centre, 16 host samples back.
        for (int k = 0; k <= OPX7Oversampling::filterOrder (L); ++k)
            EXPECT_DOUBLE_EQ (taps[k], taps[OPX7Oversampling::filterOrder (L) - k]);
    }

    // Without oversampling both filters are pure delays of 16 samples.
    double phases[OPX7Oversampling::maxFactor][OPX7Oversampling::interpolationTaps];
    Filters::designInterpolation (1, phases);
    EXPECT_NEAR (phases[0][16], 1.0, 1e-12);
    EXPECT_NEAR (phases[0][15], 0.0, 1e-15);

    for (int order : { 32, 64, 128 })
    {
        double w[OPX7Oversampling::maxDecimationTaps];
        Filters::dolphChebyshevWindow (order, 3981.0717055349733, w);
        EXPECT_EQ (w[order / 2], 1.0) << order;
        EXPECT_LT (w[0], w[order / 4]);
    }
}

namespace
{
/** The oversampling filters as seen from the host rate: the interpolator's polyphase taps put
    back in one prototype (tap k of phase j is p(k·L + j)), divided by its gain L, and the
    decimator's taps, both run at L·fs. */
struct OversamplingFilters
{
    std::vector<double> interpolation, decimation;
};

OversamplingFilters oversamplingFilters (int L)
{
    double phases[OPX7Oversampling::maxFactor][OPX7Oversampling::interpolationTaps];
    double taps[OPX7Oversampling::maxDecimationTaps];
    Filters::designInterpolation (L, phases);
    Filters::designDecimation (L, taps);

    const int N = OPX7Oversampling::filterOrder (L);
    OversamplingFilters f{ std::vector<double> ((size_t) (N + 1)), std::vector<double> (taps, taps + N + 1) };
    for (int j = 0; j < L; ++j)
        for (int k = 0; k < OPX7Oversampling::interpolationTaps && k * L + j <= N; ++k)
            f.interpolation[(size_t) (k * L + j)] = phases[j][k] / L;

    return f;
}

/** 20·log10 |Σ h[n]·e^(−jωn)| at `fraction` of the host rate, the taps running at L times it. */
double magnitudeDb (const std::vector<double>& taps, double fraction, int L)
{
    const double omega = 2.0 * pi * fraction / L;
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < taps.size(); ++n)
        sum += taps[n] * std::polar (1.0, -omega * (double) n);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

// The designs are the same at every rate with that factor, so the bands are given as
// fractions of the host rate fs; at 44.1 kHz 0.40·fs is 17.64 kHz, the cut-off 0.475·fs is
// 20.95 kHz, 0.5465·fs is fs − 20 kHz (where the images of 20 kHz land) and 0.56·fs is
// 24.7 kHz. The windowed sinc has its cut-off at −6 dB, so 20 kHz at 44.1 kHz is already
// 2.2 dB down: the flat band is given up to 0.40·fs. Limits: what the design reaches, with
// a margin (ripple 0.0098 dB, images 53 and 83.5 dB down).
TEST (OPX7Filters, OversamplingFiltersPassTheBandAndStopTheImages)
{
    struct Band
    {
        int L;
        const char* what;
        double from, to; // fractions of fs; `to` < 0 stands for the internal Nyquist, L·fs/2
        double lowestDb, highestDb;
    };

    const double anyDb = 1.0e9;
    const Band bands[] = {
        { 4, "flat passband", 0.0, 0.40, -0.02, 0.02 },
        { 4, "-6 dB at the cut-off 0.95 of the host Nyquist", 0.475, 0.475, -6.07, -5.97 },
        { 4, "images of 20 kHz at 44.1 kHz and above", 0.5465, -1.0, -anyDb, -50.0 },
        { 4, "stopband", 0.56, -1.0, -anyDb, -80.0 },
        { 2, "flat passband", 0.0, 0.40, -0.02, 0.02 },
        { 2, "-6 dB at the cut-off 0.95 of the host Nyquist", 0.475, 0.475, -6.07, -5.97 },
        { 2, "images of 20 kHz at 44.1 kHz and above", 0.5465, -1.0, -anyDb, -50.0 },
        { 2, "stopband", 0.56, -1.0, -anyDb, -80.0 },
        // Without oversampling both are the 16-sample delay alone: flat to the host Nyquist.
        { 1, "flat to the Nyquist frequency", 0.0, 0.5, -1e-9, 1e-9 },
    };

    for (const auto& band : bands)
    {
        const auto filters = oversamplingFilters (band.L);
        const double to = band.to < 0.0 ? band.L / 2.0 : band.to;
        const int points = band.from == to ? 1 : 4000;

        for (const auto* taps : { &filters.interpolation, &filters.decimation })
        {
            double lowest = anyDb, highest = -anyDb, lowestAt = 0.0, highestAt = 0.0;

            for (int i = 0; i < points; ++i)
            {
                const double fraction = band.from + (to - band.from) * i / std::max (1, points - 1);
                const double db = magnitudeDb (*taps, fraction, band.L);
                if (db < lowest)
                {
                    lowest = db;
                    lowestAt = fraction;
                }
                if (db > highest)
                {
                    highest = db;
                    highestAt = fraction;
                }
            }

            const char* filter = taps == &filters.interpolation ? "interpolation" : "decimation";
            EXPECT_GE (lowest, band.lowestDb) << filter << " L " << band.L << ", " << band.what << ": at " << lowestAt << "·fs";
            EXPECT_LE (highest, band.highestDb) << filter << " L " << band.L << ", " << band.what << ": at " << highestAt << "·fs";
        }
    }
}

TEST (OPX7Filters, LightLawTableMatchesTheExactLaw)
{
    // Log-spaced and off every segment's grid, from below the table to above it, against
    // the law in long double.
    const auto& law = QLM::LightLaw::get();
    double largestAbsolute = 0.0, largestRelativeFrom1V = 0.0;

    for (int i = 0; i <= 2000000; ++i)
    {
        const double drive = std::exp2 (-4.0 + 16.0 * i / 2000000.0) * (1.0 + 1e-9 * (i % 7));
        const long double exact = (long double) QLM::LightLaw::kScale * std::exp (-20.0L / drive);
        const double error = (double) std::fabs ((long double) law (drive) - exact);
        largestAbsolute = std::max (largestAbsolute, error);

        if (drive >= 1.0)
            largestRelativeFrom1V = std::max (largestRelativeFrom1V, error / (double) exact);
    }

    EXPECT_LT (largestAbsolute, 5e-18) << "siemens";
    EXPECT_LT (largestRelativeFrom1V, 3e-13);

    // The ends: dark at 0 and for what is not a number, the exact law at and beyond the top.
    EXPECT_EQ (law (0.0), 0.0);
    EXPECT_EQ (law (std::nan ("")), 0.0);
    EXPECT_LT (law (0.2499), 1e-35);
    EXPECT_EQ (law (1024.0), QLM::LightLaw::exact (1024.0));
    EXPECT_EQ (law (5000.0), QLM::LightLaw::exact (5000.0));
}
