/*
 * Tests the QVL service client against a simulated board by making each call and then reading back
 * the request log that BoardSim keeps. Most tests use the load-time QvlSerManager instance; some
 * build a local CQvlService so they can change its device, wait limit or validity. Each check
 * compares the device name, control code, exact little-endian input image and output size of the
 * request, then the values copied back to the caller. Some tests reconfigure the topology, make
 * the simulator fail or hold given codes, or run a second thread that changes DMA state while a
 * wait is pending. The failure tests pin down which calls write the words they sent into their
 * outputs and which leave outputs untouched.
 */
#include "hlc_wiring.h"
#include "boardsim.h"
#include "qvlservice.h"

#include "../../testwait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using boardsim::BoardSim;
using boardsim::RequestRecord;
using boardsim::Topology;

namespace {

// Packs each word low byte first, so Words({0x11223344}) gives 44 33 22 11, the byte order the
// logged request images are compared in.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

// Reads four bytes at offset in host order with no bounds check, so offset + 4 must not exceed the
// vector's size.
uint32_t WordAt(const std::vector<uint8_t>& b, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

class ServiceTest : public ::testing::Test {
protected:
    // Runs before every test: wires the library, resets the simulator to its default topology and
    // turns on request logging, which every later check on the log depends on.
    void SetUp() override
    {
        HlcWireLibrary();
        BoardSim::instance().configure();
        BoardSim::instance().setRequestLogging(true);
    }
    // Returns an empty record when nothing was logged, so the comparisons fail cleanly instead of
    // calling back() on an empty vector.
    RequestRecord Last()
    {
        const auto all = BoardSim::instance().requests();
        return all.empty() ? RequestRecord{} : all.back();
    }
    // Looks only at the newest request, so it must be called straight after the call under test,
    // before anything else sends a request.
    void ExpectImage(uint32_t code, const std::vector<uint8_t>& input, uint32_t outSize)
    {
        const RequestRecord r = Last();
        EXPECT_EQ(r.device, "\\\\.\\QVLSERVICE0");
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.input, input) << std::hex << code;
        EXPECT_EQ(r.outSize, outSize) << std::hex << code;
    }
    // The newest request of that code.
    void ExpectImageOf(uint32_t code, const std::vector<uint8_t>& input, uint32_t outSize)
    {
        // Walks the log from newest to oldest, for cases where a request from another thread may
        // have been logged after the one checked; it does not check the device name.
        const auto all = BoardSim::instance().requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->code == code) {
                EXPECT_EQ(it->input, input);
                EXPECT_EQ(it->outSize, outSize);
                return;
            }
        ADD_FAILURE() << "no request " << std::hex << code;
    }
    uint32_t guid() const { return BoardSim::instance().topology().service.guid; }
    uint32_t process() const { return DeviceOpenOwnProcess(); }
    uint32_t pid() const { return DeviceProcessId(); }
};

// Both the load-time instance and a fresh one are valid; GetGUID sends two words and expects eight
// bytes back.
TEST_F(ServiceTest, TheLoadTimeInstanceIsValidAndKnowsTheServiceGuid)
{
    EXPECT_TRUE(QvlSerManager.Valid());
    CQvlService local;
    EXPECT_TRUE(local.Valid());
    uint32_t g = 0;
    EXPECT_TRUE(local.GetGUID(&g));
    ExpectImage(QVL_GET_GUID, Words({0xFFFE0000u, 0}), 8);
    EXPECT_EQ(g, guid());
}

TEST_F(ServiceTest, GetRevisionSendsTheDefaultDeviceAndRevision3)
{
    uint32_t revision = 0, a = 0, last = 99;
    // Passing all three outputs; the expected values are 3 for the revision, 1 and 0.
    EXPECT_TRUE(QvlSerManager.GetRevision(&revision, &a, &last));
    ExpectImage(QVL_GET_REVISION, Words({0xFFFE0000u, 3, 0, 0}), 16);
    EXPECT_EQ(revision, 3u);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(last, 0u); // one reserved region
}

