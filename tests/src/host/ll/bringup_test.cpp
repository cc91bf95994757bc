#include "bringup.h"
#include "consolepipe.h"
#include "disphooks.h"
#include "hwaccess.h"
#include "initest.h"
#include "inthooks.h"
#include "nodecore.h"
#include "shellload.h"
#include "shellfile.h"
#include "w32thread.h"

#include "../../common/ll/fakeconsole.h"
#include "../../testwait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using boardsim::BoardSim;
using boardsim::CpuStartup;

namespace {

using shellfile::ShellFile;

// Running total of the seconds that console waits asked for; tests set it to 0 before the waits
// they measure.
double g_spinSlept = 0;   // seconds of the console waits asked for
// Installed through im_set_spin_sleep so that waits add up here at once instead of sleeping, which
// keeps the time-out tests fast and their sums exact.
void NoSpinSleep(double seconds)
{
    g_spinSlept += seconds;
}

// The stand-in core's node list in the order the nodes were first listed.
uint32_t ListedNodes(uint32_t* nodes, uint32_t capacity)
{
    // Builds the list from every word the core was given, not from the node map, so that nodes
    // keep the order in which they were first inserted.
    const nodecore::Core& c = *nodecore::Current();
    uint32_t count = 0;
    for (uint32_t word : c.inserted) {
        // Only the low byte names the node, so flag bits such as 0x80000000 on a remote record
        // drop out: 0x80000021 gives 0x21.
        const uint32_t node = word & 0xFF;
        // A node is copied only while it is still listed and not yet in the output, and only while
        // there is room; once capacity is reached the loop runs on without writing.
        if (count < capacity && c.nodes.count(node) && std::find(nodes, nodes + count, node) == nodes + count)
            nodes[count++] = node;
    }
    // For inserted words {0x11, 0x80000021, 0x11} with both nodes listed, this returns 2 with
    // nodes {0x11, 0x21}.
    return count;
}

class BringUpTest : public initest::IniTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp runs; Machine replaces the whole board list for the tests that
        // need another board.
        topology_.boards[0].processor = true;
        IniTest::SetUp();
        // Created only after the base SetUp, and reset in TearDown only after every library
        // shut-down call, so the core outlives the library's last use of it.
        installed_ = std::make_unique<nodecore::Installed>(core_);
        display_.emplace();
        display_->table.nodeList = ListedNodes;
        // If the display table does not install, the test stops here, before any bring-up.
        ASSERT_EQ(display_->Install(), 0);
        im_set_spin_sleep(NoSpinSleep);
        shell_ = root_ + "/etc/shell.out";
        // The shell's value 5 is what a successful Init(2) or join returns in the tests below.
        WriteShell(5);
        WriteIni("[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\nMvpPresent=1\n");
        // Init passes a char** to this buffer, so the name has to be a writable NUL-terminated
        // copy and not the string's own storage.
        name_.assign(shell_.begin(), shell_.end());
        name_.push_back('\0');
    }
    void TearDown() override
    {
        BrdShutDown();
        BrdShutDown();   // nodes opened twice
        im_close_pipe();
        // Cleared so that option W from one test does not make the next one prompt.
        unsetenv("COFFLOADOPTION");
        display_.reset();
        HlcFreeDmaRegionTable();
        HlcCloseProcessShared();
        LdShellToLocalCpu(0, nullptr, 0, 0, 0, nullptr);
        installed_.reset();
        im_set_spin_sleep(nullptr);
        IniTest::TearDown();
    }
    void WriteShell(int32_t value)
    {
        FILE* f = std::fopen(shell_.c_str(), "wb");
        // A failed ASSERT in this void helper returns only from the helper, and gtest then marks
        // the test as failed.
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> bytes = ShellFile(value);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void Machine(const boardsim::BoardSpec& spec)
    {
        // Replaces every board with this one spec, so any field the spec leaves at its default
        // applies to board 0 too.
        topology_.boards = {spec};
        BoardSim::instance().configure(topology_);
    }
    int32_t Init(uint32_t mode, _NODE_MAIN_RESOURCE_ST* record = nullptr)
    {
        char* name = name_.data();
        // Falls back to the fixture's record_; tests that open a second time pass their own
        // record, so the first node's record stays as it was.
        return im_board_init(0, 0, &name, mode, record ? record : &record_);
    }
    bool Printed(const std::string& text) const { return core_.printed.find(text) != std::string::npos; }

    nodecore::Core core_;
    std::unique_ptr<nodecore::Installed> installed_;
    std::optional<HlcDisplayHookOverride> display_;
    _NODE_MAIN_RESOURCE_ST record_{};
    std::string shell_;
    std::vector<char> name_;
};

