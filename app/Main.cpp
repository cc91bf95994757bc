/*
 * Builds the main window of an imaging program: an MDI area, three toolbars, a board-kind combo
 * box, a hidden quick-start dock and four file dialogs, with every command held in a TActionList
 * whose enabled states a 200 ms timer refreshes. The imaging library (application, system,
 * digitizer and display ids) opens only when first needed, through EnsureImaging, and its error
 * hook reports through ShowLibraryError. Image, notes, live and project windows are all made
 * through AskImageBufferValues and MakeImageWindow. The project's height map feeds the 2D, 3D,
 * data and profile views. While the library is open, a board change ends live work and closes the
 * image windows and the library. Shut-down runs FormCloseQuery, then FormClose, then a queued
 * quit, and the destructor repeats the release for a window that was never closed.
 */
#include "Main.h"

#include "Apperror.h"
#include "Controldrevan.h"
#include "Controlhalcyra.h"
#include "Controllumbra.h"
#include "Controlsorvik.h"
#include "Controlsorvik2.h"
#include "Dataexchange.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Imagebuffercontrol.h"
#include "Imageactions.h"
#include "Liveactions.h"
#include "Mainactions.h"
#include "Quickstart.h"
#include "Mdiimagechild.h"
#include "Mditextchild.h"
#include "Phaseshiftmoire.h"
#include "Realtimemultiply.h"
#include "Realtimesubtract.h"
#include "Selectboardtype.h"
#include "Show2d.h"
#include "Show3d.h"
#include "Showdata.h"
#include "Showprofile.h"
#include "Surfacedataoutput.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>

// Set by the constructor and cleared by the destructor only if it still points at that form. It is
// null before construction and after destruction, so every reader such as DisplayErrorExt tests it
// first.
TMainForm* MainForm = nullptr;

// NewRealTimeWindows gives the first two live windows these titles and gives the third the
// caller's title.
const char* const kStartWindowTitle = "Start";
const char* const kNowWindowTitle = "Now";

namespace {

// Name of the dynamic property that holds each form's integer tag.
const char* const kTagProperty = "Tag";

}  // namespace

// Both a null form and a form that never got the property give 0, because an absent property
// converts to 0. A tag of 0 therefore cannot be told apart from no tag.
int FormTag(const QWidget* form)
{
    return form ? form->property(kTagProperty).toInt() : 0;
}

// The form must not be null. Only FormTag reads the value back.
void SetFormTag(QWidget* form, int tag)
{
    form->setProperty(kTagProperty, tag);
}

// ---- actions --------------------------------------------------------------------------------

TAction::TAction(const QString& caption, const QString& category, QObject* parent)
    : QAction(caption, parent), Category(category)
{
    // An action that has no OnExecute does nothing when triggered. The command runs through
    // RunGuarded, like every other handler in this file.
    connect(this, &QAction::triggered, this, [this] {
        if (OnExecute)
            RunGuarded(OnExecute);
    });
}

void TAction::Execute()
{
    // Through trigger() so that a checkable action toggles as it does from a menu.
    trigger();
}

// An action without OnExecute stays disabled whatever OnUpdate would say. With OnExecute but no
// OnUpdate, the enabled state is left as it was.
void TAction::Update()
{
    if (!OnExecute) {
        setEnabled(false);
        return;
    }
    if (OnUpdate)
        RunGuarded([this] { OnUpdate(*this); });
}

// The list is the Qt parent of each action, so the actions are deleted with it. actions_ keeps
// creation order for Find and UpdateAll, and an action with no command starts disabled.
TAction* TActionList::Add(const QString& category, const QString& caption, const QKeySequence& shortcut,
                          std::function<void()> execute, std::function<void(TAction&)> update)
{
    auto* a = new TAction(caption, category, this);
    a->setShortcut(shortcut);
    a->OnExecute = std::move(execute);
    a->OnUpdate = std::move(update);
    if (!a->OnExecute)
        a->setEnabled(false);
    actions_.push_back(a);
    return a;
}

// The comparison uses the displayed text with its mnemonic ampersand, so "E&xit" matches and
// "Exit" does not. The first action added wins among duplicates, and null is returned when none
// matches.
TAction* TActionList::Find(const QString& caption) const
{
    for (TAction* a : actions_)
        if (a->text() == caption)
            return a;
    return nullptr;
}

// Driven by the refresh timer every 200 ms, by each sub-window activation, and once at
// construction.
void TActionList::UpdateAll()
{
    for (TAction* a : actions_)
        a->Update();
}

// ---- error text -----------------------------------------------------------------------------

QString LibraryErrorText(const std::string& function, const std::string& message,
                         const std::vector<std::string>& subMessages)
{
    // Puts one entry per line: the function name, then the message, then each sub-message in
    // order. With two sub-messages the text has four lines.
    QString text = QString::fromLocal8Bit(function.c_str()) + '\n' + QString::fromLocal8Bit(message.c_str());
    for (const std::string& s : subMessages)
        text += '\n' + QString::fromLocal8Bit(s.c_str());
    return text;
}

// The error hook that OpenImaging installs. It always returns 0. When no main form exists the
// error is neither shown nor passed on to the previous hook.
OrbInt DisplayErrorExt(OrbInt hookType, OrbId errorId, void* user)
{
    if (TMainForm* form = MainForm)
        form->ShowLibraryError(hookType, errorId, user);
    return 0;
}

// ---- construction ---------------------------------------------------------------------------

