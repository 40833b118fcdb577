#pragma once

#include "OPX7Oversampling.h"

namespace QLM::OPX7Filters
{

/** One filter's coefficients, a0 normalised to 1. First-order sections leave b2 = a2 = 0.
    Run in transposed direct form: y = b0·x + s1; s1 ← s2 + b1·x − a1·y; s2 ← b2·x − a2·y. */
struct Coefficients
{
    double b0 = 0.0, b1 = 0.0, a1 = 0.0, b2 = 0.0, a2 = 0.0;
};

/** First-order high-pass, H(s) = s/(s + ωc), by the bilinear transform with the corner
    matched through ω = 2π·min(f, fmax)/R: c = cos ω, s = sin ω, d = 1 + c + s,
    b0 = (1 + c)/d, b1 = −b0, a1 = (s − 1 − c)/d. f, R, fmax in Hz. */
Coefficients highPass (double f, double rate, double fmax) noexcept;

/** First-order low-pass, H(s) = ωc/(s + ωc), same mapping: b0 = b1 = s/d, a1 = (s − 1 − c)/d. */
Coefficients lowPass (double f, double rate, double fmax) noexcept;

/** Drive filter of the electroluminescent panel at the internal rate F: the product of a
    low-pass at 1/(2π·15 µs) ≈ 10.6 kHz and a high-pass at 1/(2π·28 ms) ≈ 5.68 Hz. */
Coefficients panelDrive (double internalRate, double fmax) noexcept;

/** Sidechain coupling network, first-order part: H(s) = (0.0105·s + 1)/(484.1·s + 10⁶),
    bilinear with prewarping at 100 rad/s: K = 2π·fp/tan(π·fp/F), fp = min(1/(2π·0.01), fmax). */
Coefficients couplingA (double internalRate, double fmax) noexcept;

/** Sidechain coupling network, second-order part:
    H(s) = (1.41e-7·s² + 0.0104841·s + 1)/(1e-11·s² + 2e-8·s), an integrator at DC,
    with the same prewarped bilinear transform. */
Coefficients couplingB (double internalRate, double fmax) noexcept;

/** The panel meter's ballistics: the audio-EQ cookbook low-pass at f0 = min(2 Hz, 0.995·fs/2),
    Q = 0.45, at the host rate fs. */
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
