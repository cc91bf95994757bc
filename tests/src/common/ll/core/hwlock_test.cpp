/*
 * Tests the node lock, section bits, doorbell, signal table and clock of the core library against
 * a simulated board. Use() configures BoardSim, opens a device per board, and fills global node
 * records with mapped Orlo register blocks. It then installs a board-hook override whose
 * nodeResource and hostNodeState point at these globals, so the library finds them by node number.
 * Tests inspect registers through Reg, trace each access, or pass a read or write filter that
 * stands in for another holder or a failing board. KernelTest adds the tasking kernel and routes
 * messages to kNode before each test.
 */
#include "boardsim.h"
#include "driverreq.h"
#include "hlc_wiring.h"
#include "hosthooks.h"
#include "hwlock.h"
#include "nodeopen.h"
#include "task.h"
#include "w32sync.h"
#include "w32time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

using boardsim::BoardSim;
using boardsim::HwArea;
using boardsim::HwOp;
using boardsim::Topology;

namespace {

constexpr uint32_t kNode = 0x11;
// A second node on a second board, for the cases that need two.
constexpr uint32_t kNode2 = 0x12;

// These globals are what the Resource and HostState hooks hand to the library. Use() and
// TearDown() reset them between tests.
_NODE_MAIN_RESOURCE_ST g_record;
_NODE_MAIN_RESOURCE_ST g_record2;
_NODE_ST g_host;
_NODE_ST g_nodeState;
_NODE_ST g_nodeState2;
CRITICAL_SECTION g_section;
// Short doorbell, lock and driver-signal limits keep the time-out cases fast.
double g_timeouts[11] = {5.0, 5.0, 0.02, 15.0, 0.05, 0.02, 0.0, -1.0, 0.0, 0.0, 5.0};

// g_record2 is returned only once Use() has given it kNode2's number for a two-board topology.
// Every other node number, 0 included, gives null, and the tests expect -1 for those calls.
_NODE_MAIN_RESOURCE_ST* Resource(uint32_t node)
{
    if (node == kNode) return &g_record;
    return node == kNode2 && g_record2.nodeNumber == static_cast<int32_t>(kNode2) ? &g_record2 : nullptr;
}
_NODE_ST* HostState()
{
    return &g_host;
}

class HwLockTest : public ::testing::Test {
protected:
    // With two boards the second, with a primary Orlo only, is node kNode2, listed after kNode.
    void Use(bool primary, bool display, size_t boards = 1)
    {
        Topology t;
        t.boards.resize(boards);
        t.boards[0].primaryOrlo = primary;
        t.boards[0].displayOrlo = display;
        BoardSim::instance().configure(t);
        // Devices from an earlier Use() in the same test are closed before the new topology's
        // devices are opened.
        if (device2_ != kInvalidDevice) DeviceClose(device2_);
        device2_ = kInvalidDevice;
        g_record2 = _NODE_MAIN_RESOURCE_ST{};
        if (device_ != kInvalidDevice) DeviceClose(device_);
        device_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(device_, kInvalidDevice);
        g_record = _NODE_MAIN_RESOURCE_ST{};
        g_record.nodeNumber = kNode;
        g_record.device = device_;
        g_nodeState = _NODE_ST{};
        g_record.nodeState = &g_nodeState;
        InitializeCriticalSection(&g_section);
        g_record.section = &g_section;
        if (primary) {
            // Both regions are mapped at the same offset and size. Only the Orlos the topology has
            // get a register block, so a record's primaryRegs or displayRegs stays 0 when that
            // Orlo is absent.
            ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_PRIMARY, 0x4000, 0x4000000, &g_record.primaryRegs));
        }
        if (display) {
            ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_DISPLAY, 0x4000, 0x4000000, &g_record.displayRegs));
        }
        g_host = _NODE_ST{};
        g_host.timeouts = g_timeouts;
        // The host's own list starts at g_record. With two boards, g_record.next then leads on to
        // g_record2.
        g_host.own.next = &g_record;   // the list head leads to the node
        if (boards > 1) {
            device2_ = DeviceOpen(BoardSim::instance().boardDeviceName(1).c_str());
            ASSERT_NE(device2_, kInvalidDevice);
            g_record2.nodeNumber = kNode2;
            g_record2.device = device2_;
            g_nodeState2 = _NODE_ST{};
            g_record2.nodeState = &g_nodeState2;
            ASSERT_TRUE(HlcDrvMap(device2_, nullptr, kNode2, HLC_REGION_PRIMARY, 0x4000, 0x4000000, &g_record2.primaryRegs));
            g_record.next = &g_record2;
        }
        // The library's wiring over this fixture's node list.
        HlcWireLibrary();
        // The override is built after HlcWireLibrary and redirects only these two hooks. Install
        // must return 0, or no test sees the fixture's records.
        board_.emplace();
        board_->table.nodeResource = Resource;
        board_->table.hostNodeState = HostState;
        ASSERT_EQ(board_->Install(), 0);
    }
    void SetUp() override { Use(true, false); }
    void TearDown() override
    {
        // Nodes are forgotten and the previous time is reset while the hooks still point at this
        // fixture's records. Only after that are the override, the devices and the simulator
        // dropped.
        mp_core_forget_nodes();
        mp_time_reset_prev_time();
        board_.reset();
        if (device2_ != kInvalidDevice) DeviceClose(device2_);
        device2_ = kInvalidDevice;
        g_record2 = _NODE_MAIN_RESOURCE_ST{};
        if (device_ != kInvalidDevice) DeviceClose(device_);
        device_ = kInvalidDevice;
        BoardSim::instance().configure();
        DeleteCriticalSection(&g_section);
    }
    uint32_t Reg(uint32_t offset, bool display = false) const
    {
        return BoardSim::instance().orlo(0, display).reg(offset);
    }
    void SetReg(uint32_t offset, uint32_t value, bool display = false)
    {
        BoardSim::instance().orlo(0, display).setReg(offset, value);
    }
    // Writes the library made to one primary Orlo register while tracing was on.
    std::vector<uint32_t> Writes(uint32_t offset) const
    {
        std::vector<uint32_t> values;
        for (const auto& a : BoardSim::instance().trace())
            if (a.op == HwOp::Write && a.area == HwArea::PrimaryRegs && a.offset == offset) values.push_back(a.value);
        return values;
    }
    // Counts reads and writes alike, so a lock that was read to take it and written to release it
    // counts 2.
    size_t Accesses(uint32_t offset) const
    {
        size_t n = 0;
        for (const auto& a : BoardSim::instance().trace())
            if (a.area == HwArea::PrimaryRegs && a.offset == offset) ++n;
        return n;
    }
    DeviceHandle device_ = kInvalidDevice;
    DeviceHandle device2_ = kInvalidDevice;
    std::optional<HlcBoardHookOverride> board_;
};

