// The LV2 plug-in driven in this process through the entry point its bundle exports, as an LV2
// host drives it: the control ports reaching the parameters, the output against the processor
// the other formats wrap, the meter, latency and bypass ports, and the state.

#include "fixtures/AllocationCounter.h"
#include "fixtures/Lv2Host.h"
#include "fixtures/ProcessorFixtures.h"
#include "fixtures/Signals.h"

#include <OPX7Programs.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace QLM;
using namespace QLM::Test;

namespace
{
constexpr double kRate = 48000.0;

// Each channel has its own fixed seed, 11 and 12. The noise is the same on each run, and since
// left and right differ, swapped or merged channels show up in the comparisons.
std::vector<std::vector<float>> stereoNoise (size_t length, double amplitude = 0.5)
{
    std::vector<std::vector<float>> signal (2);

    for (size_t c = 0; c < 2; ++c)
        for (const double s : seededNoise (length, 11 + c, amplitude))
            signal[c].push_back ((float) s);

    return signal;
}

std::vector<std::vector<float>> stereoSine (size_t length, double amplitude, double frequency = 1000.0)
{
    std::vector<std::vector<float>> signal (2, std::vector<float> (length));

    for (size_t i = 0; i < length; ++i)
        signal[0][i] = signal[1][i] = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / kRate));

    return signal;
}

/** The processor the other formats wrap, with the controls set on the panel's scale, run over
    the signal in blocks of 512. */
std::vector<std::vector<float>> throughProcessor (std::vector<std::vector<float>> signal, const std::map<int, float>& shown)
{
    auto processor = makeProcessor();
    processor->setRateAndBufferSizeDetails (kRate, 512);
    processor->prepareToPlay (kRate, 512);

    // The map holds values as the panel shows them, while a parameter takes 0 to 1, so each value
    // goes through the table first. All are set before the first block, so the first sample
    // already meets them.
    for (const auto& [index, value] : shown)
        processor->getControl (index)->setValueNotifyingHost (OPX7Parameters::table[index].normalisedFromShown (value));

    juce::MidiBuffer midi;

    for (size_t start = 0; start < signal[0].size(); start += 512)
    {
        // The last block is cut to what remains: 12000 samples make 23 blocks of 512 and one of
        // 224.
        const auto n = (int) std::min<size_t> (512, signal[0].size() - start);
        // The buffer refers to the signal's own memory, so the processor writes its output over
        // the input. The signal came in by value, which keeps the caller's copy as it was.
        float* channels[2] = { signal[0].data() + start, signal[1].data() + start };
        juce::AudioBuffer<float> block (channels, 2, n);
        processor->processBlock (block, midi);
    }

    return signal;
}

// On the parameters' own scale these are 0.6, 0.7 and 1.0, the numbers the state test expects
// back.
const std::map<int, float> kSettings = { { OPX7Parameters::gain, 60.0f }, { OPX7Parameters::peakReduction, 70.0f }, { OPX7Parameters::mode, 1.0f } };

// Writes only the host's port values. The parameters follow when the host next runs the plug-in,
// so a test has to run a block before it reads them.
void setPorts (Lv2Host& host, const std::map<int, float>& shown)
{
    for (const auto& [index, value] : shown)
        host.controls[Lv2::controlPort (index)] = value;
}

// Reads the parameter behind the port, so a test sees what the processor holds and not what the
// host wrote.
float normalised (Lv2Host& host, int index) { return host.instance().hosted.processor().getControl (index)->getValue(); }

// Gives the plug-in a block in which to pick up changed ports. Inputs and outputs are the same
// buffers, so this also runs it in place.
void runSilence (Lv2Host& host, uint32_t numSamples = 64)
{
    std::vector<float> left (numSamples), right (numSamples);
    float* channels[2] = { left.data(), right.data() };
    host.run (channels, channels, numSamples);
}
} // namespace

