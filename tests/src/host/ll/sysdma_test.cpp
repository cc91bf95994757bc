/*
 * Tests the system DMA layer against a simulated board. It covers band sizes, allocating and
 * freeing DMA buffers through the service, mapping physical addresses, page lines for host memory,
 * locking buffer bands, and the board list. The fixture fakes the library core's host hooks with
 * globals, and a test steers a failure by setting g_haveNode, g_describeFails or g_listId before
 * its call. SetUp configures the simulator and opens board 0. It then points g_link at that
 * device, resets every global, wires the library, installs the hook table and clears the request
 * log. TearDown drops the override before it closes the device.
 */
#include "boardsim.h"
#include "hlc_wiring.h"
#include "hwaccess.h"
#include "qvlservice.h"
#include "sysdma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using boardsim::BoardSim;
using boardsim::Topology;

namespace {

// The library core's side, faked.
HlcNodeLink g_link;
bool g_haveNode = true;
std::string g_printed;
SysBufferInfo g_buffer;
bool g_describeFails = false;
std::vector<uint32_t> g_list;
uint32_t g_listId = 0;
std::vector<uint32_t> g_freed;
std::vector<std::pair<uint32_t, double>> g_controls;

HlcNodeLink* NodeLink(uint32_t node)
{
    // Only node 0x11 resolves, and only while g_haveNode holds; clearing it makes every lookup
    // fail, which gives a buffer with no host mapping.
    return g_haveNode && node == g_link.node ? &g_link : nullptr;
}
int IniReadInt(uint32_t, const char* key, int32_t* value)
{
    // Only the LargestDmaBlock key is answered, with 0x100000; the allocation test finds this
    // value in word 8 of the service request.
    if (std::string(key) != "LargestDmaBlock") return -1;
    *value = 0x100000;
    return 0;
}
void Print(const char* text)
{
    g_printed += text;
}
int Describe(uint32_t, uint32_t, SysBufferInfo* info)
{
    if (g_describeFails) return -1;
    *info = g_buffer;
    return 0;
}
uint32_t AllocList(uint32_t, uint32_t words, uint32_t lines, uint32_t** address)
{
    // A zero g_listId makes the allocation fail. Each word of a fresh list is filled with
    // 0xEEEEEEEE, so any word the code under test never wrote stands out.
    if (g_listId == 0) return 0;
    g_list.assign(static_cast<size_t>(words) * lines, 0xEEEEEEEEu);
    *address = g_list.data();
    return g_listId;
}
void FreeBuffer(uint32_t, uint32_t id)
{
    g_freed.push_back(id);
}
void Control(uint32_t, uint32_t id, int32_t control, double value)
{
    // Each call is recorded as id * 100 + control, so buffer 9 with control 1 reads back as 901.
    g_controls.emplace_back(id * 100 + static_cast<uint32_t>(control), value);
}

// The links sit unaligned in the 19-byte records: read them by value.
_PCI_FOUND_DEVICE* Next(const _PCI_FOUND_DEVICE* p)
{
    return p->next;
}
_PCI_FOUND_DEVICE* Previous(const _PCI_FOUND_DEVICE* p)
{
    return p->previous;
}

// Truncates a host pointer to a 32-bit word, the form used by the DMA region table and by the
// page-line functions.
uint32_t Word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

class SysDmaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // configure() with no topology resets the simulator, and request logging must be on for
        // Sent() and the request scans to see anything.
        BoardSim::instance().configure();
        BoardSim::instance().setRequestLogging(true);
        node_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(node_, kInvalidDevice);
        // The link is rebuilt from scratch so that fields a test set, such as dmaRegions, do not
        // leak into the next test.
        g_link = HlcNodeLink{};
        g_link.node = 0x11;
        g_link.device = node_;
        // The overlapped block and its event live in the fixture, so they outlive every device
        // request a test makes.
        g_link.overlapped = &overlapped_;
        overlapped_.event = &event_;
        g_haveNode = true;
        g_printed.clear();
        g_buffer = SysBufferInfo{};
        g_describeFails = false;
        g_list.clear();
        g_listId = 77;
        g_freed.clear();
        g_controls.clear();
        // Rewiring restores the library's own hook table before the override is built on top of
        // it.
        HlcWireLibrary();
        host_.emplace();
        HlcHostHooks& hooks = host_->table;
        hooks.nodeLink = NodeLink;
        hooks.iniReadInt = IniReadInt;
        hooks.print = Print;
        hooks.describeBuffer = Describe;
        hooks.allocListBuffer = AllocList;
        hooks.freeBuffer = FreeBuffer;
        hooks.controlBuffer = Control;
        // The override must install before the log is cleared; otherwise the tests would see
        // SetUp's own requests.
        ASSERT_EQ(host_->Install(), 0);
        BoardSim::instance().clearRequests();
    }
    void TearDown() override
    {
        // The hooks point into this fixture, so the override goes before the device it uses is
        // closed.
        host_.reset();
        DeviceClose(node_);
    }
    std::optional<HlcHostHookOverride> host_;
    // Scans the simulator's log for any request with this code; only requests made after SetUp's
    // clearRequests are there.
    bool Sent(uint32_t code)
    {
        for (const auto& r : BoardSim::instance().requests())
            if (r.code == code) return true;
        return false;
    }

    DeviceHandle node_ = kInvalidDevice;
    DeviceOverlapped overlapped_;
    DeviceEvent event_{true, false};
};

