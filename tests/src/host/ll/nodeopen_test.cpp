/*
 * Tests opening a board node against the simulated machine. InitNewNode returns status bits and
 * fills a resource record with mapped windows. InitRemoteNode copies the host block, registers the
 * node and hooks its messages. HlcNodeNumber turns system and board numbers into node numbers. The
 * fixture writes a one-board ini and installs nodecore::Installed over a fake core. The tests then
 * read the fake core, BoardSim's request log and its access trace. Machine() must run before
 * InitNewNode, because configure replaces the whole topology.
 */
#include <algorithm>
#include "bringup.h"
#include "hwaccess.h"
#include "inthooks.h"
#include "initest.h"
#include "nodecore.h"
#include "nodeopen.h"
#include "pci.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>

using boardsim::BoardSim;
using boardsim::HwArea;
using boardsim::HwOp;

namespace {

// Ini text for one node, 0x11 in slot 1, with LargestDmaBlock 0x100000; the DMA table tests depend
// on that 1 MB block size for where regions are cut.
const char kOneBoard[] =
    "[GlobalSetting]\nLargestDmaBlock=0x100000\n[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\n";

class NodeOpenTest : public initest::IniTest {
protected:
    void SetUp() override
    {
        IniTest::SetUp();
        // installed_ is built after the base SetUp and is reset before the base TearDown, so it
        // lives entirely inside the ini test's lifetime.
        installed_ = std::make_unique<nodecore::Installed>(core_);
        WriteIni(kOneBoard);
        // Cleared so that TearDown's device > 0 check only sees a record that this test actually
        // opened.
        record_ = _NODE_MAIN_RESOURCE_ST{};
    }
    void TearDown() override
    {
        // Close what the tests opened: listed nodes through shut-down, the rest by hand.
        const bool listed = nodecore::Resource(0x11) != nullptr;
        // Counts down from 254 to 1, and the unsigned loop stops once node reaches 0. The
        // shut-down handle puts the node in bits 16 and up, so node 0x11 is shut down as 0x110000.
        for (uint32_t node = 254; node >= 1; --node)
            if (nodecore::Resource(node)) im_board_shutdown(node << 16);
        if (record_.device > 0 && !listed) BrdCloseNodeRecord(&record_);
        // The DMA region table and the process-shared state are freed after the nodes are closed,
        // so each test starts without a table or a remembered chip place.
        HlcFreeDmaRegionTable();
        HlcCloseProcessShared();
        installed_.reset();
        IniTest::TearDown();
    }
    // Replaces the machine with the single given board and turns on request logging; InitNewNode
    // must run after this for the board to be seen.
    void Machine(const boardsim::BoardSpec& spec)
    {
        topology_.boards = {spec};
        BoardSim::instance().configure(topology_);
        BoardSim::instance().setRequestLogging(true);
    }
    // Counts traced writes to the primary Orlo's registers or shadow. The count is only meaningful
    // after setTracing(true), since untraced accesses are not recorded.
    uint32_t RegisterWrites()
    {
        uint32_t n = 0;
        for (const auto& a : BoardSim::instance().trace())
            if (a.op == HwOp::Write && (a.area == HwArea::PrimaryRegs || a.area == HwArea::PrimaryShadow)) ++n;
        return n;
    }

    // Neither the display memory window nor the display chip's windows are mapped; the
    // primary Orlo's 2 KB window is.
    void ExpectNoDisplayMemoryOrChip()
    {
        EXPECT_EQ(record_.displayMemory, 0u);
        EXPECT_EQ(record_.chipRegs, 0u);
        EXPECT_EQ(record_.chipFrame, 0u);
        EXPECT_EQ(record_.accessMode, 0u);   // the chip reached through driver requests
        EXPECT_NE(record_.primaryPort, 0u);
    }

