// The .psm project file: header bytes, sizes, round trips and refused files.
#include "Phaseshiftmoire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "../fuzz/namedpipe.h"
#include "../fuzz/seeds.h"
#include "Apperror.h"
#include "registry.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a whole file as raw bytes. A file that cannot be opened gives an empty vector rather than
// an error, so the tests that read back a save rely on the size checks that follow.
Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates before writing, so each malformed case fully replaces the previous contents of the
// same path, even when the new bytes are shorter. The write result is not checked.
void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stores the value little-endian, least significant byte first, the order the header uses for
// Width at 0x10. For example, -4 becomes 0xFFFFFFFC and is written as FC FF FF FF.
void PutI32(Bytes& b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Turns a string of two-digit hex pairs into bytes. Spaces are skipped only between pairs, so
// "ff00 01" gives {0xFF, 0x00, 0x01}.
Bytes Hex(const char* text)
{
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') { ++p; continue; }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Each test runs in its own fresh directory under /tmp. TearDown empties it and removes it, so the
// tests never see each other's files.
class PsmFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so after the call tmpl holds the directory that
        // was created.
        char tmpl[] = "/tmp/psm_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // Only plain entries one level deep are removed. A test that makes a subdirectory must
        // remove it itself, or rmdir fails.
        for (const auto& name : Entries()) std::remove((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Lists every name except "." and "..". readdir gives no fixed order, so tests compare against
    // a list of at most one name.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    // A project with all six byte planes and the float planes whose codes are given, filled
    // with pseudo-random values (float planes include NaN payloads, infinities and -0).
    static void Fill(TPhaseShiftMoire& p, int w, int h, std::initializer_list<int> codes, unsigned seed)
    {
        // AllocBytePlanes keeps the float planes when the size is unchanged. Calling Fill again at
        // the same size therefore adds to the float planes already present instead of replacing
        // them.
        p.AllocBytePlanes(w, h);
        std::mt19937 rng(seed);
        for (int i = 0; i < kBytePlaneCount; ++i)
            for (size_t k = 0; k < p.Pixels(); ++k) p.BytePlane(i)[k] = static_cast<uint8_t>(rng());
        for (int code : codes) {
            std::unique_ptr<float[]> plane(new float[p.Pixels()]);
            for (size_t k = 0; k < p.Pixels(); ++k) {
                // Random 32-bit patterns copied in as floats give NaNs with payloads and
                // denormals. This is why the planes are later compared as bytes, not as float
                // values.
                const uint32_t bits = static_cast<uint32_t>(rng());
                std::memcpy(&plane[k], &bits, 4);
            }
            // -0 and infinity are forced in at known places. The second one is guarded for a
            // one-pixel image.
            plane[0] = -0.0f;
            if (p.Pixels() > 1) plane[1] = std::numeric_limits<float>::infinity();
            p.SetFloatPlane(code, std::move(plane));
        }
    }

    struct Snapshot {
        std::string name;
        bool modified;
        Bytes header;
        std::vector<Bytes> planes;
    };
    // Captures the header through EncodePsmHeader, so the comparison covers reserved bytes and
    // every field byte for byte. An absent plane is stored as an empty vector, so presence is
    // compared along with contents.
    static Snapshot Take(const TPhaseShiftMoire& p)
    {
        Snapshot s{p.Name(), p.Modified(), Bytes(kPsmHeaderSize), {}};
        EncodePsmHeader(p.Header(), s.header.data());
        for (int i = 0; i < kBytePlaneCount; ++i)
            s.planes.push_back(p.BytePlane(i) ? Bytes(p.BytePlane(i), p.BytePlane(i) + p.Pixels()) : Bytes());
        // The float planes are recorded in a fixed code order, four bytes per pixel.
        for (int code : {kPhaseCode, kUnwrappedPhaseCode, kConvertResultCode}) {
            const uint8_t* f = reinterpret_cast<const uint8_t*>(p.FloatPlane(code));
            s.planes.push_back(f ? Bytes(f, f + 4 * p.Pixels()) : Bytes());
        }
        return s;
    }
    // Also compares name and Modified, because a refused load must leave those untouched as well.
    static void ExpectSame(const Snapshot& a, const Snapshot& b)
    {
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.modified, b.modified);
        EXPECT_EQ(a.header, b.header);
        EXPECT_EQ(a.planes, b.planes);
    }

    // A fresh in-memory registry backend for each test is what makes a new project carry the
    // default settings the golden header expects.
    qsrf::registry::ScopedProcessBackend backend_{std::make_shared<qsrf::registry::MemoryBackend>()};
    std::string dir_;
};

// ---- header -----------------------------------------------------------------------------

TEST_F(PsmFile, NewProjectWritesTheGoldenHeader)
{
    TPhaseShiftMoire p("PhaseShiftMoire - 1");
    p.AllocBytePlanes(3, 2);
    p.SaveToFile(Path("golden.psm"));
    const Bytes file = ReadBytes(Path("golden.psm"));
    // A 3 x 2 image has 6 pixels, and there are six byte planes and no float planes, so the file
    // is 344 + 36 bytes.
    ASSERT_EQ(file.size(), 344u + 6 * 6);

    // Default settings: method 2222, threshold 128 auto, start point auto, unwrap method 1,
    // Zc 10, Zcf 1, Lp 10, Lpf 1, Theta 0.7854, pixel 0.006, X0 = Y0 = 0, grating 10.
    Bytes golden = Hex(
        "ff00ff00 010101010101 000000 000000"   // marker, presence, reserved
        "03000000 02000000 ae080000 80000000"   // width, height, method, threshold
        "01 01 0000"                            // threshold auto, start point auto, reserved
        "00000000 00000000 01000000"            // start x, start y, unwrap method
        "0000000000002440 000000000000f03f"     // Zc, Zcf
        "0000000000002440 000000000000f03f"     // Lp, Lpf
        "a7e8482eff21e93f"                      // Theta
        "fa7e6abc7493783f fa7e6abc7493783f"     // pixel x, y
        "00000000 00000000"                     // X0, Y0
        "0000000000002440"                      // grating frequency
        "0000000000000000 0000000000000000 0000000000000000");   // origin x, y, z
    // The listed fields take 0x90 = 144 bytes. The rest of the 344-byte header is reserved and
    // expected to be zero.
    ASSERT_EQ(golden.size(), 0x90u);
    golden.resize(344, 0);   // reserved
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 344), golden);
}

