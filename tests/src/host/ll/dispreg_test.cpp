/*
 * Checks the register layer of one display node against a board simulator: the PLL M, N, P search,
 * byte, short and long chip access through the mapped window or through driver requests, the
 * shadow copy of chip registers from 0x1C00 up, indexed DAC, VGA and cursor registers, and clock
 * programming. The DisplayTest fixture supplies sim(), the shadow_ array, ChipTrace() and the
 * W8/R8 access builders that the expectations compare against. Tracing must be switched on before
 * the accesses a test inspects, and a read filter replaces the simulated hardware's answer until
 * it is reset to nullptr. The clock tests expect the same M, N and P in the PLL registers that the
 * golden cases give for 75000 and 14320 kHz.
 */
#include "dispreg.h"
#include "disptest.h"

#include <gtest/gtest.h>

using boardsim::DacPll;
using boardsim::HwAccess;
using boardsim::VgaGroup;
using disptest::DisplayTest;
using disptest::kNode;

namespace {

// One golden case: the requested frequency in kHz, the expected M, N and P, and the frequency
// actually reached, which is the function's return value.
struct Fmnp {
    uint32_t kHz, m, n, p, reached;
};

TEST(DacPllValues, GoldenFrequencies)
{
    // Reached = (65 - M) x 114544 / (65 - N) / 2^P, truncated; for 75000: P = 1, (65 - 48) x
    // 114544 / (65 - 52) = 149788, halved to 74894.
    const Fmnp cases[] = {
        {40000, 58, 60, 2, 40090},    // VCO target 160000
        {75000, 48, 52, 1, 74894},
        {150000, 48, 52, 0, 149788},
        {112000, 62, 62, 0, 114544},  // doubled past 220000: VCO target 114550, P back to 0
        {25175, 35, 48, 3, 25267},
        {14320, 62, 62, 3, 14318},
    };
    // Every case checks the return value and all three out-parameters, each tagged with the
    // requested kHz so a failure names its case.
    for (const Fmnp& c : cases) {
        uint32_t m = 0, n = 0, p = 0;
        EXPECT_EQ(HlcDacCalculFMNP(c.kHz, &m, &n, &p), c.reached) << c.kHz;
        EXPECT_EQ(m, c.m) << c.kHz;
        EXPECT_EQ(n, c.n) << c.kHz;
        EXPECT_EQ(p, c.p) << c.kHz;
    }
}

TEST(DacPllValues, LowRequestsTakeMorePostDivisionAndZeroDoesNotHang)
{
    // 10000 kHz doubles four times to 160000 (P = 4).  For N = 60:
    // M = 65 - (5 x 160000 + 57272) / 114544 = 65 - 7 = 58, reached 7 x 114544 / 5 = 160361,
    // error 361; N = 55 and N = 50 tie at 361 and the first wins.  Result 160361 / 16 = 10022.
    uint32_t m = 0, n = 0, p = 0;
    // The returned value is the reached frequency after the post-division, not the VCO frequency.
    EXPECT_EQ(HlcDacCalculFMNP(10000, &m, &n, &p), 10022u);
    EXPECT_EQ(m, 58u);
    EXPECT_EQ(n, 60u);
    EXPECT_EQ(p, 4u);
    // 1 kHz: seventeen doublings to 131072.
    EXPECT_EQ(HlcDacCalculFMNP(1, &m, &n, &p), 0u);
    // Only P is checked here, since M and N at so low a request are not part of the golden set.
    EXPECT_EQ(p, 17u);
    // 14319 kHz still fits three doublings; 0 is taken as 14320.
    for (uint32_t kHz : {0u, 14319u}) {
        // P is preset to a value the search never gives, so the expectation of 3 proves the call
        // overwrites it.
        p = 9;
        EXPECT_EQ(HlcDacCalculFMNP(kHz, &m, &n, &p), 14318u) << kHz;
        EXPECT_EQ(m, 62u);
        EXPECT_EQ(p, 3u) << kHz;
    }
    // M = 63 is never chosen.
    for (uint32_t kHz = 14320; kHz < 230000; kHz += 997) {
        // These shadow the outer m, n, p so each swept frequency starts from zero outputs.
        uint32_t m = 0, n = 0, p = 0;
        HlcDacCalculFMNP(kHz, &m, &n, &p);
        EXPECT_NE(m, 63u) << kHz;
        // Across the sweep from 14320 kHz the search needs at most three doublings and keeps N
        // within 46 to 63.
        EXPECT_LE(p, 3u);
        EXPECT_GE(n, 46u);
        EXPECT_LE(n, 63u);
    }
}

// ---------------------------------------------------------------- chip access

TEST_F(DisplayTest, DirectAccessUsesTheWindowAndKeepsTheShadow)
{
    // Tracing records every chip access so ChipTrace() can be compared access by access below.
    sim().setTracing(true);
    PyxWriteRegisterByByte(kNode, 0x1E90, 0x5A);
    // The shadow is indexed from 0x1C00: offset 0x1E90 lands at shadow_[0x290].
    EXPECT_EQ(shadow_[0x290], 0x5A);
    // The hardware answers something else; the read is still made, then answered from the shadow.
    sim().setReadFilter([](const HwAccess& a) { return a.offset == 0x1E90 ? 0x11u : a.value; });
    // The hardware read still happens and is traced with its own answer, but the function returns
    // the shadow's 0x5A.
    EXPECT_EQ(PyxReadRegisterByByte(kNode, 0x1E90), 0x5Au);
    sim().setReadFilter(nullptr);
    const auto trace = ChipTrace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0], W8(0x1E90, 0x5A));
    EXPECT_EQ(trace[1], R8(0x1E90, 0x11));

    // Outside the answered ranges the hardware's value counts, though writes still mirror.
    PyxWriteRegisterByLong(kNode, 0x1E00, 0x12345678);
    // A long is mirrored little-endian: 0x78 at 0x200 up to 0x12 at 0x203.
    EXPECT_EQ(shadow_[0x200], 0x78);
    EXPECT_EQ(shadow_[0x203], 0x12);
    sim().setReadFilter([](const HwAccess& a) { return a.offset == 0x1E00 ? 0xCAFEu : a.value; });
    // 0x1E00 is mirrored yet outside the answered ranges, so the filtered hardware value 0xCAFE
    // comes back.
    EXPECT_EQ(PyxReadRegisterByLong(kNode, 0x1E00), 0xCAFEu);
    sim().setReadFilter(nullptr);

    PyxWriteRegisterByShort(kNode, 0x1C11, 0xBEEF);   // a short lands at offset & ~1
    // 0x1C11 rounds down to 0x1C10, so the low byte 0xEF sits at shadow_[0x10] and 0xBE at 0x11.
    EXPECT_EQ(shadow_[0x10], 0xEF);
    EXPECT_EQ(shadow_[0x11], 0xBE);
    EXPECT_EQ(PyxReadRegisterByShort(kNode, 0x1C10), 0xBEEFu);
    // The write also reached the simulated chip, whose register keeps the value in its low 16
    // bits.
    EXPECT_EQ(sim().chip(0).reg(0x1C10) & 0xFFFF, 0xBEEFu);

    PyxWriteRegisterByLong(kNode, 0x0100, 0xA1B2C3D4);   // below the shadow: nothing mirrored
    EXPECT_EQ(PyxReadRegisterByLong(kNode, 0x0100), 0xA1B2C3D4u);
    // None of these accesses was counted by the simulator as stray.
    EXPECT_EQ(sim().strayAccesses(), 0u);
}

