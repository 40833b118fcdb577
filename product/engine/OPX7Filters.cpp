#include "OPX7Filters.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace QLM::OPX7Filters
{

namespace
{
constexpr double pi = 3.141592653589793;

struct Warp
{
    double c, s, d;
};

Warp warp (double f, double rate, double fmax) noexcept
{
    const double omega = 2.0 * pi * std::min (f, fmax) / rate;
    const double c = std::cos (omega);
    const double s = std::sin (omega);
    return { c, s, 1.0 + c + s };
}

/** K = 2π·fp/tan(π·fp/F): the bilinear constant that maps fp exactly. */
double prewarpedCouplingConstant (double internalRate, double fmax) noexcept
{
    const double fp = std::min (15.915494309189533, fmax); // 100 rad/s
    return 2.0 * pi * fp / std::tan (pi * fp / internalRate);
}

double sinc (double a) noexcept
{
    return std::abs (a) > 2.220446049250313e-16 ? std::sin (a) / a : 1.0;
}

constexpr double kWindowRatio = 3981.0717055349733; // 10^(72/20)

double cutoff (int factor) noexcept
{
    return factor == 1 ? pi : 2.9845130209103035 / factor; // 0.95·π/L
}
} // namespace

Coefficients highPass (double f, double rate, double fmax) noexcept
{
    const auto w = warp (f, rate, fmax);
    return { (1.0 + w.c) / w.d, (-1.0 - w.c) / w.d, (w.s - 1.0 - w.c) / w.d, 0.0, 0.0 };
}

Coefficients lowPass (double f, double rate, double fmax) noexcept
{
    const auto w = warp (f, rate, fmax);
    return { w.s / w.d, w.s / w.d, (w.s - 1.0 - w.c) / w.d, 0.0, 0.0 };
}

Coefficients panelDrive (double internalRate, double fmax) noexcept
{
    const auto low = lowPass (10610.32953945969, internalRate, fmax); // 1/(2π·15 µs)
    const auto high = highPass (5.6841051104248335, internalRate, fmax); // 1/(2π·28 ms)
    return { low.b0 * high.b0,
             low.b0 * high.b1 + low.b1 * high.b0,
             low.a1 + high.a1,
             low.b1 * high.b1,
             low.a1 * high.a1 };
}

Coefficients couplingA (double internalRate, double fmax) noexcept
{
    const double K = prewarpedCouplingConstant (internalRate, fmax);
    // 484.09999999999997 and 0.010499999999999999 are each one step below 484.1 and 0.0105,
    // as double arithmetic left them when the network was derived: rounding them would move
    // the golden sound's last bits.
    const double D = 484.09999999999997 * K + 1000000.0;
    return { (1.0 + 0.010499999999999999 * K) / D,
             (1.0 - 0.010499999999999999 * K) / D,
             (1000000.0 - 484.09999999999997 * K) / D,
             0.0,
             0.0 };
}

Coefficients couplingB (double internalRate, double fmax) noexcept
{
    const double K = prewarpedCouplingConstant (internalRate, fmax);
    const double K2 = K * K;
    const double D = 2.0e-8 * K + 0.0 + 1.0e-11 * K2;
    return { (1.0 + 0.0104841 * K + 1.41e-7 * K2) / D,
             2.0 * (1.0 - 1.41e-7 * K2) / D,
             2.0 * (0.0 - 1.0e-11 * K2) / D,
             (1.41e-7 * K2 + 1.0 - 0.0104841 * K) / D,
             (1.0e-11 * K2 + 0.0 - 2.0e-8 * K) / D };
}

Coefficients meterLowPass (double sampleRate) noexcept
{
    const double f0 = std::min (2.0, 0.995 * sampleRate / 2.0);
    const double omega = 2.0 * pi * f0 / sampleRate;
    const double cosine = std::cos (omega);
    const double alpha = std::sin (omega) / 0.9; // sin ω/(2Q), Q = 0.45
    const double norm = 1.0 + alpha;
    return { ((1.0 - cosine) / 2.0) / norm,
             (1.0 - cosine) / norm,
             -2.0 * cosine / norm,
             ((1.0 - cosine) / 2.0) / norm,
             (1.0 - alpha) / norm };
}

void dolphChebyshevWindow (int order, double ratio, double* w) noexcept
{
    const int N = order;
    const int M = N + 1;
    const double x0 = std::cosh (std::acosh (ratio) / N);
    const double q = 2.0 / ratio;

    // Chebyshev polynomial of degree N at x0·cos(π·m/M), m = 1 .. N/2, for orders up to the
    // oversampling filters' largest.
    double T[OPX7Oversampling::filterOrder (OPX7Oversampling::maxFactor) / 2 + 1] = {};
    const int numTerms = N / 2;

    for (int m = 1; m <= numTerms; ++m)
    {
        const double x = x0 * std::cos (pi * m / M);
        T[m] = std::abs (x) <= 1.0 ? std::cos (N * std::acos (x)) : std::cosh (N * std::acosh (x));
    }

    double denominator = 0.0;
    for (int m = 1; m <= numTerms; ++m)
        denominator += T[m];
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
    const double gain = L * wc / pi; // 0.95, or 1 without oversampling

    double w[OPX7Oversampling::maxDecimationTaps];
    dolphChebyshevWindow (N, kWindowRatio, w);

    for (auto& phase : phases)
        std::fill (std::begin (phase), std::end (phase), 0.0);

    for (int j = 0; j < L; ++j)
        for (int k = 0; k < OPX7Oversampling::interpolationTaps; ++k)
        {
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

    for (int k = 0; k <= N; ++k)
        taps[k] = (wc / pi) * sinc (wc * (k - N / 2.0)) * w[k];
}

} // namespace QLM::OPX7Filters
