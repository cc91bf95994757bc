// Height conversion of the unwrapped phase and the capture sequence of a new project.
#include "Converttoz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Apperror.h"
#include "Phaseshiftmoire.h"
#include "registry.h"

namespace {

uint32_t Bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TConvertGeometry GoldenGeometry()
{
    TConvertGeometry g;
    g.Zc = 400;
    g.Zcf = 300;
    g.Theta = 0.5f;
    g.Lp = 600;
    g.Lpf = 200;
    g.PixelX = 0.1f;
    g.PixelY = 7;   // does not enter the formula
    g.GratingFrequency = 10;
    g.X0 = 1;
    g.Y0 = 0;
    return g;
}

// ---- the formula ------------------------------------------------------------------------

TEST(ConvertPhaseToHeight, Float32GoldenBitForBit)
{
    // Values worked out independently with every named term rounded to float32.
    std::vector<float> map = {1.5f, 0.25f, -2.0f, 3.0f};
    ConvertPhaseToHeight(4, 1, GoldenGeometry(), map.data());
    EXPECT_EQ(Bits(map[0]), 0xbe83b1ecu);
    EXPECT_EQ(Bits(map[1]), 0x0u);          // the reference pixel: phase 0, height +0
    EXPECT_EQ(Bits(map[2]), 0x3e2156cdu);
    EXPECT_EQ(Bits(map[3]), 0x3f84dc14u);
    EXPECT_FLOAT_EQ(map[3], 1.037966251373291f);
}

TEST(ConvertPhaseToHeight, RowsAndPixelYDoNotEnter)
{
    TConvertGeometry g = GoldenGeometry();
    std::vector<float> two = {1.5f, 0.25f, -2.0f, 3.0f, 1.5f, 0.25f, -2.0f, 3.0f};
    ConvertPhaseToHeight(4, 2, g, two.data());
    g.PixelY = 0.001f;
    std::vector<float> other = {1.5f, 0.25f, -2.0f, 3.0f, 1.5f, 0.25f, -2.0f, 3.0f};
    ConvertPhaseToHeight(4, 2, g, other.data());
    // Both rows of both maps are the one-row golden values.
    const uint32_t golden[4] = {0xbe83b1ecu, 0x0u, 0x3e2156cdu, 0x3f84dc14u};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Bits(two[i]), golden[i % 4]) << i;
        EXPECT_EQ(Bits(other[i]), golden[i % 4]) << i;
    }
}

TEST(ConvertPhaseToHeight, ReferencePixelOutsideTheMapIsRefusedUnchanged)
{
    for (auto [x0, y0] : {std::pair{4, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -3}}) {
        TConvertGeometry g = GoldenGeometry();
        g.X0 = x0;
        g.Y0 = y0;
        std::vector<float> map = {1, 2, 3, 4};
        try {
            ConvertPhaseToHeight(4, 1, g, map.data());
            FAIL() << "accepted (" << x0 << ", " << y0 << ")";
        } catch (const EAppError& e) {
            EXPECT_NE(e.Message().find("outside"), std::string::npos) << e.Message();
        }
        EXPECT_EQ(map, (std::vector<float>{1, 2, 3, 4}));
    }
}

TEST(ConvertPhaseToHeight, ZeroGratingFrequencyIsRefused)
{
    TConvertGeometry g = GoldenGeometry();
    g.GratingFrequency = 0;
    std::vector<float> map = {1, 2, 3, 4};
    EXPECT_THROW(ConvertPhaseToHeight(4, 1, g, map.data()), EAppError);
    EXPECT_EQ(map[0], 1.0f);
}

TEST(ConvertPhaseToHeight, ZeroDenominatorGivesZeroNotInfinity)
{
    // Theta 0, Zcf 0: T1 = Zc*X, T3 = -0; at X = 0 the denominator is 0.
    TConvertGeometry g;
    g.Zc = 1; g.Zcf = 0; g.Theta = 0; g.Lp = 1; g.Lpf = 1; g.PixelX = 1; g.GratingFrequency = 1;
    std::vector<float> map = {0.0f, 0.0f};
    ConvertPhaseToHeight(2, 1, g, map.data());
    EXPECT_EQ(map[0], 0.0f);
}

// A zero or overflowing divisor, or a value that is not a number, is refused: no height is
// left NaN or infinite, and the map stays as it was.
struct BadGeometry {
    const char* name;
    void (*change)(TConvertGeometry&);
    const char* message;   // part of the refusal
};

void PrintTo(const BadGeometry& b, std::ostream* os) { *os << b.name; }

