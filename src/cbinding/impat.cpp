// Pattern-matching and blob-analysis exports.
#include "impat.h"

#include "imbuf.h"
#include "imjpeg.h"
#include "jpegfile.h"
#include "patfile.h"

#include "im_msgio.h"
#include "im_param.h"

#include "hlc_errors.h"
#include "hwaccess.h"
#include "nodelist.h"
#include "regularfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Inquiry types passed to imBufInquire in imPatWrite; the product of the three answers gives the
// bytes of the host copy of the model's buffer.
constexpr uint32_t kBufInquireSizeY = 4;
constexpr uint32_t kBufInquireBands = 6;
constexpr uint32_t kBufInquirePitch = 202;

// Pattern result block: the count (i16) at byte 4, records of 28 bytes from byte 24.
constexpr uint32_t kResultCountAt = 4;
// Records start after a header of kResultRecordsAt bytes, and record k sits at kResultRecordsAt +
// kResultRecordBytes * k. With a count of 3, imPatGetResult maps 24 + 3 * 28 = 108 bytes of board
// memory before reading any record.
constexpr uint32_t kResultRecordsAt = 24;
constexpr uint32_t kResultRecordBytes = 28;
// The model header block: its last field read lies at byte 184.
constexpr uint32_t kModelHeaderBytes = 186;

// Overloads chosen by each argument's type: a uint32_t goes as its bit pattern (0xFFFFFFFF arrives
// as -1), and a double takes a double slot. A plain int literal such as `first ? 1 : 0` picks the
// int32_t overload.
void Put(_MSG_ST* msg, uint32_t slot, int32_t value) { im_msg_put_long(msg, slot, value); }
void Put(_MSG_ST* msg, uint32_t slot, uint32_t value) { im_msg_put_long(msg, slot, static_cast<int32_t>(value)); }
void Put(_MSG_ST* msg, uint32_t slot, double value) { im_msg_put_double(msg, slot, value); }

// Arguments fill slots in order because the comma fold runs left to right. Build(msg, 163, name,
// model, x, y) puts model in slot 0, x in slot 1 and y in slot 2, with the last two as doubles.
template <typename... Args>
void Build(_MSG_ST* msg, uint32_t opcode, const char* name, Args... args)
{
    // The declared parameter count is the argument count, so a call with no arguments, such as
    // opcode 180, starts a message of zero parameters.
    im_msg_start(msg, opcode, sizeof...(Args), name);
    uint32_t slot = 0;
    (Put(msg, slot++, args), ...);
}

// Returns the message's command error after ending it, so an export's result is that message's
// error, or 0 when it has none.
int32_t End(_MSG_ST* msg)
{
    im_msg_end(msg);
    return im_msg_cmd_error(msg);
}

// Posted without waiting; the post's error is returned.
template <typename... Args>
int32_t Post(uint32_t opcode, const char* name, uint32_t thread, uint32_t control, Args... args)
{
    _MSG_ST msg{};
    Build(&msg, opcode, name, args...);
    // Exports that take no control argument pass 0 here. Because of IM_SYNC_NOWAIT, the error
    // returned covers only the posting and not the board's later execution.
    im_msg_send(&msg, 0, thread, control, IM_SYNC_NOWAIT);
    return End(&msg);
}

// Sent and waited for; the reply stays in msg for the caller, who ends it.
template <typename... Args>
void Ask(_MSG_ST* msg, uint32_t opcode, const char* name, uint32_t thread, Args... args)
{
    // Control is always 0 for a waited send. The reply's slots stay readable until the caller
    // calls im_msg_end, directly or through End.
    Build(msg, opcode, name, args...);
    im_msg_send(msg, 0, thread, 0, IM_SYNC_POLL);
}

// Reads a slot as unsigned by bit pattern, so a reply of -1 becomes 0xFFFFFFFF.
uint32_t Slot(const _MSG_ST* msg, uint32_t slot)
{
    return static_cast<uint32_t>(im_msg_get_long(msg, slot));
}

// Waits for an id in slot 0, stored at out when given.
template <typename... Args>
uint32_t AskId(uint32_t opcode, const char* name, uint32_t thread, uint32_t* out, Args... args)
{
    _MSG_ST msg{};
    Ask(&msg, opcode, name, thread, args...);
    // Slot 0 is read while the message is still open, and im_msg_end comes after the read.
    const uint32_t id = Slot(&msg, 0);
    im_msg_end(&msg);
    if (out) *out = id;
    return id;
}