TEST_F(ServiceTest, AnotherRevisionOrNoServiceMakesTheClientInvalid)
{
    Topology t;
    t.service.revision = 2;
    // A service answering revision 2 makes any newly built client invalid.
    BoardSim::instance().configure(t);
    CQvlService old;
    EXPECT_FALSE(old.Valid());
    // t still has revision 2 here; removing the service as well also leaves the client invalid.
    t.service.present = false;
    BoardSim::instance().configure(t);
    CQvlService none;
    EXPECT_FALSE(none.Valid());
    uint32_t revision = 7;
    // Null pointers are accepted for the two trailing outputs of an invalid client.
    EXPECT_FALSE(none.GetRevision(&revision, nullptr, nullptr));
    EXPECT_EQ(revision, 3u);   // the word it would have sent
}

TEST_F(ServiceTest, DeviceWordFollowsTheBoardToTalkTo)
{
    CQvlService s;
    // With board 2 selected the leading word of DmaGetStat becomes 0x30000 instead of the default
    // one.
    s.SetDeviceToTalkTo(2);
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_TRUE(s.DmaGetStat(&a, &b, &c));
    ExpectImage(QVL_DMA_GET_STAT, Words({0x30000, 0, 0, 0}), 16);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(c, 0x400000u); // all of the region free
    // GetDriverInfo's leading word comes from its index argument, not from the board set above:
    // index 0 sends 0x10000. Index 1 fails because the default topology reserves only one region.
    EXPECT_TRUE(s.GetDriverInfo(0, &a, &b));
    ExpectImage(QVL_GET_DRIVER_INFO, Words({0x10000, 0, 0, 0}), 16);
    EXPECT_EQ(a, BoardSim::instance().dmaRegionPhysical(0));
    EXPECT_EQ(b, 0x400000u);
    EXPECT_FALSE(s.GetDriverInfo(1, &a, &b));
}

TEST_F(ServiceTest, DmaRequestImagesAndTheirRoundTrip)
{
    uint32_t id = 0, extra = 5;
    // 130 bytes ask for 130 + 130 mod 8 = 132.
    ASSERT_TRUE(QvlSerManager.DmaBufferAlloc(130, 1, 8, &id, 0x11, 1, 2, 3, 4, &extra, 0));
    // Eleven words go out and 44 bytes are expected back; the extra output is reset from 5 to 0.
    ExpectImage(QVL_DMA_BUFFER_ALLOC, Words({0xFFFE0000u, 0, 132, process(), pid(), 0x11, 1, 2, 3, 4, 0}), 44);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(extra, 0u);

    uint32_t physical = 0, size = 0, address = 0;
    ASSERT_TRUE(QvlSerManager.DmaBufferGetPhysAddress(id, &physical, &size, 0));
    ExpectImage(QVL_DMA_BUFFER_GET_PHYS, Words({id, pid(), 0, 0}), 16);
    EXPECT_EQ(size, 132u);
    // The first buffer allocated starts at the start of region 0.
    EXPECT_EQ(physical, BoardSim::instance().dmaRegionPhysical(0));
    ASSERT_TRUE(QvlSerManager.DmaBufferGetPtr(id, &address, 77));
    ExpectImage(QVL_DMA_BUFFER_GET_PTR, Words({id, 77, 0}), 12);
    ASSERT_NE(address, 0u);
    // Six bytes copy the terminating zero too, so EXPECT_STREQ can read the physical copy as a
    // string.
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), "board", 6);
    char seen[6] = {};
    ASSERT_TRUE(BoardSim::instance().readPhysical(physical, seen, 6));
    EXPECT_STREQ(seen, "board");

    uint32_t a = 0, used = 0, free = 0;
    EXPECT_TRUE(QvlSerManager.DmaGetStat(&a, &used, &free));
    EXPECT_EQ(a, 1u);
    // Used is 0x1000 even though only 132 bytes were asked.
    EXPECT_EQ(used, 0x1000u);

    EXPECT_TRUE(QvlSerManager.DmaBufferFree(id, 9, 0, 0));
    // The free image carries the id, the pid, the 9 passed in and the service guid, and expects no
    // output.
    ExpectImage(QVL_DMA_BUFFER_FREE, Words({id, pid(), 9, guid()}), 0);
    EXPECT_TRUE(BoardSim::instance().dmaBuffers().empty());
    // Freeing the same id a second time fails.
    EXPECT_FALSE(QvlSerManager.DmaBufferFree(id, 0, 0, 0));
}

