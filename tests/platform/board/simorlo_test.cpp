// The Orlo's machinery on the virtual clock: doorbells taken by the driver after the
// write and delivered as special-then-plain words, the 50 MHz timer, the VM engine's
// sends and the port set-up conversation, and sources raised by a test.
#include "boardsim.h"
#include "device.h"
#include "hwaccess.h"
#include "irqwait.h"
#include "regmap/driver_requests.h"
#include "regmap/orlo_regs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace boardsim;
using boardtest::InterruptWords;
using boardtest::SourceWords;

namespace {

// Builds the concatenation of `times` copies of `words`, so that several deliveries of one source
// can be expected in order. For example, Repeat(SourceWords(42), 2) is source 42's words twice,
// and a `times` of 0 or less gives an empty vector.
std::vector<uint32_t> Repeat(const std::vector<uint32_t>& words, int times)
{
    std::vector<uint32_t> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), words.begin(), words.end());
    return all;
}

// Each test starts on board 0 with only a primary Orlo on the virtual clock. A test may call Use
// again to rebuild the board partway through, and Use drops the old reader and handle first.
class SimOrloTest : public ::testing::Test {
protected:
    void SetUp() override { Use(true, false); }
    void TearDown() override
    {
        // The reader was built on node_, so it is dropped before that handle is closed.
        words_.reset();
        if (node_ != kInvalidDevice) DeviceClose(node_);
        node_ = kInvalidDevice;
        // Reconfiguring with no topology leaves the simulator reset for the next test, whatever
        // Use last set up.
        BoardSim::instance().configure();
    }
    // Each argument maps onto one field of board 0's topology. `silent` gives a VM engine that
    // never ends a send, and `clockOption` makes kStatusVmClockSetup read set. Event logging is
    // switched on so that sim.events() records each taking. The ASSERT_NE here, being fatal inside
    // a void helper, only returns from Use, not from the calling test.
    void Use(bool primary, bool display, bool silent = false, bool clockOption = false,
             ClockMode clock = ClockMode::Virtual)
    {
        words_.reset();
        if (node_ != kInvalidDevice) DeviceClose(node_);
        Topology t;
        t.clock = clock;
        t.boards[0].primaryOrlo = primary;
        t.boards[0].displayOrlo = display;
        t.boards[0].vmSilent = silent;
        t.boards[0].vmClockOption = clockOption;
        BoardSim::instance().configure(t);
        BoardSim::instance().setEventLogging(true);
        node_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(node_, kInvalidDevice);
        words_.reset(new InterruptWords(node_));
    }
    uint32_t Registers(bool display = false)
    {
        // One 20-byte buffer serves as both input and output. The driver writes the mapped base of
        // the chosen Orlo's register window into word 0, and the tests then pass that base to
        // HwRead32 and HwWrite32.
        uint32_t request[5] = {0, 0x11, display ? HLC_REGION_DISPLAY : HLC_REGION_PRIMARY, kOrloRegisterSize,
                               kOrloRegisterOffset};
        uint32_t bytes = 0;
        EXPECT_EQ(DeviceIoControl(node_, HLC_DRV_MAP, request, 20, request, 20, &bytes, nullptr), kDeviceDone);
        EXPECT_NE(request[0], 0u);
        return request[0];
    }
    uint32_t Reg(uint32_t offset, bool display = false) { return BoardSim::instance().orlo(0, display).reg(offset); }

    DeviceHandle node_ = kInvalidDevice;
    std::unique_ptr<InterruptWords> words_;
};

// ---------------------------------------------------------------- doorbells

