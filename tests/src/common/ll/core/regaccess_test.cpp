/*
 * Tests the register-access layer, which keeps Orlo engine registers in a shadow state area and
 * pushes them to the simulated board either at once or through ARP lists that the engine reads.
 * Before each test the fixture sets up BoardSim with a display Orlo and opens the board device. It
 * maps the primary registers, the primary port and the display registers into g_record, points its
 * orloState at a zeroed g_state, and installs a board hook whose nodeResource resolves the two
 * known nodes. It then builds HwRegCtrl from the record and selects Orlo 0 and external port 0.
 * Each shadow slot is two 32-bit words: the value, then a flags word holding kShadowWritten and
 * the list-mode and list-selection bits.
 */
#include "boardsim.h"
#include "driverreq.h"
#include "heap.h"
#include "hlc_wiring.h"
#include "hosthooks.h"
#include "hwaccess.h"
#include "hwlock.h"
#include "nodeopen.h"
#include "regaccess.h"
#include "task.h"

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
constexpr uint32_t kOtherNode = 0x12;
// These records are globals so that Resource, installed as a plain function, can reach them.
_NODE_MAIN_RESOURCE_ST g_record;
_NODE_MAIN_RESOURCE_ST g_other;
// Sized to kOrloStateBytes and zeroed in every SetUp, so each slot's flags word starts at 0, which
// means an immediate write not yet done.
std::vector<uint8_t> g_state;

// Returns the record for either known node; any other number gives nullptr, which the code under
// test receives as an unknown node.
_NODE_MAIN_RESOURCE_ST* Resource(uint32_t node)
{
    if (node == kOtherNode) return &g_other;
    return node == kNode ? &g_record : nullptr;
}

class RegAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Topology t;
        // Board 0 gets a display Orlo; the HLC_REGION_DISPLAY mapping below is made on that board.
        t.boards[0].displayOrlo = true;
        BoardSim::instance().configure(t);
        device_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(device_, kInvalidDevice);
        g_record = _NODE_MAIN_RESOURCE_ST{};
        g_record.nodeNumber = kNode;
        g_state.assign(kOrloStateBytes, 0);
        // The record's shadow areas are carved out of this buffer; the first test checks where
        // each one starts.
        g_record.orloState = g_state.data();
        // Three mappings: 0x4000 bytes of primary registers at bus 0x4000000, a 0x800-byte primary
        // port at 0x4080000, and the display registers; the mapped addresses land in the record.
        ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_PRIMARY, 0x4000, 0x4000000, &g_record.primaryRegs));
        ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_PRIMARY, 0x800, 0x4080000, &g_record.primaryPort));
        ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_DISPLAY, 0x4000, 0x4000000, &g_record.displayRegs));
        HlcWireLibrary();
        board_.emplace();
        board_->table.nodeResource = Resource;
        ASSERT_EQ(board_->Install(), 0);
        // Builds HwRegCtrl for the record, selects Orlo 0 with no protect semaphore, and then
        // selects external port 0, without which external writes go nowhere.
        SetHwRegCtrlPtr(&g_record, nullptr);
        SetToOrlo(kNode, 0, nullptr);
        SetToExt(0);
    }
    void TearDown() override
    {
        // Only when a control record exists: reselect Orlo 0 and free both lists with a count of
        // 0, while HwRegCtrl can still reach them and before FreeHwRegCtrl.
        if (HwRegCtrl) {
            SetToOrlo(kNode, 0, nullptr);
            CreateArp(kArpGrab, 0);
            CreateArp(kArpVm, 0);
        }
        FreeHwRegCtrl(&g_record);
        board_.reset();
        DeviceClose(device_);
        BoardSim::instance().configure();
    }
    std::optional<HlcBoardHookOverride> board_;
    // The primary shadow begins at the start of g_state, so a register offset is also its slot's
    // byte offset; ExtSlot applies the same rule from kStateExtShadow.
    uint32_t* Slot(uint32_t offset) { return reinterpret_cast<uint32_t*>(g_state.data() + offset); }
    uint32_t* ExtSlot(uint32_t offset) { return reinterpret_cast<uint32_t*>(g_state.data() + kStateExtShadow + offset); }
    // Collects the traced writes to one hardware area in trace order; tracing has to be switched
    // on first.
    std::vector<boardsim::HwAccess> Writes(HwArea area) const
    {
        std::vector<boardsim::HwAccess> out;
        for (const auto& a : BoardSim::instance().trace())
            if (a.op == HwOp::Write && a.area == area) out.push_back(a);
        return out;
    }
    // A list's start is stored as a 32-bit address. Each entry is two words, so entry i sits at
    // words 2i and 2i+1 and advances current by 8 bytes.
    const uint32_t* Entries(const ARPInfo_ST& d) const
    {
        return reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(d.start));
    }
    DeviceHandle device_ = kInvalidDevice;
};

