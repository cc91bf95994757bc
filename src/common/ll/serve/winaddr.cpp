// Window arithmetic of grabs and VM copies: frame and tag addresses, burst lengths and the
// counting mode.
#include "intserver.h"

#include "bufid.h"
#include "hlc_errors.h"
#include "reqres.h"

namespace {

// Type words tested by value: the one-bit type makes the row width a byte count (width / 8), the
// wide type doubles the width with 4-byte pixels.
constexpr uint32_t kTypeOneBit = 0x40000001u;
constexpr uint32_t kTypeWide = 0x20000040u;
constexpr uint32_t kTypePackedColour = 0x40000030u;

// Logs the code into the resource when there is one; -1 is the failure value of every function
// here.
int Refuse(MP_RESOURCE_ST* resource, int32_t code)
{
    if (resource) _mp_res_log_error(resource, code, nullptr);
    return -1;
}

// A band's physical address, its mapped one when physical is 0; 0 for a missing table or a band
// past the buffer's count.
uint32_t BandAddress(const _MP_BUF_ST* buffer, uint32_t band)
{
    if (!buffer->bandTable || band >= buffer->bands) return 0;
    const _MP_BAND_ST& b = buffer->bandTable[band];
    return b.physical ? b.physical : b.mapped;
}

// Keeps decimation divisions defined: a factor of 0 acts as 1.
uint32_t Divisor(uint32_t value)
{
    return value ? value : 1;
}

// Width of the window after decimation, times its replication.
uint32_t DecimatedWidth(const WININFO_ST* w)
{
    // Columns 0-9, decimation 2, replication 1 give (9 / 2 + 1) * 1 = 5.
    return ((w->lastColumn - w->firstColumn) / Divisor(w->decimationX) + 1) * w->replicationX;
}

}  // namespace