    // The fake core whose host block, call list, memory size, inserted nodes and refuseInsert
    // switch the tests set and inspect.
    nodecore::Core core_;
    std::unique_ptr<nodecore::Installed> installed_;
    _NODE_MAIN_RESOURCE_ST record_{};
};

// ---------------------------------------------------------------- node numbers

TEST(NodeNumber, FollowsSystemAndBoard)
{
    // Each nibble is its argument plus one, so (1, 2) gives 0x23. Any argument of 15, or 14 for
    // both, gives 0xFF, which is the value that marks a bad node.
    EXPECT_EQ(HlcNodeNumber(0, 0), 0x11u);
    EXPECT_EQ(HlcNodeNumber(1, 2), 0x23u);
    EXPECT_EQ(HlcNodeNumber(14, 13), 0xFEu);
    EXPECT_EQ(HlcNodeNumber(14, 14), 0xFFu);
    EXPECT_EQ(HlcNodeNumber(15, 0), 0xFFu);
    EXPECT_EQ(HlcNodeNumber(0, 15), 0xFFu);
}

// ---------------------------------------------------------------- InitNewNode

TEST_F(NodeOpenTest, OpensAttachesAndMapsTheWindowsOfAPrimaryOrloBoard)
{
    _PCI_FOUND_DEVICE* device = nullptr;
    const uint32_t status = InitNewNode(0, 0, 3, &record_, &device);
    // The default board has only a primary Orlo, so only the missing display and missing processor
    // are reported, with no failure bits.
    EXPECT_EQ(status, NODE_NO_DISPLAY | NODE_NO_PROCESSOR);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->slot, 1);
    EXPECT_EQ(record_.nodeNumber, 0x11);
    EXPECT_GT(record_.device, 0);
    EXPECT_NE(record_.primaryRegs, 0u);
    EXPECT_NE(record_.primaryShadow, 0u);
    EXPECT_NE(record_.primaryPort, 0u);
    EXPECT_NE(record_.primaryMemory, 0u);
    EXPECT_EQ(record_.primaryMemorySize, 0x400000u);
    EXPECT_EQ(record_.displayRegs, 0u);
    // nodeState points at the core's own host block; InitRemoteNode later gives out a copy of it.
    EXPECT_EQ(record_.nodeState, &core_.host);
    EXPECT_EQ(core_.host.boardWord, BoardSim::instance().boardSuffix(0));
    EXPECT_EQ(core_.host.product, 1u);
    // The product table was given the found-device record itself.
    EXPECT_NE(std::find(core_.calls.begin(), core_.calls.end(), "product"), core_.calls.end());
    EXPECT_EQ(core_.host.orlo[0].memorySize, 0x400000u);
    EXPECT_TRUE(core_.host.orlo[0].present);
    EXPECT_FALSE(core_.host.orlo[1].present);
    EXPECT_EQ(core_.host.savedHeaders[0][0], 0x3A); // vendor 0x1F3A of the primary Orlo
    // The attach request names the node.
    bool attached = false;
    // The attach request is 16 bytes, and its byte 8 carries the node number.
    for (const auto& r : BoardSim::instance().requests())
        if (r.code == HLC_DRV_ATTACH) {
            ASSERT_EQ(r.input.size(), 16u);
            EXPECT_EQ(r.input[8], 0x11);
            attached = true;
        }
    EXPECT_TRUE(attached);
    // The mapped windows are real: the memory window reaches board memory.
    HwWrite32(record_.primaryMemory, 0x100, 0xA5A5F00Du);
    uint32_t word = 0;
    ASSERT_TRUE(BoardSim::instance().orlo(0, false).readMemory(0x100, &word, 4));
    EXPECT_EQ(word, 0xA5A5F00Du);
}