// ---------------------------------------------------------------- bring-up

TEST_F(BringUpTest, RestartDownloadsTheShellAndRunsTheHandshake)
{
    // Saved so the test can check that bring-up puts the thread's priority back.
    const int priority = GetThreadPriority(GetCurrentThread());
    // Counters seeded non-zero: after the restart each one is 0 apart from index 5.
    core_.host.counters[0] = 7;
    core_.host.counters[5] = 4;   // the single word of the third group keeps its value
    core_.host.counters[6] = 6;
    core_.host.counters[kNodeCounterWords - 1] = 9;
    core_.host.counters2[kNodeCounterWords2 - 1] = 3;
    // A restart in mode 2 returns the value stored in the shell's header.
    EXPECT_EQ(Init(2), 5);
    EXPECT_EQ(core_.host.counters[0], 0u);
    EXPECT_EQ(core_.host.counters[5], 4u);
    EXPECT_EQ(core_.host.counters[6], 0u);
    EXPECT_EQ(core_.host.counters[kNodeCounterWords - 1], 0u);
    EXPECT_EQ(core_.host.counters2[kNodeCounterWords2 - 1], 0u);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
    EXPECT_TRUE(BoardSim::instance().cpu(0).running());
    EXPECT_TRUE(Printed("'DSP just started with shell " + shell_ + ".\n")) << core_.printed;
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloMailbox), 0u);
    // Exactly one doorbell was rung, for node 0x11.
    EXPECT_EQ(core_.doorbells, (std::vector<uint32_t>{0x11}));
    EXPECT_EQ(BoardSim::instance().driverSemaphore(0, 33), 0u);        // consumed and reset
    _NODE_MAIN_RESOURCE_ST* listed = nodecore::Resource(0x11);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->openCount, 1);
    EXPECT_EQ(listed->nodeState->started, 1u);
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloMemControl) & kMemControlStart, kMemControlStart);
    // The shell is in local RAM, its reset vector at the top.
    uint8_t vector[8];
    // Reads the 8 bytes just below 0x400000.
    ASSERT_TRUE(BoardSim::instance().orlo(0, false).readMemory(0x400000 - 8, vector, 8));
    EXPECT_EQ(vector[0], 129);
    EXPECT_NE(HalcyraGetHookList(0x11, 160), nullptr);
    // The bring-up touched no address the simulated board does not decode.
    EXPECT_EQ(BoardSim::instance().strayAccesses(), 0u);
}

TEST_F(BringUpTest, RunningShellThatMatchesIsJoined)
{
    ASSERT_EQ(Init(2), 5);
    // Start count taken after the first bring-up, so that the join can be shown not to restart the
    // processor.
    const uint32_t starts = BoardSim::instance().cpu(0).starts();
    core_.printed.clear();
    _NODE_MAIN_RESOURCE_ST second{};
    // Mode 3 finds the same shell already running and joins it, so it returns 5 without a
    // download.
    EXPECT_EQ(Init(3, &second), 5);
    EXPECT_TRUE(Printed("'DSP already active with shell " + shell_ + ".\n")) << core_.printed;
    EXPECT_EQ(BoardSim::instance().cpu(0).starts(), starts);
    // The join raises the open count of the node that is listed; it does not list a second node.
    EXPECT_EQ(nodecore::Resource(0x11)->openCount, 2);
    // The first shut-down only counts the open down.
    EXPECT_EQ(im_board_shutdown(0x11 << 16), 0);
    EXPECT_NE(nodecore::Resource(0x11), nullptr);
    EXPECT_EQ(im_board_shutdown(0x11 << 16), 0);
    EXPECT_EQ(nodecore::Resource(0x11), nullptr);
}

