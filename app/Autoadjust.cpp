/*
 * A dialog that turns one ruler reading, on the projecting or the view arm, into new bench
 * distances and stage offsets. Each non-spontaneous show loads the stored conversion, lens and
 * grating values into members and shows them as Before. Compute derives the other reading through
 * tan(Theta), solves the thin-lens distances for each side with SolveLens, and keeps the results
 * in the New members, which are shown as After. Apply runs Compute again, plans both stage moves
 * on the open stage panel, and saves the rulers and moves the axes only when both plans are
 * accepted.
 */
#include "Autoadjust.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>

#include "Accessregistry.h"
#include "Apperror.h"
#include "Controlpi.h"
#include "Format.h"
#include "Forms.h"
#include "Numconv.h"

// The destructor clears this only when it still points at that form.
TAutoAdjustForm* AutoAdjustForm = nullptr;

// Used both when a plan reports OutOfRange and when a move itself returns false.
const char* const kPiViewOutOfRange = "Check carefully, PI-V moving distance is out of range!";
const char* const kPiProjectOutOfRange = "Check carefully, PI-P moving distance is out of range!";

namespace {

// Seven decimals in a field of ten, e.g. 10.5 shows as 10.5000000.
QString Fixed7(double v) { return QFormat("%10.7f", v); }

// One side of the thin-lens arrangement: object and image distances (s + L) / 2 and
// (L - s) / 2 that add up to L with focal length f, s = sqrt(L L - 4 f L). A distance
// shorter than four focal lengths has no real solution and is refused.
void SolveLens(const char* side, double L, double f, double& longer, double& shorter)
{
    // Worked: L = 50, f = 10 gives q = 500, s ≈ 22.3607, longer ≈ 36.1803 and shorter ≈ 13.8197;
    // their sum is L and their product is f L, so 1/longer + 1/shorter = 1/f. L = 4 f gives two
    // halves of L.
    const double q = L * L - 4.0 * f * L;
    if (!std::isfinite(L) || !std::isfinite(q) || q < 0.0)
        throw EAppError(Format("No real solution on the %s side: the distance L = %.7f mm is shorter "
                               "than four focal lengths (4 f = %.7f mm)!",
                               side, L, 4.0 * f));
    const double s = std::sqrt(q);
    longer = (s + L) * 0.5;
    shorter = (L - s) * 0.5;
}

QLineEdit* NumberEdit(QWidget* parent, bool readOnly, bool enabled)
{
    auto* e = new QLineEdit(parent);
    e->setReadOnly(readOnly);
    e->setEnabled(enabled);
    e->setMinimumWidth(110);
    return e;
}

}  // namespace

