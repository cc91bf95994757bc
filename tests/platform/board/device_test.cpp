/*
 * Exercises the simulated device layer: opening the driver, the service and board nodes by name,
 * synchronous and pended requests through DeviceIoControl, cancellation, events, page locking and
 * the service's version query. The fixture's SetUp calls BoardSim::instance().configure() with no
 * argument, so each fixture test begins from a fresh configuration; DeviceEventTest has no fixture
 * and touches only events. Pended requests follow one order: DeviceIoControl returns
 * kDevicePending, the overlapped event is signalled on completion or cancel, and
 * DeviceGetOverlappedResult then reports the byte count or the error.
 */
#include "boardsim.h"
#include "regmap/driver_requests.h"
#include "regmap/service_requests.h"
#include "device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using boardsim::BoardSim;
using boardsim::Topology;

namespace {


// OpenNode opens a board by the name boardDeviceName gives (board 0 unless told) and does not
// check the result; tests that care compare it with kInvalidDevice.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { BoardSim::instance().configure(); }
    DeviceHandle OpenNode(int board = 0) { return DeviceOpen(BoardSim::instance().boardDeviceName(board).c_str()); }
};

TEST_F(DeviceTest, OpensTheDriverTheServiceAndEachBoardByName)
{
    const DeviceHandle list = DeviceOpen("\\\\.\\HALCYRA");
    const DeviceHandle service = DeviceOpen("\\\\.\\QVLSERVICE0");
    const DeviceHandle node = OpenNode();
    EXPECT_NE(list, kInvalidDevice);
    EXPECT_NE(service, kInvalidDevice);
    EXPECT_NE(node, kInvalidDevice);
    EXPECT_EQ(BoardSim::instance().boardDeviceName(0), "\\\\.\\HALCYRAd04"); // device 0x0D, kind 4
    EXPECT_NE(DeviceOpen("\\\\.\\halcyraD04"), kInvalidDevice);             // names ignore case
    EXPECT_TRUE(DeviceClose(list));
    EXPECT_TRUE(DeviceClose(service));
    EXPECT_TRUE(DeviceClose(node));
    // Closing the same handle a second time fails and leaves kDeviceErrorInvalidHandle, which the
    // next line reads before any other call can replace it.
    EXPECT_FALSE(DeviceClose(node));
    EXPECT_EQ(DeviceLastError(), kDeviceErrorInvalidHandle);
}

TEST_F(DeviceTest, UnknownNamesAndMissingDevicesDoNotOpen)
{
    // A name of the board pattern that matches no configured board gives kDeviceErrorNotFound; a
    // malformed suffix, a second service index and a null name also fail.
    EXPECT_EQ(DeviceOpen("\\\\.\\HALCYRAe04"), kInvalidDevice);
    EXPECT_EQ(DeviceLastError(), kDeviceErrorNotFound);
    EXPECT_EQ(DeviceOpen("\\\\.\\HALCYRAxyz"), kInvalidDevice);
    EXPECT_EQ(DeviceOpen("\\\\.\\QVLSERVICE1"), kInvalidDevice);
    EXPECT_EQ(DeviceOpen(nullptr), kInvalidDevice);

    // With the driver and the service removed from the topology, neither fixed name opens after
    // configure(t).
    Topology t;
    t.driverPresent = false;
    t.service.present = false;
    BoardSim::instance().configure(t);
    EXPECT_EQ(DeviceOpen("\\\\.\\HALCYRA"), kInvalidDevice);
    EXPECT_EQ(DeviceOpen("\\\\.\\QVLSERVICE0"), kInvalidDevice);
}

