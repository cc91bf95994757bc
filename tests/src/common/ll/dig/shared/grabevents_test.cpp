// Start and end of grab and the halt of the standard family, on the grab slot of the
// simulated board's primary Orlo: sync states and counters, the thread's grab count, the
// temporary buffers, remembered starts and halts of own and foreign grabs.
#include "grabevents.h"

#include "../../serve/intservertest.h"
#include "grabimage.h"
#include "thread.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using inttest::kNode;

class GrabEventsTest : public inttest::IntServerTest {
protected:
    void SetUp() override
    {
        inttest::IntServerTest::SetUp();
        if (HasFatalFailure()) return;
        s_ = Header(0);
        mine_ = mpThrAlloc(nullptr, kNode, 0, nullptr);
        other_ = mpThrAlloc(nullptr, kNode, 0, nullptr);
        ASSERT_NE(mine_, nullptr);
        ASSERT_NE(other_, nullptr);
    }
    void TearDown() override
    {
        if (mine_) mp_thr_destroy(mine_);
        if (other_) mp_thr_destroy(other_);
        inttest::IntServerTest::TearDown();
    }

    static uint32_t Word(const MP_THREAD_OBJ_ST* t) { return buftest::W(mp_buf_pointer(t->server.id)); }
    uint32_t& Slot(uint32_t k) { return s_->slot(0, k); }
    // A grab of `count` frames armed as the programming leaves slot 0.
    void Arm(int32_t count, uint32_t sync, const MP_THREAD_OBJ_ST* thread)
    {
        Slot(kSlotRemaining) = static_cast<uint32_t>(count);
        Slot(kSlotRequested) = static_cast<uint32_t>(count);
        Slot(kSlotSyncNext) = sync;
        Slot(kSlotThreadNext) = thread ? Word(thread) : 0;
    }
    void Counted(MP_THREAD_OBJ_ST* t, int32_t count, uint32_t location)
    {
        t->grab.count = count;
        t->grab.location = location;
    }
    // A one-frame grab of `thread`, counted for it and started: its sync object.
    uint32_t Started(MP_THREAD_OBJ_ST* thread, uint32_t location = kLocSdram)
    {
        const uint32_t sync = NewSync();
        Counted(thread, 1, location);
        Arm(1, sync, thread);
        mpPrvUpdateSoG_Std(s_, 0);
        return sync;
    }

    SERVINFO_ST* s_ = nullptr;
    MP_THREAD_OBJ_ST* mine_ = nullptr;
    MP_THREAD_OBJ_ST* other_ = nullptr;
};

// ---- start of grab ---------------------------------------------------------------------

TEST_F(GrabEventsTest, AStartTellsTheArmedSyncObjectAndPutsTheGrabInFlight)
{
    const uint32_t sync = NewSync();
    Arm(1, sync, mine_);
    mpPrvUpdateSoG_Std(s_, 0);
    EXPECT_EQ(Sync(sync)->state, kSyncStarted);
    EXPECT_EQ(Slot(kSlotSyncCurrent), sync);
    EXPECT_EQ(Slot(kSlotThreadCurrent), Word(mine_));
    EXPECT_EQ(Slot(kSlotInFlight), 1u);
    EXPECT_EQ(Slot(kSlotRemaining), 0u);
}

TEST_F(GrabEventsTest, AStartDuringAFlightIsRememberedAndHandledAfterTheEnd)
{
    const uint32_t first = NewSync();
    const uint32_t second = NewSync();
    Counted(mine_, 2, kLocSdram);
    Arm(1, first, mine_);
    mpPrvUpdateSoG_Std(s_, 0);
    Arm(1, second, mine_);
    mpPrvUpdateSoG_Std(s_, 0);
    EXPECT_EQ(Slot(kSlotStartPending), 1u);
    EXPECT_EQ(Sync(second)->state, 0u);   // not told yet

    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Sync(first)->state, kSyncDone);
    // The remembered start put the second grab in flight.
    EXPECT_EQ(Slot(kSlotSyncCurrent), second);
    EXPECT_EQ(Slot(kSlotInFlight), 1u);
    EXPECT_EQ(Slot(kSlotStartPending), 0u);
    EXPECT_EQ(mine_->grab.count, 1);

    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Sync(second)->state, kSyncDone);
    EXPECT_EQ(mine_->grab.count, 0);
    EXPECT_EQ(mine_->grab.location, 0u);
}

