// Device requests over the simulated driver and service: open by name, send buffered
// requests, pend and complete them, cancel them; completion events; process memory state.
#include "device.h"
#include "simcore.h"
#include "simwake.h"
#include "spinwait.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

using boardsim::DeviceKind;
using boardsim::OpenDevice;
using boardsim::Outcome;
using boardsim::PendingRequest;
using boardsim::SimState;

namespace {

// Opens simulated devices by name, passes each request to the service or driver handler under the
// machine lock, and either completes it at once or keeps it pending until it is completed later or
// cancelled. Completion writes the result into the caller's record and sets its event under one
// shared event lock. The thread that asked for the result, or that waits on the events, sleeps on
// a shared wake count until that happens. Every entry point reports failure through a per-thread
// error code. The process calls keep a working-set range and a table of locked ranges in the
// machine state.
thread_local uint32_t t_lastError = kDeviceErrorNone;

// One lock and one wake-up count for every event and completion record: waits on several
// events at once stay simple, and nothing here is contended.  A waiter sleeps on the
// count's futex word with the lock let go, so a wake-up costs one system call and the
// woken thread does not find the lock taken.
std::mutex& EventMutex()
{
    // Allocated once and never freed, so the lock stays usable even while static objects are being
    // destroyed at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}
boardsim::SimWake& EventWake()
{
    static boardsim::SimWake* w = new boardsim::SimWake;
    return *w;
}

// Who sleeps on the count (guarded by the event lock): the events that waits are
// watching, once per watching wait, and the number of threads waiting for a completion
// record.  A change that none of them is waiting for wakes nobody: a node's interrupt
// thread, always waiting for its next words, is not woken by every request that the
// other threads complete at once.
std::vector<const DeviceEvent*>& WatchedEvents()
{
    static std::vector<const DeviceEvent*>* events = new std::vector<const DeviceEvent*>;
    return *events;
}
// Count of threads inside DeviceGetOverlappedResult waiting on a record; guarded by the event
// lock.
int g_recordWaiters = 0;

// Must be called with the event lock held. While any thread waits on a record, every change counts
// as watched. Otherwise a null event wakes nobody, and an event wakes only if some wait listed it.
bool Watched(const DeviceEvent* event)
{
    if (g_recordWaiters > 0) return true;
    if (!event) return false;
    const std::vector<const DeviceEvent*>& events = WatchedEvents();
    return std::find(events.begin(), events.end(), event) != events.end();
}

// Marks the events of one wait as watched while it lives.
class Watching {
public:
    // Must be built with the event lock held. Each non-null event is pushed once per wait, so two
    // waits on the same event add it twice.
    Watching(DeviceEvent* const* events, int count) : events_(events), count_(count)
    {
        for (int i = 0; i < count_; ++i)
            if (events_[i]) WatchedEvents().push_back(events_[i]);
    }
    // Removes one entry per event, so an event another wait still watches stays in the list until
    // that wait ends too.
    ~Watching()
    {
        std::vector<const DeviceEvent*>& watched = WatchedEvents();
        for (int i = 0; i < count_; ++i) {
            if (!events_[i]) continue;
            auto it = std::find(watched.begin(), watched.end(), events_[i]);
            if (it != watched.end()) watched.erase(it);
        }
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

private:
    DeviceEvent* const* events_;
    int count_;
};

// Wakes every wait on the events and completion records; their state was changed under
// the event lock before.
void WakeEventWaiters()
{
    EventWake().notify();
}

// Waits, under the event lock, until ready() or timeoutMs have passed; the count is read
// before each look, so a change made after the look ends the sleep that follows it.
bool WaitUntil(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, const std::function<bool()>& ready)
{
    // With timeoutMs equal to kDeviceWaitForever this deadline is never used.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const uint32_t seen = EventWake().count();
        if (ready()) return true;
        if (timeoutMs == kDeviceWaitForever) {
            EventWake().wait(lock, seen);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        // At the deadline ready() is looked at one last time, so a change made just before the
        // timeout still counts.
        if (now >= deadline) return ready();
        const uint64_t left = static_cast<uint64_t>(std::chrono::nanoseconds(deadline - now).count());
        EventWake().wait(lock, seen, &left);
    }
}

// An ASCII case-insensitive comparison. Strings of different lengths never match, so "ab" and "AB"
// are equal but "ab" and "abc" are not.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const char kListName[] = "\\\\.\\HALCYRA";
const char kServiceName[] = "\\\\.\\QVLSERVICE0";

} // namespace

// Lets the completion code set an event while it already holds the event lock.
class DeviceEventAccess {
public:
    // set() would take the event lock again, and that lock does not allow being taken twice by the
    // same thread. This writes the flag directly for callers that already hold the lock.
    static void setLocked(DeviceEvent* event, bool value) { event->set_ = value; }
};

// ---------------------------------------------------------------- events

DeviceEvent::DeviceEvent(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

// The flag is raised even when nobody watches, so a later wait still finds the event set.
void DeviceEvent::set()
{
    bool watched;
    {
        std::lock_guard<std::mutex> lock(EventMutex());
        set_ = true;
        watched = Watched(this);
    }
    // The waiters are woken with the lock let go: they take it first thing.
    if (watched) EventWake().notify();
}

void DeviceEvent::reset()
{
    std::lock_guard<std::mutex> lock(EventMutex());
    set_ = false;
}

bool DeviceEvent::isSet() const
{
    std::lock_guard<std::mutex> lock(EventMutex());
    return set_;
}

// Succeeds only when this event, at index 0, was the one that fired.
bool DeviceEvent::wait(uint32_t timeoutMs)
{
    DeviceEvent* self = this;
    return waitAny(&self, 1, timeoutMs) == 0;
}

// Returns the index of the first set event in array order, or -1 on timeout. Null entries are
// skipped. A timeoutMs of 0 only looks once. The winner, if it is auto-reset, is cleared under the
// lock, so only one waiter takes each set().
int DeviceEvent::waitAny(DeviceEvent* const* events, int count, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(EventMutex());
    int which = -1;
    auto ready = [&] {
        for (int i = 0; i < count; ++i)
            if (events[i] && events[i]->set_) {
                which = i;
                return true;
            }
        return false;
    };
    bool ok = ready();
    if (!ok && timeoutMs != 0) {
        // A completion that comes soon is taken without sleeping.
        lock.unlock();
        // Re-locks only if the spin phase left the lock released. The Watching entry lives only
        // for the blocking wait, so a wait that is still spinning does not make set() wake anyone.
        auto block = [&] {
            if (!lock.owns_lock()) lock.lock();
            Watching watching(events, count);
            return WaitUntil(lock, timeoutMs, ready);
        };
        spinwait::SpinThenBlock(
            [&] {
                std::lock_guard<std::mutex> look(EventMutex());
                return ready();
            },
            block);
        if (!lock.owns_lock()) {
            lock.lock();
            if (!ready()) block();   // another wait took an auto-reset event meanwhile
        }
        ok = ready();
    }
    if (!ok) return -1;
    // Clearing happens while the lock is still held from the successful ready(), so no other wait
    // can take the same auto-reset event.
    if (!events[which]->manual_) events[which]->set_ = false;
    return which;
}

// ---------------------------------------------------------------- completion

namespace boardsim {

void SimState::complete(PendingRequest& request, uint32_t status, uint32_t bytes)
{
    // The byte count is clamped to the caller's output size. For example, a handler reporting 64
    // bytes into a 16-byte output copies only 16. Nothing is copied on failure.
    bytes = std::min(bytes, request.outSize);
    if (status == kDeviceErrorNone && bytes && request.out) std::memcpy(request.out, request.buffer.data(), bytes);
    bool watched;
    {
        std::lock_guard<std::mutex> lock(EventMutex());
        if (request.overlapped) {
            request.overlapped->bytes = status == kDeviceErrorNone ? bytes : 0;
            request.overlapped->status = status;
            // A zero request id marks the record as no longer tied to a pending request.
            request.overlapped->request = 0;
            if (request.overlapped->event) DeviceEventAccess::setLocked(request.overlapped->event, true);
        }
        watched = Watched(request.overlapped ? request.overlapped->event : nullptr);
    }
    // The wake-up is handed to DeferWakeup when it accepts it; otherwise the count is bumped here,
    // after the event lock is let go.
    if (watched && !DeferWakeup(&WakeEventWaiters)) EventWake().notify();
}

} // namespace boardsim

// ---------------------------------------------------------------- devices

DeviceHandle DeviceOpen(const char* name)
{
    if (!name) {
        t_lastError = kDeviceErrorInvalidParameter;
        return kInvalidDevice;
    }
    SimState& s = SimState::get();
    std::lock_guard<boardsim::MachineMutex> lock(s.mutex);
    const std::string wanted(name);
    OpenDevice device;
    device.name = wanted;
    device.generation = s.generation;
    bool found = false;
    // The service name is tried first, then the bare list name, then the list name followed by a
    // hex board suffix.
    if (s.m().topology.service.present && SameName(wanted, kServiceName)) {
        device.kind = DeviceKind::Service;
        found = true;
    } else if (s.m().topology.driverPresent && SameName(wanted, kListName)) {
        device.kind = DeviceKind::BoardList;
        found = true;
    } else if (s.m().topology.driverPresent && wanted.size() > std::strlen(kListName) &&
               SameName(wanted.substr(0, std::strlen(kListName)), kListName)) {
        const std::string suffix = wanted.substr(std::strlen(kListName));
        // The suffix takes at most 6 hex digits, so the parsed value fits in 24 bits and stoul
        // cannot overflow. For example, a suffix of "1A" becomes 26 and matches the first board
        // whose suffix() is 26 and whose kind() is non-zero.
        if (suffix.size() <= 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            const uint32_t value = static_cast<uint32_t>(std::stoul(suffix, nullptr, 16));
            for (const auto& b : s.m().boards)
                if (b->suffix() == value && b->kind() != 0) {
                    device.kind = DeviceKind::Node;
                    device.board = b->index;
                    found = true;
                    break;
                }
        }
    }
    if (!found) {
        t_lastError = kDeviceErrorNotFound;
        return kInvalidDevice;
    }
    // Handles are never reused. The stored generation lets DeviceIoControl refuse a non-service
    // handle opened before the generation changed.
    const DeviceHandle handle = s.nextHandle++;
    s.devices[handle] = device;
    t_lastError = kDeviceErrorNone;
    return handle;
}

bool DeviceClose(DeviceHandle handle)
{
    SimState& s = SimState::get();
    std::lock_guard<boardsim::MachineMutex> lock(s.mutex);
    auto it = s.devices.find(handle);
    if (it == s.devices.end()) {
        t_lastError = kDeviceErrorInvalidHandle;
        return false;
    }
    // Requests still pending on this handle are completed as cancelled before the handle goes
    // away, so their waiters and events are released.
    for (auto p = s.pending.begin(); p != s.pending.end();) {
        if (p->handle == handle) {
            s.complete(*p, kDeviceErrorCancelled, 0);
            p = s.pending.erase(p);
        } else {
            ++p;
        }
    }
    s.devices.erase(it);
    return true;
}

DeviceResult DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t* returned, DeviceOverlapped* overlapped)
{
    SimState& s = SimState::get();
    // A call with no caller record gets a local record and a manual-reset event. These live only
    // for this call, which is why that path waits below before returning.
    DeviceOverlapped local;
    DeviceEvent localEvent(true, false);
    DeviceOverlapped* record = overlapped;
    if (!record) {
        local.event = &localEvent;
        record = &local;
    }
    {
        boardsim::AccessLock lock(s, boardsim::Machine::driverRequestScope(code));
        const boardsim::TellsChanges told(s);
        auto it = s.devices.find(handle);
        if (it == s.devices.end() ||
            (it->second.kind != DeviceKind::Service && it->second.generation != s.generation)) {
            t_lastError = kDeviceErrorInvalidHandle;
            return kDeviceFailed;
        }
        // Each buffer is capped at 0x100000 bytes. A non-zero size with a null pointer is
        // rejected.
        if ((inSize && !in) || (outSize && !out) || inSize > 0x100000 || outSize > 0x100000) {
            t_lastError = kDeviceErrorInvalidParameter;
            return kDeviceFailed;
        }
        OpenDevice& device = it->second;
        // The bus time is charged before the failure table is looked at, so injected refusals
        // still advance the clock, while requests rejected above do not.
        s.m().clock->spend(boardsim::kRequestNanos);   // the bus time of the request
        if (s.m().logRequests) {
            boardsim::RequestRecord r;
            r.device = device.name;
            r.code = code;
            r.input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
            r.outSize = outSize;
            r.record = overlapped;
            boardsim::KeepRecord(s.m().requestLog, std::move(r), boardsim::kRequestRecordLimit);
        }
        auto failing = s.m().failing.find(code);
        // In the failure table a positive count fails that many more requests, a negative count
        // fails every request, and zero fails none.
        if (failing != s.m().failing.end() && failing->second != 0) {
            if (failing->second > 0) --failing->second;
            t_lastError = kDeviceErrorRefused;
            return kDeviceFailed;
        }
        PendingRequest request;
        request.handle = handle;
        request.code = code;
        // One buffer serves for input and reply, sized to the larger of the two. The handlers
        // write the reply in place, and complete() later copies it out.
        request.buffer.assign(std::max(inSize, outSize), 0);
        if (inSize) std::memcpy(request.buffer.data(), in, inSize);
        request.inSize = inSize;
        request.out = out;
        request.outSize = outSize;
        request.overlapped = record;

        Outcome outcome = Outcome::Pending;
        uint32_t bytes = 0;
        // A code listed in the holding set skips the handlers and stays pending until something
        // completes or cancels it.
        if (s.m().holding.count(code)) {
            request.held = true;
        } else if (device.kind == DeviceKind::Service) {
            outcome = s.m().serviceRequest(device, code, request.buffer, inSize, outSize, bytes);
        } else {
            outcome = s.m().driverRequest(device, code, request.buffer, inSize, outSize, bytes);
        }
        switch (outcome) {
        case Outcome::Done:
            s.complete(request, kDeviceErrorNone, bytes);
            if (returned) *returned = std::min(bytes, outSize);
            t_lastError = kDeviceErrorNone;
            return kDeviceDone;
        case Outcome::Pending:
            request.id = s.nextRequestId++;
            {
                // The record is marked incomplete and its event is cleared before the request is
                // queued. A completion can only reach the record after this step, so it is never
                // overwritten.
                std::lock_guard<std::mutex> ev(EventMutex());
                record->status = kDeviceErrorIncomplete;
                record->bytes = 0;
                record->request = request.id;
                if (record->event) DeviceEventAccess::setLocked(record->event, false);
            }
            s.pending.push_back(std::move(request));
            break;
        case Outcome::Unsupported:
            t_lastError = kDeviceErrorNotSupported;
            return kDeviceFailed;
        case Outcome::BadParameter:
            t_lastError = kDeviceErrorInvalidParameter;
            return kDeviceFailed;
        case Outcome::Refused:
            t_lastError = kDeviceErrorRefused;
            return kDeviceFailed;
        }
    }
    // This point is reached only on Pending, after the access lock's scope has ended, so the
    // request can be completed while this thread waits.
    if (overlapped) {
        t_lastError = kDeviceErrorPending;
        return kDevicePending;
    }
    // Without a completion record the caller waits for the request here.
    uint32_t bytes = 0;
    if (!DeviceGetOverlappedResult(handle, &local, &bytes, true)) return kDeviceFailed;
    if (returned) *returned = bytes;
    return kDeviceDone;
}

// The handle is not used; the record alone identifies the request. If wait is false and the
// request is still pending, the call fails with the incomplete status as its error.
bool DeviceGetOverlappedResult(DeviceHandle, DeviceOverlapped* overlapped, uint32_t* returned, bool wait)
{
    if (!overlapped) {
        t_lastError = kDeviceErrorInvalidParameter;
        return false;
    }
    std::unique_lock<std::mutex> lock(EventMutex());
    if (wait && overlapped->status == kDeviceErrorIncomplete) {
        // Raising this count makes every completion wake the waiters, since a record has no event
        // that Watched could match.
        ++g_recordWaiters;
        WaitUntil(lock, kDeviceWaitForever, [&] { return overlapped->status != kDeviceErrorIncomplete; });
        --g_recordWaiters;
    }
    // Any final status other than success, including cancellation, becomes this thread's error,
    // and *returned is left untouched.
    if (overlapped->status != kDeviceErrorNone) {
        t_lastError = overlapped->status;
        return false;
    }
    if (returned) *returned = overlapped->bytes;
    t_lastError = kDeviceErrorNone;
    return true;
}

bool DeviceCancelIo(DeviceHandle handle, DeviceOverlapped* overlapped)
{
    SimState& s = SimState::get();
    std::lock_guard<boardsim::MachineMutex> lock(s.mutex);
    for (auto p = s.pending.begin(); p != s.pending.end(); ++p) {
        // The request must match both the handle and the exact record pointer. Only the first
        // match is cancelled.
        if (p->handle == handle && p->overlapped == overlapped) {
            s.complete(*p, kDeviceErrorCancelled, 0);
            s.pending.erase(p);
            return true;
        }
    }
    t_lastError = kDeviceErrorNotFound;
    return false;
}

// The value is per thread. It holds whatever the last call on this thread stored, and some
// successful calls do not store anything.
uint32_t DeviceLastError()
{
    return t_lastError;
}

// ---------------------------------------------------------------- process

uint32_t DeviceProcessId()
{
    return static_cast<uint32_t>(getpid());
}

uint32_t DeviceOpenOwnProcess()
{
    // The process id is folded into a fixed high pattern. For example, pid 0x3039 yields
    // 0x7E003039.
    return 0x7E000000u | (DeviceProcessId() & 0xFFFFFu);
}

void DeviceCloseOwnProcess(uint32_t) {}

void DeviceGetWorkingSet(uint32_t* minimum, uint32_t* maximum)
{
    SimState& s = SimState::get();
    std::lock_guard<boardsim::MachineMutex> lock(s.mutex);
    if (minimum) *minimum = s.m().workingSetMin;
    if (maximum) *maximum = s.m().workingSetMax;
}

bool DeviceSetWorkingSet(uint32_t minimum, uint32_t maximum)
{
    SimState& s = SimState::get();
    std::lock_guard<boardsim::MachineMutex> lock(s.mutex);
    // The range is rejected when minimum exceeds maximum or minimum is below 0x5000.
    if (minimum > maximum || minimum < 0x5000) {
        t_lastError = kDeviceErrorInvalidParameter;
        return false;
    }
    s.m().workingSetMin = minimum;
    s.m().workingSetMax = maximum;
    return true;
}

namespace {
// Returns the bytes covered by whole 4 KiB pages. For example, address 0x1FF0 with size 0x20 spans
// the pages at 0x1000 and 0x2000, so it returns 0x2000. The caller must not pass a size of 0.
uint32_t PageSpan(const void* address, uint32_t size)
{
    const uint64_t a = reinterpret_cast<uintptr_t>(address);
    const uint64_t first = a & ~0xFFFull;
    const uint64_t last = (a + size - 1) & ~0xFFFull;
    return static_cast<uint32_t>(last - first + 0x1000);
}
} // namespace

// Locked pages count against the working-set minimum, as the system would enforce.
bool DeviceLockPages(const void* address, uint32_t size)
{
    SimState& s = SimState::get();
    std::lock_guard<boardsim::MachineMutex> lock(s.mutex);
    if (!address || size == 0) {
        t_lastError = kDeviceErrorInvalidParameter;
        return false;
    }
    uint64_t total = PageSpan(address, size);
    // The spans of every locked range are summed, so overlapping ranges count twice. With a
    // minimum of 0x5000, existing spans of 0x2000 plus a new 0x4000 total 0x6000, and the lock is
    // refused.
    for (const auto& r : s.m().locked) total += PageSpan(reinterpret_cast<const void*>(static_cast<uintptr_t>(r.first)), r.second);
    if (total > s.m().workingSetMin) {
        t_lastError = kDeviceErrorRefused;
        return false;
    }
    s.m().locked.emplace(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)), size);
    return true;
}

bool DeviceUnlockPages(const void* address, uint32_t size)
{
    SimState& s = SimState::get();
    std::lock_guard<boardsim::MachineMutex> lock(s.mutex);
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    // Only an entry with the same address and the same size is removed, and only one such entry if
    // it was locked twice.
    auto range = s.m().locked.equal_range(a);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == size) {
            s.m().locked.erase(it);
            return true;
        }
    t_lastError = kDeviceErrorNotFound;
    return false;
}

bool DeviceGetDriverFileVersion(uint32_t* mostSignificant, uint32_t* leastSignificant)
{
    SimState& s = SimState::get();
    std::lock_guard<boardsim::MachineMutex> lock(s.mutex);
    // The version numbers come from the service topology, so the call fails with not-found while
    // no service is present.
    if (!s.m().topology.service.present) {
        t_lastError = kDeviceErrorNotFound;
        return false;
    }
    if (mostSignificant) *mostSignificant = s.m().topology.service.driverVersionMs;
    if (leastSignificant) *leastSignificant = s.m().topology.service.driverVersionLs;
    return true;
}
