// Node open: driver device, attachment, DMA region table, Orlo windows and presets
// (InitNewNode), node state block and registration (InitRemoteNode).
#include "nodeopen.h"
#include "halcyraini.h"
#include "hwaccess.h"
#include "inthooks.h"
#include "pci.h"
#include "qvlservice.h"
#include "regmap/pci_ids.h"
#include "sysdma.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

// Region table shared by every node of the process. BuildDmaTable fills it once,
// HlcFreeDmaRegionTable frees it, and each opened record and the host block point at it. It ends
// with an all-zero entry, because calloc allocates one entry more than the pieces counted; the
// free loop stops at that entry's zero physical address.
_MP_DMA_REGION_ST* HlcDmaRegionTable = nullptr;

namespace {

// When this bit is set in InitNewNode's mode, the primary memory, display memory and chip windows
// are not mapped. The register, shadow and port windows are mapped either way.
constexpr uint32_t kNoWindowsMode = 0x20000000u;
// Node number for which InitRemoteNode leaves the four displayBlock presets unset; HlcNodeNumber
// also returns 255 when the system or board is out of range.
constexpr uint32_t kHostNode = 0xFF;
// Size of the display Orlo's memory window. It is recorded as host->orlo[1].memorySize, mapped to
// end at kDisplayMemoryTop, and used as the threshold that chooses displayBlock[3].
constexpr uint32_t kDisplayMemory = 0x200000;
// Bit 31 of the Orlo interrupt set and clear registers, which OrloAnswers toggles to test the
// Orlo.
constexpr uint32_t kPresenceBit = 0x80000000u;

// Zero means the process-wide setup in InitNewNode has not run yet. HlcCloseProcessShared sets it
// back to zero, so the next open redoes that setup.
uint32_t g_process = 0;              // own process token, opened by the first node
DeviceEvent* g_sharedEvent = nullptr;
// The flag is kept apart from the pointer so that a board list read as null is not read again on
// every open; HlcCloseProcessShared clears both.
_PCI_FOUND_DEVICE* g_boardList = nullptr;
bool g_boardListRead = false;
// Used only while HlcGetBoardHooks().hostNodeState() returns null.
_NODE_ST g_hostFallback{};           // host block while the core provides none
// Never destroyed: a node's threads may still use it while the process ends.
std::map<uint32_t, _PCI_FOUND_DEVICE*>& g_devices = *new std::map<uint32_t, _PCI_FOUND_DEVICE*>; // matched board of each node

// Where each node's display chip takes its PCI configuration cycles; the node record has
// no word for it.  Read by the display code on other threads, hence the lock.
struct ChipPciPlace {
    // Bus, device and function numbers that HlcNodeChipPci hands back for a node.
    uint8_t bus, device, function;
};
// Guards g_chipPci for HlcNodeRememberChipPci, HlcNodeChipPci and HlcCloseProcessShared.
std::mutex g_chipPciLock;
// Never destroyed: a node's threads may still use it while the process ends.
std::map<uint32_t, ChipPciPlace>& g_chipPci = *new std::map<uint32_t, ChipPciPlace>;

// The hooks are asked again on every call. Once the core returns a block, that block is used, and
// whatever was written to g_hostFallback before is not copied into it.
_NODE_ST* HostBlock()
{
    _NODE_ST* block = HlcGetBoardHooks().hostNodeState();
    return block ? block : &g_hostFallback;
}

// Maps a window of one driver region through the record's device and event. It returns 0 when the
// driver call fails, so every caller treats 0 as "not mapped" and tests the address before using
// it.
uint32_t Map(const _NODE_MAIN_RESOURCE_ST* record, uint32_t region, uint32_t size, uint32_t offset)
{
    uint32_t address = 0;
    if (!HlcDrvMap(record->device, record->nodeEvent, static_cast<uint32_t>(record->nodeNumber),
                   region, size, offset, &address))
        return 0;
    return address;
}

// Applies ini register fields to one word of a window.
void ApplyFields(uint32_t node, uint32_t window, uint32_t offset, std::initializer_list<const char*> keys)
{
    // Read-modify-write of one register word: each key may change the word in the order given, and
    // the result is written once at the end. A key absent from the ini therefore leaves its bits
    // as the hardware had them.
    uint32_t word = HwRead32(window, offset);
    for (const char* key : keys) HalcyraIniReadTag(node, key, &word);
    HwWrite32(window, offset, word);
}

// The presence test on the interrupt registers of an Orlo.
bool OrloAnswers(uint32_t regs)
{
    // The bit's state is remembered first so it can be restored at the end. The Orlo counts as
    // present only if three read-backs all match: clear reads clear, set reads set, and clear
    // again reads clear. A register that ignores writes or reads a fixed value fails at least one
    // of them.
    const bool wasSet = (HwRead32(regs, kOrloInterruptSet) & kPresenceBit) != 0;
    bool present = false;
    HwWrite32(regs, kOrloInterruptClear, kPresenceBit);
    if (!(HwRead32(regs, kOrloInterruptSet) & kPresenceBit)) {
        HwWrite32(regs, kOrloInterruptSet, kPresenceBit);
        if (HwRead32(regs, kOrloInterruptSet) & kPresenceBit) {
            HwWrite32(regs, kOrloInterruptClear, kPresenceBit);
            present = !(HwRead32(regs, kOrloInterruptSet) & kPresenceBit);
        }
    }
    if (wasSet) HwWrite32(regs, kOrloInterruptSet, kPresenceBit);
    return present;
}

// Offset at which a memory window of the given size starts. It is normally the top minus the size,
// for example top 0x4000000 with size 0x400000 gives 0x3C00000. Product 5 with the primary top is
// the exception: 0x200000 maps at 0x3300000 and 0x400000 at 0x3200000.
uint32_t MemoryOffset(uint32_t product, uint32_t size, uint32_t top)
{
    if (product == 5 && top == kPrimaryMemoryTop) {
        if (size == 0x200000) return 0x3300000;
        if (size == 0x400000) return 0x3200000;
    }
    return top - size;
}

// Splits each driver region from 0 to the last index into pieces that never cross a
// LargestDmaBlock boundary, and registers each piece as a DMA buffer. Example: block 0x10000,
// region start 0x18000, size 0x10000. The count is (0x8000+0x10000+0xFFFF)/0x10000 = 2, and the
// pieces are 0x18000/0x8000 and 0x20000/0x8000.
bool BuildDmaTable(uint32_t node)
{
    uint32_t largest = HalcyraIniReadTag(node, "LargestDmaBlock", nullptr);
    uint32_t revision = 0, unused = 0, last = 0;
    // Without the service revision no table is built. InitNewNode ignores the false return, so
    // HlcDmaRegionTable stays null and the next open tries again.
    if (!QvlSerManager.GetRevision(&revision, &unused, &last)) return false;
    struct Region {
        uint32_t start, size;
    };
    std::vector<Region> regions;
    uint64_t count = 0;
    for (uint64_t i = 0; i <= last; ++i) {
        uint32_t start = 0, size = 0;
        // A region index the service cannot describe is skipped; it is neither counted nor stored.
        if (!QvlSerManager.GetDriverInfo(static_cast<uint32_t>(i), &start, &size)) continue;
        regions.push_back({start, size});
        // Mend: a LargestDmaBlock of 0 divided by zero; each region is then kept whole.
        // Mend: one piece per block the region touches; size / block + 1 fell one short for a region starting inside a block, and the table's end dropped the later regions.
        count += largest ? (uint64_t{start % largest} + size + largest - 1) / largest : 1;
    }
    // Mend: a table size beyond 32 bits wrapped the allocation, and the pieces were written past it.
    if (count >= 0xFFFFFFFFu / sizeof(_MP_DMA_REGION_ST)) return false;
    // One extra zeroed entry is allocated beyond the count; it is the terminator the free loop
    // relies on.
    auto* table = static_cast<_MP_DMA_REGION_ST*>(std::calloc(count + 1, sizeof(_MP_DMA_REGION_ST)));
    if (!table) return false;
    uint32_t n = 0;
    for (const Region& r : regions) {
        uint32_t at = r.start, rest = r.size;
        while (rest > 0) {
            // The piece runs to the next block boundary, capped by what is left. With block 0 the
            // whole rest of the region is taken as one piece.
            uint32_t piece = largest ? largest - (at % largest) : rest;
            if (piece > rest) piece = rest;
            _MP_DMA_REGION_ST& e = table[n++];
            e.physical = at;
            e.size = piece;
            uint32_t id = 0, user = 0;
            // id and user are stored only when both the create and the pointer query succeed.
            // Otherwise they stay 0, and HlcFreeDmaRegionTable skips the entry.
            if (QvlSerManager.DmaBufferCreateId(at, piece, 1, 8, &id, 0, 0, 0, 0, 0, nullptr, 0) &&
                QvlSerManager.DmaBufferGetPtr(id, &user, 0)) {
                e.id = id;
                e.user = user;
            }
            at += piece;
            rest -= piece;
        }
    }
    HlcDmaRegionTable = table;
    return true;
}

// Copies the first 64 bytes of a configuration header, one dword at a time. v starts as all ones,
// so a read that stores nothing leaves 0xFFFFFFFF in that slot.
void SaveHeader(uint8_t bus, uint8_t device, uint8_t function, uint8_t* header)
{
    for (uint8_t r = 0; r < 64; r += 4) {
        uint32_t v = 0xFFFFFFFFu;
        PciConfigReadDword(DefaultAccessType, bus, device, function, r, &v);
        std::memcpy(header + r, &v, 4);
    }
}

// Reads the command/status dword at 0x04 and the dword at 0x0C (cache line, latency timer, header
// type, BIST). It lets each ini key under the prefix adjust them, then writes both dwords back.
void ApplyPciConfig(uint32_t node, uint8_t bus, uint8_t device, uint8_t function, const char* prefix)
{
    uint32_t command = 0, timer = 0;
    PciConfigReadDword(DefaultAccessType, bus, device, function, 0x04, &command);
    PciConfigReadDword(DefaultAccessType, bus, device, function, 0x0C, &timer);
    static const char* const kCommand[] = {"serren", "perrsp", "bsmstr", "memspc", "dpardctd",
                                           "rtrgtab", "rmstrab", "ssyserr", "dctdperr"};
    // Keys are formed in a 64-byte buffer; snprintf truncates a longer key instead of overrunning
    // the buffer.
    char key[64];
    for (const char* field : kCommand) {
        std::snprintf(key, sizeof key, "%s.pcstatuscmd.%s", prefix, field);
        HalcyraIniReadTag(node, key, &command);
    }
    std::snprintf(key, sizeof key, "%s.pchdttmr.pclattmr", prefix);
    HalcyraIniReadTag(node, key, &timer);
    PciConfigWriteDword(DefaultAccessType, bus, device, function, 0x04, command);
    PciConfigWriteDword(DefaultAccessType, bus, device, function, 0x0C, timer);
}

} // namespace