// Waits for a 32-bit value in slot 0, stored at out when given and returned.
template <typename... Args>
int32_t AskValue(uint32_t opcode, const char* name, uint32_t thread, int32_t* out, Args... args)
{
    _MSG_ST msg{};
    Ask(&msg, opcode, name, thread, args...);
    const int32_t value = im_msg_get_long(&msg, 0);
    im_msg_end(&msg);
    if (out) *out = value;
    return value;
}

// A message with opcode 0 and no parameters is started only to carry a host-side error through
// im_msg_log_error and End. The returned value is that error as End reports it.
int32_t Fail(const char* name, int32_t code, const char* text)
{
    _MSG_ST msg{};
    im_msg_start(&msg, 0, 0, name);
    im_msg_log_error(&msg, code, text);
    return End(&msg);
}

// Host address of bytes of board memory at a bus address of the node; 0 when the range
// does not lie in one piece of memory the host reaches.
// Mend: a block past the memory the host reaches was read from unmapped addresses; the call fails with -8.
uint32_t BusToHost(uint32_t node, uint32_t bus, uint32_t bytes)
{
    // A bus address of 0 stands for "no block" and maps to host address 0.
    if (!bus) return 0;
    const uint32_t host = mp_util_pci_to_virtual(node, bus);
    // An empty range needs no end check, so the mapping of its first byte is returned as it is.
    if (!host || bytes == 0) return host;
    // The last byte is computed in 64 bits, so a range past the top of the bus space is refused
    // instead of wrapping. Bus 0xFFFFFFF0 with 0x20 bytes gives 0x10000000F, which returns 0.
    const uint64_t lastBus = uint64_t{bus} + bytes - 1;
    if (lastBus > 0xFFFFFFFFu) return 0;
    const uint32_t last = mp_util_pci_to_virtual(node, static_cast<uint32_t>(lastBus));
    // The range is accepted only when it maps contiguously and both ends lie on the same side of
    // HwIsWindowAddress. For bus 0x1000 with 24 bytes mapped to host 0x8000, bus 0x1017 must map
    // to host 0x8017.
    if (uint64_t{host} + bytes - 1 != last || HwIsWindowAddress(host) != HwIsWindowAddress(last)) return 0;
    return host;
}

uint16_t Le16(const uint8_t* p)
{
    // Reads little-endian whatever the host byte order is: bytes {0x34, 0x12} give 0x1234.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Mend: values without a 64-bit integer were converted with an undefined result.
int64_t Truncated(double value)
{
    // NaN becomes 0. Values at or beyond ±9.2e18 saturate, and that bound lies just inside the
    // int64 range (about ±9.223e18), so the final cast is always defined. Other values truncate
    // toward zero, so -2.7 gives -2.
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18) return INT64_MAX;
    if (value <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(value);
}

int32_t Truncated32(double value)
{
    // Keeps the low 32 bits of the 64-bit truncation. For example, 4294967297.0 gives 1, and 3e9
    // gives -1294967296.
    return static_cast<int32_t>(static_cast<uint64_t>(Truncated(value)));
}

// The model's bytes through a one-dimensional buffer to the board (opcode 159).
uint32_t SendModel(uint32_t thread, const uint8_t* bytes, uint32_t size)
{
    // The model travels through a one-dimensional board buffer sized to its bytes. If the
    // allocation yields no buffer, nothing is sent and 0 is returned.
    uint32_t buffer = 0;
    imBufAlloc1d(thread, static_cast<int32_t>(size), kPatBufferType, kPatBufferLocation, &buffer);
    if (!buffer) return 0;
    uint32_t model = 0;
    // Mend: a model whose bytes did not reach the buffer was sent to the board.
    if (imBufPut(thread, buffer, bytes) == 0) model = AskId(159, "imPatRead", thread, nullptr, buffer);
    // The buffer is freed only after AskId has waited for the reply to 159. If the put fails, it
    // is freed without being sent and the model stays 0.
    imBufFree(thread, buffer);
    return model;
}

// Context for hlc_save_replacing's void* argument. It lives on imPatSave's stack for the whole
// save.
struct SaveJob {
    uint32_t thread;
    uint32_t model;
};

// Adapts imPatWrite to the writer signature. A nonzero result keeps the temporary file from
// replacing path.
int32_t SaveWrite(FILE* file, void* context)
{
    const auto* job = static_cast<const SaveJob*>(context);
    return imPatWrite(job->thread, file, job->model);
}

} // namespace

