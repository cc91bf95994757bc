/*
 * Tests the driver request layer against the board simulator. Each HlcDrv* call is checked by the
 * request it leaves in the simulator's log: its code, its input bytes and its output size. Each
 * call is also checked by what it returns to the caller and by the simulator state it changes. The
 * fixture opens board 0 with request logging on and clears the log, so Last() sees only the test's
 * own requests. Later tests cover failing and held requests, two threads sharing one completion
 * record, and how the wait limit follows the communication time-out hook.
 */
#include "hlc_wiring.h"
#include "boardsim.h"
#include "driverreq.h"
#include "hosthooks.h"

#include "../../testwait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using boardsim::BoardSim;
using boardsim::RequestRecord;
using boardsim::Topology;

namespace {

// Packs each word little-endian into four bytes; Words({200}) gives C8 00 00 00. Expected request
// images are built this way.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

class DriverRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HlcWireLibrary();
        Use(Topology{});
    }
    void TearDown() override
    {
        if (node_ != kInvalidDevice) DeviceClose(node_);
        HlcDriverSetWaitLimit(0);
    }
    // Closes any open node before reconfiguring, so a test can switch topology in the middle. The
    // log is cleared after the open, so any requests made while opening never reach Last().
    void Use(const Topology& t)
    {
        if (node_ != kInvalidDevice) DeviceClose(node_);
        BoardSim::instance().configure(t);
        BoardSim::instance().setRequestLogging(true);
        node_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(node_, kInvalidDevice);
        BoardSim::instance().clearRequests();
    }
    // With an empty log this returns a default record, so ExpectImage fails on the code check and
    // does not index into an empty vector.
    RequestRecord Last()
    {
        const auto all = BoardSim::instance().requests();
        return all.empty() ? RequestRecord{} : all.back();
    }
    // The request code is printed in hex on an input or size mismatch, so the failing call can be
    // told apart.
    void ExpectImage(uint32_t code, const std::vector<uint8_t>& input, uint32_t outSize)
    {
        const RequestRecord r = Last();
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.input, input) << std::hex << code;
        EXPECT_EQ(r.outSize, outSize) << std::hex << code;
    }

    DeviceHandle node_ = kInvalidDevice;
    // Completion event that tests place in a DeviceOverlapped when they pass one.
    DeviceEvent event_{true, false};
};

TEST_F(DriverRequestTest, CodesFollowTheDeviceTypeAndFunctionNumber)
{
    // Each function number maps to its own request code; the device name carries the node suffix
    // in lower-case hex, so 0xD04 ends the name in "d04".
    EXPECT_EQ(HlcDriverCode(0), HLC_DRV_INTERFACE_CHECK);
    EXPECT_EQ(HlcDriverCode(4), HLC_DRV_MAP);
    EXPECT_EQ(HlcDriverCode(13), HLC_DRV_BOARD_LIST);
    EXPECT_EQ(HlcDriverCode(20), HLC_DRV_DISPLAY_KEY);
    char name[24];
    HlcNodeDeviceName(0xD04, name, sizeof name);
    EXPECT_STREQ(name, "\\\\.\\HALCYRAd04");
}

