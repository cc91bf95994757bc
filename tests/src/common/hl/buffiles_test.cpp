/*
 * Exercises saving, loading and restoring image buffers as raw and TIFF files, end to end through
 * imBufSave, imBufLoad and imBufRestore. Each test builds patterned buffers on the test node and
 * writes files into a private directory that SetUp creates and TearDown removes. It then checks
 * the packed pixels, the shape, type and fields of what comes back, or the exact error record the
 * caller is left with. Some tests install their own file operations with im_buf_files_set_ops to
 * stand in a predefined buffer or a failing read. SetUp and TearDown both put the default
 * operations back, so one test's hooks never reach the next. Files worth replaying are kept as
 * seeds for the restore fuzz target.
 */
#include "buffiles.h"

#include "../ll/core/buftest.h"
#include "../../../fuzz/seeds.h"
#include "../../../platform/tiff/tinytiff.h"
#include "hlc_errors.h"
#include "im_msgio.h"
#include "tiffhandler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace buftest;

// Device id passed to every call below: the node number shifted into the upper 16 bits.
constexpr uint32_t kDevice = kNode << 16;

// Gives each test a fresh temporary directory and the default file operations, plus helpers that
// make, read, free and list what the tests produce.
class BufFilesTest : public BufTest {
protected:
    void SetUp() override
    {
        BufTest::SetUp();
        // Clears the caller's error record so each test starts at code 0; the check of code 0 at
        // the end of the first test depends on it.
        im_msg_reset_application();
        // Puts the default file operations back in case a previous test left hooks of its own
        // installed.
        im_buf_files_set_ops(nullptr);
        char name[] = "/tmp/buffiles-XXXXXX";
        // mkdtemp rewrites the XXXXXX of name in place, so name holds the real directory only on
        // success; a null return stops the test before dir_ is used.
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        // Runs even when a test failed before its own reset, and TIFPATH is dropped so a later
        // search never sees a path set here.
        im_buf_files_set_ops(nullptr);
        ::unsetenv("TIFPATH");
        // remove_all also takes what tests leave behind, such as a named pipe and a read-only
        // file.
        std::filesystem::remove_all(dir_);
        BufTest::TearDown();
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A buffer of the node with a byte pattern in every band.
    uint32_t MakeBuffer(int32_t w, int32_t h, uint32_t bands, uint32_t type, uint8_t seed = 1)
    {
        // Inline buffer on the test node; a failed allocation records a test failure and gives id
        // 0, which callers assert against.
        _MP_BUF_ST* b = mp_buf_alloc_on_node(kNode, w, h, bands, type, kLocInline);
        EXPECT_NE(b, nullptr);
        if (!b) return 0;
        // Bytes of pixel data per line, rounded up to whole bytes: width 13 at 1 bit gives (13 +
        // 7) / 8 = 2 bytes. Bytes between this and the pitch are never written.
        const uint32_t line = (b->bits * static_cast<uint32_t>(w) + 7) / 8;
        for (uint32_t band = 0; band < bands; ++band) {
            auto* p = static_cast<uint8_t*>(mp_buf_address_band_internal(b, band));
            for (int32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < line; ++x)
                    p[y * b->pitch + x] = static_cast<uint8_t>(seed + band * 101 + y * 13 + x * 7);
        }
        // Tests work with ids from here on, not descriptors.
        return mp_buf_alloc_id(b);
    }
    // The buffer's pixels, packed: lines back to back, band after band.
    static std::vector<uint8_t> Pixels(uint32_t id)
    {
        const _MP_BUF_ST* b = mp_buf_pointer(id);
        std::vector<uint8_t> out;
        if (!b) return out;
        // Same rounded line length as MakeBuffer, so pitch padding never enters a comparison; an
        // id that names no buffer gives an empty vector.
        const uint32_t line = (b->bits * static_cast<uint32_t>(b->sizeX) + 7) / 8;
        for (uint32_t band = 0; band < b->bands; ++band) {
            auto* p = static_cast<const uint8_t*>(mp_buf_address_band_internal(b, band));
            for (int32_t y = 0; y < b->sizeY; ++y) out.insert(out.end(), p + y * b->pitch, p + y * b->pitch + line);
        }
        return out;
    }
    static void Free(uint32_t id)
    {
        // An id that names no buffer is skipped rather than passed to mp_buf_free.
        if (_MP_BUF_ST* b = mp_buf_pointer(id)) mp_buf_free(b);
    }
    // The caller's error record: code, then message and function name.
    static std::string Error()
    {
        const auto& e = im_Application.error;
        // Null message or function pieces print as empty, so an untouched record reads "0  / ".
        return std::to_string(e.code) + " " + (e.message ? e.message : "") + " / " + (e.function ? e.function : "");
    }
    // Files of the test directory.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        // Sorted because directory order is unspecified; whole lists are compared to show no
        // temporary file is left beside a target.
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Made by SetUp, removed with its contents by TearDown.
    std::string dir_;
};

// ---------------------------------------------------------------- round trips

TEST_F(BufFilesTest, RawAndTiffFilesGiveTheSamePixelsBack)
{
    struct Case {
        int32_t w, h;
        uint32_t bands, type;
    };
    // Widths 9, 5 and 13 leave partial bytes or odd line lengths; the type codes are among those
    // im_buf_tiff_type gives for signed 16-bit, 1-bit and 32-bit float samples, so each can come
    // back through a TIFF restore.
    for (const Case c : {Case{9, 5, 1, 8}, Case{6, 4, 3, 8}, Case{5, 3, 1, 16}, Case{4, 3, 3, 0x10000010u},
                         Case{13, 2, 1, 0x40000001u}, Case{3, 2, 2, 0x20000020u}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.bands << " type " << c.type);
        const uint32_t source = MakeBuffer(c.w, c.h, c.bands, c.type);
        ASSERT_NE(source, 0u);
        // Reference copy taken before any save, so every later comparison is against the source as
        // created.
        const std::vector<uint8_t> pixels = Pixels(source);

        // Raw: the packed pixels and nothing else; loaded into a buffer of the same shape.
        const std::string raw = Path("image.raw");
        // The streamed Error() is printed only when the assertion fails.
        ASSERT_EQ(imBufSave(kDevice, raw.c_str(), IM_FILE_RAW, source), 0) << Error();
        // The raw file is exactly the packed pixels: no header, no pitch padding, bands one after
        // another.
        EXPECT_EQ(tinytiff::ReadFile(raw), pixels);
        // Seed 200 gives the destination different bytes, so a load that wrote nothing would fail
        // the comparison.
        const uint32_t loaded = MakeBuffer(c.w, c.h, c.bands, c.type, 200);
        ASSERT_EQ(imBufLoad(kDevice, raw.c_str(), IM_FILE_RAW, loaded), 0) << Error();
        EXPECT_EQ(Pixels(loaded), pixels);

        // TIFF: restored with the buffer's size, bands and type; loaded into a buffer.
        const std::string tif = Path("image.tif");
        ASSERT_EQ(imBufSave(kDevice, tif.c_str(), IM_FILE_TIFF, source), 0) << Error();
        // The written file is kept as a seed for the restore fuzz target.
        qsrf_fuzz::SaveFuzzSeed("bufrestore", tif);
        // Starts at 7 so the test sees the call overwrite it; the returned value must equal the id
        // written through the pointer.
        uint32_t restored = 7;
        EXPECT_EQ(imBufRestore(kDevice, tif.c_str(), IM_FILE_TIFF, kLocInline, &restored), restored);
        ASSERT_NE(restored, 0u) << Error();
        const _MP_BUF_ST* r = mp_buf_pointer(restored);
        EXPECT_EQ(r->sizeX, c.w);
        EXPECT_EQ(r->sizeY, c.h);
        EXPECT_EQ(r->bands, c.bands);
        EXPECT_EQ(r->type, c.type);
        EXPECT_EQ(Pixels(restored), pixels);
        // Spoils the first byte, which the raw load already made equal to the source, so the TIFF
        // load has to write it again for the comparison to pass.
        std::memset(mp_buf_address_band_internal(mp_buf_pointer(loaded), 0), 0, 1);
        ASSERT_EQ(imBufLoad(kDevice, tif.c_str(), IM_FILE_TIFF, loaded), 0) << Error();
        EXPECT_EQ(Pixels(loaded), pixels);
        Free(source);
        Free(loaded);
        Free(restored);
    }
    // No call in the loop left an error in the record.
    EXPECT_EQ(im_Application.error.code, 0) << Error();
    // Each save replaced its target in place: only the two target names exist afterwards.
    EXPECT_EQ(Files(), (std::vector<std::string>{"image.raw", "image.tif"}));   // no temporary left
}

TEST_F(BufFilesTest, FieldsTravelInTheSoftwareTagOfFormatTen)
{
    const uint32_t source = MakeBuffer(8, 4, 3, 8);
    _MP_BUF_ST* b = mp_buf_pointer(source);
    // Two fields in insertion order; -1e10 checks that a value far outside 32-bit integer range
    // survives as a double.
    ASSERT_EQ(mp_buf_put_field(b, 1234, 2.5), 0);
    ASSERT_EQ(mp_buf_put_field(b, 77, -1e10), 0);
    const std::string tif = Path("fields.tif");
    ASSERT_EQ(imBufSave(kDevice, tif.c_str(), IM_FILE_TIFF_FIELDS, source), 0) << Error();
    qsrf_fuzz::SaveFuzzSeed("bufrestore", tif);
    {
        qsrf::TiffHandler t;
        ASSERT_TRUE(t.OpenRead(tif.c_str()));
        ASSERT_TRUE(t.ReadHeader());
        // Six doubles: an 8-byte magic, the field count, then a key and a value for each field, 8
        // + 8 + 2 × 16 = 48 bytes.
        ASSERT_EQ(t.TagBytes(kTiffTagSoftware), 48u);
        double block[6];
        ASSERT_EQ(t.ReadTag(kTiffTagSoftware, block, sizeof block), 48u);
        uint32_t magic[2];
        // The first double slot holds two 32-bit magic words, not a number, so it is compared as
        // words.
        std::memcpy(magic, block, 8);
        EXPECT_EQ(magic[0], kFieldBlockMagicLow);
        EXPECT_EQ(magic[1], kFieldBlockMagicHigh);
        EXPECT_EQ(block[1], 2.0);
        EXPECT_EQ(block[2], 1234.0);
        EXPECT_EQ(block[3], 2.5);
        EXPECT_EQ(block[4], 77.0);
        EXPECT_EQ(block[5], -1e10);
        uint16_t formats[3] = {};
        // The SampleFormat tag carries one 16-bit value per band, 3 × 2 = 6 bytes; 1 is the TIFF
        // code for unsigned integer samples.
        ASSERT_EQ(t.ReadTag(kTiffTagSampleFormat, formats, sizeof formats), 6u);
        EXPECT_EQ(formats[0], 1);
        EXPECT_EQ(formats[2], 1);
    }
    uint32_t restored = 0;
    // Restore returns the new id, so nonzero means success.
    ASSERT_NE(imBufRestore(kDevice, tif.c_str(), IM_FILE_TIFF_FIELDS, kLocInline, &restored), 0u) << Error();
    const _MP_BUF_ST* r = mp_buf_pointer(restored);
    EXPECT_EQ(r->bands, 3u);
    EXPECT_EQ(r->type, 8u);
    ASSERT_EQ(r->fieldCount, 2u);
    // A cursor of -1 starts the walk at the first field; each call advances it, and fields come
    // back in the order they were put.
    _MP_FIELD_ST* cursor = reinterpret_cast<_MP_FIELD_ST*>(-1);
    uint32_t key = 0;
    double value = 0;
    ASSERT_EQ(mp_buf_next_field(r, &cursor, &key, &value), 0);
    EXPECT_EQ(key, 1234u);
    EXPECT_EQ(value, 2.5);
    ASSERT_EQ(mp_buf_next_field(r, &cursor, &key, &value), 0);
    EXPECT_EQ(key, 77u);
    EXPECT_EQ(value, -1e10);
    EXPECT_EQ(Pixels(restored), Pixels(source));

    // Format 2 leaves the fields out; a load of format 10 puts them into the buffer.
    const std::string plain = Path("plain.tif");
    // A plain TIFF save writes no field block, so restoring it in the fields format gives a buffer
    // without fields rather than an error.
    ASSERT_EQ(imBufSave(kDevice, plain.c_str(), IM_FILE_TIFF, source), 0);
    uint32_t bare = 0;
    ASSERT_NE(imBufRestore(kDevice, plain.c_str(), IM_FILE_TIFF_FIELDS, kLocInline, &bare), 0u);
    EXPECT_EQ(mp_buf_pointer(bare)->fieldCount, 0u);
    // Loading the fields file into that existing buffer adds both fields along with the pixels.
    ASSERT_EQ(imBufLoad(kDevice, tif.c_str(), IM_FILE_TIFF_FIELDS, bare), 0) << Error();
    EXPECT_EQ(mp_buf_pointer(bare)->fieldCount, 2u);
    Free(source);
    Free(restored);
    Free(bare);
}

// A one-sample file loaded into a three-band buffer of the same size repeats its single plane in
// every band; seed 90 makes sure the bands started different.
TEST_F(BufFilesTest, AOneSampleFileFillsEveryBandOfTheBuffer)
{
    const uint32_t gray = MakeBuffer(5, 3, 1, 8, 40);
    const std::string tif = Path("gray.tif");
    ASSERT_EQ(imBufSave(kDevice, tif.c_str(), IM_FILE_TIFF, gray), 0);
    const uint32_t colour = MakeBuffer(5, 3, 3, 8, 90);
    ASSERT_EQ(imBufLoad(kDevice, tif.c_str(), IM_FILE_TIFF, colour), 0) << Error();
    const std::vector<uint8_t> plane = Pixels(gray);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), plane.begin(), plane.end());
    EXPECT_EQ(Pixels(colour), expected);
    Free(gray);
    Free(colour);
}

