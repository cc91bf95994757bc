// Fibers: conversion, creation, switching, stacks and deletion.

#include "win32.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Converts the test's thread for the test's length.
class FiberTest : public ::testing::Test {
protected:
    // The fiber data is &mainData_. Every TEST_F then has main_ as the fiber its test fibers
    // switch back to.
    void SetUp() override {
        main_ = ConvertThreadToFiber(&mainData_);
        ASSERT_NE(main_, nullptr);
    }
    // Each test must end back on main_, because ConvertFiberToThread is refused on any other
    // fiber, as a test below shows.
    void TearDown() override { EXPECT_TRUE(ConvertFiberToThread()); }

    int mainData_ = 0;
    void* main_ = nullptr;
};

// This struct is shared between a test and PingPongFiber. main is where the fiber yields to, self
// lets the fiber check its own identity, trace records the order of events, and rounds sets how
// many yields come before the final value.
struct PingPong {
    void* main = nullptr;
    void* self = nullptr;
    std::vector<int>* trace = nullptr;
    int rounds = 0;
};

// Each round appends 100 + i and yields. After the last round the fiber packs a, b and c into one
// number, appends it and yields a final time.
void PingPongFiber(void* p) {
    PingPong* pp = static_cast<PingPong*>(p);
    EXPECT_EQ(GetFiberData(), p);
    EXPECT_EQ(GetCurrentFiber(), pp->self);
    // Locals that live across switches must keep their values (callee-saved registers).
    int a = 1, b = 2, c = 3;
    for (int i = 0; i < pp->rounds; ++i) {
        pp->trace->push_back(100 + i);
        a += b;
        b += c;
        c += 1;
        SwitchToFiber(pp->main);
    }
    pp->trace->push_back(a * 1000000 + b * 1000 + c);
    SwitchToFiber(pp->main);
    ADD_FAILURE() << "a finished fiber was resumed";
    // A fiber routine must not return, so it keeps yielding if it is ever resumed.
    for (;;) SwitchToFiber(pp->main);
}

TEST_F(FiberTest, ConvertedThreadIsTheCurrentFiber) {
    EXPECT_TRUE(IsThreadAFiber());
    EXPECT_EQ(GetCurrentFiber(), main_);
    EXPECT_EQ(GetFiberData(), &mainData_);
    // A second conversion returns null and sets ERROR_ALREADY_FIBER.
    EXPECT_EQ(ConvertThreadToFiber(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_FIBER);
}

// This test runs on a plain thread that is never converted.
TEST(FiberPlain, ThreadWithoutFiberState) {
    EXPECT_FALSE(IsThreadAFiber());
    EXPECT_EQ(GetCurrentFiber(), nullptr);
    EXPECT_EQ(GetFiberData(), nullptr);
    EXPECT_FALSE(ConvertFiberToThread());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_THREAD);
}

TEST_F(FiberTest, SwitchesBackAndForthKeepingLocals) {
    std::vector<int> trace;
    PingPong pp{main_, nullptr, &trace, 3};
    pp.self = CreateFiber(0, PingPongFiber, &pp);
    ASSERT_NE(pp.self, nullptr);
    int x = 7, y = 11;
    for (int i = 0; i < 4; ++i) {
        trace.push_back(i);
        x = x * 3 + y;
        // Three switches run the three rounds, and the fourth brings back the packed value
        // 17014006.
        SwitchToFiber(pp.self);
        EXPECT_EQ(GetCurrentFiber(), main_);
    }
    // a: 1 -> 3 -> 8 -> 17, b: 2 -> 5 -> 9 -> 14, c: 3 -> 4 -> 5 -> 6
    EXPECT_EQ(trace, (std::vector<int>{0, 100, 1, 101, 2, 102, 3, 17014006}));
    EXPECT_EQ(x, 1007);   // 7 -> 32 -> 107 -> 332 -> 1007
    DeleteFiber(pp.self);
}

TEST_F(FiberTest, SwitchToTheRunningFiberReturns) {
    // Switching to the fiber that is already running must just return.
    SwitchToFiber(main_);
    EXPECT_EQ(GetCurrentFiber(), main_);
}

void AlignmentFiber(void* p) {
    void** args = static_cast<void**>(p);
    uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    *static_cast<uintptr_t*>(args[1]) = frame;
    SwitchToFiber(args[0]);
    for (;;) SwitchToFiber(args[0]);
}