TEST_F(DriverRequestTest, InterfaceAttachMapAndRecordImages)
{
    EXPECT_TRUE(HlcDrvInterfaceCheck(node_, nullptr));
    ExpectImage(HLC_DRV_INTERFACE_CHECK, Words({200}), 4);

    int32_t reply = 99;
    EXPECT_TRUE(HlcDrvAttach(node_, nullptr, 0x7E001234u, 0x1234, 0x11, &reply));
    // The attach image is the three arguments plus a zero word (16 bytes), and the same 16 bytes
    // are expected back.
    ExpectImage(HLC_DRV_ATTACH, Words({0x7E001234u, 0x1234, 0x11, 0}), 16);
    EXPECT_EQ(reply, 0);
    // Node 0 is answered with a negative reply, and the call still counts as sent.
    EXPECT_TRUE(HlcDrvAttach(node_, nullptr, 1, 2, 0, &reply));
    EXPECT_LT(reply, 0);

    uint32_t address = 0;
    EXPECT_TRUE(HlcDrvMap(node_, nullptr, 0x11, HLC_REGION_PRIMARY, 0x4000, 0x4000000, &address));
    // The primary region goes out as 4 in the third word, after a leading zero word and the node;
    // the size and base follow.
    ExpectImage(HLC_DRV_MAP, Words({0, 0x11, 4, 0x4000, 0x4000000}), 20);
    EXPECT_NE(address, 0u);
    // Region 4 given as a literal is answered, but the address comes back 0.
    EXPECT_TRUE(HlcDrvMap(node_, nullptr, 0x11, 4, 0x100, 0x10, &address));
    EXPECT_EQ(address, 0u); // answered, not mapped

    std::vector<uint8_t> record(HLC_NODE_RECORD_BYTES);
    // A non-constant byte pattern, so the check shows every byte of the record reaching the driver
    // in place.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(HlcDrvNodeRecord(node_, nullptr, record.data()));
    ExpectImage(HLC_DRV_NODE_RECORD, record, HLC_NODE_RECORD_BYTES);
    EXPECT_EQ(BoardSim::instance().nodeRecord(0), record);
}

TEST_F(DriverRequestTest, AttachReportsANodeHeldByAnotherProcess)
{
    Topology t;
    t.boards[0].heldByOtherProcess = true;
    Use(t);
    int32_t reply = 0;
    EXPECT_TRUE(HlcDrvAttach(node_, nullptr, 1, 2, 0x11, &reply));
    // A positive reply marks the node as held elsewhere, apart from the negative reply for a bad
    // attach.
    EXPECT_GT(reply, 0);
}

TEST_F(DriverRequestTest, DriverSemaphoresCountSignals)
{
    uint32_t answer = 77;
    // A check takes one signal: with none it answers 0; after two signals it answers 1 and leaves
    // 1 behind, which the reset then clears to 0.
    EXPECT_TRUE(HlcDrvSemaCheck(node_, nullptr, 33, &answer));
    ExpectImage(HLC_DRV_SEMA_CHECK, Words({33}), 4);
    EXPECT_EQ(answer, 0u);
    EXPECT_TRUE(HlcDrvSemaSignal(node_, nullptr, 33));
    ExpectImage(HLC_DRV_SEMA_SIGNAL, Words({33}), 0);
    EXPECT_TRUE(HlcDrvSemaSignal(node_, nullptr, 33));
    EXPECT_TRUE(HlcDrvSemaCheck(node_, nullptr, 33, &answer));
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(BoardSim::instance().driverSemaphore(0, 33), 1u);
    EXPECT_TRUE(HlcDrvSemaReset(node_, nullptr, 33, &answer));
    ExpectImage(HLC_DRV_SEMA_RESET, Words({33}), 4);
    EXPECT_EQ(BoardSim::instance().driverSemaphore(0, 33), 0u);
}

TEST_F(DriverRequestTest, InterruptSourcesWaitsAndNodeSets)
{
    EXPECT_TRUE(HlcDrvEnableSource(node_, nullptr, 33, 1));
    ExpectImage(HLC_DRV_SOURCE_ENABLE, Words({33, 1}), 8);
    EXPECT_TRUE(BoardSim::instance().sourceEnabled(0, 33));
    EXPECT_TRUE(HlcDrvEnableSource(node_, nullptr, 33, 0));
    EXPECT_FALSE(BoardSim::instance().sourceEnabled(0, 33));

    HLC_WAIT_BUFFER wait = {};
    wait.type = 160;
    DeviceOverlapped ov;
    ov.event = &event_;
    // The wait stays pending with a 520-byte output. Cancelling it with the same buffer ends the
    // request, so nothing is left pending and the record shows the cancelled status.
    EXPECT_EQ(HlcDrvPendInterruptWait(node_, &ov, &wait), kDevicePending);
    ExpectImage(HLC_DRV_INTERRUPT_WAIT, Words({160, 0}), 520);
    EXPECT_TRUE(HlcDrvCancelInterruptWait(node_, nullptr, &wait));
    ExpectImage(HLC_DRV_CANCEL_WAIT, Words({160, 0}), 0);
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 0);
    EXPECT_EQ(ov.status, static_cast<uint32_t>(kDeviceErrorCancelled));

    uint32_t answer = 0;
    // Adding answers 1 and removing answers 0, and the simulator's node set follows each call.
    EXPECT_TRUE(HlcDrvNodeSetAdd(node_, nullptr, 0x11, &answer));
    ExpectImage(HLC_DRV_NODESET_ADD, Words({0x11}), 4);
    EXPECT_EQ(answer, 1u);
    EXPECT_TRUE(BoardSim::instance().nodeInSet(0x11));
    EXPECT_TRUE(HlcDrvNodeSetRemove(node_, nullptr, 0x11, &answer));
    ExpectImage(HLC_DRV_NODESET_REMOVE, Words({0x11}), 4);
    EXPECT_EQ(answer, 0u);
    EXPECT_FALSE(BoardSim::instance().nodeInSet(0x11));
}

