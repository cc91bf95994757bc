// Every save of the library keeps the file it replaces whole until the new one is
// complete, its mode, its links and its other names, through hlclib.h and libhlclib.so:
// buffers (raw and TIFF), cameras, JPEG objects and pattern models on a board with its
// own processor, and the ini file's rewrite.
#include "hlclib.h"
#include "hlclib_board.h"
#include "libsandbox.h"
#include "processornode.h"

#include "../platform/fileguard/savecases.h"
#include "../src/cbinding/jpegstream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each value is one test parameter and indexes kNames, so the two must stay in the same order;
// kSavers counts the savers and sizes the table and the parameter range.
enum Saver : size_t { kBufRaw, kBufTiff, kCam, kJpeg, kPat, kIni, kSavers };

const char* const kNames[kSavers] = {"imBufSaveRaw", "imBufSaveTiff", "imCamSave", "imJpegSave", "imPatSave",
                                     "IniRewrite"};

// A pattern model of the sized magic, 1000 bytes.
std::vector<uint8_t> Model()
{
    // A 1000-byte model: every byte first gets i * 7 + 3, then the first ten bytes are overwritten
    // with the header below.
    std::vector<uint8_t> m(1000);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint32_t magic = 0x2CC1701Eu, total = 1000;
    // The header is written in host byte order: the magic in bytes 0 to 3, 1 and 0 in bytes 4 and
    // 5, and the total of 1000 in bytes 6 to 9.
    std::memcpy(m.data(), &magic, 4);
    m[4] = 1;
    m[5] = 0;
    std::memcpy(m.data() + 6, &total, 4);
    return m;
}

class LibSaves : public savecases::SaveCases<processornode::ProcessorBoardTest> {
protected:
    void SetUp() override
    {
        ProcessorBoardTest::SetUp();
        // Every saver except JPEG and pattern reconfigures the board as a grab module after the
        // base set-up.
        if (HasFatalFailure()) return;
        // Only JPEG objects and pattern models need the board's processor.
        if (GetParam() != kJpeg && GetParam() != kPat)
            boardsim::BoardSim::instance().configure(libsandbox::GrabModuleBoard());
        // The ini case opens no device, so device_ stays 0 and TearDown frees nothing.
        if (GetParam() == kIni) return;
        device_ = Open();
        ASSERT_NE(device_, 0u) << libsandbox::LastText();
        // Clears any error the open left, so the save's own outcome is what a test sees.
        imAppGetError(1, nullptr);
        switch (GetParam()) {
        case kBufRaw:
        case kBufTiff: {
            // A 16 x 8 byte buffer holding 0 to 127, so a saved file has known, non-zero contents.
            ASSERT_NE(imBufAlloc2d(device_, 16, 8, IM_UBYTE, IM_LOC_BOARD, &object_), 0u) << libsandbox::LastText();
            std::vector<uint8_t> pixels(16 * 8);
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
            ASSERT_EQ(imBufPut(device_, object_, pixels.data()), 0) << libsandbox::LastText();
            break;
        }
        case kCam:
            ASSERT_NE(imCamAlloc(device_, QSRF_CAMERA_FILE, 1, &object_), 0u) << libsandbox::LastText();
            break;
        case kJpeg: {
            const std::vector<uint8_t> file = jpegstream::Write(jpegstream::Stream{});
            box_.write("in.jpg", std::string(file.begin(), file.end()));
            ASSERT_NE(imJpegRestore(device_, box_.path("in.jpg").c_str(), &object_), 0u) << libsandbox::LastText();
            break;
        }
        case kPat: {
            const std::vector<uint8_t> model = Model();
            box_.write("in.pat", std::string(model.begin(), model.end()));
            ASSERT_EQ(imPatRestore(device_, box_.path("in.pat").c_str(), &object_), 0) << libsandbox::LastText();
            break;
        }
        default: break;
        }
    }
    void TearDown() override
    {
        // Only the device is freed; the object made in SetUp is not freed on its own.
        if (device_) {
            EXPECT_EQ(imDevFree(device_), 0);
        }
        ProcessorBoardTest::TearDown();
    }

    std::string Name() const override { return kNames[GetParam()]; }
    std::string FileName() const override
    {
        switch (GetParam()) {
        case kBufTiff: return "saved.tif";
        case kCam: return "saved.dcf";
        case kJpeg: return "saved.jpg";
        case kPat: return "saved.pat";
        case kIni: return "halcyra.ini";
        default: return "saved.raw";
        }
    }
    std::string Old() const override
    {
        // The ini rewrite replaces the one-board ini text, so the old file is something the
        // library can read.
        return GetParam() == kIni ? libsandbox::kOneBoard : SaveCases::Old();
    }
    // The ini rewrite only replaces an existing file; every other saver also makes files that did
    // not exist.
    bool MakesNewFiles() const override { return GetParam() != kIni; }
    // A camera file's fourth line is the time of the save.
    std::string Comparable(const std::string& contents) const override
    {
        if (GetParam() != kCam) return contents;
        size_t line = 0;
        // Each pass moves line past the next newline: for "a\nb\nc\nT\nr" line ends at 6, end at
        // 7, and the result is "a\nb\nc\n\nr", with the time text dropped.
        for (int i = 0; i < 3 && line != std::string::npos; ++i) line = contents.find('\n', line) + 1;
        const size_t end = contents.find('\n', line);
        // If line ends at 0 or no newline follows it, the contents come back whole.
        return line == 0 || end == std::string::npos ? contents : contents.substr(0, line) + contents.substr(end);
    }
    bool Save(const std::string& path) override
    {
        switch (GetParam()) {
        case kBufRaw: return imBufSave(device_, path.c_str(), IM_FILE_RAW, object_) == 0;
        case kBufTiff: return imBufSave(device_, path.c_str(), IM_FILE_TIFF, object_) == 0;
        case kCam: return imCamSave(device_, path.c_str(), object_) == 0;
        case kJpeg: return imJpegSave(device_, path.c_str(), object_) == 0;
        case kPat: return imPatSave(device_, path.c_str(), object_) == 0;
        default: break;
        }
        // The ini file in the folder the search is pointed at.
        const std::string folder = path.substr(0, path.rfind('/'));
        setenv("HLCINIPATH", folder.c_str(), 1);
        // HalcyraIniFree is called on both sides of the rewrite, so the set-node call starts from
        // the pointed folder.
        HalcyraIniFree(nullptr);
        const bool rewritten = HalcyraIniSetNode() != nullptr;
        HalcyraIniFree(nullptr);
        // Points the search back at the sandbox root and clears the error, so later opens read the
        // sandbox's ini.
        setenv("HLCINIPATH", box_.root().c_str(), 1);
        imAppGetError(1, nullptr);
        return rewritten;
    }

    uint32_t device_ = 0;
    uint32_t object_ = 0;
};

SAVE_CASES(LibSaves)

INSTANTIATE_TEST_SUITE_P(Saves, LibSaves, ::testing::Range(size_t(0), size_t(kSavers)),
                         [](const auto& info) { return std::string(kNames[info.param]); });

}  // namespace
