// Matching the [Node] sections with the simulated boards, and rewriting them: probing,
// port rings, systems and board numbers, the written sections and port map, and that the
// file is never lost.
#include "initest.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>

using initest::IniTest;
using initest::ReadFile;

namespace {

// Port wiring between simulated boards: while a board drives its port lines (bits 22-23
// of its control word set), a board wired to it reads the grab line (bit 12) in bit 3 and
// the VM line (bit 13) in bit 2 of its own control word.
struct Wiring {
    // Each set holds unordered pairs of board indexes, since Wired looks a pair up in both orders;
    // a board pair can sit in one set, the other, or both.
    std::set<std::pair<int, int>> grab, vm;
    // Wires a and b on both the grab line and the VM line, so each reads the other's grab and VM
    // bits while the other drives.
    void Both(int a, int b)
    {
        grab.insert({a, b});
        vm.insert({a, b});
    }
    // Symmetric lookup: after inserting {0, 1}, both Wired(s, 0, 1) and Wired(s, 1, 0) are true,
    // so callers need not insert each pair twice.
    bool Wired(const std::set<std::pair<int, int>>& s, int a, int b) const
    {
        return s.count({a, b}) != 0 || s.count({b, a}) != 0;
    }
};

// Installs a read filter on the simulator that rewrites what each board reads back from its
// control register, so port probing sees the wiring given here; the lambda captures wiring and
// boards by value and keeps its own copy after the caller's Wiring goes away.
void InstallWiring(const Wiring& wiring, int boards)
{
    auto& sim = boardsim::BoardSim::instance();
    sim.setReadFilter([wiring, boards](const boardsim::HwAccess& a) -> uint32_t {
        // Only reads of the control register in the primary or display register areas are changed;
        // every other access returns the simulator's value untouched.
        if (a.op != boardsim::HwOp::Read || a.offset != kOrloControl ||
            (a.area != boardsim::HwArea::PrimaryRegs && a.area != boardsim::HwArea::DisplayRegs))
            return a.value;
        // Bits 2 and 3 are cleared first, so a board with no driving wired partner reads 0 in
        // both, whatever the simulator holds there.
        uint32_t v = a.value & ~0xCu;
        // Every other board is checked in index order; when several wired partners drive, the last
        // one's bits win.
        for (int p = 0; p < boards; ++p) {
            if (p == a.board)
                continue;
            // The partner's control word is read through orlo(p, false) directly, so this read
            // does not pass through the filter again.
            const uint32_t control = boardsim::BoardSim::instance().orlo(p, false).reg(kOrloControl);
            // A partner counts only while both bits 22 and 23 are set: 0xC01000 drives, 0x401000
            // does not.
            if ((control & 0xC00000u) != 0xC00000u)
                continue;
            // Copies the partner's bit 12 into bit 3: a partner control of 0xC01000 makes this
            // board read 0x8 in those bits.
            if (wiring.Wired(wiring.grab, a.board, p))
                v = (v & ~0x8u) | (((control >> 12) & 1) << 3);
            // Copies the partner's bit 13 into bit 2: a partner control of 0xC02000 makes this
            // board read 0x4.
            if (wiring.Wired(wiring.vm, a.board, p))
                v = (v & ~0x4u) | (((control >> 13) & 1) << 2);
        }
        return v;
    });
}

// Product id per found device; devices not in the map get g_productDefault. Cleared in SetUp so no
// test sees another's entries.
std::map<const _PCI_FOUND_DEVICE*, uint32_t> g_products;
// Product id reported for any device not in g_products; 2 gives the IM_DEV_HALCYRA_PRO name in the
// written text.
uint32_t g_productDefault = 1;
// Number of TestSleep calls, reset per test; the wiring tests check how many waits the port probe
// asked for.
int g_sleeps = 0;
// Display mode reported for every device; tests set IM_DUAL_HEAD or IM_DUAL_SCREEN to see how
// display boards are written and matched.
uint32_t g_displayMode = IM_SINGLE_SCREEN;
// The processor argument of each product query, in call order, so tests can check which boards
// were queried as processor boards.
std::vector<uint32_t> g_processorBits;

// Records the processor flag before the lookup, so every query is logged even for devices with a
// set product.
uint32_t TestProductId(const _PCI_FOUND_DEVICE* device, uint32_t processor)
{
    g_processorBits.push_back(processor);
    auto it = g_products.find(device);
    return it != g_products.end() ? it->second : g_productDefault;
}
uint32_t TestDisplayMode(const _PCI_FOUND_DEVICE*) { return g_displayMode; }
// Counts the waits instead of sleeping, keeping the tests fast, and checks each wait asked for is
// exactly 0.01 seconds.
void TestSleep(double seconds)
{
    EXPECT_DOUBLE_EQ(seconds, 0.01);
    ++g_sleeps;
}

// Fixture for the rewrite tests: resets every probe global and installs the test hooks before each
// test, so counts and product ids start fresh.
class IniRewriteTest : public IniTest {
protected:
    void SetUp() override
    {
        IniTest::SetUp();
        g_products.clear();
        g_productDefault = 1;
        g_sleeps = 0;
        g_displayMode = IM_SINGLE_SCREEN;
        g_processorBits.clear();
        // The first two slots, which the probing test fills with its open and shutdown recorders,
        // stay null here, as does the last one; the others point at the test's product, display
        // mode and sleep hooks.
        const HalcyraIniProbe probe{nullptr, nullptr, TestProductId, TestDisplayMode, TestSleep, nullptr};
        HalcyraIniSetProbe(&probe);
    }

    // Configures n boards all built from spec, then forgets the found devices so later lookups
    // work on this topology rather than on devices kept from a previous one.
    void Boards(int n, const boardsim::BoardSpec& spec = boardsim::BoardSpec{})
    {
        topology_.boards.assign(static_cast<size_t>(n), spec);
        boardsim::BoardSim::instance().configure(topology_);
        HalcyraIniForgetPciFoundDevices();
    }

