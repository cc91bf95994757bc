// The angle calibration: the grid, the angles of the readings, the mean Theta, bad and
// half-filled rows, Clear, Enter adding rows, and saving Theta.
#include "gui_main.h"
#include "Calibrateangle.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

#include "Accessregistry.h"
#include "Apperror.h"
#include "Dialogs.h"
#include "Forms.h"
#include "registry.h"

namespace {

// Members are built in declaration order and destroyed in reverse. The in-memory settings store
// and the scripted dialogs are installed before form_ is built, and they are still in place when
// form_ is torn down. Moving form_ above them would let it reach the process-wide store and the
// real dialogs.
class Calibrate : public ::testing::Test {
protected:
    // Fills the two reading cells of a row.
    void Reading(int row, const QString& view, const QString& projecting)
    {
        // SetCells and Cells take the column first, then the row. Column 1 holds the View reading
        // and column 2 the Projecting one; row 0 is the header row.
        form_.SetCells(1, row, view);
        form_.SetCells(2, row, projecting);
    }
    static void SendKey(QWidget* to, int key)
    {
        // Return carries the text "\r", so handlers that look at the event text see the same
        // character that AngleStringGridKeyPress('\r') gets. Press and release are both delivered
        // synchronously through sendEvent.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "");
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "");
        QApplication::sendEvent(to, &release);
    }

    std::shared_ptr<qsrf::registry::MemoryBackend> store_ = std::make_shared<qsrf::registry::MemoryBackend>();
    qsrf::registry::ScopedProcessBackend scoped_{store_};
    TScriptedDialogs dialogs_;
    ScopedDialogs scopedDialogs_{&dialogs_};
    TCalibrateAngleForm form_;
};

// ---- the form as made -------------------------------------------------------------------

TEST_F(Calibrate, GridStartsWithHeadersAndRowNumbers)
{
    EXPECT_EQ(form_.windowTitle(), "Angle Calibration");
    EXPECT_TRUE(form_.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form_.RowCount(), 5);
    EXPECT_EQ(form_.ColCount(), 5);
    // These are the expected pixel widths of the row-number, View, Projecting, Angle(rad) and
    // Angle(deg) columns, in that order.
    const int widths[5] = {50, 78, 81, 110, 108};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(form_.AngleStringGrid->columnWidth(c), widths[c]) << c;
    EXPECT_EQ(form_.Cells(0, 0), "");
    EXPECT_EQ(form_.Cells(1, 0), "View");
    EXPECT_EQ(form_.Cells(2, 0), "Projecting");
    EXPECT_EQ(form_.Cells(3, 0), "Angle(rad)");
    EXPECT_EQ(form_.Cells(4, 0), "Angle(deg)");
    for (int r = 1; r < 5; ++r) EXPECT_EQ(form_.Cells(0, r), QString::number(r));
    EXPECT_EQ(form_.ThetaLabel->text(), "Theta = ");
    // The initial text has five decimals and leading spaces, while every Compute writes eight
    // decimals (see the no-row case below). The two formats differ on purpose in what is checked.
    EXPECT_EQ(form_.ThetaEdit->text(), "  0.00000");
    EXPECT_EQ(form_.ComputeAngleBitBtn->text(), "Compute");
    EXPECT_EQ(form_.ClearBitBtn->text(), "Clear");
    EXPECT_EQ(form_.BitBtn1->text(), "Update System");
    EXPECT_EQ(form_.Theta, 0.0);
}

TEST_F(Calibrate, FixedRowAndColumnAreNotEditable)
{
    // QTableWidget::item takes (row, column), so the lambda swaps its (column, row) arguments to
    // match the Cells order.
    const auto editable = [this](int c, int r) {
        return (form_.AngleStringGrid->item(r, c)->flags() & Qt::ItemIsEditable) != 0;
    };
    EXPECT_FALSE(editable(0, 0));
    EXPECT_FALSE(editable(2, 0));
    EXPECT_FALSE(editable(0, 3));
    EXPECT_TRUE(editable(1, 1));
    EXPECT_TRUE(editable(4, 4));
}

// ---- Compute ----------------------------------------------------------------------------

TEST_F(Calibrate, EqualReadingsGiveFortyFiveDegreesInFloatPrecision)
{
    Reading(1, "1", "1");
    // The angle is atan(|Projecting| / |View|), so (-2, 2) gives the same value as (1, 1). It is
    // computed in float32: atan(1) becomes 0.78539818525…, which in degrees is 45.00000125 instead
    // of 45.
    Reading(2, "-2", "2");   // absolute values
    form_.ComputeAngleBitBtnClick();
    for (int r = 1; r <= 2; ++r) {
        EXPECT_EQ(form_.Cells(3, r), "0.78539819") << r;
        EXPECT_EQ(form_.Cells(4, r), "45.00000125") << r;   // the float32 angle in degrees
    }
    EXPECT_EQ(form_.Theta, double(0.78539818525314331f));
    EXPECT_EQ(form_.ThetaEdit->text(), "0.78539819");
}

