// Pixel clock and line-lock PLL: the timer-1 measurement, the lock waits, the relock
// decision, the start procedures, the ICS1522 and ICD2061A loaders and the final lock.
// The measured clock comes from a read filter that plays the module's counter: register 3
// answers the count in kHz and timer 1 reports busy for a few polls, then idle.
#include "../chipsfixture.h"

#include "analog.h"
#include "hlc_errors.h"
#include "hwlock.h"
#include "pll.h"
#include "reqres.h"

#include <algorithm>
#include <memory>
#include <string>

using namespace cam0;
using chipsfixture::Get;
using chipsfixture::Set;

namespace {

// Scripted result of the module's clock counter. Each measurement reads counts[measurement], and
// the index is clamped to the last entry. With {1000, 1000, 13500}, the third and every later
// measurement read 13500. An empty list reads 0.
struct Counter {
    std::vector<uint32_t> counts;  // one per measurement; the last one repeats
    size_t measurement = 0;
    // Polls of DIG_T1CTL's high lane in the current measurement. The write filter resets it to 0
    // when a measurement ends.
    uint32_t t1Reads = 0;
    // When set, timer 1 reports busy on every poll, so the measurement window never closes.
    bool neverIdle = false;
    uint32_t current() const { return counts.empty() ? 0 : counts[std::min(measurement, counts.size() - 1)]; }
};

class PllTest : public chipsfixture::GrabModuleTest {
protected:
    // Installs filters that replace the module's counter, then sets the live user clock to 10 MHz.
    // With that clock already set, a measurement has no clock to reprogram.
    void SetUp() override
    {
        chipsfixture::GrabModuleTest::SetUp();
        // Without the base fixture's board there are no filters to install.
        if (HasFatalFailure()) return;
        counter_ = std::make_shared<Counter>();
        // The lambdas share the Counter by shared_ptr. Tests can change counts after SetUp, and
        // the filters see the change.
        auto c = counter_;
        boardsim::BoardSim::instance().setWriteFilter([c](boardsim::HwAccess& a) {
            // A write of DIG_PSGCFG's high lane that leaves test mode ends one measurement.
            if (a.area == boardsim::HwArea::PrimaryPort && a.op == boardsim::HwOp::Write &&
                a.offset == grabregs::PortLow(grabregs::DIG_PSGCFG) && !(a.value & 0x10) && c->t1Reads) {
                ++c->measurement;
                c->t1Reads = 0;
            }
            return true;
        });
        boardsim::BoardSim::instance().setReadFilter([c](const boardsim::HwAccess& a) -> uint32_t {
            if (a.area != boardsim::HwArea::PrimaryPort || a.op != boardsim::HwOp::Read) return a.value;
            // Each register spans 16 bytes of the port. Offsets 8 to 15 are its high lane.
            const uint32_t reg = a.offset / 16;
            const bool high = (a.offset % 16) >= 8;
            // The count is split over the two lanes. For example, 13500 (0x34BC) reads 0xBC from
            // the low lane and 0x34 from the high lane.
            if (reg == grabregs::kVerticalCounter) return high ? (c->current() >> 8) & 0xFF : c->current() & 0xFF;
            if (reg == grabregs::DIG_T1CTL && high) {
                // Reads 0, 1 and 2 of each group of four report busy and read 3 reports idle. The
                // window therefore closes on the fourth poll.
                const bool busy = c->neverIdle || (c->t1Reads++ % 4) < 3;
                return busy ? 0x80 : 0x00;
            }
            return a.value;
        });
        mpPrvDigPut(nullptr, INFO_USRCLK0, 0xFFFFFFFFu, 10000000, false);
    }
    void TearDown() override
    {
        // Filters are removed before the base teardown, so they cannot reach into a board that is
        // being torn down.
        boardsim::BoardSim::instance().setReadFilter(nullptr);
        boardsim::BoardSim::instance().setWriteFilter(nullptr);
        chipsfixture::GrabModuleTest::TearDown();
    }

    void Counts(std::vector<uint32_t> counts) { counter_->counts = std::move(counts); }
    // Measurements made: writes of DIG_PSGCFG that enter test mode.
    static size_t Measurements()
    {
        // Values returns the logged writes of the register. Only writes with bit 4 (0x10) set
        // count as the start of a measurement.
        const std::vector<uint16_t> v = Values(grabregs::DIG_PSGCFG);
        return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](uint16_t x) { return (x & 0x10) != 0; }));
    }
    // Writes the live record with an all-ones mask, so the whole value is replaced.
    static void LiveSet(uint32_t offset, uint32_t value) { mpPrvDigPut(nullptr, offset, 0xFFFFFFFFu, value, false); }

    std::shared_ptr<Counter> counter_;
};

