/*
 * Tests the FPGA bit file reader and the loader against one simulated board. Board hooks hand the
 * loader node 0x11's resource record with mapped register and port windows, a module id that tests
 * can change, and a sleep that only records its argument. Decode writes text to a temporary file
 * and runs PrFpgaReadGeneric on it. Load tests call mp_sys_load_fpga and check the simulated
 * FPGA's data, program pulses, done state and the traced port writes. The fixture clears FPGANAME,
 * FPGAPATH and COFFLOADOPTION before and after each test, so the surrounding environment cannot
 * steer the file search or options.
 */
#include "../../../fuzz/seeds.h"
#include "../../../fuzz/namedpipe.h"
#include "boardsim.h"
#include "driverreq.h"
#include "fpgaload.h"
#include "hlc_wiring.h"
#include "hosthooks.h"
#include "nodeopen.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using boardsim::BoardSim;
using boardsim::HwArea;
using boardsim::HwOp;
using boardsim::Topology;

namespace {

constexpr uint32_t kNode = 0x11;
// Resource record for kNode; Use refills it with the windows mapped for the current topology.
_NODE_MAIN_RESOURCE_ST g_record;
// Module id the loader receives; setting 0 makes a load answer FPGA_NO_MODULE.
uint32_t g_module = 1;
// Each requested sleep in seconds, recorded in place of sleeping.
std::vector<double> g_sleeps;

_NODE_MAIN_RESOURCE_ST* Resource(uint32_t node)
{
    return node == kNode ? &g_record : nullptr;
}
uint32_t Module(_NODE_MAIN_RESOURCE_ST*)
{
    return g_module;
}
void Sleep(double s)
{
    g_sleeps.push_back(s);
}

class FpgaLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/fpgaloadXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        unsetenv("FPGANAME");
        unsetenv("FPGAPATH");
        unsetenv("COFFLOADOPTION");
        g_module = 1;
        g_sleeps.clear();
        Use(7, false);
    }
    void TearDown() override
    {
        if (device_ != kInvalidDevice) DeviceClose(device_);
        board_.reset();
        unsetenv("FPGANAME");
        unsetenv("FPGAPATH");
        unsetenv("COFFLOADOPTION");
        std::system(("rm -rf " + dir_).c_str());
    }
    // Builds a one-board topology whose Orlo is primary or display, maps registers (0x4000 bytes)
    // and data port (0x800 bytes) into the matching fields of g_record, then rewires and
    // reinstalls the hooks.
    void Use(uint32_t fpgaBytes, bool configured, bool primary = true)
    {
        Topology t;
        t.boards[0].fpgaBytes = fpgaBytes;
        t.boards[0].fpgaConfigured = configured;
        t.boards[0].primaryOrlo = primary;
        t.boards[0].displayOrlo = !primary;
        BoardSim::instance().configure(t);
        if (device_ != kInvalidDevice) DeviceClose(device_);
        device_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(device_, kInvalidDevice);
        g_record = _NODE_MAIN_RESOURCE_ST{};
        const uint32_t region = primary ? HLC_REGION_PRIMARY : HLC_REGION_DISPLAY;
        uint32_t regs = 0, port = 0;
        ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, region, 0x4000, 0x4000000, &regs));
        ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, region, 0x800, 0x4080000, &port));
        (primary ? g_record.primaryRegs : g_record.displayRegs) = regs;
        (primary ? g_record.primaryPort : g_record.displayPort) = port;
        HlcWireLibrary();
        board_.emplace();
        board_->table.nodeResource = Resource;
        board_->table.externalBoardId = Module;
        board_->table.sleep = Sleep;
        ASSERT_EQ(board_->Install(), 0);
    }
    // Each written file is also saved as a fuzz seed.
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        qsrf_fuzz::SaveFuzzSeed("fpga", path);
        return path;
    }
    // The image comes from the reader through malloc, so it is copied out and freed; the status is
    // passed back only when asked for.
    std::vector<uint8_t> Decode(const std::string& text, uint32_t* status = nullptr)
    {
        FILE* f = std::fopen(Write("decode.res", text).c_str(), "rb");
        uint8_t* image = nullptr;
        uint32_t length = 0;
        const uint32_t s = PrFpgaReadGeneric(f, &image, &length);
        std::fclose(f);
        if (status) *status = s;
        std::vector<uint8_t> v(image, image + length);
        std::free(image);
        return v;
    }

    DeviceHandle device_ = kInvalidDevice;
    std::optional<HlcBoardHookOverride> board_;
    std::string dir_;
};

