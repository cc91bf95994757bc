// The communication time-out of the time-out table.
#include "apptimeout.h"

#include "hwlock.h"
#include "nodelist.h"
#include "nodeopen.h"

#include <cstdint>
#include <mutex>

namespace {

// Table index shared by the setter and the reader below, so both touch the same entry.
constexpr int kAppTimeoutEntry = 3;

} // namespace

void mp_app_choose_comm_timeout(double seconds)
{
    std::lock_guard<std::mutex> lock(mp_sys_timeout_lock());
    // With no global state or no table yet, the value is dropped and nothing is stored.
    if (imNodeSt && imNodeSt->timeouts) imNodeSt->timeouts[kAppTimeoutEntry] = seconds;
}

double mp_app_comm_timeout_in_force()
{
    return mp_sys_timeout(kAppTimeoutEntry);
}
