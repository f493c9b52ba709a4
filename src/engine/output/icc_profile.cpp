#include "engine/output/icc_profile.h"

#include <lcms2.h>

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
