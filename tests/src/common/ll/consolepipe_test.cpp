/*
 * Tests the console pipe library against a fake console that records every record it is sent.
 * Record 0 is always the mode record, and the helpers skip it. SetUp gives each test a fresh
 * in-memory registry backend for the console options. It also swaps the library's sleep for a
 * counter and shortens its connect wait. TearDown closes the pipe and removes both hooks, because
 * the pipe and its hooks are process-wide state that would otherwise carry into the next test.
 */
#include "consolepipe.h"

#include "fakeconsole.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

using testing_console::ConsoleRegistry;
using testing_console::FakeConsole;
using testing_console::kFallbackOptionsKey;
using testing_console::kOptionsKey;
using testing_console::SetConsoleOption;

namespace {

// Counts calls to the sleep hook and is reset to zero in SetUp, so each test sees only its own
// sleeps.
int g_sleeps = 0;
// Replaces real sleeping so the spin tests run at once, and checks that every pause the library
// asks for is exactly 0.25 seconds.
void CountSleep(double seconds)
{
    EXPECT_DOUBLE_EQ(seconds, 0.25);
    ++g_sleeps;
}

class ConsolePipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new backend for each test, so options written by one test never reach the next;
        // options must be written before the FakeConsole is constructed.
        backend_ = ConsoleRegistry();
        scoped_ = std::make_unique<qsrf::registry::ScopedProcessBackend>(backend_);
        g_sleeps = 0;
        im_set_spin_sleep(CountSleep);
        // The library then waits kWaitLimit (2 s) for a console, which keeps the give-up tests
        // short.
        im_set_console_wait([] { return kWaitLimit; });
    }
    void TearDown() override
    {
        // Closed first, so a test that left the pipe open cannot leave the next one connected.
        im_close_pipe();
        im_set_spin_sleep(nullptr);
        im_set_console_wait(nullptr);
    }
    // The communication time-out the library would install, shortened for the test.
    static constexpr double kWaitLimit = 2.0;

    // Writes an executable shell script as the console program of the fake's HALCYRA.
    static void InstallProgram(const FakeConsole& console, const std::string& body)
    {
        const std::string dir = console.Dir() + "/noinstall/util/winnt";
        ASSERT_TRUE(testing_console::MakeDirs(dir));
        const std::string program = dir + "/hlccout";
        // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
        // before chmod and before the library can run the script.
        std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
        // 0755 makes the script executable; the result of chmod is not checked.
        chmod(program.c_str(), 0755);
    }

    std::shared_ptr<qsrf::registry::MemoryBackend> backend_;
    std::unique_ptr<qsrf::registry::ScopedProcessBackend> scoped_;
};

// Collects the texts of records from index `from` on; the default 1 skips the mode record.
std::vector<std::string> Texts(const std::vector<hlccon::Record>& records, size_t from = 1)
{
    std::vector<std::string> texts;
    for (size_t i = from; i < records.size(); ++i)
        texts.push_back(records[i].Text());
    return texts;
}

// ---- connecting ----------------------------------------------------------------------------

// The options under the first and the second key (-1: not written) and the mode given to
// the open decide the mode record the console is sent first: it has an empty text.
struct ModeCase {
    const char* name;
    const char* option;
    int32_t first, second;
    int32_t openMode;
    int command;
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// -1 leaves that key unwritten. DontClose=1 gives command 2, any other value gives 0, and the
// first key decides when both are set. Opening with mode 2 gives 2 even though Snooze=1 would
// otherwise keep the console off.
const ModeCase kModeCases[] = {
    {"DefaultModeSendsModeRecordZero", "DontClose", -1, -1, 0, 0},
    {"DontCloseSelectsModeTwo", "DontClose", 1, -1, 0, 2},
    {"DontCloseOtherThanOneKeepsModeZero", "DontClose", 3, -1, 0, 0},
    {"OptionsFallBackToSecondKey", "DontClose", -1, 1, 0, 2},
    // The second key alone would keep the pipe open (mode 2); the first one gives mode 0.
    {"FirstKeyWinsOverSecond", "DontClose", 0, 1, 0, 0},
    {"ModeTwoAsGivenIgnoresOptions", "Snooze", 1, -1, 2, 2},
};

class ConsolePipeMode : public ConsolePipeTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(ConsolePipeMode, OpenSendsItsModeRecord)
{
    const ModeCase& c = GetParam();
    if (c.first >= 0) SetConsoleOption(*backend_, kOptionsKey, c.option, c.first);
    if (c.second >= 0) SetConsoleOption(*backend_, kFallbackOptionsKey, c.option, c.second);
    FakeConsole console;
    EXPECT_EQ(im_open_pipe(c.openMode), 0);
    ASSERT_TRUE(im_pipe_is_open());
    // Exactly one record must arrive, so the open sends nothing besides the mode record.
    const auto records = console.WaitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, c.command);
    EXPECT_EQ(records[0].Text(), "");
}

