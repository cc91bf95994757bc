// LUT transfer and FIFO ports: copies per page, clock switch and restore, the FIFO waits,
// the Sorvik II port and the get and set requests, against the simulated module.
#include "../lutfixture.h"

#include "hlc_errors.h"
#include "hwlock.h"
#include "reqres.h"

#include <cstring>
#include <memory>
#include <string>

using namespace cam0;
using chipsfixture::Get;
using chipsfixture::Set;
using lutfixture::ClockWords;
using lutfixture::EightBitCamera;
using lutfixture::LutTest;

namespace {

// Register numbers of the LUT1 page, data and control ports and the LUT2 page port; the tests read
// back the values written to each through Values().
constexpr uint32_t kLut1Page = 65;
constexpr uint32_t kLut1Data = 66;
constexpr uint32_t kLut1Ctl = 67;
constexpr uint32_t kLut2Page = 73;

// Builds the expected page-register words, with each page number in the high byte, so page 5
// becomes 0x0500 and page 31 becomes 0x1F00.
std::vector<uint16_t> Pages(std::initializer_list<uint32_t> pages)
{
    std::vector<uint16_t> out;
    for (uint32_t p : pages) out.push_back(static_cast<uint16_t>(p << 8));
    return out;
}

class LutPortTest : public LutTest {
protected:
    // A camera buffer on the node holding a copy of a record.
    _MP_BUF_ST* CameraBuffer(const _MP_CAM_ST_0* record)
    {
        // One record-sized buffer on the fixture's node. If either the allocation or the id fails,
        // this returns nullptr, so Buffers() reports false.
        _MP_BUF_ST* b = mp_buf_alloc_on_node(chipsfixture::kNode, cam0::kRecordBytes, 1, 1, 0x10000008u, kLocInline);
        if (!b || !mp_buf_alloc_id(b)) return nullptr;
        // The kind is set before the record is copied into band 0. The requests in
        // RequestsRefuseBadBuffersAndEmptyRanges refuse a non-camera buffer (the LUT buffer) where
        // a camera is expected.
        b->kind = kBufKindCamera;
        std::memcpy(Band(b, 0), record->bytes, cam0::kRecordBytes);
        return b;
    }
    // The record sits in band 0 of the camera buffer. Tests that change what the requests see must
    // Set it here, not in cam_, because the buffer holds its own copy.
    static _MP_CAM_ST_0* Record(_MP_BUF_ST* camera) { return static_cast<_MP_CAM_ST_0*>(mp_buf_address_band_internal(camera, 0)); }

    // The eight-bit camera in a camera buffer and a LUT buffer of `entries` x `bands`, for
    // the get and set requests.
    bool Buffers(int32_t entries, uint32_t bands)
    {
        // cam_ keeps the source record alive for the whole test. camera_ is a separate copy, so
        // later changes to cam_ do not reach the requests.
        cam_ = EightBitCamera();
        camera_ = CameraBuffer(cam_.get());
        lut_ = LutBuffer(entries, bands, 8);
        // Tests assert this before using camera_ and lut_, so neither is null afterwards.
        return camera_ && lut_;
    }
    // The camera buffer's record names the LUT buffer as its own.
    void OwnLut() { Set(Record(camera_), INFO_LUTBUFID, lut_->id); }
    // The get and set requests on the node: the error code they leave.
    int32_t LutGet(_MP_BUF_ST* dig, _MP_BUF_ST* camera, _MP_BUF_ST* lut, int32_t mask, int32_t start, int32_t count)
    {
        // A fresh, zeroed resource for each call, so an error code from an earlier request cannot
        // show up here. A result of 0 means success.
        MP_RESOURCE_ST res = Resource();
        mpDigLutGet_Std(&res, dig, camera, lut, mask, start, count);
        return res.err.code;
    }
    int32_t LutSet(_MP_BUF_ST* camera, _MP_BUF_ST* lut, int32_t mask, int32_t start, int32_t count, int32_t mode)
    {
        MP_RESOURCE_ST res = Resource();
        mpDigLutSet_Std(&res, nullptr, camera, lut, mask, start, count, mode);
        return res.err.code;
    }

    MP_RESOURCE_ST Resource()
    {
        // The braces value-initialise every field the two assignments below do not set.
        MP_RESOURCE_ST r{};
        r.node = chipsfixture::kNode;
        r.name = "DigLut";
        return r;
    }

    std::unique_ptr<_MP_CAM_ST_0> cam_;
    _MP_BUF_ST* camera_ = nullptr;
    _MP_BUF_ST* lut_ = nullptr;
};

} // namespace

