// The main window's whole command list: every command with its caption, category and
// shortcut, each enabled exactly by its rule, the menus, tool bars and quick-start panel
// in their order, and the project commands (offer to save, open, close, raw and result
// planes).
#include "main_fixture.h"

#include "Autoadjust.h"
#include "Dataexchange.h"
#include "Calibrateangle.h"
#include "Controlpi.h"
#include "Modifyimage.h"
#include "Mdiimagechild.h"
#include "Mditextchild.h"
#include "Phaseshiftmoire.h"
#include "Projectactions.h"
#include "Projectinfo.h"
#include "Show2d.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDockWidget>
#include <QEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWidgetAction>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace {

// Drives the main window's command list through gtest fixtures to pin down each command's caption,
// category, shortcut and enable rule, the layout of menus, tool bars and the quick-start panel,
// and the project commands. Commands are found by caption in MainForm->MainFormActionList. Enabled
// calls Update before it reads the state, and RunCommand asserts the command is enabled, executes
// it and drains the event queue so queued window changes land before the checks. Each test starts
// the main form with a board kind through StartWithBoard, then builds its state with MakeProject,
// AllFloatPlanes or child windows. Message boxes and file dialogs are answered and recorded by the
// fixture's dialogs object, and a test queues its answers before it runs the command.
// Parameterised suites cover the enable table per state, damaged header values, save-dialog
// extensions and files saved without an extension.
TAction* Act(const QString& caption) { return MainForm->MainFormActionList->Find(caption); }

// Update is called first because the enabled state is computed by the command's update step;
// reading isEnabled without it would give the state left by the last update.
bool Enabled(TAction* a)
{
    a->Update();
    return a->isEnabled();
}

// A caption that names no command makes Act return null, and this then reads as disabled rather
// than dereferencing it.
bool Enabled(const QString& caption)
{
    TAction* a = Act(caption);
    return a && Enabled(a);
}

// If the command is still disabled after Update, ASSERT_TRUE fails the test and returns from this
// helper before Execute, because running a disabled command would check nothing. processEvents
// afterwards lets queued work, such as subwindows closing, finish before the caller looks.
void RunCommand(TAction* a)
{
    a->Update();
    ASSERT_TRUE(a->isEnabled()) << a->text().toStdString();
    a->Execute();
    QCoreApplication::processEvents();
}

// Asserts that the caption exists, since Act returns null for unknown captions. The panel's raw
// and result Show and Update commands share captions, so the tests run those by their action
// pointers instead.
void RunCommand(const QString& caption)
{
    TAction* a = Act(caption);
    ASSERT_NE(a, nullptr) << caption.toStdString();
    RunCommand(a);
}

// Lists a widget's actions the way a menu or tool bar shows them: "-" for separators, "[widget]"
// for embedded widgets, otherwise the caption with its & mnemonic. With visibleOnly false, hidden
// entries are listed too, which lets a test see the View menu's hidden Quick Start entry.
QStringList Entries(const QWidget* w, bool visibleOnly = true)
{
    QStringList out;
    for (const QAction* a : w->actions()) {
        if (visibleOnly && !a->isVisible())
            continue;
        if (a->isSeparator())
            out << "-";
        else if (qobject_cast<const QWidgetAction*>(a))
            out << "[widget]";
        else
            out << a->text();
    }
    return out;
}

// One expected command: category, caption with & mnemonics as the action text has them, and
// shortcut. An empty QKeySequence means the command has no shortcut.
struct Row {
    const char* category;
    const char* caption;
    QKeySequence shortcut;
};