// ---------------------------------------------------------------- lock

TEST_F(HwLockTest, LockCheckTakesAFreeLockAndReportsBusyUntilReset)
{
    // The first check takes the free lock and returns 0. While it is held, a check returns 1,
    // whether the node is named by number or by the record's address cut to 32 bits.
    EXPECT_EQ(mp_sys_lock_check(kNode), 0);
    EXPECT_EQ(mp_sys_lock_check(kNode), 1);
    EXPECT_EQ(mp_sys_lock_check(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_record))), 1);
    mp_sys_lock_reset(kNode);
    EXPECT_EQ(Reg(kOrloLock), 0u);
    EXPECT_EQ(mp_sys_lock_check(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_record))), 0);
    mp_sys_lock_reset(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_record)));
    EXPECT_EQ(mp_sys_lock_check(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_record))), 0);
}

TEST_F(HwLockTest, LockCallsFailForUnknownNodesAndNodeZero)
{
    EXPECT_EQ(mp_sys_lock_check(0x22u), -1);
    EXPECT_EQ(mp_sys_lock_check(0u), -1);
    EXPECT_EQ(mp_sys_lock_wait(0), -1);
    EXPECT_EQ(mp_sys_lock_wait(0x22), -1);
    EXPECT_EQ(mp_sys_section_check(0x22, 1), -1);
    EXPECT_EQ(mp_sys_section_wait(0x22, 1), -1);
    EXPECT_EQ(mp_sys_section_unlock(0x22, 1), -1);
    EXPECT_EQ(mp_interrupt_send(0x22), -1);
    EXPECT_EQ(mp_interrupt_alloc(0x22), -1);
    EXPECT_EQ(mp_interrupt_get_signal(0x22, 37), -1);
    EXPECT_EQ(mp_interrupt_set_signal(0x22, 37, -1), -1);
}

TEST_F(HwLockTest, LockWaitRetriesUntilTheHolderLetsGo)
{
    int busyReads = 3;
    // Reading the lock register is how the lock is taken. The filter answers busy three times and
    // puts the register back to 0, as if another holder kept it, and so the wait has to retry.
    BoardSim::instance().setReadFilter([&](const boardsim::HwAccess& a) {
        if (a.area == HwArea::PrimaryRegs && a.offset == kOrloLock && busyReads > 0) {
            // Another holder has it: the read took nothing.
            --busyReads;
            BoardSim::instance().orlo(0, false).setReg(kOrloLock, 0);
            return 1u;
        }
        return a.value;
    });
    EXPECT_EQ(mp_sys_lock_wait(kNode), 0);
    EXPECT_EQ(busyReads, 0);
    EXPECT_EQ(Reg(kOrloLock), 1u);
}