// Fills the window's band addresses (at most four) and pitch for frames × fields × planes images,
// then applies flips and the tag, leaving addresses after the first as offsets from it. Returns 0,
// or -1 with the error logged.
int mpPrvFrameAddr(MP_RESOURCE_ST* resource, const _MP_BUF_ST* buffer, WININFO_ST* w, uint32_t frames,
                   uint32_t fields, uint32_t planes, uint32_t packing, uint32_t bandsWanted, uint32_t bits,
                   uint32_t tag, uint32_t decimationMode, uint32_t keep)
{
    if (!buffer || !w) return Refuse(resource, HLC_ERR_INVALID_PARAMETER);
    if (w->replicationX != 1 && buffer->bits != 8) return Refuse(resource, HLC_ERR_RESTRICTED);
    const uint32_t n = frames * fields * planes;
    uint32_t bands = buffer->bands;
    // The grab's reading of 0x40000030 holds: it is the packed-colour value of the type word,
    // and no buffer location has that number, so the type is what is tested.
    if (bandsWanted == 1 && bits == 8 && buffer->type == kTypePackedColour)
        bands = 1;
    else if (bits == 8 && bandsWanted < buffer->bands &&
             !(buffer->bands == 3 && buffer->location == kLocSdram && bandsWanted == 1 && keep))
        bands = bandsWanted;
    // Inclusive bounds: columns 0-9 are 10 wide.
    int32_t width = static_cast<int32_t>(w->lastColumn - w->firstColumn + 1);
    int32_t height = static_cast<int32_t>(w->lastLine - w->firstLine + 1);
    int32_t pixelBytes;
    if (buffer->type == kTypeOneBit) {
        width /= 8;
        pixelBytes = 1;
    } else if (buffer->type == kTypeWide) {
        width *= 2;
        pixelBytes = 4;
    } else {
        // Bytes per pixel from bits, but 1 when several frames are packed.
        pixelBytes = frames <= 1 || packing == 0 ? static_cast<int32_t>(bits / 8) : 1;
    }
    // With keep on a host-DMA buffer the caller's addresses stay.
    if (!(keep && buffer->location == kLocHostDma))
        for (uint32_t i = 0; i < bands && i < 4; ++i) w->address[i] = BandAddress(buffer, i);
    const int32_t pitch = static_cast<int32_t>(buffer->pitch);
    w->pitch = pitch;
    if (decimationMode == 1) {
        // Columns 0-9 with decimation 3 and replication 1 give (9 / 3 + 1) * 1 = 4.
        width = ((width - 1) / static_cast<int32_t>(Divisor(w->decimationX)) + 1) * static_cast<int32_t>(w->replicationX);
        height = ((height - 1) / static_cast<int32_t>(Divisor(w->decimationY)) + 1) * static_cast<int32_t>(w->replicationY);
    }
    const int32_t row = pixelBytes * width;
    const int32_t frame = pitch * height;
    int32_t line = 0;
    uint32_t* a = w->address;
    // Several images: the band count is multiplied by n and addresses spaced by step, one row for
    // frames, the replicated line for planes of one field (the pitch then spans all planes), a
    // frame for fields.
    if (n > 1) {
        bands *= n;
        int32_t step;
        if (frames > 1) {
            step = row;
        } else if (fields < 2) {
            line = static_cast<int32_t>(w->replicationY) * pitch;
            step = line;
            w->pitch = line * static_cast<int32_t>(planes);
        } else {
            step = frame;
        }
        // Two images of two bands: a[0]=1000, a[1]=5000, step 100 become 1000, 1100, 5000, 5100.
        if (n == 2 && bands == 4) {
            a[2] = a[1];
            a[1] = a[0] + step;
            a[3] = a[2] + step;
        } else if (frames == 2 && fields == 2) {
            a[2] = a[0] + frame;
            a[1] = a[0] + row;
            a[3] = a[2] + row;
        } else {
            for (int i = 1; i < 4; ++i) a[i] = a[i - 1] + step;
        }
    }
    // Mend: more addresses than the window's four were written over its pitch and flip words.
    const uint32_t addressed = bands < 4 ? bands : 4;
    if (w->flipY == 2) {
        // Vertical flip: each address moves to its last line (address i also back 2i lines when
        // planes interleave) and the pitch is negated.
        for (uint32_t i = 0; i < addressed; ++i) a[i] += frame - 2 * static_cast<int32_t>(i) * line - pitch;
        w->pitch = -w->pitch;
    }
    // Horizontal flip: each address moves to the last byte of its row.
    if (w->flipX == 2)
        for (uint32_t i = 0; i < addressed; ++i) a[i] += row - 1;
    // Two 14-bit line counts, the second copied from the first when 0, and a choice in bits 28-30
    // naming which two of addresses 0-2 gain first × pitch and (first + second) × pitch. Tag 5:
    // a[1] += 5 × pitch, a[2] += 10 × pitch.
    if (tag != 0) {
        if (bands < 3) return Refuse(resource, HLC_ERR_RESTRICTED);
        if (((tag >> 14) & 0x3FFF) == 0) tag |= (tag & 0x3FFF) << 14;
        const int32_t first = static_cast<int32_t>(tag & 0x3FFF);
        const int32_t second = static_cast<int32_t>((tag >> 14) & 0x3FFF);
        const uint32_t at = static_cast<uint32_t>(first * w->pitch);
        const uint32_t after = static_cast<uint32_t>((first + second) * w->pitch);
        static const int kPlaces[6][2] = {{1, 2}, {2, 1}, {0, 2}, {2, 0}, {1, 0}, {0, 1}};
        const uint32_t choice = (tag >> 28) & 7;
        if (choice > 5) return Refuse(resource, HLC_ERR_RESTRICTED);
        a[kPlaces[choice][0]] += at;
        a[kPlaces[choice][1]] += after;
    }
    if (bands >= 2)
        for (uint32_t i = 1; i < addressed; ++i) a[i] = (a[i] - a[0]) & 0x3FFFFFFu;
    return 0;
}

