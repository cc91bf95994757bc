/*
 * Tests how camera records are built, loaded, cloned and saved. An entry list whose first entry is
 * a type line is turned into a camera buffer of fixed-size 8-byte slots, each with a value word
 * and a file word. The tests cover keyword entries, defaults and derived levels, the Sorvik II
 * control word and UART area, and loading into a present grab module. They also cover cloning and
 * a save-then-allocate round trip for both the standard and the second family. The node's module
 * type, set through SetModuleType before Alloc, decides which records and module writes result.
 * The outcome of each step is read back through the fixture's Camera, Get, Info, Code and Text
 * helpers.
 */
#include "bufchild.h"
#include "camerafixture.h"
#include "dcftable.h"
#include "hlc_errors.h"

#include <algorithm>
#include <set>

using namespace camerafixture;

namespace {

// The unnamed slots that allocation fills with defaults, and their values.
const std::vector<std::pair<uint32_t, uint32_t>> kDefaults = {
    {cam0::SYN_AMPL, 286},      {cam0::BLACK_LEVEL, 0},       {cam0::WHITE_LEVEL, 0},
    {cam0::BLACK_REF, 0},       {cam0::WHITE_REF_RED, 100},   {cam0::WHITE_REF_GREEN, 100},
    {cam0::WHITE_REF_BLUE, 100}, {cam0::WHITE_REF_ALPHA, 100},
};

// Every keyword of the standard table with a distinct value.
std::vector<_DCF_ENTRY> AllKeywords()
{
    // Starts from the list Entries builds, so the type line stays first. It then adds one entry
    // per table row with value 1000 + 7i, so row 3 gets 1021. The zero-initialised entry and a
    // copy bound of sizeof - 1 keep each name's last byte zero.
    std::vector<_DCF_ENTRY> list = Entries(kCamTypeStd, {});
    for (uint32_t i = 0; i < cam0::kKeywordRows; ++i) {
        _DCF_ENTRY e{};
        std::strncpy(e.name, cam0::dcfNameTable[i].keyword, sizeof e.name - 1);
        e.value = 1000 + 7 * i;
        list.push_back(e);
    }
    return list;
}

// Adds nothing to CameraNodeTest; the allocation, record and error helpers all come from there.
class CameraTest : public CameraNodeTest {};

// ---- building the record -----------------------------------------------------------------

TEST_F(CameraTest, NoEntriesGiveOnlyTheDefaults)
{
    const uint32_t id = Alloc(Entries(kCamTypeStd, {}), 0, 0);
    ASSERT_NE(id, 0u) << Text();
    // With no entries the buffer is one 4544-byte row in one band, which is 568 slots of 8 bytes.
    _MP_BUF_ST* b = mp_buf_pointer(id);
    EXPECT_EQ(b->kind, kBufKindCamera);
    EXPECT_EQ(b->sizeX, 4544);
    EXPECT_EQ(b->sizeY, 1);
    EXPECT_EQ(b->bands, 1u);
    EXPECT_EQ(b->type, 0x10000008u);
    int32_t type = -1;
    // Field 20000 carries the node's module type, which reads 1 here; the Sorvik test below reads
    // 2 and 34 from the same field.
    ASSERT_EQ(mp_buf_get_field(b, 20000, &type), 0);
    EXPECT_EQ(type, 1);

    const _MP_CAM_ST_0* cam = Camera(id);
    std::set<uint32_t> defaulted;
    // Every defaulted slot holds its default in both the value word and the file word.
    for (const auto& d : kDefaults) {
        EXPECT_EQ(CamSlotAt(cam, d.first)->value, d.second) << d.first;
        EXPECT_EQ(CamSlotAt(cam, d.first)->file, d.second) << d.first;
        defaulted.insert(d.first);
    }
    // Every 8-byte slot that is not defaulted must be zero in both words.
    for (uint32_t offset = 0; offset < cam0::kRecordBytes; offset += 8) {
        if (defaulted.count(offset)) continue;
        EXPECT_EQ(CamSlotAt(cam, offset)->value, 0u) << offset;
        EXPECT_EQ(CamSlotAt(cam, offset)->file, 0u) << offset;
    }
    EXPECT_EQ(Code(), 0) << Text();
}

TEST_F(CameraTest, EntriesFillBothWordsAndTheLevelsFollowThem)
{
    // The unknown keyword is dropped without an error. The file's SYN_AMPL of 300 is replaced by
    // 286. The white level is derived as VDL_AMPL minus VDL_PED_AMP: 714 - 54 = 660.
    const uint32_t id = Alloc(Entries(kCamTypeStd, {{"DIG_HTOTAL", 858},
                                                    {"VDL_AMPL", 714},
                                                    {"VDL_PED_AMP", 54},
                                                    {"SYN_AMPL", 300},
                                                    {"NO_SUCH_KEYWORD", 5},
                                                    {"INFO_PIXCLK", 13500000}}));
    ASSERT_NE(id, 0u);
    const _MP_CAM_ST_0* cam = Camera(id);
    EXPECT_EQ(CamSlotAt(cam, cam0::DIG_HTOTAL)->value, 858u);
    EXPECT_EQ(CamSlotAt(cam, cam0::DIG_HTOTAL)->file, 858u);
    EXPECT_EQ(Get(cam, cam0::INFO_PIXCLK), 13500000u);
    EXPECT_EQ(Get(cam, cam0::WHITE_LEVEL), 660u) << "amplitude less pedestal";
    EXPECT_EQ(CamSlotAt(cam, cam0::WHITE_LEVEL)->file, 660u);
    EXPECT_EQ(Get(cam, cam0::SYN_AMPL), 286u) << "the file's sync amplitude is overridden";
    EXPECT_EQ(CamSlotAt(cam, cam0::SYN_AMPL)->file, 286u);
    EXPECT_EQ(Code(), 0) << "an unknown keyword is skipped silently";
}

TEST_F(CameraTest, AReversedListGivesTheSameRecord)
{
    // The reversed list keeps forward[0], the type line, at the front and reverses only the
    // keyword entries. This shows that entry order does not change the record.
    std::vector<_DCF_ENTRY> forward = AllKeywords();
    std::vector<_DCF_ENTRY> reversed(forward.begin() + 1, forward.end());
    std::reverse(reversed.begin(), reversed.end());
    reversed.insert(reversed.begin(), forward[0]);
    const uint32_t a = Alloc(forward);
    const uint32_t b = Alloc(reversed);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // The two records must match byte for byte over the whole record.
    EXPECT_EQ(std::memcmp(Camera(a)->bytes, Camera(b)->bytes, cam0::kRecordBytes), 0);
    // Each keyword's value reached its slot.
    for (uint32_t i = 0; i < cam0::kKeywordRows; ++i) {
        const uint32_t offset = cam0::dcfNameTable[i].offset;
        // SYN_AMPL is skipped because it always holds 286, whatever the file gives.
        if (offset == cam0::SYN_AMPL) continue;
        EXPECT_EQ(Get(Camera(a), offset), 1000 + 7 * i) << cam0::dcfNameTable[i].keyword;
    }
}

TEST_F(CameraTest, NamesWithoutTheirZeroAreReadOnlyWithinTheirField)
{
    // The unterminated name matches no keyword. It is ignored without an error, and the valid
    // DIG_VTOTAL entry before it is still stored.
    std::vector<_DCF_ENTRY> list = Entries(kCamTypeStd, {{"DIG_VTOTAL", 525}});
    _DCF_ENTRY full{};
    std::memset(full.name, 'D', sizeof full.name);  // 32 bytes, no zero
    full.value = 77;
    list.push_back(full);
    const uint32_t id = Alloc(list);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Get(Camera(id), cam0::DIG_VTOTAL), 525u);
    EXPECT_EQ(Code(), 0);
}

