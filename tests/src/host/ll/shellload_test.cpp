/*
 * Tests the host shell loader LdShellToLocalCpu and its option parser LdShellOptions against the
 * board simulator. A test builds a COFF image in memory with Coff, writes it to a per-test
 * temporary directory, and loads it into the local RAM window mapped in SetUp. It then checks the
 * returned status bits, the text captured through the host print hook, the RAM read back through
 * the simulator and, where tracing is on, the simulator's access trace. SetUp must finish before
 * any load: it configures the simulator, opens and maps the device, wires the library and installs
 * the hook override. TearDown first calls the loader with a null name, which must leave
 * CoffFileName null, and only then closes the device.
 */
#include "../../../fuzz/seeds.h"
#include "../../../fuzz/namedpipe.h"
#include "boardsim.h"
#include "driverreq.h"
#include "hlc_wiring.h"
#include "hosthooks.h"
#include "shellload.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Size of the local RAM window handed to the loader; the signature record and the reset vector are
// read back just below this offset.
constexpr uint32_t kRam = 0x400000;
// Worked: 0x100000000 - 0x400000 = 0xFFC00000, so a section at kLow + n lands at RAM offset n, as
// .data at kLow + 0x10000 is read back at 0x10000.
constexpr uint32_t kLow = 0xFFC00000u; // 2^32 - local RAM size

// Collects everything the loader prints; SetUp clears it after the hook is installed, and tests
// clear it again before matching an exact message.
std::string g_printed;
// Installed as host_->table.print; it appends with no separator, so one find can match a message
// spanning several lines.
void Capture(const char* text)
{
    g_printed += text;
}

// ---------------------------------------------------------------- COFF builder

struct TestSection {
    std::string name;
    uint32_t address = 0;
    // Written back to back after the section table in section order; bytes() derives each header's
    // data offset from these sizes.
    std::vector<uint8_t> data;
    // Copied into the section header; StandardShell gives .bss 0x80, and the download test expects
    // that section's RAM to stay zero.
    uint16_t flags = 0;
    uint32_t sizeOverride = 0;     // header size when non-zero
    uint32_t offsetOverride = 0;   // data offset when non-zero
};

// Builds a whole image: a 22-byte file header (20 with oldHeader), a 28-byte optional header, one
// 40-byte header per section, then the section data.
struct Coff {
    bool swapped = false;  // header in the other byte order, big-endian data flag
    // Drops the leading 0x00C1 word and writes target first, so the file header shrinks from 22 to
    // 20 bytes.
    bool oldHeader = false;
    uint16_t target = 0x95;
    // Only the size field changes; bytes() always writes 28 optional-header bytes, so the refusal
    // test's 30 mislabels the header.
    uint16_t optionalBytes = 28;
    uint16_t magic = 0x0108;
    uint32_t timeStamp = 0x5F00AA11;
    int flags = -1;        // file header flags when not negative
    std::vector<TestSection> sections;