// The high nibble is system+1 and the low nibble is board+1, so neither nibble is ever 0. For
// example, system 2 and board 5 give 0x36, and system 0 and board 0 give 0x11.
uint32_t HlcNodeNumber(uint32_t system, uint32_t board)
{
    if (system > 14 || board > 14) return 255;
    return (((system + 1) << 4) & 0xF0) + ((board + 1) & 0x0F);
}

void InitPrimaryPciConfig(uint32_t node, uint8_t bus, uint8_t device, uint8_t function)
{
    ApplyPciConfig(node, bus, device, function, "primary");
}

void InitDisplayPciConfig(uint32_t node, uint8_t bus, uint8_t device, uint8_t function)
{
    ApplyPciConfig(node, bus, device, function, "display");
}

// Bridge setup. The command dword at 0x04 has no ini keys and is written back as read. The 0x0C
// timer dword and the dwords at 0x40 and 0x4C are adjusted by the ppb keys before all four are
// written.
void InitPpbPciConfig(uint32_t node, uint8_t bus, uint8_t device, uint8_t function)
{
    uint32_t command = 0, timer = 0, control = 0, retry = 0;
    PciConfigReadDword(DefaultAccessType, bus, device, function, 0x04, &command);
    PciConfigReadDword(DefaultAccessType, bus, device, function, 0x0C, &timer);
    PciConfigReadDword(DefaultAccessType, bus, device, function, 0x40, &control);
    PciConfigReadDword(DefaultAccessType, bus, device, function, 0x4C, &retry);
    HalcyraIniReadTag(node, "ppb.pchdttmr.pcchlnsz", &timer);
    HalcyraIniReadTag(node, "ppb.pchdttmr.pclattmr", &timer);
    for (const char* key : {"ppb.pcppbctrl.pwipostm", "ppb.pcppbctrl.pwpostm", "ppb.pcppbctrl.prmprefm",
                            "ppb.pcppbctrl.prprefm", "ppb.pcppbctrl.swipostm", "ppb.pcppbctrl.swpostm",
                            "ppb.pcppbctrl.srmprefm", "ppb.pcppbctrl.srprefm"})
        HalcyraIniReadTag(node, key, &control);
    HalcyraIniReadTag(node, "ppb.pcppbretry.retrycross", &retry);
    PciConfigWriteDword(DefaultAccessType, bus, device, function, 0x04, command);
    PciConfigWriteDword(DefaultAccessType, bus, device, function, 0x0C, timer);
    PciConfigWriteDword(DefaultAccessType, bus, device, function, 0x40, control);
    PciConfigWriteDword(DefaultAccessType, bus, device, function, 0x4C, retry);
}

