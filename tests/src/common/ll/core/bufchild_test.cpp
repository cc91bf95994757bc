/*
 * Exercises what hangs off a buffer descriptor once it exists: child and band-child descriptors
 * that share their root's memory, a keyed list of double-valued fields, pixel reads and writes for
 * each element type, reshaping with mp_buf_modify, and private copies of page lists for paged
 * buffers. Each test allocates on kNode through the shared BufTest set-up, works through mp_buf_*
 * calls and checks the descriptor fields, the addresses and the heap counters. Children and band
 * children are freed before their root. The remote field test relies on g_reply, g_calls and
 * g_remoteResult from buftest.h to check which calls go to kRemoteNode.
 */
#include "buftest.h"

#include <cstdlib>

namespace {

using namespace buftest;

using BufChildTest = BufTest;

// ---------------------------------------------------------------- children

TEST_F(BufChildTest, AChildOfAChildPointsAtTheRootAndAddsBothOffsets)
{
    // 64 pixels by 16 lines, 2 bands of 8 bits, so the pitch is 64 bytes.
    _MP_BUF_ST* root = mp_buf_alloc_on_node(kNode, 64, 16, 2, 8, kLocSdram);
    ASSERT_NE(root, nullptr);
    _MP_BUF_ST* c1 = mp_buf_child(root, 8, 2, 32, 8);
    ASSERT_NE(c1, nullptr);
    // Offsets are given relative to c1, (4,3), but the descriptor stores them relative to the
    // root: (8+4, 2+3) = (12,5), and its parent is the root, not c1.
    _MP_BUF_ST* c2 = mp_buf_child(c1, 4, 3, 8, 4);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->parent, root);
    EXPECT_EQ(c2->offsetX, 12);
    EXPECT_EQ(c2->offsetY, 5);
    EXPECT_EQ(c2->sizeX, 8);
    EXPECT_EQ(c2->pitch, 64u);
    // The root counts both descendants, not only its direct child.
    EXPECT_EQ(root->children, 2);
    EXPECT_EQ(c2->children, 1);
    // A child band starts offsetY lines and offsetX pixels into the root band: 5 * 64 + 12 = 332
    // bytes in.
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(W(mp_buf_address_band_internal(c2, i)), W(mp_buf_address_band_internal(root, i)) + 5 * 64 + 12);
    // Pixel (0,0) of c2 in band 1 is pixel (12,5) of the root, because no child has memory of its
    // own.
    mp_buf_put_pix(c2, 1, 0, 0, 77);
    EXPECT_EQ(mp_buf_get_pix(root, 1, 12, 5), 77);
    // Children take nothing from the SDRAM heap, so freeing them must leave its free count as it
    // was.
    const uint32_t sdramFree = record_->heaps[0]->freeBytes;
    mp_buf_free(c2);
    mp_buf_free(c1);
    EXPECT_EQ(root->children, 0);
    EXPECT_EQ(record_->heaps[0]->freeBytes, sdramFree);
    EXPECT_EQ(mp_buf_get_pix(root, 1, 12, 5), 77);
    mp_buf_free(root);
}

TEST_F(BufChildTest, AChildOutsideItsParentIsRefused)
{
    _MP_BUF_ST* root = mp_buf_alloc_on_node(kNode, 64, 16, 1, 8, kLocSdram);
    ASSERT_NE(root, nullptr);
    // 32x8 at (32,8) exactly fills the lower right quarter of the 64x16 root, so it is the largest
    // child that fits there.
    _MP_BUF_ST* c = mp_buf_child(root, 32, 8, 32, 8);
    ASSERT_NE(c, nullptr);
    // 33 + 32 = 65 columns passes the root's width of 64.
    EXPECT_EQ(mp_buf_child(root, 33, 0, 32, 1), nullptr);
    // 9 + 8 = 17 lines passes the root's height of 16.
    EXPECT_EQ(mp_buf_child(root, 0, 9, 1, 8), nullptr);
    EXPECT_EQ(mp_buf_child(root, -1, 0, 1, 1), nullptr);
    EXPECT_EQ(mp_buf_child(c, 0, 0, 33, 1), nullptr);   // the parent's own size counts
    EXPECT_EQ(mp_buf_child(nullptr, 0, 0, 1, 1), nullptr);
    // Refused children leave the count untouched.
    EXPECT_EQ(root->children, 1);
    // Moves keep the region inside the root.
    EXPECT_EQ(mp_buf_child_move(c, 1, 0, -1, -1), -1);
    EXPECT_EQ(c->offsetX, 32);
    // The deltas bring the child back to (0,0) and the width drops to 16, while -1 keeps the
    // height of 8.
    EXPECT_EQ(mp_buf_child_move(c, -32, -8, 16, -1), 0);
    EXPECT_EQ(c->offsetX, 0);
    EXPECT_EQ(c->offsetY, 0);
    EXPECT_EQ(c->sizeX, 16);
    EXPECT_EQ(c->sizeY, 8);
    EXPECT_EQ(mp_buf_address_band_internal(c, 0), mp_buf_address_band_internal(root, 0));
    // A root has no parent to move within.
    EXPECT_EQ(mp_buf_child_move(root, 0, 0, -1, -1), -1);   // no child
    mp_buf_free(c);
    mp_buf_free(root);
}