// ---------------------------------------------------------------- bit file format

TEST_F(FpgaLoaderTest, LanesCombineWithTheirTrailers)
{
    // Each lane sets its own bit and gets the trailer 1,0,1. Lane 0 gives 0,1,1,0,1,0,1 and lane 1
    // gives 1,1,0,1, so byte 1 is 1|2 = 3 and byte 5 is 0.
    EXPECT_EQ(Decode("Generic[0]=0110\nGeneric[1]=1\n"), (std::vector<uint8_t>{0x02, 0x03, 0x01, 0x02, 0x01, 0x00, 0x01}));
}

TEST_F(FpgaLoaderTest, PlainGenericIsLaneThreeAndSeparatorsAreSkipped)
{
    // Plain Generic is lane 3 (bit 8). Space, CR, LF and '=' are skipped and 'x' ends the run,
    // giving 1,0,1,0 plus the trailer.
    EXPECT_EQ(Decode("Generic=1 0\r\n1=0\nx"), (std::vector<uint8_t>{8, 0, 8, 0, 8, 0, 8}));
    // Any other character ends the run, a tab as well.
    EXPECT_EQ(Decode("Generic[7]=11;111"), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x00, 0x80}));
    EXPECT_EQ(Decode("Generic[7]=11\t111"), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x00, 0x80}));
}

// No data line, lane 8 (bit out of a byte), a non-digit lane and lane 9 are all refused the same
// way.
TEST_F(FpgaLoaderTest, MalformedDataIsRefused)
{
    uint32_t status = 0;
    Decode("no data here\n", &status);
    EXPECT_EQ(status, FPGA_READ_NO_DATA);
    Decode("Generic[8]=0101\n", &status);
    EXPECT_EQ(status, FPGA_READ_NO_DATA);
    Decode("Generic[x]=0101\n", &status);
    EXPECT_EQ(status, FPGA_READ_NO_DATA);
    Decode("Generic(9)=0101\n", &status);
    EXPECT_EQ(status, FPGA_READ_NO_DATA);
}

TEST_F(FpgaLoaderTest, LaneMayBeWrittenBetweenAnyTwoCharacters)
{
    EXPECT_EQ(Decode("Generic(5)=1\n"), (std::vector<uint8_t>{0x20, 0x20, 0x00, 0x20}));
    // Lane 2: 0, 1 and the trailer 1, 0, 1; lane 0: 1 and the trailer 1, 0, 1.
    EXPECT_EQ(Decode("Generic 2 =01\nGeneric<0>=1\n"), (std::vector<uint8_t>{0x01, 0x05, 0x04, 0x01, 0x04}));
}

TEST_F(FpgaLoaderTest, SeekCapturesVersionsAndStopsAtTheFirstDataLine)
{
    // The line lengths are 9+16+18+15+13 = 71, the size PrFileSize reports although the stream
    // sits at the data line; "3.5abc" reads as 3.5.
    const std::string path = Write("v.res", "design x\nSW_Version 2.15\nHW_Version 3.5abc\nGeneric device\nGeneric[2]=1\n");
    FILE* f = nullptr;
    double sw = 0, hw = 0;
    ASSERT_EQ(PrFpgaSeekGeneric(kNode, path.c_str(), &f, &sw, &hw), 0u);
    EXPECT_DOUBLE_EQ(sw, 2.15);
    EXPECT_DOUBLE_EQ(hw, 3.5);
    char rest[16] = {};
    ASSERT_TRUE(std::fgets(rest, sizeof rest, f));
    EXPECT_STREQ(rest, "Generic[2]=1\n");
    EXPECT_EQ(PrFileSize(f), 71);
    std::fclose(f);
    // With no data line the seek clears the stream pointer, and PrFileSize reports -1 for a null
    // stream.
    EXPECT_EQ(PrFpgaSeekGeneric(kNode, Write("none.res", "Generic\n").c_str(), &f, nullptr, nullptr), FPGA_READ_NO_DATA);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(PrFileSize(nullptr), -1);
}

// ---------------------------------------------------------------- loading

