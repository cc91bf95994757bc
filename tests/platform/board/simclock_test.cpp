// The machine's clock: events at their scheduled virtual times in one order, the Orlo
// timer and scheduled interrupts on that clock, the bus time of accesses, the library's
// clock and sleep on it, and a fresh machine (clock, state) on every configure.
#include "boardsim.h"
#include "device.h"
#include "hwaccess.h"
#include "regmap/driver_requests.h"
#include "regmap/orlo_regs.h"
#include "simclock.h"
#include "simcore.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

using namespace boardsim;

namespace {

Topology VirtualBoard()
{
    Topology t;
    t.clock = ClockMode::Virtual;
    return t;
}

class SimClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BoardSim::instance().configure(VirtualBoard());
        BoardSim::instance().setEventLogging(true);
    }
    void TearDown() override
    {
        if (node_ != kInvalidDevice) DeviceClose(node_);
        BoardSim::instance().configure();
    }
    DeviceHandle Node()
    {
        if (node_ == kInvalidDevice) node_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        return node_;
    }
    uint32_t Registers()
    {
        uint32_t request[5] = {0, 0x11, HLC_REGION_PRIMARY, kOrloRegisterSize, kOrloRegisterOffset};
        uint32_t bytes = 0;
        EXPECT_EQ(DeviceIoControl(Node(), HLC_DRV_MAP, request, 20, request, 20, &bytes, nullptr), kDeviceDone);
        return request[0];
    }
    // Enables a source and pends the interrupt-word wait on it.
    void PendWait(uint32_t source, uint32_t* buffer, DeviceOverlapped* overlapped)
    {
        uint32_t enable[2] = {source, 1};
        uint32_t bytes = 0;
        ASSERT_EQ(DeviceIoControl(Node(), HLC_DRV_SOURCE_ENABLE, enable, 8, enable, 8, &bytes, nullptr), kDeviceDone);
        buffer[0] = source;
        ASSERT_EQ(DeviceIoControl(Node(), HLC_DRV_INTERRUPT_WAIT, buffer, 8, buffer, HLC_WAIT_BUFFER_BYTES, &bytes,
                                  overlapped),
                  kDevicePending);
    }

    DeviceHandle node_ = kInvalidDevice;
};

