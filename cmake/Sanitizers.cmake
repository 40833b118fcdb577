# Instrumentation applied to every target of the build directory, the framework's modules
# included: a sanitizer only sees what was compiled with it, and the plug-in's code runs
# inside the framework's. Set for dedicated build directories, never for a release build.
set(qlm_sanitizers "${OPX7_SANITIZERS}")

if(OPX7_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "The fuzz targets need clang's libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()

    # Coverage feedback for libFuzzer everywhere; only the fuzz executables link its driver.
    if(qlm_sanitizers)
        string(APPEND qlm_sanitizers ",")
    endif()
    string(APPEND qlm_sanitizers "fuzzer-no-link")
endif()

if(qlm_sanitizers)
    message(STATUS "Instrumenting every target with -fsanitize=${qlm_sanitizers}")
    # Frame pointers and line tables keep the reports' stacks readable; no recovery, so a
    # report of undefined behaviour ends the run like any other fault.
    add_compile_options(-fsanitize=${qlm_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all -g1)
    add_link_options(-fsanitize=${qlm_sanitizers})

    # The framework's few known reports, each explained in the list; clang only (GCC's
    # sanitizers take no such list, and its builds here run no UndefinedBehaviorSanitizer).
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND qlm_sanitizers MATCHES "undefined")
        add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/tests/sanitizers/ubsan-ignorelist.txt)
    endif()
endif()

# Assertions in an optimised build (the sanitizer stage's): the framework logs each jassert
# that fails (JUCE_LOG_ASSERTIONS), the unit tests' logger turns that into a test failure,
# and the standard assert() stays in (NDEBUG is taken back out).
if(OPX7_ASSERTIONS)
    message(STATUS "Assertions kept: JUCE_LOG_ASSERTIONS=1, NDEBUG undefined")
    add_compile_definitions(JUCE_LOG_ASSERTIONS=1)
    add_compile_options(-UNDEBUG)
endif()