// ---- end of grab -------------------------------------------------------------------------

TEST_F(GrabEventsTest, AnEndTellsTheSyncObjectCountsTheThreadDownAndStopsTheEngine)
{
    const uint32_t sync = Started(mine_);
    Slot(kSlotWindowEnd) = 5;
    Trace();
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(Sync(sync)->count, 4);
    EXPECT_EQ(mine_->grab.count, 0);
    EXPECT_EQ(mine_->grab.location, 0u);
    EXPECT_EQ(Slot(kSlotInFlight), 0u);
    const std::vector<uint32_t> controls = Writes(kOrloGrabControl);
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back() & kGctlStop, kGctlStop);
}

// A grab list started for the next grab while this one ended owns the engine: it has
// armed the engine, or is about to, and a stop would leave the list waiting for good.
TEST_F(GrabEventsTest, AnEndLeavesTheEngineToAGrabListThatRuns)
{
    const uint32_t sync = Started(mine_);
    SetReg(kOrloGrabListControl, 3);
    Trace();
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(Slot(kSlotInFlight), 0u);
    for (uint32_t control : Writes(kOrloGrabControl)) EXPECT_EQ(control & kGctlStop, 0u) << control;
    EXPECT_EQ(Reg(kOrloGrabControl) & kGctlStop, 0u);
    SetReg(kOrloGrabListControl, 0);
}

// The last grab of a sequence into host memory waits for the register lists to stop; a
// continuous grab has no last grab, and its lists run on.
TEST_F(GrabEventsTest, AContinuousHostGrabsFrameEndsWithoutWaitingForItsLists)
{
    const uint32_t sync = Started(mine_, kLocHostDma);
    ASSERT_EQ(Slot(kSlotInFlight), 1u);
    // A frame of a continuous sequence in flight, its grab list running.
    Slot(kSlotRemaining) = static_cast<uint32_t>(-1);
    Slot(kSlotRequested) = static_cast<uint32_t>(-1);
    SetReg(kOrloGrabListControl, 3);
    SetReg(kOrloGrabStatus, kGstatInFlight);
    const double start = HwClockSeconds();
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_LT(HwClockSeconds() - start, timeouts_[3]);
    EXPECT_FALSE(Printed("Register lists still running"));
    EXPECT_EQ(Sync(sync)->err.code, 0);
    SetReg(kOrloGrabListControl, 0);
    SetReg(kOrloGrabStatus, 0);
}

TEST_F(GrabEventsTest, ASlotThatKeepsTheCounterLeavesItAlone)
{
    const uint32_t sync = NewSync();
    Counted(mine_, 1, kLocSdram);
    Arm(1, sync, mine_);
    Slot(kSlotSingleNext) = 1;
    mpPrvUpdateSoG_Std(s_, 0);
    Sync(sync)->count = 77;
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(Sync(sync)->count, 77);
}

TEST_F(GrabEventsTest, TheGrabsTemporaryBufferIsFreedOnceAndItsWordCleared)
{
    const uint32_t sync = NewSync();
    const uint32_t tag = NewObject(kBufKindImage, 64);
    Counted(mine_, 1, kLocSdram);
    Arm(1, sync, mine_);
    Slot(kSlotTempBufferNext) = tag;
    mpPrvUpdateSoG_Std(s_, 0);
    EXPECT_EQ(Slot(kSlotTempBuffer), tag);
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Slot(kSlotTempBuffer), 0u);
    // A further end finds nothing to free (the word is clear), and the thread stays at 0.
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Slot(kSlotTempBuffer), 0u);
    EXPECT_EQ(mine_->grab.count, 0);
}

