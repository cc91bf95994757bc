/*
 * Tests the PCI configuration layer, which reaches config space through driver service requests
 * handled by the simulated machine. The read and write functions turn byte and word accesses into
 * aligned dword requests. The searches and scans walk buses, and PciFillDeviceInfo sizes base
 * addresses. ConfigAllPciDevices numbers the buses behind a board bridge, assigns addresses and
 * turns decoding on. Use() reconfigures the machine and resets the library's globals
 * DefaultAccessType, GtPciBios and RedoInit. It also clears the request log, so each test starts
 * with no access type chosen and the set-up armed. Results are checked through sim().configRead,
 * which reads config space without going through the library.
 */
#include "hlc_wiring.h"
#include "boardsim.h"
#include "driverreq.h"
#include "pci.h"
#include "qvlservice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using boardsim::BoardFunction;
using boardsim::BoardSim;
using boardsim::RequestRecord;
using boardsim::Topology;

namespace {

class PciTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library is wired to the simulator before any topology is used.
        HlcWireLibrary();
        Use(Topology{});
    }
    void Use(const Topology& t)
    {
        BoardSim::instance().configure(t);
        BoardSim::instance().setRequestLogging(true);
        // 0 means no access type has been chosen yet, so the first access asks the BIOS level
        // again.
        DefaultAccessType = 0;
        GtPciBios = {0, 0, 0};
        // Armed: the next ConfigAllPciDevices call runs the set-up.
        RedoInit = 1;
        BoardSim::instance().clearRequests();
    }
    BoardSim& sim() { return BoardSim::instance(); }
    std::vector<RequestRecord> Requests(uint32_t code)
    {
        std::vector<RequestRecord> list;
        for (const auto& r : sim().requests())
            if (r.code == code) list.push_back(r);
        return list;
    }
    // The board's bridge is function 1 of the multi-function host device at device 0, with
    // decoding off, so the Orlo behind it is unreachable until set-up.
    static Topology DecodeOffAtDeviceZero()
    {
        Topology t;
        t.host.multiFunction = true;
        t.boards[0].bridgeDecode = false;
        t.boards[0].slotDevice = 0;
        t.boards[0].bridgeFunction = 1;
        return t;
    }
    // A display board at device 0 whose bridge decodes nothing, beside the system device.
    static Topology DecodeOffDisplayBoard()
    {
        Topology t;
        t.host.slotDevice = 0x1F;
        t.boards[0].slotDevice = 0;
        t.boards[0].bridgeDecode = false;
        t.boards[0].displayOrlo = true;
        t.boards[0].displayChip = true;
        return t;
    }
    // Asks for 0x4000 bytes at offset 0x4000000 of node 0x11's primary region. The result is 0
    // when the Orlo cannot be reached, which is how the tests tell a board before and after
    // set-up.
    uint32_t MapPrimaryRegisters()
    {
        const DeviceHandle node = DeviceOpen(sim().boardDeviceName(0).c_str());
        uint32_t address = 0;
        EXPECT_TRUE(HlcDrvMap(node, nullptr, 0x11, HLC_REGION_PRIMARY, 0x4000, 0x4000000, &address));
        DeviceClose(node);
        return address;
    }
};

TEST_F(PciTest, ByteAndWordReadsComeFromTheAlignedDword)
{
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    // Byte 0x0E is taken from bits 16-23 of the dword at 0x0C, and word 0x02 is the upper half of
    // dword 0 (0x0A7C1F3A). Word 0x0A holds class 0x06, subclass 0x04, a PCI-to-PCI bridge.
    EXPECT_EQ(PciConfigReadByte(0, 0, 0x0D, 0, 0x0E, &b), 0);
    EXPECT_EQ(b, 0x01);
    EXPECT_EQ(PciConfigReadWord(0, 0, 0x0D, 0, 0x02, &w), 0);
    EXPECT_EQ(w, 0x0A7C);
    EXPECT_EQ(PciConfigReadWord(0, 0, 0x0D, 0, 0x0A, &w), 0);
    EXPECT_EQ(w, 0x0604);
    EXPECT_EQ(PciConfigReadByte(0, 0, 0x0D, 0, 0x0B, &b), 0);
    EXPECT_EQ(b, 0x06);
    EXPECT_EQ(PciConfigReadDword(0, 0, 0x0D, 0, 0x03, &d), 0); // any register of the dword
    EXPECT_EQ(d, 0x0A7C1F3Au);
    // Each read request is 14 bytes: byte 8 is the dword-aligned register and byte 9 the size,
    // always 4.
    for (const auto& r : Requests(QVL_PCI_CONFIG_READ)) {
        ASSERT_EQ(r.input.size(), 14u);
        EXPECT_EQ(r.input[8] & 3, 0);  // register aligned
        EXPECT_EQ(r.input[9], 4);      // always a dword
    }
}