TEST_F(BringUpTest, ShellValuesOfZeroOrBelowStillReportSuccessAboveZero)
{
    // Whatever the shell's header holds, a board that came up answers above 0, apart from
    // the failure codes -1, -3, -4 and -5.
    for (int32_t value : {0, -1, -3, -4, -5}) {
        WriteShell(value);
        record_ = _NODE_MAIN_RESOURCE_ST{};
        // For values 0, -1, -3, -4 and -5 the restart answers 1 instead of the header's value, so
        // a success never collides with a failure code.
        EXPECT_EQ(Init(2), 1) << value;
        EXPECT_TRUE(BoardSim::instance().cpu(0).running()) << value;
        _NODE_MAIN_RESOURCE_ST second{};
        EXPECT_EQ(Init(3, &second), 1) << value;   // joined
        // Two shut-downs undo the restart and the join, so every round starts with no node listed.
        EXPECT_EQ(im_board_shutdown(0x11 << 16), 0);
        EXPECT_EQ(im_board_shutdown(0x11 << 16), 0);
        EXPECT_EQ(nodecore::Resource(0x11), nullptr);
    }
    WriteShell(9);
    record_ = _NODE_MAIN_RESOURCE_ST{};
    // A positive header value still comes through unchanged.
    EXPECT_EQ(Init(2), 9);
}

TEST_F(BringUpTest, HostModeOpensWithoutTheProcessor)
{
    boardsim::BoardSpec spec;
    // A default spec, with its processor field left as BoardSpec sets it.
    Machine(spec);
    WriteIni("[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\n");
    // Mode 0 lists the node and answers -3, and the processor is reset once but never started.
    EXPECT_EQ(Init(0), -3);
    EXPECT_EQ(BoardSim::instance().cpu(0).starts(), 0u);
    EXPECT_EQ(BoardSim::instance().cpu(0).resets(), 1u); // halted
    EXPECT_EQ(core_.inserted, (std::vector<uint32_t>{0x11}));
    EXPECT_EQ(nodecore::Resource(0x11)->openCount, 1);
    EXPECT_EQ(im_board_shutdown(0x11 << 16), 0);
    // After the last shut-down the ISR info, the DMA region table and the loader's shell name are
    // all gone.
    EXPECT_EQ(HalcyraGetIsrInfo(0x11), nullptr);
    EXPECT_EQ(HlcDmaRegionTable, nullptr);
    EXPECT_EQ(CoffFileName, nullptr);

    record_ = _NODE_MAIN_RESOURCE_ST{};
    // Mode 1 answers -4.
    EXPECT_EQ(Init(1), -4);
    // Mode 1 registers the node without handing the record to the driver.
    EXPECT_EQ(HalcyraGetHookList(0x11, 160), nullptr);
}

TEST_F(BringUpTest, MissingIniFile)
{
    // Deletes the ini the fixture wrote, so the reader finds no file.
    std::remove(path_.c_str());
    // The -5 is returned and also written into the record's nodeNumber.
    EXPECT_EQ(Init(2), -5);
    EXPECT_EQ(record_.nodeNumber, -5);
}

TEST_F(BringUpTest, InvalidShellIsNotDownloaded)
{
    // A name that is not a file; the code is -1 and no node is inserted.
    name_ = {'n', 'o', 's', 'h', 'e', 'l', 'l', '\0'};
    EXPECT_EQ(Init(2), -1);
    // A shell file that is not found leaves the loader's name "UNKNOWN".
    EXPECT_TRUE(Printed("COFF file UNKNOWN is invalid, no download performed.\n")) << core_.printed;
    EXPECT_TRUE(core_.inserted.empty());
}

// ---------------------------------------------------------------- failures

struct Stall {
    // The simulated start-up fault to inject, paired with the message the library must print for
    // it.
    CpuStartup startup;
    const char* message;
};

TEST_F(BringUpTest, StalledProcessorFailsAndClosesTheNode)
{
    const Stall stalls[] = {
        {CpuStartup::NoReply, "'DSP stalled - unable to restart!\n"},
        {CpuStartup::BadStartup, "'DSP stalled - unable to restart because of bad Pimbra startup!\n"},
        {CpuStartup::NoInterrupt, "'DSP stalled - cannot receive interrupt properly!\n"},
    };
    // For each fault the restart fails with -1, the record's device is set to kInvalidDevice, no
    // node stays listed and the processor is left stopped.
    for (const Stall& s : stalls) {
        boardsim::BoardSpec spec;
        spec.processor = true;
        spec.cpuStartup = s.startup;
        Machine(spec);
        core_.printed.clear();
        record_ = _NODE_MAIN_RESOURCE_ST{};
        EXPECT_EQ(Init(2), -1) << s.message;
        EXPECT_TRUE(Printed(s.message)) << core_.printed;
        EXPECT_EQ(record_.device, kInvalidDevice);
        EXPECT_EQ(nodecore::Resource(0x11), nullptr);
        EXPECT_FALSE(BoardSim::instance().cpu(0).running());
    }
}

