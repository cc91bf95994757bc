// Input LUTs: the mode decision, the table geometry, the ICS1522 defaults and the LUT
// controls, against the record, the live shadow and the simulated module.
#include "../lutfixture.h"

using namespace cam0;
using chipsfixture::Get;
using chipsfixture::Set;
using lutfixture::EightBitCamera;
using lutfixture::LutTest;

namespace {

// A destination of the given depth and bands; its format (type) word 1, as the plain
// colour rule wants, unless given.
_MP_BUF_ST Destination(uint32_t bits, uint32_t bands, uint32_t location, uint32_t format = 1)
{
    // The rest of the buffer stays zeroed.
    _MP_BUF_ST d{};
    d.bits = bits;
    d.bands = bands;
    d.location = location;
    d.type = format;
    return d;
}

// LUT mode in LUTPAL bits 13-14; for example, 0x2000 gives 1.
uint32_t LutMode(const _MP_CAM_ST_0* c) { return (Get(c, DIG_LUTPAL) >> 13) & 3; }

} // namespace

// ---- ICS1522 defaults --------------------------------------------------------------------

TEST_F(LutTest, IcsDefaultsGoToTheChipAndTheShadowInRegisterOrder)
{
    // The seven ICS1522 defaults go to the chip in register order and into the live shadow with
    // their flags cleared.
    mp_dig_init_ics1522();
    const std::vector<std::pair<int, uint16_t>> expected = {{0, 79},    {1, 3},    {2, 6}, {3, 19},
                                                             {4, 1436}, {5, 1473}, {6, 71}};
    EXPECT_EQ(Grab().ics1522Loads(), expected);
    const uint32_t values[7] = {79, 3, 6, 19, 1436, 1473, 71};
    for (uint32_t r = 0; r < 7; ++r) {
        EXPECT_EQ(Live(ICS1522REG(r))->value, values[r]) << r;
        EXPECT_EQ(Live(ICS1522REG(r))->file & 0xC0000000u, 0u) << "flags cleared";
    }
}

// ---- mode decision ------------------------------------------------------------------------

TEST_F(LutTest, AnalogRedIntoPlainThreeBandsTakesWideBlueMode)
{
    auto cam = EightBitCamera();
    // The tri-state code sits in LUTPAL bits 5-7. Code 7 here must be replaced by the 8-bit
    // default, 5.
    Set(cam.get(), DIG_LUTPAL, 0x2000 | 0xE0);  // mode 1, tri-state 7
    Set(cam.get(), DIG_GRABCTL, 0x0008);
    _MP_BUF_ST dest = Destination(8, 3, 1);
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), &dest), 0);
    EXPECT_EQ(LutMode(cam.get()), 0u);
    EXPECT_EQ(Get(cam.get(), DIG_GPCTL) & 0x20, 0x20u) << "blue";
    // GRABCTL 0x0008 becomes 0x0003 in blue mode: bit 3 is cleared and bits 0-1 are set.
    EXPECT_EQ(Get(cam.get(), DIG_GRABCTL) & 0xB, 0x3u) << "bit 3 cleared, bits 0-1 set";
    EXPECT_EQ((Get(cam.get(), DIG_LUTPAL) >> 5) & 7, 5u) << "tri-state default of an 8-bit channel";
}

// The plain-colour rule reads the destination's format word, wherever the buffer lies.
struct FormatCase {
    // The destination's format word; only the value 1 selects mode 0 with blue.
    uint32_t format;
    uint32_t location;
    // Expected LUT mode.
    uint32_t mode;
    // Expected GPCTL bit 5 (0x20), the blue-mode bit.
    uint32_t blue;
};
class LutFormatTest : public LutTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LutFormatTest, TheFormatWordAndNotTheLocationChoosesBlueMode)
{
    const FormatCase& f = GetParam();
    auto cam = EightBitCamera();
    Set(cam.get(), DIG_LUTPAL, 0x2000);
    _MP_BUF_ST dest = Destination(8, 3, f.location, f.format);
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), &dest), 0);
    EXPECT_EQ(LutMode(cam.get()), f.mode);
    EXPECT_EQ(Get(cam.get(), DIG_GPCTL) & 0x20, f.blue);
}