TEST_F(RegAccessTest, SetUpFillsTheRecordFromTheOrloStateArea)
{
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_state.data()));
    ASSERT_EQ(g_record.hwRegCtrl, HwRegCtrl);
    // The shadows sit at fixed offsets from the state base: primary at 0, display at 0x4000,
    // external at 0xC800, further at 0x1C800.
    EXPECT_EQ(HwRegCtrl->primaryShadow, base);
    EXPECT_EQ(HwRegCtrl->displayShadow, base + 0x4000);
    EXPECT_EQ(HwRegCtrl->extShadow, base + 0xC800);
    EXPECT_EQ(HwRegCtrl->furtherShadow, base + 0x1C800);
    EXPECT_EQ(HwRegCtrl->primaryRegs, g_record.primaryRegs);
    EXPECT_EQ(HwRegCtrl->displayRegs, g_record.displayRegs);
    EXPECT_EQ(HwRegCtrl->extPort, g_record.primaryPort);
}

TEST_F(RegAccessTest, OrloSelection)
{
    // Selecting Orlo 1 switches the active shadow to the display shadow and the grab list to
    // grabList[1]. Orlo 255 is reported by WhichOrlo as 2, and asking for Orlo 2 with a node
    // leaves the stored 255 unchanged.
    EXPECT_EQ(WhichOrlo(), 0);
    SetToOrlo(kNode, 1, nullptr);
    EXPECT_EQ(WhichOrlo(), 1);
    EXPECT_EQ(HwRegCtrl->shadow, HwRegCtrl->displayShadow);
    EXPECT_EQ(HwRegCtrl->grab, &HwRegCtrl->grabList[1]);
    SetToOrlo(kNode, 255, nullptr);
    EXPECT_EQ(WhichOrlo(), 2);
    SetToOrlo(kNode, 2, nullptr);
    EXPECT_EQ(HwRegCtrl->orlo, 255u) << "Orlo 2 with a node does nothing";
}

TEST_F(RegAccessTest, SelectingANodeStoresItsOrloInThatNodesRecord)
{
    // A second record is built for kOtherNode. Selecting kNode afterwards must make g_record's
    // control block current again and leave the other node's orlo where it was set.
    g_other = _NODE_MAIN_RESOURCE_ST{};
    g_other.nodeNumber = kOtherNode;
    SetHwRegCtrlPtr(&g_other, nullptr);
    HwRegCtrl_ST* other = g_other.hwRegCtrl;
    ASSERT_NE(other, nullptr);
    SetToOrlo(kOtherNode, 0, nullptr);
    SetToOrlo(kNode, 1, nullptr);
    EXPECT_EQ(HwRegCtrl, g_record.hwRegCtrl);
    EXPECT_EQ(HwRegCtrl->node, kNode);
    EXPECT_EQ(HwRegCtrl->orlo, 1u);
    EXPECT_EQ(WhichOrlo(), 1);
    EXPECT_EQ(other->node, kOtherNode);
    EXPECT_EQ(other->orlo, 0u);
    FreeHwRegCtrl(&g_other);
}

TEST_F(RegAccessTest, ARecordSetUpAgainKeepsItsLists)
{
    // Setting up the same record again must keep the grab list that was already allocated, not
    // replace it with an empty one.
    CreateArp(kArpGrab, 8);
    const ARPInfo_ST before = *HwRegCtrl->grab;
    ASSERT_NE(before.start, 0u);
    SetHwRegCtrlPtr(&g_record, nullptr);
    EXPECT_EQ(HwRegCtrl->grabList[0].start, before.start);
    EXPECT_EQ(HwRegCtrl->grabList[0].count, before.count);
}

