// Analog front end: gain and filter fields of DIG_ANACTL, the level and reference DACs
// behind the two serial DAC8800s, the sample-mode and clock-phase code in DIG_GRABCTL, and
// the channel mapping that the load sequence and the grab share.
#include "analog.h"

#include "camrec.h"
#include "regaccess.h"
#include "serialchips.h"

#include <cmath>
#include <cstring>

using namespace cam0;

namespace {

// Flag bits in a live slot's second word; mpPrvDigPut clears them on every live write, whether or
// not the hardware write follows.
constexpr uint32_t kFlagBits = kShadowWritten | kShadowListMode;

// Channel index 0 red, 1 green, 2 blue, 3 alpha; bit 16 + index in a mask.
constexpr uint32_t ChannelBit(int c) { return kChanRed << c; }
// Gain field shift and filter bit in DIG_ANACTL.
constexpr uint32_t kGainShift[4] = {2, 4, 6, 0};
// Alpha (index 3) has the lowest fields, gain bits 0-1 and filter bit 8; red, green and blue
// follow upward in 2-bit gain steps and 1-bit filter steps.
constexpr uint32_t kFilterBit[4] = {9, 10, 11, 8};
// DAC register of a channel: the coarse level on the first DAC and the reference on the
// second are registers 1 red, 2 green, 3 blue, 0 alpha; the fine level is 4 above.
constexpr int32_t DacRegister(int c) { return (c + 1) & 3; }
// Slots of one kind are 8 apart in register order. Red (c 0, register 1) sits 8 above the alpha
// slot, and alpha (c 3, register 0) sits on it.
constexpr uint32_t CoarseSlot(int c) { return DAC8800LVL_ALPHAC + 8 * DacRegister(c); }
constexpr uint32_t FineSlot(int c) { return DAC8800LVL_ALPHAF + 8 * DacRegister(c); }
constexpr uint32_t RefSlot(int c) { return DAC8800REF_ALPHAR + 8 * DacRegister(c); }
// Unlike the DAC slots, the white percentages go in channel order: red at WHITE_REF_RED and each
// next channel 8 above.
constexpr uint32_t WhitePercentSlot(int c) { return WHITE_REF_RED + 8 * c; }
// The black reference is register 4 of the second DAC, above the four channel references in
// registers 0-3.
constexpr int32_t kNrefRegister = 4;

constexpr uint32_t kSampleCodeShift = 8;   // DIG_GRABCTL bits 8-11
constexpr uint32_t kSampleCodeMask = 0xF00;
constexpr uint32_t kSyncShift = 4;         // DIG_GRABCTL bits 4-5
constexpr uint32_t kSyncMask = 0x30;
constexpr uint32_t kMiscPercentRefs = 0x2;  // INFO_MISC bit 1
// mp_dig_sync_channel compares this value exactly to mean "sync follows the grab channel" rather
// than a channel mask.
constexpr double kSyncFollowsGrab = 16777216.0;

uint32_t Info(_MP_CAM_ST_0* camera, uint32_t offset) { return CamSlotAt(camera, offset)->value; }
void SetInfo(_MP_CAM_ST_0* camera, uint32_t offset, uint32_t value) { CamSlotAt(camera, offset)->value = value; }

// Returns the lowest channel whose bit is set in the mask, so red wins over the others, or -1 when
// bits 16-19 are all clear.
int FirstChannel(uint32_t mask)
{
    for (int c = 0; c < 4; ++c)
        if (mask & ChannelBit(c)) return c;
    return -1;
}

// Total tap count as the product of the four tap fields; any field at 0 makes it 0.
uint32_t Taps(_MP_CAM_ST_0* camera)
{
    return Info(camera, INFO_XTAPSPERCH) * Info(camera, INFO_YTAPSPERCH) * Info(camera, INFO_XTAPSPERCHADJ) *
           Info(camera, INFO_YTAPSPERCHADJ);
}

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Sample mode of a sample-mode and clock-phase code.
uint32_t SampleModeOfCode(uint32_t code)
{
    // Codes 12-15 are mode 0, 4-7 are mode 3, and 0, 1, 8, 9 are mode 1. The rest (2, 3, 10, 11)
    // are mode 2. The codes that mp_dig_sample_mode writes (12, 8, 2, 4) map back to modes 0-3.
    if (code >= 12) return 0;
    if (code >= 4 && code <= 7) return 3;
    if (code == 0 || code == 1 || code == 8 || code == 9) return 1;
    return 2;
}

// The record's sample mode, or the one the live code gives.
uint32_t SampleMode(_MP_CAM_ST_0* camera)
{
    // With a record, the stored mode is used even if the code in its DIG_GRABCTL differs. Live,
    // the mode comes from bits 8-11; for example, code 4 gives mode 3.
    if (camera) return Info(camera, INFO_SAMPLEMODE);
    return SampleModeOfCode((mpPrvDigGet(nullptr, DIG_GRABCTL) & kSampleCodeMask) >> kSampleCodeShift);
}

// True only for logical access in sample mode 3. Callers then rebuild green, blue and alpha from
// red through mp_dig_adjust_level_10bit.
bool TenBitLogical(_MP_CAM_ST_0* camera, bool physical) { return !physical && SampleMode(camera) == 3; }

// A DAC value into its slot; on the live path the slot's flags are cleared and the DAC
// written through its serial lines.
void SetLevelDac(_MP_CAM_ST_0* camera, uint32_t slot, int32_t reg, uint32_t value)
{
    // Mask 0xFFFF keeps the slot's upper half, and write=false skips the shadow's hardware write.
    // Only the value's low byte reaches the chip, while the slot keeps all 16 bits.
    mpPrvDigPut(camera, slot, 0xFFFF, value, false);
    if (!camera) mp_dig_set_dac1_reg(static_cast<uint8_t>(value), reg);
}

// Same as SetLevelDac, but for the second DAC that holds the four channel references and the black
// reference.
void SetRefDac(_MP_CAM_ST_0* camera, uint32_t slot, int32_t reg, uint32_t value)
{
    mpPrvDigPut(camera, slot, 0xFFFF, value, false);
    if (!camera) mp_dig_set_dac2_reg(static_cast<uint8_t>(value), reg);
}

// DAC value of a reference given in percent with a record: the percent itself when the
// load sequence works in percent, else the share between the black reference and the
// channel's reference that the camera file gave.
int32_t PercentToDac(_MP_CAM_ST_0* camera, double percent, uint32_t channelRefSlot)
{
    // Without a record, the percent is scaled to the 0-255 range: 40 percent gives 102, plus the
    // 0.5 added before mpPrvToInt.
    if (!camera) return mpPrvToInt(percent * 255 * 0.01 + 0.5);
    if (Info(camera, INFO_MISC) & kMiscPercentRefs) return mpPrvToInt(percent);
    // The file values are read as signed, so the interpolation runs from NREF at 0 percent to the
    // channel reference at 100. With r 200 and n 40, 50 percent gives 160 * 0.5 + 40 = 120, plus
    // the added 0.5.
    const double r = static_cast<int32_t>(mpPrvDigFile(camera, channelRefSlot));
    const double n = static_cast<int32_t>(mpPrvDigFile(camera, DAC8800REF_NREF));
    return mpPrvToInt((r - n) * percent * 0.01 + n + 0.5);
}

// Rounds a width up to the next whole byte, capped at 32: 10 gives 16, 0 gives 8 and 40 gives 32.
uint32_t RoundedWidth(uint32_t bits)
{
    if (bits <= 8) return 8;
    if (bits <= 16) return 16;
    if (bits <= 24) return 24;
    return 32;
}

// Coarse and fine levels share this path. Mode 1 reads and mode 0 writes; any other mode returns 0
// and does nothing, and a null value returns -1.
int LevelControl(_MP_CAM_ST_0* camera, int32_t type, double* value, int32_t mode, bool fine)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    uint32_t mask;
    bool physical;
    if (mp_dig_get_chan_mode(camera, type, &mask, &physical) != 0) return -1;
    if (mode == 1) {
        const int c = FirstChannel(mask);
        if (c < 0) return -1;
        *value = mpPrvDigGet(camera, fine ? FineSlot(c) : CoarseSlot(c)) & 0xFFFF;
        return 0;
    }
    const bool derive = TenBitLogical(camera, physical);
    // In ten-bit logical mode only red is written; green, blue and alpha are computed from it
    // after the loop.
    if (derive) mask = kChanRed;  // the other channels follow red
    const bool restore = mpPrvIsDefault(*value);
    // A default value means "restore the camera file's level", which live registers have no copy
    // of.
    if (restore && !camera) return -1;
    // The level is clamped before the loop, so 300 writes 255 and -5 writes 0 to every selected
    // channel.
    const uint32_t level = static_cast<uint32_t>(Clamp255(mpPrvToInt(*value)));
    for (int c = 0; c < 4; ++c) {
        if (!(mask & ChannelBit(c))) continue;
        const uint32_t slot = fine ? FineSlot(c) : CoarseSlot(c);
        // Fine registers are 4 above the coarse ones on the same DAC. On restore, each channel
        // gets its own file value rather than one shared level.
        SetLevelDac(camera, slot, DacRegister(c) + (fine ? 4 : 0), restore ? mpPrvDigFile(camera, slot) : level);
    }
    if (derive) mp_dig_adjust_level_10bit(camera);
    return 0;
}

} // namespace