TEST_F(PciTest, ByteAndWordWritesMergeIntoTheDword)
{
    EXPECT_EQ(PciConfigWriteDword(0, 1, 0, 0, 0x40, 0x11223344u), 0);
    // Byte 0x41 replaces bits 8-15 of 0x11223344, giving 0x1122AA44. Word 0x42 then replaces the
    // upper half, giving 0xBEEFAA44.
    EXPECT_EQ(PciConfigWriteByte(0, 1, 0, 0, 0x41, 0xAA), 0);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x40), 0x1122AA44u);
    EXPECT_EQ(PciConfigWriteWord(0, 1, 0, 0, 0x42, 0xBEEF), 0);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x40), 0xBEEFAA44u);
    const auto writes = Requests(QVL_PCI_CONFIG_WRITE);
    // One request per write call, each carrying a whole dword: the register is at byte 8 and the
    // value at bytes 10-13.
    ASSERT_EQ(writes.size(), 3u);
    const RequestRecord& last = writes.back();
    EXPECT_EQ(last.input[8], 0x40);
    uint32_t value = 0;
    std::memcpy(&value, last.input.data() + 10, 4);
    EXPECT_EQ(value, 0xBEEFAA44u);
}

TEST_F(PciTest, FailedAccessesReportOneAndLeaveTheValue)
{
    // With no count, every read request fails until the machine is reconfigured.
    sim().failRequests(QVL_PCI_CONFIG_READ);
    uint32_t d = 0x5555u;
    uint8_t b = 0x66;
    EXPECT_EQ(PciConfigReadDword(0, 0, 0, 0, 0, &d), 1);
    EXPECT_EQ(PciConfigReadByte(0, 0, 0, 0, 0, &b), 1);
    EXPECT_EQ(d, 0x5555u);
    EXPECT_EQ(b, 0x66);
    // A byte write reads its dword first, so the failed read stops it before any write request is
    // sent.
    EXPECT_EQ(PciConfigWriteByte(0, 1, 0, 0, 0x41, 1), 1); // its read fails first
    EXPECT_TRUE(Requests(QVL_PCI_CONFIG_WRITE).empty());
}

TEST_F(PciTest, AccessTypeIsChosenFromTheBiosLevel)
{
    uint32_t d = 0;
    // Type 0 picks the default from the BIOS level of the default topology, which is
    // PCI_ACCESS_32.
    EXPECT_EQ(PciConfigReadDword(0, 0, 0, 0, 0, &d), 0);
    EXPECT_EQ(DefaultAccessType, PCI_ACCESS_32);
    EXPECT_EQ(Requests(QVL_PCI_CONFIG_READ).back().input[4], PCI_ACCESS_32);

    EXPECT_EQ(PciConfigReadDword(PCI_ACCESS_IO, 0, 0, 0, 0, &d), 0);
    EXPECT_EQ(Requests(QVL_PCI_CONFIG_READ).back().input[4], PCI_ACCESS_IO);
    EXPECT_EQ(DefaultAccessType, PCI_ACCESS_32); // sent as given, default kept

    // Unlike PCI_ACCESS_IO, a given PCI_ACCESS_INT is taken as the new default.
    EXPECT_EQ(PciConfigReadDword(PCI_ACCESS_INT, 0, 0, 0, 0, &d), 0);
    EXPECT_EQ(DefaultAccessType, PCI_ACCESS_INT);
    EXPECT_EQ(Requests(QVL_PCI_CONFIG_READ).back().input[4], PCI_ACCESS_INT);
    const size_t bios = Requests(QVL_PCI_BIOS_SUPPORT).size();
    EXPECT_EQ(InitDefaultAccessType(PCI_ACCESS_INT), PCI_ACCESS_INT); // the same request keeps it
    // No new BIOS-support request was sent, so the kept default answered the call.
    EXPECT_EQ(Requests(QVL_PCI_BIOS_SUPPORT).size(), bios);

    Topology old;
    // At BIOS level 0x0200, both the default and the INT request become PCI_ACCESS_IO.
    old.service.biosLevel = 0x0200;
    Use(old);
    EXPECT_EQ(InitDefaultAccessType(0), PCI_ACCESS_IO);
    EXPECT_EQ(InitDefaultAccessType(PCI_ACCESS_INT), PCI_ACCESS_IO);

    Use(Topology{});
    // When the BIOS-support request fails, every request, including one after the default is reset
    // to 0, falls back to PCI_ACCESS_IO.
    sim().failRequests(QVL_PCI_BIOS_SUPPORT);
    EXPECT_EQ(InitDefaultAccessType(0), PCI_ACCESS_IO);
    EXPECT_EQ(InitDefaultAccessType(PCI_ACCESS_32), PCI_ACCESS_IO);
    DefaultAccessType = 0;
    EXPECT_EQ(InitDefaultAccessType(PCI_ACCESS_INT), PCI_ACCESS_IO);
}

