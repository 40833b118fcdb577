// The LV2 plug-in: lv2_descriptor() and the instance the host drives through it.

#include "Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace QLM::Lv2
{
namespace
{
/** The host's largest block, when it says: its options' maxBlockLength (or, failing that,
    nominalBlockLength) as an atom:Int. 0 when it does not. */
int offeredBlockLength (const LV2_Feature* const* features, LV2_URID_Map& map)
{
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));

    if (options == nullptr)
        return 0;

    const LV2_URID intType = map.map (map.handle, LV2_ATOM__Int);
    const LV2_URID keys[] = { map.map (map.handle, LV2_BUF_SIZE__maxBlockLength),
                              map.map (map.handle, LV2_BUF_SIZE__nominalBlockLength) };

    for (const auto key : keys)
        for (auto* o = options; o->key != 0; ++o)
            if (o->key == key && o->type == intType && o->size == sizeof (int32_t) && o->value != nullptr)
            {
                int32_t length = 0;
                std::memcpy (&length, o->value, sizeof (length));

                if (length >= 1 && length <= Formats::HostedProcessor::largestMaximumBlockSize)
                    return length;
            }

    return 0;
}

/** Larger than any state chunk of ours by far; what the renderer's --state takes at most. */
constexpr size_t largestState = 1 << 20;

/** The framework's base-64 text of a chunk, "<size>.<characters>", decoded. Its own reader
    takes the size on trust (a negative or huge one asks for that much memory, which throws out
    of the host's restore call) and skips characters it does not know, so the text is held to
    what the framework writes first: a plain decimal size no larger than largestState, and
    exactly the characters of its alphabet that size takes. */
bool decodeState (const char* text, size_t length, juce::MemoryBlock& chunk)
{
    static constexpr std::string_view alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const std::string_view whole (text, length);
    const auto dot = whole.find ('.');

    if (dot == std::string_view::npos || dot == 0 || dot > 7)
        return false;

    size_t size = 0;

    for (const char c : whole.substr (0, dot))
    {
        if (c < '0' || c > '9')
            return false;

        size = size * 10 + (size_t) (c - '0');
    }

    const auto characters = whole.substr (dot + 1);

    if (size == 0 || size > largestState || characters.size() != (size * 8 + 5) / 6
        || characters.find_first_not_of (alphabet) != std::string_view::npos)
        return false;

    return chunk.fromBase64Encoding (juce::String::fromUTF8 (text, (int) length)) && chunk.getSize() == size;
}
} // namespace

Instance::Instance (double rate, const LV2_Feature* const* features)
    : sampleRate (rate)
{
    for (auto& value : portValues)
        value.store (std::numeric_limits<float>::quiet_NaN());

    auto* map = static_cast<LV2_URID_Map*> (const_cast<void*> (findFeature (features, LV2_URID__map)));

    if (map != nullptr)
    {
        atomString = map->map (map->handle, LV2_ATOM__String);
        atomInt = map->map (map->handle, LV2_ATOM__Int);
        stateUrid = map->map (map->handle, stateKey);
        programUrid = map->map (map->handle, programKey);

        if (const int offered = offeredBlockLength (features, *map); offered > 0)
            maximumBlock = offered;
    }

    scratch.assign ((size_t) maximumBlock * 2, 0.0f);
    hosted.prepare (sampleRate, maximumBlock);
}

void Instance::connect (uint32_t port, void* data) noexcept
{
    if (port < numPorts)
        ports[port] = static_cast<float*> (data);
}

void Instance::activate() { hosted.prepare (sampleRate, maximumBlock); }

void Instance::takePortValuesAsSeen() noexcept
{
    for (int i = 0; i < OPX7Parameters::count; ++i)
    {
        const float* port = ports[controlPort (i)];
        adoptPortValue[i].store (port == nullptr);

        if (port != nullptr)
            portValues[i].store (*port);
    }
}

void Instance::readControls() noexcept
{
    for (int i = 0; i < OPX7Parameters::count; ++i)
    {
        const bool adopt = adoptPortValue[i].exchange (false, std::memory_order_acquire);

        const float* port = ports[controlPort (i)];

        if (port == nullptr)
            continue;

        const float value = *port;

        // Not a number: nothing a control can take; the parameter keeps its value (an
        // infinity is limited to the range like any value beyond it).
        if (std::isnan (value))
            continue;

        const float previous = portValues[i].load (std::memory_order_relaxed);

        if (value == previous)
            continue;

        portValues[i].store (value, std::memory_order_relaxed);

        if (! adopt)
            hosted.setFromHost (i, value);
    }
}