TEST (Lv2Adapter, RefusesHostsWithoutWhatItNeeds)
{
    const auto* descriptor = lv2_descriptor (0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->URI, Lv2::pluginUri);
    // The bundle holds one plug-in, and a null at the next index is how a host learns that the
    // list has ended.
    EXPECT_EQ (lv2_descriptor (1), nullptr);

    const LV2_Feature* none[] = { nullptr };
    EXPECT_EQ (descriptor->instantiate (descriptor, kRate, "", none), nullptr) << "no urid:map";

    // NaN fails every comparison, so a check for a rate at or below zero would let it through, and
    // infinity passes such a check too. Each therefore has its own case.
    for (const double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        // The map feature is supplied here, so the rate is the only reason left to refuse.
        UridMap map;
        const LV2_Feature mapFeature = { LV2_URID__map, &map.feature };
        const LV2_Feature* features[] = { &mapFeature, nullptr };
        EXPECT_EQ (descriptor->instantiate (descriptor, rate, "", features), nullptr) << rate;
    }
}

TEST (Lv2Adapter, ControlPortsReachTheParametersLimitedToTheirRanges)
{
    struct Case
    {
        int index;
        float port;
        float expected; // normalised; NaN: the value before
    };

    // NaN stands for "as before" in the table. It equals nothing, not even itself, so the check
    // below looks for it with isnan and compares against the value read earlier.
    const float unchanged = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { OPX7Parameters::gain, 50.0f, 0.5f },
        { OPX7Parameters::gain, 150.0f, 1.0f },
        { OPX7Parameters::gain, -5.0f, 0.0f },
        { OPX7Parameters::gain, std::numeric_limits<float>::infinity(), 1.0f },
        { OPX7Parameters::peakReduction, -std::numeric_limits<float>::infinity(), 0.0f },
        { OPX7Parameters::gain, std::numeric_limits<float>::quiet_NaN(), unchanged },
        { OPX7Parameters::mode, 1.0f, 1.0f },
        { OPX7Parameters::mode, 7.0f, 1.0f },
        { OPX7Parameters::meterSelector, 2.0f, 1.0f },
        { OPX7Parameters::meterSelector, 0.4f, 0.0f }, // a choice snaps to the nearest position
        { OPX7Parameters::meterSelector, 1.4f, 0.5f },
        { OPX7Parameters::power, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        Lv2Host host;
        ASSERT_TRUE (host.isValid());
        runSilence (host);
        // Moves the port off its default so that the value under test arrives as a change. For
        // Gain it gives 0.33, which is what the NaN case must keep. For a switch it lies beyond
        // the range and is limited to the top position.
        host.controls[Lv2::controlPort (c.index)] = 33.0f; // a first value of the host's
        runSilence (host);
        const float before = normalised (host, c.index);

        host.controls[Lv2::controlPort (c.index)] = c.port;
        runSilence (host);
        EXPECT_FLOAT_EQ (normalised (host, c.index), std::isnan (c.expected) ? before : c.expected)
            << OPX7Parameters::table[c.index].symbol << " = " << c.port;
    }
}

TEST (Lv2Adapter, AControlThePanelHoldsIgnoresTheHostsOlderValues)
{
    Lv2Host host;
    runSilence (host);
    auto& hosted = host.instance().hosted;
    hosted.processor().getControl (OPX7Parameters::gain)->setValueNotifyingHost (0.8f);

    // Sets by hand the flag that a gesture on the panel raises, so no UI is needed here.
    hosted.heldByPanel[OPX7Parameters::gain] = true;
    host.controls[Lv2::controlPort (OPX7Parameters::gain)] = 40.0f; // the panel's own value, on its way back
    runSilence (host);
    EXPECT_FLOAT_EQ (normalised (host, OPX7Parameters::gain), 0.8f);

    hosted.heldByPanel[OPX7Parameters::gain] = false;
    // The port still holds the 40 that arrived during the hold. The adapter must have taken note
    // of it then, or 40 would look like a new value now and pull Gain from 0.8 to 0.4.
    runSilence (host);
    EXPECT_FLOAT_EQ (normalised (host, OPX7Parameters::gain), 0.8f) << "a port that holds still changes nothing";

    host.controls[Lv2::controlPort (OPX7Parameters::gain)] = 20.0f;
    runSilence (host);
    EXPECT_FLOAT_EQ (normalised (host, OPX7Parameters::gain), 0.2f) << "the host's next change applies";
}

