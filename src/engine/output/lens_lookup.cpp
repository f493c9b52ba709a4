#include "engine/output/lens_lookup.h"

// Exiv2 0.27 hands images out as std::auto_ptr, deprecated in the language we build with.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <lensfun/lensfun.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

namespace engine {

namespace {

// Longer texts in a file's tags are junk or hostile: no maker or lens name comes near.
constexpr std::size_t kMaxName = 200;

// The database is loaded once for the process and never unloaded: the profiles point into it.
// Its searches are serialised (lensfun says nothing of running them at once); a photo needs two.
struct Database {
    lfDatabase db;
    bool loaded = false;
    std::mutex lock;
};

Database& database()
{
    static Database* const d = [] {
        auto* made = new Database;
        // Load() takes the newest of the installed database and the copy lensfun-update-data
        // keeps in /var/lib/lensfun-updates (and the user's own in ~/.local/share/lensfun).
        made->loaded = made->db.Load() == LF_NO_ERROR;
        return made;
    }();
    return *d;
}

std::string cleanText(std::string text)
{
    if (text.size() > kMaxName) return {};
    std::replace_if(
        text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string exifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || static_cast<std::size_t>(it->size()) > kMaxName * 4) return {};
    return cleanText(it->toString());
}

std::string xmpText(const Exiv2::XmpData& xmp, const char* key)
{
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end() || static_cast<std::size_t>(it->size()) > kMaxName * 4) return {};
    return cleanText(it->toString());
}

// A number of a tag (rational or text such as "65/1"), or 0 when missing or not finite.
double exifNumber(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return 0;
    const Exiv2::Rational r = it->toRational(0);
    if (r.second == 0) return 0;
    const double v = static_cast<double>(r.first) / r.second;
    return std::isfinite(v) ? v : 0;
}

double xmpNumber(const Exiv2::XmpData& xmp, const char* key)
{
    const std::string text = xmpText(xmp, key);
    if (text.empty()) return 0;
    double num = 0;
    double den = 1;
    if (std::sscanf(text.c_str(), "%lf/%lf", &num, &den) < 1 || den == 0) return 0;
    const double v = num / den;
    return std::isfinite(v) ? v : 0;
}

double within(double v, double low, double high)
{
    return v >= low && v <= high ? v : 0;
}

// A name Exiv2 gave for a lens number it does not know ("(147)", "Unknown", "n/a", a bare number).
bool meaningfulName(const std::string& name)
{
    if (name.empty() || name.front() == '(') return false;
    if (name.find("Unknown") != std::string::npos || name == "n/a" || name == "N/A") return false;
    return std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isalpha(c); });
}

// "24.0-70.0 mm f/2.8", as cameras and converters describe a lens without naming it, becomes
// "24-70mm f/2.8", which the database's names match.
std::string lensfunStyle(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.' && i + 1 < name.size() && name[i + 1] == '0' && i > 0 &&
            std::isdigit(static_cast<unsigned char>(name[i - 1])) &&
            (i + 2 >= name.size() || !std::isdigit(static_cast<unsigned char>(name[i + 2])))) {
            ++i; // "24.0" -> "24"
            continue;
        }
        if (c == ' ' && i + 2 < name.size() && name.compare(i + 1, 2, "mm") == 0 && !out.empty() &&
            std::isdigit(static_cast<unsigned char>(out.back())))
            continue; // "70 mm" -> "70mm"
        out += c;
    }
    return out;
}

// A description that names no maker or series, only numbers ("24-70mm f/2.8").
bool genericName(const std::string& name)
{
    std::string letters;
    for (const char c : name)
        if (std::isalpha(static_cast<unsigned char>(c)))
            letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return letters.empty() || letters == "mmf" || letters == "mm" || letters == "f";
}

// A database name in its own words (lensfun would pick a translation by the locale).
std::string defaultText(const char* text)
{
    return text ? std::string(text) : std::string();
}

std::string numberText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

struct LensMatch {
    const lfLens* lens = nullptr;
    std::string problem; // "ambiguous (...)" or "not in the database"
};

