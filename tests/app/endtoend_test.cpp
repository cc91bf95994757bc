// A whole measurement on the simulated bench: "New" with the capture sequence on the stage
// and camera stand-ins, "Compute Phase", "Unwrap", "Convert to Z", then save and reopen.
#include "main_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>

#include <cctype>
#include <cmath>
#include <cstring>

#include "Accessregistry.h"
#include "Autoadjust.h"
#include "Computepara.h"
#include "Projectactions.h"
#include "Quickstartcontrolpara.h"
#include "Apperror.h"
#include "Controlpi.h"
#include "Imagebuffercontrol.h"
#include "Phaseshiftmoire.h"
#include "Pleasewait.h"
#include "Show2d.h"
#include "Quickstart.h"
#include "Quickstartnewtype.h"
#include "bench.h"
#include "orb.h"
#include "qflw32d.h"

namespace {

constexpr int32_t kChannel1 = 0x20000000;   // the bench's grating view
constexpr int32_t kChannel2 = 0x40000000;   // the bench's uniformly lit view

class Measurement : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        qflsim::reset();
        bench::reset();
        SetSettlingSleep([this](int ms) {
            waits_.push_back(ms);
            positions_.push_back(qflsim::absolutePosition(1));
            grabsAtWait_.push_back(int(LogOf("orbDigGrab(").size()));
        });
    }
    void TearDown() override
    {
        SetSettlingSleep({});
        FrameTest::TearDown();
        qflsim::reset();
        bench::reset();
    }

    void Start(int32_t method, int32_t viewChannel, double preMove = 200)
    {
        TControlPara c;
        c.PhaseShiftingMethod = method;
        c.PhaseShiftingAngle = 0.2f;
        c.ProjectGratingFrequency = 10;
        c.PreMoveDisplace = preMove;
        c.WaitingTime = 7;
        c.PhaseShiftMoireChannel = kChannel1;
        c.ViewObjectChannel = viewChannel;
        WriteControlPara(c);
        StartWithBoard(btSorvik);
        qflsim::clearCallLog();
    }
    // Answers the type dialog and the image-size dialog of "New".
    void AnswerNew(int type, int width, int height, int bits = 8)
    {
        AnswerType(type);
        AnswerSize(width, height, bits);
    }
    void AnswerType(int type)
    {
        dialogs.AnswerModal([type](QDialog& d) {
            auto& form = dynamic_cast<TQuickStartNewTypeForm&>(d);
            form.NewTypeRadioGroup->SetItemIndex(type);
            return int(mrOk);
        });
    }
    void AnswerSize(int width, int height, int bits = 8)
    {
        dialogs.AnswerModal([width, height, bits](QDialog& d) {
            auto& form = dynamic_cast<TImageBufferControlForm&>(d);
            form.SizeXEdit->setText(QString::number(width));
            form.SizeYEdit->setText(QString::number(height));
            form.SizeBitEdit->setText(QString::number(bits));
            return int(mrOk);
        });
    }
    static std::vector<std::string> StageMoves()
    {
        std::vector<std::string> out;
        for (const std::string& e : qflsim::callLog())
            if (e.rfind("QflMoveRelative", 0) == 0 || e.rfind("QflExecute", 0) == 0) out.push_back(e);
        return out;
    }
    void ExpectCapture(int32_t firstCounts, int32_t stepCounts)
    {
        const std::vector<std::string> step = {"QflMoveRelative(1, " + std::to_string(stepCounts) + ")",
                                               "QflExecute(1)"};
        std::vector<std::string> expected = {"QflMoveRelative(1, " + std::to_string(firstCounts) + ")",
                                             "QflExecute(1)", "QflMoveRelative(1, 3378)", "QflExecute(1)"};
        for (int k = 0; k < 4; ++k) expected.insert(expected.end(), step.begin(), step.end());
        EXPECT_EQ(StageMoves(), expected);

        // One wait after the pre-move and one after each step, each before its grab.
        const int32_t start = 0;
        EXPECT_EQ(waits_, (std::vector<int>{7, 7, 7, 7, 7}));
        std::vector<int32_t> pos = {start + firstCounts + 3378};
        for (int k = 1; k <= 4; ++k) pos.push_back(pos[0] + k * stepCounts);
        EXPECT_EQ(positions_, pos);
        EXPECT_EQ(grabsAtWait_, (std::vector<int>{1, 1, 2, 3, 4}));

        const auto hex = [](uint64_t v) { return QString::asprintf("0x%llx", (unsigned long long)v).toStdString(); };
        const std::string dig = hex(MainForm->DigitizerId);
        const OrbId* ids = MainForm->ProjectBufferIds;
        std::vector<std::string> grabs = {"orbDigSelectInput(" + dig + ", 0x40000000)",
                                          "orbDigGrab(" + dig + ", " + hex(ids[0]) + ")",
                                          "orbDigSelectInput(" + dig + ", 0x20000000)"};
        for (int k = 1; k <= 4; ++k) grabs.push_back("orbDigGrab(" + dig + ", " + hex(ids[k]) + ")");
        std::vector<std::string> digLog = LogOf("orbDig");
        ASSERT_GE(digLog.size(), grabs.size());
        digLog.erase(digLog.begin(), digLog.end() - std::ptrdiff_t(grabs.size()));
        EXPECT_EQ(digLog, grabs);
        EXPECT_EQ(LogOf("orbDigGrab(").size(), 5u);
        EXPECT_EQ(qflsim::absolutePosition(1), firstCounts + 3378 + 4 * stepCounts);
    }

    // Axis 1 as the stage, the panel and the store have it.
    struct Axis1 {
        int32_t counts;
        double pos, stored;
        QString shown;
        bool operator==(const Axis1& o) const
        {
            return counts == o.counts && pos == o.pos && stored == o.stored && shown == o.shown;
        }
        friend void PrintTo(const Axis1& a, std::ostream* os)
        {
            *os << a.counts << " counts, " << a.pos << " mm (stored " << a.stored << "), shown \""
                << a.shown.toStdString() << "\"";
        }
    };
    static Axis1 AxisOne()
    {
        return {qflsim::absolutePosition(1), ControlPIForm->CurrentPos[1], ReadAxisCurrentPos(1),
                ControlPIForm->PositionLabel->text()};
    }
    // What a refused "New" leaves: axis 1 as before, no project, no window.
    void ExpectNothingMade(const Axis1& before)
    {
        EXPECT_EQ(AxisOne(), before);
        EXPECT_EQ(MainForm->Project, nullptr);
        EXPECT_EQ(MainForm->ProjectCount, 0);
        EXPECT_TRUE(Children().empty());
    }

    void RunDefaultScene();
    // A new project of width x height on the bench, its phase computed.
    void ComputeNew(int width, int height);

    std::vector<int> waits_;
    std::vector<int32_t> positions_;
    std::vector<int> grabsAtWait_;
};