TEST_F(SysDmaTest, BandBytesArePerLineWithOverflowChecks)
{
    struct Case {
        uint32_t x, y, bits, bytes;
    };
    // One-bit pixels are counted in whole bytes per line: 100 bits round up to 13 bytes, times 10
    // lines gives 130; 96 bits give exactly 12 bytes, so 120. Twelve-bit pixels take two bytes
    // each, so 100 x 2 x 10 = 2000.
    const Case cases[] = {
        {100, 10, 1, 130},   // 13 bytes per line of 100 one-bit pixels
        {96, 10, 1, 120},
        {100, 10, 8, 1000},
        {100, 10, 12, 2000},
        {100, 10, 24, 3000},
        {100, 10, 32, 4000},
        // Codes 0, 2-8 and those above 32 take the size as bytes.
        {10, 3, 64, 30},
        {10, 3, 33, 30},
        {10, 3, 0, 30},
        {10, 3, 2, 30},
    };
    uint32_t bytes = 0;
    for (const Case& c : cases) {
        EXPECT_TRUE(SysDmaBandBytes(c.x, c.y, c.bits, &bytes)) << c.bits;
        EXPECT_EQ(bytes, c.bytes) << c.x << "x" << c.y << "x" << c.bits;
    }
    // The output is preset to 5 so the test can show that a refused size leaves it as it was.
    bytes = 5;
    // 0x10000 x 0x10000 is 2^32, one past the 32-bit range, and 0xFFFFFFFF x 2 lines x 4 bytes
    // overflows too.
    EXPECT_FALSE(SysDmaBandBytes(0x10000, 0x10000, 8, &bytes));
    EXPECT_FALSE(SysDmaBandBytes(0xFFFFFFFFu, 2, 32, &bytes));
    EXPECT_EQ(bytes, 5u);
}

TEST_F(SysDmaTest, AllocateWriteThroughTheMappingReadPhysicalAndFree)
{
    _MP_BAND_ST d = {0, 0xAAAA0000u, 0, 0};
    // The node goes in the upper 16 bits of the first argument; the request below carries it back
    // as owner 0x11.
    const int32_t id = SysDmaBufferAlloc(0x11 << 16, 100, 10, 1, &d);
    ASSERT_GT(id, 0);
    EXPECT_EQ(d.id, id);
    EXPECT_EQ(d.third, 0xAAAA0000u); // the caller's second word moves to the third
    EXPECT_EQ(d.physical, BoardSim::instance().dmaRegionPhysical(0));
    ASSERT_NE(d.mapped, 0u);

    // The request: 130 bytes asked as 130 + 130 mod 8 = 132, owner = node, third spare = LargestDmaBlock.
    bool seen = false;
    for (const auto& r : BoardSim::instance().requests())
        if (r.code == QVL_DMA_BUFFER_ALLOC) {
            uint32_t w[11];
            ASSERT_EQ(r.input.size(), sizeof w);
            std::memcpy(w, r.input.data(), sizeof w);
            EXPECT_EQ(w[2], 132u);
            EXPECT_EQ(w[5], 0x11u);
            EXPECT_EQ(w[8], 0x100000u);
            seen = true;
        }
    EXPECT_TRUE(seen);

    // The mapping is a 32-bit host address. Bytes written through it must appear at the buffer's
    // physical address in the simulator, which shows the mapping and the DMA region are the same
    // memory.
    auto* host = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(d.mapped));
    for (int i = 0; i < 130; ++i) host[i] = static_cast<uint8_t>(i ^ 0x5A);
    std::vector<uint8_t> back(130);
    ASSERT_TRUE(BoardSim::instance().readPhysical(d.physical, back.data(), 130));
    for (int i = 0; i < 130; ++i) ASSERT_EQ(back[i], static_cast<uint8_t>(i ^ 0x5A)) << i;

    // A successful free zeroes the id, mapping and physical address, and leaves no buffer in the
    // simulator.
    EXPECT_EQ(SysDmaBufferFree(0x11 << 16, &d), 0);
    EXPECT_EQ(d.id, 0);
    EXPECT_EQ(d.mapped, 0u);
    EXPECT_EQ(d.physical, 0u);
    EXPECT_TRUE(BoardSim::instance().dmaBuffers().empty());
}

