/*
 * Registers the File, View, Capture and Image actions for the main window's image and notes
 * children in its action list. Most Add calls pair a trigger with an update callback that sets the
 * action's enabled state from the children, the active window, the board type, and whether a
 * real-time subtract or multiply worker thread is running. Capture actions drive the digitizer
 * through orbDig calls on the active window's buffer and keep the windows' Live flags in step,
 * leaving at most one window marked live. The lambdas hold a pointer to the main form, which must
 * outlive its actions.
 */
#include "Imageactions.h"

#include "Apperror.h"
#include "Dialogs.h"
#include "Format.h"
#include "Main.h"
#include "Mdiimagechild.h"
#include "Mditextchild.h"
#include "Realtimemultiply.h"
#include "Realtimesubtract.h"

#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace {

bool NoWorker()
{
    // True only when neither real-time form exists with its thread running; the capture actions
    // check this in their update callbacks.
    return !(RealTimeSubtractControlSSForm && RealTimeSubtractControlSSForm->ThreadActive()) &&
           !(RealTimeMultiplyControlSSForm && RealTimeMultiplyControlSSForm->ThreadActive());
}

// The image window made from a file and counted; none when its raw dialog was cancelled.
TMDIImageChildForm* OpenImageFile(TMainForm& f, const QString& path)
{
    // A null result means no window was made; the count is then left unchanged.
    TMDIImageChildForm* w = TMDIImageChildForm::CreateFromFile(nullptr, path);
    if (!w)
        return nullptr;
    w->setWindowTitle(path);
    // The window is sized to its image before it is shown.
    w->FitClientToImage();
    w->show();
    ++f.ImageWindowCount;
    return w;
}

void OpenImage(TMainForm& f)
{
    // EnsureImaging runs before the file dialog, even when the dialog is then cancelled.
    f.EnsureImaging();
    if (!f.OpenPictureDialog->Execute())
        return;
    OpenImageFile(f, f.OpenPictureDialog->FileName);
}

// Clears the live flag of every image window.
void ClearLiveFlags(TMainForm& f)
{
    for (QMdiSubWindow* w : f.Children())
        if (FormTag(w) == kImageWindowTag)
            if (auto* image = qobject_cast<TMDIImageChildForm*>(w))
                image->Live = false;
}

}  // namespace

