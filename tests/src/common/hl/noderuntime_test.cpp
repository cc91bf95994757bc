// A host-served node brought up by the library's own code on the simulated board: the
// global state, the runtime on the node's interrupt process thread, commands answered
// through the real doorbell, interrupt words, ring server, command server and reply path,
// and the shut-down that leaves nothing behind.
#include "nodeinit.h"
#include "syncobj.h"

#include "../../host/ll/initest.h"
#include "../../testwait.h"

#include "bufid.h"
#include "cmdserver.h"
#include "hwlock.h"
#include "im_msgio.h"
#include "inthooks.h"
#include "hosthooks.h"
#include "nodelist.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

namespace {

constexpr uint32_t kNode = 0x11;
constexpr uint32_t kMain = 0x40000010u | (kNode << 16);
constexpr const char* kIni = "[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\n";

class NodeRuntimeTest : public initest::IniTest {
protected:
    void SetUp() override
    {
        IniTest::SetUp();
        ASSERT_EQ(imNodeSt, nullptr);
        WriteIni(kIni);
    }
    void TearDown() override
    {
        if (mp_sys_node_resource_ptr(kNode)) im_board_shutdown(kNode << 16);
        mp_exit_global();
        IniTest::TearDown();
    }
    // The global start-up, then the board brought up with its processor left out: the
    // host serves the node.
    void BringUp()
    {
        ASSERT_EQ(mp_init_halcyra(0), 0);
        ASSERT_NE(imNodeSt, nullptr);
        _NODE_MAIN_RESOURCE_ST record{};
        ASSERT_EQ(im_board_init(0, 0, nullptr, 3, &record), -3);
        ASSERT_NE(mp_sys_node_resource_ptr(kNode), nullptr);
    }
    static uint32_t RingHeader(uint32_t word)
    {
        return RingHeaderWord(mp_sys_node_resource_ptr(kNode)->ringHeader, word);
    }
    static void ExpectRoundTrip()
    {
        uint32_t sync = 0;
        ASSERT_NE(imSyncAlloc(kMain, &sync), 0u);
        // The object keeps its done state after the wait (no re-arming).
        EXPECT_EQ(imSyncControl(kMain, sync, kSyncControlMode, 2), 0);
        EXPECT_EQ(imThrNop(kMain, sync), 0);
        EXPECT_EQ(imSyncHost(kMain, sync, kSyncDone), 50);
        EXPECT_EQ(imSyncFree(kMain, sync), 0);
        EXPECT_EQ(im_Application.error.code, 0) << im_Application.messageBuffer;
    }
};

TEST_F(NodeRuntimeTest, GlobalStartUpMakesTheTimeOutTableOnce)
{
    ASSERT_EQ(mp_init_halcyra(0), 0);
    _NODE_ST* first = imNodeSt;
    ASSERT_NE(first, nullptr);
    const double expected[11] = {5.0, 5.0, 1.0, 15.0, 15.0, 15.0, 0.0, -1.0, 0.0, 0.0, 5.0};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(first->timeouts[i], expected[i]) << "entry " << i;
    EXPECT_EQ(mp_sys_timeout(3), 15.0);
    EXPECT_EQ(mp_init_halcyra(0), 0);
    EXPECT_EQ(imNodeSt, first);
    mp_exit_global();
    EXPECT_EQ(imNodeSt, nullptr);
}

// A time-out read in progress on one thread and the end of the global state on another:
// the reader has found the global block when the end begins, and the end waits until the
// read is done before it frees the table.
namespace readrace {
std::atomic<bool> inside{false};
std::atomic<bool> ending{false};
std::atomic<bool> ended{false};
std::atomic<long> endingThread{0};
std::atomic<bool> endedDuringRead{true};

// Whether a thread of this process sleeps (blocked in the kernel, as on a lock).
bool Sleeping(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// The host state as a reader finds it; the read then goes on only once the end has run or
// sleeps waiting for it.
_NODE_ST* SlowHostState()
{
    _NODE_ST* found = imNodeSt;
    inside = true;
    EXPECT_TRUE(testwait::WaitUntil([] { return ended.load() || (ending.load() && Sleeping(endingThread.load())); }));
    endedDuringRead = ended.load();
    return found;
}
}  // namespace readrace

TEST_F(NodeRuntimeTest, TheGlobalStateEndsOnlyAfterATimeOutReadInProgress)
{
    using namespace readrace;
    ASSERT_EQ(mp_init_halcyra(0), 0);
    imNodeSt->timeouts[3] = 12.5;
    HlcBoardHookOverride board;
    board.table.hostNodeState = SlowHostState;
    ASSERT_EQ(board.Install(), 0);
    inside = ending = ended = false;
    endedDuringRead = true;

    double read = 0;
    testwait::Thread reader([&] { read = mp_sys_timeout(3); });
    ASSERT_TRUE(testwait::WaitUntil([] { return inside.load(); }));
    testwait::Thread end([] {
        endingThread = static_cast<long>(syscall(SYS_gettid));
        ending = true;
        mp_exit_global();
        ended = true;
    });
    reader.Join();
    end.Join();
    EXPECT_EQ(read, 12.5) << "the table the reader found";
    EXPECT_FALSE(endedDuringRead.load()) << "the end waited for the read";
    EXPECT_EQ(imNodeSt, nullptr);
    EXPECT_EQ(mp_sys_timeout(3), 15.0) << "the built-in table once the state is gone";
}

TEST_F(NodeRuntimeTest, HostServedNodeAnswersThroughTheDoorbellAndInterruptPath)
{
    BringUp();
    _NODE_MAIN_RESOURCE_ST* record = mp_sys_node_resource_ptr(kNode);
    // The runtime made the ring, the shell semaphores and the interrupt threads; the ring
    // server announced itself.
    EXPECT_NE(record->ringHeader, 0u);
    EXPECT_NE(record->commRing, 0u);
    EXPECT_EQ(RingHeader(kRingSlots), kHostRingSlots);
    EXPECT_EQ(record->nodeState->commState, 1);
    EXPECT_NE(record->nodeState->bufferSema, 0);
    EXPECT_NE(HalcyraGetIsrInfo(kNode), nullptr);
    // The board-to-host message handler is hooked on source 33, not on the special source.
    EXPECT_NE(HalcyraGetNextHookFunction(HalcyraGetHookList(kNode, 33), nullptr), nullptr);
    EXPECT_EQ(HalcyraGetNextHookFunction(HalcyraGetHookList(kNode, 160), nullptr), nullptr);

    boardsim::BoardSim::instance().setTracing(true);
    const uint32_t served = RingHeader(kRingServed);
    ExpectRoundTrip();
    // The served count rises after each reply: the last one may still be on its way.
    EXPECT_TRUE(testwait::WaitUntil([&] { return RingHeader(kRingServed) >= served + 5; }));
    // Every command rang the host doorbell.  A reply rings the board-to-host one only while
    // its slot is still in use, and a sender asleep on the status word may have taken the
    // reply and freed the slot before that: how many replies rang it depends on the race.
    int doorbells = 0;
    for (const boardsim::HwAccess& a : boardsim::BoardSim::instance().trace()) {
        if (a.op != boardsim::HwOp::Write || a.area != boardsim::HwArea::PrimaryRegs || a.offset != kOrloInterruptSet)
            continue;
        doorbells += a.value == 0x20;
    }
    EXPECT_GE(doorbells, 1);
}

TEST_F(NodeRuntimeTest, ShutDownLeavesNothingAndASecondBringUpWorks)
{
    BringUp();
    ExpectRoundTrip();
    EXPECT_EQ(im_board_shutdown(kNode << 16), 0);
    EXPECT_EQ(mp_sys_node_resource_ptr(kNode), nullptr);
    EXPECT_EQ(HalcyraGetIsrInfo(kNode), nullptr);
    EXPECT_EQ(mp_sys_opened_node(), 0);
    EXPECT_EQ(imNodeSt, nullptr);
    EXPECT_TRUE(boardsim::BoardSim::instance().dmaBuffers().empty());

    BringUp();
    ExpectRoundTrip();
}

} // namespace
