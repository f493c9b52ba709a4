#include "engine/output/icc_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace engine {

namespace {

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
    cmsCloseProfile(profile);
    // Little CMS stamps the profile with the time it was made, which would make every run's files
    // differ from the last run's in those bytes. A fixed date (2024-01-01 00:00:00) keeps one input's
    // output the same on every run; no profile ID (bytes 84..99, an MD5 over the date too) is kept.
    if (bytes.size() >= 128) {
        constexpr unsigned char kFixedDate[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        std::copy(std::begin(kFixedDate), std::end(kFixedDate), bytes.begin() + 24);
        std::fill(bytes.begin() + 84, bytes.begin() + 100, 0);
    }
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