TMainForm::TMainForm(QWidget* owner) : QMainWindow(owner)
{
    // The global is set first, before any of the build steps below run.
    MainForm = this;
    setWindowTitle("Vistrel 2.0");
    BuildComponents();
    BuildActions();
    // The menus are made empty here. The Add...Actions calls register the commands, and
    // LayOutMainWindow places them last.
    BuildMenus();
    AddImageWindowActions(*this);
    AddQuickStartActions(*this);
    AddLiveActions(*this);
    AddMainActions(*this);
    LayOutMainWindow(*this);

    // No library ids exist until EnsureImaging opens the library. CloseImaging treats an id of 0
    // as nothing to free.
    ImagingOpened = false;
    AppId = SystemId = DigitizerId = 0;
    // Both live forms are parented to this window, yet they are deleted explicitly in FormClose or
    // in the destructor.
    RealTimeSubtractControlSSForm = new TRealTimeSubtractControlSSForm(this);
    RealTimeMultiplyControlSSForm = new TRealTimeMultiplyControlSSForm(this);

    // Mend: a settings store that could not be read stopped the start; a stored kind beyond 8 bits wrapped into another kind.
    // The error is reported and the program starts with the default board kind in the
    // directory it was started in; a kind outside 0-7 is kept as none (-1).
    BoardType = btSorvik;
    RunGuarded([this] {
        const int32_t kind = ReadBoardType();
        // A stored kind outside the range is kept as none, so a stored 12 becomes -1.
        BoardType = kind >= 0 && kind < kBoardKindCount ? static_cast<int8_t>(kind) : int8_t{-1};
    });
    // An index of -1 leaves the combo box with no item selected, so no kind is shown.
    BoardTypeComboBox->setCurrentIndex(BoardType);
    // If the stored path cannot be read, the directory the program was started in stays current.
    RunGuarded([] { QDir::setCurrent(QString::fromStdString(ReadLastPath())); });

    ImageWindowCount = NotesWindowCount = ProjectCount = 0;
    Project = nullptr;

    // The enabled state of every command is rechecked every 200 ms, on each sub-window activation
    // and once right away, so the first menus already show the right states.
    updateTimer_ = new QTimer(this);
    updateTimer_->setInterval(200);
    connect(updateTimer_, &QTimer::timeout, MainFormActionList, &TActionList::UpdateAll);
    connect(MdiArea, &QMdiArea::subWindowActivated, MainFormActionList, &TActionList::UpdateAll);
    updateTimer_->start();
    MainFormActionList->UpdateAll();

    // Clears Closing last, after every member exists.
    FormCreate();
}

