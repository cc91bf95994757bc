/*
 * Tests the command server of a single thread object on a simulated ring node. A fixture thread
 * plays the node's kernel: it starts the command server task for the thread object and turns
 * drained doorbell counts into signals on the ring server's semaphore. A second thread serves the
 * ring interrupts and can be paused through paused_, so that posted commands pile up in the ring
 * before the server sees them. Tests post messages in poll, ready or no-wait mode and check
 * replies, error delivery, slot use, cancels, halts and shutdown. Calls that must run on the
 * kernel thread go through OnServer, which hands a job to the Server loop under jobMutex_.
 */
#include "cmdserver.h"
#include "bufid.h"
#include "thread.h"

#include "im_msgio.h"
#include "im_param.h"
#include "../../../cbinding/ringnode.h"
#include "../../../testwait.h"

#include "boardsim.h"
#include "driverreq.h"
#include "hosthooks.h"
#include "hwaccess.h"
#include "hwlock.h"
#include "nodeopen.h"
#include "task.h"
#include "w32sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using boardsim::BoardSim;
using boardsim::Topology;

namespace {

using namespace ringnode;
// FullRingWaitsForAFreeSlot expects three queued commands to fill every slot, and SlotsInUse
// counts the reserved slot too, so these tests assume four slots.
constexpr uint32_t kSlots = kRingNodeSlots;

// The node number sits in bits 16 and up. kThread + 1 and kThread + 2 change only the low part, so
// they name other thread objects on the same node.
constexpr uint32_t kThread = 0x00000123u | (kNode << 16);
// Opcodes registered in SetUp. The unknown-opcode test avoids these three values.
constexpr uint32_t kOpEcho = 11;
constexpr uint32_t kOpFail = 24;
constexpr uint32_t kOpBlock = 36;

double g_timeouts[11] = {5.0, 5.0, 0.2, 5.0, 0.05, 0.02, 0.0, -1.0, 0.0, 0.0, 5.0};
// Reset in SetUp and raised only once mp_res_ok passes, so tests use it to prove that a command
// ran or never ran.
std::atomic<int> g_executed{0};
// The thread object: its descriptor, as the command server's argument, and its band.
MP_THREAD_OBJ_ST g_object;
// Bound to the server member of g_object, whose address the band carries. The command server
// reached through the descriptor and the table entry added in Server therefore see the same
// struct.
MP_THREAD_ST& g_thread = g_object.server;
_MP_BAND_ST g_band;
_MP_BUF_ST g_descriptor;

// Takes the message header to start 64 bytes before its body, so the im_msg accessors can be used
// from a handler.
_MSG_ST* AsMsg(_MSG_BODY_ST* body) { return reinterpret_cast<_MSG_ST*>(reinterpret_cast<uint8_t*>(body) - 64); }

// Doubles its first parameter into reply slot 0.
void Echo(_MSG_BODY_ST* body)
{
    // When the allocation fails the handler does nothing, but the resource is still freed below.
    MP_RESOURCE_ST* res = mp_res_alloc(body, kResReplySize, "Echo");
    if (mp_res_ok(res)) {
        ++g_executed;
        // Parameter 0 is replaced by its double, e.g. 21 becomes 42.
        im_msg_put_long(AsMsg(body), 0, im_msg_get_long(AsMsg(body), 0) * 2);
        body->counts |= 1u << 16;
    }
    mp_res_free(res);
}

void Fail(_MSG_BODY_ST* body)
{
    MP_RESOURCE_ST* res = mp_res_alloc(body, kResReplySize, "BufClear");
    if (mp_res_ok(res)) {
        ++g_executed;
        // Two errors are logged. The tests show the sender and firstError get only the first (-8,
        // "Bad clear value").
        _mp_res_log_error(res, -8, "Bad clear value");
        _mp_res_log_error(res, -3, "ignored");
    }
    mp_res_free(res);
}

// Waits on the thread object's first semaphore (until it is signalled or closed).
void Block(_MSG_BODY_ST* body)
{
    MP_RESOURCE_ST* res = mp_res_alloc(body, kResReplySize, "Block");
    if (mp_res_ok(res)) {
        ++g_executed;
        // The command stays running until a test signals or closes this semaphore on the kernel
        // thread. This lets a later command be held queued behind it.
        TaskWaitSema(res->thread->firstSema);
    }
    mp_res_free(res);
}

class CmdServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_ = SetUpRingNode(g_timeouts);
        ASSERT_NE(device_, kInvalidDevice);
        // The shell state is set to -1 here, and StartUpMarksTheShellReady waits for it to reach
        // 1. That proves the server's start-up set it.
        g_nodeState.commState = -1;
        g_executed = 0;
        // The handler table is cleared before registering, so handlers from an earlier test do not
        // carry over.
        mp_server_reset_handlers();
        // The command server alone: its own table of thread objects, not the wired lookup.
        mp_server_set_thread_lookup(nullptr);
        mp_server_set_handler(kOpEcho, Echo);
        mp_server_set_handler(kOpFail, Fail);
        mp_server_set_handler(kOpBlock, Block);

