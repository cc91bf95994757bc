// Threads, thread ids, priorities, sleep and the clocks.

#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Shared between the tests and the thread routines, and reset at the start of each test that uses
// them.
std::atomic<DWORD> gSeenId{0};
std::atomic<pid_t> gSeenTask{0};
std::atomic<int> gGo{0};

// Publishes its kernel task id and its id in this layer, then waits for gGo. It exits with its
// argument plus one, so 41 gives 42.
DWORD Worker(void* p) {
    gSeenTask = gettid();
    gSeenId = GetCurrentThreadId();
    while (gGo.load() == 0) Sleep(1);
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)) + 1;
}

TEST(Thread, RunsReportsItsIdAndExitCode) {
    gGo = 0;
    DWORD id = 0;
    HANDLE t = CreateThread(Worker, reinterpret_cast<void*>(41), &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    // The worker is held on gGo, so it is still running and its handle is unsignalled.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
    gGo = 1;
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);   // stays signalled
    EXPECT_EQ(gSeenId.load(), id);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(t));
}

// Whether the process has the kernel task: a thread that ended and was reaped has none.
bool TaskOfProcess(pid_t task) {
    std::error_code error;
    // The entry exists only while the task lives. The error_code overload turns a failed lookup
    // into false instead of an exception.
    return std::filesystem::exists("/proc/self/task/" + std::to_string(task), error);
}

TEST(Thread, HandleClosedBeforeTheThreadEnds) {
    gGo = 0;
    gSeenId = 0;
    gSeenTask = 0;
    DWORD id = 0;
    HANDLE t = CreateThread(Worker, nullptr, &id);
    ASSERT_NE(t, nullptr);
    // The handle is gone before the worker has even published its id.
    EXPECT_TRUE(CloseHandle(t));
    // The thread goes on running without its handle ...
    for (int i = 0; i < 5000 && gSeenId.load() != id; ++i) Sleep(1);
    EXPECT_EQ(gSeenId.load(), id);
    const pid_t task = gSeenTask.load();
    EXPECT_TRUE(TaskOfProcess(task));
    // ... and ends on its own, leaving the process (5 s at most, a hang guard).
    gGo = 1;
    for (int i = 0; i < 5000 && TaskOfProcess(task); ++i) Sleep(1);
    EXPECT_FALSE(TaskOfProcess(task));
}

TEST(Thread, RefusesNullRoutine) {
    EXPECT_EQ(CreateThread(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ThreadId, StablePerThreadAndNewInAForkedChild) {
    DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    // This layer's thread id is the kernel task id.
    EXPECT_EQ(mine, static_cast<DWORD>(gettid()));
    DWORD other = 0;
    std::thread t([&] { other = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(other, mine);
    pid_t pid = fork();
    // A forked child runs as a new task. Its id must follow gettid rather than keep the parent's,
    // and the result travels back as the exit status because assertions in the child never reach
    // the parent.
    if (pid == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(gettid()) && GetCurrentThreadId() != mine ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ThreadPriority, RecordedPerThread) {
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL));
    // TIME_CRITICAL reads back as 15, and priorities are kept per thread: a fresh std::thread
    // reads 0.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), 15);
    int otherThreads = -99;
    std::thread t([&] { otherThreads = GetThreadPriority(GetCurrentThread()); });
    t.join();
    EXPECT_EQ(otherThreads, 0);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), 1));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), 1);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    // 16 lies outside the accepted range and is refused, leaving the priority at normal (0).
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 16));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), 0);
}

DWORD ReportPriority(void*) {
    while (gGo.load() == 0) Sleep(1);
    // Adds 100 so the exit code stays non-negative; HIGHEST (2) gives 102. Waiting on gGo ensures
    // it reads the priority after the handle set it.
    return static_cast<DWORD>(GetThreadPriority(GetCurrentThread()) + 100);
}

TEST(ThreadPriority, SetThroughTheHandleIsSeenByTheThread) {
    gGo = 0;
    HANDLE t = CreateThread(ReportPriority, nullptr, nullptr);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(t), 2);
    gGo = 1;
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 102u);
    CloseHandle(t);
    EXPECT_FALSE(SetThreadPriority(t, 0));
    // After close the handle is refused, and the read gives THREAD_PRIORITY_ERROR_RETURN.
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ERROR_RETURN);
    HANDLE ev = CreateEventA(TRUE, FALSE);
    EXPECT_FALSE(SetThreadPriority(ev, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(ev);
}

DWORD ReportNice(void*) {
    // Reads the nice value of its own kernel task, which shares the thread id. The +100 keeps a
    // negative nice value from turning into a huge DWORD.
    return static_cast<DWORD>(getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId())) + 100);
}

// A new thread runs at the system weight of the normal priority, whatever its creator's
// priority, and the creator keeps its own.
TEST(ThreadPriority, NewThreadRunsAtTheNormalWeight) {
    const id_t self = static_cast<id_t>(GetCurrentThreadId());
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    // The nice value that corresponds to normal priority, used as the baseline for every new
    // thread below.
    const int normal = getpriority(PRIO_PROCESS, self);
    for (int creator : {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_TIME_CRITICAL}) {
        SCOPED_TRACE(creator);
        ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), creator));
        const int creatorNice = getpriority(PRIO_PROCESS, self);
        HANDLE t = CreateThread(ReportNice, nullptr, nullptr);
        ASSERT_NE(t, nullptr);
        // Creating the thread leaves the creator's nice value as it was.
        EXPECT_EQ(getpriority(PRIO_PROCESS, self), creatorNice);
        ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        // The new thread's nice value equals the normal baseline even when the creator is
        // TIME_CRITICAL.
        EXPECT_EQ(static_cast<int>(code) - 100, normal);
        CloseHandle(t);
    }
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(getpriority(PRIO_PROCESS, self), normal);
}

TEST(Clock, PerformanceCounterAndTimerAdvanceWithSleep) {
    int64_t f = 0, c0 = 0, c1 = 0;
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    // A frequency of 1,000,000,000 means nanosecond ticks, so a 25 ms sleep must advance at least
    // 25,000,000.
    EXPECT_EQ(f, 1000000000LL);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_TRUE(QueryPerformanceCounter(&c0));
    DWORD t0 = timeGetTime();
    Sleep(25);
    EXPECT_TRUE(QueryPerformanceCounter(&c1));
    DWORD t1 = timeGetTime();
    EXPECT_GE(c1 - c0, 25 * 1000000LL);
    EXPECT_GE(t1 - t0, 24u);   // millisecond truncation at both ends
    EXPECT_LT(t1 - t0, 5000u);
    int64_t c2 = 0;
    Sleep(0);
    QueryPerformanceCounter(&c2);
    // The counter never goes backwards across a zero-length sleep.
    EXPECT_GE(c2, c1);
}

} // namespace
