// Building the simulated machine from a topology, the firmware's PCI set-up, and the
// inspection and fault-injection interface used by tests.
#include "boardsim.h"
#include "simcore.h"
#include "simgrab.h"
#include "simkvx.h"

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace boardsim {

namespace {

const char* AreaName(HwArea area)
{
    switch (area) {
    case HwArea::PrimaryRegs: return "primary.regs";
    case HwArea::PrimaryMemory: return "primary.memory";
    case HwArea::PrimaryPort: return "primary.port";
    case HwArea::PrimaryShadow: return "primary.shadow";
    case HwArea::DisplayRegs: return "display.regs";
    case HwArea::DisplayMemory: return "display.memory";
    case HwArea::DisplayPort: return "display.port";
    case HwArea::DisplayShadow: return "display.shadow";
    case HwArea::ChipRegs: return "chip.regs";
    case HwArea::ChipFrame: return "chip.frame";
    case HwArea::Stray: return "stray";
    }
    // Reached only for a value outside the enumerators handled by the switch.
    return "?";
}

// Firmware address allocation: downward, each range aligned to its size.
uint32_t AllocateDown(uint32_t& cursor, uint32_t size)
{
    // The mask aligns only when size is a power of two. From a cursor of 0xFEBFF000 a 0x10000
    // range gives (0xFEBEF000) & ~0xFFFF = 0xFEBE0000, and the cursor then stays there for the
    // next range.
    const uint32_t address = (cursor - size) & ~(size - 1);
    cursor = address;
    return address;
}

void SetCommand(PciFunction* f, uint16_t bits)
{
    // Offset 0x04 is the PCI command register; 6 sets the memory-space and bus-master bits, and 7
    // adds I/O space.
    f->write(0x04, bits, 0x3);
}

void SetWindow(PciFunction* bridge, uint8_t reg, uint32_t base, uint32_t top)
{
    // base..top-1, in 1 MB units (bits 31-20 in bits 15-4 of each half).
    const uint32_t value = ((base >> 16) & 0xFFF0u) | ((((top - 1) >> 16) & 0xFFF0u) << 16);
    // For base 0xFE000000 and top 0xFE100000 the value is 0xFE00 | (0xFE00 << 16) = 0xFE00FE00, a
    // one-megabyte window.
    bridge->write(reg, value, 0xF);
}

} // namespace

// Two accesses are equal only when operation, width, board, area, offset, value and the driver
// flag all match, so a test can compare a recorded trace with expected accesses built by Read and
// Write.
bool HwAccess::operator==(const HwAccess& o) const
{
    return op == o.op && width == o.width && board == o.board && area == o.area && offset == o.offset &&
           value == o.value && viaDriver == o.viaDriver;
}

// The width field counts bytes and is printed in bits; a 4-byte write of 5 to offset 0x10 of board
// 0's primary registers reads "W32 b0 primary.regs+0x10 = 0x5".
std::string HwAccess::toString() const
{
    char text[96];
    std::snprintf(text, sizeof text, "%s%d b%u %s+0x%x = 0x%x%s", op == HwOp::Read ? "R" : "W", 8 * width, board,
                  AreaName(area), offset, value, viaDriver ? " (driver)" : "");
    return text;
}

// Builds an expected read access for comparison with a trace; the driver flag keeps the value
// HwAccess gives it by default.
HwAccess Read(HwArea area, uint32_t offset, uint32_t value, uint8_t width, uint8_t board)
{
    HwAccess a;
    a.op = HwOp::Read;
    a.area = area;
    a.offset = offset;
    a.value = value;
    a.width = width;
    a.board = board;
    return a;
}

// Reuses Read for all the fields and then changes only the operation, so the two builders cannot
// drift apart.
HwAccess Write(HwArea area, uint32_t offset, uint32_t value, uint8_t width, uint8_t board)
{
    HwAccess a = Read(area, offset, value, width, board);
    a.op = HwOp::Write;
    return a;
}

// ---------------------------------------------------------------- building

SimState& SimState::get()
{
    // Created on first use with a machine of the default topology, and never deleted, so the state
    // stays valid for every later caller up to program exit.
    static SimState* state = [] {
        auto* s = new SimState;
        s->machine = std::make_unique<Machine>(*s, Topology{});
        return s;
    }();
    return *state;
}

std::unique_ptr<Machine> SimState::configure(const Topology& topology)
{
    // The next machine is built before the old one goes: a topology it refuses leaves
    // the old machine in place.
    auto next = std::make_unique<Machine>(*this, topology);
    // Requests still waiting on the old machine are completed as cancelled, since no device of the
    // new machine will answer them.
    for (auto& p : pending) complete(p, kDeviceErrorCancelled, 0);
    pending.clear();
    std::swap(machine, next);
    // The clock mode is published with release order so that threads reading the flag without the
    // lock see the new machine's mode.
    freeRunning.store(topology.clock == ClockMode::FreeRunning, std::memory_order_release);
    ++generation;
    // The old machine goes back to the caller, which destroys it after the lock is released.
    return next;
}

Machine::~Machine()
{
    // The clock is stopped before the windows and DMA regions are unmapped, so no machine event
    // runs against freed memory.
    clock->stop();
    for (auto& entry : windows) munmap(entry.second.reservation, entry.second.reservedBytes);
    for (auto& r : regions) munmap(r.host, r.size);
}

Machine::Machine(SimState& owner, const Topology& t)
    : sim(owner), clock(std::make_unique<SimClock>(t.clock)),
      frames(t.frames ? t.frames : std::make_shared<TestPatternGenerator>())
{
    // More than 16 boards are refused before anything is built.
    if (t.boards.size() > 16) throw std::invalid_argument("at most 16 boards");
    topology = t;
    clock->tellChanges(&owner.changes);
    // Adds a function to a segment under the key device << 3 | function (device 0x0D, function 0
    // gives 0x68); a second function at the same key throws, and the functions vector owns every
    // function while segments hold plain pointers.
    auto add = [&](Segment& segment, uint8_t device, uint8_t function, PciFunction* upstream) {
        const uint8_t key = static_cast<uint8_t>(device << 3 | function);
        if (segment.functions.count(key)) throw std::invalid_argument("two functions at one PCI position");
        functions.push_back(std::make_unique<PciFunction>());
        PciFunction* f = functions.back().get();
        f->upstream = upstream;
        segment.functions[key] = f;
        return f;
    };

    if (t.host.slotDevice > 31) throw std::invalid_argument("bad host bridge position");
    PciFunction* host = add(root, t.host.slotDevice, 0, nullptr);
    host->role = FnRole::HostBridge;
    host->setup(t.host.vendor, t.host.device, 0x060000, t.host.revision, false, t.host.multiFunction);
    SetCommand(host, 6);

    // Firmware cursors: memory and I/O addresses are handed out downward from these tops.
    uint32_t memory = 0xFEC00000u;
    uint32_t io = 0xF000;
    if (t.host.systemDevice) {
        // The system device always sits at device 7 on bus 0 and takes the first memory and I/O
        // ranges.
        PciFunction* sys = add(root, 7, 0, nullptr);
        sys->role = FnRole::SystemDevice;
        sys->setup(kHostVendor, kSystemDeviceId, 0x020000, 1, false, false);
        sys->setBar(0, 0x1000, 0);
        sys->setBar(1, 0x100, 1);
        sys->write(0x10, AllocateDown(memory, 0x1000), 0xF);
        // Bit 0 marks the base register as an I/O address.
        sys->write(0x14, AllocateDown(io, 0x100) | 1, 0xF);
        // Offset 0x3C is the PCI interrupt line register.
        sys->cfg[0x3C] = 11;
        SetCommand(sys, 7);
    }

    for (size_t i = 0; i < t.boards.size(); ++i) {
        auto board = std::make_unique<Board>();
        Board& b = *board;
        b.index = static_cast<int>(i);
        b.machine = this;
        b.clock = clock.get();
        b.spec = t.boards[i];
        const BoardSpec& spec = b.spec;
        if (spec.displayChip && !spec.displayOrlo) throw std::invalid_argument("a display chip needs the display Orlo");
        // Unset positions follow the board index: board 2 gets device 0x0F and slot 3.
        b.slotDevice = spec.slotDevice == 0xFF ? static_cast<uint8_t>(0x0D + i) : spec.slotDevice;
        b.slot = spec.slot ? spec.slot : static_cast<uint8_t>(i + 1);
        if (b.slotDevice > 31 || spec.bridgeFunction > 7) throw std::invalid_argument("bad board position");
        // A bridge at a non-zero function needs function 0 of its device already on bus 0, from
        // the host bridge or an earlier board.
        if (spec.bridgeFunction != 0 && !root.functions.count(static_cast<uint8_t>(b.slotDevice << 3)))
            throw std::invalid_argument("a bridge at a function other than 0 needs function 0");

        b.bridge = add(root, b.slotDevice, spec.bridgeFunction, nullptr);
        b.bridge->role = FnRole::Bridge;
        b.bridge->board = b.index;
        b.bridge->setup(kMakerVendor, kBridgeDeviceId, 0x060400, 1, true, false);
        b.bridge->below = std::make_unique<Segment>();
        Segment& behind = *b.bridge->below;
        if (spec.nestedFanOut > 31) throw std::invalid_argument("bad bridge fan-out");
        std::vector<PciFunction*> level{b.bridge};
        // Each level gives every bridge of the previous level nestedFanOut child bridges at
        // devices 31, 30 and downward. With a fan-out of 4, six levels make 4096 bridges on the
        // last level and a seventh throws; a fan-out of 0 leaves the level empty and ends the
        // loop.
        for (uint16_t n = 0; n < spec.nestedBridges && !level.empty(); ++n) {
            std::vector<PciFunction*> next;
            for (PciFunction* upstream : level) {
                for (uint8_t i = 0; i < spec.nestedFanOut; ++i) {
                    PciFunction* nested = add(*upstream->below, static_cast<uint8_t>(31 - i), 0, upstream);
                    nested->role = FnRole::Bridge;
                    nested->board = b.index;
                    nested->setup(kMakerVendor, static_cast<uint16_t>(kBridgeDeviceId + i), 0x060400, 1, true, false);
                    nested->below = std::make_unique<Segment>();
                    next.push_back(nested);
                }
            }
            if (next.size() > 4096) throw std::invalid_argument("too many nested bridges");
            level.swap(next);
        }
        if (spec.primaryOrlo) {
            b.primary = add(behind, kPciPrimaryOrloSlot, 0, b.bridge);
            b.primary->role = FnRole::PrimaryOrlo;
            b.primary->setup(kMakerVendor, kPrimaryOrloDeviceId, 0x048000, 2, false, false);
            b.primary->setBar(0, kOrloBarSize, 8);
            b.primaryRegs = std::make_unique<BoardOrloChip>(&b, false);
            b.primaryMemory = std::make_unique<RamChip>(spec.primaryMemory);
            // Module types 3 to 6 get the kvx module chip on the primary port and every other type
            // the grab module chip; the typed pointer only observes the chip that primaryPort
            // owns.
            if (spec.moduleType >= 3 && spec.moduleType <= 6) {
                auto kvx = std::make_unique<KvxModuleChip>(&b);
                b.kvx = kvx.get();
                b.primaryPort = std::move(kvx);
            } else {
                auto grab = std::make_unique<GrabModuleChip>(&b);
                b.grab = grab.get();
                b.primaryPort = std::move(grab);
            }
            b.primaryShadow = std::make_unique<ShadowChip>(b.primary);
        }
        if (spec.displayOrlo) {
            b.display = add(behind, kPciDisplayOrloSlot, 0, b.bridge);
            b.display->role = FnRole::DisplayOrlo;
            b.display->setup(kMakerVendor, kDisplayOrloDeviceId, 0x048000, 2, false, false);
            b.display->setBar(0, kOrloBarSize, 8);
            b.displayRegs = std::make_unique<BoardOrloChip>(&b, true);
            b.displayMemory = std::make_unique<RamChip>(spec.displayMemory);
            b.displayPort = std::make_unique<FpgaPortChip>(&b);
            b.displayShadow = std::make_unique<ShadowChip>(b.display);
        }
        if (spec.displayChip) {
            // The display chip is one two-function device behind the bridge.
            b.chip = add(behind, kPciChipSlot, 0, b.bridge);
            b.chip->role = FnRole::Chip;
            b.chip->setup(kChipVendor, kChipDeviceId, 0x030000, 1, false, true);
            b.chip->setBar(0, 0x10000, 0);
            b.chip->setBar(1, 0x100, 1);
            b.chipFunction1 = add(behind, kPciChipSlot, 1, b.bridge);
            b.chipFunction1->role = FnRole::ChipFunction1;
            b.chipFunction1->setup(kChipVendor, kChipFunction1DeviceId, 0x038000, 1, false, true);
            b.chipFunction1->setBar(0, kChipRegisterSize, 0);
            b.chipFunction1->setBar(1, kChipFrameBarSize, 8);
            b.chipFunction1->setRom(kChipRomSize);
            auto displayChip = std::make_unique<DisplayChip>();
            b.displayChip = displayChip.get();
            b.chipRegs = std::move(displayChip);
            b.chipFrame = std::make_unique<FrameChip>(&b, kChipFrameSize);
        }
        // Copies the board index to every function the board has, skipping those its spec left
        // out.
        for (PciFunction* f : {b.primary, b.display, b.chip, b.chipFunction1})
            if (f) f->board = b.index;
        boards.push_back(std::move(board));
    }

    // Firmware set-up of the boards whose bridge it configured: bus numbers, addresses
    // downward below the bus-0 devices, bridge windows in 1 MB and 4 KB units.
    uint8_t nextBus = 1;
    // Only boards with bridgeDecode get bus numbers, addresses and enabled commands; the rest keep
    // the configuration from the loop above, and bus numbers are counted only over configured
    // boards.
    for (auto& board : boards) {
        Board& b = *board;
        if (!b.spec.bridgeDecode) continue;
        PciFunction* bridge = b.bridge;
        const uint8_t bus = nextBus++;
        // Offset 0x18 of a bridge holds primary bus 0, secondary and subordinate bus both set to
        // this board's bus, and a latency timer of 0x40 in the top byte.
        bridge->write(0x18, 0u | (static_cast<uint32_t>(bus) << 8) | (static_cast<uint32_t>(bus) << 16) | (0x40u << 24), 0xF);
        // Rounding the cursor down to 1 MB makes each bridge window start and end on a whole
        // megabyte.
        memory &= ~0xFFFFFu;
        const uint32_t memoryTop = memory;
        if (b.chip) {
            b.chip->write(0x10, AllocateDown(memory, 0x10000), 0xF);
            b.chipFunction1->write(0x10, AllocateDown(memory, kChipRegisterSize), 0xF);
        }
        memory &= ~0xFFFFFu;
        // The non-prefetchable window is written only when this board took memory below the
        // rounded top.
        if (memory != memoryTop) SetWindow(bridge, 0x20, memory, memoryTop);
        const uint32_t prefetchTop = memory;
        // Bit 3 marks these base registers as prefetchable; they fall in the second window, below
        // the first.
        if (b.chipFunction1) b.chipFunction1->write(0x14, AllocateDown(memory, kChipFrameBarSize) | 8, 0xF);
        for (PciFunction* f : {b.primary, b.display})
            if (f) f->write(0x10, AllocateDown(memory, kOrloBarSize) | 8, 0xF);
        memory &= ~0xFFFFFu;
        if (memory != prefetchTop) SetWindow(bridge, 0x24, memory, prefetchTop);
        if (b.chip) {
            io &= ~0xFFFu;
            const uint32_t ioTop = io;
            b.chip->write(0x14, AllocateDown(io, 0x100) | 1, 0xF);
            io &= ~0xFFFu;
            // Offset 0x1C takes the I/O base and limit in 4 KB units. With no system device the
            // I/O top is 0xF000, the chip gets 0xEF00, the cursor drops to 0xE000, and the value
            // written is 0xE0E0.
            bridge->write(0x1C, ((io >> 8) & 0xF0) | ((((ioTop - 1) >> 8) & 0xF0) << 8), 0x3);
        }
        for (PciFunction* f : {b.primary, b.display, b.chip, b.chipFunction1}) {
            if (!f) continue;
            SetCommand(f, 7);
            f->cfg[0x3C] = static_cast<uint8_t>(10 + (b.index & 1));
        }
        SetCommand(bridge, 7);
    }

    // Each region's size is rounded up to 4 KB, and the next region starts at the next 1 MB
    // boundary. A first physical address of 0x100000 and a size of 0x1800 give a region of 0x2000,
    // and the next region starts at 0x200000; sizes of zero are skipped.
    uint32_t physical = t.service.firstPhysical & ~0xFFFu;
    for (uint32_t size : t.service.dmaRegions) {
        if (size == 0) continue;
        size = (size + 0xFFF) & ~0xFFFu;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("no memory for a DMA region");
        DmaRegion r;
        r.physical = physical;
        r.size = size;
        r.host = static_cast<uint8_t*>(p);
        regions.push_back(r);
        physical = (physical + size + 0xFFFFF) & ~0xFFFFFu;
    }
}

// ---------------------------------------------------------------- BoardSim

BoardSim::BoardSim() = default;

// Touching SimState ensures the shared state and its default machine exist before a test uses the
// interface.
BoardSim& BoardSim::instance()
{
    static BoardSim* sim = new BoardSim;
    SimState::get();
    return *sim;
}

// Takes the machine mutex up to the end of the enclosing scope and names the state s; every
// inspection call below reads the machine only under it.
#define LOCKED SimState& s = SimState::get(); std::lock_guard<boardsim::MachineMutex> guard(s.mutex)

void BoardSim::configure(const Topology& topology)
{
    std::unique_ptr<Machine> old;
    {
        LOCKED;
        old = s.configure(topology);
    }
    old.reset();   // outside the lock: its clock thread may be waiting for it
}

double BoardSim::now() const
{
    LOCKED;
    return s.m().clock->seconds();
}

double BoardSim::pixelWorkSeconds() const
{
    LOCKED;
    return static_cast<double>(s.m().pixelWorkNanos) * 1e-9;
}

uint64_t WorkTimeTo::Nanos()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Negative spans are ignored and the rest are rounded to nanoseconds, so 0.0015 s becomes 1500000
// ns. Under the virtual clock the time moves on and due events run inside the lock; otherwise the
// thread sleeps with the lock released.
void BoardSim::advance(double seconds)
{
    if (seconds < 0) return;
    const auto nanos = static_cast<uint64_t>(seconds * 1e9 + 0.5);
    uint64_t lead = 0;
    {
        LOCKED;
        if (s.m().clock->mode() == ClockMode::Virtual) {
            s.m().clock->advance(nanos);
            return;
        }
        lead = s.m().clock->leadNanos();
    }
    // Bus time may have taken the machine's time ahead of real time: real time makes up
    // that lead too, so that the machine's time moves on by at least seconds.
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanos + lead));
    AccessLock caughtUp(SimState::get());   // the events due by now have run
}

