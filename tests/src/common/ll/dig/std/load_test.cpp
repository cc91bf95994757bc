/*
 * Drives the digital grab module's load (mp_dig_load) and its shadow loaders against the simulated
 * board, and checks what reaches the module: the settle wait, the reference checks, when LUTs get
 * programmed, what each load mode sends, the vertical count reset, the PLL prelock and Sorvik II
 * records. Each test builds a camera record from PlainCamera or OutOfBoundsCamera, edits it with
 * Set, runs a load and then inspects the module log through Grab() and Values() and the live
 * shadow through Live(). The LoadTest fixture can install a read filter that fakes the module's
 * pixel-clock counter, and a write filter that lists register writes in order. TearDown removes
 * the write filter so a recording never reaches the next test. Several tests load once first so
 * the live shadow holds the record, then change the record and load in mode 1 or 2 to see only the
 * difference.
 */
#include "calrefs.h"
#include "../camerafixture.h"
#include "hlc_errors.h"
#include "hwlock.h"
#include "geometry.h"
#include "load.h"

#include <cmath>

using namespace camerafixture;

namespace {

// Word stored at LOADED_ONCE to mark a record whose first load is done. Tests zero that word to
// force the first-load path, which programs the LUTs and runs as a full load, and expect it to
// read 1 afterwards.
constexpr uint32_t kFirstLoadDone = 1;

// An 8-bit camera on red without the PLL, loaded once already (its LUTs are programmed),
// with a 858 x 525 timing at 13.5 MHz and the vertical reset enabled.
std::unique_ptr<_MP_CAM_ST_0> PlainCamera()
{
    // Starts from the LUT fixture's eight-bit camera and overlays a complete timing, so a full
    // load has a value for each register the tests read back.
    auto cam = lutfixture::EightBitCamera();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, cam0::DIG_HTOTAL, 858);
    Set(c, cam0::DIG_VTOTAL, 525);
    Set(c, cam0::DIG_HSSYNC, 16);
    Set(c, cam0::DIG_HESYNC, 80);
    Set(c, cam0::DIG_VSSYNC, 3);
    Set(c, cam0::DIG_VESYNC, 6);
    Set(c, cam0::DIG_HVRCTL, 0x1000);
    Set(c, cam0::DIG_OUTCTL, 0x2000);
    Set(c, cam0::DIG_ANACTL, 0x0F0F);
    Set(c, cam0::DIG_DLYLN, 0x44);
    Set(c, cam0::DS1020DLY, 0x21);
    // With HTOTAL 858 this gives the settle-time line of 858 / 13.5e6 s, about 63.6 µs.
    Set(c, cam0::INFO_PIXCLK, 13500000);
    Set(c, cam0::INFO_SPIXCLK, 13500000);
    // The SDIG values differ from DIG_HTOTAL 858 and DIG_HSSYNC 16, so tests can tell the record's
    // timing from the prelock timing on the module.
    Set(c, cam0::SDIG_HTOTAL, 900);
    Set(c, cam0::SDIG_HSSYNC, 17);
    // Written as a raw word because LOADED_ONCE is not reached through Set; a nonzero word keeps
    // the load off the first-time LUT programming.
    std::memcpy(c->bytes + cam0::LOADED_ONCE, &kFirstLoadDone, 4);
    return cam;
}

// PlainCamera in the calibrated level mode at gain code 21 on a module calibrated at 21,
// with one calibration table whose NREF and REF - NREF bounds the levels 0-1000 mV exceed
// (they give NREF 35 and REF - NREF 40).
std::unique_ptr<_MP_CAM_ST_0> OutOfBoundsCamera(uint32_t misc)
{
    auto cam = PlainCamera();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, cam0::INFO_MISC, misc);
    // Pixel clock of 10 MHz; the record's prelock clock INFO_SPIXCLK stays at 13.5 MHz.
    Set(c, cam0::INFO_PIXCLK, 10000000);
    Set(c, cam0::DIG_GRABCTL, 12 << 8);
    Set(c, cam0::DIG_ANACTL, 0);
    Set(c, cam0::WHITE_LEVEL, 1000);
    for (uint32_t w : {cam0::WHITE_REF_RED, cam0::WHITE_REF_GREEN, cam0::WHITE_REF_BLUE, cam0::WHITE_REF_ALPHA})
        Set(c, w, 100);
    // Limits that are each just under the computed values: NREF 35 against nrefMax 30, and REF -
    // NREF 40 against refMinusNrefMax 39.
    STRUCT_DATA t{};
    t.fineSteps = 16;
    t.coarseMax = 255;
    t.nrefMax = 30;
    t.refMinusNrefMax = 39;
    // Every channel gets the same coefficients, so each channel computes the same out-of-bounds
    // values.
    for (auto& ch : t.channel) ch = {0.3f, 1.0f, static_cast<float>(std::log(6.4)), 0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t* cal = c->bytes + cam0::CAL_DATA;
    cal[0] = 1;
    // The module's calibrated gain code matches the record's gain code 21, so this table is the
    // one used.
    cal[kCalGainCode] = 21;
    std::memcpy(cal + CalTableOffset(0, 0), &t, sizeof t);
    return cam;
}

