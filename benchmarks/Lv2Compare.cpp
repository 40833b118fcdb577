// Times LV2 plug-ins side by side in one small host, so OPX-7's cost can be read against a
// peer's on the same signal, the same machine and the same moment: each plug-in runs the
// whole signal once per round, the rounds interleave (A, B, A, B, ...), and the figure is
// the CPU time of this (the processing) thread inside the block loop only.
//
//   opx7_lv2_compare [--rate HZ] [--block N] [--seconds S] [--rounds N]
//                    --plugin URI [--label NAME] [--set NAME=VALUE ...]
//                    --plugin URI [--label NAME] [--set NAME=VALUE ...] ...
//
// The first plug-in is the subject; every other one is a peer it is compared with. NAME in
// --set is a control input port's symbol, or a parameter the plug-in declares writable
// (patch:writable, set with a patch:Set message before the first timed block), by its full
// URI or by the part after its last ':', '#' or '/'. The plug-ins are found on LV2_PATH.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

// ---------------------------------------------------------------------------------------
// The features the plug-ins ask of a host.

class UridMap
{
public:
    // Ids run 1, 2, 3 in the order URIs first arrive: the first URI gets 1, asking for it again
    // gives 1, and the next new one gets 2. Zero is not handed out, which LV2 keeps to mean "no
    // URID".
    LV2_URID map (const char* uri)
    {
        // Both directions take this lock, because unmap must not index the deque while map is
        // growing it from another thread.
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        // The string is stored first and the new size becomes its id, so id n sits at uris[n - 1].
        // unmap relies on that, so entries must not be removed or reordered.
        uris.emplace_back (uri);
        const auto id = (LV2_URID) uris.size();
        ids.emplace (uris.back(), id);
        return id;
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // An id that was not issued, 0 included, gives null instead of an out-of-range read;
        // logVPrintf counts on that for unknown message types.
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    // The handle is this object's address, and a lambda without captures converts to the plain C
    // function pointer LV2 expects. The map must therefore stay alive and in place as long as a
    // plug-in may call it; the mutex member already rules out copying.
    LV2_URID_Map mapFeature{ this, [] (LV2_URID_Map_Handle h, const char* uri)
                             { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature{ this, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                                 { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::mutex mutex;
    std::deque<std::string> uris; // a deque keeps every string where it is, so unmap's pointers stay valid
    std::unordered_map<std::string, LV2_URID> ids;
};

// The handle is the UridMap, not the Host, so the message type can be turned back into its URI. A
// type ending in "#Error" prints as "[plug-in Error]"; an unknown type, or one without '#', prints
// as "log". The count returned covers the message without that prefix.
int logVPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args)
{
    const char* kind = static_cast<UridMap*> (handle)->unmap (type);
    const char* hash = kind != nullptr ? std::strrchr (kind, '#') : nullptr;
    std::fprintf (stderr, "[plug-in %s] ", hash != nullptr ? hash + 1 : "log");
    return std::vfprintf (stderr, format, args);
}

// Packs its variable arguments into a va_list and leaves the work to logVPrintf, so both log entry
// points print alike.
int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const int written = logVPrintf (handle, type, format, args);
    va_end (args);
    return written;
}

// ---------------------------------------------------------------------------------------
// The signal: stereo pink noise whose level swings slowly, so a limiter or leveller keeps
// moving between idle and working hard.

struct Signal
{
    std::vector<float> left, right;
    // Measured on the scaled float samples, so the report compares an output with exactly what
    // went in: rmsLeft for plug-ins judged in mono, rmsStereo for the others.
    double rmsLeft = 0.0, rmsStereo = 0.0;
};

// One instance serves one channel, since the filter memory in b belongs to a single stream. The
// same seed repeats the same sequence, so separate runs of the program can be compared.
struct Pink
{
    explicit Pink (std::uint64_t seed)
        : state (seed)
    {
    }

    double white()
    {
        // A linear congruential step; the unsigned overflow is intended and acts as the modulus
        // 2^64.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 53 bits, as many as a double holds exactly, because the low bits of such a
        // generator are the least random. Dividing by 2^53 gives [0, 1), and the rest stretches
        // that to [-1, 1).
        return (double) (state >> 11) / (double) (1ull << 53) * 2.0 - 1.0;
    }

    // Paul Kellet's refined filter: within ±0.05 dB of −3 dB/octave above 9 Hz at 44.1 kHz.
    double next()
    {
        const double w = white();
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        // b[6] still holds the previous sample's contribution here. It is renewed after the sum,
        // and swapping the two lines would remove that one-sample delay and change the spectrum.
        const double out = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        return out;
    }

    std::uint64_t state;
    double b[7]{};
};

// RMS level in dBFS follows a sine between −30 and −6 with a period of 7 seconds.
Signal makeSignal (double rate, size_t length)
{
    Signal s;
    s.left.resize (length);
    s.right.resize (length);
    // Two fixed, different seeds give the channels different noise, so the signal is real stereo
    // and not one channel twice.
    Pink l (0x0b5e55edULL), r (0x5eed0f0aULL);
    std::vector<double> rawL (length), rawR (length);
    double sum = 0.0;

    for (size_t i = 0; i < length; ++i)
    {
        rawL[i] = l.next();
        rawR[i] = r.next();
        sum += rawL[i] * rawL[i] + rawR[i] * rawR[i];
    }

    // One RMS over both channels, hence the factor 2. The noise has to be generated in full before
    // it can be scaled, which is why there are two passes.
    const double rawRms = std::sqrt (sum / (2.0 * (double) length));
    const double pi = 3.141592653589793;
    double sumL = 0.0, sumR = 0.0;

    for (size_t i = 0; i < length; ++i)
    {
        // The level starts at -18 dB, reaches -6 after 1.75 s and -30 after 5.25 s. At -18 dB with
        // a raw RMS of 2, the gain is 0.126 / 2 = 0.063.
        const double db = -18.0 + 12.0 * std::sin (2.0 * pi * (double) i / (rate * 7.0));
        const double gain = std::pow (10.0, db / 20.0) / rawRms;
        s.left[i] = (float) (rawL[i] * gain);
        s.right[i] = (float) (rawR[i] * gain);
        sumL += (double) s.left[i] * s.left[i];
        sumR += (double) s.right[i] * s.right[i];
    }

    s.rmsLeft = std::sqrt (sumL / (double) length);
    s.rmsStereo = std::sqrt ((sumL + sumR) / (2.0 * (double) length));
    return s;
}

// ---------------------------------------------------------------------------------------
// One hosted plug-in.

struct Setting
{
    std::string name;
    float value = 0.0f;
};

// One --plugin group of the command line. An empty label means the plug-in's own name is used.
// Each Plugin keeps a reference to its Request, so the list must not change once plug-ins exist.
struct Request
{
    std::string uri, label;
    std::vector<Setting> settings;
};

struct Config
{
    double rate = 44100.0;
    int block = 256;
    double seconds = 60.0;
    int rounds = 5;
    std::vector<Request> plugins;
};

// Counts the time the calling thread spends on a processor, so waiting and other threads' load
// stay out. Work a plug-in hands to threads of its own is not counted either.
double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// Holds what the hosted plug-ins share: configuration, lilv world, URI map and the feature array.
// The options and features point at members of this object, so it must not be copied or moved
// after construction and has to outlive the plug-ins.
class Host
{
public:
    Host (const Config& c, LilvWorld* w, UridMap& u)
        : config (c)
        , world (w)
        , urids (u)
    {
        log.handle = &urids;
        log.printf = logPrintf;
        log.vprintf = logVPrintf;

        // The minimum, maximum and nominal length options all point at this one value, because
        // each run gets exactly this many samples.
        maxBlock = (int32_t) config.block;
        // The same number of bytes as the smallest atom buffer connectPorts allocates, so the
        // announced sequence size is one the buffers really have. Change the two together.
        atomCapacity = 65536;
        const auto atomInt = urids.map (LV2_ATOM__Int);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &atomCapacity },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids.map (LV2_ATOM__Float), &sampleRate },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        // The option entry holds only the address of this member, so filling it after the table is
        // fine as long as it happens before a plug-in is instantiated.
        sampleRate = (float) config.rate;

        // Every block is full (the signal is whole blocks), so the fixed-length promise holds.
        featureList = {
            { LV2_URID__map, &urids.mapFeature },
            { LV2_URID__unmap, &urids.unmapFeature },
            { LV2_OPTIONS__options, options.data() },
            { LV2_BUF_SIZE__boundedBlockLength, nullptr },
            { LV2_BUF_SIZE__fixedBlockLength, nullptr },
            { LV2_LOG__log, &log },
        };

        // A power of two has a single bit set: 256 & 255 is 0, while 96 & 95 is 64. With 96-sample
        // blocks the feature is left out, and a plug-in that requires it is refused.
        if ((config.block & (config.block - 1)) == 0)
            featureList.push_back ({ LV2_BUF_SIZE__powerOf2BlockLength, nullptr });

        // The addresses are taken only after the last push_back, because growing featureList would
        // move its elements and leave these pointers dangling.
        for (auto& f : featureList)
            features.push_back (&f);

        // LV2 has no count for this array; the null entry marks its end.
        features.push_back (nullptr);
    }

    bool provides (const char* uri) const
    {
        // The last two URIs are accepted as requirements although they are not in the array handed
        // to the plug-ins.
        return std::any_of (featureList.begin(), featureList.end(), [uri] (const LV2_Feature& f)
                            { return std::strcmp (f.URI, uri) == 0; })
               || std::strcmp (uri, LV2_CORE__hardRTCapable) == 0 || std::strcmp (uri, LV2_CORE__isLive) == 0;
    }

    const LV2_Feature* const* featureArray() const { return features.data(); }
    const Config& config;
    LilvWorld* world;
    UridMap& urids;

private:
    int32_t maxBlock = 0, atomCapacity = 0;
    float sampleRate = 0.0f;
    LV2_Log_Log log{};
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features;
};

// Owns one lilv node and frees it when the scope ends, also when an exception leaves it. Copying
// is deleted because two owners would free the same node twice.
struct Node
{
    explicit Node (LilvNode* n)
        : node (n)
    {
    }
    ~Node() { lilv_node_free (node); }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    LilvNode* node;
};

// One instance from lookup to release. The constructor goes as far as activation; process() may
// then be called repeatedly, and the plug-in's internal state carries over from call to call,
// since nothing deactivates it in between.
class Plugin
{
public:
    Plugin (Host& h, const Request& r)
        : host (h)
        , request (r)
    {
        Node uri (lilv_new_uri (host.world, request.uri.c_str()));
        // The description found here belongs to the lilv world, so the destructor releases the
        // instance but not this pointer.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (host.world), uri.node);

        if (plugin == nullptr)
            throw std::runtime_error ("plug-in not found on LV2_PATH: " + request.uri);

        Node name (lilv_plugin_get_name (plugin));
        // Set before the checks and the port setup, because their error messages carry the label.
        label = ! request.label.empty() ? request.label : lilv_node_as_string (name.node);
        checkFeatures();
        instance = lilv_plugin_instantiate (plugin, host.config.rate, host.featureArray());

        if (instance == nullptr)
            throw std::runtime_error ("could not instantiate " + request.uri);

        // The order matters: connectPorts builds the symbol table and the atom buffers,
        // applySettings looks names up in them and writes the values, and activation follows once
        // the ports have somewhere to point.
        connectPorts();
        applySettings();
        lilv_instance_activate (instance);
    }