// Driver requests serve a node in driver mode, and one in direct mode whose window is not mapped.
TEST_F(DisplayTest, WithoutTheWindowEachAccessIsOneDriverRequest)
{
    // The first pass unmaps the window while staying in direct mode; the second switches the node
    // to driver mode.
    for (const bool unmapped : {true, false}) {
        if (unmapped)
            disptest::g_link.chipRegs = 0;
        else
            disptest::g_link.accessMode = 0;
        // Requests are cleared per pass so each pass sees exactly its own six.
        sim().clearRequests();
        sim().setTracing(true);
        PyxWriteRegisterByByte(kNode, VGA_SEQUENCER, 0x21);
        PyxWriteRegisterByShort(kNode, 0x0200, 0x1234);
        PyxWriteRegisterByLong(kNode, 0x0300, 0xDEADBEEF);
        EXPECT_EQ(PyxReadRegisterByByte(kNode, VGA_SEQUENCER), 0x21u);
        EXPECT_EQ(PyxReadRegisterByShort(kNode, 0x0200), 0x1234u);
        EXPECT_EQ(PyxReadRegisterByLong(kNode, 0x0300), 0xDEADBEEFu);
        const auto requests = sim().requests();
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(requests[0].code, HLC_DRV_CHIP_WRITE8);
        // The input is the offset as four little-endian bytes followed by the value;
        // VGA_SEQUENCER's byte offset 0x1FC4 goes through unscaled.
        EXPECT_EQ(requests[0].input, (std::vector<uint8_t>{0xC4, 0x1F, 0, 0, 0x21}));
        EXPECT_EQ(requests[1].code, HLC_DRV_CHIP_WRITE16);
        // A short's offset is halved: 0x200 is sent as 0x100.
        EXPECT_EQ(requests[1].input, (std::vector<uint8_t>{0x00, 0x01, 0, 0, 0x34, 0x12}));   // offset / 2
        EXPECT_EQ(requests[2].code, HLC_DRV_CHIP_WRITE32);
        // A long's offset is quartered: 0x300 is sent as 0xC0.
        EXPECT_EQ(requests[2].input[0], 0x300 / 4);
        EXPECT_EQ(requests[3].code, HLC_DRV_CHIP_READ8);
        EXPECT_EQ(requests[4].code, HLC_DRV_CHIP_READ16);
        EXPECT_EQ(requests[5].code, HLC_DRV_CHIP_READ32);
        // Every access of the pass is flagged as made through the driver.
        for (const auto& a : ChipTrace()) EXPECT_TRUE(a.viaDriver);
        // Driver writes still mirror into the shadow: 0x1FC4 - 0x1C00 = 0x3C4.
        EXPECT_EQ(shadow_[0x3C4], 0x21);
    }

    // A refused read answers 0.
    sim().failRequests(HLC_DRV_CHIP_READ32);
    // With the long read refused, the function answers 0 instead of a driver value.
    EXPECT_EQ(PyxReadRegisterByLong(kNode, 0x0300), 0u);
}