TEST_F(SysDmaTest, AllocationWithoutANodeHasNoMappingAndSizeZeroHasNoBuffer)
{
    // With no node link there is nothing to map through, yet the service still allocates, so the
    // buffer has a physical address but no mapping.
    g_haveNode = false;
    _MP_BAND_ST d = {};
    ASSERT_GT(SysDmaBufferAlloc(0x11 << 16, 16, 16, 16, &d), 0);
    EXPECT_EQ(d.mapped, 0u);
    EXPECT_NE(d.physical, 0u);
    EXPECT_EQ(SysDmaBufferFree(0x11 << 16, &d), 0);

    // The descriptor is prefilled with nonzero words to show that a zero-width request rewrites
    // all of them: id -1, mapping and physical 0, result -1. Freeing such a descriptor succeeds
    // without a request and sets the id to 0.
    _MP_BAND_ST none = {5, 6, 7, 8};
    EXPECT_EQ(SysDmaBufferAlloc(0x11 << 16, 0, 10, 8, &none), -1);
    EXPECT_EQ(none.id, -1);
    EXPECT_EQ(none.mapped, 0u);
    EXPECT_EQ(none.physical, 0u);
    EXPECT_EQ(SysDmaBufferFree(0x11 << 16, &none), 0); // frees nothing
    EXPECT_EQ(none.id, 0);

    _MP_BAND_ST huge = {};
    // 0x10000 x 0x10000 x 4 bytes overflows, and an overflow gives 0 rather than the -1 of an
    // empty size; the id still reads -1.
    EXPECT_EQ(SysDmaBufferAlloc(0x11 << 16, 0x10000, 0x10000, 32, &huge), 0);
    EXPECT_EQ(huge.id, -1);
    EXPECT_EQ(SysDmaBufferAlloc(0x11 << 16, 0x1000, 0x1000, 8, &huge), 0); // more than the region
}

TEST_F(SysDmaTest, AFreeTheServiceRefusesKeepsTheDescriptor)
{
    _MP_BAND_ST d = {};
    ASSERT_GT(SysDmaBufferAlloc(0x11 << 16, 64, 1, 8, &d), 0);
    const _MP_BAND_ST kept = d;
    // Only the next free request fails, so the descriptor must be kept byte for byte and the retry
    // can release the buffer.
    BoardSim::instance().failRequests(QVL_DMA_BUFFER_FREE, 1);
    EXPECT_EQ(SysDmaBufferFree(0x11 << 16, &d), -1);
    EXPECT_EQ(std::memcmp(&d, &kept, sizeof d), 0);
    EXPECT_EQ(SysDmaBufferFree(0x11 << 16, &d), 0);
}

TEST_F(SysDmaTest, ABufferWithoutItsPhysicalAddressIsFreedAgain)
{
    // When the physical address can't be read, the buffer is freed again. The result is 0 with a
    // cleared descriptor, and the simulator holds no buffer.
    BoardSim::instance().failRequests(QVL_DMA_BUFFER_GET_PHYS, 1);
    _MP_BAND_ST d = {5, 6, 7, 8};
    EXPECT_EQ(SysDmaBufferAlloc(0x11 << 16, 64, 1, 8, &d), 0);
    EXPECT_EQ(d.id, -1);
    EXPECT_EQ(d.mapped, 0u);
    EXPECT_EQ(d.physical, 0u);
    EXPECT_TRUE(BoardSim::instance().dmaBuffers().empty());
}