TEST_F(BufChildTest, ABandChildTakesTheAddressesOfItsBand)
{
    // Three bands of 16x4 bytes each.
    _MP_BUF_ST* root = mp_buf_alloc_on_node(kNode, 16, 4, 3, 8, kLocSdram);
    ASSERT_NE(root, nullptr);
    // The marker physical address shows that the band child copies its band's table entry.
    root->bandTable[2].physical = 0xA0000000u;
    // The band child has one band, band 2 of the root, at the root's full size.
    _MP_BUF_ST* b = mp_buf_child_band(root, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bands, 1u);
    EXPECT_EQ(b->firstBand, 2u);
    EXPECT_EQ(b->parent, root);
    EXPECT_EQ(b->sizeX, 16);
    EXPECT_EQ(mp_buf_address_band_internal(b, 0), mp_buf_address_band_internal(root, 2));
    EXPECT_EQ(b->bandTable[0].physical, 0xA0000000u);
    // Band indexes run from 0 to 2, so both 3 and -1 are out of range.
    EXPECT_EQ(mp_buf_child_band(root, 3), nullptr);
    EXPECT_EQ(mp_buf_child_band(root, -1), nullptr);
    EXPECT_EQ(root->children, 1);
    mp_buf_free(b);
    EXPECT_EQ(root->children, 0);
    mp_buf_free(root);
}

// ---------------------------------------------------------------- fields

TEST_F(BufChildTest, FieldsKeepInsertionOrderAndUniqueKeys)
{
    // Zero bands with kLocNoBands gives a descriptor with no pixel memory, which is enough to
    // carry fields.
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(b, nullptr);
    // A cursor of -1 starts a walk. On an empty list the first step returns -1.
    _MP_FIELD_ST* cursor = reinterpret_cast<_MP_FIELD_ST*>(-1);
    uint32_t key = 0;
    double value = 0;
    EXPECT_EQ(mp_buf_next_field(b, &cursor, &key, &value), -1);
    ASSERT_EQ(mp_buf_put_field(b, 30, 3.5), 0);
    ASSERT_EQ(mp_buf_put_field(b, 10, -2.7), 0);
    ASSERT_EQ(mp_buf_put_field(b, 20, 1e10), 0);
    // Putting an existing key overwrites its value where it is in the list, so the count stays at
    // 3 and 30 stays first.
    ASSERT_EQ(mp_buf_put_field(b, 30, 4.25), 0);   // replaces
    EXPECT_EQ(b->fieldCount, 3u);
    std::vector<uint32_t> keys;
    std::vector<double> values;
    // The limit of 5 stops the loop if the cursor never ends.
    while (mp_buf_next_field(b, &cursor, &key, &value) == 0) {
        keys.push_back(key);
        values.push_back(value);
        if (keys.size() > 5) break;
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{30, 10, 20}));
    EXPECT_EQ(values, (std::vector<double>{4.25, -2.7, 1e10}));
    // After the last field the cursor is null and a further step returns -3, unlike the -1 given
    // for an empty list.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(mp_buf_next_field(b, &cursor, &key, &value), -3);
    int32_t i = 0;
    // The integer getter truncates toward zero: -2.7 gives -2.
    EXPECT_EQ(mp_buf_get_field(b, 10, &i), 0);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(mp_buf_get_field(b, 11, &i), -1);
    _MP_FIELD_ST* prev = nullptr;
    // The optional third argument receives the field before the match: key 10 precedes 20, and the
    // head field 30 has none.
    _MP_FIELD_ST* f = mp_buf_find_field(b, 20, &prev);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(prev, mp_buf_find_field(b, 10));
    EXPECT_EQ(mp_buf_find_field(b, 30, &prev), mp_buf_field(b));
    EXPECT_EQ(prev, nullptr);
    cursor = reinterpret_cast<_MP_FIELD_ST*>(-1);
    // The integer walk truncates 4.25 to 4.
    EXPECT_EQ(mp_buf_get_next_field(b, &cursor, &key, &i), 0);
    EXPECT_EQ(i, 4);
    // Removing the middle, then the rest.
    EXPECT_EQ(mp_buf_remove_field(b, 10), 0);
    EXPECT_EQ(mp_buf_field_link(b, mp_buf_field(b)), mp_buf_find_field(b, 20));
    EXPECT_EQ(mp_buf_remove_field(b, 10), -1);
    EXPECT_EQ(mp_buf_remove_field(b, 30), 0);
    EXPECT_EQ(mp_buf_remove_field(b, 20), 0);
    EXPECT_EQ(b->fieldCount, 0u);
    EXPECT_EQ(b->fieldList, nullptr);
    double d = 0;
    // Once every field is removed, lookups fail and a null buffer is refused.
    EXPECT_EQ(mp_buf_get_field_double(b, 20, &d), -1);
    EXPECT_EQ(mp_buf_put_field(nullptr, 1, 1), -1);
    mp_buf_free(b);
}

