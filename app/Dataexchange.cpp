/*
 * Copies a project's float planes (phase, unwrapped phase and convert result) to and from files.
 * OutputFloatPlane writes one plane as a float image file. LoadFloatPlane reads a .FLT image, or
 * the same plane of another .PSM project, of equal dimensions and merges it into the current plane
 * through CombinePlane: assign, subtract or add, element by element. TDataExchangeForm is the
 * dialog for this: SetProject picks the project and enables only the planes it holds, and the
 * Output and Load buttons ask for a file and call those functions through RunGuarded.
 */
#include "Dataexchange.h"

#include "Apperror.h"
#include "Dialogs.h"
#include "Floatimage.h"
#include "Forms.h"
#include "Phaseshiftmoire.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

const char* const kSameDimensionsMessage = "Data having the same dimensions can be loaded";

namespace {

// The extension of path (from its last dot after the last slash) in upper case.
std::string UpperExtension(const std::string& path)
{
    // The extension counts only when the last dot comes after the last slash: "a/b.flt" gives
    // ".FLT", while "dir.v2/data" gives an empty string.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

const char* FloatPlaneName(int code)
{
    // Only used to build messages; any other code reads "unknown".
    switch (code) {
    case kPhaseCode: return "Phase";
    case kUnwrappedPhaseCode: return "Unwrapped Phase";
    case kConvertResultCode: return "Convert Result";
    default: return "unknown";
    }
}

void CombinePlane(float* current, const float* loaded, size_t n, int operation)
{
    // Both arrays must hold n floats. Subtract and add work in place, so current keeps the result,
    // e.g. 1.5 - 0.5 leaves 1.0 in current[i].
    switch (operation) {
    case kLoadAssign:
        std::memcpy(current, loaded, n * sizeof(float));
        break;
    case kLoadSubtract:
        for (size_t i = 0; i < n; ++i) current[i] = current[i] - loaded[i];
        break;
    case kLoadAdd:
        for (size_t i = 0; i < n; ++i) current[i] = current[i] + loaded[i];
        break;
    default:
        throw EAppError("Unknown loading operation " + std::to_string(operation));
    }
}

void OutputFloatPlane(const TPhaseShiftMoire& project, int code, const std::string& path)
{
    // The plane is checked for presence before a TFloatImage is built on it, so an absent plane or
    // an empty project is refused before any file is written.
    float* plane = project.FloatPlane(code);
    // Mend: an absent plane would be written out from nowhere.
    if (!plane || project.Pixels() == 0)
        throw EAppError(std::string("The current project has no ") + FloatPlaneName(code) +
                        " data to output");
    const TFloatImage map(plane, project.Width(), project.Height());
    map.SaveToFile(path);
}

bool LoadFloatPlane(TPhaseShiftMoire& project, int code, const std::string& path,
                    int operation)
{
    // The extension test ignores case, so "x.psm" and "x.PSM" are treated the same.
    const std::string ext = UpperExtension(path);
    // Other extensions give false without an error, and the project is not touched.
    if (ext != ".FLT" && ext != ".PSM") return false;
    // The operation is checked before any file is read, so an unknown operation also leaves the
    // project unchanged.
    if (operation < kLoadAssign || operation > kLoadAdd)
        throw EAppError("Unknown loading operation " + std::to_string(operation));
    float* current = project.FloatPlane(code);
    // Mend: an absent plane would be combined into nowhere.
    if (!current || project.Pixels() == 0)
        throw EAppError(std::string("The current project has no ") + FloatPlaneName(code) +
                        " data to combine with");

    // Both owners live until the end of the function because loaded points into the data of one of
    // them.
    std::unique_ptr<TFloatImage> map;
    std::unique_ptr<TPhaseShiftMoire> other;
    const float* loaded = nullptr;
    if (ext == ".FLT") {
        map.reset(new TFloatImage(path));
        if (map->Width() != project.Width() || map->Height() != project.Height())
            throw EAppError(kSameDimensionsMessage);
        loaded = map->Data();
    } else {
        // Mend: a bad stored setting stopped the reading of a file that brings its own header.
        other.reset(new TPhaseShiftMoire(path, TPhaseShiftMoire::NoSettings{}));
        other->LoadFromFile(path);
        if (other->Width() != project.Width() || other->Height() != project.Height())
            throw EAppError(kSameDimensionsMessage);
        // The plane is taken from the other project under the same code as the plane it will be
        // merged into.
        loaded = other->FloatPlane(code);
        if (!loaded)
            throw EAppError("The project file " + path + " holds no " + FloatPlaneName(code) +
                            " data: nothing was loaded");
    }
    // Every refusal above happens before this point, so the current plane changes only once all
    // checks have passed.
    CombinePlane(current, loaded, project.Pixels(), operation);
    project.SetModified(true);
    // The presence flags are refreshed after the merge, together with the modified mark.
    project.UpdatePresenceFlags();
    return true;
}

TDataExchangeForm::TDataExchangeForm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("DataExchangeForm"));
    setWindowTitle(QStringLiteral("Data Exchange"));

