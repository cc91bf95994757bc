/*
 * Adds the live-capture and image-processing actions to the main window and runs the calculation
 * and histogram dialogs they open. DigitizerPanelOfKind maps a board type to its global control
 * panel; the Control action shows that panel and is disabled while any panel is visible. The
 * real-time subtract and multiply actions each show one global form and hide the other.
 * ImageCalculationExecute combines two same-sized 8-bit image windows into a new Result window,
 * and HistogramExecute counts the active image's levels into a histogram dialog. AddLiveActions
 * returns the created actions in a TLiveActions.
 */
#include "Liveactions.h"

#include "Apperror.h"
#include "Controldrevan.h"
#include "Controlhalcyra.h"
#include "Controllumbra.h"
#include "Controlsorvik.h"
#include "Controlsorvik2.h"
#include "Dialogs.h"
#include "Format.h"
#include "Histogram.h"
#include "Imagecalculation.h"
#include "Main.h"
#include "Mdiimagechild.h"
#include "Modifyimage.h"
#include "Realtimemultiply.h"
#include "Realtimesubtract.h"

#include <QComboBox>
#include <QMdiSubWindow>
#include <QPointer>

#include <memory>
#include <vector>

TDigitizerPanelForm* DigitizerPanelOfKind(int boardKind)
{
    // Both Drevan board types share one panel; any other board type gives null, and Control then
    // does nothing.
    switch (boardKind) {
    case btSorvik: return ControlSorvikForm;
    case btSorvik2: return ControlSorvik2Form;
    case btDrevanSingle:
    case btDrevanDouble: return ControlDrevanForm;
    case btLumbra: return ControlLumbraForm;
    case btHalcyra: return ControlHalcyraForm;
    default: return nullptr;
    }
}

namespace {

bool AnyPanelVisible()
{
    // Panels that are still null are skipped.
    for (QWidget* panel : std::initializer_list<QWidget*>{ControlSorvikForm, ControlSorvik2Form, ControlDrevanForm,
                                                          ControlLumbraForm, ControlHalcyraForm})
        if (panel && panel->isVisible())
            return true;
    return false;
}

// Mend: a buffer of more bytes per pixel would overrun the width x height bytes read of it.
void Require8Bit(TMDIImageChildForm& w)
{
    if (w.BytesPerPixel() != 1)
        throw EAppError(Format("The calculation works on 8-bit images only: \"%s\" has %u bits per pixel",
                               w.windowTitle().toLocal8Bit().constData(), w.ImageType() & ~ORB_SIGNED));
}

}  // namespace

void ImageCalculationExecute(TMainForm& main)
{
    TMDIImageChildForm* active = main.ActiveImageWindow();
    if (!active)
        return;
    int width = 0, height = 0;
    // The active window's size filters the candidates: only image windows that have a buffer and
    // exactly this size are listed.
    active->GetImageSize(width, height);
    std::unique_ptr<TImageCalculationForm> form(new TImageCalculationForm(&main));
    // Mend: a window found again by caption alone may be another one, of another size, then overrun.
    // The windows behind the list items are kept, in child order: an item chooses its own
    // window even where two share a caption.
    std::vector<QPointer<TMDIImageChildForm>> sources;
    for (QMdiSubWindow* child : main.Children()) {
        if (FormTag(child) != kImageWindowTag)
            continue;
        auto* image = qobject_cast<TMDIImageChildForm*>(child);
        if (!image || !image->HasBuffer())
            continue;
        int w = 0, h = 0;
        image->GetImageSize(w, h);
        if (w != width || h != height)
            continue;
        form->Source1ComboBox->addItem(image->windowTitle());
        form->Source2ComboBox->addItem(image->windowTitle());
        sources.push_back(image);
    }
    // A cancelled dialog ends the action with nothing changed.
    if (ShowModal(*form) != mrOk)
        return;
    const int i1 = form->Source1ComboBox->currentIndex();
    const int i2 = form->Source2ComboBox->currentIndex();
    const int operation = form->OperationComboBox->currentIndex();
    // The dialog is freed before the work, once the indices have been read from it.
    form.reset();
    // An empty list leaves currentIndex at -1, which is caught here.
    if (i1 < 0 || i2 < 0 || i1 >= int(sources.size()) || i2 >= int(sources.size()))
        return;
    TMDIImageChildForm* a = sources[size_t(i1)];
    TMDIImageChildForm* b = sources[size_t(i2)];
    // A QPointer turns null when its window is destroyed, for example while the dialog was open;
    // the action then stops.
    if (!a || !b || width <= 0 || height <= 0)
        return;
    Require8Bit(*a);
    Require8Bit(*b);
    // One byte per pixel, so 768 × 576 gives 442368 bytes per buffer.
    const size_t n = size_t(width) * size_t(height);
    std::vector<uint8_t> pa(n), pb(n);
    orbBufGet(a->BufferId, pa.data());
    orbBufGet(b->BufferId, pb.data());
    // The result is written over pa, the copy of the first source; neither source window's buffer
    // is changed here.
    CalculateImages(operation, pa.data(), pb.data(), pa.data(), n);
    // The new window has the same size; its buffer receives the result before it repaints.
    TMDIImageChildForm* result = main.NewImageWindow("Result", width, height);
    orbBufPut(result->BufferId, pa.data());
    result->Repaint();
}