TEST_F(FpgaLoaderTest, LoadsThroughTheDataPortUntilDone)
{
    // The bare name "grab" is found as grab.res in the FPGAPATH directory.
    Write("grab.res", "SW_Version 1.0\nGeneric[0]=0110\nGeneric[1]=1\n");
    setenv("FPGAPATH", dir_.c_str(), 1);
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(mp_sys_load_fpga(kNode, "grab", 0), 0u);
    EXPECT_EQ(BoardSim::instance().fpga(0).data(), (std::vector<uint8_t>{0x02, 0x03, 0x01, 0x02, 0x01, 0x00, 0x01}));
    EXPECT_EQ(BoardSim::instance().fpga(0).pulses(), 1u);
    EXPECT_TRUE(BoardSim::instance().fpga(0).done());
    // Two recorded sleeps of 40 ms each.
    EXPECT_EQ(g_sleeps, (std::vector<double>{0.040, 0.040}));
    // Program bit set, then cleared, before the first data word; each data word is
    // followed by a read of the control word.
    std::vector<std::string> seen;
    for (const auto& a : BoardSim::instance().trace()) {
        // Bit 30 of the control word is told apart as the program pulse (set) or its release
        // (cleared).
        if (a.area == HwArea::PrimaryRegs && a.op == HwOp::Write && a.offset == kOrloControl)
            seen.push_back(a.value & 0x40000000u ? "pulse" : "release");
        if (a.area == HwArea::PrimaryPort && a.op == HwOp::Write) seen.push_back("data");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"pulse", "release", "data", "data", "data", "data", "data", "data", "data"}));
}

// A bit file is read whole, however large.
TEST_F(FpgaLoaderTest, LargeFileIsLoaded)
{
    // The data follows 17 MiB of spaces, which a partial read would never reach.
    const std::string path = Write("large.res", std::string(17u << 20, ' ') + "\nGeneric[0]=0110\nGeneric[1]=1\n");
    EXPECT_EQ(mp_sys_load_fpga(kNode, path.c_str(), 0), 0u);
    EXPECT_EQ(BoardSim::instance().fpga(0).data(), (std::vector<uint8_t>{0x02, 0x03, 0x01, 0x02, 0x01, 0x00, 0x01}));
}

TEST_F(FpgaLoaderTest, DataBytesAreSignExtended)
{
    // A one-byte FPGA takes a single lane-7 byte 0x80, which reaches the port as 0xFFFFFF80.
    Use(1, false);
    const std::string path = Write("hi.res", "Generic[7]=1\n");
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(mp_sys_load_fpga(kNode, path.c_str(), 0), 0u);
    for (const auto& a : BoardSim::instance().trace())
        if (a.area == HwArea::PrimaryPort && a.op == HwOp::Write) {
            EXPECT_EQ(a.value, 0xFFFFFF80u);
            break;
        }
}

TEST_F(FpgaLoaderTest, DisplayOrloCarriesTheFpgaWithoutAPrimary)
{
    // Only a display Orlo is mapped, and the load still completes.
    Use(7, false, false);
    EXPECT_EQ(mp_sys_load_fpga(kNode, Write("d.res", "Generic[0]=0110\nGeneric[1]=1\n").c_str(), 0), 0u);
    EXPECT_TRUE(BoardSim::instance().fpga(0).done());
}

TEST_F(FpgaLoaderTest, ShortImageLeavesDoneClear)
{
    // The 7-byte image (0101 plus trailer) cannot fill a 100-byte FPGA, so done stays clear.
    Use(100, false);
    EXPECT_EQ(mp_sys_load_fpga(kNode, Write("s.res", "Generic=0101\n").c_str(), 0), FPGA_NOT_DONE);
}

TEST_F(FpgaLoaderTest, DoneAfterThePulseMeansNoModule)
{
    // Maps straight into g_record with the hooks that SetUp installed, since Use would not set
    // fpgaDoneStuck.
    Topology t;
    t.boards[0].fpgaBytes = 7;
    t.boards[0].fpgaDoneStuck = true;
    BoardSim::instance().configure(t);
    DeviceClose(device_);
    device_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
    ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_PRIMARY, 0x4000, 0x4000000, &g_record.primaryRegs));
    ASSERT_TRUE(HlcDrvMap(device_, nullptr, kNode, HLC_REGION_PRIMARY, 0x800, 0x4080000, &g_record.primaryPort));
    EXPECT_EQ(mp_sys_load_fpga(kNode, Write("s.res", "Generic=0101\n").c_str(), 0), FPGA_NO_MODULE);
}

