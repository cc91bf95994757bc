// The Orlo's grab-list engine on the virtual clock: a hand-built list grabs a frame in two
// blocks into the halves of a temporary buffer and hands each block to the VM list engine,
// which copies it into host DMA memory; the command form, jumps and the terminator; a
// list looping over frames; a wait held until the library stops the list; the idle
// control; stray list addresses and targets.
#include "boardsim.h"
#include "device.h"
#include "hwaccess.h"
#include "irqwait.h"
#include "regmap/driver_requests.h"
#include "regmap/orlo_regs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace boardsim;
using boardtest::InterruptWords;
using boardtest::Join;
using boardtest::SourceWords;

namespace {

constexpr double kPeriod = 0.001;                                   // 1 ms frames
constexpr uint32_t kMemoryFirst = kPrimaryMemoryTop - 0x400000;     // PCI address of memory byte 0
constexpr uint32_t kHalfA = 0x1000, kHalfB = 0x2000;                // temporary buffer halves
constexpr uint32_t kWidth = 64, kHeight = 8, kBlockLines = 4;
constexpr uint32_t kGrabListAt = 0x0, kVmListA = 0x400, kVmListB = 0x600, kImage = 0x1000;   // host offsets
constexpr uint32_t kSend = 0x404;                                   // board to host, one transfer
constexpr uint32_t kEnd = 255;
constexpr uint32_t kVmTransferSource = 48;

using Entries = std::vector<std::pair<uint32_t, uint32_t>>;   // {value, target}

class SimGrabListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Topology t;
        t.clock = mode_;
        BoardSim::instance().configure(t);
        node_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(node_, kInvalidDevice);
        words_.reset(new InterruptWords(node_));
        ASSERT_TRUE(words_->enable(kGrabStartSourcePrimary));
        ASSERT_TRUE(words_->enable(kGrabEndSourcePrimary));
        regs_ = Map(kOrloRegisterOffset, kOrloRegisterSize);
        memory_ = Map(kMemoryFirst, 0x400000);
        host_ = BoardSim::instance().dmaRegionPhysical(0);
        BoardSim::instance().grabEngine(0).setFramePeriod(kPeriod);
        // An inverting LUT 1 (mode 0, palette 0), so a pixel shows it went through it.
        for (uint32_t e = 0; e < 256; ++e)
            for (int band = 0; band < 3; ++band)
                BoardSim::instance().grab(0).setLut(1, band, e, static_cast<uint8_t>(255 - e));
    }
    void TearDown() override
    {
        words_.reset();
        if (node_ != kInvalidDevice) DeviceClose(node_);
        BoardSim::instance().configure();
    }
    uint32_t Map(uint32_t offset, uint32_t size)
    {
        uint32_t request[5] = {0, 0x11, HLC_REGION_PRIMARY, size, offset};
        uint32_t bytes = 0;
        EXPECT_EQ(DeviceIoControl(node_, HLC_DRV_MAP, request, 20, request, 20, &bytes, nullptr), kDeviceDone);
        EXPECT_NE(request[0], 0u);
        return request[0];
    }
    void W(uint32_t offset, uint32_t value) { HwWrite32(regs_, offset, value); }
    // Points the grab-list engine at the list at bus address `at` and starts it.
    void StartList(uint32_t at)
    {
        W(kOrloGrabListPointer, at);
        W(kOrloGrabListControl, 3);
    }
    static uint32_t Reg(uint32_t offset) { return BoardSim::instance().orlo(0).reg(offset); }
    static GrabListView List() { return BoardSim::instance().grabList(0); }
    static GrabEngineView Engine() { return BoardSim::instance().grabEngine(0); }

    void HostList(uint32_t offset, const Entries& entries)
    {
        std::vector<uint32_t> words;
        for (const auto& [value, target] : entries) {
            words.push_back(value);
            words.push_back(target);
        }
        ASSERT_TRUE(BoardSim::instance().writePhysical(host_ + offset, words.data(), 4 * words.size()));
    }
    void BoardList(uint32_t offset, const Entries& entries)
    {
        for (const auto& [value, target] : entries) {
            HwWrite32(memory_, offset, value);
            HwWrite32(memory_, offset + 4, target);
            offset += 8;
        }
    }
    // A 64 x 8 raster, every line in the window, one 8-bit sample per pixel.
    void ProgramRaster()
    {
        W(kOrloGrabControl, kGrabControlStop);
        W(kOrloGrabControl, 0);
        W(kOrloGHTOTAL, kWidth - 2);
        W(kOrloGVTOTAL, kHeight - 1);
        W(kOrloGHWSTART, 0);
        W(kOrloGHWSTOP, kWidth - 1);
        W(kOrloGHSCLNG, 0);
        W(kOrloGVSCLNG, 0);
        W(kOrloGPIXFMT, 0x008);
        W(kOrloGDWRTMSK, 0xFFFFFF);
        W(kOrloGLPITCH, kWidth);
    }
    // One block: the window lines and the half that takes them; the first block arms the
    // frame, a later one hands the previous block's copy to the VM list engine; then the
    // wait for the window's last line.
    static Entries Block(uint32_t first, uint32_t half, uint32_t previousCopy)
    {
        Entries e = {{first, kOrloGVWSTART},
                     {first + kBlockLines - 1, kOrloGVWSTOP},
                     {kMemoryFirst + half, kOrloGFSTART},
                     {kInterruptGrabStart | kInterruptGrabEnd, kOrloInterruptClear}};
        if (previousCopy) {
            e.push_back({previousCopy, kOrloVmListPointer});
            e.push_back({3, kOrloVmListControl});
        } else {
            e.push_back({kGrabControlSingle, kOrloGrabControl});
        }
        e.push_back({3, kOrloGrabListControl});
        return e;
    }
    // The copy of one block from its half to its lines of the host image, ended as given.
    Entries Copy(uint32_t half, uint32_t line, std::pair<uint32_t, uint32_t> end) const
    {
        const uint32_t host = host_ + kImage + line * kWidth;
        return {{kMemoryFirst + half, kOrloVmBoardStart},
                {kWidth, kOrloVmBoardPitch},
                {host & 0x7FFFFFF, kOrloVmHostStart},
                {(host >> 26) & 62, kOrloVmHostPage},
                {kWidth, kOrloVmHostPitch},
                {0, kOrloVmFormat},
                {0, kOrloVmHStart},
                {kWidth - 1, kOrloVmHStop},
                {0, kOrloVmVStart},
                {kBlockLines - 1, kOrloVmLastLine},
                {kSend, kOrloVtControl},
                {3, kOrloVmListControl},
                end};
    }
    // The frame's two blocks, the last copy, the end of grab; then the list's end, or a
    // jump back to its start for the next frame.
    void FrameLists(bool loop)
    {
        Entries grab = {{kHeight - 1, kOrloGVTOTAL}};
        for (const Entries& block : {Block(0, kHalfA, 0), Block(kBlockLines, kHalfB, host_ + kVmListA)})
            grab.insert(grab.end(), block.begin(), block.end());
        grab.push_back({host_ + kVmListB, kOrloVmListPointer});
        grab.push_back({3, kOrloVmListControl});
        grab.push_back({kInterruptGrabEnd, kOrloInterruptSet});
        grab.push_back(loop ? std::make_pair(host_ + kGrabListAt, kOrloGrabListPointer) : std::make_pair(0u, kEnd));
        HostList(kGrabListAt, grab);
        HostList(kVmListA, Copy(kHalfA, 0, {0, kOrloVmListControl}));
        HostList(kVmListB, Copy(kHalfB, kBlockLines, {1, kEnd}));
    }
    std::vector<uint8_t> HostImage() const
    {
        std::vector<uint8_t> out(kWidth * kHeight);
        EXPECT_TRUE(BoardSim::instance().readPhysical(host_ + kImage, out.data(), kWidth * kHeight));
        return out;
    }
    // Pixels of the image that differ from the inverted pattern of camera frame n.
    static int Mismatches(const std::vector<uint8_t>& image, uint64_t frame)
    {
        const std::vector<uint16_t> p = Engine().patternBlock(frame, 0, kWidth, kHeight);
        int bad = 0;
        for (size_t i = 0; i < image.size(); ++i)
            if (image[i] != static_cast<uint8_t>(255 - (p[i] & 0xFF))) ++bad;
        return bad;
    }
    // The frame lists looping over frames, started, and the clock advanced by `step` until
    // `frames` frames have begun (or 100 steps have passed).
    void LoopFrames(uint64_t frames, double step)
    {
        ProgramRaster();
        FrameLists(true);
        StartList(host_ + kGrabListAt);
        for (int i = 0; i < 100 && Engine().framesStarted() < frames; ++i) BoardSim::instance().advance(step);
    }
    // The start and end words delivered, without the transfer engine's.
    std::vector<uint32_t> GrabWords()
    {
        std::vector<uint32_t> words = words_->take();
        const std::vector<uint32_t> transfer = SourceWords(kVmTransferSource);
        words.erase(std::remove_if(words.begin(), words.end(),
                                   [&](uint32_t w) { return w == transfer[0] || w == transfer[1]; }),
                    words.end());
        return words;
    }

    ClockMode mode_ = ClockMode::Virtual;
    DeviceHandle node_ = kInvalidDevice;
    std::unique_ptr<InterruptWords> words_;
    uint32_t regs_ = 0, memory_ = 0, host_ = 0;
};

