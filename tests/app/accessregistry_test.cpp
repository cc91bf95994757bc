// The settings store: defaults of every group on an empty store, the derived geometry,
// read-modify-write of the axis values, the float32 angle, mistyped values and refusals.

#include "Accessregistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include "registry.h"

using qsrf::registry::MemoryBackend;
using qsrf::registry::Registry;
using qsrf::registry::ScopedProcessBackend;

namespace {

// Root key of every settings group; the helpers below append a group name such as
// "PSM\\ControlPara" to it. It must equal kSettingsRootKey, which the first test checks, or the
// raw lookups here would look in the wrong place.
const std::string kRoot = "Software\\Kestrove NT\\Qsrf\\0.01\\";

class SettingsTest : public ::testing::Test {
protected:
    // Each test gets a new, empty in-memory store. The field is declared before scope because
    // members are built in declaration order, so it exists by the time scope receives it.
    std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();
    // Makes backend the store behind the free Read/Write functions for the life of the fixture, so
    // each test starts empty and no test sees another's values.
    ScopedProcessBackend scope{backend};

    // A registry object on the group, for looking at or planting raw values.
    std::unique_ptr<Registry> Group(const std::string& group, bool create = true)
    {
        // A separate Registry on the same backend, so tests can inspect or plant raw values
        // without going through the settings functions.
        auto reg = std::make_unique<Registry>(backend);
        // With create false, a missing group makes OpenKey fail and the helper gives nullptr; the
        // tests use ASSERT_TRUE on that result as an existence check. The default create true
        // makes an empty group, which the missing-value tests depend on.
        if (!reg->OpenKey(kRoot + group, create))
            return nullptr;
        return reg;
    }
    // KeyExists only looks at the key and does not create it, so this can prove that a read left
    // no group behind.
    bool GroupExists(const std::string& group) { return Registry(backend).KeyExists(kRoot + group); }