TEST_F(PciTest, ExportedFamiliesUseTheirAccessTypes)
{
    uint32_t v = 0;
    // Reads 2 bytes at 0x02, the upper half of dword 0. The first argument 0xDEAD has no effect on
    // the result.
    EXPECT_EQ(PciConfigRead32(0xDEAD, 0, 0x0D, 0, 0x02, 2, &v), 0);
    EXPECT_EQ(v, 0x0A7Cu);
    EXPECT_EQ(Requests(QVL_PCI_CONFIG_READ).back().input[4], PCI_ACCESS_32);
    EXPECT_EQ(PciConfigReadInt(0, 0x0D, 0, 0x0E, 1, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(Requests(QVL_PCI_CONFIG_READ).back().input[4], PCI_ACCESS_INT);
    EXPECT_EQ(PciConfigReadIo(0, 0x0D, 0, 0x00, 4, &v), 0);
    EXPECT_EQ(v, 0x0A7C1F3Au);
    EXPECT_EQ(Requests(QVL_PCI_CONFIG_READ).back().input[4], PCI_ACCESS_IO);
    EXPECT_EQ(PciConfigWriteIo(1, 0, 0, 0x44, 2, 0x1234), 0);
    EXPECT_EQ(PciConfigWriteInt(1, 0, 0, 0x47, 1, 0x56), 0);
    EXPECT_EQ(PciConfigWrite32(0, 1, 0, 0, 0x48, 4, 0xCAFEu), 0);
    // The I/O-type word write at 0x44 and the INT-type byte write at 0x47 merge into one dword,
    // 0x56001234.
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x44), 0x56001234u);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x48), 0xCAFEu);
    // A size of 3 is refused with 1.
    EXPECT_EQ(PciConfigReadIo(0, 0x0D, 0, 0x00, 3, &v), 1);

    // The BIOS-service entry points answer 1 and the entry point 0. The BIOS checks report level
    // 0x0210 and mechanism 1 from the simulated service.
    EXPECT_EQ(CallPciBiosService(0, nullptr), 1);
    EXPECT_EQ(CallPciBiosService32(0, nullptr), 1);
    EXPECT_EQ(GetBios32Service(0, nullptr), 1);
    EXPECT_EQ(PciSetHwInt(0, 0, 1, 11), 1);
    EXPECT_EQ(GetBios32EntryPoint(), 0u);
    uint32_t bios32[3] = {9, 9, 9};
    EXPECT_EQ(CheckPciBios32(bios32), 0);
    EXPECT_EQ(bios32[1], 0x0210u);
    _TPciBios record = {};
    EXPECT_EQ(CheckPciBios(&record), 0);
    EXPECT_EQ(record.mechanism, 1u);
    uint8_t table[256];
    uint16_t mask = 0;
    EXPECT_EQ(PciGetIntOption(0, table, &mask), 0);
    EXPECT_EQ(mask, 0x0E20);
}

TEST_F(PciTest, SearchesFindByIdAndByClassFromAPosition)
{
    Topology t;
    t.boards.resize(2);
    Use(t);
    uint8_t bus = 0, device = 0, function = 0;
    // The index picks the n-th match. With two boards, index 0 finds the Orlo on bus 1 and index 1
    // the one on bus 2. Index 2 fails and leaves the outputs alone.
    ASSERT_EQ(FindPciDevice(0, 0x3E91, 0x1F3A, 0, &bus, &device, &function), 0);
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(device, 0);
    bus = device = function = 0;
    ASSERT_EQ(FindPciDevice(0, 0x3E91, 0x1F3A, 1, &bus, &device, &function), 0);
    EXPECT_EQ(bus, 2);
    bus = device = 0;
    EXPECT_EQ(FindPciDevice(0, 0x3E91, 0x1F3A, 2, &bus, &device, &function), 1);
    EXPECT_EQ(bus, 0); // left alone
    // The class search looks for a PCI-to-PCI bridge and finds the first board's bridge at device
    // 0x0D.
    ASSERT_EQ(FindPciClassCode(0, 0x06, 0x04, 0, &bus, &device, &function), 0);
    EXPECT_EQ(device, 0x0D);
    device = 0x0E;
    // The search starts at the given position, so starting at 0x0E finds the second board's bridge
    // there.
    ASSERT_EQ(FindPciClassCode(0, 0x06, 0x04, 0, &bus, &device, &function), 0); // continues from there
    EXPECT_EQ(device, 0x0E);
    bus = device = 0;
    ASSERT_EQ(FindPciClassCode(0, 0x06, 0x00, 0, &bus, &device, &function), 0);
    EXPECT_EQ(device, 0);
    bus = 1;
    device = 0;
    // A search from bus 1 skips bus 0 and still finds the Orlo on bus 1.
    ASSERT_EQ(FindPciDevice(0, 0x3E91, 0x1F3A, 0, &bus, &device, &function), 0); // from bus 1
    EXPECT_EQ(bus, 1);
}

