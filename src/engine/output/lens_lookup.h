// Which lens took a photo, read from its metadata (EXIF, the maker's notes as Exiv2 names the
// lens, XMP), and its profile in the lensfun database (the installed one, or the newer copy that
// lensfun-update-data keeps in /var/lib/lensfun-updates).
#pragma once

#include "engine/steps/lens_correction.h"

#include <memory>
#include <string>

namespace engine {

// What a photo's metadata says about its camera and lens. Numbers that are missing, not finite or
// out of any lens's range are 0.
struct LensShot {
    std::string cameraMaker;
    std::string cameraModel;
    std::string lensMaker; // Exif.Photo.LensMake, often missing
    std::vector<std::string>
        lensNames;    // the best first: the maker's notes as Exiv2 names the lens, then the lens model tags
    double focal = 0; // mm
    double aperture = 0; // f-number
    double distance = 0; // focus distance in metres
};

// Reads the photo at `path` with Exiv2; an unreadable file gives an empty shot.
[[nodiscard]] LensShot readLensShot(const std::string& path) noexcept;

// The lens found for a photo and what is applied, or why nothing is.
struct LensFinding {
    std::shared_ptr<const LensCorrection> correction; // null: the photo converts uncorrected
    // For the debug line and the report: "Canon EF 24-105mm f/4L IS USM on Canon EOS 6D at 65 mm
    // f/5.6: distortion, tca, vignetting" or "not corrected: lens not in the database (...)".
    std::string summary;
};

// Looks the shot's camera and lens up in the database and settles what of `asked` can be applied.
// A lens the database does not know, or two lenses that fit the name equally well, give no
// correction and say so.
[[nodiscard]] LensFinding findLens(const LensShot& shot, LensParts asked) noexcept;

// readLensShot and findLens for the photo at `path`.
[[nodiscard]] LensFinding findLensFor(const std::string& path, LensParts asked) noexcept;

// Whether the lensfun database could be loaded (a broken installation has none).
[[nodiscard]] bool lensDatabaseLoaded() noexcept;

} // namespace engine