TEST_F(BufChildTest, FieldChangesOnARemoteNodeAreSentThere)
{
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 1, 1, 0, 8, kLocNoBands);
    ASSERT_NE(b, nullptr);
    g_reply[0] = 0x1000;
    // g_reply[2] carries the descriptor address that the remote node reports for the id.
    g_reply[2] = W(b);
    _MP_BUF_ST* r = mp_buf_pointer(0x120003u);   // a descriptor the remote node names
    ASSERT_EQ(r, b);
    // Marking b as the remote node's descriptor sends every field change there instead of applying
    // it locally.
    b->node = kRemoteNode;
    b->id = 0x120003u;
    g_calls.clear();
    g_reply[0] = 0;
    // The double 2.5 travels as two words, params[2] and params[3], after the id and the key,
    // making 4 words in all. The local field list stays empty.
    EXPECT_EQ(mp_buf_put_field(b, 77, 2.5), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].opcode, 44u);
    EXPECT_EQ(g_calls[0].name, "mp_buf_put_field");
    ASSERT_EQ(g_calls[0].params.size(), 4u);
    double v;
    std::memcpy(&v, &g_calls[0].params[2], sizeof v);
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(b->fieldCount, 0u);
    EXPECT_EQ(mp_buf_remove_field(b, 77), 0);
    // Removal uses opcode 46 with the id and the key.
    EXPECT_EQ(g_calls[1].opcode, 46u);
    EXPECT_EQ(g_calls[1].params, (std::vector<uint32_t>{0x120003u, 77u}));
    EXPECT_EQ(mp_buf_modify(b, 1, 1, 8), 0);
    // mp_buf_modify on a remote descriptor is forwarded as well, with opcode 39.
    EXPECT_EQ(g_calls[2].opcode, 39u);
    // A failed remote call makes the local call return -1.
    g_remoteResult = -1;
    EXPECT_EQ(mp_buf_put_field(b, 77, 2.5), -1);
    // The local identity is restored so that the free below acts on this node.
    b->node = kNode;
    b->id = 0;
    mp_buf_free(b);
}

// ---------------------------------------------------------------- pixels

