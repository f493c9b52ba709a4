// The two real samples whose lenses lensfun knows, corrected by the resampler, against lensfun's
// own correction of the same uncorrected picture: the lens looked up by its database name with the
// shot's settings written out here, vignetting by lfModifier on linear light, positions by
// lfModifier for every pixel, and a plain Catmull-Rom interpolation.
#include "engine/output/lens_lookup.h"
#include "engine/steps/geometry_warp.h"

#include "support/engine_fixtures.h"

#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using engine::Bitmap;

// One sample file with its lookup names, the shot's focal length, aperture and distance written
// out, and the summary findLensFor must produce.
struct Sample {
    const char* file;
    const char* maker;
    const char* camera;
    const char* lens; // the database's name
    float focal, aperture, distance;
    const char* summary;
};

// The BT.709 curve and its inverse; the two thresholds meet, since 4.5 × 0.018 = 0.081.
double bt709Decode(double y)
{
    return y < 0.081 ? y / 4.5 : std::pow((y + 0.099) / 1.099, 1 / 0.45);
}

double bt709Encode(double x)
{
    return x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099;
}

// Catmull-Rom weight for distance v: 1 at 0, 0 at 1 and at 2, and -0.0625 at 1.5.
double catmullRom(double v)
{
    v = std::fabs(v);
    if (v < 1) return 1.5 * v * v * v - 2.5 * v * v + 1;
    if (v < 2) return -0.5 * v * v * v + 2.5 * v * v - 4 * v + 2;
    return 0;
}

// Channel `c` (FreeImage's order: blue, green, red) of a 24-bit picture at (x, y), top-down.
double interpolate(const std::vector<float>& plane, int w, int h, float x, float y)
{
    // Uses a 4 by 4 window: for x = 10.25 it reads columns 9 to 12, weighted by the kernel at
    // distances 1.25, 0.25, 0.75 and 1.75; samples past an edge repeat the edge.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    double sum = 0;
    for (int j = y0 - 1; j <= y0 + 2; ++j) {
        double across = 0;
        for (int i = x0 - 1; i <= x0 + 2; ++i)
            across += catmullRom(i - x) *
                      plane[static_cast<std::size_t>(std::clamp(j, 0, h - 1)) * w + std::clamp(i, 0, w - 1)];
        sum += catmullRom(j - y) * across;
    }
    return sum;
}

