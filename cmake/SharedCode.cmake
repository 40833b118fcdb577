# Targets that build on the plug-in's shared code (tests, tools, benchmarks) take its
# include paths and definitions and link it, so the framework modules compiled into it
# are never compiled again. SCOPE is how far the settings reach: PRIVATE for a program,
# PUBLIC for a library whose users need them too.
function(opx7_use_shared_code target scope)
    target_include_directories(${target} ${scope} $<TARGET_PROPERTY:OPX7,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} ${scope} $<TARGET_PROPERTY:OPX7,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} ${scope} OPX7)
endfunction()