        interrupts_.Start([this] { Interrupts(); }, "the interrupt thread");
        server_.Start([this] { Server(); }, "the node's kernel thread");
        // The wait also ends when the server thread has already returned, for example after a
        // failed ASSERT in Server. SetUp then fails at once instead of waiting the full 5 s.
        ASSERT_TRUE(testwait::WaitUntil([this] { return ready_ || !server_.Running(); }) && ready_)
            << "the node's kernel thread ended, or did not start serving within 5 s";
    }
    void TearDown() override
    {
        // stop_ ends both loops. The server is joined first so it can stop the thread object and
        // exit tasking while interrupts are still being served.
        stop_ = true;
        server_.Join();
        interrupts_.Join();
        mp_server_reset_handlers();
        TearDownRingNode(device_);
    }

    // The interrupt threads' part: the doorbell to the ring reader becomes a count for the
    // ring server's semaphore, the reply doorbell sets the senders' reply events.
    void Interrupts() { ServeRingInterrupts(stop_, doorbells_, &paused_); }

    // The node's kernel: ring server, one thread object and its command server.
    void Server()
    {
        // A failed ASSERT returns from Server before ready_ is set, which SetUp detects.
        ASSERT_EQ(TaskInitTasking(), 1);
        // This semaphore starts at 0 and gets one count per doorbell forwarded by the loop below.
        const int32_t sema = TaskOpenSema(-1, 0);
        mp_interrupt_set_signal(kNode, kRingSignalPrimary, sema);
        // The globals outlive each test, so the thread struct is rebuilt here. Otherwise
        // firstError, pendingHalt, queued or cancel left by the last test would leak into the
        // next.
        g_thread = MP_THREAD_ST{};
        g_thread.id = kThread;
        g_thread.node = kNode;
        g_thread.commandPort = TaskOpenPort(-1);
        g_thread.secondPort = TaskOpenPort(-1);
        g_thread.firstSema = TaskOpenSema(-1, 0);
        g_thread.secondSema = TaskOpenSema(-1, 0);
        g_thread.priority = 10;
        g_thread.created = 1;
        // The lookup was set to null in SetUp, so the command server finds this thread only
        // through its own table.
        mp_server_add_thread(&g_thread);
        g_band = _MP_BAND_ST{};
        g_band.mapped = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_object));
        g_descriptor = _MP_BUF_ST{};
        g_descriptor.node = kNode;
        g_descriptor.id = kThread;
        g_descriptor.bands = 1;
        g_descriptor.bandTable = &g_band;
        g_descriptor.location = kLocInline;
        // The command server task gets the descriptor. Its single band maps to g_object.
        TaskResume(TaskCreate(-1, mpFunctionServer, &g_descriptor, 10, 256 * 1024));
        TaskResume(TaskCreate(-1, MpNimServer, &g_record, 20, 256 * 1024));
        // Set only after both tasks exist, so no test posts before a server is there.
        ready_ = true;
        bool stopped = false;
        while (!stop_) {
            // exchange(0) drains the count in one step. Each doorbell becomes exactly one signal,
            // and doorbells that arrive meanwhile wait for the next pass.
            for (int n = doorbells_.exchange(0); n > 0; --n) TaskSignalSema(sema);
            std::function<void()> job;
            {
                std::lock_guard<std::mutex> lock(jobMutex_);
                // The job is swapped out under the lock and run outside it, so OnServer can post
                // without waiting for a job to finish.
                job.swap(job_);
            }
            if (job) {
                job();
                // Set only after the job returns, so OnServer's wait also covers the job's
                // effects.
                jobDone_ = true;
            }
            // The thread object is stopped at most once from this loop. If no test asks through
            // stopServing_, the stop happens after the loop instead.
            if (stopServing_ && !stopped) {
                mp_server_stop_thread(&g_thread);
                stopped = true;
            }
            // Polling interval for doorbells, jobs and the stop request.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (!stopped) mp_server_stop_thread(&g_thread);
        TaskCloseSema(g_thread.firstSema);
        TaskCloseSema(sema);
        TaskExitTasking();
    }

    // Runs the job on the node's kernel thread; false when it has not run within 5 s.
    [[nodiscard]] bool OnServer(std::function<void()> job)
    {
        // Cleared before posting, so a true left by an earlier job does not end this wait early.
        jobDone_ = false;
        {
            std::lock_guard<std::mutex> lock(jobMutex_);
            job_ = std::move(job);
        }
        return testwait::WaitUntil([this] { return jobDone_.load(); });
    }

    // True once done() holds; false after 5 s (the test asserts it).
    [[nodiscard]] static bool WaitUntil(const std::function<bool()>& done) { return testwait::WaitUntil(done); }

    uint32_t SlotsInUse() const
    {
        uint32_t n = 0;
        // inUse is taken as a flag; any nonzero value counts one slot.
        for (uint32_t i = 0; i < kSlots; ++i) n += Slot(i)->inUse != 0;
        return n;   // the reserved slot counts as one
    }

    int32_t Send(uint32_t opcode, int32_t value, uint32_t sync, _MSG_ST* msg, uint32_t thread = kThread)
    {
        im_msg_start(msg, opcode, 1, "imTest");
        im_msg_put_long(msg, 0, value);
        // With no-wait, the tests expect an error of 0 even for an unknown thread, since the
        // answer comes later.
        im_msg_send(msg, 0, thread, 0, sync);
        return im_msg_cmd_error(msg);
    }

    DeviceHandle device_ = kInvalidDevice;
    testwait::Thread server_;
    testwait::Thread interrupts_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stopServing_{false};
    std::atomic<int> doorbells_{0};
    std::mutex jobMutex_;
    std::function<void()> job_;
    std::atomic<bool> jobDone_{false};
};

