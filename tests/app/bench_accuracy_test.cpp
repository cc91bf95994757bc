// The accuracy of a whole-frame measurement in the bench set-up, over camera noise, scenes
// and seeds, and the README's sentence that states it.
#include "bench_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kW = bench::kFrameWidth, kH = bench::kFrameHeight;

// The RMS height error (µm, about the frame's mean error) the README gives for a camera
// noise (grey levels), and the RMS it adds per grey level from 2 to 4 grey levels.
struct Figure {
    double noise, rms;
};
constexpr Figure kFigures[] = {{0.0, 0.20}, {0.5, 0.27}, {2.0, 0.95}, {4.0, 1.88}};
constexpr double kRmsPerGreyLevel = 0.47;
// The reference pixel's own error shifts the whole map by at most this many times the RMS.
constexpr double kOffsetPerRms = 3.0;   // "three times" in the sentence

std::string Collapsed(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string Number(const char* format, double v)
{
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The README's accuracy sentence, made of the figures this test measures.
std::string AccuracySentence()
{
    return "The camera noise is " + Number("%g", bench::Config{}.noiseSigma) +
           " grey levels. Measured over the whole frame in the bench set-up (below), in every scene, the "
           "heights differ from the true ones, less their mean offset, by " + Number("%.2f", kFigures[0].rms) +
           " µm RMS from the 8-bit grey levels alone and by about " + Number("%.2f", kRmsPerGreyLevel) +
           " µm RMS per grey level of camera noise: " + Number("%.2f", kFigures[1].rms) + " µm at " +
           Number("%g", kFigures[1].noise) + ", " + Number("%.2f", kFigures[2].rms) + " µm at " +
           Number("%g", kFigures[2].noise) + " and " + Number("%.2f", kFigures[3].rms) + " µm at " +
           Number("%g", kFigures[3].noise) +
           " grey levels. The mean offset is the reference pixel's own error (heights are relative to pixel "
           "(0, 0)); it is at most three times that RMS.";
}

TEST(BenchAccuracy, TheReadmeStatesWhatIsMeasuredHere)
{
    std::ifstream readme(QSRF_README);
    ASSERT_TRUE(readme) << QSRF_README;
    const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    EXPECT_NE(Collapsed(text).find(AccuracySentence()), std::string::npos)
        << "README.md should say, in \"The simulated bench\":\n" << AccuracySentence();
}

// ---- how much of the frame is measured --------------------------------------------------

// One frame size measured in the bench set-up: the last column the grating reaches on the
// plate and the share of the frame's pixels valid after unwrapping.
struct Coverage {
    int width, height;
    int lastLitColumn = -1;
    double validShare = 0;
    int ValidPercent() const { return int(std::lround(100.0 * validShare)); }
};

Coverage MeasureCoverage(int width, int height)
{
    Coverage c{width, height};
    const std::vector<double> phase = bench::truePhaseMap(width, height);
    for (int x = 0; x < width; ++x)
        if (std::isfinite(phase[size_t(height / 2) * size_t(width) + size_t(x)])) c.lastLitColumn = x;
    // Unwrapped from the reference pixel (0, 0), as the program starts by default.
    const BenchMeasurement m = MeasureOnBench(width, height, kConst4Step, 0, 0);
    c.validShare = double(m.project->ValidPixels()) / double(m.project->Pixels());
    return c;
}

// "a %" or "a to b %": the whole per cents that hold every share measured.
std::string PercentRange(double lowest, double highest)
{
    const int a = int(std::floor(100.0 * lowest)), b = int(std::ceil(100.0 * highest));
    return a == b ? std::to_string(a) + " %" : std::to_string(a) + " to " + std::to_string(b) + " %";
}

class BenchCoverage : public BenchTest {};

// Up to 1024 x 768 the grating lights every column and all but the dark surround is
// measured; at larger sizes it stops short of the right edge, and how much of the frame is
// valid then depends on the scene: the README states the range measured over the five
// scenes (at the default seed).
TEST_F(BenchCoverage, TheReadmeStatesHowMuchOfTheFrameIsMeasured)
{
    UseSetupSettings();
    Coverage whole[] = {{640, 480}, {kW, kH}, {1024, 768}};
    for (Coverage& c : whole) {
        c = MeasureCoverage(c.width, c.height);
        EXPECT_EQ(c.lastLitColumn, c.width - 1) << c.width;
        EXPECT_EQ(c.ValidPercent(), whole[0].ValidPercent()) << c.width;
    }
    double lowest[2] = {1, 1}, highest[2] = {0, 0};
    int firstEnd = 1 << 30, lastEnd = -1;   // the last lit column, by scene
    for (bench::Scene scene : {bench::Scene::Demo, bench::Scene::Flat, bench::Scene::Tilted, bench::Scene::Sphere,
                               bench::Scene::Step}) {
        bench::setScene(scene);
        const Coverage large = MeasureCoverage(1280, 960);
        const Coverage larger = MeasureCoverage(1600, 1200);
        SCOPED_TRACE(bench::sceneName(scene));
        EXPECT_LT(large.lastLitColumn, large.width - 1);
        EXPECT_EQ(larger.lastLitColumn, large.lastLitColumn);
        firstEnd = std::min(firstEnd, large.lastLitColumn);
        lastEnd = std::max(lastEnd, large.lastLitColumn);
        const Coverage both[2] = {large, larger};
        for (int k = 0; k < 2; ++k) {
            lowest[k] = std::min(lowest[k], both[k].validShare);
            highest[k] = std::max(highest[k], both[k].validShare);
        }
    }

    const std::string sentence =
        "Every scene is laid out over the columns the grating reaches and is measured there, all but the dark "
        "surround: the whole frame up to 1024 x 768 (" + std::to_string(whole[2].ValidPercent()) +
        " % of the pixels valid), and of larger frames the columns up to the grating's end, column " +
        std::to_string(firstEnd) + " to " + std::to_string(lastEnd) + " by scene (" + PercentRange(lowest[0], highest[0]) +
        " of the pixels of 1280 x 960 valid, " + PercentRange(lowest[1], highest[1]) + " of 1600 x 1200).";
    std::ifstream readme(QSRF_README);
    ASSERT_TRUE(readme) << QSRF_README;
    const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    EXPECT_NE(Collapsed(text).find(sentence), std::string::npos)
        << "README.md should say, in \"The simulated bench\":\n" << sentence;
}

class BenchAccuracy : public BenchTest, public ::testing::WithParamInterface<bench::Scene> {};

TEST_P(BenchAccuracy, WholeFrameErrorsGrowWithTheCameraNoiseAsStated)
{
    UseSetupSettings();
    const bench::Scene scene = GetParam();
    double rmsAt[std::size(kFigures)] = {};
    for (size_t k = 0; k < std::size(kFigures); ++k) {
        const Figure f = kFigures[k];
        bench::Config config = bench::config();
        config.scene = scene;
        config.noiseSigma = f.noise;
        config.seed = 4000 + 100 * uint64_t(scene) + k;   // a noise pattern of each scene and level
        bench::configure(config);
        const BenchMeasurement m = MeasureOnBench(kW, kH, kConst4Step, kW / 2, kH / 2);
        ConvertToZ(*m.project);
        const HeightErrors e = CompareHeights(*m.project);
        SCOPED_TRACE("noise " + std::to_string(f.noise) + ": rms " + std::to_string(e.rms) + " µm, offset " +
                     std::to_string(e.mean) + " µm");
        EXPECT_GE(e.valid, size_t(0.90 * kW * kH));   // the plate: all but the dark surround
        EXPECT_NEAR(e.rms, f.rms, 0.015);
        EXPECT_LE(std::fabs(e.mean), kOffsetPerRms * e.rms);
        rmsAt[k] = e.rms;
    }
    EXPECT_NEAR((rmsAt[3] - rmsAt[2]) / (kFigures[3].noise - kFigures[2].noise), kRmsPerGreyLevel, 0.015);
}

INSTANTIATE_TEST_SUITE_P(Scenes, BenchAccuracy,
                         ::testing::Values(bench::Scene::Demo, bench::Scene::Flat, bench::Scene::Tilted,
                                           bench::Scene::Sphere, bench::Scene::Step),
                         [](const auto& info) { return std::string(bench::sceneName(info.param)); });

}  // namespace
