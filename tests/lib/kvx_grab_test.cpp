// Grabs on a second-family grab module as a program makes them: a second-family camera file
// through imCamAlloc (which downloads it), imDigGrab into board memory (and, where the two
// run alike, into a display heap), and every pixel read back with imBufGet, compared with
// the simulated camera's pattern through the module's input LUT; decimation, single frames
// in a row, an interlaced frame, a grab of several frames, continuous grabs halted, a host
// memory destination refused; after each grab nothing is left running on the board.
// Only hlclib.h and libhlclib.so are used, plus the simulator's inspection calls.
#include "grabcounts.h"
#include "kvxgrabfixture.h"

namespace {

class KvxGrabTest : public KvxGrabFixture {
protected:
    KvxGrabTest() : KvxGrabFixture("hlckvxgrab", false) {}
};

// The grabs that run alike into board memory, where the primary Orlo places the blocks, and
// into a display heap of a board that runs its own screen, where the display Orlo does.
class KvxGrabDestinationTest : public KvxGrabFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    KvxGrabDestinationTest() : KvxGrabFixture("hlckvxdest", GetParam() != kBoardMemory) {}
    uint32_t Destination() { return Buffer(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(BoardAndDisplayMemory, KvxGrabDestinationTest, ::testing::Values(kBoardMemory, kDisplayHeap4M),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == kBoardMemory ? "Board" : "Display");
                         });

TEST_F(KvxGrabTest, ASingleFrameReachesBoardMemoryExactlyThroughTheDownloadedRamp)
{
    ASSERT_NE(Camera(), 0u);
    for (uint32_t e = 0; e < 256; e += 51)
        EXPECT_EQ(Kvx().lut(0, e), static_cast<int>(e)) << "the download loads the identity ramp";
    const uint32_t destination = Buffer(kBoardMemory);
    ASSERT_NE(destination, 0u);
    Sync();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, 1, 0, sync_), 0) << LastText();
    ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(imThrGetError(kThread, 0, nullptr), 0) << LastText();
    // Done only once the module digitised the whole frame and the Orlo took every block.
    EXPECT_EQ(Kvx().framesDigitised(0), 1u);
    EXPECT_EQ(Kvx().blocksDigitised(0), 20u) << "480 lines in blocks of 24";
    EXPECT_EQ(Kvx().blocksTaken(), 20u);
    ExpectFrame(destination, 0, Same);
    // Nothing more runs afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Kvx().framesDigitised(0), 1u);
    EXPECT_EQ(Kvx().blocksTaken(), 20u);
    ExpectNothingArmed();
}

// The sync object of a grab ends with the frame counter the end of grab hands it: the last
// line of the frame's window (start 0, 480 lines), after a sequence too.
TEST_F(KvxGrabTest, TheSyncObjectEndsWithTheLastLineOfTheFramesWindow)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Buffer(kBoardMemory);
    ASSERT_NE(destination, 0u);
    Sync();
    for (uint32_t count : {1u, 3u}) {
        ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, count, 0, sync_), 0) << LastText();
        ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
        EXPECT_EQ(imSyncHost(kThread, sync_, IM_OSB_ASK_COUNT), static_cast<int32_t>(kHeight - 1)) << count;
        EXPECT_EQ(imSyncControl(kThread, sync_, IM_SYNC_STATE, IM_OSB_NEW), 0);
    }
}

TEST_F(KvxGrabTest, AnInvertingLutIsWhatTheDestinationReceives)
{
    ASSERT_NE(Camera(), 0u);
    // A LUT buffer of the caller replaces the ramp: inverted.
    const uint32_t lut = Buffer(kHostDma, 256, 1);
    ASSERT_NE(lut, 0u);
    std::vector<uint8_t> inverted(256);
    for (uint32_t e = 0; e < 256; ++e) inverted[e] = static_cast<uint8_t>(255 - e);
    ASSERT_EQ(imBufPut(device_, lut, inverted.data()), 0) << LastText();
    // Control 30005 names the camera's LUT buffer; the grab's download loads it.
    ASSERT_EQ(imCamControl(kThread, camera_, 30005, lut), 0) << LastText();

    const uint32_t destination = Buffer(kBoardMemory);
    Sync();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, 1, 0, sync_), 0) << LastText();
    ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    for (uint32_t e = 0; e < 256; e += 51) EXPECT_EQ(Kvx().lut(0, e), static_cast<int>(255 - e)) << e;
    ExpectFrame(destination, 0, Inverted);
    ExpectNothingArmed();
}

