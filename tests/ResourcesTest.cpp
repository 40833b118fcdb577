/*
 * Checks that the binary data linked into the program still matches what the drawing code expects.
 * Two registries are reached through function pointers, so one table of rows can drive the same
 * checks on both. The tests go from the lists of names, through the bytes behind each name, to
 * decoding those bytes as pictures and as a typeface. Expected sizes are written out by hand here,
 * while frame counts come from the panel layout header, so changing either a picture or its count
 * alone makes a test fail.
 */
#include <CommonBinaryData.h>
#include <OPX7PanelLayout.h>
#include <PluginBinaryData.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace QLM::OPX7PanelLayout;
using Lookup = const char* (*) (const char*, int&);

// One strip of equally tall frames stacked from top to bottom. Width and height measure the whole
// strip, and frameHeight is height / frames in whole numbers: KnobMeter_png is 634 high with
// frames of 211, which fits three frames and leaves one row over.
struct PictureRow
{
    Lookup registry;
    const char* name;
    int width, height, frames, frameWidth, frameHeight;
};

// Pixel size and frame layout that the knob, switch, meter and chrome code rely on.
const PictureRow pictures[] = {
    { PluginBinaryData::getNamedResource, "About_png", 1866, 508, 1, 1866, 508 },
    { PluginBinaryData::getNamedResource, "Background_png", 1866, 508, 1, 1866, 508 },
    { PluginBinaryData::getNamedResource, "CompSwitch_png", 100, 330, toggleFrames, 100, 165 },
    { PluginBinaryData::getNamedResource, "KnobGain_png", 324, 32724, knobFrames, 324, 324 },
    { PluginBinaryData::getNamedResource, "KnobPeakReduction_png", 324, 32724, knobFrames, 324, 324 },
    { PluginBinaryData::getNamedResource, "KnobMeter_png", 198, 634, selectorFrames, 198, 211 },
    { PluginBinaryData::getNamedResource, "Power_png", 200, 400, toggleFrames, 200, 200 },
    { PluginBinaryData::getNamedResource, "PowerSwitch_png", 100, 330, toggleFrames, 100, 165 },
    { PluginBinaryData::getNamedResource, "VUNeedle_png", 340, 26260, needleFrames, 340, 260 },
    { CommonBinaryData::getNamedResource, "banner_png", 342, 108, 2, 342, 54 },
    { CommonBinaryData::getNamedResource, "settings_png", 46, 108, 2, 46, 54 },
};

struct RegistryRow
{
    // Both arrays are parallel and hold size entries: names[i] is the lookup key for the file
    // called files[i].
    const char* const* names;
    const char* const* files;
    int size;
    // Position matters, because entry i is compared with entry i of the registry's own lists. A
    // resource added to a registry needs its file name at the same place here.
    std::vector<std::string> expectedFiles;
    Lookup lookup;
    const char* (*originalFilename) (const char*);
};

std::vector<RegistryRow> registries()
{
    return {
        { PluginBinaryData::namedResourceList,
          PluginBinaryData::originalFilenames,
          PluginBinaryData::namedResourceListSize,
          { "About.png", "Background.png", "CompSwitch.png", "KnobGain.png", "KnobPeakReduction.png", "KnobMeter.png", "Power.png", "PowerSwitch.png", "VUNeedle.png" },
          PluginBinaryData::getNamedResource,
          PluginBinaryData::getNamedResourceOriginalFilename },
        { CommonBinaryData::namedResourceList,
          CommonBinaryData::originalFilenames,
          CommonBinaryData::namedResourceListSize,
          { "banner.png", "settings.png", "source_sans_pro.otf" },
          CommonBinaryData::getNamedResource,
          CommonBinaryData::getNamedResourceOriginalFilename },
    };
}

// A resource name is its file name with the dot made an underscore.
std::string resourceNameFor (std::string file)
{
    // The parameter is a copy, so the caller's string keeps its dot: "source_sans_pro.otf" returns
    // as "source_sans_pro_otf".
    for (auto& c : file)
        if (c == '.')
            c = '_';

    return file;
}
} // namespace

TEST (Resources, RegistriesListTheirResourcesInOrder)
{
    for (const auto& registry : registries())
    {
        // Must stop the test on a mismatch, since the loop below indexes expectedFiles up to the
        // registry's own size.
        ASSERT_EQ (registry.size, (int) registry.expectedFiles.size());

        for (int i = 0; i < registry.size; ++i)
        {
            const auto& file = registry.expectedFiles[(size_t) i];
            SCOPED_TRACE (file);
            EXPECT_EQ (std::string (registry.files[i]), file);
            EXPECT_EQ (std::string (registry.names[i]), resourceNameFor (file));
            EXPECT_STREQ (registry.originalFilename (registry.names[i]), file.c_str());

            // Every array is the file's bytes followed by one zero byte outside the count.
            int size = -1;
            const char* data = registry.lookup (registry.names[i], size);
            // These two are fatal because the next line reads through the pointer at an index
            // taken from size.
            ASSERT_NE (data, nullptr);
            ASSERT_GT (size, 0);
            EXPECT_EQ (data[size], 0);
        }
    }
}

