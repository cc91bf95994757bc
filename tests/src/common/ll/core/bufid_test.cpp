/*
 * Covers the whole life of a buffer descriptor: the size arithmetic for descriptor blocks and line
 * pitches, allocation into SDRAM, inline, display-heap and fixed frame-buffer locations, the
 * per-node id table, validity checks, predefined and remote id lookups, buffers over memory the
 * caller gives, and freeing with fields and timer areas. Tests on the BufTest base read the node
 * record record_, the node block block_, the g_sdram and g_descArena arenas and DescFree from
 * buftest.h. Display tests first point record_->chipFrame and block_.frameWindow at g_frame, then
 * undo the heaps they add. Ids are built as kind bits, node number shifted 16 left, and slot
 * number.
 */
#include "buftest.h"
#include "task.h"

#include <cstdlib>

namespace {

using namespace buftest;

// 0x600000 / 64 = 98,304 bytes back the mapped start of the frame window. Every display heap below
// is placed inside this span.
alignas(64) uint8_t g_frame[0x600000 / 64];   // the first bytes of a frame window

using BufIdTest = BufTest;

// ---------------------------------------------------------------- sizes

TEST(BufSizes, DescriptorBlocksEndOnA64ByteBoundary)
{
    // Each count gives a block that is a whole multiple of 64 bytes. The loop checks that rule and
    // that the header plus n band entries always fits.
    EXPECT_EQ(mp_buf_descriptor_bytes(3), 192u);
    EXPECT_EQ(mp_buf_descriptor_bytes(0), 128u);
    EXPECT_EQ(mp_buf_descriptor_bytes(1), 128u);
    EXPECT_EQ(mp_buf_descriptor_bytes(2), 192u);
    EXPECT_EQ(mp_buf_descriptor_bytes(6), 256u);
    for (uint32_t n = 0; n < 40; ++n) {
        EXPECT_EQ(mp_buf_descriptor_bytes(n) % 64, 0u) << n;
        EXPECT_GE(mp_buf_descriptor_bytes(n), sizeof(_MP_BUF_ST) + n * sizeof(_MP_BAND_ST)) << n;
    }
}

TEST(BufSizes, PitchRoundsTheLineUpToFourBytes)
{
    // Pitch is bits * width / 8 rounded up to a multiple of 4. For example, 1 bit * 100 = 12.5
    // bytes, rounded up to 16; 16 bits * 3 = 6 bytes, rounded up to 8; 8 bits * 641 = 641 bytes,
    // rounded up to 644.
    EXPECT_EQ(mp_buf_new_pitch(8, 640), 640u);
    EXPECT_EQ(mp_buf_new_pitch(1, 100), 16u);
    EXPECT_EQ(mp_buf_new_pitch(8, 641), 644u);
    EXPECT_EQ(mp_buf_new_pitch(16, 3), 8u);
    EXPECT_EQ(mp_buf_new_pitch(1, 1), 4u);
    EXPECT_EQ(mp_buf_new_pitch(32, 5), 20u);
}

TEST(BufSizes, IdKindBitsFollowTheLocation)
{
    // Both the inline and display locations give 0x2000000, so those ids alone do not tell the two
    // apart.
    EXPECT_EQ(mp_buf_id_kind_bits(kLocHostDma), 0x1000000u);
    EXPECT_EQ(mp_buf_id_kind_bits(kLocPaged), 0xC000000u);
    EXPECT_EQ(mp_buf_id_kind_bits(kLocSdram), 0u);
    EXPECT_EQ(mp_buf_id_kind_bits(kLocControllerHeap), 0x7000000u);
    EXPECT_EQ(mp_buf_id_kind_bits(kLocInline), 0x2000000u);
    EXPECT_EQ(mp_buf_id_kind_bits(kLocDisplay0), 0x2000000u);
}

// ---------------------------------------------------------------- allocation

TEST_F(BufIdTest, ThreeBandSdramBufferFillsItsHeader)
{
    // Until mp_buf_alloc_id is called the id stays 0. The descriptor sits on a 64-byte boundary,
    // and its band table starts right after a 96-byte header.
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 64, 8, 3, 8, kLocSdram);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->node, kNode);
    EXPECT_EQ(b->id, 0u);
    EXPECT_EQ(b->kind, kBufKindImage);
    EXPECT_EQ(b->pitch, 64u);
    EXPECT_EQ(b->bands, 3u);
    EXPECT_EQ(b->bits, 8u);
    EXPECT_EQ(b->location, kLocSdram);
    EXPECT_EQ(W(b) % 64, 0u);
    EXPECT_EQ(W(b->bandTable), W(b) + 96);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t a = W(mp_buf_address_band_internal(b, i));
        EXPECT_GE(a, W(g_sdram));
        EXPECT_LT(a, W(g_sdram) + sizeof g_sdram);
    }
    // Asking for band 3 of a 3-band buffer gives null.
    EXPECT_EQ(mp_buf_address_band_internal(b, 3), nullptr);
    mp_buf_free(b);
}

