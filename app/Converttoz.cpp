#include "Converttoz.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include <algorithm>

#include "Apperror.h"
#include "Phaseshiftmoire.h"
#include "Textformat.h"

namespace {

// Plain float operations kept as separate statements so that every named term is rounded
// to float32 the way the formula is written.
inline float Mul(float a, float b) { return a * b; }

}  // namespace

void ConvertPhaseToHeight(int32_t width, int32_t height, const TConvertGeometry& g,
                          float* map)
{
    if (width <= 0 || height <= 0 || map == nullptr)
        throw EAppError("There is no phase map to convert!");
    if (g.X0 < 0 || g.X0 >= width || g.Y0 < 0 || g.Y0 >= height)
        throw EAppError("The reference pixel (X0, Y0) = (" + std::to_string(g.X0) + ", " +
                        std::to_string(g.Y0) + ") lies outside the image of " +
                        std::to_string(width) + " x " + std::to_string(height) + " pixels!");
    if (g.GratingFrequency == 0.0f)
        throw EAppError("The projection grating frequency must not be 0!");
    // Mend: a value that is not finite, or a 2 pi f beyond the float range, gave heights that are not numbers.
    const struct {
        const char* name;
        float value;
    } values[] = {{"Zc", g.Zc}, {"Zcf", g.Zcf}, {"Theta", g.Theta}, {"Lp", g.Lp}, {"Lpf", g.Lpf},
                  {"Pixel X", g.PixelX}, {"projection grating frequency", g.GratingFrequency}};
    for (const auto& v : values)
        if (!std::isfinite(v.value))
            throw EAppError(Format("The %s of the conversion is %g: the height conversion needs a finite "
                                   "number!", v.name, double(v.value)));
    const float twoPiF = Mul(6.28318531f, g.GratingFrequency);
    if (!std::isfinite(twoPiF))
        throw EAppError(Format("The projection grating frequency %g lines/mm is too large: the height "
                               "conversion divides by 2 pi times it!", double(g.GratingFrequency)));

    const float s = std::sin(g.Theta);
    const float c = std::cos(g.Theta);
    const size_t w = size_t(width);
    const size_t n = w * size_t(height);

    // Converted into a copy, so that a refusal below leaves the map as it was.
    std::vector<float> out(map, map + n);
    const float phi0 = out[size_t(g.Y0) * w + size_t(g.X0)];
    for (size_t i = 0; i < n; ++i) out[i] = out[i] - phi0;

    const float ZcZcf = Mul(g.Zc, g.Zcf);
    for (int32_t y = 0; y < height; ++y) {
        float* row = out.data() + size_t(y) * w;
        for (int32_t x = 0; x < width; ++x) {
            const float X = Mul(float(x - g.X0), g.PixelX);
            const float ZcX = Mul(g.Zc, X);
            const float T1 = Mul(ZcZcf, s) + Mul(ZcX, c);
            const float ZcZcX = Mul(Mul(g.Zc, g.Zc), X);
            const float T2 = Mul(ZcZcX, c);
            const float T3 = Mul(ZcZcf, c) - Mul(ZcX, s);
            const float T4 = Mul(Mul(Mul(-g.Zc, g.Zc), X), s) + Mul(ZcZcf, g.Lp);
            const float phi = row[x];
            const float u = phi / twoPiF + X;
            const float N = Mul(u, T4) - Mul(g.Lpf, T2);
            const float D = Mul(u, T3) - Mul(g.Lpf, T1);
            // Where D is 0 the formula gives no value: the height there is 0.
            const float z = D == 0.0f ? 0.0f : -N / D;
            // Mend: terms beyond the float range gave a height that is not a number.
            if (!std::isfinite(z))
                throw EAppError(Format("The height at pixel (%d, %d) is beyond the range of numbers (its "
                                       "denominator is %g): the conversion values Zc, Zcf, Lp, Lpf and Pixel X "
                                       "give no height there!",
                                       x, y, double(D)));
            row[x] = z;
        }
    }
    std::copy(out.begin(), out.end(), map);
}