TEST_F(HwLockTest, LockAndSectionsUseTheDisplayOrloWithoutAPrimary)
{
    Use(false, true);
    // With no primary register block, the library picks the display Orlo's registers for the lock
    // and the section word.
    EXPECT_EQ(mp_core_orlo_regs(&g_record), g_record.displayRegs);
    EXPECT_EQ(mp_sys_section_wait(kNode, 0x2000), 0);
    EXPECT_EQ(Reg(kOrloSectionWord, true), 0x2000u);
    EXPECT_EQ(Reg(kOrloLock, true), 0u);
}

// ---------------------------------------------------------------- sections

TEST_F(HwLockTest, SectionWaitSetsAndUnlockClearsOnlyItsBits)
{
    // Another holder's 0x8 bit is already set. Taking kSectionGrab ORs in its own bits (here 0x808
    // - 0x8 = 0x800), and unlocking clears only those bits.
    SetReg(kOrloSectionWord, 0x8);
    EXPECT_EQ(mp_sys_section_wait(kNode, kSectionGrab), 0);
    EXPECT_EQ(Reg(kOrloSectionWord), 0x808u);
    EXPECT_EQ(Reg(kOrloLock), 0u) << "the hardware lock is only held for the update";
    EXPECT_EQ(mp_sys_section_check(kNode, kSectionGrab), 1);
    EXPECT_EQ(mp_sys_section_unlock(kNode, kSectionGrab), 0);
    EXPECT_EQ(Reg(kOrloSectionWord), 0x8u);
}

TEST_F(HwLockTest, SectionCheckWithHeldBitsDoesNotTouchTheLock)
{
    // 0x2000 is already among the held bits 0xF000, so the check reports busy and never reads or
    // writes the lock register.
    SetReg(kOrloSectionWord, 0xF000);
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(mp_sys_section_check(kNode, 0x2000), 1);
    EXPECT_EQ(Accesses(kOrloLock), 0u);
    EXPECT_EQ(Reg(kOrloSectionWord), 0xF000u);
}

TEST_F(HwLockTest, SectionCheckTakesTheLockForTheUpdate)
{
    BoardSim::instance().setTracing(true);
    // A free section needs three register steps: one read to take the lock, one write of 0x10 to
    // the section word, and one write of 0 to release the lock.
    EXPECT_EQ(mp_sys_section_check(kNode, 0x10), 0);
    EXPECT_EQ(Writes(kOrloSectionWord), std::vector<uint32_t>{0x10});
    EXPECT_EQ(Writes(kOrloLock), std::vector<uint32_t>{0});
    EXPECT_EQ(Accesses(kOrloLock), 2u);
}

// A section word that never takes what is written: the section fails, after a bounded
// number of tries, and the hardware lock is released again.
TEST_F(HwLockTest, ASectionWordThatNeverReadsBackFailsAndReleasesTheLock)
{
    // Returning false drops the write, so the section word keeps reading 0 however often it is
    // written.
    BoardSim::instance().setWriteFilter([](boardsim::HwAccess& a) {
        return !(a.op == boardsim::HwOp::Write && a.area == boardsim::HwArea::PrimaryRegs &&
                 a.offset == kOrloSectionWord);
    });
    EXPECT_EQ(mp_sys_section_check(kNode, 0x10), -1);
    BoardSim::instance().setWriteFilter(nullptr);
    EXPECT_EQ(Reg(kOrloSectionWord), 0u);
    // A 0 here means the check took the released lock, so it is reset again before TearDown.
    EXPECT_EQ(mp_sys_lock_check(kNode), 0) << "the lock was released";
    mp_sys_lock_reset(kNode);
}

TEST_F(HwLockTest, RingSectionHoldsTheNodesCriticalSectionUntilUnlock)
{
    // kSectionRing also enters the node's critical section once and stays in it until the unlock.
    ASSERT_EQ(mp_sys_section_wait(kNode, kSectionRing), 0);
    EXPECT_NE(g_section.owner.load(), 0u);
    EXPECT_EQ(g_section.recursion, 1u);
    EXPECT_EQ(mp_sys_section_unlock(kNode, kSectionRing), 0);
    EXPECT_EQ(g_section.owner.load(), 0u);
    EXPECT_EQ(Reg(kOrloSectionWord), 0u);
}

