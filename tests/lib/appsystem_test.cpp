// The system inquiry through hlclib.h and libhlclib.so only: the ini rewrite each inquiry
// decides afresh from the data it reads, the reader's start-up of the library, and the
// rewrite's probe of the boards through the node open.
#include "hlclib.h"
#include "hlclib_board.h"
#include "libsandbox.h"

#include "boardsim.h"
#include "regmap/driver_requests.h"

#include <gtest/gtest.h>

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

// Word index of a logged driver request's input.
uint32_t InputWord(const boardsim::RequestRecord& request, size_t index)
{
    uint32_t word = 0;
    if (request.input.size() >= 4 * (index + 1)) std::memcpy(&word, request.input.data() + 4 * index, 4);
    return word;
}

// The node words of the attach requests, whether one came without the process token, and
// whether a window of 2 MB or more (board memory, display frame) was mapped before the
// attach numbered `before`.
struct Requests {
    std::vector<uint32_t> attached;
    bool withoutProcess = false;
    bool largeWindowBefore = false;
};
Requests LoggedRequests(size_t before)
{
    Requests seen;
    for (const boardsim::RequestRecord& r : boardsim::BoardSim::instance().requests()) {
        if (r.code == HLC_DRV_ATTACH) {
            seen.attached.push_back(InputWord(r, 2));
            seen.withoutProcess = seen.withoutProcess || InputWord(r, 0) == 0;
        }
        if (r.code == HLC_DRV_MAP && seen.attached.size() < before && InputWord(r, 3) >= 0x200000)
            seen.largeWindowBefore = true;
    }
    return seen;
}

// The rewrite of an open probes every board through the library's node open (an attach per
// board, no board-memory or frame window) and shuts each down again: the probed node is not
// left listed, and both boards then open as the systems written.  A rewrite while they are
// open probes them as they are, and each then closes with one free.
TEST_F(AppSystemTest, RewriteProbesEachBoardThroughTheNodeOpenAndShutsItDownAgain)
{
    boardsim::Topology topology;
    topology.boards.resize(2);
    boardsim::BoardSim::instance().configure(topology);
    boardsim::BoardSim::instance().setRequestLogging(true);
    sandbox_->write("halcyra.ini", "[GlobalSetting]\nAutoRescanIni=2\n");
    uint32_t first = 0, second = 0;
    ASSERT_NE(imDevAlloc(0, 0, 3, 0, &first), 0u) << libsandbox::LastText();
    const Requests seen = LoggedRequests(3);
    EXPECT_EQ(seen.attached, (std::vector<uint32_t>{0x11, 0x21, 0x11})) << "each board probed, then the open's own";
    EXPECT_FALSE(seen.largeWindowBefore);
    EXPECT_FALSE(seen.withoutProcess) << "the probes' shut-downs took the open's process token";
    EXPECT_EQ(mp_sys_node_resource_ptr(0x21), nullptr);
    ASSERT_NE(imDevAlloc(1, 0, 3, 0, &second), 0u) << libsandbox::LastText();
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    libsandbox::FreeDevice(second);
    libsandbox::FreeDevice(first);
    EXPECT_EQ(mp_sys_node_resource_ptr(0x11), nullptr);
    EXPECT_EQ(mp_sys_node_resource_ptr(0x21), nullptr);
}

int g_hookCalls = 0;
int32_t CountingHook(int32_t, int32_t, uint32_t)
{
    ++g_hookCalls;
    return 0;
}

// Without the global state (after the last close) the ini reader starts the library up
// through the device open of node 255, which reads the board list before it fails, no
// board being node 255: the global state it made stays, neither the last-error record nor
// the hook hears of that failure, and a node opens afterwards.
TEST_F(AppSystemTest, ReaderStartsTheLibraryUpThroughTheDeviceOpenWithoutAnError)
{
    sandbox_->write("halcyra.ini", libsandbox::kOneBoard);
    uint32_t id = 0;
    ASSERT_NE(imDevAlloc(0, 0, 3, 0, &id), 0u) << libsandbox::LastText();
    imAppGetError(1, nullptr);
    imAppCatchError(0, CountingHook, 0);
    g_hookCalls = 0;
    libsandbox::FreeDevice(id);
    boardsim::BoardSim::instance().setRequestLogging(true);
    EXPECT_EQ(imSysInquire(0, IM_SYS_NODES, nullptr), 1);
    size_t boardLists = 0;
    for (const boardsim::RequestRecord& r : boardsim::BoardSim::instance().requests())
        boardLists += r.code == HLC_DRV_BOARD_LIST ? 1 : 0;
    EXPECT_EQ(boardLists, 1u);
    EXPECT_NE(imNodeSt, nullptr);
    EXPECT_EQ(g_hookCalls, 0);
    EXPECT_EQ(imAppGetError(0, nullptr), 0) << libsandbox::LastText();
    imAppCatchError(0, nullptr, 0);
    ASSERT_NE(imDevAlloc(0, 0, 3, 0, &id), 0u) << libsandbox::LastText();
    libsandbox::FreeDevice(id);
}

} // namespace
