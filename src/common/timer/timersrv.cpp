// The timer server task.

#include "timersrv.h"

#include "hwaccess.h"
#include "task.h"
#include "timer.h"

#include <atomic>
#include <cfloat>
#include <cmath>

namespace {

std::atomic<TimerServerNodeHook> gNodeHook{nullptr};

} // namespace

void TimerSetServerNodeHook(TimerServerNodeHook hook) { gNodeHook.store(hook); }

uint32_t TimerReloadValue(double frequency) {
    double period = 1.0 / frequency;
    double back = 1.0 / period;
    // Mend: the two divisions land a few ulps below an integral frequency, which truncated
    // to a reload one short (a timer that ran fast); only that error is taken back before
    // the value is truncated.
    double nearest = std::nearbyint(back);
    if (std::fabs(back - nearest) <= std::fabs(nearest) * 8.0 * DBL_EPSILON) back = nearest;
    if (!(back >= 0.0) || back >= 4294967296.0) return 0;
    return static_cast<uint32_t>(back) & 0x7FFFFFFFu;
}

void MpTimerServer(void* nodeRecord) {
    TimerServerNodeHook hook = gNodeHook.load();
    TimerServerNode node;
    if (!hook || !hook(nodeRecord, &node) || !node.frequency) return;

    if (*node.frequency == 0) *node.frequency = kTimerDefaultFrequency;

    // The primary Orlo's timer when the node has that Orlo, else the display Orlo's.
    int source;
    uint32_t registers;
    uint32_t* tickCounter;
    uint32_t* pendingTicks;
    if (node.primaryPresent) {
        source = kTimerSourcePrimary;
        registers = node.primaryRegisters;
        tickCounter = node.primaryTickCounter;
        pendingTicks = node.primaryPendingTicks;
    } else if (node.displayPresent) {
        source = kTimerSourceDisplay;
        registers = node.displayRegisters;
        tickCounter = node.displayTickCounter;
        pendingTicks = node.displayPendingTicks;
    } else {
        return;
    }
    if (!registers || !tickCounter || !pendingTicks || *pendingTicks != 0 || !node.getSignal) return;

    int32_t signal = node.getSignal(nodeRecord, source);
    if (!TaskValidateSema(signal)) {
        HwWrite32(registers, kOrloTimerCounter, 0);
        HwWrite32(registers, kOrloTimerControl, 0);
        return;
    }

    double frequency = *node.frequency;
    uint32_t reload = TimerReloadValue(frequency);
    HwWrite32(registers, kOrloTimerCounter, reload);
    HwWrite32(registers, kOrloTimerControl, reload);
    *tickCounter = 0;
    HwWrite32(registers, kOrloTimerControl, reload);
    HwWrite32(registers, kOrloTimerControl, reload | kTimerControlRun);
    TimerInit(0);
    *pendingTicks = 1;
    if (node.timerRunning) *node.timerRunning = 1;
    if (node.resetPreviousTime) node.resetPreviousTime();

    // One round per timer interrupt.  A signal that is closed ends the server instead of
    // letting it spin on a wait that no longer blocks.
    // Mend: a closed interrupt signal left the server spinning, its failed waits counted as ticks.
    while (TaskWaitSema(signal)) {
        TimerAddTicks(static_cast<int32_t>(*pendingTicks));
        *pendingTicks = 1;
        ++*tickCounter;
    }
}
