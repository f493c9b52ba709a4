// The lens lookup and the warp with hostile metadata: any focal length, aperture and distance
// (NaN, infinities, huge, negative), any camera and lens names (unknown mounts, junk, very long).
// Input: three 8-byte doubles (focal, aperture, distance), then lines: camera maker, camera model,
// lens maker, and lens names. A lens found must give a warp of finite positions and a picture.
#include "fuzz_support.h"

#include "engine/output/lens_lookup.h"
#include "engine/steps/geometry_warp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view takeLine(std::string_view& rest)
{
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 * sizeof(double)) return 0;
    engine::LensShot shot;
    std::memcpy(&shot.focal, data, sizeof(double));
    std::memcpy(&shot.aperture, data + 8, sizeof(double));
    std::memcpy(&shot.distance, data + 16, sizeof(double));
    std::string_view rest(reinterpret_cast<const char*>(data + 24), size - 24);
    shot.cameraMaker = takeLine(rest);
    shot.cameraModel = takeLine(rest);
    shot.lensMaker = takeLine(rest);
    while (!rest.empty() && shot.lensNames.size() < 4)
        shot.lensNames.emplace_back(takeLine(rest));

    const engine::LensFinding found = engine::findLens(shot, {true, true, true});
    if (!found.correction) return 0;
    FUZZ_CHECK(!found.summary.empty());
    const auto warp = found.correction->warp({48, 32}, {24, 16});
    if (!warp) return 0;
    for (const float v : warp->nodes)
        FUZZ_CHECK(std::isfinite(v));
    engine::Bitmap picture(FreeImage_Allocate(48, 32, 24));
    FUZZ_CHECK(picture != nullptr);
    const engine::Bitmap out = engine::rescaleAlongWarp(picture.get(), *warp, FILTER_LANCZOS3, 1);
    FUZZ_CHECK(out != nullptr);
    return 0;
}