TEST_F(BufFilesTest, FilesOfOtherWritersGetTheirTypeFromDepthAndSampleFormat)
{
    EXPECT_EQ(im_buf_tiff_type(16, 0), 0x10000010u);   // no tag 339 at 16 bits: signed
    // In every case the low bits equal the depth (16 = 0x10, 24 = 0x18, 64 = 0x40); the high bits
    // follow the sample format, and for format 1 they differ between 8 or 32 bits and widths such
    // as 1 or 24.
    EXPECT_EQ(im_buf_tiff_type(8, 0), 8u);
    EXPECT_EQ(im_buf_tiff_type(8, 2), 0x10000008u);
    EXPECT_EQ(im_buf_tiff_type(32, 3), 0x20000020u);
    EXPECT_EQ(im_buf_tiff_type(32, 1), 32u);
    EXPECT_EQ(im_buf_tiff_type(1, 1), 0x40000001u);
    EXPECT_EQ(im_buf_tiff_type(24, 1), 0x40000018u);
    EXPECT_EQ(im_buf_tiff_type(64, 3), 0x20000040u);

    tinytiff::Image im;
    im.width = 2;
    im.height = 2;
    im.bits = 16;
    // Four 16-bit samples; the last is 0xFF 0xFF, which reads as -1 in a signed type whichever
    // byte order the file uses.
    im.pixels = {1, 0, 2, 0, 3, 0, 0xFF, 0xFF};
    const std::string tif = Path("other.tif");
    // Built by the tinytiff helper rather than imBufSave, so the file has no sample-format tag and
    // no field block.
    tinytiff::WriteFile(tif, tinytiff::Build(im));
    uint32_t id = 0;
    ASSERT_NE(imBufRestore(kDevice, tif.c_str(), IM_FILE_TIFF, kLocInline, &id), 0u) << Error();
    EXPECT_EQ(mp_buf_pointer(id)->type, 0x10000010u);
    EXPECT_EQ(mp_buf_get_pix_double(mp_buf_pointer(id), 0, 1, 1), -1.0);
    Free(id);

    // A sample-format tag with more values than samples, and a field block whose count
    // claims more fields than it holds: only what the file holds is read.
    std::vector<uint8_t> block(32, 0);
    const uint32_t magic[2] = {kFieldBlockMagicLow, kFieldBlockMagicHigh};
    const double claimed = 1000, key = 5, value = 6.5;
    std::memcpy(block.data(), magic, 8);
    std::memcpy(block.data() + 8, &claimed, 8);
    std::memcpy(block.data() + 16, &key, 8);
    std::memcpy(block.data() + 24, &value, 8);
    // Tag 339 is SampleFormat, here with six values for one sample; tag 305 is Software and
    // carries the 32-byte block of magic, a claimed count of 1000 and one key/value pair.
    im.extra = {tinytiff::Shorts(339, {1, 1, 1, 1, 1, 1}), tinytiff::Ascii(305, block)};
    tinytiff::WriteFile(tif, tinytiff::Build(im));
    qsrf_fuzz::SaveFuzzSeed("bufrestore", tif);
    ASSERT_NE(imBufRestore(kDevice, tif.c_str(), IM_FILE_TIFF_FIELDS, kLocInline, &id), 0u) << Error();
    // With sample format 1 present, the same 16-bit file now comes back unsigned instead of signed
    // as in the untagged case.
    EXPECT_EQ(mp_buf_pointer(id)->type, 16u);
    // Only the single pair the 32 bytes hold becomes a field.
    ASSERT_EQ(mp_buf_pointer(id)->fieldCount, 1u);
    double got = 0;
    EXPECT_EQ(mp_buf_get_field_double(mp_buf_pointer(id), 5, &got), 0);
    EXPECT_EQ(got, 6.5);
    Free(id);
}

