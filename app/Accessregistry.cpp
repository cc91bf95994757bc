// The settings store: one read and one write function per key group of the registry.

#include "Accessregistry.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "registry.h"

// Every group path is this root followed directly by the group name, so the trailing backslash is
// the only separator between them; GroupPath adds none.
const char* const kSettingsRootKey = "Software\\Kestrove NT\\Qsrf\\0.01\\";
// Exported so dialogs can name these groups in their messages; kControlKey and kConvertKey below
// alias them, so reads, writes and messages spell the two groups the same way.
const char* const kControlParaGroup = "PSM\\ControlPara";
const char* const kConvertParaGroup = "PSM\\ConvertPara";

namespace {

using qsrf::registry::Registry;
using qsrf::registry::RegistryError;

const char* const kPathKey = "Path";
const char* const kBoardKey = "Quorvel";
const char* const kControlKey = kControlParaGroup;
const char* const kComputeKey = "PSM\\ComputePara";
const char* const kConvertKey = kConvertParaGroup;
const char* const kExtensionKey = "PSM\\ConvertParaExtension";
const char* const kCoordKey = "PSM\\Coord. Transfer";
const char* const kLensKey = "Lens Parameters";

// Runs one piece of registry work; the registry's own errors become the program's.
template <class F>
auto Guarded(F&& work) -> decltype(work())
{
    // The return type is whatever work returns, so readers return their record through it. Only
    // RegistryError is translated, and its message text is kept; an EAppError raised inside work,
    // such as OpenToWrite's or CurrentDirectory's, passes through unchanged, as does any other
    // exception.
    try {
        return work();
    } catch (const RegistryError& e) {
        throw EAppError(e.what());
    }
}

// Plain concatenation: GroupPath("Path") is the root followed by Path. The group is a std::string
// so that the const char* root can be joined to it with +.
std::string GroupPath(const std::string& group) { return kSettingsRootKey + group; }

// Opens a group for reading: false when it is missing.
bool OpenToRead(Registry& reg, const std::string& group)
{
    // Never creates the group, so reading a missing group leaves the store as it was and lets the
    // caller return its defaults.
    return reg.OpenKey(GroupPath(group), false);
}

// Opens a group for writing, creating it when missing.
void OpenToWrite(Registry& reg, const std::string& group)
{
    // OpenKey with true creates the group; a false result here means even creation failed, and the
    // message names the full path, root included.
    if (!reg.OpenKey(GroupPath(group), true))
        throw EAppError("The settings key \"" + GroupPath(group) + "\" cannot be created.");
}

// Numbers in messages, in the C locale whatever the user's locale.
std::string Num(double v)
{
    // The classic locale keeps the decimal point a '.', and the default format with 15 significant
    // digits drops trailing zeros: 0.7854 prints as 0.7854 and 1e300 as 1e+300.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(15);
    s << v;
    return s.str();
}

bool IsStageAxis(int axis) { return axis >= 1 && axis <= 4; }

// AxisKey(3) gives the group PI\Ch3; both of its callers check the axis first, so it only names
// PI\Ch1 to PI\Ch4.
std::string AxisKey(int axis) { return "PI\\Ch" + std::to_string(axis); }

void RequireStageAxis(int axis)
{
    // Used by the writers, which refuse a bad axis; the readers test IsStageAxis instead and
    // return the defaults, so a read never fails on the axis number.
    if (!IsStageAxis(axis))
        throw EAppError("Stage axis " + std::to_string(axis) +
                        " does not exist: the stage has axes 1 to 4.");
}

// ---- groups as stored ---------------------------------------------------------------------

TControlPara ReadControlGroup()
{
    // Each call builds its own Registry. A missing group gives TControlPara's defaults untouched,
    // while an existing group must hold all eight values: a missing or mistyped one raises, and
    // Guarded turns that into EAppError.
    return Guarded([] {
        TControlPara p;
        Registry reg;
        if (!OpenToRead(reg, kControlKey))
            return p;
        p.PhaseShiftAxis = reg.ReadInteger("PhaseShiftAxis");
        p.PreMoveDisplace = reg.ReadFloat("PreMoveDisplace");
        p.WaitingTime = reg.ReadInteger("WaitingTime");
        p.PhaseShiftMoireChannel = reg.ReadInteger("PhaseShiftMoireChannel");
        p.ViewObjectChannel = reg.ReadInteger("ViewObjectChannel");
        p.ProjectGratingFrequency = reg.ReadFloat("ProjectGratingFrequency");
        p.PhaseShiftingMethod = reg.ReadInteger("Phase Shifting Method");
        // Narrowed to float here and widened back on writing, so after a round trip the store
        // holds the float's value, e.g. 0.2f widened, not 0.2 exactly.
        p.PhaseShiftingAngle = static_cast<float>(reg.ReadFloat("Phase shifting Angle"));
        reg.CloseKey();
        return p;
    });
}

void WriteControlGroup(const TControlPara& p)
{
    // Creates the group when missing and writes all eight values; a failing write raises, and the
    // values this call already wrote are not undone here.
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, kControlKey);
        reg.WriteInteger("PhaseShiftAxis", p.PhaseShiftAxis);
        reg.WriteFloat("PreMoveDisplace", p.PreMoveDisplace);
        reg.WriteInteger("WaitingTime", p.WaitingTime);
        reg.WriteInteger("PhaseShiftMoireChannel", p.PhaseShiftMoireChannel);
        reg.WriteInteger("ViewObjectChannel", p.ViewObjectChannel);
        reg.WriteFloat("ProjectGratingFrequency", p.ProjectGratingFrequency);
        reg.WriteInteger("Phase Shifting Method", p.PhaseShiftingMethod);
        reg.WriteFloat("Phase shifting Angle", static_cast<double>(p.PhaseShiftingAngle));
        reg.CloseKey();
    });
}

