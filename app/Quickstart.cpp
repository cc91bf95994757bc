#include "Quickstart.h"

#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Accessregistry.h"
#include "Apperror.h"
#include "Computepara.h"
#include "Configpi.h"
#include "Coordtransfer.h"
#include "Projectinfo.h"
#include "Controlpi.h"
#include "Converttoz.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Main.h"
#include "Mdiimagechild.h"
#include "Numconv.h"
#include "Phaseshiftmoire.h"
#include "Pleasewait.h"
#include "Projectactions.h"
#include "Quickstartcontrolpara.h"
#include "Quickstartnewtype.h"
#include "orb.h"

namespace {

std::function<void(int)>& SettlingSleep()
{
    static std::function<void(int)> sleep;
    return sleep;
}

void Wait(int ms)
{
    if (SettlingSleep())
        SettlingSleep()(ms);
    else if (ms > 0)   // Mend: a negative waiting time would be a wait without end.
        QThread::msleep(static_cast<unsigned long>(ms));
}

// The capture's moves of the phase-shift axis: back by four steps and the pre-move, forward
// by the pre-move, then four steps; the first two select the axis in the stage panel.
struct TCapturePlan {
    TControlPara Para;
    int Axis = 0;
    double StartPos = 0;   // where the axis stands before the capture, millimetres
    double Um[6] = {};
    int32_t Counts[6] = {};
};

std::string AxisStands(int axis, double pos)
{
    return "axis " + std::to_string(axis) + " stands at" + FormatFixed14(pos).toStdString() + " mm";
}

// What the operator can do about a capture the stage cannot make: move the axis with the
// stage panel to where the capture's six moves stay within the axis's limits.
std::string CaptureRemedy(const TControlPIForm& panel, int axis, const double um[6])
{
    if (!panel.ControllerOpen())
        return "Start the program again with the stage controller connected.";
    if (axis < 1 || axis > 4) return std::string();
    if (!(panel.CountPerUm[axis] > 0))
        return "Correct \"CountPerUm\" in [" + std::string(kSettingsRootKey) + "PI\\Ch" + std::to_string(axis) +
               "] of " + SettingsStoreName() + ".";
    double at = 0, lowest = 0, highest = 0;   // millimetres from where the capture starts
    for (int i = 0; i < 6; ++i) {
        at += um[i] / 1000.0;
        lowest = std::min(lowest, at);
        highest = std::max(highest, at);
    }
    const double from = panel.Start[axis] - lowest, to = panel.End[axis] - highest;
    if (!(from <= to))
        return "The capture's travel is longer than the axis's: correct \"PreMoveDisplace\" or "
               "\"ProjectGratingFrequency\" in [" + std::string(kSettingsRootKey) + kControlParaGroup + "] of " +
               SettingsStoreName() + ".";
    return "Move axis " + std::to_string(axis) + " with the stage panel (\"Motor Control\") to between " +
           FormatFixed14(from).trimmed().toStdString() + " mm and " + FormatFixed14(to).trimmed().toStdString() +
           " mm, then start again.";
}

// Reads the capture parameters and checks every stored value the capture uses and every
// move it makes, before anything is made or moved.
TCapturePlan PlanCapture()
{
    TCapturePlan plan;
    plan.Para = ReadControlPara();
    const TControlPara& c = plan.Para;
    RequireStoredStageAxis(c.PhaseShiftAxis, "phase-shift axis", kControlParaGroup, "PhaseShiftAxis");
    if (c.PhaseShiftingMethod != kEqual4Step && c.PhaseShiftingMethod != kConst4Step)
        throw StoredSettingError("phase shift method", kControlParaGroup, "Phase Shifting Method",
                                 std::to_string(c.PhaseShiftingMethod),
                                 "it must be 1111 (\"Equal 4 Step\") or 2222 (\"Const 4 Step\")");
    if (!(c.ProjectGratingFrequency > 0) || !std::isfinite(c.ProjectGratingFrequency))
        throw StoredSettingError("projection grating frequency", kControlParaGroup, "ProjectGratingFrequency",
                                 FloatToStr(c.ProjectGratingFrequency).toStdString() + " lines/mm",
                                 "the phase-shift step is divided by it, so it must be above 0");
    const double step = c.PhaseShiftingMethod == kEqual4Step
                            ? double(c.PhaseShiftingAngle) * 1000.0 / c.ProjectGratingFrequency
                            : 250.0 / c.ProjectGratingFrequency;
    if (!ControlPIForm) throw EAppError("The stage panel is not available: the measurement is not started!");
    const TControlPIForm& panel = *ControlPIForm;
    plan.Axis = c.PhaseShiftAxis;
    plan.StartPos = panel.CurrentPos[plan.Axis];
    const double um[6] = {-(4 * step + c.PreMoveDisplace), c.PreMoveDisplace, step, step, step, step};
    double from = plan.StartPos;
    for (int i = 0; i < 6; ++i) {
        const TControlPIForm::TMovePlan m = panel.PlanMove(plan.Axis, um[i], from);
        if (!m.Accepted)
            throw EAppError(m.Reason.toStdString() + "\nThe measurement is not started; " +
                            AxisStands(plan.Axis, plan.StartPos) + ". " + CaptureRemedy(panel, plan.Axis, um));
        plan.Um[i] = um[i];
        plan.Counts[i] = m.Counts;
        from = m.Target;
    }
    return plan;
}

// Makes the capture's move i; counts keeps the counts sent so far.
void Move(const TCapturePlan& plan, int i, int32_t& counts)
{
    if (!ControlPIForm->MoveAxis(plan.Axis, plan.Um[i], true, i < 2))
        throw EAppError(ControlPIForm->LastMoveError().toStdString());
    counts += plan.Counts[i];
}

// What the operator can do about a result with too few valid pixels.
const char* const kFewValidRemedy =
    "The fringes are too noisy or too faint, or the mask threshold leaves too little of the object. "
    "Capture again with \"New\", or set the mask threshold under \"Current Project File Info\" and take "
    "the Object image back with \"Update\" of \"Raw Data\".";

}  // namespace

