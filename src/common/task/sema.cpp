// Semaphores, event bits and their bindings.

#include "task_internal.h"

#include <cstring>

namespace taskdetail {

// Sets the bit pending, then wakes the owner only when it is blocked (or blocked and suspended) in
// an event wait whose mask holds this bit; the wait result is the whole pending set, so with bits
// 1 and 3 pending it gets 10.
void RaiseEvent(Globals* g, TaskBlock* owner, int bit, bool* preempt) {
    owner->pendingEvents |= 1u << bit;
    if ((owner->state == kTaskBlocked || owner->state == kTaskBlockedSuspended) &&
        owner->waitKind == kTaskWaitEvents && (owner->waitedEvents & (1u << bit)))
        WakeWith(g, owner, static_cast<intptr_t>(owner->pendingEvents), 0, preempt);
}

namespace {
// Takes a bound resource off its owner; an owner waiting for its bit wakes with 0.
template <typename Record>
void Unbind(Globals* g, Record* r, Record*& list, uint8_t error, bool* preempt) {
    TaskBlock* owner = r->boundTask;
    // Walks the owner's singly linked list through a pointer to each link, so removing the head or
    // an inner record is the same assignment.
    for (Record** link = &list; *link; link = &(*link)->next) {
        if (*link == r) {
            *link = r->next;
            break;
        }
    }
    r->next = nullptr;
    uint32_t bit = 1u << r->boundBit;
    // The owner's wait is judged from its waited mask, which Unbind leaves untouched, before the
    // bit is freed and cleared.
    bool waiting = (owner->state == kTaskBlocked || owner->state == kTaskBlockedSuspended) &&
                   owner->waitKind == kTaskWaitEvents && (owner->waitedEvents & bit);
    owner->freeEvents |= bit;
    owner->pendingEvents &= ~bit;
    r->boundTask = nullptr;
    r->boundBit = 0;
    if (waiting) WakeWith(g, owner, 0, error, preempt);
}
} // namespace

void UnbindSema(Globals* g, SemaRecord* s, uint8_t error, bool* preempt) {
    // A record that is not bound is left alone, so unbinding twice does nothing.
    if (s->boundTask) Unbind(g, s, s->boundTask->boundSemas, error, preempt);
}

void UnbindPort(Globals* g, PortRecord* p, uint8_t error, bool* preempt) {
    if (p->boundTask) Unbind(g, p, p->boundTask->boundPorts, error, preempt);
}

} // namespace taskdetail

using namespace taskdetail;

int32_t TaskOpenSema(int32_t handle, int32_t initialCount) {
    Globals* g = FindGlobals();
    if (!g) return -1;
    SemaRecord* s = static_cast<SemaRecord*>(g->allocate(sizeof(SemaRecord)));
    KernelCall k;
    if (!s) {
        SetError(g, kTaskErrorNoMemory);
        return -1;
    }
    int32_t h = ChooseHandle(g, g->semas, kTaskTypeSema, handle);
    if (h == -1) {
        // The record is allocated before the handle is chosen, so it is given back when no handle
        // is found.
        g->release(s);
        return -1;
    }
    std::memset(s, 0, sizeof *s);
    s->handle = h;
    // A negative initial count opens the semaphore with count 0.
    s->count = initialCount < 0 ? 0 : initialCount;
    g->semaTable[static_cast<uint32_t>(h) & 0xFFFF] = s;
    return h;
}

int TaskCloseSema(int32_t sema) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return 0;
    SemaRecord* s = FindSemaOrFail(g, sema);
    if (!s) return 0;
    // The table entry is cleared first, so any later lookup of this handle fails.
    g->semaTable[static_cast<uint32_t>(sema) & 0xFFFF] = nullptr;
    bool preempt = false;
    while (TaskBlock* t = QueuePop(s->waiters)) WakeWith(g, t, 0, kTaskErrorSemaClosed, &preempt);
    UnbindSema(g, s, kTaskErrorSemaClosed, &preempt);
    // The memory and timer lock handles drop to -1, so those locks stop using the closed
    // semaphore.
    if (g->memLockSema == sema) g->memLockSema = -1;
    if (g->timerLockSema == sema) g->timerLockSema = -1;
    g->release(s);
    if (preempt) _preempt(g);
    return 1;
}

