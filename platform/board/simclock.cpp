// The machine's clock and its event queue.
#include "simclock.h"
#include "spinwait.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/prctl.h>
#include <time.h>

namespace boardsim {

namespace {

// The steady clock's reading in nanoseconds, taken straight from the monotonic clock that
// std::chrono::steady_clock reads: every access of a free-running machine reads it.
uint64_t MonotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Real time of the process, for the free-running clock: one epoch for every machine, so
// the library's clock never runs backwards across a configure().
uint64_t RealSinceEpoch()
{
    static const uint64_t epoch = MonotonicNanos();
    return MonotonicNanos() - epoch;
}

// The wake-ups a machine's thread owes (see DeferWakeup); only that thread defers.
constexpr size_t kOwedWakeups = 4;
thread_local bool t_defersWakeups = false;
thread_local Wakeup t_owed[kOwedWakeups] = {};
thread_local size_t t_owedCount = 0;

// Pays the wake-ups owed; called once the machine lock is let go.
void PayWakeups()
{
    const size_t count = t_owedCount;
    t_owedCount = 0;
    for (size_t i = 0; i < count; ++i) t_owed[i]();
}

} // namespace

bool DeferWakeup(Wakeup wake)
{
    if (!t_defersWakeups) return false;
    for (size_t i = 0; i < t_owedCount; ++i)
        if (t_owed[i] == wake) return true;
    if (t_owedCount == kOwedWakeups) return false;   // the caller wakes at once
    t_owed[t_owedCount++] = wake;
    return true;
}

SimClock::SimClock(ClockMode mode) : mode_(mode)
{
    if (mode_ == ClockMode::FreeRunning) origin_ = realNanos();
    spare_.reserve(kSpareEvents);
    Events made;
    for (size_t i = 0; i < kSpareEvents; ++i) {
        Event& event = made[{0, i}];
        event.name.reserve(kSpareNameBytes);
        spare_.push_back(made.extract(made.begin()));
    }
}

SimClock::~SimClock()
{
    stop();
}

void SimClock::spend(uint64_t nanos, bool stalls)
{
    bus_ += nanos;
    if (mode_ == ClockMode::Virtual) {
        now_ += nanos;
        return;
    }
    // One reading of real time: the one the access's catchUp() took, else a fresh one.
    uint64_t flow = flowFrom(handedReal_ ? handedReal_ : RealSinceEpoch());
    handedReal_ = 0;
    const uint64_t before = std::max(now_, flow);
    // A poll past the lead waits (at most its own bus time) until real time lets the
    // machine move on by it: a count-bounded poll of a FIFO that drains on the machine's
    // clock would otherwise run out of polls on a fast host before the FIFO drained.
    if (stalls)
        while (before + nanos > flow + kLeadNanos) {
            __builtin_ia32_pause();
            flow = flowFrom(RealSinceEpoch());
        }
    now_ = std::max(now_, std::min(before + nanos, flow + kLeadNanos));
    // The machine's thread sleeps until the next event; bus time that reaches it wakes it.
    // No event due by the new time: none for the thread to wake for.
    if (!dueBy(now_)) return;
    const uint64_t next = alarmNanos();
    if (next > before && next <= now_) kick();
}

uint64_t SimClock::leadNanos() const
{
    if (mode_ == ClockMode::Virtual) return 0;
    // The machine's time and the flow from one reading, so that the lead is never negative.
    const uint64_t flow = flowNanos();
    return std::max(now_, flow) - flow;
}

uint64_t SimClock::flowNanos() const
{
    return flowFrom(RealSinceEpoch());
}

void SimClock::kick()
{
    // Under the machine lock (a register write that schedules an event) the thread is
    // woken once the lock is let go.
    if (lock_ && lock_->heldHere())
        lock_->notifyOnUnlock(wake_);
    else
        wake_.notify();
}

bool SimClock::spinFor(std::unique_lock<boardsim::MachineMutex>& hold)
{
    const uint32_t kicks = wake_.count();
    const std::chrono::nanoseconds limit = spinwait::BlockingSpinLimit();
    // Machine time flows with real time, so the next event comes due by a real time of its
    // own at the latest.  An event due within the spin is slept for, not spun for: the
    // spin is for the wake-ups nobody can foresee.
    if (const uint64_t at = alarmNanos(); at != UINT64_MAX) {
        const uint64_t now = nowNanos();
        if (at <= now) return true;
        if (at - now <= static_cast<uint64_t>(limit.count())) return false;
    }
    hold.unlock();
    const bool kicked =
        spinwait::SpinUntil([&] { return stopping_ || wake_.count() != kicks; }, limit);
    hold.lock();
    // A wake-up that came after the spin's last look, while the lock was let go, counts:
    // the thread would otherwise sleep past it (without end when only quiet events wait).
    return kicked || wake_.count() != kicks;
}

uint64_t SimClock::realNanos() const
{
    return RealSinceEpoch();
}

double SimClock::realSeconds()
{
    return static_cast<double>(RealSinceEpoch()) * 1e-9;
}

double SimClock::secondsAt(uint64_t machine) const
{
    return static_cast<double>(mode_ == ClockMode::Virtual ? machine : origin_ + machine) * 1e-9;
}

double SimClock::seconds() const
{
    return static_cast<double>(mode_ == ClockMode::Virtual ? now_ : realNanos()) * 1e-9;
}

uint64_t SimClock::schedule(uint64_t at, const char* name, Action action, EventScope scope)
{
    const uint64_t sequence = ++sequence_;
    // The machine's thread sleeps until the first event that is not quiet: only one that
    // comes before it need wake the thread.
    const bool sooner = !scope.quiet && at < alarmNanos();
    const size_t length = std::strlen(name);
    if (!spare_.empty() && length <= spare_.back().mapped().name.capacity()) {
        Events::node_type node = std::move(spare_.back());
        spare_.pop_back();
        node.key() = {at, sequence};
        node.mapped().name.assign(name, length);
        node.mapped().action = std::move(action);
        node.mapped().scope = scope;
        events_.insert(std::move(node));
    } else {
        Event event;
        event.name.reserve(std::max(length, kSpareNameBytes));
        event.name.assign(name, length);
        event.action = std::move(action);
        event.scope = scope;
        events_.emplace(std::make_pair(at, sequence), std::move(event));
    }
    if (sooner) kick();
    return sequence;
}

// Keeps an event's record for a later schedule(), unless enough are kept or its name
// buffer is too short to take a name without allocating.
void SimClock::recycle(Events::node_type node)
{
    node.mapped().action = nullptr;
    if (spare_.size() < kSpareEvents && node.mapped().name.capacity() >= kSpareNameBytes)
        spare_.push_back(std::move(node));
}

bool SimClock::cancel(uint64_t sequence)
{
    for (auto it = events_.begin(); it != events_.end(); ++it)
        if (it->first.second == sequence) {
            recycle(events_.extract(it));
            return true;
        }
    return false;
}

bool SimClock::popDue(uint64_t limit, Event& event, uint64_t& at)
{
    if (events_.empty() || events_.begin()->first.first > limit) return false;
    Events::node_type node = events_.extract(events_.begin());
    at = node.key().first;
    // The name is only for the log, and copied, not moved, while logging is on: the
    // record keeps its buffer for its next use, and an event run unlogged allocates none.
    if (logging_)
        event.name = node.mapped().name;
    else
        event.name.clear();
    event.action = std::move(node.mapped().action);
    recycle(std::move(node));
    return true;
}

// Runs one event that fell due at time at; the virtual clock stands at that time while it runs.
void SimClock::fire(uint64_t at, Event& event)
{
    if (mode_ == ClockMode::Virtual && at > now_) now_ = at;
    if (logging_)
        KeepRecord(log_, FiredEvent{static_cast<double>(mode_ == ClockMode::Virtual ? now_ : at) * 1e-9, event.name},
                   kEventRecordLimit);
    if (!event.action) return;
    if (mode_ == ClockMode::Virtual) {
        event.action();
        return;
    }
    struct Firing {
        bool& on;
        ~Firing() { on = false; }
    } firing{firing_};
    firing_ = true;
    firingAt_ = at;
    event.action();
}

int SimClock::runDue()
{
    const uint64_t limit = nowNanos();
    int ran = 0;
    Event event;
    uint64_t at = 0;
    for (; popDue(limit, event, at); ++ran) fire(at, event);
    return ran;
}

void SimClock::advance(uint64_t nanos)
{
    const uint64_t target = now_ + nanos;
    Event event;
    uint64_t at = 0;
    while (popDue(target, event, at)) fire(at, event);
    now_ = target;
}

int SimClock::runUntilIdle(int limit)
{
    int ran = 0;
    Event event;
    uint64_t at = 0;
    for (; ran < limit && popDue(UINT64_MAX, event, at); ++ran) fire(at, event);
    return ran;
}

uint64_t SimClock::nowNanos() const
{
    if (mode_ == ClockMode::Virtual) return now_;
    if (firing_) return firingAt_;
    return reachedNanos();
}

uint64_t SimClock::reachedNanos() const
{
    if (mode_ == ClockMode::Virtual) return now_;
    // Real time has brought the machine at least this far; bus time may have taken it on.
    return std::max(now_, flowFrom(RealSinceEpoch()));
}

uint64_t SimClock::untilChangeNanos(const EventScope* accesses, size_t count) const
{
    const uint64_t flow = flowNanos();
    const uint64_t reached = std::max(now_, flow);
    for (const auto& [key, event] : events_) {
        const EventScope& scope = event.scope;
        // The events catchUp() would wait for before one of these accesses.
        const bool reaches = std::any_of(accesses, accesses + count, [&scope](const EventScope& access) {
            return scope.covers(access) && (!scope.quiet || access.chip);
        });
        if (reaches) return key.first <= reached ? 0 : key.first - flow;
    }
    return UINT64_MAX;
}

void SimClock::startThread(boardsim::MachineMutex& lock)
{
    if (mode_ != ClockMode::FreeRunning || thread_.joinable()) return;
    lock_ = &lock;
    thread_ = std::thread([this] {
        // A timed sleep of this thread ends when its time is up, not up to the kernel's
        // default slack of 50 us later: the next event may be a few microseconds away.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        t_defersWakeups = true;
        std::unique_lock<boardsim::MachineMutex> hold(*lock_);
        while (!stopping_) {
            // One due event at a time, the machine left to others between events: a
            // machine that falls behind its events would otherwise hold it until it caught
            // up, and the library's register accesses would wait all that time.
            Event event;
            uint64_t due = 0;
            if (popDue(nowNanos(), event, due)) {
                fire(due, event);
                fired_.fetch_add(1, std::memory_order_release);
                // Threads catching up are told once the lock is free: woken under it,
                // they would sleep on it again at once; and they are let have it first.
                const bool awaited = catchingUp_ > 0;
                hold.unlock();
                caughtUp_.notify();
                if (changes_) changes_->notify();
                PayWakeups();
                if (awaited) std::this_thread::yield();
                hold.lock();
                continue;
            }
            caughtUp_.notify();
            PayWakeups();   // none is owed here (every event is followed by a let-go); kept safe
            // Work that comes within a few microseconds (a doorbell, an access that
            // reaches the next event) is taken without sleeping; the thread learns how
            // long its idle spells have lately lasted, as the host's waits do, and spins
            // longer only while they end soon.
            // The lock was let go meanwhile: a stop that came then is seen here, before a
            // sleep that its wake-up would no longer end.
            const auto idle = std::chrono::steady_clock::now();
            const uint32_t kicks = wake_.count();
            // A spell ended by another thread's wake-up teaches its length; one that only
            // reached the next event teaches only that the thread's spells are long.
            const auto remember = [&] {
                const auto now = std::chrono::steady_clock::now();
                if (wake_.count() != kicks || now - idle > spinwait::kSpinLongest)
                    spinwait::RememberWait(now - idle, now);
            };
            if (spinFor(hold) || stopping_) {
                remember();
                continue;
            }
            const uint64_t at = alarmNanos();
            if (at == UINT64_MAX) {
                wake_.wait(hold, kicks);
                remember();
                continue;
            }
            // Real time alone brings the machine to the next event once its flow reaches
            // it: the sleep lasts from the flow, not from the machine's time, which bus time
            // may have taken ahead (a sleep of the machine time left would end that lead
            // early and sleep again).  Bus time may bring the event sooner (spend() wakes
            // the thread).
            const uint64_t flow = flowNanos();
            if (at > std::max(now_, flow)) {
                if (at - flow > kWakeEarlyNanos) {
                    const uint64_t left = at - flow - kWakeEarlyNanos;
                    wake_.wait(hold, kicks, &left);
                } else {
                    // The last microseconds before the event are looked through, not slept
                    // (slept where looking is not worthwhile).
                    const uint64_t realDue = at + origin_;
                    hold.unlock();
                    const bool came = spinwait::SpinUntil(
                        [&] { return stopping_ || wake_.count() != kicks || RealSinceEpoch() >= realDue; },
                        std::chrono::nanoseconds(kWakeEarlyNanos));
                    hold.lock();
                    if (const uint64_t real = RealSinceEpoch(); !came && real < realDue) {
                        const uint64_t left = realDue - real;
                        wake_.wait(hold, kicks, &left);
                    }
                }
            }
            remember();
        }
        caughtUp_.notify();
        hold.unlock();
        PayWakeups();
        t_defersWakeups = false;
    });
}

void SimClock::catchUp(std::unique_lock<boardsim::MachineMutex>& hold, const EventScope& access)
{
    if (mode_ != ClockMode::FreeRunning || !thread_.joinable() || std::this_thread::get_id() == thread_.get_id())
        return;
    const uint64_t real = RealSinceEpoch();
    const uint64_t target = std::max(now_, flowFrom(real));
    if (stopping_ || !dueFor(target, access)) {
        // Nothing to wait for: the access goes on at the real time just read.
        handedReal_ = real;
        return;
    }
    ++catchingUp_;
    kick();
    // The machine's thread, running on another CPU, is usually done within microseconds.
    const uint32_t fired = fired_.load(std::memory_order_acquire);
    hold.unlock();
    spinwait::SpinUntil([&] { return fired_.load(std::memory_order_acquire) != fired; });
    hold.lock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kCatchUpNanos);
    for (;;) {
        const uint32_t seen = caughtUp_.count();
        if (stopping_ || !dueFor(target, access)) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const uint64_t left = static_cast<uint64_t>(std::chrono::nanoseconds(deadline - now).count());
        caughtUp_.wait(hold, seen, &left);
    }
    --catchingUp_;
    caughtUp_.notify();
}

void SimClock::stop()
{
    if (!thread_.joinable()) return;
    {
        // A library thread still waiting in catchUp() leaves before the clock goes.
        std::unique_lock<boardsim::MachineMutex> hold(*lock_);
        stopping_ = true;
        kick();
        caughtUp_.notify();
        for (uint32_t seen = caughtUp_.count(); catchingUp_ != 0; seen = caughtUp_.count()) caughtUp_.wait(hold, seen);
    }
    kick();
    thread_.join();
}

} // namespace boardsim