// Schedules a fixed set of events and returns what ran, with the times.
std::vector<FiredEvent> RunSchedule(std::vector<std::string>* order)
{
    BoardSim& sim = BoardSim::instance();
    sim.configure(VirtualBoard());
    sim.setEventLogging(true);
    sim.after(0.5, "b", [order] { order->push_back("b"); });
    sim.after(0.25, "a", [order] { order->push_back("a"); });
    sim.after(0.5, "c", [order] { order->push_back("c"); });       // same time: after b
    sim.after(2.0, "late", [order] { order->push_back("late"); });
    sim.advance(1.0);
    EXPECT_DOUBLE_EQ(sim.now(), 1.0);
    EXPECT_EQ(*order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(sim.runUntilIdle(), 1);
    EXPECT_DOUBLE_EQ(sim.now(), 2.0);
    return sim.events();
}

TEST_F(SimClockTest, EventsRunAtTheirVirtualTimesInTheSameOrderOnEveryRun)
{
    std::vector<std::string> first, second;
    const std::vector<FiredEvent> one = RunSchedule(&first);
    const std::vector<FiredEvent> two = RunSchedule(&second);
    const std::vector<FiredEvent> expected{{0.25, "a"}, {0.5, "b"}, {0.5, "c"}, {2.0, "late"}};
    EXPECT_EQ(one, expected);
    EXPECT_EQ(two, expected);
    EXPECT_EQ(first, second);
}

TEST_F(SimClockTest, AnEventScheduledByAnEventRunsInTheSameAdvance)
{
    BoardSim& sim = BoardSim::instance();
    std::vector<double> times;
    sim.after(0.1, "first", [&] {
        times.push_back(sim.now());
        sim.after(0.1, "second", [&] { times.push_back(sim.now()); });
    });
    sim.advance(0.3);
    EXPECT_EQ(times, (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(sim.runUntilIdle(), 0);
}

TEST_F(SimClockTest, ScheduledInterruptCompletesThePendedWaitAtItsTime)
{
    BoardSim& sim = BoardSim::instance();
    uint32_t buffer[HLC_WAIT_BUFFER_BYTES / 4] = {};
    DeviceEvent done(true, false);
    DeviceOverlapped overlapped;
    overlapped.event = &done;
    PendWait(40, buffer, &overlapped);
    const double at = sim.now() + 0.003;
    sim.interruptAfter(0.003, 0, 40);
    sim.advance(0.002);
    EXPECT_FALSE(done.isSet());
    sim.advance(0.002);
    ASSERT_TRUE(done.isSet());
    EXPECT_EQ(buffer[1], 1u);
    EXPECT_EQ(buffer[2], (1u << 22) | (1u << 8));   // group 1, bit 8: source 40
    ASSERT_EQ(sim.events().size(), 1u);
    EXPECT_NEAR(sim.events()[0].seconds, at, 1e-12);
    EXPECT_EQ(sim.events()[0].name, "interrupt 40 board 0");
}

TEST_F(SimClockTest, RunningOrloTimerRaisesItsSourceOncePerPeriod)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t regs = Registers();
    uint32_t buffer[HLC_WAIT_BUFFER_BYTES / 4] = {};
    DeviceEvent done(true, false);
    DeviceOverlapped overlapped;
    overlapped.event = &done;
    PendWait(kTimerSourcePrimary, buffer, &overlapped);

    const double start = sim.now();
    HwWrite32(regs, kOrloTimerControl, kTimerControlRun | 50000);   // 1 ms at 50 MHz
    sim.advance(0.0035);
    ASSERT_TRUE(done.isSet());
    EXPECT_EQ(buffer[1], 2u);   // the wait took the first tick's two words; the next ones queue
    EXPECT_EQ(buffer[2], 0x80000000u | (1u << 22) | (1u << 10));   // special word of source 42
    EXPECT_EQ(buffer[3], (1u << 22) | (1u << 10));
    EXPECT_EQ(HwRead32(regs, kOrloInterruptSet) & kInterruptTimer, kInterruptTimer);
    const std::vector<FiredEvent> ticks = sim.events();
    ASSERT_EQ(ticks.size(), 3u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].name, "primary timer");
        EXPECT_NEAR(ticks[i].seconds - start, 0.001 * (i + 1), 1e-5);
    }
    // Stopping the timer cancels the ticks still scheduled.
    HwWrite32(regs, kOrloTimerControl, 0);
    sim.advance(0.01);
    EXPECT_EQ(sim.events().size(), 3u);
}

// One session of the board's own events on a fresh machine: the Orlo timer (100 us
// period), a VM send and a doorbell (each taken 2 us after its write), and an interrupt
// scheduled by the test at 150 us.  Returns the machine's log and, per event, the time
// it was due at as the test worked it out from the moment of the write or schedule.
struct Session {
    std::vector<FiredEvent> log;
    std::vector<double> due;
};

Session RunBoardEvents(uint32_t regs)
{
    BoardSim& sim = BoardSim::instance();
    Session s;
    const double timerStart = sim.now();
    HwWrite32(regs, kOrloTimerControl, kTimerControlRun | 5000);   // 100 us at 50 MHz
    HwWrite32(regs, kOrloVmCommand, 0xC1);
    const double sent = sim.now();
    HwWrite32(regs, kOrloVpControl, kVmControlSend);
    const double rung = sim.now();
    HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell);
    const double scheduled = sim.now();
    sim.interruptAfter(150e-6, 0, 40);
    sim.advance(250e-6 - (sim.now() - timerStart));
    HwWrite32(regs, kOrloTimerControl, 0);
    s.log = sim.events();
    s.due = {rung, sent + 2e-6, timerStart + 100e-6, scheduled + 150e-6, timerStart + 200e-6};
    return s;
}

