// Second-family input LUTs and camera controls: the values the controls store in a camera
// record, the refusals without one, and the LUT register traffic of a download's LUT step.
#include "ctrldispatch.h"
#include "kvxlut.h"
#include "hlc_errors.h"
#include "../lutfixture.h"
#include "reqres.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Passing this value to a control makes it restore the setting from the record's file slot:
// contrast goes back to 0x44, the amplifier bits to 0xA2, and the X size to 640.
constexpr double kDefault = 268435456.0;
// Passed to control 30036, this value clears the decoder gain switch again (0x31 back to 0x21),
// unlike any other set value seen here.
constexpr double kEnable = -9997.0;

std::unique_ptr<_MP_CAM_ST_1> NewRecord()
{
    return std::make_unique<_MP_CAM_ST_1>();
}
// Writes the same value to the live slot and the file slot, so a later default request finds the
// value a download would have loaded.
void Set(_MP_CAM_ST_1* cam, uint32_t offset, uint32_t value)
{
    CamSlotAt(cam, offset)->value = value;
    CamSlotAt(cam, offset)->file = value;
}
uint32_t Get(const _MP_CAM_ST_1* cam, uint32_t offset)
{
    return CamSlotAt(cam, offset)->value;
}
// A decoder register lives in a record slot; only its low byte is the register value.
uint32_t Dec(const _MP_CAM_ST_1* cam, uint32_t reg)
{
    return Get(cam, KvxDecSlot(reg)) & 0xFF;
}
// Bytes 0 and 2 receive control 30003 for the two channels, and bytes 1 and 3 receive control
// 30004.
const uint8_t* DacBytes(const _MP_CAM_ST_1* cam)
{
    return cam->bytes + cam1::DAC_BYTES;
}
// A one-tap camera record.
std::unique_ptr<_MP_CAM_ST_1> OneTapRecord(uint32_t bitsPerChannel = 8, uint32_t input = 0)
{
    // Every tap count is 1, so a test that needs two or three taps overrides only the X count
    // afterwards.
    auto cam = NewRecord();
    Set(cam.get(), KvxInfo(cam0::INFO_XTAPSPERCH), 1);
    Set(cam.get(), KvxInfo(cam0::INFO_YTAPSPERCH), 1);
    Set(cam.get(), KvxInfo(cam0::INFO_XTAPSPERCHADJ), 1);
    Set(cam.get(), KvxInfo(cam0::INFO_YTAPSPERCHADJ), 1);
    Set(cam.get(), KvxInfo(cam0::INFO_BITSPERLOGCH), bitsPerChannel);
    Set(cam.get(), KvxInfo(cam0::INFO_INPUT), input);
    return cam;
}

// Mode 0 sets the control from value, so value must not be read back after this call.
int Ctrl(_MP_CAM_ST_1* cam, int32_t type, double value)
{
    return mp_kvx_ctrl_inq(cam, type, &value, 0);
}
// Mode 1 inquires; the sentinel stays in v when a handler returns without writing, which the 30019
// case relies on.
double Ask(_MP_CAM_ST_1* cam, int32_t type, int* result = nullptr)
{
    double v = -12345.0;
    const int r = mp_kvx_ctrl_inq(cam, type, &v, 1);
    if (result) *result = r;
    return v;
}

// ---- decoder picture controls --------------------------------------------------------------

