// Routing of the digitizer requests to the grab-module families.
#include "camdispatch.h"

#include "camera.h"
#include "camuart.h"
#include "cmdserver.h"
#include "ctrldispatch.h"
#include "digitizers.h"
#include "exposure.h"
#include "grab.h"
#include "grabevents.h"
#include "grabfamily.h"
#include "hlc_errors.h"
#include "kvxgrab.h"
#include "kvxio.h"
#include "kvxlut.h"
#include "lutport.h"
#include "nodelist.h"
#include "reqres.h"
#include "servinfo.h"

#include <cstring>

namespace {

// Device types whose grab module sits on another node.
bool ModuleOnOtherNode(uint32_t deviceType, uint32_t moduleType)
{
    return deviceType == 2 || deviceType == 4 || (deviceType == 1 && moduleType == kModuleNone);
}

const uint32_t* InfoOfRecord(const _NODE_MAIN_RESOURCE_ST* record)
{
    if (!record || !record->nodeState) return nullptr;
    return &record->nodeState->nodeInfo;
}

// Takes either a node number or a resource pointer, told apart by value: anything below 256 is
// read as a node number, so no resource may sit below address 256.
const _NODE_MAIN_RESOURCE_ST* RecordOf(const void* resourceOrNode)
{
    const uintptr_t word = reinterpret_cast<uintptr_t>(resourceOrNode);
    // For example, passing node 3 as the pointer value 3 looks up node 3's record directly.
    if (word < 256) return mp_sys_node_resource_ptr(static_cast<uint32_t>(word));
    const auto* res = static_cast<const MP_RESOURCE_ST*>(resourceOrNode);
    // A resource on an ordinary node holds its record pointer as is.
    if (!res->boardProcessor) return res->record;
    // A resource of a board-processor node holds a board address of its node record.
    const uint32_t host = mp_util_mvp_to_virtual(res->node & 0xFF,
                                                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(res->record)));
    // The translated 32-bit address becomes the record pointer; the low byte of the resource's
    // node picks the board used for the translation.
    return reinterpret_cast<const _NODE_MAIN_RESOURCE_ST*>(static_cast<uintptr_t>(host));
}

// Module types 1, 2 and 34 map to the standard family and 3 to 6 to the asynchronous one; any
// other type, including no module, maps to none.
int FamilyOfModule(uint32_t moduleType)
{
    switch (moduleType) {
    case 1:
    case 2:
    case 34:
        return kGrabModuleStd;
    case 3:
    case 4:
    case 5:
    case 6:
        return kGrabModuleAsync;
    default:
        return kGrabModuleNone;
    }
}

// An absent buffer gives id 0, so capture can pass a null digitizer or camera through.
uint32_t IdOf(const _MP_BUF_ST* buffer)
{
    return buffer ? buffer->id : 0;
}

}  // namespace

// Works in two steps: it reads the node's own info, and if that node's module is held elsewhere it
// follows the linked node and classifies that node's module type instead.
int ForGrabModule(const void* resourceOrNode)
{
    const uint32_t* info = InfoOfRecord(RecordOf(resourceOrNode));
    if (!info) return kGrabModuleNone;
    if (ModuleOnOtherNode(info[kNodeInfoDeviceType], info[kNodeInfoModuleType])) {
        // The linked-node word holds the address of a node number, not the number itself.
        const auto* link = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(info[kNodeInfoLinkedNode]));
        // With no link, or no record behind the linked node, the standard family is assumed rather
        // than none.
        if (!link) return kGrabModuleStd;
        const uint32_t* linked = InfoOfRecord(mp_sys_node_resource_ptr(*link));
        if (!linked) return kGrabModuleStd;
        info = linked;
    }
    // For example, a type-2 device linked to a node whose module type is 4 resolves to the
    // asynchronous family.
    return FamilyOfModule(info[kNodeInfoModuleType]);
}

namespace {

// Runs a request on the family of the resource's grab module; nothing without a module.
template <typename Std, typename Async>
void ByFamily(MP_RESOURCE_ST* res, Std onStd, Async onAsync)
{
    // With no module neither callback runs, so the request is dropped and no error is logged.
    switch (ForGrabModule(res)) {
    case kGrabModuleStd:
        onStd();
        break;
    case kGrabModuleAsync:
        onAsync();
        break;
    default:
        break;
    }
}

}  // namespace