// ---- copies and pages -----------------------------------------------------------------------

TEST_F(LutPortTest, KindZeroTableOf256EntriesIsWrittenAtAllThirtyTwoPages)
{
    auto cam = EightBitCamera();
    Set(cam.get(), INFO_LUTPROG, 1);
    mpPrvDigPut(nullptr, INFO_LUTPROG, 0xFFFFFFFFu, 1, false);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x30000, 0), 0);

    // With no single copy selected, a 256-entry table goes to each of the 32 pages. 32 × 256 gives
    // the LUT's 8192 entries.
    EXPECT_EQ(Values(kLut1Page), Pages({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}));
    EXPECT_EQ(Values(kLut1Ctl), std::vector<uint16_t>(32, 0x0300));
    EXPECT_TRUE(Values(kLut2Page).empty()) << "LUT2 not selected";
    const std::vector<uint16_t> data = Values(kLut1Data);
    // Each entry sends one data word per band: 32 pages × 256 entries × 3 = 24576 words.
    ASSERT_EQ(data.size(), 32u * 256 * 3);
    // Entry 1 of the ramp: band 0 low byte, band 1 high byte, band 2 low byte again.
    EXPECT_EQ(data[3], 0x0100);
    EXPECT_EQ(data[4], 0x0000);
    EXPECT_EQ(data[5], 0x0100);
    // Word 3 × 255 is entry 255, band 0. The byte travels in the high half, so 255 becomes 0xFF00.
    EXPECT_EQ(data[3 * 255], 0xFF00);
    // The copy area mirrors every entry of every page, so entry 300 holds 300 & 0xFF = 44 in bands
    // 0 and 2.
    for (uint32_t i = 0; i < kLutEntries; ++i) {
        ASSERT_EQ(Copy(0, 0)[i], i & 0xFF) << i;
        ASSERT_EQ(Copy(0, 1)[i], 0) << i;
        ASSERT_EQ(Copy(0, 2)[i], i & 0xFF) << i;
    }
    EXPECT_EQ(Get(cam.get(), INFO_LUTPROG), 0u);
    EXPECT_EQ(Live(INFO_LUTPROG)->value, 0u);
}

TEST_F(LutPortTest, OneCopyOnlyGoesToPageKTimesPagesSquared)
{
    auto cam = EightBitCamera();
    // Bit 2 asks for a single copy, with the copy number in the bits from bit 3. For an 8-bit
    // table (one page per copy) copy 5 lands on page 5, matching the test name's copy × pages² = 5
    // × 1.
    Set(cam.get(), INFO_MISC, (1u << 2) | (5u << 3));
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    EXPECT_EQ(Values(kLut1Page), Pages({5}));
    EXPECT_EQ(Values(kLut1Data).size(), 256u * 3);

    // A 10-bit table spans 4 pages: copy 3 would start at page 48, past the LUT.
    Grab().clearLog();
    Set(cam.get(), INFO_BITSPERLOGCH, 10);
    Set(cam.get(), INFO_MISC, (1u << 2) | (3u << 3));
    // A 10-bit table needs 4 pages, so copy 3 starts at page 3 × 4² = 48. That is beyond page 31,
    // so the call fails.
    EXPECT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), -1);
    EXPECT_TRUE(Values(kLut1Data).empty());
    EXPECT_TRUE(Values(grabregs::DIG_GRABCTL).empty()) << "refused before any register changes";
}

TEST_F(LutPortTest, ModeOneEightBitTableIsWrittenOnceAtPage29)
{
    auto cam = EightBitCamera();
    // Bit 13 of DIG_LUTPAL is the setting this test's name calls mode one: a single write of the
    // table at page 29.
    Set(cam.get(), DIG_LUTPAL, 1u << 13);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    EXPECT_EQ(Values(kLut1Page), Pages({29}));
    const std::vector<uint16_t> data = Values(kLut1Data);
    ASSERT_EQ(data.size(), 256u * 3);
    EXPECT_EQ(data[3 * 200], 200u << 8) << "band 0 takes the ramp";
    // 29 × 256 + 200 is entry 200 of page 29 in the copy area.
    EXPECT_EQ(Copy(0, 0)[29 * 256 + 200], 200);
    EXPECT_EQ(Copy(0, 1)[29 * 256 + 200], 0) << "unselected bands re-send their stored byte";
}