TEST_F(CmdServerTest, StartUpMarksTheShellReady)
{
    EXPECT_TRUE(WaitUntil([] { return g_nodeState.commState == 1; }));
}

TEST_F(CmdServerTest, SynchronousCommandIsServedAndReplied)
{
    _MSG_ST msg{};
    EXPECT_EQ(Send(kOpEcho, 21, IM_SYNC_POLL, &msg), 0);
    EXPECT_EQ(im_msg_get_long(&msg, 0), 42);
    EXPECT_EQ(msg.body.err.code, 0);
    EXPECT_EQ(g_executed.load(), 1);
    // The served count rises only after the reply, so the test waits for it instead of checking it
    // at once.
    EXPECT_TRUE(WaitUntil([] { return g_header[kRingServed] == 1u; }));   // counted after the reply
    // An all-ones head means the ring is empty again.
    EXPECT_EQ(g_header[kRingHead], 0xFFFFFFFFu);
    EXPECT_EQ(SlotsInUse(), 1u);

    _MSG_ST again{};
    EXPECT_EQ(Send(kOpEcho, -4, IM_SYNC_POLL, &again), 0);
    EXPECT_EQ(im_msg_get_long(&again, 0), -8);
    EXPECT_TRUE(WaitUntil([] { return g_header[kRingServed] == 2u; }));   // counted after the reply
}

TEST_F(CmdServerTest, HandlerErrorReachesTheSenderFirstErrorWins)
{
    _MSG_ST msg{};
    EXPECT_EQ(Send(kOpFail, 0, IM_SYNC_POLL, &msg), -8);
    EXPECT_EQ(msg.body.err.code, -8);
    EXPECT_STREQ(msg.body.err.message, "Bad clear value");
    EXPECT_STREQ(msg.body.err.function, "BufClear");
    // The failing command's error is kept as firstError. It was already delivered with the
    // synchronous reply, so nothing is left pending.
    EXPECT_EQ(g_thread.firstError.code, -8);
    EXPECT_EQ(g_thread.pendingError.code, 0);
}

