// Calls at the edges of their arguments and the errors that name what is really wrong, as a
// program meets them through hlclib.h and libhlclib.so only: arithmetic on extreme values
// wraps as 32-bit words do, an out pointer that is missing leaves nothing allocated, and the
// last-error record says what the caller can put right (an ini file that cannot be written,
// a device that is closed).
#include "hlclib.h"
#include "heapinuse.h"
#include "libsandbox.h"

#include "boardsim.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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

// Host DMA memory asked of a device that is closed: the device is what the record names.
struct ClosedAlloc {
    const char* name;
    std::function<uint32_t(uint32_t device)> call;
};

void PrintTo(const ClosedAlloc& row, std::ostream* out)
{
    *out << row.name;
}

class ClosedDevice : public OneBoard, public ::testing::WithParamInterface<ClosedAlloc> {};

TEST_P(ClosedDevice, HostDmaAllocationNamesTheDevice)
{
    const uint32_t closed = device_;
    libsandbox::FreeDevice(device_);
    device_ = 0;
    imAppGetError(1, nullptr);
    EXPECT_EQ(GetParam().call(closed), 0u);
    ExpectError(IM_ERR_INVALID_DEVICE, "Invalid device ID", GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ClosedDevice,
    ::testing::Values(
        ClosedAlloc{"imBufAlloc", [](uint32_t d) { return imBufAlloc(d, 8, 8, 3, IM_UBYTE, IM_LOC_HOST_DMA, nullptr); }},
        ClosedAlloc{"imBufAlloc2d", [](uint32_t d) { return imBufAlloc2d(d, 8, 8, IM_UBYTE, IM_LOC_HOST_DMA, nullptr); }},
        ClosedAlloc{"imBufAlloc1d", [](uint32_t d) { return imBufAlloc1d(d, 8, IM_UBYTE, IM_LOC_HOST_DMA, nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the ini file ---------------------------------------------------------------------------

// Runs the call on a thread of its own that cannot write what its file modes forbid: the
// right to pass over them (which root has) is dropped for that thread alone.
void WithoutWriteOverride(const std::function<void()>& call)
{
    std::thread([&call] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        for (auto& d : data) {
            d.effective &= ~(1u << CAP_DAC_OVERRIDE);
            d.permitted &= ~(1u << CAP_DAC_OVERRIDE);
            d.inheritable &= ~(1u << CAP_DAC_OVERRIDE);
        }
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        call();
    }).join();
}

// The file is searched readable and writable: one that is only readable is not found.
TEST(IniFile, FoundButNotWritableIsNotTaken)
{
    libsandbox::Sandbox sandbox("hlcinimode");
    sandbox.write("halcyra.ini", libsandbox::kOneBoard);
    boardsim::BoardSim::instance().configure();
    const std::string path = sandbox.path("halcyra.ini");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    uint32_t device = 7;
    WithoutWriteOverride([&] { imDevAlloc(0, 0, 3, 0, &device); });
    EXPECT_EQ(device, 0u);
    ExpectError(IM_ERR_NO_SYSTEM, "HlcLib was unable to locate Ini file", "imDevAlloc");

    // Writable again, it opens.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_NE(imDevAlloc(0, 0, 3, 0, &device), 0u) << LastText();
    libsandbox::FreeDevice(device);
    // Gone, it is not found.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(imDevAlloc(0, 0, 3, 0, &device), 0u);
    ExpectError(IM_ERR_NO_SYSTEM, "HlcLib was unable to locate Ini file", "imDevAlloc");
    boardsim::BoardSim::instance().configure();
}

}  // namespace