// Matches the node to a board through the ini, applies the ini PCI settings to each function the
// board has, and saves their headers in the node state block. It returns 0 with *device null when
// there is no ini file or no matching board.
int InitNodePciInfo(_NODE_MAIN_RESOURCE_ST* record, uint32_t system, uint32_t board, _PCI_FOUND_DEVICE** device)
{
    *device = nullptr;
    const uint32_t node = HlcNodeNumber(system, board);
    // The node's chip place is forgotten first, so a failed match leaves no stale entry for it.
    HlcNodeRememberChipPci(node, nullptr);
    if (!HalcyraIniGetFile(0)) return 0;
    _PCI_FOUND_DEVICE* found = nullptr;
    _HALCYRA_INI_ST* ini = nullptr;
    if (!HalcyraIniMatchNode(node, &found, &ini)) return 0;
    _NODE_ST* block = record->nodeState ? record->nodeState : HostBlock();
    // Headers are cleared first, so the slot of a function the board lacks stays all zero.
    std::memset(block->savedHeaders, 0, sizeof block->savedHeaders);
    const uint8_t bus = found->secondaryBus;
    // functions bit 1 is the primary Orlo, 2 the display Orlo, 4 the bridge and 8 the display
    // chip; the same bits set the present flags below.
    if (found->functions & 1) {
        InitPrimaryPciConfig(node, bus, kPciPrimaryOrloSlot, 0);
        SaveHeader(bus, kPciPrimaryOrloSlot, 0, block->savedHeaders[0]);
    }
    if (found->functions & 2) {
        InitDisplayPciConfig(node, bus, kPciDisplayOrloSlot, 0);
        SaveHeader(bus, kPciDisplayOrloSlot, 0, block->savedHeaders[1]);
        if (found->functions & 8) SaveHeader(bus, kPciChipSlot, 1, block->savedHeaders[2]);
    }
    if (found->functions & 4) {
        InitPpbPciConfig(node, found->bus, found->device, found->bridgeFunction);
        SaveHeader(found->bus, found->device, found->bridgeFunction, block->savedHeaders[3]);
        // Also keeps the bridge's 16 device-specific dwords from 0x40 to 0x7C, read after the ini
        // settings were written.
        for (uint8_t r = 0; r < 64; r += 4)
            PciConfigReadDword(DefaultAccessType, found->bus, found->device, found->bridgeFunction,
                               static_cast<uint8_t>(0x40 + r), &block->bridgeDwords[r / 4]);
    }
    block->orlo[0].present = (found->functions & 1) != 0;
    block->orlo[1].present = (found->functions & 2) != 0;
    block->chip.present = (found->functions & 8) != 0;
    block->bridgePresent = (found->functions & 4) != 0;
    g_devices[node] = found;
    HlcNodeRememberChipPci(node, found);
    *device = found;
    return 1;
}