// The width bits are tested in the order 8, 16, 32, float, and the first bit set wins. With no
// width bit set, the full 8-byte double is stored, so out must hold 8 bytes in that case. A null
// out stores nothing.
void pat_store_width(double value, uint32_t bits, void* out)
{
    if (!out) return;
    if (bits & kPatWidth8) {
        // Narrowing goes through the unsigned type, so only the low bits are kept: 300.7 truncates
        // to 300, which stores 44; and -1.5 with kPatWidth16 truncates to -1, which stores 0xFFFF.
        const auto v = static_cast<int8_t>(static_cast<uint8_t>(Truncated(value)));
        std::memcpy(out, &v, sizeof v);
    } else if (bits & kPatWidth16) {
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(Truncated(value)));
        std::memcpy(out, &v, sizeof v);
    } else if (bits & kPatWidth32) {
        const int32_t v = Truncated32(value);
        std::memcpy(out, &v, sizeof v);
    } else if (bits & kPatWidthFloat) {
        const auto v = static_cast<float>(value);
        std::memcpy(out, &v, sizeof v);
    } else {
        std::memcpy(out, &value, sizeof value);
    }
}

// ---------------------------------------------------------------- pattern models

int32_t imPatAllocAutoModel(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                            int32_t p6, uint32_t* ids)
try {
    _MSG_ST msg{};
    Ask(&msg, 172, "imPatAllocAutoModel", thread, p0, p1, p2, p3, p4, p5, p6);
    const int32_t n = im_msg_get_long(&msg, 0);
    // The ids follow the count in the reply's slots, of which fourteen exist; the count is
    // returned as the board gave it.
    // Mend: a count beyond the reply's fourteen id slots copied ids from past the reply.
    const int32_t copied = n < 0 ? 0 : static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(n), kPatAutoModelsMax));
    // ids[i] takes reply slot i + 1. A count of 3 fills ids[0] to ids[2] from slots 1 to 3 and
    // leaves the rest of the array untouched, and a negative count copies nothing.
    if (ids)
        for (int32_t i = 0; i < copied; ++i) ids[i] = Slot(&msg, 1 + static_cast<uint32_t>(i));
    im_msg_end(&msg);
    return n;
}
HLC_EXPORT_CATCH(imPatAllocAutoModel)

uint32_t imPatAllocModel(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                         uint32_t* id)
try {
    return AskId(150, "imPatAllocModel", thread, id, p0, p1, p2, p3, p4, p5);
}
HLC_EXPORT_CATCH(imPatAllocModel)

uint32_t imPatAllocRotatedModel(uint32_t thread, int32_t p0, double p1, int32_t p2, uint32_t* id)
try {
    // p1 is a double, so slot 1 of opcode 170 carries a double, while slots 0 and 2 carry longs.
    return AskId(170, "imPatAllocRotatedModel", thread, id, p0, p1, p2);
}
HLC_EXPORT_CATCH(imPatAllocRotatedModel)

uint32_t imPatAllocResult(uint32_t thread, int32_t p0, uint32_t* id)
try {
    return AskId(151, "imPatAllocResult", thread, id, p0);
}
HLC_EXPORT_CATCH(imPatAllocResult)

int32_t imPatCopy(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, uint32_t control)
try {
    // Control is forwarded to im_msg_send unchanged. The return value covers only the post, as
    // with every Post below.
    return Post(152, "imPatCopy", thread, control, p0, p1, p2);
}
HLC_EXPORT_CATCH(imPatCopy)

int32_t imPatCopyResult(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, uint32_t control)
try {
    return Post(171, "imPatCopyResult", thread, control, p0, p1, p2);
}
HLC_EXPORT_CATCH(imPatCopyResult)

int32_t imPatFindModel(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, uint32_t control)
try {
    return Post(153, "imPatFindModel", thread, control, p0, p1, p2);
}
HLC_EXPORT_CATCH(imPatFindModel)

int32_t imPatFree(uint32_t thread, uint32_t id)
try {
    return Post(154, "imPatFree", thread, 0, id);
}
HLC_EXPORT_CATCH(imPatFree)

int32_t imPatGetNumber(uint32_t thread, uint32_t result, int32_t* out)
try {
    // Returns the board's count itself rather than a command error. The count is also stored at
    // out when out is given.
    return AskValue(155, "imPatGetNumber", thread, out, result);
}
HLC_EXPORT_CATCH(imPatGetNumber)