// The full list of commands expected on the main form, kept in a function-local static that is
// built on the first call. Captions repeat where the panel's raw and result groups each have a
// Show and an Update, so the comparisons use multisets. Its size is also checked against kRules,
// which has a rule for every row except the three Edit commands.
const std::vector<Row>& CommandTable()
{
    static const std::vector<Row> rows = {
        {"File", "&New Image", QKeySequence(Qt::CTRL | Qt::Key_N)},
        {"File", "New Notes", {}},
        {"File", "&Open Image", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"File", "&Load Image", QKeySequence(Qt::CTRL | Qt::Key_L)},
        {"File", "Open Notes", {}},
        {"File", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"File", "Save &As...", {}},
        {"File", "&Close", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"File", "E&xit", {}},
        {"Edit", "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"Edit", "&Copy", {}},   // Ctrl+C belongs to "&Close", listed first
        {"Edit", "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"Window", "&Cascade", {}},
        {"Window", "Tile &Horizontally", {}},
        {"Window", "Tile &Vertically", {}},
        {"Window", "&Minimize All", {}},
        {"Window", "&Arrange All", {}},
        {"Window", "Close All", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)},
        {"Help", "&About...", {}},
        {"View", "Zoom +", {}},
        {"View", "Zoom -", {}},
        {"View", "Original Size", {}},
        {"View", "Refresh", {}},
        {"View", "Tool Bar", {}},
        {"View", "Status Bar", {}},
        {"View", "Quick Start", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"Option", "Board Selection...", {}},
        {"Option", "Motor Control", {}},
        {"Option", "PI Config", {}},
        {"Option", "Auto", {}},
        {"Option", "English", {}},
        {"Option", "Chinese", {}},
        {"Capture", "Single Grab", {}},
        {"Capture", "Display Camera", {}},
        {"Capture", "Freeze Camera", {}},
        {"Capture", "Real Time Subtract", {}},
        {"Capture", "Real Time Multiply", {}},
        {"Capture", "Control", {}},
        {"Config", "Control Parameters", {}},
        {"Config", "Compute Parameters", {}},
        {"Config", "Convert Parameters", {}},
        {"Config", "Coord. Transfer Parameters", {}},
        {"Config", "Lens Parameters", {}},
        {"Config", "Automatic Adjust", {}},
        {"Config", "Calibrate Angle", {}},
        {"Image", "Calculation...", {}},
        {"Image", "Histogram", {}},
        {"Image", "Image Size", {}},
        {"Image", "Invert", {}},
        {"Image", "Modify Image", {}},
        {"QuickStart", "New", {}},
        {"QuickStart", "Open", {}},
        {"QuickStart", "Save", {}},
        {"QuickStart", "Close", {}},
        {"QuickStart", "Show", {}},     // raw data
        {"QuickStart", "Update", {}},   // raw data
        {"QuickStart", "Show", {}},     // result
        {"QuickStart", "Update", {}},   // result
        {"QuickStart", "Compute", {}},
        {"QuickStart", "Unwrap", {}},
        {"QuickStart", "Convert to Z", {}},
        {"QuickStart", "Data Exchange", {}},
        {"QuickStart", "Current Project File Info", {}},
        {"QuickStart", "2D Color map", {}},
        {"QuickStart", "Display Data", {}},
        {"QuickStart", "Profile", {}},
        {"QuickStart", "3D Color map", {}},
        {"QuickStart", "Surface Data Output", {}},
    };
    return rows;
}

// Fixture for tests that drive the main form, with helpers to build a project, fill its float
// planes and read or write image buffers. dir_ is a temporary folder that holds every file the
// tests write and is removed with the fixture.
class Actions : public FrameTest {
protected:
    // A project of w x h with its six windows, as "New" makes an empty one.
    void MakeProject(int w = 8, int h = 6)
    {
        // The name uses ProjectCount before it is incremented, so the first project is
        // "PhaseShiftMoire - 0" and its windows are titled from it, such as "PhaseShiftMoire - 0 -
        // Object".
        const QString name = "PhaseShiftMoire - " + QString::number(MainForm->ProjectCount);
        MainForm->NewProjectWindowsOfSize(name, w, h);
        MainForm->Project = new TPhaseShiftMoire(name.toStdString());
        MainForm->Project->AllocBytePlanes(w, h);
        ++MainForm->ProjectCount;
        // The project is marked modified so that Close, New and Open offer to save it, which the
        // offer-to-save tests rely on.
        MainForm->Project->SetModified(true);
    }

    // Copies the values into a new float array of the same length, in the form SetFloatPlane
    // takes: a unique_ptr it receives by move.
    static std::unique_ptr<float[]> Plane(std::initializer_list<float> values)
    {
        auto p = std::make_unique<float[]>(values.size());
        std::copy(values.begin(), values.end(), p.get());
        return p;
    }

    // Fills the three float planes that the result commands depend on with the ramp k * 0.5, so
    // pixel 3 holds 1.5. This puts the project in the kResults state of the enable table.
    void AllFloatPlanes()
    {
        TPhaseShiftMoire& p = *MainForm->Project;
        for (int code : {kPhaseCode, kUnwrappedPhaseCode, kConvertResultCode}) {
            auto plane = std::make_unique<float[]>(p.Pixels());
            for (size_t k = 0; k < p.Pixels(); ++k) plane[k] = float(k) * 0.5f;
            p.SetFloatPlane(code, std::move(plane));
        }
    }

    // Reads a window's whole 8-bit buffer. The size is width * height computed in size_t, so an 8
    // x 6 window gives 48 bytes.
    static std::vector<uint8_t> Bytes(const TMDIImageChildForm* w)
    {
        int width = 0, height = 0;
        w->GetImageSize(width, height);
        std::vector<uint8_t> out(size_t(width) * size_t(height));
        orbBufGet(w->BufferId, out.data());
        return out;
    }

    // Fills a window's buffer with a single grey level, so a test can tell afterwards whether a
    // command overwrote it.
    static void Put(const TMDIImageChildForm* w, uint8_t value)
    {
        int width = 0, height = 0;
        w->GetImageSize(width, height);
        std::vector<uint8_t> v(size_t(width) * size_t(height), value);
        orbBufPut(w->BufferId, v.data());
    }

    // Makes a subwindow the MDI area's active one. The tests activate a window before running
    // commands that act on the active one, such as &Close and raw Update.
    static void Activate(QMdiSubWindow* w) { MainForm->MdiArea->setActiveSubWindow(w); }

    // The texts of all message boxes recorded so far, in order.
    QStringList BoxTexts() const
    {
        QStringList out;
        for (const auto& b : dialogs.Boxes()) out << b.Text;
        return out;
    }

    // A blank project of w x h saved in the test's folder as `name`; its path.
    QString SavedBlankProject(const char* name, int w, int h)
    {
        // The file is written through a separate TPhaseShiftMoire so MainForm's state is left as
        // it was; the test then edits or opens the file.
        const QString path = dir_.filePath(name);
        TPhaseShiftMoire p("x");
        p.AllocBytePlanes(w, h);
        p.SaveToFile(path.toStdString());
        return path;
    }

    // A temporary folder for each test; every file path in the tests is built under it.
    QTemporaryDir dir_;
};

// ---- the list ---------------------------------------------------------------------------

TEST_F(Actions, EveryCommandExistsOnceWithCategoryAndShortcut)
{
    // Comparing multisets of (category, caption) pairs checks that no command is missing or extra,
    // while still allowing the two Show and the two Update entries.
    StartWithBoard(btSorvik);
    const std::vector<TAction*>& all = MainForm->MainFormActionList->Actions();
    std::multiset<std::pair<QString, QString>> have, want;
    for (TAction* a : all) have.insert({a->Category, a->text()});
    for (const Row& r : CommandTable()) want.insert({r.category, r.caption});
    EXPECT_EQ(have, want);

    // Each row is checked against every action with the same caption and category, so both
    // QuickStart Show actions are held to the same empty shortcut.
    for (const Row& r : CommandTable()) {
        for (TAction* a : all) {
            if (a->text() == r.caption && a->Category == r.category) {
                EXPECT_EQ(a->shortcut(), r.shortcut) << r.caption;
            }
        }
    }
    // The panel's two groups each have their own "Show" and "Update".
    EXPECT_EQ(MainForm->RawDataShowAction->text(), "Show");
    EXPECT_EQ(MainForm->ResultShowAction->text(), "Show");
    // Distinct pointers show that the two groups have separate actions, which the count check
    // alone cannot tell apart from one action listed twice.
    EXPECT_NE(MainForm->RawDataShowAction, MainForm->ResultShowAction);
    EXPECT_NE(MainForm->RawDataUpdateAction, MainForm->ResultUpdateAction);
}

TEST_F(Actions, NoTwoCommandsShareAShortcut)
{
    StartWithBoard(btSorvik);
    // Maps each shortcut's text to the first command that had it, so a second command with the
    // same key fails and both names appear in the message.
    std::map<QString, QString> owner;
    for (TAction* a : MainForm->MainFormActionList->Actions()) {
        if (a->shortcut().isEmpty()) continue;
        const QString key = a->shortcut().toString();
        EXPECT_EQ(owner.count(key), 0u) << key.toStdString() << " of " << a->text().toStdString() << " and "
                                        << owner[key].toStdString();
        owner[key] = a->text();
    }
    // operator[] inserts an empty caption for a missing key, so this also fails if Ctrl+C was
    // never assigned.
    EXPECT_EQ(owner["Ctrl+C"], "&Close");
}

// ---- enable rules -----------------------------------------------------------------------

// The states the table below is checked in.
enum State { kEmpty, kImage, kNotes, kProject, kResults, kNoDigitizer, kStateCount };

// One row of expectations: on[s] is whether the command is enabled in State s, indexed by the enum
// values in their order.
struct Rule {
    const char* caption;
    bool on[kStateCount];   // empty, image, notes, project, results, no digitizer
};

// TAction of a caption; "Show"/"Update" of the raw group are "raw Show" / "raw Update".
TAction* RuleAction(const char* caption)
{
    const QString c = caption;
    if (c == "raw Show") return MainForm->RawDataShowAction;
    if (c == "raw Update") return MainForm->RawDataUpdateAction;
    if (c == "result Show") return MainForm->ResultShowAction;
    if (c == "result Update") return MainForm->ResultUpdateAction;
    return Act(c);
}

// The expected enabled state of each command in each State. Rows that are all false belong to
// commands whose condition none of these states meets, such as Freeze Camera, which needs a live
// window; RulesThatNeedAParticularWindow covers those. Cut, Copy and Paste are left out because
// they follow the focused control.
const Rule kRules[] = {
    //                              empty  image  notes  proj   result noDig
    {"&New Image", {true, true, true, true, true, true}},
    {"New Notes", {true, true, true, true, true, true}},
    {"&Open Image", {true, true, true, true, true, true}},
    {"&Load Image", {true, true, true, true, true, true}},
    {"Open Notes", {true, true, true, true, true, true}},
    {"&Save", {false, false, false, false, false, false}},
    {"Save &As...", {false, true, true, true, true, false}},
    {"&Close", {false, true, true, true, true, false}},
    {"E&xit", {true, true, true, true, true, true}},
    {"&Cascade", {false, true, true, true, true, false}},
    {"Tile &Horizontally", {false, true, true, true, true, false}},
    {"Tile &Vertically", {false, true, true, true, true, false}},
    {"&Minimize All", {false, true, true, true, true, false}},
    {"&Arrange All", {false, true, true, true, true, false}},
    {"Close All", {false, true, true, true, true, false}},
    {"&About...", {true, true, true, true, true, true}},
    {"Zoom +", {false, true, false, true, true, false}},
    {"Zoom -", {false, true, false, true, true, false}},
    {"Original Size", {false, false, false, false, false, false}},   // all at 1:1
    {"Refresh", {false, false, false, false, false, false}},         // not board kind 3
    {"Tool Bar", {true, true, true, true, true, true}},
    {"Status Bar", {true, true, true, true, true, true}},
    {"Quick Start", {true, true, true, true, true, true}},
    {"Board Selection...", {true, true, true, true, true, true}},
    {"Motor Control", {true, true, true, true, true, true}},
    {"PI Config", {true, true, true, true, true, true}},
    {"Auto", {false, false, false, false, false, false}},
    {"English", {false, false, false, false, false, false}},
    {"Chinese", {false, false, false, false, false, false}},
    {"Single Grab", {true, true, false, true, true, false}},
    {"Display Camera", {true, true, false, true, true, false}},
    {"Freeze Camera", {false, false, false, false, false, false}},   // nothing live
    {"Real Time Subtract", {true, true, true, true, true, false}},
    {"Real Time Multiply", {true, true, true, true, true, false}},
    {"Control", {true, true, false, true, true, false}},
    {"Control Parameters", {true, true, true, true, true, true}},
    {"Compute Parameters", {true, true, true, true, true, true}},
    {"Convert Parameters", {true, true, true, true, true, true}},
    {"Coord. Transfer Parameters", {true, true, true, true, true, true}},
    {"Lens Parameters", {true, true, true, true, true, true}},
    {"Automatic Adjust", {true, true, true, true, true, true}},
    {"Calibrate Angle", {true, true, true, true, true, true}},
    {"Calculation...", {false, true, false, true, true, false}},
    {"Histogram", {false, true, false, true, true, false}},
    {"Image Size", {false, true, false, true, true, false}},
    {"Invert", {false, true, false, true, true, false}},
    {"Modify Image", {false, true, false, true, true, false}},
    {"New", {true, true, true, true, true, true}},
    {"Open", {true, true, true, true, true, true}},
    {"Save", {false, false, false, true, true, false}},
    {"Close", {false, false, false, true, true, false}},
    {"raw Show", {false, false, false, true, true, false}},
    {"raw Update", {false, false, false, false, false, false}},   // the mask window is active
    {"result Show", {false, false, false, false, true, false}},
    {"result Update", {false, false, false, false, false, false}},
    {"Compute", {false, false, false, true, true, false}},
    {"Unwrap", {false, false, false, false, true, false}},
    {"Convert to Z", {false, false, false, false, true, false}},
    {"Data Exchange", {false, false, false, false, true, false}},
    {"Current Project File Info", {false, false, false, true, true, false}},
    {"2D Color map", {false, false, false, false, true, false}},
    {"3D Color map", {false, false, false, false, true, false}},
    {"Surface Data Output", {false, false, false, false, true, false}},
    {"Display Data", {false, false, false, false, false, false}},   // the 2D view is hidden
    {"Profile", {false, false, false, false, false, false}},
};

// Parameterised over the int value of State, so each state runs the whole table in its own fresh
// fixture.
class EnableRules : public Actions, public ::testing::WithParamInterface<int> {};

TEST_P(EnableRules, EveryCommandIsEnabledByItsRule)
{
    const State state = State(GetParam());
    // Only kNoDigitizer uses btNoBoardVGA; in that state Single Grab, Display Camera, Control and
    // the Real Time commands are off.
    StartWithBoard(state == kNoDigitizer ? btNoBoardVGA : btSorvik);
    // Each state adds one kind of child window or a project, and kEmpty and kNoDigitizer add
    // nothing. kResults also fills the float planes, and the table expects Unwrap, Convert to Z,
    // the color maps and result Show to be enabled only there.
    switch (state) {
    case kImage: MainForm->NewImageWindow("Buffer 0", 16, 8); break;
    case kNotes: MainForm->NewNotesWindow("Notes 0"); break;
    case kProject: MakeProject(); break;
    case kResults:
        MakeProject();
        AllFloatPlanes();
        break;
    default: break;
    }
    // Lets the new windows become active before the rules are read.
    QCoreApplication::processEvents();
    size_t checked = 0;
    for (const Rule& r : kRules) {
        TAction* a = RuleAction(r.caption);
        ASSERT_NE(a, nullptr) << r.caption;
        EXPECT_EQ(Enabled(a), r.on[state]) << r.caption << " in state " << state;
        ++checked;
    }
    // Every command but the three edit commands (they follow the focused control) is in
    // the table.
    EXPECT_EQ(checked + 3, CommandTable().size());
}

// Range is half-open, so this gives one test instance for each state from 0 to kStateCount - 1.
INSTANTIATE_TEST_SUITE_P(States, EnableRules, ::testing::Range(0, int(kStateCount)));

TEST_F(Actions, RulesThatNeedAParticularWindow)
{
    // Uses btDrevanDouble, under which Refresh is on with an image window, unlike the btSorvik
    // runs of the table where it stays off.
    StartWithBoard(btDrevanDouble);
    TMDIImageChildForm* w = MainForm->NewImageWindow("Buffer 0", 16, 8);
    EXPECT_TRUE(Enabled("Refresh"));   // board kind 3 paints its own windows
    // A zoom other than 1:1 enables Original Size. At 16:16, Zoom + is off and Zoom - is on.
    w->SetZoom(2, 2);
    EXPECT_TRUE(Enabled("Original Size"));
    w->SetZoom(16, 16);
    EXPECT_FALSE(Enabled("Zoom +"));
    EXPECT_TRUE(Enabled("Zoom -"));
    w->SetZoom(1, 1);
    // Marking the window live swaps the two camera commands: Freeze Camera on, Display Camera off.
    // It is reset afterwards so the later checks start from a still window.
    w->Live = true;
    EXPECT_TRUE(Enabled("Freeze Camera"));
    EXPECT_FALSE(Enabled("Display Camera"));
    w->Live = false;

    // A tool command is off while its own form is showing.
    ModifyImageForm->show();
    EXPECT_FALSE(Enabled("Modify Image"));
    ModifyImageForm->hide();
    ControlPIForm->show();
    EXPECT_FALSE(Enabled("Motor Control"));
    ControlPIForm->hide();

    // A project with float planes and a visible 2D form enable Display Data and Profile. The form
    // is hidden again, as it is in every state of the table.
    MakeProject();
    AllFloatPlanes();
    Show2DForm->show();
    EXPECT_TRUE(Enabled("Display Data"));
    EXPECT_TRUE(Enabled("Profile"));
    Show2DForm->hide();

    // Raw "Update": the active window must be the chosen plane's window.
    TMDIImageChildForm* object = MainForm->FindImageWindow("PhaseShiftMoire - 0 - Object");
    ASSERT_NE(object, nullptr);
    Activate(object);
    EXPECT_TRUE(Enabled(MainForm->RawDataUpdateAction));
    // Item 1 chooses a plane other than Object, so the active Object window no longer matches the
    // choice and Update turns off.
    MainForm->RawDataRadioGroup->SetItemIndex(1);
    EXPECT_FALSE(Enabled(MainForm->RawDataUpdateAction));

    // Result "Show" follows the chosen plane.
    MainForm->Project->SetFloatPlane(kUnwrappedPhaseCode, nullptr);
    MainForm->ResultRadioGroup->SetItemIndex(1);
    EXPECT_FALSE(Enabled(MainForm->ResultShowAction));
    MainForm->ResultRadioGroup->SetItemIndex(2);
    EXPECT_TRUE(Enabled(MainForm->ResultShowAction));
}

TEST_F(Actions, EditCommandsFollowTheFocusedEditControl)
{
    StartWithBoard(btSorvik);
    MainForm->show();
    // The line edit is parented to the quick-start panel, so it sits inside the main window and
    // can take focus there.
    QLineEdit* edit = new QLineEdit("moire", MainForm->QuickStartControlPanel);
    MainForm->QuickStartControlPanel->show();
    edit->show();
    MainForm->activateWindow();
    edit->setFocus();
    QCoreApplication::processEvents();
    // Some platforms, such as offscreen ones, give no keyboard focus; the edit rules can't be
    // observed then, so the test is skipped rather than failed.
    if (QApplication::focusWidget() != edit)
        GTEST_SKIP() << "the platform gives no keyboard focus";
    // With an empty clipboard Paste is off, and with no selection Cut and Copy are off.
    QApplication::clipboard()->clear();
    EXPECT_FALSE(Enabled("Cu&t"));
    EXPECT_FALSE(Enabled("&Copy"));
    EXPECT_FALSE(Enabled("&Paste"));
    edit->selectAll();
    EXPECT_TRUE(Enabled("Cu&t"));
    EXPECT_TRUE(Enabled("&Copy"));
    // Cut moves the selected text to the clipboard, which enables Paste, and Paste puts the text
    // back.
    RunCommand("Cu&t");
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "moire");
    EXPECT_TRUE(Enabled("&Paste"));
    RunCommand("&Paste");
    EXPECT_EQ(edit->text(), "moire");
    // A read-only edit still allows Copy of a selection, but neither Cut nor Paste.
    edit->setReadOnly(true);
    edit->selectAll();
    EXPECT_FALSE(Enabled("Cu&t"));
    EXPECT_TRUE(Enabled("&Copy"));
    EXPECT_FALSE(Enabled("&Paste"));
}

