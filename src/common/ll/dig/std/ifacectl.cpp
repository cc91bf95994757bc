// Interface, interrupt, DIM, description, user-clock, grab-disable and pixel-clock controls.
#include "ifacectl.h"

#include "analog.h"
#include "ctrlcontext.h"
#include "frontdev.h"
#include "pll.h"
#include "regaccess.h"
#include "serialchips.h"
#include "hwlock.h"
#include "nodeopen.h"

using namespace cam0;

namespace {

// The clock delay is the four-bit field at bit 0 of DIG_DLYLN, in the same {register, bit, width}
// form that DimOutput uses for its one-bit fields.
constexpr MpDigField kDelayLine{DIG_DLYLN, 0, 4};
// Any nonzero input-mode write stores this value in INFO_INPUT, and any nonzero slot reads back as
// 1.0, so writing 2.5 stores 4 and reads back 1.0.
constexpr uint32_t kInputDigital = 4;
constexpr double kUserClockSettle = 0.01;

// Mode 0 writes bit `bit` of DIMREG0 and mode 1 reads it; other modes do nothing and return 0.
// With a camera only the record field changes. Without a camera and without a DIM, a read gives
// 0.0 and a write is dropped.
int DimOutput(_MP_CAM_ST_0* camera, uint32_t bit, double* value, int32_t mode)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    const MpDigField field{DIMREG0, bit, 1};
    if (camera) return mpPrvFieldControl(camera, field, value, mode);
    if (!mp_dig_dim_present(nullptr)) {
        if (mode == 1) *value = 0.0;
        return 0;
    }
    if (mode == 1) return mpPrvFieldControl(nullptr, field, value, 1);
    // DIG_DICTL is read before the DIM update and written back after it, so the update leaves the
    // low 16 bits of DICTL as they were.
    const uint32_t dictl = mpPrvDigGet(nullptr, DIG_DICTL) & 0xFFFF;
    // Only the lowest bit of the integer value counts: 3.0 sets the bit and 2.0 clears it.
    const uint32_t on = (static_cast<uint32_t>(mpPrvToInt(*value)) & 1u) << bit;
    mpPrvDigPut(nullptr, DIMREG0, 1u << bit, on, false);
    // Only the low byte of DIMREG0 goes to the DIM, so all five output bits (3 to 7) are sent
    // together.
    mp_dig_set_dimreg(mpPrvDigGet(nullptr, DIMREG0) & 0xFF);
    mpPrvDigPut(nullptr, DIG_DICTL, 0xFFFF, dictl);
    return 0;
}

// Reads (mode 1) or writes (mode 0) a camera-record slot directly, with no hardware access. A null
// camera gives -1; a null value or another mode does nothing and returns 0.
int InfoField(_MP_CAM_ST_0* camera, uint32_t slot, double* value, int32_t mode)
{
    if (!camera) return -1;
    if (mode == 0 && value) {
        CamSlotAt(camera, slot)->value = static_cast<uint32_t>(mpPrvToInt(*value));
    } else if (mode == 1 && value) {
        *value = static_cast<double>(CamSlotAt(camera, slot)->value);
    }
    return 0;
}

// One pulse of the grab-disable bit of an Orlo of the control's node.  A value other than
// exactly 1.0 only takes and releases the Orlo.
void GrabDisable(uint32_t orlo, const double* value)
{
    // The node's own Orlo lock record: its word names the lock's task semaphore.
    const uint32_t node = mpPrvCtrlNode();
    // When the node has no record or no nodeState, SetToOrlo gets a local zero word as its token.
    uint32_t local = 0;
    uint32_t* token = &local;
    if (_NODE_MAIN_RESOURCE_ST* record = mp_core_node_record(node))
        if (record->nodeState) token = reinterpret_cast<uint32_t*>(&record->nodeState->protectSema);
    // The Orlo is taken before the shadow is touched and released on every path, including when no
    // pulse is sent.
    SetToOrlo(node, orlo, token);
    HwRegCtrl_ST* c = HwRegCtrl;
    // Only exactly 1.0 pulses, and only when the control block and its shadow exist.
    if (value && *value == 1.0 && c && c->shadow) {
        auto* slot = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(c->shadow + kOrloGrabDisable));
        slot[0] |= kDigGrabDisableBit;
        // As in CopyToShadow, the flag word loses kShadowWritten and kShadowListMode before each
        // SetShInHw.
        slot[1] &= ~(kShadowWritten | kShadowListMode);
        SetShInHw(slot);
        // The second send clears the bit again, so the register gets a set-then-clear pulse and
        // ends with the bit clear.
        slot[0] &= ~kDigGrabDisableBit;
        slot[1] &= ~(kShadowWritten | kShadowListMode);
        SetShInHw(slot);
    }
    ReleaseAccessOrlo();
}

} // namespace

