/*
 * Tests the PCI configuration space that BoardSim presents, read and written through configRead
 * and configWrite by bus, device, function and byte offset. Each test starts from the default
 * topology, which SetUp rebuilds, so a test that configures its own topology affects only itself.
 * The checks cover absent functions, identification and class codes, bus numbering and windows of
 * the board's bridge, base-address sizing, multi-function devices, and topologies configure
 * refuses with std::invalid_argument.
 */
#include "boardsim.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace boardsim;

namespace {

class PciConfigTest : public ::testing::Test {
protected:
    // Reconfiguring here discards whatever topology or register writes the previous test left
    // behind.
    void SetUp() override { BoardSim::instance().configure(); }
    BoardSim& sim() { return BoardSim::instance(); }
};

TEST_F(PciConfigTest, AbsentFunctionsReadAllOnes)
{
    // Each read targets a function that does not exist: an unused device or function on bus 0, bus
    // 9 that no bridge forwards to, and device 40, past the 32 devices a PCI bus can address.
    EXPECT_EQ(sim().configRead(0, 3, 0, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(sim().configRead(0, 0, 5, 0x08), 0xFFFFFFFFu);
    EXPECT_EQ(sim().configRead(9, 0, 0, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(sim().configRead(0, 40, 0, 0x00), 0xFFFFFFFFu);
}

TEST_F(PciConfigTest, HostBridgeAndBoardBridgeIdentifyThemselves)
{
    EXPECT_EQ(sim().configRead(0, 0, 0, 0x00), (uint32_t{kHostBridgeDeviceId} << 16) | kHostVendor);
    // Shifting the dword at 0x08 right by 8 drops the revision byte and leaves the class code:
    // 0x060000 is a host bridge, and 0x060400 below is a PCI-to-PCI bridge.
    EXPECT_EQ(sim().configRead(0, 0, 0, 0x08) >> 8, 0x060000u);
    const uint32_t bridge = sim().configRead(0, 0x0D, 0, 0x00);
    EXPECT_EQ(bridge, 0x0A7C1F3Au);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x08) >> 8, 0x060400u);
    // The header-type byte sits at bits 16-23 of the dword at 0x0C; the 0x7F mask drops the
    // multi-function bit.
    EXPECT_EQ((sim().configRead(0, 0x0D, 0, 0x0C) >> 16) & 0x7F, 1u); // type-1 header
}

TEST_F(PciConfigTest, FirmwareNumberedTheDecodingBridgeAndAssignedTheOrlo)
{
    // In a type-1 header the dword at 0x18 holds primary, secondary and subordinate bus numbers in
    // bytes 0-2, so shifting by 8 and masking with 0xFFFF gives 0x0101 for secondary 1 and
    // subordinate 1.
    EXPECT_EQ((sim().configRead(0, 0x0D, 0, 0x18) >> 8) & 0xFFFF, 0x0101u); // secondary 1, subordinate 1
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x00), 0x3E911F3Au);
    const uint32_t bar = sim().configRead(1, 0, 0, 0x10);
    // Flag bits: bit 3 set means prefetchable, 0 in bits 1-2 means 32-bit, and bit 0 clear means
    // memory space.
    EXPECT_EQ(bar & 0xF, 8u);            // prefetchable memory
    EXPECT_GE(bar & ~0xFu, 16u);
    EXPECT_EQ((bar & ~0xFu) % kOrloBarSize, 0u);
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::PrimaryOrlo, 0));
    // Bits 0-2 of the command register enable I/O decoding, memory decoding and bus mastering.
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x04) & 7, 7u);
}

TEST_F(PciConfigTest, BaseAddressRegistersAnswerTheirSizes)
{
    const uint32_t saved = sim().configRead(1, 0, 0, 0x10);
    sim().configWrite(1, 0, 0, 0x10, 0xFFFFFFFFu);
    // The sizing readback 0xF8000008 keeps the flag nibble; inverting the address bits and adding
    // 1 gives 0x08000000, a 128 MiB region.
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x10), 0xF8000008u);
    sim().configWrite(1, 0, 0, 0x10, saved);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x10), saved);
    // Unimplemented registers stay 0.
    sim().configWrite(1, 0, 0, 0x14, 0xFFFFFFFFu);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x14), 0u);
    // 16-bit I/O register of 256 bytes on the bus-0 system device.
    sim().configWrite(0, 7, 0, 0x14, 0xFFFFFFFFu);
    // Bit 0 marks I/O space, and the writable bits 0xFF00 give a size of 0x100, or 256 bytes.
    EXPECT_EQ(sim().configRead(0, 7, 0, 0x14), 0x0000FF01u);
    // Identification is read-only.
    sim().configWrite(1, 0, 0, 0x00, 0);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x00), 0x3E911F3Au);
}

TEST_F(PciConfigTest, ExpansionRomIsSizedWithAllOnesButTheEnableBit)
{
    Topology t;
    t.boards[0].displayOrlo = true;
    t.boards[0].displayChip = true;
    sim().configure(t);
    // The outputs start at values functionLocation must overwrite, so the checks below prove it
    // wrote them.
    uint8_t bus = 9, device = 0, function = 0;
    ASSERT_TRUE(sim().functionLocation(0, BoardFunction::ChipFunction1, &bus, &device, &function));
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(function, 1);
    sim().configWrite(1, 1, 1, 0x30, 0xFFFFFFFEu);
    // The readback 0xFFFF0000 means a 64 KiB ROM, and the enable bit reads back 0.
    EXPECT_EQ(sim().configRead(1, 1, 1, 0x30), 0xFFFF0000u);
}

