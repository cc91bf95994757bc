// The buffer exports on a simulated host-served node opened with imDevAlloc: allocation in
// board memory, host DMA memory and paged memory, pixel round trips, clear, children,
// fields, host copies, lock and unlock, free, and the errors of each.
//
// The node serves every command with the handlers the library wires; the tests count
// what reached it and record the parameters of the last command where the slot order
// matters.
#include "imbuf.h"
#include "imdev.h"
#include "imsys.h"

#include "../host/ll/openednode.h"
#include "../testwait.h"
#include "../heldmutex.h"

#include "bufchild.h"
#include "bufcopy.h"
#include "hosthooks.h"
#include "nodeopen.h"
#include "win32.h"
#include "consolepipe.h"
#include "bufid.h"
#include "cmdserver.h"
#include "hostbuf.h"
#include "im_msgio.h"
#include "nodeinit.h"
#include "nodelist.h"
#include "regmap/service_requests.h"
#include "reqres.h"
#include "sysutil.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// The node id. Buffer ids carry it in bits 16-23, which is why the tests build unknown ids as
// (kNode << 16) | ....
constexpr uint32_t kNode = 0x11;

// Commands the node received, by opcode.
std::atomic<int> g_received[225];

// The handlers the wiring installed, by opcode, and a pass-through that counts each
// command before the real handler serves it.
MpHandler g_real[225];

// Counts the command, then hands it to the handler that CountCommands saved for its opcode. An
// opcode must have gone through CountCommands before Counted is installed on it.
void Counted(_MSG_BODY_ST* m)
{
    ++g_received[m->opcode];
    g_real[m->opcode](m);
}

// Installs `through` for each opcode. The handler it displaces is kept as the real one only if it
// is neither Counted nor `through`. A second call on the same opcode, such as SetUp's and then a
// test's, therefore never makes a pass-through forward to itself.
void CountCommands(std::initializer_list<uint32_t> opcodes, MpHandler through = Counted)
{
    for (uint32_t op : opcodes) {
        const MpHandler old = mp_server_set_handler(op, through);
        if (old != Counted && old != through) g_real[op] = old;
    }
}

// What the node last received for the commands whose handling is left to it, with fixed
// replies for those that have results.
struct Received {
    // `sent` is the low 16 bits of `counts`, the number of parameter slots the command carried.
    // For example, imBufChildMove sends 5.
    uint32_t opcode = 0, sent = 0, control = 0;
    // Each parameter slot is 8 bytes. Word reads its first 4 bytes as a 32-bit value, and Double
    // reads all 8.
    uint8_t param[kMsgMaxParams][8] = {};
    uint32_t Word(uint32_t slot) const
    {
        uint32_t w;
        std::memcpy(&w, param[slot], 4);
        return w;
    }
    double Double(uint32_t slot) const
    {
        double d;
        std::memcpy(&d, param[slot], 8);
        return d;
    }
};
// Recorder writes g_record while a command is being served, and LastReceived reads it from the
// test's thread. Both sides take this lock.
std::mutex g_recordLock;
Received g_record;

// Records the command, then the real handler serves it.
void Recorder(_MSG_BODY_ST* m)
{
    {
        std::lock_guard<std::mutex> hold(g_recordLock);
        g_record.opcode = m->opcode;
        g_record.sent = m->counts & 0xFFFF;
        g_record.control = m->control;
        std::memcpy(g_record.param, m->param, sizeof g_record.param);
    }
    // Recorded first and then counted, so the real handler still serves the command and its
    // results still reach the caller.
    Counted(m);
}

// Returns a copy made under the lock, so later commands cannot change what the test checks.
Received LastReceived()
{
    std::lock_guard<std::mutex> hold(g_recordLock);
    return g_record;
}

class BufferTest : public openednode::OpenedNodeTest {
protected:
    void SetUp() override
    {
        IniTest::SetUp();
        im_msg_reset_application();
        // The default time-out: the node opens and closes of other test programs, which
        // take "MUTEX_imDev_" in turn, end within it.
        imAppControl(1, 15.0);
        // Every count starts at zero, so a test's expected counts include only its own commands.
        for (auto& n : g_received) n = 0;
        // Counting is wired before the node opens, so it covers every command the tests send.
        CountCommands({kOpBufAlloc, kOpBufAlloc2d, kOpBufAlloc1d, kOpBufCreate, kOpBufChild, kOpBufChildBand,
                       kOpBufClear, kOpBufFree, kOpBufPutField, kOpBufGetField, kOpBufGetFieldDouble, kOpBufInquire,
                       kOpBufControl, kOpBufClone});
        OpenNode();
        // Returns early if opening the node failed fatally, so no test runs on a device that did
        // not open.
        if (HasFatalFailure()) return;
    }
    // A synchronous command on the node's system thread: every command posted before it
    // has been served when it returns.
    int32_t Settle() { return imDevInquire(device_, 3, nullptr) == 1 ? 0 : -1; }
    // Asks with a null out pointer and takes the result as unsigned, because inquiries such as
    // pitch and width return their answer as the result.
    uint32_t Inq(uint32_t id, uint32_t type) { return static_cast<uint32_t>(imBufInquire(device_, id, type, nullptr)); }
    // Counts the simulated board's requests with this code since its last clearRequests, so tests
    // clear first and then count.
    static size_t DmaRequests(uint32_t code)
    {
        size_t n = 0;
        for (const auto& r : boardsim::BoardSim::instance().requests()) n += r.code == code;
        return n;
    }
    // Byte i is seed + 7i, truncated to 8 bits. For seed 3 that gives 3, 10, 17, and so on, so
    // adjacent bytes always differ.
    static std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed)
    {
        std::vector<uint8_t> v(bytes);
        for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
        return v;
    }

};

// ---- allocation and pixels --------------------------------------------------------------

TEST_F(BufferTest, PagedBufferOverCallerMemoryWritesThatMemoryAndLeavesItToTheCaller)
{
    // Only the first 64 bytes, 16 × 4 pixels of 8 bits, are pixels of the buffer, and the test
    // checks only those.
    std::vector<uint8_t> memory(16 * 4 + 4096, 0);
    // The create call takes 32-bit addresses, so the host pointer is narrowed to fit.
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory.data()));
    uint32_t id = 0;
    // The arguments are width 16, 4 lines, 1 band, 8 bits, caller memory, one band address and a
    // pitch of 16 bytes.
    ASSERT_NE(imBufCreate(device_, 16, 4, 1, 8, kBufMemoryCaller, &address, 16, &id), 0u) << LastText();
    // Bits 24-27 of the id are 0xC for a buffer over caller memory.
    EXPECT_EQ(id & 0xF000000u, 0xC000000u);
    const std::vector<uint8_t> in = Pattern(64, 3);
    ASSERT_EQ(imBufPut(device_, id, in.data()), 0);
    // The put wrote straight into the caller's vector.
    EXPECT_EQ(0, std::memcmp(memory.data(), in.data(), 64));
    std::vector<uint8_t> out(64);
    ASSERT_EQ(imBufGet(device_, id, out.data()), 0);
    EXPECT_EQ(in, out);
    EXPECT_EQ(imBufFree(device_, id), 0);
    ASSERT_EQ(Settle(), 0);
    // The free is posted, so Settle has the node serve it before the last error is checked.
    EXPECT_EQ(LastError(), 0) << LastText();
}

