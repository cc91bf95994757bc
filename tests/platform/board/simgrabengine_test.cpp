// The Orlo's grab engine on the virtual clock: arming by the grab control, the start,
// line and end sources delivered as events after the write, frames written through the
// module's LUTs with the window, decimation, bands, write mask and tags, continuous
// grabbing and its stop, triggers, and the lost-grab and overrun faults.
#include "boardsim.h"
#include "device.h"
#include "hwaccess.h"
#include "irqwait.h"
#include "regmap/driver_requests.h"
#include "regmap/grab_regs.h"
#include "regmap/orlo_regs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace boardsim;
using boardtest::InterruptWords;
using boardtest::Join;
using boardtest::SourceWords;

namespace {

// Each test drives the simulated board only through mapped register and port writes plus the
// engine view, then steps the virtual clock with advance or runUntilIdle and checks status bits,
// interrupt words, counters and board memory. The fixture's Use rebuilds the simulator, opens
// board 0, enables the three primary grab sources, maps the Orlo register and module port windows
// and loads LUT 1 with an inverting table. Program then writes a whole-raster 64 x 8 geometry that
// a test may partly override. Expected pixels come from engine().pattern or patternBlock for the
// frame the engine reports, so a test must read lastFrame after its grab ends. TearDown closes the
// device and calls configure with no topology so no setting leaks into the next test.
constexpr double kPeriod = 0.001;                    // 1 ms frames
// Board memory is taken as the 0x400000 bytes just below kPrimaryMemoryTop, so a grab address is
// kMemoryFirst plus a memory offset; the stray-byte test relies on this when it starts 16 bytes
// below the top.
constexpr uint32_t kMemoryFirst = kPrimaryMemoryTop - 0x400000;   // PCI address of memory byte 0
constexpr uint32_t kDest = 0x1000;                   // destination offset in board memory
// Program's raster in pixels and lines; the registers get these as GHTOTAL = width - 2 and GVTOTAL
// = height - 1, while the window registers take inclusive first and last indices.
constexpr uint32_t kWidth = 64, kHeight = 8;

// Every pixel has the same value, so a test sees which generator the engine used.
class FlatGenerator : public FrameGenerator {
public:
    // Ignores the frame number, so every frame is identical; the size_t product keeps width *
    // height from wrapping in 32 bits for large rasters.
    void render(uint64_t, uint32_t width, uint32_t height, uint8_t* pixels) override
    {
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) pixels[i] = 0x5A;
    }
};

// Fixture owning one open device handle, its interrupt-word reader and two mapped windows; Use may
// be called again mid-test to rebuild the simulator with another generator or clock, and it
// releases the previous reader and handle first.
class SimGrabEngineTest : public ::testing::Test {
protected:
    // Default setup: virtual clock and the engine's own test pattern.
    void SetUp() override { Use(); }
    // Drops the interrupt-word reader before closing the handle it reads from, then calls
    // configure with no topology so the next test does not inherit this one's topology, clock or
    // engine settings.
    void TearDown() override
    {
        words_.reset();
        if (node_ != kInvalidDevice) DeviceClose(node_);
        node_ = kInvalidDevice;
        BoardSim::instance().configure();
    }
    // Rebuilds the simulator from a topology with the given clock and generator; a null generator
    // leaves the engine's test pattern, which is what the ramped run of RampRowsTest depends on.
    // The ASSERTs return from Use only, so a failed open leaves node_ invalid and the calling test
    // continues. The LUT loop fills all 1024 entries of each of the three bands of LUT 1 with 255
    // minus the entry's low byte plus the band number: entry 0x105 gives 250 in band 0 and 252 in
    // band 2.
    void Use(std::shared_ptr<FrameGenerator> frames = nullptr, ClockMode clock = ClockMode::Virtual)
    {
        // The reader is released before its handle is closed.
        words_.reset();
        if (node_ != kInvalidDevice) DeviceClose(node_);
        Topology t;
        t.clock = clock;
        t.frames = frames;
        BoardSim::instance().configure(t);
        // Always board 0; kInvalidDevice here fails the test at once.
        node_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(node_, kInvalidDevice);
        // Enabled before any grab so that take() sees the start, end and line words from the first
        // frame on.
        words_.reset(new InterruptWords(node_));
        ASSERT_TRUE(words_->enable(kGrabStartSourcePrimary));
        ASSERT_TRUE(words_->enable(kGrabEndSourcePrimary));
        ASSERT_TRUE(words_->enable(kGrabLineSourcePrimary));
        // regs_ and port_ are the mapped addresses that HwWrite32 takes; every Write and ModuleReg
        // goes through them.
        regs_ = Map(kOrloRegisterOffset, kOrloRegisterSize);
        port_ = Map(kOrloPortOffset, kOrloPortSize);
        // Set after configure, so each rebuilt simulator starts with 1 ms frames; tests that need
        // frames at once set period 0 afterwards.
        engine().setFramePeriod(kPeriod);
        // An inverting LUT 1 (mode 0, palette 0: entry = sample) so that a pixel shows it
        // went through the LUT.
        for (uint32_t e = 0; e < 1024; ++e)
            for (int band = 0; band < 3; ++band)
                BoardSim::instance().grab(0).setLut(1, band, e, static_cast<uint8_t>(255 - (e & 0xFF) + band));
    }
    // Asks the driver to map size bytes at offset of the primary region with HLC_DRV_MAP; the same
    // five-word, 20-byte buffer is both input and output, and the driver returns the mapped
    // address in word 0, which must be nonzero. EXPECT is used, so a failed map returns 0 and lets
    // the test go on.
    uint32_t Map(uint32_t offset, uint32_t size)
    {
        uint32_t request[5] = {0, 0x11, HLC_REGION_PRIMARY, size, offset};
        uint32_t bytes = 0;
        EXPECT_EQ(DeviceIoControl(node_, HLC_DRV_MAP, request, 20, request, 20, &bytes, nullptr), kDeviceDone);
        EXPECT_NE(request[0], 0u);
        return request[0];
    }
    // Returned by value, so each call gives a fresh view of Orlo 0's primary engine.
    GrabEngineView engine() const { return BoardSim::instance().grabEngine(0); }
    // Reads the register straight from the simulator's Orlo 0 model rather than through the mapped
    // window.
    uint32_t Reg(uint32_t offset) const { return BoardSim::instance().orlo(0).reg(offset); }
    // Goes through the mapped window, so the write reaches the Orlo on the same path as the
    // driver's own accesses.
    void Write(uint32_t offset, uint32_t value) { HwWrite32(regs_, offset, value); }
    // Writes a 16-bit module register n as two bytes through the port window: the low byte at 16 *
    // n and the high byte at 16 * n + 8. Example: DIG_LUTPAL with 1 << 13 = 0x2000 writes 0x00,
    // then 0x20.
    void ModuleReg(uint32_t n, uint16_t value)
    {
        HwWrite32(port_, 16 * n, value & 0xFF);
        HwWrite32(port_, 16 * n + 8, value >> 8);
    }
    // A 64 x 8 raster grabbed whole into one 8-bit band at kDest, pitch 64.
    void Program(uint32_t format = 0x008 /* 1 byte, channel 0, one sample */)
    {
        Write(kOrloGrabControl, kGrabControlStop);
        Write(kOrloGHTOTAL, kWidth - 2);
        Write(kOrloGVTOTAL, kHeight - 1);
        Write(kOrloGHWSTART, 0);
        Write(kOrloGHWSTOP, kWidth - 1);
        Write(kOrloGVWSTART, 0);
        Write(kOrloGVWSTOP, kHeight - 1);
        Write(kOrloGHSCLNG, 0);
        Write(kOrloGVSCLNG, 0);
        Write(kOrloGPIXFMT, format);
        Write(kOrloGDWRTMSK, 0xFFFFFF);
        Write(kOrloGFSTART, kMemoryFirst + kDest);
        Write(kOrloGLPITCH, kWidth);
    }
    std::vector<uint8_t> Memory(uint32_t offset, uint32_t bytes) const
    {
        // Zero-filled, so if the read fails the caller sees zeros beside the failed EXPECT.
        std::vector<uint8_t> out(bytes);
        // The offset is into board memory, not a PCI address: kDest here, not kMemoryFirst +
        // kDest.
        EXPECT_TRUE(BoardSim::instance().orlo(0).readMemory(offset, out.data(), bytes));
        return out;
    }
    // One single grab run to its end: the number of the frame it wrote.
    int64_t GrabOne()
    {
        Write(kOrloGrabControl, kGrabControlSingle);
        BoardSim::instance().runUntilIdle();
        return engine().lastFrame();
    }
    // Matches band 0 of the table Use loads; only the low 8 bits count, so sample 0x105 gives 250.
    static uint8_t Inverted(uint32_t sample) { return static_cast<uint8_t>(255 - (sample & 0xFF)); }
    // Frame 1 of the pattern, kWidth x lines, through the inverting LUT at kDest.
    void ExpectFirstFrame(uint32_t lines) const
    {
        const std::vector<uint8_t> pixels = Memory(kDest, kWidth * lines);
        const std::vector<uint16_t> p = engine().patternBlock(1, 0, kWidth, lines);
        for (uint32_t i = 0; i < kWidth * lines; ++i) ASSERT_EQ(pixels[i], Inverted(p[i])) << "pixel " << i;
    }