TEST_F(BufIdTest, TypeClassAndDefaultLocation)
{
    // Type 0x20000020 splits into 32 bits per element in the low part and the class 0x20000000 in
    // the top part.
    _MP_BUF_ST* f = mp_buf_alloc_on_node(kNode, 4, 4, 1, 0x20000020u, kLocDefault);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->location, kLocSdram);   // the node has a mapped board memory window
    EXPECT_EQ(f->bits, 32u);
    EXPECT_EQ(f->typeClass, 0x20000000u);
    // Zero bands give no band table at all.
    _MP_BUF_ST* s = mp_buf_alloc_on_node(kNode, 4, 4, 0, 0x10000010u, kLocNoBands);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->typeClass, 0x10000000u);
    EXPECT_EQ(s->bandTable, nullptr);
    EXPECT_EQ(s->location, kLocNoBands);
    mp_buf_free(f);
    mp_buf_free(s);
    // Node 0 is not the node set up here, so nothing is allocated.
    EXPECT_EQ(mp_buf_alloc_on_node(0, 4, 4, 1, 8, kLocSdram), nullptr);
}

// The descriptor heap is made on the first descriptor, over the node's DMA block, with its
// record in the node state: the caller's record, tag 5, bounds kept.
TEST_F(BufIdTest, TheDescriptorHeapsRecordLivesInTheNodeState)
{
    // Without this first descriptor the heap would not exist yet to inspect.
    _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(a, nullptr);
    const auto* h = reinterpret_cast<const heap*>(block_.descriptorHeap);
    EXPECT_EQ(record_->heaps[5], h);
    EXPECT_EQ(h->flags, 0xC0000005u);
    EXPECT_EQ(h->end, W(g_descArena) + sizeof g_descArena);
    mp_buf_free(a);
}

TEST_F(BufIdTest, InlineBandsFollowTheHeaderAndTheBlockIsRounded)
{
    // Inline band data follows the 192-byte descriptor block for 2 bands (see
    // mp_buf_descriptor_bytes(2)). Each band is 64 * 2 = 128 bytes, so band 0 starts at +192 and
    // band 1 at +320.
    _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 64, 2, 2, 8, kLocInline);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(W(mp_buf_address_band_internal(a, 0)), W(a) + 192);
    EXPECT_EQ(W(mp_buf_address_band_internal(a, 1)), W(a) + 320);
    // A band's physical address is its offset in the descriptor arena added to the arena's
    // physical base, kDescPhysical.
    EXPECT_EQ(a->bandTable[1].physical, W(a) + 320 - W(g_descArena) + kDescPhysical);
    const uint32_t before = DescFree();
    mp_buf_free(a);
    // The whole block, rounded to 512 bytes, returns to the descriptor heap.
    EXPECT_EQ(DescFree() - before, 512u);
}

TEST_F(BufIdTest, AFailingBandGivesBackTheBandsAlreadyTaken)
{
    const uint32_t sdramFree = record_->heaps[0]->freeBytes;
    const uint32_t descFree = DescFree();
    // Three 3 KB bands do not fit 8 KB less its reserved tail.
    EXPECT_EQ(mp_buf_alloc_on_node(kNode, 1024, 3, 3, 8, kLocSdram), nullptr);
    EXPECT_EQ(record_->heaps[0]->freeBytes, sdramFree);
    // The descriptor count is compared only when DescFree reported a nonzero value before the
    // attempt.
    if (descFree) {
        EXPECT_EQ(DescFree(), descFree);
    }
    // A display heap location needs the frame window.
    EXPECT_EQ(mp_buf_alloc_on_node(kNode, 16, 1, 1, 8, kLocDisplay0), nullptr);
    EXPECT_EQ(mp_buf_alloc_on_node(kNode, 16, 1, 1, 8, kLocAutoDisplay), nullptr);
}