// Opens a node and returns status bits. If the node is already open, the status comes from the
// listed record. Otherwise the order is: process-wide setup, service revision, PCI configuration,
// board list, node match, device open and attach, DMA table, then the primary and display windows.
// A negative attach reply returns 3 before any window is mapped.
uint32_t InitNewNode(uint32_t system, uint32_t board, uint32_t mode, _NODE_MAIN_RESOURCE_ST* record,
                     _PCI_FOUND_DEVICE** device)
{
    const HlcBoardHooks& hooks = HlcGetBoardHooks();
    const uint32_t node = HlcNodeNumber(system, board);
    if (device) *device = nullptr;
    _PCI_FOUND_DEVICE* local = nullptr;
    _PCI_FOUND_DEVICE** out = device ? device : &local;

    // Already open in this process.
    if (node <= 254) {
        // Already open: the caller's record takes a copy of the listed one, and the status is
        // derived from its register windows instead of opening anything again.
        if (_NODE_MAIN_RESOURCE_ST* listed = hooks.nodeResource(node)) {
            if (listed != record) *record = *listed;
            uint32_t status = record->primaryRegs ? 1 : 3;
            if (record->displayRegs) status &= ~NODE_NO_DISPLAY;
            status |= NODE_OPEN_HERE;
            const uint32_t word = record->primaryRegs ? HwRead32(record->primaryRegs, kOrloStatus) : 0;
            // NODE_NO_PROCESSOR is set unless primary registers exist and their status word is 0
            // or has bit 0x40 set. For example, a status of 0x41 leaves the flag clear.
            if (!(record->primaryRegs && (word == 0 || (word & 0x40)))) status |= NODE_NO_PROCESSOR;
            auto it = g_devices.find(node);
            if (it != g_devices.end()) *out = it->second;
            return status;
        }
    }

    // If either the process token or the shared event cannot be made, HlcCloseProcessShared undoes
    // the part that was made, so the next open starts the setup afresh.
    if (!g_process) {
        if (!QvlSerManager.Valid()) return NODE_NO_SERVICE;
        g_process = DeviceOpenOwnProcess();
        g_sharedEvent = new (std::nothrow) DeviceEvent(true, true);
        if (!g_process || !g_sharedEvent) {
            HlcCloseProcessShared();
            return NODE_NO_SERVICE;
        }
    }
    uint32_t revision = 0, unused = 0, last = 0;
    // The service revision must equal QVL_REVISION exactly, or the node is refused.
    if (!QvlSerManager.GetRevision(&revision, &unused, &last) || revision != QVL_REVISION) return NODE_NO_SERVICE;
    ConfigAllPciDevices(0);
    _NODE_ST* host = HostBlock();
    if (!g_boardListRead) {
        PciGetHalcyraList(&g_boardList);
        g_boardListRead = true;
        host->boardList = g_boardList;
    }
    // The board list is read before this check, so even a call with an out-of-range node leaves
    // the list read.
    if (node > 254) return NODE_BAD_NODE;
    record->nodeState = host;
    record->nodeNumber = static_cast<int32_t>(node);
    if (!InitNodePciInfo(record, system, board, out)) return NODE_BAD_NODE;
    _PCI_FOUND_DEVICE* found = *out;

    // These per-record objects carry every later driver call, including Map, through
    // record->nodeEvent.
    record->section = new CRITICAL_SECTION;
    InitializeCriticalSection(record->section);
    record->nodeEvent = new DeviceOverlapped{};
    record->nodeEvent->event = new DeviceEvent(true, false);
    char name[32];
    HlcNodeDeviceName(HlcBoardSuffix(*found), name, sizeof name);
    record->device = DeviceOpen(name);
    if (record->device == kInvalidDevice) return NODE_NO_SERVICE;
    if (!HlcDrvInterfaceCheck(record->device, record->nodeEvent)) return NODE_NO_SERVICE;
    int32_t reply = 0;
    if (!HlcDrvAttach(record->device, record->nodeEvent, g_process, DeviceProcessId(), node, &reply))
        return NODE_BAD_NODE;
    // A reply above zero means another process has the node. The register presets are then left to
    // that process, and the presence test is skipped with the Orlo taken as present.
    if (reply < 0) return 3;
    uint32_t status = 3;
    const bool other = reply > 0;
    if (other) status |= NODE_OTHER_PROCESS;

    // The table is built at most once per process. A record whose openCount is -1 does not build
    // it.
    if (!HlcDmaRegionTable && record->openCount != -1) BuildDmaTable(node);
    record->dmaRegions = HlcDmaRegionTable;
    host->dmaRegions = HlcDmaRegionTable;

    if (found->functions & 1) {
        record->primaryShadow = Map(record, HLC_REGION_PRIMARY, kOrloShadowSize, kOrloShadowOffset);
        if (record->primaryShadow && !other) {
            ApplyFields(node, record->primaryShadow, 0, {"primary.hwftrsh.hwfrtrsh"});
            ApplyFields(node, record->primaryShadow, 4, {"primary.hrftrsh.hrfwtrsh", "primary.hrftrsh.hrfrtrsh"});
            ApplyFields(node, record->primaryShadow, 16, {"primary.mrftrsh.mrfwtrsh", "primary.mrftrsh.mrfrtrsh"});
            ApplyFields(node, record->primaryShadow, 32, {"primary.vrftrsh.vrfwtrsh", "primary.vrftrsh.vrfrtrsh"});
        }
        const uint32_t regs = Map(record, HLC_REGION_PRIMARY, kOrloRegisterSize, kOrloRegisterOffset);
        if (regs && !other) {
            ApplyFields(node, regs, kOrloBusControl, {"primary.hbusctrl.orlorcmd", "primary.hbusctrl.mvprcmd"});
            ApplyFields(node, regs, kOrloMemControl, {"primary.memctrl.refrate", "primary.memctrl.reqprty"});
            ApplyFields(node, regs, kOrloAccessTiming,
                        {"primary.macctmng.disctmr", "primary.macctmng.mrasmax", "primary.macctmng.mmingnt"});
        }
        if (regs) {
            // Takes the status word shifted right by 6 and clears bits 1-7 of the result. For
            // example, 0x1C0 becomes 0x7 and then 1; this value picks the product through the
            // hooks.
            const uint32_t processor = (HwRead32(regs, kOrloStatus) >> 6) & ~0xFEu;
            host->product = hooks.productId(found, processor);
        }
        const uint32_t config = regs ? HwRead32(regs, kOrloMemControl) : 0;
        // boardMemSize gets the product and the memory-control word read just above, and returns
        // the primary memory size.
        const uint32_t size = hooks.boardMemSize(host->product, &config);
        host->orlo[0].memorySize = size;
        // The interrupt-register test runs only when this process is the node's first attacher.
        if (regs && (other || OrloAnswers(regs))) {
            record->primaryRegs = regs;
            status &= ~NODE_NO_PRIMARY;
            if (!(mode & kNoWindowsMode)) {
                // For example, product 5 with a 0x400000 size maps 0x400000 bytes at offset
                // 0x3200000 of the primary region.
                record->primaryMemory = Map(record, HLC_REGION_PRIMARY, size, MemoryOffset(host->product, size, kPrimaryMemoryTop));
                record->primaryMemorySize = record->primaryMemory ? size : 0;
            }
            record->primaryPort = Map(record, HLC_REGION_PRIMARY, kOrloPortSize, kOrloPortOffset);
        }
    }

    if (found->functions & 2) {
        record->displayShadow = Map(record, HLC_REGION_DISPLAY, kOrloShadowSize, kOrloShadowOffset);
        if (record->displayShadow && !other) {
            ApplyFields(node, record->displayShadow, 0, {"display.hwftrsh.hwfrtrsh"});
            ApplyFields(node, record->displayShadow, 4, {"display.hrftrsh.hrfwtrsh", "display.hrftrsh.hrfrtrsh"});
            ApplyFields(node, record->displayShadow, 32, {"display.vrftrsh.vrfwtrsh", "display.vrftrsh.vrfrtrsh"});
        }
        const uint32_t regs = Map(record, HLC_REGION_DISPLAY, kOrloRegisterSize, kOrloRegisterOffset);
        if (regs && !other) {
            ApplyFields(node, regs, kOrloBusControl, {"display.hbusctrl.orlorcmd"});
            ApplyFields(node, regs, kOrloMemControl, {"display.memctrl.refrate"});
            ApplyFields(node, regs, kOrloAccessTiming,
                        {"display.macctmng.disctmr", "display.macctmng.mrasmax", "display.macctmng.mmingnt"});
            ApplyFields(node, regs, kOrloDhDelay, {"display.dhdelay.dhdelay"});
        }
        host->orlo[1].memorySize = kDisplayMemory;
        if (regs && (other || OrloAnswers(regs))) {
            record->displayRegs = regs;
            // The display clears NODE_NO_DISPLAY only together with the chip. Its registers are
            // kept in the record even when the board has no chip.
            if (found->functions & 8) {
                status &= ~NODE_NO_DISPLAY;
                if (!(mode & kNoWindowsMode)) {
                    record->displayMemory = Map(record, HLC_REGION_DISPLAY, kDisplayMemory, kDisplayMemoryTop - kDisplayMemory);
                    record->displayMemorySize = record->displayMemory ? kDisplayMemory : 0;
                }
                record->displayPort = Map(record, HLC_REGION_DISPLAY, kOrloPortSize, kOrloPortOffset);
                // With this value, InitRemoteNode's test (greater than kDisplayMemory) chooses
                // 0x40000020u for displayBlock[3].
                record->displayMemoryWord = kDisplayMemory;
                if (!(mode & kNoWindowsMode)) {
                    record->chipRegs = Map(record, HLC_REGION_CHIP, kChipRegisterSize, 0);
                    record->chipFrame = Map(record, HLC_REGION_CHIP, kChipFrameSize, 1);
                    // Access mode 1: the chip's registers are reached through the mapped window.
                    record->accessMode = record->chipRegs ? 1 : 0;
                }
            }
        }
    }

    host->boardWord = HlcBoardSuffix(*found);
    const uint32_t product = host->product;
    // With another process attached, products 3, 5, 6 and 7 report both Orlos absent, even when
    // their windows were mapped above.
    if (other && (product == 3 || product == 5 || product == 6 || product == 7))
        status |= NODE_NO_PRIMARY | NODE_NO_DISPLAY;
    // The final processor test uses kStatusProcessor instead of the 0x40 test that the
    // already-open path uses.
    if (!record->primaryRegs || !(HwRead32(record->primaryRegs, kOrloStatus) & kStatusProcessor)) status |= NODE_NO_PROCESSOR;
    return status;
}