// Defines one control function for each entry of MP_DIG_IFACE_FIELDS through MP_DIG_DEFINE_FIELD.
MP_DIG_IFACE_FIELDS(MP_DIG_DEFINE_FIELD)

int mp_dig_clock_delay(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    // A write of zero or less, such as 0.0, leaves the delay line unchanged and returns 0; reads
    // and positive writes go to the field.
    if (mode == 0 && value && mpPrvToInt(*value) <= 0) return 0;
    return mpPrvFieldControl(camera, kDelayLine, value, mode);
}

// Each DIM output control is DimOutput on a fixed DIMREG0 bit: 7, 6, 5, 4 and 3, in this order.
int mp_dig_dim_alf422ou(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode) { return DimOutput(camera, 7, value, mode); }
int mp_dig_dim_blu422ou(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode) { return DimOutput(camera, 6, value, mode); }
int mp_dig_dim_grn422ou(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode) { return DimOutput(camera, 5, value, mode); }
int mp_dig_dim_red422ou(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode) { return DimOutput(camera, 4, value, mode); }
int mp_dig_dim_dimsynsl(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode) { return DimOutput(camera, 3, value, mode); }

// Each info control is InfoField on its slot, so it only reads or writes the camera record.
#define MP_DIG_DEFINE_INFO(type, name, slot)                              \
    int name(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)  \
    {                                                                     \
        return InfoField(camera, slot, value, mode);                      \
    }
MP_DIG_INFO_FIELDS(MP_DIG_DEFINE_INFO)

int mp_dig_user_clock(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    if (mode == 1) {
        *value = static_cast<double>(mpPrvDigGet(camera, INFO_USRCLK0));
        return 0;
    }
    // With a camera, only the record slot takes the frequency; the synthesizer is not programmed.
    const int32_t hz = mpPrvToInt(*value);
    if (camera) {
        CamSlotAt(camera, INFO_USRCLK0)->value = static_cast<uint32_t>(hz);
        return 0;
    }
    // The synthesizer is given kHz, truncated: 25,000,999 gives 25000.
    const uint32_t word = mp_dig_calc_icd2061(0, static_cast<uint32_t>(hz / 1000), 0);
    // Mend: a clock the synthesizer cannot make is refused, not kept in the shadow as if it ran.
    if (word == 0) return -1;
    // Both slots are written with false, so nothing is sent; mp_dig_set_icd2061 then programs the
    // chip itself, and the settle wait follows.
    mpPrvDigPut(nullptr, INFO_USRCLK0, 0xFFFFFFFFu, static_cast<uint32_t>(hz), false);
    mpPrvDigPut(nullptr, kUsrClkWordSlot, 0xFFFFFFFFu, word, false);
    mp_dig_set_icd2061(word);
    mp_time_sleep(kUserClockSettle);
    return 0;
}

int mp_dig_display_grabadis(_MP_CAM_ST_0*, int32_t, double* value, int32_t)
{
    // The display control pulses Orlo 1 and the primary control pulses Orlo 0; both ignore the
    // mode and always return 0.
    GrabDisable(1, value);
    return 0;
}

int mp_dig_primary_grabadis(_MP_CAM_ST_0*, int32_t, double* value, int32_t)
{
    GrabDisable(0, value);
    return 0;
}

int mp_dig_pixel_clock(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    // A null value gives -1 for a read or write and 0 for any other mode. A write without a camera
    // does nothing.
    if (!value) return mode == 0 || mode == 1 ? -1 : 0;
    if (mode == 1) {
        *value = static_cast<double>(mpPrvDigGet(camera, INFO_PIXCLK));
    } else if (mode == 0 && camera) {
        CamSlotAt(camera, INFO_PIXCLK)->value = static_cast<uint32_t>(mpPrvToInt(*value));
    }
    return 0;
}

int mp_dig_input_mode(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    if (!camera) return -1;
    if (mode == 0 && value) {
        CamSlotAt(camera, INFO_INPUT)->value = *value != 0.0 ? kInputDigital : 0;
    } else if (mode == 1 && value) {
        *value = CamSlotAt(camera, INFO_INPUT)->value != 0 ? 1.0 : 0.0;
    }
    return 0;
}
