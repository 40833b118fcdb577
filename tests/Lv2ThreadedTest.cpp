// The LV2 plug-in with everything a host does to it at once: the audio thread running it
// with automation on its control ports and the bypass switching, the UI thread moving the
// panel and idling, and a third thread saving the state (LV2 lets a host save while the
// plug-in runs). Checked: the audio thread never allocates or locks, its output stays
// finite, and every saved state restores.

#include "fixtures/AllocationCounter.h"
#include "fixtures/EditorFixtures.h"
#include "fixtures/Lv2Host.h"

#include <gtest/gtest.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace QLM;
using namespace QLM::Test;

namespace
{
int scaledMilliseconds (int ms)
{
    const char* text = std::getenv ("OPX7_STRESS_SCALE");
    const double scale = text != nullptr ? juce::jlimit (0.01, 100.0, juce::String (text).getDoubleValue()) : 1.0;
    return juce::jmax (100, (int) (ms * scale));
}

struct Writes
{
    std::atomic<int> count{ 0 };
};
} // namespace

TEST (ThreadedLv2, AudioPanelAndStateSavesTogether)
{
    ScopedTemporaryHome home;
    Lv2Host plugin (48000.0, 256);
    ASSERT_TRUE (plugin.isValid());

    juce::Component parentWindow;
    parentWindow.setSize (1200, 500);
    parentWindow.addToDesktop (0);

    Writes writes;
    const LV2_Feature instanceAccess = { LV2_INSTANCE_ACCESS_URI, plugin.handle };
    const LV2_Feature parent = { LV2_UI__parent, parentWindow.getWindowHandle() };
    const LV2_Feature* features[] = { &instanceAccess, &parent, nullptr };
    const auto* ui = lv2ui_descriptor (0);
    LV2UI_Widget widget = nullptr;
    auto write = [] (LV2UI_Controller controller, uint32_t, uint32_t, uint32_t, const void*)
    { static_cast<Writes*> (controller)->count++; };
    auto* panel = ui->instantiate (ui, Lv2::pluginUri, "", write, &writes, &widget, features);
    ASSERT_NE (panel, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));

    std::atomic<bool> stop{ false };
    std::atomic<long> blocks{ 0 }, nonFinite{ 0 };
    std::atomic<size_t> allocations{ 0 }, locks{ 0 };

    // The host's own copies of the ports, written by its audio thread only.
    std::thread audio ([&]
                       {
        std::vector<float> left (1000), right (1000);
        float* channels[2] = { left.data(), right.data() };
        uint32_t counter = 0;

        while (! stop.load())
        {
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = (float) std::sin ((double) (counter * 1000 + i) * 0.07) * 0.7f;

            plugin.controls[Lv2::controlPort (OPX7Parameters::peakReduction)] = (float) (counter % 100);
            plugin.controls[Lv2::controlPort (OPX7Parameters::mode)] = (float) ((counter / 50) % 2);
            plugin.controls[Lv2::enabled] = counter % 40 == 39 ? 0.0f : 1.0f;
            const uint32_t n = counter % 3 == 0 ? 1000u : 64u + counter % 200u;

            AllocationCounter::Scope scope;
            plugin.run (channels, channels, n);
            allocations += scope.allocations();
            locks += scope.locks();

            for (uint32_t i = 0; i < n; ++i)
                if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                    ++nonFinite;

            ++counter;
            ++blocks;
        } });

    std::atomic<int> unreadable{ 0 };
    std::thread saver ([&]
                       {
        while (! stop.load())
        {
            auto saved = plugin.save();
            Lv2Host check;
            StoredState rekeyed;
            rekeyed.values[check.map (Lv2::stateKey)] = { saved.values[plugin.map (Lv2::stateKey)].bytes, check.map (LV2_ATOM__String) };

            if (check.restore (rekeyed) != LV2_STATE_SUCCESS)
                ++unreadable;

            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        } });

    // The UI thread: drags on the panel, program picks, idles.
    auto& processor = plugin.instance().hosted.processor();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (scaledMilliseconds (400));

    for (int step = 0; std::chrono::steady_clock::now() < until; ++step)
    {
        auto* gain = processor.getControl (OPX7Parameters::gain);
        gain->beginChangeGesture();
        gain->setValueNotifyingHost ((float) (step % 10) / 10.0f);
        gain->endChangeGesture();

        if (step % 25 == 0)
            processor.pickProgram (step % processor.getNumPrograms());

        idle->idle (panel);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    stop = true;
    audio.join();
    saver.join();
    ui->cleanup (panel);

    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (writes.count.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (unreadable.load(), 0);
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (locks.load(), 0u);
}