// Gives the node a state block copied from the host block, lists it through the hooks, and for
// kinds 1-3 fills in its windows, ini words and display presets. Kinds 0 and 1 take their ring
// from init-info entries. Every kind except 2 registers with the driver and hooks source 160. It
// returns null when the copy, the insertion or the driver record fails.
_NODE_ST* InitRemoteNode(_NODE_MAIN_RESOURCE_ST* record, uint32_t kind)
{
    const HlcBoardHooks& hooks = HlcGetBoardHooks();
    // Only the low byte of the record's node number is used as the node here.
    const uint32_t node = static_cast<uint32_t>(record->nodeNumber) & 0xFF;
    _NODE_ST* host = HostBlock();
    // Stand-in: board memory is reached through the platform's accessors, never through a
    // pointer, and the processor's state block (its init-info entry 9) is a window address
    // here, which the library cannot use as its node state block.  So for kinds 0 and 1 the
    // node state block is the host's copy, and the processor's words (whether it serves the
    // node, its board cache, the communication state) are read from its block on the board.
    const uint32_t boardState = kind <= 1 ? hooks.initInfo(record, 9) : 0;
    // On a failed insertion the copy is deleted and nothing stays listed.
    _NODE_ST* copy = new (std::nothrow) _NODE_ST(*host);
    if (!copy) return nullptr;
    // The copy carries the node's record as its own record, unlinked.
    copy->own = *record;
    copy->own.next = nullptr;
    copy->own.previous = nullptr;
    copy->boardState = boardState;
    // The processor's block says whether it serves the node; known before the node is
    // listed and hooked, so that the node's runtime, which starts on the first hook, makes
    // no ring or objects of its own for it.
    if (boardState) copy->started = HwRead32(boardState, offsetof(_NODE_ST, started));
    // Whether the board has a cache to flush is the processor's word too.
    copy->boardCache = boardState ? HwRead32(boardState, offsetof(_NODE_ST, boardCache)) : 0;
    _NODE_ST* block = copy;
    // A record whose openCount is -1 is listed with bit 31 set on its node number.
    const uint32_t listedNode = node | (record->openCount == -1 ? 0x80000000u : 0);
    if (hooks.insertNode(listedNode, block, record) != 0) {
        delete copy;
        return nullptr;
    }
    // From here on the block belongs to the node list.
    copy = nullptr;
    _NODE_MAIN_RESOURCE_ST* listed = hooks.nodeResource(node);
    // When the listed record already has a ring and a ready state, the caller's record takes the
    // listed one and its state block is returned. The block inserted just above stays in the list.
    if (listed && listed->commRing && listed->nodeState && listed->nodeState->ready) {
        if (listed != record) *record = *listed;
        return record->nodeState;
    }

    if (kind >= 1 && kind <= 3) {
        block->orlo[0] = host->orlo[0];
        block->orlo[1] = host->orlo[1];
        block->chip = host->chip;
        block->primaryWindow = host->primaryWindow;
        block->displayWindow = host->displayWindow;
        block->frameWindow = host->frameWindow;
        // Default interrupt word. For kinds 1-3 it is replaced by ini word 7 when both Orlos have
        // registers.
        block->interruptWord = 0x20000000u;
        auto it = g_devices.find(node);
        if (it != g_devices.end()) {
            const _PCI_FOUND_DEVICE* d = it->second;
            for (int o = 0; o < 2; ++o) {
                if (!(d->functions & (1u << o))) continue;
                uint32_t bar = 0;
                PciConfigReadDword(DefaultAccessType, d->secondaryBus, o == 0 ? kPciPrimaryOrloSlot : kPciDisplayOrloSlot,
                                   0, 0x10, &bar);
                // BAR 0 of the Orlo, masked to its alignment, is the base for the memory window,
                // registers and port.
                const uint32_t base = bar & kOrloBarAlign;
                const uint32_t size = host->orlo[o].memorySize;
                _NODE_ORLO_WINDOWS& w = block->orlo[o];
                uint32_t& window = o == 0 ? block->primaryWindow : block->displayWindow;
                // Primary: base plus MemoryOffset; for example, product 5 and size 0x200000 give
                // base+0x3300000. Display: base plus kDisplayMemoryTop minus its size.
                window = o == 0 ? base + MemoryOffset(block->product, size, kPrimaryMemoryTop)
                                : base + kDisplayMemoryTop - size;
                w.base = base;
                w.memorySize = size;
                w.registers = base + kOrloRegisterOffset;
                w.port = base + kOrloPortOffset;
                // Stand-in: processor addresses are for a block the processor takes over; the
                // host's copy that stands for the processor's own block keeps the bus
                // addresses the host's address conversions work with.
                if (kind == 1 && !block->boardState) {
                    window = hooks.pciToMvp(node, window);
                    w.registers = hooks.pciToMvp(node, w.registers);
                    w.port = hooks.pciToMvp(node, w.port);
                }
            }
            if (d->functions & 8) {
                // The display chip's windows: its two base registers, aligned to 16 bytes.
                uint32_t regs = 0, frame = 0;
                PciConfigReadDword(DefaultAccessType, d->secondaryBus, kPciChipSlot, 1, 0x10, &regs);
                PciConfigReadDword(DefaultAccessType, d->secondaryBus, kPciChipSlot, 1, 0x14, &frame);
                block->chip.registers = regs & ~15u;
                block->frameWindow = frame & ~15u;
                block->chip.frameSize = kChipFrameSize;
            }
        }
    }
    if (kind <= 1) {
        // Entry 8 is the processor's address of its ring, whose 64-byte header lies just
        // before the slot base as in a ring the host makes; entry 10 comes converted.
        record->commRing = hooks.mvpToVirtual(record, hooks.initInfo(record, 8));
        // For example, a ring at 0x1000 gives a header at 0xFC0. A null ring leaves the header at
        // 0.
        record->ringHeader = record->commRing ? record->commRing - 64 : 0;
        record->doorbellArea = hooks.initInfo(record, 10);
    }
    // Every kind but 2 must have its record accepted by the driver, or the node gets no block
    // back.
    if (kind != 2 && !HlcDrvNodeRecord(record->device, record->nodeEvent, record)) return nullptr;
    // The node area is allocated and zeroed only once; a record that already has one keeps it.
    if (!record->nodeArea) record->nodeArea = static_cast<uint8_t*>(std::calloc(1, kNodeAreaBytes));
    if (kind == 3 && listed && !listed->nodeState) listed->nodeState = block;
    record->nodeState = block;
    if (kind >= 1 && kind <= 3) {
        if (_HALCYRA_INI_ST* ini = HalcyraIniForThisNode(node)) {
            const uint32_t* words = reinterpret_cast<const uint32_t*>(ini);
            // Sixteen ini words are skipped; the block's iniWords take the words that follow.
            std::memcpy(block->iniWords, words + 16, sizeof block->iniWords);
            // The VM-port list (partners and the node itself) and the reserved VM numbers
            // that the copy dispatch and the VM sections read.
            std::memcpy(block->vmPortList, ini->VmPartners, sizeof block->vmPortList);
            std::memcpy(block->vmNumbers, ini->VmExternalDevices, sizeof block->vmNumbers);
            if (record->primaryRegs && record->displayRegs) block->interruptWord = words[7];
        }
        if (record->primaryRegs) {
            // The port option bit goes to the primary Orlo when it has registers, and the display
            // Orlo then has it cleared. With only display registers, the display Orlo gets it
            // instead.
            HwWrite32(record->primaryRegs, kOrloStatus, HwRead32(record->primaryRegs, kOrloStatus) | kStatusPortOption);
            HwWrite32(record->primaryRegs, kOrloSectionWord, 0);
            if (record->displayRegs)
                HwWrite32(record->displayRegs, kOrloStatus, HwRead32(record->displayRegs, kOrloStatus) & ~kStatusPortOption);
        } else if (record->displayRegs) {
            HwWrite32(record->displayRegs, kOrloStatus, HwRead32(record->displayRegs, kOrloStatus) | kStatusPortOption);
            HwWrite32(record->displayRegs, kOrloSectionWord, 0);
        }
        if (record->displayRegs) {
            for (uint32_t offset : {0x2840u, 0x2878u, 0x28C8u}) HwWrite32(record->displayRegs, offset, 0xFFFFFFFFu);
            if (node != kHostNode) {
                block->displayBlock[0] = 2;
                block->displayBlock[1] = 1;
                block->displayBlock[2] = 1;
                block->displayBlock[3] = record->displayMemoryWord > kDisplayMemory ? 0x40000030u : 0x40000020u;
            }
        }
        block->moduleType = hooks.externalBoardId(record);
        // Only module ids 1 to 6 count as present.
        block->modulePresent = block->moduleType >= 1 && block->moduleType <= 6 ? 1 : 0;
    }
    if (kind != 2) {
        // Creates only the source list for source 160; no hooked function is added.
        ScanAndSetHalcyraHookList(node, HalcyraListOnly(), static_cast<int32_t>(kHalcyraSpecialSource), nullptr, nullptr);
        if (hooks.hookMessageHandler) hooks.hookMessageHandler(node);
        for (uint32_t regs : {record->primaryRegs, record->displayRegs})
            if (regs) HwWrite32(regs, kOrloInterruptSet, 1);
        if (kind == 1 && record->primaryRegs)
            HwWrite32(record->primaryRegs, kOrloMemControl, HwRead32(record->primaryRegs, kOrloMemControl) | kMemControlStart);
    }
    hooks.biosInfo(record);
    // A kind 1 node is marked started only after its interrupts and memory start bit are written.
    if (kind == 1) block->started = 1;
    if (listed && listed != record) {
        // The listed record takes the platform fields made here, then the caller gets it whole.
        HlcCopyPlatformFields(listed, record);
        // The BIOS record read into the caller's record is kept by the listed one, which
        // frees it at the node's shut-down; a second reading is not kept.
        if (record->biosInfo && record->biosInfo != listed->biosInfo) {
            // Exactly one record owns the BIOS buffer: a second reading is freed, and the first is
            // handed to the listed record. Either way the caller's pointer is cleared before the
            // caller's record becomes a copy of the listed one.
            if (listed->biosInfo)
                std::free(record->biosInfo);
            else
                listed->biosInfo = record->biosInfo;
            record->biosInfo = nullptr;
        }
        *record = *listed;
    }
    return block;
}

