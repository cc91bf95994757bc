/*
 * Drives one display node's screen. It routes the DAC's byte lanes for a pixel format, switches
 * the overlay, loads the palette, pans, zooms and blanks the screen, and finds display nodes and
 * the multi-screen mode through the display driver's escapes. Register access goes through the DAC
 * and VGA accessors of dispreg, and the display link comes from the display hooks. Zooming happens
 * in two steps: mp_disp_zoom derives the zoomed CRTC values and pixel clock from the mode's video
 * parameters into the info record, and im_disp_zoom later writes them to the chip.
 * mp_disp_get_mode tries the board's own screen test before the dual-head test.
 */
#include "dispops.h"

#include "displaydriver.h"
#include "disphooks.h"
#include "dispreg.h"
#include "driverreq.h"
#include "pci.h"
#include "regmap/pci_ids.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Byte(int32_t word)
{
    // Low byte of a signed word taken as unsigned, so -1 gives 0xFF and 0x1234 gives 0x34.
    return static_cast<uint32_t>(word) & 0xFF;
}

// Highest set bit; -1 for 0.
int HighestBit(uint32_t v)
{
    // Counts the shifts until v is empty. For 0x50 the loop runs seven times and gives 6.
    int k = -1;
    while (v) {
        ++k;
        v >>= 1;
    }
    return k;
}

// 2 to the power of (highest set bit of v) + 1: the wrap that turns an end counter into a
// length from v.  A start of 0 has no set bit and needs no wrap: 0.
uint32_t WrapAbove(uint32_t v)
{
    // For a start of 0x50 (80) the highest bit is 6, so the wrap is 128.
    return v ? 1u << (HighestBit(v) + 1) : 0u;
}

bool EscapeSupported(DisplayContext dc, uint32_t escape)
{
    // The escape number goes in as a 4-byte input to the query escape, and only a positive driver
    // answer counts as support.
    return DisplayEscape(dc, kEscapeQuerySupport, 4, &escape, 0, nullptr) > 0;
}

} // namespace

int im_disp_key(uint32_t node, uint32_t key, uint32_t mask, uint32_t mode)
{
    // Result 1 when the node has no display link, its device is invalid, or the driver request
    // fails; otherwise 0.
    HlcDisplayLink* link = HlcGetDisplayHooks().displayLink(node);
    if (!link || link->device == kInvalidDevice) return 1;
    HLC_DISPLAY_KEY_REQ request = {key, mask, mode};
    return HlcDrvDisplayKey(link->device, link->overlapped, &request) ? 0 : 1;
}

void HlcDacSetByteRouter(uint32_t node, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // a, b and c take two bits each at bits 0, 2 and 4, and d sits from bit 6 up. For (0, 3, 3, 3)
    // the byte is 192 + 48 + 12 = 0xFC.
    DacWriteRegisterByByte(node, 0x87, ((d & 63) << 6 | (c & 3) << 4 | (b & 3) << 2 | (a & 3)) & 0xFF);
}

int im_disp_mode_select(uint32_t node, uint32_t format)
{
    // Formats not listed leave the byte router as it is; the result is always 0.
    switch (format) {
    case 0x40000020:
    case 0x40000060: HlcDacSetByteRouter(node, 0, 3, 3, 3); break;
    case 0x40000030: HlcDacSetByteRouter(node, 0, 1, 2, 3); break;
    case 0x40000040: HlcDacSetByteRouter(node, 0, 1, 1, 1); break;
    case 0x40000050: HlcDacSetByteRouter(node, 0, 2, 2, 2); break;
    default: break;
    }
    return 0;
}

int im_disp_overlay_mode_select(uint32_t node, const _DISP_COM_INFO* info)
{
    if (!info) return 0;
    // Disabled clears bit 0x20 of DAC register 0x9E and writes 0x47 to 0x98. Enabled sets that bit
    // unless Mode is 2 and writes 0x07. Any other Enable value writes nothing.
    if (info->Enable == kDispDisabled) {
        DacWriteRegisterByByte(node, 0x9E, DacReadRegisterByByte(node, 0x9E) & ~0x20u);
        DacWriteRegisterByByte(node, 0x98, 0x47);
    } else if (info->Enable == kDispEnabled) {
        const uint32_t v = DacReadRegisterByByte(node, 0x9E);
        DacWriteRegisterByByte(node, 0x9E, info->Mode == 2 ? v : (v | 0x20));
        DacWriteRegisterByByte(node, 0x98, 0x07);
    }
    return 0;
}

