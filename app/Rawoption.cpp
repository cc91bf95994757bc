/*
 * A dialog for describing a raw image file before it is read: it measures the file's size and
 * offers fields for width, height, channel count, bit depth and header size. The size is taken
 * once, in the constructor, and both helper buttons work from it. "Swap" exchanges the width and
 * height fields; "Guess" factors the file size minus the header into the two factors closest to
 * each other and fills them in. The dialog is closed with OK or Cancel through its modal result.
 */
#include "Rawoption.h"

#include "Apperror.h"
#include "Dialogs.h"
#include "Format.h"
#include "Forms.h"
#include "Readablefile.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

// Throws before any widget is built when the file cannot be opened, so no dialog is shown for an
// unreadable path.
TRawOptionForm::TRawOptionForm(QWidget* owner, const QString& path) : QDialog(owner)
{
    FileName = QFileInfo(path).fileName();
    {
        // Mend: opened by name alone, a file chosen in another directory would be missed or mismeasured.
        // Only the size is wanted, of the file at path opened without blocking.
        const TReadableFile file(QFile::encodeName(path).toStdString());
        if (!file.IsOpen())
            throw EAppError(QString("Cannot open file \"%1\". %2").arg(path, QString::fromStdString(file.Why())).toStdString());
        FileSize = static_cast<int64_t>(file.Size());
    }

    setWindowTitle("Raw Options");
    auto* layout = new QVBoxLayout(this);
    DescribeLabel = new QLabel("Describe: \"" + FileName + "\"", this);
    SizeLabel = new QLabel("( " + QString::number(FileSize) + " bytes )", this);
    layout->addWidget(DescribeLabel);
    layout->addWidget(SizeLabel);

    auto* dimensions = new QGroupBox("   Dimensions   ", this);
    auto* dimGrid = new QGridLayout(dimensions);
    WidthEdit = new QLineEdit("512", dimensions);
    HeightEdit = new QLineEdit("512", dimensions);
    dimGrid->addWidget(new QLabel("Width:", dimensions), 0, 0);
    dimGrid->addWidget(WidthEdit, 0, 1);
    dimGrid->addWidget(new QLabel("pixels", dimensions), 0, 2);
    dimGrid->addWidget(new QLabel("Height:", dimensions), 1, 0);
    dimGrid->addWidget(HeightEdit, 1, 1);
    dimGrid->addWidget(new QLabel("pixels", dimensions), 1, 2);
    layout->addWidget(dimensions);

    auto* channels = new QGroupBox("   Channels   ", this);
    auto* chGrid = new QGridLayout(channels);
    ChannelCountEdit = new QLineEdit("1", channels);
    Bits8RadioButton = new QRadioButton("8Bits", channels);
    Bits16RadioButton = new QRadioButton("16Bits", channels);
    Bits8RadioButton->setChecked(true);
    Bits16RadioButton->setEnabled(false);
    chGrid->addWidget(new QLabel("Count:", channels), 0, 0);
    chGrid->addWidget(ChannelCountEdit, 0, 1);
    chGrid->addWidget(Bits8RadioButton, 1, 0);
    chGrid->addWidget(Bits16RadioButton, 1, 1);
    layout->addWidget(channels);

    auto* header = new QGroupBox("   Header   ", this);
    auto* hdGrid = new QGridLayout(header);
    HeaderEdit = new QLineEdit("0", header);
    RetainCheckBox = new QCheckBox("Retain When Saving", header);
    RetainCheckBox->setEnabled(false);
    hdGrid->addWidget(new QLabel("Size:", header), 0, 0);
    hdGrid->addWidget(HeaderEdit, 0, 1);
    hdGrid->addWidget(new QLabel("bytes", header), 0, 2);
    hdGrid->addWidget(RetainCheckBox, 1, 0, 1, 3);
    layout->addWidget(header);

    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton("OK", this);
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    Button3 = new QPushButton("&Swap", this);
    Button4 = new QPushButton("&Guess", this);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(Button3);
    buttons->addWidget(Button4);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(Button3, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button3Click(); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button4Click(); }); });
}

void TRawOptionForm::Button3Click()
{
    // Both values pass through StrToInt before they are written back, so each field ends up
    // holding the other's number as plain digits.
    const int width = StrToInt(WidthEdit->text());
    const int height = StrToInt(HeightEdit->text());
    WidthEdit->setText(QString::number(height));
    HeightEdit->setText(QString::number(width));
}

// Searches divisors i from 2 up to just past the square root for the one that makes |i - n/i|
// smallest; a tie keeps the smaller i, so width is never below height. Example, n = 12: i = 2
// gives 4, i = 3 gives 1, i = 4 also gives 1 but does not replace 3, so width 4 and height 3. A
// prime such as 7 has no divisor in range and returns false.
bool TRawOptionForm::GuessSize(int64_t n, int64_t& width, int64_t& height)
{
    // No square root of a negative, no division by an unset divisor.
    if (n < 4)
        return false;
    // The extra 2 keeps the exact root in range even when the floating-point root rounds just
    // below it; for n = 4 the limit is 4, so i = 2 gives 2 by 2.
    const int64_t limit = static_cast<int64_t>(std::sqrt(static_cast<double>(n)) + 2.0);
    // best starts at n, which is larger than any |i - n/i| with i of at least 2, so the first
    // divisor found is always taken.
    int64_t best = n, divisor = 0;
    for (int64_t i = 2; i < limit; ++i) {
        if (n % i != 0)
            continue;
        const int64_t d = std::llabs(i - n / i);
        if (d < best) {
            best = d;
            divisor = i;
        }
    }
    if (divisor == 0)
        return false;
    width = n / divisor;
    height = divisor;
    return true;
}

void TRawOptionForm::Button4Click()
{
    // The header bytes are not image data; a header as large as the file leaves n below 4, so
    // nothing is guessed. For 262144 bytes with no header the guess is 512 by 512.
    const int64_t n = FileSize - StrToInt(HeaderEdit->text());
    int64_t width = 0, height = 0;
    // When no factoring is found the width and height fields keep what the operator typed.
    if (!GuessSize(n, width, height))
        return;
    WidthEdit->setText(QString::number(width));
    HeightEdit->setText(QString::number(height));
}