TEST_F(SimGrabListTest, TwoBlocksOfOneFrameReachHostMemoryThroughTheTemporaryHalves)
{
    BoardSim& sim = BoardSim::instance();
    ProgramRaster();
    FrameLists(false);
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u) << "idle before the start";
    StartList(host_ + kGrabListAt);
    EXPECT_EQ(List().entriesPlayed(), 0u) << "nothing runs inside the write";
    EXPECT_TRUE(List().running());

    sim.advance(0.005);
    sim.runUntilIdle();
    EXPECT_FALSE(List().running());
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u) << "idle after the end";
    EXPECT_EQ(Reg(kOrloVmListControl), 0u) << "the VM list reads 0 after its copy";
    EXPECT_EQ(List().entriesPlayed(), 18u);
    EXPECT_EQ(List().waits(), 2u);
    EXPECT_EQ(Reg(kOrloGrabListPointer), host_ + kGrabListAt + 18 * 8);

    // One camera frame, its blocks in the two halves and in the host image.
    EXPECT_EQ(Engine().framesStarted(), 1u);
    EXPECT_EQ(Engine().framesWritten(), 1u);
    const uint64_t frame = static_cast<uint64_t>(Engine().lastFrame());
    EXPECT_EQ(Mismatches(HostImage(), frame), 0);
    std::vector<uint8_t> half(kWidth * kBlockLines);
    ASSERT_TRUE(sim.orlo(0).readMemory(kHalfB, half.data(), half.size()));
    const std::vector<uint8_t> image = HostImage();
    EXPECT_TRUE(std::equal(half.begin(), half.end(), image.begin() + kWidth * kBlockLines));
    EXPECT_EQ(sim.vmTransfer(0).transfers(), 2u);
    EXPECT_EQ(sim.vmTransfer(0).bytesMoved(), uint64_t{kWidth} * kHeight);

    // The last window's end sets bit 13 here and in 0x2800 (the list cleared bit 12 with
    // the block); the start source comes with the frame, the end source from the list.
    EXPECT_EQ(Reg(kOrloInterruptSet) & (kInterruptGrabStart | kInterruptGrabEnd), kInterruptGrabEnd);
    EXPECT_EQ(Reg(kOrloBlockStatus) & kBlockStatusEnd, kBlockStatusEnd);
    EXPECT_EQ(GrabWords(), Join({SourceWords(kGrabStartSourcePrimary), SourceWords(kGrabEndSourcePrimary)}));
    EXPECT_EQ(sim.strayAccesses(), 0u);
    EXPECT_EQ(Engine().strayBytes(), 0u);
}

