// The forwarding of one grab phase: the "imDigGrab" message another node receives, served
// here by a capturing handler on a node with a command server.
#include "grabrequest.h"

#include "../../../hl/servednode.h"
#include "nodelist.h"
#include "reqres.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace servednode;

constexpr uint32_t kOpDigGrab = 58;
constexpr uint32_t kForwardThread = 0x400000C0u | (kNode << 16);

std::mutex g_mutex;
std::vector<_MSG_BODY_ST> g_seen;
MpThreadLookupFn g_libraryLookup = nullptr;

void Capture(_MSG_BODY_ST* body)
{
    MP_RESOURCE_ST* res = mp_res_alloc(body, kResReplySize, "Capture");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.push_back(*body);
    }
    mp_res_free(res);
}

// The forwarding thread of the node is served by the node's main thread object.
MP_THREAD_ST* Lookup(uint32_t id) { return g_libraryLookup(id == kForwardThread ? kMain : id); }

class ForwardPhaseTest : public ServedNodeTest {
protected:
    void InstallHandlers() override
    {
        g_seen.clear();
        mp_server_set_handler(kOpDigGrab, Capture);
        g_libraryLookup = mp_server_set_thread_lookup(Lookup);
    }
    _MP_BUF_ST* Sync()
    {
        _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 28, 1, 1, 8, kLocInline);
        if (!b || !mp_buf_alloc_id(b)) return nullptr;
        b->kind = kBufKindSync;
        return b;
    }
    // The message one forwarded phase makes, as the other node received it.
    _MSG_BODY_ST Forward(DIGPARAM* p, _MP_BUF_ST* sync)
    {
        const size_t before = g_seen.size();
        EXPECT_EQ(sendMsg(p, 2, kNode, sync), 0);
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_seen.size() > before ? g_seen.back() : _MSG_BODY_ST{};
    }
    static uint32_t Param(const _MSG_BODY_ST& body, uint32_t slot)
    {
        uint32_t v;
        std::memcpy(&v, body.param[slot], 4);
        return v;
    }
};

TEST_F(ForwardPhaseTest, TheHeaderCarriesOnlyAGivenSyncObjectWhileTheParameterFallsBackToTheRequests)
{
    _MP_BUF_ST* own = Sync();
    _MP_BUF_ST* given = Sync();
    ASSERT_TRUE(own && given);
    MP_RESOURCE_ST res{};
    DIGPARAM p{};
    p.node = kNode;
    p.res = &res;
    p.sync = own;

    _MSG_BODY_ST sent = Forward(&p, given);
    EXPECT_EQ(sent.opcode, kOpDigGrab);
    EXPECT_EQ(sent.control, given->id);
    EXPECT_EQ(Param(sent, 5), given->id);
    EXPECT_EQ(Param(sent, 6), 2u);

    sent = Forward(&p, nullptr);
    EXPECT_EQ(sent.control, 0u);
    EXPECT_EQ(Param(sent, 5), own->id);

    p.sync = nullptr;
    sent = Forward(&p, nullptr);
    EXPECT_EQ(sent.control, 0u);
    EXPECT_EQ(Param(sent, 5), 0u);
    EXPECT_EQ(res.err.code, 0);
}

// Every buffer parameter, the sync object's too, carries the descriptor's bus address in its
// upper word, for a node whose processor finds objects by it.
TEST_F(ForwardPhaseTest, EveryObjectSlotCarriesItsDescriptorsBusAddress)
{
    _MP_BUF_ST* own = Sync();
    _MP_BUF_ST* given = Sync();
    _MP_BUF_ST* destination = mp_buf_alloc_on_node(kNode, 16, 1, 1, 8, kLocInline);
    ASSERT_TRUE(own && given && destination && mp_buf_alloc_id(destination));
    destination->kind = kBufKindImage;
    // The objects belong to a node whose board memory holds their descriptors, as that
    // board's bus sees it.
    constexpr uint32_t kBoardNode = 0x44;
    auto global = std::make_unique<_NODE_ST>();
    auto boardState = std::make_unique<_NODE_ST>();
    _NODE_ST& board = *boardState;
    _NODE_ST* savedGlobal = imNodeSt;
    if (!imNodeSt) imNodeSt = global.get();   // a node list to hold the board's node
    ASSERT_EQ(mp_sys_insert_node(kBoardNode, &board), 0);
    _NODE_MAIN_RESOURCE_ST* record = mp_sys_node_resource_ptr(kBoardNode);
    ASSERT_NE(record, nullptr);
    record->nodeState = &board;
    record->primaryMemory = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_arena));
    board.orlo[0].memorySize = sizeof g_arena;
    board.orlo[0].base = 0x80000000u;
    for (_MP_BUF_ST* b : {own, given, destination}) b->node = kBoardNode;
    auto bus = [](const _MP_BUF_ST* b) {
        return mp_util_virtual_to_pci(kBoardNode, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b)));
    };
    auto high = [](const _MSG_BODY_ST& body, uint32_t slot) {
        uint32_t words[2];
        std::memcpy(words, body.param[slot], sizeof words);
        return words[1];
    };
    MP_RESOURCE_ST res{};
    DIGPARAM p{};
    p.node = kNode;
    p.res = &res;
    p.sync = own;
    p.destination = destination;

    const _MSG_BODY_ST sent = Forward(&p, given);
    const _MSG_BODY_ST fallback = Forward(&p, nullptr);
    const uint32_t expected[3] = {bus(destination), bus(given), bus(own)};
    for (_MP_BUF_ST* b : {own, given, destination}) b->node = kNode;
    mp_sys_remove_node(kBoardNode);
    imNodeSt = savedGlobal;
    ASSERT_NE(expected[1], 0u);
    EXPECT_EQ(high(sent, 2), expected[0]);
    EXPECT_EQ(high(sent, 5), expected[1]);
    EXPECT_EQ(high(fallback, 5), expected[2]) << "the request's own sync object";
    EXPECT_EQ(high(sent, 4), 0u) << "no grab control buffer";
    EXPECT_EQ(res.err.code, 0);
}

// The look-up keeps its last answer by id: a sync object freed and another made in its
// place is found as the new object, and a freed one whose place stays empty is not found.
TEST_F(ForwardPhaseTest, TheSyncLookUpNeverAnswersAFreedObject)
{
    _MP_BUF_ST* first = Sync();
    ASSERT_NE(first, nullptr);
    const void* record = mp_buf_address_band_internal(first, 0);
    std::memset(const_cast<void*>(record), 0, 28);
    EXPECT_EQ(mpPrvGrabSyncDescriptor(kNode, record), first);
    EXPECT_EQ(mpPrvGrabSyncDescriptor(kNode, record), first) << "the kept answer";
    const uint32_t firstId = first->id;
    mp_buf_free(first);

    _MP_BUF_ST* second = Sync();
    ASSERT_NE(second, nullptr);
    const void* again = mp_buf_address_band_internal(second, 0);
    std::memset(const_cast<void*>(again), 0, 28);
    EXPECT_EQ(mpPrvGrabSyncDescriptor(kNode, again), second);
    EXPECT_EQ(mp_buf_pointer(firstId) == second, second->id == firstId);
    mp_buf_free(second);
    if (again == record) {
        // The freed object's place, still in the arena: nothing there is a sync object now.
        EXPECT_EQ(mpPrvGrabSyncDescriptor(kNode, again), nullptr);
    }
}

}  // namespace
