// Draws every picture of the OPX-7 editor and writes them as PNG files into the resources folder.
//
//   opx7_artwork <resources-folder> [--preview <file.png>]
//   opx7_artwork <resources-folder> --panel <file.png>    (only the composed panel)
//   opx7_artwork --icon <file.png> <size>                 (only the application icon)
//
// The pictures come out the same on every run: no clock, no system font, seeded noise only. The
// typeface is the one the plug-in embeds, read from <resources-folder>/common.

#include "ArtworkGeometry.h"
#include "Pictures.h"

#include <iostream>

namespace
{
// Returns false after a message when the file cannot be opened or encoded. main chains the calls
// with &&, so the first false also skips the painting and writing of what follows.
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to a file that already exists, so a leftover picture would keep its
    // old bytes in front of the new ones.
    file.deleteFile();

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    out.flush();
    std::cout << file.getFullPathName() << "  " << image.getWidth() << " x " << image.getHeight() << "\n";
    return true;
}

// A failed load is reported here but does not stop the run; the invalid image goes back to the
// caller.
juce::Image load (const juce::File& file)
{
    auto image = juce::ImageFileFormat::loadFrom (file);

    if (! image.isValid())
        std::cerr << "cannot read back " << file.getFullPathName() << "\n";

    return image;
}

// Copies one frame of a vertical strip, counted from 0 at the top, and scales it into bounds. The
// count must be the one the strip was painted with, because the frame height comes from dividing
// by it: a strip 633 high with 3 frames gives 211, so frame 1 starts at row 211.
void drawFrame (juce::Graphics& g, const juce::Image& strip, int frames, int frame, juce::Rectangle<int> bounds)
{
    const int frameHeight = strip.getHeight() / frames;
    g.drawImage (strip, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 0, frame * frameHeight, strip.getWidth(), frameHeight);
}

// The panel as the editor shows it at 200 %: power on, Compress, the meter on gain reduction
// with its needle at rest, both big knobs at mid travel; plus the bottom bar.
juce::Image composePanel (const juce::File& resources)
{
    using namespace Artwork;
    const auto product = resources.getChildFile ("product");
    const auto common = resources.getChildFile ("common");

    // The 58 extra rows hold the bottom bar, which makes the picture 1866 x 566.
    juce::Image panel (juce::Image::RGB, panelWidth, panelHeight + 58, true);
    juce::Graphics g (panel);
    g.fillAll (juce::Colours::black);
    // The background goes down first, as the controls are laid over it.
    g.drawImageAt (load (product.getChildFile ("Background.png")), 0, 0);

    const auto knob = load (product.getChildFile ("KnobGain.png"));
    const auto peak = load (product.getChildFile ("KnobPeakReduction.png"));
    // main writes one and the same strip for both switches, so frame 0 here and frame 1 on the
    // next line show different lever positions.
    drawFrame (g, load (product.getChildFile ("PowerSwitch.png")), toggleFrames, 0, powerSwitchBounds);
    drawFrame (g, load (product.getChildFile ("CompSwitch.png")), toggleFrames, 1, compSwitchBounds);
    // Half of the last index is the middle of the travel, where knobAngle gives -144 + 288 * 0.5 =
    // 0 degrees, twelve o'clock. An even frame count would land just before the middle.
    drawFrame (g, knob, knobFrames, (knobFrames - 1) / 2, gainKnobBounds);
    // Uses the same chain of functions as scaleAngleForDecibels, so the needle stops at the angle
    // worked out for the 0 VU mark.
    drawFrame (g, load (product.getChildFile ("VUNeedle.png")), needleFrames, needleFrameFor (needlePosition (meterValueAtZeroVU)), needleBounds);
    drawFrame (g, peak, knobFrames, (knobFrames - 1) / 2, peakKnobBounds);
    drawFrame (g, load (product.getChildFile ("Power.png")), toggleFrames, 1, powerLampBounds);
    // Index 1 is the 0 degree entry of selectorDegrees, gain reduction.
    drawFrame (g, load (product.getChildFile ("KnobMeter.png")), selectorFrames, 1, selectorBounds);
    // The banner ends flush with the picture: 508 + 4 + 54 = 566.
    drawFrame (g, load (common.getChildFile ("banner.png")), 2, 0, { 4, panelHeight + 4, 342, 54 });
    drawFrame (g, load (common.getChildFile ("settings.png")), 2, 0, { panelWidth - 92, panelHeight + 2, 46, 54 });
    return panel;
}