TEST_F(BufIdTest, AutomaticDisplayMemoryMovesToTheNextHeap)
{
    // The frame window maps g_frame at bus address 0x80000000 for this test.
    record_->chipFrame = W(g_frame);
    block_.frameWindow = 0x80000000u;
    record_->displayMemoryWord = 0x600000;
    // Heap 1 has 1024 bytes, less than one band of 1024 * 2 = 2048 bytes, so the automatic choice
    // passes on to heap 2 and records kLocDisplay2M.
    record_->heaps[1] = mp_mem_new_heap(nullptr, W(g_frame), 1024, 0);           // too small
    record_->heaps[2] = mp_mem_new_heap(nullptr, W(g_frame) + 4096, 16384, 0);
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 1024, 2, 2, 8, kLocAutoDisplay);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->location, kLocDisplay2M);
    // Bus address = offset in the mapped window + window bus base.
    EXPECT_EQ(b->bandTable[0].physical, b->bandTable[0].mapped - W(g_frame) + 0x80000000u);
    // The heap that was passed over keeps all its bytes.
    EXPECT_EQ(record_->heaps[1]->freeBytes, record_->heaps[1]->size);
    mp_buf_free(b);
    EXPECT_EQ(record_->heaps[2]->freeBytes, record_->heaps[2]->size);
    mp_mem_delete_heap(record_->heaps[1]);
    mp_mem_delete_heap(record_->heaps[2]);
    record_->heaps[1] = record_->heaps[2] = nullptr;
}

// A display heap's bands as the display Orlo's engines address them: its window onto its
// 2 MB of memory maps the top of the Orlo's region (0x400000-0x5FFFFF).  The frame start
// moves with band 0; a band offset only by what its band moves differently, so the offsets
// between bands of one heap stay as they were.
TEST_F(BufIdTest, DisplayHeapBandsMoveIntoTheDisplayOrlosMemory)
{
    record_->chipFrame = W(g_frame);
    block_.frameWindow = 0x80000000u;
    // Declares 2 MB of display memory starting at g_frame, which contains heap 2.
    record_->displayMemory = W(g_frame);
    record_->displayMemorySize = 0x200000;
    record_->heaps[2] = mp_mem_new_heap(nullptr, W(g_frame) + 4096, 16384, 0);
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 1024, 2, 3, 8, kLocDisplay2M);
    ASSERT_NE(b, nullptr);
    const uint32_t offset0 = b->bandTable[0].mapped - W(g_frame);
    // An Orlo address is the band's offset in display memory added to 0x400000. Band 3 does not
    // exist, so it gives 0.
    EXPECT_EQ(mp_buf_display_orlo_address(b, 0), 0x400000u + offset0);
    EXPECT_EQ(mp_buf_display_orlo_address(b, 3), 0u) << "no such band";

    const uint32_t bus0 = b->bandTable[0].physical, bus1 = b->bandTable[1].physical;
    // frame holds a start word with control bits above the 26-bit address, then one offset per
    // further band, then a word for a band that does not exist.
    uint32_t start = 0xFC000000u | (bus0 & 0x3FFFFFF), offset1 = bus1 - bus0, offset2 = 0x123, unused = 7;
    uint32_t* const frame[4] = {&start, &offset1, &offset2, &unused};
    mp_buf_place_on_display_orlo(b, frame);
    // Only the low 26 bits change, to 0x400000 + offset0. The 0xFC000000 bits survive.
    EXPECT_EQ(start, 0xFC000000u | (0x400000u + offset0)) << "the bits above the address stay";
    // Bands 1 and 2 move by the same amount as band 0, so their offsets, including the arbitrary
    // 0x123, stay as they were.
    EXPECT_EQ(offset1, bus1 - bus0) << "both bands moved alike";
    EXPECT_EQ(offset2, 0x123u);
    EXPECT_EQ(unused, 7u) << "band 3 does not exist";

    // A buffer outside that memory keeps its addresses.
    record_->displayMemorySize = 0x100;
    uint32_t kept = 0x1234;
    uint32_t* const only[4] = {&kept, nullptr, nullptr, nullptr};
    mp_buf_place_on_display_orlo(b, only);
    EXPECT_EQ(kept, 0x1234u);
    mp_buf_free(b);
    record_->displayMemory = 0;
    record_->displayMemorySize = 0;
    mp_mem_delete_heap(record_->heaps[2]);
    record_->heaps[2] = nullptr;
}