TEST_F(BufferTest, NineBandsTravelInAnAddressBufferThatIsFreedAfterTheReply)
{
    // Nine separate bands of 8 × 2 pixels each, so each band is 16 bytes of its own memory.
    std::vector<std::vector<uint8_t>> memory(9, std::vector<uint8_t>(8 * 2));
    uint32_t addresses[9];
    for (int i = 0; i < 9; ++i) addresses[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory[i].data()));
    const uint32_t id = imBufCreate(device_, 8, 2, 9, 8, kBufMemoryCaller, addresses, 8, nullptr);
    ASSERT_NE(id, 0u) << LastText();
    // The nine band addresses reach the node in a buffer of their own, allocated with kOpBufAlloc.
    EXPECT_EQ(g_received[kOpBufAlloc], 1) << "the address buffer";
    ASSERT_EQ(Settle(), 0);
    // After Settle the address buffer has been freed, once the create's reply came back.
    EXPECT_EQ(g_received[kOpBufFree], 1) << "and its free";
    std::vector<uint8_t> in = Pattern(16 * 9, 1), out(16 * 9);
    ASSERT_EQ(imBufPut(device_, id, in.data()), 0);
    // Band i receives bytes 16i to 16i + 15 of the put data, so the bands follow one another in
    // the host array.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(0, std::memcmp(memory[i].data(), in.data() + 16 * i, 16));
    ASSERT_EQ(imBufGet(device_, id, out.data()), 0);
    EXPECT_EQ(in, out);
    imBufFree(device_, id);
}

// A node that answers an allocation with no buffer and no error.
void AnswerNone(_MSG_BODY_ST* m)
{
    ++g_received[m->opcode];
    MP_RESOURCE_ST* res = mp_res_alloc(m, kResReplySize, "BufAlloc");
    if (mp_res_ok(res)) mp_msg_put_reply(m, 0, 0);
    mp_res_free(res);
}

// Without its address buffer the buffer is not asked for; the id is 0 and the error is the
// address buffer's, none here.
TEST_F(BufferTest, NineBandsWithoutTheirAddressBufferGiveNoId)
{
    // kOpBufCreate is already counted from SetUp. The check in CountCommands keeps its real
    // handler, so calling again is harmless.
    CountCommands({kOpBufCreate});
    // AnswerNone counts by itself, so kOpBufAlloc is still counted once it replaces the handler.
    mp_server_set_handler(kOpBufAlloc, AnswerNone);
    std::vector<uint8_t> memory(8 * 2 * 9);
    uint32_t addresses[9];
    for (int i = 0; i < 9; ++i)
        addresses[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory.data() + 16 * i));
    // Starts at 5 so the test can see that the out parameter is written with 0.
    uint32_t id = 5;
    EXPECT_EQ(imBufCreate(device_, 8, 2, 9, 8, kBufMemoryCaller, addresses, 8, &id), 0u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(g_received[kOpBufAlloc], 1);
    EXPECT_EQ(g_received[kOpBufCreate], 0);
    EXPECT_EQ(LastError(), 0) << LastText();
}

TEST_F(BufferTest, PagedPitchIsPackedFor2dAndRoundedForTheBandedForm)
{
    // Three paged buffers 641 pixels wide: a 2d one of 8 bits, a one-band banded one of 8 bits,
    // and a 1d one of 16 bits.
    const uint32_t packed = imBufAlloc2d(device_, 641, 10, 8, kLocPaged, nullptr);
    const uint32_t banded = imBufAlloc(device_, 641, 10, 1, 8, kLocPaged, nullptr);
    const uint32_t line = imBufAlloc1d(device_, 641, 16, kLocPaged, nullptr);
    ASSERT_NE(packed, 0u);
    ASSERT_NE(banded, 0u);
    ASSERT_NE(line, 0u);
    // Inquiry 202 answers the pitch in bytes. The 2d form keeps 641, the banded form rounds up to
    // the next multiple of 4 (644), and the 1d form of 16-bit pixels has 641 × 2 = 1282.
    EXPECT_EQ(Inq(packed, 202), 641u);
    EXPECT_EQ(Inq(banded, 202), 644u);
    EXPECT_EQ(Inq(line, 202), 1282u);
    EXPECT_EQ(g_received[kOpBufAlloc] + g_received[kOpBufAlloc2d] + g_received[kOpBufAlloc1d], 0)
        << "paged memory is the host's: the node only describes it";
    for (uint32_t id : {packed, banded, line}) EXPECT_EQ(imBufFree(device_, id), 0);
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(LastError(), 0) << LastText();
}

TEST_F(BufferTest, OneBitBuffersPackEightPixelsToTheByte)
{
    // Paged 1-bit buffers need whole bytes per line: refused before anything is sent.
    EXPECT_EQ(imBufAlloc2d(device_, 100, 2, 0x40000001u, kLocPaged, nullptr), 0u);
    ExpectError(-8, "Parameter invalid or unacceptable", "imBufAlloc2d");
    EXPECT_EQ(imBufAlloc(device_, 12, 2, 1, 0x40000001u, kLocPaged, nullptr), 0u);
    ExpectError(-8, "Parameter invalid or unacceptable", "imBufAlloc");
    // Both refusals happen on the host, so no create reached the node.
    EXPECT_EQ(g_received[kOpBufCreate], 0);

    // Board memory accepts 100-pixel 1-bit lines: each line takes ceil(100 / 8) = 13 bytes, so 26
    // bytes for two lines.
    const uint32_t id = imBufAlloc2d(device_, 100, 2, 0x40000001u, kLocSdram, nullptr);
    ASSERT_NE(id, 0u) << LastText();
    const std::vector<uint8_t> in = Pattern(26, 9);
    ASSERT_EQ(imBufPut(device_, id, in.data()), 0);
    // One byte more than the buffer holds, with a fill value, so out[26] shows that the get
    // stopped at 26 bytes.
    std::vector<uint8_t> out(27, 0xEE);
    ASSERT_EQ(imBufGet(device_, id, out.data()), 0);
    EXPECT_EQ(0, std::memcmp(in.data(), out.data(), 26)) << "13 bytes a line, 26 in all";
    EXPECT_EQ(out[26], 0xEE);

    // A host copy of 1-bit lines takes the last, partly used byte too.
    const uint32_t a = imBufAlloc2d(device_, 100, 2, 0x40000001u, kLocHostDma, nullptr);
    const uint32_t b = imBufAlloc2d(device_, 100, 2, 0x40000001u, kLocHostDma, nullptr);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_EQ(imBufPut(device_, a, in.data()), 0);
    EXPECT_EQ(imBufCopy(device_, a, b, 0, 0), 0) << LastText();
    std::vector<uint8_t> copied(26);
    ASSERT_EQ(imBufGet(device_, b, copied.data()), 0);
    EXPECT_EQ(in, copied);
    for (uint32_t x : {id, a, b}) imBufFree(device_, x);
}