TEST_F(PciTest, SixteenDevicesPerBusWithoutTheMechanismBit)
{
    Topology t;
    t.boards[0].slotDevice = 20;
    t.service.biosMechanism = 0;
    Use(t);
    uint8_t bus = 0, device = 0, function = 0;
    // Without the mechanism bit, only devices 0-15 are scanned, so a bridge at device 20 is not
    // found until the bit is set.
    EXPECT_EQ(FindPciClassCode(0, 0x06, 0x04, 0, &bus, &device, &function), 1);
    t.service.biosMechanism = 1;
    Use(t);
    EXPECT_EQ(FindPciClassCode(0, 0x06, 0x04, 0, &bus, &device, &function), 0);
    EXPECT_EQ(device, 20);
}

TEST_F(PciTest, HostBridgeErratumIsDetectedAndChangesTheSearch)
{
    EXPECT_FALSE(PciCheckIntelHostBridgeBug(0));
    Topology t;
    t.host.vendor = 0x8086;
    t.host.device = 0x04A3;
    t.host.revision = 5;
    Use(t);
    // Device 0x04A3 at revision 5 is detected; revision 16 is not.
    EXPECT_TRUE(PciCheckIntelHostBridgeBug(0));
    uint8_t bus = 0, device = 0, function = 0;
    // With the erratum, device 0 of bus 1 is skipped, so the Orlo there is not found, while the
    // bridge on bus 0 still is.
    EXPECT_EQ(FindPciDevice(0, 0x3E91, 0x1F3A, 0, &bus, &device, &function), 1); // device 0 of bus 1 skipped
    EXPECT_EQ(FindPciClassCode(0, 0x06, 0x04, 0, &bus, &device, &function), 0);
    EXPECT_EQ(device, 0x0D);
    t.host.revision = 16;
    Use(t);
    EXPECT_FALSE(PciCheckIntelHostBridgeBug(0));
}

TEST_F(PciTest, SizingRecordsBaseAddressSizeWordsAndRestores)
{
    Topology t;
    t.boards[0].displayOrlo = true;
    t.boards[0].displayChip = true;
    Use(t);
    const uint32_t saved = sim().configRead(1, 0, 0, 0x10);
    _TPciDevInfo r;
    ASSERT_EQ(PciFillDeviceInfo(0, 1, 0, 0, &r), 1);
    EXPECT_EQ(r.vendorId, 0x1F3A);
    EXPECT_EQ(r.deviceId, 0x3E91);
    EXPECT_EQ(r.classCode[2], 0x04);
    EXPECT_EQ(r.classCode[1], 0x80);
    EXPECT_EQ(r.revision, 2);
    EXPECT_EQ(r.interruptPin, 1);
    // A size word is the value the base register reads back after sizing. 0xF8000008 is
    // prefetchable memory, and with the flag bits cleared and negated it gives 0x8000000, 128 MB.
    EXPECT_EQ(r.sizeWord[0], 0xF8000008u);
    EXPECT_EQ(PciBarSize(r.sizeWord[0]), 0x8000000u);
    EXPECT_EQ(r.sizeWord[1], 0u);
    EXPECT_EQ(r.baseAddress[0], saved);
    // The saved base address is written back after sizing, so the live register is unchanged.
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x10), saved);

    ASSERT_EQ(PciFillDeviceInfo(0, 0, 7, 0, &r), 1);
    // For the I/O word 0xFF01, the low flag bits are cleared, and the two's complement of 0xFF00
    // within 16 bits gives a size of 0x100.
    EXPECT_EQ(r.sizeWord[1], 0xFF01u);
    EXPECT_EQ(PciBarSize(r.sizeWord[1]), 0x100u);
    EXPECT_EQ(PciBarSize(r.sizeWord[0]), 0x1000u);

    // The ROM register of the chip's function 1 is sized to 64 KB and restored like the base
    // registers.
    const uint32_t rom = sim().configRead(1, 1, 1, 0x30);
    ASSERT_EQ(PciFillDeviceInfo(0, 1, 1, 1, &r), 1);
    EXPECT_EQ(r.romSize, 0x10000u);
    EXPECT_EQ(r.romAddress, rom);
    EXPECT_EQ(sim().configRead(1, 1, 1, 0x30), rom);
    EXPECT_EQ(PciBarSize(r.sizeWord[1]), 0x400000u);

    // A function that is not present is answered with 0.
    EXPECT_EQ(PciFillDeviceInfo(0, 0, 3, 0, &r), 0); // absent
    ASSERT_EQ(PciFillDeviceInfo(0, 0, 0x0D, 0, &r), 1);
    EXPECT_TRUE(PciIsBridge(r));
    // Bridge base registers are left unsized, so their size words stay 0.
    EXPECT_EQ(r.sizeWord[0], 0u); // bridges are not sized
}