// Under the free-running clock events run on the machine's thread, so 0 is returned; otherwise the
// clock runs its due events with a bound of 100000.
int BoardSim::runUntilIdle()
{
    LOCKED;
    if (s.m().clock->mode() != ClockMode::Virtual) return 0;
    return s.m().clock->runUntilIdle(100000);
}

// A zero or negative delay schedules the action at the current machine time; the clock is then
// asked to start its thread with the machine mutex.
void BoardSim::after(double seconds, const std::string& name, std::function<void()> action)
{
    LOCKED;
    SimClock& c = *s.m().clock;
    const uint64_t delay = seconds > 0 ? static_cast<uint64_t>(seconds * 1e9 + 0.5) : 0;
    c.schedule(c.nowNanos() + delay, name, std::move(action));
    c.startThread(s.mutex);
}

void BoardSim::interruptAfter(double seconds, int board, uint32_t source)
{
    char name[48];
    std::snprintf(name, sizeof name, "interrupt %u board %d", source, board);
    // The event keeps this and raises the interrupt on the given board when it fires.
    after(seconds, name, [this, board, source] { raiseInterrupt(board, source); });
}

// Each pixel is x + y + frame kept to its low byte; at x 3, y 2 and frame 300 the pixel is 305 &
// 0xFF = 49.
void TestPatternGenerator::render(uint64_t frame, uint32_t width, uint32_t height, uint8_t* pixels)
{
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(x + y + frame);
}