TEST_F(PsmFile, HeaderDecodesAndEncodesEveryByte)
{
    // The header is filled with random bytes, including presence flags other than 0 or 1 and
    // reserved bytes, and every one of them must survive decoding and encoding unchanged.
    std::mt19937 rng(3);
    Bytes raw(kPsmHeaderSize);
    for (auto& b : raw) b = static_cast<uint8_t>(rng());
    const TPsmHeader h = DecodePsmHeader(raw.data());
    Bytes again(kPsmHeaderSize);
    EncodePsmHeader(h, again.data());
    EXPECT_EQ(again, raw);
    EXPECT_EQ(static_cast<uint32_t>(h.Width),
              uint32_t(raw[0x10]) | uint32_t(raw[0x11]) << 8 | uint32_t(raw[0x12]) << 16 | uint32_t(raw[0x13]) << 24);
    // StartPointAuto is a single byte at 0x21, compared without conversion.
    EXPECT_EQ(h.StartPointAuto, raw[0x21]);
}

// ---- sizes and round trips --------------------------------------------------------------

TEST_F(PsmFile, FileSizeFollowsThePresentPlanes)
{
    const int w = 7, h = 5;
    // 7 x 5 gives 35 pixels, so six byte planes add 6 * 35 = 210 bytes to the 344-byte header.
    const size_t wh = w * h;
    TPhaseShiftMoire p("sizes");
    Fill(p, w, h, {}, 1);
    p.SaveToFile(Path("a.psm"));
    EXPECT_EQ(ReadBytes(Path("a.psm")).size(), 344 + 6 * wh);

    // Only the unwrapped phase is added. The three float presence bytes at 0x0A to 0x0C read 0, 1,
    // 0, and the file grows by 4 * 35 bytes.
    Fill(p, w, h, {kUnwrappedPhaseCode}, 2);
    p.SaveToFile(Path("b.psm"));
    const Bytes b = ReadBytes(Path("b.psm"));
    EXPECT_EQ(b.size(), 344 + 6 * wh + 4 * wh);
    EXPECT_EQ(Bytes(b.begin() + 0x0A, b.begin() + 0x0D), (Bytes{0, 1, 0}));

    Fill(p, w, h, {kPhaseCode, kUnwrappedPhaseCode, kConvertResultCode}, 3);
    p.SaveToFile(Path("c.psm"));
    const Bytes c = ReadBytes(Path("c.psm"));
    EXPECT_EQ(c.size(), 344 + 6 * wh + 12 * wh);
    EXPECT_EQ(Bytes(c.begin() + 0x0A, c.begin() + 0x0D), (Bytes{1, 1, 1}));
}