// ---- camera records --------------------------------------------------------------------

uint32_t mpCamAlloc(MP_RESOURCE_ST* res, const _DCF_ENTRY* entries, int32_t count, int32_t mode)
{
    // The digitizer is allocated before dispatch, even when no family is found and 0 is returned.
    mp_sys_alloc_dig(res, -1, -1);
    switch (ForGrabModule(res)) {
    case kGrabModuleStd:
        return mpCamAlloc_Std(res, entries, count, mode);
    case kGrabModuleAsync:
        return mpCamAlloc_Async(res, entries, count, mode);
    default:
        // Zero means no camera id, the same value a failed allocation gives in either family.
        return 0;
    }
}

_MP_BUF_ST* mpCamClone(MP_RESOURCE_ST* res, _MP_BUF_ST* camera, int32_t n)
{
    switch (ForGrabModule(res)) {
    case kGrabModuleStd:
        return mpCamClone_Std(res, camera, n);
    case kGrabModuleAsync:
        return mpCamClone_Async(res, camera, n);
    default:
        return nullptr;
    }
}

void mpCamControl(MP_RESOURCE_ST* res, _MP_BUF_ST* camera, int32_t type, double value)
{
    ByFamily(
        res, [&] { mpCamControl_Std(res, camera, type, value); },
        [&] { mpCamControl_Async(res, camera, type, value); });
}

void mpCamInquire(MP_RESOURCE_ST* res, _MP_BUF_ST* camera, int32_t type, void* out)
{
    ByFamily(
        res, [&] { mpCamInquire_Std(res, camera, type, out); },
        [&] { mpCamInquire_Async(res, camera, type, out); });
}

void mpCamSave(MP_RESOURCE_ST* res, _MP_BUF_ST* camera, uint32_t* outId, int32_t* outCount)
{
    ByFamily(
        res, [&] { mpCamSave_Std(res, camera, outId, outCount); },
        [&] { mpCamSave_Async(res, camera, outId, outCount); });
}

// ---- digitizer -------------------------------------------------------------------------

void mpDigCapture(MP_RESOURCE_ST* res, _MP_BUF_ST* digitizer, _MP_BUF_ST* camera, int32_t command)
{
    // The standard capture takes buffer ids rather than buffers, while the asynchronous one
    // receives only the resource.
    ByFamily(
        res, [&] { mpDigCapture_Std(res, IdOf(digitizer), IdOf(camera), command); },
        [&] { mpDigCapture_Async(res); });
}

void mpDigControl(MP_RESOURCE_ST* res, _MP_BUF_ST* digitizer, int32_t type, double value)
{
    ByFamily(
        res, [&] { mpDigControl_Std(res, digitizer, type, value); },
        [&] { mpDigControl_Async(res, digitizer, type, value); });
}

void mpDigInquire(MP_RESOURCE_ST* res, _MP_BUF_ST* digitizer, int32_t type, void* out)
{
    ByFamily(
        res, [&] { mpDigInquire_Std(res, digitizer, type, out); },
        [&] { mpDigInquire_Async(res, digitizer, type, out); });
}

int32_t mpDigGrab(MP_RESOURCE_ST* res, _MP_BUF_ST* digitizer, _MP_BUF_ST* camera, _MP_BUF_ST* destination,
                  int32_t count, _MP_BUF_ST* options, _MP_BUF_ST* sync, int32_t phase)
{
    // A count is a number of frames, or -1 for a grab that runs until its halt.  The end
    // of grab counts a sequence down from its count to its last frame, so a count of 0 or
    // any other negative one would never come to an end.
    const int family = ForGrabModule(res);
    // Mend: such a count is refused (-8) instead of leaving the engine armed without end.
    if (family != kGrabModuleNone && (count == 0 || count < -1)) {
        // For example, counts of 5 and -1 pass, while 0 and -2 get here and return -1 after the
        // error is logged.
        _mp_res_log_error(res, HLC_ERR_INVALID_PARAMETER, nullptr);
        return -1;
    }
    // With no module the count is not checked and 0 is returned.
    switch (family) {
    case kGrabModuleStd:
        return mpDigGrab_Std(res, digitizer, camera, destination, count, options, sync, phase);
    case kGrabModuleAsync:
        return mpDigGrab_Async(res, digitizer, camera, destination, count, options, sync, phase);
    default:
        return 0;
    }
}