TEST(KvxControls, BrightnessStoresThePercentWithTheOffsetOf128)
{
    auto cam = NewRecord();
    // The stored byte is the percent scaled to 256 steps plus 128, wrapped to 8 bits: 50 % gives
    // 128 + 128 = 256, stored as 0.
    ASSERT_EQ(Ctrl(cam.get(), 30027, 50.0), 0);
    EXPECT_EQ(Dec(cam.get(), kvxdec::BRT), 0u);
    // The inquiry scales the stored byte back without removing the offset, so byte 0 reads as 0 %
    // and, below, byte 64 reads as 25 %.
    EXPECT_EQ(Ask(cam.get(), 30027), 0.0) << "the inquiry reads the raw byte";
    ASSERT_EQ(Ctrl(cam.get(), 30027, 25.0), 0);
    // 25 % is 64 steps, and 64 + 128 = 192.
    EXPECT_EQ(Dec(cam.get(), kvxdec::BRT), 192u);
    ASSERT_EQ(Ctrl(cam.get(), 30027, 75.0), 0);
    // 75 % is 192 steps, and 192 + 128 = 320, which wraps to 64.
    EXPECT_EQ(Dec(cam.get(), kvxdec::BRT), 64u);
    EXPECT_EQ(Ask(cam.get(), 30027), 25.0);
    ASSERT_EQ(Ctrl(cam.get(), 30027, -50.0), 0);
    EXPECT_EQ(Dec(cam.get(), kvxdec::BRT), 0u) << "(-128 + 128) mod 256";
    ASSERT_EQ(Ctrl(cam.get(), 30028, -25.0), 0);
    // Contrast follows the same rule: -25 % is -64 steps, and -64 + 128 = 64.
    EXPECT_EQ(Dec(cam.get(), kvxdec::CON), 64u);
}

TEST(KvxControls, HundredPercentStaysInsideTheEightBitRegister)
{
    auto cam = NewRecord();
    ASSERT_EQ(Ctrl(cam.get(), 30027, 100.0), 0);
    // 100 % would be 256 steps; clamping to 255 gives 255 + 128 = 383, which wraps to 127.
    EXPECT_EQ(Dec(cam.get(), kvxdec::BRT), 127u) << "n held at 255, not wrapped to the darkest value";
    ASSERT_EQ(Ctrl(cam.get(), 30003, 100.0), 0);
    // The reference bytes carry no offset and clamp to 0..255, so 100 % gives 255 on both
    // channels.
    EXPECT_EQ(DacBytes(cam.get())[0], 255);
    EXPECT_EQ(DacBytes(cam.get())[2], 255);
    ASSERT_EQ(Ctrl(cam.get(), 30004, -5.0), 0);
    EXPECT_EQ(DacBytes(cam.get())[1], 0) << "a negative percent is held at 0";
}

TEST(KvxControls, PictureControlsReachTheirOwnDecoderRegistersAndDefaultsRestoreTheFile)
{
    auto cam = NewRecord();
    // The contrast file slot is set to 0x44 so the default request at the end can be seen copying
    // it back.
    Set(cam.get(), KvxDecSlot(kvxdec::CON), 0x44);
    ASSERT_EQ(Ctrl(cam.get(), 30028, 50.0), 0);
    ASSERT_EQ(Ctrl(cam.get(), 30029, 25.0), 0);
    ASSERT_EQ(Ctrl(cam.get(), 30030, 75.0), 0);
    EXPECT_EQ(Dec(cam.get(), kvxdec::CON), 0u);
    // Each register gets its own value under the offset rule: hue 25 % gives 192 and saturation 75
    // % gives 64.
    EXPECT_EQ(Dec(cam.get(), kvxdec::HUE), 192u);
    EXPECT_EQ(Dec(cam.get(), kvxdec::SAT), 64u);
    EXPECT_EQ(Dec(cam.get(), kvxdec::BRT), 0u) << "brightness untouched";
    ASSERT_EQ(Ctrl(cam.get(), 30028, kDefault), 0);
    EXPECT_EQ(Dec(cam.get(), kvxdec::CON), 0x44u);
}

// ---- gains ---------------------------------------------------------------------------------

