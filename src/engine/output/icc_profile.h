// The sRGB ICC profile embedded in written files: made once by Little CMS from the sRGB
// definition (primaries, D65 white, the sRGB tone curve), so no profile file ships with the program.
#pragma once

#include <span>

namespace engine {

// The profile's bytes, built on first use and kept for the life of the process; empty when Little
// CMS could not make it (the files are then written without a profile).
[[nodiscard]] std::span<const unsigned char> srgbIccProfile() noexcept;

} // namespace engine
