// Scheduling: ready queues, blocking, switching, task creation, start and end, priorities
// and yields.

#include "task_internal.h"

#include <cstring>

namespace taskdetail {

bool _readyTask(Globals* g, TaskBlock* t) {
    if (t->state == kTaskBlockedSuspended) {
        t->state = kTaskCreated;
        return false;
    }
    t->state = kTaskReady;
    ++g->changes;
    t->waitKind = kTaskWaitNone;
    t->waitObject = nullptr;
    TaskQueue& q = g->ready[t->priority];
    bool wasEmpty = q.head == nullptr;
    QueueAppend(q, t);
    if (!wasEmpty) return false;
    g->readyBitmap |= 1u << t->priority;
    return t->priority > g->current->priority;
}

void _preempt(Globals* g) { _switchTasks(g, HighestHead(g)); }

void _readyNow(Globals* g, TaskBlock* t) {
    if (_readyTask(g, t)) _preempt(g);
}

void WakeWith(Globals* g, TaskBlock* t, intptr_t result, uint8_t error, bool* preempt) {
    t->waitResult = result;
    if (error) t->error = error;
    if (_readyTask(g, t)) *preempt = true;
}

namespace {
// Takes the current task, the first of its queue, out of its ready queue.
void LeaveReadyQueue(Globals* g, TaskBlock* self) {
    TaskQueue& q = g->ready[self->priority];
    if (q.head == self) {
        QueuePop(q);
    } else {
        // Not first (another task of its queue was yielded past it meanwhile): unlink.
        for (TaskBlock* p = q.head; p; p = p->next) {
            if (p->next == self) {
                p->next = self->next;
                if (q.tail == self) q.tail = p;
                self->next = nullptr;
                break;
            }
        }
    }
    if (!q.head) g->readyBitmap &= ~(1u << self->priority);
}
} // namespace

void _blockTask(Globals* g, TaskQueue* waitQueue) {
    TaskBlock* self = g->current;
    LeaveReadyQueue(g, self);
    self->state = kTaskBlocked;
    ++g->changes;
    if (waitQueue) QueueAppend(*waitQueue, self);
    _switchTasks(g, HighestHead(g));
}

void _switchTasks(Globals* g, TaskBlock* next) {
    TaskBlock* self = g->current;
    if (next == self) return;
    g->current = next;
    SwitchToFiber(next->fiber);
    // Running again.  A task that ended meanwhile left its fiber to be deleted here.
    if (g->exitingFiber) {
        DeleteFiber(g->exitingFiber);
        g->exitingFiber = nullptr;
    }
}

namespace {

// First code of every task's fiber, entered from a switch with the section held.
void _launchFiber(void* parameter) {
    TaskBlock* self = static_cast<TaskBlock*>(parameter);
    Globals* g = self->globals;
    if (g->exitingFiber) {
        DeleteFiber(g->exitingFiber);
        g->exitingFiber = nullptr;
    }
    LeaveCriticalSection(&ExecutiveCriticalSection);
    RunPendingWork(g);
    for (uint32_t i = 0; i < g->startHookCount; ++i) g->startHooks[i]();
    self->entry(self->argument);
    TaskExit();
}

// Releases the bindings of an ending task, so that no port or semaphore points at its block.
void UnbindAll(Globals* g, TaskBlock* t) {
    bool unused = false;
    while (t->boundSemas) UnbindSema(g, t->boundSemas, 0, &unused);
    while (t->boundPorts) UnbindPort(g, t->boundPorts, 0, &unused);
}

} // namespace
} // namespace taskdetail

using namespace taskdetail;

int32_t TaskCreate(int32_t handle, TaskEntry entry, void* argument, int32_t priority, uint32_t stackSize) {
    Globals* g = FindGlobals();
    if (!g) return -1;
    // Mend: a task without an entry function was started and called through a null pointer; it is refused with error 15.
    if (!entry) {
        KernelCall k;
        SetError(g, kTaskErrorNoMemory);
        return -1;
    }
    if (stackSize < 256) stackSize = 256;
    // Block and fiber are made before the tables are touched: the allocation function may
    // itself be a kernel call that lets other tasks run.
    TaskBlock* t = static_cast<TaskBlock*>(g->allocate(sizeof(TaskBlock)));
    if (!t) {
        KernelCall k;
        SetError(g, kTaskErrorNoMemory);
        return -1;
    }
    std::memset(t, 0, sizeof *t);
    t->fiber = CreateFiber(stackSize, _launchFiber, t);
    if (!t->fiber) {
        g->release(t);
        KernelCall k;
        SetError(g, kTaskErrorNoMemory);
        return -1;
    }
    int32_t result = -1;
    {
        KernelCall k;
        bool duplicate = false;
        if (handle == kTaskUniqueHandle) {
            for (int i = 0; i < kTaskTaskTableSize && !duplicate; ++i) {
                TaskBlock* o = g->taskTable[i];
                duplicate = o && o->entry == entry && o->argument == argument;
            }
            handle = kTaskAnyHandle;
        }
        if (!duplicate) result = ChooseHandle(g, g->tasks, kTaskTypeTask, handle);
        if (result != -1) {
            t->handle = result;
            t->priority = static_cast<uint8_t>(priority & 31);
            t->state = kTaskCreated;
            t->freeEvents = 0xFFFFFFFFu;
            t->argument = argument;
            t->entry = entry;
            t->stackSize = stackSize;
            t->globals = g;
            g->taskTable[static_cast<uint32_t>(result) & 0xFFFF] = t;
        }
    }
    if (result == -1) {
        DeleteFiber(t->fiber);
        g->release(t);
    }
    return result;
}

