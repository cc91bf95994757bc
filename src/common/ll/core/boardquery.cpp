// Board identification, the board processor's start, the SDRAM heap and address
// conversion between the host, the PCI bus and the board processor.
#include "heap.h"
#include "hwlock.h"
#include "hosthooks.h"
#include "hwaccess.h"
#include "regmap/display_regs.h"
#include "halcyraini.h"
#include "nodelist.h"
#include "nodeopen.h"
#include "pci.h"
#include "sysdma.h"

#include <cstring>

namespace {


// Looks up the node's resource record, hands it back through record even when it is null, and
// returns its node state, or null without a record; callers test only the returned state, so a
// non-null state means the record is there too.
_NODE_ST* State(uint32_t node, _NODE_MAIN_RESOURCE_ST** record)
{
    _NODE_MAIN_RESOURCE_ST* r = mp_sys_node_resource_ptr(node);
    *record = r;
    return r ? r->nodeState : nullptr;
}

// Bus base of the primary Orlo's window (its top five bits).
uint32_t BusBase(const _NODE_ST* s)
{
    return s->orlo[0].base & kOrloBarAlign;
}

// True when address lies in [start, start + size). The end is summed in 64 bits so a window
// reaching 4 GiB does not wrap, and a zero size contains nothing; e.g. start 0xFFF00000 with size
// 0x100000 accepts 0xFFFFFFFF.
bool Inside(uint32_t address, uint32_t start, uint32_t size)
{
    return size && address >= start && static_cast<uint64_t>(address) < static_cast<uint64_t>(start) + size;
}

// The processor window of a second-family board starts here above the bus base.
uint32_t ModelFiveOffset(uint32_t size)
{
    // A 2 MiB window (0x200000) begins at 0x3300000 and any other size at 0x3200000; the callers
    // let only 2 and 4 MiB through.
    return size == 0x200000 ? 0x3300000 : 0x3200000;
}

} // namespace

// ---------------------------------------------------------------- board queries

uint32_t mp_sys_external_board_id(_NODE_MAIN_RESOURCE_ST* record)
try {
    // Reads through the primary Orlo when it has both registers and port, else through the display
    // Orlo; with neither pair the board reports kModuleNoPort.
    if (!record) return kModuleNoPort;
    uint32_t regs = 0, port = 0;
    if (record->primaryRegs && record->primaryPort) {
        regs = record->primaryRegs;
        port = record->primaryPort;
    } else if (record->displayRegs && record->displayPort) {
        regs = record->displayRegs;
        port = record->displayPort;
    } else {
        return kModuleNoPort;
    }
    // The port option bit is cleared on the chosen Orlo, and also on the display Orlo when the
    // primary one was chosen, before the port is read; only the chosen Orlo's bit is put back,
    // from the saved value.
    const uint32_t option = HwRead32(regs, kOrloStatus);
    HwWrite32(regs, kOrloStatus, option & ~kStatusPortOption);
    if (regs == record->primaryRegs && record->displayRegs)
        HwWrite32(record->displayRegs, kOrloStatus, HwRead32(record->displayRegs, kOrloStatus) & ~kStatusPortOption);
    uint32_t value = 0;
    // The port is read sixteen times and only the last value is kept; its low byte selects the
    // module code below, and bytes not listed give kModuleUnknown.
    for (int i = 0; i < 16; ++i) value = HwRead32(port, 0);
    HwWrite32(regs, kOrloStatus, (HwRead32(regs, kOrloStatus) & ~kStatusPortOption) | (option & kStatusPortOption));
    switch (value & 0xFF) {
    case 24: return 34;
    case 28: return 2;
    case 32:
    case 253: return 4;
    case 33: return 6;
    case 127: return 128;
    case 252: return 5;
    case 254: return 1;
    case 255: return kModuleNone;
    default: return kModuleUnknown;
    }
}
HLC_EXPORT_CATCH(mp_sys_external_board_id)

