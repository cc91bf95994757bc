// The VM engine of an Orlo: its command protocol, the port set-up and the VM server's and
// command server's updates.
#include "intserver.h"

#include "hlc_errors.h"
#include "hwlock.h"
#include "intserverio.h"
#include "nodeopen.h"
#include "reqres.h"
#include "task.h"

#include <initializer_list>

using namespace intsrv;

namespace {

// First data word that, together with a command whose code has high nibble 0x90, marks a received
// VM command as a peer's request to signal one of this node's task semaphores (see mpPrmUpdateCr).
constexpr uint32_t kPeerWakeMarker = 0x3FFFFFC;
// Clock codes as node word 257 holds them: vmClk sets Orlo control bit 10 only for 33, and
// mpPrvVMConfig reads bit 10 back as 33 when set and 25 when clear.
constexpr uint32_t kVmClockCode33 = 33;
constexpr uint32_t kVmClockCode25 = 25;
constexpr uint32_t kMemControlVmOn = 1u << 18;
// Port value config writes for the length of its set-up; it sets the same ten bits initVM clears,
// and the saved value is put back on success and failure alike.
constexpr uint32_t kPortOpen = 1023;
// Plain repeat sends config makes after its start send, before any id walk.
constexpr int kSetupSends = 16;
// Id sends each walk makes before it gives up unacknowledged.
constexpr int kIdTries = 15;

// Reads the node state as 32-bit words; a missing record or state reads as 0, so a clock code or
// module check on such a node simply does not match.
uint32_t NodeWord(const _NODE_MAIN_RESOURCE_ST* record, uint32_t word)
{
    return record && record->nodeState ? reinterpret_cast<const uint32_t*>(record->nodeState)[word] : 0;
}

// Only commands 128, 144, 160 and 192 carry their argument in the low bits (192 with 1 gives 193);
// other commands drop it. Callers still mask the result with kVmCommandCode.
uint32_t CommandCode(uint32_t command, uint32_t argument)
{
    switch (command) {
    case 128:
    case 144:
    case 160:
    case 192:
        return command | argument;
    default:
        return command;
    }
}

}  // namespace

namespace vmengine {

// Sets the send bit in hardware but clears it only in the shadow, so a later Put of the control
// register does not send again. Returns 0 once send-busy clears within kVmCommandSeconds, -1 on
// time-out.
int sendCommand(SERVINFO_ST* orlo)
{
    Modify(orlo, kOrloVpControl, 0, kVmControlSend);
    Shadow(orlo, kOrloVpControl) &= ~kVmControlSend;
    return WaitFor(kVmCommandSeconds, [orlo] { return !(Read(orlo, kOrloVpStatus) & kVmStatusSendBusy); }) ? 0 : -1;
}

// Hands out ids 1, 2, ... for config's walks. On first use (reserved below 0) the non-zero bytes
// 1072-1087 of the node state are counted as taken, and an id is returned only while it stays
// below 16 minus that count: with 3 taken, ids 1 to 12 come out and the 13th call returns 0.
uint32_t nextId(uint32_t node, VmIdCounter* counter)
{
    if (!counter) return 0;
    if (counter->reserved < 0) {
        _NODE_MAIN_RESOURCE_ST* record = mp_core_node_record(node);
        int32_t reserved = 0;
        if (record && record->nodeState) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(record->nodeState);
            for (uint32_t i = 1072; i < 1088; ++i) reserved += bytes[i] != 0;
        }
        counter->reserved = reserved;
    }
    ++counter->value;
    return static_cast<int32_t>(counter->value) < 16 - counter->reserved ? counter->value : 0;
}

