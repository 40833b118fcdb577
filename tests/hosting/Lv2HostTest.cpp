// The plug-in as LV2 hosts built on the LV2 library (Ardour and jalv among them) meet it: the
// bundle's Turtle files as they read them, its presets and saved sessions restored as they
// restore them, and its ports connected and run as they run them. Nothing here goes through
// the framework's LV2 host, which shows only part of this.

#include "HostedPlugin.h"
#include "fixtures/UridMap.h"

#include <OPX7HostMeter.h>
#include <OPX7ParameterTable.h>
#include <OPX7Programs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Drives the LV2 bundle through lilv and checks what its Turtle declares and what its instances
// compute. Lv2World loads the bundle and holds the URID map. Lv2Host borrows both, instantiates
// the plug-in and connects its ports, so the world must outlive its hosts. A test writes control
// values through port(), runs audio through play(), and moves state with save(), restore() and
// savedControls(). Control values take effect with a run, so a test plays before it saves. Most
// sound checks compare samples exactly, either with a second instance or with the hosted VST3.
extern "C"
{
#include "lilv/lilv/lilv.h"
#include "lv2/atom/atom.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/presets/presets.h"
#include "lv2/state/state.h"
#include "lv2/units/units.h"
#include "lv2/urid/urid.h"
}

namespace QLM::Hosting
{
namespace
{

namespace Controls = QLM::OPX7Parameters;

constexpr double kRate = 44100.0;
// Both the block length play() uses by default and the maxBlockLength an Lv2Host offers by
// default, so a default host stays within the limit it announced.
constexpr int kBlock = 512;
// In samples. The same count is expected at each tested rate, as the upper bound of the latency
// port, and as the exact shift of the signal when the plug-in is disabled.
constexpr int kLatency = 32;

const char* const kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
const char* const kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
const char* const kRdfsComment = "http://www.w3.org/2000/01/rdf-schema#comment";

// Joins the plug-in's URI and a suffix with a colon: "StateString" gives the URI followed by
// ":StateString". Preset URIs and the key of the saved state are both built this way.
std::string iriOf (const char* suffix) { return (artefacts().lv2Uri + ":" + suffix).toStdString(); }

// Copies the text out of the node, so the result stays valid after a temporary Node is freed at
// the end of the calling expression. Null becomes "(none)", which lets a test expect the absence
// of a value as plain text.
std::string textOf (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : "(none)"; }

using Node = std::unique_ptr<LilvNode, decltype (&lilv_node_free)>;
using State = std::unique_ptr<LilvState, decltype (&lilv_state_free)>;

using Test::UridMap;

/** The LV2 library's view of the bundle under test, and of nothing else installed. */
struct Lv2World
{
    Lv2World()
    {
        // The trailing slash matters: lilv takes a bundle as a directory URI, and relative file
        // names in its manifest resolve against that directory.
        const auto path = artefacts().lv2Bundle.getFullPathName() + "/";
        auto* bundle = lilv_new_file_uri (world, nullptr, path.toRawUTF8());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        // Null when the bundle has no plug-in of that URI. The tests assert on it right after
        // building the world, before calling the helpers that pass it on to lilv. The temporary
        // URI node lives until the lookup has finished.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (artefacts().lv2Uri.toRawUTF8()).get());
    }

    // Frees the plug-in description along with the world. Hosts and preset nodes are declared
    // after the world in the tests, so they are destroyed before it.
    ~Lv2World() { lilv_world_free (world); }

    // A copy would free the same lilv world a second time.
    Lv2World (const Lv2World&) = delete;
    Lv2World& operator= (const Lv2World&) = delete;

    // The returned Node owns what lilv allocated. Callers either keep it or use it within a single
    // expression, at whose end it is freed.
    Node uri (const char* text) const { return { lilv_new_uri (world, text), &lilv_node_free }; }

    /** The plug-in's values of `property`, as text (a URI's text for a URI). */
    std::set<std::string> values (const char* property) const
    {
        // A set, since the order of the values means nothing here. Comparing it whole also catches
        // a value the bundle should not declare.
        std::set<std::string> result;
        auto* nodes = lilv_plugin_get_value (plugin, uri (property).get());

        LILV_FOREACH (nodes, i, nodes)
        result.insert (lilv_node_as_string (lilv_nodes_get (nodes, i)));

        lilv_nodes_free (nodes);
        return result;
    }

    // Copies the texts but leaves the collection to the caller, who still has to free it. values()
    // above frees its own because it fetched them itself.
    static std::set<std::string> texts (const LilvNodes* nodes)
    {
        std::set<std::string> result;

        LILV_FOREACH (nodes, i, nodes)
        result.insert (lilv_node_as_string (lilv_nodes_get (nodes, i)));

        return result;
    }