TEST_P(KvxGrabDestinationTest, AnInterlacedFrameArrivesWithItsFieldsInterleaved)
{
    ASSERT_NE(Camera({{"DESCRIPTION_INFO_MODE", 1}}), 0u);
    const uint32_t destination = Destination();
    Sync();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, 1, 0, sync_), 0) << LastText();
    ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(Kvx().reg(0x50) & 0x200, 0x200) << "BTC_DFULL_0 bit 9: two fields";
    EXPECT_EQ(Kvx().framesDigitised(0), 1u);
    ExpectFrame(destination, 0, Same);
    ExpectNothingArmed();
}

// Decimation takes every second or third line of the frame, whichever block it lies in.
TEST_F(KvxGrabTest, DecimationByTwoAndThreeTakesEveryNthLineAndPixel)
{
    ASSERT_NE(Camera(), 0u);
    for (uint32_t vdec : {2u, 3u}) {
        SCOPED_TRACE(vdec);
        Geometry g;
        g.width = kWidth / 2;
        g.height = kHeight / vdec;
        g.hdec = 2;
        g.vdec = vdec;
        const uint32_t destination = Buffer(kBoardMemory, g.width, g.height);
        ASSERT_NE(destination, 0u);
        const uint64_t frame = Kvx().framesDigitised(0);
        ASSERT_EQ(GrabWith(destination, {{10005, 2}, {10006, vdec}}), static_cast<int32_t>(kDone)) << LastText();
        EXPECT_EQ(Kvx().framesDigitised(0), frame + 1);
        ExpectFrame(destination, frame, Same, g);
        ExpectNothingArmed();
    }
}

// Blocks of 24 lines and a decimation of 5 from line 5: the grid carries over from block to
// block (lines 5 .. 20, then 25, 30 ..), so no line is taken twice or out of step.
TEST_F(KvxGrabTest, ADecimationThatDoesNotDivideTheBlockCarriesItsGridAcrossBlocks)
{
    ASSERT_NE(Camera(), 0u);
    Geometry g;
    g.y0 = 5;
    g.vdec = 5;
    g.height = 90;
    const uint32_t destination = Buffer(kBoardMemory, g.width, g.height);
    ASSERT_NE(destination, 0u);
    ASSERT_EQ(GrabWith(destination, {{10006, 5}, {10020, 5}, {10022, 5 + 5 * 90 - 1}}), static_cast<int32_t>(kDone))
        << LastText();
    ExpectFrame(destination, 0, Same, g);
    EXPECT_EQ(Kvx().blocksTaken(), 20u) << "every block of the frame is taken, in the window or not";
    ExpectNothingArmed();
}

// Interlaced and decimated by 2: every second line of each field, the fields interleaved.
TEST_F(KvxGrabTest, AnInterlacedFrameIsDecimatedFieldByField)
{
    ASSERT_NE(Camera({{"DESCRIPTION_INFO_MODE", 1}}), 0u);
    Geometry g;
    g.vdec = 2;
    g.height = kHeight / 2;
    g.interlaced = true;
    const uint32_t destination = Buffer(kBoardMemory, g.width, g.height);
    ASSERT_NE(destination, 0u);
    ASSERT_EQ(GrabWith(destination, {{10006, 2}}), static_cast<int32_t>(kDone)) << LastText();
    ExpectFrame(destination, 0, Same, g);
    ExpectNothingArmed();
}

TEST_P(KvxGrabDestinationTest, SingleFramesInARowEachEndAfterTheirOwnFrame)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Destination();
    Sync();
    for (uint64_t frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, 1, 0, sync_), 0) << LastText();
        ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << frame << ": " << LastText();
        EXPECT_EQ(Kvx().framesDigitised(0), frame + 1) << "reported done after its frame, not before";
        EXPECT_EQ(Kvx().blocksTaken(), 20u * (frame + 1));
        ExpectFrame(destination, frame, Same);
    }
    ExpectNothingArmed();
}