void ConvertToZ(TPhaseShiftMoire& project)
{
    const float* unwrapped = project.FloatPlane(kUnwrappedPhaseCode);
    if (unwrapped == nullptr) throw EAppError("Unwrap the phase First!");

    const TPsmHeader& h = project.Header();
    TConvertGeometry g;
    g.Zc = float(h.Zc);
    g.Zcf = float(h.Zcf);
    g.Theta = float(h.Theta);
    g.Lp = float(h.Lp);
    g.Lpf = float(h.Lpf);
    g.X0 = h.X0;
    g.Y0 = h.Y0;
    g.PixelX = float(h.PixelX);
    g.PixelY = float(h.PixelY);
    g.GratingFrequency = float(h.GratingFrequency);

    const uint8_t* mask = project.BytePlane(kMaskPlane);
    // Checked here, for the project's own header values: those the formula cannot take are
    // reported with the dialog that edits them.
    if (g.GratingFrequency == 0.0f)
        throw EAppError(Format("The projection grating frequency of this project is %g lines/mm: the height "
                               "conversion divides by it. Set it under \"Current Project File Info\".",
                               h.GratingFrequency));
    // Mend: a header value that is not finite, or beyond the float range, gave heights that are not numbers.
    const struct {
        const char* name;
        double stored;
        float used;
    } values[] = {{"Zc", h.Zc, g.Zc}, {"Zcf", h.Zcf, g.Zcf}, {"Theta", h.Theta, g.Theta}, {"Lp", h.Lp, g.Lp},
                  {"Lpf", h.Lpf, g.Lpf}, {"Pixel X", h.PixelX, g.PixelX},
                  {"projection grating frequency", h.GratingFrequency, g.GratingFrequency},
                  {"projection grating frequency", h.GratingFrequency, float(6.28318531f * g.GratingFrequency)}};
    for (const auto& v : values)
        if (!std::isfinite(v.used))
            throw EAppError(Format("The %s of this project is %g: the height conversion cannot take it (it "
                                   "must be a finite number within the float range). Set it under \"Current "
                                   "Project File Info\".",
                                   v.name, v.stored));
    // Mend: an invalid reference pixel offset every height by its unmeasured phase, unreported.
    if (mask && g.X0 >= 0 && g.X0 < project.Width() && g.Y0 >= 0 && g.Y0 < project.Height() &&
        mask[size_t(g.Y0) * size_t(project.Width()) + size_t(g.X0)] != 0)
    {
        const std::string refused = "The reference pixel (X0, Y0) = (" + std::to_string(g.X0) + ", " +
                                    std::to_string(g.Y0) +
                                    ") is invalid in the mask: its phase is not measured, so no height can be "
                                    "given relative to it. Nothing was converted. ";
        if (project.ValidPixels() == 0)
            throw EAppError(refused +
                            Format("The mask leaves no pixel valid (mask threshold %d%s): %sset a lower mask "
                                   "threshold under \"Current Project File Info\", take the Object image back "
                                   "with \"Update\" of \"Raw Data\", then unwrap again.",
                                   int(h.Threshold), h.ThresholdAuto ? ", the Object image's mean" : "",
                                   h.ThresholdAuto ? "uncheck \"Automatic Mask Threshold\", " : ""));
        throw EAppError(refused + "Choose a reference pixel X0, Y0 that the mask keeps under \"Current Project "
                                  "File Info\".");
    }

    const size_t n = project.Pixels();
    std::unique_ptr<float[]> plane(new (std::nothrow) float[n]);
    if (!plane) throw EAppError("No more memory to allocate");
    std::memcpy(plane.get(), unwrapped, n * sizeof(float));
    // Converted into a fresh array first: a refusal leaves plane 333 as it was.
    ConvertPhaseToHeight(project.Width(), project.Height(), g, plane.get());

    if (mask) {
        for (size_t i = 0; i < n; ++i)
            if (mask[i] != 0) plane[i] = 0.0f;
    }
    project.SetFloatPlane(kConvertResultCode, std::move(plane));
    project.UpdatePresenceFlags();
}