// The fourteen values of "PSM\ConvertPara"; ProjectGratingFrequency keeps its default.
TConvertPara ReadConvertGroup()
{
    return Guarded([] {
        TConvertPara p;
        Registry reg;
        if (!OpenToRead(reg, kConvertKey))
            return p;
        p.RulerV = reg.ReadFloat("RulerV");
        p.RulerP = reg.ReadFloat("RulerP");
        p.PIView = reg.ReadInteger("PI View");
        p.PIProject = reg.ReadInteger("PI Project");
        p.Zc0 = reg.ReadFloat("Zc0");
        p.Zcf0 = reg.ReadFloat("Zcf0");
        p.Theta = reg.ReadFloat("Theta");
        p.Lp0 = reg.ReadFloat("Lp0");
        p.Lpf0 = reg.ReadFloat("Lpf0");
        p.X0 = reg.ReadInteger("X0");
        p.Y0 = reg.ReadInteger("Y0");
        p.PixelX = reg.ReadFloat("Pixel X");
        p.PixelY = reg.ReadFloat("Pixel Y");
        p.ReferenceGratingFrequency = reg.ReadFloat("ReferenceGratingFrequency");
        reg.CloseKey();
        return p;
    });
}

void WriteConvertGroup(const TConvertPara& p)
{
    // Writes the fourteen values only; p.ProjectGratingFrequency is ignored here and is stored
    // into ControlPara by WriteConvertPara.
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, kConvertKey);
        reg.WriteFloat("RulerV", p.RulerV);
        reg.WriteFloat("RulerP", p.RulerP);
        reg.WriteInteger("PI View", p.PIView);
        reg.WriteInteger("PI Project", p.PIProject);
        reg.WriteFloat("Zc0", p.Zc0);
        reg.WriteFloat("Zcf0", p.Zcf0);
        reg.WriteFloat("Theta", p.Theta);
        reg.WriteFloat("Lp0", p.Lp0);
        reg.WriteFloat("Lpf0", p.Lpf0);
        reg.WriteInteger("X0", p.X0);
        reg.WriteInteger("Y0", p.Y0);
        reg.WriteFloat("Pixel X", p.PixelX);
        reg.WriteFloat("Pixel Y", p.PixelY);
        reg.WriteFloat("ReferenceGratingFrequency", p.ReferenceGratingFrequency);
        reg.CloseKey();
    });
}

