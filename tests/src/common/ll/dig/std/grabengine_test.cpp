// Grab-engine programming: the register image of a grab without a camera, the grab control
// fields and their error texts, the pixel format and the window of a camera, and arming
// the engine on the simulated Orlo.
#include "grabengine.h"

#include "../../serve/intservertest.h"
#include "camwindow.h"
#include "bufchild.h"
#include "camdispatch.h"
#include "camuart.h"
#include "camrec.h"
#include "grab.h"
#include "grabevents.h"
#include "thread.h"

#include <array>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using inttest::kNode;

// Refusals that name an error number expect the message to be exactly this prefix followed by that
// number as text, such as the prefix plus "4" for a horizontal reduction of 17.
constexpr const char* kFieldText = "A non-buffer parameter was invalid or unacceptable, errno: ";

// A host node state whose communication time-out is the given one, in force while it lives.
class CommunicationTimeOut {
public:
    // Fills all eleven time-outs with 15 s and sets only entry 3, the communication time-out, to
    // the given value. It then points the node state's table at this array and installs that state
    // as imNodeSt until the destructor runs.
    explicit CommunicationTimeOut(double seconds)
    {
        timeouts_.fill(15.0);
        timeouts_[3] = seconds;
        global_.timeouts = timeouts_.data();
        imNodeSt = &global_;
    }
    // Copying is deleted: a copy's global_.timeouts would still point into the source's array, and
    // both destructors would restore imNodeSt.
    CommunicationTimeOut(const CommunicationTimeOut&) = delete;
    CommunicationTimeOut& operator=(const CommunicationTimeOut&) = delete;
    // Restores the pointer captured at construction. A scoped instance therefore limits the
    // changed time-out to its block, and nested instances unwind in reverse order.
    ~CommunicationTimeOut() { imNodeSt = saved_; }

private:
    std::array<double, 11> timeouts_{};
    _NODE_ST global_{};
    // Default member initializers run before the constructor body, so this captures the previous
    // imNodeSt before the body replaces it.
    _NODE_ST* const saved_ = imNodeSt;
};

class GrabEngineTest : public inttest::IntServerTest {
protected:
    void SetUp() override
    {
        inttest::IntServerTest::SetUp();
        // After a fatal failure in the base setup, record_ and the servers cannot be relied on, so
        // the rest of the setup is skipped.
        if (HasFatalFailure()) return;
        res_.node = kNode;
        res_.record = record_;
        res_.name = "DigGrab";
        args_.count = 1;
        p_.node = kNode;
        p_.res = &res_;
        p_.record = record_;
        p_.path = Header(0);
        p_.pathIndex = 0;
        p_.args = &args_;
        // The record is zeroed after allocation so that every slot a test does not set through
        // Info reads 0.
        cam_ = std::make_unique<_MP_CAM_ST_0>();
        std::memset(cam_.get(), 0, sizeof(_MP_CAM_ST_0));
    }
    void TearDown() override
    {
        // Frees the register image from NewImage; free(nullptr) does nothing for tests that never
        // made one.
        std::free(p_.work);
        p_.work = nullptr;
        inttest::IntServerTest::TearDown();
    }