TEST_F(CameraTest, OnlyTheExactStandardTypeLineIsAccepted)
{
    // A trailing space, the other family's line, a different case, a truncated line and an empty
    // string are each refused.
    for (const char* type : {"HALCYRA_GRAB_0 ", "HALCYRA_GRAB_1", "halcyra_grab_0", "HALCYRA_GRAB_", ""}) {
        // The error is cleared on each pass, so the code and text checked belong to that attempt
        // only.
        ClearError();
        EXPECT_EQ(Alloc(Entries(type, {{"DIG_HTOTAL", 1}})), 0u) << type;
        EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER) << type;
        EXPECT_EQ(Text(), "Unrecognized digitizer type") << type;
    }
    ClearError();
    // A null list with a count of zero is refused as an unrecognised type, so the type line is
    // required even when there are no entries.
    EXPECT_EQ(mpCamAlloc_Std(&res_, nullptr, 0, 0), 0u);
    EXPECT_EQ(Text(), "Unrecognized digitizer type");
}

TEST_F(CameraTest, ANegativeCountStoresNoEntry)
{
    const uint32_t id = Alloc(Entries(kCamTypeStd, {{"DIG_HTOTAL", 858}}), 0, 0);
    ASSERT_NE(id, 0u);
    // Calls the allocator directly because Alloc derives the count from the list size. The
    // temporary vector lives until the end of the full expression, so data() stays valid for the
    // call.
    const uint32_t negative = mpCamAlloc_Std(&res_, Entries(kCamTypeStd, {{"DIG_HTOTAL", 858}}).data(), -5, 0);
    ASSERT_NE(negative, 0u);
    // With a negative count the record is still made: the entry value is absent (0) but the
    // defaults, such as SYN_AMPL 286, are present.
    EXPECT_EQ(Get(Camera(negative), cam0::DIG_HTOTAL), 0u);
    EXPECT_EQ(Get(Camera(negative), cam0::SYN_AMPL), 286u);
}