TEST_F(BufChildTest, PixelsOfEveryListedType)
{
    // Each case stores put into pixel (4,2) and expects get back. With 8 bits, 257.9 truncates to
    // 257 and wraps to 1. With 16 bits, 70000 - 65536 = 4464. Unsigned 32-bit all-ones reads as
    // -1.0. The 0x10000000 class keeps the sign, and 0x20000000 keeps the fraction.
    struct Case {
        uint32_t type;
        double put, get;
    } cases[] = {
        {8, 257.9, 1.0},           {0x10000008u, -3.0, -3.0},    {8, 255.0, 255.0},
        {16, 70000.0, 4464.0},     {0x10000010u, -2.0, -2.0},    {16, 65535.0, 65535.0},
        {32, 4294967295.0, -1.0},  {0x10000020u, -5.9, -5.0},    {0x20000020u, 1.5, 1.5},
        {0x20000040u, -0.125, -0.125},
    };
    for (const Case& c : cases) {
        _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 5, 3, 1, c.type, kLocSdram);
        ASSERT_NE(b, nullptr) << std::hex << c.type;
        mp_buf_put_pix(b, 0, 4, 2, c.put);
        EXPECT_EQ(mp_buf_get_pix_double(b, 0, 4, 2), c.get) << std::hex << c.type;
        // The integer getter gives the same value cast to int32.
        EXPECT_EQ(mp_buf_get_pix(b, 0, 4, 2), static_cast<int32_t>(c.get));
        mp_buf_free(b);
    }
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 5, 3, 1, 32, kLocSdram);
    ASSERT_NE(b, nullptr);
    auto* p = static_cast<uint32_t*>(mp_buf_address_band_internal(b, 0));
    // Writing through the band pointer shows the -1.0 comes from reading the stored word, not from
    // the conversion in put_pix.
    p[2 * 5 + 4] = 0xFFFFFFFFu;   // pitch 20 bytes: 5 pixels a line
    EXPECT_EQ(mp_buf_get_pix_double(b, 0, 4, 2), -1.0);
    mp_buf_free(b);
}

TEST_F(BufChildTest, PixelsOutsideTheBufferAreNeverTouched)
{
    // 4x2 pixels of 8 bits: exactly 8 bytes, all cleared below.
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 4, 2, 1, 8, kLocInline);
    ASSERT_NE(b, nullptr);
    auto* p = static_cast<uint8_t*>(mp_buf_address_band_internal(b, 0));
    std::memset(p, 0, 8);
    mp_buf_put_pix(b, 0, 4, 0, 9);
    mp_buf_put_pix(b, 0, 0, 2, 9);
    mp_buf_put_pix(b, 0, -1, 0, 9);
    mp_buf_put_pix(b, 1, 0, 0, 9);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0) << i;
    // Reads outside the buffer return 0.0.
    EXPECT_EQ(mp_buf_get_pix_double(b, 0, 4, 0), 0.0);
    EXPECT_EQ(mp_buf_get_pix_double(b, 1, 0, 0), 0.0);
    // The last pixel, (3,1), is byte 1 * 4 + 3 = 7.
    mp_buf_put_pix(b, 0, 3, 1, 9);
    EXPECT_EQ(p[7], 9);
    mp_buf_free(b);
}

TEST_F(BufChildTest, OneBitPixelsCountFromTheChildsBitOffset)
{
    // 64 one-bit pixels fill 8 bytes, so the pitch is 8.
    _MP_BUF_ST* root = mp_buf_alloc_on_node(kNode, 64, 2, 1, 0x40000001u, kLocSdram);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->pitch, 8u);
    auto* p = static_cast<uint8_t*>(mp_buf_address_band_internal(root, 0));
    std::memset(p, 0, 16);
    mp_buf_put_pix(root, 0, 9, 1, 1);
    EXPECT_EQ(p[8 + 1], 0x02);
    EXPECT_EQ(mp_buf_get_pix_double(root, 0, 9, 1), 1.0);
    _MP_BUF_ST* c = mp_buf_child(root, 11, 0, 8, 2);
    ASSERT_NE(c, nullptr);
    // Only the low byte of the value decides the bit: 256 clears it and 3 sets it.
    mp_buf_put_pix(c, 0, 2, 0, 256);   // low byte 0 clears
    mp_buf_put_pix(c, 0, 2, 0, 3);
    // Child pixel 2 plus the child's offset 11 is line bit 13: byte 1, bit 5, giving 0x20.
    EXPECT_EQ(p[1], 0x20);             // bit 13 of the line
    EXPECT_EQ(mp_buf_get_pix_double(root, 0, 13, 0), 1.0);
    mp_buf_put_pix(c, 0, 2, 0, 0);
    EXPECT_EQ(p[1], 0);
    mp_buf_free(c);
    mp_buf_free(root);
}

