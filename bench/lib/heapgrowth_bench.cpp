// What each kind of call leaves on the process heap, through libhlclib.so and hlclib.h, on
// the simulated board a program gets without configuring it: after a warm-up, the heap in
// use (library and simulated board together) before and after the timed calls, divided by
// their number.
//
//   HeapRoundTrip   imThrGetError on the node's thread object
//   HeapBoardGrab   imDigGrab of one frame into board memory and imSyncHost for state 50
//   HeapHostGrab    the same into host DMA memory
//
// bytes_per_call: heap growth per call (0 when nothing is kept); time per call as usual.

#include "hlclib.h"

#include "grabbench.h"
#include "heapinuse.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace grabbench;

constexpr uint32_t kBoardMemory = 1, kHostDma = 3;
constexpr int kWarmUp = 20;

Files& BenchFiles()
{
    static Files files{"hlcheapbench", {{"cam640", 640, 480}}};
    return files;
}

enum class Kind { RoundTrip, BoardGrab, HostGrab };

bool Call(const Node& node, Kind kind)
{
    if (kind == Kind::RoundTrip) return imThrGetError(node.thread, 1, nullptr) == 0;
    return node.Post(1) && imSyncHost(node.thread, node.sync, kSyncDone) == static_cast<int32_t>(kSyncDone);
}

void HeapGrowth(benchmark::State& state, Kind kind)
{
    BenchFiles();
    Node node("cam640", 640, 480, kind == Kind::HostGrab ? kHostDma : kBoardMemory);
    if (!node.ready) {
        state.SkipWithError(("the simulated node or its camera did not open: " + node.error).c_str());
        return;
    }
    for (int i = 0; i < kWarmUp; ++i) Call(node, kind);
    const size_t before = heapinuse::Bytes();
    for (auto _ : state) {
        if (!Call(node, kind)) {
            char text[256] = {};
            imAppGetError(12, text);
            state.SkipWithError((std::string("the call failed: ") + text).c_str());
            break;
        }
    }
    const double grown = static_cast<double>(heapinuse::Bytes()) - static_cast<double>(before);
    state.counters["bytes_per_call"] = grown / static_cast<double>(state.iterations());
}

void HeapRoundTrip(benchmark::State& state) { HeapGrowth(state, Kind::RoundTrip); }
void HeapBoardGrab(benchmark::State& state) { HeapGrowth(state, Kind::BoardGrab); }
void HeapHostGrab(benchmark::State& state) { HeapGrowth(state, Kind::HostGrab); }

}  // namespace

BENCHMARK(HeapRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(HeapBoardGrab)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(HeapHostGrab)->Iterations(50)->Unit(benchmark::kMicrosecond);
