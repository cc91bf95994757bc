/*
 * A dialog that loads the stored capture control parameters into its widgets when it is built and,
 * once the operator confirms, writes them all back. The constructor fills each field from
 * ReadControlPara, Execute shows the dialog modally, and FormClose turns the widgets back into a
 * TControlPara and stores it with WriteControlPara. Channels are kept as codes: the two helpers
 * map between a combo item and its code through a table of four codes, so the item order in the
 * combos must match the table order.
 */
#include "Quickstartcontrolpara.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include <cmath>

#include "Accessregistry.h"
#include "Apperror.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Numconv.h"

namespace {
// One code per channel combo item, in item order: item 0 is "Channel 1".
const int32_t kChannelCodes[4] = {0x20000000, 0x40000000, int32_t(0x80000000u), 0x1000000};
}

// An item outside 0..3, such as -1 when nothing is chosen, yields 0; no table entry is 0, so that
// code reads back as item -1.
int32_t ChannelCodeOfItem(int item) { return item >= 0 && item < 4 ? kChannelCodes[item] : 0; }

// A linear search; a code not in the table yields -1, which the combo takes as no selection.
int ChannelItemOfCode(int32_t code)
{
    for (int i = 0; i < 4; ++i)
        if (kChannelCodes[i] == code) return i;
    return -1;
}

TQuickStartControlParaForm::TQuickStartControlParaForm(QWidget* owner) : QDialog(owner, Qt::Dialog)
{
    setWindowTitle("Quick Start Control Parameters");
    auto* form = new QFormLayout(this);
    const QStringList channels = {"Channel 1", "Channel 2", "Channel 3", "Channel 4"};
    PhaseShiftAxisComboBox = new QComboBox(this);
    PhaseShiftAxisComboBox->addItems({"axis 1", "axis 2", "axis 3", "axis 4"});
    form->addRow("Phase Shift Axis", PhaseShiftAxisComboBox);
    ProjectGratingFrequencyEdit = new QLineEdit(this);
    form->addRow("Project Grating Frequency (Lines/mm)", ProjectGratingFrequencyEdit);
    PreMoveDisplaceEdit = new QLineEdit(this);
    form->addRow(QString::fromUtf8("Pre-Moved Displace (µm)"), PreMoveDisplaceEdit);
    WaitingTimeEdit = new QLineEdit(this);
    form->addRow("Waiting Time (ms)", WaitingTimeEdit);
    PhaseShiftMoireChannelComboBox = new QComboBox(this);
    PhaseShiftMoireChannelComboBox->addItems(channels);
    form->addRow("Phase Shift Moire Channel", PhaseShiftMoireChannelComboBox);
    ViewObjectChannelComboBox = new QComboBox(this);
    ViewObjectChannelComboBox->addItems(channels);
    form->addRow("View Object Channel", ViewObjectChannelComboBox);
    PhaseShiftingMethodComboBox = new QComboBox(this);
    PhaseShiftingMethodComboBox->addItems({"Equal 4 Step", "Const 4 Step"});
    form->addRow("Phase Shift Method", PhaseShiftingMethodComboBox);
    PhaseShiftingAngleEdit = new QLineEdit(this);
    form->addRow("Phase Shift  Angle (2*PI)", PhaseShiftingAngleEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(mrOk); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(mrCancel); });

    const TControlPara c = ReadControlPara();
    // Stored axes 1..4 become items 0..3; an axis of 0 gives -1 and leaves the combo empty.
    PhaseShiftAxisComboBox->setCurrentIndex(c.PhaseShiftAxis - 1);
    ProjectGratingFrequencyEdit->setText(FloatToStr(c.ProjectGratingFrequency));
    PreMoveDisplaceEdit->setText(FloatToStr(c.PreMoveDisplace));
    WaitingTimeEdit->setText(IntToStr(c.WaitingTime));
    PhaseShiftMoireChannelComboBox->setCurrentIndex(ChannelItemOfCode(c.PhaseShiftMoireChannel));
    ViewObjectChannelComboBox->setCurrentIndex(ChannelItemOfCode(c.ViewObjectChannel));
    // A method other than 1111 or 2222 leaves no item selected; FormClose then stores 1111, since
    // only item 1 gives 2222.
    PhaseShiftingMethodComboBox->setCurrentIndex(c.PhaseShiftingMethod == 2222 ? 1
                                                 : c.PhaseShiftingMethod == 1111 ? 0 : -1);
    PhaseShiftingAngleEdit->setText(FloatToStr(double(c.PhaseShiftingAngle)));
    // Run once before the signal is connected, so the angle field's state matches the loaded
    // method; "Const 4 Step" ignores the angle, so the field is disabled for it.
    PhaseShiftingMethodComboBoxChange();
    connect(PhaseShiftingMethodComboBox, &QComboBox::currentIndexChanged, this,
            [this] { PhaseShiftingMethodComboBoxChange(); });
}

void TQuickStartControlParaForm::PhaseShiftingMethodComboBoxChange()
{
    PhaseShiftingAngleEdit->setEnabled(PhaseShiftingMethodComboBox->currentIndex() != 1);
}

int TQuickStartControlParaForm::Execute()
{
    // Only a confirmed dialog stores anything; FormClose checks for a cancel again, so a direct
    // call cannot store either.
    const int result = ShowModal(*this);
    if (result != mrCancel) FormClose(result);
    return result;
}

void TQuickStartControlParaForm::FormClose(int modalResult)
{
    if (modalResult == mrCancel) return;
    TControlPara c;
    c.PhaseShiftAxis = PhaseShiftAxisComboBox->currentIndex() + 1;
    c.ProjectGratingFrequency = StrToFloat(ProjectGratingFrequencyEdit->text());
    c.PreMoveDisplace = StrToFloat(PreMoveDisplaceEdit->text());
    // Read as a floating-point number so that the range check below sees values that would not fit
    // an int32_t.
    const double wait = StrToFloat(WaitingTimeEdit->text());
    c.PhaseShiftMoireChannel = ChannelCodeOfItem(PhaseShiftMoireChannelComboBox->currentIndex());
    c.ViewObjectChannel = ChannelCodeOfItem(ViewObjectChannelComboBox->currentIndex());
    c.PhaseShiftingMethod = PhaseShiftingMethodComboBox->currentIndex() == 1 ? 2222 : 1111;
    c.PhaseShiftingAngle = float(StrToFloat(PhaseShiftingAngleEdit->text()));
    // The axis (0 when none is chosen) and the frequency are checked where the capture uses
    // them; a waiting time of 0 or less waits not at all.
    // Mend: a waiting time beyond 32 bits (or not a number) would not convert to one.
    if (!(wait > -2147483649.0 && wait < 2147483648.0))
        throw EAppError("The waiting time must be a number of milliseconds within 32 bits!");
    // Truncation goes toward zero: 12.9 becomes 12 and -0.5 becomes 0; the check above lets
    // -2147483648.9 through, which truncates to the lowest int32_t.
    c.WaitingTime = int32_t(std::trunc(wait));
    // Reached only after every conversion and the range check, so a refused waiting time leaves
    // the stored parameters unchanged.
    WriteControlPara(c);
}
