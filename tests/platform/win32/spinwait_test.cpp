// The spin window of the host's blocking waits, learnt from the thread's recent waits.

#include "spinwait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// One wait of a thread's history: how long it took, and how long after the first wait
// of the history it ended.
struct PastWait {
    nanoseconds took;
    nanoseconds at;
};

struct WindowCase {
    const char* name;
    std::vector<PastWait> waits;
    nanoseconds window;   // the spin of the thread's next blocking wait
};

// Each history is played on a thread of its own, which starts with none.
nanoseconds WindowAfter(const std::vector<PastWait>& waits)
{
    nanoseconds window{};
    std::thread([&] {
        const Clock::time_point start = Clock::now();
        for (const PastWait& w : waits) spinwait::RememberWait(w.took, start + w.at);
        window = spinwait::BlockingSpinLimit();
    }).join();
    return window;
}

class SpinWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(SpinWindow, CoversTheRecentWaitsThatEndedSoon)
{
    EXPECT_EQ(WindowAfter(GetParam().waits), GetParam().window);
}

// A quarter more than the longest recent wait, between 25 us and 80 us; no spin without
// a recent wait that ended within 80 us.
const WindowCase kWindowCases[] = {
    {"NoWaitYet", {}, microseconds(0)},
    {"ShortWaitsKeepTheShortSpin", {{microseconds(10), {}}, {microseconds(15), milliseconds(1)}}, microseconds(25)},
    {"AFrameLongWait", {{microseconds(40), {}}}, microseconds(50)},
    {"WaitsNearTheLongestAreCapped", {{microseconds(75), {}}}, microseconds(80)},
    {"AWaitPastTheLongestForgetsTheOthers", {{microseconds(40), {}}, {milliseconds(2), milliseconds(1)}},
     microseconds(0)},
    {"ShortWaitsBetweenFramesKeepTheFrame",
     {{microseconds(40), {}}, {microseconds(5), microseconds(60)}, {microseconds(10), microseconds(80)}},
     microseconds(50)},
    {"AWaitOfHalfTheLengthRenewsIt",
     {{microseconds(40), {}}, {microseconds(20), milliseconds(15)}, {microseconds(5), milliseconds(30)}},
     microseconds(50)},
    {"AShortWaitReplacesAnOldLongOne", {{microseconds(64), {}}, {microseconds(24), milliseconds(25)}},
     microseconds(30)},
};
INSTANTIATE_TEST_SUITE_P(Waits, SpinWindow, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

// The block runs only when the spin did not see the change (a thread without recent short
// waits looks once); a time-out teaches the window nothing.
TEST(SpinThenBlock, BlocksOnlyAfterAFruitlessSpin)
{
    if (!spinwait::Worthwhile()) GTEST_SKIP() << "a thread on one CPU does not spin";
    std::thread([] {
        int looks = 0;
        EXPECT_FALSE(spinwait::SpinThenBlock([&] { return ++looks, false; }, [] { return false; }));
        EXPECT_EQ(looks, 1);
        bool blocked = false;
        EXPECT_TRUE(spinwait::SpinThenBlock([] { return true; }, [&] { return blocked = true; }));
        EXPECT_FALSE(blocked);
        spinwait::RememberWait(microseconds(40), Clock::now());
        EXPECT_FALSE(spinwait::SpinThenBlock([] { return false; }, [] { return false; }));
        EXPECT_EQ(spinwait::BlockingSpinLimit(), microseconds(50));
    }).join();
}

// A kind of wait with a history of its own learns from its waits alone and leaves the
// thread's history as it was.
TEST(SpinThenBlock, AKindOfWaitWithAHistoryOfItsOwnLearnsApart)
{
    std::thread([] {
        spinwait::RememberWait(microseconds(40), Clock::now());
        spinwait::WaitHistory kind;
        spinwait::RememberWait(microseconds(20), Clock::now(), kind);
        EXPECT_EQ(spinwait::BlockingSpinLimit(kind), microseconds(25));
        EXPECT_TRUE(spinwait::SpinThenBlock([] { return false; },
                                            [] {
                                                std::this_thread::sleep_for(milliseconds(1));
                                                return true;
                                            },
                                            kind));
        EXPECT_EQ(spinwait::BlockingSpinLimit(kind), microseconds(0)) << "a long wait of the kind";
        EXPECT_EQ(spinwait::BlockingSpinLimit(), microseconds(50)) << "the thread's own waits";
    }).join();
}

} // namespace
