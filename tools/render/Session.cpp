#include "Session.h"

#include "AudioFiles.h"
#include "Curve.h"
#include "Demo.h"
#include "Failure.h"
#include "Plot.h"
#include "Progress.h"
#include "Renderer.h"

namespace QLM::Render
{
namespace
{
juce::File resolve (const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::String dbText (double db)
{
    return std::isfinite (db) ? juce::String (db, 1) : juce::String ("-inf");
}

/** "WAV", "AIFF" or "FLAC". */
juce::String formatName (juce::AudioFormat& format)
{
    return format.getFormatName().upToFirstOccurrenceOf (" ", false, false);
}

/** Every file this run writes must differ from the input and from each other. */
void checkDistinct (const juce::File& input, const juce::Array<juce::File>& outputs)
{
    for (int i = 0; i < outputs.size(); ++i)
    {
        if (outputs[i] == juce::File())
            continue;

        if (isSameFile (outputs[i], input))
            throw Failure (ExitCode::badOutput, outputs[i].getFullPathName() + " is the input file; opx7-render never overwrites its input, so give another output name");

        for (int j = i + 1; j < outputs.size(); ++j)
            if (outputs[j] != juce::File() && isSameFile (outputs[i], outputs[j]))
                throw Failure (ExitCode::badOutput, outputs[i].getFullPathName() + " is named for two outputs; give each output its own file");
    }
}

ProcessorSettings resolveSettings (BaseProcessor& processor, const Options& options)
{
    ProcessorSettings settings;
    settings.controls = options.controls;

    if (options.presetName.isNotEmpty())
        settings.program = findProgram (processor, options.presetName);
    else if (options.programNumber >= 0)
    {
        checkProgramNumber (processor, options.programNumber);
        settings.program = options.programNumber;
    }

    if (options.statePath.isNotEmpty())
    {
        const auto file = resolve (options.statePath);
        settings.state = readStateChunk (file);
        settings.stateName = file.getFullPathName();
    }

    return settings;
}

juce::String csvText (const GainReductionTrace& trace)
{
    juce::String text ("time_s,gain_reduction_db\n");
    const auto& times = trace.timesSeconds();
    const auto& reductions = trace.reductionsDb();

    for (size_t i = 0; i < times.size(); ++i)
        text << juce::String (times[i], 6) << "," << juce::String (reductions[i], 4) << "\n";

    return text;
}

void writeText (PendingFile& file, const juce::String& text)
{
    if (! file.stream()->writeText (text, false, false, "\n"))
        throw Failure (ExitCode::badOutput, "writing " + file.target().getFullPathName() + " failed; check the free space on its disk");
}
} // namespace

Report renderFiles (const Options& options, bool showProgress)
{
    const auto input = resolve (options.inputPath);
    const auto output = resolve (options.outputPath);
    const auto csv = resolve (options.gainReductionCsvPath);
    const auto plot = resolve (options.plotPath);

    auto processor = createProcessor();
    auto settings = resolveSettings (*processor, options);
    const auto programLabel = settings.program >= 0 ? "program " + processor->getProgramName (settings.program) + ": " : juce::String();

    auto* outputFormat = formatForFile (output);

    if (outputFormat == nullptr)
        throw Failure (ExitCode::badOutput, "cannot tell the output format of " + output.getFullPathName() + "; end its name in .wav, .aif, .aiff or .flac");

    if (plot != juce::File() && ! plot.hasFileExtension ("png"))
        throw Failure (ExitCode::badOutput, "the plot " + plot.getFullPathName() + " is written as PNG; end its name in .png");

    if (options.outputBits != 0 && ! outputFormat->getPossibleBitDepths().contains (options.outputBits))
        throw Failure (ExitCode::usage, "--bits 32f needs a .wav output: " + formatName (*outputFormat) + " holds 16- or 24-bit samples only");

    checkDistinct (input, { output, csv, plot });
    auto reader = openInput (input);

    const int numChannels = (int) reader->numChannels;
    const int bitDepth = options.outputBits != 0 ? options.outputBits
                                                 : outputBitDepth (*outputFormat, (int) reader->bitsPerSample, reader->usesFloatingPointData);

    // Every output is opened before the first block, so an unwritable one stops the run
    // before any work and nothing is left behind.
    PendingFile pendingOutput (output);
    std::unique_ptr<PendingFile> pendingCsv, pendingPlot;

    if (csv != juce::File())
        pendingCsv = std::make_unique<PendingFile> (csv);

    if (plot != juce::File())
        pendingPlot = std::make_unique<PendingFile> (plot);

    auto writer = createWriter (pendingOutput, *outputFormat, reader->sampleRate, numChannels, bitDepth);

    Stream stream;
    stream.numChannels = numChannels;
    stream.sampleRate = reader->sampleRate;
    stream.length = reader->lengthInSamples;
    stream.read = [&reader] (juce::AudioBuffer<float>& into, int numSamples, juce::int64 position)
    { return reader->read (&into, 0, numSamples, position, true, true); };
    stream.write = [&writer] (const juce::AudioBuffer<float>& from, int start, int numSamples)
    { return writer->writeFromAudioSampleBuffer (from, start, numSamples); };

    ProgressBar progress (showProgress);
    RenderRequest request;
    request.settings = std::move (settings);
    request.blockSize = options.blockSize;
    request.doublePrecision = options.doublePrecision;
    request.progress = [&progress] (juce::int64 done, juce::int64 total)
    { progress.update (done, total); };

    const auto result = render (*processor, stream, request);
    progress.finish();

    // Closing the writer completes the file's header.
    writer.reset();

    const auto duration = (double) stream.length / stream.sampleRate;

    if (pendingCsv != nullptr)
        writeText (*pendingCsv, csvText (result.gainReduction));

    if (pendingPlot != nullptr)
    {
        PlotData data;
        data.title = "OPX-7  " + input.getFileName() + "  (" + programLabel + result.controls + ")";
        data.durationSeconds = duration;
        data.input = &result.inputEnvelope;
        data.output = &result.outputEnvelope;
        data.gainReduction = &result.gainReduction;
        data.overFullScale = bitDepth < 32 ? "clipped in the file" : "over 0 dBFS";

        if (! writePng (drawPlot (data), *pendingPlot->stream()))
            throw Failure (ExitCode::badOutput, "writing the plot " + plot.getFullPathName() + " failed; check the free space on its disk");
    }

    pendingOutput.commit();

    if (pendingCsv != nullptr)
        pendingCsv->commit();

    if (pendingPlot != nullptr)
        pendingPlot->commit();

    const auto realTime = result.seconds > 0.0 ? duration / result.seconds : 0.0;
    const auto precision = options.doublePrecision ? "double" : "float";
    // The model's rest leaves residues far below anything an integer file holds; when every
    // sample is under half a step of the written depth, the file is digital silence.
    const bool silentFile = bitDepth < 32 && result.output.peakLinear() < std::ldexp (1.0, -bitDepth);
    const auto outputDb = [silentFile] (double db)
    { return silentFile ? juce::String ("-inf") : dbText (db); };
    Report report;

    // The plug-in's gain can take a file past full scale: integer samples stop there, and
    // a float file keeps the overs that most players then clip.
    const auto overs = result.output.samplesOverFullScale();

    if (overs > 0)
    {
        const auto count = juce::String (overs) + (overs == 1 ? " sample is " : " samples are ");
        report.warnings.add ("warning: the output peaks at " + dbText (result.output.peakDb()) + " dBFS; " + count
                             + (bitDepth < 32 ? "clipped in the " + juce::String (bitDepth) + "-bit file; lower --gain, or keep the overs with --bits 32f and a .wav output"
                                              : "above full scale, kept by the float file but clipped by most players; lower --gain"));
    }

    report.summary = "opx7-render: " + input.getFileName() + " -> " + output.getFileName() + " ("
                     + formatName (*outputFormat) + " " + juce::String (bitDepth) + (bitDepth == 32 ? "-bit float, " : "-bit, ")
                     + (numChannels == 1 ? "mono" : "stereo") + ", " + juce::String (stream.sampleRate, 0) + " Hz, "
                     + juce::String (duration, 2) + " s) | " + programLabel + result.controls
                     + " | in peak " + dbText (result.input.peakDb()) + " dBFS, RMS " + dbText (result.input.rmsDb()) + " dBFS"
                     + " | out peak " + outputDb (result.output.peakDb()) + " dBFS, RMS " + outputDb (result.output.rmsDb()) + " dBFS"
                     + " | gain reduction max " + juce::String (result.gainReduction.maximumDb(), 1) + " dB, avg "
                     + juce::String (result.gainReduction.averageDb(), 1) + " dB"
                     + " | took " + juce::String (result.seconds, 3) + " s, " + juce::String (realTime, 1) + "x real time ("
                     + juce::String (options.blockSize) + "-sample blocks, " + precision + ")";

    // Every file written (a demo adds the input it synthesised).
    juce::StringArray written{ output.getFullPathName() };
    for (const auto& file : { csv, plot })
        if (file != juce::File())
            written.add (file.getFullPathName());

    report.summary << " | wrote " << written.joinIntoString (", ");
    return report;
}

Report renderCurve (const Options& options, bool showProgress)
{
    const auto plot = resolve (options.curvePath);
    const auto csv = resolve (options.curveCsvPath);

    auto processor = createProcessor();
    auto settings = resolveSettings (*processor, options);
    const auto programLabel = settings.program >= 0 ? "program " + processor->getProgramName (settings.program) + ": " : juce::String();

    if (plot != juce::File() && ! plot.hasFileExtension ("png"))
        throw Failure (ExitCode::badOutput, "the curve " + plot.getFullPathName() + " is drawn as PNG; end its name in .png");

    checkDistinct (juce::File(), { plot, csv });

    std::unique_ptr<PendingFile> pendingPlot, pendingCsv;

    if (plot != juce::File())
        pendingPlot = std::make_unique<PendingFile> (plot);

    if (csv != juce::File())
        pendingCsv = std::make_unique<PendingFile> (csv);

    ProgressBar progress (showProgress);
    CurveRequest request;
    request.settings = std::move (settings);
    request.sampleRate = options.curveSampleRate;
    request.blockSize = options.blockSize;
    request.doublePrecision = options.doublePrecision;
    request.progress = [&progress] (int done, int total)
    { progress.update (done, total); };

    const auto curve = measureCurve (*processor, request);
    progress.finish();

    const auto rate = juce::String (request.sampleRate, 0) + " Hz";
    const auto tone = juce::String (kCurveToneHz / 1000.0, 0) + " kHz sine";

    if (pendingCsv != nullptr)
        writeText (*pendingCsv, curveCsvText (curve.points));

    if (pendingPlot != nullptr)
    {
        CurvePlotData data;
        data.title = "OPX-7  static curve, " + tone + ", " + rate + "  (" + programLabel + curve.controls + ")";
        data.points = curve.points;

        if (! writePng (drawCurvePlot (data), *pendingPlot->stream()))
            throw Failure (ExitCode::badOutput, "writing the curve " + plot.getFullPathName() + " failed; check the free space on its disk");
    }

    if (pendingPlot != nullptr)
        pendingPlot->commit();

    if (pendingCsv != nullptr)
        pendingCsv->commit();

    const auto& loudest = curve.points.back();
    const auto signedDb = [] (double db)
    { return (db > 0.0 ? "+" : "") + dbText (db); };

    Report report;

    if (! curve.unsettledDb.empty())
    {
        juce::StringArray levels;
        for (const auto level : curve.unsettledDb)
            levels.add (signedDb (level));

        report.warnings.add ("warning: at " + levels.joinIntoString (", ") + " dBFS RMS in, the leveling was still moving after "
                             + juce::String (request.maximumSeconds, 0) + " s of tone; those points are where it had got to");
    }

    report.summary = "opx7-render: static curve, " + tone + " from " + signedDb (curve.points.front().inputDb) + " to "
                     + signedDb (loudest.inputDb) + " dBFS RMS in " + juce::String (curve.points.size()) + " levels, " + rate
                     + " | " + programLabel + curve.controls
                     + " | at " + signedDb (loudest.inputDb) + " dBFS RMS in: out " + signedDb (loudest.outputDb)
                     + " dBFS RMS, gain reduction " + juce::String (loudest.gainReductionDb, 1) + " dB"
                     + " | took " + juce::String (curve.seconds, 3) + " s for " + juce::String (curve.toneSeconds, 1) + " s of tone ("
                     + juce::String (options.blockSize) + "-sample blocks, "
                     + (options.doublePrecision ? "double" : "float") + ")";

    juce::StringArray written;
    for (const auto& file : { plot, csv })
        if (file != juce::File())
            written.add (file.getFullPathName());

    report.summary << " | wrote " << written.joinIntoString (", ");
    return report;
}

juce::File demoInputFile (const juce::File& output)
{
    return output.getSiblingFile (output.getFileNameWithoutExtension() + "-input.wav");
}

juce::File defaultPlotFile (const juce::File& output)
{
    return output.withFileExtension ("png");
}

Report renderDemo (const Options& options, bool showProgress)
{
    const auto output = resolve (options.outputPath);

    if (formatForFile (output) == nullptr)
        throw Failure (ExitCode::badOutput, "cannot tell the output format of " + output.getFullPathName() + "; end its name in .wav, .aif, .aiff or .flac");

    const auto dry = demoInputFile (output);
    const auto program = synthesiseDemo (kDemoSampleRate);

    {
        PendingFile pending (dry);
        juce::WavAudioFormat wav;
        auto writer = createWriter (pending, wav, kDemoSampleRate, program.getNumChannels(), 32);

        if (! writer->writeFromAudioSampleBuffer (program, 0, program.getNumSamples()))
            throw Failure (ExitCode::badOutput, "writing " + dry.getFullPathName() + " failed; check the free space on its disk");

        writer.reset();
        pending.commit();
    }

    auto demo = options;
    demo.inputPath = dry.getFullPathName();

    // With nothing else asked for, the demo's own setting: its program, with the gain
    // lowered so the output stays under full scale at about the input's loudness.
    if (demo.presetName.isEmpty() && demo.programNumber < 0 && demo.statePath.isEmpty())
    {
        demo.presetName = kDemoProgram;

        if (! demo.controls.gain.has_value())
            demo.controls.gain = kDemoGain;
    }

    if (demo.plotPath.isEmpty())
        demo.plotPath = defaultPlotFile (output).getFullPathName();

    auto report = renderFiles (demo, showProgress);
    report.summary << ", " << dry.getFullPathName();
    return report;
}

} // namespace QLM::Render
