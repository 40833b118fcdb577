#pragma once

#ifndef QLM_BUILD_NUMBER
    #error "The product's build defines QLM_BUILD_NUMBER beside the framework's JucePlugin_VersionString"
#endif

namespace QLM::ProductInfo
{

/** The version pair shown by the about label and the information report. */
constexpr const char* version = JucePlugin_VersionString;
constexpr int buildNumber = QLM_BUILD_NUMBER;

/** The about label's line: "VERSION ", the version, " BUILD ", the build number. */
inline juce::String versionText() { return "VERSION " + juce::String (version) + " BUILD " + juce::String (buildNumber); }

/** Every web address the editor opens, on the maker's reserved example domain. */
constexpr const char* homePage = "https://quillmoor-audio.example/";
constexpr const char* accountPage = "https://quillmoor-audio.example/account/";
constexpr const char* onlineManualFolder = "https://quillmoor-audio.example/manuals/";

} // namespace QLM::ProductInfo
