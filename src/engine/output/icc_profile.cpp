#include "engine/output/icc_profile.h"

#include <lcms2.h>

#include <vector>

namespace engine {

namespace {

// The header's creation date, which Little CMS takes from the clock: a fixed one, so that the same
// picture converted twice gives the same file (and every output carries the same profile). Six
// big-endian 16-bit numbers at offset 24: year, month, day, hours, minutes, seconds.
void fixCreationDate(std::vector<unsigned char>& bytes)
{
    constexpr std::size_t offset = 24;
    constexpr unsigned short date[6] = {2026, 12, 13, 0, 0, 0};
    if (bytes.size() < offset + sizeof date) return;
    for (std::size_t i = 0; i < 6; ++i) {
        bytes[offset + 2 * i] = static_cast<unsigned char>(date[i] >> 8);
        bytes[offset + 2 * i + 1] = static_cast<unsigned char>(date[i] & 0xFF);
    }
}

std::vector<unsigned char> makeSrgbProfile()
{
    std::vector<unsigned char> bytes;
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    if (profile == nullptr) return bytes;
    // Little CMS's own version 4 form: the tone curves stay parametric, so the whole profile is
    // under 600 bytes (the version 2 form samples them and grows to almost 9 KB).
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    fixCreationDate(bytes);
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

std::span<const unsigned char> srgbIccProfile() noexcept
{
    try {
        static const std::vector<unsigned char> profile = makeSrgbProfile(); // thread-safe once
        return profile;
    } catch (...) {
        return {};
    }
}

} // namespace engine
