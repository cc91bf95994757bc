// Float map files (.flt) and the data exchange of float planes with .flt and .psm files.
#include "qt_environment.h"
#include "Floatimage.h"

#include "../fuzz/namedpipe.h"
#include "../fuzz/seeds.h"
#include "Apperror.h"
#include "Dataexchange.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Phaseshiftmoire.h"
#include "registry.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qtenv;

using Bytes = std::vector<uint8_t>;

// Reads the whole file through stream-buffer iterators. A file that cannot be opened yields an
// empty vector rather than an error, so a missing file simply compares unequal to any expected
// non-empty content.
Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream truncates any existing file first. This lets a test overwrite an earlier case's bytes
// at the same path, as the malformed-file loop does with bad.flt.
void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Appends v little-endian, lowest byte first. For example, 3 becomes 03 00 00 00, which is the
// width field of the golden file.
void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Copies the float's bits through memcpy so that tests compare patterns exactly. A float
// comparison would find a NaN unequal to itself and -0.0 equal to 0.0.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Builds a float from an exact bit pattern, for values that no literal can express, such as a NaN
// with a payload.
float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A .flt file image: header fields as given, then the values.
Bytes FltBytes(int32_t w, int32_t h, const std::vector<float>& values,
               const float scale[3] = nullptr, const uint8_t* reserved = nullptr)
{
    // The header is width and height as 32-bit little-endian integers, three float scale factors
    // (1.0 by default) and ten reserved bytes (zero by default): 4 + 4 + 12 + 10 = 30 bytes. The
    // values follow. The uint32_t casts keep the bits of negative sizes, so a header can announce
    // impossible dimensions.
    Bytes b;
    PutU32(b, uint32_t(w));
    PutU32(b, uint32_t(h));
    for (int i = 0; i < 3; ++i) PutU32(b, Bits(scale ? scale[i] : 1.0f));
    for (int i = 0; i < 10; ++i) b.push_back(reserved ? reserved[i] : 0);
    for (float v : values) PutU32(b, Bits(v));
    return b;
}

// Lists the names in a directory, leaving out "." and "..". A directory that cannot be opened
// gives an empty list. The tests compare this list only when it should hold a single file, so
// readdir's order never matters.
std::vector<std::string> DirEntries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Each test gets a fresh directory under /tmp and an in-memory registry backend, so neither files
// nor settings carry over between tests.
class FloatFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place and creates the directory, so the template must be
        // a writable array. If it fails, the fatal assertion stops SetUp.
        char tmpl[] = "/tmp/floatimage_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // Removes each top-level entry, then the emptied directory. The tests here create only
        // plain files and named pipes directly inside it.
        for (const std::string& n : DirEntries(dir_)) std::remove((dir_ + "/" + n).c_str());
        rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A project of w x h pixels holding the given float planes (code -> values).
    std::unique_ptr<TPhaseShiftMoire> Project(int w, int h, std::vector<std::pair<int, std::vector<float>>> planes)
    {
        // AllocBytePlanes fixes the size, so Pixels() is w * h, and each given vector is expected
        // to hold that many values. SetFloatPlane takes ownership of the freshly copied array.
        auto p = std::make_unique<TPhaseShiftMoire>("test");
        p->AllocBytePlanes(w, h);
        for (auto& [code, values] : planes) {
            std::unique_ptr<float[]> plane(new float[values.size()]);
            std::copy(values.begin(), values.end(), plane.get());
            p->SetFloatPlane(code, std::move(plane));
        }
        // The flag is cleared after the planes are installed so that a test can tell whether a
        // later load set it.
        p->SetModified(false);
        return p;
    }
    static std::vector<float> Plane(const TPhaseShiftMoire& p, int code)
    {
        // Copies Pixels() floats starting at the plane pointer, so tests call it only for codes
        // the project was given.
        const float* f = p.FloatPlane(code);
        return std::vector<float>(f, f + p.Pixels());
    }

    // The scoped backend is declared first, so it is constructed before dir_ and destroyed after
    // it. The process uses it in place of the real registry while the fixture lives.
    qsrf::registry::ScopedProcessBackend backend_{std::make_shared<qsrf::registry::MemoryBackend>()};
    std::string dir_;
};

// ---- the file format ----------------------------------------------------------------------

