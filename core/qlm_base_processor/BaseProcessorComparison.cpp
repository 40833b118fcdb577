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

juce::ValueTree BaseProcessor::comparisonElement() const
{
    if (! otherSettingKept.load())
        return {};

    // The other setting in the parameters' own layout and units, so it reads like them.
    juce::ValueTree element (comparisonType);
    element.setProperty (shownProperty, getShownSetting() == settingB ? "B" : "A", nullptr);

    for (int i = 0; i < numParameters; ++i)
    {
        if (auto* parameter = parameters.getParameter (parameterIds[i]))
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", parameterIds[i], nullptr);
            child.setProperty ("value", (double) parameter->convertFrom0to1 (otherSetting[i].load()), nullptr);
            element.appendChild (child, nullptr);
        }
    }

    return element;
}

void BaseProcessor::restoreComparison (const juce::ValueTree& element)
{
    shownSetting.store (element.isValid() && element.getProperty (shownProperty).toString() == "B" ? settingB : settingA);
    otherSettingKept.store (element.isValid());

    for (int i = 0; i < numParameters; ++i)
    {
        auto* parameter = parameters.getParameter (parameterIds[i]);

        if (parameter == nullptr)
            continue;

        // A value read as the live ones are (a non-number as 0, limited to the range); a
        // parameter the element does not name keeps the restored live value.
        const auto child = element.getChildWithProperty ("id", parameterIds[i]);
        float value = child.hasProperty ("value") ? (float) child.getProperty ("value") : parameter->convertFrom0to1 (parameter->getValue());

        if (std::isnan (value))
            value = 0.0f;

        otherSetting[i].store (parameter->convertTo0to1 (value));
    }
}

} // namespace QLM