// ---- clear, children, fields ---------------------------------------------------------------

TEST_F(BufferTest, ClearFillsEveryBandWithTheValue)
{
    // 7 × 3 pixels, 2 bands, 16 bits. The clear value 4660.0 is 0x1234.
    const uint32_t id = imBufAlloc(device_, 7, 3, 2, 16, kLocHostDma, nullptr);
    ASSERT_NE(id, 0u) << LastText();
    EXPECT_EQ(imBufClear(device_, id, 4660.0, 0), 0);
    // The clear is posted, so Settle makes sure it has been served before the get.
    ASSERT_EQ(Settle(), 0);
    std::vector<uint16_t> out(7 * 3 * 2, 0);
    ASSERT_EQ(imBufGet(device_, id, out.data()), 0);
    for (uint16_t v : out) EXPECT_EQ(v, 0x1234);
    imBufFree(device_, id);
}

TEST_F(BufferTest, ChildrenSeeTheirParentsPixelsAndFieldsKeepTheirValues)
{
    // An 8 × 4 parent with 3 bands of 8 bits, so each band is 32 bytes.
    const uint32_t parent = imBufAlloc(device_, 8, 4, 3, 8, kLocSdram, nullptr);
    ASSERT_NE(parent, 0u) << LastText();
    const std::vector<uint8_t> in = Pattern(8 * 4 * 3, 0);
    ASSERT_EQ(imBufPut(device_, parent, in.data()), 0);

    // A 4 × 3 child starting at x 2, y 1 of the parent. Inquiry 3 answers its width.
    const uint32_t child = imBufChild(device_, parent, 2, 1, 4, 3, nullptr);
    ASSERT_NE(child, 0u) << LastText();
    EXPECT_EQ(Inq(child, 3), 4u);
    std::vector<uint8_t> region(4 * 3 * 3);
    ASSERT_EQ(imBufGet(device_, child, region.data()), 0);
    for (uint32_t band = 0; band < 3; ++band)
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(region[band * 12 + y * 4 + x], in[band * 32 + (y + 1) * 8 + x + 2]);

    uint32_t bandChild = 0;
    // A child of band 2 alone: inquiry 6 answers 1 band, and its pixels start 2 × 32 = 64 bytes
    // into the parent data.
    ASSERT_NE(imBufChildBand(device_, parent, 2, &bandChild), 0u);
    EXPECT_EQ(Inq(bandChild, 6), 1u);
    std::vector<uint8_t> band2(32);
    ASSERT_EQ(imBufGet(device_, bandChild, band2.data()), 0);
    EXPECT_EQ(0, std::memcmp(band2.data(), in.data() + 64, 32));

    // The field is stored as 12.75. The double read gives it back exactly, and the int32 read
    // truncates it to 12.
    EXPECT_EQ(imBufPutField(device_, parent, 77, 12.75), 0);
    double d = 0;
    int32_t i = 0;
    EXPECT_EQ(imBufGetFieldDouble(device_, parent, 77, &d), 0);
    EXPECT_EQ(d, 12.75);
    EXPECT_EQ(imBufGetField(device_, parent, 77, &i), 0);
    EXPECT_EQ(i, 12);
    i = 99;
    // An absent field returns -5, leaves the out value as it was, and files no error, as the
    // LastError check after it shows.
    EXPECT_EQ(imBufGetField(device_, parent, 78, &i), -5);
    EXPECT_EQ(i, 99) << "nothing stored for an absent field";
    EXPECT_EQ(LastError(), 0) << LastText();

    // Children are freed before their parent.
    for (uint32_t id : {bandChild, child, parent}) EXPECT_EQ(imBufFree(device_, id), 0);
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(LastError(), 0) << LastText();
}

TEST_F(BufferTest, AFieldOfAnInvalidBufferIsAbsentNotZero)
{
    int32_t value = 99;
    double d = 1.5;
    // This id names no buffer. Each of the three getters returns -1, leaves its out values
    // untouched and files "Invalid buffer ID" under the function name without the im prefix.
    EXPECT_EQ(imBufGetField(device_, (kNode << 16) | 0x2000777u, 5, &value), -1);
    EXPECT_EQ(value, 99);
    ExpectError(-1, "Invalid buffer ID", "BufGetField");
    EXPECT_EQ(imBufGetFieldDouble(device_, (kNode << 16) | 0x2000777u, 5, &d), -1);
    EXPECT_EQ(d, 1.5);
    ExpectError(-1, "Invalid buffer ID", "BufGetFieldDouble");
    int32_t cursor = -1;
    uint32_t key = 7;
    EXPECT_EQ(imBufGetNextField(device_, (kNode << 16) | 0x2000777u, &cursor, &key, &d), -1);
    EXPECT_EQ(cursor, -1);
    EXPECT_EQ(key, 7u);
    ExpectError(-1, "Invalid buffer ID", "BufGetNextField");
}

// ---- host copies ---------------------------------------------------------------------------

TEST_F(BufferTest, HostCopyTakesSignednessButNotDepthDifferences)
{
    // Unsigned 8-bit 10 × 3 in host DMA memory, signed 8-bit 12 × 2 in paged memory, and unsigned
    // 16-bit 10 × 3 in host DMA memory.
    const uint32_t u8 = imBufAlloc2d(device_, 10, 3, 8, kLocHostDma, nullptr);
    const uint32_t s8 = imBufAlloc2d(device_, 12, 2, 0x10000008u, kLocPaged, nullptr);
    const uint32_t u16 = imBufAlloc2d(device_, 10, 3, 16, kLocHostDma, nullptr);
    ASSERT_NE(u8, 0u);
    ASSERT_NE(s8, 0u);
    ASSERT_NE(u16, 0u);
    const std::vector<uint8_t> in = Pattern(30, 5);
    ASSERT_EQ(imBufPut(device_, u8, in.data()), 0);
    std::vector<uint8_t> zero(24, 0);
    ASSERT_EQ(imBufPut(device_, s8, zero.data()), 0);
    // A difference in signedness alone is accepted. The copy covers the overlap: 10 pixels across
    // and 2 lines down.
    EXPECT_EQ(imBufCopy(device_, u8, s8, 0, 0), 0) << LastText();
    std::vector<uint8_t> out(24);
    ASSERT_EQ(imBufGet(device_, s8, out.data()), 0);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(0, std::memcmp(out.data() + 12 * y, in.data() + 10 * y, 10)) << "the narrower width";
        // Pixels 10 and 11 of each destination line lie outside the source and keep their zeros.
        EXPECT_EQ(out[12 * y + 10], 0);
        EXPECT_EQ(out[12 * y + 11], 0);
    }
    EXPECT_EQ(LastError(), 0) << LastText();

    // A difference in depth is refused with -9.
    EXPECT_EQ(imBufCopy(device_, u8, u16, 0, 0), -9);
    ExpectError(-9, "Incompatible buffer", "imBufCopy");
    // An id of this host kind without a descriptor is refused with -8 before any copy.
    EXPECT_EQ(imBufCopy(device_, (kNode << 16) | 0x1000777u, u16, 0, 0), -8);
    ExpectError(-8, "Error in function parameters", "imBufCopy");
    for (uint32_t id : {u8, s8, u16}) imBufFree(device_, id);
}