// An unlock of the ring section that fails, before the hardware lock (the register block
// is gone) or on it (the block goes while the lock is busy), still leaves the node's
// critical section, so other threads are not shut out for ever.
TEST_F(HwLockTest, AFailedRingUnlockLeavesTheCriticalSection)
{
    for (const bool onTheLock : {false, true}) {
        SetReg(kOrloSectionWord, 0);
        SetReg(kOrloLock, 0);
        ASSERT_EQ(mp_sys_section_wait(kNode, kSectionRing), 0);
        ASSERT_NE(g_section.owner.load(), 0u);
        const uint32_t regs = g_record.primaryRegs;
        if (onTheLock) {
            // For the second pass the lock read wipes the register block while answering busy, so
            // the unlock fails only after the hardware lock step has started. The first pass wipes
            // the block before the call.
            BoardSim::instance().setReadFilter([](const boardsim::HwAccess& a) {
                if (a.area == HwArea::PrimaryRegs && a.offset == kOrloLock) {
                    g_record.primaryRegs = 0;
                    return 1u;
                }
                return a.value;
            });
        } else {
            g_record.primaryRegs = 0;
        }
        EXPECT_EQ(mp_sys_section_unlock(kNode, kSectionRing), -1) << "on the lock " << onTheLock;
        BoardSim::instance().setReadFilter(nullptr);
        // The register block is put back so the next pass and TearDown can reach the board again.
        g_record.primaryRegs = regs;
        EXPECT_EQ(g_section.owner.load(), 0u) << "on the lock " << onTheLock;
        EXPECT_EQ(g_section.recursion, 0u) << "on the lock " << onTheLock;
    }
}

TEST_F(HwLockTest, SectionWaitPastTheLimitEndsWhenTheHolderReleases)
{
    SetReg(kOrloSectionWord, kSectionGrab);
    int busy = 0;
    bool released = false;
    // The other holder lets go only after the time-out of 0.05 s has passed.
    const double start = mp_time_clock(0.0);
    BoardSim::instance().setReadFilter([&](const boardsim::HwAccess& a) {
        if (a.area == HwArea::PrimaryRegs && a.offset == kOrloSectionWord && a.op == HwOp::Read) {
            ++busy;
            // The holder lets go only after 0.08 s, past the 0.05 s limit. The wait still returns
            // 0, so it keeps polling beyond the limit, and busy > 1 confirms the section word was
            // read more than once.
            if (!released && mp_time_clock(start) > 0.08) {
                released = true;
                BoardSim::instance().orlo(0, false).setReg(kOrloSectionWord, 0);
            }
            return BoardSim::instance().orlo(0, false).reg(kOrloSectionWord);
        }
        return a.value;
    });
    EXPECT_EQ(mp_sys_section_wait(kNode, kSectionGrab), 0);
    BoardSim::instance().setReadFilter(nullptr);
    EXPECT_GT(busy, 1);
    EXPECT_EQ(Reg(kOrloSectionWord), kSectionGrab);
}

// ---------------------------------------------------------------- doorbell

TEST_F(HwLockTest, DoorbellOnAHostServedNodeWritesBit5UnderSection128)
{
    BoardSim::instance().setTracing(true);
    // On a host-served node (started is 0), the doorbell is bit 5, written as 32, under
    // kSectionDoorbellPrimary, which is released with a 0 write afterwards. Setting bit 31 of the
    // node number moves it to bit 1, written as 2.
    EXPECT_EQ(mp_interrupt_send(kNode), 1);
    EXPECT_EQ(Writes(kOrloInterruptSet), std::vector<uint32_t>{32});
    EXPECT_EQ(Writes(kOrloSectionWord), (std::vector<uint32_t>{kSectionDoorbellPrimary, 0}));
    BoardSim::instance().clearTrace();
    SetReg(kOrloInterruptSet, 0);
    EXPECT_EQ(mp_interrupt_send(kNode | 0x80000000u), 1);
    EXPECT_EQ(Writes(kOrloInterruptSet), std::vector<uint32_t>{2});
}

TEST_F(HwLockTest, DoorbellOnABoardProcessorNodeWritesBit22)
{
    // started = 1 makes this a board-processor node. The doorbell moves to bit 22 (0x400000), or
    // bit 24 (0x1000000) with bit 31 of the node set.
    g_nodeState.started = 1;
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(mp_interrupt_send(kNode), 1);
    EXPECT_EQ(Writes(kOrloInterruptSet), std::vector<uint32_t>{0x400000});
    BoardSim::instance().clearTrace();
    SetReg(kOrloInterruptSet, 0);
    EXPECT_EQ(mp_interrupt_send(kNode | 0x80000000u), 1);
    EXPECT_EQ(Writes(kOrloInterruptSet), std::vector<uint32_t>{0x1000000});
}

TEST_F(HwLockTest, DoorbellOnADisplayOnlyNodeTakesSection256)
{
    Use(false, true);
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(mp_interrupt_send(kNode), 1);
    std::vector<uint32_t> sections;
    // With no primary Orlo, the doorbell section is written on the display Orlo's section word, so
    // the display region is read from the trace directly.
    for (const auto& a : BoardSim::instance().trace())
        if (a.op == HwOp::Write && a.area == HwArea::DisplayRegs && a.offset == kOrloSectionWord) sections.push_back(a.value);
    EXPECT_EQ(sections, (std::vector<uint32_t>{kSectionDoorbellDisplay, 0}));
}

