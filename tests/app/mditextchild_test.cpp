// The notes window: its Tag and memo, plain-text load and save, and failures.

#include "imagewindow_fixture.h"

#include "../fuzz/namedpipe.h"
#include "../fuzz/seeds.h"
#include "Apperror.h"
#include "Mditextchild.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>

namespace {

// Returns the file's bytes, or the marker text "(unreadable)" if it cannot be opened, so a file
// that was never created can't pass as an empty one in the comparisons below.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // ASSERT_TRUE in a void helper returns only from this helper on failure, and the calling test
    // goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST_F(ImageWindowTest, NotesWindowStartsEmptyWithTagTen)
{
    StartWithBoard(btSorvik);
    TMDITextChildForm* n = MainForm->NewNotesWindow("Notes 0");
    // FormTag reads the window's Tag, and every notes window carries kNotesWindowTag.
    EXPECT_EQ(FormTag(n), kNotesWindowTag);
    EXPECT_EQ(n->windowTitle(), "Notes 0");
    EXPECT_EQ(n->NotesMemo->toPlainText(), "");   // the design text "test" is cleared
    EXPECT_TRUE(n->Lines().isEmpty());
    EXPECT_EQ(n->NotesMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(n->NotesMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The memo is the window's only widget, so the text fills the whole subwindow.
    EXPECT_EQ(n->widget(), n->NotesMemo);
}

TEST_F(ImageWindowTest, NotesSaveAndLoadRoundTrip)
{
    StartWithBoard(btSorvik);
    TMDITextChildForm* a = MainForm->NewNotesWindow("Notes 0");
    // The lines cover empty lines, leading spaces, a tab, non-ASCII letters and a trailing empty
    // line, so the round trip shows that each one survives.
    const QStringList lines = {"Sample 7, grating 0.5 mm", "", "  indented\ttab", "Zürich 测量", ""};
    a->SetLines(lines);
    EXPECT_EQ(a->Lines(), lines);
    const QString path = Path("notes.dat");
    a->SaveToFile(path);
    EXPECT_EQ(a->windowTitle(), "Notes 0");   // saving keeps the caption
    // Every line is written in UTF-8 followed by '\n', the last empty one too. The five lines give
    // five newlines, and the file ends "\n\n".
    EXPECT_EQ(ReadAll(path), QString("Sample 7, grating 0.5 mm\n\n  indented\ttab\nZürich 测量\n\n").toUtf8());
    // Keeps the written file as a fuzzing seed under the name "notes".
    qsrf_fuzz::SaveFuzzSeed("notes", path.toStdString());

    TMDITextChildForm* b = MainForm->NewNotesWindow("Notes 1");
    b->LoadFromFile(path);
    EXPECT_EQ(b->Lines(), lines);
    // Loading, unlike saving, changes the caption to the file's path.
    EXPECT_EQ(b->windowTitle(), path);
    // And once more: the file stays the same.
    b->SaveToFile(Path("again.dat"));
    EXPECT_EQ(ReadAll(Path("again.dat")), ReadAll(path));
}

TEST_F(ImageWindowTest, EmptyNotesSaveAnEmptyFile)
{
    StartWithBoard(btSorvik);
    TMDITextChildForm* n = MainForm->NewNotesWindow("Notes 0");
    n->SaveToFile(Path("empty.dat"));
    // With no lines the file has zero bytes, not even a newline.
    EXPECT_EQ(ReadAll(Path("empty.dat")), QByteArray());
    n->SetLines({"x"});
    // Zero bytes load as zero lines and replace the "x" that was set.
    n->LoadFromFile(Path("empty.dat"));
    EXPECT_TRUE(n->Lines().isEmpty());
}

TEST_F(ImageWindowTest, NotesReadEveryLineBreak)
{
    StartWithBoard(btSorvik);
    // Holds a CRLF, a lone CR, an LF and a last line with no break. Each of the three breaks ends
    // one line, which gives four lines.
    WriteAll(Path("dos.dat"), "one\r\ntwo\rthree\nfour");
    TMDITextChildForm* n = MainForm->NewNotesWindow("Notes 0");
    n->LoadFromFile(Path("dos.dat"));
    EXPECT_EQ(n->Lines(), (QStringList{"one", "two", "three", "four"}));
    EXPECT_EQ(n->NotesMemo->toPlainText(), "one\ntwo\nthree\nfour");
    qsrf_fuzz::SaveFuzzSeed("notes", Path("dos.dat").toStdString());
}

TEST_F(ImageWindowTest, NotesThatCannotBeReadOrWrittenRaise)
{
    StartWithBoard(btSorvik);
    TMDITextChildForm* n = MainForm->NewNotesWindow("Notes 0");
    // The "kept" line and the caption show that a failed load leaves the window as it was.
    n->SetLines({"kept"});
    try {
        n->LoadFromFile(Path("missing.dat"));
        FAIL() << "no exception";
    } catch (const EAppError& e) {
        // rfind(text, 0) == 0 checks only that the message starts with this text, so anything may
        // follow it.
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + Path("missing.dat").toStdString() + "\".", 0), 0u);
    }
    EXPECT_EQ(n->Lines(), QStringList{"kept"});
    EXPECT_EQ(n->windowTitle(), "Notes 0");

    // The directories in the path do not exist, so the file cannot be created.
    const QString bad = Path("no/such/dir/n.dat");
    try {
        n->SaveToFile(bad);
        FAIL() << "no exception";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message().rfind("Cannot create file \"" + bad.toStdString() + "\".", 0), 0u);
    }
}