// ---- menus, tool bars and panel ---------------------------------------------------------

TEST_F(Actions, MenusListTheirEntriesInOrder)
{
    StartWithBoard(btSorvik);
    TMainForm& f = *MainForm;
    // Entries keeps the & mnemonics and shows separators as "-". Close All appears in the File
    // menu but not in the Window menu listed below.
    EXPECT_EQ(Entries(f.FileMenu), (QStringList{"&New Image", "New Notes", "-", "&Open Image", "&Load Image",
                                                "Open Notes", "&Save", "Save &As...", "&Close", "Close All", "-",
                                                "E&xit"}));
    EXPECT_EQ(Entries(f.EditMenu), (QStringList{"Cu&t", "&Copy", "&Paste"}));
    // Only visible entries are listed by default, so Quick Start and its separator are missing
    // here; the full listing below shows them.
    EXPECT_EQ(Entries(f.ViewMenu), (QStringList{"Tool Bar", "Status Bar", "-", "Zoom +", "Zoom -", "Original Size",
                                                "Refresh"}));
    EXPECT_EQ(Entries(f.ViewMenu, false), (QStringList{"Tool Bar", "Status Bar", "-", "Quick Start", "-", "Zoom +",
                                                       "Zoom -", "Original Size", "Refresh"}));
    // Grab Multi-Frame is a menu entry with no command in CommandTable, and it is checked below to
    // stay disabled.
    EXPECT_EQ(Entries(f.CaptureMenu),
              (QStringList{"Single Grab", "-", "Display Camera", "Freeze Camera", "-", "Grab Multi-Frame", "-",
                           "Real Time Subtract", "Real Time Multiply", "-", "Control"}));
    EXPECT_EQ(Entries(f.OptionMenu), (QStringList{"Board Selection...", "PI Config", "Motor Control", "-",
                                                  "Language"}));
    // The last Option entry is the Language submenu, which holds Auto and the two languages; Auto
    // starts checked.
    EXPECT_EQ(Entries(f.OptionMenu->actions().last()->menu()), (QStringList{"Auto", "-", "English", "Chinese"}));
    EXPECT_TRUE(Act("Auto")->isChecked());
    EXPECT_EQ(Entries(f.ParametersMenu),
              (QStringList{"Control Parameters", "Compute Parameters", "-", "Convert Parameters",
                           "Coord. Transfer Parameters", "-", "Lens Parameters", "Automatic Adjust",
                           "Calibrate Angle"}));
    EXPECT_EQ(Entries(f.ImageMenu), (QStringList{"Calculation...", "Histogram", "Image Size", "-", "Invert",
                                                 "Modify Image", "-", "Filter"}));
    // In the same way, the last Image entry is the Filter submenu, whose only entry, Median, has
    // no command.
    EXPECT_EQ(Entries(f.ImageMenu->actions().last()->menu()), (QStringList{"Median"}));
    EXPECT_EQ(Entries(f.WindowMenu), (QStringList{"&Cascade", "Tile &Horizontally", "Tile &Vertically",
                                                  "&Minimize All", "&Arrange All"}));
    EXPECT_EQ(Entries(f.HelpMenu), (QStringList{"&About..."}));
    // Whole menus hidden; the entries without a command never enabled.
    EXPECT_FALSE(f.OptionMenu->menuAction()->isVisible());
    EXPECT_FALSE(f.ParametersMenu->menuAction()->isVisible());
    // Counting separators, index 5 is Grab Multi-Frame in the listing above.
    EXPECT_FALSE(f.CaptureMenu->actions()[5]->isEnabled());
    EXPECT_FALSE(f.ImageMenu->actions().last()->menu()->actions()[0]->isEnabled());
    // The menu bar's visible entries leave out the hidden Option and Parameters menus.
    const QStringList bar = Entries(f.menuBar());
    EXPECT_EQ(bar, (QStringList{"&File", "&Edit", "View", "Capture", "Image", "&Window", "Help"}));
}