TEST_F(PciTest, ScanPciBusListsFunctionZeroOfEveryDevice)
{
    // With a null array, the scan only counts: the host bridge, the system device and the board's
    // bridge on bus 0, plus the Orlo on bus 1.
    EXPECT_EQ(ScanPciBus(0, nullptr), 4u);
    std::vector<_TPciDevInfo> records(kPciMaxScanRecords);
    ASSERT_EQ(ScanPciBus(0, records.data()), 4u);
    EXPECT_EQ(records[0].deviceId, boardsim::kHostBridgeDeviceId);
    EXPECT_EQ(records[1].deviceId, boardsim::kSystemDeviceId);
    EXPECT_EQ(records[2].deviceId, 0x0A7C);
    EXPECT_EQ(records[3].bus, 1);
    EXPECT_EQ(records[3].deviceId, 0x3E91);
}

// Buses numbered breadth first behind the board's bridge: 29 bridges and the Orlo on bus 1,
// 29 bridges on each of buses 2-30; the scan counts every device, stores the first 256.
TEST_F(PciTest, ScanPciBusStoresTheFirstRecordsOfMoreDevicesThanItsArrayHolds)
{
    Topology t;
    t.boards[0].nestedBridges = 2;
    t.boards[0].nestedFanOut = 29;
    Use(t);
    // Request logging is turned off for this large tree; only config space and the returned counts
    // are checked.
    sim().setRequestLogging(false);
    // Dword 0x18 holds the primary, secondary and subordinate bus numbers in bytes 0, 1 and 2, so
    // this is 0, 1 and 30.
    sim().configWrite(0, 0x0D, 0, 0x18, 0x001E0100u); // the board's bridge: buses 1-30
    for (uint8_t i = 0; i < 29; ++i)
        sim().configWrite(1, static_cast<uint8_t>(31 - i), 0, 0x18, (2u + i) << 16 | (2u + i) << 8 | 1u);
    // Three devices on bus 0, 29 bridges and the Orlo on bus 1, and 29 bridges on each of the 29
    // buses 2-30, for 874 in all.
    ASSERT_EQ(ScanPciBus(0, nullptr), 3u + 30 + 29 * 29);
    std::vector<_TPciDevInfo> records(kPciMaxScanRecords + 1);
    std::memset(records.data(), 0xAB, records.size() * sizeof records[0]);
    EXPECT_EQ(ScanPciBus(0, records.data()), 3u + 30 + 29 * 29);
    // Buses 0-8 hold 3 + 30 + 7 × 29 = 236 records, so the 256th record falls on bus 9.
    EXPECT_EQ(records[kPciMaxScanRecords - 1].bus, 9); // buses 0-8 hold 236 of them
    const auto* past = reinterpret_cast<const uint8_t*>(&records[kPciMaxScanRecords]);
    // The slot past the array still holds the 0xAB fill, so nothing was stored beyond 256 records.
    EXPECT_EQ(std::count(past, past + sizeof records[0], 0xAB), static_cast<long>(sizeof records[0]));
}

TEST_F(PciTest, TheBusScanStoresNoMoreRecordsThanItHasRoomFor)
{
    _TPciDevInfo records[4];
    std::memset(records, 0xAB, sizeof records);
    // The scan counts 4 functions but stores only 2. Walking from the top down, the bridge at 0x0D
    // comes first, and the Orlo behind it comes before the lower devices of bus 0.
    EXPECT_EQ(PciScanBus(0, records, 2, 0), 4u);
    EXPECT_EQ(records[0].deviceId, 0x0A7C); // devices are walked from the top down
    EXPECT_EQ(records[1].deviceId, 0x3E91);
    const uint8_t* rest = reinterpret_cast<const uint8_t*>(&records[2]);
    for (size_t i = 0; i < 2 * sizeof(_TPciDevInfo); ++i) ASSERT_EQ(rest[i], 0xAB) << i;
    // wNbBusInSys counts the bridges found; here that is only the board's bridge.
    EXPECT_EQ(wNbBusInSys, 1u);
}

TEST_F(PciTest, NoBridgeGivesOneAndKeepsTheSetUpArmed)
{
    Topology t;
    t.boards.clear();
    Use(t);
    // With no board bridge, the set-up reports it and stays armed for the next call.
    EXPECT_EQ(ConfigAllPciDevices(0), PCI_CONFIG_NO_BRIDGE);
    EXPECT_EQ(RedoInit, 1);
}

TEST_F(PciTest, FirmwareConfiguredBoardIsOnlyTunedOnce)
{
    const uint32_t bar = sim().configRead(1, 0, 0, 0x10);
    // On a board already set up by firmware, only register 0x44 of the bridge is written. The
    // Orlo's address is kept, and the set-up is disarmed.
    EXPECT_EQ(ConfigAllPciDevices(0), 0u);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x44), 0x1E00u);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x10), bar);
    EXPECT_EQ(RedoInit, 0);
    sim().clearRequests();
    // Once disarmed, a call sends no requests at all, while the argument 0xFFFE runs the set-up
    // again.
    EXPECT_EQ(ConfigAllPciDevices(0), 0u);
    EXPECT_TRUE(sim().requests().empty());
    EXPECT_EQ(ConfigAllPciDevices(0xFFFE), 0u); // re-armed
    EXPECT_FALSE(sim().requests().empty());

    Use(Topology{});
    // With argument 1, register 0x44 of the bridge is left untouched.
    EXPECT_EQ(ConfigAllPciDevices(1), 0u);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x44), 0u);
}

