// The clock of one simulated machine and the events scheduled on it.
//
// The board's hardware changes only with the machine's time, a count of nanoseconds that
// every hardware access and driver request moves on by the bus time it takes.
// Virtual mode: time moves only as it is spent (accesses, requests, reads of the clock by
// the library, sleeps, a test's advance()); events due on the way run in time order
// (equal times in the order they were scheduled), so a test gets the same events at the
// same times on every run.
// Free-running mode: machine time is paced to real time.  It flows with real time, and
// the bus time of accesses and requests moves it on ahead of real time, but never further
// than kLeadNanos (a poll beyond it waits for real time to make room): so a loop of N polls
// sees at least N bus times pass, and the camera and every other piece of hardware
// keep their own rate in real time whatever the host threads do, however many of them and
// however busy their accesses.  The machine's own thread runs each event once machine
// time reaches it.  The library's clock and sleeps stay on real time in this mode.
#pragma once

#include "boardsim.h"
#include "simwake.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace boardsim {

// The machine's records of its own work (driver requests, fired events, traced accesses)
// are kept only while a test switches them on, and then at most limit entries each: a
// full record drops its older half, so the newest entries are always there and a long
// run does not grow without end.
template <typename T>
void KeepRecord(std::vector<T>& record, T&& entry, size_t limit)
{
    if (record.size() >= limit) record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(limit / 2));
    record.push_back(std::move(entry));
}
constexpr size_t kRequestRecordLimit = 1u << 16;
constexpr size_t kEventRecordLimit = 1u << 16;
constexpr size_t kTraceRecordLimit = 1u << 22;

// Bus time of one hardware access, of one driver or service request and of one read of
// the clock; the shortest sleep.
constexpr uint64_t kAccessNanos = 1000;
constexpr uint64_t kRequestNanos = 10000;
constexpr uint64_t kClockReadNanos = 1000;
constexpr uint64_t kSleepTickNanos = 1000000;
// Free-running mode: a zero sleep (HwSleep below 1 ms) of a thread that has polled for
// polled nanoseconds, its sleeps each within kPollGapNanos of the last.  For the first
// kPollSpinNanos it is a yield (0).  After that it is a nap of at least kPollNapNanos: a
// yield on an idle processor returns at once, and a long poll that only yielded would keep
// a processor busy.  A poll whose loop does nothing but look between its sleeps (each
// within kPollLoopGapNanos of the last) for streak nanoseconds waits for the camera or a
// long copy once a quarter of that is longer: it naps for that quarter, at most
// kPollNapLongestNanos, so it costs a dozen naps, not one every 100 us, and ends at most a
// quarter of its length later than what it waits for.  Sleeps further apart are waits of
// their own (a caller's short waits between its commands), which never nap longer.  A
// nap of a poll that has read only registers lasts instead until the first event that can
// change them or another thread's write: at most kPollEventNapLongestNanos when such an
// event is due, at most kPollNapLongestNanos when none is (HwSleep).
constexpr uint64_t kPollSpinNanos = 50000;
constexpr uint64_t kPollGapNanos = 100000;
constexpr uint64_t kPollLoopGapNanos = 20000;
constexpr uint64_t kPollNapNanos = 100000;
constexpr uint64_t kPollNapLongestNanos = 1000000;
constexpr uint64_t kPollEventNapLongestNanos = 10000000;
constexpr uint64_t PollNapNanos(uint64_t polled, uint64_t streak)
{
    if (polled < kPollSpinNanos) return 0;
    const uint64_t quarter = streak / 4;
    return quarter < kPollNapNanos ? kPollNapNanos : quarter > kPollNapLongestNanos ? kPollNapLongestNanos : quarter;
}
// Free-running mode: how long before its next event the machine's thread ends a timed sleep
// and looks for it instead: a sleeping processor takes about that long to wake, and an
// event run that late is late for everything it raises.
constexpr uint64_t kWakeEarlyNanos = 15000;
// Free-running mode: the longest real time an access waits for the machine's thread.
constexpr uint64_t kCatchUpNanos = 5000000000ull;
// Free-running mode: the furthest the bus time of accesses and requests takes the
// machine's time ahead of real time; less than any camera's frame.
constexpr uint64_t kLeadNanos = 1000000;

// Wake-ups owed by a machine's thread.  Work the thread does under the machine lock (an
// event completing a driver request) changes its waiters' state at once but wakes them
// only when the thread lets the lock go: a woken thread's next access would otherwise
// sleep on the lock straight away.  DeferWakeup returns false on any other thread, which
// then wakes its waiters itself; a wake-up owed twice is paid once.
using Wakeup = void (*)();
bool DeferWakeup(Wakeup wake);

