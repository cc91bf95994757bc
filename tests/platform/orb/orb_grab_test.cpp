/*
 * Checks the simulated digitizer API against a bench camera model. It covers input selection,
 * panel controls and levels that feed the camera settings, single grabs into buffers of several
 * sizes and depths, and continuous grabs that reach a recording sink through a display. Each test
 * uses one digitizer allocated in SetUp, reads results back through orbsim state queries, and
 * compares pixels with bench::captureFrame run on the same camera settings. Live tests attach a
 * display to a buffer so that every written frame reaches the sink, and must end all live grabs
 * with orbsim::reset before any sink they passed is destroyed.
 */
#include "orbsink.h"
#include "orbtest.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

using namespace orbtest;

namespace {

class OrbDigitizers : public OrbTest {
protected:
    void SetUp() override
    {
        OrbTest::SetUp();
        orbDigAlloc(sys, 0, "O_CCIR", ORB_DEFAULT, &dig);
        // A fatal failure here skips the test body, so no test runs with a digitizer id of 0.
        ASSERT_NE(dig, 0u);
    }
    std::vector<uint8_t> pixels(OrbId id)
    {
        auto info = orbsim::bufferInfo(id);
        // The size comes from the buffer's own geometry, with each factor widened to size_t first
        // so the product cannot overflow int. For example, the 16-bit 64×48 buffer grabbed below
        // gives 64 × 48 × 2 = 6144 bytes.
        std::vector<uint8_t> px(size_t(info->width) * size_t(info->height) * size_t(info->bytesPerPixel));
        orbBufGet(id, px.data());
        return px;
    }
    static std::vector<uint8_t> benchFrame(const bench::CameraSettings& cs, int w, int h)
    {
        // One byte per pixel: the reference frame is always 8-bit, and deeper buffers are compared
        // against it after scaling.
        std::vector<uint8_t> f(size_t(w) * size_t(h));
        bench::captureFrame(cs, w, h, f.data());
        return f;
    }
    OrbId dig = 0;
};

// ---- input, controls and levels ----

TEST_F(OrbDigitizers, SelectsEveryInputChannel)
{
    // Each accepted channel must reach both the digitizer and its camera settings, because the
    // reference frames are rendered from the camera settings.
    for (uint32_t ch : {0x20000000u, 0x40000000u, 0x80000000u, 0x1000000u, 0x2000000u, 0x4000000u, 0x8000000u, 0x200000u}) {
        orbDigSelectInput(dig, ch);
        EXPECT_EQ(orbsim::digitizerState(dig)->channel, ch);
        EXPECT_EQ(orbsim::digitizerState(dig)->camera.channel, ch);
    }
    EXPECT_EQ(errorCount(), 0u);
    // Zero, an unlisted bit and a listed value with an extra bit are all refused. The channel
    // stays at 0x200000, the last value the loop above accepted.
    for (uint32_t bad : {0u, 0x10000000u, 0x20000001u}) {
        orbDigSelectInput(dig, bad);
        EXPECT_EQ(lastReported().message, "Invalid input channel");
        EXPECT_EQ(orbsim::digitizerState(dig)->channel, 0x200000u);
    }
    // The channel here is valid, so the reported message can only come from the unknown id.
    orbDigSelectInput(0x4321, 0x20000000);
    EXPECT_EQ(lastReported().message, "Invalid digitizer id");
}

TEST_F(OrbDigitizers, PanelControlsAreAcceptedAndKept)
{
    // Repeated types overwrite each other, so 4016 ends at 2.0, 4074 at 10.0 and 4061 at -9999.0,
    // as the map below expects.
    const std::pair<int, double> sent[] = {{4016, 1.0}, {4016, 2.0}, {4011, 0.5}, {4012, 0.25}, {4017, 1.0},
                                           {4018, 3.0}, {4074, 11.0}, {4074, 12.0}, {4074, 10.0}, {4061, -9997.0},
                                           {4061, -9999.0}};
    for (auto [type, value] : sent) orbDigControl(dig, type, value);
    EXPECT_EQ(errorCount(), 0u);
    auto st = orbsim::digitizerState(dig);
    const std::map<int, double> expected = {{4016, 2.0}, {4011, 0.5}, {4012, 0.25}, {4017, 1.0},
                                            {4018, 3.0}, {4074, 10.0}, {4061, -9999.0}};
    EXPECT_EQ(st->controls, expected);
    // The values sent for 4011 and 4012 also land in scaleX and scaleY.
    EXPECT_EQ(st->scaleX, 0.5);
    EXPECT_EQ(st->scaleY, 0.25);
    // Type 4010 with 1.0 sets both scales at once, overriding the 0.5 and 0.25 left by 4011 and
    // 4012.
    orbDigControl(dig, 4010, 1.0);
    st = orbsim::digitizerState(dig);
    EXPECT_EQ(st->scaleX, 1.0);
    EXPECT_EQ(st->scaleY, 1.0);
    EXPECT_EQ(st->controls.at(4010), 1.0);
}

TEST_F(OrbDigitizers, BadControlsAreRefusedAndChangeNothing)
{
    // Each entry is a known type with a value it does not take. For example, 4011 took 0.5 above
    // but refuses 0.3, and 4018 took 3.0 but refuses 2.5 and 101.0.
    const std::pair<int, double> bad[] = {{4011, 0.3}, {4010, 2.0}, {4016, 3.0}, {4017, 0.0},
                                          {4018, 2.5}, {4018, 101.0}, {4061, 0.0}, {4074, 13.0}};
    for (auto [type, value] : bad) {
        // Clearing before each call lets the count prove exactly one report per refused value; the
        // type is printed on failure to name the entry.
        clearReported();
        orbDigControl(dig, type, value);
        ASSERT_EQ(errorCount(), 1u) << type;
        EXPECT_EQ(lastReported().function, "orbDigControl");
        EXPECT_EQ(lastReported().message, "Invalid parameter");
    }
    // None of the refused values was stored.
    EXPECT_TRUE(orbsim::digitizerState(dig)->controls.empty());
    // The first sub-message tells an unknown type apart from a refused value of a known type.
    orbDigControl(dig, 4099, 1.0);
    EXPECT_EQ(lastReported().subs.at(0), "Unknown digitizer control type 4099");
    orbDigControl(dig, 4011, 0.3);
    EXPECT_EQ(lastReported().subs.at(0), "Value 0.3 is not accepted by control type 4011");
}

TEST_F(OrbDigitizers, LevelsSetTheCameraBrightnessAndContrast)
{
    auto cs = orbsim::digitizerState(dig)->camera;
    EXPECT_DOUBLE_EQ(cs.brightness, 0.0);
    EXPECT_DOUBLE_EQ(cs.contrast, 1.0);
    // The Lumbra reset values are the neutral setting.
    orbDigSetLevel(dig, 4009, 160);
    orbDigSetLevel(dig, 4008, 148);
    cs = orbsim::digitizerState(dig)->camera;
    EXPECT_DOUBLE_EQ(cs.brightness, 0.0);
    EXPECT_DOUBLE_EQ(cs.contrast, 1.0);
    // Contrast follows 4009 relative to 160, and brightness follows 4008 relative to 148: 200 /
    // 160 = 1.25 and 160 − 148 = 12.
    orbDigSetLevel(dig, 4009, 200);
    orbDigSetLevel(dig, 4008, 160);
    cs = orbsim::digitizerState(dig)->camera;
    EXPECT_DOUBLE_EQ(cs.contrast, 1.25);
    EXPECT_DOUBLE_EQ(cs.brightness, 12.0);
    // Black and white levels stretch the range between them to 0-255.
    orbDigSetLevel(dig, 4003, 10);
    orbDigSetLevel(dig, 4005, 95);
    cs = orbsim::digitizerState(dig)->camera;
    // Black 10 and white 95 span 85 levels, so the stretch factor is 255 / 85 = 3. It multiplies
    // the contrast, and the brightness is shifted by the black level before scaling: (12 − 10) × 3
    // = 6.
    EXPECT_DOUBLE_EQ(cs.contrast, 1.25 * 3.0);
    EXPECT_DOUBLE_EQ(cs.brightness, (12.0 - 10.0) * 3.0);
    const std::map<int, int> levels = {{4003, 10}, {4005, 95}, {4008, 160}, {4009, 200}};
    EXPECT_EQ(orbsim::digitizerState(dig)->levels, levels);
    // White at or below black does not divide by zero.
    orbDigSetLevel(dig, 4005, 10);
    // With white equal to black the span is taken as one level, so the factor is 255.
    EXPECT_DOUBLE_EQ(orbsim::digitizerState(dig)->camera.contrast, 1.25 * 255.0);
    EXPECT_EQ(errorCount(), 0u);
}

TEST_F(OrbDigitizers, BadLevelsAreRefused)
{
    orbDigSetLevel(dig, 4009, 256);
    // A level out of range carries two sub-messages: the bound that was broken and the level type.
    EXPECT_EQ(lastReported().subs, (std::vector<std::string>{"Level 256 outside 0 to 255", "Level type 4009"}));
    orbDigSetLevel(dig, 4008, -1);
    orbDigSetLevel(dig, 4001, 5);
    EXPECT_EQ(lastReported().subs.at(0), "Unknown digitizer level type 4001");
    // Three calls give three reports, and none of them stored a level.
    EXPECT_EQ(errorCount(), 3u);
    EXPECT_TRUE(orbsim::digitizerState(dig)->levels.empty());
}

// ---- single grabs ----

TEST_F(OrbDigitizers, SingleGrabGivesTheBenchFrame)
{
    orbDigSelectInput(dig, 0x40000000);
    orbDigSetLevel(dig, 4009, 180);
    orbDigSetLevel(dig, 4008, 140);
    const OrbId buf = alloc(768, 576, 8, 60);
    // The buffer is filled with 7 first, so a grab that skipped pixels would show up as a
    // mismatch.
    orbBufClear(buf, 7);
    orbDigGrab(dig, buf);
    // The camera settings are read after the grab, so the reference frame uses the same input and
    // levels the grab used.
    const auto cs = orbsim::digitizerState(dig)->camera;
    EXPECT_EQ(pixels(buf), benchFrame(cs, 768, 576));
    EXPECT_EQ(orbsim::digitizerState(dig)->framesGrabbed, 1u);
    EXPECT_EQ(errorCount(), 0u);
}

TEST_F(OrbDigitizers, GrabFillsBuffersOfAnySizeAndDepth)
{
    const bench::CameraSettings cs = orbsim::digitizerState(dig)->camera;
    const OrbId small = alloc(320, 200);
    orbDigGrab(dig, small);
    EXPECT_EQ(pixels(small), benchFrame(cs, 320, 200));

    const OrbId wide = alloc(64, 48, 16);
    orbDigGrab(dig, wide);
    const std::vector<uint8_t> f = benchFrame(cs, 64, 48), p = pixels(wide);
    // Each 16-bit pixel is stored little-endian and holds the 8-bit bench value times 257, which
    // maps 0–255 onto 0–65535 (255 × 257 = 65535).
    for (size_t i = 0; i < f.size(); ++i) ASSERT_EQ(p[2 * i] | p[2 * i + 1] << 8, f[i] * 257) << i;
    EXPECT_EQ(errorCount(), 0u);
}

TEST_F(OrbDigitizers, GrabErrors)
{
    const OrbId buf = alloc(8, 8);
    orbDigGrab(0x777, buf);
    EXPECT_EQ(lastReported().message, "Invalid digitizer id");
    orbDigGrab(dig, 0x777);
    EXPECT_EQ(lastReported().message, "Invalid buffer id");
    orbDigGrabLive(dig, 0x777);
    EXPECT_EQ(lastReported().function, "orbDigGrabLive");
    // A refused live grab must not leave the digitizer marked live.
    EXPECT_FALSE(orbsim::digitizerState(dig)->live);
    orbDigStopGrab(0x777);
    EXPECT_EQ(lastReported().function, "orbDigStopGrab");
    orbDigStopGrab(dig);  // nothing running: no error
    // Four reports: bad digitizer, bad buffer, bad buffer for the live grab, and bad digitizer for
    // the stop.
    EXPECT_EQ(errorCount(), 4u);
}

TEST_F(OrbDigitizers, SingleGrabsFollowTheFramePeriod)
{
    orbsim::setFramePeriodMs(40);
    const OrbId buf = alloc(16, 16);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) orbDigGrab(dig, buf);
    // Each grab waits for its own frame boundary: three grabs span at least two periods.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

// ---- continuous grabs ----

class OrbLive : public OrbDigitizers {
protected:
    void SetUp() override
    {
        OrbDigitizers::SetUp();
        // A 5 ms period keeps the live tests short, since waiting for a few frames then takes tens
        // of milliseconds.
        orbsim::setFramePeriodMs(5);
        buf = alloc(64, 48, 8, 60);
        orbDispAlloc(sys, ORB_DEFAULT, "O_DEFAULT", ORB_DEFAULT, &disp);
        // Attaching shows the buffer once, which is why a fresh sink already counts one frame.
        orbDispShowInWindow(disp, buf, &sink);
    }
    void TearDown() override
    {
        orbsim::reset();  // before the sink goes away
        OrbDigitizers::TearDown();
    }
    OrbId buf = 0, disp = 0;
    // The sink is a member, so it lives until TearDown has reset the simulator.
    RecordingSink sink;
};

TEST_F(OrbLive, DeliversFramesUntilStoppedAndNoneAfter)
{
    const size_t initial = sink.count();
    EXPECT_EQ(initial, 1u);  // shown once when attached
    orbDigGrabLive(dig, buf);
    auto st = orbsim::digitizerState(dig);
    EXPECT_TRUE(st->live);
    EXPECT_EQ(st->liveBuffer, buf);
    // Three frames beyond the attach show prove that the grab keeps running rather than capturing
    // once.
    ASSERT_TRUE(sink.waitFor(initial + 3));
    const auto frame = sink.last();
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);
    // A live frame must equal the bench frame for the current settings, the same reference that
    // single grabs use.
    EXPECT_EQ(frame.grey, benchFrame(orbsim::digitizerState(dig)->camera, 64, 48));