TEST_F(HwLockTest, PendingDoorbellTimesOutWithoutWriting)
{
    // Bit 5 still set means the last doorbell was never taken. The send waits until the limit,
    // returns -1, writes no new bit, and still releases its section.
    SetReg(kOrloInterruptSet, 32);
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(mp_interrupt_send(kNode), -1);
    EXPECT_TRUE(Writes(kOrloInterruptSet).empty());
    EXPECT_EQ(Reg(kOrloSectionWord), 0u) << "the doorbell section is released";
}

TEST_F(HwLockTest, DoorbellWaitsForThePreviousBitToBeTaken)
{
    SetReg(kOrloInterruptSet, 32);
    int reads = 0;
    BoardSim::instance().setReadFilter([&](const boardsim::HwAccess& a) {
        // On the third read the other side takes the pending bit, so the send can then ring and
        // leave 32 in the register.
        if (a.area == HwArea::PrimaryRegs && a.offset == kOrloInterruptSet && ++reads == 3) {
            BoardSim::instance().orlo(0, false).setReg(kOrloInterruptSet, 0);
            return 0u;
        }
        return a.value;
    });
    EXPECT_EQ(mp_interrupt_send(kNode), 1);
    EXPECT_EQ(Reg(kOrloInterruptSet), 32u);
}

TEST_F(HwLockTest, DoorbellWithoutItsSectionRingsNothing)
{
    // The section stays held by another holder; the operator prompt is not reached
    // because the lock read fails (no register block) during the wait.
    SetReg(kOrloSectionWord, kSectionDoorbellPrimary);
    int reads = 0;
    BoardSim::instance().setReadFilter([&](const boardsim::HwAccess& a) {
        // The third read of the section word wipes the register block, so the wait fails before
        // ringing. The section word, which another holder set, is left untouched.
        if (a.area == HwArea::PrimaryRegs && a.offset == kOrloSectionWord && ++reads == 3) g_record.primaryRegs = 0;
        return a.value;
    });
    const uint32_t regs = g_record.primaryRegs;
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(mp_interrupt_send(kNode), -1);
    g_record.primaryRegs = regs;
    EXPECT_TRUE(Writes(kOrloInterruptSet).empty());
    EXPECT_EQ(Reg(kOrloSectionWord), kSectionDoorbellPrimary) << "another holder's section is not released";
}

// ---------------------------------------------------------------- signals

TEST_F(HwLockTest, SignalNumbersWrapAt160AndSetTheEnableBit)
{
    // Signal 197 wraps to 197 - 160 = 37. Mask words start at signal 32, one bit per signal, so 37
    // is word 0, bit 5, and 70 is word 1, bit 6. Each signal has four table entries: the handle is
    // at index 1 and the ready flag at index 2.
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 37), -1);
    EXPECT_EQ(mp_interrupt_set_signal(kNode, 197, 5), 0);
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 37), 5);
    EXPECT_EQ(*mp_interrupt_mask_word(kNode, 0), 1u << 5);
    ASSERT_NE(g_record.signalTable, nullptr);
    EXPECT_EQ(g_record.signalTable[37 * 4 + 1], 5);
    EXPECT_EQ(g_record.signalTable[37 * 4 + 2], 0);
    EXPECT_EQ(mp_interrupt_set_signal(kNode, 70, 3), 0);
    EXPECT_EQ(*mp_interrupt_mask_word(kNode, 1), 1u << 6);
}

TEST_F(HwLockTest, HandleMinusOneClearsTheEnableBitAndTheReadyFlag)
{
    mp_interrupt_set_signal(kNode, 40, 7);
    mp_interrupt_set_signal(kNode, 41, 8);
    // Signals 40 and 41 are bits 8 and 9 of word 0. The -1 handle clears only bit 8, and it also
    // sets the stored handle and the ready flag to -1.
    EXPECT_EQ(mp_interrupt_set_signal(kNode, 40, -1), 0);
    EXPECT_EQ(*mp_interrupt_mask_word(kNode, 0), 1u << 9);
    EXPECT_EQ(g_record.signalTable[40 * 4 + 1], -1);
    EXPECT_EQ(g_record.signalTable[40 * 4 + 2], -1);
}

TEST_F(HwLockTest, AClosedTaskSemaphoreBindsNothing)
{
    // The call returns 0, but no handle is stored and no mask bit is set, so later waits on the
    // signal fail.
    EXPECT_EQ(mp_interrupt_set_signal(kNode, 45, static_cast<int32_t>(0xFE010003u)), 0);
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 45), -1);
    EXPECT_EQ(*mp_interrupt_mask_word(kNode, 0), 0u);
    EXPECT_EQ(mp_sys_sema_wait(kNode, 45), -1);
}

