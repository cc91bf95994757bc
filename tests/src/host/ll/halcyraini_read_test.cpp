// Reading halcyra.ini: keyword table, defaults, values, conditionals, register fields,
// connection rings, the accessors and the "pci." lines.
#include "initest.h"

#include "hostutil.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

using initest::IniTest;

namespace {

// Linear scan of defaultKeyWords up to the row whose KeyWord is null, comparing with strcmp, so
// unlike the ini reader the match is case-sensitive; gives -1 when no row carries the keyword.
int RowIndex(const char* keyword)
{
    for (int i = 0; defaultKeyWords[i].KeyWord != nullptr; ++i)
        if (std::strcmp(defaultKeyWords[i].KeyWord, keyword) == 0)
            return i;
    return -1;
}

// Text settings store the address of their text in a 32-bit word; this widens the word back to a
// pointer and copies the text, so it reads the right bytes only where that address fit in 32 bits.
std::string TextOf(uint32_t word)
{
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(word));
}

// True when the word lies inside the record's text, end included, so a pointer to an empty value
// at the very end of the text still counts.
bool PointsIntoText(const _HALCYRA_INI_ST* r, uint32_t word)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(r->Text);
    return word >= start && word <= start + r->TextSize;
}

// ---- keyword table -------------------------------------------------------------------------

TEST(IniKeywordTable, HasItsRowsInBindingOrder)
{
    // Counts rows up to the null-keyword sentinel; the sentinel at index 125 must also have zero
    // kind and value words.
    int n = 0;
    while (defaultKeyWords[n].KeyWord != nullptr)
        ++n;
    EXPECT_EQ(n, 125);
    EXPECT_EQ(defaultKeyWords[125].KindOrOffset, 0u);
    EXPECT_EQ(defaultKeyWords[125].ValueOrType, 0u);
    // Each section header sits just before its rows, so these checks fix where every section
    // begins and ends: a row added anywhere shifts them, and the next test reads field rows by
    // index from 26.
    EXPECT_EQ(RowIndex("[GlobalSetting]"), 0);
    EXPECT_EQ(RowIndex("SizeOfTmpBufferForHostGrab"), 11);
    EXPECT_EQ(RowIndex("[EnvSetting]"), 12);
    EXPECT_EQ(RowIndex("DiagDumpFile"), 24);
    EXPECT_EQ(RowIndex("[PrivateGlobalSetting]"), 25);
    EXPECT_EQ(RowIndex("hbusctrl.intseen"), 26);
    EXPECT_EQ(RowIndex("pcppbretry.retrycross"), 64);
    EXPECT_EQ(RowIndex("[Node]"), 65);
    EXPECT_EQ(RowIndex("ScanHurlerConnection"), 79);
    EXPECT_EQ(RowIndex("[Define]"), 80);
    EXPECT_EQ(RowIndex("IM_EXTDEV_SCAN_HURLER"), 107);
    EXPECT_EQ(RowIndex("[DeviceName]"), 108);
    EXPECT_EQ(RowIndex("pci."), 109);
    EXPECT_EQ(RowIndex("display."), 112);
    EXPECT_EQ(RowIndex("[FlowControl]"), 113);
    EXPECT_EQ(RowIndex("!if0"), 114);
    EXPECT_EQ(RowIndex("!ENDif"), 123);
    EXPECT_EQ(RowIndex("@echo."), 124);
    // Longer keywords before their own prefixes.
    EXPECT_LT(RowIndex("IM_DEV_HALCYRA_PRO"), RowIndex("IM_DEV_HALCYRA"));
    EXPECT_LT(RowIndex("IM_DEV_HALCYRA_UNDEF"), RowIndex("IM_DEV_HALCYRA"));
    EXPECT_LT(RowIndex("IM_EXTDEV_SORVIK_II_DIG_MJPEG"), RowIndex("IM_EXTDEV_SORVIK_II_DIG"));
}

TEST(IniKeywordTable, FieldRowsInOrderWithGroupsAndMasks)
{
    // One expected register-field row: KindOrOffset holds the group word's offset and ValueOrType
    // the field's bit mask.
    struct Field {
        const char* keyword;
        uint32_t group;
        uint32_t mask;
    };
    // The field rows from index 26 through 64 in table order. Group offsets step by 0x18 from
    // 0xEC, and later tests find hbusctrl (0x1AC) in Groups[8], macctmng (0x1DC) in Groups[10] and
    // dclksel (0x1F4) in Groups[11], eight, ten and eleven steps past 0xEC.
    const Field expected[] = {
        {"hbusctrl.intseen", 0x1AC, 0x100}, {"hbusctrl.intpeen", 0x1AC, 0x80}, {"hbusctrl.pe2seen", 0x1AC, 0x40},
        {"hbusctrl.orlorcmd", 0x1AC, 0x0C}, {"hbusctrl.mvprcmd", 0x1AC, 0x03}, {"memctrl.refrate", 0x1C4, 0xFF},
        {"memctrl.reqprty", 0x1C4, 0x7000}, {"macctmng.disctmr", 0x1DC, 0x0F000000},
        {"macctmng.mrasmax", 0x1DC, 0x00FFF000}, {"macctmng.mmingnt", 0x1DC, 0xFFF},
        {"dclksel.dclksel", 0x1F4, 0x3FF}, {"dhdelay.dhdelay", 0x20C, 0xFF}, {"hwftrsh.hwfrtrsh", 0x14C, 0xFFFF0000},
        {"hrftrsh.hrfwtrsh", 0x164, 0xFFFF}, {"vrftrsh.vrfwtrsh", 0x17C, 0xFFFF},
        {"vrftrsh.vrfrtrsh", 0x17C, 0xFFFF0000}, {"hrftrsh.hrfrtrsh", 0x164, 0xFFFF0000},
        {"mrftrsh.mrfwtrsh", 0x194, 0xFFFF}, {"mrftrsh.mrfrtrsh", 0x194, 0xFFFF0000},
        {"pcstatuscmd.serren", 0xEC, 0x100}, {"pcstatuscmd.perrsp", 0xEC, 0x40}, {"pcstatuscmd.bsmstr", 0xEC, 0x04},
        {"pcstatuscmd.memspc", 0xEC, 0x02}, {"pcstatuscmd.dpardctd", 0xEC, 0x01000000},
        {"pcstatuscmd.rtrgtab", 0xEC, 0x10000000}, {"pcstatuscmd.rmstrab", 0xEC, 0x20000000},
        {"pcstatuscmd.ssyserr", 0xEC, 0x40000000}, {"pcstatuscmd.dctdperr", 0xEC, 0x80000000},
        {"pchdttmr.pcchlnsz", 0x104, 0xFF}, {"pchdttmr.pclattmr", 0x104, 0xFF00},
        {"pcppbctrl.pwipostm", 0x11C, 0x300}, {"pcppbctrl.pwpostm", 0x11C, 0xC00},
        {"pcppbctrl.prmprefm", 0x11C, 0x3000}, {"pcppbctrl.prprefm", 0x11C, 0xC000},
        {"pcppbctrl.swipostm", 0x11C, 0x30000}, {"pcppbctrl.swpostm", 0x11C, 0xC0000},
        {"pcppbctrl.srmprefm", 0x11C, 0x300000}, {"pcppbctrl.srprefm", 0x11C, 0xC00000},
        {"pcppbretry.retrycross", 0x134, 0x40000},
    };
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        // The rows are compared by position, so a row moved within the field block fails here even
        // if its keyword still matches.
        const _REG_TABLE_ST& row = defaultKeyWords[26 + i];
        EXPECT_STREQ(row.KeyWord, expected[i].keyword);
        EXPECT_EQ(row.KindOrOffset, expected[i].group) << row.KeyWord;
        EXPECT_EQ(row.ValueOrType, expected[i].mask) << row.KeyWord;
    }
}