// A resource that gives mp_dig_set_pll somewhere to record its warnings. err is zero-initialised,
// so no error is recorded yet.
MP_RESOURCE_ST Resource()
{
    MP_RESOURCE_ST r{};
    r.node = chipsfixture::kNode;
    r.name = "CamAlloc";
    return r;
}

} // namespace

// ---- measurement ----------------------------------------------------------------------------

TEST_F(PllTest, CountsWithinHalfAPercentOf13500Pass)
{
    // A 0.5 % window around 13500 is ±67.5. 13433 and 13567 are 67 away and pass; 13432 and 13568
    // are 68 away and fail.
    for (uint32_t count : {13433u, 13500u, 13567u}) {
        Counts({count});
        uint32_t measured = 0;
        EXPECT_EQ(mp_dig_pclk_ok(13500, 0.5, &measured), 1) << count;
        EXPECT_EQ(measured, count);
    }
    for (uint32_t count : {13432u, 13568u}) {
        Counts({count});
        uint32_t measured = 0;
        EXPECT_EQ(mp_dig_pclk_ok(13500, 0.5, &measured), 0) << count;
        EXPECT_EQ(measured, count) << "the count is reported also when it fails";
    }
}

TEST_F(PllTest, CountAbove65000FailsEvenWhenTheWindowEndsInTime)
{
    Counts({65001});
    // The preset value 7 shows whether the function wrote the count at all.
    uint32_t measured = 7;
    EXPECT_EQ(mp_dig_pclk_ok(65001, 0.5, &measured), 0);
    // A count above 65000 fails before any count is stored, so the caller's value survives. A
    // count of exactly 65000 still passes.
    EXPECT_EQ(measured, 7u) << "no count read after an overflow";
    Counts({65000});
    EXPECT_EQ(mp_dig_pclk_ok(65000, 0.5, &measured), 1);
}

TEST_F(PllTest, WindowThatNeverClosesFailsAfterATenthOfASecond)
{
    Counts({13500});
    counter_->neverIdle = true;
    const double start = mp_time_clock(0.0);
    EXPECT_EQ(mp_dig_pclk_ok(13500, 0.5, nullptr), 0);
    const double spent = mp_time_clock(start);
    // The bounds bracket a wait of a tenth of a second with room for scheduling delay.
    EXPECT_GE(spent, 0.1);
    EXPECT_LT(spent, 0.2);
}

TEST_F(PllTest, ExpectedClockOfZeroIsNeverMet)
{
    Counts({0});
    uint32_t measured = 5;
    // The count is still written (0) even though the expected clock of zero can never be met.
    EXPECT_EQ(mp_dig_pclk_ok(0, 0.5, &measured), 0);
    EXPECT_EQ(measured, 0u);
    // With no pixel clock in the record, the inquiry still returns 0 and reports 0 MHz.
    LiveSet(INFO_PIXCLK, 0);
    double mhz = 1.0;
    EXPECT_EQ(mp_dig_get_pclk(&mhz), 0);
    EXPECT_EQ(mhz, 0.0);
}

TEST_F(PllTest, MeasurementPutsBackEveryRegisterItChanged)
{
    Counts({13500});
    // Every register the measurement touches is given a known value first, so each one can be
    // checked after it is put back.
    LiveSet(DIG_VTOTAL, 525);
    LiveSet(DIG_T1SCNT, 100);
    LiveSet(DIG_EXP1S, 50);
    LiveSet(DIG_T1CTL, 0x0040);
    LiveSet(DIG_PSGCFG, 0x0001);
    ASSERT_EQ(mp_dig_pclk_ok(13500, 0.5, nullptr), 1);
    EXPECT_EQ(Live(DIG_VTOTAL)->value & 0xFFFF, 525u);
    // Grab().reg reads the simulated module register, not the record. These lines check the
    // hardware side of the restore.
    EXPECT_EQ(Grab().reg(grabregs::DIG_VTOTAL), 525);
    EXPECT_EQ(Grab().reg(grabregs::DIG_T1SCNT), 100);
    EXPECT_EQ(Grab().reg(grabregs::DIG_EXP1S), 50);
    EXPECT_EQ(Grab().reg(grabregs::DIG_PSGCFG), 0x0001) << "test mode off again";
    const std::vector<uint16_t> vt = Values(grabregs::DIG_VTOTAL);
    ASSERT_FALSE(vt.empty());
    EXPECT_EQ(vt.front(), 0xFFFF) << "the vertical counter runs free during the window";
    const std::vector<uint16_t> t1 = Values(grabregs::DIG_T1SCNT);
    // 20000 must appear among the timer-1 start counts written during the window.
    EXPECT_NE(std::find(t1.begin(), t1.end(), 20000), t1.end());
    EXPECT_TRUE(Grab().icdWords().empty()) << "the user clock already runs at 10 MHz";
}