std::vector<uint8_t> BoardSim::frame(uint64_t n, uint32_t width, uint32_t height) const
{
    LOCKED;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    // A zero width or height yields an empty vector without calling the generator.
    if (!pixels.empty()) s.m().frames->render(n, width, height, pixels.data());
    return pixels;
}

void BoardSim::setEventLogging(bool on)
{
    LOCKED;
    s.m().clock->setLogging(on);
}

std::vector<FiredEvent> BoardSim::events() const
{
    LOCKED;
    return s.m().clock->log();
}

Topology BoardSim::topology() const
{
    LOCKED;
    return s.m().topology;
}

uint32_t BoardSim::boardSuffix(int board) const
{
    LOCKED;
    // An index outside the boards yields 0.
    return board >= 0 && board < static_cast<int>(s.m().boards.size()) ? s.m().boards[board]->suffix() : 0;
}

std::string BoardSim::boardDeviceName(int board) const
{
    char name[32];
    // The suffix is printed in lower-case hex, so 0x1A ends the name in "HALCYRA1a"; an unknown
    // board gives suffix 0.
    std::snprintf(name, sizeof name, "\\\\.\\HALCYRA%x", boardSuffix(board));
    return name;
}

void BoardSim::setTracing(bool on)
{
    LOCKED;
    s.m().tracing = on;
}