    // Emits the low byte first; with swapped the halves are exchanged beforehand, so 0x0108 goes
    // out as 01 08 instead of 08 01.
    void put16(std::vector<uint8_t>& b, uint16_t v) const
    {
        if (swapped) v = static_cast<uint16_t>((v >> 8) | (v << 8));
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    // Same for 32 bits: 7 goes out as 07 00 00 00, or as 00 00 00 07 when swapped.
    void put32(std::vector<uint8_t>& b, uint32_t v) const
    {
        if (swapped) v = __builtin_bswap32(v);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Data offsets are computed before any section header is written, so every header can point at
    // its own data.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b;
        if (oldHeader)
            put16(b, target);
        else
            put16(b, 0x00C1);
        put16(b, static_cast<uint16_t>(sections.size()));
        put32(b, timeStamp);
        put32(b, 0);
        put32(b, 7);
        put16(b, optionalBytes);
        // With flags negative the byte order chooses the flag: 0x200 for a swapped header, 0x100
        // otherwise.
        put16(b, flags >= 0 ? static_cast<uint16_t>(flags) : swapped ? 0x200 : 0x100);
        if (!oldHeader) put16(b, target);
        put16(b, magic);
        put16(b, 1);
        for (int i = 0; i < 3; ++i) put32(b, 0x100);
        put32(b, kLow + 0x40);  // entry
        put32(b, kLow);         // code start
        put32(b, kLow + 0x10000);
        // Worked for StandardShell: 22 + 28 = 50 header bytes plus 3 × 40 puts .text data at 170,
        // .data at 170 + 256 = 426 and .bss at 526, so the file is 542 bytes.
        size_t dataAt = b.size() + 40 * sections.size();
        std::vector<size_t> offsets;
        for (const auto& s : sections) {
            offsets.push_back(dataAt);
            dataAt += s.data.size();
        }
        for (size_t i = 0; i < sections.size(); ++i) {
            const TestSection& s = sections[i];
            // Zero-padded to 8 bytes; a longer name is cut to its first 8 characters.
            char name[8] = {};
            std::memcpy(name, s.name.data(), std::min<size_t>(8, s.name.size()));
            b.insert(b.end(), name, name + 8);
            // The same address goes into both address fields of the section header.
            put32(b, s.address);
            put32(b, s.address);
            put32(b, s.sizeOverride ? s.sizeOverride : static_cast<uint32_t>(s.data.size()));
            // An override lets a header point past the file's end or far into a large file,
            // without moving where the data is actually written.
            put32(b, s.offsetOverride ? s.offsetOverride : static_cast<uint32_t>(offsets[i]));
            put32(b, 0);
            put32(b, 0);
            put16(b, 0);
            put16(b, 0);
            // The flags are followed by two zero bytes, filling the header to 40.
            put16(b, s.flags);
            b.push_back(0);
            b.push_back(0);
        }
        // Appended in the same order the offsets were computed in, so each header's offset
        // matches.
        for (const auto& s : sections) b.insert(b.end(), s.data.begin(), s.data.end());
        return b;
    }
};

// The bytes as local RAM holds them when the file's order differs from the host's.
std::vector<uint8_t> UnitsReversed(std::vector<uint8_t> data)
{
    // Reverses each whole 8-byte unit: bytes 0..7 become 7..0; a tail shorter than 8 bytes stays
    // as it is.
    for (size_t u = 0; u + 8 <= data.size(); u += 8) std::reverse(data.begin() + u, data.begin() + u + 8);
    return data;
}

// Stores v at byte 4 × word in host order, swapped first when big; data must already hold that
// word.
void SetWord(std::vector<uint8_t>& data, size_t word, uint32_t v, bool big = false)
{
    if (big) v = __builtin_bswap32(v);
    std::memcpy(&data[4 * word], &v, 4);
}

// A shell .text: header words 2 = 64, 4 = 0x1234, 6 = identification at 64, 8 = reset
// vector at 128; the rest a counting pattern.
std::vector<uint8_t> ShellText(size_t bytes = 256, bool big = false)
{
    std::vector<uint8_t> t(bytes);
    // Byte i holds i × 7 + 3 modulo 256; for example byte 128, the start of the reset vector, is
    // 131.
    for (size_t i = 0; i < bytes; ++i) t[i] = static_cast<uint8_t>(i * 7 + 3);
    // Clears the first 64 bytes so that every header word not set below reads zero.
    std::memset(t.data(), 0, 64);
    SetWord(t, 2, 64, big);
    SetWord(t, 4, 0x1234, big);
    SetWord(t, 6, 64, big);
    SetWord(t, 8, 128, big);
    // 15 bytes include the terminating zero of the 14-character text, so the identification at 64
    // ends there.
    std::memcpy(&t[64], "Test shell 1.0", 15);
    return t;
}

// 256 bytes of .text at RAM offset 0, 100 bytes of .data from 0xA0 upward at 0x10000, and 16 bytes
// of .bss at 0x20000 with flag 0x80; tests compare RAM with this data.
Coff StandardShell()
{
    Coff c;
    c.sections.push_back({".text", kLow, ShellText()});
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    c.sections.push_back({".data", kLow + 0x10000, data});
    // Its 16 bytes of 0xEE lie in the file right behind .data's 100 bytes, which the pad test
    // relies on.
    c.sections.push_back({".bss", kLow + 0x20000, std::vector<uint8_t>(16, 0xEE), 0x80});
    return c;
}

class ShellLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BoardSim::instance().configure(Topology{});
        device_ = DeviceOpen(BoardSim::instance().boardDeviceName(0).c_str());
        ASSERT_NE(device_, kInvalidDevice);
        // ram_ receives the value later passed as the loader's window base, with kRam as the
        // window size.
        ASSERT_TRUE(HlcDrvMap(device_, nullptr, 0x11, HLC_REGION_PRIMARY, kRam, 0x4000000 - kRam, &ram_));
        // mkdtemp replaces the six X in place, so the template must be a writable array.
        char dir[] = "/tmp/shellloadXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The library is wired before the override is built and installed; Install must return 0.
        HlcWireLibrary();
        host_.emplace();
        host_->table.print = Capture;
        ASSERT_EQ(host_->Install(), 0);
        // Cleared after Install, so output from setup never reaches a test's checks.
        g_printed.clear();
        // Cleared so that a value left by the outer environment or by an earlier test cannot
        // change a load.
        unsetenv("COFFLOADOPTION");
        unsetenv("COFFPATH");
        unsetenv("COFFNAME");
    }
    void TearDown() override
    {
        // A null name must release the name the loader keeps, which the next line checks.
        LdShellToLocalCpu(0x11, nullptr, 0, 0, 0, nullptr);
        EXPECT_EQ(CoffFileName, nullptr);
        DeviceClose(device_);
        // The hook override is destroyed only after the device is closed.
        host_.reset();
        unsetenv("COFFLOADOPTION");
        // Removes the temporary directory together with every file a test wrote into it.
        std::system(("rm -rf " + dir_).c_str());
    }
    // Writes bytes to a fresh file in dir_ and registers it as a fuzz seed under "coff"; an empty
    // vector leaves an empty file.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        qsrf_fuzz::SaveFuzzSeed("coff", path);
        return path;
    }
    // Copies the path into a writable NUL-terminated buffer because the loader takes a char** and
    // may repoint it; afterwards the pointer must equal CoffFileName.
    uint32_t Load(const std::string& path, uint32_t mode, int32_t* value = nullptr)
    {
        std::vector<char> name(path.begin(), path.end());
        name.push_back('\0');
        char* p = name.data();
        const uint32_t status = LdShellToLocalCpu(0x11, &p, mode, ram_, kRam, value);
        EXPECT_EQ(p, CoffFileName);
        return status;
    }
    // Reads local memory straight from the simulator, not through the loader; offsets are RAM
    // offsets, not section addresses.
    std::vector<uint8_t> Ram(uint32_t offset, uint32_t bytes)
    {
        std::vector<uint8_t> v(bytes);
        EXPECT_TRUE(BoardSim::instance().orlo(0, false).readMemory(offset, v.data(), bytes));
        return v;
    }
    // Counts only traced writes to primary memory, so tracing must be on; it covers whatever trace
    // the simulator has kept at that point.
    uint32_t MemoryWrites()
    {
        uint32_t n = 0;
        for (const auto& a : BoardSim::instance().trace())
            if (a.op == HwOp::Write && a.area == HwArea::PrimaryMemory) ++n;
        return n;
    }

    DeviceHandle device_ = kInvalidDevice;
    uint32_t ram_ = 0;
    std::string dir_;
    // Optional so the override can be built in SetUp after HlcWireLibrary and destroyed in
    // TearDown after DeviceClose.
    std::optional<HlcHostHookOverride> host_;
};