TEST_F(GrabEventsTest, AnEndOfAGrabItsThreadNeverCountedKeepsTheCountAtZero)
{
    const uint32_t sync = NewSync();
    Counted(mine_, 0, kLocSdram);
    Arm(1, sync, mine_);
    mpPrvUpdateSoG_Std(s_, 0);
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(mine_->grab.count, 0);
    EXPECT_EQ(mine_->grab.location, 0u);
    EXPECT_TRUE(Printed("did not count"));
}

// The end of the last grab into host memory stops a grab list that still runs with no
// grab in flight by writing 0, whatever the shadow kept from the host grab that started it.
TEST_F(GrabEventsTest, TheLastHostGrabsEndStopsAListLeftRunningWithZero)
{
    const uint32_t sync = Started(mine_, kLocHostDma);
    intsrv::Shadow(s_, kOrloGrabListControl) = 3;
    SetReg(kOrloGrabListControl, 1);
    Trace();
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Writes(kOrloGrabListControl), std::vector<uint32_t>{0u});
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(Sync(sync)->err.code, 0) << "no time-out";
    EXPECT_EQ(boardsim::BoardSim::instance().strayAccesses(), 0u) << "no list started";
    EXPECT_EQ(mine_->grab.count, 0);
}

TEST_F(GrabEventsTest, TheLastHostGrabsEndWaitsForAVmListThatNeverStopsOnlyTheCommunicationTimeOut)
{
    const uint32_t sync = Started(mine_, kLocHostDma);
    boardsim::BoardSim::instance().setReadFilter([](const boardsim::HwAccess& a) {
        if (a.area == boardsim::HwArea::PrimaryRegs && a.offset == kOrloVmListControl) return 1u;
        return a.value;
    });
    const double start = mp_time_clock(0.0);
    mpPrvUpdateEoG_Std(s_, 0);
    const double waited = mp_time_clock(start);
    boardsim::BoardSim::instance().setReadFilter(nullptr);
    EXPECT_GE(waited, mp_sys_timeout(3));
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(mine_->grab.count, 0);
}

TEST_F(GrabEventsTest, AnEndWithoutAGrabInFlightOnlyCountsTheSequence)
{
    Arm(-1, NewSync(), mine_);
    Counted(mine_, 1, kLocSdram);
    mpPrvUpdateEoG_Std(s_, 0);
    // A continuous grab runs on: nothing ended, the thread still counts it.
    EXPECT_EQ(static_cast<int32_t>(Slot(kSlotRemaining)), -1);
    EXPECT_EQ(Slot(kSlotSequence), 1u);
    EXPECT_EQ(mine_->grab.count, 1);
}

// ---- halt ----------------------------------------------------------------------------------

TEST_F(GrabEventsTest, AHaltThatFindsAnotherThreadsGrabInFlightOnlyMarksIt)
{
    Counted(mine_, 1, kLocSdram);
    Counted(other_, 1, kLocSdram);
    Arm(1, NewSync(), other_);
    mpPrvUpdateSoG_Std(s_, 0);
    // The other thread's frame is being written and the next one is armed.
    intsrv::Set(s_, kOrloGrabControl, kGctlContinuous);
    SetReg(kOrloGrabStatus, kGstatInFlight | kGstatArmed);
    Trace();
    mpPrvHalt_Std(&mine_->server, kHaltNow);
    EXPECT_EQ(Slot(kSlotDeferred) & kDeferHalt, kDeferHalt);
    EXPECT_TRUE(Writes(kOrloGrabControl).empty());
    EXPECT_EQ(other_->grab.count, 1);
}

