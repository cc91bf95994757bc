// Window arithmetic: frame and tag addresses, burst lengths and the counting mode.
#include "hlc_wiring.h"
#include "bufid.h"
#include "hlc_errors.h"
#include "intserver.h"
#include "reqres.h"
#include "sysdma.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Band 0's address. The other two bands lie 0x80000 and 0x100000 above it.
constexpr uint32_t kBase = 0x100000;
constexpr uint32_t kPitch = 1024;

// Fixture for an 8-bit, one-band, 640 by 480 buffer with a 1024-byte pitch in SDRAM. The window
// covers the whole buffer with no flip, decimation or replication.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HlcWireLibrary();
        bands_[0] = {-1, 0, 0, kBase};
        bands_[1] = {-1, 0, 0, kBase + 0x80000};
        bands_[2] = {-1, 0, 0, kBase + 0x100000};
        buffer_.node = 0x11;
        buffer_.bits = 8;
        buffer_.type = 8;
        buffer_.bands = 1;
        buffer_.pitch = kPitch;
        buffer_.sizeX = 640;
        buffer_.sizeY = 480;
        buffer_.location = kLocSdram;
        buffer_.bandTable = bands_;
        window_.lastColumn = 639;
        window_.lastLine = 479;
        window_.decimationX = window_.decimationY = 1;
        window_.replicationX = window_.replicationY = 1;
    }
    // The third argument to mpPrvFrameAddr is fixed at one plane (the two-plane test passes 2
    // there) and the bit depth at 8; only frames, fields, tag and wanted bands vary.
    int Frame(uint32_t frames, uint32_t fields, uint32_t tag = 0, uint32_t bandsWanted = 1)
    {
        return mpPrvFrameAddr(&resource_, &buffer_, &window_, frames, fields, 1, 0, bandsWanted, 8, tag, 0, 0);
    }
    _MP_BAND_ST bands_[3]{};
    _MP_BUF_ST buffer_{};
    WININFO_ST window_{};
    MP_RESOURCE_ST resource_{};
};

// ---- frame addresses ------------------------------------------------------------------------

TEST_F(WindowTest, OneFrameTakesTheBandAndThePitch)
{
    EXPECT_EQ(Frame(1, 1), 0);
    EXPECT_EQ(window_.address[0], kBase);
    EXPECT_EQ(window_.pitch, static_cast<int32_t>(kPitch));
}

TEST_F(WindowTest, FlipsMoveTheStartToTheLastLineAndColumn)
{
    window_.flipY = 2;
    EXPECT_EQ(Frame(1, 1), 0);
    // A flip of 2 in Y starts at the last line: 0x100000 + 480 × 1024 − 1024. The pitch turns
    // negative so lines run upward.
    EXPECT_EQ(window_.address[0], kBase + 480 * kPitch - kPitch);
    EXPECT_EQ(window_.pitch, -static_cast<int32_t>(kPitch));
    window_.flipY = 0;
    window_.flipX = 2;
    EXPECT_EQ(Frame(1, 1), 0);
    // A flip of 2 in X starts at column 639 and keeps the pitch positive.
    EXPECT_EQ(window_.address[0], kBase + 639);
    EXPECT_EQ(window_.pitch, static_cast<int32_t>(kPitch));
}

TEST_F(WindowTest, TwoFramesOfTwoFieldsAddressFieldsAndFrames)
{
    EXPECT_EQ(Frame(2, 2), 0);
    EXPECT_EQ(window_.address[0], kBase);
    // Offsets from the first address: the second frame a row on, the second field a frame on.
    EXPECT_EQ(window_.address[1], 640u);
    EXPECT_EQ(window_.address[2], 480 * kPitch);
    EXPECT_EQ(window_.address[3], 480 * kPitch + 640);
}

TEST_F(WindowTest, OneFrameOfTwoPlanesStepsByLinesAndWidensThePitch)
{
    EXPECT_EQ(mpPrvFrameAddr(&resource_, &buffer_, &window_, 1, 1, 2, 0, 1, 8, 0, 0, 0), 0);
    // Two planes interleave by line, so the pitch doubles to 2048.
    EXPECT_EQ(window_.pitch, static_cast<int32_t>(2 * kPitch));
    EXPECT_EQ(window_.address[1], kPitch) << "the second plane a line on";
}

// Two frames of a three-band buffer count six addresses; the window holds four, and the
// flips change those four only, never the pitch and flip words after them.
TEST_F(WindowTest, MoreAddressesThanTheWindowHoldsLeaveItsOtherWordsAlone)
{
    buffer_.bands = 3;
    window_.flipX = 2;
    EXPECT_EQ(Frame(2, 1, 0, 3), 0);
    EXPECT_EQ(window_.address[0], kBase + 639);
    EXPECT_EQ(window_.pitch, static_cast<int32_t>(kPitch));
    EXPECT_EQ(window_.flipX, 2u);
    EXPECT_EQ(window_.flipY, 0u);
}

