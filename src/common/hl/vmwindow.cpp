// Window of one side of a transfer and the PCI corrections: the engine moves lines in
// bursts, and some start phases, line ends, pixel types and mirror settings make it lose
// or repeat data.  The window is fixed from both buffers and the scaling first, then the
// corrections move a line's start or end out of the phases the engine mishandles.  The
// rules are applied in their fixed order; a later rule overrides an earlier one.
#include "vmprog.h"

#include "bufchild.h"
#include "bufcopy.h"
#include "bufid.h"
#include "hlc_errors.h"
#include "predef.h"
#include "reqres.h"

#include <cmath>

namespace {

constexpr uint32_t kTypeOneBit = 0x40000001u;
constexpr uint32_t kTypeDouble = 0x20000040u;
constexpr uint32_t kTypeFloat = 0x20000020u;

// The ceiling of a floating-point quotient, taken back by truncation.
int32_t CeilDiv(double a, double b)
{
    // A zero divisor gives 0 instead of an infinite quotient. For example, 10 / 4 = 2.5 rounds up
    // to 3, and -10 / 4 = -2.5 rounds up to -2, because the ceiling is taken before the
    // conversion.
    return b == 0.0 ? 0 : static_cast<int32_t>(std::ceil(a / b));
}

// Logs the code against the record's resource and returns -1. Callers return that value as their
// own failure result.
int Fail(_CPYPARAM* record, int32_t code)
{
    _mp_res_log_error(record->resource, code, nullptr);
    return -1;
}

// Each width test accepts a plain bit count, and the same count with bit 28 (0x10000000) set.
bool Is8(uint32_t type) { return type == 8 || type == 0x10000008u; }
bool Is16(uint32_t type) { return type == 0x10 || type == 0x10000010u; }
bool Is32(uint32_t type) { return type == 0x20 || type == 0x10000020u; }

// Phase ranges of a board line end (mod 512) that need burst code 4.
constexpr uint16_t kLineEndRanges[][2] = {
    {0x09, 0x10},   {0x15, 0x90},   {0x95, 0x98},   {0x9C, 0xB2},   {0xB5, 0x128},  {0x12D, 0x130},
    {0x135, 0x138}, {0x13D, 0x140}, {0x145, 0x148}, {0x14D, 0x150}, {0x155, 0x158}, {0x15D, 0x160},
    {0x165, 0x168}, {0x16D, 0x170}, {0x175, 0x178}, {0x17C, 0x188}, {0x18D, 0x190}, {0x195, 0x198},
    {0x19D, 0x1A1}, {0x1A5, 0x1A9}, {0x1AD, 0x1B1}};

// Scans the table in order with inclusive bounds. For example, 0x10 matches the first range, while
// 0x11 to 0x14 fall between ranges and match none.
bool InLineEndRanges(uint32_t phase)
{
    for (const auto& r : kLineEndRanges)
        if (phase >= r[0] && phase <= r[1]) return true;
    return false;
}

}  // namespace

// The send-pixels flag takes precedence over the buffer's bits. 24-bit buffers give 11, buffers
// under 8 bits give 256, and the rest give the pixel count of 32 bytes, e.g. 16 for 2-byte pixels.
int32_t XferTagStep(const _CPYPARAM* record, const _MP_BUF_ST* b)
{
    if (record->b(blk::kSend10013)) return 32;
    if (b->bits == 24) return 11;
    if (b->bits < 8) return 256;
    return static_cast<int32_t>(32 / XferPixelBytes(b));
}

// Unlike XferTagStep, this ignores the send-pixels flag, tests one-bit buffers by type rather than
// by bits, and gives 10 for 24-bit buffers.
int32_t XferPartnerStep(const _MP_BUF_ST* b)
{
    if (b->type == kTypeOneBit) return 256;
    if (b->bits == 24) return 10;
    return static_cast<int32_t>(32 / XferPixelBytes(b));
}