TEST_F(BringUpTest, ShellThatNeverSignalsFailsTheRestartCheck)
{
    // The processor runs, but the start-up check sees no state change after the doorbell.
    core_.answerDoorbell = false;
    // With the doorbell unanswered the check prints its message and returns -1, and it shuts down
    // the node it had listed.
    EXPECT_EQ(Init(2), -1);
    EXPECT_TRUE(Printed("'DSP stalled or defective interrupts!\n")) << core_.printed;
    EXPECT_EQ(nodecore::Resource(0x11), nullptr);   // listed by the check, shut down again
    EXPECT_EQ(HalcyraGetIsrInfo(0x11), nullptr);
}

TEST_F(BringUpTest, ActiveEmulatorBlocksTheRestart)
{
    boardsim::BoardSpec spec;
    spec.processor = true;
    spec.emulatorActive = true;
    Machine(spec);
    // Both counters are zeroed so that only this bring-up's waits are summed.
    g_spinSlept = 0;
    core_.slept = 0;
    EXPECT_EQ(Init(2), -1);
    EXPECT_TRUE(Printed("'DSP JTAG Emulation is active.\n"));
    EXPECT_TRUE(Printed("Do an EMURESET now before proceeding with download.\n"));
    EXPECT_TRUE(Printed("'DSP cannot be restarted while emulator is active.\n"));
    EXPECT_EQ(BoardSim::instance().cpu(0).starts(), 0u);
    // Without a console to abort from, the user gets the communication time-out (0.5 s
    // here): two quarter seconds.
    EXPECT_EQ(g_spinSlept, 0.5);
    // Spin waits plus the core's own sleeps stay under 1.5 s.
    EXPECT_LT(g_spinSlept + core_.slept, 1.5);
}

TEST_F(BringUpTest, AFailedJoinLeavesTheOpenNodesDeviceOpen)
{
    ASSERT_EQ(Init(2), 5);
    _NODE_MAIN_RESOURCE_ST* listed = nodecore::Resource(0x11);
    ASSERT_NE(listed, nullptr);
    // Only the second open is refused; the first stays listed with its count still 1.
    core_.refuseInsert = true;   // the join cannot list the node
    _NODE_MAIN_RESOURCE_ST second{};
    EXPECT_EQ(Init(3, &second), -1);
    core_.refuseInsert = false;
    // The copy shared the open node's device: that node still reaches its driver.
    EXPECT_TRUE(HlcDrvInterfaceCheck(listed->device, listed->nodeEvent));
    EXPECT_EQ(listed->openCount, 1);
}

// ---------------------------------------------------------------- prompting

// Texts of the console's text records, and the number of prompt records.
std::string ConsoleText(const std::vector<hlccon::Record>& records, int* prompts)
{
    // Prompt records add only to the count and their text is skipped, so the returned text holds
    // only the messages.
    std::string text;
    *prompts = 0;
    for (const hlccon::Record& r : records) {
        if (r.command == hlccon::kCommandPrompt)
            ++*prompts;
        else
            text += r.Text();
    }
    return text;
}