std::vector<HwAccess> BoardSim::trace() const
{
    LOCKED;
    return s.m().traceLog;
}

void BoardSim::clearTrace()
{
    LOCKED;
    s.m().traceLog.clear();
}

uint32_t BoardSim::strayAccesses() const
{
    LOCKED;
    return s.m().strays;
}

void BoardSim::setReadFilter(std::function<uint32_t(const HwAccess&)> filter)
{
    LOCKED;
    s.m().readFilter = std::move(filter);
}

void BoardSim::setWriteFilter(std::function<bool(HwAccess&)> filter)
{
    LOCKED;
    s.m().writeFilter = std::move(filter);
}

void BoardSim::setRequestLogging(bool on)
{
    LOCKED;
    s.m().logRequests = on;
}

std::vector<RequestRecord> BoardSim::requests() const
{
    LOCKED;
    return s.m().requestLog;
}

void BoardSim::clearRequests()
{
    LOCKED;
    s.m().requestLog.clear();
}

void BoardSim::failRequests(uint32_t code, int count)
{
    LOCKED;
    // A count of 0 removes the code from the failing set; any other count, including a negative
    // one, is stored as given.
    if (count == 0)
        s.m().failing.erase(code);
    else
        s.m().failing[code] = count;
}

void BoardSim::holdRequests(uint32_t code, bool hold)
{
    LOCKED;
    if (hold)
        s.m().holding.insert(code);
    else
        s.m().holding.erase(code);
}