// The primary Orlo's memory window is asked for with the product's memory size, a size of
// 0 too: the driver's answer decides whether there is a window.
class NodeMemoryWindowTest : public NodeOpenTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(NodeMemoryWindowTest, TheMemoryWindowIsRequestedWithTheProductsSize)
{
    const uint32_t size = GetParam();
    core_.memory = size;
    BoardSim::instance().setRequestLogging(true);
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_BAD_NODE, 0u);
    int asked = 0;
    for (const auto& r : BoardSim::instance().requests()) {
        if (r.code != HLC_DRV_MAP || r.input.size() != 20u) continue;
        uint32_t words[5];
        std::memcpy(words, r.input.data(), sizeof words);
        // The map request is five 32-bit words: word 2 is the region, word 3 the size, and word 4
        // the offset kPrimaryMemoryTop - size. The window therefore always ends at
        // kPrimaryMemoryTop, and a size of 0 asks at kPrimaryMemoryTop itself.
        if (words[2] == HLC_REGION_PRIMARY && words[4] == kPrimaryMemoryTop - size && words[3] == size) ++asked;
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(record_.primaryMemorySize, size);
    // A window exists exactly when the size is nonzero.
    EXPECT_EQ(record_.primaryMemory != 0, size != 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NodeMemoryWindowTest, ::testing::Values(0x400000u, 0u));

TEST_F(NodeOpenTest, DmaRegionTableIsCutAtTheLargestBlock)
{
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_BAD_NODE, 0u);
    ASSERT_NE(HlcDmaRegionTable, nullptr);
    EXPECT_EQ(record_.dmaRegions, HlcDmaRegionTable);
    const uint32_t start = BoardSim::instance().dmaRegionPhysical(0);
    // The region starts 0x80000 into a 1 MB block. Its first piece therefore runs only to the
    // block boundary, then three whole blocks follow, and the last 0x80000 makes up the 0x400000
    // total.
    ASSERT_EQ(start % 0x100000, 0x80000u); // the machine's first region starts mid-block
    const uint32_t sizes[] = {0x80000, 0x100000, 0x100000, 0x100000, 0x80000};
    uint32_t at = start;
    for (int i = 0; i < 5; ++i) {
        const _MP_DMA_REGION_ST& e = HlcDmaRegionTable[i];
        EXPECT_EQ(e.physical, at) << i;
        EXPECT_EQ(e.size, sizes[i]) << i;
        EXPECT_NE(e.id, 0u) << i;
        EXPECT_NE(e.user, 0u) << i;
        at += sizes[i];
    }
    // The table ends with an entry whose physical address is 0.
    EXPECT_EQ(HlcDmaRegionTable[5].physical, 0u);
    // One driver DMA buffer is made for each piece, so five pieces give five buffers.
    EXPECT_EQ(BoardSim::instance().dmaBuffers().size(), 5u);
}

// A region that starts and ends inside blocks is cut at every block it touches, and the
// region after it is still listed.
TEST_F(NodeOpenTest, DmaRegionTableListsEveryPieceOfEveryRegion)
{
    // The first region is 0x4C0000 long and starts mid-block. It is cut as 0x80000, four 1 MB
    // blocks, then 0x40000. The second region is block-aligned and smaller than a block, so it
    // stays one piece.
    topology_.service.dmaRegions = {0x4C0000, 0x80000};
    BoardSim::instance().configure(topology_);
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_BAD_NODE, 0u);
    ASSERT_NE(HlcDmaRegionTable, nullptr);
    const uint32_t first = BoardSim::instance().dmaRegionPhysical(0);
    const uint32_t second = BoardSim::instance().dmaRegionPhysical(1);
    ASSERT_EQ(first % 0x100000, 0x80000u);
    ASSERT_EQ(second % 0x100000, 0u);
    const struct {
        uint32_t physical, size;
    } expected[] = {{first, 0x80000},
                    {first + 0x80000, 0x100000},
                    {first + 0x180000, 0x100000},
                    {first + 0x280000, 0x100000},
                    {first + 0x380000, 0x100000},
                    {first + 0x480000, 0x40000},
                    {second, 0x80000}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(HlcDmaRegionTable[i].physical, expected[i].physical) << i;
        EXPECT_EQ(HlcDmaRegionTable[i].size, expected[i].size) << i;
        EXPECT_NE(HlcDmaRegionTable[i].id, 0u) << i;
    }
    EXPECT_EQ(HlcDmaRegionTable[std::size(expected)].physical, 0u);
}