// ---------------------------------------------------------------- download

TEST_F(ShellLoaderTest, DownloadsSectionsSignatureAndResetVector)
{
    const Coff coff = StandardShell();
    const std::string path = Write("shell.out", coff.bytes());
    int32_t value = 0;
    const uint32_t status = Load(path, 0, &value);
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, 0u);
    EXPECT_TRUE(status & LDSHELL_DIFFERS);
    EXPECT_TRUE(status & LDSHELL_LITTLE_FILE);
    EXPECT_FALSE(status & (LDSHELL_BIG_FILE | LDSHELL_ORDER_DIFFERS | LDSHELL_RESTART));
    // The value reported is header word 4 negated: ShellText sets 0x1234.
    EXPECT_EQ(value, -0x1234);
    EXPECT_STREQ(CoffFileName, path.c_str());

    EXPECT_EQ(Ram(0, 256), coff.sections[0].data);
    // 104 bytes because .data's 100 bytes round up to 8; the pad itself is checked by the next
    // test.
    std::vector<uint8_t> data = Ram(0x10000, 104);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 100), coff.sections[1].data);
    EXPECT_EQ(Ram(0x20000, 16), std::vector<uint8_t>(16, 0)); // not loadable: skipped

    // The 88-byte record ends at kRam - 8, right below the 8 bytes of the reset vector.
    const std::vector<uint8_t> sig = Ram(kRam - 96, 88);
    uint32_t w[22];
    std::memcpy(w, sig.data(), 88);
    EXPECT_EQ(w[0], 0x1234u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sig[16])), "SHELL");
    // Matches Coff::timeStamp as written into the file header.
    EXPECT_EQ(w[8], 0x5F00AA11u);
    EXPECT_EQ(w[12], 96u);
    // The reset vector is the 8 bytes at .text offset 128, where header word 8 points.
    EXPECT_EQ(Ram(kRam - 8, 8), std::vector<uint8_t>(coff.sections[0].data.begin() + 128,
                                                       coff.sections[0].data.begin() + 136));
    // The identification is taken from offset 64, where header word 6 points.
    EXPECT_NE(g_printed.find("Downloaded file identification:\nTest shell 1.0\n"), std::string::npos) << g_printed;
}

// A section's size is rounded up to 8 bytes: the pad is what the file holds behind the
// section's data, zeros only where the file has ended.
TEST_F(ShellLoaderTest, PadBytesComeFromTheFileAndZerosPastItsEnd)
{
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last ? ".data last in the file" : ".bss data behind .data");
        Coff coff = StandardShell();
        if (last) coff.sections.pop_back();
        // Forced, so the second pass reloads even though the first one left matching RAM.
        ASSERT_EQ(Load(Write("pad.out", coff.bytes()), 0x20 | 0x08) & LDSHELL_ERROR_MASK, 0u);   // forced
        // Bytes 100..103 at RAM 0x10000 are .data's pad: 0xEE from .bss while it follows in the
        // file, zero once .data ends the file.
        EXPECT_EQ(Ram(0x10000 + 100, 4), std::vector<uint8_t>(4, last ? 0 : 0xEE));
    }
}

TEST_F(ShellLoaderTest, MatchingShellIsNotLoadedAgainUnlessForced)
{
    const std::string path = Write("shell.out", StandardShell().bytes());
    // The first load fills RAM, so the loads below see a matching shell.
    ASSERT_EQ(Load(path, 0x20) & LDSHELL_ERROR_MASK, 0u);
    BoardSim::instance().setTracing(true);
    // Same file, not forced: no DIFFERS bit, and the trace shows no memory write.
    uint32_t status = Load(path, 0x20);
    EXPECT_EQ(status & (LDSHELL_ERROR_MASK | LDSHELL_DIFFERS), 0u);
    EXPECT_EQ(MemoryWrites(), 0u);
    // Check only wins over forced: DIFFERS is reported, yet nothing is written.
    status = Load(path, 0x20 | 0x40 | 0x08); // check only, forced
    EXPECT_TRUE(status & LDSHELL_DIFFERS);
    EXPECT_EQ(MemoryWrites(), 0u);
    status = Load(path, 0x20 | 0x08);
    EXPECT_TRUE(status & LDSHELL_DIFFERS);
    EXPECT_GT(MemoryWrites(), 0u);
}