TEST_F(Calibrate, ThetaIsTheMeanOfTheCountedRows)
{
    Reading(1, "1", "1");
    Reading(3, "4", "3");
    // Padding around a reading is trimmed before parsing. The three counted rows give 0.78539819 +
    // 0.64350110 + 0.78539819 = 2.21429747, and dividing by 3 gives Theta 0.73809916.
    Reading(4, " 2 ", "-2");
    form_.ComputeAngleBitBtnClick();
    EXPECT_EQ(form_.Cells(3, 3), "0.64350110");
    EXPECT_EQ(form_.Cells(4, 3), "36.86989731");
    EXPECT_DOUBLE_EQ(form_.Theta, 0.7380991578102112);
    EXPECT_EQ(form_.ThetaEdit->text(), "0.73809916");
    // Compute again: the mean is of this run only, not added to the last one.
    form_.ComputeAngleBitBtnClick();
    EXPECT_DOUBLE_EQ(form_.Theta, 0.7380991578102112);
}

TEST_F(Calibrate, HalfFilledRowIsEmptiedAndDoesNotCount)
{
    // A row counts only when both readings are present. A row with only one reading has all four
    // data cells emptied, including stale angle cells. A wholly empty row stays empty, and neither
    // kind adds to the mean.
    Reading(1, "1", "1");
    Reading(2, "5", "");
    form_.SetCells(3, 2, "stale");
    form_.SetCells(4, 2, "stale");
    Reading(3, "", "7");
    Reading(4, "", "");
    form_.ComputeAngleBitBtnClick();
    for (int r = 2; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(form_.Cells(c, r), "") << c << "," << r;
    EXPECT_EQ(form_.Cells(0, 2), "2");   // the row number stays
    EXPECT_EQ(form_.Theta, double(0.78539818525314331f));
}

TEST_F(Calibrate, NoFilledRowGivesThetaZero)
{
    // With no counted row, Theta is 0 rather than a division by zero.
    form_.ComputeAngleBitBtnClick();
    EXPECT_EQ(form_.Theta, 0.0);
    EXPECT_EQ(form_.ThetaEdit->text(), "0.00000000");
}

TEST_F(Calibrate, BadReadingChangesNeitherGridNorTheta)
{
    Reading(1, "1", "1");
    form_.ComputeAngleBitBtnClick();
    // The second run has a new valid row 1, a bad row 2 and a half-filled row 3. The checks below
    // show that every row is parsed before anything in the grid or Theta is written.
    Reading(1, "4", "3");
    Reading(2, "1", "abc");
    Reading(3, "1", "");
    try {
        form_.ComputeAngleBitBtnClick();
        FAIL();
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
    }
    EXPECT_EQ(form_.Theta, double(0.78539818525314331f));
    EXPECT_EQ(form_.ThetaEdit->text(), "0.78539819");
    EXPECT_EQ(form_.Cells(3, 1), "0.78539819");   // the row before the bad one is not redone
    EXPECT_EQ(form_.Cells(1, 3), "1");            // nor the half-filled one after it emptied

    // The button reports it to the operator through the application's error box.
    form_.ComputeAngleBitBtn->click();
    ASSERT_EQ(dialogs_.Boxes().size(), 1u);
    EXPECT_EQ(dialogs_.Boxes()[0].Text, "'abc' is not a valid floating point value.");
    EXPECT_EQ(dialogs_.Boxes()[0].Flags & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(form_.Theta, double(0.78539818525314331f));
}

TEST_F(Calibrate, ReadingBeyondFloatRangeIsRefused)
{
    // 1e39 is a valid double but larger than the largest float (about 3.4e38), so it is refused as
    // out of float range.
    Reading(1, "1e39", "1");
    EXPECT_THROW(form_.ComputeAngleBitBtnClick(), EAppError);
    EXPECT_EQ(form_.Theta, 0.0);
    EXPECT_EQ(form_.Cells(3, 1), "");
}

// ---- Clear and Enter --------------------------------------------------------------------

TEST_F(Calibrate, ClearEmptiesTheCellsAndGoesBackToFiveRows)
{
    // The grid is grown to 8 rows so that Clear is seen to shrink it back to 5. Row 7 also takes
    // part in the Theta that Clear must keep.
    form_.SetRowCount(8);
    Reading(1, "1", "1");
    Reading(7, "2", "3");
    form_.ComputeAngleBitBtnClick();
    const double theta = form_.Theta;
    form_.ClearBitBtnClick();
    EXPECT_EQ(form_.RowCount(), 5);
    EXPECT_EQ(form_.ColCount(), 5);
    for (int r = 1; r < 5; ++r) {
        EXPECT_EQ(form_.Cells(0, r), QString::number(r));
        for (int c = 1; c < 5; ++c) EXPECT_EQ(form_.Cells(c, r), "") << c << "," << r;
    }
    EXPECT_EQ(form_.Cells(1, 0), "View");
    EXPECT_EQ(form_.Theta, theta);   // Clear keeps the computed angle
    // Rows added again come back empty.
    form_.SetRowCount(8);
    EXPECT_EQ(form_.Cells(1, 7), "");
}

TEST_F(Calibrate, EnterOnTheLastRowAddsANumberedRow)
{
    // setCurrentCell takes (row, column): row 4 is the last of the five rows. Enter there appends
    // row 5, numbers it, and moves down while keeping column 2.
    form_.AngleStringGrid->setCurrentCell(4, 2);
    form_.AngleStringGridKeyPress('\r');
    EXPECT_EQ(form_.RowCount(), 6);
    EXPECT_EQ(form_.Cells(0, 5), "5");
    EXPECT_EQ(form_.AngleStringGrid->currentRow(), 5);
    EXPECT_EQ(form_.AngleStringGrid->currentColumn(), 2);
    // A new row takes readings and counts.
    Reading(5, "1", "1");
    form_.ComputeAngleBitBtnClick();
    EXPECT_EQ(form_.Cells(3, 5), "0.78539819");
}

TEST_F(Calibrate, EnterInsideTheGridOnlyMoves)
{
    // Row 2 is not the last row, so Enter only moves the current cell down one row.
    form_.AngleStringGrid->setCurrentCell(2, 1);
    form_.AngleStringGridKeyPress('\r');
    EXPECT_EQ(form_.RowCount(), 5);
    EXPECT_EQ(form_.AngleStringGrid->currentRow(), 3);
    form_.AngleStringGridKeyPress('a');   // other keys do nothing here
    EXPECT_EQ(form_.AngleStringGrid->currentRow(), 3);
}

TEST_F(Calibrate, ReturnKeyOnTheGridAndInItsEditor)
{
    // The form is shown and given focus so that the key events go through the grid's real event
    // handling, not the direct KeyPress call.
    form_.show();
    form_.AngleStringGrid->setFocus();
    form_.AngleStringGrid->setCurrentCell(4, 1);
    SendKey(form_.AngleStringGrid, Qt::Key_Return);
    EXPECT_EQ(form_.RowCount(), 6);
    EXPECT_EQ(form_.AngleStringGrid->currentRow(), 5);

    // Enter that ends an edit commits the text and moves once.
    QTableWidgetItem* item = form_.AngleStringGrid->item(5, 1);
    // editItem opens a QLineEdit inside the grid. processEvents then lets the deferred commit and
    // editor close finish before the checks. The single Enter both stores "2.5" and adds exactly
    // one row (6 becomes 7).
    form_.AngleStringGrid->editItem(item);
    auto* editor = form_.AngleStringGrid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("2.5");
    SendKey(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(form_.Cells(1, 5), "2.5");
    EXPECT_EQ(form_.RowCount(), 7);
    EXPECT_EQ(form_.Cells(0, 6), "6");
    EXPECT_EQ(form_.AngleStringGrid->currentRow(), 6);
    form_.hide();
}

// ---- Update System ----------------------------------------------------------------------

TEST_F(Calibrate, UpdateSystemWritesThetaOnYesOnly)
{
    // The readings 4 and 3 give an angle of 0.64350110. Both No and Cancel leave the stored value
    // as it was, 0.7854.
    Reading(1, "4", "3");
    form_.ComputeAngleBitBtnClick();
    dialogs_.AnswerBox(mrNo);
    form_.BitBtn1Click();
    dialogs_.AnswerBox(mrCancel);
    form_.BitBtn1Click();
    EXPECT_EQ(ReadConvertPara().Theta, 0.7854);
    dialogs_.AnswerBox(mrYes);
    form_.BitBtn1Click();
    // The saved Theta is the float32 value of the angle, not its double.
    EXPECT_EQ(ReadConvertPara().Theta, double(0.64350110292434692f));
    EXPECT_EQ(ReadConvertPara().Lp0, 10.0);   // the rest of the group is kept
    const auto boxes = dialogs_.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& b : boxes) {
        EXPECT_EQ(b.Text, "Save Theta to convert parameters?");
        EXPECT_EQ(b.Flags & MB_BUTTONMASK, MB_YESNOCANCEL);
    }
}

TEST_F(Calibrate, UpdateSystemBeforeAnyComputeAsksAndSavesThetaZero)
{
    // Theta is 0 from construction, so a Yes before any Compute overwrites the stored 0.6 with 0.
    WriteTheta(0.6);
    dialogs_.AnswerBox(mrNo);
    form_.BitBtn1Click();   // before any Compute
    EXPECT_EQ(ReadConvertPara().Theta, 0.6);
    dialogs_.AnswerBox(mrYes);
    form_.BitBtn1Click();
    EXPECT_EQ(ReadConvertPara().Theta, 0.0);
    ASSERT_EQ(dialogs_.Boxes().size(), 2u);
    EXPECT_EQ(dialogs_.Boxes()[1].Text, "Save Theta to convert parameters?");
}

}  // namespace

// RunGuiTests creates the application the Qt widgets need, then runs the tests.
int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