void HistogramExecute(TMainForm& main)
{
    TMDIImageChildForm* active = main.ActiveImageWindow();
    if (!active)
        return;
    // Zeroed before CountHistogram fills it.
    int32_t bins[256] = {};
    active->CountHistogram(bins);
    // The same array serves all four channels, so every channel choice shows these counts. The
    // form copies them in its constructor, so the local array need not outlive it.
    std::unique_ptr<THistogramForm> form(new THistogramForm(&main, bins, bins, bins, bins));
    ShowModal(*form);
}

TLiveActions AddLiveActions(TMainForm& main)
{
    TActionList* list = main.MainFormActionList;
    TMainForm* m = &main;
    TLiveActions out;

    out.RealTimeSubtract = list->Add(
        "Capture", "Real Time Subtract", QKeySequence(),
        [m] {
            // EnsureImaging runs before either form is shown.
            m->EnsureImaging();
            if (RealTimeMultiplyControlSSForm)
                RealTimeMultiplyControlSSForm->hide();
            if (RealTimeSubtractControlSSForm)
                RealTimeSubtractControlSSForm->show();
        },
        [m](TAction& a) {
            // Enabled only while its form exists and is hidden, on a board with a digitizer; the
            // multiply action follows the same rule.
            a.setEnabled(RealTimeSubtractControlSSForm && RealTimeSubtractControlSSForm->isHidden() &&
                         m->BoardHasDigitizer());
        });
    out.RealTimeMultiply = list->Add(
        "Capture", "Real Time Multiply", QKeySequence(),
        [m] {
            m->EnsureImaging();
            if (RealTimeSubtractControlSSForm)
                RealTimeSubtractControlSSForm->hide();
            if (RealTimeMultiplyControlSSForm)
                RealTimeMultiplyControlSSForm->show();
        },
        [m](TAction& a) {
            a.setEnabled(RealTimeMultiplyControlSSForm && RealTimeMultiplyControlSSForm->isHidden() &&
                         m->BoardHasDigitizer());
        });
    out.Control = list->Add(
        "Capture", "Control", QKeySequence(),
        [m] {
            if (TDigitizerPanelForm* panel = DigitizerPanelOfKind(m->BoardType))
                panel->show();
        },
        [m](TAction& a) {
            // Control needs either no children or an active image window.
            const bool imageOrNone = m->Children().empty() || m->ActiveImageWindow();
            a.setEnabled(!AnyPanelVisible() && imageOrNone && m->BoardHasDigitizer());
        });

    auto imageActive = [m](TAction& a) { a.setEnabled(m->ActiveImageWindow() != nullptr); };
    out.Calculation =
        list->Add("Image", "Calculation...", QKeySequence(), [m] { ImageCalculationExecute(*m); }, imageActive);
    out.Histogram = list->Add("Image", "Histogram", QKeySequence(), [m] { HistogramExecute(*m); }, imageActive);
    out.ModifyImage = list->Add(
        "Image", "Modify Image", QKeySequence(),
        [] {
            if (ModifyImageForm)
                ModifyImageForm->show();
        },
        [m](TAction& a) {
            // Enabled when an image window is active and the modify form exists and is hidden.
            a.setEnabled(m->ActiveImageWindow() != nullptr && ModifyImageForm && ModifyImageForm->isHidden());
        });

    for (TAction* a : {out.RealTimeSubtract, out.RealTimeMultiply, out.Control, out.Calculation, out.Histogram,
                       out.ModifyImage})
        a->Update();
    return out;
}