TEST_F(SysDmaTest, RegionMinusOneResolvesThroughTheDmaRegionTable)
{
    std::vector<uint8_t> user(0x2000);
    // One entry covers 0x2000 bytes from physical 0x20000000 and maps them onto the test's own
    // vector, followed by an all-zero entry. So 0x20000100 resolves to the vector plus 0x100
    // without asking the driver.
    const _MP_DMA_REGION_ST table[2] = {{3, 0x20000000u, 0x2000, Word(user.data())}, {0, 0, 0, 0}};
    g_link.dmaRegions = table;
    EXPECT_EQ(mp_sys_map_hw_physical_address(&g_link, HLC_REGION_DMA, 0x20000100u, 0x100), Word(user.data()) + 0x100);
    EXPECT_EQ(mp_sys_map_hw_physical_address(&g_link, HLC_REGION_DMA, 0x20000000u, 0x2000), Word(user.data()));
    EXPECT_FALSE(Sent(HLC_DRV_MAP));
    // Past the end of the entry the driver is asked, and knows no such memory.
    EXPECT_EQ(mp_sys_map_hw_physical_address(&g_link, HLC_REGION_DMA, 0x20001F00u, 0x200), 0u);
    EXPECT_TRUE(Sent(HLC_DRV_MAP));
    // The driver maps the service's DMA regions and the board's windows.
    const uint32_t region = BoardSim::instance().dmaRegionPhysical(0);
    EXPECT_NE(mp_sys_map_hw_physical_address(&g_link, HLC_REGION_DMA, region + 0x10, 0x10), 0u);
    // The primary window maps the board's registers, so a read through the returned address
    // reaches the simulated control register.
    const uint32_t regs = mp_sys_map_hw_physical_address(&g_link, HLC_REGION_PRIMARY, 0x4000000, 0x4000);
    ASSERT_NE(regs, 0u);
    EXPECT_EQ(HwRead32(regs, kOrloControl), 0x10u);
    // With no link there is no device to ask, so the result is 0; unmapping the window returns 0
    // as well.
    EXPECT_EQ(mp_sys_map_hw_physical_address(nullptr, HLC_REGION_PRIMARY, 0x4000000, 0x4000), 0u);
    EXPECT_EQ(mp_sys_unmap_hw_physical_address(&g_link, HLC_REGION_PRIMARY, 0x4000000, 0x4000), 0u);
}

TEST_F(SysDmaTest, PageLineWordsCountEveryPageTouched)
{
    // A line holds one count word plus one word per page touched. 0x10000 with 4096 bytes touches
    // one page, giving 2 words. 4097 bytes touch two pages, and 0x10FFF with 2 bytes crosses a
    // boundary, both giving 3. 0x10800 with 0x2001 bytes ends at 0x12801, touching pages 0x10 to
    // 0x12, so 4. Zero bytes give no line.
    EXPECT_EQ(SysPageLineWords(0x10000, 4096), 2u);
    EXPECT_EQ(SysPageLineWords(0x10000, 4097), 3u);
    EXPECT_EQ(SysPageLineWords(0x10FFF, 2), 3u);
    EXPECT_EQ(SysPageLineWords(0x10800, 0x2001), 4u);
    EXPECT_EQ(SysPageLineWords(0x10000, 1), 2u);
    EXPECT_EQ(SysPageLineWords(0x10000, 0), 0u);
}