// Reads one float value of a group, or the default when the group is missing.
double ReadSingleFloat(const char* group, const char* name, double fallback)
{
    // The fallback is used only for a missing group; an existing group without this value raises.
    // Both branches return double, which the lambda's deduced return type needs.
    return Guarded([&] {
        Registry reg;
        if (!OpenToRead(reg, group))
            return fallback;
        const double v = reg.ReadFloat(name);
        reg.CloseKey();
        return v;
    });
}

void WriteSingleFloat(const char* group, const char* name, double value)
{
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, group);
        reg.WriteFloat(name, value);
        reg.CloseKey();
    });
}

std::string CurrentDirectory()
{
    // Starts with 4096 bytes and doubles on ERANGE (8192, 16384 and so on) until the path fits;
    // any other errno ends the loop with an EAppError quoting strerror.
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()))
            return buf.data();
        if (errno != ERANGE)
            throw EAppError(std::string("The current directory cannot be determined: ") +
                            std::strerror(errno) + ".");
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

// ---- messages about stored values ---------------------------------------------------------

std::string SettingsStoreName()
{
    // Only a FileBackend has a file path to show; any other backend, or none, makes the cast null
    // and the message uses the generic name.
    const auto file = std::dynamic_pointer_cast<qsrf::registry::FileBackend>(qsrf::registry::ProcessBackend());
    return file ? "the settings file " + file->Path() : "the settings store";
}

EAppError StoredSettingError(const std::string& what, const char* group, const char* valueName,
                             const std::string& value, const std::string& why)
{
    // The dialogs that edit these values have no visible menu entry: the operator is sent
    // to the entry itself (the program reads the file anew when it changes).
    const std::string store = SettingsStoreName();
    // Builds the error without throwing it; callers throw it. E.g. what "projection angle", group
    // PSM\ConvertPara, value name Theta and value "0 rad" give: The projection angle ("Theta" in
    // [<root>PSM\ConvertPara] of the settings file …) is 0 rad: <why>. Correct that entry of the
    // settings file ….
    return EAppError("The " + what + " (\"" + valueName + "\" in [" + GroupPath(group) + "] of " + store +
                     ") is " + value + ": " + why + ". Correct that entry of " + store + ".");
}

void RequireStoredStageAxis(int32_t axis, const std::string& what, const char* group,
                            const char* valueName)
{
    // The same 1 to 4 test as RequireStageAxis, but the message points at the stored entry; e.g. a
    // stored PI View of 0 is reported with value 0.
    if (!IsStageAxis(axis))
        throw StoredSettingError(what, group, valueName, std::to_string(axis),
                                 "the stage has axes 1 to 4 only");
}

// ---- Path ---------------------------------------------------------------------------------

std::string ReadLastPath()
{
    return Guarded([] {
        {
            // The reading Registry lives in this inner block, so it is destroyed before the
            // writing one below is created.
            Registry reg;
            if (OpenToRead(reg, kPathKey)) {
                std::string last = reg.ReadString("last");
                reg.CloseKey();
                return last;
            }
        }
        // The current directory is stored before it is returned, so the next call finds the group
        // and reads it back instead of asking the system again.
        const std::string cwd = CurrentDirectory();
        Registry reg;
        OpenToWrite(reg, kPathKey);
        reg.WriteString("last", cwd);
        reg.CloseKey();
        return cwd;
    });
}

void WriteLastPath(const std::string& path)
{
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, kPathKey);
        reg.WriteString("last", path);
        reg.CloseKey();
    });
}

// ---- Quorvel ------------------------------------------------------------------------------

int32_t ReadBoardType()
{
    return Guarded([] {
        Registry reg;
        if (!OpenToRead(reg, kBoardKey))
            return int32_t{0};
        const int32_t v = reg.ReadInteger("BoardType");
        reg.CloseKey();
        return v;
    });
}