// However many memory regions the driver has, each is listed.
TEST_F(NodeOpenTest, DmaRegionTableListsEveryRegionOfTheDriver)
{
    // Seventy 64 KB regions: entry 69 must still be the last region, and entry 70 the terminator.
    topology_.service.dmaRegions.assign(70, 0x10000);
    BoardSim::instance().configure(topology_);
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_BAD_NODE, 0u);
    ASSERT_NE(HlcDmaRegionTable, nullptr);
    EXPECT_EQ(HlcDmaRegionTable[69].physical, BoardSim::instance().dmaRegionPhysical(69));
    EXPECT_EQ(HlcDmaRegionTable[69].size, 0x10000u);
    EXPECT_EQ(HlcDmaRegionTable[70].physical, 0u);
}

TEST_F(NodeOpenTest, ProcessorBoardReportsItsProcessor)
{
    boardsim::BoardSpec spec;
    spec.processor = true;
    Machine(spec);
    // With a processor present, only the missing display is reported.
    EXPECT_EQ(InitNewNode(0, 0, 3, &record_, nullptr), NODE_NO_DISPLAY);
}

TEST_F(NodeOpenTest, DisplayBoardMapsTheChipUnlessWindowsAreOff)
{
    boardsim::BoardSpec spec;
    spec.displayOrlo = true;
    spec.displayChip = true;
    Machine(spec);
    WriteIni("[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\nDisplayMode=0\n");
    EXPECT_EQ(InitNewNode(0, 0, 3, &record_, nullptr), NODE_NO_PROCESSOR);
    EXPECT_NE(record_.displayRegs, 0u);
    EXPECT_NE(record_.displayMemory, 0u);
    EXPECT_NE(record_.chipRegs, 0u);
    EXPECT_NE(record_.chipFrame, 0u);
    // With DisplayMode=0 and both display parts present, every display window is mapped.
    EXPECT_EQ(record_.accessMode, 1u);   // the chip reached through its window
    EXPECT_EQ(record_.displayMemoryWord, 0x200000u);

    // The record is closed and cleared before reopening, so the second open starts from an empty
    // record.
    BrdCloseNodeRecord(&record_);
    record_ = _NODE_MAIN_RESOURCE_ST{};
    // Adding 0x20000000 to the flags leaves out the primary memory window, the display memory
    // window and the chip windows, while the display port is still mapped.
    EXPECT_EQ(InitNewNode(0, 0, 0x20000003u, &record_, nullptr), NODE_NO_PROCESSOR);
    EXPECT_EQ(record_.primaryMemory, 0u);
    ExpectNoDisplayMemoryOrChip();
    EXPECT_NE(record_.displayPort, 0u);
}

TEST_F(NodeOpenTest, DisplayOrloWithoutDisplayChipMapsNoDisplayWindows)
{
    boardsim::BoardSpec spec;
    spec.displayOrlo = true;
    spec.displayChip = false;
    Machine(spec);
    // An Orlo without its chip still counts as no display.
    const uint32_t status = InitNewNode(0, 0, 3, &record_, nullptr);
    EXPECT_EQ(status, NODE_NO_DISPLAY | NODE_NO_PROCESSOR);
    EXPECT_NE(record_.displayRegs, 0u);   // the Orlo answers: its registers stay mapped
    EXPECT_EQ(record_.displayPort, 0u);
    EXPECT_EQ(record_.displayMemorySize, 0u);
    EXPECT_EQ(record_.displayMemoryWord, 0u);
    ExpectNoDisplayMemoryOrChip();
}