TEST(KvxControls, AmplifierGainCodesByQuarter)
{
    auto cam = NewRecord();
    // The bits above the low two must survive every gain set, and 0xA2 is also the file value the
    // default restores.
    Set(cam.get(), cam1::FAF_OPAMPCTL, 0xA2);
    ASSERT_EQ(Ctrl(cam.get(), 30002, 25.0), 0);
    // A code appears to be one less than the percent divided by 25 and rounded up: 25 gives 0,
    // 25.1 gives 1, 75 gives 2 and 99 gives 3.
    EXPECT_EQ(Get(cam.get(), cam1::FAF_OPAMPCTL), 0xA0u) << "25 % is code 0; the other bits stay";
    ASSERT_EQ(Ctrl(cam.get(), 30002, 25.1), 0);
    EXPECT_EQ(Get(cam.get(), cam1::FAF_OPAMPCTL) & 3, 1u);
    ASSERT_EQ(Ctrl(cam.get(), 30002, 75.0), 0);
    EXPECT_EQ(Ask(cam.get(), 30002), 75.0);
    ASSERT_EQ(Ctrl(cam.get(), 30002, 99.0), 0);
    // The inquiry reports the top of the code's quarter, (code + 1) × 25, so 99 % reads back as
    // 100.
    EXPECT_EQ(Ask(cam.get(), 30002), 100.0);
    ASSERT_EQ(Ctrl(cam.get(), 30002, kDefault), 0);
    EXPECT_EQ(Get(cam.get(), cam1::FAF_OPAMPCTL), 0xA2u);
}

TEST(KvxControls, GainControlGoesToTheDecoderAgcWhenTheRecordSelectsIt)
{
    auto cam = NewRecord();
    // A value of 1 in this slot moves control 30002 from the amplifier bits to the decoder AGC
    // register.
    Set(cam.get(), cam1::FAF_IOENCTL1, 1);
    ASSERT_EQ(Ctrl(cam.get(), 30002, 50.0), 0);
    // The AGC byte is the plain percent scaled to 256 steps, so 50 % gives 128, and the amplifier
    // slot stays 0.
    EXPECT_EQ(Dec(cam.get(), kvxdec::AGC), 128u) << "no offset on the AGC";
    EXPECT_EQ(Get(cam.get(), cam1::FAF_OPAMPCTL), 0u);
    EXPECT_EQ(Ask(cam.get(), 30002), 50.0);
}

TEST(KvxControls, DecoderGainSwitchIsBitFourOfCommandB)
{
    auto cam = NewRecord();
    // The other bits of command B, 0x21, must survive the switch being toggled.
    Set(cam.get(), KvxDecSlot(kvxdec::CMDB), 0x21);
    ASSERT_EQ(Ctrl(cam.get(), 30036, 3.0), 0);
    EXPECT_EQ(Dec(cam.get(), kvxdec::CMDB), 0x31u);
    // A set of 3 turns bit 4 on, and the inquiry reports the bit as 0 or 1, not the value that was
    // set.
    EXPECT_EQ(Ask(cam.get(), 30036), 1.0);
    ASSERT_EQ(Ctrl(cam.get(), 30036, kEnable), 0);
    EXPECT_EQ(Dec(cam.get(), kvxdec::CMDB), 0x21u);
    ASSERT_EQ(Ctrl(cam.get(), 30036, 3.0), 0);
    ASSERT_EQ(Ctrl(cam.get(), 30036, kDefault), 0);
    // The default copies the file slot, whose bit 4 is clear, so the switch reads 0.
    EXPECT_EQ(Ask(cam.get(), 30036), 0.0);
}

// ---- references ----------------------------------------------------------------------------

TEST(KvxControls, ReferencesSetBothChannelsDacBytesAndDefaultsTakeTheFileSlots)
{
    auto cam = NewRecord();
    // Distinct file values per channel show which slot feeds which DAC byte on default.
    Set(cam.get(), cam1::DAC_CH0POSREF, 0x90);
    Set(cam.get(), cam1::DAC_CH1POSREF, 0x91);
    ASSERT_EQ(Ctrl(cam.get(), 30003, 50.0), 0);
    EXPECT_EQ(DacBytes(cam.get())[0], 128);
    EXPECT_EQ(DacBytes(cam.get())[2], 128);
    EXPECT_EQ(Ask(cam.get(), 30003), 50.0);
    ASSERT_EQ(Ctrl(cam.get(), 30004, 25.0), 0);
    EXPECT_EQ(DacBytes(cam.get())[1], 64);
    EXPECT_EQ(DacBytes(cam.get())[3], 64);
    ASSERT_EQ(Ctrl(cam.get(), 30003, kDefault), 0);
    EXPECT_EQ(DacBytes(cam.get())[0], 0x90);
    EXPECT_EQ(DacBytes(cam.get())[2], 0x91);
    // The default fills the DAC bytes from the file slots, so the slots keep their values.
    EXPECT_EQ(Get(cam.get(), cam1::DAC_CH0POSREF), 0x90u) << "the slots themselves are left to the download";
}