TEST_F(DisplayTest, UnknownNodeReadsZeroAndWritesNothing)
{
    sim().setTracing(true);
    // Node 0x22 is not a known node, so neither writes nor reads touch the chip, the trace or the
    // shadow.
    PyxWriteRegisterByByte(0x22, 0x1E90, 1);
    DacWriteRegisterByLongIndex(0x22, DAC_PALETTE_DATA, 3, 0xFFFFFF);
    EXPECT_EQ(PyxReadRegisterByLong(0x22, 0x1E90), 0u);
    EXPECT_EQ(DacReadRegisterByLongIndex(0x22, DAC_PALETTE_DATA, 3), 0u);
    EXPECT_TRUE(sim().trace().empty());
    EXPECT_EQ(shadow_[0x290], 0);
}

// ---------------------------------------------------------------- DAC

TEST_F(DisplayTest, PaletteEntryWrittenAsThreeBytesAndReadBack)
{
    sim().setTracing(true);
    DacWriteRegisterByLongIndex(kNode, DAC_PALETTE_DATA, 0x42, 0x00FF8040);
    // The index goes to PYX_DAC_INDEX, then the three colour bytes go high to low to PYX_DAC_BASE
    // + 1; the top byte of the long is not written.
    const std::vector<HwAccess> expected = {W8(PYX_DAC_INDEX, 0x42), W8(PYX_DAC_BASE + 1, 0xFF), W8(PYX_DAC_BASE + 1, 0x80), W8(PYX_DAC_BASE + 1, 0x40)};
    EXPECT_EQ(ChipTrace(), expected);
    EXPECT_EQ(sim().chip(0).palette(0x42), 0xFF8040u);
    sim().clearTrace();
    EXPECT_EQ(DacReadRegisterByLongIndex(kNode, DAC_PALETTE_DATA, 0x42), 0x00FF8040u);
    const auto trace = ChipTrace();
    ASSERT_EQ(trace.size(), 4u);
    // A palette read sets its index at PYX_DAC_BASE + 3, not at the write index used above.
    EXPECT_EQ(trace[0], W8(PYX_DAC_BASE + 3, 0x42));
    EXPECT_EQ(trace[1], R8(PYX_DAC_BASE + 1, 0xFF));
    // The three data reads come back in the same high-to-low order, assembled into 0x00FF8040.
    EXPECT_EQ(trace[3], R8(PYX_DAC_BASE + 1, 0x40));
    EXPECT_EQ(DacReadRegisterByByte(kNode, DAC_PALETTE_DATA), 0u);   // entry 0, low byte
}