TEST (Resources, PicturesDecodeWithTheirSizeAndFrameLayout)
{
    for (const auto& row : pictures)
    {
        SCOPED_TRACE (row.name);
        int size = 0;
        const char* data = row.registry (row.name, size);
        ASSERT_NE (data, nullptr);

        const auto image = juce::ImageCache::getFromMemory (data, size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.height);

        // The users divide by their own frame count and never draw the rows left over.
        EXPECT_EQ (image.getWidth(), row.frameWidth);
        // Whole-number division, as in the drawing code: a KnobGain_png strip of 32724 rows gives
        // 324 for 101 frames.
        EXPECT_EQ (image.getHeight() / row.frames, row.frameHeight);
    }
}

TEST (Resources, LookupByResourceName)
{
    static const unsigned char pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

    int size = -1;
    const char* data = PluginBinaryData::getNamedResource ("KnobGain_png", size);
    // Compares addresses, not contents: the lookup has to hand out the very array that the named
    // constant refers to.
    ASSERT_EQ (data, PluginBinaryData::KnobGain_png);
    EXPECT_EQ (size, PluginBinaryData::KnobGain_pngSize);
    ASSERT_GT (size, (int) sizeof (pngSignature));
    EXPECT_EQ (std::memcmp (data, pngSignature, sizeof (pngSignature)), 0);
    EXPECT_EQ (data[size], 0);

    // The hash alone decides: a different name with the same hash finds the same array.
    size = -1;
    // The hash multiplies by 31 before adding each character, so "Kn" gives 75 * 31 + 110 = 2435
    // and "LO" gives 76 * 31 + 79 = 2435. With equal tails the full names collide as well.
    EXPECT_EQ (PluginBinaryData::getNamedResource ("LOobGain_png", size), PluginBinaryData::KnobGain_png);
    EXPECT_EQ (size, PluginBinaryData::KnobGain_pngSize);
}

TEST (Resources, UnknownNamesAreNotFound)
{
    // Covers wrong case, the file name instead of the resource name, a cut-off name, a name that
    // belongs to the other registry, an empty name and null.
    const char* const unknown[] = { "knobgain_png", "KNOBGAIN_PNG", "KnobGain.png", "KnobGain", "source_sans_pro_otf", "", nullptr };

    for (auto name : unknown)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        int size = -1;
        EXPECT_EQ (PluginBinaryData::getNamedResource (name, size), nullptr);
        // Starting from -1 proves that a failed lookup writes the size itself instead of leaving
        // the caller's value.
        EXPECT_EQ (size, 0);
    }
}

TEST (Resources, OriginalFilenames)
{
    EXPECT_STREQ (PluginBinaryData::getNamedResourceOriginalFilename ("VUNeedle_png"), "VUNeedle.png");
    EXPECT_STREQ (CommonBinaryData::getNamedResourceOriginalFilename ("source_sans_pro_otf"), "source_sans_pro.otf");

    // The key is the resource name, with exact case and from this registry; the file name itself
    // finds nothing.
    for (auto name : { "VUNeedle.png", "vuneedle_png", "banner_png", "" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (PluginBinaryData::getNamedResourceOriginalFilename (name), nullptr);
    }
}

TEST (Resources, TypefaceLoads)
{
    const char* data = CommonBinaryData::source_sans_pro_otf;
    const int size = CommonBinaryData::source_sans_pro_otfSize;

    // An OpenType font with CFF outlines starts with the tag OTTO.
    ASSERT_GT (size, 4);
    EXPECT_EQ (std::string (data, 4), "OTTO");

    const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    ASSERT_NE (typeface, nullptr);
    EXPECT_FALSE (typeface->getName().isEmpty());

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface->getGlyphPositions ("V", glyphs, offsets);
    // Fatal because glyphs[0] is read below.
    ASSERT_EQ (glyphs.size(), 1);

    juce::Path outline;
    EXPECT_TRUE (typeface->getOutlineForGlyph (glyphs[0], outline));
    EXPECT_FALSE (outline.isEmpty());
    // Fifty units is a loose lower bound for this line at height 16. It catches a typeface that
    // loads but has no usable advances, without tying the test to exact metrics.
    EXPECT_GT (juce::Font (typeface).withHeight (16.0f).getStringWidthFloat ("VERSION " OPX7_VERSION " BUILD " + juce::String (OPX7_BUILD_NUMBER)), 50.0f);
}
