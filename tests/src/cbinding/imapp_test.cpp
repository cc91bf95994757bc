// The application calls (error hook, communication time-out, last-error record in every
// mode) and the ring dump of imSysDiag.
#include "imsys.h"
#include "ringnode.h"

#include "../common/ll/fakeconsole.h"
#include "consolepipe.h"
#include "halcyraini.h"
#include "hlc_errors.h"
#include "nodeinit.h"
#include "nodelist.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A thread id whose node is not open: every command to it fails at the sender.
constexpr uint32_t kNoSuchThread = 0x40550010u;

// One entry per hook call: the three arguments the hook was given, plus the function and message
// the last-error record held during that call.
struct HookCall {
    int32_t type, code;
    uint32_t user;
    std::string function, message;
};
// Filled by RecordingHook and cleared in SetUp, so each test sees only the calls it caused.
std::vector<HookCall> g_hookCalls;

// Called by the library when an error is filed; it reads the function (mode 8) and the message
// (mode 4) while the error is still on record, since even modes leave the record in place. The
// buffers are assumed to be long enough for the texts these tests raise. The hook answers 0.
int32_t RecordingHook(int32_t type, int32_t code, uint32_t user)
{
    char function[32] = {}, message[80] = {};
    imAppGetError(8, function);
    imAppGetError(4, message);
    g_hookCalls.push_back({type, code, user, function, message});
    return 0;
}

// Each test starts with an empty last-error record, no recorded hook calls and no node state. The
// node state pointer is saved and set to null so that a time-out choice must build its own table,
// then restored afterwards.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        im_msg_reset_application();
        g_hookCalls.clear();
        savedNodeSt_ = imNodeSt;
        // With imNodeSt null, imAppControl(IM_APP_TIMEOUT, ...) has no table and makes one;
        // TimeoutOfMinusOneOrZeroIs365Days asserts this.
        imNodeSt = nullptr;
    }
    void TearDown() override
    {
        // The hook is removed first, so nothing filed during teardown reaches RecordingHook or
        // g_hookCalls.
        imAppCatchError(0, nullptr, 0);
        // The global state the application calls made.
        mp_exit_global();
        // Put back only after mp_exit_global, so the pointer the other tests had is in place again
        // once the state made here is gone.
        imNodeSt = savedNodeSt_;
        // Cleared again so that an error filed during teardown is not the first error the next
        // test finds.
        im_msg_reset_application();
    }
    // Files -10 "Invalid thread ID" from "imSysClock" into the last-error record.
    static void RaiseError() { imSysClock(kNoSuchThread, 0.0); }
    _NODE_ST* savedNodeSt_ = nullptr;
};

TEST_F(AppTest, HookReceivesTheFunctionAndMessageOfTheFirstError)
{
    // The third argument, 0xBEEF, comes back as the hook's user argument. The first argument is
    // passed but not checked here.
    imAppCatchError(0x1234, RecordingHook, 0xBEEF);
    RaiseError();
    ASSERT_EQ(g_hookCalls.size(), 1u);
    EXPECT_EQ(g_hookCalls[0].code, HLC_ERR_INVALID_THREAD);
    EXPECT_EQ(g_hookCalls[0].user, 0xBEEFu);
    EXPECT_EQ(g_hookCalls[0].function, "imSysClock");
    EXPECT_EQ(g_hookCalls[0].message, "Invalid thread ID");
    // The record keeps its first error: a second one is not filed and not hooked.
    imSysGetMemoryMap(kNoSuchThread, 0, nullptr);
    EXPECT_EQ(g_hookCalls.size(), 1u);
    // Removed, the hook is not called any more.
    imAppGetError(1, nullptr);
    imAppCatchError(0, nullptr, 0);
    RaiseError();
    EXPECT_EQ(g_hookCalls.size(), 1u);
    // Without a hook the error is still filed, and mode 0 answers its code.
    EXPECT_EQ(imAppGetError(0, nullptr), HLC_ERR_INVALID_THREAD);
}

