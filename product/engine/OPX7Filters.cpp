/*
 * Computes the coefficients of the engine's recursive filters and the taps of its oversampling
 * filters. The recursive sections, except the meter's, start from an analogue prototype and a
 * constant K that fixes the frequency where digital and analogue responses agree, and bilinear
 * turns the two into normalised coefficients. The oversampling designs multiply a sinc by a window
 * built from Chebyshev polynomials. The functions keep no state: each result depends on its
 * arguments and fixed constants alone.
 */
#include "OPX7Filters.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace QLM::OPX7Filters
{

namespace
{
constexpr double pi = 3.141592653589793;

// The first-order shapes normalised to their corner, 1 rad/s.
constexpr OPX7Circuit::FirstOrderPrototype unitHighPass{ 1.0, 0.0, 1.0, 1.0 }; // s/(s + 1)
constexpr OPX7Circuit::FirstOrderPrototype unitLowPass{ 0.0, 1.0, 1.0, 1.0 }; // 1/(s + 1)

/** K that puts a unit prototype's corner at min(f, fmax) exactly: 1/tan(ω/2) = (1 + cos ω)/sin ω. */
BilinearConstant matchedAtCorner (double f, double rate, double fmax) noexcept
{
    // Needs 0 < f and fmax below rate/2, where the sine is positive. At f = rate/4, ω = π/2 and K
    // = (1 + 0)/1 = 1, which makes the high-pass b0 = 0.5, b1 = −0.5, a1 = 0, rounding aside.
    const double omega = 2.0 * pi * std::min (f, fmax) / rate;
    return { 1.0, std::cos (omega), std::sin (omega) };
}

/** K = 2π·fp/tan(π·fp/F): the coupling network's transform, exact at fp = min(100 rad/s, fmax). */
BilinearConstant couplingConstant (double internalRate, double fmax) noexcept
{
    const double fp = std::min (OPX7Circuit::couplingMatchFrequency, fmax);
    return { 2.0 * pi * fp / std::tan (pi * fp / internalRate), 0.0, 1.0 };
}

double sinc (double a) noexcept
{
    // The centre tap has a = 0, where sin(a)/a would be 0/0; the limit is 1.
    return std::abs (a) > 2.220446049250313e-16 ? std::sin (a) / a : 1.0;
}

constexpr double kWindowRatio = 3981.0717055349733; // 10^(72/20)

double cutoff (int factor) noexcept
{
    // At factor 1 a cut-off of π puts the sinc's zeros on every tap but the centre one, so the
    // filter is a plain delay, rounding aside.
    return factor == 1 ? pi : 2.9845130209103035 / factor; // 0.95·π/L
}
} // namespace

Coefficients bilinear (const OPX7Circuit::FirstOrderPrototype& p, BilinearConstant k) noexcept
{
    const double D = p.a1 * k.u + p.a1 * k.v + p.a0 * k.w;
    return { (p.b1 * k.u + p.b1 * k.v + p.b0 * k.w) / D,
             (p.b0 * k.w - p.b1 * k.u - p.b1 * k.v) / D,
             (p.a0 * k.w - p.a1 * k.u - p.a1 * k.v) / D,
             0.0,
             0.0 };
}

Coefficients bilinear (const OPX7Circuit::SecondOrderPrototype& p, BilinearConstant k) noexcept
{
    // K is squared below, so it is divided out first; k.w must not be zero. The denominator's
    // coefficients sum to 4·a0/D, so a prototype with a0 = 0 keeps its pole at z = 1 and stays an
    // integrator.
    const double K = (k.u + k.v) / k.w;
    const double K2 = K * K;
    const double D = p.a1 * K + p.a0 + p.a2 * K2;
    return { (p.b1 * K + p.b0 + p.b2 * K2) / D,
             2.0 * (p.b0 - p.b2 * K2) / D,
             2.0 * (p.a0 - p.a2 * K2) / D,
             (p.b2 * K2 + p.b0 - p.b1 * K) / D,
             (p.a2 * K2 + p.a0 - p.a1 * K) / D };
}

Coefficients highPass (double f, double rate, double fmax) noexcept
{
    return bilinear (unitHighPass, matchedAtCorner (f, rate, fmax));
}

Coefficients lowPass (double f, double rate, double fmax) noexcept
{
    return bilinear (unitLowPass, matchedAtCorner (f, rate, fmax));
}

Coefficients panelDrive (double internalRate, double fmax) noexcept
{
    // Multiplies the two first-order sections into one second-order section. As the low-pass has
    // b1 = b0 and the high-pass b1 = −b0, the middle numerator term cancels to 0, leaving zeros at
    // DC and at half the rate.
    const auto low = lowPass (OPX7Circuit::panelDriveLowPassCorner, internalRate, fmax);
    const auto high = highPass (OPX7Circuit::panelDriveHighPassCorner, internalRate, fmax);
    return { low.b0 * high.b0,
             low.b0 * high.b1 + low.b1 * high.b0,
             low.a1 + high.a1,
             low.b1 * high.b1,
             low.a1 * high.a1 };
}

Coefficients couplingA (double internalRate, double fmax) noexcept
{
    return bilinear (OPX7Circuit::couplingA, couplingConstant (internalRate, fmax));
}

Coefficients couplingB (double internalRate, double fmax) noexcept
{
    return bilinear (OPX7Circuit::couplingB, couplingConstant (internalRate, fmax));
}

Coefficients meterLowPass (double sampleRate) noexcept
{
    // Numerator and denominator both sum to 2·(1 − cos ω)/norm at DC, so a steady input settles at
    // its own value.
    const double f0 = std::min (OPX7Circuit::meterCorner, OPX7Circuit::cornerCeiling (sampleRate));
    const double omega = 2.0 * pi * f0 / sampleRate;
    const double cosine = std::cos (omega);
    const double alpha = std::sin (omega) / (2.0 * OPX7Circuit::meterQ);
    const double norm = 1.0 + alpha;
    return { ((1.0 - cosine) / 2.0) / norm,
             (1.0 - cosine) / norm,
             -2.0 * cosine / norm,
             ((1.0 - cosine) / 2.0) / norm,
             (1.0 - alpha) / norm };
}

// The order must be even, so that a middle point exists, and no larger than the fixed table T
// allows.
void dolphChebyshevWindow (int order, double ratio, double* w) noexcept
{
    const int N = order;
    const int M = N + 1;
    // Chosen so that the polynomial of degree N equals ratio at x0, while it stays within ±1 for
    // arguments within ±1: that is the main-lobe to side-lobe ratio.
    const double x0 = std::cosh (std::acosh (ratio) / N);
    const double q = 2.0 / ratio;

    // Chebyshev polynomial of degree N at x0·cos(π·m/M), m = 1 .. N/2, for orders up to the
    // oversampling filters' largest.
    double T[OPX7Oversampling::filterOrder (OPX7Oversampling::maxFactor) / 2 + 1] = {};
    const int numTerms = N / 2;

    for (int m = 1; m <= numTerms; ++m)
    {
        const double x = x0 * std::cos (pi * m / M);
        // acos holds only up to 1 and acosh only from 1. x stays positive because m ≤ N/2 keeps
        // the angle below π/2, so no branch for x < −1 is needed.
        T[m] = std::abs (x) <= 1.0 ? std::cos (N * std::acos (x)) : std::cosh (N * std::acosh (x));
    }

    double denominator = 0.0;
    for (int m = 1; m <= numTerms; ++m)
        denominator += T[m];
    // This is the sum below at n = N/2, where each cosine is 1, added in the same order, so the
    // middle point divides to exactly 1.
    denominator = 1.0 + q * denominator;

    for (int n = 0; n <= N; ++n)
    {
        double sum = 0.0;
        for (int m = 1; m <= numTerms; ++m)
            sum += T[m] * std::cos (2.0 * pi * m * (n - N / 2.0) / M);

        w[n] = (1.0 + q * sum) / denominator;
    }
}

void designInterpolation (int oversamplingFactor, double (&phases)[OPX7Oversampling::maxFactor][OPX7Oversampling::interpolationTaps]) noexcept
{
    const int L = oversamplingFactor;
    const int N = OPX7Oversampling::filterOrder (L);
    const double wc = cutoff (L);
    // The factor L makes up for the L − 1 zeros that interpolation places between host samples.
    const double gain = L * wc / pi; // 0.95, or 1 without oversampling

    double w[OPX7Oversampling::maxDecimationTaps];
    dolphChebyshevWindow (N, kWindowRatio, w);

    for (auto& phase : phases)
        std::fill (std::begin (phase), std::end (phase), 0.0);

    for (int j = 0; j < L; ++j)
        for (int k = 0; k < OPX7Oversampling::interpolationTaps; ++k)
        {
            // With L = 4 and N = 128, tap 32 of phase 0 is n = 128 and is kept; in phases 1 to 3
            // it passes N and stays zero.
            const int n = k * L + j;
            if (n <= N)
                phases[j][k] = gain * sinc (wc * (n - N / 2.0)) * w[n];
        }
}

void designDecimation (int oversamplingFactor, double (&taps)[OPX7Oversampling::maxDecimationTaps]) noexcept
{
    const int L = oversamplingFactor;
    const int N = OPX7Oversampling::filterOrder (L);
    const double wc = cutoff (L);

    double w[OPX7Oversampling::maxDecimationTaps];
    dolphChebyshevWindow (N, kWindowRatio, w);

    std::fill (std::begin (taps), std::end (taps), 0.0);

    // The interpolator's low-pass without its factor L, so the taps sum to about 1 and the level
    // is kept.
    for (int k = 0; k <= N; ++k)
        taps[k] = (wc / pi) * sinc (wc * (k - N / 2.0)) * w[k];
}

} // namespace QLM::OPX7Filters