TEST_F(BufFilesTest, ANameWithoutExtensionIsSearchedAsTifHereThenAlongTifpath)
{
    const uint32_t source = MakeBuffer(4, 2, 1, 8);
    ASSERT_EQ(imBufSave(kDevice, Path("found.tif").c_str(), IM_FILE_TIFF, source), 0);
    // An absolute name gets the extension but no search.
    uint32_t id = 0;
    // Path("found") is absolute, so restore appends .tif and opens that path without searching.
    ASSERT_NE(imBufRestore(kDevice, Path("found").c_str(), IM_FILE_TIFF, kLocInline, &id), 0u) << Error();
    Free(id);
    ::setenv("TIFPATH", ("/nonexistent-dir;" + dir_).c_str(), 1);
    // TIFPATH entries are split at ';'; the first names a directory that does not exist and is
    // passed over for the test directory, where found.tif lies.
    ASSERT_NE(imBufRestore(kDevice, "found", IM_FILE_TIFF, kLocInline, &id), 0u) << Error();
    EXPECT_EQ(Pixels(id), Pixels(source));
    Free(id);
    ::unsetenv("TIFPATH");
    // With TIFPATH gone, the relative name is searched only as found.tif in the current directory;
    // the restore returns id 0 and records the search error.
    EXPECT_EQ(imBufRestore(kDevice, "found", IM_FILE_TIFF, kLocInline, &id), 0u);
    EXPECT_EQ(Error(), "-3 Cannot find file in path / imBufRestore");
    Free(source);
}

