# Debian's JUCE package accepts only its exact version, so none is asked for.
find_package(JUCE CONFIG REQUIRED)

# Debian's copy links the system's codec and image libraries instead of bundled ones.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

# Settings every Quillmoor target shares. No fast-math: it would let the compiler
# delete the non-finite guards of the audio path.
add_library(qlm_build_settings INTERFACE)
target_compile_definitions(qlm_build_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
target_link_libraries(qlm_build_settings INTERFACE
    PkgConfig::JUCE_SYSLIBS
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)