TEST_F(HwLockTest, DriverSignalThatNeverBecomesReadyTimesOut)
{
    mp_interrupt_set_signal(kNode, 50, 2);
    // Handle 2 is never signalled by the simulated driver, so the wait returns -1 at the short
    // limit. Afterwards nothing is pending and the ready flag reads 1.
    EXPECT_EQ(mp_sys_sema_wait(kNode, 50), -1);
    EXPECT_EQ(mp_interrupt_take_pending(kNode, 50), 0);
    EXPECT_EQ(g_record.signalTable[50 * 4 + 2], 1);
}

TEST_F(HwLockTest, DriverSignalIsAnsweredByTheBoardDriver)
{
    mp_interrupt_set_signal(kNode, 33, 33);
    EXPECT_EQ(mp_sys_sema_check(kNode, 33), 0);
    // Only once the simulator signals driver semaphore 33 on board 0 does the check report it. A
    // signal from the node side raises that driver semaphore's count to 1.
    BoardSim::instance().signalDriverSemaphore(0, 33);
    EXPECT_EQ(mp_sys_sema_check(kNode, 33), 1);
    EXPECT_EQ(mp_interrupt_check(kNode), 0);
    EXPECT_EQ(mp_sys_sema_signal(kNode, 33), 0);
    EXPECT_EQ(BoardSim::instance().driverSemaphore(0, 33), 1u);
}

class KernelTest : public HwLockTest {
protected:
    void SetUp() override
    {
        HwLockTest::SetUp();
        ASSERT_EQ(TaskInitTasking(), 1);
        // The kernel is up before each test, and messages are routed to kNode, which the clock and
        // kernel-side signal tests use as the current node.
        TaskSetMsgRoute(kNode, -1);
    }
    void TearDown() override
    {
        TaskExitTasking();
        HwLockTest::TearDown();
    }
};

TEST_F(KernelTest, InterruptAllocOpensAndBindsTheStartSignals)
{
    // Both Orlos are mapped so that the signals tied to the display Orlo, such as 69, can be
    // opened.
    Use(true, true);
    // These nonzero register values let the test see which bits the start-up clears and which it
    // leaves.
    SetReg(kOrloInterruptSet, 0x80000011u);
    SetReg(kOrloMemControl, 0x7u << 17 | 1u << 22);
    SetReg(kOrloTimerControl, 0x80001000u);
    EXPECT_EQ(mp_interrupt_alloc(kNode), 0);
    // Each start signal gets its own semaphore at kSignalSemaBase plus a fixed offset. Signal 0 is
    // not a start signal and stays unbound.
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 37), static_cast<int32_t>(kSignalSemaBase + 0));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 69), static_cast<int32_t>(kSignalSemaBase + 1));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 42), static_cast<int32_t>(kSignalSemaBase + 2));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 51), static_cast<int32_t>(kSignalSemaBase + 4));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 39), static_cast<int32_t>(kSignalSemaBase + 26));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 107), static_cast<int32_t>(kSignalSemaBase + 28));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 125), static_cast<int32_t>(kSignalSemaBase + 40));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 0), -1);
    // Registers of a host-served node are cleared; bits 31 and 0 of 0x2030 survive.
    EXPECT_EQ(Reg(kOrloInterruptSet), 0x80000001u);
    EXPECT_EQ(Reg(kOrloMemControl), 1u << 21);
    EXPECT_EQ(Reg(kOrloTimerControl), 0u);
    // A task semaphore signal is waited on through the kernel.
    EXPECT_EQ(mp_sys_sema_check(kNode, 37), 0);
    EXPECT_EQ(mp_sys_sema_signal(kNode, 37), 0);
    EXPECT_EQ(mp_sys_sema_check(kNode, 37), 1);
    EXPECT_EQ(mp_interrupt_take_pending(kNode, 37), 1);
}

// Node state word 277: 1 leaves every interrupt register as it is (nor is the hardware
// lock touched); any other value lets the start-up clear them.
TEST_F(KernelTest, InterruptAllocWithWord277SetLeavesTheRegistersAlone)
{
    Use(true, true);
    g_nodeState.keepInterrupts = 1;
    SetReg(kOrloInterruptSet, 0x80000011u);
    SetReg(kOrloTimerControl, 0x80001000u);
    BoardSim::instance().setTracing(true);
    // With the tracing on, not a single write may reach either Orlo during the start-up.
    EXPECT_EQ(mp_interrupt_alloc(kNode), 0);
    for (const auto& a : BoardSim::instance().trace())
        EXPECT_FALSE(a.op == HwOp::Write && (a.area == HwArea::PrimaryRegs || a.area == HwArea::DisplayRegs))
            << "write of 0x" << std::hex << a.value << " to 0x" << a.offset;
    EXPECT_EQ(Reg(kOrloInterruptSet), 0x80000011u);
    EXPECT_EQ(Reg(kOrloTimerControl), 0x80001000u);
    // The signals are opened all the same.
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 37), static_cast<int32_t>(kSignalSemaBase + 0));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 69), static_cast<int32_t>(kSignalSemaBase + 1));
}