TEST_F(ServiceTest, RequestedBytesAreTheBlockBytesPlusTheirRemainderModEight)
{
    struct Case {
        uint32_t x, y, bits, bytes;
    };
    // Bytes are whole bytes of x*y*bits plus those bytes mod 8: 100*10*1 = 1000 bits = 125 bytes,
    // 125 mod 8 = 5, giving 130; 3*1*12 = 36 bits gives 4 whole bytes plus 4 = 8.
    const Case cases[] = {
        {16, 1, 8, 16},     // a multiple of 8 stays
        {5, 1, 8, 10},      // 5 + 5
        {9, 1, 8, 10},      // 9 + 1
        {100, 10, 1, 130},  // 125 whole bytes + 5
        {3, 1, 12, 8},      // 4 whole bytes (36 bits) + 4
        {7, 3, 16, 44},     // 42 + 2
    };
    for (const Case& c : cases) {
        uint32_t id = 0;
        ASSERT_TRUE(QvlSerManager.DmaBufferAlloc(c.x, c.y, c.bits, &id, 0x11, 0, 0, 0, 0, nullptr, 0)) << c.x;
        ExpectImage(QVL_DMA_BUFFER_ALLOC, Words({0xFFFE0000u, 0, c.bytes, process(), pid(), 0x11, 0, 0, 0, 0, 0}), 44);
        uint32_t physical = 0, size = 0;
        ASSERT_TRUE(QvlSerManager.DmaBufferGetPhysAddress(id, &physical, &size, 0));
        EXPECT_EQ(size, c.bytes) << c.x << "x" << c.y << "x" << c.bits;
        // The bound is computed in 64 bits so that x*y*bits cannot wrap before dividing by 8.
        EXPECT_GE(size, static_cast<uint32_t>(uint64_t(c.x) * c.y * c.bits / 8));
        EXPECT_TRUE(QvlSerManager.DmaBufferFree(id, 0, 0, 0));
    }
    // A size beyond 32 bits is refused before any request.
    uint32_t id = 0;
    // 0xFFFFFFFF bytes plus their remainder 7 exceeds 32 bits.
    EXPECT_FALSE(QvlSerManager.DmaBufferAlloc(0xFFFFFFFFu, 1, 8, &id, 0x11, 0, 0, 0, 0, nullptr, 0));
    // The loop above freed each buffer, so any leftover would have come from the refused call.
    EXPECT_TRUE(BoardSim::instance().dmaBuffers().empty());
}

TEST_F(ServiceTest, CreateIdAddToPoolAndCleanupImages)
{
    const uint32_t start = BoardSim::instance().dmaRegionPhysical(0);
    uint32_t record = 0, extra = 1;
    // Creates an id over an existing physical range 0x1000 into region 0; the image carries the
    // guid and twelve words, 48 bytes.
    EXPECT_TRUE(QvlSerManager.DmaBufferCreateId(start + 0x1000, 0x2000, 1, 8, &record, 0, 0, 0, 0, 0, &extra, 0));
    ExpectImage(QVL_DMA_BUFFER_CREATE_ID,
                Words({0xFFFE0000u, 0, start + 0x1000, 0x2000, process(), pid(), guid(), 0, 0, 0, 0, 0}), 48);
    EXPECT_NE(record, 0u);
    uint32_t refused = 9;
    // This range would end at 0x3FF000 + 0x2000 = 0x401000, past the 0x400000-byte region; the
    // refused call zeroes its output.
    EXPECT_FALSE(QvlSerManager.DmaBufferCreateId(start + 0x3FF000, 0x2000, 1, 8, &refused, 0, 0, 0, 0, 0, nullptr, 0));
    EXPECT_EQ(refused, 0u);

    uint32_t copy = 0;
    EXPECT_TRUE(QvlSerManager.DmaBufferCreateIdFromHandle(record, &copy, 5, 0));
    EXPECT_NE(copy, record);
    // The copy made from the handle is a second simulator buffer over the same range, marked as
    // created.
    const auto buffers = BoardSim::instance().dmaBuffers();
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[1].physical, start + 0x1000);
    EXPECT_EQ(buffers[1].size, 0x2000u);
    EXPECT_TRUE(buffers[1].created);

    uint32_t pooled = 0;
    // 64*2*8 = 1024 bits = 128 bytes, and 128 mod 8 = 0, so 128 is sent.
    EXPECT_TRUE(QvlSerManager.DmaAddToPool(0x7A, 64, 2, 8, &pooled, 0x22, 0));
    ExpectImage(QVL_DMA_ADD_TO_POOL, Words({0xFFFE0000u, 0, 0x7A, 128, process(), pid(), 0x22}), 28);
    EXPECT_NE(pooled, 0u);

    // Cleanup of tag 0x22 sends six words and expects no output; afterwards the count is back to
    // the two buffers checked above.
    EXPECT_TRUE(QvlSerManager.DmaBufferCleanup(0x22, 0));
    ExpectImage(QVL_DMA_BUFFER_CLEANUP, Words({0xFFFE0000u, 0, 0x22, 0, 0, 0}), 0);
    EXPECT_EQ(BoardSim::instance().dmaBuffers().size(), 2u);
    // 0x10000*0x10000*32 bits is 2^34 bytes, beyond 32 bits, so the call is refused.
    EXPECT_FALSE(QvlSerManager.DmaBufferAlloc(0x10000, 0x10000, 32, &pooled, 0, 0, 0, 0, 0, nullptr, 0));
}