    ~Plugin()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    /** Runs the whole signal through in blocks, returning the thread's CPU seconds spent in
        the loop, and leaves the output in `out`. */
    double process (const Signal& in, std::vector<float>& outL, std::vector<float>& outR)
    {
        const auto block = (uint32_t) host.config.block;
        const size_t length = in.left.size();
        const double start = threadSeconds();

        // The signal's length must be a multiple of the block, and both outputs must be at least
        // that long, because each pass hands the plug-in a full block at this offset.
        for (size_t offset = 0; offset < length; offset += block)
        {
            // The ports are pointed straight into the long buffers, at offset 512 to sample 512
            // and so on, so no copying enters the measured time. A plug-in with one channel leaves
            // the second buffer unconnected.
            if (audioIn.size() >= 1)
                lilv_instance_connect_port (instance, audioIn[0], const_cast<float*> (in.left.data() + offset));
            if (audioIn.size() >= 2)
                lilv_instance_connect_port (instance, audioIn[1], const_cast<float*> (in.right.data() + offset));
            if (audioOut.size() >= 1)
                lilv_instance_connect_port (instance, audioOut[0], outL.data() + offset);
            if (audioOut.size() >= 2)
                lilv_instance_connect_port (instance, audioOut[1], outR.data() + offset);

            prepareAtomBuffers();
            lilv_instance_run (instance, block);
            // The run has delivered the settings, so from the next block on this input is emptied
            // like the others. Without this line the same patch:Set events would be sent again in
            // every block.
            pending = nullptr;
        }

        return threadSeconds() - start;
    }