TEST_F(NodeOpenTest, TheDisplayChipsPciPlaceIsKeptUntilTheProcessCloses)
{
    boardsim::BoardSpec spec;
    spec.displayOrlo = true;
    spec.displayChip = true;
    spec.slotDevice = 0x0A;
    Machine(spec);
    WriteIni("[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000a04\n");
    // 0xEE marks the outputs, so the test can see what a call wrote.
    uint8_t bus = 0xEE, device = 0xEE, function = 0xEE;
    // Before any open, no chip place is known for the node.
    EXPECT_FALSE(HlcNodeChipPci(0x11, &bus, &device, &function));
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_BAD_NODE, 0u);
    uint8_t simBus = 0, simDevice = 0, simFunction = 0;
    ASSERT_TRUE(BoardSim::instance().functionLocation(0, boardsim::BoardFunction::ChipFunction1, &simBus,
                                                      &simDevice, &simFunction));
    ASSERT_TRUE(HlcNodeChipPci(0x11, &bus, &device, &function));
    // Function 0 of device 1 on the chip's bus; function 1 beside it.
    EXPECT_EQ(bus, simBus);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(device, simDevice);
    EXPECT_EQ(function, 0);
    EXPECT_EQ(simFunction, 1);
    uint32_t id = 0;
    // A config read at the reported place must return the chip's vendor and device IDs, which
    // confirms that the place is real.
    ASSERT_EQ(PciConfigReadDword(0, bus, device, function, 0, &id), 0);
    EXPECT_EQ(id, (uint32_t{boardsim::kChipDeviceId} << 16) | boardsim::kChipVendor);
    EXPECT_FALSE(HlcNodeChipPci(0x12, &bus, &device, &function));
    // Closing the process-shared state forgets the place.
    HlcCloseProcessShared();
    EXPECT_FALSE(HlcNodeChipPci(0x11, &bus, &device, &function));
}

TEST_F(NodeOpenTest, ABoardWithoutDisplayChipHasNoChipPciPlace)
{
    boardsim::BoardSpec spec;
    spec.displayOrlo = true;
    Machine(spec);
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_BAD_NODE, 0u);
    EXPECT_FALSE(HlcNodeChipPci(0x11, nullptr, nullptr, nullptr));
}

TEST_F(NodeOpenTest, NodeOpenShowsTheEchoLinesOfTheFile)
{
    // The echo line comes before the first section; its text reaches the console without the
    // "@echo. " prefix and with a newline.
    WriteIni(std::string("ApplicationMessaging=2\n@echo. opening the board\n") + kOneBoard);
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_BAD_NODE, 0u);
    const std::vector<std::string> texts = ConsoleTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "opening the board\n"), texts.end());
}

TEST_F(NodeOpenTest, IniRegisterFieldsPresetTheOrlo)
{
    // The whole memory-control word is preset. Only the low byte becomes 0x42, which shows the
    // refrate field is merged into the value read from the board rather than replacing the word.
    BoardSim::instance().orlo(0, false).setReg(kOrloMemControl, 0xAB00FF00u);
    WriteIni("[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\nprimary.memctrl.refrate=0x42\n");
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_NO_PRIMARY, 0u);
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloMemControl), 0xAB00FF42u);
}

// The words that take ini fields are written back even when the file sets none of them.
TEST_F(NodeOpenTest, IniRegisterWordsAreWrittenBackEvenUnchanged)
{
    BoardSim::instance().setTracing(true);
    ASSERT_EQ(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_NO_PRIMARY, 0u);
    const struct {
        HwArea area;
        uint32_t offset;
    } words[] = {{HwArea::PrimaryShadow, 0},  {HwArea::PrimaryShadow, 4},   {HwArea::PrimaryShadow, 16},
                 {HwArea::PrimaryShadow, 32}, {HwArea::PrimaryRegs, kOrloBusControl},
                 {HwArea::PrimaryRegs, kOrloMemControl}, {HwArea::PrimaryRegs, kOrloAccessTiming}};
    // Each of the seven words is written exactly once, even though the ini sets none of their
    // fields.
    for (const auto& w : words) {
        uint32_t n = 0;
        for (const auto& a : BoardSim::instance().trace())
            if (a.op == HwOp::Write && a.area == w.area && a.offset == w.offset) ++n;
        EXPECT_EQ(n, 1u) << w.offset;
    }
}