// ---------------------------------------------------------------- errors

TEST_F(BufFilesTest, ArgumentsAreCheckedWithThePartsTexts)
{
    const uint32_t id = MakeBuffer(4, 2, 1, 8);
    const std::string tif = Path("a.tif");
    ASSERT_EQ(imBufSave(kDevice, tif.c_str(), IM_FILE_TIFF, id), 0);
    // Each failing call must return the code it recorded and leave exactly this text; the record
    // is then cleared so the next check starts at code 0.
    auto check = [](int32_t result, const char* expected) {
        EXPECT_EQ(Error(), expected);
        EXPECT_EQ(result, im_Application.error.code);
        im_msg_reset_application();
    };
    // Format 3 is refused by the load, as format 4 is by the save below.
    check(imBufLoad(kDevice, tif.c_str(), 3, id), "-9 Invalid file format / imBufLoad");
    check(imBufLoad(kDevice, nullptr, IM_FILE_TIFF, id), "-8 Invalid file name / imBufLoad");
    check(imBufLoad(kDevice, tif.c_str(), IM_FILE_TIFF, 0), "-8 Invalid buffer ID / imBufLoad");
    // An id that names no buffer is refused by the raw format as well.
    check(imBufLoad(kDevice, tif.c_str(), IM_FILE_RAW, 0x40000010u), "-8 Invalid buffer ID / imBufLoad");
    check(imBufSave(kDevice, tif.c_str(), IM_FILE_TIFF, 0), "-8 Invalid buffer ID / imBufSave");
    check(imBufSave(kDevice, tif.c_str(), 4, id), "-9 Invalid file format / imBufSave");
    // An empty name is no file name that opens.
    check(imBufSave(kDevice, "", IM_FILE_TIFF, id), "-3 Opening file / imBufSave");
    check(imBufSave(kDevice, "", IM_FILE_RAW, id), "-3 Opening file / imBufSave");
    uint32_t out = 5;
    // Restore returns an id, not a code: an unaccepted format gives 0, writes 0 through the
    // pointer, and the expected code is handed to check directly.
    EXPECT_EQ(imBufRestore(kDevice, tif.c_str(), IM_FILE_RAW, kLocInline, &out), 0u);
    EXPECT_EQ(out, 0u);
    check(-9, "-9 Invalid file format / imBufRestore");
    // For restore an empty name fails as an invalid name, while save reaches the open and fails
    // there.
    EXPECT_EQ(imBufRestore(kDevice, "", IM_FILE_TIFF, kLocInline, &out), 0u);
    check(-8, "-8 Invalid file name / imBufRestore");
    // A file of another depth or a larger size than the buffer is not poured into it.
    const uint32_t wide = MakeBuffer(4, 2, 1, 16);
    const auto before = Pixels(wide);
    check(imBufLoad(kDevice, tif.c_str(), IM_FILE_TIFF, wide),
          "-9 TIFF file / imBufLoad");
    const uint32_t small = MakeBuffer(3, 2, 1, 8);
    // A 3-pixel-wide buffer cannot hold the file's 4-pixel lines.
    check(imBufLoad(kDevice, tif.c_str(), IM_FILE_TIFF, small), "-8 Error in function parameters / imBufLoad");
    // The refused depth mismatch wrote nothing into the 16-bit buffer.
    EXPECT_EQ(Pixels(wide), before);
    Free(id);
    Free(wide);
    Free(small);
}