TMainForm::~TMainForm()
{
    // No refresh ticks after this point while the members are torn down.
    updateTimer_->stop();
    // Stores the current directory before anything is released.
    RunGuarded([this] { FormDestroy(); });
    // When the window was never closed: the live work ends and the children go while the
    // library is still open.
    delete RealTimeSubtractControlSSForm;
    delete RealTimeMultiplyControlSSForm;
    for (QMdiSubWindow* w : MdiArea->subWindowList())
        delete w;
    // The library closes only after the live forms and every sub-window are gone.
    if (ImagingOpened)
        CloseImaging();
    delete Project;
    Project = nullptr;
    // The views drop their pointers into the project's planes, which were freed just above.
    ForgetResultViewData();
    delete OpenDialog;
    delete SaveDialog;
    delete OpenPictureDialog;
    delete SavePictureDialog;
    // Another form may have taken the global since, so it is cleared only if it still points here.
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::BuildComponents()
{
    // The MDI area is the central widget. Each child window lives inside it.
    MdiArea = new QMdiArea(this);
    MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(MdiArea);

    MainFormActionList = new TActionList(this);

    ToolBar1 = addToolBar("ToolBar1");
    ToolBar1->setObjectName("ToolBar1");
    ToolBar2 = addToolBar("ToolBar2");
    ToolBar2->setObjectName("ToolBar2");
    ToolBar3 = addToolBar("ToolBar3");
    ToolBar3->setObjectName("ToolBar3");

    // The item order follows the board-kind index, because BoardType is used directly as the combo
    // index.
    BoardTypeComboBox = new QComboBox(this);
    BoardTypeComboBox->setObjectName("BoardTypeComboBox");
    BoardTypeComboBox->addItems({"Sorvik Board", "SorvikII Board", "Drevan Board(S)", "Drevan Board(D)",
                                 "Lumbra Board", "Halcyra Board", "No Board (VGA)", "No Board (Host)"});
    // Made disabled. The activated signal fires only on a user's choice and never on
    // setCurrentIndex from code, so setting the index in code stores no kind.
    BoardTypeComboBox->setEnabled(false);
    BoardTypeComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(BoardTypeComboBox, &QComboBox::activated, this,
            [this](int) { RunGuarded([this] { BoardTypeComboBoxChange(); }); });

    MyStatusBar = new QStatusBar(this);
    MyStatusBar->setObjectName("MyStatusBar");
    setStatusBar(MyStatusBar);

    QuickStartControlPanel = new QDockWidget(this);
    QuickStartControlPanel->setObjectName("QuickStartControlPanel");
    // With no features and an empty title bar, the dock cannot be moved, floated or closed by the
    // user. It shows and hides only through the Quick Start command.
    QuickStartControlPanel->setFeatures(QDockWidget::NoDockWidgetFeatures);
    QuickStartControlPanel->setTitleBarWidget(new QWidget(QuickStartControlPanel));
    auto* panel = new QWidget(QuickStartControlPanel);
    QuickStartLayout = new QVBoxLayout(panel);
    QuickStartLayout->addStretch(1);
    QuickStartControlPanel->setWidget(panel);
    addDockWidget(Qt::LeftDockWidgetArea, QuickStartControlPanel);
    QuickStartControlPanel->hide();

    // These dialogs have no Qt parent, so the destructor deletes them itself.
    OpenDialog = new TFileDialog(false);
    OpenDialog->Filter = "Notes Files(*.dat)|*.dat|Phase Shift Moire File(*.psm)|*.psm|All Files(*.*)|*.*";
    SaveDialog = new TFileDialog(true);
    SaveDialog->Filter =
        "Notes Files(*.dat)|*.dat|PhaseShift File(*.psm)|*.psm|Float Data File(*.flt)|*.flt|All Files(*.*)|*.*";
    SaveDialog->OverwritePrompt = true;
    OpenPictureDialog = new TFileDialog(false);
    OpenPictureDialog->Filter =
        "All support Files(*.bmp, *.tif, *.oim, *.raw)|*.bmp;*.tif;*.oim;*.raw|Bitmaps (*.bmp)|*.bmp|"
        "Tiff Files(*.tif)|*.tif|Raw Files(*.raw)|*.raw|ORB files(*.oim)|*.oim";
    SavePictureDialog = new TFileDialog(true);
    SavePictureDialog->Filter =
        "Bitmaps (*.bmp)|*.bmp|Tiff Files(*.tif)|*.tif|Raw Files(*.raw)|*.raw|ORB files(*.oim)|*.oim|"
        "All support Files(*.bmp, *.tif, *.oim, *.raw)|*.bmp;*.tif;*.oim;*.raw";
    SavePictureDialog->DefaultExt = "BMP";
    SavePictureDialog->OverwritePrompt = true;
}

void TMainForm::BuildActions()
{
    TActionList* list = MainFormActionList;
    // The window-arrangement commands are enabled only while at least one child window is visible.
    auto hasChildren = [this](TAction& a) { a.setEnabled(!Children().empty()); };

    // close() goes through closeEvent, which asks for confirmation first.
    ExitAction = list->Add("File", "E&xit", QKeySequence(), [this] { close(); });

    // One check state drives all three toolbars together.
    ViewToolBarAction = list->Add("View", "Tool Bar", QKeySequence(), [this] {
        const bool on = ViewToolBarAction->isChecked();
        ToolBar1->setVisible(on);
        ToolBar2->setVisible(on);
        ToolBar3->setVisible(on);
    });
    ViewToolBarAction->setCheckable(true);
    ViewToolBarAction->setChecked(true);
    ViewStatusBarAction = list->Add("View", "Status Bar", QKeySequence(),
                                    [this] { MyStatusBar->setVisible(ViewStatusBarAction->isChecked()); });
    ViewStatusBarAction->setCheckable(true);
    ViewStatusBarAction->setChecked(true);
    // Starts checked while the panel starts hidden: the first use hides it, the second shows it.
    ViewQuickStartAction = list->Add("View", "Quick Start", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] {
        QuickStartControlPanel->setVisible(ViewQuickStartAction->isChecked());
    });
    ViewQuickStartAction->setCheckable(true);
    ViewQuickStartAction->setChecked(true);

    BoardSelectionAction = list->Add("Option", "Board Selection...", QKeySequence(),
                                     [this] { BoardSelectionActionExecute(); });

    WindowCascadeAction = list->Add("Window", "&Cascade", QKeySequence(), [this] { MdiArea->cascadeSubWindows(); },
                                    hasChildren);
    WindowTileHorizontalAction =
        list->Add("Window", "Tile &Horizontally", QKeySequence(), [this] { TileHorizontally(); }, hasChildren);
    WindowTileVerticalAction =
        list->Add("Window", "Tile &Vertically", QKeySequence(), [this] { TileVertically(); }, hasChildren);
    WindowMinimizeAllAction =
        list->Add("Window", "&Minimize All", QKeySequence(), [this] { MinimizeAll(); }, hasChildren);
    WindowArrangeAllAction =
        list->Add("Window", "&Arrange All", QKeySequence(), [this] { ArrangeIcons(); }, hasChildren);

    // ---- result views and export (quick-start panel) ----
    {
        // Returns an update function for one plane code. The command is enabled only while a
        // project is open and holds that float plane.
        auto planeExists = [this](int code) {
            return [this, code](TAction& a) { a.setEnabled(Project && Project->FloatPlane(code)); };
        };
        // Display Data and Profile are enabled only while the 2D view is shown.
        auto twoDVisible = [](TAction& a) { a.setEnabled(Show2DForm && Show2DForm->isVisible()); };
        // The height map and the header values every view and export reads.
        struct Map {
            const float* heights = nullptr;
            const uint8_t* mask = nullptr;
            int32_t w = 0, h = 0;
            const TPsmHeader* header = nullptr;
        };
        // Throws an EAppError when there is no project or no Convert Result plane. The mask may be
        // null. All the pointers are borrowed from the project and are valid only while it lives.
        auto heightMap = [this] {
            Map m;
            if (!Project) throw EAppError("No project is open");
            m.heights = Project->FloatPlane(kConvertResultCode);
            if (!m.heights) throw EAppError("The project has no Convert Result data");
            m.mask = Project->BytePlane(kMaskPlane);
            m.w = Project->Width();
            m.h = Project->Height();
            m.header = &Project->Header();
            return m;
        };
        list->Add("QuickStart", "2D Color map", QKeySequence(), [heightMap] {
            const Map m = heightMap();
            // The view is shown before its data is loaded.
            Show2DForm->show();
            Show2DForm->LoadData(m.heights, m.mask, m.w, m.h, float(m.header->OriginZ));
        }, planeExists(kConvertResultCode));
        list->Add("QuickStart", "Display Data", QKeySequence(), [heightMap] {
            const Map m = heightMap();
            const TPsmHeader& h = *m.header;
            ShowDataForm->show();
            ShowDataForm->LoadData(m.heights, m.mask, m.w, m.h, h.Zc, h.Zcf, double(h.X0), double(h.Y0),
                                   h.OriginX, h.OriginY, h.OriginZ, h.PixelX, h.PixelY);
            ShowDataForm->ShowNeighbourhood(1, 1);
        }, twoDVisible);
        list->Add("QuickStart", "Profile", QKeySequence(), [] { ShowProfileForm->show(); }, twoDVisible);
        list->Add("QuickStart", "3D Color map", QKeySequence(), [heightMap] {
            const Map m = heightMap();
            Show3DForm->show();
            Show3DForm->LoadData(m.heights, m.mask, m.w, m.h, float(m.header->OriginZ));
        }, planeExists(kConvertResultCode));
        // The command is enabled by the phase plane, but it needs only an open project. The views
        // are reloaded from the project's planes after the dialog closes.
        list->Add("QuickStart", "Data Exchange", QKeySequence(), [this] {
            if (!Project) throw EAppError("No project is open");
            TDataExchangeForm form(this);
            form.SetProject(Project);
            ShowModal(form);
            RefreshResultViews();
        }, planeExists(kPhaseCode));
        list->Add("QuickStart", "Surface Data Output", QKeySequence(), [this, heightMap] {
            const Map m = heightMap();
            const TPsmHeader& h = *m.header;
            TSurfaceDataOutputForm form(this);
            form.LoadData(m.heights, m.mask, m.w, m.h, h.Zc, h.Zcf, double(h.X0), double(h.Y0), h.OriginX,
                          h.OriginY, h.OriginZ, h.PixelX, h.PixelY);
            ShowModal(form);
        }, planeExists(kConvertResultCode));
    }

}