    // Bands are laid out back to back from kBoardBase, each pitch * y bytes, and next_ advances
    // past them so later Dest calls never overlap. For example, with a pitch of 640 and y = 480,
    // one band takes 307200 (0x4B000) bytes, and the next buffer starts at kBoardBase + 0x4B000.
    _MP_BUF_ST* Dest(int32_t x, int32_t y, uint32_t bands = 1, uint32_t bits = 8)
    {
        // Descriptor only; the bands are placed at board addresses by hand (the engine only
        // computes with them).
        _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, x, y, bands, bits, kLocHostDma);
        EXPECT_NE(b, nullptr);
        // An allocation failure is recorded by the expectation above and reported to the caller as
        // null.
        if (!b) return nullptr;
        b->location = kLocSdram;
        for (uint32_t i = 0; i < bands; ++i) {
            b->bandTable[i].mapped = 0;
            b->bandTable[i].physical = kBoardBase + next_ + i * b->pitch * static_cast<uint32_t>(y);
        }
        next_ += bands * b->pitch * static_cast<uint32_t>(y);
        return b;
    }
    _MP_BUF_ST* Options(const std::vector<std::pair<uint32_t, double>>& fields)
    {
        // A 1 x 1 inline buffer serves only to carry the grab control fields. Each (key, value)
        // pair is stored with mp_buf_put_field, which must return 0.
        _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 1, 1, 1, 8, kLocInline);
        EXPECT_NE(b, nullptr);
        for (const auto& f : fields) EXPECT_EQ(mp_buf_put_field(b, f.first, f.second), 0);
        return b;
    }
    // Writes a raw value into the camera slot at a byte offset of the record.
    void Info(uint32_t offset, uint32_t value) { CamSlotAt(cam_.get(), offset)->value = value; }
    // A 640 x 480 monochrome 8-bit camera on channel 0.
    void MonoCamera()
    {
        Info(cam0::INFO_XSIZE, 640);
        Info(cam0::INFO_YSIZE, 480);
        Info(cam0::INFO_TYPE, 3);
        Info(cam0::INFO_CHANNEL, 0x10000);
        Info(cam0::INFO_XTAPSPERCH, 1);
        Info(cam0::INFO_YTAPSPERCH, 1);
        Info(cam0::INFO_XTAPSPERCHADJ, 1);
        Info(cam0::INFO_YTAPSPERCHADJ, 1);
        SetWindow640x480(cam_.get());
        // p_.cam is set last, so calls made before MonoCamera see a grab without a camera.
        p_.cam = cam_.get();
    }
    // The work area is read as 32-bit words; ImageReg picks one register out of it through
    // grbimg::Reg.
    uint32_t* Image() { return static_cast<uint32_t*>(p_.work); }
    uint32_t ImageReg(grbimg::GrabReg r) { return grbimg::Reg(Image(), r); }
    void NewImage()
    {
        std::free(p_.work);
        // Zeroed 4096 bytes, so any register that grbInitSh does not write reads 0. Any earlier
        // image is freed first, which lets a test build several images.
        p_.work = std::calloc(1, 4096);
    }
    // Returns an empty string when no error message is set, so it can be streamed after a failed
    // ASSERT.
    std::string Text() const { return res_.err.message ? res_.err.message : ""; }
    // A thread object whose grab the request counted, a sync object and a destination of
    // width x height in board memory, on a node whose standard module's events reach this
    // family; the servers started.  Returns the thread (null on failure).
    MP_THREAD_OBJ_ST* ArmedThread(int32_t width, int32_t height, uint32_t offset, uint32_t* sync)
    {
        // Returns before touching p_ if the thread cannot be made.
        MP_THREAD_OBJ_ST* thread = mpThrAlloc(nullptr, kNode, 0, nullptr);
        if (!thread) return nullptr;
        // A count of 1 and SDRAM location stand for the one grab the request counted. A completed
        // grab is expected to reset both to 0.
        thread->grab.count = 1;
        thread->grab.location = kLocSdram;
        p_.thread = &thread->server;
        p_.thrGrab = &thread->grab;
        *sync = NewSync();
        // The sync object's id travels in the buffer-pointer field as an integer handle.
        p_.sync = reinterpret_cast<_MP_BUF_ST*>(static_cast<uintptr_t>(*sync));
        p_.destination = Dest(width, height);
        // The band is moved to kPrimaryMemoryTop - 0x400000 + offset. The simulated board's
        // readMemory(offset) then reads the same bytes the engine writes.
        p_.destination->bandTable[0].physical = kPrimaryMemoryTop - 0x400000 + offset;
        (&record_->nodeState->nodeInfo)[kNodeInfoModuleType] = 1;
        // The servers start only after the thread, sync, destination and module type are in place.
        StartServers();
        return thread;
    }

    // First board address that Dest hands out.
    static constexpr uint32_t kBoardBase = 0x02000000;
    // Bytes already handed out by Dest in this test.
    uint32_t next_ = 0;
    MP_RESOURCE_ST res_{};
    MpGrabArgs args_{};
    DIGPARAM p_{};
    std::unique_ptr<_MP_CAM_ST_0> cam_;
};

// ---- register image --------------------------------------------------------------------

TEST_F(GrabEngineTest, WithoutACameraTheImageTakesTheFixedGrabControlAndTheDestinationsSize)
{
    p_.destination = Dest(320, 200);
    NewImage();
    // The expected sizes follow from the 320 x 200 destination: horizontal stop 320 and total 318
    // (width - 2), vertical stop 200 and total 199 (height - 1).
    grbInitSh(&p_, 0, kGrbDefault);
    // 276504 = 0x43818: bits 0, 6, 7 and 19 are clear already; bits 22-23 are added.
    EXPECT_EQ(ImageReg(grbimg::GRABCTRL), 0xC43818u);
    EXPECT_EQ(ImageReg(grbimg::GHTOTAL), 318u);
    EXPECT_EQ(ImageReg(grbimg::GHWSTOP), 320u);
    EXPECT_EQ(ImageReg(grbimg::GVTOTAL), 199u);
    EXPECT_EQ(ImageReg(grbimg::GVWSTOP), 200u);
    // Bits 4-7 of the VM restart word must hold 15.
    EXPECT_EQ((Image()[grbimg::kVmRestartWord] >> 4) & 0xF, 15u);
}

TEST_F(GrabEngineTest, ACameraImageTakesTheCamerasWindowAndClearsTheCommandBits)
{
    MonoCamera();
    Info(cam0::ORLOGREG_GRABCTRL, 0x800C7);   // stop, continuous, single, trigger bits, bit 19
    p_.destination = Dest(640, 480);
    NewImage();
    grbInitSh(&p_, 0, kGrbDefault);
    // 0x800C7 has bits 0, 1, 2, 6, 7 and 19 set. Clearing bits 0, 6, 7 and 19 leaves 0x6, and
    // adding bits 22-23 gives 0xC00006.
    EXPECT_EQ(ImageReg(grbimg::GRABCTRL), 0xC00006u);
    EXPECT_EQ(ImageReg(grbimg::GHWSTART), 16u);
    EXPECT_EQ(ImageReg(grbimg::GVWSTOP), 483u);
    EXPECT_EQ(ImageReg(grbimg::GHTOTAL), 798u);
}

// ---- grab control fields -------------------------------------------------------------------