TEST_F(SimGrabListTest, AListLoopingOverFramesRaisesTheEndOfEachFrame)
{
    BoardSim& sim = BoardSim::instance();
    LoopFrames(3, 0.0005);
    ASSERT_GE(Engine().framesStarted(), 3u);
    EXPECT_GE(Engine().framesWritten(), 2u);
    const std::vector<uint32_t> frame = Join({SourceWords(kGrabStartSourcePrimary), SourceWords(kGrabEndSourcePrimary)});
    const std::vector<uint32_t> words = GrabWords();
    ASSERT_GE(words.size(), 2 * frame.size());
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 4), frame);
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 4, words.begin() + 8), frame);

    // The library stops it: no end source for the frame under way.
    W(kOrloGrabListControl, 0);
    EXPECT_FALSE(List().running());
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u);
    W(kOrloGrabControl, kGrabControlStop);
    sim.runUntilIdle();
    for (uint32_t w : GrabWords()) EXPECT_NE(w, SourceWords(kGrabEndSourcePrimary)[1]);
    EXPECT_EQ(sim.strayAccesses(), 0u);
}

// The halt of a host grab stops only the list: the frame the list was placing, and one it
// had armed, go with it at once, so the engine reads idle and raises nothing more.
TEST_F(SimGrabListTest, StoppingALoopingListMidFrameDropsItsFrame)
{
    BoardSim& sim = BoardSim::instance();
    LoopFrames(2, 0.0001);
    ASSERT_EQ(Engine().framesStarted(), 2u);
    sim.advance(kPeriod / 4);
    ASSERT_TRUE(Engine().inFlight());
    ASSERT_NE(Reg(kOrloGrabStatus) & kGrabStatusInFlight, 0u);
    const uint64_t written = Engine().framesWritten();
    GrabWords();

    W(kOrloGrabListControl, 0);
    EXPECT_FALSE(List().running());
    EXPECT_FALSE(Engine().inFlight());
    EXPECT_FALSE(Engine().armed());
    EXPECT_EQ(Reg(kOrloGrabStatus) & (kGrabStatusInFlight | kGrabStatusArmed), 0u);
    EXPECT_EQ(Engine().framesAborted(), 1u);

    sim.advance(10 * kPeriod);
    sim.runUntilIdle();
    EXPECT_EQ(Engine().framesStarted(), 2u) << "no frame after the stop";
    EXPECT_EQ(Engine().framesWritten(), written);
    EXPECT_TRUE(GrabWords().empty()) << "neither a start nor an end after the stop";
    EXPECT_EQ(sim.strayAccesses(), 0u);
}