int im_disp_lut(uint32_t node, const _DISP_COM_INFO* info)
{
    if (!info) return 0;
    // Entry i gets i in all three bytes, so entry 0x40 becomes 0x404040.
    if (info->Grey) {
        for (uint32_t i = 0; i < 256; ++i) DacWriteRegisterByLongIndex(node, DAC_PALETTE_DATA, i, i << 16 | i << 8 | i);
        return 0;
    }
    // Mend: a count past 256 read the palette words past their entries.
    const int32_t count = std::min<int32_t>(std::max<int32_t>(info->Count, 0), 256);
    // Lut[0] goes to bits 16-23, Lut[1] to bits 8-15 and Lut[2] to bits 0-7. A negative count
    // writes nothing.
    for (int32_t i = 0; i < count; ++i)
        DacWriteRegisterByLongIndex(node, DAC_PALETTE_DATA, static_cast<uint32_t>(i),
                                    Byte(info->Lut[0][i]) << 16 | Byte(info->Lut[1][i]) << 8 | Byte(info->Lut[2][i]));
    return 0;
}

int im_disp_pan(uint32_t node, const _DISP_COM_INFO* info)
{
    if (!info) return 0;
    // The start address counts 4-pixel units. For width 1024, PanX 8 and PanY 2 it is 256 * 2 + 2
    // = 514 (0x202): CRTC 0x0C gets 2, CRTC 0x0D gets 2, and extension 0 gets 0 in its low nibble.
    const uint32_t pitch = info->Width == 800 ? 960u : static_cast<uint32_t>(info->Width);
    const uint32_t start = (pitch / 4) * static_cast<uint32_t>(info->PanY) + static_cast<uint32_t>(info->PanX) / 4;
    VgaWriteRegisterByByteIndex(node, VGA_CRTC, 0x0C, (start >> 8) & 0xFF);
    VgaWriteRegisterByByteIndex(node, VGA_CRTC, 0x0D, start & 0xFF);
    // The upper nibble of the saved extension register 0 is kept, and start bits 16-19 fill the
    // low nibble.
    VgaWriteRegisterByByteIndex(node, VGA_CRTC_EXT, 0, (Byte(info->SavedCrtcExt0) & 0xF0) | ((start >> 16) & 0x0F));
    return 0;
}