TEST_F(RegAccessTest, ImmediateWriteMarksTheSlotAndWritesOnce)
{
    uint32_t* slot = Slot(kOrloGrabControl);
    // With a flags word of 0 the slot is written at once. The second call finds kShadowWritten set
    // and writes nothing, so the trace holds exactly one write.
    slot[0] = 0xA5A5;
    BoardSim::instance().setTracing(true);
    SetShInHw(slot);
    SetShInHw(slot);
    const auto w = Writes(HwArea::PrimaryRegs);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].offset, kOrloGrabControl);
    EXPECT_EQ(w[0].value, 0xA5A5u);
    EXPECT_EQ(slot[1], kShadowWritten);
    // A pointer outside g_state is no shadow slot: nothing is written and its flags word stays 0.
    uint32_t outside[2] = {1, 0};
    SetShInHw(outside);
    EXPECT_EQ(outside[1], 0u);
    EXPECT_EQ(Writes(HwArea::PrimaryRegs).size(), 1u);
}

TEST_F(RegAccessTest, WrittenSlotsAreSkippedWhateverTheOtherBits)
{
    CreateArp(kArpGrab, 8);
    uint32_t* slot = Slot(0x1838);
    // kShadowWritten takes priority over the list bits: the slot is neither written to hardware
    // nor appended, so the grab list's current stays at start.
    slot[1] = kShadowWritten | kShadowListMode | kShadowGrabList;
    BoardSim::instance().setTracing(true);
    SetShInHw(slot);
    EXPECT_TRUE(Writes(HwArea::PrimaryRegs).empty());
    EXPECT_EQ(HwRegCtrl->grab->current, HwRegCtrl->grab->start);
}

TEST_F(RegAccessTest, ListModeAppendsToBothListsOrNowhere)
{
    CreateArp(kArpGrab, 8);
    CreateArp(kArpVm, 8);
    const ARPInfo_ST& grab = *HwRegCtrl->grab;
    const ARPInfo_ST& vm = *HwRegCtrl->vm;
    // Creating a list loads its start into the engine's pointer register. Entry 7 of the 8-entry
    // grab list is the link: its first word is the grab pointer register's address and its second
    // the list start. The VM pointer shadow keeps only the low 26 bits of the start.
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloGrabListPointer), grab.start);
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloVmListPointer), vm.start);
    EXPECT_EQ(Entries(grab)[7 * 2], g_record.primaryRegs + kOrloGrabListPointer);
    EXPECT_EQ(Entries(grab)[7 * 2 + 1], grab.start);
    EXPECT_EQ(Slot(kOrloVmListPointer)[0], vm.start & 0x03FFFFFFu);

    // A slot for both lists goes into both as (value, register address) with no direct write, and
    // each list's current moves up by one 8-byte entry.
    uint32_t* slot = Slot(0x1840);
    slot[0] = 0x77;
    slot[1] = kShadowListMode | kShadowGrabList | kShadowVmList;
    BoardSim::instance().setTracing(true);
    SetShInHw(slot);
    EXPECT_TRUE(Writes(HwArea::PrimaryRegs).empty());
    EXPECT_TRUE(slot[1] & kShadowWritten);
    EXPECT_EQ(Entries(grab)[0], 0x77u);
    EXPECT_EQ(Entries(grab)[1], g_record.primaryRegs + 0x1840);
    EXPECT_EQ(Entries(vm)[0], 0x77u);
    EXPECT_EQ(vm.current, vm.start + 8);

    // A list-mode slot that names no list goes nowhere: its flags stay exactly kShadowListMode and
    // the grab list does not move.
    uint32_t* only = Slot(0x1848);
    only[1] = kShadowListMode;
    SetShInHw(only);
    EXPECT_EQ(only[1], kShadowListMode);
    EXPECT_EQ(grab.current, grab.start + 8);
}