const TProductIdSt ProductId[24] = {
    {{0x02, 0xFF, 0x80}, 0, 4},    {{0x06, 0xFF, 0x00}, 0, 4},    {{0x04, 0xFF, 0x00}, 0, 4},
    {{0x08, 0xFF, 0x00}, 0, 4},    {{0x02, 0xFF, 0x80}, 1, 2},    {{0x02, 0xFF, 0x00}, 1, 2},
    {{0x06, 0xFF, 0x00}, 1, 2},    {{0x04, 0xFF, 0x00}, 1, 1},    {{0x04, 0xFF, 0x01}, 1, 1},
    {{0x04, 0xFF, 0x03}, 1, 1},    {{0x04, 0xFF, 0x04}, 1, 1},    {{0x04, 0xFF, 0x05}, 1, 1},
    {{0x08, 0xFF, 0x01}, 0xFF, 3}, {{0x04, 0xFF, 0x01}, 0, 3},    {{0x08, 0xFF, 0x03}, 0xFF, 6},
    {{0x08, 0xFF, 0x04}, 0xFF, 6}, {{0x08, 0xFF, 0x05}, 0xFF, 6}, {{0x04, 0xFF, 0x03}, 0, 6},
    {{0x04, 0xFF, 0x04}, 0, 6},    {{0x04, 0xFF, 0x05}, 0, 6},    {{0x08, 0xFF, 0x06}, 0xFF, 7},
    {{0x04, 0xFF, 0x06}, 0, 7},    {{0xFF, 0x01, 0x02}, 0xFF, 5}, {{0xFF, 0x01, 0x22}, 0xFF, 5},
};

// Walks ProductId in order and returns the product of the first row whose processor and three id
// bytes match; 0xFF in a row matches any value. The id bytes are read at byte offsets 4 to 6 of
// the device record, and with no match or a null device the result is IM_DEV_HALCYRA_UNDEF.
uint32_t mp_sys_get_product_id(const _PCI_FOUND_DEVICE* device, uint32_t processor)
try {
    if (!device) return IM_DEV_HALCYRA_UNDEF;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(device);
    for (const TProductIdSt& row : ProductId) {
        bool match = row.processor == 0xFF || row.processor == processor;
        for (int i = 0; i < 3 && match; ++i) match = row.id[i] == 0xFF || row.id[i] == bytes[4 + i];
        if (match) return row.product;
    }
    return IM_DEV_HALCYRA_UNDEF;
}
HLC_EXPORT_CATCH(mp_sys_get_product_id)

uint32_t mp_sys_get_board_mem_size(uint32_t model, const void* config)
try {
    // For this model the first config byte decides: bits of mask 29 all clear give 2 MiB, exactly
    // 16 gives 4 MiB, otherwise the bits of mask 13 pick 8, 32 or 16 MiB or 0x3FFF000, and any
    // other pattern gives 0.
    if (!config) return 0;
    if (model == IM_DEV_SORVIK_II_DIG) {
        const uint8_t c = *static_cast<const uint8_t*>(config);
        if ((c & 29) == 0) return 0x200000;
        if ((c & 29) == 16) return 0x400000;
        switch (c & 13) {
        case 4: return 0x800000;
        case 5: return 0x2000000;
        case 12: return 0x1000000;
        case 13: return 0x3FFF000;
        default: return 0;
        }
    }
    // Other models take a 32-bit word from config; memcpy reads it without needing alignment. With
    // bit 32 clear, (w & 24) << 18 is the size, and 0 gives 6 MiB; e.g. w & 24 = 8 gives 8 << 18 =
    // 2 MiB.
    uint32_t w = 0;
    std::memcpy(&w, config, sizeof w);
    if (!(w & 32)) return (w & 24) == 0 ? 0x600000 : (w & 24) << 18;
    // With bit 32 set, the MiB count is w & 24 shifted left by 2 when bit 0 is set and right by 2
    // when bit 2 is set. E.g. w = 0x31 gives 16 << 2 = 64, which returns 0x3FFF000 rather than 64
    // << 20.
    const uint32_t mib = ((w & 24) << (2 * (w & 1))) >> ((w >> 1) & 2);
    return mib == 64 ? 0x3FFF000 : mib << 20;
}
HLC_EXPORT_CATCH(mp_sys_get_board_mem_size)

