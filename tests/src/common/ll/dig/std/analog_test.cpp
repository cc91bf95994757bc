/*
 * Checks the analog and digital front-end handlers in two ways: on a camera record, where each
 * call changes the record's current words, and live on the grab module when no record is given (a
 * null pointer), where registers and DAC loads are observed through the fixture. Every handler
 * takes a type word, whose upper bits select channels (or the current channel when none are set),
 * a value passed in and out by pointer, and a mode, where 0 sets and 1 asks. The kDefault value
 * asks a handler to restore the camera-file word, which only a record holds.
 */
#include "../chipsfixture.h"

#include "analog.h"

#include <gtest/gtest.h>

#include <memory>

using chipsfixture::Get;
using chipsfixture::GrabModuleTest;
using chipsfixture::NewRecord;
using chipsfixture::Set;
using namespace cam0;

namespace {

// Passed as the value, this makes the handlers restore the camera-file word instead of setting a
// number; live calls without a record refuse it for every handler except the type 0 gain code.
constexpr double kDefault = 268435456.0;
// Channel-select bits of the type word, one per channel from 0 (red) to 3 (alpha); a type with
// none of them falls back to the record's current channel.
constexpr int32_t kRed = 0x10000, kGreen = 0x20000, kBlue = 0x40000, kAlpha = 0x80000;
// Marks the channel bits as physical: the selected channels are set as given, with no mapping and
// no derivation of other channels.
constexpr int32_t kPhysical = 0x1000000;

// An analog camera: sample mode s, x taps t (the other tap factors 1), current channel red.
std::unique_ptr<_MP_CAM_ST_0> Analog(uint32_t s = 0, uint32_t t = 1)
{
    // Set fills both the current and the camera-file word of a slot, so a later default finds
    // these values as well.
    auto cam = NewRecord();
    Set(cam.get(), INFO_SAMPLEMODE, s);
    Set(cam.get(), INFO_XTAPSPERCH, t);
    Set(cam.get(), INFO_YTAPSPERCH, 1);
    Set(cam.get(), INFO_XTAPSPERCHADJ, 1);
    Set(cam.get(), INFO_YTAPSPERCHADJ, 1);
    Set(cam.get(), INFO_CHANNEL, kRed);
    return cam;
}

// A digital camera of bitsPerChannel over timeMultiPix pixels with t x taps.
std::unique_ptr<_MP_CAM_ST_0> Digital(uint32_t bits, uint32_t pixels, uint32_t t = 1)
{
    // INFO_INPUT 1 switches the record to the digital mapping, where channel width comes from bits
    // per logical channel divided by time-multiplexed pixels.
    auto cam = Analog(0, t);
    Set(cam.get(), INFO_INPUT, 1);
    Set(cam.get(), INFO_BITSPERLOGCH, bits);
    Set(cam.get(), INFO_TIMEMULTIPIX, pixels);
    return cam;
}

// The handler may rewrite the value it was passed, so a copy is handed over and returned through
// out only when the caller wants it.
int Call(int (*h)(_MP_CAM_ST_0*, int32_t, double*, int32_t), _MP_CAM_ST_0* cam, int32_t type, double value,
         int32_t mode = 0, double* out = nullptr)
{
    // The copy lets a literal be passed while the handler still writes through the pointer.
    double v = value;
    const int r = h(cam, type, &v, mode);
    if (out) *out = v;
    return r;
}

// Asks in mode 1; the sentinel makes a handler that succeeds without writing its answer fail the
// expected value instead of matching by chance.
double Ask(int (*h)(_MP_CAM_ST_0*, int32_t, double*, int32_t), _MP_CAM_ST_0* cam, int32_t type)
{
    double v = -12345;
    EXPECT_EQ(h(cam, type, &v, 1), 0);
    return v;
}

// ---- gain and filters ------------------------------------------------------------------

TEST(AnalogGain, PercentBandsAndCodesOnARecord)
{
    auto cam = Analog();
    // Type 30002 is the percent form: 25 % still maps to code 0 while 25.5 % reaches code 1, and
    // 100 % gives code 3, all in red's field at bits 2-3.
    ASSERT_EQ(Call(mp_dig_gain, cam.get(), 30002, 25.0), 0);
    EXPECT_EQ((Get(cam.get(), DIG_ANACTL) >> 2) & 3, 0u);
    Call(mp_dig_gain, cam.get(), 30002, 25.5);
    EXPECT_EQ((Get(cam.get(), DIG_ANACTL) >> 2) & 3, 1u);
    Call(mp_dig_gain, cam.get(), 30002, 100.0);
    EXPECT_EQ((Get(cam.get(), DIG_ANACTL) >> 2) & 3, 3u);
    // Type 0 sets the raw code: 2 in red's field gives 0x8, and asking in percent turns code 2
    // back into 75 %.
    Call(mp_dig_gain, cam.get(), 0, 2.0);
    EXPECT_EQ(Ask(mp_dig_gain, cam.get(), 30002), 75.0);
    EXPECT_EQ(Ask(mp_dig_gain, cam.get(), 0), 2.0);
    EXPECT_EQ(Get(cam.get(), DIG_ANACTL), 0x8u) << "only the red field (bits 2-3) changed";

    Call(mp_dig_gain, cam.get(), 0, 7.0);
    EXPECT_EQ(Get(cam.get(), DIG_ANACTL), 0x8u) << "code 7 is ignored";
    // With the physical bit the mask picks blue and alpha directly, leaving red's code 2 where it
    // was.
    Call(mp_dig_gain, cam.get(), 0 | kPhysical | kAlpha | kBlue, 1.0);
    EXPECT_EQ(Get(cam.get(), DIG_ANACTL), 0x8u | 0x40 | 0x1) << "blue bits 6-7, alpha bits 0-1";
}

TEST(AnalogGain, DefaultRestoresTheCameraFileFieldsOfTheSelectedChannels)
{
    auto cam = Analog();
    // Set puts 0xF3 in both words; zeroing the current value leaves 0xF3 only in the camera-file
    // word, so the result shows exactly which fields were copied back.
    Set(cam.get(), DIG_ANACTL, 0xF3);  // alpha 3, red 0, green 3, blue 3
    CamSlotAt(cam.get(), DIG_ANACTL)->value = 0;
    // Green (bits 4-5) and alpha (bits 0-1) each take 3 from the file word: 0x30 | 0x3 = 0x33.
    ASSERT_EQ(Call(mp_dig_gain, cam.get(), 30002 | kPhysical | kGreen | kAlpha, kDefault), 0);
    EXPECT_EQ(Get(cam.get(), DIG_ANACTL), 0x33u);
    // A gain code (type 0) ignores the default on a record.
    ASSERT_EQ(Call(mp_dig_gain, cam.get(), 0 | kPhysical | kBlue, kDefault), 0);
    EXPECT_EQ(Get(cam.get(), DIG_ANACTL), 0x33u);
}

TEST_F(GrabModuleTest, LiveGainWritesTheRegisterOnceAndRefusesWhatItCannotResolve)
{
    // With no record the handler writes the grab register; code 2 for red and green gives 0x8 |
    // 0x20 = 0x28.
    ASSERT_EQ(Call(mp_dig_gain, nullptr, 0 | kRed | kGreen, 2.0), 0);
    EXPECT_EQ(Grab().reg(grabregs::DIG_ANACTL), 0x28);
    EXPECT_EQ(Grab().writes(grabregs::DIG_ANACTL).size(), 2u) << "one register write: low and high lane";
    EXPECT_EQ(Ask(mp_dig_gain, nullptr, 30002 | kGreen), 75.0);

    EXPECT_EQ(Call(mp_dig_gain, nullptr, 0, 1.0), -1) << "no channel and no record";
    // A percent default needs the camera-file word, which only a record holds, so live it is
    // refused.
    EXPECT_EQ(Call(mp_dig_gain, nullptr, 30002 | kRed, kDefault), -1) << "no camera-file word live";
    // Type 0 live default writes code 0 into red's field, leaving green's 0x20.
    ASSERT_EQ(Call(mp_dig_gain, nullptr, 0 | kRed, kDefault), 0);
    EXPECT_EQ(Grab().reg(grabregs::DIG_ANACTL), 0x20) << "type 0's default writes code 0";
}

TEST(AnalogGain, InquiryOfAnEmptyChannelMaskIsRefused)
{
    // Clearing INFO_CHANNEL leaves a type with no channel bits nothing to act on, so every inquiry
    // below fails without touching v.
    auto cam = Analog();
    Set(cam.get(), INFO_CHANNEL, 0);
    double v = -1;
    EXPECT_EQ(mp_dig_gain(cam.get(), 0, &v, 1), -1);
    EXPECT_EQ(v, -1.0) << "nothing written";
    EXPECT_EQ(mp_dig_filters(cam.get(), 8, &v, 1), -1);
    EXPECT_EQ(mp_dig_ref_white(cam.get(), 4, &v, 1), -1);
    EXPECT_EQ(mp_dig_level_fine(cam.get(), 7, &v, 1), -1);
    EXPECT_EQ(v, -1.0);
}

TEST_F(GrabModuleTest, FiltersSetAndAnswerTheSelectedBits)
{
    // Blue and alpha filters set bits 11 and 8, 0x800 | 0x100 = 0x900; clearing alpha later leaves
    // only bit 11.
    ASSERT_EQ(Call(mp_dig_filters, nullptr, 8 | kBlue | kAlpha, 1.0), 0);
    EXPECT_EQ(Grab().reg(grabregs::DIG_ANACTL), 0x900);
    EXPECT_EQ(Ask(mp_dig_filters, nullptr, 8 | kBlue), 1.0);
    EXPECT_EQ(Ask(mp_dig_filters, nullptr, 8 | kRed), 0.0);
    Call(mp_dig_filters, nullptr, 8 | kAlpha, 0.0);
    EXPECT_EQ(Grab().reg(grabregs::DIG_ANACTL), 0x800);
}

// ---- references ------------------------------------------------------------------------

TEST(AnalogReferences, WhitePercentSharesTheCameraFileRange)
{
    auto cam = Analog();
    // Red's white reference 200 and the black reference 40 in the camera file span the range a
    // percent is spread over.
    Set(cam.get(), DAC8800REF_REDR, 200);
    Set(cam.get(), DAC8800REF_NREF, 40);
    // Type 30003 is the percent form: 50 % of (200 - 40) above 40 gives 120, and the percent
    // itself is kept in WHITE_REF_RED for the inquiry to answer.
    ASSERT_EQ(Call(mp_dig_ref_white, cam.get(), 30003, 50.0), 0);
    EXPECT_EQ(Get(cam.get(), DAC8800REF_REDR), 120u) << "(200 - 40) x 0.5 + 40";
    EXPECT_EQ(Get(cam.get(), WHITE_REF_RED), 50u);
    EXPECT_EQ(Ask(mp_dig_ref_white, cam.get(), 30003), 50.0);
    EXPECT_EQ(CamSlotAt(cam.get(), DAC8800REF_REDR)->file, 200u) << "camera-file word kept";

    ASSERT_EQ(Call(mp_dig_ref_white, cam.get(), 30003, 250.0), 0);
    EXPECT_EQ(Get(cam.get(), DAC8800REF_REDR), 255u) << "clamped";
    // Type 4 sets the raw reference, and a negative value clamps to 0.
    ASSERT_EQ(Call(mp_dig_ref_white, cam.get(), 4, -3.0), 0);
    EXPECT_EQ(Get(cam.get(), DAC8800REF_REDR), 0u);

    Set(cam.get(), WHITE_REF_RED, 100);
    // With INFO_MISC 2 the percent is written as the reference itself, 60 % giving 60, and a
    // default restores both the reference and the stored percent.
    Set(cam.get(), INFO_MISC, 2);  // the load works in percent
    Call(mp_dig_ref_white, cam.get(), 30003, 60.0);
    EXPECT_EQ(Get(cam.get(), DAC8800REF_REDR), 60u) << "the percent itself";
    Call(mp_dig_ref_white, cam.get(), 30003, kDefault);
    EXPECT_EQ(Get(cam.get(), DAC8800REF_REDR), 200u);
    EXPECT_EQ(Get(cam.get(), WHITE_REF_RED), 100u);
}

TEST(AnalogReferences, BlackReferenceSharesTheRedRange)
{
    auto cam = Analog();
    Set(cam.get(), DAC8800REF_REDR, 200);
    Set(cam.get(), DAC8800REF_NREF, 40);
    // The black percent spreads over the same 40 to 200 range: 160 x 0.25 + 40, plus 0.5 before
    // truncation, gives 80.
    ASSERT_EQ(Call(mp_dig_ref_black, cam.get(), 30004, 25.0), 0);
    EXPECT_EQ(Get(cam.get(), DAC8800REF_NREF), 80u) << "160 x 0.25 + 40.5";
    EXPECT_EQ(Ask(mp_dig_ref_black, cam.get(), 30004), 25.0);
    Call(mp_dig_ref_black, cam.get(), 30004, kDefault);
    EXPECT_EQ(Get(cam.get(), DAC8800REF_NREF), 40u);
}

TEST_F(GrabModuleTest, LiveReferencesReachTheSecondDac)
{
    // Live references go to DAC 2: red's white reference at register 1, green's at 2, alpha's at 0
    // and red's black reference at register 4.
    ASSERT_EQ(Call(mp_dig_ref_white, nullptr, 4 | kRed, 300.0), 0);
    EXPECT_EQ(Grab().dac(2, 1), 255) << "red reference: register 1, clamped";
    ASSERT_EQ(Call(mp_dig_ref_white, nullptr, 30003 | kGreen | kAlpha, 50.0), 0);
    EXPECT_EQ(Grab().dac(2, 2), 128) << "50 % of 255, rounded";
    EXPECT_EQ(Grab().dac(2, 0), 128) << "alpha: register 0";
    // The live percent is read back from the loaded code, so 50 % answers as 128 x 100 / 255, not
    // 50.
    EXPECT_NEAR(Ask(mp_dig_ref_white, nullptr, 30003 | kGreen), 128 * 100.0 / 255, 1e-9);
    EXPECT_EQ(Ask(mp_dig_ref_white, nullptr, 4 | kRed), 255.0);
    EXPECT_EQ(Live(DAC8800REF_GREENR)->value & 0xFFFF, 128u);
    // The live shadow keeps the loaded code in its low half and leaves the written and list-mode
    // flags of its file word clear.
    EXPECT_EQ(Live(DAC8800REF_GREENR)->file & (kShadowWritten | kShadowListMode), 0u);

    ASSERT_EQ(Call(mp_dig_ref_black, nullptr, 5 | kRed, 17.0), 0);
    EXPECT_EQ(Grab().dac(2, 4), 17);
    EXPECT_EQ(Ask(mp_dig_ref_black, nullptr, 5 | kRed), 17.0);

    EXPECT_EQ(Call(mp_dig_ref_white, nullptr, 30003, 50.0), -1) << "no channel and no record";
    EXPECT_EQ(Call(mp_dig_ref_white, nullptr, 30003 | kRed, kDefault), -1);
    EXPECT_EQ(Call(mp_dig_ref_black, nullptr, 30004 | kRed, kDefault), -1);
    // Four loads so far: red, green and alpha white, and red black; none of the refused calls
    // above added one.
    EXPECT_EQ(Grab().dacLoads(2).size(), 4u) << "refusals load nothing";
}

// ---- levels -----------------------------------------------------------------------------

TEST_F(GrabModuleTest, LiveLevelsReachTheFirstDacClamped)
{
    // Levels go to DAC 1: coarse red at register 1, fine alpha at 4 and fine blue at 7, each
    // clamped to 0 to 255.
    ASSERT_EQ(Call(mp_dig_level_coarse, nullptr, 6 | kRed, 300.0), 0);
    EXPECT_EQ(Grab().dac(1, 1), 255);
    ASSERT_EQ(Call(mp_dig_level_fine, nullptr, 7 | kAlpha, 9.0), 0);
    EXPECT_EQ(Grab().dac(1, 4), 9);
    ASSERT_EQ(Call(mp_dig_level_fine, nullptr, 7 | kBlue, -4.0), 0);
    EXPECT_EQ(Grab().dac(1, 7), 0);
    EXPECT_EQ(Ask(mp_dig_level_coarse, nullptr, 6 | kRed), 255.0);
    EXPECT_EQ(Call(mp_dig_level_coarse, nullptr, 6 | kRed, kDefault), -1);
}

TEST(AnalogLevels, DefaultRestoresEachSelectedChannel)
{
    auto cam = Analog(0, 1);
    Set(cam.get(), DAC8800LVL_GREENC, 33);
    // Type 6 with no channel bits acts on the current channel, here green, and the default brings
    // back its camera-file 33.
    Set(cam.get(), INFO_CHANNEL, kGreen);
    Call(mp_dig_level_coarse, cam.get(), 6, 99.0);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_GREENC), 99u);
    Call(mp_dig_level_coarse, cam.get(), 6, kDefault);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_GREENC), 33u);
}