TEST_F(RegAccessTest, ARegisterForBothListsWaitsWhileEitherIsFull)
{
    // A 4-entry grab list holds three data entries. Once they are used, a slot for both lists is
    // not appended anywhere and stays unwritten, so the VM list keeps its current at start.
    CreateArp(kArpGrab, 4);
    CreateArp(kArpVm, 8);
    const ARPInfo_ST& vm = *HwRegCtrl->vm;
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t* slot = Slot(0x100 + 8 * i);
        slot[1] = kShadowListMode | kShadowGrabList;
        SetShInHw(slot);
        ASSERT_TRUE(slot[1] & kShadowWritten) << i;
    }
    uint32_t* both = Slot(0x200);
    both[0] = 0x55;
    both[1] = kShadowListMode | kShadowGrabList | kShadowVmList;
    SetShInHw(both);
    EXPECT_FALSE(both[1] & kShadowWritten) << "retried once the grab list has room";
    EXPECT_EQ(vm.current, vm.start);
}

TEST_F(RegAccessTest, WithoutAListOrAPortNothingIsWritten)
{
    // The engine's pointer register still names some list, but none was made here.
    BoardSim::instance().orlo(0, false).setReg(kOrloGrabListPointer, 0x1000);
    uint32_t* slot = Slot(0x300);
    slot[1] = kShadowListMode | kShadowGrabList;
    SetShInHw(slot);
    EXPECT_FALSE(slot[1] & kShadowWritten);
    HwRegCtrl->extPort = 0;
    HwRegCtrl->extCurrentPort = 0;
    uint32_t* ext = ExtSlot(0x308);
    ext[0] = 0x1234;
    SetExtShInHw(ext);
    EXPECT_FALSE(ext[1] & kShadowWritten);
    EXPECT_EQ(ReadVExtRegHW(0x308), 0u);
}

// Before the external port is selected nothing reaches it, not even the node's own.
TEST_F(RegAccessTest, ExternalRegistersAreReachedOnlyOnceSelected)
{
    // Clearing both current fields puts the control block in its state from before any external
    // port is selected.
    HwRegCtrl->extCurrentShadow = 0;
    HwRegCtrl->extCurrentPort = 0;
    uint32_t* slot = ExtSlot(0x308);
    slot[0] = 0x1234;
    BoardSim::instance().setTracing(true);
    SetExtShInHw(slot);
    EXPECT_FALSE(slot[1] & kShadowWritten);
    EXPECT_TRUE(Writes(HwArea::PrimaryPort).empty());
    EXPECT_EQ(ReadVExtRegHW(g_record.primaryPort + 0x308), 0u);
    // After SetToExt(0) the same slot is written and reads back 0x1234 through the port.
    SetToExt(0);
    SetExtShInHw(slot);
    EXPECT_TRUE(slot[1] & kShadowWritten);
    EXPECT_EQ(ReadVExtRegHW(g_record.primaryPort + 0x308), 0x1234u);
}

TEST_F(RegAccessTest, FourEntryListTakesThreeEntriesThenIsFull)
{
    // Three writes fill entries 0 to 2. The fourth finds the list full: mark becomes
    // kArpOverflowMark, current returns to start, and word 6, the link entry's first word, still
    // names the grab pointer register.
    CreateArp(kArpGrab, 4);
    ARPInfo_ST& grab = *HwRegCtrl->grab;
    EXPECT_EQ(grab.count, 4u);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t* slot = Slot(0x100 + 8 * i);
        slot[0] = i + 1;
        slot[1] = kShadowListMode | kShadowGrabList;
        SetShInHw(slot);
        EXPECT_TRUE(slot[1] & kShadowWritten) << i;
    }
    uint32_t* fourth = Slot(0x200);
    fourth[1] = kShadowListMode | kShadowGrabList;
    SetShInHw(fourth);
    EXPECT_FALSE(fourth[1] & kShadowWritten);
    EXPECT_EQ(grab.mark, kArpOverflowMark);
    EXPECT_EQ(grab.current, grab.start);
    EXPECT_EQ(Entries(grab)[6], g_record.primaryRegs + kOrloGrabListPointer) << "the link entry is intact";
    // Once the engine has moved on the slot goes in.
    BoardSim::instance().orlo(0, false).setReg(kOrloGrabListPointer, grab.start + 16);
    SetShInHw(fourth);
    EXPECT_TRUE(fourth[1] & kShadowWritten);
}