TEST_F(PsmFile, EveryPlaneRoundTripsBitForBit)
{
    TPhaseShiftMoire saved("original name");
    // 13 x 11 = 143 pixels, which gives the 143-byte and 4 * 143-byte slices checked below.
    Fill(saved, 13, 11, {kPhaseCode, kUnwrappedPhaseCode, kConvertResultCode}, 9);
    saved.Header().OriginZ = -12.5;
    // A reserved byte is set to nonzero so that its survival through save and load is visible.
    saved.Header().Reserved3[17] = 0xA5;   // reserved bytes are kept as they are
    saved.SetModified(true);
    saved.SaveToFile(Path("round.psm"));
    qsrf_fuzz::SaveFuzzSeed("psm", Path("round.psm"));
    EXPECT_FALSE(saved.Modified());
    EXPECT_EQ(saved.Name(), "original name");

    // Planes follow the header: the Object plane right after byte 344, float planes last.
    const Bytes file = ReadBytes(Path("round.psm"));
    EXPECT_EQ(Bytes(file.begin() + 344, file.begin() + 344 + 143), Bytes(saved.BytePlane(0), saved.BytePlane(0) + 143));
    EXPECT_EQ(std::memcmp(file.data() + file.size() - 4 * 143, saved.FloatPlane(kConvertResultCode), 4 * 143), 0);

    TPhaseShiftMoire loaded("none");
    loaded.LoadFromFile(Path("round.psm"));
    // The loaded project takes the file path as its name and is marked modified. The snapshots
    // therefore differ in name and Modified, and only header and planes are compared.
    EXPECT_EQ(loaded.Name(), Path("round.psm"));
    EXPECT_TRUE(loaded.Modified());
    Snapshot a = Take(saved), b = Take(loaded);
    EXPECT_EQ(a.header, b.header);
    EXPECT_EQ(a.planes, b.planes);
    EXPECT_EQ(loaded.Header().Reserved3[17], 0xA5);
}

TEST_F(PsmFile, LoadedProjectHoldsExactlyTheFileContents)
{
    TPhaseShiftMoire bytesOnly("b");
    Fill(bytesOnly, 4, 4, {}, 4);
    bytesOnly.SaveToFile(Path("bytes.psm"));
    qsrf_fuzz::SaveFuzzSeed("psm", Path("bytes.psm"));

    TPhaseShiftMoire p("p");
    Fill(p, 9, 2, {kPhaseCode, kConvertResultCode}, 5);
    // The file's image size is 4 x 4 and the project's is 9 x 2, so its float planes are dropped
    // rather than kept.
    p.LoadFromFile(Path("bytes.psm"));
    EXPECT_EQ(p.Width(), 4);
    EXPECT_EQ(p.Height(), 4);
    EXPECT_EQ(p.FloatPlane(kPhaseCode), nullptr);
    EXPECT_EQ(p.FloatPlane(kConvertResultCode), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.Header().FloatPresent[i], 0);
}