// The VM port's set-up handshake: a start send, kSetupSends repeat sends, then id walks until the
// step-done status bit shows, every send with code 0x80 (ids in its low bits during walks).
// Returns 0 only when the sequence completes and the port-ready bit is then set on the Orlo and,
// when given, on the display.
int config(uint32_t node, SERVINFO_ST* orlo, SERVINFO_ST* display)
{
    const uint32_t savedPort = Read(orlo, kOrloVmPort);
    Set(orlo, kOrloVmPort, kPortOpen);
    // A reference to the command register's shadow, so each edit the lambdas make is what the next
    // Put writes.
    uint32_t& command = Shadow(orlo, kOrloVmCommand);
    auto send = [orlo, &command](uint32_t code) {
        command = (command & ~kVmCommandCode) | code;
        Put(orlo, kOrloVmCommand);
        return sendCommand(orlo) == 0;
    };
    auto acknowledged = [orlo] { return (Read(orlo, kOrloVpStatus) & kVmStatusStepDone) != 0; };
    // Walks ids with flag bit `once` set for the first send only, until the set-up step is
    // acknowledged: 1 acknowledged, 0 not, -1 failed.
    VmIdCounter counter;
    auto walk = [&](uint32_t once) {
        command |= kVmCommandStepMark | kVmCommandStepRepeat | once;
        for (int i = 0; i < kIdTries; ++i) {
            const uint32_t id = nextId(node, &counter);
            // An exhausted id counter or a failed send ends the whole set-up with -1.
            if (!id || !send(0x80 | id)) return -1;
            if (i == 0) command &= ~once;
            if (acknowledged()) return 1;
        }
        return 0;
    };
    int result = -1;
    // A single pass: any failed step breaks out straight to restoring the saved port value.
    do {
        // Start step: set-up, mark and start on; both data-valid bits, repeat and the alternate
        // start off.
        command = (command | kVmCommandSetup | kVmCommandStepMark | kVmCommandStepStart) &
                  ~(kVmCommandData1Valid | kVmCommandData2Valid | kVmCommandStepRepeat | kVmCommandStepStartAlt);
        if (!send(0x80)) break;
        command = (command & ~(kVmCommandStepMark | kVmCommandStepStart | kVmCommandStepStartAlt)) | kVmCommandStepRepeat;
        bool sent = true;
        for (int i = 0; i < kSetupSends && sent; ++i) sent = send(0x80);
        if (!sent) break;
        // Both walks share one counter, so the main walk goes on from the ids the alternate one
        // used and together they stay within the unreserved ids. The alternate walk runs only when
        // the repeat sends went unacknowledged, and its 0 (not acknowledged) still lets the main
        // walk run.
        if (!acknowledged() && walk(kVmCommandStepStartAlt) < 0) break;
        if (walk(kVmCommandStepStart) != 1) break;
        // Closing step: set-up and both starts off, mark and repeat on for this one send, then
        // cleared from the shadow.
        command = (command & ~(kVmCommandSetup | kVmCommandStepStart | kVmCommandStepStartAlt)) | kVmCommandStepMark |
                  kVmCommandStepRepeat;
        if (!send(0x80)) break;
        command &= ~(kVmCommandStepMark | kVmCommandStepRepeat);
        result = 0;
    } while (false);
    Set(orlo, kOrloVmPort, savedPort);
    if (result != 0) return -1;
    if (!(Read(orlo, kOrloVpStatus) & kVmStatusPortReady)) return -1;
    if (display && !(Read(display, kOrloVpStatus) & kVmStatusPortReady)) return -1;
    return 0;
}

// Reprograms the Orlo clock through the control shadow in four writes, in the order the register
// sees them: bit 31 set, bits 20-21 set and 22 cleared, bit 10 chosen by the code with bit 11 set,
// then bit 31 dropped.
void vmClk(SERVINFO_ST* orlo, uint32_t code)
{
    uint32_t& clock = Shadow(orlo, kOrloControl);
    clock |= 1u << 31;
    Put(orlo, kOrloControl);
    clock = (clock | (3u << 20)) & ~(1u << 22);
    Put(orlo, kOrloControl);
    if (code == kVmClockCode33)
        clock |= 1u << 10;
    else
        clock &= ~(1u << 10);
    clock |= 1u << 11;
    Put(orlo, kOrloControl);
    clock &= ~(1u << 31);
    Put(orlo, kOrloControl);
}