// Reads the LOADED_ONCE word; tests expect 0 after a failed first load and 1 after a successful
// one.
uint32_t LoadedOnce(const _MP_CAM_ST_0* cam)
{
    uint32_t word = 0;
    std::memcpy(&word, cam->bytes + cam0::LOADED_ONCE, 4);
    return word;
}

// The module's pixel-clock counter as the lock tests read it: register 3 answers the count
// in kHz (0: no clock), timer 1 reports busy for three polls, then idle.
struct ClockCounter {
    // Clock in kHz, answered as two bytes: the low lane gives bits 0-7 and the high lane bits
    // 8-15.
    uint32_t count = 0;
    // Counts high-lane reads of DIG_T1CTL; reads 0, 1 and 2 of each four report busy and read 3
    // reports idle, so every wait for timer 1 ends.
    uint32_t t1Reads = 0;
};

class LoadTest : public CameraNodeTest {
protected:
    void TearDown() override
    {
        // Cleared before the base teardown so a RecordOrder filter, which holds the test's vector,
        // does not stay installed.
        boardsim::BoardSim::instance().setWriteFilter(nullptr);
        CameraNodeTest::TearDown();
    }
    // From now on the module measures this pixel clock (kHz); the LUT interface answer of
    // the fixture stays.
    void PixelClock(uint32_t kHz)
    {
        // The state sits behind a shared pointer because the filter lambda is not mutable; it
        // updates t1Reads through the pointer and shares it across all reads.
        auto c = std::make_shared<ClockCounter>();
        c->count = kHz;
        boardsim::BoardSim::instance().setReadFilter([c](const boardsim::HwAccess& a) -> uint32_t {
            // Only primary-port reads are faked; all other accesses return the simulator's value.
            if (a.area != boardsim::HwArea::PrimaryPort || a.op != boardsim::HwOp::Read) return a.value;
            // Each register takes 16 bytes of port offset, and its upper 8 bytes are the high
            // lane. For example, offset 0x468 is register 70, high lane.
            const uint32_t reg = a.offset / 16;
            const bool high = (a.offset % 16) >= 8;
            if (reg == 70) return high ? 0x01 : 0x00;
            // A clock of 13500 kHz (0x34BC) reads as 0x34 on the high lane and 0xBC on the low
            // lane.
            if (reg == grabregs::kVerticalCounter) return high ? (c->count >> 8) & 0xFF : c->count & 0xFF;
            if (reg == grabregs::DIG_T1CTL && high) return (c->t1Reads++ % 4) < 3 ? 0x80 : 0x00;
            return a.value;
        });
    }
    // The registers written from now on, one entry per high-lane write, in order.
    std::shared_ptr<std::vector<uint32_t>> RecordOrder()
    {
        auto order = std::make_shared<std::vector<uint32_t>>();
        boardsim::BoardSim::instance().setWriteFilter([order](boardsim::HwAccess& a) {
            // Only high-lane primary-port writes are recorded, as register indices. Returning true
            // lets each write go through to the simulator.
            if (a.area == boardsim::HwArea::PrimaryPort && a.op == boardsim::HwOp::Write && (a.offset % 16) >= 8)
                order->push_back(a.offset / 16);
            return true;
        });
        return order;
    }

    // The load's duration on the machine's virtual clock.
    double Timed(_MP_CAM_ST_0* cam, int32_t mode, int* result, uint32_t chanBits = 0)
    {
        // The start time comes from the virtual clock; passing it back returns the time elapsed,
        // so a load's duration includes any settle or DAC waits.
        const double start = mp_time_clock(0.0);
        *result = mp_dig_load(&res_, cam, nullptr, chanBits, mode);
        return mp_time_clock(start);
    }
    // Shadow slot for a record offset. Its file word keeps flags in bits 30-31, which the tests
    // mask with 0xC0000000.
    static CamSlot* Live(uint32_t offset) { return reinterpret_cast<CamSlot*>(mpPrvExtSlot(offset)); }
};

// ---- text building ---------------------------------------------------------------------------

TEST(LoadTextTest, ConvertAppendsTheNumberAndKeepsEachResult)
{
    const std::string a = convert("PLL freq (kHz): ", 13499);
    // Both results are checked after the second call, so the second call must not overwrite the
    // first string.
    const std::string b = convert("x", 0);
    EXPECT_EQ(a, "PLL freq (kHz): 13499");
    EXPECT_EQ(b, "x0");
    // A null prefix gives the number alone, and the largest 32-bit value prints in full.
    EXPECT_EQ(convert(nullptr, 4294967295u), "4294967295");
}