// Acts only for the sending side of a direct transfer, and counts the window after scaling, with a
// zero factor read as 1. For example, columns 0..7 of 2-byte pixels make a 16-byte line, so the
// processor copies instead. The result is 0 to let the engine run, -4 when the bit-blit succeeded,
// and -1 when it failed.
int copySmallSizes(_CPYPARAM* record, XferWindow* w, int side)
{
    if (side != 2 || !record->direct) return 0;
    const _MP_BUF_ST* self = record->thisBuf;
    const int32_t columns = (w->stopX - w->startX) / (w->factorX ? w->factorX : 1) + 1;
    const int32_t lines = (w->stopY - w->startY) / (w->factorY ? w->factorY : 1) + 1;
    const int32_t pixels = lines * columns;
    const int32_t line = columns * static_cast<int32_t>(XferPixelBytes(self));
    if (pixels >= 9 && line >= 17) return 0;
    // Too small for the engine: the processor copies the two buffers.
    return mpBufCopySpecialBitBlit(record->resource, record->source, record->destination, record->control1) == 0 ? -4
                                                                                                             : -1;
}

// Side 2 is the sending side and side 1 the receiving side, as the bits and width slots show. The
// result is 0, -1 after a logged error, or copySmallSizes' code. The widths chosen here are stored
// in the record for the partner side's call.
int vmWindow(_CPYPARAM* record, XferWindow* w, int flag10017, int side)
{
    _MP_BUF_ST* self = record->thisBuf;
    const _MP_BUF_ST* partner = record->otherBuf;
    const bool vm = !record->direct;
    // Stored before any step is derived. XferTagStep itself reads only the send-pixels flag.
    record->b(side == 2 ? blk::kSendBits : blk::kRecvBits) = static_cast<int32_t>(self->bits);
    const int32_t tagStep = XferTagStep(record, self);
    const int32_t partnerTagStep = partner ? XferTagStep(record, partner) : 0;
    const int32_t partnerStep = partner ? XferPartnerStep(partner) : 0;
    // Factors that are zero or negative count as 1, so the divisions below stay defined.
    const int32_t fs = record->b(blk::kSendFactorX) > 0 ? record->b(blk::kSendFactorX) : 1;
    const int32_t fr = record->b(blk::kRecvFactorX) > 0 ? record->b(blk::kRecvFactorX) : 1;

    // Effective width.
    int32_t width = self->sizeX;
    // A sending vm line narrower than one tag step is widened to a whole step. For example, sizeX
    // 5, fs 1 and tagStep 16 give width 16.
    if (side == 2 && vm && CeilDiv(self->sizeX, fs) < tagStep) {
        width = fs * tagStep;
        record->b(blk::kSendWidth) = width;
    } else if (side == 1 && partner && (self->sizeX < tagStep || CeilDiv(partner->sizeX, fs) < partnerTagStep)) {
        // The partner's width is used when both sides exceed their steps. Otherwise the width is
        // this side's step when only the partner exceeds its step, else the partner's step.
        if (partner->sizeX > partnerTagStep && self->sizeX > tagStep)
            width = partner->sizeX;
        else if (partner->sizeX > partnerTagStep)
            width = tagStep;
        else
            width = partnerTagStep;
        record->b(blk::kRecvWidth) = width;
        // A partner much wider than the chosen width, in scaled units, scales the receive width by
        // fr. Otherwise the lines go through a predefined tag buffer chosen by this buffer's
        // memory.
        const int32_t q = partner->sizeX / (fr * fs);
        if (q > width && q > 32 && (fr > 1 || fs > 1)) {
            record->b(blk::kRecvWidth) = fr * width;
        } else {
            // Stays 0 for any other memory; the descriptor slot is then 0 as well.
            uint32_t id = 0;
            if (self->location == kLocSdram)
                id = kPredefTagBuffer;
            else if (XferMemory(self) == 2)
                id = kPredefDisplayTag;
            record->b(blk::kPredefTagId) = static_cast<int32_t>(id);
            // The node's low byte goes into bits 16 to 23 of the id. The pointer is narrowed to 32
            // bits for the record slot.
            record->b(blk::kPredefTagDesc) =
                id ? static_cast<int32_t>(reinterpret_cast<uintptr_t>(mp_buf_pointer(id | (self->node & 0xFF) << 16)))
                   : 0;
        }
    } else {
        record->b(side == 2 ? blk::kSendWidth : blk::kRecvWidth) = width;
    }

    // Limits.
    int32_t limitX = partner ? partner->sizeX : 65535;
    // Without a partner, both limits stay at 65535.
    int32_t limitY = partner ? partner->sizeY : 65535;
    // A receiving partner narrower than its step is limited by the receive width fixed above.
    if (side == 1 && partner && partner->sizeX < partnerStep) limitX = record->b(blk::kRecvWidth);

    // One-bit and 64-bit float buffers.
    if (self->type == kTypeOneBit) {
        // Start, width and stop must fall on byte boundaries, with the stop on the last bit of a
        // byte. They are then counted in bytes; for example, bits 8..23 become bytes 1..2.
        const bool stopSet = w->stopX != kUnset;
        if (width % 8 || w->startX % 8 || w->factorX != 1 || w->modeX != 1 || w->mirrorX == 2 ||
            (stopSet && w->stopX % 8 != 7))
            return Fail(record, HLC_ERR_RESTRICTED);
        width >>= 3;
        w->startX >>= 3;
        limitX >>= 3;
        if (stopSet) w->stopX >>= 3;
    } else if (self->type == kTypeDouble) {
        if (w->factorX != 1 || w->modeX != 1) return Fail(record, HLC_ERR_RESTRICTED);
        // Each pixel counts as two units. Stop pixel 3 becomes unit 7, the second unit of that
        // pixel.
        width *= 2;
        w->startX *= 2;
        limitX *= 2;
        if (w->stopX != kUnset) w->stopX = 2 * w->stopX + 1;
    }

    // Field pairing: the side whose field 10024 is 0 counts double height.
    int32_t height = self->sizeY;
    if (flag10017 && record->controlA && record->controlB) {
        int32_t kindA = 0, kindB = 0, fieldA = kUnset, fieldB = kUnset;
        XferField(record->controlA, IM_CTL_FIELD_MODE, &kindA);
        XferField(record->controlB, IM_CTL_FIELD_MODE, &kindB);
        XferField(record->controlA, IM_CTL_FRAME_MODE, &fieldA);
        XferField(record->controlB, IM_CTL_FRAME_MODE, &fieldB);
        // The doubling applies only when both controls are in field kind 3 with different fields.
        // A's field 0 doubles this height, and B's field 0 doubles the partner's limit.
        if (kindA == 3 && kindB == 3 && fieldA != fieldB) {
            if (fieldA == 0) height *= 2;
            if (fieldB == 0) limitY *= 2;
        }
    }

    // Unset stops take the last limit position before validation. The window is then cut so that
    // its scaled, moded span fits this side's width and height.
    if (side == 1) {
        if (w->stopX == kUnset) w->stopX = limitX - 1;
        if (w->stopY == kUnset) w->stopY = limitY - 1;
        if (w->startX < 0 || w->stopX < 0 || w->startY < 0 || w->stopY < 0 || w->stopX < w->startX ||
            w->stopY < w->startY || w->stopX > limitX - 1 || w->stopY > limitY - 1 || height < w->modeY)
            return Fail(record, HLC_ERR_INVALID_PARAMETER);
        const bool predefTag = record->b(blk::kPredefTagId) != 0;
        // The output columns, multiplied by the X mode unless a predefined tag buffer was chosen.
        int32_t n = CeilDiv(w->stopX - w->startX + 1, w->factorX);
        if (!predefTag) n *= w->modeX;
        if (n > width) {
            // For example, width 16, modeX 1, factor 2 and startX 4 give stopX 15 × 2 + 4 = 34.
            w->stopX = (width / w->modeX - 1) * w->factorX + w->startX;
            if (w->stopX + 1 < tagStep && (vm || predefTag)) w->stopX = w->modeX * (w->stopX + 1) - 1;
        }
        // Rows are always multiplied by the Y mode; the clip works like the X clip.
        n = CeilDiv(w->stopY - w->startY + 1, w->factorY) * w->modeY;
        if (n > height) w->stopY = (height / w->modeY - 1) * w->factorY + w->startY;
    } else {
        // The sending side always moves the whole buffer, so any preset window is refused.
        if (w->startX != 0 || w->startY != 0 || w->stopX != kUnset || w->stopY != kUnset)
            return Fail(record, HLC_ERR_RESTRICTED);
        w->stopX = width - 1;
        w->stopY = height - 1;
        if (partner) {
            // c is the last column in the receiver's scale. When the receiver's limit cannot hold
            // c + 1 columns, the stop is pulled back.
            const int32_t c = CeilDiv(w->stopX, static_cast<double>(fr) * w->factorX);
            if ((record->direct || c + 1 > 32) && limitX < c + 1) {
                const int32_t limit = self->type == kTypeOneBit ? limitX * 8 : limitX;
                // An unscaled send into a partner narrower than its step stops two units before
                // that step, and the send width becomes the step.
                if (limit < partnerStep && w->factorX == 1 && fr == 1) {
                    w->stopX = partnerStep - 2;
                    record->b(blk::kSendWidth) = partnerStep;
                } else {
                    w->stopX = (record->b(blk::kRecvStartKept) - 1 + limitX) * fr * w->factorX;
                }
            }
            // The receiver's Y factor wins when it is at least 2.
            const int32_t f = record->b(blk::kRecvFactorY) >= 2 ? record->b(blk::kRecvFactorY) : w->factorY;
            if (limitY < CeilDiv(w->stopY, f) + 1) w->stopY = (record->b(blk::kRecvYStartKept) - 1 + limitY) * f;
        }
        if (record->direct) {
            const int r = copySmallSizes(record, w, side);
            if (r != 0) return r;
        }
    }
    // The shift comes after every check, so validation sees the unshifted lines. Moving both start
    // and stop keeps the height.
    if (flag10017) {
        ++w->startY;
        ++w->stopY;
    }
    return 0;
}