// The meter with the needle drawn at every labelled reading, to see each stop on its mark.
juce::Image composeNeedleCheck (const juce::File& resources)
{
    using namespace Artwork;
    const auto product = resources.getChildFile ("product");
    const auto background = load (product.getChildFile ("Background.png"));
    const auto needle = load (product.getChildFile ("VUNeedle.png"));
    const auto area = meterHousing.getSmallestIntegerContainer();

    juce::Image check (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (check);
    // Moves the housing's corner, panel pixel (724, 62), to (0, 0), so that the background and
    // needleBounds keep their panel coordinates below.
    g.setOrigin (-area.getPosition());
    g.drawImageAt (background, 0, 0);

    // Each reading is a ratio to the rest value, so -20 dB is a tenth of it and 0 dB the rest
    // value itself. The formula must stay the same as in scaleAngleForDecibels, or this picture no
    // longer tests the printed marks.
    for (double dB : { -20.0, -10.0, -7.0, -5.0, -3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0 })
        drawFrame (g, needle, needleFrames, needleFrameFor (needlePosition (meterValueAtZeroVU * std::pow (10.0, dB / 20.0))), needleBounds);

    // The first and last frames add the two ends of the sweep, 40 degrees either side of upright.
    drawFrame (g, needle, needleFrames, 0, needleBounds);
    drawFrame (g, needle, needleFrames, needleFrames - 1, needleBounds);
    return check;
}

// The about picture with the version line where the editor sets it: logical (567, 51), 14 high,
// white in the framework's default colours, five pixels in from the label's left edge.
juce::Image composeAbout (const juce::File& resources, juce::Typeface::Ptr typeface)
{
    auto about = load (resources.getChildFile ("product/About.png")).convertedToFormat (juce::Image::RGB);
    juce::Graphics g (about);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (typeface).withHeight (28.0f));
    // The left edge is 2 * (567 + 5) = 1144. The 24-pixel box from 104 has its centre at 116, the
    // same as the doubled label, 28 high from 102.
    g.drawText ("VERSION " + juce::String (OPX7_VERSION) + " BUILD " + juce::String (OPX7_BUILD_NUMBER), juce::Rectangle<int> (1144, 104, 600, 24), juce::Justification::centredLeft, false);
    return about;
}

// Single frames side by side on the faceplate colour, for a close look at each control.
juce::Image composeFrameSheet (const juce::File& resources)
{
    using namespace Artwork;
    const auto product = resources.getChildFile ("product");
    const auto knob = load (product.getChildFile ("KnobGain.png"));
    const auto selector = load (product.getChildFile ("KnobMeter.png"));
    const auto lever = load (product.getChildFile ("PowerSwitch.png"));
    const auto lamp = load (product.getChildFile ("Power.png"));

    juce::Image sheet (juce::Image::RGB, 5 * knobFrameSize, knobFrameSize + 2 * selectorFrameHeight, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xffbdb6aa));

    // Multiplying before dividing makes the fifth knob land exactly on the last frame. The five
    // stand at the quarters of the travel: about -144, -72, 0, 72 and 144 degrees.
    for (int i = 0; i < 5; ++i)
        drawFrame (g, knob, knobFrames, i * (knobFrames - 1) / 4, { i * knobFrameSize, 0, knobFrameSize, knobFrameSize });

    // x runs on through the three loops, so each group starts where the previous one ended.
    int x = 0;
    for (int f = 0; f < selectorFrames; ++f, x += selectorFrameWidth)
        drawFrame (g, selector, selectorFrames, f, { x, knobFrameSize, selectorFrameWidth, selectorFrameHeight });
    for (int f = 0; f < toggleFrames; ++f, x += switchFrameWidth + 20)
        drawFrame (g, lever, toggleFrames, f, { x, knobFrameSize + 20, switchFrameWidth, switchFrameHeight });
    for (int f = 0; f < toggleFrames; ++f, x += lampFrameSize)
        drawFrame (g, lamp, toggleFrames, f, { x, knobFrameSize, lampFrameSize, lampFrameSize });

    return sheet;
}

// Half size with the editor's default resampling, as a 100 % window shows it.
juce::Image halfSize (const juce::Image& image)
{
    // Whole-number halves: the 1866 x 566 panel becomes 933 x 283.
    juce::Image half (juce::Image::RGB, image.getWidth() / 2, image.getHeight() / 2, true);
    juce::Graphics g (half);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (0.5f));
    return half;
}
} // namespace