void mpDigLutGet(MP_RESOURCE_ST* res, _MP_BUF_ST* digitizer, _MP_BUF_ST* camera, _MP_BUF_ST* lut, int32_t bandMask,
                 int32_t start, int32_t count)
{
    // Only the standard family reads the LUT; the asynchronous call gets the resource alone.
    ByFamily(
        res, [&] { mpDigLutGet_Std(res, digitizer, camera, lut, bandMask, start, count); },
        [&] { mpDigLutGet_Async(res); });
}

int32_t mpDigLutSet(MP_RESOURCE_ST* res, _MP_BUF_ST* digitizer, _MP_BUF_ST* camera, _MP_BUF_ST* lut,
                    int32_t bandMask, int32_t start, int32_t count, int32_t mode)
{
    ByFamily(
        res, [&] { mpDigLutSet_Std(res, digitizer, camera, lut, bandMask, start, count, mode); },
        [&] { mpDigLutSet_Async(res); });
    // The result is 0 whatever the family or outcome, so a failed set cannot be seen from this
    // value.
    return 0;
}

uint32_t mpDigSerAccess(MP_RESOURCE_ST* res, uint32_t operation, uint32_t channel, uint32_t data, uint32_t reg)
{
    switch (ForGrabModule(res)) {
    case kGrabModuleStd:
        return mpDigSerAccess_Std(res, operation, channel, data, reg);
    case kGrabModuleAsync:
        return mpDigSerAccess_Async(res, operation, channel, data, reg);
    default:
        // With no module the register argument comes back unchanged as the result.
        return reg;
    }
}

// Unpacks a double that carries packed bits: the type's bits 8-11 give the operation, bits 16-31
// of the low word give the channel, its low byte gives the register, and the high word gives the
// data.
uint32_t mpDigSerAccessOfDevControl(MP_RESOURCE_ST* res, uint32_t type, double value)
{
    uint64_t bits = 0;
    // memcpy takes the raw bit pattern; a cast would convert the number instead. For example, bits
    // 0x0000001200340056 give channel 0x34, register 0x56 and data 0x12.
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t low = static_cast<uint32_t>(bits);
    const uint32_t high = static_cast<uint32_t>(bits >> 32);
    return mpDigSerAccess(res, type & 0xF00, low >> 16, high, low & 0xFF);
}

// ---- grab events and halt ----------------------------------------------------------------

int mpPrvGrabFamilyOfNode(uint32_t node)
{
    // Maps the module-family constants onto the grab-family constants used by the handler table.
    switch (ForGrabModuleOfNode(node)) {
    case kGrabModuleStd:
        return kGrabFamilyStd;
    case kGrabModuleAsync:
        return kGrabFamilyAsync;
    default:
        return kGrabFamilyNone;
    }
}

void mpPrvHalt(MP_THREAD_ST* thread, int32_t mode)
{
    // A null thread is ignored.
    if (!thread) return;
    // The halt follows the family of the thread's node, and a node without a module has nothing to
    // halt.
    switch (ForGrabModuleOfNode(thread->node)) {
    case kGrabModuleStd:
        mpPrvHalt_Std(thread, mode);
        break;
    case kGrabModuleAsync:
        mpPrvHalt_Async(thread, mode);
        break;
    default:
        break;
    }
}

// The node-to-family lookup is registered first. Each family then gets its own pair of start- and
// end-of-grab handlers, and the halt hook is set before the grab requests are wired.
void mpPrvWireGrabModules()
{
    mpPrvSetGrabFamilyOf(mpPrvGrabFamilyOfNode);
    MpGrabFamilyHandlers standard;
    standard.startOfGrab = mpPrvUpdateSoG_Std;
    standard.endOfGrab = mpPrvUpdateEoG_Std;
    mpPrvSetGrabFamily(kGrabFamilyStd, standard);
    MpGrabFamilyHandlers events;
    events.startOfGrab = mpPrvUpdateSoG_Async;
    events.endOfGrab = mpPrvUpdateEoG_Async;
    mpPrvSetGrabFamily(kGrabFamilyAsync, events);
    mp_server_set_prv_halt(mpPrvHalt);
    mpPrvWireGrabRequests();
}