    bool portIs (const LilvPort* port, const char* classUri) const { return lilv_port_is_a (plugin, port, uri (classUri).get()); }

    bool portHas (const LilvPort* port, const char* propertyUri) const { return lilv_port_has_property (plugin, port, uri (propertyUri).get()); }

    /** The port's one value of `predicate` as text, "(none)" without one. */
    std::string portValue (const LilvPort* port, const char* predicate) const
    {
        // lilv_port_get returns a new node the caller must free, or null when the port lacks the
        // property; textOf turns the null into "(none)".
        Node value (lilv_port_get (plugin, port, uri (predicate).get()), &lilv_node_free);
        return textOf (value.get());
    }

    // Initialised before the constructor body runs, which already needs it to load the bundle.
    LilvWorld* world = lilv_world_new();
    // Borrowed from the world, so it is not freed on its own.
    const LilvPlugin* plugin = nullptr;

    /** The host's one map, which every instance and every state it loads share. */
    mutable UridMap urid;
};

/** The plug-in run as an LV2 host runs it: every port connected to a buffer of its own, the
    controls at the defaults the bundle's Turtle gives. */
class Lv2Host
{
public:
    // Samples in each audio buffer, and so the longest block play() may run. The longest in the
    // tests is 8192, which fills a buffer exactly.
    static constexpr int kCapacity = 8192;

    /** `offeredBlock` is the maxBlockLength of the host's options; 0 offers no options. */
    explicit Lv2Host (const Lv2World& lv2In, double rateIn = kRate, int offeredBlock = kBlock)
        : lv2 (lv2In)
        , urid (lv2In.urid)
        , rate (rateIn)
        , blockLength (offeredBlock)
    {
        // The first entry points at the blockLength member rather than holding a copy, so that
        // member must stay in place while the plug-in can read the options. The zeroed entry ends
        // the array.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        // The three features are members because the feature list holds their addresses, and that
        // list is used again by save(), restore() and savedControls() long after construction.
        mapFeature = { LV2_URID__map, &urid.feature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature };

        // A bounded block length is a promise that needs the maxBlockLength option beside it, so
        // the two are offered together. With offeredBlock 0 the plug-in gets the URID map alone.
        if (offeredBlock > 0)
            features.insert (features.end(), { &optionsFeature, &boundedFeature });

        // LV2 reads the feature list up to a null pointer, so this entry has to come last.
        features.push_back (nullptr);

        instance = lilv_plugin_instantiate (lv2.plugin, rate, features.data());

        // Leaves the port lists empty, so isValid() reports false and the destructor has nothing
        // to release.
        if (instance == nullptr)
            return;

        const auto numPorts = lilv_plugin_get_num_ports (lv2.plugin);
        // Sized once, before any port is connected: the plug-in keeps the addresses of these
        // elements, and a later resize could move them.
        values.resize (numPorts, 0.0f);
        audio.resize (numPorts);

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (lv2.plugin, p);
            const bool input = lv2.portIs (port, LV2_CORE__InputPort);
            // Ports are found by symbol from here on, so the tests do not depend on port numbers
            // except where they check the numbering itself.
            symbols[lilv_node_as_string (lilv_port_get_symbol (lv2.plugin, port))] = p;

            if (lv2.portIs (port, LV2_CORE__AudioPort))
            {
                // Only audio ports get a filled vector. port() relies on that: an empty vector
                // marks a control port.
                audio[p].assign (kCapacity, 0.0f);
                lilv_instance_connect_port (instance, p, audio[p].data());
                (input ? audioInputs : audioOutputs).push_back (p);
            }
            else
            {
                LilvNode* defaultValue = nullptr;
                // Hands over a new node for the default, or null if the bundle gives none, in
                // which case the port starts at 0. Freeing null afterwards does nothing.
                lilv_port_get_range (lv2.plugin, port, &defaultValue, nullptr, nullptr);
                values[p] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
                lilv_instance_connect_port (instance, p, &values[p]);

                if (input)
                    controlInputs.insert (p);
            }
        }

        // Comes after the loop so that each port has its buffer before the plug-in is activated,
        // and before the first run.
        lilv_instance_activate (instance);
    }