// Resets the VM port of the primary and then the display Orlo, each only when it has registers and
// the node has Orlo state: hardware bits are set or cleared first, then the shadows are cleared to
// match.
void initVM(uint32_t node)
{
    _NODE_MAIN_RESOURCE_ST* record = mp_core_node_record(node);
    if (!record) return;
    for (uint32_t o = 0; o < 2; ++o) {
        if (!(o == 0 ? record->primaryRegs : record->displayRegs) || !record->orloState) continue;
        SERVINFO_ST view{};
        SERVINFO_ST* orlo = FillHeader(&view, node, record, o);
        Modify(orlo, kOrloVmPort, 0x3FF, 0);
        Modify(orlo, kOrloVpControl, 0x80 | 0x4 | 0x20, 0x8 | 0x40 | 0x10);
        Shadow(orlo, kOrloVpControl) &= ~0x103u;
        Modify(orlo, kOrloVpStatus, 0, 0x1FC);
        Shadow(orlo, kOrloVpStatus) = 0;
        Modify(orlo, kOrloVmListControl, 0x1, 0);
        Shadow(orlo, kOrloVmListControl) &= ~0x3u;
        Modify(orlo, kOrloVmChannelControl, 0, 0xFF);
    }
}

}  // namespace vmengine

using namespace vmengine;

// Sends one VM command and waits for its done semaphore, the display's or the primary's by
// s->index. A data word is written and flagged valid only when non-zero, so a null array or a zero
// word goes out as no data. A time-out is logged only when there is a resource.
int mpPrvVMCommand(MP_RESOURCE_ST* resource, SERVINFO_ST* s, uint32_t command, uint32_t argument,
                   const uint32_t* data)
{
    if (!s) return -1;
    uint32_t& word = Shadow(s, kOrloVmCommand);
    const uint32_t valid[2] = {kVmCommandData1Valid, kVmCommandData2Valid};
    const uint32_t registers[2] = {kOrloVmData1, kOrloVmData2};
    for (int i = 0; i < 2; ++i) {
        if (data && data[i]) {
            Set(s, registers[i], data[i]);
            word |= valid[i];
        } else {
            word &= ~valid[i];
        }
    }
    word = (word & ~kVmCommandCode) | (CommandCode(command, argument) & kVmCommandCode);
    Put(s, kOrloVmCommand);
    if (sendCommand(s) != 0) return -1;
    const uint32_t node = s->node & 0xFF;
    const uint32_t done = static_cast<uint32_t>(s->index ? kVmDoneSourceDisplay : kVmDoneSourcePrimary);
    if (WaitFor(kVmCommandSeconds, [node, done] { return mp_sys_sema_check(node, done) > 0; })) return 0;
    if (resource) _mp_res_log_error(resource, HLC_ERR_TIMEOUT, "VM send command timed out");
    return -1;
}