// Format 1 gives mode 0 with blue at location 3 and at location 1; formats 8 and 0x40000030 give
// mode 1 at location 1, so the location plays no part.
INSTANTIATE_TEST_SUITE_P(Formats, LutFormatTest,
                         ::testing::Values(FormatCase{1, 3, 0, 0x20}, FormatCase{1, 1, 0, 0x20},
                                           FormatCase{8, 1, 1, 0}, FormatCase{0x40000030, 1, 1, 0}));

TEST_F(LutTest, WithoutDestinationAnEightBitAnalogCameraStaysInModeOne)
{
    auto cam = EightBitCamera();
    Set(cam.get(), DIG_GRABCTL, 0x0002);
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), nullptr), 0);
    EXPECT_EQ(LutMode(cam.get()), 1u);
    EXPECT_EQ(Get(cam.get(), DIG_GPCTL) & 0x20, 0u);
    // Without blue mode an analog camera gets the opposite GRABCTL bits: 0x0002 becomes 0x0008.
    EXPECT_EQ(Get(cam.get(), DIG_GRABCTL) & 0xA, 0x8u) << "analog: bit 1 cleared, bit 3 set";
}

TEST_F(LutTest, DigitalCamerasAboveEightBitsTakeModeZeroAndFourteenBitsModeOne)
{
    auto cam = EightBitCamera();
    Set(cam.get(), INFO_INPUT, 1);
    Set(cam.get(), INFO_BITSPERLOGCH, 10);
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), nullptr), 0);
    EXPECT_EQ(LutMode(cam.get()), 0u);
    EXPECT_EQ((Get(cam.get(), DIG_LUTPAL) >> 5) & 7, 3u) << "tri-state default of a 10-bit channel";

    Set(cam.get(), INFO_BITSPERLOGCH, 14);
    Set(cam.get(), DIG_LUTPAL, 0xE0);
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), nullptr), 0);
    EXPECT_EQ(LutMode(cam.get()), 1u);
    // At 14 bits a wide table would need 16384 entries, so the digital camera stays in mode 1 and
    // its tri-state code goes to 0.
    EXPECT_EQ(Get(cam.get(), DIG_LUTPAL) & 0xE0, 0u) << "digital other modes clear the tri-state code";
}

TEST_F(LutTest, DimInputFollowsItsFileWordUnlessEightBitModeZero)
{
    auto cam = EightBitCamera();
    // Input 5 is the dim input. Its DIMREG0 file word has bit 5 set, while its value has bits 5
    // and 7 set.
    Set(cam.get(), INFO_INPUT, 5);
    CamSlotAt(cam.get(), DIMREG0)->file = 0x20;
    CamSlotAt(cam.get(), DIMREG0)->value = 0xA0;
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), nullptr), 0);
    EXPECT_EQ(Get(cam.get(), DIMREG0) & 0xA0, 0x20u) << "mode 1: bits 5 and 7 from the file word";

    // A 16-bit destination from the 8-bit channel selects mode 0, which keeps DIMREG0's own 0xA0.
    _MP_BUF_ST dest = Destination(16, 1, 1);  // eight to sixteen bits: mode 0
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), &dest), 0);
    EXPECT_EQ(LutMode(cam.get()), 0u);
    EXPECT_EQ(Get(cam.get(), DIMREG0) & 0xA0, 0xA0u);
}