// The registers an event can change, for library accesses that wait for the events due
// (SimClock::catchUp): bytes [from, to) of one chip.  An event without one (chip null) can
// change anything, and every access waits for it.  An access to other registers, or a
// register access while the event only completes driver requests, need not wait.
// A quiet event raises no interrupt and completes no driver request by itself, and what it
// changes the library reaches only through accesses to its scope: in free-running mode the
// machine's thread does not wake for it, it runs it (in time order) when it wakes for the
// next event that is not quiet or when such an access waits for it; accesses without a
// scope (driver requests) do not wait for it.
struct EventScope {
    const void* chip = nullptr;
    uint32_t from = 0;
    uint32_t to = 0;
    bool quiet = false;
    bool covers(const EventScope& access) const
    {
        return !chip || !access.chip || (chip == access.chip && from < access.to && access.from < to);
    }
};

// Event records a clock keeps for reuse, and the name length each of them holds.
constexpr size_t kSpareEvents = 64;
constexpr size_t kSpareNameBytes = 64;

class SimClock {
public:
    using Action = std::function<void()>;

    explicit SimClock(ClockMode mode);
    ~SimClock();
    SimClock(const SimClock&) = delete;
    SimClock& operator=(const SimClock&) = delete;

    ClockMode mode() const { return mode_; }
    // Machine time without the flow of real time: the time of the board's sequences
    // that follow the accesses one by one (the virtual clock itself in virtual mode).
    uint64_t busNanos() const { return mode_ == ClockMode::Virtual ? now_ : bus_; }
    // Moves the machine time on by bus time without running events (the caller runs them
    // at a safe point; in free-running mode the machine's thread is woken for them).  In
    // free-running mode the time moves from where real time has brought it, at most to
    // kLeadNanos ahead of real time.  An access that stalls (a poll) holds its thread as a
    // bus read holds the processor: with the lead used up it waits for real time to make
    // room for its bus time.
    void spend(uint64_t nanos, bool stalls = false);
    // The machine's time: what every piece of hardware state and every event follows.  In
    // free-running mode an event sees the time it was due at while it runs, however late
    // its thread runs it (a quiet event runs at the next wake-up): what it schedules
    // follows from there, as on the virtual clock, and runs in the same catch-up when due.
    uint64_t nowNanos() const;
    // The time real time and bus time have brought the machine to (nowNanos() outside an
    // event): how far behind it an event runs.
    uint64_t reachedNanos() const;
    // Free-running mode: how far bus time has taken the machine's time ahead of real time
    // (0 in virtual mode).
    uint64_t leadNanos() const;
    // Seconds as the library reads them: the virtual time, or real time in free-running
    // mode (the library's own waits are real-time waits there).
    double seconds() const;
    // The library's time (as seconds() reads it) at which the machine's time is or was
    // machine: itself on the virtual clock; on the free-running clock the real time at
    // which real time alone brings the machine there.
    double secondsAt(uint64_t machine) const;
    // Real time in seconds, as the library reads it from a free-running clock.
    static double realSeconds();

    // Schedules an action at an absolute time (nanoseconds of the machine's clock); an
    // earlier time runs at the next safe point.  Returns the event's sequence number.
    // The clock keeps the records of events that ran or were cancelled (it starts with
    // kSpareEvents of them): while it has one, scheduling allocates nothing for a name
    // shorter than kSpareNameBytes and an action held in place (a lambda capturing a
    // pointer or two), so a register write that schedules an event does not fail for
    // want of memory.
    // An event with a scope changes only those registers (and driver requests).
    uint64_t schedule(uint64_t at, const char* name, Action action, EventScope scope = {});
    uint64_t schedule(uint64_t at, const std::string& name, Action action, EventScope scope = {})
    {
        return schedule(at, name.c_str(), std::move(action), scope);
    }
    // Drops a scheduled event that has not run; false when there is none of that number.
    bool cancel(uint64_t sequence);
    // Runs the events due by the machine's time.
    int runDue();
    // Virtual mode: moves the time on by nanos, running the events due on the way.
    void advance(uint64_t nanos);
    // Virtual mode: runs events until none is left (at most limit), the time jumping to each.
    int runUntilIdle(int limit);
    bool idle() const { return events_.empty(); }
    // The events that ran, while logging is on (off when the clock is made).
    std::vector<FiredEvent> log() const { return log_; }
    void setLogging(bool on) { logging_ = on; }

