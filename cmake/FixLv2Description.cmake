# Run after the framework writes an LV2 bundle's dsp.ttl (cmake -P), with
#   TTL          the dsp.ttl to rewrite
#   METERS       the IRIs, without prefix, of the parameters that are meters
#   VERSION      the product's version, major.minor.patch
#   DESCRIPTION  the one-line description hosts show
#   LICENSE      the licence's IRI
#
# JUCE 7.0.5 lists every parameter as patch:writable and patch:readable, meters included,
# so hosts offer a meter as a control the user can drag and that never moves. LV2 has no
# read-only parameter that hosts display (Ardour registers the writable ones and warns at
# every value it receives for any other), so the plug-in sends no meter values there, and
# each METERS parameter is taken out of the description altogether.
#
# JUCE 7.0.5 also writes a choice parameter's range and default in item units (0 .. items-1)
# but its scale points at normalised positions (0, 0.5, 1 for three items), so a host
# labels a three-way choice wrongly: the default of a 0..2 selector shows the last item.
# This rewrites the k-th scale point of every enumerated parameter to minimum + k·step,
# the value the plug-in actually maps to that item. Two-item choices are unchanged.
#
# Hosts sort and label plug-ins by the rest: the class (a compressor, as the VST3's
# Fx|Dynamics), the version, the maker and the description, where the framework writes a
# generic lv2:Plugin, version 0.0 (which LV2 reserves for experimental plug-ins that hosts
# should hide), an empty mail address and the product's name.

if(NOT TTL OR NOT EXISTS "${TTL}")
    message(FATAL_ERROR "FixLv2Description: TTL must name an existing dsp.ttl")
endif()

file(READ "${TTL}" text)

foreach(variable IN ITEMS VERSION DESCRIPTION LICENSE)
    if(NOT ${variable})
        message(FATAL_ERROR "FixLv2Description: ${variable} must be set")
    endif()
endforeach()
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "FixLv2Description: VERSION ${VERSION} is not major.minor.patch")
endif()
# LV2 has no major version (a new major takes a new URI), and an odd minor or micro marks a
# development build: the product's major and minor make the even minor 100·major + 2·minor
# (3.0.0 is 300.0, 3.1.2 is 302.4), which grows with every release as LV2 requires.
math(EXPR lv2Minor "100 * ${CMAKE_MATCH_1} + 2 * ${CMAKE_MATCH_2}")
math(EXPR lv2Micro "2 * ${CMAKE_MATCH_3}")

# Removes the METERS from the comma-separated list that follows `property`.
function(remove_meters_from property)
    string(FIND "${text}" "${property}" listStart)
    if(listStart EQUAL -1)
        message(FATAL_ERROR "FixLv2Description: no ${property} list in ${TTL}")
    endif()
    string(SUBSTRING "${text}" 0 ${listStart} before)
    string(SUBSTRING "${text}" ${listStart} -1 list)
    string(FIND "${list}" " ;" listEnd)
    string(SUBSTRING "${list}" ${listEnd} -1 after)
    string(SUBSTRING "${list}" 0 ${listEnd} list)
    foreach(iri IN LISTS METERS)
        # An item is followed by " ," unless it is the last, which follows one.
        string(REGEX REPLACE "[\n\t ]*plug:${iri} ," "" list "${list}")
        string(REGEX REPLACE " ,[\n\t ]*plug:${iri}$" "" list "${list}")
    endforeach()
    set(text "${before}${list}${after}" PARENT_SCOPE)
endfunction()

remove_meters_from("patch:writable")
remove_meters_from("patch:readable")

# The plug-in's own block: replaced field by field, each of which must be found once.
function(replace_once from to)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "FixLv2Description: no \"${from}\" in ${TTL}")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    set(text "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "\"" "\\\"" quotedDescription "${DESCRIPTION}")
replace_once("\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , lv2:CompressorPlugin ;\n\tdoap:license <${LICENSE}> ;\n\tdoap:name")
string(REGEX REPLACE "\tdoap:description \"[^\"\n]*\" ;" "\tdoap:description \"${quotedDescription}\" ;\n\trdfs:comment \"${quotedDescription}\" ;" text "${text}")
string(REGEX REPLACE "\tlv2:minorVersion [0-9]+ ;" "\tlv2:minorVersion ${lv2Minor} ;" text "${text}")
string(REGEX REPLACE "\tlv2:microVersion [0-9]+ ;" "\tlv2:microVersion ${lv2Micro} ;" text "${text}")
replace_once("\t\tfoaf:mbox <> ;\n" "")
string(REPLACE ";" "<SEMICOLON>" text "${text}")
string(REPLACE "\n\n" ";" blocks "${text}")

set(fixed "")
foreach(block IN LISTS blocks)
    set(isMeter FALSE)
    foreach(iri IN LISTS METERS)
        if(block MATCHES "^plug:${iri}\n")
            set(isMeter TRUE)
        endif()
    endforeach()
    if(isMeter)
        continue()
    endif()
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
