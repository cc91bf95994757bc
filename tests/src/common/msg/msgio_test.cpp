/*
 * Exercises the host side of ring-node messaging: im_msg_start fills a message, im_msg_send posts
 * it into the shared ring of slots and rings the doorbell on the first post, then waits for the
 * node's reply in the way its synchronization mode asks. The fixture builds a host-served ring
 * node with SetUpRingNode and g_timeouts, installs the Diag hook and clears the recorded calls.
 * ServeOnce then plays the node on its own thread by watching g_header and the head slot. Other
 * tests cover how errors are filed into im_Application and its hook, the get-error reply reader
 * and the CSyncCmdList of reply events.
 */
#include "im_msgio.h"
#include "im_param.h"
#include "../../cbinding/ringnode.h"

#include "../ll/fakeconsole.h"
#include "../../testwait.h"
#include "boardsim.h"
#include "consolepipe.h"
#include "driverreq.h"
#include "hosthooks.h"
#include "hwaccess.h"
#include "hostring.h"
#include "hwlock.h"
#include "nodeopen.h"
#include "regmap/orlo_regs.h"
#include "task.h"
#include "w32sync.h"
#include "w32thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using boardsim::BoardSim;
using boardsim::HwAccess;
using boardsim::HwArea;
using boardsim::HwOp;
using boardsim::Topology;

namespace {

using namespace ringnode;
// The ring's slot count; the tests that fill or scan the whole ring loop over it.
constexpr uint32_t kSlots = kRingNodeSlots;

// Destination thread id for the thread argument of im_msg_send, with kNode in bits 16 and up like
// the `kNode << 16` device arguments; the first post test reads it back from the slot's threadId.
constexpr uint32_t kThread = 0x40000010u | (kNode << 16);

// A communication time-out of one second: a plain thread's wait counts it in whole seconds.
double g_timeouts[11] = {5.0, 5.0, 0.02, 1.0, 0.05, 0.02, 0.0, -1.0, 0.0, 0.0, 5.0};
// One "system,board" entry per Diag call. SetUp clears it, and a timed-out send is expected to
// leave exactly one entry.
std::vector<std::string> g_diag;
// Flat list of (code, user) pairs, one pair per ErrorHook call, so its size is twice the number of
// hook calls.
std::vector<int32_t> g_hookCalls;

// Diagnostic hook installed in SetUp; it keeps only the system and board numbers, so tests can
// count calls and check which board was reported.
int Diag(uint32_t system, uint32_t board, uint32_t, const char*)
{
    g_diag.push_back(std::to_string(system) + "," + std::to_string(board));
    return 0;
}
// Application error hook for the reply-error test; it records the code and the hookUser value it
// was given.
int32_t ErrorHook(int32_t, int32_t code, uint32_t user)
{
    g_hookCalls.push_back(code);
    g_hookCalls.push_back(static_cast<int32_t>(user));
    return 0;
}


// Fixture that owns the ring node's device for one test and a thread that can stand in for the
// node.
class MsgIoTest : public ::testing::Test {
protected:
    // The hooks are installed only after the device exists, and the recorded calls are cleared
    // after that, so each test sees only calls made by its own sends.
    void SetUp() override
    {
        device_ = SetUpRingNode(g_timeouts);
        ASSERT_NE(device_, kInvalidDevice);
        ImMsgHooks mh{Diag};
        im_msg_set_hooks(&mh);
        g_diag.clear();
        g_hookCalls.clear();
    }
    // The node thread is joined first so it cannot touch the ring or the event list after they are
    // torn down; the hooks go before the device.
    void TearDown() override
    {
        node_.Join();
        im_msg_set_hooks(nullptr);
        TearDownRingNode(device_);
    }
    // Reads the interrupt-set register of the simulated board's first orlo. The tests look at its
    // value 32 to see whether a post rang the doorbell.
    uint32_t Doorbell() const { return BoardSim::instance().orlo(0, false).reg(kOrloInterruptSet); }
    // Clears the register as if the board had taken the interrupt, so a later post can be seen to
    // leave it unset.
    void TakeDoorbell() { BoardSim::instance().orlo(0, false).setReg(kOrloInterruptSet, 0); }

    // How the node's reply reaches the sender: the board-to-host interrupt's handler, or
    // only the wake of the status word that the host's server gives as it writes it.
    enum class Answer { Interrupt, StatusWordOnly };
    // Plays the node: waits (5 s at most) for the head slot, lets `serve` write the reply,
    // completes it with `status` and raises the board-to-host interrupt.
    template <typename Serve>
    void ServeOnce(Serve serve, uint32_t status = kMsgDone, Answer answer = Answer::Interrupt)
    {
        // The lambda takes serve, status and answer by value because it runs after ServeOnce has
        // returned.
        node_.Start([serve, status, answer] {
            // A head of 0xFFFFFFFF is the empty ring, as the sender-error test expects when
            // nothing was posted, so any other value means a post arrived.
            if (!testwait::WaitUntil(
                    [] { return __atomic_load_n(&g_header[kRingHead], __ATOMIC_ACQUIRE) != 0xFFFFFFFFu; })) {
                ADD_FAILURE() << "nothing was posted into the ring";
                return;
            }
            // The head index picks the slot of the oldest posted message.
            _MSG_BODY_ST* body = Slot(g_header[kRingHead]);
            // The head can move before the body is written, so the node waits until the opcode is
            // set before it reads the slot.
            if (!testwait::WaitUntil([body] { return __atomic_load_n(&body->opcode, __ATOMIC_ACQUIRE) != 0; })) {
                ADD_FAILURE() << "the head slot was never filled";
                return;
            }
            // The slot is marked received before the reply is written, the way a node takes a
            // message.
            body->status = kMsgReceived;
            serve(body);
            // Release store, so the reply that serve wrote is visible to the sender before it can
            // see the final status.
            __atomic_store_n(&body->status, status, __ATOMIC_RELEASE);
            // The Interrupt path stands in for the board-to-host interrupt handler by posting the
            // node's events to CSyncCmdList. The other path only wakes waiters on the status word.
            if (answer == Answer::Interrupt)
                SyncCmdList.PostEvent(kNode);
            else
                WakeByAddressAll(&body->status);
        });
    }