    // kInvalidDevice whenever no device is open, which TearDown and Use check before closing.
    DeviceHandle node_ = kInvalidDevice;
    std::unique_ptr<InterruptWords> words_;
    // Mapped addresses of the register and port windows, 0 until Use maps them.
    uint32_t regs_ = 0, port_ = 0;
};

// ---------------------------------------------------------------- single grabs

TEST_F(SimGrabEngineTest, SingleGrabArmsAtTheWriteAndRunsItsEventsOnTheClockAfterIt)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    sim.advance(0.0004);   // inside camera frame 0: the grab waits for frame 1
    // With the clock at 0.4 ms the write only latches the arm; the start waits for the frame
    // boundary at 1 ms.
    Write(kOrloGrabControl, kGrabControlSingle);
    // Nothing but the arming happened inside the write.
    EXPECT_TRUE(engine().armed());
    EXPECT_FALSE(engine().inFlight());
    EXPECT_EQ(Reg(kOrloGrabStatus) & (kGrabStatusArmed | kGrabStatusInFlight), kGrabStatusArmed);
    // take() returns only the words since the previous take, which every later check here relies
    // on.
    EXPECT_TRUE(words_->take().empty());
    EXPECT_EQ(engine().framesStarted(), 0u);

    sim.advance(0.0007);   // frame 1 began at 1 ms and is in flight
    EXPECT_TRUE(engine().inFlight());
    EXPECT_EQ(Reg(kOrloGrabStatus) & (kGrabStatusArmed | kGrabStatusInFlight), kGrabStatusInFlight);
    // The interrupt set register has the start bit latched and no end bit yet.
    EXPECT_EQ(Reg(kOrloInterruptSet) & (kInterruptGrabStart | kInterruptGrabEnd), kInterruptGrabStart);
    EXPECT_EQ(words_->take(), SourceWords(kGrabStartSourcePrimary));

    // The clock is now at 2.1 ms: frame 1 ran from 1 ms to 2 ms, which the two time checks below
    // read back.
    sim.advance(0.001);
    EXPECT_FALSE(engine().inFlight());
    EXPECT_EQ(Reg(kOrloGrabStatus) & (kGrabStatusArmed | kGrabStatusInFlight), 0u);
    // The start bit stays latched after the end, so both are set.
    EXPECT_EQ(Reg(kOrloInterruptSet) & (kInterruptGrabStart | kInterruptGrabEnd),
              kInterruptGrabStart | kInterruptGrabEnd);
    EXPECT_EQ(words_->take(), SourceWords(kGrabEndSourcePrimary));
    EXPECT_EQ(engine().framesWritten(), 1u);
    EXPECT_EQ(engine().lastFrame(), 1);
    EXPECT_DOUBLE_EQ(engine().lastFrameSeconds(), kPeriod);
    EXPECT_DOUBLE_EQ(engine().lastFrameEndSeconds(), 2 * kPeriod);

    ExpectFirstFrame(kHeight);
    // No more frames without another arm.
    sim.advance(0.005);
    // Five more milliseconds start no frame: a single arm is used up by one frame.
    EXPECT_EQ(engine().framesStarted(), 1u);
}

TEST_F(SimGrabEngineTest, VgaFrameIsWrittenWholeThroughTheLut)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t w = 640, h = 480;
    Program();
    // Totals follow Program's width - 2 and height - 1 rule for 640 x 480, with the pitch equal to
    // the width.
    Write(kOrloGHTOTAL, w - 2);
    Write(kOrloGVTOTAL, h - 1);
    Write(kOrloGHWSTOP, w - 1);
    Write(kOrloGVWSTOP, h - 1);
    Write(kOrloGLPITCH, w);
    Write(kOrloGrabControl, kGrabControlSingle);
    sim.runUntilIdle();
    ASSERT_EQ(engine().framesWritten(), 1u);
    const std::vector<uint8_t> m = Memory(kDest, w * h);
    // Uses lastFrame rather than assuming frame 1, so the comparison does not depend on which
    // frame the arm caught.
    const std::vector<uint16_t> p = engine().patternBlock(engine().lastFrame(), 0, w, h);
    size_t wrong = 0;
    // Counts mismatches over all 307200 bytes so one failure reports the total instead of the
    // first bad pixel.
    for (size_t i = 0; i < m.size(); ++i) wrong += m[i] != Inverted(p[i]);
    EXPECT_EQ(wrong, 0u);
    // The byte just past 640 * 480 still reads 0, so no pixel went beyond the frame.
    EXPECT_EQ(Memory(kDest + w * h, 1)[0], 0) << "past the frame";
    EXPECT_EQ(engine().strayBytes(), 0u);
}

