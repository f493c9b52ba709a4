// Lens correction: the words of the setting, the lens found for a photo's metadata (hostile values
// included), straight lines from a grid the lens bent, and the corrected real samples against
// lensfun's own correction of the same picture.
#include "engine/output/lens_lookup.h"
#include "engine/steps/geometry_warp.h"
#include "engine/steps/lens_correction.h"

#include "support/engine_fixtures.h"

#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

using engine::Bitmap;
using engine::LensParts;
using engine::LensShot;
using engine::Size;

TEST(LensParts, ReadsTheWordsOfTheSetting)
{
    struct Case {
        const char* text;
        std::optional<LensParts> parts;
    };
    // Fields read in the order distortion, tca, vignetting, as the single-word cases show. An off
    // word or the empty string gives all false; auto or 1 gives all true, ignoring case and
    // surrounding spaces; names combine with commas in any case. An empty part, an unknown word,
    // or auto mixed with a name gives no result.
    const Case cases[] = {
        {"", LensParts{}},
        {"off", LensParts{}},
        {"0", LensParts{}},
        {"auto", LensParts{true, true, true}},
        {" AUTO ", LensParts{true, true, true}},
        {"1", LensParts{true, true, true}},
        {"distortion", LensParts{true, false, false}},
        {"tca, Vignetting", LensParts{false, true, true}},
        {"distortion,tca,vignetting", LensParts{true, true, true}},
        {"distortion,", std::nullopt}, // an empty part is a typing mistake
        {"sharpness", std::nullopt},
        {"auto,tca", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(engine::lensParts(c.text), c.parts);
    }
}

// A fixed shot of a known camera and lens at f/4 and 3 m, with one lens name; each test changes
// fields from here.
LensShot canon6d(double focal)
{
    LensShot shot;
    shot.cameraMaker = "Canon";
    shot.cameraModel = "Canon EOS 6D";
    shot.lensNames = {"EF24-105mm f/4L IS USM"};
    shot.focal = focal;
    shot.aperture = 4;
    shot.distance = 3;
    return shot;
}

TEST(LensLookup, FindsTheLensOrSaysWhyNot)
{
    // Skipped rather than failed when no database is installed, since every lookup depends on it.
    if (!engine::lensDatabaseLoaded()) GTEST_SKIP() << "no lensfun database installed";
    const LensParts all{true, true, true};

    const engine::LensFinding found = engine::findLens(canon6d(24), all);
    // The summary names lens, camera, focal length, aperture and distance, then the parts that
    // will be applied.
    ASSERT_TRUE(found.correction) << found.summary;
    EXPECT_EQ(found.summary, "Canon EF 24-105mm f/4L IS USM on Canon EOS 6D at 24 mm f/4, 3 m: "
                             "distortion, tca, vignetting");

    struct Case {
        const char* what;
        LensShot shot;
        const char* summaryStart;
    };
    // A numbers-only lens name on a different camera, which the lookup must match to that camera
    // maker's own lens.
    LensShot generic = canon6d(50);
    generic.cameraMaker = "NIKON CORPORATION";
    generic.cameraModel = "NIKON D500";
    generic.lensNames = {"24.0-70.0 mm f/2.8"};
    LensShot thirdParty = generic;
    thirdParty.lensMaker = "Pentagon Optics"; // no such maker: nothing of the name fits
    LensShot unknownMount = canon6d(50);
    unknownMount.cameraMaker = "Zorki";
    unknownMount.cameraModel = "Zorki 4K Mount X";
    LensShot noLens = canon6d(50);
    noLens.lensNames.clear();
    // A zero focal length counts as unknown.
    LensShot noFocal = canon6d(0);
    LensShot farFocal = canon6d(5000); // a number the parser let through, far off the lens's range
    LensShot noAperture = canon6d(50);
    noAperture.aperture = 0;
    // A short name that must be refused as ambiguous rather than matched to one lens.
    LensShot ambiguous = canon6d(50);
    ambiguous.lensNames = {"24-105mm"};
    const Case cases[] = {
        {"a camera maker's own lens by numbers only", generic,
         "Nikon AF-S Zoom-Nikkor 24-70mm f/2.8G ED on Nikon D500 at 50 mm"},
        {"a named maker without that lens", thirdParty, "not corrected: lens not in the database"},
        {"unknown camera", unknownMount,
         "not corrected: camera not in the database (Zorki Zorki 4K Mount X)"},
        {"no lens", noLens, "not corrected: no lens in the metadata"},
        {"no focal length", noFocal, "not corrected: Canon EF 24-105mm f/4L IS USM: focal length unknown"},
        {"focal length out of range", farFocal,
         "not corrected: Canon EF 24-105mm f/4L IS USM: focal length 5000 mm"},
        {"no aperture", noAperture,
         "Canon EF 24-105mm f/4L IS USM on Canon EOS 6D at 50 mm, 3 m: distortion, tca "
         "(no vignetting in its profile or aperture unknown)"},
        {"a name several lenses fit", ambiguous, "not corrected: lens ambiguous: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const engine::LensFinding f = engine::findLens(c.shot, all);
        // rfind at position 0 only checks that the summary starts with the expected text, so the
        // ambiguous case need not spell out the candidates.
        EXPECT_EQ(f.summary.rfind(c.summaryStart, 0), 0u) << f.summary;
        // A correction must exist exactly when the summary does not start with "not corrected";
        // the no-aperture case is still corrected, with fewer parts.
        EXPECT_EQ(f.correction != nullptr, f.summary.rfind("not corrected", 0) != 0) << f.summary;
    }
    EXPECT_TRUE(engine::findLens(canon6d(50), LensParts{}).summary.empty()); // nothing asked, nothing said
}

// The numbers a damaged or hostile file can carry never reach lensfun as they are.
TEST(LensLookup, HostileNumbersGiveNoWarpOutsideThePicture)
{
    if (!engine::lensDatabaseLoaded()) GTEST_SKIP() << "no lensfun database installed";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Twenty-five pairs of focal length and aperture, with NaN, infinity, negative and huge
    // values, and a NaN distance in every case.
    for (const double focal : {nan, inf, -24.0, 1e30, 24.0}) {
        for (const double aperture : {nan, -1.0, 0.0, 1e9, 4.0}) {
            LensShot shot = canon6d(focal);
            shot.aperture = aperture;
            shot.distance = nan;
            const engine::LensFinding f = engine::findLens(shot, LensParts{true, true, true});
            // Refusing the shot is allowed; only a correction that is actually given gets checked.
            if (!f.correction) continue;
            // A small warp from 60 by 40 to 30 by 20 keeps the check quick; every node must come
            // out finite.
            const auto warp = f.correction->warp({60, 40}, {30, 20});
            ASSERT_TRUE(warp);
            for (std::size_t k = 0; k < warp->nodes.size(); ++k)
                ASSERT_TRUE(std::isfinite(warp->nodes[k]));
        }
    }
}

// A 24-bit picture of dark lines on white, as the lens at `profile` would have drawn a grid of
// straight lines every `spacing` pixels: each pixel is the grid at the undistorted position lensfun
// gives for it, with a soft edge so that the centre of a line can be found to a fraction of a pixel.
Bitmap bentGrid(const engine::LensProfile& profile, Size size, int spacing)
{
    // Reverse is set to true below, so the modifier distorts instead of correcting: each pixel
    // gets the position on the straight grid it came from, at scale 1.
    lfModifier modifier(profile.lens, profile.cropFactor, size.width, size.height);
    modifier.Initialize(profile.lens, LF_PF_F32, profile.focal, profile.aperture, profile.distance, 1.0f,
                        profile.lens->Type, LF_MODIFY_DISTORTION, true);
    Bitmap grid(FreeImage_Allocate(size.width, size.height, 24));
    std::vector<float> at(2 * static_cast<std::size_t>(size.width));
    for (int y = 0; y < size.height; ++y) {
        // One row at a time, two floats per pixel: x then y on the undistorted grid.
        modifier.ApplyGeometryDistortion(0, static_cast<float>(y), size.width, 1, at.data());
        // FreeImage stores rows bottom-up, so top-down row y is scan line height - 1 - y.
        BYTE* row = FreeImage_GetScanLine(grid.get(), size.height - 1 - y);
        for (int x = 0; x < size.width; ++x) {
            const float gx = at[2 * static_cast<std::size_t>(x)];
            const float gy = at[2 * static_cast<std::size_t>(x) + 1];
            // Distance to the nearest grid line: with spacing 50, v = 103 gives 3 and v = -48
            // gives 2.
            const auto distance = [spacing](float v) {
                const float m = std::fmod(std::fabs(v), static_cast<float>(spacing));
                return std::min(m, spacing - m);
            };
            const float d = std::min(distance(gx), distance(gy));
            // Ink ramps from black at 0.5 px from a line to white at 2 px; for example, d = 1.25
            // gives 127.
            const auto ink = static_cast<BYTE>(std::clamp(255.0f * (d - 0.5f) / 1.5f, 0.0f, 255.0f));
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = ink;
        }
    }
    return grid;
}

// The largest distance of a horizontal line's centre (the ink-weighted row in each column) from
// the straight line fitted through it, over the lines away from the edges.
double worstBend(FIBITMAP* image, int spacing)
{
    const int w = static_cast<int>(FreeImage_GetWidth(image));
    const int h = static_cast<int>(FreeImage_GetHeight(image));
    // Ink is 255 minus the green byte, so dark lines weigh most; y counts top-down.
    const auto inkAt = [&](int x, int y) {
        return 255.0 - FreeImage_GetScanLine(image, h - 1 - y)[3 * x + 1];
    };
    double worst = 0;
    for (int near = spacing; near < h - spacing; near += spacing) {
        std::vector<std::pair<double, double>> centres;
        for (int x = spacing / 2; x < w - spacing / 2; ++x) {
            // With spacing 50, columns whose remainder is 0 to 3 or 47 to 49 are skipped.
            if (x % spacing < 4 || x % spacing > spacing - 4) continue; // away from the crossings
            // The line near `near` in this column: the darkest row within half a spacing.
            int darkest = near;
            for (int y = near - spacing / 2; y < near + spacing / 2; ++y)
                if (inkAt(x, y) > inkAt(x, darkest)) darkest = y;
            double sum = 0, weight = 0;
            // Finds the centre to a fraction of a pixel as the ink-weighted mean of seven rows
            // around the darkest one, with rows clamped at the edges.
            for (int y = darkest - 3; y <= darkest + 3; ++y) {
                const double ink = inkAt(x, std::clamp(y, 0, h - 1));
                sum += ink * y;
                weight += ink;
            }
            if (weight > 0) centres.emplace_back(x, sum / weight);
        }
        // Too few centres to fit a line, so the line is left out of the result.
        if (centres.size() < 10) continue;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const auto& [x, y] : centres) {
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double n = static_cast<double>(centres.size());
        // Ordinary least squares through the centres; the largest residual from the fitted line is
        // the bend.
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const double offset = (sy - slope * sx) / n;
        for (const auto& [x, y] : centres)
            worst = std::max(worst, std::fabs(y - (slope * x + offset)));
    }
    return worst;
}

TEST(LensWarp, ABentGridComesBackStraight)
{
    if (!engine::lensDatabaseLoaded()) GTEST_SKIP() << "no lensfun database installed";
    const engine::LensFinding found = engine::findLens(canon6d(24), LensParts{true, false, false});
    ASSERT_TRUE(found.correction) << found.summary;
    const engine::LensProfile& profile = found.correction->profile();
    const Size size{900, 600};
    const int spacing = 50;
    const Bitmap bent = bentGrid(profile, size, spacing);
    ASSERT_TRUE(bent);
    const double before = worstBend(bent.get(), spacing);
    // Confirms the grid really is bent, so a straight result afterwards shows the correction
    // worked.
    EXPECT_GT(before, 3.0) << "the profile at 24 mm bends lines by pixels";
    RecordProperty("bend before, px", std::to_string(before));

    // Corrected to full and to half size; at 450 wide, lines fall every 25 pixels, hence the
    // scaled spacing passed to worstBend.
    for (const Size output : {size, Size{450, 300}}) {
        SCOPED_TRACE(output.width);
        const auto warp = found.correction->warp(size, output);
        ASSERT_TRUE(warp);
        const Bitmap straight = engine::rescaleAlongWarp(bent.get(), *warp, FILTER_CATMULLROM, 2);
        ASSERT_TRUE(straight);
        const double after = worstBend(straight.get(), spacing * output.width / size.width);
        RecordProperty("bend after at " + std::to_string(output.width) + ", px", std::to_string(after));
        // Straight to within half a pixel.
        EXPECT_LE(after, 0.5);
    }
}

// Positions between the nodes, interpolated, against lensfun's own for every pixel.
TEST(LensWarp, NodesFollowLensfunBetweenThem)
{
    if (!engine::lensDatabaseLoaded()) GTEST_SKIP() << "no lensfun database installed";
    // Distortion and tca only, the parts that move positions.
    const engine::LensFinding found = engine::findLens(canon6d(24), LensParts{true, true, false});
    ASSERT_TRUE(found.correction);
    const engine::LensProfile& p = found.correction->profile();
    const Size size{6000, 4000};
    const auto warp = found.correction->warp(size, size);
    ASSERT_TRUE(warp);
    lfModifier modifier(p.lens, p.cropFactor, size.width, size.height);
    modifier.Initialize(p.lens, LF_PF_F32, p.focal, p.aperture, p.distance, 0.0f, p.lens->Type,
                        LF_MODIFY_DISTORTION | LF_MODIFY_TCA | LF_MODIFY_SCALE, false);
    double worst = 0;
    // Strides of 37 and 41 pixels land at many different offsets inside the node cells.
    for (int y = 0; y < size.height; y += 37) {
        for (int x = 0; x < size.width; x += 41) {
            // Six floats per pixel: x and y for each of red, green and blue.
            float exact[6];
            modifier.ApplySubpixelGeometryDistortion(static_cast<float>(x), static_cast<float>(y), 1, 1,
                                                     exact);
            // The nodes around (x, y); the last ones stand on the last row and column.
            const int i = x / warp->step, j = y / warp->step;
            const int x0 = i * warp->step, x1 = std::min(x0 + warp->step, size.width - 1);
            const int y0 = j * warp->step, y1 = std::min(y0 + warp->step, size.height - 1);
            // Where the last node column stands on the last pixel column, x1 can equal x0, and the
            // weight then falls back to 0.
            const float tx = x1 > x0 ? static_cast<float>(x - x0) / static_cast<float>(x1 - x0) : 0.0f;
            const float ty = y1 > y0 ? static_cast<float>(y - y0) / static_cast<float>(y1 - y0) : 0.0f;
            // Clamps node indices to the grid, so cells past the last node reuse it; nodes are
            // stored row by row, kNodeFloats floats each.
            const auto node = [&](int a, int b, int k) {
                a = std::min(a, warp->columns - 1);
                b = std::min(b, warp->rows - 1);
                const std::size_t at = static_cast<std::size_t>(b) * static_cast<std::size_t>(warp->columns) +
                                       static_cast<std::size_t>(a);
                return warp->nodes[at * engine::LensWarp::kNodeFloats + static_cast<std::size_t>(k)];
            };
            // Bilinear interpolation of each of the six values, compared with lensfun's exact
            // position.
            for (int k = 0; k < 6; ++k) {
                const float top = node(i, j, k) + tx * (node(i + 1, j, k) - node(i, j, k));
                const float bottom = node(i, j + 1, k) + tx * (node(i + 1, j + 1, k) - node(i, j + 1, k));
                worst = std::max(worst, static_cast<double>(std::fabs(top + ty * (bottom - top) - exact[k])));
            }
        }
    }
    // Within 0.02 px at every sampled pixel.
    EXPECT_LT(worst, 0.02);
}

} // namespace