// Walks the pending requests, skipping those not held and, when most is zero or more, all after
// the first most released; a negative most releases all of them. Each released request runs again
// against the service or the driver by its device's kind, and a vanished device counts as refused.
// A request that is pending again stays listed, no longer held. The rest complete and leave the
// list. The count includes those pending again.
int BoardSim::releaseHeld(int most)
{
    LOCKED;
    int released = 0;
    for (auto p = s.pending.begin(); p != s.pending.end();) {
        if (!p->held || (most >= 0 && released >= most)) {
            ++p;
            continue;
        }
        ++released;
        p->held = false;
        auto d = s.devices.find(p->handle);
        Outcome outcome = Outcome::Refused;
        uint32_t bytes = 0;
        if (d != s.devices.end())
            outcome = d->second.kind == DeviceKind::Service
                          ? s.m().serviceRequest(d->second, p->code, p->buffer, p->inSize, p->outSize, bytes)
                          : s.m().driverRequest(d->second, p->code, p->buffer, p->inSize, p->outSize, bytes);
        if (outcome == Outcome::Pending) {
            ++p;
            continue;
        }
        s.complete(*p, outcome == Outcome::Done ? kDeviceErrorNone : kDeviceErrorRefused, bytes);
        p = s.pending.erase(p);
    }
    return released;
}