TEST_F(BufIdTest, FixedFrameBufferLinesOf800BytesGetPitch960)
{
    record_->chipFrame = W(g_frame);
    block_.frameWindow = 0x80000000u;
    // This fixed frame-buffer location places band 0 at the start of the window. The stored
    // location loses its 0x20000000 bit.
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 800, 4, 1, 8, 0x60000040u);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pitch, 960u);
    EXPECT_EQ(b->location, 0x40000040u);
    EXPECT_EQ(b->bandTable[0].mapped, W(g_frame));
    EXPECT_EQ(b->bandTable[0].physical, 0x80000000u);
    // 0x60000035 is stored as 0x40000030, losing both the 0x20000000 bit and the low 5. Its band 1
    // lies 2 MB (0x200000) past the window's bus base.
    _MP_BUF_ST* c = mp_buf_alloc_on_node(kNode, 640, 4, 2, 8, 0x60000035u);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->location, 0x40000030u);
    EXPECT_EQ(c->pitch, 640u);
    EXPECT_EQ(c->bandTable[1].physical, 0x80200000u);
    mp_buf_free(b);
    mp_buf_free(c);
    // Only a line of 800 bytes: one of 797 or 798 bytes keeps the pitch of 800 it rounds to.
    for (int32_t x : {797, 798, 400}) {
        const uint32_t bits = x == 400 ? 16 : 8;
        _MP_BUF_ST* d = mp_buf_alloc_on_node(kNode, x, 2, 1, bits, 0x60000040u);
        ASSERT_NE(d, nullptr) << x;
        EXPECT_EQ(d->pitch, x == 400 ? 960u : 800u) << x;
        mp_buf_free(d);
    }
}

TEST_F(BufIdTest, FixedFrameBufferLocationsNeedAFrameBufferWindow)
{
    // Without a chip frame mapping there is no window, so each fixed location is refused.
    record_->chipFrame = 0;
    for (uint32_t location : {0x60000040u, 0x60000050u, 0x60000030u})
        EXPECT_EQ(mp_buf_alloc_on_node(kNode, 64, 4, 1, 8, location), nullptr) << std::hex << location;
}

TEST_F(BufIdTest, SizesThatWrapMakeNoBuffer)
{
    // -1 as a width or a height is refused, not taken as a huge unsigned size.
    EXPECT_EQ(mp_buf_alloc_on_node(kNode, -1, 1, 1, 8, kLocInline), nullptr);
    EXPECT_EQ(mp_buf_alloc_on_node(kNode, 4, -1, 1, 8, kLocInline), nullptr);
    // 65,536 lines of 65,536 bytes: 2^32 bytes a band.
    EXPECT_EQ(mp_buf_alloc_on_node(kNode, 0x10000, 0x10000, 1, 8, kLocInline), nullptr);
}

// ---------------------------------------------------------------- ids

TEST_F(BufIdTest, IdsCarrySlotNodeAndKindBits)
{
    _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 8, 8, 1, 8, kLocSdram);
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 8, 8, 1, 8, kLocInline);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // SDRAM kind bits are 0, the node is 0x11 and the slot is 1, which gives 0x110001. The inline
    // buffer adds its kind bits 0x2000000 and takes slot 2.
    EXPECT_EQ(mp_buf_alloc_id(a), 0x110001u);
    EXPECT_EQ(mp_buf_alloc_id(a), 0x110001u);   // unchanged on a second call
    EXPECT_EQ(mp_buf_alloc_id(b), 0x2110002u);
    EXPECT_EQ(mp_buf_pointer(0x110001u), a);
    EXPECT_EQ(mp_buf_pointer(0x2110002u), b);
    EXPECT_EQ(mp_buf_is_id_valid(0x110001u), 1);
    // Slot bits 0 name nothing; a slot past the table neither.
    EXPECT_EQ(mp_buf_is_id_valid(0x110000u), 0);
    EXPECT_EQ(mp_buf_pointer(0x110000u), nullptr);
    // Slot 500 is past the table, and node 0x13 has no table.
    EXPECT_EQ(mp_buf_pointer(0x110000u + 500), nullptr);
    EXPECT_EQ(mp_buf_pointer(0x130001u), nullptr);   // a node without table
    // The right slot with other kind bits is not the buffer.
    EXPECT_EQ(mp_buf_pointer(0x1110001u), nullptr);
    mp_buf_free(a);
    mp_buf_free(b);
    EXPECT_EQ(mp_buf_alloc_id(nullptr), 0u);
}