// Reads a record's slot, or word 0 of the live slot. An unknown live offset reads as 0.
uint32_t mpPrvDigGet(_MP_CAM_ST_0* camera, uint32_t offset)
{
    if (camera) return CamSlotAt(camera, offset)->value;
    const uint32_t* slot = mpPrvExtSlot(offset);
    return slot ? slot[0] : 0;
}

// Only the bits in mask change. For example, value 0x1234, mask 0xFF00 and bits 0x5600 give
// 0x5634. On a record nothing else happens.
void mpPrvDigPut(_MP_CAM_ST_0* camera, uint32_t offset, uint32_t mask, uint32_t bits, bool write)
{
    if (camera) {
        CamSlot* slot = CamSlotAt(camera, offset);
        slot->value = (slot->value & ~mask) | (bits & mask);
        return;
    }
    uint32_t* slot = mpPrvExtSlot(offset);
    if (!slot) return;
    slot[0] = (slot[0] & ~mask) | (bits & mask);
    // A live write clears the slot's flag bits. The slot is then pushed to hardware only when
    // write is set.
    slot[1] &= ~kFlagBits;
    if (write) SetExtShInHw(slot);
}

// File value from the record; live there is none, so 0 is returned.
uint32_t mpPrvDigFile(_MP_CAM_ST_0* camera, uint32_t offset) { return camera ? CamSlotAt(camera, offset)->file : 0; }