TEST_F(SimClockTest, TimerTransferAndInterruptEventsRunAtTheirTimesInTheSameOrderOnEveryRun)
{
    BoardSim& sim = BoardSim::instance();
    Session first = RunBoardEvents(Registers());
    DeviceClose(node_);
    node_ = kInvalidDevice;
    sim.configure(VirtualBoard());
    sim.setEventLogging(true);
    Session second = RunBoardEvents(Registers());

    const std::vector<std::string> order{"primary doorbell board 0", "primary VM send", "primary timer",
                                         "interrupt 40 board 0", "primary timer"};
    for (const Session* run : {&first, &second}) {
        ASSERT_EQ(run->log.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(run->log[i].name, order[i]);
            // The write that schedules an event takes one access of bus time itself.
            EXPECT_NEAR(run->log[i].seconds, run->due[i], 1.01e-6);
        }
    }
    // Virtual time: both runs are the same to the nanosecond.
    EXPECT_EQ(first.log, second.log);
}

TEST_F(SimClockTest, AccessesAndRequestsSpendBusTime)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t regs = Registers();
    const double before = sim.now();
    for (int i = 0; i < 1000; ++i) HwRead32(regs, kOrloStatus);
    EXPECT_NEAR(sim.now() - before, 1000 * 1e-6, 1e-9);
    const double mid = sim.now();
    uint32_t word = HLC_INTERFACE_MAGIC, bytes = 0;
    ASSERT_EQ(DeviceIoControl(Node(), HLC_DRV_INTERFACE_CHECK, &word, 4, &word, 4, &bytes, nullptr), kDeviceDone);
    EXPECT_NEAR(sim.now() - mid, 10e-6, 1e-9);
}

TEST_F(SimClockTest, ASleepOfSecondsEndsAtOnceUnderTheVirtualClock)
{
    BoardSim& sim = BoardSim::instance();
    const double before = sim.now();
    bool ran = false;
    sim.after(1.0, "during the sleep", [&] { ran = true; });
    HwSleep(3600.0);   // an hour: slept in real time it would outlast the test's time limit
    EXPECT_TRUE(ran);
    EXPECT_DOUBLE_EQ(sim.now() - before, 3600.0);
    HwSleep(0.0);   // a zero sleep is one scheduler tick
    EXPECT_DOUBLE_EQ(sim.now() - before, 3600.001);
    // Reading the clock takes bus time, so a wait that only polls the clock ends.
    const double t = HwClockSeconds();
    EXPECT_GT(HwClockSeconds(), t);
}

TEST_F(SimClockTest, ConfigureBuildsAFreshMachineWithAFreshClock)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t regs = Registers();
    HwWrite32(regs, kOrloMailbox, 0x1234);
    sim.after(5.0, "never", nullptr);
    sim.advance(1.0);
    sim.configure(VirtualBoard());
    sim.setEventLogging(true);
    EXPECT_DOUBLE_EQ(sim.now(), 0.0);
    EXPECT_TRUE(sim.events().empty());
    EXPECT_EQ(sim.runUntilIdle(), 0);   // the old machine's event went with it
    EXPECT_EQ(sim.orlo(0).reg(kOrloMailbox), 0u);
    EXPECT_FALSE(HwIsWindowAddress(regs));
}

// The event log is off on a new machine; switched on, it keeps the newest events only.
TEST_F(SimClockTest, EventLogIsOffUntilSwitchedOnAndKeepsTheNewestEvents)
{
    BoardSim& sim = BoardSim::instance();
    sim.configure(VirtualBoard());
    sim.after(0.001, "unlogged", nullptr);
    EXPECT_EQ(sim.runUntilIdle(), 1);
    EXPECT_TRUE(sim.events().empty());

    sim.setEventLogging(true);
    constexpr int kEvents = 70000;   // more than the log keeps
    for (int i = 1; i <= kEvents; ++i) sim.after(1e-6 * i, "e" + std::to_string(i), nullptr);
    EXPECT_EQ(sim.runUntilIdle(), kEvents);
    const std::vector<FiredEvent> log = sim.events();
    ASSERT_FALSE(log.empty());
    EXPECT_LT(log.size(), static_cast<size_t>(kEvents));
    EXPECT_EQ(log.back().name, "e" + std::to_string(kEvents));
    EXPECT_EQ(log.front().name, "e" + std::to_string(kEvents + 1 - static_cast<int>(log.size())));
}