TEST_F(ServiceTest, DmaOverviewAndItsWaits)
{
    CQvlService s;
    uint32_t id = 0;
    ASSERT_TRUE(s.DmaBufferAlloc(16, 1, 8, &id, 0x11, 0, 0, 0, 0, nullptr, 0));
    std::vector<uint8_t> text(100, 0xEE);
    uint32_t length = 99;
    // The 99-byte length goes into the seventh word and is followed by 99 + 1 bytes of text space:
    // 28 + 100 = 128, both the input size and the output size.
    ASSERT_TRUE(s.GetDmaOverview(0x11, 1, 2, 3, text.data(), &length));
    const RequestRecord r = Last();
    EXPECT_EQ(r.code, QVL_GET_DMA_OVERVIEW);
    ASSERT_EQ(r.input.size(), 99u + 29u);
    EXPECT_EQ(std::vector<uint8_t>(r.input.begin(), r.input.begin() + 28), Words({0x120000, 1, 2, 3, 0, 0, 99}));
    EXPECT_EQ(r.outSize, 128u);
    const std::string overview(reinterpret_cast<const char*>(text.data()));
    EXPECT_NE(overview.find("id=1 "), std::string::npos);
    EXPECT_EQ(length, overview.size());
    // text[99] still holding 0xEE shows the copy stopped at the length asked.
    EXPECT_EQ(text[99], 0xEE); // nothing beyond what was asked

    // Nothing changed since the overview: a wait ends only by the caller's event.
    s.SetWaitLimit(5000);
    DeviceEvent stop(true, true);
    // The wait ends by the caller's event and returns false; no pending request is left behind in
    // the simulator.
    EXPECT_FALSE(s.WaitForDmaOverview(0x11, &stop));
    ExpectImage(QVL_WAIT_DMA_OVERVIEW, Words({0x120000}), 0);
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 0);

    // A change completes the wait.
    testwait::Thread changer([] {
        if (!testwait::WaitUntil([] { return BoardSim::instance().pendingRequests() != 0; })) {
            ADD_FAILURE() << "the poll never reached the service";
            return;
        }
        uint32_t other = 0;
        QvlSerManager.DmaBufferAlloc(8, 1, 8, &other, 0x11, 0, 0, 0, 0, nullptr, 0);
    });
    EXPECT_TRUE(s.PollForDmaOverview(0x11));
    changer.Join();
    // The thread's allocation may be logged after the wait request, so the newest request of that
    // code is searched for instead of the last one.
    ExpectImageOf(QVL_WAIT_DMA_OVERVIEW, Words({0x120000}), 0);
}

TEST_F(ServiceTest, PciConfigRecordsAre14Bytes)
{
    uint32_t value = 0;
    ASSERT_TRUE(QvlSerManager.PciConfigRead(4, 1, 0, 0, 0x08, &value));
    // A record is the leading word, one byte per numeric argument, a byte of 4 and four value
    // bytes: 14 bytes.
    ExpectImage(QVL_PCI_CONFIG_READ, {0x00, 0x00, 0xFE, 0xFF, 4, 1, 0, 0, 0x08, 4, 0, 0, 0, 0}, 14);
    EXPECT_EQ(value >> 8, 0x048000u);
    EXPECT_TRUE(QvlSerManager.PciConfigRead(4, 0, 3, 0, 0x00, &value));
    // A function the simulator does not have reads as all ones, and the call still succeeds.
    EXPECT_EQ(value, 0xFFFFFFFFu); // absent function
    EXPECT_TRUE(QvlSerManager.PciConfigWrite(2, 1, 0, 0, 0x40, 0xA1B2C3D4u));
    // The written value travels low byte first in the last four bytes and lands in the simulator's
    // configuration space.
    ExpectImage(QVL_PCI_CONFIG_WRITE, {0x00, 0x00, 0xFE, 0xFF, 2, 1, 0, 0, 0x40, 4, 0xD4, 0xC3, 0xB2, 0xA1}, 0);
    EXPECT_EQ(BoardSim::instance().configRead(1, 0, 0, 0x40), 0xA1B2C3D4u);
}