int mp_disp_zoom(uint32_t, uint32_t, const VIDEO_PARAM* video, _DISP_COM_INFO* info)
{
    // Only computes into info and writes no register. The result is -1 on a null argument,
    // otherwise 0.
    if (!video || !info) return -1;
    const TVIDEO_PARAM& v = video->Video;
    const int32_t z = info->ZoomX;
    const auto refreshRowScan = [&] {
        // The row-scan value is ZoomY - 1 ORed with the mode's CRTC 9. A ZoomY of 0 leaves
        // ZoomCrtc[6] as it was.
        if (info->ZoomY) info->ZoomCrtc[6] = (info->ZoomY - 1) | v.Crtc[9];
    };
    // Mend: a negative horizontal zoom divided the timing into wrapped register values; it is taken as none.
    if (z <= 0) {
        refreshRowScan();
        return 0;
    }
    const uint32_t zu = static_cast<uint32_t>(z);
    const uint32_t x1 = Byte(v.CrtcExt[1]);
    const uint32_t c3 = Byte(v.Crtc[3]), c5 = Byte(v.Crtc[5]);

    const uint32_t m = Byte(v.Pclk[0]) & 63, n = Byte(v.Pclk[1]) & 63, p = Byte(v.Pclk[2]) & 3;
    // The mode's pixel clock, (65 - m) * reference / ((65 - n) << p), divided by the horizontal
    // zoom.
    info->ZoomPixelClock = static_cast<int32_t>((65 - m) * kDacReferenceKHz / ((65 - n) << p) / zu);

    // Each horizontal timing is rebuilt from its split bits. Bit 8 of total, blank start and sync
    // start sits in CRTC extension 1 bits 0, 1 and 2; blank end bit 5 sits in CRTC 5 bit 7, and
    // bit 6 in extension 1 bit 6.
    const uint32_t total = Byte(v.Crtc[0]) | (x1 & 1) << 8;
    const uint32_t display = Byte(v.Crtc[1]) + 1;
    const uint32_t blankStart = Byte(v.Crtc[2]) | ((x1 >> 1) & 1) << 8;
    const uint32_t blankEnd = (c3 & 31) | ((c5 >> 7) & 1) << 5 | (x1 & 0x40);
    const uint32_t syncStart = Byte(v.Crtc[4]) | ((x1 >> 2) & 1) << 8;
    const uint32_t syncEnd = c5 & 31;

    // The register holds the total less 5, so 5 is added before dividing and taken off again
    // below. A total of 95 at zoom 2 gives 100 / 2 = 50, and the register gets 45.
    const uint32_t t2 = (total + 5) / zu;
    const uint32_t b2 = blankStart / zu;
    // The blank length is the distance from start to the 7-bit end counter. For start 80, end 18
    // and zoom 2 it is (128 - 80 + 18) & 127 = 66, halved to 33, so the new end is 33 + 40 = 73.
    const uint32_t e2 = ((WrapAbove(blankStart) - blankStart + blankEnd) & 127) / zu + b2;
    const uint32_t s2 = syncStart / zu;
    // The sync width is derived the same way from a 5-bit end counter.
    const uint32_t w2 = ((WrapAbove(syncStart) - syncStart + syncEnd) & 31) / zu;

    const uint32_t t5 = t2 - 5;
    // The zoomed values go back in the same split layout, keeping the untouched bits of CRTC 3
    // (0xE0), CRTC 5 (0x60) and extension 1 (0xB8).
    info->ZoomCrtc[0] = static_cast<int32_t>(t5 & 255);
    info->ZoomCrtc[1] = static_cast<int32_t>((display / zu - 1) & 255);
    info->ZoomCrtc[2] = static_cast<int32_t>(b2 & 255);
    info->ZoomCrtc[3] = static_cast<int32_t>((c3 & 0xE0) | (e2 & 31));
    info->ZoomCrtc[4] = static_cast<int32_t>(s2 & 255);
    info->ZoomCrtc[5] = static_cast<int32_t>(((w2 + s2) & 31) | ((e2 >> 5) & 1) << 7 | (c5 & 0x60));
    info->ZoomCrtcExt1 = static_cast<int32_t>(((t5 >> 8) & 1) | ((b2 >> 8) & 1) << 1 | ((s2 >> 8) & 1) << 2 |
                                              (x1 & 0xB8) | (e2 & 64));
    refreshRowScan();
    return 0;
}

void im_disp_zoom(uint32_t node, const _DISP_COM_INFO* info)
{
    if (!info) return;
    // Nothing is written when both zoom factors equal the current ones. CurrentZoomX and
    // CurrentZoomY are not updated here.
    if (info->ZoomX == info->CurrentZoomX && info->ZoomY == info->CurrentZoomY) return;
    // The screen stays off while the timing, pixel clock and row scan change, and is switched on
    // only after the last write.
    HlcPyxScreenOff(node);
    VgaWriteRegisterByByteIndex(node, VGA_CRTC_EXT, 1, Byte(info->ZoomCrtcExt1));
    for (uint32_t i = 0; i < 6; ++i) VgaWriteRegisterByByteIndex(node, VGA_CRTC, i, Byte(info->ZoomCrtc[i]));
    // Mend: a negative zoomed pixel clock was programmed as a clock of four thousand million kHz.
    HlcDacSetClk(node, PLL_PIXEL, static_cast<uint32_t>(std::max<int32_t>(info->ZoomPixelClock, 0)), 8, 0);
    VgaWriteRegisterByByteIndex(node, VGA_CRTC, 9, Byte(info->ZoomCrtc[6]));
    HlcPyxScreenOn(node);
}

void im_disp_screen_off(uint32_t node)
{
    // Waits for vertical retrace first so the screen goes off between frames; im_disp_screen_on
    // does the same before switching back on.
    HlcPyxWaitVerticalRetrace(node);
    HlcPyxScreenOff(node);
}

void im_disp_screen_on(uint32_t node)
{
    HlcPyxWaitVerticalRetrace(node);
    HlcPyxScreenOn(node);
}