TEST_F(SimGrabEngineTest, PatternIsTheTestPatternOrTheInjectedGenerator)
{
    // The default pattern is (x + y + frame + 64 * channel) & 0xFF for 8-bit samples: (3 + 2 + 5)
    // = 10 for channel 0, 74 for channel 1.
    EXPECT_EQ(engine().pattern(3, 2, 5, 0), (3u + 2 + 5) & 0xFF);
    EXPECT_EQ(engine().pattern(3, 2, 5, 1), (3u + 2 + 5 + 64) & 0xFF);
    engine().setSampleBits(10);
    // With 10-bit samples the expected value is (300 + 4 * 100 + 7 + 256 * 2) & 0x3FF, that is
    // 1219 & 1023 = 195: lines and channels step by four times as much and the sum wraps at 1024.
    EXPECT_EQ(engine().pattern(300, 100, 7, 2), (300u + 400 + 7 + 512) & 0x3FF);

    // Reconfiguring with the flat generator makes the engine take its samples from render.
    Use(std::make_shared<FlatGenerator>());
    Program();
    Write(kOrloGrabControl, kGrabControlSingle);
    BoardSim::instance().runUntilIdle();
    EXPECT_EQ(engine().pattern(10, 3, 0, 0), 0x5Au);
    // 0x5A through the inverting LUT is 255 - 0x5A = 0xA5 for every byte.
    EXPECT_EQ(Memory(kDest, 4), std::vector<uint8_t>(4, Inverted(0x5A)));
}

TEST_F(SimGrabEngineTest, PeriodZeroStartsAtOnceAndNumbersFramesInOrder)
{
    BoardSim& sim = BoardSim::instance();
    // A period of 0 makes frameSeconds report 1 microsecond as the frame length on the virtual
    // clock.
    engine().setFramePeriod(0);
    EXPECT_EQ(engine().framePeriod(), 0.0);
    EXPECT_EQ(engine().frameSeconds(), 1e-6);
    Program();
    const double before = sim.now();
    // Each single arm starts at once, and frames are numbered from 0, so the nth grab writes frame
    // n.
    for (int n = 0; n < 3; ++n) {
        Write(kOrloGrabControl, kGrabControlSingle);
        sim.runUntilIdle();
        EXPECT_EQ(engine().lastFrame(), n);
    }
    EXPECT_EQ(engine().framesWritten(), 3u);
    // Three whole frames take less than a millisecond of virtual time.
    EXPECT_LT(sim.now() - before, 0.001);
    // Frame 2, pixel (5, 0) has sample 5 + 0 + 2 = 7, so the byte is 255 - 7 = 248.
    EXPECT_EQ(Memory(kDest + 5, 1)[0], Inverted(5 + 2));   // frame 2, pixel (5, 0)
}

TEST_F(SimGrabEngineTest, LutModeOneTakesTheEightBitPageOfTheChannelsBand)
{
    BoardSim& sim = BoardSim::instance();
    GrabView grab = sim.grab(0);
    // Fills band 0 of LUT 1 at entries 29 * 256 to 29 * 256 + 255 with the sample XOR 0x0F.
    for (uint32_t s = 0; s < 256; ++s) grab.setLut(1, 0, 29 * 256 + s, static_cast<uint8_t>(s ^ 0x0F));
    // With bit 13 set in DIG_LUTPAL the expected byte is the sample XOR 0x0F, from the entries
    // just loaded, not the inverting table from Use.
    ModuleReg(grabregs::DIG_LUTPAL, 1u << 13);
    Program();
    const int64_t f = GrabOne();
    const std::vector<uint8_t> pixels = Memory(kDest, kWidth);
    for (uint32_t x = 0; x < kWidth; ++x)
        ASSERT_EQ(pixels[x], engine().pattern(x, 0, f, 0) ^ 0x0F) << "pixel " << x;
}

// ---------------------------------------------------------------- geometry

TEST_F(SimGrabEngineTest, WindowAndDecimationCutTheRaster)
{
    Program();
    Write(kOrloGHWSTART, 4);
    Write(kOrloGHWSTOP, 19);   // 16 pixels, every second: 8
    Write(kOrloGVWSTART, 2);
    Write(kOrloGVWSTOP, 6);    // 5 lines, every second: 3
    Write(kOrloGHSCLNG, 1);
    Write(kOrloGVSCLNG, 1);
    // A pitch of 16 with only 8 pixels written leaves bytes 8 to 15 of each line to show that
    // nothing runs past the line.
    Write(kOrloGLPITCH, 16);
    const int64_t f = GrabOne();
    const std::vector<uint8_t> m = Memory(kDest, 16 * 4);
    for (uint32_t j = 0; j < 3; ++j) {
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(m[j * 16 + i], Inverted(engine().pattern(4 + 2 * i, 2 + 2 * j, f, 0))) << i << "," << j;
        for (uint32_t i = 8; i < 16; ++i) EXPECT_EQ(m[j * 16 + i], 0) << "beyond the line, " << i;
    }
    EXPECT_EQ(m[3 * 16], 0) << "a fourth line";
}