TEST_F(DisplayTest, IndexedCursorRamAndCursorColourRegisters)
{
    // Register 0x9E reaches indexed DAC register 0x1E: only the low seven bits select it.
    DacWriteRegisterByByte(kNode, 0x9E, 0x33);
    EXPECT_EQ(sim().chip(0).dac(0x1E), 0x33);
    EXPECT_EQ(DacReadRegisterByByte(kNode, 0x9E), 0x33u);

    // Cursor RAM address 0x2A5: bits 8-9 into indexed register 6 bits 2-3, the rest kept.
    sim().chip(0).setDac(6, 0xF3);
    DacWriteRegisterByLongIndex(kNode, DAC_CURSOR_RAM, 0x2A5, 0x7E);
    // 0x2A5 has bits 8-9 = 2, so register 6 bits 2-3 become 10: 0xF3 | 0x08 = 0xFB.
    EXPECT_EQ(sim().chip(0).dac(6), 0xFBu);
    EXPECT_EQ(sim().chip(0).cursorRam(0x2A5), 0x7E);
    DacWriteRegisterByLongIndex(kNode, DAC_CURSOR_RAM, 0x0A5, 0x11);
    // 0x0A5 has bits 8-9 = 0, so those bits are cleared again and 0xF3 returns.
    EXPECT_EQ(sim().chip(0).dac(6), 0xF3u);
    EXPECT_EQ(DacReadRegisterByLongIndex(kNode, DAC_CURSOR_RAM, 0x2A5), 0x7Eu);
    EXPECT_EQ(DacReadRegisterByLongIndex(kNode, DAC_CURSOR_RAM, 0x0A5), 0x11u);

    // Register 65 is expected to reach cursor colour 1 as a whole 24-bit long.
    DacWriteRegisterByLong(kNode, 65, 0x102030);
    EXPECT_EQ(sim().chip(0).cursorColour(1), 0x102030u);
    EXPECT_EQ(DacReadRegisterByLong(kNode, 65), 0x102030u);

    DacWriteRegisterByByte(kNode, DAC_PIXEL_MASK, 0x1FF);   // one byte only
    EXPECT_EQ(DacReadRegisterByByte(kNode, DAC_PIXEL_MASK), 0xFFu);

    sim().setTracing(true);
    DacReadRegisterByByte(kNode, 0xFF);   // register 255 is asked as index 0xFF
    EXPECT_EQ(ChipTrace().front(), W8(PYX_DAC_INDEX, 0xFF));
}

// ---------------------------------------------------------------- VGA

