// A short bounded spin before a blocking wait.
//
// A thread that is woken on an idle CPU waits for that CPU to come out of its idle state
// (40-50 us on a virtual machine) before it runs; a thread that spins instead is running
// when the change it waits for comes.  So a wait whose change usually comes soon first
// looks for it for a few tens of microseconds, then blocks: a spin costs the processor
// all the time it lasts, and a longer one would cost a grab or a command more processor
// time than the work it waits for.  It spins only when the thread may run on more than
// one CPU: on one CPU the spin would only keep the thread it waits for from running.
//
// The blocking waits of the host (SpinThenBlock) also learn how long the calling thread's
// waits have lately taken: a thread whose waits end within kSpinLongest spins for as long
// as they take; one whose waits last longer (for a frame, for work that comes now and
// then) does not spin.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <sched.h>

namespace spinwait {

// The longest a wait spins before it blocks.
constexpr std::chrono::nanoseconds kSpinLimit{25000};
// The longest a blocking wait of the host spins for a thread whose waits have lately
// ended later than kSpinLimit, and how long such a wait is remembered.
constexpr std::chrono::nanoseconds kSpinLongest{80000};
// How long a blocking wait of the host spins for a thread none of whose recent waits
// ended within kSpinLongest: not at all, such a thread mostly waits in vain, for a frame
// or for work that comes now and then.
constexpr std::chrono::nanoseconds kSpinIdle{0};
constexpr std::chrono::nanoseconds kSpinMemory{20000000};

// True when the calling thread may run on more than one CPU.  The answer is kept for the
// thread's next kAffinityReuse spins and then asked again (the program may pin its
// threads at any time): a round trip spins a dozen times, and asking each time would
// cost it a dozen system calls.  A thread pinned meanwhile spins in vain at most that many
// times before it notices.
constexpr uint32_t kAffinityReuse = 64;

inline bool Worthwhile()
{
    thread_local uint32_t left = 0;
    thread_local bool answer = false;
    if (left == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        answer = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
        left = kAffinityReuse;
    }
    --left;
    return answer;
}

inline void Pause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Spins until ready() answers true or limit has passed; ready() is asked every few
// pauses.  After its first look, and every few microseconds after, the spinner yields its
// CPU: a thread it has just woken (a spin mostly follows a wake-up) may have been queued
// on that CPU and would otherwise wait for the next yield.  Returns
// the last answer (at once, false, where spinning is not worthwhile; after one look when
// the limit is zero).
template <typename Ready>
bool SpinUntil(Ready ready, std::chrono::nanoseconds limit = kSpinLimit)
{
    if (limit.count() <= 0) return ready();
    if (!Worthwhile()) return false;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t round = 1;; ++round) {
        for (int i = 0; i < 16; ++i) Pause();
        if (ready()) return true;
        if ((round & 3) == 1) {
            sched_yield();
            if (std::chrono::steady_clock::now() - start >= limit) return false;
        }
    }
}

// The calling thread's recent blocking waits: the longest that ended within kSpinLongest,
// and when a wait of about that length last ended.
struct WaitHistory {
    std::chrono::nanoseconds longest{0};
    std::chrono::steady_clock::time_point seen{};
};

inline WaitHistory& ThisThreadsWaits()
{
    thread_local WaitHistory history;
    return history;
}

// How long the calling thread's next blocking wait spins: a quarter more than its recent
// waits took, between kSpinLimit and kSpinLongest; kSpinIdle when none ended that soon.
// A wait of a kind whose length differs from the thread's other waits keeps a history of
// its own (history).
inline std::chrono::nanoseconds BlockingSpinLimit(const WaitHistory& history = ThisThreadsWaits())
{
    const std::chrono::nanoseconds longest = history.longest;
    if (longest.count() == 0) return kSpinIdle;
    return std::clamp(longest * 5 / 4, kSpinLimit, kSpinLongest);
}

// Remembers that a blocking wait of the calling thread ended after took.  A wait beyond
// kSpinLongest forgets the others: the thread's waits no longer end soon.  One of at least
// half the remembered length keeps it (the longer of the two); a shorter one replaces it
// only once the remembered one is kSpinMemory old.
inline void RememberWait(std::chrono::nanoseconds took, std::chrono::steady_clock::time_point now,
                         WaitHistory& h = ThisThreadsWaits())
{
    if (took > kSpinLongest) {
        h.longest = std::chrono::nanoseconds{0};
    } else if (took * 2 >= h.longest) {
        h.longest = std::max(h.longest, took);
        h.seen = now;
    } else if (now - h.seen >= kSpinMemory) {
        h.longest = took;
        h.seen = now;
    }
}

// A blocking wait of the host: spins until ready() (BlockingSpinLimit), else runs block()
// (the blocking wait itself, true when it ended with the change rather than a time-out).
// A wait that ended with the change is remembered and answers true.
template <typename Ready, typename Block>
bool SpinThenBlock(Ready ready, Block block, WaitHistory& history = ThisThreadsWaits())
{
    const auto start = std::chrono::steady_clock::now();
    if (!SpinUntil(ready, BlockingSpinLimit(history)) && !block()) return false;
    const auto now = std::chrono::steady_clock::now();
    RememberWait(now - start, now, history);
    return true;
}

} // namespace spinwait
