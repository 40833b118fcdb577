#include "OPX7StageTables.h"

#include "OPX7Circuit.h"
#include "OPX7Filters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace QLM
{

namespace
{
constexpr int kLast = StageTable::kNumValues - 1;

double softplus (double z) noexcept
{
    return z > 30.0 ? z + std::log1p (std::exp (-z)) : std::log1p (std::exp (z));
}

/** Root of an increasing function on [lo, hi] by bisection down to adjacent doubles. */
template <typename Function>
double bisect (Function&& increasing, double lo, double hi) noexcept
{
    for (;;)
    {
        const double mid = 0.5 * (lo + hi);

        if (mid <= lo || mid >= hi)
            return mid;

        (increasing (mid) > 0.0 ? hi : lo) = mid;
    }
}

/** Koren's triode on its load line: E1 = (Vpk/kp)·ln(1 + exp(kp·(1/μ + Vgk/√(kvb + Vpk²)))),
    P = E1^ex, Vp = B − ρp·P, Vk = ρk·P, Vgk = x − Vk, Vpk = Vp − Vk. Returns Vp. */
double plateVoltage (const OPX7Circuit::KorenTriode& t, double x) noexcept
{
    const auto excess = [&] (double P)
    {
        const double Vp = t.B - t.rhoP * P;
        const double Vk = t.rhoK * P;
        const double Vpk = Vp - Vk;
        const double E1 = Vpk / t.kp * softplus (t.kp * (1.0 / t.mu + (x - Vk) / std::sqrt (t.kvb + Vpk * Vpk)));
        return P - (E1 > 0.0 ? std::pow (E1, t.ex) : 0.0);
    };

    return t.B - t.rhoP * bisect (excess, 0.0, t.B / (t.rhoP + t.rhoK));
}

/** Shape-preserving (Fritsch–Carlson) cubic through knots with increasing x. Monotone
    data gives a monotone curve: no overshoot between knots. */
class MonotoneCubic
{
public:
    MonotoneCubic (std::vector<double> xs, std::vector<double> ys)
        : x (std::move (xs))
        , y (std::move (ys))
        , m (x.size(), 0.0)
    {
        const size_t n = x.size();
        std::vector<double> h (n - 1), d (n - 1);

        for (size_t k = 0; k + 1 < n; ++k)
        {
            h[k] = x[k + 1] - x[k];
            d[k] = (y[k + 1] - y[k]) / h[k];
        }

        for (size_t k = 1; k + 1 < n; ++k)
        {
            if (d[k - 1] * d[k] <= 0.0)
                continue;

            const double w1 = 2.0 * h[k] + h[k - 1];
            const double w2 = h[k] + 2.0 * h[k - 1];
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
        }

        m[0] = endSlope (h[0], h[1], d[0], d[1]);
        m[n - 1] = endSlope (h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    }

    double operator() (double u) const noexcept
    {
        const auto upper = std::upper_bound (x.begin(), x.end(), u);
        const size_t k = std::min ((size_t) std::max<std::ptrdiff_t> (upper - x.begin() - 1, 0), x.size() - 2);
        const double h = x[k + 1] - x[k];
        const double t = (u - x[k]) / h;
        const double t2 = t * t;
        const double oneMinusT = 1.0 - t;

        // Base value plus small terms, so that nearly flat stretches keep their resolution.
        return y[k] + (y[k + 1] - y[k]) * t2 * (3.0 - 2.0 * t)
               + h * (m[k] * t * oneMinusT * oneMinusT + m[k + 1] * t2 * (t - 1.0));
    }

private:
    static double endSlope (double h0, double h1, double d0, double d1) noexcept
    {
        const double slope = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);

        if (slope * d0 <= 0.0)
            return 0.0;

        if (d0 * d1 <= 0.0 && std::abs (slope) > 3.0 * std::abs (d0))
            return 3.0 * d0;

        return slope;
    }

    std::vector<double> x, y, m;
};

/** Entry index of a published curve's row k. */
int rowIndex (int k) noexcept
{
    return k == 16 ? kLast : 128 * k;
}

/** An input whose lookup must give exactly this output, so that the model's idle state is
    a fixed point. */
struct FixedPoint
{
    double input, output;
};

double positionOf (const StageTable& table, double x) noexcept
{
    return (x * table.scale + table.offset) * kLast;
}

double interpolated (const std::vector<double>& v, double position) noexcept
{
    const int i = std::min ((int) position, kLast - 1);
    return v[(size_t) i] + (v[(size_t) i + 1] - v[(size_t) i]) * (position - i);
}

/** Where a row is only a rounding, the curve may stay where it is inside the rounding
    interval: the correction is then the smallest that agrees with the row. */
double targetForRow (double current, double row) noexcept
{
    constexpr double margin = 0.45e-4; // inside the ±0.5e-4 rounding interval
    return std::clamp (current, row - margin, row + margin);
}

bool isRowIndex (int i) noexcept
{
    return i == kLast || i % 128 == 0;
}

/** Moves the one or two entries around the fixed point's position so that the lookup gives
    the fixed output exactly; entries that are published rows are left alone. */
void holdFixedPoint (StageTable& table, const FixedPoint& point)
{
    for (int pass = 0; pass < 3; ++pass)
    {
        const double position = positionOf (table, point.input);
        const int i = (int) position;
        const double fraction = position - i;
        const double error = point.output - lookup (table, point.input);

        if (isRowIndex (i + 1) || fraction < 1.0e-3)
            table.values[i] += error / (1.0 - fraction);
        else if (isRowIndex (i) || fraction > 1.0 - 1.0e-3)
            table.values[i + 1] += error / fraction;
        else
        {
            table.values[i] += error;
            table.values[i + 1] += error;
        }
    }
}

/** A curve through the rows that follows `model` as closely as they allow: the output is
    g(model), g a monotone cubic through the points (model at a row, row value), so the
    model's shape is kept and a monotone model stays monotone. */
void fitToRows (StageTable& table, const std::vector<double>& model, const OPX7Circuit::PublishedCurve& rows, const FixedPoint* point)
{
    std::vector<double> u, target;

    for (int k = 0; k <= 16; ++k)
    {
        const int i = rowIndex (k);
        const double current = model[(size_t) i];
        u.push_back (current);
        target.push_back (k == 0 ? rows.first : (k == 16 ? rows.last : targetForRow (current, rows.rows[k])));
    }

    if (point != nullptr)
    {
        u.push_back (interpolated (model, positionOf (table, point->input)));
        target.push_back (point->output);
    }

    // Knots in increasing model value; the order carries the targets along.
    std::vector<size_t> order (u.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort (order.begin(), order.end(), [&] (size_t a, size_t b)
               { return u[a] < u[b]; });

    std::vector<double> sortedU, sortedTarget;
    for (auto k : order)
    {
        sortedU.push_back (u[k]);
        sortedTarget.push_back (target[k]);
    }

    const MonotoneCubic g (sortedU, sortedTarget);

    for (int i = 0; i <= kLast; ++i)
        table.values[i] = g (model[(size_t) i]);

    table.values[0] = rows.first;
    table.values[kLast] = rows.last;

    if (point != nullptr)
        holdFixedPoint (table, *point);
}

std::vector<double> sampleModel (const StageTable& table, double (*model) (double, const void*), const void* context)
{
    std::vector<double> values ((size_t) StageTable::kNumValues);

    for (int i = 0; i <= kLast; ++i)
        values[(size_t) i] = model (((double) i / kLast - table.offset) / table.scale, context);

    return values;
}

void buildTriode (StageTable& table, const OPX7Circuit::PublishedCurve& rows, const OPX7Circuit::KorenTriode& triode, const FixedPoint& point)
{
    table.scale = rows.scale;
    table.offset = rows.offset;
    const auto model = sampleModel (
        table, [] (double x, const void* t)
        { return plateVoltage (*static_cast<const OPX7Circuit::KorenTriode*> (t), x); },
        &triode);
    fitToRows (table, model, rows, &point);
}

void buildPentode (StageTable& table)
{
    table.scale = OPX7Circuit::sidechainPentodeCurve.scale;
    table.offset = OPX7Circuit::sidechainPentodeCurve.offset;
    const auto model = sampleModel (
        table, [] (double x, const void*)
        { return sidechainPentodePlateVoltage (x); },
        nullptr);
    std::copy (model.begin(), model.end(), table.values);
}

/** The driver has no closed form: a monotone cubic in entry index through its rows and
    its fixed point, then the fixed point held exactly. */
void buildDriver (StageTable& table, const OPX7Circuit::PublishedCurve& rows, const FixedPoint& point)
{
    table.scale = rows.scale;
    table.offset = rows.offset;

    std::vector<double> index, value;

    for (int k = 0; k <= 16; ++k)
    {
        index.push_back (rowIndex (k));
        value.push_back (k == 0 ? rows.first : (k == 16 ? rows.last : rows.rows[k]));
    }

    const double fixedPosition = positionOf (table, point.input);
    const auto insertAt = std::upper_bound (index.begin(), index.end(), fixedPosition) - index.begin();
    index.insert (index.begin() + insertAt, fixedPosition);
    value.insert (value.begin() + insertAt, point.output);

    const MonotoneCubic curve (index, value);

    for (int i = 0; i <= kLast; ++i)
        table.values[i] = curve ((double) i);

    holdFixedPoint (table, point);
}

/** The plate voltage that makes a first-order high-pass at rest hold `state`: at rest its
    output is 0, so its input is −state/b0. */
double restingInputOf (double corner, double state)
{
    const double F = OPX7Circuit::fittedRest::internalRate;
    return -state / OPX7Filters::highPass (corner, F, OPX7Circuit::cornerCeiling (F)).b0;
}

OPX7StageTables build()
{
    OPX7StageTables tables;

    using namespace OPX7Circuit;

    // At rest the sidechain triode's plate current holds its cathode: Vk = (275 − Vp)/220.
    const FixedPoint sidechainRest{ -fittedRest::sidechainCathodeVoltage, supplyVoltage - sidechainCathodeLoad * fittedRest::sidechainCathodeVoltage };
    // With no signal the audio triodes sit at grid 0 V, feeding the interstage high-passes
    // whose resting states are known; the second is referred to the driver's cathode.
    const FixedPoint triode1Rest{ 0.0, restingInputOf (OPX7Circuit::interstageCornerA, fittedRest::interstageHighPassAState) };
    const FixedPoint triode2Rest{ 0.0, fittedRest::driverVoltage + restingInputOf (OPX7Circuit::interstageCornerB, fittedRest::interstageHighPassBState) };
    // The driver's grid is coupled to its own cathode: at rest its curve crosses the diagonal.
    const FixedPoint driverRest{ fittedRest::driverVoltage, fittedRest::driverVoltage };

    buildTriode (tables.OPX7SCTRIODE, sidechainTriodeCurve, sidechainTriode, sidechainRest);
    buildPentode (tables.OPX7SCPENTODE);
    buildTriode (tables.OPX7AUDIOTRIODE1, audioTriode1Curve, audioTriode1, triode1Rest);
    buildTriode (tables.OPX7AUDIOTRIODE2, audioTriode2Curve, audioTriode2, triode2Rest);
    buildDriver (tables.OPX7AUDIODRIVERWCF, driverCurve, driverRest);

    for (auto* table : { &tables.OPX7SCTRIODE, &tables.OPX7SCPENTODE, &tables.OPX7AUDIOTRIODE1, &tables.OPX7AUDIOTRIODE2, &tables.OPX7AUDIODRIVERWCF })
        table->deriveSteps();

    return tables;
}
} // namespace

double sidechainPentodePlateVoltage (double x) noexcept
{
    using namespace OPX7Circuit::sidechainPentode;
    const double drive = c * std::pow (softplus (a + b * x), exponent);
    return bisect ([drive] (double Vp)
                   { return Vp - OPX7Circuit::supplyVoltage + drive * std::atan (Vp / knee); },
                   0.0,
                   OPX7Circuit::supplyVoltage);
}

const OPX7StageTables& OPX7StageTables::get()
{
    static const OPX7StageTables tables = build();
    return tables;
}

} // namespace QLM