TEST_F(FiberTest, NewFiberStartsWithAnAlignedStack) {
    // The start value of 1 fails the check below if the fiber never writes its frame.
    uintptr_t frame = 1;
    void* args[2] = {main_, &frame};
    void* f = CreateFiber(4096, AlignmentFiber, args);
    ASSERT_NE(f, nullptr);
    SwitchToFiber(f);
    // With frame pointers the frame address is the saved-ebp slot: return address above
    // it, and the caller's stack 16-byte aligned at the call.
    EXPECT_EQ((frame + 8) % 16, 0u);
    DeleteFiber(f);
}

struct Deep {
    void* main;
    int depth;
    long result;
};

// Each level fills a 1024-byte volatile pad, so the stack use is real. The call returns pad[5] at
// depth 0 plus n & 0xFF from pad[17] at every level above it.
long Recurse(int n) {
    volatile char pad[1024];
    std::memset(const_cast<char*>(pad), n & 0xFF, sizeof pad);
    if (n == 0) return pad[5];
    return Recurse(n - 1) + pad[17];
}

void DeepFiber(void* p) {
    Deep* d = static_cast<Deep*>(p);
    d->result = Recurse(d->depth);
    SwitchToFiber(d->main);
    for (;;) SwitchToFiber(d->main);
}

TEST_F(FiberTest, SmallRequestedStackStillHoldsDeepCalls) {
    Deep d{main_, 48, -1};
    void* f = CreateFiber(256, DeepFiber, &d);   // 256 bytes asked: raised to a workable size
    ASSERT_NE(f, nullptr);
    SwitchToFiber(f);
    long expected = 0;
    // For depths 1 to 48 this is 1176, after about 48 KiB of frames.
    for (int n = 1; n <= 48; ++n) expected += n & 0xFF;
    EXPECT_EQ(d.result, expected);
    DeleteFiber(f);
}

void RoundingFiber(void* p) {
    void** args = static_cast<void**>(p);
    // The fiber sets upward rounding and records it. It records again after the next resume, to
    // show whether the main fiber's FE_DOWNWARD leaked in.
    fesetround(FE_UPWARD);
    *static_cast<int*>(args[1]) = fegetround();
    SwitchToFiber(args[0]);
    *static_cast<int*>(args[1]) = fegetround();
    SwitchToFiber(args[0]);
    for (;;) SwitchToFiber(args[0]);
}

TEST_F(FiberTest, FloatingPointControlIsKeptPerFiber) {
    int seen = -1;
    void* args[2] = {main_, &seen};
    ASSERT_EQ(fegetround(), FE_TONEAREST);
    void* f = CreateFiber(0, RoundingFiber, args);
    SwitchToFiber(f);
    EXPECT_EQ(seen, FE_UPWARD);
    EXPECT_EQ(fegetround(), FE_TONEAREST);   // the fiber's mode did not leak here
    fesetround(FE_DOWNWARD);
    SwitchToFiber(f);
    EXPECT_EQ(seen, FE_UPWARD);              // and ours not there
    EXPECT_EQ(fegetround(), FE_DOWNWARD);
    // This restores the default, so later tests start with round-to-nearest.
    fesetround(FE_TONEAREST);
    DeleteFiber(f);
}

void FrameFiber(void* p) {
    void** args = static_cast<void**>(p);
    *static_cast<uintptr_t*>(args[1]) = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // This leaves about 32 KiB of filled frames, which a later fiber on the same stack must not
    // depend on.
    Recurse(32);   // leaves its frames on the stack
    SwitchToFiber(args[0]);
    for (;;) SwitchToFiber(args[0]);
}

// A deleted fiber's stack serves the next fiber of its size, which starts from a first
// frame of its own there, whatever the old fiber left on it.
TEST_F(FiberTest, TheStackOfADeletedFiberStartsTheNextOneAfresh) {
    constexpr size_t kSize = (1u << 20) + 3 * 4096;   // a size no other test uses
    uintptr_t first = 0, second = 1;
    void* a1[2] = {main_, &first};
    void* f = CreateFiber(kSize, FrameFiber, a1);
    ASSERT_NE(f, nullptr);
    SwitchToFiber(f);
    DeleteFiber(f);
    void* a2[2] = {main_, &second};
    void* g = CreateFiber(kSize, FrameFiber, a2);
    ASSERT_NE(g, nullptr);
    SwitchToFiber(g);
    EXPECT_EQ(second, first) << "the same stack, from the same first frame";
    EXPECT_EQ((second + 8) % 16, 0u);
    std::vector<int> trace;
    // One round of PingPongFiber on the reused stack must give a = 3, b = 5, c = 4. That shows its
    // locals start from their initializers and not from the old frames.
    PingPong pp{main_, nullptr, &trace, 1};
    DeleteFiber(g);
    pp.self = CreateFiber(kSize, PingPongFiber, &pp);
    ASSERT_NE(pp.self, nullptr);
    SwitchToFiber(pp.self);
    SwitchToFiber(pp.self);
    EXPECT_EQ(trace, (std::vector<int>{100, 3005004}));   // a 3, b 5, c 4 after one round
    DeleteFiber(pp.self);
}