TEST_F(CmdServerTest, UnknownOpcodesAreAnsweredWithInvalidOpcode)
{
    // None of these opcodes has a handler, and the list includes values above 255 and above 10000.
    for (uint32_t opcode : {100u, 150u, 224u, 300u, 10000u, 10001u}) {
        _MSG_ST msg{};
        EXPECT_EQ(Send(opcode, 0, IM_SYNC_POLL, &msg), -6) << opcode;
        EXPECT_STREQ(msg.body.err.message, "Invalid opcode received") << opcode;
        EXPECT_STREQ(msg.body.err.function, "Command decoder") << opcode;
    }
    EXPECT_EQ(g_executed.load(), 0);
    EXPECT_EQ(SlotsInUse(), 1u);
}

TEST_F(CmdServerTest, UnknownThreadObject)
{
    _MSG_ST sync{};
    EXPECT_EQ(Send(kOpEcho, 1, IM_SYNC_POLL, &sync, kThread + 1), -10);
    EXPECT_STREQ(sync.body.err.message, "Invalid thread ID");
    // A sender waiting for "ready" is answered too, and frees its slot.
    _MSG_ST ready{};
    EXPECT_EQ(Send(kOpEcho, 1, IM_SYNC_READY, &ready, kThread + 1), -10);
    EXPECT_EQ(SlotsInUse(), 1u);
    _MSG_ST async{};
    EXPECT_EQ(Send(kOpEcho, 1, IM_SYNC_NOWAIT, &async, kThread + 1), 0);
    // A no-wait command to an unknown thread is still answered, and the server frees its slot
    // after the send returns.
    ASSERT_TRUE(WaitUntil([this] { return SlotsInUse() == 1; }));
    EXPECT_EQ(SlotsInUse(), 1u);
    EXPECT_EQ(g_executed.load(), 0);
}

// A thread object the lookup still finds after its ports were closed.
constexpr uint32_t kStale = kThread + 2;
MP_THREAD_ST g_stale;
MpThreadLookupFn g_tableLookup = nullptr;
// Lookups for any other id are chained to the lookup that was in force before, whose pointer
// set_thread_lookup returned.
MP_THREAD_ST* StaleLookup(uint32_t id) { return id == kStale ? &g_stale : g_tableLookup(id); }

TEST_F(CmdServerTest, ACommandItsThreadsClosedPortRefusesIsAnsweredWithInvalidThread)
{
    g_stale = MP_THREAD_ST{};
    g_stale.id = kStale;
    g_stale.node = kNode;
    // Every port and semaphore is -1, so queuing a command on this thread fails even though the
    // lookup finds it.
    g_stale.commandPort = g_stale.secondPort = g_stale.firstSema = g_stale.secondSema = -1;
    g_tableLookup = mp_server_set_thread_lookup(StaleLookup);
    _MSG_ST sync{};
    EXPECT_EQ(Send(kOpEcho, 1, IM_SYNC_POLL, &sync, kStale), -10);
    // A halt that was not queued is not left pending on the thread.
    _MSG_ST halt{};
    im_msg_start(&halt, kOpThrHalt, 1, "imThrHalt");
    im_msg_put_long(&halt, 0, 1);
    im_msg_send(&halt, 0, kStale, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&halt), 0);
    ASSERT_TRUE(WaitUntil([this] { return SlotsInUse() == 1; }));
    EXPECT_EQ(g_stale.pendingHalt, 0u);
    EXPECT_EQ(g_stale.queued, 0u);
    // The earlier lookup is restored before the test ends.
    mp_server_set_thread_lookup(g_tableLookup);
    EXPECT_EQ(g_executed.load(), 0);
}

TEST_F(CmdServerTest, AsynchronousErrorArrivesWithTheNextSynchronousReply)
{
    _MSG_ST async{};
    // The error of a no-wait command is held on the thread as pendingError. It rides on the next
    // synchronous reply, whose own result (5 doubled to 10) is unaffected.
    EXPECT_EQ(Send(kOpFail, 0, IM_SYNC_NOWAIT, &async), 0);
    ASSERT_TRUE(WaitUntil([] { return g_executed.load() == 1; }));
    _MSG_ST sync{};
    EXPECT_EQ(Send(kOpEcho, 5, IM_SYNC_POLL, &sync), 0);
    EXPECT_EQ(im_msg_get_long(&sync, 0), 10);
    EXPECT_EQ(sync.body.err.code, -8);
    EXPECT_STREQ(sync.body.err.message, "Bad clear value");
    EXPECT_EQ(g_thread.pendingError.code, 0);
    // Delivered once.
    _MSG_ST next{};
    EXPECT_EQ(Send(kOpEcho, 5, IM_SYNC_POLL, &next), 0);
    EXPECT_EQ(next.body.err.code, 0);
}