// ---- channel mapping ------------------------------------------------------------------------

int mp_dig_get_chan_mode(_MP_CAM_ST_0* camera, int32_t type, uint32_t* mask, bool* physical)
{
    // Bits 16-23 of type select channels and kChanPhysical marks physical access. With no channel
    // bits, the record's INFO_CHANNEL is used, and live access then fails.
    const uint32_t word = static_cast<uint32_t>(type);
    uint32_t m = word & 0xFF0000;
    *physical = (word & kChanPhysical) != 0;
    if (m == 0) {
        if (!camera) return -1;
        m = Info(camera, INFO_CHANNEL);
    }
    // Logical masks on a record pass through the analog mapping whatever the input type; live
    // masks and physical masks are used as given.
    if (camera && !*physical) m = mp_dig_map_analog_channel(camera, m);
    *mask = m;
    return 0;
}

// Logical bits per physical pixel. Widths above 8 are first rounded to a whole byte: 10 bits over
// 2 pixels gives 16 / 2 = 8, and 8 bits over 2 gives 4. Pixel counts of 0 or 1 leave the width as
// is.
uint32_t mp_dig_chan_phys_width(_MP_CAM_ST_0* camera)
{
    const uint32_t logical = Info(camera, INFO_BITSPERLOGCH);
    const uint32_t pixels = Info(camera, INFO_TIMEMULTIPIX);
    if (pixels < 2) return logical;
    return (logical <= 8 ? logical : RoundedWidth(logical)) / pixels;
}

// Live, every bit is returned. Red spreads over the physical channels that carry its taps: in
// sample modes 2 and 3, or with 4 or more taps, it becomes kChanMask alone.
uint32_t mp_dig_map_analog_channel(_MP_CAM_ST_0* camera, uint32_t mask)
{
    if (!camera) return 0xFFFFFFFFu;
    const uint32_t s = Info(camera, INFO_SAMPLEMODE);
    const uint32_t t = Taps(camera);
    uint32_t out = 0;
    if (mask & kChanRed) {
        if (s == 2 || s == 3 || t >= 4) return kChanMask;
        // In mode 1, or with 3 taps: 1 tap gives 0x50000 (channels 0 and 2), 2 taps give all four,
        // 3 taps give 0x70000 and 0 taps give none. In mode 0, 2 taps give red and green and 1 tap
        // gives red.
        if (s == 1 || t == 3)
            out |= t == 1 ? 0x50000 : t == 2 ? 0xF0000 : t == 3 ? 0x70000 : 0;
        else
            out |= t == 2 ? 0x30000 : t == 1 ? 0x10000 : 0;
    }
    // Green stays green only with one tap, and gains alpha in mode 1. Mode 0 with two taps moves
    // it to blue and alpha; any other case drops it. Blue and alpha always map to themselves.
    if (mask & kChanGreen) {
        if (t == 1) {
            out |= kChanGreen;
            if (s == 1) out |= kChanAlpha;
        } else if (t == 2 && s == 0) {
            out |= kChanBlue | kChanAlpha;
        }
    }
    if (mask & kChanBlue) out |= kChanBlue;
    if (mask & kChanAlpha) out |= kChanAlpha;
    return out;
}