TEST_F(BufIdTest, TheHundredAndFirstIdGrowsTheTableBy50)
{
    std::vector<_MP_BUF_ST*> all;
    // Descriptors with no bands carry the inline kind bits 0x2000000. The 101st id does not fit
    // the first 100 slots, so the table grows by 50.
    for (int i = 0; i < 101; ++i) {
        _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(mp_buf_alloc_id(b), 0u);
        all.push_back(b);
    }
    EXPECT_EQ(all[100]->id, 0x2110000u + 101);
    for (int i = 0; i < 101; ++i) EXPECT_EQ(mp_buf_pointer(all[static_cast<size_t>(i)]->id), all[static_cast<size_t>(i)]);
    // Slots 150 and 151 name no buffer after the growth.
    EXPECT_EQ(mp_buf_is_id_valid(0x110000u + 150), 0);
    EXPECT_EQ(mp_buf_pointer(0x2110000u + 151), nullptr);
    for (_MP_BUF_ST* b : all) mp_buf_free(b);
}

TEST_F(BufIdTest, ATableWithoutAGrowStepGivesNoIdOnceFull)
{
    // The node's table is rebuilt with 2 slots and a grow step of 0, so the third id cannot be
    // given out.
    mp_buf_exit_all();
    ASSERT_EQ(mp_buf_init(kNode, 2, 0), 0);
    std::vector<_MP_BUF_ST*> all;
    for (int i = 0; i < 3; ++i) {
        all.push_back(mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands));
        ASSERT_NE(all.back(), nullptr);
    }
    EXPECT_EQ(mp_buf_alloc_id(all[0]), 0x2110001u);
    EXPECT_EQ(mp_buf_alloc_id(all[1]), 0x2110002u);
    EXPECT_EQ(mp_buf_alloc_id(all[2]), 0u);
    EXPECT_EQ(mp_buf_id_slots(kNode), 2u);
    for (_MP_BUF_ST* b : all) mp_buf_free(b);
}

TEST_F(BufIdTest, ATableGrowsToNoMoreThan0xFFFFSlots)
{
    // Slot numbers take the low 16 bits of an id, under the node bits.
    for (const uint32_t step : {0xFFFEu, 0xFFFFu}) {
        mp_buf_exit_all();
        ASSERT_EQ(mp_buf_init(kNode, 1, step), 0);
        _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
        _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(mp_buf_alloc_id(a), 0x2110001u);
        const bool fits = step + 1 <= 0xFFFFu;
        EXPECT_EQ(mp_buf_alloc_id(b), fits ? 0x2110002u : 0u) << step;
        EXPECT_EQ(mp_buf_id_slots(kNode), fits ? 0xFFFFu : 1u) << step;
        mp_buf_free(b);
        mp_buf_free(a);
    }
}

TEST_F(BufIdTest, AFreedIdResolvesToNullAndItsSlotIsReused)
{
    _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 8, 8, 1, 8, kLocSdram);
    ASSERT_NE(a, nullptr);
    const uint32_t id = mp_buf_alloc_id(a);
    const uint32_t sdramFree = record_->heaps[0]->freeBytes;
    mp_buf_free(a);
    // Freeing the band returns its SDRAM.
    EXPECT_GT(record_->heaps[0]->freeBytes, sdramFree);
    EXPECT_EQ(mp_buf_pointer(id), nullptr);
    EXPECT_EQ(mp_buf_is_id_valid(id), 0);
    EXPECT_EQ(mp_buf_valid(a, 0), 0);   // refused without being read
    mp_buf_free(a);                     // a second free does nothing
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 8, 8, 1, 8, kLocInline);
    ASSERT_NE(b, nullptr);
    // The inline buffer reuses slot 1 under kind bits 0x2000000, so the stale SDRAM id 0x110001
    // still resolves to nothing.
    EXPECT_EQ(mp_buf_alloc_id(b), 0x2110001u);
    EXPECT_EQ(mp_buf_pointer(id), nullptr);
    mp_buf_free(b);
}

TEST_F(BufIdTest, WithoutATableAnIdHasOnlyItsKindBits)
{
    // Node 0x13 is inserted over the same block without mp_buf_init, so it has no id table.
    ASSERT_EQ(mp_sys_insert_node(0x13, &block_), 0);
    _MP_BUF_ST* b = mp_buf_alloc_on_node(0x13, 1, 1, 0, 8, kLocNoBands);
    // Node 0x13 has its descriptor heap in the same arena double.
    if (b) {
        EXPECT_EQ(mp_buf_alloc_id(b), 0x2000000u);
        mp_buf_free(b);
    }
    // Tearing down every table before removing the node keeps the later set-up from seeing node
    // 0x13.
    mp_buf_exit_all();
    mp_sys_remove_node(0x13);
}

// ---------------------------------------------------------------- validity