TEST_F(SimClockTest, RefusedTopologyLeavesTheCurrentMachineWhole)
{
    BoardSim& sim = BoardSim::instance();
    sim.orlo(0).setReg(kOrloMailbox, 0x5A5A);
    sim.advance(0.5);
    Topology bad = VirtualBoard();
    bad.boards[0].displayChip = true;   // a display chip without the display Orlo
    EXPECT_THROW(sim.configure(bad), std::invalid_argument);
    EXPECT_EQ(sim.orlo(0).reg(kOrloMailbox), 0x5A5Au);
    EXPECT_DOUBLE_EQ(sim.now(), 0.5);
    EXPECT_NE(Registers(), 0u);   // the board device still opens and maps
}

TEST(SimClockFreeRunning, FollowsRealTimeAndRunsEventsOnTheMachinesThread)
{
    BoardSim& sim = BoardSim::instance();
    sim.configure();
    sim.setEventLogging(true);
    const double before = sim.now();
    DeviceEvent ran(true, false);
    sim.after(0.01, "soon", [&] { ran.set(); });
    EXPECT_TRUE(ran.wait(5000)) << "the machine's thread ran no event";
    EXPECT_GE(sim.now() - before, 0.01);
    ASSERT_EQ(sim.events().size(), 1u);
    EXPECT_EQ(sim.events()[0].name, "soon");
    sim.configure();   // stops the old machine's thread
    EXPECT_TRUE(sim.events().empty());
}


// The free-running machine paced to real time: bus time moves it on ahead of real time,
// never further than the lead, however many threads spend it.
class PacedClock : public testing::TestWithParam<int> {};

TEST_P(PacedClock, BusTimeNeverTakesTheMachineFurtherAheadOfRealTimeThanTheLead)
{
    const int threads = GetParam();
    constexpr int kSpends = 20000;   // 20 ms of bus time a thread
    const double start = SimClock::realSeconds();
    SimClock clock(ClockMode::FreeRunning);
    std::mutex machine;   // the machine lock, as every access takes it
    std::vector<std::thread> spenders;
    for (int t = 0; t < threads; ++t)
        spenders.emplace_back([&] {
            for (int i = 0; i < kSpends; ++i) {
                std::lock_guard<std::mutex> lock(machine);
                clock.spend(kAccessNanos);
            }
        });
    for (std::thread& t : spenders) t.join();
    const uint64_t machineTime = clock.nowNanos();
    const double real = SimClock::realSeconds() - start;
    EXPECT_EQ(clock.busNanos(), static_cast<uint64_t>(threads) * kSpends * kAccessNanos);
    EXPECT_LE(static_cast<double>(machineTime), real * 1e9 + static_cast<double>(kLeadNanos));
}

TEST_P(PacedClock, APollLoopWithinTheLeadSeesAllItsBusTime)
{
    SimClock clock(ClockMode::FreeRunning);
    const int polls = GetParam() * 100;   // at most 800 us: within the lead
    for (int i = 0; i < polls; ++i) clock.spend(kAccessNanos);
    EXPECT_GE(clock.nowNanos(), static_cast<uint64_t>(polls) * kAccessNanos);
}
INSTANTIATE_TEST_SUITE_P(Threads, PacedClock, testing::Values(1, 2, 4, 8));

// The machine's thread of a free-running clock of its own: an event scheduled before the
// one it sleeps for wakes it; quiet events run in time order before the next event it
// wakes for, and an access to what one changes waits for it.
class MachinesThread : public testing::Test {
protected:
    SimClock clock{ClockMode::FreeRunning};
    MachineMutex machine;
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> ran;

    void Record(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m);
        ran.push_back(name);
        changed.notify_all();
    }
    // The events that ran once count of them have (bounded wait in real time).
    std::vector<std::string> Ran(size_t count)
    {
        std::unique_lock<std::mutex> lock(m);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return ran.size() >= count; });
        return ran;
    }
    void TearDown() override { clock.stop(); }
};