QString FewValidPixelsReport(const TPhaseShiftMoire& p, bool heights)
{
    const size_t n = p.Pixels();
    const size_t valid = p.ValidPixels();
    if (n == 0 || double(valid) >= kMinValidShare * double(n)) return QString();
    const QString share = QString::number(100.0 * double(valid) / double(n), 'g', 3);
    return QString("Only %1 of the %2 pixels (%3 %) %4: too few for a measurement%5. %6")
        .arg(valid)
        .arg(n)
        .arg(share)
        .arg(heights ? "of the height map are valid" : "are valid after unwrapping")
        .arg(heights ? "; the views show nothing but them" : "")
        .arg(kFewValidRemedy);
}

void SetSettlingSleep(std::function<void(int)> sleep) { SettlingSleep() = std::move(sleep); }

bool QuickStartSaveActionExecute(TMainForm& f)
{
    if (!f.Project) return false;
    // The main save dialog on its .psm filter; the project keeps its name.
    TFileDialog& d = *f.SaveDialog;
    d.FilterIndex = 2;
    if (!d.Execute()) return false;
    f.Project->SaveToFile(d.FileName.toStdString());
    return true;
}

void QuickStartNewActionExecute(TMainForm& f)
{
    // 1. The open project, offered for saving when modified.
    // Mend: a New refused by its checks had already thrown the open project away.
    // The project is given up when a dialog is cancelled (as the command always has) or
    // once the new one is made; a refusal or a failure keeps it.
    if (!OfferToSaveProject(f)) return;
    // 2. The type of the new project.
    if (!QuickStartNewTypeForm) throw EAppError("The new-project dialog is not available");
    QuickStartNewTypeForm->NewTypeRadioGroupClick();
    if (ShowModal(*QuickStartNewTypeForm) == mrCancel) {
        DiscardProject(f);
        return;
    }
    const bool capture = QuickStartNewTypeForm->NewTypeRadioGroup->ItemIndex() == 1;

    // Mend: a move the stage refuses left the grabs at the wrong place, or the axis moved.
    // The stored capture values and all six moves are checked before anything is made or
    // moved; a step that still fails part-way takes the axis back and the project away.
    TCapturePlan plan;
    if (capture) plan = PlanCapture();

    // 3-4. The six windows.
    const QString name = "PhaseShiftMoire - " + QString::number(f.ProjectCount);
    OrbId oldIds[kBytePlaneCount];
    std::copy(f.ProjectBufferIds, f.ProjectBufferIds + kBytePlaneCount, oldIds);
    const TControlPara oldControlPara = f.ControlPara;
    int width = 0, height = 0;
    if (!f.NewProjectWindows(name, width, height)) {
        DiscardProject(f);
        return;
    }
    // The old project stays aside until the new one is made.
    std::unique_ptr<TPhaseShiftMoire> previous;

    TPleaseWaitScope pleaseWait;
    const int oldSelection = ControlPIForm ? ControlPIForm->MotorRadioGroup->ItemIndex() : -1;
    int moves = 0;
    int32_t counts = 0;
    try {
        // 6. The project.
        previous.reset(f.Project);
        f.Project = nullptr;
        auto* project = new TPhaseShiftMoire(name.toStdString());
        f.Project = project;
        project->AllocBytePlanes(width, height);
        ++f.ProjectCount;

        const OrbId* ids = f.ProjectBufferIds;
        if (capture) {
            f.ControlPara = plan.Para;
            const TControlPara& c = f.ControlPara;
            const bool same = c.PhaseShiftMoireChannel == c.ViewObjectChannel;

            Move(plan, moves++, counts);
            if (same) {
                ShowPleaseWait(false);
                ShowMessage(" Push OK to Grab the object Image");
            }
            orbDigSelectInput(f.DigitizerId, uint32_t(c.ViewObjectChannel));
            orbDigGrab(f.DigitizerId, ids[kObjectPlane]);
            if (same) {
                ShowMessage(" Push OK to Grab the phase shifting Image");
                ShowPleaseWait(true);
            }
            Move(plan, moves++, counts);
            Wait(c.WaitingTime);
            orbDigSelectInput(f.DigitizerId, uint32_t(c.PhaseShiftMoireChannel));
            for (int k = 0; k < 4; ++k) {
                Move(plan, moves++, counts);
                if (ControlPIForm) ControlPIForm->repaint();
                Wait(c.WaitingTime);
                orbDigGrab(f.DigitizerId, ids[kStep1Plane + k]);
            }
        }
        // 8-9. The planes from the windows, and the mask.
        for (int i = 0; i < 5; ++i) orbBufGet(ids[i], project->BytePlane(i));
        project->ComputeMask();
        orbBufPut(ids[kMaskPlane], project->BytePlane(kMaskPlane));
        if (capture && f.ControlPara.PhaseShiftMoireChannel == f.ControlPara.ViewObjectChannel) {
            for (int i = 0; i < 5; ++i)
                if (TMDIImageChildForm* w = f.FindImageWindow(name + kBytePlaneSuffix[i])) w->repaint();
        }
        project->SetModified(true);
        project->UpdatePresenceFlags();
        if (previous) {
            // The old project goes as it would have at the start: the views close.
            f.Project = nullptr;
            previous.reset();
            f.RefreshResultViews();
            f.Project = project;
        }
    } catch (...) {
        // A step failed part-way (a move the stage refused, a position the settings store could
        // not take): the axis goes back, the new project and its windows go, and the message
        // says where the axis stands.
        std::string stage;
        if (moves > 0 && ControlPIForm) {
            TControlPIForm& panel = *ControlPIForm;
            try {
                if (counts != 0 || panel.CurrentPos[plan.Axis] != plan.StartPos)
                    panel.ReturnAxis(plan.Axis, -counts, plan.StartPos);
                stage = "\nThe measurement is stopped; " + AxisStands(plan.Axis, panel.CurrentPos[plan.Axis]) +
                        " again, as before it.";
            } catch (const std::exception& e) {
                stage = "\nThe measurement is stopped; the axis could not be taken back (" + std::string(e.what()) +
                        "): " + AxisStands(plan.Axis, panel.CurrentPos[plan.Axis]) + ".";
            }
            if (oldSelection >= 0 && panel.MotorRadioGroup->ItemIndex() != oldSelection) {
                panel.MotorRadioGroup->SetItemIndex(oldSelection);
                try {
                    panel.MotorRadioGroupClick();
                } catch (const std::exception&) {
                    // The store's error is reported with the measurement's.
                }
            }
        }
        if (f.Project) {
            delete f.Project;
            f.Project = nullptr;
            --f.ProjectCount;
        }
        f.Project = previous.release();
        for (QMdiSubWindow* child : f.Children())
            if (auto* w = qobject_cast<TMDIImageChildForm*>(child))
                if (std::find(f.ProjectBufferIds, f.ProjectBufferIds + kBytePlaneCount, w->BufferId) !=
                    f.ProjectBufferIds + kBytePlaneCount)
                    w->close();
        std::copy(oldIds, oldIds + kBytePlaneCount, f.ProjectBufferIds);
        f.ControlPara = oldControlPara;
        f.RefreshResultViews();
        if (stage.empty()) throw;
        try {
            throw;
        } catch (const std::exception& e) {
            throw EAppError(e.what() + stage);
        }
    }
}