// The one lens that fits `name` best on `camera`. Caller holds the database's lock.
LensMatch matchLens(const lfDatabase& db, const lfCamera* camera, const std::string& lensMaker,
                    const std::string& name)
{
    const std::string wanted = lensfunStyle(name);
    std::string maker = lensMaker;
    // A camera's own lenses are described by numbers only; the database files them under the
    // first word of the camera's maker ("Nikon Corporation" makes "Nikon" lenses).
    if (maker.empty() && genericName(wanted) && camera->Maker) {
        maker = defaultText(camera->Maker);
        maker = maker.substr(0, maker.find(' '));
    }
    const lfLens** found = db.FindLenses(camera, maker.empty() ? nullptr : maker.c_str(), wanted.c_str());
    LensMatch match;
    if (!found || !found[0]) {
        lf_free(found);
        match.problem = "not in the database";
        return match;
    }
    // The same lens may be listed for several crop factors; lensfun puts the best fit first.
    int best = found[0]->Score;
    for (int i = 1; found[i]; ++i)
        best = std::max(best, found[i]->Score);
    std::set<std::string> names;
    const lfLens* first = nullptr;
    for (int i = 0; found[i]; ++i) {
        if (found[i]->Score != best) continue;
        if (!first) first = found[i];
        names.insert(defaultText(found[i]->Model));
    }
    if (names.size() == 1) {
        match.lens = first;
    } else {
        std::string list;
        for (const std::string& n : names)
            list += (list.empty() ? "" : ", ") + n;
        match.problem = "ambiguous: " + list;
    }
    lf_free(found);
    return match;
}

bool hasEntries(const void* const* list)
{
    return list && list[0];
}

} // namespace

LensShot readLensShot(const std::string& path) noexcept
{
    LensShot shot;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return shot;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const Exiv2::XmpData& xmp = image->xmpData();

        shot.cameraMaker = exifText(exif, "Exif.Image.Make");
        if (shot.cameraMaker.empty()) shot.cameraMaker = xmpText(xmp, "Xmp.tiff.Make");
        shot.cameraModel = exifText(exif, "Exif.Image.Model");
        if (shot.cameraModel.empty()) shot.cameraModel = xmpText(xmp, "Xmp.tiff.Model");
        if (shot.cameraModel.empty()) shot.cameraModel = exifText(exif, "Exif.Image.UniqueCameraModel");
        shot.lensMaker = exifText(exif, "Exif.Photo.LensMake");
        if (shot.lensMaker.empty()) shot.lensMaker = xmpText(xmp, "Xmp.exifEX.LensMake");

        const auto addName = [&shot](const std::string& name) {
            if (meaningfulName(name) &&
                std::find(shot.lensNames.begin(), shot.lensNames.end(), name) == shot.lensNames.end())
                shot.lensNames.push_back(name);
        };
        // The maker's notes name the lens best (Exiv2 turns the lens number into a name).
        if (const auto it = Exiv2::lensName(exif);
            it != exif.end() && static_cast<std::size_t>(it->size()) <= kMaxName * 4)
            addName(cleanText(it->print(&exif)));
        addName(exifText(exif, "Exif.Photo.LensModel"));
        addName(xmpText(xmp, "Xmp.exifEX.LensModel"));
        addName(xmpText(xmp, "Xmp.aux.Lens"));

        // The widest lens ever made starts near 1 mm, the longest ends below 6 m of focal length.
        shot.focal = within(exifNumber(exif, "Exif.Photo.FocalLength"), 0.5, 6000);
        if (shot.focal == 0) shot.focal = within(xmpNumber(xmp, "Xmp.exif.FocalLength"), 0.5, 6000);
        shot.aperture = within(exifNumber(exif, "Exif.Photo.FNumber"), 0.5, 256);
        if (shot.aperture == 0) shot.aperture = within(xmpNumber(xmp, "Xmp.exif.FNumber"), 0.5, 256);
        if (shot.aperture == 0) {
            const double apex = within(exifNumber(exif, "Exif.Photo.ApertureValue"), -2, 16);
            if (apex != 0) shot.aperture = std::pow(2.0, apex / 2);
        }
        // Past a kilometre is infinity to a lens (Adobe writes 4294967295 for it).
        double distance = exifNumber(exif, "Exif.Photo.SubjectDistance");
        if (!(distance > 0)) distance = xmpNumber(xmp, "Xmp.aux.ApproximateFocusDistance");
        shot.distance = distance >= 0.01 ? std::min(distance, 1000.0) : 0;
    } catch (...) {
        // Unreadable metadata is a photo without a known lens.
    }
    return shot;
}

