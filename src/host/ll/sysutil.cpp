/*
 * Gathers host-side helpers: CPU identification and clock measurement, a board cache flush, and
 * line-by-line image operations (8-byte byte reversal, copy with optional swap, fill). The CPUID
 * helpers all start from the flag-toggle check. The clock measurement times one busy loop with
 * both the time-stamp counter and the performance counter, and SysCpuHertz scales their ratio. The
 * copy and fill routines test each pointer with InWindow; when a pointer lies in a board memory
 * window, whole lines pass through a host buffer and the HwReadBlock/HwWriteBlock accessors
 * instead of being touched directly, and signed pitches step between line starts.
 */
#include "sysutil.h"

#include "hosthooks.h"
#include "hwaccess.h"
#include "regmap/orlo_regs.h"
#include "w32thread.h"
#include "w32time.h"

#include <cpuid.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

uint32_t FlagsToggle()
{
    uint32_t before = 0, after = 0;
    // Toggles EFLAGS bit 21 (the ID flag) and reads it back; a processor that lets the bit change
    // supports CPUID. The first pushfl saves a copy that the final popfl restores, so the flags
    // are left as found, and the early-clobber outputs keep before and after in separate
    // registers.
    __asm__ __volatile__(
        "pushfl\n\t"
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl $0x200000, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "popfl\n\t"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return (before ^ after) & 0x200000u;
}

bool Leaf1(uint32_t* eax, uint32_t* edx)
{
    if (!SysCpuIdSupport()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    // Leaf 0 returns the highest standard leaf in eax, so a value below 1 means leaf 1 cannot be
    // asked for.
    if (a < 1) return false;
    __cpuid(1, a, b, c, d);
    *eax = a;
    *edx = d;
    return true;
}

uint64_t ReadTimeStamp()
{
    uint32_t lo = 0, hi = 0;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Stores of whole words through memcpy keep the fill free of alignment assumptions.
void Store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
void Store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

uint32_t IntegerOf(double value)
{
    // NaN compares unequal to itself and yields 0; values beyond about ±9.2e18 are clamped before
    // the int64 conversion, whose result would otherwise be undefined.
    if (!(value == value)) return 0;
    if (value >= 9.2e18) return 0xFFFFFFFFu;
    if (value <= -9.2e18) return 0;
    // The int64 is cut to its low 32 bits, so -1.0 gives 0xFFFFFFFF and 5e9 gives 705,032,704.
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

constexpr int kFlushPolls = 100000;

} // namespace

uint32_t SysCpuIdSupport()
{
    return FlagsToggle() ? 1u : 0u;
}

uint32_t SysCpuIdExt()
{
    uint32_t eax = 0, edx = 0;
    // Leaf 1 eax holds the processor signature; only its low 16 bits are returned, and 0 when
    // CPUID or leaf 1 is unavailable.
    return Leaf1(&eax, &edx) ? (eax & 0xFFFFu) : 0u;
}

uint32_t SysCpuFeatures()
{
    uint32_t eax = 0, edx = 0;
    return Leaf1(&eax, &edx) ? edx : 0u;
}

uint32_t SysCpuFreq()
{
    // Bit 4 of the leaf 1 feature word reports the time-stamp counter that rdtsc reads; without it
    // no rate is measured.
    if (!(SysCpuFeatures() & 0x10)) return 0;
    int64_t frequency = 0, start = 0, end = 0;
    if (!QueryPerformanceFrequency(&frequency) || frequency <= 0) return 0;
    HANDLE thread = GetCurrentThread();
    const int priority = GetThreadPriority(thread);
    // The time-critical priority keeps the thread from being preempted between the paired counter
    // reads, which would skew the ratio; the old priority is put back only if it was read
    // successfully.
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    const uint64_t counterStart = ReadTimeStamp();
    QueryPerformanceCounter(&start);
    // The count stays in a register (a memory counter took ~1 ms more of every first open);
    // the empty asm keeps the compiler from folding the loop away.
    uint32_t loop = 10000000;
    while (loop) {
        loop = loop - 1;
        asm volatile("" : "+r"(loop));
    }
    const uint64_t counterEnd = ReadTimeStamp();
    QueryPerformanceCounter(&end);
    if (priority != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(thread, priority);
    // A performance counter that did not advance gives no usable interval, so 0 is returned
    // instead of dividing by zero.
    if (end <= start) return 0;
    return SysCpuHertz(counterEnd - counterStart, frequency, end - start);
}

uint32_t SysCpuHertz(uint64_t counterTicks, int64_t frequency, int64_t performanceTicks)
{
    if (frequency <= 0 || performanceTicks <= 0) return 0;
    // Counter ticks scaled to one second: 30,000,000 time-stamp ticks over 100,000 performance
    // ticks at 10,000,000 per second give 3,000,000,000 Hz.
    const double hz = static_cast<double>(counterTicks) * static_cast<double>(frequency) /
                      static_cast<double>(performanceTicks);
    // Mend: a rate of 2^32 Hz or more wrapped to a small one.
    if (hz >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(std::llround(hz));
}

void mp_util_cache_flush(uint32_t node)
{
    const HlcNodeLink* link = HlcGetHostHooks().nodeLink(node);
    if (!link || !link->boardCache || !link->primaryOrloRegs) return;
    // Setting the flush bit in the interrupt-set register starts the flush; the bit is polled
    // until it clears or kFlushPolls reads pass, and either way the call returns with no status.
    HwWrite32(link->primaryOrloRegs, kOrloInterruptSet, kInterruptCacheFlush);
    for (int i = 0; i < kFlushPolls; ++i)
        if (!(HwRead32(link->primaryOrloRegs, kOrloInterruptSet) & kInterruptCacheFlush)) return;
}

void im_doSwapEndians(void* buffer, uint32_t bytes)
{
    if (!buffer || bytes < 4) return;
    auto* p = static_cast<uint8_t*>(buffer);
    // The unit count rounds up, so 12 bytes give 2 units, and within each unit bytes 0..7 become
    // 7..0.
    const uint32_t units = bytes / 8 + ((bytes & 7) ? 1u : 0u);
    for (uint32_t u = 0; u < units; ++u, p += 8) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t t = p[i];
            p[i] = p[7 - i];
            p[7 - i] = t;
        }
    }
}

namespace {

uint32_t WindowAddress(uintptr_t address)
{
    return static_cast<uint32_t>(address);
}

bool InWindow(uintptr_t address)
{
    return address <= 0xFFFFFFFFu && HwIsWindowAddress(WindowAddress(address));
}

// Lines of which one side lies in a board memory window: each line goes through the
// accessor into a line buffer (swapped there) and out again, so that the board sees every
// access.
void LoadSwapStoreWindow(uintptr_t s, uintptr_t d, uint32_t bytesPerLine, uint32_t lines, int32_t sourcePitch,
                         int32_t destinationPitch, int swap)
{
    std::vector<uint8_t> line(bytesPerLine);
    const bool fromWindow = InWindow(s), toWindow = InWindow(d);
    for (uint32_t n = 0; n < lines; ++n) {
        if (fromWindow)
            HwReadBlock(WindowAddress(s), 0, line.data(), bytesPerLine);
        else
            std::memcpy(line.data(), reinterpret_cast<const void*>(s), bytesPerLine);
        // Only whole 8-byte units are reversed; the bytes after the last unit pass through
        // unchanged.
        for (uint32_t done = 0; swap && bytesPerLine - done >= 8; done += 8)
            for (int i = 0; i < 4; ++i) std::swap(line[done + i], line[done + 7 - i]);
        if (toWindow)
            HwWriteBlock(WindowAddress(d), 0, line.data(), bytesPerLine);
        else
            std::memcpy(reinterpret_cast<void*>(d), line.data(), bytesPerLine);
        // Each pitch goes through intptr_t first so that a negative pitch walks the lines
        // backwards.
        s += static_cast<uintptr_t>(static_cast<intptr_t>(sourcePitch));
        d += static_cast<uintptr_t>(static_cast<intptr_t>(destinationPitch));
    }
}

} // namespace

void im_doLoadSwapStore(const void* source, void* destination, uint32_t bytesPerLine, uint32_t lines,
                        int32_t sourcePitch, int32_t destinationPitch, int swap)
{
    if (!source || !destination || bytesPerLine == 0 || lines == 0) return;
    auto s = reinterpret_cast<uintptr_t>(source);
    auto d = reinterpret_cast<uintptr_t>(destination);
    if (InWindow(s) || InWindow(d)) {
        LoadSwapStoreWindow(s, d, bytesPerLine, lines, sourcePitch, destinationPitch, swap);
        return;
    }
    for (uint32_t line = 0; line < lines; ++line) {
        const auto* from = reinterpret_cast<const uint8_t*>(s);
        auto* to = reinterpret_cast<uint8_t*>(d);
        uint32_t done = 0;
        // Mend: with swap the bytes after a line's last whole unit were not copied.
        if (swap) {
            // With a 20-byte line and swap set, bytes 0-15 are reversed as two units and bytes
            // 16-19 are copied as they are by the tail memcpy below.
            for (; bytesPerLine - done >= 8; done += 8)
                for (int i = 0; i < 8; ++i) to[done + i] = from[done + 7 - i];
        } else {
            const uint32_t words = bytesPerLine / 4;
            std::memcpy(to, from, 4u * words);
            done = 4 * words;
        }
        if (done < bytesPerLine) std::memcpy(to + done, from + done, bytesPerLine - done);
        s += static_cast<uintptr_t>(static_cast<intptr_t>(sourcePitch));
        d += static_cast<uintptr_t>(static_cast<intptr_t>(destinationPitch));
    }
}

void im_doMemset(void* destination, uint32_t pixelsPerLine, uint32_t lines, int32_t pitch, double value,
                 uint32_t bytesPerPixel)
{
    if (!destination || pixelsPerLine == 0 || lines == 0) return;
    uint64_t pixels = pixelsPerLine;
    uint32_t size = bytesPerPixel;
    if (size == 0) {
        // Mend: pixels / 8 left the partial last byte of a line unfilled (the last 4 pixels of a 100-pixel line).
        pixels = (pixels + 7) / 8;
        size = 1;
    }
    if (size != 1 && size != 2 && size != 3 && size != 4 && size != 8) return;
    const uint64_t lineBytes64 = pixels * size;
    // Mend: a line past 2 GB, more than a 32-bit process holds, had its length cut to 32 bits and a wrong count filled.
    if (lineBytes64 > 0x7FFFFFFFull) return;
    const uint32_t lineBytes = static_cast<uint32_t>(lineBytes64);
    // Board memory: one line is filled in host memory and written through the accessor.
    if (InWindow(reinterpret_cast<uintptr_t>(destination))) {
        std::vector<uint8_t> line(lineBytes);
        // The recursive call fills one host line with the same pixel format, and that line is then
        // written once per board line.
        im_doMemset(line.data(), pixelsPerLine, 1, 0, value, bytesPerPixel);
        auto d = reinterpret_cast<uintptr_t>(destination);
        for (uint32_t n = 0; n < lines; ++n, d += static_cast<uintptr_t>(static_cast<intptr_t>(pitch)))
            HwWriteBlock(WindowAddress(d), 0, line.data(), lineBytes);
        return;
    }

    const uint32_t integer = IntegerOf(value);
    uint32_t pattern = integer;
    // The pixel is repeated across a 32-bit word: 0xAB becomes 0xABABABAB and 0x1234 becomes
    // 0x12341234, so the word stores below lay down whole pixels.
    if (size == 1) pattern = (integer & 0xFF) * 0x01010101u;
    if (size == 2) pattern = (integer & 0xFFFF) * 0x00010001u;
    uint8_t bytes8[8];
    // Eight-byte pixels take the raw bit pattern of the double rather than its integer value.
    std::memcpy(bytes8, &value, 8);

    auto d = reinterpret_cast<uintptr_t>(destination);
    for (uint32_t line = 0; line < lines; ++line) {
        auto* p = reinterpret_cast<uint8_t*>(d);
        if (size == 3) {
            for (uint32_t i = 0; i < lineBytes; i += 3) {
                p[i] = static_cast<uint8_t>(integer);
                p[i + 1] = static_cast<uint8_t>(integer >> 8);
                // Three-byte pixels are written low byte first from the integer value.
                p[i + 2] = static_cast<uint8_t>(integer >> 16);
            }
        } else if (size == 8) {
            for (uint32_t i = 0; i < lineBytes; i += 8) std::memcpy(p + i, bytes8, 8);
        } else {
            uint32_t i = 0;
            for (; lineBytes - i >= 4; i += 4) Store32(p + i, pattern);
            if (lineBytes - i == 2) {
                Store16(p + i, static_cast<uint16_t>(pattern));
                i += 2;
            }
            // Leftover bytes take the pattern byte that matches their position in the word, which
            // keeps the repeat unbroken after the word and halfword stores.
            for (; i < lineBytes; ++i) p[i] = static_cast<uint8_t>(pattern >> (8 * (i & 3)));
        }
        d += static_cast<uintptr_t>(static_cast<intptr_t>(pitch));
    }
}