    std::string label;
    // True when either direction has fewer than two main channels; main then measures the left
    // channel alone.
    bool mono = false;

private:
    void checkFeatures()
    {
        LilvNodes* required = lilv_plugin_get_required_features (plugin);

        LILV_FOREACH (nodes, i, required)
        {
            const char* feature = lilv_node_as_uri (lilv_nodes_get (required, i));

            if (! host.provides (feature))
            {
                lilv_nodes_free (required);
                throw std::runtime_error (label + " requires a feature this host lacks: " + feature);
            }
        }

        lilv_nodes_free (required);
    }

    struct AtomBuffer
    {
        std::vector<uint64_t> storage; // 8-byte aligned, as atoms must be
        bool input = false;
        LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (storage.data()); }
        // In bytes, header included, whereas storage is counted in 8-byte words.
        uint32_t capacity() const { return (uint32_t) (storage.size() * sizeof (uint64_t)); }
    };

    void connectPorts()
    {
        // Mapped here, not in each block's preparation: a lookup there builds and hashes a
        // string inside the timed loop, a cost of the host's that only plug-ins with atom
        // ports paid (a tenth of OPX-7's figure at 16-sample blocks).
        sequenceType = urid (LV2_ATOM__Sequence);
        chunkType = urid (LV2_ATOM__Chunk);

        Node audio (lilv_new_uri (host.world, LV2_CORE__AudioPort));
        Node control (lilv_new_uri (host.world, LV2_CORE__ControlPort));
        Node atom (lilv_new_uri (host.world, LV2_ATOM__AtomPort));
        Node input (lilv_new_uri (host.world, LV2_CORE__InputPort));
        Node optional (lilv_new_uri (host.world, LV2_CORE__connectionOptional));
        Node minimumSize (lilv_new_uri (host.world, LV2_RESIZE_PORT__minimumSize));

        const uint32_t count = lilv_plugin_get_num_ports (plugin);
        // Sized once, before the loop, because each control port is connected to the address of
        // its own element. Resizing it later would leave the ports pointing at freed memory.
        controls.assign (count, 0.0f);
        std::vector<float> minimum (count), maximum (count), defaults (count);
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
        const auto block = (size_t) host.config.block;

        for (uint32_t p = 0; p < count; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            const bool isInput = lilv_port_is_a (plugin, port, input.node);

            if (lilv_port_is_a (plugin, port, audio.node))
            {
                // The first two audio ports in each direction, in port order, carry the signal;
                // process() connects them block by block, so they get no buffer here.
                if (isInput && audioIn.size() < 2)
                    audioIn.push_back (p);
                else if (! isInput && audioOut.size() < 2)
                    audioOut.push_back (p);
                else
                {
                    // A side-chain input gets silence; a further output gets a buffer of its own.
                    spare.emplace_back (block, 0.0f);
                    // Growing spare moves the inner vectors but not the samples they own, so
                    // addresses connected for earlier ports stay good.
                    lilv_instance_connect_port (instance, p, spare.back().data());
                }
            }
            else if (lilv_port_is_a (plugin, port, control.node))
            {
                // NaN marks a range value the plug-in does not state. An input starts at its
                // default, else at its minimum, else at 0: no default and a minimum of 0.5 gives
                // 0.5.
                controls[p] = isInput ? (std::isnan (defaults[p]) ? (std::isnan (minimum[p]) ? 0.0f : minimum[p]) : defaults[p]) : 0.0f;
                // Ties the symbol to the element connected below, so applySettings can turn a name
                // from the command line into the right float.
                controlIndex.emplace (symbol, p);
                controlIsInput.emplace (symbol, isInput);
                lilv_instance_connect_port (instance, p, &controls[p]);
            }
            else if (lilv_port_is_a (plugin, port, atom.node))
            {
                uint32_t size = 65536;
                LilvNodes* sizes = lilv_port_get_value (plugin, port, minimumSize.node);

                // A port may ask for more than 65536 bytes but cannot bring the buffer below that.
                if (sizes != nullptr && lilv_nodes_size (sizes) > 0)
                    size = std::max (size, (uint32_t) lilv_node_as_int (lilv_nodes_get_first (sizes)));

                lilv_nodes_free (sizes);
                // Rounds up to whole 8-byte words: a request for 65537 bytes becomes 8193 words,
                // or 65544 bytes.
                atoms.push_back ({ std::vector<uint64_t> ((size + 7) / 8), isInput });
                atomPorts.push_back (p);
            }
            else if (lilv_port_has_property (plugin, port, optional.node))
                lilv_instance_connect_port (instance, p, nullptr);
            else
                throw std::runtime_error (label + ": port " + symbol + " is of a kind this host does not feed");
        }

        if (audioIn.empty() || audioOut.empty())
            throw std::runtime_error (label + " has no audio input or output");

        mono = audioIn.size() < 2 || audioOut.size() < 2;

        // atoms and atomPorts grow together, so index i pairs a buffer with its port. Connecting
        // waits until the list is complete.
        for (size_t i = 0; i < atoms.size(); ++i)
            lilv_instance_connect_port (instance, atomPorts[i], atoms[i].sequence());

        // Gives every atom input a valid empty sequence before activation. No settings are pending
        // yet, so none is skipped.
        prepareAtomBuffers();
    }

