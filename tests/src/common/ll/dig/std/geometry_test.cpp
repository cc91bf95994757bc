/*
 * Tests the standard digitizer's geometry handlers: width, height, bit depth, buffer type, bands,
 * scan mode, user outputs, inputs and formats, and the line-lock PLL update. Some tests run them
 * on camera records from chipsfixture; others run them on the live module through GrabModuleTest.
 * Every handler has the shape (record, type, value pointer, mode). Put calls it with mode 0 and
 * Ask with mode 1 unless a test passes another mode. Record tests build a camera with Rescaling,
 * Shifting or Lines, call one handler and read slots back with Get. Live tests pass a null record
 * and read module registers through Grab(), indexed by slot offset divided by 8.
 */
#include "../chipsfixture.h"

#include "analog.h"
#include "geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using chipsfixture::Get;
using chipsfixture::GrabModuleTest;
using chipsfixture::NewRecord;
using chipsfixture::Set;
using namespace cam0;

namespace {

// The value the handlers take as "default". Width, height and bits go back to the camera file's
// setting. User outputs treat it as a non-zero level. An input-format default reads back as -9999.
// A live output-format default is refused.
constexpr double kDefault = 268435456.0;
// Channel flags. They are ORed into the handler's type argument to pick a band, and they also
// serve as INFO_CHANNEL values in the inquiry test.
constexpr int32_t kRed = 0x10000, kGreen = 0x20000, kBlue = 0x40000, kAlpha = 0x80000;
// In the bits test this is ORed with every channel flag that is passed as a type.
constexpr int32_t kPhysical = 0x1000000;

using Handler = int (*)(_MP_CAM_ST_0*, int32_t, double*, int32_t);

// Copies the value into a local because the handler takes it by pointer. The status is returned
// rather than asserted, so callers can expect both 0 and the -1 of a refusal.
int Put(Handler h, _MP_CAM_ST_0* cam, double value, int32_t mode = 0, int32_t type = 0)
{
    double v = value;
    return h(cam, type, &v, mode);
}

// Seeds the result with -12345, so an inquiry that writes nothing shows up as that number instead
// of a leftover. It expects status 0.
double Ask(Handler h, _MP_CAM_ST_0* cam, int32_t mode = 1, int32_t type = 0)
{
    double v = -12345;
    EXPECT_EQ(h(cam, type, &v, mode), 0);
    return v;
}

// Compares every byte of two records, so a change to any slot, current value or file value alike,
// fails the check.
bool Same(const _MP_CAM_ST_0* a, const _MP_CAM_ST_0* b) { return std::memcmp(a, b, sizeof *a) == 0; }

// An analog camera whose width rescales (sampling configuration 1 in DIG_GRABCTL bits
// 12-14): 320 pixels in a window 10-329, 12 MHz, timer 1 in exposure mode 6.
std::unique_ptr<_MP_CAM_ST_0> Rescaling()
{
    // Rescaling: width 320 in window 10..329 (320 columns), 12 MHz pixel clock, timer 1 in mode 6,
    // timer 2 in mode 5, and feedback divider 800 with post-divider code 2 in ICS1522REG(5) bits
    // 4-5 (0x20 >> 4 = 2).
    auto cam = NewRecord();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, INFO_XTAPSPERCH, 1);
    Set(c, INFO_YTAPSPERCH, 1);
    Set(c, INFO_YTAPSPERCHADJ, 1);
    Set(c, INFO_XSIZE, 320);
    Set(c, INFO_YSIZE, 480);
    Set(c, INFO_PIXCLK, 12000000);
    Set(c, INFO_USRCLK0, 1000000);
    Set(c, DIG_GRABCTL, 0x1000);
    Set(c, DIG_HTOTAL, 400);
    Set(c, DIG_HSCLMP, 20);
    Set(c, DIG_HECLMP, 40);
    Set(c, ORLOGREG_GHWSTART, 10);
    Set(c, ORLOGREG_GHWSTOP, 329);
    Set(c, ORLOGREG_GHTOTAL, 399);
    Set(c, DIG_T1CTL, 6);
    Set(c, DIG_T1SCNT, 100);
    Set(c, DIG_EXP1S, 50);
    Set(c, INFO_T1DELAY, 9);
    Set(c, DIG_T2CTL, 5);
    Set(c, DIG_T2SCNT, 77);
    Set(c, ICS1522REG(0), 800);
    Set(c, ICS1522REG(5), 0x20);
    return cam;
}

// A camera whose width does not rescale but moves the horizontal timing (DIG_DICTL bit 8).
std::unique_ptr<_MP_CAM_ST_0> Shifting()
{
    // Shifting starts from Rescaling. It clears DIG_GRABCTL so the width no longer rescales and
    // sets DICTL bit 8, so a width change moves the horizontal registers by the difference
    // instead.
    auto cam = Rescaling();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, DIG_GRABCTL, 0);
    Set(c, DIG_DICTL, 0x100);
    Set(c, DIG_HEBLNK, 50);
    Set(c, DIG_HSSYNC, 3);
    Set(c, DIG_HSCLMP, 60);
    Set(c, DIG_HECLMP, 70);
    return cam;
}

// ---- width ---------------------------------------------------------------------------------