    // The file's text from the first [Node] line on.
    std::string Sections()
    {
        // Only the exact line "[Node]\n" is searched; with no such line the result is an empty
        // string, so a file lacking sections compares unequal to any expected text.
        const std::string text = ReadFile(path_);
        const size_t at = text.find("[Node]\n");
        return at == std::string::npos ? std::string() : text.substr(at);
    }

    // Builds the NodeId line as the writer emits it: hex id, 37 spaces, then System=(id>>4)-1 and
    // Node=(id&15)-1. For 0x12 that is System=0 Node=1; for 0xF1 System=14 Node=0.
    static std::string NodeLine(uint32_t id)
    {
        // 128 bytes hold the 9 + 2 + 37 characters before the comment and the comment itself, even
        // for a three-digit id such as 0x101.
        char line[128];
        std::snprintf(line, sizeof line, "NodeId=0x%2x%37s# System=%d  Node=%d\n", id, "",
                      static_cast<int>(id >> 4) - 1, static_cast<int>(id & 15) - 1);
        return line;
    }

    // Expected text of one written [Node] section, fields in the writer's order, with
    // IM_DEV_HALCYRA and VmBusSpeed 25 as defaults; an unwired port is written as "0", and each
    // section ends in two blank lines.
    static std::string Section(uint32_t id, int slot, uint32_t deviceNbr, const std::string& grab,
                               const std::string& vm, const std::string& product = "IM_DEV_HALCYRA",
                               int speed = 25)
    {
        char number[16];
        // Zero-pads the device number to six hex digits: 0xd04 becomes "0x000d04".
        std::snprintf(number, sizeof number, "0x%06x", deviceNbr);
        return "[Node]\n" + NodeLine(id) + "ProductId=" + product + "\nSlotNbr=" + std::to_string(slot) +
               "\nDeviceNbr=" + number +
               "\nMvpPresent=NO\nDisplayMode=IM_NONE\nVmBusSpeed=" + std::to_string(speed) +
               "\nGrabModulePresent=YES\nExtModuleType=IM_EXTDEV_HALCYRA_GRAB\nFpgaName=hlcgrab1.res\n"
               "GrabPortConnection=" + grab + "\nVmPortConnection=" + vm +
               "\nVmExternalDeviceId=0\nScanHurlerConnection=0\n\n\n";
    }

    // One line of the port map: '#', the label right-aligned in 15 columns, a space, then the
    // cells; Row("Slot", "1   2   ") gives "#           Slot 1   2   \n".
    static std::string Row(const char* label, const std::string& cells)
    {
        char head[32];
        std::snprintf(head, sizeof head, "#%15s ", label);
        return head + cells + "\n";
    }
};

// ---- golden sections and maps --------------------------------------------------------------

TEST_F(IniRewriteTest, TwoWiredBoardsFormOneSystem)
{
    // Two boards wired on both lines form one system, so they become nodes 0x11 and 0x12, each
    // port list naming its own device first, then its partner.
    Boards(2);
    Wiring w;
    w.Both(0, 1);
    InstallWiring(w, 2);
    // An empty file with the boards present is still rewritten; the expected text starts at the
    // first [Node] line.
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);

    const std::string expected =
        Section(0x11, 1, 0x000d04, "0x000d04,0x000e04", "0x000d04,0x000e04") +
        Section(0x12, 2, 0x000e04, "0x000e04,0x000d04", "0x000e04,0x000d04") +
        Row("Slot", "1   2   ") + Row(" ", "") + Row("Bus", "0   0   ") + Row(" ", "") +
        Row("NodeId", "11  12  ") + Row(" ", "") + Row(" ", "|   |   ") + Row("Grab Port", "*---*   ") +
        Row(" ", "|   |   ") + Row("Scan Hurler", "|   |   ") + Row(" ", "|   |   ") +
        Row("Vm Port", "*---*   ") + Row(" ", "|   |   ") + Row(" ", "|   |   ") + Row(" ", "|   |   ") +
        "\n\n";
    EXPECT_EQ(Sections(), expected);
    EXPECT_EQ(g_sleeps, 4);   // two levels for the pair, one after each driving board
}

// Boards 0 and 2 are wired, board 1 is not: boards 0 and 2 become system 1 (0x11, 0x12) and board
// 1 system 2 (0x21) with both ports "0", while the records stay in slot order.
TEST_F(IniRewriteTest, UnwiredBoardIsASystemOfItsOwn)
{
    Boards(3);
    Wiring w;
    w.Both(0, 2);
    InstallWiring(w, 3);
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);

    const std::string expected =
        Section(0x11, 1, 0x000d04, "0x000d04,0x000f04", "0x000d04,0x000f04") +
        Section(0x21, 2, 0x000e04, "0", "0") +
        Section(0x12, 3, 0x000f04, "0x000f04,0x000d04", "0x000f04,0x000d04") +
        Row("Slot", "1   2   3   ") + Row(" ", "") + Row("Bus", "0   0   0   ") + Row(" ", "") +
        Row("NodeId", "11  21  12  ") + Row(" ", "") + Row(" ", "|   |   |   ") +
        Row("Grab Port", "*-> | <-*   ") + Row(" ", "|   |   |   ") + Row("Scan Hurler", "|   |   |   ") +
        Row(" ", "|   |   |   ") + Row("Vm Port", "*-> | <-*   ") + Row(" ", "|   |   |   ") +
        Row(" ", "|   |   |   ") + Row(" ", "|   |   |   ") + "\n\n";
    EXPECT_EQ(Sections(), expected);
}