    ~Lv2Host()
    {
        // Deactivation mirrors the activation at the end of the constructor and has to precede
        // freeing the instance.
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    // The plug-in holds addresses inside this object, and the feature list points at its members;
    // a copy would share the instance and free it twice.
    Lv2Host (const Lv2Host&) = delete;
    Lv2Host& operator= (const Lv2Host&) = delete;

    // play() indexes the first two audio inputs and outputs without checking, so a test asserts
    // this before playing.
    bool isValid() const { return instance != nullptr && audioInputs.size() == 2 && audioOutputs.size() == 2; }

    /** The buffer of the control port `symbol`, input or output. */
    float& port (const std::string& symbol)
    {
        // The reference returned is the very buffer connected to the plug-in. Writing to it sets
        // the value the next run reads; reading an output such as "gain_reduction" gives what the
        // last run wrote.
        const auto found = symbols.find (symbol);

        if (found == symbols.end() || ! audio[found->second].empty())
        {
            // An unknown symbol, or that of an audio port, fails the test but still yields a float
            // to write to, so the calling expression can finish.
            ADD_FAILURE() << "no control port " << symbol;
            static float nowhere;
            return nowhere;
        }

        return values[found->second];
    }

    /** `signal` through the plug-in in blocks of the lengths in `pattern`, over and over. */
    juce::AudioBuffer<float> play (const juce::AudioBuffer<float>& signal, const std::vector<int>& pattern = { kBlock })
    {
        juce::AudioBuffer<float> output (2, signal.getNumSamples());
        size_t next = 0;

        for (int start = 0; start < signal.getNumSamples();)
        {
            // Takes the next length of the pattern, starting over at its end, and cuts the last
            // block to what is left. With 44433 samples in blocks of 4096, ten full blocks cover
            // 40960 and the eleventh has 3473.
            const int length = std::min (pattern[next++ % pattern.size()], signal.getNumSamples() - start);

            for (size_t c = 0; c < 2; ++c)
                std::copy_n (signal.getReadPointer ((int) c, start), length, audio[audioInputs[c]].begin());

            lilv_instance_run (instance, (uint32_t) length);

            for (size_t c = 0; c < 2; ++c)
                output.copyFrom ((int) c, start, audio[audioOutputs[c]].data(), length);

            if (start == 0)
                latencyAfterFirstRun = port ("latency");

            start += length;
        }

        return output;
    }

    /** The latency port's value after the first run of the last play(). */
    float latencyAfterFirstRun = -1.0f;

    /** A snapshot as a host saves one: the plug-in's state and the input controls' values. */
    State save()
    {
        // Collects the plug-in's own state through its state interface, and the port values
        // through portValue with this host as its user pointer. The null arguments are the
        // directories for files, which this state is saved without.
        return { lilv_state_new_from_instance (lv2.plugin, instance, &urid.feature, nullptr, nullptr, nullptr, nullptr, &portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data()),
                 &lilv_state_free };
    }

    /** `state` as a host restores it; `withPorts` false keeps the port values the host had,
        as a host does that restores the plug-in's state on its own. */
    void restore (const LilvState* state, bool withPorts = true)
    {
        // Without a setter lilv has no way to write port values, so the ports keep what the host
        // had and only the plug-in's own state is restored.
        lilv_state_restore (state, instance, withPorts ? &setPortValue : nullptr, this, 0, features.data());
    }

    /** The controls in the state the plug-in saves now, on the panel's scale, by symbol. */
    std::map<std::string, float> savedControls()
    {
        // Asks the plug-in directly instead of going through lilv's snapshot, so the result shows
        // what the plug-in stored and not what the host's ports hold.
        const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

        if (state == nullptr)
        {
            ADD_FAILURE() << "no state interface";
            return {};
        }

        // The store callback is a plain C function pointer, so its lambda cannot capture anything.
        // This struct carries the host, for its URID map, and the text to fill.
        struct Saved
        {
            Lv2Host& host;
            std::string text;
        } saved{ *this, {} };

        state->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
            {
                auto& s = *static_cast<Saved*> (handle);

                // Takes only the state string, and only as an atom string; other properties are
                // passed over and still reported as stored. The copy stops at the first zero byte
                // or at the given size, whichever comes first.
                if (key == s.host.urid (iriOf ("StateString").c_str()) && type == s.host.urid (LV2_ATOM__String))
                    s.text.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));

                return LV2_STATE_SUCCESS;
            },
            &saved,
            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
            features.data());

        return controlsIn (saved.text);
    }

    /** The controls of a base-64 "VC2!" chunk, on the panel's scale, by symbol. */
    static std::map<std::string, float> controlsIn (const std::string& base64)
    {
        juce::MemoryBlock chunk;

        // MemoryBlock reads its own base-64 form, which puts the size before the data. The chunk
        // has an 8-byte header starting with "VC2!", so anything of 8 bytes or fewer holds no
        // text.
        if (! chunk.fromBase64Encoding (base64) || chunk.getSize() <= 8 || std::memcmp (chunk.getData(), "VC2!", 4) != 0)
        {
            ADD_FAILURE() << "not a state chunk: " << base64;
            return {};
        }

        const auto* text = static_cast<const char*> (chunk.getData()) + 8;
        // The text need not end in a zero byte within the chunk, so its length is bounded by the
        // bytes left after the header.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) strnlen (text, chunk.getSize() - 8)));
        std::map<std::string, float> result;

        if (xml == nullptr)
        {
            ADD_FAILURE() << "no XML in the state chunk";
            return result;
        }

        // Matches the stored ids against the parameter table and files the values under port
        // symbols, which lets them be compared with port settings. A Gain stored as 0.62 becomes
        // "gain" 62, while a Mode stored as 1 stays 1. Ids the table does not know are ignored.
        for (const auto* element : xml->getChildWithTagNameIterator ("PARAM"))
            for (const auto& control : Controls::table)
                if (element->getStringAttribute ("id") == control.id)
                {
                    // The tree holds a knob's value normalised and a choice's position.
                    const auto stored = (float) element->getDoubleAttribute ("value");
                    result[control.symbol] = control.isChoice() ? stored : control.shownFromNormalised (stored);
                }

        return result;
    }