TEST(GeometryWidth, DoublingRescalesClockTimingWindowAndModeSixTimer)
{
    auto cam = Rescaling();
    _MP_CAM_ST_0* c = cam.get();
    // Doubling 320 to 640 doubles the pixel clock and user clock. The window scales around column
    // 7: start (10 - 7) x 2 + 7 = 13, stop (329 + 1 - 7) x 2 + 7 - 1 = 652, which keeps exactly
    // 640 columns.
    ASSERT_EQ(Put(mp_dig_size_x, c, 640), 0);
    EXPECT_EQ(Get(c, INFO_PIXCLK), 24000000u);
    // HTOTAL + 9 doubles: (400 + 9) x 2 - 9.
    EXPECT_EQ(Get(c, DIG_HTOTAL), 809u);
    // The clamp start doubles plainly (20 x 2), while the clamp end uses the +1/-1 form shown
    // beside it.
    EXPECT_EQ(Get(c, DIG_HSCLMP), 40u);
    EXPECT_EQ(Get(c, DIG_HECLMP), 81u);  // (40 + 1) x 2 - 1
    // Analog sampling configuration 1: the window scales around column 7.
    EXPECT_EQ(Get(c, ORLOGREG_GHWSTART), 13u);
    EXPECT_EQ(Get(c, ORLOGREG_GHWSTOP), 652u);
    EXPECT_EQ(Get(c, ORLOGREG_GHWSTOP) - Get(c, ORLOGREG_GHWSTART) + 1, 640u);
    EXPECT_EQ(Get(c, ORLOGREG_GHTOTAL), 801u);  // (399 + 3) x 2 - 2 - 1
    EXPECT_EQ(Get(c, INFO_XSIZE), 640u);
    EXPECT_EQ(Get(c, INFO_USRCLK0), 2000000u);
    // Timer 1 (mode 6): count (100 + 1 + 4) x 2 - 4 - 1, exposure (50 + 1 - 2) x 2 + 2 - 1.
    EXPECT_EQ(Get(c, DIG_T1SCNT), 205u);
    EXPECT_EQ(Get(c, DIG_EXP1S), 99u);
    // The timer 1 delay doubles in the same way, (9 + 1) x 2 - 1 = 19.
    EXPECT_EQ(Get(c, INFO_T1DELAY), 19u);
    EXPECT_EQ(Get(c, DIG_T2SCNT), 77u);  // timer 2 is not in mode 6
    // 12 MHz to 24 MHz: the post-divider code goes from 10 to 11, divider 2 to 1.
    EXPECT_EQ((Get(c, ICS1522REG(5)) >> 4) & 3, 3u);
    EXPECT_EQ(Get(c, ICS1522REG(0)), 800u);
    // At 24 MHz the ICS1522REG(4) range bits become 4.
    EXPECT_EQ(Get(c, ICS1522REG(4)) & 7, 4u);
    EXPECT_EQ(Ask(mp_dig_size_x, c), 640.0);
}

TEST(GeometryWidth, DefaultRestoresTheCameraFileWidth)
{
    // Two fresh records: one is changed and reset with the default, and the other supplies the
    // values to compare against.
    auto cam = Rescaling();
    auto original = Rescaling();
    _MP_CAM_ST_0* c = cam.get();
    ASSERT_EQ(Put(mp_dig_size_x, c, 640), 0);
    ASSERT_EQ(Put(mp_dig_size_x, c, kDefault), 0);
    // After the default, each of these slots matches the untouched record, so the default undoes
    // the doubled clock, timing and window.
    for (uint32_t slot : {INFO_PIXCLK, INFO_XSIZE, DIG_HTOTAL, ORLOGREG_GHWSTART, ORLOGREG_GHWSTOP, INFO_USRCLK0})
        EXPECT_EQ(Get(c, slot), Get(original.get(), slot)) << slot;
}

TEST(GeometryWidth, WithoutRescalingTheHorizontalTimingMovesByTheDifference)
{
    auto cam = Shifting();
    _MP_CAM_ST_0* c = cam.get();
    // d = 400 - 320 = 80. HTOTAL 400 goes to 480, HEBLNK 50 to 130, both clamps move by 80,
    // GHTOTAL 399 goes to 479 and GHWSTOP 329 to 409. The pixel clock stays at 12 MHz.
    ASSERT_EQ(Put(mp_dig_size_x, c, 400), 0);  // d = 80
    EXPECT_EQ(Get(c, DIG_HTOTAL), 480u);
    EXPECT_EQ(Get(c, DIG_HEBLNK), 130u);
    EXPECT_EQ(Get(c, DIG_HSSYNC), 484u);
    EXPECT_EQ(Get(c, DIG_HSCLMP), 140u);
    EXPECT_EQ(Get(c, DIG_HECLMP), 150u);
    EXPECT_EQ(Get(c, ORLOGREG_GHTOTAL), 479u);
    EXPECT_EQ(Get(c, ORLOGREG_GHWSTOP), 409u);
    EXPECT_EQ(Get(c, INFO_XSIZE), 400u);
    EXPECT_EQ(Get(c, INFO_PIXCLK), 12000000u);

    // With DICTL bit 8 cleared too, the request still returns 0 but changes no byte, not even
    // INFO_XSIZE.
    auto fixed = Shifting();
    Set(fixed.get(), DIG_DICTL, 0);
    // The copy is taken before the call so Same can prove the record was left alone.
    auto same = std::make_unique<_MP_CAM_ST_0>(*fixed);
    EXPECT_EQ(Put(mp_dig_size_x, fixed.get(), 400), 0);
    EXPECT_TRUE(Same(fixed.get(), same.get()));
}