TEST_F(BringUpTest, OptionWPromptsTheStartMessagesOnTheConsole)
{
    testing_console::FakeConsole console;
    // Opens console pipe 2, which the FakeConsole answers.
    ASSERT_EQ(im_open_pipe(2), 0);
    ASSERT_TRUE(im_pipe_is_open());
    // The last argument 1 overwrites any value already set; TearDown unsets it.
    setenv("COFFLOADOPTION", "W+", 1);
    EXPECT_EQ(Init(2), 5);
    int prompts = 0;
    const std::string text = ConsoleText(console.Records(), &prompts);
    EXPECT_NE(text.find("'DSP not started yet - ready to go to main!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("'DSP just started with shell " + shell_ + ".\n"), std::string::npos) << text;
    // Two messages were prompted, and the fake console answered both.
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(console.Answered(), 2);
    // Prompted texts went to the console, not the plain route.
    EXPECT_FALSE(Printed("ready to go to main")) << core_.printed;
    im_close_pipe();
}

TEST_F(BringUpTest, OptionWPromptsTheStallMessage)
{
    boardsim::BoardSpec spec;
    spec.processor = true;
    spec.cpuStartup = CpuStartup::NoReply;
    Machine(spec);
    testing_console::FakeConsole console;
    ASSERT_EQ(im_open_pipe(2), 0);
    setenv("COFFLOADOPTION", "W+", 1);
    EXPECT_EQ(Init(2), -1);
    int prompts = 0;
    const std::string text = ConsoleText(console.Records(), &prompts);
    EXPECT_NE(text.find("'DSP stalled - unable to restart!\n"), std::string::npos) << text;
    // Only the stall message was prompted.
    EXPECT_EQ(prompts, 1);
    im_close_pipe();
}

TEST_F(BringUpTest, AJoinThatFailsPromptsAsTheDebugModeSetting)
{
    const char* const node = "[Node]\nNodeId=0x11\nSlotNbr=1\nDeviceNbr=0x000d04\nMvpPresent=1\n";
    for (int debugMode : {0, 1}) {
        // The GlobalSetting section comes first, then the same node section SetUp wrote.
        WriteIni(std::string("[GlobalSetting]\nCommunicationDebugMode=") + std::to_string(debugMode) + "\n" + node);
        record_ = _NODE_MAIN_RESOURCE_ST{};
        ASSERT_EQ(Init(2), 5);
        testing_console::FakeConsole console;
        ASSERT_EQ(im_open_pipe(2), 0);
        core_.printed.clear();
        core_.refuseInsert = true;   // the join cannot list the node
        _NODE_MAIN_RESOURCE_ST second{};
        EXPECT_EQ(Init(3, &second), -1);
        core_.refuseInsert = false;
        int prompts = 0;
        const std::string text = ConsoleText(console.Records(), &prompts);
        const std::string stalled = "'DSP stalled or defective interrupts!\n";
        // With debug mode 1 the failed join prompts its message on the console; with 0 it goes to
        // the plain route and nothing is prompted.
        if (debugMode) {
            EXPECT_NE(text.find(stalled), std::string::npos) << text;
            EXPECT_EQ(prompts, 1);
        } else {
            EXPECT_TRUE(Printed(stalled)) << core_.printed;
            EXPECT_EQ(prompts, 0);
        }
        im_close_pipe();
        // Two runs of the exit handler close the open that the failed join left, so the next round
        // restarts from nothing.
        BrdShutDown();
        BrdShutDown();
    }
}

TEST_F(BringUpTest, WithoutOptionWNothingPromptsAndWithoutConsoleTextsStayPlain)
{
    {
        // The console lives only inside this block, so the second half runs with no console
        // answering.
        testing_console::FakeConsole console;
        ASSERT_EQ(im_open_pipe(2), 0);
        EXPECT_EQ(Init(2), 5);
        int prompts = 0;
        ConsoleText(console.Records(), &prompts);
        EXPECT_EQ(prompts, 0);
        EXPECT_FALSE(Printed("ready to go to main")) << core_.printed;
        // Closes the node so that the next Init(2) restarts it instead of joining.
        BrdShutDown();
        im_close_pipe();
    }
    // Option W without a console: the texts take the plain route.
    setenv("COFFLOADOPTION", "W+", 1);
    core_.printed.clear();
    record_ = _NODE_MAIN_RESOURCE_ST{};
    EXPECT_EQ(Init(2), 5);
    EXPECT_TRUE(Printed("'DSP not started yet - ready to go to main!\n")) << core_.printed;
    EXPECT_TRUE(Printed("'DSP just started with shell " + shell_ + ".\n")) << core_.printed;
}

// ---------------------------------------------------------------- shut-down

TEST_F(BringUpTest, ShutDownOfAnUnknownNode)
{
    // An unknown node answers 1.
    EXPECT_EQ(im_board_shutdown(0x33 << 16), 1);
}

TEST_F(BringUpTest, ANodeWhoseThreadOutlivesTheStopWaitStaysListedUntilItEnds)
{
    // Virtual time lets the library's ten-second stop wait pass without the test waiting in real
    // time.
    topology_.clock = boardsim::ClockMode::Virtual;   // the ten seconds pass on the machine's clock
    boardsim::BoardSpec spec;
    spec.processor = true;
    Machine(spec);
    ASSERT_EQ(Init(2), 5);
    // Keeps the node's thread from ending, so shut-down gives up after its wait and answers 1 with
    // the node still listed.
    core_.holdExit = true;
    EXPECT_EQ(im_board_shutdown(0x11 << 16), 1);
    EXPECT_NE(nodecore::Resource(0x11), nullptr);   // its records stay with the thread
    EXPECT_TRUE(core_.removed.empty());
    core_.holdExit = false;
    // Once the thread is released and gone, a second shut-down answers 0 and removes the node.
    ASSERT_TRUE(testwait::WaitUntil([] { return HalcyraNodeThreadsLeft(0x11) == 0; }));
    EXPECT_EQ(im_board_shutdown(0x11 << 16), 0);
    EXPECT_EQ(nodecore::Resource(0x11), nullptr);
    EXPECT_EQ(core_.removed, (std::vector<uint32_t>{0x11}));
}

TEST_F(BringUpTest, ExitHandlerClosesANodeOnce)
{
    ASSERT_EQ(Init(2), 5);
    // One run of the exit handler removes a node that was opened once and leaves no driver request
    // pending.
    BrdShutDown();
    EXPECT_TRUE(core_.nodes.empty());
    EXPECT_EQ(core_.removed, (std::vector<uint32_t>{0x11}));
    EXPECT_EQ(HalcyraGetIsrInfo(0x11), nullptr);
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 0);
}

TEST_F(BringUpTest, ExitHandlerLowersTheCountOfANodeOpenedTwice)
{
    ASSERT_EQ(Init(2), 5);
    _NODE_MAIN_RESOURCE_ST second{};
    ASSERT_EQ(Init(3, &second), 5);
    ASSERT_EQ(nodecore::Resource(0x11)->openCount, 2);
    // Each run of the handler closes one open of each listed node.
    BrdShutDown();
    ASSERT_NE(nodecore::Resource(0x11), nullptr);
    EXPECT_EQ(nodecore::Resource(0x11)->openCount, 1);
    EXPECT_TRUE(core_.removed.empty());
    BrdShutDown();
    EXPECT_EQ(nodecore::Resource(0x11), nullptr);
    EXPECT_EQ(core_.removed, (std::vector<uint32_t>{0x11}));
    EXPECT_EQ(HalcyraGetIsrInfo(0x11), nullptr);
}

TEST_F(BringUpTest, ExitHandlerWalksTheNodeListFromItsEnd)
{
    ASSERT_EQ(Init(2), 5);
    // Two further listed records stand behind the board's node, out of numeric order: a
    // node opened once, then a remote record (count -1).
    for (uint32_t node : {0x32u, 0x21u}) {
        _NODE_MAIN_RESOURCE_ST r{};
        r.nodeNumber = static_cast<int32_t>(node);
        // 0x32 is inserted plain and 0x21 with the high flag bit; the resources are looked up by
        // node number alone.
        ASSERT_EQ(nodecore::Insert(node | (node == 0x21 ? 0x80000000u : 0u), &core_.host, &r), 0);
    }
    nodecore::Resource(0x32)->openCount = 1;
    BrdShutDown();
    // The order of removal is the reverse of insertion, not numeric order: 0x21, then 0x32, then
    // 0x11.
    EXPECT_EQ(core_.removed, (std::vector<uint32_t>{0x21, 0x32, 0x11}));
    EXPECT_TRUE(core_.nodes.empty());
}

TEST(EmulatorCheck, ClearsBit24AndReadsBit4)
{
    // Default configuration; this test maps board 0's primary region itself instead of going
    // through a bring-up.
    BoardSim::instance().configure();
    DeviceHandle d = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
    _NODE_MAIN_RESOURCE_ST r{};
    ASSERT_TRUE(HlcDrvMap(d, nullptr, 0x11, HLC_REGION_PRIMARY, 0x4000, 0x4000000, &r.primaryRegs));
    // With bits 24 and 4 set the check answers 0 and leaves the register at 0x10: bit 24 is
    // cleared and bit 4 is kept.
    BoardSim::instance().orlo(0, false).setReg(kOrloControl, 0x01000010u);
    EXPECT_EQ(IsEmulatorActive(&r), 0);
    EXPECT_EQ(BoardSim::instance().orlo(0, false).reg(kOrloControl), 0x10u);
    BoardSim::instance().orlo(0, false).setReg(kOrloControl, 0);
    // With bit 4 clear the emulator counts as active.
    EXPECT_EQ(IsEmulatorActive(&r), 1);
    // Lock: busy while held, released by the reset.
    EXPECT_EQ(BrdLockCheck(&r), 0);   // the read takes the free lock
    EXPECT_EQ(BrdLockCheck(&r), 1);
    BrdLockReset(&r);
    EXPECT_EQ(BrdLockCheck(&r), 0);
    DeviceClose(d);
}

} // namespace