TEST_F(DeviceTest, ReconfiguringInvalidatesBoardHandlesButKeepsTheService)
{
    const DeviceHandle node = OpenNode();
    const DeviceHandle service = DeviceOpen("\\\\.\\QVLSERVICE0");
    // Reconfiguring between open and use makes the old board handle fail with
    // kDeviceErrorInvalidHandle, while the service handle opened before it still answers.
    BoardSim::instance().configure();
    uint32_t word = 200, bytes = 0;
    EXPECT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, &word, 4, &word, 4, &bytes, nullptr), kDeviceFailed);
    EXPECT_EQ(DeviceLastError(), kDeviceErrorInvalidHandle);
    // Four words go in and come back in place (16 bytes each way); only word 1 is checked, and it
    // returns as 3.
    uint32_t revision[4] = {0xFFFE0000u, 3, 0, 0};
    EXPECT_EQ(DeviceIoControl(service, QVL_GET_REVISION, revision, 16, revision, 16, &bytes, nullptr), kDeviceDone);
    EXPECT_EQ(revision[1], 3u);
    DeviceClose(node);
    DeviceClose(service);
}

TEST_F(DeviceTest, RequestsCheckSizesAndUnknownCodes)
{
    const DeviceHandle node = OpenNode();
    uint32_t word = 200, bytes = 0;
    // The interface check echoes its input word, so 200 stays 200, and reports 4 bytes written.
    EXPECT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, &word, 4, &word, 4, &bytes, nullptr), kDeviceDone);
    EXPECT_EQ(word, 200u);
    EXPECT_EQ(bytes, 4u);
    // An input size of 2 rather than 4 fails with kDeviceErrorInvalidParameter; an unknown code
    // fails with kDeviceErrorNotSupported; a null input buffer fails too, with its error left
    // unchecked.
    EXPECT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, &word, 2, &word, 4, &bytes, nullptr), kDeviceFailed);
    EXPECT_EQ(DeviceLastError(), kDeviceErrorInvalidParameter);
    EXPECT_EQ(DeviceIoControl(node, 0xAA552008u, &word, 4, &word, 4, &bytes, nullptr), kDeviceFailed);
    EXPECT_EQ(DeviceLastError(), kDeviceErrorNotSupported);
    EXPECT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, nullptr, 4, &word, 4, &bytes, nullptr), kDeviceFailed);
    DeviceClose(node);
}

TEST_F(DeviceTest, InjectedRefusalsCountDown)
{
    const DeviceHandle node = OpenNode();
    // One injected refusal for this code: the next request fails with kDeviceErrorRefused and the
    // one after succeeds, so the count only runs down.
    BoardSim::instance().failRequests(HLC_DRV_INTERFACE_CHECK, 1);
    uint32_t word = 200, bytes = 0;
    EXPECT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, &word, 4, &word, 4, &bytes, nullptr), kDeviceFailed);
    EXPECT_EQ(DeviceLastError(), kDeviceErrorRefused);
    EXPECT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, &word, 4, &word, 4, &bytes, nullptr), kDeviceDone);
    DeviceClose(node);
}

// The request log is off on a new machine; switched on, it keeps the newest requests and
// drops older ones, so that a long run does not grow it without end.
TEST_F(DeviceTest, RequestLogIsOffUntilSwitchedOnAndKeepsTheNewestRequests)
{
    BoardSim& sim = BoardSim::instance();
    const DeviceHandle node = OpenNode();
    uint32_t word = 0, bytes = 0;
    ASSERT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, &word, 4, &word, 4, &bytes, nullptr), kDeviceDone);
    EXPECT_TRUE(sim.requests().empty());

    sim.setRequestLogging(true);
    // Only the bound matters here; the test asserts the log ends shorter than kRequests and never
    // relies on its exact capacity.
    constexpr uint32_t kRequests = 70000;   // more than the log keeps
    for (uint32_t i = 1; i <= kRequests; ++i) {
        word = i;
        ASSERT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, &word, 4, &word, 4, &bytes, nullptr), kDeviceDone);
    }
    const std::vector<boardsim::RequestRecord> log = sim.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_LT(log.size(), kRequests);
    // Builds the four input bytes in host order, the same bytes DeviceIoControl took from word, so
    // they compare equal to a record's input.
    const auto input = [](uint32_t w) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &w, 4);
        return b;
    };
    EXPECT_EQ(log.back().input, input(kRequests));
    // The kept entries must be the newest run without gaps: with, say, 1000 entries, the front
    // would hold request 70000 + 1 - 1000 = 69001.
    EXPECT_EQ(log.front().input, input(kRequests + 1 - static_cast<uint32_t>(log.size())));

    sim.setRequestLogging(false);
    // With logging switched off a request adds nothing, so the size stays as captured; configure()
    // afterwards empties the log.
    ASSERT_EQ(DeviceIoControl(node, HLC_DRV_INTERFACE_CHECK, &word, 4, &word, 4, &bytes, nullptr), kDeviceDone);
    EXPECT_EQ(sim.requests().size(), log.size());
    DeviceClose(node);
    sim.configure();
    EXPECT_TRUE(sim.requests().empty());
}