TEST_F(PllTest, MeasurementRunsTheUserClockAt10MHzAndBack)
{
    Counts({13500});
    // A user clock other than 10 MHz forces the measurement to reprogram it, and then to put it
    // back afterwards.
    LiveSet(INFO_USRCLK0, 25000000);
    ASSERT_EQ(mp_dig_pclk_ok(13500, 0.5, nullptr), 1);
    std::vector<uint32_t> words;
    // Bits 21 to 23 of a clock word hold its address. Address 0 keeps only the user-clock words,
    // and the low 24 bits are compared.
    for (uint32_t w : Grab().icdWords())
        if (((w >> 21) & 7) == 0) words.push_back(w & 0xFFFFFF);
    // Expected sequence: the fixed word mpPrvDefaultFreq returns, then the word for 25 MHz
    // recomputed with mp_dig_calc_icd2061.
    const std::vector<uint32_t> expected = {0x011155BDu & 0xFFFFFF, mp_dig_calc_icd2061(0, 25000, 0) & 0xFFFFFF};
    EXPECT_EQ(words, expected);
    EXPECT_EQ(mpPrvDefaultFreq(), 0x011155BDu);
    EXPECT_EQ(Live(kUsrClkWordSlot)->value, mp_dig_calc_icd2061(0, 25000, 0));
}

TEST_F(PllTest, PixelClockInquiryAnswersMegahertz)
{
    LiveSet(INFO_PIXCLK, 13500000);
    // 13510 kHz is 0.074 % from the expected 13500 kHz, inside the window, so the inquiry answers
    // the measured 13.51 MHz.
    Counts({13510});
    double mhz = 0;
    EXPECT_EQ(mp_dig_get_pclk(&mhz), 0);
    EXPECT_DOUBLE_EQ(mhz, 13.51);
    // Outside the window the status is still 0, but the answer is 0 MHz instead of the measured
    // clock.
    Counts({13600});  // 0.74 % off
    EXPECT_EQ(mp_dig_get_pclk(&mhz), 0);
    EXPECT_EQ(mhz, 0.0);
}

// ---- lock waits ---------------------------------------------------------------------------------

TEST_F(PllTest, LockWaitTries21TimesWithPausesBetween)
{
    // A count that never reaches the target forces the full number of tries.
    Counts({1000});
    const double start = mp_time_clock(0.0);
    EXPECT_EQ(mp_dig_wait_pll_lock(13500), -1);
    EXPECT_EQ(Measurements(), 21u);
    // Twenty-one tries leave twenty pauses of at least 0.04 s each.
    EXPECT_GE(mp_time_clock(start), 20 * 0.04);

    // The log and the measurement index are reset together. The second wait then starts at
    // counts[0] and counts only its own writes.
    Grab().clearLog();
    counter_->measurement = 0;
    Counts({1000, 1000, 13500});
    EXPECT_EQ(mp_dig_wait_pll_lock(13500), 0);
    EXPECT_EQ(Measurements(), 3u);
}

TEST_F(PllTest, NewLockWaitTriesTenTimesAndReportsTheLastCount)
{
    // The eleventh count (1010) is there to show that the tenth try is the last one made.
    Counts({1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010});
    uint32_t measured = 0;
    const double start = mp_time_clock(0.0);
    EXPECT_EQ(mp_dig_wait_pll_lock_new(13500, 0.001, 1.0, &measured), -4);
    EXPECT_EQ(Measurements(), 10u);
    // The tenth count is counts[9], 1009. It is reported even though the wait failed.
    EXPECT_EQ(measured, 1009u);
    // Nine pauses between ten tries. A line of 0.001 s gives a pause of ten lines, 0.01 s.
    EXPECT_GE(mp_time_clock(start), 9 * 0.01);
}