void Instance::processAudio (uint32_t numSamples, bool bypassed) noexcept
{
    const float* inputs[2] = { ports[audioIn1], ports[audioIn2] };
    float* outputs[2] = { ports[audioOut1], ports[audioOut2] };

    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return;

    // The processor works in place, in pieces of its prepared size. Each output takes its
    // input first; when an output is the other channel's input, piece by piece by way of the
    // scratch space, so no input is overwritten unread.
    const bool crossed = outputs[0] == inputs[1] || outputs[1] == inputs[0];

    if (! crossed)
    {
        for (size_t c = 0; c < 2; ++c)
            if (outputs[c] != inputs[c])
                std::memmove (outputs[c], inputs[c], numSamples * sizeof (float));

        hosted.process (outputs, 2, (int) numSamples, bypassed);
        return;
    }

    for (uint32_t start = 0; start < numSamples; start += (uint32_t) maximumBlock)
    {
        const auto length = (size_t) std::min<uint32_t> ((uint32_t) maximumBlock, numSamples - start);

        for (size_t c = 0; c < 2; ++c)
            std::memcpy (scratch.data() + c * (size_t) maximumBlock, inputs[c] + start, length * sizeof (float));

        for (size_t c = 0; c < 2; ++c)
            std::memcpy (outputs[c] + start, scratch.data() + c * (size_t) maximumBlock, length * sizeof (float));

        float* piece[2] = { outputs[0] + start, outputs[1] + start };
        hosted.process (piece, 2, (int) length, bypassed);
    }
}

void Instance::run (uint32_t numSamples) noexcept
{
    readControls();

    // The host's bypass (lv2:enabled): off below one half; a value that is not a number
    // leaves the plug-in on.
    const float* enabledPort = ports[enabled];
    const bool bypassed = enabledPort != nullptr && *enabledPort < 0.5f;

    processAudio (numSamples, bypassed);

    if (ports[gainReduction] != nullptr)
        *ports[gainReduction] = hosted.gainReductionDb();

    if (ports[latency] != nullptr)
        *ports[latency] = (float) hosted.latency();
}

LV2_State_Status Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    juce::MemoryBlock chunk;
    hosted.saveState (chunk);

    if (chunk.isEmpty())
        return LV2_STATE_ERR_UNKNOWN;

    // The framework's base-64 text, as its wrapper stored it, so either reads the other's.
    const auto text = chunk.toBase64Encoding();
    return store (handle, stateUrid, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Instance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    size_t size = 0;
    uint32_t type = 0, flags = 0;

    if (const void* data = retrieve (handle, stateUrid, &size, &type, &flags))
    {
        if (type != atomString)
            return LV2_STATE_ERR_BAD_TYPE;

        // An atom:String holds its terminator; the text is what comes before the first zero.
        const auto* text = static_cast<const char*> (data);
        const auto length = (size_t) (std::find (text, text + size, '\0') - text);
        juce::MemoryBlock chunk;

        if (! decodeState (text, length, chunk) || ! hosted.restoreState (chunk.getData(), chunk.getSize()))
            return LV2_STATE_ERR_UNKNOWN;

        takePortValuesAsSeen();
        return LV2_STATE_SUCCESS;
    }

    // A preset of the framework's wrapper names a factory program.
    if (const void* data = retrieve (handle, programUrid, &size, &type, &flags))
    {
        if (type != atomInt || size != sizeof (int32_t))
            return LV2_STATE_ERR_BAD_TYPE;

        int32_t program = 0;
        std::memcpy (&program, data, sizeof (program));

        if (program < 0 || program >= hosted.processor().getNumPrograms())
            return LV2_STATE_ERR_UNKNOWN;

        hosted.processor().applyProgram (program);
        takePortValuesAsSeen();
        return LV2_STATE_SUCCESS;
    }

    return LV2_STATE_ERR_NO_PROPERTY;
}

} // namespace QLM::Lv2

namespace
{
using QLM::Lv2::Instance;

Instance* instanceOf (LV2_Handle handle) { return static_cast<Instance*> (handle); }

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state = {
        [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        { return instanceOf (h)->save (store, handle); },
        [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        { return instanceOf (h)->restore (retrieve, handle); }
    };

    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor = {
        QLM::Lv2::pluginUri,
        [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        {
            // urid:map is the one feature the plug-in requires (its state is an atom:String).
            bool hasMap = false;
            for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
                hasMap = hasMap || std::strcmp ((*f)->URI, LV2_URID__map) == 0;

            if (! hasMap || ! (rate > 0.0) || ! std::isfinite (rate))
                return nullptr;

            try
            {
                return new Instance (rate, features);
            }
            catch (const std::bad_alloc&)
            {
                return nullptr;
            }
        },
        [] (LV2_Handle h, uint32_t port, void* data)
        { instanceOf (h)->connect (port, data); },
        [] (LV2_Handle h)
        { instanceOf (h)->activate(); },
        [] (LV2_Handle h, uint32_t numSamples)
        { instanceOf (h)->run (numSamples); },
        [] (LV2_Handle) {},
        [] (LV2_Handle h)
        { delete instanceOf (h); },
        extensionData
    };

    return index == 0 ? &descriptor : nullptr;
}