TEST_F(DisplayTest, VgaIndexedGroupsRoundTrip)
{
    VgaWriteRegisterByByte(kNode, VGA_MISC_READ, 0x01);   // colour addressing
    // Bit 0 of the misc register selects the colour addresses used below.
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Misc, 0), 0x01);
    VgaWriteRegisterByByteIndex(kNode, VGA_SEQUENCER, 1, 0x21);
    VgaWriteRegisterByByteIndex(kNode, VGA_GRAPHICS, 5, 0x40);
    VgaWriteRegisterByByteIndex(kNode, VGA_CRTC_EXT, 3, 0x81);
    VgaWriteRegisterByByteIndex(kNode, VGA_CRTC, 0x13, 0x50);
    VgaWriteRegisterByByteIndex(kNode, VGA_ATTRIBUTE, 0x10, 0x41);
    // The feature control is written through the VGA_FEATURE_READ name and lands in the Feature
    // group.
    VgaWriteRegisterByByte(kNode, VGA_FEATURE_READ, 0x07);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Sequencer, 1), 0x21);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Graphics, 5), 0x40);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::CrtcExt, 3), 0x81);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Crtc, 0x13), 0x50);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Attribute, 0x10), 0x41);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Feature, 0), 0x07);
    EXPECT_EQ(VgaReadRegisterByByteIndex(kNode, VGA_SEQUENCER, 1), 0x21u);
    EXPECT_EQ(VgaReadRegisterByByteIndex(kNode, VGA_GRAPHICS, 5), 0x40u);
    EXPECT_EQ(VgaReadRegisterByByteIndex(kNode, VGA_CRTC_EXT, 3), 0x81u);
    EXPECT_EQ(VgaReadRegisterByByteIndex(kNode, VGA_CRTC, 0x13), 0x50u);
    EXPECT_EQ(VgaReadRegisterByByteIndex(kNode, VGA_ATTRIBUTE, 0x10), 0x41u);
    EXPECT_EQ(VgaReadRegisterByByte(kNode, VGA_FEATURE_READ), 0x07u);
    EXPECT_EQ(VgaReadRegisterByByte(kNode, VGA_MISC_READ), 0x01u);

    // Monochrome addressing: the CRTC pair and input status 1 move to 0x1FB4 / 0x1FBA.
    VgaWriteRegisterByByte(kNode, VGA_MISC_READ, 0x00);
    sim().setTracing(true);
    VgaWriteRegisterByByteIndex(kNode, VGA_CRTC, 0x14, 0x0F);
    VgaReadRegisterByByte(kNode, VGA_STATUS1);
    const auto trace = ChipTrace();
    ASSERT_EQ(trace.size(), 5u);
    // Entry 0 and entry 3 are the misc reads that pick the address, as the CRTC test below counts;
    // the CRTC index and value then go to the mono pair.
    EXPECT_EQ(trace[1], W8(VGA_CRTC_MONO, 0x14));
    EXPECT_EQ(trace[2], W8(VGA_CRTC_MONO + 1, 0x0F));
    // The input status read also follows the mono address.
    EXPECT_EQ(trace[4].offset, VGA_STATUS1_MONO);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Crtc, 0x14), 0x0F);
}

TEST_F(DisplayTest, AttributeAccessFollowsTheFlipFlopSequence)
{
    // Status 1 reads are forced to 0x09 so the expected trace can name their value.
    sim().setReadFilter([](const HwAccess& a) { return a.offset == VGA_STATUS1 ? 0x09u : a.value; });
    sim().setTracing(true);
    VgaWriteRegisterByByteIndex(kNode, VGA_ATTRIBUTE, 0x02, 0x3C);
    // A status read resets the flip-flop before index and value, and a second status read precedes
    // the final index write of 0x29.
    const std::vector<HwAccess> expected = {R8(VGA_STATUS1, 0x09), W8(VGA_ATTRIBUTE, 0x02), W8(VGA_ATTRIBUTE, 0x3C), R8(VGA_STATUS1, 0x09),
                                            W8(VGA_ATTRIBUTE, 0x29)};
    EXPECT_EQ(ChipTrace(), expected);
    sim().setReadFilter(nullptr);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Attribute, 2), 0x3C);
    EXPECT_EQ(VgaReadRegisterByByteIndex(kNode, VGA_ATTRIBUTE, 2), 0x3Cu);
}

TEST_F(DisplayTest, CrtcWriteBelowIndex8LiftsTheProtectionFirst)
{
    VgaWriteRegisterByByte(kNode, VGA_MISC_READ, 0x01);
    // The reset state of CRTC register 0x11 has bit 7 set.
    ASSERT_EQ(sim().chip(0).vga(VgaGroup::Crtc, 0x11), 0x80);   // protected since reset
    sim().chip(0).setVga(VgaGroup::Crtc, 0x11, 0x8E);
    sim().setTracing(true);
    VgaWriteRegisterByByteIndex(kNode, VGA_CRTC, 3, 0x55);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Crtc, 3), 0x55);
    // Bit 7 of register 0x11 is cleared, the other bits kept, and the register is not set back
    // after the write.
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Crtc, 0x11), 0x0E);
    const auto trace = ChipTrace();
    ASSERT_EQ(trace.size(), 6u);   // misc read, 0x11 index, its read, its write, index, value
    EXPECT_EQ(trace[1], W8(VGA_CRTC, 0x11));
    EXPECT_EQ(trace[2], R8(VGA_CRTC + 1, 0x8E));
    EXPECT_EQ(trace[3], W8(VGA_CRTC + 1, 0x0E));
    EXPECT_EQ(trace[4], W8(VGA_CRTC, 0x03));
    EXPECT_EQ(trace[5], W8(VGA_CRTC + 1, 0x55));
    // Index 8 and above: no protection step.
    sim().chip(0).setVga(VgaGroup::Crtc, 0x11, 0x80);
    sim().clearTrace();
    VgaWriteRegisterByByteIndex(kNode, VGA_CRTC, 8, 0x44);
    // At index 8 only the misc read, the index and the value are traced, and 0x11 keeps 0x80.
    EXPECT_EQ(ChipTrace().size(), 3u);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Crtc, 0x11), 0x80);
}