TEST_F(FiberTest, DeleteRefusesRunningAndThreadFibers) {
    // Deleting the running fiber is refused with ERROR_INVALID_PARAMETER, and that fiber stays
    // current.
    DeleteFiber(main_);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetCurrentFiber(), main_);
    DeleteFiber(nullptr);   // ignored
    // With null data, PingPongFiber would crash if it ran. This fiber is never switched to, so
    // deleting it must not start it.
    void* never = CreateFiber(0, PingPongFiber, nullptr);
    ASSERT_NE(never, nullptr);
    DeleteFiber(never);     // a fiber that never ran
}

TEST(FiberPlain, CreateRefusesNullRoutineAndHugeStacks) {
    EXPECT_EQ(CreateFiber(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A 1 GiB (1 << 30) stack is refused with ERROR_NOT_ENOUGH_MEMORY.
    EXPECT_EQ(CreateFiber(size_t(1) << 30, PingPongFiber, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(FiberPlain, ConvertFiberToThreadOnlyOnTheThreadsOwnFiber) {
    // There is no fixture here, so the test converts the thread itself and must convert it back at
    // the end.
    void* main = ConvertThreadToFiber(nullptr);
    ASSERT_NE(main, nullptr);
    struct Args {
        void* main;
        BOOL result;
        DWORD error;
    } args{main, TRUE, 0};
    // A lambda without captures converts to the plain function pointer CreateFiber takes.
    void* f = CreateFiber(0, [](void* p) {
        Args* a = static_cast<Args*>(p);
        a->result = ConvertFiberToThread();
        a->error = GetLastError();
        SwitchToFiber(a->main);
        for (;;) SwitchToFiber(a->main);
    }, &args);
    SwitchToFiber(f);
    EXPECT_FALSE(args.result);
    EXPECT_EQ(args.error, ERROR_INVALID_PARAMETER);
    DeleteFiber(f);
    EXPECT_TRUE(ConvertFiberToThread());
}

struct Counter {
    void* main;
    int* value;
};

void CountingFiber(void* p) {
    Counter* c = static_cast<Counter*>(p);
    for (;;) {
        ++*c->value;
        SwitchToFiber(c->main);
    }
}

TEST(FiberPlain, ThreadsSwitchTheirOwnFibersIndependently) {
    // Each thread converts itself, and value counts the fiber's runs. A count off from rounds
    // would mean one thread's switches reached the other's fiber.
    auto work = [](int rounds, int* out) {
        void* main = ConvertThreadToFiber(nullptr);
        int value = 0;
        Counter c{main, &value};
        void* f = CreateFiber(0, CountingFiber, &c);
        for (int i = 0; i < rounds; ++i) SwitchToFiber(f);
        DeleteFiber(f);
        ConvertFiberToThread();
        *out = value;
    };
    int a = 0, b = 0;
    std::thread t1(work, 20000, &a);
    std::thread t2(work, 30000, &b);
    t1.join();
    t2.join();
    EXPECT_EQ(a, 20000);
    EXPECT_EQ(b, 30000);
}

void Overflow(void* p) {
    static_cast<void>(p);
    // 1 << 20 levels of 1 KiB pads would need about 1 GiB of stack.
    Recurse(1 << 20);   // far more than any fiber stack
}

TEST(FiberDeathTest, StackOverflowHitsTheGuardPage) {
    // The threadsafe style re-executes the test binary for the child, so the crash happens in a
    // fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ConvertThreadToFiber(nullptr);
            void* f = CreateFiber(0, Overflow, nullptr);
            SwitchToFiber(f);
        },
        "");
}

// The first fiber never runs. Its stack can then serve the second fiber, whose overflow must still
// stop at a guard page.
TEST(FiberDeathTest, AStackTakenOverFromADeletedFiberKeepsItsGuardPage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ConvertThreadToFiber(nullptr);
            DeleteFiber(CreateFiber(0, Overflow, nullptr));
            void* f = CreateFiber(0, Overflow, nullptr);
            SwitchToFiber(f);
        },
        "");
}

} // namespace