TEST (Lv2Adapter, OutputEqualsTheProcessorAtEveryBlockSizeAndBufferLayout)
{
    const auto signal = stereoNoise (12000);
    // One reference run in blocks of 512 serves all the cases. They are compared sample for sample
    // with no tolerance, so neither the way a run is split nor the moment the controls are taken
    // in may change the sound.
    const auto expected = throughProcessor (signal, kSettings);

    struct Case
    {
        const char* name;
        int maxBlockLength; // 0: the host offers none
        std::vector<uint32_t> blocks;
    };

    // Where the host offers no length, the adapter has no bound to rely on: runs of 4097 and 12000
    // samples must still work, and a run of 0 samples between others must not disturb the sound.
    const Case cases[] = {
        { "blocks of 1", 512, { 1 } },
        { "blocks of 7", 512, { 7 } },
        { "blocks of 4096 beyond the offered 512", 512, { 4096 } },
        { "varying, no length offered", 0, { 1, 100, 513, 4097, 3, 0 } },
        { "one block of everything, no length offered", 0, { 12000 } },
    };

    for (const auto& c : cases)
    {
        Lv2Host host (kRate, c.maxBlockLength);
        ASSERT_TRUE (host.isValid()) << c.name;
        setPorts (host, kSettings);
        const auto output = host.process (signal, c.blocks);

        // The inner loop stops at the first sample that differs, which gives one message per
        // channel instead of thousands. The other channel is still checked.
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < signal[0].size(); ++i)
                if (output[ch][i] != expected[ch][i])
                {
                    ADD_FAILURE() << c.name << ": channel " << ch << " sample " << i << ": " << output[ch][i] << " against " << expected[ch][i];
                    break;
                }
    }

    // Separate buffers, and each output the other channel's input buffer.
    for (const bool crossed : { false, true })
    {
        Lv2Host host;
        setPorts (host, kSettings);
        auto in = signal;
        std::vector<std::vector<float>> out (2, std::vector<float> (signal[0].size()));
        float* inputs[2] = { in[0].data(), in[1].data() };
        float* outputs[2] = { out[0].data(), out[1].data() };

        // Writing output 0 here overwrites input 1. An adapter that finished the left channel
        // before reading the right would process its own output, so both inputs have to be read
        // before either output is written.
        if (crossed)
        {
            outputs[0] = in[1].data();
            outputs[1] = in[0].data();
        }

        for (uint32_t start = 0; start < (uint32_t) signal[0].size(); start += 600)
        {
            const uint32_t n = std::min<uint32_t> (600, (uint32_t) signal[0].size() - start);
            float* i2[2] = { inputs[0] + start, inputs[1] + start };
            float* o2[2] = { outputs[0] + start, outputs[1] + start };
            host.run (i2, o2, n);
        }

        // The outputs are read from their base pointers once all the blocks are done. In the
        // crossed case those are the buffers of the local copy, so the shared signal stays intact
        // for the next pass.
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::vector<float> (outputs[ch], outputs[ch] + signal[0].size()), expected[ch]) << (crossed ? "crossed" : "separate") << " channel " << ch;
    }
}

TEST (Lv2Adapter, MeterLatencyAndBypassPorts)
{
    {
        Lv2Host host;
        host.controls[Lv2::controlPort (OPX7Parameters::peakReduction)] = 80.0f;
        // 24000 samples at 48 kHz are half a second, time enough for the gain reduction to build
        // up. The plug-in writes the meter and latency ports itself, and the host reads them after
        // the run.
        host.process (stereoSine (24000, 0.5), { 512 });
        EXPECT_GT (host.controls[Lv2::gainReduction], 3.0f) << "half a second of a -6 dBFS tone at Peak Reduction 80";
        EXPECT_LE (host.controls[Lv2::gainReduction], 40.0f);
        EXPECT_EQ (host.controls[Lv2::latency], 32.0f);
    }
    {
        Lv2Host host;
        host.process (stereoSine (24000, 0.0), { 512 });
        EXPECT_EQ (host.controls[Lv2::gainReduction], 0.0f) << "silence, Peak Reduction 0";
    }
    {
        Lv2Host host;
        // Bypass still delays the sound by the 32 samples the latency port reports, or a host that
        // compensates for latency would play it early. The delay has to carry over from run to
        // run: output sample 300, the first of the second block, is input sample 268 from the
        // block before.
        host.controls[Lv2::enabled] = 0.0f;
        const auto signal = stereoNoise (2000);
        const auto output = host.process (signal, { 300 });

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < signal[0].size(); ++i)
                ASSERT_EQ (output[ch][i], i < 32 ? 0.0f : signal[ch][i - 32]) << "bypassed: the input, 32 samples late; channel " << ch << " sample " << i;
    }
}