// ---- description fields --------------------------------------------------------------------

TEST(KvxControls, GeometryAndChannelFieldsAndTheirInquiries)
{
    // 24 bits per logical channel is what control 30018 reports and what control 30020 turns into
    // 3.
    auto cam = OneTapRecord(24);
    Set(cam.get(), KvxInfo(cam0::INFO_XSIZE), 640);
    ASSERT_EQ(Ctrl(cam.get(), 30016, 320.0), 0);
    EXPECT_EQ(Ask(cam.get(), 30016), 320.0);
    ASSERT_EQ(Ctrl(cam.get(), 30016, kDefault), 0);
    EXPECT_EQ(Get(cam.get(), KvxInfo(cam0::INFO_XSIZE)), 640u);
    ASSERT_EQ(Ctrl(cam.get(), 30017, 240.0), 0);
    EXPECT_EQ(Get(cam.get(), KvxInfo(cam0::INFO_YSIZE)), 240u);
    ASSERT_EQ(Ctrl(cam.get(), 30000, 2.0), 0);
    EXPECT_EQ(Ask(cam.get(), 30000), 2.0);

    // The set is accepted with 0 but leaves the bit count as it was, as the inquiry on the next
    // line shows.
    EXPECT_EQ(Ctrl(cam.get(), 30018, 8.0), 0) << "bits per pixel are not set";
    EXPECT_EQ(Ask(cam.get(), 30018), 24.0);
    EXPECT_EQ(Ctrl(cam.get(), 30020, 1.0), -1);
    // Control 30020 refuses sets; its inquiry follows the bit count, giving 3 at 24 bits and 1 at
    // 16.
    EXPECT_EQ(Ask(cam.get(), 30020), 3.0);
    Set(cam.get(), KvxInfo(cam0::INFO_BITSPERLOGCH), 16);
    EXPECT_EQ(Ask(cam.get(), 30020), 1.0);

    EXPECT_EQ(Ctrl(cam.get(), 30021, 1.0), -1);
    // The inquiry of 30021 reads the mode and type fields: 0 with both clear, 1 with mode 1, and 4
    // once type is 1 as well.
    EXPECT_EQ(Ask(cam.get(), 30021), 0.0);
    Set(cam.get(), KvxInfo(cam0::INFO_MODE), 1);
    EXPECT_EQ(Ask(cam.get(), 30021), 1.0);
    Set(cam.get(), KvxInfo(cam0::INFO_TYPE), 1);
    EXPECT_EQ(Ask(cam.get(), 30021), 4.0);
}

TEST(KvxControls, LutBufferControlArmsTheDownloadsLutStep)
{
    auto cam = NewRecord();
    // Setting a buffer id stores it unchanged and sets the LUT program flag to 1, which arms the
    // download's LUT step.
    ASSERT_EQ(Ctrl(cam.get(), 30005, 1114117.0), 0);
    EXPECT_EQ(Get(cam.get(), KvxInfo(cam0::INFO_LUTBUFID)), 1114117u);
    EXPECT_EQ(Get(cam.get(), KvxInfo(cam0::INFO_LUTPROG)), 1u);
    EXPECT_EQ(Ask(cam.get(), 30005), 1114117.0);
}

