// A display allocation's conversation with the node that serves it, told by the node's
// answers to phase 0: whether the node is asked for a parameter store (phase 1), and which
// store the file's video parameters go to.  The node is a served node whose display
// handler answers as the test says; the node has no display hardware of its own.
#include "imdisp.h"

#include "disphandlers.h"
#include "dispops.h"
#include "videomode.h"

#include "servednode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace servednode;

// What phase 0 tells of the display, and what the node was asked for.
struct DisplayNode {
    uint32_t setUpWord = 0;
    uint32_t storeAddress = 0;
    int storesMade = 0;
    VIDEO_PARAM madeStore{};   // the store phase 1 makes
};
DisplayNode* g_display = nullptr;

void DispAlloc(_MSG_BODY_ST* msg)
{
    MP_RESOURCE_ST* res = mp_res_alloc(msg, kResReplySize, "DispAlloc");
    if (mp_res_ok(res)) {
        const uint32_t phase = mp_msg_param(msg, 0);
        if (phase == 0) {
            const uint32_t reply[7] = {0x00110123u, kNode, 2, IM_DUAL_SCREEN, g_display->setUpWord,
                                       g_display->storeAddress, 0};
            for (uint32_t i = 0; i < 7; ++i) mp_msg_put_reply(msg, i, reply[i]);
        } else if (phase == 1) {
            ++g_display->storesMade;
            mp_msg_put_reply(msg, 0, 0x00110124u);
            mp_msg_put_reply(msg, 1, Addr(&g_display->madeStore));
            mp_msg_put_reply(msg, 2, 0);
        }
    }
    mp_res_free(res);
}

void Quiet(_MSG_BODY_ST* msg)
{
    mp_res_free(mp_res_alloc(msg, kResReplySize, "DispFree"));
}

class DispAllocTest : public ServedNodeTest {
protected:
    void InstallHandlers() override
    {
        g_display = &display_;
        mp_server_set_handler(kOpDispAlloc, DispAlloc);
        mp_server_set_handler(kOpDispFree, Quiet);
        char dir[] = "/tmp/hlcdispallocXXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        FILE* f = std::fopen((dir_ + "/mode.vcf").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("[REG_DIGIT]\nINFO_XSIZE 640\nINFO_YSIZE 480\nCRTC_(00) 0x5F\n[EOF]\n", f);
        std::fclose(f);
    }
    void TearDown() override
    {
        ServedNodeTest::TearDown();
        g_display = nullptr;
        std::remove((dir_ + "/mode.vcf").c_str());
        ::rmdir(dir_.c_str());
    }
    void Allocate(uint32_t mode) { imDispAlloc(kMain, 0, 0, (dir_ + "/mode").c_str(), mode, nullptr); }

    DisplayNode display_;
    std::string dir_;
};

// The set-up word, not the store's address, tells whether the node makes a store: a display
// never set up gets a new one even when phase 0 names an address, and one set up before
// keeps what phase 0 names even when that is none.
TEST_F(DispAllocTest, TheSetUpWordDecidesWhetherTheNodeMakesAParameterStore)
{
    VIDEO_PARAM named{};
    display_.setUpWord = 0;
    display_.storeAddress = Addr(&named);
    Allocate(kDispAllocDefault);
    EXPECT_EQ(display_.storesMade, 1);
    EXPECT_EQ(display_.madeStore.InfoXSize, 640);
    EXPECT_EQ(named.InfoXSize, 0);

    display_ = DisplayNode{};
    display_.setUpWord = 1;
    display_.storeAddress = 0;
    for (const uint32_t mode : {kDispAllocDefault, kDispAllocForce}) Allocate(mode);
    EXPECT_EQ(display_.storesMade, 0);
}

}  // namespace