TEST_F(Actions, ToolBarsAndPanelInOrder)
{
    StartWithBoard(btSorvik);
    TMainForm& f = *MainForm;
    EXPECT_EQ(Entries(f.ToolBar1), (QStringList{"&New Image", "New Notes", "&Open Image", "Open Notes",
                                                "Save &As..."}));
    // "[widget]" is an embedded control between Board Selection... and Motor Control.
    EXPECT_EQ(Entries(f.ToolBar2), (QStringList{"Single Grab", "Display Camera", "Freeze Camera", "Control",
                                                "Board Selection...", "[widget]", "Motor Control"}));
    EXPECT_EQ(Entries(f.ToolBar3), (QStringList{"Zoom -", "Original Size", "Zoom +", "Refresh"}));

    QStringList panel;
    // Push buttons are listed by their text and radio groups by their title in brackets, in the
    // order findChildren returns them.
    for (QObject* o : f.QuickStartControlPanel->widget()->findChildren<QWidget*>()) {
        if (auto* b = qobject_cast<QPushButton*>(o)) panel << b->text();
        else if (auto* g = dynamic_cast<TRadioGroup*>(o)) panel << "[" + g->title() + "]";
    }
    // Button texts differ from some command captions: the Compute and Unwrap commands show as
    // "Compute Phase" and "Unwrap Phase", and the result group's title has spaces around it.
    EXPECT_EQ(panel, (QStringList{"New", "Open", "Save", "Close", "[Raw Data]", "Show", "Update", "[ Result ]",
                                  "Show", "Update", "Compute Phase", "Unwrap Phase", "Convert to Z", "2D Color map",
                                  "Display Data", "Profile", "3D Color map", "Data Exchange", "Surface Data Output",
                                  "Current Project File Info"}));
    // Both groups start on item 0. The raw group has six planes, the last of them Mask, and item 2
    // of the result group is Shape.
    EXPECT_EQ(f.RawDataRadioGroup->ItemIndex(), 0);
    EXPECT_EQ(f.RawDataRadioGroup->Count(), 6);
    EXPECT_EQ(f.RawDataRadioGroup->Button(5)->text(), "Mask");
    EXPECT_EQ(f.ResultRadioGroup->ItemIndex(), 0);
    EXPECT_EQ(f.ResultRadioGroup->Button(2)->text(), "Shape");
}