void TMainForm::BuildMenus()
{
    // The menus are filled by LayOutMainWindow once every command exists.
    QMenuBar* bar = menuBar();
    FileMenu = bar->addMenu("&File");
    EditMenu = bar->addMenu("&Edit");
    ViewMenu = bar->addMenu("View");
    CaptureMenu = bar->addMenu("Capture");
    OptionMenu = bar->addMenu("Option");
    // Option and Parameters exist in the menu bar but are hidden.
    OptionMenu->menuAction()->setVisible(false);
    ParametersMenu = bar->addMenu("Parameters");
    ParametersMenu->menuAction()->setVisible(false);
    ImageMenu = bar->addMenu("Image");
    WindowMenu = bar->addMenu("&Window");
    // The list of windows is rebuilt each time the Window menu is about to open.
    connect(WindowMenu, &QMenu::aboutToShow, this, &TMainForm::RebuildWindowList);
    HelpMenu = bar->addMenu("Help");
}

// Every entry from the previous opening, separator included, is removed and deleted. Then comes a
// separator and one numbered entry per visible child in creation order, such as "&1 Start" and "&2
// Now", with the active child checked.
void TMainForm::RebuildWindowList()
{
    for (QAction* a : windowListActions_) {
        WindowMenu->removeAction(a);
        delete a;
    }
    windowListActions_.clear();
    const std::vector<QMdiSubWindow*> children = Children();
    if (children.empty())
        return;
    windowListActions_.push_back(WindowMenu->addSeparator());
    QMdiSubWindow* active = ActiveChild();
    int n = 1;
    for (QMdiSubWindow* w : children) {
        QAction* a = WindowMenu->addAction(QString("&%1 %2").arg(n++).arg(w->windowTitle()));
        a->setCheckable(true);
        a->setChecked(w == active);
        connect(a, &QAction::triggered, this, [this, w] {
            // The entry holds a raw pointer that may outlive its window until the next rebuild.
            // The pointer is only compared against the current children and never dereferenced
            // unless it is still present.
            const std::vector<QMdiSubWindow*> now = Children();
            if (std::find(now.begin(), now.end(), w) != now.end())
                MdiArea->setActiveSubWindow(w);
        });
        windowListActions_.push_back(a);
    }
}

void TMainForm::FormCreate() { Closing = false; }

// ---- children -------------------------------------------------------------------------------

std::vector<QMdiSubWindow*> TMainForm::Children() const
{
    std::vector<QMdiSubWindow*> out;
    // A closed child may wait for its deletion; it is no child any more.
    for (QMdiSubWindow* w : MdiArea->subWindowList(QMdiArea::CreationOrder))
        if (!w->isHidden())
            out.push_back(w);
    return out;
}