TEST_F(SimOrloTest, DoorbellIsTakenAfterTheWriteAsSpecialThenPlainWord)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t regs = Registers();
    ASSERT_TRUE(words_->enable(kDoorbellSourcePrimary));
    // What the driver had delivered while the write was being made.
    std::vector<uint32_t> duringWrite{0xFFFFFFFFu};
    // The filter runs while the interrupt-set write is being made and records what had been
    // delivered by then. The 0xFFFFFFFF sentinel makes the emptiness check fail if the filter
    // never ran.
    sim.setWriteFilter([&](HwAccess& a) {
        if (a.offset == kOrloInterruptSet) duringWrite = words_->take();
        return true;
    });
    // With tracing on, the trace must hold exactly the one doorbell write and no other access.
    sim.setTracing(true);
    HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell);
    // The time is sampled after HwWrite32 has returned, so `rung` already includes the write's own
    // duration.
    const double rung = sim.now();
    EXPECT_TRUE(duringWrite.empty());
    EXPECT_TRUE(words_->take().empty());     // not inside the write either
    EXPECT_EQ(Reg(kOrloInterruptSet) & kInterruptDoorbell, kInterruptDoorbell);
    ASSERT_EQ(sim.trace().size(), 1u);
    EXPECT_EQ(sim.trace()[0], Write(HwArea::PrimaryRegs, kOrloInterruptSet, kInterruptDoorbell));

    // Ten microseconds are enough for the machine to take the doorbell. Taking it both delivers
    // source 37 and clears the doorbell bit.
    sim.advance(10e-6);
    EXPECT_EQ(words_->take(), SourceWords(37));
    EXPECT_EQ(Reg(kOrloInterruptSet) & kInterruptDoorbell, 0u);
    // There is exactly one event because Use turned on event logging and only one doorbell was
    // taken.
    ASSERT_EQ(sim.events().size(), 1u);
    EXPECT_EQ(sim.events()[0].name, "primary doorbell board 0");
    // Taken at the machine time of the write, after the write has ended.
    EXPECT_NEAR(sim.events()[0].seconds, rung, 1.01e-6);
}

// A tool that clears a bit of the interrupt register in one step keeps a doorbell the
// library rang before the clear and the machine has not yet taken.
TEST_F(SimOrloTest, ClearingAnotherBitKeepsAPendingDoorbell)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t regs = Registers();
    ASSERT_TRUE(words_->enable(kDoorbellSourcePrimary));
    constexpr uint32_t kToolBit = 0x10;
    // The tool's bit is put straight into the model, so only the doorbell goes through the
    // library's write path.
    sim.orlo(0).setReg(kOrloInterruptSet, kToolBit);
    HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell);
    // The value returned is the register before the clear, and it holds both bits. Afterwards only
    // the pending doorbell remains, and it is still delivered once.
    EXPECT_EQ(sim.orlo(0).clearRegBits(kOrloInterruptSet, kToolBit) & (kToolBit | kInterruptDoorbell),
              kToolBit | kInterruptDoorbell);
    EXPECT_EQ(Reg(kOrloInterruptSet) & (kToolBit | kInterruptDoorbell), kInterruptDoorbell);
    sim.advance(10e-6);
    EXPECT_EQ(words_->take(), SourceWords(37));
}

// On the free-running machine the doorbell is taken on the machine's thread while the
// writer goes on; an access to the interrupt registers waits for it, so it never sees a
// doorbell still pending, and the delivery is made by then.
TEST_F(SimOrloTest, FreeRunningDoorbellIsTakenBeforeTheInterruptRegistersAreReadAgain)
{
    // Two hundred rings are used to catch any ordering slip between the machine's thread and the
    // writer. The mailbox read is an unrelated access made in between.
    Use(true, false, false, false, ClockMode::FreeRunning);
    ASSERT_TRUE(words_->enable(kDoorbellSourcePrimary));
    const uint32_t regs = Registers();
    for (int ring = 0; ring < 200; ++ring) {
        HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell);
        HwRead32(regs, kOrloMailbox);
        ASSERT_EQ(HwRead32(regs, kOrloInterruptSet) & kInterruptDoorbell, 0u) << "ring " << ring;
        ASSERT_EQ(words_->take(), SourceWords(37)) << "ring " << ring;
    }
}

TEST_F(SimOrloTest, AlternateDoorbellRaisesSource33AndDisplayOrloDoorbellsRaise69And65)
{
    BoardSim& sim = BoardSim::instance();
    ASSERT_TRUE(words_->enable(kDoorbellAlternateSourcePrimary));
    // The alternate doorbell is taken as source 33, and with nothing else set the whole register
    // reads 0 afterwards.
    HwWrite32(Registers(), kOrloInterruptSet, kInterruptDoorbellAlternate);
    sim.advance(10e-6);
    EXPECT_EQ(words_->take(), SourceWords(33));
    EXPECT_EQ(Reg(kOrloInterruptSet), 0u);

    // The board now has only a display Orlo, so Registers(true) maps that Orlo's window.
    Use(false, true);
    ASSERT_TRUE(words_->enable(kDoorbellSourceDisplay));
    const uint32_t regs = Registers(true);
    HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell);
    sim.advance(10e-6);
    EXPECT_EQ(words_->take(), SourceWords(69));
    HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbellAlternate);
    sim.advance(10e-6);
    EXPECT_EQ(words_->take(), SourceWords(65));
    EXPECT_EQ(Reg(kOrloInterruptSet, true), 0u);
}