TEST_F(Actions, PanelButtonsFollowAndRunTheirCommands)
{
    StartWithBoard(btSorvik);
    QPushButton* compute = nullptr;
    // The button is found by its text, which is not its command's caption.
    for (QPushButton* b : MainForm->QuickStartControlPanel->widget()->findChildren<QPushButton*>())
        if (b->text() == "Compute Phase") compute = b;
    ASSERT_NE(compute, nullptr);
    // UpdateAll refreshes every command, and the button follows its command's enabled state: off
    // without a project, on after MakeProject.
    MainForm->MainFormActionList->UpdateAll();
    EXPECT_FALSE(compute->isEnabled());
    MakeProject();
    MainForm->MainFormActionList->UpdateAll();
    EXPECT_TRUE(compute->isEnabled());
    // Clicking the button runs the command, which produces the phase float plane.
    compute->click();
    EXPECT_NE(MainForm->Project->FloatPlane(kPhaseCode), nullptr);
}

// ---- File and Window ---------------------------------------------------------------------

TEST_F(Actions, CloseClosesTheActiveChildAndCloseAllEveryOne)
{
    StartWithBoard(btSorvik);
    MainForm->NewImageWindow("Buffer 0", 8, 8);
    MainForm->NewNotesWindow("Notes 0");
    TMDIImageChildForm* last = MainForm->NewImageWindow("Buffer 1", 8, 8);
    // Activating the last image window makes it the one &Close removes; the other two remain in
    // creation order.
    Activate(last);
    RunCommand("&Close");
    ASSERT_EQ(Children().size(), 2u);
    EXPECT_EQ(Children()[0]->windowTitle(), "Buffer 0");
    EXPECT_EQ(Children()[1]->windowTitle(), "Notes 0");
    // Close All removes every child, after which it disables itself because no window is left.
    RunCommand("Close All");
    EXPECT_TRUE(Children().empty());
    EXPECT_FALSE(Enabled("Close All"));
}

TEST_F(Actions, AboutIsModalAndTheToolsAreShown)
{
    StartWithBoard(btSorvik);
    // The About dialog is run modally, and the dialogs recorder keeps its class name and title.
    RunCommand("&About...");
    ASSERT_EQ(dialogs.Modals().size(), 1u);
    EXPECT_EQ(dialogs.Modals()[0].ClassName, "TAboutForm");
    EXPECT_EQ(dialogs.Modals()[0].Title, "About");
    // The tool forms open as ordinary visible windows; no further modal is checked.
    RunCommand("Calibrate Angle");
    EXPECT_TRUE(CalibrateAngleForm->isVisible());
    RunCommand("Automatic Adjust");
    EXPECT_TRUE(AutoAdjustForm->isVisible());
}

TEST(AboutBox, MailLabelLightsUpAndOpensTheAddress)
{
    TAboutForm about;
    about.show();
    QStringList opened;
    // SetShellOpen swaps the shell call for a lambda that records the URL and reports success, so
    // nothing external starts. It is reset with {} at the end.
    TAboutForm::SetShellOpen([&](const QString& url) {
        opened << url;
        return true;
    });
    TMailLabel* mail = about.MailLabel;
    // At rest the label is blue, not underlined, and shows a pointing-hand cursor.
    EXPECT_EQ(mail->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(mail->font().underline());
    EXPECT_EQ(mail->palette().color(QPalette::WindowText), QColor(Qt::blue));

    // Entering the label underlines it and turns it red.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(mail, &enter);
    EXPECT_TRUE(mail->font().underline());
    EXPECT_EQ(mail->palette().color(QPalette::WindowText), QColor(Qt::red));

    // A mouse move over the surrounding panel, not over the label, brings back the blue colour and
    // removes the underline.
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(about.Panel, &move);
    EXPECT_FALSE(mail->font().underline());
    EXPECT_EQ(mail->palette().color(QPalette::WindowText), QColor(Qt::blue));

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // A press and release on the label open exactly one URL: "mailto:" followed by
    // kAuthorMailAddress.
    QApplication::sendEvent(mail, &press);
    QApplication::sendEvent(mail, &release);
    EXPECT_EQ(opened, (QStringList{QString("mailto:") + kAuthorMailAddress}));
    TAboutForm::SetShellOpen({});
}

// ---- offer to save ------------------------------------------------------------------------

TEST_F(Actions, CloseWithYesSavesThenDropsTheProject)
{
    StartWithBoard(btSorvik);
    MakeProject();
    const QString path = dir_.filePath("kept.psm");
    // The answers are queued before the command runs: Yes to the save question, then the path for
    // the save dialog.
    dialogs.AnswerBox(mrYes);
    dialogs.AnswerFile(path);
    RunCommand("Close");
    EXPECT_EQ(MainForm->Project, nullptr);
    EXPECT_TRUE(QFileInfo::exists(path));
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    // The text ends with a space after the question mark, and the comparison is exact.
    EXPECT_EQ(dialogs.Boxes()[0].Text, "Current file has been modified, Save it ? ");
    EXPECT_EQ(dialogs.Boxes()[0].Flags & MB_BUTTONMASK, MB_YESNOCANCEL);
    ASSERT_EQ(dialogs.FileRequests().size(), 1u);
    // The save dialog asks for filter index 2 and proposes an empty file name.
    EXPECT_EQ(dialogs.FileRequests()[0].FilterIndex, 2);
    EXPECT_EQ(dialogs.FileRequests()[0].FileName, "");   // no name is proposed
    // Reloading the file shows the project was written before it was dropped; width 8 is
    // MakeProject's default.
    TPhaseShiftMoire back("back");
    back.LoadFromFile(path.toStdString());
    EXPECT_EQ(back.Width(), 8);
}

TEST_F(Actions, YesThenCancelledSaveKeepsTheProject)
{
    StartWithBoard(btSorvik);
    MakeProject();
    TPhaseShiftMoire* project = MainForm->Project;
    dialogs.AnswerBox(mrYes);
    // CancelFile makes the save dialog return without a name, which must stop the close and leave
    // the project modified.
    dialogs.CancelFile();
    RunCommand("Close");
    EXPECT_EQ(MainForm->Project, project);
    EXPECT_TRUE(project->Modified());

    // "New" stops as well: no type dialog is asked.
    dialogs.Clear();
    dialogs.AnswerBox(mrYes);
    dialogs.CancelFile();
    RunCommand("New");
    EXPECT_EQ(MainForm->Project, project);
    EXPECT_TRUE(dialogs.Modals().empty());

    // So does "Open": no open dialog.
    dialogs.Clear();
    dialogs.AnswerBox(mrYes);
    dialogs.CancelFile();
    RunCommand("Open");
    EXPECT_EQ(MainForm->Project, project);
    // A single request, the save dialog: the Open dialog never appears after the cancelled save.
    EXPECT_EQ(dialogs.FileRequests().size(), 1u);   // the save dialog only
}

TEST_F(Actions, YesThenFailedSaveKeepsTheProjectAndSaysWhy)
{
    StartWithBoard(btSorvik);
    MakeProject();
    TPhaseShiftMoire* project = MainForm->Project;
    dialogs.AnswerBox(mrYes);
    // A path under folders that don't exist makes the save fail. The project stays, and a second
    // box reports the error after the question.
    dialogs.AnswerFile(dir_.filePath("no/such/dir/x.psm"));
    RunCommand("Close");
    EXPECT_EQ(MainForm->Project, project);
    ASSERT_EQ(dialogs.Boxes().size(), 2u);   // the question and the error
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("no/such/dir/x.psm")));
}