TEST_F(SimGrabEngineTest, NegativePitchWritesTheLinesUpwards)
{
    Program();
    const uint32_t lastLine = kDest + (kHeight - 1) * kWidth;
    // The frame starts at the last line, so the negative pitch steps back to kDest.
    Write(kOrloGFSTART, kMemoryFirst + lastLine);
    // -64 as a two's complement value cut to the grab address width.
    Write(kOrloGLPITCH, static_cast<uint32_t>(-static_cast<int32_t>(kWidth)) & kGrabAddressMask);
    const int64_t f = GrabOne();
    const std::vector<uint8_t> m = Memory(kDest, kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        EXPECT_EQ(m[(kHeight - 1 - y) * kWidth + 5], Inverted(engine().pattern(5, y, f, 0))) << "line " << y;
    // The upward lines stay inside board memory, so no byte is dropped.
    EXPECT_EQ(engine().strayBytes(), 0u);
}

TEST_F(SimGrabEngineTest, ZoomRepeatsPixelsAndLines)
{
    Program();
    // The window is 4 pixels by 2 lines; zoom 2 turns it into 8 x 4, matching the pitch of 8.
    Write(kOrloGHWSTOP, 3);
    Write(kOrloGVWSTOP, 1);
    Write(kOrloGHSCLNG, 0x10);   // zoom 2
    Write(kOrloGVSCLNG, 0x10);
    Write(kOrloGLPITCH, 8);
    const int64_t f = GrabOne();
    const std::vector<uint8_t> m = Memory(kDest, 8 * 4);
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(m[j * 8 + i], Inverted(engine().pattern(i / 2, j / 2, f, 0))) << i << "," << j;
}

TEST_F(SimGrabEngineTest, ThreeSamplesGoToThreePlanesAtTheBandOffsets)
{
    BoardSim& sim = BoardSim::instance();
    GrabView grab = sim.grab(0);
    // Mode 1: channel 0 LUT 1 band 0, channel 1 LUT 1 band 1, channel 2 LUT 2 band 0.
    for (uint32_t s = 0; s < 256; ++s) {
        grab.setLut(1, 0, 29 * 256 + s, static_cast<uint8_t>(s));
        grab.setLut(1, 1, 29 * 256 + s, static_cast<uint8_t>(s + 1));
        grab.setLut(2, 0, 29 * 256 + s, static_cast<uint8_t>(s + 2));
    }
    ModuleReg(grabregs::DIG_LUTPAL, 1u << 13);
    const uint32_t plane = kWidth * kHeight;
    // GC1FOFF and GC2FOFF, written next, put planes 1 and 2 at offsets 512 and 1024 from kDest,
    // right after plane 0.
    Program(0x200 | 0x38);   // 1 byte, channels 0-2, 3 samples
    Write(kOrloGC1FOFF, plane);
    Write(kOrloGC2FOFF, 2 * plane);
    const int64_t f = GrabOne();
    const std::vector<uint8_t> m = Memory(kDest, 3 * plane);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < plane; i += 37)
            EXPECT_EQ(m[c * plane + i], static_cast<uint8_t>(engine().pattern(i % kWidth, i / kWidth, f, c) + c))
                << "plane " << c << " pixel " << i;
}

TEST_F(SimGrabEngineTest, BlueModeFeedsEveryPlaneFromTheFirstChannel)
{
    // DIG_GPCTL 0x20 is the blue mode this test names; no LUT mode is set, so Use's table applies,
    // band b giving 255 - sample + b.
    ModuleReg(grabregs::DIG_GPCTL, 0x20);
    const uint32_t plane = kWidth * kHeight;
    Program(0x200 | 0x38);   // 1 byte, channels 0-2, 3 samples: planar
    Write(kOrloGC1FOFF, plane);
    Write(kOrloGC2FOFF, 2 * plane);
    const int64_t f = GrabOne();
    const std::vector<uint8_t> m = Memory(kDest, 3 * plane);
    // Every plane uses channel 0's sample; only the band's +b offset from Use's table tells the
    // planes apart.
    for (uint32_t band = 0; band < 3; ++band)
        for (uint32_t i = 0; i < plane; i += 29)
            EXPECT_EQ(m[band * plane + i],
                      static_cast<uint8_t>(Inverted(engine().pattern(i % kWidth, i / kWidth, f, 0)) + band))
                << "plane " << band << " pixel " << i;
}

TEST_F(SimGrabEngineTest, OneChannelIntoThreeBytesGivesTheEntrysBands)
{
    BoardSim& sim = BoardSim::instance();
    // One channel-0 sample becomes three bytes, so the pitch is 3 * 64.
    Program(0x2 | 0x08);   // 3 bytes, channel 0, one sample: the entry's three bands
    Write(kOrloGLPITCH, 3 * kWidth);
    Write(kOrloGrabControl, kGrabControlSingle);
    sim.runUntilIdle();
    const uint32_t p = engine().pattern(1, 0, engine().lastFrame(), 0);
    // Pixel 1 sits at bytes 3 to 5: bands 0, 1 and 2 of its LUT entry, which are Inverted(p) plus
    // 0, 1 and 2.
    EXPECT_EQ(Memory(kDest + 3, 3), (std::vector<uint8_t>{Inverted(p), static_cast<uint8_t>(Inverted(p) + 1),
                                                          static_cast<uint8_t>(Inverted(p) + 2)}));
    // The alternate order reverses them.
    Write(kOrloGrabControl, kGrabControlStop);
    // The second grab writes the same bytes again; q is taken from its own lastFrame.
    Write(kOrloGrabControl, kGrabControlSingle | kGrabControlAltOrder);
    sim.runUntilIdle();
    const uint32_t q = engine().pattern(1, 0, engine().lastFrame(), 0);
    EXPECT_EQ(Memory(kDest + 3, 3), (std::vector<uint8_t>{static_cast<uint8_t>(Inverted(q) + 2),
                                                          static_cast<uint8_t>(Inverted(q) + 1), Inverted(q)}));
}

TEST_F(SimGrabEngineTest, TenBitSamplesThroughAWideLutKeepTheChosenBits)
{
    BoardSim& sim = BoardSim::instance();
    GrabView grab = sim.grab(0);
    // With 10-bit samples all 1024 LUT entries are reached.
    engine().setSampleBits(10);
    for (uint32_t e = 0; e < 1024; ++e) {   // ramp: low byte, high byte
        grab.setLut(1, 0, e, static_cast<uint8_t>(e));
        grab.setLut(1, 1, e, static_cast<uint8_t>(e >> 8));
    }
    // 16-bit destination: the whole sample.
    Program(0x1 | 0x08);
    Write(kOrloGLPITCH, 2 * kWidth);
    Write(kOrloGrabControl, kGrabControlSingle);
    sim.runUntilIdle();
    int64_t f = engine().lastFrame();
    std::vector<uint8_t> m = Memory(kDest, 2 * kWidth * 2);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t s = engine().pattern(x, y, f, 0);
            const size_t at = 2 * (y * kWidth + x);
            // Band 0 gives the low byte and band 1 the high byte, so the pair read little-endian
            // is the sample again: 0x2C5 is stored as 0xC5, 0x02.
            ASSERT_EQ(m[at] | (m[at + 1] << 8), s) << x << "," << y;
        }
    // 8-bit destination with bit 11: bits 2-9.
    Program(0x08 | (1u << kPixFmtShiftShift));
    Write(kOrloGrabControl, kGrabControlSingle);
    sim.runUntilIdle();
    f = engine().lastFrame();
    m = Memory(kDest, kWidth);
    for (uint32_t x = 0; x < kWidth; ++x) ASSERT_EQ(m[x], (engine().pattern(x, 0, f, 0) >> 2) & 0xFF) << x;
}