// RAM does not hold the shell yet, so the comparison reports DIFFERS while tracing shows no write.
TEST_F(ShellLoaderTest, CheckOnlyComparesWithoutWriting)
{
    const std::string path = Write("shell.out", StandardShell().bytes());
    BoardSim::instance().setTracing(true);
    const uint32_t status = Load(path, 0x40 | 0x20);
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, 0u);
    EXPECT_TRUE(status & LDSHELL_DIFFERS);
    EXPECT_EQ(MemoryWrites(), 0u);
}

TEST_F(ShellLoaderTest, BigEndianFileIsSwappedAndReported)
{
    Coff coff;
    coff.swapped = true;
    // Both the header and the .text words are big-endian; RAM then holds every 8-byte unit
    // reversed.
    coff.sections.push_back({".text", kLow, ShellText(256, true)});
    const std::string path = Write("big.out", coff.bytes());
    int32_t value = 0;
    const uint32_t status = Load(path, 0x20, &value);
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, 0u);
    EXPECT_TRUE(status & LDSHELL_BIG_FILE);
    EXPECT_TRUE(status & LDSHELL_ORDER_DIFFERS);
    EXPECT_EQ(value, -0x1234);
    EXPECT_EQ(Ram(0, 256), UnitsReversed(coff.sections[0].data));
    EXPECT_EQ(Ram(kRam - 8, 8), Ram(128, 8)); // the reset vector as its code lies in ".text"
}

// The data order follows the order the header is written in; the flag only chooses
// which of the two file bits is reported.
TEST_F(ShellLoaderTest, DataOrderFollowsTheHeaderNotTheFlag)
{
    Coff big;
    big.swapped = true;
    // A swapped header carrying the little-endian flag: the little bit is reported, yet the data
    // is still reversed.
    big.flags = 0x100;
    big.sections.push_back({".text", kLow, ShellText(256, true)});
    int32_t value = 0;
    uint32_t status = Load(Write("bignoflag.out", big.bytes()), 0x20, &value);
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, 0u);
    EXPECT_TRUE(status & LDSHELL_LITTLE_FILE);
    EXPECT_FALSE(status & LDSHELL_BIG_FILE);
    EXPECT_TRUE(status & LDSHELL_ORDER_DIFFERS);
    EXPECT_EQ(value, -0x1234);
    EXPECT_EQ(Ram(0, 256), UnitsReversed(big.sections[0].data));

    Coff little = StandardShell();
    // A host-order header carrying the big-endian flag: the big bit is reported, but the data
    // stays as it is and no order difference is flagged.
    little.flags = 0x200;
    status = Load(Write("littleflag.out", little.bytes()), 0x20, &value);
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, 0u);
    EXPECT_TRUE(status & LDSHELL_BIG_FILE);
    EXPECT_FALSE(status & LDSHELL_ORDER_DIFFERS);
    EXPECT_EQ(value, -0x1234);
    EXPECT_EQ(Ram(0, 256), little.sections[0].data);
}

TEST_F(ShellLoaderTest, OldHeaderWithoutVersionIsAccepted)
{
    Coff coff = StandardShell();
    // The 20-byte header with target first must load the same .text as the usual layout.
    coff.oldHeader = true;
    const std::string path = Write("old.out", coff.bytes());
    EXPECT_EQ(Load(path, 0x20) & LDSHELL_ERROR_MASK, 0u);
    EXPECT_EQ(Ram(0, 256), coff.sections[0].data);
}

TEST_F(ShellLoaderTest, EValueGoesIntoShellHeaderWord14)
{
    // Worked: RAM word 14 is byte 56, and the 70000 given comes back there as 65535.
    setenv("COFFLOADOPTION", "E70000", 1);
    const std::string path = Write("shell.out", StandardShell().bytes());
    ASSERT_EQ(Load(path, 0x20) & LDSHELL_ERROR_MASK, 0u);
    const std::vector<uint8_t> header = Ram(56, 4);
    uint32_t e;
    std::memcpy(&e, header.data(), 4);
    EXPECT_EQ(e, 65535u);
}

// ---------------------------------------------------------------- refusals

TEST_F(ShellLoaderTest, MissingFileReportsWhereItLooked)
{
    char name[] = "nothere";
    char* p = name;
    // A bare name not in the current directory: both lines of the message are exact.
    EXPECT_EQ(LdShellToLocalCpu(0x11, &p, 0, ram_, kRam, nullptr), LDSHELL_NOT_FOUND);
    EXPECT_EQ(g_printed, "\nHalcyra: unable to open file nothere.\nnothere not found in current directory.\n");
    g_printed.clear();
    setenv("COFFPATH", dir_.c_str(), 1);
    p = name;
    // With COFFPATH set, the second line names the search path as well.
    EXPECT_EQ(LdShellToLocalCpu(0x11, &p, 0, ram_, kRam, nullptr), LDSHELL_NOT_FOUND);
    EXPECT_NE(g_printed.find("nothere not found in current directory or\nin search path environment variable COFFPATH\n"),
              std::string::npos);
    unsetenv("COFFPATH");
    g_printed.clear();
    p = nullptr;
    // A null name with COFFNAME unset: the loader repoints p at "UNKNOWN".
    EXPECT_EQ(LdShellToLocalCpu(0x11, &p, 0, ram_, kRam, nullptr), LDSHELL_NOT_FOUND);
    EXPECT_EQ(g_printed, "NULL file name used and environment variable COFFNAME not set.\n");
    EXPECT_STREQ(p, "UNKNOWN");
    g_printed.clear();
    p = name;
    // Mode 0x40 is check only, and there the missing file prints nothing.
    EXPECT_EQ(LdShellToLocalCpu(0x11, &p, 0x40, ram_, kRam, nullptr), LDSHELL_NOT_FOUND);
    EXPECT_EQ(g_printed, ""); // check only: silent
}

