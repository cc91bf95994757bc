// The image dialogs: the buffer dialog, the raw-file options with "&Swap" and "&Guess", and
// the board-selection dialog.

#include "imagewindow_fixture.h"
#include "../fuzz/namedpipe.h"

#include "Apperror.h"
#include "Forms.h"
#include "Imagebuffercontrol.h"
#include "Rawoption.h"
#include "Selectboardtype.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace {

// A file of the given size in the scratch directory.
QString FileOfSize(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // Only the length of the file matters to the tests below, which read its size or derive a
    // pixel count from it. The fill byte is arbitrary, and the int cast keeps the size within int
    // range.
    f.write(QByteArray(int(size), '\x5a'));
    // An empty string comes back only when the file could not be created for writing.
    return path;
}

// findChildren searches recursively, so labels nested inside tabs and group boxes are included.
// Callers only test membership, so the order of the list does not matter.
QStringList LabelTexts(const QWidget& w)
{
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>())
        out << l->text();
    return out;
}

}  // namespace

// ---- buffer dialog ----------------------------------------------------------------------------

TEST_F(ImageWindowTest, BufferDialogDefaultsAndTexts)
{
    // The board is started before the form is built because the form reads the board kind when it
    // is constructed; see GrabBoxRule.
    StartWithBoard(btSorvik);
    TImageBufferControlForm f;
    EXPECT_EQ(f.windowTitle(), "ImageBufferControlForm");
    EXPECT_EQ(f.SizeXEdit->text(), "768");
    EXPECT_EQ(f.SizeYEdit->text(), "576");
    EXPECT_EQ(f.SizeBitEdit->text(), "8");
    EXPECT_EQ(f.SizeBandEdit->text(), "1");
    EXPECT_TRUE(f.UnsignedRadioButton->isChecked());
    EXPECT_FALSE(f.SignedRadioButton->isChecked());
    EXPECT_EQ(f.UnsignedRadioButton->text(), "Unsigned");
    EXPECT_EQ(f.ProcCheckBox->text(), "For processing");
    EXPECT_EQ(f.GrabCheckBox->text(), "For grabbing");
    EXPECT_EQ(f.DispCheckBox->text(), "For display");
    EXPECT_TRUE(f.ProcCheckBox->isChecked());
    EXPECT_TRUE(f.DispCheckBox->isChecked());
    EXPECT_TRUE(f.OKButton->isDefault());
    const QStringList labels = LabelTexts(f);
    for (const char* l : {"Size X", "Size Y", "Size ( bit )", "Number of Byte"})
        EXPECT_TRUE(labels.contains(l)) << l;
    const auto* tabs = f.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), "Image Buffer");
    // The buttons give the modal results 1 and 2.
    f.OKButton->click();
    EXPECT_EQ(f.result(), mrOk);
    // Clicking a button does not destroy the form, so a second click on the same form overwrites
    // the result set by OK.
    f.CancelButton->click();
    EXPECT_EQ(f.result(), mrCancel);
}

// The form does not check its edits on OK. "4o" uses a letter o, so the dialog still returns mrOk,
// and the exception comes from NewImageWindowByDialog when it reads the size. After that, no image
// window may exist.
TEST_F(ImageWindowTest, BufferDialogClosesOnOkAndTheCallerRaisesForAValueThatIsNoNumber)
{
    StartWithBoard(btSorvik);
    int resultAfterOk = -1;
    dialogs.AnswerModal([&](QDialog& d) {
        auto& f = dynamic_cast<TImageBufferControlForm&>(d);
        f.SizeXEdit->setText("64");
        f.SizeYEdit->setText("4o");
        f.SizeBitEdit->setText("8");
        f.OKButton->click();
        resultAfterOk = f.result();
        return f.result();
    });
    try {
        MainForm->NewImageWindowByDialog("Buffer 0");
        FAIL() << "no exception";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), "'4o' is not a valid integer value");
    }
    EXPECT_EQ(resultAfterOk, mrOk);
    // An empty Boxes() means the bad value produced no message box, either during the modal run or
    // after it.
    EXPECT_TRUE(dialogs.Boxes().empty());   // nothing said while the dialog was up
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(MainForm->ImageWindowCount, 0);
}