TEST_F(MachinesThread, AnEventBeforeTheOneItSleepsForWakesIt)
{
    {
        std::lock_guard<MachineMutex> hold(machine);
        clock.schedule(clock.nowNanos() + 60000000000ull, "in a minute", [this] { Record("in a minute"); });
        clock.startThread(machine);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));   // the thread is asleep by now
    {
        std::lock_guard<MachineMutex> hold(machine);
        clock.schedule(clock.nowNanos() + 1000000, "soon", [this] { Record("soon"); });
    }
    EXPECT_EQ(Ran(1), std::vector<std::string>{"soon"});
}

TEST_F(MachinesThread, RunsQuietEventsInTimeOrderBeforeTheNextEventThatIsNot)
{
    constexpr EventScope kQuiet{nullptr, 0, 0, true};
    {
        std::lock_guard<MachineMutex> hold(machine);
        const uint64_t now = clock.nowNanos();
        clock.schedule(now + 2000000, "quiet late", [this] { Record("quiet late"); }, kQuiet);
        clock.schedule(now + 1000000, "quiet early", [this] { Record("quiet early"); }, kQuiet);
        clock.schedule(now + 3000000, "loud", [this] { Record("loud"); });
        clock.startThread(machine);
    }
    EXPECT_EQ(Ran(3), (std::vector<std::string>{"quiet early", "quiet late", "loud"}));
}

TEST_F(MachinesThread, AnAccessToWhatAQuietEventChangesWaitsForItOnceItIsDue)
{
    const int chip = 0;   // stands for the chip whose bytes the event changes
    std::atomic<bool> changedBytes{false};
    uint64_t at = 0;
    {
        std::lock_guard<MachineMutex> hold(machine);
        clock.startThread(machine);
        at = clock.nowNanos() + 100000;
        clock.schedule(at, "quiet", [&] { changedBytes = true; }, EventScope{&chip, 0, 4, true});
    }
    std::unique_lock<MachineMutex> hold(machine);
    while (clock.nowNanos() <= at) {   // real time brings the event due
        hold.unlock();
        std::this_thread::yield();
        hold.lock();
    }
    clock.catchUp(hold, EventScope{&chip, 2, 3});
    EXPECT_TRUE(changedBytes) << "the access saw the chip before the event due";
}

// A semaphore request or an interrupt wait waits only for the due events that may change
// anything; any other request also for a doorbell still to be taken.
TEST(DriverRequestScope, SemaphoreRequestsAndInterruptWaitsDoNotWaitForADoorbellStillToBeTaken)
{
    const int orlo = 0;   // stands for the Orlo whose interrupt registers the doorbell changes
    const EventScope doorbell{&orlo, kOrloInterruptSet, kOrloInterruptSet + 4};
    const EventScope anything{};
    for (const uint32_t code : {HLC_DRV_SEMA_CHECK, HLC_DRV_SEMA_RESET, HLC_DRV_SEMA_SIGNAL, HLC_DRV_INTERRUPT_WAIT}) {
        EXPECT_FALSE(doorbell.covers(Machine::driverRequestScope(code))) << std::hex << code;
        EXPECT_TRUE(anything.covers(Machine::driverRequestScope(code))) << std::hex << code;
    }
    EXPECT_TRUE(doorbell.covers(Machine::driverRequestScope(HLC_DRV_SOURCE_ENABLE)));
}

// The free-running machine of a polling thread: a poll loop sees its bus time or, when
// real time overtakes it, less; a thread that polls never stops the machine's time.
class SimClockPacedTest : public SimClockTest {
protected:
    void SetUp() override
    {
        BoardSim::instance().configure();
        BoardSim::instance().setEventLogging(true);
    }

    // Reads the mailbox until an event kAt of machine time away has changed it; returns
    // the number of reads that saw the change first.
    int ReadsUntilTheEvent()
    {
        const uint32_t regs = Registers();
        BoardSim& sim = BoardSim::instance();
        sim.orlo(0).setReg(kOrloMailbox, 0);
        HwRead32(regs, kOrloMailbox);
        // The loop starts with the machine's time no further ahead of real time than the
        // last reads took it: the polls of the rounds before would otherwise add up to the
        // lead, beyond which bus time no longer moves the machine on.
        std::this_thread::sleep_for(std::chrono::nanoseconds(kLeadNanos));
        sim.after(kAt, "mailbox", [&sim] { sim.orlo(0).setReg(kOrloMailbox, 0x600D); });
        for (int reads = 1; reads <= 100000; ++reads)
            if (HwRead32(regs, kOrloMailbox) == 0x600D) return reads;
        return -1;
    }
    static constexpr double kAt = 300e-6;   // 300 bus times of an access
};

