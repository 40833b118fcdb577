// The plug-in as LV2 hosts built on the LV2 library (Ardour among them) meet it: the
// bundle's description as they list and sort it, and the plug-in's notify port while audio
// runs, which must carry values only for properties the host lets the user set (Ardour
// warns at every other). The framework's LV2 host takes only writable parameters, so this
// test drives the plug-in through the LV2 library directly.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C"
{
#include "lilv/lilv/lilv.h"
#include "lv2/atom/forge.h"
#include "lv2/atom/util.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/patch/patch.h"
#include "lv2/urid/urid.h"
}

namespace QLM::Hosting
{
namespace
{

// The meter is left out on purpose. A set compares without regard to order, which RDF statements
// do not have.
const std::set<std::string> kControls = { "Power", "Gain", "PeakRedc", "Mode", "VULevel" };

// Joins plug-in URI and parameter name with a colon: with a URI of urn:x, "Gain" becomes
// urn:x:Gain.
std::string iriOf (const char* suffix) { return (artefacts().lv2Uri + ":" + suffix).toStdString(); }

/** A URID map as a host keeps one: every URI gets the next number. */
struct UridMap
{
    UridMap()
    {
        // The handle points back at this object, so a UridMap must stay where it was constructed;
        // a copy would still map into the original's table.
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& table = static_cast<UridMap*> (handle)->ids;
            // emplace() leaves a known URI's entry alone, so asking again returns the same number.
            // With two entries in the table a new URI gets 3. Counting starts at 1 because LV2
            // reserves 0 for "no URID".
            return table.emplace (uri, (LV2_URID) table.size() + 1).first->second;
        };
    }

    LV2_URID operator() (const char* uri) { return map.map (map.handle, uri); }

    // Reverse lookup by walking the table; an id that was never mapped gives an empty string.
    std::string uriOf (LV2_URID id) const
    {
        for (const auto& [uri, mapped] : ids)
            if (mapped == id)
                return uri;

        return {};
    }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map;
};

/** The LV2 library's view of the bundle under test. */
struct Lv2World
{
    Lv2World()
    {
        // The trailing slash matters: LV2 bundle URIs name a directory, and relative URIs in the
        // bundle's data resolve against it.
        const auto path = artefacts().lv2Bundle.getFullPathName() + "/";
        auto* bundle = lilv_new_file_uri (world, nullptr, path.toRawUTF8());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        auto* uri = lilv_new_uri (world, artefacts().lv2Uri.toRawUTF8());
        // Just this one bundle was loaded, so an installed copy cannot be picked up instead. The
        // result is null when the bundle does not describe the URI, and it belongs to the world,
        // so it is not freed separately.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Lv2World() { lilv_world_free (world); }

    /** The plug-in's values of `property`, as text (a URI's text for a URI). */
    std::set<std::string> values (const char* property) const
    {
        // Needs a non-null plugin, which the tests assert first. Strings are copied into the set
        // because the node texts die with the nodes freed below.
        std::set<std::string> result;
        auto* predicate = lilv_new_uri (world, property);
        auto* nodes = lilv_plugin_get_value (plugin, predicate);

        LILV_FOREACH (nodes, i, nodes)
        result.insert (lilv_node_as_string (lilv_nodes_get (nodes, i)));

        lilv_nodes_free (nodes);
        lilv_node_free (predicate);
        return result;
    }

    bool portIs (const LilvPort* port, const char* classUri) const
    {
        auto* node = lilv_new_uri (world, classUri);
        const bool is = lilv_port_is_a (plugin, port, node);
        lilv_node_free (node);
        return is;
    }

    // Initialised before the constructor body runs, which already needs the world to load the
    // bundle.
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
};

std::set<std::string> iris (const std::set<std::string>& suffixes)
{
    std::set<std::string> result;

    for (const auto& s : suffixes)
        result.insert (iriOf (s.c_str()));

    return result;
}

TEST (Lv2Description, OffersTheControlsToSetAndReadAndNotTheMeter)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr) << "no plug-in " << artefacts().lv2Uri << " in " << artefacts().lv2Bundle.getFullPathName();

    // Equality fails both for a missing control and for an extra property, so a meter that slipped
    // into the bundle would show up here.
    EXPECT_EQ (lv2.values (LV2_PATCH__writable), iris (kControls));
    EXPECT_EQ (lv2.values (LV2_PATCH__readable), iris (kControls));
}