TEST (Lv2Adapter, StateRoundTripKeepsBothSettingsAndOutlastsOlderPortValues)
{
    Lv2Host first;
    setPorts (first, kSettings);
    runSilence (first);
    auto& processor = first.instance().hosted.processor();
    processor.switchSetting(); // B, a copy of A
    // Only B moves. A keeps Gain at 0.6, so the restored state must bring back two different
    // values, one shown and one behind it.
    processor.getControl (OPX7Parameters::gain)->setValueNotifyingHost (0.3f);

    auto state = first.save();
    // URIDs are numbers that hold only within the map that gave them out, so the key has to be
    // asked of the host that saved the state.
    const auto key = first.map (Lv2::stateKey);
    ASSERT_EQ (state.values.count (key), 1u);
    EXPECT_EQ (state.values[key].type, first.map (LV2_ATOM__String));
    EXPECT_EQ (state.values[key].bytes.back(), '\0');

    // A host that keeps its older port values (the defaults, as in a session saved before
    // the ports existed) restores the state and runs: the state holds.
    Lv2Host second;
    // A run at the defaults lets the adapter note the port values before the state arrives. The
    // run after the restore finds the same values, so they do not count as changes and the state
    // stands.
    runSilence (second);
    // The second host's map numbers URIs as it likes; the state is re-keyed as a host would.
    StoredState rekeyed;
    rekeyed.values[second.map (Lv2::stateKey)] = { state.values[key].bytes, second.map (LV2_ATOM__String) };
    ASSERT_EQ (second.restore (rekeyed), LV2_STATE_SUCCESS);
    runSilence (second);

    auto& restored = second.instance().hosted.processor();
    EXPECT_EQ (restored.getShownSetting(), BaseProcessor::settingB);
    EXPECT_FLOAT_EQ (normalised (second, OPX7Parameters::gain), 0.3f);
    EXPECT_FLOAT_EQ (normalised (second, OPX7Parameters::peakReduction), 0.7f);
    EXPECT_FLOAT_EQ (normalised (second, OPX7Parameters::mode), 1.0f);
    EXPECT_FLOAT_EQ (restored.getOtherSettingValue (OPX7Parameters::gain), 0.6f);
    // Compares the whole saved form, which also covers anything the single checks above leave out.
    EXPECT_EQ (stateOf (restored), stateOf (processor));

    // A host that sets a control between the restore and the next run (as hosts that
    // restore at every preparation do) has it applied.
    Lv2Host third;
    runSilence (third);
    StoredState again;
    again.values[third.map (Lv2::stateKey)] = { state.values[key].bytes, third.map (LV2_ATOM__String) };
    ASSERT_EQ (third.restore (again), LV2_STATE_SUCCESS);
    // This port now differs from what the run before the restore saw, so it counts as a change by
    // the host and wins over the state. The Gain port still holds its default and has not moved,
    // so Gain stays at the restored 0.3.
    third.controls[Lv2::controlPort (OPX7Parameters::peakReduction)] = 20.0f;
    runSilence (third);
    EXPECT_FLOAT_EQ (normalised (third, OPX7Parameters::peakReduction), 0.2f);
    EXPECT_FLOAT_EQ (normalised (third, OPX7Parameters::gain), 0.3f) << "the ports the host left alone do not undo the state";

    second.controls[Lv2::controlPort (OPX7Parameters::gain)] = 45.0f;
    runSilence (second);
    EXPECT_FLOAT_EQ (normalised (second, OPX7Parameters::gain), 0.45f) << "the host's next change applies";
}