TEST_F(PciTest, DecodeOffBridgeIsNumberedSizedAssignedAndOpened)
{
    Use(DecodeOffAtDeviceZero());
    // Before set-up, the Orlo behind the decode-off bridge cannot be mapped.
    EXPECT_EQ(MapPrimaryRegisters(), 0u);
    EXPECT_EQ(ConfigAllPciDevices(0), 0u);

    const uint32_t buses = sim().configRead(0, 0, 1, 0x18);
    EXPECT_EQ(buses & 0xFFFFFF, 0x010100u); // primary 0, secondary 1, subordinate 1
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x00), 0x3E911F3Au);
    // Below the bus-0 system device at 0xFEBFF000: the 1 MB boundary, then 128 MB aligned.
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x10), 0xF0000008u);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x04) & 7, 6u);
    // The prefetchable window covers 0xF0000000-0xF7FFFFFF, while the plain memory window's base
    // 0xFFF0 lies above its limit, so that window is closed.
    EXPECT_EQ(sim().configRead(0, 0, 1, 0x24), 0xF7F0F000u); // prefetchable window
    EXPECT_EQ(sim().configRead(0, 0, 1, 0x20) & 0xFFFF, 0xFFF0u); // no plain memory behind it
    EXPECT_EQ((sim().configRead(0, 0, 1, 0x3C) >> 16) & 4, 4u);
    // Command bits 0-2 are I/O, memory and bus master: the Orlo gets memory and master (6), and
    // the bridge all three (7).
    EXPECT_EQ(sim().configRead(0, 0, 1, 0x04) & 7, 7u);
    EXPECT_EQ(sim().configRead(0, 0, 1, 0x44), 0x1E00u);
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::PrimaryOrlo, 0));
    EXPECT_NE(MapPrimaryRegisters(), 0u);
}

TEST_F(PciTest, DecodeOffDisplayBoardGetsMemoryIoAndWindows)
{
    Use(DecodeOffDisplayBoard());
    EXPECT_EQ(ConfigAllPciDevices(0), 0u);
    // Below the system device's 0xFEBFF000 and 0xEF00: prefetchable first, in record order
    // (display Orlo, the chip's frame, primary Orlo), then the rest of device 1 (the chip).
    EXPECT_EQ(sim().configRead(1, 2, 0, 0x10), 0xF0000008u);  // display Orlo
    // The 4 MB frame goes right below the display Orlo at 0xEFC00000. The primary Orlo is then
    // aligned down to 128 MB at 0xE0000000.
    EXPECT_EQ(sim().configRead(1, 1, 1, 0x14), 0xEFC00008u);  // the chip's frame
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x10), 0xE0000008u);  // primary Orlo
    EXPECT_EQ(sim().configRead(1, 1, 0, 0x10), 0xDFFF0000u);  // display chip memory
    EXPECT_EQ(sim().configRead(1, 1, 0, 0x14), 0x0000DC01u);  // its I/O below 0xE000
    // Non-prefetchable ranges follow below 0xE0000000: the 64 KB chip memory at 0xDFFF0000, then
    // the 16 KB registers at 0xDFFEC000.
    EXPECT_EQ(sim().configRead(1, 1, 1, 0x10), 0xDFFEC000u);  // the chip's registers
    EXPECT_EQ(sim().configRead(1, 1, 0, 0x04) & 7, 7u);       // display class: I/O enabled too
    EXPECT_EQ(sim().configRead(1, 1, 1, 0x04) & 7, 6u);
    EXPECT_EQ(sim().configRead(1, 1, 0, 0x3C) & 0xFF, 0xFFu);
    EXPECT_EQ((sim().configRead(1, 1, 0, 0x0C) >> 8) & 0xFF, 0xF8u);
    // The bridge passes memory 0xDFF00000-0xDFFFFFFF and prefetchable memory
    // 0xE0000000-0xF7FFFFFF. Its I/O window byte pair 0xD0D0 means 0xD000-0xDFFF, which holds the
    // chip's 0xDC00.
    EXPECT_EQ(sim().configRead(0, 0, 0, 0x20), 0xDFF0DFF0u);
    EXPECT_EQ(sim().configRead(0, 0, 0, 0x24), 0xF7F0E000u);
    EXPECT_EQ(sim().configRead(0, 0, 0, 0x1C) & 0xFFFF, 0xD0D0u);
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::ChipFunction1, 0));
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::ChipFunction1, 1));
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::DisplayOrlo, 0));
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::Chip, 0));
}