    DeviceHandle device_ = kInvalidDevice;
    testwait::Thread node_;
};

// The 0x33 fill of lead checks that im_msg_start writes only the body: lead's last byte must keep
// its value. The counts field starts as the parameter count.
TEST_F(MsgIoTest, StartFillsTheHeaderAndTheErrorRecord)
{
    _MSG_ST msg{};
    std::memset(msg.lead, 0x33, sizeof msg.lead);
    EXPECT_EQ(im_msg_start(&msg, 11, 2, "imThrNop"), 0u);
    EXPECT_EQ(msg.body.id, -1);
    EXPECT_EQ(msg.body.inUse, 1u);
    EXPECT_EQ(msg.body.flags, 10u);
    EXPECT_EQ(msg.body.status, 10u);
    EXPECT_EQ(msg.body.counts, 2u);
    EXPECT_EQ(msg.body.opcode, 11u);
    EXPECT_EQ(msg.body.err.code, 0);
    EXPECT_STREQ(msg.body.err.function, "imThrNop");
    EXPECT_EQ(msg.lead[63], 0x33);
}

// First post into an empty ring: head and tail both become slot 0, the reserved slot moves to 1
// and the sequence to 1. The reply mode of a NOWAIT post carries kNode in its high half.
TEST_F(MsgIoTest, FirstPostRingsTheDoorbellLaterPostsOnlyMoveTheTail)
{
    _MSG_ST a{};
    im_msg_start(&a, 11, 1, "imThrNop");
    im_msg_put_long(&a, 0, 0x1234);
    im_msg_send(&a, 0, kThread, 0x77, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&a), 0);
    EXPECT_EQ(g_header[kRingHead], 0u);
    EXPECT_EQ(g_header[kRingTail], 0u);
    EXPECT_EQ(g_header[kRingReserved], 1u);
    EXPECT_EQ(g_header[kRingSequence], 1u);
    EXPECT_EQ(Slot(1)->inUse, 1u);      // reserved for the next post
    EXPECT_EQ(Slot(0)->id, 1);          // sequence 0, successor slot 1
    EXPECT_EQ(Slot(0)->opcode, 11u);
    EXPECT_EQ(Slot(0)->threadId, kThread);
    EXPECT_EQ(Slot(0)->control, 0x77u);
    EXPECT_EQ(Slot(0)->replyMode, (kNode << 16) | 110u);   // plain thread, host-served node
    // Stepping back 64 bytes from slot 0 gives a _MSG_ST whose body lies on the slot, so
    // im_msg_get_long can read the posted parameter in place.
    EXPECT_EQ(im_msg_get_long(reinterpret_cast<_MSG_ST*>(g_ring + 64 + 0 - 64), 0), 0x1234);
    EXPECT_NE(Doorbell() & 32u, 0u);
    TakeDoorbell();

    // Tracing records every register access of the second post, so the loop below can prove it
    // never wrote the interrupt-set register.
    BoardSim::instance().setTracing(true);
    _MSG_ST b{};
    im_msg_start(&b, 12, 0, "imThrHalt");
    im_msg_send(&b, 0, kThread, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&b), 0);
    EXPECT_EQ(g_header[kRingHead], 0u);
    EXPECT_EQ(g_header[kRingTail], 1u);
    // The id packs the sequence in the high half and the successor slot in the low half: second
    // post, sequence 1, successor 2, giving (1 << 16) | 2.
    EXPECT_EQ(Slot(1)->id, static_cast<int32_t>((1u << 16) | 2u));
    // Only the first post of an empty ring rings the doorbell; a later post only moves the tail.
    EXPECT_EQ(Doorbell() & 32u, 0u);
    for (const auto& x : BoardSim::instance().trace())
        EXPECT_FALSE(x.op == HwOp::Write && x.area == HwArea::PrimaryRegs && x.offset == kOrloInterruptSet);
}

// The node doubles parameter 0 (21 becomes 42) and sets counts to one reply slot in the high half.
// A POLL sender copies the reply back, frees the slot, keeps its final status and leaves no reply
// event behind.
TEST_F(MsgIoTest, SynchronousCallGetsTheReplyAndFreesTheSlot)
{
    ServeOnce([](_MSG_BODY_ST* body) {
        int32_t in;
        std::memcpy(&in, body->param[0], 4);
        const int32_t out = in * 2;
        std::memcpy(body->param[0], &out, 4);
        body->counts = (1u << 16) | 1u;
    });
    _MSG_ST msg{};
    im_msg_start(&msg, 20, 1, "imBufInquire");
    im_msg_put_long(&msg, 0, 21);
    // The first argument is the device with the node in bits 16 and up; thread 0 addresses the
    // node itself.
    im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
    EXPECT_EQ(im_msg_cmd_error(&msg), 0);
    EXPECT_EQ(im_msg_get_long(&msg, 0), 42);
    EXPECT_EQ(Slot(0)->inUse, 0u);
    EXPECT_EQ(Slot(0)->status, kMsgDone);
    EXPECT_EQ(SyncCmdList.ActiveCount(), 0u);
}