TEST_F(GrabEngineTest, AnUnknownKeyIsSkippedAndTheReductionsReachTheScalingRegisters)
{
    MonoCamera();
    p_.destination = Dest(320, 240);
    // Key 4711 is not a grab control field, so the update must skip it rather than fail.
    // Reductions of 2 in both directions fit the 320 x 240 destination exactly.
    p_.options = Options({{4711, 1}, {10005, 2}, {10006, 2}});
    NewImage();
    grbInitSh(&p_, 0, kGrbDefault);
    int ready = 0;
    ASSERT_EQ(grbUpdtSh(&p_, &ready), 0) << Text();
    // A reduction of 2 shows up as 1 in the low nibble of each scaling register.
    EXPECT_EQ(ImageReg(grbimg::GHSCLNG) & 0xF, 1u);
    EXPECT_EQ(ImageReg(grbimg::GVSCLNG) & 0xF, 1u);
    // The whole 640 x 480 source reaches the half-size destination: no clipping.
    EXPECT_EQ(ImageReg(grbimg::GHWSTART), 16u);
    EXPECT_EQ(ImageReg(grbimg::GHWSTOP), 16u + 639u);
    EXPECT_EQ(ImageReg(grbimg::GVWSTOP), 4u + 479u);
}

TEST_F(GrabEngineTest, AWindowMovesTheCamerasStartAndStop)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    p_.options = Options({{10019, 100}, {10020, 50}, {10021, 419}, {10022, 249}});
    NewImage();
    grbInitSh(&p_, 0, kGrbDefault);
    int ready = 0;
    ASSERT_EQ(grbUpdtSh(&p_, &ready), 0) << Text();
    EXPECT_EQ(ImageReg(grbimg::GHWSTART), 116u);
    EXPECT_EQ(ImageReg(grbimg::GHWSTOP), 16u + 419u);
    EXPECT_EQ(ImageReg(grbimg::GVWSTART), 54u);
    EXPECT_EQ(ImageReg(grbimg::GVWSTOP), 4u + 249u);
    // Single frame: bit 2, not bit 1; the pitch is the destination's.
    EXPECT_EQ(ImageReg(grbimg::GRABCTRL) & 0x6u, 0x4u);
    // Only the low 26 bits of the line pitch register hold the pitch.
    EXPECT_EQ(ImageReg(grbimg::GLPITCH) & 0x3FFFFFF, p_.destination->pitch);
}

// ---- window --------------------------------------------------------------------------------

TEST_F(GrabEngineTest, AWindowWiderThanTheDestinationIsClippedToIt)
{
    MonoCamera();
    p_.destination = Dest(320, 480);
    NewImage();
    grbInitSh(&p_, 0, kGrbDefault);
    WININFO_ST win{};
    int clipped = 0;
    // The camera's 640 columns do not fit the 320-column destination. The window is clipped to
    // columns 0-319, the flag is set, and the columns count from 0 rather than from the camera's
    // start of 16.
    ASSERT_EQ(grbWindow(&p_, &win, &clipped), 0) << Text();
    EXPECT_EQ(clipped, 1);
    EXPECT_EQ(win.firstColumn, 0u);
    EXPECT_EQ(win.lastColumn, 319u);
    EXPECT_EQ(win.lastLine, 479u);
}

TEST_F(GrabEngineTest, ACameraWithoutTapsDoesNotDivideByZero)
{
    MonoCamera();
    // With zero taps per channel in both directions, the window must still span all 640 columns.
    Info(cam0::INFO_XTAPSPERCH, 0);
    Info(cam0::INFO_YTAPSPERCH, 0);
    p_.destination = Dest(640, 480);
    NewImage();
    grbInitSh(&p_, 0, kGrbDefault);
    WININFO_ST win{};
    int clipped = 0;
    ASSERT_EQ(grbWindow(&p_, &win, &clipped), 0) << Text();
    EXPECT_EQ(win.lastColumn, 639u);
}

// ---- refused fields ---------------------------------------------------------------------------

// Grab control fields the engine refuses: the grab is not ready, the error is `code` and,
// for a field that names its error number, the text ends with it.
struct FieldRefusal {
    const char* name;
    // When false, p_.cam stays null and the destination alone decides the sizes.
    bool monoCamera;  // else no camera
    int32_t width, height;
    std::vector<std::pair<uint32_t, double>> fields;
    int32_t code;
    // Null means only the error code is checked, not the message.
    const char* number;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const FieldRefusal& r, std::ostream* os) { *os << r.name; }