private:
    static const void* portValue (const char* symbol, void* user, uint32_t* size, uint32_t* type)
    {
        auto& host = *static_cast<Lv2Host*> (user);
        const auto found = host.symbols.find (symbol);

        // Null tells lilv there is no value to save. Outputs such as the latency are left out this
        // way, since restoring them would mean nothing.
        if (found == host.symbols.end() || host.controlInputs.count (found->second) == 0)
            return nullptr;

        *size = sizeof (float);
        *type = host.urid (LV2_ATOM__Float);
        // Points into the live port values, so no memory changes hands.
        return &host.values[found->second];
    }

    // As jalv does: a value for a port the plug-in no longer has (the framework's wrapper had
    // a free-wheeling port) is passed over.
    static void setPortValue (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
    {
        auto& host = *static_cast<Lv2Host*> (user);
        const auto found = host.symbols.find (symbol);

        if (found == host.symbols.end() || host.controlInputs.count (found->second) == 0)
            return;

        auto& target = host.values[found->second];

        // Port values may come as float, double or int, depending on how the state was written,
        // and all are converted to the port's float. The type and the size must both match before
        // the bytes are read.
        if (type == host.urid (LV2_ATOM__Float) && size == sizeof (float))
            std::memcpy (&target, value, sizeof (float));
        else if (type == host.urid (LV2_ATOM__Double) && size == sizeof (double))
            target = (float) *static_cast<const double*> (value);
        else if (type == host.urid (LV2_ATOM__Int) && size == sizeof (int32_t))
            target = (float) *static_cast<const int32_t*> (value);
        else
            ADD_FAILURE() << "a value of " << symbol << " of another type";
    }

    // A reference, as is the URID map below: URIDs mean something only within one map, so the
    // instance and the states it restores must share it.
    const Lv2World& lv2;
    UridMap& urid;
    double rate;
    // Kept as int32_t because the options describe it to the plug-in as an atom Int of that size.
    int32_t blockLength;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    std::map<std::string, uint32_t> symbols;
    std::set<uint32_t> controlInputs;
    std::vector<float> values;
    std::vector<std::vector<float>> audio;
    std::vector<uint32_t> audioInputs, audioOutputs;
};

using Settings = std::map<std::string, float>;

/** `signal` through a fresh instance whose control ports the host has set to `settings`. */
juce::AudioBuffer<float> playWithPorts (const Lv2World& lv2, const Settings& settings, const juce::AudioBuffer<float>& signal)
{
    Lv2Host host (lv2);
    // Not an ASSERT, which returns without a value and so cannot stand in a function that returns
    // a buffer.
    EXPECT_TRUE (host.isValid());

    for (const auto& [symbol, value] : settings)
        host.port (symbol) = value;

    return host.play (signal);
}

/** Every control of `expected` in `controls`, on the panel's scale, and no other. */
void expectControls (const Settings& controls, const Settings& expected)
{
    // Equal sizes, together with finding each expected symbol below, rule out extra controls as
    // well as missing ones.
    EXPECT_EQ (controls.size(), expected.size());

    for (const auto& [symbol, value] : expected)
    {
        const auto found = controls.find (symbol);

        if (found == controls.end())
            ADD_FAILURE() << "no " << symbol << " in the state";
        else
            EXPECT_NEAR (found->second, value, 1.0e-3f) << symbol;
    }
}