// Here the node never posts the event. It sleeps 20 ms before publishing the status, so the sender
// is already waiting, and only the address wake on the status word can end its wait.
TEST_F(MsgIoTest, AHostRingSenderWakesOnTheStatusWithoutTheReplyHandler)
{
    ServeOnce([](_MSG_BODY_ST* body) {
        std::memcpy(body->param[0], "\x2a\0\0\0", 4);
        body->counts = 1u << 16;
        Sleep(20);
    }, kMsgDone, Answer::StatusWordOnly);
    _MSG_ST msg{};
    im_msg_start(&msg, 20, 0, "imBufInquire");
    im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
    EXPECT_EQ(im_msg_cmd_error(&msg), 0);
    EXPECT_EQ(im_msg_get_long(&msg, 0), 42);
    EXPECT_EQ(SyncCmdList.ActiveCount(), 0u);
}

// In READY mode the wait ends at kMsgReady rather than kMsgDone, and the slot is freed as well;
// counts 0 means the reply fills no slots.
TEST_F(MsgIoTest, WaitForReadyCompletesAtStatus30)
{
    ServeOnce([](_MSG_BODY_ST* body) { body->counts = 0; }, kMsgReady);
    _MSG_ST msg{};
    im_msg_start(&msg, 20, 0, "imDigGrab");
    im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_READY);
    EXPECT_EQ(im_msg_cmd_error(&msg), 0);
    EXPECT_EQ(Slot(0)->inUse, 0u);
}

// The node's error record reaches the message. im_msg_end then files it into im_Application and
// calls the hook once with the code and hookUser.
TEST_F(MsgIoTest, ReplyErrorReachesTheApplicationRecordAndTheHookOnce)
{
    im_Application.hook = ErrorHook;
    im_Application.hookUser = 0xBEEF;
    ServeOnce([](_MSG_BODY_ST* body) {
        body->error = -7;
        body->err = _MSG_ERR_ST{-7, kNode, "mp_BufThing", "Invalid buffer size"};
        body->counts = 0;
    });
    _MSG_ST msg{};
    im_msg_start(&msg, 20, 0, "imBufAlloc");
    im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
    EXPECT_EQ(im_msg_cmd_error(&msg), -7);
    im_msg_end(&msg);
    EXPECT_EQ(im_Application.error.code, -7);
    EXPECT_STREQ(im_Application.error.message, "Invalid buffer size");
    EXPECT_STREQ(im_Application.error.function, "mp_BufThing");
    EXPECT_EQ(g_hookCalls, (std::vector<int32_t>{-7, 0xBEEF}));
    // The first error stays: a second one does not replace it.
    _MSG_ST other{};
    // A later error that is logged and ended while one is already filed neither replaces it nor
    // calls the hook again, so the pair count stays at two.
    im_msg_start(&other, 20, 0, "imOther");
    im_msg_log_error(&other, -3, "later");
    im_msg_end(&other);
    EXPECT_EQ(im_Application.error.code, -7);
    EXPECT_EQ(g_hookCalls.size(), 2u);
}

// The reply claims 40 slots in the high half of counts, more than the message holds. Only 15 are
// copied: slot 14 holds the node's 0x44 bytes, while msg.tail keeps its 0x11 fill and never
// receives the 0x66 bytes written past the body.
TEST_F(MsgIoTest, ReplyCountLargerThanTheMessageIsCutToFifteenSlots)
{
    ServeOnce([](_MSG_BODY_ST* body) {
        std::memset(body->param, 0x44, sizeof body->param);
        std::memset(reinterpret_cast<uint8_t*>(body) + sizeof(_MSG_BODY_ST), 0x66, 80);
        body->counts = 40u << 16;
    });
    _MSG_ST msg{};
    std::memset(msg.tail, 0x11, sizeof msg.tail);
    im_msg_start(&msg, 20, 0, "imBufInquire");
    im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
    EXPECT_EQ(im_msg_cmd_error(&msg), 0);
    EXPECT_EQ(msg.body.param[14][7], 0x44);
    for (uint8_t b : msg.tail) EXPECT_EQ(b, 0x11);
}

// With no ServeOnce nothing answers, so the POLL sender waits out the communication time-out,
// which SetUp sets to 1 s. It reports -11 and calls Diag once for system 0, board 0.
TEST_F(MsgIoTest, NodeThatNeverAnswersTimesOutWithDiagnostics)
{
    _MSG_ST msg{};
    im_msg_start(&msg, 20, 0, "imBufInquire");
    im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
    EXPECT_EQ(im_msg_cmd_error(&msg), -11);
    EXPECT_STREQ(msg.body.err.message, "Error incomplete response");
    EXPECT_EQ(g_diag, (std::vector<std::string>{"0,0"}));
    // The node may still hold the slot: the sender leaves it to the node's completion.
    EXPECT_EQ(Slot(0)->inUse, 1u);
    // The slot's reply mode is marked abandoned and turned to NOWAIT, so a late node frees the
    // slot itself. The sender's own copy keeps POLL mode.
    EXPECT_EQ(Slot(0)->replyMode, (kNode << 16) | kReplyModeAbandoned | IM_REPLY_NOWAIT);
    EXPECT_EQ(msg.body.replyMode, (kNode << 16) | IM_REPLY_POLL);
    EXPECT_EQ(SyncCmdList.ActiveCount(), 0u);
}