// Test names come from the case names, which must stay unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(ConsolePipe, ConsolePipeMode, testing::ValuesIn(kModeCases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(ConsolePipeTest, ModeMinusOneLeavesConsoleOff)
{
    FakeConsole console;
    // Mode -1 still reports success, but no connection is made and prints report 0 characters
    // sent.
    EXPECT_EQ(im_open_pipe(-1), 0);
    EXPECT_FALSE(im_pipe_is_open());
    EXPECT_EQ(im_print_msg(0, "hello\n"), 0);
    EXPECT_EQ(console.Connections(), 0);
}

TEST_F(ConsolePipeTest, OpenTwiceConnectsOnce)
{
    FakeConsole console;
    im_open_pipe(0);
    // A second open, even with another mode, neither reconnects nor sends a second mode record.
    im_open_pipe(2);
    console.WaitRecords(1);
    EXPECT_EQ(console.Records().size(), 1u);
    EXPECT_EQ(console.Connections(), 1);
}

TEST_F(ConsolePipeTest, CloseTurnsConsoleOff)
{
    FakeConsole console;
    im_open_pipe(0);
    im_close_pipe();
    EXPECT_FALSE(im_pipe_is_open());
    // After the close, a print reports 0 characters.
    EXPECT_EQ(im_print_msg(0, "x"), 0);
}

// ---- snooze --------------------------------------------------------------------------------

TEST_F(ConsolePipeTest, SnoozeKeepsConsoleSilent)
{
    // With Snooze=1, open(0) stays off although a console is serving. Prints return 0, and 45 spin
    // rounds all return 1 despite the abort answer, because no question is ever asked. The spinner
    // is left as it was.
    SetConsoleOption(*backend_, kOptionsKey, "Snooze", 1);
    FakeConsole console;
    console.SetAbortAnswer("Abort");
    im_open_pipe(0);
    EXPECT_FALSE(im_pipe_is_open());
    EXPECT_EQ(im_print_msg(0, "%s\n", "nothing"), 0);
    EXPECT_EQ(im_print_msg(1, "prompt\n"), 0);
    int32_t counter = 0;
    for (int round = 0; round < 45; ++round)
        ASSERT_EQ(im_spin_while(&counter, 1), 1) << "round " << round;
    int32_t spinner = 1;
    im_spin_prompt(&spinner);
    EXPECT_EQ(spinner, 1);
    EXPECT_EQ(console.Connections(), 0);
    EXPECT_TRUE(console.Records().empty());
}

// ---- giving up -----------------------------------------------------------------------------

TEST_F(ConsolePipeTest, MissingProgramLeavesConsoleOff)
{
    // With no console program installed, the open returns 0 without waiting out the connect limit.
    FakeConsole console(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(im_open_pipe(0), 0);
    EXPECT_FALSE(im_pipe_is_open());
    // Nothing to wait for: the open does not wait out the connect limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(kWaitLimit));
}

TEST_F(ConsolePipeTest, ProgramThatEndsWithoutServingLeavesConsoleOff)
{
    FakeConsole console(false);
    // A program that exits at once is noticed well before 10 s.
    InstallProgram(console, "exit 0");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(im_open_pipe(0), 0);
    EXPECT_FALSE(im_pipe_is_open());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ConsolePipeTest, ProgramThatNeverServesIsGivenUpOnAfterTheLimit)
{
    FakeConsole console(false);
    // The script lives 3 s, longer than the 2 s limit, so the open must give up at the limit. The
    // factor 0.99 allows for clock slack, and a later print is dropped.
    InstallProgram(console, "exec sleep 3 >/dev/null 2>&1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(im_open_pipe(0), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(im_pipe_is_open());
    EXPECT_GE(elapsed, std::chrono::duration<double>(kWaitLimit * 0.99));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(im_print_msg(0, "lost\n"), 0);
}

TEST_F(ConsolePipeTest, StartedProgramIsConnectedOnceItServes)
{
    // No pipe yet: the library starts the program and retries until the pipe appears.
    FakeConsole console(true, 150);
    // The script stays alive for a second while the library keeps retrying the connection.
    InstallProgram(console, "exec sleep 1 >/dev/null 2>&1");
    im_open_pipe(0);
    EXPECT_TRUE(im_pipe_is_open());
    EXPECT_EQ(console.WaitRecords(1).size(), 1u);
}

// ---- text records --------------------------------------------------------------------------

TEST_F(ConsolePipeTest, TwoHundredCharactersGoOutAs79And79And42)
{
    FakeConsole console;
    im_open_pipe(0);
    const std::string text(200, 'q');
    // The return value counts all 200 characters. They go out as records of at most 79 text bytes:
    // 79 + 79 + 42 = 200.
    EXPECT_EQ(im_print_msg(0, "%s", text.c_str()), 200);
    const auto records = console.WaitRecords(4);
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(records[i].command, 0);
    EXPECT_EQ(records[1].Text(), std::string(79, 'q'));
    EXPECT_EQ(records[2].Text(), std::string(79, 'q'));
    EXPECT_EQ(records[3].Text(), std::string(42, 'q'));
    // A record cut at 79 bytes still carries a terminating zero in its 80th byte.
    EXPECT_EQ(records[1].text[79], '\0');
}

TEST_F(ConsolePipeTest, ShortLineIsOneRecordWithItsLineFeed)
{
    FakeConsole console;
    im_open_pipe(0);
    EXPECT_EQ(im_print_msg(0, "abcd\n"), 5);
    const auto records = console.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].command, 0);
    EXPECT_EQ(records[1].Text(), "abcd\n");
}

