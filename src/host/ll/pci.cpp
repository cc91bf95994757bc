/*
 * Reads and writes PCI configuration space through QvlSerManager, and builds device searches, bus
 * scans and a resource-assignment pass on top of that. Every access goes through
 * PciConfigReadDword or PciConfigWriteDword, which resolve the access type; the narrower reads
 * take bytes out of the containing dword, and the narrower writes read, modify and write that
 * dword back. ConfigAllPciDevices drives reconfiguration in a fixed order. It closes every PCI-PCI
 * bridge, then calls PciScanBus once to count and once to fill records while renumbering buses. It
 * then runs GetMapStartAddr, MapAllPciDevices and ConfigPPBridge, so bridge windows are built from
 * the addresses just assigned. The globals below hold the cached BIOS record, the chosen access
 * type and the bus-numbering counters, and they persist between calls.
 */
#include "pci.h"

#include "qvlservice.h"
#include "regmap/pci_ids.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Zero means no type chosen yet; Resolve makes the choice on the first default access, and
// InitDefaultAccessType overwrites this value every time it runs past its early return.
uint8_t DefaultAccessType = 0;
// Filled lazily by DevicesPerBus through CheckPciBios; bit 0 of mechanism then selects 32 or 16
// devices per bus.
_TPciBios GtPciBios = {0, 0, 0};
// Reset by PciScanBus and incremented once for each PCI-PCI bridge that ScanBus finds, including
// bridges it cannot descend into once bus numbers run out.
uint32_t wNbBusInSys = 0;
// Highest bus number handed out so far by the current PciScanBus; bus 0 is the root, so the first
// bridge gets bus 1.
uint32_t PciNextBus = 0;
// ConfigAllPciDevices does its work only while this is nonzero and clears it on success; flags of
// 0xFFFE or more set it again.
int RedoInit = 1;