    // Runs f, which must raise EAppError, and gives its message.
    template <class F>
    std::string ErrorOf(F&& f)
    {
        // Only EAppError is caught. Any other exception leaves the lambda and gtest reports it as
        // a failure of the test.
        try {
            f();
        } catch (const EAppError& e) {
            return e.what();
        }
        // If f returns normally, this records a non-fatal failure. The empty string it returns
        // then also fails any EXPECT_EQ on the message.
        ADD_FAILURE() << "no EAppError raised";
        return std::string();
    }
};

// ---- defaults on an empty store ---------------------------------------------------------

TEST_F(SettingsTest, KeyRootIsTheProgramsKey)
{
    EXPECT_STREQ(kSettingsRootKey, "Software\\Kestrove NT\\Qsrf\\0.01\\");
}

TEST_F(SettingsTest, EmptyStoreGivesBoardTypeZero)
{
    // Zero comes from the default, not from the store: the next check shows that the read did not
    // create the "Quorvel" group.
    EXPECT_EQ(ReadBoardType(), 0);
    EXPECT_FALSE(GroupExists("Quorvel"));
}

TEST_F(SettingsTest, EmptyStoreGivesAxisDefaultsForEveryAxis)
{
    // Axes 1 to 4 each get the same seven defaults. Both the struct-returning and the single-value
    // reads are checked.
    for (int axis = 1; axis <= 4; ++axis) {
        const TAxisParameters p = ReadAxisParameters(axis);
        EXPECT_EQ(p.HomePos, 0.5);
        EXPECT_EQ(p.Start, 0.0);
        EXPECT_EQ(p.End, 1.0);
        EXPECT_EQ(p.Step, 1.0);
        EXPECT_EQ(p.CountPerUm, 16.89110196616);
        EXPECT_EQ(p.CurrentPos, 0.5);
        EXPECT_TRUE(p.Direction);
        EXPECT_EQ(ReadAxisHomePos(axis), 0.5);
        EXPECT_EQ(ReadAxisCurrentPos(axis), 0.5);
    }
    // Every out-parameter starts away from its default (s at 9, where the default is 0.0; dir
    // false, where the default is true), so each check proves the overload wrote it.
    double h = 0, s = 9, e = 0, st = 0, c = 0, cur = 0;
    bool dir = false;
    ReadAxisParameters(2, h, s, e, st, c, cur, dir);
    EXPECT_EQ(h, 0.5);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(e, 1.0);
    EXPECT_EQ(st, 1.0);
    EXPECT_EQ(c, 16.89110196616);
    EXPECT_EQ(cur, 0.5);
    EXPECT_TRUE(dir);
    EXPECT_FALSE(GroupExists("PI"));
}

TEST_F(SettingsTest, EmptyStoreGivesControlParaDefaults)
{
    const TControlPara p = ReadControlPara();
    EXPECT_EQ(p.PhaseShiftAxis, 1);
    EXPECT_EQ(p.PreMoveDisplace, 200.0);
    EXPECT_EQ(p.WaitingTime, 500);
    // 0x20000000 is the default for both channel fields; the round-trip test later checks that the
    // sign bit also survives.
    EXPECT_EQ(p.PhaseShiftMoireChannel, 0x20000000);
    EXPECT_EQ(p.ViewObjectChannel, 0x20000000);
    EXPECT_EQ(p.ProjectGratingFrequency, 10.0);
    EXPECT_EQ(p.PhaseShiftingMethod, 2222);
    // Compared as float: the field is a 32-bit float, and 0.2f is the value it must hold.
    EXPECT_EQ(p.PhaseShiftingAngle, 0.2f);
    EXPECT_EQ(ReadPhaseShiftMethod(), 2222);
    EXPECT_FALSE(GroupExists("PSM\\ControlPara"));
}

TEST_F(SettingsTest, EmptyStoreGivesComputeParaDefaults)
{
    const TComputePara p = ReadComputePara();
    EXPECT_EQ(p.StartX, 0);
    EXPECT_EQ(p.StartY, 0);
    EXPECT_TRUE(p.StartPointAuto);
    EXPECT_EQ(p.UnwrapMethod, 1);
    EXPECT_EQ(p.Threshold, 128);
    EXPECT_TRUE(p.ThresholdAuto);
}

TEST_F(SettingsTest, EmptyStoreGivesConvertParaDefaults)
{
    const TConvertPara p = ReadConvertPara();
    EXPECT_EQ(p.RulerV, 0.0);
    EXPECT_EQ(p.RulerP, 0.0);
    EXPECT_EQ(p.PIView, 3);
    EXPECT_EQ(p.PIProject, 2);
    EXPECT_EQ(p.Zc0, 10.0);
    EXPECT_EQ(p.Zcf0, 1.0);
    EXPECT_EQ(p.Theta, 0.7854);
    EXPECT_EQ(p.Lp0, 10.0);
    EXPECT_EQ(p.Lpf0, 1.0);
    EXPECT_EQ(p.X0, 0);
    EXPECT_EQ(p.Y0, 0);
    EXPECT_EQ(p.PixelX, 0.006);
    EXPECT_EQ(p.PixelY, 0.006);
    EXPECT_EQ(p.ReferenceGratingFrequency, 10.0);
    EXPECT_EQ(p.ProjectGratingFrequency, 10.0);
}

TEST_F(SettingsTest, EmptyStoreGivesThicknessCoordAndLensDefaults)
{
    EXPECT_EQ(ReadGratingThickness(), 0.1);
    const TCoordTransfer c = ReadCoordTransfer();
    EXPECT_EQ(c.OriginX, 0.0);
    EXPECT_EQ(c.OriginY, 0.0);
    EXPECT_EQ(c.OriginZ, 0.0);
    const TLensParameters l = ReadLensParameters();
    EXPECT_EQ(l.ProjectingLensF, 10.0);
    EXPECT_EQ(l.ViewLensF, 10.0);
}

TEST_F(SettingsTest, ReadsCreateNoGroups)
{
    // Calls every read, including the derived ReadGeometry. Afterwards not even the top key
    // "Software" exists, so no read creates a key on an empty store.
    ReadBoardType();
    ReadAxisParameters(1);
    ReadControlPara();
    ReadComputePara();
    ReadConvertPara();
    ReadGeometry();
    ReadGratingThickness();
    ReadCoordTransfer();
    ReadLensParameters();
    EXPECT_FALSE(Registry(backend).KeyExists("Software"));
}

TEST_F(SettingsTest, LastPathDefaultsToTheCurrentDirectoryAndIsWrittenBack)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // ReadLastPath is the one read that writes: on an empty store it returns the working directory
    // and stores it as "last" in the "Path" group, as the following lines show.
    EXPECT_EQ(ReadLastPath(), cwd);
    auto reg = Group("Path", false);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->ReadString("last"), cwd);

    WriteLastPath("/data/measurements");
    EXPECT_EQ(ReadLastPath(), "/data/measurements");
}

TEST_F(SettingsTest, LastPathMissingInAnExistingGroupReadsEmpty)
{
    // Creates an empty "Path" group. A missing "last" in an existing group reads as "". The other
    // groups raise in this case (see AValueMissingInAnExistingGroupRaisesInsteadOfADefault).
    Group("Path");
    EXPECT_EQ(ReadLastPath(), "");
}

// ---- round trips ------------------------------------------------------------------------