TEST_F(ConsolePipeTest, LineFeedsEndRecords)
{
    FakeConsole console;
    im_open_pipe(0);
    // Each line feed ends its record, so the empty line becomes "\n" on its own. Trailing text
    // without a line feed is still sent: 3 + 1 + 3 = 7.
    EXPECT_EQ(im_print_msg(0, "ab\n\ncd%d", 7), 7);
    EXPECT_EQ(Texts(console.Records()), (std::vector<std::string>{"ab\n", "\n", "cd7"}));
}

TEST_F(ConsolePipeTest, SeventyNineCharactersAndLineFeedFillOneRecord)
{
    FakeConsole console;
    im_open_pipe(0);
    // 79 characters plus the line feed make 80 bytes, which fills the record with no terminator.
    // 80 + 3 = 83 is returned.
    const std::string line = std::string(79, 'z') + "\n";
    EXPECT_EQ(im_print_msg(0, "%s%s", line.c_str(), "end"), 83);
    const auto records = console.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].Text(), line);   // all 80 bytes, no terminator
    EXPECT_EQ(records[2].Text(), "end");
}

TEST_F(ConsolePipeTest, TextLongerThanFormattingBufferIsSentWhole)
{
    FakeConsole console;
    im_open_pipe(0);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "line " + std::to_string(i) + " of a long message\n";
    EXPECT_EQ(im_print_msg(0, "%s", expected.c_str()), static_cast<int>(expected.size()));
    std::string received;
    for (const std::string& t : Texts(console.WaitRecords(101)))
        received += t;
    EXPECT_EQ(received, expected);
}

TEST_F(ConsolePipeTest, EmptyTextSendsNothing)
{
    FakeConsole console;
    im_open_pipe(0);
    // Empty text returns 0 and adds no record beyond the mode record.
    EXPECT_EQ(im_print_msg(0, "%s", ""), 0);
    EXPECT_EQ(console.Records().size(), 1u);
}

TEST_F(ConsolePipeTest, PromptSendsTextThenWaitsForAnswer)
{
    FakeConsole console;
    im_open_pipe(0);
    // Mode 1 sends the text as command 0, then an empty command 3, and blocks until the console
    // answers. It returns 12, the text's length.
    EXPECT_EQ(im_print_msg(1, "Press a key\n"), 12);
    EXPECT_EQ(console.Answered(), 1);   // the call returned after the answer
    const auto records = console.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].command, 0);
    EXPECT_EQ(records[1].Text(), "Press a key\n");
    EXPECT_EQ(records[2].command, 3);
    EXPECT_EQ(records[2].Text(), "");
}

// ---- waits ---------------------------------------------------------------------------------

TEST_F(ConsolePipeTest, SpinWhileWarnsOnFirstRoundAndAsksWithStartTime)
{
    FakeConsole console;
    im_open_pipe(0);
    int32_t counter = 0;
    // The first round sets the counter to 1 and sleeps once. It sends a one-time warning, then a
    // command 5 whose text is the start time in asctime's "Www Mmm dd hh:mm:ss yyyy\n" layout.
    EXPECT_EQ(im_spin_while(&counter, 1), 1);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(g_sleeps, 1);
    const auto records = console.WaitRecords(3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].command, 0);
    EXPECT_EQ(records[1].Text(), "WARNING: Host is waiting for a local resource.\n");
    EXPECT_EQ(records[2].command, 5);
    EXPECT_TRUE(std::regex_match(records[2].Text(),
                                 std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n")))
        << records[2].Text();
}

TEST_F(ConsolePipeTest, SpinWhileAsksEveryTwentiethRoundWithZ)
{
    FakeConsole console;
    im_open_pipe(0);
    int32_t counter = 0;
    std::vector<int32_t> counters;
    // The counter climbs 1..20, and the 21st call wraps it back to 1 and asks again with "z".
    // Questions fall on rounds 0, 20 and 40, the warning is sent only once, and every round
    // sleeps.
    for (int round = 0; round < 41; ++round) {
        ASSERT_EQ(im_spin_while(&counter, 1), 1);
        counters.push_back(counter);
    }
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[19], 20);
    EXPECT_EQ(counters[20], 1);
    EXPECT_EQ(counters[40], 1);
    EXPECT_EQ(g_sleeps, 41);
    const auto records = console.Records();
    std::vector<std::string> questions;
    int warnings = 0;
    for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].command == 5)
            questions.push_back(records[i].Text());
        else
            ++warnings;
    }
    EXPECT_EQ(warnings, 1);
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_NE(questions[0], "z");
    EXPECT_EQ(questions[1], "z");
    EXPECT_EQ(questions[2], "z");
}