    // An empty sequence in every input; every output offered its whole capacity, as the
    // atom extension asks of a host before each run.
    void prepareAtomBuffers()
    {
        for (auto& a : atoms)
        {
            auto* seq = a.sequence();

            if (a.input)
            {
                // This input still holds the settings written by applySettings; emptying it now
                // would lose them before the plug-in has seen them.
                if (&a == pending)
                    continue;

                // An atom's size leaves out its own header, so a sequence without events has the
                // size of its body, not 0.
                seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
                seq->atom.type = sequenceType;
                seq->body.unit = 0;
                seq->body.pad = 0;
            }
            else
            {
                // A 65536-byte buffer offers 65528 bytes after the 8-byte atom header. The plug-in
                // writes its own size and type over these when it runs, so they have to be
                // restored before each block.
                seq->atom.size = a.capacity() - (uint32_t) sizeof (LV2_Atom);
                seq->atom.type = chunkType;
            }
        }
    }

    LV2_URID urid (const char* uri)
    {
        auto found = uridCache.find (uri);

        if (found == uridCache.end())
            found = uridCache.emplace (uri, host.urids.map (uri)).first;

        return found->second;
    }

    // Control ports take their values now; writable parameters go as patch:Set events into
    // the control input sequence, which the first run (untimed warm-up) delivers.
    void applySettings()
    {
        std::vector<std::pair<std::string, float>> parameters;

        for (const auto& s : request.settings)
        {
            // Control port symbols are tried first, so a symbol wins over a writable parameter
            // with the same name.
            const auto port = controlIndex.find (s.name);

            if (port != controlIndex.end())
            {
                if (! controlIsInput[s.name])
                    throw std::runtime_error (label + ": " + s.name + " is an output");

                // The port is already connected to this element, so storing the value is enough
                // for the plug-in to read it on its first run.
                controls[port->second] = s.value;
                continue;
            }

            parameters.emplace_back (writableParameter (s.name), s.value);
        }

        if (parameters.empty())
            return;

        AtomBuffer* control = nullptr;

        // Takes the first atom input in port order as the way in for the parameters.
        for (auto& a : atoms)
            if (a.input && control == nullptr)
                control = &a;

        if (control == nullptr)
            throw std::runtime_error (label + " declares parameters but has no atom input to set them through");

        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &host.urids.mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control->storage.data()), control->capacity());
        LV2_Atom_Forge_Frame sequenceFrame;
        // Unit 0 means the events are stamped in frames. This overwrites the empty sequence
        // prepareAtomBuffers left in the buffer.
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

        // Each setting becomes one patch:Set object at frame 0, naming the parameter's URID and
        // then its value as a Float. The object's frame is popped before it goes out of scope,
        // because the forge keeps a pointer to every open frame.
        for (const auto& [uri, value] : parameters)
        {
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objectFrame, 0, urid (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, host.urids.map (uri.c_str()));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &objectFrame);
        }

        lv2_atom_forge_pop (&forge, &sequenceFrame);
        // Points into atoms, so that vector must not grow from here on. Marking the buffer keeps
        // prepareAtomBuffers from emptying it before the first run.
        pending = control;
    }

    std::string writableParameter (const std::string& name)
    {
        Node subject (lilv_new_uri (host.world, request.uri.c_str()));
        Node writable (lilv_new_uri (host.world, LV2_PATCH__writable));
        LilvNodes* found = lilv_world_find_nodes (host.world, subject.node, writable.node, nullptr);
        std::string match;

        LILV_FOREACH (nodes, i, found)
        {
            const std::string uri = lilv_node_as_uri (lilv_nodes_get (found, i));
            // Cuts after the last separator, so a parameter whose URI ends in "#gain" answers to
            // "gain" as well as to the full URI. The loop runs on after a match; if two URIs share
            // a tail, the later one is returned.
            const auto cut = uri.find_last_of (":#/");
            const std::string tail = cut == std::string::npos ? uri : uri.substr (cut + 1);

            if (uri == name || tail == name)
                match = uri;
        }

        lilv_nodes_free (found);

        if (match.empty())
            throw std::runtime_error (label + " has no control input or writable parameter named " + name);

        return match;
    }

    Host& host;
    // Refers to an element of the configuration's plug-in list, which stays unchanged while
    // plug-ins exist.
    const Request& request;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<uint32_t> audioIn, audioOut, atomPorts;
    std::vector<float> controls;
    std::vector<std::vector<float>> spare;
    std::vector<AtomBuffer> atoms;
    std::unordered_map<std::string, uint32_t> controlIndex;
    std::unordered_map<std::string, bool> controlIsInput;
    std::unordered_map<std::string, LV2_URID> uridCache;
    AtomBuffer* pending = nullptr; // the input holding the settings until the first run
    LV2_URID sequenceType = 0, chunkType = 0;
};