TEST_F(DriverRequestTest, BoardListRecordsAre19BytesEach)
{
    Topology t;
    t.boards.resize(2);
    t.boards[1].moduleType = 6;
    Use(t);
    uint8_t records[HLC_BOARD_LIST_BYTES];
    uint32_t count = 0;
    EXPECT_TRUE(HlcDrvBoardList(node_, nullptr, records, &count));
    // The list request sends 608 zero bytes and expects 608 back; each board is a packed 19-byte
    // record.
    ExpectImage(HLC_DRV_BOARD_LIST, std::vector<uint8_t>(608, 0), 608);
    ASSERT_EQ(count, 2u);
    _PCI_FOUND_DEVICE second;
    // The second board's record starts at byte 19; records[38] is the first byte after the two
    // records.
    std::memcpy(&second, records + 19, 19);
    EXPECT_EQ(second.slot, 2);
    EXPECT_EQ(second.device, 0x0E);
    EXPECT_EQ(second.kind, 4);
    EXPECT_EQ(second.moduleType, 6);
    EXPECT_EQ(second.functions, 0x05);   // primary Orlo and bridge
    EXPECT_EQ(second.secondaryBus, 2);
    // The suffix is built from device 0x0E and kind 4, giving 0xE04.
    EXPECT_EQ(HlcBoardSuffix(second), 0xE04u);
    EXPECT_EQ(records[38], 0);           // nothing after the two records
}

TEST_F(DriverRequestTest, DisplayChipRegisterAndKeyImages)
{
    Topology t;
    t.boards[0].displayOrlo = true;
    t.boards[0].displayChip = true;
    Use(t);
    // Writes of each width name their place differently: 32-bit by word index (0x1E90/4 = 0x7A4),
    // 16-bit by half-word index (0x1E94/2 = 0xF4A, bytes 4A 0F), and 8-bit by byte offset.
    EXPECT_TRUE(HlcDrvChipWrite32(node_, nullptr, 0x1E90, 0x11223344u));
    ExpectImage(HLC_DRV_CHIP_WRITE32, Words({0x1E90 / 4, 0x11223344u}), 0);
    EXPECT_TRUE(HlcDrvChipWrite16(node_, nullptr, 0x1E94, 0xBEEF));
    ExpectImage(HLC_DRV_CHIP_WRITE16, {0x4A, 0x0F, 0, 0, 0xEF, 0xBE}, 0);
    EXPECT_TRUE(HlcDrvChipWrite8(node_, nullptr, 0x1E97, 0x5A));
    ExpectImage(HLC_DRV_CHIP_WRITE8, {0x97, 0x1E, 0, 0, 0x5A}, 0);

    uint32_t v32 = 0;
    uint16_t v16 = 0;
    uint8_t v8 = 0;
    EXPECT_TRUE(HlcDrvChipRead32(node_, nullptr, 0x1E94, &v32));
    ExpectImage(HLC_DRV_CHIP_READ32, Words({0x1E94 / 4, 0}), 8);
    // Bytes 0x1E94..0x1E97 are EF BE 00 5A (0x1E96 was never written), which read back as
    // 0x5A00BEEF.
    EXPECT_EQ(v32, 0x5A00BEEFu);
    EXPECT_TRUE(HlcDrvChipRead16(node_, nullptr, 0x1E92, &v16));
    ExpectImage(HLC_DRV_CHIP_READ16, {0x49, 0x0F, 0, 0, 0, 0}, 6);
    // 0x1E92/2 = 0xF49 selects the upper half of 0x11223344 written at 0x1E90, which is 0x1122;
    // the byte at 0x1E90 is 0x44.
    EXPECT_EQ(v16, 0x1122);
    EXPECT_TRUE(HlcDrvChipRead8(node_, nullptr, 0x1E90, &v8));
    ExpectImage(HLC_DRV_CHIP_READ8, {0x90, 0x1E, 0, 0, 0}, 5);
    EXPECT_EQ(v8, 0x44);

    HLC_DISPLAY_KEY_REQ key = {0x20, 0xFF, 3};
    EXPECT_TRUE(HlcDrvDisplayKey(node_, nullptr, &key));
    ExpectImage(HLC_DRV_DISPLAY_KEY, Words({0x20, 0xFF, 3}), 12);
    EXPECT_EQ(BoardSim::instance().displayKey(0, 2), 3u);
}