void WriteBoardType(int32_t boardType)
{
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, kBoardKey);
        reg.WriteInteger("BoardType", boardType);
        reg.CloseKey();
    });
}

// ---- stage axes ---------------------------------------------------------------------------

TAxisParameters ReadAxisParameters(int axis)
{
    // The record is built before Guarded, so the out-of-range path returns the defaults without
    // opening any group; the lambda fills this same record by reference and returns a copy of it.
    TAxisParameters p;
    if (!IsStageAxis(axis))
        return p;   // no such group: the defaults
    return Guarded([&] {
        Registry reg;
        if (!OpenToRead(reg, AxisKey(axis)))
            return p;
        p.HomePos = reg.ReadFloat("HomePos");
        p.Start = reg.ReadFloat("Start");
        p.End = reg.ReadFloat("End");
        p.Step = reg.ReadFloat("Step");
        p.CountPerUm = reg.ReadFloat("CountPerUm");
        p.CurrentPos = reg.ReadFloat("CurrentPos");
        p.Direction = reg.ReadBool("Direction");
        reg.CloseKey();
        return p;
    });
}

void ReadAxisParameters(int axis, double& HomePos, double& Start, double& End, double& Step,
                        double& CountPerUm, double& CurrentPos, bool& Direction)
{
    const TAxisParameters p = ReadAxisParameters(axis);
    HomePos = p.HomePos;
    Start = p.Start;
    End = p.End;
    Step = p.Step;
    CountPerUm = p.CountPerUm;
    CurrentPos = p.CurrentPos;
    Direction = p.Direction;
}

double ReadAxisHomePos(int axis) { return ReadAxisParameters(axis).HomePos; }

double ReadAxisCurrentPos(int axis) { return ReadAxisParameters(axis).CurrentPos; }

void WriteAxisParameters(int axis, const TAxisParameters& p)
{
    // Checked before Guarded and before any group is opened, so no group outside PI\Ch1 to PI\Ch4
    // is ever created.
    RequireStageAxis(axis);
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, AxisKey(axis));
        reg.WriteFloat("HomePos", p.HomePos);
        reg.WriteFloat("Start", p.Start);
        reg.WriteFloat("End", p.End);
        reg.WriteFloat("Step", p.Step);
        reg.WriteFloat("CountPerUm", p.CountPerUm);
        reg.WriteFloat("CurrentPos", p.CurrentPos);
        reg.WriteBool("Direction", p.Direction);
        reg.CloseKey();
    });
}

void WriteAxisParameters(int axis, double HomePos, double Start, double End, double Step,
                         double CountPerUm, double CurrentPos, bool Direction)
{
    TAxisParameters p;
    p.HomePos = HomePos;
    p.Start = Start;
    p.End = End;
    p.Step = Step;
    p.CountPerUm = CountPerUm;
    p.CurrentPos = CurrentPos;
    p.Direction = Direction;
    WriteAxisParameters(axis, p);
}

void WriteAxisHomePos(int axis, double value)
{
    // Checked before the read, because the read alone would accept a bad axis and return defaults.
    // The other six values keep what is stored; for a missing group they are the defaults, which
    // are written along with the new value, and that creates the group.
    RequireStageAxis(axis);
    TAxisParameters p = ReadAxisParameters(axis);
    p.HomePos = value;
    WriteAxisParameters(axis, p);
}

void WriteAxisStep(int axis, double value)
{
    RequireStageAxis(axis);
    TAxisParameters p = ReadAxisParameters(axis);
    p.Step = value;
    WriteAxisParameters(axis, p);
}

void WriteAxisCurrentPos(int axis, double value)
{
    RequireStageAxis(axis);
    TAxisParameters p = ReadAxisParameters(axis);
    p.CurrentPos = value;
    WriteAxisParameters(axis, p);
}

// ---- PSM\ControlPara ----------------------------------------------------------------------

TControlPara ReadControlPara() { return ReadControlGroup(); }

void WriteControlPara(const TControlPara& p) { WriteControlGroup(p); }

int32_t ReadPhaseShiftMethod() { return ReadControlGroup().PhaseShiftingMethod; }