class ConvertGuards : public ::testing::TestWithParam<BadGeometry> {};

TEST_P(ConvertGuards, RefuseWithTheMapUnchanged)
{
    TConvertGeometry g = GoldenGeometry();
    GetParam().change(g);
    std::vector<float> map = {1.5f, 0.25f, -2.0f, 3.0f};
    try {
        ConvertPhaseToHeight(4, 1, g, map.data());
        FAIL() << "converted";
    } catch (const EAppError& e) {
        EXPECT_NE(e.Message().find(GetParam().message), std::string::npos) << e.Message();
    }
    EXPECT_EQ(map, (std::vector<float>{1.5f, 0.25f, -2.0f, 3.0f}));
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, ConvertGuards,
    ::testing::Values(
        BadGeometry{"FrequencyInfinite", [](TConvertGeometry& g) { g.GratingFrequency = INFINITY; },
                    "The projection grating frequency of the conversion is inf"},
        BadGeometry{"TwoPiFOverflows", [](TConvertGeometry& g) { g.GratingFrequency = 1e38f; },
                    "is too large: the height conversion divides by 2 pi times it"},
        BadGeometry{"ZcNotANumber", [](TConvertGeometry& g) { g.Zc = NAN; }, "The Zc of the conversion is nan"},
        BadGeometry{"ThetaInfinite", [](TConvertGeometry& g) { g.Theta = -INFINITY; },
                    "The Theta of the conversion is -inf"},
        BadGeometry{"DenominatorOverflows", [](TConvertGeometry& g) { g.Zc = 1e30f; g.Zcf = 1e30f; },
                    "is beyond the range of numbers"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the project's conversion ----------------------------------------------------------

class Convert : public ::testing::Test {
protected:
    qsrf::registry::ScopedProcessBackend backend_{std::make_shared<qsrf::registry::MemoryBackend>()};

    std::unique_ptr<TPhaseShiftMoire> MakeProject()
    {
        auto p = std::make_unique<TPhaseShiftMoire>("P");
        p->AllocBytePlanes(4, 1);
        TPsmHeader& h = p->Header();
        h.Zc = 400; h.Zcf = 300; h.Theta = 0.5; h.Lp = 600; h.Lpf = 200;
        h.PixelX = 0.1; h.PixelY = 7; h.GratingFrequency = 10; h.X0 = 1; h.Y0 = 0;
        return p;
    }
    static void SetUnwrapped(TPhaseShiftMoire& p, std::vector<float> v)
    {
        std::unique_ptr<float[]> plane(new float[v.size()]);
        std::memcpy(plane.get(), v.data(), v.size() * sizeof(float));
        p.SetFloatPlane(kUnwrappedPhaseCode, std::move(plane));
    }
    // The text the project's conversion is refused with; a conversion that goes through
    // fails the test.
    static std::string Refusal(TPhaseShiftMoire& p)
    {
        try {
            ConvertToZ(p);
        } catch (const EAppError& e) {
            return e.Message();
        }
        ADD_FAILURE() << "converted";
        return {};
    }
};

TEST_F(Convert, WithoutUnwrappedPhaseAsksForIt)
{
    auto p = MakeProject();
    EXPECT_EQ(Refusal(*p), "Unwrap the phase First!");
    EXPECT_EQ(p->FloatPlane(kConvertResultCode), nullptr);
}

TEST_F(Convert, MaskedPixelsBecomeZeroAndPhaseStays)
{
    auto p = MakeProject();
    SetUnwrapped(*p, {1.5f, 0.25f, -2.0f, 3.0f});
    p->BytePlane(kMaskPlane)[2] = 255;
    ConvertToZ(*p);
    const float* z = p->FloatPlane(kConvertResultCode);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(Bits(z[0]), 0xbe83b1ecu);
    EXPECT_EQ(z[1], 0.0f);
    EXPECT_EQ(z[2], 0.0f);
    EXPECT_EQ(Bits(z[3]), 0x3f84dc14u);
    EXPECT_EQ(p->Header().FloatPresent[2], 1);
    // The unwrapped phase is copied, not converted in place.
    EXPECT_EQ(p->FloatPlane(kUnwrappedPhaseCode)[0], 1.5f);
}

TEST_F(Convert, ProjectWithoutMaskTreatsEveryPixelAsValid)
{
    auto p = MakeProject();
    SetUnwrapped(*p, {1.5f, 0.25f, -2.0f, 3.0f});
    // A project as loaded from a file holding no mask plane: the saved file with its mask
    // presence byte cleared and the mask bytes taken out.
    const std::string path = ::testing::TempDir() + "nomask.psm";
    p->SaveToFile(path);
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(bytes[0x04 + kMaskPlane], 1);
    bytes[0x04 + kMaskPlane] = 0;
    const size_t maskAt = kPsmHeaderSize + 5 * p->Pixels();
    bytes.erase(bytes.begin() + maskAt, bytes.begin() + maskAt + p->Pixels());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    TPhaseShiftMoire loaded("L");
    loaded.LoadFromFile(path);
    ASSERT_EQ(loaded.BytePlane(kMaskPlane), nullptr);
    ConvertToZ(loaded);
    EXPECT_EQ(Bits(loaded.FloatPlane(kConvertResultCode)[2]), 0x3e2156cdu);
}

TEST_F(Convert, RefusedConversionKeepsTheOldResult)
{
    auto p = MakeProject();
    SetUnwrapped(*p, {1.5f, 0.25f, -2.0f, 3.0f});
    ConvertToZ(*p);
    const float before = p->FloatPlane(kConvertResultCode)[3];
    p->Header().X0 = 9;
    EXPECT_THROW(ConvertToZ(*p), EAppError);
    ASSERT_NE(p->FloatPlane(kConvertResultCode), nullptr);
    EXPECT_EQ(p->FloatPlane(kConvertResultCode)[3], before);
}

// Every height is relative to the reference pixel: when its phase is not measured (masked by
// the threshold or marked by the unwrapping) there is no height to give, and the result the
// project held stays.
TEST_F(Convert, InvalidReferencePixelIsReportedAndNothingConverted)
{
    auto p = MakeProject();
    SetUnwrapped(*p, {1.5f, 0.25f, -2.0f, 3.0f});
    ConvertToZ(*p);
    const std::vector<float> before(p->FloatPlane(kConvertResultCode), p->FloatPlane(kConvertResultCode) + 4);
    for (uint8_t invalid : {uint8_t(255), uint8_t(1)}) {
        p->BytePlane(kMaskPlane)[1] = invalid;   // (X0, Y0) = (1, 0)
        EXPECT_EQ(Refusal(*p), "The reference pixel (X0, Y0) = (1, 0) is invalid in the mask: its phase is not "
                               "measured, so no height can be given relative to it. Nothing was converted. Choose a "
                               "reference pixel X0, Y0 that the mask keeps under \"Current Project File Info\".");
        EXPECT_TRUE(std::equal(before.begin(), before.end(), p->FloatPlane(kConvertResultCode)));
    }
}

// Header values beyond the float range are named with the window that edits them.
TEST_F(Convert, HeaderValueBeyondTheFloatRangeNamesItsField)
{
    auto p = MakeProject();
    SetUnwrapped(*p, {1.5f, 0.25f, -2.0f, 3.0f});
    p->Header().Lpf = 1e300;
    EXPECT_EQ(Refusal(*p), "The Lpf of this project is 1e+300: the height conversion cannot take it (it must "
                           "be a finite number within the float range). Set it under \"Current Project File "
                           "Info\".");
    EXPECT_EQ(p->FloatPlane(kConvertResultCode), nullptr);
}

// A mask that leaves nothing valid (the automatic threshold on an evenly lit object): the
// refusal says what the operator can do, through windows they can reach.
TEST_F(Convert, AMaskOfNoValidPixelNamesTheRemedy)
{
    auto p = MakeProject();
    SetUnwrapped(*p, {1.5f, 0.25f, -2.0f, 3.0f});
    std::memset(p->BytePlane(kObjectPlane), 100, 4);
    p->Header().ThresholdAuto = 1;
    p->ComputeMask();
    const std::string message = Refusal(*p);
    EXPECT_NE(message.find("The mask leaves no pixel valid (mask threshold 100, the Object image's mean): "
                           "uncheck \"Automatic Mask Threshold\", set a lower mask threshold under "
                           "\"Current Project File Info\", take the Object image back with \"Update\" "
                           "of \"Raw Data\", then unwrap again."),
              std::string::npos)
        << message;
}

TEST_F(Convert, ZeroGratingFrequencyOfTheProjectNamesItsDialog)
{
    auto p = MakeProject();
    SetUnwrapped(*p, {1.5f, 0.25f, -2.0f, 3.0f});
    p->Header().GratingFrequency = 0;
    EXPECT_EQ(Refusal(*p), "The projection grating frequency of this project is 0 lines/mm: the height "
                           "conversion divides by it. Set it under \"Current Project File Info\".");
    EXPECT_EQ(p->FloatPlane(kConvertResultCode), nullptr);
}

}  // namespace
