// The machine's lock and the wake-ups of its thread, each on one futex word.
//
// A command's round trip hands the machine from the library's thread to the machine's
// thread and back within microseconds.  A thread that sleeps on a futex word is woken by
// one system call and runs at once; a condition variable over a second lock wakes its
// sleeper into that lock, which the waker often still holds, and costs it a second sleep.
#pragma once

#include "spinwait.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace boardsim {

namespace futexword {

// The futex calls pass the system's own time-spec: no 64-bit time on 32-bit systems.
static_assert(sizeof(time_t) == sizeof(long), "futex time-outs use the native time-spec");

// Sleeps while the word holds seen, at most nanos (none: without limit); a wake-up, a
// change before the sleep or a signal ends it early.
inline void Wait(std::atomic<uint32_t>& word, uint32_t seen, const uint64_t* nanos = nullptr)
{
    timespec limit{};
    if (nanos) {
        limit.tv_sec = static_cast<time_t>(*nanos / 1000000000ull);
        limit.tv_nsec = static_cast<long>(*nanos % 1000000000ull);
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nanos ? &limit : nullptr,
            nullptr, 0);
}

inline void Wake(std::atomic<uint32_t>& word, int count)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

} // namespace futexword

// A count of wake-ups that a thread sleeps on.  The sleeper reads the count (seen), checks
// its state and sleeps unless the count has moved on since; every notify() moves it on and
// wakes the sleepers, if any, with one system call.
class SimWake {
public:
    uint32_t count() const { return count_.load(std::memory_order_seq_cst); }
    void notify()
    {
        count_.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) futexword::Wake(count_, INT_MAX);
    }
    // Sleeps, with the lock let go, until the count moves on from seen or nanos (none:
    // without limit) have passed; the lock is held again on return.
    template <typename Hold>
    void wait(Hold& hold, uint32_t seen, const uint64_t* nanos = nullptr)
    {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        hold.unlock();
        if (count_.load(std::memory_order_seq_cst) == seen) futexword::Wait(count_, seen, nanos);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        hold.lock();
    }

private:
    std::atomic<uint32_t> count_{0};
    std::atomic<uint32_t> sleepers_{0};
};

// The machine lock: recursive.  A thread that finds it taken (by the machine's thread
// running an event, say, for a few microseconds) spins a little before it sleeps.  The
// word is 0 (free), 1 (taken) or 2 (taken, and a thread may sleep on it): only a release
// of a word at 2 costs a system call.
class MachineMutex {
public:
    void lock()
    {
        const uintptr_t self = Self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        if (!take() && !spinwait::SpinUntil([this] { return take(); })) {
            uint32_t was = word_.exchange(2, std::memory_order_acquire);
            while (was != 0) {
                futexword::Wait(word_, 2);
                was = word_.exchange(2, std::memory_order_acquire);
            }
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    bool try_lock()
    {
        const uintptr_t self = Self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        if (!take()) return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    void unlock()
    {
        if (--depth_ > 0) return;
        SimWake* owed = owed_;
        owed_ = nullptr;
        owner_.store(0, std::memory_order_relaxed);
        if (word_.exchange(0, std::memory_order_release) == 2) futexword::Wake(word_, 1);
        if (owed) owed->notify();
    }
    bool heldHere() const { return owner_.load(std::memory_order_relaxed) == Self(); }
    // The holder wakes the sleepers of wake once it lets the lock go: woken before, they
    // would find the lock taken and sleep again at once.
    void notifyOnUnlock(SimWake& wake)
    {
        if (owed_ && owed_ != &wake) owed_->notify();
        owed_ = &wake;
    }

private:
    bool take()
    {
        uint32_t free = 0;
        return word_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    // A tag of the calling thread, unique among the living threads.
    static uintptr_t Self()
    {
        static thread_local char tag;
        return reinterpret_cast<uintptr_t>(&tag);
    }
    std::atomic<uint32_t> word_{0};
    std::atomic<uintptr_t> owner_{0};
    int depth_ = 0;              // touched only by the holder
    SimWake* owed_ = nullptr;    // likewise
};

} // namespace boardsim