// A halt between the start of a thread's one-frame grab and the service of its start
// event: the slot still names the thread of the grab that ended before.  The halt is the
// thread's own: the grab ends with its channels and the slot free, and the next grab of
// the other thread runs.
TEST_F(GrabEventsTest, AHaltOfOwnGrabWhoseStartIsNotServedYetEndsIt)
{
    const uint32_t before = Started(other_);
    mpPrvUpdateEoG_Std(s_, 0);
    ASSERT_EQ(Sync(before)->state, kSyncDone);

    const uint32_t mine = NewSync();
    Counted(mine_, 1, kLocSdram);
    Arm(1, mine, mine_);
    SetReg(kOrloGrabStatus, kGstatInFlight | kGstatArmed);
    SetReg(kOrloInterruptSet, kIntEndOfGrab);
    mpPrvHalt_Std(&mine_->server, kHaltNow);
    EXPECT_EQ(Slot(kSlotDeferred) & kDeferHalt, 0u) << "not taken for another thread's grab";
    EXPECT_EQ(Sync(mine)->state, kSyncDone);
    EXPECT_EQ(mine_->grab.count, 0);
    EXPECT_EQ(mine_->grab.location, 0u);
    EXPECT_EQ(Slot(kSlotInFlight), 0u);
    EXPECT_EQ(Reg(kOrloGrabControl) & kGctlStop, kGctlStop) << "the engine is stopped";

    SetReg(kOrloGrabStatus, 0);
    const uint32_t next = Started(other_);
    EXPECT_EQ(Sync(next)->state, kSyncStarted);
    mpPrvUpdateEoG_Std(s_, 0);
    EXPECT_EQ(Sync(next)->state, kSyncDone);
    EXPECT_EQ(other_->grab.count, 0);
    EXPECT_EQ(Slot(kSlotInFlight), 0u);
}

// A halt of a thread's armed one-frame grab while the interrupt register still shows the
// end of the grab before: the stopped engine raises no event, the halt ends the grab.
TEST_F(GrabEventsTest, AHaltOfOwnArmedGrabEndsItWhateverTheLastEndLeftInTheInterruptRegister)
{
    const uint32_t sync = NewSync();
    Counted(mine_, 1, kLocSdram);
    Arm(1, sync, mine_);
    SetReg(kOrloGrabStatus, kGstatArmed);
    SetReg(kOrloInterruptSet, kIntEndOfGrab);
    mpPrvHalt_Std(&mine_->server, kHaltNow);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(mine_->grab.count, 0);
    EXPECT_EQ(Slot(kSlotInFlight), 0u);
    EXPECT_EQ(Reg(kOrloGrabControl) & kGctlStop, kGctlStop) << "the engine is stopped";
}

// A halt now of a thread's one-frame host grab whose list has armed the engine but whose
// frame has not begun: the list is stopped, so no event will come, and the halt ends it.
TEST_F(GrabEventsTest, AHaltOfOwnHostGrabArmedByItsListEndsIt)
{
    const uint32_t sync = NewSync();
    Counted(mine_, 1, kLocHostDma);
    mine_->grab.path = 1;
    Arm(1, sync, mine_);
    SetReg(kOrloGrabListControl, 3);
    SetReg(kOrloGrabStatus, kGstatArmed);
    SetReg(kOrloInterruptSet, 0);
    mpPrvHalt_Std(&mine_->server, kHaltNow);
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u) << "the list is stopped";
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(mine_->grab.count, 0);
    EXPECT_EQ(mine_->grab.location, 0u);
    EXPECT_EQ(Slot(kSlotInFlight), 0u);
    EXPECT_EQ(Slot(kSlotThreadNext), 0u);
}

TEST_F(GrabEventsTest, HaltingOwnContinuousGrabStopsTheEngineAndEndsTheGrab)
{
    const uint32_t sync = NewSync();
    Counted(mine_, 1, kLocSdram);
    Arm(-1, sync, mine_);
    intsrv::Set(s_, kOrloGrabControl, kGctlContinuous);
    SetReg(kOrloGrabStatus, 0);
    mpPrvHalt_Std(&mine_->server, kHaltNow);
    EXPECT_EQ(Reg(kOrloGrabControl) & (kGctlStop | kGctlContinuous), kGctlStop);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(mine_->grab.count, 0);
    EXPECT_EQ(mine_->grab.location, 0u);
}