TEST_F(SimClockPacedTest, APollLoopSeesAtMostItsBusTimeOnAnyThreadUnderAnyLoad)
{
    const int expected = static_cast<int>(kAt * 1e6 + 0.5) + 1;   // an access takes 1 us of bus time
    const int onTestThread = ReadsUntilTheEvent();
    EXPECT_GE(onTestThread, 1);
    EXPECT_LE(onTestThread, expected) << "on the test's thread";
    int onThread = 0;
    std::thread([&] { onThread = ReadsUntilTheEvent(); }).join();
    EXPECT_GE(onThread, 1);
    EXPECT_LE(onThread, expected) << "on a thread of its own";

    // Every core kept busy by threads that never touch the bus.
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    for (int round = 0; round < 5; ++round) {
        const int reads = ReadsUntilTheEvent();
        EXPECT_GE(reads, 1) << "under load, round " << round;
        EXPECT_LE(reads, expected) << "under load, round " << round;
    }
    stop = true;
    for (std::thread& t : load) t.join();
}

TEST_F(SimClockPacedTest, APollLoopPastTheLeadStillSeesItsBusTime)
{
    const uint32_t regs = Registers();
    BoardSim& sim = BoardSim::instance();
    for (int i = 0; i < 3000; ++i) HwWrite32(regs, kOrloMailbox, 0);   // writes that use the lead up
    sim.after(kAt, "mailbox", [&sim] { sim.orlo(0).setReg(kOrloMailbox, 0x600D); });
    int reads = 1;
    while (reads < 100000 && HwRead32(regs, kOrloMailbox) != 0x600D) ++reads;
    // An access takes 1 us of bus time; the first reads of a register in a row are not yet a poll.
    EXPECT_LE(reads, static_cast<int>(kAt * 1e6 + 0.5) + 1 + 3);
}

TEST_F(SimClockPacedTest, TheMachinesTimeFlowsWhileAnotherThreadPollsTheBus)
{
    const uint32_t regs = Registers();
    BoardSim& sim = BoardSim::instance();
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop.load(std::memory_order_relaxed)) HwRead32(regs, kOrloMailbox);
    });

    // A wait of the board's own.
    DeviceEvent ran(true, false);
    sim.after(0.005, "in a device wait", [&] { ran.set(); });
    EXPECT_TRUE(ran.wait(5000)) << "the machine's time stood still in a device wait";

    // Any other wait, after the waiting thread has touched the bus itself.
    HwRead32(regs, kOrloMailbox);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    sim.after(0.005, "in a plain wait", [&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; }))
            << "the machine's time stood still while another thread polled";
    }
    stop = true;
    poller.join();
}

// The calling thread's sleeps that blocked so far (its voluntary context switches): a yield
// or a preemption does not count, a nap does.
long Blocked()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// A poll of registers that only events and host writes change sleeps, after its first
// looks, until the event that changes them, in one nap, not for a quarter of its streak or
// the longest nap at a time; a read of the running timer's count, the library's clock, and
// the poll's own writes leave it so.  The quarter's naps would number a dozen in these
// 2.5 ms and naps of 1 ms three; a poll that took its own writes for changes would spin
// through them.
TEST_F(SimClockPacedTest, APollOfRegistersNapsUntilTheEventThatChangesThem)
{
    const uint32_t regs = Registers();
    BoardSim& sim = BoardSim::instance();
    HwWrite32(regs, kOrloTimerControl, 0xFFFFFFFFu);   // running, a period of 21 s
    enum Also { Nothing, ClockRead, OwnWrite };
    for (const Also also : {Nothing, ClockRead, OwnWrite}) {
        sim.orlo(0).setReg(kOrloMailbox, 0);
        sim.after(0.0025, "mailbox", [&sim] { sim.orlo(0).setReg(kOrloMailbox, 0x600D); });
        long naps = 0;
        int looks = 0;
        while (HwRead32(regs, kOrloMailbox) != 0x600D && ++looks < 100000) {
            if (also == ClockRead) HwRead32(regs, kOrloTimerCounter);
            if (also == OwnWrite) HwWrite32(regs, kOrloInterruptClear, 0);
            const long before = Blocked();
            HwSleep(0);
            naps += Blocked() - before;
        }
        EXPECT_LE(looks, 300) << "also " << also;
        EXPECT_LE(naps, 2) << "also " << also;
    }
}

