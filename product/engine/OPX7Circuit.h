#pragma once

/** The circuit's component values, supplies and the constants derived from them, each once.
    The engine, the sidechain step, the stage tables, the filter designs and the reference
    model the tests hold the engine to read them from here; docs/model.md walks through
    where each enters the model. Where a derived value is written as its closed form, the
    static_assert pins it to the double the sound was recorded with. */
namespace QLM::OPX7Circuit
{

//==============================================================================
// Supplies and levels

/** V: the supply of the sidechain's tubes and the driver, the top of their load lines. */
constexpr double supplyVoltage = 275.0;
/** V: the supply the audio triodes' plate loads hang from. */
constexpr double audioTriodeSupply = 205.0;
/** V at the tube stages per unit of host sample: full scale is +18 dBu peak there,
    √0.6 V·√2·10^(18/20) = √1.2·10^0.9 = 8.70 V, the usual alignment of 0 dBFS to +18 dBu. */
constexpr double voltsPerUnit = 8.70142984443495;
/** The largest host sample, either way, the model is driven with: the supply at the tube
    stages, ±31.6 (+30 dBFS). A floating-point host passes any finite sample; unbounded, a
    huge one left a share of itself in the input transformer's coupling that held the core
    in saturation, and the path muted, for seconds to minutes. */
constexpr double maxInputDrive = supplyVoltage / voltsPerUnit;

//==============================================================================
// Transformers

/** Hz: the transformers' coupling corner as designed at the internal rate F; run at the
    host rate it sits at 0.53/L Hz. */
constexpr double transformerDesignCorner = 0.53;
/** Flux per volt-second of the input and output transformers' cores (saturation at ±1).
    Fitted constants with no closed form: a full-scale sine swings the input core's flux to
    its limit below about 48.34/2π = 7.7 Hz, and the output core's gain is the input's times
    9/205, exactly in double. */
constexpr double inputFluxGain = 48.3412769135275;
constexpr double outputFluxGain = 2.122299962057305;
static_assert (outputFluxGain == inputFluxGain * 9.0 / 205.0);
/** s: the cores' flux leaks back to zero with this time constant. */
constexpr double fluxLeakTime = 1.0;
/** Gain of the input stage, and the output stage's −12 dB as 10^(−12·0.05) gives it, one
    step below 10^(−0.6): the golden sound's last bits depend on it. */
constexpr double inputStageGain = 1.0;
constexpr double outputStageGain = 0.25118864315095796;

//==============================================================================
// Gain and Peak Reduction pots

/** dB: each pot's range; at travel v (0..1) it passes 10^((range·v − range)/20), from −60 dB
    to 0 dB. */
constexpr double potRange = 60.0;
/** s: the time constant of the six controls' smoothing on their way to a new value. */
constexpr double controlSmoothingTime = 0.05;
/** Ω: each pot's track; its source resistance at level g is (1 − g) of it. */
constexpr double potResistance = 100000.0;
/** The wiper drives 99 loads of 0.05 pF each, so τ = (1 − g)·100 kΩ·99·0.05 pF, multiplied
    in that order. */
constexpr double potLoadCapacitance = 5.0e-14;
constexpr double potLoads = 99.0;

//==============================================================================
// The attenuator: 68 kΩ in series, then to ground 100 kΩ across the photoresistor (through
// the limit resistor) and 100 kΩ across both. The audio path taps between limit resistor
// and cell; the sidechain hears the node.

/** Ω, series arm. */
constexpr double seriesResistance = 68000.0;
/** Ω, each of the two shunt resistors. */
constexpr double shuntResistance = 100000.0;
/** Ω in series with the cell in Limit mode (0 in Compress). */
constexpr double limitResistance = 2700.0;
/** S: the cell's conductance in the dark, 1/(5.3 MΩ). */
constexpr double darkConductance = 1.0 / 5.3e6;
static_assert (darkConductance == 1.8867924528301886e-07);

/** Compress: the node ratio with cell conductance g (dark included) is
    1/(1 + 68k·(g + 2/100k)) = 1/(2.36 + 68k·g); the gain at the tap equals it. */
constexpr double compressDenominator = (shuntResistance + 2.0 * seriesResistance) / shuntResistance;
static_assert (compressDenominator == 2.36);
/** The same with the dark cell's conductance, 2.36 + Rs·dark: the attenuator at rest. */
constexpr double darkCompressDenominator = compressDenominator + seriesResistance * darkConductance;

/** Limit, with q = 1 + 100k·g and N = Rl·q + 100k: D = (68k + 100k)·N + 68k·100k·q gives
    the node ratio 100k·N/D and the gain at the tap 100k²/D. */
constexpr double limitNodeSum = seriesResistance + shuntResistance;
constexpr double limitNodeProduct = seriesResistance * shuntResistance;
constexpr double limitTapNumerator = shuntResistance * shuntResistance;
static_assert (limitNodeSum == 168000.0 && limitNodeProduct == 6.8e9 && limitTapNumerator == 1.0e10);

//==============================================================================
// Sidechain: a triode on the pot, the coupling network, a pentode driving the panel

/** The sidechain triode's cathode: its plate current through 220 Ω-equivalent, Vk → (275 −
    Vp)/220, settling with a 30 µs time constant (as 30 · 1e-6 gives it, one step below
    3e-05: the golden sound's last bits depend on it). */
constexpr double sidechainCathodeLoad = 220.0;
constexpr double sidechainPlateToCathode = 1.0 / sidechainCathodeLoad;
static_assert (sidechainPlateToCathode == 0.004545454545454545);
constexpr double sidechainCathodeTime = 30.0 * 1.0e-6;
static_assert (sidechainCathodeTime == 2.9999999999999997e-05);

/** The pentode's grid hears 0.35 of the coupling network's output; its cathode settles at
    0.047 of the voltage across its load with a 47 ms time constant. */
constexpr double pentodeGridDivider = 0.35;
constexpr double pentodePlateToCathode = 0.047;
/** V: where the pentode's plate current would hold its cathode with no plate voltage. */
constexpr double pentodeCathodeAtZeroPlate = supplyVoltage * pentodePlateToCathode;
constexpr double pentodeCathodeTime = 0.047;

//==============================================================================
// The panel and the cell

/** The panel's light at drive v (V): scale·e^(−20/|v|) in siemens of cell conductance, the
    scale √(3.5e-5) S. */
constexpr double panelExponent = 20.0;
constexpr double panelLightScale = 0.005916079783099616;

/** The cell follows the light as dc/dt = rate·(light − c)², in 1/(S·s): fast when far from
    it, slow when near, falling 219 times faster than it rises. Fitted constants with no
    closed form: the manual measures the attack and release they give. Per sub-sample the
    rates are divided by the internal rate F. */
constexpr double cellAttackRate = 1757.7999770641327;
constexpr double cellReleaseRate = -384701.4608410001;

//==============================================================================
// Audio tube stages' couplings. The engine designs its filters with these corners; the
// stage curves are fitted through an operating point (below) stated with them.

/** Interstage high-pass after the first audio triode: 1/(2π·47 ms), Hz. */
constexpr double interstageCornerA = 3.3862753849339433;
/** Interstage high-pass after the second audio triode: 1/(2π·9.4 ms), Hz. */
constexpr double interstageCornerB = 16.931376924669717;
/** After the driver: two steps below 1/(2π·50 ms) in double, the value the golden sound was
    recorded with. */
constexpr double driverCorner = 3.183098861837906;

/** The operating point the stage curves are fitted through, as the circuit was measured at
    an internal rate of 176.4 kHz with the corners above: the sidechain triode's cathode
    (V), the interstage high-passes' states behind the audio triodes at grid 0 V, and the
    driver's cathode (V), where its curve crosses the diagonal. The tables pass through it
    exactly; the model's rest (OPX7Rest, OPX7Idle.h) is derived from the tables and lies
    within a few steps of a double of these. */
namespace fittedRest
{
constexpr double internalRate = 176400.0;
constexpr double sidechainCathodeVoltage = 0.7764993257808589;
constexpr double interstageHighPassAState = -102.60524771880743;
constexpr double interstageHighPassBState = 77.86349271577741;
constexpr double driverVoltage = 201.6684667897521;
} // namespace fittedRest

//==============================================================================
// The tube stages' static curves, from which OPX7StageTables builds a table of 2048
// entries each: the curves as published, and the constants of Koren's tube equations that
// give the shape between the published rows.

/** A published curve: entry i of 2048 belongs to the input x = (i/2047 − offset)/scale; the
    rows are entries 0, 128, 256, …, 1920 and 2047 to four decimals, and the two ends are
    given to all their digits as well. */
struct PublishedCurve
{
    double scale; ///< 1/V
    double offset; ///< 0.5 for a curve centred on 0 V, 0 for one that starts there
    double first, last; ///< V, entries 0 and 2047
    double rows[17]; ///< V
    bool rising;
};

/** Sidechain triode, 275 V supply, over its grid-to-cathode voltage, −7 V to +7 V. */
constexpr PublishedCurve sidechainTriodeCurve{ 0.0714285714, 0.5, 274.9992063088, 1.2504367753, { 274.9992, 274.9886, 274.8376, 272.9237, 259.6758, 225.2902, 174.4353, 111.6671, 39.8029, 7.9257, 4.1451, 2.8265, 2.1533, 1.7519, 1.5002, 1.3449, 1.2504 }, false };
/** Sidechain pentode, 275 V supply, over its grid voltage, −20 V to +20 V. */
constexpr PublishedCurve sidechainPentodeCurve{ 0.025, 0.5, 274.9998738601, 1.698570036, { 274.9999, 274.9985, 274.9812, 274.7706, 272.2802, 247.7389, 128.1491, 22.8189, 10.3746, 6.6445, 4.8336, 3.7649, 3.0624, 2.5672, 2.2007, 1.9193, 1.6986 }, false };
/** First audio triode, 205 V supply, over its grid voltage, −9 V to +9 V. */
constexpr PublishedCurve audioTriode1Curve{ 0.0555555556, 0.5, 204.9999999999, 3.254668874, { 205.0000, 205.0000, 205.0000, 204.9999, 204.9949, 204.5268, 191.6859, 153.2087, 102.3989, 46.4074, 11.6117, 6.2124, 4.5965, 3.8833, 3.5411, 3.3617, 3.2547 }, false };
/** Second audio triode, 205 V supply, over its grid voltage, −9 V to +9 V. */
constexpr PublishedCurve audioTriode2Curve{ 0.0555555556, 0.5, 204.9999999999, 4.0122625588, { 205.0000, 205.0000, 205.0000, 204.9999, 204.9949, 204.5316, 193.2407, 162.5824, 123.6201, 80.7194, 36.9578, 11.8500, 7.1172, 5.5533, 4.7792, 4.3172, 4.0123 }, false };
/** Driver cathode follower over its grid voltage to ground, 0 V to 275 V. */
constexpr PublishedCurve driverCurve{ 0.0036363636, 0.0, 10.2434849184, 267.8108308309, { 10.2435, 26.4661, 42.7097, 58.9696, 75.2456, 91.5384, 107.8492, 124.1791, 140.5295, 156.9013, 173.2954, 189.7111, 206.1442, 222.5790, 238.9548, 254.9448, 267.8108 }, true };

/** Koren's triode on a load line from supply B through ρp, with a cathode resistance ρk (0
    where there is none): the constants of a high-μ double triode (μ, ex, kp, kvb), and ρ,
    twice the resistance over Koren's kg1. The two audio stages share the tube and differ in
    load and cathode resistance. */
struct KorenTriode
{
    double B, mu, ex, kp, kvb, rhoP, rhoK;
};
constexpr KorenTriode sidechainTriode{ supplyVoltage, 98.0112, 1.41387, 595.011, 300.362, 831.910, 0.0 };
constexpr KorenTriode audioTriode1{ audioTriodeSupply, 97.8876, 1.41262, 595.370, 294.045, 406.287, 2.75615 };
constexpr KorenTriode audioTriode2{ audioTriodeSupply, 97.8876, 1.41262, 595.370, 294.045, 410.007, 5.02672 };

/** Koren's pentode at a fixed screen voltage on a resistive load from 275 V, with the tube
    and circuit constants folded in: Vp = 275 − c·ln(1 + e^(a + b·x))^exponent·atan(Vp/knee).
    It matches every published entry of the pentode's curve within 1e-10 V. */
namespace sidechainPentode
{
constexpr double a = 5.207707812029756;
constexpr double b = 0.8071693181814863;
constexpr double c = 64.89765252466674;
constexpr double exponent = 1.24;
constexpr double knee = 17.9; ///< V
} // namespace sidechainPentode

/** Highest corner a filter is designed with at internal rate F (Hz): every corner stays
    below the internal Nyquist. */
constexpr double cornerCeiling (double internalRate) noexcept { return 0.995 * internalRate / 2.0; }

//==============================================================================
// Filters: the analog prototypes OPX7Filters turns into digital sections by the bilinear
// transform.

/** H(s) = (b1·s + b0)/(a1·s + a0). */
struct FirstOrderPrototype
{
    double b1, b0, a1, a0;
};

/** H(s) = (b2·s² + b1·s + b0)/(a2·s² + a1·s + a0). */
struct SecondOrderPrototype
{
    double b2, b1, b0, a2, a1, a0;
};

/** Sidechain coupling network, first-order part: (0.0105·s + 1)/(484.1·s + 10⁶). The factors
    of s are each one step below 0.0105 and 484.1, as double arithmetic left them when the
    network was derived: rounding them would move the golden sound's last bits. */
constexpr FirstOrderPrototype couplingA{ 0.010499999999999999, 1.0, 484.09999999999997, 1000000.0 };
/** Sidechain coupling network, second-order part: (1.41e-7·s² + 0.0104841·s + 1)/(1e-11·s² +
    2e-8·s), an integrator at DC. */
constexpr SecondOrderPrototype couplingB{ 1.41e-7, 0.0104841, 1.0, 1.0e-11, 2.0e-8, 0.0 };
/** Where the coupling network's bilinear transform is matched: 100 rad/s = 1/(2π·0.01), Hz. */
constexpr double couplingMatchFrequency = 15.915494309189533;

/** The electroluminescent panel's drive: a low-pass at 1/(2π·15 µs) and a high-pass at
    1/(2π·28 ms), Hz. */
constexpr double panelDriveLowPassCorner = 10610.32953945969;
constexpr double panelDriveHighPassCorner = 5.6841051104248335;

/** The panel meter's scales: an input or output peak of full scale reads 5.6233, 14.99986 dB
    (a calibration of about +15 dB, not 10^0.75), and the attenuator gain G reads G·1.70595,
    so the dark cell's G = 0.42144 rests at 0.71895, where the needle shows no reduction. */
constexpr double peakMeterScale = 5.623320761297995;
constexpr double gainReductionMeterScale = 1.70595;

/** The panel meter's ballistics: a second-order low-pass at 2 Hz, Q 0.45 (well damped), at
    the host rate. */
constexpr double meterCorner = 2.0;
constexpr double meterQ = 0.45;

} // namespace QLM::OPX7Circuit