TEST_F(DriverRequestTest, FailedRequestsLeaveTheCallersOutputsAlone)
{
    // Each failing code is sent with outputs preset to marker values; every marker must survive,
    // so a failed call writes no output.
    BoardSim::instance().failRequests(HLC_DRV_MAP);
    BoardSim::instance().failRequests(HLC_DRV_ATTACH);
    BoardSim::instance().failRequests(HLC_DRV_SEMA_CHECK);
    BoardSim::instance().failRequests(HLC_DRV_BOARD_LIST);
    uint32_t address = 0x12345678u, answer = 0xCCCCCCCCu, count = 55;
    int32_t reply = -77;
    EXPECT_FALSE(HlcDrvMap(node_, nullptr, 0x11, 4, 0x4000, 0x4000000, &address));
    EXPECT_EQ(address, 0x12345678u);
    EXPECT_FALSE(HlcDrvAttach(node_, nullptr, 1, 2, 0x11, &reply));
    EXPECT_EQ(reply, -77);
    EXPECT_FALSE(HlcDrvSemaCheck(node_, nullptr, 5, &answer));
    EXPECT_EQ(answer, 0xCCCCCCCCu);
    uint8_t records[HLC_BOARD_LIST_BYTES];
    EXPECT_FALSE(HlcDrvBoardList(node_, nullptr, records, &count));
    EXPECT_EQ(count, 55u);
    // An invalid handle fails before anything is sent.
    EXPECT_FALSE(HlcDriverRequest(kInvalidDevice, nullptr, HLC_DRV_INTERFACE_CHECK, &answer, 4, 4));
}

TEST_F(DriverRequestTest, AWaitThatRunsOutCancelsTheRequest)
{
    // The limit is in milliseconds: 30 ms lets the held check run out. It is then cancelled, so
    // nothing stays pending or held, and the record gets its caller's event back.
    HlcDriverSetWaitLimit(30);
    BoardSim::instance().holdRequests(HLC_DRV_SEMA_CHECK, true);
    uint32_t answer = 0xABCDu;
    DeviceOverlapped ov;
    ov.event = &event_;
    EXPECT_FALSE(HlcDrvSemaCheck(node_, &ov, 33, &answer));
    EXPECT_EQ(answer, 0xABCDu);
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 0);
    EXPECT_EQ(BoardSim::instance().releaseHeld(), 0);
    EXPECT_EQ(ov.event, &event_);

    // Released in time, the same request succeeds on the caller's record.
    HlcDriverSetWaitLimit(5000);
    // One signal is waiting, so the released check answers 1.
    BoardSim::instance().signalDriverSemaphore(0, 33);
    // The releaser waits until the check has reached the driver before releasing it, so the
    // release cannot come too early.
    testwait::Thread releaser([] {
        if (!testwait::WaitUntil([] { return BoardSim::instance().pendingRequests() != 0; })) {
            ADD_FAILURE() << "the check never reached the driver";
            return;
        }
        BoardSim::instance().releaseHeld();
    });
    EXPECT_TRUE(HlcDrvSemaCheck(node_, &ov, 33, &answer));
    releaser.Join();
    EXPECT_EQ(answer, 1u);
}

} // namespace