TEST(AnalogLevels, TenBitModeDerivesTheOtherChannelsFromRed)
{
    // Sample mode 3 is the ten-bit mode, in which a logical level set on any channel is applied to
    // red and the other channels are derived from red and the reference span.
    auto cam = Analog(3, 1);
    Set(cam.get(), DAC8800REF_REDR, 200);
    Set(cam.get(), DAC8800REF_NREF, 40);
    // A logical set on green still sets red; red coarse 100, fine 0:
    // L = 250 / 256, d = 160 / 255; green L + d/4, blue L + d/2, alpha L + 3d/4 give
    // coarse 116, 132, 148 and fine 1, 2, 3.
    ASSERT_EQ(Call(mp_dig_level_coarse, cam.get(), 6 | kGreen, 100.0), 0);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_REDC), 100u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_GREENC), 116u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_BLUEC), 132u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_ALPHAC), 148u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_GREENF), 1u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_BLUEF), 2u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_ALPHAF), 3u);

    // A physical mask sets the channel itself and derives nothing.
    Call(mp_dig_level_coarse, cam.get(), 6 | kPhysical | kBlue, 7.0);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_BLUEC), 7u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_GREENC), 116u);

    // A logical reference set derives again: the black reference at the red one leaves
    // d = 0, so every channel takes red's level.
    Call(mp_dig_ref_black, cam.get(), 5, 200.0);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_GREENC), 100u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_BLUEC), 100u);
    EXPECT_EQ(Get(cam.get(), DAC8800LVL_ALPHAF), 0u);

    // A black reference above the white one makes d negative: from red at 0 the other
    // levels would fall below 0; they stop at 0.
    Set(cam.get(), DAC8800REF_REDR, 40);
    Set(cam.get(), DAC8800REF_NREF, 200);
    // Fine is zeroed first so that red sits exactly at 0 when the coarse set derives the others
    // below it.
    ASSERT_EQ(Call(mp_dig_level_fine, cam.get(), 7 | kGreen, 0.0), 0);
    ASSERT_EQ(Call(mp_dig_level_coarse, cam.get(), 6 | kGreen, 0.0), 0);
    for (uint32_t slot : {DAC8800LVL_GREENC, DAC8800LVL_GREENF, DAC8800LVL_BLUEC, DAC8800LVL_BLUEF,
                          DAC8800LVL_ALPHAC, DAC8800LVL_ALPHAF})
        EXPECT_EQ(Get(cam.get(), slot), 0u) << slot;
}