TEST_F(SysDmaTest, PageLineEqualsTheSimulationsPageMap)
{
    std::vector<uint8_t> memory(0x6000);
    const uint8_t* start = memory.data() + 0x123;
    const uint32_t length = 0x3456;
    const uint32_t words = SysPageLineWords(Word(start), length);
    // One extra sentinel word past the line shows that the mapping writes no more than the words
    // it was given.
    std::vector<uint32_t> line(words + 1, 0xDDDDDDDDu);
    ASSERT_EQ(MapVirtualToPhysical(1, start, length, line.data(), words), 1);
    const uint32_t pages = words - 1;
    EXPECT_EQ(line[0], pages);
    for (uint32_t i = 0; i < pages; ++i) {
        // Page i of the line is the start address rounded down to 4 KiB, plus i pages.
        const uint32_t hostPage = (Word(start) & ~0xFFFu) + 0x1000 * i;
        EXPECT_EQ(line[1 + i], BoardSim::instance().pagePhysical(reinterpret_cast<void*>(static_cast<uintptr_t>(hostPage))));
    }
    EXPECT_EQ(line[words], 0xDDDDDDDDu); // nothing written past the line
    const auto map = BoardSim::instance().pageMap();
    for (uint32_t i = 0; i < pages; ++i) {
        bool found = false;
        for (const auto& e : map)
            if (e.second == line[1 + i]) found = e.first == (Word(start) & ~0xFFFu) + 0x1000 * i;
        EXPECT_TRUE(found) << i;
    }
    uint32_t physical = 0;
    // The physical address of a pointer is its first page's physical address, with the pointer's
    // offset within the page (its low 12 bits) put back.
    ASSERT_EQ(SysGetPhysicalAddr(start, &physical), 0);
    EXPECT_EQ(physical, line[1] | (Word(start) & 0xFFF));
}

TEST_F(SysDmaTest, PageLinesRefuseNullPointersEmptyLinesAndShortLines)
{
    // The line is prefilled with 9 so the test can show that refused calls write nothing into it.
    uint32_t line[4] = {9, 9, 9, 9};
    EXPECT_EQ(MapVirtualToPhysical(1, nullptr, 100, line, 4), -1);
    // A null pointer is reported through the print hook as well as by -1.
    EXPECT_EQ(g_printed, "Got a NULL ptr\n\n");
    std::vector<uint8_t> memory(0x3000);
    EXPECT_EQ(MapVirtualToPhysical(1, memory.data(), 0, line, 4), -1);
    EXPECT_EQ(MapVirtualToPhysical(1, memory.data(), 100, line, 1), -1);
    EXPECT_EQ(MapVirtualToPhysical(1, memory.data(), 100, line, 0), -1);
    EXPECT_EQ(line[0], 9u);
    EXPECT_EQ(MapVirtualToPhysical(1, memory.data(), 0x2001, line, 2), -1); // needs at least 3 pages
}

TEST_F(SysDmaTest, LockBufferLocksEachBandAndWritesItsLine)
{
    // Describe hands back these two bands, 0x1800 and 0x2800 bytes, both unaligned host vectors.
    std::vector<uint8_t> band0(0x1800), band1(0x2800);
    g_buffer.band = {{band0.data(), 0x1800}, {band1.data(), 0x2800}};
    uint32_t min0 = 0, max0 = 0;
    DeviceGetWorkingSet(&min0, &max0);
    // Every band gets a line as wide as the widest band needs, so band 1's line starts at word
    // lineWords.
    const uint32_t lineWords = std::max(SysPageLineWords(Word(band0.data()), 0x1800), SysPageLineWords(Word(band1.data()), 0x2800));

    uint32_t listId = 0;
    ASSERT_EQ(SysLockBuffer(1, 5, &listId), 0);
    EXPECT_EQ(listId, 77u);
    ASSERT_EQ(g_list.size(), 2u * lineWords);
    EXPECT_EQ(g_list[0], SysPageLineWords(Word(band0.data()), 0x1800) - 1);
    EXPECT_EQ(g_list[lineWords], SysPageLineWords(Word(band1.data()), 0x2800) - 1);
    EXPECT_EQ(g_list[lineWords + 1], BoardSim::instance().pagePhysical(band1.data()));
    EXPECT_EQ(BoardSim::instance().lockedRanges().size(), 2u);
    uint32_t min1 = 0, max1 = 0;
    DeviceGetWorkingSet(&min1, &max1);
    // Each band's length is rounded up to whole pages and one page is added: 0x1800 gives 0x2000 +
    // 0x1000 and 0x2800 gives 0x3000 + 0x1000. The minimum and maximum grow by the same amount.
    EXPECT_EQ(min1 - min0, (0x2000u + 0x1000) + (0x3000u + 0x1000));
    EXPECT_EQ(max1 - max0, min1 - min0);
    // A buffer with no parent sends no control call.
    EXPECT_TRUE(g_controls.empty());

    EXPECT_EQ(SysUnlockBuffer(1, 5), 0);
    EXPECT_TRUE(BoardSim::instance().lockedRanges().empty());
    DeviceGetWorkingSet(&min1, &max1);
    EXPECT_EQ(min1, min0);
    EXPECT_EQ(max1, max0);
    // Unlocking a second time finds nothing held and returns -1.
    EXPECT_EQ(SysUnlockBuffer(1, 5), -1); // nothing locked any more
}