// Live, every bit is returned. With packed pixels, only the exact masks 0x70000 and 0x30000 map,
// to 0xF0000 and 0x70000; every other mask maps to 0.
uint32_t mp_dig_map_digital_channel(_MP_CAM_ST_0* camera, uint32_t mask)
{
    if (!camera) return 0xFFFFFFFFu;
    if (Info(camera, INFO_PACKEDPIXELS) == 1) {
        const uint32_t m = mask & kChanMask;
        return m == 0x70000 ? 0xF0000 : m == 0x30000 ? 0x70000 : 0;
    }
    const uint32_t w = RoundedWidth(mp_dig_chan_phys_width(camera));
    const uint32_t a = Info(camera, INFO_XTAPSPERCH) * Info(camera, INFO_YTAPSPERCH);
    const uint32_t b = Info(camera, INFO_XTAPSPERCHADJ) * Info(camera, INFO_YTAPSPERCHADJ);
    // n is the bytes per pixel times all taps. Red takes one more channel for each byte or tap: 16
    // bits with one tap gives n 2, so 0x30000. 8 bits with 2 by 2 taps gives n 4, so 0xF0000.
    const uint32_t n = (w / 8) * a * b;
    uint32_t out = 0;
    if (mask & kChanRed) {
        out |= 0x10000;
        if (w > 8 || n >= 2) out |= 0x30000;
        if (w > 16 || n >= 3) out |= 0x70000;
        if (w > 24 || n >= 4) out |= 0x80000;
    }
    // Green stays green only at one byte with single taps. At 8 bits it moves to blue and alpha
    // only when a or b is 2; wider widths always move it there.
    if (mask & kChanGreen) {
        if (w == 8 && a == 1 && b == 1)
            out |= kChanGreen;
        else if (!(w == 8 && a != 2 && b != 2))
            out |= kChanBlue | kChanAlpha;
    }
    if (mask & kChanBlue) out |= kChanBlue;
    if (mask & kChanAlpha) out |= kChanAlpha;
    return out;
}

// Physical sync input of a logical mask: the first mapped channel, with red giving 1, green 2 and
// blue 3, and alpha or an empty mask giving 0. Live, the map returns all bits, so the result is 1.
uint32_t mp_dig_map_sync_log_to_phys(_MP_CAM_ST_0* camera, uint32_t mask)
{
    const int c = FirstChannel(mp_dig_map_analog_channel(camera, mask) & kChanMask);
    return c >= 0 && c <= 2 ? static_cast<uint32_t>(c) + 1 : 0;
}

// Inverse of mp_dig_map_sync_log_to_phys for the record's mode and taps. Live counts as mode 0
// with one tap. For example, in mode 0 with one tap, input 0 gives alpha, 3 gives blue and 2 gives
// green; input 1 and unknown inputs give red.
uint32_t mp_dig_map_sync_phys_to_log(_MP_CAM_ST_0* camera, uint32_t input)
{
    const uint32_t s = camera ? Info(camera, INFO_SAMPLEMODE) : 0;
    const uint32_t t = camera ? Taps(camera) : 1;
    switch (input) {
    case 0:
        if (s == 0 && t == 1) return kChanAlpha;
        if ((s == 0 && t == 2) || (s == 1 && t == 1)) return kChanGreen;
        return kChanRed;
    case 2: return (s <= 1 && t == 1) ? kChanGreen : kChanRed;
    case 3:
        if (s == 0 && t == 1) return kChanBlue;
        if (s == 0 && t == 2) return kChanGreen;
        return kChanRed;
    default: return kChanRed;
    }
}

// Channels a grab can use, as a mask; a record is required. Digital 8-bit inputs and analog mode 0
// give all four channels with one tap, red and green with two, else red. Digital inputs of 9-16
// bits give red and green, and analog mode 1 with one tap gives the same. Everything else gives
// red alone.
uint32_t mp_dig_channel_extend(_MP_CAM_ST_0* camera)
{
    const uint32_t s = Info(camera, INFO_SAMPLEMODE);
    const uint32_t t = Taps(camera);
    const bool digital = Info(camera, INFO_INPUT) != 0;
    const uint32_t w = digital ? mp_dig_chan_phys_width(camera) : 0;
    if ((digital && w == 8) || (!digital && s == 0)) return t == 1 ? 0xF0000 : t == 2 ? 0x30000 : 0x10000;
    if (digital) return (w > 8 && w <= 16) ? 0x30000 : 0x10000;
    if (s == 1) return t == 1 ? 0x30000 : 0x10000;
    return 0x10000;
}