// ---- sample mode and clock phase -------------------------------------------------------

TEST(AnalogSampleMode, CodesAndPhasesShareTheGrabControlNibble)
{
    auto cam = Analog();
    // The grab-control nibble at bits 8-11 encodes sample mode and phase together: mode 0 gives
    // 12, phase 1 then 14 and phase 2 then 13.
    Call(mp_dig_sample_mode, cam.get(), 2, 0.0);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 8) & 0xF, 12u);
    Call(mp_dig_clock_phase, cam.get(), 3, 1.0);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 8) & 0xF, 14u);
    EXPECT_EQ(Ask(mp_dig_clock_phase, cam.get(), 3), 1.0);
    Call(mp_dig_clock_phase, cam.get(), 3, 2.0);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 8) & 0xF, 13u);
    EXPECT_EQ(Ask(mp_dig_clock_phase, cam.get(), 3), 2.0);

    // Sample mode 3 with phase 3 gives 7; the inquiry decodes the mode back from the nibble.
    Call(mp_dig_sample_mode, cam.get(), 2, 3.0);
    EXPECT_EQ(Ask(mp_dig_sample_mode, cam.get(), 2), 3.0);
    Call(mp_dig_clock_phase, cam.get(), 3, 3.0);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 8) & 0xF, 7u);

    // Sample mode 1 gives 8 whatever phase is asked for, and its phase reads back as 0.
    Call(mp_dig_sample_mode, cam.get(), 2, 1.0);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 8) & 0xF, 8u);
    Call(mp_dig_clock_phase, cam.get(), 3, 2.0);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 8) & 0xF, 8u) << "no phase in sample mode 1";
    EXPECT_EQ(Ask(mp_dig_clock_phase, cam.get(), 3), 0.0);
    Call(mp_dig_sample_mode, cam.get(), 2, 2.0);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 8) & 0xF, 2u);
    EXPECT_EQ(Get(cam.get(), DIG_GRABCTL) & ~0xF00u, 0u) << "the other bits stay";
}