    orbDigStopGrab(dig);
    st = orbsim::digitizerState(dig);
    EXPECT_FALSE(st->live);
    const uint64_t grabbed = st->framesGrabbed;
    const size_t delivered = sink.count();
    EXPECT_GE(grabbed, 3u);
    // A marker written after the stop must survive: no frame is written any more.
    orbBufClear(buf, 1);
    // 60 ms is twelve 5 ms periods, so a grab still running would have counted frames and
    // overwritten the marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(orbsim::digitizerState(dig)->framesGrabbed, grabbed);
    EXPECT_EQ(sink.count(), delivered + 1);  // only the clear
    std::vector<uint8_t> p = pixels(buf);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](uint8_t v) { return v == 1; }));
    EXPECT_EQ(errorCount(), 0u);
}

TEST_F(OrbLive, ChannelChangesReachTheRunningGrab)
{
    orbDigGrabLive(dig, buf);
    ASSERT_TRUE(sink.waitFor(2));
    orbDigSelectInput(dig, 0x1000000);
    const size_t n = sink.count();
    // Two frames are awaited after the switch because the first may have begun before it, so the
    // last one is grabbed on the new channel.
    ASSERT_TRUE(sink.waitFor(n + 2));
    orbDigStopGrab(dig);
    // The settings are default apart from the channel, since no level or control was set in this
    // test.
    bench::CameraSettings cs;
    cs.channel = 0x1000000;
    EXPECT_EQ(sink.last().grey, benchFrame(cs, 64, 48));
}