// ---- PSM\ComputePara ----------------------------------------------------------------------

TComputePara ReadComputePara()
{
    return Guarded([] {
        TComputePara p;
        Registry reg;
        if (!OpenToRead(reg, kComputeKey))
            return p;
        p.StartX = reg.ReadInteger("Start X");
        p.StartY = reg.ReadInteger("Start Y");
        p.StartPointAuto = reg.ReadBool("StartPoint Auto");
        p.UnwrapMethod = reg.ReadInteger("Unwrap Method");
        p.Threshold = reg.ReadInteger("Threshold");
        p.ThresholdAuto = reg.ReadBool("Threshold Auto");
        reg.CloseKey();
        return p;
    });
}

void WriteComputePara(const TComputePara& p)
{
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, kComputeKey);
        reg.WriteInteger("Start X", p.StartX);
        reg.WriteInteger("Start Y", p.StartY);
        reg.WriteBool("StartPoint Auto", p.StartPointAuto);
        reg.WriteInteger("Unwrap Method", p.UnwrapMethod);
        reg.WriteInteger("Threshold", p.Threshold);
        reg.WriteBool("Threshold Auto", p.ThresholdAuto);
        reg.CloseKey();
    });
}

// ---- PSM\ConvertPara ----------------------------------------------------------------------

TConvertPara ReadConvertPara()
{
    TConvertPara p = ReadConvertGroup();
    // Two separate group reads: the fourteen ConvertPara values, then the frequency from
    // ControlPara, which falls back to its own default when ControlPara is missing.
    p.ProjectGratingFrequency = ReadControlGroup().ProjectGratingFrequency;
    return p;
}

void WriteConvertPara(const TConvertPara& p)
{
    // ConvertPara is written first; then ControlPara is read, changed in its one frequency and
    // rewritten, so its other seven values survive. A failure in the second step leaves
    // ConvertPara already written.
    WriteConvertGroup(p);
    TControlPara control = ReadControlGroup();
    control.ProjectGratingFrequency = p.ProjectGratingFrequency;
    WriteControlGroup(control);
}

void WriteTheta(double theta)
{
    // Uses the group functions, not ReadConvertPara and WriteConvertPara, so ControlPara is
    // neither read nor rewritten.
    TConvertPara p = ReadConvertGroup();
    p.Theta = theta;
    WriteConvertGroup(p);
}

void WriteRulers(double rulerV, double rulerP)
{
    TConvertPara p = ReadConvertGroup();
    p.RulerV = rulerV;
    p.RulerP = rulerP;
    WriteConvertGroup(p);
}

void ShiftGeometryForAxis(int axis, double d)
{
    RequireStageAxis(axis);
    // Read, change, write: e.g. axis 3 with PI View 3 and d = 0.5 turns Zc0 10 and Zcf0 1 into
    // 10.5 and 0.5, keeping their sum. An axis that is neither the view nor the projecting axis
    // rewrites the group unchanged.
    TConvertPara p = ReadConvertGroup();
    if (axis == p.PIView) {
        p.Zc0 += d;
        p.Zcf0 -= d;
    }
    if (axis == p.PIProject) {
        p.Lp0 += d;
        p.Lpf0 -= d;
    }
    WriteConvertGroup(p);
}