TEST_F(GrabEventsTest, AHaltOfAThreadWithoutAGrabTouchesNoRegister)
{
    Trace();
    mpPrvHalt_Std(&mine_->server, kHaltNow);
    EXPECT_TRUE(Writes(kOrloGrabControl).empty());
    EXPECT_EQ(mine_->grab.haltCount, 0);
}

// Mode 5 counts a halt for the thread and signals its halt semaphore once, with or without
// VM transfers; a halt now (mode 1) leaves neither behind.
TEST_F(GrabEventsTest, AQuietHaltCountsAndSignalsOnceWithoutVmTransfers)
{
    ASSERT_EQ(mine_->grab.vmXfer, 0u);
    mpPrvHalt_Std(&mine_->server, kHaltNow);
    EXPECT_EQ(mine_->grab.haltCount, 0);
    EXPECT_EQ(TaskCheckSema(mine_->grab.haltSema), 0);
    mpPrvHalt_Std(&mine_->server, kHaltNowQuiet);
    EXPECT_EQ(mine_->grab.haltCount, 1);
    EXPECT_EQ(TaskCheckSema(mine_->grab.haltSema), 1);
    EXPECT_EQ(TaskCheckSema(mine_->grab.haltSema), 0) << "signalled once";
    mine_->grab.haltCount = 0;
}

uint32_t g_stoppedSlot = 99;
int g_stops = 0;
void RecordStop(SERVINFO_ST*, uint32_t slot)
{
    g_stoppedSlot = slot;
    ++g_stops;
}
bool NeverActive(SERVINFO_ST*, uint32_t) { return false; }

TEST_F(GrabEventsTest, TheEndOfAGrabWithADeferredHaltStopsTheFamilysEngineOnce)
{
    const uint32_t sync = Started(other_);
    ASSERT_EQ(Slot(kSlotInFlight), 1u);
    Slot(kSlotDeferred) |= kDeferHalt;
    g_stops = 0;
    g_stoppedSlot = 99;
    mpPrvUpdateEoG_With(s_, 0, NeverActive, RecordStop);
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(g_stoppedSlot, 0u);
    EXPECT_EQ(Slot(kSlotDeferred) & kDeferHalt, 0u);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    // Without a deferred halt the family's stop is not asked for.
    Arm(1, NewSync(), nullptr);
    mpPrvUpdateSoG_Std(s_, 0);
    mpPrvUpdateEoG_With(s_, 0, NeverActive, RecordStop);
    EXPECT_EQ(g_stops, 1);
}

// A family whose every stop finds the grab in flight again with another deferred halt: the
// nested end runs stop at the third.
void StopAndDeferAgain(SERVINFO_ST* s, uint32_t slot)
{
    RecordStop(s, slot);
    s->slot(slot, kSlotInFlight) = 1;
    s->slot(slot, kSlotDeferred) |= kDeferHalt;
}

TEST_F(GrabEventsTest, DeferredHaltsThatKeepComingEndAfterThreeNestedRuns)
{
    Arm(1, NewSync(), nullptr);
    mpPrvUpdateSoG_Std(s_, 0);
    Slot(kSlotDeferred) |= kDeferHalt;
    g_stops = 0;
    mpPrvUpdateEoG_With(s_, 0, NeverActive, StopAndDeferAgain);
    EXPECT_EQ(g_stops, 3);
}

// An overrun reported at every pass: the end of grab gives up after its passes, each of
// which counts one frame in its body and one in the start it asks for again.
TEST_F(GrabEventsTest, OverrunsThatNeverStopEndTheEndOfGrabAfterItsPasses)
{
    Arm(1000, NewSync(), nullptr);
    boardsim::BoardSim::instance().setReadFilter([](const boardsim::HwAccess& a) {
        return a.area == boardsim::HwArea::PrimaryRegs && a.offset == kOrloGrabStatus ? a.value | 1u : a.value;
    });
    mpPrvUpdateEoG_Std(s_, 0);
    boardsim::BoardSim::instance().setReadFilter(nullptr);
    EXPECT_EQ(static_cast<int32_t>(Slot(kSlotRemaining)), 1000 - 2 * kEogMaxPasses);
}

