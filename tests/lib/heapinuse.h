// The bytes of the process heap in use right now, for checks that calls leave nothing
// behind: the sanitizer allocator's count of live bytes in the sanitizer build (its
// allocator replaces malloc there), the C library's count of bytes in allocated chunks,
// mapped ones included, otherwise.  Both count every thread's allocations.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// The compiler ships the runtime without its public headers: the one call used here.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#else
#include <malloc.h>
#endif

namespace heapinuse {

inline size_t Bytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace heapinuse