// Blocking waits of the test's own thread: a host copy blocks in its two descriptor
// inquiries and in each wait for its mutex that is not satisfied at once.
std::atomic<int> g_blocked{0};
// Set to the test's thread so that CountBlocking ignores blocking waits on other threads.
std::thread::id g_counted;
void CountBlocking()
{
    if (std::this_thread::get_id() == g_counted) ++g_blocked;
}

TEST_F(BufferTest, HostCopyThatCannotHaveTheMutexStopsAtTheFirstTimeOut)
{
    constexpr uint32_t kBands = 16;
    constexpr size_t kBytes = 8 * 2 * kBands;
    uint32_t from = 0, to = 0;
    ASSERT_NE(imBufAlloc(device_, 8, 2, kBands, 8, kLocHostDma, &from), 0u) << LastText();
    ASSERT_NE(imBufAlloc(device_, 8, 2, kBands, 8, kLocHostDma, &to), 0u) << LastText();
    const std::vector<uint8_t> in = Pattern(kBytes, 3), before(kBytes, 0x77);
    ASSERT_EQ(imBufPut(device_, from, in.data()), 0);
    ASSERT_EQ(imBufPut(device_, to, before.data()), 0);

    // Another holder owns the copy's named mutex for the first part of the test.
    testwait::HeldNamedMutex holder(kBufCopyMutex);
    ASSERT_TRUE(holder.Held());
    double* timeouts = HlcGetBoardHooks().hostNodeState()->timeouts;
    // Saved so it can be put back before the second copy, which must run with the usual time-out.
    const double saved = timeouts[kBufCopyMutexTimeoutEntry];
    // One second: the mutex wait ends after it, and the copy's own commands, whose reply
    // waits count the time-out in whole seconds, are still waited for.
    timeouts[kBufCopyMutexTimeoutEntry] = 1.0;
    g_counted = std::this_thread::get_id();
    g_blocked = 0;
    SetBlockingHook(CountBlocking);
    const int32_t result = imBufCopy(device_, from, to, 0, 0);
    // The hook is removed and the time-out restored before the mutex is released, so the copy
    // below runs as usual.
    SetBlockingHook(nullptr);
    timeouts[kBufCopyMutexTimeoutEntry] = saved;
    holder.Release();

    EXPECT_EQ(result, HLC_ERR_TIMEOUT);
    ExpectError(HLC_ERR_TIMEOUT, "Board did not respond within the timeout period", "imBufCopy");
    EXPECT_GE(g_blocked.load(), 1);
    // At least one wait and fewer than 16 show that the copy gave up at the first time-out instead
    // of waiting again for each band.
    EXPECT_LT(g_blocked.load(), static_cast<int>(kBands)) << "the bands after the first did not wait again";
    std::vector<uint8_t> out(kBytes);
    ASSERT_EQ(imBufGet(device_, to, out.data()), 0);
    // The destination still holds its 0x77 fill, so no band was copied.
    EXPECT_EQ(out, before);

    // Once the mutex is free the copy goes through.
    EXPECT_EQ(imBufCopy(device_, from, to, 0, 0), 0) << LastText();
    ASSERT_EQ(imBufGet(device_, to, out.data()), 0);
    EXPECT_EQ(out, in);
    for (uint32_t id : {from, to}) imBufFree(device_, id);
}

// ---- lock and unlock -----------------------------------------------------------------------

TEST_F(BufferTest, ADoubleLockLocksOnceAndTheSecondUnlockReleasesThePages)
{
    const uint32_t id = imBufAlloc2d(device_, 64, 4, 8, kLocPaged, nullptr);
    ASSERT_NE(id, 0u) << LastText();
    // The descriptor is read directly to watch lockCount, which the control calls keep.
    _MP_BUF_ST* b = im_buf_descriptor(device_, id);
    ASSERT_NE(b, nullptr);

    EXPECT_EQ(imBufControl(device_, id, kBufControlLock, kHostBufControlDefault), 0) << LastText();
    EXPECT_EQ(b->lockCount, 1u);
    EXPECT_EQ(imBufControl(device_, id, kBufControlLock, kHostBufControlDefault), 0);
    EXPECT_EQ(b->lockCount, 2u);
    // Only the first lock sends a message; the second only raises the count.
    EXPECT_EQ(g_received[kOpBufControl], 1) << "one lock message";

    EXPECT_EQ(imBufControl(device_, id, kBufControlUnlock, kHostBufControlDefault), 0);
    EXPECT_EQ(b->lockCount, 1u);
    EXPECT_EQ(imBufControl(device_, id, kBufControlUnlock, kHostBufControlDefault), 0);
    EXPECT_EQ(b->lockCount, 0u);
    // One lock message and two unlock messages make 3.
    EXPECT_EQ(g_received[kOpBufControl], 3) << "each unlock is sent";
    EXPECT_EQ(LastError(), 0) << LastText();

    // An unlock without a lock keeps the count at 0 instead of wrapping it, and is sent.
    EXPECT_EQ(imBufControl(device_, id, kBufControlUnlock, kHostBufControlDefault), 0);
    EXPECT_EQ(LastError(), 0) << LastText();
    EXPECT_EQ(b->lockCount, 0u);
    // The unlock without a lock is the fourth message: 1 lock + 3 unlocks.
    EXPECT_EQ(g_received[kOpBufControl], 4);
    // An id that names no buffer is refused before anything is sent.
    for (int32_t type : {kBufControlLock, kBufControlUnlock}) {
        EXPECT_EQ(imBufControl(device_, (kNode << 16) | 0xD000777u, type, kHostBufControlDefault), -1);
        ExpectError(-1, "Invalid buffer ID", "imBufControl");
    }
    // The refused ids sent nothing, so the count is still 4.
    EXPECT_EQ(g_received[kOpBufControl], 4);
    imBufFree(device_, id);
}

TEST_F(BufferTest, FreeingALockedPagedBufferUnlocksItFirst)
{
    const uint32_t id = imBufAlloc2d(device_, 64, 4, 8, kLocPaged, nullptr);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(imBufControl(device_, id, kBufControlLock, kHostBufControlDefault), 0) << LastText();
    ASSERT_EQ(imBufControl(device_, id, kBufControlLock, kHostBufControlDefault), 0);
    // The buffer is locked twice, so the free first sends two unlocks.
    EXPECT_EQ(imBufFree(device_, id), 0);
    ASSERT_EQ(Settle(), 0);
    // One lock message plus the two unlocks the free sent.
    EXPECT_EQ(g_received[kOpBufControl], 3) << "one lock, two unlocks";
    EXPECT_EQ(g_received[kOpBufFree], 2) << "the page list after the lock, then the buffer";
    EXPECT_EQ(LastError(), 0) << LastText();
}