TEST_F(BufFilesTest, AShortRawFileFailsAndLeavesTheBufferAsItWas)
{
    // 8 × 4 pixels × 2 bands × 1 byte = 64 bytes expected in the raw file.
    const uint32_t id = MakeBuffer(8, 4, 2, 8);
    const auto before = Pixels(id);
    const std::string raw = Path("short.raw");
    tinytiff::WriteFile(raw, std::vector<uint8_t>(63, 0xAB));   // one byte short of 64
    EXPECT_EQ(imBufLoad(kDevice, raw.c_str(), IM_FILE_RAW, id), HLC_ERR_FILE_ACCESS);
    EXPECT_EQ(Error(), "-3 Reading file / imBufLoad");
    // None of the 63 bytes reached the buffer.
    EXPECT_EQ(Pixels(id), before);
    // A read-only file is enough: the load only reads.
    tinytiff::WriteFile(raw, std::vector<uint8_t>(64, 0xAB));
    // Read-only for everyone; the record is cleared because the failure above left its error in
    // it.
    ASSERT_EQ(::chmod(raw.c_str(), 0444), 0);
    im_msg_reset_application();
    EXPECT_EQ(imBufLoad(kDevice, raw.c_str(), IM_FILE_RAW, id), 0) << Error();
    EXPECT_EQ(Pixels(id), std::vector<uint8_t>(64, 0xAB));
    // A missing file fails with the same code as the short read but the opening text.
    EXPECT_EQ(imBufLoad(kDevice, Path("missing.raw").c_str(), IM_FILE_RAW, id), HLC_ERR_FILE_ACCESS);
    EXPECT_EQ(Error(), "-3 Opening file / imBufLoad");
    Free(id);
}