TEST_F(BufIdTest, ValidityChecksKindLocationAndPredefinedBits)
{
    _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 8, 8, 1, 8, kLocSdram);
    ASSERT_NE(a, nullptr);
    mp_buf_alloc_id(a);
    // A mask of 0 accepts any kind, and a nonzero kind must match the descriptor's.
    EXPECT_EQ(mp_buf_valid(a, 0), 1);
    EXPECT_EQ(mp_buf_valid(a, kBufKindImage), 1);
    EXPECT_EQ(mp_buf_valid(a, kBufKindThread), 0);
    a->kind = kBufKindThread;
    // The extra 0x40000000 bit in the mask does not stop the thread kind from matching.
    EXPECT_EQ(mp_buf_valid(a, kBufKindThread | 0x40000000u), 1);
    a->kind = kBufKindImage;
    // An id with the 0x40000000 bit is refused unless the mask also has 0x40000000. A kLocPaged
    // location likewise needs 0x80000000.
    a->id |= 0x40000000u;
    EXPECT_EQ(mp_buf_valid(a, 0), 0);
    EXPECT_EQ(mp_buf_valid(a, 0x40000000u), 1);
    a->id &= ~0x40000000u;
    a->location = kLocPaged;
    EXPECT_EQ(mp_buf_valid(a, 0), 0);
    EXPECT_EQ(mp_buf_valid(a, 0x80000000u), 1);
    a->location = kLocSdram;
    mp_buf_free(a);
}

TEST_F(BufIdTest, SmallReferencesAndForeignMemoryAreNeverRead)
{
    EXPECT_EQ(mp_buf_valid(nullptr, 0x40000000u), 0);
    // A pointer value this small is taken as a predefined number and is accepted only under the
    // 0x40000000 mask. mp_buf_ref_to_id turns it into 0x40000000 | 16 = 0x40000010.
    EXPECT_EQ(mp_buf_valid(reinterpret_cast<_MP_BUF_ST*>(16), 0x40000000u), 1);
    EXPECT_EQ(mp_buf_valid(reinterpret_cast<_MP_BUF_ST*>(16), 0), 0);
    // A block that looks like a descriptor but was not made here.
    _MP_BUF_ST fake{};
    fake.node = kNode;
    fake.kind = kBufKindImage;
    fake.location = kLocSdram;
    EXPECT_EQ(mp_buf_valid(&fake, 0), 0);
    EXPECT_EQ(mp_buf_child(&fake, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(mp_buf_put_field(&fake, 1, 1.0), -1);
    mp_buf_free(&fake);   // nothing happens
    EXPECT_EQ(mp_buf_ref_to_id(nullptr), 0u);
    EXPECT_EQ(mp_buf_ref_to_id(reinterpret_cast<_MP_BUF_ST*>(16)), 0x40000010u);
}

// ---------------------------------------------------------------- predefined and remote

TEST_F(BufIdTest, PredefinedIdsResolveThroughTheTable)
{
    _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(a, nullptr);
    // The low bits of a 0x40000000 id index PreDefBufAddress.
    PreDefBufAddress[0x20] = W(a);
    // Entry 0x21 holds 1, which is not a descriptor, so it resolves to null.
    PreDefBufAddress[0x21] = 1;
    EXPECT_EQ(mp_buf_pointer(0x40000020u), a);
    EXPECT_EQ(mp_buf_pointer(0x40000021u), nullptr);
    // An empty entry gives back the small predefined number; kind bits are ignored.
    EXPECT_EQ(W(mp_buf_pointer(0x40000030u)), 0x30u);
    EXPECT_EQ(mp_buf_pointer(0x47000020u), a);
    // Index 300 is past the predefined table.
    EXPECT_EQ(mp_buf_pointer(0x40000000u + 300), nullptr);
    mp_buf_free(a);
}

TEST_F(BufIdTest, OnAHostNodeAPredefinedIdTakesTheFirstLiveEntryOfThatNode)
{
    // Tasking is started so that the lookups below can run inside a task of kNode.
    ASSERT_EQ(TaskInitTasking(), 1);
    _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    _MP_BUF_ST* gone = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(gone, nullptr);
    // Entry 0x20 names a descriptor that is freed two lines down, so the lookup must skip it and
    // reach 0x22.
    PreDefBufAddress[0x20] = W(gone);
    PreDefBufAddress[0x22] = W(a);
    mp_buf_free(gone);
    // The last entry holds 1, a non-descriptor value that must not be returned.
    PreDefBufAddress[kPredefEntries - 1] = 1;
    // The ids are looked up by a task of the node, as its own commands are.
    static _MP_BUF_ST* seen[3];
    const int32_t task = TaskCreate(-1, [](void*) {
        seen[0] = mp_buf_pointer(0x40000020u);
        // An index 4 before the end has a 16-entry span that runs past the table, so it gives null
        // even though the last entry is set.
        seen[1] = mp_buf_pointer(0x40000000u + kPredefEntries - 4);   // its 16 entries pass the table's end
        // The span from 0x23 holds no live descriptor, only the entry set to 1.
        seen[2] = mp_buf_pointer(0x40000023u);
    }, record_, 12, 65536);
    ASSERT_NE(task, -1);
    TaskResume(task);
    EXPECT_EQ(seen[0], a) << "a freed descriptor is passed over";
    EXPECT_EQ(seen[1], nullptr);
    EXPECT_EQ(seen[2], nullptr);
    mp_buf_free(a);
    EXPECT_EQ(TaskExitTasking(), 1);
}

TEST_F(BufIdTest, ARemoteIdIsAskedOfItsNode)
{
    _MP_BUF_ST* a = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(a, nullptr);
    // A nonzero g_reply[0] together with the address in g_reply[2] makes the remote answer resolve
    // to a.
    g_reply[0] = 0x1234;
    g_reply[1] = 0;
    g_reply[2] = W(a);
    EXPECT_EQ(mp_buf_pointer(0x120005u), a);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].node, kRemoteNode);
    EXPECT_EQ(g_calls[0].opcode, 36u);
    EXPECT_EQ(g_calls[0].name, "mp_buf_buf_pointer");
    // The request goes to kRemoteNode under opcode 36 and carries the id and 400.
    EXPECT_EQ(g_calls[0].params, (std::vector<uint32_t>{0x120005u, 400u}));
    // With g_reply[0] cleared the answer is taken as no buffer.
    g_reply[0] = 0;
    EXPECT_EQ(mp_buf_pointer(0x120005u), nullptr);
    // A failed remote call gives null even with a reply ready.
    g_remoteResult = -1;
    g_reply[0] = 0x1234;
    EXPECT_EQ(mp_buf_pointer(0x120005u), nullptr);
    mp_buf_free(a);
}