TEST_F(BufferTest, OnlyPagedBuffersLock)
{
    const uint32_t id = imBufAlloc2d(device_, 8, 2, 8, kLocSdram, nullptr);
    ASSERT_NE(id, 0u);
    // The pipe is opened so the two refusal messages reach the console output.
    ASSERT_EQ(im_open_pipe(0), 0);
    EXPECT_EQ(imBufControl(device_, id, kBufControlLock, kHostBufControlDefault), 0);
    EXPECT_EQ(imBufControl(device_, id, kBufControlUnlock, kHostBufControlDefault), 0);
    // Board memory does not lock: no message is sent, and both calls still return 0.
    EXPECT_EQ(g_received[kOpBufControl], 0);
    // The output can come later than the call returns, so each message is waited for instead of
    // being looked up once.
    const auto printed = [this](const char* text) {
        return testwait::WaitUntil([&] { return ConsoleOutput().find(text) != std::string::npos; });
    };
    EXPECT_TRUE(printed("Cannot lock a buffer other than a paged one\n")) << ConsoleOutput();
    EXPECT_TRUE(printed("Cannot unlock a buffer other than a paged one\n")) << ConsoleOutput();
    EXPECT_EQ(imBufControl(device_, (kNode << 16) | 0xC000777u, kBufControlLock, kHostBufControlDefault), -1);
    ExpectError(-1, "Invalid buffer ID", "imBufControl");
    imBufFree(device_, id);
}

// ---- free and errors -------------------------------------------------------------------------

TEST_F(BufferTest, FreeOfAHostDmaRootFreesItsBlocksAndOfAChildNone)
{
    // Cleared so the DMA request counts that follow start from zero.
    boardsim::BoardSim::instance().clearRequests();
    const uint32_t root = imBufAlloc(device_, 16, 4, 3, 8, kLocHostDma, nullptr);
    ASSERT_NE(root, 0u) << LastText();
    // One host DMA block per band, so 3 for 3 bands.
    EXPECT_EQ(DmaRequests(QVL_DMA_BUFFER_ALLOC), 3u);
    const uint32_t child = imBufChild(device_, root, 0, 0, 8, 2, nullptr);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(imBufFree(device_, child), 0);
    ASSERT_EQ(Settle(), 0);
    // The child owns no blocks, so freeing it returns none.
    EXPECT_EQ(DmaRequests(QVL_DMA_BUFFER_FREE), 0u);
    EXPECT_EQ(imBufFree(device_, root), 0);
    // The root's 3 blocks are already back when imBufFree returns, before Settle.
    EXPECT_EQ(DmaRequests(QVL_DMA_BUFFER_FREE), 3u) << "freed on the host before the node frees the descriptor";
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(LastError(), 0) << LastText();
}

TEST_F(BufferTest, AHostDmaFailureFreesWhatWasTakenAndSendsNothing)
{
    boardsim::BoardSim::instance().clearRequests();
    // The second band's block is refused: the first goes back, no buffer is asked for.
    int calls = 0;
    // After clearRequests, no allocation request is on record.
    for (const auto& r : boardsim::BoardSim::instance().requests()) calls += r.code == QVL_DMA_BUFFER_ALLOC;
    EXPECT_EQ(calls, 0);
    const uint32_t first = imBufAlloc(device_, 16, 4, 1, 8, kLocHostDma, nullptr);
    ASSERT_NE(first, 0u);
    boardsim::BoardSim::instance().clearRequests();
    // Reset so the count shows whether this allocation sent a buffer request at all.
    g_received[kOpBufAlloc] = 0;
    boardsim::BoardSim::instance().failRequests(QVL_DMA_BUFFER_ALLOC, 1);
    EXPECT_EQ(imBufAlloc(device_, 16, 4, 2, 8, kLocHostDma, nullptr), 0u);
    ExpectError(-4, "Not enough DMA HOST memory", "imBufAlloc");
    // No buffer request reached the node.
    EXPECT_EQ(g_received[kOpBufAlloc], 0);
    EXPECT_EQ(imBufFree(device_, first), 0);
    ASSERT_EQ(Settle(), 0);
    // One free request since the clear, from freeing `first`.
    EXPECT_EQ(DmaRequests(QVL_DMA_BUFFER_FREE), 1u);
}

TEST_F(BufferTest, HostDmaBandsPast4GiBAreRefusedBeforeAnyBlockIsAsked)
{
    boardsim::BoardSim::instance().clearRequests();
    g_received[kOpBufAlloc2d] = 0;
    g_received[kOpBufAlloc] = 0;
    // 65536 lines of 65536 bytes: 2^32 band bytes, 0 in 32 bits.
    EXPECT_EQ(imBufAlloc2d(device_, 0x10000, 0x10000, 8, kLocHostDma, nullptr), 0u);
    ExpectError(-14, "Unacceptable buffer attribute (size, type, etc.)", "imBufAlloc2d");
    // 2^27 bands: a band table of 2^31 bytes, past what the info buffer's size carries.
    EXPECT_EQ(imBufAlloc(device_, 1, 1, 0x8000000u, 8, kLocHostDma, nullptr), 0u);
    ExpectError(-14, "Unacceptable buffer attribute (size, type, etc.)", "imBufAlloc");
    // Both sizes were refused before any DMA block or buffer was asked for.
    EXPECT_EQ(DmaRequests(QVL_DMA_BUFFER_ALLOC), 0u);
    EXPECT_EQ(g_received[kOpBufAlloc2d], 0);
    EXPECT_EQ(g_received[kOpBufAlloc], 0);
}

TEST_F(BufferTest, PixelTransfersRefuseWhatLiesOutsideTheBuffer)
{
    // A 10 × 10 buffer of 8-bit pixels, 100 bytes in all.
    const uint32_t id = imBufAlloc2d(device_, 10, 10, 8, kLocSdram, nullptr);
    ASSERT_NE(id, 0u);
    std::vector<uint8_t> data(100, 0xAB);
    // The whole buffer only from its origin: from (5, 5) it would run 55 bytes past its end.
    EXPECT_EQ(imBufGet2d(device_, id, 5, 5, 0, 0, data.data()), -1);
    ExpectError(-8, "Error in function parameters", "imBufGet2d");
    EXPECT_EQ(imBufPut2d(device_, id, 5, 5, 0, 0, data.data()), -1);
    ExpectError(-8, "Error in function parameters", "imBufPut2d");
    // Three pixels from x 8 would reach x 10, past the last pixel at x 9.
    EXPECT_EQ(imBufPut2d(device_, id, 8, 0, 3, 1, data.data()), -1);
    ExpectError(-8, "Error in function parameters", "imBufPut2d");
    // A negative start is refused like a range that runs past the end.
    EXPECT_EQ(imBufGet1d(device_, id, -1, 4, data.data()), -1);
    ExpectError(-8, "Error in function parameters", "imBufGet1d");
    // Id 0 names no buffer.
    EXPECT_EQ(imBufGet(device_, 0, data.data()), -1);
    ExpectError(-8, "Error in function parameters", "imBufGet");
    // None of the refused calls touched the caller's data.
    for (uint8_t v : data) ASSERT_EQ(v, 0xAB);

    // A band whose memory is missing.
    const uint32_t none = 0;
    const uint32_t hollow = imBufCreate(device_, 4, 4, 1, 8, kBufMemoryCaller, &none, 4, nullptr);
    ASSERT_NE(hollow, 0u) << LastText();
    // The call returns -1 and files -4 "Invalid address".
    EXPECT_EQ(imBufPut(device_, hollow, data.data()), -1);
    ExpectError(-4, "Invalid address", "imBufPut");
    imBufFree(device_, hollow);
    imBufFree(device_, id);
}