TEST_F(ConsolePipeTest, AbortAnswerAbortsAndIsReportedOnceMore)
{
    FakeConsole console;
    // "Abort" makes the call return -1 and set the counter to -1 without sleeping. The next call
    // sees -1, returns -1 once more and resets the counter to 0.
    console.SetAbortAnswer("Abort");
    im_open_pipe(0);
    int32_t counter = 0;
    EXPECT_EQ(im_spin_while(&counter, 1), -1);
    EXPECT_EQ(counter, -1);
    EXPECT_EQ(g_sleeps, 0);
    EXPECT_EQ(im_spin_while(&counter, 1), -1);
    EXPECT_EQ(counter, 0);
}

TEST_F(ConsolePipeTest, PromptsAndAbortQuestionsOfTwoThreadsEachGetTheirOwnAnswer)
{
    // The prompt's answer is 8 bytes, the abort question's 10: a thread that read the
    // other's answer would take "Ok" and two bytes of "Abort" for its own.
    FakeConsole console;
    console.SetAbortAnswer("Abort");
    im_open_pipe(0);
    constexpr int kRounds = 300;
    std::atomic<int> aborted{0};
    // Both threads share one pipe. All 300 questions abort only if each thread reads its own
    // answer, and none of them sleeps.
    std::thread prompts([] {
        for (int i = 0; i < kRounds; ++i) im_print_msg(1, "p\n");
    });
    std::thread questions([&aborted] {
        for (int i = 0; i < kRounds; ++i) {
            int32_t counter = 0;
            if (im_spin_while(&counter, 1) == -1) ++aborted;
        }
    });
    prompts.join();
    questions.join();
    EXPECT_EQ(aborted.load(), kRounds);
    EXPECT_EQ(g_sleeps, 0);
}

TEST_F(ConsolePipeTest, AnswerOtherThanAbortContinues)
{
    FakeConsole console;
    // Only the exact answer aborts; "Abortion" lets the wait go on.
    console.SetAbortAnswer("Abortion");
    im_open_pipe(0);
    int32_t counter = 0;
    EXPECT_EQ(im_spin_while(&counter, 1), 1);
}

TEST_F(ConsolePipeTest, EndedWaitResetsCounter)
{
    int32_t counter = 7;
    // A second argument of 0 ends the wait. It returns 0 and resets the counter from any value, 7
    // or -1, without sleeping or needing a console.
    EXPECT_EQ(im_spin_while(&counter, 0), 0);
    EXPECT_EQ(counter, 0);
    counter = -1;
    EXPECT_EQ(im_spin_while(&counter, 0), 0);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(g_sleeps, 0);
}

TEST_F(ConsolePipeTest, WaitWithoutConsoleGoesOn)
{
    int32_t counter = 0;
    // Without a console each round still sleeps and returns 1, and after 21 rounds the counter
    // stands at 1.
    for (int round = 0; round < 21; ++round)
        ASSERT_EQ(im_spin_while(&counter, 1), 1);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(g_sleeps, 21);
}

TEST_F(ConsolePipeTest, SpinnerSequence)
{
    FakeConsole console;
    im_open_pipe(0);
    int32_t state = 1;
    std::vector<int32_t> states;
    // From state 1 the first call draws a character and each later call backspaces and draws the
    // next. The states cycle with period four, matching the characters in the records.
    for (int i = 0; i < 6; ++i) {
        im_spin_prompt(&state);
        states.push_back(state);
    }
    EXPECT_EQ(states, (std::vector<int32_t>{92, 45, 47, 124, 92, 45}));
    state = 0;
    // State 0 only sends a backspace to erase the spinner, and state 7 sends nothing; neither
    // state changes.
    im_spin_prompt(&state);
    EXPECT_EQ(state, 0);
    state = 7;
    im_spin_prompt(&state);
    EXPECT_EQ(state, 7);
    EXPECT_EQ(Texts(console.Records()),
              (std::vector<std::string>{"\\", "\b-", "\b/", "\b|", "\b\\", "\b-", "\b"}));
}

}  // namespace