TEST_F(CameraTest, ModeNinetyNineLeavesTheRecordEmpty)
{
    // Mode kCamAllocEmpty ignores the entries and also skips the defaults, so every 4-byte word of
    // the record is zero.
    const uint32_t id = Alloc(Entries(kCamTypeStd, {{"DIG_HTOTAL", 858}, {"VDL_AMPL", 714}}), kCamAllocEmpty);
    ASSERT_NE(id, 0u);
    const _MP_CAM_ST_0* cam = Camera(id);
    for (uint32_t offset = 0; offset < cam0::kRecordBytes; offset += 4) {
        uint32_t word = 0;
        std::memcpy(&word, cam->bytes + offset, 4);
        EXPECT_EQ(word, 0u) << offset;
    }
}

// ---- the Sorvik II module ------------------------------------------------------------------

TEST_F(CameraTest, SorvikControlWordFollowsTheGrabModeAndInputBits)
{
    // Bits 4-6 of each grab mode g (DIG_GRABCTL bits 12-14), with DIG_DICTL bit 12 clear and set.
    const uint32_t clear[8] = {0, 1, 4, 3, 6, 5, 4, 4};
    // The call takes the previous control word, DIG_GRABCTL, DIG_DICTL and DIMREG0. For example,
    // grab mode g = 2 gives 4 in bits 4-6 with DICTL bit 12 clear, and 2 with it set.
    const uint32_t set[8] = {0, 1, 2, 3, 6, 5, 2, 2};
    for (uint32_t g = 0; g < 8; ++g) {
        // DIG_DICTL bits 14 and 11 set: bit 3 and bits 11-12 stay clear.
        EXPECT_EQ((mpPrvSorvik2Control(0, g << 12, 0x4800, 0) >> 4) & 7, clear[g]) << g;
        EXPECT_EQ((mpPrvSorvik2Control(0, g << 12, 0x5800, 0) >> 4) & 7, set[g]) << g;
    }
    // With grab mode 0, no DIM bits and DICTL bits 14 and 11 set, every rebuilt bit is zero.
    EXPECT_EQ(mpPrvSorvik2Control(0, 0, 0x4800, 0), 0u);
    EXPECT_EQ(mpPrvSorvik2Control(0, 0, 0x0800, 0), 0x8u) << "bit 3: DIG_DICTL bit 14 clear";
    EXPECT_EQ(mpPrvSorvik2Control(0, 0, 0x4000, 0), 0x1800u) << "bits 11 and 12: DIG_DICTL bit 11 clear";
    EXPECT_EQ(mpPrvSorvik2Control(0, 0, 0x6800, 0), 0x80u) << "bit 7 = DIG_DICTL bit 13";
    // DIMREG0 bits 0, 1, 2 land in bits 10, 9, 8.
    EXPECT_EQ(mpPrvSorvik2Control(0, 0, 0x4800, 1), 0x400u);
    EXPECT_EQ(mpPrvSorvik2Control(0, 0, 0x4800, 2), 0x200u);
    EXPECT_EQ(mpPrvSorvik2Control(0, 0, 0x4800, 4), 0x100u);
    // 0xF8 sets only DIMREG0 bits 3-7, so nothing reaches the word.
    EXPECT_EQ(mpPrvSorvik2Control(0, 0, 0x4800, 0xF8), 0u) << "higher DIM bits are not used";
    // Bits 0-2 are cleared; bits 13 and up keep their value.
    EXPECT_EQ(mpPrvSorvik2Control(0xFFFFFFFFu, 0, 0x4800, 0), 0xFFFFE000u);
}