TEST_F(GrabModuleTest, LiveSampleModeIsReadBackFromTheCode)
{
    // Live, sample mode 3 with phase 0 gives 4 and phase 1 gives 6; each mode set below is read
    // back from the register code.
    Call(mp_dig_sample_mode, nullptr, 2, 3.0);
    EXPECT_EQ((Grab().reg(grabregs::DIG_GRABCTL) >> 8) & 0xF, 4);
    EXPECT_EQ(Ask(mp_dig_sample_mode, nullptr, 2), 3.0);
    Call(mp_dig_clock_phase, nullptr, 3, 1.0);
    EXPECT_EQ((Grab().reg(grabregs::DIG_GRABCTL) >> 8) & 0xF, 6);
    Call(mp_dig_sample_mode, nullptr, 2, 0.0);
    EXPECT_EQ(Ask(mp_dig_sample_mode, nullptr, 2), 0.0);
    Call(mp_dig_sample_mode, nullptr, 2, 2.0);
    EXPECT_EQ(Ask(mp_dig_sample_mode, nullptr, 2), 2.0);
    Call(mp_dig_sample_mode, nullptr, 2, 1.0);
    EXPECT_EQ(Ask(mp_dig_sample_mode, nullptr, 2), 1.0);
}

// ---- channels -------------------------------------------------------------------------------