// ---------------------------------------------------------------- modify

TEST_F(BufChildTest, ModifyKeepsWhatIsMinus9999AndRepitchesNaturalLines)
{
    // The single band is 16 * 4 = 64 bytes, and every reshape below must fit inside it.
    _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, 16, 4, 1, 8, kLocSdram);
    ASSERT_NE(b, nullptr);
    const _MP_BUF_ST before = *b;
    // kBufKeep in all three places leaves every byte of the descriptor unchanged.
    EXPECT_EQ(mp_buf_modify(b, kBufKeep, kBufKeep, kBufKeep), 0);
    EXPECT_EQ(std::memcmp(&before, b, sizeof before), 0);
    // 8 pixels of 16 bits need a natural pitch of 16 bytes.
    EXPECT_EQ(mp_buf_modify(b, 8, kBufKeep, 16), 0);
    EXPECT_EQ(b->pitch, 16u);
    EXPECT_EQ(b->bits, 16u);
    EXPECT_EQ(b->sizeX, 8);
    // Type 0x20000020 is 32-bit floating point: 8 * 4 = 32 bytes a line, and 2 lines still make
    // 64.
    EXPECT_EQ(mp_buf_modify(b, kBufKeep, 2, 0x20000020), 0);
    EXPECT_EQ(b->typeClass, 0x20000000u);
    EXPECT_EQ(b->pitch, 32u);
    EXPECT_EQ(b->sizeY, 2);
    // More than the band holds is refused and changes nothing.
    EXPECT_EQ(mp_buf_modify(b, 16, 4, 32), -1);
    EXPECT_EQ(b->sizeX, 8);
    // Smaller, then back to the shape the band was made for.
    EXPECT_EQ(mp_buf_modify(b, 4, 1, 8), 0);
    EXPECT_EQ(mp_buf_modify(b, 16, 4, 8), 0);
    EXPECT_EQ(b->pitch * static_cast<uint32_t>(b->sizeY), 64u);
    // 16 * 5 = 80 bytes exceeds the 64-byte band.
    EXPECT_EQ(mp_buf_modify(b, 16, 5, 8), -1);
    EXPECT_EQ(mp_buf_modify(nullptr, 1, 1, 8), -1);
    mp_buf_free(b);
}

// ---------------------------------------------------------------- paged

TEST_F(BufChildTest, PagedBuffersKeepPrivatePageListCopies)
{
    // Two page-sized host blocks give the paged buffer's two bands addresses to stand on.
    alignas(8) static uint8_t host[2][4096];
    const uint32_t addresses[2] = {W(host[0]), W(host[1])};
    // Location 4 makes a paged buffer with pitch 64.
    _MP_BUF_ST* p = mp_buf_create(kNode, 64, 4, 2, 8, 4, 64, addresses);
    ASSERT_NE(p, nullptr);
    // Each band of the list buffer holds 4 words: a count followed by up to 3 page addresses.
    _MP_BUF_ST* list = mp_buf_alloc_on_node(kNode, 4, 1, 2, 32, kLocInline);
    ASSERT_NE(list, nullptr);
    auto* l0 = static_cast<uint32_t*>(mp_buf_address_band_internal(list, 0));
    auto* l1 = static_cast<uint32_t*>(mp_buf_address_band_internal(list, 1));
    l0[0] = 2; l0[1] = 0x1000; l0[2] = 0x2000;
    // A count of 9 cannot fit in a band of 4 words, so band 1 gets no copy.
    l1[0] = 9;   // more entries than the band holds: not copied
    // Locking copies each valid list into memory owned by the paged buffer and stores its address
    // in that band's mapped field.
    mp_buf_lock_paged(p, list);
    ASSERT_NE(p->bandTable[0].mapped, 0u);
    const uint32_t* copy = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(p->bandTable[0].mapped));
    EXPECT_EQ(copy[0], 2u);
    EXPECT_EQ(copy[2], 0x2000u);
    EXPECT_EQ(p->bandTable[1].mapped, 0u);
    // Unlocking clears the copy addresses again, which must happen before the list or the buffer
    // is freed.
    mp_buf_unlock_paged(p);
    EXPECT_EQ(p->bandTable[0].mapped, 0u);
    mp_buf_free(list);
    mp_buf_free(p);
}

} // namespace