// ---------------------------------------------------------------- clocks

TEST_F(DisplayTest, PixelClockProgramsPixelAndLoopPll)
{
    sim().chip(0).setDac(0x39, 0x07);
    sim().chip(0).setVga(VgaGroup::Misc, 0, 0x01);
    EXPECT_EQ(HlcDacSetClk(kNode, PLL_PIXEL, 75000, 8, 0), 0u);
    // Misc goes from 0x01 to 0x0D: bits 2-3 are set by the pixel clock.
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Misc, 0), 0x0D);
    // Register 0 holds N | 0xC0 and register 1 M, the golden 75000 kHz values (M = 48, N = 52).
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 0), 52 | 0xC0);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 1), 48);
    // Register 2 holds 0xF0 | P, with P = 1 from the golden case.
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 2), 0xF1);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 3), 0x40);
    // Loop: N = 65 - 128 / 8 = 49, K = 44000, F = 74, R = 594 -> P = 2.
    EXPECT_EQ(sim().chip(0).pll(DacPll::Loop, 0), 49 | 0xC0);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Loop, 1), 0x3D);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Loop, 2), 0xF2);
    EXPECT_EQ(sim().chip(0).dac(0x39), 0x20);   // (0x07 & 0xF8) | 0x20

    // Below the minimum: 14320 kHz, R = 44000 / 14 = 3142 -> P = 3 with divider 1.
    EXPECT_EQ(HlcDacSetClk(kNode, PLL_PIXEL, 5000, 8, 0), 0u);
    // A request below the minimum is programmed as 14320 kHz, the golden M = N = 62, P = 3.
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 0), 62 | 0xC0);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 1), 62);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 2), 0xF3);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Loop, 2), 0xF3);
    // The divider of 1 now sits in the low three bits beside 0x20.
    EXPECT_EQ(sim().chip(0).dac(0x39), 0x21);

    // An unknown select 0x12 is refused with 1.
    EXPECT_EQ(HlcDacSetClk(kNode, 0x12, 75000, 8, 0), 1u);

    // 0 bits per pixel programs the loop clock of 8.
    EXPECT_EQ(HlcDacSetClk(kNode, PLL_PIXEL, 75000, 0, 0), 0u);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Loop, 0), 49 | 0xC0);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Loop, 2), 0xF2);
}

// One bit per pixel at the lowest clock: N = 65 - 128 wraps, K = 352000, F = 14,
// R = 25142, R / 1600 = 15: only its low 3 bits reach the divider field of 0xB9.
TEST_F(DisplayTest, LoopDividerStaysInItsThreeBits)
{
    sim().chip(0).setDac(0x39, 0x07);
    EXPECT_EQ(HlcDacSetClk(kNode, PLL_PIXEL, 5000, 1, 0), 0u);
    // 15 & 7 = 7 kept in the field, giving 0x20 | 0x07.
    EXPECT_EQ(sim().chip(0).dac(0x39), 0x27);
}