TEST_F(SettingsTest, EveryGroupReadsBackWhatWasWritten)
{
    WriteBoardType(5);
    EXPECT_EQ(ReadBoardType(), 5);

    TControlPara c;
    c.PhaseShiftAxis = 4;
    c.PreMoveDisplace = 150.5;
    c.WaitingTime = 750;
    // 0x80000000 as int32_t is the most negative value. It is compared back through uint32_t to
    // show that the full 32-bit pattern, sign bit included, comes back unchanged.
    c.PhaseShiftMoireChannel = static_cast<int32_t>(0x80000000u);
    c.ViewObjectChannel = 0x1000000;
    c.ProjectGratingFrequency = 12.5;
    c.PhaseShiftingMethod = 1111;
    c.PhaseShiftingAngle = 0.25f;
    WriteControlPara(c);
    const TControlPara c2 = ReadControlPara();
    EXPECT_EQ(c2.PhaseShiftAxis, 4);
    EXPECT_EQ(c2.PreMoveDisplace, 150.5);
    EXPECT_EQ(c2.WaitingTime, 750);
    EXPECT_EQ(static_cast<uint32_t>(c2.PhaseShiftMoireChannel), 0x80000000u);
    EXPECT_EQ(c2.ViewObjectChannel, 0x1000000);
    EXPECT_EQ(c2.ProjectGratingFrequency, 12.5);
    EXPECT_EQ(c2.PhaseShiftingMethod, 1111);
    EXPECT_EQ(c2.PhaseShiftingAngle, 0.25f);
    EXPECT_EQ(ReadPhaseShiftMethod(), 1111);

    // Aggregate initialisation in field order: StartX 11, StartY 22, StartPointAuto false,
    // UnwrapMethod 0, Threshold 99, ThresholdAuto false, as the checks below read them.
    TComputePara k{11, 22, false, 0, 99, false};
    WriteComputePara(k);
    const TComputePara k2 = ReadComputePara();
    EXPECT_EQ(k2.StartX, 11);
    EXPECT_EQ(k2.StartY, 22);
    EXPECT_FALSE(k2.StartPointAuto);
    EXPECT_EQ(k2.UnwrapMethod, 0);
    EXPECT_EQ(k2.Threshold, 99);
    EXPECT_FALSE(k2.ThresholdAuto);

    WriteGratingThickness(0.25);
    EXPECT_EQ(ReadGratingThickness(), 0.25);
    // Braced values go to OriginX, OriginY and OriginZ in that order.
    WriteCoordTransfer({1.5, -2.5, 3.25});
    const TCoordTransfer t = ReadCoordTransfer();
    EXPECT_EQ(t.OriginX, 1.5);
    EXPECT_EQ(t.OriginY, -2.5);
    EXPECT_EQ(t.OriginZ, 3.25);
    // ProjectingLensF 2.0, then ViewLensF 3.0.
    WriteLensParameters({2.0, 3.0});
    const TLensParameters l = ReadLensParameters();
    EXPECT_EQ(l.ProjectingLensF, 2.0);
    EXPECT_EQ(l.ViewLensF, 3.0);
}

TEST_F(SettingsTest, ValuesAreStoredUnderTheirNamesWithTheirTypes)
{
    // A value-initialised TComputePara carries the same numbers as an empty store, as the 1 and
    // 128 read back show.
    WriteComputePara(TComputePara{});
    auto reg = Group("PSM\\ComputePara", false);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->ReadInteger("Start X"), 0);
    EXPECT_EQ(reg->ReadInteger("StartPoint Auto"), 1);   // a bool is an integer 0 or 1
    EXPECT_EQ(reg->ReadInteger("Threshold"), 128);

    WriteLensParameters(TLensParameters{});
    auto lens = Group("Lens Parameters", false);
    ASSERT_TRUE(lens);
    // ReadFloat returns a double, and the next line shows the value occupies 8 bytes of binary
    // data.
    EXPECT_EQ(lens->ReadFloat("Projecting Lens f"), 10.0);   // a float is 8 bytes of binary
    EXPECT_EQ(lens->ReadBinaryData("View Lens f").size(), 8u);

    WriteCoordTransfer(TCoordTransfer{});
    EXPECT_TRUE(Group("PSM\\Coord. Transfer", false));
    WriteGratingThickness(0.1);
    // The grating thickness has a group of its own, separate from "PSM\\ConvertPara".
    EXPECT_TRUE(Group("PSM\\ConvertParaExtension", false)->ValueExists("ProjectGratingThickness"));
}

TEST_F(SettingsTest, NothingIsCached)
{
    WriteBoardType(3);
    EXPECT_EQ(ReadBoardType(), 3);
    // The value is changed behind the settings functions, and the next read returns 6, so every
    // read goes to the store.
    Group("Quorvel")->WriteInteger("BoardType", 6);
    EXPECT_EQ(ReadBoardType(), 6);
}

// ---- the phase-shift angle as a 32-bit float --------------------------------------------

TEST_F(SettingsTest, AngleIsKeptAsAFloat32)
{
    TControlPara c;
    c.PhaseShiftingAngle = 0.2f;
    WriteControlPara(c);
    // A float 0.2f widened to double is 0.20000000298023224, and that double is what gets stored.
    // Reading narrows it back to exactly 0.2f.
    EXPECT_EQ(Group("PSM\\ControlPara")->ReadFloat("Phase shifting Angle"), 0.20000000298023224);
    EXPECT_EQ(ReadControlPara().PhaseShiftingAngle, 0.2f);

    // A double planted in the store is narrowed to the nearest float on reading.
    Group("PSM\\ControlPara")->WriteFloat("Phase shifting Angle", 0.2);
    // The planted double 0.2 is not the float value, but the nearest float to it is 0.2f, so the
    // read gives the same field as before.
    const TControlPara read = ReadControlPara();
    EXPECT_EQ(read.PhaseShiftingAngle, 0.2f);
    EXPECT_EQ(static_cast<double>(read.PhaseShiftingAngle), 0.20000000298023224);
}

// ---- read-modify-write of the axis values -----------------------------------------------

TEST_F(SettingsTest, WriteAxisStepOnAMissingGroupWritesTheOtherDefaults)
{
    // The step is not a round number, so exact double storage is checked. Because the write reads
    // the group first, the missing group is filled with the six other defaults, and only "PI\\Ch2"
    // is created.
    WriteAxisStep(2, 3.0193411952739675);
    auto reg = Group("PI\\Ch2", false);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->ReadFloat("Step"), 3.0193411952739675);
    EXPECT_EQ(reg->ReadFloat("HomePos"), 0.5);
    EXPECT_EQ(reg->ReadFloat("Start"), 0.0);
    EXPECT_EQ(reg->ReadFloat("End"), 1.0);
    EXPECT_EQ(reg->ReadFloat("CountPerUm"), 16.89110196616);
    EXPECT_EQ(reg->ReadFloat("CurrentPos"), 0.5);
    EXPECT_TRUE(reg->ReadBool("Direction"));
    EXPECT_FALSE(GroupExists("PI\\Ch1"));
}