TEST_F(Actions, NoDropsWithoutSavingAndCancelKeeps)
{
    StartWithBoard(btSorvik);
    MakeProject();
    // Cancel keeps the project and asks for no file; No then drops it, still without a file
    // dialog.
    dialogs.AnswerBox(mrCancel);
    RunCommand("Close");
    EXPECT_NE(MainForm->Project, nullptr);
    EXPECT_TRUE(dialogs.FileRequests().empty());

    dialogs.AnswerBox(mrNo);
    RunCommand("Close");
    EXPECT_EQ(MainForm->Project, nullptr);
    EXPECT_TRUE(dialogs.FileRequests().empty());
}

TEST_F(Actions, UnmodifiedProjectIsDroppedWithoutAsking)
{
    StartWithBoard(btSorvik);
    MakeProject();
    // With the modified flag cleared, Close drops the project without showing any box.
    MainForm->Project->SetModified(false);
    RunCommand("Close");
    EXPECT_EQ(MainForm->Project, nullptr);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

// ---- opening a project --------------------------------------------------------------------

TEST_F(Actions, OpenRecreatesTheWindowsWithTheStoredPlanes)
{
    StartWithBoard(btSorvik);
    const QString path = dir_.filePath("bench.psm");
    {
        TPhaseShiftMoire p("x");
        p.AllocBytePlanes(12, 5);
        for (int i = 0; i < kBytePlaneCount; ++i)
            for (size_t k = 0; k < p.Pixels(); ++k) p.BytePlane(i)[k] = uint8_t(i * 40 + k);
        // A zeroed phase plane is saved as well, to check that opening restores float planes.
        p.SetFloatPlane(kPhaseCode, std::make_unique<float[]>(p.Pixels()));
        p.SaveToFile(path.toStdString());
    }
    dialogs.AnswerFile(path);
    const int count = MainForm->ProjectCount;
    RunCommand("Open");
    ASSERT_NE(MainForm->Project, nullptr);
    // The opened project takes the full path as its name, is unmodified, and counts as a new
    // project.
    EXPECT_EQ(MainForm->Project->Name(), path.toStdString());
    EXPECT_FALSE(MainForm->Project->Modified());
    EXPECT_EQ(MainForm->ProjectCount, count + 1);
    EXPECT_NE(MainForm->Project->FloatPlane(kPhaseCode), nullptr);
    ASSERT_EQ(dialogs.FileRequests().size(), 1u);
    EXPECT_EQ(dialogs.FileRequests()[0].FilterIndex, 2);
    // Window titles use the file name, not the full path, followed by one suffix per byte plane in
    // index order; the mask suffix is lower case.
    const char* suffixes[] = {" - Object", " - Step1", " - Step2", " - Step3", " - Step4", " - mask"};
    for (int i = 0; i < kBytePlaneCount; ++i) {
        TMDIImageChildForm* w = MainForm->FindImageWindow(QString("bench.psm") + suffixes[i]);
        ASSERT_NE(w, nullptr) << suffixes[i];
        int width = 0, height = 0;
        w->GetImageSize(width, height);
        EXPECT_EQ(width, 12);
        EXPECT_EQ(height, 5);
        const std::vector<uint8_t> b = Bytes(w);
        // Pixels 0 and 59 are the first and the last of the 12 x 5 image.
        EXPECT_EQ(b[0], uint8_t(i * 40));
        EXPECT_EQ(b[59], uint8_t(i * 40 + 59));
    }
    // Save is the panel's project save, and it is off because the project is unmodified.
    EXPECT_FALSE(Enabled("Save"));   // not modified
}

TEST_F(Actions, OpeningADamagedFileLeavesNoProjectAndNoWindows)
{
    StartWithBoard(btSorvik);
    const QString path = dir_.filePath("bad.psm");
    QFile bad(path);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A few bytes of text are no project. Open must show one box and leave no project and no
    // windows.
    bad.write("not a project");
    bad.close();
    dialogs.AnswerFile(path);
    RunCommand("Open");
    EXPECT_EQ(MainForm->Project, nullptr);
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(dialogs.Boxes().size(), 1u);
}

// A project whose values that enter the heights are not numbers is refused at open, naming
// the value; no project and no window is made.
struct NotANumber {
    const char* name;
    size_t offset;
    double value;
    const char* text;   // the value as the message gives it
};

// Gives each case its value's name in the test output.
void PrintTo(const NotANumber& n, std::ostream* os) { *os << n.name; }

class OpeningNotANumber : public Actions, public ::testing::WithParamInterface<NotANumber> {};

TEST_P(OpeningNotANumber, IsRefusedNamingTheValue)
{
    StartWithBoard(btSorvik);
    // A valid 12 x 5 project is saved, then one double in it is overwritten in place.
    const QString path = SavedBlankProject("nan.psm", 12, 5);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // ReadWrite mode keeps the rest of the file while the 8 bytes at the offset are replaced.
    ASSERT_TRUE(f.seek(qint64(GetParam().offset)));
    uint8_t bytes[8];
    const double v = GetParam().value;
    std::memcpy(bytes, &v, 8);   // the file is little-endian, as this host
    f.write(reinterpret_cast<const char*>(bytes), 8);
    f.close();
    dialogs.AnswerFile(path);
    RunCommand("Open");
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    // The message quotes the full path and the value as text. It is the only box, and nothing is
    // opened.
    EXPECT_EQ(dialogs.Boxes()[0].Text, "The project file \"" + path + "\" is damaged: its " + GetParam().name +
                                           " is not a finite number (" + GetParam().text + "). Open another .psm file.");
    EXPECT_EQ(MainForm->Project, nullptr);
    EXPECT_TRUE(Children().empty());
}

// Each case writes NaN or an infinity at one header offset; the "Theta" case also checks that
// negative infinity is printed as "-inf".
INSTANTIATE_TEST_SUITE_P(
    Header, OpeningNotANumber,
    ::testing::Values(NotANumber{"Zc", 0x30, NAN, "nan"}, NotANumber{"Lp", 0x40, INFINITY, "inf"},
                      NotANumber{"Theta", 0x50, -INFINITY, "-inf"}, NotANumber{"Pixel X", 0x58, NAN, "nan"},
                      NotANumber{"projection grating frequency", 0x70, INFINITY, "inf"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the value's name is cut
        // down to alphanumerics: "Pixel X" becomes "PixelX".
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// ---- raw and result planes ----------------------------------------------------------------

TEST_F(Actions, RawShowPutsThePlaneIntoItsWindowAndUpdateTakesItBack)
{
    StartWithBoard(btSorvik);
    MakeProject(8, 6);
    TPhaseShiftMoire& p = *MainForm->Project;
    // Index 2 is the Step2 plane. Filling it with 77 and choosing item 2 makes Show copy it into
    // the Step2 window: 8 x 6 = 48 bytes.
    std::fill(p.BytePlane(2), p.BytePlane(2) + p.Pixels(), uint8_t(77));
    MainForm->RawDataRadioGroup->SetItemIndex(2);
    RunCommand(MainForm->RawDataShowAction);
    TMDIImageChildForm* step2 = MainForm->FindImageWindow("PhaseShiftMoire - 0 - Step2");
    ASSERT_NE(step2, nullptr);
    EXPECT_EQ(Bytes(step2), std::vector<uint8_t>(48, 77));

    // The window is then set to 5 and the modified flag cleared, so Update's effect on both the
    // plane and the flag can be seen.
    Put(step2, 5);
    p.SetModified(false);
    Activate(step2);
    RunCommand(MainForm->RawDataUpdateAction);
    EXPECT_EQ(p.BytePlane(2)[0], 5);
    EXPECT_EQ(p.BytePlane(2)[47], 5);
    EXPECT_TRUE(p.Modified());
}

TEST_F(Actions, RawUpdateOfTheObjectRecomputesTheMask)
{
    StartWithBoard(btSorvik);
    MakeProject(4, 2);
    TPhaseShiftMoire& p = *MainForm->Project;
    // With the automatic threshold off and the threshold at 100, updating the Object plane
    // rebuilds the mask: values up to 100 give 255 and values above give 0, so 100 gives 255 and
    // 101 gives 0.
    p.Header().ThresholdAuto = 0;
    p.Header().Threshold = 100;
    TMDIImageChildForm* object = MainForm->FindImageWindow("PhaseShiftMoire - 0 - Object");
    const uint8_t values[8] = {0, 50, 100, 101, 150, 200, 250, 255};
    // Writes the eight pixels of the 4 x 2 Object window directly.
    orbBufPut(object->BufferId, values);
    Activate(object);
    RunCommand(MainForm->RawDataUpdateAction);
    const uint8_t want[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(want, want + 8, p.BytePlane(kMaskPlane)));
}

TEST_F(Actions, PlaneCommandsNeverTouchAWindowOfAnotherSize)
{
    StartWithBoard(btSorvik);
    // A window carrying the Step1 title but another size, made before the project's own.
    TMDIImageChildForm* stranger = MainForm->NewImageWindow("PhaseShiftMoire - 0 - Step1", 3, 3);
    Put(stranger, 9);
    MakeProject(8, 6);
    TPhaseShiftMoire& p = *MainForm->Project;
    std::fill(p.BytePlane(1), p.BytePlane(1) + p.Pixels(), uint8_t(33));
    MainForm->RawDataRadioGroup->SetItemIndex(1);
    RunCommand(MainForm->RawDataShowAction);
    // Show writes only to the window that matches both the title and the project's 8 x 6 size;
    // FindProjectWindow takes the size into account.
    EXPECT_EQ(Bytes(stranger), std::vector<uint8_t>(9, 9));   // untouched
    TMDIImageChildForm* own = FindProjectWindow(*MainForm, "PhaseShiftMoire - 0 - Step1", 8, 6);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, stranger);
    EXPECT_EQ(Bytes(own), std::vector<uint8_t>(48, 33));

    // With only the stranger left, Update refuses and leaves the plane alone.
    own->close();
    QCoreApplication::processEvents();
    Activate(stranger);
    p.SetModified(false);
    dialogs.Clear();
    RunCommand(MainForm->RawDataUpdateAction);
    EXPECT_EQ(p.BytePlane(1)[0], 33);
    EXPECT_FALSE(p.Modified());
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    // Update refuses with a box naming both sizes, and the plane and the modified flag stay as
    // they were.
    EXPECT_EQ(dialogs.Boxes()[0].Text,
              "The window \"PhaseShiftMoire - 0 - Step1\" holds a 3 x 3 image of 8 bits; the project's images are "
              "8 x 6 of 8 bits: nothing was taken.");
}

TEST_F(Actions, AnAbsentRawPlaneIsRefusedByShowAndMadeByUpdate)
{
    StartWithBoard(btSorvik);
    // A file without its mask plane: the presence byte 0 and the plane's bytes left out.
    const QString path = SavedBlankProject("partial.psm", 4, 4);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // The header is decoded, the mask's presence flag is cleared, and the header is re-encoded
    // over the first kPsmHeaderSize bytes. Chopping the last 16 bytes then removes the mask
    // plane's data.
    TPsmHeader h = DecodePsmHeader(reinterpret_cast<const uint8_t*>(bytes.constData()));
    h.BytePresent[kMaskPlane] = 0;
    uint8_t head[kPsmHeaderSize];
    EncodePsmHeader(h, head);
    bytes.replace(0, int(kPsmHeaderSize), QByteArray(reinterpret_cast<const char*>(head), int(kPsmHeaderSize)));
    bytes.chop(16);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    dialogs.AnswerFile(path);
    RunCommand("Open");
    ASSERT_NE(MainForm->Project, nullptr);
    // The opened project has no mask plane, yet its mask window is still found below.
    ASSERT_EQ(MainForm->Project->BytePlane(kMaskPlane), nullptr);
    MainForm->RawDataRadioGroup->SetItemIndex(kMaskPlane);
    dialogs.Clear();
    // Show of an absent plane only reports it in a box.
    RunCommand(MainForm->RawDataShowAction);
    EXPECT_EQ(BoxTexts(), (QStringList{"The project holds no mask image."}));

    TMDIImageChildForm* mask = MainForm->FindImageWindow("partial.psm - mask");
    ASSERT_NE(mask, nullptr);
    // Update from the mask window creates the plane, fills it from the window and sets the
    // presence flag back to 1; pixel 15 is the last of 16.
    Put(mask, 255);
    Activate(mask);
    RunCommand(MainForm->RawDataUpdateAction);
    ASSERT_NE(MainForm->Project->BytePlane(kMaskPlane), nullptr);
    EXPECT_EQ(MainForm->Project->BytePlane(kMaskPlane)[15], 255);
    EXPECT_EQ(MainForm->Project->Header().BytePresent[kMaskPlane], 1);
}

TEST(GreyMapping, RangeMapsToFullScaleWithRounding)
{
    // GreyBytesOfPlane maps min..max linearly onto 0..255 and rounds by adding 0.5. With min -1
    // and max 1 the scale is 255 / 2 = 127.5.
    const float values[] = {-1.0f, 0.0f, 1.0f, 0.5f};
    uint8_t out[4] = {};
    GreyBytesOfPlane(values, 4, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 128);   // 1 * 255 / 2 + 0.5 = 128.0
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[3], 191);   // 1.5 * 127.5 + 0.5 = 191.75
}

TEST(GreyMapping, FlatAndTinyRangesGiveBlack)
{
    // All values equal means a range of 0, and every byte becomes 0.
    const float flat[] = {3.25f, 3.25f, 3.25f};
    uint8_t out[3] = {1, 1, 1};
    GreyBytesOfPlane(flat, 3, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);
    // A range below 0.00001 counts as 1: the step is a fraction of a grey level.
    const float tiny[] = {0.0f, 0.000005f};
    // A range of 0.000005 is under the limit and is taken as 1, so 0.000005 * 255 + 0.5 still
    // truncates to 0.
    GreyBytesOfPlane(tiny, 2, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST(GreyMapping, ValuesThatAreNotFiniteBecomeBlackAndDoNotSpoilTheRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and both infinities become 0 and are left out of the min and max, so 0 and 2 set the
    // range: 0 gives 0 and 2 gives 255.
    const float values[] = {nan, 0.0f, inf, 2.0f, -inf};
    uint8_t out[5] = {};
    GreyBytesOfPlane(values, 5, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[4], 0);
}

TEST_F(Actions, ResultShowMakesTheGreyWindow)
{
    StartWithBoard(btSorvik);
    MakeProject(2, 2);
    // Item 2 shows the Convert Result plane. Values 10 to 14 map with scale 255 / 4 = 63.75: 12
    // gives 127.5 + 0.5 = 128 and 11 gives 63.75 + 0.5, which truncates to 64.
    MainForm->Project->SetFloatPlane(kConvertResultCode, Plane({10.0f, 12.0f, 14.0f, 11.0f}));
    MainForm->ResultRadioGroup->SetItemIndex(2);
    RunCommand(MainForm->ResultShowAction);
    TMDIImageChildForm* w = MainForm->FindImageWindow("PhaseShiftMoire - 0 - Convert Result");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{0, 128, 255, 64}));

    // Shown again: the same window, repainted with the new values.
    MainForm->Project->SetFloatPlane(kConvertResultCode, Plane({1.0f, 1.0f, 1.0f, 1.0f}));
    RunCommand(MainForm->ResultShowAction);
    EXPECT_EQ(MainForm->FindImageWindow("PhaseShiftMoire - 0 - Convert Result"), w);
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{0, 0, 0, 0}));
    // After Show, result Update is still off, as in every state of the table.
    EXPECT_FALSE(Enabled(MainForm->ResultUpdateAction));
}