TEST(GeometryWidth, InquiryIsTapsTimesWindowOr640ForComposite)
{
    // The inquiry is taps times window: 2 x (329 - 10 + 1) = 640, then 2 x (109 - 10 + 1) = 200.
    // With INFO_TYPE 8 it answers 640 whatever the window.
    auto cam = Rescaling();
    Set(cam.get(), INFO_XTAPSPERCH, 2);
    EXPECT_EQ(Ask(mp_dig_size_x, cam.get()), 640.0);
    Set(cam.get(), ORLOGREG_GHWSTOP, 109);
    EXPECT_EQ(Ask(mp_dig_size_x, cam.get()), 200.0);
    Set(cam.get(), INFO_TYPE, 8);
    EXPECT_EQ(Ask(mp_dig_size_x, cam.get()), 640.0);
}

// ---- line-lock PLL range ---------------------------------------------------------------------

TEST(GeometryPll, RangeBitsFollowTheNewClock)
{
    auto cam = Rescaling();
    _MP_CAM_ST_0* c = cam.get();
    // Arguments are record, clock, flag and factor. 13,107,200 x 2 = 26,214,400 Hz, which sets
    // range bits 5 and post-divider code 3.
    mp_dig_update_ics1522(c, 13107200, 0, 2.0);
    EXPECT_EQ(Get(c, ICS1522REG(4)) & 7, 5u);  // 26,214,400 Hz: 101
    EXPECT_EQ((Get(c, ICS1522REG(5)) >> 4) & 3, 3u);

    // Below 3,145,728 Hz: divider 8, code 00; the feedback divider keeps the VCO in place.
    auto slow = Rescaling();
    Set(slow.get(), ICS1522REG(4), 0x5);
    // 4,000,000 x 0.5 = 2,000,000 Hz, below 3,145,728 Hz, so code 0 and divider 8. The feedback
    // divider becomes 800 / 4 x 8 x 0.5 = 800.
    mp_dig_update_ics1522(slow.get(), 4000000, 0, 0.5);
    EXPECT_EQ(Get(slow.get(), ICS1522REG(0)), 800u);  // 800 / 4 x 8 x 0.5
    EXPECT_EQ((Get(slow.get(), ICS1522REG(5)) >> 4) & 3, 0u);
    EXPECT_EQ(Get(slow.get(), ICS1522REG(4)) & 7, 5u);  // already 101: kept

    auto flagged = Rescaling();
    Set(flagged.get(), ICS1522REG(0), 1024);  // the camera file fixed the divider
    // With flag 1, both the feedback divider and ICS1522REG(5) keep the values set in the record.
    mp_dig_update_ics1522(flagged.get(), 12000000, 1, 2.0);
    EXPECT_EQ(Get(flagged.get(), ICS1522REG(0)), 1024u);
    EXPECT_EQ(Get(flagged.get(), ICS1522REG(5)), 0x20u);  // flag: post-divider left alone

    // The divider boundary sits exactly at 3,145,728 Hz: one hertz below it gives divider 8, and
    // the boundary itself gives 4.
    EXPECT_EQ(mpPrvIcsDivider(3145727), 8u);
    EXPECT_EQ(mpPrvIcsDivider(3145728), 4u);
    EXPECT_EQ(mpPrvIcsDividerCode(6291456), 2u);
    EXPECT_EQ(mpPrvIcsDividerCode(14680064), 3u);
}

// ---- height -----------------------------------------------------------------------------------

std::unique_ptr<_MP_CAM_ST_0> Lines()
{
    // Lines clears rescaling and sets a 480-line vertical window 20..499 (matching INFO_YSIZE 480)
    // in a total of 525, with blanking and clamp values that should move only when the timing is
    // adjustable.
    auto cam = Rescaling();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, DIG_GRABCTL, 0);
    Set(c, ORLOGREG_GVTOTAL, 524);
    Set(c, ORLOGREG_GVWSTART, 20);
    Set(c, ORLOGREG_GVWSTOP, 499);
    Set(c, DIG_VTOTAL, 525);
    Set(c, DIG_VEBLNK, 100);
    Set(c, DIG_VSCLMP, 5);
    Set(c, DIG_VECLMP, 8);
    return cam;
}

TEST(GeometryHeight, WindowOnlyWhenTheTimingIsFixed)
{
    auto cam = Lines();
    _MP_CAM_ST_0* c = cam.get();
    // Without DICTL 0x1000 only the window end moves: 20 + 240 - 1 = 259. Both totals stay.
    ASSERT_EQ(Put(mp_dig_size_y, c, 240), 0);
    EXPECT_EQ(Get(c, INFO_YSIZE), 240u);
    EXPECT_EQ(Get(c, ORLOGREG_GVWSTOP), 259u);
    EXPECT_EQ(Get(c, ORLOGREG_GVTOTAL), 524u);
    EXPECT_EQ(Get(c, DIG_VTOTAL), 525u);
    ASSERT_EQ(Put(mp_dig_size_y, c, kDefault), 0);
    EXPECT_EQ(Get(c, INFO_YSIZE), 480u);
    EXPECT_EQ(Get(c, ORLOGREG_GVWSTOP), 499u);
}