// A grab of three frames: the module digitises exactly three, the sync object reaches its
// end after the third, and the destination holds the last one.
TEST_P(KvxGrabDestinationTest, AGrabOfThreeFramesEndsAfterTheThird)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Destination();
    Sync();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, 3, 0, sync_), 0) << LastText();
    ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(imThrGetError(kThread, 0, nullptr), 0) << LastText();
    ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); })) << "the module stops after the third frame";
    EXPECT_EQ(Kvx().framesDigitised(0), 3u);
    EXPECT_EQ(Kvx().blocksTaken(), 60u);
    ExpectFrame(destination, 2, Same);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Kvx().framesDigitised(0), 3u) << "nothing runs afterwards";
    ExpectNothingArmed();

    // The next grab of two frames starts afresh.
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, 2, 0, sync_), 0) << LastText();
    ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); }));
    EXPECT_EQ(Kvx().framesDigitised(0), 5u);
    ExpectFrame(destination, 4, Same);
    ExpectNothingArmed();

    // A continuous grab after them still starts, and ends with its halt.
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, static_cast<uint32_t>(-1), 0, sync_), 0) << LastText();
    ASSERT_TRUE(WaitFor([] { return Kvx().framesDigitised(0) >= 7; }));
    EXPECT_EQ(imThrHalt(kThread, 2), 0) << LastText();
    EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); }));
    ExpectNothingArmed();
}

TEST_P(KvxGrabDestinationTest, AContinuousGrabRunsUntilTheHaltStopsTheModuleAndTheNextGrabStartsAfresh)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Destination();
    Sync();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, static_cast<uint32_t>(-1), 0, sync_), 0) << LastText();
    ASSERT_TRUE(WaitFor([] { return Kvx().framesDigitised(0) >= 2; })) << "frames follow each other";
    EXPECT_TRUE(Kvx().grabActive(0));
    // Every block digitised goes to the destination (the last one a moment after).
    EXPECT_TRUE(WaitFor([] { return Kvx().blocksTaken() >= 40; })) << Kvx().blocksTaken();
    EXPECT_EQ(imThrHalt(kThread, 1), 0) << LastText();
    EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); })) << "the abort stops the channel";
    const uint64_t blocks = Kvx().blocksDigitised(0);
    const uint64_t taken = Kvx().blocksTaken();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Kvx().blocksDigitised(0), blocks) << "no block after the halt";
    EXPECT_EQ(Kvx().blocksTaken(), taken);
    ExpectNothingArmed();

    // The lists halted mid-frame are not where the next grab begins: its frame arrives whole.
    // (The module numbers the frames it completes; the aborted one's number comes again.)
    const uint64_t frame = Kvx().framesDigitised(0);
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, 1, 0, sync_), 0) << LastText();
    ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(Kvx().framesDigitised(0), frame + 1) << "reported done after its frame, not before";
    ExpectFrame(destination, frame, Same);
    ExpectNothingArmed();
}

TEST_P(KvxGrabDestinationTest, AHaltAtTheEndLetsTheContinuousGrabFinishItsFrameWhole)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Destination();
    Sync();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, static_cast<uint32_t>(-1), 0, sync_), 0) << LastText();
    ASSERT_TRUE(WaitFor([] { return Kvx().framesDigitised(0) >= 1; }));
    EXPECT_EQ(imThrHalt(kThread, 2), 0) << LastText();
    EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); }));
    EXPECT_EQ(Kvx().blocksDigitised(0) % 20, 0u) << "no frame cut short";
    EXPECT_EQ(Kvx().blocksTaken(), Kvx().blocksDigitised(0));
    ExpectFrame(destination, Kvx().framesDigitised(0) - 1, Same);
    ExpectNothingArmed();
}

TEST_F(KvxGrabTest, AHostMemoryDestinationIsRefusedAndNothingStarts)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Buffer(kHostDma);
    ASSERT_NE(destination, 0u);
    Sync();
    imAppGetError(1, nullptr);
    imDigGrab(kThread, 0, camera_, destination, 1, 0, sync_);
    EXPECT_EQ(imThrGetError(kThread, 0, nullptr), -14) << LastText();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Kvx().blocksDigitised(0), 0u) << "the module was not started";
    ExpectNothingArmed();
}