TEST(KvxControls, WithoutARecordEveryHandlerRefusesExceptTheLutBuffer)
{
    // With a null record, every one of these controls fails with -1 for both a set and an inquiry.
    for (int32_t n : {30000, 30002, 30003, 30004, 30016, 30017, 30018, 30020, 30021, 30027, 30028, 30029, 30030, 30036}) {
        EXPECT_EQ(Ctrl(nullptr, n, 50.0), -1) << n;
        int r = 0;
        Ask(nullptr, n, &r);
        EXPECT_EQ(r, -1) << n;
    }
    // The LUT buffer control still returns 0 without a record.
    EXPECT_EQ(Ctrl(nullptr, 30005, 5.0), 0);
}

TEST(KvxControls, UnservedModesAndNumbersDoNothing)
{
    auto cam = NewRecord();
    double v = 50.0;
    // Mode 2 is accepted on brightness but stores nothing, while on 30020 and 30021 modes 2 and 3
    // are refused.
    EXPECT_EQ(mp_kvx_ctrl_inq(cam.get(), 30027, &v, 2), 0);
    EXPECT_EQ(Dec(cam.get(), kvxdec::BRT), 0u);
    EXPECT_EQ(mp_kvx_ctrl_inq(cam.get(), 30020, &v, 2), -1);
    EXPECT_EQ(mp_kvx_ctrl_inq(cam.get(), 30021, &v, 3), -1);
    // Below 30000 a number is refused; 30001, 30037 and 40000 are accepted with 0.
    EXPECT_EQ(Ctrl(cam.get(), 29999, 1.0), -1);
    EXPECT_EQ(Ctrl(cam.get(), 30001, 1.0), 0);
    EXPECT_EQ(Ctrl(cam.get(), 30037, 1.0), 0);
    // 30019 is not the family's own control: a set does nothing, with a record or without.
    auto typed = OneTapRecord(16);
    // A byte-for-byte copy of the whole record proves that the 30019 set writes nothing at all.
    const auto before = std::vector<uint8_t>(typed->bytes, typed->bytes + sizeof typed->bytes);
    EXPECT_EQ(Ctrl(typed.get(), 30019, 8.0), 0);
    EXPECT_EQ(Ctrl(nullptr, 30019, 8.0), 0);
    EXPECT_EQ(std::vector<uint8_t>(typed->bytes, typed->bytes + sizeof typed->bytes), before);
    // With a record, the 30019 inquiry reports the bits per logical channel, here 16.
    EXPECT_EQ(Ask(typed.get(), 30019), 16.0);
    int live = -1;
    EXPECT_EQ(Ask(nullptr, 30019, &live), -12345.0) << "the live inquiry writes nothing";
    EXPECT_EQ(live, 0) << "and is not refused";
    EXPECT_EQ(Ctrl(cam.get(), 40000, 1.0), 0);
}

TEST(KvxControls, UserFormatsAndOutputOnTheRecord)
{
    auto cam = NewRecord();
    double v = 1.0;
    // An input format of 1 sets 0x200 in I/O control 0, and an output format of 0 then adds 0x40
    // on top of it.
    ASSERT_EQ(mp_kvx_user_in_format(cam.get(), &v, 0), 0);
    EXPECT_EQ(Get(cam.get(), cam1::FAF_IOENCTL0), 0x200u);
    v = 0.0;
    ASSERT_EQ(mp_kvx_user_out_format(cam.get(), &v, 0), 0);
    EXPECT_EQ(Get(cam.get(), cam1::FAF_IOENCTL0), 0x240u);
    ASSERT_EQ(mp_kvx_user_in_format(cam.get(), &v, 1), 0);
    EXPECT_EQ(v, 1.0);
    v = 7.0;
    ASSERT_EQ(mp_kvx_user_out_format(cam.get(), &v, 0), 0);
    // Only 0 gives the single 0x40 output bit; 7 sets both bits in 0xC0.
    EXPECT_EQ(Get(cam.get(), cam1::FAF_IOENCTL0) & 0xC0, 0xC0u) << "any other value sets both output bits";
    v = -9999.0;
    ASSERT_EQ(mp_kvx_user_in_format(cam.get(), &v, 0), 0);
    ASSERT_EQ(mp_kvx_user_in_format(cam.get(), &v, 1), 0);
    // A set of -9999 is accepted and the format inquiry then gives -9999 back.
    EXPECT_EQ(v, -9999.0);
    v = 1.0;
    ASSERT_EQ(mp_kvx_user_out(cam.get(), &v, 0), 0);
    EXPECT_EQ(Get(cam.get(), cam1::FAF_USERO), 1u);
    // The user input inquiry is refused on this record.
    EXPECT_EQ(mp_kvx_user_in(cam.get(), &v, 1), -1);
}

