#pragma once

#include "Lv2Ports.h"

#include <HostedProcessor.h>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace QLM::Lv2
{

/** The data of the host's feature `uri` in a null-terminated feature list, or null. */
inline const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;

    return nullptr;
}

/** One instance of the plug-in in an LV2 host: the ports the host connects, read and
    written around the processor once per run().

    A control port's value reaches the processor when it changes, never merely because it
    is there: the panel sets the parameters itself and tells the host, whose copy of the
    value then arrives late. A restored state takes the values the ports hold at that moment
    as seen, so a host that keeps older port values (a session from before the ports existed)
    cannot undo the state, while a value it sets after the restore is a change and applies. */
class Instance
{
public:
    Instance (double sampleRate, const LV2_Feature* const* features);

    void connect (uint32_t port, void* data) noexcept;
    void activate();
    void run (uint32_t numSamples) noexcept;

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    Formats::HostedProcessor hosted{ juce::AudioProcessor::wrapperType_LV2 };

    /** The value each control port held at the last run() (NaN before the first), for the
        panel to tell what the host already knows. */
    std::atomic<float> portValues[OPX7Parameters::count];

private:
    void readControls() noexcept;
    /** After a restore: the ports' values now are the ones seen; a port not connected yet
        takes whatever it holds at the next run as seen. */
    void takePortValuesAsSeen() noexcept;
    void processAudio (uint32_t numSamples, bool bypassed) noexcept;

    double sampleRate;
    int maximumBlock = Formats::HostedProcessor::defaultMaximumBlockSize;
    float* ports[numPorts] = {};
    std::atomic<bool> adoptPortValue[OPX7Parameters::count] = {};

    LV2_URID atomString = 0, atomInt = 0, stateUrid = 0, programUrid = 0;

    // Room for both inputs of one piece, for a host that hands an output the other
    // channel's input buffer.
    std::vector<float> scratch;
};

} // namespace QLM::Lv2