TEST (Lv2Adapter, RefusedStatesChangeNothing)
{
    Lv2Host host;
    setPorts (host, kSettings);
    runSilence (host);
    const auto before = stateOf (host.instance().hosted.processor());
    const auto stringType = host.map (LV2_ATOM__String);
    const auto intType = host.map (LV2_ATOM__Int);

    // Copies one byte beyond the length so that the terminator is part of the value, as a string
    // property needs. The last but two of the cases leaves it out on purpose.
    auto text = [] (const std::string& s)
    { return std::vector<char> (s.c_str(), s.c_str() + s.size() + 1); };

    struct Case
    {
        const char* name;
        const char* key;
        std::vector<char> bytes;
        uint32_t type;
        LV2_State_Status expected;
    };

    // Programs are numbered from 0 to count - 1, so count is the smallest number past the end.
    const int32_t programOutOfRange = OPX7Programs::count;
    std::vector<char> program (sizeof (int32_t));
    std::memcpy (program.data(), &programOutOfRange, sizeof (int32_t));

    // Most cases break one thing at a time. The text form is a byte count, a dot and 6-bit
    // characters, so 2 bytes take 3 characters: "2.AAAAAAAA" has too many, while "2.A!A" has the
    // right number and fails on the "!" alone. The chunk that is not ours decodes properly and is
    // refused for its content. The two bytes of "1" fail on size, since a program takes four.
    const Case cases[] = {
        { "no property of ours", "urn:other", text ("x"), stringType, LV2_STATE_ERR_NO_PROPERTY },
        { "a state that is not a string", Lv2::stateKey, text ("12.abc"), intType, LV2_STATE_ERR_BAD_TYPE },
        { "text that is no base-64 of a chunk", Lv2::stateKey, text ("not a state"), stringType, LV2_STATE_ERR_UNKNOWN },
        { "an empty string", Lv2::stateKey, text (""), stringType, LV2_STATE_ERR_UNKNOWN },
        { "a negative size", Lv2::stateKey, text ("-1.AAAA"), stringType, LV2_STATE_ERR_UNKNOWN },
        { "a size beyond any state", Lv2::stateKey, text ("2000000000.AAAA"), stringType, LV2_STATE_ERR_UNKNOWN },
        { "more characters than the size takes", Lv2::stateKey, text ("2.AAAAAAAA"), stringType, LV2_STATE_ERR_UNKNOWN },
        { "a character outside the alphabet", Lv2::stateKey, text ("2.A!A"), stringType, LV2_STATE_ERR_UNKNOWN },
        { "a chunk that is not ours", Lv2::stateKey, text (juce::MemoryBlock ("ABCDEFGHIJ", 10).toBase64Encoding().toStdString()), stringType, LV2_STATE_ERR_UNKNOWN },
        { "bytes without a terminator", Lv2::stateKey, std::vector<char> (40, 'A'), stringType, LV2_STATE_ERR_UNKNOWN },
        { "a program out of range", Lv2::programKey, program, intType, LV2_STATE_ERR_UNKNOWN },
        { "a program of the wrong size", Lv2::programKey, text ("1"), intType, LV2_STATE_ERR_BAD_TYPE },
    };

    for (const auto& c : cases)
    {
        StoredState state;
        state.values[host.map (c.key)] = { c.bytes, c.type };
        EXPECT_EQ (host.restore (state), c.expected) << c.name;
        // The run would bring out anything a refused restore had left waiting to be applied. The
        // host is shared by all the cases, so each one also starts from the settings that the
        // earlier refusals had to leave alone.
        runSilence (host);
        EXPECT_EQ (stateOf (host.instance().hosted.processor()), before) << c.name;
    }
}

TEST (Lv2Adapter, AFactoryProgramOfTheFrameworksPresetsStillApplies)
{
    Lv2Host host;
    runSilence (host);
    StoredState state;
    // The property carries a plain 32-bit program index, copied in as raw bytes because a stored
    // value has no type beyond its URID.
    const int32_t voice = 4;
    std::vector<char> bytes (sizeof (voice));
    std::memcpy (bytes.data(), &voice, sizeof (voice));
    state.values[host.map (Lv2::programKey)] = { bytes, host.map (LV2_ATOM__Int) };

    ASSERT_EQ (host.restore (state), LV2_STATE_SUCCESS);
    runSilence (host); // the ports, at their defaults, do not undo it
    EXPECT_TRUE (host.instance().hosted.processor().programMatches (voice));
}