// Tries the current sub-window first, then the most recently activated visible one, then the last
// one made. The result is null only when no child is visible.
QMdiSubWindow* TMainForm::ActiveChild() const
{
    const std::vector<QMdiSubWindow*> children = Children();
    if (children.empty())
        return nullptr;
    QMdiSubWindow* current = MdiArea->currentSubWindow();
    if (current && !current->isHidden())
        return current;
    // None activated yet (the frame is not shown): the child activated or made last.
    const QList<QMdiSubWindow*> history = MdiArea->subWindowList(QMdiArea::ActivationHistoryOrder);
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (!(*it)->isHidden())
            return *it;
    return children.back();
}

TMDIImageChildForm* TMainForm::ActiveImageWindow() const
{
    QMdiSubWindow* w = ActiveChild();
    // The tag is checked before the cast, so a notes window is never returned as an image window.
    return FormTag(w) == kImageWindowTag ? qobject_cast<TMDIImageChildForm*>(w) : nullptr;
}

TMDITextChildForm* TMainForm::ActiveNotesWindow() const
{
    QMdiSubWindow* w = ActiveChild();
    return FormTag(w) == kNotesWindowTag ? qobject_cast<TMDITextChildForm*>(w) : nullptr;
}

// Returns the first visible image window with exactly this title, in creation order.
TMDIImageChildForm* TMainForm::FindImageWindow(const QString& caption) const
{
    for (QMdiSubWindow* w : Children())
        if (FormTag(w) == kImageWindowTag && w->windowTitle() == caption)
            return qobject_cast<TMDIImageChildForm*>(w);
    return nullptr;
}

// Iterates over a copy, so windows that close during the loop do not disturb it.
void TMainForm::CloseImageWindows()
{
    for (QMdiSubWindow* w : Children())
        if (FormTag(w) == kImageWindowTag)
            w->close();
}

// ---- imaging library ------------------------------------------------------------------------

uint32_t TMainForm::CurrentInputChannel() const
{
    QComboBox* combo = nullptr;
    switch (BoardType) {
    case btSorvik: combo = ControlSorvikForm ? ControlSorvikForm->InputChannelComboBox : nullptr; break;
    case btSorvik2: combo = ControlSorvik2Form ? ControlSorvik2Form->InputChannelComboBox : nullptr; break;
    case btDrevanSingle:
    case btDrevanDouble: combo = ControlDrevanForm ? ControlDrevanForm->InputChannelComboBox : nullptr; break;
    case btLumbra: combo = ControlLumbraForm ? ControlLumbraForm->InputChannelComboBox : nullptr; break;
    case btHalcyra: combo = ControlHalcyraForm ? ControlHalcyraForm->InputChannelComboBox : nullptr; break;
    default: break;
    }
    return combo ? InputChannelCode(combo->currentIndex()) : 0;
}

void TMainForm::OpenImaging()
{
    // The flag is set before any library call, so a later CloseImaging still runs if opening stops
    // part-way, and it skips the ids that are still 0.
    ImagingOpened = true;
    orbAppOpen(ORB_DEFAULT, &AppId);
    orbAppControl(kAppControlType, 0);
    // The previous hook and its user value are kept so that ShowLibraryError can pass each error
    // on to them.
    orbAppInquire(ORB_INQ_ERROR_HOOK, &PrevErrorHook);
    orbAppInquire(ORB_INQ_ERROR_HOOK_USER, &PrevErrorHookUser);
    if (PrevErrorHook == &DisplayErrorExt) {
        // Mend: our own hook still installed (the library reopened) would chain to itself without end.
        PrevErrorHook = nullptr;
        PrevErrorHookUser = nullptr;
    }
    orbAppSetErrorHook(ORB_ERROR_HOOK, &DisplayErrorExt, this);
    // The system opens only for a kind in range. For kind -1, SystemId stays 0.
    if (BoardType >= 0 && BoardType < kBoardKindCount)
        orbSysOpen(BoardDriverEntry(BoardType), ORB_DEFAULT, ORB_DEFAULT, &SystemId);
    if (BoardHasDigitizer()) {
        // A digitizer exists only for a board kind that has one. Otherwise DigitizerId stays 0.
        orbDigAlloc(SystemId, 0, kDigitizerFormat, ORB_DEFAULT, &DigitizerId);
        orbDigSelectInput(DigitizerId, CurrentInputChannel());
        orbDigSelectInput(DigitizerId, kFirstInputChannel);
    }
    // Only the double Drevan kind gets its own display.
    if (BoardType == btDrevanDouble)
        orbDispAlloc(SystemId, ORB_DEFAULT, kDisplayFormat, ORB_DEFAULT, &DisplayId);
}

// Frees the display, digitizer, system and application in turn, the reverse of opening. Resetting
// the ids makes a second call free nothing.
void TMainForm::CloseImaging()
{
    // Mend: a display never allocated (id 0), or already freed, would be freed.
    if (BoardType == btDrevanDouble && DisplayId != 0)
        orbDispFree(DisplayId);
    if (DigitizerId != 0)
        orbDigFree(DigitizerId);
    if (SystemId != 0)
        orbSysClose(SystemId);
    if (AppId != 0)
        orbAppClose(AppId);
    AppId = SystemId = DigitizerId = 0;
    DisplayId = 0;
    ImagingOpened = false;
}

// Every window factory calls this, so the library opens on first need and only once.
void TMainForm::EnsureImaging()
{
    if (!ImagingOpened)
        OpenImaging();
}