TEST_F(BufferTest, FreeOfAHostBufferWithoutDescriptorIsRefusedOnTheHost)
{
    // Ids of these host kinds without a descriptor are refused on the host, so no free reaches the
    // node.
    EXPECT_EQ(imBufFree(device_, (kNode << 16) | 0x1000777u), -8);
    ExpectError(-8, "Error in function parameters", "imBufFree");
    EXPECT_EQ(imBufFree(device_, (kNode << 16) | 0xD000777u), -8);
    ExpectError(-8, "Error in function parameters", "imBufFree");
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(g_received[kOpBufFree], 0);
}

TEST_F(BufferTest, NothingIsLeftBehindWhenTheDeviceCloses)
{
    boardsim::BoardSim::instance().clearRequests();
    // Left unfreed: a host DMA buffer and a board buffer.
    ASSERT_NE(imBufAlloc(device_, 8, 8, 2, 8, kLocHostDma, nullptr), 0u);
    ASSERT_NE(imBufAlloc2d(device_, 8, 8, 8, kLocSdram, nullptr), 0u);
    const uint32_t paged = imBufAlloc2d(device_, 8, 8, 8, kLocPaged, nullptr);
    ASSERT_NE(paged, 0u);
    EXPECT_EQ(imBufFree(device_, paged), 0);
    // Left for the close to take: host DMA blocks and library paged memory.
    ASSERT_NE(imBufAlloc(device_, 8, 8, 2, 8, kLocPaged, nullptr), 0u);
    // Closing the device must release everything the test left behind.
    EXPECT_EQ(imDevFree(device_), 0);
    // Cleared because the device has just been freed.
    device_ = 0;
    // The node's resource record is gone once the node closes.
    EXPECT_EQ(mp_sys_node_resource_ptr(kNode), nullptr);
    // No simulated DMA block is left after the close.
    EXPECT_EQ(boardsim::BoardSim::instance().dmaBuffers().size(), 0u) << "no DMA block outlives the node";
    EXPECT_EQ(LastError(), 0) << LastText();
}

TEST_F(BufferTest, CommandsOnlyABoardProcessorRunsAreInvalidOnAHostServedNode)
{
    uint32_t layout[4] = {1, 2, 3, 4};
    // The host-served node rejects the opcode with -6 and clears layout[3].
    EXPECT_EQ(im_buf_get_formatted_inquire(device_, 1, layout), -6);
    EXPECT_EQ(LastError(), -6);
    EXPECT_EQ(LastText(), "Invalid opcode received");
    im_msg_reset_application();
    EXPECT_EQ(layout[3], 0u);
    const uint8_t data[4] = {};
    // With no layout the formatted put writes nothing and returns 0.
    EXPECT_EQ(imBufPutFormatted(device_, 1, 0.0, data), 0) << "no layout, nothing written";
    im_msg_reset_application();
}

// ---- marshalling ---------------------------------------------------------------------------

TEST_F(BufferTest, CommandsCarryTheirParametersInSlotOrder)
{
    // Recorder is installed on these opcodes so each one's parameter slots can be read after it is
    // served.
    CountCommands({kOpBufAllocControl, kOpBufChildMove, kOpBufCopyPCI, kOpBufCopyVM, kOpBufCopyField,
                   kOpBufGetNextField, kOpBufModify, kOpBufRemoveField, kOpBufCopy, kOpBufMap},
                  Recorder);

    uint32_t control = 0;
    // The id is returned and also written through the pointer. Its bits 16-23 carry the node.
    const uint32_t made = imBufAllocControl(device_, &control);
    EXPECT_NE(made, 0u) << LastText();
    EXPECT_EQ(control, made);
    EXPECT_EQ((made >> 16) & 0xFF, kNode);
    EXPECT_EQ(LastReceived().opcode, kOpBufAllocControl);
    // This command carries no parameters.
    EXPECT_EQ(LastReceived().sent, 0u);

    const uint32_t parent = imBufAlloc2d(device_, 32, 16, 8, kLocSdram, nullptr);
    const uint32_t child = imBufChild(device_, parent, 4, 2, 8, 8, nullptr);
    ASSERT_NE(child, 0u) << LastText();
    // The arguments are the child, then 0x4000000A, -1, 5 and -9999. The child starts at (4, 2)
    // with size 8 × 8, and inquiries 32, 33, 3 and 4 then answer x 10, y 1, width 5 and height 8.
    EXPECT_EQ(imBufChildMove(device_, child, 0x4000000A, -1, 5, -9999), 0);
    ASSERT_EQ(Settle(), 0);
    Received r = LastReceived();
    EXPECT_EQ(r.opcode, kOpBufChildMove);
    EXPECT_EQ(r.sent, 5u);
    EXPECT_EQ(r.Word(0), child);
    EXPECT_EQ(r.Word(1), 0x4000000Au);
    EXPECT_EQ(static_cast<int32_t>(r.Word(2)), -1);
    EXPECT_EQ(r.Word(3), 5u);
    EXPECT_EQ(static_cast<int32_t>(r.Word(4)), -9999);
    EXPECT_EQ(LastError(), 0) << LastText();
    EXPECT_EQ(Inq(child, 32), 10u) << "placed at x 10 of the parent";
    EXPECT_EQ(Inq(child, 33), 1u) << "moved up by one";
    EXPECT_EQ(Inq(child, 3), 5u);
    EXPECT_EQ(Inq(child, 4), 8u) << "-9999 keeps the size";

    // The node's host serves no VM transfer of its own: the command is invalid there.
    EXPECT_EQ(imBufCopyVM(device_, 1, 2, 3, 4, 0), 0);
    ASSERT_EQ(Settle(), 0);
    r = LastReceived();
    EXPECT_EQ(r.opcode, kOpBufCopyVM);
    EXPECT_EQ(r.sent, 4u);
    EXPECT_EQ(r.Word(0), 1u);
    EXPECT_EQ(r.Word(3), 4u);
    im_msg_reset_application();

    // The field is put first so that the copy has a value to carry: 2.5 arrives at key 6 of the
    // child.
    EXPECT_EQ(imBufPutField(device_, parent, 5, 2.5), 0);
    EXPECT_EQ(imBufCopyField(device_, parent, 5, child, 6), 0);
    ASSERT_EQ(Settle(), 0);
    r = LastReceived();
    EXPECT_EQ(r.opcode, kOpBufCopyField);
    EXPECT_EQ(r.sent, 4u);
    EXPECT_EQ(r.Word(0), parent);
    EXPECT_EQ(r.Word(1), 5u);
    EXPECT_EQ(r.Word(2), child);
    EXPECT_EQ(r.Word(3), 6u);
    double copied = 0;
    EXPECT_EQ(imBufGetFieldDouble(device_, child, 6, &copied), 0);
    EXPECT_EQ(copied, 2.5);

    const uint32_t other = imBufAlloc2d(device_, 32, 16, 8, kLocSdram, nullptr);
    ASSERT_NE(other, 0u);
    // The same line bytes as 16 pixels of 16 bits.
    EXPECT_EQ(imBufModify(device_, other, 16, -9999, 16), 0);
    ASSERT_EQ(Settle(), 0);
    r = LastReceived();
    EXPECT_EQ(r.opcode, kOpBufModify);
    EXPECT_EQ(r.Word(0), other);
    EXPECT_EQ(r.Word(1), 16u);
    EXPECT_EQ(static_cast<int32_t>(r.Word(2)), -9999);
    EXPECT_EQ(r.Word(3), 16u);
    EXPECT_EQ(Inq(other, 3), 16u);
    EXPECT_EQ(Inq(other, 8), 16u);
    EXPECT_EQ(Inq(other, 4), 16u) << "-9999 keeps the lines";
    EXPECT_EQ(LastError(), 0) << LastText();

    // A copy that involves a board buffer is the node's.
    const uint32_t host = imBufAlloc2d(device_, 32, 16, 8, kLocHostDma, nullptr);
    ASSERT_NE(host, 0u);
    // The source lives in board memory, so the node does the copy. It is sent as source,
    // destination and 9.
    EXPECT_EQ(imBufCopy(device_, parent, host, 9, 0), 0);
    ASSERT_EQ(Settle(), 0);
    r = LastReceived();
    EXPECT_EQ(r.opcode, kOpBufCopy);
    EXPECT_EQ(r.sent, 3u);
    EXPECT_EQ(r.Word(0), parent);
    EXPECT_EQ(r.Word(1), host);
    EXPECT_EQ(r.Word(2), 9u);
    im_msg_reset_application();

    int32_t cursor = -1;
    uint32_t key = 0;
    double value = 0;
    EXPECT_EQ(imBufPutField(device_, other, 9, 2.5), 0);
    // The cursor starts at -1. With a single field the answer is that field, and the cursor comes
    // back 0.
    EXPECT_EQ(imBufGetNextField(device_, other, &cursor, &key, &value), 0);
    EXPECT_EQ(cursor, 0) << "the only field: no field after it";
    EXPECT_EQ(key, 9u);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(LastReceived().Word(0), other);
    EXPECT_EQ(static_cast<int32_t>(LastReceived().Word(1)), -1) << "the cursor goes to the node";

    // The map of a paged buffer gives the address as the node returned it: the band's
    // host address plus the lines before the one asked for.
    const uint32_t paged = imBufAlloc2d(device_, 16, 4, 8, kLocPaged, nullptr);
    ASSERT_NE(paged, 0u);
    const _MP_BUF_ST* descriptor = im_buf_descriptor(device_, paged);
    ASSERT_NE(descriptor, nullptr);
    // The band's host address, narrowed to 32 bits as the map answers.
    const uint32_t band = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mp_buf_address_band_internal(descriptor, 0)));
    uint32_t address = 0, pitch = 0, lines = 0;
    EXPECT_EQ(imBufMap(device_, paged, 0, 1, &address, &pitch, &lines), 3);
    r = LastReceived();
    EXPECT_EQ(r.opcode, kOpBufMap);
    EXPECT_EQ(r.Word(0), paged);
    EXPECT_EQ(r.Word(1), 1u) << "line";
    EXPECT_EQ(r.Word(2), 0u) << "band";
    EXPECT_EQ(pitch, 16u);
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(address, band + 16);
    // Freed in the reverse order of creation, the control id included.
    for (uint32_t id : {paged, host, other, child, parent, made}) imBufFree(device_, id);
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(LastError(), 0) << LastText();
}