int mp_disp_get_node_id(uint32_t system, uint32_t index, uint32_t* node)
{
    // *node is 0 on every failure path.
    if (node) *node = 0;
    if (system > 14) return -1;
    uint32_t list[256];
    // The count is capped at the array size so the loop never reads past list.
    const uint32_t count = std::min<uint32_t>(HlcGetDisplayHooks().nodeList(list, 256), 256);
    // Display nodes of the system by board number.
    uint32_t found[16] = {};
    uint32_t displays = 0;
    for (uint32_t board = 1; board <= 15; ++board) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t n = list[i];
            // Node numbers carry system + 1 in bits 4-7 and the board in bits 0-3. System 0, board
            // 3 is node 0x13.
            if (((n >> 4) & 0xF) != system + 1 || (n & 0xF) != board) continue;
            const HlcDisplayLink* link = HlcGetDisplayHooks().displayLink(n);
            if (!link || !link->isDisplay) continue;
            found[displays++] = n;
            // Only the first display node found for a board is kept, so found gets at most 15
            // entries, ordered by board.
            break;
        }
    }
    // index picks among display nodes in ascending board order; an index at or past their count
    // gives -1.
    if (index >= displays) return -1;
    if (node) *node = found[index];
    return 0;
}

uint32_t mp_disp_get_mode(const _PCI_FOUND_DEVICE* device, uint32_t* mode)
{
    // Dual screen wins over dual head; single screen is left when neither test holds. The result
    // is both returned and stored in *mode.
    uint32_t result = IM_SINGLE_SCREEN;
    uint32_t base = 0;
    // The display memory base: the frame base of the chip's function 1.  Where the display
    // chip answers on PCI, node open's own rule holds (function 1 of the chip's slot, whose
    // header it saves), over the plain "display chip" of this test.
    if (device && PciConfigReadDword(DefaultAccessType, device->secondaryBus, kPciChipSlot, 1, 0x14, &base) == 0 &&
        IsBoardInDualScreen(base))
        result = IM_DUAL_SCREEN;
    else if (IsDualHeadActive())
        result = IM_DUAL_HEAD;
    if (mode) *mode = result;
    return result;
}

int IsDualHeadActive()
{
    // No display context means not dual head.
    const DisplayContext dc = DisplayCreateContext("DISPLAY");
    if (!dc) return 0;
    int active = 0;
    if (EscapeSupported(dc, kEscapeDisplayLayout)) {
        uint32_t layout[2] = {1, 1};
        // Mend: a driver answering 0 x 0 screens was taken for dual head.
        if (DisplayEscape(dc, kEscapeDisplayLayout, 0, nullptr, sizeof layout, layout) > 0)
            active = static_cast<uint64_t>(layout[0]) * layout[1] > 1;
    }
    DisplayDeleteContext(dc);
    return active;
}

int IsBoardInDualScreen(uint32_t base)
{
    // Result 1 (a separate screen) when the driver shows at least one screen and none of its
    // screen records has this board's base. A failed layout escape counts as one screen.
    const DisplayContext dc = DisplayCreateContext("DISPLAY");
    if (!dc) return 0;
    int separate = 0;
    if (EscapeSupported(dc, kEscapeDisplayLayout)) {
        uint32_t layout[2] = {1, 1};
        uint32_t screens = 1;
        if (DisplayEscape(dc, kEscapeDisplayLayout, 0, nullptr, sizeof layout, layout) > 0)
            screens = layout[0] * layout[1];
        // The screen table holds at most kMaxScreens records.
        // Mend: a driver showing no screen at all made the board a separate screen.
        screens = std::min(screens, kMaxScreens);
        uint32_t table[kMaxScreens][kEscapeScreenRecordBytes / 4] = {};
        separate = screens > 0 ? 1 : 0;
        for (uint32_t i = 0; i < screens; ++i) {
            // A record whose escape fails is skipped, so it counts as not matching.
            if (DisplayEscape(dc, kEscapeScreenInfo, 4, &i, kEscapeScreenRecordBytes, table[i]) <= 0) continue;
            const uint32_t screenBase = table[i][kEscapeScreenRecordBytes / 4 - 1];
            // The base is the record's last 32-bit word. The low four bits are ignored in both
            // values, as PCI memory BARs keep type flags there.
            if ((screenBase & ~0xFu) == (base & ~0xFu)) {
                separate = 0;
                break;
            }
        }
    }
    DisplayDeleteContext(dc);
    return separate;
}
