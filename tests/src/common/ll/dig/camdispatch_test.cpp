/*
 * Tests the camera and digitizer dispatch layer, which sends each mpCam and mpDig call to the
 * functions of a grab-module family chosen from a node's info words. The fixture wires the
 * library, installs a global node block as imNodeSt, and inserts node blocks for kNodeA and
 * kNodeB. It points res_ at node A's resource record and starts the buffer service on ArenaMemory
 * so camera records can be allocated. Tests write device and module types into the info words and
 * may link one node to another, then check the family chosen and what each dispatcher answers.
 * res_.err collects the error code and message, and tests reset it between calls.
 */
#include "bufid.h"
#include "camdispatch.h"
#include "camuart.h"
#include "grabfamily.h"
#include "hlc_errors.h"
#include "hlc_wiring.h"
#include "hosthooks.h"
#include "nodelist.h"
#include "reqres.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kNodeA = 0x11;
constexpr uint32_t kNodeB = 0x12;

// Descriptor memory of the buffer service: one static arena.
constexpr uint32_t kArenaBytes = 1u << 20;
// Aligned to 64 KB; every request the buffer service makes for descriptor memory is given this
// same 1 MB arena.
alignas(65536) uint8_t g_arena[kArenaBytes];
// Requests larger than the arena get 0. Any other request fills band with id 9, the arena's
// address truncated to 32 bits and a fixed physical address, and returns the id. The first
// argument is not used.
int32_t ArenaMemory(uint32_t, uint32_t bytes, _MP_BAND_ST* band)
{
    if (bytes > kArenaBytes) return 0;
    band->id = 9;
    band->mapped = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_arena));
    band->physical = 0x10000000;
    return 9;
}

class CamDispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HlcWireLibrary();
        global_ = std::make_unique<_NODE_ST>();
        // The global node block is published through imNodeSt for the code under test and cleared
        // again in TearDown.
        imNodeSt = global_.get();
        blockA_ = std::make_unique<_NODE_ST>();
        blockB_ = std::make_unique<_NODE_ST>();
        ASSERT_EQ(mp_sys_insert_node(kNodeA, blockA_.get()), 0);
        ASSERT_EQ(mp_sys_insert_node(kNodeB, blockB_.get()), 0);
        res_.node = kNodeA;
        // The resource record is fetched from the node list after insertion; a null record would
        // mean node A was not registered.
        res_.record = mp_sys_node_resource_ptr(kNodeA);
        res_.name = "Dispatch";
        ASSERT_NE(res_.record, nullptr);
        // The camera-allocation dispatcher makes the node's digitizer object first.
        mp_buf_set_descriptor_memory(ArenaMemory);
        ASSERT_EQ(mp_buf_init(kNodeA, 64, 32), 0);
    }
    void TearDown() override
    {
        // The buffer service is shut down and its memory callback removed before the nodes it was
        // started on are taken out.
        mp_buf_exit_all();
        mp_buf_set_descriptor_memory(nullptr);
        mp_sys_remove_node(kNodeA);
        mp_sys_remove_node(kNodeB);
        imNodeSt = nullptr;
    }

    // The node info words are indexed by the kNodeInfo* constants; SetModule writes only the
    // device type and module type.
    uint32_t* InfoA() { return &blockA_->nodeInfo; }
    uint32_t* InfoB() { return &blockB_->nodeInfo; }
    void SetModule(uint32_t* info, uint32_t deviceType, uint32_t moduleType)
    {
        info[kNodeInfoDeviceType] = deviceType;
        info[kNodeInfoModuleType] = moduleType;
    }
    // Stores the address of a word holding the linked node's number, truncated to 32 bits; a null
    // word is stored as 0.
    void Link(uint32_t* info, uint32_t* word)
    {
        info[kNodeInfoLinkedNode] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word));
    }
    int32_t Code() const { return res_.err.code; }
    // A null message is returned as an empty string, so the find and compare calls below need no
    // null check.
    std::string Text() const { return res_.err.message ? res_.err.message : ""; }

    std::unique_ptr<_NODE_ST> global_;
    std::unique_ptr<_NODE_ST> blockA_;
    std::unique_ptr<_NODE_ST> blockB_;
    MP_RESOURCE_ST res_{};
};

// ---- family routing --------------------------------------------------------------------------