int32_t imPatGetResult(uint32_t thread, uint32_t result, uint32_t type, void* out)
try {
    _MSG_ST msg{};
    Ask(&msg, 156, "imPatGetResult", thread, result, type);
    // Mend: a failed command's slots were taken as a result to copy.
    if (im_msg_cmd_error(&msg) != 0) return End(&msg);
    // Slot 0 picks the reply's form. For type 0 it is a bus address of a result block. For any
    // other type, a nonzero value means doubles follow in the slots, and 0 means slot 1 names a
    // buffer.
    const uint32_t first = Slot(&msg, 0);
    auto* bytes = static_cast<uint8_t*>(out);
    if (type == 0) {
        const uint32_t node = (result >> 16) & 0xFF;
        // Only the 24-byte header is mapped first, since the record count inside it decides how
        // much more must be reachable.
        const uint32_t head = first ? BusToHost(node, first, kResultRecordsAt) : 0;
        if (first && !head) im_msg_log_error(&msg, HLC_ERR_INVALID_PARAMETER, "Error in function parameters");
        if (head && bytes) {
            uint8_t countBytes[2];
            jpeg_board_read(head + kResultCountAt, countBytes, 2);
            const int16_t signedCount = static_cast<int16_t>(Le16(countBytes));
            // The count is read as a signed little-endian int16, and any value of 0 or below
            // copies no records.
            const uint32_t count = signedCount > 0 ? static_cast<uint32_t>(signedCount) : 0;
            const uint32_t records =
                count ? BusToHost(node, first, kResultRecordsAt + count * kResultRecordBytes) : head;
            if (!records) {
                im_msg_log_error(&msg, HLC_ERR_INVALID_PARAMETER, "Error in function parameters");
            } else {
                std::memcpy(bytes, countBytes, 2);
                for (uint32_t k = 0; k < count; ++k) {
                    // Each output record is kPatResultRecordBytes apart. It receives the count in
                    // its first two bytes and 12 board bytes, taken from offset 4 of board record
                    // k, at its own offset 4. Bytes 2 and 3 of each record are not written.
                    uint8_t* record = bytes + kPatResultRecordBytes * k;
                    std::memcpy(record, countBytes, 2);
                    jpeg_board_read(records + kResultRecordsAt + kResultRecordBytes * k, record + 4, 12);
                }
            }
        }
    } else if (first != 0) {
        // Slot 1 holds the number of doubles, which follow from slot 2. Each double takes 8 bytes
        // of out, so n = 3 writes 24 bytes.
        uint32_t n = Slot(&msg, 1);
        // Mend: a count beyond the reply's slots copied doubles from past the reply.
        if (n > kMsgMaxParams - 2) n = kMsgMaxParams - 2;
        if (bytes)
            for (uint32_t i = 0; i < n; ++i) {
                const double value = im_msg_get_double(&msg, 2 + i);
                std::memcpy(bytes + 8 * i, &value, 8);
            }
    } else {
        // The buffer named in slot 1 is freed here even when out is null, so the reply's buffer is
        // released either way.
        const uint32_t buffer = Slot(&msg, 1);
        if (buffer) {
            if (bytes) imBufGet(thread, buffer, bytes);
            imBufFree(thread, buffer);
        }
    }
    return End(&msg);
}
HLC_EXPORT_CATCH(imPatGetResult)