TEST_F(FloatFiles, ThreeByTwoPlaneGivesTheGolden54Bytes)
{
    // 3 x 2 pixels give 30 header bytes plus 6 * 4 value bytes = 54, the same size the dialog test
    // expects for its output.
    auto p = Project(3, 2, {{kPhaseCode, {1.0f, -2.0f, 0.5f, 0.0f, 3.0f, -0.25f}}});
    OutputFloatPlane(*p, kPhaseCode, Path("golden.flt"));
    const Bytes expected = {
        0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                          // 3 x 2
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F,  // 1.0 x 3
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // reserved
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F,  // 1 -2 0.5
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0xBE,  // 0 3 -0.25
    };
    // The scale factors come out as 1.0 and the reserved block as zeros because the project
    // supplies neither.
    EXPECT_EQ(ReadBytes(Path("golden.flt")), expected);
    // The plane stays with the project, unchanged.
    EXPECT_EQ(Plane(*p, kPhaseCode), (std::vector<float>{1.0f, -2.0f, 0.5f, 0.0f, 3.0f, -0.25f}));
}

TEST_F(FloatFiles, RoundTripIsBitExact)
{
    // Each pattern is one that a conversion through arithmetic could change. The loop below
    // therefore checks bits, not float equality.
    const std::vector<uint32_t> bits = {
        0x7FC12345u,   // a quiet NaN with a payload
        0x80000000u,   // -0.0
        0x00000001u,   // the smallest denormal
        0x7F800000u,   // +inf
        0xFF7FFFFFu,   // -max
        Bits(3.14159265f),
    };
    std::vector<float> values;
    for (uint32_t b : bits) values.push_back(FromBits(b));
    // A map built over an existing array borrows it: Data() is the vector's own storage, so values
    // must outlive out.
    TFloatImage out(values.data(), 2, 3);
    EXPECT_EQ(out.Ownership(), TFloatImage::kBorrowed);
    EXPECT_EQ(out.Data(), values.data());
    out.SaveToFile(Path("rt.flt"));
    // Keeps the written file as a fuzzing seed of kind "flt". None of the assertions depend on it.
    qsrf_fuzz::SaveFuzzSeed("flt", Path("rt.flt"));

    // A map made from a path owns what it read and takes the path as its name.
    TFloatImage in(Path("rt.flt"));
    EXPECT_EQ(in.Name(), Path("rt.flt"));
    EXPECT_EQ(in.Width(), 2);
    EXPECT_EQ(in.Height(), 3);
    EXPECT_EQ(in.Ownership(), TFloatImage::kLoaded);
    for (size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(Bits(in.Data()[i]), bits[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in.ScaleFactors()[i], 1.0f);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(in.Reserved()[i], 0);
    // 30 header bytes + 4 bytes for each of the 2 * 3 = 6 values = 54.
    EXPECT_EQ(ReadBytes(Path("rt.flt")).size(), 30u + 4 * 6);
}

TEST_F(FloatFiles, ScaleFactorsAndReservedBlockAreKeptAsStored)
{
    const float scale[3] = {2.0f, -3.5f, 1e-3f};
    const uint8_t reserved[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Uncommon scale factors and reserved bytes show that load-then-save carries the header
    // through rather than writing defaults. The byte-for-byte comparison of b.flt covers all three
    // factors and all ten bytes.
    const Bytes file = FltBytes(1, 2, {7.0f, 8.0f}, scale, reserved);
    WriteBytes(Path("a.flt"), file);
    TFloatImage map(Path("a.flt"));
    EXPECT_EQ(map.ScaleFactors()[1], -3.5f);
    EXPECT_EQ(map.Reserved()[9], 10);
    map.SaveToFile(Path("b.flt"));
    EXPECT_EQ(ReadBytes(Path("b.flt")), file);
    qsrf_fuzz::SaveFuzzSeed("flt", Path("b.flt"));
}

TEST_F(FloatFiles, NamedPipeIsRefusedAtOnceAndTheMapKeepsItsValues)
{
    // A good file is loaded first, so the test can check that a refused load leaves the earlier
    // name and data in place.
    WriteBytes(Path("good.flt"), FltBytes(2, 1, {5.0f, 6.0f}));
    TFloatImage map(Path("good.flt"));
    const std::string pipe = Path("pipe.flt");
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(pipe));
    // ErrorOf captures the thrown message. ReadWithDeadline returns nothing when the call blocked,
    // which the next assertion reports as blocking on the pipe.
    const auto message = qsrf_test::ReadWithDeadline(pipe, [&] { return ErrorOf([&] { map.LoadFromFile(pipe); }); });
    ASSERT_TRUE(message.has_value()) << "loading a named pipe blocked";
    EXPECT_EQ(*message, pipe + " is not a float data file: it is a named pipe, not a regular file");
    EXPECT_EQ(map.Name(), Path("good.flt"));
    EXPECT_EQ(map.Data()[1], 6.0f);
    // The constructor from a file reads through the same check.
    const auto made = qsrf_test::ReadWithDeadline(pipe, [&] { return ErrorOf([&] { TFloatImage other(pipe); }); });
    ASSERT_TRUE(made.has_value()) << "making a map from a named pipe blocked";
    EXPECT_EQ(*made, *message);
}

TEST_F(FloatFiles, MapMadeWithoutArrayOwnsZeros)
{
    // A null array with a size makes the map allocate and own 4 * 2 = 8 zeroed floats, and it
    // starts with an empty name.
    TFloatImage map(nullptr, 4, 2);
    EXPECT_EQ(map.Ownership(), TFloatImage::kAllocated);
    ASSERT_NE(map.Data(), nullptr);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(map.Data()[i], 0.0f);
    EXPECT_TRUE(map.Name().empty());
    // A zero width is accepted as a map of no values, while a negative height throws EAppError.
    EXPECT_EQ(TFloatImage(nullptr, 0, 2).Height(), 2);   // a map of no values
    EXPECT_THROW(TFloatImage(nullptr, 2, -1), EAppError);
}

TEST_F(FloatFiles, MalformedFilesAreRefusedAndTheMapKeepsItsValues)
{
    WriteBytes(Path("good.flt"), FltBytes(2, 1, {5.0f, 6.0f}));
    TFloatImage map(Path("good.flt"));

    // Each case pairs the file bytes with a fragment the error message must contain.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* says;
    };
    // A 2 x 2 map needs 30 + 16 = 46 bytes. Dropping the last byte leaves 45, which gives "holds
    // 45 bytes instead of 46".
    Bytes shortByOne = FltBytes(2, 2, {1, 2, 3, 4});
    shortByOne.pop_back();
    // The huge case checks only the start of its message, so the test does not depend on how the
    // expected size for 2147483647 x 2147483647 values is printed.
    const Case cases[] = {
        {"empty", {}, "shorter than its 30-byte header"},
        {"header only 29", Bytes(29, 0), "shorter than its 30-byte header"},
        {"height negative", FltBytes(2, -1, {}), "size 2 x -1 is not possible"},
        {"short by one", shortByOne, "holds 45 bytes instead of 46"},
        {"huge", FltBytes(0x7FFFFFFF, 0x7FFFFFFF, {}), "holds 30 bytes instead of"},
    };
    // Every case rewrites bad.flt. After each refusal, the size, a value and the name must still
    // be those of good.flt, and the message must name the path.
    for (const Case& c : cases) {
        const std::string path = Path("bad.flt");
        WriteBytes(path, c.bytes);
        const std::string message = ErrorOf([&] { map.LoadFromFile(path); });
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(path), std::string::npos) << c.name;
        EXPECT_EQ(map.Width(), 2) << c.name;
        EXPECT_EQ(map.Height(), 1) << c.name;
        EXPECT_EQ(map.Data()[1], 6.0f) << c.name;
        EXPECT_EQ(map.Name(), Path("good.flt")) << c.name;
    }
    // A missing file and a directory fail with different messages. Both are checked only by
    // fragment.
    EXPECT_NE(ErrorOf([&] { map.LoadFromFile(Path("missing.flt")); }).find("Cannot open the file"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { map.LoadFromFile(dir_); }).find("not a regular file"), std::string::npos);
}