TEST_F(CmdServerTest, CancelCompletesQueuedCommandsLaterOnesRun)
{
    // With interrupts paused, all three posts sit in the ring before the server is woken. The
    // cancel therefore finds both echoes still queued.
    paused_ = true;
    _MSG_ST a{}, b{}, cancel{};
    EXPECT_EQ(Send(kOpEcho, 1, IM_SYNC_NOWAIT, &a), 0);
    EXPECT_EQ(Send(kOpEcho, 2, IM_SYNC_NOWAIT, &b), 0);
    im_msg_start(&cancel, kOpThrCancel, 0, "imThrCancel");
    im_msg_send(&cancel, 0, kThread, 0, IM_SYNC_NOWAIT);
    paused_ = false;
    ASSERT_TRUE(WaitUntil([this] { return SlotsInUse() == 1; }));
    EXPECT_EQ(SlotsInUse(), 1u);
    EXPECT_EQ(g_executed.load(), 0);
    // The cancel flag is cleared once the cancel itself has been served.
    EXPECT_EQ(g_thread.cancel, 0u);

    _MSG_ST after{};
    EXPECT_EQ(Send(kOpEcho, 7, IM_SYNC_POLL, &after), 0);
    EXPECT_EQ(im_msg_get_long(&after, 0), 14);
    EXPECT_EQ(g_executed.load(), 1);
}

// A free queued ahead of a cancel completes unexecuted: the thread object lives on, and its
// server goes on to the cancel and to later commands.
TEST_F(CmdServerTest, ACancelledFreeLeavesTheServerServing)
{
    // The free and the cancel are both queued before the server runs either of them.
    paused_ = true;
    _MSG_ST free{}, cancel{};
    im_msg_start(&free, kOpThrFree, 0, "imThrFree");
    im_msg_send(&free, 0, kThread, 0, IM_SYNC_NOWAIT);
    im_msg_start(&cancel, kOpThrCancel, 0, "imThrCancel");
    im_msg_send(&cancel, 0, kThread, 0, IM_SYNC_NOWAIT);
    paused_ = false;
    ASSERT_TRUE(WaitUntil([this] { return SlotsInUse() == 1; }));
    EXPECT_EQ(g_thread.cancel, 0u) << "the cancel itself was served";
    _MSG_ST after{};
    EXPECT_EQ(Send(kOpEcho, 7, IM_SYNC_POLL, &after), 0);
    EXPECT_EQ(im_msg_get_long(&after, 0), 14);
}

TEST_F(CmdServerTest, SynchronousCommandCancelledWhileQueuedIsAnswered)
{
    paused_ = true;
    _MSG_ST cancel{};
    const uint32_t idle = SlotsInUse();
    // The poster waits until the synchronous echo holds its slot, then posts the cancel and
    // unpauses. The echo is therefore queued ahead of the cancel.
    testwait::Thread poster([&] {
        // Once the synchronous command holds its slot.
        EXPECT_TRUE(WaitUntil([&] { return SlotsInUse() == idle + 1; }));
        im_msg_start(&cancel, kOpThrCancel, 0, "imThrCancel");
        im_msg_send(&cancel, 0, kThread, 0, IM_SYNC_NOWAIT);
        paused_ = false;
    });
    _MSG_ST sync{};
    // Posted first, so the cancel that follows it finds it queued.
    EXPECT_EQ(Send(kOpEcho, 3, IM_SYNC_POLL, &sync), -13);
    poster.Join();
    EXPECT_EQ(g_executed.load(), 0);
    ASSERT_TRUE(WaitUntil([this] { return SlotsInUse() == 1; }));
    EXPECT_EQ(SlotsInUse(), 1u);
}

TEST_F(CmdServerTest, FullRingWaitsForAFreeSlot)
{
    paused_ = true;
    _MSG_ST m[3]{};
    // Three no-wait posts plus the reserved slot fill the ring while interrupts are paused.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(kOpEcho, i, IM_SYNC_NOWAIT, &m[i]), 0);
    EXPECT_EQ(SlotsInUse(), kSlots);
    // Unpausing after 50 ms lets the server drain the ring while Send below is still waiting for a
    // free slot.
    testwait::Thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        paused_ = false;
    });
    _MSG_ST last{};
    EXPECT_EQ(Send(kOpEcho, 50, IM_SYNC_POLL, &last), 0);
    release.Join();
    EXPECT_EQ(im_msg_get_long(&last, 0), 100);
    EXPECT_EQ(g_executed.load(), 4);
    EXPECT_TRUE(WaitUntil([] { return g_header[kRingServed] == 4u; }));   // counted after the reply
}

