// The system inquiry through hlclib.h and libhlclib.so only: the ini rewrite each inquiry
// decides afresh from the data it reads, the reader's start-up of the library, and the
// rewrite's probe of the boards through the node open.
#include "hlclib.h"
#include "hlclib_board.h"
#include "libsandbox.h"

#include "boardsim.h"
#include "regmap/driver_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Three nodes of system 0, where the machine has one board.
std::string ThreeNodeIni(int autoRescan)
{
    return "[GlobalSetting]\nAutoRescanIni=" + std::to_string(autoRescan) +
           "\n[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\n"
           "[Node]\nNodeId=0x12\nSlotNbr=2\nDeviceNbr=0x000e04\n"
           "[Node]\nNodeId=0x13\nSlotNbr=3\nDeviceNbr=0x000f04\n";
}

class AppSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox_ = std::make_unique<libsandbox::Sandbox>("hlcapp");
        boardsim::BoardSim::instance().configure();
    }
    void TearDown() override
    {
        sandbox_.reset();
        boardsim::BoardSim::instance().configure();
    }
    std::unique_ptr<libsandbox::Sandbox> sandbox_;
};

// AutoRescanIni of the second reading, and the nodes then counted.
struct Rescan {
    int autoRescan;
    int32_t nodes;
};
class SystemRescanTest : public AppSystemTest, public ::testing::WithParamInterface<Rescan> {};

TEST_P(SystemRescanTest, EachInquiryRewritesTheNodesAsTheIniDataAsks)
{
    HalcyraIniFree(nullptr);
    sandbox_->write("halcyra.ini", ThreeNodeIni(2));
    EXPECT_EQ(imSysInquire(0, 1, nullptr), 1) << "rewritten from the one board";
    HalcyraIniFree(nullptr);
    sandbox_->write("halcyra.ini", ThreeNodeIni(GetParam().autoRescan));
    EXPECT_EQ(imSysInquire(0, 1, nullptr), GetParam().nodes);
}

INSTANTIATE_TEST_SUITE_P(AutoRescanIni, SystemRescanTest,
                         ::testing::Values(Rescan{0, 3}, Rescan{1, 1}, Rescan{2, 1}));

// Input word `index` of each logged driver request of the code.
std::vector<uint32_t> Logged(uint32_t code, size_t index)
{
    std::vector<uint32_t> words;
    for (const boardsim::RequestRecord& r : boardsim::BoardSim::instance().requests()) {
        uint32_t word = 0;
        if (r.input.size() >= 4 * (index + 1)) std::memcpy(&word, r.input.data() + 4 * index, 4);
        if (r.code == code) words.push_back(word);
    }
    return words;
}

// The rewrite of an open probes every board through the node open (an attach with the
// process token per board, no window of board memory) and shuts it down again; a rewrite
// while both nodes are open leaves their FPGAs alone and each to close with one free.
TEST_F(AppSystemTest, RewriteProbesEachBoardThroughTheNodeOpenAndShutsItDownAgain)
{
    boardsim::Topology topology;
    topology.boards.resize(2);
    boardsim::BoardSim::instance().configure(topology);
    boardsim::BoardSim::instance().setRequestLogging(true);
    sandbox_->write("halcyra.ini", "[GlobalSetting]\nAutoRescanIni=2\n");
    sandbox_->useFpgaFile();
    uint32_t first = 0, second = 0;
    ASSERT_NE(imDevAlloc(0, 0, 3, 0, &first), 0u) << libsandbox::LastText();
    EXPECT_EQ(Logged(HLC_DRV_ATTACH, 2), (std::vector<uint32_t>{0x11, 0x21, 0x11}));
    const std::vector<uint32_t> processes = Logged(HLC_DRV_ATTACH, 0);
    EXPECT_EQ(std::count(processes.begin(), processes.end(), 0u), 0);
    const std::vector<uint32_t> sizes = Logged(HLC_DRV_MAP, 3);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), topology.boards[0].primaryMemory), 1) << "the open's own";
    EXPECT_EQ(mp_sys_node_resource_ptr(0x21), nullptr);
    ASSERT_NE(imDevAlloc(1, 0, 3, 0, &second), 0u) << libsandbox::LastText();
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    EXPECT_EQ(boardsim::BoardSim::instance().fpga(0).pulses(), 1u);
    EXPECT_EQ(HalcyraIniReadTag(0x21, "GrabModulePresent", nullptr), 1u) << "probed through its open node";
    libsandbox::FreeDevice(second);
    libsandbox::FreeDevice(first);
    EXPECT_EQ(mp_sys_node_resource_ptr(0x11), nullptr);
    EXPECT_EQ(mp_sys_node_resource_ptr(0x21), nullptr);
}

// After the last close the ini reader starts the library up through the device open of
// node 255 (it reads the board list, then fails): the global state stays, and the last-error
// record hears nothing of that failure.
TEST_F(AppSystemTest, ReaderStartsTheLibraryUpThroughTheDeviceOpenWithoutAnError)
{
    sandbox_->write("halcyra.ini", libsandbox::kOneBoard);
    uint32_t id = 0;
    ASSERT_NE(imDevAlloc(0, 0, 3, 0, &id), 0u) << libsandbox::LastText();
    imAppGetError(1, nullptr);
    libsandbox::FreeDevice(id);
    boardsim::BoardSim::instance().setRequestLogging(true);
    EXPECT_EQ(imSysInquire(0, IM_SYS_NODES, nullptr), 1);
    EXPECT_EQ(Logged(HLC_DRV_BOARD_LIST, 0).size(), 1u);
    EXPECT_NE(imNodeSt, nullptr);
    EXPECT_EQ(imAppGetError(0, nullptr), 0) << libsandbox::LastText();
}

} // namespace
