#pragma once

#include <atomic>

namespace QLM
{

/** Approximate equality as the framework's newer releases define it (7.0.5 differs for
    negative and non-finite values): exact for non-finite values, otherwise within the
    smallest normal double or the larger magnitude times epsilon. */
bool approximatelyEqual (double a, double b) noexcept;

/** The maker's generic processor: everything a Quillmoor plug-in shares.

    A product derives from it, supplies its parameter set (createParameters), its
    factory programs (createPresets) and its editor, creates its engine into `dsp`
    and deletes it in its own destructor.

    Parameters have two indices. The processor index (0, 1, 2, ... without gaps) is
    the position in the tables below and what the engine's parameterChanged()
    receives; the host order is the order in which parameters were added to the
    tree, so host meters added first come before the controls.

    The tables have fixed capacities; factory calls must stay inside them.
*/
class BaseProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kMaxParameters = 64;
    static constexpr int kMaxHostMeters = 64;
    static constexpr int kMaxPresets = 32;

    /** One factory program: normalised values by processor parameter index. */
    struct Preset
    {
        int index = 0;
        juce::String name;
        float values[kMaxParameters] = {};
        /** How many leading entries of `values` a program change applies. */
        int numValues = 0;
    };

    BaseProcessor();
    ~BaseProcessor() override;

    //==============================================================================
    /** Creates every parameter and registers the host meters. */
    virtual void createParameters() = 0;

    /** Called after the engine has been told of a changed raw value. */
    virtual void parameterChanged (int index, float rawValue);

    /** Fills the factory program table; a processor without programs adds nothing. */
    virtual void createPresets();

    /** Sets a parameter from code as one complete host gesture. */
    virtual void setParameterValue (int index, float normalisedValue);

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;

    /** A program the user picked in the editor: applied at once, whether or not a block was
        processed yet (the swallowed first change of setCurrentProgram() is for the host's own
        recall), and leaving that rule's flag as it was. Indices are clamped likewise. */
    void applyProgram (int index);

    /** The user's pick of a program on the panel: applyProgram(), kept as one step of the
        history. */
    void pickProgram (int index);

    /** Whether every parameter holds the value program `index` gives it (as the parameter
        takes it: snapped to its steps); false for an index outside the table. */
    bool programMatches (int index) const;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Restores the parameters from a state chunk as setStateInformation() does; false, with
        nothing changed, when the chunk is refused (not one of ours, malformed, or unsafe to
        parse). */
    bool restoreState (const void* data, int sizeInBytes);

    //==============================================================================
    /** A/B comparison: two complete settings of every control, one of them live in the
        parameters (the shown one, A or B) and the other kept aside. Both are saved with the
        state, A as the parameters; a state without B shows A with B equal to it. Message
        thread, except the state's reading and writing. */
    enum Setting : int
    {
        settingA = 0,
        settingB = 1
    };

    /** Shows the other setting: the parameters take its values as the user's moves, one step
        of the history. The first switch shows a copy of the live setting. */
    void switchSetting();
    /** Copies the shown setting over the other one, one step of the history. */
    void copySettingToOther();
    Setting getShownSetting() const noexcept { return (Setting) shownSetting.load(); }
    /** The other setting's normalised value of the parameter at processor index `index`. */
    float getOtherSettingValue (int index) const noexcept;

    /** Identifiers of every parameter at a processor index, the ones the panel moves. */
    juce::StringArray getControlIds() const;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Creates a float parameter 0..1 at processor index `index`, shown as
        minimum..maximum with `decimals` decimals followed by `unit`. `defaultValue`
        is normalised. */
    void createFloatParameter (int index, const juce::String& name, float minimum, float maximum, float defaultValue, const juce::String& unit, int decimals, bool automatable);

    /** Creates a choice parameter at processor index `index`; its raw value is the item
        index. The int is not used by choices; it mirrors createFloatParameter(). */
    void createChoicesParameter (int index, const juce::String& name, const juce::StringArray& choices, int defaultIndex, int, bool automatable);

    /** Start of every processed block, audio thread: sends every raw value that moved by
        at least kUpdateThreshold (or all of them after a configuration change) to the
        engine, then publishes the engine's host meter values. */
    void updateParameters();

    /** A host's value for the control at processor index `index`, from the audio thread of a
        format adapter of our own: no lock, no allocation, no listener called. The parameter
        takes the value at once (so the next updateParameters() sends it to the engine); its
        listeners (the panel, the parameter tree) hear of it at notifyHostChanges(). */
    void setParameterFromHost (int index, float normalisedValue) noexcept;

    /** Tells each parameter's listeners of the value setParameterFromHost() gave it since the
        last call. Any thread but the audio thread. The state needs no call first: it is saved
        from, and restored against, each control's own value. */
    void notifyHostChanges();

