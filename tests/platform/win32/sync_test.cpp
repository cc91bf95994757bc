// Critical sections, events, semaphores, waits and handles.

#include "win32.h"

#include "../../src/testwait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using testwait::WaitUntil;

// Converts the counter to whole milliseconds by dividing by ticks per millisecond; at the
// 1,000,000,000 Hz frequency checked in the clock test, a count of 2,500,000,000 gives 2500.
int64_t NowMs() {
    int64_t c = 0, f = 1;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return c / (f / 1000);
}

// Counts the waits of this layer that block while it lives (through the blocking hook,
// which a wait calls once it holds its objects and is about to block).
std::atomic<int> gBlocked{0};
// Zeroes the shared count and installs the hook, and removes it again on destruction. The count
// lives in a global because the hook lambda captures nothing, so only one of these should be alive
// at a time.
class BlockedWaits {
public:
    BlockedWaits() {
        gBlocked = 0;
        SetBlockingHook([] { ++gBlocked; });
    }
    ~BlockedWaits() { SetBlockingHook(nullptr); }
    int count() const { return gBlocked.load(); }
};

// Whether another thread can enter the section right now (it leaves again at once).
bool OtherThreadCanEnter(CRITICAL_SECTION* cs) {
    // The probe runs on a fresh thread because the owning thread would simply re-enter a recursive
    // section. Reading entered after join is ordered by the join.
    bool entered = false;
    std::thread t([&] {
        entered = TryEnterCriticalSection(cs);
        if (entered) LeaveCriticalSection(cs);
    });
    t.join();
    return entered;
}

// ---- critical sections ----------------------------------------------------------------

CRITICAL_SECTION gStaticSection;   // usable without InitializeCriticalSection

TEST(CriticalSection, StaticSectionWorksFromLoad) {
    // Relies on the zero-initialised global being a valid, unowned section.
    EnterCriticalSection(&gStaticSection);
    EXPECT_FALSE(OtherThreadCanEnter(&gStaticSection));
    LeaveCriticalSection(&gStaticSection);
    EXPECT_TRUE(OtherThreadCanEnter(&gStaticSection));
}

TEST(CriticalSection, RecursiveForTheOwningThread) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // Three entries in all (Enter, TryEnter, Enter) against two leaves below, so one hold remains.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(OtherThreadCanEnter(&cs));   // still entered once
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(OtherThreadCanEnter(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, BlocksOtherThreadsUntilLeft) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    std::atomic<int> stage{0};
    EnterCriticalSection(&cs);
    std::thread t([&] {
        stage = 1;
        EnterCriticalSection(&cs);
        stage = 2;
        LeaveCriticalSection(&cs);
    });
    while (stage.load() == 0) Sleep(1);
    // Stage 1 shows the thread reached EnterCriticalSection. If it still reads 1 after 20 ms, the
    // thread is blocked there.
    Sleep(20);
    EXPECT_EQ(stage.load(), 1);
    LeaveCriticalSection(&cs);
    t.join();
    EXPECT_EQ(stage.load(), 2);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, ContendedSectionKeepsUpdatesWhole) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                // Reads, yields now and then, and writes back. Without mutual exclusion another
                // thread's increment between the read and the write would be lost, and the total
                // would fall short of 4 x 20000 = 80000.
                long v = counter;
                if (i % 1000 == 0) Sleep(0);   // let others pile up on the section
                counter = v + 1;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    // Every thread left as often as it entered, so the section ends free.
    EXPECT_TRUE(OtherThreadCanEnter(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, LeavingASectionHeldByAnotherThreadDoesNothing) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // A leave from a thread that does not own the section is ignored, so the owner still holds it.
    std::thread t([&] { LeaveCriticalSection(&cs); });
    t.join();
    EXPECT_FALSE(OtherThreadCanEnter(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);   // not held any more: nothing happens
    EXPECT_TRUE(OtherThreadCanEnter(&cs));
    DeleteCriticalSection(&cs);
}

// Passes the section and the main fiber's handle to the fiber routine through its single pointer
// argument.
struct SectionFibers {
    CRITICAL_SECTION* cs;
    void* main;
};

// Ownership belongs to the thread, not the fiber, so this fiber may leave a section its sibling
// fiber entered.
void LeavingFiber(void* p) {
    auto* s = static_cast<SectionFibers*>(p);
    LeaveCriticalSection(s->cs);   // entered by the thread's other fiber
    SwitchToFiber(s->main);
    // Keeps switching back instead of returning from the routine, so any later switch to it lands
    // back on main.
    for (;;) SwitchToFiber(s->main);
}

TEST(CriticalSection, HeldAcrossAFiberSwitchIsLeftByTheNextFiber) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    // ConvertThreadToFiber must come before CreateFiber and SwitchToFiber, and it yields the main
    // fiber to switch back to.
    SectionFibers s{&cs, ConvertThreadToFiber(nullptr)};
    void* f = CreateFiber(0, LeavingFiber, &s);
    EnterCriticalSection(&cs);
    // Runs LeavingFiber until its first switch back to main.
    SwitchToFiber(f);
    EXPECT_TRUE(OtherThreadCanEnter(&cs));
    // Deletes the other fiber before the thread stops being a fiber.
    DeleteFiber(f);
    ConvertFiberToThread();
    DeleteCriticalSection(&cs);
}