TEST(GeometryHeight, AdjustableTimingMovesTotalsBlankingAndClamp)
{
    auto cam = Lines();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, DIG_DICTL, 0x1000);
    // DICTL 0x1000 makes the vertical timing adjustable. d = 500 - 480 = 20 is added to VTOTAL,
    // VEBLNK, both clamps, GVTOTAL and GVWSTOP.
    ASSERT_EQ(Put(mp_dig_size_y, c, 500), 0);  // d = 20
    EXPECT_EQ(Get(c, DIG_VTOTAL), 545u);
    EXPECT_EQ(Get(c, DIG_VEBLNK), 120u);
    EXPECT_EQ(Get(c, DIG_VSCLMP), 25u);
    EXPECT_EQ(Get(c, DIG_VECLMP), 28u);
    EXPECT_EQ(Get(c, ORLOGREG_GVTOTAL), 544u);
    EXPECT_EQ(Get(c, ORLOGREG_GVWSTOP), 519u);
    EXPECT_EQ(Get(c, INFO_YSIZE), 500u);
}

TEST(GeometryHeight, FramePathChecksTheVerticalTotal)
{
    auto cam = Lines();
    _MP_CAM_ST_0* c = cam.get();
    // DIG_PSGCFG bit 2 takes the frame path. d = 490 - 480 = 10 moves GVTOTAL from 10 to 20 and
    // VTOTAL from 525 to 535. VEBLNK stays because the timing is not adjustable here.
    Set(c, DIG_PSGCFG, 0x4);
    Set(c, ORLOGREG_GVTOTAL, 10);
    ASSERT_EQ(Put(mp_dig_size_y, c, 490), 0);
    EXPECT_EQ(Get(c, ORLOGREG_GVTOTAL), 20u);
    EXPECT_EQ(Get(c, DIG_VTOTAL), 535u);
    EXPECT_EQ(Get(c, DIG_VEBLNK), 100u);
}

// The registers move by the new lines per tap less the record's height: v = value / T' and
// d = v - INFO_YSIZE; INFO_YSIZE takes the value itself, and the default goes back to the
// file's height.
TEST(GeometryHeight, TappedCamerasMoveByTheLinesPerTapLessTheHeight)
{
    auto cam = Lines();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, INFO_YTAPSPERCH, 2);  // T' = 2
    Set(c, DIG_DICTL, 0x1000);
    // A copy taken before the tapped request, kept for the default case further down.
    auto fresh = std::make_unique<_MP_CAM_ST_0>(*c);
    ASSERT_EQ(Put(mp_dig_size_y, c, 1000), 0);  // v = 500, d = 500 - 480 = 20
    EXPECT_EQ(Get(c, DIG_VTOTAL), 545u);
    EXPECT_EQ(Get(c, DIG_VEBLNK), 120u);
    EXPECT_EQ(Get(c, DIG_VSCLMP), 25u);
    EXPECT_EQ(Get(c, ORLOGREG_GVTOTAL), 544u);
    EXPECT_EQ(Get(c, ORLOGREG_GVWSTOP), 519u);
    EXPECT_EQ(Get(c, INFO_YSIZE), 1000u);
    EXPECT_EQ(Ask(mp_dig_size_y, c), 1000.0);
    // The default: v = the file's 480 against a height of 470, d = 10.
    c = fresh.get();
    // Only the current height changes, so the default compares the file's 480 against 470, d = 10:
    // VTOTAL 525 + 10 and GVWSTOP 499 + 10.
    CamSlotAt(c, INFO_YSIZE)->value = 470;
    ASSERT_EQ(Put(mp_dig_size_y, c, kDefault), 0);
    EXPECT_EQ(Get(c, DIG_VTOTAL), 535u);
    EXPECT_EQ(Get(c, ORLOGREG_GVWSTOP), 509u);
    EXPECT_EQ(Get(c, INFO_YSIZE), 480u);
    // With INFO_YTAPSPERCHADJ at 0 the height request is refused.
    Set(c, INFO_YTAPSPERCHADJ, 0);
    EXPECT_EQ(Put(mp_dig_size_y, c, 240), -1);
    // With INFO_TYPE 8 the height inquiry answers 480.
    Set(c, INFO_TYPE, 8);
    EXPECT_EQ(Ask(mp_dig_size_y, c), 480.0);
}

// ---- bits, type, bands, scan mode -----------------------------------------------------------