    /** The parameter at processor index `index` (null outside the table). */
    juce::RangedAudioParameter* getControl (int index) const noexcept;

    /** Smallest change of a raw value that reaches the engine. */
    static constexpr float kUpdateThreshold = 0.0001f;

    /** Text of a float parameter's value v (0..1) shown in minimum..maximum:
        |round(s·10^decimals)| padded to decimals + 1 digits, a point before the last
        `decimals` digits, a sign, cut to five characters, then `unit`. */
    static juce::String valueToText (float v, float minimum, float maximum, const juce::String& unit, int decimals);

    /** Inverse of valueToText(): the number the text starts with (0 if none), mapped to 0..1
        but not limited; the parameter limits it. */
    static float textToValue (const juce::String& text, float minimum, float maximum);

    //==============================================================================
    /** Set: the next setCurrentProgram() changes nothing. Set at construction and at the
        first prepareToPlay(); cleared by every processed block and every program change. */
    std::atomic<bool> ignoreProgramChange{ true };
    /** Set: the next updateParameters() sends every parameter regardless of change. */
    std::atomic<bool> forceParameterUpdate{ false };

    juce::String hostMeterIds[kMaxHostMeters];
    int numHostMeters = 0;

    /** Live raw value of each parameter, owned by the parameter tree. */
    std::atomic<float>* parameterValues[kMaxParameters] = {};
    /** The parameter objects by processor index, and the same as the kind they are (one of
        the two is set), for reading a raw value without the framework's conversions. */
    juce::RangedAudioParameter* controls[kMaxParameters] = {};
    juce::AudioParameterFloat* floatControls[kMaxParameters] = {};
    juce::AudioParameterChoice* choiceControls[kMaxParameters] = {};

    /** The raw value the parameter at `index` holds now, read from the parameter itself. */
    float rawValue (int index) const noexcept
    {
        return floatControls[index] != nullptr ? floatControls[index]->get() : (float) choiceControls[index]->getIndex();
    }
    /** Counts setParameterFromHost()'s values not yet told to the listeners (0: none). */
    std::atomic<unsigned> hostChangesPending[kMaxParameters] = {};
    /** Raw value last sent to the engine, starting at the default. */
    float lastParameterValues[kMaxParameters] = {};
    int numParameters = 0;

    Preset presets[kMaxPresets];
    int numPresets = 0;
    int currentPreset = 0;

    /** The engine; owned and deleted by the product class. */
    BaseDsp* dsp = nullptr;

    juce::AudioProcessorValueTreeState parameters;

    /** The user's moves on the panel, kept here so that they outlive the editor. */
    ParameterHistory history{ parameters };

    /** Parameter identifier by processor index; the editor attaches its controls by it. */
    juce::String parameterIds[kMaxParameters];

    /** Configuration of the last prepareToPlay() (0 until then); read by the information report. */
    std::atomic<double> lastSampleRate{ 0.0 };
    std::atomic<int> lastBlockSize{ 0 };
    std::atomic<int> lastNumInputChannels{ 0 };
    std::atomic<int> lastNumOutputChannels{ 0 };

private:
    friend class SettingSwitch;
    friend class SettingCopy;

    /** Exchanges the live setting and the one kept aside, and which of them is shown. */
    void exchangeSettings();
    /** Writes the comparison into `state`, a copy of the parameter tree about to be saved:
        setting A as the parameters, whichever is shown, so that a reader from before the
        comparison loads A, and B in an element after them. Nothing while B was never made. */
    void writeComparison (juce::ValueTree& state) const;
    /** Takes the comparison's element out of a restored tree that has not been published yet,
        keeps the setting not shown aside and leaves the shown one as the tree's parameters.
        Without an element, A is shown and B equals it. */
    void takeComparison (juce::ValueTree& restored);

    /** The setting kept aside, normalised, by processor index. */
    std::atomic<float> otherSetting[kMaxParameters] = {};
    /** Set once the other setting holds values of its own (a switch or a copy was made). */
    std::atomic<bool> otherSettingKept{ false };
    std::atomic<int> shownSetting{ settingA };

    /** Tells the listeners, on the message thread, of values set on another (applyProgram()). */
    MessageThreadCall listenerCatchUp{ [this]
                                       { notifyHostChanges(); } };

    void giveMissingParametersTheirDefaults (juce::ValueTree& restored);
    void takeRestoredValues (juce::ValueTree& restored);

    template <typename Sample>
    void processWithEngine (juce::AudioBuffer<Sample>& buffer);

    template <typename Sample>
    void processBypassedWithEngine (juce::AudioBuffer<Sample>& buffer);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseProcessor)
};

} // namespace QLM
