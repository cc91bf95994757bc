// A named mutex held by a thread of the test until Release: what another program holding
// one of the library's named mutexes looks like to the library.
#pragma once

#include "testwait.h"
#include "w32base.h"
#include "w32sync.h"

#include <atomic>

namespace testwait {

class HeldNamedMutex {
public:
    // Takes the mutex on its own thread; Held() tells whether it got it.
    explicit HeldNamedMutex(const char* name)
    {
        holder_.Start(
            [this, name] {
                HANDLE m = CreateMutexA(FALSE, name);
                if (!m) return;
                if (WaitForSingleObject(m, 5000) == WAIT_OBJECT_0) {
                    held_ = true;
                    (void)WaitUntil([this] { return release_.load(); });
                    ReleaseMutex(m);
                }
                CloseHandle(m);
            },
            "the mutex holder");
        (void)WaitUntil([this] { return held_.load(); });
    }
    HeldNamedMutex(const HeldNamedMutex&) = delete;
    HeldNamedMutex& operator=(const HeldNamedMutex&) = delete;
    ~HeldNamedMutex() { Release(); }

    bool Held() const { return held_.load(); }
    // Lets the mutex go and waits for the holder to end.
    void Release()
    {
        release_ = true;
        holder_.Join();
    }

private:
    std::atomic<bool> held_{false}, release_{false};
    Thread holder_;
};

}  // namespace testwait