TEST_F(LutPortTest, TenBitRampHoldsLowAndHighBytesOfEachEntry)
{
    auto cam = EightBitCamera();
    Set(cam.get(), INFO_BITSPERLOGCH, 10);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    // 1024 entries fill 4 pages, so 8 copies start at pages 0, 4, … 28.
    EXPECT_EQ(Values(kLut1Page), Pages({0, 4, 8, 12, 16, 20, 24, 28}));
    // Band 0 keeps the low byte and band 1 the high byte. Entry 700 (0x2BC) gives 0xBC and 2.
    for (uint32_t i : {0u, 255u, 256u, 700u, 1023u}) {
        EXPECT_EQ(Copy(0, 0)[i], i & 0xFF) << i;
        EXPECT_EQ(Copy(0, 1)[i], i >> 8) << i;
        // 7 × 1024 is the first entry of the eighth and last copy.
        EXPECT_EQ(Copy(0, 0)[7 * 1024 + i], i & 0xFF) << "last copy " << i;
    }
}

TEST_F(LutPortTest, FifoWriteFromPage31IsClampedToTheLutEnd)
{
    std::vector<uint8_t> source(512, 0x5A);
    _MP_LUT_INFO info{};
    info.count = 512;
    info.stride = 1;
    // Only LUT1 band 0 is selected. Even so, the log shows three data words per entry.
    info.lutSelect = 1;
    info.lut1Page = 31;
    info.lut1Mask = 1;
    info.lut1Band[0] = source.data();
    info.copyArea = mpPrvLutCopyArea();
    ASSERT_NE(info.copyArea, nullptr);
    // Starting at page 31 leaves 8192 − 31 × 256 = 256 entries. The 512 asked for are cut to 256,
    // and the last one reaches entry 8191.
    ASSERT_EQ(mp_dig_lut1_write(nullptr, &info, 0), 0);
    EXPECT_EQ(Values(kLut1Data).size(), 256u * 3);
    EXPECT_EQ(Copy(0, 0)[8191], 0x5A);

    // Both refusals come before any data is sent: a start page of 32 is past the end, and a
    // selected band has no address.
    info.lut1Page = 32;
    EXPECT_EQ(mp_dig_lut1_write(nullptr, &info, 0), -1) << "a start past the end";
    info.lut1Page = 0;
    info.lut1Band[0] = nullptr;
    EXPECT_EQ(mp_dig_lut1_write(nullptr, &info, 0), -1) << "a selected band without an address";
}

TEST_F(LutPortTest, NoTransferWithModuleOutputsOffOrAnEmptyTable)
{
    auto cam = EightBitCamera();
    _MP_LUT_INFO info{};
    // Fills info from the record for the same setting the copy tests pass to mp_dig_prog_lut.
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0x10000), 0);
    std::vector<uint8_t> ramp(256);
    info.lut1Band[0] = info.lut1Band[1] = info.lut1Band[2] = ramp.data();
    info.count = 0;
    // With count 0, the default kind is refused, while kLutEight returns 0 without logging any
    // data word.
    EXPECT_EQ(mp_dig_lut_access(cam.get(), &info, 0, 0), -1) << "count 0";
    info.kind = kLutEight;
    EXPECT_EQ(mp_dig_lut_access(cam.get(), &info, 0, 0), 0) << "an eight-bit table goes once as given";
    EXPECT_TRUE(Values(kLut1Data).empty());
    info.kind = kLutWide;
    info.count = 256;
    // This DIG_GPCTL value is the one the test treats as module outputs off. The wide table is
    // then refused before any data word.
    mpPrvDigPut(nullptr, DIG_GPCTL, 0xFFFF, 0x0004);
    EXPECT_EQ(mp_dig_lut_access(cam.get(), &info, 0, 0), -1) << "outputs off";
    EXPECT_TRUE(Values(kLut1Data).empty());
}

TEST_F(LutPortTest, NodeWithoutCopyAreaIsRefused)
{
    auto cam = EightBitCamera();
    // With no state on the node record there is no copy area, so programming is refused. The
    // pointer is put back at once so the rest of the fixture sees the normal record.
    chipsfixture::Record().orloState = nullptr;
    EXPECT_EQ(mpPrvLutCopyArea(), nullptr);
    EXPECT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), -1);
    chipsfixture::Record().orloState = chipsfixture::State().data();
    EXPECT_TRUE(Values(kLut1Data).empty());
}

// ---- clocks and registers around a transfer --------------------------------------------------