namespace {

// A host function that is skipped on every bus but bus 0.
constexpr uint32_t kSkippedFunctionId = 0x10001042u;   // device 0x1000, vendor 0x1042
// Upper bound on the bus numbers that Search and ScanPciBus walk, and the cap on how far their
// maxBus can grow.
constexpr uint32_t kMaxSearchBus = 63;

// The BIOS record is fetched once, when a search first needs it (a zero record means
// not fetched yet).
uint32_t DevicesPerBus()
{
    // A failed fetch returns 32 and leaves level at 0, so the fetch is tried again on the next
    // call.
    if (GtPciBios.level == 0 && CheckPciBios(&GtPciBios) != 0) return 32;
    return (GtPciBios.mechanism & 1) ? 32 : 16;
}

// Maps PCI_ACCESS_DEFAULT to the stored default, choosing it on first use. An explicit 32-bit or
// INT request also reruns the choice, which can change DefaultAccessType, but this access still
// uses the caller's own type.
uint8_t Resolve(uint8_t access)
{
    if (access == PCI_ACCESS_DEFAULT) {
        if (DefaultAccessType == 0) InitDefaultAccessType(0);
        return DefaultAccessType;
    }
    if (access == PCI_ACCESS_32 || access == PCI_ACCESS_INT) InitDefaultAccessType(access);
    return access;
}

// Reads the id dword at offset 0. The result is true only if the read succeeds and the vendor half
// is not 0xFFFF, the value an empty slot returns; *id then holds device << 16 | vendor.
bool Present(uint8_t access, uint32_t bus, uint32_t device, uint32_t function, uint32_t* id)
{
    return PciConfigReadDword(access, static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                              static_cast<uint8_t>(function), 0, id) == 0 &&
           (*id & 0xFFFF) != 0xFFFF;
}

// A failed read leaves 0xFFFFFFFF, which gives 0xFFFFFF after the shift and matches no bridge
// class.
uint32_t ClassOf(uint8_t access, uint32_t bus, uint32_t device, uint32_t function)
{
    uint32_t v = 0xFFFFFFFF;
    PciConfigReadDword(access, static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                       static_cast<uint8_t>(function), 0x08, &v);
    return v >> 8; // class << 16 | subclass << 8 | interface
}

// Reads the header type byte of function 0; bit 7 marks a multi-function device. A failed read
// leaves 0, which means a single function.
uint8_t HeaderOf(uint8_t access, uint32_t bus, uint32_t device)
{
    uint8_t h = 0;
    PciConfigReadByte(access, static_cast<uint8_t>(bus), static_cast<uint8_t>(device), 0, 0x0E, &h);
    return h;
}

// Accepts class 06 with subclass 00 or 04, whatever the interface byte. Example: 0x060400 >> 8 =
// 0x0604, so it returns true.
bool IsAnyBridge(uint32_t classCode)
{
    const uint32_t cs = classCode >> 8;
    return cs == 0x0600 || cs == 0x0604;
}

// The common walk of the two searches.
template <class Match>
int Search(uint8_t access, Match match, uint32_t index, uint8_t* bus, uint8_t* device, uint8_t* function)
{
    if (!bus || !device || !function || !QvlSerManager.Valid()) return 1;
    const bool erratum = PciCheckIntelHostBridgeBug(access);
    const uint32_t devices = DevicesPerBus();
    const uint32_t startBus = *bus, startDevice = *device, startFunction = *function;
    // maxBus grows by one for each bridge function seen, and bridge bus numbers are never read.
    // Example: starting at bus 0 with two bridges on bus 0, the walk covers buses 0 to 2.
    uint32_t maxBus = startBus;
    uint32_t count = 0;
    for (uint32_t b = startBus; b <= maxBus && b <= kMaxSearchBus; ++b) {
        // The increment here plus the loop's own increment skips buses in pairs. At b=2, b becomes
        // 4, so buses 2, 3, 6, 7 and so on are never read.
        if (erratum && (b & 2)) {
            ++b; // this bus and the next are skipped
            continue;
        }
        // Only the start bus resumes at startDevice, and only the start device resumes at
        // startFunction; every later bus and device starts at 0.
        for (uint32_t d = (b == startBus ? startDevice : 0); d < devices; ++d) {
            // With the erratum, device 0 is skipped on every bus, including the host at bus 0.
            if (erratum && d == 0) continue;
            uint32_t id0 = 0;
            if (!Present(access, b, d, 0, &id0)) continue;
            // Bus 0 device 0 is always probed for 8 functions whatever its header says; any other
            // device gets 8 only when header bit 7 is set.
            const uint32_t functions = ((b == 0 && d == 0) || (HeaderOf(access, b, d) & 0x80)) ? 8 : 1;
            for (uint32_t f = (b == startBus && d == startDevice ? startFunction : 0); f < functions; ++f) {
                uint32_t id = id0;
                // Function 0's id was already read by Present above; other functions are read here
                // and skipped when absent.
                if (f != 0 && !Present(access, b, d, f, &id)) continue;
                const uint32_t cls = ClassOf(access, b, d, f);
                // Bridges are counted before the match test, so a bridge found while searching for
                // something else still widens the walk.
                if (IsAnyBridge(cls) && maxBus < kMaxSearchBus) ++maxBus;
                if (!match(id, cls)) continue;
                // count numbers every match from the start position, so index 0 returns the first
                // match at or after it.
                if (count++ != index) continue;
                *bus = static_cast<uint8_t>(b);
                *device = static_cast<uint8_t>(d);
                *function = static_cast<uint8_t>(f);
                return 0;
            }
        }
    }
    return 1;
}

// State shared by the recursive ScanBus calls. With records null, capacity is 0 and only counting
// happens. count keeps growing past capacity, so it reports the total found. flags is passed on to
// ResetPPBridge, and erratum and devices are fixed for the whole scan.
struct ScanContext {
    uint8_t access;
    _TPciDevInfo* records;
    uint32_t capacity;
    uint32_t count;
    uint32_t flags;
    bool erratum;
    uint32_t devices;
};

// Zeroes the record, then fills location, ids, revision, class code (classCode[2] base class, [1]
// subclass, [0] interface), header type and interrupt line and pin. Base address, size and ROM
// fields stay zero, and any failed read leaves its field at 0.
void Identity(uint8_t access, uint32_t bus, uint32_t device, uint32_t function, uint32_t id, _TPciDevInfo* r)
{
    std::memset(r, 0, sizeof *r);
    r->bus = static_cast<uint16_t>(bus);
    r->device = static_cast<uint16_t>(device);
    r->function = static_cast<uint16_t>(function);
    r->vendorId = static_cast<uint16_t>(id);
    r->deviceId = static_cast<uint16_t>(id >> 16);
    uint32_t v = 0;
    const auto b = static_cast<uint8_t>(bus), d = static_cast<uint8_t>(device), f = static_cast<uint8_t>(function);
    PciConfigReadDword(access, b, d, f, 0x08, &v);
    r->revision = static_cast<uint8_t>(v);
    r->classCode[0] = static_cast<uint8_t>(v >> 8);
    r->classCode[1] = static_cast<uint8_t>(v >> 16);
    r->classCode[2] = static_cast<uint8_t>(v >> 24);
    PciConfigReadByte(access, b, d, f, 0x0E, &r->headerType);
    PciConfigReadByte(access, b, d, f, 0x3C, &r->interruptLine);
    PciConfigReadByte(access, b, d, f, 0x3D, &r->interruptPin);
}

// Scans depth first, going from the highest device number down, and assigns bus numbers as each
// bridge is met, so record order follows the bus numbering.
void ScanBus(ScanContext& c, uint32_t bus, int depth)
{
    // Mend: bridges behind bus 255, or nested past 32, wrapped the bus numbers to bus 0 and the scan recursed without end.
    if (depth > 32) return;
    // Each id is compared with the last function kept in this call, even across devices. Example:
    // two consecutive functions both reading 0x12345678 keep only the first.
    uint32_t previous = 0xFFFFFFFFu;
    for (int d = static_cast<int>(c.devices) - 1; d >= 0; --d) {
        uint32_t id0 = 0;
        if (!Present(c.access, bus, d, 0, &id0)) continue;
        const uint32_t functions = ((bus == 0 && d == 0) || (HeaderOf(c.access, bus, d) & 0x80)) ? 8 : 1;
        for (uint32_t f = 0; f < functions; ++f) {
            uint32_t id = id0;
            if (f != 0 && !Present(c.access, bus, d, f, &id)) continue;
            if (id == previous) continue;
            previous = id;
            const uint32_t cls = ClassOf(c.access, bus, d, f);
            // A PCI-PCI bridge is recorded through Identity only, with no base address probing. It
            // is counted and then given the next bus number.
            if ((cls >> 8) == 0x0604) {
                _TPciDevInfo* slot = (c.records && c.count < c.capacity) ? &c.records[c.count] : nullptr;
                if (slot) Identity(c.access, bus, d, f, id, slot);
                ++c.count;
                ++wNbBusInSys;
                // Once bus 255 has been handed out, further bridges are still counted but neither
                // programmed nor scanned below.
                if (PciNextBus >= 255) continue;
                // Pre-incremented, so the first bridge found below bus 0 gets secondary bus 1.
                const uint8_t secondary = static_cast<uint8_t>(++PciNextBus);
                // ResetPPBridge sets subordinate to 0xFF, so configuration cycles for any higher
                // bus number pass through this bridge while the recursive scan runs.
                ResetPPBridge(c.access, static_cast<uint8_t>(bus), secondary, static_cast<uint8_t>(d),
                              static_cast<uint8_t>(f), c.flags);
                ScanBus(c, secondary, depth + 1);
                // After the recursion, PciNextBus is the highest number given out below this
                // bridge and becomes its subordinate. Example: this bridge gets bus 1 and one
                // bridge behind it gets bus 2, so both end with subordinate 2.
                PciConfigWriteByte(c.access, static_cast<uint8_t>(bus), static_cast<uint8_t>(d),
                                   static_cast<uint8_t>(f), 0x1A, static_cast<uint8_t>(PciNextBus));
                // With the erratum, two extra bus numbers are left unused after each bridge's
                // range, and the counter never goes past 254.
                if (c.erratum) PciNextBus = std::min<uint32_t>(PciNextBus + 2, 254);
                continue;
            }
            // On buses other than 0, this id is neither recorded nor counted.
            if (id == kSkippedFunctionId && bus != 0) continue;
            // count grows even past capacity, and PciFillDeviceInfo writes nothing for an absent
            // function.
            if (c.records && c.count < c.capacity)
                PciFillDeviceInfo(c.access, static_cast<uint8_t>(bus), static_cast<uint8_t>(d),
                                  static_cast<uint8_t>(f), &c.records[c.count]);
            ++c.count;
        }
    }
}

// alignment must be a power of two. Example: 0xFEBFF000 aligned to 0x100000 gives 0xFEB00000.
uint32_t AlignDown(uint32_t value, uint32_t alignment)
{
    return value & ~(alignment - 1);
}

// Highest address at or below cursor - size that is a multiple of size; false when the
// cursor cannot make room.
bool TakeDown(uint32_t& cursor, uint32_t size, uint32_t* address)
{
    // The result always lies strictly below the cursor. Example: cursor 0x10000 with size 0x400
    // gives 0xFC00, and the cursor moves there; size 0 or a cursor below size fails without
    // moving.
    if (size == 0 || cursor < size) return false;
    *address = (cursor - size) / size * size;
    cursor = *address;
    return true;
}

// Bit 0 of a base address register value marks I/O space.
bool IsIo(uint32_t sizeWord)
{
    return (sizeWord & 1) != 0;
}

// Bit 3 marks a prefetchable range, and only for memory registers.
bool IsPrefetchable(uint32_t sizeWord)
{
    return !IsIo(sizeWord) && (sizeWord & 8) != 0;
}

} // namespace