// ---- settle wait ---------------------------------------------------------------------------

TEST(SettleTimeTest, AStandardFrameSettlesInAboutEighteenMilliseconds)
{
    auto cam = PlainCamera();
    EXPECT_NEAR(mpPrvSettleTime(cam.get()), 0.0179, 0.00005);
    const double line = 858.0 / 13.5e6;
    // Three sync lines (VESYNC 6 - VSSYNC 3), plus half of 525 lines, plus 1 ms: 265.5 x 63.556 µs
    // + 0.001 s is about 0.017874 s.
    EXPECT_NEAR(mpPrvSettleTime(cam.get()), line * 3 + line * 262.5 + 0.001, 1e-12);
}

TEST(SettleTimeTest, NoPixelClockGivesNoWaitAndAReversedSyncCountsNoLines)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::INFO_PIXCLK, 0);
    // A pixel clock of zero means no line time, so there is no wait at all, not even the 1 ms.
    EXPECT_EQ(mpPrvSettleTime(cam.get()), 0.0);
    cam = PlainCamera();
    Set(cam.get(), cam0::DIG_VSSYNC, 9);
    // Sync start 9 after sync end 6 counts no sync lines, leaving 262.5 lines + 1 ms, about
    // 0.01768 s.
    Set(cam.get(), cam0::DIG_VESYNC, 6);
    const double line = 858.0 / 13.5e6;
    EXPECT_NEAR(mpPrvSettleTime(cam.get()), line * 262.5 + 0.001, 1e-12);
}

TEST_F(LoadTest, InterlacedTimingWaitsForTheFrameToSettle)
{
    auto cam = PlainCamera();
    int result = -1;
    const double plain = Timed(cam.get(), 0, &result);
    ASSERT_EQ(result, 0) << Text();
    // The same load with the interlace bit and field control bits other than the live ones.
    Set(cam.get(), cam0::DIG_PSGCFG, 0x0001);
    Set(cam.get(), cam0::DIG_OUTCTL, 0x4000);
    const double interlaced = Timed(cam.get(), 0, &result);
    ASSERT_EQ(result, 0) << Text();
    // The interlaced load costs exactly one PlainCamera settle time more than the plain load.
    EXPECT_NEAR(interlaced - plain, 0.0179, 0.0005);
}

TEST_F(LoadTest, TheSettleWaitIsSkippedWhenNothingThatMovesTheFrameChanged)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::DIG_PSGCFG, 0x0001);
    int result = -1;
    // After this load the live shadow equals the record, so the load that follows has nothing that
    // moves the frame.
    Timed(cam.get(), 0, &result);  // the live registers now hold the record's values
    ASSERT_EQ(result, 0);
    const double again = Timed(cam.get(), 0, &result);
    // OUTCTL bits 13-15 are 001 in both 0x2000 and 0x2FFF, so the changed low bits add no wait.
    Set(cam.get(), cam0::DIG_OUTCTL, 0x2FFF);  // bits 13-15 unchanged
    const double otherBits = Timed(cam.get(), 0, &result);
    EXPECT_NEAR(again, otherBits, 1e-9);
    Set(cam.get(), cam0::DIG_HVRCTL, 0x1001);  // another vertical reset control
    const double hvr = Timed(cam.get(), 0, &result);
    // A change in HVRCTL adds one settle time of about 17.9 ms over the unchanged load.
    EXPECT_NEAR(hvr - again, 0.0179, 0.0005);
    // Without a pixel clock there is nothing to wait for.
    Set(cam.get(), cam0::DIG_HVRCTL, 0x1002);
    Set(cam.get(), cam0::INFO_PIXCLK, 0);
    const double noClock = Timed(cam.get(), 0, &result);
    EXPECT_EQ(result, 0);
    // HVRCTL changes again, but with INFO_PIXCLK 0 the settle time is 0, so the load takes as long
    // as the unchanged one.
    EXPECT_NEAR(noClock, again, 1e-9);
}

// ---- references ---------------------------------------------------------------------------

TEST_F(LoadTest, UnusableCalibrationStopsTheLoadBeforeTheRegisters)
{
    auto cam = PlainCamera();
    // Zeroing the word makes this a first load.
    std::memset(cam->bytes + cam0::LOADED_ONCE, 0, 4);
    Set(cam.get(), cam0::INFO_MISC, 0x2);  // calibrated levels; the module's EEPROM is erased
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), -1);
    EXPECT_EQ(Code(), HLC_ERR_RESTRICTED);
    EXPECT_EQ(Text(), "Error programming grab module references");
    // The failure comes before any timing register, analog control, BT261 write or level-DAC load,
    // and the record stays marked as not yet loaded.
    EXPECT_TRUE(Values(grabregs::DIG_HTOTAL).empty());
    EXPECT_TRUE(Values(grabregs::DIG_ANACTL).empty());
    EXPECT_TRUE(Grab().bt261Writes().empty());
    EXPECT_TRUE(Grab().dacLoads(1).empty());
    EXPECT_EQ(LoadedOnce(cam.get()), 0u);
}