TEST_F(PllTest, NewLockWaitPausesAreTenLinesUpToTheCommunicationTimeOut)
{
    Counts({1000});
    uint32_t measured = 0;
    double start = mp_time_clock(0.0);
    // A slow line of 0.2 s pauses 2 s between tests.
    EXPECT_EQ(mp_dig_wait_pll_lock_new(13500, 0.2, 1.0, &measured), -4);
    EXPECT_GE(mp_time_clock(start), 9 * 2.0);
    start = mp_time_clock(0.0);
    // A line time this large makes ten lines exceed the communication time-out, so each pause is
    // capped at mp_sys_timeout(3).
    EXPECT_EQ(mp_dig_wait_pll_lock_new(13500, 1.0e9, 1.0, &measured), -4);
    EXPECT_GE(mp_time_clock(start), 9 * mp_sys_timeout(3));
    // The upper bound confirms the cap is actually applied and not just exceeded.
    EXPECT_LT(mp_time_clock(start), 9 * mp_sys_timeout(3) + 2.0);
}

// ---- relock decision ----------------------------------------------------------------------------------

// Against a live PLL (source 1) locked at 13.5 MHz with a line of 858 clocks: a record clock
// and line within a tenth keep the lock; another source or a live PLL that is off do not.
TEST_F(PllTest, RelockDecisionAgainstTheLiveClockLineAndSource)
{
    const struct {
        const char* what;
        uint32_t liveGrabCtl, grabCtl, pixClk, hTotal;
        int relock;
    } cases[] = {
        {"9 % higher", 0x9000, 0x9000, 13500000 * 109 / 100, 858, 0},
        {"11 % higher", 0x9000, 0x9000, 13500000 * 111 / 100, 858, 1},
        {"line 11 % shorter", 0x9000, 0x9000, 13500000, 858 * 89 / 100, 1},
        {"another PLL source", 0x9000, 0xA000, 13500000, 858, 1},
        {"the record does not use the PLL", 0x9000, 0x1000, 13500000, 858, 0},
        {"live PLL off", 0x1000, 0x9000, 13500000, 858, 1},
    };
    // Live registers are set again and a fresh record is made for each case. No case can inherit
    // state from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveSet(DIG_GRABCTL, c.liveGrabCtl);
        LiveSet(INFO_PIXCLK, 13500000);
        LiveSet(DIG_HTOTAL, 858);
        auto cam = chipsfixture::NewRecord();
        Set(cam.get(), DIG_GRABCTL, c.grabCtl);
        Set(cam.get(), INFO_PIXCLK, c.pixClk);
        Set(cam.get(), DIG_HTOTAL, c.hTotal);
        // relock starts at 0, so a 1 can only come from prelock.
        int relock = 0;
        prelock(cam.get(), &relock);
        EXPECT_EQ(relock, c.relock);
    }
}

TEST_F(PllTest, NewPathRelocksOnIcsOrTimingChanges)
{
    auto cam = chipsfixture::NewRecord();
    // INFO_MISC 0x100 selects the path this test is named for. All other record fields stay at
    // their defaults, so the record matches the live state.
    Set(cam.get(), INFO_MISC, 0x100);
    int relock = 0;
    prelock(cam.get(), &relock);
    EXPECT_EQ(relock, 0) << "everything equal";

    Set(cam.get(), ICS1522REG(4), 7);
    prelock(cam.get(), &relock);
    EXPECT_EQ(relock, 1);

    // relock is cleared before each check, so a 1 left by the previous case cannot pass for a new
    // decision.
    relock = 0;
    Set(cam.get(), ICS1522REG(4), 0);
    Set(cam.get(), DIG_GRABCTL, 0x2000);
    Set(cam.get(), DIG_HTOTAL, 900);
    prelock(cam.get(), &relock);
    EXPECT_EQ(relock, 1) << "source changed and line length differs";

    relock = 0;
    // Once SICS1522REG(5) bit 0 is set, the earlier source and line-length differences no longer
    // cause a relock.
    Set(cam.get(), SICS1522REG(5), 1);
    prelock(cam.get(), &relock);
    EXPECT_EQ(relock, 0) << "with the prelock bit only DIG_GPCTL counts";
    Set(cam.get(), DIG_GPCTL, 4);
    prelock(cam.get(), &relock);
    EXPECT_EQ(relock, 1);
}

// ---- start procedures and loaders ---------------------------------------------------------------------

