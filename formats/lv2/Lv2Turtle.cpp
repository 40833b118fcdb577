// Writes the LV2 bundle's Turtle files (manifest.ttl, dsp.ttl, ui.ttl, presets.ttl) into the
// folder it is given, from the same parameter table and factory programs the plug-in is
// built from, so the Turtle cannot drift from the binary.
//   opx7_lv2_turtle BUNDLE_FOLDER BINARY_NAME

#include "Lv2Ports.h"

#include <OPX7HostMeter.h>
#include <OPX7Programs.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#ifndef OPX7_VERSION
    #error "OPX7_VERSION must give the product's version as major.minor.patch"
#endif

namespace
{
using namespace QLM;
using namespace QLM::Lv2;

constexpr const char* maker = "Quillmoor Audio";
constexpr const char* makerHomepage = "https://quillmoor-audio.example";
constexpr const char* licence = "https://spdx.org/licenses/GPL-3.0-only";
constexpr const char* summary = "Optical leveling amplifier: a circuit model of a program-dependent compressor and limiter";

const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                             "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                             "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The text goes in unescaped, so it must hold no space or angle bracket. A bare file name becomes
// a reference relative to the Turtle file it stands in.
std::string iri (const std::string& uri) { return "<" + uri + ">"; }

/** A number as Turtle reads a decimal: never in exponent form, always with a point. */
std::string decimal (double value)
{
    char text[64];
    // Six decimals are kept, so anything nearer zero than half a millionth comes out as zero.
    std::snprintf (text, sizeof (text), "%.6f", value);
    std::string s = text;

    // Strips trailing zeros but keeps the one right after the point: 0.5 goes from 0.500000 to
    // 0.5, and 40 from 40.000000 to 40.0.
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.')
        s.pop_back();

    return s;
}

std::string quoted (const std::string& text)
{
    std::string out = "\"";

    for (const char c : text)
    {
        // Unescaped, these two would end the string or start an escape. Line breaks pass through
        // as they are, so labels and comments must be one line.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }

    return out + "\"";
}

/** Factory program k's URI: zero-padded, so hosts that order presets by URI keep the
    programs' order. */
std::string presetUri (int k)
{
    char number[8];
    // k counts from 0 and the name from 1: program 0 is preset01, program 9 is preset10. Two
    // digits keep URI order equal to program order up to 99 programs; preset100 would sort before
    // preset11.
    std::snprintf (number, sizeof (number), "%02d", k + 1);
    return std::string (pluginUri) + ":preset" + number;
}

/** LV2 has no major version (a new major takes a new URI), and an odd minor or micro marks a
    development build: major and minor make the even minor 100·major + 2·minor (3.0.0 is
    300.0, 3.1.2 is 302.4), which grows with every release as LV2 requires. */
bool lv2Version (int& minor, int& micro)
{
    int major = 0, productMinor = 0, patch = 0;

    // All three numbers must be there; text after the third is ignored. On failure minor and micro
    // are left untouched.
    if (std::sscanf (OPX7_VERSION, "%d.%d.%d", &major, &productMinor, &patch) != 3)
        return false;

    // The product's minor must stay below 50, or versions collide: 3.50 would give 400, the same
    // as 4.0.
    minor = 100 * major + 2 * productMinor;
    micro = 2 * patch;
    return true;
}

// Returns one bracketed port with no separator after it; the caller places the commas. channel
// counts from 1, and the group URI must match a group that dspTurtle() declares.
std::string audioPort (uint32_t index, bool input, int channel)
{
    std::ostringstream s;
    const char* direction = input ? "in" : "out";
    s << "[\n\t\ta lv2:" << (input ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
      << "\t\tlv2:index " << index << " ;\n"
      << "\t\tlv2:symbol \"audio_" << direction << "_" << channel << "\" ;\n"
      << "\t\tlv2:name \"Audio " << (input ? "In " : "Out ") << channel << "\" ;\n"
      << "\t\tpg:group " << iri (std::string (pluginUri) + (input ? ":input" : ":output")) << " ;\n"
      << "\t\tlv2:designation pg:" << (channel == 1 ? "left" : "right") << " ;\n\t]";
    return s.str();
}

// The index comes from controlPort(), which the running instance also uses to find its ports, so
// both sides agree on the numbering. Default and range are in shown units, not normalised ones.
std::string controlPortOf (const OPX7Parameters::Description& control)
{
    std::ostringstream s;
    s << "[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << controlPort (control.index) << " ;\n"
      << "\t\tlv2:symbol \"" << control.symbol << "\" ;\n"
      << "\t\tlv2:name " << quoted (control.label) << " ;\n"
      << "\t\trdfs:comment " << quoted (control.comment) << " ;\n"
      << "\t\tlv2:default " << decimal (control.shownDefault()) << " ;\n"
      << "\t\tlv2:minimum " << decimal (control.shownMinimum()) << " ;\n"
      << "\t\tlv2:maximum " << decimal (control.shownMaximum());

    // The maximum above is left without a semicolon, because both this block and the closing line
    // begin with one.
    if (control.isChoice())
    {
        s << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";

        for (int k = 0; k < control.numChoices; ++k)
            s << (k > 0 ? " , " : "") << "[\n\t\t\trdfs:label " << quoted (control.choiceLabels[k]) << " ;\n\t\t\trdf:value " << k << "\n\t\t]";
    }

    s << " ;\n\t]";
    return s.str();
}

std::string dspTurtle (const std::string& binary)
{
    int minor = 0, micro = 0;
    // The result needs no test: main() has already turned away a version that does not parse.
    lv2Version (minor, micro);

    std::ostringstream s;
    s << prefixes;

    // The groups are subjects of their own, each ended by a full stop before the plug-in's begins;
    // audioPort() and the main input and output properties below refer to them by the same URIs.
    for (const bool input : { true, false })
        s << iri (std::string (pluginUri) + (input ? ":input" : ":output")) << "\n"
          << "\ta pg:StereoGroup , pg:" << (input ? "InputGroup" : "OutputGroup") << " ;\n"
          << "\tlv2:name \"" << (input ? "Input" : "Output") << "\" ;\n"
          << "\tlv2:symbol \"" << (input ? "input" : "output") << "\" .\n\n";

    // From here to the last full stop is a single statement about the plug-in. Its port list stays
    // open at the end of this chain, so the remaining ports can join it with commas.
    s << iri (pluginUri) << "\n"
      << "\ta lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n"
      << "\tlv2:binary " << iri (binary) << " ;\n"
      << "\tdoap:name \"OPX-7\" ;\n"
      << "\tdoap:license " << iri (licence) << " ;\n"
      << "\tdoap:maintainer [\n\t\tfoaf:name " << quoted (maker) << " ;\n\t\tfoaf:homepage " << iri (makerHomepage) << " ;\n\t] ;\n"
      << "\trdfs:comment " << quoted (summary) << " ;\n"
      << "\tlv2:minorVersion " << minor << " ;\n"
      << "\tlv2:microVersion " << micro << " ;\n"
      << "\tlv2:requiredFeature urid:map ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufs:boundedBlockLength ;\n"
      << "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n"
      << "\tlv2:extensionData state:interface ;\n"
      << "\tui:ui " << iri (uiUri) << " ;\n"
      << "\tpg:mainInput " << iri (std::string (pluginUri) + ":input") << " ;\n"
      << "\tpg:mainOutput " << iri (std::string (pluginUri) + ":output") << " ;\n"
      << "\tlv2:port " << audioPort (audioIn1, true, 1) << " , " << audioPort (audioIn2, true, 2) << " , "
      << audioPort (audioOut1, false, 1) << " , " << audioPort (audioOut2, false, 2);

    for (const auto& control : OPX7Parameters::table)
        s << " , " << controlPortOf (control);

    // These indices follow the controls: with n controls the meter is 4 + n, the latency 5 + n and
    // the bypass 6 + n, so adding a control moves all three. Each is marked optional to match
    // run(), which tests for a null port first. The latency's maximum is written by hand, so a
    // longer engine latency needs it raised too.
    s << " , [\n\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << gainReduction << " ;\n"
      << "\t\tlv2:symbol \"gain_reduction\" ;\n"
      << "\t\tlv2:name \"Gain Reduction\" ;\n"
      << "\t\trdfs:comment \"How far the cell has pulled the level down, after each block\" ;\n"
      << "\t\tlv2:default 0.0 ;\n"
      << "\t\tlv2:minimum 0.0 ;\n"
      << "\t\tlv2:maximum " << decimal (OPX7HostMeter::shownMaximumDb) << " ;\n"
      << "\t\tunits:unit units:db ;\n"
      << "\t\tlv2:portProperty lv2:connectionOptional ;\n"
      << "\t] , [\n\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << latency << " ;\n"
      << "\t\tlv2:symbol \"latency\" ;\n"
      << "\t\tlv2:name \"Latency\" ;\n"
      << "\t\tlv2:designation lv2:latency ;\n"
      << "\t\tlv2:minimum 0 ;\n"
      << "\t\tlv2:maximum 32 ;\n"
      << "\t\tunits:unit units:frame ;\n"
      << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n"
      << "\t] , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << enabled << " ;\n"
      << "\t\tlv2:symbol \"enabled\" ;\n"
      << "\t\tlv2:name \"Enabled\" ;\n"
      << "\t\tlv2:designation lv2:enabled ;\n"
      << "\t\tlv2:default 1 ;\n"
      << "\t\tlv2:minimum 0 ;\n"
      << "\t\tlv2:maximum 1 ;\n"
      << "\t\tlv2:portProperty lv2:toggled , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n"
      << "\t] .\n";
    return s.str();
}

// Instance access hands the panel a pointer to the plug-in's instance, so both must run in one
// process; requiring it rules out hosts that cannot do that.
std::string uiTurtle()
{
    std::ostringstream s;
    s << prefixes << iri (uiUri) << "\n"
      << "\tlv2:requiredFeature ui:idleInterface , ui:parent , " << iri (instanceAccessUri) << " ;\n"
      << "\tlv2:optionalFeature ui:resize , ui:noUserResize , ui:touch , opts:options , urid:map ;\n"
      << "\tlv2:extensionData ui:idleInterface , ui:resize ;\n"
      << "\topts:supportedOption ui:scaleFactor .\n";
    return s.str();
}

std::string presetsTurtle()
{
    std::ostringstream s;
    s << prefixes;

    for (int k = 0; k < OPX7Programs::count; ++k)
    {
        const auto& program = OPX7Programs::factory[k];
        s << iri (presetUri (k)) << "\n\ta pset:Preset ;\n\tlv2:appliesTo " << iri (pluginUri) << " ;\n"
          << "\trdfs:label " << quoted (program.name) << " ;\n\tlv2:port ";

        // A preset's values must be in the port's shown units, while the programs store normalised
        // ones, hence the conversion. The comma is left out for index 0 alone, so that control
        // must come first in the table.
        for (const auto& control : OPX7Parameters::table)
            s << (control.index > 0 ? " , " : "") << "[\n\t\tlv2:symbol \"" << control.symbol << "\" ;\n\t\tpset:value "
              << decimal (control.shownFromNormalised (program.values[control.index])) << "\n\t]";

        s << " .\n\n";
    }

    return s.str();
}

// Hosts read the manifest to discover what the bundle offers and follow rdfs:seeAlso for the rest,
// so it stays short. The file names given there must be those main() writes, and the preset URIs
// those of presetsTurtle().
std::string manifestTurtle (const std::string& binary)
{
    std::ostringstream s;
    s << prefixes << iri (pluginUri) << "\n\ta lv2:Plugin ;\n\tlv2:binary " << iri (binary) << " ;\n\trdfs:seeAlso <dsp.ttl> .\n\n"
      << iri (uiUri) << "\n\ta ui:X11UI ;\n\tlv2:binary " << iri (binary) << " ;\n\trdfs:seeAlso <ui.ttl> .\n\n";

    for (int k = 0; k < OPX7Programs::count; ++k)
        s << iri (presetUri (k)) << "\n\ta pset:Preset ;\n\tlv2:appliesTo " << iri (pluginUri) << " ;\n\trdfs:seeAlso <presets.ttl> .\n\n";

    return s.str();
}

bool writeFile (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so a full disk shows up in the test below instead of
    // going unnoticed in the destructor.
    out.close();

    if (! out)
    {
        std::cerr << "opx7_lv2_turtle: cannot write " << path << "\n";
        return false;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    int minor = 0, micro = 0;

    // The version is tested before anything is written, so a malformed one also ends with the
    // usage text and code 2.
    if (argc != 3 || ! lv2Version (minor, micro))
    {
        std::cerr << "usage: opx7_lv2_turtle BUNDLE_FOLDER BINARY_NAME\n";
        return 2;
    }

    const std::string folder = argv[1];
    const std::string binary = argv[2];

    // Stops at the first file that fails, leaving those before it in place; the folder must
    // already exist, since opening a file does not create it.
    const bool written = writeFile (folder + "/manifest.ttl", manifestTurtle (binary))
                         && writeFile (folder + "/dsp.ttl", dspTurtle (binary))
                         && writeFile (folder + "/ui.ttl", uiTurtle())
                         && writeFile (folder + "/presets.ttl", presetsTurtle());
    return written ? 0 : 1;
}
