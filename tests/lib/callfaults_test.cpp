// Calls at the edges of their arguments, as a program meets them through hlclib.h and
// libhlclib.so only: arithmetic on extreme values wraps as 32-bit words do, and an out
// pointer that is missing leaves nothing allocated.
#include "hlclib.h"
#include "heapinuse.h"
#include "libsandbox.h"

#include "boardsim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr uint32_t kNode = 0x11;
constexpr uint32_t kThread = 0x40000010u | (kNode << 16);

using libsandbox::ExpectError;
using libsandbox::LastText;

class OneBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox_ = std::make_unique<libsandbox::Sandbox>("hlccallfaults");
        sandbox_->write("halcyra.ini", libsandbox::kOneBoard);
        boardsim::BoardSim::instance().configure();
        ASSERT_NE(imDevAlloc(0, 0, 3, 0, &device_), 0u) << LastText();
        imAppGetError(1, nullptr);
    }
    void TearDown() override
    {
        imAppGetError(1, nullptr);
        if (device_) libsandbox::FreeDevice(device_);
        sandbox_.reset();
        boardsim::BoardSim::instance().configure();
    }

    std::unique_ptr<libsandbox::Sandbox> sandbox_;
    uint32_t device_ = 0;
};

// The lines from the lowest line on count modulo 2^32, as the node's 32-bit words do.
TEST_F(OneBoard, MapFromTheLowestLineWrapsItsLineCount)
{
    const uint32_t id = imBufAlloc2d(device_, 16, 10, IM_UBYTE, IM_LOC_BOARD, nullptr);
    ASSERT_NE(id, 0u) << LastText();
    uint32_t pitch = 0, lines = 0;
    EXPECT_EQ(imBufMap(device_, id, 0, 0x80000000u, nullptr, &pitch, &lines), static_cast<int32_t>(0x8000000Au));
    EXPECT_EQ(lines, 0x8000000Au);
    EXPECT_EQ(pitch, 16u);
    libsandbox::ExpectNoError();
    EXPECT_EQ(imBufFree(device_, id), 0);
}

// A cursor record that could reach nobody is not made.
TEST_F(OneBoard, CursorRecordWithoutAnOutPointerIsRefused)
{
    // A hundred calls: the node's own threads may hold a few bytes more or less meanwhile,
    // never a record's worth for each call.
    const size_t before = heapinuse::Bytes();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(imCurAlloc(kThread, 0x10000000u, nullptr), IM_ERR_INVALID_PARAMETER);
    EXPECT_LE(static_cast<long>(heapinuse::Bytes()) - static_cast<long>(before), 4096L);
    ExpectError(IM_ERR_INVALID_PARAMETER, "Parameter invalid or unacceptable", "imCurAlloc");
}

}  // namespace