TEST_F(ServiceTest, PciBlockAccessFindBiosAndInterruptRouting)
{
    uint32_t data[64] = {};
    // The image is nine header words, 64 data words and a status word: 36 + 256 + 4 = 296 bytes,
    // the same size in and out.
    ASSERT_TRUE(QvlSerManager.PciConfigAccess(0x100, 1, 0, 0, 0, 1, 9, 4, data));
    const RequestRecord r = Last();
    EXPECT_EQ(r.code, QVL_PCI_CONFIG_ACCESS);
    ASSERT_EQ(r.input.size(), 296u);
    std::vector<uint8_t> image = Words({0xFFFE0000u, 0, 1, 0, 0, 0, 1, 9, 4});
    image.resize(296, 0); // 64 data words and the status word
    EXPECT_EQ(r.input, image);
    EXPECT_EQ(r.outSize, 296u);
    EXPECT_EQ(data[0], 0x3E911F3Au);
    EXPECT_EQ(data[2] >> 8, 0x048000u);
    data[0] = 0x01020304u;
    ASSERT_TRUE(QvlSerManager.PciConfigAccess(0, 1, 0, 0, 0x48, 2, 0, 1, data));
    // In mode 2 the caller's data is sent, starting at byte 36, the first word after the header.
    EXPECT_EQ(WordAt(Last().input, 36), 0x01020304u);
    EXPECT_EQ(BoardSim::instance().configRead(1, 0, 0, 0x48), 0x01020304u);
    EXPECT_FALSE(QvlSerManager.PciConfigAccess(0, 9, 0, 0, 0, 1, 0, 1, data)); // absent: status set
    const size_t before = BoardSim::instance().requests().size();
    // A count above 64 and a null data pointer in a copying mode are both refused without a
    // request, as the unchanged log size shows.
    EXPECT_FALSE(QvlSerManager.PciConfigAccess(0, 1, 0, 0, 0, 1, 0, 65, data));
    EXPECT_FALSE(QvlSerManager.PciConfigAccess(0, 1, 0, 0, 0, 2, 0, 1, nullptr));
    EXPECT_EQ(BoardSim::instance().requests().size(), before); // refused before sending
    // A mode that copies no data is the service's to answer, whatever the count.
    EXPECT_FALSE(QvlSerManager.PciConfigAccess(0, 1, 0, 0, 0, 0, 0, 65, nullptr));
    EXPECT_EQ(BoardSim::instance().requests().size(), before + 1);
    // The count sits in the ninth header word, byte 32, and is sent even though it exceeds 64.
    EXPECT_EQ(WordAt(Last().input, 32), 65u);

    uint32_t bus = 0, device = 0, function = 0;
    ASSERT_TRUE(QvlSerManager.PciFindDevice(0, 0x1F3A, 0x3E91, 0, &bus, &device, &function));
    ExpectImage(QVL_PCI_FIND_DEVICE, Words({0xFFFE0000u, 0x1F3A, 0x3E91, 0, 0, 0, 0, 0}), 32);
    EXPECT_EQ(bus, 1u);
    bus = 42;
    // Index 1 finds no second device and the outputs keep their old values.
    EXPECT_FALSE(QvlSerManager.PciFindDevice(0, 0x1F3A, 0x3E91, 1, &bus, &device, &function));
    EXPECT_EQ(bus, 42u);

    uint32_t mechanism = 0, level = 0, last = 0;
    ASSERT_TRUE(QvlSerManager.PciBiosSupport(&mechanism, &level, &last));
    ExpectImage(QVL_PCI_BIOS_SUPPORT, Words({0xFFFE0000u, 0, 0, 0}), 16);
    EXPECT_EQ(mechanism, 1u);
    EXPECT_EQ(level, 0x0210u);
    EXPECT_EQ(last, 1u);

    uint8_t table[256];
    std::memset(table, 0xEE, sizeof table);
    uint16_t mask = 0;
    // The image is a nine-byte header followed by the 256-byte table, 265 bytes in and out.
    ASSERT_TRUE(QvlSerManager.PciGetIntOption(0, table, &mask));
    const RequestRecord io = Last();
    EXPECT_EQ(io.code, QVL_PCI_GET_INT_OPTION);
    ASSERT_EQ(io.input.size(), 265u);
    EXPECT_EQ(std::vector<uint8_t>(io.input.begin(), io.input.begin() + 9), std::vector<uint8_t>({0, 0, 0xFE, 0xFF, 0, 0, 0, 0, 0}));
    EXPECT_EQ(io.outSize, 265u);
    EXPECT_EQ(mask, 0x0E20);
    EXPECT_EQ(table[1], 0x0D << 3);
    EXPECT_EQ(table[14], 1);

    // Sends two words and expects no output.
    EXPECT_TRUE(QvlSerManager.PciBridgeConfigAll(3));
    ExpectImage(QVL_PCI_BRIDGE_CONFIG_ALL, Words({0xFFFE0000u, 3}), 0);
}