// Board bring-up hands the loader's own kept name back to it; a shell file that has
// gone since must be reported by that name and leave "UNKNOWN".
TEST_F(ShellLoaderTest, MissingShellNamedThroughTheKeptName)
{
    // Loaded once so that CoffFileName holds the full path before the file is removed.
    const std::string path = Write("gone.out", StandardShell().bytes());
    ASSERT_EQ(Load(path, 0x20) & LDSHELL_ERROR_MASK, 0u);
    ASSERT_NE(CoffFileName, nullptr);
    EXPECT_EQ(std::string(CoffFileName), path);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    g_printed.clear();
    char* p = CoffFileName;
    EXPECT_EQ(LdShellToLocalCpu(0x11, &p, 0, ram_, kRam, nullptr), LDSHELL_NOT_FOUND);
    // The kept name's storage is reused in place: the pointer stays the same and now reads
    // "UNKNOWN".
    EXPECT_EQ(p, CoffFileName);
    EXPECT_STREQ(p, "UNKNOWN");
    // Given by its full path, the name gets the short "not found." line without the
    // current-directory wording.
    EXPECT_EQ(g_printed, "\nHalcyra: unable to open file " + path + ".\n" + path + " not found.\n");
    // A null pointer-to-pointer returns 0 and releases the kept name.
    EXPECT_EQ(LdShellToLocalCpu(0x11, nullptr, 0, ram_, kRam, nullptr), 0u);
    EXPECT_EQ(CoffFileName, nullptr);
}

TEST_F(ShellLoaderTest, FileFoundAlongCoffPathWithDefaultExtension)
{
    Write("pathshell.out", StandardShell().bytes());
    setenv("COFFPATH", dir_.c_str(), 1);
    char name[] = "pathshell";
    char* p = name;
    EXPECT_EQ(LdShellToLocalCpu(0x11, &p, 0x20, ram_, kRam, nullptr) & LDSHELL_ERROR_MASK, 0u);
    // The bare name gains ".out" and the COFFPATH directory, and p is repointed at the full path.
    EXPECT_EQ(std::string(p), dir_ + "/pathshell.out");
    unsetenv("COFFPATH");
}

TEST_F(ShellLoaderTest, RefusesFilesThatAreNotShells)
{
    // Eight bytes that are not a COFF header give NOT_COFF, while the empty file below gives a
    // read failure instead.
    EXPECT_EQ(Load(Write("junk.out", {'h', 'e', 'l', 'l', 'o', 0, 0, 0}), 0), LDSHELL_NOT_COFF);
    EXPECT_NE(g_printed.find(" not a COFF file.\n"), std::string::npos);
    EXPECT_EQ(Load(Write("empty.out", {}), 0), LDSHELL_READ_FAILED);
    Coff c = StandardShell();
    // Each case changes one header field of an otherwise valid shell: target, optional-header
    // magic, optional-header size.
    c.target = 0x96;
    EXPECT_EQ(Load(Write("target.out", c.bytes()), 0), LDSHELL_NOT_COFF);
    c = StandardShell();
    c.magic = 0x0107;
    EXPECT_EQ(Load(Write("magic.out", c.bytes()), 0), LDSHELL_NOT_COFF);
    c = StandardShell();
    c.optionalBytes = 30;
    EXPECT_EQ(Load(Write("opt.out", c.bytes()), 0), LDSHELL_NOT_COFF);
    c = StandardShell();
    // Header word 2 moved from 64 to 48 brings the downloader-incompatibility message.
    SetWord(c.sections[0].data, 2, 48);
    g_printed.clear();
    EXPECT_EQ(Load(Write("hdr.out", c.bytes()), 0), LDSHELL_NOT_COFF);
    EXPECT_NE(g_printed.find("\nIncompatibility between COFF file and HOST downloader\n"), std::string::npos);
    c = StandardShell();
    // Without a section named ".text" the file is refused as not a shell.
    c.sections[0].name = ".code";
    EXPECT_EQ(Load(Write("notext.out", c.bytes()), 0), LDSHELL_NOT_COFF);
}

