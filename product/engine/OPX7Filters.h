#pragma once

#include "OPX7Circuit.h"
#include "OPX7Oversampling.h"

namespace QLM::OPX7Filters
{

/** One filter's coefficients, a0 normalised to 1. First-order sections leave b2 = a2 = 0.
    Run in transposed direct form: y = b0·x + s1; s1 ← s2 + b1·x − a1·y; s2 ← b2·x − a2·y. */
struct Coefficients
{
    double b0 = 0.0, b1 = 0.0, a1 = 0.0, b2 = 0.0, a2 = 0.0;
};

/** The bilinear transform's constant K in s = K·(1 − z⁻¹)/(1 + z⁻¹), held as K = (u + v)/w:
    matched at a prototype's own corner it is (1 + cos ω)/sin ω, which a first-order section
    then needs no division for; matched elsewhere, u = K, v = 0, w = 1. */
struct BilinearConstant
{
    double u = 0.0, v = 0.0, w = 1.0;
};

/** A first-order prototype by the bilinear transform, multiplied through by w:
    D = a1·u + a1·v + a0·w, b0 = (b1·u + b1·v + b0·w)/D, b1 = (b0·w − b1·u − b1·v)/D,
    a1 = (a0·w − a1·u − a1·v)/D, b2 = a2 = 0; each sum taken left to right. */
Coefficients bilinear (const OPX7Circuit::FirstOrderPrototype& prototype, BilinearConstant k) noexcept;

/** A second-order prototype by the bilinear transform, with K = (u + v)/w:
    D = a1·K + a0 + a2·K², b0 = (b1·K + b0 + b2·K²)/D, b1 = 2·(b0 − b2·K²)/D,
    a1 = 2·(a0 − a2·K²)/D, b2 = (b2·K² + b0 − b1·K)/D, a2 = (a2·K² + a0 − a1·K)/D. */
Coefficients bilinear (const OPX7Circuit::SecondOrderPrototype& prototype, BilinearConstant k) noexcept;

/** First-order high-pass, H(s) = s/(s + ωc), by the bilinear transform matched at its corner
    ω = 2π·min(f, fmax)/R, so K = (1 + cos ω)/sin ω against the prototype s/(s + 1):
    b0 = (1 + c)/d, b1 = −b0, a1 = (s − 1 − c)/d with c = cos ω, s = sin ω, d = 1 + c + s.
    f, R, fmax in Hz. */
Coefficients highPass (double f, double rate, double fmax) noexcept;

/** First-order low-pass, H(s) = ωc/(s + ωc), matched the same way: b0 = b1 = s/d,
    a1 = (s − 1 − c)/d. */
Coefficients lowPass (double f, double rate, double fmax) noexcept;

/** Drive filter of the electroluminescent panel at the internal rate F: the product of the
    low-pass and the high-pass at OPX7Circuit's panel-drive corners (≈ 10.6 kHz and 5.68 Hz). */
Coefficients panelDrive (double internalRate, double fmax) noexcept;

/** Sidechain coupling network, first-order part (OPX7Circuit::couplingA), bilinear with
    K = 2π·fp/tan(π·fp/F), matched at fp = min(100 rad/s, fmax). */
Coefficients couplingA (double internalRate, double fmax) noexcept;

/** Sidechain coupling network, second-order part (OPX7Circuit::couplingB), an integrator
    at DC, with the same K. */
Coefficients couplingB (double internalRate, double fmax) noexcept;

/** The panel meter's ballistics (OPX7Circuit::meterCorner, meterQ) at the host rate fs: the
    audio-EQ cookbook low-pass at f0 = min(2 Hz, 0.995·fs/2). The cookbook's coefficients
    are the bilinear transform's rewritten by trigonometric identities (its a0 = 1 + α is
    the transform's D times (1 − cos ω)/2), whose roundings the bilinear helper cannot
    give: the meter keeps them. */
Coefficients meterLowPass (double sampleRate) noexcept;

/** Dolph–Chebyshev window of order N (N + 1 points, w[N/2] exactly 1) with main-lobe to
    side-lobe ratio r. w must hold N + 1 values. */
void dolphChebyshevWindow (int order, double ratio, double* w) noexcept;

/** Windowed-sinc designs for oversampling by L (4, 2 or 1) with N = 32·L:
    cut-off ωc = 0.95·π/L (π at L = 1), Dolph–Chebyshev window at 72 dB.
    Interpolation: phase j, tap k = p(k·L + j), p(n) = L·ωc/π·sinc(ωc·(n − N/2))·w(n),
    zero where k·L + j > N. Decimation: tap k = ωc/π·sinc(ωc·(k − N/2))·w(k), k = 0..N.
    Each delays by 16 host samples. */
void designInterpolation (int oversamplingFactor, double (&phases)[OPX7Oversampling::maxFactor][OPX7Oversampling::interpolationTaps]) noexcept;
void designDecimation (int oversamplingFactor, double (&taps)[OPX7Oversampling::maxDecimationTaps]) noexcept;

} // namespace QLM::OPX7Filters