TEST_F(ServiceTest, GetPagesSendsCountWordsAndTheTerminator)
{
    std::vector<uint8_t> memory(0x4000);
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory.data()));
    // Rounds up to the next 0x1000 boundary, for example 0x12345 becomes 0x13000; the 0x4000-byte
    // vector still holds the two pages used below.
    const uint32_t start = (address + 0xFFF) & ~0xFFFu;
    uint32_t pages[4] = {1, 2, 3, 4};
    uint32_t result = 0;
    // 0x1000 bytes from 0x800 into a page reach 0x800 into the next one, so two pages are touched
    // and result is 2.
    ASSERT_TRUE(QvlSerManager.GetPages(start + 0x800, 0x1000, pages, 4, &result));
    const RequestRecord r = Last();
    EXPECT_EQ(r.code, QVL_GET_PAGES);
    // The second word, 44, is the size of this eleven-word image; the four page words are sent as
    // passed, followed by a fixed last word.
    EXPECT_EQ(r.input, Words({0xFFFE0000u, 44, start + 0x800, 0x1000, 4, 0, 1, 2, 3, 4, 0xAE0BAE0Bu}));
    EXPECT_EQ(r.outSize, 44u);
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(pages[0], BoardSim::instance().pagePhysical(reinterpret_cast<void*>(static_cast<uintptr_t>(start))));
    EXPECT_EQ(pages[1], BoardSim::instance().pagePhysical(reinterpret_cast<void*>(static_cast<uintptr_t>(start + 0x1000))));
    EXPECT_EQ(pages[2], 3u); // untouched by the service
    EXPECT_NE(pages[0], pages[1]);
    // The reverse map reaches the memory.
    memory[start - address + 0x900] = 0x5C;
    uint8_t seen = 0;
    ASSERT_TRUE(BoardSim::instance().readPhysical(pages[0] + 0x900, &seen, 1));
    EXPECT_EQ(seen, 0x5C);
    // Too few page words: refused, outputs kept.
    result = 77;
    // 0x1001 bytes from 0x800 need two page words but only one is given, so the call is refused
    // and result is kept.
    EXPECT_FALSE(QvlSerManager.GetPages(start + 0x800, 0x1001, pages, 1, &result));
    EXPECT_EQ(result, 77u);
    EXPECT_FALSE(QvlSerManager.GetPages(start, 0, nullptr, 0, &result));
}