TEST(GeometryBits, TenBitsSwitchesSampleModeAndDerivesTheOtherLevelsFromRed)
{
    auto cam = Rescaling();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, INFO_GRBSYSCLK, 0);
    Set(c, INFO_BITSPERLOGCH, 8);
    Set(c, INFO_LUTPROG, 1);
    // INFO_LUTPROG starts at 1 so the test can see the 10-bit switch clear it.
    Set(c, INFO_XTAPSPERCHADJ, 1);   // one tap: logical green, blue and alpha are physical ones
    const int32_t red = kRed | kPhysical;
    // Red gets gain 2, filter 1, coarse 100, fine 50 and reference white 200 through the type
    // codes 0, 8, 6, 7 and 4.
    ASSERT_EQ(Put(mp_dig_gain, c, 2, 0, 0 | red), 0);
    ASSERT_EQ(Put(mp_dig_filters, c, 1, 0, 8 | red), 0);
    ASSERT_EQ(Put(mp_dig_level_coarse, c, 100, 0, 6 | red), 0);
    ASSERT_EQ(Put(mp_dig_level_fine, c, 50, 0, 7 | red), 0);
    ASSERT_EQ(Put(mp_dig_ref_white, c, 200, 0, 4 | red), 0);
    // Switching to 10 bits sets sample mode 3 and clears LUT programming.
    ASSERT_EQ(Put(mp_dig_size_bit, c, 10), 0);
    EXPECT_EQ(Get(c, INFO_SAMPLEMODE), 3u);
    EXPECT_EQ(Get(c, INFO_LUTPROG), 0u);
    EXPECT_EQ(Ask(mp_dig_size_bit, c), 10.0);
    // Red's level L = (50 x 0.1563 + 100 x 2.5) / 256 and span d = (200 - 0) / 255 give
    // green L + d/4, blue L + d/2 and alpha L + 3d/4 as coarse and fine DAC values.
    const struct {
        int32_t channel;
        double coarse, fine;
    } expected[] = {{kGreen, 123, 3}, {kBlue, 143, 4}, {kAlpha, 163, 5}};
    // Gain and filter are copied unchanged from red to each other band. Coarse and fine come from
    // red's level plus a quarter step of its span per band.
    for (const auto& e : expected) {
        const int32_t ch = e.channel | kPhysical;
        EXPECT_EQ(Ask(mp_dig_gain, c, 1, 0 | ch), 2.0) << e.channel;
        EXPECT_EQ(Ask(mp_dig_filters, c, 1, 8 | ch), 1.0) << e.channel;
        EXPECT_EQ(Ask(mp_dig_level_coarse, c, 1, 6 | ch), e.coarse) << e.channel;
        EXPECT_EQ(Ask(mp_dig_level_fine, c, 1, 7 | ch), e.fine) << e.channel;
    }
    EXPECT_EQ(Ask(mp_dig_level_coarse, c, 1, 6 | red), 100.0) << "red keeps its own";
    EXPECT_EQ(Ask(mp_dig_level_fine, c, 1, 7 | red), 50.0);
    // The reference white also reaches the green and alpha DAC slots in their low 16 bits.
    EXPECT_EQ(Get(c, DAC8800REF_GREENR) & 0xFFFF, 200u);
    EXPECT_EQ(Get(c, DAC8800REF_ALPHAR) & 0xFFFF, 200u);
    // Back to 8 bits: the sample mode only.
    ASSERT_EQ(Put(mp_dig_size_bit, c, 8), 0);
    EXPECT_EQ(Get(c, INFO_SAMPLEMODE), 0u);
}

TEST(GeometryBits, EightBitsOnAnEightBitCameraIsTaken)
{
    auto cam = Rescaling();
    Set(cam.get(), INFO_BITSPERLOGCH, 8);
    // 8 bits are accepted when the camera already has 8 bits per channel and the default sample
    // mode.
    EXPECT_EQ(Put(mp_dig_size_bit, cam.get(), 8), 0);
}

TEST(GeometryInquiries, BufferTypeBandsAndScanMode)
{
    auto cam = Rescaling();
    _MP_CAM_ST_0* c = cam.get();
    Set(c, INFO_CHANNEL, kRed);
    Set(c, INFO_TIMEMULTICH, 1);
    const struct {
        uint32_t bits;
        double type;
    } single[] = {{8, 8}, {12, 16}, {24, 1073741848.0}, {32, 32}};
    for (const auto& s : single) {
        Set(c, INFO_BITSPERLOGCH, s.bits);
        EXPECT_EQ(Ask(mp_dig_type, c), s.type) << s.bits;
    }
    Set(c, INFO_CHANNEL, kRed | kGreen);
    Set(c, INFO_BITSPERLOGCH, 8);
    // With two channels the type is 8 or 16, but sample mode 3 gives a different code.
    EXPECT_EQ(Ask(mp_dig_type, c), 8.0);
    Set(c, INFO_BITSPERLOGCH, 16);
    EXPECT_EQ(Ask(mp_dig_type, c), 16.0);
    Set(c, INFO_SAMPLEMODE, 3);
    EXPECT_EQ(Ask(mp_dig_type, c), 268435472.0);

    Set(c, INFO_CHANNEL, kRed | kGreen | kBlue);
    // Three channel flags give three bands. One flag with time multiplexing 2 gives two. INFO_TYPE
    // 8 gives three.
    EXPECT_EQ(Ask(mp_dig_num_bands, c), 3.0);
    Set(c, INFO_CHANNEL, kRed);
    Set(c, INFO_TIMEMULTICH, 2);
    EXPECT_EQ(Ask(mp_dig_num_bands, c), 2.0);
    Set(c, INFO_TYPE, 8);
    EXPECT_EQ(Ask(mp_dig_num_bands, c), 3.0);

    // The scan mode is 0 by default, 1 with INFO_MODE 1 and 4 with INFO_TYPE 1.
    EXPECT_EQ(Ask(mp_dig_scan_mode, c), 0.0);
    Set(c, INFO_MODE, 1);
    EXPECT_EQ(Ask(mp_dig_scan_mode, c), 1.0);
    Set(c, INFO_TYPE, 1);
    EXPECT_EQ(Ask(mp_dig_scan_mode, c), 4.0);

    // These three handlers only answer inquiries: a mode 0 write is refused, and so is an inquiry
    // without a record.
    for (Handler h : {mp_dig_type, mp_dig_num_bands, mp_dig_scan_mode}) {
        EXPECT_EQ(Put(h, c, 1, 0), -1);
        double v = 0;
        EXPECT_EQ(h(nullptr, 0, &v, 1), -1);
    }
}