TEST_F(SimOrloTest, DoorbellStaysPendingUntilASourceIsEnabled)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t regs = Registers();
    HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell);
    // Even 10 ms later the bit is still set, because no source is enabled to take it.
    sim.advance(0.01);
    EXPECT_EQ(HwRead32(regs, kOrloInterruptSet) & kInterruptDoorbell, kInterruptDoorbell);   // not taken
    EXPECT_TRUE(words_->take().empty());
    // The library's doorbell wait sees it pending; ringing again changes nothing.
    HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell);
    sim.advance(0.01);
    // The second ring sets a bit that is already set, so the register still holds only the
    // doorbell.
    EXPECT_EQ(Reg(kOrloInterruptSet), kInterruptDoorbell);

    // Once the source is enabled, the doorbell waiting since the first ring is taken within 10 us.
    ASSERT_TRUE(words_->enable(kDoorbellSourcePrimary));
    sim.advance(10e-6);
    EXPECT_EQ(words_->take(), SourceWords(37));   // one doorbell, taken once
    EXPECT_EQ(Reg(kOrloInterruptSet), 0u);
}

TEST_F(SimOrloTest, TwoDoorbellsInARowAreTwoDeliveries)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t regs = Registers();
    ASSERT_TRUE(words_->enable(kDoorbellSourcePrimary));
    for (int i = 0; i < 2; ++i) {
        HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell);
        sim.advance(10e-6);
    }
    EXPECT_EQ(words_->take(), Repeat(SourceWords(37), 2));
    // Both bits at once: the lower source first.
    HwWrite32(regs, kOrloInterruptSet, kInterruptDoorbell | kInterruptDoorbellAlternate | kInterruptTimer);
    sim.advance(10e-6);
    std::vector<uint32_t> both = SourceWords(33);
    for (uint32_t w : SourceWords(37)) both.push_back(w);
    EXPECT_EQ(words_->take(), both);
    EXPECT_EQ(Reg(kOrloInterruptSet), kInterruptTimer);   // other bits stay
}

// ---------------------------------------------------------------- timer

TEST_F(SimOrloTest, TimerCountsDownAt50MHzRaisesItsSourceEachPeriodAndReloads)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t regs = Registers();
    ASSERT_TRUE(words_->enable(kTimerSourcePrimary));
    // 50000 ticks at 50 MHz are 20 ns each, so one period is 1 ms.
    HwWrite32(regs, kOrloTimerControl, kTimerControlRun | 50000);   // 1 ms
    const double start = sim.now();
    // The count at the machine's present time: 50000 less the 20 ns ticks since the start.
    auto expected = [&] {
        // Elapsed time is rounded to the nearest whole tick. The count goes from 50000 down and
        // reloads each period, so exactly at a period's end ticks % 50000 is 0 and the count reads
        // 50000.
        const auto ticks = static_cast<uint64_t>((sim.now() - start) * 50e6 + 0.5);
        return 50000u - static_cast<uint32_t>(ticks % 50000);
    };
    EXPECT_EQ(Reg(kOrloTimerCounter), 50000u);
    sim.advance(200e-6);
    EXPECT_EQ(Reg(kOrloTimerCounter), 40000u);                     // 10000 ticks of 20 ns
    // The read itself takes one microsecond, which is 50 ticks.
    EXPECT_EQ(HwRead32(regs, kOrloTimerCounter), 40000u - 50);     // the read's own microsecond
    EXPECT_TRUE(words_->take().empty());
    EXPECT_EQ(Reg(kOrloInterruptSet), 0u);

    // About 1.201 ms have now passed, roughly 60050 ticks, so the count is near 39950 in the
    // second period. That is above the 39000 floor checked below, and one period's end has been
    // delivered.
    sim.advance(1e-3);   // past the first period's end: reloaded
    EXPECT_EQ(words_->take(), SourceWords(42));
    EXPECT_EQ(Reg(kOrloInterruptSet), kInterruptTimer);
    EXPECT_EQ(Reg(kOrloTimerCounter), expected());
    EXPECT_GT(Reg(kOrloTimerCounter), 50000u - 11000u);
    // After the timer bit is cleared, two more ms cross the period ends at 2 ms and 3 ms, which
    // gives two deliveries.
    HwWrite32(regs, kOrloInterruptClear, kInterruptTimer);
    sim.advance(2e-3);
    EXPECT_EQ(words_->take(), Repeat(SourceWords(42), 2));   // once per period

    // Clearing bit 31 stops the count where it stands.
    HwWrite32(regs, kOrloTimerControl, 50000);
    const uint32_t stopped = Reg(kOrloTimerCounter);
    sim.advance(5e-3);
    EXPECT_EQ(Reg(kOrloTimerCounter), stopped);
    EXPECT_TRUE(words_->take().empty());
    // The test expects runUntilIdle to give 0 once the timer is stopped.
    EXPECT_EQ(sim.runUntilIdle(), 0);
}