// Behind the bridge: the primary Orlo at device 0, the display chip's two functions at
// device 1, the display Orlo at device 2; the bridge is a single-function device.
TEST_F(PciConfigTest, TheDisplayChipIsATwoFunctionDeviceBesideTheOrlos)
{
    Topology t;
    t.boards[0].displayOrlo = true;
    t.boards[0].displayChip = true;
    sim().configure(t);
    // Bit 7 of the header type is the multi-function flag: clear on the bridge, so its function 1
    // reads as absent, and set on the display chip.
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x0C) >> 16 & 0x80, 0u);
    EXPECT_EQ(sim().configRead(0, 0x0D, 1, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x00), 0x3E911F3Au);
    EXPECT_EQ(sim().configRead(1, 1, 0, 0x00), 0x3D071C5Bu);
    EXPECT_EQ(sim().configRead(1, 1, 0, 0x08) >> 8, 0x030000u);
    EXPECT_EQ(sim().configRead(1, 1, 0, 0x0C) >> 16 & 0x80, 0x80u);
    EXPECT_EQ(sim().configRead(1, 1, 1, 0x00), 0x3D081C5Bu);
    EXPECT_EQ(sim().configRead(1, 2, 0, 0x00), 0x3E921F3Au);
    // Every base of the chip lies inside the bridge's windows.
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::Chip, 0));
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::ChipFunction1, 0));
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::ChipFunction1, 1));
}

TEST_F(PciConfigTest, UnconfiguredBridgeHidesItsBusUntilNumbered)
{
    Topology t;
    t.boards[0].bridgeDecode = false;
    sim().configure(t);
    EXPECT_EQ(sim().configRead(0, 0x0D, 0, 0x18), 0u);
    EXPECT_EQ(sim().configRead(1, 0, 0, 0x00), 0xFFFFFFFFu);
    EXPECT_FALSE(sim().functionLocation(0, BoardFunction::PrimaryOrlo, nullptr, nullptr, nullptr));
    sim().configWrite(0, 0x0D, 0, 0x18, 0x00050500u); // secondary and subordinate 5
    EXPECT_EQ(sim().configRead(5, 0, 0, 0x00), 0x3E911F3Au);
    // Only the flag nibble is set and the base is 0, so no address has been assigned yet.
    EXPECT_EQ(sim().configRead(5, 0, 0, 0x10), 8u); // not assigned
    EXPECT_FALSE(sim().memoryReachable(0, BoardFunction::PrimaryOrlo, 0));
    // Assigned, decoding, but the bridge forwards nothing yet.
    sim().configWrite(5, 0, 0, 0x10, 0xE0000000u);
    sim().configWrite(5, 0, 0, 0x04, 7);
    EXPECT_FALSE(sim().memoryReachable(0, BoardFunction::PrimaryOrlo, 0));
    sim().configWrite(0, 0x0D, 0, 0x24, 0xE7F0E000u); // prefetchable window 0xE0000000-0xE7FFFFFF
    // Command value 6 enables memory decoding and bus mastering on the bridge; both the window and
    // this enable are needed before the Orlo becomes reachable.
    sim().configWrite(0, 0x0D, 0, 0x04, 6);
    EXPECT_TRUE(sim().memoryReachable(0, BoardFunction::PrimaryOrlo, 0));
}

TEST_F(PciConfigTest, TwoBoardsGetTheirOwnBusesAndRecordsSuffixes)
{
    Topology t;
    t.boards.resize(2);
    sim().configure(t);
    EXPECT_EQ((sim().configRead(0, 0x0E, 0, 0x18) >> 8) & 0xFF, 2u);
    EXPECT_EQ(sim().configRead(2, 0, 0, 0x00), 0x3E911F3Au);
    EXPECT_EQ(sim().boardSuffix(0), 0xD04u);
    EXPECT_EQ(sim().boardSuffix(1), 0xE04u);
    // Each board's primary Orlo is given its own base address.
    EXPECT_NE(sim().functionConfig(0, BoardFunction::PrimaryOrlo, 0x10), sim().functionConfig(1, BoardFunction::PrimaryOrlo, 0x10));
}

TEST_F(PciConfigTest, ImpossibleTopologiesAreRefused)
{
    Topology t;
    t.boards[0].displayChip = true; // without its display Orlo
    EXPECT_THROW(sim().configure(t), std::invalid_argument);
    Topology u;
    u.boards.resize(2);
    u.boards[1].slotDevice = 0x0D; // same slot as board 0
    EXPECT_THROW(sim().configure(u), std::invalid_argument);
    Topology v;
    v.boards[0].slotDevice = 5;
    v.boards[0].bridgeFunction = 1; // no function 0 at that device
    EXPECT_THROW(sim().configure(v), std::invalid_argument);
    // Restores the default topology after the refused configurations.
    sim().configure();
}

} // namespace