void QuickStartComputeActionExecute(TMainForm& f)
{
    if (!f.Project) throw EAppError("No project is open");
    if (f.Project->FloatPlane(kPhaseCode) &&
        MessageBox("Phase already exist, Re-Compute it? ", "Confirm", MB_YESNO | MB_ICONQUESTION) == mrNo)
        return;
    f.Project->ComputePhase();
    f.Project->SetModified(true);
    f.Project->UpdatePresenceFlags();
}

void QuickStartUnwrapActionExecute(TMainForm& f)
{
    if (!f.Project) throw EAppError("No project is open");
    if (f.Project->FloatPlane(kUnwrappedPhaseCode) &&
        MessageBox("Phase already unwrapped, Re-Unwrap it? ", "Confirm", MB_YESNO | MB_ICONQUESTION) == mrNo)
        return;
    TPleaseWaitScope pleaseWait;
    const uint8_t* maskBefore = f.Project->BytePlane(kMaskPlane);
    f.Project->UnwrapPhase();
    // Mend: the mask window kept the mask without the unwrap's marks, and taking it back dropped them.
    // The unwrapping marks the pixels it could not measure in a new mask plane: the mask
    // window shows that mask, so that taking the window back keeps the marks.
    const TPhaseShiftMoire& p = *f.Project;
    if (const uint8_t* mask = p.BytePlane(kMaskPlane); mask && mask != maskBefore)
        if (TMDIImageChildForm* w = FindProjectWindow(f, RawPlaneWindowTitle(f, kMaskPlane), p.Width(), p.Height(),
                                                      f.ProjectBufferIds[kMaskPlane])) {
            orbBufPut(w->BufferId, mask);
            w->Repaint();
        }
    f.Project->SetModified(true);
    f.Project->UpdatePresenceFlags();
    // Mend: a result of a handful of valid pixels went on to blank views, unreported.
    if (const QString report = FewValidPixelsReport(p, false); !report.isEmpty())
        MessageBox(report, QGuiApplication::applicationDisplayName(), MB_OK | MB_ICONWARNING);
}