// A predefined buffer of board memory is mapped at the address the node returned: a band
// child, which learns a predefined id's node, is asked for only where a bus address is
// converted.
TEST_F(BufferTest, APredefinedBoardBufferMapsWithoutABandChild)
{
    constexpr uint32_t kPredefined = 0x40000040u;
    const uint32_t board = imBufAlloc2d(device_, 8, 4, 8, kLocSdram, nullptr);
    ASSERT_NE(board, 0u);
    _MP_BUF_ST* b = im_buf_descriptor(device_, board);
    ASSERT_NE(b, nullptr);
    // The low 16 bits of the predefined id select its slot in PreDefBufAddress.
    const uint32_t slot = kPredefined & 0xFFFF;
    // The slot is pointed at the board buffer's descriptor for the map, and cleared again right
    // after it.
    PreDefBufAddress[slot] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
    const int children = g_received[kOpBufChildBand];
    uint32_t address = 0, pitch = 0, lines = 0;
    EXPECT_EQ(imBufMap(device_, kPredefined, 0, 1, &address, &pitch, &lines), 3);
    PreDefBufAddress[slot] = 0;
    EXPECT_EQ(LastError(), 0) << LastText();
    // The band-child count did not change, so no band child was asked for.
    EXPECT_EQ(g_received[kOpBufChildBand], children);
    EXPECT_EQ(pitch, 8u);
    // The address is the band's host address plus one line of 8 bytes.
    EXPECT_EQ(address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mp_buf_address_band_internal(b, 0))) + 8);
    imBufFree(device_, board);
}

TEST_F(BufferTest, AHostDmaCloneGetsItsDestinationFromTheHost)
{
    // Recorder is installed on clone so its destination slot can be read.
    CountCommands({kOpBufClone}, Recorder);
    const uint32_t source = imBufAlloc(device_, 6, 2, 2, 16, kLocHostDma, nullptr);
    ASSERT_NE(source, 0u);
    EXPECT_EQ(imBufPutField(device_, source, 4, 8.5), 0);
    const int before = g_received[kOpBufAlloc];
    uint32_t clone = 0;
    const uint32_t made = imBufClone(device_, source, kLocDefault, &clone);
    // The host asks for one kOpBufAlloc as the destination, and its id goes to the node in
    // parameter slot 2.
    EXPECT_EQ(g_received[kOpBufAlloc], before + 1) << "the destination";
    ASSERT_NE(made, 0u);
    EXPECT_EQ(made, clone);
    EXPECT_EQ(LastReceived().Word(2), made) << "sent as the destination";
    // Kind bits 0x1, the same host kind as the source.
    EXPECT_EQ(made & 0xF000000u, 0x1000000u);
    EXPECT_EQ(Inq(made, 6), 2u);
    EXPECT_EQ(Inq(made, 3), 6u);
    double field = 0;
    EXPECT_EQ(imBufGetFieldDouble(device_, made, 4, &field), 0);
    EXPECT_EQ(field, 8.5) << "the clone has the source's fields";

    // A board buffer's clone is the node's alone.
    const uint32_t board = imBufAlloc2d(device_, 8, 4, 8, kLocSdram, nullptr);
    ASSERT_NE(board, 0u);
    const int boardAllocs = g_received[kOpBufAlloc] + g_received[kOpBufAlloc2d];
    clone = 0;
    const uint32_t boardClone = imBufClone(device_, board, kLocDefault, &clone);
    ASSERT_NE(boardClone, 0u) << LastText();
    EXPECT_EQ(boardClone, clone);
    EXPECT_EQ(boardClone & 0xF000000u, 0u) << "in board memory, as its source";
    EXPECT_EQ(Inq(boardClone, 200), static_cast<uint32_t>(kLocSdram));
    // For a board source no destination is made on the host, and slot 2 carries 0.
    EXPECT_EQ(LastReceived().Word(2), 0u);
    // No host-side allocation was sent for the board clone.
    EXPECT_EQ(g_received[kOpBufAlloc] + g_received[kOpBufAlloc2d], boardAllocs);

    // An id of host kind with no descriptor is refused on the host with -8.
    EXPECT_EQ(imBufClone(device_, (kNode << 16) | 0x1000777u, kLocHostDma, &clone), 0u);
    ExpectError(-8, "Error in function parameters", "imBufClone");
    // The node clones no paged buffer: the destination the host made for it goes again.
    const uint32_t paged = imBufAlloc2d(device_, 8, 4, 8, kLocPaged, nullptr);
    ASSERT_NE(paged, 0u);
    ASSERT_EQ(Settle(), 0);
    // The counts taken before the clone, to compare with after it.
    const size_t blocks = boardsim::BoardSim::instance().dmaBuffers().size();
    const int frees = g_received[kOpBufFree];
    EXPECT_EQ(imBufClone(device_, paged, kLocHostDma, &clone), 0u);
    ExpectError(-1, "Invalid buffer ID", "BufClone");
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(boardsim::BoardSim::instance().dmaBuffers().size(), blocks) << "the destination's blocks went back";
    // Two frees since then: the info buffer, then the destination the host made.
    EXPECT_EQ(g_received[kOpBufFree], frees + 2) << "the info buffer, then the destination";
    for (uint32_t id : {made, source, boardClone, board, paged}) imBufFree(device_, id);
}