// A grab in its phases as other nodes send them (the digitizer's, then the Orlo's) programs
// the module and the Orlo as one whole grab does, and its frame arrives.
class KvxGrabPhasesTest : public KvxGrabFixture, public ::testing::WithParamInterface<bool> {
protected:
    KvxGrabPhasesTest() : KvxGrabFixture("hlckvxphase", false) {}
};
INSTANTIATE_TEST_SUITE_P(WholeAndInPhases, KvxGrabPhasesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DigitizerThenOrlo" : "Whole");
                         });

TEST_P(KvxGrabPhasesTest, TheRegistersAndTheFrameAreThoseOfOneWholeGrab)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Buffer(kBoardMemory);
    Sync();
    Sim().clearTrace();
    Sim().setTracing(true);
    if (GetParam()) {
        ASSERT_EQ(SendPhase(kThread, destination, 1, sync_, 1), 0) << LastText();
        EXPECT_EQ(ModuleWrites(0x238).size(), 1u) << "the digitizer phase downloads the camera";
        EXPECT_TRUE(ModuleWrites(0x308).empty()) << "and starts nothing";
        ASSERT_EQ(SendPhase(kThread, destination, 1, sync_, 2), 0) << LastText();
    } else {
        ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, 1, 0, sync_), 0) << LastText();
    }
    ASSERT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    Sim().setTracing(false);
    // One download; the buffer controller takes 20 blocks of 24 lines of 640 bytes; the
    // channel starts for a single frame.
    EXPECT_EQ(ModuleWrites(0x238).size(), 1u);
    using W = std::vector<uint32_t>;
    EXPECT_EQ(ModuleWrites(0x18), W{1});
    EXPECT_EQ(ModuleWrites(0x30), W{158});
    EXPECT_EQ(ModuleWrites(0x40), W{23});
    EXPECT_EQ(ModuleWrites(0x48), W{19});
    EXPECT_EQ(ModuleWrites(0x50), W{19});
    EXPECT_EQ(ModuleWrites(0x60), W{1});
    EXPECT_EQ(ModuleWrites(0x308), W{0x8});
    // The Orlo takes the grab's image (line pitch 640, the pixel format of one 8-bit byte),
    // then the idle grab set (0x100, 0x160) and the idle grab control.
    EXPECT_EQ(OrloWrites(0x2850), (W{640, 0x100}));
    EXPECT_EQ(OrloWrites(0x1828), (W{0x8, 0x160}));
    ASSERT_FALSE(OrloWrites(0x1830).empty());
    EXPECT_EQ(OrloWrites(0x1830).back(), 0xCD381Au);
    EXPECT_EQ(Kvx().framesDigitised(0), 1u);
    ExpectFrame(destination, 0, Same);
    ExpectNothingArmed();
}

// The digitizer phase of a camera never loaded takes over the record of the camera loaded on
// the digitizer before it.
TEST_F(KvxGrabTest, TheDigitizerPhaseOfACameraNeverLoadedTakesOverTheLoadedCamerasRecord)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t loaded = camera_;
    const uint32_t destination = Buffer(kBoardMemory);
    ASSERT_EQ(GrabWith(destination, {}), static_cast<int32_t>(kDone)) << LastText();
    ASSERT_NE(Camera({{"DESCRIPTION_INFO_YSIZE", kHeight / 2}}), 0u);
    const auto height = [this] {
        int32_t value = 0;
        imCamInquire(kThread, camera_, IM_DIG_SIZE_Y, &value);
        return value;
    };
    ASSERT_EQ(height(), static_cast<int32_t>(kHeight / 2));
    ASSERT_EQ(SendPhase(kThread, destination, 1, sync_, 1), 0) << LastText();
    EXPECT_EQ(height(), static_cast<int32_t>(kHeight));
    EXPECT_EQ(imCamFree(kThread, loaded), 0);
}

