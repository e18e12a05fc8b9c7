// No SDK lock is held across a camera library call: with a library whose
// MAG_SetFixPara takes the frame lock, SetEmissivity beside readings (which
// run inside the frame lock) goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ThermalSDK.h"
#include "magsim.h"

namespace {

using namespace std::chrono_literals;

TEST(LockOrder, SetEmissivityBesideReadingsWhenTheLibraryLocksTheFrameInside) {
    magsim_reset();
    magsim_set_fix_para_takes_frame_lock(1);
    Start();  // no module: only the camera part opens
    ASSERT_TRUE(IsIROpen());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto readings = std::make_shared<std::atomic<int>>(0);
    auto settings = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Detached: a deadlock fails the test instead of hanging it.
    std::thread([stop, readings, settings, done] {
        std::thread reader([stop, readings] {
            TemperatureResult result;
            while (!*stop) {
                ReadTemperatureInRect(40, 30, 60, 50, &result);
                ++*readings;
            }
        });
        for (int i = 0; (i < 500 || *readings < 500) && !*stop; ++i) {
            SetEmissivity(i % 2 ? 0.95 : 0.98);
            ++*settings;
        }
        *stop = true;
        reader.join();
        done->set_value();
    }).detach();
    const bool ended = finished.wait_for(20s) == std::future_status::ready;
    *stop = true;
    ASSERT_TRUE(ended) << readings->load() << " readings, " << settings->load() << " settings";
    EXPECT_GE(readings->load(), 500);
    magsim_set_fix_para_takes_frame_lock(0);
    Stop();
}

}  // namespace