TEST_F(CameraTest, SorvikRecordsCarryTheirFlagUartLinesAndControlWord)
{
    // Module types 2 and 34 both produce Sorvik records.
    for (uint32_t type : {2u, 34u}) {
        SetModuleType(type);
        const uint32_t id = Alloc(Entries(kCamTypeStd, {{"DIG_GRABCTL", 0xC123},
                                                        {"DIG_DICTL", 0x1000},
                                                        {"DIMREG0", 5}}));
        // With GRABCTL 0xC123, the grab mode is (0xC123 >> 12) & 7 = 4. DICTL 0x1000 has bit 12
        // set, which still gives 6 for mode 4, so bits 4-6 hold 0x60. DICTL bit 13 is clear, so
        // bit 7 stays clear.
        ASSERT_NE(id, 0u) << Text();
        const _MP_CAM_ST_0* cam = Camera(id);
        // The flag slot holds the module type itself.
        EXPECT_EQ(Get(cam, cam0::SORVIK2_FLAG), type);
        // Only the low 16 bits of the UART control slot are checked; they hold 2.
        EXPECT_EQ(Get(cam, cam0::UART_CONTROL) & 0xFFFF, 2u);
        EXPECT_EQ(Get(cam, cam0::DIG_GRABCTL), 0x4123u) << "the PLL is never used";
        // g = 4 gives 110; bit 3 (DICTL bit 14 clear); DIM 101 gives bits 10 and 8; bits
        // 11-12 (DICTL bit 11 clear).
        EXPECT_EQ(Get(cam, cam0::SORVIK2_CONTROL), 0x60u | 0x8u | 0x500u | 0x1800u);
        int32_t field = 0;
        ASSERT_EQ(mp_buf_get_field(mp_buf_pointer(id), 20000, &field), 0);
        EXPECT_EQ(field, static_cast<int32_t>(type));
    }
}

TEST_F(CameraTest, SorvikNodesGetOneUartAreaFreedAtShutDown)
{
    // The first Sorvik allocation makes the UART area and stores its handle in the node info. A
    // second allocation on the same node reuses that handle.
    SetModuleType(2);
    ASSERT_NE(Alloc(Entries(kCamTypeStd, {})), 0u);
    const uint32_t area = Info()[kNodeInfoUartArea];
    EXPECT_NE(area, 0u);
    ASSERT_NE(Alloc(Entries(kCamTypeStd, {})), 0u);
    EXPECT_EQ(Info()[kNodeInfoUartArea], area) << "made once per node";
    // Freeing the area sets the node info word back to zero.
    mpPrvFreeCamUartArea(Info());
    EXPECT_EQ(Info()[kNodeInfoUartArea], 0u);
    // On a second-family node the word is the family's own record: left alone.
    SetModuleType(4);
    Info()[kNodeInfoUartArea] = 0x1234;
    mpPrvFreeCamUartArea(Info());
    EXPECT_EQ(Info()[kNodeInfoUartArea], 0x1234u);
    // Clears the planted 0x1234 so the node info ends the test with no area recorded.
    Info()[kNodeInfoUartArea] = 0;
}

TEST_F(CameraTest, StandardRecordsHaveNoUartArea)
{
    // On a type 1 node, allocation records no UART area and leaves the Sorvik flag slot at zero.
    ASSERT_NE(Alloc(Entries(kCamTypeStd, {})), 0u);
    EXPECT_EQ(Info()[kNodeInfoUartArea], 0u);
    EXPECT_EQ(Get(Camera(Alloc(Entries(kCamTypeStd, {}))), cam0::SORVIK2_FLAG), 0u);
}

// ---- module outputs ------------------------------------------------------------------------

TEST_F(CameraTest, AnAbsentTypeOneModuleHasItsOutputsTurnedOff)
{
    // GPCTL is preset to 0x0085. Allocation on an absent type 1 module writes 0x0082: bits 0 and 2
    // are cleared, bit 1 is set and bit 7 is kept.
    mpPrvSetExtReg(cam0::DIG_GPCTL, 0x0085);
    // Clears the log so that only the allocation's writes are counted.
    Grab().clearLog();
    ASSERT_NE(Alloc(Entries(kCamTypeStd, {})), 0u);
    EXPECT_EQ(Grab().reg(grabregs::DIG_GPCTL), 0x0082);
    EXPECT_EQ(Info()[kNodeInfoModuleLoaded], 0u);
}

TEST_F(CameraTest, AnAbsentModuleOfAnotherTypeIsNotTouched)
{
    SetModuleType(2);
    mpPrvSetExtReg(cam0::DIG_GPCTL, 0x0085);
    Grab().clearLog();
    ASSERT_NE(Alloc(Entries(kCamTypeStd, {})), 0u);
    // On an absent type 2 module, allocation makes no GPCTL write at all.
    EXPECT_TRUE(Values(grabregs::DIG_GPCTL).empty());
}