namespace {

// Reads the information block from the expansion ROM of the display chip's function 1,
// which shows in the frame window while enabled.
_VgaBiosInfoSt* ReadRom(_NODE_MAIN_RESOURCE_ST* record)
{
    // The chip's own rule holds for its place: its bus and device as node open found them
    // (the chip's bus, device 1), not bus 0 and the board's device number.
    uint8_t bus = 0, device = 0;
    // Without the chip's bus and device no ROM is read. The steps below save config registers 0x30
    // and 0x40, set bit 30 of 0x40, and place the enabled ROM at kChipRomOffset inside the BAR at
    // 0x14 so it appears in the frame window.
    if (!HlcNodeChipPci(static_cast<uint32_t>(record->nodeNumber), &bus, &device, nullptr)) return nullptr;
    uint32_t rom = 0, option = 0, bar = 0;
    PciConfigReadDword(DefaultAccessType, bus, device, 1, 0x30, &rom);
    PciConfigReadDword(DefaultAccessType, bus, device, 1, 0x40, &option);
    PciConfigWriteDword(DefaultAccessType, bus, device, 1, 0x40, option | 0x40000000u);
    PciConfigReadDword(DefaultAccessType, bus, device, 1, 0x14, &bar);
    PciConfigWriteDword(DefaultAccessType, bus, device, 1, 0x30, ((bar & ~15u) + kChipRomOffset) | 1u);
    _VgaBiosInfoSt* info = nullptr;
    // Only a ROM that begins with kChipRomSignature is read; the 16-bit pointer at
    // kChipRomInfoPointer locates the information block relative to the ROM's start.
    if (HwRead16(record->chipFrame, kChipRomOffset) == kChipRomSignature) {
        const uint32_t at = HwRead16(record->chipFrame, kChipRomOffset + kChipRomInfoPointer);
        // Mend: a ROM pointer past the frame window read the information block outside the window.
        if (kChipRomOffset + at + sizeof(_VgaBiosInfoSt) <= kChipFrameSize) {
            info = static_cast<_VgaBiosInfoSt*>(safe_malloc(sizeof(_VgaBiosInfoSt)));
            if (info) HwReadBlock(record->chipFrame, kChipRomOffset + at, info, sizeof *info);
        }
    }
    // Both config registers are restored whether or not a block was read, so the ROM is hidden
    // again before the block is checked; a block whose size field is not 64 or whose check field
    // is 0 is freed and null returned.
    PciConfigWriteDword(DefaultAccessType, bus, device, 1, 0x40, option);
    PciConfigWriteDword(DefaultAccessType, bus, device, 1, 0x30, rom);
    if (info && (info->size != 64 || info->check == 0)) {
        safe_free(info);
        info = nullptr;
    }
    return info;
}

// The serial is ten bytes with no terminator, so it is copied into an 11-byte buffer. pcbId prints
// as its bits above 5, a dash, and its low five bits; revision 1 prints 'A' (64 + 1). The date
// prints (date >> 5) & 15, date & 31, (date >> 9) + 1900, so (100 << 9) | (3 << 5) | 15 prints "
// 3/15/2000".
void PrintBiosInfo(uint32_t node, const _VgaBiosInfoSt& info)
{
    char serial[11];
    std::memcpy(serial, info.serial, 10);
    serial[10] = '\0';
    HlcPrint("Halcyra Baseboard at Node Id 0x%02x\n", node);
    HlcPrint("============================================================\n");
    HlcPrint("PCB ID: %d-%02d  Rev. %c\n", info.pcbId >> 5, info.pcbId & 31, 64 + info.revision);
    HlcPrint("Serial #: %s\n", serial);
    HlcPrint("Manufacturing date: %2d/%2d/%4d\n", (info.date >> 5) & 15, info.date & 31, (info.date >> 9) + 1900);
    if (info.pcbId == 0x4700 && (info.options & 1)) HlcPrint("This board has display interlace capability.\n");
    if ((info.pcbId & 0xFFE0) == 0x4700 && (info.options & 2)) HlcPrint("This board has a fix for display problem.\n");
    HlcPrint("------------------------------------------------------------\n\n");
}

} // namespace