TEST (Lv2Description, DeclaresTheClassVersionMakerAndDescriptionHostsList)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    EXPECT_EQ (lv2.values ("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"),
               (std::set<std::string>{ LV2_CORE__Plugin, LV2_CORE__CompressorPlugin }));

    // 3.0.0: LV2's minor 0 marks an experimental plug-in and an odd one a development build.
    EXPECT_EQ (lv2.values (LV2_CORE__minorVersion), std::set<std::string>{ "300" });
    EXPECT_EQ (lv2.values (LV2_CORE__microVersion), std::set<std::string>{ "0" });

    // Takes ownership of the node, as these getters return one the caller must free. A missing
    // value becomes "(none)", which lets the e-mail check below assert absence.
    const auto text = [] (LilvNode* node)
    {
        const std::string result = node != nullptr ? lilv_node_as_string (node) : "(none)";
        lilv_node_free (node);
        return result;
    };
    EXPECT_EQ (text (lilv_plugin_get_author_name (lv2.plugin)), "Quillmoor Audio");
    EXPECT_EQ (text (lilv_plugin_get_author_homepage (lv2.plugin)), "https://quillmoor-audio.example");
    EXPECT_EQ (text (lilv_plugin_get_author_email (lv2.plugin)), "(none)");

    const auto description = lv2.values ("http://usefulinc.com/ns/doap#description");
    // Asserted rather than expected, because the lines below dereference begin().
    ASSERT_EQ (description.size(), 1u);
    EXPECT_GT (description.begin()->size(), 40u) << *description.begin();
    EXPECT_EQ (description.begin()->find ('\n'), std::string::npos);
    EXPECT_EQ (lv2.values ("http://www.w3.org/2000/01/rdf-schema#comment"), description);
}

/** The plug-in run block by block as an LV2 host runs it, reading patch:Set messages from
    its notify port. */
class Lv2Host
{
public:
    static constexpr double kRate = 44100.0;
    static constexpr int kBlock = 512;
    static constexpr size_t kAtomCapacity = 65536;

    explicit Lv2Host (const Lv2World& lv2In)
        : lv2 (lv2In)
    {
        // The entries point at the members blockLength and minimumLength, so the host object must
        // not move while the plug-in can read them. The zeroed entry ends the list.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &minimumLength },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        mapFeature = { LV2_URID__map, &urid.map };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        // Promises that no block exceeds the maximum given in the options; run() keeps to it by
        // always passing kBlock frames.
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        instance = lilv_plugin_instantiate (lv2.plugin, kRate, features.data());

        // The port vectors stay empty, isValid() returns false and the destructor has nothing to
        // release.
        if (instance == nullptr)
            return;

        const auto numPorts = lilv_plugin_get_num_ports (lv2.plugin);
        // Both vectors get their final size before any port is connected. The plug-in keeps the
        // addresses of their elements, so growing them later would leave it with dangling
        // pointers.
        controls.resize (numPorts, 0.0f);
        audio.resize (numPorts);

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (lv2.plugin, p);
            const bool input = lv2.portIs (port, LV2_CORE__InputPort);

            if (lv2.portIs (port, LV2_CORE__AudioPort))
            {
                audio[p].resize (kBlock);
                lilv_instance_connect_port (instance, p, audio[p].data());
                (input ? audioInputs : audioOutputs).push_back (p);
            }
            else if (lv2.portIs (port, LV2_ATOM__AtomPort))
            {
                auto& buffer = input ? inputAtoms : outputAtoms;
                // Elements of uint64_t give the 8-byte alignment that atoms require; 65536 bytes
                // make 8192 of them.
                buffer.assign (kAtomCapacity / sizeof (uint64_t), 0);
                lilv_instance_connect_port (instance, p, buffer.data());
            }
            else
            {
                // Remaining ports are treated as control ports: one float each, starting at the
                // default the bundle declares, or 0 if it declares none. The null arguments skip
                // the minimum and maximum.
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (lv2.plugin, port, &defaultValue, nullptr, nullptr);
                controls[p] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
                lilv_instance_connect_port (instance, p, &controls[p]);
            }
        }