// Exits with 0 on success, 1 when a file or the typeface fails and 2 for wrong arguments.
int main (int argc, char** argv)
{
    const auto usage = []
    {
        std::cerr << "usage: opx7_artwork <resources-folder> [--preview <file.png>]   draw every picture into the folder\n"
                     "       opx7_artwork <resources-folder> --panel <file.png>       the panel from the folder's pictures\n"
                     "       opx7_artwork --icon <file.png> <size>                    the application icon\n";
        return 2;
    };

    if (argc < 2)
        return usage();

    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // The packaging and the manual draw these at build time, without rewriting the
    // committed pictures.
    if (juce::String (argv[1]) == "--icon")
    {
        // A wrong argument count gives 0, and so does text without a leading number; the range
        // check then refuses both. Past that check argc is 4, so argv[2] exists.
        const int size = argc == 4 ? juce::String (argv[3]).getIntValue() : 0;
        if (size < 16 || size > 1024)
            return usage();
        return writePng (Artwork::paintIcon (size), cwd.getChildFile (argv[2])) ? 0 : 1;
    }

    // getChildFile takes a relative path from the working directory and leaves an absolute one as
    // it is.
    const auto resources = cwd.getChildFile (argv[1]);

    // Handled before the typeface is loaded, since composePanel only reads pictures that an
    // earlier run has left in the folder.
    if (argc == 4 && juce::String (argv[2]) == "--panel")
        return writePng (composePanel (resources), cwd.getChildFile (argv[3])) ? 0 : 1;

    juce::File preview;

    // The bound keeps argv[i + 1] inside the arguments. If the option is repeated, the last path
    // counts.
    for (int i = 2; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--preview")
            preview = cwd.getChildFile (argv[i + 1]);

    juce::MemoryBlock fontData;
    const auto fontFile = resources.getChildFile ("common/source_sans_pro.otf");

    if (! fontFile.loadFileAsData (fontData))
    {
        std::cerr << "cannot read " << fontFile.getFullPathName() << "\n";
        return 1;
    }

    const auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    if (typeface == nullptr)
    {
        std::cerr << "cannot load the typeface\n";
        return 1;
    }

    const Artwork::Typography type (typeface);
    const auto product = resources.getChildFile ("product");
    const auto common = resources.getChildFile ("common");
    // Painted once and written under two names each, so the two switches share identical pictures,
    // as do the two big knobs.
    const auto switchStrip = Artwork::paintSwitchStrip();
    const auto knobStrip = Artwork::paintKnobStrip();

    // Evaluated left to right and stopped at the first failure; pictures already written stay in
    // the folder.
    const bool ok = writePng (Artwork::paintAbout (type), product.getChildFile ("About.png"))
                    && writePng (Artwork::paintBackground (type), product.getChildFile ("Background.png"))
                    && writePng (switchStrip, product.getChildFile ("CompSwitch.png"))
                    && writePng (knobStrip, product.getChildFile ("KnobGain.png"))
                    && writePng (knobStrip, product.getChildFile ("KnobPeakReduction.png"))
                    && writePng (Artwork::paintSelectorStrip(), product.getChildFile ("KnobMeter.png"))
                    && writePng (Artwork::paintLampStrip(), product.getChildFile ("Power.png"))
                    && writePng (switchStrip, product.getChildFile ("PowerSwitch.png"))
                    && writePng (Artwork::paintNeedleStrip(), product.getChildFile ("VUNeedle.png"))
                    && writePng (Artwork::paintBanner (type), common.getChildFile ("banner.png"))
                    && writePng (Artwork::paintSettingsButton(), common.getChildFile ("settings.png"));

    if (! ok)
        return 1;

    // An empty File means no preview was asked for. This has to follow the writes above, because
    // the compose functions read the finished PNG files back from the folder.
    if (preview != juce::File())
    {
        const auto panel = composePanel (resources);
        // Puts the other previews beside the first: panel.png gets panel-100.png, panel-needle.png
        // and so on.
        const auto sibling = [&preview] (const char* suffix)
        {
            return preview.getSiblingFile (preview.getFileNameWithoutExtension() + suffix);
        };

        return writePng (panel, preview)
                       && writePng (halfSize (panel), sibling ("-100.png"))
                       && writePng (composeNeedleCheck (resources), sibling ("-needle.png"))
                       && writePng (composeFrameSheet (resources), sibling ("-frames.png"))
                       && writePng (halfSize (composeAbout (resources, typeface)), sibling ("-about-100.png"))
                   ? 0
                   : 1;
    }

    return 0;
}
