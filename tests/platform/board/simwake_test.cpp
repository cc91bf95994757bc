// The machine lock and the machine thread's wake-up count on their futex words.

#include "simwake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using boardsim::MachineMutex;
using boardsim::SimWake;

bool TakenElsewhere(MachineMutex& lock)
{
    bool took = false;
    std::thread([&] {
        took = lock.try_lock();
        if (took) lock.unlock();
    }).join();
    return took;
}

TEST(MachineMutex, IsHeldUntilItsHolderLetsGoOfEveryNestedTake)
{
    MachineMutex lock;
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_TRUE(lock.heldHere());
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(TakenElsewhere(lock));
    lock.unlock();
    EXPECT_FALSE(lock.heldHere());
    EXPECT_TRUE(TakenElsewhere(lock));
}

// Threads that sleep on a taken lock all get it in turn: no increment is lost and none
// stays asleep after the last release.
TEST(MachineMutex, SleepersOnATakenLockAllGetItInTurn)
{
    MachineMutex lock;
    uint64_t counter = 0;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    lock.lock();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<MachineMutex> hold(lock);
                std::lock_guard<MachineMutex> again(lock);
                ++counter;
            }
        });
    lock.unlock();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, static_cast<uint64_t>(kThreads) * kRounds);
    EXPECT_TRUE(TakenElsewhere(lock));
}

// A wake-up owed under the lock reaches the sleeper only at the holder's last release,
// once however often it was owed; a different one owed meanwhile pays the earlier at once.
TEST(MachineMutex, AWakeUpOwedUnderTheLockIsPaidOnceAtTheLastRelease)
{
    MachineMutex lock;
    SimWake wake, other;
    lock.lock();
    lock.lock();
    lock.notifyOnUnlock(wake);
    lock.notifyOnUnlock(wake);
    lock.unlock();
    EXPECT_EQ(wake.count(), 0u);
    lock.unlock();
    EXPECT_EQ(wake.count(), 1u);
    lock.lock();
    lock.notifyOnUnlock(other);
    lock.notifyOnUnlock(wake);
    EXPECT_EQ(other.count(), 1u);
    lock.unlock();
    EXPECT_EQ(wake.count(), 2u);
    EXPECT_EQ(other.count(), 1u);
}

// The sleeper checks its state under the lock and sleeps on the count it read then: a
// notify that comes after its check, before or during the sleep, always ends it.
TEST(SimWake, ANotifyAfterTheCheckEndsTheSleep)
{
    MachineMutex lock;
    SimWake wake;
    int posted = 0;
    constexpr int kPosts = 5000;
    std::thread sleeper([&] {
        std::unique_lock<MachineMutex> hold(lock);
        for (int seen = 0; seen < kPosts;) {
            const uint32_t count = wake.count();
            if (posted != seen) {
                seen = posted;
                continue;
            }
            wake.wait(hold, count);
            EXPECT_TRUE(lock.heldHere());
        }
    });
    for (int i = 0; i < kPosts; ++i) {
        std::lock_guard<MachineMutex> hold(lock);
        ++posted;
        wake.notify();
    }
    sleeper.join();
    EXPECT_EQ(posted, kPosts);
}

// A count moved on before the sleep returns at once (an unbounded sleep would never end);
// a bounded one ends without a notify; both hold the lock again.
TEST(SimWake, ASleepEndsOnAnEarlierNotifyOrAtItsBound)
{
    MachineMutex lock;
    SimWake wake;
    std::unique_lock<MachineMutex> hold(lock);
    const uint32_t seen = wake.count();
    wake.notify();
    wake.wait(hold, seen);
    EXPECT_TRUE(hold.owns_lock());
    const uint64_t nanos = 1000000;
    wake.wait(hold, wake.count(), &nanos);
    EXPECT_TRUE(hold.owns_lock());
    EXPECT_EQ(wake.count(), seen + 1);
}

} // namespace