void TMainForm::ShowLibraryError(OrbInt hookType, OrbId errorId, void* /*user*/)
{
    // The texts are taken at once, on the reporting thread.
    const std::string function = OrbErrorText(errorId, ORB_ERR_FUNCTION);
    const std::string message = OrbErrorText(errorId, ORB_ERR_MESSAGE);
    // Only as many sub-messages as the library reports are read. With a count of 2, sub[0] and
    // sub[1] are joined after the message.
    const int count = OrbErrorSubMessageCount(errorId);
    std::string sub[3];
    if (count > 2) sub[2] = OrbErrorText(errorId, ORB_ERR_SUBMESSAGE3);
    if (count > 1) sub[1] = OrbErrorText(errorId, ORB_ERR_SUBMESSAGE2);
    if (count > 0) sub[0] = OrbErrorText(errorId, ORB_ERR_SUBMESSAGE1);
    const QString text = LibraryErrorText(function, message, std::vector<std::string>(sub, sub + count));

    // On the GUI thread the box is shown now; on another thread it is handed to the GUI
    // thread and the reporting thread goes on at once.
    MessageBox(text, QGuiApplication::applicationDisplayName(), MB_OK | MB_ICONERROR);

    // The previous hook, when there is one, runs after the box has been shown or handed off.
    if (OrbErrorHook previous = PrevErrorHook)
        previous(hookType, errorId, PrevErrorHookUser);
}

// ---- window factories -----------------------------------------------------------------------

bool TMainForm::AskImageBufferValues(bool show, TImageBufferValues& v)
{
    // The dialog is made even when it is not shown, so its default values fill v. On Cancel, v is
    // left untouched.
    std::unique_ptr<TImageBufferControlForm> form(new TImageBufferControlForm(this));
    if (show && ShowModal(*form) == mrCancel)
        return false;
    v.SizeX = form->SizeX();
    v.SizeY = form->SizeY();
    v.Bits = form->Bits();
    v.Bands = form->Bands();
    v.Unsigned = form->UnsignedRadioButton->isChecked();
    v.Processing = form->ProcCheckBox->isChecked();
    v.Grabbing = form->GrabCheckBox->isChecked();
    v.Display = form->DispCheckBox->isChecked();
    return true;
}

// The constructor takes the height before the width. The window has no parent widget.
// ImageWindowCount is only ever incremented here.
TMDIImageChildForm* TMainForm::MakeImageWindow(const TImageBufferValues& v, const QString& title)
{
    auto* w = new TMDIImageChildForm(nullptr, v.Display, v.Grabbing, v.Processing, v.Unsigned, v.Bands, v.Bits,
                                     v.SizeY, v.SizeX);
    w->setWindowTitle(title);
    w->SetClientSize(v.SizeX, v.SizeY);
    w->show();
    ++ImageWindowCount;
    return w;
}

bool TMainForm::NewImageWindowByDialog(const QString& title)
{
    EnsureImaging();
    TImageBufferValues v;
    if (!AskImageBufferValues(true, v))
        return false;
    MakeImageWindow(v, title);
    return true;
}

// Uses the dialog's defaults for everything but the size. The result is ignored because an unshown
// dialog cannot be cancelled.
TMDIImageChildForm* TMainForm::NewImageWindow(const QString& title, int width, int height)
{
    EnsureImaging();
    TImageBufferValues v;
    AskImageBufferValues(false, v);
    v.SizeX = width;
    v.SizeY = height;
    return MakeImageWindow(v, title);
}

TMDITextChildForm* TMainForm::NewNotesWindow(const QString& title)
{
    auto* w = new TMDITextChildForm(nullptr);
    w->setWindowTitle(title);
    w->show();
    ++NotesWindowCount;
    return w;
}

// The ids are written only on success. On Cancel the caller's values, all 0, stay as they were.
bool TMainForm::NewRealTimeWindows(const QString& title, TRealTimeWindowIds& ids)
{
    EnsureImaging();
    TImageBufferValues v;
    if (!AskImageBufferValues(true, v))
        return false;
    const std::vector<TMDIImageChildForm*> trio = MakeImageWindows(v, {kStartWindowTitle, kNowWindowTitle, title});
    TMDIImageChildForm *start = trio[0], *now = trio[1], *result = trio[2];
    for (TMDIImageChildForm* w : trio) w->RealTimeWindow = true;
    ids.StartDisplay = start->DisplayId;
    ids.StartBuffer = start->BufferId;
    ids.NowDisplay = now->DisplayId;
    ids.NowBuffer = now->BufferId;
    ids.ResultDisplay = result->DisplayId;
    ids.ResultBuffer = result->BufferId;
    return true;
}

void TMainForm::CloseRealTimeWindows()
{
    // For the double Drevan kind, no live window is closed here.
    if (BoardType == btDrevanDouble)
        return;
    for (QMdiSubWindow* w : Children())
        if (FormTag(w) == kImageWindowTag)
            if (auto* image = qobject_cast<TMDIImageChildForm*>(w); image && image->RealTimeWindow)
                image->close();
}

// width and height are written only after both checks pass, just before the windows are made.
bool TMainForm::NewProjectWindows(const QString& name, int& width, int& height)
{
    EnsureImaging();
    TImageBufferValues v;
    if (!AskImageBufferValues(true, v))
        return false;
    // Mend: a window of more than 8 bits overran the project's byte planes (a heap overflow).
    if (v.Bits != 8)
        throw EAppError("A project holds 8-bit images: choose 8 bits in the buffer dialog, not " +
                        std::to_string(v.Bits) + ".");
    // Mend: a size no project can hold made windows the library refused, with a wrong message.
    if (const std::string problem = ImageSizeProblem(v.SizeX, v.SizeY); !problem.empty())
        throw EAppError(problem + ". Choose another size in the buffer dialog.");
    width = v.SizeX;
    height = v.SizeY;
    MakeProjectWindows(v, name);
    return true;
}

