// One-frame grabs from several threads of one program, through libhlclib.so and hlclib.h:
// each thread has its own thread object, sync object (mode 1, as allocated) and 640 x 480 x 8
// buffer, and loops imDigGrab of one frame and imSyncHost for its state 50, for three seconds
// of real time.  The simulated camera runs at its own frame rate (the engine's default of
// 30 frames a second of machine time), as a program sees it.  Arguments: the number of
// threads (1, 2, 4, 8) and the buffers' location (1 board memory, 3 host DMA memory).
//
//   ThreadGrabs   grabs_per_s: the grabs every thread completed together per second of real
//                 time; cpu_us: the process's processor time (library, simulated board and
//                 the benchmark's threads together) per grab completed; failed: grabs that
//                 did not reach 50 or left an error (0 expected).
//
// Run with --benchmark_repetitions and read the medians.

#include "hlclib.h"

#include "boardsim.h"
#include "grabbench.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace grabbench;

constexpr double kRunSeconds = 3.0;
// A wait for 50 on a sync object in mode 1 sets it back to 10 and answers that.
constexpr int32_t kRearmed = 10;

struct ThreadsFiles {
    static inline Files files{"hlcgrabthreadsbench", {{"cam640", 640, 480}}};
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One grabbing thread's objects on the node.
struct Grabber {
    uint32_t thread = 0, sync = 0, frame = 0;
    uint64_t grabs = 0, failed = 0;
};

void ThreadGrabs(benchmark::State& state)
{
    (void)ThreadsFiles::files;
    const int threads = static_cast<int>(state.range(0));
    const uint32_t location = static_cast<uint32_t>(state.range(1));
    uint32_t device = 0, camera = 0;
    if (!imDevAlloc(0, 0, 0, 0, &device)) {
        char text[256] = {};
        imAppGetError(13, text);
        state.SkipWithError((std::string("the simulated node did not open: ") + text).c_str());
        return;
    }
    const uint32_t nodeThread = 0x40000010u | (device & 0x00FF0000u);
    std::vector<Grabber> grabbers(static_cast<size_t>(threads));
    bool ready = imCamAlloc(nodeThread, "cam640", 1, &camera) != 0;
    for (Grabber& g : grabbers)
        ready = ready && imThrAlloc(device, 0, &g.thread) && imSyncAlloc(g.thread, &g.sync) &&
                imBufAlloc(device, 640, 480, 1, 8, location, &g.frame);
    if (!ready) {
        char text[256] = {};
        imAppGetError(13, text);
        state.SkipWithError((std::string("the threads' objects could not be made: ") + text).c_str());
    }
    uint64_t grabs = 0, failed = 0;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        if (!ready) break;
        std::atomic<bool> go{false}, stop{false};
        std::vector<std::thread> workers;
        for (Grabber& g : grabbers) {
            g.grabs = g.failed = 0;
            workers.emplace_back([&, &g = g] {
                while (!go.load()) std::this_thread::yield();
                while (!stop.load()) {
                    const bool done = imDigGrab(g.thread, 0, camera, g.frame, 1, 0, g.sync) == 0 &&
                                      imSyncHost(g.thread, g.sync, kSyncDone) == kRearmed;
                    if (done && imThrGetError(g.thread, 1, nullptr) == 0)
                        ++g.grabs;
                    else
                        ++g.failed;
                }
            });
        }
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        go = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(kRunSeconds));
        stop = true;
        for (std::thread& w : workers) w.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpuStart;
        for (const Grabber& g : grabbers) {
            grabs += g.grabs;
            failed += g.failed;
        }
    }
    for (Grabber& g : grabbers) {
        if (g.frame) imBufFree(device, g.frame);
        if (g.sync) imSyncFree(g.thread, g.sync);
        if (g.thread) imThrFree(g.thread);
    }
    if (camera) imCamFree(nodeThread, camera);
    imDevFree(device);
    state.counters["grabs_per_s"] = seconds > 0 ? static_cast<double>(grabs) / seconds : 0;
    state.counters["cpu_us"] = grabs ? cpu * 1e6 / static_cast<double>(grabs) : 0;
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(ThreadGrabs)
    ->ArgNames({"threads", "location"})
    ->ArgsProduct({{1, 2, 4, 8}, {1, 3}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