TEST_F(SimGrabListTest, CommandFormJumpsAndTheTerminatorInBoardMemory)
{
    BoardSim& sim = BoardSim::instance();
    const uint32_t first = 0x3000, second = 0x3100;
    BoardList(first, {{0x111, kListCommandBit | kOrloGC1FOFF}, {kMemoryFirst + second, kListCommandBit | kOrloGrabListPointer}});
    BoardList(second, {{0x222, kOrloGC2FOFF},
                       {0x34, kListCommandBit | (kListPortBase + 16 * 4)},   // module register 4, low byte
                       {0, kListCommandBit | kOrloGrabListControl},
                       {0x333, kOrloGC3FOFF}});
    StartList(kMemoryFirst + first);
    sim.runUntilIdle();
    EXPECT_EQ(Reg(kOrloGC1FOFF), 0x111u);
    EXPECT_EQ(Reg(kOrloGC2FOFF), 0x222u);
    EXPECT_EQ(sim.grab(0).reg(4) & 0xFF, 0x34u);
    EXPECT_EQ(Reg(kOrloGC3FOFF), 0u) << "nothing after the terminator";
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u);
    EXPECT_EQ(Reg(kOrloGrabListPointer), kMemoryFirst + second + 24);
    EXPECT_EQ(List().entriesPlayed(), 5u);
    EXPECT_TRUE(GrabWords().empty()) << "no block, no frame";
    EXPECT_EQ(sim.strayAccesses(), 0u);
}

TEST_F(SimGrabListTest, AWaitWithNothingArmedHoldsUntilTheLibraryStopsIt)
{
    BoardSim& sim = BoardSim::instance();
    HostList(kGrabListAt, {{3, kOrloGrabListControl}, {0x444, kOrloGC1FOFF}, {0, kEnd}});
    StartList(host_ + kGrabListAt);
    sim.advance(0.01);
    EXPECT_TRUE(List().running());
    EXPECT_TRUE(List().waiting());
    EXPECT_NE(Reg(kOrloGrabListControl), 0u) << "busy while it waits";
    EXPECT_EQ(Reg(kOrloGC1FOFF), 0u);
    W(kOrloGrabListControl, 0);
    sim.runUntilIdle();
    EXPECT_FALSE(List().running());
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u);
    EXPECT_EQ(Reg(kOrloGC1FOFF), 0u) << "a stopped list plays nothing more";
}

