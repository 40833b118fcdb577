// The block kernel's body, compiled once per instruction set by OPX7DspKernel.cpp, which
// defines OPX7_KERNEL_NAME (the member it defines), OPX7_KERNEL_TARGET (the instruction set
// it may use), OPX7_KERNEL_HELPERS (the namespace of its FIR helpers) and OPX7_KERNEL_AVX2_FMA
// (whether it is built for AVX2 and FMA, so that its steps use fused multiply-adds and
// blends) around it.

// The model's order of operations, arranged for speed.
//
// Its long dependency chains (the sidechain's per-sub-sample feedback through the cell and
// the attenuator, each channel's driver feedback) leave the processor idle unless
// independent work sits beside them. Each host sample passes three steps: front (input
// stage and interpolation), sidechain (pot, sidechain tubes, panel, cell and attenuator, per
// sub-sample) and back (audio tube stages per sub-sample, decimation, output, meter). The
// sidechain never hears the audio path, so one pass of the sample loop issues the front of
// sample t + 1, the sidechain of sample t and the back of sample t − 1, with each sidechain
// sub-sample step next to the matching tube-stage step; the block's ends fill and drain
// this. Every state still sees its updates in the same order, so the result depends neither
// on the interleaving nor on how the host splits blocks.
//
// Besides: all state lives in locals for the block, so nothing the output stores could
// alias keeps it out of registers; mono and stereo get their own code; the ring buffers are
// walked with one write position each (every channel advances in step); a stereo pair runs
// its transformers, interpolation, tube stages (OPX7TubeStages) and decimation side by side,
// one channel per vector lane, each lane with the one-channel form's operations; the
// interpolation phases come from one pass over the history and both FIR sums run in
// independent partial sums; the six controls' smoothing stops once it no longer moves them;
// only the meter's chosen source is measured; the attenuator's four divisions are one (a
// shorter one in Compress); the panel's light law is one table lookup (LightLaw), not a
// division and an exponential; the sidechain and the tube stages run in fused multiply-adds
// where the kernel is built for them (OPX7_KERNEL_AVX2_FMA). The sidechain branches only where the
// branch predicts well (a table's ends, the light law's rare cases): the light crosses the
// cell at audio rate, so the attack/release choice is arithmetic, or a blend on the sign of
// the light's lead in the kernels built for FMA. Handing the front's and
// the back's work out in pieces between the sidechain's sub-sample steps, instead of in
// two lumps beside them, measured slower; so did unrolling the sub-sample loop (more
// spills). The tests hold the result to the literal model within 1e-9 of full scale.
template <typename Sample, int L, int FixedChannels>
OPX7_KERNEL_TARGET void OPX7Dsp::OPX7_KERNEL_NAME (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    constexpr int interpolationTaps = OPX7Oversampling::interpolationTaps;
    constexpr int decimationTaps = OPX7Oversampling::decimationTaps (L);
    constexpr std::size_t slots = FixedChannels > 0 ? (std::size_t) FixedChannels : (std::size_t) kMaxChannels;
    constexpr std::size_t phases = (std::size_t) L;

    const int n = FixedChannels > 0 ? FixedChannels : numProcessedChannels();
    const double channelWeight = n > 0 ? 1.0 / n : 0.0;

    struct Channel : ChannelState
    {
        ChannelState& state() noexcept { return *this; }
        const Sample* in;
        Sample* out;
        double* dryLine;
        double* interpolationLine;
        double* decimationLine;
    };

    Channel ch[slots];

    // A stereo pair runs side by side, one channel per lane: its transformers, its
    // interpolation from the interleaved history, its tube stages and its decimation (each
    // tap loaded once for both); the lanes' state goes between the engine and the pair
    // directly, not by way of the locals.
    constexpr bool paired = kInterleavedPair && FixedChannels == 2;

    for (int c = 0; c < n; ++c)
    {
        // A pair's state goes between the engine and its lanes directly (below).
        if constexpr (! paired)
            ch[c].state() = state.channels[c];

        ch[c].in = inputs[c];
        ch[c].out = outputs[c];
        ch[c].dryLine = dryDelay->data[c];
        ch[c].interpolationLine = paired ? nullptr : interpolationHistory->data[c];
        ch[c].decimationLine = decimationHistory->data[c];
    }

    int dryWrite = n > 0 ? dryDelay->writeIndex[0] : 0;
    int interpolationWrite = n > 0 ? interpolationHistory->writeIndex[0] : 0;
    // The pair's history: sample t's left at entry 2t, its right at 2t + 1, mirrored.
    double* const pairLine = paired ? interpolationHistory->data[0] : nullptr;
    constexpr int pairEntries = 2 * interpolationTaps;
    int decimationWrite = n > 0 ? decimationHistory->writeIndex[0] : 0;

    OPX7Sidechain sc (state.sidechain, design.sidechain, *design.sidechainFold, lightLaw);
    double smoothedNow[kNumSmoothedSlots], smoothedTarget[kNumSmoothedSlots];
    const std::size_t smoothed = std::min (smoothing.numSmoothedValues, (std::size_t) kNumSmoothedSlots);
    // Every slot is copied and checked, whatever the count in use: a fixed count takes a few
    // vector moves a block, where the count read at run time (and std::copy, even of whole
    // arrays) took calls to memcpy and a branch per slot (small blocks pay for those).
    for (std::size_t i = 0; i < kNumSmoothedSlots; ++i)
    {
        smoothedNow[i] = smoothing.currentValues[i];
        smoothedTarget[i] = smoothing.targetValues[i];
    }

    const double smoothingK = design.smoothingCoefficient;

    // Once one step of smoothing leaves every value where it is, every later step does too:
    // a block that starts settled skips it (bit for bit the same values).
    // The power weight is the exception: it ends exactly on its target (below).
    bool smoothingMoves = smoothedNow[power] != smoothedTarget[power];
    for (std::size_t i = 0; i < kNumSmoothedSlots; ++i)
        smoothingMoves |= smoothedNow[i] + (smoothedTarget[i] - smoothedNow[i]) * smoothingK != smoothedNow[i];
    // A block with the power settled on gives the model's output alone, with no cross-fade.
    const bool processedOnly = ! smoothingMoves && smoothedNow[power] == 1.0;
    // Copied element by element: a count known here takes a few moves where std::copy took a
    // call to memcpy.
    double meter[meterFilterStates];
    for (int i = 0; i < meterFilterStates; ++i)
        meter[i] = state.meterState[i];
    double meterReading = meterValue.load (std::memory_order_relaxed);
    // Only the source the meter shows is measured.
    const MeterSource source = meterSource;

    const auto inputCore = design.transformers.input;
    const auto outputCore = design.transformers.output;
    [[maybe_unused]] const OPX7TubeCircuit<double> circuit (tables.OPX7AUDIOTRIODE1, tables.OPX7AUDIOTRIODE2, tables.OPX7AUDIODRIVERWCF, design.tubes.interstageHighPassA, design.tubes.interstageHighPassB, design.tubes.driverHighPass);

#if defined(__SSE2__)
    OPX7TubeStages<DoublePair> pair{};
    [[maybe_unused]] const OPX7TubeCircuit<DoublePair> pairCircuit (tables.OPX7AUDIOTRIODE1, tables.OPX7AUDIOTRIODE2, tables.OPX7AUDIODRIVERWCF, design.tubes.interstageHighPassA, design.tubes.interstageHighPassB, design.tubes.driverHighPass);
    if constexpr (paired)
        pair = pairOf (state.channels[0].tubes, state.channels[1].tubes);

    // A pair's transformers side by side too, their coefficients in both lanes once a block.
    [[maybe_unused]] const TransformerCore<DoublePair> inputPairCore (inputCore), outputPairCore (outputCore);
    [[maybe_unused]] DoublePair inputFlux{}, inputHighPass{}, outputFlux{}, outputHighPass{};
    if constexpr (paired)
    {
        inputFlux = DoublePair{ state.channels[0].input.flux, state.channels[1].input.flux };
        inputHighPass = DoublePair{ state.channels[0].input.highPassState, state.channels[1].input.highPassState };
        outputFlux = DoublePair{ state.channels[0].output.flux, state.channels[1].output.flux };
        outputHighPass = DoublePair{ state.channels[0].output.highPassState, state.channels[1].output.highPassState };
    }
#endif

    /** One host sample on its way from the front through the sidechain to the back. */
    struct InFlight
    {
        double powerLevel, gain, gainK, peakReduction, peakReductionK, limitR;
        double inputPeak, gainReductionMin;
        double sidechainInput[phases];
        double G[phases];
        double dry[slots];
        double upsampled[slots][phases];
        /** A pair's upsampled signal, phase j's left at 2j and right at 2j + 1. */
        alignas (64) double upsampledPairs[2 * phases];
        double processed[slots][phases];
    };

    InFlight inFlight[3];

    // Front, per host sample (docs/model.md, "Host side and transformers"): the six controls
    // smoothed; per channel x the dry copy delayed by kLatency, the input transformer on x
    // bounded to ±maxInputDrive, and the L phases of the interpolator on its output in volts,
    // u_j = Σₖ h[k·L + j]·(voltsPerUnit·y)[t − k]; the sidechain hears the channels' mean
    // e_j = Σ_c u_j / n.
    const auto front = [&] (int t, InFlight& f) OPX7_LAMBDA_INLINE OPX7_KERNEL_TARGET
    {
        if (smoothingMoves)
        {
            const double powerBefore = smoothedNow[power];

            for (std::size_t i = 0; i < smoothed; ++i)
                smoothedNow[i] += (smoothedTarget[i] - smoothedNow[i]) * smoothingK;

            // The power weight takes its target exactly once it is within 10⁻¹² of it (or a
            // step no longer moves it, a few parts in 10¹³ short at high rates): left to
            // approach it for ever, it would carry that share of a dry copy of any size into
            // the output. For signals up to full scale the step is below -230 dBFS.
            if (smoothedNow[power] == powerBefore || std::abs (smoothedTarget[power] - smoothedNow[power]) <= 1.0e-12)
                smoothedNow[power] = smoothedTarget[power];
        }

        f.powerLevel = smoothedNow[power];
        f.gain = smoothedNow[gainLevel];
        f.gainK = smoothedNow[gainFilterCoefficient];
        f.peakReduction = smoothedNow[peakReductionLevel];
        f.peakReductionK = smoothedNow[peakReductionFilterCoefficient];
        f.limitR = smoothedNow[limitResistance];
        f.inputPeak = 0.0;
        f.gainReductionMin = 1.0;

        [[maybe_unused]] double x[slots];

        for (int c = 0; c < n; ++c)
        {
            auto& s = ch[c];
            x[c] = finiteOrZero ((double) s.in[t]);
            f.dry[c] = s.dryLine[dryWrite + kLatency];
            s.dryLine[dryWrite] = s.dryLine[dryWrite + kLatency] = x[c];
            if (source == MeterSource::input)
                holdPeak (f.inputPeak, x[c] * kPeakMeterScale);

            if constexpr (! paired)
            {
                const double y = transformer (boundedDrive (x[c], OPX7Circuit::maxInputDrive), s.input, inputCore);
                const double stage = y * OPX7Circuit::inputStageGain * OPX7Circuit::voltsPerUnit;

                // All phases from one pass over the history, newest sample first.
                s.interpolationLine[interpolationWrite] = s.interpolationLine[interpolationWrite + interpolationTaps] = stage;
                const double* newest = s.interpolationLine + interpolationWrite + interpolationTaps;
                OPX7_KERNEL_HELPERS::interpolate<L> (design.oversampler.interpolationByTap, newest, f.upsampled[c]);
            }
        }

        if (++dryWrite >= kLatency)
            dryWrite = 0;

#if defined(__SSE2__)
        if constexpr (paired)
        {
            const DoublePair y = transformerStep (DoublePair (boundedDrive (_mm_loadu_pd (x), OPX7Circuit::maxInputDrive)), inputFlux, inputHighPass, inputPairCore);
            const DoublePair stage = y * OPX7Circuit::inputStageGain * OPX7Circuit::voltsPerUnit;
            _mm_storeu_pd (pairLine + interpolationWrite, stage);
            _mm_storeu_pd (pairLine + interpolationWrite + pairEntries, stage);

            OPX7_KERNEL_HELPERS::interpolatePair<L> (design.oversampler.interpolationPairsByTap, pairLine + interpolationWrite + pairEntries, f.upsampledPairs);
            interpolationWrite += 2;
            if (interpolationWrite >= pairEntries)
                interpolationWrite = 0;

            // The channels' mean in the one-channel form's order, (0 + left·w) + right·w.
            for (int j = 0; j < L; ++j)
            {
                double e = 0.0;
                e += f.upsampledPairs[2 * j] * channelWeight;
                e += f.upsampledPairs[2 * j + 1] * channelWeight;
                f.sidechainInput[j] = e;
            }
        }
        else
#endif
        {
            if (++interpolationWrite >= interpolationTaps)
                interpolationWrite = 0;

            for (int j = 0; j < L; ++j)
                f.sidechainInput[j] = 0.0;

            for (int c = 0; c < n; ++c)
                for (int j = 0; j < L; ++j)
                    f.sidechainInput[j] += f.upsampled[c][j] * channelWeight;
        }
    };

    // Sidechain, per sub-sample: OPX7Sidechain::step().
    const auto sidechainStep = [&] (InFlight& f, int j) OPX7_LAMBDA_INLINE OPX7_KERNEL_TARGET
    { f.G[j] = sc.template step<OPX7_KERNEL_AVX2_FMA> (f.sidechainInput[j], f.peakReduction, f.peakReductionK, f.limitR); };

    // Tube stages, per sub-sample and channel: OPX7TubeStages::step() on the attenuated
    // signal u_j·G_j·gain.
    const auto tubes = [&] (InFlight& f, int j) OPX7_LAMBDA_INLINE OPX7_KERNEL_TARGET
    {
#if defined(__SSE2__)
        if constexpr (paired)
        {
            const DoublePair u = _mm_load_pd (&f.upsampledPairs[2 * j]);
            const DoublePair p = pair.template step<OPX7_KERNEL_AVX2_FMA> (u * f.G[j] * f.gain, DoublePair{ f.gainK, f.gainK }, pairCircuit);
            _mm_storel_pd (&f.processed[0][j], p);
            _mm_storeh_pd (&f.processed[1][j], p);
            return;
        }
#endif
        for (int c = 0; c < n; ++c)
            f.processed[c][j] = ch[c].tubes.template step<OPX7_KERNEL_AVX2_FMA> (f.upsampled[c][j] * f.G[j] * f.gain, f.gainK, circuit);
    };

    // Back, per host sample and channel: the decimator, a = Σₖ d[k]·p[t·L − k], the output
    // transformer on a/voltsPerUnit, the output stage's gain, and the power cross-fade with
    // the dry copy, out = o·power + dry·(1 − power), which at power on is o whatever the dry
    // copy holds ((o − dry)·power + dry cancels to nothing once the dry copy dwarfs o: a
    // float input at +400 dBFS came out as zeros, not as the bounded drive's output); then
    // the panel meter's low-pass on the source the selector picks.
    const auto back = [&] (int t, InFlight& f) OPX7_LAMBDA_INLINE OPX7_KERNEL_TARGET
    {
        double outputPeak = 0.0;
        // The history oldest first, against the taps in reverse: one contiguous run, summed
        // in eight independent parts (the tap count is 8·4·L + 1); a pair's both at once.
        [[maybe_unused]] double pairAcc[2];
#if defined(__SSE2__)
        if constexpr (paired)
            OPX7_KERNEL_HELPERS::decimatePair<decimationTaps> (design.oversampler.decimationReversed, ch[0].decimationLine + decimationWrite + 1, ch[1].decimationLine + decimationWrite + 1, pairAcc);
#endif

        for (int c = 0; c < n; ++c)
        {
            auto& s = ch[c];
            [[maybe_unused]] double acc = 0.0;
            if constexpr (! paired)
                acc = OPX7_KERNEL_HELPERS::decimate<decimationTaps> (design.oversampler.decimationReversed, s.decimationLine + decimationWrite + 1);

            if (decimationWrite + L <= decimationTaps)
            {
                // Most samples: the new sub-samples are one run in each copy of the ring.
                double* const run = s.decimationLine + decimationWrite;
                for (int j = 0; j < L; ++j)
                    run[j] = run[j + decimationTaps] = f.processed[c][j];
            }
            else
            {
                int w = decimationWrite;
                for (int j = 0; j < L; ++j)
                {
                    s.decimationLine[w] = s.decimationLine[w + decimationTaps] = f.processed[c][j];
                    if (++w >= decimationTaps)
                        w = 0;
                }
            }

            if constexpr (! paired)
            {
                const double y = transformer (acc / OPX7Circuit::voltsPerUnit, s.output, outputCore);
                const double o = y * OPX7Circuit::outputStageGain;
                if (source == MeterSource::output)
                    holdPeak (outputPeak, o * kPeakMeterScale);
                s.out[t] = (Sample) (processedOnly ? o : o * f.powerLevel + f.dry[c] * (1.0 - f.powerLevel));
            }
        }

#if defined(__SSE2__)
        if constexpr (paired)
        {
            const DoublePair y = transformerStep (DoublePair (_mm_loadu_pd (pairAcc)) / OPX7Circuit::voltsPerUnit, outputFlux, outputHighPass, outputPairCore);
            const DoublePair o = y * OPX7Circuit::outputStageGain;
            if (source == MeterSource::output)
                for (int c = 0; c < 2; ++c)
                    holdPeak (outputPeak, o[c] * kPeakMeterScale);
            const DoublePair mixed = processedOnly ? o : o * f.powerLevel + DoublePair (_mm_loadu_pd (f.dry)) * (1.0 - f.powerLevel);
            for (int c = 0; c < 2; ++c)
                ch[c].out[t] = (Sample) mixed[c];
        }
#endif

        decimationWrite += L;
        if (decimationWrite >= decimationTaps)
            decimationWrite -= decimationTaps;

        // The sample's smallest gain, once its sub-samples are done: one test of the source a
        // host sample, not one a sub-sample.
        if (source == MeterSource::gainReduction)
            for (int j = 0; j < L; ++j)
                f.gainReductionMin = std::min (f.gainReductionMin, f.G[j] * kGainReductionMeterScale);

        const double sources[3] = { f.inputPeak, f.gainReductionMin, outputPeak };
        meterReading = meterStep (design.meter.filter, meter, std::abs (sources[(int) source]));
    };

    // The front half of sample t + 1 is issued before the sidechain of sample t, so that
    // its interpolation is long finished when that sidechain needs it. The three samples in
    // flight take turns in the three slots.
    if (numSamples > 0)
    {
        InFlight* previous = &inFlight[0];
        InFlight* current = &inFlight[1];
        InFlight* next = &inFlight[2];

        front (0, *previous);
        if (numSamples > 1)
            front (1, *current);
        for (int j = 0; j < L; ++j)
            sidechainStep (*previous, j);

        for (int t = 1; t < numSamples; ++t)
        {
            if (t + 1 < numSamples)
                front (t + 1, *next);

            for (int j = 0; j < L; ++j)
            {
                sidechainStep (*current, j);
                tubes (*previous, j);
            }

            back (t - 1, *previous);

            InFlight* const done = previous;
            previous = current;
            current = next;
            next = done;
        }

        for (int j = 0; j < L; ++j)
            tubes (*previous, j);
        back (numSamples - 1, *previous);
        state.attenuatorGain = previous->G[L - 1];
    }

    for (int c = 0; c < n; ++c)
    {
        if constexpr (! paired)
            state.channels[c] = ch[c].state();

        dryDelay->writeIndex[c] = dryWrite;
        decimationHistory->writeIndex[c] = decimationWrite;
    }

    for (int c = 0; c < interpolationHistory->numChannels; ++c)
        interpolationHistory->writeIndex[c] = interpolationWrite;

#if defined(__SSE2__)
    if constexpr (paired)
    {
        splitPair (pair, state.channels[0].tubes, state.channels[1].tubes);
        for (int c = 0; c < 2; ++c)
        {
            state.channels[c].input = { inputFlux[c], inputHighPass[c] };
            state.channels[c].output = { outputFlux[c], outputHighPass[c] };
        }
    }
#endif

    state.sidechain = sc.s;
    // A block that started settled left every value as it found it.
    if (smoothingMoves)
        for (std::size_t i = 0; i < kNumSmoothedSlots; ++i)
            smoothing.currentValues[i] = smoothedNow[i];
    for (int i = 0; i < meterFilterStates; ++i)
        state.meterState[i] = meter[i];
    // Read by the editor's poll every 41 ms: one relaxed store a block is all it needs.
    meterValue.store (meterReading, std::memory_order_relaxed);
}