// The block is read from the ROM once and stored in record->biosInfo, which keeps it; later calls
// return the cached block. Null is returned without a record, node state or chip frame, or when
// the ROM yields no valid block.
_VgaBiosInfoSt* mp_sys_get_bios_info(uint32_t node, _NODE_MAIN_RESOURCE_ST* record)
{
    if (!record) record = mp_sys_node_resource_ptr(node);
    if (!record || !record->nodeState || !record->chipFrame) return nullptr;
    // The node number comes from the record's low eight bits, so a record passed in decides whose
    // ini tags are read and written.
    node = static_cast<uint32_t>(record->nodeNumber) & 0xFF;
    auto* info = static_cast<_VgaBiosInfoSt*>(record->biosInfo);
    // The ROM is read only while nothing is cached and the node has the display registers, the
    // second Orlo and the chip.
    if (!info && record->displayRegs && record->nodeState->orlo[1].present && record->nodeState->chip.present) {
        info = ReadRom(record);
        if (info) {
            // A board with options bit 1 has its display clock tag set to 1023, which the register
            // write further down then loads.
            if ((info->pcbId & 0xFFE0) == 0x4700 && (info->options & 2))
                HalcyraIniWriteTag(node, "display.dclksel.dclksel", 1023);
            record->biosInfo = info;
            // The header prints only when openCount is not -1 and the DisplayBoardInfo tag can be
            // read.
            if (record->openCount != -1 && HalcyraIniReadTag(node, "DisplayBoardInfo", nullptr))
                PrintBiosInfo(node, *info);
        }
    }
    // Only a node with both the display Orlo and the display chip has the register.
    const bool display = record->nodeState->orlo[1].present && record->nodeState->chip.present;
    if (display && record->displayRegs) {
        // On every call, not only when the block is first read, the clock register is read, the
        // ini tag may replace the value, and the result is written back.
        uint32_t word = HwRead32(record->displayRegs, kOrloDisplayClock);
        HalcyraIniReadTag(node, "display.dclksel.dclksel", &word);
        HwWrite32(record->displayRegs, kOrloDisplayClock, word);
    }
    return info;
}