TEST_F(LutPortTest, ClockWordsSwitchAroundATransferAndTheRecordClocksReturn)
{
    auto cam = EightBitCamera();
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    // The first two words are the fixed pair used for the transfer. The last two are the record's
    // system clock (40000, live as 40 MHz) and user clock 0 (10 MHz), both recomputed. Only the
    // low 24 bits are compared.
    const std::vector<uint32_t> expected = {0x646D0D, 0x046C8D, mp_dig_calc_icd2061(3, 40000, 0) & 0xFFFFFF,
                                            mp_dig_calc_icd2061(0, 10000, 0) & 0xFFFFFF};
    EXPECT_EQ(ClockWords(), expected);
    EXPECT_EQ(Live(INFO_GRBSYSCLK)->value, 40000000u);
    EXPECT_EQ(Live(INFO_USRCLK0)->value, 10000000u);
    // The live slots keep the full computed word, without the 24-bit mask.
    EXPECT_EQ(Live(kGrbSysClkWordSlot)->value, mp_dig_calc_icd2061(3, 40000, 0));
    EXPECT_EQ(Live(kUsrClkWordSlot)->value, mp_dig_calc_icd2061(0, 10000, 0));
    // During the transfer DIG_GRABCTL takes clock source 1 without the PLL; then the record's.
    const std::vector<uint16_t> grab = Values(grabregs::DIG_GRABCTL);
    ASSERT_GE(grab.size(), 3u);
    // grab[1] is the write made during the transfer. The last write equals the record's
    // DIG_GRABCTL.
    EXPECT_EQ(grab[1] & 0xF000, 0x1000);
    EXPECT_EQ(Grab().reg(grabregs::DIG_GRABCTL), Get(cam.get(), DIG_GRABCTL));
    // The 0x6000 bits of DIG_SRCCFG open the port for the transfer and must be clear afterwards.
    EXPECT_EQ(Grab().reg(grabregs::DIG_SRCCFG) & 0x6000, 0u) << "port access closed again";
}

TEST_F(LutPortTest, DeferredProgrammingWithThePllRunningKeepsTheClocks)
{
    auto cam = EightBitCamera();
    Set(cam.get(), DIG_LUTPAL, 1u << 13);
    _MP_LUT_INFO info{};
    ASSERT_EQ(mp_dig_lut_info(cam.get(), &info, 0x10000), 0);
    std::vector<uint8_t> ramp(256, 1);
    info.lut1Band[0] = ramp.data();
    // Access mode 1 with the PLL in use and no programming mark: no clock switch.  The PLL
    // restart that follows finds no clock in the simulated module and fails.
    Set(cam.get(), DIG_GRABCTL, 0x8000);
    NoPixelClock();
    EXPECT_EQ(mp_dig_lut_access(cam.get(), &info, 0, 1), -1);
    for (uint32_t w : ClockWords()) EXPECT_NE(w, 0x646D0Du) << "no switch to the port clock";
    EXPECT_EQ(Values(kLut1Data).size(), 256u * 3) << "the table itself went in";
}

TEST_F(LutPortTest, PortsWithoutFastInterfaceRefreshTheUserClockEveryPage)
{
    auto cam = EightBitCamera();
    // Register 70 answering 0 stands for a port without the fast interface, per the test name.
    Answer(70, 0x0000);
    const double start = mp_time_clock(0.0);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    const std::vector<uint32_t> words = ClockWords();
    // The two switch words, one user-clock refresh for each of the 32 page copies, then the two
    // restored record clocks.
    ASSERT_EQ(words.size(), 2u + 32u + 2u);
    for (size_t i = 2; i < 34; ++i) EXPECT_EQ(words[i], 0x046C8Du) << i;
    // 32 pauses of at least 10 ms give at least 0.32 seconds.
    EXPECT_GE(mp_time_clock(start), 32 * 0.01) << "a pause after each refreshed copy";
}

TEST_F(LutPortTest, AlternatePortRaisesThePsgFlagOnlyForTheTransfer)
{
    auto cam = EightBitCamera();
    // This register 70 answer selects the alternate port. DIG_PSGCFG is written exactly twice:
    // flag 0x8000 raised, then dropped, and the record's copy never carries it.
    Answer(70, 0x4000);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    const std::vector<uint16_t> psg = Values(grabregs::DIG_PSGCFG);
    ASSERT_EQ(psg.size(), 2u);
    EXPECT_EQ(psg[0] & 0x8000, 0x8000);
    EXPECT_EQ(psg[1] & 0x8000, 0);
    EXPECT_EQ(Get(cam.get(), DIG_PSGCFG) & 0x8000, 0u);
}