TEST_F(CameraTest, APresentModuleIsLoadedByTheFirstCameraOnly)
{
    // Marks the module present. The first allocation then writes the record's timing and turns the
    // outputs on, and the node is marked loaded.
    Info()[kNodeInfoModulePresent] = 1;
    const auto file = Entries(kCamTypeStd, {{"DIG_HTOTAL", 858}, {"DIG_VTOTAL", 525}, {"DIG_HVRCTL", 0x1000}});
    ASSERT_NE(Alloc(file), 0u) << Text();
    EXPECT_EQ(Info()[kNodeInfoModuleLoaded], 1u);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 858);
    EXPECT_EQ(Grab().reg(grabregs::DIG_GPCTL) & 0x5, 0x5) << "outputs on";

    Grab().clearLog();
    const auto other = Entries(kCamTypeStd, {{"DIG_HTOTAL", 1716}, {"DIG_HVRCTL", 0x1000}});
    ASSERT_NE(Alloc(other), 0u);
    // Once the node is loaded, a later allocation writes no register.
    EXPECT_EQ(AllWrites(), 0u) << "a loaded node only gets a record";

    // kCamAllocForceLoad writes the new record's timing even though the node is already loaded.
    ASSERT_NE(Alloc(other, kCamAllocForceLoad), 0u);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 1716) << "mode 2 loads anyway";
    EXPECT_EQ(Code(), 0) << Text();
}

TEST_F(CameraTest, AnEmptyRecordIsStillLoadedIntoAnUnloadedModule)
{
    Info()[kNodeInfoModulePresent] = 1;
    // Presets HTOTAL to 0x0123 so that a write of zero from the empty record can be seen.
    mpPrvSetExtReg(cam0::DIG_HTOTAL, 0x0123);
    ASSERT_NE(Alloc(Entries(kCamTypeStd, {{"DIG_HTOTAL", 858}}), kCamAllocEmpty), 0u) << Text();
    EXPECT_EQ(Info()[kNodeInfoModuleLoaded], 1u);
    EXPECT_EQ(Grab().reg(grabregs::DIG_HTOTAL), 0) << "the empty record's timing";
}

TEST_F(CameraTest, AFailedLoadStillGivesTheCameraButLeavesTheNodeUnloaded)
{
    Info()[kNodeInfoModulePresent] = 1;
    // Calibrated levels on a module whose EEPROM holds no calibration.
    const uint32_t id = Alloc(Entries(kCamTypeStd, {{"INFO_MISC", 0x2}}));
    EXPECT_NE(id, 0u);
    EXPECT_EQ(Info()[kNodeInfoModuleLoaded], 0u);
    EXPECT_EQ(Code(), HLC_ERR_RESTRICTED);
    EXPECT_EQ(Text(), "Error programming grab module references");
}

TEST_F(CameraTest, APresentSorvikModuleGetsItsCameraPortReset)
{
    // Loading on a present type 34 module sets the camera port to 14400 baud with a timeout of -1.
    // Register 47 also receives bits 11-12 of the rebuilt control word.
    SetModuleType(34);
    Info()[kNodeInfoModulePresent] = 1;
    ASSERT_NE(Alloc(Entries(kCamTypeStd, {{"DIG_HVRCTL", 0x1000}})), 0u) << Text();
    EXPECT_EQ(Info()[kNodeInfoModuleLoaded], 1u);
    const MP_UART_ST* port = mp_uart_area(Info());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->baudRate, 14400);
    EXPECT_EQ(port->timeout, -1);
    EXPECT_EQ(Grab().reg(47) & 0x1800, 0x1800) << "the rebuilt control word reached the module";
}

// ---- clone -----------------------------------------------------------------------------------