// A node whose board processor serves the ring, in board memory: no processor runs here,
// so the command is never answered.  The sender frees its slot after the time-out, by the
// ring's own rule, for every reply mode it waits in.
TEST_F(MsgIoTest, BoardRingSenderFreesItsSlotAfterTheTimeOut)
{
    // Maps the primary region of board memory from 0x400000 up to kPrimaryMemoryTop. The ring
    // header is placed at its start and the slots 64 bytes after it, and the node is marked
    // started so the send takes this ring.
    ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_PRIMARY, 0x400000, kPrimaryMemoryTop - 0x400000,
                          &g_record.primaryMemory));
    g_nodeState.started = 1;
    const uint32_t header = g_record.primaryMemory;
    const uint32_t slots = header + 64;
    g_record.ringHeader = header;
    g_record.commRing = slots;
    for (uint32_t mode : {IM_SYNC_POLL, IM_SYNC_READY}) {
        // Each round restores an empty header from g_header. Slot 0, the reserved slot, is marked
        // in use and the doorbell is cleared, so both modes start from the same ring.
        HwWriteBlock(header, 0, g_header, sizeof g_header);   // an empty ring
        HwWrite32(RingSlotAddress(slots, 0) + offsetof(_MSG_BODY_ST, inUse), 0, 1);
        BoardSim::instance().orlo(0, false).setReg(kOrloInterruptSet, 0);
        _MSG_ST msg{};
        im_msg_start(&msg, 20, 0, "imBufInquire");
        im_msg_send(&msg, kNode << 16, 0, 0, mode);
        EXPECT_EQ(im_msg_cmd_error(&msg), -11) << mode;
        const uint32_t body = RingSlotAddress(slots, 0);
        // After the time-out the sender frees the slot and sets it to kMsgDone, while the low half
        // of its reply mode keeps the mode it waited in.
        EXPECT_EQ(HwRead32(body + offsetof(_MSG_BODY_ST, inUse), 0), 0u) << mode;
        EXPECT_EQ(HwRead32(body + offsetof(_MSG_BODY_ST, status), 0), kMsgDone) << mode;
        EXPECT_EQ(HwRead32(body + offsetof(_MSG_BODY_ST, replyMode), 0) & 0xFFFF,
                  mode == IM_SYNC_POLL ? IM_REPLY_POLL : IM_REPLY_POLL_FOR_READY) << mode;
        EXPECT_EQ(SyncCmdList.ActiveCount(), 0u) << mode;
        // Clears the filed application error so the next mode's failure is filed again.
        im_msg_reset_application();
    }
}

// The node's ring in host memory is freed (its shut-down) while a sender waits in it:
// the sender's wait, time-out and slot free still find the ring, which goes once it left.
TEST_F(MsgIoTest, AHostRingFreedUnderAWaitingSenderGoesWhenTheSenderLeaves)
{
    // Zeroing both addresses lets mp_init_comm_ring allocate a fresh host-memory ring. Its header
    // address is then read directly through a pointer.
    g_record.ringHeader = 0;
    g_record.commRing = 0;
    ASSERT_EQ(mp_init_comm_ring(&g_record), 0);
    const uint32_t header = g_record.ringHeader;
    const uint32_t* words = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(header));
    _MSG_ST msg{};
    testwait::Thread sender([&msg] {
        im_msg_start(&msg, 20, 0, "imBufInquire");
        im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
    });
    // One active reply event shows the sender is inside its wait, and a head of 0 shows its
    // message was posted.
    ASSERT_TRUE(testwait::WaitUntil([&] { return SyncCmdList.ActiveCount() == 1; })) << "the sender never waited";
    EXPECT_EQ(__atomic_load_n(&words[kRingHead], __ATOMIC_ACQUIRE), 0u);
    // Freeing the ring clears the record at once, but the ring stays held while the sender is
    // inside it. It only goes after the sender times out and leaves.
    mp_free_comm_ring(&g_record);
    EXPECT_EQ(g_record.ringHeader, 0u);
    EXPECT_TRUE(mp_host_ring_holds(header)) << "the ring stays while its sender is inside";
    sender.Join();
    EXPECT_EQ(im_msg_cmd_error(&msg), -11);
    EXPECT_FALSE(mp_host_ring_holds(header));
    // A later sender finds no ring.
    _MSG_ST late{};
    // With the record cleared a new sender finds no ring and fails with -8 before anything is
    // posted.
    im_msg_start(&late, 20, 0, "imBufInquire");
    im_msg_send(&late, kNode << 16, 0, 0, IM_SYNC_POLL);
    EXPECT_EQ(im_msg_cmd_error(&late), -8);
}

// The node's side of a reply as the ring format has it: it marks the reply mode word as
// answered, then publishes the status.
bool NodeTakesReply(_MSG_BODY_ST* body, uint32_t status)
{
    uint32_t word = __atomic_load_n(&body->replyMode, __ATOMIC_ACQUIRE);
    if ((word & 0xFFFF) == IM_REPLY_NOWAIT) return false;
    if (!__atomic_compare_exchange_n(&body->replyMode, &word, word | kReplyModeAnswered, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_ACQUIRE))
        return false;
    __atomic_store_n(&body->status, status, __ATOMIC_RELEASE);
    return true;
}