int32_t imPatInquire(uint32_t thread, uint32_t model, uint32_t type, void* out)
try {
    _MSG_ST msg{};
    Ask(&msg, 157, "imPatInquire", thread, model, type);
    const double value = im_msg_get_double(&msg, 0);
    // For a non-zero type the inquiry's value is a double, returned truncated to 32 bits. For type
    // 0 the same truncation is the bus address of the model header.
    const int32_t truncated = Truncated32(value);
    if (type != 0) {
        if (out) std::memcpy(out, &value, sizeof value);
        im_msg_end(&msg);
        return truncated;
    }
    const uint32_t bus = static_cast<uint32_t>(truncated);
    if (bus && out) {
        const uint32_t host = BusToHost((model >> 16) & 0xFF, bus, kModelHeaderBytes);
        if (!host) {
            im_msg_log_error(&msg, HLC_ERR_INVALID_PARAMETER, "Error in function parameters");
        } else {
            uint8_t h[kModelHeaderBytes];
            jpeg_board_read(host, h, sizeof h);
            auto* d = static_cast<uint8_t*>(out);
            // out receives a fixed 72-byte layout. Bytes 0 to 11 hold six 16-bit header fields
            // from header bytes 2 to 13, and bytes 12 to 19 hold two 4-byte fields from header
            // bytes 16 and 20. Bytes 42 and 43 are not written.
            std::memcpy(d + 0, h + 2, 2);
            std::memcpy(d + 2, h + 4, 2);
            std::memcpy(d + 4, h + 6, 2);
            std::memcpy(d + 6, h + 8, 2);
            std::memcpy(d + 8, h + 10, 2);
            std::memcpy(d + 10, h + 12, 2);
            std::memcpy(d + 12, h + 16, 4);
            std::memcpy(d + 16, h + 20, 4);
            float f12, f16;
            // The floats are read through memcpy, so out needs no float alignment.
            std::memcpy(&f12, d + 12, 4);
            std::memcpy(&f16, d + 16, 4);
            // Le16(d + 2) reads header bytes 4 and 5, which were copied above. With f12 = 1.5 and
            // that field equal to -3, f20 is -1.5.
            const float f20 = f12 + static_cast<float>(static_cast<int16_t>(Le16(d + 2)));
            const float f24 = f16 + static_cast<float>(static_cast<int16_t>(Le16(d + 4)));
            std::memcpy(d + 20, &f20, 4);
            std::memcpy(d + 24, &f24, 4);
            std::memcpy(d + 28, h + 116, 14);
            std::memcpy(d + 44, h + 164, 4);
            std::memcpy(d + 48, h + 168, 4);
            const uint32_t from[5] = {172, 174, 176, 178, 184};
            for (uint32_t i = 0; i < 5; ++i) {
                const int16_t v = static_cast<int16_t>(Le16(h + from[i]));
                // Each int16 widens with its sign, so -5 becomes 0xFFFFFFFB; -32768 alone is
                // replaced by 0x10000000.
                const uint32_t word = v == -32768 ? 0x10000000u : static_cast<uint32_t>(static_cast<int32_t>(v));
                std::memcpy(d + 52 + 4 * i, &word, 4);
            }
        }
    }
    im_msg_end(&msg);
    return truncated;
}
HLC_EXPORT_CATCH(imPatInquire)

int32_t imPatPreprocModel(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, uint32_t control)
try {
    return Post(158, "imPatPreprocModel", thread, control, p0, p1, p2);
}
HLC_EXPORT_CATCH(imPatPreprocModel)

int32_t imPatRead(uint32_t thread, FILE* file, uint32_t* model)
try {
    // The model is cleared first, so every failure leaves *model at 0.
    if (model) *model = 0;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    const char* text = nullptr;
    const int32_t code = pat_read_model(file, &bytes, &size, &text);
    // The code and text from pat_read_model are logged as this export's error, and that error is
    // returned.
    if (code != 0) return Fail("imPatRead", code, text);
    const uint32_t id = SendModel(thread, bytes, size);
    std::free(bytes);
    if (model) *model = id;
    // No model id yields -1, and a model placed on the board yields 0.
    return id ? 0 : -1;
}
HLC_EXPORT_CATCH(imPatRead)