TEST_F(PllTest, FirstStartLoadsThePrelockTimingAndIcsSet)
{
    auto cam = chipsfixture::NewRecord();
    // Distinct values in the prelock (S-prefixed) fields show which registers the start procedure
    // copies into the module.
    Set(cam.get(), SDIG_T2SCNT, 111);
    Set(cam.get(), SDIG_EXP2S, 22);
    Set(cam.get(), SDIG_HTOTAL, 1000);
    Set(cam.get(), SDIG_GRABCTL, 0x9000);
    Set(cam.get(), SDIG_HSSYNC, 5);
    Set(cam.get(), SDIG_HEPLLF, 66);
    for (uint32_t r = 0; r < 7; ++r) Set(cam.get(), SICS1522REG(r), 100 + r);
    mp_dig_start_pll(cam.get());
    EXPECT_EQ(Grab().reg(grabregs::DIG_T2SCNT), 111);
    EXPECT_EQ(Grab().reg(grabregs::DIG_EXP2S), 22);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 1000);
    EXPECT_EQ(Grab().reg(grabregs::DIG_GRABCTL), 0x9000);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HSSYNC), 5);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HEPLLF), 66);
    EXPECT_EQ(Grab().reg(grabregs::DIG_T2CTL) & 0xF0, 0x60) << "bit 4 clear, 5 and 6 set, 7 clear";
    // The mask 0xB0 checks bits 4, 5 and 7: bits 5 and 7 set, bit 4 clear.
    EXPECT_EQ(Grab().reg(grabregs::DIG_MISCTL) & 0xB0, 0xA0);
    EXPECT_EQ(Values(grabregs::DIG_SRSCTL), (std::vector<uint16_t>{0x0200, 0x0000})) << "bit 9 pulsed";
    for (int r = 0; r < 7; ++r) EXPECT_EQ(Grab().ics1522(r), 100 + r) << r;
    // The start also mirrors the loaded chip register into the live record.
    EXPECT_EQ(Live(ICS1522REG(6))->value, 106u);
}

TEST_F(PllTest, SecondStartUsesTheFixedSetAndLeavesLineTimingAlone)
{
    auto cam = chipsfixture::NewRecord();
    // A distinct live line length that must survive, because this procedure writes no HTOTAL.
    LiveSet(DIG_HTOTAL, 777);
    mp_dig_start_pll_new(cam.get());
    EXPECT_EQ(Grab().reg(grabregs::DIG_T2SCNT), 1816);
    EXPECT_EQ(Grab().reg(grabregs::DIG_EXP2S), 174);
    EXPECT_EQ(Grab().reg(grabregs::DIG_GRABCTL), 0xFC00);
    const int fixed[7] = {160, 48, 6, 1024, 1909, 1315, 1272};
    for (int r = 0; r < 7; ++r) EXPECT_EQ(Grab().ics1522(r), fixed[r]) << r;
    // Neither the line length nor DIG_PSGCFG is ever written, so no measurement is started either.
    EXPECT_TRUE(Values(grabregs::DIG_HTOTAL).empty());
    EXPECT_TRUE(Values(grabregs::DIG_PSGCFG).empty());
}

TEST_F(PllTest, SecondProcedureScalesRegisterZeroByTheLineLength)
{
    auto cam = chipsfixture::NewRecord();
    // INFO_MISC 0x300 together with SICS1522REG(5) bit 0 selects the procedure whose register 0
    // follows the line length.
    Set(cam.get(), INFO_MISC, 0x300);
    Set(cam.get(), SICS1522REG(5), 1);
    Set(cam.get(), ICS1522REG(0), 0x7FF);
    Set(cam.get(), ICS1522REG(5), 0x40);
    // Each case gives a line length, the expected low 11 bits of register 0 and bits 6 and 7 of
    // register 5. Long lines are divided down: 3000 → 1500, 6000 → 1500, 10000 → 1250. Short ones,
    // such as 40 and 858, pass through unchanged.
    const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
        {3000, 1500, 0x80}, {40, 40, 0x40}, {858, 858, 0xC0}, {6000, 1500, 0x40}, {10000, 1250, 0x00}};
    for (const auto& [h, reg0, reg5] : cases) {
        Set(cam.get(), DIG_HTOTAL, h);
        mp_dig_load_ics1522(cam.get(), 0);
        EXPECT_EQ(Grab().ics1522(0) & 0x7FF, static_cast<int>(reg0)) << h;
        EXPECT_EQ(Grab().ics1522(5) & 0xC0, static_cast<int>(reg5)) << h;
    }
    Set(cam.get(), DIG_HTOTAL, 20000);
    mp_dig_load_ics1522(cam.get(), 0);
    // Register 0 keeps the record's 0x7FF, so a line length of 20000 leaves the chip value
    // untouched.
    EXPECT_EQ(Grab().ics1522(0), 0x7FF) << "above 16384 nothing changes";

    Set(cam.get(), INFO_MISC, 0x100);  // new path, first procedure: register 5 bit 0 set
    mp_dig_load_ics1522(cam.get(), 0);
    // Bit 0 is added to the record's 0x40.
    EXPECT_EQ(Grab().ics1522(5), 0x41);
}