TEST_F(CamDispatchTest, ModuleTypesSelectTheirFamilies)
{
    const struct {
        uint32_t type;
        int family;
    } cases[] = {{1, 1}, {2, 1}, {34, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 2},
                 {0, 0}, {7, 0}, {33, 0}, {64, 0}, {128, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        SetModule(InfoA(), 0, c.type);
        EXPECT_EQ(ForGrabModule(&res_), c.family) << c.type;
        EXPECT_EQ(ForGrabModuleOfNode(kNodeA), c.family) << c.type;
        EXPECT_EQ(ForGrabModule(reinterpret_cast<const void*>(uintptr_t{kNodeA})), c.family) << c.type;
    }
}

TEST_F(CamDispatchTest, ANodeWithoutRecordOrStateHasNoFamily)
{
    // An unknown node number and a resource without a node record both give kGrabModuleNone.
    EXPECT_EQ(ForGrabModuleOfNode(0x33), kGrabModuleNone) << "not in the node list";
    MP_RESOURCE_ST bare{};
    bare.node = 0x33;
    EXPECT_EQ(ForGrabModule(&bare), kGrabModuleNone) << "a resource without its node record";
}

TEST_F(CamDispatchTest, AModuleOnAnotherNodeTakesThatNodesFamily)
{
    uint32_t linked = kNodeB;
    // Node B carries module 5. Device types 2 and 4 follow node A's link to it and take the async
    // family even though node A has module 1.
    SetModule(InfoB(), 1, 5);
    for (uint32_t device : {2u, 4u}) {
        SetModule(InfoA(), device, 1);
        Link(InfoA(), &linked);
        EXPECT_EQ(ForGrabModule(&res_), kGrabModuleAsync) << device;
    }
    // Device type 1 looks at the link only without a module of its own.
    SetModule(InfoA(), 1, 0);
    EXPECT_EQ(ForGrabModule(&res_), kGrabModuleAsync);
    // Node B is switched to module 1, which would give the standard family, so async here can only
    // come from node A's own module 3.
    SetModule(InfoA(), 1, 3);
    SetModule(InfoB(), 1, 1);
    EXPECT_EQ(ForGrabModule(&res_), kGrabModuleAsync) << "its own module";
    SetModule(InfoA(), 3, 0);
    EXPECT_EQ(ForGrabModule(&res_), kGrabModuleNone) << "device type 3 never follows the link";
}

TEST_F(CamDispatchTest, AMissingLinkCountsAsStandard)
{
    // Device type 4 with a null link, or with a link to a node that is not in the list, falls back
    // to the standard family.
    SetModule(InfoA(), 4, 0);
    Link(InfoA(), nullptr);
    EXPECT_EQ(ForGrabModule(&res_), kGrabModuleStd);
    uint32_t absent = 0x44;
    Link(InfoA(), &absent);
    EXPECT_EQ(ForGrabModule(&res_), kGrabModuleStd) << "the linked node is not open";
}

TEST_F(CamDispatchTest, TheGrabEventRuleUsesTheSameFamilies)
{
    SetModule(InfoA(), 0, 34);
    // The grab-event family follows the same module table: 34 gives standard, 6 async and 7 none.
    EXPECT_EQ(mpPrvGrabFamilyOfNode(kNodeA), kGrabFamilyStd);
    SetModule(InfoA(), 0, 6);
    EXPECT_EQ(mpPrvGrabFamilyOfNode(kNodeA), kGrabFamilyAsync);
    SetModule(InfoA(), 0, 7);
    EXPECT_EQ(mpPrvGrabFamilyOfNode(kNodeA), kGrabFamilyNone);
    // The wiring installed the rule: the core's event dispatch sees the family.
    SERVINFO_ST state{};
    state.node = kNodeA;
    SetModule(InfoA(), 0, 1);
    EXPECT_EQ(mpPrvGrabFamily(&state), kGrabFamilyStd);
    // The start-of-grab and end-of-grab updates are called on a standard-family node with no
    // expectations; they only have to return.
    mpPrvUpdateSoG(&state, 0);
    mpPrvUpdateEoG(&state, 0);
}

// ---- a node without a family -------------------------------------------------------------

TEST_F(CamDispatchTest, ModuleTypeSevenGetsNothingAndNoLog)
{
    // Module type 7 has no family, so every dispatcher gives a neutral answer: no record, no
    // clone, outputs untouched, 0 from grab for any frame count, and no error recorded.
    SetModule(InfoA(), 0, 7);
    _DCF_ENTRY entry{};
    std::strcpy(entry.name, "HALCYRA_GRAB_0");
    EXPECT_EQ(mpCamAlloc(&res_, &entry, 1, 0), 0u);
    EXPECT_EQ(mpCamClone(&res_, nullptr, 0), nullptr);
    mpCamControl(&res_, nullptr, 1, 1.0);
    double out = 7.5;
    mpCamInquire(&res_, nullptr, 1, &out);
    uint32_t id = 99;
    int32_t count = 99;
    mpCamSave(&res_, nullptr, &id, &count);
    mpDigCapture(&res_, nullptr, nullptr, -9997);
    mpDigControl(&res_, nullptr, 1, 1.0);
    mpDigInquire(&res_, nullptr, 1, &out);
    for (int32_t frames : {1, 0, -2})
        EXPECT_EQ(mpDigGrab(&res_, nullptr, nullptr, nullptr, frames, nullptr, nullptr, 0), 0) << frames;
    mpDigLutGet(&res_, nullptr, nullptr, nullptr, 7, 0, 256);
    EXPECT_EQ(mpDigLutSet(&res_, nullptr, nullptr, nullptr, 7, 0, 256, 0), 0);
    EXPECT_EQ(mpDigSerAccess(&res_, 0, 1, 2, 0x1234), 0x1234u) << "the register comes back";
    EXPECT_EQ(out, 7.5);
    EXPECT_EQ(id, 99u) << "the save outputs are not touched";
    EXPECT_EQ(count, 99);
    EXPECT_EQ(Code(), 0) << Text();
}

// ---- both families' rows reach their own functions ---------------------------------------------

TEST_F(CamDispatchTest, SecondFamilyRowsReachTheirOwnFunctions)
{
    // The standard family's controls exist: a node whose module is not present ignores them.
    SetModule(InfoA(), 0, 1);
    // Module type 1, the standard family: its control records no error even though the module is
    // not present.
    mpDigControl(&res_, nullptr, 1, 1.0);
    EXPECT_EQ(Code(), 0) << Text();

    // The standard family's grab exists: a grab without a destination is refused by it.
    res_.err = _MSG_ERR_ST{};
    EXPECT_EQ(mpDigGrab(&res_, nullptr, nullptr, nullptr, 1, nullptr, nullptr, 0), -1)
        << "a failed grab lets the handler complete the sync object";
    EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER);

    // The second family's grab refuses a missing destination the same way.
    SetModule(InfoA(), 0, 4);
    res_.err = _MSG_ERR_ST{};
    EXPECT_EQ(mpDigGrab(&res_, nullptr, nullptr, nullptr, 1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER);

    // Its camera allocation checks the type string first.
    res_.err = _MSG_ERR_ST{};
    // Module type 4 allocates with this type string and is refused with HLC_ERR_INVALID_BUFFER and
    // the message checked below.
    _DCF_ENTRY entry{};
    std::strcpy(entry.name, "HALCYRA_GRAB_0");
    EXPECT_EQ(mpCamAlloc(&res_, &entry, 1, 0), 0u);
    EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER);
    EXPECT_EQ(Text(), "Unrecognized digitizer type");

    // An operation the serial access does not know does nothing and answers 0.
    res_.err = _MSG_ERR_ST{};
    EXPECT_EQ(mpDigSerAccess(&res_, 0x300, 0, 0, 0x55), 0u);
    EXPECT_EQ(Code(), 0);

    // LUT get, set and capture have no hardware behind them on this family.
    res_.err = _MSG_ERR_ST{};
    mpDigLutGet(&res_, nullptr, nullptr, nullptr, 1, 0, 256);
    EXPECT_EQ(Code(), HLC_ERR_RESTRICTED);
    res_.err = _MSG_ERR_ST{};
    EXPECT_EQ(mpDigLutSet(&res_, nullptr, nullptr, nullptr, 1, 0, 256, 0), 0);
    EXPECT_EQ(Code(), HLC_ERR_RESTRICTED);
    res_.err = _MSG_ERR_ST{};
    mpDigCapture(&res_, nullptr, nullptr, -9997);
    EXPECT_EQ(Code(), HLC_ERR_RESTRICTED);
}