TEST_F(LutPortTest, InputClockFourIsSwitchedToOneAndBack)
{
    auto cam = EightBitCamera();
    mpPrvDigPut(nullptr, DIG_DICTL, 0xFFFF, 0x0081, false);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    // DICTL goes from 0x0081 to 0x0021 for the transfer, then back to the value read before.
    EXPECT_EQ(Values(grabregs::DIG_DICTL), (std::vector<uint16_t>{0x0021, 0x0081}));
}

TEST_F(LutPortTest, FailedLockAfterTheTransferStillRestoresDictlAndPsg)
{
    auto cam = EightBitCamera();
    // The PLL is in use and there is no pixel clock, so the lock after the transfer fails. DICTL
    // and the PSG flag must still come back.
    Set(cam.get(), DIG_GRABCTL, 0x8000);
    Set(cam.get(), INFO_SPIXCLK, 13500000);
    mpPrvDigPut(nullptr, DIG_DICTL, 0xFFFF, 0x0080, false);
    Answer(70, 0x4100);
    NoPixelClock();
    EXPECT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), -1);
    EXPECT_EQ(Grab().reg(grabregs::DIG_DICTL), 0x0080);
    EXPECT_EQ(Grab().reg(grabregs::DIG_PSGCFG) & 0x8000, 0);
    EXPECT_EQ(Get(cam.get(), DIG_PSGCFG) & 0x8000, 0u);
}

// ---- FIFO waits ------------------------------------------------------------------------------------

TEST_F(LutPortTest, WriteFifoThatNeverDrainsFailsAfterItsPolls)
{
    auto cam = EightBitCamera();
    // The write-FIFO status never shows drained. Only 64 entries (192 words) are logged on page 0
    // before the wait gives up and the remaining copies are skipped.
    Answer(68, 0x0400);
    EXPECT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), -1);
    EXPECT_EQ(Values(kLut1Page), Pages({0})) << "the first copy fails, the others are skipped";
    EXPECT_EQ(Values(kLut1Data).size(), 64u * 3);
    EXPECT_EQ(Grab().reg(grabregs::DIG_SRCCFG) & 0x6000, 0u) << "restored after the failure";
    // Four clock words means only the switch pair and the restore pair, with no per-page refresh.
    EXPECT_EQ(ClockWords().size(), 4u) << "clocks restored too";
}

TEST_F(LutPortTest, WriteFifoStatusIsPolledAtMost1023Times)
{
    auto cam = EightBitCamera();
    auto reads = std::make_shared<uint32_t>(0);
    // Registers sit 16 bytes apart on the primary port. Status reads at +8 get 0x01 for register
    // 70 and 0x04 for register 68. Reads of register 68 at its base offset are counted as polls.
    boardsim::BoardSim::instance().setReadFilter([reads](const boardsim::HwAccess& a) -> uint32_t {
        if (a.area != boardsim::HwArea::PrimaryPort || a.op != boardsim::HwOp::Read) return a.value;
        if (a.offset == 70 * 16 + 8) return 0x01;
        if (a.offset == 68 * 16) ++*reads;
        return a.offset == 68 * 16 + 8 ? 0x04 : a.value;
    });
    EXPECT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), -1);
    // The count must equal kLutWritePolls exactly, which the test name gives as 1023.
    EXPECT_EQ(*reads, kLutWritePolls);
}

TEST_F(LutPortTest, ReadFifoWaitEndsAfterFiveSeconds)
{
    // The status never clears, so the read-FIFO wait ends on its timeout of about five seconds and
    // returns 1. With 0 it returns 0 without waiting.
    Answer(68, 0x0400);
    const double start = mp_time_clock(0.0);
    EXPECT_EQ(mp_dig_lut1_fifo_empty(), 1);
    const double waited = mp_time_clock(start);
    EXPECT_GE(waited, 5.0);
    EXPECT_LT(waited, 5.5);
    Answer(68, 0x0000);
    EXPECT_EQ(mp_dig_lut1_fifo_empty(), 0);
}

TEST_F(LutPortTest, FifoReadTakesTheHighBytesOfSelectedBandsClampedToTheEnd)
{
    // Every data read answers 0xA700. Mask 5 selects bands 0 and 2, and each takes the high byte
    // 0xA7.
    Answer(kLut1Data, 0xA700);
    std::vector<uint8_t> band0(512, 0), band2(512, 0);
    _MP_LUT_INFO info{};
    info.count = 512;
    info.stride = 1;
    info.lut1Page = 31;
    info.lut1Mask = 5;
    info.lut1Band[0] = band0.data();
    info.lut1Band[2] = band2.data();
    ASSERT_EQ(mp_dig_lut1_read(nullptr, &info), 0);
    EXPECT_EQ(band0[255], 0xA7);
    EXPECT_EQ(band2[255], 0xA7);
    // From page 31 only 256 entries remain, so band0[256] is never written.
    EXPECT_EQ(band0[256], 0) << "clamped to 256 entries";
    EXPECT_EQ(Values(71).size(), 1u) << "read control set once before the data";
}

