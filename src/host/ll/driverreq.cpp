/*
 * Builds and sends the board driver's buffered requests. Every helper except
 * HlcDrvPendInterruptWait goes through HlcDriverRequest, either directly or through Word for
 * requests whose input and answer are one 32-bit word. HlcDriverRequest copies the input into a
 * private buffer and sends it on a completion record and event of its own. It waits at most
 * HlcDriverWaitLimit milliseconds and copies the output back only on success. The limit is
 * process-wide state in g_waitLimit and is read once per request, so HlcDriverSetWaitLimit affects
 * only requests started after it.
 */
#include "driverreq.h"
#include "hosthooks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A fixed limit set by HlcDriverSetWaitLimit; 0 follows the communication time-out.
std::atomic<uint32_t> g_waitLimit{0};

} // namespace

void HlcNodeDeviceName(uint32_t suffix, char* name, uint32_t size)
{
    // snprintf cuts the name to size and always ends it with a terminator. For example, suffix
    // 0x304 gives \\.\HALCYRA304.
    if (name && size) std::snprintf(name, size, "\\\\.\\HALCYRA%x", suffix);
}

void HlcDriverSetWaitLimit(uint32_t milliseconds)
{
    // The value is atomic, so requests running on other threads pick up the new limit without a
    // lock. Passing 0 hands the limit back to HlcCommunicationTimeoutMs.
    g_waitLimit = milliseconds;
}

uint32_t HlcDriverWaitLimit()
{
    // A nonzero fixed limit wins over the table. After a call with 500, every wait lasts at most
    // 500 ms.
    if (const uint32_t fixed = g_waitLimit) return fixed;
    return HlcCommunicationTimeoutMs();
}

// The request works on a copy: when it fails, or is cancelled, the caller's buffer still
// holds what the caller put there, and a late completion can only reach the copy, which
// lives until the request has ended.
bool HlcDriverRequest(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t code, void* buffer,
                      uint32_t inSize, uint32_t outSize, uint32_t* returned)
{
    // Nothing is sent and no output is touched when the handle is invalid, or when sizes are given
    // without a buffer.
    if (device == kInvalidDevice || ((inSize || outSize) && !buffer)) return false;
    // The copy is sized to the larger direction, so the driver can write outSize bytes after a
    // shorter input. For example, inSize 8 and outSize 520 give a 520-byte copy whose bytes 8 to
    // 519 are zero.
    std::vector<uint8_t> copy(inSize > outSize ? inSize : outSize);
    if (inSize) std::memcpy(copy.data(), buffer, inSize);

    // Mend: requests of two threads on the node's one completion record swapped its event and result (a wait on, or a record left pointing at, another request's ended event).
    // Each request runs on a completion record and event of its own; the caller's record is left untouched.
    (void)overlapped;
    DeviceOverlapped record;
    DeviceEvent event(true, false);
    // The record points at a local event, so the request must have ended before this function
    // returns. The time-out path below makes sure of that.
    record.event = &event;

    uint32_t bytes = 0;
    bool ok = false;
    const DeviceResult result =
        DeviceIoControl(device, code, copy.data(), inSize, outSize ? copy.data() : nullptr, outSize, &bytes, &record);
    // The request finished at once and bytes is already filled in. Any result other than done or
    // pending leaves ok false.
    if (result == kDeviceDone) {
        ok = true;
    } else if (result == kDevicePending) {
        // Mend: a driver that never completes a request held the caller without end; the wait ends with the communication time-out.
        if (event.wait(HlcDriverWaitLimit())) {
            // The event has already fired, so the result is fetched without waiting.
            ok = DeviceGetOverlappedResult(device, &record, &bytes, false);
        } else {
            // After the cancel comes a blocking fetch, so the driver has finished with copy,
            // record and event before they go out of scope.
            DeviceCancelIo(device, &record);
            DeviceGetOverlappedResult(device, &record, &bytes, true);
            ok = false;
        }
    }
    if (!ok) return false;
    // This clamp keeps a count reported by the driver from copying past the caller's outSize.
    if (bytes > outSize) bytes = outSize;
    // The caller's buffer is written only here, after success.
    if (bytes) std::memcpy(buffer, copy.data(), bytes);
    if (returned) *returned = bytes;
    return true;
}