namespace {


// The processor's reset state, a field of the memory control register taken by mask and shift; the
// reset walk follows its changes.
uint32_t CpuState(uint32_t regs)
{
    return (HwRead32(regs, kOrloMemControl) & kMemControlResetStateMask) >> kMemControlResetStateShift;
}

// Sets or clears only the processor reset bit, leaving the rest of the memory control register as
// it was.
void SetReset(uint32_t regs, bool on)
{
    const uint32_t v = HwRead32(regs, kOrloMemControl);
    HwWrite32(regs, kOrloMemControl, on ? v | kMemControlCpuReset : v & ~kMemControlCpuReset);
}

// Stops the grab and VM engines of one Orlo and clears its doorbells, lock and timer.
void QuietOrlo(uint32_t regs, bool primary)
{
    // Each list control has bit 0 and then bit 1 cleared in two separate writes; each engine
    // control has bit 1 cleared and bit 0 raised and then lowered.
    for (uint32_t list : {kOrloGrabListControl, kOrloVmListControl}) {
        HwWrite32(regs, list, HwRead32(regs, list) & ~1u);
        HwWrite32(regs, list, HwRead32(regs, list) & ~2u);
    }
    for (uint32_t control : {kOrloGrabControl, kOrloVtControl}) {
        const uint32_t v = HwRead32(regs, control) & ~2u;
        HwWrite32(regs, control, v | 1u);
        HwWrite32(regs, control, v & ~1u);
    }
    // Pending interrupts are cleared before the mask, lock, mailbox, section word and timer
    // registers are zeroed.
    HwWrite32(regs, kOrloInterruptClear, 0xFFFFFFFFu);
    for (uint32_t r : {kOrloInterruptMask, kOrloLock, kOrloMailbox, kOrloSectionWord, kOrloTimerControl, kOrloTimerCounter})
        HwWrite32(regs, r, 0);
    // The primary Orlo's list and VM block registers are zeroed; the display Orlo keeps their low
    // 21 bits.
    for (uint32_t r : {kOrloListBlock, kOrloVmBlock}) HwWrite32(regs, r, primary ? 0 : HwRead32(regs, r) & 0x1FFFFFu);
}

} // namespace

// Holds the processor in reset and quiets the display Orlo before the primary one. Without a
// primary Orlo, or when its status lacks kStatusProcessor, only the lock is reset; otherwise the
// lock is checked, reset is pulsed and the processor's states are followed.
void mp_sys_rst_hlt_board(_NODE_MAIN_RESOURCE_ST* record)
{
    if (!record) return;
    const uint32_t primary = record->primaryRegs;
    if (primary) SetReset(primary, true);
    if (record->displayRegs) QuietOrlo(record->displayRegs, false);
    if (primary) QuietOrlo(primary, true);
    if (!primary || !(HwRead32(primary, kOrloStatus) & kStatusProcessor)) {
        // The lock calls name the board by the record's address cut to 32 bits.
        mp_sys_lock_reset(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)));
        return;
    }
    mp_sys_lock_check(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)));
    SetReset(primary, true);
    SetReset(primary, false);
    HwWrite32(primary, kOrloInterruptSet, 0x80000000u);
    // Follow the processor through its reset states.
    uint32_t last = CpuState(primary);
    // Each round polls up to 10000 times for a state from 4 to 10, then up to 1000 times for a
    // change; the walk goes on only while the change is exactly one step up. E.g. states 4, 5, 6
    // and then 9 end the walk with last = 9.
    for (;;) {
        int reads = 10000;
        while (reads > 0 && (last < 4 || last > 10)) {
            last = CpuState(primary);
            --reads;
        }
        uint32_t now = last;
        int more = 1000;
        while (more > 0 && now == last) {
            now = CpuState(primary);
            --more;
        }
        const bool advanced = now == last + 1;
        last = now;
        if (!advanced || more == 0) break;
    }
    // A second reset pulse follows, and the state is polled up to 1000 times until it passes the
    // last state seen.
    SetReset(primary, true);
    SetReset(primary, false);
    for (int reads = 0; reads < 1000 && CpuState(primary) <= last; ++reads) {
    }
}

// Clears, sets and clears kInterruptCpuStart on the primary Orlo, giving one pulse; a board
// without primary registers is left alone.
void mp_sys_start_local_cpu(_NODE_MAIN_RESOURCE_ST* record)
{
    if (!record || !record->primaryRegs) return;
    HwWrite32(record->primaryRegs, kOrloInterruptClear, kInterruptCpuStart);
    HwWrite32(record->primaryRegs, kOrloInterruptSet, kInterruptCpuStart);
    HwWrite32(record->primaryRegs, kOrloInterruptClear, kInterruptCpuStart);
}

// ---------------------------------------------------------------- heaps