void AddImageWindowActions(TMainForm& form)
{
    TMainForm* f = &form;
    TActionList* list = f->MainFormActionList;
    // These helpers are shared by several update callbacks: hasChildren enables while any child
    // exists, and imageActive reports whether the active child is an image window.
    auto always = [](TAction& a) { a.setEnabled(true); };
    auto hasChildren = [f](TAction& a) { a.setEnabled(!f->Children().empty()); };
    auto imageActive = [f] { return f->ActiveImageWindow() != nullptr; };

    // ---- File ----
    list->Add("File", "&New Image", QKeySequence(Qt::CTRL | Qt::Key_N), [f] {
        // New windows are titled from the running count; for example, an ImageWindowCount of 0
        // gives "Buffer 0".
        f->NewImageWindowByDialog("Buffer " + QString::number(f->ImageWindowCount));
    }, always);
    list->Add("File", "New Notes", QKeySequence(), [f] {
        f->NewNotesWindow("Notes " + QString::number(f->NotesWindowCount));
    }, always);
    list->Add("File", "&Open Image", QKeySequence(Qt::CTRL | Qt::Key_O), [f] { OpenImage(*f); },
                                   always);
    list->Add("File", "&Load Image", QKeySequence(Qt::CTRL | Qt::Key_L), [f] {
        // With no children, Load Image behaves like Open Image; otherwise it loads into the active
        // image window, and it does nothing when the active child is a notes window.
        if (f->Children().empty()) {
            OpenImage(*f);
            return;
        }
        TMDIImageChildForm* w = f->ActiveImageWindow();
        if (!w)
            return;
        if (!f->OpenPictureDialog->Execute())
            return;
        w->LoadFromFile(f->OpenPictureDialog->FileName);
        w->Repaint();
    }, always);
    list->Add("File", "Open Notes", QKeySequence(), [f] {
        f->OpenDialog->FilterIndex = 1;
        if (!f->OpenDialog->Execute())
            return;
        // The new window loads the file; one that cannot be read leaves it empty and uncounted.
        auto* notes = new TMDITextChildForm(nullptr);
        notes->show();
        notes->LoadFromFile(f->OpenDialog->FileName);
        ++f->NotesWindowCount;
    }, always);
    // "&Save" has no handler of its own and is never enabled.
    list->Add("File", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), {});
    list->Add("File", "Save &As...", QKeySequence(), [f] {
        // A notes window is checked before an image window, so the matching save dialog is used.
        if (TMDITextChildForm* notes = f->ActiveNotesWindow()) {
            // The dialog offers the file-name part of the window title; a title of "/data/a.txt"
            // suggests "a.txt".
            f->SaveDialog->FileName = QFileInfo(notes->windowTitle()).fileName();
            if (f->SaveDialog->Execute())
                notes->SaveToFile(f->SaveDialog->FileName);
        } else if (TMDIImageChildForm* image = f->ActiveImageWindow()) {
            f->SavePictureDialog->FileName = QFileInfo(image->windowTitle()).fileName();
            if (f->SavePictureDialog->Execute())
                image->SaveToFile(f->SavePictureDialog->FileName);
        }
    }, hasChildren);

    // ---- View ----
    list->Add("View", "Zoom +", QKeySequence(), [f] {
        if (TMDIImageChildForm* w = f->ActiveImageWindow())
            w->ZoomIn();
    }, [f](TAction& a) {
        TMDIImageChildForm* w = f->ActiveImageWindow();
        a.setEnabled(w && w->CanZoomIn());
    });
    list->Add("View", "Zoom -", QKeySequence(), [f] {
        if (TMDIImageChildForm* w = f->ActiveImageWindow())
            w->ZoomOut();
    }, [f](TAction& a) {
        TMDIImageChildForm* w = f->ActiveImageWindow();
        a.setEnabled(w && w->CanZoomOut());
    });
    list->Add("View", "Original Size", QKeySequence(), [f] {
        if (TMDIImageChildForm* w = f->ActiveImageWindow())
            w->SetZoom(1, 1);
    }, [f](TAction& a) {
        TMDIImageChildForm* w = f->ActiveImageWindow();
        a.setEnabled(w && !w->IsOriginalSize());
    });
    // Refresh is enabled only on btDrevanDouble, the same board on which Single Grab and Freeze
    // Camera repaint.
    list->Add("View", "Refresh", QKeySequence(), [f] {
        if (TMDIImageChildForm* w = f->ActiveImageWindow())
            w->Repaint();
    }, [f, imageActive](TAction& a) { a.setEnabled(imageActive() && f->BoardType == btDrevanDouble); });

    // ---- Capture ----
    list->Add("Capture", "Single Grab", QKeySequence(), [f] {
        // With no children, a buffer window is made first through the dialog; if none is made, the
        // action ends.
        if (f->Children().empty() && !f->NewImageWindowByDialog("Buffer " + QString::number(f->ImageWindowCount)))
            return;
        TMDIImageChildForm* w = f->ActiveImageWindow();
        if (!w || !w->HasBuffer())
            return;
        // The input is selected and any running grab is stopped before one frame is grabbed into
        // the active window's buffer.
        orbDigSelectInput(f->DigitizerId, f->CurrentInputChannel());
        orbDigStopGrab(f->DigitizerId);
        orbDigGrab(f->DigitizerId, w->BufferId);
        // A single grab replaces any live one, so no window stays marked live.
        ClearLiveFlags(*f);
        if (f->BoardType == btDrevanDouble)
            w->Repaint();
    }, [f, imageActive](TAction& a) {
        a.setEnabled((f->Children().empty() || imageActive()) && NoWorker() && f->BoardHasDigitizer());
    });
    list->Add("Capture", "Display Camera", QKeySequence(), [f] {
        if (f->Children().empty() && !f->NewImageWindowByDialog("Buffer " + QString::number(f->ImageWindowCount)))
            return;
        TMDIImageChildForm* w = f->ActiveImageWindow();
        if (!w || !w->HasBuffer())
            return;
        // All flags are cleared before this window's flag is set, and the running grab is stopped
        // before the input changes and the live grab starts.
        ClearLiveFlags(*f);
        w->Live = true;
        orbDigStopGrab(f->DigitizerId);
        orbDigSelectInput(f->DigitizerId, f->CurrentInputChannel());
        orbDigGrabLive(f->DigitizerId, w->BufferId);
    }, [f](TAction& a) {
        TMDIImageChildForm* w = f->ActiveImageWindow();
        // Enabled with no children, whatever the workers are doing, because a window will then be
        // made. Otherwise the active image window must not already be live and no worker may be
        // running; a digitizer is needed in both cases.
        a.setEnabled((f->Children().empty() || (w && NoWorker() && !w->Live)) && f->BoardHasDigitizer());
    });
    list->Add("Capture", "Freeze Camera", QKeySequence(), [f] {
        TMDIImageChildForm* w = f->ActiveImageWindow();
        if (!w || !w->Live)
            return;
        orbDigStopGrab(f->DigitizerId);
        w->Live = false;
        if (f->BoardType == btDrevanDouble)
            w->Repaint();
    }, [f](TAction& a) {
        TMDIImageChildForm* w = f->ActiveImageWindow();
        // Freeze is enabled only for a live active image window.
        a.setEnabled(w && NoWorker() && w->Live && f->BoardHasDigitizer());
    });

    // ---- Image ----
    list->Add("Image", "Image Size", QKeySequence(), [f] {
        TMDIImageChildForm* w = f->ActiveImageWindow();
        if (!w)
            return;
        int width = 0, height = 0;
        w->GetImageSize(width, height);
        // The message reads, for example, "Image Size is", a line break, then " Width: 768,
        // Height: 576".
        ShowMessage(QString("Image Size is ") + '\n' + QFormat(" Width: %d, Height: %d", width, height));
    }, [imageActive](TAction& a) { a.setEnabled(imageActive()); });
    list->Add("Image", "Invert", QKeySequence(), [f] {
        if (TMDIImageChildForm* w = f->ActiveImageWindow())
            w->InvertImage();
    }, [imageActive](TAction& a) { a.setEnabled(imageActive()); });
}