TEST_F(FloatFiles, BytesAfterTheValuesAndAnEmptyMapAreReadAsTheyStand)
{
    // Bytes after the announced w * h values are ignored: the 2 x 2 map reads four values and
    // leaves out the fifth.
    Bytes longer = FltBytes(2, 2, {1, 2, 3, 4});
    longer.insert(longer.end(), {0x00, 0x00, 0x80, 0x3F});   // a fifth value, not announced
    WriteBytes(Path("long.flt"), longer);
    TFloatImage map(Path("long.flt"));
    EXPECT_EQ(map.Width(), 2);
    EXPECT_EQ(map.Height(), 2);
    EXPECT_EQ(std::vector<float>(map.Data(), map.Data() + 4), (std::vector<float>{1, 2, 3, 4}));

    // A width of 0 means no values, so a header-only file loads and still replaces the name.
    WriteBytes(Path("empty.flt"), FltBytes(0, 2, {}));
    map.LoadFromFile(Path("empty.flt"));
    EXPECT_EQ(map.Width(), 0);
    EXPECT_EQ(map.Height(), 2);
    EXPECT_EQ(map.Name(), Path("empty.flt"));
}

TEST_F(FloatFiles, SaveReplacesOnlyWithAWholeFileAndLeavesNoTemporary)
{
    // Saving over a 3-byte file leaves exactly the new 38-byte image. Afterwards the directory
    // holds only out.flt, so no temporary file stays beside the target.
    float v[2] = {1.0f, 2.0f};
    TFloatImage map(v, 2, 1);
    WriteBytes(Path("out.flt"), Bytes{1, 2, 3});
    map.SaveToFile(Path("out.flt"));
    EXPECT_EQ(ReadBytes(Path("out.flt")), FltBytes(2, 1, {1.0f, 2.0f}));
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"out.flt"});

    // When the target directory does not exist, the save fails with "Cannot create the file" and
    // the directory listing is unchanged.
    const std::string message = ErrorOf([&] { map.SaveToFile(Path("no/such/dir/x.flt")); });
    EXPECT_NE(message.find("Cannot create the file"), std::string::npos) << message;
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"out.flt"});
}