// However many bands a buffer has, each is locked and gets its line of pages.
TEST_F(SysDmaTest, EveryBandOfAManyBandBufferIsLockedAndUnlocked)
{
    constexpr uint32_t kBands = 20;
    std::vector<uint8_t> memory(kBands * 0x1000);
    // Twenty bands, one page each, cut from one vector, all with the same line width.
    for (uint32_t i = 0; i < kBands; ++i) g_buffer.band.push_back({memory.data() + i * 0x1000, 0x1000});
    const uint32_t lineWords = SysPageLineWords(Word(memory.data()), 0x1000);
    uint32_t listId = 0;
    ASSERT_EQ(SysLockBuffer(1, 5, &listId), 0);
    ASSERT_EQ(g_list.size(), kBands * lineWords);
    EXPECT_EQ(g_list[(kBands - 1) * lineWords + 1], BoardSim::instance().pagePhysical(memory.data() + (kBands - 1) * 0x1000));
    EXPECT_EQ(BoardSim::instance().lockedRanges().size(), kBands);
    EXPECT_EQ(SysUnlockBuffer(1, 5), 0);
    EXPECT_TRUE(BoardSim::instance().lockedRanges().empty());
}

TEST_F(SysDmaTest, ChildBufferMarksItsParentAndLocksNothing)
{
    std::vector<uint8_t> band(0x1000);
    g_buffer.band = {{band.data(), 0x1000}};
    // A parent of 9 turns the lock into one control call on buffer 9, recorded as 901, with the
    // value 268435456.0. No memory is locked, yet the list still gets the band's physical pages.
    g_buffer.parent = 9;
    uint32_t listId = 0;
    ASSERT_EQ(SysLockBuffer(1, 5, &listId), 0);
    ASSERT_EQ(g_controls.size(), 1u);
    EXPECT_EQ(g_controls[0].first, 901u);
    EXPECT_EQ(g_controls[0].second, 268435456.0);
    EXPECT_TRUE(BoardSim::instance().lockedRanges().empty());
    EXPECT_EQ(g_list[1], BoardSim::instance().pagePhysical(band.data()));
    EXPECT_EQ(SysUnlockBuffer(1, 5), 0);
}

TEST_F(SysDmaTest, AFailedLockFreesTheListAndLeavesNothingLocked)
{
    std::vector<uint8_t> band0(0x1000), band1(0x1000);
    g_buffer.band = {{band0.data(), 0x1000}, {band1.data(), 0x1000}};
    uint32_t min0 = 0, max0 = 0;
    DeviceGetWorkingSet(&min0, &max0);
    // The first page request fails partway through, so list 77 is freed, listId keeps its old
    // value, nothing stays locked and the working set returns to its old minimum.
    BoardSim::instance().failRequests(QVL_GET_PAGES, 1);
    uint32_t listId = 123;
    EXPECT_EQ(SysLockBuffer(1, 5, &listId), -1);
    EXPECT_EQ(listId, 123u);
    EXPECT_EQ(g_freed, std::vector<uint32_t>{77});
    EXPECT_TRUE(BoardSim::instance().lockedRanges().empty());
    uint32_t min1 = 0, max1 = 0;
    DeviceGetWorkingSet(&min1, &max1);
    EXPECT_EQ(min1, min0);

    // Next come, in turn, a failed list allocation, a zero-length band and a failed describe; each
    // gives -1.
    g_listId = 0;
    EXPECT_EQ(SysLockBuffer(1, 5, &listId), -1);
    g_listId = 77;
    g_buffer.band[1].length = 0;
    EXPECT_EQ(SysLockBuffer(1, 5, &listId), -1);
    g_describeFails = true;
    EXPECT_EQ(SysLockBuffer(1, 5, &listId), -1);
    // Rewiring drops the override, and the library's own table has no buffer hooks, so locking
    // fails.
    HlcWireLibrary(); // the library's own table offers no host buffers yet
    EXPECT_EQ(SysLockBuffer(1, 5, &listId), -1);
}