int TaskWaitSema(int32_t sema) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return 0;
    SemaRecord* s = FindSemaOrFail(g, sema);
    if (!s) return 0;
    if (s->count > 0) {
        // The bound bit is pending only while the count is above 0, so taking the last count
        // clears it: a count of 1 goes to 0 and the bit is cleared.
        if (--s->count == 0 && s->boundTask) ClearEvent(s->boundTask, s->boundBit);
        return 1;
    }
    TaskBlock* self = g->current;
    // The root task may not block, so an empty semaphore fails here for it with error 9.
    if (self == &g->root) {
        SetError(g, kTaskErrorRootBlocks);
        return 0;
    }
    self->waitKind = kTaskWaitSema;
    self->waitObject = s;
    self->waitResult = 0;
    _blockTask(g, &s->waiters);
    // The result is whatever the waker stored: 1 from a signal, 0 from a close or an abort.
    return static_cast<int>(self->waitResult);
}

int TaskSignalSema(int32_t sema) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return 0;
    SemaRecord* s = FindSemaOrFail(g, sema);
    if (!s) return 0;
    // The signal goes straight to the first waiter, so the count is left unchanged.
    if (TaskBlock* t = QueuePop(s->waiters)) {
        t->waitResult = 1;
        _readyNow(g, t);
        return 1;
    }
    // The event is raised only when the count goes from 0 to 1, because at higher counts the bit
    // is already pending: 0 to 1 raises it, 2 to 3 does not.
    if (s->count++ == 0 && s->boundTask) {
        bool preempt = false;
        RaiseEvent(g, s->boundTask, s->boundBit, &preempt);
        if (preempt) _preempt(g);
    }
    return 1;
}

int TaskAbortSemaWait(int32_t task, int32_t sema) {
    KernelCall k;
    Globals* g = k.g();
    if (!g || task == -1) return 0;
    SemaRecord* s = FindSemaOrFail(g, sema);
    TaskBlock* t = s ? FindTask(g, task) : nullptr;
    // Only a plainly blocked task waiting on this very semaphore qualifies. A blocked and
    // suspended one is refused.
    if (!t || t->state != kTaskBlocked || t->waitKind != kTaskWaitSema || t->waitObject != s) return 0;
    TaskQueue& q = s->waiters;
    for (TaskBlock *before = nullptr, *p = q.head; p; before = p, p = p->next) {
        if (p != t) continue;
        (before ? before->next : q.head) = t->next;
        // When the removed task was last, the tail moves back to its predecessor, or to null when
        // the queue is now empty.
        if (q.tail == t) q.tail = before;
        t->next = nullptr;
        t->waitResult = 0;
        _readyNow(g, t);
        return 1;
    }
    return 0;
}

int TaskCheckSema(int32_t sema) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return 0;
    SemaRecord* s = FindSemaOrFail(g, sema);
    if (!s) return 0;
    if (s->count <= 0) return 0;
    if (--s->count == 0 && s->boundTask) ClearEvent(s->boundTask, s->boundBit);
    return 1;
}

int32_t TaskResetSema(int32_t sema) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return -1;
    SemaRecord* s = FindSemaOrFail(g, sema);
    if (!s) return -1;
    int32_t old = s->count;
    s->count = 0;
    // The bit is cleared even when the count was already 0.
    if (s->boundTask) ClearEvent(s->boundTask, s->boundBit);
    return old;
}

int TaskValidateSema(int32_t sema) {
    KernelCall k;
    Globals* g = k.g();
    return g && FindSema(g, sema) ? 1 : 0;
}

int TaskBindSema(int32_t sema, int bit) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return 0;
    SemaRecord* s = FindSemaOrFail(g, sema);
    if (!s) return 0;
    if (s->boundTask) {
        SetError(g, kTaskErrorSemaBound);
        return 0;
    }
    TaskBlock* self = g->current;
    if (!ClaimEventBit(g, self, bit)) return 0;
    s->boundTask = self;
    s->boundBit = bit;
    s->next = self->boundSemas;
    self->boundSemas = s;
    // The bit starts pending exactly when the semaphore already has a count.
    if (s->count > 0)
        self->pendingEvents |= 1u << bit;
    else
        self->pendingEvents &= ~(1u << bit);
    return 1;
}

uint32_t TaskWaitEvents(uint32_t mask) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return 0;
    TaskBlock* self = g->current;
    // Mend: an empty mask waited for no bit, for ever; it is refused with error 10 as an unbound bit is.
    if (mask == 0 || (mask & self->freeEvents)) {
        SetError(g, kTaskErrorEventNotBound);
        return 0;
    }
    // Waits only when no masked bit is pending. The root task gets the pending set at once, even
    // when it is 0.
    if ((self->pendingEvents & mask) || self == &g->root) return self->pendingEvents;
    self->waitKind = kTaskWaitEvents;
    self->waitedEvents = mask;
    self->waitResult = 0;
    _blockTask(g, nullptr);
    // Woken by RaiseEvent with the pending set, or by Unbind with 0 and an error.
    self->waitedEvents = 0;
    return static_cast<uint32_t>(self->waitResult);
}
