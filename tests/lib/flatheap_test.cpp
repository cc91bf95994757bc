// Calls made over and over leave the process heap where it was: a node with a grab module
// and a camera is opened and warmed up through hlclib.h and libhlclib.so, then the error
// round trip of a thread object, one-frame grabs into board memory and one-frame grabs
// into host memory are made many times, each kind alone and all together, and the heap in
// use (library and simulated board together) is compared with what it was before them.
// The memory stays reachable, so the leak checker would not see it grow.
#include "hlclib.h"
#include "heapinuse.h"
#include "libsandbox.h"

#include "boardsim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNode = 0x11;
constexpr uint32_t kThread = 0x40000010u | (kNode << 16);
constexpr uint32_t kBoardMemory = 1, kHostDma = 3;
constexpr uint32_t kDone = 50;
constexpr uint32_t kRed = 0x10000;
constexpr int32_t kWidth = 640, kHeight = 480;
// What the heap may differ by after the calls: the allocators' own caches of freed
// blocks, not a few bytes for every call.
constexpr long kSlackBytes = 4096;
using libsandbox::LastText;

enum class Call { RoundTrip, BoardGrab, HostGrab };

struct Calls {
    Call call;
    int count;
};

struct FlatCase {
    const char* name;
    std::vector<Calls> runs;
};
void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }

class FlatHeapTest : public ::testing::TestWithParam<FlatCase> {
protected:
    void SetUp() override
    {
        box_.useFpgaFile();
        box_.write("halcyra.ini", libsandbox::kOneBoard);
        box_.write("mono.dcf", libsandbox::StandardCameraFile(libsandbox::Camera640Lines(kRed)));
        boardsim::BoardSim::instance().configure(libsandbox::GrabModuleBoard());
        boardsim::BoardSim::instance().grabEngine(0, false).setFramePeriod(0.0);
        ASSERT_NE(imDevAlloc(0, 0, 3, 0, &device_), 0u) << LastText();
        ASSERT_NE(imCamAlloc(kThread, "mono", 1, &camera_), 0u) << LastText();
        ASSERT_NE(imBufAlloc(device_, kWidth, kHeight, 1, 8, kBoardMemory, &board_), 0u) << LastText();
        ASSERT_NE(imBufAlloc(device_, kWidth, kHeight, 1, 8, kHostDma, &host_), 0u) << LastText();
        sync_ = libsandbox::HeldSyncObject(kThread);
        ASSERT_NE(sync_, 0u);
    }
    void TearDown() override
    {
        if (sync_) imSyncFree(kThread, sync_);
        if (host_) imBufFree(device_, host_);
        if (board_) imBufFree(device_, board_);
        if (camera_) imCamFree(kThread, camera_);
        libsandbox::FreeDevice(device_);
        boardsim::BoardSim::instance().configure();
    }

    // count calls of the kind; false at the first that fails.
    bool Make(Call call, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (call == Call::RoundTrip) {
                const int32_t error = imThrGetError(kThread, 1, nullptr);
                EXPECT_EQ(error, 0) << LastText();
                if (error) return false;
                continue;
            }
            // A one-frame grab, waited for; the sync object in mode 2 is armed again by
            // the wait that saw it reach 50.
            const uint32_t destination = call == Call::BoardGrab ? board_ : host_;
            const int32_t posted = imDigGrab(kThread, 0, camera_, destination, 1, 0, sync_);
            const int32_t state = posted == 0 ? imSyncHost(kThread, sync_, kDone) : posted;
            EXPECT_EQ(state, static_cast<int32_t>(kDone)) << "grab " << i << ": " << LastText();
            if (state != static_cast<int32_t>(kDone)) return false;
        }
        return true;
    }

    libsandbox::Sandbox box_{"hlcflatheap"};
    uint32_t device_ = 0, camera_ = 0, board_ = 0, host_ = 0, sync_ = 0;
};

TEST_P(FlatHeapTest, CallsLeaveTheHeapWhereItWas)
{
    // The warm-up: what the first calls of each kind make once (caches, thread-local
    // blocks, the reply events) is not counted.
    for (const Calls& run : GetParam().runs) ASSERT_TRUE(Make(run.call, run.count / 10 + 2));
    const size_t before = heapinuse::Bytes();
    for (const Calls& run : GetParam().runs) ASSERT_TRUE(Make(run.call, run.count));
    const long grown = static_cast<long>(heapinuse::Bytes()) - static_cast<long>(before);
    EXPECT_LE(grown, kSlackBytes) << "bytes kept by the calls";
    libsandbox::ExpectNoError();
    EXPECT_EQ(imThrGetError(kThread, 1, nullptr), 0) << LastText();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FlatHeapTest,
    ::testing::Values(FlatCase{"RoundTrips", {{Call::RoundTrip, 2000}}},
                      FlatCase{"BoardGrabs", {{Call::BoardGrab, 300}}},
                      FlatCase{"HostGrabs", {{Call::HostGrab, 50}}},
                      FlatCase{"AllKinds", {{Call::RoundTrip, 2000}, {Call::BoardGrab, 300}, {Call::HostGrab, 50}}}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

}  // namespace
