// Lens correction from the lensfun database: which corrections a `Lens Correction` value asks
// for, the profile of a lens found for one photo, and the warp the resampler follows (where each
// output pixel's red, green and blue come from in the source, and the vignetting gain there).
#pragma once

#include "engine/steps/geometry.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class lfLens;

namespace engine {

// The corrections asked for, or those applied.
struct LensParts {
    bool distortion = false;
    bool tca = false; // lateral chromatic aberration
    bool vignetting = false;

    [[nodiscard]] bool any() const { return distortion || tca || vignetting; }
    [[nodiscard]] bool geometric() const { return distortion || tca; }
    friend bool operator==(const LensParts&, const LensParts&) = default;
};

// Reads a `Lens Correction` value: empty, "off" or "0" ask for nothing; "auto", "on" or "1" for
// all three; otherwise a comma-separated list of "distortion", "tca" and "vignetting" (letter
// case and spaces ignored). Nothing for any other word.
[[nodiscard]] std::optional<LensParts> lensParts(std::string_view text) noexcept;

// "distortion, tca, vignetting" (the parts set, in that order), or "nothing".
[[nodiscard]] std::string describeParts(LensParts parts);

// A lens of the database at one photo's settings, and the corrections to apply with it.
struct LensProfile {
    const lfLens* lens = nullptr; // owned by the process's database, which is never unloaded
    float cropFactor = 1;         // of the camera that took the photo
    float focal = 0;              // mm
    float aperture = 0;           // f-number; 0 when unknown (no vignetting then)
    float distance = 1000;        // focus distance in metres; 1000 when unknown
    LensParts parts;              // asked for and possible with this profile
};

// Where each output pixel comes from, for one source and one output size: nodes every `step`
// output pixels (and on the last row and column), each with the source position of red, green
// and blue (pixel centres at whole numbers) and the vignetting gain at green's position.
struct LensWarp {
    Size source;
    Size output;
    int step = 16;
    int columns = 0;          // nodes across
    int rows = 0;             // nodes down
    bool perChannel = false;  // red and blue have positions of their own (TCA)
    bool gain = false;        // vignetting gains are set
    std::vector<float> nodes; // kNodeFloats per node, row after row

    static constexpr int kNodeFloats = 7; // xr yr xg yg xb yb gain
};

// Computes the warp of `profile` from a `source`-sized picture to an `output`-sized one, through
// lensfun's own model (its automatic scale keeps the corners covered). Empty when the profile
// changes nothing or the sizes are not positive.
[[nodiscard]] std::shared_ptr<const LensWarp> makeLensWarp(const LensProfile& profile, Size source,
                                                           Size output);

// A profile with the warps made for it, each made once per pair of sizes (several outputs of one
// photo, the preview) and shared between threads.
class LensCorrection {
  public:
    explicit LensCorrection(LensProfile profile) : m_profile(profile) {}
    [[nodiscard]] const LensProfile& profile() const { return m_profile; }
    [[nodiscard]] std::shared_ptr<const LensWarp> warp(Size source, Size output) const;

  private:
    LensProfile m_profile;
    mutable std::mutex m_lock;
    mutable std::map<std::pair<std::pair<int, int>, std::pair<int, int>>, std::shared_ptr<const LensWarp>>
        m_warps;
};

} // namespace engine