// Section headers and some keywords carry code words rather than numbers; [Define] and
// [FlowControl] share one code, !if430TX keeps in ValueOrType the id the host bridge is compared
// with, and !if440LX keeps its code in KindOrOffset instead.
TEST(IniKeywordTable, KindsAndCodes)
{
    EXPECT_EQ(defaultKeyWords[RowIndex("[Node]")].ValueOrType, 0xBFFFFFF7u);
    EXPECT_EQ(defaultKeyWords[RowIndex("[Define]")].ValueOrType, 0xBFFFFFF6u);
    EXPECT_EQ(defaultKeyWords[RowIndex("[FlowControl]")].ValueOrType, 0xBFFFFFF6u);
    EXPECT_EQ(defaultKeyWords[RowIndex("[PrivateGlobalSetting]")].ValueOrType, 0xBFFFFFFBu);
    EXPECT_EQ(defaultKeyWords[RowIndex("primary.")].ValueOrType, 0xBFFFFFF3u);
    EXPECT_EQ(defaultKeyWords[RowIndex("!if430TX")].ValueOrType, 0x00008086u);
    EXPECT_EQ(defaultKeyWords[RowIndex("!if440LX")].KindOrOffset, 0xBFFFFFF1u);
    EXPECT_EQ(defaultKeyWords[RowIndex("IM_NONE")].ValueOrType, 0x20000000u);
    EXPECT_EQ(defaultKeyWords[RowIndex("_IM_NO_PIPE")].ValueOrType, 0xFFFFFFFFu);
    EXPECT_EQ(defaultKeyWords[RowIndex("VmPortConnection")].ValueOrType, 0xBFFFFFEBu);
    EXPECT_EQ(defaultKeyWords[RowIndex("FpgaName")].ValueOrType, 0xBFFFFFECu);
    EXPECT_EQ(defaultKeyWords[RowIndex("DiagDumpFile")].KindOrOffset, 0xE8u);
}

// ---- defaults ------------------------------------------------------------------------------

TEST_F(IniTest, EmptyFileGivesTheDefaults)
{
    // An empty file still yields the global record, which is HalcyraIniSt itself, with no node
    // records chained after it.
    _HALCYRA_INI_ST* g = Load("");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, HalcyraIniSt);
    EXPECT_EQ(g->Next, nullptr);
    // FilePath holds the resolved path; realpath with a null buffer allocates its result, hence
    // the free.
    char* real = realpath(path_.c_str(), nullptr);
    EXPECT_STREQ(g->FilePath, real);
    std::free(real);
    // ApplicationMessaging defaults to all ones; a zero in a text setting such as CoffPath means
    // no text pointer.
    const std::pair<const char*, uint32_t> defaults[] = {
        {"IgnoreEnvVar", 0}, {"ApplicationMessaging", 0xFFFFFFFF}, {"AutoRescanIni", 0},
        {"MaxVmDevicesAt33", 7}, {"VmSpeedLimit", 25}, {"DisplayBoardInfo", 0}, {"CommunicationDebugMode", 0},
        {"LargestDmaBlock", 0x4000000}, {"DisableDefaultMappingOfVirtualBuffer", 0},
        {"ReservedHostSpaceForLcBuffers", 0x10000}, {"SizeOfTmpBufferForHostGrab", 16384}, {"CoffPath", 0},
        {"FpgaPath", 0}, {"NodeId", 0}, {"DeviceNbr", 0}, {"GrabPortConnection", 0},
    };
    // NodeId 0 selects the global record, and a null out-word makes ReadTag return the stored
    // value.
    for (const auto& [keyword, value] : defaults)
        EXPECT_EQ(HalcyraIniReadTag(0, keyword, nullptr), value) << keyword;
    // A second call returns the record already loaded instead of reading the file again.
    EXPECT_EQ(HalcyraIniGetFile(0), g);   // read once
}

TEST_F(IniTest, CommentsBlanksAndLineEnds)
{
    // Covers a comment line, a trailing comment after a value, blanks inside a keyword ("Vm Speed
    // Limit" still matches VmSpeedLimit), tabs around '=', CRLF ends and a commented-out
    // assignment that must not apply.
    _HALCYRA_INI_ST* g = Load("# a comment line\r\n"
                              "Vm Speed Limit = 30   # trailing comment\r\n"
                              "   MaxVmDevicesAt33\t=\t9\r\n"
                              "#VmSpeedLimit=99\n"
                              "DisplayBoardInfo=1");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->VmSpeedLimit, 30u);
    EXPECT_EQ(g->MaxVmDevicesAt33, 9u);
    EXPECT_EQ(g->DisplayBoardInfo, 1u);   // last line without a line end
}

// A line longer than 8,190 characters is read in pieces, each taken as a line of its own.
TEST_F(IniTest, LongLinesAreReadInPieces)
{
    // "#" plus 8,189 x's fills one 8,190-character piece, so "VmSpeedLimit=29" starts a piece of
    // its own and is read as a setting. "CoffPath=/" is 10 characters, so 8,180 p's fill its piece
    // and the rest of the line becomes a separate piece.
    const std::string comment = "#" + std::string(8189, 'x') + "VmSpeedLimit=29\n";
    const std::string path = "CoffPath=/" + std::string(9000, 'p') + "\n";
    // Both orders show the piece boundary does not depend on where the long line sits in the file.
    for (const std::string& text : {comment + path, path + comment}) {
        _HALCYRA_INI_ST* g = Load(text);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->VmSpeedLimit, 29u);
        EXPECT_EQ(TextOf(g->CoffPath), "/" + std::string(8180, 'p'));
        // Unloads the records so the next Load reads the new text rather than returning the
        // previous result.
        HalcyraIniFree(nullptr);
    }
}

TEST_F(IniTest, KeywordsMatchRegardlessOfCase)
{
    // Upper-case and lower-case spellings in the file both match, and so does a mixed-case name
    // given to ReadTag.
    _HALCYRA_INI_ST* g = Load("VMSPEEDLIMIT=31\nlargestdmablock=0x1000\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->VmSpeedLimit, 31u);
    EXPECT_EQ(HalcyraIniReadTag(0, "largestDMAblock", nullptr), 0x1000u);
}

// Every number setting of the table is found under its own name in either case, and stores
// its own value: a lookup that skipped a row, or took another row's, shows in one of them.
TEST_F(IniTest, EveryNumberSettingIsFoundInUpperAndLowerCase)
{
    // Each pass writes every row below INI_KIND_ECHO with type INI_TYPE_NUMBER into one
    // [GlobalSetting] section, spelled all upper or all lower case, then reads each back under its
    // table spelling.
    for (const bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "upper case" : "lower case");
        std::string text = "[GlobalSetting]\n";
        std::vector<std::pair<std::string, uint32_t>> settings;
        for (int i = 0; i < kIniKeywordCount; ++i) {
            const _REG_TABLE_ST& row = defaultKeyWords[i];
            // Rows that are echo, flow-control or other kinds, and rows whose type is not a plain
            // number, are left out since they store no number.
            if (row.KindOrOffset >= INI_KIND_ECHO || row.ValueOrType != INI_TYPE_NUMBER) continue;
            std::string name = row.KeyWord;
            // The cast to unsigned char keeps toupper and tolower defined for every char value.
            for (char& c : name) c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                                             : std::tolower(static_cast<unsigned char>(c)));
            // Each value is 0x100 plus the row index, so every row gets a distinct value: row 11
            // gets 267, written in decimal.
            settings.emplace_back(row.KeyWord, 0x100u + static_cast<uint32_t>(i));
            text += name + "=" + std::to_string(settings.back().second) + "\n";
        }
        // Guards against a filter that leaves too few rows for the check to mean anything.
        ASSERT_GT(settings.size(), 10u);
        ASSERT_NE(Load(text), nullptr);
        for (const auto& [keyword, value] : settings)
            EXPECT_EQ(HalcyraIniReadTag(0, keyword.c_str(), nullptr), value) << keyword;
    }
}

TEST_F(IniTest, KeywordFollowedByLettersIsUnknown)
{
    // Letters after a keyword, an unknown keyword and ':' in place of '=' each leave the line
    // unused, so VmSpeedLimit keeps its default 25.
    _HALCYRA_INI_ST* g = Load("VmSpeedLimitX=31\nFoo=3\nVmSpeedLimit:32\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->VmSpeedLimit, 25u);
}

// ---- values --------------------------------------------------------------------------------

TEST_F(IniTest, SymbolValuesTakeTheLongestName)
{
    // Each [Node] appends a record to the Next chain in file order. IM_DEV_HALCYRA_PRO must not
    // stop at its prefix IM_DEV_HALCYRA, which gives 1 in the second node, and YES gives 1.
    _HALCYRA_INI_ST* g = Load("[Node]\nNodeId=0x11\nProductId=IM_DEV_HALCYRA_PRO\n"
                              "ExtModuleType=IM_EXTDEV_SORVIK_II_DIG_MJPEG\nDisplayMode=IM_NONE\n"
                              "[Node]\nNodeId=0x21\nProductId=IM_DEV_HALCYRA\nMvpPresent=YES\n");
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->Next, nullptr);
    EXPECT_EQ(g->Next->ProductId, 2u);
    EXPECT_EQ(g->Next->ExtModuleType, 0x22u);
    EXPECT_EQ(g->Next->DisplayMode, 0x20000000u);
    ASSERT_NE(g->Next->Next, nullptr);
    EXPECT_EQ(g->Next->Next->ProductId, 1u);
    EXPECT_EQ(g->Next->Next->MvpPresent, 1u);
}