// ---- user outputs, inputs and formats on records ---------------------------------------------

TEST(GeometryUserRecord, OutputsSetDictlAndDimBitsAndFormatsFollowTheTable)
{
    auto cam = NewRecord();
    _MP_CAM_ST_0* c = cam.get();
    // Output 3 sets bit 1 of both DIG_DICTL and DIMREG0. Output 1 sets bit 7 of DIG_USRREG.
    ASSERT_EQ(Put(mp_dig_user_out_3, c, 1), 0);
    EXPECT_EQ(Get(c, DIG_DICTL), 0x2u);
    EXPECT_EQ(Get(c, DIMREG0), 0x2u);
    ASSERT_EQ(Put(mp_dig_user_out_1, c, 1), 0);
    EXPECT_EQ(Get(c, DIG_USRREG), 0x80u);
    EXPECT_EQ(Ask(mp_dig_user_out_1, c), 1.0);
    EXPECT_EQ(Ask(mp_dig_user_out_0, c), 0.0);
    ASSERT_EQ(Put(mp_dig_user_out_3, c, 0), 0);
    EXPECT_EQ(Get(c, DIG_DICTL), 0u);
    // The default value is a level like any other non-zero value (the camera file says 0).
    ASSERT_EQ(Put(mp_dig_user_out_3, c, kDefault), 0);
    EXPECT_EQ(Get(c, DIG_DICTL), 0x2u);
    ASSERT_EQ(Put(mp_dig_user_out_3, c, 0), 0);
    double v = 0;
    // Reading an input from a record is refused.
    EXPECT_EQ(mp_dig_user_in_0(c, 0, &v, 1), -1);

    // Output format 5 sets DICTL 0x8800 and reads back as 0. Formats 1 and -9999 read back as
    // themselves.
    ASSERT_EQ(Put(mp_dig_user_out_format, c, 5), 0);
    EXPECT_EQ(Get(c, DIG_DICTL), 0x8800u);
    EXPECT_EQ(Ask(mp_dig_user_out_format, c), 0.0);
    ASSERT_EQ(Put(mp_dig_user_out_format, c, 1), 0);
    EXPECT_EQ(Ask(mp_dig_user_out_format, c), 1.0);
    ASSERT_EQ(Put(mp_dig_user_out_format, c, -9999), 0);
    EXPECT_EQ(Ask(mp_dig_user_out_format, c), -9999.0);

    // Input format 1 sets DICTL bit 14, and 3 sets bits 14 and 10. The default reads back as
    // -9999.
    ASSERT_EQ(Put(mp_dig_user_in_format, c, 1), 0);
    EXPECT_EQ(Get(c, DIG_DICTL), 0x4000u);
    EXPECT_EQ(Ask(mp_dig_user_in_format, c), 1.0);
    ASSERT_EQ(Put(mp_dig_user_in_format, c, 3), 0);  // bit 0 into both
    EXPECT_EQ(Get(c, DIG_DICTL), 0x4400u);
    ASSERT_EQ(Put(mp_dig_user_in_format, c, kDefault), 0);
    EXPECT_EQ(Ask(mp_dig_user_in_format, c), -9999.0);
}

TEST(GeometryUserRecord, SorvikRecordsUseTheControlWord)
{
    auto cam = NewRecord();
    _MP_CAM_ST_0* c = cam.get();
    // With SORVIK2_FLAG 2 the user bits go to SORVIK2_CONTROL: output 2 sets bit 8 and leaves
    // DICTL at 0.
    Set(c, SORVIK2_FLAG, 2);
    ASSERT_EQ(Put(mp_dig_user_out_2, c, 1), 0);
    EXPECT_EQ(Get(c, SORVIK2_CONTROL), 0x100u);
    EXPECT_EQ(Get(c, DIG_DICTL), 0u);
    ASSERT_EQ(Put(mp_dig_user_out_format, c, 1), 0);
    // Output format 1 sets control bits 11-12. Format 7 reads back as -9999, and format 0 reads
    // back as 0.
    EXPECT_EQ(Get(c, SORVIK2_CONTROL) & 0x1800, 0x1800u);
    EXPECT_EQ(Ask(mp_dig_user_out_format, c), 1.0);
    ASSERT_EQ(Put(mp_dig_user_out_format, c, 7), 0);
    EXPECT_EQ(Ask(mp_dig_user_out_format, c), -9999.0);
    ASSERT_EQ(Put(mp_dig_user_out_format, c, 0), 0);
    EXPECT_EQ(Ask(mp_dig_user_out_format, c), 0.0);
    // Input format 0 sets control bit 3, and input format 1 clears it.
    ASSERT_EQ(Put(mp_dig_user_in_format, c, 0), 0);  // bit 10: control-word bit 3 set
    EXPECT_EQ(Get(c, SORVIK2_CONTROL) & 0x8, 0x8u);
    EXPECT_EQ(Ask(mp_dig_user_in_format, c), 0.0);  // bit 14
    ASSERT_EQ(Put(mp_dig_user_in_format, c, 1), 0);
    EXPECT_EQ(Get(c, SORVIK2_CONTROL) & 0x8, 0u);
}

