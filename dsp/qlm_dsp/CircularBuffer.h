#pragma once

namespace QLM::DSP
{

/** Fixed-length multi-channel ring buffer with mirrored storage.

    Each channel holds 2·size doubles: positions 0..size-1 and a mirror copy at
    size..2·size-1, written together. With w the write index, the sample written k
    writes ago (1 <= k <= size) sits at w + size - k, so any window of the last
    `size` samples is one contiguous run and filter loops need no wrap tests.

    Buffers are replaced, never resized: realloc() returns a new buffer that keeps
    the one it replaced alive as `previous` until the next realloc(), so at most two
    generations exist. A default-constructed buffer has no storage.
*/
class CircularBuffer
{
public:
    CircularBuffer() = default;
    ~CircularBuffer();

    CircularBuffer (const CircularBuffer&) = delete;
    CircularBuffer& operator= (const CircularBuffer&) = delete;

    /** Returns a new zeroed buffer of the given shape whose `previous` is this one;
        first destroys this buffer's own `previous`. The caller replaces its pointer
        with the result. On allocation failure the exception propagates, nothing is
        leaked and this buffer stays usable. */
    CircularBuffer* realloc (int newNumChannels, int newSize);

    /** Zeroes every channel's storage and write index; nothing when there is no storage. */
    void clear() noexcept;

    /** Stores x at the write position and its mirror. */
    inline void write (int channel, double x) noexcept
    {
        const int w = writeIndex[channel];
        data[channel][w] = x;
        data[channel][w + size] = x;
    }

    /** Moves the channel's write position on by one, wrapping at size. */
    inline void advance (int channel) noexcept
    {
        if (++writeIndex[channel] >= size)
            writeIndex[channel] = 0;
    }

    /** Read before write(): the sample written `size` writes ago (0.0 after a clear). */
    inline double readDelayed (int channel) const noexcept { return data[channel][writeIndex[channel] + size]; }

    /** Window of `size` taps: element k is tap k. After write() tap 0 is the newest
        sample; before write() tap 0 is the oldest and tap k (k >= 1) is k writes back. */
    inline const double* window (int channel) const noexcept { return data[channel] + writeIndex[channel] + size; }

    /** Tap k of the window: data[w + size - k]. */
    inline double tap (int channel, int k) const noexcept { return data[channel][writeIndex[channel] + size - k]; }

    int numChannels = 0;
    int size = 0;
    double** data = nullptr;
    int* writeIndex = nullptr;
    CircularBuffer* previous = nullptr;

private:
    void releaseStorage() noexcept;
};

} // namespace QLM::DSP