// The chip loads that follow the first n of the log.
std::vector<std::pair<int, uint16_t>> LoadsAfter(size_t n)
{
    // n is clamped to the log size. Asking past the end gives an empty list instead of an invalid
    // range.
    const auto all = boardsim::BoardSim::instance().grab(0).ics1522Loads();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()};
}
// Returns the address field (bits 21 to 23) of each clock word logged after the first n.
std::vector<uint32_t> WordAddressesAfter(size_t n)
{
    const auto all = boardsim::BoardSim::instance().grab(0).icdWords();
    std::vector<uint32_t> out;
    for (size_t i = n; i < all.size(); ++i) out.push_back((all[i] >> 21) & 7);
    return out;
}

TEST_F(PllTest, IcsLoaderPausesOnlyForChangedRegistersOutsideModeThree)
{
    auto cam = chipsfixture::NewRecord();
    for (uint32_t r = 0; r < 7; ++r) Set(cam.get(), ICS1522REG(r), 10 + r);
    // Mode 0 loads all seven registers regardless of what the chip already holds.
    mp_dig_load_ics1522(cam.get(), 0);
    size_t seen = Grab().ics1522Loads().size();
    EXPECT_EQ(seen, 7u);

    double start = mp_time_clock(0.0);
    // Mode 2 with nothing changed writes no register and takes no pause.
    mp_dig_load_ics1522(cam.get(), 2);
    EXPECT_TRUE(LoadsAfter(seen).empty());
    EXPECT_LT(mp_time_clock(start), 0.05);

    Set(cam.get(), ICS1522REG(3), 99);
    start = mp_time_clock(0.0);
    // Mode 1 loads only the changed register and then waits at least 0.05 s.
    mp_dig_load_ics1522(cam.get(), 1);
    EXPECT_EQ(LoadsAfter(seen), (std::vector<std::pair<int, uint16_t>>{{3, 99}}));
    EXPECT_GE(mp_time_clock(start), 0.05);

    seen = Grab().ics1522Loads().size();
    Set(cam.get(), ICS1522REG(4), 98);
    start = mp_time_clock(0.0);
    // Mode 3 also loads only the changed register, but returns without the pause.
    mp_dig_load_ics1522(cam.get(), 3);
    EXPECT_EQ(LoadsAfter(seen), (std::vector<std::pair<int, uint16_t>>{{4, 98}}));
    EXPECT_LT(mp_time_clock(start), 0.05);
}

TEST_F(PllTest, ClockLoaderProgramsOnlyChangedClocksAfterTheFirst)
{
    auto cam = chipsfixture::NewRecord();
    Set(cam.get(), INFO_GRBSYSCLK, 40000000);
    Set(cam.get(), INFO_USRCLK0, 25000000);
    // The first load programs the system clock (address 3), then the control word (address 6),
    // then the user clock (address 0). It mirrors both frequencies and their words into the live
    // record.
    mp_dig_load_icd2061(cam.get(), 0);
    EXPECT_EQ(WordAddressesAfter(0), (std::vector<uint32_t>{3, 6, 0}));
    EXPECT_TRUE(Grab().icdClock(3).loaded);
    EXPECT_EQ(Live(INFO_GRBSYSCLK)->value, 40000000u);
    EXPECT_EQ(Live(kGrbSysClkWordSlot)->value, mp_dig_calc_icd2061(3, 40000, 0));
    EXPECT_EQ(Live(kUsrClkWordSlot)->value, mp_dig_calc_icd2061(0, 25000, 0));

    const size_t seen = Grab().icdWords().size();
    const double start = mp_time_clock(0.0);
    // Mode 2 compares against the live record. An unchanged pair writes nothing and returns at
    // once.
    mp_dig_load_icd2061(cam.get(), 2);
    EXPECT_TRUE(WordAddressesAfter(seen).empty());
    EXPECT_LT(mp_time_clock(start), 0.01) << "no pause without a change";
    Set(cam.get(), INFO_USRCLK0, 20000000);
    mp_dig_load_icd2061(cam.get(), 2);
    EXPECT_EQ(WordAddressesAfter(seen), (std::vector<uint32_t>{6, 0})) << "control word, then the user clock only";
}

TEST_F(PllTest, FeedbackToggleFlipsBitThreeAndBack)
{
    LiveSet(DIG_PLLCTL, 0x0009);
    // The log starts with the LiveSet write of 0x0009. Bit 3 is then cleared (0x0001) and set
    // again.
    mp_dig_togPllFB();
    EXPECT_EQ(Values(grabregs::DIG_PLLCTL), (std::vector<uint16_t>{0x0009, 0x0001, 0x0009}));
}