TEST_F(LutTest, FirstDecisionMarksTheRecordAndLaterOnesCompareTheLiveWidth)
{
    auto cam = EightBitCamera();
    // Sets the live channel width to 10 while the record keeps 8.
    mpPrvDigPut(nullptr, INFO_BITSPERLOGCH, 0xFFFFFFFFu, 10, false);
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), nullptr), 0);
    EXPECT_EQ(Get(cam.get(), INFO_LUTPROG), 0u) << "the first decision only marks the record";
    // The first decision writes 1 at kLutModeSeen and does not compare widths; the second compares
    // them and marks the LUTs.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(cam->bytes + kLutModeSeen), 1u);
    ASSERT_EQ(mp_dig_get_lut_mode(cam.get(), nullptr), 0);
    EXPECT_EQ(Get(cam.get(), INFO_LUTPROG), 1u) << "live width 10, record 8";
}

TEST_F(LutTest, CameraLutBufferMustExistAndMatchTheDestinationDepth)
{
    auto cam = EightBitCamera();
    // An ID that names no buffer fails the decision with -1.
    Set(cam.get(), INFO_LUTBUFID, 0x00110077);  // names no buffer
    EXPECT_EQ(mp_dig_get_lut_mode(cam.get(), nullptr), -1);

    // Per the messages below, a table whose entries are 16 bits wide.
    _MP_BUF_ST* lut = LutBuffer(256, 1, 16);
    ASSERT_NE(lut, nullptr);
    Set(cam.get(), INFO_LUTBUFID, lut->id);
    _MP_BUF_ST dest8 = Destination(8, 1, 1);
    EXPECT_EQ(mp_dig_get_lut_mode(cam.get(), &dest8), -1) << "16-bit table, 8-bit destination";
    _MP_BUF_ST dest16 = Destination(16, 3, 1);
    EXPECT_EQ(mp_dig_get_lut_mode(cam.get(), &dest16), -1) << "red into three bands needs an 8-bit table";
    // Green (0x20000) instead of red allows the 16-bit table with three bands.
    Set(cam.get(), INFO_CHANNEL, 0x20000);
    EXPECT_EQ(mp_dig_get_lut_mode(cam.get(), &dest16), 0);
}

// ---- geometry -----------------------------------------------------------------------------

TEST_F(LutTest, ModeOneOnEightBitsIsOneEightBitPageAtTwentyNine)
{
    auto cam = EightBitCamera();
    Set(cam.get(), DIG_LUTPAL, 1u << 13);
    _MP_LUT_INFO info{};
    // Channel bits for red (0x10000) and alpha (0x80000); red goes to LUT1 and alpha to LUT2.
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0x10000 | 0x80000), 0);
    EXPECT_EQ(info.kind, kLutEight);
    EXPECT_EQ(info.count, 256u);
    EXPECT_EQ(info.lutSelect, 3u);
    EXPECT_EQ(info.lut1Page, 29u);
    EXPECT_EQ(info.lut2Page, 29u);
    EXPECT_EQ(info.lut1Mask, 1u) << "red: LUT1 band 0";
    EXPECT_EQ(info.lut2Mask, 2u) << "alpha: LUT2 band 1";

    Set(cam.get(), DIG_LUTPAL, 3u << 13);
    info = _MP_LUT_INFO{};
    // Mode 3 with green puts the table on page 31, mask 2, using LUT1 alone.
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0x20000), 0);
    EXPECT_EQ(info.lut1Page, 31u);
    EXPECT_EQ(info.lut1Mask, 2u);
    EXPECT_EQ(info.lutSelect, 1u);
}

TEST_F(LutTest, ModeZeroSizesTheTableByWidthAndStartsAtThePalettes)
{
    auto cam = EightBitCamera();
    Set(cam.get(), INFO_BITSPERLOGCH, 10);
    // LUT2's palette sits in LUTPAL bits 8-12 and LUT1's in bits 0-4; mode 0 starts each table at
    // its palette page.
    Set(cam.get(), DIG_LUTPAL, (7u << 8) | 4u);
    _MP_LUT_INFO info{};
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0xF0000), 0);
    EXPECT_EQ(info.kind, kLutWide);
    EXPECT_EQ(info.count, 1024u);
    EXPECT_EQ(info.lut1Page, 4u);
    EXPECT_EQ(info.lut2Page, 7u);
    EXPECT_EQ(info.lut1Mask, 7u);
    EXPECT_EQ(info.lut2Mask, 7u);

    // A blue table has no second LUT; widths below 8 count as 8.
    Set(cam.get(), DIG_GPCTL, 0x25);
    Set(cam.get(), INFO_BITSPERLOGCH, 6);
    info = _MP_LUT_INFO{};
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0xF0000), 0);
    EXPECT_EQ(info.kind, kLutBlue);
    EXPECT_EQ(info.count, 256u);
    EXPECT_EQ(info.lutSelect, 1u);
}