std::vector<TMDIImageChildForm*> TMainForm::MakeImageWindows(const TImageBufferValues& v, const QStringList& titles)
{
    // Mend: a window failing part-way left the first ones open, with no project or live work to use them.
    // They are closed again.
    std::vector<QPointer<TMDIImageChildForm>> made;
    try {
        for (const QString& title : titles) made.push_back(MakeImageWindow(v, title));
    } catch (...) {
        for (const QPointer<TMDIImageChildForm>& w : made)
            if (w) w->close();
        throw;
    }
    return std::vector<TMDIImageChildForm*>(made.begin(), made.end());
}

void TMainForm::MakeProjectWindows(const TImageBufferValues& v, const QString& name)
{
    QStringList titles;
    // Each title is the project name followed by the suffix of one byte plane.
    for (int i = 0; i < kBytePlaneCount; ++i) titles << name + kBytePlaneSuffix[i];
    const std::vector<TMDIImageChildForm*> windows = MakeImageWindows(v, titles);
    // The buffer ids change only once all six are made.
    for (int i = 0; i < kBytePlaneCount; ++i) ProjectBufferIds[i] = windows[size_t(i)]->BufferId;
}

// No dialog and no size check here. The windows are 8-bit, unsigned and single-band, and grab only
// when the board has a digitizer.
void TMainForm::NewProjectWindowsOfSize(const QString& name, int width, int height)
{
    EnsureImaging();
    TImageBufferValues v;
    v.SizeX = width;
    v.SizeY = height;
    v.Bits = 8;
    v.Bands = 1;
    v.Unsigned = true;
    v.Processing = true;
    v.Display = true;
    v.Grabbing = BoardHasDigitizer();
    MakeProjectWindows(v, name);
}

// ---- result views ---------------------------------------------------------------------------

void TMainForm::RefreshResultViews()
{
    // With no project, every view is hidden and drops its borrowed pointers.
    if (!Project) {
        if (ShowDataForm) ShowDataForm->hide();
        if (ShowProfileForm) ShowProfileForm->hide();
        if (Show2DForm) Show2DForm->hide();
        if (Show3DForm) Show3DForm->hide();
        ForgetResultViewData();
        return;
    }
    const float* plane = Project->FloatPlane(kConvertResultCode);
    if (!plane)
        return;
    // Mend: without a mask plane the views would read through no mask; every pixel counts as valid.
    const uint8_t* mask = Project->BytePlane(kMaskPlane);
    const TPsmHeader& h = Project->Header();
    // Only visible views are reloaded. A hidden view gets its data when its command next shows it.
    if (Show2DForm && Show2DForm->isVisible())
        Show2DForm->LoadData(plane, mask, h.Width, h.Height, static_cast<float>(h.OriginZ));
    if (ShowDataForm && ShowDataForm->isVisible()) {
        ShowDataForm->LoadData(plane, mask, h.Width, h.Height, h.Zc, h.Zcf, h.X0, h.Y0, h.OriginX, h.OriginY,
                               h.OriginZ, h.PixelX, h.PixelY);
        ShowDataForm->ShowNeighbourhood(1, 1);
    }
    if (Show3DForm && Show3DForm->isVisible())
        Show3DForm->LoadData(plane, mask, h.Width, h.Height, static_cast<float>(h.OriginZ));
}

// The profile view is not told to forget here.
void TMainForm::ForgetResultViewData()
{
    if (ShowDataForm) ShowDataForm->ForgetData();
    if (Show2DForm) Show2DForm->ForgetData();
    if (Show3DForm) Show3DForm->ForgetData();
}

// ---- board selection ------------------------------------------------------------------------

void TMainForm::StopLiveWork()
{
    // Null checks are needed because FormClose deletes these forms and sets the pointers to null.
    if (RealTimeSubtractControlSSForm)
        RealTimeSubtractControlSSForm->EndSubtractBitBtnClick();
    if (RealTimeMultiplyControlSSForm)
        RealTimeMultiplyControlSSForm->EndMultiplyBitBtnClick();
}

void TMainForm::ReleaseImagingForBoardChange()
{
    // With the library closed there is no digitizer or buffer for live work to use, so nothing is
    // released.
    if (!ImagingOpened)
        return;
    // Mend: a live worker would go on grabbing with the freed digitizer into freed buffers.
    // It ends before either goes.
    StopLiveWork();
    // Image windows close before the library that owns their buffers.
    CloseImageWindows();
    CloseImaging();
}

// An index out of range is ignored, and the kind stays as it was.
void TMainForm::SetBoardType(int index)
{
    if (index >= 0 && index < kBoardKindCount)
        BoardType = static_cast<int8_t>(index);
}

void TMainForm::BoardSelectionActionExecute()
{
    std::unique_ptr<TSelectBoardTypeForm> form(new TSelectBoardTypeForm(this));
    // The dialog starts on the stored kind, which need not be the kind in force.
    form->BoardInfoRadioGroup->SetItemIndex(ReadBoardType());
    if (ShowModal(*form) == mrOk) {
        const int index = form->BoardInfoRadioGroup->ItemIndex();
        // Mend: OK with no kind chosen would close every image window, their images lost, for no new kind.
        if (index >= 0 && index < kBoardKindCount) {
            ReleaseImagingForBoardChange();
            SetBoardType(index);
            WriteBoardType(index);
        }
        // Runs on any OK. An index of -1 clears the combo box's selection.
        BoardTypeComboBox->setCurrentIndex(index);
    }
    // Mend: a cancelled dialog would leave the combo box showing a kind that is not in force.
}