// ---- live user outputs and inputs ---------------------------------------------------------------

class GeometryLive : public GrabModuleTest {};

TEST_F(GeometryLive, OutputsReachTheRegisters)
{
    // Live output 0 sets bit 6 of the user register. A default write leaves that bit set, as level
    // 1 does.
    ASSERT_EQ(Put(mp_dig_user_out_0, nullptr, 1), 0);
    EXPECT_EQ(Grab().reg(DIG_USRREG / 8) & 0x40, 0x40);
    EXPECT_EQ(Ask(mp_dig_user_out_0, nullptr), 1.0);
    ASSERT_EQ(Put(mp_dig_user_out_0, nullptr, 0), 0);
    ASSERT_EQ(Put(mp_dig_user_out_0, nullptr, kDefault), 0) << "the default is level 1, live too";
    EXPECT_EQ(Grab().reg(DIG_USRREG / 8) & 0x40, 0x40);

    // With the DIM not fitted, output 2 lands in DICTL bit 2.
    Grab().setDimFitted(false);
    ASSERT_EQ(Put(mp_dig_user_out_2, nullptr, 1), 0);
    EXPECT_EQ(Grab().reg(DIG_DICTL / 8) & 0x4, 0x4);
}

TEST_F(GeometryLive, OutputThreeWithTheDimChangesOnlyTheDim)
{
    // DICTL 0x400 is written to both the shadow and the module first, so the test can check output
    // 3 leaves it untouched.
    Live(DIG_DICTL)->value = 0x400;
    mpPrvWriteExtSlot(DIG_DICTL);
    ASSERT_EQ(Put(mp_dig_user_out_3, nullptr, 1), 0);
    EXPECT_EQ(Grab().dim() & 0x2, 0x2);
    EXPECT_EQ(Live(DIMREG0)->value & 0x2, 0x2u);
    EXPECT_EQ(Live(DIG_DICTL)->value, 0x400u);
    EXPECT_EQ(Grab().reg(DIG_DICTL / 8), 0x400);
    EXPECT_EQ(Ask(mp_dig_user_out_3, nullptr), 1.0);
}

TEST_F(GeometryLive, SecondPathUsesTheControlWord)
{
    // Mode 2 writes through the second path into control bit 10, and mode 3 reads it back. Input
    // format 0 on this path sets control bit 3 and no DICTL format bits.
    ASSERT_EQ(Put(mp_dig_user_out_4, nullptr, 1, 2), 0);
    EXPECT_EQ(Grab().reg(SORVIK2_CONTROL / 8) & 0x400, 0x400);
    EXPECT_EQ(Ask(mp_dig_user_out_4, nullptr, 3), 1.0);
    ASSERT_EQ(Put(mp_dig_user_in_format, nullptr, 0, 2), 0);
    EXPECT_EQ(Grab().reg(SORVIK2_CONTROL / 8) & 0x8, 0x8);
    EXPECT_EQ(Grab().reg(DIG_DICTL / 8) & 0x4400, 0);
}

TEST_F(GeometryLive, InputsAreReadFromTheHardware)
{
    // The module reports input 0 high and input 1 low. Mode 3 reads input 0 as well. A mode 0 call
    // on an input returns 0 and leaves the value at 7.
    Grab().setUserInputs(true, false);
    EXPECT_EQ(Ask(mp_dig_user_in_0, nullptr), 1.0);
    EXPECT_EQ(Ask(mp_dig_user_in_1, nullptr), 0.0);
    EXPECT_EQ(Ask(mp_dig_user_in_0, nullptr, 3), 1.0);
    double v = 7;
    EXPECT_EQ(mp_dig_user_in_0(nullptr, 0, &v, 0), 0);
    EXPECT_EQ(v, 7.0);
}

TEST_F(GeometryLive, FormatsAreWrittenAtOnce)
{
    // Live input format 0 gives DICTL bit 10 only, and output format 1 gives bit 15 only. A live
    // output-format default is refused, unlike on a record.
    ASSERT_EQ(Put(mp_dig_user_in_format, nullptr, 0), 0);
    EXPECT_EQ(Grab().reg(DIG_DICTL / 8) & 0x4400, 0x400);
    EXPECT_EQ(Ask(mp_dig_user_in_format, nullptr), 0.0);
    ASSERT_EQ(Put(mp_dig_user_out_format, nullptr, 1), 0);
    EXPECT_EQ(Grab().reg(DIG_DICTL / 8) & 0x8800, 0x8000);
    EXPECT_EQ(Ask(mp_dig_user_out_format, nullptr), 1.0);
    EXPECT_EQ(Put(mp_dig_user_out_format, nullptr, kDefault), -1);
}

