/*
 * Tests of the camera UART driver run against a simulated board: baud-code rounding, the reset's
 * frame sequence, the configuration controls and their inquiries, paced writes with time-outs and
 * halts, the receive ring with its flow-control and size limits, read time-outs, the error status
 * bits, and refusal on nodes without the port. Each UartNodeTest case drives the driver through
 * Control and Inquire and then checks three things: the chip's configuration word, the frames and
 * bytes the simulated chip saw, and the fields of the port record. HaltedControl and the read
 * filters change the environment only for the part of a test that needs it.
 */
#include "../uartnode.h"

#include "analog.h"
#include "camuart.h"
#include "ctrlcontext.h"
#include "reqres.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace uartrx;
using boardsim::UartFrame;
using boardsim::UartParity;
using uartnode::UartNodeTest;

namespace {

// Equals 0x10000000 (2^28), the value the controls take as "default". The tests below show what it
// gives: baud 14400 (code 4), a time-out of -1, a read maximum of 255, and a parity inquiry of
// 536870912.
constexpr double kDefault = 268435456.0;

// Returns the 16-bit words the host shifted out, one per frame and in the order sent. A frame that
// did not run all 16 clocks is reported as a test failure but is still kept, so the comparison
// that follows shows where it was.
std::vector<uint16_t> Sent(const std::vector<UartFrame>& frames)
{
    std::vector<uint16_t> words;
    for (const UartFrame& f : frames) {
        EXPECT_TRUE(f.complete) << "frame 0x" << std::hex << f.sent << " not 16 clocks";
        words.push_back(f.sent);
    }
    return words;
}

// The context of a control whose thread has a halt pending.
struct HaltedControl {
    // The constructor body runs after all three members are built, so the pending halt and the
    // resource's thread link are set once the scope already exists. While this object lives, a
    // driver wait with no limit ends with a failure.
    HaltedControl() { thread.pendingHalt = 1; res.thread = &thread; }
    MP_THREAD_ST thread{};
    MP_RESOURCE_ST res{};
    // Members are initialized in declaration order, so res exists before scope takes its address.
    MpCtrlScope scope{&res, nullptr};
};

// ---- baud rate ------------------------------------------------------------------------

TEST(UartBaudCode, RatesRoundToTheCodesOfTheirBand)
{
    // Each rate rounds to the code of the band it falls in: 10000 lies in the same band as 9600
    // and so gets code 11.
    EXPECT_EQ(mp_uart_baud_code(9600), 11);
    EXPECT_EQ(mp_uart_baud_code(10000), 11);
    EXPECT_EQ(mp_uart_baud_code(200000), 0);   // 230400
    // 172800 is exactly 1.5 x 115200 and still picks 115200's code. One hertz more, at the next
    // line, picks 230400's code 0.
    EXPECT_EQ(mp_uart_baud_code(172800), 1);   // 115200
    EXPECT_EQ(mp_uart_baud_code(172801), 0);
    EXPECT_EQ(mp_uart_baud_code(0x10000000), 4) << "the default selects the reset rate";
    EXPECT_EQ(mp_uart_baud_code(900), 15);
    EXPECT_EQ(mp_uart_baud_code(901), 14);
    EXPECT_EQ(mp_uart_baud_code(2100), 7);
    EXPECT_EQ(mp_uart_baud_code(16800), 4);
    EXPECT_EQ(mp_uart_baud_code(96000), 8);
    // Zero and negative rates take code 15, the same code as 900.
    EXPECT_EQ(mp_uart_baud_code(0), 15);
    EXPECT_EQ(mp_uart_baud_code(-5), 15);
}

TEST_F(UartNodeTest, BaudRateControlProgramsTheChipAndInquiresIt)
{
    // Sets code 11 in the chip's baud bits, but the port record keeps the asked 10000. The inquiry
    // on the following lines reports the rate the chip actually runs.
    Control(mp_uart_baud_rate, 10000);
    EXPECT_EQ(Grab().uartConfig() & grabregs::kUartCfgBaudMask, 11);
    EXPECT_EQ(Port()->baudRate, 10000);
    EXPECT_EQ(Inquire(mp_uart_baud_rate), 9600.0) << "the chip runs the code's rate";
    Control(mp_uart_baud_rate, kDefault);
    EXPECT_EQ(Port()->baudRate, 14400);
    // Only the baud field is non-zero after the default rate, so the whole word is code 4.
    EXPECT_EQ(Grab().uartConfig(), 0x0004) << "only the baud bits change";
}

// ---- reset ----------------------------------------------------------------------------

TEST_F(UartNodeTest, ResetSendsItsFramesAndEmptiesTheChipsReceiver)
{
    Grab().uartQueue({0x31, 0x32, 0x33});
    // These fields are preset to non-reset values so the checks below prove that the reset cleared
    // them.
    Port()->status = 0x3F;
    Port()->writeIndex = 7;
    Port()->timeout = 9;
    // Three bytes are queued so the reset has something to drain from the chip's receiver.
    ASSERT_EQ(mp_config_uart(info_), 0);
    // Ready off, the three waiting bytes read and one empty answer, the reset
    // configuration, ready on, one configuration read (its data line high after the first
    // clock, so the command bits read 01).
    const std::vector<uint16_t> expected = {0x8400, 0x0000, 0x0000, 0x0000, 0x0000, 0xC004, 0x8600, 0x7FFF};
    const auto frames = Grab().uartFrames();
    EXPECT_EQ(Sent(frames), expected);
    ASSERT_EQ(frames.size(), expected.size());
    // In an answer, bit 15 marks a byte present and the low 8 bits hold it. Frame 1 carries the
    // first queued byte, frame 3 the last.
    EXPECT_EQ(frames[1].answer & 0x80FF, 0x8031);
    EXPECT_EQ(frames[3].answer & 0x80FF, 0x8033);
    // The fourth read's answer has bit 15 clear: the receiver is empty, and this is what ends the
    // drain.
    EXPECT_EQ(frames[4].answer & 0x8000, 0);
    EXPECT_EQ(Grab().uartConfig(), 0x0004);
    EXPECT_TRUE(Grab().uartHostReady());
    EXPECT_EQ(Grab().uartQueued(), 0u);
    const MP_UART_ST* u = Port();
    EXPECT_EQ(u->baudRate, 14400);
    EXPECT_EQ(u->parity, kUartParityNone);
    EXPECT_EQ(u->dataBits, 8u);
    EXPECT_EQ(u->stopBits, 1u);
    EXPECT_EQ(u->writeLength, kUartLengthDefault);
    EXPECT_EQ(u->readLength, kUartLengthDefault);
    EXPECT_EQ(u->readMax, 255u);
    EXPECT_EQ(u->timeout, -1);
    EXPECT_EQ(u->readIndex, 0u);
    EXPECT_EQ(u->writeIndex, 0u);
    EXPECT_EQ(u->status, 0u);
    EXPECT_EQ(Inquire(mp_uart_data_present), 0.0) << "reset bytes do not reach the ring";
}

// ---- configuration controls ----------------------------------------------------------------

TEST_F(UartNodeTest, DataStopAndParityBitsOfTheConfiguration)
{
    Control(mp_uart_data_bits, 7.0);
    EXPECT_EQ(Grab().uartConfig() & grabregs::kUartCfgSevenBits, grabregs::kUartCfgSevenBits);
    EXPECT_EQ(Inquire(mp_uart_data_bits), 7.0);
    Control(mp_uart_data_bits, 6.0);
    // The chip has only a seven-bit flag, so 6 is stored in the record while the chip runs eight
    // bits.
    EXPECT_EQ(Grab().uartConfig() & grabregs::kUartCfgSevenBits, 0) << "anything but 7 is eight bits";
    EXPECT_EQ(Inquire(mp_uart_data_bits), 8.0);
    EXPECT_EQ(Port()->dataBits, 6u);

    Control(mp_uart_stop_bits, 2.0);
    EXPECT_EQ(Grab().uartConfig() & grabregs::kUartCfgTwoStop, grabregs::kUartCfgTwoStop);
    EXPECT_EQ(Inquire(mp_uart_stop_bits), 2.0);
    Control(mp_uart_stop_bits, 1.0);
    EXPECT_EQ(Inquire(mp_uart_stop_bits), 1.0);

    Control(mp_uart_parity, 1.0);
    EXPECT_EQ(Grab().uartConfig() & grabregs::kUartCfgParity, grabregs::kUartCfgParity);
    EXPECT_EQ(Inquire(mp_uart_parity), 1.0);
    Control(mp_uart_parity, kDefault);
    EXPECT_EQ(Grab().uartConfig() & grabregs::kUartCfgParity, 0);
    // After the default parity, the inquiry returns 2^29 rather than 0 or 1.
    EXPECT_EQ(Inquire(mp_uart_parity), 536870912.0);
    EXPECT_EQ(Grab().uartConfig() & 0xF, 4) << "the baud code survives the changes";

    double config = 0;
    // Reads the configuration word back from the chip. Data bits, stop bits and parity are back to
    // their defaults, so only baud code 4 remains in the low 14 bits.
    ASSERT_EQ(mp_uart_read_config(&config), 0);
    EXPECT_EQ(static_cast<uint32_t>(config) & 0x3FFF, 0x0004u);
}

TEST_F(UartNodeTest, LengthAndTimeoutWordsTakeTheirDefaults)
{
    Control(mp_uart_timeout, 3.0);
    EXPECT_EQ(Inquire(mp_uart_timeout), 3.0);
    Control(mp_uart_timeout, kDefault);
    // A time-out of -1 means no limit; the waits below run until a byte arrives or a halt.
    EXPECT_EQ(Inquire(mp_uart_timeout), -1.0);
    Control(mp_uart_read_max_length, 40.0);
    EXPECT_EQ(Inquire(mp_uart_read_max_length), 40.0);
    Control(mp_uart_read_max_length, kDefault);
    EXPECT_EQ(Inquire(mp_uart_read_max_length), 255.0);
    Control(mp_uart_read_length, 12.0);
    EXPECT_EQ(Inquire(mp_uart_read_length), 12.0);
    Control(mp_uart_read_length, kDefault);
    EXPECT_EQ(Port()->readLength, kUartLengthDefault);
    Control(mp_uart_write_length, 5.0);
    EXPECT_EQ(Inquire(mp_uart_write_length), 5.0);
}

// ---- sending ----------------------------------------------------------------------------------

TEST_F(UartNodeTest, ByteGoesOutWithReadyAndParityBitsAboveIt)
{
    // In each word, bit 15 and bit 9 are set above the data byte, and bit 8 carries the parity
    // bit. This first byte is sent with parity off, so bit 8 is 0.
    ASSERT_EQ(mp_uart_write_char(info_, 0xE9), 0);
    // 0xE9 has five ones.
    Control(mp_uart_parity, 0.0);  // odd: the bit completes an odd count
    ASSERT_EQ(mp_uart_write_char(info_, 0xE9), 0);
    Control(mp_uart_parity, 1.0);  // even
    ASSERT_EQ(mp_uart_write_char(info_, 0xE9), 0);
    EXPECT_EQ(Grab().uartSent(), (std::vector<uint8_t>{0xE9, 0xE9, 0xE9}));
    // 0xE9 has five ones. Odd parity needs no extra one, so bit 8 is 0 and the word is 0x82E9;
    // even parity adds a one, so the word is 0x83E9.
    EXPECT_EQ(Grab().uartSentWords(), (std::vector<uint16_t>{0x82E9, 0x82E9, 0x83E9}));
}

TEST_F(UartNodeTest, StringsGoOutToTheirNulOrTheirWriteLength)
{
    char text[] = "ABC\0DE";
    // With the default write length the string ends at its NUL, so only "ABC" goes out.
    ASSERT_EQ(mp_uart_write_string(info_, text), 0);
    EXPECT_EQ(Grab().uartSent(), (std::vector<uint8_t>{'A', 'B', 'C'}));
    Control(mp_uart_write_length, 5.0);
    // A write length of 5 overrides the NUL: A, B, C, the NUL itself and D are sent.
    ASSERT_EQ(mp_uart_write_string(info_, text), 0);
    EXPECT_EQ(Grab().uartSent(), (std::vector<uint8_t>{'A', 'B', 'C', 'A', 'B', 'C', 0, 'D'}));
    Control(mp_uart_write_length, 0.0);
    ASSERT_EQ(mp_uart_write_string(info_, text), 0);
    EXPECT_EQ(Grab().uartSent().size(), 8u) << "a write length of 0 sends nothing";
    // A null string is refused with -1.
    EXPECT_EQ(mp_uart_write_string(info_, nullptr), -1);
}

TEST_F(UartNodeTest, StringWithoutNulStopsAtTheScanLimit)
{
    // The buffer has no NUL at all. The scan limit is what keeps the driver inside it, and exactly
    // that many bytes are sent.
    std::vector<char> text(kUartWriteScanLimit + 40, 'x');
    ASSERT_EQ(mp_uart_write_string(info_, text.data()), 0);
    EXPECT_EQ(Grab().uartSent().size(), kUartWriteScanLimit);
}

TEST_F(UartNodeTest, PeerNotReadyTimesTheWriteOut)
{
    Grab().setUartPeerReady(false);
    // With a 2 s time-out, the write must give up after more than 2 s and less than 3 s, and set
    // both the time-out and the peer-not-ready status bits.
    Control(mp_uart_timeout, 2.0);
    const double start = Now();
    EXPECT_EQ(mp_uart_write_char(info_, 'Q'), -1);
    EXPECT_GT(Now() - start, 2.0);
    EXPECT_LT(Now() - start, 3.0);
    EXPECT_EQ(Port()->status & kUartStatusTimeout, kUartStatusTimeout);
    EXPECT_EQ(Port()->status & kUartStatusPeerNotReady, kUartStatusPeerNotReady);
    EXPECT_TRUE(Grab().uartSent().empty());

    // "No limit" ends by a halt of the thread whose control waits.
    Control(mp_uart_timeout, kDefault);
    {
        HaltedControl halted;
        EXPECT_EQ(mp_uart_write_char(info_, 'Q'), -1);
    }
    EXPECT_TRUE(Grab().uartSent().empty());

    Grab().setUartPeerReady(true);
    EXPECT_EQ(mp_uart_write_char(info_, 'Q'), 0);
    EXPECT_EQ(Grab().uartSent(), std::vector<uint8_t>{'Q'});
}

TEST_F(UartNodeTest, ZeroBaudRateStillPacesTheWrite)
{
    // The record keeps a baud rate of 0, yet both writes succeed.
    Control(mp_uart_baud_rate, 0.0);
    EXPECT_EQ(Port()->baudRate, 0);
    EXPECT_EQ(mp_uart_write_char(info_, 'Z'), 0);
    EXPECT_EQ(mp_uart_write_char(info_, 'Y'), 0) << "the second waits for the transmitter";
    EXPECT_EQ(Grab().uartSent(), (std::vector<uint8_t>{'Z', 'Y'}));
}

// ---- receiving ---------------------------------------------------------------------------------

TEST_F(UartNodeTest, FlowControlStopsThePeerAbove1500AndResumesBelow1000)
{
    SaveRxSeed(RxInput(0).op(kOpBurst, 188).op(kOpPoll).op(kOpReadString).op(kOpReadString).op(kOpReadChar).op(kOpPoll));
    // Queues 1500 counting bytes, 0, 1, ... wrapping at 256. The inquiry polls the chip, and they
    // land in the ring.
    Grab().uartQueue(Counting(1500));
    EXPECT_EQ(Inquire(mp_uart_data_present), 1.0);
    EXPECT_TRUE(Grab().uartHostReady()) << "1500 unread bytes keep the peer going";
    EXPECT_EQ(Port()->status & kUartStatusFlowStopped, 0u);

    Grab().uartQueue({0xAB});
    mp_uart_irq_process(info_);
    EXPECT_FALSE(Grab().uartHostReady()) << "the 1501st unread byte stops the peer";
    EXPECT_EQ(Port()->status & kUartStatusFlowStopped, kUartStatusFlowStopped);

    // 1501 unread minus 501 read leaves 1000 unread, still at or above the resume mark.
    for (int i = 0; i < 501; ++i) ASSERT_EQ(mp_uart_read_char(info_), i & 0xFF);
    EXPECT_FALSE(Grab().uartHostReady()) << "1000 unread bytes";
    // The 502nd read leaves 999 unread, below 1000, so host-ready comes back and the flow-stopped
    // bit clears.
    EXPECT_EQ(mp_uart_read_char(info_), 501 & 0xFF);
    EXPECT_TRUE(Grab().uartHostReady()) << "999 unread bytes let the peer send again";
    EXPECT_EQ(Port()->status & kUartStatusFlowStopped, 0u);
}

TEST_F(UartNodeTest, RingHoldsAtMost1999BytesAndDropsThe2000th)
{
    SaveRxSeed(RxInput(kRxNoFlow).op(kOpBurst, 250).op(kOpPoll).op(kOpErrors).op(kOpReadString).op(kOpPoll));
    // Flow control is off at the peer, so all 2000 bytes leave the chip even though the ring
    // cannot take them all.
    Grab().setUartPeerFlowControl(false);
    Grab().uartQueue(Counting(2000));
    mp_uart_irq_process(info_);
    EXPECT_EQ(Grab().uartQueued(), 0u) << "every byte left the chip";
    EXPECT_EQ(Port()->status & kUartStatusRingFull, kUartStatusRingFull);
    double errors = 0;
    // Code 30054 reports the error bits without clearing them; here the only one set is ring-full.
    ASSERT_EQ(mp_uart_error(info_, 30054, &errors), 0);
    EXPECT_EQ(errors, static_cast<double>(kUartStatusRingFull));

    // A write while the peer is busy and the ring full gives up at once.
    Grab().setUartPeerReady(false);
    Control(mp_uart_timeout, 100.0);
    const double start = Now();
    // With the peer busy and the ring full, the write fails at once instead of waiting out its 100
    // s time-out.
    EXPECT_EQ(mp_uart_write_char(info_, 'W'), -1);
    EXPECT_LT(Now() - start, 1.0);
    Grab().setUartPeerReady(true);

    for (int i = 0; i < 1999; ++i) ASSERT_EQ(mp_uart_read_char(info_), i & 0xFF) << i;
    // After 1999 reads the ring is empty, and an empty read returns 0 at once. That 0 shows the
    // 2000th byte was never stored.
    EXPECT_EQ(mp_uart_read_char(info_), 0) << "the 2000th byte was dropped";
    EXPECT_EQ(Port()->status & kUartStatusRingFull, 0u) << "a poll with room clears the full bit";
}

// A read that waits polls the receiver every half bit, so a peer that sends at the line's
// rate never finds the chip's few bytes full, at any rate and with or without a time-out.
struct LineCase {
    double baud;
    double timeout;
};

class UartLineTest : public UartNodeTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(UartLineTest, AWaitingReadTakesEveryByteOfAPeerSendingAtTheLineRate)
{
    Control(mp_uart_baud_rate, GetParam().baud);
    Control(mp_uart_timeout, GetParam().timeout);
    Control(mp_uart_read_length, 64.0);
    std::vector<uint8_t> bytes = Counting(64);
    // The bytes are shifted to 1..64 so none is zero: a stored zero ends a string read, as shown
    // further below.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(b + 1);
    Grab().uartSend(bytes);
    std::vector<char> buffer(80, '#');
    ASSERT_EQ(mp_uart_read_string(info_, buffer.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 64), bytes);
    // The buffer is pre-filled with '#' to show that the read writes exactly 64 bytes and no
    // terminator.
    EXPECT_EQ(buffer[64], '#');
    EXPECT_EQ(Grab().uartOverruns(), 0u);
    // The low four status bits are the error bits that mp_uart_error reports; all must stay clear.
    EXPECT_EQ(Port()->status & 0x0F, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, UartLineTest,
                         ::testing::Values(LineCase{9600, -1}, LineCase{19200, -1}, LineCase{57600, -1},
                                           LineCase{76800, 2}));

TEST_F(UartNodeTest, ErrorInquiryReportsTheLowFourStatusBitsAndClearsThemOn30055)
{
    Port()->status = 0x3F;
    double errors = 0;
    ASSERT_EQ(mp_uart_error(info_, 30054, &errors), 0);
    EXPECT_EQ(errors, 15.0);
    // 30054 reports the low four bits, 0x0F, and leaves the status untouched.
    EXPECT_EQ(Port()->status, 0x3Fu);
    ASSERT_EQ(mp_uart_error(info_, 30055, &errors), 0);
    EXPECT_EQ(errors, 15.0);
    // 30055 reports the same value and then clears only the low four bits: 0x3F becomes 0x30.
    EXPECT_EQ(Port()->status, 0x30u) << "flow and peer bits stay";
}

TEST_F(UartNodeTest, EmptyRingReadsZeroAtOnceOrWaitsForItsTimeout)
{
    SaveRxSeed(RxInput(kRxReadLength | kRxPeerBusy, 1).op(kOpReadChar).op(kOpPeer | 0x18).op(kOpQueue, 'k').op(kOpReadChar));
    const double start = Now();
    // With the default read length and an empty ring, the read returns 0 without waiting and
    // without setting the time-out bit.
    EXPECT_EQ(mp_uart_read_char(info_), 0);
    EXPECT_LT(Now() - start, 0.01);
    EXPECT_EQ(Port()->status & kUartStatusTimeout, 0u);

    // A read length of 1 makes the read wait up to its 2 s time-out. On expiry it returns '?' and
    // sets the time-out bit.
    Control(mp_uart_read_length, 1.0);
    Control(mp_uart_timeout, 2.0);
    const double waited = Now();
    EXPECT_EQ(mp_uart_read_char(info_), '?');
    EXPECT_GE(Now() - waited, 2.0);
    EXPECT_EQ(Port()->status & kUartStatusTimeout, kUartStatusTimeout);

    // A byte that arrives during the wait ends it.
    Grab().uartQueue({'k'}, 0.5);
    const double third = Now();
    EXPECT_EQ(mp_uart_read_char(info_), 'k');
    EXPECT_LT(Now() - third, 1.0);
}

TEST_F(UartNodeTest, NoLimitWaitLastsUntilTheByteOrAHalt)
{
    Control(mp_uart_read_length, 1.0);
    Control(mp_uart_timeout, kDefault);
    // The byte arrives only after 30 s. With no limit, the read waits for it and does not set the
    // time-out bit.
    Grab().uartQueue({'L'}, 30.0);
    const double start = Now();
    EXPECT_EQ(mp_uart_read_char(info_), 'L');
    EXPECT_GE(Now() - start, 30.0);
    EXPECT_EQ(Port()->status & kUartStatusTimeout, 0u);

    HaltedControl halted;
    // Under a pending halt, the no-limit read ends with '?' and sets the time-out bit, the same as
    // an expired wait.
    EXPECT_EQ(mp_uart_read_char(info_), '?');
    EXPECT_EQ(Port()->status & kUartStatusTimeout, kUartStatusTimeout);
}

TEST_F(UartNodeTest, ReceiveAndParityErrorsSetTheirStatusBits)
{
    SaveRxSeed(RxInput(kRxParity | kRxPeerParity).op(kOpQueue | kOpReceiveError, 'a').op(kOpReadChar).op(kOpQueue, 'b').op(kOpQueue | kOpParityError, 'c').op(kOpReadChar).op(kOpReadChar).op(kOpErrors));
    // 'a' arrives flagged with a receive error. It is still delivered, and only the receive-error
    // bit is set.
    Grab().uartQueueByte('a', true, false);
    EXPECT_EQ(mp_uart_read_char(info_), 'a');
    EXPECT_EQ(Port()->status & 0x0F, kUartStatusReceiveError);
    double errors = 0;
    // Clearing with 30055 here keeps the next check free of the earlier error bit.
    mp_uart_error(info_, 30055, &errors);

    Control(mp_uart_parity, 0.0);
    Grab().setUartPeerParity(UartParity::Odd);
    Grab().uartQueueByte('b');
    // 'c' arrives with a parity error, and its status bit is set even though the byte is still
    // returned.
    Grab().uartQueueByte('c', false, true);
    EXPECT_EQ(mp_uart_read_char(info_), 'b');
    EXPECT_EQ(mp_uart_read_char(info_), 'c');
    EXPECT_EQ(Port()->status & 0x0F, kUartStatusParityError);
    mp_uart_error(info_, 30055, &errors);

    Control(mp_uart_parity, 1.0);
    Grab().setUartPeerParity(UartParity::Even);
    Grab().uartQueue({'d', 'e', 0xFF});
    // 0xFF has eight ones, so under matching even parity it raises no error either.
    for (int c : {int{'d'}, int{'e'}, 0xFF}) EXPECT_EQ(mp_uart_read_char(info_), c);
    EXPECT_EQ(Port()->status & 0x0F, 0u) << "matching even parity is no error";
}

TEST_F(UartNodeTest, ReadStringIsClampedToTheCallersBufferBound)
{
    SaveRxSeed(RxInput(0, 0, 250).op(kOpBurst, 38).op(kOpReadString).op(kOpReadChar));
    Grab().uartQueue(std::vector<uint8_t>(300, 'r'));
    // The asked maximum far exceeds what the buffer holds, so the read is clamped to
    // kUartReadClamp bytes.
    Control(mp_uart_read_max_length, 100000.0);
    std::vector<char> buffer(400, '#');
    ASSERT_EQ(mp_uart_read_string(info_, buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data(), kUartReadClamp), std::string(kUartReadClamp, 'r'));
    EXPECT_EQ(buffer[kUartReadClamp], '#') << "nothing past the clamp";
    EXPECT_EQ(mp_uart_read_char(info_), 'r') << "the rest stays in the ring";
}

TEST_F(UartNodeTest, ReadStringStopsAtAStoredZeroOrItsCountOrItsTimeout)
{
    SaveRxSeed(RxInput(kRxReadLength, 3).op(kOpQueue, 'p').op(kOpReadString).op(kOpPeer).op(kOpQueue, 'q').op(kOpDataPresent));
    // The zero is copied into the buffer and ends the string; 'x' stays in the ring for the next
    // read.
    Grab().uartQueue({'o', 'k', 0, 'x'});
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(mp_uart_read_string(info_, buffer), 0);
    EXPECT_EQ(std::string(buffer, 4), std::string("ok\0#", 4));

    Control(mp_uart_read_length, 1.0);
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(mp_uart_read_string(info_, buffer), 0);
    // With a read length of 1, the string read takes just 'x' and writes no terminator after it.
    EXPECT_EQ(std::string(buffer, 2), "x#") << "the read length counts";

    Control(mp_uart_read_length, 3.0);
    Control(mp_uart_timeout, 1.0);
    Grab().uartQueue({'p'});
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(mp_uart_read_string(info_, buffer), 0);
    // Only 'p' arrives before the 1 s time-out. '?' is stored in place of the missing bytes, and
    // the string ends there.
    EXPECT_EQ(std::string(buffer, 3), "p?#") << "a time-out ends the string";
    EXPECT_EQ(Port()->status & kUartStatusTimeout, kUartStatusTimeout);

    // The time-out's status bit stays until it is cleared; the next string is read whole.
    Grab().uartQueue({'a', 'b', 'c'});
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(mp_uart_read_string(info_, buffer), 0);
    // The time-out bit is still set from the last read, yet this read takes all three bytes. A set
    // bit does not cut later reads short.
    EXPECT_EQ(std::string(buffer, 4), "abc#");
}

TEST_F(UartNodeTest, StuckAnswerLineEndsEveryLoop)
{
    // The chip's answer line reads 1 whatever it sends: every answer reports a byte, the
    // peer busy and the transmitter empty.
    boardsim::BoardSim::instance().setReadFilter([](const boardsim::HwAccess& a) {
        // Forces the chip's data-out bit high on every read of the UART port, so each answer looks
        // like a waiting byte.
        return a.area == boardsim::HwArea::PrimaryPort && a.offset == grabregs::PortLow(grabregs::kUartPort)
                   ? a.value | grabregs::kUartDataOut
                   : a.value;
    });
    Grab().clearUartFrames();
    EXPECT_EQ(mp_config_uart(info_), 0);
    // Every answer reports a byte, so only a bound on the drain ends the reset; fewer than 300
    // frames show that bound holds.
    EXPECT_LT(Grab().uartFrames().size(), 300u) << "the reset's drain is bounded";
    EXPECT_EQ(mp_uart_irq_process(info_), 0);
    EXPECT_EQ(Port()->status & kUartStatusRingFull, kUartStatusRingFull) << "the poll ends at a full ring";
    EXPECT_EQ(mp_uart_write_char(info_, 'x'), -1) << "peer busy and ring full";

    // Stuck at 0 the transmitter never reports empty: the byte is given up after a second.
    boardsim::BoardSim::instance().setReadFilter([](const boardsim::HwAccess& a) {
        // Now the data-out bit reads 0 on every read, so the transmitter never reports empty.
        return a.area == boardsim::HwArea::PrimaryPort && a.offset == grabregs::PortLow(grabregs::kUartPort)
                   ? a.value & ~grabregs::kUartDataOut
                   : a.value;
    });
    Port()->status = 0;
    const double start = Now();
    EXPECT_EQ(mp_uart_write_char(info_, 'x'), -1);
    EXPECT_GT(Now() - start, 1.0);
    EXPECT_EQ(Port()->status & kUartStatusTimeout, kUartStatusTimeout);
    // Removes the filter so the rest of the suite sees unfiltered port reads.
    boardsim::BoardSim::instance().setReadFilter(nullptr);
}

// ---- nodes without the port ----------------------------------------------------------------------

TEST_F(UartNodeTest, NodesWithoutThePortRefuseEveryControl)
{
    for (uint32_t type : {1u, 3u, 0u}) {
        // Module types 1, 3 and 0 have no UART. Every entry point must return -1, leave the value
        // untouched and write nothing to the module.
        info_[kNodeInfoModuleType] = type;
        Grab().clearLog();
        double value = 9600;
        EXPECT_EQ(mp_uart_baud_rate(info_, &value, 0), -1) << type;
        EXPECT_EQ(mp_uart_parity(info_, &value, 1), -1);
        EXPECT_EQ(mp_uart_stop_bits(info_, &value, 0), -1);
        EXPECT_EQ(mp_uart_data_bits(info_, &value, 0), -1);
        EXPECT_EQ(mp_uart_timeout(info_, &value, 0), -1);
        EXPECT_EQ(mp_uart_read_length(info_, &value, 0), -1);
        EXPECT_EQ(mp_uart_read_max_length(info_, &value, 0), -1);
        EXPECT_EQ(mp_uart_write_length(info_, &value, 0), -1);
        EXPECT_EQ(mp_uart_data_present(info_, &value, 1), -1);
        EXPECT_EQ(mp_uart_error(info_, 30055, &value), -1);
        EXPECT_EQ(mp_uart_write_char(info_, 'a'), -1);
        EXPECT_EQ(mp_uart_read_char(info_), -1);
        char buffer[4];
        EXPECT_EQ(mp_uart_read_string(info_, buffer), -1);
        EXPECT_EQ(mp_uart_write_string(info_, "a"), -1);
        EXPECT_EQ(mp_config_uart(info_), -1);
        EXPECT_EQ(mp_uart_irq_process(info_), -1);
        EXPECT_EQ(value, 9600.0);
        EXPECT_EQ(AllWrites(), 0u) << "nothing reached the module";
    }
    info_[kNodeInfoModuleType] = 34;
    // A type-34 node with a UART area of 0 is still refused.
    info_[kNodeInfoUartArea] = 0;
    double value = 0;
    EXPECT_EQ(mp_uart_timeout(info_, &value, 1), -1) << "a Sorvik II node before its first camera";
    // A null node gives no UART area.
    EXPECT_EQ(mp_uart_area(nullptr), nullptr);
}

} // namespace