// A minus sign is no digit: a negative number keeps a pointer to its text; the symbol
// _IM_NO_PIPE is -1.
TEST_F(IniTest, NegativeNumberKeepsItsTextAndNoPipeSymbolIsMinusOne)
{
    // _IM_NO_PIPE reads as all ones, while "-0x2" and "-1" do not start with a digit and so are
    // stored as pointers into the file text.
    _HALCYRA_INI_ST* g = Load("AutoRescanIni=_IM_NO_PIPE\nDisplayBoardInfo=-0x2\nVmSpeedLimit=-1\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->AutoRescanIni, 0xFFFFFFFFu);
    for (uint32_t word : {g->DisplayBoardInfo, g->VmSpeedLimit}) EXPECT_TRUE(PointsIntoText(g, word));
    EXPECT_EQ(TextOf(g->DisplayBoardInfo), "-0x2");
    EXPECT_EQ(TextOf(g->VmSpeedLimit), "-1");
}

TEST_F(IniTest, NumbersWithBaseDetectionAndTextsForPaths)
{
    // Expected: "12abc" kept as text, 0x21 as hex 33, "010" as octal 8, "08" kept as text,
    // 99999999999 clamped to 0xFFFFFFFF, a keyword as value giving 0, an empty value giving an
    // empty text, blanks dropped from a text, and "12.vcf" kept as text.
    _HALCYRA_INI_ST* g = Load("MaxVmDevicesAt33=12abc\nVmSpeedLimit=0x21\nDisplayBoardInfo=010\n"
                              "CommunicationDebugMode=08\nLargestDmaBlock=99999999999\nIgnoreEnvVar=VmSpeedLimit\n"
                              "DcfPath=\nCoffName=my cam.dcf\nCoffLoadOption=12\nVcfName=12.vcf\n");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(PointsIntoText(g, g->MaxVmDevicesAt33));   // letters follow: the text is kept
    EXPECT_EQ(TextOf(g->MaxVmDevicesAt33), "12abc");
    EXPECT_EQ(g->VmSpeedLimit, 33u);
    EXPECT_EQ(g->DisplayBoardInfo, 8u);            // octal
    EXPECT_EQ(TextOf(g->CommunicationDebugMode), "08");   // "08" is no octal number
    EXPECT_EQ(g->LargestDmaBlock, 0xFFFFFFFFu);    // beyond a word: the largest one
    EXPECT_EQ(g->IgnoreEnvVar, 0u);                // another keyword gives 0
    EXPECT_EQ(TextOf(g->DcfPath), "");
    EXPECT_EQ(TextOf(g->CoffName), "mycam.dcf");   // blanks are removed
    EXPECT_EQ(g->CoffLoadOption, 12u);
    EXPECT_TRUE(PointsIntoText(g, g->VcfName));
    EXPECT_EQ(TextOf(g->VcfName), "12.vcf");
}

TEST_F(IniTest, NumberSettingGivenTextKeepsAPointerToIt)
{
    // SlotNbr is given twice and the later "7x" wins; an empty value still points into the text,
    // and a text in a number setting prints no "is not a number" message.
    _HALCYRA_INI_ST* g = Load("VmSpeedLimit=abc\n"
                              "[Node]\nNodeId=0x11\nSlotNbr=7\nSlotNbr=7x\nDisplayMode=\n");
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->Next, nullptr);
    EXPECT_EQ(TextOf(g->VmSpeedLimit), "abc");
    EXPECT_EQ(TextOf(g->Next->SlotNbr), "7x");
    EXPECT_TRUE(PointsIntoText(g, g->Next->DisplayMode));
    EXPECT_EQ(TextOf(g->Next->DisplayMode), "");
    EXPECT_EQ(HalcyraIniReadTag(0, "VmSpeedLimit", nullptr), g->VmSpeedLimit);
    EXPECT_EQ(ConsoleOutput().find("is not a number"), std::string::npos);
}

// A field given text takes the text's pointer, shifted to the field and not clipped.
TEST_F(IniTest, FieldGivenTextTakesThePointer)
{
    // reqprty's mask is 0x7000, so the text pointer is stored shifted left by 12; reading back
    // masks and shifts right again, which leaves only the pointer's low three bits.
    _HALCYRA_INI_ST* g = Load("display.memctrl.reqprty=fast\n");
    ASSERT_NE(g, nullptr);
    // No 'f' occurs in the file text before "fast", so the first 'f' found is where the value's
    // text begins.
    const char* text = static_cast<const char*>(std::memchr(g->Text, 'f', g->TextSize));
    ASSERT_NE(text, nullptr);
    const uint32_t pointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text));
    EXPECT_EQ(HalcyraIniReadTag(0, "display.memctrl.reqprty", nullptr), pointer & 0x7u);
}

