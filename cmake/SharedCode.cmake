# Targets that build on the plug-in's shared code (tests, tools, benchmarks) take its
# include paths and definitions and link it, so the framework modules compiled into it
# are never compiled again. SCOPE is how far the settings reach: PRIVATE for a program,
# PUBLIC for a library whose users need them too.
# The framework's folders among those paths stay system headers, as they are to the plug-in
# (its paths are read once: a second read of the same property in one list comes back empty).
function(opx7_use_shared_code target scope)
    target_include_directories(${target} ${scope} "$<FILTER:$<TARGET_PROPERTY:OPX7,INCLUDE_DIRECTORIES>,EXCLUDE,^${JUCE_MODULES_DIR}>")
    target_include_directories(${target} SYSTEM ${scope} ${qlm_framework_include_dirs})
    target_compile_definitions(${target} ${scope} $<TARGET_PROPERTY:OPX7,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} ${scope} OPX7)
endfunction()