TEST_F(OrbLive, SingleGrabEndsTheContinuousGrab)
{
    orbDigGrabLive(dig, buf);
    ASSERT_TRUE(sink.waitFor(2));
    const OrbId other = alloc(64, 48);
    // A single grab on the same digitizer ends the live grab, so during 40 ms (eight periods) no
    // further frame reaches the sink.
    orbDigGrab(dig, other);
    EXPECT_FALSE(orbsim::digitizerState(dig)->live);
    const size_t n = sink.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(sink.count(), n);
}

TEST_F(OrbLive, RestartIntoAnotherBufferMovesTheGrab)
{
    const OrbId second = alloc(64, 48);
    RecordingSink sink2;
    OrbId disp2 = 0;
    orbDispAlloc(sys, ORB_DEFAULT, "O_DEFAULT", ORB_DEFAULT, &disp2);
    orbDispShowInWindow(disp2, second, &sink2);
    orbDigGrabLive(dig, buf);
    ASSERT_TRUE(sink.waitFor(2));
    orbDigGrabLive(dig, second);
    const size_t n = sink.count();
    // Three frames is the attach show plus two live frames, all in the second buffer, while the
    // first sink's count stays frozen.
    ASSERT_TRUE(sink2.waitFor(3));
    EXPECT_EQ(sink.count(), n);
    EXPECT_EQ(orbsim::digitizerState(dig)->liveBuffer, second);
    // The grab must stop before sink2, a local, is destroyed at the end of this body; TearDown
    // would run too late.
    orbsim::reset();
}