TEST_F(WindowTest, TagWordsPlaceTheTagLinesByTheirSelector)
{
    // Three frames give three addresses a row apart; a tag of 5 lines moves two of them.
    const uint32_t row = 640, a = 5 * kPitch, c = 10 * kPitch;
    // a is the first tag count of 5 lines. c is 10 lines, the first count plus a second count that
    // defaults to it. Each row gives the two offsets and the shift of address 0 for one selector.
    const uint32_t expected[6][3] = {{row + a, 2 * row + c, 0},     {row + c, 2 * row + a, 0},
                                     {row - a, 2 * row + c - a, a}, {row - c, 2 * row + a - c, c},
                                     {row + a - c, 2 * row - c, c}, {row + c - a, 2 * row - a, a}};
    for (uint32_t choice = 0; choice < 6; ++choice) {
        // The selector goes in bits 28 and up; the line count goes in the low bits.
        const uint32_t tag = (choice << 28) | 5;
        ASSERT_EQ(Frame(3, 1, tag), 0) << choice;
        // Negative offsets wrap in unsigned arithmetic, so the expected values are masked to the
        // 26 bits the addresses keep.
        EXPECT_EQ(window_.address[1], expected[choice][0] & 0x3FFFFFF) << choice;
        EXPECT_EQ(window_.address[2], expected[choice][1] & 0x3FFFFFF) << choice;
        EXPECT_EQ(window_.address[0], kBase + expected[choice][2]) << choice;
    }
    for (uint32_t choice : {6u, 7u}) {
        MP_RESOURCE_ST fresh{};
        // The resource is reset for each selector, so each error code comes from its own call.
        resource_ = fresh;
        EXPECT_EQ(Frame(3, 1, (choice << 28) | 5), -1);
        EXPECT_EQ(resource_.err.code, HLC_ERR_RESTRICTED);
    }
    // A given second count is kept.
    ASSERT_EQ(Frame(3, 1, (3u << 14) | 2), 0);
    // With a first count of 2 and a second of 3 (bits 14 and up), the offsets are 2 and 2 + 3 = 5
    // lines, matching 5 + 5 = 10 when no second count is given.
    EXPECT_EQ(window_.address[1], row + 2 * kPitch);
    EXPECT_EQ(window_.address[2], 2 * row + 5 * kPitch);
}

TEST_F(WindowTest, TagNeedsThreeAddressesAndReplicationNeedsBytes)
{
    // A tag with a single frame gives too few addresses and is refused.
    EXPECT_EQ(Frame(1, 1, 5), -1);
    EXPECT_EQ(resource_.err.code, HLC_ERR_RESTRICTED);
    MP_RESOURCE_ST fresh{};
    resource_ = fresh;
    buffer_.bits = 16;
    // Replication of a 16-bit buffer is refused as well.
    window_.replicationX = 2;
    EXPECT_EQ(Frame(1, 1), -1);
    EXPECT_EQ(resource_.err.code, HLC_ERR_RESTRICTED);
}

TEST_F(WindowTest, WantedBandsLimitTheAddressedBands)
{
    buffer_.bands = 3;
    EXPECT_EQ(Frame(1, 1, 0, 3), 0);
    // Band addresses after the first are offsets from it: 0x80000 and 0x100000.
    EXPECT_EQ(window_.address[1], 0x80000u);
    EXPECT_EQ(window_.address[2], 0x100000u);
    WININFO_ST before = window_;
    // A marker value in addresses 1 and 2 shows which words the next call writes.
    before.address[1] = before.address[2] = 0xABCD;
    window_ = before;
    EXPECT_EQ(Frame(1, 1, 0, 1), 0);
    EXPECT_EQ(window_.address[1], 0xABCDu) << "one band wanted: one address";
}

// ---- tag addresses --------------------------------------------------------------------------

TEST_F(WindowTest, TagBufferAddressesAndRefusals)
{
    _MP_BAND_ST tagBand{-1, 0, 0, 0x200000};
    _MP_BUF_ST tag{};
    tag.node = 0x11;
    tag.type = 0x40000001;
    tag.bands = 1;
    tag.sizeX = 640;
    tag.sizeY = 480;
    tag.pitch = 80;
    tag.location = kLocSdram;
    tag.bandTable = &tagBand;
    window_.flipX = 2;
    window_.flipY = 2;
    // Both flips start at the tag buffer's last line and last byte. 80 bytes cover 640 columns, so
    // the last byte is 640/8 − 1, and the pitch is −80.
    EXPECT_EQ(mpPrvTagAddr(&resource_, &buffer_, &tag, &window_, 0), 0);
    EXPECT_EQ(window_.address[0], 0x200000u + 479 * 80 + 640 / 8 - 1);
    EXPECT_EQ(window_.pitch, -80);

    tag.sizeX = 320;
    EXPECT_EQ(mpPrvTagAddr(&resource_, &buffer_, &tag, &window_, 0), -1) << "narrower than the window";
    EXPECT_EQ(resource_.err.code, HLC_ERR_RESTRICTED);
    // Flag 1 skips the size check that refused the 320-wide tag, and a null resource is accepted.
    EXPECT_EQ(mpPrvTagAddr(nullptr, &buffer_, &tag, &window_, 1), 0) << "the flag skips the size checks";
    tag.location = kLocHostDma;
    // Even with the flag, a tag in host DMA memory or of type 1 is refused.
    EXPECT_EQ(mpPrvTagAddr(nullptr, &buffer_, &tag, &window_, 1), -1);
    tag.location = kLocSdram;
    tag.type = 1;
    EXPECT_EQ(mpPrvTagAddr(nullptr, &buffer_, &tag, &window_, 1), -1);
}

