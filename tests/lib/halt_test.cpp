// Halts and frees as a program makes them, through hlclib.h and libhlclib.so only: a
// continuous grab on a thread object of the program's own ended by that thread's halt at
// 30 frames a second, in board memory and through the host grab; a grab or a copy naming a
// freed buffer refused at once; a second free of each kind of object reported.
#include "hostgrabfixture.h"

namespace {

constexpr int32_t kStateNow = 0x800000;   // imSyncHost: the current state, without a wait
constexpr int32_t kStarted = 40;

boardsim::BoardSim& Sim() { return boardsim::BoardSim::instance(); }

// The error the thread's first-error record holds, with its text; the record is cleared.
std::pair<int32_t, std::string> ThreadError(uint32_t thread)
{
    char text[128] = {};
    const int32_t code = imThrGetError(thread, 5, text);
    return {code, text};
}

class HaltTest : public HostGrabTest, public ::testing::WithParamInterface<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(BoardAndHostMemory, HaltTest, ::testing::Values(kBoardMemory, kHostDma),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == kBoardMemory ? "Board" : "HostGrab");
                         });

TEST_P(HaltTest, AContinuousGrabOnAnAllocatedThreadEndsWithThatThreadsHaltWithinAFewFrames)
{
    UseCamera({});
    const uint32_t destination = Buffer(kWidth, kHeight, 1, 8, GetParam());
    uint32_t thread = 0;
    ASSERT_NE(imThrAlloc(device_, 0, &thread), 0u) << LastText();
    const uint32_t sync = libsandbox::HeldSyncObject(thread);
    const uint64_t before = Engine().framesWritten();
    ASSERT_EQ(imDigGrab(thread, 0, camera_, destination, 0xFFFFFFFFu, 0, sync), 0) << LastText();
    for (int i = 0; i < 2000 && Engine().framesWritten() < before + 2; ++i) Sim().advance(kFramePeriod / 10);
    ASSERT_GE(Engine().framesWritten(), before + 2) << "frames follow each other";
    EXPECT_EQ(imSyncHost(thread, sync, kStateNow), kStarted);

    // Within 0.5 s of machine time: at most 15 frames of the camera's 30 a second begin
    // between the halt and the grab's end, however long the host takes.
    const uint64_t beforeHalt = Engine().framesStarted();
    EXPECT_EQ(imThrHalt(thread, 1), 0) << LastText();
    EXPECT_EQ(imSyncHost(thread, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
    const uint64_t started = Engine().framesStarted();
    EXPECT_LE(started - beforeHalt, 15u) << "frames begun between the halt and the grab's end";
    Sim().advance(5 * kFramePeriod);
    EXPECT_EQ(Engine().framesStarted(), started) << "no frame begins after the halt";
    ExpectIdle();
    EXPECT_EQ(imSyncFree(thread, sync), 0);
    EXPECT_EQ(imThrFree(thread), 0);

    // The node's own thread grabs on.
    ASSERT_EQ(Grab(destination, 1), static_cast<int32_t>(kDone)) << LastText();
    libsandbox::ExpectNoError();
}

// A one-frame grab halted as soon as it is posted, on thread objects of the program's own,
// round after round: the halted grab's sync object ends, and then the grabs that follow on
// another thread object (twice), on the halted one and on a thread object made after the
// halt each end (no wait reaches the time-out, bounded here at 5 s) with a whole frame
// begun after the grab was posted, so none reads an older frame.
TEST_P(HaltTest, AGrabHaltedAtOnceLeavesTheGrabsAfterItOnEveryThreadObjectToEnd)
{
    UseCamera({});
    imAppControl(1, 5.0);
    const uint32_t destination = Buffer(kWidth, kHeight, 1, 8, GetParam());
    // A grab on `thread` that must end with a whole new frame.
    const auto grabs = [&](uint32_t thread, const char* what) {
        SCOPED_TRACE(what);
        const uint32_t sync = libsandbox::HeldSyncObject(thread);
        const uint64_t first = static_cast<uint64_t>(Engine().lastFrame() + 1);
        ASSERT_EQ(imDigGrab(thread, 0, camera_, destination, 1, 0, sync), 0) << LastText();
        ASSERT_EQ(imSyncHost(thread, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
        EXPECT_EQ(imSyncGetError(thread, sync, 1, nullptr), 0);
        EXPECT_EQ(imSyncFree(thread, sync), 0);
        const std::vector<uint8_t> pixels = Read(destination, static_cast<size_t>(kWidth) * kHeight);
        // The pattern's first pixel tells the frame's number modulo 256.
        const uint64_t frame = first + ((pixels[0] - windowX_ - windowY_ - first) & 0xFFu);
        EXPECT_LT(frame - first, 64u) << "a frame begun after the grab was posted";
        EXPECT_EQ(Mismatches(pixels.data(), kWidth, 4, 1, 0, frame, Rows()), 0) << "the frame's first rows";
        int broken = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                broken += pixels[static_cast<size_t>(y) * kWidth + x] != static_cast<uint8_t>(pixels[0] + x + y);
        EXPECT_EQ(broken, 0) << "pixels off the frame's ramp";
    };
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        uint32_t a = 0, b = 0, c = 0;
        ASSERT_NE(imThrAlloc(device_, 0, &a), 0u) << LastText();
        ASSERT_NE(imThrAlloc(device_, 0, &b), 0u) << LastText();
        const uint32_t sync = libsandbox::HeldSyncObject(a);
        ASSERT_EQ(imDigGrab(a, 0, camera_, destination, 1, 0, sync), 0) << LastText();
        EXPECT_EQ(imThrHalt(a, IM_HALT_NOW), 0) << LastText();
        EXPECT_EQ(imSyncHost(a, sync, kDone), static_cast<int32_t>(kDone)) << "the halted grab: " << LastText();
        const int32_t error = imSyncGetError(a, sync, 1, nullptr);
        EXPECT_TRUE(error == 0 || error == IM_ERR_HALTED) << error;
        EXPECT_EQ(imSyncFree(a, sync), 0);
        imThrGetError(a, 1, nullptr);
        imAppGetError(1, nullptr);
        grabs(b, "the other thread object");
        grabs(b, "the other thread object again");
        grabs(a, "the halted thread object");
        ASSERT_NE(imThrAlloc(device_, 0, &c), 0u) << LastText();
        grabs(c, "a thread object made after the halt");
        for (uint32_t thread : {a, b, c}) EXPECT_EQ(imThrFree(thread), 0);
        libsandbox::ExpectNoError();
    }
    ExpectIdle();
}

TEST_F(HostGrabTest, AGrabOrACopyNamingAFreedBufferIsRefusedAtOnce)
{
    UseCamera({});
    const uint32_t kept = Buffer(kWidth, kHeight, 1, 8, kHostDma);
    uint32_t own = 0;
    ASSERT_NE(imThrAlloc(device_, 0, &own), 0u) << LastText();
    const auto freed = [this](uint32_t location) {
        uint32_t id = 0;
        EXPECT_NE(imBufAlloc(device_, kWidth, kHeight, 1, 8, location, &id), 0u) << LastText();
        EXPECT_EQ(imBufFree(device_, id), 0) << LastText();
        return id;
    };
    for (uint32_t thread : {kThread, own}) {
        SCOPED_TRACE(thread);
        // A freed destination in either memory, and a freed grab control buffer: the grab is
        // posted, its sync object ends at once and the wait brings the refusal.
        const uint32_t sync = libsandbox::HeldSyncObject(thread);
        const uint32_t grabs[][2] = {{freed(kBoardMemory), 0}, {freed(kHostDma), 0}, {kept, freed(kBoardMemory)}};
        for (const auto& [destination, options] : grabs) {
            const uint64_t started = Engine().framesStarted();
            EXPECT_EQ(imDigGrab(thread, 0, camera_, destination, 1, options, sync), 0);
            EXPECT_EQ(imSyncHost(thread, sync, kDone), static_cast<int32_t>(kDone));
            libsandbox::ExpectError(-1, "Invalid buffer ID", "DigGrab");
            EXPECT_EQ(ThreadError(thread), std::make_pair(-1, std::string("Invalid buffer ID")));
            EXPECT_EQ(Engine().framesStarted(), started) << "nothing was started";
        }
        imSyncFree(thread, sync);
    }
    EXPECT_EQ(imThrFree(own), 0);

    // A copy from a freed buffer, and one into it, likewise.
    const uint32_t sync = Sync();
    const uint32_t gone = freed(kBoardMemory);
    for (const auto& [from, to] : {std::make_pair(gone, kept), std::make_pair(kept, gone)}) {
        EXPECT_EQ(imBufCopyPCI(device_, from, to, 0, sync), 0);
        EXPECT_EQ(imSyncHost(kThread, sync, kDone), static_cast<int32_t>(kDone));
        libsandbox::ExpectError(-1, "Invalid buffer ID", "BufCopyPCI");
        EXPECT_EQ(ThreadError(kThread).first, -1);
    }
    imSyncFree(kThread, sync);
    ExpectIdle();
    ASSERT_EQ(Grab(kept, 1), static_cast<int32_t>(kDone)) << LastText();
}

TEST_F(HostGrabTest, ASecondFreeOfAnObjectIsReportedAsAnUnknownId)
{
    box_.write("cam.dcf", CameraFile({}));
    // A second free the node answers leaves its error in the thread's record too; one
    // refused before it is posted (a sync object's) leaves the record as it was.
    const auto twice = [](const char* what, auto free, uint32_t id, bool refusedBeforePosting = false) {
        SCOPED_TRACE(what);
        EXPECT_EQ(free(kThread, id), 0);
        EXPECT_EQ(ThreadError(kThread).first, 0) << "the first free";
        libsandbox::ExpectNoError();
        EXPECT_EQ(free(kThread, id), IM_ERR_INVALID_BUFFER) << "the second free";
        EXPECT_EQ(ThreadError(kThread), refusedBeforePosting ? std::make_pair(0, std::string())
                                                             : std::make_pair(-1, std::string("Invalid buffer ID")));
        libsandbox::ExpectError(-1, "Invalid buffer ID", std::string(what));
    };
    uint32_t camera = 0, digitizer = 0, sync = 0;
    ASSERT_NE(imCamAlloc(kThread, "cam", 1, &camera), 0u) << LastText();
    // A camera's second free is caught by the caller's library, before the node sees it,
    // once the node has freed it (its thread's waiting call follows the posted free).
    EXPECT_EQ(imCamFree(kThread, camera), 0);
    EXPECT_EQ(ThreadError(kThread).first, 0) << "the first free";
    EXPECT_EQ(imCamFree(kThread, camera), IM_ERR_INVALID_BUFFER) << "the second free";
    libsandbox::ExpectError(-1, "Invalid buffer ID", "imCamFree");
    EXPECT_EQ(ThreadError(kThread).first, 0) << "the node saw one free";
    ASSERT_NE(imDigAlloc(kThread, 0, 0, 0, &digitizer), 0u) << LastText();
    // A digitizer stays listed once its last user has freed it: a second free is no error.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(imDigFree(kThread, digitizer), 0) << i;
    EXPECT_EQ(ThreadError(kThread).first, 0);
    libsandbox::ExpectNoError();
    ASSERT_NE(imSyncAlloc(kThread, &sync), 0u) << LastText();
    twice("SyncFree", imSyncFree, sync, true);

    // A thread object's second free names a thread that is no more.
    uint32_t thread = 0;
    ASSERT_NE(imThrAlloc(device_, 0, &thread), 0u) << LastText();
    EXPECT_EQ(imThrFree(thread), 0);
    EXPECT_EQ(imThrFree(thread), IM_ERR_INVALID_THREAD) << "refused at once";
    EXPECT_EQ(imThrGetError(kThread, 1, nullptr), 0) << "the node's own thread answers after both";
    EXPECT_EQ(imAppGetError(0, nullptr), -10);
    EXPECT_EQ(LastText(), "Invalid thread ID");
    imAppGetError(1, nullptr);
}

// Thread objects are not limited to a table of 64: 100 on one node each answer a command.
// (Each takes two of the task kernel's 256 ports, which bound a node near 125.)
TEST_F(HostGrabTest, AHundredThreadObjectsLiveOnOneNode)
{
    std::vector<uint32_t> threads;
    for (int i = 0; i < 100; ++i) {
        uint32_t thread = 0;
        ASSERT_NE(imThrAlloc(device_, 0, &thread), 0u) << "object " << i << ": " << LastText();
        threads.push_back(thread);
    }
    for (uint32_t thread : threads) EXPECT_EQ(imThrGetError(thread, 1, nullptr), 0);
    for (uint32_t thread : threads) EXPECT_EQ(imThrFree(thread), 0);
    libsandbox::ExpectNoError();
}

// A one-frame grab into board memory halted at each moment of its life, as a program
// grabbing from two thread objects makes it: a grab into host memory on the other thread
// object before it, imThrHalt(IM_HALT_NOW) on the grab's own.  The grab ends (its sync
// object at 50, with no error or the halt's), its channels are given back, and the next
// grab on the other thread object and on the same one each run to their end.  The
// moment is reached by waiting for the simulated engine's state; a frame that moves on
// meanwhile only moves the halt to a later moment, whose end is the same.
enum class Moment { BeforeProgrammed, RightAfterTheGrab, Armed, MidFrame, AtItsEnd };

class HaltGrabTest : public HostGrabTest {
protected:
    // A sync object that stays at 50 once reached.
    static uint32_t NewSync(uint32_t thread) { return libsandbox::HeldSyncObject(thread); }
    // Lets the machine run until `reached` holds or a few frames have passed.
    static void WaitFor(const std::function<bool()>& reached)
    {
        for (int i = 0; i < 500 && !reached(); ++i) Sim().advance(kFramePeriod / 50);
    }
    // A one-frame grab on `thread` that must run to its end without error.
    void GrabsToItsEnd(uint32_t thread, uint32_t destination, const char* what)
    {
        SCOPED_TRACE(what);
        const uint32_t sync = NewSync(thread);
        const uint64_t started = Engine().framesStarted();
        ASSERT_EQ(imDigGrab(thread, 0, camera_, destination, 1, 0, sync), 0) << LastText();
        EXPECT_EQ(imSyncHost(thread, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
        EXPECT_EQ(imSyncGetError(thread, sync, 1, nullptr), 0);
        EXPECT_GT(Engine().framesStarted(), started) << "its frame was grabbed";
        EXPECT_EQ(imSyncFree(thread, sync), 0);
    }
};

class HaltMomentTest : public HaltGrabTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(HaltMomentTest, AHaltedOneFrameGrabEndsAndTheNextGrabsOnEitherThreadObjectRun)
{
    UseCamera({});
    const uint32_t host = Buffer(kWidth, kHeight, 1, 8, kHostDma);
    const uint32_t board = Buffer(kWidth, kHeight, 1, 8, kBoardMemory);
    uint32_t other = 0, own = 0;
    ASSERT_NE(imThrAlloc(device_, 0, &other), 0u) << LastText();
    ASSERT_NE(imThrAlloc(device_, 0, &own), 0u) << LastText();
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        GrabsToItsEnd(other, host, "the grab into host memory before");

        // The halted grab.  Before it is programmed: its thread object still waits for a
        // gate that opens after the halt was posted.
        const uint32_t sync = NewSync(own);
        const uint32_t gate = NewSync(kThread);
        if (GetParam() == Moment::BeforeProgrammed) {
            ASSERT_EQ(imSyncThread(own, gate, kDone), 0);
        }
        const uint64_t written = Engine().framesWritten();
        ASSERT_EQ(imDigGrab(own, 0, camera_, board, 1, 0, sync), 0) << LastText();
        switch (GetParam()) {
        case Moment::BeforeProgrammed:
        case Moment::RightAfterTheGrab:
            break;
        case Moment::Armed:
            WaitFor([] { return Engine().armed(); });
            break;
        case Moment::MidFrame:
            WaitFor([] { return Engine().inFlight(); });
            break;
        case Moment::AtItsEnd:
            WaitFor([written] { return Engine().framesWritten() > written; });
            break;
        }
        EXPECT_EQ(imThrHalt(own, IM_HALT_NOW), 0) << LastText();
        if (GetParam() == Moment::BeforeProgrammed) {
            EXPECT_EQ(imSyncControl(kThread, gate, IM_SYNC_STATE, kDone), 0);
        }
        EXPECT_EQ(imSyncHost(own, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
        char text[128] = {};
        const int32_t error = imSyncGetError(own, sync, 5, text);
        if (error != 0) {
            EXPECT_EQ(error, IM_ERR_HALTED) << "the halt's outcome or none";
            EXPECT_STREQ(text, "Function halted by imThrHalt()");
        }
        EXPECT_EQ(imSyncFree(own, sync), 0);
        EXPECT_EQ(imSyncFree(kThread, gate), 0);
        imThrGetError(own, 1, nullptr);
        imAppGetError(1, nullptr);

        GrabsToItsEnd(other, board, "the next grab on the other thread object");
        GrabsToItsEnd(own, board, "the next grab on the same thread object");
        EXPECT_EQ(Orlo().reg(kOrloSectionWord) & 0xF000u, 0u) << "every grab channel given back";
    }
    ExpectIdle();
    EXPECT_EQ(imThrFree(other), 0);
    EXPECT_EQ(imThrFree(own), 0);
    libsandbox::ExpectNoError();
}

std::string MomentName(const ::testing::TestParamInfo<Moment>& info)
{
    static const char* const kNames[] = {"BeforeProgrammed", "RightAfterTheGrab", "Armed", "MidFrame", "AtItsEnd"};
    return kNames[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Moments, HaltMomentTest,
                         ::testing::Values(Moment::BeforeProgrammed, Moment::RightAfterTheGrab, Moment::Armed,
                                           Moment::MidFrame, Moment::AtItsEnd),
                         MomentName);

// A halt of each mode on a thread object that runs no grab: the halt is served, and the
// grabs that follow on that thread object run to their end, each with its own frame, so
// nothing the halt counted for the thread outlives it.
class HaltModeTest : public HaltGrabTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(HaltModeTest, AHaltOfAThreadWithoutAGrabLeavesItsNextGrabsToRun)
{
    UseCamera({});
    const uint32_t board = Buffer(kWidth, kHeight, 1, 8, kBoardMemory);
    uint32_t own = 0;
    ASSERT_NE(imThrAlloc(device_, 0, &own), 0u) << LastText();
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(imThrHalt(own, GetParam()), 0) << LastText();
        GrabsToItsEnd(own, board, "the first grab after the halt");
        GrabsToItsEnd(own, board, "the second grab after the halt");
    }
    ExpectIdle();
    EXPECT_EQ(imThrFree(own), 0);
    libsandbox::ExpectNoError();
}

INSTANTIATE_TEST_SUITE_P(Modes, HaltModeTest, ::testing::Values(IM_HALT_NOW, IM_HALT_END_OF_GRAB, IM_HALT_NOW_QUIET),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(info.param == IM_HALT_NOW          ? "Now"
                                                : info.param == IM_HALT_END_OF_GRAB ? "EndOfGrab"
                                                                                    : "NowQuiet");
                         });

}  // namespace