// While the list runs its entries command the engine: a stop pulse and a single-frame
// command the library writes to the grab control before the list has played, and again
// while the frame is in flight, neither stop nor arm anything of their own, and the frame
// still arrives whole, once.
TEST_F(SimGrabListTest, TheLibrarysCommandsWhileTheListRunsActOnNothing)
{
    BoardSim& sim = BoardSim::instance();
    ProgramRaster();
    FrameLists(false);
    StartList(host_ + kGrabListAt);
    auto commands = [this] {
        W(kOrloGrabControl, kGrabControlStop);
        W(kOrloGrabControl, kGrabControlSingle);
    };
    commands();
    sim.advance(kPeriod * 1.5);
    EXPECT_TRUE(Engine().inFlight()) << "the list's frame";
    commands();
    sim.advance(0.005);
    sim.runUntilIdle();
    EXPECT_FALSE(List().running());
    EXPECT_EQ(Engine().framesStarted(), 1u);
    EXPECT_EQ(Engine().framesWritten(), 1u);
    EXPECT_FALSE(Engine().armed()) << "no frame of the library's waits";
    EXPECT_EQ(Mismatches(HostImage(), static_cast<uint64_t>(Engine().lastFrame())), 0);
}

TEST_F(SimGrabListTest, StrayListAddressesAndTargetsAreRecordedNotFollowed)
{
    BoardSim& sim = BoardSim::instance();
    // Nothing answers at this bus address: one stray access, and the list stops.
    StartList(0x20000000u);
    sim.runUntilIdle();
    EXPECT_EQ(sim.strayAccesses(), 1u);
    EXPECT_EQ(List().strays(), 1u);
    EXPECT_FALSE(List().running());
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u);

    // A target that is no register is skipped; the list goes on to its end.
    HostList(kGrabListAt, {{1, 0x12345678u}, {0x555, kOrloGC1FOFF}, {0, kEnd}});
    StartList(host_ + kGrabListAt);
    sim.runUntilIdle();
    EXPECT_EQ(sim.strayAccesses(), 2u);
    EXPECT_EQ(Reg(kOrloGC1FOFF), 0x555u);
    EXPECT_EQ(Reg(kOrloGrabListControl), 0u);

    // A VM list at a bad address stops without a copy.
    HostList(kGrabListAt, {{0x20000000u, kOrloVmListPointer}, {3, kOrloVmListControl}, {0, kEnd}});
    StartList(host_ + kGrabListAt);
    sim.runUntilIdle();
    EXPECT_EQ(sim.vmTransfer(0).transfers(), 0u);
    EXPECT_EQ(sim.vmTransfer(0).strayBytes(), 1u);
    EXPECT_EQ(Reg(kOrloVmListControl), 0u);
}

// A VM list kicked while a copy started by a direct write of the timing control still
// runs starts once that copy ends, although no list of its own follows it.
TEST_F(SimGrabListTest, AVmListKickedWhileADirectCopyRunsStartsWhenThatCopyEnds)
{
    BoardSim& sim = BoardSim::instance();
    for (uint32_t i = 0; i < kWidth * kBlockLines; i += 4) HwWrite32(memory_, kHalfA + i, 0x01020304u + i);
    HostList(kVmListA, Copy(kHalfA, 0, {0, kOrloVmListControl}));
    HostList(kGrabListAt, {{host_ + kVmListA, kOrloVmListPointer}, {3, kOrloVmListControl}, {0, kEnd}});
    sim.vmTransfer(0).setNeverEnds(true);
    W(kOrloVtControl, kSend);
    ASSERT_TRUE(sim.vmTransfer(0).busy());
    StartList(host_ + kGrabListAt);
    sim.runUntilIdle();
    EXPECT_FALSE(List().running());
    EXPECT_EQ(sim.vmTransfer(0).transfers(), 0u) << "the kicked list waits for the running copy";

    sim.vmTransfer(0).setNeverEnds(false);
    sim.runUntilIdle();
    EXPECT_EQ(sim.vmTransfer(0).transfers(), 2u);
    EXPECT_EQ(Reg(kOrloVmListControl), 0u);
    std::vector<uint8_t> half(kWidth * kBlockLines);
    ASSERT_TRUE(sim.orlo(0).readMemory(kHalfA, half.data(), half.size()));
    const std::vector<uint8_t> image = HostImage();
    EXPECT_TRUE(std::equal(half.begin(), half.end(), image.begin())) << "the list's copy of the block";
}

} // namespace

class SimGrabListFreeRunningTest : public SimGrabListTest {
protected:
    SimGrabListFreeRunningTest() { mode_ = ClockMode::FreeRunning; }
};

