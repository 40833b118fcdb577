#include "fixtures/Kernels.h"
#include "fixtures/ProcessorFixtures.h"

#include <OPX7Dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using QLM::OPX7Dsp;
namespace OPX7Parameters = QLM::OPX7Parameters;
using namespace QLM::Test;

// The sound as it stands, kept in tests/data/golden-sound.csv: tones through the plug-in's
// processor as a host drives it, per host rate, tone, level and setting, and through each
// factory program. It catches what the literal model shares with the engine (preparation,
// filter designs, stage tables, transformer, meter) and so cannot see. An intended change of
// the sound is written into the file by running this test with OPX7_REGENERATE_GOLDEN=1.

namespace
{
/** One row: a setting of the panel and a tone. */
struct Row
{
    double rate, frequency, levelDb;
    std::string setting; ///< "Compress PR 50", or "program <name>"
    int program = 0;
    bool panelSet = false; ///< Peak Reduction and Mode below set over the program
    float peakReduction = 0.0f, mode = 0.0f;

    std::string key() const
    {
        std::ostringstream s;
        s << rate << ',' << frequency << ',' << levelDb << ',' << setting;
        return s.str();
    }
};

/** What a user sees and hears of a row: output peak and RMS over the last 0.1 s (both
    channels), the host's gain-reduction meter and the panel meter's reading at the end. */
struct Sound
{
    double peak, rms, hostMeter, panelMeter;
};

constexpr const char* kColumns[] = { "peak", "rms", "host_meter", "panel_meter" };

std::vector<Row> rows()
{
    std::vector<Row> all;

    // 40 Hz at full scale is where the input transformer's saturation shows; from 100 Hz up
    // it moves the output by no more than 1e-9.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double frequency : { 40.0, 1000.0, 8000.0 })
            for (double levelDb : { -30.0, -12.0, 0.0 })
                for (float mode : { 0.0f, 1.0f })
                    for (float peakReduction : { 0.0f, 0.5f, 1.0f })
                    {
                        Row row{ rate, frequency, levelDb, std::string (mode > 0.5f ? "Limit" : "Compress") + " PR " + std::to_string ((int) std::lround (peakReduction * 100.0f)) };
                        row.panelSet = true;
                        row.peakReduction = peakReduction;
                        row.mode = mode;
                        all.push_back (row);
                    }

    auto processor = makeProcessor();
    for (int p = 0; p < processor->getNumPrograms(); ++p)
    {
        Row row{ 44100.0, 1000.0, -12.0, "program " + processor->getProgramName (p).toStdString() };
        row.program = p;
        all.push_back (row);
    }

    return all;
}

Sound play (const Row& row, OPX7Dsp::Kernel kernel)
{
    constexpr int block = 512;
    auto processor = makeProcessor();
    processor->setPlayConfigDetails (2, 2, row.rate, block);
    processor->prepareToPlay (row.rate, block);
    auto& engine = dynamic_cast<OPX7Dsp&> (*processor->dsp);
    engine.kernel = kernel;

    processor->applyProgram (row.program);
    if (row.panelSet)
    {
        processor->setParameterValue (OPX7Parameters::peakReduction, row.peakReduction);
        processor->setParameterValue (OPX7Parameters::mode, row.mode);
    }

    const int length = (int) (0.4 * row.rate);
    const int measureFrom = length - (int) (0.1 * row.rate);
    const double amplitude = std::pow (10.0, row.levelDb / 20.0);
    const double step = 2.0 * 3.141592653589793 * row.frequency / row.rate;

    juce::AudioBuffer<double> buffer (2, block);
    juce::MidiBuffer midi;
    double peak = 0.0, sumOfSquares = 0.0;

    for (int start = 0; start < length; start += block)
    {
        const int n = std::min (block, length - start);
        buffer.setSize (2, n, false, false, true);

        for (int i = 0; i < n; ++i)
        {
            const double x = amplitude * std::sin (step * (start + i));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        processor->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = std::max (0, measureFrom - start); i < n; ++i)
            {
                const double y = buffer.getSample (c, i);
                peak = std::max (peak, std::abs (y));
                sumOfSquares += y * y;
            }
    }

    return { peak, std::sqrt (sumOfSquares / (2.0 * (length - measureFrom))), engine.getHostMeterValue (0), engine.meterValue.load() };
}

double dBFS (double linear) { return 20.0 * std::log10 (linear); }

std::string withFullPrecision (double v)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.17g", v);
    return text;
}