TEST_F(KernelTest, InterruptAllocWithWord277NotOneClearsTheRegisters)
{
    // Use() rebuilds the board and the records on each pass, so the 0 and 2 cases start from the
    // same registers.
    for (uint32_t word : {0u, 2u}) {
        Use(true, false);
        g_nodeState.keepInterrupts = word;
        SetReg(kOrloInterruptSet, 0x80000011u);
        SetReg(kOrloTimerControl, 0x80001000u);
        BoardSim::instance().setTracing(true);
        EXPECT_EQ(mp_interrupt_alloc(kNode), 0);
        // The start-up writes all ones to the clear register twice, writes 0x80000001 back to the
        // set register, and stops the timer by writing 0.
        EXPECT_EQ(Writes(kOrloInterruptClear), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu})) << "word " << word;
        EXPECT_EQ(Writes(kOrloInterruptSet), (std::vector<uint32_t>{0x80000001u})) << "word " << word;
        EXPECT_EQ(Writes(kOrloTimerControl), (std::vector<uint32_t>{0u})) << "word " << word;
        EXPECT_EQ(Reg(kOrloTimerControl), 0u) << "word " << word;
        BoardSim::instance().setTracing(false);
    }
}

TEST_F(KernelTest, BoardProcessorNodesKeepRegistersAndSkipHostOnlySignals)
{
    // A board-processor node keeps its timer running, leaves host-only signals such as 42 unbound,
    // and lacks 69 because only the primary Orlo is mapped here.
    g_nodeState.started = 1;
    SetReg(kOrloTimerControl, 0x80001000u);
    EXPECT_EQ(mp_interrupt_alloc(kNode), 0);
    EXPECT_EQ(Reg(kOrloTimerControl), 0x80001000u);
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 37), static_cast<int32_t>(kSignalSemaBase));
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 42), -1);
    EXPECT_EQ(mp_interrupt_get_signal(kNode, 69), -1) << "no display Orlo";
}

// ---------------------------------------------------------------- time

TEST_F(HwLockTest, ClockOutsideAKernelIsTheMachineClock)
{
    // Outside a kernel, even a running board timer is ignored. The clock follows BoardSim::now,
    // and a nonzero start returns the time elapsed since that start.
    SetReg(kOrloTimerControl, 0x80001000u);
    const double before = boardsim::BoardSim::instance().now();
    const double t = mp_time_clock(0.0);
    EXPECT_GE(t, before);
    EXPECT_LT(t - before, 1.0);
    EXPECT_NEAR(mp_time_clock(t), 0.0, 1.0);
}

TEST_F(KernelTest, ClockOnTheBoardTimer)
{
    // The low bits give a period of 1000 and the counter counts down, so 1000 - 400 = 600 ticks at
    // 50 MHz is 1.2e-5 s. A start of 0 returns the absolute time without storing it, while a
    // nonzero start stores it as the previous time.
    SetReg(kOrloTimerControl, 0x80000000u | 1000);
    SetReg(kOrloTimerCounter, 400);
    const double t = mp_time_clock(0.0);
    EXPECT_DOUBLE_EQ(t, 600.0 / 50000000.0);
    EXPECT_EQ(mp_time_prev_time(), 0.0) << "a zero start leaves the previous time";
    EXPECT_DOUBLE_EQ(mp_time_clock(1e-6), 600.0 / 50000000.0 - 1e-6);
    EXPECT_DOUBLE_EQ(mp_time_prev_time(), 600.0 / 50000000.0);
    // A pending timer interrupt is cleared around the reads and set again.
    SetReg(kOrloInterruptSet, 1);
    BoardSim::instance().setTracing(true);
    mp_time_clock(0.0);
    EXPECT_EQ(Writes(kOrloInterruptClear), std::vector<uint32_t>{1});
    EXPECT_EQ(Writes(kOrloInterruptSet), std::vector<uint32_t>{1});
}

TEST_F(KernelTest, BoardProcessorClockUsesTheNodesTimerFrequency)
{
    g_nodeState.started = 1;
    // A board-processor node counts at its own cpuFrequency: 100 - 50 = 50 ticks at 1000 Hz is
    // 0.05 s.
    g_nodeState.cpuFrequency = 1000;
    SetReg(kOrloTimerControl, 0x80000000u | 100);
    SetReg(kOrloTimerCounter, 50);
    EXPECT_DOUBLE_EQ(mp_time_clock(0.0), 0.05);
    // A frequency word still 0: the Orlo timer's rate.
    g_nodeState.cpuFrequency = 0;
    EXPECT_DOUBLE_EQ(mp_time_clock(0.0), 50.0 / 50000000.0);
}