TAutoAdjustForm::TAutoAdjustForm(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Automatic Adjust System Parameters");
    auto* layout = new QVBoxLayout(this);

    // The reading.
    auto* input = new QHBoxLayout;
    InputRadioGroup = new TRadioGroup(QString::fromUtf8("光栅尺读数 Input  "),
                                      {QString::fromUtf8("投影臂 Projecting"), QString::fromUtf8("观察臂 View")}, 1,
                                      this);
    // Item 0 is the projecting reading and item 1 the view reading, in the order of the list
    // above; the handlers rely on that order.
    InputRadioGroup->SetItemIndex(0);
    input->addWidget(InputRadioGroup);
    auto* readings = new QGridLayout;
    RpEdit = new QLineEdit("0.0000", this);
    RvEdit = new QLineEdit("0.0000", this);
    UnitLabel = new QLabel("Unit = mm", this);
    readings->addWidget(RpEdit, 0, 0);
    readings->addWidget(RvEdit, 1, 0);
    readings->addWidget(UnitLabel, 0, 1, 2, 1);
    input->addLayout(readings, 1);
    layout->addLayout(input);

    // Before and after.
    auto* parameters = new QGroupBox("   Parameters   ", this);
    auto* grid = new QGridLayout(parameters);
    grid->addWidget(new QLabel("Before", parameters), 0, 1, Qt::AlignHCenter);
    grid->addWidget(new QLabel("After", parameters), 0, 2, Qt::AlignHCenter);
    const char* const captions[6] = {"Lp", "PI-Projecting", "Lpf", "Zc", "PI-View", "Zcf"};
    // Pointers to the member pointers let one loop create and place both columns. The Before edits
    // are disabled and the After edits are read-only, so neither column is typed into.
    QLineEdit** before[6] = {&BeforeLpEdit, &BeforePI_PEdit, &BeforeLpfEdit,
                             &BeforeZcEdit, &BeforePI_VEdit, &BeforeZcfEdit};
    QLineEdit** after[6] = {&AfterLpEdit, &AfterPI_PEdit, &AfterLpfEdit, &AfterZcEdit, &AfterPI_VEdit, &AfterZcfEdit};
    for (int i = 0; i < 6; ++i) {
        grid->addWidget(new QLabel(captions[i], parameters), i + 1, 0);
        *before[i] = NumberEdit(parameters, false, false);
        *after[i] = NumberEdit(parameters, true, true);
        grid->addWidget(*before[i], i + 1, 1);
        grid->addWidget(*after[i], i + 1, 2);
    }
    layout->addWidget(parameters);

    // The grating.
    auto* thickness = new QHBoxLayout;
    thickness->addWidget(new QLabel("Project Grating Thickness", this));
    ProjectGratingThicknessEdit = NumberEdit(this, true, true);
    thickness->addWidget(ProjectGratingThicknessEdit, 1);
    AdjustCheckBox = new QCheckBox("Adjust", this);
    thickness->addWidget(AdjustCheckBox);
    layout->addLayout(thickness);

    auto* buttons = new QHBoxLayout;
    ComputeBitBtn = new QPushButton("Compute", this);
    ApplyBitBtn = new QPushButton("Apply", this);
    CloseBitBtn = new QPushButton("Close", this);
    // Not auto-default, so pressing Enter in a reading edit does not press one of these buttons.
    for (QPushButton* b : {ComputeBitBtn, ApplyBitBtn, CloseBitBtn}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);

    for (int i = 0; i < InputRadioGroup->Count(); ++i)
        connect(InputRadioGroup->Button(i), &QRadioButton::clicked, this,
                [this] { RunGuarded([this] { InputRadioGroupClick(); }); });
    connect(ComputeBitBtn, &QPushButton::clicked, this, [this] { RunGuarded([this] { ComputeBitBtnClick(); }); });
    connect(ApplyBitBtn, &QPushButton::clicked, this, [this] { RunGuarded([this] { ApplyBitBtnClick(); }); });
    connect(CloseBitBtn, &QPushButton::clicked, this, [this] { RunGuarded([this] { CloseBitBtnClick(); }); });
}

TAutoAdjustForm::~TAutoAdjustForm()
{
    if (AutoAdjustForm == this)
        AutoAdjustForm = nullptr;
}

void TAutoAdjustForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only when the form is made visible, not when the window system restores it.
    if (!event->spontaneous()) RunGuarded([this] { FormShow(); });
}