// Two thread objects grab into one destination: the second grab (re-aimed) waits for the
// slot of the first, a continuous grab; a halt of its thread ends the wait with -13 and leaves the first
// grab running.  Once that one is halted too, the slot serves the next grab.
TEST_F(KvxGrabTest, AGrabQueuedOnTheSlotOfAContinuousGrabEndsWithItsHalt)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Buffer(kBoardMemory);
    Sync();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, static_cast<uint32_t>(-1), 0, sync_), 0) << LastText();
    ASSERT_TRUE(WaitFor([] { return Kvx().framesDigitised(0) >= 1; }));
    uint32_t other = 0;
    ASSERT_NE(imThrAlloc(device_, 0, &other), 0u) << LastText();
    const uint32_t sync = libsandbox::HeldSyncObject(other);
    // Re-aimed (field 10033 = 1): no download that would change the running channel.
    const uint32_t quick = libsandbox::ControlBuffer(device_, {{10033, 1}});
    buffers_.push_back(quick);
    ASSERT_EQ(imDigGrab(other, 0, camera_, destination, 1, quick, sync), 0) << LastText();
    EXPECT_EQ(imThrHalt(other, 1), 0) << LastText();
    EXPECT_EQ(imSyncHost(other, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(imThrGetError(other, 1, nullptr), IM_ERR_HALTED) << LastText();
    const uint64_t frames = Kvx().framesDigitised(0);
    EXPECT_TRUE(WaitFor([frames] { return Kvx().framesDigitised(0) > frames; })) << "the first grab goes on";
    EXPECT_EQ(Kvx().reg(0x308) & 0x2, 0x2) << "still continuous";

    EXPECT_EQ(imThrHalt(kThread, 1), 0) << LastText();
    EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); }));
    const uint64_t frame = Kvx().framesDigitised(0);
    ASSERT_EQ(imDigGrab(other, 0, camera_, destination, 1, 0, sync), 0) << LastText();
    EXPECT_EQ(imSyncHost(other, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(imThrGetError(other, 1, nullptr), 0) << LastText();
    EXPECT_EQ(Kvx().framesDigitised(0), frame + 1);
    ExpectFrame(destination, frame, Same);
    ExpectNothingArmed();
    EXPECT_EQ(imSyncFree(other, sync), 0);
    EXPECT_EQ(imThrFree(other), 0);
}

// Wait mode 1 (field 10027 = 1, or no grab control buffer): a grab into a display heap waits
// while the thread's grab of three frames into board memory runs, and then takes the next
// frame.
class KvxGrabWaitTest : public KvxGrabFixture, public ::testing::WithParamInterface<bool> {
protected:
    KvxGrabWaitTest() : KvxGrabFixture("hlckvxwait", true) {}
};
INSTANTIATE_TEST_SUITE_P(WaitModeOne, KvxGrabWaitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Field10027" : "NoControlBuffer");
                         });

TEST_P(KvxGrabWaitTest, AGrabIntoAnotherLocationWaitsForTheThreadsGrabToEnd)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t board = Buffer(kBoardMemory);
    const uint32_t heap = Buffer(kDisplayHeap4M);
    uint32_t options = 0;
    if (GetParam()) {
        options = libsandbox::ControlBuffer(device_, {{10027, 1}});
        buffers_.push_back(options);
    }
    Sync();
    const uint32_t second = libsandbox::HeldSyncObject(kThread);
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, board, 3, 0, sync_), 0) << LastText();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, heap, 1, options, second), 0) << LastText();
    EXPECT_EQ(imSyncHost(kThread, second, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(imThrGetError(kThread, 1, nullptr), 0) << LastText();
    ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); }));
    EXPECT_EQ(Kvx().framesDigitised(0), 4u);
    ExpectFrame(board, 2, Same);
    ExpectFrame(heap, 3, Same);
    ExpectNothingArmed();
    EXPECT_EQ(imSyncFree(kThread, second), 0);
}