// ---- LUT sources ---------------------------------------------------------------------------

TEST(KvxLutAddress, SixteenBitBufferOnInputFourSpreadsTheBytesOverTwoLuts)
{
    auto cam = OneTapRecord(16, 4);
    _MP_BUF_ST lut{};
    lut.bands = 1;
    lut.bits = 16;
    lut.sizeX = 300;
    // Without bands the sources stay null; the pitch and mask still follow the rules.
    KVX_LUT_INFO info{};
    // The pitch is preset to 1 so the test shows mp_kvx_address overwriting it.
    info.pitch = 1;
    mp_kvx_address(cam.get(), &lut, &info);
    // sizeX is 300, but the count is capped at 256.
    EXPECT_EQ(info.count, 256u) << "at most 256 entries";
    EXPECT_EQ(info.pitch, 2u) << "the second byte of each entry feeds LUT 1";
    EXPECT_EQ(info.mask, 0u);
}

TEST(KvxLutAddress, TwoTapEightBitCameraWritesBothHalvesTogether)
{
    auto cam = OneTapRecord(8, 0);
    Set(cam.get(), KvxInfo(cam0::INFO_XTAPSPERCH), 2);
    _MP_BUF_ST lut{};
    lut.bands = 1;
    lut.bits = 8;
    lut.sizeX = 256;
    KVX_LUT_INFO info{};
    mp_kvx_address(cam.get(), &lut, &info);
    // On two taps, channel 0's mask covers all six LUTs (63) and channel 1's covers LUTs 3 to 5
    // (56), so each taps' LUTs load in one pass.
    EXPECT_EQ(info.mask, 63u);
    info = KVX_LUT_INFO{};
    info.channel = 1;
    mp_kvx_address(cam.get(), &lut, &info);
    EXPECT_EQ(info.mask, 56u);
}

// ---- LUT transfers on the module -------------------------------------------------------------

class KvxLutTransfer : public lutfixture::LutTest {
protected:
    void SetUp() override
    {
        // The base fixture sets up the board; after a fatal failure there, the simulator must not
        // be touched.
        lutfixture::LutTest::SetUp();
        if (HasFatalFailure()) return;
        boardsim::BoardSim::instance().setTracing(true);
        // Clearing here keeps the base setup's own register traffic out of every test's trace.
        boardsim::BoardSim::instance().clearTrace();
    }
    // Writes to the LUT registers, as {register, value}.
    static std::vector<std::pair<uint32_t, uint32_t>> LutWrites()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const boardsim::HwAccess& a : boardsim::BoardSim::instance().trace()) {
            if (a.op != boardsim::HwOp::Write || a.area != boardsim::HwArea::PrimaryPort) continue;
            // The trace holds byte offsets on the primary port, and halving one gives the register
            // number, matching the 2 * kKvxIsfLutData read check below.
            const uint32_t reg = a.offset / 2;
            if (reg == kKvxIsfLutEn || reg == kKvxIsfLutIdx || reg == kKvxIsfLutData) out.emplace_back(reg, a.value);
        }
        return out;
    }
    _MP_BUF_ST* LutBuffer(uint32_t bands, uint32_t type = 8)
    {
        // The buffer is 256 entries wide and one line high on the fixture node, and it needs an id
        // because the camera record refers to LUTs only by id.
        _MP_BUF_ST* b = mp_buf_alloc_on_node(chipsfixture::kNode, 256, 1, static_cast<int32_t>(bands), type, kLocInline);
        if (!b || !mp_buf_alloc_id(b)) return nullptr;
        b->kind = kBufKindImage;
        for (uint32_t k = 0; k < bands; ++k) {
            auto* p = static_cast<uint8_t*>(mp_buf_address_band_internal(b, k));
            // Entry i of band k is 255 - i + 16k, truncated to a byte, so band 1 runs from 15 down
            // to 16 and each band can be told apart in the writes.
            for (uint32_t i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(255 - i + 16 * k);
        }
        return b;
    }
};