// ---- events -----------------------------------------------------------------------------

TEST(Event, ManualResetStaysSetAndReleasesEveryWaiter) {
    // The arguments are manual reset, then initial state, going by the test names; here the event
    // is manual and unset.
    HANDLE ev = CreateEventA(TRUE, FALSE);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(ev, 5000) == WAIT_OBJECT_0) ++released;
        });
    // Gives the waiters time to block. Because a manual event stays set, a waiter that arrives
    // late is released too.
    Sleep(10);
    EXPECT_TRUE(SetEvent(ev));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);   // still set
    EXPECT_TRUE(ResetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(ev));
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    HANDLE ev = CreateEventA(FALSE, TRUE);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);   // initially set
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);    // and reset by that wait
    std::atomic<int> released{0};
    BlockedWaits blocked;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(ev, 10000) == WAIT_OBJECT_0) ++released;
        });
    // The hook count shows that both waiters really block before the set, so the set meets two
    // sleepers rather than one early arrival.
    ASSERT_TRUE(WaitUntil([&] { return blocked.count() == 2; }));   // both wait
    SetEvent(ev);
    ASSERT_TRUE(WaitUntil([&] { return released.load() >= 1; }));
    // One release consumed the set, so the event reads as unset again.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);   // reset by the one it released
    EXPECT_EQ(released.load(), 1);
    SetEvent(ev);   // the second waiter's turn
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST(Event, TimedWaitLastsItsTimeOut) {
    HANDLE ev = CreateEventA(TRUE, FALSE);
    int64_t start = NowMs();
    EXPECT_EQ(WaitForSingleObject(ev, 60), WAIT_TIMEOUT);
    // Allows 59 rather than 60 because NowMs truncates at both ends.
    EXPECT_GE(NowMs() - start, 59);
    CloseHandle(ev);
}

// ---- semaphores -------------------------------------------------------------------------

TEST(Semaphore, CountsAndMaximum) {
    // Initial count 1, maximum 3; the release of 2 brings it to exactly 3 and reports the previous
    // 1.
    HANDLE s = CreateSemaphoreA(1, 3);
    ASSERT_NE(s, nullptr);
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
    EXPECT_EQ(prev, 1);
    // One more would exceed 3, so it is refused and the count stays 3, as the three successful
    // waits below show.
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    // A release of zero is refused.
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

TEST(Semaphore, RefusesBadCounts) {
    // Refused: a maximum of zero, a negative initial count, and an initial count above the
    // maximum.
    EXPECT_EQ(CreateSemaphoreA(0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateSemaphoreA(-1, 5), nullptr);
    EXPECT_EQ(CreateSemaphoreA(6, 5), nullptr);
}

TEST(Semaphore, ReleaseFromAnotherThreadWakesTheWaiter) {
    HANDLE s = CreateSemaphoreA(0, 100);
    std::thread t([&] {
        Sleep(10);
        ReleaseSemaphore(s, 1, nullptr);
    });
    // The waiter most likely blocks before the release, 10 ms later. Its wake takes the single
    // count, leaving zero.
    EXPECT_EQ(WaitForSingleObject(s, 5000), WAIT_OBJECT_0);
    t.join();
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

// ---- waits on an address ------------------------------------------------------------------

TEST(WaitOnAddress, ReturnsAtOnceForAChangedWordAndTimesOutOnAnUnchangedOne) {
    alignas(4) uint32_t word = 7;
    uint32_t other = 8;
    // Returns true at once because the word differs from the compare value, even with a long
    // timeout.
    EXPECT_TRUE(WaitOnAddress(&word, &other, sizeof word, 5000));
    uint32_t same = 7;
    // With equal values, both the immediate and the 20 ms wait fail with ERROR_TIMEOUT.
    EXPECT_FALSE(WaitOnAddress(&word, &same, sizeof word, 0));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_FALSE(WaitOnAddress(&word, &same, sizeof word, 20));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    uint16_t half = 7;
    // A two-byte compare against this word is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(WaitOnAddress(&word, &half, sizeof half, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    WakeByAddressAll(&word);   // nobody sleeps on it: nothing happens
}

TEST(WaitOnAddress, AWakeAfterTheStoreEndsEverySleeper) {
    alignas(4) uint32_t word = 0;
    std::atomic<int> woken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i)
        sleepers.emplace_back([&] {
            // The loop re-checks the word after each return. A sleeper that starts after the store
            // sees a changed word and returns at once, so no sleeper is stranded.
            uint32_t seen = 0;
            while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) == 0) WaitOnAddress(&word, &seen, sizeof seen, INFINITE);
            ++woken;
        });
    Sleep(20);
    // The store comes before the wake, so every woken sleeper reads 1 and leaves its loop.
    __atomic_store_n(&word, 1u, __ATOMIC_RELEASE);
    WakeByAddressAll(&word);
    for (std::thread& t : sleepers) t.join();
    EXPECT_EQ(woken.load(), 3);
}