    // Free-running mode: the machine's thread, started by the first event, runs events
    // under lock when machine time reaches them.  It sleeps until the next event that is
    // not quiet, on a futex word that a schedule() of an earlier one and every spend()
    // that crosses it signal, with the thread's timer slack at its least so that a short
    // sleep ends on time.
    // stop() ends it; the caller must not hold the lock.
    void startThread(MachineMutex& lock);
    void stop();
    // Free-running mode, from a library thread that holds the lock once (hold): when
    // events are due by the machine's time, hands the machine to its thread and waits
    // (at most kCatchUpNanos of real time) until it has run them, so an access sees the
    // hardware as its events left it however late the thread gets scheduled.  With the
    // scope of a register access, only the due events that can change those registers
    // are waited for (the machine's thread runs the others in time order all the same);
    // without one, every due event.
    // When it had nothing to wait for, the real time it read stands for the access's own:
    // the access's spend() takes it instead of reading the clock again, until endAccess().
    void catchUp(std::unique_lock<MachineMutex>& hold, const EventScope& access = {});
    // Free-running mode, under the lock: the real nanoseconds until the first event that
    // can change what one of the count accesses reaches comes due (as catchUp() waits for
    // events); 0 when one is due already, UINT64_MAX when none is scheduled.
    uint64_t untilChangeNanos(const EventScope* accesses, size_t count) const;
    // Free-running mode: every event the machine's thread runs moves changes on (a poll
    // that sleeps until what it reads may change sleeps on it).
    void tellChanges(SimWake* changes) { changes_ = changes; }
    // The access that took the lock lets it go: a real time catchUp() read and no spend()
    // took is dropped (the next holder reads its own).
    void endAccess() { handedReal_ = 0; }

private:
    struct Event {
        std::string name;
        Action action;
        EventScope scope;
    };
    using Events = std::map<std::pair<uint64_t, uint64_t>, Event>;   // by {time, sequence}
    uint64_t realNanos() const;
    // Free-running mode: the machine's time that real time alone has brought (at the real
    // time real).
    uint64_t flowNanos() const;
    uint64_t flowFrom(uint64_t real) const { return real > origin_ ? real - origin_ : 0; }
    bool dueBy(uint64_t limit) const { return !events_.empty() && events_.begin()->first.first <= limit; }
    // The time of the first event that is not quiet: what the machine's thread wakes for
    // (UINT64_MAX when there is none).
    uint64_t alarmNanos() const
    {
        for (const auto& [key, event] : events_)
            if (!event.scope.quiet) return key.first;
        return UINT64_MAX;
    }
    // True when an event due by limit can change what the access reaches.
    bool dueFor(uint64_t limit, const EventScope& access) const
    {
        for (auto it = events_.begin(); it != events_.end() && it->first.first <= limit; ++it) {
            const EventScope& scope = it->second.scope;
            // A quiet event is waited for only by accesses that reach what it changes.
            if (scope.covers(access) && (!scope.quiet || access.chip)) return true;
        }
        return false;
    }
    bool popDue(uint64_t limit, Event& event, uint64_t& at);
    void fire(uint64_t at, Event& event);
    void recycle(Events::node_type node);

    const ClockMode mode_;
    uint64_t now_ = 0;        // virtual: the time; free-running: the time bus time has brought
    uint64_t origin_ = 0;     // free-running: the real time at which the machine's time was 0
    uint64_t bus_ = 0;        // bus time spent
    uint64_t sequence_ = 0;
    uint64_t handedReal_ = 0; // free-running: the real time catchUp() read for the access under way (0: none)
    bool firing_ = false;     // free-running: the machine's thread is running the event due at firingAt_
    uint64_t firingAt_ = 0;
    Events events_;
    std::vector<Events::node_type> spare_;   // records kept for reuse, at most kSpareEvents
    bool logging_ = false;
    std::vector<FiredEvent> log_;

    MachineMutex* lock_ = nullptr;
    std::thread thread_;
    SimWake wake_;       // every wake-up of the machine's thread
    SimWake caughtUp_;   // signalled after every event the thread runs
    SimWake* changes_ = nullptr;
    int catchingUp_ = 0;                     // library threads waiting in catchUp()
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> fired_{0};   // every event its thread has run
    // Wakes the machine's thread (it may be sleeping or spinning).
    void kick();
    // The machine's thread, before it sleeps: unless the next event is due within the
    // spin, spins a little (as long as the wake-ups by others have lately come, within the
    // host's blocking-wait spin) with the lock let go; true when it was woken meanwhile or
    // the next event is due.
    bool spinFor(std::unique_lock<MachineMutex>& hold);
};

} // namespace boardsim