TEST_F(SettingsTest, SingleAxisWritesKeepTheOtherValues)
{
    // Argument order is home, start, end, step, counts per um, current position, direction. Each
    // later single-value write is a read-modify-write that leaves the other six values alone.
    WriteAxisParameters(3, 0.4, -1.0, 2.0, 5.0, 20.0, 0.45, false);
    WriteAxisCurrentPos(3, 0.5999934760552497);
    WriteAxisHomePos(3, 0.41);
    WriteAxisStep(3, 6.0);
    const TAxisParameters p = ReadAxisParameters(3);
    EXPECT_EQ(p.HomePos, 0.41);
    EXPECT_EQ(p.Start, -1.0);
    EXPECT_EQ(p.End, 2.0);
    EXPECT_EQ(p.Step, 6.0);
    EXPECT_EQ(p.CountPerUm, 20.0);
    EXPECT_EQ(p.CurrentPos, 0.5999934760552497);
    EXPECT_FALSE(p.Direction);
    EXPECT_EQ(ReadAxisHomePos(3), 0.41);
    EXPECT_EQ(ReadAxisCurrentPos(3), 0.5999934760552497);
    // The other axes are untouched.
    EXPECT_FALSE(GroupExists("PI\\Ch4"));
    // Axis 4 has no group, so it reads the default 0.5.
    EXPECT_EQ(ReadAxisCurrentPos(4), 0.5);
}

TEST_F(SettingsTest, AxesOutsideOneToFourReadDefaultsAndRefuseWrites)
{
    // Axis numbers 0 and 5 read defaults and do not raise, while every write to them raises,
    // including the unchecked -1 and 5 calls below. No "PI" group appears.
    EXPECT_EQ(ReadAxisParameters(0).HomePos, 0.5);
    EXPECT_EQ(ReadAxisCurrentPos(5), 0.5);
    EXPECT_EQ(ErrorOf([] { WriteAxisCurrentPos(5, 0.7); }),
              "Stage axis 5 does not exist: the stage has axes 1 to 4.");
    EXPECT_EQ(ErrorOf([] { WriteAxisParameters(0, TAxisParameters{}); }),
              "Stage axis 0 does not exist: the stage has axes 1 to 4.");
    ErrorOf([] { WriteAxisHomePos(-1, 0.0); });
    ErrorOf([] { WriteAxisStep(5, 1.0); });
    EXPECT_FALSE(GroupExists("PI"));
}

// ---- mistyped and missing values --------------------------------------------------------

TEST_F(SettingsTest, AMistypedValueRaises)
{
    // Text "5" planted where an integer is expected. The message names the value, the full key
    // path and the kind of data found.
    Group("Quorvel")->WriteString("BoardType", "5");
    EXPECT_EQ(ErrorOf([] { ReadBoardType(); }),
              "Registry value \"BoardType\" in key \"Software\\Kestrove NT\\Qsrf\\0.01\\Quorvel\" "
              "holds text, not a 32-bit integer.");

    WriteAxisParameters(1, TAxisParameters{});
    // Direction planted as a float. The read raises and names "Direction". WriteAxisCurrentPos
    // reads first, so it raises before writing, and CurrentPos keeps the 0.5 that
    // TAxisParameters{} wrote.
    Group("PI\\Ch1")->WriteFloat("Direction", 1.0);
    EXPECT_NE(ErrorOf([] { ReadAxisParameters(1); }).find("\"Direction\""), std::string::npos);
    // The read-modify-write stops before writing anything.
    ErrorOf([] { WriteAxisCurrentPos(1, 0.9); });
    EXPECT_EQ(Group("PI\\Ch1")->ReadFloat("CurrentPos"), 0.5);

    WriteControlPara(TControlPara{});
    // An integer where the float32 angle is expected raises with the 8-byte floating-point
    // wording.
    Group("PSM\\ControlPara")->WriteInteger("Phase shifting Angle", 1);
    EXPECT_NE(ErrorOf([] { ReadControlPara(); }).find("not an 8-byte floating-point value"),
              std::string::npos);

    Group("Path")->WriteInteger("last", 1);
    ErrorOf([] { ReadLastPath(); });
}

TEST_F(SettingsTest, AValueMissingInAnExistingGroupRaisesInsteadOfADefault)
{
    // Only "Start X" is present. The message names "Start Y", the first missing value that the
    // read meets, instead of falling back to a default.
    Group("PSM\\ComputePara")->WriteInteger("Start X", 4);
    EXPECT_EQ(ErrorOf([] { ReadComputePara(); }),
              "Registry value \"Start Y\" is missing in key "
              "\"Software\\Kestrove NT\\Qsrf\\0.01\\PSM\\ComputePara\".");
    // Empty groups for the lens values and the thickness raise as well.
    Group("Lens Parameters");
    ErrorOf([] { ReadLensParameters(); });
    Group("PSM\\ConvertParaExtension");
    ErrorOf([] { ReadGratingThickness(); });
}

