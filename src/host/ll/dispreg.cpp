/*
 * Reads and writes the registers of a display node's chip and, on top of them, its DAC, VGA and
 * PLL registers. Every access ends in ChipRead or ChipWrite. These go straight to the mapped chip
 * window when the node's link is in direct mode with a window, and through driver requests
 * otherwise. Writes are also copied into the link's shadow, and reads of two offset ranges are
 * answered from it. The DAC and VGA accessors turn register numbers into index and data byte
 * sequences, so an index write must directly precede its data access. The PLL functions compute M,
 * N and P for a frequency, program them through the DAC's PLL address register, and poll for lock.
 */
#include "dispreg.h"

#include "disphooks.h"
#include "driverreq.h"
#include "hwaccess.h"
#include "w32thread.h"
#include "w32time.h"

namespace {

HlcDisplayLink* Link(uint32_t node)
{
    // Looked up afresh on every access; null for a node without a display link.
    return HlcGetDisplayHooks().displayLink(node);
}

bool Direct(const HlcDisplayLink* link)
{
    // Mend: a node in direct mode without a mapped chip window had its registers accessed at address 0; the driver serves it.
    return link->accessMode == 1 && link->chipRegs != 0;
}

// Reads of these ranges are answered from the shadow.
bool ShadowAnswers(uint32_t offset)
{
    // Only these two ranges are read from the shadow. Other shadowed bytes are stored on write but
    // still read from the chip.
    return (offset >= 0x1C00 && offset <= 0x1DFF) || (offset >= 0x1E80 && offset <= 0x1EBF);
}

bool InShadow(uint32_t offset, uint32_t width)
{
    // The whole access must fit inside the shadow, so a 4-byte access starting at its last byte is
    // rejected.
    return offset >= kPyxShadowFirst && offset + width <= kPyxShadowFirst + kPyxShadowBytes;
}

void ShadowStore(HlcDisplayLink* link, uint32_t offset, uint32_t width, uint32_t value)
{
    // Stores little-endian, with the low byte of value at the lowest offset. A link without a
    // shadow stores nothing.
    if (!link->shadow || !InShadow(offset, width)) return;
    for (uint32_t i = 0; i < width; ++i)
        link->shadow[offset - kPyxShadowFirst + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t ShadowAnswer(const HlcDisplayLink* link, uint32_t offset, uint32_t width, uint32_t value)
{
    if (!link->shadow || !ShadowAnswers(offset) || !InShadow(offset, width)) return value;
    uint32_t v = 0;
    // Assembles from the highest offset down, so bytes 0x34 then 0x12 read back as 0x1234,
    // matching ShadowStore.
    for (uint32_t i = width; i-- > 0;) v = (v << 8) | link->shadow[offset - kPyxShadowFirst + i];
    return v;
}

uint32_t ChipRead(uint32_t node, uint32_t offset, uint32_t width)
{
    HlcDisplayLink* link = Link(node);
    if (!link) return 0;
    // The offset is kept inside the 64 KiB window and aligned down to the width, so a 4-byte
    // access at 0x1C03 reads 0x1C00. The widths passed are 1, 2 or 4.
    offset &= 0xFFFFu;
    offset &= ~(width - 1);
    uint32_t value = 0;
    // Mend: a driver request that never completed hung the display; it is given up after the communication time-out.
    if (Direct(link)) {
        value = width == 1 ? HwRead8(link->chipRegs, offset)
                : width == 2 ? HwRead16(link->chipRegs, offset)
                             : HwRead32(link->chipRegs, offset);
    } else if (width == 1) {
        uint8_t v = 0;
        // A failed driver read leaves the value 0.
        if (HlcDrvChipRead8(link->device, link->overlapped, offset, &v)) value = v;
    } else if (width == 2) {
        uint16_t v = 0;
        if (HlcDrvChipRead16(link->device, link->overlapped, offset, &v)) value = v;
    } else {
        uint32_t v = 0;
        if (HlcDrvChipRead32(link->device, link->overlapped, offset, &v)) value = v;
    }
    // The chip is read even when the shadow supplies the answer.
    return ShadowAnswer(link, offset, width, value);
}

void ChipWrite(uint32_t node, uint32_t offset, uint32_t width, uint32_t value)
{
    HlcDisplayLink* link = Link(node);
    if (!link) return;
    offset &= 0xFFFFu;
    offset &= ~(width - 1);
    // Masking before the shadow copy means only the bytes actually written reach the shadow; a
    // width-1 value keeps bits 0-7.
    if (width < 4) value &= (1u << (8 * width)) - 1u;
    // The shadow is updated before the hardware write and regardless of whether the driver request
    // succeeds.
    ShadowStore(link, offset, width, value);
    if (Direct(link)) {
        if (width == 1)
            HwWrite8(link->chipRegs, offset, static_cast<uint8_t>(value));
        else if (width == 2)
            HwWrite16(link->chipRegs, offset, static_cast<uint16_t>(value));
        else
            HwWrite32(link->chipRegs, offset, value);
    } else if (width == 1) {
        HlcDrvChipWrite8(link->device, link->overlapped, offset, static_cast<uint8_t>(value));
    } else if (width == 2) {
        HlcDrvChipWrite16(link->device, link->overlapped, offset, static_cast<uint16_t>(value));
    } else {
        HlcDrvChipWrite32(link->device, link->overlapped, offset, value);
    }
}

// Pauses on the library clock, so that a machine on a virtual clock ends the pause at once.
void Pause(double seconds)
{
    // Sleeps again until the library clock reaches the end, in case a sleep returns early.
    const double end = HwClockSeconds() + seconds;
    do
        HwSleep(end - HwClockSeconds());
    while (HwClockSeconds() < end);
}

uint32_t PllDataRegister(uint32_t select)
{
    // Any other select gives 0, which the PLL functions treat as an unknown PLL.
    switch (select) {
    case PLL_PIXEL: return DAC_PIXEL_PLL_DATA;
    case PLL_MEMORY: return DAC_MEMORY_PLL_DATA;
    case PLL_LOOP: return DAC_LOOP_PLL_DATA;
    default: return 0;
    }
}

void PllAddress(uint32_t node, uint32_t address)
{
    // The PLL address picks which PLL byte the next data-register access reaches.
    DacWriteRegisterByByte(node, DAC_PLL_ADDRESS, address);
}

// Reprograms one PLL: its control word (at controlAddress) cleared, then N (with the
// enable bit), M and P with the control bits pBits, from the PLL's first address on, and
// waits for the lock. 2 when it did not lock, else 0.
uint32_t ProgramPll(uint32_t node, uint32_t pll, uint32_t controlAddress, uint32_t dataRegister, uint32_t n,
                    uint32_t m, uint32_t p, uint32_t pBits)
{
    PllAddress(node, controlAddress);
    DacWriteRegisterByByte(node, dataRegister, 0);
    PllAddress(node, pll);
    DacWriteRegisterByByte(node, dataRegister, (n & 0x3F) | 0x80);
    DacWriteRegisterByByte(node, dataRegister, m & 0x3F);
    DacWriteRegisterByByte(node, dataRegister, (p & 3) | pBits);
    // Any non-zero lock-wait result is reported as 2.
    return HlcDacWaitPllLock(node, pll) != 0 ? 2 : 0;
}

// Byte of the DAC direct register r.
uint32_t DacDirectRead(uint32_t node, uint32_t reg)
{
    return PyxReadRegisterByByte(node, PYX_DAC_BASE + reg);
}
void DacDirectWrite(uint32_t node, uint32_t reg, uint32_t value)
{
    PyxWriteRegisterByByte(node, PYX_DAC_BASE + reg, value);
}

uint32_t IndexedRead(uint32_t node, uint32_t index)
{
    // Two separate byte accesses: the index write must come directly before the data access.
    PyxWriteRegisterByByte(node, PYX_DAC_INDEX, index);
    return PyxReadRegisterByByte(node, PYX_DAC_DATA);
}
void IndexedWrite(uint32_t node, uint32_t index, uint32_t value)
{
    PyxWriteRegisterByByte(node, PYX_DAC_INDEX, index);
    PyxWriteRegisterByByte(node, PYX_DAC_DATA, value);
}

// Cursor RAM address bits 8-9 go to bits 2-3 of the cursor control register.
void CursorRamHighBits(uint32_t node, uint32_t index)
{
    const uint32_t control = IndexedRead(node, DAC_CURSOR_CONTROL & 127);
    // The indexed-register flag is stripped from the control's number. For index 0x2C5, (0x2C5 >>
    // 6) & 0x0C = 8, so bits 2-3 hold 2, which is index bits 8-9.
    IndexedWrite(node, DAC_CURSOR_CONTROL & 127, (control & ~0x0Cu) | ((index >> 6) & 0x0Cu));
}

uint32_t ReadTriple(uint32_t node, uint32_t dataRegister)
{
    // Three successive reads of one data register return an entry's three bytes, packed first byte
    // highest.
    const uint32_t first = DacDirectRead(node, dataRegister);
    const uint32_t second = DacDirectRead(node, dataRegister);
    const uint32_t third = DacDirectRead(node, dataRegister);
    return first << 16 | second << 8 | third;
}

void WriteTriple(uint32_t node, uint32_t dataRegister, uint32_t value)
{
    DacDirectWrite(node, dataRegister, (value >> 16) & 0xFF);
    DacDirectWrite(node, dataRegister, (value >> 8) & 0xFF);
    DacDirectWrite(node, dataRegister, value & 0xFF);
}

uint32_t CrtcBase(uint32_t node)
{
    // Bit 0 of the VGA miscellaneous output register selects the colour CRTC address when set and
    // the mono address otherwise.
    return (PyxReadRegisterByByte(node, VGA_MISC_READ) & 1) ? VGA_CRTC : VGA_CRTC_MONO;
}

void VgaMisc(uint32_t node, uint32_t value)
{
    // Goes through the VGA_MISC_READ case of the VGA writer, which sends the value to the write
    // address.
    VgaWriteRegisterByByte(node, VGA_MISC_READ, value);
}

} // namespace

// ---------------------------------------------------------------- chip registers

uint32_t PyxReadRegisterByByte(uint32_t node, uint32_t offset)
try {
    // The six chip accessors differ only in width and direction.
    return ChipRead(node, offset, 1);
}
HLC_EXPORT_CATCH(PyxReadRegisterByByte)
uint32_t PyxReadRegisterByShort(uint32_t node, uint32_t offset)
try {
    return ChipRead(node, offset, 2);
}
HLC_EXPORT_CATCH(PyxReadRegisterByShort)
uint32_t PyxReadRegisterByLong(uint32_t node, uint32_t offset)
try {
    return ChipRead(node, offset, 4);
}
HLC_EXPORT_CATCH(PyxReadRegisterByLong)
void PyxWriteRegisterByByte(uint32_t node, uint32_t offset, uint32_t value)
try {
    ChipWrite(node, offset, 1, value);
}
HLC_EXPORT_CATCH(PyxWriteRegisterByByte)
void PyxWriteRegisterByShort(uint32_t node, uint32_t offset, uint32_t value)
try {
    ChipWrite(node, offset, 2, value);
}
HLC_EXPORT_CATCH(PyxWriteRegisterByShort)
void PyxWriteRegisterByLong(uint32_t node, uint32_t offset, uint32_t value)
try {
    ChipWrite(node, offset, 4, value);
}
HLC_EXPORT_CATCH(PyxWriteRegisterByLong)

// ---------------------------------------------------------------- DAC

uint32_t DacReadRegisterByLongIndex(uint32_t node, uint32_t reg, uint32_t index)
try {
    // Only the low byte of reg counts. With DAC_INDEXED set it is read through the index and data
    // pair using its low 7 bits, except 0xFF, which is used whole.
    reg &= 0xFF;
    if (reg & DAC_INDEXED) return IndexedRead(node, reg == 0xFF ? 0xFF : (reg & 127));
    if (reg == DAC_PALETTE_DATA) {
        // Only the low byte of index selects the palette entry, whose three bytes are read after
        // the read address is set.
        DacDirectWrite(node, DAC_PALETTE_READ, index & 0xFF);
        return ReadTriple(node, DAC_PALETTE_DATA);
    }
    if (reg == DAC_CURSOR_RAM) {
        // Cursor RAM indexes above 255 need the high bits in the cursor control register before
        // the low byte is set.
        CursorRamHighBits(node, index);
        DacDirectWrite(node, DAC_PALETTE_READ, index & 0xFF);
        return DacDirectRead(node, DAC_CURSOR_RAM);
    }
    if (reg >= DAC_CURSOR_COLOUR_FIRST && reg <= DAC_CURSOR_COLOUR_LAST) {
        // The colour register's number, less bit 6, is the colour read address.
        DacDirectWrite(node, DAC_COLOUR_READ, reg & 191);
        return ReadTriple(node, DAC_COLOUR_DATA);
    }
    return DacDirectRead(node, reg);
}
HLC_EXPORT_CATCH(DacReadRegisterByLongIndex)

uint32_t DacReadRegisterByByte(uint32_t node, uint32_t reg)
try {
    // Triple registers are truncated to their last byte: a palette entry 0x102030 reads as 0x30.
    return DacReadRegisterByLongIndex(node, reg, 0) & 0xFF;
}
HLC_EXPORT_CATCH(DacReadRegisterByByte)

uint32_t DacReadRegisterByLong(uint32_t node, uint32_t reg)
try {
    return DacReadRegisterByLongIndex(node, reg, 0);
}
HLC_EXPORT_CATCH(DacReadRegisterByLong)

void DacWriteRegisterByLongIndex(uint32_t node, uint32_t reg, uint32_t index, uint32_t value)
try {
    reg &= 0xFF;
    if (reg & DAC_INDEXED) {
        // Indexed writes carry one byte.
        IndexedWrite(node, reg & 127, value & 0xFF);
    } else if (reg == DAC_PALETTE_DATA) {
        DacDirectWrite(node, DAC_PALETTE_WRITE, index & 0xFF);
        WriteTriple(node, DAC_PALETTE_DATA, value);
    } else if (reg == DAC_CURSOR_RAM) {
        CursorRamHighBits(node, index);
        DacDirectWrite(node, DAC_PALETTE_WRITE, index & 0xFF);
        DacDirectWrite(node, DAC_CURSOR_RAM, value & 0xFF);
    } else if (reg >= DAC_CURSOR_COLOUR_FIRST && reg <= DAC_CURSOR_COLOUR_LAST) {
        DacDirectWrite(node, DAC_COLOUR_WRITE, reg & 191);
        WriteTriple(node, DAC_COLOUR_DATA, value);
    } else {
        DacDirectWrite(node, reg, value & 0xFF);
    }
}
HLC_EXPORT_CATCH(DacWriteRegisterByLongIndex)

void DacWriteRegisterByByte(uint32_t node, uint32_t reg, uint32_t value)
try {
    // As value is masked first, a triple register written here gets 0, 0 and then the byte.
    DacWriteRegisterByLongIndex(node, reg, 0, value & 0xFF);
}
HLC_EXPORT_CATCH(DacWriteRegisterByByte)

void DacWriteRegisterByLong(uint32_t node, uint32_t reg, uint32_t value)
try {
    DacWriteRegisterByLongIndex(node, reg, 0, value);
}
HLC_EXPORT_CATCH(DacWriteRegisterByLong)

// ---------------------------------------------------------------- VGA

uint32_t VgaReadRegisterByByteIndex(uint32_t node, uint32_t offset, uint32_t index)
try {
    switch (offset) {
    case VGA_ATTRIBUTE: {
        // Reading input status 1 resets the attribute flip-flop, so the next attribute write is
        // taken as the index.
        const uint32_t status = PyxReadRegisterByByte(node, VGA_STATUS1);
        PyxWriteRegisterByByte(node, VGA_ATTRIBUTE, index);
        const uint32_t data = PyxReadRegisterByByte(node, VGA_ATTRIBUTE + 1);
        // The second status read resets the flip-flop again, and the earlier status value with bit
        // 0x20 set is then written as the attribute index.
        PyxReadRegisterByByte(node, VGA_STATUS1);
        PyxWriteRegisterByByte(node, VGA_ATTRIBUTE, status | 0x20);
        return data;
    }
    case VGA_SEQUENCER:
    case VGA_GRAPHICS:
    case VGA_CRTC_EXT:
        // These blocks take the index at offset and the data at offset + 1.
        PyxWriteRegisterByByte(node, offset, index);
        return PyxReadRegisterByByte(node, offset + 1);
    case VGA_CRTC: {
        const uint32_t base = CrtcBase(node);
        PyxWriteRegisterByByte(node, base, index);
        return PyxReadRegisterByByte(node, base + 1);
    }
    case VGA_STATUS1:
        // Status 1 is read at the colour or mono address, chosen by the misc bit like the CRTC.
        return PyxReadRegisterByByte(node, (PyxReadRegisterByByte(node, VGA_MISC_READ) & 1) ? VGA_STATUS1
                                                                                          : VGA_STATUS1_MONO);
    default:
        // Other offsets are plain byte reads; index is ignored.
        return PyxReadRegisterByByte(node, offset);
    }
}
HLC_EXPORT_CATCH(VgaReadRegisterByByteIndex)

uint32_t VgaReadRegisterByByte(uint32_t node, uint32_t offset)
try {
    return VgaReadRegisterByByteIndex(node, offset, 0);
}
HLC_EXPORT_CATCH(VgaReadRegisterByByte)

void VgaWriteRegisterByByteIndex(uint32_t node, uint32_t offset, uint32_t index, uint32_t value)
try {
    switch (offset) {
    case VGA_ATTRIBUTE: {
        const uint32_t status = PyxReadRegisterByByte(node, VGA_STATUS1);
        PyxWriteRegisterByByte(node, VGA_ATTRIBUTE, index);
        PyxWriteRegisterByByte(node, VGA_ATTRIBUTE, value);
        PyxReadRegisterByByte(node, VGA_STATUS1);
        PyxWriteRegisterByByte(node, VGA_ATTRIBUTE, status | 0x20);
        break;
    }
    case VGA_SEQUENCER:
    case VGA_GRAPHICS:
    case VGA_CRTC_EXT:
        PyxWriteRegisterByByte(node, offset, index);
        PyxWriteRegisterByByte(node, offset + 1, value);
        break;
    case VGA_CRTC: {
        const uint32_t base = CrtcBase(node);
        // CRTC registers 0-7 are write-protected by bit 7 of CRTC 0x11, which is cleared before
        // such a write and left cleared.
        if (index < 8) {
            PyxWriteRegisterByByte(node, base, 0x11);
            const uint32_t protect = PyxReadRegisterByByte(node, base + 1);
            PyxWriteRegisterByByte(node, base + 1, protect & 0x7F);
        }
        PyxWriteRegisterByByte(node, base, index);
        PyxWriteRegisterByByte(node, base + 1, value);
        break;
    }
    case VGA_FEATURE_READ:
        // Feature control is written at the same colour or mono address as status 1.
        PyxWriteRegisterByByte(node, (PyxReadRegisterByByte(node, VGA_MISC_READ) & 1) ? VGA_STATUS1 : VGA_STATUS1_MONO,
                               value);
        break;
    case VGA_MISC_READ:
        PyxWriteRegisterByByte(node, VGA_MISC_WRITE, value);
        break;
    default:
        PyxWriteRegisterByByte(node, offset, value);
        break;
    }
}
HLC_EXPORT_CATCH(VgaWriteRegisterByByteIndex)

void VgaWriteRegisterByByte(uint32_t node, uint32_t offset, uint32_t value)
try {
    VgaWriteRegisterByByteIndex(node, offset, 0, value);
}
HLC_EXPORT_CATCH(VgaWriteRegisterByByte)

// ---------------------------------------------------------------- PLLs

uint32_t HlcDacCalculFMNP(uint32_t kHz, uint32_t* m, uint32_t* n, uint32_t* p)
try {
    // Mend: 0 kHz doubled without end; it is taken as the lowest clock.
    uint32_t f = kHz == 0 ? kDacMinimumKHz : kHz;
    // The target is doubled until it reaches 114550 kHz, counting doublings in post. For 25175
    // kHz: 50350, 100700, then 201400 with post 3.
    uint32_t post = 0;
    while (f < 114550) {
        f *= 2;
        ++post;
    }
    // Doubling can overshoot: 56000 kHz becomes 224000 with post 2, which falls back to post 1 and
    // a target of 114550.
    if (f > 220000) {
        if (post > 0) --post;
        f = 114550;
    }
    uint32_t bestM = 0, bestN = 0, bestError = 220000;
    // Tries N from 63 down to 46 and derives M for each; M equal to 63 is never taken. On equal
    // error the higher N, found first, is kept.
    for (uint32_t nn = 63; nn >= 46; --nn) {
        const uint32_t mm = 65 - ((65 - nn) * f + 57272) / kDacReferenceKHz;
        if (mm == 63) continue;
        const uint32_t reached = (65 - mm) * kDacReferenceKHz / (65 - nn);
        const uint32_t error = reached > f ? reached - f : f - reached;
        if (error < bestError) {
            bestError = error;
            bestM = mm;
            bestN = nn;
        }
    }
    if (m) *m = bestM;
    if (n) *n = bestN;
    if (p) *p = post;
    // The frequency the chosen M, N and post actually give, which may differ from the request.
    return (65 - bestM) * kDacReferenceKHz / ((65 - bestN) << post);
}
HLC_EXPORT_CATCH(HlcDacCalculFMNP)

uint32_t HlcDacWaitPllLock(uint32_t node, uint32_t select)
try {
    const uint32_t data = PllDataRegister(select);
    // An unknown PLL gives 1 at once.
    if (!data) return 1;
    Pause(0.010);
    // After a 10 ms settle, the address select | 0x3F exposes the status, which is polled up to
    // 1000 times at 10 µs apart. Result 0 on lock, 2 if it never locks.
    PllAddress(node, select | 0x3F);
    for (int i = 0; i < 1000; ++i) {
        Pause(10e-6);
        if (DacReadRegisterByByte(node, data) & PLL_STATUS_LOCKED) return 0;
    }
    return 2;
}
HLC_EXPORT_CATCH_AS(HlcDacWaitPllLock, 2)

uint32_t HlcDacSetClk(uint32_t node, uint32_t select, uint32_t kHz, uint32_t bitsPerPixel, uint32_t busMode)
try {
    // Clocks below the minimum are raised to it. The result is 0 when set, 1 for an unknown PLL,
    // and 2 when any lock wait failed, though programming still goes on.
    if (kHz < kDacMinimumKHz) kHz = kDacMinimumKHz;
    // Mend: a clock that did not lock was reported as set; the result is then 2.
    uint32_t m = 0, n = 0, p = 0;
    const uint32_t reached = HlcDacCalculFMNP(kHz, &m, &n, &p);
    const uint32_t misc = VgaReadRegisterByByte(node, VGA_MISC_READ);
    uint32_t result = 0;

    if (select == PLL_PIXEL) {
        // Sets both VGA clock-select bits (2-3) of the misc register, which the pixel path leaves
        // set.
        VgaMisc(node, misc | 0x0C);
        // The pixel and loop control bytes at 0xEE are cleared before N, M and P are written at
        // 0xFC.
        PllAddress(node, 0xEE);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, 0);
        DacWriteRegisterByByte(node, DAC_LOOP_PLL_DATA, 0);
        PllAddress(node, 0xFC);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, n | 0xC0);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, m & 0x3F);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, (p & 3) | 0xF0);
        if (HlcDacWaitPllLock(node, PLL_PIXEL) != 0) result = 2;

        // Loop clock for the pixel bus width.
        // Mend: 0 bits per pixel divided the loop clock by zero; it is taken as the 8 every caller passes.
        if (bitsPerPixel == 0) bitsPerPixel = 8;
        uint32_t loopN, loopM, k, f;
        // At 24 bpp, busMode 1 uses loop N 0xB9, so k = 715000 - 11000 * 57 = 88000; otherwise
        // 0xBD gives 44000. f is three times the reached clock in MHz.
        if (bitsPerPixel == 24) {
            loopN = busMode == 1 ? 0xB9 : 0xBD;
            loopM = 0xBE;
            k = 715000 - 11000 * (loopN & 0x3F);
            f = 3 * (reached / 1000);
        } else {
            // At 8 bpp and busMode 0, loop N is 65 - 128 / 8 = 49 and k = 178750 - 2750 * 49 =
            // 44000.
            loopN = 65 - (busMode == 1 ? 256 : 128) / bitsPerPixel;
            loopM = 0x3D;
            k = 178750 - 2750 * loopN;
            f = reached / 1000;
        }
        // A reached clock below 1 MHz gives f 0, so r is 0 and loop P is 0.
        const uint32_t r = f ? k / f : 0;
        uint32_t loopP, extra = 0;
        if (r < 201)
            loopP = 0;
        else if (r < 401)
            loopP = 1;
        else if (r < 801)
            loopP = 2;
        else if (r < 1601)
            loopP = 3;
        else {
            // With k 44000 and 25175 kHz, r = 44000 / 25 = 1760, so loop P is 3 and the extra
            // divider is 1760 / 1600 = 1.
            loopP = 3;
            // Mend: a divider above 7 changed the register's other bits.
            extra = (r / 1600) & 7;
        }
        const uint32_t b9 = DacReadRegisterByByte(node, 0xB9);
        // Register 0xB9 gets the extra divider in bits 0-2 and bit 0x20 set; its other bits are
        // kept.
        DacWriteRegisterByByte(node, 0xB9, (b9 & 0xF8) | extra | 0x20);
        loopN |= 0xC0;
        // 36 bpp adds bit 8 to loop P.
        if (bitsPerPixel == 36) loopP |= 8;
        loopP |= 0xF0;
        PllAddress(node, 0xCF);
        DacWriteRegisterByByte(node, DAC_LOOP_PLL_DATA, loopN);
        DacWriteRegisterByByte(node, DAC_LOOP_PLL_DATA, loopM);
        DacWriteRegisterByByte(node, DAC_LOOP_PLL_DATA, loopP);
        // The same loop P byte is written again at address 0xEF.
        PllAddress(node, 0xEF);
        DacWriteRegisterByByte(node, DAC_LOOP_PLL_DATA, loopP);
    } else if (select == PLL_MEMORY) {
        // The memory clock is switched over through the pixel PLL, whose values are kept.
        PllAddress(node, 0xFC);
        // The saved N, M and P are whole bytes and are restored at the end through ProgramPll,
        // which replaces their upper control bits with its own.
        const uint32_t savedN = DacReadRegisterByByte(node, DAC_PIXEL_PLL_DATA);
        PllAddress(node, 0xFD);
        const uint32_t savedM = DacReadRegisterByByte(node, DAC_PIXEL_PLL_DATA);
        PllAddress(node, 0xFE);
        const uint32_t savedP = DacReadRegisterByByte(node, DAC_PIXEL_PLL_DATA);

        PllAddress(node, 0xFE);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, 0);
        PllAddress(node, 0xFC);
        // The pixel PLL temporarily runs at the memory clock's values.
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, n | 0xC0);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, m & 0x3F);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, (p & 3) | 0xB0);
        if (HlcDacWaitPllLock(node, PLL_PIXEL) != 0) result = 2;

        // With the misc clock select set to 0x0F and DAC register 0x9A set to 5 during the
        // switch-over, P is rewritten with 0x40 and then 0xF0 before the second lock wait.
        VgaMisc(node, 0x0F);
        DacWriteRegisterByByte(node, 0x9A, 5);
        PllAddress(node, 0xFE);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, (p & 3) | 0x40);
        PllAddress(node, 0xFE);
        DacWriteRegisterByByte(node, DAC_PIXEL_PLL_DATA, (p & 3) | 0xF0);
        if (HlcDacWaitPllLock(node, PLL_PIXEL) != 0) result = 2;

        const uint32_t x = DacReadRegisterByByte(node, 0xB9);
        // Bits 3-4 of register 0xB9 are changed in this order before and after the memory PLL is
        // programmed. The memory PLL's control word is at 0xFB.
        DacWriteRegisterByByte(node, 0xB9, x & 0xE7);
        DacWriteRegisterByByte(node, 0xB9, (x & 0xEF) | 8);
        if (ProgramPll(node, PLL_MEMORY, 0xFB, DAC_MEMORY_PLL_DATA, n, m, p, 0xB0) != 0) result = 2;
        DacWriteRegisterByByte(node, 0xB9, (x & 0xF7) | 0x10);
        DacWriteRegisterByByte(node, 0xB9, x | 0x18);

        // The saved misc value and 0x9A = 7 are restored before the pixel PLL gets its saved
        // values back.
        VgaMisc(node, misc);
        DacWriteRegisterByByte(node, 0x9A, 7);
        if (ProgramPll(node, PLL_PIXEL, 0xFE, DAC_PIXEL_PLL_DATA, savedN, savedM, savedP, 0xF0) != 0) result = 2;
    } else {
        // An unknown PLL is not programmed, but the misc register has been read and the final
        // pause still runs.
        result = 1;
    }
    Pause(0.010);
    return result;
}
HLC_EXPORT_CATCH_AS(HlcDacSetClk, 2)