// Every class of count on the second family: a number of frames ends after them, -1 runs
// until the halt, a count that names no number of frames is refused with
// -8 before the module starts; then another thread object grabs one whole frame at once.
class KvxGrabCountTest : public KvxGrabFixture, public ::testing::WithParamInterface<grabcounts::CountCase> {
protected:
    KvxGrabCountTest() : KvxGrabFixture("hlckvxcount", false) {}
};
INSTANTIATE_TEST_SUITE_P(Counts, KvxGrabCountTest, ::testing::ValuesIn(grabcounts::kCounts),
                         [](const ::testing::TestParamInfo<grabcounts::CountCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(KvxGrabCountTest, EachCountEndsAndAGrabOnAnotherThreadObjectRunsAtOnce)
{
    using grabcounts::Ends;
    const grabcounts::CountCase& c = GetParam();
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Buffer(kBoardMemory);
    Sync();
    imAppGetError(1, nullptr);
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, c.count, 0, sync_), 0) << LastText();
    switch (c.ends) {
    case Ends::Refused:
        EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone));
        libsandbox::ExpectError(IM_ERR_INVALID_PARAMETER, "Parameter invalid or unacceptable", "DigGrab");
        EXPECT_EQ(imThrGetError(kThread, 1, nullptr), IM_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Kvx().framesDigitised(0), 0u) << "the module was not started";
        break;
    case Ends::AfterItsFrames:
        EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
        EXPECT_EQ(imThrGetError(kThread, 1, nullptr), 0) << LastText();
        ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); })) << "the module stops after its frames";
        EXPECT_EQ(Kvx().framesDigitised(0), c.count);
        break;
    case Ends::AtTheHalt:
        ASSERT_TRUE(WaitFor([] { return Kvx().framesDigitised(0) >= 2; })) << "frames follow each other";
        EXPECT_EQ(imThrHalt(kThread, 1), 0) << LastText();
        EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
        ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); })) << "the halt stops the module";
        break;
    }
    ExpectNothingArmed();

    uint32_t other = 0;
    ASSERT_NE(imThrAlloc(device_, 0, &other), 0u) << LastText();
    const uint32_t sync = libsandbox::HeldSyncObject(other);
    const uint64_t frame = Kvx().framesDigitised(0);
    ASSERT_EQ(imDigGrab(other, 0, camera_, destination, 1, 0, sync), 0) << LastText();
    EXPECT_EQ(imSyncHost(other, sync, kDone), static_cast<int32_t>(kDone)) << LastText();
    EXPECT_EQ(imThrGetError(other, 1, nullptr), 0) << LastText();
    EXPECT_EQ(Kvx().framesDigitised(0), frame + 1);
    ExpectFrame(destination, frame, Same);
    ExpectNothingArmed();
    EXPECT_EQ(imSyncFree(other, sync), 0);
    EXPECT_EQ(imThrFree(other), 0);
    libsandbox::ExpectNoError();
}

} // namespace

namespace {

// A grab of many frames, or a continuous one, halted while its frames follow each other:
// until the halt its sync object stays started (the sequence neither ends nor loses its
// thread's count), the halt ends it, and the module digitises nothing afterwards.
struct HaltCase {
    const char* name;
    int32_t count;
    int32_t mode;
};
class KvxGrabHaltTest : public KvxGrabFixture, public ::testing::WithParamInterface<HaltCase> {
protected:
    KvxGrabHaltTest() : KvxGrabFixture("hlckvxhalt", false) {}
};
INSTANTIATE_TEST_SUITE_P(CountsAndModes, KvxGrabHaltTest,
                         ::testing::Values(HaltCase{"ContinuousNow", -1, 1}, HaltCase{"ContinuousAtEnd", -1, 2},
                                           HaltCase{"FiftyFramesNow", 50, 1}, HaltCase{"FiftyFramesAtEnd", 50, 2}),
                         [](const ::testing::TestParamInfo<HaltCase>& info) { return std::string(info.param.name); });

TEST_P(KvxGrabHaltTest, TheSequenceRunsUntilItsHaltAndTheHaltEndsIt)
{
    ASSERT_NE(Camera(), 0u);
    const uint32_t destination = Buffer(kBoardMemory);
    Sync();
    ASSERT_EQ(imDigGrab(kThread, 0, camera_, destination, static_cast<uint32_t>(GetParam().count), 0, sync_), 0)
        << LastText();
    ASSERT_TRUE(WaitFor([] { return Kvx().framesDigitised(0) >= 4; })) << "frames follow each other";
    EXPECT_EQ(imSyncHost(kThread, sync_, IM_OSB_ASK_STATE), IM_OSB_STARTED) << "the sequence still runs";
    EXPECT_EQ(imThrHalt(kThread, GetParam().mode), 0) << LastText();
    EXPECT_EQ(imSyncHost(kThread, sync_, kDone), static_cast<int32_t>(kDone)) << LastText();
    ASSERT_TRUE(WaitFor([] { return !Kvx().grabActive(0); })) << "the halt stops the module";
    EXPECT_LT(Kvx().framesDigitised(0), 20u);
    ExpectNothingArmed();
}

} // namespace