TEST_F(ShellLoaderTest, TruncatedFileIsRefusedWithoutWriting)
{
    // By the builder's layout the section table spans bytes 50..170, so a 60-byte cut falls inside
    // it.
    std::vector<uint8_t> bytes = StandardShell().bytes();
    BoardSim::instance().setTracing(true);
    // Cut inside the section table.
    EXPECT_EQ(Load(Write("t1.out", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60)), 0x20),
              LDSHELL_READ_FAILED);
    // Cut inside the .data section's bytes: .text goes in, .data is refused.
    const uint32_t status = Load(Write("t2.out", std::vector<uint8_t>(bytes.begin(), bytes.end() - 60)), 0x20);
    // Cut to 482 bytes, the file ends inside .data's bytes 426..526: .text loads, .data is refused
    // and its RAM stays zero.
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, LDSHELL_READ_FAILED);
    EXPECT_EQ(Ram(0x10000, 8), std::vector<uint8_t>(8, 0));
    // A section claiming more bytes than the file holds.
    Coff c = StandardShell();
    // 1 MiB claimed for .data while the file holds 100 bytes of it.
    c.sections[1].sizeOverride = 0x100000;
    EXPECT_EQ(Load(Write("t3.out", c.bytes()), 0x20) & LDSHELL_ERROR_MASK, LDSHELL_READ_FAILED);
    // Over all three loads the simulator counts no stray access.
    EXPECT_EQ(BoardSim::instance().strayAccesses(), 0u);
}

// A section whose data offset lies past the end of the file fails the seek: the shell
// header of ".text" as a bad shell (4), the download of ".data" as a read failure (8).
TEST_F(ShellLoaderTest, SeekPastTheFileEndIsReported)
{
    // .text's header seek fails as NOT_COFF, .data's download seek as READ_FAILED; each gets the
    // seek message and never the read message.
    for (const auto& [section, error] : {std::pair<size_t, uint32_t>{0, LDSHELL_NOT_COFF}, {1, LDSHELL_READ_FAILED}}) {
        SCOPED_TRACE(section);
        Coff c = StandardShell();
        // Far past the 542-byte file.
        c.sections[section].offsetOverride = 0x100000;
        g_printed.clear();
        EXPECT_EQ(Load(Write("seek.out", c.bytes()), 0) & LDSHELL_ERROR_MASK, error);
        EXPECT_NE(g_printed.find("\nHalcyra: Data seek failure\n"), std::string::npos) << g_printed;
        EXPECT_EQ(g_printed.find("Data read failure"), std::string::npos);
        // In both cases .data never reaches RAM.
        EXPECT_EQ(Ram(0x10000, 8), std::vector<uint8_t>(8, 0));
    }
}

TEST_F(ShellLoaderTest, SectionsOutsideLocalRamAreRefusedOrCut)
{
    Coff c = StandardShell();
    // 0x1000 lies below kLow, outside local RAM, so the download fails with the address message.
    c.sections[1].address = 0x1000;
    g_printed.clear();
    EXPECT_EQ(Load(Write("low.out", c.bytes()), 0) & LDSHELL_ERROR_MASK, LDSHELL_DOWNLOAD_FAILED);
    EXPECT_NE(g_printed.find("\nHalcyra: load address is not in local RAM.\n"), std::string::npos);

    // A section reaching past the top of the address space is cut there.
    c = StandardShell();
    // 0xFFFFFF00 + 0x1000 runs past 2^32; only the 0x100 bytes to the top go in, at RAM offsets
    // kRam - 0x100 to kRam.
    c.sections[1].address = 0xFFFFFF00u;
    c.sections[1].data.assign(0x1000, 0x5A);
    BoardSim::instance().setTracing(true);
    EXPECT_EQ(Load(Write("high.out", c.bytes()), 0x20) & LDSHELL_ERROR_MASK, 0u);
    EXPECT_EQ(BoardSim::instance().strayAccesses(), 0u);
    for (const auto& a : BoardSim::instance().trace()) {
        if (a.op == HwOp::Write) {
            // Every traced write stays below kRam, the signature record and reset vector included.
            EXPECT_LT(a.offset, kRam);
        }
    }
    // Only the first 8 bytes are checked: the reset vector and signature written at the top cover
    // the rest.
    EXPECT_EQ(Ram(kRam - 0x100, 8), std::vector<uint8_t>(8, 0x5A));
}

// The shell header and the reset vector are read from the file at ".text"'s data, however
// short the section claims to be.
TEST_F(ShellLoaderTest, ShortTextStillGivesItsHeaderAndResetVector)
{
    Coff c = StandardShell();
    // 60 bytes is less than the 64-byte shell header, yet the header values and the vector at 128
    // still come from the file.
    c.sections[0].sizeOverride = 60;
    int32_t value = 0;
    EXPECT_EQ(Load(Write("short.out", c.bytes()), 0x20, &value) & LDSHELL_ERROR_MASK, 0u);
    EXPECT_EQ(value, -0x1234);
    EXPECT_EQ(Ram(kRam - 8, 8), std::vector<uint8_t>(c.sections[0].data.begin() + 128, c.sections[0].data.begin() + 136));
}

