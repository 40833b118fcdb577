namespace QLM
{

juce::String BaseProcessor::valueToText (float v, float minimum, float maximum, const juce::String& unit, int decimals)
{
    const auto shown = (float) ((double) v * ((double) maximum - (double) minimum) + (double) minimum);
    const double scaled = (double) shown * std::pow (10.0, (double) decimals);

    // Halves away from zero; a non-finite or out-of-range value would make the rounding undefined.
    constexpr double intLimit = (double) std::numeric_limits<int>::max();
    const int n = std::isfinite (scaled) ? (int) std::lround (juce::jlimit (-intLimit, intLimit, scaled)) : 0;

    auto digits = juce::String ((juce::int64) std::abs ((juce::int64) n));

    while (digits.length() < decimals + 1)
        digits = "0" + digits;

    if (decimals > 0)
        digits = digits.dropLastCharacters (decimals) + "." + digits.getLastCharacters (decimals);

    if (n < 0)
        digits = "-" + digits;

    return digits.substring (0, 5) + unit;
}

float BaseProcessor::textToValue (const juce::String& text, float minimum, float maximum)
{
    // The framework's reader takes "nan" for a number. Read like any other text that is not
    // one, as 0: a NaN would pass every limit of the parameter and be held as its value.
    const auto read = (float) text.getDoubleValue();
    const auto number = std::isnan (read) ? 0.0f : read;
    return (float) (((double) number - (double) minimum) / ((double) maximum - (double) minimum));
}

void BaseProcessor::createFloatParameter (int index, const juce::String& name, float minimum, float maximum, float defaultValue, const juce::String& unit, int decimals, bool automatable)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withAutomatable (automatable)
                          .withStringFromValueFunction ([=] (float v, int)
                                                        { return valueToText (v, minimum, maximum, unit, decimals); })
                          .withValueFromStringFunction ([=] (const juce::String& text)
                                                        { return textToValue (text, minimum, maximum); });

    parameters.createAndAddParameter (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ name, 1 },
                                                                                   name,
                                                                                   juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                                   defaultValue,
                                                                                   attributes));
    parameterIds[index] = name;
    parameterValues[index] = parameters.getRawParameterValue (name);
    controls[index] = parameters.getParameter (name);
    floatControls[index] = dynamic_cast<juce::AudioParameterFloat*> (controls[index]);
    lastParameterValues[index] = defaultValue;
    ++numParameters;
}

void BaseProcessor::createChoicesParameter (int index, const juce::String& name, const juce::StringArray& choices, int defaultIndex, int, bool automatable)
{
    parameters.createAndAddParameter (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ name, 1 },
                                                                                    name,
                                                                                    choices,
                                                                                    defaultIndex,
                                                                                    juce::AudioParameterChoiceAttributes().withAutomatable (automatable)));
    parameterIds[index] = name;
    parameterValues[index] = parameters.getRawParameterValue (name);
    controls[index] = parameters.getParameter (name);
    choiceControls[index] = dynamic_cast<juce::AudioParameterChoice*> (controls[index]);
    lastParameterValues[index] = (float) defaultIndex;
    ++numParameters;
}

void BaseProcessor::updateParameters()
{
    const bool sendAll = forceParameterUpdate.load (std::memory_order_relaxed);

    for (int i = 0; i < numParameters; ++i)
    {
        // From the parameter itself: the tree's copy of its value follows it only once its
        // listeners are told, and a format adapter of our own sets it from the audio thread
        // without telling them (setParameterFromHost()).
        const float current = rawValue (i);

        // A NaN difference compares false and so counts as no change.
        if (sendAll || std::abs (lastParameterValues[i] - current) >= kUpdateThreshold)
        {
            lastParameterValues[i] = current;

            if (dsp != nullptr)
                dsp->parameterChanged (i, current);

            parameterChanged (i, current);
        }
    }

    forceParameterUpdate.store (false, std::memory_order_relaxed);

    // LV2 has no read-only parameter: its adapter reports the meters on output ports of
    // their own, read from the engine after each block.
    if (wrapperType == wrapperType_LV2)
        return;

    for (int m = 0; m < numHostMeters; ++m)
    {
        const double value = dsp != nullptr ? dsp->getHostMeterValue (m) : 0.0;

        if (auto* meter = parameters.getParameter (hostMeterIds[m]))
        {
            meter->beginChangeGesture();
            meter->setValueNotifyingHost ((float) value);
            meter->endChangeGesture();
        }
    }
}

void BaseProcessor::parameterChanged (int, float) {}

juce::RangedAudioParameter* BaseProcessor::getControl (int index) const noexcept
{
    return index >= 0 && index < numParameters ? controls[index] : nullptr;
}

void BaseProcessor::setParameterFromHost (int index, float normalisedValue) noexcept
{
    auto* control = getControl (index);

    if (control == nullptr || ! std::isfinite (normalisedValue))
        return;

    // The framework's setValue() only stores the value (snapped to the parameter's steps).
    control->setValue (juce::jlimit (0.0f, 1.0f, normalisedValue));
    hostChangesPending[index].fetch_add (1, std::memory_order_acq_rel);
}

void BaseProcessor::notifyHostChanges()
{
    for (int i = 0; i < numParameters; ++i)
    {
        auto pending = hostChangesPending[i].load (std::memory_order_acquire);

        if (pending == 0)
            continue;

        // Told first, cleared after, and only if no newer value came meanwhile, which is then
        // told at the next call.
        controls[i]->sendValueChangedMessageToListeners (controls[i]->getValue());
        hostChangesPending[i].compare_exchange_strong (pending, 0, std::memory_order_acq_rel);
    }
}

void BaseProcessor::setParameterValue (int index, float normalisedValue)
{
    if (auto* parameter = parameters.getParameter (parameterIds[index]))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalisedValue);
        parameter->endChangeGesture();
    }
}

} // namespace QLM