void TAutoAdjustForm::FormShow()
{
    // Everything is read before anything is shown: a store that cannot be read changes nothing.
    const TConvertPara c = ReadConvertPara();
    const TLensParameters lens = ReadLensParameters();
    const double thickness = ReadGratingThickness();

    // BeforePI_V and BeforePI_P start at 0: the Before column shows the stored distances with zero
    // stage offsets, and After repeats it until Compute runs.
    Rv = c.RulerV;
    Rp = c.RulerP;
    ViewAxis = c.PIView;
    ProjectAxis = c.PIProject;
    Zc0 = c.Zc0;
    Zcf0 = c.Zcf0;
    Lp0 = c.Lp0;
    Lpf0 = c.Lpf0;
    Theta = c.Theta;
    BeforePI_V = 0.0;
    BeforePI_P = 0.0;
    ProjectingLensF = lens.ProjectingLensF;
    ViewingLensF = lens.ViewLensF;
    GratingThickness = thickness;

    BeforeLpEdit->setText(Fixed7(Lp0));
    BeforePI_PEdit->setText(Fixed7(BeforePI_P));
    BeforeLpfEdit->setText(Fixed7(Lpf0));
    BeforeZcEdit->setText(Fixed7(Zc0));
    BeforePI_VEdit->setText(Fixed7(BeforePI_V));
    BeforeZcfEdit->setText(Fixed7(Zcf0));
    ShowAfter(Lp0, BeforePI_P, Lpf0, Zc0, BeforePI_V, Zcf0);
    ProjectGratingThicknessEdit->setText(FloatToStr(GratingThickness));
}

void TAutoAdjustForm::ShowAfter(double lp, double piP, double lpf, double zc, double piV, double zcf)
{
    NewLp = lp;
    NewPI_P = piP;
    NewLpf = lpf;
    NewZc = zc;
    NewPI_V = piV;
    NewZcf = zcf;
    AfterLpEdit->setText(Fixed7(NewLp));
    AfterPI_PEdit->setText(Fixed7(NewPI_P));
    AfterLpfEdit->setText(Fixed7(NewLpf));
    AfterZcEdit->setText(Fixed7(NewZc));
    AfterPI_VEdit->setText(Fixed7(NewPI_V));
    AfterZcfEdit->setText(Fixed7(NewZcf));
}

void TAutoAdjustForm::InputRadioGroupClick()
{
    if (InputRadioGroup->ItemIndex() == 1)
        RvEdit->setFocus();
    else if (InputRadioGroup->ItemIndex() == 0)
        RpEdit->setFocus();
}

void TAutoAdjustForm::ComputeBitBtnClick()
{
    // Everything is computed and checked first; the values and edits change only when the
    // reading gives a real geometry.
    const double t = std::tan(Theta);
    // Index 1 is the view reading; any other index is taken as the projecting one.
    const bool viewReading = InputRadioGroup->ItemIndex() == 1;
    // Mend: a tangent that is not a number, or 0 where the projecting reading is divided by it, gave no geometry.
    if (!std::isfinite(t) || (!viewReading && t == 0.0))
        throw EAppError(Format("Theta = %g rad gives no projection angle (its tangent is %g): calibrate the "
                               "angle first, or correct \"Theta\" in [%s%s] of %s!",
                               Theta, t, kSettingsRootKey, kConvertParaGroup, SettingsStoreName().c_str()));
    // The rulers are tied by rp = tan(Theta) rv; with Theta 0.7854 the tangent is about 1, so a
    // view reading of 2 gives rp of about 2. Only the projecting reading divides by t, which is
    // why the zero test above applies to it alone.
    double rv, rp;
    if (viewReading) {
        rv = StrToFloat(RvEdit->text());
        rp = t * rv;
    } else {
        rp = StrToFloat(RpEdit->text());
        rv = rp / t;
    }
    if (!std::isfinite(rv) || !std::isfinite(rp))
        throw EAppError("The reading is too large for the geometry!");

    // Projecting side.
    double d = std::sqrt(rv * rv + rp * rp);
    if (rv < 0) d = -d;
    // With the default Lp0 10 and Lpf0 1, d 5 gives L = 16, below 4 f = 40 for the default f of
    // 10, so SolveLens refuses it.
    double L = d + Lp0 + Lpf0;
    if (AdjustCheckBox->isChecked()) L += GratingThickness;
    double lp, lpf;
    SolveLens("projecting", L, ProjectingLensF, lp, lpf);
    // The stage offset that brings the near distance from the stored Lpf0 to the solved shorter
    // one.
    const double piP = Lpf0 - lpf;

    // View side: the reading itself, no grating.
    double zc, zcf;
    // The view side uses the signed view reading alone, not d.
    SolveLens("view", rv + Zc0 + Zcf0, ViewingLensF, zc, zcf);
    const double piV = Zcf0 - zcf;
    for (double v : {lp, lpf, piP, zc, zcf, piV})
        if (!std::isfinite(v)) throw EAppError("The reading gives no finite geometry!");

    // Reached only when every result is finite; the edit that was not typed into gets the derived
    // reading with four decimals, left aligned.
    Rv = rv;
    Rp = rp;
    if (viewReading)
        RpEdit->setText(QFormat("%-10.4f", Rp));
    else
        RvEdit->setText(QFormat("%-10.4f", Rv));
    ShowAfter(lp, piP, lpf, zc, piV, zcf);
}