TEST_F(SimGrabEngineTest, WriteMaskAndTagsKeepBytes)
{
    const uint32_t tagOffset = 0x8000;
    Program();
    // The destination holds 0xEE before the grab; the tag plane (one bit per pixel, LSB
    // first, 8 bytes per line) tags pixels 0, 2, 4 and 6 of every line.
    const uint32_t memory = Map(kMemoryFirst, 0x400000);
    // A 32-bit write every four bytes sets the whole frame area to 0xEE.
    for (uint32_t i = 0; i < kWidth * kHeight; i += 4) HwWrite32(memory, kDest + i, 0xEEEEEEEEu);
    // 0x55 sets bits 0, 2, 4 and 6 of the first tag byte of each line, so only pixels 0, 2, 4 and
    // 6 are tagged; the other seven tag bytes of each line stay 0.
    for (uint32_t y = 0; y < kHeight; ++y) HwWrite8(memory, tagOffset + 8 * y, 0x55);
    // Mask 0x0F lets the grab replace only the low nibble of each byte.
    Write(kOrloGDWRTMSK, 0x0F);
    // The enable bit is ORed with the PCI address of the tag plane.
    Write(kOrloGTAGCTL, kTagControlEnable | (kMemoryFirst + tagOffset));
    Write(kOrloGTLPITCH, 8);
    const int64_t f = GrabOne();
    const std::vector<uint8_t> m = Memory(kDest, kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t v = Inverted(engine().pattern(x, y, f, 0));
            const bool tagged = x < 8 && (x & 1) == 0;
            // Example: a grabbed value of 0xB3 on a tagged pixel gives 0xE3; an untagged pixel
            // keeps 0xEE.
            const uint8_t expected = tagged ? static_cast<uint8_t>(0xE0 | (v & 0x0F)) : 0xEE;
            ASSERT_EQ(m[y * kWidth + x], expected) << x << "," << y;
        }
}

TEST_F(SimGrabEngineTest, BytesOutsideBoardMemoryAreDroppedAndCounted)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    Write(kOrloGFSTART, kPrimaryMemoryTop - 16);   // the last 16 bytes of memory, then beyond
    Write(kOrloGrabControl, kGrabControlSingle);
    sim.runUntilIdle();
    EXPECT_EQ(engine().framesWritten(), 1u);
    EXPECT_EQ(engine().strayBytes(), kWidth * kHeight - 16u);
    const uint32_t p = engine().pattern(15, 0, engine().lastFrame(), 0);
    EXPECT_EQ(Memory(0x400000 - 1, 1)[0], Inverted(p));
}

// ---------------------------------------------------------------- ramp rows

// The test pattern as any other generator gives it: rendered sample by sample.
class RenderedPattern : public TestPatternGenerator {
public:
    // Declining every ramp request makes the engine render each sample, giving the reference bytes
    // the ramped run is compared with.
    bool ramps(uint64_t, uint32_t, uint32_t, RampRows&) const override { return false; }
};

// A 600 x 6 raster; the pitch of 4 * 600 = 2400 bytes holds the widest layout (201 pixels zoomed
// to 402, times 3 bytes, is 1206), and each of the three planes is 2400 * 6 = 14400 bytes.
constexpr uint32_t kWide = 600, kTall = 6, kPitch = 4 * kWide, kPlane = kPitch * kTall;

// One parameter set: a test name, the GPIXFMT value, the engine's sample width, the horizontal
// window's first and last pixel, the GHSCLNG value and the DIG_LUTPAL word.
struct RampLayout {
    const char* name;
    uint32_t format;
    uint32_t sampleBits;
    uint32_t hstart, hstop, hscale;
    uint32_t lutpal;
};

// Runs each RampLayout twice, once with the built-in pattern and once rendered, and compares the
// bytes.
class RampRowsTest : public SimGrabEngineTest, public ::testing::WithParamInterface<RampLayout> {
protected:
    // Rebuilds the simulator with the given generator, grabs one frame under the parameter's
    // layout and returns all three planes; each call starts from a fresh configure, so the two
    // runs of a test share no state.
    std::vector<uint8_t> GrabFrame(std::shared_ptr<FrameGenerator> frames)
    {
        const RampLayout& l = GetParam();
        Use(std::move(frames));
        // Set after Use, on the engine that Use's configure built.
        engine().setSampleBits(l.sampleBits);
        // LUT mode 1 takes page 29 of each channel's band.
        GrabView grab = BoardSim::instance().grab(0);
        // The same mode-1 tables as in the three-plane test, so layouts with bit 13 in lutpal go
        // through them and the others through Use's table.
        for (uint32_t v = 0; v < 256; ++v) {
            grab.setLut(1, 0, 29 * 256 + v, static_cast<uint8_t>(v ^ 0x0F));
            grab.setLut(1, 1, 29 * 256 + v, static_cast<uint8_t>(v + 1));
            grab.setLut(2, 0, 29 * 256 + v, static_cast<uint8_t>(v + 2));
        }
        ModuleReg(grabregs::DIG_LUTPAL, static_cast<uint16_t>(l.lutpal));
        Program(l.format);
        Write(kOrloGHTOTAL, kWide - 2);
        Write(kOrloGVTOTAL, kTall - 1);
        Write(kOrloGHWSTART, l.hstart);
        Write(kOrloGHWSTOP, l.hstop);
        // The vertical window start stays 0 from Program, so all six lines are grabbed.
        Write(kOrloGVWSTOP, kTall - 1);
        Write(kOrloGHSCLNG, l.hscale);
        Write(kOrloGLPITCH, kPitch);
        Write(kOrloGC1FOFF, kPlane);
        Write(kOrloGC2FOFF, 2 * kPlane);
        Write(kOrloGrabControl, kGrabControlSingle);
        BoardSim::instance().runUntilIdle();
        EXPECT_EQ(engine().framesWritten(), 1u);
        return Memory(kDest, 3 * kPlane);
    }
};