TEST_F(KvxLutTransfer, WithoutALutBufferTheRampGoesToAllSixLutsWhateverTheChannel)
{
    for (uint32_t channel : {0u, 1u, 3u}) {
        // Each channel's writes are counted on their own, so the trace is cleared on every pass.
        boardsim::BoardSim::instance().clearTrace();
        auto cam = OneTapRecord();
        ASSERT_EQ(mp_kvx_prog_lut(cam.get(), channel), 0);
        const auto w = LutWrites();
        // One enable write, one index write and 256 data writes make one LUT load; with no buffer
        // there is a single load for all LUTs.
        ASSERT_EQ(w.size(), 2u + 256u) << channel;
        EXPECT_EQ(w[0], std::make_pair(kKvxIsfLutEn, 63u));
        EXPECT_EQ(w[1], std::make_pair(kKvxIsfLutIdx, 0u));
        // With no buffer the data is the identity ramp: entry i gets i.
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(w[2 + i], std::make_pair(kKvxIsfLutData, i)) << i;
    }
}

TEST_F(KvxLutTransfer, ThreeBandBufferLoadsTheChannelsLutsOneByOne)
{
    _MP_BUF_ST* lut = LutBuffer(3);
    ASSERT_NE(lut, nullptr);
    auto cam = OneTapRecord();
    Set(cam.get(), KvxInfo(cam0::INFO_LUTBUFID), lut->id);
    ASSERT_EQ(mp_kvx_prog_lut(cam.get(), 1), 0);
    const auto w = LutWrites();
    // Three bands give three loads of 258 writes, one per LUT.
    ASSERT_EQ(w.size(), 3u * (2u + 256u));
    for (uint32_t k = 0; k < 3; ++k) {
        const size_t at = k * 258;
        // Bit 3 + k selects one LUT at a time: 8, then 16, then 32.
        EXPECT_EQ(w[at], std::make_pair(kKvxIsfLutEn, 1u << (3 + k))) << "channel 1 owns LUTs 3-5";
        EXPECT_EQ(w[at + 1], std::make_pair(kKvxIsfLutIdx, 0u));
        // The first and last entries of band k are 255 + 16k and 16k truncated to a byte, as
        // LutBuffer filled them.
        EXPECT_EQ(w[at + 2].second, (255u + 16 * k) & 0xFF);
        EXPECT_EQ(w[at + 257].second, (16u * k) & 0xFF);
    }
}

TEST_F(KvxLutTransfer, InputKindsOtherThanZeroFourAndFiveWriteNoLut)
{
    _MP_BUF_ST* lut = LutBuffer(1);
    ASSERT_NE(lut, nullptr);
    for (uint32_t input : {2u, 3u}) {
        auto cam = OneTapRecord(8, input);
        Set(cam.get(), KvxInfo(cam0::INFO_LUTBUFID), lut->id);
        // These inputs return 0, yet the trace below shows no LUT write at all.
        EXPECT_EQ(mp_kvx_prog_lut(cam.get(), 0), 0);
    }
    EXPECT_TRUE(LutWrites().empty());
}

TEST_F(KvxLutTransfer, AFreedLutBufferFailsTheLoadWithoutTouchingTheModule)
{
    _MP_BUF_ST* lut = LutBuffer(1);
    ASSERT_NE(lut, nullptr);
    const uint32_t id = lut->id;
    // Only the id is kept, so the record refers to a buffer that no longer exists.
    mp_buf_free(lut);
    auto cam = OneTapRecord();
    Set(cam.get(), KvxInfo(cam0::INFO_LUTBUFID), id);
    // The stale id fails the whole step with -1 before any enable write.
    EXPECT_EQ(mp_kvx_prog_lut(cam.get(), 0), -1);
    EXPECT_TRUE(LutWrites().empty());
}