        lilv_instance_activate (instance);
    }

    ~Lv2Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    // run() writes into the input atoms and reads the output atoms, so both ports must exist
    // before it is called.
    bool isValid() const { return instance != nullptr && ! inputAtoms.empty() && ! outputAtoms.empty() && ! audioInputs.empty(); }

    /** Sends a parameter value with the next block, as a host's control does. */
    void set (const char* suffix, float value) { pending.emplace_back (iriOf (suffix), value); }

    /** One block of a sine at `amplitude`; returns every (property, value) the plug-in
        published during it. */
    std::vector<std::pair<std::string, float>> run (float amplitude)
    {
        // Comes first because it also initialises the forge, which the event loop below uses to
        // recognise objects.
        writeInputSequence();

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (outputAtoms.data());
        // Tells the plug-in how much room it has after the atom header: 65536 - 8 = 65528 bytes.
        // The plug-in overwrites size and type with its own sequence, so both are set again before
        // each block.
        out->atom.size = (uint32_t) (kAtomCapacity - sizeof (LV2_Atom));
        out->atom.type = urid (LV2_ATOM__Chunk);

        // The phase follows the running sample count. A block holds about 5.1 cycles of 440 Hz, so
        // restarting at zero would put a jump at every block boundary.
        for (const auto p : audioInputs)
            for (int i = 0; i < kBlock; ++i)
                audio[p][(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) (samples + i) / kRate);

        lilv_instance_run (instance, kBlock);
        samples += kBlock;

        std::vector<std::pair<std::string, float>> published;

        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            // The type is tested before otype is read, since the body is an object only if the
            // first test passes.
            if (! lv2_atom_forge_is_object_type (&forge, event->body.type) || object->body.otype != urid (LV2_PATCH__Set))
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Properties absent from the message leave their pointers null; the final 0 ends the
            // argument list.
            lv2_atom_object_get (object, urid (LV2_PATCH__property), &property, urid (LV2_PATCH__value), &value, 0);

            // The value types are confirmed before the casts, which would otherwise read a body of
            // another kind.
            if (property != nullptr && value != nullptr && property->type == urid (LV2_ATOM__URID) && value->type == urid (LV2_ATOM__Float))
                published.emplace_back (urid.uriOf (reinterpret_cast<const LV2_Atom_URID*> (property)->body),
                                        reinterpret_cast<const LV2_Atom_Float*> (value)->body);
        }

        return published;
    }

    /** The output audio of the last block, first channel. */
    const std::vector<float>& output() const { return audio[audioOutputs.front()]; }

private:
    void writeInputSequence()
    {
        // Starting afresh each block rewinds to the start of the buffer. With nothing pending this
        // still writes a valid empty sequence, so the previous block's messages are not delivered
        // twice.
        lv2_atom_forge_init (&forge, &urid.map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inputAtoms.data()), kAtomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& [iri, value] : pending)
        {
            LV2_Atom_Forge_Frame object;
            // All changes are stamped frame 0, the start of the block, which also keeps the events
            // in time order.
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urid (iri.c_str()));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }

        // Frames close in reverse order of opening: each object inside the loop, the sequence
        // last.
        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();
    }

    // Held by reference, so the Lv2World must outlive the host; the test declares it first.
    const Lv2World& lv2;
    UridMap urid;
    int32_t blockLength = kBlock, minimumLength = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<uint32_t> audioInputs, audioOutputs;
    // Buffers handed to the plug-in by address; the constructor sizes them once and later code
    // changes just their contents.
    std::vector<uint64_t> inputAtoms, outputAtoms;
    std::vector<std::pair<std::string, float>> pending;
    LV2_Atom_Forge forge{};
    juce::int64 samples = 0;
};

TEST (Lv2Notify, CarriesValuesOnlyForPropertiesTheHostLetsTheUserSet)
{
    const Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);
    Lv2Host host (lv2);
    ASSERT_TRUE (host.isValid());

    // Queued here and delivered with the first block that run() processes.
    host.set ("Gain", 0.5f);
    host.set ("PeakRedc", 0.8f);

    const auto writable = lv2.values (LV2_PATCH__writable);
    // Counts per property, so a stray one gives a single failure with its total instead of one per
    // value.
    std::map<std::string, int> strangers;
    double peak = 0.0;
    // 88200 / 512 truncates to 172 blocks, just under two seconds for each amplitude.
    const int blocks = (int) (2.0 * Lv2Host::kRate) / Lv2Host::kBlock;

    // A loud passage that the cell levels, then silence while it recovers: the meter moves
    // all the while, and none of it may reach the notify port.
    for (const auto amplitude : { 0.5f, 0.0f })
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (const auto& [property, value] : host.run (amplitude))
                if (writable.count (property) == 0)
                    ++strangers[property];

            for (const auto x : host.output())
                peak = std::max (peak, (double) std::abs (x));
        }
    }

    // Guards against an empty pass: a plug-in that did nothing would publish no stray values
    // either.
    EXPECT_GT (peak, 0.01) << "the plug-in processed the tone";

    for (const auto& [property, count] : strangers)
        ADD_FAILURE() << count << " values of " << property << ", which is not writable";
}

} // namespace
} // namespace QLM::Hosting