// A predefined buffer (a display's, say) stands for the buffer behind it: the raw load
// fills it; only the TIFF formats refuse predefined ids.
constexpr uint32_t kPredefinedImage = 0x40000025u;
// Buffer the hooks below hand out for kPredefinedImage.
uint32_t g_behind = 0;
// Id and bytes the put hook last received.
uint32_t g_putId = 0;
std::vector<uint8_t> g_put;

// Descriptor hook: the predefined id maps to g_behind, and every other id passes through
// unchanged.
_MP_BUF_ST* PredefinedDescriptor(uint32_t, uint32_t id)
{
    return mp_buf_pointer(id == kPredefinedImage ? g_behind : id);
}

// Put hook: keeps the id and sizeX × sizeY bytes, one byte per pixel as the test's 8-bit one-band
// buffer needs; the position arguments are ignored and 0 is always returned.
int32_t RecordPut2d(uint32_t, uint32_t id, int32_t, int32_t, int32_t sizeX, int32_t sizeY, const void* data)
{
    g_putId = id;
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_put.assign(bytes, bytes + static_cast<size_t>(sizeX) * static_cast<size_t>(sizeY));
    return 0;
}

TEST_F(BufFilesTest, ARawFileLoadsIntoAPredefinedBuffer)
{
    // One band of 8 × 2 pixels at 8 bits, so the raw file must hold 16 bytes.
    g_behind = MakeBuffer(8, 2, 1, 8);
    // Only the descriptor and put hooks are set; every other slot stays null.
    const ImBufFileOps ops{PredefinedDescriptor, nullptr, RecordPut2d, nullptr, nullptr, nullptr, nullptr};
    im_buf_files_set_ops(&ops);
    const std::string raw = Path("frame.raw");
    const std::vector<uint8_t> pixels(16, 0x5A);
    tinytiff::WriteFile(raw, pixels);
    g_putId = 0;
    EXPECT_EQ(imBufLoad(kDevice, raw.c_str(), IM_FILE_RAW, kPredefinedImage), 0) << Error();
    // The put hook saw the predefined id itself, not the id of the buffer behind it.
    EXPECT_EQ(g_putId, kPredefinedImage);
    EXPECT_EQ(g_put, pixels);
    // The file holds raw bytes, yet the error is about the id, not the TIFF: the TIFF formats
    // refuse the id first.
    EXPECT_EQ(imBufLoad(kDevice, raw.c_str(), IM_FILE_TIFF, kPredefinedImage), HLC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Error(), "-8 Invalid buffer ID / imBufLoad");
    // Reset here as well as in TearDown, before the buffer behind the id is freed.
    im_buf_files_set_ops(nullptr);
    Free(g_behind);
}