TEST_F(LoadTest, DacValuesOutOfBoundsOnlyWarn)
{
    auto cam = OutOfBoundsCamera(0x002);
    // An out-of-bounds value is only a warning: the load returns 0 but still posts
    // HLC_ERR_RESTRICTED with its text.
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(Code(), HLC_ERR_RESTRICTED);
    EXPECT_EQ(Text(), "Warning: DAC values programmed are out of bounds");
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 858) << "the load went on";
    EXPECT_EQ(Grab().dac(2, 4), 35) << "the computed NREF is loaded";
}

TEST_F(LoadTest, MiscBitElevenSilencesTheBoundsWarning)
{
    // The same camera with misc bit 11 (0x800) added to the calibrated-level bit 0x002.
    auto cam = OutOfBoundsCamera(0x802);
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(Code(), 0) << Text();
}

// ---- camera changes reaching the module ---------------------------------------------------

// Switched to ten bits, the record's green, blue and alpha levels follow red's level and
// reference span (d = (200 - 40) / 255, L = (50 x 0.1563 + 100 x 2.5) / 256: L + d/4,
// L + d/2, L + 3d/4), and its first load sends them to the level DAC.
TEST_F(LoadTest, TenBitSamplingLoadsLevelsDerivedFromRed)
{
    auto cam = PlainCamera();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, cam0::DAC8800LVL_REDC, 100);
    Set(c, cam0::DAC8800LVL_REDF, 50);
    Set(c, cam0::DAC8800REF_REDR, 200);
    Set(c, cam0::DAC8800REF_NREF, 40);
    double bits = 10;
    // Control 30018 switches the record to 10 bits, which derives the green, blue and alpha levels
    // from red.
    ASSERT_EQ(mp_dig_size_bit(c, 30018, &bits, 0), 0);
    std::memset(c->bytes + cam0::LOADED_ONCE, 0, 4);   // the record's first load takes its DAC values
    ASSERT_EQ(mp_dig_load(&res_, c, nullptr, 0, 0), 0) << Text();
    // Level DAC registers: coarse 1 red, 2 green, 3 blue, 0 alpha; fine 4 above.
    const std::pair<int, int> levels[] = {{1, 100}, {5, 50}, {2, 119}, {6, 3}, {3, 135}, {7, 4}, {0, 151}, {4, 5}};
    for (const auto& [reg, value] : levels) EXPECT_EQ(Grab().dac(1, reg), value) << "level DAC register " << reg;
    // Reference DAC registers 0-3 all get red's REF 200, and register 4 gets NREF 40.
    for (int reg : {0, 1, 2, 3}) EXPECT_EQ(Grab().dac(2, reg), 200) << "reference DAC register " << reg;
    EXPECT_EQ(Grab().dac(2, 4), 40);
}

// A height on a camera of two lines per tap moves the vertical timing by the new lines per
// tap less the record's height (500 - 480), and the load sends it.
TEST_F(LoadTest, AHeightChangeOfATappedCameraLoadsTheVerticalTotal)
{
    auto cam = PlainCamera();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, cam0::INFO_YSIZE, 480);
    Set(c, cam0::INFO_YTAPSPERCH, 2);
    Set(c, cam0::DIG_DICTL, 0x1000);
    Set(c, cam0::DIG_VEBLNK, 100);
    Set(c, cam0::ORLOGREG_GVTOTAL, 524);
    Set(c, cam0::ORLOGREG_GVWSTOP, 499);
    double lines = 1000;
    // With two lines per tap, 1000 lines become 500 per tap. That is 20 more than YSIZE 480, so
    // VTOTAL goes from 525 to 545 and VEBLNK from 100 to 120.
    ASSERT_EQ(mp_dig_size_y(c, 30017, &lines, 0), 0);
    ASSERT_EQ(mp_dig_load(&res_, c, nullptr, 0, 0), 0) << Text();
    EXPECT_EQ(Grab().reg(grabregs::DIG_VTOTAL), 545);
    EXPECT_EQ(Grab().reg(grabregs::DIG_VEBLNK), 120);
}

// ---- lookup tables ------------------------------------------------------------------------

TEST_F(LoadTest, TheFirstLoadProgramsTheLutsAndRunsAsAFullLoad)
{
    auto cam = PlainCamera();
    std::memset(cam->bytes + cam0::LOADED_ONCE, 0, 4);
    // Mode 1 with red's channel bit, yet the result is a full load because the record was never
    // loaded.
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0x10000, 1), 0) << Text();
    EXPECT_EQ(LoadedOnce(cam.get()), 1u);
    // A full load: the delay line, the description and the timing are loaded.
    EXPECT_EQ(Grab().ds1020(), 0x21);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 858);
    // The live INFO_PIXCLK shows that the record's description fields were copied.
    EXPECT_EQ(Live(cam0::INFO_PIXCLK)->value, 13500000u);
}