// ---- final lock ---------------------------------------------------------------------------------------

TEST_F(PllTest, FinalLockWithoutNewPathOnlyLoadsAndSettles)
{
    auto cam = chipsfixture::NewRecord();
    Set(cam.get(), DIG_GRABCTL, 0x8000);
    Set(cam.get(), DIG_HTOTAL, 858);
    Set(cam.get(), ICS1522REG(2), 6);
    const double start = mp_time_clock(0.0);
    // The record has neither INFO_MISC 0x100 nor a pixel clock. The call loads the chip, waits at
    // least 0.1 s and makes no measurement.
    mp_dig_set_pll(nullptr, cam.get());
    EXPECT_GE(mp_time_clock(start), 0.1);
    EXPECT_EQ(Grab().ics1522Loads().size(), 7u);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 858) << "record timing restored";
    EXPECT_EQ(Measurements(), 0u);
}

TEST_F(PllTest, FinalLockWarnsWithTheMeasuredFrequency)
{
    auto cam = chipsfixture::NewRecord();
    Set(cam.get(), INFO_MISC, 0x100);
    Set(cam.get(), DIG_GRABCTL, 0x8000);
    Set(cam.get(), DIG_HTOTAL, 858);
    Set(cam.get(), INFO_PIXCLK, 13500000);
    // 13000 kHz is 3.7 % below 13500 kHz, so all ten tests fail and the count appears in the
    // warning.
    Counts({13000});
    MP_RESOURCE_ST res = Resource();
    mp_dig_set_pll(&res, cam.get());
    EXPECT_EQ(Measurements(), 10u);
    EXPECT_EQ(res.err.code, HLC_ERR_RESTRICTED);
    EXPECT_STREQ(res.err.message, "Warning: PLL not locked; PLL freq (kHz): 13000");

    // A resource with an error already recorded keeps it.
    MP_RESOURCE_ST busy = Resource();
    // Recording a time-out first shows that the later PLL warning does not overwrite an error
    // already present.
    _mp_res_log_error(&busy, HLC_ERR_TIMEOUT, nullptr);
    mp_dig_set_pll(&busy, cam.get());
    EXPECT_EQ(busy.err.code, HLC_ERR_TIMEOUT);
}

TEST_F(PllTest, IntermediateLockSwitchesTheHorizontalResetThenTheRecordsValue)
{
    auto cam = chipsfixture::NewRecord();
    Set(cam.get(), INFO_MISC, 0x100);
    Set(cam.get(), SICS1522REG(5), 1);
    Set(cam.get(), DIG_GRABCTL, 0xA000);  // PLL, source 2
    // HVRCTL 0x15 has bits 0 and 2 set. During the intermediate lock they are cleared, bit 3 is
    // set (giving 0x18), and the record's 0x15 is then written back.
    Set(cam.get(), DIG_HVRCTL, 0x0015);
    Set(cam.get(), DIG_HTOTAL, 858);
    Set(cam.get(), INFO_PIXCLK, 13500000);
    Set(cam.get(), ICS1522REG(5), 0x40);
    Counts({13500});
    MP_RESOURCE_ST res = Resource();
    mp_dig_set_pll(&res, cam.get());
    EXPECT_EQ(res.err.code, 0);
    const std::vector<uint16_t> hvr = Values(grabregs::DIG_HVRCTL);
    ASSERT_GE(hvr.size(), 3u);
    EXPECT_EQ(hvr[hvr.size() - 2], 0x0018) << "source 2: bits 0-2 cleared, bit 3 set";
    EXPECT_EQ(hvr.back(), 0x0015);
    // One successful measurement for the intermediate lock and one for the final lock.
    EXPECT_EQ(Measurements(), 2u) << "intermediate lock, then the final one";
    const auto loads = Grab().ics1522Loads();
    // Register 5 is loaded last, with the record's final value 0x40.
    EXPECT_EQ(loads.back(), (std::pair<int, uint16_t>{5, 0x40}));
}

TEST_F(PllTest, IntermediateWarningHasItsOwnText)
{
    auto cam = chipsfixture::NewRecord();
    Set(cam.get(), INFO_MISC, 0x300);
    Set(cam.get(), DIG_GRABCTL, 0xC000);
    Set(cam.get(), DIG_HTOTAL, 858);
    Set(cam.get(), INFO_PIXCLK, 13500000);
    Set(cam.get(), ICS1522REG(5), 1);  // final register keeps bit 0: no final wait
    // All ten tests belong to the intermediate lock, because bit 0 in the final register skips the
    // final wait.
    Counts({12000});
    MP_RESOURCE_ST res = Resource();
    mp_dig_set_pll(&res, cam.get());
    EXPECT_STREQ(res.err.message, "Warning: PLL intermediate lock not successful; PLL freq (kHz): 12000");
    EXPECT_EQ(Measurements(), 10u);
}