//==============================================================================
TEST (Lv2Description, DeclaresTheClassVersionAndMakerHostsList)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr) << "no plug-in " << artefacts().lv2Uri << " in " << artefacts().lv2Bundle.getFullPathName();

    EXPECT_EQ (lv2.values (kRdfType), (std::set<std::string>{ LV2_CORE__Plugin, LV2_CORE__CompressorPlugin, "http://usefulinc.com/ns/doap#Project" }));
    EXPECT_EQ (textOf (Node (lilv_plugin_get_name (lv2.plugin), &lilv_node_free).get()), "OPX-7");

    // 3.0.0: LV2's minor 0 marks an experimental plug-in and an odd one a development build.
    EXPECT_EQ (lv2.values (LV2_CORE__minorVersion), std::set<std::string>{ "300" });
    EXPECT_EQ (lv2.values (LV2_CORE__microVersion), std::set<std::string>{ "0" });

    EXPECT_EQ (textOf (Node (lilv_plugin_get_author_name (lv2.plugin), &lilv_node_free).get()), "Quillmoor Audio");
    EXPECT_EQ (textOf (Node (lilv_plugin_get_author_homepage (lv2.plugin), &lilv_node_free).get()), "https://quillmoor-audio.example");
    EXPECT_EQ (textOf (Node (lilv_plugin_get_author_email (lv2.plugin), &lilv_node_free).get()), "(none)");

    const auto description = lv2.values (kRdfsComment);
    // Exactly one comment, so the dereference of begin() below has something to read.
    ASSERT_EQ (description.size(), 1u);
    EXPECT_GT (description.begin()->size(), 40u) << *description.begin();
    EXPECT_EQ (description.begin()->find ('\n'), std::string::npos);
}

TEST (Lv2Description, RequiresTheUridMapAlone)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    auto* required = lilv_plugin_get_required_features (lv2.plugin);
    // Compares the whole set: a further required feature would keep the plug-in from loading in
    // hosts that do not offer it.
    EXPECT_EQ (Lv2World::texts (required), std::set<std::string>{ LV2_URID__map });
    lilv_nodes_free (required);
}

TEST (Lv2Description, DescribesEachPortAsTheParameterTableDoes)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    struct Expected
    {
        std::string symbol, name;
        bool input, audio;
        float minimum = 0, maximum = 0, defaultValue = 0;
        bool enumeration = false, toggled = false, reportsLatency = false;
        std::vector<std::string> labels = {}; // for rdf:value 0, 1, ...
        std::string designation = "(none)", unit = "(none)";
    };

    // The position in this list is the port index the bundle must use: audio at 0 to 3, then the
    // controls in table order, then the three ports added after them.
    std::vector<Expected> expected = {
        { "audio_in_1", "Audio In 1", true, true },
        { "audio_in_2", "Audio In 2", true, true },
        { "audio_out_1", "Audio Out 1", false, true },
        { "audio_out_2", "Audio Out 2", false, true },
    };

    for (const auto& control : Controls::table)
        expected.push_back ({ control.symbol, control.label, true, false, control.shownMinimum(), control.shownMaximum(), control.shownDefault(), control.isChoice(), false, false, std::vector<std::string> (control.choiceLabels, control.choiceLabels + control.numChoices) });

    expected.push_back ({ "gain_reduction", "Gain Reduction", false, false, 0.0f, OPX7HostMeter::shownMaximumDb, 0.0f, false, false, false, {}, "(none)", LV2_UNITS__db });
    expected.push_back ({ "latency", "Latency", false, false, 0.0f, (float) kLatency, 0.0f, false, false, true, {}, LV2_CORE__latency, LV2_UNITS__frame });
    expected.push_back ({ "enabled", "Enabled", true, false, 0.0f, 1.0f, 1.0f, false, true, false, {}, LV2_CORE_PREFIX "enabled" });

    ASSERT_EQ (lilv_plugin_get_num_ports (lv2.plugin), expected.size());

    for (uint32_t index = 0; index < expected.size(); ++index)
    {
        const auto& row = expected[index];
        SCOPED_TRACE ("port " + std::to_string (index) + " " + row.symbol);
        const auto* port = lilv_plugin_get_port_by_index (lv2.plugin, index);
        ASSERT_NE (port, nullptr);

        EXPECT_EQ (textOf (lilv_port_get_symbol (lv2.plugin, port)), row.symbol);
        EXPECT_EQ (textOf (Node (lilv_port_get_name (lv2.plugin, port), &lilv_node_free).get()), row.name);
        EXPECT_EQ (lv2.portIs (port, LV2_CORE__InputPort), row.input);
        EXPECT_EQ (lv2.portIs (port, LV2_CORE__OutputPort), ! row.input);
        EXPECT_EQ (lv2.portIs (port, LV2_CORE__AudioPort), row.audio);
        EXPECT_EQ (lv2.portIs (port, LV2_CORE__ControlPort), ! row.audio);

        if (row.audio)
            continue;

        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (lv2.plugin, port, &defaultValue, &minimum, &maximum);
        // Takes ownership before the assertions, which return from the test when they fail and
        // would otherwise leak the nodes.
        const Node ownedDefault (defaultValue, &lilv_node_free), ownedMinimum (minimum, &lilv_node_free), ownedMaximum (maximum, &lilv_node_free);
        ASSERT_TRUE (minimum != nullptr && maximum != nullptr);
        EXPECT_EQ (lilv_node_as_float (minimum), row.minimum);
        EXPECT_EQ (lilv_node_as_float (maximum), row.maximum);

        // An output has no default a host would use.
        if (row.input)
        {
            ASSERT_NE (defaultValue, nullptr);
            EXPECT_EQ (lilv_node_as_float (defaultValue), row.defaultValue);
        }

        EXPECT_EQ (lv2.portHas (port, LV2_CORE__enumeration), row.enumeration);
        EXPECT_EQ (lv2.portHas (port, LV2_CORE__toggled), row.toggled);
        EXPECT_EQ (lv2.portHas (port, LV2_CORE__reportsLatency), row.reportsLatency);
        EXPECT_EQ (lv2.portValue (port, LV2_CORE__designation), row.designation);
        EXPECT_EQ (lv2.portValue (port, LV2_UNITS__unit), row.unit);

        // Labels are placed by their value, so the order in which lilv lists the points does not
        // matter. A gap stays "(missing)" and fails the comparison; a repeated value shows up in
        // the count below.
        std::vector<std::string> labels (row.labels.size(), "(missing)");
        auto* points = lilv_port_get_scale_points (lv2.plugin, port);
        size_t numPoints = 0;

        LILV_FOREACH (scale_points, i, points)
        {
            const auto* point = lilv_scale_points_get (points, i);
            const auto value = lilv_node_as_float (lilv_scale_point_get_value (point));
            ++numPoints;

            if (value >= 0.0f && value < (float) labels.size() && value == std::floor (value))
                labels[(size_t) value] = lilv_node_as_string (lilv_scale_point_get_label (point));
            else
                ADD_FAILURE() << "a scale point at " << value;
        }

        lilv_scale_points_free (points);
        EXPECT_EQ (numPoints, row.labels.size());
        EXPECT_EQ (labels, row.labels);
    }

    // With the five controls at 4 to 8 and gain_reduction at 9, latency is port 10. lilv finds it
    // by its properties, as a host does, not by its symbol.
    EXPECT_EQ (lilv_plugin_get_latency_port_index (lv2.plugin), 10u);
}