int mp_dig_nbr_chan(_MP_CAM_ST_0* camera, uint32_t mask)
{
    // Only a record can replace the default with its channel. Live, the default word's own channel
    // bits are counted.
    if (mask == static_cast<uint32_t>(kDigDefault) && camera) mask = Info(camera, INFO_CHANNEL);
    return __builtin_popcount(mask & kChanMask);
}

// Rebuilds green, blue and alpha levels from red. Each channel sits c quarters of the span d
// between red's reference and NREF above red's level. For example, references 200 and 40 give d =
// 160 / 255, about 0.627, so green sits about 0.157 above red.
void mp_dig_adjust_level_10bit(_MP_CAM_ST_0* camera)
{
    auto reg = [camera](uint32_t slot) { return static_cast<double>(mpPrvDigGet(camera, slot) & 0xFFFF); };
    const double d = (reg(DAC8800REF_REDR) - reg(DAC8800REF_NREF)) / 255;
    // Red's level combines coarse steps of 2.5/256 and fine steps of 0.1563/256.
    const double l = (reg(DAC8800LVL_REDF) * 0.1563 + reg(DAC8800LVL_REDC) * 2.5) / 256;
    const double levels[4] = {l, l + d / 4, l + d / 2, l + 3 * d / 4};
    for (int c = 1; c < 4; ++c) {
        // Coarse inverts the 2.5/256 step (times 0.4). Fine takes what coarse leaves and divides
        // by the 0.1563/256 step, since 6.3979... is the reciprocal of 0.1563.
        const int32_t coarse = mpPrvToInt(levels[c] * 256 * 0.4);
        const int32_t fine = mpPrvToInt((levels[c] - coarse * 2.5 / 256) * 256 * 6.397952655150352);
        // Mend: a level below 0 (black reference above white) gives 0, not a wrapped value near the DAC's top.
        SetLevelDac(camera, CoarseSlot(c), DacRegister(c), static_cast<uint32_t>(Clamp255(coarse)));
        SetLevelDac(camera, FineSlot(c), DacRegister(c) + 4, static_cast<uint32_t>(Clamp255(fine)));
    }
}

// ---- controls -------------------------------------------------------------------------------

int mp_dig_gain(_MP_CAM_ST_0* camera, int32_t type, double* value, int32_t mode)
{
    // Mode 0 writes and mode 1 reads; other modes return 0 without effect. The low 16 bits of type
    // pick percent (IM_DIG_GAIN) or raw codes 0-3.
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    uint32_t mask;
    bool physical;
    if (mp_dig_get_chan_mode(camera, type, &mask, &physical) != 0) return -1;
    const bool percent = (type & 0xFFFF) == IM_DIG_GAIN;
    if (mode == 1) {
        const int c = FirstChannel(mask);
        if (c < 0) return -1;
        const uint32_t code = (mpPrvDigGet(camera, DIG_ANACTL) >> kGainShift[c]) & 3;
        *value = percent ? 25.0 * (code + 1) : code;
        return 0;
    }
    const bool restore = mpPrvIsDefault(*value);
    uint32_t code = 0;
    if (restore) {
        // Live, a default percent fails, while a default code falls through with code 0 and clears
        // the selected fields.
        if (!camera && percent) return -1;
        // A code (type 0) ignores the default on a record; on the live registers it is code 0.
        if (camera && !percent) return 0;
    } else if (percent) {
        // Percent values fall into quarters: 30 gives code 1, 100 gives 3, and anything at or
        // below 25, negatives included, gives 0.
        code = *value <= 25 ? 0 : *value <= 50 ? 1 : *value <= 75 ? 2 : 3;
    } else {
        const int32_t v = mpPrvToInt(*value);
        if (v < 0 || v > 3) return 0;  // not a gain code: ignored
        code = static_cast<uint32_t>(v);
    }
    const uint32_t file = mpPrvDigFile(camera, DIG_ANACTL);
    uint32_t fields = 0, bits = 0;
    for (int c = 0; c < 4; ++c) {
        if (!(mask & ChannelBit(c))) continue;
        const uint32_t field = 3u << kGainShift[c];
        fields |= field;
        // A restore on a record copies each selected field from the file word; otherwise every
        // selected field gets the same code.
        bits |= restore && camera ? file & field : code << kGainShift[c];
    }
    // All selected fields change in one masked write; an empty mask writes nothing.
    if (fields) mpPrvDigPut(camera, DIG_ANACTL, fields, bits);
    return 0;
}