// The test pattern's rows are not rendered: the engine writes them from its ramp, which
// must give the very bytes that rendered samples give, across the sample range's wrap.
TEST_P(RampRowsTest, AFrameOfRampRowsIsWrittenAsItsRenderedSamplesAre)
{
    // Null keeps the built-in test pattern, which the engine writes from its ramp rows.
    const std::vector<uint8_t> ramped = GrabFrame(nullptr);
    const std::vector<uint8_t> rendered = GrabFrame(std::make_shared<RenderedPattern>());
    ASSERT_EQ(ramped.size(), rendered.size());
    size_t differ = 0, written = 0;
    for (size_t i = 0; i < ramped.size(); ++i) {
        differ += ramped[i] != rendered[i];
        // Counts nonzero bytes of the reference so that two empty frames cannot pass as equal.
        written += rendered[i] != 0;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(written, kWide / 2) << "the frame was written";
}

// Example layout: DecimatedWindow keeps pixels 5 to 590 with GHSCLNG 2, and the name field becomes
// the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RampRowsTest,
    ::testing::Values(RampLayout{"PlaneThroughTheLut", 0x008, 8, 0, kWide - 1, 0, 0},
                      RampLayout{"DecimatedWindow", 0x008, 8, 5, 590, 2, 0},
                      RampLayout{"LutModeOne", 0x008, 8, 0, kWide - 1, 0, 1u << 13},
                      RampLayout{"TenBitsIntoEightWithTheShift", 0x08 | (1u << kPixFmtShiftShift), 10, 3, 580, 0, 0},
                      RampLayout{"TenBitsIntoSixteen", 0x1 | 0x08, 10, 0, kWide - 1, 0, 0},
                      RampLayout{"ThreePlanes", 0x200 | 0x38, 8, 1, 599, 1, 1u << 13},
                      RampLayout{"ZoomedIntoThreeBytes", 0x2 | 0x08, 8, 0, 200, 0x10, 0}),
    [](const ::testing::TestParamInfo<RampLayout>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- continuous, stop, trigger

TEST_F(SimGrabEngineTest, ContinuousGrabsEveryFrameUntilItsBitIsCleared)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    // The continuous bit re-arms after every frame until it is cleared.
    Write(kOrloGrabControl, kGrabControlContinuous);
    sim.advance(0.0045);   // armed inside frame 0: frames 1, 2, 3 written, frame 4 in flight
    EXPECT_EQ(engine().framesWritten(), 3u);
    EXPECT_TRUE(engine().inFlight());
    // Seven words: a start and an end for each of frames 1 to 3, then the start of frame 4.
    EXPECT_EQ(words_->take(), Join({SourceWords(44), SourceWords(45), SourceWords(44), SourceWords(45),
                                    SourceWords(44), SourceWords(45), SourceWords(44)}));
    // Clearing bit 1 lets the frame in flight end, and no other begins.
    Write(kOrloGrabControl, 0);
    // The clock moves to 7.5 ms; frame 4 ended at 5 ms and frame 5 never started.
    sim.advance(0.003);
    EXPECT_EQ(engine().framesWritten(), 4u);
    EXPECT_EQ(engine().framesStarted(), 4u);
    EXPECT_EQ(engine().lastFrame(), 4);
    EXPECT_EQ(words_->take(), SourceWords(45));
    EXPECT_EQ(Reg(kOrloGrabStatus) & (kGrabStatusArmed | kGrabStatusInFlight), 0u);
}

TEST_F(SimGrabEngineTest, StopDropsTheFrameInFlightWithoutItsEndEvent)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    Write(kOrloGrabControl, kGrabControlContinuous);
    // At 1.5 ms frame 1 is in flight.
    sim.advance(0.0015);
    ASSERT_TRUE(engine().inFlight());
    Write(kOrloGrabControl, kGrabControlStop);
    sim.advance(0.005);
    EXPECT_EQ(engine().framesAborted(), 1u);
    EXPECT_EQ(engine().framesWritten(), 0u);
    EXPECT_FALSE(engine().inFlight());
    EXPECT_FALSE(engine().armed());
    // Only frame 1's start word came; the stop counted the frame as aborted and raised no end.
    EXPECT_EQ(words_->take(), SourceWords(44));
    EXPECT_EQ(Reg(kOrloGrabStatus) & (kGrabStatusArmed | kGrabStatusInFlight), 0u);
    // An arm written together with the stop arms nothing.
    Write(kOrloGrabControl, kGrabControlStop | kGrabControlSingle);
    sim.advance(0.005);
    // Still one frame started from the beginning of the test.
    EXPECT_EQ(engine().framesStarted(), 1u);
}

TEST_F(SimGrabEngineTest, SingleArmDuringAFlightTakesTheNextFrame)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    Write(kOrloGrabControl, kGrabControlSingle);
    sim.advance(0.0015);
    ASSERT_TRUE(engine().inFlight());
    // Arming while frame 1 is in flight shows both status bits: the new arm waits for frame 2.
    Write(kOrloGrabControl, kGrabControlSingle);
    EXPECT_EQ(Reg(kOrloGrabStatus) & (kGrabStatusArmed | kGrabStatusInFlight), kGrabStatusArmed | kGrabStatusInFlight);
    // A second arm while one waits is the same latch: one more frame, no overrun.
    Write(kOrloGrabControl, kGrabControlSingle);
    EXPECT_EQ(Reg(kOrloGrabStatus) & kGrabStatusOverruns, 0u);
    sim.advance(0.005);
    // Frames 1 and 2 were written, and the repeated arm added no third.
    EXPECT_EQ(engine().framesWritten(), 2u);
    EXPECT_EQ(engine().lastFrame(), 2);
    EXPECT_EQ(words_->take(), Join({SourceWords(44), SourceWords(45), SourceWords(44), SourceWords(45)}));
}

TEST_F(SimGrabEngineTest, TriggeredGrabWaitsForItsTrigger)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    // With 0x40 added to the single arm the engine stays armed across frame boundaries until
    // trigger() is called.
    Write(kOrloGrabControl, kGrabControlSingle | 0x40);
    sim.advance(0.005);
    EXPECT_EQ(engine().framesStarted(), 0u);
    EXPECT_TRUE(engine().armed());
    // The trigger comes at 5 ms of virtual time.
    engine().trigger();
    sim.advance(0.0025);
    EXPECT_EQ(engine().framesWritten(), 1u);
    EXPECT_EQ(engine().lastFrame(), 6);   // the first frame to begin after the trigger at 5 ms
    // The arm was used by frame 6, so this trigger finds nothing armed.
    engine().trigger();                   // nothing armed: no frame
    sim.advance(0.005);
    EXPECT_EQ(engine().framesStarted(), 1u);
}

TEST_F(SimGrabEngineTest, LineInterruptComesBetweenStartAndEndWithTheLinesWritten)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    Write(kOrloGLNINT, 3);
    uint8_t atLine[2] = {};
    Write(kOrloGrabControl, kGrabControlSingle | (1u << kGrabControlLineShift));
    // Watch the memory at the line event: line 3 written, line 4 not yet.
    while (engine().lineInterrupts() == 0 && sim.now() < 0.01) sim.advance(0.00005);
    ASSERT_EQ(engine().lineInterrupts(), 1u);
    atLine[0] = Memory(kDest + 3 * kWidth, 1)[0];
    atLine[1] = Memory(kDest + 4 * kWidth, 1)[0];
    EXPECT_EQ(atLine[0], Inverted(engine().pattern(0, 3, engine().lastFrame(), 0)));
    EXPECT_EQ(atLine[1], 0);
    sim.runUntilIdle();
    // The line word comes between the start and the end words.
    EXPECT_EQ(words_->take(), Join({SourceWords(44), SourceWords(43), SourceWords(45)}));
}