// With only the grab line wired, the two boards get separate systems (0x11 and 0x21), yet board
// 0's grab connection still links it to board 1.
TEST_F(IniRewriteTest, GrabOnlyWiringKeepsSeparateSystems)
{
    Boards(2);
    Wiring w;
    w.grab.insert({0, 1});
    InstallWiring(w, 2);
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    // HalcyraIniSt is the global record; the node records follow it through Next.
    _HALCYRA_INI_ST* a = HalcyraIniSt->Next;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->Next, nullptr);
    EXPECT_EQ(a->NodeId, 0x11u);
    EXPECT_EQ(a->Next->NodeId, 0x21u);
    // In memory a port connection holds the address of the next record in the ring as an integer,
    // not a device number.
    EXPECT_EQ(a->GrabPortConnection, reinterpret_cast<uintptr_t>(a->Next));
    EXPECT_EQ(a->VmPortConnection, 0u);
}

// Sixteen unwired boards: only fifteen get a section, each a system of its own, with ids 0x11
// through 0xF1 in steps of 0x10.
TEST_F(IniRewriteTest, SixteenBoardsGiveFifteenRecords)
{
    Boards(16);
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const std::string text = ReadFile(path_);
    size_t count = 0;
    for (size_t at = text.find("[Node]\n"); at != std::string::npos; at = text.find("[Node]\n", at + 1))
        ++count;
    EXPECT_EQ(count, 15u);
    // Device numbers climb by 0x100 per slot from 0x000d04, so the fifteenth is 0x0d + 14 = 0x1b
    // and the sixteenth would be 0x1c.
    EXPECT_NE(text.find("DeviceNbr=0x001b04\n"), std::string::npos);   // the fifteenth board
    EXPECT_EQ(text.find("DeviceNbr=0x001c04\n"), std::string::npos);   // the sixteenth has none
    uint32_t expectedId = 0x11;
    int records = 0;
    for (const _HALCYRA_INI_ST* r = HalcyraIniSt->Next; r != nullptr; r = r->Next, expectedId += 0x10, ++records)
        EXPECT_EQ(r->NodeId, expectedId);
    EXPECT_EQ(records, 15);
    EXPECT_NE(text.find(NodeLine(0xF1)), std::string::npos);
    // Fifteen columns fill a map row up to 77 characters.
    size_t start = text.find("#           Slot ");
    ASSERT_NE(start, std::string::npos);
    const std::string row = text.substr(start, text.find('\n', start) - start);
    EXPECT_EQ(row, "#           Slot 1   2   3   4   5   6   7   8   9   10  11  12  13  14  15  ");
}

// Eight boards of two devices each (two functions of one slot device) give sixteen records;
// unwired, each record is a system of its own, the sixteenth system 15.
TEST_F(IniRewriteTest, EveryUnwiredRecordOpensASystemOfItsOwn)
{
    // Each pair shares one slot device 0x10 + pair; the second entry is bridge function 1 and has
    // a display register area instead of a primary one.
    topology_.boards.clear();
    for (uint8_t pair = 0; pair < 8; ++pair) {
        boardsim::BoardSpec first, second;
        first.slotDevice = second.slotDevice = static_cast<uint8_t>(0x10 + pair);
        second.bridgeFunction = 1;
        second.primaryOrlo = false;
        second.displayOrlo = true;
        topology_.boards.push_back(first);
        topology_.boards.push_back(second);
    }
    boardsim::BoardSim::instance().configure(topology_);
    HalcyraIniForgetPciFoundDevices();
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    std::vector<uint32_t> ids;
    for (const _HALCYRA_INI_ST* r = HalcyraIniSt->Next; r != nullptr; r = r->Next)
        ids.push_back(r->NodeId);
    ASSERT_EQ(ids.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(ids[i], ((i + 1) << 4) + 1) << i;
    EXPECT_NE(ReadFile(path_).find("NodeId=0x101"), std::string::npos);
}

// A ring drawn from a member: "-" toward each further member, the connection drawn only to
// a member on the right; a member to the left gets the "-" alone and is drawn from again
// when its own column comes.
TEST_F(IniRewriteTest, TheMapDrawsOnlyRightwardConnections)
{
    // Three plain records are loaded only to serve as ring members for PrintMapping; no boards
    // take part.
    ASSERT_NE(Load("[Node]\nNodeId=0x11\n[Node]\nNodeId=0x21\n[Node]\nNodeId=0x31\n"), nullptr);
    std::vector<_HALCYRA_INI_ST*> r;
    for (_HALCYRA_INI_ST* p = HalcyraIniSt->Next; p != nullptr; p = p->Next)
        r.push_back(p);
    ASSERT_EQ(r.size(), 3u);
    // Stores the target record's address as the grab connection, the form the rings take in
    // memory; the three links build the ring r0, r2, r1.
    auto link = [](_HALCYRA_INI_ST* from, _HALCYRA_INI_ST* to) {
        from->GrabPortConnection = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to));
    };
    link(r[0], r[2]);
    link(r[2], r[1]);
    link(r[1], r[0]);
    // PrintMapping writes to a FILE, so a temporary file is used, rewound and read back into text.
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    PrintMapping(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text += static_cast<char>(c);
    std::fclose(file);
    // Each column is four characters wide; this is the grab row the rule above yields for the ring
    // 0 → 2 → 1 → 0.
    EXPECT_NE(text.find(Row("Grab Port", "*-> *-<-*-  ")), std::string::npos) << text;
    // No VM links were set, so the VM row holds only the vertical bars.
    EXPECT_NE(text.find(Row("Vm Port", "|   |   |   ")), std::string::npos) << text;
}