// The I/O range given behind the bridge lies below the lowest I/O range in use on bus 0,
// wherever in its 4 KB block that range starts: the bridge's window, 4 KB a step, never
// covers the system device's range.
class PciIoBelowTest : public PciTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PciIoBelowTest, TheBridgesIoWindowStaysBelowTheRangeInUse)
{
    Use(DecodeOffDisplayBoard());
    const uint32_t inUse = GetParam();
    // The system device's I/O base register is moved to the parameter; bit 0 marks it as I/O.
    sim().configWrite(0, 7, 0, 0x14, inUse | 1); // the system device's I/O range
    EXPECT_EQ(ConfigAllPciDevices(0), 0u);
    const uint32_t chipIo = sim().configRead(1, 1, 0, 0x14) & ~3u;
    const uint32_t window = sim().configRead(0, 0, 0, 0x1C);
    // The base is bits 4-7 of byte 0 moved to address bits 12-15, and the limit is byte 1 the same
    // way, with the low 12 bits all ones. For example, 0xD0D0 gives 0xD000-0xDFFF.
    const uint32_t base = (window & 0xF0) << 8, limit = ((window >> 8) & 0xF0) << 8 | 0xFFF;
    EXPECT_LE(base, chipIo);
    EXPECT_LE(chipIo + 0x100 - 1, limit);
    EXPECT_LT(limit, inUse);
}

// 0xE000 starts a 4 KB block and 0xE300 lies inside one; either way, the window has to end at or
// below 0xDFFF.
INSTANTIATE_TEST_SUITE_P(InUse, PciIoBelowTest, ::testing::Values(0xEF00u, 0xE000u, 0xE300u));

// Each function's command, interrupt line, latency and cache line are written right after
// its own registers, before the next function's registers.
TEST_F(PciTest, EachFunctionsCommandFollowsItsOwnRegisters)
{
    Use(DecodeOffDisplayBoard());
    EXPECT_EQ(ConfigAllPciDevices(0), 0u);
    std::vector<std::vector<int>> order; // bus, device, function, register of each write on bus 1
    for (const auto& w : Requests(QVL_PCI_CONFIG_WRITE))
        if (w.input[5] == 1) order.push_back({w.input[6], w.input[7], w.input[8]});
    // Gives the index of the first matching write, or order.size() when there is none.
    auto first = [&](std::vector<int> write) {
        return std::find(order.begin(), order.end(), write) - order.begin();
    };
    // Gives the index of the last matching write, found by searching from the end.
    auto last = [&](std::vector<int> write) {
        return order.rend() - std::find(order.rbegin(), order.rend(), write) - 1;
    };
    // The display Orlo (device 2) has only prefetchable memory; the chip's function 0 its
    // memory and I/O registers in the second pass.
    const long displayCommand = last({2, 0, 0x04}), displayCache = last({2, 0, 0x0C});
    const long chipMemory = last({1, 0, 0x10}), chipIo = last({1, 0, 0x14}), chipCommand = last({1, 0, 0x04});
    const long function1Registers = last({1, 1, 0x10});
    ASSERT_LT(displayCache, static_cast<long>(order.size()));
    EXPECT_LT(displayCommand, chipMemory);
    EXPECT_LT(displayCache, chipMemory);
    EXPECT_LT(chipIo, chipCommand);
    EXPECT_LT(chipCommand, function1Registers);
    EXPECT_LT(last({1, 0, 0x0C}), function1Registers);
    // The primary Orlo at device 0 gets its memory decoding in the first pass.
    EXPECT_LT(first({0, 0, 0x04}), chipMemory);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x04) & 7, 6u);
}

TEST_F(PciTest, UnassignedOrloWithDecodingOnRunsTheSetUpAgain)
{
    Topology t = DecodeOffAtDeviceZero();
    t.boards[0].bridgeDecode = true;
    Use(t);
    sim().configWrite(1, 0, 0, 0x10, 0);
    // The cleared base register reads back only its prefetchable flag, 8, so the Orlo has no
    // address although the bridge decodes.
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x10), 8u);
    EXPECT_EQ(ConfigAllPciDevices(0), 0u);
    // The set-up runs again on its own and assigns a real address.
    EXPECT_GE(sim().configRead(1, 0, 0, 0x10), 16u);
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::PrimaryOrlo, 0));
}

TEST_F(PciTest, BridgeResetProgramsBusesAndClosesWindows)
{
    ResetPPBridge(0, 0, 5, 0x0D, 0, 0);
    // Bus numbers become primary 0, secondary 5 and subordinate 0xFF. Each window gets a base
    // above its limit, so all of them are closed, and the command becomes I/O, memory and master.
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x18), 0x00FF0500u);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x1C) & 0xFFFF, 0x00F0u);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x20), 0x0000FFF0u);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x24), 0x0000FFF0u);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x04) & 0xFFFF, 7u);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x0C) & 0xFFFF, 0u);

    Use(Topology{});
    const uint32_t window = sim().configRead(0, 0x0D, 0, 0x24);
    // With a last argument of 3, the windows are left as they were and only the bus numbers are
    // set.
    ResetPPBridge(0, 0, 3, 0x0D, 0, 3); // windows kept
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x24), window);
    EXPECT_EQ((sim().configRead(0, 0x0D, 0, 0x18) >> 8) & 0xFFFF, 0xFF03u);
}