// Two threads send requests on the node's one completion record: the first completes while
// the second is still pending.  Each gets its own answer, the second is not woken by the
// first one's completion, and the shared record keeps its event (the caller's, or none).
class SharedRecordTest : public DriverRequestTest, public ::testing::WithParamInterface<bool> {};

// The semaphore gets one signal and only check requests are held, so thread a on 33 answers 1 and
// thread b on 34 answers 0.
TEST_P(SharedRecordTest, TwoThreadsOnOneRecordEachWaitForTheirOwnRequest)
{
    DeviceOverlapped shared;
    DeviceEvent* const callersEvent = GetParam() ? &event_ : nullptr;
    shared.event = callersEvent;
    BoardSim& sim = BoardSim::instance();
    sim.signalDriverSemaphore(0, 33);
    sim.holdRequests(HLC_DRV_SEMA_CHECK, true);

    uint32_t first = 0xAAAAu, second = 0xBBBBu;
    std::atomic<bool> firstOk{false}, secondOk{false}, secondDone{false};
    testwait::Thread a([&] { firstOk = HlcDrvSemaCheck(node_, &shared, 33, &first); });
    // Thread b starts only after a's request is pending, which fixes their order in the queue.
    ASSERT_TRUE(testwait::WaitUntil([&sim] { return sim.pendingRequests() == 1; }));
    testwait::Thread b([&] {
        secondOk = HlcDrvSemaCheck(node_, &shared, 34, &second);
        secondDone = true;
    });
    ASSERT_TRUE(testwait::WaitUntil([&sim] { return sim.pendingRequests() == 2; }));

    // Releases only the oldest held request, which is a's.
    EXPECT_EQ(sim.releaseHeld(1), 1);
    a.Join();
    EXPECT_TRUE(firstOk);
    EXPECT_EQ(first, 1u);
    // Thread b must still be waiting although the shared record's completion fired for a.
    EXPECT_FALSE(secondDone);
    EXPECT_EQ(sim.pendingRequests(), 1);

    EXPECT_EQ(sim.releaseHeld(), 1);
    b.Join();
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(shared.event, callersEvent);
    // Holding is turned off so the check requests of later tests run normally.
    sim.holdRequests(HLC_DRV_SEMA_CHECK, false);
}

// Run once with the caller's event on the shared record and once with none.
INSTANTIATE_TEST_SUITE_P(CallersEvent, SharedRecordTest, ::testing::Bool());

// The wait limit is the communication time-out (entry 3); a negative entry means no limit,
// and a fixed limit set for a test replaces it until it is set back to 0.
struct WaitLimitCase {
    // The value that Entry3Only returns for entry 3, in seconds.
    double seconds;
    // The limit the test sets; 0 means none, and the time-out is followed.
    uint32_t fixed;
    // The expected limit in milliseconds.
    uint32_t expected;
};
class WaitLimitTest : public ::testing::TestWithParam<WaitLimitCase> {};

// Entry3Only returns this for entry 3 and 99.0 for any other entry, so a read of the wrong entry
// would give 99000.
static double g_entry3 = 0.0;
static double Entry3Only(int entry)
{
    return entry == 3 ? g_entry3 : 99.0;
}

TEST_P(WaitLimitTest, FollowsTheCommunicationTimeOut)
{
    HlcWireLibrary();
    HlcBoardHookOverride board;
    g_entry3 = GetParam().seconds;
    board.table.timeout = Entry3Only;
    ASSERT_EQ(board.Install(), 0);
    HlcDriverSetWaitLimit(GetParam().fixed);
    // 15.0 s gives 15000 and 2.5 s gives 2500; -1 gives kDeviceWaitForever; a fixed 30 wins over
    // 15.0 s.
    EXPECT_EQ(HlcDriverWaitLimit(), GetParam().expected);
    // Set back to 0 so tests that come later follow the time-out again.
    HlcDriverSetWaitLimit(0);
}

INSTANTIATE_TEST_SUITE_P(Limits, WaitLimitTest,
                         ::testing::Values(WaitLimitCase{15.0, 0, 15000u}, WaitLimitCase{2.5, 0, 2500u},
                                           WaitLimitCase{-1.0, 0, kDeviceWaitForever},
                                           WaitLimitCase{15.0, 30, 30u}));