TGeometry ReadGeometry()
{
    const TConvertPara p = ReadConvertPara();

    // Arithmetic faults are tested before they happen (a sine of 0 divided by, a sum that
    // overflows) and reported naming the stored values.
    const double sinTheta = std::sin(p.Theta);
    if (!std::isfinite(p.Theta) || sinTheta == 0.0)
        throw StoredSettingError("projection angle", kConvertKey, "Theta", Num(p.Theta) + " rad",
                                 "the bench geometry divides by its sine, which must not be 0");

    // Offsets from home, each reading its axis group twice. An axis number outside 1 to 4 reads
    // the defaults, CurrentPos 0.5 minus HomePos 0.5, which gives an offset of 0.
    const double dV = ReadAxisCurrentPos(p.PIView) - ReadAxisHomePos(p.PIView);
    const double dP = ReadAxisCurrentPos(p.PIProject) - ReadAxisHomePos(p.PIProject);

    TGeometry g;
    // Worked with the defaults and dV = 0.2, dP = 0: Zc = 10.2 and Zcf = 0.8; with RulerP 1 and
    // Theta 0.7854, Lp = 1 / 0.7071 + 10, about 11.414, and Lpf = 1.
    g.Zc = dV + (p.Zc0 + p.RulerV);
    g.Zcf = p.Zcf0 - dV;
    g.Lp = dP + (p.RulerP / sinTheta + p.Lp0);
    g.Lpf = p.Lpf0 - dP;
    g.Theta = p.Theta;
    g.PixelX = p.PixelX;
    g.PixelY = p.PixelY;
    g.X0 = p.X0;
    g.Y0 = p.Y0;
    g.ProjectGratingFrequency = p.ProjectGratingFrequency;

    // Mend: a stored value that is not finite gave a geometry of infinities or NaNs, silently.
    const struct {
        const char* name;
        double value;
    } checked[] = {{"Zc", g.Zc}, {"Zcf", g.Zcf}, {"Lp", g.Lp}, {"Lpf", g.Lpf},
                   {"Pixel X", g.PixelX}, {"Pixel Y", g.PixelY}};
    for (const auto& c : checked)
        if (!std::isfinite(c.value))
            throw EAppError(std::string("The bench geometry from the convert parameters and stage "
                                        "positions of ") +
                            SettingsStoreName() + " has no finite " + c.name + " (" + Num(c.value) +
                            "). Correct Zc0, Zcf0, Lp0, Lpf0, RulerV, RulerP, Pixel X and Pixel Y in [" +
                            GroupPath(kConvertKey) + "] and the CurrentPos and HomePos of the \"PI View\" "
                            "and \"PI Project\" axes in [" + GroupPath("PI\\Ch1") + "] to [" +
                            GroupPath("PI\\Ch4") + "] of " + SettingsStoreName() + ".");
    return g;
}

// ---- PSM\ConvertParaExtension -------------------------------------------------------------

double ReadGratingThickness() { return ReadSingleFloat(kExtensionKey, "ProjectGratingThickness", 0.1); }

void WriteGratingThickness(double thickness)
{
    WriteSingleFloat(kExtensionKey, "ProjectGratingThickness", thickness);
}

// ---- PSM\Coord. Transfer ------------------------------------------------------------------

TCoordTransfer ReadCoordTransfer()
{
    return Guarded([] {
        TCoordTransfer p;
        Registry reg;
        // A missing group gives three zero origins; an existing one must hold all three values.
        if (!OpenToRead(reg, kCoordKey))
            return p;
        p.OriginX = reg.ReadFloat("Origin X");
        p.OriginY = reg.ReadFloat("Origin Y");
        p.OriginZ = reg.ReadFloat("Origin Z");
        reg.CloseKey();
        return p;
    });
}

void WriteCoordTransfer(const TCoordTransfer& p)
{
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, kCoordKey);
        reg.WriteFloat("Origin X", p.OriginX);
        reg.WriteFloat("Origin Y", p.OriginY);
        reg.WriteFloat("Origin Z", p.OriginZ);
        reg.CloseKey();
    });
}

// ---- Lens Parameters ----------------------------------------------------------------------

TLensParameters ReadLensParameters()
{
    return Guarded([] {
        TLensParameters p;
        Registry reg;
        if (!OpenToRead(reg, kLensKey))
            return p;
        p.ProjectingLensF = reg.ReadFloat("Projecting Lens f");
        p.ViewLensF = reg.ReadFloat("View Lens f");
        reg.CloseKey();
        return p;
    });
}

void WriteLensParameters(const TLensParameters& p)
{
    Guarded([&] {
        Registry reg;
        OpenToWrite(reg, kLensKey);
        reg.WriteFloat("Projecting Lens f", p.ProjectingLensF);
        reg.WriteFloat("View Lens f", p.ViewLensF);
        reg.CloseKey();
    });
}