void QuickStartConvertActionExecute(TMainForm& f)
{
    if (!f.Project) throw EAppError("No project is open");
    if (f.Project->FloatPlane(kUnwrappedPhaseCode) &&
        MessageBox("Are you sure to Convert ? ", "Confirm", MB_YESNO | MB_ICONQUESTION) == mrNo)
        return;
    ConvertToZ(*f.Project);
    f.Project->SetModified(true);
    f.Project->UpdatePresenceFlags();
    // Mend: a height map of a handful of valid pixels was drawn blank, unreported.
    // It is reported before the views are drawn from it.
    if (const QString report = FewValidPixelsReport(*f.Project, true); !report.isEmpty())
        MessageBox(report, QGuiApplication::applicationDisplayName(), MB_OK | MB_ICONWARNING);
    f.RefreshResultViews();
}

void AddQuickStartActions(TMainForm& f)
{
    TActionList* list = f.MainFormActionList;
    TMainForm* form = &f;
    auto always = [](TAction& a) { a.setEnabled(true); };
    list->Add("QuickStart", "Convert to Z", QKeySequence(), [form] { QuickStartConvertActionExecute(*form); },
                     [form](TAction& a) { a.setEnabled(form->Project && form->Project->FloatPlane(kUnwrappedPhaseCode)); });
    list->Add("QuickStart", "Unwrap", QKeySequence(), [form] { QuickStartUnwrapActionExecute(*form); },
                     [form](TAction& a) { a.setEnabled(form->Project && form->Project->FloatPlane(kPhaseCode)); });
    list->Add("QuickStart", "Compute", QKeySequence(), [form] { QuickStartComputeActionExecute(*form); },
                     [form](TAction& a) { a.setEnabled(form->Project != nullptr); });
    list->Add("QuickStart", "Save", QKeySequence(), [form] { QuickStartSaveActionExecute(*form); },
                     [form](TAction& a) { a.setEnabled(form->Project && form->Project->Modified()); });
    list->Add("QuickStart", "New", QKeySequence(), [form] { QuickStartNewActionExecute(*form); }, always);

    list->Add("Option", "Motor Control", QKeySequence(), [] {
        if (ControlPIForm) ControlPIForm->show();
    }, [](TAction& a) { a.setEnabled(ControlPIForm && !ControlPIForm->isVisible()); });
    list->Add("Option", "PI Config", QKeySequence(), [form] {
        TConfigPIForm dialog(form);
        ShowModal(dialog);
    }, always);
    list->Add("Config", "Control Parameters", QKeySequence(), [form] {
        TQuickStartControlParaForm dialog(form);
        dialog.Execute();
    }, always);
    list->Add("Config", "Compute Parameters", QKeySequence(), [form] {
        TQuickStartComputeParaForm dialog(form->Project, form);
        dialog.Execute();
    }, always);
    list->Add("Config", "Convert Parameters", QKeySequence(), [form] {
        TQuickStartConvertParaForm dialog(form);
        dialog.Execute();
    }, always);
    list->Add("Config", "Coord. Transfer Parameters", QKeySequence(), [form] {
        TCoordTransferForm dialog(form);
        dialog.Execute();
    }, always);
    list->Add("Config", "Lens Parameters", QKeySequence(), [form] {
        TLensParametersForm dialog(form);
        dialog.Execute();
    }, always);
    list->Add("QuickStart", "Current Project File Info", QKeySequence(), [form] {
        if (!form->Project) throw EAppError("No project is open");
        TPhaseShiftMoire& p = *form->Project;
        TCurrentPsmInfoForm dialog(form);
        dialog.ShowHeader(&p.Header(), QString::fromStdString(p.Name()) + "(" + QString::number(p.Width()) + "," +
                                           QString::number(p.Height()) + ")");
        ShowModal(dialog);
        if (dialog.Modified()) {
            p.SetModified(true);
            p.UpdatePresenceFlags();
            form->RefreshResultViews();
        }
    }, [form](TAction& a) { a.setEnabled(form->Project != nullptr); });

    // The long project computations show the please-wait box.
    TPhaseShiftMoire::SetPleaseWait([](bool visible) { ShowPleaseWait(visible); });
}