// In the camera cases: column 640 lies past the last source column 639; a first column of 200 lies
// after a last column of 100; and 640 is not a multiple of 3.
const FieldRefusal kFieldRefusals[] = {
    {"AHorizontalReductionOf17", false, 320, 200, {{10005, 17}}, HLC_ERR_INVALID_PARAMETER, "4"},
    {"Field10001", false, 320, 200, {{10001, 3}}, HLC_ERR_INVALID_PARAMETER, "2"},
    {"Field10006", false, 320, 200, {{10006, 0}}, HLC_ERR_INVALID_PARAMETER, "5"},
    {"Field10011", false, 320, 200, {{10011, 3}}, HLC_ERR_INVALID_PARAMETER, "6"},
    {"Field10024", false, 320, 200, {{10024, 1}}, HLC_ERR_INVALID_PARAMETER, "11"},
    {"Field10032", false, 320, 200, {{10032, -5}}, HLC_ERR_INVALID_PARAMETER, "16"},
    {"AWindowOutsideTheSource", true, 640, 480, {{10021, 640}}, HLC_ERR_INVALID_PARAMETER, nullptr},
    {"AReversedWindow", true, 640, 480, {{10019, 200}, {10021, 100}}, HLC_ERR_INVALID_PARAMETER, nullptr},
    {"AReductionThatDoesNotDivideTheWidth", true, 640, 480, {{10005, 3}}, HLC_ERR_INVALID_PARAMETER, nullptr},
    // The walk fills the window fields; the window itself then refuses.
    {"ALineOfFewerThanNineBytes", true, 640, 480, {{10021, 7}}, HLC_ERR_RESTRICTED, nullptr},
};

class GrabEngineRefusal : public GrabEngineTest, public testing::WithParamInterface<FieldRefusal> {};

TEST_P(GrabEngineRefusal, IsRefusedWithItsCodeAndErrorNumber)
{
    const FieldRefusal& r = GetParam();
    if (r.monoCamera) MonoCamera();
    p_.destination = Dest(r.width, r.height);
    p_.options = Options(r.fields);
    NewImage();
    grbInitSh(&p_, 0, kGrbDefault);
    // ready starts at 1, so the check below proves that a refusal clears it.
    int ready = 1;
    EXPECT_EQ(grbUpdtSh(&p_, &ready), -1);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(res_.err.code, r.code);
    if (r.number) {
        EXPECT_EQ(Text(), std::string(kFieldText) + r.number);
    }
}

// Each instantiation is named after its case, for example
// GrabEngine/GrabEngineRefusal.Field10024/…
INSTANTIATE_TEST_SUITE_P(GrabEngine, GrabEngineRefusal, testing::ValuesIn(kFieldRefusals),
                         [](const testing::TestParamInfo<FieldRefusal>& info) { return std::string(info.param.name); });

// ---- pixel format ----------------------------------------------------------------------------

TEST_F(GrabEngineTest, PixelFormatsOfMonochromeAndPlanarColourDestinations)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    NewImage();
    uint32_t fmt = 0;
    // The second argument selects channel 0 through the 0x10000 bit. The result is built into fmt.
    ASSERT_EQ(grbPixFormat(&p_, 0x10000, &fmt, 1), 0);
    EXPECT_EQ(fmt, 0x8u);   // one byte, channel 0, one sample

    p_.destination = Dest(640, 480, 3);
    fmt = 0;
    ASSERT_EQ(grbPixFormat(&p_, 0x10000, &fmt, 1), 0);
    EXPECT_EQ(fmt, 0x238u);   // planar: three samples, channel nibble 7

    // With the camera removed, the three-band destination alone sets the sample count, and the
    // channel mask 0x70000 selects all channels.
    p_.cam = nullptr;
    fmt = 0;
    ASSERT_EQ(grbPixFormat(&p_, 0x70000, &fmt, 1), 0);
    EXPECT_EQ(fmt, 0x278u);   // without a camera: samples = bands, all channels
}

TEST_F(GrabEngineTest, ATenBitCameraIntoEightBitsKeepsTheShiftSelection)
{
    MonoCamera();
    Info(cam0::INFO_BITSPERLOGCH, 10);
    p_.destination = Dest(640, 480);
    NewImage();
    // fmt enters with the 0x800 shift selection. A 10-bit camera keeps it and adds the 8-bit
    // destination's 0x8.
    uint32_t fmt = 0x800;
    ASSERT_EQ(grbPixFormat(&p_, 0x10000, &fmt, 1), 0);
    EXPECT_EQ(fmt, 0x808u);
    // An eight-bit camera has no bits to shift: the selection is refused.
    Info(cam0::INFO_BITSPERLOGCH, 8);
    fmt = 0x800;
    EXPECT_EQ(grbPixFormat(&p_, 0x10000, &fmt, 1), -1);
    EXPECT_EQ(res_.err.code, HLC_ERR_RESTRICTED);
}

TEST_F(GrabEngineTest, SampleModeOneSetsBitTenForItsTwoSamples)
{
    MonoCamera();
    Info(cam0::INFO_SAMPLEMODE, 1);
    // A one-band 16-bit destination takes both samples of sample mode 1 through channel mask
    // 0x30000. Only bits 0-2 and 8-10 are compared.
    p_.destination = Dest(640, 480, 1, 16);
    NewImage();
    uint32_t fmt = 0;
    ASSERT_EQ(grbPixFormat(&p_, 0x30000, &fmt, 1), 0) << Text();
    EXPECT_EQ(fmt & 0x707u, 0x501u);   // two bytes, two samples, bit 10
}

TEST_F(GrabEngineTest, AWidePixelInSeveralBandsIsRestricted)
{
    MonoCamera();
    // Two bands of 32-bit pixels, checked without a work image.
    p_.destination = Dest(64, 16, 2, 32);
    uint32_t fmt = 0;
    EXPECT_EQ(grbPixFormat(&p_, 0x10000, &fmt, 1), -1);
    EXPECT_EQ(res_.err.code, HLC_ERR_RESTRICTED);
}