TEST_F(NodeOpenTest, OrloThatFailsThePresenceTestIsAbsent)
{
    // Reads of the interrupt-set register answer 0, which fails the presence test. The node is
    // then reported without a primary Orlo, and its windows are left unmapped.
    BoardSim::instance().setReadFilter([](const boardsim::HwAccess& a) {
        return (a.area == HwArea::PrimaryRegs && a.offset == kOrloInterruptSet) ? 0u : a.value;
    });
    const uint32_t status = InitNewNode(0, 0, 3, &record_, nullptr);
    EXPECT_EQ(status, NODE_NO_DISPLAY | NODE_NO_PRIMARY | NODE_NO_PROCESSOR);
    EXPECT_EQ(record_.primaryRegs, 0u);
    EXPECT_EQ(record_.primaryMemory, 0u);
}

TEST_F(NodeOpenTest, NodeHeldByAnotherProcessIsNotRewritten)
{
    boardsim::BoardSpec spec;
    spec.heldByOtherProcess = true;
    Machine(spec);
    BoardSim::instance().setTracing(true);
    const uint32_t status = InitNewNode(0, 0, 3, &record_, nullptr);
    EXPECT_TRUE(status & NODE_OTHER_PROCESS);
    EXPECT_EQ(status & NODE_NO_PRIMARY, 0u);
    // A node held elsewhere is opened without a single write to the primary Orlo's registers or
    // shadow.
    EXPECT_EQ(RegisterWrites(), 0u);
}

TEST_F(NodeOpenTest, RefusalsAreStatusBits)
{
    // System 15 cannot form a node number, so the open is refused at once.
    EXPECT_EQ(InitNewNode(15, 0, 3, &record_, nullptr), NODE_BAD_NODE);
    // The count 1 fails only the next attach request; a failed attach reports a bad node, while a
    // failed interface check reports no service.
    BoardSim::instance().failRequests(HLC_DRV_ATTACH, 1);
    EXPECT_EQ(InitNewNode(0, 0, 3, &record_, nullptr), NODE_BAD_NODE);
    // Each failed open is closed and cleared here, so TearDown does not close the record again.
    BrdCloseNodeRecord(&record_);
    record_ = _NODE_MAIN_RESOURCE_ST{};
    BoardSim::instance().failRequests(HLC_DRV_INTERFACE_CHECK, 1);
    EXPECT_EQ(InitNewNode(0, 0, 3, &record_, nullptr), NODE_NO_SERVICE);
    BrdCloseNodeRecord(&record_);
    record_ = _NODE_MAIN_RESOURCE_ST{};
}

TEST_F(NodeOpenTest, NodeOpenInThisProcessIsCopied)
{
    ASSERT_NE(InitNewNode(0, 0, 3, &record_, nullptr) & NODE_NO_PROCESSOR, 0u);
    // InitRemoteNode lists the node, so the second open finds it in this process and copies its
    // device and windows instead of opening again.
    ASSERT_NE(InitRemoteNode(&record_, 3), nullptr);
    _NODE_MAIN_RESOURCE_ST copy{};
    const uint32_t status = InitNewNode(0, 0, 3, &copy, nullptr);
    EXPECT_EQ(status, NODE_NO_DISPLAY | NODE_OPEN_HERE | NODE_NO_PROCESSOR);
    EXPECT_EQ(copy.device, record_.device);
    EXPECT_EQ(copy.primaryRegs, record_.primaryRegs);
}

// ---------------------------------------------------------------- InitRemoteNode

