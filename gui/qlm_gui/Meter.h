#pragma once

namespace QLM
{

/** A value from 0 to 1 computed by the engine for display. The editor polls the engine and
    hands each reading to setValue(); the meter repaints only when the reading moved. */
class Meter : public juce::Component
{
public:
    explicit Meter (juce::Rectangle<int> bounds);
    ~Meter() override;

    void paint (juce::Graphics& g) override = 0;

    /** Takes a new reading, clamped to 0..1, and repaints; a reading equal to the shown one
        within the framework's approximate equality changes nothing. */
    virtual void setValue (double v);

    double meterValue = 0.0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};

/** A meter drawn as one frame of a filmstrip picture from the product's resources: frame 0
    for 0, the last frame for 1 (the panel's VU needle). */
class ImageMeter : public Meter
{
public:
    ImageMeter (juce::String imageName, int numFrames, juce::Rectangle<int> bounds);
    ~ImageMeter() override;

    void paint (juce::Graphics& g) override;

    /** truncate((numFrames − 1) · meterValue), so only exactly 1 reaches the last frame. */
    int currentFrame() const noexcept;

    juce::Image image;
    int numFrames = 0;
    /** Pixels of the picture. */
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageMeter)
};

/** A lamp lit while the engine's reading for its index is at full scale. */
class ClipLamp : public juce::Component
{
public:
    explicit ClipLamp (juce::Rectangle<int> bounds);
    ~ClipLamp() override;

    void paint (juce::Graphics& g) override;

    bool lit = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipLamp)
};

} // namespace QLM