bool HlcDrvInterfaceCheck(DeviceHandle device, DeviceOverlapped* overlapped)
{
    // The magic word must come back unchanged. A reply shorter than 4 bytes, or any other word,
    // fails the check.
    uint32_t word = HLC_INTERFACE_MAGIC;
    uint32_t bytes = 0;
    return HlcDriverRequest(device, overlapped, HLC_DRV_INTERFACE_CHECK, &word, 4, 4, &bytes) && bytes == 4 &&
           word == HLC_INTERFACE_MAGIC;
}

bool HlcDrvAttach(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t processHandle, uint32_t processId,
                  uint32_t node, int32_t* reply)
{
    // reply starts at 0 and the driver overwrites it in place.
    HLC_ATTACH_REQ request = {processHandle, processId, node, 0};
    if (!HlcDriverRequest(device, overlapped, HLC_DRV_ATTACH, &request, sizeof request, sizeof request)) return false;
    if (reply) *reply = request.reply;
    return true;
}

bool HlcDrvCancelInterruptWait(DeviceHandle device, DeviceOverlapped* overlapped, const HLC_WAIT_BUFFER* current)
{
    // With no current buffer, type 0 and count 0 are sent.
    uint32_t words[2] = {current ? current->type : 0u, current ? current->count : 0u};
    return HlcDriverRequest(device, overlapped, HLC_DRV_CANCEL_WAIT, words, sizeof words, 0);
}

bool HlcDrvMap(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t node, uint32_t region, uint32_t size,
               uint32_t offset, uint32_t* address)
{
    // address starts at 0, so it reads 0 unless the driver fills it in.
    HLC_MAP_REQ request = {0, node, region, size, offset};
    if (!HlcDriverRequest(device, overlapped, HLC_DRV_MAP, &request, sizeof request, sizeof request)) return false;
    if (address) *address = request.address;
    return true;
}

bool HlcDrvNodeRecord(DeviceHandle device, DeviceOverlapped* overlapped, void* record)
{
    // record must hold HLC_NODE_RECORD_BYTES and receives the output in place.
    return HlcDriverRequest(device, overlapped, HLC_DRV_NODE_RECORD, record, HLC_NODE_RECORD_BYTES,
                            HLC_NODE_RECORD_BYTES);
}

namespace {
bool Word(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t code, uint32_t argument, uint32_t* answer,
          bool withAnswer)
{
    uint32_t word = argument;
    // Without withAnswer the output size is 0 and answer is never written.
    if (!HlcDriverRequest(device, overlapped, code, &word, 4, withAnswer ? 4 : 0)) return false;
    if (answer && withAnswer) *answer = word;
    return true;
}
} // namespace

bool HlcDrvSemaCheck(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t signal, uint32_t* answer)
{
    return Word(device, overlapped, HLC_DRV_SEMA_CHECK, signal, answer, true);
}

bool HlcDrvSemaReset(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t signal, uint32_t* answer)
{
    return Word(device, overlapped, HLC_DRV_SEMA_RESET, signal, answer, true);
}

bool HlcDrvSemaSignal(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t signal)
{
    return Word(device, overlapped, HLC_DRV_SEMA_SIGNAL, signal, nullptr, false);
}

DeviceResult HlcDrvPendInterruptWait(DeviceHandle device, DeviceOverlapped* overlapped, HLC_WAIT_BUFFER* buffer)
{
    uint32_t bytes = 0;
    // Only type and count, the first 8 bytes, are sent, and the whole buffer receives the output.
    // The raw result is returned, and on pending both buffer and overlapped must outlive the
    // completion.
    return DeviceIoControl(device, HLC_DRV_INTERRUPT_WAIT, buffer, 8, buffer, sizeof *buffer, &bytes, overlapped);
}