TEST(AnalogChannels, PhysicalWidthOfTimeMultiplexedPixels)
{
    // The physical width is bits per logical channel over time-multiplexed pixels: 16 / 2 = 8, 24
    // / 2 = 12, 6 / 2 = 3.
    EXPECT_EQ(mp_dig_chan_phys_width(Digital(16, 2).get()), 8u);
    EXPECT_EQ(mp_dig_chan_phys_width(Digital(24, 2).get()), 12u);
    EXPECT_EQ(mp_dig_chan_phys_width(Digital(10, 1).get()), 10u);
    EXPECT_EQ(mp_dig_chan_phys_width(Digital(6, 2).get()), 3u);
    // 12 bits round to 16 in the digital mapping: channel 0 takes two physical channels.
    EXPECT_EQ(mp_dig_map_digital_channel(Digital(24, 2).get(), kRed), 0x30000u);
    // 16 bits over 2 pixels is 8 wide and fits one physical channel, so red maps to itself; 32
    // bits over one pixel takes all four.
    EXPECT_EQ(mp_dig_map_digital_channel(Digital(16, 2).get(), kRed), 0x10000u);
    EXPECT_EQ(mp_dig_map_digital_channel(Digital(32, 1).get(), kRed), 0xF0000u);
    EXPECT_EQ(mp_dig_map_digital_channel(Digital(8, 1).get(), kGreen), 0x20000u);
    // With two taps each logical channel takes two physical channels: red channels 0-1 (0x30000),
    // green channels 2-3 (0xC0000).
    EXPECT_EQ(mp_dig_map_digital_channel(Digital(8, 1, 2).get(), kRed | kGreen), 0x30000u | 0xC0000u);
    // Three taps of green would reach past physical channel 3, so the mapping is empty.
    EXPECT_EQ(mp_dig_map_digital_channel(Digital(8, 1, 3).get(), kGreen), 0u);
}