// A window too small for the signature record is left alone; an E value whose word lies
// past the top of local RAM is not written.
TEST_F(ShellLoaderTest, NothingIsReadOrWrittenOutsideTheWindow)
{
    const std::string path = Write("shell.out", StandardShell().bytes());
    BoardSim::instance().setTracing(true);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    char* p = name.data();
    // A window of only the top 64 bytes, less than the 96 that the record and the vector occupy:
    // nothing differs and nothing is written.
    const uint32_t status = LdShellToLocalCpu(0x11, &p, 0x20, ram_ + kRam - 64, 64, nullptr);
    EXPECT_EQ(status & (LDSHELL_ERROR_MASK | LDSHELL_DIFFERS), 0u);
    EXPECT_EQ(MemoryWrites(), 0u);
    EXPECT_EQ(BoardSim::instance().strayAccesses(), 0u);

    // .text sits at RAM offset kRam - 32, so header word 14 at byte 56 would fall at kRam + 24,
    // past the top.
    setenv("COFFLOADOPTION", "E5", 1);
    Coff c = StandardShell();
    c.sections[0].address = kLow + kRam - 32;
    EXPECT_EQ(Load(Write("top.out", c.bytes()), 0x20) & LDSHELL_ERROR_MASK, 0u);
    EXPECT_EQ(BoardSim::instance().strayAccesses(), 0u);
}

TEST_F(ShellLoaderTest, VerifyReportsBadTransfers)
{
    // Flips bit 0 of every write into .data's 100 bytes, so each of its 25 words reads back wrong.
    BoardSim::instance().setWriteFilter([](boardsim::HwAccess& a) {
        if (a.area == HwArea::PrimaryMemory && a.offset >= 0x10000 && a.offset < 0x10000 + 100) a.value ^= 1;
        return true;
    });
    const std::string path = Write("shell.out", StandardShell().bytes());
    const uint32_t status = Load(path, 0);
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, LDSHELL_VERIFY_FAILED);
    // The first .data word holds bytes A0..A3; its flipped low bit is reported at offset 0 even
    // though it lies at RAM 0x10000.
    EXPECT_NE(g_printed.find("\nHalcyra: Bad transfer at offset 00000000h: read: a3a2a1a1h, expected: a3a2a1a0h\n"),
              std::string::npos)
        << g_printed;
    EXPECT_NE(g_printed.find("\nHalcyra: More than 16 errors detected.\n"), std::string::npos);
    BoardSim::instance().setWriteFilter(nullptr);
    // With verification off (mode bit 0) the same load passes.
    BoardSim::instance().setWriteFilter([](boardsim::HwAccess& a) {
        if (a.area == HwArea::PrimaryMemory && a.offset == 0x10000) a.value ^= 1;
        return true;
    });
    // Mode 0x01 turns verification off and 0x08 forces the reload over the already loaded shell.
    EXPECT_EQ(Load(path, 0x01 | 0x08) & LDSHELL_ERROR_MASK, 0u);
    BoardSim::instance().setWriteFilter(nullptr);
}