bool HlcDrvEnableSource(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t source, uint32_t enable)
{
    HLC_SOURCE_REQ request = {source, enable};
    return HlcDriverRequest(device, overlapped, HLC_DRV_SOURCE_ENABLE, &request, sizeof request, sizeof request);
}

bool HlcDrvNodeSetAdd(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t node, uint32_t* answer)
{
    return Word(device, overlapped, HLC_DRV_NODESET_ADD, node, answer, true);
}

bool HlcDrvNodeSetRemove(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t node, uint32_t* answer)
{
    return Word(device, overlapped, HLC_DRV_NODESET_REMOVE, node, answer, true);
}

bool HlcDrvBoardList(DeviceHandle device, DeviceOverlapped* overlapped, uint8_t* records, uint32_t* count)
{
    if (!records) return false;
    // Zeroing the list means the request carries zeros, and any tail the driver does not write
    // stays zero.
    std::memset(records, 0, HLC_BOARD_LIST_BYTES);
    uint32_t bytes = 0;
    if (!HlcDriverRequest(device, overlapped, HLC_DRV_BOARD_LIST, records, HLC_BOARD_LIST_BYTES, HLC_BOARD_LIST_BYTES,
                          &bytes))
        return false;
    // Partial records are dropped. For example, 57 bytes give 3 records.
    if (count) *count = bytes / HLC_BOARD_RECORD_BYTES;
    return true;
}

bool HlcDrvChipWrite32(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t offset, uint32_t value)
{
    // The index is offset / 4, so an unaligned offset rounds down. For example, 0x1C06 becomes
    // index 0x701, which addresses 0x1C04.
    HLC_CHIP_REG32 request = {offset / 4, value};
    return HlcDriverRequest(device, overlapped, HLC_DRV_CHIP_WRITE32, &request, sizeof request, 0);
}

bool HlcDrvChipWrite16(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t offset, uint16_t value)
{
    // Odd offsets round down the same way. For example, 0x1C03 becomes index 0xE01, which
    // addresses 0x1C02.
    HLC_CHIP_REG16 request = {offset / 2, value};
    return HlcDriverRequest(device, overlapped, HLC_DRV_CHIP_WRITE16, &request, sizeof request, 0);
}

bool HlcDrvChipWrite8(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t offset, uint8_t value)
{
    HLC_CHIP_REG8 request = {offset, value};
    return HlcDriverRequest(device, overlapped, HLC_DRV_CHIP_WRITE8, &request, sizeof request, 0);
}

bool HlcDrvChipRead32(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t offset, uint32_t* value)
{
    HLC_CHIP_REG32 request = {offset / 4, 0};
    if (!HlcDriverRequest(device, overlapped, HLC_DRV_CHIP_READ32, &request, sizeof request, sizeof request))
        return false;
    // value is set only after the read succeeded.
    if (value) *value = request.value;
    return true;
}

bool HlcDrvChipRead16(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t offset, uint16_t* value)
{
    HLC_CHIP_REG16 request = {offset / 2, 0};
    if (!HlcDriverRequest(device, overlapped, HLC_DRV_CHIP_READ16, &request, sizeof request, sizeof request))
        return false;
    if (value) *value = request.value;
    return true;
}

bool HlcDrvChipRead8(DeviceHandle device, DeviceOverlapped* overlapped, uint32_t offset, uint8_t* value)
{
    HLC_CHIP_REG8 request = {offset, 0};
    if (!HlcDriverRequest(device, overlapped, HLC_DRV_CHIP_READ8, &request, sizeof request, sizeof request))
        return false;
    if (value) *value = request.value;
    return true;
}

bool HlcDrvDisplayKey(DeviceHandle device, DeviceOverlapped* overlapped, HLC_DISPLAY_KEY_REQ* request)
{
    if (!request) return false;
    // The caller's request is replaced only when the driver completed the request.
    HLC_DISPLAY_KEY_REQ copy = *request;
    if (!HlcDriverRequest(device, overlapped, HLC_DRV_DISPLAY_KEY, &copy, sizeof copy, sizeof copy)) return false;
    *request = copy;
    return true;
}