TEST_F(SimOrloTest, DisplayOrloTimerRaisesSource74)
{
    BoardSim& sim = BoardSim::instance();
    Use(false, true);
    ASSERT_TRUE(words_->enable(kTimerSourceDisplay));
    // 5000 ticks are 100 us. The 250 us that follow cross the ends at 100 us and 200 us, so source
    // 74 is delivered twice.
    HwWrite32(Registers(true), kOrloTimerControl, kTimerControlRun | 5000);   // 100 us
    sim.advance(250e-6);
    EXPECT_EQ(words_->take(), Repeat(SourceWords(74), 2));
    EXPECT_EQ(sim.events().back().name, "display timer");
}

// ---------------------------------------------------------------- VM engine

TEST_F(SimOrloTest, VmSendSetsAndClearsTheBusyBitAndRaisesCommandDone)
{
    BoardSim& sim = BoardSim::instance();
    // Both Orlos are present so the loop can drive each one through its own window.
    Use(true, true);
    ASSERT_TRUE(words_->enable(kVmDoneSourcePrimary));
    for (bool display : {false, true}) {
        SCOPED_TRACE(display);
        const uint32_t regs = Registers(display);
        HwWrite32(regs, kOrloVmCommand, 0xC1);
        // The busy bit is set as soon as the send bit is written. Nothing is delivered until the
        // machine has had time to end the send.
        HwWrite32(regs, kOrloVpControl, kVmControlSend);
        EXPECT_EQ(Reg(kOrloVpStatus, display) & kVmStatusSendBusy, kVmStatusSendBusy);
        EXPECT_TRUE(words_->take().empty());
        sim.advance(10e-6);
        EXPECT_EQ(HwRead32(regs, kOrloVpStatus) & kVmStatusSendBusy, 0u);
        // The same send completes as source 51 on the primary Orlo and as source 83 on the display
        // Orlo.
        EXPECT_EQ(words_->take(), SourceWords(display ? 83 : 51));
    }
    // Status bits are cleared by writing them.
    const uint32_t regs = Registers();
    BoardSim::instance().orlo(0).setReg(kOrloVpStatus, kVmStatusOverrun | kVmStatusPortReady);
    // Writing a status bit clears only that bit, so the port-ready bit survives.
    HwWrite32(regs, kOrloVpStatus, kVmStatusOverrun);
    EXPECT_EQ(Reg(kOrloVpStatus), kVmStatusPortReady);
}

TEST_F(SimOrloTest, SilentVmEngineNeverEndsASend)
{
    BoardSim& sim = BoardSim::instance();
    Use(true, false, true);
    ASSERT_TRUE(words_->enable(kVmDoneSourcePrimary));
    HwWrite32(Registers(), kOrloVpControl, kVmControlSend);
    // Even two seconds later the busy bit is still set and nothing has been delivered.
    sim.advance(2.0);
    EXPECT_EQ(Reg(kOrloVpStatus) & kVmStatusSendBusy, kVmStatusSendBusy);
    EXPECT_TRUE(words_->take().empty());
}