TEST_F(LoadTest, AFailedFirstLutLoadStopsTheLoad)
{
    auto cam = PlainCamera();
    std::memset(cam->bytes + cam0::LOADED_ONCE, 0, 4);
    // With no LUT buffer the first-time programming fails, so the load stops before any register
    // and leaves LOADED_ONCE at 0.
    Set(cam.get(), cam0::INFO_LUTBUFID, 0x7777);  // names no LUT buffer
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), -1);
    EXPECT_EQ(Text(), "Error programming LUTs (first time)");
    EXPECT_EQ(LoadedOnce(cam.get()), 0u);
    EXPECT_TRUE(Values(grabregs::DIG_HTOTAL).empty());
}

TEST_F(LoadTest, ALutPaletteChangeReprogramsTheLutsInModeTwo)
{
    auto cam = PlainCamera();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    // Bits 13-14 of LUTPAL hold the LUT mode. Setting 0x2000 changes the mode, which must
    // reprogram the LUTs.
    Set(cam.get(), cam0::DIG_LUTPAL, 0x2000);
    // The unknown buffer makes programming fail, so a -1 proves the programming ran. PlainCamera
    // has no continuous pixel clock, hence "pclk was not ok".
    Set(cam.get(), cam0::INFO_LUTBUFID, 0x7777);  // the programming must fail: it ran
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0x10000, 2), -1);
    EXPECT_EQ(Text(), "Error programming LUTs (pclk was not ok)");
}

TEST_F(LoadTest, AnOutputBitChangeReprogramsTheLutsInModeTwo)
{
    auto cam = PlainCamera();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    mpPrvSetExtReg(cam0::DIG_GPCTL, 0x0025);  // the live module differs in bit 5
    Set(cam.get(), cam0::INFO_LUTBUFID, 0x7777);
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0x10000, 2), -1);
    // The mark stays set even though the programming failed.
    EXPECT_EQ(Get(cam.get(), cam0::INFO_LUTPROG), 1u);
    EXPECT_EQ(Text(), "Error programming LUTs (pclk was not ok)");
}

TEST_F(LoadTest, NothingMarksTheLutsWhenPaletteAndOutputsAreUnchanged)
{
    auto cam = PlainCamera();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    // Only bits below 13 change, so the LUT mode stays the same and the missing buffer is never
    // used.
    Set(cam.get(), cam0::DIG_LUTPAL, 0x1FFF);       // bits 13-14 unchanged
    Set(cam.get(), cam0::INFO_LUTBUFID, 0x7777);
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0x10000, 2), 0) << Text();
    EXPECT_EQ(Get(cam.get(), cam0::INFO_LUTPROG), 0u);
}

TEST_F(LoadTest, AMarkWithoutARunningClockIsProgrammedBeforeTheRegisters)
{
    auto cam = PlainCamera();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    // A mark set by a control; the camera has no continuous pixel clock.
    Set(cam.get(), cam0::INFO_LUTPROG, 1);
    Set(cam.get(), cam0::INFO_LUTBUFID, 0x7777);
    Set(cam.get(), cam0::DIG_HTOTAL, 900);
    Grab().clearLog();
    // Without INFO_CONTPCLK the marked LUTs are programmed before the registers, so the failure
    // leaves HTOTAL unwritten.
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0x10000, 2), -1);
    EXPECT_EQ(Text(), "Error programming LUTs (pclk was not ok)");
    EXPECT_TRUE(Values(grabregs::DIG_HTOTAL).empty()) << "stopped before the registers";
}

TEST_F(LoadTest, AMarkWithARunningClockIsProgrammedAfterTheRegisters)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::INFO_CONTPCLK, 1);
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    // A continuous pixel clock that the module measures at 13500 kHz lets the registers load
    // first; LUT programming then runs and fails.
    PixelClock(13500);
    Set(cam.get(), cam0::INFO_LUTPROG, 1);
    Set(cam.get(), cam0::INFO_LUTBUFID, 0x7777);
    Set(cam.get(), cam0::DIG_HTOTAL, 900);
    Grab().clearLog();
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0x10000, 2), -1);
    EXPECT_EQ(Text(), "Error programming LUTs (pclk was ok)");
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 900) << "the registers were loaded first";
}

// ---- modes --------------------------------------------------------------------------------