// lensfun's correction of the 24-bit picture `image`.
Bitmap lensfunCorrection(FIBITMAP* image, const Sample& s)
{
    // Expectations record each failure; the early returns give an empty bitmap, which the caller's
    // assertion then catches.
    lfDatabase db;
    EXPECT_EQ(db.Load(), LF_NO_ERROR);
    const lfCamera** cameras = db.FindCameras(s.maker, s.camera);
    EXPECT_TRUE(cameras && cameras[0]);
    if (!cameras || !cameras[0]) return {};
    const lfLens** lenses = db.FindLenses(cameras[0], nullptr, s.lens);
    EXPECT_TRUE(lenses && lenses[0]);
    if (!lenses || !lenses[0]) return {};
    const lfLens* lens = lenses[0];
    EXPECT_STREQ(lens->Model, s.lens);
    const int w = static_cast<int>(FreeImage_GetWidth(image));
    const int h = static_cast<int>(FreeImage_GetHeight(image));
    lfModifier mod(lens, cameras[0]->CropFactor, w, h);
    // Corrects with every part lensfun has, at the picture's own size and with the camera's crop
    // factor.
    mod.Initialize(lens, LF_PF_F32, s.focal, s.aperture, s.distance, 0.0f, lens->Type, LF_MODIFY_ALL, false);

    // Vignetting on linear light, top-down rows of red, green, blue; then back to the curve.
    std::vector<float> linear(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const BYTE* row = FreeImage_GetScanLine(image, h - 1 - y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                linear[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<float>(bt709Decode(row[3 * x + (2 - c)] / 255.0));
        // Vignetting is applied in place one row at a time, in red, green, blue order, with a
        // stride of one row of floats.
        mod.ApplyColorModification(linear.data() + static_cast<std::size_t>(y) * w * 3, 0,
                                   static_cast<float>(y), w, 1, LF_CR_3(RED, GREEN, BLUE),
                                   w * 3 * static_cast<int>(sizeof(float)));
    }
    std::vector<std::vector<float>> planes(3, std::vector<float>(static_cast<std::size_t>(w) * h));
    // Back to the curve and rounded to whole 8-bit levels before resampling.
    for (std::size_t p = 0; p < planes[0].size(); ++p)
        for (int c = 0; c < 3; ++c)
            planes[c][p] = static_cast<float>(std::round(
                255.0 * bt709Encode(std::clamp(static_cast<double>(linear[p * 3 + c]), 0.0, 1.0))));

    Bitmap out(FreeImage_Allocate(w, h, 24));
    std::vector<float> at(6);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(out.get(), h - 1 - y);
        for (int x = 0; x < w; ++x) {
            // Gives the source position for each of red, green and blue; interpolating each plane
            // at its own position is what applies tca.
            mod.ApplySubpixelGeometryDistortion(static_cast<float>(x), static_cast<float>(y), 1, 1,
                                                at.data());
            for (int c = 0; c < 3; ++c) {
                const double v = interpolate(planes[c], w, h, at[2 * c], at[2 * c + 1]);
                // Rounded and clamped to 0..255, since Catmull-Rom can overshoot.
                row[3 * x + (2 - c)] = static_cast<BYTE>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    lf_free(lenses);
    lf_free(cameras);
    return out;
}

// Peak signal-to-noise ratio over every byte of the three channels: a mean squared error of 1
// gives about 48.1 dB, and identical pictures give 99.
double psnr(FIBITMAP* a, FIBITMAP* b)
{
    const int w = static_cast<int>(FreeImage_GetWidth(a));
    const int h = static_cast<int>(FreeImage_GetHeight(a));
    double sum = 0;
    long n = 0;
    for (int y = 0; y < h; ++y) {
        const BYTE* ra = FreeImage_GetScanLine(a, y);
        const BYTE* rb = FreeImage_GetScanLine(b, y);
        for (int k = 0; k < 3 * w; ++k, ++n)
            sum += (ra[k] - rb[k]) * (ra[k] - rb[k]);
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// A picture with detail everywhere (rings, stripes, a ramp), for a sample whose decode is flat.
Bitmap texture(int w, int h)
{
    // Rings from the centre, an 8-pixel checker and a left-to-right ramp, one pattern per byte of
    // each pixel.
    Bitmap out(FreeImage_Allocate(w, h, 24));
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(out.get(), y);
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - w / 2.0, y - h / 2.0);
            row[3 * x] = static_cast<BYTE>(128 + 100 * std::sin(r / 3.0));
            row[3 * x + 1] = static_cast<BYTE>((x / 8 + y / 8) % 2 ? 200 : 40);
            row[3 * x + 2] = static_cast<BYTE>(255 * x / w);
        }
    }
    return out;
}

// Samples every 7th row and every 5th byte; a spread of fewer than 16 levels counts as flat.
bool flat(FIBITMAP* image)
{
    BYTE low = 255, high = 0;
    const int w = static_cast<int>(FreeImage_GetWidth(image));
    for (int y = 0; y < static_cast<int>(FreeImage_GetHeight(image)); y += 7)
        for (int x = 0; x < 3 * w; x += 5) {
            low = std::min(low, FreeImage_GetScanLine(image, y)[x]);
            high = std::max(high, FreeImage_GetScanLine(image, y)[x]);
        }
    return high - low < 16;
}

TEST(LensSamples, CorrectionMatchesLensfunOnTheSameEntry)
{
    const std::string folder = engine_fixtures::samplesFolder("raw");
    if (folder.empty()) GTEST_SKIP() << "no RAW samples";
    if (!engine::lensDatabaseLoaded()) GTEST_SKIP() << "no lensfun database installed";
    const Sample samples[] = {
        {"Canon_EOS_6D_lossyDNG_1224x816.dng", "Canon", "Canon EOS 6D", "Canon EF 24-105mm f/4L IS USM", 65,
         5.6f, 1.48f,
         "Canon EF 24-105mm f/4L IS USM on Canon EOS 6D at 65 mm f/5.6, 1.48 m: distortion, tca, vignetting"},
        {"Nikon_D500_AdobeDNG_600x400.dng", "Nikon Corporation", "Nikon D500",
         "Nikon AF-S Zoom-Nikkor 24-70mm f/2.8G ED", 70, 2.8f, 1000,
         "Nikon AF-S Zoom-Nikkor 24-70mm f/2.8G ED on Nikon D500 at 70 mm f/2.8, 1000 m: distortion, tca, "
         "vignetting"},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        const std::string path = folder + "/" + s.file;
        // A sample that is not present is passed over.
        if (!std::filesystem::exists(path)) continue;
        const engine::LensFinding found = engine::findLensFor(path, {true, true, true});
        ASSERT_TRUE(found.correction) << found.summary;
        EXPECT_EQ(found.summary, s.summary);

        Bitmap decoded = engine_fixtures::decodeFile(path);
        ASSERT_TRUE(decoded);
        // Both correction paths read 24-bit pixels.
        Bitmap picture(FreeImage_ConvertTo24Bits(decoded.get()));
        // Debian's decoder renders the lossy D500 file black: its size with detail stands in.
        if (flat(picture.get()))
            picture = texture(static_cast<int>(FreeImage_GetWidth(picture.get())),
                              static_cast<int>(FreeImage_GetHeight(picture.get())));
        const engine::Size size{static_cast<int>(FreeImage_GetWidth(picture.get())),
                                static_cast<int>(FreeImage_GetHeight(picture.get()))};
        const auto warp = found.correction->warp(size, size);
        ASSERT_TRUE(warp);
        const Bitmap ours = engine::rescaleAlongWarp(picture.get(), *warp, FILTER_CATMULLROM, 2);
        const Bitmap theirs = lensfunCorrection(picture.get(), s);
        ASSERT_TRUE(ours && theirs);
        const double db = psnr(ours.get(), theirs.get());
        RecordProperty(std::string(s.file) + " PSNR dB", std::to_string(db));
        // 45 dB allows a mean squared error of about 2.06 between the two corrections.
        EXPECT_GE(db, 45.0);
        // And the correction did something lensfun would notice: against the picture uncorrected.
        EXPECT_LT(psnr(picture.get(), theirs.get()), db - 3);
    }
}

} // namespace