    auto* layout = new QVBoxLayout(this);
    auto* object = new QGroupBox(QStringLiteral("Operating Object"), this);
    auto* objectLayout = new QVBoxLayout(object);
    PhaseRadioButton = new QRadioButton(QStringLiteral("Phase"), object);
    PhaseRadioButton->setObjectName(QStringLiteral("PhaseRadioButton"));
    UnwrappedPhaseRadioButton = new QRadioButton(QStringLiteral("Unwrapped Phase"), object);
    UnwrappedPhaseRadioButton->setObjectName(QStringLiteral("UnwrappedPhaseRadioButton"));
    ConvertResultRadioButton = new QRadioButton(QStringLiteral("Convert Result"), object);
    ConvertResultRadioButton->setObjectName(QStringLiteral("ConvertResultRadioButton"));
    objectLayout->addWidget(PhaseRadioButton);
    objectLayout->addWidget(UnwrappedPhaseRadioButton);
    objectLayout->addWidget(ConvertResultRadioButton);
    PhaseRadioButton->setChecked(true);

    LoadingOperationRadioGroup = new TRadioGroup(
        QStringLiteral("Loading Operation"),
        {QStringLiteral("Current = Loading"), QStringLiteral("Current - Loading"),
         QStringLiteral("Current + Loading")},
        1, this);
    LoadingOperationRadioGroup->setObjectName(QStringLiteral("LoadingOperationRadioGroup"));
    // The dialog starts with "Current = Loading" selected.
    LoadingOperationRadioGroup->SetItemIndex(kLoadAssign);

    auto* top = new QHBoxLayout;
    top->addWidget(object);
    top->addWidget(LoadingOperationRadioGroup);
    layout->addLayout(top);

    auto* buttons = new QHBoxLayout;
    OutputBitBtn = new QPushButton(QStringLiteral("Output"), this);
    OutputBitBtn->setObjectName(QStringLiteral("OutputBitBtn"));
    LoadBitBtn = new QPushButton(QStringLiteral("Load"), this);
    LoadBitBtn->setObjectName(QStringLiteral("LoadBitBtn"));
    CloseBitBtn = new QPushButton(QStringLiteral("Close"), this);
    CloseBitBtn->setObjectName(QStringLiteral("CloseBitBtn"));
    buttons->addWidget(OutputBitBtn);
    buttons->addWidget(LoadBitBtn);
    buttons->addWidget(CloseBitBtn);
    layout->addLayout(buttons);

    connect(OutputBitBtn, &QPushButton::clicked, this, [this] { RunGuarded([this] { OutputBitBtnClick(); }); });
    connect(LoadBitBtn, &QPushButton::clicked, this, [this] { RunGuarded([this] { LoadBitBtnClick(); }); });
    // Close sets the result to mrCancel and changes nothing.
    connect(CloseBitBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TDataExchangeForm::SetProject(TPhaseShiftMoire* project)
{
    project_ = project;
    // A button whose plane the project lacks is disabled; a null project disables all three.
    PhaseRadioButton->setEnabled(project && project->FloatPlane(kPhaseCode));
    UnwrappedPhaseRadioButton->setEnabled(project && project->FloatPlane(kUnwrappedPhaseCode));
    ConvertResultRadioButton->setEnabled(project && project->FloatPlane(kConvertResultCode));
}

int TDataExchangeForm::ChosenCode() const
{
    if (PhaseRadioButton->isChecked()) return kPhaseCode;
    if (UnwrappedPhaseRadioButton->isChecked()) return kUnwrappedPhaseCode;
    // When neither of the first two buttons is checked, the choice falls to the convert result.
    return kConvertResultCode;
}

void TDataExchangeForm::OutputBitBtnClick()
{
    // Both handlers refuse to run until SetProject has supplied a project.
    if (!project_) throw EAppError("No project is open");
    TFileDialog dialog(true);
    dialog.Filter = QStringLiteral("Float Data File(*.flt)|*.flt|All Files(*.*)|*.*");
    dialog.FilterIndex = 1;
    if (!dialog.Execute()) return;
    // The plane choice is read after the file dialog closes, so it reflects the buttons at that
    // moment.
    OutputFloatPlane(*project_, ChosenCode(), dialog.FileName.toStdString());
}

void TDataExchangeForm::LoadBitBtnClick()
{
    if (!project_) throw EAppError("No project is open");
    TFileDialog dialog(false);
    dialog.Filter = QStringLiteral(
        "PhaseShift File(*.psm)|*.psm|Float Data File(*.flt)|*.flt|All Files(*.*)|*.*");
    dialog.FilterIndex = 2;
    if (!dialog.Execute()) return;
    // The radio group's item index is passed as the operation. LoadFloatPlane's false result for
    // another extension is not checked here, so picking such a file does nothing.
    LoadFloatPlane(*project_, ChosenCode(), dialog.FileName.toStdString(),
                   LoadingOperationRadioGroup->ItemIndex());
}