//==============================================================================
TEST (Lv2Presets, EachSoundsLikeTheFactoryProgramOfItsIndex)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    // Hosts find the presets as the resources related to the plug-in, and list them by label.
    auto* related = lilv_plugin_get_related (lv2.plugin, lv2.uri (LV2_PRESETS__Preset).get());
    std::vector<std::string> uris;

    LILV_FOREACH (nodes, i, related)
    uris.push_back (lilv_node_as_uri (lilv_nodes_get (related, i)));

    lilv_nodes_free (related);
    // lilv promises no useful order. The numbers in the URIs are padded to two digits, so sorting
    // the text also sorts by program index.
    std::sort (uris.begin(), uris.end());
    ASSERT_EQ (uris.size(), (size_t) OPX7Programs::count);

    HostedFormat vst3 (vst3Format());
    ASSERT_TRUE (vst3.isValid()) << vst3.error();

    const auto signal = passage (kRate, (int) kRate);
    juce::AudioBuffer<float> first;

    for (int k = 0; k < OPX7Programs::count; ++k)
    {
        const auto& uri = uris[(size_t) k];
        SCOPED_TRACE (uri);
        // Program 0 is "preset01", program 8 "preset09" and program 9 "preset10".
        EXPECT_EQ (uri, iriOf (("preset" + std::string (k < 9 ? "0" : "") + std::to_string (k + 1)).c_str()));

        const auto preset = lv2.uri (uri.c_str());
        // The manifest may only point to the file that describes a preset, so its data is loaded
        // before the label and the state are looked up.
        lilv_world_load_resource (lv2.world, preset.get());
        auto* labels = lilv_world_find_nodes (lv2.world, preset.get(), lv2.uri (kRdfsLabel).get(), nullptr);
        EXPECT_EQ (Lv2World::texts (labels), std::set<std::string>{ OPX7Programs::factory[k].name });
        lilv_nodes_free (labels);

        // A fresh instance for each preset, as with the VST3 below, so no filter or gain history
        // from the previous program reaches the comparison.
        Lv2Host host (lv2);
        ASSERT_TRUE (host.isValid());
        const State state (lilv_state_new_from_world (lv2.world, &lv2.urid.feature, preset.get()), &lilv_state_free);
        ASSERT_NE (state, nullptr);
        host.restore (state.get());
        const auto played = host.play (signal);

        auto plugin = vst3.createInstance (kRate, kBlock);
        ASSERT_NE (plugin, nullptr) << vst3.error();
        plugin->setRateAndBufferSizeDetails (kRate, kBlock);
        plugin->prepareToPlay (kRate, kBlock);

        // This host hands a program change to the plug-in with a block after the first.
        processSilence (*plugin, 0);
        plugin->setCurrentProgram (k);
        processSilence (*plugin, 0);
        auto reference = signal;

        for (int start = 0; start < reference.getNumSamples(); start += kBlock)
        {
            // Refers to a slice of the reference buffer instead of copying it, so processing
            // replaces the signal in place. One second is 86 full blocks and a last one of 68
            // samples.
            juce::AudioBuffer<float> block (reference.getArrayOfWritePointers(), 2, start, std::min (kBlock, reference.getNumSamples() - start));
            process (*plugin, block);
        }

        const auto [count, at] = differences (played, reference);
        EXPECT_EQ (count, 0) << "first difference at sample " << at;

        // Otherwise the programs could all be sounding like the defaults in both.
        if (k == 0)
            first = played;
        else
            EXPECT_GT (differences (first, played).first, 0) << "sounds like the first preset";
    }
}