int mpPrvVMConfig(uint32_t node)
{
    node &= 0xFF;
    _NODE_MAIN_RESOURCE_ST* record = mp_core_node_record(node);
    if (!record || (!record->primaryRegs && !record->displayRegs)) return -1;
    SERVINFO_ST views[2]{};
    // The primary view when the node has one, else the display's; the second view exists only when
    // the node has both.
    SERVINFO_ST* orlo = FillHeader(&views[0], node, record, record->primaryRegs ? 0 : 1);
    SERVINFO_ST* display =
        record->primaryRegs && record->displayRegs ? FillHeader(&views[1], node, record, 1) : nullptr;
    auto both = [orlo, display](auto step) {
        step(orlo);
        if (display) step(display);
    };
    const uint32_t option = Read(orlo, kOrloStatus);
    const uint32_t clockCode = NodeWord(record, 257);
    bool firstPath = false;
    // Fresh path: VM id 0 and port not ready.
    if ((Read(orlo, kOrloVmNodeId) & 0xF) == 0 && !(Read(orlo, kOrloVpStatus) & kVmStatusPortReady)) {
        // Without clock set-up in the status, modules 2 and 34 still get their control and memory
        // bits, but the set-up fails either way.
        if (!(option & kStatusVmClockSetup)) {
            const uint32_t module = NodeWord(record, 289);
            if (module == 2 || module == 34) {
                Modify(orlo, kOrloControl, 1u << 22, (1u << 21) | (1u << 11));
                Modify(orlo, kOrloMemControl, 0, kMemControlVmOn);
            }
            return -1;
        }
        vmClk(orlo, clockCode);
        both([](SERVINFO_ST* o) { Modify(o, kOrloMemControl, 0, kMemControlVmOn); });
        Modify(orlo, kOrloVpControl, 0, kVmControlEnable);
        firstPath = true;
    } else {
        const bool again = (Read(orlo, kOrloVpStatus) & kVmStatusSetupAgain) != 0;
        const uint32_t current = (Read(orlo, kOrloControl) & (1u << 10)) ? kVmClockCode33 : kVmClockCode25;
        // The clock is reprogrammed only under the resend status, and only when node word 257
        // differs from the current bit-10 setting.
        if ((option & kStatusVmResend) && clockCode != current) vmClk(orlo, clockCode);
        if (!again) {
            both([](SERVINFO_ST* o) { Modify(o, kOrloMemControl, 0, kMemControlVmOn); });
            return 0;
        }
    }
    both([](SERVINFO_ST* o) {
        Acknowledge(o, kOrloVpStatus, kVmStatusSendBusy);
        Modify(o, kOrloVtControl, kVtControlContinuous, kVtControlReset);
        Modify(o, kOrloVtControl, kVtControlReset, 0);
    });
    // The fresh path marks the status for resend, which later makes mpPrvUpdateVM send its
    // command.
    if (firstPath) Set(orlo, kOrloStatus, Read(orlo, kOrloStatus) | kStatusVmResend);
    if (!(Read(orlo, kOrloVpStatus) & kVmStatusStepDone)) return -1;
    if (!firstPath && !(option & kStatusVmResend)) {
        // The port becomes ready on its own.
        // Mend: a port that never became ready held the node's kernel without end; the set-up fails after the time-out.
        if (!WaitFor(mp_sys_timeout(3), [orlo] { return (Read(orlo, kOrloVpStatus) & kVmStatusPortReady) != 0; }))
            return -1;
    } else {
        // Takes up to 1024 pending VM signals each for the primary and the display, so config
        // starts with none of them pending.
        for (uint32_t signal : {kSignalVm, kSignalVm + kSignalDisplayOffset})
            for (int taken = 0; taken < 1024 && mp_sys_sema_check(node, signal) > 0; ++taken) {
            }
        if (config(node, orlo, display) != 0) return -1;
    }
    // Reached only on success: the set-up-again request is acknowledged and initVM resets the
    // ports.
    both([](SERVINFO_ST* o) { Acknowledge(o, kOrloVpStatus, kVmStatusSetupAgain); });
    initVM(node);
    return 0;
}

// A set-up-again request reruns the node's set-up and clears the pending slot whatever its result.
// Otherwise, only under the resend status and once the Orlo stops being busy, it sends command 192
// with argument 1 and no data, with no resource to log a time-out into.
void mpPrvUpdateVM(SERVINFO_ST* s)
{
    if (!s) return;
    if (Read(s, kOrloVpStatus) & kVmStatusSetupAgain) {
        mpPrvVMConfig(s->node & 0xFF);
        s->slot(0, kServVmPending) = 0;
        return;
    }
    if (!(Read(s, kOrloStatus) & kStatusVmResend)) return;
    if (!WaitFor(kVmCommandSeconds, [s] { return !(Read(s, kOrloVpStatus) & kVmStatusBusy); })) return;
    const uint32_t zero[2] = {0, 0};
    mpPrvVMCommand(nullptr, s, 192, 1, zero);
}

// A word-only receipt is read out and both status bits acknowledged. A full command has its code
// and both data words read before it is acknowledged; it signals the semaphore named by the second
// word only for a 0x90 code, the marker first word and a non-zero id TaskValidateSema accepts, and
// any other command is dropped.
void mpPrmUpdateCr(SERVINFO_ST* s)
{
    if (!s) return;
    const uint32_t status = Read(s, kOrloVpStatus);
    if (!(status & kVmStatusCommand)) return;
    if (status & kVmStatusWord) {
        Read(s, kOrloVmReceived);
        Acknowledge(s, kOrloVpStatus, kVmStatusWord);
        Acknowledge(s, kOrloVpStatus, kVmStatusCommand);
        return;
    }
    const uint32_t command = Read(s, kOrloVmCommand);
    const uint32_t first = Read(s, kOrloVmData1);
    const uint32_t second = Read(s, kOrloVmData2);
    Acknowledge(s, kOrloVpStatus, kVmStatusCommand);
    // A peer node wakes one of this node's tasks.
    const auto sema = static_cast<int32_t>(second);
    if ((command & 0xF0) == 0x90 && first == kPeerWakeMarker && second != 0 && TaskValidateSema(sema))
        TaskSignalSema(sema);
}