TEST_F(KernelTest, ClockStaysMonotonicWhenTheBoardTimerGoesBack)
{
    SetReg(kOrloTimerControl, 0x80000000u | 1000);
    SetReg(kOrloTimerCounter, 100);
    // A start of 1e-9 makes the call store the previous time, and adding 1e-9 back recovers the
    // absolute value. 900 ticks come first; when the counter later shows only 100 ticks, the
    // stored time is returned instead.
    const double first = mp_time_clock(1e-9) + 1e-9;
    SetReg(kOrloTimerCounter, 900);
    EXPECT_DOUBLE_EQ(mp_time_clock(1e-9) + 1e-9, first);
    mp_time_reset_prev_time();
    EXPECT_EQ(mp_time_prev_time(), 0.0);
}

// Two nodes' kernels: each node's clock is held monotonic against its own previous time
// only, and one node's timer start resets its own.
TEST_F(KernelTest, EachNodeKeepsItsOwnPreviousTime)
{
    Use(true, false, 2);
    SetReg(kOrloTimerControl, 0x80000000u | 1000);
    SetReg(kOrloTimerCounter, 100);
    // Board 1's timer shows 900 ticks against board 0's 100, so kNode2 is the one behind.
    BoardSim::instance().orlo(1, false).setReg(kOrloTimerControl, 0x80000000u | 1000);
    BoardSim::instance().orlo(1, false).setReg(kOrloTimerCounter, 900);
    const double ahead = 900.0 / 50000000.0;
    const double behind = 100.0 / 50000000.0;
    // Changing the message route changes the current node, and each node's clock is held only
    // against that node's own stored time.
    ASSERT_EQ(TaskSetMsgRoute(kNode, -1), 1);
    EXPECT_DOUBLE_EQ(mp_time_clock(1e-9) + 1e-9, ahead);
    ASSERT_EQ(TaskSetMsgRoute(kNode2, -1), 1);
    EXPECT_DOUBLE_EQ(mp_time_clock(1e-9) + 1e-9, behind) << "the other node's time does not hold this one back";
    EXPECT_DOUBLE_EQ(mp_time_prev_time(), behind);
    // The reset clears only kNode2's stored time. kNode's time is still ahead after the route is
    // switched back.
    mp_time_reset_prev_time();
    EXPECT_EQ(mp_time_prev_time(), 0.0);
    ASSERT_EQ(TaskSetMsgRoute(kNode, -1), 1);
    EXPECT_DOUBLE_EQ(mp_time_prev_time(), ahead) << "another node's timer start keeps this node's time";
}

TEST_F(HwLockTest, CpuFrequencyFromTheFirstNode)
{
    // Without a present Orlo the frequency is 1000. With one present, a timer whose period is
    // nonzero is needed before the node's cpuFrequency is used.
    EXPECT_EQ(mp_time_cpu_frequency(), 1000.0);
    g_nodeState.orlo[0].present = 1;
    g_nodeState.cpuFrequency = 40000000;
    SetReg(kOrloTimerControl, 0x80000000u);
    EXPECT_EQ(mp_time_cpu_frequency(), 1000.0) << "a zero period is not a running timer";
    SetReg(kOrloTimerControl, 0x80000010u);
    EXPECT_EQ(mp_time_cpu_frequency(), 40000000.0);
}

TEST_F(HwLockTest, SleepOfZeroMakesOneRound)
{
    const double start = mp_time_clock(0.0);
    mp_time_sleep(0.0);
    mp_time_sleep(0.0005);
    EXPECT_LT(mp_time_clock(start), 1.0);
}

TEST_F(HwLockTest, ExternalInterruptRegisters)
{
    BoardSim::instance().setTracing(true);
    // Bit 0 is the external interrupt: disabling writes 1 to the clear register, and enabling
    // writes 1 to the set register.
    disableExtInt(kNode);
    enableExtInt(kNode);
    EXPECT_EQ(Writes(kOrloInterruptClear), std::vector<uint32_t>{1});
    EXPECT_EQ(Writes(kOrloInterruptSet), std::vector<uint32_t>{1});
}

TEST_F(HwLockTest, HooksReachTheCoreFunctions)
{
    const HlcBoardHooks& hooks = HlcGetBoardHooks();
    // The board-hook table routes to the same lock, signal and doorbell code as the mp_* calls.
    // nodeResource still returns the override's Resource, and timeout index 2 reads 0.02 from
    // g_timeouts.
    EXPECT_EQ(hooks.lockCheck(&g_record), 0);
    EXPECT_EQ(hooks.lockCheck(&g_record), 1);
    hooks.lockReset(&g_record);
    EXPECT_EQ(Reg(kOrloLock), 0u);
    hooks.setSignal(kNode, 38, 4);
    EXPECT_EQ(hooks.getSignal(kNode, 38), 4);
    EXPECT_EQ(hooks.interruptSend(kNode), 1);
    EXPECT_EQ(hooks.nodeResource(kNode), &g_record) << "other members are kept";
    EXPECT_EQ(mp_sys_timeout(2), 0.02);
}

} // namespace
