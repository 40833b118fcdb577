#pragma once

#include <OPX7ParameterTable.h>

#include <cstdint>

// The plug-in's LV2 identity: its URI (a compile definition, shared with the other formats'
// build) and the URIs derived from it, which stored sessions and presets name. The framework's
// wrapper used the same ones, so its sessions load here.
#ifndef OPX7_LV2_URI
    #error "OPX7_LV2_URI must name the plug-in's LV2 URI"
#endif

namespace QLM::Lv2
{

inline constexpr const char* pluginUri = OPX7_LV2_URI;
inline constexpr const char* uiUri = OPX7_LV2_URI ":UI";
/** The state chunk, in the framework's base-64 text of it, as an atom:String. */
inline constexpr const char* stateKey = OPX7_LV2_URI ":StateString";
/** A factory program's index, as an atom:Int: what the framework's presets stored. */
inline constexpr const char* programKey = OPX7_LV2_URI ":Program";
inline constexpr const char* instanceAccessUri = "http://lv2plug.in/ns/ext/instance-access";

/** Port indices: the audio ports where the framework's wrapper had them, then one control
    input per control in processor index order, the meter, the latency and the host's bypass. */
enum Port : uint32_t
{
    audioIn1 = 0,
    audioIn2,
    audioOut1,
    audioOut2,
    firstControl,
    gainReduction = firstControl + OPX7Parameters::count,
    latency,
    enabled,
    numPorts
};

constexpr uint32_t controlPort (int index) { return firstControl + (uint32_t) index; }
constexpr bool isControlPort (uint32_t port) { return port >= firstControl && port < gainReduction; }
constexpr int controlIndex (uint32_t port) { return (int) (port - firstControl); }

} // namespace QLM::Lv2