TEST_F(ServiceTest, FailedRequestsHandBackTheWordsSentOrLeaveOutputsAlone)
{
    BoardSim& sim = BoardSim::instance();
    // Every listed code fails until cleared at the end of the test.
    for (uint32_t code : {QVL_GET_REVISION, QVL_GET_DRIVER_INFO, QVL_DMA_GET_STAT, QVL_DMA_BUFFER_ALLOC,
                          QVL_DMA_BUFFER_CREATE_ID, QVL_DMA_BUFFER_GET_PTR, QVL_DMA_BUFFER_GET_PHYS,
                          QVL_PCI_CONFIG_READ, QVL_PCI_FIND_DEVICE, QVL_PCI_BIOS_SUPPORT, QVL_PCI_GET_INT_OPTION,
                          QVL_PCI_CONFIG_ACCESS})
        sim.failRequests(code);
    // These copy their output words anyway: the words they sent.
    uint32_t revision = 11, a = 12, last = 13;
    // Revision gets back the 3 it sent and the other two the zeros it sent.
    EXPECT_FALSE(QvlSerManager.GetRevision(&revision, &a, &last));
    EXPECT_EQ(revision, 3u);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(last, 0u);
    uint32_t start = 14, size = 15;
    EXPECT_FALSE(QvlSerManager.GetDriverInfo(2, &start, &size));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(size, 0u);
    uint32_t s1 = 16, s2 = 17, s3 = 18;
    EXPECT_FALSE(QvlSerManager.DmaGetStat(&s1, &s2, &s3));
    EXPECT_EQ(s1 | s2 | s3, 0u);
    uint32_t id = 19, extra = 20;
    EXPECT_FALSE(QvlSerManager.DmaBufferAlloc(8, 1, 8, &id, 0, 0, 0, 0, 0, &extra, 0));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(extra, 0u);
    uint32_t record = 21;
    extra = 22;
    EXPECT_FALSE(QvlSerManager.DmaBufferCreateId(0x1000, 8, 1, 8, &record, 0, 0, 0, 0, 0, &extra, 0));
    EXPECT_EQ(record, 0u);
    EXPECT_EQ(extra, 0u);
    uint32_t address = 23, physical = 24;
    size = 25;
    EXPECT_FALSE(QvlSerManager.DmaBufferGetPtr(1, &address, 0));
    EXPECT_EQ(address, 0u);
    EXPECT_FALSE(QvlSerManager.DmaBufferGetPhysAddress(1, &physical, &size, 0));
    EXPECT_EQ(physical, 0u);
    EXPECT_EQ(size, 0u);
    uint32_t value = 26;
    EXPECT_FALSE(QvlSerManager.PciConfigRead(4, 0, 0, 0, 0, &value));
    EXPECT_EQ(value, 0u);
    // These leave the caller's outputs alone.
    uint32_t bus = 1, device = 2, function = 3;
    EXPECT_FALSE(QvlSerManager.PciFindDevice(0, 0x1F3A, 0x3E91, 0, &bus, &device, &function));
    EXPECT_EQ(bus, 1u);
    EXPECT_EQ(device, 2u);
    EXPECT_EQ(function, 3u);
    uint32_t b1 = 4, b2 = 5, b3 = 6;
    EXPECT_FALSE(QvlSerManager.PciBiosSupport(&b1, &b2, &b3));
    EXPECT_EQ(b1, 4u);
    EXPECT_EQ(b2, 5u);
    EXPECT_EQ(b3, 6u);
    std::vector<uint8_t> table(256, 0xEE);
    uint16_t mask = 7;
    EXPECT_FALSE(QvlSerManager.PciGetIntOption(0, table.data(), &mask));
    EXPECT_EQ(table, std::vector<uint8_t>(256, 0xEE));
    EXPECT_EQ(mask, 7u);
    uint32_t data[2] = {8, 9};
    EXPECT_FALSE(QvlSerManager.PciConfigAccess(1, 0, 0, 0, 0, 1, 0, 2, data));
    EXPECT_EQ(data[0], 8u);
    EXPECT_EQ(data[1], 9u);
    // A second argument of 0 clears each failure; the simulator is one instance shared by every
    // test.
    for (uint32_t code : {QVL_GET_REVISION, QVL_GET_DRIVER_INFO, QVL_DMA_GET_STAT, QVL_DMA_BUFFER_ALLOC,
                          QVL_DMA_BUFFER_CREATE_ID, QVL_DMA_BUFFER_GET_PTR, QVL_DMA_BUFFER_GET_PHYS,
                          QVL_PCI_CONFIG_READ, QVL_PCI_FIND_DEVICE, QVL_PCI_BIOS_SUPPORT, QVL_PCI_GET_INT_OPTION,
                          QVL_PCI_CONFIG_ACCESS})
        sim.failRequests(code, 0);
}

TEST_F(ServiceTest, AHandleWhoseAddressIsRefusedBecomesNoId)
{
    BoardSim::instance().failRequests(QVL_DMA_BUFFER_GET_PHYS);
    uint32_t record = 5;
    // The handle's physical address is asked first; when that fails, no create request is sent at
    // all.
    EXPECT_FALSE(QvlSerManager.DmaBufferCreateIdFromHandle(1, &record, 0, 0));
    for (const RequestRecord& r : BoardSim::instance().requests()) EXPECT_NE(r.code, QVL_DMA_BUFFER_CREATE_ID);
    BoardSim::instance().failRequests(QVL_DMA_BUFFER_GET_PHYS, 0);
}