// OK and Cancel close the form even when edits are invalid. Parsing is deferred to the getters,
// and an empty edit raises just as a word does.
TEST_F(ImageWindowTest, BufferDialogOkAndCancelCloseWhateverTheEditsHold)
{
    StartWithBoard(btSorvik);
    TImageBufferControlForm f;
    f.SizeBitEdit->setText("eight");
    f.SizeBandEdit->setText("");
    f.OKButton->click();
    EXPECT_EQ(f.result(), mrOk);
    EXPECT_TRUE(dialogs.Boxes().empty());
    try {
        f.Bits();
        FAIL() << "no exception";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), "'eight' is not a valid integer value");
    }
    EXPECT_THROW(f.Bands(), EAppError);
    f.CancelButton->click();
    EXPECT_EQ(f.result(), mrCancel);
}

// The parameter is a board kind, passed straight to StartWithBoard.
class GrabBoxRule : public ImageWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(GrabBoxRule, GrabbingIsOfferedExactlyWithADigitizer)
{
    const int kind = GetParam();
    StartWithBoard(kind);
    // Only the two no-board kinds lack a digitizer. For each of them the grab box must be both
    // disabled and unchecked.
    const bool digitizer = kind != btNoBoardVGA && kind != btNoBoardHost;
    TImageBufferControlForm f;
    EXPECT_EQ(f.GrabCheckBox->isEnabled(), digitizer);
    EXPECT_EQ(f.GrabCheckBox->isChecked(), digitizer);
    // The other boxes do not depend on the kind.
    EXPECT_TRUE(f.ProcCheckBox->isEnabled() && f.ProcCheckBox->isChecked());
    EXPECT_TRUE(f.DispCheckBox->isEnabled() && f.DispCheckBox->isChecked());
}

// Range is half-open, so the kinds 0 through 7 are tested. These match the eight entries in the
// board-selection dialog.
INSTANTIATE_TEST_SUITE_P(AllKinds, GrabBoxRule, ::testing::Range(0, 8));

TEST_F(ImageWindowTest, BufferDialogEditsReadAsIntegers)
{
    StartWithBoard(btSorvik);
    TImageBufferControlForm f;
    // Surrounding spaces are accepted, so the getters trim the text before parsing it as an
    // integer.
    f.SizeXEdit->setText(" 1024 ");
    f.SizeBitEdit->setText("16");
    f.SizeBandEdit->setText("3");
    EXPECT_EQ(f.SizeX(), 1024);
    EXPECT_EQ(f.Bits(), 16);
    EXPECT_EQ(f.Bands(), 3);
    f.SizeYEdit->setText("4x");
    try {
        f.SizeY();
        FAIL() << "no exception";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), "'4x' is not a valid integer value");
    }
}

// ---- raw options ------------------------------------------------------------------------------