TEST_F(MsgIoTest, ReplyTakenAsTheWaitEndsIsTheAnswer)
{
    // The debug setting is read right after the wait has ended: the node answers there.
    HlcHostHookOverride host;
    // The hook is called right after the wait ends, so the answer arrives after the time-out but
    // before the sender decides. Returning 1 is the hook's result value for the read.
    host.table.iniReadInt = [](uint32_t, const char*, int32_t*) {
        _MSG_BODY_ST* body = Slot(0);
        std::memcpy(body->param[0], "\x2a\0\0\0", 4);
        body->counts = 1u << 16;
        EXPECT_TRUE(NodeTakesReply(body, kMsgDone));
        return 1;
    };
    ASSERT_EQ(host.Install(), 0);
    _MSG_ST msg{};
    im_msg_start(&msg, 20, 0, "imBufInquire");
    im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
    EXPECT_EQ(im_msg_cmd_error(&msg), 0);
    EXPECT_EQ(im_msg_get_long(&msg, 0), 42);
    // A reply taken in this window counts as an answer: there are no diagnostics, the sender frees
    // the slot, and its reply mode gets no answered bit.
    EXPECT_TRUE(g_diag.empty());
    EXPECT_EQ(Slot(0)->inUse, 0u);   // the sender's to free
    EXPECT_EQ(msg.body.replyMode, (kNode << 16) | IM_REPLY_POLL);
}

// The node answers every waiting sender's slot as soon as the sending thread blocks.
std::thread::id g_sender;
// Number of slots the blocking hook answered.
int g_answered = 0;
// Runs whenever a thread blocks, and acts only for the sender's thread. It answers every in-use,
// posted POLL slot through NodeTakesReply and posts the node's events to wake the sender.
void AnswerWhenTheSenderBlocks()
{
    if (std::this_thread::get_id() != g_sender) return;
    for (uint32_t i = 0; i < kSlots; ++i) {
        _MSG_BODY_ST* body = Slot(i);
        if (!body->inUse || body->status != kMsgPosted || (body->replyMode & 0xFFFF) != IM_REPLY_POLL) continue;
        if (!NodeTakesReply(body, kMsgDone)) continue;
        ++g_answered;
        SyncCmdList.PostEvent(kNode);
    }
}

TEST_F(MsgIoTest, PlainThreadWaitsTheTimeOutInWholeSeconds)
{
    g_sender = std::this_thread::get_id();
    g_answered = 0;
    SetBlockingHook(AnswerWhenTheSenderBlocks);
    // Each send sets the communication time-out, slot 3 of g_timeouts, and restores 1 s afterwards
    // so later sends keep the fixture's value.
    auto send = [](double timeout) {
        g_timeouts[3] = timeout;
        _MSG_ST msg{};
        im_msg_start(&msg, 20, 0, "imBufInquire");
        im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
        g_timeouts[3] = 1.0;
        return im_msg_cmd_error(&msg);
    };
    // Below one second there is no wait at all: the node that would answer is not waited for.
    EXPECT_EQ(send(0.9), -11);
    EXPECT_EQ(g_answered, 0);
    // From one second on the sender blocks, and the node's answer ends the wait.
    EXPECT_EQ(send(1.5), 0);
    EXPECT_EQ(g_answered, 1);
    // The hook is removed before the counts are checked so no later wait is answered.
    SetBlockingHook(nullptr);
    EXPECT_EQ(SyncCmdList.ActiveCount(), 0u);
}

// TaskInitTasking makes the sending thread a kernel task, and the unanswered wait still ends after
// the time-out. The slot stays in use with a NOWAIT reply mode, left for the node to free.
TEST_F(MsgIoTest, KernelTaskReplyWaitEndsWithTheTimeOut)
{
    int32_t code = 0;
    std::string message;
    testwait::Thread sender;
    sender.Start([&] {
        ASSERT_EQ(TaskInitTasking(), 1);
        _MSG_ST msg{};
        im_msg_start(&msg, 20, 1, "imBufInquire");
        im_msg_put_long(&msg, 0, 0x5a);
        im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
        code = im_msg_cmd_error(&msg);
        // The error message pointer may be null, so it is copied as an empty string in that case.
        message = msg.body.err.message ? msg.body.err.message : "";
        TaskExitTasking();
    }, "the kernel task sender");
    sender.Join();
    EXPECT_EQ(code, -11);
    EXPECT_EQ(message, "Error incomplete response");
    EXPECT_EQ(g_diag, (std::vector<std::string>{"0,0"}));
    EXPECT_EQ(Slot(0)->inUse, 1u);
    EXPECT_EQ(Slot(0)->replyMode & 0xFFFF, IM_REPLY_NOWAIT);
    EXPECT_EQ(SyncCmdList.ActiveCount(), 0u);
}

// Same as the plain synchronous call but from a kernel task: the reply value 7 is copied back and
// the slot is freed.
TEST_F(MsgIoTest, KernelTaskGetsTheReply)
{
    ServeOnce([](_MSG_BODY_ST* body) {
        std::memcpy(body->param[0], "\x07\0\0\0", 4);
        body->counts = 1u << 16;
    });
    int32_t code = -1, value = 0;
    testwait::Thread sender;
    sender.Start([&] {
        ASSERT_EQ(TaskInitTasking(), 1);
        _MSG_ST msg{};
        im_msg_start(&msg, 20, 0, "imBufInquire");
        im_msg_send(&msg, kNode << 16, 0, 0, IM_SYNC_POLL);
        code = im_msg_cmd_error(&msg);
        value = im_msg_get_long(&msg, 0);
        TaskExitTasking();
    }, "the kernel task sender");
    sender.Join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(Slot(0)->inUse, 0u);
}

// Node 0x22 has no record, and the handler returns 1 for it.
TEST_F(MsgIoTest, HookOfANodeWithoutARecordFails)
{
    EXPECT_EQ(im_msg_hook_handler(0x22), 1);
}