// ---- waiting for several objects --------------------------------------------------------

TEST(WaitMultiple, AnyGivesTheFirstSignalledIndexAndTakesOnlyIt) {
    HANDLE h[3] = {CreateEventA(FALSE, FALSE), CreateSemaphoreA(1, 1), CreateSemaphoreA(1, 1)};
    // The event h[0] is unset, so the lowest signalled index, 1, is returned. Only that
    // semaphore's count is taken, so h[2] is still signalled for the next call.
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(h[0]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 1000), WAIT_OBJECT_0);
    for (HANDLE x : h) CloseHandle(x);
}

TEST(WaitMultiple, AllTakesEverythingOrNothing) {
    HANDLE h[2] = {CreateSemaphoreA(1, 5), CreateEventA(FALSE, FALSE)};
    // The event is unset, so wait-all times out after 20 ms and must leave the semaphore's count
    // untouched.
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_OBJECT_0);   // the count was not taken
    // Puts back the count that the probe above took.
    ReleaseSemaphore(h[0], 1, nullptr);
    std::thread t([&] {
        Sleep(10);
        SetEvent(h[1]);
    });
    // Once the event is set, both objects are taken together, leaving the semaphore at 0 and the
    // auto event reset.
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 5000), WAIT_OBJECT_0);
    t.join();
    EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT);
    for (HANDLE x : h) CloseHandle(x);
}

TEST(WaitMultiple, RefusesBadArguments) {
    HANDLE ev = CreateEventA(TRUE, TRUE);
    HANDLE two[2] = {ev, ev};
    // A count of zero is refused.
    EXPECT_EQ(WaitForMultipleObjects(0, two, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 65 handles is over the 64-handle limit and is refused.
    EXPECT_EQ(WaitForMultipleObjects(65, two, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 0), WAIT_FAILED);   // same object twice
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Duplicates are allowed for wait-any, and the manual event stays set.
    EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(ev);
}

// Waiters on several objects, each woken by one of them, while another thread keeps
// signalling and taking an unrelated event: every count released is taken exactly once
// and no wait misses its wake-up.  Each waiter waits for its own semaphore, a shared one
// and a stop event, which (the highest index) ends it only once nothing else is left.
TEST(WaitMultiple, EveryReleaseWakesExactlyOneWaitWhileAnUnrelatedHandleIsHammered) {
    // Each round releases one count per own semaphore and kWaiters on the shared one, so 8 per
    // round and 2 x 4 x 100 = 800 in all.
    constexpr int kWaiters = 4, kRounds = 100;
    constexpr int kReleased = 2 * kWaiters * kRounds;
    HANDLE unrelated = CreateEventA(FALSE, FALSE);
    std::atomic<bool> stopHammer{false};
    std::thread hammer([&] {
        // Churns an unrelated auto event as fast as it can while the waits run, so its traffic
        // must not disturb them.
        while (!stopHammer) {
            SetEvent(unrelated);
            WaitForSingleObject(unrelated, 0);
        }
    });
    // Maxima of 800 and 100 are never exceeded even if no waiter takes anything, so every release
    // succeeds.
    HANDLE shared = CreateSemaphoreA(0, kReleased);
    HANDLE stop = CreateEventA(TRUE, FALSE);
    std::vector<HANDLE> own;
    for (int i = 0; i < kWaiters; ++i) own.push_back(CreateSemaphoreA(0, kRounds));
    std::atomic<int> taken{0}, failed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            // Stop sits at the highest index and wait-any reports the lowest signalled index. A
            // waiter therefore returns on stop only after its own and the shared semaphore are
            // empty.
            HANDLE three[3] = {own[static_cast<size_t>(i)], shared, stop};
            for (;;) {
                const DWORD r = WaitForMultipleObjects(3, three, FALSE, 10000);
                if (r == WAIT_OBJECT_0 + 2) return;
                // WAIT_OBJECT_0 is zero, so this accepts indices 0 and 1. A timeout or failure
                // counts as failed.
                if (r <= WAIT_OBJECT_0 + 1)
                    ++taken;
                else
                    ++failed;
            }
        });
    }
    for (int n = 0; n < kRounds; ++n) {
        for (HANDLE s : own) ReleaseSemaphore(s, 1, nullptr);
        ReleaseSemaphore(shared, kWaiters, nullptr);
        // Sleeps now and then so waiters can drain between bursts of releases.
        if (n % 16 == 0) Sleep(1);
    }
    // A 20 s guard so a lost wake-up fails the test instead of hanging it.
    const int64_t deadline = NowMs() + 20000;
    while (taken < kReleased && NowMs() < deadline) Sleep(1);
    EXPECT_EQ(taken.load(), kReleased);
    // Manual reset, so a single set ends all four waiters.
    SetEvent(stop);
    for (std::thread& t : waiters) t.join();
    stopHammer = true;
    hammer.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(taken.load(), kReleased);
    // Empty semaphores together with taken == 800 show that each count was taken exactly once.
    EXPECT_EQ(WaitForSingleObject(shared, 0), WAIT_TIMEOUT);
    for (HANDLE s : own) {
        EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
        CloseHandle(s);
    }
    CloseHandle(stop);
    CloseHandle(shared);
    CloseHandle(unrelated);
}