TEST_F(DisplayTest, MemoryClockGoesThroughThePixelPllAndRestoresIt)
{
    sim().chip(0).setVga(VgaGroup::Misc, 0, 0x23);
    // The pixel PLL is loaded first so the test can see it restored after the memory clock.
    ASSERT_EQ(HlcDacWriteFreqParam(kNode, PLL_PIXEL, 35, 48, 3), 0u);
    sim().chip(0).setDac(0x39, 0x04);
    EXPECT_EQ(HlcDacSetClk(kNode, PLL_MEMORY, 75000, 8, 0), 0u);
    // The memory PLL uses 0x80 rather than 0xC0 with N, and 0xB0 | P in register 2.
    EXPECT_EQ(sim().chip(0).pll(DacPll::Memory, 0), 52 | 0x80);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Memory, 1), 48);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Memory, 2), 0xB1);
    // The pixel PLL holds the values written before: N = 48 with 0x80, M = 35, and 0xF0 | 3.
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 0), (48 & 0x3F) | 0x80);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 1), 35);
    EXPECT_EQ(sim().chip(0).pll(DacPll::Pixel, 2), 0xF3);
    EXPECT_EQ(sim().chip(0).vga(VgaGroup::Misc, 0), 0x23);   // restored
    EXPECT_EQ(sim().chip(0).dac(0x1A), 7);
    // The memory clock sets bits 0x18 of DAC register 0x39 and keeps 0x04.
    EXPECT_EQ(sim().chip(0).dac(0x39), 0x04 | 0x18);
}

// Writing a PLL's values addresses its P through the select | 0x2A; the pixel PLL's P is
// then addressed at 0xFE (the same address again).  The lock wait addresses the status.
TEST_F(DisplayTest, PllValuesAddressPThroughTheSelect)
{
    // Both the pixel and the loop PLL are checked for the order of addresses written.
    for (const uint32_t select : {PLL_PIXEL, PLL_LOOP}) {
        sim().clearTrace();
        sim().setTracing(true);
        ASSERT_EQ(HlcDacWriteFreqParam(kNode, select, 35, 48, 3), 0u);
        sim().setTracing(false);
        std::vector<uint32_t> addresses;   // values written to the PLL address register
        uint32_t index = 0;
        for (const boardsim::HwAccess& a : ChipTrace()) {
            if (a.op != boardsim::HwOp::Write) continue;
            // The DAC index is tracked so that only data writes aimed at the PLL address register
            // are collected.
            if (a.offset == PYX_DAC_INDEX)
                index = a.value;
            else if (a.offset == PYX_DAC_DATA && index == (DAC_PLL_ADDRESS & 127))
                addresses.push_back(a.value);
        }
        // M, N and P are addressed through select, select | 0x15 and select | 0x2A, and the lock
        // wait through select | 0x3F.
        std::vector<uint32_t> expected{select, select | 0x15, select | 0x2A};
        if (select == PLL_PIXEL) expected.push_back(0xFE);
        expected.push_back(select | 0x3F);
        EXPECT_EQ(addresses, expected) << std::hex << select;
    }
}

TEST_F(DisplayTest, LockWaitAndFrequencyParameters)
{
    // An unknown select makes the lock wait return 1.
    EXPECT_EQ(HlcDacWaitPllLock(kNode, 0x55), 1u);
    EXPECT_EQ(HlcDacWriteFreqParam(kNode, PLL_LOOP, 0x3D, 0xF1, 0x02), 0u);
    uint32_t m = 0, n = 0, p = 0;
    HlcDacReadFreqParam(kNode, PLL_LOOP, &m, &n, &p);
    EXPECT_EQ(m, 0x3Du);
    EXPECT_EQ(n, 0xF1u);
    // P reads back as 0xB2 while 0x02 was written; M and N read back unchanged.
    EXPECT_EQ(p, 0xB2u);
    EXPECT_EQ(HlcDacWaitPllLock(kNode, PLL_LOOP), 0u);

    sim().chip(0).setPllLocks(DacPll::Memory, false);
    // A PLL that never locks makes the wait return 2.
    EXPECT_EQ(HlcDacWaitPllLock(kNode, PLL_MEMORY), 2u);
    EXPECT_EQ(HlcDacSetClk(kNode, PLL_MEMORY, 75000, 8, 0), 2u);   // reported, not taken as done
    sim().chip(0).setPllLocks(DacPll::Pixel, false);
    // The pixel clock likewise reports 2 when its PLL does not lock.
    EXPECT_EQ(HlcDacSetClk(kNode, PLL_PIXEL, 75000, 8, 0), 2u);
}

} // namespace