// ---- Sorvik II port --------------------------------------------------------------------------------

TEST_F(LutPortTest, SorvikTwoTransferUsesItsOwnClockAndPort)
{
    auto cam = EightBitCamera();
    // SORVIK2_FLAG 2 sends the transfer through the Sorvik II path. 0x0060 is the record's control
    // word, restored after the transfer's 0x0010.
    Set(cam.get(), SORVIK2_FLAG, 2);
    Set(cam.get(), SORVIK2_CONTROL, 0x0060);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    const std::vector<uint32_t> words = ClockWords();
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[0], 0x717120u);
    EXPECT_EQ(words[1], 0x046C8Du);
    EXPECT_EQ(Values(grabregs::kSorvikControl), (std::vector<uint16_t>{0x0010, 0x0060}));
    // Register 57 takes 256 data words, one per entry, with the value in the low byte.
    const std::vector<uint16_t> data = Values(57);
    ASSERT_EQ(data.size(), 256u);
    EXPECT_EQ(data[77] & 0xFF, 77);
    EXPECT_EQ(Grab().reg(59) & 0x7, 3) << "8-bit width mode";
    EXPECT_EQ(Grab().reg(60) & 0x7, 0x4) << "idle, no direction";
    EXPECT_EQ(Get(cam.get(), INFO_LUTPROG), 0u);
}

TEST_F(LutPortTest, SorvikTwoPortRestoresItsPageBeforeGoingIdle)
{
    auto cam = EightBitCamera();
    Set(cam.get(), SORVIK2_FLAG, 2);
    boardsim::BoardSim::instance().setTracing(true);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    // Each variable keeps the index of the last write to its register. If either register were
    // never written, both stay 0 and the EXPECT_LT fails.
    size_t page = 0, control = 0, at = 0;
    for (const auto& a : boardsim::BoardSim::instance().trace()) {
        ++at;
        if (a.op != boardsim::HwOp::Write || a.area != boardsim::HwArea::PrimaryPort) continue;
        if (a.offset == 58 * 16) page = at;
        if (a.offset == 60 * 16) control = at;
    }
    EXPECT_LT(page, control) << "register 58 written, then register 60";
    boardsim::BoardSim::instance().setTracing(false);
}

TEST_F(LutPortTest, SorvikTwoBandThatKeepsAskingForRepeatFails)
{
    auto cam = EightBitCamera();
    // With flag 34, a register 60 answer of 0x0008 stands for the module asking for the band
    // again. Here it asks every time, so the band is sent three times and fails.
    Set(cam.get(), SORVIK2_FLAG, 34);
    Answer(60, 0x0008);
    EXPECT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), -1);
    EXPECT_EQ(Values(57).size(), 3u * 256) << "three attempts, then the band fails";
}

// ---- get and set requests ---------------------------------------------------------------------------

TEST_F(LutPortTest, GetFillsTheBuffersBandsFromTheLut)
{
    ASSERT_TRUE(Buffers(256, 3));
    // Mask 7 reads all three bands. Each takes the high byte 0x3C of every data word read.
    Answer(kLut1Data, 0x3C00);
    EXPECT_EQ(LutGet(nullptr, camera_, lut_, 7, 0, 256), 0);
    for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(Band(lut_, b)[100], 0x3C) << b;
    // 32 page writes show that a kind-0 get goes to every page, as programming does.
    EXPECT_EQ(Values(kLut1Page).size(), 32u) << "a kind-0 request follows the copy rule";
}