// ---------------------------------------------------------------------------------------

[[noreturn]] void usage (const char* why)
{
    std::fprintf (stderr,
                  "%s\nusage: opx7_lv2_compare [--rate HZ] [--block N] [--seconds S] [--rounds N]\n"
                  "           --plugin URI [--label NAME] [--set NAME=VALUE ...] [--plugin URI ...]\n",
                  why);
    // Exit code 2 is for a bad command line; failures while hosting and non-finite output end in
    // 1.
    std::exit (2);
}

Config parse (int argc, char** argv)
{
    Config c;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string
        {
            // Reading a value also moves i past it, so the outer loop goes on with the next
            // option.
            if (i + 1 >= argc)
                usage (("missing value after " + arg).c_str());
            return argv[++i];
        };

        if (arg == "--rate")
            c.rate = std::atof (value().c_str());
        else if (arg == "--block")
            c.block = std::atoi (value().c_str());
        else if (arg == "--seconds")
            c.seconds = std::atof (value().c_str());
        else if (arg == "--rounds")
            c.rounds = std::atoi (value().c_str());
        else if (arg == "--plugin")
            c.plugins.push_back ({ value(), "", {} });
        else if (arg == "--label" || arg == "--set")
        {
            // Both options belong to the latest --plugin, so one has to come first.
            if (c.plugins.empty())
                usage ((arg + " before any --plugin").c_str());

            const std::string v = value();

            if (arg == "--label")
                c.plugins.back().label = v;
            else
            {
                // Splits at the first '=': "gain=0.5" sets gain to 0.5, and "=0.5" is refused for
                // lack of a name.
                const auto eq = v.find ('=');

                if (eq == std::string::npos || eq == 0)
                    usage (("--set wants NAME=VALUE, not " + v).c_str());

                c.plugins.back().settings.push_back ({ v.substr (0, eq), (float) std::atof (v.c_str() + eq + 1) });
            }
        }
        else
            usage (("unknown argument " + arg).c_str());
    }

    if (c.plugins.empty())
        usage ("no --plugin given");
    // atof and atoi give 0 for text that is not a number, so a mistyped "--rate abc" also ends
    // here.
    if (c.rate < 8000.0 || c.block < 1 || c.seconds <= 0.0 || c.rounds < 1)
        usage ("rate, block, seconds or rounds out of range");

    return c;
}