// Two threads hand a turn back and forth through two automatic events, each waiting
// without a time-out: a set that falls between a waiter's look and its sleep must still
// wake it, or the exchange stops.
TEST(DeviceEventTest, ASetBetweenTheLookAndTheSleepWakesTheWaiter)
{
    DeviceEvent ping(false, false), pong(false, false);
    constexpr int kRounds = 20000;
    int answered = 0;
    // The peer answers each ping with a pong; a failed wait ends its loop early, which shows up as
    // answered falling short of kRounds.
    std::thread peer([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!ping.wait(kDeviceWaitForever)) return;
            ++answered;
            pong.set();
        }
    });
    int rounds = 0;
    for (; rounds < kRounds; ++rounds) {
        ping.set();
        if (!pong.wait(kDeviceWaitForever)) break;
    }
    peer.join();
    EXPECT_EQ(rounds, kRounds);
    EXPECT_EQ(answered, kRounds);
    // Each wait on an automatic event clears it, so after the last exchange neither event is left
    // set.
    EXPECT_FALSE(ping.isSet());
    EXPECT_FALSE(pong.isSet());
}

TEST(DeviceEventTest, ManualAndAutomaticResetAndTimeouts)
{
    DeviceEvent manual(true, false), automatic(false, false);
    EXPECT_FALSE(manual.wait(0));
    manual.set();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0));
    manual.reset();
    EXPECT_FALSE(manual.isSet());
    automatic.set();
    EXPECT_TRUE(automatic.wait(0));
    // The earlier wait(0) consumed the automatic event's set, so a 10 ms wait times out.
    EXPECT_FALSE(automatic.wait(10));
    DeviceEvent* both[2] = {&manual, &automatic};
    // waitAny gives -1 on time-out; here the manual event was reset and the automatic one
    // consumed.
    EXPECT_EQ(DeviceEvent::waitAny(both, 2, 5), -1);
    std::thread setter([&] { automatic.set(); });
    // waitAny gives the array index of the event that fired, 1 for automatic, and consumes its
    // set, as the check after join shows.
    EXPECT_EQ(DeviceEvent::waitAny(both, 2, 5000), 1);
    setter.join();
    EXPECT_FALSE(automatic.isSet());
}