// ---- combining planes -----------------------------------------------------------------------

TEST(CombinePlane, TheThreeModesInSinglePrecision)
{
    // CombinePlane(dest, src, count, mode) writes into dest. In assign mode it copies bits; in
    // subtract and add mode it works in float.
    const float loaded[3] = {1.0f, FromBits(0x7FC00001u), 0.1f};
    float assign[3] = {9, 9, 9};
    CombinePlane(assign, loaded, 3, kLoadAssign);
    EXPECT_EQ(Bits(assign[1]), 0x7FC00001u);   // a bit copy, NaN payload and all
    EXPECT_EQ(assign[2], 0.1f);

    const float small[2] = {1.0f, 0.1f};
    // Near 1e8 the spacing between floats is 8, since 2^26 <= 1e8 < 2^27. Adding or subtracting 1
    // therefore cannot change 1e8.
    float sub[2] = {1.0e8f, 0.3f};
    CombinePlane(sub, small, 2, kLoadSubtract);
    EXPECT_EQ(sub[0], 1.0e8f);                  // 1e8 - 1 rounds back to 1e8 in float
    EXPECT_EQ(sub[1], 0.3f - 0.1f);
    float add[2] = {1.0e8f, 0.2f};
    CombinePlane(add, small, 2, kLoadAdd);
    EXPECT_EQ(add[0], 1.0e8f);
    EXPECT_EQ(add[1], 0.2f + 0.1f);
    // A mode of 3 is none of the three and is refused with EAppError.
    EXPECT_THROW(CombinePlane(add, small, 2, 3), EAppError);
}

TEST_F(FloatFiles, LoadingTheSamePlaneWithSubtractGivesZero)
{
    // Outputting a plane and loading it back with subtract gives exactly zero everywhere. The load
    // returns true and marks the project modified.
    auto p = Project(3, 2, {{kUnwrappedPhaseCode, {1.5f, -2.0f, 7.25f, 0.0f, 1e-3f, 99.0f}}});
    OutputFloatPlane(*p, kUnwrappedPhaseCode, Path("same.flt"));
    ASSERT_TRUE(LoadFloatPlane(*p, kUnwrappedPhaseCode, Path("same.flt"), kLoadSubtract));
    EXPECT_EQ(Plane(*p, kUnwrappedPhaseCode), std::vector<float>(6, 0.0f));
    EXPECT_TRUE(p->Modified());
    EXPECT_EQ(p->Header().FloatPresent[1], 1);
}

TEST_F(FloatFiles, AddAndAssignFromFlt)
{
    auto p = Project(2, 1, {{kConvertResultCode, {1.0f, 2.0f}}});
    // The upper-case extension .FLT is accepted like .flt.
    WriteBytes(Path("two.FLT"), FltBytes(2, 1, {10.0f, 20.0f}));
    ASSERT_TRUE(LoadFloatPlane(*p, kConvertResultCode, Path("two.FLT"), kLoadAdd));
    EXPECT_EQ(Plane(*p, kConvertResultCode), (std::vector<float>{11.0f, 22.0f}));
    ASSERT_TRUE(LoadFloatPlane(*p, kConvertResultCode, Path("two.FLT"), kLoadAssign));
    EXPECT_EQ(Plane(*p, kConvertResultCode), (std::vector<float>{10.0f, 20.0f}));
}