// With withB false, b is not read and the divisor counts one channel, so a mono plug-in's unused
// right buffer cannot affect the figure.
double rmsOf (const std::vector<float>& a, const std::vector<float>& b, bool withB)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double) a[i] * a[i] + (withB ? (double) b[i] * b[i] : 0.0);
    return std::sqrt (sum / ((withB ? 2.0 : 1.0) * (double) a.size()));
}

bool allFinite (const std::vector<float>& a)
{
    return std::all_of (a.begin(), a.end(), [] (float x)
                        { return std::isfinite (x); });
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 4, 9 gives 3.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main (int argc, char** argv)
{
    const Config config = parse (argc, argv);

    // Whole blocks only: every run gets the block length the plug-ins were promised.
    const auto blocks = (size_t) (config.rate * config.seconds) / (size_t) config.block;
    // 60 s at 44100 Hz is 2646000 samples; with 256-sample blocks that makes 10335 blocks or
    // 2645760 samples. The speed figures use this shortened length.
    const size_t length = blocks * (size_t) config.block;
    const double audioSeconds = (double) length / config.rate;
    const Signal signal = makeSignal (config.rate, length);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    UridMap urids;
    Host host (config, world, urids);
    int status = 0;

    try
    {
        std::vector<std::unique_ptr<Plugin>> plugins;

        // Every plug-in is built before timing starts, so the rounds can interleave. If one of
        // them fails, the exception ends the whole comparison.
        for (const auto& r : config.plugins)
            plugins.push_back (std::make_unique<Plugin> (host, r));

        std::vector<float> outL (length), outR (length);
        std::vector<std::vector<double>> times (plugins.size());
        std::vector<double> outRms (plugins.size());
        std::vector<bool> finite (plugins.size(), true);

        // As inside a host's audio callback: denormals flushed to zero.
        const auto savedCsr = _mm_getcsr();
        // Bit 0x8000 flushes denormal results to zero and 0x0040 treats denormal inputs as zero.
        // The setting belongs to this thread, so it covers the process() calls below.
        _mm_setcsr (savedCsr | 0x8040);

        // One untimed second each first: the settings arrive, caches and pages warm up.
        {
            // Rounded down to whole blocks: 44100 / 256 is 172, so 44032 samples are used.
            const size_t warm = std::min (length, (size_t) config.rate / (size_t) config.block * (size_t) config.block);
            Signal head;
            head.left.assign (signal.left.begin(), signal.left.begin() + (std::ptrdiff_t) warm);
            head.right.assign (signal.right.begin(), signal.right.begin() + (std::ptrdiff_t) warm);

            for (auto& p : plugins)
                p->process (head, outL, outR);
        }

        for (int round = 0; round < config.rounds; ++round)
            for (size_t k = 0; k < plugins.size(); ++k)
            {
                times[k].push_back (plugins[k]->process (signal, outL, outR));
                // The output buffers are shared, so they are examined before the next plug-in
                // overwrites them. This level is that of the last round, while finite stays false
                // once a single round has failed.
                outRms[k] = rmsOf (outL, outR, ! plugins[k]->mono);
                finite[k] = finite[k] && allFinite (outL) && (plugins[k]->mono || allFinite (outR));
            }

        _mm_setcsr (savedCsr);

        std::printf ("%.0f Hz, %d-sample blocks, %.0f s of stereo pink noise (RMS swinging -30..-6 dBFS), "
                     "%d interleaved rounds; CPU time of the processing thread: best round (median)\n",
                     config.rate,
                     config.block,
                     audioSeconds,
                     config.rounds);

        std::vector<double> best (plugins.size()), mid (plugins.size());
        int width = 0;

        for (const auto& p : plugins)
            width = std::max (width, (int) p->label.size());

        for (size_t k = 0; k < plugins.size(); ++k)
        {
            // Other load on the machine tends to add CPU time, so the smallest figure is the least
            // disturbed; the median beside it shows how steady the rounds were.
            best[k] = *std::min_element (times[k].begin(), times[k].end());
            mid[k] = median (times[k]);
            const double inRms = plugins[k]->mono ? signal.rmsLeft : signal.rmsStereo;
            // The speeds are audio seconds per CPU second: 60 s processed in 0.5 s prints 120.0x.
            // The floor of 1e-12 keeps a silent output from taking the logarithm of zero.
            std::printf ("  %-*s %8.1fx real time (%7.1fx)   output RMS %+6.1f dB re input%s%s\n",
                         width,
                         plugins[k]->label.c_str(),
                         audioSeconds / best[k],
                         audioSeconds / mid[k],
                         20.0 * std::log10 (std::max (outRms[k], 1e-12) / inRms),
                         plugins[k]->mono ? "  [mono: left channel only]" : "",
                         finite[k] ? "" : "  [NON-FINITE OUTPUT]");

            if (! finite[k])
                status = 1;
        }

        // The first plug-in's time divided by each peer's, so 2.00x means the subject needs twice
        // the CPU and values below 1 mean it is cheaper.
        for (size_t k = 1; k < plugins.size(); ++k)
            std::printf ("  %s / %s: %.2fx the CPU time (median %.2fx)\n",
                         plugins[0]->label.c_str(),
                         plugins[k]->label.c_str(),
                         best[0] / best[k],
                         mid[0] / mid[k]);

        // The instances must go before the lilv world they came from is freed. On an exception,
        // leaving the try block destroys them just as early.
        plugins.clear();
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "opx7_lv2_compare: %s\n", e.what());
        status = 1;
    }

    lilv_world_free (world);
    return status;
}