// Eight boards all wired on both lines form one system of nodes 0x11 to 0x18; with VmSpeedLimit 33
// every section is still written at 25, while the seven-board case below keeps 33.
TEST_F(IniRewriteTest, VmRingOfEightAt33RunsAt25)
{
    Boards(8);
    Wiring w;
    for (int a = 0; a < 8; ++a)
        for (int b = a + 1; b < 8; ++b)
            w.Both(a, b);
    InstallWiring(w, 8);
    WriteIni("VmSpeedLimit=33\n");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const std::string text = ReadFile(path_);
    size_t at = 0;
    int at25 = 0;
    // The search starts at position 1; the file begins with the VmSpeedLimit line, so no
    // VmBusSpeed match can sit at 0.
    while ((at = text.find("VmBusSpeed=25\n", at + 1)) != std::string::npos)
        ++at25;
    EXPECT_EQ(at25, 8);
    EXPECT_EQ(text.find("VmBusSpeed=33"), std::string::npos);
    uint32_t id = 0x11;
    // One system: node numbers run 1 to 8 within system 1, so ids step by one.
    for (const _HALCYRA_INI_ST* r = HalcyraIniSt->Next; r != nullptr; r = r->Next)
        EXPECT_EQ(r->NodeId, id++);
    EXPECT_NE(text.find("VmPortConnection=0x000d04,0x000e04,0x000f04,0x001004,0x001104,0x001204,0x001304,"
                        "0x001404\n"),
              std::string::npos);
    EXPECT_NE(text.find("#        Vm Port *---*---*---*---*---*---*---*   \n"), std::string::npos);
}

TEST_F(IniRewriteTest, VmRingOfSevenAt33KeepsItsSpeed)
{
    Boards(7);
    Wiring w;
    for (int a = 0; a < 7; ++a)
        for (int b = a + 1; b < 7; ++b)
            w.Both(a, b);
    InstallWiring(w, 7);
    WriteIni("VmSpeedLimit=33\n");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    for (const _HALCYRA_INI_ST* r = HalcyraIniSt->Next; r != nullptr; r = r->Next)
        EXPECT_EQ(r->VmBusSpeed, 33u);
}

// Four processor boards with display parts, all wired: with a limit of 33 they still run at 25,
// since each counts twice toward the ring size.
TEST_F(IniRewriteTest, ProcessorBoardsWithDisplayCountTwice)
{
    boardsim::BoardSpec spec;
    spec.processor = true;
    spec.displayOrlo = true;
    spec.displayChip = true;
    Boards(4, spec);
    Wiring w;
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            w.Both(a, b);
    InstallWiring(w, 4);
    WriteIni("VmSpeedLimit=33\n");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    for (const _HALCYRA_INI_ST* r = HalcyraIniSt->Next; r != nullptr; r = r->Next) {
        EXPECT_EQ(r->MvpPresent, 1u);
        EXPECT_EQ(r->DisplayMode, IM_SINGLE_SCREEN);
        EXPECT_EQ(r->VmBusSpeed, 25u);   // 4 × 2 > 7
    }
    // Each of the four product queries passed processor flag 1.
    EXPECT_EQ(g_processorBits, (std::vector<uint32_t>{1, 1, 1, 1}));
}

// Board 1 (slot 2) is the display board: records stay in slot order, but the display board takes
// node 0x11 and the other 0x12, and only the display board is written with the mode the hook
// reports.
TEST_F(IniRewriteTest, DisplayBoardBecomesBoardOne)
{
    topology_.boards.assign(2, boardsim::BoardSpec{});
    topology_.boards[1].displayOrlo = true;
    topology_.boards[1].displayChip = true;
    boardsim::BoardSim::instance().configure(topology_);
    HalcyraIniForgetPciFoundDevices();
    Wiring w;
    w.Both(0, 1);
    InstallWiring(w, 2);
    g_displayMode = IM_DUAL_HEAD;
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const _HALCYRA_INI_ST* a = HalcyraIniSt->Next;
    EXPECT_EQ(a->NodeId, 0x12u);
    EXPECT_EQ(a->DisplayMode, IM_NONE);
    EXPECT_EQ(a->Next->NodeId, 0x11u);
    EXPECT_EQ(a->Next->DisplayMode, IM_DUAL_HEAD);
    EXPECT_NE(Sections().find("DisplayMode=IM_DUAL_HEAD\n"), std::string::npos);
}

TEST_F(IniRewriteTest, DigitizerOnlySystemsComeAfterTheOthers)
{
    Boards(2);
    Wiring w;
    // VM wiring only: one VM ring, but two systems, since system grouping follows the grab and VM
    // lines together.
    w.vm.insert({0, 1});   // one VM ring, two systems
    InstallWiring(w, 2);
    // The first found device is the lowest slot; making it product 5, a digitizer-only board,
    // moves its system after the others, so slot 1 becomes 0x21 and slot 2 0x11.
    g_products[GetFirstPciFoundDevice()] = 5;
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const _HALCYRA_INI_ST* a = HalcyraIniSt->Next;
    EXPECT_EQ(a->ProductId, 5u);
    EXPECT_EQ(a->NodeId, 0x21u);
    EXPECT_EQ(a->Next->NodeId, 0x11u);
    const std::string text = Sections();
    EXPECT_NE(text.find(NodeLine(0x21) + "ProductId=IM_DEV_SORVIK_II_DIG\n"), std::string::npos);
}