int32_t imPatWrite(uint32_t thread, FILE* file, uint32_t model)
try {
    _MSG_ST msg{};
    Ask(&msg, 160, "imPatWrite", thread, model);
    // Reply slot 0 is the buffer holding the model, and slot 1 is the model's byte count.
    const uint32_t buffer = Slot(&msg, 0);
    const uint32_t size = Slot(&msg, 1);
    // Mend: a failed command's slots were taken as the model's buffer and size.
    if (im_msg_cmd_error(&msg) != 0) return End(&msg);
    // The whole buffer comes to the host; the model's bytes go to the file in one piece.
    const uint64_t held = uint64_t{static_cast<uint32_t>(imBufInquire(thread, buffer, kBufInquirePitch, nullptr))} *
                          static_cast<uint32_t>(imBufInquire(thread, buffer, kBufInquireSizeY, nullptr)) *
                          static_cast<uint32_t>(imBufInquire(thread, buffer, kBufInquireBands, nullptr));
    // The size is held in 64 bits, and at least one byte is requested so that an empty buffer
    // still yields a pointer. For example, a pitch of 512 with one row and one band gives a copy
    // of 512 bytes.
    void* copy = held <= SIZE_MAX ? std::malloc(static_cast<size_t>(held ? held : 1)) : nullptr;
    if (!copy) im_msg_log_error(&msg, HLC_ERR_NO_RESOURCES, nullptr);
    // Mend: a copy the buffer could not give was written to the file as the model.
    const int32_t got = copy ? imBufGet(thread, buffer, copy) : 0;
    if (copy && got == 0) {
        // Mend: a model the buffer holds only in part was written from past the end of its host copy.
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(size, held));
        // The flush makes a failed write show here, so it is reported before the caller, such as
        // hlc_save_replacing, goes on. A null file counts as a failed write.
        if (!file || std::fwrite(copy, 1, bytes, file) != bytes || std::fflush(file) != 0) {
            // Mend: a model cut short by a failed write was reported as saved.
            im_msg_log_error(&msg, HLC_ERR_FILE_ACCESS, "File access error");
        }
    }
    std::free(copy);
    // The model's buffer is freed on every path once the command has succeeded.
    imBufFree(thread, buffer);
    const int32_t result = End(&msg);
    // The message's error takes precedence, and the result of imBufGet is returned only when that
    // error is 0.
    return result ? result : got;
}
HLC_EXPORT_CATCH(imPatWrite)

int32_t imPatRestore(uint32_t thread, const char* path, uint32_t* model)
try {
    if (model) *model = 0;
    // Opened without blocking and checked on the opened file: only a regular file is read.
    // Of the plain "rb" open and the platform's file open, which never waits for a writer,
    // the platform's rule holds: a pipe or device named here does not hold the call.
    FILE* file = qsrf::OpenRegularStream(path, "rb", 0);
    // The stream opened here is closed after imPatRead, whatever that call returns.
    if (!file) return Fail("imPatRestore", HLC_ERR_FILE_ACCESS, "Can't open file for reading");
    const int32_t result = imPatRead(thread, file, model);
    std::fclose(file);
    return result;
}
HLC_EXPORT_CATCH(imPatRestore)

int32_t imPatSave(uint32_t thread, const char* path, uint32_t model)
try {
    SaveJob job{thread, model};
    // end starts at kSaveNotPlaced, so a save that stops before writing is reported as a file that
    // could not be opened.
    HlcSaveEnd end = kSaveNotPlaced;
    const int32_t result = hlc_save_replacing(path, SaveWrite, &job, &end);
    if (end == kSaveNotPlaced) return Fail("imPatSave", HLC_ERR_FILE_ACCESS, "Can't open file for writing");
    // A file that could not be closed did not get all its bytes: the model's failed write.
    if (end == kSaveNotWritten) return Fail("imPatSave", HLC_ERR_FILE_ACCESS, "File access error");
    // When the save ran, this is imPatWrite's own result: 0 when the new file took path's place.
    return result;
}
HLC_EXPORT_CATCH(imPatSave)

int32_t imPatSetAcceptance(uint32_t thread, uint32_t model, double value)
try {
    return Post(161, "imPatSetAcceptance", thread, 0, model, value);
}
HLC_EXPORT_CATCH(imPatSetAcceptance)

int32_t imPatSetAccuracy(uint32_t thread, uint32_t model, int32_t value)
try {
    return Post(162, "imPatSetAccuracy", thread, 0, model, value);
}
HLC_EXPORT_CATCH(imPatSetAccuracy)

int32_t imPatSetCenter(uint32_t thread, uint32_t model, double x, double y)
try {
    // The model goes in slot 0, with x and y as doubles in slots 1 and 2.
    return Post(163, "imPatSetCenter", thread, 0, model, x, y);
}
HLC_EXPORT_CATCH(imPatSetCenter)

int32_t imPatSetCertainty(uint32_t thread, uint32_t model, double value)
try {
    return Post(164, "imPatSetCertainty", thread, 0, model, value);
}
HLC_EXPORT_CATCH(imPatSetCertainty)

int32_t imPatSetDontCare(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4)
try {
    return Post(165, "imPatSetDontCare", thread, 0, p0, p1, p2, p3, p4);
}
HLC_EXPORT_CATCH(imPatSetDontCare)

int32_t imPatSetNumber(uint32_t thread, uint32_t model, int32_t value)
try {
    return Post(166, "imPatSetNumber", thread, 0, model, value);
}
HLC_EXPORT_CATCH(imPatSetNumber)