// Queries BIOS support on each call that gets past the early return, then stores and returns its
// choice.
uint8_t InitDefaultAccessType(uint8_t request)
{
    // Mend: a request of 0 while none was chosen kept "not chosen", and 0 went to the service as the access type.
    if (request != 0 && request == DefaultAccessType) return DefaultAccessType;
    uint32_t mechanism = 0, level = 0, last = 0;
    const bool bios = QvlSerManager.PciBiosSupport(&mechanism, &level, &last) != 0;
    uint8_t chosen;
    // A request other than IO or INT, with BIOS support, gets IO below level 0x0210 and 32
    // otherwise. A 32 or IO request, or any request without BIOS support, gets IO. An INT request
    // with support gets IO below 0x0210 and INT otherwise.
    if (request != PCI_ACCESS_IO && request != PCI_ACCESS_INT && bios)
        chosen = level < 0x0210 ? PCI_ACCESS_IO : PCI_ACCESS_32;
    else if (request == PCI_ACCESS_32 || request == PCI_ACCESS_IO)
        chosen = PCI_ACCESS_IO;
    else if (!bios)
        chosen = PCI_ACCESS_IO;
    else
        chosen = level < 0x0210 ? PCI_ACCESS_IO : PCI_ACCESS_INT;
    DefaultAccessType = chosen;
    return chosen;
}

int PciConfigReadDword(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t* value)
try {
    // This is the base of every read. The register is rounded down to its dword, and *value is
    // written only on success.
    if (!value || !QvlSerManager.Valid()) return 1;
    const uint8_t type = Resolve(access);
    uint32_t v = 0;
    if (!QvlSerManager.PciConfigRead(type, bus, device, function, static_cast<uint8_t>(reg & ~3u), &v)) return 1;
    *value = v;
    return 0;
}
HLC_EXPORT_CATCH_AS(PciConfigReadDword, 1)

int PciConfigReadWord(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint16_t* value)
try {
    uint32_t v = 0;
    // reg & 2 picks the upper or lower half and reg & 1 is ignored. Example: reg 0x22 reads dword
    // 0x20 and shifts it by 16.
    if (!value || PciConfigReadDword(access, bus, device, function, reg, &v)) return 1;
    *value = static_cast<uint16_t>(v >> ((reg & 2) * 8));
    return 0;
}
HLC_EXPORT_CATCH_AS(PciConfigReadWord, 1)

int PciConfigReadByte(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint8_t* value)
try {
    uint32_t v = 0;
    // Example: reg 0x0E reads dword 0x0C, shifts it by 16 and keeps the low byte.
    if (!value || PciConfigReadDword(access, bus, device, function, reg, &v)) return 1;
    *value = static_cast<uint8_t>(v >> ((reg & 3) * 8));
    return 0;
}
HLC_EXPORT_CATCH_AS(PciConfigReadByte, 1)

int PciConfigWriteDword(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t value)
try {
    if (!QvlSerManager.Valid()) return 1;
    // Unlike the read, there is no null check. The register is rounded down to its dword by the
    // mask below.
    const uint8_t type = Resolve(access);
    return QvlSerManager.PciConfigWrite(type, bus, device, function, static_cast<uint8_t>(reg & ~3u), value) ? 0 : 1;
}
HLC_EXPORT_CATCH_AS(PciConfigWriteDword, 1)