TEST(AnalogChannels, AnalogMappingBySampleModeAndTaps)
{
    // Sample mode 0 with one tap maps each channel to itself; two taps pair channels, three taps
    // give red channels 0-2.
    EXPECT_EQ(mp_dig_map_analog_channel(Analog(0, 1).get(), kRed), 0x10000u);
    EXPECT_EQ(mp_dig_map_analog_channel(Analog(0, 2).get(), kRed), 0x30000u);
    EXPECT_EQ(mp_dig_map_analog_channel(Analog(0, 2).get(), kGreen), 0xC0000u);
    // Sample mode 1 interleaves: red takes channels 0 and 2 (0x50000), green 1 and 3 (0xA0000).
    EXPECT_EQ(mp_dig_map_analog_channel(Analog(1, 1).get(), kRed), 0x50000u);
    EXPECT_EQ(mp_dig_map_analog_channel(Analog(1, 1).get(), kGreen), 0xA0000u);
    EXPECT_EQ(mp_dig_map_analog_channel(Analog(0, 3).get(), kRed), 0x70000u);
    EXPECT_EQ(mp_dig_map_analog_channel(Analog(2, 1).get(), kRed | kBlue), 0xF0000u);
    // Blue and alpha with one tap stay as they are, 0xC0000; a null record answers all ones
    // instead of a mask.
    EXPECT_EQ(mp_dig_map_analog_channel(Analog(0, 1).get(), kBlue | kAlpha), 0xC0000u);
    EXPECT_EQ(mp_dig_map_analog_channel(nullptr, kRed), 0xFFFFFFFFu);

    auto cam = Analog(1, 1);
    Set(cam.get(), INFO_CHANNEL, kGreen);
    // Type 162 asks the analog mapping of the current channel, green in sample mode 1.
    EXPECT_EQ(Ask(mp_dig_map_channel, cam.get(), 162), static_cast<double>(0xA0000));
    EXPECT_EQ(Call(mp_dig_map_channel, nullptr, 162, 0.0, 1), -1);
}