// ---- refused files ----------------------------------------------------------------------

TEST_F(PsmFile, MalformedFilesAreRefusedAndTheProjectStaysAsItWas)
{
    TPhaseShiftMoire good("good");
    Fill(good, 6, 4, {kPhaseCode}, 7);
    good.SaveToFile(Path("good.psm"));
    // 6 x 4 = 24 pixels. Six byte planes take 144 bytes and the phase plane 96, so the file holds
    // 344 + 144 + 96 = 584 bytes, the number in the expected messages.
    const Bytes file = ReadBytes(Path("good.psm"));

    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;   // part of the expected text
    };
    std::vector<Case> cases;
    // Each case starts from a copy of the good file with one change applied.
    auto mutated = [&](auto change) { Bytes b = file; change(b); return b; };
    cases.push_back({"one byte short", mutated([](Bytes& b) { b.pop_back(); }),
                     "it holds 583 bytes where its header announces 584"});
    cases.push_back({"shorter than the header", Bytes(file.begin(), file.begin() + 100),
                     "it is shorter than its 344-byte header"});
    cases.push_back({"empty", Bytes(), "it is shorter than its 344-byte header"});
    cases.push_back({"width 0", mutated([](Bytes& b) { PutI32(b, 0x10, 0); }), "its image size 0 x 4 is not possible"});
    cases.push_back({"negative height", mutated([](Bytes& b) { PutI32(b, 0x14, -4); }),
                     "its image size 6 x -4 is not possible"});
    cases.push_back({"oversized side", mutated([](Bytes& b) { PutI32(b, 0x10, 40000); }),
                     "its image size 40000 x 4 is not possible"});
    cases.push_back({"oversized area", mutated([](Bytes& b) { PutI32(b, 0x10, 30000); PutI32(b, 0x14, 30000); }),
                     "its image size 30000 x 30000 is not possible"});
    // 0x7FFFFFFF squared overflows 32 bits. Only the common end of the message is checked, since
    // the printed area is not fixed here.
    cases.push_back({"area overflowing 32 bits", mutated([](Bytes& b) { PutI32(b, 0x10, 0x7FFFFFFF); PutI32(b, 0x14, 0x7FFFFFFF); }),
                     "is not possible"});
    // Flagging the unwrapped plane present adds 4 * 24 = 96 announced bytes, so 584 + 96 = 680.
    cases.push_back({"plane announced but missing", mutated([](Bytes& b) { b[0x0B] = 1; }),
                     "it holds 584 bytes where its header announces 680"});

    TPhaseShiftMoire p("current");
    Fill(p, 3, 3, {kUnwrappedPhaseCode}, 8);
    p.SetModified(false);
    const Snapshot before = Take(p);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Path("bad.psm"), c.bytes);
        try {
            p.LoadFromFile(Path("bad.psm"));
            ADD_FAILURE() << "accepted";
        } catch (const EAppError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The refusal message must also name the file that was refused.
            EXPECT_NE(std::string(e.what()).find(Path("bad.psm")), std::string::npos) << e.what();
        }
        // After every refused file the project must match its snapshot, including name and
        // Modified.
        ExpectSame(before, Take(p));
    }
}