TEST_F(LoadTest, AddingChannelsTouchesOnlyTheirAnalogBitsAndChangedDevices)
{
    auto cam = PlainCamera();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    Set(cam.get(), cam0::DIG_ANACTL, 0x0AFA);
    Set(cam.get(), cam0::DIG_HTOTAL, 1000);
    Set(cam.get(), cam0::DS1020DLY, 0x30);
    Set(cam.get(), cam0::INFO_PIXCLK, 20000000);
    Grab().clearLog();
    const size_t delays = Grab().ds1020Loads().size();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0x20000, 1), 0) << Text();
    // Green: bits 4-5 and 10 from the record, the rest as loaded before.
    EXPECT_EQ(Grab().reg(grabregs::DIG_ANACTL), (0x0F0F & ~0x430) | (0x0AFA & 0x430));
    EXPECT_TRUE(Values(grabregs::DIG_HTOTAL).empty()) << "no register load in mode 1";
    EXPECT_EQ(Grab().ds1020Loads().size(), delays) << "no delay line in mode 1";
    EXPECT_EQ(Live(cam0::INFO_PIXCLK)->value, 13500000u) << "no description in mode 1";
    EXPECT_TRUE(Grab().ics1522Loads().empty());
}

TEST_F(LoadTest, AnotherCameraLoadsOnlyTheRegistersThatDiffer)
{
    auto cam = PlainCamera();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    Set(cam.get(), cam0::DIG_HTOTAL, 1000);
    Set(cam.get(), cam0::DS1020DLY, 0x30);
    // The delay-line history survives clearLog, so the list below still starts with the first
    // load's 0x21.
    Grab().clearLog();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0x10000, 2), 0) << Text();
    EXPECT_EQ(Values(grabregs::DIG_HTOTAL), std::vector<uint16_t>{1000});
    EXPECT_TRUE(Values(grabregs::DIG_VTOTAL).empty()) << "equal registers are not sent";
    // Only the changed delay 0x30 is sent.
    EXPECT_EQ(Grab().ds1020Loads(), (std::vector<uint8_t>{0x21, 0x30})) << "only the changed delay";
}

TEST_F(LoadTest, NoTrimDacChangeMakesNoPause)
{
    auto cam = PlainCamera();
    int result = -1;
    const double full = Timed(cam.get(), 0, &result);
    ASSERT_EQ(result, 0);
    // A full load spends at least 0.1 s on the trim DACs; an unchanged mode-2 load must stay under
    // that.
    EXPECT_GE(full, 0.1) << "a full load always sends the trim DACs and waits for them";
    const double same = Timed(cam.get(), 2, &result);
    ASSERT_EQ(result, 0);
    EXPECT_LT(same, 0.1);
}

// ---- vertical count reset -------------------------------------------------------------------

TEST_F(LoadTest, WithoutVerticalResetTheLoadPulsesTheVerticalCountReset)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::DIG_HVRCTL, 0x0000);
    // SRSCTL bit 0 is clear, so a pulse shows as a write with bit 0 set followed by the record's
    // value.
    Set(cam.get(), cam0::DIG_SRSCTL, 0x0040);
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    const auto srsctl = Values(grabregs::DIG_SRSCTL);
    ASSERT_GE(srsctl.size(), 2u);
    // With HVRCTL 0 the last two SRSCTL writes are 0x0041 and then 0x0040: bit 0 is raised and
    // then dropped.
    EXPECT_EQ(srsctl[srsctl.size() - 2], 0x0041);
    EXPECT_EQ(srsctl.back(), 0x0040);

    Set(cam.get(), cam0::DIG_HVRCTL, 0x1000);
    Grab().clearLog();
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 2), 0);
    // With the vertical reset enabled, no SRSCTL write in a mode-2 load sets bit 0.
    for (uint16_t v : Values(grabregs::DIG_SRSCTL)) EXPECT_EQ(v & 1, 0) << "no pulse";
}

// ---- PLL -----------------------------------------------------------------------------------

TEST_F(LoadTest, ANeverLockingPllFailsWithTheInputClockPutBack)
{
    auto cam = PlainCamera();
    // GRABCTL bit 15 enables the PLL, which starts the prelock.
    Set(cam.get(), cam0::DIG_GRABCTL, 0x8000);
    Set(cam.get(), cam0::DIG_DICTL, 0x0090);  // input clock select 4
    // The counter reads 0 kHz, so the prelock never locks.
    PixelClock(0);
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), -1);
    EXPECT_EQ(Code(), HLC_ERR_RESTRICTED);
    EXPECT_EQ(Text(), "PLL prelock not successful");
    // Clock select 1 for the wait, then the record's value again.
    const auto dictl = Values(grabregs::DIG_DICTL);
    ASSERT_GE(dictl.size(), 2u);
    EXPECT_EQ(dictl[dictl.size() - 2], 0x0030);
    EXPECT_EQ(dictl.back(), 0x0090);
    // After the failure the module again holds the record's input clock select.
    EXPECT_EQ(Grab().reg(grabregs::DIG_DICTL), 0x0090);
}