// The VM port set-up as the library converses with the engine: the reset pulse, the
// search and id steps, the closing send; each send waits for the busy bit to clear.
class VmSetUp {
public:
    // A display base of 0 means there is no display Orlo, and orlos() then returns only the
    // primary.
    VmSetUp(uint32_t primary, uint32_t display) : regs_(primary), display_(display) {}
    // Writes the current command and sets the send bit by read-modify-write. It then polls until
    // the busy bit clears and gives up with false after one second of hardware clock, leaving the
    // send bit set. On success it drops the send bit so that the next send sets it anew, and it
    // counts the send.
    bool send()
    {
        HwWrite32(regs_, kOrloVmCommand, command_);
        HwWrite32(regs_, kOrloVpControl, HwRead32(regs_, kOrloVpControl) | kVmControlSend);
        const double start = HwClockSeconds();
        while (HwRead32(regs_, kOrloVpStatus) & kVmStatusSendBusy)
            if (HwClockSeconds() - start > 1.0) return false;
        HwWrite32(regs_, kOrloVpControl, HwRead32(regs_, kOrloVpControl) & ~kVmControlSend);
        ++sends;
        return true;
    }
    bool acknowledged() { return (HwRead32(regs_, kOrloVpStatus) & kVmStatusStepDone) != 0; }
    // The `cleared` bits are removed before `bits` is added, so a bit in both ends up set. For
    // example, set(0, X) only clears X.
    void set(uint32_t bits, uint32_t cleared) { command_ = (command_ & ~cleared) | bits; }
    // Steps 3 to 6 of the set-up on the first path; false where the library gives -1.
    bool run()
    {
        for (uint32_t r : orlos()) {
            HwWrite32(r, kOrloVpStatus, kVmStatusSendBusy);
            HwWrite32(r, kOrloVtControl, (HwRead32(r, kOrloVtControl) | kVtControlReset) & ~kVtControlContinuous);
            HwWrite32(r, kOrloVtControl, HwRead32(r, kOrloVtControl) & ~kVtControlReset);
        }
        HwWrite32(regs_, kOrloStatus, HwRead32(regs_, kOrloStatus) | kStatusVmResend);
        if (!acknowledged()) return false;
        const uint32_t port = HwRead32(regs_, kOrloVmPort);
        HwWrite32(regs_, kOrloVmPort, 1023);
        command_ = 0;
        set(kVmCommandSetup | 0x80 | kVmCommandStepMark | kVmCommandStepStart,
            kVmCommandData1Valid | kVmCommandData2Valid | kVmCommandStepRepeat | kVmCommandStepStartAlt);
        if (!send()) return false;
        set(kVmCommandStepRepeat, kVmCommandStepMark | kVmCommandStepStart | kVmCommandStepStartAlt);
        // After the set-up send comes a run of 16 repeat sends.
        for (int i = 0; i < 16; ++i)
            if (!send()) return false;
        uint32_t id = 0;
        if (!acknowledged()) {
            set(kVmCommandStepMark | kVmCommandStepRepeat | kVmCommandStepStartAlt, 0);
            for (int i = 0; i < 15 && !acknowledged(); ++i) {
                // Only the code field changes, to 0x80 plus the next id. `id` keeps counting into
                // the second loop, so that loop continues from where the search stopped.
                command_ = (command_ & ~kVmCommandCode) | 0x80 | ++id;
                if (!send()) return false;
                set(0, kVmCommandStepStartAlt);
            }
        }
        set(kVmCommandStepMark | kVmCommandStepRepeat | kVmCommandStepStart, 0);
        bool done = false;
        for (int i = 0; i < 15 && !done; ++i) {
            command_ = (command_ & ~kVmCommandCode) | 0x80 | ++id;
            if (!send()) return false;
            set(0, kVmCommandStepStart);
            done = acknowledged();
        }
        // Giving up after 15 ids without an acknowledgement mirrors the library's -1.
        if (!done) return false;
        // The closing send keeps only the 0x80 code, with setup cleared and mark and repeat set.
        command_ = (command_ & ~(kVmCommandSetup | kVmCommandCode)) | 0x80;
        set(kVmCommandStepMark | kVmCommandStepRepeat, kVmCommandStepStart | kVmCommandStepStartAlt);
        if (!send()) return false;
        set(0, kVmCommandStepMark | kVmCommandStepRepeat);
        HwWrite32(regs_, kOrloVmPort, port);
        // Every Orlo must report port ready, or the set-up fails even though all sends succeeded.
        for (uint32_t r : orlos())
            if (!(HwRead32(r, kOrloVpStatus) & kVmStatusPortReady)) return false;
        for (uint32_t r : orlos()) HwWrite32(r, kOrloVpStatus, kVmStatusSetupAgain);
        return true;
    }
    // Counts only the sends that completed. The test expects 1 + 16 + 2 + 1 = 20 of them.
    int sends = 0;

private:
    // The primary base always comes first, followed by the display base when it is nonzero.
    std::vector<uint32_t> orlos() const
    {
        std::vector<uint32_t> all{regs_};
        if (display_) all.push_back(display_);
        return all;
    }
    uint32_t regs_, display_;
    // The command word is kept between sends and changed piece by piece through set().
    uint32_t command_ = 0;
};