int32_t imPatSetPosition(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4)
try {
    return Post(167, "imPatSetPosition", thread, 0, p0, p1, p2, p3, p4);
}
HLC_EXPORT_CATCH(imPatSetPosition)

int32_t imPatSetSearchParameter(uint32_t thread, uint32_t model, int32_t parameter, double value)
try {
    return Post(168, "imPatSetSearchParameter", thread, 0, model, parameter, value);
}
HLC_EXPORT_CATCH(imPatSetSearchParameter)

int32_t imPatSetSpeed(uint32_t thread, uint32_t model, int32_t value)
try {
    return Post(169, "imPatSetSpeed", thread, 0, model, value);
}
HLC_EXPORT_CATCH(imPatSetSpeed)

// ---------------------------------------------------------------- blobs

uint32_t imBlobAllocFeatureList(uint32_t thread, uint32_t* id)
try {
    // Sends no parameters; the new id comes back in slot 0.
    return AskId(180, "imBlobAllocFeatureList", thread, id);
}
HLC_EXPORT_CATCH(imBlobAllocFeatureList)

uint32_t imBlobAllocResult(uint32_t thread, uint32_t* id)
try {
    return AskId(181, "imBlobAllocResult", thread, id);
}
HLC_EXPORT_CATCH(imBlobAllocResult)

int32_t imBlobCalculate(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4, uint32_t control)
try {
    return Post(182, "imBlobCalculate", thread, control, p0, p1, p2, p3, p4);
}
HLC_EXPORT_CATCH(imBlobCalculate)

int32_t imBlobControl(uint32_t thread, int32_t p0, int32_t p1, double p2)
try {
    return Post(183, "imBlobControl", thread, 0, p0, p1, p2);
}
HLC_EXPORT_CATCH(imBlobControl)

int32_t imBlobFill(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, uint32_t control)
try {
    return Post(184, "imBlobFill", thread, control, p0, p1, p2, p3);
}
HLC_EXPORT_CATCH(imBlobFill)

int32_t imBlobFree(uint32_t thread, uint32_t id)
try {
    return Post(185, "imBlobFree", thread, 0, id);
}
HLC_EXPORT_CATCH(imBlobFree)

int32_t imBlobGetLabel(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t* out)
try {
    return AskValue(186, "imBlobGetLabel", thread, out, p0, p1, p2);
}
HLC_EXPORT_CATCH(imBlobGetLabel)

int32_t imBlobGetNumber(uint32_t thread, uint32_t result, int32_t* out)
try {
    return AskValue(187, "imBlobGetNumber", thread, out, result);
}
HLC_EXPORT_CATCH(imBlobGetNumber)

int32_t imBlobGetResult(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, void* array, uint32_t capacity)
try {
    _MSG_ST msg{};
    Ask(&msg, 188, "imBlobGetResult", thread, p0, p1, p2);
    // The reply gives a buffer id, the bus address of its data and a byte count, in slots 0 to 2.
    const uint32_t buffer = Slot(&msg, 0);
    const uint32_t bus = Slot(&msg, 1);
    const uint32_t count = Slot(&msg, 2);
    // Mend: a failed command's slots were taken as a result to copy.
    if (im_msg_cmd_error(&msg) != 0 || !buffer) return End(&msg);
    // Mend: the board's byte count is cut to the caller's capacity, so the copy stays inside the array.
    const uint32_t copied = count < capacity ? count : capacity;
    // The node is bits 16 to 23 of the buffer id, so an id of 0x00030005 maps through node 3.
    const uint32_t host = copied ? BusToHost((buffer >> 16) & 0xFF, bus, copied) : 0;
    if (copied && !host)
        im_msg_log_error(&msg, HLC_ERR_INVALID_PARAMETER, "Error in function parameters");
    else if (array)
        jpeg_board_read(host, array, copied);
    // The buffer is freed whether or not the mapping succeeded.
    imBufFree(thread, buffer);
    return End(&msg);
}
HLC_EXPORT_CATCH(imBlobGetResult)

int32_t imBlobGetResultSingle(uint32_t thread, int32_t p0, int32_t p1, uint32_t type, int32_t p3, void* out)
try {
    _MSG_ST msg{};
    Ask(&msg, 189, "imBlobGetResultSingle", thread, p0, p1, type, p3);
    const double value = im_msg_get_double(&msg, 0);
    im_msg_end(&msg);
    // type serves both as the inquiry type and as the width bits for the stored copy. The return
    // value is the same value truncated to 32 bits.
    pat_store_width(value, type, out);
    return Truncated32(value);
}
HLC_EXPORT_CATCH(imBlobGetResultSingle)