// ---- the capture sequence ---------------------------------------------------------------

TEST_F(Measurement, ConstFourStepMovesTwentyFiveMicrometreSteps)
{
    Start(2222, kChannel2);
    AnswerNew(1, 60, 40);
    QuickStartNewActionExecute(*MainForm);
    // -(4 x 25 + 200) um = -5067 counts; +200 um = 3378; 25 um = 422.
    ExpectCapture(-5067, 422);
    EXPECT_TRUE(dialogs.Boxes().empty());   // different channels: nothing asked
    ASSERT_NE(MainForm->Project, nullptr);
    EXPECT_EQ(MainForm->Project->Name(), "PhaseShiftMoire - 0");
    EXPECT_EQ(MainForm->ProjectCount, 1);
    EXPECT_TRUE(MainForm->Project->Modified());
    for (int i = 0; i < kBytePlaneCount; ++i) EXPECT_EQ(MainForm->Project->Header().BytePresent[i], 1);
    EXPECT_FALSE(PleaseWaitForm->isVisible());
    EXPECT_DOUBLE_EQ(ControlPIForm->CurrentPos[1], ReadAxisCurrentPos(1));
}

TEST_F(Measurement, EqualFourStepMovesTwentyMicrometreSteps)
{
    Start(1111, kChannel2);
    AnswerNew(1, 60, 40);
    QuickStartNewActionExecute(*MainForm);
    // -(4 x 20 + 200) um = -4730 counts; 20 um = 338.
    ExpectCapture(-4730, 338);
}

TEST_F(Measurement, EqualChannelsAskBeforeEachGrab)
{
    Start(2222, kChannel1);
    AnswerNew(1, 40, 30);
    QuickStartNewActionExecute(*MainForm);
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, " Push OK to Grab the object Image");
    EXPECT_EQ(boxes[1].Text, " Push OK to Grab the phase shifting Image");
}