// Each even mode picks one item and leaves the record in place: 2 gives the code as an int32, 4
// the message, 8 the function, and 12 the two combined as "Error in <function>():\n<message>".
// Every mode returns the code.
TEST_F(AppTest, GetErrorAnswersEachItemAndKeepsTheRecordForEvenModes)
{
    RaiseError();
    int32_t code = 0;
    EXPECT_EQ(imAppGetError(2, &code), HLC_ERR_INVALID_THREAD);
    EXPECT_EQ(code, HLC_ERR_INVALID_THREAD);
    // kMsgErrorTextBytes is large enough for the combined text of mode 12.
    char text[kMsgErrorTextBytes];
    EXPECT_EQ(imAppGetError(4, text), HLC_ERR_INVALID_THREAD);
    EXPECT_STREQ(text, "Invalid thread ID");
    EXPECT_EQ(imAppGetError(8, text), HLC_ERR_INVALID_THREAD);
    EXPECT_STREQ(text, "imSysClock");
    EXPECT_EQ(imAppGetError(12, text), HLC_ERR_INVALID_THREAD);
    EXPECT_STREQ(text, "Error in imSysClock():\n<Invalid thread ID>");
    // Modes that select nothing write nothing.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(imAppGetError(0, text), HLC_ERR_INVALID_THREAD);
    EXPECT_EQ(imAppGetError(6, text), HLC_ERR_INVALID_THREAD);
    // Neither mode 0 nor mode 6 touched the buffer, so its first byte is still the fill.
    EXPECT_EQ(text[0], 'x');
    // After all these even-mode reads the error is still on record.
    EXPECT_EQ(imAppGetError(0, nullptr), HLC_ERR_INVALID_THREAD);
}

// An odd mode is the even mode below it plus clearing: 5, 9 and 13 answer like 4, 8 and 12, and 3
// like 2. After each one, mode 0 returns 0.
TEST_F(AppTest, OddModesAnswerAndThenClear)
{
    char text[kMsgErrorTextBytes];
    const struct {
        int32_t mode;
        const char* expected;
    } cases[] = {{5, "Invalid thread ID"}, {9, "imSysClock"}, {13, "Error in imSysClock():\n<Invalid thread ID>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Raised again on every pass, because the previous pass cleared the record.
        RaiseError();
        EXPECT_EQ(imAppGetError(c.mode, text), HLC_ERR_INVALID_THREAD);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(imAppGetError(0, nullptr), 0);
    }
    RaiseError();
    int32_t code = 0;
    EXPECT_EQ(imAppGetError(3, &code), HLC_ERR_INVALID_THREAD);
    EXPECT_EQ(code, HLC_ERR_INVALID_THREAD);
    // Mode 1 without out: the code, and the record is cleared.
    RaiseError();
    EXPECT_EQ(imAppGetError(1, nullptr), HLC_ERR_INVALID_THREAD);
    EXPECT_EQ(imAppGetError(0, nullptr), 0);
    // A cleared record keeps the node set to this node's id, and its function and message become
    // empty strings.
    EXPECT_EQ(im_Application.error.node, mp_sys_this_node_id());
    EXPECT_STREQ(im_Application.error.function, "");
    EXPECT_STREQ(im_Application.error.message, "");
    // A cleared record takes the next error again.
    RaiseError();
    EXPECT_EQ(imAppGetError(0, nullptr), HLC_ERR_INVALID_THREAD);
}

// With no error on record, each of these modes writes one 32-bit zero and nothing more, even the
// text modes. Byte 4 keeps its 0xAB fill, which shows exactly four bytes were written.
TEST_F(AppTest, NoErrorWritesOneZeroWord)
{
    uint8_t out[8];
    for (int32_t mode : {2, 4, 8, 12, 13}) {
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(imAppGetError(mode, out), 0) << mode;
        EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0) << mode;
        EXPECT_EQ(out[4], 0xAB) << mode;
    }
}

// Both -1 and 0 select 365 days: 365 × 86400 = 31536000 s. Inquiry returns whole seconds as its
// result and the exact double through its pointer. Entry 3 of the node state's table holds the
// value.
TEST_F(AppTest, TimeoutOfMinusOneOrZeroIs365Days)
{
    for (double v : {-1.0, 0.0}) {
        imAppControl(IM_APP_TIMEOUT, v);
        double d = 0.0;
        EXPECT_EQ(imAppInquire(IM_APP_TIMEOUT, &d), 31536000);
        EXPECT_EQ(d, 3.1536e7);
        // SetUp left imNodeSt null, so the control call made the state and its table.
        ASSERT_NE(imNodeSt, nullptr);
        EXPECT_EQ(imNodeSt->timeouts[3], 3.1536e7);
    }
    imAppControl(IM_APP_TIMEOUT, 2.75);
    double d = 0.0;
    // The integer answer truncates the value: 2.75 gives 2, while the double keeps 2.75.
    EXPECT_EQ(imAppInquire(IM_APP_TIMEOUT, &d), 2);
    EXPECT_EQ(d, 2.75);
    // A negative time-out other than -1 is refused with -8; the chosen one stays.
    imAppControl(IM_APP_TIMEOUT, -3.0);
    EXPECT_EQ(imAppInquire(IM_APP_TIMEOUT, nullptr), 2);
    char text[kMsgErrorTextBytes];
    // The refusal is filed under imAppControl, and mode 13 reads it and clears it.
    EXPECT_EQ(imAppGetError(13, text), HLC_ERR_INVALID_PARAMETER);
    EXPECT_STREQ(text, "Error in imAppControl():\n<Parameter invalid or unacceptable>");
    // Other types do nothing and answer 0.
    imAppControl(2, 99.0);
    d = -5.0;
    EXPECT_EQ(imAppInquire(2, &d), 0);
    EXPECT_EQ(d, -5.0);
    EXPECT_EQ(imAppInquire(IM_APP_TIMEOUT, nullptr), 2);
}

