/*
 * Sets up the application object, which keeps a global pointer to itself, owns the adopted forms
 * and destroys them last-adopted first. It also turns any exception escaping an event handler into
 * an error message box. RunGuarded does the same for a single call, and falls back to stderr when
 * no application exists. CreateStartupForms creates the program's forms in a fixed order.
 * TRadioGroup lays out exclusive radio buttons column by column and exposes the index of the
 * checked one.
 */
#include "Forms.h"

#include "Apperror.h"
#include "Autoadjust.h"
#include "Calibrateangle.h"
#include "Controldrevan.h"
#include "Controlhalcyra.h"
#include "Controllumbra.h"
#include "Controlpi.h"
#include "Controlsorvik.h"
#include "Controlsorvik2.h"
#include "Dialogs.h"
#include "Main.h"
#include "Modifyimage.h"
#include "Pleasewait.h"
#include "Quickstartnewtype.h"
#include "Show2d.h"
#include "Show3d.h"
#include "Showdata.h"
#include "Showprofile.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Application = this;
}

TApplication::~TApplication()
{
    DestroyForms();
    // Cleared only if it still points here, so a later instance that replaced it is kept.
    if (Application == this)
        Application = nullptr;
}

void TApplication::SetTitle(const QString& title)
{
    setApplicationName(title);
    setApplicationDisplayName(title);
}

QString TApplication::Title() const { return applicationDisplayName(); }

void TApplication::Adopt(QWidget* form, std::function<void()> clear)
{
    // The form and its clear callback sit at the same position in two parallel lists.
    components_.push_back(form);
    clears_.push_back(std::move(clear));
}

void TApplication::DestroyForms()
{
    // Last adopted is destroyed first; each entry is popped before its delete, and its clear runs
    // after the delete, once the form no longer exists.
    while (!components_.empty()) {
        QWidget* form = components_.back();
        std::function<void()> clear = std::move(clears_.back());
        components_.pop_back();
        clears_.pop_back();
        delete form;
        clear();
    }
}

void TApplication::ShowException(const std::exception& e)
{
    // EReported has already been shown to the operator, so it produces no second box.
    if (dynamic_cast<const EReported*>(&e)) return;
    ShowException(QString::fromLocal8Bit(e.what()));
}

void TApplication::ShowException(const QString& message)
{
    QString text = message;
    // A message that ends in a letter, digit or closing bracket gets a full stop; one that
    // ends in punctuation such as '!' or a blank is shown as it is.
    if (!text.isEmpty() && text.back().unicode() > '.')
        text += '.';
    MessageBox(text, Title(), MB_OK | MB_ICONERROR);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        // Returning true after a caught exception marks the event as handled, so processing
        // continues.
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
    return true;
}

void RunGuarded(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        // Exceptions that do not derive from std::exception are not caught here.
        if (Application)
            Application->ShowException(e);
        else if (!dynamic_cast<const EReported*>(&e))
            std::fprintf(stderr, "%s\n", e.what());
    }
}

void CreateStartupForms()
{
    // Application must exist before this runs; the forms are created in this order.
    Application->CreateForm(MainForm);
    Application->CreateForm(ControlLumbraForm);
    Application->CreateForm(ControlPIForm);
    Application->CreateForm(ControlDrevanForm);
    Application->CreateForm(PleaseWaitForm);
    Application->CreateForm(QuickStartNewTypeForm);
    Application->CreateForm(ControlHalcyraForm);
    Application->CreateForm(ControlSorvikForm);
    Application->CreateForm(ControlSorvik2Form);
    Application->CreateForm(ShowDataForm);
    Application->CreateForm(Show3DForm);
    Application->CreateForm(ShowProfileForm);
    Application->CreateForm(Show2DForm);
    Application->CreateForm(CalibrateAngleForm);
    Application->CreateForm(AutoAdjustForm);
    Application->CreateForm(ModifyImageForm);
}

// ---- TRadioGroup ----------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this))
{
    group_->setExclusive(true);
    auto* grid = new QGridLayout(this);
    const int cols = columns < 1 ? 1 : columns;
    // Rows are the item count divided by the columns, rounded up: 5 items in 2 columns give 3
    // rows, so item 3 lands in row 0, column 1.
    const int rows = (static_cast<int>(items.size()) + cols - 1) / cols;
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group_->addButton(b, i);
        buttons_.push_back(b);
        // Filled column by column, as the class library's radio group does.
        grid->addWidget(b, i % rows, i / rows);
    }
}

// checkedId gives -1 when no button is checked.
int TRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TRadioGroup::SetItemIndex(int index)
{
    // Any index outside the items, -1 included, leaves every button unchecked.
    if (index >= 0 && index < Count()) {
        buttons_[static_cast<size_t>(index)]->setChecked(true);
        return;
    }
    // None chosen: an exclusive group keeps one button, so lift exclusivity for the moment.
    group_->setExclusive(false);
    for (QRadioButton* b : buttons_)
        b->setChecked(false);
    group_->setExclusive(true);
}

QRadioButton* TRadioGroup::Button(int index) const
{
    // Null for an index outside the items.
    return index >= 0 && index < Count() ? buttons_[static_cast<size_t>(index)] : nullptr;
}