// Each bad argument is logged on the message and nothing is posted. A second send on the same
// message keeps the first error, -2. An unknown sync type 4, 16 parameters and a missing ring
// header each give their own code and text.
TEST_F(MsgIoTest, SenderErrorsAreLoggedAndNothingIsPosted)
{
    _MSG_ST msg{};
    im_msg_start(&msg, 1, 0, "imDev");
    im_msg_send(&msg, 0x22u << 16, 0, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&msg), -2);
    EXPECT_STREQ(msg.body.err.message, "Invalid device ID");
    im_msg_send(&msg, 0, 0x22u << 16, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&msg), -2);   // the first error wins

    im_msg_start(&msg, 1, 0, "imThr");
    im_msg_send(&msg, 0, 0x22u << 16, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&msg), -10);
    EXPECT_STREQ(msg.body.err.message, "Invalid thread ID");

    im_msg_start(&msg, 1, 0, "imThr");
    im_msg_send(&msg, 0, kThread, 0, 4);
    EXPECT_EQ(im_msg_cmd_error(&msg), -8);
    EXPECT_STREQ(msg.body.err.message, "Unknown message synchronization type");

    im_msg_start(&msg, 1, 16, "imThr");
    im_msg_send(&msg, 0, kThread, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&msg), -9);
    EXPECT_STREQ(msg.body.err.message, "Number of parameters exceed maximum allowed");
    // After all these failures the ring is still empty and no slot was reserved.
    EXPECT_EQ(g_header[kRingHead], 0xFFFFFFFFu);
    EXPECT_EQ(g_header[kRingReserved], 0u);
    EXPECT_EQ(Slot(1)->inUse, 0u);

    g_record.ringHeader = 0;
    im_msg_start(&msg, 1, 0, "imThr");
    im_msg_send(&msg, 0, kThread, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&msg), -8);
    EXPECT_STREQ(msg.body.err.message, "No LOCAL processor to establish communication with");
}

// The snapshot of the ring bytes and the unchanged sequence show the corrupt reserved index was
// refused before any slot or header word was written.
TEST_F(MsgIoTest, CorruptRingIndicesAreRefusedWithoutTouchingTheRing)
{
    g_header[kRingReserved] = 9;   // outside the four slots
    const std::vector<uint8_t> before(g_ring, g_ring + sizeof g_ring);
    _MSG_ST msg{};
    im_msg_start(&msg, 11, 0, "imThrNop");
    im_msg_send(&msg, 0, kThread, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&msg), -11);
    EXPECT_STREQ(msg.body.err.message, "Invalid communication ring");
    EXPECT_EQ(std::vector<uint8_t>(g_ring, g_ring + sizeof g_ring), before);
    EXPECT_EQ(g_header[kRingSequence], 0u);
}

// The register is preset to 32 and never cleared, so the doorbell cannot be rung and the send
// fails with -12. The message stays posted at head 0 and no reply event stays active.
TEST_F(MsgIoTest, FailedDoorbellIsReportedAndTheMessageStaysPosted)
{
    BoardSim::instance().orlo(0, false).setReg(kOrloInterruptSet, 32);   // never taken
    _MSG_ST msg{};
    im_msg_start(&msg, 11, 0, "imThrNop");
    im_msg_send(&msg, 0, kThread, 0, IM_SYNC_POLL);
    EXPECT_EQ(im_msg_cmd_error(&msg), -12);
    EXPECT_STREQ(msg.body.err.message, "Failed to send communication interrupt");
    EXPECT_EQ(g_header[kRingHead], 0u);
    EXPECT_EQ(Slot(0)->opcode, 11u);
    EXPECT_EQ(SyncCmdList.ActiveCount(), 0u);
    // Nobody waits for its reply: the node that completes it frees the slot.
    EXPECT_EQ(Slot(0)->inUse, 1u);
    // The abandoned NOWAIT mode makes NodeTakesReply refuse, so the node that completes the
    // message frees the slot.
    EXPECT_EQ(Slot(0)->replyMode, (kNode << 16) | kReplyModeAbandoned | IM_REPLY_NOWAIT);
    EXPECT_FALSE(NodeTakesReply(Slot(0), kMsgDone));
}

TEST_F(MsgIoTest, FailedDoorbellAfterTheNodeAnsweredFreesTheSlot)
{
    // The node serves the slot (another post's doorbell woke it) while the sender still
    // tries its own doorbell: the reply is taken, so the slot is the sender's to free.
    BoardSim::instance().orlo(0, false).setReg(kOrloInterruptSet, 32);   // never taken
    std::atomic<bool> answered{false};
    // The filter answers slot 0 the first time the sender reads the interrupt-set register while
    // the slot is filled. The reply is then claimed while the doorbell attempt is still failing.
    BoardSim::instance().setReadFilter([&answered](const HwAccess& a) {
        if (a.area == HwArea::PrimaryRegs && a.offset == kOrloInterruptSet && !answered &&
            __atomic_load_n(&Slot(0)->opcode, __ATOMIC_ACQUIRE) == 11u)
            answered = NodeTakesReply(Slot(0), kMsgDone);
        return a.value;
    });
    _MSG_ST msg{};
    im_msg_start(&msg, 11, 0, "imThrNop");
    im_msg_send(&msg, 0, kThread, 0, IM_SYNC_POLL);
    // The filter is removed before the checks so later register reads go unchanged.
    BoardSim::instance().setReadFilter(nullptr);
    ASSERT_TRUE(answered.load()) << "the doorbell register was never read with the slot filled";
    EXPECT_EQ(im_msg_cmd_error(&msg), -12);
    // Because the node already claimed the reply, the failing sender frees the slot itself instead
    // of abandoning it.
    EXPECT_EQ(Slot(0)->inUse, 0u);
    EXPECT_EQ(Slot(0)->control, 0u);
    EXPECT_EQ(SyncCmdList.ActiveCount(), 0u);
}