//==============================================================================
TEST (Lv2Ports, GainReductionFollowsTheLevel)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    struct Row
    {
        const char* name;
        float amplitude, peakReduction, fewestDb, mostDb;
    };

    // An amplitude of 0.501 is 20 log10 (0.501), about -6 dBFS. The silent row has 0 as both its
    // bounds, so its reading must be exactly 0.
    const Row rows[] = {
        { "a 1 kHz sine at -6 dBFS, peak reduction 80", 0.501f, 80.0f, 3.0f, OPX7HostMeter::shownMaximumDb },
        { "silence, peak reduction 0", 0.0f, 0.0f, 0.0f, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Lv2Host host (lv2);
        ASSERT_TRUE (host.isValid());
        host.port ("peak_reduction") = row.peakReduction;

        juce::AudioBuffer<float> tone (2, (int) (0.5 * kRate));

        for (int i = 0; i < tone.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                tone.setSample (c, i, row.amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / kRate));

        host.play (tone);
        // The output port holds what the last block wrote, so this is the reading at the end of
        // the half second and not an average over it.
        const float reading = host.port ("gain_reduction");
        std::cout << row.name << ": gain reduction " << reading << " dB after 0.5 s\n";
        EXPECT_GE (reading, row.fewestDb);
        EXPECT_LE (reading, row.mostDb);
    }
}

TEST (Lv2Ports, EnabledOffPassesTheInputDelayedByTheLatency)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);
    Lv2Host host (lv2);
    ASSERT_TRUE (host.isValid());

    // Settings that would change the sound if they took part.
    host.port ("enabled") = 0.0f;
    host.port ("peak_reduction") = 80.0f;
    host.port ("gain") = 70.0f;

    const auto signal = passage (kRate, (int) kRate);
    const auto played = host.play (signal);
    int wrong = 0, first = -1;

    // The first 32 samples must be zero, and sample i must equal input sample i - 32 exactly. Only
    // the first mismatch is remembered, while the count goes on.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            if (played.getSample (c, i) != (i < kLatency ? 0.0f : signal.getSample (c, i - kLatency)) && wrong++ == 0)
                first = i;

    EXPECT_EQ (wrong, 0) << "first wrong sample at " << first;
}

TEST (Lv2Ports, AnyBlockSizeSoundsLikeBlocksOf512)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    const Settings leveling{ { "gain", 50.0f }, { "peak_reduction", 70.0f }, { "mode", 1.0f } };
    // The extra 333 samples make the length no multiple of 512, so the reference run ends in a
    // short block too, of 401 samples.
    const auto signal = passage (kRate, (int) kRate + 333);
    const auto reference = playWithPorts (lv2, leveling, signal);

    struct Row
    {
        const char* name;
        std::vector<int> pattern;
    };

    const Row rows[] = {
        { "1", { 1 } },
        { "7", { 7 } },
        { "4096", { 4096 } },
        { "8192", { 8192 } },
        { "varying", { 1, 300, 4096, 7, 64, 2048, 13, 1000 } },
    };

    for (const auto& row : rows)
    {
        for (const bool offered : { true, false })
        {
            // A host that says, says its largest block; one that does not may run any.
            if (offered && row.pattern == std::vector<int>{ 8192 })
                continue;

            SCOPED_TRACE (std::string ("blocks of ") + row.name + (offered ? ", maxBlockLength offered" : ", no options"));
            // Offers the longest block of the pattern, 4096 for the varying one, so the runs keep
            // the promise made to the plug-in. 0 offers no options at all.
            Lv2Host host (lv2, kRate, offered ? *std::max_element (row.pattern.begin(), row.pattern.end()) : 0);
            ASSERT_TRUE (host.isValid());

            for (const auto& [symbol, value] : leveling)
                host.port (symbol) = value;

            const auto [count, first] = differences (host.play (signal, row.pattern), reference);
            EXPECT_EQ (count, 0) << "first difference at sample " << first;
        }
    }
}