int mp_init_sdram_heap(uint32_t node)
{
    // Creates heap 0 over the primary Orlo's board memory only when none exists; test and creation
    // both run under the memory lock. Returns -1 without a present primary Orlo, memory or memory
    // size, or when the heap cannot be made, and 0 otherwise, also when the heap already existed.
    _NODE_MAIN_RESOURCE_ST* record = nullptr;
    _NODE_ST* s = State(node, &record);
    if (!s || !s->orlo[0].present || !record->primaryMemory || !s->orlo[0].memorySize) return -1;
    int result = 0;
    mp_mem_lock();
    if (!record->heaps[0]) {
        record->heaps[0] = mp_mem_new_heap(nullptr, record->primaryMemory, s->orlo[0].memorySize, 0);
        if (!record->heaps[0]) result = -1;
    }
    mp_mem_unlock();
    return result;
}

// ---------------------------------------------------------------- address conversion

uint32_t mp_util_pci_to_mvp(uint32_t node, uint32_t bus)
try {
    // Processor address = bus - bus base - kProcessorOffset, the inverse of mp_util_mvp_to_pci. 0
    // stands for no address, both as input and as result, and a node without a primary Orlo gives
    // 0.
    _NODE_MAIN_RESOURCE_ST* r = nullptr;
    const _NODE_ST* s = State(node, &r);
    if (!s || !s->orlo[0].present || !bus) return 0;
    return bus - BusBase(s) - kProcessorOffset;
}
HLC_EXPORT_CATCH(mp_util_pci_to_mvp)

uint32_t mp_util_mvp_to_pci(uint32_t node, uint32_t processor)
try {
    _NODE_MAIN_RESOURCE_ST* r = nullptr;
    const _NODE_ST* s = State(node, &r);
    if (!s || !s->orlo[0].present || !processor) return 0;
    return BusBase(s) + processor + kProcessorOffset;
}
HLC_EXPORT_CATCH(mp_util_mvp_to_pci)

uint32_t mp_util_mvp_to_mvp(uint32_t destination, uint32_t source, uint32_t processor)
try {
    // Source processor address to bus, then into the destination's processor space; a 0 from the
    // first step stays 0 through the second.
    return mp_util_pci_to_mvp(destination, mp_util_mvp_to_pci(source, processor));
}
HLC_EXPORT_CATCH(mp_util_mvp_to_mvp)

uint32_t mp_util_pci_to_virtual(uint32_t node, uint32_t bus)
try {
    // Tries the node's windows in order: model 5's window, the primary window, the display window
    // and the chip's frame window. A bus address in none of them goes to
    // mp_sys_map_hw_physical_address with the node's device, event and DMA regions.
    _NODE_MAIN_RESOURCE_ST* r = nullptr;
    const _NODE_ST* s = State(node, &r);
    if (!s || !bus) return 0;
    const uint32_t base = BusBase(s);
    const uint32_t size = s->orlo[0].memorySize;
    if (s->product == IM_DEV_SORVIK_II_DIG) {
        if (size != 0x200000 && size != 0x400000) return 0;
        // Of the two statements of model 5's window, the inversion's holds: the window begins
        // that offset above the bus base, so the offset is taken off (added, it pointed past
        // the mapped window).
        const uint32_t start = base + ModelFiveOffset(size);
        return r->primaryMemory && Inside(bus, start, size) ? r->primaryMemory + (bus - start) : 0;
    }
    // Host = primaryMemory - base + size + bus - kProcessorOffset; mp_util_virtual_to_pci takes
    // off the same terms, so the two directions undo each other.
    if (r->primaryMemory && Inside(bus, s->primaryWindow, size))
        return r->primaryMemory - base + size + bus - kProcessorOffset;
    // Between the node state's layout and the conversion table, the layout holds: word 522
    // is where the board-memory window begins, so the host address counts from it (word
    // 60's base lies 0x600000 - size below it).
    if (r->displayMemory && Inside(bus, s->displayWindow, s->orlo[1].memorySize))
        return r->displayMemory - s->displayWindow + bus;
    // The frame window maps one to one, from frameWindow onto chipFrame.
    if (r->chipFrame && s->chip.present && Inside(bus, s->frameWindow, s->chip.frameSize))
        return r->chipFrame - s->frameWindow + bus;
    HlcNodeLink link;
    link.node = static_cast<uint32_t>(r->nodeNumber);
    link.device = r->device;
    link.overlapped = r->nodeEvent;
    link.dmaRegions = r->dmaRegions;
    return mp_sys_map_hw_physical_address(&link, static_cast<uint32_t>(-1), bus, 1);
}
HLC_EXPORT_CATCH(mp_util_pci_to_virtual)