// ---- names saved without an extension ------------------------------------------------------

// What a save dialog makes of a typed name: the chosen filter's first extension when the name
// has none, else the default extension; a name with an extension, and an open dialog, keep it.
struct TypedName {
    // save chooses a save or an open dialog. filterIndex is 1-based, as in the recorded requests.
    // chosen is the FileName expected after Execute.
    bool save;
    const char* filter;
    int filterIndex;
    const char* defaultExt;
    const char* typed;
    const char* chosen;
};

// Names each case by filter, index and typed name.
void PrintTo(const TypedName& t, std::ostream* os) { *os << t.filter << " #" << t.filterIndex << " " << t.typed; }

class SaveDialogName : public Actions, public ::testing::WithParamInterface<TypedName> {};

TEST_P(SaveDialogName, GetsTheChosenFiltersExtension)
{
    const TypedName t = GetParam();
    // The dialog is set up with a "|" separated list of description and pattern pairs.
    TFileDialog d(t.save);
    d.Filter = t.filter;
    d.DefaultExt = t.defaultExt;
    // The recorder returns the typed name together with the filter index, as if the user had
    // chosen that filter.
    dialogs.AnswerFile(t.typed, t.filterIndex);
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.FileName, t.chosen);
}

// Four filters, indexes 1 to 4: .dat, .psm, .flt and all files.
constexpr const char* kMainSave =
    "Notes Files(*.dat)|*.dat|PhaseShift File(*.psm)|*.psm|Float Data File(*.flt)|*.flt|All Files(*.*)|*.*";