TEST_F(BufferTest, BoardMemoryBecomesInlineOnANodeWithoutAnSdramWindow)
{
    _NODE_MAIN_RESOURCE_ST* record = mp_sys_node_resource_ptr(kNode);
    ASSERT_NE(record, nullptr);
    const uint32_t window = record->primaryMemory;
    // With no SDRAM window on record, a board-memory request is answered as inline: inquiry 200
    // reports the location.
    record->primaryMemory = 0;
    const uint32_t id = imBufAlloc(device_, 8, 2, 1, 8, kLocSdram, nullptr);
    // Restored right after the allocation and before any assertion, so a failure cannot leave the
    // window at 0.
    record->primaryMemory = window;
    ASSERT_NE(id, 0u) << LastText();
    EXPECT_EQ(Inq(id, 200), static_cast<uint32_t>(kLocInline));
    const uint32_t board = imBufAlloc(device_, 8, 2, 1, 8, kLocSdram, nullptr);
    // The second request is checked for SDRAM only where the node had a window to begin with.
    if (window) {
        EXPECT_EQ(Inq(board, 200), static_cast<uint32_t>(kLocSdram));
    }
    for (uint32_t x : {id, board}) imBufFree(device_, x);
}

// A node that has no room for the buffer it is asked for.
void Refuse(_MSG_BODY_ST* m)
{
    // Files -4 on the node and replies 0, which makes the buffer request fail.
    ++g_received[m->opcode];
    MP_RESOURCE_ST* res = mp_res_alloc(m, kResReplySize, "BufAlloc");
    if (mp_res_ok(res)) {
        _mp_res_log_error(res, -4, nullptr);
        mp_msg_put_reply(m, 0, 0);
    }
    mp_res_free(res);
}

TEST_F(BufferTest, HostDmaBlocksGoBackWhenTheNodeRefusesTheBufferOrItsInfo)
{
    auto& sim = boardsim::BoardSim::instance();
    const size_t live = sim.dmaBuffers().size();
    // Only the buffer request is refused. Its info buffer was made, and its blocks go back on the
    // host.
    mp_server_set_handler(kOpBufAlloc, Refuse);
    EXPECT_EQ(imBufAlloc(device_, 16, 4, 2, 8, kLocHostDma, nullptr), 0u);
    EXPECT_EQ(LastError(), -4);
    im_msg_reset_application();
    EXPECT_EQ(g_received[kOpBufAlloc], 1);
    EXPECT_EQ(sim.dmaBuffers().size(), live) << "the node has no buffer to free them with";
    ASSERT_EQ(Settle(), 0);
    // After Settle the info buffer has been freed: 1 free.
    EXPECT_EQ(g_received[kOpBufFree], 1) << "the info buffer";
    g_received[kOpBufFree] = 0;

    // No info buffer: the blocks go back and the buffer is not asked for.
    mp_server_set_handler(kOpBufAlloc1d, Refuse);
    EXPECT_EQ(imBufAlloc(device_, 16, 4, 2, 8, kLocHostDma, nullptr), 0u);
    EXPECT_EQ(LastError(), -4);
    im_msg_reset_application();
    // Still 1 from the first half, so this time the buffer was not asked for.
    EXPECT_EQ(g_received[kOpBufAlloc], 1);
    EXPECT_EQ(sim.dmaBuffers().size(), live);
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(g_received[kOpBufFree], 0) << "no info buffer was left to free";
}

// A node that formats a one-bit buffer of 20 x 3 pixels at g_formatted.
uint8_t g_formatted[16];
// Answers the formatted inquiry with the layout 20, 1, 3 and the address of g_formatted. For other
// opcodes, such as kOpBufCopyPCI, it only takes and frees the reply resource, without a reply.
void FormatOneBit(_MSG_BODY_ST* m)
{
    MP_RESOURCE_ST* res = mp_res_alloc(m, kResReplySize, "BufFormatted");
    if (mp_res_ok(res) && m->opcode == kOpBufFormattedInquire) {
        const uint32_t layout[4] = {20, 1, 3, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_formatted))};
        for (uint32_t i = 0; i < 4; ++i) mp_msg_put_reply(m, i, layout[i]);
    }
    mp_res_free(res);
}

TEST_F(BufferTest, AFormattedWriteCopiesWholeOneBitLines)
{
    mp_server_set_handler(kOpBufFormattedInquire, FormatOneBit);
    mp_server_set_handler(kOpBufCopyPCI, FormatOneBit);
    std::memset(g_formatted, 0, sizeof g_formatted);
    const std::vector<uint8_t> in = Pattern(sizeof g_formatted, 3);
    // The call returns 3, the line count. Each line of 20 one-bit pixels is ceil(20 / 8) = 3
    // bytes, so 9 bytes are written and the other 7 stay 0.
    EXPECT_EQ(imBufPutFormatted(device_, 1, 0.0, in.data()), 3) << LastText();
    for (size_t i = 0; i < sizeof g_formatted; ++i)
        EXPECT_EQ(g_formatted[i], i < 9 ? in[i] : 0) << i;   // 3 bytes a line of 20 pixels

    // A copy request the node refuses is reported, and the lines are written all the same.
    mp_server_set_handler(kOpBufCopyPCI, Refuse);
    std::memset(g_formatted, 0, sizeof g_formatted);
    EXPECT_EQ(imBufPutFormatted(device_, 1, 0.0, in.data()), 3);
    EXPECT_EQ(LastError(), -4);
    im_msg_reset_application();
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 9, g_formatted));
}

}  // namespace