int TaskResume(int32_t task) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return 0;
    TaskBlock* t = FindTask(g, task);
    if (!t) {
        SetError(g, kTaskErrorTaskNotFound);
        return 0;
    }
    if (t->state == kTaskCreated)
        _readyNow(g, t);
    else if (t->state == kTaskBlockedSuspended)
        t->state = kTaskBlocked;
    return 1;
}

void TaskExit() {
    Globals* g = FindGlobals();
    if (!g || g->current == &g->root) return;
    for (uint32_t i = g->exitHookCount; i-- > 0;) g->exitHooks[i]();
    EnterCriticalSection(&ExecutiveCriticalSection);
    TaskBlock* self = g->current;
    // Mend: a port or semaphore still bound to the ended task woke a block that is reclaimed.
    UnbindAll(g, self);
    LeaveReadyQueue(g, self);
    g->taskTable[static_cast<uint32_t>(self->handle) & 0xFFFF] = nullptr;
    self->state = kTaskEnded;
    ++g->changes;
    self->next = g->exited;
    g->exited = self;
    TaskBlock* next = HighestHead(g);
    next->flags |= kTaskFlagReclaim;
    g->exitingFiber = self->fiber;
    g->current = next;
    SwitchToFiber(next->fiber);
    // Never resumed: the next task deletes this fiber.
}

void* TaskGetTaskArg() {
    Globals* g = FindGlobals();
    return g ? g->current->argument : nullptr;
}

int TaskGetPriority() {
    Globals* g = FindGlobals();
    return g ? g->current->priority : 0;
}

namespace {
// Gives the current task the priority and puts it first in that priority's queue.
void PutFirst(Globals* g, int priority) {
    TaskBlock* self = g->current;
    LeaveReadyQueue(g, self);
    self->priority = static_cast<uint8_t>(priority & 31);
    TaskQueue& q = g->ready[self->priority];
    self->next = q.head;
    q.head = self;
    if (!q.tail) q.tail = self;
    g->readyBitmap |= 1u << self->priority;
}
} // namespace

int TaskSetPriority(int priority) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return 0;
    int old = g->current->priority;
    PutFirst(g, priority);
    _preempt(g);
    return old;
}

namespace {
void YieldQueue(Globals* g, int priority) {
    TaskQueue& q = g->ready[priority];
    if (!q.head || q.head == q.tail) return;
    TaskBlock* first = QueuePop(q);
    QueueAppend(q, first);
    if (first == g->current) _switchTasks(g, q.head);
}
} // namespace

void TaskYield(int priority) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return;
    if (priority == -1) priority = g->current->priority;
    if (priority < 0 || priority >= kTaskPriorities) return;
    YieldQueue(g, priority);
}

namespace {
// Poll rounds of the tasks of this thread's kernel, and the count the root task saw when
// it last asked.
thread_local uint32_t t_pollRounds = 0;
thread_local uint32_t t_rootSawRounds = 0;
} // namespace

void TaskNotePollRound() { ++t_pollRounds; }

bool TaskPollersReady() {
    KernelCall k;
    Globals* g = k.g();
    if (!g || g->current != &g->root) return false;
    const bool polled = t_pollRounds != t_rootSawRounds;
    t_rootSawRounds = t_pollRounds;
    return polled && HighestHead(g) != &g->root;
}

void TaskYieldOtherPriority(int priority) {
    KernelCall k;
    Globals* g = k.g();
    if (!g) return;
    TaskBlock* self = g->current;
    if (priority == -1) priority = self->priority;
    if (priority < 0 || priority >= kTaskPriorities) return;
    TaskQueue& own = g->ready[priority];
    if (priority == self->priority && own.head && own.head != own.tail) {
        YieldQueue(g, priority);
        return;
    }
    uint32_t below = g->readyBitmap & ((1u << priority) - 1u);
    if (!below) return;
    TaskBlock* next = g->ready[31 - __builtin_clz(below)].head;
    if (next != self) _switchTasks(g, next);
}

void TaskYieldToRoot() {
    KernelCall k;
    Globals* g = k.g();
    if (g && g->current != &g->root) _switchTasks(g, &g->root);
}

int32_t TaskCurrent() {
    Globals* g = FindGlobals();
    return g ? g->current->handle : -1;
}

void TaskLendTurn(int32_t task) {
    KernelCall k;
    Globals* g = k.g();
    if (!g || task == -1) return;
    TaskBlock* t = FindTask(g, task);
    if (t && t->state == kTaskReady && t->priority > 0 && t->priority < g->current->priority) _switchTasks(g, t);
}

namespace {
// Rounds the root task gives the ready tasks in one turn at most.
constexpr int kRootRounds = 8;
} // namespace

bool TaskRunReadyTasks() {
    KernelCall k;
    Globals* g = k.g();
    if (!g || g->current != &g->root) return false;
    TaskBlock* root = &g->root;
    PutFirst(g, 0);
    for (int round = 0; round < kRootRounds; ++round) {
        const uint32_t changes = g->changes;
        uint32_t count = 0;
        for (int p = 1; p < kTaskPriorities; ++p)
            for (TaskBlock* t = g->ready[p].head; t; t = t->next) ++count;
        if (count == 0) return false;
        for (uint32_t i = 0; i < count; ++i) {
            TaskBlock* head = HighestHead(g);
            if (head == root) break;
            const int32_t handle = head->handle;
            _switchTasks(g, head);
            // It blocked, ended or yielded below: when it is still first of its queue, the
            // next of that queue comes first now.  An ended task's block is gone.
            TaskBlock* t = FindTask(g, handle);
            if (!t || t->state != kTaskReady) continue;
            TaskQueue& q = g->ready[t->priority];
            if (q.head == t && q.tail != t) QueueAppend(q, QueuePop(q));
        }
        if (g->changes == changes) return false;
    }
    return HighestHead(g) != root;
}
