/*
 * Routes every message box, file dialog and modal form through one replaceable TDialogs. An atomic
 * pointer holds the installed implementation, and a function-static Qt one is used when none is
 * installed. The free functions MessageBox and ShowModal forward through Dialogs(); a MessageBox
 * called off the GUI thread is queued to the application object instead. TFileDialog::Execute
 * builds a request, repeats the dialog until a name is accepted, and writes the result back only
 * on success. TScriptedDialogs keeps its answer queues and its records of what was asked under one
 * mutex.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace {

// With no application object, every thread counts as off the GUI thread, so MessageBox only posts,
// and the post is then dropped.
bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

class TQtDialogs : public TDialogs {
public:
    int MessageBox(const QString& text, const QString& caption, int flags) override
    {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // flags packs the icon in the high nibble and the buttons in the low one: MB_YESNO |
        // MB_ICONQUESTION is 0x24, giving the Question icon and Yes/No buttons with No on Escape.
        switch (flags & MB_ICONMASK) {
        case MB_ICONERROR: icon = QMessageBox::Critical; break;
        case MB_ICONQUESTION: icon = QMessageBox::Question; break;
        case MB_ICONWARNING: icon = QMessageBox::Warning; break;
        case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
        default: break;
        }
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        QMessageBox::StandardButton escape = QMessageBox::Ok;
        switch (flags & MB_BUTTONMASK) {
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            escape = QMessageBox::Cancel;
            break;
        case MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            escape = QMessageBox::No;
            break;
        case MB_YESNOCANCEL:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            escape = QMessageBox::Cancel;
            break;
        default:
            break;
        }
        QMessageBox box(icon, caption, text, buttons, QApplication::activeWindow());
        box.setEscapeButton(escape);
        // Escape presses the button set above, so a Yes/No box closed with Escape gives mrNo; any
        // result not listed, Cancel included, gives mrOk for a plain OK box and mrCancel
        // otherwise.
        switch (box.exec()) {
        case QMessageBox::Ok: return mrOk;
        case QMessageBox::Yes: return mrYes;
        case QMessageBox::No: return mrNo;
        default: return (flags & MB_BUTTONMASK) == MB_OK ? mrOk : mrCancel;
        }
    }

    bool FileDialog(TFileDialogRequest& request) override
    {
        QFileDialog dialog(QApplication::activeWindow(), request.Title, request.InitialDir);
        dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(request.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (request.Save && !request.OverwritePrompt)
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        const QStringList filters = QtNameFilters(request.Filter);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // FilterIndex is 1-based and falls back to the first filter when out of range: 3 with
            // two filters selects filters[0].
            const int index = request.FilterIndex >= 1 && request.FilterIndex <= filters.size()
                                  ? request.FilterIndex - 1 : 0;
            dialog.selectNameFilter(filters[index]);
        }
        if (request.Save) {
            // The dialog adds the chosen filter's extension itself, before it asks whether
            // to replace a file of that name.
            auto follow = [&dialog, &request, filters](const QString& chosen) {
                // indexOf + 1 turns Qt's display string back into a 1-based index; an unknown
                // string gives 0, for which SaveExtension returns DefaultExt.
                dialog.setDefaultSuffix(
                    SaveExtension(request.Filter, filters.indexOf(chosen) + 1, request.DefaultExt));
            };
            // Applied once for the initial filter, then again on each filter change, so the suffix
            // the dialog appends always follows the shown filter.
            follow(dialog.selectedNameFilter());
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
        } else if (!request.DefaultExt.isEmpty()) {
            dialog.setDefaultSuffix(request.DefaultExt);
        }
        if (!request.FileName.isEmpty())
            dialog.selectFile(request.FileName);
        // On cancel the request is left untouched, so the caller's FileName and FilterIndex stay
        // as they were.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        request.FileName = QDir::toNativeSeparators(dialog.selectedFiles().first());
        // FilterIndex changes only when the chosen Qt filter is one of those built here.
        const int chosen = filters.indexOf(dialog.selectedNameFilter());
        if (chosen >= 0)
            request.FilterIndex = chosen + 1;
        return true;
    }

    int ShowModal(QDialog& form) override
    {
        const int r = form.exec();
        // Rejected and mrNone are both 0, so a form ended with done(0) gives mrCancel; any other
        // exec result is passed through as the modal result.
        return r == QDialog::Rejected ? mrCancel : r;
    }
};

TQtDialogs& QtDialogs()
{
    static TQtDialogs d;
    return d;
}

// Null means the Qt dialogs; being atomic, an installation made on one thread is seen by
// MessageBox calls from other threads.
std::atomic<TDialogs*> installed{nullptr};

}  // namespace

TDialogs& Dialogs()
{
    TDialogs* d = installed.load();
    return d ? *d : QtDialogs();
}

void SetDialogs(TDialogs* d) { installed.store(d); }

// exchange stores d and remembers the previous one in one step; nested scopes restore correctly
// only when destroyed in reverse order.
ScopedDialogs::ScopedDialogs(TDialogs* d) : previous_(installed.exchange(d)) {}

ScopedDialogs::~ScopedDialogs() { installed.store(previous_); }

int MessageBox(const QString& text, const QString& caption, int flags)
{
    if (!OnGuiThread()) {
        PostMessageBox(text, caption, flags);
        // The caller does not wait for the box, so mrNone says no answer exists.
        return mrNone;
    }
    return Dialogs().MessageBox(text, caption, flags);
}

void PostMessageBox(const QString& text, const QString& caption, int flags)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The queued lambda runs on the application's thread when it next processes events, and it
    // resolves Dialogs() then, so the implementation installed at that moment answers, not the one
    // installed at post time.
    QMetaObject::invokeMethod(
        app, [text, caption, flags] { Dialogs().MessageBox(text, caption, flags); },
        Qt::QueuedConnection);
}

void ShowMessage(const QString& text)
{
    MessageBox(text, QGuiApplication::applicationDisplayName(), MB_OK);
}

int ShowModal(QDialog& form) { return Dialogs().ShowModal(form); }

QStringList QtNameFilters(const QString& filter)
{
    QStringList out;
    const QStringList parts = filter.split('|');
    // Pairs are read as description then pattern list; a trailing description without patterns is
    // dropped. For "Text|*.txt; *.log|All|*.*" the result is "Text (*.txt *.log)" and "All (*.*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        out << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return out;
}

QString SaveExtension(const QString& filter, int filterIndex, const QString& defaultExt)
{
    const QStringList parts = filter.split('|');
    // The pattern part of pair n is at 2n − 1: filterIndex 2 gives i = 3.
    const int i = 2 * (filterIndex - 1) + 1;
    if (filterIndex >= 1 && i < parts.size()) {
        const QString first = parts[i].split(';', Qt::SkipEmptyParts).value(0).trimmed();
        // "*.sur;*.dat" gives "sur"; "*.*" leaves "*", which is rejected by the wildcard test
        // below; a bare "*" fails the prefix test, so both fall back to defaultExt.
        if (first.startsWith("*.")) {
            const QString ext = first.mid(2);
            if (!ext.isEmpty() && !ext.contains('*') && !ext.contains('?'))
                return ext;
        }
    }
    return defaultExt;
}

bool TFileDialog::Execute()
{
    TFileDialogRequest r;
    r.Save = save_;
    r.Title = Title;
    r.Filter = Filter;
    r.FilterIndex = FilterIndex;
    // Every dialog opens in the process's current directory, whatever FileName holds.
    r.InitialDir = QDir::currentPath();
    r.FileName = FileName;
    r.DefaultExt = DefaultExt;
    r.OverwritePrompt = OverwritePrompt;
    // Repeats until a name is accepted and, where asked, confirmed; a cancel at any round returns
    // false and leaves the fields unchanged.
    for (;;) {
        if (!Dialogs().FileDialog(r))
            return false;
        // Needed as well as the dialog's own default suffix, because another TDialogs may return a
        // bare name: "data" under the filter "*.psm" becomes "data.psm".
        if (save_ && QFileInfo(r.FileName).suffix().isEmpty()) {
            const QString ext = SaveExtension(Filter, r.FilterIndex, DefaultExt);
            if (!ext.isEmpty())
                r.FileName += "." + ext;
        }
        // The create prompt stands in for the platform dialog's own question.
        if (CreatePrompt && !QFileInfo::exists(r.FileName) &&
            MessageBox(QDir::toNativeSeparators(r.FileName) + "\nThis file does not exist.\nCreate the file?",
                       Title, MB_YESNO | MB_ICONQUESTION) != mrYes)
            continue;
        break;
    }
    FileName = r.FileName;
    FilterIndex = r.FilterIndex;
    return true;
}

// ---- TScriptedDialogs ---------------------------------------------------------------------

int TScriptedDialogs::MessageBox(const QString& text, const QString& caption, int flags)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each call is recorded before it is answered, together with whether it came from the GUI
    // thread.
    boxes_.push_back({text, caption, flags, OnGuiThread()});
    if (!boxAnswers_.empty()) {
        const int r = boxAnswers_.front();
        boxAnswers_.pop_front();
        return r;
    }
    // With no queued answer the box takes its first button: mrYes for Yes/No and Yes/No/Cancel
    // boxes, mrOk otherwise.
    const int buttons = flags & MB_BUTTONMASK;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? mrYes : mrOk;
}

bool TScriptedDialogs::FileDialog(TFileDialogRequest& request)
{
    // A default FileAnswer has Accept false, so an empty queue cancels the dialog.
    FileAnswer a;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is recorded as it arrived, before the answer changes it.
        fileRequests_.push_back(request);
        if (!fileAnswers_.empty()) {
            a = fileAnswers_.front();
            fileAnswers_.pop_front();
        }
    }
    if (!a.Accept)
        return false;
    request.FileName = a.FileName;
    if (a.FilterIndex > 0)
        request.FilterIndex = a.FilterIndex;
    return true;
}

int TScriptedDialogs::ShowModal(QDialog& form)
{
    ModalAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // metaObject gives the form's most derived class name for a QObject subclass that declares
        // Q_OBJECT.
        modals_.push_back({QString::fromLatin1(form.metaObject()->className()), form.windowTitle()});
        if (!modalAnswers_.empty()) {
            answer = std::move(modalAnswers_.front());
            modalAnswers_.pop_front();
        }
    }
    // The answer runs unlocked: it may itself ask questions.
    return answer ? answer(form) : mrCancel;
}

void TScriptedDialogs::AnswerBox(int result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    boxAnswers_.push_back(result);
}

void TScriptedDialogs::AnswerFile(const QString& fileName, int filterIndex)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fileAnswers_.push_back({true, fileName, filterIndex});
}

void TScriptedDialogs::CancelFile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    fileAnswers_.push_back({false, QString(), 0});
}

void TScriptedDialogs::AnswerModal(ModalAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    modalAnswers_.push_back(std::move(answer));
}

void TScriptedDialogs::AnswerModal(int result)
{
    // Wraps a fixed result as an answer that leaves the form's controls alone.
    AnswerModal([result](QDialog&) { return result; });
}

std::vector<TScriptedDialogs::Box> TScriptedDialogs::Boxes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies are returned under the lock, so a test can read them while dialogs are still being
    // answered on another thread.
    return boxes_;
}

std::vector<TFileDialogRequest> TScriptedDialogs::FileRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fileRequests_;
}

std::vector<TScriptedDialogs::Modal> TScriptedDialogs::Modals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return modals_;
}

void TScriptedDialogs::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    boxAnswers_.clear();
    fileAnswers_.clear();
    modalAnswers_.clear();
    boxes_.clear();
    fileRequests_.clear();
    modals_.clear();
}