// Planes the file does not hold keep what they held when the file's image size is the
// project's; of another size they go (they would be read past their end).
TEST_F(PsmFile, PlanesTheFileDoesNotHoldKeepWhatTheyHeldAtTheSameSize)
{
    TPhaseShiftMoire bytesOnly("b");
    Fill(bytesOnly, 4, 4, {}, 4);
    bytesOnly.SaveToFile(Path("bytes.psm"));

    TPhaseShiftMoire p("p");
    // The project has the same 4 x 4 size as the file, so its phase and result planes are kept.
    // The unwrapped plane stays absent because neither side holds it.
    Fill(p, 4, 4, {kPhaseCode, kConvertResultCode}, 5);
    const Snapshot before = Take(p);
    p.LoadFromFile(Path("bytes.psm"));
    const Snapshot after = Take(p);
    for (int i = 0; i < kBytePlaneCount; ++i)
        EXPECT_EQ(after.planes[size_t(i)], Bytes(bytesOnly.BytePlane(i), bytesOnly.BytePlane(i) + 16)) << i;
    for (size_t f = kBytePlaneCount; f < after.planes.size(); ++f) EXPECT_EQ(after.planes[f], before.planes[f]) << f;
    EXPECT_EQ(p.Header().FloatPresent[0], 1);
    EXPECT_EQ(p.Header().FloatPresent[1], 0);
    EXPECT_EQ(p.Header().FloatPresent[2], 1);
}

TEST_F(PsmFile, MarkerPresenceOtherThanOneAndTrailingBytesAreReadAsTheyStand)
{
    TPhaseShiftMoire good("good");
    Fill(good, 6, 4, {kPhaseCode}, 7);
    good.SaveToFile(Path("good.psm"));
    Bytes file = ReadBytes(Path("good.psm"));
    file[0] = 0xFE;                       // the marker is not tested
    // A presence byte of 2 counts as absent. The mask's 24 bytes are then read as the start of the
    // 96-byte phase, which uses 24 mask bytes plus 72 phase bytes, leaving 24 phase bytes and the
    // 3 added bytes unread.
    file[0x04 + 5] = 2;                   // the mask is not announced: its bytes end the file unread
    file.insert(file.end(), {1, 2, 3});   // nor are bytes after them
    WriteBytes(Path("odd.psm"), file);

    TPhaseShiftMoire p("current");
    p.LoadFromFile(Path("odd.psm"));
    // The read value shows byte 0 is the lowest byte of the marker.
    EXPECT_EQ(p.Header().Marker, 0x00FF00FE);
    EXPECT_EQ(p.BytePlane(kMaskPlane), nullptr);
    EXPECT_EQ(p.Header().BytePresent[kMaskPlane], 0);
    // The planes before the mask are where they were; the phase now starts at the mask's bytes.
    for (int i = 0; i < kMaskPlane; ++i) {
        ASSERT_NE(p.BytePlane(i), nullptr);
        EXPECT_EQ(Bytes(p.BytePlane(i), p.BytePlane(i) + 24), Bytes(good.BytePlane(i), good.BytePlane(i) + 24));
    }
    ASSERT_NE(p.FloatPlane(kPhaseCode), nullptr);
    EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(p.FloatPlane(kPhaseCode)),
                    reinterpret_cast<const uint8_t*>(p.FloatPlane(kPhaseCode)) + 24),
              Bytes(good.BytePlane(kMaskPlane), good.BytePlane(kMaskPlane) + 24));
    EXPECT_TRUE(p.Modified());
}

TEST_F(PsmFile, ProjectWithoutPlanesSavesItsHeaderAndOpensAgain)
{
    TPhaseShiftMoire empty("empty");
    empty.SetModified(true);
    empty.SaveToFile(Path("empty.psm"));
    EXPECT_FALSE(empty.Modified());
    const Bytes file = ReadBytes(Path("empty.psm"));
    // With no planes the file is exactly the 344-byte header.
    ASSERT_EQ(file.size(), kPsmHeaderSize);
    Bytes expected(kPsmHeaderSize);
    EncodePsmHeader(empty.Header(), expected.data());
    EXPECT_EQ(file, expected);

    TPhaseShiftMoire p("current");
    p.LoadFromFile(Path("empty.psm"));
    EXPECT_EQ(p.Width(), 0);
    EXPECT_EQ(p.Pixels(), 0u);
    for (int i = 0; i < kBytePlaneCount; ++i) EXPECT_EQ(p.BytePlane(i), nullptr);
}

