// The context of the running control.
#include "ctrlcontext.h"

#include "bufchild.h"
#include "bufid.h"
#include "digitizers.h"
#include "nodelist.h"
#include "regaccess.h"
#include "reqres.h"
#include "w32fiber.h"

using namespace cam0;

namespace {

// The open scopes of this thread, innermost first, each marked with the fiber it runs on.
// The node's tasks are fibers of one thread and interleave wherever one yields, so the
// context is looked up per fiber: one task's control never sees another's.
thread_local MpCtrlScope* t_scopes = nullptr;

const MpCtrlScope* Current()
{
    void* const fiber = GetCurrentFiber();
    for (const MpCtrlScope* s = t_scopes; s; s = s->next_)
        if (s->fiber_ == fiber) return s;
    return nullptr;
}

}  // namespace

MpCtrlScope::MpCtrlScope(MP_RESOURCE_ST* res, _MP_BUF_ST* digitizer)
    : res_(res), digitizer_(digitizer), fiber_(GetCurrentFiber()), next_(t_scopes)
{
    if (next_) next_->prev_ = this;
    t_scopes = this;
}

MpCtrlScope::~MpCtrlScope()
{
    if (prev_) prev_->next_ = next_;
    else t_scopes = next_;
    if (next_) next_->prev_ = prev_;
}

MP_RESOURCE_ST* mpPrvCtrlResource()
{
    const MpCtrlScope* s = Current();
    return s ? s->res_ : nullptr;
}

uint32_t mpPrvCtrlNode()
{
    if (const MP_RESOURCE_ST* res = mpPrvCtrlResource()) return res->node & 0xFF;
    if (const uint32_t node = mp_sys_this_node_id()) return node & 0xFF;
    return HwRegCtrl ? HwRegCtrl->node & 0xFF : 0;
}

_MP_CAM_ST_0* mpPrvCtrlLiveCamera()
{
    const MpCtrlScope* s = Current();
    _MP_BUF_ST* digitizer = s ? s->digitizer_ : nullptr;
    if (!digitizer && s && s->res_) digitizer = mp_sys_alloc_dig(s->res_, -1, -1);
    if (!digitizer || !mp_buf_valid(digitizer, kBufKindDigitizer)) return nullptr;
    const auto* words = static_cast<const uint32_t*>(mp_buf_address_band_internal(digitizer, 0));
    if (!words || words[kDigWordCamera] == 0) return nullptr;
    _MP_BUF_ST* camera = mp_buf_pointer(words[kDigWordCamera]);
    if (reinterpret_cast<uintptr_t>(camera) < kPredefEntries || !mp_buf_valid(camera, kBufKindCamera)) return nullptr;
    int32_t moduleType = 0;
    mp_buf_get_field(camera, kCamModuleTypeField, &moduleType);
    if (moduleType != 1 && moduleType != 2 && moduleType != 34) return nullptr;
    if (camera->sizeX * camera->sizeY < static_cast<int32_t>(kRecordBytes)) return nullptr;
    return static_cast<_MP_CAM_ST_0*>(mp_buf_address_band_internal(camera, 0));
}