TEST_F(LutTest, DimInputWithWideLogicalChannelsStartsAtTheLastTable)
{
    auto cam = EightBitCamera();
    Set(cam.get(), INFO_INPUT, 5);
    Set(cam.get(), INFO_BITSPERLOGCH, 10);
    Set(cam.get(), DIMREG0, 0x20);
    _MP_LUT_INFO info{};
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0x10000), 0);
    EXPECT_EQ(info.count, 1024u);
    EXPECT_EQ(info.lut1Page, 28u) << "(8192 / 1024 - 1) x 1024 / 256";
}

TEST_F(LutTest, TablesWithoutADefinedSizeAreRefused)
{
    auto cam = EightBitCamera();
    Set(cam.get(), DIG_LUTPAL, 2u << 13);
    Set(cam.get(), DIG_GPCTL, 0x25);  // blue bit with mode 2
    _MP_LUT_INFO info{};
    // Blue mode together with LUT mode 2 has no table size, so the call returns -1.
    EXPECT_EQ(mp_dig_lut_info(cam.get(), &info, 0x10000), -1);

    Set(cam.get(), DIG_LUTPAL, 0);
    Set(cam.get(), DIG_GPCTL, 0x05);
    Set(cam.get(), INFO_BITSPERLOGCH, 14);  // 16384 entries would not fit 8192
    info = _MP_LUT_INFO{};
    EXPECT_EQ(mp_dig_lut_info(cam.get(), &info, 0x10000), -1);
}

TEST_F(LutTest, SorvikTwoGeometryScalesItsPageByWidth)
{
    auto cam = EightBitCamera();
    Set(cam.get(), SORVIK2_FLAG, 2);
    Set(cam.get(), INFO_BITSPERLOGCH, 10);
    // Sorvik II takes its page from slot 58, scaled by entries per 256: 3 x 1024 / 256 gives page
    // 12. The mask is the channel bits shifted down by 16: 0xC0000 gives 12.
    Set(cam.get(), grabregs::Slot(58), 3);
    _MP_LUT_INFO info{};
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0xC0000), 0);
    EXPECT_EQ(info.kind, kLutWide);
    EXPECT_EQ(info.count, 1024u);
    EXPECT_EQ(info.s2Page, 12u);
    EXPECT_EQ(info.s2Mask, 12u);

    Set(cam.get(), INFO_BITSPERLOGCH, 8);
    info = _MP_LUT_INFO{};
    // At 8 bits the page is 3 x 256 / 256 = 3, and 0x50000 gives mask 5.
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0x50000), 0);
    EXPECT_EQ(info.kind, kLutEight);
    EXPECT_EQ(info.s2Page, 3u);
    EXPECT_EQ(info.s2Mask, 5u);

    Set(cam.get(), INFO_BITSPERLOGCH, 12);
    info = _MP_LUT_INFO{};
    // At 12 bits, 4096 entries give page 3 x 16 = 48, past the 32 pages of an 8192-entry LUT.
    EXPECT_EQ(mp_dig_lut_info(cam.get(), &info, 0x10000), -1) << "page 48 lies past the LUT";
}

// ---- controls --------------------------------------------------------------------------------