// Module type picks the fpga file: 2 gives svkiidig.res with a grab module, 0x80 the scan hurler
// file without one, 0x40 neither, and a processor board with 5 gives dac_r2.res and MvpPresent.
TEST_F(IniRewriteTest, ModuleTypesChooseTheFpgaFile)
{
    topology_.boards.assign(4, boardsim::BoardSpec{});
    topology_.boards[0].moduleType = 2;
    topology_.boards[1].moduleType = 0x80;
    topology_.boards[2].moduleType = 0x40;
    topology_.boards[3].moduleType = 5;
    topology_.boards[3].processor = true;
    boardsim::BoardSim::instance().configure(topology_);
    HalcyraIniForgetPciFoundDevices();
    g_productDefault = 2;
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const _HALCYRA_INI_ST* r = HalcyraIniSt->Next;
    // FpgaName holds the address of the file name text, so it is cast back to a string to compare.
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(r->FpgaName)), "svkiidig.res");
    EXPECT_EQ(r->ExtModuleType, 2u);
    EXPECT_EQ(r->GrabModulePresent, 1u);
    r = r->Next;
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(r->FpgaName)), "shurler.res");
    EXPECT_EQ(r->GrabModulePresent, 0u);
    EXPECT_EQ(r->ExtModuleType, 0x80u);
    r = r->Next;
    EXPECT_EQ(r->FpgaName, 0u);
    EXPECT_EQ(r->GrabModulePresent, 0u);
    EXPECT_EQ(r->ExtModuleType, 0u);
    r = r->Next;
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(r->FpgaName)), "dac_r2.res");
    EXPECT_EQ(r->MvpPresent, 1u);
    EXPECT_EQ(g_processorBits, (std::vector<uint32_t>{0, 0, 0, 1}));
    const std::string text = Sections();
    EXPECT_NE(text.find("ProductId=IM_DEV_HALCYRA_PRO\n"), std::string::npos);
    EXPECT_NE(text.find("ExtModuleType=IM_EXTDEV_SCAN_HURLER\nFpgaName=shurler.res\n"), std::string::npos);
    EXPECT_NE(text.find("GrabModulePresent=NO\nExtModuleType=IM_EXTDEV_NONE\nGrabPortConnection=0\n"),
              std::string::npos);
    EXPECT_NE(text.find("MvpPresent=YES\n"), std::string::npos);
}

// ---- probing -------------------------------------------------------------------------------

std::vector<std::pair<uint32_t, uint32_t>> g_opened;
std::vector<uint32_t> g_shutDown;
// Records each node open and zeroes the two windows; it returns 1 for systems 0 and 2 and 0 for
// system 1, the failure case.
int RecordingOpen(uint32_t system, uint32_t board, const _PCI_FOUND_DEVICE*, uint32_t windows[2])
{
    g_opened.push_back({system, board});
    windows[0] = windows[1] = 0;
    return system != 1;   // the second node failed to open: nothing to shut down
}
// Records the device id of each node shut down, in call order.
void RecordingShutdown(uint32_t deviceId) { g_shutDown.push_back(deviceId); }

TEST_F(IniRewriteTest, ProbedNodesAreShutDownNewestFirstAndUnopenedOnesKeepNoModule)
{
    Boards(3);
    g_opened.clear();
    g_shutDown.clear();
    const HalcyraIniProbe probe{RecordingOpen, RecordingShutdown, TestProductId, TestDisplayMode, TestSleep, nullptr};
    HalcyraIniSetProbe(&probe);
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    // Each of the three boards is opened once, as board 0 of systems 0, 1 and 2, in slot order.
    EXPECT_EQ(g_opened, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}, {2, 0}}));
    // Only the two opened nodes are shut down, newest first, so the failed system 1 has no entry.
    EXPECT_EQ(g_shutDown, (std::vector<uint32_t>{0x310000, 0x110000}));
    EXPECT_EQ(g_sleeps, 0);
    for (const _HALCYRA_INI_ST* r = HalcyraIniSt->Next; r != nullptr; r = r->Next) {
        EXPECT_EQ(r->GrabModulePresent, 0u);
        EXPECT_EQ(r->FpgaName, 0u);
        EXPECT_EQ(r->MvpPresent, 0u);
        EXPECT_EQ(r->GrabPortConnection, 0u);
    }
    EXPECT_NE(Sections().find("ProductId=IM_DEV_HALCYRA_UNDEF\n"), std::string::npos);
}

TEST_F(IniRewriteTest, PortDriversAreOffAfterTheProbe)
{
    Boards(2);
    auto& sim = boardsim::BoardSim::instance();
    // Sets both drive bits 22-23, the grab and VM bits 12-13, and an unrelated bit 0x10 before the
    // probe runs.
    sim.orlo(0, false).setReg(kOrloControl, 0x10 | 0xC03000u);
    WriteIni("");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    // After the probe no board is left driving its port lines.
    EXPECT_EQ(sim.orlo(0, false).reg(kOrloControl) & 0xC00000u, 0u);
    EXPECT_EQ(sim.orlo(1, false).reg(kOrloControl) & 0xC00000u, 0u);
    EXPECT_EQ(sim.orlo(0, false).reg(kOrloControl) & 0x10u, 0x10u);   // other bits kept
}

// ---- the file ------------------------------------------------------------------------------

TEST_F(IniRewriteTest, FileWithoutNodeKeepsAllItsText)
{
    // A file with CRLF lines, an inline "[Node]" that does not start a line, and no final newline:
    // all of it must survive, with one newline added before the new sections.
    Boards(1);
    const std::string original = "# site settings\r\n[GlobalSetting]\r\nAutoRescanIni = YES   # rescan\r\n"
                                 "@echo. keep me [Node] inside a line\r\nCoffPath=/opt/shell";
    WriteIni(original);
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const std::string text = ReadFile(path_);
    ASSERT_GE(text.size(), original.size());
    EXPECT_EQ(text.substr(0, original.size() + 1), original + "\n");
    EXPECT_EQ(text.substr(original.size() + 1, 7), "[Node]\n");
}