TEST_F(SettingsTest, AFailingWriteRaises)
{
    // While writes fail, each kind of write raises, including the read-modify-write WriteAxisStep.
    // Once writes work again, the store is shown to have no "Software" key.
    backend->SetWritesFail(true);
    ErrorOf([] { WriteBoardType(1); });
    ErrorOf([] { WriteAxisStep(1, 2.0); });
    ErrorOf([] { WriteControlPara(TControlPara{}); });
    backend->SetWritesFail(false);
    EXPECT_FALSE(Registry(backend).KeyExists("Software"));
}

// ---- conversion parameters --------------------------------------------------------------

TConvertPara SampleConvert()
{
    TConvertPara p;
    p.RulerV = 0.5;
    p.RulerP = 1.0;
    p.PIView = 3;
    p.PIProject = 2;
    p.Zc0 = 100.0;
    p.Zcf0 = 20.0;
    // With sin(pi/6) = 0.5, the geometry tests turn RulerP 1.0 into 2.0 in Lp.
    p.Theta = 0.5235987755982988;   // pi / 6
    p.Lp0 = 150.0;
    p.Lpf0 = 30.0;
    p.X0 = 384;
    p.Y0 = 288;
    p.PixelX = 0.01;
    p.PixelY = 0.02;
    p.ReferenceGratingFrequency = 8.0;
    p.ProjectGratingFrequency = 12.0;
    return p;
}

// WriteConvertPara also replaces ProjectGratingFrequency in the control group. The other control
// values (axis 2, waiting time 42) stay, and the value is not put in "PSM\\ConvertPara";
// ReadConvertPara still returns 12.0.
TEST_F(SettingsTest, WriteConvertParaAlsoChangesTheControlFrequencyOnly)
{
    TControlPara c;
    c.PhaseShiftAxis = 2;
    c.WaitingTime = 42;
    WriteControlPara(c);
    WriteConvertPara(SampleConvert());

    const TConvertPara p = ReadConvertPara();
    EXPECT_EQ(p.RulerV, 0.5);
    EXPECT_EQ(p.RulerP, 1.0);
    EXPECT_EQ(p.PIView, 3);
    EXPECT_EQ(p.PIProject, 2);
    EXPECT_EQ(p.Zc0, 100.0);
    EXPECT_EQ(p.Zcf0, 20.0);
    EXPECT_EQ(p.Theta, 0.5235987755982988);
    EXPECT_EQ(p.Lp0, 150.0);
    EXPECT_EQ(p.Lpf0, 30.0);
    EXPECT_EQ(p.X0, 384);
    EXPECT_EQ(p.Y0, 288);
    EXPECT_EQ(p.PixelX, 0.01);
    EXPECT_EQ(p.PixelY, 0.02);
    EXPECT_EQ(p.ReferenceGratingFrequency, 8.0);
    EXPECT_EQ(p.ProjectGratingFrequency, 12.0);

    const TControlPara c2 = ReadControlPara();
    EXPECT_EQ(c2.ProjectGratingFrequency, 12.0);
    EXPECT_EQ(c2.PhaseShiftAxis, 2);
    EXPECT_EQ(c2.WaitingTime, 42);
    EXPECT_FALSE(Group("PSM\\ConvertPara")->ValueExists("ProjectGratingFrequency"));
}

TEST_F(SettingsTest, WriteConvertParaCreatesTheControlGroupWhenMissing)
{
    // With no control group yet, the frequency write creates it and fills the other control values
    // with their defaults.
    WriteConvertPara(SampleConvert());
    const TControlPara c = ReadControlPara();
    EXPECT_EQ(c.ProjectGratingFrequency, 12.0);
    EXPECT_EQ(c.PhaseShiftMoireChannel, 0x20000000);
    EXPECT_EQ(c.PhaseShiftingAngle, 0.2f);
}

TEST_F(SettingsTest, WriteThetaAndWriteRulersReplaceOnlyTheirValues)
{
    WriteConvertPara(SampleConvert());
    // Both calls read the group, change their values and write it back; the remaining ConvertPara
    // values and the frequency stay as SampleConvert set them.
    WriteTheta(0.7);
    WriteRulers(-0.25, 0.75);
    const TConvertPara p = ReadConvertPara();
    EXPECT_EQ(p.Theta, 0.7);
    EXPECT_EQ(p.RulerV, -0.25);
    EXPECT_EQ(p.RulerP, 0.75);
    EXPECT_EQ(p.Zc0, 100.0);
    EXPECT_EQ(p.Lpf0, 30.0);
    EXPECT_EQ(p.X0, 384);
    EXPECT_EQ(p.ProjectGratingFrequency, 12.0);

    // On an empty store the rest of the group gets its defaults.
    auto fresh = std::make_shared<MemoryBackend>();
    // Replaces the fixture's store for the rest of this test body. WriteTheta on an empty store
    // writes the other ConvertPara defaults (Zc0 10.0, PIView 3).
    ScopedProcessBackend inner(fresh);
    WriteTheta(0.6);
    const TConvertPara q = ReadConvertPara();
    EXPECT_EQ(q.Theta, 0.6);
    EXPECT_EQ(q.Zc0, 10.0);
    EXPECT_EQ(q.PIView, 3);
}

// ---- ShiftGeometryForAxis ---------------------------------------------------------------