TEST_F(BufFilesTest, DirectoriesAndNamedPipesAreRefusedWithoutBeingOpened)
{
    const uint32_t id = MakeBuffer(4, 2, 1, 8);
    const auto before = Pixels(id);
    const std::string fifo = Path("pipe.tif");
    // Opening a FIFO for reading blocks until a writer appears, so the test would hang if any call
    // below opened it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Free-descriptor count before the calls; the same count after them shows no refused call kept
    // a descriptor.
    const uint32_t descFree = DescFree();
    for (const std::string& name : {dir_, fifo}) {
        SCOPED_TRACE(name);
        im_msg_reset_application();
        EXPECT_EQ(imBufLoad(kDevice, name.c_str(), IM_FILE_RAW, id), HLC_ERR_FILE_ACCESS);
        EXPECT_EQ(Error(), "-3 Opening file / imBufLoad");
        im_msg_reset_application();
        EXPECT_EQ(imBufLoad(kDevice, name.c_str(), IM_FILE_TIFF, id), HLC_ERR_FILE_ACCESS);
        // For the TIFF format a name that is not a regular file counts as not found, giving the
        // search text instead of the opening text.
        EXPECT_EQ(Error(), "-3 Cannot find file in path / imBufLoad");
        im_msg_reset_application();
        uint32_t out = 1;
        EXPECT_EQ(imBufRestore(kDevice, name.c_str(), IM_FILE_TIFF, kLocInline, &out), 0u);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(Error(), "-3 Cannot find file in path / imBufRestore");
        // Nor is a save poured into them.
        im_msg_reset_application();
        // A raw save into a directory or a pipe is refused at the open too.
        EXPECT_EQ(imBufSave(kDevice, name.c_str(), IM_FILE_RAW, id), HLC_ERR_FILE_ACCESS);
        EXPECT_EQ(Error(), "-3 Opening file / imBufSave");
    }
    EXPECT_EQ(Pixels(id), before);
    EXPECT_EQ(DescFree(), descFree);
    Free(id);
}