void TAutoAdjustForm::ApplyBitBtnClick()
{
    // Computed again from the current edits, so the New values used below match the reading shown;
    // a refused reading stops Apply before anything is written or moved.
    ComputeBitBtnClick();
    TControlPIForm* panel = ControlPIForm;
    if (!panel) throw EAppError("The stage panel is not open: the axes cannot be moved!");
    // Mend: a stored axis outside 1-4 indexed past the stage's four axes.
    RequireStoredStageAxis(ViewAxis, "camera's stage axis", kConvertParaGroup, "PI View");
    RequireStoredStageAxis(ProjectAxis, "projector's stage axis", kConvertParaGroup, "PI Project");

    // Mend: a refused move would leave the rulers saved and the other axis moved: a geometry not the bench's.
    // Both moves are planned and checked against the travel before the rulers are written or
    // anything moves. The projecting axis starts where the view move leaves it when the two
    // are the same axis.
    const float viewCurrent = float(ReadAxisCurrentPos(ViewAxis) - ReadAxisHomePos(ViewAxis));
    // Offsets and moves are rounded to float, then converted from millimetres to micrometres:
    // NewPI_V 0.25 with the axis at home gives a move of 250.
    const float viewMove = float(NewPI_V - double(viewCurrent));
    const double viewUm = double(viewMove) * 1000.0;
    const TControlPIForm::TMovePlan view = panel->PlanMove(ViewAxis, viewUm, panel->CurrentPos[ViewAxis]);
    if (!view.Accepted)
        throw EAppError(view.OutOfRange ? kPiViewOutOfRange : view.Reason.toStdString());

    const bool sameAxis = ProjectAxis == ViewAxis;
    // For the same axis, both the stored position and the panel position become the view plan's
    // Target; the home position still comes from the store.
    const double projectStored = sameAxis ? view.Target : ReadAxisCurrentPos(ProjectAxis);
    const double projectFrom = sameAxis ? view.Target : panel->CurrentPos[ProjectAxis];
    const float projectCurrent = float(projectStored - ReadAxisHomePos(ProjectAxis));
    const float projectMove = float(NewPI_P - double(projectCurrent));
    const double projectUm = double(projectMove) * 1000.0;
    const TControlPIForm::TMovePlan project = panel->PlanMove(ProjectAxis, projectUm, projectFrom);
    if (!project.Accepted)
        throw EAppError(project.OutOfRange ? kPiProjectOutOfRange : project.Reason.toStdString());

    // The rulers are saved only after both plans are accepted; then the view axis moves before the
    // projecting one, the order the plans assume.
    WriteRulers(Rv, Rp);
    if (!panel->MoveAxis(ViewAxis, viewUm, true, true)) throw EAppError(kPiViewOutOfRange);
    if (!panel->MoveAxis(ProjectAxis, projectUm, true, true)) throw EAppError(kPiProjectOutOfRange);
}

// Only hides the form: the form and AutoAdjustForm stay, and the next show reloads the stored
// values through FormShow.
void TAutoAdjustForm::CloseBitBtnClick() { hide(); }
