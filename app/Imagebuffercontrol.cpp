/*
 * Builds the image-buffer dialog: one tab with edits for width, height, bits and bytes, a signed
 * or unsigned choice, three attribute check boxes, and OK and Cancel buttons that close it with
 * mrOk or mrCancel. FormCreate runs last, once the widgets exist, to tie the grabbing box to the
 * main window's digitizer. SizeX, SizeY, Bits and Bands parse the edits with StrToInt on each
 * call, so they return whatever the text is at that moment.
 */
#include "Imagebuffercontrol.h"

#include "Apperror.h"
#include "Dialogs.h"
#include "Format.h"
#include "Main.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

TImageBufferControlForm::TImageBufferControlForm(QWidget* owner) : QDialog(owner)
{
    setWindowTitle("ImageBufferControlForm");
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    auto* page = new QWidget(pages);
    auto* grid = new QGridLayout(page);

    // Each edit starts with its default text and is parented to the tab page.
    auto edit = [page](const char* text) {
        auto* e = new QLineEdit(text, page);
        return e;
    };
    SizeXEdit = edit("768");
    SizeYEdit = edit("576");
    SizeBitEdit = edit("8");
    SizeBandEdit = edit("1");
    grid->addWidget(new QLabel("Size X", page), 0, 0);
    grid->addWidget(SizeXEdit, 0, 1);
    grid->addWidget(new QLabel("Size Y", page), 1, 0);
    grid->addWidget(SizeYEdit, 1, 1);
    grid->addWidget(new QLabel("Size ( bit )", page), 2, 0);
    grid->addWidget(SizeBitEdit, 2, 1);
    grid->addWidget(new QLabel("Number of Byte", page), 3, 0);
    grid->addWidget(SizeBandEdit, 3, 1);

    auto* sign = new QGroupBox(page);
    auto* signLayout = new QVBoxLayout(sign);
    UnsignedRadioButton = new QRadioButton("Unsigned", sign);
    SignedRadioButton = new QRadioButton("Signed", sign);
    UnsignedRadioButton->setChecked(true);
    signLayout->addWidget(UnsignedRadioButton);
    signLayout->addWidget(SignedRadioButton);
    // The sign group spans rows 0 and 1 of column 2, above the three check boxes in rows 2 to 4.
    grid->addWidget(sign, 0, 2, 2, 1);

    ProcCheckBox = new QCheckBox("For processing", page);
    GrabCheckBox = new QCheckBox("For grabbing", page);
    DispCheckBox = new QCheckBox("For display", page);
    ProcCheckBox->setChecked(true);
    GrabCheckBox->setChecked(true);
    DispCheckBox->setChecked(true);
    grid->addWidget(ProcCheckBox, 2, 2);
    grid->addWidget(GrabCheckBox, 3, 2);
    grid->addWidget(DispCheckBox, 4, 2);
    pages->addTab(page, "Image Buffer");
    layout->addWidget(pages);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKButton = new QPushButton("OK", this);
    // As the default button, OK is pressed when Enter is hit in an edit.
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    // The callers read the edits as integers once the dialog has closed: a text that is not
    // one raises the conversion's error there.
    connect(OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });

    FormCreate();
}

void TImageBufferControlForm::FormCreate()
{
    // With no main form, or a board without a digitizer, the grab box is unchecked and disabled,
    // which overrides the checked default set in the constructor.
    const bool digitizer = MainForm && MainForm->BoardHasDigitizer();
    GrabCheckBox->setEnabled(digitizer);
    GrabCheckBox->setChecked(digitizer);
}

// Nothing is cached; each call parses the edit's current text again.
int TImageBufferControlForm::SizeX() const { return StrToInt(SizeXEdit->text()); }
int TImageBufferControlForm::SizeY() const { return StrToInt(SizeYEdit->text()); }
int TImageBufferControlForm::Bits() const { return StrToInt(SizeBitEdit->text()); }
int TImageBufferControlForm::Bands() const { return StrToInt(SizeBandEdit->text()); }