TEST(AnalogChannels, CurrentChannelRefusals)
{
    auto s1 = Analog(1, 1);
    // A refused set leaves INFO_CHANNEL at red.
    EXPECT_EQ(Call(mp_dig_channel, s1.get(), 30000, kRed | kBlue), -1) << "channel 2 in sample mode 1";
    EXPECT_EQ(Get(s1.get(), INFO_CHANNEL), static_cast<uint32_t>(kRed));
    EXPECT_EQ(Call(mp_dig_channel, s1.get(), 30000, kGreen), 0);
    EXPECT_EQ(Ask(mp_dig_channel, s1.get(), 30000), static_cast<double>(kGreen));
    EXPECT_EQ(Call(mp_dig_channel, Analog(2, 4).get(), 30000, kRed), 0) << "channel 0 alone always";
    EXPECT_EQ(Call(mp_dig_channel, Analog(0, 3).get(), 30000, kGreen), -1) << "more than two taps";
    EXPECT_EQ(Call(mp_dig_channel, Analog(0, 1).get(), 30000, 0x100000), -1) << "no channel bit";
    EXPECT_EQ(Call(mp_dig_channel, nullptr, 30000, kRed), -1) << "no record";

    EXPECT_EQ(Call(mp_dig_channel, Digital(8, 1, 2).get(), 30000, kBlue), -1) << "8 bits, 2 taps, channel 2";
    EXPECT_EQ(Call(mp_dig_channel, Digital(8, 1, 2).get(), 30000, kGreen), 0);
    EXPECT_EQ(Call(mp_dig_channel, Digital(8, 1, 5).get(), 30000, kRed), -1) << "more than four taps";
    EXPECT_EQ(Call(mp_dig_channel, Digital(12, 1).get(), 30000, kBlue), -1) << "wide, one tap, channel 2";
    EXPECT_EQ(Call(mp_dig_channel, Digital(12, 1).get(), 30000, kGreen), 0);
    EXPECT_EQ(Call(mp_dig_channel, Digital(24, 1).get(), 30000, kGreen), -1) << "above 16 bits";
    // With packed pixels only the channel already current is accepted.
    auto packed = Digital(8, 1);
    Set(packed.get(), INFO_PACKEDPIXELS, 1);
    EXPECT_EQ(Call(mp_dig_channel, packed.get(), 30000, kGreen), -1);
    EXPECT_EQ(Call(mp_dig_channel, packed.get(), 30000, kRed), 0) << "packed keeps its channel";

    auto cam = Analog(0, 1);
    Set(cam.get(), INFO_CHANNEL, kBlue);
    // The current value becomes green while the camera-file word stays blue, so a default brings
    // back blue.
    CamSlotAt(cam.get(), INFO_CHANNEL)->value = kGreen;
    EXPECT_EQ(Call(mp_dig_channel, cam.get(), 30000, kDefault), 0);
    EXPECT_EQ(Get(cam.get(), INFO_CHANNEL), static_cast<uint32_t>(kBlue));
}