TEST_F(LutTest, TriStateDefaultFollowsTheChannelWidth)
{
    auto cam = EightBitCamera();
    // The default code is 13 minus the width for widths 8-12, and 0 for other widths.
    const std::pair<uint32_t, uint32_t> cases[] = {{6, 0}, {8, 5}, {9, 4}, {10, 3}, {11, 2}, {12, 1}, {13, 0}, {16, 0}};
    for (const auto& [width, code] : cases) {
        Set(cam.get(), INFO_BITSPERLOGCH, width);
        double v = kDigDefault;
        ASSERT_EQ(mp_dig_lut_tri_state(cam.get(), 13, &v, 0), 0);
        double out = -1;
        ASSERT_EQ(mp_dig_lut_tri_state(cam.get(), 13, &out, 1), 0);
        EXPECT_EQ(out, code) << "width " << width;
    }
    // Values beyond the field keep its three bits.
    for (const auto& [value, code] : {std::pair<double, double>{8, 0}, {13, 5}, {-1, 7}}) {
        double v = value;
        ASSERT_EQ(mp_dig_lut_tri_state(cam.get(), 13, &v, 0), 0) << value;
        double out = -1;
        ASSERT_EQ(mp_dig_lut_tri_state(cam.get(), 13, &out, 1), 0);
        EXPECT_EQ(out, code) << value;
    }
    double v = 8;
    // Without a record the call fails with -1, even when only reading.
    EXPECT_EQ(mp_dig_lut_tri_state(nullptr, 13, &v, 1), -1) << "record required";
}

TEST_F(LutTest, BlueModeIsRefusedOffTheRedChannel)
{
    auto cam = EightBitCamera();
    double one = 1;
    Set(cam.get(), INFO_CHANNEL, 0x20000);
    // Blue mode is accepted only on the red channel (0x10000), so the request fails and GPCTL bit
    // 5 stays clear.
    EXPECT_EQ(mp_dig_lut_blue_mode(cam.get(), 10, &one, 0), -1);
    EXPECT_EQ(Get(cam.get(), DIG_GPCTL) & 0x20, 0u);

    Set(cam.get(), INFO_CHANNEL, 0x10000);
    Set(cam.get(), INFO_SAMPLEMODE, 1);
    EXPECT_EQ(mp_dig_lut_blue_mode(cam.get(), 10, &one, 0), -1) << "analog needs sample mode 0";
    Set(cam.get(), INFO_SAMPLEMODE, 0);
    EXPECT_EQ(mp_dig_lut_blue_mode(cam.get(), 10, &one, 0), 0);
    double out = 0;
    ASSERT_EQ(mp_dig_lut_blue_mode(cam.get(), 10, &out, 1), 0);
    EXPECT_EQ(out, 1.0);
    double zero = 0;
    // Writing 0 clears GPCTL bit 5 with no channel checks.
    EXPECT_EQ(mp_dig_lut_blue_mode(cam.get(), 10, &zero, 0), 0) << "clearing is always allowed";
    EXPECT_EQ(Get(cam.get(), DIG_GPCTL) & 0x20, 0u);
    EXPECT_EQ(mp_dig_lut_blue_mode(nullptr, 10, &one, 0), -1);
}