// A shift of one stage axis on the sample geometry (view axis 3, projection axis 2): the
// distances of that axis move by it, the other axis's stay.
struct AxisShift {
    // Used as the instance name in the test listing.
    const char* name;
    int32_t axis;
    double by;
    // Expected Zc0, Zcf0, Lp0 and Lpf0 after the shift.
    double zc0, zcf0, lp0, lpf0;
};

// Deriving from SettingsTest gives each parameterised instance the fixture's own empty store.
class ShiftGeometryTest : public SettingsTest, public ::testing::WithParamInterface<AxisShift> {};

TEST_P(ShiftGeometryTest, MovesTheDistancesOfThatAxisOnly)
{
    WriteConvertPara(SampleConvert());
    // A shift of d on the view axis does Zc0 += d and Zcf0 -= d; on the projection axis it does
    // Lp0 += d and Lpf0 -= d. Example: view axis 3 by 0.25 gives 100.25 and 19.75; projection axis
    // 2 by -0.5 gives 149.5 and 30.5; axis 4 is neither, so nothing changes.
    ShiftGeometryForAxis(GetParam().axis, GetParam().by);
    const TConvertPara p = ReadConvertPara();
    EXPECT_EQ(p.Zc0, GetParam().zc0);
    EXPECT_EQ(p.Zcf0, GetParam().zcf0);
    EXPECT_EQ(p.Lp0, GetParam().lp0);
    EXPECT_EQ(p.Lpf0, GetParam().lpf0);
}