// Loads the window's addresses from a one-bit tag buffer on the buffer's node, not host DMA, whose
// band addresses all share their low two bits. A non-zero flag skips the size checks. A
// single-line tag gets pitch 0, so every line reads the same row.
int mpPrvTagAddr(MP_RESOURCE_ST* resource, const _MP_BUF_ST* buffer, const _MP_BUF_ST* tag, WININFO_ST* w,
                 uint32_t flag)
{
    if (!buffer || !tag || !w) return Refuse(resource, HLC_ERR_INVALID_PARAMETER);
    const uint32_t width = DecimatedWidth(w);
    if (!flag) {
        if (static_cast<uint32_t>(tag->sizeX) < width) return Refuse(resource, HLC_ERR_RESTRICTED);
        if (tag->sizeY > 1 && tag->sizeY < buffer->sizeY) return Refuse(resource, HLC_ERR_RESTRICTED);
    }
    if (tag->type != kTypeOneBit || tag->location == kLocHostDma || (tag->node & 0xFF) != (buffer->node & 0xFF))
        return Refuse(resource, HLC_ERR_RESTRICTED);
    const uint32_t bands = tag->bands < 4 ? tag->bands : 4;
    for (uint32_t i = 0; i < bands; ++i) {
        w->address[i] = BandAddress(tag, i);
        if ((w->address[i] & 3) != (w->address[0] & 3)) return Refuse(resource, HLC_ERR_RESTRICTED);
    }
    w->pitch = tag->sizeY > 1 ? static_cast<int32_t>(tag->pitch) : 0;
    if (w->flipY == 2) {
        const int32_t lines = static_cast<int32_t>((w->lastLine - w->firstLine) / Divisor(w->decimationY));
        for (uint32_t i = 0; i < bands; ++i) w->address[i] += static_cast<uint32_t>(lines * w->pitch);
        w->pitch = -w->pitch;
    }
    if (w->flipX == 2)
        for (uint32_t i = 0; i < bands; ++i) w->address[i] += (width + 7) / 8 - 1;
    // Unlike mpPrvFrameAddr, the offsets are not masked.
    for (uint32_t i = 1; i < bands; ++i) w->address[i] -= w->address[0];
    return 0;
}

// Lowers the exponent until a burst of (4 << exponent) × replication × factor fits the limit. A
// 3-band buffer (factor 4, limit 128), replication 1, exponent 5: 512 and then 256 are too long,
// 128 at 3 fits; refused with -1, though, unless mode is 1.
int mpPrvBlength(MP_RESOURCE_ST* resource, const WININFO_ST* w, uint32_t mode, uint32_t bands,
                 const _MP_BUF_ST* buffer, uint32_t kind, int32_t* exponent)
{
    if (!w || !exponent) return Refuse(resource, HLC_ERR_INVALID_PARAMETER);
    uint32_t limit = 0;
    uint32_t factor = 1;
    if (kind == 2) {
        limit = 128;
    } else if (buffer) {
        factor = buffer->bands == 3 ? 4 : buffer->bands;
        limit = buffer->bands < 3 ? 256 : 128;
    } else {
        // Mend: a band count of 0 divided the burst limit by zero.
        if (bands == 0) return Refuse(resource, HLC_ERR_INVALID_PARAMETER);
        limit = bands == 3 ? 128 : 512 / bands;
    }
    const uint64_t perBurst = static_cast<uint64_t>(w->replicationX) * factor;
    while (*exponent >= 3 && (static_cast<uint64_t>(4) << *exponent) * perBurst > limit) --*exponent;
    if (*exponent < 3) return Refuse(resource, HLC_ERR_INVALID_PARAMETER);
    if (*exponent == 3 && w->replicationX == 1 && mode != 1) return Refuse(resource, HLC_ERR_BUFFER_ATTRIBUTE);
    return 0;
}

// Without single the code is 6. A count of 0-2 gives code count, or 3 + count for field mode 3
// with field word 1; another count leaves the code. Field mode 3 halves the field word unless it
// is 1 or -1.
void mpPrvCountMode(uint32_t fieldMode, uint32_t single, int32_t count, int32_t* fieldWord, uint32_t* code)
{
    if (!fieldWord || !code) return;
    if (!single) {
        *code = 6;
        return;
    }
    const bool inRange = count >= 0 && count <= 2;
    if (fieldMode == 3 && *fieldWord == 1) {
        if (inRange) *code = 3 + static_cast<uint32_t>(count);
        return;
    }
    if (fieldMode == 3 && *fieldWord != -1) *fieldWord >>= 1;
    if (inRange) *code = static_cast<uint32_t>(count);
}