void HlcDacReadFreqParam(uint32_t node, uint32_t select, uint32_t* m, uint32_t* n, uint32_t* p)
try {
    const uint32_t data = PllDataRegister(select);
    // An unknown PLL leaves the outputs untouched; null outputs are skipped.
    if (!data) return;
    PllAddress(node, select);
    const uint32_t nn = DacReadRegisterByByte(node, data);
    // N, M and P sit at the PLL's address, address | 0x15 and address | 0x2A. The status at | 0x3F
    // is selected and read afterwards, its value unused.
    PllAddress(node, select | 0x15);
    const uint32_t mm = DacReadRegisterByByte(node, data);
    PllAddress(node, select | 0x2A);
    const uint32_t pp = DacReadRegisterByByte(node, data);
    PllAddress(node, select | 0x3F);
    DacReadRegisterByByte(node, data);
    // The outputs are raw bytes, control bits included.
    if (m) *m = mm;
    if (n) *n = nn;
    if (p) *p = pp;
}
HLC_EXPORT_CATCH(HlcDacReadFreqParam)

uint32_t HlcDacWriteFreqParam(uint32_t node, uint32_t select, uint32_t m, uint32_t n, uint32_t p)
try {
    const uint32_t data = PllDataRegister(select);
    if (!data) return 1;
    PllAddress(node, select);
    // n, m and p are written unmasked.
    DacWriteRegisterByByte(node, data, n);
    PllAddress(node, select | 0x15);
    DacWriteRegisterByByte(node, data, m);
    PllAddress(node, select | 0x2A);
    // For the pixel PLL, P goes to address 0xFE with control bits 0xF0; other PLLs take P at
    // select | 0x2A with 0xB0.
    if (select == PLL_PIXEL) {
        PllAddress(node, 0xFE);
        DacWriteRegisterByByte(node, data, p | 0xF0);
    } else {
        DacWriteRegisterByByte(node, data, p | 0xB0);
    }
    // The lock result passes through: 0 locked, 2 not locked.
    return HlcDacWaitPllLock(node, select);
}
HLC_EXPORT_CATCH_AS(HlcDacWriteFreqParam, 2)