// h is the host start's offset within a 4-byte word. The burst starts at 0, and every later rule
// that matches overwrites it.
void PatchPCI(_CPYPARAM* record, DMATX_ST* patch, const XferWindow* w, int side, int continued, uint32_t hostStart)
{
    const _MP_BUF_ST* self = record->thisBuf;
    const _MP_BUF_ST* partner = record->otherBuf;
    const int32_t h = static_cast<int32_t>(hostStart & 3);
    patch->burst = 0;
    bool irregular = false;

    // 1. The control buffer's settings.
    if (!continued) {
        // Only the first call reads the control buffer into the record's flags. Continued calls
        // rebuild the irregular decision from those flags, so every part of a transfer is patched
        // alike.
        const _MP_BUF_ST* control = record->control1;
        if (control) {
            for (const _MP_FIELD_ST* f = control->fieldList; f; f = f->link) {
                const double v = mp_buf_field_value(f);
                // Field values are truncated to integers before comparison.
                const int32_t i = static_cast<int32_t>(v);
                switch (f->key) {
                case IM_CTL_MIRROR_X:
                    if (i == 2) record->b(side == 2 ? blk::kSendMirrorX : blk::kRecvMirrorX) = 1;
                    break;
                case IM_CTL_MIRROR_Y:
                    if (i == 2) record->b(side == 2 ? blk::kSendMirrorY : blk::kRecvMirrorY) = 1;
                    break;
                case IM_CTL_PACKING:
                    if (i != kUnset) {
                        record->b(blk::kSendPacking) = 1;
                        irregular = true;
                    }
                    break;
                case IM_CTL_FACTOR_X:
                    // Factors of 1 or less leave the stored factor unchanged.
                    if (i > 1) record->b(side == 2 ? blk::kSendFactorX : blk::kRecvFactorX) = i;
                    break;
                case IM_CTL_TAG_BUFFER:
                    if (i != 0) record->b(blk::kRecvTag) = 1;
                    break;
                case IM_CTL_LANE_ORDER:
                    if (side == 1 && i != kUnset) {
                        record->b(blk::kRecvField10009) = 1;
                        irregular = true;
                    }
                    break;
                case IM_CTL_MODE_X:
                    if (side == 1) record->b(blk::kRecvModeX) = i;
                    break;
                case IM_CTL_MODE_Y:
                    if (side == 1) record->b(blk::kRecvModeY) = i;
                    break;
                case IM_CTL_PIXEL_BITS:
                    if (side == 2 && i >= 8 && i <= 32) record->b(blk::kSend10013) = 1;
                    break;
                case IM_CTL_VM_PORT:
                    if (i >= 0 && i <= 14) {
                        record->b(blk::kSendPort) = 1;
                        irregular = true;
                    }
                    break;
                default: break;
                }
            }
        }
    } else {
        // Only packing, port and lane-order flags make a transfer irregular, matching the three
        // cases that set it above.
        irregular = record->b(blk::kSendPacking) || record->b(blk::kSendPort) || record->b(blk::kRecvField10009);
    }

    // 2. Plain PCI: wide integer or float pixels of one type on both sides, unscaled.
    if (side == 2 && partner) {
        const uint32_t t = self->type;
        const bool wide = Is16(t) || Is32(t) || t == kTypeFloat;
        // Decided only on the sending side. A receiving call reads the value that call stored.
        record->b(blk::kPlainPci) = wide && t == partner->type && !record->b(blk::kSendMirrorX) &&
                                    !record->b(blk::kRecvMirrorX) && record->b(blk::kRecvModeX) == 1 &&
                                    record->b(blk::kSendFactorX) == 1 && !record->b(blk::kSendPacking) &&
                                    !record->b(blk::kRecvTag) && !record->b(blk::kSend10013) &&
                                    !record->b(blk::kPredefTagId);
    }
    const bool plain = record->b(blk::kPlainPci) != 0;

    // Irregular transfers skip the direction, phase, alignment and line-end rules, and receive
    // only the final two rules.
    if (!irregular) {
        // 4. Direction and board phase.
        const int32_t d = record->b(blk::kSendMirrorX) ? -1 : 1;
        // A mirrored line runs backwards, so the board offset is negated before the phase is
        // taken.
        if (d < 0) patch->board = -patch->board;
        // r is the phase, modulo 8, of the window address less the board offset.
        int32_t r = static_cast<int32_t>((w->address[0] - static_cast<uint32_t>(patch->board)) & 7);
        if (plain && h == 2) patch->stop += 1;
        // The type with more bits decides the scaled and aligned cases.
        const _MP_BUF_ST* wider = partner && partner->bits > self->bits ? partner : self;
        const uint32_t wideType = wider->type;
        if (side == 2) {
            const int32_t f = record->b(blk::kSendFactorX);
            const uint32_t bpp = XferPixelBytes(self);
            // 5. Scaled sending side; the burst follows the board phase whatever the pixels.
            if (f > 1 && (Is8(wideType) || (Is16(wideType) && h == 2))) {
                // For example, 8-bit pixels with f 2 and h 2 give stop 4, board 4d, host 2 and
                // start mask 15 >> 2 = 3. The phase is retaken because the board moved.
                patch->stop = Is16(wideType) ? f : f * h;
                patch->board = f * h * d;
                patch->host = h;
                patch->start = 15 >> (4 - h);
                r = static_cast<int32_t>((w->address[0] - static_cast<uint32_t>(patch->board)) & 7);
            }
            // A scaled line at phase 0 or 4 takes burst 4, or burst 3 in memory 2.
            if (f > 1 && (r == 0 || r == 4)) patch->burst = XferMemory(self) != 2 ? 4 : 3;
            // 6. Start alignment.
            const bool display = XferMemory(self) == 2;
            // Only unscaled lines are aligned: at phase 0, or at phase 7 when mirrored in display
            // memory.
            if ((r == 0 || (r == 7 && record->b(blk::kSendMirrorX) && display)) && f <= 1) {
                if (plain || wideType == kTypeOneBit || Is8(wideType)) {
                    const int32_t unit = plain ? 1 : static_cast<int32_t>(bpp);
                    const bool controller =
                        self->location == kLocControllerHeap || (partner && partner->location == kLocControllerHeap);
                    if (!controller) {
                        // With unmirrored 1-byte pixels that are not plain, the board, stop and
                        // host each move by 4, and the start mask becomes 0xFF >> (4 - h).
                        patch->board += 4 * unit * d;
                        patch->stop += 4;
                        // Mend: one-byte pixels add 4, not h + 4: calcHfstart took their h already; twice is h bytes off.
                        patch->host += plain ? h + 4 : 4;
                        // A host start of 0 in its low 26 bits takes 0x800000 off the host value.
                        if (h == 0 && (hostStart & 0x3FFFFFFu) == 0) patch->host -= 0x800000;
                        patch->start = 0xFF >> (4 - h);
                    } else {
                        // A line in or from controller heap is not shifted; burst 3 is used
                        // instead.
                        patch->burst = 3;
                    }
                } else {
                    // Pixel types other than one-bit and 8-bit are not shifted either; they take
                    // burst 3.
                    patch->burst = 3;
                }
            }
            // 7. Line-end phases.
            if (self->location == kLocSdram) {
                // The line's bytes: with plain PCI the pixels count as one byte each, times
                // their bytes, which is size X x bytes per pixel as without.
                uint32_t e = static_cast<uint32_t>(self->sizeX) * (plain ? bpp : 1);
                // One-bit lines count sizeX / 8 bytes. For example, sizeX 100, 2-byte pixels and
                // stop 0 give e = 200 = 0xC8, which lies in 0xB5..0x128, so burst 4 is chosen.
                e = self->type == kTypeOneBit ? e / 8 : e * (plain ? 1 : bpp);
                e += static_cast<uint32_t>(patch->stop);
                if (InLineEndRanges(e & 511)) patch->burst = 4;
                if (record->b(blk::kSendMirrorX)) {
                    // A mirrored line retakes the phase with the final board offset. Phases 3 and
                    // 7 then override with burst 3.
                    const uint32_t p = (w->address[0] - static_cast<uint32_t>(patch->board)) & 7;
                    if (p == 3 || p == 7) patch->burst = 3;
                }
            } else if (display) {
                // Display memory counts pixels, not bytes. One band is tested modulo 512, three
                // bands modulo 128.
                const uint32_t e = static_cast<uint32_t>(self->sizeX) + static_cast<uint32_t>(patch->stop);
                if (self->bands == 1 && (e & 511) >= 0x1B9 && (e & 511) <= 0x1C8) patch->burst = 3;
                if (self->bands == 3 && (e & 127) >= 0x39 && (e & 127) <= 0x46) patch->burst = 3;
            }
            // Uses r from step 4 or 5; step 6 does not change it.
            if (record->b(blk::kSendMirrorY) && self->location == kLocSdram && self->bands == 1 && r == 4)
                patch->burst = 4;
        }
    }
    // 8. Both sides.
    if ((record->b(blk::kRecvField10009) && !plain) ||
        (record->source && record->destination && Is16(record->source->type) && Is8(record->destination->type) &&
         record->destination->bands == 2))
        patch->burst = 5;
    // Applied last, so mirrored lines in memory 2 take burst 3 even over burst 5.
    if (record->b(blk::kSendMirrorX) && XferMemory(self) == 2) patch->burst = 3;
}
