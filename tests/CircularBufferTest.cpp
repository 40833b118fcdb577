#include <qlm_dsp/qlm_dsp.h>

#include "fixtures/Signals.h"

#include <gtest/gtest.h>

using QLM::DSP::CircularBuffer;

namespace
{
// Owns the chain the way an engine does: the pointer in use, replaced by realloc().
struct OwnedBuffer
{
    CircularBuffer* current = new CircularBuffer();
    ~OwnedBuffer() { delete current; }
    void realloc (int channels, int size) { current = current->realloc (channels, size); }
};

int chainLength (const CircularBuffer* b)
{
    int length = 0;
    for (; b != nullptr; b = b->previous)
        ++length;
    return length;
}
} // namespace

TEST (CircularBuffer, FreshBufferHasNoStorageAndClearIsHarmless)
{
    CircularBuffer empty;
    EXPECT_EQ (empty.numChannels, 0);
    EXPECT_EQ (empty.size, 0);
    EXPECT_EQ (empty.data, nullptr);
    EXPECT_EQ (empty.writeIndex, nullptr);
    EXPECT_EQ (empty.previous, nullptr);
    empty.clear();
    EXPECT_EQ (empty.data, nullptr);
}

TEST (CircularBuffer, ReallocKeepsExactlyOnePreviousGeneration)
{
    OwnedBuffer owned;
    auto* first = owned.current;

    owned.realloc (2, 5);
    EXPECT_EQ (owned.current->previous, first);
    EXPECT_EQ (owned.current->numChannels, 2);
    EXPECT_EQ (owned.current->size, 5);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (owned.current->writeIndex[c], 0);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (owned.current->data[c][i], 0.0);
    }

    // The second realloc releases the empty first buffer during the call.
    auto* second = owned.current;
    owned.realloc (1, 3);
    EXPECT_EQ (owned.current->previous, second);
    EXPECT_EQ (second->previous, nullptr);
    EXPECT_EQ (chainLength (owned.current), 2);

    owned.realloc (1, 3);
    EXPECT_EQ (chainLength (owned.current), 2);
}

TEST (CircularBuffer, DelaysByExactlySizeAndKeepsTheMirror)
{
    OwnedBuffer owned;
    owned.realloc (2, 32);
    auto& ring = *owned.current;

    const auto input = QLM::Test::seededNoise (200, 7);

    for (std::size_t t = 0; t < input.size(); ++t)
    {
        for (int c = 0; c < 2; ++c)
        {
            const double x = c == 0 ? input[t] : -input[t];
            const double delayed = ring.readDelayed (c);
            ring.write (c, x);
            ring.advance (c);

            const double expected = t < 32 ? 0.0 : (c == 0 ? input[t - 32] : -input[t - 32]);
            ASSERT_EQ (delayed, expected) << "t=" << t << " c=" << c;
        }

        for (int p = 0; p < 32; ++p)
            ASSERT_EQ (ring.data[0][p], ring.data[0][p + 32]);
    }

    // Clearing restores the fresh state: silence for the next 32 reads.
    ring.clear();
    EXPECT_EQ (ring.writeIndex[0], 0);
    EXPECT_EQ (ring.readDelayed (0), 0.0);
}

TEST (CircularBuffer, WindowReadsBeforeAndAfterTheWrite)
{
    OwnedBuffer owned;
    owned.realloc (1, 4);
    auto& ring = *owned.current;

    // Write 1..6; the ring then holds the last four: 3, 4, 5, 6.
    for (int v = 1; v <= 6; ++v)
    {
        ring.write (0, v);
        ring.advance (0);
    }

    // Before writing 7: tap 0 is the oldest (written size writes ago), tap k is k writes back.
    EXPECT_EQ (ring.tap (0, 0), 3.0);
    EXPECT_EQ (ring.tap (0, 1), 6.0);
    EXPECT_EQ (ring.tap (0, 3), 4.0);

    // After writing 7 and before advancing: tap 0 is the newest.
    ring.write (0, 7);
    const double expectedAfter[] = { 7, 6, 5, 4 };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (ring.tap (0, k), expectedAfter[k]) << k;
        EXPECT_EQ (ring.window (0)[-k], expectedAfter[k]) << k;
    }
}