int BoardSim::pendingRequests() const
{
    LOCKED;
    return static_cast<int>(s.pending.size());
}

namespace {
OrloChip* Orlo(SimState& s, int board, bool display)
{
    // Null for an index outside the boards or for a board built without that Orlo.
    if (board < 0 || board >= static_cast<int>(s.m().boards.size())) return nullptr;
    return display ? s.m().boards[board]->displayRegs.get() : s.m().boards[board]->primaryRegs.get();
}
} // namespace

uint32_t OrloView::reg(uint32_t offset) const
{
    LOCKED;
    OrloChip* chip = Orlo(s, board, display);
    // All ones stands for a register of a missing chip.
    return chip ? chip->peek(offset) : 0xFFFFFFFFu;
}

void OrloView::setReg(uint32_t offset, uint32_t value) const
{
    LOCKED;
    if (OrloChip* chip = Orlo(s, board, display)) chip->poke(offset, value);
}

uint32_t OrloView::clearRegBits(uint32_t offset, uint32_t bits) const
{
    LOCKED;
    OrloChip* chip = Orlo(s, board, display);
    if (!chip) return 0xFFFFFFFFu;
    // The register is written back only when one of the bits was set, and the value before the
    // clear is returned in either case.
    const uint32_t was = chip->peek(offset);
    if (was & bits) chip->poke(offset, was & ~bits);
    return was;
}