TEST_F(ImageWindowTest, RawDialogDescribesTheFileAndHasItsDefaults)
{
    // 262144 equals 512 × 512, which agrees with the default edits: 1 channel, 8 bits and a header
    // of 0.
    const QString path = FileOfSize(Path("frame.raw"), 262144);
    TRawOptionForm f(nullptr, path);
    EXPECT_EQ(f.windowTitle(), "Raw Options");
    // FileName holds only the base name, without the scratch directory.
    EXPECT_EQ(f.FileName, "frame.raw");
    EXPECT_EQ(f.FileSize, 262144);
    EXPECT_EQ(f.DescribeLabel->text(), "Describe: \"frame.raw\"");
    EXPECT_EQ(f.SizeLabel->text(), "( 262144 bytes )");
    EXPECT_EQ(f.WidthEdit->text(), "512");
    EXPECT_EQ(f.HeightEdit->text(), "512");
    EXPECT_EQ(f.ChannelCountEdit->text(), "1");
    EXPECT_EQ(f.HeaderEdit->text(), "0");
    EXPECT_TRUE(f.Bits8RadioButton->isChecked());
    EXPECT_EQ(f.Bits8RadioButton->text(), "8Bits");
    EXPECT_FALSE(f.Bits16RadioButton->isEnabled());
    EXPECT_EQ(f.Bits16RadioButton->text(), "16Bits");
    EXPECT_FALSE(f.RetainCheckBox->isEnabled());
    EXPECT_EQ(f.RetainCheckBox->text(), "Retain When Saving");
    EXPECT_EQ(f.Button3->text(), "&Swap");
    EXPECT_EQ(f.Button4->text(), "&Guess");
    QStringList groups;
    for (const QGroupBox* g : f.findChildren<QGroupBox*>())
        groups << g->title();
    // The comparison depends on order, so the groups must be created as Dimensions, Channels and
    // then Header. The padding spaces are part of each title.
    EXPECT_EQ(groups, (QStringList{"   Dimensions   ", "   Channels   ", "   Header   "}));
    f.OKButton->click();
    EXPECT_EQ(f.result(), mrOk);
    f.CancelButton->click();
    EXPECT_EQ(f.result(), mrCancel);
}

// Guess takes the pixel count n as the file size minus the header and fills the edits with a
// factor pair of n. The edits are first set to 1 so the test shows they were overwritten; here n =
// 262144 gives 512 × 512.
TEST_F(ImageWindowTest, GuessGivesTheMostSquareSize)
{
    const QString path = FileOfSize(Path("a.raw"), 262144);
    TRawOptionForm f(nullptr, path);
    f.WidthEdit->setText("1");
    f.HeightEdit->setText("1");
    f.Button4->click();
    EXPECT_EQ(f.WidthEdit->text(), "512");
    EXPECT_EQ(f.HeightEdit->text(), "512");

    // With a header of 262132 bytes n = 12: distances 4, 1, 1; the first 1 wins.
    f.HeaderEdit->setText("262132");
    // Calling the handler directly has the same effect as clicking the button.
    f.Button4Click();
    EXPECT_EQ(f.WidthEdit->text(), "4");
    EXPECT_EQ(f.HeightEdit->text(), "3");
    // 262144 − 262140 = 4, and the only pair without a 1 is 2 × 2.
    f.HeaderEdit->setText("262140");   // n = 4
    f.Button4Click();
    EXPECT_EQ(f.WidthEdit->text(), "2");
    EXPECT_EQ(f.HeightEdit->text(), "2");
}

TEST_F(ImageWindowTest, GuessGoldens)
{
    struct Case {
        int64_t n, width, height;
    } cases[] = {{262144, 512, 512}, {12, 4, 3}, {4, 2, 2}, {6, 3, 2}, {24, 6, 4}, {442368, 768, 576},
                 {1000000, 1000, 1000}, {18, 6, 3}, {9, 3, 3}};
    // In every golden case width ≥ height. For example, 442368 splits as 768 × 576, and 18 gives 6
    // × 3 (difference 3) rather than 9 × 2 (difference 7).
    for (const Case& c : cases) {
        int64_t w = 0, h = 0;
        ASSERT_TRUE(TRawOptionForm::GuessSize(c.n, w, h)) << c.n;
        EXPECT_EQ(w, c.width) << c.n;
        EXPECT_EQ(h, c.height) << c.n;
    }
    // Pairs that use 1 are never offered, so primes fail, as do 0 and negative counts. On failure
    // both outputs keep their previous values, which is why w stays −1.
    for (int64_t n : {int64_t(13), int64_t(3), int64_t(2), int64_t(1), int64_t(0), int64_t(-5), int64_t(7919)}) {
        int64_t w = -1, h = -1;
        EXPECT_FALSE(TRawOptionForm::GuessSize(n, w, h)) << n;
        EXPECT_EQ(w, -1);
    }
}