TEST_F(RegAccessTest, ExternalImmediateWriteUsesTwoByteLanes)
{
    uint32_t* slot = ExtSlot(0x308);
    slot[0] = 0x1234;
    BoardSim::instance().setTracing(true);
    // One external register becomes two port writes. For 0x1234 the port gets 0x1234 at offset
    // 0x610 and then 0x12, the value shifted right by 8, at 0x618.
    SetExtShInHw(slot);
    const auto w = Writes(HwArea::PrimaryPort);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].offset, 0x610u);
    EXPECT_EQ(w[0].value, 0x1234u);
    EXPECT_EQ(w[1].offset, 0x618u);
    EXPECT_EQ(w[1].value, 0x12u);
    EXPECT_TRUE(slot[1] & kShadowWritten);
    EXPECT_EQ(ReadVExtRegHW(g_record.primaryPort + 0x308), 0x1234u);
}

TEST_F(RegAccessTest, ExternalListWriteAppendsBothLanesOrNeither)
{
    CreateArp(kArpGrab, 4);
    const ARPInfo_ST& grab = *HwRegCtrl->grab;
    uint32_t* slot = ExtSlot(0x308);
    slot[0] = 0x1234;
    slot[1] = kShadowListMode | kShadowGrabList;
    SetExtShInHw(slot);
    EXPECT_TRUE(slot[1] & kShadowWritten);
    // The two lanes take two entries. Their address words are 0x80610 and 0x80618, the port's
    // distance from the register base (0x4080000 − 0x4000000 = 0x80000) plus each lane offset.
    EXPECT_EQ(Entries(grab)[0], 0x1234u);
    EXPECT_EQ(Entries(grab)[1], 0x80610u);
    EXPECT_EQ(Entries(grab)[2], 0x12u);
    EXPECT_EQ(Entries(grab)[3], 0x80618u);
    // One free entry is left: a second register needs two and waits.
    uint32_t* next = ExtSlot(0x310);
    next[1] = kShadowListMode | kShadowGrabList;
    SetExtShInHw(next);
    EXPECT_FALSE(next[1] & kShadowWritten);
    EXPECT_EQ(grab.current, grab.start + 16);
    EXPECT_EQ(Entries(grab)[6], g_record.primaryRegs + kOrloGrabListPointer);
}

TEST_F(RegAccessTest, FixedWritersClearTheirCommandBits)
{
    // The hardware gets the full shadow value, and afterwards the shadow keeps only its
    // non-command bits: 0x1FF becomes 0xFC, 0x55 becomes 0 and 0x7 becomes 0x4.
    Slot(kOrloVpControl)[0] = 0x1FF;
    Slot(kOrloInterruptClear)[0] = 0x55;
    Slot(kOrloGrabListControl)[0] = 0x7;
    WrVpctrlInHW();
    WrHintclrInHW();
    WrGarpctrlInHW();
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloVpControl), 0x1FFu);
    EXPECT_EQ(Slot(kOrloVpControl)[0], 0xFCu);
    EXPECT_EQ(Slot(kOrloInterruptClear)[0], 0u);
    EXPECT_EQ(Slot(kOrloGrabListControl)[0], 0x4u);
}

TEST_F(RegAccessTest, CreateArpWithZeroFreesTheList)
{
    // Lists start on 64-byte boundaries. A second create with a new count keeps the existing list,
    // a count of 0 frees it and clears start and count, and checkARPPtrs then answers -1.
    CreateArp(kArpVm, 16);
    const uint32_t start = HwRegCtrl->vm->start;
    EXPECT_NE(start, 0u);
    EXPECT_EQ(start % 64, 0u);
    CreateArp(kArpVm, 32);
    EXPECT_EQ(HwRegCtrl->vm->start, start) << "an existing list is kept";
    CreateArp(kArpVm, 0);
    EXPECT_EQ(HwRegCtrl->vm->start, 0u);
    EXPECT_EQ(HwRegCtrl->vm->count, 0u);
    EXPECT_EQ(checkARPPtrs(HwRegCtrl->vm), -1);
}