// The table has the same 11 entries as a node state's time-out table. Entry 3 is the one the
// communication time-out writes and reads.
TEST_F(AppTest, ChosenTimeoutGoesIntoTheTableAndEndsWithIt)
{
    double table[11] = {5.0, 5.0, 1.0, 15.0, 15.0, 15.0, 0.0, -1.0, 0.0, 0.0, 5.0};
    _NODE_ST state{};
    state.timeouts = table;
    // Points at the test's own table, so the write can be seen directly. TearDown restores the
    // saved pointer.
    imNodeSt = &state;
    imAppControl(IM_APP_TIMEOUT, 40.0);
    EXPECT_EQ(table[3], 40.0);
    EXPECT_EQ(imAppInquire(IM_APP_TIMEOUT, nullptr), 40);
    // The last node closes: the default 15 s is in force, and the next time-out chosen
    // goes into a new table.
    imNodeSt = nullptr;
    double d = 0.0;
    EXPECT_EQ(imAppInquire(IM_APP_TIMEOUT, &d), 15);
    EXPECT_EQ(d, 15.0);
    imAppControl(IM_APP_TIMEOUT, 12.0);
    ASSERT_NE(imNodeSt, nullptr);
    EXPECT_EQ(imNodeSt->timeouts[3], 12.0);
    // The new table is separate: the old one still holds 40.
    EXPECT_EQ(table[3], 40.0);
    // A time-out beyond the 32-bit range is answered with the range's end.
    imAppControl(IM_APP_TIMEOUT, 1e10);
    // 1e10 exceeds INT32_MAX, so the integer answer is 2147483647 while the double answer stays
    // 1e10.
    EXPECT_EQ(imAppInquire(IM_APP_TIMEOUT, &d), 2147483647);
    EXPECT_EQ(d, 1e10);
}

// Without the global state every application call reads the ini data, as the system
// inquiry does, and the ini reader's start-up makes the global state.  (Without any ini
// data a chosen time-out still makes the state for its table: see above.)
TEST_F(AppTest, WithoutGlobalStateACallReadsTheIniData)
{
    // mkdtemp replaces the XXXXXX in the array itself, and dir then names the new directory.
    char dir[] = "/tmp/hlcappiniXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string ini = std::string(dir) + "/halcyra.ini";
    // The ini data names one node and sets AutoRescanIni to 0.
    std::ofstream(ini) << "[GlobalSetting]\nAutoRescanIni=0\n[Node]\nNodeId=0x11\n";
    // HLCINIPATH tells the ini reader to look for halcyra.ini in the temporary directory.
    setenv("HLCINIPATH", dir, 1);
    // Captureless lambdas convert to plain function pointers, so all four calls fit in one array.
    void (*const calls[])() = {
        [] { imAppCatchError(0, nullptr, 0); },
        [] { imAppInquire(IM_APP_TIMEOUT, nullptr); },
        [] { imAppGetError(0, nullptr); },
        [] { imAppControl(IM_APP_TIMEOUT, 2.0); },
    };
    // Each pass frees the ini data and the global state before the call, so every call starts
    // without either and must create both itself.
    for (size_t i = 0; i < std::size(calls); ++i) {
        HalcyraIniFree(nullptr);
        mp_exit_global();
        calls[i]();
        EXPECT_NE(HalcyraIniSt, nullptr) << i;
        EXPECT_NE(imNodeSt, nullptr) << i;
    }
    ASSERT_NE(imNodeSt, nullptr);
    // The last call in the array, imAppControl, chose 2.0, and that value is in the new table.
    EXPECT_EQ(imNodeSt->timeouts[3], 2.0);
    HalcyraIniFree(nullptr);
    unsetenv("HLCINIPATH");
    std::remove(ini.c_str());
    rmdir(dir);
}

// ---- the ring dump ----------------------------------------------------------------------------