TEST_F(DeviceTest, PendedInterruptWaitCompletesWhenWordsArrive)
{
    const DeviceHandle node = OpenNode();
    // Word 0 (45) and word 1 go in; 520 bytes out is all 130 words. On completion word 1 holds the
    // word count and the words follow, so bytes is 8 + 4 x count: 16 for two words, 12 for one.
    uint32_t buffer[130] = {45, 0};
    DeviceEvent event(true, true);
    DeviceOverlapped ov;
    ov.event = &event;
    uint32_t bytes = 0;
    ASSERT_EQ(DeviceIoControl(node, HLC_DRV_INTERRUPT_WAIT, buffer, 8, buffer, 520, &bytes, &ov), kDevicePending);
    EXPECT_FALSE(event.isSet());
    // A non-waiting result query before completion fails with kDeviceErrorIncomplete and leaves
    // the request pending.
    EXPECT_FALSE(DeviceGetOverlappedResult(node, &ov, &bytes, false));
    EXPECT_EQ(DeviceLastError(), kDeviceErrorIncomplete);
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 1);

    BoardSim::instance().postInterruptWords(0, {0x00400003u, 0x80000001u});
    EXPECT_TRUE(event.wait(1000));
    ASSERT_TRUE(DeviceGetOverlappedResult(node, &ov, &bytes, false));
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(buffer[0], 45u);
    EXPECT_EQ(buffer[1], 2u);
    EXPECT_EQ(buffer[2], 0x00400003u);
    EXPECT_EQ(buffer[3], 0x80000001u);

    // Words already queued complete the next wait at once.
    BoardSim::instance().postInterruptWords(0, {7});
    // A word already queued completes the wait at once with kDeviceDone, even though an overlapped
    // block is passed.
    ASSERT_EQ(DeviceIoControl(node, HLC_DRV_INTERRUPT_WAIT, buffer, 8, buffer, 520, &bytes, &ov), kDeviceDone);
    EXPECT_EQ(bytes, 12u);
    EXPECT_EQ(buffer[2], 7u);
    DeviceClose(node);
}

TEST_F(DeviceTest, CancelledRequestNeverTouchesItsBufferAgain)
{
    const DeviceHandle node = OpenNode();
    // The fill pattern makes any later write into the buffer visible at buffer[2].
    std::vector<uint32_t> buffer(130, 0xA5A5A5A5u);
    buffer[0] = 45;
    buffer[1] = 0;
    DeviceEvent event(true, false);
    DeviceOverlapped ov;
    ov.event = &event;
    uint32_t bytes = 0;
    ASSERT_EQ(DeviceIoControl(node, HLC_DRV_INTERRUPT_WAIT, buffer.data(), 8, buffer.data(), 520, &bytes, &ov), kDevicePending);
    // Cancelling signals the event, ends the request as kDeviceErrorCancelled and removes it from
    // the pending count; later words do not reach the buffer, and a second cancel of the same
    // block fails.
    EXPECT_TRUE(DeviceCancelIo(node, &ov));
    EXPECT_TRUE(event.isSet());
    EXPECT_FALSE(DeviceGetOverlappedResult(node, &ov, &bytes, true));
    EXPECT_EQ(DeviceLastError(), kDeviceErrorCancelled);
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 0);
    BoardSim::instance().postInterruptWords(0, {1, 2, 3});
    EXPECT_EQ(buffer[2], 0xA5A5A5A5u);
    EXPECT_FALSE(DeviceCancelIo(node, &ov));
    DeviceClose(node);
}

TEST_F(DeviceTest, CancelRequestOfTheDriverEndsThePendingWait)
{
    const DeviceHandle node = OpenNode();
    uint32_t buffer[130] = {45, 0};
    DeviceEvent event(true, false);
    DeviceOverlapped ov;
    ov.event = &event;
    uint32_t bytes = 0;
    ASSERT_EQ(DeviceIoControl(node, HLC_DRV_INTERRUPT_WAIT, buffer, 8, buffer, 520, &bytes, &ov), kDevicePending);
    // The driver's cancel request carries the same two leading words as the wait ({45, 0}) and
    // needs no output buffer.
    uint32_t cancel[2] = {45, 0};
    EXPECT_EQ(DeviceIoControl(node, HLC_DRV_CANCEL_WAIT, cancel, 8, nullptr, 0, &bytes, nullptr), kDeviceDone);
    EXPECT_FALSE(DeviceGetOverlappedResult(node, &ov, &bytes, true));
    EXPECT_EQ(DeviceLastError(), kDeviceErrorCancelled);
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 0);
    DeviceClose(node);
}