TEST_F(CameraTest, ACloneCopiesTheRecordAndItsFields)
{
    // The source is given a typeClass of 0x55 and a double field 20010 of 2.5, so the test can
    // check that the clone copies more than the record bytes.
    const uint32_t id = Alloc(AllKeywords());
    ASSERT_NE(id, 0u);
    _MP_BUF_ST* source = mp_buf_pointer(id);
    source->typeClass = 0x55;
    ASSERT_EQ(mp_buf_put_field(source, 20010, 2.5), 0);
    // Both the standard and the asynchronous clone copy a standard record. Each copy is freed
    // inside the loop.
    for (auto clone : {mpCamClone_Std, mpCamClone_Async}) {
        _MP_BUF_ST* copy = clone(&res_, source, 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, source);
        EXPECT_EQ(copy->kind, kBufKindCamera);
        EXPECT_EQ(copy->typeClass, 0x55u);
        EXPECT_EQ(copy->sizeX, source->sizeX);
        EXPECT_EQ(copy->type, source->type);
        int32_t type = 0;
        EXPECT_EQ(mp_buf_get_field(copy, 20000, &type), 0);
        EXPECT_EQ(type, 1);
        double value = 0;
        EXPECT_EQ(mp_buf_get_field_double(copy, 20010, &value), 0);
        EXPECT_EQ(value, 2.5);
        // The copy's band must match the source record byte for byte.
        EXPECT_EQ(std::memcmp(mp_buf_address_band_internal(copy, 0), Camera(id)->bytes, cam0::kRecordBytes), 0);
        mp_buf_free(copy);
    }
    EXPECT_EQ(Code(), 0);
}

TEST_F(CameraTest, OnlyCameraBuffersAreCloned)
{
    // Both an image (LUT) buffer and null are refused with HLC_ERR_INVALID_BUFFER, and the clone
    // returns nullptr.
    _MP_BUF_ST* image = LutBuffer(256, 1, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(mpCamClone_Std(&res_, image, 0), nullptr);
    EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER);
    ClearError();
    EXPECT_EQ(mpCamClone_Std(&res_, nullptr, 0), nullptr);
    EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER);
}

// ---- save ------------------------------------------------------------------------------------

TEST_F(CameraTest, SaveListsTheTypeLineThenEveryKeywordInTableOrder)
{
    const uint32_t id = Alloc(AllKeywords());
    ASSERT_NE(id, 0u);
    uint32_t list = 0;
    int32_t count = 0;
    mpCamSave_Std(&res_, mp_buf_pointer(id), &list, &count);
    ASSERT_NE(list, 0u) << Text();
    // Entry 0 is the type line and entries 1 to kKeywordRows follow table order, giving 200
    // entries. The 7200-byte buffer holds 200 entries of 36 bytes each.
    EXPECT_EQ(count, 200);
    _MP_BUF_ST* b = mp_buf_pointer(list);
    EXPECT_EQ(b->sizeX, 7200);
    EXPECT_EQ(b->type, 0x10000008u);
    const auto* entries = static_cast<const _DCF_ENTRY*>(mp_buf_address_band_internal(b, 0));
    EXPECT_STREQ(entries[0].name, "HALCYRA_GRAB_0");
    for (uint32_t i = 0; i < cam0::kKeywordRows; ++i) {
        EXPECT_STREQ(entries[i + 1].name, cam0::dcfNameTable[i].keyword);
        // SYN_AMPL is saved as 286 because allocation had already overridden the file's value.
        const uint32_t expected = cam0::dcfNameTable[i].offset == cam0::SYN_AMPL ? 286 : 1000 + 7 * i;
        EXPECT_EQ(entries[i + 1].value, expected) << entries[i + 1].name;
    }
}

TEST_F(CameraTest, SavingAndAllocatingAgainRestoresEveryNamedSlot)
{
    const uint32_t id = Alloc(AllKeywords());
    _MP_CAM_ST_0* original = Camera(id);
    // Controls change word 0 only: the save carries the current values.
    CamSlotAt(original, cam0::DIG_HTOTAL)->value = 1716;
    CamSlotAt(original, cam0::VDL_PED_AMP)->value = 54;
    uint32_t list = 0;
    int32_t count = 0;
    mpCamSave_Std(&res_, mp_buf_pointer(id), &list, &count);
    ASSERT_NE(list, 0u);
    const auto* entries = static_cast<const _DCF_ENTRY*>(mp_buf_address_band_internal(mp_buf_pointer(list), 0));
    const uint32_t again = mpCamAlloc_Std(&res_, entries, count, 0);
    ASSERT_NE(again, 0u);
    const _MP_CAM_ST_0* copy = Camera(again);
    for (const _DCF_NAME_ROW& row : cam0::dcfNameTable) {
        EXPECT_EQ(CamSlotAt(copy, row.offset)->value, CamSlotAt(original, row.offset)->value) << row.keyword;
        EXPECT_EQ(CamSlotAt(copy, row.offset)->file, CamSlotAt(original, row.offset)->value) << row.keyword;
    }
    EXPECT_EQ(Get(copy, cam0::VDL_PED_AMP), 54u) << "the pedestal is kept";
    // The white level is derived again from the saved amplitude less the kept pedestal of 54.
    EXPECT_EQ(Get(copy, cam0::WHITE_LEVEL), Get(copy, cam0::VDL_AMPL) - 54);
}