void TMainForm::BoardTypeComboBoxChange()
{
    const int index = BoardTypeComboBox->currentIndex();
    if (index < 0 || index >= kBoardKindCount)
        return;
    // The new kind is stored before the library is released, and set in force afterwards.
    WriteBoardType(index);
    ReleaseImagingForBoardChange();
    SetBoardType(index);
}

// ---- window arrangements --------------------------------------------------------------------

namespace {

// Minimised children are left out of tiling.
std::vector<QMdiSubWindow*> Restored(const std::vector<QMdiSubWindow*>& children)
{
    std::vector<QMdiSubWindow*> out;
    for (QMdiSubWindow* w : children)
        if (!w->isMinimized())
            out.push_back(w);
    return out;
}

}  // namespace

void TMainForm::TileHorizontally()
{
    const std::vector<QMdiSubWindow*> windows = Restored(Children());
    if (windows.empty())
        return;
    const QRect area = MdiArea->viewport()->rect();
    const int n = static_cast<int>(windows.size());
    // Full-width bands stacked from the top. With a viewport 601 high and 4 windows, h is 150, the
    // tops are at 0, 150, 300 and 450, and the last pixel row stays unused. The value is at least
    // 1 when there are more windows than rows.
    const int h = std::max(1, area.height() / n);
    for (int i = 0; i < n; ++i) {
        if (windows[i]->isMaximized())
            windows[i]->showNormal();
        windows[i]->setGeometry(0, i * h, area.width(), h);
    }
}

void TMainForm::TileVertically()
{
    const std::vector<QMdiSubWindow*> windows = Restored(Children());
    if (windows.empty())
        return;
    const QRect area = MdiArea->viewport()->rect();
    const int n = static_cast<int>(windows.size());
    // Full-height columns from the left. With a viewport 800 wide and 3 windows, w is 266, the
    // lefts are at 0, 266 and 532, and 2 columns stay unused.
    const int w = std::max(1, area.width() / n);
    for (int i = 0; i < n; ++i) {
        if (windows[i]->isMaximized())
            windows[i]->showNormal();
        windows[i]->setGeometry(i * w, 0, w, area.height());
    }
}

void TMainForm::MinimizeAll()
{
    for (QMdiSubWindow* w : Children())
        w->showMinimized();
}

// Places minimised children in rows from the bottom-left corner, wrapping to the row above. With a
// viewport 300 wide and icons 160 wide, the first goes at x 0 and the second wraps to x 0 one icon
// height higher. The first icon of a row is placed even if it is wider than the viewport.
void TMainForm::ArrangeIcons()
{
    const QRect area = MdiArea->viewport()->rect();
    int x = 0;
    int y = area.height();
    for (QMdiSubWindow* w : Children()) {
        if (!w->isMinimized())
            continue;
        const QSize s = w->size();
        if (x > 0 && x + s.width() > area.width()) {
            x = 0;
            y -= s.height();
        }
        w->move(x, y - s.height());
        x += s.width();
    }
}

// ---- shut-down ------------------------------------------------------------------------------

bool TMainForm::FormCloseQuery()
{
    // The confirmation is the operator's choice: the project is then deleted without asking.
    return MessageBox("Do you really want to exit?", "Confirmation", MB_YESNO | MB_ICONQUESTION) == mrYes;
}

// The live forms end before the child windows close, and the child windows close before the
// library. Each live form is set to null after deletion so that the destructor and StopLiveWork
// skip it.
void TMainForm::FormClose()
{
    // Hiding a live form ends its worker.
    if (RealTimeSubtractControlSSForm) {
        RealTimeSubtractControlSSForm->hide();
        RealTimeSubtractControlSSForm->EndSubtractBitBtnClick();
        delete RealTimeSubtractControlSSForm;
        RealTimeSubtractControlSSForm = nullptr;
    }
    if (RealTimeMultiplyControlSSForm) {
        RealTimeMultiplyControlSSForm->hide();
        RealTimeMultiplyControlSSForm->EndMultiplyBitBtnClick();
        delete RealTimeMultiplyControlSSForm;
        RealTimeMultiplyControlSSForm = nullptr;
    }
    // Closing is set before any child is closed.
    Closing = true;
    for (QMdiSubWindow* w : Children())
        w->close();
    delete Project;
    Project = nullptr;
    // The views borrowed the project's planes.
    ForgetResultViewData();
    if (ImagingOpened)
        CloseImaging();
}

void TMainForm::FormDestroy()
{
    // The path ReadLastPath restores at the next start.
    WriteLastPath(QDir::currentPath().toStdString());
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // A second close event, such as the one from quitting, closes at once without asking again.
    if (closed_) {
        event->accept();
        return;
    }
    bool close = false;
    // If the query does not return a Yes, close stays false and the window stays open.
    RunGuarded([&] { close = FormCloseQuery(); });
    if (!close) {
        event->ignore();
        return;
    }
    RunGuarded([this] { FormClose(); });
    // Set before accepting, so the queued quit meets the guard above.
    closed_ = true;
    event->accept();
    // The main window closing ends the program.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