TEST_F(IniRewriteTest, FileWithNodeLosesEverythingFromTheFirstNodeOn)
{
    Boards(1);
    const std::string kept = "VmSpeedLimit=30\n# the [Node] sections follow\n";
    // A section start is found without regard to case or leading blanks, so "  [node]" counts; the
    // comment line that merely mentions [Node] does not, and everything from "  [node]" on is
    // replaced.
    WriteIni(kept + "  [node]\nNodeId=0x55\nDeviceNbr=0x123456\n[Node]\nNodeId=0x66\n# old map\n");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const std::string text = ReadFile(path_);
    EXPECT_EQ(text.substr(0, kept.size()), kept);
    EXPECT_EQ(text.substr(kept.size(), 7), "[Node]\n");
    EXPECT_EQ(text.find("0x55"), std::string::npos);
    EXPECT_EQ(text.find("old map"), std::string::npos);
    // Settings above the first section are still read after the rewrite.
    EXPECT_EQ(HalcyraIniSt->VmSpeedLimit, 30u);
}

TEST_F(IniRewriteTest, RewriteThenReadRoundTrip)
{
    Boards(3);
    Wiring w;
    w.Both(0, 1);
    InstallWiring(w, 3);
    // FORCE asks for a rewrite even though the file has no sections yet.
    WriteIni("AutoRescanIni=FORCE\n");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const std::string first = ReadFile(path_);
    EXPECT_NE(first.find("AutoRescanIni=FORCE\n"), std::string::npos);   // the file keeps its value
    for (const _HALCYRA_INI_ST* r = HalcyraIniSt; r != nullptr; r = r->Next)
        EXPECT_EQ(r->AutoRescanIni, 0u);   // memory says: no second rewrite

    // The data in memory is the rewritten file's.
    HalcyraIniFree(nullptr);
    // The file is read afresh; FORCE reads back as 2, unlike the 0 held in memory after the
    // rewrite.
    _HALCYRA_INI_ST* g = HalcyraIniGetFile(0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->AutoRescanIni, 2u);
    std::vector<uint32_t> ids, devices;
    for (const _HALCYRA_INI_ST* r = g->Next; r != nullptr; r = r->Next) {
        ids.push_back(r->NodeId);
        devices.push_back(r->DeviceNbr);
    }
    // Boards 0 and 1 are wired, so they are system 1 nodes 1 and 2; board 2 stands alone as system
    // 2.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x11, 0x12, 0x21}));
    EXPECT_EQ(devices, (std::vector<uint32_t>{0x000d04, 0x000e04, 0x000f04}));
    const _HALCYRA_INI_ST* a = g->Next;
    EXPECT_EQ(a->GrabPortConnection, reinterpret_cast<uintptr_t>(a->Next));
    EXPECT_EQ(a->Next->VmPortConnection, reinterpret_cast<uintptr_t>(a));
    // GrabPartners lists node ids around the ring as read from the file: for 0x11 the partner 0x12
    // first, then 0x11 itself.
    EXPECT_EQ(a->GrabPartners[0], 0x12u);
    EXPECT_EQ(a->GrabPartners[1], 0x11u);
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(a->FpgaName)), "hlcgrab1.res");
    EXPECT_EQ(a->ProductId, 1u);
    EXPECT_EQ(a->Next->Next->GrabPortConnection, 0u);

    // The boards match the file now; a second rewrite writes the same text.
    _PCI_FOUND_DEVICE* device = nullptr;
    _HALCYRA_INI_ST* record = nullptr;
    // With the check flag 1 the rewritten file matches the boards, giving node 0x12's record and
    // its slot-2 device.
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x12, 1, &device, &record), 1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(record, a->Next);
    EXPECT_EQ(device->slot, 2);
    EXPECT_EQ(MakeDeviceNbr(device), 0x000e04u);
    // A second rewrite over matching boards must produce the identical text, so writing is
    // deterministic.
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    EXPECT_EQ(ReadFile(path_), first);
}

// What a node's task read of the data before a rewrite (its record, a setting's text) stays
// as it was while the task may still use it: the rewrite takes that data out of use, and
// it goes only when the ini data is freed.
TEST_F(IniRewriteTest, DataReadBeforeARewriteStaysReadableUntilTheIniDataIsFreed)
{
    Boards(1);
    Wiring w;
    InstallWiring(w, 1);
    // The file's section holds a stale slot 7 and an old fpga name, which the rewrite replaces
    // with slot 1 and hlcgrab1.res.
    WriteIni("AutoRescanIni=FORCE\n[Node]\nNodeId=0x11\nSlotNbr=7\nDeviceNbr=0x000d04\nFpgaName=old.res\n");
    ASSERT_NE(HalcyraIniGetFile(1), nullptr);
    const _HALCYRA_INI_ST* before = HalcyraIniForThisNode(0x11);
    ASSERT_NE(before, nullptr);
    // The returned text pointers point into the ini data; the test keeps them across the rewrite
    // to show they still read the old values.
    const char* slot = HalcyraIniReadText(0x11, "SlotNbr");
    const char* fpga = HalcyraIniReadText(0x11, "FpgaName");
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(fpga, nullptr);

    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const _HALCYRA_INI_ST* after = HalcyraIniForThisNode(0x11);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->SlotNbr, 1u);
    EXPECT_STREQ(HalcyraIniReadText(0x11, "FpgaName"), "hlcgrab1.res");
    EXPECT_EQ(before->NodeId, 0x11u);
    EXPECT_EQ(before->SlotNbr, 7u);
    EXPECT_STREQ(slot, "7");
    EXPECT_STREQ(fpga, "old.res");
    HalcyraIniFree(nullptr);
    EXPECT_EQ(HalcyraIniSt, nullptr);
}