// ---------------------------------------------------------------- given memory

TEST_F(BufIdTest, BuffersOverGivenMemory)
{
    alignas(8) static uint8_t host[2][64];
    const uint32_t addresses[2] = {W(host[0]), W(host[1])};
    // Location 4 stores the given host addresses as the band addresses of a paged buffer. mapped
    // stays 0 until mp_buf_lock_paged fills it.
    _MP_BUF_ST* p = mp_buf_create(kNode, 16, 4, 2, 8, 4, 16, addresses);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->location, kLocPaged);
    EXPECT_EQ(p->pitch, 16u);
    EXPECT_EQ(mp_buf_address_band_internal(p, 1), host[1]);
    EXPECT_EQ(p->bandTable[1].mapped, 0u);
    mp_buf_alloc_id(p);
    // Paged ids carry kind bits 0xC000000.
    EXPECT_EQ(p->id & 0xF000000u, 0xC000000u);

    _MP_BUF_ST* src = mp_buf_alloc_on_node(kNode, 8, 2, 1, 16, kLocSdram);
    ASSERT_NE(src, nullptr);
    const uint32_t srcId = mp_buf_alloc_id(src);
    const uint32_t ids[1] = {srcId};
    // Location 0x10000000 builds the buffer over an existing buffer named by id. Size, bits,
    // pitch, location and band memory come from src, and the 1x1x8 request is ignored.
    _MP_BUF_ST* over = mp_buf_create(kNode, 1, 1, 1, 8, 0x10000000u, 4, ids);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->sizeX, 8);
    EXPECT_EQ(over->bits, 16u);
    EXPECT_EQ(over->pitch, 16u);
    EXPECT_EQ(over->location, kLocSdram);
    EXPECT_EQ(over->bandTable[0].mapped, src->bandTable[0].mapped);
    // Slot 0x63 on kNode holds nothing, so no buffer is made.
    const uint32_t none[1] = {0x110063u};
    EXPECT_EQ(mp_buf_create(kNode, 1, 1, 1, 8, 0x10000000u, 4, none), nullptr);
    // A band count whose band table passes 4 GiB is refused, not wrapped into a small block.
    for (uint32_t bands : {0x0FFFFFFAu, 0xFFFFFFFFu}) EXPECT_EQ(mp_buf_create(kNode, 1, 1, bands, 8, 0, 4, none), nullptr);

    const uint32_t bus[1] = {0xE0001000u};
    // Location 5 takes the given address as a host DMA bus address.
    _MP_BUF_ST* dma = mp_buf_create(kNode, 16, 1, 1, 8, 5, 16, bus);
    ASSERT_NE(dma, nullptr);
    EXPECT_EQ(dma->location, kLocHostDma);
    EXPECT_EQ(dma->bandTable[0].physical, 0xE0001000u);
    mp_buf_free(p);
    mp_buf_free(over);
    mp_buf_free(dma);
    mp_buf_free(src);
}