// Without a line interrupt the lines still reach memory as the scan passes them, a band of
// 64 at a time: never ahead of the scan, and all of them by the end.
TEST_F(SimGrabEngineTest, LinesAreWrittenBandByBandAsTheScanPassesThem)
{
    BoardSim& sim = BoardSim::instance();
    constexpr uint32_t kLines = 200;
    Program();
    // 200 lines, more than one band of 64, so the band writes can be seen.
    Write(kOrloGVTOTAL, kLines - 1);
    Write(kOrloGVWSTOP, kLines - 1);
    Write(kOrloGrabControl, kGrabControlSingle);
    const auto written = [&](uint32_t line) {
        return Memory(kDest + line * kWidth, 1)[0] == Inverted(engine().pattern(0, line, 1, 0));
    };
    while (!written(0) && sim.now() < 0.003) sim.advance(0.00001);
    ASSERT_TRUE(written(0));
    EXPECT_GE(sim.now(), kPeriod + kPeriod * 64 / (kLines + 1));   // frame 1 began at 1 ms
    EXPECT_TRUE(engine().inFlight());
    EXPECT_TRUE(written(63));
    EXPECT_FALSE(written(64));
    sim.runUntilIdle();
    EXPECT_EQ(engine().framesWritten(), 1u);
    ExpectFirstFrame(kLines);
}

TEST_F(SimGrabEngineTest, LineMovedOnAfterItsInterruptRaisesAnotherInTheSameFrame)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    Write(kOrloGLNINT, 2);
    Write(kOrloGrabControl, kGrabControlSingle | (2u << kGrabControlLineShift));
    while (engine().lineInterrupts() == 0 && sim.now() < 0.01) sim.advance(0.00005);
    ASSERT_EQ(engine().lineInterrupts(), 1u);
    Write(kOrloGLNINT, 5);
    Write(kOrloGLNINT, 1);   // behind the beam now: moved on again below
    Write(kOrloGLNINT, 6);
    sim.runUntilIdle();
    EXPECT_EQ(engine().lineInterrupts(), 2u);
    EXPECT_EQ(words_->take(), Join({SourceWords(44), SourceWords(43), SourceWords(43), SourceWords(45)}));
}

TEST_F(SimGrabEngineTest, FrameOfTwoFieldsWritesTheEvenLinesFirst)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    Write(kOrloGLNINT, 1);
    Write(kOrloGrabControl, kGrabControlSingle | kGrabControlFrame | (1u << kGrabControlLineShift));
    while (engine().lineInterrupts() == 0 && sim.now() < 0.01) sim.advance(0.00005);
    ASSERT_EQ(engine().lineInterrupts(), 1u);
    const int64_t f = engine().lastFrame();
    EXPECT_EQ(Memory(kDest + 6 * kWidth, 1)[0], Inverted(engine().pattern(0, 6, f, 0)));
    EXPECT_EQ(Memory(kDest + 1 * kWidth, 1)[0], Inverted(engine().pattern(0, 1, f, 0)));
    EXPECT_EQ(Memory(kDest + 3 * kWidth, 1)[0], 0);
    sim.runUntilIdle();
    // After the end the odd field's last line, 7, is in memory too.
    EXPECT_EQ(Memory(kDest + 7 * kWidth, 1)[0], Inverted(engine().pattern(0, 7, f, 0)));
}

TEST_F(SimGrabEngineTest, DisplayOrloGrabsIntoItsMemoryWithItsOwnSources)
{
    BoardSim& sim = BoardSim::instance();
    // The fixture's reader and handle are released before the simulator is rebuilt with a display
    // Orlo.
    words_.reset();
    DeviceClose(node_);
    Topology t;
    t.clock = ClockMode::Virtual;
    t.boards[0].displayOrlo = true;
    sim.configure(t);
    node_ = DeviceOpen(sim.boardDeviceName(0).c_str());
    ASSERT_NE(node_, kInvalidDevice);
    words_.reset(new InterruptWords(node_));
    ASSERT_TRUE(words_->enable(kGrabStartSourceDisplay));
    // Maps the register window of the display region instead of the primary one.
    uint32_t request[5] = {0, 0x11, HLC_REGION_DISPLAY, kOrloRegisterSize, kOrloRegisterOffset};
    uint32_t bytes = 0;
    ASSERT_EQ(DeviceIoControl(node_, HLC_DRV_MAP, request, 20, request, 20, &bytes, nullptr), kDeviceDone);
    const uint32_t regs = request[0];
    // The second argument selects the display Orlo's engine.
    GrabEngineView display = sim.grabEngine(0, true);
    display.setFramePeriod(0);
    // The PCI address of display memory byte 0, taken from the topology's display memory size.
    const uint32_t first = kDisplayMemoryTop - t.boards[0].displayMemory;
    HwWrite32(regs, kOrloGrabControl, kGrabControlStop);
    // A 16 x 2 raster: the total is written as 16 - 2 and the window stops are inclusive.
    HwWrite32(regs, kOrloGHTOTAL, 14);
    HwWrite32(regs, kOrloGVTOTAL, 1);
    HwWrite32(regs, kOrloGHWSTOP, 15);
    HwWrite32(regs, kOrloGVWSTOP, 1);
    HwWrite32(regs, kOrloGPIXFMT, 0x08);
    HwWrite32(regs, kOrloGDWRTMSK, 0xFFFFFF);
    HwWrite32(regs, kOrloGFSTART, first + 0x100);
    HwWrite32(regs, kOrloGLPITCH, 16);
    // The board's module feeds both Orlos' grab engines.
    for (uint32_t e = 0; e < 256; ++e) sim.grab(0).setLut(1, 0, e, static_cast<uint8_t>(255 - e));
    HwWrite32(regs, kOrloGrabControl, kGrabControlSingle);
    sim.runUntilIdle();
    EXPECT_EQ(display.framesWritten(), 1u);
    // The primary engine started nothing: the display grab ran only on its own engine.
    EXPECT_EQ(engine().framesStarted(), 0u);
    EXPECT_EQ(words_->take(), Join({SourceWords(kGrabStartSourceDisplay), SourceWords(kGrabEndSourceDisplay)}));
    std::vector<uint8_t> m(32);
    ASSERT_TRUE(sim.orlo(0, true).readMemory(0x100, m.data(), 32));
    // The frame number is 0, since with period 0 the first frame is numbered 0.
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(m[i], Inverted(display.pattern(i % 16, i / 16, 0, 0))) << i;
}

