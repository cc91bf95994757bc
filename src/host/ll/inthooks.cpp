// Interrupt hook lists of the nodes and the two interrupt threads of each node.
#include "inthooks.h"
#include "hosthooks.h"
#include "hwaccess.h"
#include "w32sync.h"
#include "w32thread.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

_HALCYRA_ISR_INFO* pHalcyraIsrInfo = nullptr;

namespace {

constexpr int kThreadPriority = THREAD_PRIORITY_TIME_CRITICAL;
constexpr int kCallPriority = 21;
// How long the process thread waits for a word while tasks that poll the board are ready
// above its root task: the 1 ms of a sleep round.
constexpr DWORD kPollerTurnMs = 1;
// One slice of the thread-stop wait: a real wait on the thread, then this much of the
// library clock.  On a virtual clock the whole wait is a hundred slices, so the real part
// is what a slow, loaded machine gets to finish a node's teardown (about two seconds)
// before the thread is given up.
constexpr DWORD kStopSliceRealMs = 20;
constexpr double kStopSliceSeconds = 0.1;

// Contexts whose threads did not end in the stop wait (guarded by GivenUpLock: shut-downs
// on any thread look at them).  Such a context and everything its threads use stay in
// place until they have ended; their thread handles are kept so that a later shut-down
// can look again.
std::mutex& GivenUpLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::vector<_HALCYRA_ISR_INFO*>& GivenUp()
{
    static std::vector<_HALCYRA_ISR_INFO*>* contexts = new std::vector<_HALCYRA_ISR_INFO*>;
    return *contexts;
}
void GiveUp(_HALCYRA_ISR_INFO* context)
{
    std::lock_guard<std::mutex> lock(GivenUpLock());
    GivenUp().push_back(context);
}

// Contexts whose last unhook is stopping their threads (guarded by GivenUpLock).
std::vector<_HALCYRA_ISR_INFO*>& Ending()
{
    static std::vector<_HALCYRA_ISR_INFO*>* contexts = new std::vector<_HALCYRA_ISR_INFO*>;
    return *contexts;
}
void SetEnding(_HALCYRA_ISR_INFO* context, bool ending)
{
    std::lock_guard<std::mutex> lock(GivenUpLock());
    std::vector<_HALCYRA_ISR_INFO*>& contexts = Ending();
    if (ending)
        contexts.push_back(context);
    else
        contexts.erase(std::remove(contexts.begin(), contexts.end(), context), contexts.end());
}

bool IsPrimarySource(int32_t source)
{
    return source >= 32 && source <= 63;
}
bool IsDisplaySource(int32_t source)
{
    return source >= 64 && source <= 95;
}

// The node's link when it may carry the source, else null.
const HlcNodeLink* SourceLink(uint32_t node, int32_t source)
{
    if (!IsPrimarySource(source) && !IsDisplaySource(source) && source != static_cast<int32_t>(kHalcyraSpecialSource))
        return nullptr;
    const HlcNodeLink* link = HlcGetHostHooks().nodeLink(node);
    if (!link) return nullptr;
    if (IsPrimarySource(source) && !link->primaryOrloRegs) return nullptr;
    if (IsDisplaySource(source) && !link->displayOrloRegs) return nullptr;
    if (source == static_cast<int32_t>(kHalcyraSpecialSource) && !link->primaryOrloRegs && !link->displayOrloRegs)
        return nullptr;
    return link;
}

_HALCYRA_ISR_INFO* FindContext(uint32_t node)
{
    for (_HALCYRA_ISR_INFO* c = pHalcyraIsrInfo; c; c = c->next)
        if (c->node == node) return c;
    return nullptr;
}

// The source's list; an unhooked list that stays with a given-up context is not found.
_HALCYRA_HOOK_LIST* FindList(_HALCYRA_ISR_INFO* context, uint32_t source)
{
    for (_HALCYRA_HOOK_LIST* l = context ? context->firstList : nullptr; l; l = l->next)
        if (l->source == source && !l->unhooked.load()) return l;
    return nullptr;
}

void LinkContext(_HALCYRA_ISR_INFO* context)
{
    _HALCYRA_ISR_INFO** tail = &pHalcyraIsrInfo;
    _HALCYRA_ISR_INFO* last = nullptr;
    while (*tail) {
        last = *tail;
        tail = &(*tail)->next;
    }
    context->previous = last;
    context->next = nullptr;
    *tail = context;
}

void UnlinkContext(_HALCYRA_ISR_INFO* context)
{
    if (context->previous)
        context->previous->next = context->next;
    else if (pHalcyraIsrInfo == context)
        pHalcyraIsrInfo = context->next;
    if (context->next) context->next->previous = context->previous;
    context->next = context->previous = nullptr;
}

void FreeHooks(_HALCYRA_HOOK_LIST* list)
{
    for (_HALCYRA_HOOK_REC* r = list->firstHook; r;) {
        _HALCYRA_HOOK_REC* next = r->next;
        if (r->semaphore && r->semaphore != reinterpret_cast<HANDLE>(static_cast<uintptr_t>(-1)))
            CloseHandle(r->semaphore);
        delete r;
        r = next;
    }
    list->firstHook = nullptr;
}

void UnlinkList(_HALCYRA_HOOK_LIST* list)
{
    _HALCYRA_ISR_INFO* context = list->owner;
    if (list->previous)
        list->previous->next = list->next;
    else
        context->firstList = list->next;
    if (list->next) list->next->previous = list->previous;
    list->next = list->previous = nullptr;
}

void FreeList(_HALCYRA_HOOK_LIST* list)
{
    FreeHooks(list);
    delete list;
}

// Frees the lists that hooked functions unhooked during the word just dispatched.
void FreeUnhookedLists(_HALCYRA_ISR_INFO* context)
{
    for (_HALCYRA_HOOK_LIST* l : context->unhookedLists) FreeList(l);
    context->unhookedLists.clear();
}

// Frees a context whose threads have ended, with every list it still holds.
void FreeContext(_HALCYRA_ISR_INFO* context)
{
    while (_HALCYRA_HOOK_LIST* l = context->firstList) {
        UnlinkList(l);
        FreeList(l);
    }
    FreeUnhookedLists(context);
    delete context->stopSignal;
    delete context;
}

void CloseIfHandle(HANDLE& handle)
{
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

// ---------------------------------------------------------------- the two threads

// Copies one wait's words into the ring and releases the word semaphore once per word
// copied, in one call, so that the process thread takes them all in one wake-up.
void PushWords(_HALCYRA_ISR_INFO* context, const uint32_t* words, uint32_t count)
{
    LONG pushed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t write = context->writeIndex.load(std::memory_order_relaxed);
        const uint32_t read = context->readIndex.load(std::memory_order_acquire);
        if (write - read >= kHalcyraRingWords) {
            // The process thread lags a whole ring behind: keep the unread words, drop this one.
            context->lostWords.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        context->ring[write % kHalcyraRingWords] = words[i];
        context->writeIndex.store(write + 1, std::memory_order_release);
        ++pushed;
    }
    if (pushed) ReleaseSemaphore(context->wordSemaphore, pushed, nullptr);
}

DWORD InterruptThread(void* parameter)
{
    auto* context = static_cast<_HALCYRA_ISR_INFO*>(parameter);
    SetThreadPriority(GetCurrentThread(), kThreadPriority);
    const uint32_t type = context->firstList ? context->firstList->source & 0xFFFFFFu : 0u;
    HLC_WAIT_BUFFER buffers[2];
    std::memset(buffers, 0, sizeof buffers);
    DeviceEvent requestEvent(true, true);
    DeviceOverlapped overlapped[2];
    overlapped[0].event = overlapped[1].event = &requestEvent;
    int current = 0;
    buffers[0].type = buffers[1].type = type;

    // The first wait normally stays pending; one that completes at once carries words
    // that arrived before the hook and is handled by the loop like any other.
    // Mend: words waiting before the first hook ended the interrupt thread, and the node got no interrupts at all.
    if (HlcDrvPendInterruptWait(context->device, &overlapped[0], &buffers[0]) == kDeviceFailed) {
        context->driverFailed.store(1);
        return 1;
    }
    SetEvent(context->startEvent);

    for (;;) {
        DeviceEvent* events[2] = {context->stopSignal, &requestEvent};
        const int which = DeviceEvent::waitAny(events, 2, kDeviceWaitForever);
        if (which == 0) {
            // The cancel is waited for on the node's event, as the node's other requests are.
            const HlcNodeLink* link = HlcGetHostHooks().nodeLink(context->node);
            HlcDrvCancelInterruptWait(context->device, link ? link->overlapped : nullptr, &buffers[current]);
            // The wait must be over before its buffer goes away with this frame.
            DeviceCancelIo(context->device, &overlapped[current]);
            return 0;
        }
        uint32_t bytes = 0;
        if (!DeviceGetOverlappedResult(context->device, &overlapped[current], &bytes, false)) {
            if (overlapped[current].status == kDeviceErrorIncomplete) continue;
            context->driverFailed.store(1);
            return 1;
        }
        if (bytes > sizeof(HLC_WAIT_BUFFER)) {
            context->driverFailed.store(1);
            return 1;
        }
        const int finished = current;
        current ^= 1;
        buffers[current].type = type;
        buffers[current].count = 0;
        const DeviceResult next = HlcDrvPendInterruptWait(context->device, &overlapped[current], &buffers[current]);

        uint32_t count = buffers[finished].count;
        if (count > HLC_WAIT_WORDS) count = HLC_WAIT_WORDS;
        // Mend: a count beyond the bytes the driver returned dispatched stale words of an earlier wait.
        const uint32_t delivered = bytes >= 8 ? (bytes - 8) / 4 : 0;
        if (count > delivered) count = delivered;
        // Mend: the finished wait's words were lost when pending the next wait failed.
        PushWords(context, buffers[finished].words, count);

        if (next == kDeviceFailed) {
            context->driverFailed.store(1);
            return 1;
        }
    }
}

DWORD ProcessThread(void* parameter)
{
    auto* context = static_cast<_HALCYRA_ISR_INFO*>(parameter);
    SetThreadPriority(GetCurrentThread(), kThreadPriority);
    HlcGetBoardHooks().initNodeRuntime(context->node);
    SetEvent(context->startEvent);
    DWORD which = WAIT_FAILED;
    bool more = false;
    for (;;) {
        const HlcBoardHooks& hooks = HlcGetBoardHooks();
        HANDLE objects[2] = {context->stopEvent, context->wordSemaphore};
        // Mend: a task polling the board between sleeps of 0 s stood still until the next interrupt word (up to the timer's 1 s tick) whenever another task's yield to lower priorities let this loop wait.
        const DWORD wait = (hooks.pollersReady() || more) ? kPollerTurnMs : INFINITE;
        which = WaitForMultipleObjects(2, objects, FALSE, wait);
        if (which == WAIT_TIMEOUT) {
            // No word came: the ready tasks run on.
            more = hooks.runReadyTasks();
            continue;
        }
        if (which != WAIT_OBJECT_0 + 1) break;
        // One word per count of the semaphore; the words released with this one are taken
        // in the same wake-up.
        do {
            const uint32_t read = context->readIndex.load(std::memory_order_relaxed);
            const uint32_t word = context->ring[read % kHalcyraRingWords];
            context->readIndex.store(read + 1, std::memory_order_release);
            std::lock_guard<std::recursive_mutex> calls(context->calls);
            HalcyraDispatchInterruptWord(context, word);
            FreeUnhookedLists(context);
        } while (WaitForSingleObject(context->wordSemaphore, 0) == WAIT_OBJECT_0);
        // Mend: a task that let the root task run to take a word stood still after it until the next word (up to the timer's 1 s tick) when the word's hooks readied nobody.
        // Mend: of several tasks polling by yielding below the root (grabs waiting for their channel or their end, host sync waits), only the first ran after a word and yielded straight back, so the one the word concerned stood still until the timer's 1 s tick; each ready task now gets its turn, and more turns follow while turns change something.
        more = hooks.runReadyTasks();
    }
    // Mend: the thread ended with the node's runtime still standing on it (its tasks, heaps and signals, not only the task kernel), and a failed wait ended it without even the task kernel's end.
    HlcGetBoardHooks().exitNodeRuntime(context->node);
    return which == WAIT_OBJECT_0 ? 0 : 1;
}

// Starts a thread and waits until it signals its start; false (the thread has ended)
// when it ended before that.
bool StartThread(_HALCYRA_ISR_INFO* context, ThreadStartRoutine routine, HANDLE* thread, DWORD* id)
{
    *thread = CreateThread(routine, context, id);
    if (!*thread) return false;
    HANDLE objects[2] = {context->startEvent, *thread};
    const DWORD which = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
    ResetEvent(context->startEvent);
    return which == WAIT_OBJECT_0;
}

// Waits for a thread to end for at most kHalcyraStopWaitMs, counted on the library clock
// (the machine's clock where the board is simulated), in slices: a short real wait on the
// thread, then a sleep of the slice on the library clock.
// Stand-in: the thread wait's own time-out counts real time; the 10 s are counted on the
// library clock instead, so that a board simulated on a virtual clock gives its node's
// threads the same machine time to end as a board gives them real time.  On a free-running clock the
// time is real time; on a virtual clock the full wait passes in about a hundred short real
// waits, so a thread that never ends costs a couple of seconds while one that does end
// still has real time to do so.
bool WaitForThreadEnd(HANDLE thread)
{
    const double limit = kHalcyraStopWaitMs / 1000.0;
    const double start = HwClockSeconds();
    for (;;) {
        const DWORD which = WaitForSingleObject(thread, kStopSliceRealMs);
        if (which == WAIT_OBJECT_0) return true;
        if (which != WAIT_TIMEOUT) return false;
        const double waited = HwClockSeconds() - start;
        if (waited >= limit) return false;
        HwSleep(std::min(kStopSliceSeconds, limit - waited));
    }
}

// Stops both threads of a context; false when one of them did not end in time.  The
// context must then stay allocated with everything its threads use: the handle of such a
// thread is kept, and so are the objects the threads wait on.
// Mend: a thread that outlived the stop wait kept running on the context, semaphore and events freed under it.
bool StopThreads(_HALCYRA_ISR_INFO* context)
{
    if (context->stopEvent) SetEvent(context->stopEvent);
    if (context->stopSignal) context->stopSignal->set();
    bool ended = true;
    for (HANDLE* thread : {&context->interruptThread, &context->processThread}) {
        if (!*thread) continue;
        // A hooked function that unhooks the node's last source stops its own process
        // thread: that thread ends after its word, so its context is kept like one that
        // did not end.
        const bool self = (thread == &context->processThread && context->processThreadId == GetCurrentThreadId()) ||
                          (thread == &context->interruptThread && context->interruptThreadId == GetCurrentThreadId());
        if (self || !WaitForThreadEnd(*thread)) {
            ended = false;
            continue;
        }
        CloseIfHandle(*thread);
    }
    if (!ended) return false;
    CloseIfHandle(context->wordSemaphore);
    CloseIfHandle(context->stopEvent);
    CloseIfHandle(context->startEvent);
    return true;
}

// True when every thread of a given-up context has ended by now; its handles are then
// closed.
bool ThreadsEnded(_HALCYRA_ISR_INFO* context)
{
    for (HANDLE thread : {context->interruptThread, context->processThread})
        if (thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) return false;
    for (HANDLE* handle : {&context->interruptThread, &context->processThread, &context->wordSemaphore,
                           &context->stopEvent, &context->startEvent})
        CloseIfHandle(*handle);
    return true;
}

// True once no earlier context of the node is ending or left with a thread; false when one
// still is after the stop wait, or when the caller is one of its threads.
bool EarlierContextsEnded(uint32_t node)
{
    const double limit = kHalcyraStopWaitMs / 1000.0;
    const double start = HwClockSeconds();
    for (;;) {
        bool ending = false, givenUp = false;
        {
            std::lock_guard<std::mutex> lock(GivenUpLock());
            for (const std::vector<_HALCYRA_ISR_INFO*>* contexts : {&Ending(), &GivenUp()})
                for (const _HALCYRA_ISR_INFO* c : *contexts) {
                    if (c->node != node) continue;
                    if (c->processThreadId == GetCurrentThreadId() || c->interruptThreadId == GetCurrentThreadId())
                        return false;
                    (contexts == &Ending() ? ending : givenUp) = true;
                }
        }
        if (!ending && (!givenUp || HalcyraNodeThreadsLeft(node) == 0)) return true;
        const double waited = HwClockSeconds() - start;
        if (waited >= limit) return false;
        Sleep(kStopSliceRealMs);
        HlcGetBoardHooks().sleep(std::min(kStopSliceSeconds, limit - waited));
    }
}

enum class Start { Running, Failed, GivenUp };

// Brings up the threads of a new context; on failure what was started is undone, and a
// thread that did not end keeps the context (GivenUp).
Start StartContext(_HALCYRA_ISR_INFO* context, const HlcNodeLink* link, uint32_t source)
{
    if (!HlcDrvEnableSource(link->device, link->overlapped, source, 1)) return Start::Failed;
    context->stopEvent = CreateEventA(TRUE, FALSE);
    context->stopSignal = new DeviceEvent(true, false);
    context->wordSemaphore = CreateSemaphoreA(0, static_cast<LONG>(kHalcyraRingWords));
    context->startEvent = CreateEventA(TRUE, FALSE);
    bool ok = context->stopEvent && context->wordSemaphore && context->startEvent;
    ok = ok && StartThread(context, ProcessThread, &context->processThread, &context->processThreadId);
    ok = ok && StartThread(context, InterruptThread, &context->interruptThread, &context->interruptThreadId);
    if (ok) {
        CloseIfHandle(context->startEvent);
        return Start::Running;
    }
    const bool ended = StopThreads(context);
    if (!ended) GiveUp(context);
    HlcDrvEnableSource(link->device, link->overlapped, source, 0);
    return ended ? Start::Failed : Start::GivenUp;
}

_HALCYRA_HOOK_LIST* Unhook(uint32_t node, int32_t source)
{
    _HALCYRA_ISR_INFO* context = FindContext(node);
    _HALCYRA_HOOK_LIST* list = FindList(context, static_cast<uint32_t>(source));
    if (!list) return nullptr;
    const bool onProcessThread = context->processThreadId == GetCurrentThreadId();
    // Mend: unhooking on one thread freed the hook records and lists the process thread was walking and calling.
    // The node's own guard waits for the word the process thread is calling (a hooked
    // function that unhooks already holds it); from here none of the list's hooks is
    // called any more, not even the rest of that word's.
    std::unique_lock<std::recursive_mutex> calls(context->calls);
    list->unhooked.store(true);
    if (context->firstList == list && !list->next) {
        // Last source of the node: the threads go first, outside the guard, which the
        // process thread takes for every word.
        UnlinkContext(context);
        SetEnding(context, true);
        calls.unlock();
        const bool ended = StopThreads(context);
        if (const HlcNodeLink* link = HlcGetHostHooks().nodeLink(node))
            HlcDrvEnableSource(link->device, link->overlapped, static_cast<uint32_t>(source), 0);
        // A thread that did not end keeps the context and its lists until it has ended.
        if (!ended) GiveUp(context);
        SetEnding(context, false);
        if (ended) FreeContext(context);
        return nullptr;
    }
    UnlinkList(list);
    // A hooked function unhooking on the process thread: the list is freed after the word.
    if (onProcessThread)
        context->unhookedLists.push_back(list);
    else
        FreeList(list);
    return nullptr;
}

_HALCYRA_HOOK_LIST* Hook(uint32_t node, HalcyraHookFunction function, int32_t source, HANDLE* semaphore,
                         void* userData)
{
    const HlcNodeLink* link = SourceLink(node, source);
    if (!link) return nullptr;
    _HALCYRA_ISR_INFO* context = FindContext(node);
    const bool fresh = context == nullptr;
    if (fresh) {
        context = new _HALCYRA_ISR_INFO();
        context->node = node;
        context->device = link->device;
    }
    _HALCYRA_HOOK_LIST* list = FindList(context, static_cast<uint32_t>(source));
    bool freshList = false;
    if (!list) {
        list = new _HALCYRA_HOOK_LIST();
        list->owner = context;
        list->source = static_cast<uint32_t>(source);
        _HALCYRA_HOOK_LIST** tail = &context->firstList;
        _HALCYRA_HOOK_LIST* last = nullptr;
        while (*tail) {
            last = *tail;
            tail = &(*tail)->next;
        }
        list->previous = last;
        *tail = list;
        freshList = true;
        const HlcBoardHooks& hooks = HlcGetBoardHooks();
        if (hooks.getSignal(node, static_cast<uint32_t>(source)) == -1)
            hooks.setSignal(node, static_cast<uint32_t>(source), 0);
    }
    _HALCYRA_HOOK_REC* added = nullptr;
    if (function != HalcyraListOnly()) {
        bool present = false;
        _HALCYRA_HOOK_REC** tail = &list->firstHook;
        _HALCYRA_HOOK_REC* last = nullptr;
        for (_HALCYRA_HOOK_REC* r = list->firstHook; r; r = r->next) present = present || r->function == function;
        if (!present) {
            HANDLE handle = nullptr;
            if (semaphore) {
                handle = *semaphore ? *semaphore : CreateSemaphoreA(0, static_cast<LONG>(kHalcyraRingWords));
                if (!handle) {
                    if (freshList) {
                        UnlinkList(list);
                        delete list;
                    }
                    if (fresh) FreeContext(context);
                    return nullptr;
                }
                *semaphore = handle;
            }
            while (*tail) {
                last = *tail;
                tail = &(*tail)->next;
            }
            added = new _HALCYRA_HOOK_REC{list, function, userData, handle, nullptr, last};
            *tail = added;
        }
    }
    if (!fresh) return list;

    // Mend: a first hook while an earlier context of the node was still ending started the node's runtime, and the old thread's end of the runtime then ended the new one's.
    if (!EarlierContextsEnded(node)) {
        if (added && semaphore && added->semaphore == *semaphore) *semaphore = nullptr;
        FreeContext(context);
        return nullptr;
    }
    // Mend: unhooking a node whose first hook was still starting its threads stopped and freed the context under the start, and the threads then called hooks that had been unhooked.
    // A new context joins the node list only once its threads run, so that unhooking never
    // meets a context in its start.
    const Start started = StartContext(context, link, static_cast<uint32_t>(source));
    if (started == Start::Running) {
        LinkContext(context);
        return list;
    }
    // A thread that did not end keeps the context and its lists.
    if (started == Start::GivenUp) return nullptr;
    // Undo the new context completely; a semaphore created here is closed again.
    if (added && semaphore && added->semaphore == *semaphore) *semaphore = nullptr;
    FreeContext(context);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- dispatch

void HalcyraDispatchInterruptWord(_HALCYRA_ISR_INFO* context, uint32_t word)
{
    const HlcBoardHooks& hooks = HlcGetBoardHooks();
    const uint32_t node = context->node;
    const uint32_t group = (word >> 22) & 0x1FFu;
    if (word & 0x80000000u) {
        _HALCYRA_HOOK_LIST* list = FindList(context, kHalcyraSpecialSource);
        if (!list) return;
        for (uint32_t bit = 0; bit < 22; ++bit) {
            if (!(word & (1u << bit))) continue;
            const uint32_t source = group * 32 + bit;
            const int32_t signal = hooks.getSignal(node, source);
            const bool bound = signal != -1;
            // The signal table's own rule holds: its entries keep no pending count, so every set bit counts as pending and reaches the hooks.
            // The signal is signalled by its number: the core finds its semaphore.
            if (bound && hooks.takeSignalPending(node, source)) hooks.semaSignal(node, static_cast<int32_t>(source));
            const int old = hooks.setTaskPriority(kCallPriority);
            for (_HALCYRA_HOOK_REC* r = list->firstHook; r && !list->unhooked.load();) {
                _HALCYRA_HOOK_REC* next = r->next;
                if (!r->semaphore && !bound) hooks.semaCheck(node, static_cast<int32_t>(source));
                r->function(list);
                r = next;
            }
            hooks.setTaskPriority(old);
        }
        return;
    }
    for (uint32_t bit = 0; bit < 22; ++bit) {
        if (!(word & (1u << bit))) continue;
        const uint32_t source = group * 32 + bit;
        _HALCYRA_HOOK_LIST* list = FindList(context, source);
        if (!list) continue;
        const int old = hooks.setTaskPriority(kCallPriority);
        for (_HALCYRA_HOOK_REC* r = list->firstHook; r && !list->unhooked.load();) {
            _HALCYRA_HOOK_REC* next = r->next;
            if (!r->semaphore) hooks.semaCheck(node, static_cast<int32_t>(source));
            r->function(list);
            r = next;
        }
        hooks.setTaskPriority(old);
    }
}

// ---------------------------------------------------------------- exports

_HALCYRA_HOOK_LIST* ScanAndSetHalcyraHookList(uint32_t node, HalcyraHookFunction function, int32_t source,
                                              HANDLE* semaphore, void* userData)
try {
    if (!function) return Unhook(node, source);
    return Hook(node, function, source, semaphore, userData);
}
HLC_EXPORT_CATCH(ScanAndSetHalcyraHookList)

int HalcyraHookInterruptFunction(uint32_t node, HalcyraHookFunction function, int32_t source, HANDLE* semaphore,
                                 void* userData)
try {
    if (!function && source == -1) {
        for (int32_t s = 32; s <= static_cast<int32_t>(kHalcyraSpecialSource); ++s)
            if (IsPrimarySource(s) || IsDisplaySource(s) || s == static_cast<int32_t>(kHalcyraSpecialSource))
                Unhook(node, s);
        return 0;
    }
    if (!IsPrimarySource(source) && !IsDisplaySource(source) && source != static_cast<int32_t>(kHalcyraSpecialSource))
        return 1;
    if (!function) {
        Unhook(node, source);
        return 0;
    }
    return ScanAndSetHalcyraHookList(node, function, source, semaphore, userData) ? 0 : 1;
}
HLC_EXPORT_CATCH_AS(HalcyraHookInterruptFunction, 1)

_HALCYRA_HOOK_LIST* HalcyraGetHookList(uint32_t node, int32_t source)
try {
    if (!SourceLink(node, source)) return nullptr;
    return FindList(FindContext(node), static_cast<uint32_t>(source));
}
HLC_EXPORT_CATCH(HalcyraGetHookList)

_HALCYRA_HOOK_REC* HalcyraGetNextHookFunction(_HALCYRA_HOOK_LIST* list, _HALCYRA_HOOK_REC** cursor)
try {
    if (!list) return nullptr;
    _HALCYRA_HOOK_REC* next = (!cursor || !*cursor) ? list->firstHook : (*cursor)->next;
    if (cursor) *cursor = next;
    return next;
}
HLC_EXPORT_CATCH(HalcyraGetNextHookFunction)

HANDLE HalcyraGetHandleEvent(_HALCYRA_HOOK_REC* record)
try {
    return record ? record->semaphore : nullptr;
}
HLC_EXPORT_CATCH(HalcyraGetHandleEvent)

HalcyraHookFunction HalcyraGetFuncPtr(_HALCYRA_HOOK_REC* record)
try {
    return record ? record->function : nullptr;
}
HLC_EXPORT_CATCH(HalcyraGetFuncPtr)

void* HalcyraGetUsrDataPtr(_HALCYRA_HOOK_REC* record)
try {
    return record ? record->userData : nullptr;
}
HLC_EXPORT_CATCH(HalcyraGetUsrDataPtr)

uint32_t HalcyraGetHookInterruptType(_HALCYRA_HOOK_LIST* list)
try {
    return list ? (list->source & 0xFFFFFFu) : 0;
}
HLC_EXPORT_CATCH(HalcyraGetHookInterruptType)

uint32_t HalcyraGetInterruptType(_HALCYRA_HOOK_REC* record)
try {
    return record ? HalcyraGetHookInterruptType(record->list) : 0;
}
HLC_EXPORT_CATCH(HalcyraGetInterruptType)

int HalcyraNodeThreadsLeft(uint32_t node)
{
    std::lock_guard<std::mutex> lock(GivenUpLock());
    int left = 0;
    std::vector<_HALCYRA_ISR_INFO*>& contexts = GivenUp();
    for (auto it = contexts.begin(); it != contexts.end();) {
        _HALCYRA_ISR_INFO* context = *it;
        if (node != 0 && context->node != node) {
            ++it;
        } else if (ThreadsEnded(context)) {
            FreeContext(context);
            it = contexts.erase(it);
        } else {
            ++left;
            ++it;
        }
    }
    return left;
}

_HALCYRA_ISR_INFO* HalcyraGetIsrInfo(uint32_t node)
{
    return FindContext(node);
}