// ---- burst length ---------------------------------------------------------------------------

TEST_F(WindowTest, BurstExponentIsLoweredToFitTheLimit)
{
    int32_t exponent = 8;
    // The exponent is read and written back. It is lowered until the burst fits the limit, given
    // here by the band count; with a buffer and 0 bands, the buffer's own bands are used.
    EXPECT_EQ(mpPrvBlength(&resource_, &window_, 1, 1, nullptr, 0, &exponent), 0);
    EXPECT_EQ(exponent, 7) << "512 bytes for one band";
    exponent = 8;
    EXPECT_EQ(mpPrvBlength(&resource_, &window_, 1, 3, nullptr, 0, &exponent), 0);
    EXPECT_EQ(exponent, 5) << "128 bytes for three bands";
    exponent = 8;
    buffer_.bands = 2;
    EXPECT_EQ(mpPrvBlength(&resource_, &window_, 1, 0, &buffer_, 0, &exponent), 0);
    EXPECT_EQ(exponent, 5) << "256 bytes over two bands";
    exponent = 8;
    // Transfer kind 2 lowers the exponent to 5 even for one band.
    EXPECT_EQ(mpPrvBlength(&resource_, &window_, 1, 1, nullptr, 2, &exponent), 0);
    EXPECT_EQ(exponent, 5) << "transfer kind 2: 128 bytes";
    EXPECT_EQ(resource_.err.code, 0);
}

TEST_F(WindowTest, BurstBelowExponentThreeFailsWithMinus8)
{
    int32_t exponent = 8;
    // A replication of 64 would need an exponent below 3, so the call fails with an invalid
    // parameter error.
    window_.replicationX = 64;
    EXPECT_EQ(mpPrvBlength(&resource_, &window_, 1, 1, nullptr, 0, &exponent), -1);
    EXPECT_EQ(resource_.err.code, HLC_ERR_INVALID_PARAMETER);
}

TEST_F(WindowTest, BurstOfExponentThreeWithoutReplicationNeedsMode1)
{
    int32_t exponent = 8;
    buffer_.bands = 3;
    // In mode 0, three bands bring the exponent down to 3 without replication. The call fails with
    // a buffer attribute error but leaves the exponent at 3.
    EXPECT_EQ(mpPrvBlength(&resource_, &window_, 0, 0, &buffer_, 0, &exponent), -1);
    EXPECT_EQ(exponent, 3);
    EXPECT_EQ(resource_.err.code, HLC_ERR_BUFFER_ATTRIBUTE);
    exponent = 8;
    // Mode 1 accepts the same case, with a null resource.
    EXPECT_EQ(mpPrvBlength(nullptr, &window_, 1, 0, &buffer_, 0, &exponent), 0);
}

// ---- counting mode --------------------------------------------------------------------------

TEST(CountMode, CodesByFieldModeAndCount)
{
    // 99 is a sentinel that shows whether the code was written.
    uint32_t code = 99;
    int32_t field = 1;
    mpPrvCountMode(3, 0, 0, &field, &code);
    // Outside single mode the code is 6, whatever the count.
    EXPECT_EQ(code, 6u) << "not single";
    for (int32_t count = 0; count < 3; ++count) {
        field = 1;
        mpPrvCountMode(3, 1, count, &field, &code);
        // A field of 1 keeps its value, and the code is 3 plus the count.
        EXPECT_EQ(code, 3u + static_cast<uint32_t>(count));
        EXPECT_EQ(field, 1);
        field = 6;
        mpPrvCountMode(3, 1, count, &field, &code);
        // A field of 6 is halved to 3, and the code is just the count.
        EXPECT_EQ(code, static_cast<uint32_t>(count));
        EXPECT_EQ(field, 3) << "halved";
    }
    code = 99;
    field = 1;
    mpPrvCountMode(3, 1, 3, &field, &code);
    EXPECT_EQ(code, 99u) << "other counts leave the code";
    field = -1;
    mpPrvCountMode(3, 1, 1, &field, &code);
    // −1 shifted right stays −1, and the code equals the count, 1.
    EXPECT_EQ(field, -1);
    EXPECT_EQ(code, 1u);
    field = -7;
    mpPrvCountMode(3, 1, 2, &field, &code);
    EXPECT_EQ(field, -4) << "an arithmetic shift";
    field = 6;
    // With 1 as the first argument the field is left at 6, while the code still follows the count.
    mpPrvCountMode(1, 1, 2, &field, &code);
    EXPECT_EQ(field, 6);
    EXPECT_EQ(code, 2u);
}

}  // namespace