// A lock the system refuses, or a working set that would pass 4 GB, leaves the working
// set as it was.
TEST_F(SysDmaTest, ARefusedPageLockLeavesTheWorkingSetAsItWas)
{
    std::vector<uint8_t> held(0x8000), memory(0x10000);
    // Moves up to the next 4 KiB boundary inside the vector; the modulo of the modulo gives 0 when
    // the data is already aligned.
    uint8_t* aligned = memory.data() + (0x1000 - Word(memory.data()) % 0x1000) % 0x1000;
    // Locking 0x8000 bytes first leaves less room than the lowered minimum set next, so the locks
    // below are refused.
    ASSERT_TRUE(DeviceLockPages(held.data(), 0x8000));   // more than the minimum below
    ASSERT_TRUE(DeviceSetWorkingSet(0x5000, 0x159000));
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service ? "service client" : "band lock");
        // Both the service client and the band lock path are tried, and each must return 0 and
        // leave both working-set limits as set.
        EXPECT_EQ(service ? QvlSerManager.PagedBufferLock(aligned, 0x1000) : LockPagedBuffer(aligned, 0x1000), 0);
        uint32_t min = 0, max = 0;
        DeviceGetWorkingSet(&min, &max);
        EXPECT_EQ(min, 0x5000u);
        EXPECT_EQ(max, 0x159000u);
    }
    ASSERT_TRUE(DeviceUnlockPages(held.data(), 0x8000));
    // With both limits at 0xFFFFF000, adding 0x8000 would pass 32 bits, so the lock is refused
    // before anything is held.
    ASSERT_TRUE(DeviceSetWorkingSet(0xFFFFF000u, 0xFFFFF000u));
    EXPECT_EQ(LockPagedBuffer(aligned, 0x8000), 0);
    uint32_t min = 0, max = 0;
    DeviceGetWorkingSet(&min, &max);
    EXPECT_EQ(min, 0xFFFFF000u);
    EXPECT_EQ(max, 0xFFFFF000u);
    EXPECT_TRUE(BoardSim::instance().lockedRanges().empty());
}

TEST_F(SysDmaTest, BoardListBuildsALinkedListOfRecords)
{
    Topology t;
    // Two boards; only the second has the display function and the display chip, which shows in
    // its record's fields.
    t.boards.resize(2);
    t.boards[1].displayOrlo = true;
    t.boards[1].displayChip = true;
    BoardSim::instance().configure(t);
    _PCI_FOUND_DEVICE* list = nullptr;
    ASSERT_EQ(PciGetHalcyraList(&list), 0);
    ASSERT_NE(list, nullptr);
    // The helpers read the links by value, because the records are packed and the pointer fields
    // are unaligned.
    _PCI_FOUND_DEVICE* second = Next(list);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Next(second), nullptr);
    EXPECT_EQ(Previous(second), list);
    EXPECT_EQ(Previous(list), nullptr);
    EXPECT_EQ(list->device, 0x0D);
    EXPECT_EQ(second->device, 0x0E);
    EXPECT_EQ(second->secondKind, 8);
    EXPECT_EQ(second->chipDevice, 1);
    EXPECT_EQ(second->functions, 0x0F);
    // A second call appends.
    ASSERT_EQ(PciGetHalcyraList(&list), 0);
    ASSERT_NE(Next(second), nullptr);
    EXPECT_EQ(Next(second)->device, 0x0D);
    EXPECT_EQ(Previous(Next(second)), second);
    PciFreeHalcyraList(&list);
    EXPECT_EQ(list, nullptr);

    // With no boards the call returns 1 and leaves the list null; a missing driver also gives 1.
    t.boards.clear();
    BoardSim::instance().configure(t);
    EXPECT_EQ(PciGetHalcyraList(&list), 1);
    EXPECT_EQ(list, nullptr);
    t.driverPresent = false;
    BoardSim::instance().configure(t);
    EXPECT_EQ(PciGetHalcyraList(&list), 1);
}

} // namespace