TEST_F(ImageWindowTest, NotesFromANamedPipeAreRefusedAtOnce)
{
    StartWithBoard(btSorvik);
    TMDITextChildForm* n = MainForm->NewNotesWindow("Notes 0");
    n->SetLines({"kept"});
    const QString pipe = Path("pipe.txt");
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(pipe.toStdString()));
    // The callback runs the load while a deadline is kept. An empty result means it did not return
    // in time.
    const auto message = qsrf_test::ReadWithDeadline(pipe.toStdString(), [&]() -> std::string {
        try {
            n->LoadFromFile(pipe);
            // "accepted" makes a load that goes through fail the exact message check below.
            return "accepted";
        } catch (const EAppError& e) {
            return e.Message();
        }
    });
    ASSERT_TRUE(message.has_value()) << "loading notes from a named pipe blocked";
    EXPECT_EQ(*message, "Cannot open file \"" + pipe.toStdString() + "\". It is a named pipe, not a regular file.");
    EXPECT_EQ(n->Lines(), QStringList{"kept"});
    EXPECT_EQ(n->windowTitle(), "Notes 0");
}

TEST_F(ImageWindowTest, ClosingANotesWindowDeletesIt)
{
    StartWithBoard(btSorvik);
    // A QPointer turns null when its object is destroyed, so it can still be checked after the
    // window is gone.
    QPointer<TMDITextChildForm> n = MainForm->NewNotesWindow("Notes 0");
    n->close();
    // Closing takes the window out of the children list at once.
    EXPECT_TRUE(Children().empty());
    // The window itself is deleted through a deferred-delete event, and flushing those events
    // carries out the deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(n.isNull());
}

// A notes file is read up to kNotesFileLimit bytes (several MiB are read whole); a longer
// one, however long, is refused before any of it is read (the files are sparse: they take no
// room on disk).
class NotesFileSize : public ::testing::TestWithParam<qint64> {};

TEST_P(NotesFileSize, IsReadUpToTheLimitAndRefusedBeyond)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.dat");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // resize makes the file GetParam() bytes of zeros without writing any data.
    ASSERT_TRUE(f.resize(GetParam()));
    f.close();
    // The limit is inclusive: a file of exactly kNotesFileLimit bytes is read.
    if (GetParam() <= kNotesFileLimit) {
        const QStringList lines = ReadNoteLines(path);
        ASSERT_EQ(lines.size(), 1);
        // Zero bytes hold no line break, so the whole file is one line of GetParam() characters.
        EXPECT_EQ(lines[0].size(), GetParam());
        return;
    }
    try {
        ReadNoteLines(path);
        FAIL() << "no exception";
    } catch (const EAppError& e) {
        // The refusal states the file's size and the limit, both in bytes.
        EXPECT_EQ(e.Message(), "Cannot open file \"" + path.toStdString() + "\". It is " + std::to_string(GetParam()) +
                                   " bytes long; a notes file holds at most 268435456 bytes.");
    }
}

// The sizes are 6 MiB (6 << 20), which is under the limit, one byte over the limit, and 2 GiB (2
// << 30).
INSTANTIATE_TEST_SUITE_P(Sizes, NotesFileSize, ::testing::Values(qint64(6) << 20, kNotesFileLimit + 1, qint64(2) << 30));

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
