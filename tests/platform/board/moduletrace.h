// Values a traced run wrote into one register of the grab module behind the primary Orlo.
#pragma once

#include "boardsim.h"

#include <cstdint>
#include <vector>

namespace moduletrace {

// The module's registers are reached a byte lane at a time (low lane at 2 x reg, high lane
// 8 bytes on): each low/high pair is one 16-bit value, in the order written.
inline std::vector<uint32_t> ModuleWrites(const std::vector<boardsim::HwAccess>& trace, uint32_t reg)
{
    std::vector<uint32_t> out;
    uint32_t low = 0;
    bool haveLow = false;
    for (const boardsim::HwAccess& a : trace) {
        if (a.op != boardsim::HwOp::Write || a.area != boardsim::HwArea::PrimaryPort) continue;
        if (a.offset == 2 * reg) {
            low = a.value & 0xFF;
            haveLow = true;
        } else if (a.offset == 2 * reg + 8 && haveLow) {
            out.push_back(low | ((a.value & 0xFF) << 8));
            haveLow = false;
        }
    }
    return out;
}

} // namespace moduletrace