// ---- arming the engine -------------------------------------------------------------------------

TEST_F(GrabEngineTest, AnIdleEngineIsArmedForOneFrameAndTheSlotHoldsTheGrab)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    // The sync object's id travels in the buffer field as an integer handle, as in ArmedThread.
    const uint32_t sync = NewSync();
    p_.sync = reinterpret_cast<_MP_BUF_ST*>(static_cast<uintptr_t>(sync));
    p_.grabMask = 0x10000;
    // Called just before the arming, so that Writes then lists the register writes of this call.
    Trace();
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    SERVINFO_ST* s = State(0);
    // One frame requested and one remaining; the slot's next words take the sync id and the grab's
    // channel bits.
    EXPECT_EQ(static_cast<int32_t>(s->slot(0, kSlotRemaining)), 1);
    EXPECT_EQ(static_cast<int32_t>(s->slot(0, kSlotRequested)), 1);
    EXPECT_EQ(s->slot(0, kSlotSyncNext), sync);
    EXPECT_EQ(s->slot(0, kSlotChannelBitsNext), 0x10000u);
    EXPECT_EQ(Sync(sync)->state, kSyncReady);
    const std::vector<uint32_t> controls = Writes(kOrloGrabControl);
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back() & 0x7u, 0x4u);   // armed for one frame, not stopped
    // The live start and stop columns hold the camera's 16 and 655 (= 16 + 639). The pitch
    // register's low 26 bits hold the destination's pitch.
    EXPECT_EQ(Reg(0x1810), 16u);
    EXPECT_EQ(Reg(0x1818), 655u);
    EXPECT_EQ(Reg(0x2850) & 0x3FFFFFF, p_.destination->pitch);
}

TEST_F(GrabEngineTest, ARunningEngineKeepsItsVmEngineAndLineBits)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    p_.options = Options({{10018, 15}});
    // A continuous grab runs: its grab control has bit 1 and line bits 20-21.
    SERVINFO_ST* s = State(0);
    intsrv::Set(s, kOrloGrabControl, 0x200002);
    Trace();
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    // Bit 26 must stay clear in every write of the grab control during the arming, not just in the
    // last one.
    for (uint32_t v : Writes(kOrloGrabControl)) EXPECT_EQ(v & (1u << 26), 0u) << std::hex << v;
    const std::vector<uint32_t> controls = Writes(kOrloGrabControl);
    ASSERT_FALSE(controls.empty());
    // The running grab's line bits 20-21 (0x200000) survive into the final control word.
    EXPECT_EQ(controls.back() & 0x300000u, 0x200000u);
}

TEST_F(GrabEngineTest, AHostDestinationWithACameraIsRestricted)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    // Dest set SDRAM; switching to host DMA memory with a camera set must be refused.
    p_.destination->location = kLocHostDma;
    EXPECT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), -1);
    EXPECT_EQ(res_.err.code, HLC_ERR_RESTRICTED);
}

TEST_F(GrabEngineTest, QuickReaimChangesOnlyTheFrameAddresses)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    // A full arming first sets up the window; the second call, with mode 1, must only re-aim.
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    const uint32_t hstop = Reg(0x1818);
    _MP_BUF_ST* other = Dest(640, 480);
    p_.destination = other;
    Trace();
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, 1), 0) << Text();
    // Neither the stop column nor the grab control at 0x1800 is written again, and the stop column
    // keeps its first value. Only the frame start at 0x2848 takes the new buffer's address,
    // compared on the low 26 bits.
    EXPECT_TRUE(Writes(0x1818).empty());
    EXPECT_TRUE(Writes(0x1800).empty());
    EXPECT_EQ(Reg(0x1818), hstop);
    const std::vector<uint32_t> starts = Writes(0x2848);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back() & 0x3FFFFFF, other->bandTable[0].physical & 0x3FFFFFF);
}

TEST_F(GrabEngineTest, QuickReaimOfOneFrameBehindAContinuousGrabTakesOnlyTheSingleFrameBit)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    SetReg(kOrloGrabControl, 0x2);   // a continuous grab's bit left in the live register
    Trace();
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, 1), 0) << Text();
    const std::vector<uint32_t> controls = Writes(kOrloGrabControl);
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back() & 0x6u, 0x4u) << "single frame (bit 2) without the continuous bit";
}

// ---- a frame through the simulated engine ------------------------------------------------------