TEST_F(MsgIoTest, FullRingAsksTheOperatorAndAbortEndsWithStalled)
{
    // Routes console output to a FakeConsole that answers "Abort" when the operator is asked, and
    // the pipe must be open for that prompt.
    auto backend = testing_console::ConsoleRegistry();
    qsrf::registry::ScopedProcessBackend scoped(backend);
    testing_console::FakeConsole console;
    console.SetAbortAnswer("Abort");
    im_open_pipe(0);
    ASSERT_TRUE(im_pipe_is_open());
    // Marking every slot in use leaves no slot to reserve, so the send prompts on the console and
    // the abort ends it with -11. The sequence never moves.
    for (uint32_t i = 0; i < kSlots; ++i) Slot(i)->inUse = 1;
    _MSG_ST msg{};
    im_msg_start(&msg, 11, 0, "imThrNop");
    im_msg_send(&msg, 0, kThread, 0, IM_SYNC_NOWAIT);
    EXPECT_EQ(im_msg_cmd_error(&msg), -11);
    EXPECT_STREQ(msg.body.err.message, "Execution stalled on the host side");
    bool noSpace = false;
    for (const auto& r : console.Records())
        if (r.Text().find("No space in communication buffer.") != std::string::npos) noSpace = true;
    EXPECT_TRUE(noSpace);
    EXPECT_EQ(g_header[kRingSequence], 0u);
    im_close_pipe();
}

// The reply of a get-error command: code -7 and the two texts, of which the reply
// filled the first replySlots slots.
const char kReplyMessage[] = "Invalid buffer size";
const char kReplyFunction[] = "imBufAlloc";
// Builds a message shaped like the reply to a get-error command: code, then the 32-bit addresses
// of the two texts. The replySlots value goes into the high half of counts to say how many slots
// the reply filled.
_MSG_ST GetErrorReply(uint32_t replySlots)
{
    _MSG_ST msg{};
    im_msg_start(&msg, 3, 3, "imAppGetError");
    im_msg_put_long(&msg, 0, -7);
    im_msg_put_long(&msg, 1, static_cast<int32_t>(Addr(kReplyMessage)));
    im_msg_put_long(&msg, 2, static_cast<int32_t>(Addr(kReplyFunction)));
    msg.body.counts |= replySlots << 16;
    return msg;
}

// Mode 3 returns and writes the code, 4 the message, 8 the function, and 12 writes the joined
// "Error in function():" form. Mode 6 returns the code and leaves the buffer untouched, and mode 2
// accepts a null buffer.
TEST_F(MsgIoTest, ErrorItemModesReadTheGetErrorReply)
{
    _MSG_ST msg = GetErrorReply(3);
    const char* message = kReplyMessage;
    const char* function = kReplyFunction;
    int32_t code = 0;
    EXPECT_EQ(im_msg_get_error_item(&msg, 3, &code), -7);
    EXPECT_EQ(code, -7);
    char text[kMsgErrorTextBytes];
    im_msg_get_error_item(&msg, 4, text);
    EXPECT_STREQ(text, message);
    im_msg_get_error_item(&msg, 8, text);
    EXPECT_STREQ(text, function);
    im_msg_get_error_item(&msg, 12, text);
    EXPECT_STREQ(text, "Error in imBufAlloc():\n<Invalid buffer size>");
    std::strcpy(text, "same");
    EXPECT_EQ(im_msg_get_error_item(&msg, 6, text), -7);
    EXPECT_STREQ(text, "same");
    EXPECT_EQ(im_msg_get_error_item(&msg, 2, nullptr), -7);
}

// With two reply slots the function's slot lies outside the reply, so its text is empty and the
// joined form shows empty parentheses.
TEST_F(MsgIoTest, ErrorItemTextsOutsideTheReplyAreEmpty)
{
    _MSG_ST msg = GetErrorReply(2);   // code and message only
    char text[kMsgErrorTextBytes];
    im_msg_get_error_item(&msg, 4, text);
    EXPECT_STREQ(text, kReplyMessage);
    std::strcpy(text, "stale");
    im_msg_get_error_item(&msg, 8, text);
    EXPECT_STREQ(text, "");
    im_msg_get_error_item(&msg, 12, text);
    EXPECT_STREQ(text, "Error in ():\n<Invalid buffer size>");

    // Keeping only the low half removes every reply slot: the code reads 0 and no slot's word is
    // taken as a text address.
    msg.body.counts &= 0xFFFF;   // a reply without slots
    // Slot 1 now holds a word that is no text of the node: it must not be followed.
    im_msg_put_long(&msg, 1, 0x10);
    int32_t code = 99;
    EXPECT_EQ(im_msg_get_error_item(&msg, 2, &code), 0);
    EXPECT_EQ(code, 0);
    std::strcpy(text, "stale");
    im_msg_get_error_item(&msg, 4, text);
    EXPECT_STREQ(text, "");
    // No error, no text: the joined form too is empty.
    std::strcpy(text, "stale");
    im_msg_get_error_item(&msg, 12, text);
    EXPECT_STREQ(text, "");
    // A mode that names no item writes nothing, error or none.
    std::strcpy(text, "same");
    EXPECT_EQ(im_msg_get_error_item(&msg, 6, text), 0);
    EXPECT_STREQ(text, "same");
}