TEST_F(CamDispatchTest, EveryRowOfBothFamiliesReachesARealFunction)
{
    // Each of the fifteen dispatchers on a node of each family, with arguments that every
    // family function refuses or answers at once: no row may end in a stand-in.
    for (uint32_t type : {1u, 4u}) {
        // Type 1 is the standard family and 4 the second one; each is given its own type string so
        // that allocation succeeds.
        SetModule(InfoA(), 0, type);
        // Fails the row if the error text contains "not built", then clears the error so the next
        // row starts with none.
        auto noStandIn = [&](const char* row) {
            EXPECT_EQ(Text().find("not built"), std::string::npos) << row << " on type " << type;
            res_.err = _MSG_ERR_ST{};
        };
        _DCF_ENTRY entry{};
        std::strcpy(entry.name, type == 1 ? "HALCYRA_GRAB_0" : "HALCYRA_GRAB_1");
        const uint32_t id = mpCamAlloc(&res_, &entry, 1, 0);
        EXPECT_NE(id, 0u) << "a record is made while the module is absent";
        noStandIn("mpCamAlloc");
        // The record is looked up by its id and cloned; the clone is freed here and the original
        // at the end of the loop.
        _MP_BUF_ST* cam = mp_buf_pointer(id);
        _MP_BUF_ST* copy = mpCamClone(&res_, cam, 0);
        EXPECT_NE(copy, nullptr);
        if (copy) mp_buf_free(copy);
        noStandIn("mpCamClone");
        mpCamControl(&res_, cam, 30016, 320.0);
        noStandIn("mpCamControl");
        double out = 0.0;
        mpCamInquire(&res_, cam, 30016, &out);
        // On the second family the value set through control 30016 on the record comes back
        // through inquire 30016.
        if (type == 4) {
            EXPECT_EQ(out, 320.0) << "the second family keeps the width in the record";
        }
        noStandIn("mpCamInquire");
        uint32_t saved = 0;
        int32_t rows = 0;
        mpCamSave(&res_, cam, &saved, &rows);
        noStandIn("mpCamSave");
        mpDigControl(&res_, nullptr, 30016, 1.0);
        noStandIn("mpDigControl");
        mpDigInquire(&res_, nullptr, 30016, &out);
        noStandIn("mpDigInquire");
        EXPECT_EQ(mpDigGrab(&res_, nullptr, cam, nullptr, 1, nullptr, nullptr, 0), -1);
        noStandIn("mpDigGrab");
        mpDigCapture(&res_, nullptr, nullptr, -9997);
        noStandIn("mpDigCapture");
        mpDigLutGet(&res_, nullptr, cam, nullptr, 1, 0, 256);
        noStandIn("mpDigLutGet");
        mpDigLutSet(&res_, nullptr, cam, nullptr, 1, 0, 256, 0);
        noStandIn("mpDigLutSet");
        mpDigSerAccess(&res_, 0x300, 0, 0, 0);
        noStandIn("mpDigSerAccess");
        mpPrvHalt(nullptr, 1);
        noStandIn("mpPrvHalt");
        EXPECT_EQ(mpPrvGrabFamilyOfNode(kNodeA), type == 1 ? kGrabFamilyStd : kGrabFamilyAsync);
        if (cam) mp_buf_free(cam);
    }
}