TEST_F(CameraTest, SaveRefusesCamerasOfOtherModuleTypes)
{
    SetModuleType(2);
    const uint32_t sorvik = Alloc(Entries(kCamTypeStd, {}));
    ASSERT_NE(sorvik, 0u);
    // List and count start at 7, so the zeros read afterwards show that a refused save resets its
    // outputs.
    uint32_t list = 7;
    int32_t count = 7;
    mpCamSave_Std(&res_, mp_buf_pointer(sorvik), &list, &count);
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Code(), HLC_ERR_BUFFER_ATTRIBUTE);

    ClearError();
    SetModuleType(1);
    const uint32_t standard = Alloc(Entries(kCamTypeStd, {}));
    // The standard record on a type 1 node is refused by the second family's save.
    mpCamSave_Async(&res_, mp_buf_pointer(standard), &list, &count);
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Code(), HLC_ERR_BUFFER_ATTRIBUTE) << "a standard camera is no second-family camera";

    // A standard record whose type field was changed to a second-family type is too short
    // for the second family's table.
    ClearError();
    // Field 20000 is changed to 4, a second-family module type, on the 4544-byte standard record.
    ASSERT_EQ(mp_buf_put_field(mp_buf_pointer(standard), 20000, 4), 0);
    list = 7;
    count = 7;
    mpCamSave_Async(&res_, mp_buf_pointer(standard), &list, &count);
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Code(), HLC_ERR_BUFFER_ATTRIBUTE);
}

TEST_F(CameraTest, SaveRefusesWhatIsNoCamera)
{
    uint32_t list = 7;
    int32_t count = 7;
    // The LUT buffer and null are both refused with HLC_ERR_INVALID_BUFFER, and list and count
    // come back as zero.
    mpCamSave_Std(&res_, LutBuffer(256, 1, 8), &list, &count);
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER);
    ClearError();
    mpCamSave_Std(&res_, nullptr, &list, &count);
    EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER);
}

TEST_F(CameraTest, SecondFamilyCamerasAreSavedWithTheirOwnTable)
{
    // A second-family record as its allocation leaves it: kind 2, 5760 bytes, its module type.
    _MP_BUF_ST* b = mp_buf_alloc_on_node(chipsfixture::kNode, 5760, 1, 1, 0x10000008, kLocInline);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(mp_buf_alloc_id(b), 0u);
    b->kind = kBufKindCamera;
    auto* record = static_cast<uint8_t*>(mp_buf_address_band_internal(b, 0));
    std::memset(record, 0, 5760);
    for (uint32_t i = 0; i < cam1::kKeywordRows; ++i) CamSlotAt(record, cam1::dcfNameTable[i].offset)->value = 3 * i + 1;
    // Module types 3, 4, 5 and 6 are all saved through the second family's table.
    for (int32_t type : {3, 4, 5, 6}) {
        ClearError();
        ASSERT_EQ(mp_buf_put_field(b, 20000, type), 0);
        uint32_t list = 0;
        int32_t count = 0;
        mpCamSave_Async(&res_, b, &list, &count);
        ASSERT_NE(list, 0u) << type << " " << Text();
        // The count is 336, the type line plus the table rows. 12096 bytes is 336 entries of 36
        // bytes.
        EXPECT_EQ(count, 336);
        _MP_BUF_ST* saved = mp_buf_pointer(list);
        EXPECT_EQ(saved->sizeX, 12096);
        const auto* entries = static_cast<const _DCF_ENTRY*>(mp_buf_address_band_internal(saved, 0));
        EXPECT_STREQ(entries[0].name, "HALCYRA_GRAB_1");
        for (uint32_t i = 0; i < cam1::kKeywordRows; ++i) {
            EXPECT_STREQ(entries[i + 1].name, cam1::dcfNameTable[i].keyword);
            EXPECT_EQ(entries[i + 1].value, 3 * i + 1);
        }
        mp_buf_free(saved);
        // The standard family never saves it.
        mpCamSave_Std(&res_, b, &list, &count);
        EXPECT_EQ(list, 0u);
        EXPECT_EQ(count, 0);
    }
}

}  // namespace

// ---- second family ---------------------------------------------------------------------------

