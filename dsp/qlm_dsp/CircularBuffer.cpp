/*
 * Owns the storage behind the ring buffer: realloc() builds a zeroed replacement that takes over
 * the buffer it was called on, and deleting the newest buffer frees both.
 */
#include "CircularBuffer.h"

#include <memory>

namespace QLM::DSP
{

CircularBuffer::~CircularBuffer()
{
    releaseStorage();
    delete previous;
}

void CircularBuffer::releaseStorage() noexcept
{
    if (data != nullptr)
        for (int c = 0; c < numChannels; ++c)
            delete[] data[c];

    delete[] data;
    delete[] writeIndex;
    data = nullptr;
    writeIndex = nullptr;
}

CircularBuffer* CircularBuffer::realloc (int newNumChannels, int newSize)
{
    delete previous;
    previous = nullptr;

    // Built detached from this buffer, so a failed allocation releases only the
    // half-built buffer and never this one.
    auto fresh = std::make_unique<CircularBuffer>();
    fresh->numChannels = newNumChannels < 0 ? 0 : newNumChannels;
    fresh->size = newSize < 0 ? 0 : newSize;
    fresh->writeIndex = new int[(size_t) fresh->numChannels]();
    // Every channel pointer starts out null, so if a later channel's allocation throws,
    // releaseStorage() meets only real or null pointers, and delete[] ignores null.
    fresh->data = new double*[(size_t) fresh->numChannels]();

    for (int c = 0; c < fresh->numChannels; ++c)
        fresh->data[c] = new double[2 * (size_t) fresh->size]();

    fresh->previous = this;
    return fresh.release();
}

void CircularBuffer::clear() noexcept
{
    if (data == nullptr)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        // Both halves go to zero because reads run into the mirror: with size 4, positions 0 to 7
        // are cleared.
        for (int i = 0; i < 2 * size; ++i)
            data[c][i] = 0.0;

        writeIndex[c] = 0;
    }
}

} // namespace QLM::DSP