TEST_F(NodeOpenTest, HostModeRegistersTheNodeAndHooksItsMessages)
{
    ASSERT_NE(InitNewNode(0, 0, 3, &record_, nullptr), 0u);
    // Cleared so that only the requests of InitRemoteNode are logged.
    BoardSim::instance().clearRequests();
    _NODE_ST* block = InitRemoteNode(&record_, 3);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block, &core_.host);      // a copy of the host block
    EXPECT_EQ(block->interruptWord, 0x20000000u);
    // Exactly one node, 0x11, was inserted into the core's list.
    EXPECT_EQ(core_.inserted, (std::vector<uint32_t>{0x11}));
    _NODE_MAIN_RESOURCE_ST* listed = nodecore::Resource(0x11);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->nodeArea, record_.nodeArea);
    EXPECT_NE(record_.nodeArea, nullptr);
    EXPECT_EQ(block->moduleType, 1u);
    // The copy of the host block carries the node's record as its own.
    EXPECT_EQ(block->own.nodeNumber, 0x11);
    EXPECT_EQ(block->own.primaryRegs, record_.primaryRegs);
    // The record went to the driver.
    EXPECT_EQ(BoardSim::instance().nodeRecord(0).size(), 1896u);
    // Source 160 has its list without a function, the message handler is hooked on the
    // board-to-host source 33; interrupts are enabled.
    _HALCYRA_HOOK_LIST* special = HalcyraGetHookList(0x11, 160);
    ASSERT_NE(special, nullptr);
    EXPECT_EQ(HalcyraGetNextHookFunction(special, nullptr), nullptr);
    _HALCYRA_HOOK_LIST* list = HalcyraGetHookList(0x11, 33);
    ASSERT_NE(list, nullptr);
    _HALCYRA_HOOK_REC* hook = HalcyraGetNextHookFunction(list, nullptr);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(HalcyraGetFuncPtr(hook), &nodecore::MessageHandler);
    // Bit 0 of the interrupt-set register and bit 15 of the status register are set.
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloInterruptSet) & 1, 1u);
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloStatus) & 0x8000, 0x8000u);
    // Windows of the block follow the Orlo's base address.
    const uint32_t bar = BoardSim::instance().functionConfig(0, boardsim::BoardFunction::PrimaryOrlo, 0x10) & 0xF8000000u;
    EXPECT_EQ(block->orlo[0].registers, bar + 0x4000000);
    EXPECT_EQ(block->orlo[0].port, bar + 0x4080000);
    EXPECT_EQ(block->primaryWindow, bar + 0x4000000 - 0x400000);
    EXPECT_EQ(block->orlo[0].base, bar);
}

TEST_F(NodeOpenTest, HostModeWithoutDriverRecordSendsNothing)
{
    ASSERT_NE(InitNewNode(0, 0, 3, &record_, nullptr), 0u);
    BoardSim::instance().clearRequests();
    // Mode 2 sends no node record and leaves source 160 without a hook list.
    ASSERT_NE(InitRemoteNode(&record_, 2), nullptr);
    for (const auto& r : BoardSim::instance().requests()) EXPECT_NE(r.code, HLC_DRV_NODE_RECORD);
    EXPECT_EQ(HalcyraGetHookList(0x11, 160), nullptr);
}

TEST_F(NodeOpenTest, RefusedRegistrationFails)
{
    ASSERT_NE(InitNewNode(0, 0, 3, &record_, nullptr), 0u);
    // With the insert refused, nothing is registered and the call answers null; a failed
    // node-record request also gives null.
    core_.refuseInsert = true;
    EXPECT_EQ(InitRemoteNode(&record_, 3), nullptr);
    EXPECT_TRUE(core_.nodes.empty());
    core_.refuseInsert = false;
    BoardSim::instance().failRequests(HLC_DRV_NODE_RECORD, 1);
    EXPECT_EQ(InitRemoteNode(&record_, 3), nullptr);
}

} // namespace