TEST(AnalogChannels, SyncInputFollowsTheGrabChannel)
{
    auto cam = Analog(0, 1);
    Set(cam.get(), INFO_CHANNEL, kGreen);
    // INFO_SYNCGRABCHAN 1 makes the sync input follow the grab channel: the field at bits 4-5
    // holds the channel index plus one, green's 1 giving 2.
    ASSERT_EQ(Call(mp_dig_sync_channel, cam.get(), 30001, 16777216.0), 0);
    EXPECT_EQ(Get(cam.get(), INFO_SYNCGRABCHAN), 1u);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 4) & 3, 2u) << "channel 1 is sync input 2";
    EXPECT_EQ(Ask(mp_dig_sync_channel, cam.get(), 30001), static_cast<double>(kGreen));

    // A new current channel moves the sync input along.
    ASSERT_EQ(Call(mp_dig_channel, cam.get(), 30000, kBlue), 0);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 4) & 3, 3u);
    EXPECT_EQ(Ask(mp_dig_sync_channel, cam.get(), 30001), static_cast<double>(kBlue));

    // Naming a channel directly clears the follow flag, so later channel changes leave input 1 in
    // place.
    ASSERT_EQ(Call(mp_dig_sync_channel, cam.get(), 30001, kRed), 0);
    EXPECT_EQ(Get(cam.get(), INFO_SYNCGRABCHAN), 0u);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 4) & 3, 1u);
    Call(mp_dig_channel, cam.get(), 30000, kGreen);
    EXPECT_EQ((Get(cam.get(), DIG_GRABCTL) >> 4) & 3, 1u) << "a fixed sync input stays";

    // Type 1 sets the input number itself; input 0 asked logically answers alpha.
    Call(mp_dig_sync_channel, cam.get(), 1, 0.0);
    EXPECT_EQ(Ask(mp_dig_sync_channel, cam.get(), 1), 0.0);
    EXPECT_EQ(Ask(mp_dig_sync_channel, cam.get(), 30001), static_cast<double>(kAlpha)) << "input 0, S 0, T 1";
    double v = 3;
    EXPECT_EQ(mp_dig_sync_channel(nullptr, 30001, &v, 0), 0) << "logical sync needs a record: nothing done";
}

TEST(AnalogChannels, CapacityCountsTheChannelsACameraCanUse)
{
    // Capacity falls as taps or sample mode take more physical channels per logical one: one tap
    // 4, two taps 2, sample mode 1 2, sample mode 2 1; digital 16 bits 2, 24 bits 1.
    EXPECT_EQ(Ask(mp_dig_nbr_max_channel, Analog(0, 1).get(), 30022), 4.0);
    EXPECT_EQ(Ask(mp_dig_nbr_max_channel, Analog(0, 2).get(), 30022), 2.0);
    EXPECT_EQ(Ask(mp_dig_nbr_max_channel, Analog(1, 1).get(), 30022), 2.0);
    EXPECT_EQ(Ask(mp_dig_nbr_max_channel, Analog(2, 1).get(), 30022), 1.0);
    EXPECT_EQ(Ask(mp_dig_nbr_max_channel, Digital(16, 1).get(), 30022), 2.0);
    EXPECT_EQ(Ask(mp_dig_nbr_max_channel, Digital(24, 1).get(), 30022), 1.0);
    EXPECT_EQ(Call(mp_dig_nbr_max_channel, nullptr, 30022, 0.0, 1), -1);
    auto cam = Analog();
    Set(cam.get(), INFO_CHANNEL, kRed | kAlpha);
    // A type with no channel bits counts the current channel's bits, red and alpha giving 2; an
    // explicit mask counts its own three.
    EXPECT_EQ(mp_dig_nbr_chan(cam.get(), 0x10000000), 2);
    EXPECT_EQ(mp_dig_nbr_chan(cam.get(), kRed | kGreen | kBlue), 3);
}

} // namespace