class SysDiagTest : public ::testing::Test {
protected:
    // Brings up the simulated ring node with timeouts_, then installs the console registry and the
    // fake console before im_open_pipe. Console() later reads the records of that fake console.
    void SetUp() override
    {
        device_ = ringnode::SetUpRingNode(timeouts_);
        ASSERT_NE(device_, kInvalidDevice);
        backend_ = testing_console::ConsoleRegistry();
        scoped_.emplace(backend_);
        console_.emplace();
        im_open_pipe(0);
        ASSERT_TRUE(im_pipe_is_open());
        char dir[] = "/tmp/hlcdiagXXXXXX";
        dir_ = mkdtemp(dir);
    }
    void TearDown() override
    {
        // Torn down in the reverse order of SetUp: the pipe, the console, the registry, the dump
        // file and its directory, and last the ring node.
        im_close_pipe();
        console_.reset();
        scoped_.reset();
        std::remove((dir_ + "/dump.bin").c_str());
        rmdir(dir_.c_str());
        ringnode::TearDownRingNode(device_);
    }
    // Joins the text of every console record, so one find checks all output so far.
    std::string Console()
    {
        std::string all;
        for (const auto& r : console_->Records()) all += r.Text();
        return all;
    }
    // The ring node's time-out table, in the same 11-entry layout as the node state's table.
    double timeouts_[11] = {5.0, 5.0, 0.2, 5.0, 0.05, 0.02, 0.0, -1.0, 0.0, 0.0, 5.0};
    DeviceHandle device_ = kInvalidDevice;
    std::shared_ptr<qsrf::registry::MemoryBackend> backend_;
    std::optional<qsrf::registry::ScopedProcessBackend> scoped_;
    std::optional<testing_console::FakeConsole> console_;
    std::string dir_;
};

TEST_F(SysDiagTest, DumpHoldsTheRingHeaderAndEverySlot)
{
    using ringnode::g_header;
    using ringnode::g_ring;
    // A head and sequence that are not zero, plus a distinct opcode in each slot, make a
    // byte-for-byte comparison able to see misplaced data.
    g_header[kRingHead] = 2;
    g_header[kRingSequence] = 0x1234;
    for (uint32_t i = 0; i < ringnode::kRingNodeSlots; ++i) {
        ringnode::Slot(i)->opcode = 100 + i;
        ringnode::Slot(i)->status = kMsgDone;
    }
    const std::string path = dir_ + "/dump.bin";
    imSysDiag(0, 0, 0, path.c_str());
    std::ifstream in(path, std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The dump is the 64-byte header followed by 256 bytes for each slot. For example, 8 slots
    // would give 64 + 2048 = 2112 bytes.
    ASSERT_EQ(dump.size(), 64u + 256u * ringnode::kRingNodeSlots);
    EXPECT_EQ(std::memcmp(dump.data(), g_header, 64), 0);
    // The slots begin 64 bytes into g_ring, so the file's bytes after its header match the ring
    // from that offset.
    EXPECT_EQ(std::memcmp(dump.data() + 64, g_ring + 64, 256 * ringnode::kRingNodeSlots), 0);
    EXPECT_NE(Console().find("Communication state just dump in file '" + path + "'\n"), std::string::npos);
}

TEST_F(SysDiagTest, ASlotCountNoIndexCanNameDumpsOnlyTheHeader)
{
    // A slot count that no slot index can name. The dump stops after the header, and the count is
    // restored at the end of the test.
    ringnode::g_header[kRingSlots] = 0x10000;
    const std::string path = dir_ + "/dump.bin";
    imSysDiag(0, 0, 0, path.c_str());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64);
    ringnode::g_header[kRingSlots] = ringnode::kRingNodeSlots;
}

TEST_F(SysDiagTest, MessagesForNoRingAndAnUnwritablePath)
{
    // With 3, 3 no ring is found: only the message is printed and no file is written.
    imSysDiag(3, 3, 0, (dir_ + "/dump.bin").c_str());
    EXPECT_NE(Console().find("Unable to retrieve communication buffer information\n"), std::string::npos);
    imSysDiag(0, 0, 0, (dir_ + "/missing/dump.bin").c_str());
    EXPECT_NE(Console().find("Error opening dump file\n"), std::string::npos);
    struct stat st {};
    // Neither call created the dump file in the directory that does exist.
    EXPECT_NE(stat((dir_ + "/dump.bin").c_str(), &st), 0);
}

// Mode 1 and a null path each return without a file or any console message.
TEST_F(SysDiagTest, OtherModesAndNoPathWriteNothing)
{
    const std::string path = dir_ + "/dump.bin";
    imSysDiag(0, 0, 1, path.c_str());
    imSysDiag(0, 0, 0, nullptr);
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0);
    EXPECT_EQ(Console().find("Communication state"), std::string::npos);
    EXPECT_EQ(Console().find("Error opening"), std::string::npos);
}

}  // namespace