uint32_t mp_util_virtual_to_pci(uint32_t node, uint32_t host)
try {
    // Reverses mp_util_pci_to_virtual for the same windows in the same order, but with no fallback
    // mapper: a host address outside them gives 0.
    _NODE_MAIN_RESOURCE_ST* r = nullptr;
    const _NODE_ST* s = State(node, &r);
    if (!s || !host) return 0;
    const uint32_t base = BusBase(s);
    const uint32_t size = s->orlo[0].memorySize;
    if (s->product == IM_DEV_SORVIK_II_DIG) {
        if (size != 0x200000 && size != 0x400000) return 0;
        // E.g. size 0x200000 and host primaryMemory + 0x1000 give base + 0x3300000 + 0x1000.
        return r->primaryMemory && Inside(host, r->primaryMemory, size)
                   ? base + ModelFiveOffset(size) + (host - r->primaryMemory)
                   : 0;
    }
    if (r->primaryMemory && Inside(host, r->primaryMemory, size))
        return host - r->primaryMemory + base - size + kProcessorOffset;
    // From word 522, where the window begins, as the other direction counts.
    if (r->displayMemory && Inside(host, r->displayMemory, s->orlo[1].memorySize))
        return host - r->displayMemory + s->displayWindow;
    // Between the node state's layout and the conversion table, the layout holds: word 744
    // is where the frame window begins, as the other direction takes it (word 80 holds no
    // bus base on these boards).
    if (r->chipFrame && s->chip.present && s->frameWindow && Inside(host, r->chipFrame, s->chip.frameSize))
        return host - r->chipFrame + s->frameWindow;
    return 0;
}
HLC_EXPORT_CATCH(mp_util_virtual_to_pci)

uint32_t mp_util_mvp_to_virtual(uint32_t node, uint32_t processor)
try {
    // Processor to bus to host; a processor address of 0, or a node without a primary Orlo, gives
    // 0 in the first step, which the second turns into 0.
    return mp_util_pci_to_virtual(node, mp_util_mvp_to_pci(node, processor));
}
HLC_EXPORT_CATCH(mp_util_mvp_to_virtual)

uint32_t mp_util_virtual_to_mvp(uint32_t node, uint32_t host)
try {
    // Host to bus to processor, with a 0 from the first step giving 0.
    return mp_util_pci_to_mvp(node, mp_util_virtual_to_pci(node, host));
}
HLC_EXPORT_CATCH(mp_util_virtual_to_mvp)

uint32_t mp_util_translate_pstr(uint32_t node, uint32_t processor)
try {
    // Returns the processor address unchanged while the node's processor has not started, or when
    // the node is the calling node (compared on the low eight bits); otherwise it is converted to
    // a host address.
    if (!processor) return 0;
    _NODE_MAIN_RESOURCE_ST* r = nullptr;
    const _NODE_ST* s = State(node, &r);
    if (!s) return 0;
    if (!s->started || mp_sys_this_node_id() == (node & 0xFF)) return processor;
    return mp_util_mvp_to_virtual(node, processor);
}
HLC_EXPORT_CATCH(mp_util_translate_pstr)
