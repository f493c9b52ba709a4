/*
 * Reads a file's capture date, camera model and body serial from its EXIF with Exiv2, trying tags
 * in a fixed order of preference. If no tag holds a usable date, it falls back to the file's
 * modification time. firstValue yields a trimmed tag text, and parseExifDate with twoDigits turns
 * that text into a calendar time. fromFileTime fills the same fields from stat when the metadata
 * gives no date.
 */
#include "engine/output/capture_info.h"

// Exiv2 0.27 hands images out as std::auto_ptr, deprecated in the language we build with.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <sys/stat.h>

namespace engine {

namespace {

// The first of `keys` the metadata holds with a non-blank value. A key this Exiv2 does not know
// is passed by.
std::string firstValue(const Exiv2::ExifData& exif, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        try {
            // ExifKey throws on a name this Exiv2 does not know; the empty catch below moves on to
            // the next key.
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it == exif.end() || it->count() == 0) continue;
            std::string value = it->toString();
            // Trailing blanks and NULs are dropped and leading blanks skipped, so a value made
            // only of blanks yields nothing and the next key is tried.
            while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
                value.pop_back();
            const std::size_t start = value.find_first_not_of(' ');
            if (start != std::string::npos) return value.substr(start);
        } catch (...) {
        }
    }
    return {};
}

int twoDigits(const std::string& text, std::size_t at, bool& ok)
{
    // Both characters must be ASCII digits inside the text. On failure ok is cleared, and no later
    // call sets it back, so one check after all fields suffices.
    if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' ||
        text[at + 1] > '9') {
        ok = false;
        return 0;
    }
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

void fromFileTime(const std::string& path, CaptureInfo& info)
{
    struct stat st {};
    // When stat fails, seconds stays 0, so `when` becomes the epoch in local time and milliseconds
    // keeps its earlier value.
    std::time_t seconds = 0;
    if (::stat(path.c_str(), &st) == 0) {
        seconds = st.st_mtim.tv_sec;
        info.milliseconds = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
    }
    localtime_r(&seconds, &info.when);
}

} // namespace

bool parseExifDate(const std::string& text, std::tm& when)
{
    // 19 is the length of "YYYY:MM:DD HH:MM:SS". The year is read as two two-digit halves: "1234"
    // gives 12*100+34.
    if (text.size() < 19) return false;
    bool ok = true;
    const int year = twoDigits(text, 0, ok) * 100 + twoDigits(text, 2, ok);
    const int month = twoDigits(text, 5, ok);
    const int day = twoDigits(text, 8, ok);
    const int hour = twoDigits(text, 11, ok);
    const int minute = twoDigits(text, 14, ok);
    const int second = twoDigits(text, 17, ok);
    const auto separator = [&](std::size_t at, std::string_view allowed) {
        return allowed.find(text[at]) != std::string_view::npos;
    };
    if (!ok || !separator(4, ":-") || !separator(7, ":-") || !separator(10, " T") || !separator(13, ":") ||
        !separator(16, ":"))
        return false;
    // A year of 0 rejects the all-zero dates a clockless camera writes. The second may be 60, and
    // the day is not checked against the month's length.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    when = std::tm{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // tm_isdst of -1 leaves daylight saving to be worked out by whatever later converts this time,
    // such as mktime.
    when.tm_isdst = -1;
    return true;
}

CaptureInfo readCaptureInfo(const std::string& path) noexcept
{
    CaptureInfo info;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        info.model = firstValue(exif, {"Exif.Image.Model", "Exif.Image.UniqueCameraModel"});
        info.serial = firstValue(exif, {"Exif.Photo.BodySerialNumber", "Exif.Image.CameraSerialNumber",
                                        "Exif.Canon.SerialNumber", "Exif.Nikon3.SerialNumber",
                                        "Exif.Fujifilm.SerialNumber", "Exif.Olympus.SerialNumber",
                                        "Exif.OlympusEq.SerialNumber", "Exif.Pentax.SerialNumber",
                                        "Exif.Panasonic.InternalSerialNumber"});
        struct Date {
            const char* date;
            const char* subSeconds;
        };
        for (const Date d : {Date{"Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal"},
                             Date{"Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized"},
                             Date{"Exif.Image.DateTime", "Exif.Photo.SubSecTime"}}) {
            // parseExifDate writes `when` only on success, so a date that does not parse leaves it
            // untouched and passes to the next pair: a zeroed DateTimeOriginal falls back to
            // DateTimeDigitized.
            if (!parseExifDate(firstValue(exif, {d.date}), info.when)) continue;
            info.fromMetadata = true;
            // "45" is 0.45 s: the digits are a decimal fraction of any length.
            const std::string sub = firstValue(exif, {d.subSeconds});
            int ms = 0;
            int digits = 0;
            for (const char c : sub) {
                // At most three digits are taken, then padded: "45" becomes 450 ms, "4567" stops
                // at 456, and a value with no leading digit gives 0.
                if (c < '0' || c > '9' || digits == 3) break;
                ms = ms * 10 + (c - '0');
                ++digits;
            }
            for (; digits < 3; ++digits)
                ms *= 10;
            info.milliseconds = ms;
            break;
        }
    } catch (...) { // a file Exiv2 cannot read has no capture data: the file time stands in
    }
    // fromMetadata is set only after a date parses, so a failed open, a throw or no usable date
    // all end here. A model or serial already read is kept.
    if (!info.fromMetadata) fromFileTime(path, info);
    return info;
}

} // namespace engine