TEST_F(Measurement, RefusedMoveStopsTheMeasurementAndSaysWhereTheAxisStands)
{
    Start(2222, kChannel2, 600);   // -(100 + 600) um from 0.5 mm passes Start 0
    AnswerNew(1, 40, 30);
    try {
        QuickStartNewActionExecute(*MainForm);
        FAIL();
    } catch (const EAppError& e) {
        EXPECT_NE(e.Message().find("outside"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("axis 1 stands at 0.50000000000 mm"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(LogOf("orbDigGrab(").empty());
    EXPECT_TRUE(StageMoves().empty());
    EXPECT_FALSE(PleaseWaitForm->isVisible());
}

TEST_F(Measurement, EmptyProjectFillsPlanesAndMaskWithoutMoving)
{
    Start(2222, kChannel2);
    AnswerNew(0, 40, 30);
    QuickStartNewActionExecute(*MainForm);
    ASSERT_NE(MainForm->Project, nullptr);
    EXPECT_TRUE(StageMoves().empty());
    EXPECT_TRUE(LogOf("orbDigGrab(").empty());
    EXPECT_EQ(LogOf("orbBufGet(").size(), 5u);
    EXPECT_EQ(LogOf("orbBufPut(").size(), 1u);
    EXPECT_EQ(MainForm->Project->Header().BytePresent[kMaskPlane], 1);
}

TEST_F(Measurement, CancelledTypeDialogMakesNothing)
{
    Start(2222, kChannel2);
    dialogs.AnswerModal(mrCancel);
    QuickStartNewActionExecute(*MainForm);
    EXPECT_EQ(MainForm->Project, nullptr);
    EXPECT_EQ(MainForm->ProjectCount, 0);
}

TEST_F(Measurement, UnknownMethodIsRefused)
{
    Start(3333, kChannel2);
    AnswerNew(1, 40, 30);
    EXPECT_THROW(QuickStartNewActionExecute(*MainForm), EAppError);
    EXPECT_TRUE(StageMoves().empty());
}

// A move the stage would refuse part-way through the capture is found before anything moves:
// stage, panel, stored position and project stay as they were.
TEST_F(Measurement, MoveRefusedPartWayIsFoundBeforeAnythingMoves)
{
    TAxisParameters axis;
    axis.Start = 0.45;
    WriteAxisParameters(1, axis);
    Start(2222, kChannel2, -200);   // +100 um to 0.6 mm, then -200 um to 0.4 mm: below Start
    const Axis1 before = AxisOne();
    AnswerNew(1, 40, 30);
    try {
        QuickStartNewActionExecute(*MainForm);
        FAIL() << "accepted";
    } catch (const EAppError& e) {
        EXPECT_NE(e.Message().find("outside"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("axis 1 stands at 0.50000000000 mm"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(StageMoves().empty());
    ExpectNothingMade(before);
}

// A store that refuses one write: the position of the next move.
class RefusesOneWrite : public qsrf::registry::MemoryBackend {
public:
    bool armed = false;

protected:
    void BeforeAccessLocked(bool changing) override
    {
        if (changing && armed) {
            armed = false;
            throw qsrf::registry::RegistryIoError("The settings file cannot be written.");
        }
        MemoryBackend::BeforeAccessLocked(changing);
    }
};

// A move that fails part-way (its position cannot be stored) takes the axis back to where it
// stood and leaves no project.
TEST_F(Measurement, MoveFailingPartWayTakesTheAxisBack)
{
    auto store = std::make_shared<RefusesOneWrite>();
    qsrf::registry::ScopedProcessBackend scope(store);
    Start(2222, kChannel2);
    const Axis1 before = AxisOne();
    SetSettlingSleep([&](int) { store->armed = true; });   // the first wait: after two moves
    AnswerNew(1, 40, 30);
    try {
        QuickStartNewActionExecute(*MainForm);
        FAIL() << "accepted";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message().rfind("The settings file cannot be written.", 0), 0u) << e.Message();
        EXPECT_NE(e.Message().find("axis 1 stands at 0.50000000000 mm again"), std::string::npos) << e.Message();
    }
    // -(4 x 25 + 200) um, +200 um, and back by the 1689 counts of the two.
    EXPECT_EQ(StageMoves(), (std::vector<std::string>{"QflMoveRelative(1, -5067)", "QflExecute(1)",
                                                      "QflMoveRelative(1, 3378)", "QflExecute(1)",
                                                      "QflMoveRelative(1, 1689)", "QflExecute(1)"}));
    ExpectNothingMade(before);
}

// A stored value that cannot be used is reported by the command that uses it, naming the
// value and the store; the dialogs that change it open, an empty project needs it only when
// it enters the geometry, and a project file that brings its own header opens.
struct BadSetting {
    const char* valueName;
    void (*plant)();
    bool emptyProjectNeedsIt;
};

void PrintTo(const BadSetting& b, std::ostream* os) { *os << b.valueName; }

class BadSettings : public Measurement, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettings, AreReportedWhereUsedAndLockNothingOut)
{
    Start(2222, kChannel2);
    const std::string path = ::testing::TempDir() + "own-header.psm";
    {
        TPhaseShiftMoire own("own");   // the settings before the bad value
        own.AllocBytePlanes(8, 6);
        own.SaveToFile(path);
    }
    GetParam().plant();

    {
        TQuickStartControlParaForm control(MainForm);
        TQuickStartConvertParaForm convert(MainForm);
    }
    AutoAdjustForm->show();
    AutoAdjustForm->hide();
    EXPECT_TRUE(dialogs.Boxes().empty());

    const Axis1 before = AxisOne();
    const std::string named = std::string("(\"") + GetParam().valueName + "\" in [" + kSettingsRootKey;
    for (int type : {1, 0}) {
        AnswerType(type);
        if (type == 0 || GetParam().emptyProjectNeedsIt) AnswerSize(40, 30);   // else refused before it
        if (type == 0 && !GetParam().emptyProjectNeedsIt) {
            QuickStartNewActionExecute(*MainForm);
            EXPECT_NE(MainForm->Project, nullptr);
            continue;
        }
        try {
            QuickStartNewActionExecute(*MainForm);
            ADD_FAILURE() << "accepted, type " << type;
        } catch (const EAppError& e) {
            EXPECT_NE(e.Message().find(named), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("] of the settings store) is "), std::string::npos) << e.Message();
        }
        EXPECT_TRUE(StageMoves().empty());
        ExpectNothingMade(before);
    }

    if (MainForm->Project) dialogs.AnswerBox(mrNo);   // the empty project is not saved
    dialogs.AnswerFile(QString::fromStdString(path));
    QuickStartOpenActionExecute(*MainForm);
    ASSERT_NE(MainForm->Project, nullptr);
    EXPECT_EQ(MainForm->Project->Name(), path);
    EXPECT_EQ(MainForm->Project->Header().GratingFrequency, 10.0);
}

void PlantControl(void (*change)(TControlPara&))
{
    TControlPara c = ReadControlPara();
    change(c);
    WriteControlPara(c);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, BadSettings,
    ::testing::Values(
        BadSetting{"PhaseShiftAxis", [] { PlantControl([](TControlPara& c) { c.PhaseShiftAxis = 7; }); }, false},
        BadSetting{"ProjectGratingFrequency",
                   [] { PlantControl([](TControlPara& c) { c.ProjectGratingFrequency = 0; }); }, false},
        BadSetting{"Phase Shifting Method",
                   [] { PlantControl([](TControlPara& c) { c.PhaseShiftingMethod = 3333; }); }, false},
        BadSetting{"Theta", [] { WriteTheta(0.0); }, true}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.valueName; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// The project's planes hold 8-bit images: a deeper image size is refused before any window,
// project or move is made (its pixels would overrun the planes).
class DeepImages : public Measurement, public ::testing::WithParamInterface<int> {};

TEST_P(DeepImages, NewRefusesThemAndMakesNothing)
{
    Start(2222, kChannel2);
    const Axis1 before = AxisOne();
    AnswerNew(1, 40, 30, GetParam());
    try {
        QuickStartNewActionExecute(*MainForm);
        FAIL() << "accepted";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), "A project holds 8-bit images: choose 8 bits in the buffer dialog, not " +
                                   std::to_string(GetParam()) + ".");
    }
    EXPECT_TRUE(StageMoves().empty());
    ExpectNothingMade(before);
    EXPECT_FALSE(PleaseWaitForm->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Bits, DeepImages, ::testing::Values(16, 32));

// ---- end to end -------------------------------------------------------------------------

struct Errors {
    double rms = 0, max = 0, pv = 0, mean = 0;
    size_t pixels = 0;
};

// offset: subtracted from every error (the common offset the reference pixel's own noise
// gives the whole map).
Errors Compare(const TPhaseShiftMoire& p, double offset = 0)
{
    const int w = p.Width(), h = p.Height();
    const std::vector<double> truth = bench::trueHeightMap(w, h);
    const float* z = p.FloatPlane(kConvertResultCode);
    const uint8_t* mask = p.BytePlane(kMaskPlane);
    Errors e;
    double lo = INFINITY, hi = -INFINITY, sum2 = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        if (mask[i] != 0 || !std::isfinite(truth[i])) continue;
        const double d = double(z[i]) * 1000.0 - truth[i] - offset;
        sum2 += d * d;
        e.mean += d;
        e.max = std::max(e.max, std::fabs(d));
        lo = std::min(lo, truth[i]);
        hi = std::max(hi, truth[i]);
        ++e.pixels;
    }
    e.rms = std::sqrt(sum2 / double(std::max<size_t>(e.pixels, 1)));
    e.mean /= double(std::max<size_t>(e.pixels, 1));
    e.pv = hi - lo;
    return e;
}

void RunAction(const QString& caption)
{
    TAction* a = MainForm->MainFormActionList->Find(caption);
    ASSERT_NE(a, nullptr) << caption.toStdString();
    a->Update();
    ASSERT_TRUE(a->isEnabled()) << caption.toStdString();
    a->Execute();
}

void Measurement::ComputeNew(int width, int height)
{
    Start(2222, kChannel2);
    AnswerNew(1, width, height);
    RunAction("New");
    RunAction("Compute");
}

void Measurement::RunDefaultScene()
{
    Start(2222, kChannel2);
    AnswerNew(1, 150, 120);
    TAction* convert = MainForm->MainFormActionList->Find("Convert to Z");
    ASSERT_NE(convert, nullptr);
    convert->Update();
    EXPECT_FALSE(convert->isEnabled());
    RunAction("New");
    RunAction("Compute");
    RunAction("Unwrap");
    RunAction("Convert to Z");
    // The only question: "Convert to Z" always asks, as the unwrapped phase is there.
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_EQ(dialogs.Boxes()[0].Text, "Are you sure to Convert ? ");
    TPhaseShiftMoire* p = MainForm->Project;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->FloatPlane(kConvertResultCode), nullptr);
    const Errors e = Compare(*p);
    EXPECT_GT(e.pixels, size_t(150 * 120 / 2));
    EXPECT_GT(e.pv, 100.0);
    EXPECT_LE(e.rms, 0.01 * e.pv) << "rms " << e.rms << " pv " << e.pv << " mean " << e.mean;
    EXPECT_LE(e.max, 0.05 * e.pv) << "max " << e.max << " pv " << e.pv;

    // Save and reopen: the same planes.
    const QString path = QString::fromStdString(::testing::TempDir()) + "endtoend.psm";
    dialogs.AnswerFile(path);
    RunAction("Save");
    EXPECT_FALSE(p->Modified());
    TPhaseShiftMoire back("B");
    back.LoadFromFile(path.toStdString());
    const size_t n = p->Pixels();
    for (int i = 0; i < kBytePlaneCount; ++i)
        EXPECT_EQ(std::memcmp(back.BytePlane(i), p->BytePlane(i), n), 0) << i;
    for (int code : {kPhaseCode, kUnwrappedPhaseCode, kConvertResultCode})
        EXPECT_EQ(std::memcmp(back.FloatPlane(code), p->FloatPlane(code), n * sizeof(float)), 0) << code;
}

// The demo scene with the bench's camera noise taken out.
TEST_F(Measurement, DefaultSceneComesBackWithinTolerance)
{
    bench::Config cfg = bench::config();
    cfg.noiseSigma = 0;
    bench::configure(cfg);
    RunDefaultScene();
}

// With the bench's default camera noise (0.5 grey levels) the wrapped phase of one pixel
// scatters by about 0.5 sqrt(2) / 200 rad, which this geometry turns into well under 1 um
// of height; the reference pixel's own noise offsets the whole map by as much.
TEST_F(Measurement, DefaultSceneWithCameraNoise) { RunDefaultScene(); }

TEST_F(Measurement, NoiseFreeTiltedPlaneWithinQuantisation)
{
    bench::Config cfg = bench::config();
    cfg.scene = bench::Scene::Tilted;
    cfg.noiseSigma = 0;
    bench::configure(cfg);
    ComputeNew(150, 120);
    RunAction("Unwrap");
    RunAction("Convert to Z");
    const Errors e = Compare(*MainForm->Project);
    // Rounding each grey level moves the numerator and the denominator of the phase by at
    // most 1; their amplitude on the plate is twice the fringe modulation, so the wrapped
    // phase errs by at most sqrt(2) / (2 modulation) rad, at the pixel and at the reference
    // pixel. Each pixel's bound is the height that phase error makes at its column.
    TPhaseShiftMoire& p = *MainForm->Project;
    const std::vector<double> phase = bench::truePhaseMap(150, 120);
    const std::vector<double> truth = bench::trueHeightMap(150, 120);
    const double delta = 2 * std::sqrt(2.0) / (2 * cfg.modulation);
    size_t beyond = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 150; ++x) {
            const size_t i = size_t(y) * 150 + size_t(x);
            if (p.BytePlane(kMaskPlane)[i] != 0 || !std::isfinite(truth[i])) continue;
            const double h0 = bench::heightFromPhase(cfg.geometry, phase[i], x) * 1000;
            const double bound = std::max(std::fabs(bench::heightFromPhase(cfg.geometry, phase[i] + delta, x) * 1000 - h0),
                                          std::fabs(bench::heightFromPhase(cfg.geometry, phase[i] - delta, x) * 1000 - h0));
            if (std::fabs(double(p.FloatPlane(kConvertResultCode)[i]) * 1000 - truth[i]) > bound + 1e-3) ++beyond;
        }
    EXPECT_EQ(beyond, 0u);
    EXPECT_GT(e.pv, 100.0);
    EXPECT_LE(e.rms, 0.01 * e.pv) << "rms " << e.rms << " pv " << e.pv;
}

// With the program's default geometry the grating ends near column 157, inside the plate of
// a 200-column frame: the pixels the unwrapping fills in there are marked invalid in the mask
// and shown so in the mask window (taking that window back keeps the marks).
TEST_F(Measurement, UnwrapMarksTheFilledInPixelsInTheMaskAndItsWindow)
{
    ComputeNew(200, 150);
    TPhaseShiftMoire& p = *MainForm->Project;
    const std::vector<uint8_t> plate = bench::plateMap(200, 150);
    RunAction("Unwrap");
    const uint8_t* mask = p.BytePlane(kMaskPlane);
    size_t marked = 0;
    for (size_t i = 0; i < p.Pixels(); ++i)
        if (plate[i] && mask[i] == 255) {
            ++marked;
            EXPECT_GE(i % 200, 150u) << "marked far from the grating's end";
        }
    EXPECT_GT(marked, 0u);
    std::vector<uint8_t> shown(p.Pixels());
    orbBufGet(MainForm->ProjectBufferIds[kMaskPlane], shown.data());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), mask));
}

// ---- what the operator is told ------------------------------------------------------------

// Heavy camera noise (32 grey levels): residues everywhere, and the unwrapping measures only a
// handful of pixels. "Unwrap" and "Convert to Z" say so, with the count, and "Convert to Z"
// before it draws the views.
TEST_F(Measurement, AResultOfAHandfulOfValidPixelsIsReportedWithItsCount)
{
    bench::Config cfg = bench::config();
    cfg.noiseSigma = 32;
    bench::configure(cfg);
    ComputeNew(150, 120);
    dialogs.Clear();
    RunAction("Unwrap");
    TPhaseShiftMoire& p = *MainForm->Project;
    const size_t valid = p.ValidPixels();
    ASSERT_LT(double(valid), kMinValidShare * double(p.Pixels()));
    const QString count = QString("Only %1 of the 18000 pixels").arg(valid);
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_TRUE(dialogs.Boxes()[0].Text.startsWith(count + " (")) << dialogs.Boxes()[0].Text.toStdString();
    EXPECT_NE(dialogs.Boxes()[0].Text.indexOf("are valid after unwrapping: too few for a measurement."), -1);
    EXPECT_NE(dialogs.Boxes()[0].Text.indexOf("Capture again with \"New\""), -1);
    EXPECT_EQ(dialogs.Boxes()[0].Flags & MB_ICONMASK, MB_ICONWARNING);

    dialogs.Clear();
    Show2DForm->show();
    RunAction("Convert to Z");
    ASSERT_EQ(dialogs.Boxes().size(), 2u);   // the question, then the report
    EXPECT_TRUE(dialogs.Boxes()[1].Text.startsWith(count)) << dialogs.Boxes()[1].Text.toStdString();
    EXPECT_NE(dialogs.Boxes()[1].Text.indexOf("of the height map are valid: too few for a measurement; the views "
                                              "show nothing but them."),
              -1);
    EXPECT_TRUE(Show2DForm->HasData());   // the views are drawn after the report
}

// The report's threshold: a map with exactly the share of valid pixels passes.
TEST(FewValidPixels, ShareBelowTheThresholdIsReported)
{
    qsrf::registry::ScopedProcessBackend store(std::make_shared<qsrf::registry::MemoryBackend>());
    TPhaseShiftMoire p("P");
    p.AllocBytePlanes(100, 20);   // 2000 pixels: 20 must be valid
    for (size_t valid : {size_t(0), size_t(19), size_t(20), size_t(2000)}) {
        std::memset(p.BytePlane(kMaskPlane), 255, p.Pixels());
        std::memset(p.BytePlane(kMaskPlane), 0, valid);
        const QString report = FewValidPixelsReport(p, false);
        EXPECT_EQ(report.isEmpty(), valid >= 20) << valid;
        if (!report.isEmpty()) {
            EXPECT_TRUE(report.startsWith(QString("Only %1 of the 2000 pixels (").arg(valid))) << valid;
        }
    }
}

// A New refused by its checks keeps the open project and its windows; the operator gets one
// message, the one that says why.
struct RefusedNew {
    const char* name;
    int width, height, bits;
    int32_t method;
    const char* message;   // the start of the one message
};

void PrintTo(const RefusedNew& r, std::ostream* os) { *os << r.name; }

class RefusedNewKeepsTheProject : public Measurement, public ::testing::WithParamInterface<RefusedNew> {};

TEST_P(RefusedNewKeepsTheProject, AndSaysWhyOnce)
{
    const RefusedNew& r = GetParam();
    Start(r.method, kChannel2);
    AnswerNew(0, 40, 30);
    RunAction("New");
    TPhaseShiftMoire* before = MainForm->Project;
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(before->Modified());
    OrbId ids[kBytePlaneCount];
    std::copy(MainForm->ProjectBufferIds, MainForm->ProjectBufferIds + kBytePlaneCount, ids);
    dialogs.Clear();
    dialogs.AnswerBox(mrNo);   // not saved
    AnswerNew(1, r.width, r.height, r.bits);
    RunAction("New");
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, "Current file has been modified, Save it ? ");
    EXPECT_TRUE(boxes[1].Text.startsWith(r.message)) << boxes[1].Text.toStdString();
    EXPECT_EQ(MainForm->Project, before);
    EXPECT_EQ(MainForm->ProjectCount, 1);
    EXPECT_TRUE(std::equal(ids, ids + kBytePlaneCount, MainForm->ProjectBufferIds));
    EXPECT_EQ(Children().size(), size_t(kBytePlaneCount));
    EXPECT_TRUE(StageMoves().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedNewKeepsTheProject,
    ::testing::Values(
        RefusedNew{"NoPixels", 0, 0, 8, 2222, "An image of 0 x 0 pixels is not possible"},
        RefusedNew{"TooLarge", 100000, 100000, 8, 2222, "An image of 100000 x 100000 pixels is not possible"},
        RefusedNew{"SixteenBits", 40, 30, 16, 2222, "A project holds 8-bit images"},
        RefusedNew{"UnknownMethod", 40, 30, 8, 3333, "The phase shift method (\"Phase Shifting Method\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A project window that cannot be made part-way: the windows made before it close again, and
// the open project stays.
TEST_F(Measurement, AProjectWindowFailingPartWayLeavesNoWindowBehind)
{
    Start(2222, kChannel2);
    AnswerNew(0, 40, 30);
    orbsim::failNextAlloc(orbsim::AllocKind::Buffer, 1, 3);   // the fourth window's buffer
    RunAction("New");
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(MainForm->Project, nullptr);
    EXPECT_EQ(orbsim::bufferCount(), 0u);
    ASSERT_EQ(dialogs.Boxes().size(), 1u);   // the library's own report
    EXPECT_TRUE(dialogs.Boxes()[0].Text.startsWith("orbBufAlloc2d\nInsufficient memory"));

    // Opening a file the same way.
    const QString path = QString::fromStdString(::testing::TempDir()) + "partway.psm";
    {
        TPhaseShiftMoire p("x", TPhaseShiftMoire::NoSettings{});
        p.AllocBytePlanes(12, 5);
        p.SaveToFile(path.toStdString());
    }
    dialogs.AnswerFile(path);
    orbsim::failNextAlloc(orbsim::AllocKind::Buffer, 1, 5);   // the mask window's buffer
    RunAction("Open");
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(MainForm->Project, nullptr);
    EXPECT_EQ(orbsim::bufferCount(), 0u);
}

// A file that is no project (random bytes): one message, naming the file and why; the
// windows are not made.
TEST_F(Measurement, AFileOfRandomBytesIsRefusedWithOneTrueMessage)
{
    Start(2222, kChannel2);
    const QString path = QString::fromStdString(::testing::TempDir()) + "random.psm";
    {
        std::vector<char> bytes(4096);
        uint32_t x = 12345;
        for (char& b : bytes) {
            x = x * 1103515245u + 12345u;
            b = char(x >> 24);
        }
        // No presence byte 1 (a plane would be refused as damaged before anything): a header
        // of no planes and a size of its random bytes.
        std::memset(bytes.data() + 4, 0, 9);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), qint64(bytes.size()));
    }
    dialogs.AnswerFile(path);
    RunAction("Open");
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_TRUE(dialogs.Boxes()[0].Text.startsWith("The file \"" + path + "\" is not a project that can be "
                                                   "opened: its header gives an image of "))
        << dialogs.Boxes()[0].Text.toStdString();
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(MainForm->Project, nullptr);
}

// ---- the please-wait box ------------------------------------------------------------------

// Counts the paints of the please-wait box made while its window is on the screen.
class OnScreenPaints : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        const QWindow* w = PleaseWaitForm ? PleaseWaitForm->windowHandle() : nullptr;
        if (e->type() == QEvent::Paint && w && w->isExposed()) ++count;
        return false;
    }
};

