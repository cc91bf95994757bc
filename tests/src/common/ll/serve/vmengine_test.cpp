// The VM engine's commands and set-up, the VM server's updates, the overrun tests and the
// bounded waits of the grab channel operations.
#include "intservertest.h"
#include "consolepipe.h"

#include <algorithm>
#include <functional>

using namespace inttest;
using boardsim::BoardSim;
using boardsim::HwAccess;
using boardsim::HwArea;
using boardsim::HwOp;

namespace {

class VmTest : public IntServerTest {
protected:
    // Answers reads of one primary Orlo register with the function's value.
    void Answer(uint32_t offset, std::function<uint32_t()> value)
    {
        // Each call adds to answers_ and reinstalls the filter. The lambda holds a pointer to the
        // vector, so it always sees the current list, including later clears. Because the loop
        // returns on the first match, an earlier answer for an offset shadows any later one.
        answers_.emplace_back(offset, std::move(value));
        auto* answers = &answers_;
        BoardSim::instance().setReadFilter([answers](const HwAccess& a) {
            // Only primary register reads are changed; display register reads and other areas pass
            // through with the simulated value.
            if (a.area == HwArea::PrimaryRegs)
                for (const auto& [offset, value] : *answers)
                    if (a.offset == offset) return value();
            // Offsets without an answer return what the simulated board would have returned.
            return a.value;
        });
    }
    // Constant form: the value is captured by copy and returned on every read.
    void Answer(uint32_t offset, uint32_t value)
    {
        Answer(offset, [value] { return value; });
    }
    // A received VM command as the status and command registers show it.
    void Received(uint32_t status, uint32_t command, int32_t sema)
    {
        // Clearing first is needed because the first match wins. Without it, the second Received
        // call in PeerCommandWakes would still answer the old 0x95 instead of 0xA5.
        answers_.clear();
        Answer(kOrloVpStatus, status);
        Answer(kOrloVmCommand, command);
        Answer(kOrloVmData1, 0x3FFFFFC);
        // The cast keeps the bit pattern, so a negative semaphore id reads back unchanged.
        Answer(kOrloVmData2, static_cast<uint32_t>(sema));
    }
    // Ordered list of register offset and value function pairs; for a repeated offset, only the
    // first entry is ever used.
    std::vector<std::pair<uint32_t, std::function<uint32_t()>>> answers_;
};

// ---- commands ---------------------------------------------------------------------------

TEST_F(VmTest, CommandWritesItsDataAndCodeAndCompletesOnTheDoneSignal)
{
    SERVINFO_ST* s = Header();
    MP_RESOURCE_ST resource{};
    // The done signal is raised before the call, so the command completes without waiting out
    // kVmCommandSeconds.
    Raise(kVmDoneSourcePrimary);
    // Recording starts here, so Writes() sees only the command's own register accesses.
    Trace();
    const uint32_t data[2] = {0x1234, 0};
    // Command 192 with argument 1 and one data word. The command register receives 0x1C1, which is
    // 0xC0 plus bits 0 and 8. The second call shows both bits clear when there is no data.
    EXPECT_EQ(mpPrvVMCommand(&resource, s, 192, 1, data), 0);
    EXPECT_EQ(Writes(kOrloVmData1), (std::vector<uint32_t>{0x1234}));
    // Only one data word goes out here, although data holds two entries.
    EXPECT_TRUE(Writes(kOrloVmData2).empty());
    EXPECT_EQ(Writes(kOrloVmCommand), (std::vector<uint32_t>{0x1C1}));
    EXPECT_EQ(Writes(kOrloVpControl), (std::vector<uint32_t>{kVmControlSend}));
    EXPECT_EQ(resource.err.code, 0);

    // A fresh done signal is needed for the second command. The trace is cleared so its writes are
    // not mixed with the first command's.
    Raise(kVmDoneSourcePrimary);
    BoardSim::instance().clearTrace();
    // Both the resource and the data may be null.
    EXPECT_EQ(mpPrvVMCommand(nullptr, s, 176, 5, nullptr), 0);
    EXPECT_EQ(Writes(kOrloVmCommand), (std::vector<uint32_t>{176})) << "176 takes no argument; no data clears both flags";
}

TEST_F(VmTest, CommandThatNeverCompletesLogsOnlyWithAResource)
{
    SERVINFO_ST* s = Header();
    MP_RESOURCE_ST resource{};
    // Elapsed time is measured on the simulated hardware clock, not the wall clock.
    const double start = HwClockSeconds();
    // No done signal is raised, so the command waits its full time and returns -1.
    EXPECT_EQ(mpPrvVMCommand(&resource, s, 128, 3, nullptr), -1);
    EXPECT_GE(HwClockSeconds() - start, kVmCommandSeconds);
    // The upper bound shows the wait is bounded, not just long.
    EXPECT_LT(HwClockSeconds() - start, 1.5);
    EXPECT_EQ(resource.err.code, HLC_ERR_TIMEOUT);
    EXPECT_STREQ(mp_err_msg(&resource.err), "VM send command timed out");
    // Without a resource the call still fails with -1; there is only nowhere to record the error.
    EXPECT_EQ(mpPrvVMCommand(nullptr, s, 128, 3, nullptr), -1);
}

TEST_F(VmTest, CommandWhoseSendStaysBusyFails)
{
    SERVINFO_ST* s = Header();
    // Every status read reports send-busy, so sendCommand gives up with -1, and so does the full
    // command.
    Answer(kOrloVpStatus, kVmStatusSendBusy);
    MP_RESOURCE_ST resource{};
    EXPECT_EQ(vmengine::sendCommand(s), -1);
    EXPECT_EQ(mpPrvVMCommand(&resource, s, 144, 0, nullptr), -1);
}

// ---- command received -------------------------------------------------------------------

TEST_F(VmTest, PeerCommandWakesTheTaskSemaphoreNamedInItsSecondWord)
{
    // The servers must be running for a raised signal to reach the command handler.
    StartServers();
    const int32_t sema = TaskOpenSema(-1, 0);
    // The status carries the command bit, the command word is 0x95 and the second data word names
    // the semaphore.
    Received(kVmStatusCommand, 0x95, sema);
    Trace();
    // The handler wakes the named semaphore once and writes the command bit back to the status
    // register to acknowledge it.
    Raise(kSignalVmCommand);
    EXPECT_EQ(TaskCheckSema(sema), 1);
    EXPECT_EQ(Writes(kOrloVpStatus), (std::vector<uint32_t>{kVmStatusCommand}));

    // Another command, or another marker, wakes nobody.
    Received(kVmStatusCommand, 0xA5, sema);
    // With 0xA5 the handler still runs but leaves the semaphore at 0.
    Raise(kSignalVmCommand);
    EXPECT_EQ(TaskCheckSema(sema), 0);
}

TEST_F(VmTest, ReceivedWordIsAcknowledgedWithoutWakingAnyone)
{
    StartServers();
    const int32_t sema = TaskOpenSema(-1, 0);
    // Adding the word bit changes the handling: the received word is acknowledged instead of
    // waking the task.
    Received(kVmStatusCommand | kVmStatusWord, 0x95, sema);
    Trace();
    Raise(kSignalVmCommand);
    EXPECT_EQ(TaskCheckSema(sema), 0);
    // The word bit is written back first, then the command bit.
    EXPECT_EQ(Writes(kOrloVpStatus), (std::vector<uint32_t>{kVmStatusWord, kVmStatusCommand}));
    bool acknowledged = false;
    // The acknowledgement is a read of the received-word register, so the trace is scanned for it
    // rather than for a write.
    for (const auto& a : BoardSim::instance().trace())
        acknowledged |= a.op == HwOp::Read && a.area == HwArea::PrimaryRegs && a.offset == kOrloVmReceived;
    EXPECT_TRUE(acknowledged);
}

// ---- VM server ----------------------------------------------------------------------------

TEST_F(VmTest, VmServerSetsTheEngineUpAgainOnStatusBit2)
{
    StartServers();
    SERVINFO_ST* s = State(0);
    // The pending slot is preset to 7 so the test can show that the set-up clears it.
    s->slot(0, kServVmPending) = 7;
    SetReg(kOrloVmNodeId, 1);
    // The status reports set-up-again, step acknowledged and port ready, so a full set-up runs and
    // finishes.
    Answer(kOrloVpStatus, kVmStatusSetupAgain | kVmStatusStepDone | kVmStatusPortReady);
    Trace();
    Raise(kSignalVm);
    EXPECT_EQ(s->slot(0, kServVmPending), 0u);
    const std::vector<uint32_t> status = Writes(kOrloVpStatus);
    ASSERT_GE(status.size(), 2u);
    // The set-up first marks the send busy. Somewhere later in the writes, the set-up-again bit is
    // written back.
    EXPECT_EQ(status.front(), kVmStatusSendBusy);
    EXPECT_NE(std::find(status.begin(), status.end(), kVmStatusSetupAgain), status.end());
    // A low byte of 0xFF in the channel control register is taken as the sign of the register
    // reset.
    EXPECT_EQ(Reg(kOrloVmChannelControl) & 0xFF, 0xFFu) << "the VM registers were reset";
}

TEST_F(VmTest, VmServerResendsWhenThePortIsFree)
{
    StartServers();
    // The resend option in the Orlo status makes the VM signal send a command.
    SetReg(kOrloStatus, kStatusVmResend);
    // A pending done signal lets the resent command complete at once.
    Raise(kVmDoneSourcePrimary);
    Trace();
    Raise(kSignalVm);
    EXPECT_EQ(Writes(kOrloVmCommand), (std::vector<uint32_t>{0xC1}));

    // A port that stays busy for 1 s gets no command.
    Answer(kOrloVpStatus, kVmStatusBusy);
    // The trace is cleared so only the second signal's writes are checked.
    BoardSim::instance().clearTrace();
    Raise(kSignalVm);
    EXPECT_TRUE(Writes(kOrloVmCommand).empty());
}

// ---- set-up -------------------------------------------------------------------------------

TEST_F(VmTest, SetUpOnTheClockPathRunsThePortConfiguration)
{
    // The clock set-up option selects the clock path of mpPrvVMConfig.
    SetReg(kOrloStatus, kStatusVmClockSetup);
    // 0x155 is a recognisable port value, so the test can see it restored after the port is
    // opened.
    SetReg(kOrloVmPort, 0x155);
    // Word 257 of the block is the code the clock path reads; this test gives it 33.
    reinterpret_cast<uint32_t*>(block_.get())[257] = 33;
    int reads = 0;
    // The port is not ready before the set-up and is after it; every step is acknowledged.
    BoardSim::instance().setReadFilter([&reads](const HwAccess& a) {
        if (a.area == HwArea::PrimaryRegs && a.offset == kOrloVpStatus)
            return ++reads == 1 ? kVmStatusStepDone : kVmStatusStepDone | kVmStatusPortReady;
        // The display registers always report a ready port.
        if (a.area == HwArea::DisplayRegs && a.offset == kOrloVpStatus) return kVmStatusPortReady;
        return a.value;
    });
    Raise(kSignalVm);
    Trace();
    EXPECT_EQ(mpPrvVMConfig(kNode), 0);
    EXPECT_EQ(mp_sys_sema_check(kNode, kSignalVm), 0) << "pending VM signals were taken";
    const std::vector<uint32_t> clock = Writes(kOrloControl);
    // Four clock writes. The first sets only bit 31, the third and fourth differ only in bit 31,
    // and the second is not checked.
    ASSERT_EQ(clock.size(), 4u);
    EXPECT_EQ(clock[0], 1u << 31);
    EXPECT_EQ(clock[2], (1u << 31) | (3u << 20) | (1u << 10) | (1u << 11)) << "code 33 sets bit 10";
    EXPECT_EQ(clock[3], (3u << 20) | (1u << 10) | (1u << 11));
    EXPECT_NE(Reg(kOrloMemControl) & (1u << 18), 0u);
    // The VM memory bit must be set in both register views that Reg offers; the second view is
    // selected by true.
    EXPECT_NE(Reg(kOrloMemControl, true) & (1u << 18), 0u);
    ASSERT_EQ(Writes(kOrloStatus).size(), 1u);
    EXPECT_NE(Writes(kOrloStatus)[0] & kStatusVmResend, 0u) << "the resend option is set on this path";
    const std::vector<uint32_t> commands = Writes(kOrloVmCommand);
    // One start step, 16 repeats, one step for the first free id and one closing step, for 19 in
    // all.
    ASSERT_EQ(commands.size(), 19u);
    EXPECT_EQ(commands[0], kVmCommandSetup | kVmCommandStepMark | kVmCommandStepStart | 0x80);
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(commands[i], kVmCommandSetup | kVmCommandStepRepeat | 0x80) << i;
    EXPECT_EQ(commands[17], kVmCommandSetup | kVmCommandStepMark | kVmCommandStepRepeat | kVmCommandStepStart | 0x81)
        << "the first free id";
    // The closing step clears the set-up bit but keeps the mark, repeat and 0x80 bits.
    EXPECT_EQ(commands[18], kVmCommandStepMark | kVmCommandStepRepeat | 0x80);
    const std::vector<uint32_t> port = Writes(kOrloVmPort);
    EXPECT_EQ(port, (std::vector<uint32_t>{1023, 0x155, 0})) << "opened, restored, then cleared by the reset";
}

TEST_F(VmTest, SetUpWithoutTheClockOptionOnlyPreparesASecondModule)
{
    // Module type 2 without the clock option only sets control bits 21 and 11 (bit 22 clear) and
    // the memory bit. The call still returns -1.
    block_->moduleType = 2;
    Trace();
    EXPECT_EQ(mpPrvVMConfig(kNode), -1);
    EXPECT_EQ(Reg(kOrloControl) & ((1u << 22) | (1u << 21) | (1u << 11)), (1u << 21) | (1u << 11));
    EXPECT_EQ(Reg(kOrloMemControl) & (1u << 18), 1u << 18);
    EXPECT_TRUE(Writes(kOrloVmCommand).empty());
    // Module type 1 gets no preparation at all: the control register is not written.
    block_->moduleType = 1;
    BoardSim::instance().clearTrace();
    EXPECT_EQ(mpPrvVMConfig(kNode), -1);
    EXPECT_TRUE(Writes(kOrloControl).empty());
}

TEST_F(VmTest, SetUpOfAReadyPortOnlySwitchesTheVmMemoryOn)
{
    // Node id 2 with default status reads describes a port that is already set up.
    SetReg(kOrloVmNodeId, 2);
    Trace();
    // The only effect is the VM memory bit in both register views; no commands and no status
    // writes happen.
    EXPECT_EQ(mpPrvVMConfig(kNode), 0);
    EXPECT_EQ(Reg(kOrloMemControl) & (1u << 18), 1u << 18);
    EXPECT_EQ(Reg(kOrloMemControl, true) & (1u << 18), 1u << 18);
    EXPECT_TRUE(Writes(kOrloVmCommand).empty());
    EXPECT_TRUE(Writes(kOrloVpStatus).empty());
}

TEST_F(VmTest, SetUpWaitingForAPortThatNeverBecomesReadyEnds)
{
    SetReg(kOrloVmNodeId, 2);
    // The step is acknowledged but the port never reports ready, so the wait runs until
    // timeouts_[3].
    Answer(kOrloVpStatus, kVmStatusSetupAgain | kVmStatusStepDone);
    const double start = HwClockSeconds();
    EXPECT_EQ(mpPrvVMConfig(kNode), -1);
    EXPECT_GE(HwClockSeconds() - start, timeouts_[3]);
    // The 1 s bound shows the wait ends soon after its timeout.
    EXPECT_LT(HwClockSeconds() - start, 1.0);
}

TEST_F(VmTest, SetUpFailsWhenTheStepIsNotAcknowledgedOrWithoutAnOrlo)
{
    SetReg(kOrloVmNodeId, 2);
    // Without the step-done bit the step is never acknowledged, so the set-up fails.
    Answer(kOrloVpStatus, kVmStatusSetupAgain);
    EXPECT_EQ(mpPrvVMConfig(kNode), -1);
    // A node other than kNode also fails; the test name attributes this to there being no Orlo.
    EXPECT_EQ(mpPrvVMConfig(0x22), -1);
}

TEST_F(VmTest, IdsSkipTheReservedOnes)
{
    auto* bytes = reinterpret_cast<uint8_t*>(block_.get());
    // Three non-zero bytes in the byte range that nextId scans mark those entries as reserved.
    bytes[1072] = 1;
    bytes[1080] = 9;
    bytes[1087] = 3;
    vmengine::VmIdCounter counter;
    std::vector<uint32_t> ids;
    // nextId returns 0 once no free id is left, so the loop collects every free id.
    for (uint32_t id; (id = vmengine::nextId(kNode, &counter)) != 0;) ids.push_back(id);
    EXPECT_EQ(counter.reserved, 3);
    // With three reserved entries, the ids run from 1 to 12.
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(ids.back(), 12u);
}

// ---- overruns -----------------------------------------------------------------------------

TEST_F(VmTest, VmOverrunLogsIntoTheTransfersResourceAndClearsTheBit)
{
    SERVINFO_ST* s = Header();
    MP_RESOURCE_ST resource{};
    VMXFER_ST transfer{};
    // The transfer's resource word is where an overrun error is logged; buftest::W turns the
    // pointer into such a word.
    transfer.resource = buftest::W(&resource);
    s->vmTransfer = buftest::W(&transfer);
    Answer(kOrloVpStatus, kVmStatusOverrun);
    Trace();
    EXPECT_EQ(mpPrvTestVMOverrun(s), 1);
    // Writing 256 back to the status register clears the overrun bit.
    EXPECT_EQ(Writes(kOrloVpStatus), (std::vector<uint32_t>{256}));
    EXPECT_EQ(resource.err.code, HLC_ERR_NOT_PRESENT);
    EXPECT_STREQ(mp_err_msg(&resource.err), "VM interrupt overrun");
    // The earlier overrun answer must go, because it would shadow the new one.
    answers_.clear();
    Answer(kOrloVpStatus, 0u);
    EXPECT_EQ(mpPrvTestVMOverrun(s), 0);
    // With no transfer the overrun is still reported as 1, but nothing is logged.
    s->vmTransfer = 0;
    answers_.clear();
    Answer(kOrloVpStatus, kVmStatusOverrun);
    EXPECT_EQ(mpPrvTestVMOverrun(s), 1) << "an overrun without a transfer logs nowhere";
}

TEST_F(VmTest, LostGrabCountsAsOverrunAndLogsOncePerSyncObject)
{
    SERVINFO_ST* s = Header();
    // Two sync objects let the test see which one receives the error.
    const uint32_t current = NewSync(), next = NewSync();
    s->slot(1, kSlotSyncCurrent) = current;
    s->slot(1, kSlotSyncNext) = next;
    // Two grabs remaining means a next grab exists, so the overrun goes to the next sync object.
    s->slot(1, kSlotRemaining) = 2;
    s->slot(1, kSlotThreadNext) = NewObject(kBufKindThread, 64);
    // The lost-grab bit sits beside 0x4000000. After the call only 0x4000000 is left, so the lost
    // bit is cleared alone.
    SetReg(orloev::kGrabCheck, 0x4000000u | orloev::kLostGrab);
    Trace();
    EXPECT_EQ(mpPrvTestGrabOverrun(s, 0, 1), 1) << "a lost grab with a next grab is repeated";
    EXPECT_EQ(Reg(orloev::kGrabCheck), 0x4000000u);
    // A write of 9 to the grab status register accompanies the repeated grab.
    EXPECT_EQ(Writes(kOrloGrabStatus), (std::vector<uint32_t>{9}));
    EXPECT_EQ(Sync(next)->err.code, HLC_ERR_MISCELLANEOUS);
    EXPECT_STREQ(mp_err_msg(&Sync(next)->err), "Grab overrun");
    EXPECT_STREQ(mp_err_func(&Sync(next)->err), "DigGrab");
    // The current sync object is untouched while a next grab exists.
    EXPECT_EQ(Sync(current)->err.code, 0);

    // A second overrun keeps the first error of the object.
    Sync(next)->err.function = "kept";
    // Status 0x9 again for a second call. This call returns 0, and the object keeps the function
    // name set just before it.
    SetReg(kOrloGrabStatus, 0x9);
    EXPECT_EQ(mpPrvTestGrabOverrun(s, 0, 1), 0);
    EXPECT_STREQ(Sync(next)->err.function, "kept");

    // Without grabs left the grab in flight has the overrun.
    s->slot(1, kSlotRemaining) = 0;
    SetReg(kOrloGrabStatus, 0x1);
    mpPrvTestGrabOverrun(s, 0, 1);
    EXPECT_EQ(Sync(current)->err.code, HLC_ERR_MISCELLANEOUS);
}

TEST_F(VmTest, OverrunNeverWritesThroughAWordThatHoldsNoSyncObject)
{
    SERVINFO_ST* s = Header();
    // The filler pattern makes any write through the word visible.
    std::vector<uint32_t> words(16, 0x5A5A5A5Au);
    const uint32_t thread = NewObject(kBufKindThread, 64);
    std::vector<uint8_t> before(64);
    // A byte copy of the thread object's band 0 is taken, to compare after the calls.
    std::memcpy(before.data(), mp_buf_address_band_internal(reinterpret_cast<_MP_BUF_ST*>(thread), 0), 64);
    s->slot(0, kSlotRemaining) = 1;
    // Three words that are not sync objects are tried in turn: a plain memory address, the small
    // number 5 and a thread object.
    for (uint32_t word : {buftest::W(words.data()), 5u, thread}) {
        s->slot(0, kSlotSyncNext) = word;
        SetReg(kOrloGrabStatus, 0x9);
        SetReg(orloev::kGrabCheck, orloev::kLostGrab);
        // Each call is given a lost grab and one remaining grab, yet each returns 0.
        EXPECT_EQ(mpPrvTestGrabOverrun(s, 1, 0), 0);
    }
    // The filler words and the thread object's bytes are both unchanged afterwards.
    EXPECT_EQ(words, std::vector<uint32_t>(16, 0x5A5A5A5Au));
    EXPECT_EQ(std::memcmp(before.data(), mp_buf_address_band_internal(reinterpret_cast<_MP_BUF_ST*>(thread), 0), 64), 0);
}

// ---- bounded waits --------------------------------------------------------------------------

TEST_F(VmTest, LostGrabWaitForRunningListsEndsWithItsError)
{
    SERVINFO_ST* s = Header();
    const uint32_t current = NewSync();
    s->slot(0, kSlotSyncCurrent) = current;
    SetReg(orloev::kGrabCheck, orloev::kLostGrab);
    // A running list keeps the wait after the lost grab going until timeouts_[3].
    SetReg(kOrloGrabListControl, 1);
    const double start = HwClockSeconds();
    // The call returns 0 even on the timeout; the error goes to the current sync object and a
    // message is printed.
    EXPECT_EQ(mpPrvTestGrabOverrun(s, 0, 0), 0);
    EXPECT_GE(HwClockSeconds() - start, timeouts_[3]);
    EXPECT_LT(HwClockSeconds() - start, 1.0);
    EXPECT_EQ(Sync(current)->err.code, HLC_ERR_TIMEOUT);
    EXPECT_TRUE(Printed("Timeout in mpPrvTestGrabOverrun()"));
}

TEST_F(VmTest, StoppingAHostListGrabWaitsBoundedThenPatchesTheList)
{
    SERVINFO_ST* s = Header();
    // Every thread grab location resolves to 0x80000003, which routes the stop through the host
    // list path.
    mpPrvSetThreadGrabLocation([](uint32_t) { return 0x80000003u; });
    s->slot(0, kSlotThreadCurrent) = 0x1234;
    s->slot(0, kSlotSyncCurrent) = NewSync();
    // Local words stand in for the patch targets and the list entry, so the test can read what was
    // patched.
    uint32_t patched[2] = {0, 0};
    uint32_t entry[2] = {0, 0};
    s->listEnd = 0x100000;
    s->patchAddress[0] = buftest::W(&patched[0]);
    s->patchAddress[1] = buftest::W(&patched[1]);
    s->patchValue[0] = 0x11;
    s->patchValue[1] = 0x22;
    s->listDescriptor = buftest::W(entry);
    // The list pointer is 88 bytes short of listEnd, so the list counts as still running and the
    // stop waits until the timeout.
    SetReg(kOrloGrabListPointer, 0x100000 - 88);
    SetReg(kOrloGrabListControl, 1);
    const double start = HwClockSeconds();
    mpPrvDisableContinuousGrab(s, 0);
    EXPECT_GE(HwClockSeconds() - start, timeouts_[3]);
    EXPECT_LT(HwClockSeconds() - start, 1.0);
    EXPECT_TRUE(Printed("Timeout in mpPrvDisableContinuousGrab()"));
    EXPECT_EQ(Sync(s->slot(0, kSlotSyncCurrent))->err.code, HLC_ERR_TIMEOUT);
    EXPECT_EQ(patched[0], 0x11u);
    EXPECT_EQ(patched[1], 0x22u);
    // After the wait, the entry's first word points at listEnd and its second at the list pointer
    // register's address.
    EXPECT_EQ(entry[0], 0x100000u);
    EXPECT_EQ(entry[1], record_->primaryRegs + kOrloGrabListPointer);

    // A list short of its end is patched at once.
    g_printed.clear();
    // At 96 bytes short of the end, the patching happens without waiting.
    SetReg(kOrloGrabListPointer, 0x100000 - 96);
    const double again = HwClockSeconds();
    mpPrvDisableContinuousGrab(s, 0);
    EXPECT_LT(HwClockSeconds() - again, timeouts_[3]);
    EXPECT_FALSE(Printed("Timeout"));
}

TEST_F(VmTest, StoppingABoardGrabClearsTheContinuousBit)
{
    SERVINFO_ST* s = Header();
    SetReg(kOrloGrabControl, 0x3);
    // Register and shadow are set together so they agree before the stop.
    intsrv::Shadow(s, kOrloGrabControl) = 0x3;
    mpPrvDisableContinuousGrab(s, 0);
    // On the default module, stopping clears bit 1 and keeps bit 0: 0x3 becomes 0x1.
    EXPECT_EQ(Reg(kOrloGrabControl), 0x1u);
    SetReg(kOrloGrabControl, 0x3);
    intsrv::Shadow(s, kOrloGrabControl) = 0x3;
    // Module type 4 leaves the register untouched.
    block_->moduleType = 4;
    mpPrvDisableContinuousGrab(s, 0);
    EXPECT_EQ(Reg(kOrloGrabControl), 0x3u) << "the second family stops its own grabs";
}

// Fixture for mpPrvFreeCh with a digitizer object in slot 2 of the block's digitizer list, whose
// word fields serve as the channel user counts.
class FreeChannelTest : public VmTest {
protected:
    void SetUp() override
    {
        VmTest::SetUp();
        head_ = NewObject(kBufKindDigitizer, 128);
        block_->digitizerList[2] = head_;
        // words_ points into band 0 of the digitizer object, so tests read the counts the code
        // changes.
        words_ = static_cast<uint32_t*>(mp_buf_address_band_internal(reinterpret_cast<_MP_BUF_ST*>(head_), 0));
        s_ = Header();
        // The channel bits of slot 0 are 0x30000.
        s_->slot(0, kSlotChannelBits) = 0x30000;
        words_[7] = 1;
        words_[9] = 1;
        // Word 7 is 1, word 9 is 1 and word 10 is 2 before any free, so each call can be traced
        // from these values.
        words_[10] = 2;
    }
    uint32_t head_ = 0;
    uint32_t* words_ = nullptr;
    SERVINFO_ST* s_ = nullptr;
};

TEST_F(FreeChannelTest, AllChannelsLowersTheUsersAndReleasesTheFreedSections)
{
    // 0xF0 in the channel control register means all channels are in use for the free.
    SetReg(kOrloVmChannelControl, 0xF0);
    SetReg(kOrloSectionWord, 0x3000);
    mpPrvFreeCh(s_, 0);
    // The first free lowers word 9 from 1 to 0 and word 10 from 2 to 1. Word 7 stays 1 because
    // word 10 is still above 0.
    EXPECT_EQ(words_[9], 0u);
    EXPECT_EQ(words_[10], 1u);
    EXPECT_EQ(words_[7], 1u);
    // One section is released: 0x3000 becomes 0x2000.
    EXPECT_EQ(Reg(kOrloSectionWord), 0x2000u);
    EXPECT_EQ(mp_sys_lock_check(kNode), 0) << "the lock was released";
    // The lock state is reset before the next call.
    mp_sys_lock_reset(kNode);

    mpPrvFreeCh(s_, 0);
    EXPECT_EQ(words_[10], 0u);
    EXPECT_EQ(words_[7], 0u) << "no channel in use any more";
    // The second free takes word 10 to 0, clears word 7 and releases the last section, leaving 0.
    EXPECT_EQ(Reg(kOrloSectionWord), 0u);
    mp_sys_lock_reset(kNode);

    // A free more than the channels were taken leaves their counts at 0.
    mpPrvFreeCh(s_, 0);
    EXPECT_EQ(words_[9], 0u);
    EXPECT_EQ(words_[10], 0u);
}

// The holder of the hardware lock lets go while the host asks whether to wait on.
void LetTheLockGo(double)
{
    // Installed as the spin sleep, so the first sleep while waiting on the lock resets it for
    // kNode; the time argument is ignored.
    mp_sys_lock_reset(kNode);
}

TEST_F(FreeChannelTest, HeldLockIsReportedAtTheTimeOutAndTheChannelsFreedOnceItComes)
{
    SetReg(kOrloVmChannelControl, 0xF0);
    SetReg(kOrloSectionWord, 0x3000);
    s_->slot(0, kSlotSyncCurrent) = NewSync();
    ASSERT_EQ(mp_sys_lock_check(kNode), 0);
    im_set_spin_sleep(LetTheLockGo);
    const double start = HwClockSeconds();
    mpPrvFreeCh(s_, 0);
    im_set_spin_sleep(mp_time_sleep);
    EXPECT_GE(HwClockSeconds() - start, timeouts_[3]);
    EXPECT_TRUE(Printed("Timeout in mpPrvFreeCh()"));
    EXPECT_EQ(Sync(s_->slot(0, kSlotSyncCurrent))->err.code, HLC_ERR_TIMEOUT);
    EXPECT_EQ(words_[9], 0u);
    EXPECT_EQ(words_[10], 1u);
    // Once the lock comes free, the free completes just as in the unlocked case: counts 1→0 and
    // 2→1, section 0x3000→0x2000.
    EXPECT_EQ(Reg(kOrloSectionWord), 0x2000u) << "the freed channel's section is released";
    EXPECT_EQ(mp_sys_lock_check(kNode), 0) << "the lock was released";
    mp_sys_lock_reset(kNode);
}

TEST_F(VmTest, StartVmAndLineInterruptUpdateProgramTheGrabControl)
{
    SERVINFO_ST* s = Header();
    // A channel mask of 0x5 appears in bits 4 to 7 of the channel control register as 0x50.
    s->slot(0, kSlotChannelMask) = 0x5;
    Trace();
    mpPrvStartVm(s);
    EXPECT_EQ(Reg(kOrloVmChannelControl) & 0xF0, 0x50u);
    EXPECT_EQ(Writes(kOrloGrabControl),
              (std::vector<uint32_t>{0x1, 0x4000001, 0x4000001, 0x4000000, 0x4000004}));
    // The shadow ends at 0x4000000, not at the last written value 0x4000004.
    EXPECT_EQ(intsrv::Shadow(s, kOrloGrabControl), 0x4000000u);

    BoardSim::instance().clearTrace();
    s->slot(2, kSlotLineNext) = 123;
    s->slot(2, kSlotLineMode) = 2;
    // The shadow holds 3 in the field at bit 20, so the rewrite of that field can be seen.
    intsrv::Shadow(s, kOrloGrabControl) = 3u << 20;
    mpPrvUdtLint(s, 2);
    // A write of 0 comes first, then line mode 2 replaces the field: 3<<20 becomes 2<<20.
    EXPECT_EQ(Writes(kOrloGrabControl), (std::vector<uint32_t>{0, 2u << 20}));
    EXPECT_EQ(Reg(orloev::kGrabLine), 123u);
}

}  // namespace