// A frame of a slow camera (0.5 s) in three blocks: lines 0-3 end 31 ms into the frame,
// lines 8-11 92 ms in and lines 20-23 185 ms in.  After the first two the list only
// places the next block, so the machine's thread does not wake for them; it wakes when the
// third ends, whose list raises the end, runs the two before it at their own times (their
// copies too), and the end comes then, not with the frame's end at 500 ms.
TEST_F(SimGrabListFreeRunningTest, BlocksAfterWhichTheListOnlyPlacesTheNextRunWithTheLastAtTheirOwnTimes)
{
    constexpr double kSlowPeriod = 0.5;
    constexpr uint32_t kVmListC = 0x800;
    constexpr uint32_t kFirstLines[3] = {0, 8, 20};
    BoardSim& sim = BoardSim::instance();
    sim.setEventLogging(true);
    Engine().setFramePeriod(kSlowPeriod);
    ProgramRaster();
    W(kOrloGVTOTAL, 63);
    Entries grab = {{63, kOrloGVTOTAL}};
    for (const Entries& block : {Block(kFirstLines[0], kHalfA, 0), Block(kFirstLines[1], kHalfB, host_ + kVmListA),
                                 Block(kFirstLines[2], kHalfA, host_ + kVmListB)})
        grab.insert(grab.end(), block.begin(), block.end());
    grab.insert(grab.end(), {{host_ + kVmListC, kOrloVmListPointer},
                             {3, kOrloVmListControl},
                             {kInterruptGrabEnd, kOrloInterruptSet},
                             {0, kEnd}});
    HostList(kGrabListAt, grab);
    HostList(kVmListA, Copy(kHalfA, 0, {0, kOrloVmListControl}));
    HostList(kVmListB, Copy(kHalfB, kBlockLines, {0, kOrloVmListControl}));
    HostList(kVmListC, Copy(kHalfA, 2 * kBlockLines, {1, kEnd}));
    StartList(host_ + kGrabListAt);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Engine().framesStarted() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Engine().framesStarted(), 1u);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(started + std::chrono::milliseconds(110));   // two blocks due, the third not
    const double looked = sim.now();
    EXPECT_EQ(List().waits(), 1u) << "the list went on after a quiet block: the machine's thread woke for it";
    EXPECT_EQ(sim.vmTransfer(0).transfers(), 0u);
    std::this_thread::sleep_until(started + std::chrono::milliseconds(330));   // the third is done, the frame not
    const double lookedAgain = sim.now();
    EXPECT_FALSE(List().running()) << "the machine's thread did not wake when the third block ended";

    while ((List().running() || Engine().framesWritten() == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(List().running());
    ASSERT_EQ(Engine().framesWritten(), 1u);
    std::vector<double> blocks, copies, raised, ends;
    for (const FiredEvent& e : sim.events()) {
        if (e.name == "primary grab block board 0") blocks.push_back(e.seconds);
        if (e.name == "primary transfer") copies.push_back(e.seconds);
        if (e.name == "primary grab end raised board 0") raised.push_back(e.seconds);
        if (e.name == "primary grab end board 0") ends.push_back(e.seconds);
    }
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_EQ(copies.size(), 3u);
    ASSERT_EQ(raised.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    // The log holds the machine's time; the library's clock stands apart from it by this.
    const double machineBehind = Engine().lastFrameEndSeconds() - ends[0];
    ASSERT_LT(looked - machineBehind, blocks[2]) << "the test looked after the third block was due";
    ASSERT_LT(lookedAgain - machineBehind, ends[0]) << "the test looked after the frame's end";
    EXPECT_LT(copies[0], blocks[1]) << "the first block's copy ran when the thread woke, not when the block ended";
    EXPECT_LT(copies[1], blocks[2]) << "the second block's copy ran when the thread woke";
    EXPECT_DOUBLE_EQ(raised[0], blocks[2]) << "the end is raised at the third block's end";
    std::vector<uint8_t> image(kWidth * 3 * kBlockLines);
    ASSERT_TRUE(sim.readPhysical(host_ + kImage, image.data(), static_cast<uint32_t>(image.size())));
    const std::vector<uint16_t> pattern =
        Engine().patternBlock(static_cast<uint64_t>(Engine().lastFrame()), 0, kWidth, 24);
    int bad = 0;
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < kWidth * kBlockLines; ++i)
            if (image[k * kWidth * kBlockLines + i] !=
                static_cast<uint8_t>(255 - (pattern[kFirstLines[k] * kWidth + i] & 0xFF)))
                ++bad;
    EXPECT_EQ(bad, 0) << "each block's lines in the host image";
    EXPECT_EQ(GrabWords(), Join({SourceWords(kGrabStartSourcePrimary), SourceWords(kGrabEndSourcePrimary)}));
}
