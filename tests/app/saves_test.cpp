// Every save of the program keeps the file it replaces whole until the new one is
// complete, its mode, its links and its other names: projects, float maps, images of
// every format, settings, notes and surface exports.
#include "gui_main.h"
#include "Floatimage.h"
#include "Mditextchild.h"
#include "Phaseshiftmoire.h"
#include "Surfacewriter.h"
#include "orbfiles.h"
#include "registry.h"

#include "../platform/fileguard/savecases.h"
#include "smallfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One row of the save cases: the name the case is reported under, the save to run on a path, the
// text already at that path before the save, and the mode a newly created file is expected to get.
struct Saver {
    const char* name;
    std::function<void(const std::string& path)> save;   // throws, or fails the test, when it fails
    std::string old = "old contents that the save replaces\n";
    mode_t newMode = 0666;
};

// Writes an 8 x 4 image whose 32 pixels hold 1 to 32, so no pixel is zero. A failed save throws
// with the library's message, which Save below turns into false.
void SaveImage(const std::string& path, orbfile::Format format)
{
    orbfile::Image img;
    img.width = 8;
    img.height = 4;
    img.pixels.resize(32);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i + 1);
    orbfile::Error err;
    if (!orbfile::save(path, format, img, err)) throw std::runtime_error(err.message);
}

// The table is a function-local static, so it is built once on first use. The suite instantiation
// reads its size and names, and GetParam indexes it, so each row becomes exactly one case.
const std::vector<Saver>& Savers()
{
    static const std::vector<Saver> savers = {
        {"project", SaveSmallProject},
        {"floatmap", [](const std::string& p) { TFloatImage(nullptr, 2, 3).SaveToFile(p); }},
        {"imageRaw", [](const std::string& p) { SaveImage(p, orbfile::Format::Raw); }},
        {"imageOwn", [](const std::string& p) { SaveImage(p, orbfile::Format::Own); }},
        {"imageTiff", [](const std::string& p) { SaveImage(p, orbfile::Format::Tiff); }},
        {"imageBmp", [](const std::string& p) { SaveImage(p, orbfile::Format::Bmp); }},
        // The settings are the user's own: a new file is private.
        {"settings",
         [](const std::string& p) {
             // The old text of this row is in the same key-and-value form, so the save has
             // existing settings to replace. A key that cannot be opened or created throws, and
             // the case then reports a failed save.
             qsrf::registry::Registry reg(std::make_shared<qsrf::registry::FileBackend>(p));
             if (!reg.OpenKey("K", true)) throw std::runtime_error("no key");
             reg.WriteInteger("v", 7);
             reg.CloseKey();
         },
         "[K]\n\"v\"=dword:00000001\n", 0600},
        {"notes",
         [](const std::string& p) {
             TMDITextChildForm notes;
             notes.SetLines({"a note", "and a second line of it"});
             notes.SaveToFile(QString::fromStdString(p));
         }},
        {"surface", WriteSmallSurface},
    };
    return savers;
}

class AppSaves : public savecases::SaveCases<> {
protected:
    const Saver& saver() const { return Savers()[GetParam()]; }
    std::string Name() const override { return saver().name; }
    std::string Old() const override { return saver().old; }
    mode_t NewMode() const override { return saver().newMode; }
    // Only failures thrown as std::exception come back as false. A saver that fails the test
    // directly is not caught here.
    bool Save(const std::string& path) override
    {
        try {
            saver().save(path);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
};

SAVE_CASES(AppSaves)

INSTANTIATE_TEST_SUITE_P(Saves, AppSaves, ::testing::Range(size_t(0), Savers().size()),
                         [](const auto& info) { return std::string(Savers()[info.param].name); });

}  // namespace

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
