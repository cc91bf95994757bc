// Semaphores, event bits and signals that come from other threads.

#include "kernel_fixture.h"
#include "win32.h"
#include "../../testwait.h"

#include <atomic>
#include <thread>

namespace {

// ---- counts -----------------------------------------------------------------------------

TEST_F(KernelTest, CountIsTakenWithoutBlockingWhileThereIsOne) {
    // The count starts at 2: the wait takes one, the first check takes the second, and the next
    // check finds none and returns 0 without blocking. The three signals that follow have no
    // waiter, so they count up to 3.
    int32_t s = TaskOpenSema(-1, 2);
    ASSERT_NE(s, -1);
    EXPECT_EQ(TaskValidateSema(s), 1);
    EXPECT_EQ(TaskWaitSema(s), 1);    // the root task may wait while a count is there
    EXPECT_EQ(TaskCheckSema(s), 1);
    EXPECT_EQ(TaskCheckSema(s), 0);
    EXPECT_EQ(TaskSignalSema(s), 1);
    EXPECT_EQ(TaskSignalSema(s), 1);
    EXPECT_EQ(TaskSignalSema(s), 1);
    // The reset returns the count it throws away, 3 here, and leaves 0, so the second reset and
    // the check that follows both find nothing.
    EXPECT_EQ(TaskResetSema(s), 3);
    EXPECT_EQ(TaskResetSema(s), 0);
    EXPECT_EQ(TaskCheckSema(s), 0);
}

TEST_F(KernelTest, NegativeInitialCountStartsAtZero) {
    // A start count of -5 is raised to 0, so the reset reads 0 and not -5.
    int32_t s = TaskOpenSema(-1, -5);
    EXPECT_EQ(TaskResetSema(s), 0);
}

TEST_F(KernelTest, RootTaskWaitingOnZeroCountFailsWithError9) {
    int32_t s = TaskOpenSema(-1, 0);
    // With no count the wait would have to block, and the root task cannot block, so the call
    // returns 0 at once and sets the error.
    EXPECT_EQ(TaskWaitSema(s), 0);
    EXPECT_EQ(TaskGetError(), kTaskErrorRootBlocks);
}

TEST_F(KernelTest, GivenSemaphoreHandleTwiceGivesError4) {
    // By these cases the top byte 0xFE marks a semaphore, the low bits hold an index below 1024,
    // and the byte above the index is a tag that is not part of the slot.
    int32_t wanted = static_cast<int32_t>(0xFE000005);
    EXPECT_EQ(TaskOpenSema(wanted, 0), wanted);
    EXPECT_EQ(TaskOpenSema(wanted, 0), -1);
    EXPECT_EQ(TaskGetError(), kTaskErrorBadHandle);
    // Index 5 is already in use, and a different tag does not make that slot free again.
    EXPECT_EQ(TaskOpenSema(static_cast<int32_t>(0xFEA50005), 0), -1);   // same index, other tag
    EXPECT_EQ(TaskOpenSema(static_cast<int32_t>(0xFE000400), 0), -1);   // index 1024
    EXPECT_EQ(TaskOpenSema(static_cast<int32_t>(0xFF000006), 0), -1);   // a port's type
    EXPECT_EQ(TaskGetError(), kTaskErrorBadHandle);
    // Index 0x3FF, the last slot, is accepted along with its tag, and the handle comes back
    // exactly as given.
    EXPECT_EQ(TaskOpenSema(static_cast<int32_t>(0xFEA503FF), 0), static_cast<int32_t>(0xFEA503FF));
}

TEST_F(KernelTest, FullSemaphoreTableGivesError13) {
    // All 1024 slots fill, and the 1025th open fails.
    for (int i = 0; i < 1024; ++i) ASSERT_NE(TaskOpenSema(-1, 0), -1) << i;
    EXPECT_EQ(TaskOpenSema(-1, 0), -1);
    EXPECT_EQ(TaskGetError(), kTaskErrorTableFull);
}

TEST_F(KernelTest, SignalGoesToTheFirstWaiterWithoutTouchingTheCount) {
    int32_t s = TaskOpenSema(-1, 0);
    // Each waiter at priority 4 is above the root task, so it starts, blocks in its wait and gives
    // control back. The two queue in the order they were started.
    Start(4, [&] { Note(TaskWaitSema(s) ? "first" : "first failed"); });
    Start(4, [&] { Note(TaskWaitSema(s) ? "second" : "second failed"); });
    TaskSignalSema(s);   // both waiters are above the root task: the first runs at once
    EXPECT_EQ(trace_, (Trace{"first"}));
    // The signal was handed straight to the first waiter, so no count was kept.
    EXPECT_EQ(TaskCheckSema(s), 0);
    TaskSignalSema(s);
    EXPECT_EQ(trace_, (Trace{"first", "second"}));
    TaskSignalSema(s);   // nobody waits now: counted
    EXPECT_EQ(TaskResetSema(s), 1);
}

// An ended wait leaves the semaphore's other waiters in their order, the last one's place
// included: a waiter that comes after it still follows the rest.
TEST_F(KernelTest, AnEndedSemaphoreWaitReturns0AndTheOthersKeepTheirOrder) {
    int32_t s = TaskOpenSema(-1, 0), other = TaskOpenSema(-1, 0);
    // The name is captured by value because the task runs after this call to waiter has returned.
    // Each waiter blocks as soon as it starts.
    auto waiter = [&](std::string name) {
        return Start(4, [&, name] { Note(name + (TaskWaitSema(s) ? " took" : " ended")); });
    };
    waiter("a");
    int32_t b = waiter("b"), c = waiter("c");
    // c does not wait on other, so this abort returns 0 and changes nothing.
    EXPECT_EQ(TaskAbortSemaWait(c, other), 0);
    // Ending c's wait readies it, and at priority 4 it runs at once: its wait returns 0 and it
    // notes "c ended" before this call returns.
    EXPECT_EQ(TaskAbortSemaWait(c, s), 1);
    EXPECT_EQ(TaskAbortSemaWait(c, s), 0);   // no longer waiting
    waiter("d");
    // b leaves from the middle of the queue, so a and then d are left, and the two signals go to
    // them in that order.
    EXPECT_EQ(TaskAbortSemaWait(b, s), 1);
    TaskSignalSema(s);
    TaskSignalSema(s);
    EXPECT_EQ(trace_, (Trace{"c ended", "b ended", "a took", "d took"}));
    // Both signals were handed to waiters, so none was counted.
    EXPECT_EQ(TaskResetSema(s), 0);
}

TEST_F(KernelTest, TaskBlockedOnAClosedSemaphoreWakesWith0AndError12) {
    int32_t s = TaskOpenSema(-1, 0);
    int result = -1, error = -1;
    Start(4, [&] {
        result = TaskWaitSema(s);
        error = TaskGetError();
    });
    // The close wakes the waiter, which at priority 4 runs before the close returns, so result and
    // error are already set here.
    EXPECT_EQ(TaskCloseSema(s), 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, kTaskErrorSemaClosed);
    EXPECT_EQ(TaskValidateSema(s), 0);
    // A second close finds no semaphore and reports not-found, not closed.
    EXPECT_EQ(TaskCloseSema(s), 0);
    EXPECT_EQ(TaskGetError(), kTaskErrorSemaNotFound);
}

TEST_F(KernelTest, ClosingWakesEveryWaiterBeforeAnyOfThemRuns) {
    int32_t s = TaskOpenSema(-1, 0);
    // The closer at priority 3 is below both waiters. The trace shows the close readies both of
    // them, they run highest first, and only then does the closer go on.
    Start(7, [&] { TaskWaitSema(s); Note("seven"); });
    Start(9, [&] { TaskWaitSema(s); Note("nine"); });
    Start(3, [&] {
        TaskCloseSema(s);
        Note("closer");
    });
    EXPECT_EQ(trace_, (Trace{"nine", "seven", "closer"}));
}

// ---- event bits -------------------------------------------------------------------------

TEST_F(KernelTest, BoundSemaphoreRaisesItsBitWhileItHasACount) {
    int32_t s = TaskOpenSema(-1, 0);
    EXPECT_EQ(TaskBindSema(s, 3), 1);
    // Nothing is pending on bit 3 and the root task cannot block, so the call returns an empty
    // set.
    EXPECT_EQ(TaskWaitEvents(1u << 3), 0u);   // the root task does not block: nothing pending
    TaskSignalSema(s);
    TaskSignalSema(s);
    // Two signals leave a count of 2, and the bit is raised while any count is left.
    EXPECT_EQ(TaskWaitEvents(1u << 3), 1u << 3);
    EXPECT_EQ(TaskWaitSema(s), 1);
    EXPECT_EQ(g_->root.pendingEvents, 1u << 3);   // one count left
    EXPECT_EQ(TaskCheckSema(s), 1);
    EXPECT_EQ(g_->root.pendingEvents, 0u);        // the last count clears it
    TaskSignalSema(s);
    // The reset clears the count and the bit with it.
    EXPECT_EQ(TaskResetSema(s), 1);
    EXPECT_EQ(g_->root.pendingEvents, 0u);
}

TEST_F(KernelTest, BindingASemaphoreWithACountRaisesTheBitAtOnce) {
    int32_t s = TaskOpenSema(-1, 1);
    // The count of 1 that is already there raises bit 0 at the moment of binding.
    EXPECT_EQ(TaskBindSema(s, 0), 1);
    EXPECT_EQ(TaskWaitEvents(1u), 1u);
}

TEST_F(KernelTest, WaitEventsBlocksUntilABitIsRaisedAndReturnsThePendingSet) {
    int32_t a = TaskOpenSema(-1, 0);
    int32_t b = TaskOpenSema(-1, 0);
    int32_t c = TaskOpenSema(-1, 0);
    uint32_t got = 0;
    Start(6, [&] {
        TaskBindSema(a, 1);
        TaskBindSema(b, 4);
        TaskBindSema(c, 9);
        TaskSignalSema(c);                          // pending but not waited for
        // Bit 9, which is already pending, is not in the mask, so it does not end the wait. The
        // result is still the whole pending set, bit 9 included.
        got = TaskWaitEvents((1u << 1) | (1u << 4));
        Note("woke");
    });
    EXPECT_TRUE(trace_.empty());
    // Readying the priority-6 task makes it run before this signal returns.
    TaskSignalSema(b);
    EXPECT_EQ(trace_, (Trace{"woke"}));
    EXPECT_EQ(got, (1u << 4) | (1u << 9));
}

TEST_F(KernelTest, EventBindingErrors) {
    int32_t s = TaskOpenSema(-1, 0);
    int32_t t = TaskOpenSema(-1, 0);
    EXPECT_EQ(TaskBindSema(s, 5), 1);
    // A semaphore binds to only one bit; trying to bind it to a second bit fails.
    EXPECT_EQ(TaskBindSema(s, 6), 0);
    EXPECT_EQ(TaskGetError(), kTaskErrorSemaBound);
    EXPECT_EQ(TaskBindSema(t, 5), 0);
    EXPECT_EQ(TaskGetError(), kTaskErrorEventInUse);
    // Bit 32 lies outside a 32-bit mask and is refused with the same error as a bit that is
    // already bound.
    EXPECT_EQ(TaskBindSema(t, 32), 0);
    EXPECT_EQ(TaskGetError(), kTaskErrorEventInUse);
    EXPECT_EQ(TaskBindSema(t, -1), 0);
    // One unbound bit makes the whole mask fail, even though bit 5 is bound. An empty mask fails
    // the same way.
    EXPECT_EQ(TaskWaitEvents((1u << 5) | (1u << 6)), 0u);   // bit 6 is not bound
    EXPECT_EQ(TaskGetError(), kTaskErrorEventNotBound);
    EXPECT_EQ(TaskWaitEvents(0), 0u);
    EXPECT_EQ(TaskGetError(), kTaskErrorEventNotBound);
    int bindOther = -1;
    // s is already bound to the root task, so another task cannot bind it to any bit.
    Start(3, [&] { bindOther = TaskBindSema(s, 7); });      // bound to the root task
    EXPECT_EQ(bindOther, 0);
}

TEST_F(KernelTest, ClosingASemaphoreWakesItsOwnerWaitingForItsBit) {
    int32_t s = TaskOpenSema(-1, 0);
    uint32_t got = 99;
    int error = -1;
    uint32_t freeAfter = 0;
    Start(6, [&] {
        TaskBindSema(s, 2);
        got = TaskWaitEvents(1u << 2);
        error = TaskGetError();
        // freeEvents is read inside the task after its wait has ended, once the close has dropped
        // the bit 2 binding.
        freeAfter = g_->current->freeEvents;
    });
    TaskCloseSema(s);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(error, kTaskErrorSemaClosed);
    EXPECT_EQ(freeAfter, 0xFFFFFFFFu);   // the bit is free again
}

TEST_F(KernelTest, EndingTaskLeavesNoBindingBehind) {
    int32_t s = TaskOpenSema(-1, 0);
    // The task binds s to bit 2 and then ends, which frees both the semaphore's binding and the
    // bit.
    Start(6, [&] { TaskBindSema(s, 2); });
    EXPECT_EQ(TaskBindSema(s, 2), 1);   // the ended owner's binding went with it
    TaskSignalSema(s);
    EXPECT_EQ(TaskWaitEvents(1u << 2), 1u << 2);
}

// ---- other threads ----------------------------------------------------------------------

TEST_F(KernelTest, ThreadWithoutAKernelCannotTouchThisKernelsSemaphores) {
    int32_t s = TaskOpenSema(-1, 0);
    int signal = -1, check = -1, validate = -1;
    // A plain std::thread has no kernel of its own, so every call fails with 0. The root's reset
    // then shows the signal was not counted.
    std::thread t([&] {
        signal = TaskSignalSema(s);
        check = TaskCheckSema(s);
        validate = TaskValidateSema(s);
    });
    t.join();
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(check, 0);
    EXPECT_EQ(validate, 0);
    EXPECT_EQ(TaskResetSema(s), 0);
}

// Runs on the other thread: it releases the system semaphore three times, 2 ms apart.
DWORD ReleaseLater(void* semaphore) {
    for (int i = 0; i < 3; ++i) {
        Sleep(2);
        ReleaseSemaphore(semaphore, 1, nullptr);
    }
    return 0;
}

TEST_F(KernelTest, SignalFromAnotherThreadReachesATaskThroughTheRootTask) {
    // The way an interrupt reaches a task: another thread releases a system semaphore,
    // the kernel's thread (its root task) wakes and signals the task semaphore, and the
    // waiting task runs before that signal returns.
    HANDLE wake = CreateSemaphoreA(0, 16);
    int32_t s = TaskOpenSema(-1, 0);
    int rounds = 0;
    // Each task signal runs this priority-20 task once before TaskSignalSema returns, which is why
    // rounds equals i + 1 right after each signal.
    Start(20, [&] {
        while (TaskWaitSema(s)) {
            ++rounds;
            Note("tick" + std::to_string(rounds));
        }
    });
    HANDLE other = CreateThread(ReleaseLater, wake, nullptr);
    for (int i = 0; i < 3; ++i) {
        // The root task blocks on the system semaphore until the other thread's release comes, or
        // until 5000 ms pass.
        ASSERT_EQ(WaitForSingleObject(wake, 5000), WAIT_OBJECT_0);
        TaskSignalSema(s);
        EXPECT_EQ(rounds, i + 1);
    }
    ASSERT_EQ(WaitForSingleObject(other, 5000), WAIT_OBJECT_0);
    CloseHandle(other);
    CloseHandle(wake);
    EXPECT_EQ(trace_, (Trace{"tick1", "tick2", "tick3"}));
    TaskCloseSema(s);   // the task's wait returns 0 and it ends
}

TEST_F(KernelTest, KernelMutexFromAnotherThreadWaitsForTheKernelsSection) {
    std::atomic<int> stage{0};
    int32_t s = TaskOpenSema(-1, 0);
    // The task takes the kernel mutex and then blocks on s while still holding it.
    Start(5, [&] {
        TaskBeginMutex();
        TaskWaitSema(s);
        Note("leaving");
        TaskEndMutex();
    });
    testwait::Thread t([&] {
        TaskBeginMutex();
        stage = 1;
        TaskEndMutex();
    });
    // 20 ms gives the thread time to reach TaskBeginMutex. Stage still at 0 shows it is held out
    // while the blocked task holds the mutex.
    Sleep(20);
    EXPECT_EQ(stage.load(), 0);
    // The signal runs the task, which ends the mutex and lets the thread in, so the join sees
    // stage 1.
    TaskSignalSema(s);
    t.Join();
    EXPECT_EQ(stage.load(), 1);
    EXPECT_EQ(trace_, (Trace{"leaving"}));
}

} // namespace