TEST_F(ServiceTest, AWaitThatRunsOutIsCancelledBeforeReturning)
{
    CQvlService s;
    s.SetWaitLimit(30);
    // The simulator holds config reads unanswered, so the 30 wait limit runs out.
    BoardSim::instance().holdRequests(QVL_PCI_CONFIG_READ, true);
    uint32_t value = 0x600DF00Du;
    EXPECT_FALSE(s.PciConfigRead(4, 0, 0, 0, 0, &value));
    EXPECT_EQ(value, 0u);   // the word sent
    // No pending request remains, so the timed-out request was withdrawn before the call returned.
    EXPECT_EQ(BoardSim::instance().pendingRequests(), 0);
    BoardSim::instance().holdRequests(QVL_PCI_CONFIG_READ, false);
    EXPECT_TRUE(s.PciConfigRead(4, 0, 0, 0, 0, &value));
}

TEST_F(ServiceTest, SizesThatDoNotFitAreRefusedWithoutARequest)
{
    const size_t before = BoardSim::instance().requests().size();
    uint32_t id = 3;
    // 0x10000*0x10000*16 bits is 2^33 bytes and 0xFFFFFFFF*0xFFFFFFFF*32 bits is far larger; both
    // are refused and id keeps 3.
    EXPECT_FALSE(QvlSerManager.DmaBufferAlloc(0x10000, 0x10000, 16, &id, 0, 0, 0, 0, 0, nullptr, 0));
    EXPECT_FALSE(QvlSerManager.DmaBufferCreateId(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 32, &id, 0, 0, 0, 0, 0, nullptr, 0));
    EXPECT_EQ(id, 3u);
    uint8_t text[4] = {};
    uint32_t length = 0xFFFFFFF0u, result = 5;
    // A length of 0xFFFFFFF0 plus the 29 extra bytes cannot be expressed in 32 bits.
    EXPECT_FALSE(QvlSerManager.GetDmaOverview(0x11, 0, 0, 0, text, &length));
    EXPECT_EQ(length, 0xFFFFFFF0u);
    // 0x3FFFFFFF page words take 0xFFFFFFFC bytes, which leaves no room for the header within 32
    // bits.
    EXPECT_FALSE(QvlSerManager.GetPages(0x10000, 0x1000, nullptr, 0x3FFFFFFFu, &result));
    EXPECT_EQ(result, 5u);
    EXPECT_EQ(BoardSim::instance().requests().size(), before);
}

TEST_F(ServiceTest, PagedBufferLockRaisesTheWorkingSetBySize)
{
    std::vector<uint8_t> buffer(0x3000);
    uint32_t min0 = 0, max0 = 0, min1 = 0, max1 = 0;
    DeviceGetWorkingSet(&min0, &max0);
    ASSERT_TRUE(QvlSerManager.PagedBufferLock(buffer.data(), 0x3000));
    DeviceGetWorkingSet(&min1, &max1);
    // The working set's minimum and maximum both rise by the locked size, and one locked range is
    // recorded.
    EXPECT_EQ(min1, min0 + 0x3000);
    EXPECT_EQ(max1, max0 + 0x3000);
    EXPECT_EQ(BoardSim::instance().lockedRanges().size(), 1u);
    ASSERT_TRUE(QvlSerManager.PagedBufferUnlock(buffer.data(), 0x3000));
    DeviceGetWorkingSet(&min1, &max1);
    EXPECT_EQ(min1, min0);
    EXPECT_EQ(max1, max0);
    // Unlocking a range that is no longer locked fails.
    EXPECT_FALSE(QvlSerManager.PagedBufferUnlock(buffer.data(), 0x3000));
}

TEST_F(ServiceTest, FileVersionOnlyOfTheServicesOwnDriverFile)
{
    uint32_t ms = 0, ls = 0;
    // A null name reads the version of the service's own driver file.
    EXPECT_TRUE(QvlSerManager.GetFileVersion(&ms, &ls, nullptr));
    EXPECT_EQ(ms, 0x00030002u);
    EXPECT_EQ(ls, 7u);
    ms = 1;
    // Any other file name fails and leaves the outputs as they were.
    EXPECT_FALSE(QvlSerManager.GetFileVersion(&ms, &ls, "other.sys"));
    EXPECT_EQ(ms, 1u);
}

} // namespace