TEST_F(IniTest, FpgaPathTakesCoffPathWhenUnset)
{
    // The global FpgaPath takes CoffPath; the first node, a copy of the global record, inherits
    // both; the second node sets its own FpgaPath but still carries the global CoffPath.
    _HALCYRA_INI_ST* g = Load("CoffPath=/opt/shell\n[Node]\nNodeId=0x11\n[Node]\nNodeId=0x21\nFpgaPath=/opt/fpga\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(TextOf(g->FpgaPath), "/opt/shell");
    EXPECT_EQ(TextOf(g->Next->FpgaPath), "/opt/shell");
    EXPECT_EQ(TextOf(g->Next->Next->FpgaPath), "/opt/fpga");
    EXPECT_EQ(TextOf(g->Next->Next->CoffPath), "/opt/shell");
}

TEST_F(IniTest, GlobalSettingAfterFirstNodeChangesThatNodeOnly)
{
    // A [GlobalSetting] line after a node section writes into the current node record, and the
    // next node starts as a copy of the unchanged global record.
    _HALCYRA_INI_ST* g = Load("VmSpeedLimit=30\n[Node]\nNodeId=0x11\n[GlobalSetting]\nVmSpeedLimit=33\n"
                              "[Node]\nNodeId=0x21\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->VmSpeedLimit, 30u);
    EXPECT_EQ(g->Next->VmSpeedLimit, 33u);
    EXPECT_EQ(g->Next->Next->VmSpeedLimit, 30u);   // a copy of the global record
    EXPECT_EQ(HalcyraIniReadTag(0x11, "VmSpeedLimit", nullptr), 33u);
    EXPECT_EQ(HalcyraIniReadTag(0x21, "VmSpeedLimit", nullptr), 30u);
}

TEST_F(IniTest, NodeRecordsKeepSavedCopies)
{
    // A node keeps Saved* copies of its own DisplayMode, VmBusSpeed and GrabModulePresent and of
    // the global SizeOfTmpBufferForHostGrab; FilePath and Text are the same pointers as in the
    // global record.
    _HALCYRA_INI_ST* g = Load("SizeOfTmpBufferForHostGrab=4096\n[Node]\nNodeId=0x11\nDisplayMode=IM_DUAL_HEAD\n"
                              "VmBusSpeed=33\nGrabModulePresent=YES\n");
    ASSERT_NE(g, nullptr);
    const _HALCYRA_INI_ST* n = g->Next;
    EXPECT_EQ(n->SavedDisplayMode, 2u);
    EXPECT_EQ(n->SavedVmBusSpeed, 33u);
    EXPECT_EQ(n->SavedGrabModulePresent, 1u);
    EXPECT_EQ(n->SavedSizeOfTmpBufferForHostGrab, 4096u);
    EXPECT_EQ(n->FilePath, g->FilePath);
    EXPECT_EQ(n->Text, g->Text);
}

TEST_F(IniTest, ForThisNodePicksRecordOrGlobal)
{
    // With nothing loaded there is no record; afterwards 0 and an unknown NodeId both fall back to
    // the global record.
    EXPECT_EQ(HalcyraIniForThisNode(0), nullptr);
    _HALCYRA_INI_ST* g = Load("[Node]\nNodeId=0x11\n[Node]\nNodeId=0x21\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(HalcyraIniForThisNode(0), g);
    EXPECT_EQ(HalcyraIniForThisNode(0x21), g->Next->Next);
    EXPECT_EQ(HalcyraIniForThisNode(0x55), g);
}

// ---- register fields -----------------------------------------------------------------------

TEST_F(IniTest, DisplayPrefixSetsOnlyTheDisplayPairWithoutPrefixBoth)
{
    // The display. prefix fills only the display value and set pair, with the set mask equal to
    // the field mask 0x3FF; the primary and ppb pairs stay empty.
    _HALCYRA_INI_ST* g = Load("display.dclksel.dclksel=5\n");
    ASSERT_NE(g, nullptr);
    const _HALCYRA_INI_GROUP& d = g->Groups[11];
    EXPECT_EQ(d.DisplayValue, 5u);
    EXPECT_EQ(d.DisplaySet, 0x3FFu);
    EXPECT_EQ(d.PrimaryValue, 0u);
    EXPECT_EQ(d.PrimarySet, 0u);
    EXPECT_EQ(d.PpbSet, 0u);
    HalcyraIniFree(nullptr);

    // Without a prefix the field goes to both the primary and display pairs, but never to ppb.
    g = Load("dclksel.dclksel=7\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Groups[11].PrimaryValue, 7u);
    EXPECT_EQ(g->Groups[11].DisplayValue, 7u);
    EXPECT_EQ(g->Groups[11].PrimarySet, 0x3FFu);
    EXPECT_EQ(g->Groups[11].DisplaySet, 0x3FFu);
    EXPECT_EQ(g->Groups[11].PpbValue, 0u);
    EXPECT_EQ(g->Groups[11].PpbSet, 0u);
}

TEST_F(IniTest, FieldsShareTheirGroupWord)
{
    // orlorcmd=2 under mask 0x0C is 0x8, and mvprcmd=1 under 0x03 adds 0x1, giving 0x9 with set
    // mask 0x0F; YES under intseen's 0x100 gives 0x100; 0xABC under mrasmax's 0x00FFF000 is
    // 0xABC000. Reads shift each field back down.
    _HALCYRA_INI_ST* g = Load("primary.hbusctrl.orlorcmd=2\nprimary.hbusctrl.mvprcmd=1\nppb.hbusctrl.intseen=YES\n"
                              "primary.macctmng.mrasmax=0xABC\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Groups[8].PrimaryValue, 0x9u);
    EXPECT_EQ(g->Groups[8].PrimarySet, 0x0Fu);
    EXPECT_EQ(g->Groups[8].PpbValue, 0x100u);
    EXPECT_EQ(g->Groups[10].PrimaryValue, 0xABC000u);
    EXPECT_EQ(HalcyraIniReadTag(0, "primary.hbusctrl.orlorcmd", nullptr), 2u);
    EXPECT_EQ(HalcyraIniReadTag(0, "primary.macctmng.mrasmax", nullptr), 0xABCu);
    EXPECT_EQ(HalcyraIniReadTag(0, "hbusctrl.intseen", nullptr), 0x100u);   // the ppb value word
}

TEST_F(IniTest, ReadTagWithOutWordReplacesOnlyFieldsTheFileSet)
{
    // With an out-word ReadTag returns 1 and overwrites only the bits the file set: 0xFFFFFFF3 has
    // bits 2-3 clear and orlorcmd's 0x8 makes it 0xFFFFFFFB.
    ASSERT_NE(Load("primary.hbusctrl.orlorcmd=2\n"), nullptr);
    uint32_t word = 0xFFFFFFF3u;
    EXPECT_EQ(HalcyraIniReadTag(0, "primary.hbusctrl.orlorcmd", &word), 1u);
    EXPECT_EQ(word, 0xFFFFFFFBu);   // bits 2-3 now 10b
    word = 0x12345678u;
    // mvprcmd shares the group word but is not in its set mask, and the display pair was never
    // set, so both calls leave the word as it was.
    EXPECT_EQ(HalcyraIniReadTag(0, "primary.hbusctrl.mvprcmd", &word), 1u);
    EXPECT_EQ(word, 0x12345678u);   // not set by the file
    EXPECT_EQ(HalcyraIniReadTag(0, "display.hbusctrl.orlorcmd", &word), 1u);
    EXPECT_EQ(word, 0x12345678u);
}

TEST_F(IniTest, FieldValueIsShiftedButNotCutToItsField)
{
    // mvprcmd=7 is stored as 0x7 under mask 0x3, so bit 2 spills into orlorcmd's field and reads
    // back there as 1. display orlorcmd=5 becomes 0x14, whose bit 4 is still below intseen's
    // 0x100, so intseen reads 0.
    ASSERT_NE(Load("primary.hbusctrl.mvprcmd=7\nprimary.dclksel.dclksel=/not/a/number\n"
                   "display.hbusctrl.orlorcmd=5\n"), nullptr);
    EXPECT_EQ(HalcyraIniSt->Groups[8].PrimaryValue, 0x7u);
    EXPECT_EQ(HalcyraIniSt->Groups[8].PrimarySet, 0x3u);
    EXPECT_EQ(HalcyraIniReadTag(0, "primary.hbusctrl.mvprcmd", nullptr), 3u);
    EXPECT_EQ(HalcyraIniReadTag(0, "primary.hbusctrl.orlorcmd", nullptr), 1u);   // the bit above
    EXPECT_EQ(HalcyraIniSt->Groups[8].DisplayValue, 0x14u);                    // 5 << 2
    EXPECT_EQ(HalcyraIniReadTag(0, "display.hbusctrl.intseen", nullptr), 0u);
    // A text gives its pointer, stored whole and marked set.
    const char* text = std::strstr(HalcyraIniSt->Text, "/not/a/number");
    ASSERT_NE(text, nullptr);
    const uint32_t pointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text));
    EXPECT_EQ(HalcyraIniSt->Groups[11].PrimaryValue, pointer);
    EXPECT_EQ(HalcyraIniSt->Groups[11].PrimarySet, 0x3FFu);
    // The out-word takes only the bits under the set mask, so the stored text pointer arrives
    // clipped to 0x3FF.
    uint32_t word = 0;
    HalcyraIniReadTag(0, "primary.dclksel.dclksel", &word);
    EXPECT_EQ(word, pointer & 0x3FFu);
}

TEST_F(IniTest, PrefixHoldsUntilTheNextStoredValue)
{
    // A bare "display." line sets the prefix; comments and unknown lines do not use it up, so it
    // reaches the dclksel line.
    ASSERT_NE(Load("display.\n# comment\nunknown words\ndclksel.dclksel=9\ndhdelay.dhdelay=3\n"), nullptr);
    EXPECT_EQ(HalcyraIniReadTag(0, "display.dclksel.dclksel", nullptr), 9u);
    EXPECT_EQ(HalcyraIniReadTag(0, "primary.dclksel.dclksel", nullptr), 0u);
    EXPECT_EQ(HalcyraIniSt->Groups[11].PrimarySet, 0u);
    // Used by the first value: the next field goes to both pairs again.
    EXPECT_EQ(HalcyraIniReadTag(0, "primary.dhdelay.dhdelay", nullptr), 3u);
    EXPECT_EQ(HalcyraIniReadTag(0, "display.dhdelay.dhdelay", nullptr), 3u);
    HalcyraIniFree(nullptr);

    // A setting uses it up as well.
    ASSERT_NE(Load("ppb.\nVmSpeedLimit=30\ndclksel.dclksel=2\n"), nullptr);
    EXPECT_EQ(HalcyraIniSt->VmSpeedLimit, 30u);
    EXPECT_EQ(HalcyraIniSt->Groups[11].PpbSet, 0u);
    EXPECT_EQ(HalcyraIniSt->Groups[11].PrimaryValue, 2u);
    EXPECT_EQ(HalcyraIniSt->Groups[11].DisplayValue, 2u);
}

TEST_F(IniTest, WriteTagSetsWordsAndFields)
{
    // WriteTag changes the value word but not the set mask, so an out-word read afterwards leaves
    // the word untouched.
    ASSERT_NE(Load("[Node]\nNodeId=0x11\n"), nullptr);
    EXPECT_EQ(HalcyraIniWriteTag(0, "display.dclksel.dclksel", 1023), 1u);
    EXPECT_EQ(HalcyraIniReadTag(0, "display.dclksel.dclksel", nullptr), 1023u);
    EXPECT_EQ(HalcyraIniSt->Groups[11].DisplaySet, 0u);   // the set-mask is not changed
    uint32_t word = 0;
    HalcyraIniReadTag(0, "display.dclksel.dclksel", &word);
    EXPECT_EQ(word, 0u);
    // 0xFF shifted into orlorcmd's 0x0C mask keeps only 0x0C.
    EXPECT_EQ(HalcyraIniWriteTag(0, "primary.hbusctrl.orlorcmd", 0xFF), 1u);   // clipped to the field
    EXPECT_EQ(HalcyraIniSt->Groups[8].PrimaryValue, 0x0Cu);
    EXPECT_EQ(HalcyraIniWriteTag(0, "pci.hbusctrl.mvprcmd", 1), 1u);   // other prefixes: the ppb word
    EXPECT_EQ(HalcyraIniSt->Groups[8].PpbValue, 0x1u);
    // A nonzero NodeId writes that node's record and leaves the global record at 0.
    EXPECT_EQ(HalcyraIniWriteTag(0x11, "VmBusSpeed", 33), 1u);
    EXPECT_EQ(HalcyraIniSt->Next->VmBusSpeed, 33u);
    EXPECT_EQ(HalcyraIniSt->VmBusSpeed, 0u);
    EXPECT_EQ(HalcyraIniWriteTag(0, "NoSuchKey", 1), 0u);
    EXPECT_EQ(HalcyraIniWriteTag(0, nullptr, 1), 0u);
}

TEST_F(IniTest, AccessorsRefuseWhatIsNoSetting)
{
    // Before any load both accessors return 0.
    EXPECT_EQ(HalcyraIniReadTag(0, "VmSpeedLimit", nullptr), 0u);   // nothing loaded
    EXPECT_EQ(HalcyraIniWriteTag(0, "VmSpeedLimit", 3), 0u);
    ASSERT_NE(Load("VmSpeedLimit=30\n"), nullptr);
    // Every refused keyword returns 0 and leaves the out-word at 77: a null name, an unknown name,
    // a section header, a symbol, a conditional, a pci. field and a prefixed plain setting.
    uint32_t word = 77;
    EXPECT_EQ(HalcyraIniReadTag(0, nullptr, &word), 0u);
    EXPECT_EQ(HalcyraIniReadTag(0, "NoSuchKey", &word), 0u);
    EXPECT_EQ(HalcyraIniReadTag(0, "[Node]", &word), 0u);
    EXPECT_EQ(HalcyraIniReadTag(0, "IM_NONE", &word), 0u);
    EXPECT_EQ(HalcyraIniReadTag(0, "!if1", &word), 0u);
    EXPECT_EQ(HalcyraIniReadTag(0, "pci.dclksel.dclksel", &word), 0u);
    EXPECT_EQ(HalcyraIniReadTag(0, "display.VmSpeedLimit", &word), 0u);
    EXPECT_EQ(word, 77u);
    EXPECT_EQ(HalcyraIniReadTag(0, "VmSpeedLimit", &word), 1u);
    EXPECT_EQ(word, 30u);
}

// ---- conditionals --------------------------------------------------------------------------

class IniIntelHostTest : public IniTest {
protected:
    // The simulated host bridge is given its ids before the base SetUp is called; the next test
    // expects HostBridgeId 0x71808086, the device word above the vendor word.
    void SetUp() override
    {
        topology_.host.vendor = 0x8086;
        topology_.host.device = 0x7180;
        IniTest::SetUp();
    }
};

TEST_F(IniIntelHostTest, BlockForThisHostBridgeIsReadOthersSkipped)
{
    // !if440LX matches this host; !if430FX replaces it without nesting and does not match; !ENDif
    // closes. !if0 is skipped and !if1 replaces it, so LargestDmaBlock is read; !if430TX compares
    // 0x00008086 with 0x71808086 and is skipped; after !ENDif lines are read again.
    _HALCYRA_INI_ST* g = Load("!if440LX\nVmSpeedLimit=33\n!if430FX\nMaxVmDevicesAt33=3\n!ENDif\n"
                              "!if0\nDisplayBoardInfo=1\n!if1\nLargestDmaBlock=0x1000\n!if430TX\nIgnoreEnvVar=1\n"
                              "!ENDif\nAutoRescanIni=2\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(HostBridgeId, 0x71808086u);
    EXPECT_EQ(g->VmSpeedLimit, 33u);
    EXPECT_EQ(g->MaxVmDevicesAt33, 7u);
    EXPECT_EQ(g->DisplayBoardInfo, 0u);
    EXPECT_EQ(g->LargestDmaBlock, 0x1000u);
    EXPECT_EQ(g->IgnoreEnvVar, 0u);   // 430TX compares with 0x00008086
    EXPECT_EQ(g->AutoRescanIni, 2u);
}

TEST_F(IniTest, OtherHostSkipsIntelBlocksAndSkippedNodesAreNotMade)
{
    // On another host bridge the !if440LX block is skipped whole: its [Node] makes no record and
    // its "display." prefix never applies to the dclksel line after !ENDif.
    _HALCYRA_INI_ST* g = Load("!if440LX\n[Node]\nNodeId=0x11\ndisplay.\n!ENDif\ndclksel.dclksel=4\n[Node]\nNodeId=0x21\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(HostBridgeId, 0x06001AE0u);   // the simulated host bridge
    ASSERT_NE(g->Next, nullptr);
    EXPECT_EQ(g->Next->NodeId, 0x21u);
    EXPECT_EQ(g->Next->Next, nullptr);
    EXPECT_EQ(g->Groups[11].PrimaryValue, 4u);   // the skipped prefix does not linger
    EXPECT_EQ(g->Groups[11].DisplayValue, 4u);
}

// ---- echo ----------------------------------------------------------------------------------

TEST_F(IniTest, EchoPrintsRestOfLineOnTheConsole)
{
    // Echo prints the rest of the line with the leading blank dropped, inner blanks kept, the
    // comment cut off and a line end added.
    ASSERT_NE(Load("ApplicationMessaging=2\n@echo. Hello  World # not shown\n@echo.x\n"), nullptr);
    const std::vector<std::string> texts = ConsoleTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Hello  World\n");
    EXPECT_EQ(texts[1], "x\n");
    // The console's first record carries ApplicationMessaging's value 2 as its command.
    EXPECT_EQ(console_->Records()[0].command, 2);   // opened with the file's console setting
}

TEST_F(IniTest, QuietReadPrintsNoEcho)
{
    // WriteIni only writes the file; GetFile with 1 reads it without printing echo lines.
    WriteIni("ApplicationMessaging=2\n@echo. Hello\n");
    ASSERT_NE(HalcyraIniGetFile(1), nullptr);
    for (const std::string& t : ConsoleTexts())
        EXPECT_EQ(t.find("Hello"), std::string::npos);
}

TEST_F(IniTest, EchoWithoutConsoleSettingStaysSilent)
{
    // Without an ApplicationMessaging line in the file, echo opens no console connection.
    ASSERT_NE(Load("@echo. Hello\n"), nullptr);
    EXPECT_EQ(console_->Connections(), 0);
}

// ---- connection rings ----------------------------------------------------------------------

const char kTwoBoards[] = "[Node]\nNodeId=0x11\nDeviceNbr=0x000d04\nGrabPortConnection=0x000d04,0x000e04\n"
                          "VmPortConnection=0\nVmExternalDeviceId=5,0x22,7\n"
                          "[Node]\nNodeId=0x12\nDeviceNbr=0x000e04\nGrabPortConnection=0x000d04,0x000e04\n";

// After linking, each member's GrabPortConnection holds the address of the next member's record,
// so in a ring of two each points at the other.
TEST_F(IniTest, SameListOnBothDevicesLinksOneRing)
{
    _HALCYRA_INI_ST* g = Load(kTwoBoards);
    ASSERT_NE(g, nullptr);
    _HALCYRA_INI_ST* a = g->Next;
    _HALCYRA_INI_ST* b = a->Next;
    EXPECT_EQ(a->GrabPortConnection, reinterpret_cast<uintptr_t>(b));
    EXPECT_EQ(b->GrabPortConnection, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(a->VmPortConnection, 0u);
    // Partners are the NodeIds of the following members in ring order, then the member's own
    // NodeId, then 0; the VM external device list is copied as bytes and ended by 0.
    EXPECT_EQ(std::vector<uint8_t>(a->GrabPartners, a->GrabPartners + 3), (std::vector<uint8_t>{0x12, 0x11, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b->GrabPartners, b->GrabPartners + 3), (std::vector<uint8_t>{0x11, 0x12, 0}));
    EXPECT_EQ(std::vector<uint8_t>(a->VmExternalDevices, a->VmExternalDevices + 4),
              (std::vector<uint8_t>{5, 0x22, 7, 0}));
}

TEST_F(IniTest, IteratorsWalkTheRing)
{
    // From the global record the iterator first finds the record of device 0x000d04, returns its
    // NodeId and leaves the cursor there; it then follows the ring until it comes back, returns 0
    // and clears the cursor.
    ASSERT_NE(Load(kTwoBoards), nullptr);
    _HALCYRA_INI_ST* cursor = HalcyraIniSt;
    EXPECT_EQ(HalcyraIniGrabLink(&cursor, 0x000d04), 0x11u);
    EXPECT_EQ(cursor, HalcyraIniSt->Next);
    EXPECT_EQ(HalcyraIniGrabLink(&cursor, 0x000d04), 0x12u);
    EXPECT_EQ(HalcyraIniGrabLink(&cursor, 0x000d04), 0u);
    EXPECT_EQ(cursor, nullptr);
    // A cleared cursor and a null cursor pointer both give 0.
    EXPECT_EQ(HalcyraIniGrabLink(&cursor, 0x000d04), 0u);
    EXPECT_EQ(HalcyraIniGrabLink(nullptr, 0x000d04), 0u);

    cursor = HalcyraIniSt;
    // Ring word 0x30 walks the same ring as the grab iterator; starting from device 0x000e04 gives
    // 0x12 first.
    EXPECT_EQ(HalcyraIniLink(&cursor, 0x000e04, 0x30), 0x12u);
    EXPECT_EQ(HalcyraIniLink(&cursor, 0x000e04, 0x30), 0x11u);
    EXPECT_EQ(HalcyraIniLink(&cursor, 0x000e04, 0x30), 0u);

    cursor = HalcyraIniSt;   // no VM ring
    // An empty VM ring and an unknown device both give 0 at once and clear the cursor.
    EXPECT_EQ(HalcyraIniVmLink(&cursor, 0x000d04), 0u);
    EXPECT_EQ(cursor, nullptr);
    cursor = HalcyraIniSt;   // no such device
    EXPECT_EQ(HalcyraIniScanHurlerLink(&cursor, 0x123456), 0u);
    EXPECT_EQ(cursor, nullptr);
    cursor = HalcyraIniSt;
    // 0x38 is not a ring word, so nothing is walked.
    EXPECT_EQ(HalcyraIniLink(&cursor, 0x000d04, 0x38), 0u);   // not a ring word
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(IniTest, ThreeBoardRingAndUnlistedPartner)
{
    // Only the first node lists the ring; the others list just themselves. Its partners come in
    // ring order after it, 0x13 then 0x12, then its own 0x11; node 0x21 lists nothing and gets no
    // ring.
    _HALCYRA_INI_ST* g = Load("[Node]\nNodeId=0x11\nDeviceNbr=0x10\nVmPortConnection=0x10,0x20,0x30\n"
                              "[Node]\nNodeId=0x12\nDeviceNbr=0x20\nVmPortConnection=0x20\n"
                              "[Node]\nNodeId=0x13\nDeviceNbr=0x30\nVmPortConnection=0x30\n"
                              "[Node]\nNodeId=0x21\nDeviceNbr=0x40\n");
    ASSERT_NE(g, nullptr);
    _HALCYRA_INI_ST* a = g->Next;
    std::vector<uint8_t> partners(a->VmPartners, a->VmPartners + 4);
    EXPECT_EQ(partners, (std::vector<uint8_t>{0x13, 0x12, 0x11, 0}));
    const _HALCYRA_INI_ST* lone = a->Next->Next->Next;
    EXPECT_EQ(lone->VmPortConnection, 0u);
    EXPECT_EQ(lone->VmPartners[0], 0u);
}

TEST_F(IniTest, ZeroAfterPartnersOnlyEndsTheList)
{
    // The 0 ends the first list, so 0x30 is never linked, and node 0x13's own 0 gives it no ring.
    _HALCYRA_INI_ST* g = Load("[Node]\nNodeId=0x11\nDeviceNbr=0x10\nGrabPortConnection=0x20,0,0x30\n"
                              "[Node]\nNodeId=0x12\nDeviceNbr=0x20\nGrabPortConnection=0x20\n"
                              "[Node]\nNodeId=0x13\nDeviceNbr=0x30\nGrabPortConnection=0\n");
    ASSERT_NE(g, nullptr);
    _HALCYRA_INI_ST* a = g->Next;
    EXPECT_EQ(a->GrabPortConnection, reinterpret_cast<uintptr_t>(a->Next));
    EXPECT_EQ(a->Next->GrabPortConnection, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(a->Next->Next->GrabPortConnection, 0u);
}

TEST_F(IniTest, PartnerArraysAreBounded)
{
    // Seventeen nodes each list all seventeen devices and twenty external ids, more than the
    // arrays hold, so the test checks the writes stop at each array's end.
    std::string text;
    std::string list, ids;
    for (int i = 1; i <= 17; ++i)
        list += (i > 1 ? "," : "") + std::to_string(0x100 * i);
    for (int i = 1; i <= 20; ++i)
        ids += (i > 1 ? "," : "") + std::to_string(i);
    for (int i = 1; i <= 17; ++i)
        text += "[Node]\nNodeId=" + std::to_string(i) + "\nDeviceNbr=" + std::to_string(0x100 * i) +
                "\nGrabPortConnection=" + list + "\nVmExternalDeviceId=" + ids + "\n";
    _HALCYRA_INI_ST* g = Load(text);
    ASSERT_NE(g, nullptr);
    const _HALCYRA_INI_ST* a = g->Next;
    EXPECT_EQ(a->GrabPartners[15], 1u);   // fifteen partners, then the own NodeId
    EXPECT_EQ(a->VmPartners[0], 0u);       // the next array untouched
    EXPECT_EQ(a->VmExternalDevices[0], 1u);
    EXPECT_EQ(a->VmExternalDevices[15], 16u);   // the first sixteen numbers
    EXPECT_EQ(a->ScanHurlerPartners[0], 0u);    // the next array untouched
}

// Walks a ring until the iterator gives 0, at most `limit` steps; the NodeIds met.
std::vector<uint32_t> Walk(_HALCYRA_INI_ST* cursor, uint32_t deviceNbr, size_t limit = 64)
{
    // The limit stops the walk of a ring that never gives 0.
    std::vector<uint32_t> ids;
    for (uint32_t id; ids.size() < limit && (id = HalcyraIniGrabLink(&cursor, deviceNbr)) != 0;)
        ids.push_back(id);
    return ids;
}

// The next check walks toward 0x000f04, which no node has, so from a member the walk gives
// nothing.
TEST_F(IniTest, WalkThatCannotCloseEndsAtOnce)
{
    ASSERT_NE(Load(kTwoBoards), nullptr);
    _HALCYRA_INI_ST* a = HalcyraIniSt->Next;
    _HALCYRA_INI_ST* b = a->Next;
    // A device that is not in the ring: the walk from a member would never meet it.
    EXPECT_EQ(Walk(a, 0x000f04), std::vector<uint32_t>{});
    // A member linked to itself: the ring no longer leads back to the first board.
    ASSERT_EQ(HalcyraIniWriteTag(0x12, "GrabPortConnection", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b))), 1u);
    EXPECT_EQ(Walk(HalcyraIniSt, 0x000d04), std::vector<uint32_t>{0x11});
    EXPECT_EQ(Walk(b, 0x000e04), std::vector<uint32_t>{});   // closes on itself
    // The intact ring still walks whole.
    ASSERT_EQ(HalcyraIniWriteTag(0x12, "GrabPortConnection", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a))), 1u);
    EXPECT_EQ(Walk(HalcyraIniSt, 0x000d04), (std::vector<uint32_t>{0x11, 0x12}));
}

// A node without DeviceNbr (device 0, the global record's) that lists a board: it joins
// no ring, the board's own list still links its ring, and every walk ends.
TEST_F(IniTest, ANodeWithoutDeviceNumberJoinsNoRingAndEveryWalkEnds)
{
    // The first node has no DeviceNbr and so device 0, the same as the global record.
    ASSERT_NE(Load("[Node]\nNodeId=0x21\nGrabPortConnection=0x100\n"
                   "[Node]\nNodeId=0x11\nDeviceNbr=0x100\nGrabPortConnection=0x100,0x200\n"
                   "[Node]\nNodeId=0x12\nDeviceNbr=0x200\nGrabPortConnection=0x200\n"),
              nullptr);
    _HALCYRA_INI_ST* z = HalcyraIniSt->Next;
    _HALCYRA_INI_ST* a = z->Next;
    EXPECT_EQ(z->GrabPortConnection, 0u);
    EXPECT_EQ(z->GrabPartners[0], 0u);
    // Starting from the device's own record the walk begins with the next member; starting from
    // the global record it first finds the device itself.
    EXPECT_EQ(Walk(a, 0x100), std::vector<uint32_t>{0x12});
    EXPECT_EQ(Walk(HalcyraIniSt, 0x100), (std::vector<uint32_t>{0x11, 0x12}));
    EXPECT_EQ(std::vector<uint8_t>(a->GrabPartners, a->GrabPartners + 3), (std::vector<uint8_t>{0x12, 0x11, 0}));
    // Device 0 is never a ring member, so walks for it end at once from z or the global record.
    EXPECT_EQ(Walk(z, 0), std::vector<uint32_t>{});
    EXPECT_EQ(Walk(HalcyraIniSt, 0), std::vector<uint32_t>{});
}

// Linking follows each link of a ring about once however large the ring: 50,000 nodes in
// rings of 255 take about as many link steps as in pairs, and every member still gets the
// fifteen members after it, as the iterator walks them, for its partners.
TEST_F(IniTest, LinkStepsGrowWithTheNodesNotWithTheRingSize)
{
    // NodeIds cycle 1 to 250 so each fits the partner bytes; device numbers run from 0x1000
    // upward.
    constexpr int kNodes = 50000;
    const auto steps = [&](int ring) {
        std::string t;
        t.reserve(static_cast<size_t>(kNodes) * 48);
        for (int i = 0; i < kNodes; ++i) {
            t += "[Node]\nNodeId=" + std::to_string(i % 250 + 1) + "\nDeviceNbr=" + std::to_string(0x1000 + i) + "\n";
            t += "GrabPortConnection=";
            // Only each ring's first member lists the ring; the others list only themselves. The
            // last ring has 50,000 mod 255 = 20 members.
            if (i % ring != 0) {
                t += std::to_string(0x1000 + i) + "\n";   // linked by the ring's first member
                continue;
            }
            for (int k = i; k < std::min(i + ring, kNodes); ++k)
                t += (k > i ? "," : "") + std::to_string(0x1000 + k);
            t += "\n";
        }
        // The step counter keeps running across loads, so unloading and taking the difference
        // counts the link steps of this load only.
        HalcyraIniFree(nullptr);
        const uint64_t before = HalcyraIniLinkSteps();
        EXPECT_NE(Load(t), nullptr);
        return HalcyraIniLinkSteps() - before;
    };
    const uint64_t pairs = steps(2);
    const uint64_t rings = steps(255);
    // Pairs may take at most two steps per node, and rings of 255 at most ten percent more than
    // pairs.
    EXPECT_LE(pairs, 2u * kNodes);
    EXPECT_LE(rings, pairs + pairs / 10) << "pairs: " << pairs << " rings of 255: " << rings;

    _HALCYRA_INI_ST* r = HalcyraIniSt->Next;
    for (int i = 0; i < 300; ++i, r = r->Next) {
        // Checks the first member, one inside the ring, the ring's last (254) and the next ring's
        // first (255); member 254 must end its partners with NodeId 254 % 250 + 1 = 5.
        if (i != 0 && i != 7 && i != 254 && i != 255)
            continue;
        const std::vector<uint32_t> walked = Walk(r, r->DeviceNbr, 15);
        ASSERT_EQ(walked.size(), 15u) << i;
        for (size_t k = 0; k < walked.size(); ++k)
            EXPECT_EQ(r->GrabPartners[k], static_cast<uint8_t>(walked[k])) << i << " partner " << k;
        EXPECT_EQ(r->GrabPartners[15], static_cast<uint8_t>(i % 250 + 1)) << i;
    }
}

TEST_F(IniTest, FiftyThousandNodeSectionsAreReadAndLinked)
{
    constexpr int kNodes = 50000;
    std::string text;
    text.reserve(kNodes * 80);
    for (int i = 0; i < kNodes; ++i) {
        // i & ~1 is the even index of i's pair, so i = 5 lists devices 0x1004 and 0x1005.
        const int pair = i & ~1;
        text += "[Node]\nNodeId=" + std::to_string(i + 1) + "\nDeviceNbr=" + std::to_string(0x1000 + i) +
                "\nGrabPortConnection=" + std::to_string(0x1000 + pair) + "," + std::to_string(0x1001 + pair) + "\n";
    }
    _HALCYRA_INI_ST* g = Load(text);
    ASSERT_NE(g, nullptr);
    std::vector<_HALCYRA_INI_ST*> records;
    for (_HALCYRA_INI_ST* r = g->Next; r != nullptr; r = r->Next)
        records.push_back(r);
    ASSERT_EQ(records.size(), static_cast<size_t>(kNodes));
    for (int i : {0, 1, 24998, 24999, kNodes - 2, kNodes - 1}) {
        const _HALCYRA_INI_ST* r = records[i];
        const _HALCYRA_INI_ST* partner = records[i ^ 1];
        EXPECT_EQ(r->NodeId, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(r->DeviceNbr, static_cast<uint32_t>(0x1000 + i));
        EXPECT_EQ(r->GrabPortConnection, reinterpret_cast<uintptr_t>(partner)) << i;
        // NodeIds past 255 keep only their low byte: for i = 24999 the partner NodeId 24999 is
        // stored as 167.
        EXPECT_EQ(r->GrabPartners[0], static_cast<uint8_t>(i ^ 1) + 1) << i;
        EXPECT_EQ(r->GrabPartners[1], static_cast<uint8_t>(i + 1)) << i;
        EXPECT_EQ(r->GrabPartners[2], 0u) << i;
    }
    // NodeId 50000 is the last node's and only appears once, so the lookup must reach the end of
    // the chain.
    EXPECT_EQ(HalcyraIniForThisNode(kNodes), records.back());
    _HALCYRA_INI_ST* cursor = HalcyraIniSt;
    // The last device's record comes first, then its pair partner, then 0.
    EXPECT_EQ(HalcyraIniGrabLink(&cursor, 0x1000 + kNodes - 1), static_cast<uint32_t>(kNodes));
    EXPECT_EQ(HalcyraIniGrabLink(&cursor, 0x1000 + kNodes - 1), static_cast<uint32_t>(kNodes - 1));
    EXPECT_EQ(HalcyraIniGrabLink(&cursor, 0x1000 + kNodes - 1), 0u);
}

// Linking grows with the number of sections, not with its square: five times as many
// sections take about five times as many link steps (a search of the chain per link would
// take twenty-five times as many).  The time it takes is the readers benchmark's.
TEST_F(IniTest, LinkStepsGrowLinearlyWithTheNodeSections)
{
    const auto text = [](int nodes) {
        std::string t;
        t.reserve(static_cast<size_t>(nodes) * 80);
        for (int i = 0; i < nodes; ++i) {
            const int pair = i & ~1;
            t += "[Node]\nNodeId=" + std::to_string(i + 1) + "\nDeviceNbr=" + std::to_string(0x1000 + i) +
                 "\nGrabPortConnection=" + std::to_string(0x1000 + pair) + "," + std::to_string(0x1001 + pair) + "\n";
        }
        return t;
    };
    const auto steps = [&](int nodes) {
        // The file is written, unloaded and then read by GetFile, so each count covers one full
        // read of that text.
        WriteIni(text(nodes));
        HalcyraIniFree(nullptr);
        const uint64_t before = HalcyraIniLinkSteps();
        EXPECT_NE(HalcyraIniGetFile(0), nullptr);
        return HalcyraIniLinkSteps() - before;
    };
    const uint64_t small = steps(3000);
    const uint64_t large = steps(15000);
    // At least one step per section shows every section was linked; five times the sections may
    // take at most six times the steps.
    EXPECT_GE(small, 3000u) << "every section is linked";
    EXPECT_LE(large, 6 * small) << "3000 sections: " << small << " steps, 15000 sections: " << large;
}

// ---- freeing -------------------------------------------------------------------------------

TEST_F(IniTest, FreeUnloadsEverything)
{
    // Unloading clears HalcyraIniSt and HostBridgeId; reads and lookups then find nothing until
    // GetFile reads the file again.
    ASSERT_NE(Load(kTwoBoards), nullptr);
    EXPECT_NE(HostBridgeId, 0u);
    HalcyraIniFree(nullptr);
    EXPECT_EQ(HalcyraIniSt, nullptr);
    EXPECT_EQ(HostBridgeId, 0u);
    EXPECT_EQ(HalcyraIniReadTag(0x11, "NodeId", nullptr), 0u);
    EXPECT_EQ(HalcyraIniForThisNode(0x11), nullptr);
    ASSERT_NE(HalcyraIniGetFile(0), nullptr);   // the next call reads again
    EXPECT_EQ(HalcyraIniReadTag(0x12, "NodeId", nullptr), 0x12u);
}

TEST_F(IniTest, FreeFromANodeRecordCutsTheChain)
{
    // Freeing from the 0x21 record drops it and the 0x31 record after it and ends the chain at
    // node 0x11, so 0x31 falls back to the global record.
    _HALCYRA_INI_ST* g = Load("[Node]\nNodeId=0x11\n[Node]\nNodeId=0x21\n[Node]\nNodeId=0x31\n");
    ASSERT_NE(g, nullptr);
    HalcyraIniFree(g->Next->Next);
    EXPECT_EQ(HalcyraIniSt, g);
    EXPECT_EQ(g->Next->Next, nullptr);
    EXPECT_EQ(HalcyraIniForThisNode(0x31), g);
}

// ---- environment ---------------------------------------------------------------------------

TEST_F(IniTest, GetEnvFallsBackToIniTexts)
{
    // Set environment variables win; unset ones fall back to the ini text, the node's own text for
    // its NodeId, and a number setting comes back as decimal text; a name neither place has gives
    // null.
    unsetenv("DCFPATH");
    unsetenv("COFFLOADOPTION");
    setenv("VCFPATH", "/env/vcf", 1);
    ASSERT_NE(Load("DcfPath=/ini/dcf\nVcfPath=/ini/vcf\nCoffLoadOption=3\n[Node]\nNodeId=0x11\nDcfPath=/node\n"), nullptr);
    EXPECT_STREQ(im_getenv(0, "DCFPATH"), "/ini/dcf");
    EXPECT_STREQ(im_getenv(0x11, "DCFPATH"), "/node");
    EXPECT_STREQ(im_getenv(0, "VCFPATH"), "/env/vcf");
    EXPECT_STREQ(im_getenv(0, "COFFLOADOPTION"), "3");
    EXPECT_EQ(im_getenv(0, "TIFPATH"), nullptr);
    unsetenv("VCFPATH");
}

TEST_F(IniTest, IgnoreEnvVarAsksTheIniFirst)
{
    // With IgnoreEnvVar set the ini text comes first and the environment only when the ini has
    // none; once unloaded only the environment is asked.
    setenv("VCFPATH", "/env/vcf", 1);
    setenv("JPGPATH", "/env/jpg", 1);
    ASSERT_NE(Load("IgnoreEnvVar=YES\nVcfPath=/ini/vcf\n"), nullptr);
    EXPECT_STREQ(im_getenv(0, "VCFPATH"), "/ini/vcf");
    EXPECT_STREQ(im_getenv(0, "JPGPATH"), "/env/jpg");
    HalcyraIniFree(nullptr);
    EXPECT_STREQ(im_getenv(0, "VCFPATH"), "/env/vcf");   // nothing loaded: environment only
    unsetenv("VCFPATH");
    unsetenv("JPGPATH");
}

// ---- "pci." lines --------------------------------------------------------------------------

class IniPciTest : public IniTest {
protected:
    void SetUp() override
    {
        // Two simulated boards with default specs are set up before the base SetUp is called.
        topology_.boards.assign(2, boardsim::BoardSpec{});
        IniTest::SetUp();
    }
    // Bus and device number of a board's PrimaryOrlo function, the pair the pci. list lines print.
    static std::pair<int, int> Location(int board)
    {
        uint8_t bus = 0, device = 0, function = 0;
        boardsim::BoardSim::instance().functionLocation(board, boardsim::BoardFunction::PrimaryOrlo, &bus, &device,
                                                        &function);
        return {bus, device};
    }
};

TEST_F(IniPciTest, WriteAndMaskedWriteReachEveryDeviceWithThatId)
{
    auto& sim = boardsim::BoardSim::instance();
    // The dword at 0x0C is read first so the masked write can be shown to keep every bit outside
    // 0xFF00.
    const uint32_t before = sim.functionConfig(0, boardsim::BoardFunction::PrimaryOrlo, 0x0C);
    // The first line writes 0x20 under mask 0xFF00, which the test expects as 0x2000 in the dword
    // at 0x0C; the second has no mask and writes 0x1FF, of which the register's low byte keeps
    // 0xFF.
    ASSERT_NE(Load("pci.0x3E911F3A.0x0D.0xFF00=0x20\npci.0x3E911F3A.0x3C=0x1FF\n"), nullptr);
    for (int board = 0; board < 2; ++board) {
        const uint32_t latency = sim.functionConfig(board, boardsim::BoardFunction::PrimaryOrlo, 0x0C);
        EXPECT_EQ(latency & 0xFF00u, 0x2000u) << board;
        EXPECT_EQ(latency & 0xFFFF00FFu, before & 0xFFFF00FFu) << board;   // other bits kept
        EXPECT_EQ(sim.functionConfig(board, boardsim::BoardFunction::PrimaryOrlo, 0x3C) & 0xFF, 0xFFu) << board;
    }
}

TEST_F(IniPciTest, ReadAndListLinesPrintOnTheConsole)
{
    // A bare id lists each matching device with its bus and device number; a register 0x01 read
    // prints Register(0x00), the whole word. Both print once per board, in lower-case hex.
    ASSERT_NE(Load("ApplicationMessaging=2\npci.0x3E911F3A\npci.0x3E911F3A.0x01\n"), nullptr);
    const auto [bus0, dev0] = Location(0);
    const auto [bus1, dev1] = Location(1);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "DeviceId=0x3e91  VendorId=0x1f3a  Bus=0x%02x  DeviceNb=0x%02x\n"
                  "DeviceId=0x3e91  VendorId=0x1f3a  Bus=0x%02x  DeviceNb=0x%02x\n"
                  "DeviceId=0x3e91  VendorId=0x1f3a  Register(0x00)=0x3e911f3a\n"
                  "DeviceId=0x3e91  VendorId=0x1f3a  Register(0x00)=0x3e911f3a\n",
                  bus0, dev0, bus1, dev1);
    EXPECT_NE(ConsoleOutput().find(expected), std::string::npos) << ConsoleOutput();
}

TEST_F(IniPciTest, SkippedPciLineIsNotRun)
{
    auto& sim = boardsim::BoardSim::instance();
    const uint32_t before = sim.functionConfig(0, boardsim::BoardFunction::PrimaryOrlo, 0x3C);
    // A pci. line inside a skipped block is not run, so the register keeps its value.
    ASSERT_NE(Load("!if440LX\npci.0x3E911F3A.0x3C=0x1FF\n!ENDif\n"), nullptr);
    EXPECT_EQ(sim.functionConfig(0, boardsim::BoardFunction::PrimaryOrlo, 0x3C), before);
}

TEST_F(IniPciTest, AccessPciConfigFormsDirectly)
{
    auto& sim = boardsim::BoardSim::instance();
    // AccessPciConfig takes the line without its "pci." prefix: value 5 lands in the low nibble
    // under mask 0x0F, and a zero mask writes nothing.
    AccessPciConfig("0x3E911F3A.0x3C.0x0F=5");
    EXPECT_EQ(sim.functionConfig(1, boardsim::BoardFunction::PrimaryOrlo, 0x3C) & 0x0F, 5u);
    AccessPciConfig("0x3E911F3A.0x3C.0x0=9");   // empty mask: nothing changes
    EXPECT_EQ(sim.functionConfig(1, boardsim::BoardFunction::PrimaryOrlo, 0x3C) & 0x0F, 5u);
    // A value that fits its field is placed whole; one wider than the field writes nothing.
    const uint32_t before = sim.functionConfig(1, boardsim::BoardFunction::PrimaryOrlo, 0x3C);
    // 0x1A does not fit the four bits of 0xF0, so nothing is written; 0xA fits and is placed as
    // 0xA0.
    AccessPciConfig("0x3E911F3A.0x3C.0xF0=0x1A");
    EXPECT_EQ(sim.functionConfig(1, boardsim::BoardFunction::PrimaryOrlo, 0x3C), before);
    AccessPciConfig("0x3E911F3A.0x3C.0xF0=0xA");
    EXPECT_EQ(sim.functionConfig(1, boardsim::BoardFunction::PrimaryOrlo, 0x3C), (before & ~0xF0u) | 0xA0u);
    // Malformed text, an id no device has and a null pointer must simply return; nothing is
    // checked after them.
    AccessPciConfig("junk");
    AccessPciConfig("0x12345678.0x3C=1");   // no such device
    AccessPciConfig(nullptr);
}

}  // namespace
