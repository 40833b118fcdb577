# Warnings as errors in the project's own sources only: the framework's module sources,
# compiled inside our targets, keep their warnings as warnings (they are not ours to mend).
# A source file's options are kept per directory, so they are set in every directory that
# defines a target; a file no target of a directory compiles is simply never read there.

function(opx7_directories_below directory result)
    set(found "${directory}")
    get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)

    foreach(child IN LISTS children)
        opx7_directories_below("${child}" below)
        list(APPEND found ${below})
    endforeach()

    set(${result} "${found}" PARENT_SCOPE)
endfunction()

function(opx7_warnings_as_errors)
    set(patterns "")

    foreach(folder IN ITEMS core dsp gui product formats resources tools tests benchmarks)
        list(APPEND patterns "${PROJECT_SOURCE_DIR}/${folder}/*.cpp" "${PROJECT_SOURCE_DIR}/${folder}/*.c")
    endforeach()

    file(GLOB_RECURSE own_sources CONFIGURE_DEPENDS ${patterns})
    opx7_directories_below("${PROJECT_SOURCE_DIR}" directories)
    set_property(SOURCE ${own_sources} DIRECTORY ${directories} APPEND PROPERTY COMPILE_OPTIONS -Werror)
    list(LENGTH own_sources count)
    message(STATUS "Warnings are errors in the project's ${count} own source files")
endfunction()