// The first surface filter lists two patterns, and the cases expect its first, .sur, to be added.
constexpr const char* kSurfaceSave = "Surface Data(*.sur)|*.sur;*.dat|All Files|*.*";

// The chosen filter's extension is added, and index 4's "*.*" adds nothing. A name that already
// has an extension keeps it, and a dot in a folder name such as "/d.v2" doesn't count as one.
// Under the all-files surface filter the default extension "sur" is used, and an open dialog
// leaves the name as typed.
INSTANTIATE_TEST_SUITE_P(
    Filters, SaveDialogName,
    ::testing::Values(TypedName{true, kMainSave, 1, "", "/d/demo1", "/d/demo1.dat"},
                      TypedName{true, kMainSave, 2, "", "/d/demo1", "/d/demo1.psm"},
                      TypedName{true, kMainSave, 3, "", "/d/demo1", "/d/demo1.flt"},
                      TypedName{true, kMainSave, 4, "", "/d/demo1", "/d/demo1"},
                      TypedName{true, kMainSave, 2, "", "/d.v2/demo1.txt", "/d.v2/demo1.txt"},
                      TypedName{true, kMainSave, 2, "", "/d.v2/demo1", "/d.v2/demo1.psm"},
                      TypedName{true, kSurfaceSave, 1, "sur", "/d/demo1", "/d/demo1.sur"},
                      TypedName{true, kSurfaceSave, 2, "sur", "/d/demo1", "/d/demo1.sur"},
                      TypedName{false, kMainSave, 2, "", "/d/demo1", "/d/demo1"}));

// A project, a float map and notes saved under a name typed without extension each show
// under the filter of their kind in the dialog that opens them, and open from there.
enum class SavedKind { Project, FloatMap, Notes };

// Returns the test-name suffix for each kind; Notes falls out of the switch to the final return.
const char* KindName(SavedKind k)
{
    switch (k) {
    case SavedKind::Project: return "Project";
    case SavedKind::FloatMap: return "FloatMap";
    case SavedKind::Notes: break;
    }
    return "Notes";
}

class SavedWithoutExtension : public Actions, public ::testing::WithParamInterface<SavedKind> {
protected:
    // The files of the folder that the last file dialog's chosen filter lists.
    QStringList ListedByLastDialog() const
    {
        // Uses the last request's 1-based filter index: filter i's patterns are part 2i - 1 of the
        // "|" split, so index 2 of kMainSave gives "*.psm". Several patterns are split on ";" and
        // matched against the test folder. An index outside the list gives an empty pattern,
        // because value returns an empty string.
        const TFileDialogRequest r = dialogs.FileRequests().back();
        const QStringList parts = r.Filter.split('|');
        return QDir(dir_.path()).entryList(parts.value(2 * r.FilterIndex - 1).split(';'), QDir::Files);
    }
};

TEST_P(SavedWithoutExtension, GetsTheFilterExtensionAndOpensThroughTheFilter)
{
    const SavedKind kind = GetParam();
    StartWithBoard(btSorvik);
    // A small 3 x 2 project with all float planes set, so the project save and the float map
    // output both have data.
    MakeProject(3, 2);
    AllFloatPlanes();
    // The data-exchange form is bound to the current project, so it can write and load its float
    // maps.
    TDataExchangeForm exchange;
    exchange.SetProject(MainForm->Project);
    const QString typed = dir_.filePath("demo1");
    // One name typed without an extension serves all three kinds.
    dialogs.AnswerFile(typed);
    QString ext;
    switch (kind) {
    case SavedKind::Project:
        RunCommand("Save");
        ext = "psm";
        break;
    case SavedKind::FloatMap:
        exchange.OutputBitBtnClick();
        ext = "flt";
        break;
    case SavedKind::Notes: {
        TMDITextChildForm* notes = MainForm->NewNotesWindow("Notes 0");
        notes->SetLines({"grating 0.5 mm"});
        MainForm->MdiArea->setActiveSubWindow(notes);
        RunCommand("Save &As...");
        ext = "dat";
        break;
    }
    }
    const QString saved = typed + "." + ext;
    // The folder must hold exactly one file, named with the kind's extension added.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"demo1." + ext});

    dialogs.AnswerFile(saved);
    switch (kind) {
    case SavedKind::Project:
        RunCommand("Open");
        ASSERT_NE(MainForm->Project, nullptr);
        EXPECT_EQ(MainForm->Project->Name(), saved.toStdString());
        EXPECT_NE(MainForm->Project->FloatPlane(kConvertResultCode), nullptr);
        break;
    case SavedKind::FloatMap:
        // All float planes hold the same ramp, so loading the saved map in subtract mode must
        // leave every phase pixel at 0.
        exchange.LoadingOperationRadioGroup->SetItemIndex(kLoadSubtract);
        exchange.LoadBitBtnClick();
        for (size_t i = 0; i < MainForm->Project->Pixels(); ++i)
            EXPECT_EQ(MainForm->Project->FloatPlane(kPhaseCode)[i], 0.0f) << i;
        break;
    case SavedKind::Notes:
        RunCommand("Open Notes");
        ASSERT_NE(MainForm->ActiveNotesWindow(), nullptr);
        EXPECT_EQ(MainForm->ActiveNotesWindow()->Lines(), QStringList{"grating 0.5 mm"});
        break;
    }
    // The file just opened is also the one the open dialog's chosen filter lists.
    EXPECT_EQ(ListedByLastDialog(), QStringList{"demo1." + ext});
}

INSTANTIATE_TEST_SUITE_P(Kinds, SavedWithoutExtension,
                         ::testing::Values(SavedKind::Project, SavedKind::FloatMap, SavedKind::Notes),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace

// Hands the command-line arguments to RunGuiTests and returns its result as the exit code.
int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