TEST_F(PciTest, DisableAllBridgesClearsTheirBusNumbers)
{
    Topology t;
    t.boards.resize(2);
    Use(t);
    DisableAllPPBridge(0);
    // Each bridge ends with primary 0xFF and secondary and subordinate 0, so bus 1 can no longer
    // be reached, and its vendor reads as all ones.
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x18) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(sim().configRead(0, 0x0E, 0, 0x18) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x00), 0xFFFFFFFFu);
}

TEST_F(PciTest, MapStartIsTheLowestAddressInUseOnBusZero)
{
    _TPciDevInfo r[3] = {};
    r[0].bus = 0;
    r[0].baseAddress[0] = 0xFEBFF000u;
    r[0].sizeWord[0] = 0xFFFFF000u;
    r[0].baseAddress[1] = 0xEF01u;
    r[0].sizeWord[1] = 0xFF01u;
    r[1].bus = 1;
    r[1].baseAddress[0] = 0xE0000008u;
    r[1].sizeWord[0] = 0xF8000008u;
    r[2].bus = 0;
    r[2].classCode[2] = 0x06;
    r[2].classCode[1] = 0x04;
    r[2].baseAddress[0] = 0x10000000u;
    r[2].sizeWord[0] = 0xFFF00000u;
    uint32_t memory = 0, io = 0;
    // With a third argument of 0, only bus-0 records that are not bridges count. The lowest memory
    // base is 0xFEBFF000, and the I/O base 0xEF01 loses its flag bit to become 0xEF00.
    GetMapStartAddr(r, 3, 0, &memory, &io);
    EXPECT_EQ(memory, 0xFEBFF000u);
    EXPECT_EQ(io, 0xEF00u);
    // With 3, the bus-1 record also counts, and its 0xE0000008 without the flag bits becomes the
    // lowest, 0xE0000000.
    GetMapStartAddr(r, 3, 3, &memory, &io);
    EXPECT_EQ(memory, 0xE0000000u);
    // With no records, the starts are 0xFEC00000 for memory and 0x10000 for I/O.
    GetMapStartAddr(r, 0, 0, &memory, &io);
    EXPECT_EQ(memory, 0xFEC00000u);
    EXPECT_EQ(io, 0x10000u);
}

TEST_F(PciTest, AssignmentThatRunsOutOfAddressesReportsIt)
{
    Use(DecodeOffAtDeviceZero());
    DisableAllPPBridge(0);
    std::vector<_TPciDevInfo> records(8);
    const uint32_t count = PciScanBus(0, records.data(), 8, 0);
    ASSERT_EQ(count, 4u); // host bridge, system device, board bridge, Orlo
    // A 128 MB Orlo cannot be placed below a memory start of 1 MB, so the assignment reports 1; an
    // empty list succeeds with 0.
    EXPECT_EQ(MapAllPciDevices(0, records.data(), count, 0x100000, 0x1000, 0), 1);
    EXPECT_EQ(MapAllPciDevices(0, nullptr, 0, 0, 0, 0), 0);
}

// Bridges nested deeper than 32 levels, or more bridges than bus numbers: the scan ends,
// numbering no bus past 255 and going no deeper than 32 levels.
struct NestCase {
    uint16_t levels;     // levels of bridges behind the board's bridge
    uint8_t fanOut;      // bridges behind each bridge
    uint32_t found;      // functions the scan counts
    uint32_t bridges;    // bridges among them
    uint32_t lastBus;    // the last bus number given
};

class BridgeNestTest : public PciTest, public ::testing::WithParamInterface<NestCase> {};

TEST_P(BridgeNestTest, TheScanEndsWithinTheBusNumbersAndTheNestingLimit)
{
    const NestCase& c = GetParam();
    Topology t;
    t.boards[0].bridgeDecode = false;
    t.boards[0].nestedBridges = c.levels;
    t.boards[0].nestedFanOut = c.fanOut;
    Use(t);
    // Logging is off; the scan's count, wNbBusInSys and PciNextBus are all that is checked.
    sim().setRequestLogging(false);
    EXPECT_EQ(PciScanBus(0, nullptr, 0, 0), c.found);
    EXPECT_EQ(wNbBusInSys, c.bridges);
    EXPECT_EQ(PciNextBus, c.lastBus);
}

INSTANTIATE_TEST_SUITE_P(Limits, BridgeNestTest,
                         ::testing::Values(
                             // A chain of 300: the board's bridge and 32 behind it are numbered,
                             // the 33rd is not reached.
                             NestCase{300, 1, 36, 33, 33},
                             // Two bridges behind each of eight levels (511 bridges): buses 1-255
                             // are numbered, two bridges beyond them only counted.
                             NestCase{8, 2, 260, 257, 255}));

} // namespace