bool OrloView::readMemory(uint32_t offset, void* destination, uint32_t bytes) const
{
    LOCKED;
    if (board < 0 || board >= static_cast<int>(s.m().boards.size())) return false;
    RamChip* memory = display ? s.m().boards[board]->displayMemory.get() : s.m().boards[board]->primaryMemory.get();
    // False for a missing board or memory, or when the copy itself fails.
    return memory && memory->copyOut(offset, destination, bytes);
}

uint32_t ChipView::reg(uint32_t offset) const
{
    LOCKED;
    if (board < 0 || board >= static_cast<int>(s.m().boards.size()) || !s.m().boards[board]->chipRegs) return 0xFFFFFFFFu;
    // The offset is aligned down to a 32-bit register, so 0x13 reads the register at 0x10.
    return s.m().boards[board]->chipRegs->read(offset & ~3u, 4);
}

std::vector<uint8_t> BoardSim::nodeRecord(int board) const
{
    LOCKED;
    if (board < 0 || board >= static_cast<int>(s.m().boards.size())) return {};
    return s.m().boards[board]->nodeRecord;
}

uint32_t BoardSim::driverSemaphore(int board, uint32_t signal) const
{
    LOCKED;
    if (board < 0 || board >= static_cast<int>(s.m().boards.size())) return 0;
    auto it = s.m().boards[board]->semaphores.find(signal);
    return it == s.m().boards[board]->semaphores.end() ? 0 : it->second;
}

void BoardSim::signalDriverSemaphore(int board, uint32_t signal)
{
    LOCKED;
    // A signal seen for the first time starts at 0, so its first signal makes it 1.
    if (board >= 0 && board < static_cast<int>(s.m().boards.size())) ++s.m().boards[board]->semaphores[signal];
}

bool BoardSim::nodeInSet(uint32_t node) const
{
    LOCKED;
    return s.m().nodeSet.count(node) != 0;
}

bool BoardSim::sourceEnabled(int board, uint32_t source) const
{
    LOCKED;
    return board >= 0 && board < static_cast<int>(s.m().boards.size()) && s.m().boards[board]->enabledSources.count(source);
}

void BoardSim::postInterruptWords(int board, const std::vector<uint32_t>& words)
{
    LOCKED;
    if (board < 0 || board >= static_cast<int>(s.m().boards.size())) return;
    for (uint32_t w : words) s.m().boards[board]->interruptWords.push_back(w);
    // The words are queued before completing waits, so a waiting request can take the new words.
    s.m().completeInterruptWaits(board);
}

void BoardSim::setInterruptWaitCountExcess(int board, uint32_t extra)
{
    LOCKED;
    if (board < 0 || board >= static_cast<int>(s.m().boards.size())) return;
    s.m().boards[board]->waitCountExcess = extra;
}

uint32_t BoardSim::displayKey(int board, int word) const
{
    LOCKED;
    // Only words 0 to 2 are kept; any other word or board gives 0.
    if (board < 0 || board >= static_cast<int>(s.m().boards.size()) || word < 0 || word > 2) return 0;
    return s.m().boards[board]->displayKey[word];
}

uint32_t BoardSim::configRead(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) const
{
    LOCKED;
    const PciFunction* f = s.m().lookup(bus, device, function);
    // All ones is what a configuration read of an absent PCI function returns.
    return f ? f->read32(reg) : 0xFFFFFFFFu;
}