TEST_F(FpgaLoaderTest, ConfiguredFpgaIsKeptUnlessForced)
{
    // Option 1 keeps a configured FPGA, even with no file named, until COFFLOADOPTION "s+f+"
    // forces a load; options 0 and 2 load each time, bringing the pulses to 3.
    Use(7, true);
    const std::string path = Write("k.res", "Generic[0]=0110\nGeneric[1]=1\n");
    EXPECT_EQ(mp_sys_load_fpga(kNode, path.c_str(), 1), 0u);
    EXPECT_EQ(BoardSim::instance().fpga(0).pulses(), 0u);
    EXPECT_EQ(mp_sys_load_fpga(kNode, path.c_str(), 0x20000001u), 0u); // bit 29 ignored
    EXPECT_EQ(BoardSim::instance().fpga(0).pulses(), 0u);
    // Kept as well when no file is named at all.
    EXPECT_EQ(mp_sys_load_fpga(kNode, nullptr, 1), 0u);
    EXPECT_EQ(mp_sys_load_fpga(kNode, "", 1), 0u);
    EXPECT_EQ(mp_sys_load_fpga(kNode, nullptr, 0), FPGA_NO_FILE);
    EXPECT_EQ(BoardSim::instance().fpga(0).pulses(), 0u);
    setenv("COFFLOADOPTION", "s+f+", 1);
    EXPECT_EQ(mp_sys_load_fpga(kNode, path.c_str(), 1), 0u);
    EXPECT_EQ(BoardSim::instance().fpga(0).pulses(), 1u);
    // Options 0 and 2 always load.
    EXPECT_EQ(mp_sys_load_fpga(kNode, path.c_str(), 0), 0u);
    EXPECT_EQ(mp_sys_load_fpga(kNode, path.c_str(), 2), 0u);
    EXPECT_EQ(BoardSim::instance().fpga(0).pulses(), 3u);
}

TEST_F(FpgaLoaderTest, RefusalsBeforeAnythingIsWritten)
{
    // Every refusal happens before any hardware write. The unknown node 0x22 and module 0 win over
    // the missing file, so both are checked before the search.
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(mp_sys_load_fpga(kNode, nullptr, 0), FPGA_NO_FILE);
    EXPECT_EQ(mp_sys_load_fpga(kNode, "missing", 0), FPGA_NO_FILE);
    EXPECT_EQ(mp_sys_load_fpga(0x22, "missing", 0), FPGA_NO_WINDOW);
    g_module = 0;
    EXPECT_EQ(mp_sys_load_fpga(kNode, "missing", 0), FPGA_NO_MODULE);
    g_module = 1;
    EXPECT_EQ(mp_sys_load_fpga(kNode, Write("empty.res", "nothing\n").c_str(), 0), FPGA_READ_NO_DATA);
    for (const auto& a : BoardSim::instance().trace()) EXPECT_NE(a.op, HwOp::Write) << a.toString();
    // The name may come from the setting.
    setenv("FPGANAME", Write("named.res", "Generic[0]=0110\nGeneric[1]=1\n").c_str(), 1);
    EXPECT_EQ(mp_sys_load_fpga(kNode, nullptr, 0), 0u);
}

} // namespace

// Each call runs through ReadWithDeadline on the pipe's path, so the test sees it return rather
// than block on the pipe.
TEST_F(FpgaLoaderTest, NamedPipeIsRefusedAtOnce)
{
    const std::string pipe = dir_ + "/pipe.res";
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(pipe));
    uint32_t status = 0;
    EXPECT_TRUE(qsrf_test::ReadWithDeadline(pipe, [&] {
        status = mp_sys_load_fpga(kNode, pipe.c_str(), 0);
        return std::string();
    }).has_value());
    EXPECT_EQ(status, FPGA_NO_FILE);   // the search takes no pipe for the file
    // A non-null marker, so the test sees the seek clear the pointer.
    FILE* f = reinterpret_cast<FILE*>(1);
    EXPECT_TRUE(qsrf_test::ReadWithDeadline(pipe, [&] {
        status = PrFpgaSeekGeneric(kNode, pipe.c_str(), &f, nullptr, nullptr);
        return std::string();
    }).has_value());
    EXPECT_EQ(status, FPGA_READ_NO_DATA);
    EXPECT_EQ(f, nullptr);
    // A pipe along FPGAPATH is passed over for the file behind it.
    ASSERT_EQ(mkdir((dir_ + "/a").c_str(), 0755), 0);
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(dir_ + "/a/grab.res"));
    Write("grab.res", "Generic[0]=0110\nGeneric[1]=1\n");
    // FPGAPATH entries are separated by ';': the first directory holds a pipe named grab.res and
    // the second holds the real file.
    setenv("FPGAPATH", (dir_ + "/a;" + dir_).c_str(), 1);
    EXPECT_TRUE(qsrf_test::ReadWithDeadline(dir_ + "/a/grab.res", [&] {
        status = mp_sys_load_fpga(kNode, "grab", 0);
        return std::string();
    }).has_value());
    EXPECT_EQ(status, 0u);
}