// The lambda names each instance by its name field, for example
// SampleGeometry/ShiftGeometryTest.MovesTheDistancesOfThatAxisOnly/ViewAxis.
INSTANTIATE_TEST_SUITE_P(SampleGeometry, ShiftGeometryTest,
                         ::testing::Values(AxisShift{"ViewAxis", 3, 0.25, 100.25, 19.75, 150.0, 30.0},
                                           AxisShift{"ProjectionAxis", 2, -0.5, 100.0, 20.0, 149.5, 30.5},
                                           AxisShift{"AnotherAxisChangesNothing", 4, 1.0, 100.0, 20.0, 150.0, 30.0}),
                         [](const ::testing::TestParamInfo<AxisShift>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ShiftGeometryWhenViewAxisEqualsProjectionAxis)
{
    TConvertPara s = SampleConvert();
    s.PIView = 1;
    s.PIProject = 1;
    WriteConvertPara(s);
    // One axis is both view and projection axis, so both pairs move: 100 + 0.125, 20 - 0.125, 150
    // + 0.125, 30 - 0.125. Rulers and Theta stay.
    ShiftGeometryForAxis(1, 0.125);
    const TConvertPara p = ReadConvertPara();
    EXPECT_EQ(p.Zc0, 100.125);
    EXPECT_EQ(p.Zcf0, 19.875);
    EXPECT_EQ(p.Lp0, 150.125);
    EXPECT_EQ(p.Lpf0, 29.875);
    EXPECT_EQ(p.RulerP, 1.0);
    EXPECT_EQ(p.Theta, 0.5235987755982988);
}

TEST_F(SettingsTest, ShiftGeometryOnAnEmptyStoreShiftsTheDefaults)
{
    // Applied to the defaults Zc0 10 and Zcf0 1, giving 10.5 and 0.5. Lp0 stays, because the
    // default projection axis is 2.
    ShiftGeometryForAxis(3, 0.5);   // the default view axis
    const TConvertPara p = ReadConvertPara();
    EXPECT_EQ(p.Zc0, 10.5);
    EXPECT_EQ(p.Zcf0, 0.5);
    EXPECT_EQ(p.Lp0, 10.0);
    EXPECT_EQ(ErrorOf([] { ShiftGeometryForAxis(0, 1.0); }),
              "Stage axis 0 does not exist: the stage has axes 1 to 4.");
}

// ---- ReadGeometry -----------------------------------------------------------------------

TEST_F(SettingsTest, GeometryOnAnEmptyStore)
{
    // On an empty store each axis offset is 0.5 - 0.5 = 0 and the rulers are 0, so Zc, Zcf, Lp and
    // Lpf equal Zc0, Zcf0, Lp0 and Lpf0.
    const TGeometry g = ReadGeometry();
    EXPECT_EQ(g.Zc, 10.0);
    EXPECT_EQ(g.Zcf, 1.0);
    EXPECT_EQ(g.Lp, 10.0);
    EXPECT_EQ(g.Lpf, 1.0);
    EXPECT_EQ(g.Theta, 0.7854);
    EXPECT_EQ(g.PixelX, 0.006);
    EXPECT_EQ(g.PixelY, 0.006);
    EXPECT_EQ(g.X0, 0);
    EXPECT_EQ(g.Y0, 0);
    EXPECT_EQ(g.ProjectGratingFrequency, 10.0);
}

TEST_F(SettingsTest, GeometryAddsRulersAndAxisOffsets)
{
    WriteConvertPara(SampleConvert());
    WriteAxisParameters(3, 0.5, 0.0, 1.0, 1.0, 16.89110196616, 0.75, true);   // dV = 0.25
    WriteAxisParameters(2, 0.25, 0.0, 1.0, 1.0, 16.89110196616, 0.125, true); // dP = -0.125
    const TGeometry g = ReadGeometry();
    // Zc = dV + (Zc0 + RulerV) = 0.25 + 100.5
    EXPECT_DOUBLE_EQ(g.Zc, 100.75);
    // Zcf = Zcf0 - dV
    EXPECT_DOUBLE_EQ(g.Zcf, 19.75);
    // Lp = dP + (RulerP / sin(pi/6) + Lp0) = -0.125 + (2 + 150)
    EXPECT_DOUBLE_EQ(g.Lp, 151.875);
    // Lpf = Lpf0 - dP
    EXPECT_DOUBLE_EQ(g.Lpf, 30.125);
    // Theta, pixel sizes and origin pass through from ConvertPara unchanged.
    EXPECT_EQ(g.Theta, 0.5235987755982988);
    EXPECT_EQ(g.PixelX, 0.01);
    EXPECT_EQ(g.PixelY, 0.02);
    EXPECT_EQ(g.X0, 384);
    EXPECT_EQ(g.Y0, 288);
    // The projection grating frequency, not the reference one.
    EXPECT_EQ(g.ProjectGratingFrequency, 12.0);
}

TEST_F(SettingsTest, GeometryWithOneAxisForViewAndProjection)
{
    TConvertPara s = SampleConvert();
    s.PIView = 4;
    s.PIProject = 4;
    WriteConvertPara(s);
    // Axis 4 has no group yet, so its home is the default 0.5. Both offsets are 0.25: Zc = 0.25 +
    // 100.5, Zcf = 20 - 0.25, Lp = 0.25 + 2 + 150, Lpf = 30 - 0.25.
    WriteAxisCurrentPos(4, 0.75);   // home 0.5: offset 0.25 for both
    const TGeometry g = ReadGeometry();
    EXPECT_DOUBLE_EQ(g.Zc, 100.75);
    EXPECT_DOUBLE_EQ(g.Zcf, 19.75);
    EXPECT_DOUBLE_EQ(g.Lp, 152.25);
    EXPECT_DOUBLE_EQ(g.Lpf, 29.75);
}

TEST_F(SettingsTest, GeometryAfterShiftingTheHomeIsUnchanged)
{
    // "Set Current Position as Home": the geometry moves with the home, so the derived
    // geometry at the same physical place stays the same.
    WriteConvertPara(SampleConvert());
    WriteAxisCurrentPos(3, 0.8);
    const TGeometry before = ReadGeometry();
    // d is 0.8 - 0.5. After the shift the view offset becomes 0, and d has moved into Zc0 and Zcf0
    // instead. EXPECT_DOUBLE_EQ tolerates the small rounding difference from adding in another
    // order.
    const double d = ReadAxisCurrentPos(3) - ReadAxisHomePos(3);
    ShiftGeometryForAxis(3, d);
    WriteAxisHomePos(3, 0.8);
    const TGeometry after = ReadGeometry();
    EXPECT_DOUBLE_EQ(after.Zc, before.Zc);
    EXPECT_DOUBLE_EQ(after.Zcf, before.Zcf);
    EXPECT_DOUBLE_EQ(after.Lp, before.Lp);
}

// ---- values checked where they are used -----------------------------------------------

TEST_F(SettingsTest, GeometryRefusesThetaZeroNamingTheStoredValue)
{
    // ReadGeometry refuses a Theta of 0 and names its group and the store. ReadConvertPara still
    // returns 0.0, and NaN is refused as well.
    WriteTheta(0.0);
    EXPECT_EQ(ErrorOf([] { ReadGeometry(); }),
              "The projection angle (\"Theta\" in [Software\\Kestrove NT\\Qsrf\\0.01\\PSM\\ConvertPara] of "
              "the settings store) is 0 rad: the bench geometry divides by its sine, which must not be 0. "
              "Correct that entry of the settings store.");
    // The parameters themselves still read, so that a dialog can show and correct them.
    EXPECT_EQ(ReadConvertPara().Theta, 0.0);
    WriteTheta(std::nan(""));
    ErrorOf([] { ReadGeometry(); });
}

TEST_F(SettingsTest, GeometryPassesTheStoredFrequencyOnAsItStands)
{
    // Only the capture and the conversion divide by it; they check it.
    TConvertPara p = SampleConvert();
    // Zero and negative frequencies pass through ReadGeometry unchanged. p is reused, so each pass
    // overwrites the stored value.
    for (double f : {0.0, -2.5}) {
        p.ProjectGratingFrequency = f;
        WriteConvertPara(p);
        EXPECT_EQ(ReadGeometry().ProjectGratingFrequency, f);
    }
}

TEST_F(SettingsTest, GeometryRefusesNonFiniteResults)
{
    WriteConvertPara(SampleConvert());
    // An infinite current position makes the view offset infinite, and ReadGeometry refuses the
    // result, naming Zc.
    WriteAxisCurrentPos(3, INFINITY);
    EXPECT_NE(ErrorOf([] { ReadGeometry(); }).find("no finite Zc"), std::string::npos);
}

TEST_F(SettingsTest, StoredAxisNumbersOutsideOneToFourReadAndWriteAsTheyStand)
{
    WriteControlPara(TControlPara{});
    // Stored axis numbers outside 1 to 4 are not checked on read or write, in either the control
    // group or the convert group.
    for (int bad : {0, 5, -1}) {
        Group("PSM\\ControlPara")->WriteInteger("PhaseShiftAxis", bad);
        EXPECT_EQ(ReadControlPara().PhaseShiftAxis, bad);
    }
    TControlPara c;
    c.PhaseShiftAxis = 5;
    WriteControlPara(c);
    EXPECT_EQ(Group("PSM\\ControlPara")->ReadInteger("PhaseShiftAxis"), 5);

    TConvertPara p = SampleConvert();
    p.PIView = 9;
    p.PIProject = 0;
    WriteConvertPara(p);
    EXPECT_EQ(ReadConvertPara().PIView, 9);
    EXPECT_EQ(ReadConvertPara().PIProject, 0);
}

TEST_F(SettingsTest, GeometryOfAnAxisOutsideOneToFourHasNoStageOffset)
{
    // Such an axis has no key group: its home and current position read as the defaults.
    TConvertPara p = SampleConvert();
    WriteConvertPara(p);
    // Setting each current position to its home makes both offsets zero, so atHome holds the bare
    // sums of distances and rulers.
    WriteAxisCurrentPos(p.PIView, ReadAxisHomePos(p.PIView));
    WriteAxisCurrentPos(p.PIProject, ReadAxisHomePos(p.PIProject));
    const TGeometry atHome = ReadGeometry();
    // Axis 3 is now 0.25 off its home. Once PIView is 7 and PIProject is 0, those axes have no
    // group and read home = current = 0.5, so the offset on axis 3 no longer enters and the
    // geometry equals atHome.
    WriteAxisCurrentPos(p.PIView, ReadAxisHomePos(p.PIView) + 0.25);
    p.PIView = 7;
    p.PIProject = 0;
    WriteConvertPara(p);
    const TGeometry g = ReadGeometry();
    EXPECT_EQ(g.Zc, atHome.Zc);
    EXPECT_EQ(g.Zcf, atHome.Zcf);
    EXPECT_EQ(g.Lp, atHome.Lp);
    EXPECT_EQ(g.Lpf, atHome.Lpf);
}

TEST_F(SettingsTest, StoredAxisOutsideOneToFourIsReportedWhereItIsUsed)
{
    // Axis 4 passes. Axis 0 raises with a message built from the description, the value name, the
    // group path and the store name.
    EXPECT_NO_THROW(RequireStoredStageAxis(4, "phase-shift axis", kControlParaGroup, "PhaseShiftAxis"));
    EXPECT_EQ(ErrorOf([] { RequireStoredStageAxis(0, "phase-shift axis", kControlParaGroup, "PhaseShiftAxis"); }),
              "The phase-shift axis (\"PhaseShiftAxis\" in [Software\\Kestrove NT\\Qsrf\\0.01\\PSM\\ControlPara] "
              "of the settings store) is 0: the stage has axes 1 to 4 only. Correct that entry of the settings "
              "store.");
}

// ---- on the settings file ---------------------------------------------------------------

TEST(SettingsFile, SettingsSurviveARestart)
{
    std::string tmpl = "/tmp/settingstest.XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place, so the path built on the next line uses the
    // unique directory. The "vistrel" subdirectory does not exist yet when the first backend opens
    // the path.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string path = tmpl + "/vistrel/registry.ini";
    {
        ScopedProcessBackend scope(std::make_shared<qsrf::registry::FileBackend>(path));
        WriteBoardType(4);
        WriteAxisCurrentPos(1, 0.625);
        TControlPara c;
        c.PhaseShiftingAngle = 0.2f;
        WriteControlPara(c);
    }
    {
        // A second backend on the same file, so the values must come from the file, not from
        // memory. The float32 angle comes back exactly as 0.2f.
        ScopedProcessBackend scope(std::make_shared<qsrf::registry::FileBackend>(path));
        EXPECT_EQ(ReadBoardType(), 4);
        EXPECT_EQ(ReadAxisCurrentPos(1), 0.625);
        EXPECT_EQ(ReadControlPara().PhaseShiftingAngle, 0.2f);
    }
    ::unlink(path.c_str());
    ::rmdir((tmpl + "/vistrel").c_str());
    ::rmdir(tmpl.c_str());
}

// A value that cannot be used names the settings file that holds it.
TEST(SettingsFile, BadValuesNameTheFile)
{
    std::string tmpl = "/tmp/settingstest.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string path = tmpl + "/vistrel/registry.ini";
    {
        ScopedProcessBackend scope(std::make_shared<qsrf::registry::FileBackend>(path));
        // With a file backend the store is named by its path. A memory store gives "the settings
        // store" in the same messages.
        EXPECT_EQ(SettingsStoreName(), "the settings file " + path);
        WriteTheta(0.0);
        // try/catch is used instead of ErrorOf because ErrorOf belongs to the fixture and this is
        // a plain TEST.
        try {
            ReadGeometry();
            ADD_FAILURE() << "accepted";
        } catch (const EAppError& e) {
            EXPECT_NE(std::string(e.what()).find("\"Theta\" in [Software\\Kestrove NT\\Qsrf\\0.01\\PSM\\ConvertPara] "
                                                 "of the settings file " + path + ")"),
                      std::string::npos)
                << e.what();
        }
    }
    ::unlink(path.c_str());
    ::rmdir((tmpl + "/vistrel").c_str());
    ::rmdir(tmpl.c_str());
}

}  // namespace