TEST_F(BufFilesTest, ATruncatedTiffFailsAndLeavesNothingAllocated)
{
    const uint32_t id = MakeBuffer(16, 8, 1, 8);
    const std::string tif = Path("whole.tif");
    ASSERT_EQ(imBufSave(kDevice, tif.c_str(), IM_FILE_TIFF, id), 0);
    const auto bytes = tinytiff::ReadFile(tif);
    const uint32_t descFree = DescFree();
    // Counts occupied id slots on the node so the failing restore below can be shown to leave none
    // taken.
    const uint32_t slots = mp_buf_id_slots(kNode);
    uint32_t used = 0;
    for (uint32_t s = 0; s < slots; ++s) used += mp_buf_id_slot(kNode, s) != nullptr;

    // Cut before the directory: no header to read.
    const std::string cut = Path("cut.tif");
    // Only the first half of the saved file's bytes.
    tinytiff::WriteFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    // Set to 1 so the check sees the failing restore write 0.
    uint32_t out = 1;
    EXPECT_EQ(imBufRestore(kDevice, cut.c_str(), IM_FILE_TIFF, kLocInline, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(Error(), "-9 TIFF file / imBufRestore");

    // A whole directory over pixel data cut short: the buffer is made, then freed again.
    tinytiff::Image im;
    im.width = 64;
    im.height = 16;
    im.pixels = std::vector<uint8_t>(100, 3);
    // The directory claims 1024 bytes, 64 × 16 one-byte pixels, while only 100 follow.
    im.claimedBytes = 1024;
    tinytiff::WriteFile(cut, tinytiff::Build(im));
    qsrf_fuzz::SaveFuzzSeed("bufrestore", cut);
    im_msg_reset_application();
    EXPECT_EQ(imBufRestore(kDevice, cut.c_str(), IM_FILE_TIFF, kLocInline, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(Error(), "-9 TIFF file / imBufRestore");
    // Descriptor count and occupied slots match those taken before, so the buffer made during the
    // restore was freed again.
    EXPECT_EQ(DescFree(), descFree);
    uint32_t usedAfter = 0;
    for (uint32_t s = 0; s < mp_buf_id_slots(kNode); ++s) usedAfter += mp_buf_id_slot(kNode, s) != nullptr;
    EXPECT_EQ(usedAfter, used);

    // Loading it leaves the buffer untouched.
    const uint32_t target = MakeBuffer(64, 16, 1, 8);
    const auto before = Pixels(target);
    im_msg_reset_application();
    // The load reports the restricted code with the same TIFF text the restore gave.
    EXPECT_EQ(imBufLoad(kDevice, cut.c_str(), IM_FILE_TIFF, target), HLC_ERR_RESTRICTED);
    EXPECT_EQ(Error(), "-9 TIFF file / imBufLoad");
    EXPECT_EQ(Pixels(target), before);
    // Nor do the file's fields reach the buffer when its pixels cannot be read.
    double block[4] = {0.0, 1.0, 5.0, 9.0};
    // After the copy the block holds magic in slot 0, a count of 1, then key 5 with value 9.
    const uint32_t magic[2] = {kFieldBlockMagicLow, kFieldBlockMagicHigh};
    std::memcpy(block, magic, sizeof magic);
    std::vector<uint8_t> software(sizeof block);
    std::memcpy(software.data(), block, sizeof block);
    im.extra = {tinytiff::Ascii(kTiffTagSoftware, software)};
    tinytiff::WriteFile(cut, tinytiff::Build(im));
    im_msg_reset_application();
    EXPECT_EQ(imBufLoad(kDevice, cut.c_str(), IM_FILE_TIFF_FIELDS, target), HLC_ERR_RESTRICTED);
    // No field from the block reached the target.
    EXPECT_EQ(mp_buf_pointer(target)->fieldCount, 0u);
    Free(id);
    Free(target);
}

// The buffer cannot be read: the save fails after its new file was begun.
int32_t FailingGet(uint32_t, uint32_t, void*)
{
    return -1;
}

TEST_F(BufFilesTest, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
    const uint32_t id = MakeBuffer(6, 3, 1, 8);
    // Each format goes through a failing save and then a good one.
    for (const int32_t format : {IM_FILE_RAW, IM_FILE_TIFF, IM_FILE_TIFF_FIELDS}) {
        SCOPED_TRACE(format);
        const std::string file = Path("keep.img");
        tinytiff::WriteFile(file, {'o', 'l', 'd'});
        // A mode the check after the good save can tell apart, to show it was carried over.
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        // Only the get hook is set.
        const ImBufFileOps failing{nullptr, FailingGet, nullptr, nullptr, nullptr, nullptr, nullptr};
        im_buf_files_set_ops(&failing);
        im_msg_reset_application();
        // The failed get surfaces as the invalid-parameter code for every format.
        EXPECT_EQ(imBufSave(kDevice, file.c_str(), format, id), HLC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Error(), "-8 Error in function parameters / imBufSave");
        // Old contents intact and no other name in the directory: the begun file was dropped on
        // failure.
        EXPECT_EQ(tinytiff::ReadFile(file), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(Files(), std::vector<std::string>{"keep.img"});
        // A save that succeeds replaces it and keeps its mode.
        im_buf_files_set_ops(nullptr);
        ASSERT_EQ(imBufSave(kDevice, file.c_str(), format, id), 0) << Error();
        // More than the three old bytes means the contents were replaced.
        EXPECT_GT(tinytiff::ReadFile(file).size(), 3u);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(Files(), std::vector<std::string>{"keep.img"});
    }
    // A directory that does not exist: nothing to open.
    im_msg_reset_application();
    // The directory none is never created, so the save fails at the open.
    EXPECT_EQ(imBufSave(kDevice, Path("none/x.tif").c_str(), IM_FILE_TIFF, id), HLC_ERR_FILE_ACCESS);
    EXPECT_EQ(Error(), "-3 Opening file / imBufSave");
    Free(id);
}

}  // namespace