void BoardSim::configWrite(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint32_t value)
{
    LOCKED;
    if (PciFunction* f = s.m().lookup(bus, device, function)) f->write(reg, value, 0xF);
}

bool BoardSim::functionLocation(int board, BoardFunction which, uint8_t* bus, uint8_t* device,
                                uint8_t* function) const
{
    LOCKED;
    const PciFunction* f = s.m().boardFunction(board, which);
    return f && s.m().location(f, bus, device, function);
}

uint32_t BoardSim::functionConfig(int board, BoardFunction which, uint8_t reg) const
{
    LOCKED;
    const PciFunction* f = s.m().boardFunction(board, which);
    return f ? f->read32(reg) : 0xFFFFFFFFu;
}

bool BoardSim::memoryReachable(int board, BoardFunction which, int bar) const
{
    LOCKED;
    return s.m().reachable(s.m().boardFunction(board, which), bar);
}

uint32_t BoardSim::dmaRegionPhysical(int region) const
{
    LOCKED;
    return region >= 0 && region < static_cast<int>(s.m().regions.size()) ? s.m().regions[region].physical : 0;
}

uint32_t BoardSim::dmaRegionSize(int region) const
{
    LOCKED;
    return region >= 0 && region < static_cast<int>(s.m().regions.size()) ? s.m().regions[region].size : 0;
}

std::vector<DmaBufferInfo> BoardSim::dmaBuffers() const
{
    LOCKED;
    std::vector<DmaBufferInfo> list;
    for (const auto& entry : s.m().dmaBuffers) list.push_back(entry.second.info);
    return list;
}

// The copy goes page by page, since each 4 KB page is looked up on its own: 0x20 bytes at 0x100FF0
// copy 0x10 bytes from one page and 0x10 from the next. An unmapped page returns false with the
// earlier pages already copied, and zero bytes return true.
bool BoardSim::readPhysical(uint32_t physical, void* destination, uint32_t bytes) const
{
    LOCKED;
    auto* d = static_cast<uint8_t*>(destination);
    while (bytes > 0) {
        const uint32_t chunk = std::min<uint32_t>(bytes, 0x1000 - (physical & 0xFFF));
        const uint8_t* host = s.m().hostOf(physical, chunk);
        if (!host) return false;
        std::memcpy(d, host, chunk);
        d += chunk;
        physical += chunk;
        bytes -= chunk;
    }
    return true;
}

bool BoardSim::writePhysical(uint32_t physical, const void* source, uint32_t bytes)
{
    LOCKED;
    const auto* p = static_cast<const uint8_t*>(source);
    while (bytes > 0) {
        const uint32_t chunk = std::min<uint32_t>(bytes, 0x1000 - (physical & 0xFFF));
        uint8_t* host = s.m().hostOf(physical, chunk);
        if (!host) return false;
        std::memcpy(host, p, chunk);
        p += chunk;
        physical += chunk;
        bytes -= chunk;
    }
    return true;
}

void* BoardSim::physicalToHost(uint32_t physical, uint32_t bytes) const
{
    LOCKED;
    return s.m().hostOf(physical, bytes);
}

// The host pointer is taken as a 32-bit value. DMA regions are searched first and return their
// physical page, so an address 0x1234 into a region maps to the region's physical base plus
// 0x1000. Other pages come from the page map, and an unknown page gives 0.
uint32_t BoardSim::pagePhysical(const void* address) const
{
    LOCKED;
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    for (const auto& r : s.m().regions) {
        const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.host));
        if (a >= base && a - base < r.size) return (r.physical + (a - base)) & ~0xFFFu;
    }
    auto it = s.m().hostToPhys.find(a & ~0xFFFu);
    return it == s.m().hostToPhys.end() ? 0 : it->second;
}

std::vector<std::pair<uint32_t, uint32_t>> BoardSim::pageMap() const
{
    LOCKED;
    return {s.m().hostToPhys.begin(), s.m().hostToPhys.end()};
}

std::vector<std::pair<uint32_t, uint32_t>> BoardSim::lockedRanges() const
{
    LOCKED;
    return {s.m().locked.begin(), s.m().locked.end()};
}

} // namespace boardsim
