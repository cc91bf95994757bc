// The running control's context belongs to its task: two tasks of one kernel whose controls
// interleave each see their own request, and the root sees none once both ended.
#include "../../../task/kernel_fixture.h"

#include "ctrlcontext.h"
#include "reqres.h"

#include <gtest/gtest.h>

namespace {

class CtrlContextTest : public KernelTest {};

TEST_F(CtrlContextTest, TasksWhoseControlsInterleaveEachKeepTheirOwnRequest)
{
    MP_RESOURCE_ST first{}, second{};
    first.node = 0x11;
    second.node = 0x22;
    const int32_t resumeFirst = TaskOpenSema(-1, 0), resumeSecond = TaskOpenSema(-1, 0);
    ASSERT_NE(resumeFirst, -1);
    ASSERT_NE(resumeSecond, -1);
    Start(5, [&] {
        MpCtrlScope scope(&first, nullptr);
        TaskWaitSema(resumeFirst);  // the second task's control opens meanwhile
        EXPECT_EQ(mpPrvCtrlResource(), &first);
        EXPECT_EQ(mpPrvCtrlNode(), 0x11u);
        Note("first");
    });
    Start(5, [&] {
        MpCtrlScope scope(&second, nullptr);
        TaskSignalSema(resumeFirst);
        TaskWaitSema(resumeSecond);  // the first task's control ends meanwhile
        EXPECT_EQ(mpPrvCtrlResource(), &second);
        EXPECT_EQ(mpPrvCtrlNode(), 0x22u);
        Note("second");
    });
    EXPECT_EQ(trace_, Trace{"first"});
    EXPECT_EQ(mpPrvCtrlResource(), nullptr) << "the root runs no control";
    TaskSignalSema(resumeSecond);
    EXPECT_EQ(trace_, (Trace{"first", "second"}));
    EXPECT_EQ(mpPrvCtrlResource(), nullptr);
}

}  // namespace