TEST_F(PsmFile, MissingFileOrDirectoryIsRefused)
{
    TPhaseShiftMoire p("current");
    Fill(p, 2, 2, {}, 1);
    const Snapshot before = Take(p);
    try {
        p.LoadFromFile(Path("absent.psm"));
        ADD_FAILURE() << "accepted";
    } catch (const EAppError& e) {
        // The message joins the quoted path with the system's error text.
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + Path("absent.psm") + "\": No such file or directory");
    }
    // A directory path is refused as well, and nothing in the project changes.
    EXPECT_THROW(p.LoadFromFile(dir_), EAppError);
    ExpectSame(before, Take(p));
}

TEST_F(PsmFile, NamedPipeIsRefusedAtOnce)
{
    TPhaseShiftMoire p("current");
    Fill(p, 2, 2, {kPhaseCode}, 3);
    const Snapshot before = Take(p);
    const std::string pipe = Path("pipe.psm");
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(pipe));
    // The load runs under the helper's deadline. An empty result means loading the pipe did not
    // return in time.
    const auto message = qsrf_test::ReadWithDeadline(pipe, [&]() -> std::string {
        try {
            p.LoadFromFile(pipe);
            return "accepted";
        } catch (const EAppError& e) {
            return e.what();
        }
    });
    ASSERT_TRUE(message.has_value()) << "loading a named pipe blocked";
    EXPECT_EQ(*message, "Cannot open file \"" + pipe + "\": it is a named pipe, not a regular file");
    ExpectSame(before, Take(p));
}

// ---- saving -----------------------------------------------------------------------------

TEST_F(PsmFile, SavingReplacesTheFileAndLeavesNoTemporaryFile)
{
    TPhaseShiftMoire p("p");
    Fill(p, 5, 5, {}, 1);
    WriteBytes(Path("target.psm"), Bytes(1000, 0x11));
    p.SaveToFile(Path("target.psm"));
    // 5 x 5 = 25 pixels times six byte planes gives 150 bytes. The older 1000-byte file is fully
    // replaced, not overwritten in place.
    EXPECT_EQ(ReadBytes(Path("target.psm")).size(), 344u + 150);
    EXPECT_EQ(Entries(), std::vector<std::string>{"target.psm"});
}

TEST_F(PsmFile, FailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    TPhaseShiftMoire p("p");
    // 64 x 64 = 4096 pixels. Six byte planes (24576 bytes) plus the phase (16384 bytes) plus the
    // header come to 41304 bytes, far past the 4096-byte limit.
    Fill(p, 64, 64, {kPhaseCode}, 1);
    const Bytes old(500, 0x22);
    WriteBytes(Path("keep.psm"), old);
    p.SetModified(true);

    // Files may grow to 4096 bytes only: the write of the 41 kB project fails half-way.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, exceeding the size limit makes the write fail with EFBIG ("File too
    // large") instead of ending the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        p.SaveToFile(Path("keep.psm"));
    } catch (const EAppError& e) {
        message = e.what();
    }
    // The limit and handler are restored before any expectation runs, so later tests and failure
    // output are not capped.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "Cannot write file \"" + Path("keep.psm") + "\": File too large");
    EXPECT_EQ(ReadBytes(Path("keep.psm")), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.psm"});
    // The failed save must not clear Modified, since nothing was stored.
    EXPECT_TRUE(p.Modified());
}

TEST_F(PsmFile, SaveErrorsAreReported)
{
    TPhaseShiftMoire p("p");
    Fill(p, 2, 2, {}, 1);
    // The parent directory does not exist, so the save cannot even start its file.
    EXPECT_THROW(p.SaveToFile(Path("no/such/dir.psm")), EAppError);
    // Renaming over a directory fails: the temporary file is removed again.
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
    EXPECT_THROW(p.SaveToFile(Path("sub")), EAppError);
    EXPECT_EQ(Entries(), std::vector<std::string>{"sub"});
    // The subdirectory is removed here because TearDown only removes plain entries.
    rmdir(Path("sub").c_str());
    EXPECT_TRUE(Entries().empty());
}

}  // namespace