TEST_F(OrbLive, FreeingTheBufferDigitizerOrSystemStopsTheGrab)
{
    orbDigGrabLive(dig, buf);
    ASSERT_TRUE(sink.waitFor(2));
    // Freeing the grab target stops the live grab and detaches the display that showed it.
    orbBufFree(buf);
    EXPECT_FALSE(orbsim::digitizerState(dig)->live);
    EXPECT_EQ(orbsim::displayState(disp)->buffer, 0u);

    const OrbId b2 = alloc(32, 32);
    orbDigGrabLive(dig, b2);
    // Freeing a digitizer that is grabbing live removes it, so its state query then yields
    // nothing.
    orbDigFree(dig);
    EXPECT_FALSE(orbsim::digitizerState(dig));

    OrbId d2 = 0;
    orbDigAlloc(sys, 0, "O_CCIR", ORB_DEFAULT, &d2);
    orbDigGrabLive(d2, b2);
    // Closing the system frees a live digitizer and all buffers in one step, without errors.
    orbSysClose(sys);
    EXPECT_EQ(orbsim::digitizerCount(), 0u);
    EXPECT_EQ(orbsim::bufferCount(), 0u);
    EXPECT_EQ(errorCount(), 0u);
}

TEST_F(OrbLive, GrabsAndTransfersFromSeveralThreads)
{
    // A second board with its own digitizer for single grabs while the first runs live.
    OrbId sys2 = 0, dig2 = 0;
    // A second system is used so that the worker's single grabs on dig2 do not end the live grab
    // on dig, as a single grab on the live digitizer would.
    orbSysOpen(&ORBHLC_orbBoardDriverEntry, ORB_DEFAULT, ORB_DEFAULT, &sys2);
    orbDigAlloc(sys2, 0, "O_CCIR", ORB_DEFAULT, &dig2);
    const OrbId now = alloc(64, 48), result = alloc(64, 48);
    // The display is switched to the result buffer, so the worker's writes reach the sink while
    // the live grab runs.
    orbDispShowInWindow(disp, result, &sink);
    orbDigGrabLive(dig, buf);

    std::atomic<bool> run{true};
    std::atomic<int> passes{0};
    std::thread worker([&] {
        // The live-difference pattern: grab, read, combine, write.
        std::vector<uint8_t> live(64 * 48), start(64 * 48, 100);
        while (run) {
            orbDigGrab(dig2, now);
            orbBufGet(now, live.data());
            // The absolute difference from a flat background of 100 is computed in int, so it
            // cannot wrap.
            for (size_t k = 0; k < live.size(); ++k) live[k] = uint8_t(std::abs(int(live[k]) - int(start[k])));
            orbBufPut(result, live.data());
            ++passes;
        }
    });
    std::thread reader([&] {
        std::vector<uint8_t> px(64 * 48);
        uint8_t one = 0;
        while (run) {
            // Reads the live buffer and flips the zoom in a loop, racing the live grab and the
            // worker on the shared buffer and display.
            orbBufGet(buf, px.data());
            orbBufGet2d(buf, 10, 10, 1, 1, &one);
            orbBufInquire(buf, ORB_BUF_SIZE_X, nullptr);
            orbDispSetZoom(disp, 2, 2);
            orbDispSetZoom(disp, 1, 1);
        }
    });
    // A few passes of the worker, with the live grab running (10 s at most, a hang guard).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (passes.load() < 3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run = false;
    // Both threads are joined before the grab stops, so every call they make runs while the live
    // grab is active.
    worker.join();
    reader.join();
    orbDigStopGrab(dig);
    EXPECT_GE(passes.load(), 3);
    EXPECT_GT(orbsim::digitizerState(dig)->framesGrabbed, 0u);
    EXPECT_EQ(errorCount(), 0u);
}

TEST_F(OrbLive, DisplayFreedDuringLiveFramesGetsNoFrameAfterwards)
{
    orbDigGrabLive(dig, buf);
    ASSERT_TRUE(sink.waitFor(3));
    // The display is freed on another thread to race the live frame delivery. Once the free
    // returns, the sink must be detached and must never get another frame.
    std::thread t([&] { orbDispFree(disp); });
    t.join();
    EXPECT_TRUE(sink.detached());
    const size_t n = sink.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sink.count(), n);
    EXPECT_FALSE(sink.frameAfterDetach());
    orbDigStopGrab(dig);
}

}  // namespace