int mp_dig_filters(_MP_CAM_ST_0* camera, int32_t type, double* value, int32_t mode)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    uint32_t mask;
    bool physical;
    if (mp_dig_get_chan_mode(camera, type, &mask, &physical) != 0) return -1;
    if (mode == 1) {
        const int c = FirstChannel(mask);
        if (c < 0) return -1;
        *value = (mpPrvDigGet(camera, DIG_ANACTL) >> kFilterBit[c]) & 1;
        return 0;
    }
    // Only the low bit of the integer counts: 2 turns the filters off and 3 turns them on.
    const uint32_t on = static_cast<uint32_t>(mpPrvToInt(*value)) & 1;
    uint32_t fields = 0;
    for (int c = 0; c < 4; ++c)
        if (mask & ChannelBit(c)) fields |= 1u << kFilterBit[c];
    if (fields) mpPrvDigPut(camera, DIG_ANACTL, fields, on ? fields : 0);
    return 0;
}

int mp_dig_ref_white(_MP_CAM_ST_0* camera, int32_t type, double* value, int32_t mode)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    uint32_t mask;
    bool physical;
    if (mp_dig_get_chan_mode(camera, type, &mask, &physical) != 0) return -1;
    const bool percent = (type & 0xFFFF) == IM_DIG_REF_WHITE;
    // The first selected channel supplies the reported value and the file reference used for
    // percent conversion.
    const int first = FirstChannel(mask);
    if (mode == 1) {
        if (first < 0) return -1;
        // A record reports its stored percent, even for the DAC type. Live, the reference DAC is
        // read and shown as a percent, so 128 reads as about 50.2.
        if (camera) {
            *value = static_cast<int32_t>(Info(camera, WhitePercentSlot(first)));
        } else {
            const uint32_t dac = mpPrvDigGet(nullptr, RefSlot(first)) & 0xFFFF;
            *value = percent ? dac * 100.0 / 255 : dac;
        }
        return 0;
    }
    if (mpPrvIsDefault(*value)) {
        if (!camera) return -1;
        // A restore puts back each selected channel's file reference. With percent references, all
        // four white percentages are restored, whichever channels were selected.
        for (int c = 0; c < 4; ++c)
            if (mask & ChannelBit(c)) SetRefDac(camera, RefSlot(c), DacRegister(c), mpPrvDigFile(camera, RefSlot(c)));
        if (Info(camera, INFO_MISC) & kMiscPercentRefs)
            for (int c = 0; c < 4; ++c) SetInfo(camera, WhitePercentSlot(c), mpPrvDigFile(camera, WhitePercentSlot(c)));
    } else {
        int32_t dac = mpPrvToInt(*value);
        if (percent) {
            if (camera)
                for (int c = 0; c < 4; ++c)
                    if (mask & ChannelBit(c)) SetInfo(camera, WhitePercentSlot(c), static_cast<uint32_t>(mpPrvToInt(*value)));
            // Only the first channel's file reference is used for conversion, or red's when no
            // channel is selected. All selected channels then get the same DAC value.
            dac = PercentToDac(camera, *value, RefSlot(first < 0 ? 0 : first));
        }
        const uint32_t level = static_cast<uint32_t>(Clamp255(dac));
        for (int c = 0; c < 4; ++c)
            if (mask & ChannelBit(c)) SetRefDac(camera, RefSlot(c), DacRegister(c), level);
    }
    // In ten-bit logical mode a new reference moves the span, so the derived channel levels are
    // rebuilt.
    if (TenBitLogical(camera, physical)) mp_dig_adjust_level_10bit(camera);
    return 0;
}