TEST_F(Measurement, PleaseWaitBoxIsOnScreenDuringCaptureUnwrapAndOpen)
{
    Start(2222, kChannel2);
    OnScreenPaints paints;
    PleaseWaitForm->installEventFilter(&paints);
    // At every settling wait of the capture: shown, on the screen, painted, centred on the
    // screen and kept above the main window.
    struct Seen {
        bool visible = false, exposed = false, onTop = false;
        int paints = 0;
        QPoint offCentre;
    };
    std::vector<Seen> seen;
    SetSettlingSleep([&](int) {
        Seen s;
        s.visible = PleaseWaitForm->isVisible();
        s.exposed = PleaseWaitForm->windowHandle() && PleaseWaitForm->windowHandle()->isExposed();
        s.onTop = PleaseWaitForm->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        s.paints = paints.count;
        s.offCentre = PleaseWaitForm->frameGeometry().center() - MainForm->screen()->geometry().center();
        seen.push_back(s);
    });
    MainForm->setGeometry(100, 80, 900, 700);
    MainForm->show();
    QElapsedTimer clock;
    clock.start();
    while (!MainForm->windowHandle()->isExposed() && clock.elapsed() < 5000) QCoreApplication::processEvents();
    ASSERT_TRUE(MainForm->windowHandle()->isExposed());
    AnswerNew(1, 120, 90);
    RunAction("New");
    ASSERT_EQ(seen.size(), 5u);
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.visible);
        EXPECT_TRUE(s.exposed);
        EXPECT_TRUE(s.onTop);
        EXPECT_GE(s.paints, 1);
        EXPECT_LE(s.offCentre.manhattanLength(), 2) << s.offCentre.x() << "," << s.offCentre.y();
    }
    EXPECT_FALSE(PleaseWaitForm->isVisible());

    RunAction("Compute");
    int before = paints.count;
    RunAction("Unwrap");
    EXPECT_GT(paints.count, before) << "unwrapping";
    EXPECT_FALSE(PleaseWaitForm->isVisible());

    const QString path = QString::fromStdString(::testing::TempDir()) + "pleasewait.psm";
    dialogs.AnswerFile(path);
    RunAction("Save");
    dialogs.AnswerFile(path);
    before = paints.count;
    RunAction("Open");
    EXPECT_GT(paints.count, before) << "opening";
    EXPECT_FALSE(PleaseWaitForm->isVisible());
    ASSERT_NE(MainForm->Project, nullptr);
    EXPECT_EQ(MainForm->Project->Width(), 120);
    PleaseWaitForm->removeEventFilter(&paints);
}

}  // namespace

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