TEST_F(GrabEngineTest, AnArmedGrabWritesTheFrameThroughTheLutIntoTheDestination)
{
    boardsim::BoardSim& sim = boardsim::BoardSim::instance();
    const boardsim::GrabEngineView engine = sim.grabEngine(0);
    // A 1 ms frame period and a 10 ms advance give room for several frames. Exactly one must be
    // written, because the grab is armed for one frame.
    engine.setFramePeriod(0.001);
    // LUTs 1 and 2 invert the low byte in all three bands (entry e gives 255 - (e & 0xFF)), so the
    // expected pixel is the inverted test pattern whichever LUT the engine uses.
    for (int lut = 1; lut <= 2; ++lut)
        for (int band = 0; band < 3; ++band)
            for (uint32_t e = 0; e < 1024; ++e) sim.grab(0).setLut(lut, band, e, static_cast<uint8_t>(255 - (e & 0xFF)));
    constexpr uint32_t kWidth = 64, kHeight = 8, kOffset = 0x1000;
    p_.destination = Dest(kWidth, kHeight);
    // Places the band where readMemory(kOffset) reads it back.
    p_.destination->bandTable[0].physical = kPrimaryMemoryTop - 0x400000 + kOffset;
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    sim.advance(0.01);
    ASSERT_EQ(engine.framesWritten(), 1u);
    const int64_t frame = engine.lastFrame();
    ASSERT_GE(frame, 0);
    std::vector<uint8_t> pixels(kWidth * kHeight);
    ASSERT_TRUE(sim.orlo(0).readMemory(kOffset, pixels.data(), static_cast<uint32_t>(pixels.size())));
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t want = static_cast<uint8_t>(255 - (engine.pattern(x, y, static_cast<uint64_t>(frame), 0) & 0xFF));
            // Only the first four wrong pixels are reported, to keep the output short; wrong still
            // counts them all.
            if (pixels[y * kWidth + x] != want && wrong++ < 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << int(pixels[y * kWidth + x]) << " want " << int(want);
        }
    EXPECT_EQ(wrong, 0);
    // No byte may be written outside the destination.
    EXPECT_EQ(engine.strayBytes(), 0u);
}