TEST_F(LoadTest, APrelockClockOfZeroIsRefusedWithoutAWait)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::DIG_GRABCTL, 0x8000);
    Set(cam.get(), cam0::DIG_DICTL, 0x0080);
    // 999 Hz counts as 0 kHz, so the prelock is refused before the lock tests and DICTL is never
    // switched.
    Set(cam.get(), cam0::INFO_SPIXCLK, 999);  // below 1 kHz
    int result = 0;
    const double t = Timed(cam.get(), 0, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Text(), "PLL prelock not successful");
    // Without any lock polling the load stays well under half a second.
    EXPECT_LT(t, 0.5) << "no lock tests were made";
    EXPECT_EQ(Grab().reg(grabregs::DIG_DICTL), 0x0080);
}

TEST_F(LoadTest, TheToleratedPrelockOnlyWarnsWithTheMeasuredClock)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::DIG_GRABCTL, 0x8000);
    // Misc bit 8 (0x100) turns a failed prelock into a warning that appends the measured clock.
    Set(cam.get(), cam0::INFO_MISC, 0x100);
    // 12000 kHz does not match the record's 13.5 MHz prelock clock, so the prelock fails.
    PixelClock(12000);
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(Code(), HLC_ERR_RESTRICTED);
    EXPECT_EQ(Text().rfind("Warning: PLL prelock not successful; PLL freq (kHz): ", 0), 0u) << Text();
    const std::string count = Text().substr(std::strlen("Warning: PLL prelock not successful; PLL freq (kHz): "));
    // The text ends with the counter value formatted by convert.
    EXPECT_EQ(count, "12000");
}

TEST_F(LoadTest, ALockedPllLoadsTheRecordsTiming)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::DIG_GRABCTL, 0x8000);
    // A counter of 13500 kHz matches INFO_SPIXCLK, so the prelock succeeds with no warning.
    PixelClock(13500);
    EXPECT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0) << Text();
    EXPECT_EQ(Code(), 0) << Text();
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 858) << "the record's timing after the prelock";
}

TEST_F(LoadTest, WithoutThePllTheRegistersOfThePrelockAreRestored)
{
    auto cam = PlainCamera();
    // ICS1522 registers 0-6 get the distinct values 100-106.
    for (uint32_t r = 0; r < 7; ++r) Set(cam.get(), cam0::ICS1522REG(r), 100 + r);
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0);
    for (uint32_t r = 0; r < 7; ++r) EXPECT_EQ(Live(cam0::ICS1522REG(r))->value, 100 + r);
    EXPECT_TRUE(Grab().ics1522Loads().empty()) << "mirrored, not sent";
    // HTOTAL 858 and HSSYNC 16 are the record's DIG values, not the SDIG prelock values 900 and
    // 17.
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 858);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HSSYNC), 16);
}

// ---- Sorvik II -------------------------------------------------------------------------------

TEST_F(LoadTest, SorvikRecordsLoadNoSerialDevices)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::SORVIK2_FLAG, 2);
    // With SORVIK2_FLAG set, the load sends no serial device: no BT261, delay line, level or
    // reference DAC, or ICS1522.
    Set(cam.get(), cam0::SORVIK2_CONTROL, 0x1D68);
    Set(cam.get(), cam0::UART_CONTROL, 2);
    ASSERT_EQ(mp_dig_load(&res_, cam.get(), nullptr, 0, 0), 0) << Text();
    EXPECT_TRUE(Grab().bt261Writes().empty());
    EXPECT_TRUE(Grab().ds1020Loads().empty());
    EXPECT_TRUE(Grab().dacLoads(1).empty());
    EXPECT_TRUE(Grab().dacLoads(2).empty());
    EXPECT_TRUE(Grab().ics1522Loads().empty());
    // SORVIK2_CONTROL reaches module register 47; the timing registers still load.
    EXPECT_EQ(Grab().reg(47), 0x1D68);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 858);
}

// ---- shadow loaders ------------------------------------------------------------------------

TEST_F(LoadTest, ThePrelockCopyLeavesTheRegistersOfThePllStart)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::DIG_HTOTAL, 1234);
    Set(cam.get(), cam0::DIG_VTOTAL, 625);
    Set(cam.get(), cam0::DIG_GPCTL, 0x77);
    // The live HTOTAL gets bit 31 of its file word set, which marks it as written. The prelock
    // copy must leave this slot as it is.
    Live(cam0::DIG_HTOTAL)->value = 55;
    Live(cam0::DIG_HTOTAL)->file = 0x80000000u;
    loadShPrelock(cam.get());
    EXPECT_EQ(Live(cam0::DIG_HTOTAL)->value, 55u);
    EXPECT_EQ(Live(cam0::DIG_HTOTAL)->file, 0x80000000u);
    // The prelock copy does not take GPCTL, but it takes VTOTAL with both flag bits cleared.
    EXPECT_NE(Live(cam0::DIG_GPCTL)->value & 0xFFFF, 0x77u);
    EXPECT_EQ(Live(cam0::DIG_VTOTAL)->value & 0xFFFF, 625u);
    EXPECT_EQ(Live(cam0::DIG_VTOTAL)->file & 0xC0000000u, 0u);
    // The shadow copy writes nothing. loadHw then sends only slots whose flags are clear, so
    // VTOTAL goes out and the flagged HTOTAL does not.
    EXPECT_TRUE(Values(grabregs::DIG_VTOTAL).empty()) << "nothing written";
    loadHw(cam.get());
    EXPECT_EQ(Values(grabregs::DIG_VTOTAL), std::vector<uint16_t>{625});
    EXPECT_TRUE(Values(grabregs::DIG_HTOTAL).empty()) << "its written flag is set";
}

