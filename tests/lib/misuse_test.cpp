// Misuses of the calls as a program makes them, through hlclib.h and libhlclib.so only:
// each one's return value, the last-error record's code, text and function name, and the
// error hook agree on one error.  Ids of another kind than a call takes change nothing: the
// object they name still works afterwards.
#include "hlclib.h"
#include "hlclib_board.h"
#include "libsandbox.h"

#include "boardsim.h"
#include "regmap/service_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNode = 0x11;
constexpr int32_t kNoReturn = 0;   // what a row of a call without a result stands for
constexpr bool kFreed = true;
uint8_t g_data[65536];   // more than any buffer of the rows holds

using libsandbox::LastFunction;
using libsandbox::LastText;

// The codes the error hook was called with since the last clear.
std::vector<int32_t> g_hooked;
int32_t Hook(int32_t, int32_t code, uint32_t)
{
    g_hooked.push_back(code);
    return 0;
}

class Misuse;

struct Row {
    const char* name;
    // Prepares what the misuse needs, clears the record and the hook's codes and makes the
    // call; an id result stands for its value.
    std::function<int32_t(Misuse&)> call;
    int32_t returned;
    int32_t code;
    const char* text;
    const char* function;
    // Checks that the object the misuse named still works (none: nothing to check).
    std::function<void(Misuse&)> works = nullptr;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class Misuse : public ::testing::TestWithParam<Row> {
protected:
    // A node with the grab module, where cameras can be made.
    virtual bool WithGrabModule() const { return false; }
    void SetUp() override
    {
        sandbox_ = std::make_unique<libsandbox::Sandbox>("hlcmisuse");
        sandbox_->write("halcyra.ini", libsandbox::kOneBoard);
        if (WithGrabModule()) {
            sandbox_->useFpgaFile();
            boardsim::BoardSim::instance().configure(libsandbox::GrabModuleBoard());
        } else {
            boardsim::BoardSim::instance().configure();
        }
        ASSERT_NE(imDevAlloc(0, 0, 3, 0, &device_), 0u) << LastText();
        imAppCatchError(0, Hook, 0);
    }
    void TearDown() override
    {
        imAppCatchError(0, nullptr, 0);
        imAppGetError(1, nullptr);
        if (thread_) imThrFree(thread_);
        if (sync_) imSyncFree(Node(), sync_);
        if (camera_) imCamFree(Node(), camera_);
        if (device_) {
            EXPECT_EQ(imDevFree(device_), 0) << LastText();
        }
        for (int i = 0; i < 256 && mp_sys_node_resource_ptr(kNode); ++i) imDevFree(kNode << 16);
        sandbox_.reset();
        boardsim::BoardSim::instance().configure();
    }

public:
    uint32_t device() const { return device_; }
    uint32_t Node() const { return IM_THR_NODE(device_); }
    // The objects of each kind, made once; the record is cleared after.
    uint32_t Sync()
    {
        if (!sync_) { EXPECT_NE(imSyncAlloc(Node(), &sync_), 0u) << LastText(); }
        Clear();
        return sync_;
    }
    uint32_t Thread()
    {
        if (!thread_) { EXPECT_NE(imThrAlloc(device_, 0, &thread_), 0u) << LastText(); }
        Clear();
        return thread_;
    }
    uint32_t Camera()
    {
        const std::string text = libsandbox::StandardCameraFile(libsandbox::Camera640Lines(0x10000));
        if (!camera_) { EXPECT_NE(imCamAlloc(Node(), text.c_str(), IM_CAM_TEXT, &camera_), 0u) << LastText(); }
        Clear();
        return camera_;
    }
    uint32_t FreedThread()
    {
        uint32_t thread = 0;
        EXPECT_NE(imThrAlloc(device_, 0, &thread), 0u) << LastText();
        EXPECT_EQ(imThrFree(thread), 0);
        Clear();
        return thread;
    }
    std::string File(const char* name) const { return sandbox_->path(name); }
    // Every command posted before has been served, and its error filed.
    void Settle() { EXPECT_EQ(imDevInquire(device_, 3, nullptr), 1u); }
    void Clear()
    {
        Settle();
        imAppGetError(1, nullptr);
        g_hooked.clear();
    }
    // A 10 x 10 8-bit buffer, or one that has been freed; the record is cleared after.
    uint32_t Buffer(uint32_t location, bool freed = false)
    {
        const uint32_t id = imBufAlloc2d(device_, 10, 10, IM_UBYTE, location, nullptr);
        EXPECT_NE(id, 0u) << LastText();
        if (freed) {
            EXPECT_EQ(imBufFree(device_, id), 0) << LastText();
        }
        Clear();
        return id;
    }
    // Inline buffers that take the node's descriptor memory until not one more byte fits.
    void FillDescriptorMemory()
    {
        for (int32_t bytes : {4096, 512, 64, 1})
            for (uint32_t id; (id = imBufAlloc1d(device_, bytes, IM_UBYTE, IM_LOC_INLINE, nullptr)) != 0;)
                filling_.push_back(id);
    }
    void Unfill()
    {
        for (uint32_t id : filling_) imBufFree(device_, id);
        filling_.clear();
    }

private:
    std::unique_ptr<libsandbox::Sandbox> sandbox_;
    uint32_t device_ = 0;
    uint32_t sync_ = 0, thread_ = 0, camera_ = 0;
    std::vector<uint32_t> filling_;
};

void ExpectOneError(Misuse& m, const Row& row)
{
    const int32_t returned = row.call(m);
    EXPECT_EQ(returned, row.returned);
    EXPECT_EQ(imAppGetError(0, nullptr), row.code);
    EXPECT_EQ(LastText(), row.text);
    EXPECT_EQ(LastFunction(), row.function);
    EXPECT_EQ(g_hooked, std::vector<int32_t>{row.code}) << "the hook, once, with the record's code";
    if (row.works) {
        m.Clear();
        row.works(m);
        EXPECT_EQ(imAppGetError(0, nullptr), 0) << LastFunction() << ": " << LastText();
    }
}

TEST_P(Misuse, ReturnRecordAndHookCarryOneError)
{
    ExpectOneError(*this, GetParam());
}

// The same on a node with the grab module, and ids of every kind of object.
class WrongId : public Misuse {
protected:
    bool WithGrabModule() const override { return true; }
};

TEST_P(WrongId, IsRefusedWithItsErrorAndTheObjectStillWorks)
{
    ExpectOneError(*this, GetParam());
}

constexpr const char* kParameters = "Error in function parameters";
constexpr const char* kInvalidBuffer = "Invalid buffer ID";
constexpr const char* kAttribute = "Unacceptable buffer attribute (size, type, etc.)";
constexpr int32_t kBadParameter = IM_ERR_INVALID_PARAMETER, kBadBuffer = IM_ERR_INVALID_BUFFER,
                  kBadAttribute = IM_ERR_BUFFER_ATTRIBUTE, kTransferFailed = -1;

int32_t Id(uint32_t id) { return static_cast<int32_t>(id); }

INSTANTIATE_TEST_SUITE_P(
    Calls, Misuse,
    ::testing::Values(
        // Pixels: a freed buffer, a rectangle past the edge or left of it, no data: -1, with
        // the error in the record.
        Row{"Get2dOfAFreedBuffer",
            [](Misuse& m) { return imBufGet2d(m.device(), m.Buffer(IM_LOC_BOARD, kFreed), 0, 0, 2, 2, g_data); },
            kTransferFailed, kBadParameter, kParameters, "imBufGet2d"},
        Row{"Put2dPastTheEdge",
            [](Misuse& m) { return imBufPut2d(m.device(), m.Buffer(IM_LOC_HOST_DMA), 8, 0, 3, 2, g_data); },
            kTransferFailed, kBadParameter, kParameters, "imBufPut2d"},
        Row{"Put2dLeftOfTheBuffer",
            [](Misuse& m) { return imBufPut2d(m.device(), m.Buffer(IM_LOC_BOARD), -5, 0, 2, 2, g_data); },
            kTransferFailed, kBadParameter, kParameters, "imBufPut2d"},
        Row{"GetWithoutData", [](Misuse& m) { return imBufGet(m.device(), m.Buffer(IM_LOC_HOST_PAGED), nullptr); },
            kTransferFailed, kBadParameter, kParameters, "imBufGet"},
        Row{"Put1dOfAFreedBuffer",
            [](Misuse& m) { return imBufPut1d(m.device(), m.Buffer(IM_LOC_HOST_DMA, kFreed), 0, 4, g_data); },
            kTransferFailed, kBadParameter, kParameters, "imBufPut1d"},

        // Second frees: the host's own memory is refused at once (its descriptor is gone),
        // board memory by the node with the next command that waits.
        Row{"SecondFreeOfAHostDmaBuffer",
            [](Misuse& m) { return imBufFree(m.device(), m.Buffer(IM_LOC_HOST_DMA, kFreed)); }, kBadParameter,
            kBadParameter, kParameters, "imBufFree"},
        Row{"SecondFreeOfABoardBufferIsPosted",
            [](Misuse& m) {
                const int32_t posted = imBufFree(m.device(), m.Buffer(IM_LOC_BOARD, kFreed));
                m.Settle();
                return posted;
            },
            0, kBadBuffer, kInvalidBuffer, "BufFree"},
        Row{"SecondFreeOfAThreadObject",
            [](Misuse& m) {
                uint32_t thread = 0;
                EXPECT_NE(imThrAlloc(m.device(), 0, &thread), 0u);
                EXPECT_EQ(imThrFree(thread), 0);
                m.Clear();
                return imThrFree(thread);
            },
            IM_ERR_INVALID_THREAD, IM_ERR_INVALID_THREAD, "Invalid thread ID", "imThrFree"},

        // What an export does through other buffer exports is filed under its own name.
        Row{"HostDmaAllocationWithoutRoomForItsBandTable",
            [](Misuse& m) {
                m.FillDescriptorMemory();
                m.Clear();
                const uint32_t id = imBufAlloc2d(m.device(), 8, 8, IM_UBYTE, IM_LOC_HOST_DMA, nullptr);
                m.Unfill();
                return Id(id);
            },
            0, IM_ERR_NO_RESOURCES, "Not enough PROC memory to hold info for HOST buffer", "imBufAlloc2d"},
        Row{"RestoreWithoutHostMemory",
            [](Misuse& m) {
                const std::string file = m.File("image.tif");
                EXPECT_EQ(imBufSave(m.device(), file.c_str(), IM_FILE_TIFF, m.Buffer(IM_LOC_BOARD)), 0) << LastText();
                m.Clear();
                boardsim::BoardSim::instance().failRequests(QVL_DMA_BUFFER_ALLOC, 1);
                uint32_t restored = 7;
                imBufRestore(m.device(), file.c_str(), IM_FILE_TIFF, IM_LOC_HOST_DMA, &restored);
                return Id(restored);
            },
            0, IM_ERR_NO_RESOURCES, kInvalidBuffer, "imBufRestore"},

        // A location in the first 64 KiB that is none of the table's is refused before
        // anything is made; a buffer without pixels is the node's to answer: its heap has
        // no block of 0 bytes.
        Row{"AllocationInAnUndefinedLocation",
            [](Misuse& m) { return m.Clear(), Id(imBufAlloc(m.device(), 8, 8, 1, IM_UBYTE, 99, nullptr)); }, 0,
            kBadAttribute, kAttribute, "imBufAlloc"},
        Row{"AllocationWithoutPixels",
            [](Misuse& m) { return m.Clear(), Id(imBufAlloc2d(m.device(), 0, 4, IM_UBYTE, IM_LOC_BOARD, nullptr)); },
            0, IM_ERR_NO_RESOURCES, "Insufficient resources to carry out the operation", "BufAlloc2d"},
        Row{"CloneIntoAnUndefinedLocation",
            [](Misuse& m) { return Id(imBufClone(m.device(), m.Buffer(IM_LOC_BOARD), 99, nullptr)); }, 0,
            kBadAttribute, kAttribute, "imBufClone"},
        Row{"CreateWithoutAddresses",
            [](Misuse& m) {
                return m.Clear(), Id(imBufCreate(m.device(), 4, 4, 1, IM_UBYTE, IM_MEM_HOST, nullptr, 4, nullptr));
            },
            0, kBadParameter, "Parameter invalid or unacceptable", "imBufCreate"}),
    // A ring dump that cannot be written files nothing: system_test's DiagnosisFollowsALinkAndRefusesAPipe.
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });


// What shows that an object still works: a sync object keeps its state and error and
// follows a command; a thread object serves; a camera keeps its size; a buffer keeps its
// pixels; the node's own thread object serves buffer commands.
void SyncWorks(Misuse& m)
{
    EXPECT_EQ(imSyncHost(m.Node(), m.Sync(), IM_OSB_ASK_STATE), IM_OSB_NEW);
    EXPECT_EQ(imSyncGetError(m.Node(), m.Sync(), 0, nullptr), 0);
    EXPECT_EQ(imThrNop(m.Node(), m.Sync()), 0);
    EXPECT_EQ(imSyncHost(m.Node(), m.Sync(), IM_OSB_DONE), IM_OSB_NEW) << "done, and re-armed by the wait";
}
void ThreadWorks(Misuse& m)
{
    EXPECT_EQ(imThrInquire(m.Thread(), IM_THR_PRIORITY, nullptr), 8);
    EXPECT_EQ(imThrNop(m.Thread(), m.Sync()), 0);
    EXPECT_EQ(imSyncHost(m.Thread(), m.Sync(), IM_OSB_DONE), IM_OSB_NEW);
}
void CameraWorks(Misuse& m)
{
    EXPECT_EQ(imCamInquire(m.Node(), m.Camera(), IM_DIG_SIZE_X, nullptr), 640);
}
void NodeWorks(Misuse& m)
{
    EXPECT_EQ(imThrInquire(m.Node(), IM_THR_PRIORITY, nullptr), 8);
    const uint32_t id = imBufAlloc2d(m.device(), 4, 4, IM_UBYTE, IM_LOC_BOARD, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(imBufFree(m.device(), id), 0);
    m.Settle();
}
uint32_t g_board = 0;   // the buffer of a row, made by BoardBuffer
uint32_t BoardBuffer(Misuse& m)
{
    g_board = m.Buffer(IM_LOC_BOARD);
    uint8_t pixels[100];
    for (uint8_t i = 0; i < 100; ++i) pixels[i] = i;
    EXPECT_EQ(imBufPut(m.device(), g_board, pixels), 0);
    m.Clear();
    return g_board;
}
void BufferWorks(Misuse& m)
{
    uint8_t pixels[100] = {};
    EXPECT_EQ(imBufGet(m.device(), g_board, pixels), 0);
    for (uint8_t i = 0; i < 100; ++i) ASSERT_EQ(pixels[i], i);
    NodeWorks(m);
}

constexpr const char* kInvalidDevice = "Invalid device ID";
constexpr const char* kInvalidThread = "Invalid thread ID";
constexpr int32_t kBadDevice = IM_ERR_INVALID_DEVICE, kBadThread = IM_ERR_INVALID_THREAD;

INSTANTIATE_TEST_SUITE_P(
    Ids, WrongId,
    ::testing::Values(
        // An object of another kind where a buffer belongs.
        Row{"ClearOfASyncObject",
            [](Misuse& m) {
                const int32_t posted = imBufClear(m.device(), m.Sync(), 1.0, 0);
                m.Settle();
                return posted;
            },
            0, kBadBuffer, kInvalidBuffer, "BufClear", SyncWorks},
        Row{"PutIntoACamera", [](Misuse& m) { return imBufPut(m.device(), m.Camera(), g_data); }, kTransferFailed,
            kBadParameter, kParameters, "imBufPut", CameraWorks},
        Row{"SaveOfASyncObject",
            [](Misuse& m) { return imBufSave(m.device(), m.File("sync.raw").c_str(), IM_FILE_RAW, m.Sync()); },
            kBadParameter, kBadParameter, kInvalidBuffer, "imBufSave", SyncWorks},

        // An object of another kind where a device belongs.
        Row{"AllocationOnASyncObject",
            [](Misuse& m) { return Id(imBufAlloc2d(m.Sync(), 10, 10, IM_UBYTE, IM_LOC_BOARD, nullptr)); }, 0,
            kBadDevice, kInvalidDevice, "imBufAlloc2d", SyncWorks},
        Row{"ThreadAllocationOnABuffer", [](Misuse& m) { return Id(imThrAlloc(BoardBuffer(m), 0, nullptr)); }, 0,
            kBadDevice, kInvalidDevice, "imThrAlloc", BufferWorks},
        Row{"InquiryOnASyncObject",
            [](Misuse& m) { return imBufInquire(m.Sync(), BoardBuffer(m), IM_BUF_SIZE_X, nullptr); }, 0, kBadDevice,
            kInvalidDevice, "imBufInquire", SyncWorks},
        Row{"GetOnACamera", [](Misuse& m) { return imBufGet(m.Camera(), BoardBuffer(m), g_data); }, kTransferFailed,
            kBadDevice, kInvalidDevice, "imBufGet", CameraWorks},

        // A freed thread object or a node that is not open where the cursor's thread belongs.
        Row{"CursorOfAFreedThread",
            [](Misuse& m) {
                int32_t x = 7, y = 7;
                const int32_t got = imCurGetPosition(m.FreedThread(), &x, &y);
                EXPECT_EQ(x + y, 14) << "nothing written";
                return got;
            },
            kBadThread, kBadThread, kInvalidThread, "imCurGetPosition", NodeWorks},
        Row{"CursorOfAThreadOfNoNode", [](Misuse& m) { return m.Clear(), imCurSetPosition(0x40770010u, 1, 1); },
            kBadThread, kBadThread, kInvalidThread, "imCurSetPosition", NodeWorks},

        // The node's own objects cannot be freed: the node goes on serving.
        Row{"ThreadFreeOfTheNodesThread", [](Misuse& m) { return m.Clear(), imThrFree(m.Node()); }, kBadThread,
            kBadThread, kInvalidThread, "imThrFree", NodeWorks},
        Row{"BufferFreeOfTheNodesThread", [](Misuse& m) { return m.Clear(), imBufFree(m.device(), m.Node()); },
            kBadBuffer, kBadBuffer, kInvalidBuffer, "imBufFree", NodeWorks},
        Row{"BufferFreeOfAThreadObject", [](Misuse& m) { return imBufFree(m.device(), m.Thread()); }, kBadBuffer,
            kBadBuffer, kInvalidBuffer, "imBufFree", ThreadWorks},
        Row{"DeviceFreeOfTheNodesThread", [](Misuse& m) { return m.Clear(), imDevFree(m.Node()); }, kBadDevice,
            kBadDevice, kInvalidDevice, "imDevFree", NodeWorks},
        Row{"DeviceFreeOfABuffer", [](Misuse& m) { return imDevFree(BoardBuffer(m)); }, kBadDevice, kBadDevice,
            kInvalidDevice, "imDevFree", BufferWorks}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