// A wait for all of two semaphores beside a wait for one of them: the pair is taken only
// whole, and both waits get every count released for them.
TEST(WaitMultiple, AllAndAnyCompeteForOneObjectWithoutLosingCounts) {
    constexpr int kPairs = 150, kSingles = 150;
    // h[0] gets 300 releases in all and h[1] gets 150. The pair waiter needs 150 of each and the
    // single waiter 150 of h[0], so the totals match exactly.
    HANDLE h[2] = {CreateSemaphoreA(0, kPairs + kSingles), CreateSemaphoreA(0, kPairs)};
    std::atomic<int> failed{0};
    std::thread all([&] {
        for (int n = 0; n < kPairs; ++n)
            if (WaitForMultipleObjects(2, h, TRUE, 10000) != WAIT_OBJECT_0) ++failed;
    });
    std::thread any([&] {
        for (int n = 0; n < kSingles; ++n)
            if (WaitForMultipleObjects(1, h, FALSE, 10000) != WAIT_OBJECT_0) ++failed;
    });
    for (int n = 0; n < kPairs + kSingles; ++n) {
        ReleaseSemaphore(h[0], 1, nullptr);
        if (n < kPairs) ReleaseSemaphore(h[1], 1, nullptr);
        if (n % 16 == 0) Sleep(1);
    }
    all.join();
    any.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT);
    for (HANDLE x : h) CloseHandle(x);
}

// ---- handles ----------------------------------------------------------------------------

TEST(Handles, ClosedMadeUpAndMismatchedHandlesAreRefused) {
    HANDLE ev = CreateEventA(TRUE, FALSE);
    HANDLE sem = CreateSemaphoreA(0, 1);
    // Using a handle with the call for another object type fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetEvent(sem));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseSemaphore(ev, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(ev));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(ev));
    // A second close of the same handle is refused.
    EXPECT_FALSE(CloseHandle(ev));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(ev));
    // A new object in the freed slot does not answer to the old handle.
    HANDLE again = CreateEventA(TRUE, FALSE);
    // The new event gets a different handle value, and the stale handle keeps failing rather than
    // reaching it.
    EXPECT_NE(again, ev);
    EXPECT_FALSE(SetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    // An arbitrary value is refused like a closed one.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x12345678), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE mixed[2] = {again, ev};
    // One stale handle in the array fails the whole wait.
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    CloseHandle(again);
    CloseHandle(sem);
}

TEST(Handles, ClosingWhileAnotherThreadWaitsKeepsTheObjectAlive) {
    HANDLE ev = CreateEventA(TRUE, FALSE);
    // The sentinel shows the waiter actually stored its result.
    DWORD result = 1234;
    BlockedWaits blocked;
    std::thread t([&] { result = WaitForSingleObject(ev, 100); });
    // A count of 1 means the waiter holds the event and is blocked on it, so the close happens
    // mid-wait.
    ASSERT_TRUE(WaitUntil([&] { return blocked.count() == 1; }));   // it holds the event
    CloseHandle(ev);   // the waiter's reference keeps the event until its wait ends
    t.join();
    // The wait runs to its 100 ms timeout instead of failing after the close.
    EXPECT_EQ(result, WAIT_TIMEOUT);
}

} // namespace