TEST_F(ImageWindowTest, GuessWithoutADivisorLeavesTheEdits)
{
    const QString path = FileOfSize(Path("p.raw"), 13);
    TRawOptionForm f(nullptr, path);
    // A file of 13 bytes with header 0 gives n = 13, which has no usable pair, so both edits keep
    // their 512 defaults.
    f.Button4Click();   // 13 is prime
    EXPECT_EQ(f.WidthEdit->text(), "512");
    EXPECT_EQ(f.HeightEdit->text(), "512");
    // A header equal to or larger than the file gives n ≤ 0. That also leaves the edits unchanged
    // and raises nothing.
    f.HeaderEdit->setText("13");   // header as large as the file
    f.Button4Click();
    f.HeaderEdit->setText("100");  // larger
    f.Button4Click();
    EXPECT_EQ(f.WidthEdit->text(), "512");
    EXPECT_EQ(f.HeightEdit->text(), "512");
    // A header that is not a number does raise, so Guess parses the header edit before anything
    // else it does with it.
    f.HeaderEdit->setText("x");
    try {
        f.Button4Click();
        FAIL() << "no exception";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), "'x' is not a valid integer value");
    }
}

TEST_F(ImageWindowTest, SwapExchangesWidthAndHeight)
{
    const QString path = FileOfSize(Path("s.raw"), 10);
    TRawOptionForm f(nullptr, path);
    f.WidthEdit->setText("640");
    f.HeightEdit->setText("480");
    f.Button3Click();
    EXPECT_EQ(f.WidthEdit->text(), "480");
    EXPECT_EQ(f.HeightEdit->text(), "640");
    // Swapping a second time restores the original values.
    f.Button3->click();
    EXPECT_EQ(f.WidthEdit->text(), "640");
    EXPECT_EQ(f.HeightEdit->text(), "480");
    // Rewritten in decimal.
    f.WidthEdit->setText(" 0640");
    // " 0640" comes back as "640", which shows the swap parses and re-formats the numbers rather
    // than exchanging the raw text.
    f.Button3Click();
    EXPECT_EQ(f.HeightEdit->text(), "640");
}

TEST_F(ImageWindowTest, RawDialogOnAFileThatCannotBeOpenedRaises)
{
    try {
        TRawOptionForm f(nullptr, Path("none.raw"));
        FAIL() << "no exception";
    } catch (const EAppError& e) {
        // rfind(..., 0) == 0 checks only that the message starts with this prefix, so any text
        // after it may vary.
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + Path("none.raw").toStdString() + "\".", 0), 0u)
            << e.Message();
    }
}

TEST_F(ImageWindowTest, RawDialogOnANamedPipeIsRefusedAtOnce)
{
    const QString pipe = Path("pipe.raw");
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(pipe.toStdString()));
    // RefusalOnPipe runs the constructor with a watchdog. If the constructor opened the pipe and
    // waited for a writer, the result would be "blocked" instead of this message.
    const std::string message = RefusalOnPipe(pipe.toStdString(), [&] { TRawOptionForm f(nullptr, pipe); });
    EXPECT_EQ(message, "Cannot open file \"" + pipe.toStdString() + "\". It is a named pipe, not a regular file.");
}

// ---- board selection --------------------------------------------------------------------------

TEST_F(ImageWindowTest, BoardSelectionDialogListsTheEightKinds)
{
    TSelectBoardTypeForm f;
    EXPECT_EQ(f.windowTitle(), "Choose Your Image Board");
    EXPECT_EQ(f.BoardInfoRadioGroup->title(), "  Board Info  ");
    const char* items[8] = {"Sorvik", "Sorvik II", "Drevan (Single  Screen Mode)", "Drevan (Double Screen Mode)",
                            "Lumbra", "Halcyra", "No Board (VGA)", "No Board (Host)"};
    ASSERT_EQ(f.BoardInfoRadioGroup->Count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.BoardInfoRadioGroup->Button(i)->text(), items[i]);
    // Index 2 is "Drevan (Single  Screen Mode)". The double space in that item is compared
    // exactly.
    EXPECT_EQ(f.BoardInfoRadioGroup->ItemIndex(), 2);
}

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