TEST_F(FloatFiles, SizeMismatchIsRefusedWithItsMessageAndNothingChanges)
{
    // 3 x 2 and 2 x 3 both hold 6 pixels, yet the load is refused. Width and height must each
    // match, not only the total.
    auto p = Project(3, 2, {{kPhaseCode, {1, 2, 3, 4, 5, 6}}});
    WriteBytes(Path("other.flt"), FltBytes(2, 3, {9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(ErrorOf([&] { LoadFloatPlane(*p, kPhaseCode, Path("other.flt"), kLoadAssign); }),
              "Data having the same dimensions can be loaded");
    EXPECT_EQ(Plane(*p, kPhaseCode), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(p->Modified());
}

TEST_F(FloatFiles, MalformedFltLeavesPlaneAndModifiedFlagUntouched)
{
    auto p = Project(2, 1, {{kPhaseCode, {1, 2}}});
    // A 2 x 1 file needs 30 + 8 = 38 bytes. Cutting 2 leaves 36, which gives "instead of 38".
    Bytes bad = FltBytes(2, 1, {5, 6});
    bad.resize(bad.size() - 2);
    WriteBytes(Path("bad.flt"), bad);
    const std::string message = ErrorOf([&] { LoadFloatPlane(*p, kPhaseCode, Path("bad.flt"), kLoadAssign); });
    EXPECT_NE(message.find("instead of 38"), std::string::npos) << message;
    EXPECT_EQ(Plane(*p, kPhaseCode), (std::vector<float>{1, 2}));
    EXPECT_FALSE(p->Modified());
}

TEST_F(FloatFiles, OtherExtensionsChangeNothing)
{
    auto p = Project(2, 1, {{kPhaseCode, {1, 2}}});
    // An unknown extension returns false without an error and touches nothing. A file named just
    // "flt" also returns false, so its name alone does not make it a float file.
    WriteBytes(Path("data.txt"), FltBytes(2, 1, {5, 6}));
    EXPECT_FALSE(LoadFloatPlane(*p, kPhaseCode, Path("data.txt"), kLoadAssign));
    EXPECT_FALSE(LoadFloatPlane(*p, kPhaseCode, Path("flt"), kLoadAssign));
    EXPECT_EQ(Plane(*p, kPhaseCode), (std::vector<float>{1, 2}));
    EXPECT_FALSE(p->Modified());
}

TEST_F(FloatFiles, PlaneOfAnotherProjectFile)
{
    // A .psm source supplies the plane with the same code: 10 - 1, 10 - 2, 10 - 3, 10 - 4 gives 9,
    // 8, 7, 6.
    auto source = Project(2, 2, {{kPhaseCode, {0, 0, 0, 0}}, {kUnwrappedPhaseCode, {1, 2, 3, 4}}});
    source->SaveToFile(Path("source.psm"));
    auto p = Project(2, 2, {{kPhaseCode, {0, 0, 0, 0}}, {kUnwrappedPhaseCode, {10, 10, 10, 10}}});

    ASSERT_TRUE(LoadFloatPlane(*p, kUnwrappedPhaseCode, Path("source.psm"), kLoadSubtract));
    EXPECT_EQ(Plane(*p, kUnwrappedPhaseCode), (std::vector<float>{9, 8, 7, 6}));
    EXPECT_TRUE(p->Modified());
    EXPECT_EQ(p->Name(), "test");   // the current project keeps its name

    // The source lacks Convert Result: refused, nothing read.
    auto q = Project(2, 2, {{kPhaseCode, {0, 0, 0, 0}}, {kConvertResultCode, {5, 5, 5, 5}}});
    const std::string message = ErrorOf([&] { LoadFloatPlane(*q, kConvertResultCode, Path("source.psm"), kLoadAdd); });
    EXPECT_EQ(message, "The project file " + Path("source.psm") + " holds no Convert Result data: nothing was loaded");
    EXPECT_EQ(Plane(*q, kConvertResultCode), std::vector<float>(4, 5.0f));
    EXPECT_FALSE(q->Modified());

    // A project file of another size.
    auto r = Project(4, 1, {{kUnwrappedPhaseCode, {0, 0, 0, 0}}});
    EXPECT_EQ(ErrorOf([&] { LoadFloatPlane(*r, kUnwrappedPhaseCode, Path("source.psm"), kLoadAdd); }),
              "Data having the same dimensions can be loaded");
}

TEST_F(FloatFiles, CurrentProjectWithoutThePlaneIsRefused)
{
    // Both checks on the current project come before any file access. The refused output never
    // creates y.flt, so only x.flt is listed.
    auto p = Project(2, 1, {{kPhaseCode, {1, 2}}});
    WriteBytes(Path("x.flt"), FltBytes(2, 1, {5, 6}));
    EXPECT_EQ(ErrorOf([&] { LoadFloatPlane(*p, kConvertResultCode, Path("x.flt"), kLoadAssign); }),
              "The current project has no Convert Result data to combine with");
    EXPECT_EQ(ErrorOf([&] { OutputFloatPlane(*p, kUnwrappedPhaseCode, Path("y.flt")); }),
              "The current project has no Unwrapped Phase data to output");
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"x.flt"});
}

// ---- the dialog -----------------------------------------------------------------------------

TEST_F(FloatFiles, DialogDisablesAbsentPlanesAndRunsItsFileDialogs)
{
    // While scoped is alive, the form's dialogs go to the scripted object. It answers each file
    // dialog from the queued answers and records every request.
    TScriptedDialogs dialogs;
    ScopedDialogs scoped(&dialogs);
    auto p = Project(3, 2, {{kPhaseCode, {1, 2, 3, 4, 5, 6}}, {kConvertResultCode, {0, 0, 0, 0, 0, 0}}});
    TDataExchangeForm form;
    EXPECT_EQ(form.windowTitle(), "Data Exchange");
    // SetProject enables only the radio buttons of planes the project holds, and the phase button
    // ends up checked.
    form.SetProject(p.get());
    EXPECT_TRUE(form.PhaseRadioButton->isEnabled());
    EXPECT_FALSE(form.UnwrappedPhaseRadioButton->isEnabled());
    EXPECT_TRUE(form.ConvertResultRadioButton->isEnabled());
    EXPECT_TRUE(form.PhaseRadioButton->isChecked());
    EXPECT_EQ(form.ChosenCode(), kPhaseCode);

    // The phase plane of 3 x 2 gives the 54-byte file.
    dialogs.AnswerFile(QString::fromStdString(Path("out.flt")));
    form.OutputBitBtnClick();
    EXPECT_EQ(ReadBytes(Path("out.flt")).size(), 54u);

    // out.flt holds the phase values 1 to 6. Adding them to the all-zero Convert Result plane
    // gives 1 to 6.
    form.ConvertResultRadioButton->setChecked(true);
    EXPECT_EQ(form.ChosenCode(), kConvertResultCode);
    dialogs.AnswerFile(QString::fromStdString(Path("out.flt")));
    form.LoadingOperationRadioGroup->SetItemIndex(kLoadAdd);
    form.LoadBitBtnClick();
    EXPECT_EQ(Plane(*p, kConvertResultCode), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // Cancel changes nothing.
    p->SetModified(false);
    form.LoadBitBtnClick();
    EXPECT_FALSE(p->Modified());

    // There are three requests: the output save, the load, and the cancelled load. Save requests
    // use the .flt filter at index 1. Load requests list .psm first but preselect .flt at index 2.
    const auto requests = dialogs.FileRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].Save);
    EXPECT_EQ(requests[0].Filter, "Float Data File(*.flt)|*.flt|All Files(*.*)|*.*");
    EXPECT_EQ(requests[0].FilterIndex, 1);
    EXPECT_TRUE(requests[0].FileName.isEmpty());
    EXPECT_FALSE(requests[1].Save);
    EXPECT_EQ(requests[1].Filter, "PhaseShift File(*.psm)|*.psm|Float Data File(*.flt)|*.flt|All Files(*.*)|*.*");
    EXPECT_EQ(requests[1].FilterIndex, 2);
}

TEST_F(FloatFiles, DialogSizeMismatchRaisesOutOfLoad)
{
    TScriptedDialogs dialogs;
    ScopedDialogs scoped(&dialogs);
    auto p = Project(3, 2, {{kPhaseCode, {1, 2, 3, 4, 5, 6}}});
    WriteBytes(Path("small.flt"), FltBytes(1, 1, {9}));
    TDataExchangeForm form;
    form.SetProject(p.get());
    dialogs.AnswerFile(QString::fromStdString(Path("small.flt")));
    // The size error propagates out of the button handler instead of being shown and swallowed by
    // the form.
    EXPECT_EQ(ErrorOf([&] { form.LoadBitBtnClick(); }), "Data having the same dimensions can be loaded");
    EXPECT_EQ(Plane(*p, kPhaseCode), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(p->Modified());
}

}  // namespace
