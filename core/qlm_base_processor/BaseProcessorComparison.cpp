namespace QLM
{

namespace
{
const juce::Identifier comparisonType ("COMPARISON");
const juce::Identifier shownProperty ("shown");
} // namespace

/** The A/B switch as a step: switching back undoes it. */
class SettingSwitch : public juce::UndoableAction
{
public:
    explicit SettingSwitch (BaseProcessor& owner)
        : processor (owner)
    {
    }

    bool perform() override
    {
        processor.exchangeSettings();
        return true;
    }

    bool undo() override { return perform(); }
    int getSizeInUnits() override { return 1; }

private:
    BaseProcessor& processor;
};

/** The copy of the shown setting over the other, as a step that can put the other back. */
class SettingCopy : public juce::UndoableAction
{
public:
    explicit SettingCopy (BaseProcessor& owner)
        : processor (owner)
    {
    }

    bool perform() override
    {
        wasKept = processor.otherSettingKept.load();

        for (int i = 0; i < processor.numParameters; ++i)
        {
            previous[i] = processor.otherSetting[i].load();

            if (auto* parameter = processor.parameters.getParameter (processor.parameterIds[i]))
                processor.otherSetting[i].store (parameter->getValue());
        }

        processor.otherSettingKept.store (true);
        return true;
    }

    bool undo() override
    {
        for (int i = 0; i < processor.numParameters; ++i)
            processor.otherSetting[i].store (previous[i]);

        processor.otherSettingKept.store (wasKept);
        return true;
    }

    int getSizeInUnits() override { return 1; }

private:
    BaseProcessor& processor;
    float previous[BaseProcessor::kMaxParameters] = {};
    bool wasKept = false;
};

void BaseProcessor::switchSetting() { history.perform (std::make_unique<SettingSwitch> (*this)); }

void BaseProcessor::copySettingToOther() { history.perform (std::make_unique<SettingCopy> (*this)); }

float BaseProcessor::getOtherSettingValue (int index) const noexcept
{
    if (index < 0 || index >= numParameters)
        return 0.0f;

    if (otherSettingKept.load())
        return otherSetting[index].load();

    // Never switched nor copied: the other setting is the live one.
    if (auto* parameter = parameters.getParameter (parameterIds[index]))
        return parameter->getValue();

    return 0.0f;
}

juce::StringArray BaseProcessor::getControlIds() const
{
    juce::StringArray ids;

    for (int i = 0; i < numParameters; ++i)
        ids.add (parameterIds[i]);

    return ids;
}

void BaseProcessor::exchangeSettings()
{
    const bool kept = otherSettingKept.exchange (true);

    for (int i = 0; i < numParameters; ++i)
    {
        auto* parameter = parameters.getParameter (parameterIds[i]);

        if (parameter == nullptr)
            continue;

        const float live = parameter->getValue();
        const float other = kept ? otherSetting[i].load() : live;
        otherSetting[i].store (live);

        if (other != live)
            setAsUserMove (*parameter, other);
    }

    shownSetting.store (shownSetting.load() == settingA ? settingB : settingA);
}

void BaseProcessor::writeComparison (juce::ValueTree& state) const
{
    if (! otherSettingKept.load())
        return;

    // B in the parameters' own layout and units, so that it reads like them.
    const bool showsB = getShownSetting() == settingB;
    juce::ValueTree element (comparisonType);
    element.setProperty (shownProperty, showsB ? "B" : "A", nullptr);

    for (int i = 0; i < numParameters; ++i)
    {
        auto* parameter = parameters.getParameter (parameterIds[i]);

        if (parameter == nullptr)
            continue;

        const float live = parameter->getValue();
        const float other = otherSetting[i].load();

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", parameterIds[i], nullptr);
        child.setProperty ("value", (double) parameter->convertFrom0to1 (showsB ? live : other), nullptr);
        element.appendChild (child, nullptr);

        if (showsB)
            state.getChildWithProperty ("id", parameterIds[i]).setProperty ("value", (double) parameter->convertFrom0to1 (other), nullptr);
    }

    state.appendChild (element, nullptr);
}

namespace
{
/** A value of a chunk's element as the parameters' are read: a non-number as 0; `fallback`
    where there is none. */
float chunkValue (const juce::ValueTree& element, float fallback)
{
    if (! element.hasProperty ("value"))
        return fallback;

    const auto value = (float) element.getProperty ("value");
    return std::isnan (value) ? 0.0f : value;
}
} // namespace

void BaseProcessor::takeComparison (juce::ValueTree& restored)
{
    const auto element = restored.getChildWithName (comparisonType);

    for (int i = restored.getNumChildren(); --i >= 0;)
        if (restored.getChild (i).hasType (comparisonType))
            restored.removeChild (i, nullptr);

    const bool showsB = element.isValid() && element.getProperty (shownProperty).toString() == "B";

    for (int i = 0; i < numParameters; ++i)
    {
        auto* parameter = parameters.getParameter (parameterIds[i]);

        if (parameter == nullptr)
            continue;

        // A is the chunk's parameter, as the reader takes it (its default without a value,
        // the live value where the chunk does not name it); B is A where the element does
        // not name it.
        auto a = restored.getChildWithProperty ("id", parameterIds[i]);
        const float live = parameter->convertFrom0to1 (parameter->getValue());
        const float aValue = a.isValid() ? chunkValue (a, parameter->convertFrom0to1 (parameter->getDefaultValue())) : live;
        const float bValue = chunkValue (element.getChildWithProperty ("id", parameterIds[i]), aValue);

        otherSetting[i].store (parameter->convertTo0to1 (showsB ? aValue : bValue));

        if (! showsB)
            continue;

        if (! a.isValid())
        {
            a = juce::ValueTree ("PARAM");
            a.setProperty ("id", parameterIds[i], nullptr);
            restored.appendChild (a, nullptr);
        }

        a.setProperty ("value", (double) bValue, nullptr);
    }

    shownSetting.store (showsB ? settingB : settingA);
    otherSettingKept.store (element.isValid());
}

} // namespace QLM