// Copies the device, synchronisation, window and DMA fields from one record to another; nothing
// happens for a null record or when both are the same.
void HlcCopyPlatformFields(_NODE_MAIN_RESOURCE_ST* to, const _NODE_MAIN_RESOURCE_ST* from)
{
    if (!to || !from || to == from) return;
    to->device = from->device;
    to->accessMode = from->accessMode;
    to->nodeEvent = from->nodeEvent;
    to->section = from->section;
    to->boardControl = from->boardControl;
    to->primaryShadow = from->primaryShadow;
    to->primaryMemorySize = from->primaryMemorySize;
    to->primaryMemory = from->primaryMemory;
    to->primaryRegs = from->primaryRegs;
    to->primaryPort = from->primaryPort;
    to->displayShadow = from->displayShadow;
    to->displayMemorySize = from->displayMemorySize;
    to->displayMemory = from->displayMemory;
    to->displayRegs = from->displayRegs;
    to->displayPort = from->displayPort;
    to->chipRegs = from->chipRegs;
    to->chipFrame = from->chipFrame;
    to->dmaRegions = from->dmaRegions;
    to->nodeArea = from->nodeArea;
    // A ring that the node's runtime made in host memory for a host-served node stays
    // when the other record knows none.
    if (from->ringHeader || !to->ringHeader) {
        to->commRing = from->commRing;
        to->doorbellArea = from->doorbellArea;
        to->ringHeader = from->ringHeader;
    }
    to->displayMemoryWord = from->displayMemoryWord;
}

