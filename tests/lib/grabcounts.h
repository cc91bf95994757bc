// The classes of grab count a program may give imDigGrab: a number of frames, which ends
// after them; -1, which runs until the thread's halt; and counts that name no number of
// frames (0, negative ones other than -1), which are refused with -8.
#pragma once

#include <cstdint>

namespace grabcounts {

enum class Ends { Refused, AfterItsFrames, AtTheHalt };

struct CountCase {
    const char* name;
    uint32_t count;
    Ends ends;
};

inline constexpr CountCase kCounts[] = {
    {"Zero", 0, Ends::Refused},
    {"One", 1, Ends::AfterItsFrames},
    {"Three", 3, Ends::AfterItsFrames},
    {"Continuous", 0xFFFFFFFFu, Ends::AtTheHalt},
    {"LowestNegative", 0x80000000u, Ends::Refused},
    {"MinusTwo", 0xFFFFFFFEu, Ends::Refused},
};

} // namespace grabcounts