TEST_F(PllTest, FinalLockWithoutPixelClockDividesNothing)
{
    auto cam = chipsfixture::NewRecord();
    // INFO_PIXCLK is left unset, so the expected clock is 0. That can never be met, even with a
    // count of 13500.
    Set(cam.get(), INFO_MISC, 0x100);
    Set(cam.get(), DIG_GRABCTL, 0x8000);
    Set(cam.get(), DIG_HTOTAL, 858);
    Counts({13500});
    MP_RESOURCE_ST res = Resource();
    const double start = mp_time_clock(0.0);
    mp_dig_set_pll(&res, cam.get());
    EXPECT_STREQ(res.err.message, "Warning: PLL not locked; PLL freq (kHz): 13500");
    EXPECT_LT(mp_time_clock(start), mp_sys_timeout(3)) << "no line time: the tests follow each other without pauses";
}

TEST_F(PllTest, FinalLockWithoutPllPulsesTheHorizontalReset)
{
    auto cam = chipsfixture::NewRecord();
    Set(cam.get(), INFO_MISC, 0x100);
    mp_dig_set_pll(nullptr, cam.get());
    // No PLL in DIG_GRABCTL: DIG_SRSCTL is restored, then bit 1 is set and cleared again.
    EXPECT_EQ(Values(grabregs::DIG_SRSCTL).size(), 3u) << "restored, then bit 1 set and cleared";
    EXPECT_EQ(Values(grabregs::DIG_SRSCTL)[1], 0x0002);
    Grab().clearLog();
    // Bit 4 of DIG_HVRCTL suppresses the pulse, leaving only the restore write.
    Set(cam.get(), DIG_HVRCTL, 0x10);
    mp_dig_set_pll(nullptr, cam.get());
    EXPECT_EQ(Values(grabregs::DIG_SRSCTL).size(), 1u) << "horizontal reset enabled: no pulse";
}

// ---- against the module's clock model ------------------------------------------------------------------

namespace {

// Without the counter filters, measurements run against the simulated module's own clock and lock
// model.
class PllModelTest : public chipsfixture::GrabModuleTest {};

} // namespace

TEST_F(PllModelTest, LockedModuleMeasuresThePixelClock)
{
    Grab().setPixelClockKhz(13500);
    uint32_t measured = 0;
    EXPECT_EQ(mp_dig_pclk_ok(13500, 0.5, &measured), 1);
    EXPECT_EQ(measured, 13500u);
    EXPECT_EQ(Grab().clockMeasurements(), 1u);
    // Test mode is off again after the measurement.
    EXPECT_EQ(Grab().reg(grabregs::DIG_PSGCFG) & 0x10, 0);
}

TEST_F(PllModelTest, PllThatNeverLocksFailsTheWaitAfter21Measurements)
{
    Grab().setPllLock(boardsim::GrabPllLock::Never);
    EXPECT_EQ(mp_dig_wait_pll_lock(13500), -1);
    EXPECT_EQ(Grab().clockMeasurements(), 21u);
    // While unlocked, the model counts half the clock: 13500 → 6750.
    EXPECT_EQ(Grab().measuredKhz(), 6750u) << "half the clock while unlocked";
}

TEST_F(PllModelTest, OverflowingCounterNeverPasses)
{
    Grab().setPllLock(boardsim::GrabPllLock::Overflow);
    uint32_t measured = 0;
    // A tiny line time keeps the ten pauses short. The overflowing counter fails every test.
    EXPECT_EQ(mp_dig_wait_pll_lock_new(65001, 0.0001, 1.0, &measured), -4);
    EXPECT_EQ(Grab().clockMeasurements(), 10u);
}

TEST_F(PllModelTest, LockAfterRegisterChangeComesWithTheCountedTests)
{
    Grab().setPllLock(boardsim::GrabPllLock::AfterTests, 3);
    auto cam = chipsfixture::NewRecord();
    for (uint32_t r = 0; r < 7; ++r) Set(cam.get(), SICS1522REG(r), 200 + r);
    // Loading the start set counts as the register change after which the model stays unlocked for
    // three tests.
    mp_dig_load_start_ics1522(cam.get(), 0);
    EXPECT_EQ(mp_dig_wait_pll_lock(13500), 0);
    EXPECT_EQ(Grab().clockMeasurements(), 4u) << "three unlocked tests, then the lock";
}