// When the block has a processor block on the board, the communication state is read from there
// instead of from the host copy.
int32_t HlcNodeCommState(const _NODE_ST* block)
{
    if (!block) return 0;
    if (block->boardState)
        return static_cast<int32_t>(HwRead32(block->boardState, offsetof(_NODE_ST, commState)));
    return block->commState;
}

// The map is keyed by the node's low byte. A board without a chip removes the node's entry, so
// HlcNodeChipPci then returns false for it.
void HlcNodeRememberChipPci(uint32_t node, const _PCI_FOUND_DEVICE* found)
{
    std::lock_guard<std::mutex> lock(g_chipPciLock);
    // The chip's own rule holds for its configuration: the chip's bus, device 1, function 0.
    if (found && (found->functions & 8))
        g_chipPci[node & 0xFF] = {found->secondaryBus, kPciChipSlot, 0};
    else
        g_chipPci.erase(node & 0xFF);
}

// Returns false when the node has no chip entry. Each null output pointer is skipped.
bool HlcNodeChipPci(uint32_t node, uint8_t* bus, uint8_t* device, uint8_t* function)
{
    std::lock_guard<std::mutex> lock(g_chipPciLock);
    auto it = g_chipPci.find(node & 0xFF);
    if (it == g_chipPci.end()) return false;
    if (bus) *bus = it->second.bus;
    if (device) *device = it->second.device;
    if (function) *function = it->second.function;
    return true;
}

