# Run after the framework writes an LV2 bundle's dsp.ttl (cmake -P, with TTL set, and
# READ_ONLY set to the IRIs, without prefix, of the parameters that are meters).
#
# JUCE 7.0.5 lists every parameter as patch:writable, meters included, so hosts offer a
# meter as a control the user can drag and that never moves. Each READ_ONLY parameter is
# taken out of the writable list; it stays readable, and its values still reach the host
# through the plug-in's notify port.
#
# JUCE 7.0.5 also writes a choice parameter's range and default in item units (0 .. items-1)
# but its scale points at normalised positions (0, 0.5, 1 for three items), so a host
# labels a three-way choice wrongly: the default of a 0..2 selector shows the last item.
# This rewrites the k-th scale point of every enumerated parameter to minimum + k·step,
# the value the plug-in actually maps to that item. Two-item choices are unchanged.

if(NOT TTL OR NOT EXISTS "${TTL}")
    message(FATAL_ERROR "FixLv2Description: TTL must name an existing dsp.ttl")
endif()

file(READ "${TTL}" text)

string(FIND "${text}" "patch:writable" writableStart)
if(writableStart EQUAL -1)
    message(FATAL_ERROR "FixLv2Description: no patch:writable list in ${TTL}")
endif()
string(SUBSTRING "${text}" 0 ${writableStart} beforeWritable)
string(SUBSTRING "${text}" ${writableStart} -1 writable)
string(FIND "${writable}" " ;" writableEnd)
string(SUBSTRING "${writable}" ${writableEnd} -1 afterWritable)
string(SUBSTRING "${writable}" 0 ${writableEnd} writable)
foreach(iri IN LISTS READ_ONLY)
    # An item is followed by " ," unless it is the last, which follows one.
    string(REGEX REPLACE "[\n\t ]*plug:${iri} ," "" writable "${writable}")
    string(REGEX REPLACE " ,[\n\t ]*plug:${iri}$" "" writable "${writable}")
endforeach()
set(text "${beforeWritable}${writable}${afterWritable}")
string(REPLACE ";" "<SEMICOLON>" text "${text}")
string(REPLACE "\n\n" ";" blocks "${text}")

set(fixed "")
foreach(block IN LISTS blocks)
    if(block MATCHES "lv2:enumeration"
       AND block MATCHES "lv2:minimum ([0-9]+)[ \t]"
       AND block MATCHES "lv2:maximum ([0-9]+)[ \t]")
        string(REGEX MATCH "lv2:minimum ([0-9]+)" _ "${block}")
        set(minimum "${CMAKE_MATCH_1}")
        string(REGEX MATCH "lv2:maximum ([0-9]+)" _ "${block}")
        set(maximum "${CMAKE_MATCH_1}")
        string(REGEX MATCHALL "rdf:value [0-9.eE+-]+" points "${block}")
        list(LENGTH points count)
        math(EXPR span "${maximum} - ${minimum}")

        if(count GREATER 1)
            math(EXPR last "${count} - 1")
            math(EXPR remainder "${span} % ${last}")

            if(remainder EQUAL 0)
                math(EXPR step "${span} / ${last}")
                set(rest "${block}")
                set(block "")
                foreach(k RANGE ${last})
                    string(FIND "${rest}" "rdf:value " at)
                    string(SUBSTRING "${rest}" 0 ${at} head)
                    string(SUBSTRING "${rest}" ${at} -1 rest)
                    string(REGEX REPLACE "^rdf:value [0-9.eE+-]+" "" rest "${rest}")
                    math(EXPR value "${minimum} + ${k} * ${step}")
                    string(APPEND block "${head}rdf:value ${value}")
                endforeach()
                string(APPEND block "${rest}")
            endif()
        endif()
    endif()
    list(APPEND fixed "${block}")
endforeach()

string(REPLACE ";" "\n\n" fixed "${fixed}")
string(REPLACE "<SEMICOLON>" ";" fixed "${fixed}")
file(WRITE "${TTL}" "${fixed}")