TEST_F(SimOrloTest, VmPortSetUpReachesPortReadyOnOneAndTwoOrlos)
{
    for (bool two : {false, true}) {
        SCOPED_TRACE(two);
        // The clock option is on so that the first path's status reads as checked below.
        Use(true, two, false, true);
        const uint32_t regs = Registers();
        ASSERT_TRUE(words_->enable(kVmDoneSourcePrimary));
        // The first path: no port id yet, port not ready, the clock option set.
        EXPECT_EQ(HwRead32(regs, kOrloVmNodeId) & 0xF, 0u);
        EXPECT_EQ(HwRead32(regs, kOrloVpStatus) & kVmStatusPortReady, 0u);
        EXPECT_EQ(HwRead32(regs, kOrloStatus) & kStatusVmClockSetup, kStatusVmClockSetup);
        // The VM engine is enabled before the set-up starts.
        HwWrite32(regs, kOrloVpControl, HwRead32(regs, kOrloVpControl) | kVmControlEnable);
        VmSetUp setUp(regs, two ? Registers(true) : 0);
        ASSERT_TRUE(setUp.run());
        EXPECT_EQ(setUp.sends, 1 + 16 + 2 + 1);
        EXPECT_EQ(Reg(kOrloVpStatus) & kVmStatusPortReady, kVmStatusPortReady);
        if (two) {
            EXPECT_EQ(Reg(kOrloVpStatus, true) & kVmStatusPortReady, kVmStatusPortReady);
        }
        EXPECT_EQ(Reg(kOrloVmPort), 0u);   // restored
        // Each completed send delivers source 51 once, so there are as many copies as sends.
        EXPECT_EQ(words_->take(), Repeat(SourceWords(51), setUp.sends));
    }
}

TEST_F(SimOrloTest, ClosingSendWithoutAResetPulseLeavesThePortNotReady)
{
    const uint32_t regs = Registers();
    VmSetUp setUp(regs, 0);
    // The closing command is sent without any reset pulse or search beforehand.
    setUp.set(0x80 | kVmCommandStepMark | kVmCommandStepRepeat, 0);
    ASSERT_TRUE(setUp.send());
    EXPECT_EQ(Reg(kOrloVpStatus) & kVmStatusPortReady, 0u);
    // A reset pulse withdraws readiness that a previous set-up gave.
    BoardSim::instance().orlo(0).setReg(kOrloVpStatus, kVmStatusPortReady);
    HwWrite32(regs, kOrloVtControl, kVtControlReset);
    // Readiness stays while the reset is held, and the status changes only when the pulse ends.
    EXPECT_EQ(Reg(kOrloVpStatus), kVmStatusPortReady);   // not before the pulse ends
    HwWrite32(regs, kOrloVtControl, 0);
    EXPECT_EQ(Reg(kOrloVpStatus), kVmStatusStepDone);
}

// ---------------------------------------------------------------- sources raised by a test

TEST_F(SimOrloTest, RaiseSourceDeliversSpecialThenPlainWordOnlyWhileASourceIsEnabled)
{
    BoardSim& sim = BoardSim::instance();
    // With no source enabled, raising one is refused and counted as one dropped interrupt on board
    // 0.
    EXPECT_FALSE(sim.raiseSource(0, 40));
    EXPECT_EQ(sim.droppedInterrupts(0), 1u);
    ASSERT_TRUE(words_->enable(40));
    EXPECT_TRUE(sim.raiseSource(0, 40));
    // 95 - 10 is 85. Each delivery is a pair of words, the first with bit 31 set and then the same
    // word without it.
    EXPECT_TRUE(sim.raiseSource(0, 95 - 10));
    EXPECT_EQ(words_->take(), (std::vector<uint32_t>{0x80000000u | (1u << 22) | (1u << 8), (1u << 22) | (1u << 8),
                                                     0x80000000u | (2u << 22) | (1u << 21), (2u << 22) | (1u << 21)}));
    // These sources and board 3 are refused, and none of the refusals delivers a word.
    for (uint32_t refused : {31u, 54u, 96u, 160u}) EXPECT_FALSE(sim.raiseSource(0, refused)) << refused;
    EXPECT_FALSE(sim.raiseSource(3, 40));   // no such board
    EXPECT_TRUE(words_->take().empty());
}

} // namespace