_NODE_ST* HlcHostNodeState()
{
    return HostBlock();
}

// The walk stops at the first entry with physical address 0. Only entries that got a service id
// are freed with the service.
void HlcFreeDmaRegionTable()
{
    if (!HlcDmaRegionTable) return;
    for (_MP_DMA_REGION_ST* e = HlcDmaRegionTable; e->physical; ++e)
        if (e->id) QvlSerManager.DmaBufferFree(e->id, 0, 0, 0);
    std::free(HlcDmaRegionTable);
    HlcDmaRegionTable = nullptr;
    HostBlock()->dmaRegions = nullptr;
}

// Resets every process-wide value InitNewNode sets up, including the board list, the node matches
// and the chip places, so the next open starts with no remembered boards.
void HlcCloseProcessShared()
{
    if (g_process) DeviceCloseOwnProcess(g_process);
    g_process = 0;
    delete g_sharedEvent;
    g_sharedEvent = nullptr;
    if (g_boardList) PciFreeHalcyraList(&g_boardList);
    g_boardList = nullptr;
    g_boardListRead = false;
    // The ini reader's own list of the boards found goes too: the next open looks again.
    HalcyraIniForgetPciFoundDevices();
    HostBlock()->boardList = nullptr;
    g_devices.clear();
    std::lock_guard<std::mutex> lock(g_chipPciLock);
    g_chipPci.clear();
}