TEST_F(GrabEngineTest, ADecimatedCameraWindowTakesEverySecondPixelFromTheWindowStart)
{
    boardsim::BoardSim& sim = boardsim::BoardSim::instance();
    const boardsim::GrabEngineView engine = sim.grabEngine(0);
    engine.setFramePeriod(0.001);
    // An identity LUT on band 0, so pixels equal the pattern's low byte.
    for (uint32_t e = 0; e < 1024; ++e) sim.grab(0).setLut(1, 0, e, static_cast<uint8_t>(e & 0xFF));
    MonoCamera();
    constexpr uint32_t kWidth = 64, kHeight = 16, kOffset = 0x2000;
    p_.destination = Dest(kWidth, kHeight);
    p_.destination->bandTable[0].physical = kPrimaryMemoryTop - 0x400000 + kOffset;
    // Source window x 100-227, y 40-71, every second pixel and line.
    p_.options = Options({{10005, 2}, {10006, 2}, {10019, 100}, {10020, 40}, {10021, 227}, {10022, 71}});
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    sim.advance(0.01);
    ASSERT_EQ(engine.framesWritten(), 1u);
    const auto frame = static_cast<uint64_t>(engine.lastFrame());
    std::vector<uint8_t> pixels(kWidth * kHeight);
    ASSERT_TRUE(sim.orlo(0).readMemory(kOffset, pixels.data(), static_cast<uint32_t>(pixels.size())));
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Raster coordinates: the camera's window start (16, 4) plus the grab window.
            const uint8_t want = static_cast<uint8_t>(engine.pattern(16 + 100 + 2 * x, 4 + 40 + 2 * y, frame, 0) & 0xFF);
            if (pixels[y * kWidth + x] != want && wrong++ < 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << int(pixels[y * kWidth + x]) << " want " << int(want);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(engine.strayBytes(), 0u);
}

TEST_F(GrabEngineTest, TheServersCarryAnArmedGrabFromProgrammedToDoneAndTheThreadToIdle)
{
    boardsim::BoardSim& sim = boardsim::BoardSim::instance();
    sim.grabEngine(0).setFramePeriod(0.001);
    uint32_t sync = 0;
    MP_THREAD_OBJ_ST* thread = ArmedThread(64, 8, 0x3000, &sync);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    // The sync moves from ready to started to done only as the servers handle the start-of-grab
    // and end-of-grab signals.
    EXPECT_EQ(Sync(sync)->state, kSyncReady);
    sim.advance(0.01);
    Raise(kSignalStartOfGrab);
    EXPECT_EQ(Sync(sync)->state, kSyncStarted);
    Raise(kSignalEndOfGrab);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    // Done resets the thread's grab count and location to 0 and leaves the engine stopped.
    EXPECT_EQ(thread->grab.count, 0);
    EXPECT_EQ(thread->grab.location, 0u);
    EXPECT_EQ(Reg(kOrloGrabControl) & kGctlStop, kGctlStop);
    mp_thr_destroy(thread);
}

// Arming puts the window's end and the line step in the slot's next words, and the start of
// the grab moves them into place: the grab-line server then steps from the window's first
// line (10) by the rate (50) to line 60, within the window's last line (99).
TEST_F(GrabEngineTest, AfterTheStartOfAGrabTheGrabLineStepsThroughTheArmedWindow)
{
    MonoCamera();
    Info(cam0::INFO_YSIZE, 90);
    Info(cam0::ORLOGREG_GVWSTART, 10);
    Info(cam0::ORLOGREG_GVWSTOP, 99);
    uint32_t sync = 0;
    MP_THREAD_OBJ_ST* thread = ArmedThread(640, 90, 0x3000, &sync);
    ASSERT_NE(thread, nullptr);
    // 10026 at -1 asks for a line interrupt at the window start, and 10032 sets the step of 50
    // lines.
    p_.options = Options({{10026, -1}, {10032, 50}});
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    Raise(kSignalStartOfGrab);
    // The live grab line is set to the window's first line before the signal, so the server's step
    // can be seen as 10 + 50.
    SetReg(orloev::kGrabLine, 10);
    Raise(kSignalGrabLine);
    EXPECT_EQ(Reg(orloev::kGrabLine), 60u);
    // The thread is halted before it is destroyed, which ends its armed grab.
    mpPrvHalt(&thread->server, kHaltNow);
    mp_thr_destroy(thread);
}

TEST_F(GrabEngineTest, AContinuousGrabRunsUntilItsThreadIsHaltedAndThenEndsClean)
{
    boardsim::BoardSim& sim = boardsim::BoardSim::instance();
    sim.grabEngine(0).setFramePeriod(0.001);
    uint32_t sync = 0;
    MP_THREAD_OBJ_ST* thread = ArmedThread(64, 8, 0x4000, &sync);
    ASSERT_NE(thread, nullptr);
    // A count of -1 asks for a continuous grab.
    args_.count = -1;
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    EXPECT_EQ(Reg(kOrloGrabControl) & (kGctlContinuous | kGctlSingle | kGctlStop), kGctlContinuous);
    for (int frame = 0; frame < 3; ++frame) {
        // Each round advances 2 ms at a 1 ms frame period, then raises the start and the end of a
        // grab.
        sim.advance(0.002);
        Raise(kSignalStartOfGrab);
        Raise(kSignalEndOfGrab);
    }
    // While the grab runs, each end leaves the sync started and the thread's count at 1.
    EXPECT_EQ(Sync(sync)->state, kSyncStarted);
    EXPECT_EQ(thread->grab.count, 1);
    EXPECT_GE(sim.grabEngine(0).framesWritten(), 3u);

    mpPrvHalt(&thread->server, kHaltNow);
    // The halt clears the continuous bit, sets the stop bit and completes the sync.
    EXPECT_EQ(Reg(kOrloGrabControl) & (kGctlContinuous | kGctlStop), kGctlStop);
    EXPECT_EQ(Sync(sync)->state, kSyncDone);
    EXPECT_EQ(thread->grab.count, 0);
    EXPECT_EQ(thread->grab.location, 0u);
    const uint64_t written = sim.grabEngine(0).framesWritten();
    sim.advance(0.01);
    // At most one frame already under way may still land after the halt.
    EXPECT_LE(sim.grabEngine(0).framesWritten(), written + 1) << "the engine stopped";
    mp_thr_destroy(thread);
}

TEST_F(GrabEngineTest, ALineInterruptAtTheWindowStartOnACameraWithoutALineTotalTakesOneLinePerMillisecond)
{
    MonoCamera();
    // A 25 MHz pixel clock with the camera's line total cleared to 0.
    Info(cam0::INFO_PIXCLK, 25000000);
    CamSlotAt(cam_.get(), cam0::DIG_HTOTAL)->value = 0;
    p_.destination = Dest(640, 480);
    p_.options = Options({{10026, -1}});
    NewImage();
    grbInitSh(&p_, 0, kGrbDefault);
    int ready = 0;
    ASSERT_EQ(grbUpdtSh(&p_, &ready), 0) << Text();
    // Without a line total the rate falls back to one line per millisecond. The interrupt line is
    // 4, and the line kind word is 1.
    EXPECT_EQ(Image()[grbimg::kLinesPerMsWord], 1u);
    EXPECT_EQ(ImageReg(grbimg::GLNINT) & 0xFFFF, 4u);   // the camera's first window line
    EXPECT_EQ(Image()[grbimg::kLineKindWord], 1u);

    // With a line total the rate is the pixel clock over it.
    CamSlotAt(cam_.get(), cam0::DIG_HTOTAL)->value = 800;
    // The image is rebuilt from the changed camera before the update reads it again.
    grbInitSh(&p_, 0, kGrbDefault);
    ASSERT_EQ(grbUpdtSh(&p_, &ready), 0) << Text();
    EXPECT_EQ(Image()[grbimg::kLinesPerMsWord], 31u);   // 25e6 x 0.001 / 800 = 31.25
}

// Without a camera the rate comes from the digitizer's clock word (MHz) over the width.
TEST_F(GrabEngineTest, ALineInterruptAtTheWindowStartWithoutACameraTakesTheClockOverTheWidth)
{
    // The digitizer's clock word, in MHz, read when there is no camera.
    record_->nodeState->iniWords[1] = 33;
    p_.destination = Dest(640, 480);
    p_.options = Options({{10026, -1}});
    NewImage();
    grbInitSh(&p_, 0, kGrbDefault);
    int ready = 0;
    ASSERT_EQ(grbUpdtSh(&p_, &ready), 0) << Text();
    EXPECT_EQ(Image()[grbimg::kLinesPerMsWord], 51u);   // 33e6 x 0.001 / 640 = 51.6
}

// A request queued behind a grab that holds the slot waits for it however long that grab
// runs (here far past the communication time-out): the slot given back, the request arms
// it; a halt of the request's thread ends the wait instead, leaving engine and slot as they
// were.
TEST_F(GrabEngineTest, ARequestQueuedOnAHeldSlotWaitsForItUntilAHalt)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    // A bare thread whose pendingHalt the scheduled callback can raise.
    MP_THREAD_ST thread{};
    p_.thread = &thread;
    StartServers();
    SERVINFO_ST* s = State(0);
    const int32_t sema = static_cast<int32_t>(s->slot(0, kSlotDoneSema));
    ASSERT_EQ(TaskCheckSema(sema), 1);   // the earlier grab holds it
    // A communication time-out of 20 ms, which the earlier grab outlasts five times over.
    const CommunicationTimeOut timeOut(0.02);
    for (bool halt : {true, false}) {
        SCOPED_TRACE(halt ? "halted" : "given back");
        // Each pass resets the halt flag, marks the slot's request word with 7, and clears the
        // error, so each pass's outcome can be told apart.
        thread.pendingHalt = 0;
        s->slot(0, kSlotRequested) = 7;
        res_.err = _MSG_ERR_ST{};
        const double start = mp_time_clock(0.0);
        // After 0.1 s (five times the 20 ms time-out) the callback either raises the halt with a
        // release store or signals the slot's semaphore.
        boardsim::BoardSim::instance().after(0.1, "earlier grab", [&thread, sema, halt] {
            if (halt) __atomic_store_n(&thread.pendingHalt, 1, __ATOMIC_RELEASE);
            else TaskSignalSema(sema);
        });
        Trace();
        if (!halt) {
            EXPECT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
            // At least 0.1 s elapsed, so the call waited past the time-out. The armed request then
            // rewrites the slot's 7 to 1 and writes the grab control.
            EXPECT_GE(mp_time_clock(start), 0.1);
            EXPECT_EQ(s->slot(0, kSlotRequested), 1u);
            EXPECT_FALSE(Writes(kOrloGrabControl).empty());
            continue;
        }
        // The halted request fails with HLC_ERR_HALTED, writes no grab control and leaves the 7 in
        // the slot.
        EXPECT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), -1);
        EXPECT_EQ(res_.err.code, HLC_ERR_HALTED);
        EXPECT_GE(mp_time_clock(start), 0.1);
        EXPECT_TRUE(Writes(kOrloGrabControl).empty());
        EXPECT_EQ(s->slot(0, kSlotRequested), 7u);
        EXPECT_EQ(TaskValidateSema(sema) && TaskCheckSema(sema), false) << "the halted request gives nothing back";
    }
}