// With no board the file stays as written, nothing is returned, and no ini data is kept in memory.
TEST_F(IniRewriteTest, NoBoardLeavesTheFileAsItWas)
{
    topology_.boards.clear();
    boardsim::BoardSim::instance().configure(topology_);
    HalcyraIniForgetPciFoundDevices();
    const std::string original = "VmSpeedLimit=30\n[Node]\nNodeId=0x11\nDeviceNbr=0x000d04\n";
    WriteIni(original);
    EXPECT_EQ(HalcyraIniSetNode(), nullptr);
    EXPECT_EQ(ReadFile(path_), original);
    EXPECT_EQ(HalcyraIniSt, nullptr);
}

TEST_F(IniRewriteTest, NoFileNoRewrite)
{
    // Without a file SetNode returns nothing, and the stat check shows no file was created.
    Boards(1);
    EXPECT_EQ(HalcyraIniSetNode(), nullptr);
    struct stat st;
    EXPECT_NE(stat(path_.c_str(), &st), 0);
}

TEST_F(IniRewriteTest, ReplacementKeepsModeAndLeavesNoTemporaryFile)
{
    Boards(1);
    WriteIni("VmSpeedLimit=30\n");
    // A mode other than the default shows whether the replacement file takes over the old file's
    // permissions.
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only the ini file may remain in etc: any other non-dot entry would be a leftover from
    // writing the replacement.
    int entries = 0;
    DIR* dir = opendir((root_ + "/etc").c_str());
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            ++entries;
    closedir(dir);
    EXPECT_EQ(entries, 1);
}

TEST_F(IniRewriteTest, DisplayBoardInfoShowsTheMapOnTheConsole)
{
    Boards(2);
    Wiring w;
    w.Both(0, 1);
    InstallWiring(w, 2);
    // With these two settings the map goes to the console as well, between two lines of '#'
    // followed by 78 '='.
    WriteIni("ApplicationMessaging=2\nDisplayBoardInfo=1\n");
    ASSERT_NE(HalcyraIniSetNode(), nullptr);
    const std::string rule = "#" + std::string(78, '=') + "\n";
    const std::string out = ConsoleOutput();
    const size_t open = out.find(rule);
    ASSERT_NE(open, std::string::npos) << out;
    EXPECT_EQ(out.substr(open + rule.size(), Row("Slot", "1   2   ").size()), Row("Slot", "1   2   "));
    EXPECT_NE(out.find(Row("Grab Port", "*---*   ")), std::string::npos);
    EXPECT_NE(out.find(rule, open + 1), std::string::npos);
}

// ---- matching ------------------------------------------------------------------------------

class IniMatchTest : public IniRewriteTest {
protected:
    // Two boards, the second with a display part, so matching must check the display mode for node
    // 0x21.
    void SetUp() override
    {
        IniRewriteTest::SetUp();
        topology_.boards.assign(2, boardsim::BoardSpec{});
        topology_.boards[1].displayOrlo = true;
        topology_.boards[1].displayChip = true;
        boardsim::BoardSim::instance().configure(topology_);
        HalcyraIniForgetPciFoundDevices();
    }
    // A minimal section carrying only the fields matching looks at: id, slot, device number and
    // display mode.
    static std::string Node(uint32_t id, int slot, uint32_t device, const char* mode)
    {
        char text[256];
        std::snprintf(text, sizeof text, "[Node]\nNodeId=0x%x\nSlotNbr=%d\nDeviceNbr=0x%06x\nDisplayMode=%s\n", id,
                      slot, device, mode);
        return text;
    }
};

TEST_F(IniMatchTest, MatchingSectionsGiveRecordAndDevice)
{
    ASSERT_NE(Load(Node(0x11, 1, 0x000d04, "IM_NONE") + Node(0x21, 2, 0x000e04, "IM_SINGLE_SCREEN")), nullptr);
    _PCI_FOUND_DEVICE* device = nullptr;
    _HALCYRA_INI_ST* record = nullptr;
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x21, 1, &device, &record), 1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->slot, 2);
    EXPECT_TRUE(IsDisplayPciFoundDevice(device));
    EXPECT_EQ(record, HalcyraIniSt->Next->Next);
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x31, 1, &device, &record), 1);   // no such node: both null
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(record, nullptr);
}

// The file says IM_SINGLE_SCREEN for the display board but the hook reports IM_DUAL_SCREEN; the
// outputs are seeded with 1 to show a failed match writes null to both.
TEST_F(IniMatchTest, DisplayModeMustMatchForDisplayDevices)
{
    ASSERT_NE(Load(Node(0x11, 1, 0x000d04, "IM_NONE") + Node(0x21, 2, 0x000e04, "IM_SINGLE_SCREEN")), nullptr);
    g_displayMode = IM_DUAL_SCREEN;
    _PCI_FOUND_DEVICE* device = reinterpret_cast<_PCI_FOUND_DEVICE*>(1);
    _HALCYRA_INI_ST* record = reinterpret_cast<_HALCYRA_INI_ST*>(1);
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x11, 1, &device, &record), 0);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(record, nullptr);
    // With flag 0 the display mode is not compared, so the same data matches and a record comes
    // back.
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x11, 0, &device, &record), 1);   // no check
    EXPECT_NE(record, nullptr);
}

TEST_F(IniMatchTest, CountSlotAndDeviceNumberMustMatch)
{
    ASSERT_NE(Load(Node(0x11, 1, 0x000d04, "IM_NONE")), nullptr);
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x11, 1, nullptr, nullptr), 0);   // one record, two boards
    // Each Load is preceded by a free, so the next Load starts from fresh data.
    HalcyraIniFree(nullptr);
    ASSERT_NE(Load(Node(0x11, 3, 0x000d04, "IM_NONE") + Node(0x21, 2, 0x000e04, "IM_SINGLE_SCREEN")), nullptr);
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x11, 1, nullptr, nullptr), 0);   // slot differs
    HalcyraIniFree(nullptr);
    ASSERT_NE(Load(Node(0x11, 1, 0x010d04, "IM_NONE") + Node(0x21, 2, 0x000e04, "IM_SINGLE_SCREEN")), nullptr);
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x11, 1, nullptr, nullptr), 0);   // bus differs
}

