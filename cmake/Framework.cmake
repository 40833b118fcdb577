# Debian's JUCE package accepts only its exact version, so none is asked for.
find_package(JUCE CONFIG REQUIRED)

# The framework's headers are system headers to our sources: what they warn of (GCC 12 finds
# dangling pointers in its listener lists) is the framework's to mend, not ours, and our test
# builds make our own warnings errors.
get_property(qlm_framework_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
list(FILTER qlm_framework_targets INCLUDE REGEX "^juce_")
set_target_properties(${qlm_framework_targets} PROPERTIES SYSTEM ON)
set(qlm_framework_include_dirs "")
foreach(framework_target IN LISTS qlm_framework_targets)
    get_target_property(dirs ${framework_target} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
        list(APPEND qlm_framework_include_dirs ${dirs})
    endif()
endforeach()
list(REMOVE_DUPLICATES qlm_framework_include_dirs)
# The framework carries its own copy of the LV2 headers for its LV2 wrapper and host; our LV2
# adapter is built on the system's (Debian's lv2-dev), which a copy earlier on the path would hide.
list(FILTER qlm_framework_include_dirs EXCLUDE REGEX "/LV2_SDK")

# Debian's copy links the system's codec and image libraries instead of bundled ones.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

# How every Quillmoor source is compiled: the framework's options (the same in every file, so
# its classes have one layout everywhere), its optimisation and warning flags. No fast-math:
# it would let the compiler delete the non-finite guards of the audio path.
add_library(qlm_compile_settings INTERFACE)
target_compile_definitions(qlm_compile_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
target_link_libraries(qlm_compile_settings INTERFACE
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# Settings every Quillmoor target that links the framework shares: the above, and the system
# libraries the framework's modules are built on.
add_library(qlm_build_settings INTERFACE)
target_link_libraries(qlm_build_settings INTERFACE
    qlm_compile_settings
    PkgConfig::JUCE_SYSLIBS)
