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
//                 did not reach 50 or left an error (0 expected); camera_fps: the camera
//                 frames that began per second of real time (30 when the camera keeps its
//                 own rate whatever the threads do); work_us: the simulated board's time
//                 moving pixels (writing the frames, copying them) per grab, the frame's own
//                 work; budget_us: twice that plus 0.5 ms, the most a grab should cost.
//   CallCost      one thread's loop of calls on an opened node with nothing grabbing:
//                 argument 0 an imBufAlloc + imBufFree pair of a 640 x 480 x 8 buffer in
//                 board memory, 1 the same in host DMA memory, 2 one imThrGetError (a
//                 round trip through the node's command server); wall_us and cpu_us: real
//                 and processor time per call, p50_us the median call.
//   PingPong      the peer: one round trip between two threads through a mutex and a
//                 condition variable, in the same run: wall_us, cpu_us and p50_us per round
//                 trip.
//
// Run with --benchmark_repetitions and read the medians.

#include "hlclib.h"

#include "boardsim.h"
#include "grabbench.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
    int64_t frames = 0;
    double seconds = 0, cpu = 0, work = 0;
    boardsim::BoardSim& sim = boardsim::BoardSim::instance();
    const boardsim::GrabEngineView engine = boardsim::BoardSim::instance().grabEngine(0);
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
        // One grab first, so that the camera's count starts from a frame of this run.
        imDigGrab(grabbers[0].thread, 0, camera, grabbers[0].frame, 1, 0, grabbers[0].sync);
        imSyncHost(grabbers[0].thread, grabbers[0].sync, kSyncDone);
        const double cpuStart = CpuSeconds();
        const double workStart = sim.pixelWorkSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int64_t firstFrame = engine.lastFrame();
        go = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(kRunSeconds));
        stop = true;
        for (std::thread& w : workers) w.join();
        frames += engine.lastFrame() - firstFrame;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpuStart;
        work += sim.pixelWorkSeconds() - workStart;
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
    const double workPerGrab = grabs ? work * 1e6 / static_cast<double>(grabs) : 0;
    state.counters["work_us"] = workPerGrab;
    state.counters["budget_us"] = 2 * workPerGrab + 500;
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["camera_fps"] = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
}
BENCHMARK(ThreadGrabs)
    ->ArgNames({"threads", "location"})
    ->ArgsProduct({{1, 2, 4, 8}, {1, 3}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Real and processor time per call of step, over calls calls; false when a call failed.
template <typename Step>
bool TimeCalls(benchmark::State& state, int calls, Step step)
{
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(calls));
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            const auto before = std::chrono::steady_clock::now();
            if (!step()) return false;
            samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
        }
        wall += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        cpu += (CpuSeconds() - cpuStart) * 1e6;
    }
    const double n = static_cast<double>(samples.size());
    state.counters["wall_us"] = n > 0 ? wall / n : 0;
    state.counters["cpu_us"] = n > 0 ? cpu / n : 0;
    state.counters["p50_us"] = Percentile(samples, 0.50);
    return true;
}

constexpr int kCalls = 2000;

void CallCost(benchmark::State& state)
{
    (void)ThreadsFiles::files;
    const int which = static_cast<int>(state.range(0));
    uint32_t device = 0;
    if (!imDevAlloc(0, 0, 0, 0, &device)) {
        state.SkipWithError("the simulated node did not open");
        return;
    }
    const uint32_t nodeThread = 0x40000010u | (device & 0x00FF0000u);
    const uint32_t location = which == 0 ? 1 : 3;
    const bool ok = TimeCalls(state, kCalls, [&] {
        if (which == 2) return imThrGetError(nodeThread, 1, nullptr) == 0;
        uint32_t buffer = 0;
        return imBufAlloc(device, 640, 480, 1, 8, location, &buffer) != 0 && imBufFree(device, buffer) == 0;
    });
    if (!ok) state.SkipWithError("the library reported an error");
    imDevFree(device);
}
BENCHMARK(CallCost)->ArgName("call")->DenseRange(0, 2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void PingPong(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;   // 0 the caller's, 1 the peer's, -1 the end
    std::thread peer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return turn != 0; });
            if (turn < 0) return;
            turn = 0;
            changed.notify_all();
        }
    });
    TimeCalls(state, kCalls, [&] {
        std::unique_lock<std::mutex> lock(mutex);
        turn = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return turn == 0; });
        return true;
    });
    {
        std::lock_guard<std::mutex> lock(mutex);
        turn = -1;
    }
    changed.notify_all();
    peer.join();
}
BENCHMARK(PingPong)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