// Another thread's write that comes between a poll's read and its nap ends the nap at once,
// without blocking; a nap that took the change as one still to come would block until an
// event or the longest nap, 1 ms.
TEST_F(SimClockPacedTest, AWriteBetweenAPollsReadAndItsNapEndsTheNapAtOnce)
{
    const uint32_t regs = Registers();
    int blocked = 0;
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> step{0};
        std::thread writer([&] {
            while (step.load() != 1) std::this_thread::yield();
            HwWrite32(regs, kOrloMailbox, 0x600D);
            step = 2;
        });
        HwWrite32(regs, kOrloMailbox, 0);
        // Past the poll's first looks, so that its next sleep is a nap.
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(200)) {
            HwRead32(regs, kOrloMailbox);
            HwSleep(0);
        }
        EXPECT_EQ(HwRead32(regs, kOrloMailbox), 0u);
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        const long before = Blocked();
        HwSleep(0);
        if (Blocked() != before) ++blocked;
        writer.join();
    }
    EXPECT_LE(blocked, 1) << "naps slept through the write";
}

} // namespace

// A zero sleep of a poll on the free-running clock: a yield at first, then naps; a poll
// that only looks between its sleeps naps for a quarter of that streak within its bounds,
// while a thread's separate short waits (a streak that began anew) nap no longer.
TEST(PollNap, AZeroSleepYieldsFirstThenNapsForAQuarterOfTheStreakOfLookingOnlyWithinItsBounds)
{
    const struct {
        uint64_t polled, streak, nap;
    } cases[] = {{49999, 49999, 0},           {50000, 50000, 100000},     {2500000, 2500000, 625000},
                 {60000000000ull, 60000000000ull, 1000000}, {4000000, 30000, 100000}};
    for (const auto& c : cases) EXPECT_EQ(PollNapNanos(c.polled, c.streak), c.nap) << c.polled << " " << c.streak;
}

// An event the thread runs late (a quiet one, at its next wake-up) sees the time it was
// due at, and what it schedules from there runs in the same catch-up at its own time.  The
// quiet event is due 50 ms on: a new thread on a loaded machine may first run milliseconds
// after its start, and one that first looked after the event was due would run it then.
TEST_F(MachinesThread, AnEventRunLateSeesTheTimeItWasDueAtAndWhatItSchedulesFollowsFromThere)
{
    constexpr EventScope kQuiet{nullptr, 0, 0, true};
    uint64_t due = 0, seen = 0, followed = 0, reached = 0;
    {
        std::lock_guard<MachineMutex> hold(machine);
        due = clock.nowNanos() + 50000000;
        clock.schedule(due, "quiet", [&] {
            seen = clock.nowNanos();
            reached = clock.reachedNanos();
            clock.schedule(seen + 200000, "follows", [&] {
                followed = clock.nowNanos();
                Record("follows");
            });
            Record("quiet");
        }, kQuiet);
        clock.schedule(due + 3000000, "loud", [this] { Record("loud"); });
        clock.startThread(machine);
    }
    EXPECT_EQ(Ran(3), (std::vector<std::string>{"quiet", "follows", "loud"}));
    std::lock_guard<MachineMutex> hold(machine);
    EXPECT_EQ(seen, due);
    EXPECT_EQ(followed, due + 200000);
    EXPECT_GE(reached, due + 3000000) << "the quiet event ran when the thread woke for the loud one";
}