int32_t imBlobGetRuns(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, void* first, void* second, void* third,
                      uint32_t capacity)
try {
    void* arrays[3] = {first, second, third};
    _MSG_ST msg{};
    // Slots 3 to 5 tell the board which of the three arrays the caller wants, as 1 or 0.
    Ask(&msg, 190, "imBlobGetRuns", thread, p0, p1, p2, first ? 1 : 0, second ? 1 : 0, third ? 1 : 0);
    const uint32_t buffer = Slot(&msg, 0);
    const uint32_t bus = Slot(&msg, 1);
    const uint32_t count = Slot(&msg, 2);
    // Mend: a failed command's slots were taken as a result to copy.
    if (im_msg_cmd_error(&msg) != 0 || !buffer) return End(&msg);
    // Mend: the board's byte count is cut to the caller's capacity, so the copy stays inside the array.
    const uint32_t copied = count < capacity ? count : capacity;
    // The board places the three arrays back to back, count bytes each. The whole span is mapped
    // even when fewer bytes are copied. With a count of 50 and a capacity of 40, 150 bytes are
    // mapped and 40 are read from host, host + 50 and host + 100.
    const uint64_t span = uint64_t{count} * 3;
    const uint32_t host =
        copied && span <= 0xFFFFFFFFu ? BusToHost((buffer >> 16) & 0xFF, bus, static_cast<uint32_t>(span)) : 0;
    if (copied && !host) {
        im_msg_log_error(&msg, HLC_ERR_INVALID_PARAMETER, "Error in function parameters");
    } else {
        for (uint32_t i = 0; i < 3; ++i)
            if (arrays[i]) jpeg_board_read(host + count * i, arrays[i], copied);
    }
    imBufFree(thread, buffer);
    return End(&msg);
}
HLC_EXPORT_CATCH(imBlobGetRuns)

int32_t imBlobInquire(uint32_t thread, uint32_t id, uint32_t type, void* out)
try {
    _MSG_ST msg{};
    Ask(&msg, 191, "imBlobInquire", thread, id, type);
    const double value = im_msg_get_double(&msg, 0);
    im_msg_end(&msg);
    // Same handling as imBlobGetResultSingle: the width bits in type choose how out stores the
    // double.
    pat_store_width(value, type, out);
    return Truncated32(value);
}
HLC_EXPORT_CATCH(imBlobInquire)

int32_t imBlobLabel(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, uint32_t control)
try {
    return Post(192, "imBlobLabel", thread, control, p0, p1, p2);
}
HLC_EXPORT_CATCH(imBlobLabel)

int32_t imBlobSelect(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4, double p5, double p6)
try {
    // p5 and p6 are doubles, so slots 5 and 6 carry doubles after five longs.
    return Post(193, "imBlobSelect", thread, 0, p0, p1, p2, p3, p4, p5, p6);
}
HLC_EXPORT_CATCH(imBlobSelect)

int32_t imBlobSelectFeature(uint32_t thread, int32_t p0, int32_t p1, int32_t p2)
try {
    return Post(194, "imBlobSelectFeature", thread, 0, p0, p1, p2);
}
HLC_EXPORT_CATCH(imBlobSelectFeature)

int32_t imBlobSelectFeret(uint32_t thread, int32_t p0, double p1)
try {
    return Post(195, "imBlobSelectFeret", thread, 0, p0, p1);
}
HLC_EXPORT_CATCH(imBlobSelectFeret)

int32_t imBlobSelectMoment(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4)
try {
    return Post(196, "imBlobSelectMoment", thread, 0, p0, p1, p2, p3, p4);
}
HLC_EXPORT_CATCH(imBlobSelectMoment)

int32_t imBlobCopyResult(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, uint32_t control)
try {
    return Post(197, "imBlobCopyResult", thread, control, p0, p1, p2, p3);
}
HLC_EXPORT_CATCH(imBlobCopyResult)

int32_t imBlobCopyRuns(uint32_t thread, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4, uint32_t control)
try {
    return Post(198, "imBlobCopyRuns", thread, control, p0, p1, p2, p3, p4);
}
HLC_EXPORT_CATCH(imBlobCopyRuns)