TEST_F(CmdServerTest, ACorruptChainIsLeftAndLaterCommandsAreServed)
{
    paused_ = true;
    _MSG_ST a{}, b{};
    EXPECT_EQ(Send(kOpEcho, 1, IM_SYNC_NOWAIT, &a, kThread + 1), 0);
    EXPECT_EQ(Send(kOpEcho, 2, IM_SYNC_NOWAIT, &b, kThread + 1), 0);
    // The first message names itself as its successor: a loop that never reaches the tail.
    const uint32_t head = g_header[kRingHead];
    // The low 16 bits of the head message's id are rewritten to its own slot index, and the high
    // half is kept. With head 1, for example, the message names slot 1 as its successor.
    Slot(head)->id = static_cast<int32_t>((static_cast<uint32_t>(Slot(head)->id) & 0xFFFF0000u) | head);
    paused_ = false;
    // The walk gives the chain up and empties the ring; the next post starts a new one.
    ASSERT_TRUE(WaitUntil([] { return __atomic_load_n(&g_header[kRingHead], __ATOMIC_ACQUIRE) == 0xFFFFFFFFu; }));
    _MSG_ST after{};
    EXPECT_EQ(Send(kOpEcho, 5, IM_SYNC_POLL, &after), 0);
    EXPECT_EQ(im_msg_get_long(&after, 0), 10);
}

TEST_F(CmdServerTest, ShutDownCompletesCommandsStillQueued)
{
    _MSG_ST blocking{}, queued{};
    EXPECT_EQ(Send(kOpBlock, 0, IM_SYNC_NOWAIT, &blocking), 0);
    ASSERT_TRUE(WaitUntil([] { return g_executed.load() == 1; }));
    EXPECT_EQ(Send(kOpEcho, 9, IM_SYNC_NOWAIT, &queued), 0);
    // Block is running, so the echo stays queued behind it.
    ASSERT_TRUE(WaitUntil([] { return g_thread.queued == 1; }));
    ASSERT_TRUE(OnServer([] { mp_server_stop_thread(&g_thread); }));
    // Closing the semaphore releases Block after the thread object was stopped.
    ASSERT_TRUE(OnServer([] { TaskCloseSema(g_thread.firstSema); }));
    ASSERT_TRUE(WaitUntil([this] { return SlotsInUse() == 1; }));
    EXPECT_EQ(SlotsInUse(), 1u);
    EXPECT_EQ(g_executed.load(), 1);   // the queued command never ran
    // The thread object is gone: a new command is refused.
    _MSG_ST late{};
    EXPECT_EQ(Send(kOpEcho, 1, IM_SYNC_POLL, &late), -10);
    // Server's loop then makes its own stop call, and the stop after the loop is skipped.
    stopServing_ = true;
}

TEST_F(CmdServerTest, AHaltIsPendingUntilTheThreadReachesIt)
{
    // A running command sees the halt the moment the ring server passes it on.
    _MSG_ST blocking{}, halt{};
    EXPECT_EQ(Send(kOpBlock, 0, IM_SYNC_NOWAIT, &blocking), 0);
    ASSERT_TRUE(WaitUntil([] { return g_executed.load() == 1; }));
    EXPECT_EQ(g_thread.pendingHalt, 0u);
    im_msg_start(&halt, kOpThrHalt, 1, "imThrHalt");
    im_msg_put_long(&halt, 0, 1);
    im_msg_send(&halt, 0, kThread, 0, IM_SYNC_NOWAIT);
    // The halt is counted as pending while Block still runs.
    ASSERT_TRUE(WaitUntil([] { return g_thread.pendingHalt == 1; }));

    // Once the command ends, the server reaches the halt and the count is taken back.
    ASSERT_TRUE(OnServer([] { TaskSignalSema(g_thread.firstSema); }));
    ASSERT_TRUE(WaitUntil([] { return g_thread.pendingHalt == 0 && g_thread.queued == 0; }));
    _MSG_ST after{};
    EXPECT_EQ(Send(kOpEcho, 4, IM_SYNC_POLL, &after), 0);
    EXPECT_EQ(im_msg_get_long(&after, 0), 8);
    EXPECT_EQ(g_thread.pendingHalt, 0u);
}

} // namespace