TEST_F(GeometryLive, PllUpdateWithoutARecordChangesTheShadowOnly)
{
    // Without a record the PLL update sets post-divider code 3 in the live shadow and writes
    // nothing to the module.
    Live(ICS1522REG(5))->value = 0x20;
    const size_t before = AllWrites();
    mp_dig_update_ics1522(nullptr, 12000000, 0, 2.0);
    EXPECT_EQ(Live(ICS1522REG(5))->value & 0x30, 0x30u);
    EXPECT_EQ(AllWrites(), before);
}

// ---- refusals ----------------------------------------------------------------------------------

using Cam = _MP_CAM_ST_0*;
// Adjustments applied to a freshly built camera before a refusal case runs.
void AdjustableTiming(Cam c) { Set(c, DIG_DICTL, 0x1000); }
void TenBits(Cam c) { Set(c, INFO_BITSPERLOGCH, 10); }
void TenBitsSampleModeOne(Cam c)
{
    TenBits(c);
    Set(c, INFO_SAMPLEMODE, 1);
}

// Each record, built from one of the cameras above and changed by `adjust`, refuses `value`
// and is left as it was.
TEST(GeometryRefusal, LeavesTheRecordAsItWas)
{
    // Each case names its reason, handler, camera builder, adjustment and rejected value. The
    // string gives the worked number behind the refusal, for example 20 MHz doubled to 40 MHz.
    const struct {
        const char* what;
        Handler handler;
        std::unique_ptr<_MP_CAM_ST_0> (*camera)();
        void (*adjust)(Cam);
        double value;
    } cases[] = {
        {"width: 40 MHz above the 36,700,160 Hz the module samples at", mp_dig_size_x, Rescaling,
         [](Cam c) { Set(c, INFO_PIXCLK, 20000000); }, 640},
        {"width: timer count 80000 after doubling", mp_dig_size_x, Rescaling, [](Cam c) { Set(c, DIG_T1SCNT, 40000); },
         640},
        {"width: no taps", mp_dig_size_x, Rescaling, [](Cam c) { Set(c, INFO_XTAPSPERCH, 0); }, 640},
        {"width: stop before start, an empty window", mp_dig_size_x, Rescaling,
         [](Cam c) { Set(c, ORLOGREG_GHWSTOP, 9); }, 640},
        {"width 0", mp_dig_size_x, Rescaling, [](Cam) {}, 0},
        {"width: a default whose file gives no width (no XSIZE, an empty window) is 0", mp_dig_size_x, Shifting,
         [](Cam c) { CamSlotAt(c, INFO_XSIZE)->file = 0; CamSlotAt(c, ORLOGREG_GHWSTOP)->file = 9; }, kDefault},
        {"width: shifted total 100 - 310 < 1", mp_dig_size_x, Shifting, [](Cam c) { Set(c, DIG_HTOTAL, 100); }, 10},
        {"height beyond the file's window end", mp_dig_size_y, Lines, [](Cam) {}, 500},
        {"height: a window end moved below 0 (a current end short of the height)", mp_dig_size_y, Lines,
         [](Cam c) { CamSlotAt(c, ORLOGREG_GVWSTOP)->value = 100; }, 2},
        {"adjustable height 0", mp_dig_size_y, Lines, AdjustableTiming, 0},
        {"adjustable height -5", mp_dig_size_y, Lines, AdjustableTiming, -5},
        {"adjustable height: a window end moved below 0", mp_dig_size_y, Lines,
         [](Cam c) { AdjustableTiming(c); CamSlotAt(c, ORLOGREG_GVWSTOP)->value = 100; }, 2},
        {"frame path height: vertical total 10 - 20 < 0", mp_dig_size_y, Lines,
         [](Cam c) { Set(c, DIG_PSGCFG, 0x4); Set(c, ORLOGREG_GVTOTAL, 10); }, 460},
        {"8 bits: sample mode 0 with 10 bits per channel", mp_dig_size_bit, Rescaling, TenBits, 8},
        {"12 bits", mp_dig_size_bit, Rescaling, TenBits, 12},
        {"10 bits in sample mode 1", mp_dig_size_bit, Rescaling, TenBitsSampleModeOne, 10},
        {"8 bits in sample mode 1", mp_dig_size_bit, Rescaling, TenBitsSampleModeOne, 8},
        {"default bits: the file's sample mode 1", mp_dig_size_bit, Rescaling, TenBitsSampleModeOne, kDefault},
    };
    // Each case copies the record before the call, expects -1, then requires every byte to be
    // unchanged.
    for (const auto& r : cases) {
        SCOPED_TRACE(r.what);
        auto cam = r.camera();
        r.adjust(cam.get());
        const auto before = std::make_unique<_MP_CAM_ST_0>(*cam);
        EXPECT_EQ(Put(r.handler, cam.get(), r.value), -1);
        EXPECT_TRUE(Same(cam.get(), before.get()));
    }
}

TEST(GeometryNoRecord, WidthAndBitsAreRefused)
{
    // Without a record, width and bit requests are refused.
    EXPECT_EQ(Put(mp_dig_size_x, nullptr, 640), -1);
    EXPECT_EQ(Put(mp_dig_size_bit, nullptr, 8), -1);
}

} // namespace
