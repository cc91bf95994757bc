// Grab counts as a program gives them, through hlclib.h and libhlclib.so only, into board
// memory and through the host grab: a count of frames ends within that many, -1 runs until
// the thread's halt, and a count that names no number of frames (0, or a negative one other
// than -1) is refused with -8 before anything starts.  After each, a grab on another thread
// object runs at once and the node closes.
#include "grabcounts.h"
#include "hostgrabfixture.h"

#include <tuple>

namespace {

constexpr int32_t kStateNow = 0x800000;   // imSyncHost: the current state, without a wait
constexpr int32_t kStarted = 40;

boardsim::BoardSim& Sim() { return boardsim::BoardSim::instance(); }

using grabcounts::CountCase;
using grabcounts::Ends;

class GrabCountTest : public HostGrabTest, public ::testing::WithParamInterface<std::tuple<uint32_t, CountCase>> {};
INSTANTIATE_TEST_SUITE_P(Counts, GrabCountTest,
                         ::testing::Combine(::testing::Values(kBoardMemory, kHostDma), ::testing::ValuesIn(grabcounts::kCounts)),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, CountCase>>& info) {
                             return std::string(std::get<0>(info.param) == kBoardMemory ? "Board" : "HostGrab") +
                                    std::get<1>(info.param).name;
                         });

TEST_P(GrabCountTest, EachCountEndsAndAGrabOnAnotherThreadObjectRunsAtOnce)
{
    const auto& [location, c] = GetParam();
    UseCamera({});
    const uint32_t destination = Buffer(kWidth, kHeight, 1, 8, location);
    uint32_t thread = 0;
    ASSERT_NE(imThrAlloc(device_, 0, &thread), 0u) << LastText();
    const uint32_t sync = libsandbox::HeldSyncObject(thread);
    imAppGetError(1, nullptr);
    const uint64_t started = Engine().framesStarted(), written = Engine().framesWritten();
    ASSERT_EQ(imDigGrab(thread, 0, camera_, destination, c.count, 0, sync), 0) << LastText();
    switch (c.ends) {
    case Ends::Refused: {
        EXPECT_EQ(imSyncHost(thread, sync, kDone), static_cast<int32_t>(kDone));
        libsandbox::ExpectError(IM_ERR_INVALID_PARAMETER, "Parameter invalid or unacceptable", "DigGrab");
        char text[128] = {};
        EXPECT_EQ(imSyncGetError(thread, sync, 4 | 1, text), IM_ERR_INVALID_PARAMETER);
        EXPECT_STREQ(text, "Parameter invalid or unacceptable");
        EXPECT_EQ(imThrGetError(thread, 1, nullptr), IM_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Engine().framesStarted(), started) << "nothing was started";
        break;
    }
    case Ends::AfterItsFrames:
        EXPECT_EQ(imSyncHost(thread, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
        EXPECT_EQ(imThrGetError(thread, 1, nullptr), 0) << LastText();
        // The sequence ends within its count of frames begun (the grab-server steps count a
        // sequence down at both the start and the end of a frame).
        EXPECT_GE(Engine().framesStarted(), started + 1);
        EXPECT_LE(Engine().framesStarted(), started + c.count);
        break;
    case Ends::AtTheHalt:
        for (int i = 0; i < 2000 && Engine().framesWritten() < written + 2; ++i) Sim().advance(kFramePeriod / 10);
        ASSERT_GE(Engine().framesWritten(), written + 2) << "frames follow each other";
        EXPECT_EQ(imSyncHost(thread, sync, kStateNow), kStarted);
        EXPECT_EQ(imThrHalt(thread, 1), 0) << LastText();
        EXPECT_EQ(imSyncHost(thread, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
        break;
    }
    ExpectIdle();
    EXPECT_EQ(imSyncFree(thread, sync), 0);
    EXPECT_EQ(imThrFree(thread), 0);

    // The node's own thread object grabs one whole frame at once.
    ASSERT_EQ(Grab(destination, 1), static_cast<int32_t>(kDone)) << LastText();
    const std::vector<uint8_t> pixels = Read(destination, kWidth * kHeight);
    EXPECT_EQ(Mismatches(pixels.data(), kWidth, kHeight, 1, 0, LastFrame(), Rows()), 0);
    ExpectIdle();
    libsandbox::ExpectNoError();
}

} // namespace