TEST (Lv2Ports, RunsAtEveryCommonRateAndReportsTheLatency)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        Lv2Host host (lv2, rate);
        ASSERT_TRUE (host.isValid());
        host.port ("peak_reduction") = 80.0f;

        const auto played = host.play (passage (rate, (int) (0.25 * rate)));
        EXPECT_EQ (host.latencyAfterFirstRun, (float) kLatency);

        // Gathered into one flag, so a burst of NaNs gives one failure instead of thousands.
        bool finite = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < played.getNumSamples(); ++i)
                finite = finite && std::isfinite (played.getSample (c, i));

        EXPECT_TRUE (finite);
        // Silence is finite too, so the output must also carry some signal.
        EXPECT_GT (played.getMagnitude (0, played.getNumSamples()), 0.01f);
    }
}

//==============================================================================
TEST (Lv2State, ComesBackInASecondInstance)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    // None of them the default.
    const Settings settings{ { "power", 1.0f }, { "gain", 62.0f }, { "peak_reduction", 40.0f }, { "mode", 1.0f }, { "meter", 2.0f } };
    const auto signal = passage (kRate, (int) kRate / 2);

    Lv2Host source (lv2);
    ASSERT_TRUE (source.isValid());
    for (const auto& [symbol, value] : settings)
        source.port (symbol) = value;

    // The values reach the plug-in with a run, as they do in a session that plays.
    source.play (signal);
    const auto saved = source.save();
    ASSERT_NE (saved, nullptr);

    struct Row
    {
        const char* name;
        bool withPorts;
        Settings moved; // by the host after the restore, before the plug-in next runs
    };

    // The second row leaves the ports at values that contradict the state: the plug-in must not
    // take an untouched port for a change by the host. In the third, only gain departs from the
    // state, from 62 to 80.
    const Row rows[] = {
        { "with the port values, as hosts restore", true, {} },
        { "the plug-in's state alone, the ports left at their defaults", false, {} },
        { "then a control the host moves before the first run", true, { { "gain", 80.0f } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Lv2Host restored (lv2);
        ASSERT_TRUE (restored.isValid());
        restored.restore (saved.get(), row.withPorts);

        if (row.withPorts)
        {
            for (const auto& [symbol, value] : settings)
                EXPECT_EQ (restored.port (symbol), value) << symbol;
        }

        // Starts from the saved settings and takes on the host's moves, so it describes what
        // should be heard in each row, including the one whose ports still show the defaults.
        auto heard = settings;
        for (const auto& [symbol, value] : row.moved)
            heard[symbol] = restored.port (symbol) = value;

        const auto [count, first] = differences (restored.play (signal), playWithPorts (lv2, heard, signal));
        EXPECT_EQ (count, 0) << "first difference at sample " << first;
        // Read after playing, so it also shows that the first run left the restored controls in
        // place and took in the moved one.
        expectControls (restored.savedControls(), heard);
    }
}

TEST (Lv2State, RestoresASessionTheFrameworksWrapperSaved)
{
    const auto folder = juce::File (OPX7_TEST_DATA).getChildFile ("lv2-legacy");

    if (! folder.isDirectory())
        GTEST_SKIP() << "no saved session at " << folder.getFullPathName();

    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    // What the session's state.xml holds: Gain 0.62, PeakRedc 0.71, Mode Limit, VULevel Output.
    const Settings settings{ { "power", 1.0f }, { "gain", 62.0f }, { "peak_reduction", 71.0f }, { "mode", 1.0f }, { "meter", 2.0f } };
    const auto signal = passage (kRate, (int) kRate / 2);

    Lv2Host host (lv2);
    ASSERT_TRUE (host.isValid());
    // The name the state goes by in the Turtle file; lilv looks the description up under it.
    const auto subject = lv2.uri ("urn:opx7:legacy-state");
    const State state (lilv_state_new_from_file (lv2.world, &lv2.urid.feature, subject.get(), folder.getChildFile ("state.ttl").getFullPathName().toRawUTF8()),
                       &lilv_state_free);
    ASSERT_NE (state, nullptr);

    // The session holds no values for the control ports, which did not exist then: the
    // host's stay at the defaults, and must not undo the state.
    host.restore (state.get());
    const auto played = host.play (signal);

    const auto [count, first] = differences (played, playWithPorts (lv2, settings, signal));
    EXPECT_EQ (count, 0) << "first difference at sample " << first;

    // The sound alone could miss a control without audible effect, so the values the plug-in would
    // save now are compared as well.
    expectControls (host.savedControls(), settings);
}

} // namespace
} // namespace QLM::Hosting