TEST_F(SimGrabEngineTest, FreeRunningClockGrabsContinuouslyOnTheMachinesThread)
{
    Use(nullptr, ClockMode::FreeRunning);
    engine().setFramePeriod(0);
    // With period 0 the free-running clock reports 250-microsecond frames, not the virtual clock's
    // 1 microsecond.
    EXPECT_EQ(engine().frameSeconds(), 250e-6);
    Program();
    Write(kOrloGrabControl, kGrabControlContinuous);
    // Bounded wait in real time for the machine's thread to write frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine().framesWritten() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Write(kOrloGrabControl, kGrabControlStop);
    EXPECT_GE(engine().framesWritten(), 5u);
    EXPECT_GE(engine().lastFrameSeconds(), 250e-6);
    const uint64_t written = engine().framesWritten();
    const int64_t f = engine().lastFrame();
    // A 20 ms pause in real time shows that no frame is written after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine().framesWritten(), written);
    EXPECT_FALSE(engine().inFlight());
    EXPECT_FALSE(engine().armed());
    // The last whole frame is the one before a frame the stop dropped, or the last begun.
    const int64_t whole = engine().framesAborted() ? f - 1 : f;
    // Checks pixel (2, 1), at offset kWidth + 2, against the last whole frame.
    EXPECT_EQ(Memory(kDest + kWidth + 2, 1)[0], Inverted(engine().pattern(2, 1, whole, 0)));
}

TEST_F(SimGrabEngineTest, FreeRunningFastFrameEndsAFrameAfterItsStartHoweverLateTheMachinesThreadRanIt)
{
    Use(nullptr, ClockMode::FreeRunning);
    BoardSim& sim = BoardSim::instance();
    engine().setFramePeriod(0);
    Program();
    // Logging records each fired event by name and time, which the loop below reads.
    sim.setEventLogging(true);
    constexpr uint64_t kFrames = 10;
    for (uint64_t n = 1; n <= kFrames; ++n) {
        Write(kOrloGrabControl, kGrabControlSingle);
        // Bounded wait in real time for the machine's thread to end the frame.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (engine().framesWritten() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(engine().framesWritten(), n);
    }
    // Each frame's end event is due one frame's length after its start event was, unless
    // the thread ran the start more than half a frame late: it is then timed from the work.
    // (How late the thread runs depends on the host's load, so either may happen.)
    const uint64_t length = static_cast<uint64_t>(std::llround(engine().frameSeconds() * 1e9));
    uint64_t start = 0, frames = 0;
    for (const FiredEvent& e : sim.events()) {
        const uint64_t at = static_cast<uint64_t>(std::llround(e.seconds * 1e9));
        if (e.name == "primary grab start board 0") start = at;
        if (e.name != "primary grab end board 0") continue;
        ++frames;
        // A gap longer than one frame is only allowed when it is more than 1.5 frames.
        if (at - start != length) {
            EXPECT_GT(at - start, length + length / 2) << "frame " << frames;
        }
    }
    // One end event for each of the ten grabs.
    EXPECT_EQ(frames, kFrames);
}

// ---------------------------------------------------------------- faults

TEST_F(SimGrabEngineTest, LostGrabMarksTheCheckWordAndWritesNothing)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    // The top bits are preset to show that the mark is ORed in and leaves them as they were.
    BoardSim::instance().orlo(0).setReg(kOrloGrabCheck, 0xFC000000u);
    // Only the next grab is lost.
    engine().loseGrabs(1);
    Write(kOrloGrabControl, kGrabControlSingle);
    sim.runUntilIdle();
    EXPECT_EQ(engine().framesLost(), 1u);
    EXPECT_EQ(engine().framesWritten(), 0u);
    EXPECT_EQ(Reg(kOrloGrabCheck), 0xFC000000u | kLostGrabMark);
    EXPECT_EQ(Memory(kDest, kWidth), std::vector<uint8_t>(kWidth, 0));
    // A lost grab still raises its start and end words.
    EXPECT_EQ(words_->take(), Join({SourceWords(44), SourceWords(45)}));
    EXPECT_EQ(sim.pixelWorkSeconds(), 0.0) << "a lost frame moves no pixels";
    // The next grab is whole again.
    Write(kOrloGrabControl, kGrabControlSingle);
    sim.runUntilIdle();
    EXPECT_EQ(engine().framesWritten(), 1u);
    EXPECT_GT(sim.pixelWorkSeconds(), 0.0) << "the frame's own work";
}

// Status bit 0 is 1 and bit 3 is 8, so writing 9 clears both overrun kinds.
TEST_F(SimGrabEngineTest, OverrunLatchesStatusBitZeroUntilWrittenWithNine)
{
    BoardSim& sim = BoardSim::instance();
    Program();
    // Only the next frame overruns.
    engine().overrunGrabs(1);
    Write(kOrloGrabControl, kGrabControlContinuous);
    sim.advance(0.0025);   // frame 1 ended with the overrun, frame 2 in flight
    // Exactly these two bits: frame 1's overrun latched and frame 2 in flight.
    EXPECT_EQ(Reg(kOrloGrabStatus), kGrabStatusOverrun | kGrabStatusInFlight);
    EXPECT_EQ(engine().framesWritten(), 1u);
    // Writing 9 clears the latched overrun bit and leaves the in-flight bit as it is.
    Write(kOrloGrabStatus, 9);
    EXPECT_EQ(Reg(kOrloGrabStatus), kGrabStatusInFlight);
    Write(kOrloGrabStatus, 0);   // writing 0 clears nothing, sets nothing
    EXPECT_EQ(Reg(kOrloGrabStatus), kGrabStatusInFlight);
    // Frame 2 ends without an overrun, so nothing latches again.
    sim.advance(0.001);
    EXPECT_EQ(Reg(kOrloGrabStatus) & kGrabStatusOverruns, 0u);
    // The late kind latches bit 3.
    engine().overrunGrabs(1, true);   // frame 3 is in flight: frame 4 overruns
    sim.advance(0.002);
    EXPECT_EQ(Reg(kOrloGrabStatus) & kGrabStatusOverruns, kGrabStatusLate);
    Write(kOrloGrabStatus, 9);
    EXPECT_EQ(Reg(kOrloGrabStatus) & kGrabStatusOverruns, 0u);
}

TEST_F(SimGrabEngineTest, AViewOfAnAbsentOrloAnswersNothing)
{
    // Orlo 5 is not in the topology: every call on the view does nothing and reports zero, -1 or
    // false.
    GrabEngineView none = BoardSim::instance().grabEngine(5);
    none.setFramePeriod(1);
    none.trigger();
    EXPECT_EQ(none.framesStarted(), 0u);
    EXPECT_EQ(none.lastFrame(), -1);
    EXPECT_FALSE(none.inFlight());
    EXPECT_EQ(none.sampleBits(), 0u);
}

} // namespace