// A band mask that leaves bands out moves only the selected bands between the buffer and
// the LUT; the others are sent again from the copy area.
TEST_F(LutPortTest, GetOrSetOfFewerThanThreeBandsMovesOnlyTheSelectedBands)
{
    ASSERT_TRUE(Buffers(256, 1));
    Answer(kLut1Data, 0x3C00);
    EXPECT_EQ(LutGet(nullptr, camera_, lut_, 1, 0, 256), 0);
    EXPECT_EQ(Band(lut_, 0)[100], 0x3C);

    // Entry i of the buffer holds 255 − i.
    for (uint32_t i = 0; i < 256; ++i) Band(lut_, 0)[i] = static_cast<uint8_t>(255 - i);
    // Bands 0 and 2 of the copy area are set to 7, so the words sent for them can be recognised.
    for (int band : {0, 2}) std::memset(const_cast<uint8_t*>(Copy(0, band)), 7, kLutEntries);
    OwnLut();
    // Mask 2 selects LUT band 1, which takes the buffer's one band. Entry 1 gives 254, and entry
    // 8191 (entry 255 of the last copy) gives 0.
    EXPECT_EQ(LutSet(camera_, nullptr, 2, 0, 256, 1), 0);
    EXPECT_EQ(Copy(0, 1)[1], 254) << "band 1 from the buffer";
    EXPECT_EQ(Copy(0, 1)[8191], 0) << "in every copy";
    EXPECT_EQ(Copy(0, 0)[1], 7) << "band 0 kept";
    const std::vector<uint16_t> data = Values(kLut1Data);
    ASSERT_EQ(data.size(), 32u * 256 * 3);
    EXPECT_EQ(data[3], 0x0700) << "entry 1, band 0 sent again from the copy area";
    EXPECT_EQ(data[4], 0xFE00) << "entry 1, band 1 from the buffer";
}

TEST_F(LutPortTest, SetShorterThanAPageIsWrittenAtPageZeroAsOftenAsItFits)
{
    ASSERT_TRUE(Buffers(256, 1));
    for (uint32_t i = 0; i < 256; ++i) Band(lut_, 0)[i] = static_cast<uint8_t>(i ^ 0x5A);
    OwnLut();
    // 128 entries fit 64 times in 8192. Each copy is logged at page 0, and the log holds 64 × 128
    // × 3 data words.
    EXPECT_EQ(LutSet(camera_, nullptr, 1, 0, 128, 1), 0);
    EXPECT_EQ(Values(kLut1Page), std::vector<uint16_t>(64, 0)) << "8192 / 128 copies, all at page 0";
    EXPECT_EQ(Values(kLut1Data).size(), 64u * 128 * 3);
    EXPECT_EQ(Copy(0, 0)[127], 127 ^ 0x5A);
}

TEST_F(LutPortTest, SetModeOneWritesTheCamerasOwnBufferWithinItsSize)
{
    ASSERT_TRUE(Buffers(512, 1));
    for (uint32_t i = 0; i < 512; ++i) Band(lut_, 0)[i] = static_cast<uint8_t>(255 - (i & 0xFF));
    OwnLut();
    // 8192 entries are asked for, but the camera's buffer holds 512 (two pages). That gives 16
    // copies, and entry 8191 (buffer entry 511) gets 255 − 255 = 0.
    EXPECT_EQ(LutSet(camera_, nullptr, 7, 0, 8192, 1), 0);
    EXPECT_EQ(Values(kLut1Page).size(), 16u) << "512 entries (the buffer's size) at every second page";
    EXPECT_EQ(Copy(0, 0)[8191], 0);
    EXPECT_EQ(Copy(0, 0)[1], 254);
}

TEST_F(LutPortTest, SetOtherModesReprogramsTheWholeLut)
{
    ASSERT_TRUE(Buffers(256, 1));
    // Mode 0 with count 0 still programs the LUT. Page 29 alone shows it went as mode 1.
    EXPECT_EQ(LutSet(camera_, lut_, 0, 0, 0, 0), 0);
    EXPECT_EQ(Values(kLut1Page), Pages({29})) << "8-bit camera, no destination: mode 1";
}

TEST_F(LutPortTest, RequestsRefuseBadBuffersAndEmptyRanges)
{
    ASSERT_TRUE(Buffers(256, 3));
    // The LUT buffer given as camera, and a camera given as digitizer, are both refused.
    EXPECT_EQ(LutGet(nullptr, lut_, lut_, 7, 0, 256), HLC_ERR_INVALID_BUFFER);
    EXPECT_EQ(LutGet(camera_, camera_, lut_, 7, 0, 256), HLC_ERR_INVALID_BUFFER) << "a digitizer given must be one";
    EXPECT_EQ(LutGet(nullptr, camera_, lut_, 7, 0, 0), HLC_ERR_INVALID_PARAMETER) << "count 0";
    // A mode-1 set with a LUT buffer that is not the record's own is refused before the start is
    // checked.
    EXPECT_EQ(LutSet(camera_, lut_, 7, 8192, 256, 1), HLC_ERR_INVALID_BUFFER) << "mode 1 without the camera's own buffer";
    OwnLut();
    EXPECT_EQ(LutSet(camera_, nullptr, 7, 8192, 256, 1), HLC_ERR_INVALID_PARAMETER) << "start past the LUT";
    // None of the refusals sends a data word.
    EXPECT_TRUE(Values(kLut1Data).empty());
}