TEST_F(DeviceTest, HeldRequestsCompleteOnRelease)
{
    const DeviceHandle node = OpenNode();
    // The semaphore is signalled once and semaphore checks are held, so the request pends with the
    // count still at 1; releaseHeld completes it, returning the number released, and the check
    // then reports 1 and takes the count to 0.
    BoardSim::instance().signalDriverSemaphore(0, 33);
    BoardSim::instance().holdRequests(HLC_DRV_SEMA_CHECK, true);
    uint32_t word = 33, bytes = 0;
    DeviceEvent event(true, false);
    DeviceOverlapped ov;
    ov.event = &event;
    ASSERT_EQ(DeviceIoControl(node, HLC_DRV_SEMA_CHECK, &word, 4, &word, 4, &bytes, &ov), kDevicePending);
    EXPECT_EQ(BoardSim::instance().driverSemaphore(0, 33), 1u);
    EXPECT_EQ(BoardSim::instance().releaseHeld(), 1);
    ASSERT_TRUE(DeviceGetOverlappedResult(node, &ov, &bytes, true));
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(BoardSim::instance().driverSemaphore(0, 33), 0u);
    DeviceClose(node);
}

TEST_F(DeviceTest, ClosingCancelsPendingRequests)
{
    const DeviceHandle node = OpenNode();
    uint32_t buffer[130] = {45, 0};
    DeviceEvent event(true, false);
    DeviceOverlapped ov;
    ov.event = &event;
    uint32_t bytes = 0;
    ASSERT_EQ(DeviceIoControl(node, HLC_DRV_INTERRUPT_WAIT, buffer, 8, buffer, 520, &bytes, &ov), kDevicePending);
    // Closing a handle with a request pending completes that request, writing
    // kDeviceErrorCancelled into ov.status.
    DeviceClose(node);
    EXPECT_EQ(ov.status, static_cast<uint32_t>(kDeviceErrorCancelled));
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 0);
}

TEST_F(DeviceTest, PageLockingCountsAgainstTheWorkingSetMinimum)
{
    uint32_t minimum = 0, maximum = 0;
    DeviceGetWorkingSet(&minimum, &maximum);
    // Locking 0x40000 bytes fails against a minimum of 0x32000; raising both bounds by 0x42000
    // gives a minimum of 0x74000, which covers it. A partial unlock of 0x1000 fails, and a minimum
    // above the maximum is refused.
    EXPECT_EQ(minimum, 0x32000u);
    EXPECT_EQ(maximum, 0x159000u);
    std::vector<uint8_t> big(0x40000);
    EXPECT_FALSE(DeviceLockPages(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_TRUE(DeviceSetWorkingSet(minimum + 0x42000, maximum + 0x42000));
    EXPECT_TRUE(DeviceLockPages(big.data(), static_cast<uint32_t>(big.size())));
    ASSERT_EQ(BoardSim::instance().lockedRanges().size(), 1u);
    EXPECT_EQ(BoardSim::instance().lockedRanges()[0].second, 0x40000u);
    EXPECT_FALSE(DeviceUnlockPages(big.data(), 0x1000));
    EXPECT_TRUE(DeviceUnlockPages(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_TRUE(BoardSim::instance().lockedRanges().empty());
    EXPECT_FALSE(DeviceSetWorkingSet(0x100000, 0x80000));
}

TEST_F(DeviceTest, DriverFileVersionComesFromTheService)
{
    uint32_t ms = 0, ls = 0;
    EXPECT_TRUE(DeviceGetDriverFileVersion(&ms, &ls));
    EXPECT_EQ(ms, 0x00030002u);
    EXPECT_EQ(ls, 0x00000007u);
    EXPECT_NE(DeviceOpenOwnProcess(), 0u);
    // Only the low 20 bits of the own-process value are compared with the process id.
    EXPECT_EQ(DeviceProcessId() & 0xFFFFFu, DeviceOpenOwnProcess() & 0xFFFFFu);
}

} // namespace