int mp_dig_ref_black(_MP_CAM_ST_0* camera, int32_t type, double* value, int32_t mode)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    uint32_t mask;
    bool physical;
    if (mp_dig_get_chan_mode(camera, type, &mask, &physical) != 0) return -1;
    const bool percent = (type & 0xFFFF) == IM_DIG_REF_BLACK;
    if (mode == 1) {
        // A record reports its stored BLACK_REF percent. Live, the NREF DAC is read, scaled to
        // percent for the percent type.
        if (camera) {
            *value = static_cast<int32_t>(Info(camera, BLACK_REF));
        } else {
            const uint32_t dac = mpPrvDigGet(nullptr, DAC8800REF_NREF) & 0xFFFF;
            *value = percent ? dac * 100.0 / 255 : dac;
        }
        return 0;
    }
    if (mpPrvIsDefault(*value)) {
        if (!camera) return -1;
        SetRefDac(camera, DAC8800REF_NREF, kNrefRegister, mpPrvDigFile(camera, DAC8800REF_NREF));
        if (Info(camera, INFO_MISC) & kMiscPercentRefs) SetInfo(camera, BLACK_REF, mpPrvDigFile(camera, BLACK_REF));
    } else {
        int32_t dac = mpPrvToInt(*value);
        if (percent) {
            if (camera) SetInfo(camera, BLACK_REF, static_cast<uint32_t>(mpPrvToInt(*value)));
            // A black percent is converted along red's file reference; with a record that means
            // from the file NREF toward red's reference.
            dac = PercentToDac(camera, *value, DAC8800REF_REDR);
        }
        SetRefDac(camera, DAC8800REF_NREF, kNrefRegister, static_cast<uint32_t>(Clamp255(dac)));
    }
    if (TenBitLogical(camera, physical)) mp_dig_adjust_level_10bit(camera);
    return 0;
}

int mp_dig_level_coarse(_MP_CAM_ST_0* camera, int32_t type, double* value, int32_t mode)
{
    return LevelControl(camera, type, value, mode, false);
}

int mp_dig_level_fine(_MP_CAM_ST_0* camera, int32_t type, double* value, int32_t mode)
{
    return LevelControl(camera, type, value, mode, true);
}

int mp_dig_sample_mode(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    if (mode == 1) {
        *value = camera ? static_cast<int32_t>(Info(camera, INFO_SAMPLEMODE)) : static_cast<int32_t>(SampleMode(nullptr));
        return 0;
    }
    const int32_t s = mpPrvToInt(*value);
    // Modes 0-3 write codes 12, 8, 2 and 4. Any other value goes in raw as its low 4 bits, so 13
    // writes code 13.
    static const uint32_t kCodes[4] = {12, 8, 2, 4};
    const uint32_t code = s >= 0 && s <= 3 ? kCodes[s] : static_cast<uint32_t>(s) & 0xF;
    mpPrvDigPut(camera, DIG_GRABCTL, kSampleCodeMask, code << kSampleCodeShift);
    if (camera) SetInfo(camera, INFO_SAMPLEMODE, static_cast<uint32_t>(s));
    return 0;
}

int mp_dig_clock_phase(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    if (mode == 1) {
        const uint32_t code = (mpPrvDigGet(camera, DIG_GRABCTL) & kSampleCodeMask) >> kSampleCodeShift;
        static const int kPhases[4] = {0, 2, 1, 3};
        *value = (code >= 12 || (code >= 4 && code <= 7)) ? kPhases[code & 3] : 0;
        return 0;
    }
    const uint32_t s = SampleMode(camera);
    if (s != 0 && s != 3) return 0;  // the phase is fixed in sample modes 1 and 2
    const int32_t p = mpPrvToInt(*value);
    // Phases 0-3 map to codes 12, 14, 13, 15 in mode 0 and to 4, 6, 5, 7 in mode 3. These are the
    // inverse of the read table above; out-of-range values go in raw.
    static const uint32_t kCodes[2][4] = {{12, 14, 13, 15}, {4, 6, 5, 7}};
    const uint32_t code = p >= 0 && p <= 3 ? kCodes[s == 3][p] : static_cast<uint32_t>(p) & 0xF;
    mpPrvDigPut(camera, DIG_GRABCTL, kSampleCodeMask, code << kSampleCodeShift);
    return 0;
}