TEST_F(LoadTest, TheDifferenceCopyTakesOnlyChangedRegisters)
{
    auto cam = PlainCamera();
    Live(cam0::DIG_VTOTAL)->value = 525;
    Live(cam0::DIG_VTOTAL)->file = 0x80000000u;
    // Upper half 0x1 with low half 857, one less than the record's 858.
    Live(cam0::DIG_HTOTAL)->value = 0x10000 | 857;
    Live(cam0::DIG_HTOTAL)->file = 0x80000000u;
    loadSh(cam.get());
    EXPECT_EQ(Live(cam0::DIG_VTOTAL)->file, 0x80000000u) << "equal: untouched";
    // Only the low 16 bits take the record's value. The upper half survives, and the copy clears
    // the flags so loadHw will send the slot.
    EXPECT_EQ(Live(cam0::DIG_HTOTAL)->value, 0x10000u | 858) << "the upper half is kept";
    EXPECT_EQ(Live(cam0::DIG_HTOTAL)->file & 0xC0000000u, 0u);
}

TEST_F(LoadTest, RestoreWritesThePrelockRegistersInOrder)
{
    auto cam = PlainCamera();
    for (uint32_t offset : {cam0::DIG_GRABCTL, cam0::DIG_T2SCNT, cam0::DIG_MISCTL, cam0::DIG_EXP2S,
                            cam0::DIG_T2CTL, cam0::DIG_HSPLLF, cam0::DIG_HEPLLF, cam0::DIG_PSGCFG,
                            cam0::DIG_TMRCLR, cam0::DIG_SRSCTL})
        Set(cam.get(), offset, 0x100 + offset / 8);
    auto order = RecordOrder();
    restoreSdig(cam.get());
    // The expected write order of the prelock restore: GRABCTL comes between HTOTAL and the sync
    // registers, and SRSCTL comes last.
    const std::vector<uint32_t> expected = {
        grabregs::DIG_HTOTAL, cam0::DIG_GRABCTL / 8, grabregs::DIG_HSSYNC, grabregs::DIG_HESYNC,
        cam0::DIG_T2SCNT / 8, cam0::DIG_MISCTL / 8, cam0::DIG_EXP2S / 8, cam0::DIG_T2CTL / 8,
        grabregs::DIG_HVRCTL, grabregs::DIG_HSPLLF, grabregs::DIG_HEPLLF, grabregs::DIG_PSGCFG,
        cam0::DIG_TMRCLR / 8, grabregs::DIG_SRSCTL};
    EXPECT_EQ(*order, expected);
    // HTOTAL returns to the record's 858 rather than the SDIG 900.
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 858);
    EXPECT_EQ(Grab().reg(cam0::DIG_TMRCLR / 8), 0x100 + cam0::DIG_TMRCLR / 8);
}

TEST_F(LoadTest, TheHardwareLoadSendsItsRegistersInOrder)
{
    auto cam = PlainCamera();
    Set(cam.get(), cam0::SORVIK2_FLAG, 34);
    // Every register of the list with its flags cleared and a value of its own.
    for (uint32_t reg = 0; reg < 106; ++reg) {
        Live(8 * reg)->value = 0x200 + reg;
        Live(8 * reg)->file = 0x80000000u;
    }
    // Only these slots have their flags cleared. loadHw must send exactly them, in this order,
    // which is not index order: 90 comes right after 27, and 47 and 43 come last.
    const std::vector<uint32_t> expected = {0,  2,  4,  6,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                            19, 20, 21, 22, 23, 24, 25, 26, 27, 90, 36, 46, 88, 89, 80,
                                            84, 81, 85, 82, 86, 94, 32, 35, 96, 34, 33, 92, 38, 105, 41,
                                            40, 100, 103, 97, 98, 101, 99, 47, 43};
    for (uint32_t reg : expected) Live(8 * reg)->file = 0;
    auto order = RecordOrder();
    loadHw(cam.get());
    EXPECT_EQ(*order, expected);
}

}  // namespace