TEST_F(GrabEngineTest, ABusyGrabRegisterListEndsTheProgrammingWithATimeOutInsteadOfWaitingForEver)
{
    MonoCamera();
    StartServers();
    p_.destination = Dest(640, 480);
    // Holds the grab list busy for the whole wait.
    SetReg(kOrloGrabListControl, 1);
    double waited = 0;
    {
        // A communication time-out of 5 s: the list has that long to stop.
        const CommunicationTimeOut timeOut(5.0);
        // The clock is measured inside the scope, while the 5 s time-out is in force. The time-out
        // is restored when the scope ends.
        const double start = mp_time_clock(0.0);
        EXPECT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), -1);
        waited = mp_time_clock(start);
    }
    EXPECT_EQ(res_.err.code, HLC_ERR_TIMEOUT);
    EXPECT_GE(waited, 5.0);
    // The Orlo and slot 0's semaphore are free again for the next request.
    const int32_t sema = static_cast<int32_t>(State(0)->slot(0, kSlotDoneSema));
    ASSERT_TRUE(sema != 0 && sema != -1 && TaskValidateSema(sema));
    EXPECT_EQ(TaskCheckSema(sema), 1) << "the failed request gave the semaphore back";
    TaskSignalSema(sema);
    // Once the list is free and the error cleared, the same request must arm normally.
    SetReg(kOrloGrabListControl, 0);
    res_.err = _MSG_ERR_ST{};
    EXPECT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
}

TEST_F(GrabEngineTest, AHostDestinationWithoutThePathsTemporaryBuffersIsRestricted)
{
    // No camera is set, so this host destination is refused for lack of the path's temporary
    // buffers. The engine is left untouched: no grab control or frame start is written.
    p_.destination = Dest(64, 8);
    p_.destination->location = kLocHostDma;
    Trace();
    EXPECT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), -1);
    EXPECT_EQ(res_.err.code, HLC_ERR_RESTRICTED);
    EXPECT_TRUE(Writes(kOrloGrabControl).empty());
    EXPECT_TRUE(Writes(0x2848).empty());
}

TEST_F(GrabEngineTest, TheSlotStepsTheLineInterruptOnlyWhenOneIsRequested)
{
    MonoCamera();
    p_.destination = Dest(640, 480);
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    // A plain arming leaves the slot's rate and line mode at 0.
    EXPECT_EQ(State(0)->slot(0, kSlotLinesPerMs), 0u);
    EXPECT_EQ(State(0)->slot(0, kSlotLineMode), 0u);

    p_.options = Options({{10026, 10}, {10032, 3}});
    ASSERT_EQ(grbSetOrlo(&p_, 0x10000, kGrbDefault), 0) << Text();
    EXPECT_EQ(State(0)->slot(0, kSlotLinesPerMs), 3u);
    EXPECT_EQ(State(0)->slot(0, kSlotLineMode), 1u);
    // The next line is the camera's first window line plus the requested line: 4 + 10.
    EXPECT_EQ(State(0)->slot(0, kSlotLineNext), 4u + 10u);
}

}  // namespace
