/*
 * Connects the host's callbacks to the one engine held in `dsp`. Preparation records the
 * configuration and hands it to the engine; each normal block then sends changed parameter values
 * before the engine runs on the host's own buffer. Two atomic flags carry decisions from
 * preparation to later calls: one makes a program change be ignored, the other makes the next
 * block resend every parameter. Without an engine, the configuration is still recorded and normal
 * blocks leave the audio as it is.
 */
namespace QLM
{

// The null is the tree's undo manager: the tree records no undo steps itself, and `history` keeps
// the panel's moves instead.
BaseProcessor::BaseProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr)
{
}

BaseProcessor::~BaseProcessor() = default;

const juce::String BaseProcessor::getName() const { return JucePlugin_Name; }

bool approximatelyEqual (double a, double b) noexcept
{
    // The subtraction below would turn two equal infinities into NaN and call them different; a
    // NaN equals nothing, itself included.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    const double difference = std::abs (a - b);
    // The absolute limit matters near zero, where the relative one shrinks below the difference
    // itself. At 44100 the relative one allows about 1e-11, so 44100 and 48000 differ.
    return difference <= std::numeric_limits<double>::min()
           || difference <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}

void BaseProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Must be read before the stores below replace it; 0 means never prepared.
    const double previousRate = lastSampleRate.load();
    const int totalInputs = getTotalNumInputChannels();
    const int totalOutputs = getTotalNumOutputChannels();

    if (previousRate == 0.0)
    {
        ignoreProgramChange.store (true, std::memory_order_relaxed);
    }
    else if (! approximatelyEqual (previousRate, sampleRate)
             || lastBlockSize.load() != maximumExpectedSamplesPerBlock
             || lastNumInputChannels.load() != totalInputs
             || lastNumOutputChannels.load() != totalOutputs)
    {
        // Going from 512 to 256 samples at the same rate lands here, while an identical repeat
        // sets neither flag.
        forceParameterUpdate.store (true, std::memory_order_relaxed);
    }

    lastSampleRate.store (sampleRate);
    lastBlockSize.store (maximumExpectedSamplesPerBlock);
    lastNumInputChannels.store (totalInputs);
    lastNumOutputChannels.store (totalOutputs);

    if (dsp == nullptr)
        return;

    // Engines keep per-channel state in kMaxChannels slots; never let a layout overrun them.
    dsp->prepareToPlay (sampleRate,
                        maximumExpectedSamplesPerBlock,
                        juce::jlimit (0, BaseDsp::kMaxChannels, totalInputs),
                        juce::jlimit (0, BaseDsp::kMaxChannels, totalOutputs));

    // Compared only after the engine's own preparation, so that a latency set there is the one
    // reported.
    if (dsp->latency != getLatencySamples())
        setLatencySamples (dsp->latency);
    else if (previousRate == 0.0)
        // Reported since construction; hosts that take the first preparation's notice as
        // the moment to read the latency still get it.
        updateHostDisplay (ChangeDetails().withLatencyChanged (true));
}

void BaseProcessor::releaseResources() {}

namespace
{
// In place: the host buffer's channels are both the engine's inputs and outputs.
void runEngine (BaseDsp& engine, int numSamples, float* const* channels) { engine.processFloat (numSamples, channels, channels); }
// Overloading on the sample type lets the templates below serve both precisions with one call.
void runEngine (BaseDsp& engine, int numSamples, double* const* channels) { engine.processDouble (numSamples, channels, channels); }
void runEngineBypassed (BaseDsp& engine, int numSamples, float* const* channels) { engine.processBypassedFloat (numSamples, channels, channels); }
void runEngineBypassed (BaseDsp& engine, int numSamples, double* const* channels) { engine.processBypassedDouble (numSamples, channels, channels); }
} // namespace

template <typename Sample>
void BaseProcessor::processWithEngine (juce::AudioBuffer<Sample>& buffer)
{
    // Decaying filter tails must not fall into denormals and slow the audio thread.
    juce::ScopedNoDenormals noDenormals;
    // Bypassed blocks leave this flag alone, so only a normal block ends the wait.
    ignoreProgramChange.store (false, std::memory_order_relaxed);
    // Runs before the engine so that this block already uses the new values, and even when there
    // is no engine.
    updateParameters();

    if (dsp == nullptr)
        return;

    auto* const* channels = buffer.getArrayOfWritePointers();
    runEngine (*dsp, buffer.getNumSamples(), channels);
}

template <typename Sample>
void BaseProcessor::processBypassedWithEngine (juce::AudioBuffer<Sample>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    // A host compensating for reported latency would hear undelayed audio too early, so the engine
    // handles bypass then. Parameter changes are not sent here; they wait for the next normal
    // block.
    if (getLatencySamples() != 0 && dsp != nullptr)
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        runEngineBypassed (*dsp, buffer.getNumSamples(), channels);
        return;
    }

    // The framework's own bypass: outputs without a matching input are silenced.
    const int lastChannel = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    // One input and two outputs would clear channel 1; with the equal layouts accepted below,
    // nothing is cleared.
    for (int channel = getMainBusNumInputChannels(); channel < lastChannel; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

void BaseProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processWithEngine (buffer); }
void BaseProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processWithEngine (buffer); }
void BaseProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processBypassedWithEngine (buffer); }
void BaseProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processBypassedWithEngine (buffer); }

bool BaseProcessor::supportsDoublePrecisionProcessing() const { return true; }
double BaseProcessor::getTailLengthSeconds() const { return 0.0; }
bool BaseProcessor::acceptsMidi() const { return false; }
bool BaseProcessor::producesMidi() const { return false; }
bool BaseProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* BaseProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool BaseProcessor::hasEditor() const { return true; }

bool BaseProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input.isDisabled() || output.isDisabled())
        return false;

    if (input.size() > 2 || output.size() > 2)
        return false;

    // Compares the speaker sets, not just their sizes, so mono to stereo is refused.
    return input == output;
}

} // namespace QLM