TEST_F(BufIdTest, FreeingReturnsFieldsAndDescriptorToTheHeap)
{
    // The first descriptor makes the descriptor heap exist before its free count is read.
    _MP_BUF_ST* first = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(first, nullptr);
    const uint32_t before = DescFree();
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 8, 8, 1, 8, kLocSdram);
    ASSERT_NE(b, nullptr);
    for (uint32_t k = 1; k <= 5; ++k) ASSERT_EQ(mp_buf_put_field(b, k, k * 1.5), 0);
    EXPECT_EQ(b->fieldCount, 5u);
    // The descriptor block is 128 bytes and each of the 5 fields takes 64 bytes from the same
    // heap.
    EXPECT_EQ(DescFree(), before - 128 - 5 * 64);
    mp_buf_free(b);
    EXPECT_EQ(DescFree(), before);
    mp_buf_free(first);
}

// A node's copy-parameter area under the same key: eight 384-byte records with the magic,
// their size as the step, their index counting down to 0 and the node number where a timer
// would stand.  The walk passes over every record and the area goes with the buffer.
TEST_F(BufIdTest, FreeingTakesTheCopyParameterAreaAlong)
{
    _MP_BUF_ST* first = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(first, nullptr);
    const uint32_t before = DescFree();
    _MP_BUF_ST* base = mp_buf_alloc_on_node(kNode, 64, 1, 1, 32, kLocInline);
    // 3072 bytes hold 8 records of 384 bytes, that is 96 words each, which is why r steps by 96.
    _MP_BUF_ST* area = mp_buf_alloc_on_node(kNode, 3072, 1, 1, 0x10000008, kLocInline);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(area, nullptr);
    auto* words = static_cast<uint32_t*>(mp_buf_address_band_internal(area, 0));
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t* r = words + i * 96;
        r[0] = kTimerRecordMagic;
        r[1] = 384;
        r[2] = 7 - i;
        r[3] = kNode;
    }
    // The field stores the area's address under kBufKeyTimers, which ties the area to base so that
    // freeing base frees it too.
    ASSERT_EQ(mp_buf_put_field(base, kBufKeyTimers, W(area)), 0);
    mp_buf_free(base);
    // The area is invalid after base is freed, and the descriptor heap is back where it started.
    EXPECT_EQ(mp_buf_valid(area, 0), 0);
    EXPECT_EQ(DescFree(), before);
    mp_buf_free(first);
}

TEST_F(BufIdTest, FreeingWalksTheTimerRecordsOnlyWithinTheirBand)
{
    _MP_BUF_ST* first = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(first, nullptr);
    const uint32_t before = DescFree();
    const uint32_t sdramFree = record_->heaps[0]->freeBytes;
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    // 16 * 2 bytes make an 8-word band, exactly the two 4-word records written below.
    _MP_BUF_ST* timers = mp_buf_alloc_on_node(kNode, 16, 2, 1, 8, kLocSdram);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(timers, nullptr);
    auto* rec = static_cast<uint32_t*>(mp_buf_address_band_internal(timers, 0));
    // A record naming no timer with a next offset of 0, then one whose offset leads past the band.
    const uint32_t words[8] = {0, 0, 1, 0, 0, 16, 1, 0};
    std::memcpy(rec, words, sizeof words);
    ASSERT_EQ(mp_buf_put_field(b, kBufKeyTimers, W(timers)), 0);
    // The walk must stop at the 32-byte band end instead of following offsets outside it.
    mp_buf_free(b);   // frees the timer buffer too, and returns
    EXPECT_EQ(mp_buf_valid(timers, 0), 0);
    EXPECT_EQ(DescFree(), before);
    // Both the SDRAM band and the descriptors come back.
    EXPECT_EQ(record_->heaps[0]->freeBytes, sdramFree);
    mp_buf_free(first);
}

} // namespace
