// One-frame grabs from four threads of one program at once, each with its own thread
// object, sync object (mode 1, as allocated) and buffer, through hlclib.h and libhlclib.so
// only, into board memory and into host DMA memory.  The simulated camera runs at its own
// frame rate, so grabs of one thread are armed while another's frame is in flight.  Every
// grab must end without an error and leave a whole frame of the machine's test pattern:
// the buffer is cleared before each grab, and each pixel must continue the ramp that the
// pattern draws through the identity lookup table from the frame's first pixel.  Eight
// threads of both kinds at once, a few rounds over, must each see every one of their grabs
// end: no wait of theirs may reach the communication time-out.
#include "hlclib.h"
#include "libsandbox.h"

#include "boardsim.h"
#include "regmap/orlo_regs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kNode = 0x11;
constexpr uint32_t kThread = 0x40000010u | (kNode << 16);
using libsandbox::LastText;
constexpr uint32_t kBoardMemory = 1, kHostDma = 3;
constexpr uint32_t kDone = 50;
constexpr int32_t kRearmed = 10;   // a wait for 50 in mode 1 sets the object back to 10
constexpr int32_t kWidth = 640, kHeight = 480;
constexpr int kThreads = 4;
constexpr int kGrabsPerThread = 12;
constexpr int kRounds = 8;
constexpr double kFramePeriod = 1.0 / 30;

// What one grabbing thread saw.
struct Outcome {
    int grabs = 0;            // grabs that ended with the sync object re-armed and no error
    int torn = 0;             // frames not wholly one frame of the pattern
    std::string failure;      // the first failure, with the library's text
};

// Pixels of a frame that break the ramp started by its first pixel: the pattern's value at
// (x, y) of frame f is x + y + f modulo 256, and a grab of the whole window keeps it.
int BrokenRamp(const std::vector<uint8_t>& pixels)
{
    const uint8_t base = pixels[0];
    int broken = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            if (pixels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] != static_cast<uint8_t>(base + x + y))
                ++broken;
    return broken;
}

class GrabThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        box_.useFpgaFile();
        box_.write("halcyra.ini", libsandbox::kOneBoard);
        box_.write("mono.dcf", libsandbox::StandardCameraFile(libsandbox::Camera640Lines(0x10000)));
        boardsim::BoardSim::instance().configure(libsandbox::GrabModuleBoard());
        boardsim::BoardSim::instance().grabEngine(0, false).setFramePeriod(kFramePeriod);
        ASSERT_NE(imDevAlloc(0, 0, 3, 0, &device_), 0u) << LastText();
        ASSERT_NE(imCamAlloc(kThread, "mono", 1, &camera_), 0u) << LastText();
    }
    void TearDown() override
    {
        if (camera_) imCamFree(kThread, camera_);
        libsandbox::FreeDevice(device_);
        boardsim::BoardSim::instance().configure();
    }

    // One thread's grabs into a buffer at `location` on its own objects, its thread object
    // at `priority` (0: the default); the objects are freed at the end.
    Outcome Grabber(uint32_t location, int grabs = kGrabsPerThread, int priority = 0) const
    {
        Outcome out;
        uint32_t thread = 0, sync = 0, frame = 0;
        if (!imThrAlloc(device_, 0, &thread) || !imSyncAlloc(thread, &sync) ||
            !imBufAlloc(device_, kWidth, kHeight, 1, 8, location, &frame) ||
            (priority && imThrControl(thread, IM_THR_PRIORITY, priority) != 0)) {
            out.failure = "objects: " + LastText();
        }
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight);
        for (int i = 0; i < grabs && out.failure.empty(); ++i) {
            if (imBufClear(device_, frame, 0, 0) != 0) {
                out.failure = "clear: " + LastText();
                break;
            }
            const int32_t posted = imDigGrab(thread, 0, camera_, frame, 1, 0, sync);
            const int32_t reached = imSyncHost(thread, sync, kDone);
            const int32_t error = imThrGetError(thread, 1, nullptr);
            if (posted != 0 || reached != kRearmed || error != 0) {
                out.failure = "grab " + std::to_string(i) + ": posted " + std::to_string(posted) + ", state " +
                              std::to_string(reached) + ", error " + std::to_string(error) + ": " + LastText();
                break;
            }
            if (imBufGet(device_, frame, pixels.data()) != 0) {
                out.failure = "read: " + LastText();
                break;
            }
            ++out.grabs;
            if (BrokenRamp(pixels) != 0) ++out.torn;
        }
        if (frame) imBufFree(device_, frame);
        if (sync) imSyncFree(thread, sync);
        if (thread) imThrFree(thread);
        return out;
    }

    // One thread for each location given, all grabbing at once; each must end every grab
    // whole and without an error.
    void GrabAtOnce(const std::vector<uint32_t>& locations, int grabs = kGrabsPerThread,
                    const std::vector<int>& priorities = {}) const
    {
        std::vector<Outcome> outcomes(locations.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < locations.size(); ++i)
            threads.emplace_back([this, &outcomes, &locations, &priorities, i, grabs] {
                outcomes[i] = Grabber(locations[i], grabs, i < priorities.size() ? priorities[i] : 0);
            });
        for (std::thread& t : threads) t.join();
        for (size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE("thread " + std::to_string(i) + (locations[i] == kHostDma ? " (host)" : " (board)"));
            EXPECT_EQ(outcomes[i].failure, "");
            EXPECT_EQ(outcomes[i].grabs, grabs);
            EXPECT_EQ(outcomes[i].torn, 0);
        }
        EXPECT_EQ(imAppGetError(0, nullptr), 0) << LastText();
        ExpectEngineIdle();
    }
    static void ExpectEngineIdle()
    {
        // A grab into host memory ends with its window's last line; the camera's frame may
        // run past it for a while, and is let end first.
        const boardsim::GrabEngineView engine = boardsim::BoardSim::instance().grabEngine(0, false);
        for (int i = 0; i < 100 && engine.inFlight(); ++i) boardsim::BoardSim::instance().advance(kFramePeriod / 10);
        EXPECT_FALSE(engine.armed());
        EXPECT_FALSE(engine.inFlight());
        EXPECT_EQ(engine.strayBytes(), 0u);
        EXPECT_EQ(boardsim::BoardSim::instance().strayAccesses(), 0u);
    }

    libsandbox::Sandbox box_{"hlcgrabthreadslib"};
    uint32_t device_ = 0;
    uint32_t camera_ = 0;
};

class GrabThreadsTest : public GrabThreads, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(GrabThreadsTest, FourThreadsEachGrabWholeFramesWithoutError)
{
    GrabAtOnce(std::vector<uint32_t>(kThreads, GetParam()));
}

// Two threads grabbing into host DMA memory and six into board memory from the one camera,
// over several rounds: a completion lost on the way back leaves a thread waiting until the
// time-out, which the round reports as its failure.
TEST_F(GrabThreads, EightThreadsOfBothKindsEachSeeEveryGrabEndWhole)
{
    std::vector<uint32_t> locations(8, kBoardMemory);
    locations[0] = locations[4] = kHostDma;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        GrabAtOnce(locations, kGrabsPerThread);
    }
}

// Thread objects of the lowest priority, three at once: while one grab holds the channel
// and the registers, the others poll side by side at that priority.
TEST_F(GrabThreads, ThreeThreadsOfTheLowestPriorityEachSeeEveryGrabEndWhole)
{
    GrabAtOnce({kBoardMemory, kBoardMemory, kHostDma}, kGrabsPerThread, {1, 1, 1});
}

// Thread objects of priorities 1-5, two each of 1, 2 and 3: a grab of a low one holds the
// channel or the registers while higher ones wait for them, and two of priority 1 wait
// side by side.
TEST_F(GrabThreads, EightThreadsOfMixedPrioritiesEachSeeEveryGrabEndWhole)
{
    std::vector<uint32_t> locations(8, kBoardMemory);
    locations[0] = locations[1] = kHostDma;
    GrabAtOnce(locations, kGrabsPerThread, {1, 2, 3, 4, 5, 1, 2, 3});
}

INSTANTIATE_TEST_SUITE_P(Locations, GrabThreadsTest, ::testing::Values(kBoardMemory, kHostDma),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == kBoardMemory ? "BoardMemory" : "HostDmaMemory");
                         });

} // namespace
