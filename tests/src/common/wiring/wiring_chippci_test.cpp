// The display chip's PCI configuration space, reached through the library's own wiring
// once a board has been brought up through node open.
#include "../../host/ll/initest.h"
#include "bringup.h"
#include "disphooks.h"
#include "heap.h"
#include "hlc_wiring.h"
#include "nodelist.h"
#include "videomode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

using boardsim::BoardFunction;
using boardsim::BoardSim;

// Matches NodeId in the ini text Start writes.
constexpr uint32_t kNode = 0x11;

// Each test calls Start with its own choice of display chip, so SetUp does nothing and the board
// is brought up from inside the test.
class ChipPciTest : public initest::WiredBoardTest {
protected:
    void Start(bool displayChip)
    {
        // The display Orlo is always fitted; only the chip varies.
        topology_.boards[0].displayOrlo = true;
        topology_.boards[0].displayChip = displayChip;
        ASSERT_NO_FATAL_FAILURE(StartWired());
        // The ini names node 0x11, so after im_board_init the test requires a resource record for
        // kNode.
        WriteIni("[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\nDisplayMode=0\n");
        _NODE_MAIN_RESOURCE_ST record{};
        im_board_init(0, 0, nullptr, 3, &record);
        ASSERT_NE(mp_sys_node_resource_ptr(kNode), nullptr);
    }
    void SetUp() override {}
};

TEST_F(ChipPciTest, TheDisplayViewLocatesTheChipNodeOpenFound)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // 0xEE marks each out value, so the assert also shows that functionLocation wrote all three.
    uint8_t bus = 0xEE, device = 0xEE, function = 0xEE;
    ASSERT_TRUE(BoardSim::instance().functionLocation(0, BoardFunction::Chip, &bus, &device, &function));
    // The display view carries the place the simulator gave the chip, with chipPci set to 1.
    const HlcDisplayLink* link = HlcGetDisplayHooks().displayLink(kNode);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->chipPci, 1u);
    EXPECT_EQ(link->chipBus, bus);
    EXPECT_EQ(link->chipDevice, device);
    EXPECT_EQ(link->chipFunction, function);
}

TEST_F(ChipPciTest, ConfigurationReadsAndWritesReachTheChip)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // Function 0 of the chip, not its function 1.
    EXPECT_EQ(HlcPyxRdPciConfig(kNode, 0), (uint32_t{boardsim::kChipDeviceId} << 16) | boardsim::kChipVendor);
    // Function 1's dword 0x40 is read first so it can be compared after the write to function 0.
    const uint32_t function1 = BoardSim::instance().functionConfig(0, BoardFunction::ChipFunction1, 0x40);
    // The write lands on the chip's function 0 and reads back the same through the library.
    HlcPyxWrPciConfig(kNode, 0x40, 0x00120034u);
    EXPECT_EQ(BoardSim::instance().functionConfig(0, BoardFunction::Chip, 0x40), 0x00120034u);
    EXPECT_EQ(HlcPyxRdPciConfig(kNode, 0x40), 0x00120034u);
    // The chip's function 1 and the display Orlo's configuration are left alone.
    EXPECT_EQ(BoardSim::instance().functionConfig(0, BoardFunction::ChipFunction1, 0x40), function1);
    // The display Orlo's dword 0x40 does not take the written value.
    EXPECT_NE(BoardSim::instance().functionConfig(0, BoardFunction::DisplayOrlo, 0x40), 0x00120034u);
    // A node that is not open answers nothing.
    EXPECT_EQ(HlcPyxRdPciConfig(0x33, 0), 0xFFFFFFFFu);
}

TEST_F(ChipPciTest, MemoryInitialisationUpdatesTheChipsDword40)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // Traced: 0x00060001 has bits 17 and 18 set; these are cleared, bits 16 and 19 (0x00090000)
    // and bit 21 (0x00200000) are set, and bit 0 stays, giving 0x00290001.
    HlcPyxWrPciConfig(kNode, 0x40, 0x00060001u);
    HlcWramInit(kNode);
    // Bit 21 set, bits 17-18 replaced by bit 16 and 19; the rest kept.
    EXPECT_EQ(BoardSim::instance().functionConfig(0, BoardFunction::Chip, 0x40), 0x00290001u);
}

TEST_F(ChipPciTest, AfterShutDownTheChipIsNoLongerReached)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    HlcPyxWrPciConfig(kNode, 0x40, 0x00000011u);
    // After shut-down the display view is gone, reads give all ones, and the write of 0x22 leaves
    // the earlier 0x11 in place.
    BrdShutDown();
    EXPECT_EQ(HlcGetDisplayHooks().displayLink(kNode), nullptr);
    EXPECT_EQ(HlcPyxRdPciConfig(kNode, 0), 0xFFFFFFFFu);
    HlcPyxWrPciConfig(kNode, 0x40, 0x00000022u);
    EXPECT_EQ(BoardSim::instance().functionConfig(0, BoardFunction::Chip, 0x40), 0x00000011u);
}

TEST_F(ChipPciTest, ABoardWithoutADisplayChipHasNoChipPlace)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const HlcDisplayLink* link = HlcGetDisplayHooks().displayLink(kNode);
    ASSERT_NE(link, nullptr);
    // Without a chip the node still has a display view, but chipPci is 0, reads give all ones and
    // HlcNodeChipPci finds no place.
    EXPECT_EQ(link->chipPci, 0u);
    EXPECT_EQ(HlcPyxRdPciConfig(kNode, 0), 0xFFFFFFFFu);
    uint8_t bus = 0;
    EXPECT_FALSE(HlcNodeChipPci(kNode, &bus, nullptr, nullptr));
}

} // namespace
