// The communication rings of host-served nodes, in host memory.
#include "hostring.h"

#include "im_msgio.h"
#include "nodeopen.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

constexpr uint32_t kRingBytes = kMsgRingHeaderBytes + kMsgRingHeaderBytes + kMsgSlotBytes * kHostRingSlots;
constexpr uint32_t kRingFreeSnoop = 0xFFFFFFFFu;

// Rings made here, by node: only these are freed here (a board processor's ring lies in
// board memory).  A ring counts the senders inside it; a ring freed while senders are
// inside is retired instead: no record names it any more, and the last sender to leave
// frees it.
struct HostRing {
    void* block = nullptr;
    uint32_t users = 0;
};
std::mutex g_ringLock;
// Never destroyed: a node's threads may still use them while the process ends.
std::map<uint32_t, HostRing>& g_rings = *new std::map<uint32_t, HostRing>;
std::map<uint32_t, HostRing>& g_retired = *new std::map<uint32_t, HostRing>;   // by address

// The host rings' address ranges, for the message layer's look-up on every ring word:
// written under g_ringLock, read without a lock.  A range is cleared before its ring is
// freed; a reader that misses a range takes the accessor's own look-up instead.
struct HostRingRange {
    std::atomic<uint32_t> begin{0};
    std::atomic<uint32_t> end{0};
};
HostRingRange g_hostRings[16];

void NoteHostRing(uint32_t begin, uint32_t end)
{
    for (HostRingRange& r : g_hostRings)
        if (r.end.load(std::memory_order_relaxed) == 0) {
            r.begin.store(begin, std::memory_order_relaxed);
            r.end.store(end, std::memory_order_release);
            return;
        }
}

void ForgetHostRing(uint32_t begin)
{
    for (HostRingRange& r : g_hostRings)
        if (r.end.load(std::memory_order_relaxed) != 0 && r.begin.load(std::memory_order_relaxed) == begin)
            r.end.store(0, std::memory_order_release);
}

uint32_t Address(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

int mp_init_comm_ring(_NODE_MAIN_RESOURCE_ST* record)
{
    if (!record) return -1;
    if (record->commRing && record->ringHeader) return 0;
    void* block = std::calloc(1, kRingBytes);
    if (!block) return -1;
    auto* header = static_cast<uint32_t*>(block);
    header[kRingHead] = header[kRingTail] = 0xFFFFFFFFu;
    header[kRingReserved] = 0;
    header[kRingSlots] = kHostRingSlots;
    for (uint32_t word : {kRingSnoopPosted, kRingSnoopReceived, kRingSnoopCompleted, kRingSnoopError})
        header[word] = kRingFreeSnoop;
    const uint32_t slots = Address(block) + kMsgRingHeaderBytes;
    // The first post fills the reserved slot 0, which is taken from the start.
    reinterpret_cast<_MSG_BODY_ST*>(static_cast<uintptr_t>(RingSlotAddress(slots, 0)))->inUse = 1;
    std::lock_guard<std::mutex> lock(g_ringLock);
    g_rings[static_cast<uint32_t>(record->nodeNumber) & 0xFF] = HostRing{block, 0};
    NoteHostRing(Address(block), Address(block) + kRingBytes);
    record->ringHeader = Address(block);
    record->commRing = slots;
    record->doorbellArea = slots;
    return 0;
}

HostRingUse::HostRingUse(const _NODE_MAIN_RESOURCE_ST* record)
{
    if (!record) return;
    std::lock_guard<std::mutex> lock(g_ringLock);
    if (!record->ringHeader || !record->commRing) return;
    header = record->ringHeader;
    slots = record->commRing;
    auto it = g_rings.find(static_cast<uint32_t>(record->nodeNumber) & 0xFF);
    if (it != g_rings.end() && Address(it->second.block) == header) {
        ++it->second.users;
        counted_ = true;
    }
}

HostRingUse::~HostRingUse()
{
    if (!counted_) return;
    void* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_ringLock);
        for (auto& entry : g_rings)
            if (Address(entry.second.block) == header) {
                --entry.second.users;
                return;
            }
        auto it = g_retired.find(header);
        if (it == g_retired.end() || --it->second.users != 0) return;
        block = it->second.block;
        g_retired.erase(it);
        ForgetHostRing(header);
    }
    std::free(block);
}

bool mp_host_ring_holds(uint32_t address)
{
    for (const HostRingRange& r : g_hostRings) {
        const uint32_t end = r.end.load(std::memory_order_acquire);
        if (end != 0 && address >= r.begin.load(std::memory_order_relaxed) && address < end) return true;
    }
    return false;
}

void mp_free_comm_ring(_NODE_MAIN_RESOURCE_ST* record)
{
    if (!record) return;
    void* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_ringLock);
        auto it = g_rings.find(static_cast<uint32_t>(record->nodeNumber) & 0xFF);
        if (it == g_rings.end() || Address(it->second.block) != record->ringHeader) return;
        record->ringHeader = 0;
        record->commRing = 0;
        record->doorbellArea = 0;
        // Mend: a ring freed at shut-down while a sender still posted or waited in it (and its reply event still pointed into it) was used after its free.
        if (it->second.users != 0) {
            g_retired[Address(it->second.block)] = it->second;
        } else {
            block = it->second.block;
            ForgetHostRing(Address(block));
        }
        g_rings.erase(it);
    }
    std::free(block);
}