TEST_F(CamDispatchTest, NodeShutDownFreesTheCameraPortState)
{
    SetModule(InfoA(), 0, 2);
    // The port area is allocated here and its address stored in the node info. The node-exit hook
    // must be HlcExitNodeRuntime, and after it runs the stored word is 0; the test does not free
    // the area itself.
    void* area = std::calloc(1, kUartAreaBytes);
    InfoA()[kNodeInfoUartArea] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(area));
    ASSERT_EQ(HlcGetBoardHooks().exitNodeRuntime, HlcExitNodeRuntime);
    HlcGetBoardHooks().exitNodeRuntime(kNodeA);
    EXPECT_EQ(InfoA()[kNodeInfoUartArea], 0u);
}

TEST_F(CamDispatchTest, TheDeviceControlsSerialAccessTakesItsArgumentsFromTypeAndValue)
{
    // Low word 0x00127F34: channel 0x12, register 0x34 (bits 0-7 only); high word the data.
    const uint64_t bits = (uint64_t{0x40000000} << 32) | 0x00127F34u;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    SetModule(InfoA(), 0, 7);
    // With no family the register byte 0x34 is returned; the standard family answers 0 and records
    // no error.
    EXPECT_EQ(mpDigSerAccessOfDevControl(&res_, 19 | 0x400, value), 0x34u) << "no family: the register back";
    SetModule(InfoA(), 0, 1);
    EXPECT_EQ(mpDigSerAccessOfDevControl(&res_, 19 | 0x400, value), 0u);
    EXPECT_EQ(Code(), 0);
    // The second family's access answers a write with 0 (a node without a family would
    // give the register back); channel 0x12 names no channel of the module, so nothing is
    // written and nothing fails.
    SetModule(InfoA(), 0, 5);
    EXPECT_EQ(mpDigSerAccessOfDevControl(&res_, 19 | 0x800, value), 0u);
    EXPECT_EQ(Code(), 0);
}

TEST_F(CamDispatchTest, StandardSerialAccessDoesNothing)
{
    // Module type 2, the standard family: serial access answers 0 and records no error.
    SetModule(InfoA(), 0, 2);
    EXPECT_EQ(mpDigSerAccess(&res_, 256, 1, 2, 0x77), 0u);
    EXPECT_EQ(Code(), 0);
}

}  // namespace