// ---- against the module's LUT memories --------------------------------------------------------------

namespace {

class LutMemoryTest : public LutPortTest {
protected:
    void SetUp() override
    {
        // The base setup runs first, and its read filter is then removed.
        LutPortTest::SetUp();
        boardsim::BoardSim::instance().setReadFilter(nullptr);  // the module answers itself
    }
};

class SorvikMemoryTest : public LutMemoryTest {
protected:
    // Set in the constructor, so the module type is in place before SetUp runs.
    SorvikMemoryTest() { moduleType_ = 34; }
};

} // namespace

TEST_F(LutMemoryTest, RampReachesEveryEntryOfTheSelectedBands)
{
    auto cam = EightBitCamera();
    // Bands 0 and 2 get the ramp and band 1 gets zeros. LUT 2 receives no entry, and LUT 1
    // receives no write outside its entries.
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x30000, 2), 0);
    const std::vector<uint8_t> b0 = Grab().lutBand(1, 0), b1 = Grab().lutBand(1, 1), b2 = Grab().lutBand(1, 2);
    ASSERT_EQ(b0.size(), kLutEntries);
    for (uint32_t i = 0; i < kLutEntries; ++i) {
        ASSERT_EQ(b0[i], i & 0xFF) << i;
        ASSERT_EQ(b1[i], 0) << i;
        ASSERT_EQ(b2[i], i & 0xFF) << i;
    }
    EXPECT_EQ(Grab().lutEntriesWritten(2), 0u);
    EXPECT_EQ(Grab().lutStrays(1), 0u);
}

TEST_F(LutMemoryTest, ReadBackReturnsWhatTheMemoryHolds)
{
    // Band 1 of LUT 2 is filled at page 31 with i ^ 0x55, and the port is opened through
    // DIG_SRCCFG.
    for (uint32_t i = 0; i < 256; ++i) Grab().setLut(2, 1, 31 * 256 + i, static_cast<uint8_t>(i ^ 0x55));
    mpPrvDigPut(nullptr, DIG_SRCCFG, 0xFFFF, 0x6000);
    std::vector<uint8_t> band1(512, 0);
    _MP_LUT_INFO info{};
    info.count = 512;
    info.stride = 1;
    info.lut2Page = 31;
    info.lut2Mask = 2;
    info.lut2Band[1] = band1.data();
    // 512 entries are asked for from page 31. Only 256 are read, with no access past the LUT's
    // end.
    ASSERT_EQ(mp_dig_lut2_read(nullptr, &info), 0);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(band1[i], i ^ 0x55) << i;
    EXPECT_EQ(Grab().lutStrays(2), 0u) << "the read stops at the LUT's end";
}

TEST_F(LutMemoryTest, MemoryThatNeverDrainsFailsTheProgramming)
{
    auto cam = EightBitCamera();
    // LUT 1 never drains, so no entry arrives and the port is closed again.
    Grab().setLutNeverDrains(true, 1);
    EXPECT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), -1);
    EXPECT_EQ(Grab().lutEntriesWritten(1), 0u);
    EXPECT_EQ(Grab().reg(grabregs::DIG_SRCCFG) & 0x6000, 0u);
}

TEST_F(SorvikMemoryTest, RepeatedBandsAreWrittenAgainAndEndlessRepeatsFail)
{
    auto cam = EightBitCamera();
    Set(cam.get(), SORVIK2_FLAG, 34);
    // A single repeat request is met by writing the band again, and the call succeeds.
    Grab().setSorvikRepeatRequests(1);
    ASSERT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), 0);
    EXPECT_EQ(Grab().sorvikRepeatRequests(), 1u);
    for (uint32_t i : {0u, 1u, 128u, 255u}) EXPECT_EQ(Grab().sorvikLut(0, i), static_cast<int>(i)) << i;

    // -1 repeats endlessly. The call fails, and the control word is back to the record's value.
    Grab().setSorvikRepeatRequests(-1);
    EXPECT_EQ(mp_dig_prog_lut(cam.get(), nullptr, 0x10000, 0), -1);
    EXPECT_EQ(Grab().sorvikControl(), 0) << "control word back to the record's";
}