TEST_F(IniMatchTest, NothingToMatch)
{
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x11, 0, nullptr, nullptr), 0);   // no ini data
    ASSERT_NE(Load("VmSpeedLimit=30\n"), nullptr);
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x11, 0, nullptr, nullptr), 0);   // no node records
    HalcyraIniFree(nullptr);
    ASSERT_NE(Load(Node(0x11, 1, 0x000d04, "IM_NONE")), nullptr);
    topology_.boards.clear();
    boardsim::BoardSim::instance().configure(topology_);
    HalcyraIniForgetPciFoundDevices();
    EXPECT_EQ(HalcyraIniCheckIfNodesMatch(0x11, 0, nullptr, nullptr), 0);   // no PCI board
}

// ---- found devices and rings ---------------------------------------------------------------

TEST_F(IniRewriteTest, FoundDevicesAreWalkedInSlotOrder)
{
    // Boards are configured in slot order 9, 5, 2, while the walk returns them in ascending slot
    // order; device numbers follow that order, so 0x000e04, the second, is slot 5.
    topology_.boards.assign(3, boardsim::BoardSpec{});
    topology_.boards[0].slot = 9;
    topology_.boards[1].slot = 5;
    topology_.boards[2].slot = 2;
    boardsim::BoardSim::instance().configure(topology_);
    HalcyraIniForgetPciFoundDevices();
    std::vector<int> slots;
    for (_PCI_FOUND_DEVICE* d = GetFirstPciFoundDevice(); d != nullptr; d = NextPciFoundDevice(d))
        slots.push_back(d->slot);
    EXPECT_EQ(slots, (std::vector<int>{2, 5, 9}));
    EXPECT_EQ(pciScanDirection, 0);
    const _PCI_FOUND_DEVICE* d = GetThisPciFoundDevice(0x000e04);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->slot, 5);
    EXPECT_EQ(GetThisPciFoundDevice(0x123456), nullptr);
}

TEST_F(IniRewriteTest, InsertKeepsRingsInSequenceOrder)
{
    // Four plain records; SeqIndex is set 0 to 3 by hand because the ring order follows it.
    ASSERT_NE(Load("[Node]\nNodeId=1\n[Node]\nNodeId=2\n[Node]\nNodeId=3\n[Node]\nNodeId=4\n"), nullptr);
    std::vector<_HALCYRA_INI_ST*> r;
    uint32_t index = 0;
    for (_HALCYRA_INI_ST* p = HalcyraIniSt->Next; p != nullptr; p = p->Next) {
        p->SeqIndex = index++;
        r.push_back(p);
    }
    // The first two arguments act as grab and VM ring sizes: 2 links the grab ring, 1 leaves VM
    // unlinked. Starting from the ring r0 ↔ r3, r1 and r2 are each inserted in SeqIndex order,
    // giving r0 → r1 → r2 → r3 → r0.
    InsertInLinkList(2, 1, 0, r[0], r[3]);
    InsertInLinkList(2, 0, 0, r[0], r[1]);
    InsertInLinkList(2, 0, 0, r[0], r[2]);
    InsertInLinkList(2, 0, 0, r[1], r[2]);   // already in a ring: not again
    auto next = [](const _HALCYRA_INI_ST* p) {
        return reinterpret_cast<_HALCYRA_INI_ST*>(static_cast<uintptr_t>(p->GrabPortConnection));
    };
    EXPECT_EQ(next(r[0]), r[1]);
    EXPECT_EQ(next(r[1]), r[2]);
    EXPECT_EQ(next(r[2]), r[3]);
    EXPECT_EQ(next(r[3]), r[0]);
    EXPECT_EQ(r[0]->VmPortConnection, 0u);   // a count below 2 links nothing
    // A VM size of 3 with a grab size of 0 links only the VM ports, making r2 and r3 a two-member
    // ring pointing at each other.
    InsertInLinkList(0, 3, 0, r[2], r[3]);
    EXPECT_EQ(r[2]->VmPortConnection, reinterpret_cast<uintptr_t>(r[3]));
    EXPECT_EQ(r[3]->VmPortConnection, reinterpret_cast<uintptr_t>(r[2]));
}

// stristr matches without regard to case and returns a pointer into the searched text, or null on
// no match or null text.
TEST(IniHelpers, StristrAndDeviceNumbers)
{
    const char* text = "abc [NODE] def";
    EXPECT_EQ(stristr(text, "[node]"), text + 4);
    EXPECT_EQ(stristr(text, "[Nodes]"), nullptr);
    EXPECT_EQ(stristr(nullptr, "x"), nullptr);
    _PCI_FOUND_DEVICE d{};
    d.bus = 2;
    d.device = 0x0D;
    d.kind = 8;
    // The device number packs bus, device and kind as bus << 16 | device << 8 | kind: 2, 0x0D, 8
    // give 0x020D08.
    EXPECT_EQ(MakeDeviceNbr(&d), 0x020D08u);
    EXPECT_FALSE(IsDisplayPciFoundDevice(&d));
    // A device counts as a display only with a nonzero chipDevice and 8 as either its kind or its
    // secondKind; kind 8 alone, or chipDevice with kinds 4 and 0, is not enough.
    d.chipDevice = 1;
    EXPECT_TRUE(IsDisplayPciFoundDevice(&d));
    d.kind = 4;
    d.secondKind = 8;
    EXPECT_TRUE(IsDisplayPciFoundDevice(&d));
    d.secondKind = 0;
    EXPECT_FALSE(IsDisplayPciFoundDevice(&d));
}

}  // namespace