// ---- events owed by a halted grab ------------------------------------------------------------

struct OwedCase {
    int32_t mode;
    bool startSeen, endSeen, inFlight, continuous, wasEndless, extraEnd;
    bool start, end, extra, repeat;
};

void ExpectOwed(const OwedCase& c)
{
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " B12 " << c.startSeen << " B13 " << c.endSeen << " F "
                                    << c.inFlight << " C " << c.continuous << " W " << c.wasEndless << " X "
                                    << c.extraEnd);
    const HALT_OWED o =
        mpPrvHaltOwed(c.mode, c.startSeen, c.endSeen, c.inFlight, c.continuous, c.wasEndless, c.extraEnd);
    EXPECT_EQ(o.start, c.start);
    EXPECT_EQ(o.end, c.end);
    EXPECT_EQ(o.extraEnd, c.extra);
    EXPECT_EQ(o.repeat, c.repeat);
}

TEST(HaltOwed, EachCombinationOfSeenEventsOwesItsEvents)
{
    const OwedCase cases[] = {
        // mode     B12    B13    F      C      W      X      start  end    X out  repeat
        // Neither event seen: the start is owed only when the grab had not begun, was
        // extended or was endless.
        {kHaltNow, false, false, false, false, false, false, true, true, false, false},
        {kHaltNow, false, false, true, false, false, false, false, true, false, false},
        {kHaltNow, false, false, true, true, false, true, true, true, true, false},
        {kHaltNow, false, false, true, false, true, false, true, true, false, false},
        {kHaltAtEnd, false, false, false, false, false, false, true, true, false, false},
        // A halt at the end of an endless grab with neither event defers a repeat.
        {kHaltAtEnd, false, false, true, true, true, false, false, false, false, true},
        {kHaltAtEnd, false, false, false, false, true, false, false, false, false, true},
        // Only the end seen: the start for the extra end, the end for an extra or endless one.
        {kHaltNow, false, true, true, true, false, true, true, true, false, false},
        {kHaltNow, false, true, true, false, false, false, false, false, false, false},
        {kHaltNow, false, true, false, false, true, false, false, true, false, false},
        {kHaltAtEnd, false, true, true, true, true, false, false, true, false, false},
        // Both seen: the end alone, none for a continuous grab halted at its end.
        {kHaltNow, true, true, true, true, true, true, false, true, false, false},
        {kHaltNow, true, true, false, false, false, false, false, true, false, false},
        {kHaltAtEnd, true, true, true, true, true, false, false, false, false, false},
        {kHaltAtEnd, true, true, false, false, false, false, false, true, false, false},
        // Only the start seen: the end, and the extra end kept.
        {kHaltNow, true, false, true, true, false, true, false, true, true, false},
        {kHaltAtEnd, true, false, false, false, false, false, false, true, false, false},
    };
    for (const OwedCase& c : cases) ExpectOwed(c);
}

TEST(HaltOwed, NothingIsOwedToAHaltAtTheEndOfASingleGrabInFlightOrToAnotherMode)
{
    for (bool b12 : {false, true})
        for (bool b13 : {false, true}) {
            ExpectOwed({kHaltAtEnd, b12, b13, true, false, false, false, false, false, false, false});
            ExpectOwed({kHaltAtEnd, b12, b13, true, false, true, false, false, false, false, false});
            ExpectOwed({0, b12, b13, false, false, false, false, false, false, false, false});
            ExpectOwed({kHaltNowQuiet, b12, b13, true, true, true, false, false, false, false, false});
        }
}

}  // namespace
