// The device command that adds another node's record on a served node: the copy buffer
// must hold a whole record and name a node.
#include "servednode.h"
#include "bufhandlers.h"
#include "devhandlers.h"

#include "bufid.h"
#include "hlc_errors.h"
#include "im_param.h"
#include "nodelist.h"

#include <gtest/gtest.h>

#include <cstring>

using servednode::ServedNodeTest;
using servednode::kMain;

namespace {

constexpr uint32_t kRecordWords = 472;
// The node list the commands change: its head is a node of its own, and the node added
// lives in the second block.
_NODE_ST g_listState;
_NODE_ST g_otherState;

class DevCommandTest : public ServedNodeTest {
protected:
    void InstallHandlers() override
    {
        mp_buf_install();
        mp_dev_install();
    }
    // Node-list commands meet a list of their own while the test runs.
    void SetUp() override
    {
        ServedNodeTest::SetUp();
        g_listState = _NODE_ST{};
        g_listState.own.nodeNumber = 0x33;
        g_otherState = _NODE_ST{};
        saved_ = imNodeSt;
        imNodeSt = &g_listState;
    }
    void TearDown() override
    {
        imNodeSt = saved_;
        ServedNodeTest::TearDown();
    }
    // A command with 32-bit parameters, answered; its error code.
    static int32_t Send(uint32_t opcode, const char* name, std::initializer_list<uint32_t> args, _MSG_ST* msg)
    {
        im_msg_start(msg, opcode, static_cast<uint32_t>(args.size()), name);
        uint32_t slot = 0;
        for (uint32_t a : args) im_msg_put_long(msg, slot++, static_cast<int32_t>(a));
        im_msg_send(msg, 0, kMain, 0, IM_SYNC_POLL);
        im_msg_reset_application();
        return im_msg_cmd_error(msg);
    }
    // A one-line 8-bit buffer of the node, its bytes cleared; its id.
    uint32_t Copy(int32_t bytes)
    {
        _MSG_ST msg{};
        EXPECT_EQ(Send(kOpBufAlloc1d, "imBufAlloc1d", {static_cast<uint32_t>(bytes), 8u, kLocInline, 0u}, &msg), 0);
        const uint32_t id = static_cast<uint32_t>(im_msg_get_long(&msg, 0));
        words_ = static_cast<uint32_t*>(mp_buf_address_band_internal(mp_buf_pointer(id), 0));
        EXPECT_NE(words_, nullptr);
        if (words_) std::memset(words_, 0, static_cast<size_t>(bytes));
        return id;
    }
    uint32_t* words_ = nullptr;
    _NODE_ST* saved_ = nullptr;
};

struct BadCopy {
    int32_t bytes;
    uint32_t word0;
    int32_t code;
};

// A buffer shorter than a record, or a word 0 that is no node number, adds nothing.
TEST_F(DevCommandTest, AddNodeRefusesACopyThatIsNoNodeRecord)
{
    for (const BadCopy& c : {BadCopy{kRecordWords * 4 - 1, 0x22, HLC_ERR_INVALID_BUFFER},
                             BadCopy{64, 0x22, HLC_ERR_INVALID_BUFFER},
                             BadCopy{kRecordWords * 4, 0x122, HLC_ERR_INVALID_PARAMETER},
                             BadCopy{kRecordWords * 4, 0xFF, HLC_ERR_INVALID_PARAMETER},
                             BadCopy{kRecordWords * 4, 0x20, HLC_ERR_INVALID_PARAMETER},
                             BadCopy{kRecordWords * 4, 0x02, HLC_ERR_INVALID_PARAMETER}}) {
        const uint32_t id = Copy(c.bytes);
        words_[0] = c.word0;
        if (static_cast<uint32_t>(c.bytes) >= kRecordWords * 4)
            words_[470] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_otherState));
        _MSG_ST msg{};
        EXPECT_EQ(Send(kOpDevAddNode, "imDevAddNode", {id}, &msg), c.code) << c.bytes << " " << c.word0;
        EXPECT_EQ(mp_sys_node_resource_ptr(c.word0 & 0xFF), nullptr) << c.bytes << " " << c.word0;
        EXPECT_EQ(g_listState.own.next, nullptr) << c.bytes << " " << c.word0;
    }
}

TEST_F(DevCommandTest, AddNodeTakesAWholeRecord)
{
    const uint32_t id = Copy(kRecordWords * 4);
    words_[0] = 0x22;
    words_[470] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_otherState));
    _MSG_ST add{};
    EXPECT_EQ(Send(kOpDevAddNode, "imDevAddNode", {id}, &add), 0);
    _NODE_MAIN_RESOURCE_ST* record = mp_sys_node_resource_ptr(0x22);
    ASSERT_EQ(record, &g_otherState.own);
    EXPECT_EQ(record->nodeNumber, 0x22);
    g_listState.own.next = nullptr;
}

// The record added lives inside its node state block, whatever its word 470 reads after the
// conversion: removing the node unlinks and clears it and leaves the block's memory alone.
TEST_F(DevCommandTest, RemoveNodeUnlinksAnAddedRecordWithoutFreeingIt)
{
    const uint32_t id = Copy(kRecordWords * 4);
    words_[0] = 0x22;
    words_[470] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_otherState));
    _MSG_ST add{};
    ASSERT_EQ(Send(kOpDevAddNode, "imDevAddNode", {id}, &add), 0);
    ASSERT_EQ(mp_sys_node_resource_ptr(0x22), &g_otherState.own);
    _MSG_ST remove{};
    EXPECT_EQ(Send(kOpDevRemoveNode, "imDevRemoveNode", {0x22}, &remove), 0);
    EXPECT_EQ(mp_sys_node_resource_ptr(0x22), nullptr);
    EXPECT_EQ(g_listState.own.next, nullptr) << "unlinked from the list";
    EXPECT_EQ(g_otherState.own.nodeNumber, 0) << "cleared";
    EXPECT_EQ(g_otherState.own.previous, nullptr);
}

} // namespace
