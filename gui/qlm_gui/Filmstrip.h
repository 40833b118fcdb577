#pragma once

namespace QLM::Filmstrip
{

/** A picture of the product's embedded resources by resource name; a null picture when there
    is none, which the controls draw as nothing. */
juce::Image loadProductPicture (const juce::String& resourceName);

/** Height of one of `numFrames` frames stacked in `picture` (integer division, so rows left over
    at the bottom are never shown); 0 for a null picture or no frames. */
inline int frameHeightOf (const juce::Image& picture, int numFrames) noexcept
{
    return picture.isValid() && numFrames > 0 ? picture.getHeight() / numFrames : 0;
}

/** Draws frame `frame` of the strip scaled into (0, 0, width, height); nothing for a null
    picture or empty frames. */
inline void drawFrame (juce::Graphics& g, const juce::Image& picture, int frame, int frameWidth, int frameHeight, int width, int height)
{
    if (picture.isValid() && frameHeight > 0)
        g.drawImage (picture, 0, 0, width, height, 0, frame * frameHeight, frameWidth, frameHeight);
}

} // namespace QLM::Filmstrip