void write (const std::string& path, const std::vector<Row>& all, const std::vector<Sound>& sounds)
{
    std::ofstream file (path);
    file << "rate_hz,tone_hz,level_dbfs,setting,peak,rms,host_meter,panel_meter,peak_dbfs,rms_dbfs\n";

    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& s = sounds[i];
        file << all[i].key();
        for (double v : { s.peak, s.rms, s.hostMeter, s.panelMeter })
            file << ',' << withFullPrecision (v);
        file << ',' << withFullPrecision (dBFS (s.peak)) << ',' << withFullPrecision (dBFS (s.rms)) << '\n';
    }

    ASSERT_TRUE (file.good()) << "could not write " << path;
}

/** The file's rows by key: peak, rms, host meter, panel meter, peak dBFS, RMS dBFS. */
std::map<std::string, std::vector<double>> read (const std::string& path)
{
    std::map<std::string, std::vector<double>> golden;
    std::ifstream file (path);
    std::string line;
    std::getline (file, line); // header

    while (std::getline (file, line))
    {
        std::vector<std::string> fields;
        std::istringstream in (line);
        for (std::string field; std::getline (in, field, ',');)
            fields.push_back (field);

        if (fields.size() != 10)
        {
            ADD_FAILURE() << path << ": malformed row " << line;
            continue;
        }

        const std::string key = fields[0] + ',' + fields[1] + ',' + fields[2] + ',' + fields[3];
        std::vector<double> values;
        for (size_t i = 4; i < fields.size(); ++i)
            values.push_back (std::strtod (fields[i].c_str(), nullptr));
        golden[key] = values;
    }

    return golden;
}
} // namespace

TEST (OPX7GoldenSound, TonesThroughEverySettingSoundAsRecorded)
{
    const std::string path = OPX7_GOLDEN_SOUND_PATH;
    const char* regenerate = std::getenv ("OPX7_REGENERATE_GOLDEN");
    const bool regenerating = regenerate != nullptr && std::string (regenerate) == "1";

    const auto kernels = runnableKernels();

    const auto all = rows();
    std::map<std::string, std::vector<double>> golden;

    if (regenerating)
    {
        // Written from the baseline kernel; the others are then held to what was written.
        std::vector<Sound> sounds;
        for (const auto& row : all)
            sounds.push_back (play (row, OPX7Dsp::Kernel::baseline));
        write (path, all, sounds);
        std::cout << "      wrote " << all.size() << " rows to " << path << std::endl;
    }

    golden = read (path);
    ASSERT_FALSE (golden.empty()) << "no golden sound in " << path << "; write it with OPX7_REGENERATE_GOLDEN=1";
    EXPECT_EQ (golden.size(), all.size()) << "rows in " << path << " that no setting here produces";

    for (const auto kernel : kernels)
        for (const auto& row : all)
        {
            const auto found = golden.find (row.key());
            const std::string name = std::string (OPX7Dsp::nameOf (kernel)) + " kernel, row " + row.key();

            if (found == golden.end())
            {
                ADD_FAILURE() << name << " is missing from " << path;
                continue;
            }

            const auto sound = play (row, kernel);
            const auto& expected = found->second;
            const double measured[] = { sound.peak, sound.rms, sound.hostMeter, sound.panelMeter };
            std::ostringstream moved;

            for (size_t i = 0; i < std::size (measured); ++i)
                if (! (std::abs (measured[i] - expected[i]) <= 1e-9))
                    moved << ' ' << kColumns[i] << ' ' << withFullPrecision (measured[i]) << " (was " << withFullPrecision (expected[i]) << ')';

            if (! moved.str().empty())
                ADD_FAILURE() << name << " moved by more than 1e-9:" << moved.str();

            // The dB columns are there for reading; they must not tell a different story.
            EXPECT_NEAR (expected[4], dBFS (expected[0]), 1e-9) << name << ": peak_dbfs";
            EXPECT_NEAR (expected[5], dBFS (expected[1]), 1e-9) << name << ": rms_dbfs";
        }
}