// A new list starts with one free entry. GetEvent registers an event for a node, a body address
// and a reply mode. PostEvent sets only the events of its node whose body status matches the mode,
// and FreeEntry moves an entry to the free list, where the next GetEvent reuses it even for
// another node.
TEST(SyncCmdListTest, EventsAreSetOnlyForTheirNodeAtTheExpectedStatus)
{
    CSyncCmdList list;
    EXPECT_EQ(list.FreeCount(), 1u);
    _MSG_BODY_ST a{}, b{};
    HANDLE ea = list.GetEvent(0x11, Addr(&a), IM_REPLY_POLL);
    HANDLE eb = list.GetEvent(0x11, Addr(&b), IM_REPLY_POLL_FOR_READY);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    EXPECT_NE(ea, eb);
    EXPECT_EQ(list.ActiveCount(), 2u);
    a.status = kMsgReady;
    b.status = kMsgReady;
    // A post for another node sets nothing, even though both bodies are ready.
    list.PostEvent(0x22);
    EXPECT_EQ(WaitForSingleObject(eb, 0), WAIT_TIMEOUT);
    list.PostEvent(0x11);
    EXPECT_EQ(WaitForSingleObject(ea, 0), WAIT_TIMEOUT);   // mode 120 waits for 50
    EXPECT_EQ(WaitForSingleObject(eb, 0), WAIT_OBJECT_0);
    a.status = kMsgDone;
    list.PostEvent(0x11);
    list.FreeEntry(ea);                                      // resets the set event
    EXPECT_EQ(WaitForSingleObject(ea, 0), WAIT_TIMEOUT);
    EXPECT_EQ(list.ActiveCount(), 1u);
    EXPECT_EQ(list.FreeCount(), 1u);
    EXPECT_EQ(list.GetEvent(0x12, Addr(&a), IM_REPLY_POLL), ea);   // reused from the free list
    list.FreeEntry(ea);
    list.FreeEntry(eb);
    EXPECT_EQ(list.FreeCount(), 2u);
}

// The counts walk the lists while a sender links and unlinks entries on another thread:
// a walk that followed an entry just moved to the other list would count entries of both.
TEST(SyncCmdListTest, CountsStayWithinTheEntriesWhileSendersAddAndRemove)
{
    // The sender side repeatedly takes four events and frees them in reverse order. The counting
    // thread checks that neither count ever exceeds the four entries.
    CSyncCmdList list;
    constexpr uint32_t kHeld = 4;
    _MSG_BODY_ST bodies[kHeld]{};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> overActive{0}, overFree{0}, walks{0};
    testwait::Thread counter;
    counter.Start([&] {
        while (!stop) {
            if (list.ActiveCount() > kHeld) ++overActive;
            if (list.FreeCount() > kHeld) ++overFree;
            ++walks;
        }
    }, "the counting thread");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    uint32_t rounds = 0;
    // The loop runs at least 300 ms and until 1000 walks were made, but stops 4 s past that end in
    // any case.
    while (std::chrono::steady_clock::now() < end || walks < 1000) {
        HANDLE events[kHeld];
        for (uint32_t i = 0; i < kHeld; ++i) events[i] = list.GetEvent(0x11, Addr(&bodies[i]), IM_REPLY_POLL);
        for (uint32_t i = 0; i < kHeld; ++i) list.FreeEntry(events[kHeld - 1 - i]);
        ++rounds;
        if (std::chrono::steady_clock::now() > end + std::chrono::seconds(4)) break;
    }
    stop = true;
    counter.Join();
    EXPECT_GT(rounds, 0u);
    EXPECT_GE(walks.load(), 1000u);
    EXPECT_EQ(overActive.load(), 0u);
    EXPECT_EQ(overFree.load(), 0u);
    EXPECT_EQ(list.ActiveCount(), 0u);
    // After all rounds the four entries made for the first round are all on the free list.
    EXPECT_EQ(list.FreeCount(), kHeld);
}

// Calls of CountingHook in the current round; atomic because either sender may make the call.
std::atomic<int> g_hookRounds{0};
int32_t CountingHook(int32_t, int32_t, uint32_t)
{
    ++g_hookRounds;
    return 0;
}

// Two senders fail at the same moment: one error is filed whole (code, message and
// function of the same sender) and the hook is told once.
TEST_F(MsgIoTest, ConcurrentFailuresFileOneWholeErrorAndCallTheHookOnce)
{
    struct Failure {
        int32_t code;
        const char* message;
        const char* function;
    };
    const Failure failures[2] = {{-3, "Cannot open the camera file for reading", "imCamAlloc"},
                                 {-8, "Bad clear value", "imBufClear"}};
    for (int round = 0; round < 200; ++round) {
        im_msg_reset_application();
        im_Application.hook = CountingHook;
        g_hookRounds = 0;
        std::atomic<int> arrived{0};
        {
            testwait::Thread senders[2];
            for (int i = 0; i < 2; ++i)
                senders[i].Start([&, i] {
                    _MSG_ST msg{};
                    im_msg_start(&msg, 20, 0, failures[i].function);
                    im_msg_log_error(&msg, failures[i].code, failures[i].message);
                    // Both end their messages at the same moment (5 s at most apart).
                    ++arrived;
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (arrived.load() < 2 && std::chrono::steady_clock::now() < limit) {
                    }
                    im_msg_end(&msg);
                });
        }
        // The checks run after the block holding the senders has closed. The filed error is found
        // by its code, and its message and function must come from the same sender.
        ASSERT_EQ(g_hookRounds.load(), 1) << "round " << round;
        const Failure& filed = im_Application.error.code == failures[0].code ? failures[0] : failures[1];
        ASSERT_EQ(im_Application.error.code, filed.code) << "round " << round;
        ASSERT_STREQ(im_Application.error.message, filed.message) << "round " << round;
        ASSERT_STREQ(im_Application.error.function, filed.function) << "round " << round;
    }
    // Resets the record once more so later tests start with no filed error and no counting hook.
    im_msg_reset_application();
}

}  // namespace