TEST_F(LutTest, LutModeZeroIsRefusedWhereNoWideTableFits)
{
    auto cam = EightBitCamera();
    double zero = 0;
    Set(cam.get(), INFO_CHANNEL, 0x40000);
    // Each refusal below returns -1: analog blue, two taps per channel, and digital 8-bit green.
    EXPECT_EQ(mp_dig_lut_mode(cam.get(), 9, &zero, 0), -1) << "analog blue channel";
    Set(cam.get(), INFO_CHANNEL, 0x10000);
    Set(cam.get(), INFO_XTAPSPERCH, 2);
    EXPECT_EQ(mp_dig_lut_mode(cam.get(), 9, &zero, 0), -1) << "two taps";
    Set(cam.get(), INFO_XTAPSPERCH, 1);
    Set(cam.get(), INFO_INPUT, 1);
    Set(cam.get(), INFO_CHANNEL, 0x20000);
    EXPECT_EQ(mp_dig_lut_mode(cam.get(), 9, &zero, 0), -1) << "digital 8-bit green";
    Set(cam.get(), INFO_CHANNEL, 0x10000);
    Set(cam.get(), DIG_LUTPAL, 2u << 13);
    Set(cam.get(), DIG_GRABCTL, 0x0008);
    // An analog red camera accepts mode 0 and gets the same GRABCTL bits as the mode decision, 0x8
    // becoming 0x3.
    ASSERT_EQ(mp_dig_lut_mode(cam.get(), 9, &zero, 0), 0);
    EXPECT_EQ(LutMode(cam.get()), 0u);
    EXPECT_EQ(Get(cam.get(), DIG_GRABCTL) & 0xB, 0x3u);

    double five = 5;
    // Only the field's two bits are kept, so 5 gives mode 1.
    ASSERT_EQ(mp_dig_lut_mode(cam.get(), 9, &five, 0), 0);
    EXPECT_EQ(LutMode(cam.get()), 1u) << "the field's two bits";
    double def = kDigDefault;  // file word: mode 2
    // kDigDefault takes the value from the file word, which holds mode 2.
    ASSERT_EQ(mp_dig_lut_mode(cam.get(), 9, &def, 0), 0);
    double out = -1;
    ASSERT_EQ(mp_dig_lut_mode(cam.get(), 9, &out, 1), 0);
    EXPECT_EQ(out, 2.0);
}

TEST_F(LutTest, PalettesKeepFiveBitsAndWriteTheLiveRegister)
{
    auto cam = EightBitCamera();
    double page = 17;
    // LUT2's page 17 goes into LUTPAL bits 8-12.
    ASSERT_EQ(mp_dig_lut2_palette(cam.get(), 12, &page, 0), 0);
    EXPECT_EQ(Get(cam.get(), DIG_LUTPAL), 17u << 8);
    // Pages beyond the field keep its five bits; LUT2's palette stays.
    for (const auto& [value, pageBits] : {std::pair<double, uint32_t>{32, 0}, {40, 8}, {-1, 31}}) {
        double beyond = value;
        ASSERT_EQ(mp_dig_lut1_palette(cam.get(), 11, &beyond, 0), 0) << value;
        EXPECT_EQ(Get(cam.get(), DIG_LUTPAL), (17u << 8) | pageBits) << value;
    }

    double live = 9;
    // With no record the page goes to the live register on the module, and reading it back gives
    // 9.
    ASSERT_EQ(mp_dig_lut1_palette(nullptr, 11, &live, 0), 0);
    EXPECT_EQ(Grab().reg(grabregs::DIG_LUTPAL) & 0x1F, 9u);
    double out = 0;
    ASSERT_EQ(mp_dig_lut1_palette(nullptr, 11, &out, 1), 0);
    EXPECT_EQ(out, 9.0);
    double def = kDigDefault;
    // A null record has no file word to supply a default, so kDigDefault is refused.
    EXPECT_EQ(mp_dig_lut1_palette(nullptr, 11, &def, 0), -1) << "no camera-file word live";
}

TEST_F(LutTest, LutBufferControlMarksTheRecordForProgramming)
{
    auto cam = EightBitCamera();
    double id = 0x00110005;
    // Setting a LUT buffer stores its ID and sets INFO_LUTPROG, so the next load reprograms the
    // LUTs.
    ASSERT_EQ(mp_dig_lut_buf(cam.get(), 30005, &id, 0), 0);
    EXPECT_EQ(Get(cam.get(), INFO_LUTBUFID), 0x00110005u);
    EXPECT_EQ(Get(cam.get(), INFO_LUTPROG), 1u);
    double out = 0;
    ASSERT_EQ(mp_dig_lut_buf(cam.get(), 30005, &out, 1), 0);
    EXPECT_EQ(out, static_cast<double>(0x00110005));
    // Without a record the call returns 0 and leaves the live INFO_LUTBUFID slot at 0.
    EXPECT_EQ(mp_dig_lut_buf(nullptr, 30005, &id, 0), 0) << "no record: nothing done";
    EXPECT_EQ(Live(INFO_LUTBUFID)->value, 0u);
}
