/*
 * Turns a `Lens Correction` value into LensParts and back into text, and builds LensWarp grids
 * from a lensfun lens. For each node, every `step` output pixels plus the last row and column,
 * makeLensWarp scales the output position into the source, asks lensfun where red, green and blue
 * come from and for the vignetting gain at green, and clamps the answers. LensCorrection::warp
 * caches one warp per pair of sizes under its mutex.
 */
#include "engine/steps/lens_correction.h"

#include "platform/text.h"

#include <lensfun/lensfun.h>

#include <algorithm>
#include <cmath>

namespace engine {

std::optional<LensParts> lensParts(std::string_view text) noexcept
{
    // Trimmed and lower-cased first, so "  Auto " matches "auto".
    const std::string value = platform::asciiLower(platform::trimSpaces(text));
    if (value.empty() || value == "off" || value == "0") return LensParts{};
    if (value == "auto" || value == "on" || value == "1") return LensParts{true, true, true};
    LensParts parts;
    std::string_view rest = value;
    // Each comma-separated word is trimmed on its own; an empty word, as in "tca," or
    // "tca,,vignetting", matches nothing and makes the whole value nullopt.
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = platform::trimSpaces(rest.substr(0, comma));
        if (word == "distortion")
            parts.distortion = true;
        else if (word == "tca")
            parts.tca = true;
        else if (word == "vignetting")
            parts.vignetting = true;
        else
            return std::nullopt;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return parts;
}

std::string describeParts(LensParts parts)
{
    std::string out;
    // Puts ", " only between names, so one part gives "tca" with no separator.
    const auto add = [&out](bool on, const char* name) {
        if (!on) return;
        if (!out.empty()) out += ", ";
        out += name;
    };
    add(parts.distortion, "distortion");
    add(parts.tca, "tca");
    add(parts.vignetting, "vignetting");
    return out.empty() ? "nothing" : out;
}

std::shared_ptr<const LensWarp> makeLensWarp(const LensProfile& profile, Size source, Size output)
{
    if (!profile.lens || !profile.parts.any() || source.width <= 0 || source.height <= 0 ||
        output.width <= 0 || output.height <= 0)
        return {};
    int flags = 0;
    if (profile.parts.distortion) flags |= LF_MODIFY_DISTORTION;
    if (profile.parts.tca) flags |= LF_MODIFY_TCA;
    if (profile.parts.vignetting) flags |= LF_MODIFY_VIGNETTING;
    // Scale is asked for only with distortion or TCA, the parts that move pixels.
    if (profile.parts.geometric()) flags |= LF_MODIFY_SCALE;

    lfModifier modifier(profile.lens, profile.cropFactor, source.width, source.height);
    const int applied = modifier.Initialize(profile.lens, LF_PF_F32, profile.focal, profile.aperture,
                                            profile.distance, 0.0f, profile.lens->Type, flags, false);
    // Initialize returns the corrections it can apply with this lens and these settings, and the
    // warp follows those rather than the ones asked for.
    const bool geometry = (applied & (LF_MODIFY_DISTORTION | LF_MODIFY_TCA)) != 0;
    const bool vignetting = (applied & LF_MODIFY_VIGNETTING) != 0;
    // With nothing applied but a change of size, a warp is still made whose nodes hold the plain
    // scaled positions, so the resampler does the resize.
    if (!geometry && !vignetting && source == output) return {};

    auto warp = std::make_shared<LensWarp>();
    warp->source = source;
    warp->output = output;
    // Nodes every 16 output pixels: lens models bend so gently that the positions between the
    // nodes, interpolated, stay within a hundredth of a pixel of lensfun's own.
    warp->columns = (output.width - 1 + warp->step - 1) / warp->step + 1;
    // Example: output height 1000, step 16 gives (999 + 15) / 16 + 1 = 64 rows; the last row, j =
    // 63, is clamped from 1008 to 999.
    warp->rows = (output.height - 1 + warp->step - 1) / warp->step + 1;
    warp->perChannel = (applied & LF_MODIFY_TCA) != 0;
    warp->gain = vignetting;
    warp->nodes.resize(static_cast<std::size_t>(warp->columns) * static_cast<std::size_t>(warp->rows) *
                       LensWarp::kNodeFloats);
    const double sx = static_cast<double>(source.width) / output.width;
    const double sy = static_cast<double>(source.height) / output.height;
    float* node = warp->nodes.data();
    for (int j = 0; j < warp->rows; ++j) {
        const int v = std::min(j * warp->step, output.height - 1);
        // Maps an output pixel centre into source pixels; with sy = 2, v = 16 gives 16.5 * 2 - 0.5
        // = 32.5.
        const auto y = static_cast<float>((v + 0.5) * sy - 0.5);
        for (int i = 0; i < warp->columns; ++i, node += LensWarp::kNodeFloats) {
            const int u = std::min(i * warp->step, output.width - 1);
            const auto x = static_cast<float>((u + 0.5) * sx - 0.5);
            float at[6] = {x, y, x, y, x, y};
            if (geometry) modifier.ApplySubpixelGeometryDistortion(x, y, 1, 1, at);
            // A profile that throws a position far off the picture (or nowhere) reads the edge.
            for (int k = 0; k < 6; ++k) {
                // Even entries are x, odd ones y; each is clamped to twice the source extent on
                // its axis, and a non-finite one falls back to the unwarped position.
                const float limit = 2.0f * static_cast<float>(k % 2 == 0 ? source.width : source.height);
                node[k] = std::isfinite(at[k]) ? std::clamp(at[k], -limit, limit) : (k % 2 == 0 ? x : y);
            }
            float gain = 1.0f;
            if (vignetting)
                modifier.ApplyColorModification(&gain, node[2], node[3], 1, 1, LF_CR_1(INTENSITY), 0);
            node[6] = std::isfinite(gain) ? std::clamp(gain, 0.0f, 16.0f) : 1.0f;
        }
    }
    return warp;
}

std::shared_ptr<const LensWarp> LensCorrection::warp(Size source, Size output) const
{
    const auto key = std::make_pair(std::make_pair(source.width, source.height),
                                    std::make_pair(output.width, output.height));
    {
        const std::lock_guard lock(m_lock);
        if (const auto found = m_warps.find(key); found != m_warps.end()) return found->second;
    }
    // Made outside the lock so other sizes are not held up; empty warps are cached too.
    std::shared_ptr<const LensWarp> made = makeLensWarp(m_profile, source, output);
    const std::lock_guard lock(m_lock);
    // When two threads make the same warp, emplace keeps the first one stored and both return it.
    return m_warps.emplace(key, std::move(made)).first->second;
}

} // namespace engine