int PciConfigWriteWord(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint16_t value)
try {
    uint32_t v = 0;
    // The write is a read-modify-write of the whole dword: the other half goes back as read, and a
    // failed read writes nothing.
    if (PciConfigReadDword(access, bus, device, function, reg, &v)) return 1;
    const uint32_t shift = (reg & 2) * 8;
    // Example: v 0x12345678, reg 0x22 and value 0xABCD give 0xABCD5678.
    v = (v & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    return PciConfigWriteDword(access, bus, device, function, reg, v);
}
HLC_EXPORT_CATCH_AS(PciConfigWriteWord, 1)

int PciConfigWriteByte(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint8_t value)
try {
    uint32_t v = 0;
    if (PciConfigReadDword(access, bus, device, function, reg, &v)) return 1;
    const uint32_t shift = (reg & 3) * 8;
    // Example: v 0x12345678, reg 0x0D and value 0xAB give 0x1234AB78.
    v = (v & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    return PciConfigWriteDword(access, bus, device, function, reg, v);
}
HLC_EXPORT_CATCH_AS(PciConfigWriteByte, 1)

namespace {
int SizedRead(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t size,
              uint32_t* value)
{
    // Only sizes 1, 2 and 4 are served; any other size returns 1 without reading.
    if (!value) return 1;
    if (size == 1) {
        uint8_t v = 0;
        if (PciConfigReadByte(access, bus, device, function, reg, &v)) return 1;
        *value = v;
        return 0;
    }
    if (size == 2) {
        uint16_t v = 0;
        if (PciConfigReadWord(access, bus, device, function, reg, &v)) return 1;
        *value = v;
        return 0;
    }
    if (size == 4) return PciConfigReadDword(access, bus, device, function, reg, value);
    return 1;
}

int SizedWrite(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t size,
               uint32_t value)
{
    if (size == 1) return PciConfigWriteByte(access, bus, device, function, reg, static_cast<uint8_t>(value));
    if (size == 2) return PciConfigWriteWord(access, bus, device, function, reg, static_cast<uint16_t>(value));
    if (size == 4) return PciConfigWriteDword(access, bus, device, function, reg, value);
    return 1;
}
} // namespace

int PciConfigRead32(uint32_t, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t size,
                    uint32_t* value)
try {
    // The first argument is ignored; the 32-bit access type is always used.
    return SizedRead(PCI_ACCESS_32, bus, device, function, reg, size, value);
}
HLC_EXPORT_CATCH_AS(PciConfigRead32, 1)

int PciConfigWrite32(uint32_t, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t size,
                     uint32_t value)
try {
    return SizedWrite(PCI_ACCESS_32, bus, device, function, reg, size, value);
}
HLC_EXPORT_CATCH_AS(PciConfigWrite32, 1)

int PciConfigReadInt(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t size, uint32_t* value)
try {
    return SizedRead(PCI_ACCESS_INT, bus, device, function, reg, size, value);
}
HLC_EXPORT_CATCH_AS(PciConfigReadInt, 1)

int PciConfigWriteInt(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t size, uint32_t value)
try {
    return SizedWrite(PCI_ACCESS_INT, bus, device, function, reg, size, value);
}
HLC_EXPORT_CATCH_AS(PciConfigWriteInt, 1)

int PciConfigReadIo(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t size, uint32_t* value)
try {
    return SizedRead(PCI_ACCESS_IO, bus, device, function, reg, size, value);
}
HLC_EXPORT_CATCH_AS(PciConfigReadIo, 1)

int PciConfigWriteIo(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t size, uint32_t value)
try {
    return SizedWrite(PCI_ACCESS_IO, bus, device, function, reg, size, value);
}
HLC_EXPORT_CATCH_AS(PciConfigWriteIo, 1)

int CallPciBiosService(uint32_t, void*)
try {
    return 1;
}
HLC_EXPORT_CATCH_AS(CallPciBiosService, 1)

int CallPciBiosService32(uint32_t, void*)
try {
    return 1;
}
HLC_EXPORT_CATCH_AS(CallPciBiosService32, 1)

int GetBios32Service(uint32_t, void*)
try {
    return 1;
}
HLC_EXPORT_CATCH_AS(GetBios32Service, 1)

uint32_t GetBios32EntryPoint()
try {
    return 0;
}
HLC_EXPORT_CATCH(GetBios32EntryPoint)

int PciSetHwInt(uint8_t, uint8_t, uint8_t, uint8_t)
try {
    return 1;
}
HLC_EXPORT_CATCH_AS(PciSetHwInt, 1)

int CheckPciBios(_TPciBios* record)
try {
    if (!record || !QvlSerManager.Valid()) return 1;
    uint32_t a = 0, b = 0, c = 0;
    // The three service outputs go to mechanism, level and lastBus in that order; the record is
    // unchanged on failure.
    if (!QvlSerManager.PciBiosSupport(&a, &b, &c)) return 1;
    record->mechanism = a;
    record->level = b;
    record->lastBus = c;
    return 0;
}
HLC_EXPORT_CATCH_AS(CheckPciBios, 1)

int CheckPciBios32(void* record12)
try {
    if (!record12) return 1;
    // Zeroed first, so a failed query leaves 12 zero bytes.
    std::memset(record12, 0, 12);
    _TPciBios bios = {0, 0, 0};
    if (CheckPciBios(&bios)) return 1;
    std::memcpy(record12, &bios, 12);
    return 0;
}
HLC_EXPORT_CATCH_AS(CheckPciBios32, 1)

int FindPciDevice(uint8_t access, uint16_t deviceId, uint16_t vendorId, uint32_t index, uint8_t* bus,
                  uint8_t* device, uint8_t* function)
try {
    // The dword is in the same layout Present returns. Example: device 0x1234 and vendor 0xABCD
    // give 0x1234ABCD.
    const uint32_t wanted = static_cast<uint32_t>(deviceId) << 16 | vendorId;
    return Search(access, [&](uint32_t id, uint32_t) { return id == wanted; }, index, bus, device, function);
}
HLC_EXPORT_CATCH_AS(FindPciDevice, 1)

int FindPciClassCode(uint8_t access, uint8_t classCode, uint8_t subclass, uint32_t index, uint8_t* bus,
                     uint8_t* device, uint8_t* function)
try {
    // Only class and subclass are compared, so any interface matches. Example: 0x06 and 0x04 give
    // 0x0604.
    const uint32_t wanted = static_cast<uint32_t>(classCode) << 8 | subclass;
    return Search(access, [&](uint32_t, uint32_t cls) { return (cls >> 8) == wanted; }, index, bus, device,
                  function);
}
HLC_EXPORT_CATCH_AS(FindPciClassCode, 1)

int PciGetIntOption(uint8_t bus, uint8_t* table, uint16_t* mask)
try {
    return QvlSerManager.PciGetIntOption(bus, table, mask) ? 0 : 1;
}
HLC_EXPORT_CATCH_AS(PciGetIntOption, 1)

bool PciCheckIntelHostBridgeBug(uint8_t access)
try {
    uint32_t id = 0, cls = 0;
    // A failed read of the host at 0/0/0 counts as no erratum.
    if (PciConfigReadDword(access, 0, 0, 0, 0x00, &id) || PciConfigReadDword(access, 0, 0, 0, 0x08, &cls)) return false;
    // Matches one id at 0/0/0 whose revision, the low byte of register 0x08, is below 16.
    return id == 0x04A38086u && (cls & 0xFF) < 16;
}
HLC_EXPORT_CATCH(PciCheckIntelHostBridgeBug)

bool PciIsBridge(const _TPciDevInfo& r)
{
    // Only class 06 subclass 04 counts, so host bridges are treated as ordinary records elsewhere.
    return r.classCode[2] == 0x06 && r.classCode[1] == 0x04;
}

uint32_t PciBarSize(uint32_t sizeWord)
{
    if (sizeWord == 0) return 0;
    if (IsIo(sizeWord)) {
        const uint32_t low = sizeWord & 0xFFFCu;
        // I/O sizes use only the low 16 bits. Example: 0xFFE1 gives low 0xFFE0, so the size is
        // 0x10000 - 0xFFE0 = 0x20.
        return low ? 0x10000u - low : 0;
    }
    const uint32_t mask = sizeWord & ~0xFu;
    // The low 4 flag bits are dropped. Example: 0xFFFFF008 gives mask 0xFFFFF000, so the size is
    // 0x1000; a mask of 0 means the register is not implemented.
    return mask ? ~mask + 1 : 0;
}

int PciFillDeviceInfo(uint8_t access, uint8_t bus, uint8_t device, uint8_t function, _TPciDevInfo* r)
{
    uint32_t id = 0;
    // Returns 1 after writing the record, or 0 for an absent or skipped function, leaving the
    // record untouched.
    if (!r || !Present(access, bus, device, function, &id)) return 0;
    if (id == kSkippedFunctionId && bus != 0) return 0;
    Identity(access, bus, device, function, id, r);
    // A bridge gets identity fields only; its registers at 0x10 onward are not probed.
    if (PciIsBridge(*r)) return 1;
    for (int i = 0; i < 6; ++i) {
        const auto reg = static_cast<uint8_t>(0x10 + 4 * i);
        uint32_t saved = 0, probe = 0;
        // Each register is saved, set to all ones, read back and restored before the next one, so
        // the probe value holds the size mask.
        PciConfigReadDword(access, bus, device, function, reg, &saved);
        PciConfigWriteDword(access, bus, device, function, reg, 0xFFFFFFFFu);
        PciConfigReadDword(access, bus, device, function, reg, &probe);
        PciConfigWriteDword(access, bus, device, function, reg, saved);
        r->baseAddress[i] = saved;
        // I/O probes are cut to 16 bits, matching what PciBarSize reads.
        r->sizeWord[i] = (probe & 1) ? (probe & 0xFFFFu) : probe;
    }
    uint32_t rom = 0, probe = 0;
    PciConfigReadDword(access, bus, device, function, 0x30, &rom);
    // Bit 0 is cleared in the probe, so the ROM is not enabled while sizing.
    PciConfigWriteDword(access, bus, device, function, 0x30, 0xFFFFFFFEu);
    PciConfigReadDword(access, bus, device, function, 0x30, &probe);
    PciConfigWriteDword(access, bus, device, function, 0x30, rom);
    r->romAddress = rom;
    // Size comes from bits 11 and up. Example: a probe of 0xFFFF0001 gives 0xFFFF0000, so the size
    // is 0x10000.
    r->romSize = (probe & ~0x7FFu) ? ~(probe & ~0x7FFu) + 1 : 0;
    return 1;
}

uint32_t ScanPciBus(uint8_t access, _TPciDevInfo* records)
try {
    // Looks at function 0 of each device only, with no bus renumbering. maxBus grows per bridge
    // the same way as in Search, and the returned count includes devices beyond
    // kPciMaxScanRecords.
    if (!QvlSerManager.Valid()) return 0;
    const uint32_t devices = DevicesPerBus();
    uint32_t maxBus = 0, count = 0;
    for (uint32_t b = 0; b <= maxBus && b <= kMaxSearchBus; ++b) {
        for (uint32_t d = 0; d < devices; ++d) {
            uint32_t id = 0;
            if (!Present(access, b, d, 0, &id)) continue;
            const uint32_t cls = ClassOf(access, b, d, 0);
            if (IsAnyBridge(cls) && maxBus < kMaxSearchBus) ++maxBus;
            // Mend: a machine of more devices than the caller's kPciMaxScanRecords records had them written past the array.
            if (records && count < kPciMaxScanRecords) {
                // A bridge gets identity only. A zero return from PciFillDeviceInfo, the skipped
                // id on a bus other than 0, drops the device from the count, but only while
                // records are being filled.
                if ((cls >> 8) == 0x0604)
                    Identity(access, b, d, 0, id, &records[count]);
                else if (!PciFillDeviceInfo(access, static_cast<uint8_t>(b), static_cast<uint8_t>(d), 0, &records[count]))
                    continue;
            }
            ++count;
        }
    }
    return count;
}
HLC_EXPORT_CATCH(ScanPciBus)

uint32_t PciScanBus(uint8_t access, _TPciDevInfo* records, uint32_t capacity, uint32_t flags)
{
    // capacity is forced to 0 when records is null. The erratum and device count are computed once
    // for the whole scan.
    ScanContext c = {access, records, records ? capacity : 0, 0, flags, PciCheckIntelHostBridgeBug(access),
                     DevicesPerBus()};
    // Both counters restart, so each scan numbers buses from 1 again; the counting scan and the
    // filling scan in ConfigAllPciDevices therefore assign the same numbers while the topology is
    // unchanged.
    PciNextBus = 0;
    wNbBusInSys = 0;
    ScanBus(c, 0, 0);
    return c.count;
}

void ResetPPBridge(uint8_t access, uint8_t bus, uint8_t secondary, uint8_t device, uint8_t function, uint32_t flags)
{
    // Clears the latency timer and, at 0x1B, the secondary latency timer.
    PciConfigWriteByte(access, bus, device, function, 0x0D, 0);
    PciConfigWriteByte(access, bus, device, function, 0x1B, 0);
    // Primary bus is this bus and secondary the new number. Subordinate 0xFF is temporary until
    // ScanBus writes the real value.
    PciConfigWriteByte(access, bus, device, function, 0x18, bus);
    PciConfigWriteByte(access, bus, device, function, 0x19, secondary);
    PciConfigWriteByte(access, bus, device, function, 0x1A, 0xFF);
    if (flags != 3) {
        // Unless flags is 3, every window is closed by putting its base above its limit: I/O base
        // 0xFF with limit 0, and each memory dword 0x0000FFFF, whose low half is the base and high
        // half the limit.
        PciConfigWriteByte(access, bus, device, function, 0x1C, 0xFF);
        PciConfigWriteByte(access, bus, device, function, 0x1D, 0);
        PciConfigWriteDword(access, bus, device, function, 0x20, 0x0000FFFFu);
        PciConfigWriteDword(access, bus, device, function, 0x24, 0x0000FFFFu);
        PciConfigWriteDword(access, bus, device, function, 0x28, 0);
        PciConfigWriteDword(access, bus, device, function, 0x2C, 0);
        PciConfigWriteWord(access, bus, device, function, 0x30, 0);
        PciConfigWriteWord(access, bus, device, function, 0x32, 0);
    }
    PciConfigWriteByte(access, bus, device, function, 0x0C, 0);
    // Command value 7 enables I/O decoding, memory decoding and bus mastering (bits 0 to 2).
    PciConfigWriteWord(access, bus, device, function, 0x04, 7);
}

void DisableAllPPBridge(uint8_t access)
{
    // Each FindPciClassCode call restarts at 0/0/0 and asks for the i-th PCI-PCI bridge; the loop
    // stops at the first miss or after 255 bridges.
    for (uint32_t i = 0; i < 255; ++i) {
        uint8_t bus = 0, device = 0, function = 0;
        if (FindPciClassCode(access, 0x06, 0x04, i, &bus, &device, &function)) break;
        // Primary 0xFF with secondary and subordinate 0 leaves the bridge forwarding no bus
        // numbers.
        PciConfigWriteByte(access, bus, device, function, 0x18, 0xFF);
        PciConfigWriteByte(access, bus, device, function, 0x19, 0);
        PciConfigWriteByte(access, bus, device, function, 0x1A, 0);
    }
}

void GetMapStartAddr(const _TPciDevInfo* records, uint32_t count, uint32_t flags, uint32_t* memory, uint32_t* io)
{
    // Finds the lowest address already in use, from the recorded base addresses rather than live
    // reads, so allocations can go downward from it. Unless flags is 3, only bus 0 records count;
    // bridges never do, and zero addresses are ignored.
    uint32_t lowMemory = 0xFFFFFFFFu, lowIo = 0xFFFFFFFFu;
    for (uint32_t r = 0; records && r < count; ++r) {
        const _TPciDevInfo& d = records[r];
        if (PciIsBridge(d) || (flags != 3 && d.bus != 0)) continue;
        for (int i = 0; i < 6; ++i) {
            if (d.sizeWord[i] == 0) continue;
            const uint32_t v = d.baseAddress[i];
            if (IsIo(d.sizeWord[i])) {
                const uint32_t a = v & ~3u;
                if (a && a < lowIo) lowIo = a;
            } else {
                const uint32_t a = v & ~0xFu;
                if (a && a < lowMemory) lowMemory = a;
            }
        }
    }
    // Nothing in use: start below the usual top of PCI memory and of the I/O space.
    if (memory) *memory = lowMemory != 0xFFFFFFFFu ? lowMemory : 0xFEC00000u;
    if (io) *io = lowIo != 0xFFFFFFFFu ? lowIo : 0x10000u;
}

int MapAllPciDevices(uint8_t access, _TPciDevInfo* records, uint32_t count, uint32_t memory, uint32_t io,
                     uint32_t flags)
{
    // Returns 1 if any register could not be placed and 0 otherwise. Bridge and bus 0 records are
    // never written, and records are expected in ScanBus order so each bus's records sit together.
    if (!records) return count ? 1 : 0;
    // Lowest memory address already assigned on each bus, filled and used only when flags is 3.
    std::vector<uint32_t> busLowest(256, 0);
    // Command bits built per record across both passes.
    std::vector<uint16_t> command(count, 0);
    if (flags == 3)
        for (uint32_t r = 0; r < count; ++r) {
            const _TPciDevInfo& d = records[r];
            if (PciIsBridge(d) || d.bus == 0) continue;
            for (int i = 0; i < 6; ++i) {
                // A base address below 16 holds only flag bits and counts as unassigned.
                if (d.sizeWord[i] == 0 || IsIo(d.sizeWord[i]) || d.baseAddress[i] < 16) continue;
                const uint32_t a = d.baseAddress[i] & ~0xFu;
                if (busLowest[d.bus & 0xFF] == 0 || a < busLowest[d.bus & 0xFF]) busLowest[d.bus & 0xFF] = a;
            }
        }

    int failed = 0;
    uint32_t memoryCursor = memory, ioCursor = io;
    int currentBus = -1;
    // Realigns both cursors when the bus differs from the previous record's. Example: memory
    // cursor 0xFEBFF000 becomes 0xFEB00000, giving each bus its own 1 MiB region.
    auto busChange = [&](uint16_t bus) {
        if (bus == currentBus) return;
        currentBus = bus;
        memoryCursor = AlignDown(memoryCursor, 0x100000);
        ioCursor = AlignDown(ioCursor, 0x1000);
    };
    auto writeBar = [&](const _TPciDevInfo& d, int i, uint32_t value) {
        PciConfigWriteDword(access, static_cast<uint8_t>(d.bus), static_cast<uint8_t>(d.device),
                            static_cast<uint8_t>(d.function), static_cast<uint8_t>(0x10 + 4 * i), value);
    };

    // Pass 1: prefetchable memory.
    for (uint32_t r = 0; r < count; ++r) {
        _TPciDevInfo& d = records[r];
        if (PciIsBridge(d) || d.bus == 0) continue;
        busChange(d.bus);
        for (int i = 0; i < 6; ++i) {
            if (!IsPrefetchable(d.sizeWord[i])) continue;
            const uint32_t size = PciBarSize(d.sizeWord[i]);
            if (size == 0) continue;
            // With flags 3, an already assigned register keeps its address but still has decoding
            // enabled below.
            if (!(flags == 3 && d.baseAddress[i] >= 16)) {
                uint32_t address = 0;
                if (!TakeDown(memoryCursor, size, &address)) {
                    failed = 1;
                    continue;
                }
                // The low four flag bits are read-only, so they are copied from the size word.
                writeBar(d, i, address | (d.sizeWord[i] & 0xF));
            }
            // 6 sets memory decoding and bus mastering.
            command[r] |= 6;
        }
        // Mend: a function at device 0, which the second pass leaves alone, kept its memory decoding off over the addresses just given.
        if (d.device == 0 && command[r]) {
            const auto b = static_cast<uint8_t>(d.bus), f = static_cast<uint8_t>(d.function);
            uint16_t old = 0;
            PciConfigReadWord(access, b, 0, f, 0x04, &old);
            PciConfigWriteWord(access, b, 0, f, 0x04, static_cast<uint16_t>(old | command[r]));
        }
    }
    // Pass 2: the other registers of functions other than device 0, each function's
    // command and settings written after its registers.
    for (uint32_t r = 0; r < count; ++r) {
        _TPciDevInfo& d = records[r];
        if (PciIsBridge(d) || d.bus == 0 || d.device == 0) continue;
        busChange(d.bus);
        for (int i = 0; i < 6; ++i) {
            const uint32_t word = d.sizeWord[i];
            const uint32_t size = PciBarSize(word);
            if (size == 0 || IsPrefetchable(word)) continue;
            uint32_t address = 0;
            if (IsIo(word)) {
                // I/O sizes are rounded up to 1 KiB. Example: size 0x20 becomes 0x400, cursor
                // 0x10000 gives 0xFC00, and 0xFC01 is written.
                const uint32_t rounded = (size + 0x3FF) & ~0x3FFu;
                // The range lies below the cursor, aligned to its size, so that it never
                // overlaps the range the cursor started from.
                // Mend: taken at the cursor, the range lay on the lowest range in use, and unaligned the register's fixed low bits moved it onto its neighbour.
                if (!TakeDown(ioCursor, rounded, &address)) {
                    failed = 1;
                    continue;
                }
                writeBar(d, i, address | (word & 3));
                // 5 sets I/O decoding and bus mastering.
                command[r] |= 5;
                continue;
            }
            // With flags 3, a memory register that already has an address is kept and only
            // enabled.
            if (flags == 3 && d.baseAddress[i] >= 16 && size > 15) {
                command[r] |= 6;
                continue;
            }
            uint32_t& lowest = busLowest[d.bus & 0xFF];
            // With flags 3 and existing memory on this bus, new ranges are packed below that bus's
            // lowest address and lowest moves down each time; otherwise they come from the shared
            // cursor.
            if (flags == 3 && lowest) {
                if (lowest < size) {
                    failed = 1;
                    continue;
                }
                // Example: lowest 0xF0000000 with size 0x1000 gives 0xEFFFF000.
                address = (lowest - size) / size * size;
                lowest = address;
            } else if (!TakeDown(memoryCursor, size, &address)) {
                failed = 1;
                continue;
            }
            writeBar(d, i, address | (word & 0xF));
            command[r] |= 6;
        }
        const auto b = static_cast<uint8_t>(d.bus), dv = static_cast<uint8_t>(d.device),
                   f = static_cast<uint8_t>(d.function);
        uint16_t old = 0;
        PciConfigReadWord(access, b, dv, f, 0x04, &old);
        uint16_t cmd = command[r];
        // Class 03 subclass 00 also gets the I/O decoding bit, even without I/O registers.
        if (d.classCode[2] == 0x03 && d.classCode[1] == 0x00) cmd |= 1;
        // With flags 3, bits already set in the command register are kept.
        if (flags == 3) cmd |= old;
        PciConfigWriteWord(access, b, dv, f, 0x04, cmd);
        uint8_t line = 0;
        PciConfigReadByte(access, b, dv, f, 0x3C, &line);
        // An interrupt line of 0 or above 16 is replaced with 0xFF.
        if (line == 0 || line > 16) PciConfigWriteByte(access, b, dv, f, 0x3C, 0xFF);
        // Sets latency timer 0xF8 and cache line size 0 after the registers and command are
        // written.
        PciConfigWriteByte(access, b, dv, f, 0x0D, 0xF8);
        PciConfigWriteByte(access, b, dv, f, 0x0C, 0);
    }
    return failed;
}

void ConfigPPBridge(uint8_t access, const _TPciDevInfo* records, uint32_t count)
{
    // Builds each bridge's windows from live register reads of the non-bridge records whose bus
    // lies between its secondary and subordinate, so it must run after MapAllPciDevices.
    for (uint32_t r = 0; records && r < count; ++r) {
        const _TPciDevInfo& bridge = records[r];
        if (!PciIsBridge(bridge)) continue;
        const auto b = static_cast<uint8_t>(bridge.bus), dv = static_cast<uint8_t>(bridge.device),
                   f = static_cast<uint8_t>(bridge.function);
        uint8_t secondary = 0, subordinate = 0;
        if (PciConfigReadByte(access, b, dv, f, 0x19, &secondary) || PciConfigReadByte(access, b, dv, f, 0x1A, &subordinate))
            continue;
        // Index 0 is memory, 1 prefetchable and 2 I/O. A low value still at 0xFFFFFFFF means no
        // range of that kind was found, and that window keeps whatever ResetPPBridge wrote.
        uint32_t low[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}; // memory, prefetchable, I/O
        uint32_t high[3] = {0, 0, 0};
        for (uint32_t k = 0; k < count; ++k) {
            const _TPciDevInfo& d = records[k];
            if (PciIsBridge(d) || d.bus < secondary || d.bus > subordinate) continue;
            for (int i = 0; i < 6; ++i) {
                const uint32_t size = PciBarSize(d.sizeWord[i]);
                if (size == 0) continue;
                uint32_t v = 0;
                PciConfigReadDword(access, static_cast<uint8_t>(d.bus), static_cast<uint8_t>(d.device),
                                   static_cast<uint8_t>(d.function), static_cast<uint8_t>(0x10 + 4 * i), &v);
                const int kind = IsIo(d.sizeWord[i]) ? 2 : (IsPrefetchable(d.sizeWord[i]) ? 1 : 0);
                const uint32_t base = kind == 2 ? (v & ~3u) : (v & ~0xFu);
                // Unassigned registers do not widen a window.
                if (base == 0) continue;
                const uint32_t last = base + (size - 1);
                low[kind] = std::min(low[kind], base);
                high[kind] = std::max(high[kind], last);
            }
        }
        if (low[2] != 0xFFFFFFFFu) {
            // The I/O base and limit bytes hold address bits 15 to 12 in their upper nibble.
            // Example: 0xFC00 to 0xFC1F writes 0xF0 to both.
            PciConfigWriteByte(access, b, dv, f, 0x1C, static_cast<uint8_t>((low[2] >> 8) & 0xF0));
            PciConfigWriteByte(access, b, dv, f, 0x1D, static_cast<uint8_t>((high[2] >> 8) & 0xF0));
        }
        if (low[0] != 0xFFFFFFFFu) {
            // Memory words hold address bits 31 to 20. Example: 0xFEB00000 to 0xFEB00FFF writes
            // 0xFEB0 to both, a 1 MiB window.
            PciConfigWriteWord(access, b, dv, f, 0x20, static_cast<uint16_t>((low[0] >> 16) & 0xFFF0));
            PciConfigWriteWord(access, b, dv, f, 0x22, static_cast<uint16_t>((high[0] >> 16) & 0xFFF0));
        }
        if (low[1] != 0xFFFFFFFFu) {
            PciConfigWriteWord(access, b, dv, f, 0x24, static_cast<uint16_t>((low[1] >> 16) & 0xFFF0));
            PciConfigWriteWord(access, b, dv, f, 0x26, static_cast<uint16_t>((high[1] >> 16) & 0xFFF0));
        }
        uint16_t control = 0;
        PciConfigReadWord(access, b, dv, f, 0x3E, &control);
        // Sets bit 2 of bridge control, keeping the other bits, then clears the cache line size.
        PciConfigWriteWord(access, b, dv, f, 0x3E, static_cast<uint16_t>(control | 4));
        PciConfigWriteByte(access, b, dv, f, 0x0C, 0);
    }
}

uint32_t ConfigAllPciDevices(uint32_t flags)
try {
    // Runs again only when forced or when the previous run did not finish; otherwise it returns 0
    // at once.
    if (flags >= 0xFFFE) RedoInit = 1;
    if (!RedoInit) return 0;
    uint32_t result = 0;
    const uint8_t access = PCI_ACCESS_DEFAULT;
    uint8_t bus = 0, device = 0, function = 0;
    // The first PCI-PCI bridge in search order decides what happens. With none, the result is
    // PCI_CONFIG_NO_BRIDGE and RedoInit stays set.
    if (FindPciClassCode(access, 0x06, 0x04, 0, &bus, &device, &function)) return PCI_CONFIG_NO_BRIDGE;
    uint32_t id = 0;
    PciConfigReadDword(access, bus, device, function, 0x00, &id);
    const bool hostBridge = id == 0x71808086u || id == 0x71818086u || id == 0x71908086u || id == 0x71918086u;
    // Full reconfiguration is considered only when that bridge sits at bus 0 device 0 and is not
    // one of the four listed ids; otherwise only the final register loop runs.
    if (bus == 0 && device == 0 && !hostBridge) {
        uint16_t cmd = 0;
        // With flags 0xFFFFFFFF the command is not read and stays 0, which forces full
        // reconfiguration.
        if (flags != 0xFFFFFFFFu) PciConfigReadWord(access, bus, device, function, 0x04, &cmd);
        // Reconfigures when the bridge has neither I/O nor memory decoding enabled, or when flags
        // is 3.
        if ((cmd & 3) == 0 || flags == 3) {
            DisableAllPPBridge(access);
            // The first scan only counts, so the vector can be sized for the second scan, which
            // fills.
            const uint32_t counted = PciScanBus(access, nullptr, 0, flags);
            std::vector<_TPciDevInfo> records;
            bool haveRecords = true;
            try {
                records.resize(counted);
            } catch (...) {
                haveRecords = false;
                result |= PCI_CONFIG_NO_MEMORY;
            }
            if (haveRecords) {
                const uint32_t found = PciScanBus(access, records.data(), counted, flags);
                // A differing second count is reported, and only the records actually filled are
                // used.
                if (found != counted) result |= PCI_CONFIG_COUNT_CHANGED;
                const uint32_t stored = std::min(found, counted);
                uint32_t memoryStart = 0, ioStart = 0;
                GetMapStartAddr(records.data(), stored, flags, &memoryStart, &ioStart);
                if (MapAllPciDevices(access, records.data(), stored, memoryStart, ioStart, flags))
                    result |= PCI_CONFIG_ASSIGN_FAILED;
                ConfigPPBridge(access, records.data(), stored);
            }
        } else {
            uint8_t b = 1, d = 0, f = 0;
            // The search starts at bus 1.
            if (FindPciDevice(access, kPciPrimaryOrlo, kPciMakerVendor, 0, &b, &d, &f) == 0) {
                uint32_t base = 0;
                PciConfigReadDword(access, b, d, f, 0x10, &base);
                // A base below 16 means unassigned, so everything is redone with flags 3. RedoInit
                // is still set, and that call's result is returned directly, skipping the loop
                // below.
                if (base < 16) return ConfigAllPciDevices(3);
            }
        }
    }
    if (flags != 1) {
        uint8_t b = 0, d = 0, f = 0;
        // Each search resumes just after the previous hit, and at most 256 matching devices get
        // 0x1E00 written to register 0x44.
        for (int i = 0; i < 256; ++i) {
            if (FindPciDevice(access, kPciBoardBridge, kPciMakerVendor, 0, &b, &d, &f)) break;
            PciConfigWriteDword(access, b, d, f, 0x44, 0x1E00);
            // Moves past the last hit by hand: the device number wraps to the next bus, and the
            // loop stops past bus 63.
            if (++d >= 32) {
                d = 0;
                if (++b > 63) break;
            }
            f = 0;
        }
    }
    // Cleared only on this path; the early returns above leave it set.
    RedoInit = 0;
    return result;
}
HLC_EXPORT_CATCH(ConfigAllPciDevices)