TEST (Lv2Adapter, RunAllocatesNothingAndTakesNoLock)
{
    Lv2Host host (kRate, 256);
    auto signal = stereoNoise (1000);
    float* channels[2] = { signal[0].data(), signal[1].data() };
    // Any work that belongs to the first run happens here, before the counting starts.
    host.run (channels, channels, 256);

    AllocationCounter::Scope scope;

    // Gain, mode and bypass change while running, since handling a change is where an allocation
    // or lock could slip in. Every seventh block is bypassed and every third is 1000 samples long
    // against the 256 offered. The two meet at block 6, so bypass is tried at both lengths.
    for (int block = 0; block < 60; ++block)
    {
        host.controls[Lv2::controlPort (OPX7Parameters::gain)] = (float) (block % 10) * 10.0f;
        host.controls[Lv2::controlPort (OPX7Parameters::mode)] = (float) (block % 2);
        host.controls[Lv2::enabled] = block % 7 == 6 ? 0.0f : 1.0f;
        host.run (channels, channels, block % 3 == 0 ? 1000u : 256u); // past the offered length too
    }

    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.locks(), 0u);
}

TEST (Lv2Adapter, ASessionSavedWithTheFrameworksWrapperLoadsWithItsSettings)
{
    // The state property the framework's LV2 wrapper saved, as a host keeps it (see the
    // folder's README for how it was written).
    const auto text = juce::File (OPX7_LV2_LEGACY_STATE_DIR).getChildFile ("state-string.txt").loadFileAsString().toStdString();
    // A file that cannot be read loads as an empty string. Stopping here names the real cause
    // instead of a refused restore further down.
    ASSERT_FALSE (text.empty());

    Lv2Host host;
    runSilence (host);
    StoredState state;
    state.values[host.map (Lv2::stateKey)] = { std::vector<char> (text.c_str(), text.c_str() + text.size() + 1), host.map (LV2_ATOM__String) };
    ASSERT_EQ (host.restore (state), LV2_STATE_SUCCESS);
    runSilence (host); // with the ports at their defaults, as in a session from before them

    EXPECT_FLOAT_EQ (normalised (host, OPX7Parameters::gain), 0.62f);
    EXPECT_FLOAT_EQ (normalised (host, OPX7Parameters::peakReduction), 0.71f);
    EXPECT_FLOAT_EQ (normalised (host, OPX7Parameters::mode), 1.0f);
    EXPECT_FLOAT_EQ (normalised (host, OPX7Parameters::meterSelector), 1.0f);
    EXPECT_FLOAT_EQ (normalised (host, OPX7Parameters::power), 1.0f);

    // And it sounds as those settings do.
    const auto signal = stereoNoise (4800);
    const std::map<int, float> legacy = { { OPX7Parameters::gain, 62.0f }, { OPX7Parameters::peakReduction, 71.0f }, { OPX7Parameters::mode, 1.0f }, { OPX7Parameters::meterSelector, 2.0f } };
    Lv2Host fresh; // the same history: a block at the defaults, then one at the settings
    runSilence (fresh);
    setPorts (fresh, legacy);
    runSilence (fresh);
    // The comparison is exact, so both hosts need the same number of samples behind them at the
    // same settings, or what the processor remembers from earlier blocks would differ.
    EXPECT_EQ (host.process (signal, { 512 }), fresh.process (signal, { 512 }));
}

TEST (Lv2Adapter, FactoryProgramsOnThePanelsScaleGiveTheProgramsValuesExactly)
{
    // What a host applies for an LV2 preset: each control's value on the panel's scale.
    for (int k = 0; k < OPX7Programs::count; ++k)
        for (const auto& control : OPX7Parameters::table)
        {
            const float value = OPX7Programs::factory[k].values[control.index];
            // The text keeps six decimals, so the value read back may not be the one written out.
            // Converting it to 0 to 1 must still give the program's exact float, which is why the
            // check below allows no tolerance.
            const float shown = std::stof (std::to_string (control.shownFromNormalised (value))); // as the Turtle writes it
            EXPECT_EQ (Formats::HostedProcessor::toNormalised (control.index, shown), value) << OPX7Programs::factory[k].name << " " << control.symbol;
        }
}