TEST_F(KvxLutTransfer, MoreThanTwoTapsRefusesWithoutTouchingTheModule)
{
    auto cam = OneTapRecord();
    Set(cam.get(), KvxInfo(cam0::INFO_XTAPSPERCH), 3);
    // Three taps are refused before any register is written.
    EXPECT_EQ(mp_kvx_prog_lut(cam.get(), 0), -1);
    EXPECT_TRUE(LutWrites().empty());
}

TEST_F(KvxLutTransfer, ReadingALutSelectsItThenReadsAllEntries)
{
    std::vector<uint8_t> target(256, 0xEE);
    KVX_LUT_INFO info{};
    info.channel = 1;
    info.source[1] = target.data();
    // Mode 1 reads, and a null record is accepted because the channel and target come from info.
    EXPECT_EQ(mp_kvx_lut_access(nullptr, &info, 1), 0);
    const auto w = LutWrites();
    ASSERT_EQ(w.size(), 2u);
    // The enable value is 8 for channel 1, shifted left by one for the LUT, giving 16; after it
    // only the index write follows.
    EXPECT_EQ(w[0], std::make_pair(kKvxIsfLutEn, 16u)) << "step 8 for channel 1, shifted by the LUT";
    size_t reads = 0;
    for (const boardsim::HwAccess& a : boardsim::BoardSim::instance().trace())
        if (a.op == boardsim::HwOp::Read && a.area == boardsim::HwArea::PrimaryPort && a.offset == 2 * kKvxIsfLutData)
            ++reads;
    // Every entry comes from its own read of the data register, so there are exactly 256 reads.
    EXPECT_EQ(reads, 256u);
}

TEST_F(KvxLutTransfer, LutsLoadedTogetherFollowTheSourcePitch)
{
    // A 16-bit LUT buffer on a two-tap 16-bit camera: LUTs 0, 1, 3 and 4 load together
    // from the low byte of each entry.
    _MP_BUF_ST* lut = LutBuffer(1, 16);
    ASSERT_NE(lut, nullptr);
    auto* bytes = static_cast<uint8_t*>(mp_buf_address_band_internal(lut, 0));
    // The 512 bytes hold 256 two-byte entries: each low byte is the entry's index and each high
    // byte is 0xEE, so any stray high byte shows up in the writes.
    for (uint32_t i = 0; i < 512; ++i) bytes[i] = static_cast<uint8_t>(i & 1 ? 0xEE : i / 2);
    auto cam = OneTapRecord(16, 4);
    Set(cam.get(), KvxInfo(cam0::INFO_XTAPSPERCH), 2);
    Set(cam.get(), KvxInfo(cam0::INFO_LUTBUFID), lut->id);
    ASSERT_EQ(mp_kvx_prog_lut(cam.get(), 0), 0);
    const auto w = LutWrites();
    ASSERT_EQ(w.size(), 2u + 256u);
    // One enable write of 27 (bits 0, 1, 3 and 4) loads the four LUTs together with a single pass
    // of 256 entries.
    EXPECT_EQ(w[0], std::make_pair(kKvxIsfLutEn, 27u));
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(w[2 + i].second, i) << "entry " << i << " skips the high byte";
}

TEST(KvxStubs, LutAndCaptureRequestsFailWithRestriction)
{
    // Each of these requests reports HLC_ERR_RESTRICTED in the resource it is given.
    for (auto* stub : {mpDigLutGet_Async, mpDigLutSet_Async, mpDigCapture_Async}) {
        MP_RESOURCE_ST res{};
        stub(&res);
        EXPECT_EQ(res.err.code, HLC_ERR_RESTRICTED);
    }
}

}  // namespace