// A list in the node's board memory starts with every entry but its link cleared,
// whatever the memory held before.
TEST_F(RegAccessTest, AListInBoardMemoryStartsClearedButForItsLink)
{
    constexpr uint32_t kBytes = 0x4000;
    uint32_t memory = 0;
    // 0x4000 bytes are mapped directly below kPrimaryMemoryTop and filled with a fixed pattern,
    // and heap 0 is built on them, so the list must come from board memory and be cleared from
    // there.
    ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_PRIMARY, kBytes, kPrimaryMemoryTop - kBytes, &memory));
    const std::vector<uint32_t> dirt(kBytes / 4, 0xDEADBEEFu);
    HwWriteBlock(memory, 0, dirt.data(), kBytes);
    g_record.heaps[0] = mp_mem_new_heap(nullptr, memory, kBytes, 0);
    ASSERT_NE(g_record.heaps[0], nullptr);
    CreateArp(kArpGrab, 16);
    const ARPInfo_ST& d = *HwRegCtrl->grab;
    ASSERT_TRUE(HwIsWindowAddress(d.start));
    std::vector<uint32_t> words(2 * 16);
    // 16 entries are 128 bytes. Words 0 to 29, entries 0 to 14, must be 0, and words 30 and 31
    // hold the link: the register address and ArpListBus of the descriptor.
    HwReadBlock(d.start, 0, words.data(), 8 * 16);
    for (uint32_t i = 0; i < 2 * 15; ++i) EXPECT_EQ(words[i], 0u) << i;
    EXPECT_EQ(words[30], g_record.primaryRegs + kOrloGrabListPointer);
    EXPECT_EQ(words[31], ArpListBus(&d));
    CreateArp(kArpGrab, 0);
    mp_mem_delete_heap(g_record.heaps[0]);
    g_record.heaps[0] = nullptr;
}

// The display Orlo's lists come from the display heap at 4 MB, or, when the node has none
// there, from the display controller's heap as that location does.
TEST_F(RegAccessTest, DisplayOrloListsTakeTheControllerHeapWhenNoneLiesAt4MB)
{
    // Static 64-byte-aligned arrays serve as heap memory; a list start falling inside memory[i]'s
    // range shows which heap supplied it.
    alignas(64) static uint8_t memory[2][4096];
    const auto base = [](int i) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory[i])); };
    const struct {
        bool at4M;
        int expected;
    } cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at4M ? "heap at 4 MB" : "controller heap only");
        // Heap 3 exists only in the first case. Heap 4 always exists, so the VM list of Orlo 1
        // must come from memory[0] when heap 3 is present and from memory[1] when it is not.
        g_record.heaps[3] = c.at4M ? mp_mem_new_heap(nullptr, base(0), sizeof memory[0], 3) : nullptr;
        g_record.heaps[4] = mp_mem_new_heap(nullptr, base(1), sizeof memory[1], 4);
        SetToOrlo(kNode, 1, nullptr);
        CreateArp(kArpVm, 16);
        const uint32_t start = HwRegCtrl->vm->start;
        EXPECT_GE(start, base(c.expected));
        EXPECT_LT(start, base(c.expected) + sizeof memory[0]);
        CreateArp(kArpVm, 0);
        SetToOrlo(kNode, 0, nullptr);
        // Orlo 0 is reselected and both heaps are deleted before the next case, so heap 3 from the
        // first case cannot serve the second.
        for (int i : {3, 4}) {
            if (g_record.heaps[i]) mp_mem_delete_heap(g_record.heaps[i]);
            g_record.heaps[i] = nullptr;
        }
    }
}

TEST_F(RegAccessTest, ProtectLockTakesAndGivesBackTheOwnersSemaphore)
{
    ASSERT_EQ(TaskInitTasking(), 1);
    // A semaphore with count 1: selecting the Orlo with it takes the count to 0 and records it as
    // CurrentProtectSemaId, and ReleaseAccessOrlo gives it back and clears the pointer.
    uint32_t token = static_cast<uint32_t>(TaskOpenSema(-1, 1));
    SetToOrlo(kNode, 0, &token);
    EXPECT_EQ(CurrentProtectSemaId, &token);
    EXPECT_EQ(TaskCheckSema(static_cast<int32_t>(token)), 0) << "the owner's count was taken";
    ReleaseAccessOrlo();
    EXPECT_EQ(CurrentProtectSemaId, nullptr);
    EXPECT_EQ(TaskCheckSema(static_cast<int32_t>(token)), 1);
    TaskExitTasking();
}

} // namespace