int mp_dig_channel(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    if (!camera || !value) return -1;
    if (mode == 1) {
        *value = Info(camera, INFO_CHANNEL);
        return 0;
    }
    if (mode != 0) return 0;
    const bool restore = mpPrvIsDefault(*value);
    // A restore takes the file's channel unchecked. A new value must select at least one of
    // channels 0-3.
    const uint32_t v = restore ? mpPrvDigFile(camera, INFO_CHANNEL) : static_cast<uint32_t>(mpPrvToInt(*value));
    if (!restore && !(v & kChanMask)) return -1;
    const uint32_t t = Taps(camera);
    const bool upper = (v & (kChanBlue | kChanAlpha)) != 0;           // channel 2 or 3
    const bool beyondFirst = (v & (kChanGreen | kChanBlue | kChanAlpha)) != 0;  // any of 1-3
    if (Info(camera, INFO_INPUT) != 0) {
        const uint32_t w = mp_dig_chan_phys_width(camera);
        // A digital input with packed pixels keeps its current channel. More than 4 taps fails.
        // Eight-bit pixels refuse channels 2-3 with several taps and any channel past red with
        // more than two taps. Wider pixels refuse more.
        if (Info(camera, INFO_PACKEDPIXELS) == 1 && v != Info(camera, INFO_CHANNEL)) return -1;
        if (t > 4) return -1;
        if (w == 8 && ((t > 1 && upper) || (t > 2 && beyondFirst))) return -1;
        if (w > 8 && ((t == 1 && upper) || (t > 1 && beyondFirst) || (w > 16 && beyondFirst))) return -1;
    } else {
        const uint32_t s = Info(camera, INFO_SAMPLEMODE);
        if (!restore && (v & kChanMask) != kChanRed) {
            // Any analog mask other than red alone fails in modes 2 and 3, in mode 1 with several
            // taps, or with more than two taps. Channels 2-3 also fail in mode 1 or with more than
            // one tap.
            if (s == 2 || s == 3 || (s == 1 && t > 1) || t > 2 || (upper && (s == 1 || t > 1))) return -1;
        }
        // When sync follows the grab channel, the sync field is moved to the new channel's
        // physical input before the channel is stored.
        if (Info(camera, INFO_SYNCGRABCHAN) == 1)
            mpPrvDigPut(camera, DIG_GRABCTL, kSyncMask, mp_dig_map_sync_log_to_phys(camera, v) << kSyncShift);
    }
    SetInfo(camera, INFO_CHANNEL, v);
    return 0;
}

int mp_dig_sync_channel(_MP_CAM_ST_0* camera, int32_t type, double* value, int32_t mode)
{
    if (mode != 0 && mode != 1) return 0;
    if (!value) return -1;
    // Types other than IM_DIG_SYNC_CHANNEL work on the raw 2-bit sync field, with or without a
    // record; values are masked to 0-3.
    if ((type & 0xFFFF) != IM_DIG_SYNC_CHANNEL) {
        if (mode == 1)
            *value = (mpPrvDigGet(camera, DIG_GRABCTL) & kSyncMask) >> kSyncShift;
        else
            mpPrvDigPut(camera, DIG_GRABCTL, kSyncMask, (static_cast<uint32_t>(mpPrvToInt(*value)) & 3) << kSyncShift);
        return 0;
    }
    if (!camera) return 0;  // logical channels need a record
    if (mode == 1) {
        *value = mp_dig_map_sync_phys_to_log(camera, (Info(camera, DIG_GRABCTL) & kSyncMask) >> kSyncShift);
        return 0;
    }
    uint32_t bits;
    if (*value == kSyncFollowsGrab) {
        bits = mp_dig_map_sync_log_to_phys(camera, Info(camera, INFO_CHANNEL)) << kSyncShift;
        SetInfo(camera, INFO_SYNCGRABCHAN, 1);
    } else {
        // A default restores the file's whole DIG_GRABCTL word; the masked write keeps only its
        // sync bits.
        bits = mpPrvIsDefault(*value)
                   ? mpPrvDigFile(camera, DIG_GRABCTL)
                   : mp_dig_map_sync_log_to_phys(camera, static_cast<uint32_t>(mpPrvToInt(*value))) << kSyncShift;
        // Clearing the flag stops later mp_dig_channel calls from moving the sync field.
        SetInfo(camera, INFO_SYNCGRABCHAN, 0);
    }
    mpPrvDigPut(camera, DIG_GRABCTL, kSyncMask, bits);
    return 0;
}

int mp_dig_nbr_max_channel(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    if (!camera || !value) return -1;
    // Only mode 1 reports anything; other modes return 0 and leave the value as it is.
    if (mode == 1) *value = __builtin_popcount(mp_dig_channel_extend(camera) & kChanMask);
    return 0;
}

int mp_dig_map_channel(_MP_CAM_ST_0* camera, int32_t, double* value, int32_t mode)
{
    if (!camera || !value) return -1;
    // Reports the record's channel as physical channels: the analog mapping for INFO_INPUT 0, the
    // digital mapping otherwise.
    if (mode == 1) {
        const uint32_t channel = Info(camera, INFO_CHANNEL);
        *value = Info(camera, INFO_INPUT) == 0 ? mp_dig_map_analog_channel(camera, channel)
                                               : mp_dig_map_digital_channel(camera, channel);
    }
    return 0;
}