// The sixteenth mismatch is the last one reported: the verify stops there.
TEST_F(ShellLoaderTest, VerifyStopsAfterSixteenMismatches)
{
    for (const uint32_t words : {15u, 16u}) {
        SCOPED_TRACE(words);
        BoardSim::instance().setWriteFilter([words](boardsim::HwAccess& a) {
            // Corrupts exactly the first words of .data, 15 in one pass and 16 in the other.
            if (a.area == HwArea::PrimaryMemory && a.offset >= 0x10000 && a.offset < 0x10000 + 4 * words) a.value ^= 1;
            return true;
        });
        g_printed.clear();
        EXPECT_EQ(Load(Write("shell.out", StandardShell().bytes()), 0x08) & LDSHELL_ERROR_MASK, LDSHELL_VERIFY_FAILED);
        BoardSim::instance().setWriteFilter(nullptr);
        size_t lines = 0;
        // Counts every occurrence, stepping one character past each hit.
        for (size_t at = 0; (at = g_printed.find("Bad transfer at offset", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, words);
        // The more-than-16 message appears only when the sixteenth mismatch is reached.
        EXPECT_EQ(g_printed.find("\nHalcyra: More than 16 errors detected.\n") != std::string::npos, words == 16)
            << g_printed;
    }
}

// The identification is printed whole, however long.
TEST_F(ShellLoaderTest, LongIdentificationIsPrintedWhole)
{
    Coff c = StandardShell();
    std::vector<uint8_t>& text = c.sections[0].data;
    // Grown to 600 bytes so that a 300-character identification fits from offset 200, where word 6
    // now points.
    text.resize(600);
    SetWord(text, 6, 200);
    const std::string ident(300, 'x');
    std::memcpy(&text[200], ident.c_str(), ident.size() + 1);
    ASSERT_EQ(Load(Write("ident.out", c.bytes()), 0) & LDSHELL_ERROR_MASK, 0u);
    // The identification is followed by the time stamp in decimal: 0x5F00AA11 is 1593879057.
    EXPECT_NE(g_printed.find("Downloaded file identification:\n" + ident + "\n1593879057\n"), std::string::npos)
        << g_printed;
}

// Section data is read where it stands, however large the file.
TEST_F(ShellLoaderTest, SectionFarIntoALargeFileIsLoaded)
{
    // 65 × 2^20 = 68157440 bytes into the file.
    constexpr uint32_t kFar = 65u << 20;
    Coff c = StandardShell();
    c.sections[1].offsetOverride = kFar;
    const std::string path = Write("large.out", c.bytes());
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Writing .data there leaves a hole between the file's original end and the data.
    ASSERT_EQ(fseeko(f, kFar, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(c.sections[1].data.data(), 1, c.sections[1].data.size(), f), c.sections[1].data.size());
    std::fclose(f);
    EXPECT_EQ(Load(path, 0x20) & LDSHELL_ERROR_MASK, 0u);
    EXPECT_EQ(Ram(0x10000, 100), c.sections[1].data);
}

// ---------------------------------------------------------------- options

TEST(ShellLoaderOptions, ModeBitsAndLetters)
{
    int32_t e = 0;
    // No mode bits and no letters give 0x19 and leave e at -1.
    EXPECT_EQ(LdShellOptions(0, nullptr, &e), 0x19u); // verify, identification, messages
    EXPECT_EQ(e, -1);
    EXPECT_EQ(LdShellOptions(0x01 | 0x10 | 0x20, nullptr, &e), 0u);
    EXPECT_EQ(LdShellOptions(0x02 | 0x04 | 0x08 | 0x40 | 0x80 | 0x200 | 0x400, nullptr, &e), 0x3FFu);
    EXPECT_EQ(LdShellOptions(0, "S+M+Q+", &e), 0u);
    // Letters apply after the mode bits: 0x31 alone gives 0, and S- and M- bring back 0x11.
    EXPECT_EQ(LdShellOptions(0x31, "S-M-", &e), 0x11u);
    // Lower-case letters are ignored, e7 included, so e stays -1.
    EXPECT_EQ(LdShellOptions(0x31, "s-m-e7", &e), 0u); // the letters are upper case
    EXPECT_EQ(e, -1);
    EXPECT_EQ(LdShellOptions(0, "B+P+F+R+W+I+", &e), 0x19u | 0x2u | 0x4u | 0x40u | 0x80u | 0x100u | 0x200u);
    // R- takes away what mode bit 0x80 adds, and E12 sets e to 12.
    EXPECT_EQ(LdShellOptions(0x80, "R-E12", &e), 0x19u);
    EXPECT_EQ(e, 12);
}

TEST_F(ShellLoaderTest, ReportsRestartMessagesAndHostLetters)
{
    // The letters come from the environment variable rather than the option argument.
    setenv("COFFLOADOPTION", "R+W+I+", 1);
    const uint32_t status = Load(Write("shell.out", StandardShell().bytes()), 0x20);
    EXPECT_EQ(status & (LDSHELL_RESTART | LDSHELL_MESSAGES | LDSHELL_HOST_MODE),
              LDSHELL_RESTART | LDSHELL_MESSAGES | LDSHELL_HOST_MODE);
}

TEST_F(ShellLoaderTest, ShellValueOfTheLowestWordIsReportedWithoutOverflow)
{
    Coff c = StandardShell();
    SetWord(c.sections[0].data, 4, 0x80000000u);
    int32_t value = 0;
    const uint32_t status = Load(Write("lowest.out", c.bytes()), 0x20, &value);
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, 0u);
    // Worked: 0xFFFFFFFF below is -1, and its negation is 1.
    EXPECT_EQ(value, INT32_MIN);   // -(0x80000000) in 32 bits is itself
    SetWord(c.sections[0].data, 4, 0xFFFFFFFFu);
    EXPECT_EQ(Load(Write("minus.out", c.bytes()), 0x20, &value) & LDSHELL_ERROR_MASK, 0u);
    EXPECT_EQ(value, 1);
}

TEST_F(ShellLoaderTest, NamedPipeIsRefusedAtOnce)
{
    const std::string pipe = dir_ + "/pipe.out";
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(pipe));
    BoardSim::instance().setTracing(true);
    uint32_t status = 0;
    // ReadWithDeadline must return a value, so the load finishes within its deadline, and the pipe
    // is refused as not found.
    EXPECT_TRUE(qsrf_test::ReadWithDeadline(pipe, [&] {
        status = Load(pipe, 0);
        return std::string();
    }).has_value());
    EXPECT_EQ(status, LDSHELL_NOT_FOUND);
    EXPECT_NE(g_printed.find("\nHalcyra: unable to open file " + pipe + ".\n"), std::string::npos) << g_printed;
    EXPECT_EQ(MemoryWrites(), 0u);
    // Along COFFPATH a pipe is passed over for the shell behind it.
    ASSERT_EQ(mkdir((dir_ + "/a").c_str(), 0755), 0);
    ASSERT_TRUE(qsrf_test::MakeNamedPipe(dir_ + "/a/pathshell.out"));
    Write("pathshell.out", StandardShell().bytes());
    // Entries are separated by ';'; dir_/a comes first, so its pipe is met before the regular file
    // in dir_.
    setenv("COFFPATH", (dir_ + "/a;" + dir_).c_str(), 1);
    char name[] = "pathshell";
    char* p = name;
    EXPECT_TRUE(qsrf_test::ReadWithDeadline(dir_ + "/a/pathshell.out", [&] {
        status = LdShellToLocalCpu(0x11, &p, 0x20, ram_, kRam, nullptr);
        return std::string();
    }).has_value());
    EXPECT_EQ(status & LDSHELL_ERROR_MASK, 0u);
    // The pipe is passed over and p names the regular file found after it.
    EXPECT_EQ(std::string(p), dir_ + "/pathshell.out");
    unsetenv("COFFPATH");
}

} // namespace
