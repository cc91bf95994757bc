/*
 * Runs a dialog that edits the stored settings of four stage axes. It copies all four axes from
 * the store into arrays indexed 1 to 4 and shows one axis at a time in the edits. Choosing an axis
 * shows its values and switches the unit labels to degrees for axis 4. Get reloads the store.
 * Apply rounds the step to whole controller counts and updates the arrays. It then asks the motor
 * control form, if open, to send the axis home, writes the store, and makes that form reload.
 */
#include "Configpi.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>

#include "Accessregistry.h"
#include "Apperror.h"
#include "Controlpi.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Numconv.h"

TConfigPIForm::TConfigPIForm(QWidget* owner) : QDialog(owner, Qt::Dialog)
{
    setWindowTitle("Config PI");
    auto* grid = new QGridLayout(this);
    MotorRadioGroup = new TRadioGroup(" Switch PI", {"axis 1", "axis 2", "axis 3", "axis 4"}, 4, this);
    MotorRadioGroup->SetItemIndex(0);
    grid->addWidget(MotorRadioGroup, 0, 0, 1, 4);
    // Each call puts a caption, an edit and a unit label in columns 0 to 2 of row r and sets the
    // caller's pointers to them.
    auto row = [&](int r, const QString& caption, QLineEdit*& edit, QLabel*& unit, const QString& unitText) {
        grid->addWidget(new QLabel(caption, this), r, 0);
        edit = new QLineEdit(this);
        grid->addWidget(edit, r, 1);
        unit = new QLabel(unitText, this);
        grid->addWidget(unit, r, 2);
    };
    row(1, "HomePos", HomePosEdit, MicroMLabel, "mm");
    row(2, "Start", StartEdit, MicroMLabel2, "mm");
    row(3, "End", EndEdit, MicroMLabel3, "mm");
    row(4, "Step", StepEdit, MicroMLabel4, "   m");
    row(5, "CountPerUm", CountPerUmEdit, MicroMLabel5, "Count /   m ");
    MicroULabel = new QLabel(kMicroSign, this);
    MicroULabel2 = new QLabel(kMicroSign, this);
    // Places a micro sign label over the unit cell, indented past the leading spaces, so the
    // spaces before "m" read as the micro prefix.
    StandMicroSignOver(grid, MicroULabel, 4, 2, "   ");
    StandMicroSignOver(grid, MicroULabel2, 5, 2, "Count /   ");
    grid->addWidget(new QLabel("Increment Direction", this), 6, 0);
    InRadioButton = new QRadioButton("In", this);
    OutRadioButton = new QRadioButton("Out", this);
    InRadioButton->setChecked(true);
    grid->addWidget(InRadioButton, 6, 1);
    grid->addWidget(OutRadioButton, 6, 2);
    auto* get = new QPushButton("Get", this);
    auto* apply = new QPushButton("Apply", this);
    auto* close = new QPushButton("Close", this);
    grid->addWidget(get, 7, 0);
    grid->addWidget(apply, 7, 1);
    grid->addWidget(close, 7, 2);
    connect(get, &QPushButton::clicked, this, [this] { RunGuarded([this] { GetButtonClick(); }); });
    connect(apply, &QPushButton::clicked, this, [this] { RunGuarded([this] { ApplyButtonClick(); }); });
    connect(close, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // Connected to clicked, so SetItemIndex from code does not trigger it.
    for (int i = 0; i < MotorRadioGroup->Count(); ++i)
        connect(MotorRadioGroup->Button(i), &QRadioButton::clicked, this,
                [this] { RunGuarded([this] { MotorRadioGroupClick(); }); });

    // The arrays must be filled before ShowAxis reads them.
    ReadAxes();
    ShowAxis(1);
}

int TConfigPIForm::SelectedAxis() const
{
    const int i = MotorRadioGroup->ItemIndex();
    // With no selection, or an index outside 0 to 3, axis 1 is used.
    return i >= 0 && i < 4 ? i + 1 : 1;
}

void TConfigPIForm::ReadAxes()
{
    for (int n = 1; n <= 4; ++n) {
        const TAxisParameters p = ReadAxisParameters(n);
        HomePos[n] = p.HomePos;
        Start[n] = p.Start;
        End[n] = p.End;
        Step[n] = p.Step;
        CountPerUm[n] = p.CountPerUm;
        CurrentPos[n] = p.CurrentPos;
        // The stored flag is kept as 1.0 for In and 0.0 for Out.
        Direction[n] = p.Direction ? 1.0 : 0.0;
    }
}

void TConfigPIForm::ShowAxis(int n)
{
    HomePosEdit->setText(FormatFixed14(HomePos[n]));
    StartEdit->setText(FormatFixed14(Start[n]));
    EndEdit->setText(FormatFixed14(End[n]));
    StepEdit->setText(FormatFixed14(Step[n]));
    CountPerUmEdit->setText(FormatFixed14(CountPerUm[n]));
    if (Direction[n] != 0.0)
        InRadioButton->setChecked(true);
    else
        OutRadioButton->setChecked(true);
}

void TConfigPIForm::MotorRadioGroupClick()
{
    const int n = SelectedAxis();
    ShowAxis(n);
    // Axis 4 is shown in degrees; clearing the micro signs leaves only the degree texts.
    if (n == 4) {
        MicroMLabel->setText("deg");
        MicroMLabel2->setText("deg");
        MicroMLabel3->setText("deg");
        MicroMLabel4->setText("m-deg");
        MicroMLabel5->setText("Count/m-deg");
        MicroULabel->setText("");
        MicroULabel2->setText("");
    } else {
        MicroMLabel->setText("mm");
        MicroMLabel2->setText("mm");
        MicroMLabel3->setText("mm");
        MicroMLabel4->setText("   m");
        MicroMLabel5->setText("Count /   m");
        MicroULabel->setText(kMicroSign);
        MicroULabel2->setText(kMicroSign);
    }
}

void TConfigPIForm::GetButtonClick()
{
    ReadAxes();
    ShowAxis(SelectedAxis());
}

void TConfigPIForm::ApplyButtonClick()
{
    const int n = SelectedAxis();
    const double home = StrToFloat(HomePosEdit->text());
    const double start = StrToFloat(StartEdit->text());
    const double end = StrToFloat(EndEdit->text());
    double step = StrToFloat(StepEdit->text());
    const double cpu = StrToFloat(CountPerUmEdit->text());
    // Mend: counts per micrometre not above 0 would store a step that is not a number.
    if (!(cpu > 0)) throw EAppError("The counts per micrometre must be above 0!");
    // Rounds the step to whole counts. For example, step 1.2 with 2 counts per unit gives 2.4 +
    // 0.5 = 2.9, truncated to 2, so the step becomes 1.0.
    step = std::trunc(step * cpu + 0.5) / cpu;
    HomePos[n] = home;
    Start[n] = start;
    End[n] = end;
    Step[n] = step;
    CountPerUm[n] = cpu;
    // The current position is set to home, matching the go-home command sent to the axis below.
    CurrentPos[n] = home;
    Direction[n] = InRadioButton->isChecked() ? 1.0 : 0.0;
    StepEdit->setText(FormatFixed14(step));
    // ControlPIForm is null when the motor control form is not open; the go-home command and the
    // reload are then skipped.
    if (ControlPIForm) ControlPIForm->SendGoHome(n);
    TAxisParameters p;
    p.HomePos = home;
    p.Start = start;
    p.End = end;
    p.Step = step;
    p.CountPerUm = cpu;
    p.CurrentPos = home;
    p.Direction = Direction[n] != 0.0;
    WriteAxisParameters(n, p);
    // Makes the motor control form reread the store so its arrays agree with what was just
    // written.
    if (ControlPIForm) ControlPIForm->ReloadAxes();
}