namespace {

class SecondFamilyCameraTest : public CameraNodeTest {
protected:
    // Module type 4 is set in the constructor, which gtest runs before SetUp, so the value is in
    // place when setup starts.
    SecondFamilyCameraTest() { moduleType_ = 4; }
    uint32_t AllocAsync(const std::vector<_DCF_ENTRY>& list, int32_t mode = 0)
    {
        // The count is the list size cast to int32_t.
        return mpCamAlloc_Async(&res_, list.data(), static_cast<int32_t>(list.size()), mode);
    }
    static const uint8_t* Record1(uint32_t id)
    {
        _MP_BUF_ST* b = mp_buf_pointer(id);
        // Returns nullptr when the id names no buffer.
        return b ? static_cast<const uint8_t*>(mp_buf_address_band_internal(b, 0)) : nullptr;
    }
};

TEST_F(SecondFamilyCameraTest, RecordsTakeTheFileAndTheirOwnDefaults)
{
    // SYN_AMPL is forced to 286. The white level is 700 - 50 = 650, the black level is 0, and the
    // reference positions default to 100 in both words.
    const uint32_t id = AllocAsync(Entries(kCamTypeAsync, {{"VDL_AMPL", 700}, {"VDL_PED_AMP", 50}, {"SYN_AMPL", 500},
                                                           {"DEC_CDEM", 0x5A}, {"DESCRIPTION_INFO_XSIZE", 768}}));
    ASSERT_NE(id, 0u) << Text();
    _MP_BUF_ST* b = mp_buf_pointer(id);
    EXPECT_EQ(b->sizeX, 5760);
    EXPECT_EQ(b->kind, kBufKindCamera);
    int32_t type = 0;
    ASSERT_EQ(mp_buf_get_field(b, kCamModuleTypeField, &type), 0);
    EXPECT_EQ(type, 4);
    const uint8_t* r = Record1(id);
    EXPECT_EQ(CamSlotAt(r, cam1::SYN_AMPL)->value, 286u) << "the file's value is overridden";
    EXPECT_EQ(CamSlotAt(r, cam1::WHITE_LEVEL)->value, 650u);
    EXPECT_EQ(CamSlotAt(r, cam1::WHITE_LEVEL)->file, 650u);
    EXPECT_EQ(CamSlotAt(r, cam1::BLACK_LEVEL)->value, 0u);
    EXPECT_EQ(CamSlotAt(r, cam1::DESCRIPTION_INFO_REFPOSRED)->value, 100u);
    EXPECT_EQ(CamSlotAt(r, cam1::DESCRIPTION_INFO_REFPOSALPHA)->file, 100u);
    EXPECT_EQ(CamSlotAt(r, cam1::DEC_CDEM)->value, 0x5Au);
    EXPECT_EQ(CamSlotAt(r, cam1::DESCRIPTION_INFO_XSIZE)->file, 768u);
    EXPECT_EQ(Info()[kNodeInfoModuleLoaded], 0u) << "an absent module is not loaded";
}

TEST_F(SecondFamilyCameraTest, OnlyTheSecondFamilysTypeLineIsAccepted)
{
    // The asynchronous allocator refuses the standard type line and returns 0.
    EXPECT_EQ(AllocAsync(Entries(kCamTypeStd, {})), 0u);
    EXPECT_EQ(Code(), HLC_ERR_INVALID_BUFFER);
    EXPECT_EQ(Text(), "Unrecognized digitizer type");
}

TEST_F(SecondFamilyCameraTest, SavingAndAllocatingAgainRestoresTheNamedSlots)
{
    // Saves the record, then reallocates it from the saved entries. FAF_HTOTAL and PLL register 3
    // must come back unchanged, the PLL value in its file word.
    const uint32_t id = AllocAsync(Entries(kCamTypeAsync, {{"FAF_HTOTAL", 910}, {"PLL_ICS1522REG3", 0x2A}}));
    ASSERT_NE(id, 0u);
    uint32_t list = 0;
    int32_t count = 0;
    mpCamSave_Async(&res_, mp_buf_pointer(id), &list, &count);
    ASSERT_NE(list, 0u) << Text();
    const auto* entries = static_cast<const _DCF_ENTRY*>(mp_buf_address_band_internal(mp_buf_pointer(list), 0));
    const uint32_t again = mpCamAlloc_Async(&res_, entries, count, 0);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(CamSlotAt(Record1(again), cam1::FAF_HTOTAL)->value, 910u);
    EXPECT_EQ(CamSlotAt(Record1(again), cam1::PLL_ICS1522REG(3))->file, 0x2Au);
}

}  // namespace