LensFinding findLens(const LensShot& given, LensParts asked) noexcept
{
    LensFinding finding;
    // The numbers are checked here too: a shot may come from elsewhere than readLensShot.
    LensShot shot = given;
    shot.focal = within(shot.focal, 0.5, 6000);
    shot.aperture = within(shot.aperture, 0.5, 256);
    shot.distance = shot.distance >= 0.01 ? std::min(shot.distance, 1000.0) : 0;
    const auto notCorrected = [&finding](const std::string& why) {
        finding.summary = "not corrected: " + why;
        return finding;
    };
    try {
        if (!asked.any()) return finding;
        Database& d = database();
        if (!d.loaded) return notCorrected("no lens database");
        if (shot.cameraMaker.empty() && shot.cameraModel.empty())
            return notCorrected("no camera in the metadata");
        const std::string camera = shot.cameraMaker + " " + shot.cameraModel;
        if (shot.lensNames.empty()) return notCorrected("no lens in the metadata");

        const std::lock_guard lock(d.lock);
        const lfCamera** cameras = d.db.FindCameras(shot.cameraMaker.c_str(), shot.cameraModel.c_str());
        if (!cameras) cameras = d.db.FindCamerasExt(shot.cameraMaker.c_str(), shot.cameraModel.c_str(), 0);
        if (!cameras || !cameras[0]) {
            lf_free(cameras);
            return notCorrected("camera not in the database (" + camera + ")");
        }
        const lfCamera* body = cameras[0];
        lf_free(cameras);

        LensMatch match;
        std::string tried;
        for (const std::string& name : shot.lensNames) {
            LensMatch m = matchLens(d.db, body, shot.lensMaker, name);
            if (m.lens) {
                match = m;
                break;
            }
            if (match.problem.empty() || m.problem != "not in the database") match.problem = m.problem;
            tried += (tried.empty() ? "" : ", ") + name;
        }
        if (!match.lens) return notCorrected("lens " + match.problem + " (" + tried + ")");
        const lfLens* lens = match.lens;
        const std::string lensName = defaultText(lens->Model);
        if (shot.focal == 0) return notCorrected(lensName + ": focal length unknown");
        // A focal length far outside the lens's range is a wrong tag, not a reason to extrapolate.
        if (lens->MinFocal > 0 && lens->MaxFocal >= lens->MinFocal &&
            (shot.focal < lens->MinFocal * 0.9 || shot.focal > lens->MaxFocal * 1.1))
            return notCorrected(lensName + ": focal length " + numberText(shot.focal) +
                                " mm outside its range");

        LensProfile profile;
        profile.lens = lens;
        profile.cropFactor = body->CropFactor > 0 ? body->CropFactor : lens->CropFactor;
        profile.focal = static_cast<float>(shot.focal);
        profile.aperture = static_cast<float>(shot.aperture);
        profile.distance = shot.distance > 0 ? static_cast<float>(shot.distance) : 1000.0f;
        LensParts missing;
        profile.parts.distortion =
            asked.distortion && hasEntries(reinterpret_cast<const void* const*>(lens->CalibDistortion));
        profile.parts.tca = asked.tca && hasEntries(reinterpret_cast<const void* const*>(lens->CalibTCA));
        profile.parts.vignetting = asked.vignetting && shot.aperture > 0 &&
                                   hasEntries(reinterpret_cast<const void* const*>(lens->CalibVignetting));
        missing.distortion = asked.distortion && !profile.parts.distortion;
        missing.tca = asked.tca && !profile.parts.tca;
        missing.vignetting = asked.vignetting && !profile.parts.vignetting;

        std::string summary =
            lensName + " on " + defaultText(body->Model) + " at " + numberText(shot.focal) + " mm";
        if (shot.aperture > 0) summary += " f/" + numberText(shot.aperture);
        if (shot.distance > 0) summary += ", " + numberText(shot.distance) + " m";
        summary += profile.parts.any() ? ": " + describeParts(profile.parts) : ": not corrected";
        if (missing.any())
            summary += " (no " + describeParts(missing) + " in its profile" +
                       (missing.vignetting && shot.aperture == 0 ? " or aperture unknown" : "") + ")";
        finding.summary = summary;
        if (profile.parts.any()) finding.correction = std::make_shared<const LensCorrection>(profile);
        return finding;
    } catch (...) {
        finding.correction.reset();
        return notCorrected("lens lookup failed");
    }
}

LensFinding findLensFor(const std::string& path, LensParts asked) noexcept
{
    if (!asked.any()) return {};
    return findLens(readLensShot(path), asked);
}

bool lensDatabaseLoaded() noexcept
{
    return database().loaded;
}

} // namespace engine
